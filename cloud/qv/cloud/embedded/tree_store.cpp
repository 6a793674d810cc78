#include "qv/cloud/embedded/tree_store.h"

#include "qv/cloud/embedded/store_paths.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::cloud::embedded::tree {

namespace {

enum LeafKind { Bool = 1, Int = 2, Double = 3, Text = 4, LongText = 5 };

// Texts longer than this (in UTF-8 bytes) are kept in a table of their own, the leaf's row holding
// their number. The tree's rows are entries of its path index, and a search that compares a path
// with an entry spilling onto overflow pages reads the whole entry: one long text would slow every
// read and write whose path sorts near it.
constexpr qsizetype kInlineTextBytes = 256;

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
        if (!key.at(j).isDigit() || key.at(j).unicode() > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 n = key.toLongLong(&ok);
    if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return n;
}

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

QString joinPath(const QStringList &segments)
{
    return segments.join(QLatin1Char('/'));
}

Value longText(SqliteDb &db, qint64 id)
{
    auto st = db.prepare(QStringLiteral("SELECT v FROM tree_texts WHERE id = ?1"));
    st.bind(1, id);
    return st.step() ? Value(st.textAt(0)) : Value();
}

Value leafValue(SqliteDb &db, const Statement &st, int kindColumn, int valueColumn)
{
    switch (st.intAt(kindColumn)) {
    case Bool: return Value(st.intAt(valueColumn) != 0);
    case Int: return Value(st.intAt(valueColumn));
    case Double: return Value(st.doubleAt(valueColumn));
    case Text: return Value(st.textAt(valueColumn));
    case LongText: return longText(db, st.intAt(valueColumn));
    default: return Value();
    }
}

qint64 storeLongText(SqliteDb &db, const QByteArray &utf8)
{
    auto st = db.prepare(QStringLiteral("INSERT INTO tree_texts(v) VALUES (?1) RETURNING id"));
    st.bindUtf8(1, utf8);
    if (!st.step())
        db.fail(QStringLiteral("insert text"));
    const qint64 id = st.intAt(0);
    st.exec();
    return id;
}

void placeLeaf(Value &root, const QStringList &rel, qsizetype from, Value leaf)
{
    Value *node = &root;
    for (qsizetype i = from; i < rel.size(); ++i)
        node = &node->asMap()[rel.at(i)];
    *node = std::move(leaf);
}

void insertLeaves(SqliteDb &db, const QString &path, const Value &stored)
{
    if (stored.isMap()) {
        for (const auto &e : stored.toMap())
            insertLeaves(db, path.isEmpty() ? e.key : path + QLatin1Char('/') + e.key, e.value);
        return;
    }
    auto st = db.prepare(QStringLiteral("INSERT INTO tree(path, kind, v) VALUES (?1, ?2, ?3)"));
    st.bind(1, path);
    switch (stored.type()) {
    case Value::Type::Bool:
        st.bind(2, qint64(Bool)).bind(3, qint64(stored.toBool() ? 1 : 0));
        break;
    case Value::Type::Int:
        st.bind(2, qint64(Int)).bind(3, stored.toInt());
        break;
    case Value::Type::Double:
        st.bind(2, qint64(Double)).bind(3, stored.toDouble());
        break;
    case Value::Type::String: {
        const QByteArray utf8 = stored.toString().toUtf8();
        if (utf8.size() > kInlineTextBytes)
            st.bind(2, qint64(LongText)).bind(3, storeLongText(db, utf8));
        else
            st.bind(2, qint64(Text)).bindUtf8(3, utf8);
        break;
    }
    default:
        throw invalidArgument(QStringLiteral("Cannot store a value of this kind at /%1.").arg(path));
    }
    st.exec();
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
    if (maxIndex < 2 * qint64(keys.size()))
        return maxIndex + 1;
    return std::nullopt;
}

Value childAt(const Value &stored, const QStringList &rel)
{
    const Value *v = &stored;
    for (const QString &k : rel) {
        if (!v->isMap())
            return Value();
        v = &(*v)[k];
    }
    return *v;
}

} // namespace

void createSchema(SqliteDb &db)
{
    db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS tree(path TEXT PRIMARY KEY, kind INTEGER NOT NULL, v) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS tree_texts(id INTEGER PRIMARY KEY, v TEXT NOT NULL);"
        "CREATE TRIGGER IF NOT EXISTS tree_text_gone AFTER DELETE ON tree WHEN old.kind = 5 "
        "  BEGIN DELETE FROM tree_texts WHERE id = old.v; END;"));
    static_assert(LongText == 5);
    // Long texts of files made before they were kept apart move there.
    QList<std::pair<QString, QString>> stillInline;
    {
        auto st = db.prepare(QStringLiteral("SELECT path, v FROM tree WHERE kind = ?1 AND length(CAST(v AS BLOB)) > ?2"));
        st.bind(1, qint64(Text)).bind(2, qint64(kInlineTextBytes));
        while (st.step())
            stillInline.append({st.textAt(0), st.textAt(1)});
    }
    for (const auto &[path, text] : std::as_const(stillInline)) {
        db.prepare(QStringLiteral("DELETE FROM tree WHERE path = ?1")).bind(1, path).exec();
        insertLeaves(db, path, Value(text));
    }
}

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
    if (ra == 3 || ra == 4)
        return compareValues(a, b);
    return 0;
}

namespace {

Value normalizeAt(const Value &value, const QString &path, int depth)
{
    if (depth > kMaxStoredDepth)
        throw tooDeep(QStringLiteral("The value at /%1").arg(path.section(QLatin1Char('/'), 0, 2)));
    switch (value.type()) {
    case Value::Type::Null:
    case Value::Type::Bool:
    case Value::Type::Int:
        return value;
    case Value::Type::String:
        if (hasUnpairedSurrogate(value.toString()))
            throw unpairedSurrogate(QStringLiteral("The value at /%1").arg(path));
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
            if (!isValidKey(e.key))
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

Value normalizeForWrite(const Value &value, const QString &path)
{
    // A node's depth is the number of keys that lead to it from the root.
    return normalizeAt(value, path, int(splitPath(path).size()));
}

Value readStored(SqliteDb &db, const QStringList &segments)
{
    // The leaf lookup and the range scan see one state of the file: another process may turn the
    // node from a leaf into a map between two separate reads.
    return db.readTransaction([&] {
        if (segments.isEmpty()) {
            Value root;
            auto st = db.prepare(QStringLiteral("SELECT path, kind, v FROM tree"));
            while (st.step())
                placeLeaf(root, splitPath(st.textAt(0)), 0, leafValue(db, st, 1, 2));
            return root;
        }
        const QString path = joinPath(segments);
        {
            auto st = db.prepare(QStringLiteral("SELECT kind, v FROM tree WHERE path = ?1"));
            st.bind(1, path);
            if (st.step())
                return leafValue(db, st, 0, 1);
        }
        Value node;
        auto st = db.prepare(QStringLiteral("SELECT path, kind, v FROM tree WHERE path >= ?1 AND path < ?2"));
        st.bind(1, path + QLatin1Char('/'));
        st.bind(2, path + QLatin1Char('0'));
        const qsizetype depth = segments.size();
        while (st.step())
            placeLeaf(node, splitPath(st.textAt(0)), depth, leafValue(db, st, 1, 2));
        return node;
    });
}

Value readLeaf(SqliteDb &db, const QStringList &segments)
{
    auto st = db.prepare(QStringLiteral("SELECT kind, v FROM tree WHERE path = ?1"));
    st.bind(1, joinPath(segments));
    return st.step() ? leafValue(db, st, 0, 1) : Value();
}

Value exportValue(const Value &stored)
{
    if (!stored.isMap())
        return stored;
    const RecordMap &map = stored.toMap();
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) { return compareKeys(a, b) < 0; });

    if (const auto length = arrayLength(keys)) {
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

void writeStored(SqliteDb &db, const QStringList &segments, const Value &stored)
{
    const QString path = joinPath(segments);
    if (segments.isEmpty()) {
        db.prepare(QStringLiteral("DELETE FROM tree")).exec();
    } else {
        db.prepare(QStringLiteral("DELETE FROM tree WHERE path = ?1")).bind(1, path).exec();
        db.prepare(QStringLiteral("DELETE FROM tree WHERE path >= ?1 AND path < ?2"))
            .bind(1, path + QLatin1Char('/'))
            .bind(2, path + QLatin1Char('0'))
            .exec();
        if (!stored.isNull()) {
            // A leaf on the way down turns into a node that holds this value.
            for (qsizetype i = 1; i < segments.size(); ++i)
                db.prepare(QStringLiteral("DELETE FROM tree WHERE path = ?1"))
                    .bind(1, QStringList(segments.mid(0, i)).join(QLatin1Char('/')))
                    .exec();
        }
    }
    if (!stored.isNull())
        insertLeaves(db, path, stored);
}

Value runQuery(SqliteDb &db, const RealtimeQuery &query)
{
    const QStringList segments = splitPath(query.path);
    const Value stored = readStored(db, segments);
    const bool filtered = query.equalTo.has_value() || query.endAt.has_value();
    if (query.order == RealtimeQuery::Order::None) {
        if (filtered)
            throw invalidArgument(QStringLiteral("equalTo and endAt need an ordering (orderByChild or orderByKey)."));
        return exportValue(stored);
    }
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
        if (query.endAt && compareBound(i, *query.endAt) > 0)
            continue;
        out.insert(children.keyAt(i), children.valueAt(i));
    }
    if (out.isEmpty())
        return Value();

    // The result keeps the query's order; only a dense integer-keyed result turns into a list.
    if (const auto length = arrayLength(out.keys())) {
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

} // namespace qv::cloud::embedded::tree
