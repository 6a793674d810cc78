#pragma once

// What a document and a query mean, whichever engine stores them: paths, the checks a document
// passes on its way in, its stored JSON form, merges, the order a query gives and the exact pass
// that filters, orders, cuts after a cursor and limits rows read from the engine. Both back ends
// (the embedded file and PostgreSQL) use these, so a query answers the same on either; an engine
// may do part of the work in SQL only where it gives exactly what this pass would.

#include "qv/cloud/document_database.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace qv::cloud::documents {

struct DocumentPath
{
    QStringList collection; // odd number of segments
    QString id;
    QString collectionPath() const { return collection.join(QLatin1Char('/')); }
    QString path() const { return collectionPath() + QLatin1Char('/') + id; }
};

// Both throw invalid-argument on a malformed path.
DocumentPath parseDocumentPath(const QString &path);
QStringList parseCollectionPath(const QString &path);

// The paths of a batch's operations, each checked before anything is written (invalid-argument),
// and the collections they write go into `touched`.
QList<DocumentPath> parseBatchPaths(const QList<BatchOperation> &operations, QSet<QString> &touched);

// Field values of the document as a query sees them ("a.b" reads into maps); nullopt when absent.
std::optional<Value> lookupField(const RecordMap &data, const QString &fieldPath);

// Merge of a set with merge: nested maps merged, lists and other values replaced, the field-delete
// marker removes the field.
RecordMap mergeFields(const RecordMap &existing, const RecordMap &incoming);
// The data of a set without merge: the field-delete markers dropped.
RecordMap stripDeletes(const RecordMap &data);

// Throws invalid-argument for what a document may not hold: empty, reserved or half-surrogate field
// names, texts with half a surrogate pair, numbers that are not finite, invalid points, lists in
// lists, values nested too deep, and the field-delete marker outside a set with merge.
void validateDocument(const RecordMap &data, const QString &docPath, bool allowDelete);

// The stored form of a body (tagged JSON) and back; a body that cannot be read is "data-loss".
QByteArray encodeBody(const RecordMap &data);
RecordMap decodeBody(const QByteArray &body, const QString &collectionPath, const QString &id);
std::optional<Value> readStoredBody(const QByteArray &body);

// A field path that may appear in SQL text: dot-separated plain identifiers.
bool isPlainFieldPath(const QString &field);

bool isRange(FieldFilter::Op op);
bool isInequality(FieldFilter::Op op);

struct OrderKey
{
    QString field;
    bool descending = false;
    bool isId = false;
};

// The value a document holds for one key of the order (its id for the id).
std::optional<Value> keyValue(const OrderKey &key, const QString &id, const RecordMap &data);
// Whether one filter keeps the document.
bool filterMatches(const FieldFilter &filter, const QString &id, const RecordMap &data);
// Throws invalid-argument for a filter no query may hold: a comparison with the field-delete
// marker, or one of the document id with anything but a text.
void checkFilters(const DocumentQuery &query);

// The order of a query's rows: the explicit one, else the inequality fields by name; the id breaks
// ties in the direction of the last explicit key.
QList<OrderKey> queryOrder(const DocumentQuery &query);
// Throws invalid-argument when a filter, an ordering field or the cursor's compared values hold half
// a surrogate pair: such a text has no UTF-8 form, so a server would be handed "?" in its place and
// the pass in memory its UTF-16 units. It is refused, as writes refuse it.
void refuseUnpairedSurrogates(const DocumentQuery &query, const QList<OrderKey> &order);
// Every check of what a query asks (the three above, and no control character in a document id of
// a filter or of the cursor, which no stored id holds), made by each store before it reads
// anything or judges access, so that a query that cannot be asked is refused with
// invalid-argument wherever it goes, whatever the collection holds.
void validateQuery(const DocumentQuery &query);
// Compares two documents by that order.
int compareRows(const QList<OrderKey> &order, const QString &aId, const RecordMap &aData, const QString &bId,
                const RecordMap &bData);
// Keeps the rows every filter keeps and that hold every field of the order, sorts them by the
// order, drops those up to the query's cursor and cuts to its limit.
void refineRows(const DocumentQuery &query, const QList<OrderKey> &order, QList<DocumentSnapshot> &rows);

// A key whose bytes, compared one by one, order values exactly as compareValuesAsSqlite does:
// kinds first (null, booleans, numbers, texts, points, lists, maps), an integer and a double by
// their exact values (2^53 + 1 above 2^53), -0.0 equal to 0, a NaN before every other number,
// texts by their UTF-8 bytes with U+0000 in them. Two values have the same key exactly when they
// compare equal. An engine that compares bytes (PostgreSQL's bytea) orders and filters by it.
QByteArray orderedKey(const Value &value);
// The smallest key of the kind that follows the value's own: [orderedKey of kind's first, this)
// holds every value of the value's kind.
QByteArray kindStartKey(const Value &value);
QByteArray kindEndKey(const Value &value);

// Whether a listener has seen this snapshot already: same document, same existence, same data,
// value for value as remote::sameValue tells them apart (1 is not 1.0, -0.0 is not 0.0).
bool sameDocument(const DocumentSnapshot &a, const DocumentSnapshot &b);
// The same for a query's answer: the same documents, in the same order, each the same.
bool sameAnswer(const QuerySnapshot &a, const QuerySnapshot &b);
// A value as a text that tells kinds apart (tagged JSON: 1 is not 1.0); "~" for none.
QString valueKey(const std::optional<Value> &value);
// A text that names what the query asks, value for value (types kept apart): queries of the same
// key have the same answer for every reader that may read their collection.
QString queryKey(const DocumentQuery &query);

} // namespace qv::cloud::documents
