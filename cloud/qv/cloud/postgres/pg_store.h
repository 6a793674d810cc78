#pragma once

// One PostgreSQL store served by one connection on a worker thread of its own, as the embedded
// store serves its file (a chain of commits aside, written on connections of its own: PgCommitLanes
// in pg_store.cpp): every read and write runs there, results come back through futures and
// live listeners through streams. Live listeners are read again after each commit of this process
// that touches them, and when the server announces another process's commit that touches them
// (pg_live.h); a listener hears only of results that differ from the last. When the server cannot
// be reached, every listener hears it once ("unavailable", reason unreachable), reads and writes
// fail the same way, and once the store has connected again by itself every listener is read anew.

#include "qv/cloud/document_database.h"
#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/realtime_database.h"
#include "qv/cloud/served_store.h"
#include "qv/cloud/store_thread.h"

#include <qv/async.h>

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace qv {
class InstallationSettings;
}

namespace qv::cloud {
class ConnectionState;
}

namespace qv::cloud::postgres {

class PgCommitLanes;
class PgDocumentStore;
class PgSession;
class PgWorker;

// Where a console's clients read the session token of their signed-in user (empty: none). Called
// on the store's worker, so it must be safe to call from any thread.
using TokenSource = std::function<QString()>;

// The bounds of one request of a client that the installation's settings give
// (store.statementTimeoutMs, store.lockTimeoutMs, store.idleInTransactionTimeoutMs).
SessionBounds clientSessionBounds(const InstallationSettings &settings);

// What a task on the worker sees: the connection, the document store, and where to say what it
// changed once its transaction has committed.
class PgContext
{
public:
    PgConnection &db();
    PgDocumentStore &documents();
    // A commit wrote documents of these collections (which ones not told): their listeners read again.
    void collectionsChanged(const QSet<QString> &collectionPaths);
    // A commit wrote the documents of these operations: their collections' listeners read again
    // where those documents may change what they show.
    void documentsChanged(const QList<BatchOperation> &operations);
    // A tree write committed at the path (segments), here or, as the server's notifications tell,
    // by another connection: the tree listeners it touches read again once the task is done.
    void treeChanged(const QStringList &segments);

private:
    friend class PgStore;
    friend class PgWorker;
    friend class PgCommitLanes;
    PgContext(PgSession *session, PgWorker *worker) : m_session(session), m_worker(worker) {}
    PgSession *m_session;
    PgWorker *m_worker; // none: a commit lane's (PgCommitLanes), which writes documents only
};

class PgStore : public std::enable_shared_from_this<PgStore>
{
public:
    // Connects with a libpq URI or keyword string. The database must be provisioned by this
    // schema version (pg_schema.h): ready() fails otherwise, and when the server cannot be reached
    // or refuses the credentials. A store that serves clients bounds each of their requests on the
    // server (the installation's settings: clientSessionBounds()); the owner's long tools (migrate,
    // demo) open theirs without bounds.
    // Connected with the store service's login (`<prefix>_server`, pg_schema.h), every client
    // transaction, and the store's own reads of the schema and the change log, first becomes the
    // console role (SET LOCAL ROLE): the login's own rights are none.
    static std::shared_ptr<PgStore> open(const QString &connectionString, const SessionBounds &bounds = {});

    ~PgStore();
    PgStore(const PgStore &) = delete;
    PgStore &operator=(const PgStore &) = delete;

    VoidFuture ready() const { return m_ready; }

    // Whether the store reaches its server: the current state at once, then each change, on ctx's
    // thread (false: the server cannot be reached and the store is connecting again by itself).
    StreamSubscription connectionStates(QObject *ctx, std::function<void(bool connected)> onChange);

    // A client with the database owner's access (provisioning, feeders, tests).
    std::shared_ptr<DocumentDatabase> adminDocumentDatabase();
    std::shared_ptr<RealtimeDatabase> adminRealtimeDatabase();
    // A console's client: each of its reads and writes, and each reading of its listeners, runs in
    // one transaction whose identity is the session of the token the source gives at that moment.
    std::shared_ptr<DocumentDatabase> documentDatabase(TokenSource tokenSource);
    std::shared_ptr<RealtimeDatabase> realtimeDatabase(TokenSource tokenSource);

    // On the worker: runs fn in one transaction after `set_config('qv.session', token, true)`, so
    // that the server's qv.session_uid() names the token's user for every statement of it.
    // The transaction has the given isolation; fn's own transactions join it (pg_connection.h).
    template<class R>
    static R inSession(PgContext &ctx, const QString &token, const std::function<R(PgContext &)> &fn,
                       PgConnection::Isolation isolation = PgConnection::Isolation::ReadCommitted)
    {
        std::optional<R> out;
        inSessionTransaction(ctx, token, [&] { out.emplace(fn(ctx)); }, isolation);
        return std::move(*out);
    }
    static void inSessionTransaction(PgContext &ctx, const QString &token, const std::function<void()> &fn,
                                     PgConnection::Isolation isolation = PgConnection::Isolation::ReadCommitted);
    // On the worker: runs fn, a read, in the session of the token without a transaction of its
    // own: each of its statements goes to the server with the role and the session set ahead of it,
    // in one round trip that the server runs as one transaction (PgConnection::withEachStatement).
    static void inSessionStatements(PgContext &ctx, const QString &token, const std::function<void()> &fn);
    // On the worker: runs fn in a transaction as the role the store's login serves, without a
    // session (the sign-in functions); as the login itself when it serves none.
    static void inClientRole(PgContext &ctx, const std::function<void()> &fn);
    // The role a login serves: `<prefix>_console` for the store service's login `<prefix>_server`
    // that is a member of it; empty for any other login.
    static QString clientRoleOf(PgConnection &db);
    // On the worker: runs fn in a transaction as the telemetry role (`<prefix>_telemetry`, which the
    // store service's login is a member of) for the telemetry key of that hash: the transaction's
    // setting `qv.telemetry_key` names it, and the role's customers (qv.telemetry_customer_list(),
    // pg_access_schema.h) are then the key's. Throws failed-precondition when the store's login is
    // not the store service's, and the key's refusal when the key is not (or no longer) there.
    static void inTelemetryRole(PgContext &ctx, const QString &keyHash, const std::function<void()> &fn,
                                PgConnection::Isolation isolation = PgConnection::Isolation::ReadCommitted);

    // Runs fn on the worker inside the session of the source's token (see inSession).
    template<class R>
    Future<R> runInSession(TokenSource tokenSource, std::function<R(PgContext &)> fn,
                           PgConnection::Isolation isolation = PgConnection::Isolation::ReadCommitted)
    {
        return run<R>([tokenSource = std::move(tokenSource), fn = std::move(fn), isolation](PgContext &ctx) {
            return inSession<R>(ctx, tokenSource ? tokenSource() : QString(), fn, isolation);
        });
    }

    // Runs fn, a read, on the worker in the session of the source's token (see inSessionStatements).
    template<class R>
    Future<R> readInSession(TokenSource tokenSource, std::function<R(PgContext &)> fn)
    {
        return run<R>([tokenSource = std::move(tokenSource), fn = std::move(fn)](PgContext &ctx) {
            std::optional<R> out;
            inSessionStatements(ctx, tokenSource ? tokenSource() : QString(), [&] { out.emplace(fn(ctx)); });
            return std::move(*out);
        });
    }

    // Reads every live listener again (a sign-in or sign-out changed what they may read).
    void recheckListeners();
    // How many times a document or query listener's result has been read so far (one reading
    // shared by several listeners counts once), from any thread.
    quint64 listenerReads() const;
    // A look at the sign-in session, run on the worker about twice a second; true when the session
    // has ended (the listeners are then read again).
    using SessionWatch = std::function<bool(PgContext &)>;
    quint64 addSessionWatch(SessionWatch watch);
    void removeSessionWatch(quint64 id);

    // Runs fn on the worker; its throw of qv::Error fails the future.
    template<class R>
    Future<R> run(std::function<R(PgContext &)> fn)
    {
        return runOnWorker<R, PgContext>([this](auto task) { post(std::move(task)); }, &PgStore::flush, std::move(fn));
    }

    // A listener reads in the session of the source's token; with none, with the owner's access.
    StreamSubscription listenQuery(const DocumentQuery &query, QObject *ctx,
                                   std::function<void(const QuerySnapshot &)> onData,
                                   std::function<void(const Error &)> onError, TokenSource tokenSource = {});
    StreamSubscription listenDocument(const QString &path, QObject *ctx,
                                      std::function<void(const DocumentSnapshot &)> onData,
                                      std::function<void(const Error &)> onError, TokenSource tokenSource = {});
    // A live tree read of the node at `segments`: `read` runs on the worker, first and after each
    // tree change at, above or below the node (or at an account), with the reading client's
    // identity and checks; a throw of qv::Error ends the listener with that error. The token
    // source says whose session learns of other processes' changes for it (none: the owner).
    // Listeners of the same query share one reading of each change (`query` tells them apart).
    // A plain read (no ordering or filter) may also give `readBelow`: it reads nodes below the
    // listened one (whole paths) in one reading, as the client and judged as `read` is, each as a
    // plain read exports it. The listener then reads again only what changed below its node and
    // puts it in place in its last value; anything else reads the node whole. An ordered read
    // whose result keeps the children in the node's order of keys (an equality on a child, no
    // other bound) may give one too: it is then asked for whole children only, and gives each as
    // the query's result holds it, null when the child is not in the result.
    using TreeRead = std::function<Value(PgContext &)>;
    using TreeReadBelow = std::function<QList<Value>(PgContext &, const QList<QStringList> &paths)>;
    StreamSubscription listenTree(const RealtimeQuery &query, const QStringList &segments, TreeRead read, QObject *ctx,
                                  std::function<void(const DataSnapshot &)> onData,
                                  std::function<void(const Error &)> onError, TokenSource tokenSource = {},
                                  TreeReadBelow readBelow = {});

    // Ends the worker: the tasks already queued run, then the listeners and the connection are
    // closed and the thread ends. Later tasks fail with "unavailable".
    void close();

    // The connections a chain of commits writes its batches on, several at once (pg_store.cpp).
    PgCommitLanes &commitLanes();
    // How long a batch of a chain written beside others holds its transaction waiting for the
    // batches before it to commit, before it rolls back and waits holding nothing (1 s; tests).
    static void setCommitTurnWaitForTests(int ms);

private:
    PgStore(QString connectionString, SessionBounds bounds);
    void start();
    void post(std::function<void(PgContext *, const Error *)> task);
    static void flush(PgContext *ctx);
    void removeListener(quint64 id);

    QString m_connectionString;
    SessionBounds m_bounds;
    std::unique_ptr<PgCommitLanes> m_lanes;
    StoreThread m_thread;
    PgWorker *m_worker = nullptr; // owned by m_thread
    VoidFuture m_ready;
    std::shared_ptr<ConnectionState> m_connectionState;
    std::atomic<quint64> m_nextListener{1};
    std::atomic<quint64> m_nextWatch{1};
};

class PgDocumentDatabase : public DocumentDatabase
{
public:
    // With no token source, the owner's access.
    explicit PgDocumentDatabase(std::shared_ptr<PgStore> store, TokenSource tokenSource = {})
        : m_store(std::move(store)), m_tokenSource(std::move(tokenSource))
    {
    }

    Future<QuerySnapshot> runQuery(const DocumentQuery &query) override;
    // Read as runQuery, its rows decoded and not kept.
    Future<QuerySnapshot> readPage(const DocumentQuery &page) override;
    // Read as readPage, its rows written from their stored bodies where they can be.
    Future<EncodedPage> readEncodedPage(const DocumentQuery &page) override;
    // One statement reads the pages together.
    Future<QList<EncodedPage>> readEncodedPages(const DocumentQuery &query, int pageSize,
                                                const std::optional<DocumentSnapshot> &after, int pages) override;
    Future<EncodedPage> runEncodedQuery(const DocumentQuery &query) override;
    StreamSubscription listenQuery(const DocumentQuery &query, QObject *ctx,
                                   std::function<void(const QuerySnapshot &)> onData,
                                   std::function<void(const Error &)> onError) override;
    Future<DocumentSnapshot> getDocument(const QString &path) override;
    StreamSubscription listenDocument(const QString &path, QObject *ctx,
                                      std::function<void(const DocumentSnapshot &)> onData,
                                      std::function<void(const Error &)> onError) override;
    VoidFuture commit(const QList<BatchOperation> &operations) override;
    // The commit, done at most once by its write id for the session's account (empty: no record).
    VoidFuture commitOnce(const QString &writeId, const QList<BatchOperation> &operations);
    // The batches several at once on the store's commit lanes, each in a transaction of its own
    // whose COMMIT waits for the batch before it to have committed, each batch in the session of the
    // token the source gives as it begins. A chain of one batch, or one whose lanes cannot be opened,
    // goes a few batches at a time to the worker instead, each batch's COMMIT sent with the first
    // statements of the next (PgConnection::transactionsInOrder), its merges reading their rows on a
    // second connection meanwhile (PgConnection::execAside), judged as the batch is.
    VoidFuture commitInOrder(const QList<QList<BatchOperation>> &batches,
                             std::function<void(qsizetype committed)> onCommitted) override;
    // The batches in order, each as commitOnce() with its own write id, chained as commitInOrder
    // chains them (kServedChained to a task where they go to the worker): none is written after the
    // first that fails. onCommitted hears how many are committed so far, as commitInOrder's does.
    Future<OnceWrites::InOrderOutcome> commitOnceInOrder(const QList<OnceWrites::IdentifiedBatch> &batches,
                                                         std::function<void(qsizetype committed)> onCommitted = {});
    // The owner's access, not bound by the write limits.
    bool isOwner() const { return !m_tokenSource; }

private:
    class CommitChain;
    // The batches of commitOnceInOrder to a task, where they go to the worker.
    static constexpr qsizetype kServedChained = 4;
    // On the worker, in a transaction: the batch's writes, and its collections' listeners told.
    static void commitOn(PgContext &ctx, const QList<BatchOperation> &operations, bool limited);
    // commitOn, done at most once by its write id for the session's account (empty: no record).
    static void commitOnceOn(PgContext &ctx, const QString &writeId, const QList<BatchOperation> &operations,
                             bool limited);
    template<class R>
    Future<R> run(std::function<R(PgContext &)> fn);
    template<class R>
    Future<R> read(std::function<R(PgContext &)> fn);

    std::shared_ptr<PgStore> m_store;
    TokenSource m_tokenSource;
};

} // namespace qv::cloud::postgres
