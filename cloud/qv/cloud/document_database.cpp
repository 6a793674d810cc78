/*
 * Turns calls on queries, references and write batches into calls on the database they belong to,
 * and builds paged reading and ordered committing on top of its single-step operations. A query or
 * reference carries a shared pointer to its database and a description of what is wanted; nothing
 * is sent until a read, listen or commit is called, and one without a database answers with a
 * failed future or stream. Two self-owning loops drive the long jobs: one reads a page, hands it
 * over and asks for the next from its last document, the other sends batches one after another.
 * The encoded reads run the same queries and turn the snapshots into wire form.
 */
#include "qv/cloud/document_database.h"

#include "qv/cloud/document_semantics.h"
#include "qv/cloud/remote/protocol.h"

namespace qv::cloud {

namespace {

// Dropping the empty parts gives one spelling per path: "/a//b/" becomes "a/b".
QString normalized(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

Error noDatabase()
{
    return Error::of(QStringLiteral("This reference belongs to no database."), QStringLiteral("failed-precondition"));
}

// The failure goes through a real stream, so a caller without a database hears it in onError and
// still gets a subscription back, as with a working listener.
template<class T>
StreamSubscription failedStream(QObject *ctx, std::function<void(const T &)> onData,
                                std::function<void(const Error &)> onError)
{
    StreamController<T> failed;
    auto sub = failed.listen(ctx, std::move(onData), std::move(onError));
    failed.addError(noDatabase());
    return sub;
}

// The caller's own loop of readPages: each page asked for once the page before has come.
class PageLoop : public std::enable_shared_from_this<PageLoop>
{
public:
    // Must be owned by a shared_ptr, since next() calls shared_from_this().
    PageLoop(std::shared_ptr<DocumentDatabase> db, DocumentQuery query, int pageSize,
             std::function<void(const QuerySnapshot &)> onPage)
        : m_db(std::move(db)), m_query(std::move(query)), m_pageSize(pageSize), m_onPage(std::move(onPage))
    {
    }

    Future<qsizetype> run()
    {
        next();
        return m_promise.future();
    }

private:
    void next()
    {
        // The callback holds the loop alive while a page is under way; readPages keeps no other
        // owner.
        auto self = shared_from_this();
        m_db->readPage(pageQuery(m_query, m_pageSize, m_last)).onComplete([self](const QuerySnapshot *page, const Error *error) {
            if (!page) {
                // Ends the loop at the first failure; pages handed to onPage before it stay
                // delivered.
                self->m_promise.reject(*error);
                return;
            }
            self->m_read += page->docs.size();
            if (self->m_onPage)
                self->m_onPage(*page);
            // A short page is the last one. With 250 documents and pages of 100 the reads bring
            // 100, 100 and 50; with 200 a third, empty page is read and also handed to onPage
            // before the loop resolves. The empty test also keeps last() below from running on an
            // empty list.
            if (page->docs.size() < self->m_pageSize || page->docs.isEmpty()) {
                self->m_promise.resolve(self->m_read);
                return;
            }
            self->m_last = page->docs.last();
            self->next();
        });
    }

    std::shared_ptr<DocumentDatabase> m_db;
    DocumentQuery m_query;
    int m_pageSize;
    std::function<void(const QuerySnapshot &)> m_onPage;
    std::optional<DocumentSnapshot> m_last;
    qsizetype m_read = 0;
    Promise<qsizetype> m_promise;
};

// The caller's own loop of commitInOrder: each batch sent once the one before is confirmed.
class CommitLoop : public std::enable_shared_from_this<CommitLoop>
{
public:
    CommitLoop(std::shared_ptr<DocumentDatabase> db, QList<QList<BatchOperation>> batches,
               std::function<void(qsizetype)> onCommitted)
        : m_db(std::move(db)), m_batches(std::move(batches)), m_onCommitted(std::move(onCommitted))
    {
    }

    VoidFuture run()
    {
        next();
        return m_promise.future();
    }

private:
    void next()
    {
        // m_done is both the count confirmed and the index of the next batch, so an empty list
        // resolves at once without a commit.
        if (m_done == m_batches.size()) {
            m_promise.resolve(Unit{});
            return;
        }
        auto self = shared_from_this();
        m_db->commit(m_batches.at(m_done)).onComplete([self](const Unit *committed, const Error *error) {
            if (!committed) {
                // Later batches are not sent after a failure, and nothing here undoes those
                // already confirmed.
                self->m_promise.reject(*error);
                return;
            }
            ++self->m_done;
            // Called with the count confirmed so far: 1 after the first batch.
            if (self->m_onCommitted)
                self->m_onCommitted(self->m_done);
            self->next();
        });
    }

    std::shared_ptr<DocumentDatabase> m_db;
    QList<QList<BatchOperation>> m_batches;
    std::function<void(qsizetype)> m_onCommitted;
    qsizetype m_done = 0;
    VoidPromise m_promise;
};

} // namespace

// Besides setting the page's start, moves a numeric range filter on the first sort field up to the
// value already reached, so the range shrinks as the pages advance. Sorted ascending with "t >=
// 10" and a last document at t = 57, the next page asks for "t >= 57".
DocumentQuery pageQuery(const DocumentQuery &query, int pageSize, const std::optional<DocumentSnapshot> &last)
{
    DocumentQuery page = query;
    page.limit = pageSize;
    page.startAfter = last;
    if (!last || query.orderBy.isEmpty())
        return page;
    const OrderBy &first = query.orderBy.constFirst();
    if (first.field == kDocumentIdField)
        return page;
    // A missing or non-numeric value leaves the filters as they were; startAfter alone then places
    // the page.
    const std::optional<Value> found = documents::lookupField(last->data, first.field);
    if (!found || !found->isNumber())
        return page;
    const Value &reached = *found;
    for (FieldFilter &f : page.filters) {
        if (f.field != first.field || !f.value.isNumber())
            continue;
        // The bound that matters is the one the reading moves away from: the lower one ascending,
        // the upper one descending. The opposite bound still ends the range and must stay.
        const bool bound = first.descending ? (f.op == FieldFilter::Op::Less || f.op == FieldFilter::Op::LessOrEqual)
                                            : (f.op == FieldFilter::Op::Greater || f.op == FieldFilter::Op::GreaterOrEqual);
        const bool past = first.descending ? reached.toDouble() < f.value.toDouble() : reached.toDouble() > f.value.toDouble();
        if (bound && past) {
            // Inclusive even where the filter was strict, because further documents may share the
            // reached value; startAfter separates them from those already read.
            f.op = first.descending ? FieldFilter::Op::LessOrEqual : FieldFilter::Op::GreaterOrEqual;
            f.value = reached;
        }
    }
    return page;
}

// Counts the page reads needed for `count` documents when `asked` were wanted. For pages of 100,
// 250 documents take 3; 200 take 2 when 200 were asked for, but 3 when 300 were, as only a further
// empty page shows the end. pageSize must not be zero.
qsizetype pagesOf(qsizetype count, qsizetype asked, int pageSize)
{
    const qsizetype full = count / pageSize;
    return full + (count % pageSize != 0 || count < asked ? 1 : 0);
}

// Order counts: the same documents in another order compare unequal.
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

// Works on a copy, as do the other builders, so a base query can be reused for several variants.
Query Query::where(const QString &field, FieldFilter::Op op, const Value &value) const
{
    Query q = *this;
    q.m_q.filters.append(FieldFilter{field, op, value});
    return q;
}

Query Query::orderBy(const QString &field, bool descending) const
{
    Query q = *this;
    // Appended after the earlier sort fields; pageQuery looks at the first one alone.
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

Future<qsizetype> Query::readPages(int pageSize, std::function<void(const QuerySnapshot &)> onPage) const
{
    if (!m_db)
        return Future<qsizetype>::failed(noDatabase());
    return m_db->readPages(m_q, pageSize, std::move(onPage));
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
    // A path without a slash is its own id.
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
    // A single write is a batch of one, so it takes the same commit path as a WriteBatch.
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
    // The collection path is already normalized; the id is appended as given.
    return DocumentReference(m_db, m_q.collectionPath + QLatin1Char('/') + id);
}

void WriteBatch::set(const DocumentReference &doc, const RecordMap &data, bool merge)
{
    // Queued until commit(). Only the path is taken from the reference: the operation goes to the
    // batch's own database.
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
    // The operations stay in the batch, so a second commit sends them again.
    return m_db->commit(m_ops);
}

CollectionReference DocumentDatabase::collection(const QString &path)
{
    // Needs the database to be owned by a shared_ptr; the reference then shares that ownership.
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

Future<QList<DocumentSnapshot>> DocumentDatabase::getDocuments(const QStringList &paths)
{
    QList<Future<DocumentSnapshot>> reads;
    reads.reserve(paths.size());
    // Starts all the reads before waiting for them together.
    for (const QString &path : paths)
        reads.append(getDocument(path));
    return whenAll(reads);
}

Future<EncodedPage> DocumentDatabase::readEncodedPage(const DocumentQuery &page)
{
    return readPage(page).map([](const QuerySnapshot &snapshot) { return remote::encodePage(snapshot); });
}

Future<QList<EncodedPage>> DocumentDatabase::readEncodedPages(const DocumentQuery &query, int pageSize,
                                                              const std::optional<DocumentSnapshot> &after, int)
{
    // Answers with a list of one page, whatever the last argument says.
    return readEncodedPage(pageQuery(query, pageSize, after)).map([](const EncodedPage &page) { return QList<EncodedPage>{page}; });
}

Future<EncodedPage> DocumentDatabase::runEncodedQuery(const DocumentQuery &query)
{
    return runQuery(query).map([](const QuerySnapshot &snapshot) { return remote::encodePage(snapshot); });
}

Future<qsizetype> DocumentDatabase::readPages(const DocumentQuery &query, int pageSize,
                                              std::function<void(const QuerySnapshot &)> onPage)
{
    // Refused up front, since the loop recognises the end by comparing a page's size with
    // pageSize.
    if (pageSize <= 0)
        return Future<qsizetype>::failed(
            Error::of(QStringLiteral("A page holds at least one document."), QStringLiteral("invalid-argument")));
    return std::make_shared<PageLoop>(shared_from_this(), query, pageSize, std::move(onPage))->run();
}

VoidFuture DocumentDatabase::commitInOrder(const QList<QList<BatchOperation>> &batches,
                                           std::function<void(qsizetype)> onCommitted)
{
    // The loop keeps its own list of batches, so the caller's may change or go away meanwhile.
    return std::make_shared<CommitLoop>(shared_from_this(), batches, std::move(onCommitted))->run();
}

} // namespace qv::cloud
