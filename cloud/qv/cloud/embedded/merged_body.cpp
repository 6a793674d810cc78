/*
 * Merges a write into a document body kept as JSON text without decoding that body. The stored
 * text is scanned once to find where each top-level member begins and ends. Untouched members are
 * then copied byte for byte, and only the written values are encoded. The scan is strict and the
 * merge gives up with nullopt on whatever it cannot prove equal to a full decode and rewrite, such
 * as whitespace between tokens, escaped names or duplicate members; so nullopt does not mean that
 * the stored text is bad.
 */
#include "qv/cloud/embedded/merged_body.h"

#include <qv/json.h>

#include <QVarLengthArray>

#include <charconv>
#include <cstring>

namespace qv::cloud::embedded {

namespace {

// Bounds the recursion through value(), list() and map(). A member's value starts at depth 1, so
// one at depth 65 is refused.
constexpr int kMaxDepth = 64;

// Walks JSON text without building values, accepting a part of what the store's lenient reader
// accepts: every text it passes, the reader reads. Each step returns false when it cannot vouch
// for what it meets.
class Scanner
{
public:
    Scanner(const char *p, const char *end) : m_p(p), m_end(end) {}

    // Read before and after a step, this gives the exact span of text the step walked over.
    const char *at() const { return m_p; }
    bool atEnd() const { return m_p == m_end; }
    // Moves on only when c is next; otherwise the position stays, so a caller can try another
    // character. No whitespace is skipped anywhere.
    bool take(char c)
    {
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    bool value(int depth)
    {
        if (depth > kMaxDepth || m_p >= m_end)
            return false;
        switch (*m_p) {
        case 'n': return literal("null");
        case 't': return literal("true");
        case 'f': return literal("false");
        case '"': return string();
        case '[': return list(depth);
        case '{': return map(depth);
        default: return number();
        }
    }

    bool string()
    {
        if (!take('"'))
            return false;
        while (m_p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            // Raw control characters must be escaped in JSON.
            if (c < 0x20)
                return false;
            if (c != '\\') {
                ++m_p;
                continue;
            }
            if (m_end - m_p < 2)
                return false;
            switch (m_p[1]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': m_p += 2; break;
            case 'u': {
                if (m_end - m_p < 6)
                    return false;
                unsigned code = 0;
                const auto r = std::from_chars(m_p + 2, m_p + 6, code, 16);
                // Fewer than four hex digits stop the parse before m_p + 6. Surrogates are refused
                // even as a valid pair, since halves are not matched up here.
                if (r.ec != std::errc() || r.ptr != m_p + 6 || (code >= 0xD800 && code <= 0xDFFF))
                    return false;
                m_p += 6;
                break;
            }
            default: return false;
            }
        }
        return false;
    }

private:
    // Does not look at what follows the word: "nullx" passes here and fails in the caller, which
    // finds neither a comma nor a closing bracket.
    bool literal(const char *word)
    {
        const size_t n = std::strlen(word);
        if (size_t(m_end - m_p) >= n && std::memcmp(m_p, word, n) == 0) {
            m_p += n;
            return true;
        }
        return false;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // The reader's grammar of numbers; an integer beyond 64 bits is read as a double, which must
    // be in range.
    bool number()
    {
        const char *start = m_p;
        bool isDouble = false;
        take('-');
        if (m_p >= m_end || !isDigit(*m_p))
            return false;
        // A leading zero may not be followed by a digit: 0 and 0.5 pass, 01 does not.
        if (*m_p == '0' && m_p + 1 < m_end && isDigit(m_p[1]))
            return false;
        while (m_p < m_end && isDigit(*m_p))
            ++m_p;
        if (take('.')) {
            isDouble = true;
            if (m_p >= m_end || !isDigit(*m_p))
                return false;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            isDouble = true;
            ++m_p;
            if (!take('+'))
                take('-');
            if (m_p >= m_end || !isDigit(*m_p))
                return false;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        // 9223372036854775808 is one too large for qint64, so it falls through to the double
        // below; 1e999 is out of range there too and is refused.
        if (!isDouble) {
            qint64 i = 0;
            const auto r = std::from_chars(start, m_p, i);
            if (r.ec == std::errc() && r.ptr == m_p)
                return true;
        }
        double d = 0;
        const auto r = std::from_chars(start, m_p, d);
        return r.ec == std::errc() && r.ptr == m_p;
    }

    bool list(int depth)
    {
        // value() has already seen the bracket. A trailing comma fails, because value() is then
        // asked to read the closing bracket.
        ++m_p;
        if (take(']'))
            return true;
        do {
            if (!value(depth + 1))
                return false;
        } while (take(','));
        return take(']');
    }

    bool map(int depth)
    {
        ++m_p;
        if (take('}'))
            return true;
        do {
            if (!string() || !take(':') || !value(depth + 1))
                return false;
        } while (take(','));
        return take('}');
    }

    const char *m_p;
    const char *m_end;
};

// A member name as it stands in the text, quotes included, that compares as its text does.
bool isPlainName(QByteArrayView quoted)
{
    for (qsizetype i = 1; i + 1 < quoted.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(quoted[i]);
        if (c < 0x20 || c > 0x7e || c == '\\' || c == '"')
            return false;
    }
    return true;
}

// Appends the name quoted, as JSON text writes it, when it is a plain one (above); false otherwise.
bool appendPlainName(QByteArray &out, const QString &name)
{
    // On false a partial name stays in out, so the caller must drop the buffer.
    out += '"';
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == '\\' || u == '"')
            return false;
        out += char(u);
    }
    out += '"';
    return true;
}

struct Member
{
    QByteArrayView name;  // quoted
    QByteArrayView whole; // name, colon and value
};

// A bit of a name's text (quotes included) to tell names apart quickly: names with different bits
// differ.
quint64 nameBit(QByteArrayView quoted)
{
    const auto c = [&](qsizetype i) { return unsigned(static_cast<unsigned char>(quoted[i])); };
    // Mixes length, first and last character, so the text needs at least its two quotes. For "a"
    // that is 21 + 291 + 97 = 409, and 409 & 63 gives bit 25. Equal bits prove nothing: "abc" and
    // "axc" share one.
    return quint64(1) << ((quoted.size() * 7 + c(1) * 3 + c(quoted.size() - 2)) & 63);
}

} // namespace

// Written fields replace stored ones in place, deleted ones vanish and new ones go at the end.
// With a, b and c stored, a write that deletes a, sets b and adds d gives b with its new value, c
// as it was, then d.
std::optional<QByteArray> mergeStoredBody(QByteArrayView stored, const RecordMap &incoming)
{
    const JsonOptions tagged{.tagged = true};
    // The write's names, quoted, one after another in `quoted`.
    QByteArray quoted;
    QVarLengthArray<QByteArrayView, 8> names;
    QVarLengthArray<qsizetype, 8> ends;
    quint64 writtenBits = 0;
    // Made at once, not grown a character at a time.
    qsizetype quotedSize = 0;
    for (const auto &e : incoming)
        quotedSize += e.key.size() + 2;
    quoted.reserve(quotedSize);
    for (const auto &e : incoming) {
        // A map value, a name starting with two underscores or a name that is not plain ends the
        // merge before the stored text is looked at.
        if (e.value.isMap() || e.key.startsWith(QLatin1String("__")) || !appendPlainName(quoted, e.key))
            return std::nullopt;
        ends.append(quoted.size());
    }
    // Views are taken only now that the buffer no longer changes. For names ab and c the ends are
    // 4 and 7, giving the spans 0 to 4 and 4 to 7. Index i here must match incoming.valueAt(i)
    // below.
    for (qsizetype i = 0, from = 0; i < ends.size(); from = ends[i++]) {
        names.append(QByteArrayView(quoted.constData() + from, ends[i] - from));
        writtenBits |= nameBit(names.back());
    }

    QVarLengthArray<Member, 32> members;
    quint64 memberBits = 0;
    Scanner scan(stored.data(), stored.data() + stored.size());
    if (!scan.take('{'))
        return std::nullopt;
    if (!scan.take('}')) {
        do {
            const char *start = scan.at();
            if (!scan.string())
                return std::nullopt;
            const QByteArrayView name(start, scan.at() - start);
            // A body whose only member is a tag reads as a point or a marker, not as a document.
            if (name.size() < 2 || !isPlainName(name) || (name.size() > 3 && name[1] == '_' && name[2] == '_')
                || !scan.take(':') || !scan.value(1))
                return std::nullopt;
            const quint64 bit = nameBit(name);
            // Only a bit already seen can mean a repeated name, so the members are searched just
            // then.
            if (memberBits & bit) {
                for (const Member &m : members) {
                    if (m.name == name)
                        return std::nullopt;
                }
            }
            memberBits |= bit;
            members.append(Member{name, QByteArrayView(start, scan.at() - start)});
        } while (scan.take(','));
        if (!scan.take('}'))
            return std::nullopt;
    }
    // Text after the closing brace is refused.
    if (!scan.atEnd())
        return std::nullopt;

    QByteArray out;
    out.reserve(stored.size() + 64);
    out += '{';
    bool first = true;
    // Writes the comma before every member but the first one written, so deleted members leave no
    // stray comma. A null value means that whole is copied as it stands.
    const auto put = [&](QByteArrayView name, const Value *value, QByteArrayView whole) {
        if (!first)
            out += ',';
        first = false;
        if (value) {
            out += name;
            out += ':';
            appendJson(out, *value, tagged);
        } else {
            out += whole;
        }
    };
    QVarLengthArray<bool, 8> placed(names.size(), false);
    for (const Member &m : members) {
        qsizetype i = names.size();
        // A clear bit proves the member is not written, which spares the search; i left at
        // names.size() means not found.
        if (writtenBits & nameBit(m.name)) {
            i = 0;
            while (i < names.size() && names[i] != m.name)
                ++i;
        }
        if (i == names.size()) {
            put({}, nullptr, m.whole);
            continue;
        }
        // Marked even for a delete, so that the loop below handles only names the stored body
        // lacks.
        placed[i] = true;
        if (!incoming.valueAt(i).isFieldDelete())
            put(m.name, &incoming.valueAt(i), {});
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Deleting a field that was not stored writes nothing.
        if (placed[i] || incoming.valueAt(i).isFieldDelete())
            continue;
        put(names[i], &incoming.valueAt(i), {});
    }
    out += '}';
    return out;
}

} // namespace qv::cloud::embedded
