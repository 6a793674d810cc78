/*
 * Turns JSON bytes into one Value by recursive descent, in a single pass. fromJson builds a Parser
 * and calls parseDocument, which goes through parseValue to the readers for texts, numbers, lists
 * and maps; lists and maps call parseValue again one level deeper. They all move one shared cursor
 * through the caller's buffer. A failure travels up as an empty optional, or as false from the
 * text helpers, and the first message recorded is kept.
 */
#pragma once

// The JSON reader as the console had it before texts were shared and taken in one piece, kept here
// only so that the store benchmark can print both readers' decoding times in one run. It reads the
// store's tagged form. Not for use outside the benchmarks.

#include <qv/json.h>

#include <charconv>
#include <cstring>
#include <cctype>
#include <optional>

namespace bench::before {

using qv::GeoPoint;
using qv::JsonError;
using qv::JsonOptions;
using qv::RecordMap;
using qv::Value;
using qv::ValueList;
using qv::kMaxJsonDepth;

// An object whose only member has one of these names stands for a special value, not a map; untag
// makes the exchange.
const char *const kGeoTag = "__geopoint__";
const char *const kDeleteTag = "__fielddelete__";

// Good for one document: neither the cursor nor the error is reset after a parse.
class Parser
{
public:
    // Keeps bare pointers into the text, so the byte array must stay alive and unchanged while
    // parsing. The options are copied.
    Parser(const QByteArray &text, const JsonOptions &o) : m_p(text.constData()), m_begin(text.constData()),
        m_end(text.constData() + text.size()), m_opts(o) {}

    std::optional<Value> parseDocument()
    {
        skipWs();
        auto v = parseValue(0);
        if (!v)
            return std::nullopt;
        skipWs();
        // Only white space may follow the value: "1 2" fails here with offset 2.
        if (m_p != m_end)
            return fail("unexpected text after the value");
        return v;
    }

    // Has meaning only after parseDocument returned nothing. The offset counts bytes from the
    // start of the text, not characters.
    JsonError error;

private:
    // Returns an empty optional so that callers can write "return fail(...)"; the bool helpers
    // call it and return false themselves. Only the first message is kept, so an outer level
    // cannot hide the place where parsing broke.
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
        // The length is checked first so that memcmp stays inside the buffer. The cursor moves
        // only on a match, which leaves an error offset at the start of the word. What follows the
        // word is left to the caller: "nullx" matches here and fails on the x.
        if (size_t(m_end - m_p) >= n && std::memcmp(m_p, word, n) == 0) {
            m_p += n;
            return true;
        }
        return false;
    }

    std::optional<Value> parseValue(int depth)
    {
        // The outermost value has depth 0, so kMaxJsonDepth itself is still accepted. The limit
        // bounds the recursion, and with it the stack that nested input can use.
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
        // Any other first byte ends up here too, so a stray letter is reported as an invalid
        // number.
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
        // "0" and "0.5" pass, while "012" and "-012" are refused.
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
            // Whole numbers stay exact as qint64. 9223372036854775808 is one too large, so it
            // falls through to the double below; "1e2" never comes here and reads as the double
            // 100.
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
                // The cursor goes back so that the reported offset is the start of the number.
                m_p = start;
                return fail("number out of range");
            }
            // The sign survives: "-1e-400" gives -0.0.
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
                // Leading zeros are not counted, so "125" ends with position 3 and, through the
                // final minus 1, magnitude 2.
                if (significant || *p != '0') {
                    significant = true;
                    ++position;
                }
                continue;
            }
            --magnitude;
            if (!significant && *p != '0') {
                significant = true;
                // For "0.001" magnitude has reached -3 at the 1, so position becomes -2 and the
                // result is -2 - 1 = -3.
                position = magnitude + 1;
                break;
            }
        }
        // The loop above may have stopped in the middle of the fraction; the remaining digits do
        // not change the magnitude.
        while (p < end && *p != 'e' && *p != 'E')
            ++p;
        qint64 exponent = 0;
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            const bool negative = *p == '-';
            if (*p == '+' || *p == '-')
                ++p;
            // Stops taking digits once the exponent reaches a million, so a very long one cannot
            // overflow; the value stays below ten million.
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
        if (m_end - m_p < 4) {
            fail("invalid escape");
            return false;
        }
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(m_p[i]);
            if (h < 0) {
                fail("invalid escape");
                return false;
            }
            v = v * 16 + h;
        }
        m_p += 4;
        out = char16_t(v);
        return true;
    }

    bool parseString(QString &out)
    {
        ++m_p; // opening quote
        // Plain bytes are gathered here and converted together, because a UTF-8 character may span
        // several bytes and cannot be decoded one byte at a time.
        QByteArray raw;
        QString decoded;
        auto flushRaw = [&] {
            if (!raw.isEmpty()) {
                decoded += QString::fromUtf8(raw);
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
            // The cast matters where char is signed: bytes of 0x80 and above would be negative and
            // be taken for control characters.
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
                break;
            }
            default:
                fail("invalid escape");
                return false;
            }
        }
        flushRaw();
        // The caller's text is set only on success.
        out = decoded;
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
                // After a comma a value must follow, so "[1,]" fails in parseValue on the bracket.
                continue;
            }
            if (m_p < m_end && *m_p == ']') {
                ++m_p;
                return Value(std::move(list));
            }
            return fail("expected ',' or ']'");
        }
    }

    std::optional<Value> parseMap(int depth)
    {
        ++m_p;
        RecordMap map;
        skipWs();
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            // An empty map needs no untag, which looks for exactly one member.
            return Value(std::move(map));
        }
        while (true) {
            skipWs();
            // Also catches a trailing comma: in {"a":1,} the closing brace is met where a name
            // must be.
            if (m_p >= m_end || *m_p != '"')
                return fail("expected a member name");
            QString key;
            if (!parseString(key))
                return std::nullopt;
            skipWs();
            if (m_p >= m_end || *m_p != ':')
                return fail("expected ':'");
            ++m_p;
            skipWs();
            auto v = parseValue(depth + 1);
            if (!v)
                return std::nullopt;
            map.insert(key, std::move(*v));
            skipWs();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p < m_end && *m_p == '}') {
                ++m_p;
                // Inner maps pass through here before outer ones, so a tagged object is already
                // replaced when its parent stores it.
                return untag(std::move(map));
            }
            return fail("expected ',' or '}'");
        }
    }

    Value untag(RecordMap &&map)
    {
        if (m_opts.tagged && map.size() == 1) {
            if (map.keyAt(0) == QLatin1String(kGeoTag)) {
                const Value &pair = map.valueAt(0);
                // {"__geopoint__":[1.5,2]} becomes a GeoPoint. With anything but a list of two,
                // the object stays an ordinary map.
                if (pair.isList() && pair.size() == 2)
                    return Value(GeoPoint{pair.at(0).toDouble(), pair.at(1).toDouble()});
            } else if (map.keyAt(0) == QLatin1String(kDeleteTag)) {
                // The member's value is not looked at; the name alone decides.
                return Value::fieldDelete();
            }
        }
        return Value(std::move(map));
    }

    const char *m_p;
    // Kept only to work out error offsets.
    const char *m_begin;
    const char *m_end;
    JsonOptions m_opts;
};


inline std::optional<Value> fromJson(const QByteArray &text)
{
    // Tagged reading is always on here. The Parser is local, so its error message is gone on
    // return and callers learn only that parsing failed.
    Parser p(text, JsonOptions{.tagged = true});
    return p.parseDocument();
}

} // namespace bench::before
