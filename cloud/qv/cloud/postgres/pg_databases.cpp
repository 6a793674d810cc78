#include "qv/cloud/postgres/pg_databases.h"

#include "qv/cloud/store_paths.h"
#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_store.h"
#include "qv/cloud/postgres/pg_tree_store.h"
#include "qv/cloud/postgres/pg_write_ids.h"
#include "qv/cloud/tree_semantics.h"
#include "qv/cloud/write_ids.h"

#include <qv/clock.h>
#include <qv/json.h>

namespace qv::cloud::postgres {

using qv::cloud::requireValidSegments;
using qv::cloud::splitPath;

namespace {

// The server's decision on a console client's access to the tree at `segments`, inside the
// client's session transaction (its rules: pg_access_schema.h); a refusal raises the permission
// error. A write is judged by what it leaves there (`written`, in stored form; null deletes).
void requireTreeRead(PgConnection &db, const QStringList &segments)
{
    db.defer(QStringLiteral("SELECT qv.require_tree_read($1::text[])"),
            {PgParam::utf8(textArrayLiteral(segments))});
}

void requireTreeWrite(PgConnection &db, const QStringList &segments, const Value &written)
{
    db.defer(QStringLiteral("SELECT qv.require_tree_write($1::text[], $2)"),
            {PgParam::utf8(textArrayLiteral(segments)),
             written.isNull() ? PgParam() : PgParam::utf8(toJson(written))});
}

// Runs fn on the worker as the client: with the owner's access as it is, else in one transaction
// of the session the source names.
void asClient(PgContext &ctx, const TokenSource &tokenSource, const std::function<void()> &fn)
{
    if (tokenSource)
        PgStore::inSessionTransaction(ctx, tokenSource(), fn);
    else
        ctx.db().transaction(fn, PgConnection::Isolation::ReadCommitted);
}

// A read of the node as the client (one statement reads it: the owner's needs no transaction).
Value readAsClient(PgContext &ctx, const TokenSource &tokenSource, const RealtimeQuery &query,
                   const QStringList &segments)
{
    if (!tokenSource)
        return pgtree::runQuery(ctx.db(), query);
    Value value;
    PgStore::inSessionTransaction(ctx, tokenSource(), [&] {
        requireTreeRead(ctx.db(), segments);
        value = pgtree::runQuery(ctx.db(), query);
    });
    return value;
}

// A child of a query's node (stored form; null: none) as the query's result holds it: null when
// the result leaves it out.
Value childAsQueried(const QString &key, const Value &stored, const RealtimeQuery &query)
{
    if (stored.isNull())
        return Value();
    RecordMap alone;
    alone.insert(key, stored);
    const Value result = tree::queryStored(Value(std::move(alone)), query);
    // A lone child keyed "0" reads as a list of one.
    if (result.isList())
        return result.toList().value(0);
    return result.toMap().value(key);
}

// Whether a query's result holds the node's children in the node's order of keys, each taken or
// left whole by its own value: an equality on a child and no other bound (the children it takes
// tie on the ordering, so their keys order them).
bool keepsChildOrder(const RealtimeQuery &query)
{
    return query.order == RealtimeQuery::Order::ByChild && query.equalTo && !query.endAt;
}

// Reads of nodes below the one at `segments` as the client, from one snapshot, the client's
// access judged at `segments` as readAsClient judges it: plain reads, or with `query` (one that
// keepsChildOrder) whole children as its result holds them.
QList<Value> readBelowAsClient(PgContext &ctx, const TokenSource &tokenSource, const QStringList &segments,
                               const QList<QStringList> &paths, const RealtimeQuery *query = nullptr)
{
    QList<Value> values;
    const auto readEach = [&] {
        for (const QStringList &path : paths) {
            const Value stored = pgtree::readStored(ctx.db(), path);
            values << (query ? childAsQueried(path.last(), stored, *query) : tree::exportValue(stored));
        }
    };
    if (!tokenSource) {
        ctx.db().transaction(readEach, PgConnection::Isolation::RepeatableRead);
        return values;
    }
    PgStore::inSessionTransaction(
        ctx, tokenSource(),
        [&] {
            requireTreeRead(ctx.db(), segments);
            readEach();
        },
        PgConnection::Isolation::RepeatableRead);
    return values;
}

// Inside the client's transaction: takes the paths' locks, checks and stores the writes.
void storeWrites(PgConnection &db, bool checked, const QList<tree::Write> &writes)
{
    QList<QStringList> paths;
    for (const tree::Write &w : writes)
        paths << w.segments;
    pgtree::lockForWrite(db, paths);
    if (checked) {
        for (const tree::Write &w : writes)
            requireTreeWrite(db, w.segments, w.stored);
    }
    for (const tree::Write &w : writes)
        pgtree::writeStored(db, w.segments, w.stored);
}

// First in the client's transaction: claims the write id (none: nothing to claim); true when the
// account's write of that id committed before, of the kind asked for (another kind is the
// client's fault).
bool doneBefore(PgConnection &db, const QString &writeId, writeids::Kind kind, writeids::Recorded *found = nullptr)
{
    if (writeId.isEmpty())
        return false;
    const pgwriteids::Claim claim = pgwriteids::claim(db, writeId, int(kind), Clock::nowMs());
    if (!claim.done)
        return false;
    if (claim.kind != int(kind))
        throw writeids::otherKind(writeId);
    if (found)
        *found = writeids::Recorded{kind, claim.outcome};
    return true;
}

} // namespace

PgRealtimeDatabase::PgRealtimeDatabase(std::shared_ptr<PgStore> store, TokenSource tokenSource)
    : m_store(std::move(store)), m_tokenSource(std::move(tokenSource))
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
    return m_store->run<DataSnapshot>([query, segments, tokenSource = m_tokenSource](PgContext &ctx) {
        return tree::snapshotAt(segments, readAsClient(ctx, tokenSource, query, segments));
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
    auto read = [query, segments, tokenSource = m_tokenSource](PgContext &c) {
        return readAsClient(c, tokenSource, query, segments);
    };
    PgStore::TreeReadBelow readBelow;
    if (query.order == RealtimeQuery::Order::None) {
        readBelow = [segments, tokenSource = m_tokenSource](PgContext &c, const QList<QStringList> &paths) {
            return readBelowAsClient(c, tokenSource, segments, paths);
        };
    } else if (keepsChildOrder(query)) {
        readBelow = [query, segments, tokenSource = m_tokenSource](PgContext &c, const QList<QStringList> &paths) {
            return readBelowAsClient(c, tokenSource, segments, paths, &query);
        };
    }
    return m_store->listenTree(query, segments, std::move(read), ctx, std::move(onData), std::move(onError), m_tokenSource,
                               std::move(readBelow));
}

VoidFuture PgRealtimeDatabase::set(const QString &path, const Value &value)
{
    try {
        return apply({tree::setWrite(path, value, !isOwner())});
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
}

VoidFuture PgRealtimeDatabase::update(const RecordMap &pathsToValues)
{
    return updateOnce(QString(), pathsToValues);
}

VoidFuture PgRealtimeDatabase::setOnce(const QString &writeId, const QString &path, const Value &value)
{
    try {
        return apply({tree::setWrite(path, value, !isOwner())}, writeId);
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
}

VoidFuture PgRealtimeDatabase::updateOnce(const QString &writeId, const RecordMap &pathsToValues)
{
    QList<tree::Write> writes;
    try {
        writes = tree::updateWrites(pathsToValues, !isOwner());
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
    if (writes.isEmpty())
        return VoidFuture::resolved(Unit{});
    return apply(std::move(writes), writeId);
}

VoidFuture PgRealtimeDatabase::apply(QList<tree::Write> writes, const QString &writeId)
{
    return m_store->run<Unit>([writes = std::move(writes), tokenSource = m_tokenSource, writeId](PgContext &ctx) {
        bool repeated = false;
        asClient(ctx, tokenSource, [&] {
            repeated = doneBefore(ctx.db(), writeId, writeids::Kind::TreeWrite);
            if (!repeated)
                storeWrites(ctx.db(), bool(tokenSource), writes);
        });
        if (repeated)
            return Unit{};
        for (const tree::Write &w : writes)
            ctx.treeChanged(w.segments);
        return Unit{};
    });
}

Future<TransactionResult> PgRealtimeDatabase::runTransaction(const QString &path, TransactionHandler handler,
                                                             TransactionCompanion alongside)
{
    return runTransactionOnce(QString(), path, std::move(handler), std::move(alongside));
}

Future<TransactionResult> PgRealtimeDatabase::runTransactionOnce(const QString &writeId, const QString &path,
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
    // The node's lock is taken before it is read and held until the answer is stored: no other
    // write inside or above the node, from this process or another, comes in between. Locks the
    // companions take later may meet another writer's in a deadlock, which the server breaks and
    // the transaction, handler and all, runs again.
    return m_store->run<TransactionResult>([segments, handler = std::move(handler), alongside = std::move(alongside),
                                            tokenSource = m_tokenSource, writeId](PgContext &ctx) {
        const bool checked = bool(tokenSource);
        QList<tree::Write> writes;
        TransactionResult result;
        asClient(ctx, tokenSource, [&] {
            writes.clear();
            result = TransactionResult{false, tree::snapshotAt(segments, Value())};
            writeids::Recorded recorded;
            if (doneBefore(ctx.db(), writeId, writeids::Kind::TreeTransaction, &recorded)) {
                result = writeids::repeatedTransaction(segments, recorded);
                return;
            }
            pgtree::lockForWrite(ctx.db(), {segments});
            if (checked)
                requireTreeRead(ctx.db(), segments);
            const Value current = tree::exportValue(pgtree::readStored(ctx.db(), segments));
            const std::optional<Value> next = handler(current);
            if (!next) {
                result.snapshot.value = current;
                return;
            }
            writes = tree::answerWrites(segments, *next, alongside ? alongside(*next) : RecordMap(), checked);
            storeWrites(ctx.db(), checked, writes);
            result.committed = true;
            result.snapshot.value = tree::exportValue(pgtree::readStored(ctx.db(), segments));
            if (!writeId.isEmpty())
                pgwriteids::settle(ctx.db(), writeId, writeids::transactionOutcome(result));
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
