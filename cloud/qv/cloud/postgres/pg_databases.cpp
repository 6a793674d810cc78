#include "qv/cloud/postgres/pg_databases.h"

#include "qv/cloud/embedded/store_paths.h"
#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_store.h"
#include "qv/cloud/postgres/pg_tree_store.h"

#include <qv/clock.h>

namespace qv::cloud::postgres {

using embedded::requireValidSegments;
using embedded::splitPath;

namespace {

// Runs fn in one transaction of the session: the server's rules read the session's token from the
// setting `qv.session`, which lasts for that transaction only. The owner's access sets nothing.
void inSession(PgConnection &db, const QString &token, const std::function<void()> &fn)
{
    db.transaction(
        [&] {
            if (!token.isEmpty())
                db.exec(QStringLiteral("SELECT set_config('qv.session', $1, true)"), {token});
            fn();
        },
        PgConnection::Isolation::ReadCommitted);
}

// The server's decision on a signed-in session's access to the tree at `segments` (`written` is
// the stored form of what a write leaves there; absent for a read). The owner's access is not
// checked. The schema holds no access functions of the tree yet, so a signed-in session is refused
// every read and write rather than left unchecked.
void requireServerTreeAccess(PgConnection &, const QString &token, const QStringList &segments,
                             const std::optional<Value> &written = std::nullopt)
{
    Q_UNUSED(written);
    if (!token.isEmpty())
        throw embedded::permissionDenied(segments.join(QLatin1Char('/')));
}

// Inside the caller's transaction: takes the paths' locks, checks and stores the writes.
void storeWrites(PgConnection &db, const QString &token, const QList<tree::Write> &writes)
{
    QList<QStringList> paths;
    for (const tree::Write &w : writes)
        paths << w.segments;
    pgtree::lockForWrite(db, paths);
    for (const tree::Write &w : writes)
        requireServerTreeAccess(db, token, w.segments, w.stored);
    for (const tree::Write &w : writes)
        pgtree::writeStored(db, w.segments, w.stored);
}

} // namespace

PgRealtimeDatabase::PgRealtimeDatabase(std::shared_ptr<PgStore> store, SessionSource session)
    : m_store(std::move(store)), m_session(std::move(session))
{
}

Future<DataSnapshot> PgRealtimeDatabase::get(const RealtimeQuery &query)
{
    const QStringList segments = splitPath(query.path);
    try {
        requireValidSegments(segments, QStringLiteral("Path"));
    } catch (const Error &e) {
        return Future<DataSnapshot>::failed(e);
    }
    return m_store->run<DataSnapshot>([this, self = shared_from_this(), query, segments](PgContext &ctx) {
        const QString session = token();
        Value value;
        // One statement reads the node, so the owner's read needs no transaction of its own.
        if (session.isEmpty()) {
            value = pgtree::runQuery(ctx.db(), query);
        } else {
            inSession(ctx.db(), session, [&] {
                requireServerTreeAccess(ctx.db(), session, segments);
                value = pgtree::runQuery(ctx.db(), query);
            });
        }
        return tree::snapshotAt(segments, std::move(value));
    });
}

StreamSubscription PgRealtimeDatabase::listen(const RealtimeQuery &query, QObject *ctx,
                                              std::function<void(const DataSnapshot &)> onData,
                                              std::function<void(const Error &)> onError)
{
    const QStringList segments = splitPath(query.path);
    try {
        requireValidSegments(segments, QStringLiteral("Path"));
    } catch (const Error &e) {
        StreamController<DataSnapshot> failed;
        auto sub = failed.listen(ctx, std::move(onData), std::move(onError));
        failed.addError(e);
        return sub;
    }
    const SessionSource session = m_session;
    auto read = [query, segments, session](PgContext &c) {
        const QString token = session ? session() : QString();
        if (token.isEmpty())
            return pgtree::runQuery(c.db(), query);
        Value value;
        inSession(c.db(), token, [&] {
            requireServerTreeAccess(c.db(), token, segments);
            value = pgtree::runQuery(c.db(), query);
        });
        return value;
    };
    return m_store->listenTree(segments, std::move(read), ctx, std::move(onData), std::move(onError));
}

VoidFuture PgRealtimeDatabase::set(const QString &path, const Value &value)
{
    try {
        return apply({tree::setWrite(path, value, !token().isEmpty())});
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
}

VoidFuture PgRealtimeDatabase::update(const RecordMap &pathsToValues)
{
    QList<tree::Write> writes;
    try {
        writes = tree::updateWrites(pathsToValues, !token().isEmpty());
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
    if (writes.isEmpty())
        return VoidFuture::resolved(Unit{});
    return apply(std::move(writes));
}

VoidFuture PgRealtimeDatabase::apply(QList<tree::Write> writes)
{
    return m_store->run<Unit>([this, self = shared_from_this(), writes = std::move(writes)](PgContext &ctx) {
        const QString session = token();
        inSession(ctx.db(), session, [&] { storeWrites(ctx.db(), session, writes); });
        for (const tree::Write &w : writes)
            ctx.treeChanged(w.segments);
        return Unit{};
    });
}

Future<TransactionResult> PgRealtimeDatabase::runTransaction(const QString &path, TransactionHandler handler,
                                                             TransactionCompanion alongside)
{
    QStringList segments;
    try {
        segments = splitPath(path);
        requireValidSegments(segments, QStringLiteral("Path"));
    } catch (const Error &e) {
        return Future<TransactionResult>::failed(e);
    }
    // The node's lock is taken before it is read and held until the answer is stored: no other
    // write inside or above the node, from this process or another, comes in between. Locks the
    // companions take later may meet another writer's in a deadlock, which the server breaks and
    // the transaction, handler and all, runs again.
    return m_store->run<TransactionResult>([this, self = shared_from_this(), segments, handler = std::move(handler),
                                            alongside = std::move(alongside)](PgContext &ctx) {
        const QString session = token();
        QList<tree::Write> writes;
        TransactionResult result;
        inSession(ctx.db(), session, [&] {
            writes.clear();
            result = TransactionResult{false, tree::snapshotAt(segments, Value())};
            pgtree::lockForWrite(ctx.db(), {segments});
            requireServerTreeAccess(ctx.db(), session, segments);
            const Value current = tree::exportValue(pgtree::readStored(ctx.db(), segments));
            const std::optional<Value> next = handler(current);
            if (!next) {
                result.snapshot.value = current;
                return;
            }
            writes = tree::answerWrites(segments, *next, alongside ? alongside(*next) : RecordMap(), !session.isEmpty());
            storeWrites(ctx.db(), session, writes);
            result.committed = true;
            result.snapshot.value = tree::exportValue(pgtree::readStored(ctx.db(), segments));
        });
        for (const tree::Write &w : std::as_const(writes))
            ctx.treeChanged(w.segments);
        return result;
    });
}

QString PgRealtimeDatabase::generatePushKey()
{
    return m_keys.next(Clock::nowMs());
}

} // namespace qv::cloud::postgres
