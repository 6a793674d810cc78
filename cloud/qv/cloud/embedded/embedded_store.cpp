#include "qv/cloud/embedded/embedded_store.h"

#include "qv/cloud/embedded/auth_store.h"
#include "qv/cloud/document_semantics.h"
#include "qv/cloud/tree_semantics.h"
#include "qv/cloud/embedded/descriptor_locks.h"
#include "qv/cloud/embedded/document_store.h"
#include "qv/cloud/embedded/embedded_databases.h"
#include "qv/cloud/remote/tree_changes.h"
#include "qv/cloud/embedded/sqlite_db.h"
#include "qv/cloud/store_paths.h"
#include "qv/cloud/embedded/tree_store.h"
#include "qv/cloud/embedded/write_id_store.h"

#include <qv/json.h>
#include <qv/settings.h>

#include <QDir>
#include <QFileInfo>
#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <chrono>

namespace qv::cloud::embedded {

namespace {

// 2: sessions keep the time of their last use; failed sign-ins are counted per address.
// 3: accounts can be disabled (a removed user); a build that knows nothing of it would let such a
// user sign in again, so it must not open the file.
// 4: long texts of the tree are kept beside it.
// 5: documents move to document_rows, whose keys column the indexes read.
// 6: a field declared after documents were written gets their keys before its index is built; a
// build that knows nothing of it would build the index over rows without them, which queries
// through it would never find.
// 7: documents move to doc_rows, and a write gives a row the keys of every index the file holds,
// not only of those its own build declares; a build that knows nothing of it, open while a later
// one adds an index, would write rows that index never finds.
// 8: the store service records its clients' write ids (write_ids) in the writes' transactions; a
// build that knows nothing of them would do a write sent again a second time.
constexpr int kSchemaVersion = 8;

QString keyOf(const QStringList &segments)
{
    return segments.isEmpty() ? QString() : segments.last();
}

} // namespace

// A read connection of the store's file for reads on the calling thread, used by one thread at a
// time. It never waits for a lock (a busy file hands the read to the worker, which does), and a
// read that runs past its time is interrupted where SQLite next looks at the clock, every few rows.
class CallerReader
{
public:
    explicit CallerReader(const QString &path)
    {
        db.open(path);
        sqlite3_busy_timeout(db.handle(), 0);
        // Its reads are short by construction (the longer ones are the worker's): a small cache of
        // pages serves them.
        db.exec(QStringLiteral("PRAGMA cache_size=-%1").arg(kPageCacheKiB));
        sqlite3_progress_handler(db.handle(), kStepsBetweenLooks, &CallerReader::pastDeadline, this);
        documents = std::make_unique<DocumentStore>(db);
    }

    // True when read ran to its end here, its qv::Error (if it threw one) in *error; false when it
    // is to be made on the worker (the file is busy, or the read ran past its time).
    bool read(const std::function<void(SqliteDb &, DocumentStore &)> &fn, qint64 budgetUs, std::optional<Error> *error)
    {
        m_deadline = Clock::now() + std::chrono::microseconds(budgetUs);
        m_armed = true;
        m_expired = false;
        try {
            db.readTransaction([&] {
                // Another connection (the worker's, another program's) has committed since this one
                // last read: what it knew of collections and compiled queries is looked up again,
                // as the worker does then.
                const qint64 version = db.dataVersion();
                if (version != m_dataVersion) {
                    m_dataVersion = version;
                    documents->dropCaches();
                }
                fn(db, *documents);
            });
            m_armed = false;
            return true;
        } catch (const Error &e) {
            m_armed = false;
            if (m_expired || e.code == QLatin1String("unavailable"))
                return false;
            *error = e;
            return true;
        } catch (const std::exception &e) {
            // As the worker tells it (runOnWorker).
            m_armed = false;
            *error = Error::of(QString::fromUtf8(e.what()), QStringLiteral("internal"));
            return true;
        }
    }

    // Whether its last read ran past its time.
    bool expired() const { return m_expired; }

    // Whether it can serve another read: out of any transaction (one left open would hold an old
    // state of the file).
    bool reusable() const { return db.isOpen() && sqlite3_get_autocommit(db.handle()); }

    SqliteDb db;
    std::unique_ptr<DocumentStore> documents;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kStepsBetweenLooks = 256;
    static constexpr int kPageCacheKiB = 8192;

    static int pastDeadline(void *self)
    {
        auto *reader = static_cast<CallerReader *>(self);
        if (!reader->m_armed || Clock::now() < reader->m_deadline)
            return 0;
        reader->m_expired = true;
        return 1;
    }

    Clock::time_point m_deadline;
    bool m_armed = false;
    bool m_expired = false;
    qint64 m_dataVersion = -1;
};

namespace {

// How many calling threads of the process may read a store at once on connections of their own;
// the reads of any more are made on the worker.
constexpr int kCallerReaders = 2;
// How many reads that outgrew their time a store remembers; it forgets them all when more come.
constexpr qsizetype kOutgrownKept = 256;
// How many times a read that outgrew its time goes to the worker at once before it is tried on the
// calling thread again.
constexpr int kSkipsAfterOutgrowing = 8;

// The tasks this thread has queued on each store (by its id) and that have not run yet.
std::shared_ptr<std::atomic<int>> tasksOfThisThread(quint64 store)
{
    thread_local QHash<quint64, std::shared_ptr<std::atomic<int>>> pending;
    std::shared_ptr<std::atomic<int>> &count = pending[store];
    if (!count)
        count = std::make_shared<std::atomic<int>>(0);
    return count;
}

std::atomic<quint64> g_nextStoreId{1};

} // namespace

class StoreWorker : public QObject
{
public:
    struct TreeListener
    {
        quint64 id = 0;
        RealtimeQuery query;
        QStringList segments;
        IdentitySource who;
        StreamController<DataSnapshot> out;
        std::optional<Value> last;
    };
    struct DocumentListener
    {
        quint64 id = 0;
        bool single = false;
        DocumentQuery query;
        QString documentPath;
        QString collectionPath;
        IdentitySource who;
        StreamController<QuerySnapshot> queryOut;
        StreamController<DocumentSnapshot> documentOut;
        std::optional<QuerySnapshot> lastQuery;
        std::optional<DocumentSnapshot> lastDocument;
    };
    struct Cycle
    {
        QHash<QString, Value> tree;
        QHash<QString, QuerySnapshot> queries;
        QHash<QString, DocumentSnapshot> documents;
    };

    explicit StoreWorker(QString path) : m_path(std::move(path)) {}

    void openStore()
    {
        try {
            db.open(m_path);
            const auto schemaVersion = [this] {
                auto st = db.prepare(QStringLiteral("PRAGMA user_version"));
                return st.step() ? st.intAt(0) : 0;
            };
            const qint64 found = schemaVersion();
            if (found > kSchemaVersion)
                throw Error::of(QStringLiteral("The store %1 was made by a newer version of this program (store "
                                               "version %2; this one reads up to %3). Update the program to open it.")
                                    .arg(m_path)
                                    .arg(found)
                                    .arg(kSchemaVersion),
                                QStringLiteral("failed-precondition"));
            // A store that is up to date is opened without writing, so that a read-only one can be read.
            // So is a read-only one of version 3 (it differs only in holding every text inline, which
            // this version reads) or one whose indexes an older or newer build declared: its queries
            // give the same results through other plans, reading from the body each field whose
            // index is not built.
            const bool readableAsItIs = db.isReadOnly() && found >= 3;
            if (!readableAsItIs && (found < kSchemaVersion || !DocumentStore::declaredIndexesInPlace(db))) {
                db.transaction([&] {
                    const qint64 version = schemaVersion();
                    tree::createSchema(db);
                    DocumentStore::createSchema(db);
                    DocumentStore::syncDeclaredIndexes(db);
                    authstore::createSchema(db);
                    writeidstore::createSchema(db);
                    if (version < kSchemaVersion)
                        db.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
                });
            }
            documents = std::make_unique<DocumentStore>(db);
            m_lastVersion = db.dataVersion();
        } catch (const Error &e) {
            openError = e;
            db.close();
            return;
        }
        m_poll = new QTimer(this);
        m_poll->setInterval(EmbeddedStore::kPollIntervalMs);
        QObject::connect(m_poll, &QTimer::timeout, this, [this] { poll(); });
        m_poll->start();
    }

    void shutdown()
    {
        delete m_poll;
        m_poll = nullptr;
        m_sessionWatches.clear();
        m_tree.clear();
        m_documents.clear();
        documents.reset();
        db.close();
    }

    void addTree(TreeListener l)
    {
        m_tree.append(std::move(l));
        Cycle cycle;
        if (!evaluate(m_tree.last(), cycle))
            m_tree.removeLast();
    }

    void addDocument(DocumentListener l)
    {
        m_documents.append(std::move(l));
        Cycle cycle;
        if (!evaluate(m_documents.last(), cycle))
            m_documents.removeLast();
    }

    void remove(quint64 id)
    {
        m_tree.removeIf([id](const TreeListener &l) { return l.id == id; });
        m_documents.removeIf([id](const DocumentListener &l) { return l.id == id; });
    }

    void flush()
    {
        if (m_sessionsChanged) {
            m_sessionsChanged = false;
            if (checkSessions())
                markAll();
        }
        if (!m_all && m_changedTree.isEmpty() && m_changedCollections.isEmpty())
            return;
        const bool all = m_all;
        const QList<QStringList> changedTree = std::move(m_changedTree);
        const QSet<QString> changedCollections = std::move(m_changedCollections);
        m_all = false;
        m_changedTree.clear();
        m_changedCollections.clear();
        if (!db.isOpen())
            return;

        Cycle cycle;
        QList<quint64> dead;
        // Listeners are served in the order they were registered.
        for (TreeListener &l : m_tree) {
            bool affected = all;
            for (qsizetype i = 0; !affected && i < changedTree.size(); ++i)
                affected = pathsOverlap(l.segments, changedTree.at(i));
            if (affected && !evaluate(l, cycle))
                dead << l.id;
        }
        for (DocumentListener &l : m_documents) {
            if ((all || changedCollections.contains(l.collectionPath)) && !evaluate(l, cycle))
                dead << l.id;
        }
        for (quint64 id : std::as_const(dead))
            remove(id);
    }

    void markAll()
    {
        m_all = true;
        if (documents)
            documents->dropCaches();
    }

    SqliteDb db;
    std::unique_ptr<DocumentStore> documents;
    std::optional<Error> openError;
    QList<QStringList> m_changedTree;
    QSet<QString> m_changedCollections;
    bool m_sessionsChanged = false;
    QList<std::pair<quint64, EmbeddedStore::SessionWatch>> m_sessionWatches;

private:
    // True when a watch ended a session here.
    bool checkSessions()
    {
        bool ended = false;
        // A watch may remove itself (its service going away) while it runs.
        const auto watches = m_sessionWatches;
        for (const auto &w : watches) {
            try {
                ended = w.second(db) || ended;
            } catch (const Error &) {
                // A busy file is looked at again on the next change.
            }
        }
        return ended;
    }

    void poll()
    {
        if (m_tree.isEmpty() && m_documents.isEmpty() && m_sessionWatches.isEmpty())
            return;
        try {
            const qint64 v = db.dataVersion();
            if (v != m_lastVersion) {
                m_lastVersion = v;
                checkSessions();
                // A watch may have let go of the last owner of the store, which then closed it.
                if (!db.isOpen())
                    return;
                markAll();
                flush();
            }
        } catch (const Error &) {
            // A busy file is looked at again on the next tick.
        }
    }

    // Reads the listener's result; hands it on when it differs from the last. False when the
    // listener has failed for good (its error has been handed on).
    bool evaluate(TreeListener &l, Cycle &cycle)
    {
        try {
            rules::requireTreeRead(db, l.who(), l.segments);
            const QString key = qv::cloud::tree::queryKey(l.query);
            auto it = cycle.tree.constFind(key);
            if (it == cycle.tree.cend())
                it = cycle.tree.insert(key, tree::runQuery(db, l.query));
            if (!l.last || !remote::sameValue(*l.last, *it)) {
                l.last = *it;
                l.out.add(DataSnapshot{keyOf(l.segments), l.segments.join(QLatin1Char('/')), *it});
            }
            return true;
        } catch (const Error &e) {
            l.out.addError(e);
            return false;
        }
    }

    bool evaluate(DocumentListener &l, Cycle &cycle)
    {
        try {
            if (l.single) {
                const DocumentPath p = parseDocumentPath(l.documentPath);
                QStringList segments = p.collection;
                segments << p.id;
                rules::requireDocumentRead(db, l.who(), segments);
                auto it = cycle.documents.constFind(l.documentPath);
                if (it == cycle.documents.cend())
                    it = cycle.documents.insert(l.documentPath, documents->get(l.documentPath));
                if (!l.lastDocument || !qv::cloud::documents::sameDocument(*l.lastDocument, *it)) {
                    l.lastDocument = *it;
                    l.documentOut.add(*it);
                }
            } else {
                rules::requireDocumentRead(db, l.who(), parseCollectionPath(l.query.collectionPath));
                const QString key = qv::cloud::documents::queryKey(l.query);
                auto it = cycle.queries.constFind(key);
                if (it == cycle.queries.cend())
                    it = cycle.queries.insert(key, documents->query(l.query));
                if (!l.lastQuery || !qv::cloud::documents::sameAnswer(*l.lastQuery, *it)) {
                    l.lastQuery = *it;
                    l.queryOut.add(*it);
                }
            }
            return true;
        } catch (const Error &e) {
            if (l.single)
                l.documentOut.addError(e);
            else
                l.queryOut.addError(e);
            return false;
        }
    }

    QString m_path;
    QTimer *m_poll = nullptr;
    qint64 m_lastVersion = -1;
    bool m_all = false;
    QList<TreeListener> m_tree;
    QList<DocumentListener> m_documents;
};

SqliteDb &StoreContext::db()
{
    return m_worker->db;
}

DocumentStore &StoreContext::documents()
{
    return *m_worker->documents;
}

void StoreContext::treeChanged(const QStringList &segments)
{
    m_worker->m_changedTree.append(segments);
    // An account entry decides what its user may read anywhere: a demoted or removed user's
    // listeners on other nodes end at once, as they do when another process changes it.
    if (segments.isEmpty() || segments.first() == QLatin1String("usr"))
        m_worker->markAll();
}

void StoreContext::collectionsChanged(const QSet<QString> &collectionPaths)
{
    // Mostly the first of a task: the set is shared rather than copied into an empty one.
    if (m_worker->m_changedCollections.isEmpty())
        m_worker->m_changedCollections = collectionPaths;
    else
        m_worker->m_changedCollections.unite(collectionPaths);
}

void StoreContext::sessionsChanged()
{
    m_worker->m_sessionsChanged = true;
}

namespace {

struct Registry
{
    QMutex mutex;
    // Keyed by the file itself, not its name: a second connection of this process (through a
    // symbolic link, another spelling of the path) would lock through descriptors of its own, which
    // SQLite's per-file bookkeeping of the process does not expect, and get spurious busy errors.
    QHash<FileIdentity, std::weak_ptr<EmbeddedStore>> stores;
    // Every store started in this process, for the close at the end.
    QList<std::weak_ptr<EmbeddedStore>> started;
    bool closeRegistered = false;
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Runs while the application object is destroyed: the stores' threads and timers end while Qt is
// whole, not in the static destructors after it, where their timers could no longer be stopped.
void closeAllStores()
{
    QList<std::shared_ptr<EmbeddedStore>> open;
    {
        Registry &r = registry();
        QMutexLocker lock(&r.mutex);
        for (const auto &w : std::as_const(r.started)) {
            if (auto s = w.lock())
                open << s;
        }
        r.started.clear();
        r.closeRegistered = false;
    }
    for (const auto &s : std::as_const(open))
        s->close();
}

void track(const std::shared_ptr<EmbeddedStore> &store)
{
    Registry &r = registry();
    r.started.removeIf([](const std::weak_ptr<EmbeddedStore> &w) { return w.expired(); });
    r.started.append(store);
    if (!r.closeRegistered) {
        qAddPostRoutine(closeAllStores);
        r.closeRegistered = true;
    }
}

QString canonicalStorePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

std::shared_ptr<EmbeddedStore> EmbeddedStore::open(const QString &path)
{
    const QString cleaned = canonicalStorePath(path);
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    // The file must exist to have an identity. When it cannot be made, the worker fails the same
    // way and says why through ready().
    try {
        SqliteDb::createFile(cleaned);
    } catch (const Error &) {
    }
    const std::optional<FileIdentity> identity = identityOf(cleaned);
    if (identity) {
        if (auto existing = r.stores.value(*identity).lock())
            return existing;
    }
    std::shared_ptr<EmbeddedStore> store(new EmbeddedStore(cleaned));
    store->start();
    if (identity)
        r.stores.insert(*identity, store);
    track(store);
    return store;
}

EmbeddedStore::EmbeddedStore(const QString &path) : m_path(path), m_id(g_nextStoreId++) {}

void EmbeddedStore::start()
{
    m_worker = new StoreWorker(m_path);
    m_thread.start(m_worker, QStringLiteral("embedded-store"));
    m_thread.invoke([w = m_worker] { w->openStore(); });
    m_ready = run<Unit>([](StoreContext &) { return Unit{}; });
}

void EmbeddedStore::close()
{
    closeReaders();
    m_thread.close([w = m_worker] { w->shutdown(); });
}

EmbeddedStore::~EmbeddedStore()
{
    close();
}

std::shared_ptr<EmbeddedStore::IssuedTask> EmbeddedStore::taskIssued()
{
    std::shared_ptr<std::atomic<int>> pending = tasksOfThisThread(m_id);
    pending->fetch_add(1);
    return std::make_shared<IssuedTask>(std::move(pending));
}

void EmbeddedStore::post(std::function<void(StoreContext *, const Error *)> task, std::shared_ptr<IssuedTask> issued)
{
    if (!issued)
        issued = taskIssued();
    // A task dropped unrun (the thread ended) lets go of its count as it goes.
    postToWorker(
        m_thread, m_worker,
        std::function<void(StoreContext *, const Error *)>(
            [task = std::move(task), issued = std::move(issued)](StoreContext *ctx, const Error *error) {
                task(ctx, error);
                issued->done();
            }),
        [](StoreWorker *w) { return StoreContext(w); });
}

bool EmbeddedStore::readOnCaller(const std::function<void(SqliteDb &, DocumentStore &)> &read,
                                 std::optional<Error> *error, const std::function<QString()> &keyOf)
{
    const qint64 budgetUs = InstallationSettings::instance().storeCallerReadMicroseconds;
    if (budgetUs <= 0 || tasksOfThisThread(m_id)->load() > 0)
        return false;
    // A task of the worker reads after itself, as it always did: what it writes is committed first.
    if (QThread::currentThread() == m_worker->thread())
        return false;
    const QString key = keyOf ? keyOf() : QString();
    if (!key.isEmpty()) {
        QMutexLocker lock(&m_readersMutex);
        const auto outgrown = m_outgrown.find(key);
        if (outgrown != m_outgrown.end()) {
            if (outgrown->budgetUs >= budgetUs && outgrown->skipsLeft-- > 0)
                return false;
            m_outgrown.erase(outgrown);
        }
    }
    std::unique_ptr<CallerReader> reader = takeReader();
    if (!reader)
        return false;
    const bool done = reader->read(read, budgetUs, error);
    const bool outgrew = !done && reader->expired();
    giveBack(std::move(reader));
    if (outgrew && !key.isEmpty()) {
        QMutexLocker lock(&m_readersMutex);
        if (m_outgrown.size() >= kOutgrownKept)
            m_outgrown.clear();
        m_outgrown.insert(key, Outgrown{budgetUs, kSkipsAfterOutgrowing});
    }
    return done;
}

VoidFuture EmbeddedStore::forgetDecoded()
{
    {
        QMutexLocker lock(&m_readersMutex);
        for (const std::unique_ptr<CallerReader> &reader : m_freeReaders)
            reader->documents->decodedRecords().clear();
    }
    return run<Unit>([](StoreContext &ctx) {
        ctx.documents().decodedRecords().clear();
        return Unit{};
    });
}

Future<qsizetype> EmbeddedStore::decodedHeld()
{
    qsizetype held = 0;
    {
        QMutexLocker lock(&m_readersMutex);
        for (const std::unique_ptr<CallerReader> &reader : m_freeReaders)
            held += reader->documents->decodedRecords().size();
    }
    return run<qsizetype>([held](StoreContext &ctx) { return held + ctx.documents().decodedRecords().size(); });
}

std::unique_ptr<CallerReader> EmbeddedStore::takeReader()
{
    QMutexLocker lock(&m_readersMutex);
    if (m_readersClosed)
        return nullptr;
    if (!m_freeReaders.empty()) {
        std::unique_ptr<CallerReader> reader = std::move(m_freeReaders.back());
        m_freeReaders.pop_back();
        return reader;
    }
    if (m_openingReader || m_readers >= kCallerReaders)
        return nullptr;
    // Opened on the worker, which may wait for the file: this read goes there meanwhile.
    m_openingReader = true;
    lock.unlock();
    std::weak_ptr<EmbeddedStore> weak = weak_from_this();
    m_thread.invoke([weak, w = m_worker] {
        const std::shared_ptr<EmbeddedStore> store = weak.lock();
        if (!store)
            return;
        std::unique_ptr<CallerReader> reader;
        if (!w->openError && w->db.isOpen()) {
            try {
                reader = std::make_unique<CallerReader>(store->m_path);
            } catch (const Error &) {
                // Tried again at a later read; the worker reads meanwhile.
            }
        }
        QMutexLocker lock(&store->m_readersMutex);
        store->m_openingReader = false;
        if (reader && !store->m_readersClosed) {
            ++store->m_readers;
            store->m_freeReaders.push_back(std::move(reader));
        }
    });
    return nullptr;
}

void EmbeddedStore::giveBack(std::unique_ptr<CallerReader> reader)
{
    QMutexLocker lock(&m_readersMutex);
    if (m_readersClosed || !reader->reusable()) {
        --m_readers;
        return;
    }
    m_freeReaders.push_back(std::move(reader));
}

void EmbeddedStore::closeReaders()
{
    QMutexLocker lock(&m_readersMutex);
    m_readersClosed = true;
    m_readers -= int(m_freeReaders.size());
    m_freeReaders.clear();
}

void EmbeddedStore::flush(StoreContext *ctx)
{
    ctx->m_worker->flush();
}

void EmbeddedStore::removeListener(quint64 id)
{
    m_thread.invoke([w = m_worker, id] { w->remove(id); });
}

void EmbeddedStore::recheckListeners()
{
    m_thread.invoke([w = m_worker] {
        if (!w->db.isOpen())
            return;
        w->markAll();
        w->flush();
    });
}

quint64 EmbeddedStore::addSessionWatch(SessionWatch watch)
{
    const quint64 id = m_nextListener++;
    m_thread.invoke([w = m_worker, id, watch = std::move(watch)] { w->m_sessionWatches.append({id, watch}); });
    return id;
}

void EmbeddedStore::removeSessionWatch(quint64 id)
{
    m_thread.invoke([w = m_worker, id] {
        w->m_sessionWatches.removeIf([id](const auto &entry) { return entry.first == id; });
    });
}

StreamSubscription EmbeddedStore::listenTree(const RealtimeQuery &query, IdentitySource who, QObject *ctx,
                                             std::function<void(const DataSnapshot &)> onData,
                                             std::function<void(const Error &)> onError)
{
    StoreWorker::TreeListener l;
    l.id = m_nextListener++;
    l.query = query;
    l.segments = splitPath(query.path);
    l.who = std::move(who);
    StreamSubscription sub = l.out.listen(ctx, std::move(onData), std::move(onError));
    std::weak_ptr<EmbeddedStore> weak = weak_from_this();
    l.out.setOnCancel([weak, id = l.id] {
        if (auto s = weak.lock())
            s->removeListener(id);
    });
    post([l = std::move(l)](StoreContext *ctx, const Error *openError) mutable {
        if (openError) {
            l.out.addError(*openError);
            return;
        }
        ctx->m_worker->addTree(std::move(l));
    });
    return sub;
}

StreamSubscription EmbeddedStore::listenQuery(const DocumentQuery &query, IdentitySource who, QObject *ctx,
                                              std::function<void(const QuerySnapshot &)> onData,
                                              std::function<void(const Error &)> onError)
{
    StoreWorker::DocumentListener l;
    l.id = m_nextListener++;
    l.query = query;
    l.collectionPath = splitPath(query.collectionPath).join(QLatin1Char('/'));
    l.who = std::move(who);
    StreamSubscription sub = l.queryOut.listen(ctx, std::move(onData), std::move(onError));
    std::weak_ptr<EmbeddedStore> weak = weak_from_this();
    l.queryOut.setOnCancel([weak, id = l.id] {
        if (auto s = weak.lock())
            s->removeListener(id);
    });
    post([l = std::move(l)](StoreContext *ctx, const Error *openError) mutable {
        if (openError) {
            l.queryOut.addError(*openError);
            return;
        }
        ctx->m_worker->addDocument(std::move(l));
    });
    return sub;
}

StreamSubscription EmbeddedStore::listenDocument(const QString &path, IdentitySource who, QObject *ctx,
                                                 std::function<void(const DocumentSnapshot &)> onData,
                                                 std::function<void(const Error &)> onError)
{
    StoreWorker::DocumentListener l;
    l.id = m_nextListener++;
    l.single = true;
    l.documentPath = splitPath(path).join(QLatin1Char('/'));
    QStringList segments = splitPath(path);
    if (!segments.isEmpty())
        segments.removeLast();
    l.collectionPath = segments.join(QLatin1Char('/'));
    l.who = std::move(who);
    StreamSubscription sub = l.documentOut.listen(ctx, std::move(onData), std::move(onError));
    std::weak_ptr<EmbeddedStore> weak = weak_from_this();
    l.documentOut.setOnCancel([weak, id = l.id] {
        if (auto s = weak.lock())
            s->removeListener(id);
    });
    post([l = std::move(l)](StoreContext *ctx, const Error *openError) mutable {
        if (openError) {
            l.documentOut.addError(*openError);
            return;
        }
        ctx->m_worker->addDocument(std::move(l));
    });
    return sub;
}

std::shared_ptr<RealtimeDatabase> EmbeddedStore::realtimeDatabase(IdentitySource who)
{
    return std::make_shared<EmbeddedRealtimeDatabase>(shared_from_this(), std::move(who));
}

std::shared_ptr<DocumentDatabase> EmbeddedStore::documentDatabase(IdentitySource who)
{
    return std::make_shared<EmbeddedDocumentDatabase>(shared_from_this(), std::move(who));
}

std::shared_ptr<RealtimeDatabase> EmbeddedStore::adminRealtimeDatabase()
{
    return realtimeDatabase([] { return Identity::administrator(); });
}

std::shared_ptr<DocumentDatabase> EmbeddedStore::adminDocumentDatabase()
{
    return documentDatabase([] { return Identity::administrator(); });
}

} // namespace qv::cloud::embedded
