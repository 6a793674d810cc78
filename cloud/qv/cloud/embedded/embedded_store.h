#pragma once

// One SQLite store file served by one connection on a worker thread of its own. Every read and
// write runs there; results come back through futures, live listeners through streams. Live
// listeners are read again after each local commit that touches them and whenever another
// connection (another process, such as a telemetry feeder) has committed, which the worker notices
// by polling the file's data version; a listener hears only of results that differ from the last.
// A read may instead run on the calling thread, on a read connection of its own (WAL lets it read
// beside the writer): see readOnCaller.

#include "qv/cloud/document_database.h"
#include "qv/cloud/embedded/access_rules.h"
#include "qv/cloud/realtime_database.h"
#include "qv/cloud/store_thread.h"

#include <qv/async.h>

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace qv::cloud::embedded {

class CallerReader;
class DocumentStore;
class SqliteDb;
class StoreWorker;

// What a task on the worker sees: the connection, the document store, and where to say what it
// changed once its transaction has committed.
class StoreContext
{
public:
    SqliteDb &db();
    DocumentStore &documents();
    void treeChanged(const QStringList &segments);
    void collectionsChanged(const QSet<QString> &collectionPaths);
    // Sessions were ended: every session watch looks again once the task is done.
    void sessionsChanged();

private:
    friend class EmbeddedStore;
    explicit StoreContext(StoreWorker *worker) : m_worker(worker) {}
    StoreWorker *m_worker;
};

class EmbeddedStore : public std::enable_shared_from_this<EmbeddedStore>
{
public:
    // The store of that file, shared by every caller in this process (both cloud apps use one):
    // one connection per file, whatever path names it.
    static std::shared_ptr<EmbeddedStore> open(const QString &path);

    ~EmbeddedStore();
    EmbeddedStore(const EmbeddedStore &) = delete;
    EmbeddedStore &operator=(const EmbeddedStore &) = delete;

    QString path() const { return m_path; }
    // Completes once the file is open and its tables exist; fails when it cannot be opened.
    VoidFuture ready() const { return m_ready; }

    // Clients whose every access is checked against the access rules for the identity the
    // source gives at that moment.
    std::shared_ptr<RealtimeDatabase> realtimeDatabase(IdentitySource who);
    std::shared_ptr<DocumentDatabase> documentDatabase(IdentitySource who);
    // Clients with the administrator's access (provisioning, feeders, tests).
    std::shared_ptr<RealtimeDatabase> adminRealtimeDatabase();
    std::shared_ptr<DocumentDatabase> adminDocumentDatabase();

    // Runs fn on the worker; its throw of qv::Error fails the future. Until fn has run, the calling
    // thread's reads go to the worker too, after it (readOnCaller).
    template<class R>
    Future<R> run(std::function<R(StoreContext &)> fn)
    {
        std::shared_ptr<IssuedTask> issued = taskIssued();
        return runOnWorker<R, StoreContext>([this, issued](auto task) { post(std::move(task), issued); },
                                            &EmbeddedStore::flush, [fn = std::move(fn), issued](StoreContext &ctx) -> R {
                                                // Done once fn has committed, before its result is told.
                                                const IssuedTask::Done done(*issued);
                                                return fn(ctx);
                                            });
    }

    // Runs read on the calling thread, inside one read transaction of a read connection of the
    // store's own, with no hand-off to the worker; true when it ran there (its qv::Error, if it threw
    // one, in *error). False when the read is the worker's to make, as a task of its own: the
    // calling thread has tasks on the worker not yet run (a write it issued is seen by its next
    // read), the file is busy, no read connection is free, or the read outgrew what the calling
    // thread may spend on it (store.callerReadMicroseconds), so that a large read never holds up
    // the console's UI thread: it is given up and made on the worker. A read named by `key` (a
    // query's terms) that outgrew that time goes to the worker at once, with no time lost on the
    // calling thread, the next few times it is asked for (a read cut short by the thread being
    // descheduled tries again soon), or until the time allowed grows. The key is made only for a
    // read that may be made on the calling thread.
    bool readOnCaller(const std::function<void(SqliteDb &, DocumentStore &)> &read, std::optional<Error> *error,
                      const std::function<QString()> &keyOf = {});
    // Forgets the documents every read connection keeps decoded, the worker's among them, so that the
    // next read of any decodes its rows (benchmarks of a first read).
    VoidFuture forgetDecoded();
    // How many documents the read connections keep decoded, the worker's among them.
    Future<qsizetype> decodedHeld();

    StreamSubscription listenTree(const RealtimeQuery &query, IdentitySource who, QObject *ctx,
                                  std::function<void(const DataSnapshot &)> onData,
                                  std::function<void(const Error &)> onError);
    StreamSubscription listenQuery(const DocumentQuery &query, IdentitySource who, QObject *ctx,
                                   std::function<void(const QuerySnapshot &)> onData,
                                   std::function<void(const Error &)> onError);
    StreamSubscription listenDocument(const QString &path, IdentitySource who, QObject *ctx,
                                      std::function<void(const DocumentSnapshot &)> onData,
                                      std::function<void(const Error &)> onError);

    // Reads every live listener again now (who may read what has changed: sign-in, sign-out).
    void recheckListeners();

    // Runs on the worker whenever another connection has committed and after a local task that
    // ended sessions; returns true when it changed who is signed in, and every live listener is
    // then read again.
    using SessionWatch = std::function<bool(SqliteDb &)>;
    quint64 addSessionWatch(SessionWatch watch);
    void removeSessionWatch(quint64 id);

    // How often the worker looks for commits of other connections, in milliseconds.
    static constexpr int kPollIntervalMs = 300;

    // Ends the worker in order: the tasks already queued run, then the listeners, the timer and the
    // file are closed and the thread ends. Later tasks fail with "unavailable". Every store of the
    // process is closed so while the application object is destroyed, before anything of Qt's goes.
    void close();

private:
    // A task a thread has queued on the worker and that has not run yet; the thread's count of them
    // drops once, when the task is done or dropped.
    class IssuedTask
    {
    public:
        explicit IssuedTask(std::shared_ptr<std::atomic<int>> pending) : m_pending(std::move(pending)) {}
        ~IssuedTask() { done(); }
        IssuedTask(const IssuedTask &) = delete;
        IssuedTask &operator=(const IssuedTask &) = delete;
        void done()
        {
            if (!m_done.exchange(true))
                m_pending->fetch_sub(1);
        }
        struct Done
        {
            explicit Done(IssuedTask &task) : m_task(task) {}
            ~Done() { m_task.done(); }
            IssuedTask &m_task;
        };

    private:
        std::shared_ptr<std::atomic<int>> m_pending;
        std::atomic<bool> m_done{false};
    };

    explicit EmbeddedStore(const QString &path);
    void start();
    std::shared_ptr<IssuedTask> taskIssued();
    void post(std::function<void(StoreContext *, const Error *)> task, std::shared_ptr<IssuedTask> issued = {});
    std::unique_ptr<CallerReader> takeReader();
    void giveBack(std::unique_ptr<CallerReader> reader);
    void closeReaders();
    static void flush(StoreContext *ctx);
    void removeListener(quint64 id);

    QString m_path;
    StoreThread m_thread;
    StoreWorker *m_worker = nullptr; // owned by m_thread
    VoidFuture m_ready;
    std::atomic<quint64> m_nextListener{1};
    // Tells this store apart in each thread's count of the tasks it has queued.
    const quint64 m_id;
    // The read connections of calling threads: free ones, how many exist, whether one is being
    // opened (on the worker, never on a calling thread) and whether the store is closed.
    QMutex m_readersMutex;
    std::vector<std::unique_ptr<CallerReader>> m_freeReaders;
    int m_readers = 0;
    bool m_openingReader = false;
    bool m_readersClosed = false;
    // The reads that outgrew the time allowed on the calling thread: that time (microseconds) and
    // how many more times they go to the worker at once.
    struct Outgrown
    {
        qint64 budgetUs = 0;
        int skipsLeft = 0;
    };
    QHash<QString, Outgrown> m_outgrown;
};

} // namespace qv::cloud::embedded
