#include "qv/cloud/embedded/embedded_databases.h"

#include "qv/cloud/document_semantics.h"
#include "qv/cloud/embedded/document_store.h"
#include "qv/cloud/embedded/embedded_store.h"
#include "qv/cloud/embedded/sqlite_db.h"
#include "qv/cloud/store_paths.h"
#include "qv/cloud/embedded/tree_store.h"
#include "qv/cloud/embedded/user_service.h"
#include "qv/cloud/embedded/write_id_store.h"
#include "qv/cloud/write_limits.h"

#include <qv/clock.h>

#include <QMutex>

#include <atomic>
#include <utility>

namespace qv::cloud::embedded {

namespace {

void serviceActed(StoreContext &ctx, const userservice::Effects &effects)
{
    for (const QStringList &segments : effects.changedTree)
        ctx.treeChanged(segments);
    if (effects.sessionsEnded)
        ctx.sessionsChanged();
}

// The account whose write ids a write of the identity is recorded under: none without an id or
// for nobody signed in (whose writes the rules refuse anyway).
std::optional<QString> onceAccount(const Identity &identity, const QString &writeId)
{
    if (writeId.isEmpty() || identity.kind == Identity::Kind::SignedOut || identity.uid.isEmpty())
        return std::nullopt;
    return identity.uid;
}

// Inside the write's transaction: whether the account's write of that id was done already (of the
// kind asked for; another kind is the client's fault).
bool doneBefore(SqliteDb &db, const std::optional<QString> &account, const QString &writeId, writeids::Kind kind,
                std::optional<writeids::Recorded> *found = nullptr)
{
    if (!account)
        return false;
    std::optional<writeids::Recorded> recorded = writeidstore::find(db, *account, writeId);
    if (!recorded)
        return false;
    if (recorded->kind != kind)
        throw writeids::otherKind(writeId);
    if (found)
        *found = std::move(recorded);
    return true;
}

} // namespace

EmbeddedRealtimeDatabase::EmbeddedRealtimeDatabase(std::shared_ptr<EmbeddedStore> store, IdentitySource who)
    : m_store(std::move(store)), m_who(std::move(who))
{
}

Future<DataSnapshot> EmbeddedRealtimeDatabase::get(const RealtimeQuery &query)
{
    const QStringList segments = splitPath(query.path);
    try {
        requireValidSegments(segments, QStringLiteral("Path"));
    } catch (const Error &e) {
        return Future<DataSnapshot>::failed(e);
    }
    return m_store->run<DataSnapshot>([query, segments, who = m_who](StoreContext &ctx) {
        rules::requireTreeRead(ctx.db(), who(), segments);
        return cloud::tree::snapshotAt(segments, tree::runQuery(ctx.db(), query));
    });
}

StreamSubscription EmbeddedRealtimeDatabase::listen(const RealtimeQuery &query, QObject *ctx,
                                                    std::function<void(const DataSnapshot &)> onData,
                                                    std::function<void(const Error &)> onError)
{
    const QStringList segments = splitPath(query.path);
    if (std::any_of(segments.cbegin(), segments.cend(), [](const QString &s) { return !isValidKey(s); })) {
        StreamController<DataSnapshot> failed;
        auto sub = failed.listen(ctx, std::move(onData), std::move(onError));
        try {
            requireValidSegments(segments, QStringLiteral("Path"));
        } catch (const Error &e) {
            failed.addError(e);
        }
        return sub;
    }
    return m_store->listenTree(query, m_who, ctx, std::move(onData), std::move(onError));
}

VoidFuture EmbeddedRealtimeDatabase::set(const QString &path, const Value &value)
{
    try {
        return apply({cloud::tree::setWrite(path, value, m_who().boundByWriteLimits())});
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
}

VoidFuture EmbeddedRealtimeDatabase::update(const RecordMap &pathsToValues)
{
    return updateOnce(QString(), pathsToValues);
}

VoidFuture EmbeddedRealtimeDatabase::setOnce(const QString &writeId, const QString &path, const Value &value)
{
    try {
        return apply({cloud::tree::setWrite(path, value, m_who().boundByWriteLimits())}, writeId);
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
}

VoidFuture EmbeddedRealtimeDatabase::updateOnce(const QString &writeId, const RecordMap &pathsToValues)
{
    QList<Write> writes;
    try {
        writes = cloud::tree::updateWrites(pathsToValues, m_who().boundByWriteLimits());
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
    if (writes.isEmpty())
        return VoidFuture::resolved(Unit{});
    return apply(std::move(writes), writeId);
}

namespace {

// Inside the caller's write transaction, after its guard was taken: checks and stores the writes,
// then lets the user service act on them.
template<class Writes>
userservice::Effects storeWrites(SqliteDb &db, const Identity &identity, const rules::AccountGuard &guard,
                                 const Writes &writes)
{
    for (const auto &w : writes)
        rules::requireTreeWrite(db, identity, w.segments, w.stored);
    QList<QStringList> written;
    for (const auto &w : writes) {
        tree::writeStored(db, w.segments, w.stored);
        written << w.segments;
    }
    // The writer's own writes are checked before the service acts on them: its changes to an
    // account are the service's, not the writer's.
    guard.verify(db);
    return userservice::apply(db, identity, written, Clock::nowMs());
}

} // namespace

VoidFuture EmbeddedRealtimeDatabase::apply(QList<Write> writes, const QString &writeId)
{
    return m_store->run<Unit>([writes = std::move(writes), who = m_who, writeId](StoreContext &ctx) {
        const Identity identity = who();
        const std::optional<QString> account = onceAccount(identity, writeId);
        userservice::Effects effects;
        bool repeated = false;
        ctx.db().transaction([&] {
            repeated = doneBefore(ctx.db(), account, writeId, writeids::Kind::TreeWrite);
            if (repeated)
                return;
            const rules::AccountGuard guard(ctx.db(), identity);
            effects = storeWrites(ctx.db(), identity, guard, writes);
            if (account)
                writeidstore::record(ctx.db(), *account, writeId, writeids::Kind::TreeWrite, QString(), Clock::nowMs());
        });
        if (repeated)
            return Unit{};
        for (const Write &w : writes)
            ctx.treeChanged(w.segments);
        serviceActed(ctx, effects);
        return Unit{};
    });
}

Future<TransactionResult> EmbeddedRealtimeDatabase::runTransaction(const QString &path, TransactionHandler handler,
                                                                   TransactionCompanion alongside)
{
    return runTransactionOnce(QString(), path, std::move(handler), std::move(alongside));
}

Future<TransactionResult> EmbeddedRealtimeDatabase::runTransactionOnce(const QString &writeId, const QString &path,
                                                                       TransactionHandler handler,
                                                                       TransactionCompanion alongside)
{
    QStringList segments;
    try {
        segments = splitPath(path);
        requireValidSegments(segments, QStringLiteral("Path"));
    } catch (const Error &e) {
        return Future<TransactionResult>::failed(e);
    }
    // One connection serves the file and its write transactions are immediate, so the handler's
    // value cannot change before its answer is stored, in this process or another.
    return m_store->run<TransactionResult>([segments, handler = std::move(handler), alongside = std::move(alongside),
                                            who = m_who, writeId](StoreContext &ctx) {
        const Identity identity = who();
        const std::optional<QString> account = onceAccount(identity, writeId);
        userservice::Effects effects;
        QList<Write> writes;
        TransactionResult result{false, cloud::tree::snapshotAt(segments, Value())};
        ctx.db().transaction([&] {
            std::optional<writeids::Recorded> recorded;
            if (doneBefore(ctx.db(), account, writeId, writeids::Kind::TreeTransaction, &recorded)) {
                result = writeids::repeatedTransaction(segments, *recorded);
                return;
            }
            const rules::AccountGuard guard(ctx.db(), identity);
            rules::requireTreeRead(ctx.db(), identity, segments);
            const Value current = tree::exportValue(tree::readStored(ctx.db(), segments));
            const std::optional<Value> next = handler(current);
            if (!next) {
                result.snapshot.value = current;
                return;
            }
            writes = cloud::tree::answerWrites(segments, *next, alongside ? alongside(*next) : RecordMap(),
                                               identity.boundByWriteLimits());
            effects = storeWrites(ctx.db(), identity, guard, writes);
            result.committed = true;
            result.snapshot.value = tree::exportValue(tree::readStored(ctx.db(), segments));
            if (account) {
                writeidstore::record(ctx.db(), *account, writeId, writeids::Kind::TreeTransaction,
                                     writeids::transactionOutcome(result), Clock::nowMs());
            }
        });
        for (const Write &w : std::as_const(writes))
            ctx.treeChanged(w.segments);
        serviceActed(ctx, effects);
        return result;
    });
}

QString EmbeddedRealtimeDatabase::generatePushKey()
{
    return m_keys.next(Clock::nowMs());
}

EmbeddedDocumentDatabase::EmbeddedDocumentDatabase(std::shared_ptr<EmbeddedStore> store, IdentitySource who,
                                                   bool readsOnCaller)
    : m_store(std::move(store)), m_who(std::move(who)), m_readsOnCaller(readsOnCaller)
{
}

namespace {

// The read of each kind, on whichever connection makes it (the worker's, or the calling thread's
// own): the rules judge it in the read's own transaction, on that connection, as the account
// stands in the very state of the file the rows come from.
// A page of a paged reading keeps none of the rows it decodes (DocumentDatabase::readPage).
// The service's wire form (DocumentDatabase::readEncodedPage, runEncodedQuery) is read as the
// page or query it answers.
template<class Result = QuerySnapshot>
Result readQuery(SqliteDb &db, DocumentStore &documents, const Identity &identity, const DocumentQuery &query,
                 bool page = false)
{
    const QStringList collection = parseCollectionPath(query.collectionPath);
    documents::validateQuery(query);
    return db.readTransaction([&] {
        rules::requireDocumentRead(db, identity, collection);
        std::optional<documents::DecodedRecords::Passing> passing;
        if (page)
            passing.emplace(documents.decodedRecords());
        if constexpr (std::is_same_v<Result, EncodedPage>)
            return documents.queryEncoded(query);
        else
            return documents.query(query);
    });
}

DocumentSnapshot readDocument(SqliteDb &db, DocumentStore &documents, const Identity &identity, const QString &path)
{
    const DocumentPath p = parseDocumentPath(path);
    QStringList segments = p.collection;
    segments << p.id;
    return db.readTransaction([&] {
        rules::requireDocumentRead(db, identity, segments);
        return documents.get(path);
    });
}

QList<DocumentSnapshot> readDocuments(SqliteDb &db, DocumentStore &documents, const Identity &identity,
                                      const QStringList &paths)
{
    // The rules judge a document read by its collection and the reader alone, never by its id.
    QSet<QStringList> allowed;
    QList<DocumentSnapshot> docs;
    docs.reserve(paths.size());
    db.readTransaction([&] {
        for (const QString &path : paths) {
            const DocumentPath p = parseDocumentPath(path);
            if (!allowed.contains(p.collection)) {
                QStringList segments = p.collection;
                segments << p.id;
                rules::requireDocumentRead(db, identity, segments);
                allowed.insert(p.collection);
            }
            docs.append(documents.get(path));
        }
    });
    return docs;
}

// The read made on the calling thread when the store lets it (EmbeddedStore::readOnCaller), as
// a future already complete; else a task of the worker, after those the thread queued before.
template<class R, class Read>
Future<R> readNowOrOnWorker(EmbeddedStore &store, bool onCaller, const IdentitySource &who, Read read,
                            const std::function<QString()> &key = {})
{
    std::optional<R> result;
    std::optional<Error> error;
    if (onCaller && store.readOnCaller([&](SqliteDb &db, DocumentStore &documents) { result = read(db, documents, who()); }, &error,
                           key))
        return error ? Future<R>::failed(*error) : Future<R>::resolved(std::move(*result));
    return store.run<R>([who, read](StoreContext &ctx) { return read(ctx.db(), ctx.documents(), who()); });
}

} // namespace

template<class Result>
Future<Result> EmbeddedDocumentDatabase::readQueryNowOrOnWorker(const DocumentQuery &query, bool page)
{
    // A query that outgrew the calling thread's time before is the worker's at once.
    return readNowOrOnWorker<Result>(
        *m_store, m_readsOnCaller, m_who,
        [query, page](SqliteDb &db, DocumentStore &documents, const Identity &identity) {
            return readQuery<Result>(db, documents, identity, query, page);
        },
        [query] { return documents::queryKey(query); });
}

Future<QuerySnapshot> EmbeddedDocumentDatabase::runQuery(const DocumentQuery &query)
{
    return readQueryNowOrOnWorker<QuerySnapshot>(query, false);
}

Future<QuerySnapshot> EmbeddedDocumentDatabase::readPage(const DocumentQuery &page)
{
    return readQueryNowOrOnWorker<QuerySnapshot>(page, true);
}

Future<EncodedPage> EmbeddedDocumentDatabase::readEncodedPage(const DocumentQuery &page)
{
    return readQueryNowOrOnWorker<EncodedPage>(page, true);
}

Future<EncodedPage> EmbeddedDocumentDatabase::runEncodedQuery(const DocumentQuery &query)
{
    return readQueryNowOrOnWorker<EncodedPage>(query, false);
}

StreamSubscription EmbeddedDocumentDatabase::listenQuery(const DocumentQuery &query, QObject *ctx,
                                                         std::function<void(const QuerySnapshot &)> onData,
                                                         std::function<void(const Error &)> onError)
{
    return m_store->listenQuery(query, m_who, ctx, std::move(onData), std::move(onError));
}

Future<DocumentSnapshot> EmbeddedDocumentDatabase::getDocument(const QString &path)
{
    return readNowOrOnWorker<DocumentSnapshot>(*m_store, m_readsOnCaller, m_who, [path](SqliteDb &db, DocumentStore &documents,
                                                                      const Identity &identity) {
        return readDocument(db, documents, identity, path);
    });
}

Future<QList<DocumentSnapshot>> EmbeddedDocumentDatabase::getDocuments(const QStringList &paths)
{
    if (paths.isEmpty())
        return Future<QList<DocumentSnapshot>>::resolved({});
    return readNowOrOnWorker<QList<DocumentSnapshot>>(
        *m_store, m_readsOnCaller, m_who, [paths](SqliteDb &db, DocumentStore &documents, const Identity &identity) {
            return readDocuments(db, documents, identity, paths);
        });
}

Future<qsizetype> EmbeddedDocumentDatabase::readPages(const DocumentQuery &query, int pageSize,
                                                    std::function<void(const QuerySnapshot &page)> onPage)
{
    // Read on the calling thread, each page would start the next as it completes, there and then:
    // the whole scan would hold up the caller, however many pages it has. Started on the worker, the
    // loop asks for every page from there, and each is a task of the worker's own, as before, with
    // other clients' tasks taking their turns between them.
    Promise<qsizetype> read;
    auto self = std::static_pointer_cast<EmbeddedDocumentDatabase>(shared_from_this());
    m_store
        ->run<Unit>([self, query, pageSize, onPage = std::move(onPage), read](StoreContext &) {
            self->DocumentDatabase::readPages(query, pageSize, onPage).onComplete([read](const qsizetype *n, const Error *e) {
                if (n)
                    read.resolve(*n);
                else
                    read.reject(*e);
            });
            return Unit{};
        })
        .onComplete([read](const Unit *, const Error *error) {
            // The store closed before the loop began.
            if (error)
                read.reject(*error);
        });
    return read.future();
}

StreamSubscription EmbeddedDocumentDatabase::listenDocument(const QString &path, QObject *ctx,
                                                            std::function<void(const DocumentSnapshot &)> onData,
                                                            std::function<void(const Error &)> onError)
{
    return m_store->listenDocument(path, m_who, ctx, std::move(onData), std::move(onError));
}

VoidFuture EmbeddedDocumentDatabase::commit(const QList<BatchOperation> &operations)
{
    return commitOnce(QString(), operations);
}

VoidFuture EmbeddedDocumentDatabase::commitOnce(const QString &writeId, const QList<BatchOperation> &operations)
{
    if (operations.isEmpty())
        return VoidFuture::resolved(Unit{});
    try {
        if (m_who().boundByWriteLimits())
            limits::requireDocumentBatch(operations);
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
    return m_store->run<Unit>([operations, who = m_who, writeId](StoreContext &ctx) {
        commitOn(ctx, who(), writeId, operations);
        return Unit{};
    });
}

void EmbeddedDocumentDatabase::commitOn(StoreContext &ctx, const Identity &identity, const QString &writeId,
                                        const QList<BatchOperation> &operations)
{
    ctx.collectionsChanged(commitIn(ctx, identity, writeId, operations));
}

Future<OnceWrites::InOrderOutcome>
EmbeddedDocumentDatabase::commitOnceInOrder(const QList<OnceWrites::IdentifiedBatch> &batches)
{
    // The limits are judged here, as commitOnce judges them: the batches before the first refused
    // one are written, and the refusal is the answer unless one of those fails first.
    qsizetype allowed = batches.size();
    std::optional<Error> refused;
    if (m_who().boundByWriteLimits()) {
        for (qsizetype i = 0; i < batches.size() && !refused; ++i) {
            try {
                if (!batches.at(i).second.isEmpty())
                    limits::requireDocumentBatch(batches.at(i).second);
            } catch (const Error &e) {
                allowed = i;
                refused = e;
            }
        }
    }
    // The task lets go of the batches before it answers: the caller that made them frees them.
    auto held = std::make_shared<QList<OnceWrites::IdentifiedBatch>>(batches);
    return m_store->run<OnceWrites::InOrderOutcome>([held, allowed, refused, who = m_who](StoreContext &ctx) {
        const QList<OnceWrites::IdentifiedBatch> batches = std::exchange(*held, {});
        const Identity identity = who();
        OnceWrites::InOrderOutcome out{0, refused};
        // The batches are written in one transaction. Should one fail, the transaction is undone
        // and the batches before it are written again without it: each batch stands whole or not at
        // all, and none after a failed one (a savepoint a batch would copy every page it changes
        // aside once more).
        qsizetype end = allowed;
        while (end > 0) {
            QSet<QString> touched;
            qsizetype failedAt = -1;
            try {
                ctx.db().transaction([&] {
                    for (qsizetype i = 0; i < end; ++i) {
                        const auto &[writeId, operations] = batches.at(i);
                        // As commitOnce: an empty batch is done, and records no id.
                        if (operations.isEmpty())
                            continue;
                        try {
                            touched.unite(commitIn(ctx, identity, writeId, operations));
                        } catch (const Error &e) {
                            failedAt = i;
                            out.failure = e;
                            throw;
                        }
                    }
                });
            } catch (const Error &e) {
                // What the store keeps of the file may hold what the undone batches made.
                ctx.documents().dropCaches();
                // The transaction itself failed (to begin or to commit): none of the batches is written.
                if (failedAt < 0)
                    return OnceWrites::InOrderOutcome{0, e};
                end = failedAt;
                continue;
            }
            ctx.collectionsChanged(touched);
            out.committed = end;
            break;
        }
        return out;
    });
}

QSet<QString> EmbeddedDocumentDatabase::commitIn(StoreContext &ctx, const Identity &identity, const QString &writeId,
                                                 const QList<BatchOperation> &operations)
{
    const std::optional<QString> account = onceAccount(identity, writeId);
    // The rules judge a document write by its collection and the writer alone, never by the
    // document's id: one judgement a collection serves the whole commit.
    QSet<QStringList> allowed;
    const auto authorize = [&](const DocumentPath &p) {
        if (allowed.contains(p.collection))
            return;
        QStringList segments = p.collection;
        segments << p.id;
        rules::requireDocumentWrite(ctx.db(), identity, segments);
        allowed.insert(p.collection);
    };
    // A set with merge may grow a document past what one write carries.
    DocumentStore::StoredCheck checkStored;
    if (identity.boundByWriteLimits())
        checkStored = {limits::requireStoredDocument, limits::kStoredDocumentBytesAlwaysAllowed};
    if (!account)
        return ctx.documents().commit(operations, authorize, checkStored);
    // The commit joins the transaction that records its id.
    QSet<QString> touched;
    ctx.db().transaction([&] {
        if (doneBefore(ctx.db(), account, writeId, writeids::Kind::DocumentCommit))
            return;
        touched = ctx.documents().commit(operations, authorize, checkStored);
        writeidstore::record(ctx.db(), *account, writeId, writeids::Kind::DocumentCommit, QString(), Clock::nowMs());
    });
    return touched;
}

namespace {

// The batches of one commitInOrder on the store's worker: kAhead of them queued at a time, the next
// queued by the one before as it ends, so that other clients' tasks (a feeder's reports) take their
// turns between them instead of waiting behind the whole chain.
class CommitChain : public std::enable_shared_from_this<CommitChain>
{
public:
    static constexpr qsizetype kAhead = 2;

    CommitChain(std::shared_ptr<EmbeddedStore> store, IdentitySource who, QList<QList<BatchOperation>> batches,
                std::function<void(qsizetype)> onCommitted,
                std::function<void(StoreContext &, const Identity &, const QList<BatchOperation> &)> commit)
        : m_store(std::move(store)), m_who(std::move(who)), m_batches(std::move(batches)),
          m_onCommitted(std::move(onCommitted)), m_commit(std::move(commit))
    {
    }

    VoidFuture start()
    {
        if (m_batches.isEmpty())
            m_out.resolve(Unit{});
        for (qsizetype i = 0; i < kAhead; ++i)
            queueNext();
        return m_out.future();
    }

private:
    void queueNext()
    {
        qsizetype index = 0;
        {
            QMutexLocker lock(&m_mutex);
            if (m_queued == m_batches.size())
                return;
            index = m_queued++;
        }
        auto self = shared_from_this();
        m_store->run<Unit>([self, index](StoreContext &ctx) {
                   self->runBatch(ctx, index);
                   return Unit{};
               })
            .onComplete([self](const Unit *, const Error *error) {
                // The store closed before the batch ran.
                if (error) {
                    self->m_failed = true;
                    self->m_out.reject(*error);
                }
            });
    }

    // On the worker, in the order queued.
    void runBatch(StoreContext &ctx, qsizetype index)
    {
        // A batch after a refused one writes nothing; the result already has its failure.
        if (m_failed)
            return;
        try {
            const Identity identity = m_who();
            if (identity.boundByWriteLimits())
                limits::requireDocumentBatch(m_batches.at(index));
            if (!m_batches.at(index).isEmpty())
                m_commit(ctx, identity, m_batches.at(index));
        } catch (const Error &e) {
            m_failed = true;
            m_out.reject(e);
            return;
        } catch (...) {
            m_failed = true;
            throw;
        }
        if (m_onCommitted)
            m_onCommitted(index + 1);
        if (index + 1 == m_batches.size())
            m_out.resolve(Unit{});
        else
            queueNext();
    }

    std::shared_ptr<EmbeddedStore> m_store;
    IdentitySource m_who;
    QList<QList<BatchOperation>> m_batches;
    std::function<void(qsizetype)> m_onCommitted;
    std::function<void(StoreContext &, const Identity &, const QList<BatchOperation> &)> m_commit;
    VoidPromise m_out;
    QMutex m_mutex;
    qsizetype m_queued = 0;
    std::atomic<bool> m_failed{false};
};

} // namespace

VoidFuture EmbeddedDocumentDatabase::commitInOrder(const QList<QList<BatchOperation>> &batches,
                                                   std::function<void(qsizetype)> onCommitted)
{
    return std::make_shared<CommitChain>(m_store, m_who, batches, std::move(onCommitted),
                                         [](StoreContext &ctx, const Identity &identity, const QList<BatchOperation> &ops) {
                                             commitOn(ctx, identity, QString(), ops);
                                         })
        ->start();
}

} // namespace qv::cloud::embedded
