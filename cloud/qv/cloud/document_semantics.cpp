/*
 * Gives documents and queries one meaning in memory: checks what may enter a store, splits paths,
 * merges field maps, filters and orders rows, and turns values into byte strings that sort as the
 * values do. On the writing side validateDocument refuses misplaced delete markers, which
 * mergeFields and stripDeletes then resolve, and encodeBody gives the bytes that decodeBody reads
 * back. On the reading side queryOrder turns a query into its complete list of ordering keys, and
 * refineRows, compareRows and the cursor check work from that list. The functions keep no state
 * between calls, and the checks report bad input by throwing.
 */
#include "qv/cloud/document_semantics.h"
#include "qv/cloud/remote/tree_changes.h"

#include "qv/cloud/store_paths.h"

#include <qv/json.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace qv::cloud::documents {

using qv::cloud::invalidArgument;
using qv::cloud::hasUnpairedSurrogate;
using qv::cloud::unpairedSurrogate;

namespace {

// Accepts 1 to 63 ASCII characters: a letter or underscore first, digits only after it. "a1"
// passes; "1a", an empty part and accented letters do not.
bool isIdentifier(QStringView s)
{
    if (s.isEmpty() || s.size() > 63)
        return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        if (!letter && !(i > 0 && c >= u'0' && c <= u'9'))
            return false;
    }
    return true;
}

// Applied to the keys of nested maps as well as to the document's own fields, so a reserved name
// is refused at each depth.
void validateFieldName(const QString &name, const QString &docPath)
{
    if (name.isEmpty())
        throw invalidArgument(QStringLiteral("Document %1 holds an empty field name.").arg(docPath));
    if (qv::cloud::hasUnpairedSurrogate(name))
        throw qv::cloud::unpairedSurrogate(QStringLiteral("A field name of document %1").arg(docPath));
    // The length test keeps the two underscore pairs from overlapping: "__" and "___" start and
    // end with a pair but are allowed, while "____" and "__name__" are reserved.
    if (name.size() >= 4 && name.startsWith(QLatin1String("__")) && name.endsWith(QLatin1String("__")))
        throw invalidArgument(QStringLiteral("Document %1: the field name \"%2\" is reserved.").arg(docPath, name));
}

// Walks the value recursively and throws at the first breach. `depth` is the level of `v` itself,
// and `insideList` stays true for everything below a list, however many maps lie between.
void validateData(const Value &v, const QString &docPath, bool allowDelete, bool insideList, int depth = 1)
{
    // Checked before descending, so the recursion itself is bounded by kMaxStoredDepth.
    if (depth > qv::cloud::kMaxStoredDepth)
        throw qv::cloud::tooDeep(QStringLiteral("Document %1").arg(docPath));
    switch (v.type()) {
    case Value::Type::String:
        if (qv::cloud::hasUnpairedSurrogate(v.toString()))
            throw qv::cloud::unpairedSurrogate(QStringLiteral("Document %1").arg(docPath));
        return;
    case Value::Type::Double:
        if (!std::isfinite(v.toDouble()))
            throw invalidArgument(QStringLiteral("Document %1 holds a number that is not finite.").arg(docPath));
        return;
    case Value::Type::GeoPoint:
        if (!qv::cloud::isValidGeoPoint(v.toGeoPoint()))
            throw invalidArgument(QStringLiteral("Document %1 holds the geographic point %2: latitude must lie within "
                                                 "-90 and 90 and longitude within -180 and 180 degrees.")
                                      .arg(docPath, v.displayText()));
        return;
    case Value::Type::FieldDelete:
        // mergeFields replaces a list whole and does not look into it, so a marker within one
        // would end up stored as a value.
        if (!allowDelete || insideList)
            throw invalidArgument(QStringLiteral("Document %1: the field-delete marker is allowed only in a set with "
                                                 "merge, outside lists.")
                                      .arg(docPath));
        return;
    case Value::Type::List:
        for (const Value &item : v.toList()) {
            // Only a list directly inside a list is refused; a list held by a map that is itself a
            // list item passes, because the item seen here is the map.
            if (item.isList())
                throw invalidArgument(QStringLiteral("Document %1 holds a list inside a list.").arg(docPath));
            validateData(item, docPath, allowDelete, true, depth + 1);
        }
        return;
    case Value::Type::Map:
        for (const auto &e : v.toMap()) {
            validateFieldName(e.key, docPath);
            // insideList is handed on unchanged: a map inside a list still may not hold the delete
            // marker, even with merge.
            validateData(e.value, docPath, allowDelete, insideList, depth + 1);
        }
        return;
    default:
        return;
    }
}

} // namespace

// Collections and ids alternate, so a document path has an even number of segments: "a/b/c/d"
// gives the collection a, b, c and the id "d". An empty path is refused along with odd ones.
DocumentPath parseDocumentPath(const QString &path)
{
    const QStringList segments = qv::cloud::splitPath(path);
    if (segments.isEmpty() || segments.size() % 2 != 0)
        throw invalidArgument(QStringLiteral("\"%1\" is not a document path (it needs an even number of segments).")
                                  .arg(path));
    qv::cloud::requireValidSegments(segments, QStringLiteral("Document path"));
    DocumentPath out;
    out.collection = segments.mid(0, segments.size() - 1);
    out.id = segments.last();
    return out;
}

// The counterpart of parseDocumentPath: "a" and "a/b/c" pass, "a/b" names a document and is
// refused.
QStringList parseCollectionPath(const QString &path)
{
    const QStringList segments = qv::cloud::splitPath(path);
    if (segments.isEmpty() || segments.size() % 2 != 1)
        throw invalidArgument(QStringLiteral("\"%1\" is not a collection path (it needs an odd number of segments).")
                                  .arg(path));
    qv::cloud::requireValidSegments(segments, QStringLiteral("Collection path"));
    return segments;
}

// Returns one path per operation, in the same order, so the two lists can be walked by index. The
// collections written are added to `touched`, which is not cleared first; a bad path throws and
// may leave some already added.
QList<DocumentPath> parseBatchPaths(const QList<BatchOperation> &operations, QSet<QString> &touched)
{
    QList<DocumentPath> paths;
    paths.reserve(operations.size());
    // A batch mostly writes one collection: a path that is the one before's text up to its last
    // "/" and another id splits into that path's collection and the id, so only the id is checked.
    QStringView lastCollectionText;
    // lastCollectionText is a view into the path of an earlier operation, valid only because
    // `operations` is not changed during the loop.
    for (const BatchOperation &op : operations) {
        const qsizetype slash = op.path.lastIndexOf(QLatin1Char('/'));
        // Requiring slash > 0 leaves paths with no "/" or only a leading one to the full parse,
        // and keeps an empty view from matching.
        if (!paths.isEmpty() && slash > 0 && QStringView(op.path).left(slash) == lastCollectionText) {
            const QString id = op.path.mid(slash + 1);
            // An id that fails here falls through to parseDocumentPath, which judges the whole
            // path. On success `touched` needs no insert, since the full parse of the same
            // collection text already made it.
            if (qv::cloud::isValidKey(id)) {
                paths << DocumentPath{paths.last().collection, id};
                continue;
            }
        }
        paths << parseDocumentPath(op.path);
        touched.insert(paths.last().collectionPath());
        lastCollectionText = slash > 0 ? QStringView(op.path).left(slash) : QStringView();
    }
    return paths;
}

// Returns nullopt for a field that is not there, which differs from a field present with a null
// value: filters and ordering drop the first but may keep the second. The id field gets no special
// treatment here; keyValue and filterMatches handle it before calling.
std::optional<Value> lookupField(const RecordMap &data, const QString &fieldPath)
{
    // A plain name, as most filters and orders give, is looked up without splitting the path: the
    // stores call this for every row they filter or order themselves.
    if (!fieldPath.contains(QLatin1Char('.'))) {
        const qsizetype at = data.indexOf(fieldPath);
        if (at < 0)
            return std::nullopt;
        return data.valueAt(at);
    }
    const RecordMap *map = &data;
    const QStringList parts = fieldPath.split(QLatin1Char('.'));
    // Each part but the last must lead to a map. For "a.b", {a: {b: 1}} gives 1, while {a: 5} and
    // {} give nullopt. A field whose own name contains a dot cannot be reached.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!map->contains(parts.at(i)))
            return std::nullopt;
        const Value &v = map->value(parts.at(i));
        if (i + 1 == parts.size())
            return v;
        if (!v.isMap())
            return std::nullopt;
        map = &v.toMap();
    }
    return std::nullopt;
}

// Merges maps level by level and replaces everything else. Existing {a: {x: 1, y: 2}, b: [1]} with
// incoming {a: {x: delete, z: 3}, b: [2]} gives {a: {y: 2, z: 3}, b: [2]}.
RecordMap mergeFields(const RecordMap &existing, const RecordMap &incoming)
{
    RecordMap out = existing;
    for (const auto &e : incoming) {
        if (e.value.isFieldDelete()) {
            out.remove(e.key);
        } else if (e.value.isMap()) {
            const Value &present = out.value(e.key);
            // A present value that is no map, or none at all, counts as an empty map. The
            // recursion still runs then, because it is what drops delete markers inside the
            // incoming map. An empty incoming map leaves a present map as it was.
            out.insert(e.key, Value(mergeFields(present.isMap() ? present.toMap() : RecordMap(), e.value.toMap())));
        } else {
            out.insert(e.key, e.value);
        }
    }
    return out;
}

// Drops the markers at each map level for data that has nothing to merge into. A map that held
// only markers stays as an empty map; lists are copied unread, relying on validateData having
// refused markers in them.
RecordMap stripDeletes(const RecordMap &data)
{
    RecordMap out;
    for (const auto &e : data) {
        if (e.value.isFieldDelete())
            continue;
        if (e.value.isMap())
            out.insert(e.key, Value(stripDeletes(e.value.toMap())));
        else
            out.insert(e.key, e.value);
    }
    return out;
}

void validateDocument(const RecordMap &data, const QString &docPath, bool allowDelete)
{
    // The document's fields as validateData checks a map's, without copying the document into a
    // value of its own first.
    for (const auto &e : data) {
        validateFieldName(e.key, docPath);
        // Starts at depth 2 because the document's own map counts as level 1.
        validateData(e.value, docPath, allowDelete, false, 2);
    }
}

// Bodies are read as the build that stored them wrote them, so no stored document becomes
// unreadable; what enters the store is checked on its way in.
std::optional<Value> readStoredBody(const QByteArray &body)
{
    // Unlike decodeBody, this does not throw for an unreadable body and does not require the value
    // to be a map; the caller has to check both.
    return fromJson(body, nullptr, JsonOptions{.tagged = true, .lenient = true});
}

// A body that parses to something other than a map fails the same way as one that does not parse,
// with the code "data-loss".
RecordMap decodeBody(const QByteArray &body, const QString &collectionPath, const QString &id)
{
    JsonError error;
    const auto v = fromJson(body, &error, JsonOptions{.tagged = true, .lenient = true});
    if (!v || !v->isMap())
        throw Error::of(QStringLiteral("The stored document %1/%2 cannot be read: %3").arg(collectionPath, id, error.message),
                        QStringLiteral("data-loss"));
    return v->toMap();
}

QByteArray encodeBody(const RecordMap &data)
{
    return toJson(Value(data), JsonOptions{true, false});
}

// True for one to eight identifiers joined by dots. An empty part fails, so "a..b", "a." and the
// empty text are refused. kDocumentIdField passes too, being made of letters and underscores, so
// the id has to be told apart separately.
bool isPlainFieldPath(const QString &field)
{
    qsizetype start = 0;
    int parts = 0;
    while (true) {
        const qsizetype dot = field.indexOf(QLatin1Char('.'), start);
        const QStringView part = QStringView(field).mid(start, dot < 0 ? -1 : dot - start);
        if (!isIdentifier(part) || ++parts > 8)
            return false;
        if (dot < 0)
            return true;
        start = dot + 1;
    }
}

bool isRange(FieldFilter::Op op)
{
    return op == FieldFilter::Op::Less || op == FieldFilter::Op::LessOrEqual || op == FieldFilter::Op::Greater
           || op == FieldFilter::Op::GreaterOrEqual;
}

// These are the filters whose fields queryOrder sorts by when the query names no ordering of its
// own.
bool isInequality(FieldFilter::Op op)
{
    return isRange(op) || op == FieldFilter::Op::NotEqual;
}

// The id key is answered from the id and is never absent; another key may give nullopt when the
// row lacks the field.
std::optional<Value> keyValue(const OrderKey &k, const QString &id, const RecordMap &data)
{
    if (k.isId)
        return Value(id);
    return lookupField(data, k.field);
}

// A row without the field matches no filter, not even NotEqual.
bool filterMatches(const FieldFilter &f, const QString &id, const RecordMap &data)
{
    const std::optional<Value> v = f.field == kDocumentIdField ? std::optional<Value>(Value(id))
                                                               : lookupField(data, f.field);
    // SQLite takes a NaN as NULL, which no value equals, differs from or lies beside.
    if (!v || (f.value.isDouble() && std::isnan(f.value.toDouble())))
        return false;
    switch (f.op) {
    case FieldFilter::Op::Equal:
        return compareValuesAsSqlite(*v, f.value) == 0;
    case FieldFilter::Op::NotEqual:
        // A stored null fails every NotEqual filter. With a null filter value, being present and
        // not null is enough; otherwise the values must also differ.
        return !v->isNull() && (f.value.isNull() || compareValuesAsSqlite(*v, f.value) != 0);
    default:
        break;
    }
    // Ranges hold only within one kind of value: a text "5" is not greater than the number 3,
    // although the kinds have an order among themselves.
    if (typeOrder(v->type()) != typeOrder(f.value.type()))
        return false;
    const int c = compareValuesAsSqlite(*v, f.value);
    switch (f.op) {
    case FieldFilter::Op::Less: return c < 0;
    case FieldFilter::Op::LessOrEqual: return c <= 0;
    case FieldFilter::Op::Greater: return c > 0;
    case FieldFilter::Op::GreaterOrEqual: return c >= 0;
    default: return false;
    }
}

void checkFilters(const DocumentQuery &query)
{
    for (const FieldFilter &f : query.filters) {
        if (f.value.isFieldDelete())
            throw invalidArgument(QStringLiteral("A filter cannot compare with the field-delete marker."));
        // NotEqual with null is the one filter on the id that need not carry a text; it holds for
        // each document, as an id is not null.
        if (f.field == kDocumentIdField && !(f.op == FieldFilter::Op::NotEqual && f.value.isNull()) && !f.value.isString())
            throw invalidArgument(QStringLiteral("A filter on the document id takes a text."));
    }
}

namespace {

// Looks through lists and maps at any depth, map keys included.
bool holdsUnpairedSurrogate(const Value &v)
{
    if (v.isString())
        return hasUnpairedSurrogate(v.toString());
    if (v.isList())
        return std::any_of(v.toList().cbegin(), v.toList().cend(), [](const Value &item) { return holdsUnpairedSurrogate(item); });
    if (v.isMap()) {
        for (const RecordMap::Entry &e : v.toMap()) {
            if (hasUnpairedSurrogate(e.key) || holdsUnpairedSurrogate(e.value))
                return true;
        }
    }
    return false;
}

} // namespace

// `order` is expected to be queryOrder(query), so that fields ordered by implication are checked
// as well as the named ones.
void refuseUnpairedSurrogates(const DocumentQuery &query, const QList<OrderKey> &order)
{
    for (const FieldFilter &f : query.filters) {
        if (hasUnpairedSurrogate(f.field) || holdsUnpairedSurrogate(f.value))
            throw unpairedSurrogate(QStringLiteral("A filter of the query on %1").arg(query.collectionPath));
    }
    for (const OrderKey &k : order) {
        if (hasUnpairedSurrogate(k.field))
            throw unpairedSurrogate(QStringLiteral("An ordering field of the query on %1").arg(query.collectionPath));
        if (!query.startAfter)
            continue;
        // Only the cursor values that ordering reads are checked, since compareRows uses nothing
        // else of it. A cursor without the field has nothing to check here.
        const auto v = keyValue(k, query.startAfter->id, query.startAfter->data);
        if (v && holdsUnpairedSurrogate(*v))
            throw unpairedSurrogate(QStringLiteral("The cursor of the query on %1").arg(query.collectionPath));
    }
}

// checkFilters runs first, so an id filter is by then either a text or NotEqual with null; the
// isString test below passes over the latter.
void validateQuery(const DocumentQuery &query)
{
    checkFilters(query);
    for (const FieldFilter &f : query.filters) {
        if (f.field == kDocumentIdField && f.value.isString() && holdsControlCharacter(f.value.toString()))
            throw invalidArgument(
                QStringLiteral("A filter on the document id of the query on %1 holds a control character, which no "
                               "document id holds.")
                    .arg(query.collectionPath));
    }
    if (query.startAfter && holdsControlCharacter(query.startAfter->id))
        throw invalidArgument(QStringLiteral("The cursor of the query on %1 holds a control character in its document "
                                             "id, which no document id holds.")
                                  .arg(query.collectionPath));
    refuseUnpairedSurrogates(query, queryOrder(query));
}

// Builds a total order by making the document id a key if it is not one already. Without that,
// rows equal in the other keys would have no fixed place, and a cursor among them could skip or
// repeat documents.
QList<OrderKey> queryOrder(const DocumentQuery &query)
{
    QList<OrderKey> order;
    bool lastDescending = false;
    bool idOrdered = false;
    for (const OrderBy &o : query.orderBy) {
        OrderKey k{o.field, o.descending, o.field == kDocumentIdField};
        order << k;
        lastDescending = o.descending;
        idOrdered = idOrdered || k.isId;
    }
    // With no ordering given, each field under an inequality becomes an ascending key, once and
    // sorted by name, so the order of the filters does not matter: filters b > 1 and a != 2 give
    // a, b, id.
    if (query.orderBy.isEmpty()) {
        QStringList implicit;
        for (const FieldFilter &f : query.filters) {
            if (isInequality(f.op) && !implicit.contains(f.field))
                implicit << f.field;
        }
        std::sort(implicit.begin(), implicit.end());
        for (const QString &f : std::as_const(implicit)) {
            order << OrderKey{f, false, f == kDocumentIdField};
            idOrdered = idOrdered || f == kDocumentIdField;
        }
    }
    // The id follows the direction of the last named key: ordering by x descending gives x
    // descending, id descending. Implied keys leave it ascending.
    if (!idOrdered)
        order << OrderKey{kDocumentIdField, lastDescending, true};
    return order;
}

// Returns negative when row a comes first, and goes on to the next key only on a tie. A missing
// field counts as null; refineRows removes such rows beforehand, so there this concerns the cursor
// alone.
int compareRows(const QList<OrderKey> &order, const QString &aId, const RecordMap &aData, const QString &bId,
                const RecordMap &bData)
{
    for (const OrderKey &k : order) {
        const Value a = keyValue(k, aId, aData).value_or(Value());
        const Value b = keyValue(k, bId, bData).value_or(Value());
        // As SQLite would compare them, so that a query gives the same order whether SQL or this
        // pass sorts it.
        int c = compareValuesAsSqlite(a, b);
        if (k.descending)
            c = -c;
        if (c != 0)
            return c;
    }
    return 0;
}

// Runs the whole query over rows in memory. The steps depend on their order: the limit must count
// only rows that match and lie after the cursor, and it keeps the first ones only because the rows
// are sorted by then.
void refineRows(const DocumentQuery &query, const QList<OrderKey> &order, QList<DocumentSnapshot> &rows)
{
    const auto keep = [&](const DocumentSnapshot &r) {
        for (const FieldFilter &f : query.filters) {
            if (!filterMatches(f, r.id, r.data))
                return false;
        }
        for (const OrderKey &k : order) {
            // A row must hold every ordering field, even one no filter names; a null value is
            // enough.
            if (!keyValue(k, r.id, r.data))
                return false;
        }
        return true;
    };
    rows.removeIf([&](const DocumentSnapshot &r) { return !keep(r); });
    std::stable_sort(rows.begin(), rows.end(), [&](const DocumentSnapshot &a, const DocumentSnapshot &b) {
        return compareRows(order, a.id, a.data, b.id, b.data) < 0;
    });
    if (query.startAfter) {
        const DocumentSnapshot &after = *query.startAfter;
        // Dropping equal rows removes the cursor's own document. The cursor is compared by value,
        // so its document need not be among the rows.
        rows.removeIf([&](const DocumentSnapshot &r) { return compareRows(order, r.id, r.data, after.id, after.data) <= 0; });
    }
    // A negative limit means no limit, while 0 leaves an empty answer.
    if (query.limit >= 0 && rows.size() > query.limit)
        rows.resize(query.limit);
}

namespace {

// Kind bytes, in the order of typeOrder; every one above the end byte of lists and maps (0x00).
enum Tag : char { kNullTag = 0x05, kBoolTag = 0x10, kNumberTag = 0x20, kTextTag = 0x30, kPointTag = 0x40,
                  kListTag = 0x50, kMapTag = 0x60, kDeleteTag = 0x70 };

// Integers and doubles share one tag, so that 1 and 1.0 get the same key and the two sort among
// each other.
char tagOf(Value::Type type)
{
    switch (type) {
    case Value::Type::Null: return kNullTag;
    case Value::Type::Bool: return kBoolTag;
    case Value::Type::Int:
    case Value::Type::Double: return kNumberTag;
    case Value::Type::String: return kTextTag;
    case Value::Type::GeoPoint: return kPointTag;
    case Value::Type::List: return kListTag;
    case Value::Type::Map: return kMapTag;
    case Value::Type::FieldDelete: return kDeleteTag;
    }
    return kDeleteTag;
}

// Writes the lowest `bytes` bytes, most significant first, so that comparing bytes as unsigned
// compares the numbers: 258 in two bytes becomes 01 02.
void appendBigEndian(QByteArray &out, quint64 bits, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((bits >> (8 * i)) & 0xff));
}

// A double as 8 bytes in its numeric order: -0.0 as 0.0, a NaN below -infinity.
void appendDouble(QByteArray &out, double d)
{
    if (std::isnan(d)) {
        appendBigEndian(out, 0, 8);
        return;
    }
    if (d == 0)
        d = 0; // -0.0 equals 0.0
    const quint64 bits = std::bit_cast<quint64>(d);
    // Positive numbers get the top bit set, placing them above the negatives; negatives have all
    // bits inverted, so a larger magnitude sorts lower. 1.0 begins BF F0 and -1.0 begins 40 0F;
    // -infinity begins 00 0F, still above the zeros of a NaN.
    appendBigEndian(out, (bits & 0x8000000000000000ull) ? ~bits : bits ^ 0x8000000000000000ull, 8);
}

// A number as the largest double at or below it, then what the exact value lies above that double
// (below 2048 for any 64-bit integer, 0 for a double): integers a double cannot hold keep their place
// between their neighbouring doubles.
void appendNumber(QByteArray &out, const Value &v)
{
    if (v.isDouble()) {
        appendDouble(out, v.toDouble());
        appendBigEndian(out, 0, 2);
        return;
    }
    const qint64 i = v.toInt();
    double d = double(i); // the nearest double, which may lie above i
    // The comparison with 2^63 comes first because the largest integers round up to it, and
    // converting that back to qint64 would overflow.
    const bool above = d >= 9223372036854775808.0 || qint64(d) > i;
    if (above)
        d = std::nextafter(d, -INFINITY);
    appendDouble(out, d);
    // Traced: 9007199254740995 rounds to the double ...996, which is above it, so d steps down to
    // ...994 and the remainder written is 1. The key thus falls between those of the two doubles.
    appendBigEndian(out, quint64(i - qint64(d)), 2);
}

// A text's UTF-8 bytes with U+0000 written 00 FF and an end of 00 01: a text orders before every
// longer text it begins.
void appendText(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // "a" becomes 61 00 01, "ab" 61 62 00 01 and "a" with U+0000 after it 61 00 FF 00 01. The end
    // mark 00 01 sorts below both continuations, so the shortest comes first.
    for (char c : utf8) {
        out.append(c);
        if (c == '\0')
            out.append(char(0xff));
    }
    out.append('\0');
    out.append(char(0x01));
}

// Each encoding marks its own end, by a fixed length or a closing mark, so items can follow one
// another in a list or map without running together.
void appendKey(QByteArray &out, const Value &v)
{
    out.append(tagOf(v.type()));
    switch (v.type()) {
    case Value::Type::Bool: out.append(v.toBool() ? char(1) : char(0)); return;
    case Value::Type::Int:
    case Value::Type::Double: appendNumber(out, v); return;
    case Value::Type::String: appendText(out, v.toString()); return;
    case Value::Type::GeoPoint:
        appendDouble(out, v.toGeoPoint().latitude);
        appendDouble(out, v.toGeoPoint().longitude);
        return;
    case Value::Type::List:
        // An item starts with a tag above 00, so a list sorts before a longer one that it begins.
        for (const Value &item : v.toList())
            appendKey(out, item);
        out.append('\0');
        return;
    case Value::Type::Map:
        for (const auto &e : v.toMap()) {
            // The 01 before each entry sorts above the closing 00, so a map that ends sorts before
            // one that goes on. Entries are written in the map's own iteration order.
            out.append(char(0x01));
            appendText(out, e.key);
            appendKey(out, e.value);
        }
        out.append('\0');
        return;
    default: return;
    }
}

} // namespace

// The keys must be compared as unsigned bytes. True gives 10 01; the number 1 gives 20, then BF F0
// and six zero bytes for the double, then 00 00 for the remainder.
QByteArray orderedKey(const Value &value)
{
    QByteArray out;
    appendKey(out, value);
    return out;
}

// The bare tag is a prefix of each key of that kind, so it serves as an inclusive lower bound.
QByteArray kindStartKey(const Value &value)
{
    return QByteArray(1, tagOf(value.type()));
}

// An exclusive upper bound: the tags are spaced so that tag + 1 is no other kind's tag. Numbers
// lie from 20 up to but not including 21, which matches the same-kind rule for ranges in
// filterMatches.
QByteArray kindEndKey(const Value &value)
{
    return QByteArray(1, char(tagOf(value.type()) + 1));
}

// Compares the cheap members first and the field data only when they agree.
bool sameDocument(const DocumentSnapshot &a, const DocumentSnapshot &b)
{
    return a.id == b.id && a.path == b.path && a.exists == b.exists
           && remote::sameValue(Value(a.data), Value(b.data));
}

// Compares position by position, so the same documents in another order make a different answer.
bool sameAnswer(const QuerySnapshot &a, const QuerySnapshot &b)
{
    if (a.docs.size() != b.docs.size())
        return false;
    for (qsizetype i = 0; i < a.docs.size(); ++i) {
        if (!sameDocument(a.docs.at(i), b.docs.at(i)))
            return false;
    }
    return true;
}

// "~" is not valid JSON, so an absent value cannot be mistaken for a present one, null included.
QString valueKey(const std::optional<Value> &v)
{
    return v ? QString::fromUtf8(toJson(*v, JsonOptions{true, false})) : QStringLiteral("~");
}

// Filters and orderings enter in the order given, so the same filters listed differently give a
// different key. The cursor's whole data goes in, not only its ordering fields.
QString queryKey(const DocumentQuery &q)
{
    QStringList parts{q.collectionPath, QString::number(q.limit)};
    for (const FieldFilter &f : q.filters)
        parts << f.field << QString::number(int(f.op)) << valueKey(f.value);
    // Parts the filters from the orderings: a filter adds three parts and an ordering two, so
    // their number alone would not show where one list ends.
    parts << QStringLiteral("|");
    for (const OrderBy &o : q.orderBy)
        parts << o.field << QString::number(int(o.descending));
    if (q.startAfter)
        parts << q.startAfter->id << valueKey(Value(q.startAfter->data));
    return parts.join(QChar(0x1f));
}

} // namespace qv::cloud::documents
