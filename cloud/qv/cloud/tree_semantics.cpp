/*
 * Turns values into the form the tree stores and back, and answers ordered queries over a stored
 * node. Writes enter through setWrite, updateWrites or answerWrites, which check limits when asked
 * and pass each value to normalizeForWrite; this leaves maps and scalar leaves, without lists,
 * null children or empty maps. Reads go through exportValue, which rebuilds lists from integer
 * keys, or through queryStored, which sorts and filters the children first. compareKeys sets the
 * key order for both. No state is kept between calls.
 */
#include "qv/cloud/tree_semantics.h"

#include "qv/cloud/document_semantics.h"

#include "qv/cloud/store_paths.h"
#include "qv/cloud/write_limits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::cloud::tree {

using qv::cloud::invalidArgument;
using qv::cloud::splitPath;

namespace {

// Gives the number of a key that counts as an integer, or nothing for a text key. Eleven
// characters are enough for the smallest value, -2147483648; 2147483648 is one past the largest
// and so stays a text key.
std::optional<qint64> int32Key(const QString &key)
{
    // Canonical decimal only: "01" and "-0" are text keys.
    if (key.isEmpty() || key.size() > 11)
        return std::nullopt;
    qsizetype i = 0;
    if (key.at(0) == QLatin1Char('-')) {
        if (key.size() == 1 || key.at(1) == QLatin1Char('0'))
            return std::nullopt;
        i = 1;
    }
    if (key.at(i) == QLatin1Char('0') && key.size() > i + 1)
        return std::nullopt;
    for (qsizetype j = i; j < key.size(); ++j) {
        // isDigit also accepts the decimal digits of other scripts, so the second test narrows it
        // to ASCII 0 to 9.
        if (!key.at(j).isDigit() || key.at(j).unicode() > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 n = key.toLongLong(&ok);
    if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return n;
}

// The order of unlike values: null, false, true, numbers, texts, then maps and the rest. Integers
// and doubles share a rank so that they are compared by value, not by type.
int childRank(const Value &v)
{
    switch (v.type()) {
    case Value::Type::Null: return 0;
    case Value::Type::Bool: return v.toBool() ? 2 : 1;
    case Value::Type::Int:
    case Value::Type::Double: return 3;
    case Value::Type::String: return 4;
    default: return 5;
    }
}

// Length of the list a node reads as: every key a non-negative integer and at least half of the
// places 0..max filled.
std::optional<qint64> arrayLength(const QStringList &keys)
{
    if (keys.isEmpty())
        return std::nullopt;
    qint64 maxIndex = -1;
    for (const QString &k : keys) {
        const auto n = int32Key(k);
        if (!n || *n < 0)
            return std::nullopt;
        maxIndex = std::max(maxIndex, *n);
    }
    // Keys 0, 1, 5 give 5 < 6 and a list of length 6; keys 0, 6 give 6 < 4, which fails, and stay
    // a map. The rule also bounds the list at twice the number of keys, so one huge key cannot
    // force a huge allocation.
    if (maxIndex < 2 * qint64(keys.size()))
        return maxIndex + 1;
    return std::nullopt;
}

Value childAt(const Value &stored, const QStringList &rel)
{
    const Value *v = &stored;
    for (const QString &k : rel) {
        // A path that runs into a leaf yields null, so in an ordered query that child sorts with
        // those that lack the value.
        if (!v->isMap())
            return Value();
        v = &(*v)[k];
    }
    return *v;
}

// Checks a value and rebuilds it bottom-up: a list becomes a map keyed by index, and children that
// come out null are dropped. For example, [null, "a", {}] becomes {"1": "a"}, and a map left with
// no children becomes null itself, which its parent drops in turn.
Value normalizeAt(const Value &value, const QString &path, int depth)
{
    // Tested before descending, which bounds the recursion: depth 100 passes, 101 throws. The
    // message shows just the first three segments, since a path this deep would be very long.
    if (depth > qv::cloud::kMaxStoredDepth)
        throw qv::cloud::tooDeep(QStringLiteral("The value at /%1").arg(path.section(QLatin1Char('/'), 0, 2)));
    switch (value.type()) {
    case Value::Type::Null:
    case Value::Type::Bool:
    case Value::Type::Int:
        return value;
    case Value::Type::String:
        if (qv::cloud::hasUnpairedSurrogate(value.toString()))
            throw qv::cloud::unpairedSurrogate(QStringLiteral("The value at /%1").arg(path));
        return value;
    case Value::Type::Double:
        if (!std::isfinite(value.toDouble()))
            throw invalidArgument(QStringLiteral("Cannot store a non-finite number at /%1.").arg(path));
        return value;
    case Value::Type::List: {
        RecordMap out;
        const ValueList &list = value.toList();
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString key = QString::number(i);
            Value child = normalizeAt(list.at(i), path + QLatin1Char('/') + key, depth + 1);
            if (!child.isNull())
                out.insert(key, std::move(child));
        }
        return out.isEmpty() ? Value() : Value(std::move(out));
    }
    case Value::Type::Map: {
        RecordMap out;
        for (const auto &e : value.toMap()) {
            if (!qv::cloud::isValidKey(e.key))
                throw invalidArgument(QStringLiteral("Invalid key \"%1\" at /%2: keys must be non-empty and may not "
                                                     "contain \"/\", \".\", \"#\", \"$\", \"[\", \"]\", control "
                                                     "characters or an unpaired surrogate.")
                                          .arg(e.key, path));
            Value child = normalizeAt(e.value, path.isEmpty() ? e.key : path + QLatin1Char('/') + e.key, depth + 1);
            if (!child.isNull())
                out.insert(e.key, std::move(child));
        }
        return out.isEmpty() ? Value() : Value(std::move(out));
    }
    case Value::Type::GeoPoint:
    case Value::Type::FieldDelete:
        break;
    }
    throw invalidArgument(QStringLiteral("Cannot store a geographic point or a field-delete marker in the tree (/%1).")
                              .arg(path));
}

} // namespace

// Integer keys come first, by value, then text keys by their UTF-16 code units: 2, 10, 01, a. Here
// 01 is text because of its leading zero.
int compareKeys(const QString &a, const QString &b)
{
    const auto ia = int32Key(a), ib = int32Key(b);
    if (ia && ib)
        return *ia < *ib ? -1 : (*ia > *ib ? 1 : 0);
    if (ia)
        return -1;
    if (ib)
        return 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareChildValues(const Value &a, const Value &b)
{
    const int ra = childRank(a), rb = childRank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    // Numbers compare exactly: converting an integer beyond 2^53 to a double would make it equal
    // to two neighbours that differ, and no order of the children could then agree with every pair.
    if (ra == 3)
        return compareValuesAsSqlite(a, b);
    if (ra == 4)
        return compareValues(a, b);
    // Two nulls, two equal booleans or two maps count as equal, so a sort needs the key as its
    // second criterion.
    return 0;
}

Value normalizeForWrite(const Value &value, const QString &path)
{
    // A node's depth is the number of keys that lead to it from the root.
    return normalizeAt(value, path, int(splitPath(path).size()));
}

Value exportValue(const Value &stored)
{
    if (!stored.isMap())
        return stored;
    const RecordMap &map = stored.toMap();
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) { return compareKeys(a, b) < 0; });

    if (const auto length = arrayLength(keys)) {
        // Places without a key stay null: keys 0 and 2 give a list of three with null in the
        // middle.
        ValueList list(*length);
        for (const QString &k : std::as_const(keys))
            list[k.toLongLong()] = exportValue(map.value(k));
        return Value(std::move(list));
    }
    RecordMap out;
    for (const QString &k : std::as_const(keys))
        out.insert(k, exportValue(map.value(k)));
    return Value(std::move(out));
}

bool readsAsList(const QStringList &keys)
{
    return arrayLength(keys).has_value();
}

// Puts the leaf at the segments of rel from position from onwards, descending through a map at
// each step. When from equals rel.size() the loop does not run and node itself is replaced.
void placeLeaf(Value &node, const QStringList &rel, qsizetype from, Value leaf)
{
    Value *at = &node;
    for (qsizetype i = from; i < rel.size(); ++i)
        at = &at->asMap()[rel.at(i)];
    *at = std::move(leaf);
}

void forEachLeaf(const QString &path, const Value &stored,
                 const std::function<void(const QString &path, const Value &leaf)> &fn)
{
    // A null or scalar start value is reported once under the given path. An empty map reports
    // nothing, though normalised values do not hold one.
    if (!stored.isMap()) {
        fn(path, stored);
        return;
    }
    for (const auto &e : stored.toMap())
        forEachLeaf(path.isEmpty() ? e.key : path + QLatin1Char('/') + e.key, e.value, fn);
}

QString queryKey(const RealtimeQuery &q)
{
    // The separator U+001F is a control character, which a valid key cannot hold, so neighbouring
    // path parts cannot run together into the text of another query.
    return QStringList{q.path, QString::number(int(q.order)), q.orderChild, documents::valueKey(q.equalTo),
                       documents::valueKey(q.endAt)}
        .join(QChar(0x1f));
}

Value queryStored(const Value &stored, const RealtimeQuery &query)
{
    const bool filtered = query.equalTo.has_value() || query.endAt.has_value();
    if (query.order == RealtimeQuery::Order::None) {
        if (filtered)
            throw invalidArgument(QStringLiteral("equalTo and endAt need an ordering (orderByChild or orderByKey)."));
        return exportValue(stored);
    }
    // A leaf or null has no children to match, so a filter gives null and an ordering alone
    // changes nothing. This returns before the bounds are checked.
    if (!stored.isMap())
        return filtered ? Value() : exportValue(stored);

    const RecordMap &children = stored.toMap();
    const QStringList childPath = splitPath(query.orderChild);
    if (query.order == RealtimeQuery::Order::ByChild && childPath.isEmpty())
        throw invalidArgument(QStringLiteral("orderByChild needs a child path."));
    // Positions into `children`, sorted; the order values sit beside them.
    QList<Value> orderValues;
    orderValues.reserve(children.size());
    QList<qsizetype> order;
    order.reserve(children.size());
    for (qsizetype i = 0; i < children.size(); ++i) {
        orderValues.append(query.order == RealtimeQuery::Order::ByChild ? childAt(children.valueAt(i), childPath)
                                                                         : Value(children.keyAt(i)));
        order.append(i);
    }
    // Equal child values fall back to the key order. As keys in one map are distinct and std::sort
    // is not stable, this is what makes the result the same on each run.
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (query.order == RealtimeQuery::Order::ByChild) {
            const int c = compareChildValues(orderValues.at(a), orderValues.at(b));
            if (c != 0)
                return c < 0;
        }
        return compareKeys(children.keyAt(a), children.keyAt(b)) < 0;
    });

    auto checkBound = [&](const Value &bound, const char *name) {
        if (query.order == RealtimeQuery::Order::ByKey && !bound.isString())
            throw invalidArgument(QStringLiteral("%1 with orderByKey takes a text key.").arg(QLatin1String(name)));
        // compareChildValues calls two maps equal whatever they hold, so a map as equalTo would
        // match each child whose value is a map; such bounds are refused.
        if (bound.isMap() || bound.isList() || bound.isGeoPoint() || bound.isFieldDelete())
            throw invalidArgument(QStringLiteral("%1 takes null, a boolean, a number or a text.").arg(QLatin1String(name)));
    };
    auto compareBound = [&](qsizetype i, const Value &bound) {
        if (query.order == RealtimeQuery::Order::ByKey)
            return compareKeys(children.keyAt(i), bound.toString());
        return compareChildValues(orderValues.at(i), bound);
    };
    if (query.equalTo)
        checkBound(*query.equalTo, "equalTo");
    if (query.endAt)
        checkBound(*query.endAt, "endAt");

    RecordMap out;
    for (const qsizetype i : std::as_const(order)) {
        if (query.equalTo && compareBound(i, *query.equalTo) != 0)
            continue;
        // There is no lower bound, so endAt 10 under orderByChild also keeps children whose value
        // is missing, null, false or true, as these rank before numbers.
        if (query.endAt && compareBound(i, *query.endAt) > 0)
            continue;
        out.insert(children.keyAt(i), children.valueAt(i));
    }
    if (out.isEmpty())
        return Value();

    // The result keeps the query's order; only a dense integer-keyed result turns into a list.
    if (const auto length = arrayLength(out.keys())) {
        // Items go to the place their key names, so the list follows the keys and not the sort.
        // Density is judged on what passed the filter: of keys 0 to 9, a lone match at 7 gives 7 <
        // 2, which fails, and stays a map.
        ValueList items(*length);
        for (const auto &e : std::as_const(out))
            items[e.key.toLongLong()] = exportValue(e.value);
        return Value(std::move(items));
    }
    RecordMap exported;
    for (const auto &e : std::as_const(out))
        exported.insert(e.key, exportValue(e.value));
    return Value(std::move(exported));
}

// Builds one write of a group, refusing it if its path overlaps one already taken. Overlap goes by
// whole segments: a/b clashes with a/b/c but not with a/bc. Without this the result would depend
// on the order in which the writes are applied.
Write checkedWrite(const QString &path, const Value &value, const QList<Write> &taken)
{
    const QStringList segments = splitPath(path);
    qv::cloud::requireValidSegments(segments, QStringLiteral("Path"));
    const QString joined = segments.join(QLatin1Char('/'));
    for (const Write &w : taken) {
        if (qv::cloud::pathsOverlap(w.segments, segments))
            throw invalidArgument(QStringLiteral("Update refused: the paths /%1 and /%2 overlap; the paths of "
                                                 "one update must name separate subtrees.")
                                      .arg(w.segments.join(QLatin1Char('/')), joined));
    }
    return Write{segments, normalizeForWrite(value, joined)};
}

Write setWrite(const QString &path, const Value &value, bool limited)
{
    const QStringList segments = splitPath(path);
    qv::cloud::requireValidSegments(segments, QStringLiteral("Path"));
    const QString joined = segments.join(QLatin1Char('/'));
    // Limits are measured on the value as given, before normalising drops nulls and empty maps.
    // Without limited, the checks of path, keys and depth still apply.
    if (limited)
        limits::requireTreeWrite(RecordMap{{joined, value}});
    return Write{segments, normalizeForWrite(value, joined)};
}

QList<Write> updateWrites(const RecordMap &pathsToValues, bool limited)
{
    if (limited)
        limits::requireTreeWrite(pathsToValues);
    QList<Write> writes;
    // Each entry is compared with those before it, so each pair is checked once; a/b and /a/b
    // split alike and clash. A throw at any entry discards the whole list.
    for (const auto &e : pathsToValues)
        writes.append(checkedWrite(e.key, e.value, writes));
    return writes;
}

// Joins the answer for one node with companion writes elsewhere. The segments are not validated
// here, unlike the companions' paths, so the caller must pass valid ones.
QList<Write> answerWrites(const QStringList &segments, const Value &answer, const RecordMap &companions, bool limited)
{
    const QString joined = segments.join(QLatin1Char('/'));
    if (limited) {
        // The answer and its companions are measured as one write, so together they must stay
        // within the limits.
        RecordMap asked{{joined, answer}};
        for (const auto &e : companions)
            asked.insert(e.key, e.value);
        limits::requireTreeWrite(asked);
    }
    // The answer goes in first so that the companions are checked for overlap against it as well
    // as against each other.
    QList<Write> writes{Write{segments, normalizeForWrite(answer, joined)}};
    for (const auto &e : companions)
        writes.append(checkedWrite(e.key, e.value, writes));
    return writes;
}

DataSnapshot snapshotAt(const QStringList &segments, Value value)
{
    // The root has no last segment, so its snapshot has an empty key and an empty path.
    return DataSnapshot{segments.isEmpty() ? QString() : segments.last(), segments.join(QLatin1Char('/')),
                        std::move(value)};
}

} // namespace qv::cloud::tree
