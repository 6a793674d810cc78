#include "qv/cloud/document_database.h"

namespace qv::cloud {

namespace {

QString normalized(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

Error noDatabase()
{
    return Error::of(QStringLiteral("This reference belongs to no database."), QStringLiteral("failed-precondition"));
}

template<class T>
StreamSubscription failedStream(QObject *ctx, std::function<void(const T &)> onData,
                                std::function<void(const Error &)> onError)
{
    StreamController<T> failed;
    auto sub = failed.listen(ctx, std::move(onData), std::move(onError));
    failed.addError(noDatabase());
    return sub;
}

} // namespace

bool QuerySnapshot::operator==(const QuerySnapshot &other) const
{
    if (docs.size() != other.docs.size())
        return false;
    // Copies of one answer share their documents until one is written.
    if (docs.constData() == other.docs.constData())
        return true;
    for (qsizetype i = 0; i < docs.size(); ++i) {
        const DocumentSnapshot &a = docs.at(i), &b = other.docs.at(i);
        if (a.id != b.id || a.path != b.path || a.exists != b.exists || a.data != b.data)
            return false;
    }
    return true;
}

Query Query::where(const QString &field, FieldFilter::Op op, const Value &value) const
{
    Query q = *this;
    q.m_q.filters.append(FieldFilter{field, op, value});
    return q;
}

Query Query::orderBy(const QString &field, bool descending) const
{
    Query q = *this;
    q.m_q.orderBy.append(OrderBy{field, descending});
    return q;
}

Query Query::limit(int n) const
{
    Query q = *this;
    q.m_q.limit = n;
    return q;
}

Query Query::startAfterDocument(const DocumentSnapshot &doc) const
{
    Query q = *this;
    q.m_q.startAfter = doc;
    return q;
}

Future<QuerySnapshot> Query::get() const
{
    if (!m_db)
        return Future<QuerySnapshot>::failed(noDatabase());
    return m_db->runQuery(m_q);
}

StreamSubscription Query::snapshots(QObject *ctx, std::function<void(const QuerySnapshot &)> onData,
                                    std::function<void(const Error &)> onError) const
{
    if (!m_db)
        return failedStream<QuerySnapshot>(ctx, std::move(onData), std::move(onError));
    return m_db->listenQuery(m_q, ctx, std::move(onData), std::move(onError));
}

QString DocumentReference::id() const
{
    const qsizetype slash = m_path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? m_path : m_path.mid(slash + 1);
}

Future<DocumentSnapshot> DocumentReference::get() const
{
    if (!m_db)
        return Future<DocumentSnapshot>::failed(noDatabase());
    return m_db->getDocument(m_path);
}

StreamSubscription DocumentReference::snapshots(QObject *ctx, std::function<void(const DocumentSnapshot &)> onData,
                                                std::function<void(const Error &)> onError) const
{
    if (!m_db)
        return failedStream<DocumentSnapshot>(ctx, std::move(onData), std::move(onError));
    return m_db->listenDocument(m_path, ctx, std::move(onData), std::move(onError));
}

VoidFuture DocumentReference::set(const RecordMap &data, bool merge) const
{
    if (!m_db)
        return VoidFuture::failed(noDatabase());
    return m_db->commit({BatchOperation{BatchOperation::Kind::Set, m_path, data, merge}});
}

VoidFuture DocumentReference::remove() const
{
    if (!m_db)
        return VoidFuture::failed(noDatabase());
    return m_db->commit({BatchOperation{BatchOperation::Kind::Delete, m_path, {}, false}});
}

CollectionReference::CollectionReference(std::shared_ptr<DocumentDatabase> db, const QString &path)
    : Query(std::move(db), DocumentQuery{normalized(path), {}, {}, -1, std::nullopt})
{
}

DocumentReference CollectionReference::doc(const QString &id) const
{
    return DocumentReference(m_db, m_q.collectionPath + QLatin1Char('/') + id);
}

void WriteBatch::set(const DocumentReference &doc, const RecordMap &data, bool merge)
{
    m_ops.append(BatchOperation{BatchOperation::Kind::Set, doc.path(), data, merge});
}

void WriteBatch::remove(const DocumentReference &doc)
{
    m_ops.append(BatchOperation{BatchOperation::Kind::Delete, doc.path(), {}, false});
}

VoidFuture WriteBatch::commit() const
{
    if (!m_db)
        return VoidFuture::failed(noDatabase());
    return m_db->commit(m_ops);
}

CollectionReference DocumentDatabase::collection(const QString &path)
{
    return CollectionReference(shared_from_this(), path);
}

DocumentReference DocumentDatabase::doc(const QString &path)
{
    return DocumentReference(shared_from_this(), normalized(path));
}

WriteBatch DocumentDatabase::batch()
{
    return WriteBatch(shared_from_this());
}

} // namespace qv::cloud
