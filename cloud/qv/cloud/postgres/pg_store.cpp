#include "qv/cloud/postgres/pg_store.h"

#include "qv/cloud/connection_state.h"

#include "qv/cloud/document_semantics.h"
#include "qv/cloud/failure_reasons.h"
#include "qv/cloud/store_paths.h"
#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_databases.h"
#include "qv/cloud/postgres/pg_changes.h"
#include "qv/cloud/postgres/pg_document_store.h"
#include "qv/cloud/postgres/pg_live.h"
#include "qv/cloud/postgres/pg_schema.h"
#include "qv/cloud/telemetry_access.h"
#include "qv/cloud/postgres/pg_write_ids.h"
#include "qv/cloud/remote/tree_changes.h"
#include "qv/cloud/tree_semantics.h"
#include "qv/cloud/write_ids.h"
#include "qv/cloud/write_limits.h"

#include <qv/clock.h>
#include <qv/settings.h>

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <limits>
#include <variant>
#include <vector>

namespace qv::cloud::postgres {


// One connection and what a transaction on it needs: the document store on it, the role its
// client transactions become, and the collections its commits changed, for their listeners.
class PgSession
{
public:
    // The documents of one collection that changed: their ids, when known.
    struct CollectionChange
    {
        bool unknownIds = false; // some change named no ids (many, or not told)
        QSet<QString> ids;
    };
    using CollectionChanges = QHash<QString, CollectionChange>;
    // Notes a change of the collection; no ids: not known.
    static void noteChange(CollectionChanges &changes, const QString &collectionPath, const std::optional<QStringList> &ids)
    {
        CollectionChange &c = changes[collectionPath];
        if (!ids) {
            c.unknownIds = true;
            c.ids.clear();
        } else if (!c.unknownIds) {
            for (const QString &id : *ids)
                c.ids.insert(id);
        }
    }
    static void noteChanges(CollectionChanges &changes, const CollectionChanges &more)
    {
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            noteChange(changes, it.key(), it->unknownIds ? std::nullopt : std::optional<QStringList>(it->ids.values()));
    }

    // Runs fn in a transaction as the role the store's login serves (PgStore::inClientRole); as the
    // login itself when it serves none.
    void asClientRole(const std::function<void()> &fn)
    {
        if (clientRole.isEmpty()) {
            fn();
            return;
        }
        db.transaction(
            [&] {
                db.deferJudging(QStringLiteral("SELECT set_config('role', $1, true)"), {clientRole});
                fn();
            },
            PgConnection::Isolation::ReadCommitted);
    }

    // Reads the key layout, once connected and the role the login serves known.
    void readLayout()
    {
        asClientRole([&] { documents = std::make_unique<PgDocumentStore>(db); });
    }

    PgConnection db;
    std::unique_ptr<PgDocumentStore> documents;
    CollectionChanges m_changed;
    // The role each client transaction becomes (the store service's login); empty: the login's own.
    QString clientRole;
};

// A chain's batches written several at once, each on a connection of its own: one batch's
// statements take the server's time while the next ones are made, read and written beside them.
// A lane is a connection on a thread of its own, opened as the store's own connection was (the
// same login and bounds) when a chain first needs it. A lane takes the group's next batch, writes
// it in a transaction of its own and, before its COMMIT, waits for the batch before it to have
// committed: the batches commit in their order, a later one sees what the earlier ones wrote once
// it commits, and one that finds a batch before it failed rolls back, so none after a failed one
// is written. A batch that writes a document one of the batches under way writes too begins only
// once the batch before it has committed, so that the batches of a chain never wait for each
// other's row locks. A batch whose turn to commit does not come within a while (a lock that
// another transaction holds between two of them) rolls back, waits for its turn holding nothing,
// and begins again.
class PgCommitLanes
{
public:
    static constexpr int kLanes = 8;

    // One run of a chain's batches on the lanes.
    struct Group
    {
        qsizetype count = 0;
        // Writes batch i in a transaction, calling beforeCommit last inside it (none for a batch
        // that writes nothing); throws the batch's failure.
        std::function<void(PgContext &, qsizetype i, const std::function<void()> &beforeCommit)> write;
        // Batch i begins once the batch before it has committed (they write a document in common).
        QList<bool> follows;
        // Hears, in order, how many batches have committed (called under the group's lock).
        std::function<void(qsizetype committed)> onCommitted;
        // Once every lane is done with the group, on a lane's thread.
        std::function<void()> done;

        // Filled by the lanes (under the lock); read once done.
        QMutex mutex;
        QWaitCondition turn;
        qsizetype next = 0;      // the next batch a lane takes
        qsizetype committed = 0; // the batches before it are committed
        qsizetype failedAt = std::numeric_limits<qsizetype>::max();
        std::optional<Error> failure;
        // No lane could be opened: the batches from `committed` on were not begun.
        bool noLane = true;
        int lanesLeft = 0;
        PgSession::CollectionChanges changes;
    };

    PgCommitLanes(QString connectionString, SessionBounds bounds)
        : m_connectionString(std::move(connectionString)), m_bounds(bounds)
    {
    }
    ~PgCommitLanes() { close(); }

    // Hands the group to every lane; once closed, it ends at once with "unavailable".
    void run(const std::shared_ptr<Group> &group)
    {
        QMutexLocker lock(&m_mutex);
        if (m_closed) {
            group->failedAt = 0;
            group->failure = Error::of(QStringLiteral("The store is closed."), QStringLiteral("unavailable"));
            group->noLane = false;
            lock.unlock();
            group->done();
            return;
        }
        if (m_lanes.empty()) {
            for (int i = 0; i < kLanes; ++i) {
                auto lane = std::make_unique<LaneThread>();
                lane->worker = new Lane(m_connectionString, m_bounds);
                lane->thread.start(lane->worker, QStringLiteral("postgres-commit-lane"));
                m_lanes.push_back(std::move(lane));
            }
        }
        group->lanesLeft = int(m_lanes.size());
        for (const auto &lane : m_lanes)
            lane->thread.invoke([w = lane->worker, group] { w->serve(*group); });
    }

    // The groups handed on already are written; the connections then close.
    void close()
    {
        QMutexLocker lock(&m_mutex);
        m_closed = true;
        for (const auto &lane : m_lanes)
            lane->thread.close([w = lane->worker] { w->db.close(); });
    }

    // The changes a group's batches made, handed to the store's worker for its listeners.
    static void handOver(PgContext &ctx, const Group &group)
    {
        PgSession::noteChanges(ctx.m_session->m_changed, group.changes);
    }

    // How long a batch holds its transaction waiting for its turn to commit (tests shorten it).
    static std::atomic<int> turnWaitMs;

private:
    static PgContext contextOf(PgSession *lane) { return PgContext(lane, nullptr); }
    // Thrown through a batch's transaction, which then rolls back.
    struct TurnNotCome
    {
    };
    struct FailedBefore
    {
    };

    class Lane : public QObject, public PgSession
    {
    public:
        Lane(QString connectionString, SessionBounds bounds)
            : m_connectionString(std::move(connectionString)), m_bounds(bounds)
        {
        }

        void serve(Group &g)
        {
            const bool ready = open();
            if (ready) {
                PgContext ctx = contextOf(this);
                for (;;) {
                    qsizetype i = 0;
                    {
                        QMutexLocker lock(&g.mutex);
                        g.noLane = false;
                        if (g.failure || g.next == g.count)
                            break;
                        i = g.next++;
                    }
                    writeBatch(ctx, g, i);
                }
            }
            bool last = false;
            {
                QMutexLocker lock(&g.mutex);
                last = --g.lanesLeft == 0;
            }
            if (last)
                g.done();
        }

    private:
        bool open()
        {
            if (db.isOpen() && !db.isBroken() && documents)
                return true;
            m_passing.reset();
            try {
                if (db.isOpen())
                    db.reconnect(m_connectionString, m_bounds);
                else
                    db.open(m_connectionString, m_bounds);
                clientRole = PgStore::clientRoleOf(db);
                readLayout();
                // A chain's merges meet each body once, and write it anew: the bodies decoded here
                // are not kept, so that a lane holds none of the memory the store's reads keep.
                m_passing.emplace(documents->decodedRecords());
                return true;
            } catch (const Error &) {
                documents.reset();
                db.close();
                return false;
            }
        }

        enum class Turn { Come, FailedBefore, NotYet };
        // Waits up to `ms` (-1: as long as it takes) for the batches before batch i to commit.
        static Turn waitTurn(Group &g, qsizetype i, int ms)
        {
            QMutexLocker lock(&g.mutex);
            QDeadlineTimer deadline = ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms);
            for (;;) {
                if (g.failedAt < i)
                    return Turn::FailedBefore;
                if (g.committed >= i)
                    return Turn::Come;
                if (!g.turn.wait(&g.mutex, deadline) && deadline.hasExpired())
                    return g.failedAt < i ? Turn::FailedBefore : g.committed >= i ? Turn::Come : Turn::NotYet;
            }
        }

        void writeBatch(PgContext &ctx, Group &g, qsizetype i)
        {
            bool connectedAgain = false;
            for (;;) {
                if (g.follows.at(i) && waitTurn(g, i, -1) == Turn::FailedBefore)
                    return;
                m_changed.clear();
                bool waited = false;
                bool committing = false;
                try {
                    g.write(ctx, i, [&] {
                        waited = true;
                        // Its turn come already, the writes go with the COMMIT; else they go to the
                        // server before the wait, and are made meanwhile.
                        if (waitTurn(g, i, 0) == Turn::Come) {
                            committing = true;
                            return;
                        }
                        db.sendDeferred();
                        switch (waitTurn(g, i, turnWaitMs.load())) {
                        case Turn::Come:
                            committing = true;
                            return;
                        case Turn::FailedBefore:
                            throw FailedBefore();
                        case Turn::NotYet:
                            throw TurnNotCome();
                        }
                    });
                } catch (const FailedBefore &) {
                    return;
                } catch (const TurnNotCome &) {
                    if (waitTurn(g, i, -1) == Turn::FailedBefore)
                        return;
                    continue;
                } catch (const Error &e) {
                    // The connection found broken before the COMMIT was sent: the server has rolled
                    // the batch back. A lane whose connection the server ended while it was idle (a
                    // restart) finds so with its first statement: it connects anew and makes the
                    // batch again, once.
                    if (!committing && db.isBroken() && !std::exchange(connectedAgain, true) && open())
                        continue;
                    QMutexLocker lock(&g.mutex);
                    if (i < g.failedAt) {
                        g.failedAt = i;
                        g.failure = e;
                    }
                    g.turn.wakeAll();
                    return;
                }
                // A batch that wrote nothing commits in its turn too.
                if (!waited && waitTurn(g, i, -1) == Turn::FailedBefore)
                    return;
                QMutexLocker lock(&g.mutex);
                g.committed = i + 1;
                noteChanges(g.changes, m_changed);
                if (g.onCommitted)
                    g.onCommitted(g.committed);
                g.turn.wakeAll();
                return;
            }
        }

        QString m_connectionString;
        SessionBounds m_bounds;
        std::optional<documents::DecodedRecords::Passing> m_passing;
    };

    struct LaneThread
    {
        StoreThread thread;
        Lane *worker = nullptr; // owned by the thread
    };

    QString m_connectionString;
    SessionBounds m_bounds;
    QMutex m_mutex;
    bool m_closed = false;
    std::vector<std::unique_ptr<LaneThread>> m_lanes;
};

std::atomic<int> PgCommitLanes::turnWaitMs{1000};

class PgWorker : public QObject, public PgSession, private PgLiveClient
{
public:
    struct Listener
    {
        quint64 id = 0;
        bool single = false;
        DocumentQuery query;
        QString documentPath;
        QString collectionPath;
        StreamController<QuerySnapshot> queryOut;
        StreamController<DocumentSnapshot> documentOut;
        std::optional<QuerySnapshot> lastQuery;
        std::optional<DocumentSnapshot> lastDocument;
        TokenSource tokenSource; // none: the owner's access
        // It has heard that the server cannot be reached, and nothing since.
        bool toldLost = false;
        QString shareKey; // listeners of one key share a reading (sharedReadingKey)
    };
    // What a document listener read: its document, or its query's answer.
    using Reading = std::variant<DocumentSnapshot, QuerySnapshot>;

    struct TreeListener
    {
        quint64 id = 0;
        QStringList segments;
        PgStore::TreeRead read;
        PgStore::TreeReadBelow readBelow; // none: every change reads the node whole
        bool readsChildren = false;       // readBelow reads whole children of the node (a query's)
        StreamController<DataSnapshot> out;
        std::optional<Value> last;
        bool toldLost = false;
        TokenSource tokenSource; // whose session reads the changes for it; none: the owner
        QString shareKey;        // listeners of one key share a reading (sharedReadingKey)
    };

    PgWorker(QString connectionString, SessionBounds bounds, std::shared_ptr<ConnectionState> connectionState)
        : m_connectionString(std::move(connectionString)), m_bounds(bounds),
          m_connectionState(std::move(connectionState))
    {
    }

    void openStore()
    {
        try {
            db.open(m_connectionString, m_bounds);
            clientRole = PgStore::clientRoleOf(db);
            int found = 0;
            asClientRole([&] { found = schemaVersionOf(db); });
            if (found == 0)
                throw Error::of(QStringLiteral("The database holds no store: provision it first (as its owner)."),
                                QStringLiteral("failed-precondition"));
            if (found > kSchemaVersion)
                throw Error::of(QStringLiteral("The database was provisioned by a newer version of this program "
                                               "(schema version %1; this one knows up to %2). Update the program to "
                                               "use it.")
                                    .arg(found)
                                    .arg(kSchemaVersion),
                                QStringLiteral("failed-precondition"));
            if (found < kSchemaVersion)
                throw Error::of(QStringLiteral("The database was provisioned by an older version of this program "
                                               "(schema version %1): its owner provisions it again to upgrade it.")
                                    .arg(found),
                                QStringLiteral("failed-precondition"));
            readLayout();
        } catch (const Error &e) {
            openError = e;
            db.close();
            // This store does not connect again: it stays away for good.
            if (isUnreachable(e))
                m_connectionState->set(false);
            return;
        }
        m_live = new PgLiveLink(m_connectionString, this, this);
        m_live->start();
    }

    void shutdown()
    {
        if (m_live)
            m_live->stop();
        m_tree.clear();
        m_sessionWatches.clear();
        m_listeners.clear();
        documents.reset();
        db.close();
    }

    void add(Listener l)
    {
        m_listeners.append(std::move(l));
        if (!evaluate(m_listeners.last()))
            m_listeners.removeLast();
    }

    void addTree(TreeListener l)
    {
        m_tree.append(std::move(l));
        if (!evaluate(m_tree.last()))
            m_tree.removeLast();
    }

    void remove(quint64 id)
    {
        m_listeners.removeIf([id](const Listener &l) { return l.id == id; });
        m_tree.removeIf([id](const TreeListener &l) { return l.id == id; });
    }

    void flush()
    {
        noticeBrokenConnection();
        if (m_changed.isEmpty() && m_changedTree.isEmpty() && !m_all)
            return;
        const CollectionChanges changed = std::move(m_changed);
        const QList<QStringList> changedTree = std::move(m_changedTree);
        const bool all = m_all;
        m_changed.clear();
        m_changedTree.clear();
        m_all = false;
        if (!db.isOpen())
            return;
        reRead(changed, changedTree, all);
    }

    void treeChanged(const QStringList &segments)
    {
        m_changedTree.append(segments);
        // An account entry decides what its user may read anywhere: every listener reads again.
        if (segments.isEmpty() || segments.first() == QLatin1String("usr"))
            m_all = true;
    }

    // Every listener read again (who is signed in changed).
    void recheckAll()
    {
        reRead({}, {}, true);
    }

    void addSessionWatch(quint64 id, PgStore::SessionWatch watch)
    {
        m_sessionWatches.append({id, std::move(watch)});
        if (!m_watchTimer) {
            m_watchTimer = new QTimer(this);
            m_watchTimer->setInterval(kSessionWatchMs);
            QObject::connect(m_watchTimer, &QTimer::timeout, this, [this] { lookAtSessions(); });
        }
        m_watchTimer->start();
    }

    void removeSessionWatch(quint64 id)
    {
        m_sessionWatches.removeIf([id](const auto &entry) { return entry.first == id; });
        if (m_sessionWatches.isEmpty() && m_watchTimer)
            m_watchTimer->stop();
    }

    std::optional<Error> openError;
    // How many times a document or query listener's result was read (one shared reading counts
    // once); tests read it.
    std::atomic<quint64> listenerReads{0};

private:
    static constexpr int kSessionWatchMs = 500;

    void lookAtSessions()
    {
        if (!db.isOpen())
            return;
        bool ended = false;
        const auto watches = m_sessionWatches;
        for (const auto &entry : watches) {
            PgContext ctx(this, this);
            try {
                ended = entry.second(ctx) || ended;
            } catch (const Error &) {
                // The server is away for now: the next look tells.
            }
        }
        if (ended)
            recheckAll();
    }

    // Reads the listener's node and hands it on when it differs from the last: only the nodes at
    // `changed` below it when it can (readChanged), else whole. False when the listener has failed
    // for good (its error has been handed on).
    bool evaluate(TreeListener &l, std::optional<Value> *read = nullptr, const QList<QStringList> &changed = {})
    {
        try {
            std::optional<Value> spliced = readChanged(l, changed);
            PgContext ctx(this, this);
            Value now = spliced ? std::move(*spliced) : l.read(ctx);
            if (!l.last)
                now = sharedReading(l, std::move(now));
            if (read)
                *read = now;
            hand(l, std::move(now));
            return true;
        } catch (const Error &e) {
            if (isUnreachable(e)) {
                tellLost(l, e);
                noticeBrokenConnection();
                return true;
            }
            l.out.addError(e);
            return false;
        }
    }

    // The listener's last value with the nodes at the changed paths below its node read again and
    // put in their places: what a whole read gives now, its unchanged children the very same data
    // as before. None when the node must be read whole: no partial read for the listener (a query
    // whose result does not keep the node's order), nothing heard yet (first read, or since the
    // connection was lost), a change at or above the node, a node whose form changes beyond its
    // children (a map turning into a list), or a partial read that failed.
    std::optional<Value> readChanged(const TreeListener &l, const QList<QStringList> &changed)
    {
        if (!l.readBelow || !l.last || changed.isEmpty())
            return std::nullopt;
        const qsizetype depth = l.segments.size();
        QList<QStringList> below;
        for (const QStringList &path : changed) {
            if (!qv::cloud::pathsOverlap(l.segments, path))
                continue;
            if (path.size() <= depth)
                return std::nullopt;
            below << path;
        }
        if (below.isEmpty())
            return std::nullopt;
        const QList<QStringList> paths = l.readsChildren ? childrenToRead(std::move(below), depth)
                                                         : pathsToRead(std::move(below), depth);
        QList<Value> values;
        try {
            PgContext ctx(this, this);
            values = l.readBelow(ctx, paths);
        } catch (const Error &) {
            // The whole read tells what is wrong, as it does for any listener.
            return std::nullopt;
        }
        Value out = *l.last;
        for (qsizetype i = 0; i < paths.size(); ++i) {
            if (!placeRead(out, paths.at(i), depth, std::move(values[i])))
                return std::nullopt;
        }
        return out;
    }

    // The children of the node at `depth` segments that hold the changes at `changed` (paths
    // deeper than `depth`), each once: a query's result takes or leaves a child whole.
    static QList<QStringList> childrenToRead(QList<QStringList> changed, qsizetype depth)
    {
        for (QStringList &path : changed)
            path.resize(depth + 1);
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        return changed;
    }

    // The nodes to read for changes at `changed` (paths deeper than `depth`): a path below another
    // changed one is read with it, and siblings that changed together are read as their parent
    // (a node written whole changes at each of its leaves), never at `depth` or above.
    static QList<QStringList> pathsToRead(QList<QStringList> changed, qsizetype depth)
    {
        QList<QStringList> paths;
        for (bool merged = true; merged;) {
            std::sort(changed.begin(), changed.end());
            paths.clear();
            for (const QStringList &path : std::as_const(changed)) {
                if (paths.isEmpty() || !qv::cloud::pathsOverlap(paths.last(), path))
                    paths << path;
            }
            // Sorted, siblings lie side by side.
            merged = false;
            changed.clear();
            for (qsizetype i = 0; i < paths.size(); ++i) {
                const QStringList &path = paths.at(i);
                const bool sibling = path.size() > depth + 1 && i + 1 < paths.size()
                                     && paths.at(i + 1).size() == path.size()
                                     && std::equal(path.begin(), path.end() - 1, paths.at(i + 1).begin());
                if (sibling) {
                    changed << path.mid(0, path.size() - 1);
                    merged = true;
                    ++i;
                } else {
                    changed << path;
                }
            }
        }
        return paths;
    }

    // Puts the exported value read at `path` (null: nothing there) in its place below `node` (the
    // exported node at path's first `at` segments), as an export of the whole node holds it. Maps
    // on the way are copied, their other members shared. False when the node's form changes beyond
    // that: a leaf or a list on the way, or a map whose keys now make it read as a list.
    static bool placeRead(Value &node, const QStringList &path, qsizetype at, Value value)
    {
        if (!node.isMap()) {
            if (!node.isNull())
                return false;
            if (value.isNull())
                return true;
        }
        RecordMap &map = node.asMap();
        const QString &key = path.at(at);
        qsizetype i = map.indexOf(key);
        bool keysChanged = false;
        if (i < 0) {
            if (value.isNull()) {
                if (map.isEmpty())
                    node = Value();
                return true;
            }
            i = insertInTreeOrder(map, key);
            keysChanged = true;
        }
        if (at + 1 == path.size()) {
            map.valueAt(i) = std::move(value);
        } else if (!placeRead(map.valueAt(i), path, at + 1, std::move(value))) {
            return false;
        }
        if (map.valueAt(i).isNull()) {
            map.remove(key);
            keysChanged = !keysChanged;
        }
        if (map.isEmpty()) {
            node = Value();
            return true;
        }
        return !keysChanged || !tree::readsAsList(map.keys());
    }

    // Inserts a null member at the key's place in the tree's order of keys (an exported map's
    // order); its index.
    static qsizetype insertInTreeOrder(RecordMap &map, const QString &key)
    {
        qsizetype lo = 0, hi = map.size();
        while (lo < hi) {
            const qsizetype mid = (lo + hi) / 2;
            if (tree::compareKeys(map.keyAt(mid), key) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == map.size()) {
            map.insert(key, Value());
            return lo;
        }
        RecordMap out;
        out.reserve(map.size() + 1);
        for (qsizetype j = 0; j < map.size(); ++j) {
            if (j == lo)
                out.insert(key, Value());
            out.insert(map.keyAt(j), map.valueAt(j));
        }
        map = std::move(out);
        return lo;
    }

    static void hand(TreeListener &l, Value now, bool changed = false)
    {
        if (changed || !l.last || !remote::sameValue(*l.last, now)) {
            l.last = now;
            l.out.add(tree::snapshotAt(l.segments, std::move(now)));
        }
        l.toldLost = false;
    }

    // Reads the listener's result and hands it on when it differs from the last. False when the
    // listener has failed for good (its error has been handed on).
    bool evaluate(Listener &l, std::optional<Reading> *reading = nullptr)
    {
        try {
            Reading now;
            if (l.tokenSource) {
                PgContext ctx(this, this);
                PgStore::inSessionTransaction(ctx, l.tokenSource(), [&] { now = read(l); });
            } else {
                now = read(l);
            }
            if (!l.single && !l.lastQuery)
                now = sharedReading(l, std::move(std::get<QuerySnapshot>(now)));
            if (reading)
                *reading = now;
            hand(l, std::move(now));
            return true;
        } catch (const Error &e) {
            if (isUnreachable(e)) {
                // Kept: read again once the server is back.
                tellLost(l, e);
                noticeBrokenConnection();
                return true;
            }
            if (l.single)
                l.documentOut.addError(e);
            else
                l.queryOut.addError(e);
            return false;
        }
    }

    Reading read(const Listener &l)
    {
        ++listenerReads;
        if (l.single)
            return documents->get(l.documentPath);
        return documents->query(l.query);
    }

    // Hands the reading on when it differs from the listener's last.
    static void hand(Listener &l, Reading now, bool changed = false)
    {
        if (l.single) {
            DocumentSnapshot &doc = std::get<DocumentSnapshot>(now);
            if (changed || !l.lastDocument || !qv::cloud::documents::sameDocument(*l.lastDocument, doc)) {
                l.lastDocument = doc;
                l.documentOut.add(std::move(doc));
            }
        } else {
            QuerySnapshot &answer = std::get<QuerySnapshot>(now);
            if (changed || !l.lastQuery || !qv::cloud::documents::sameAnswer(*l.lastQuery, answer)) {
                l.lastQuery = answer;
                l.queryOut.add(std::move(answer));
            }
        }
        l.toldLost = false;
    }

    // A listener that holds nothing yet (just added, or since the connection was lost) takes the
    // reading the first listener of its key holds when its own is the same value in every respect
    // (kinds, a double's bits, order): the listeners of one query then hold one reading from their
    // first result on, so that each change is compared, and the service works out and encodes its
    // push, once for all of them instead of once for each (their readings are told apart by the
    // data they share, evaluateShared and oneReading).
    Value sharedReading(const TreeListener &l, Value now) const
    {
        for (const TreeListener &other : m_tree) {
            if (&other == &l || other.shareKey != l.shareKey || !other.last)
                continue;
            return remote::sameValue(*other.last, now) ? *other.last : now;
        }
        return now;
    }
    QuerySnapshot sharedReading(const Listener &l, QuerySnapshot now) const
    {
        for (const Listener &other : m_listeners) {
            if (&other == &l || other.shareKey != l.shareKey || !other.lastQuery)
                continue;
            return qv::cloud::documents::sameAnswer(*other.lastQuery, now) ? *other.lastQuery : now;
        }
        return now;
    }

    // What a listener last handed on, if anything.
    static std::optional<Value> lastOf(const TreeListener &l) { return l.last; }
    static std::optional<Reading> lastOf(const Listener &l)
    {
        if (l.single)
            return l.lastDocument ? std::optional<Reading>(*l.lastDocument) : std::nullopt;
        return l.lastQuery ? std::optional<Reading>(*l.lastQuery) : std::nullopt;
    }

    // Whether two readings are copies of one (their data is shared until written, and a reading
    // is never written): equal, without comparing them.
    static bool oneReading(const Value &a, const Value &b)
    {
        if (a.isMap() && b.isMap())
            return &a.toMap() == &b.toMap();
        if (a.isList() && b.isList())
            return &a.toList() == &b.toList();
        return false;
    }
    static bool oneReading(const Reading &a, const Reading &b)
    {
        const auto *x = std::get_if<QuerySnapshot>(&a);
        const auto *y = std::get_if<QuerySnapshot>(&b);
        return x && y && !x->docs.isEmpty() && x->docs.constData() == y->docs.constData()
               && x->docs.size() == y->docs.size();
    }

    // The listeners that share one reading (one key), each group in the order its first was
    // registered, and its listeners in theirs.
    template <class L>
    static QList<QList<L *>> sharingGroups(const QList<L *> &listeners)
    {
        QHash<QString, qsizetype> at;
        QList<QList<L *>> groups;
        for (L *l : listeners) {
            auto it = at.find(l->shareKey);
            if (it == at.end()) {
                it = at.insert(l->shareKey, groups.size());
                groups.append(QList<L *>());
            }
            groups[*it].append(l);
        }
        return groups;
    }

    // Reads the listeners, one reading for each group that reads the same thing: the first of a
    // group reads in its own session and hands what it read to the others. When that reading
    // fails, the others read on their own. Ids of the listeners that failed for good go to `dead`.
    // Listeners that last heard what the first last heard (the usual case: they were handed the
    // same reading) change as the first does, which is compared once for all of them.
    template <class L, class R>
    void evaluateShared(const QList<L *> &listeners, QList<quint64> &dead, const QList<QStringList> &treePaths = {})
    {
        for (const QList<L *> &group : sharingGroups(listeners)) {
            L &first = *group.first();
            const std::optional<R> before = lastOf(first);
            std::optional<R> reading;
            if (!evaluateFirst(first, &reading, treePaths))
                dead << first.id;
            const std::optional<R> after = lastOf(first);
            const bool unchanged = before && after && oneReading(*before, *after);
            for (qsizetype j = 1; j < group.size(); ++j) {
                L &other = *group.at(j);
                if (!reading) {
                    if (!evaluate(other))
                        dead << other.id;
                    continue;
                }
                const std::optional<R> last = lastOf(other);
                if (before && last && oneReading(*before, *last)) {
                    if (unchanged)
                        other.toldLost = false;
                    else
                        hand(other, *reading, true);
                } else {
                    hand(other, *reading);
                }
            }
        }
    }

    // The first listener of a group reads what changed for all of them.
    bool evaluateFirst(TreeListener &l, std::optional<Value> *read, const QList<QStringList> &treePaths)
    {
        return evaluate(l, read, treePaths);
    }
    bool evaluateFirst(Listener &l, std::optional<Reading> *reading, const QList<QStringList> &)
    {
        return evaluate(l, reading);
    }

    void tellLost(TreeListener &l, const Error &e)
    {
        l.last.reset();
        if (!l.toldLost) {
            l.toldLost = true;
            l.out.addError(e);
        }
    }

    void tellLost(Listener &l, const Error &e)
    {
        // Whatever it shows next is handed on, even when the result is the one it had.
        l.lastQuery.reset();
        l.lastDocument.reset();
        if (l.toldLost)
            return;
        l.toldLost = true;
        if (l.single)
            l.documentOut.addError(e);
        else
            l.queryOut.addError(e);
    }

    void noticeBrokenConnection()
    {
        if (m_live && db.isBroken())
            m_live->connectionLost(Error::of(QStringLiteral("The database server cannot be reached: the store's "
                                                            "connection broke."),
                                             QStringLiteral("unavailable"), reasons::kUnreachable));
    }

    // Re-reads the listeners of the changed collections and tree paths, or every listener.
    void reRead(const CollectionChanges &collections, const QList<QStringList> &treePaths, bool all)
    {
        if (!db.isOpen())
            return;
        QList<quint64> dead;
        // Listeners are served in the order they were registered, the tree's first.
        QList<TreeListener *> tree;
        for (TreeListener &l : m_tree) {
            bool affected = all;
            for (qsizetype i = 0; !affected && i < treePaths.size(); ++i)
                affected = qv::cloud::pathsOverlap(l.segments, treePaths.at(i));
            if (affected)
                tree << &l;
        }
        QList<Listener *> docs;
        for (Listener &l : m_listeners) {
            if (all) {
                docs << &l;
                continue;
            }
            const auto change = collections.constFind(l.collectionPath);
            if (change == collections.cend())
                continue;
            // A document listener knows its id: another document's change leaves it as it is.
            if (l.single && !change->unknownIds && l.lastDocument
                && !change->ids.contains(l.documentPath.section(QLatin1Char('/'), -1)))
                continue;
            docs << &l;
        }
        if (!all)
            docs = mayChange(docs, collections);
        if (all) {
            // What each user may read may have changed: each reads in its own session.
            for (TreeListener *l : std::as_const(tree))
                if (!evaluate(*l))
                    dead << l->id;
            for (Listener *l : std::as_const(docs))
                if (!evaluate(*l))
                    dead << l->id;
        } else {
            evaluateShared<TreeListener, Value>(tree, dead, treePaths);
            evaluateShared<Listener, Reading>(docs, dead);
        }
        for (quint64 id : std::as_const(dead))
            remove(id);
    }

    // The listeners of `listeners` that the changes may show differently: a query listener whose
    // collection changed by known ids reads again only when one of them is in what it last heard, or
    // when one of those documents now matches its query (mayEnter, once for each group that shares
    // a reading); every other listener as it is. When unsure (ids not known, nothing heard yet, the
    // check failing) it reads.
    QList<Listener *> mayChange(const QList<Listener *> &listeners, const CollectionChanges &changes)
    {
        QList<Listener *> queries;
        for (Listener *l : listeners) {
            if (!l->single)
                queries << l;
        }
        QSet<const Listener *> unchanged;
        for (const QList<Listener *> &group : sharingGroups(queries)) {
            const CollectionChange &change = changes[group.first()->collectionPath];
            if (change.unknownIds || change.ids.isEmpty())
                continue;
            const Listener *checked = nullptr;
            const bool heldOrUnknown = std::any_of(group.cbegin(), group.cend(), [&](const Listener *l) {
                if (!l->lastQuery)
                    return true;
                // Listeners handed one reading hold the same documents: looked at once.
                if (checked && oneReading(Reading(*checked->lastQuery), Reading(*l->lastQuery)))
                    return false;
                checked = l;
                return std::any_of(l->lastQuery->docs.cbegin(), l->lastQuery->docs.cend(),
                                   [&](const DocumentSnapshot &d) { return change.ids.contains(d.id); });
            });
            if (heldOrUnknown || mayEnter(*group.first(), change.ids))
                continue;
            for (const Listener *l : group)
                unchanged.insert(l);
        }
        if (unchanged.isEmpty())
            return listeners;
        QList<Listener *> out;
        for (Listener *l : listeners) {
            if (!unchanged.contains(l))
                out << l;
        }
        return out;
    }

    // Whether any of the documents `ids` now matches the listener's query, as its reading would
    // see them (in the same session); true when that cannot be told.
    bool mayEnter(const Listener &l, const QSet<QString> &ids)
    {
        const QStringList list(ids.cbegin(), ids.cend());
        bool found = true;
        try {
            if (l.tokenSource) {
                PgContext ctx(this, this);
                PgStore::inSessionTransaction(ctx, l.tokenSource(), [&] { found = documents->anyMatches(l.query, list); });
            } else {
                found = documents->anyMatches(l.query, list);
            }
        } catch (const Error &) {
            return true;
        }
        return found;
    }

    void reopen() override { db.reconnect(m_connectionString, m_bounds); }
    // Read in the session of each listener's user, so that each learns only of what it may read.
    QList<PgChange> changesSince(qint64 after, const QList<qint64> &announced) override
    {
        // Nobody listens: nothing to tell, and a listener added later reads for itself first.
        if (m_tree.isEmpty() && m_listeners.isEmpty())
            return {};
        // The store service's login reads the log once for every session it serves.
        if (!clientRole.isEmpty()) {
            QList<PgChange> seen;
            asClientRole([&] { seen = readServiceChanges(db, after, announced); });
            return seen;
        }
        QSet<QString> readers; // tokens; an empty one: the connection's own access (the owner)
        for (const TreeListener &l : std::as_const(m_tree))
            readers.insert(l.tokenSource ? l.tokenSource() : QString());
        for (const Listener &l : std::as_const(m_listeners))
            readers.insert(l.tokenSource ? l.tokenSource() : QString());
        QMap<qint64, PgChange> bySeq;
        for (const QString &token : std::as_const(readers)) {
            QList<PgChange> seen;
            if (token.isEmpty()) {
                asClientRole([&] { seen = readChanges(db, after, announced); });
            } else {
                PgContext ctx(this, this);
                PgStore::inSessionTransaction(ctx, token, [&] { seen = readChanges(db, after, announced); });
            }
            for (const PgChange &c : std::as_const(seen))
                bySeq.insert(c.seq, c);
        }
        return bySeq.values();
    }
    qint64 latest() override
    {
        qint64 out = 0;
        asClientRole([&] { out = latestChange(db); });
        return out;
    }
    void changed(const QList<PgChange> &changes) override
    {
        CollectionChanges collections;
        QList<QStringList> treePaths;
        bool all = false;
        for (const PgChange &c : changes) {
            if (!c.tree) {
                noteChange(collections, c.path, c.ids);
                continue;
            }
            treePaths.append(c.path.split(QLatin1Char('/')));
            // An account entry decides what its user may read anywhere: every listener reads again.
            if (c.path.startsWith(QLatin1String("usr/")))
                all = true;
        }
        if (all || !collections.isEmpty() || !treePaths.isEmpty())
            reRead(collections, treePaths, all);
    }
    void lost(const Error &error) override
    {
        for (TreeListener &l : m_tree)
            tellLost(l, error);
        for (Listener &l : m_listeners)
            tellLost(l, error);
    }
    void reReadAll() override { reRead({}, {}, true); }
    void connectionChanged(bool connected) override { m_connectionState->set(connected); }

    QString m_connectionString;
    SessionBounds m_bounds;
    std::shared_ptr<ConnectionState> m_connectionState;
    QList<Listener> m_listeners;
    QList<TreeListener> m_tree;
    QList<QStringList> m_changedTree;
    bool m_all = false;
    PgLiveLink *m_live = nullptr; // a child of this worker
    QList<std::pair<quint64, PgStore::SessionWatch>> m_sessionWatches;
    QTimer *m_watchTimer = nullptr;
};

PgConnection &PgContext::db()
{
    return m_session->db;
}

PgDocumentStore &PgContext::documents()
{
    return *m_session->documents;
}

quint64 PgStore::listenerReads() const
{
    return m_worker->listenerReads.load();
}

void PgContext::collectionsChanged(const QSet<QString> &collectionPaths)
{
    for (const QString &path : collectionPaths)
        PgSession::noteChange(m_session->m_changed, path, std::nullopt);
}

void PgContext::documentsChanged(const QList<BatchOperation> &operations)
{
    QHash<QString, QSet<QString>> ids;
    for (const BatchOperation &op : operations) {
        QStringList segments = qv::cloud::splitPath(op.path);
        const QString id = segments.isEmpty() ? QString() : segments.takeLast();
        ids[segments.join(QLatin1Char('/'))].insert(id);
    }
    // As the change log names them: past the cap, many.
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        PgSession::noteChange(m_session->m_changed, it.key(),
                             it->size() <= kChangedIdsCap ? std::optional<QStringList>(it->values()) : std::nullopt);
    }
}

void PgContext::treeChanged(const QStringList &segments)
{
    Q_ASSERT(m_worker); // a commit lane writes documents only
    m_worker->treeChanged(segments);
}

namespace {

// What a listener reads and for what kind of reader, as the key of the listeners that share one
// reading of each change. Every user the rules let read a document, a query's collection or a
// tree path reads it whole (what a user may read is decided by the path, never row by row within
// it), so one user's reading serves every other's: each listener was judged for its own user when
// it was added, and once what a user may read changes (an account entry), every listener reads on
// its own again (reRead's `all`). The owner's access shares with no user.
QString sharedReadingKey(const QString &kind, const QString &what, bool user)
{
    return kind + (user ? QLatin1Char('u') : QLatin1Char('o')) + what;
}

// The statement that gives a client's transaction the role the store's login serves (none: the
// login's own) and the token of its session, in one round of the server's: the role first, so that
// the identity is then judged as that role's rules judge it.
PgConnection::PreludeStatement sessionStatement(const QString &clientRole, const QString &token)
{
    if (clientRole.isEmpty())
        return {QStringLiteral("SELECT set_config('qv.session', $1, true)"), {token}};
    return {QStringLiteral("SELECT set_config('role', $1, true), set_config('qv.session', $2, true)"), {clientRole, token}};
}

} // namespace

SessionBounds clientSessionBounds(const InstallationSettings &settings)
{
    return SessionBounds{settings.storeStatementTimeoutMs, settings.storeLockTimeoutMs,
                         settings.storeIdleInTransactionTimeoutMs};
}

std::shared_ptr<PgStore> PgStore::open(const QString &connectionString, const SessionBounds &bounds)
{
    std::shared_ptr<PgStore> store(new PgStore(connectionString, bounds));
    store->start();
    return store;
}

PgStore::PgStore(QString connectionString, SessionBounds bounds)
    : m_connectionString(std::move(connectionString)), m_bounds(bounds),
      m_connectionState(std::make_shared<ConnectionState>(true))
{
}

void PgStore::start()
{
    m_lanes = std::make_unique<PgCommitLanes>(m_connectionString, m_bounds);
    m_worker = new PgWorker(m_connectionString, m_bounds, m_connectionState);
    m_thread.start(m_worker, QStringLiteral("postgres-store"));
    m_thread.invoke([w = m_worker] { w->openStore(); });
    m_ready = run<Unit>([](PgContext &) { return Unit{}; });
}

StreamSubscription PgStore::connectionStates(QObject *ctx, std::function<void(bool connected)> onChange)
{
    return m_connectionState->listen(ctx, std::move(onChange));
}

void PgStore::close()
{
    if (m_lanes)
        m_lanes->close();
    m_thread.close([w = m_worker] { w->shutdown(); });
}

PgCommitLanes &PgStore::commitLanes()
{
    return *m_lanes;
}

void PgStore::setCommitTurnWaitForTests(int ms)
{
    PgCommitLanes::turnWaitMs = ms;
}

PgStore::~PgStore()
{
    close();
}

void PgStore::post(std::function<void(PgContext *, const Error *)> task)
{
    postToWorker(m_thread, m_worker, std::move(task), [](PgWorker *w) { return PgContext(w, w); });
}

void PgStore::flush(PgContext *ctx)
{
    ctx->m_worker->flush();
}

void PgStore::removeListener(quint64 id)
{
    m_thread.invoke([w = m_worker, id] { w->remove(id); });
}

std::shared_ptr<DocumentDatabase> PgStore::adminDocumentDatabase()
{
    return std::make_shared<PgDocumentDatabase>(shared_from_this());
}

std::shared_ptr<RealtimeDatabase> PgStore::adminRealtimeDatabase()
{
    return std::make_shared<PgRealtimeDatabase>(shared_from_this());
}

std::shared_ptr<RealtimeDatabase> PgStore::realtimeDatabase(TokenSource tokenSource)
{
    return std::make_shared<PgRealtimeDatabase>(shared_from_this(), std::move(tokenSource));
}

StreamSubscription PgStore::listenTree(const RealtimeQuery &query, const QStringList &segments, TreeRead read,
                                       QObject *ctx, std::function<void(const DataSnapshot &)> onData,
                                       std::function<void(const Error &)> onError, TokenSource tokenSource,
                                       TreeReadBelow readBelow)
{
    PgWorker::TreeListener l;
    l.id = m_nextListener++;
    l.shareKey = sharedReadingKey(QStringLiteral("t"), tree::queryKey(query), bool(tokenSource));
    l.tokenSource = std::move(tokenSource);
    l.segments = segments;
    l.read = std::move(read);
    l.readBelow = std::move(readBelow);
    l.readsChildren = query.order != RealtimeQuery::Order::None;
    StreamSubscription sub = l.out.listen(ctx, std::move(onData), std::move(onError));
    std::weak_ptr<PgStore> weak = weak_from_this();
    l.out.setOnCancel([weak, id = l.id] {
        if (auto s = weak.lock())
            s->removeListener(id);
    });
    post([l = std::move(l)](PgContext *ctx, const Error *openError) mutable {
        if (openError) {
            l.out.addError(*openError);
            return;
        }
        ctx->m_worker->addTree(std::move(l));
    });
    return sub;
}

std::shared_ptr<DocumentDatabase> PgStore::documentDatabase(TokenSource tokenSource)
{
    return std::make_shared<PgDocumentDatabase>(shared_from_this(), std::move(tokenSource));
}

void PgStore::inSessionTransaction(PgContext &ctx, const QString &token, const std::function<void()> &fn,
                                   PgConnection::Isolation isolation)
{
    ctx.db().transaction(
        [&] {
            const auto [sql, params] = sessionStatement(ctx.m_session->clientRole, token);
            ctx.db().deferJudging(sql, params);
            fn();
        },
        isolation);
}

void PgStore::inSessionStatements(PgContext &ctx, const QString &token, const std::function<void()> &fn)
{
    ctx.db().withEachStatement({sessionStatement(ctx.m_session->clientRole, token)}, fn);
}

void PgStore::inClientRole(PgContext &ctx, const std::function<void()> &fn)
{
    ctx.m_session->asClientRole(fn);
}

void PgStore::inTelemetryRole(PgContext &ctx, const QString &keyHash, const std::function<void()> &fn,
                              PgConnection::Isolation isolation)
{
    // The service's login serves `<prefix>_console`; its telemetry role is `<prefix>_telemetry`.
    const QString console = ctx.m_session->clientRole;
    const QString suffix = QStringLiteral("_console");
    if (!console.endsWith(suffix))
        throw Error::of(QStringLiteral("The store service's database login does not serve telemetry: it must be the "
                                       "store's service login, a member of its telemetry role."),
                        QStringLiteral("failed-precondition"));
    const QString role = console.left(console.size() - suffix.size()) + QStringLiteral("_telemetry");
    ctx.db().transaction(
        [&] {
            ctx.db().deferJudging(QStringLiteral("SELECT set_config('role', $1, true), set_config('qv.telemetry_key', $2, true)"),
                           {role, keyHash});
            const PgResult r = ctx.db().exec(QStringLiteral("SELECT cardinality(qv.telemetry_customer_list())"));
            if (r.integer(0, 0) == 0)
                throw telemetry::keyRefused();
            fn();
        },
        isolation);
}

QString PgStore::clientRoleOf(PgConnection &db)
{
    // A login named `<prefix>_server` that is a member of `<prefix>_console` serves the consoles.
    const PgResult r = db.exec(
        QStringLiteral("SELECT c.rolname FROM pg_roles c, (SELECT session_user::text AS login, $1::text AS suffix) s"
                       " WHERE length(s.login) > length(s.suffix) AND right(s.login, length(s.suffix)) = s.suffix"
                       " AND c.rolname = left(s.login, length(s.login) - length(s.suffix)) || '_console'"
                       " AND pg_has_role(session_user, c.oid, 'MEMBER')"),
        {QString::fromLatin1(kServerRoleSuffix)});
    return r.rows() ? r.text(0, 0) : QString();
}

void PgStore::recheckListeners()
{
    m_thread.invoke([w = m_worker] { w->recheckAll(); });
}

quint64 PgStore::addSessionWatch(SessionWatch watch)
{
    const quint64 id = m_nextWatch++;
    m_thread.invoke([w = m_worker, id, watch = std::move(watch)] { w->addSessionWatch(id, watch); });
    return id;
}

void PgStore::removeSessionWatch(quint64 id)
{
    m_thread.invoke([w = m_worker, id] { w->removeSessionWatch(id); });
}

StreamSubscription PgStore::listenQuery(const DocumentQuery &query, QObject *ctx,
                                        std::function<void(const QuerySnapshot &)> onData,
                                        std::function<void(const Error &)> onError, TokenSource tokenSource)
{
    PgWorker::Listener l;
    l.id = m_nextListener++;
    l.tokenSource = std::move(tokenSource);
    l.query = query;
    l.collectionPath = qv::cloud::splitPath(query.collectionPath).join(QLatin1Char('/'));
    l.shareKey = sharedReadingKey(QStringLiteral("q"), qv::cloud::documents::queryKey(query), bool(l.tokenSource));
    StreamSubscription sub = l.queryOut.listen(ctx, std::move(onData), std::move(onError));
    std::weak_ptr<PgStore> weak = weak_from_this();
    l.queryOut.setOnCancel([weak, id = l.id] {
        if (auto s = weak.lock())
            s->removeListener(id);
    });
    post([l = std::move(l)](PgContext *ctx, const Error *openError) mutable {
        if (openError) {
            l.queryOut.addError(*openError);
            return;
        }
        ctx->m_worker->add(std::move(l));
    });
    return sub;
}

StreamSubscription PgStore::listenDocument(const QString &path, QObject *ctx,
                                           std::function<void(const DocumentSnapshot &)> onData,
                                           std::function<void(const Error &)> onError, TokenSource tokenSource)
{
    PgWorker::Listener l;
    l.id = m_nextListener++;
    l.tokenSource = std::move(tokenSource);
    l.single = true;
    l.documentPath = qv::cloud::splitPath(path).join(QLatin1Char('/'));
    l.shareKey = sharedReadingKey(QStringLiteral("d"), l.documentPath, bool(l.tokenSource));
    QStringList segments = qv::cloud::splitPath(path);
    if (!segments.isEmpty())
        segments.removeLast();
    l.collectionPath = segments.join(QLatin1Char('/'));
    StreamSubscription sub = l.documentOut.listen(ctx, std::move(onData), std::move(onError));
    std::weak_ptr<PgStore> weak = weak_from_this();
    l.documentOut.setOnCancel([weak, id = l.id] {
        if (auto s = weak.lock())
            s->removeListener(id);
    });
    post([l = std::move(l)](PgContext *ctx, const Error *openError) mutable {
        if (openError) {
            l.documentOut.addError(*openError);
            return;
        }
        ctx->m_worker->add(std::move(l));
    });
    return sub;
}

template<class R>
Future<R> PgDocumentDatabase::run(std::function<R(PgContext &)> fn)
{
    if (m_tokenSource)
        return m_store->runInSession<R>(m_tokenSource, std::move(fn));
    return m_store->run<R>(std::move(fn));
}

template<class R>
Future<R> PgDocumentDatabase::read(std::function<R(PgContext &)> fn)
{
    if (m_tokenSource)
        return m_store->readInSession<R>(m_tokenSource, std::move(fn));
    return m_store->run<R>(std::move(fn));
}

Future<QuerySnapshot> PgDocumentDatabase::runQuery(const DocumentQuery &query)
{
    return read<QuerySnapshot>([query](PgContext &ctx) { return ctx.documents().query(query); });
}

Future<QuerySnapshot> PgDocumentDatabase::readPage(const DocumentQuery &page)
{
    return read<QuerySnapshot>([page](PgContext &ctx) {
        const qv::cloud::documents::DecodedRecords::Passing passing(ctx.documents().decodedRecords());
        return ctx.documents().query(page);
    });
}

Future<EncodedPage> PgDocumentDatabase::readEncodedPage(const DocumentQuery &page)
{
    return read<EncodedPage>([page](PgContext &ctx) {
        const qv::cloud::documents::DecodedRecords::Passing passing(ctx.documents().decodedRecords());
        return ctx.documents().queryEncoded(page);
    });
}

Future<QList<EncodedPage>> PgDocumentDatabase::readEncodedPages(const DocumentQuery &query, int pageSize,
                                                                const std::optional<DocumentSnapshot> &after, int pages)
{
    if (pageSize < 1)
        return Future<QList<EncodedPage>>::failed(
            Error::of(QStringLiteral("A page holds at least one document."), QStringLiteral("invalid-argument")));
    if (pages < 1 || pages > std::numeric_limits<int>::max() / pageSize)
        return Future<QList<EncodedPage>>::failed(Error::of(
            QStringLiteral("A paged reading reads from 1 to %1 pages at once.").arg(std::numeric_limits<int>::max() / pageSize),
            QStringLiteral("invalid-argument")));
    return read<QList<EncodedPage>>([page = pageQuery(query, pageSize * pages, after), pageSize](PgContext &ctx) {
        const qv::cloud::documents::DecodedRecords::Passing passing(ctx.documents().decodedRecords());
        return ctx.documents().queryEncodedPages(page, pageSize);
    });
}

Future<EncodedPage> PgDocumentDatabase::runEncodedQuery(const DocumentQuery &query)
{
    return read<EncodedPage>([query](PgContext &ctx) { return ctx.documents().queryEncoded(query); });
}

StreamSubscription PgDocumentDatabase::listenQuery(const DocumentQuery &query, QObject *ctx,
                                                   std::function<void(const QuerySnapshot &)> onData,
                                                   std::function<void(const Error &)> onError)
{
    return m_store->listenQuery(query, ctx, std::move(onData), std::move(onError), m_tokenSource);
}

Future<DocumentSnapshot> PgDocumentDatabase::getDocument(const QString &path)
{
    return read<DocumentSnapshot>([path](PgContext &ctx) { return ctx.documents().get(path); });
}

StreamSubscription PgDocumentDatabase::listenDocument(const QString &path, QObject *ctx,
                                                      std::function<void(const DocumentSnapshot &)> onData,
                                                      std::function<void(const Error &)> onError)
{
    return m_store->listenDocument(path, ctx, std::move(onData), std::move(onError), m_tokenSource);
}

VoidFuture PgDocumentDatabase::commit(const QList<BatchOperation> &operations)
{
    return commitOnce(QString(), operations);
}

// The batches of one commitInOrder (or commitOnceInOrder, each with its write id), a group of
// them at a time on the store's commit lanes (PgCommitLanes), the next group handed on once the
// store's listeners have heard of the one before. A chain of one batch, or one whose lanes cannot
// be opened, goes a few batches to a task on the worker instead, the next task queued by the one
// before as it ends, so that other clients' tasks (a feeder's reports) take their turns between
// them and the listeners read again after each, instead of waiting behind the whole chain.
class PgDocumentDatabase::CommitChain : public std::enable_shared_from_this<CommitChain>
{
public:
    CommitChain(std::shared_ptr<PgStore> store, TokenSource tokenSource, QList<OnceWrites::IdentifiedBatch> batches,
                qsizetype chained, std::function<void(qsizetype)> onCommitted)
        : m_store(std::move(store)), m_tokenSource(std::move(tokenSource)), m_batches(std::move(batches)),
          m_chained(chained), m_onCommitted(std::move(onCommitted))
    {
    }

    VoidFuture start()
    {
        queue(0);
        return m_out.future();
    }

private:
    // The batches a group hands the lanes at most.
    static constexpr qsizetype kGroup = 64;

    void queue(qsizetype from)
    {
        if (from == m_batches.size()) {
            m_out.resolve(Unit{});
            return;
        }
        if (m_lanes && from + 1 < m_batches.size()) {
            runOnLanes(from);
            return;
        }
        auto self = shared_from_this();
        m_store->run<qsizetype>([self, from](PgContext &ctx) { return self->runFrom(ctx, from); })
            .onComplete([self](const qsizetype *end, const Error *error) {
                if (end)
                    self->queue(*end);
                else
                    self->m_out.reject(*error);
            });
    }

    // Batch i in a transaction of its own, or of transactionsInOrder's, with beforeCommit (if any)
    // called last in it.
    void writeBatch(PgContext &ctx, qsizetype i, const std::function<void()> &beforeCommit) const
    {
        const auto &[writeId, operations] = m_batches.at(i);
        if (operations.isEmpty())
            return;
        const auto write = [&](bool limited) {
            PgDocumentDatabase::commitOnceOn(ctx, writeId, operations, limited);
            if (beforeCommit)
                beforeCommit();
        };
        if (!m_tokenSource) {
            ctx.db().transaction([&] { write(false); }, PgConnection::Isolation::ReadCommitted);
            return;
        }
        // A signed-in user's batch is bound by the write limits, as commit() binds it.
        limits::requireDocumentBatch(operations);
        PgStore::inSessionTransaction(ctx, m_tokenSource(), [&] { write(true); });
    }

    void runOnLanes(qsizetype from)
    {
        auto group = std::make_shared<PgCommitLanes::Group>();
        group->count = std::min(m_batches.size() - from, kGroup);
        // A batch that writes a document of one of the batches that may be under way beside it
        // waits for the one before it.
        QHash<QString, qsizetype> lastWriting;
        group->follows.resize(group->count);
        for (qsizetype i = 0; i < group->count; ++i) {
            for (const BatchOperation &op : m_batches.at(from + i).second) {
                const auto found = lastWriting.constFind(op.path);
                if (found != lastWriting.cend() && *found > i - PgCommitLanes::kLanes)
                    group->follows[i] = true;
                lastWriting.insert(op.path, i);
            }
        }
        auto self = shared_from_this();
        group->write = [self, from](PgContext &ctx, qsizetype i, const std::function<void()> &beforeCommit) {
            self->writeBatch(ctx, from + i, beforeCommit);
        };
        group->onCommitted = [self, from](qsizetype committed) {
            if (self->m_onCommitted)
                self->m_onCommitted(from + committed);
        };
        // Once the lanes are done, the store's listeners hear of what the group wrote (on the
        // worker), then the chain goes on.
        std::weak_ptr<PgCommitLanes::Group> weak = group;
        group->done = [self, from, weak] {
            const std::shared_ptr<PgCommitLanes::Group> g = weak.lock();
            self->m_store->run<Unit>([g](PgContext &ctx) {
                    PgCommitLanes::handOver(ctx, *g);
                    return Unit{};
                })
                .onComplete([self, from, g](const Unit *, const Error *) {
                    if (g->failure) {
                        self->m_out.reject(*g->failure);
                        return;
                    }
                    if (g->noLane)
                        self->m_lanes = false;
                    self->queue(from + g->committed);
                });
        };
        m_store->commitLanes().run(group);
    }

    // On the worker: the batches from `from`, up to m_chained of them; the end of those committed.
    qsizetype runFrom(PgContext &ctx, qsizetype from)
    {
        const qsizetype end = std::min(m_batches.size(), from + m_chained);
        ctx.db().transactionsInOrder(
            end - from, [&](qsizetype i) { writeBatch(ctx, from + i, {}); },
            [&](qsizetype committed) {
                if (m_onCommitted)
                    m_onCommitted(from + committed);
            },
            PgConnection::Isolation::ReadCommitted);
        return end;
    }

    std::shared_ptr<PgStore> m_store;
    TokenSource m_tokenSource;
    QList<OnceWrites::IdentifiedBatch> m_batches;
    qsizetype m_chained;
    std::function<void(qsizetype)> m_onCommitted;
    // The lanes may be used: none could be opened for a group before.
    bool m_lanes = true;
    VoidPromise m_out;
};

VoidFuture PgDocumentDatabase::commitInOrder(const QList<QList<BatchOperation>> &batches,
                                             std::function<void(qsizetype)> onCommitted)
{
    QList<OnceWrites::IdentifiedBatch> unnamed;
    unnamed.reserve(batches.size());
    for (const QList<BatchOperation> &operations : batches)
        unnamed.append({QString(), operations});
    // 16 batches to a task: the console's own chains on a store it shares with few clients.
    return std::make_shared<CommitChain>(m_store, m_tokenSource, std::move(unnamed), 16, std::move(onCommitted))->start();
}

void PgDocumentDatabase::commitOn(PgContext &ctx, const QList<BatchOperation> &operations, bool limited)
{
    ctx.documents().commit(operations, limited);
    ctx.documentsChanged(operations);
}

void PgDocumentDatabase::commitOnceOn(PgContext &ctx, const QString &writeId, const QList<BatchOperation> &operations,
                                      bool limited)
{
    if (writeId.isEmpty()) {
        commitOn(ctx, operations, limited);
        return;
    }
    // The transaction claims the id first (PgDocumentStore::commit); a batch done before writes nothing.
    bool doneBefore = false;
    auto [sql, params] = pgwriteids::claimStatement(writeId, int(writeids::Kind::DocumentCommit), Clock::nowMs());
    const PgDocumentStore::Claim claim{std::move(sql), std::move(params), [&](const PgResult &answer) {
                                           const pgwriteids::Claim found = pgwriteids::claimOf(answer);
                                           if (found.done && found.kind != int(writeids::Kind::DocumentCommit))
                                               throw writeids::otherKind(writeId);
                                           doneBefore = found.done;
                                           return doneBefore;
                                       }};
    ctx.documents().commit(operations, limited, &claim);
    if (!doneBefore)
        ctx.documentsChanged(operations);
}

VoidFuture PgDocumentDatabase::commitOnce(const QString &writeId, const QList<BatchOperation> &operations)
{
    if (operations.isEmpty())
        return VoidFuture::resolved(Unit{});
    // A signed-in user's batch is bound by the write limits, as on the embedded store: the writes as
    // asked before the store is asked anything, each document as it will be stored in the write.
    const bool limited = !isOwner();
    try {
        if (limited)
            limits::requireDocumentBatch(operations);
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
    return run<Unit>([operations, limited, writeId](PgContext &ctx) {
        commitOnceOn(ctx, writeId, operations, limited);
        return Unit{};
    });
}

Future<OnceWrites::InOrderOutcome> PgDocumentDatabase::commitOnceInOrder(const QList<OnceWrites::IdentifiedBatch> &batches,
                                                                         std::function<void(qsizetype)> onCommitted)
{
    // A store service's worker serves many clients, the telemetry feeders among them: where the
    // batches go to the worker, fewer to a task, so that their reports wait behind no more than a few.
    auto committed = std::make_shared<std::atomic<qsizetype>>(0);
    Promise<OnceWrites::InOrderOutcome> outcome;
    std::make_shared<CommitChain>(m_store, m_tokenSource, batches, kServedChained,
                                  [committed, onCommitted = std::move(onCommitted)](qsizetype n) {
                                      *committed = n;
                                      if (onCommitted)
                                          onCommitted(n);
                                  })
        ->start()
        .onComplete([outcome, committed, all = batches.size()](const Unit *done, const Error *error) {
            outcome.resolve(done ? OnceWrites::InOrderOutcome{all, std::nullopt}
                                 : OnceWrites::InOrderOutcome{committed->load(), *error});
        });
    return outcome.future();
}

} // namespace qv::cloud::postgres
