/*
 * Implements a value that can hold null, a scalar, a text, a geo point, a list, a map or a delete
 * marker, together with the map type that keeps entries in order of insertion. Lists and maps sit
 * behind shared pointers, so copies are cheap, and write access clones a shared one first. Reading
 * a value as the wrong kind gives a fallback or a shared empty object instead of failing. Two
 * total comparisons share one template, while equality comes in a strict and a loose form. The map
 * searches its entries one by one while small and through an index once larger, and each change
 * must keep that index in step.
 */
#include "qv/value.h"

#include "qv/number_text.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Lookups that return a reference need an object to refer to on a miss. This one lives as long as
// the program and is const, so all callers can share it.
const Value &nullValue()
{
    static const Value v;
    return v;
}

const ValueList &emptyList()
{
    static const ValueList l;
    return l;
}

const RecordMap &emptyMap()
{
    static const RecordMap m;
    return m;
}

} // namespace

// Ranks values of different types. Int and Double share a rank so that 1, 1.5 and 2 sort by
// amount. The ranks are independent of the order of alternatives in m_data: GeoPoint comes before
// List here.
int typeOrder(Value::Type t)
{
    switch (t) {
    case Value::Type::Null: return 0;
    case Value::Type::Bool: return 1;
    case Value::Type::Int:
    case Value::Type::Double: return 2;
    case Value::Type::String: return 3;
    case Value::Type::GeoPoint: return 4;
    case Value::Type::List: return 5;
    case Value::Type::Map: return 6;
    case Value::Type::FieldDelete: return 7;
    }
    return 8;
}

namespace {

// Two integers compare exactly, but a mixed pair goes through double: the integer 9007199254740993
// and the real 9007199254740992.0 come out equal.
int compareNumbers(const Value &a, const Value &b)
{
    if (a.isInt() && b.isInt()) {
        const qint64 x = a.toInt(), y = b.toInt();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = a.toDouble(), y = b.toDouble();
    // NaN sorts before every other number, as the document database does.
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) ? (std::isnan(y) ? 0 : -1) : 1;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// As SQLite compares an integer with a real: converting the integer to a double would round any
// integer beyond 2^53 onto a neighbour.
int compareIntWithDouble(qint64 i, double r)
{
    if (std::isnan(r))
        return 1; // NaN before every other number, as compareNumbers puts it
    // These bounds are -2^63 and 2^63, which a double holds exactly. Outside them the cast below
    // would be undefined, and infinities are settled here as well. -2^63 itself fits a qint64 but
    // 2^63 does not, hence < here and >= below.
    if (r < -9223372036854775808.0)
        return 1;
    if (r >= 9223372036854775808.0)
        return -1;
    const qint64 whole = qint64(r); // toward zero, so only the fraction of r is left to compare
    // With i = 4 and r = 3.5 the whole parts 4 and 3 decide. With i = 3 they tie, and 3.0 against
    // 3.5 gives -1 below; -3 against -3.5 gives 1.
    if (i != whole)
        return i < whole ? -1 : 1;
    const double x = double(i); // exact: i is the whole part of r, which a double holds
    return x < r ? -1 : (x > r ? 1 : 0);
}

// Only mixed pairs need the exact route; with the real on the left the arguments are swapped and
// the sign turned. 9007199254740993 against 9007199254740992.0 gives 1 here, not 0.
int compareNumbersExactly(const Value &a, const Value &b)
{
    if (a.isInt() && b.isDouble())
        return compareIntWithDouble(a.toInt(), b.toDouble());
    if (a.isDouble() && b.isInt())
        return -compareIntWithDouble(b.toInt(), a.toDouble());
    return compareNumbers(a, b);
}

int compareTexts(const QString &a, const QString &b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// UTF-16 units order as code points, and so as UTF-8 bytes, except that a surrogate (U+D800 to
// U+DFFF, half of a character beyond U+FFFF) must come after U+E000 to U+FFFF.
int compareCodePoints(const QString &a, const QString &b)
{
    // Closes the gap left by the surrogates and puts them last: U+E000 to U+FFFF map to 0xD800 to
    // 0xF7FF, and surrogates to 0xF800 to 0xFFFF.
    const auto rank = [](char16_t c) { return c < 0xD800 ? int(c) : (c >= 0xE000 ? c - 0x800 : c + 0x2000); };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x != y)
            return rank(x) < rank(y) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The flag selects the number and text rules and is passed on to nested values. Once the ranks are
// equal the types are too, except for Int against Double, so switching on the type of a alone is
// enough.
template<bool kAsSqlite>
int compareWith(const Value &a, const Value &b)
{
    const int ra = typeOrder(a.type()), rb = typeOrder(b.type());
    if (ra != rb)
        return ra < rb ? -1 : 1;
    const auto texts = kAsSqlite ? compareCodePoints : compareTexts;
    switch (a.type()) {
    case Value::Type::Null:
    case Value::Type::FieldDelete: return 0;
    case Value::Type::Bool: return int(a.toBool()) - int(b.toBool());
    case Value::Type::Int:
    case Value::Type::Double: return kAsSqlite ? compareNumbersExactly(a, b) : compareNumbers(a, b);
    case Value::Type::String: return texts(a.toString(), b.toString());
    case Value::Type::GeoPoint: {
        const GeoPoint p = a.toGeoPoint(), q = b.toGeoPoint();
        if (p.latitude != q.latitude)
            return p.latitude < q.latitude ? -1 : 1;
        if (p.longitude != q.longitude)
            return p.longitude < q.longitude ? -1 : 1;
        return 0;
    }
    // The first differing element decides, then the length: [1, 9] comes before [2], and [1]
    // before [1, 0].
    case Value::Type::List: {
        const ValueList &x = a.toList(), &y = b.toList();
        for (qsizetype i = 0; i < qMin(x.size(), y.size()); ++i)
            if (int c = compareWith<kAsSqlite>(x.at(i), y.at(i)))
                return c;
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    // Entries are paired by position, the key before the value, and a map that is the beginning of
    // another comes first. Keys are not sorted for this, so the order of entries counts.
    case Value::Type::Map: {
        const RecordMap &x = a.toMap(), &y = b.toMap();
        for (qsizetype i = 0; i < qMin(x.size(), y.size()); ++i) {
            if (int c = texts(x.keyAt(i), y.keyAt(i)))
                return c;
            if (int c = compareWith<kAsSqlite>(x.valueAt(i), y.valueAt(i)))
                return c;
        }
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    }
    return 0;
}

} // namespace

Value::Value(const QStringList &list)
{
    auto l = std::make_shared<ValueList>();
    l->reserve(list.size());
    for (const QString &s : list)
        l->append(Value(s));
    m_data = std::move(l);
}

// Each of these constructors wraps its container in a new shared object with a single owner, so a
// first asList or asMap on the result can write in place.
Value::Value(const ValueList &list) : m_data(std::make_shared<ValueList>(list)) {}
Value::Value(ValueList &&list) : m_data(std::make_shared<ValueList>(std::move(list))) {}
Value::Value(std::initializer_list<Value> list) : m_data(std::make_shared<ValueList>(list)) {}
Value::Value(const RecordMap &map) : m_data(std::make_shared<RecordMap>(map)) {}
Value::Value(RecordMap &&map) : m_data(std::make_shared<RecordMap>(std::move(map))) {}

// The marker is a type of its own, so it is not equal to null and cannot be mistaken for a stored
// null.
Value Value::fieldDelete()
{
    Value v;
    v.m_data = DeleteMarker{};
    return v;
}

// The numbers are positions in the variant m_data. Adding or moving an alternative there means
// changing this switch with it.
Value::Type Value::type() const
{
    switch (m_data.index()) {
    case 0: return Type::Null;
    case 1: return Type::Bool;
    case 2: return Type::Int;
    case 3: return Type::Double;
    case 4: return Type::String;
    case 5: return Type::List;
    case 6: return Type::Map;
    case 7: return Type::GeoPoint;
    default: return Type::FieldDelete;
    }
}

bool Value::toBool(bool fallback) const
{
    if (const bool *b = std::get_if<bool>(&m_data))
        return *b;
    return fallback;
}

// Reals are cut toward zero, so -2.7 gives -2, while NaN and the infinities give the fallback.
// Texts are not parsed.
qint64 Value::toInt(qint64 fallback) const
{
    if (const qint64 *i = std::get_if<qint64>(&m_data))
        return *i;
    if (const double *d = std::get_if<double>(&m_data)) {
        if (!std::isfinite(*d))
            return fallback;
        return qint64(std::trunc(*d));
    }
    return fallback;
}

double Value::toDouble(double fallback) const
{
    if (const double *d = std::get_if<double>(&m_data))
        return *d;
    if (const qint64 *i = std::get_if<qint64>(&m_data))
        return double(*i);
    return fallback;
}

QString Value::toString() const
{
    if (const QString *s = std::get_if<QString>(&m_data))
        return *s;
    return {};
}

GeoPoint Value::toGeoPoint() const
{
    if (const GeoPoint *p = std::get_if<GeoPoint>(&m_data))
        return *p;
    return {};
}

// Any other kind gives the shared empty list, so a caller can loop without testing first.
const ValueList &Value::toList() const
{
    if (const ListPtr *l = std::get_if<ListPtr>(&m_data))
        return **l;
    return emptyList();
}

const RecordMap &Value::toMap() const
{
    if (const MapPtr *m = std::get_if<MapPtr>(&m_data))
        return **m;
    return emptyMap();
}

// Anything that is not a list is replaced by an empty one, and the old content is lost. A list
// shared with another Value is cloned first, so the other does not see the write. Do not keep the
// reference across a copy of this Value: later writes through it would reach the copy too.
ValueList &Value::asList()
{
    ListPtr *l = std::get_if<ListPtr>(&m_data);
    if (!l) {
        m_data = std::make_shared<ValueList>();
        l = std::get_if<ListPtr>(&m_data);
    } else if (l->use_count() > 1) {
        *l = std::make_shared<ValueList>(**l);
    }
    return **l;
}

// Works as asList does. The clone goes one level deep: lists and maps inside it stay shared until
// they are themselves opened for writing.
RecordMap &Value::asMap()
{
    MapPtr *m = std::get_if<MapPtr>(&m_data);
    if (!m) {
        m_data = std::make_shared<RecordMap>();
        m = std::get_if<MapPtr>(&m_data);
    } else if (m->use_count() > 1) {
        *m = std::make_shared<RecordMap>(**m);
    }
    return **m;
}

// A value that is no map gives null, as a missing key does, so lookups can be chained without
// tests. Use contains to tell a missing key from a stored null.
const Value &Value::operator[](const QString &key) const
{
    if (const MapPtr *m = std::get_if<MapPtr>(&m_data))
        return (*m)->value(key);
    return nullValue();
}

const Value &Value::at(qsizetype index) const
{
    if (const ListPtr *l = std::get_if<ListPtr>(&m_data)) {
        if (index >= 0 && index < (*l)->size())
            return (*l)->at(index);
    }
    return nullValue();
}

bool Value::contains(const QString &key) const
{
    if (const MapPtr *m = std::get_if<MapPtr>(&m_data))
        return (*m)->contains(key);
    return false;
}

// Counts elements or entries; a text gives 0, not its length.
qsizetype Value::size() const
{
    if (const ListPtr *l = std::get_if<ListPtr>(&m_data))
        return (*l)->size();
    if (const MapPtr *m = std::get_if<MapPtr>(&m_data))
        return (*m)->size();
    return 0;
}

// Meant for reading, not for parsing back: texts carry no quotes, so a list of "a, b" and a list
// of "a" and "b" both show as [a, b].
QString Value::displayText() const
{
    switch (type()) {
    case Type::Null: return QStringLiteral("null");
    case Type::Bool: return toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Int: return numberText(toInt());
    case Type::Double: return numberText(toDouble());
    case Type::String: return toString();
    case Type::GeoPoint: {
        const GeoPoint p = toGeoPoint();
        return QStringLiteral("GeoPoint(%1, %2)").arg(numberText(p.latitude), numberText(p.longitude));
    }
    case Type::List: {
        QStringList parts;
        for (const Value &v : toList())
            parts << v.displayText();
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Type::Map: {
        QStringList parts;
        for (const auto &e : toMap())
            parts << e.key + QStringLiteral(": ") + e.value.displayText();
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Type::FieldDelete: return QStringLiteral("FieldValue.delete()");
    }
    return {};
}

// Strict about type: the integer 1 is not equal to the real 1.0. NaN equals NaN here, unlike in
// plain double arithmetic, so a separately built list holding NaN can still equal its twin.
bool Value::operator==(const Value &other) const
{
    if (m_data.index() != other.m_data.index())
        return false;
    switch (type()) {
    // Copies share their list or map (copy-on-write): one is equal to itself without a walk.
    case Type::List: return &toList() == &other.toList() || toList() == other.toList();
    case Type::Map: return &toMap() == &other.toMap() || toMap() == other.toMap();
    case Type::Double: {
        const double a = toDouble(), b = other.toDouble();
        return a == b || (std::isnan(a) && std::isnan(b));
    }
    default: return m_data == other.m_data;
    }
}

// Numbers match by amount and maps by key, at any depth, so {a: 1, b: 2} matches {b: 2.0, a: 1}
// although == says no.
bool Value::looselyEquals(const Value &other) const
{
    if (isNumber() && other.isNumber())
        return compareNumbers(*this, other) == 0;
    if (isList() && other.isList()) {
        const ValueList &a = toList(), &b = other.toList();
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (!a.at(i).looselyEquals(b.at(i)))
                return false;
        return true;
    }
    if (isMap() && other.isMap()) {
        const RecordMap &a = toMap(), &b = other.toMap();
        if (a.size() != b.size())
            return false;
        // Keys are unique and the sizes agree, so finding each key of a in b is enough. The
        // contains test matters because value gives null for a missing key, which would match a
        // stored null.
        for (const auto &e : a)
            if (!b.contains(e.key) || !e.value.looselyEquals(b.value(e.key)))
                return false;
        return true;
    }
    return *this == other;
}

int compareValues(const Value &a, const Value &b)
{
    return compareWith<false>(a, b);
}

// Differs from compareValues when an integer meets a real and in the order of texts. U+1F600
// starts with the unit 0xD83D, so compareValues puts it before U+FF5E; here it comes after.
int compareValuesAsSqlite(const Value &a, const Value &b)
{
    return compareWith<true>(a, b);
}

// For a repeated key the last value wins, but the entry keeps the place of the first.
RecordMap::RecordMap(std::initializer_list<std::pair<QString, Value>> init)
{
    for (const auto &[k, v] : init)
        insert(k, v);
}

qsizetype RecordMap::indexOf(const QString &key) const
{
    if (indexed())
        return m_index.value(key, -1);
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).key == key)
            return i;
    return -1;
}

const Value &RecordMap::value(const QString &key) const
{
    const qsizetype i = indexOf(key);
    return i < 0 ? nullValue() : m_entries.at(i).value;
}

// A missing key is appended at the end with a null value, so even a read through this operator
// adds it. The reference holds only until the map next changes.
Value &RecordMap::operator[](const QString &key)
{
    const qsizetype i = indexOf(key);
    if (i >= 0)
        return m_entries[i].value;
    m_entries.append(Entry{key, Value()});
    // The append that first exceeds kIndexThreshold builds the index for all entries. Later
    // appends add just their own position, and below the threshold no index is kept.
    if (m_entries.size() == kIndexThreshold + 1)
        reindexFrom(0);
    else if (indexed())
        m_index.insert(key, m_entries.size() - 1);
    return m_entries.last().value;
}

void RecordMap::insert(const QString &key, const Value &value)
{
    (*this)[key] = value;
}

void RecordMap::insert(const QString &key, Value &&value)
{
    (*this)[key] = std::move(value);
}

// The remaining entries keep their order. The removed key is taken out of the index separately,
// because reindexFrom rewrites only keys still present. When the map shrinks to the threshold the
// index is emptied, so no stale position survives until it is built again.
bool RecordMap::remove(const QString &key)
{
    const qsizetype pos = indexOf(key);
    if (pos < 0)
        return false;
    m_entries.removeAt(pos);
    if (indexed()) {
        m_index.remove(key);
        reindexFrom(pos);
    } else {
        m_index.clear();
    }
    return true;
}

Value RecordMap::take(const QString &key)
{
    const qsizetype pos = indexOf(key);
    if (pos < 0)
        return Value();
    Value v;
    // Swapped out rather than copied, so a list or map inside gains no second owner and can later
    // be written without a clone.
    std::swap(v, m_entries[pos].value);
    remove(key);
    return v;
}

void RecordMap::clear()
{
    m_entries.clear();
    m_index.clear();
}

QStringList RecordMap::keys() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        out << e.key;
    return out;
}

ValueList RecordMap::values() const
{
    ValueList out;
    out.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        out << e.value;
    return out;
}

// The order of entries counts: {a: 1, b: 2} and {b: 2, a: 1} differ here, though looselyEquals
// accepts them.
bool RecordMap::operator==(const RecordMap &other) const
{
    if (m_entries.size() != other.m_entries.size())
        return false;
    // Copies of one map share their entries until one is written.
    if (m_entries.constData() == other.m_entries.constData())
        return true;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).key != other.m_entries.at(i).key || m_entries.at(i).value != other.m_entries.at(i).value)
            return false;
    }
    return true;
}

// Entries before from must already have the right position. After removing position 2 of 20, the
// old 3 to 19 have moved to 2 to 18, and just those are written again.
void RecordMap::reindexFrom(qsizetype from)
{
    if (!indexed())
        return;
    for (qsizetype i = from; i < m_entries.size(); ++i)
        m_index[m_entries.at(i).key] = i;
}

} // namespace qv
