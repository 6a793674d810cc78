/*
 * Turns references into calls on the store behind them. A reference pairs a shared
 * RealtimeDatabase with a RealtimeQuery, and navigating or ordering gives a new reference, leaving
 * the first as it was. Reads and listeners hand the store the whole query, while set() and
 * runTransaction() hand it the path alone, so an order or filter has no bearing on a write. A
 * reference without a database answers with an error, or with an empty push key.
 */
#include "qv/cloud/realtime_database.h"

namespace qv::cloud {

namespace {

Error noDatabase()
{
    return Error::of(QStringLiteral("This reference belongs to no database."), QStringLiteral("failed-precondition"));
}

RealtimeQuery pathQuery(const QString &path)
{
    RealtimeQuery q;
    q.path = path;
    return q;
}

} // namespace

QString normalizePath(const QString &path)
{
    // Empty segments go wherever they stand, so the root is the empty path, and "///" gives it
    // too.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

DatabaseReference::DatabaseReference(std::shared_ptr<RealtimeDatabase> db, RealtimeQuery query)
    : m_db(std::move(db)), m_query(std::move(query))
{
    m_query.path = normalizePath(m_query.path);
}

QString DatabaseReference::key() const
{
    const qsizetype slash = m_query.path.lastIndexOf(QLatin1Char('/'));
    // A top-level path is its own key, and the root's key is empty.
    return slash < 0 ? m_query.path : m_query.path.mid(slash + 1);
}

DatabaseReference DatabaseReference::child(const QString &relativePath) const
{
    // Only the path goes on: this reference's order and filters are dropped. The constructor
    // normalises the join, so the child "b/" of the root becomes "b".
    return DatabaseReference(m_db, pathQuery(m_query.path + QLatin1Char('/') + relativePath));
}

DatabaseReference DatabaseReference::parent() const
{
    const qsizetype slash = m_query.path.lastIndexOf(QLatin1Char('/'));
    // The parent of "a" is the root, and the root is its own parent.
    return DatabaseReference(m_db, pathQuery(slash < 0 ? QString() : m_query.path.left(slash)));
}

DatabaseReference DatabaseReference::orderByChild(const QString &child) const
{
    DatabaseReference r = *this;
    r.m_query.order = RealtimeQuery::Order::ByChild;
    r.m_query.orderChild = normalizePath(child);
    return r;
}

DatabaseReference DatabaseReference::orderByKey() const
{
    DatabaseReference r = *this;
    r.m_query.order = RealtimeQuery::Order::ByKey;
    r.m_query.orderChild.clear();
    return r;
}

DatabaseReference DatabaseReference::equalTo(const Value &value) const
{
    DatabaseReference r = *this;
    r.m_query.equalTo = value;
    return r;
}

DatabaseReference DatabaseReference::endAt(const Value &value) const
{
    DatabaseReference r = *this;
    r.m_query.endAt = value;
    return r;
}

Future<DataSnapshot> DatabaseReference::get() const
{
    if (!m_db)
        return Future<DataSnapshot>::failed(noDatabase());
    return m_db->get(m_query);
}

StreamSubscription DatabaseReference::onValue(QObject *ctx, std::function<void(const DataSnapshot &)> onData,
                                              std::function<void(const Error &)> onError) const
{
    if (!m_db) {
        StreamController<DataSnapshot> failed;
        // Listens before the error is added, so that the failure has a listener to reach.
        auto sub = failed.listen(ctx, std::move(onData), std::move(onError));
        failed.addError(noDatabase());
        return sub;
    }
    return m_db->listen(m_query, ctx, std::move(onData), std::move(onError));
}

VoidFuture DatabaseReference::set(const Value &value) const
{
    if (!m_db)
        return VoidFuture::failed(noDatabase());
    return m_db->set(m_query.path, value);
}

QString DatabaseReference::pushKey() const
{
    return m_db ? m_db->generatePushKey() : QString();
}

Future<TransactionResult> DatabaseReference::runTransaction(TransactionHandler handler,
                                                            TransactionCompanion alongside) const
{
    if (!m_db)
        return Future<TransactionResult>::failed(noDatabase());
    return m_db->runTransaction(m_query.path, std::move(handler), std::move(alongside));
}

DatabaseReference RealtimeDatabase::ref(const QString &path)
{
    return DatabaseReference(shared_from_this(), pathQuery(path));
}

} // namespace qv::cloud
