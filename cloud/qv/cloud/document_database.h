#pragma once

// The document database: collections of documents with typed fields, queries and live snapshots.

#include <qv/async.h>
#include <qv/value.h>

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QString>

#include <functional>

#include <memory>
#include <optional>

namespace qv::cloud {

// Field name that stands for the document id in filters and ordering.
inline const QString kDocumentIdField = QStringLiteral("__name__");

struct DocumentSnapshot
{
    QString id;
    QString path; // "collection/doc/sub/doc"
    bool exists = false;
    RecordMap data;
};

struct QuerySnapshot
{
    QList<DocumentSnapshot> docs;
    bool operator==(const QuerySnapshot &other) const;
};

struct FieldFilter
{
    enum class Op { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };
    QString field; // dotted path "a.b", or kDocumentIdField
    Op op = Op::Equal;
    Value value;   // for NotEqual with a null value: the field is present and not null
};

struct OrderBy
{
    QString field;
    bool descending = false;
};

struct DocumentQuery
{
    QString collectionPath;
    QList<FieldFilter> filters;
    QList<OrderBy> orderBy;
    int limit = -1;
    std::optional<DocumentSnapshot> startAfter;
};

// A page of a paged reading in the service's wire form: its documents as remote::writeDocument
// writes each, one after the other, how many there are, and the last one (the next page starts
// after it).
struct EncodedPage
{
    QByteArray documents;
    qsizetype count = 0;
    std::optional<DocumentSnapshot> last;
};

class DocumentDatabase;
class WriteBatch;

// The query of one page of a paged reading: `query` limited to pageSize documents and started after
// `last`, the last document of the page before (none: the first page). When the query's first
// ordering field has a numeric lower bound (an upper bound, ordered descending) and `last` holds a
// number past it in that field, the page's bound is that number: nothing after `last` lies before
// it, and a store can start its index range there instead of at the query's own bound.
DocumentQuery pageQuery(const DocumentQuery &query, int pageSize, const std::optional<DocumentSnapshot> &last);

// How many pages of pageSize `count` documents make, of `asked` read at once for the pages of a
// paged reading: every page but the last is full, and when fewer came than were asked for, a last
// short page (an empty one when the full ones took them all) ends the reading.
qsizetype pagesOf(qsizetype count, qsizetype asked, int pageSize);

class Query
{
public:
    Query() = default;
    Query(std::shared_ptr<DocumentDatabase> db, DocumentQuery q) : m_db(std::move(db)), m_q(std::move(q)) {}

    Query where(const QString &field, FieldFilter::Op op, const Value &value) const;
    Query whereEqualTo(const QString &field, const Value &value) const { return where(field, FieldFilter::Op::Equal, value); }
    Query whereNotNull(const QString &field) const { return where(field, FieldFilter::Op::NotEqual, Value()); }
    Query orderBy(const QString &field, bool descending = false) const;
    Query limit(int n) const;
    Query startAfterDocument(const DocumentSnapshot &doc) const;

    Future<QuerySnapshot> get() const;
    // The query read page by page (DocumentDatabase::readPages).
    Future<qsizetype> readPages(int pageSize, std::function<void(const QuerySnapshot &page)> onPage) const;
    // The current result at once (even when empty), then the whole result whenever it changes.
    StreamSubscription snapshots(QObject *ctx, std::function<void(const QuerySnapshot &)> onData,
                                 std::function<void(const Error &)> onError = {}) const;
    const DocumentQuery &query() const { return m_q; }

protected:
    std::shared_ptr<DocumentDatabase> m_db;
    DocumentQuery m_q;
};

class DocumentReference
{
public:
    DocumentReference() = default;
    DocumentReference(std::shared_ptr<DocumentDatabase> db, QString path) : m_db(std::move(db)), m_path(std::move(path)) {}

    QString id() const;
    QString path() const { return m_path; }
    Future<DocumentSnapshot> get() const;
    StreamSubscription snapshots(QObject *ctx, std::function<void(const DocumentSnapshot &)> onData,
                                 std::function<void(const Error &)> onError = {}) const;
    // With merge: nested maps merged, lists replaced, Value::fieldDelete() removes a field, the
    // document is created when absent. Without merge the document is replaced.
    VoidFuture set(const RecordMap &data, bool merge = true) const;
    VoidFuture remove() const;

private:
    std::shared_ptr<DocumentDatabase> m_db;
    QString m_path;
};

class CollectionReference : public Query
{
public:
    CollectionReference() = default;
    CollectionReference(std::shared_ptr<DocumentDatabase> db, const QString &path);
    QString path() const { return m_q.collectionPath; }
    DocumentReference doc(const QString &id) const;
};

struct BatchOperation
{
    enum class Kind { Set, Delete };
    Kind kind = Kind::Set;
    QString path;
    RecordMap data;
    bool merge = true;
};

// Writes committed together: all or none.
class WriteBatch
{
public:
    WriteBatch() = default;
    explicit WriteBatch(std::shared_ptr<DocumentDatabase> db) : m_db(std::move(db)) {}

    void set(const DocumentReference &doc, const RecordMap &data, bool merge = true);
    void remove(const DocumentReference &doc);
    qsizetype size() const { return m_ops.size(); }
    const QList<BatchOperation> &operations() const { return m_ops; }
    VoidFuture commit() const;

private:
    std::shared_ptr<DocumentDatabase> m_db;
    QList<BatchOperation> m_ops;
};

class DocumentDatabase : public std::enable_shared_from_this<DocumentDatabase>
{
public:
    virtual ~DocumentDatabase() = default;

    CollectionReference collection(const QString &path);
    DocumentReference doc(const QString &path);
    WriteBatch batch();

    virtual Future<QuerySnapshot> runQuery(const DocumentQuery &query) = 0;
    virtual StreamSubscription listenQuery(const DocumentQuery &query, QObject *ctx,
                                           std::function<void(const QuerySnapshot &)> onData,
                                           std::function<void(const Error &)> onError) = 0;
    virtual Future<DocumentSnapshot> getDocument(const QString &path) = 0;
    virtual StreamSubscription listenDocument(const QString &path, QObject *ctx,
                                              std::function<void(const DocumentSnapshot &)> onData,
                                              std::function<void(const Error &)> onError) = 0;
    virtual VoidFuture commit(const QList<BatchOperation> &operations) = 0;

    // The documents at these paths, in their order (one that is not there comes as not existing);
    // fails as the first read that fails. A back end may read them together.
    virtual Future<QList<DocumentSnapshot>> getDocuments(const QStringList &paths);
    // Reads every page of a query: each page is pageQuery(query, pageSize, the last document of the
    // page before), read as a query of its own, so that a write landing between two pages shows in
    // the later ones as it would to a caller reading them one by one; a page shorter than pageSize
    // (an empty one included) is the last. onPage hears every page in order, on any thread; the
    // result is the number of documents read. A back end may read the pages next to its data, ahead
    // of the caller and several in one read (readEncodedPages), so that a write lands between two
    // pages as the store read them.
    virtual Future<qsizetype> readPages(const DocumentQuery &query, int pageSize,
                                        std::function<void(const QuerySnapshot &page)> onPage);
    // One page of a paged reading (pageQuery), as runQuery answers it. A back end may read it
    // without keeping its rows for later reads: a paged reading meets each row once.
    virtual Future<QuerySnapshot> readPage(const DocumentQuery &page) { return runQuery(page); }
    // The same page in the service's wire form. A back end may write its documents straight from
    // their stored form, without making their values.
    virtual Future<EncodedPage> readEncodedPage(const DocumentQuery &page);
    // Up to `pages` pages of a paged reading in the wire form, starting after `after`: the pages
    // readEncodedPage would give one after the other, read at once from
    // pageQuery(query, pageSize * pages, after) and cut at every pageSize documents (pagesOf). A
    // back end whose every read pays a round trip reads them together; by default one page is read.
    virtual Future<QList<EncodedPage>> readEncodedPages(const DocumentQuery &query, int pageSize,
                                                        const std::optional<DocumentSnapshot> &after, int pages);
    // A query's answer (runQuery) in the service's wire form, written as readEncodedPage writes a
    // page; the rows a back end has to decode for it are kept for later reads, as runQuery keeps them.
    virtual Future<EncodedPage> runEncodedQuery(const DocumentQuery &query);
    // Commits the batches in order, each all or nothing as commit() does, and stops at the first
    // that fails: the batches before it stay written, none after it is written, and the result
    // fails with its error. onCommitted hears, in order and on any thread, how many batches are
    // committed so far (not necessarily after each one). A back end may send the batches without
    // waiting for each one's confirmation.
    virtual VoidFuture commitInOrder(const QList<QList<BatchOperation>> &batches,
                                     std::function<void(qsizetype committed)> onCommitted);
};

} // namespace qv::cloud
