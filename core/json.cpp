#include "qv/json.h"

#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>
#include <cmath>

namespace qv {

namespace {

const char *const kGeoTag = "__geopoint__";
const char *const kDeleteTag = "__fielddelete__";

// Bytes that a JSON text cannot carry as they are: the quote, the backslash and control characters.
constexpr bool needsEscape(unsigned char c)
{
    return c == '"' || c == '\\' || c < 0x20;
}

void writeString(QByteArray &out, const QString &s)
{
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    const char *p = utf8.constData();
    const char *const end = p + utf8.size();
    while (p < end) {
        const char *run = p;
        while (p < end && !needsEscape(static_cast<unsigned char>(*p)))
            ++p;
        if (p > run)
            out.append(run, p - run);
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        }
    }
    out += '"';
}

void writeInt(QByteArray &out, qint64 i)
{
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, res.ptr - buf);
}

void writeDouble(QByteArray &out, double d)
{
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    const qsizetype n = res.ptr - buf;
    out.append(buf, n);
    if (!std::memchr(buf, '.', n) && !std::memchr(buf, 'e', n) && !std::memchr(buf, 'E', n))
        out += ".0";
}

void indent(QByteArray &out, const JsonOptions &o, int depth)
{
    if (!o.indented)
        return;
    out += '\n';
    out += QByteArray(depth * 2, ' ');
}

void write(QByteArray &out, const Value &v, const JsonOptions &o, int depth)
{
    switch (v.type()) {
    case Value::Type::Null: out += "null"; break;
    case Value::Type::Bool: out += v.toBool() ? "true" : "false"; break;
    case Value::Type::Int: writeInt(out, v.toInt()); break;
    case Value::Type::Double: writeDouble(out, v.toDouble()); break;
    case Value::Type::String: writeString(out, v.toString()); break;
    case Value::Type::GeoPoint: {
        const GeoPoint p = v.toGeoPoint();
        if (o.tagged) {
            out += "{\"";
            out += kGeoTag;
            out += "\":[";
            writeDouble(out, p.latitude);
            out += ',';
            writeDouble(out, p.longitude);
            out += "]}";
        } else {
            out += "{\"latitude\":";
            writeDouble(out, p.latitude);
            out += ",\"longitude\":";
            writeDouble(out, p.longitude);
            out += '}';
        }
        break;
    }
    case Value::Type::FieldDelete:
        if (o.tagged) {
            out += "{\"";
            out += kDeleteTag;
            out += "\":true}";
        } else {
            out += "null";
        }
        break;
    case Value::Type::List: {
        const ValueList &l = v.toList();
        out += '[';
        for (qsizetype i = 0; i < l.size(); ++i) {
            if (i)
                out += ',';
            indent(out, o, depth + 1);
            write(out, l.at(i), o, depth + 1);
        }
        if (!l.isEmpty())
            indent(out, o, depth);
        out += ']';
        break;
    }
    case Value::Type::Map: {
        const RecordMap &m = v.toMap();
        out += '{';
        bool first = true;
        for (const auto &e : m) {
            if (!first)
                out += ',';
            first = false;
            indent(out, o, depth + 1);
            writeString(out, e.key);
            out += o.indented ? ": " : ":";
            write(out, e.value, o, depth + 1);
        }
        if (!m.isEmpty())
            indent(out, o, depth);
        out += '}';
        break;
    }
    }
}

// Texts repeat from record to record (member names above all, and codes such as "1", a module id
// or a city's name): short ones are kept per thread and handed out as shared copies, which spares
// an allocation and a decoding for each and lets records of one shape be recognised by their
// names' addresses. Names and other texts are kept apart, so that the many values cannot push the
// few names out. A text is found by its UTF-8 bytes, which decode to one text only.
struct SharedTexts
{
    static constexpr qsizetype kLongest = 24;
    static constexpr size_t kSlots = 2048;
    static constexpr size_t kProbes = 4;
    struct Slot
    {
        char bytes[kLongest];
        qsizetype size = -1;
        QString text;
    };
    std::vector<Slot> m_slots = std::vector<Slot>(kSlots);

    // Eight bytes at a time: texts of up to kLongest bytes take at most three rounds and a tail.
    static size_t hashOf(const char *p, qsizetype n)
    {
        quint64 h = 0x9e3779b97f4a7c15ull ^ quint64(n);
        for (; n >= 8; p += 8, n -= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            h = (h ^ word) * 0xff51afd7ed558ccdull;
            h ^= h >> 32;
        }
        if (n > 0) {
            quint64 word = 0;
            std::memcpy(&word, p, size_t(n));
            h = (h ^ word) * 0xc4ceb9fe1a85ec53ull;
        }
        return size_t(h ^ (h >> 29));
    }

    // The text of the UTF-8 bytes p[0..n); `ascii` when they are all below 0x80.
    QString get(const char *p, qsizetype n, bool ascii)
    {
        const auto make = [&] { return ascii ? QString::fromLatin1(p, n) : decodeUtf8(p, n); };
        if (n > kLongest)
            return make();
        const size_t h = hashOf(p, n);
        Slot *free = nullptr;
        for (size_t probe = 0; probe < kProbes; ++probe) {
            Slot &slot = m_slots[(h + probe) & (kSlots - 1)];
            if (slot.size == n && std::memcmp(slot.bytes, p, size_t(n)) == 0)
                return slot.text;
            if (slot.size < 0 && !free)
                free = &slot;
        }
        // All taken: one of them, picked by the text, makes way.
        Slot &slot = free ? *free : m_slots[(h + (h >> 20) % kProbes) & (kSlots - 1)];
        std::memcpy(slot.bytes, p, size_t(n));
        slot.size = n;
        slot.text = make();
        return slot.text;
    }
};

struct ThreadTexts
{
    SharedTexts names;
    SharedTexts values;

    SharedTexts &of(bool memberName) { return memberName ? names : values; }
};

// The thread's shared texts; a reader takes them once rather than at each text.
ThreadTexts &threadTexts()
{
    thread_local ThreadTexts texts;
    return texts;
}

class Parser
{
    struct Member
    {
        RecordMap::Entry entry;
        qsizetype offset = 0; // of its name, for errors
    };

public:
    Parser(const QByteArray &text, const JsonOptions &o) : m_p(text.constData()), m_begin(text.constData()),
        m_end(text.constData() + text.size()), m_opts(o) {}

    std::optional<Value> parseDocument()
    {
        skipWs();
        auto v = parseValue(0);
        if (!v)
            return std::nullopt;
        skipWs();
        if (m_p != m_end)
            return fail("unexpected text after the value");
        return v;
    }

    JsonError error;

    // What a failed parse left on the member stack.
    void releaseMembers() { m_members.clear(); }

private:
    std::optional<Value> fail(const char *msg)
    {
        if (error.message.isEmpty()) {
            error.message = QString::fromLatin1(msg);
            error.offset = m_p - m_begin;
        }
        return std::nullopt;
    }

    void skipWs()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool literal(const char *word)
    {
        const size_t n = std::strlen(word);
        if (size_t(m_end - m_p) >= n && std::memcmp(m_p, word, n) == 0) {
            m_p += n;
            return true;
        }
        return false;
    }

    std::optional<Value> parseValue(int depth)
    {
        if (depth > kMaxJsonDepth)
            return fail("nesting too deep");
        if (m_p >= m_end)
            return fail("unexpected end of text");
        switch (*m_p) {
        case 'n': if (literal("null")) return Value(); return fail("invalid literal");
        case 't': if (literal("true")) return Value(true); return fail("invalid literal");
        case 'f': if (literal("false")) return Value(false); return fail("invalid literal");
        case '"': {
            QString s;
            if (!parseString(s))
                return std::nullopt;
            return Value(std::move(s));
        }
        case '[': return parseList(depth);
        case '{': return parseMap(depth);
        default: return parseNumber();
        }
    }

    std::optional<Value> parseNumber()
    {
        const char *start = m_p;
        bool isDouble = false;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (m_p >= m_end || !std::isdigit(static_cast<unsigned char>(*m_p)))
            return fail("invalid number");
        if (*m_p == '0' && m_p + 1 < m_end && std::isdigit(static_cast<unsigned char>(m_p[1])))
            return fail("leading zero in number");
        while (m_p < m_end && std::isdigit(static_cast<unsigned char>(*m_p)))
            ++m_p;
        if (m_p < m_end && *m_p == '.') {
            isDouble = true;
            ++m_p;
            if (m_p >= m_end || !std::isdigit(static_cast<unsigned char>(*m_p)))
                return fail("invalid number");
            while (m_p < m_end && std::isdigit(static_cast<unsigned char>(*m_p)))
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            isDouble = true;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p >= m_end || !std::isdigit(static_cast<unsigned char>(*m_p)))
                return fail("invalid number");
            while (m_p < m_end && std::isdigit(static_cast<unsigned char>(*m_p)))
                ++m_p;
        }
        if (!isDouble) {
            qint64 i = 0;
            auto res = std::from_chars(start, m_p, i);
            if (res.ec == std::errc() && res.ptr == m_p)
                return Value(i);
            // Too large for 64 bits: keep it as a double.
        }
        double d = 0;
        auto res = std::from_chars(start, m_p, d);
        if (res.ec == std::errc::result_out_of_range) {
            // Too small for a double reads as zero, as JSON readers do; too large is an error,
            // never a silent zero.
            if (decimalMagnitude(start, m_p) > 0) {
                m_p = start;
                return fail("number out of range");
            }
            return Value(*start == '-' ? -0.0 : 0.0);
        }
        if (res.ec != std::errc())
            return fail("invalid number");
        return Value(d);
    }

    // The power of ten of the first significant digit of a well-formed number (its magnitude).
    static qint64 decimalMagnitude(const char *p, const char *end)
    {
        if (*p == '-')
            ++p;
        qint64 position = 0; // digits seen before the point, after leading zeros
        bool significant = false;
        qint64 magnitude = 0;
        bool fraction = false;
        for (; p < end && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                fraction = true;
                continue;
            }
            if (!fraction) {
                if (significant || *p != '0') {
                    significant = true;
                    ++position;
                }
                continue;
            }
            --magnitude;
            if (!significant && *p != '0') {
                significant = true;
                position = magnitude + 1;
                break;
            }
        }
        while (p < end && *p != 'e' && *p != 'E')
            ++p;
        qint64 exponent = 0;
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            const bool negative = *p == '-';
            if (*p == '+' || *p == '-')
                ++p;
            for (; p < end && exponent < 1000000; ++p)
                exponent = exponent * 10 + (*p - '0');
            if (negative)
                exponent = -exponent;
        }
        return position - 1 + exponent;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool parseHex4(char16_t &out)
    {
        if (m_end - m_p < 4 || !hexUnit(m_p, &out)) {
            fail("invalid escape");
            return false;
        }
        m_p += 4;
        return true;
    }

    // Fails at the first byte of [p, end) that does not begin a well-formed UTF-8 sequence (an
    // overlong form, an encoded surrogate, a code point past U+10FFFF, a stray or missing
    // continuation byte).
    bool checkUtf8(const char *p, const char *end)
    {
        while (p < end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x80) {
                ++p;
                continue;
            }
            int length = 0;
            unsigned char low = 0x80, high = 0xBF; // range of the second byte
            if (c >= 0xC2 && c <= 0xDF) {
                length = 2;
            } else if (c >= 0xE0 && c <= 0xEF) {
                length = 3;
                if (c == 0xE0)
                    low = 0xA0;
                else if (c == 0xED)
                    high = 0x9F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                length = 4;
                if (c == 0xF0)
                    low = 0x90;
                else if (c == 0xF4)
                    high = 0x8F;
            }
            bool ok = length > 0 && end - p >= length;
            for (int i = 1; ok && i < length; ++i) {
                const unsigned char d = static_cast<unsigned char>(p[i]);
                ok = i == 1 ? (d >= low && d <= high) : (d >= 0x80 && d <= 0xBF);
            }
            if (!ok) {
                m_p = p;
                fail("invalid UTF-8");
                return false;
            }
            p += length;
        }
        return true;
    }

    bool parseString(QString &out, bool memberName = false)
    {
        ++m_p; // opening quote
        // Most texts hold neither escapes nor control characters: they are taken in one piece.
        const char *const start = m_p;
        bool ascii = true;
        const char *q = start;
        while (q < m_end) {
            const unsigned char c = static_cast<unsigned char>(*q);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            ascii = ascii && c < 0x80;
            ++q;
        }
        if (q < m_end && *q == '"') {
            if (!ascii && !m_opts.lenient && !checkUtf8(start, q))
                return false;
            out = m_texts.of(memberName).get(start, q - start, ascii);
            m_p = q + 1;
            return true;
        }
        return parseEscapedString(out);
    }

    bool parseEscapedString(QString &out)
    {
        if (!m_opts.lenient) {
            // Escapes stand for ASCII, so the text's own bytes up to the closing quote are checked
            // as they stand.
            const char *q = m_p;
            while (q < m_end && *q != '"')
                q += *q == '\\' ? 2 : 1;
            if (!checkUtf8(m_p, std::min(q, m_end)))
                return false;
        }
        QByteArray raw;
        QString decoded;
        auto flushRaw = [&] {
            if (!raw.isEmpty()) {
                decoded += decodeUtf8(raw.constData(), raw.size());
                raw.clear();
            }
        };
        while (true) {
            if (m_p >= m_end) {
                fail("unterminated text");
                return false;
            }
            const char c = *m_p++;
            if (c == '"')
                break;
            if (static_cast<unsigned char>(c) < 0x20) {
                --m_p;
                fail("control character in text");
                return false;
            }
            if (c != '\\') {
                raw += c;
                continue;
            }
            if (m_p >= m_end) {
                fail("unterminated text");
                return false;
            }
            const char *const escape = m_p - 1;
            const char e = *m_p++;
            switch (e) {
            case '"': raw += '"'; break;
            case '\\': raw += '\\'; break;
            case '/': raw += '/'; break;
            case 'b': raw += '\b'; break;
            case 'f': raw += '\f'; break;
            case 'n': raw += '\n'; break;
            case 'r': raw += '\r'; break;
            case 't': raw += '\t'; break;
            case 'u': {
                char16_t unit;
                if (!parseHex4(unit))
                    return false;
                flushRaw();
                decoded += QChar(unit);
                if (m_opts.lenient || !QChar::isSurrogate(unit))
                    break;
                // A high surrogate must be followed at once by an escaped low one.
                char16_t low = 0;
                const bool paired = QChar::isHighSurrogate(unit) && m_end - m_p >= 6 && m_p[0] == '\\'
                                    && m_p[1] == 'u' && hexUnit(m_p + 2, &low) && QChar::isLowSurrogate(low);
                if (!paired) {
                    m_p = escape;
                    fail("lone surrogate in escape");
                    return false;
                }
                m_p += 6;
                decoded += QChar(low);
                break;
            }
            default:
                fail("invalid escape");
                return false;
            }
        }
        flushRaw();
        out = decoded;
        return true;
    }

    static bool hexUnit(const char *p, char16_t *out)
    {
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(p[i]);
            if (h < 0)
                return false;
            v = v * 16 + h;
        }
        *out = char16_t(v);
        return true;
    }

    std::optional<Value> parseList(int depth)
    {
        ++m_p;
        ValueList list;
        skipWs();
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            return Value(std::move(list));
        }
        while (true) {
            skipWs();
            auto v = parseValue(depth + 1);
            if (!v)
                return std::nullopt;
            list.append(std::move(*v));
            skipWs();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p < m_end && *m_p == ']') {
                ++m_p;
                return Value(std::move(list));
            }
            return fail("expected ',' or ']'");
        }
    }

    // The store's form of a geographic point, {"__geopoint__":[lat,lng]}, read without building the
    // map and list it is written as; anything else in that form is read by the general way.
    std::optional<Value> parseTaggedPoint()
    {
        static constexpr char kHead[] = "\"__geopoint__\"";
        const char *const start = m_p;
        const auto back = [&]() -> std::optional<Value> {
            m_p = start;
            return std::nullopt;
        };
        if (size_t(m_end - m_p) < sizeof kHead - 1 || std::memcmp(m_p, kHead, sizeof kHead - 1) != 0)
            return back();
        m_p += sizeof kHead - 1;
        double coordinates[2];
        for (int i = 0; i < 2; ++i) {
            skipWs();
            if (m_p >= m_end || *m_p != (i == 0 ? ':' : ','))
                return back();
            ++m_p;
            skipWs();
            if (i == 0) {
                if (m_p >= m_end || *m_p != '[')
                    return back();
                ++m_p;
                skipWs();
            }
            if (m_p >= m_end || !(*m_p == '-' || (*m_p >= '0' && *m_p <= '9')))
                return back();
            const auto number = parseNumber();
            if (!number) {
                error = {};
                return back();
            }
            coordinates[i] = number->toDouble();
        }
        skipWs();
        if (m_p >= m_end || *m_p != ']')
            return back();
        ++m_p;
        skipWs();
        if (m_p >= m_end || *m_p != '}')
            return back();
        ++m_p;
        return Value(GeoPoint{coordinates[0], coordinates[1]});
    }

    std::optional<Value> parseMap(int depth)
    {
        ++m_p;
        skipWs();
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            return Value(RecordMap());
        }
        // The point's numbers lie two levels below its object; where that is too deep, the general
        // way refuses it as it refuses any object of that shape.
        if (m_opts.tagged && depth + 2 <= kMaxJsonDepth && m_p < m_end && *m_p == '"') {
            if (auto point = parseTaggedPoint())
                return point;
        }
        // Members are gathered on a stack shared by all levels, so that each record is made in one
        // allocation of its exact size.
        const size_t base = m_members.size();
        while (true) {
            skipWs();
            if (m_p >= m_end || *m_p != '"')
                return fail("expected a member name");
            Member member;
            member.offset = m_p - m_begin;
            if (!parseString(member.entry.key, true))
                return std::nullopt;
            skipWs();
            if (m_p >= m_end || *m_p != ':')
                return fail("expected ':'");
            ++m_p;
            skipWs();
            auto v = parseValue(depth + 1);
            if (!v)
                return std::nullopt;
            member.entry.value = std::move(*v);
            m_members.push_back(std::move(member));
            skipWs();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p < m_end && *m_p == '}') {
                ++m_p;
                break;
            }
            return fail("expected ',' or '}'");
        }
        auto map = takeMembers(base);
        if (!map)
            return std::nullopt;
        return untag(std::move(*map));
    }

    // The record of the members gathered from `base` on; fails at a member name given twice.
    std::optional<RecordMap> takeMembers(size_t base)
    {
        const auto first = m_members.begin() + qsizetype(base);
        const qsizetype count = qsizetype(m_members.size() - base);
        RecordMap map;
        if (const RecordMap *shape = knownShape(first, count)) {
            // Shares the shape's names and key index; only the members' values are new.
            map = *shape;
            for (qsizetype i = 0; i < count; ++i)
                map.valueAt(i) = std::move((first + i)->entry.value);
            m_members.resize(base);
            return map;
        }
        map.reserve(count);
        bool repeated = false;
        for (qsizetype i = 0; i < count; ++i) {
            RecordMap::Entry &e = (first + i)->entry;
            const qsizetype before = map.size();
            // Of a name given twice the last value wins, in the place of its first appearance.
            map.insert(e.key, std::move(e.value));
            if (map.size() > before)
                continue;
            if (!m_opts.lenient) {
                m_p = m_begin + (first + i)->offset;
                m_members.resize(base);
                fail("duplicate member name");
                return std::nullopt;
            }
            repeated = true;
        }
        m_members.resize(base);
        if (!repeated)
            rememberShape(map);
        return map;
    }

    // Records of one shape (a collection's documents) share their names and key index: a copy of
    // the shape is taken and only its values are set. Member names are shared texts, so a shape is
    // recognised by the addresses of its names; a kept shape holds its names, so no other text can
    // take their addresses meanwhile.
    static constexpr size_t kShapes = 64;
    static constexpr qsizetype kSmallestShape = 4;

    static std::vector<RecordMap> &shapes()
    {
        thread_local std::vector<RecordMap> cache(kShapes);
        return cache;
    }

    template<class NameAt>
    static size_t shapeSlot(qsizetype count, NameAt nameAt)
    {
        size_t h = size_t(count);
        for (qsizetype i = 0; i < count; ++i)
            h = (h ^ reinterpret_cast<quintptr>(nameAt(i).constData())) * 1099511628211ull;
        return (h ^ (h >> 32)) % kShapes;
    }

    const RecordMap *knownShape(std::vector<Member>::iterator first, qsizetype count) const
    {
        if (count < kSmallestShape)
            return nullptr;
        const auto nameAt = [first](qsizetype i) -> const QString & { return (first + i)->entry.key; };
        const RecordMap &shape = shapes()[shapeSlot(count, nameAt)];
        if (shape.size() != count)
            return nullptr;
        for (qsizetype i = 0; i < count; ++i) {
            if (shape.keyAt(i).constData() != nameAt(i).constData())
                return nullptr;
        }
        return &shape;
    }

    static void rememberShape(const RecordMap &map)
    {
        if (map.size() < kSmallestShape)
            return;
        RecordMap shape = map;
        for (qsizetype i = 0; i < shape.size(); ++i)
            shape.valueAt(i) = Value();
        shapes()[shapeSlot(map.size(), [&map](qsizetype i) -> const QString & { return map.keyAt(i); })] =
            std::move(shape);
    }

    Value untag(RecordMap &&map)
    {
        if (m_opts.tagged && map.size() == 1) {
            if (map.keyAt(0) == QLatin1String(kGeoTag)) {
                const Value &pair = map.valueAt(0);
                if (pair.isList() && pair.size() == 2)
                    return Value(GeoPoint{pair.at(0).toDouble(), pair.at(1).toDouble()});
            } else if (map.keyAt(0) == QLatin1String(kDeleteTag)) {
                return Value::fieldDelete();
            }
        }
        return Value(std::move(map));
    }

    // Shared by the parsers of a thread: the space grown for one document serves the next.
    static std::vector<Member> &memberStack()
    {
        thread_local std::vector<Member> stack;
        return stack;
    }

    std::vector<Member> &m_members = memberStack();
    ThreadTexts &m_texts = threadTexts();
    const char *m_p;
    const char *m_begin;
    const char *m_end;
    JsonOptions m_opts;
};

} // namespace

QString JsonError::describe() const
{
    return QStringLiteral("%1 at byte %2").arg(message).arg(offset);
}

QByteArray toJson(const Value &value, JsonOptions options)
{
    QByteArray out;
    appendJson(out, value, options);
    return out;
}

void appendJson(QByteArray &out, const Value &value, JsonOptions options)
{
    write(out, value, options, 0);
}

QString sharedAsciiText(const char *p, qsizetype n, bool memberName)
{
    return threadTexts().of(memberName).get(p, n, true);
}

QString sharedText(const char *p, qsizetype n, bool memberName)
{
    bool ascii = true;
    for (qsizetype i = 0; ascii && i < n; ++i)
        ascii = static_cast<unsigned char>(p[i]) < 0x80;
    return threadTexts().of(memberName).get(p, n, ascii);
}

QString decodeUtf8(const char *p, qsizetype n)
{
    // ASCII, as most stored texts are, needs no decoder: each byte is its character.
    qsizetype i = 0;
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80)
        ++i;
    if (i == n)
        return QString::fromLatin1(p, n);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(p, n));
}

std::optional<Value> fromJson(const QByteArray &text, JsonError *error, JsonOptions options)
{
    Parser p(text, options);
    auto v = p.parseDocument();
    p.releaseMembers();
    if (!v && error)
        *error = p.error;
    return v;
}

} // namespace qv
