#pragma once

// The document database: collections of documents with typed fields, queries and live snapshots.

#include <qv/async.h>
#include <qv/value.h>

#include <QList>
#include <QString>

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

class DocumentDatabase;
class WriteBatch;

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
};

} // namespace qv::cloud
