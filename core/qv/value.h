#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <variant>

namespace qv {

class Value;
class RecordMap;
using ValueList = QList<Value>;

// A geographic point as the document database stores it (degrees).
struct GeoPoint
{
    double latitude = 0.0;
    double longitude = 0.0;
    friend bool operator==(const GeoPoint &, const GeoPoint &) = default;
};

// The one value type for every record the stores hand out or take in.
// Integers and doubles are kept apart: 1 and 1.0 are different kinds, although they compare equal
// numerically through compare(). Lists and maps are shared copy-on-write.
class Value
{
public:
    enum class Type { Null, Bool, Int, Double, String, List, Map, GeoPoint, FieldDelete };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_data(b) {}
    Value(int i) : m_data(qint64(i)) {}
    Value(unsigned i) : m_data(qint64(i)) {}
    Value(long i) : m_data(qint64(i)) {}
    Value(long long i) : m_data(qint64(i)) {}
    Value(double d) : m_data(d) {}
    Value(const QString &s) : m_data(s) {}
    Value(QString &&s) : m_data(std::move(s)) {}
    Value(const char *s) : m_data(QString::fromUtf8(s)) {}
    Value(const QStringList &list);
    Value(const ValueList &list);
    Value(ValueList &&list);
    Value(std::initializer_list<Value> list);
    Value(const RecordMap &map);
    Value(RecordMap &&map);
    Value(const GeoPoint &p) : m_data(p) {}

    // The marker that removes a field when a document is written with merge.
    static Value fieldDelete();

    Type type() const;
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt() const { return type() == Type::Int; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInt() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isList() const { return type() == Type::List; }
    bool isMap() const { return type() == Type::Map; }
    bool isGeoPoint() const { return type() == Type::GeoPoint; }
    bool isFieldDelete() const { return type() == Type::FieldDelete; }

    // Typed reads. A value of another kind gives the fallback; numbers convert between int and double.
    bool toBool(bool fallback = false) const;
    qint64 toInt(qint64 fallback = 0) const;
    double toDouble(double fallback = 0.0) const;
    // The text itself for a text; empty for anything else (see displayText for a printable form).
    QString toString() const;
    GeoPoint toGeoPoint() const;
    const ValueList &toList() const;
    const RecordMap &toMap() const;

    // Mutable access; turns the value into an empty list or map first when it is of another kind.
    ValueList &asList();
    RecordMap &asMap();

    // Map member or list item; a null value when absent or when this is not a map / list.
    const Value &operator[](const QString &key) const;
    const Value &operator[](const char *key) const { return (*this)[QString::fromUtf8(key)]; }
    const Value &at(qsizetype index) const;
    bool contains(const QString &key) const;
    qsizetype size() const; // items of a list, members of a map, 0 otherwise

    // How the value prints in texts shown to the user: numbers as numberText, null as "null",
    // lists as "[a, b]", maps as "{k: v}", the way the pages' string interpolation shows them.
    QString displayText() const;

    // Strict equality: kinds must match (1 != 1.0, "1" != 1) except that int and double never equal.
    bool operator==(const Value &other) const;
    bool operator!=(const Value &other) const { return !(*this == other); }

    // Numeric equality across int/double, text equality, deep equality otherwise.
    bool looselyEquals(const Value &other) const;

private:
    struct DeleteMarker
    {
        friend bool operator==(DeleteMarker, DeleteMarker) { return true; }
    };
    using ListPtr = std::shared_ptr<ValueList>;
    using MapPtr = std::shared_ptr<RecordMap>;
    std::variant<std::monostate, bool, qint64, double, QString, ListPtr, MapPtr, GeoPoint, DeleteMarker> m_data;
};

// A map from text key to Value that keeps insertion order (the order the store returned) and looks
// keys up in constant time.
class RecordMap
{
public:
    struct Entry
    {
        QString key;
        Value value;
    };
    using const_iterator = QList<Entry>::const_iterator;
    using iterator = QList<Entry>::iterator;

    RecordMap() = default;
    RecordMap(std::initializer_list<std::pair<QString, Value>> init);

    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool contains(const QString &key) const { return indexOf(key) >= 0; }
    qsizetype indexOf(const QString &key) const;
    void reserve(qsizetype size) { m_entries.reserve(size); }

    // The value under key, or a null value.
    const Value &value(const QString &key) const;
    const Value &operator[](const QString &key) const { return value(key); }
    // Inserts a null value at the end when the key is new.
    Value &operator[](const QString &key);

    // Replaces in place when the key exists (keeping its position), else appends.
    void insert(const QString &key, const Value &value);
    void insert(const QString &key, Value &&value);
    bool remove(const QString &key);
    Value take(const QString &key);
    void clear();

    QStringList keys() const;
    ValueList values() const;
    const Entry &entryAt(qsizetype i) const { return m_entries.at(i); }
    const QString &keyAt(qsizetype i) const { return m_entries.at(i).key; }
    const Value &valueAt(qsizetype i) const { return m_entries.at(i).value; }
    Value &valueAt(qsizetype i) { return m_entries[i].value; }

    const_iterator begin() const { return m_entries.cbegin(); }
    const_iterator end() const { return m_entries.cend(); }
    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }

    // Order-sensitive comparison.
    bool operator==(const RecordMap &other) const;
    bool operator!=(const RecordMap &other) const { return !(*this == other); }

private:
    // Records and table rows mostly hold 15 to 25 members. Up to this many a linear scan beats
    // hashing: the scan compares key lengths held in the entries themselves, while an index costs
    // a hash per lookup and is built, and copied again on every detach, for each map. The hash
    // index is only built for larger maps.
    static constexpr qsizetype kIndexThreshold = 32;

    void reindexFrom(qsizetype from);
    bool indexed() const { return m_entries.size() > kIndexThreshold; }

    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
};

// The rank of a value's kind in that order (int and double share one).
int typeOrder(Value::Type type);

// Orders two values the way the stores order mixed fields: null < bool < number < text < point < list < map.
// Numbers compare numerically whatever their kind.
int compareValues(const Value &a, const Value &b);

// Orders kinds as compareValues does, but compares within a kind as SQLite does: an integer and a
// double exactly (9007199254740993 above 9007199254740992.0, which a double cannot tell apart) and
// texts by their UTF-8 bytes (code points, not UTF-16 units). Whatever the document store orders or
// filters itself must agree with what SQLite orders and filters for it.
int compareValuesAsSqlite(const Value &a, const Value &b);

} // namespace qv

Q_DECLARE_METATYPE(qv::Value)
Q_DECLARE_METATYPE(qv::RecordMap)
