/*
 * Converts between the store's types and the CBOR frames of the remote protocol. Small messages go
 * through QCborValue trees; query answers are written straight into a buffer by CborOut, or copied
 * from stored JSON by StoredBodyTranscoder, and read back without a tree. decodeFrame() sorts a
 * message by its members and can leave a large body as bytes, which readDocuments() gives to
 * WrittenAnswerIn first and to CborIn when that gives up. The tree and streamed forms have to
 * agree, so a change to one needs the same change in the others.
 */
#include "qv/cloud/remote/protocol.h"

#include "qv/cloud/store_paths.h"

#include <qv/json.h>

#include <QCborArray>
#include <QCborParserError>
#include <QCborStreamReader>
#include <QHash>
#include <QVarLengthArray>

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

namespace qv::cloud::remote {

namespace {

// A text with half of a UTF-16 surrogate pair has no UTF-8 form, so it cannot be a CBOR text: it
// travels as its UTF-16 code units under this tag, for the store to judge (and refuse) as it is.
// So does a text that starts with U+FEFF, which Qt's CBOR reader would take for a byte-order mark
// and drop.
constexpr quint64 kTagUtf16Text = 40003;

QCborValue encodeText(const QString &text)
{
    if (!qv::cloud::hasUnpairedSurrogate(text) && !text.startsWith(QChar(0xFEFF)))
        return QCborValue(text);
    QByteArray units;
    units.reserve(text.size() * 2);
    for (const QChar c : text) {
        // Low byte first, the order utf16Text() puts together again: a lone U+D83D becomes the
        // bytes 3D D8.
        units.append(char(c.unicode() & 0xff));
        units.append(char(c.unicode() >> 8));
    }
    return QCborValue(QCborTag(kTagUtf16Text), QCborValue(units));
}

// The same condition as in encodeText(). The two have to stay alike, or one text would have
// different bytes in the tree and in the streamed form.
bool needsUtf16(const QString &text)
{
    return hasUnpairedSurrogate(text) || text.startsWith(QChar(0xFEFF));
}

// The streaming forms of encodeText and encodeValue: the same bytes as the value tree's
// (QCborValue::toCbor: integers in their shortest form, doubles always in 64 bits, lengths given
// up front), appended straight to the answer. QCborStreamWriter would give the same bytes but
// pushes each item through a QIODevice, which costs more than the encoding itself.
class CborOut
{
public:
    explicit CborOut(QByteArray &out) : m_out(out) {}

    // Writes the start of an item: the major type in the top three bits, and the argument in the
    // low five when it is below 24, else in the 1, 2, 4 or 8 bytes that follow. A text of 300
    // bytes starts 79 01 2C: 3 << 5 is 60, with 25 for a two-byte argument, then 300.
    void head(quint8 major, quint64 arg)
    {
        const char m = char(major << 5);
        if (arg < 24) {
            m_out.append(char(m | char(arg)));
            return;
        }
        // Each item's bytes in one append.
        char bytes[9];
        if (arg <= 0xff) {
            bytes[0] = char(m | 24);
            bytes[1] = char(arg);
            m_out.append(bytes, 2);
        } else if (arg <= 0xffff) {
            bytes[0] = char(m | 25);
            m_out.append(bytes, 1 + bigEndian(bytes + 1, arg, 2));
        } else if (arg <= 0xffffffffu) {
            bytes[0] = char(m | 26);
            m_out.append(bytes, 1 + bigEndian(bytes + 1, arg, 4));
        } else {
            bytes[0] = char(m | 27);
            m_out.append(bytes, 1 + bigEndian(bytes + 1, arg, 8));
        }
    }
    // CBOR holds a negative number v as -1 - v under major type 1, which is what ~v gives: -5
    // becomes the argument 4 and the single byte 24. The complement also works for the smallest
    // qint64, where a negation would overflow.
    void integer(qint64 v) { v >= 0 ? head(0, quint64(v)) : head(1, ~quint64(v)); }
    // Nine bytes whatever the number, even for a whole one: 1.0 is FB 3F F0 and six zero bytes.
    // WrittenAnswerIn::real() takes this width only.
    void real(double d)
    {
        char bytes[9];
        bytes[0] = char(0xfb);
        m_out.append(bytes, 1 + bigEndian(bytes + 1, std::bit_cast<quint64>(d), 8));
    }
    // The code has to be below 24 to fit the low five bits. The three codes used here give F4 for
    // false, F5 for true and F6 for null, the bytes WrittenAnswerIn compares with directly.
    void simple(quint8 code) { m_out.append(char(0xe0 | code)); }
    void null() { simple(22); }
    void boolean(bool b) { simple(b ? 21 : 20); }
    void tag(quint64 t) { head(6, t); }
    // The bytes go out unconverted under a text head, so the text has to be ASCII, as the literal
    // member names given to it are; a Latin-1 byte from 80 up would not be UTF-8.
    void latin1(QLatin1StringView text)
    {
        head(3, quint64(text.size()));
        m_out.append(text.data(), text.size());
    }
    // Picks one of three forms: ASCII narrowed unit by unit, other text as UTF-8, or tagged UTF-16
    // units for what UTF-8 cannot carry. The choice matches encodeText(), whose result is the
    // reference for these bytes.
    void text(const QString &text)
    {
        // ASCII (most texts) holds neither surrogates nor U+FEFF: it is looked at once.
        const char16_t *u = reinterpret_cast<const char16_t *>(text.constData());
        const qsizetype n = text.size();
        qsizetype i = 0;
        while (i < n && u[i] < 0x80)
            ++i;
        if (i < n && needsUtf16(text)) {
            tag(kTagUtf16Text);
            // A byte string's length counts bytes, and each UTF-16 unit gives two.
            head(2, quint64(text.size() * 2));
            for (const QChar c : text) {
                m_out.append(char(c.unicode() & 0xff));
                m_out.append(char(c.unicode() >> 8));
            }
            return;
        }
        // For ASCII the number of units is the number of UTF-8 bytes, so the head can be written
        // at once and the buffer grown a single time, with no temporary QByteArray.
        if (i == n) {
            head(3, quint64(n));
            const qsizetype at = m_out.size();
            m_out.resize(at + n);
            char *p = m_out.data() + at;
            for (qsizetype k = 0; k < n; ++k)
                p[k] = char(u[k]);
            return;
        }
        // The head comes first and counts bytes, not units, so the conversion has to be done
        // before it: "é" is one unit but two bytes, and starts with 62.
        const QByteArray utf8 = text.toUtf8();
        head(3, quint64(utf8.size()));
        m_out.append(utf8);
    }

    // Writes exactly one item for any value, recursing into lists and maps. Containers give their
    // count before their items, so an item too many or too few would make the reader take the
    // following bytes for something else.
    void value(const Value &value)
    {
        switch (value.type()) {
        case Value::Type::Null:
            null();
            return;
        case Value::Type::Bool:
            boolean(value.toBool());
            return;
        case Value::Type::Int:
            integer(value.toInt());
            return;
        case Value::Type::Double:
            real(value.toDouble());
            return;
        case Value::Type::String:
            text(value.toString());
            return;
        case Value::Type::List: {
            const ValueList &list = value.toList();
            head(4, quint64(list.size()));
            for (const Value &item : list)
                this->value(item);
            return;
        }
        case Value::Type::Map:
            map(value.toMap());
            return;
        case Value::Type::GeoPoint: {
            const GeoPoint p = value.toGeoPoint();
            tag(kTagGeoPoint);
            // The two coordinates go as a list of doubles, latitude first. The readers refuse a
            // point with whole numbers in it, so real() is used even for a coordinate such as 10.
            head(4, 2);
            real(p.latitude);
            real(p.longitude);
            return;
        }
        case Value::Type::FieldDelete:
            tag(kTagFieldDelete);
            null();
            return;
        }
        // A type without a case still gives an item, because the head of an enclosing list or map
        // has already counted it.
        null();
    }
    // Entries are written in the map's own order. That keeps a query's order in a snapshot, and
    // lets the readers recognise records that list the same names in the same order.
    void map(const RecordMap &map)
    {
        head(5, quint64(map.size()));
        for (const auto &entry : map) {
            text(entry.key);
            value(entry.value);
        }
    }
    void document(const DocumentSnapshot &doc)
    {
        // A document that does not exist has no "data" member, so its map counts three members
        // instead of four. The path goes before the data because WrittenAnswerIn looks up kept
        // data by path, and does so only when the path has been read already.
        head(5, doc.exists ? 4 : 3);
        latin1(QLatin1StringView("id"));
        text(doc.id);
        latin1(QLatin1StringView("path"));
        text(doc.path);
        latin1(QLatin1StringView("exists"));
        boolean(doc.exists);
        if (doc.exists) {
            latin1(QLatin1StringView("data"));
            map(doc.data);
        }
    }

private:
    // Writes the low `bytes` bytes of v, highest first, and returns their number so that the
    // caller can add the initial byte to it. For 300 in two bytes the shifts are 8 and 0, giving
    // 01 and 2C.
    static int bigEndian(char *to, quint64 v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            to[i] = char((v >> (8 * (bytes - 1 - i))) & 0xff);
        return bytes;
    }

    // The caller's buffer, which has to outlive this object. Callers also append to it themselves
    // between calls, so nothing here may hold back bytes or remember a position across calls.
    QByteArray &m_out;
};

// The CBOR CborOut::document writes for a stored document, read straight from its stored body
// (tagged JSON, qv::fromJson with tagged and lenient) without making its values. It takes only
// what reads back unambiguously: texts of valid UTF-8 without escapes or control characters (nor a
// U+FEFF at their start), numbers as the reader makes them, lists, maps whose member names are all
// different and none starts with "__" but a point's {"__geopoint__":[lat,lng]} of two numbers.
// Anything else (an escape, a duplicate name, a tagged form of another shape, a body the reader
// would refuse) is left to the reader: the transcoder gives up and the caller decodes the body.
class StoredBodyTranscoder
{
public:
    StoredBodyTranscoder(QByteArrayView body, CborOut &out, QByteArray &bytes)
        : m_p(body.data()), m_end(body.data() + body.size()), m_out(out), m_bytes(bytes)
    {
    }

    // The body has to be one JSON object with nothing but white space around it. After a false,
    // the buffer may hold part of the document; appendStoredDocument() cuts that off again.
    bool document()
    {
        skipWs();
        if (m_p >= m_end || *m_p != '{' || !value(0))
            return false;
        skipWs();
        return m_p == m_end;
    }

    // A text p[0..n) that CborOut::text writes as its UTF-8 bytes: valid UTF-8 (no surrogates, no
    // overlong forms), without control characters when `json`, and not starting with U+FEFF.
    static bool plainText(const char *p, qsizetype n, bool json)
    {
        if (n >= 3 && uchar(p[0]) == 0xef && uchar(p[1]) == 0xbb && uchar(p[2]) == 0xbf)
            return false;
        // Decodes each character to judge its code point. The bytes E2 82 AC start with 2, become
        // 82 and then 20AC in hexadecimal; that is above 800, the least for three bytes, so the
        // form is not overlong, and i moves on by three.
        for (qsizetype i = 0; i < n;) {
            const uchar c = uchar(p[i]);
            if (c < 0x80) {
                if (json && (c < 0x20 || c == '\\' || c == '"'))
                    return false;
                ++i;
                continue;
            }
            int extra = 0;
            char32_t code = 0;
            // Two-byte forms start at C2 because C0 and C1 could only hold characters that fit in
            // one byte; this is why the test for overlong forms below has no case for `extra` of
            // 1.
            if (c >= 0xc2 && c <= 0xdf) {
                extra = 1;
                code = c & 0x1f;
            } else if (c >= 0xe0 && c <= 0xef) {
                extra = 2;
                code = c & 0x0f;
            } else if (c >= 0xf0 && c <= 0xf4) {
                extra = 3;
                code = c & 0x07;
            } else {
                return false;
            }
            // The last continuation byte stands at i + extra and has to lie inside the text; a
            // character cut off by the end is refused before any byte past it is read.
            if (i + extra >= n)
                return false;
            for (int k = 1; k <= extra; ++k) {
                const uchar d = uchar(p[i + k]);
                if ((d & 0xc0) != 0x80)
                    return false;
                code = (code << 6) | (d & 0x3f);
            }
            // Refuses what the lead byte alone does not show: E0 80 80 gives 0 in three bytes, and
            // ED A0 80 gives D800, half of a surrogate pair.
            if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10ffff))
                || (code >= 0xd800 && code <= 0xdfff))
                return false;
            i += 1 + extra;
        }
        return true;
    }

private:
    // Bounds the recursion of value(), list() and map(). The document itself is at depth 0, and a
    // value at depth 65 makes the transcoder give up.
    static constexpr int kDepth = 64;

    void skipWs()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    // Moves on only when the whole word matches. What follows the word is not looked at here: in
    // "nullx" the x is refused afterwards, as neither a comma nor the container's close.
    bool literal(const char *word, qsizetype n)
    {
        if (m_end - m_p < n || std::memcmp(m_p, word, size_t(n)) != 0)
            return false;
        m_p += n;
        return true;
    }

    // The text of a string at m_p (its quotes left out), or none.
    std::optional<QByteArrayView> string()
    {
        const char *start = ++m_p;
        // The first quote is taken as the closing one without looking for escapes. That holds
        // because plainText() then refuses a backslash: in a text with an escaped quote the part
        // before that quote ends in one, so the body goes to the reader.
        const char *close = static_cast<const char *>(std::memchr(m_p, '"', size_t(m_end - m_p)));
        if (!close || !plainText(start, close - start, true))
            return std::nullopt;
        m_p = close + 1;
        // A view into the body, not a copy, so it is valid for as long as the body is.
        return QByteArrayView(start, close - start);
    }

    // A number as the reader takes it: an integer that fits 64 bits, else a double.
    std::optional<double> number(bool write, bool *isInteger = nullptr)
    {
        // Checks JSON's own grammar before from_chars() sees the bytes, and notes whether a
        // fraction or an exponent makes it a double. With `write` false it only returns the
        // number, which point() needs because its tag has to be written first.
        const char *start = m_p;
        bool isDouble = false;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        const auto digits = [this] {
            const char *from = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            return m_p > from;
        };
        const char *first = m_p;
        // At least one digit has to follow the sign, and JSON allows no leading zero: "0" and "-0"
        // pass, "01" does not.
        if (!digits() || (*first == '0' && m_p - first > 1))
            return std::nullopt;
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            isDouble = true;
            if (!digits())
                return std::nullopt;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            isDouble = true;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return std::nullopt;
        }
        // Digits alone are an integer when they fit. 9223372036854775808 is one above the largest
        // qint64, so from_chars() reports it out of range and the code goes on to read it as a
        // double.
        if (!isDouble) {
            qint64 i = 0;
            const auto res = std::from_chars(start, m_p, i);
            if (res.ec == std::errc() && res.ptr == m_p) {
                if (write)
                    m_out.integer(i);
                if (isInteger)
                    *isInteger = true;
                return double(i);
            }
        }
        double d = 0;
        const auto res = std::from_chars(start, m_p, d);
        // A number outside a double's range, such as 1e999, ends here, and the whole body is left
        // to the reader.
        if (res.ec != std::errc() || res.ptr != m_p)
            return std::nullopt;
        if (write)
            m_out.real(d);
        if (isInteger)
            *isInteger = false;
        return d;
    }

    // A container's head for `count` items, written at `at` where `kept` bytes were kept for it.
    void headAt(qsizetype at, qsizetype kept, quint8 major, qsizetype count)
    {
        // CborOut::head's bytes; a body's containers hold fewer than 2^32 items.
        char head[5];
        // The head's size depends on a count known only after the items are written, so it is put
        // in afterwards. With 1 byte kept and 30 members the head is B8 1E: one byte is inserted
        // and all the items move up by one. With 2 kept and 5 members, one byte is removed
        // instead.
        qsizetype size = 1;
        const char m = char(major << 5);
        if (count < 24) {
            head[0] = char(m | char(count));
        } else {
            size = count <= 0xff ? 2 : count <= 0xffff ? 3 : 5;
            head[0] = char(m | (size == 2 ? 24 : size == 3 ? 25 : 26));
            for (qsizetype i = 1; i < size; ++i)
                head[i] = char((quint64(count) >> (8 * (size - 1 - i))) & 0xff);
        }
        if (size > kept)
            m_bytes.insert(at + kept, size - kept, '\0');
        else if (size < kept)
            m_bytes.remove(at + size, kept - size);
        // The data pointer is taken only now, since insert() and remove() may have moved the
        // buffer.
        std::memcpy(m_bytes.data() + at, head, size_t(size));
    }

    bool value(int depth)
    {
        // Each recursion passes here, so this one test stops both a body nested too deep and one
        // that ends where a value is due; the switch below can then read a byte.
        if (depth > kDepth || m_p >= m_end)
            return false;
        switch (*m_p) {
        case 'n':
            if (!literal("null", 4))
                return false;
            m_out.null();
            return true;
        case 't':
            if (!literal("true", 4))
                return false;
            m_out.boolean(true);
            return true;
        case 'f':
            if (!literal("false", 5))
                return false;
            m_out.boolean(false);
            return true;
        case '"': {
            const auto text = string();
            if (!text)
                return false;
            // JSON text without escapes has the same UTF-8 bytes as the CBOR text, so after the
            // new head it is copied as it stands.
            m_out.head(3, quint64(text->size()));
            m_bytes.append(text->data(), text->size());
            return true;
        }
        case '[':
            return list(depth);
        case '{':
            return map(depth);
        default:
            // Every other starting byte goes to number(), which refuses it unless a digit follows
            // the optional minus sign.
            return number(true).has_value();
        }
    }

    // The items of a list or the members of a map up to its `close`, each read by `item`.
    template<class Item>
    bool items(char close, Item item)
    {
        skipWs();
        // An empty container is settled before the loop, because inside it an item is required.
        // That is also what refuses a trailing comma: in "[1,]" the item after the comma starts
        // with the bracket, and no value does.
        if (m_p < m_end && *m_p == close) {
            ++m_p;
            return true;
        }
        while (true) {
            skipWs();
            if (!item())
                return false;
            skipWs();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p < m_end && *m_p == close) {
                ++m_p;
                return true;
            }
            return false;
        }
    }

    bool list(int depth)
    {
        ++m_p;
        // Keeps one byte for the head, which suits a list of fewer than 24 items. The position is
        // kept as an offset, as the buffer may move while the items are appended.
        const qsizetype at = m_bytes.size();
        m_bytes.append('\0');
        qsizetype count = 0;
        // Counts the item before reading it; if the reading fails, the count is dropped with
        // everything else.
        if (!items(']', [&] { ++count; return value(depth + 1); }))
            return false;
        headAt(at, 1, 4, count);
        return true;
    }

    // The character `c` next, after any white space.
    bool next(char c)
    {
        skipWs();
        return literal(&c, 1);
    }

    // {"__geopoint__":[lat,lng]} with two numbers, as the reader makes it a point.
    bool point()
    {
        // The name is matched with its quotes, so a longer name that starts the same does not
        // pass. sizeof counts the closing zero byte, which is taken off.
        static constexpr char kPoint[] = "\"__geopoint__\"";
        if (!literal(kPoint, qsizetype(sizeof(kPoint) - 1)) || !next(':') || !next('['))
            return false;
        // Both numbers are read before anything is written. They become doubles even when the body
        // has whole numbers, so [1,2] gives the same bytes as CborOut::value() writes for the
        // point.
        double coordinates[2];
        for (int i = 0; i < 2; ++i) {
            if (i == 1 && !next(','))
                return false;
            skipWs();
            const auto n = number(false);
            if (!n)
                return false;
            coordinates[i] = *n;
        }
        // The object has to end right after its one member; with a second member it is no point,
        // and the transcoder gives up.
        if (!next(']') || !next('}'))
            return false;
        m_out.tag(kTagGeoPoint);
        m_out.head(4, 2);
        m_out.real(coordinates[0]);
        m_out.real(coordinates[1]);
        return true;
    }

    bool map(int depth)
    {
        ++m_p;
        skipWs();
        // A point is a value, never the document itself (whose data is a map).
        if (m_p < m_end && *m_p == '"' && m_end - m_p > 3 && m_p[1] == '_' && m_p[2] == '_')
            return depth > 0 && point();
        // A document's head is given the room the last document's took (the rows of a page mostly
        // share their shape), so that its members need not move once they are counted.
        static thread_local qsizetype documentHead = 1;
        // A nested map starts from one byte, while a document starts from the size its predecessor
        // on this thread needed. A wrong guess costs headAt() one move of the bytes and does not
        // change the result.
        const qsizetype kept = depth == 0 ? documentHead : 1;
        const qsizetype at = m_bytes.size();
        m_bytes.append(kept, '\0');
        // Views of the names seen so far, for finding duplicates. Each name is compared with all
        // those before it, which needs no hashing, and up to 48 names need no allocation.
        QVarLengthArray<QByteArrayView, 48> names;
        const auto member = [&] {
            if (m_p >= m_end || *m_p != '"')
                return false;
            const auto name = string();
            if (!name || (name->size() >= 2 && name->at(0) == '_' && name->at(1) == '_'))
                return false;
            // With a name given twice, the reader has to say which value counts; copying both
            // would make a CBOR map that the readers of this protocol refuse.
            for (const QByteArrayView &before : std::as_const(names)) {
                if (before == *name)
                    return false;
            }
            names.append(*name);
            m_out.head(3, quint64(name->size()));
            m_bytes.append(name->data(), name->size());
            if (!next(':'))
                return false;
            skipWs();
            // The members' values are one level deeper, so a map starting with "__" may be a point
            // there, while at depth 0 it is refused.
            return value(depth + 1);
        };
        if (!items('}', member))
            return false;
        headAt(at, kept, 5, names.size());
        // Remembers the size for the next document: 1 byte for up to 23 members, 2 for up to 255,
        // else 3. Above 65535 members headAt() inserts the two bytes that 3 leaves out.
        if (depth == 0)
            documentHead = names.size() < 24 ? 1 : names.size() <= 0xff ? 2 : 3;
        return true;
    }

    // The next byte to read. It moves forward only and stays at or before m_end, so each access
    // has to test for the end first.
    const char *m_p;
    const char *m_end;
    CborOut &m_out;
    // This has to be the very buffer that m_out writes to: heads and texts go through either of
    // the two, and headAt() moves bytes that m_out has written.
    QByteArray &m_bytes;
};

// The frame {idKey: id, bodyKey: body} around a body already in CBOR.
QByteArray frameAround(QLatin1StringView idKey, quint64 id, QLatin1StringView bodyKey, const QByteArray &body)
{
    // The body has to be one complete CBOR item, because it is appended unread as the map's second
    // value. It stands last so that decodeFrame() can take it as the rest of the message.
    QByteArray out;
    out.reserve(body.size() + 16);
    CborOut head(out);
    head.head(5, 2);
    head.latin1(idKey);
    head.integer(qint64(id));
    head.latin1(bodyKey);
    out.append(body);
    return out;
}

// Goes by the tag alone: a value with the UTF-16 tag around something else than a byte string
// counts as a text here, and decodeText() refuses it.
bool isText(const QCborValue &value)
{
    return value.isString() || (value.isTag() && value.tag() == QCborTag(kTagUtf16Text));
}

// The text of kTagUtf16Text's units (little-endian).
QString utf16Text(const QByteArray &units, const char *what)
{
    if (units.size() % 2 != 0)
        throw protocolError(QStringLiteral("%1: a UTF-16 text of an odd length").arg(QLatin1String(what)));
    QString text;
    text.resize(units.size() / 2);
    // The bytes go through uchar because char may be signed, and D8 would then fill the upper bits
    // with ones. The bytes 3D D8 give the unit D83D.
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(uchar(units.at(2 * i)) | (uchar(units.at(2 * i + 1)) << 8)));
    return text;
}

// Takes both forms encodeText() makes. `what` names the field for the error message and has no
// part in the decoding.
QString decodeText(const QCborValue &value, const char *what)
{
    if (value.isString())
        return value.toString();
    if (value.isTag() && value.tag() == QCborTag(kTagUtf16Text) && value.taggedValue().isByteArray())
        return utf16Text(value.taggedValue().toByteArray(), what);
    throw protocolError(QStringLiteral("%1 is not a text").arg(QLatin1String(what)));
}

// Declared ahead because lists and maps contain each other: decodeMapAt() calls decodeAt() for its
// values, which calls back for a nested map.
Value decodeAt(const QCborValue &value, int depth);

RecordMap decodeMapAt(const QCborValue &value, int depth)
{
    if (!value.isMap())
        throw protocolError(QStringLiteral("a map was expected"));
    // Only containers are held to the depth. A number or text directly inside a container at depth
    // kMaxDepth is one deeper and still passes; a list or map there does not.
    if (depth > kMaxDepth)
        throw protocolError(QStringLiteral("a value nested deeper than %1 levels").arg(kMaxDepth));
    const QCborMap map = value.toMap();
    RecordMap out;
    out.reserve(map.size());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString key = decodeText(it.key(), "a map's key");
        // Compares decoded texts, not CBOR keys, so the same name sent once as a plain text and
        // once as tagged UTF-16 also counts as given twice. Without the refusal, the result would
        // depend on which of the two values is kept.
        if (out.contains(key))
            throw protocolError(QStringLiteral("a map holds the key \"%1\" twice").arg(key));
        out.insert(key, decodeAt(it.value(), depth + 1));
    }
    return out;
}

Value decodeAt(const QCborValue &value, int depth)
{
    switch (value.type()) {
    case QCborValue::Null:
        return Value();
    case QCborValue::False:
        return Value(false);
    case QCborValue::True:
        return Value(true);
    case QCborValue::Integer:
        return Value(qint64(value.toInteger()));
    case QCborValue::Double:
        return Value(value.toDouble());
    case QCborValue::String:
        return Value(value.toString());
    case QCborValue::Array: {
        if (depth > kMaxDepth)
            throw protocolError(QStringLiteral("a value nested deeper than %1 levels").arg(kMaxDepth));
        const QCborArray array = value.toArray();
        ValueList list;
        list.reserve(array.size());
        for (const QCborValue &item : array)
            list.append(decodeAt(item, depth + 1));
        return Value(std::move(list));
    }
    case QCborValue::Map:
        return Value(decodeMapAt(value, depth));
    default:
        break;
    }
    // Tags are looked for outside the switch because Qt gives some tagged items, such as dates and
    // URLs, types of their own. isTag() is true for these as well, so they too end in the error
    // for an unknown tag.
    if (value.isTag()) {
        const quint64 tag = quint64(value.tag());
        const QCborValue inner = value.taggedValue();
        if (tag == kTagUtf16Text)
            return Value(decodeText(value, "a text"));
        if (tag == kTagFieldDelete && inner.isNull())
            return Value::fieldDelete();
        // A point needs a list of exactly two floating-point numbers; whole numbers are refused as
        // malformed, as CborIn::tagged() refuses them.
        if (tag == kTagGeoPoint && inner.isArray() && inner.toArray().size() == 2) {
            const QCborValue lat = inner.toArray().at(0), lon = inner.toArray().at(1);
            if (lat.isDouble() && lon.isDouble())
                return Value(GeoPoint{lat.toDouble(), lon.toDouble()});
        }
        throw protocolError(QStringLiteral("a value with the unknown or malformed tag %1").arg(tag));
    }
    throw protocolError(QStringLiteral("a value of a kind the protocol does not carry"));
}

// Moves past the reader's current item whole: QCborStreamReader::next() moves past a container
// whole, but past a tag only, to the item it tags.
bool skipItem(QCborStreamReader &reader)
{
    while (reader.isTag()) {
        if (!reader.next())
            return false;
    }
    return reader.next();
}

// The reading side of CborOut: the values, documents and snapshots of an answer read straight
// from its bytes with QCborStreamReader, with no QCborValue tree between, and refused where
// decodeValue and the decoders of the types refuse them. Short ASCII texts are shared copies of the
// same texts read before (sharedAsciiText): a query's records repeat their member names and many
// of their values.
class CborIn
{
public:
    // Keeps a reference to the bytes, which have to outlive this reader; a temporary given here
    // would be gone before the first item is read.
    explicit CborIn(const QByteArray &bytes) : m_bytes(bytes), m_reader(bytes) {}

    // After the one item: the bytes must end there.
    void end()
    {
        // The reader's own error comes first, so that a damaged last item is reported as such and
        // not as extra bytes.
        check();
        if (m_reader.currentOffset() != m_bytes.size())
            throw protocolError(QStringLiteral("bytes after the value"));
    }

    // A reader that met an error reads as Invalid from then on: check() runs where an item is
    // not what was expected, and at the end of each container.
    Value value(int depth)
    {
        // Reads one item and leaves the reader on the next one. The kinds taken and refused match
        // decodeAt(), but floating-point numbers of 16 and 32 bits are widened by real().
        switch (m_reader.type()) {
        case QCborStreamReader::UnsignedInteger: {
            const quint64 u = m_reader.toUnsignedInteger();
            // CBOR's unsigned integers reach 2^64 - 1, while a Value holds a qint64; a larger
            // number is refused, since the cast would turn it negative.
            if (u > quint64(std::numeric_limits<qint64>::max()))
                throw protocolError(QStringLiteral("an integer beyond 64 bits"));
            m_reader.next();
            return Value(qint64(u));
        }
        case QCborStreamReader::NegativeInteger: {
            // -1 - n for the n the bytes hold; QCborNegativeInteger is its absolute value, 0 for -2^64.
            const quint64 magnitude = quint64(m_reader.toNegativeInteger());
            if (magnitude == 0 || magnitude > quint64(1) << 63)
                throw protocolError(QStringLiteral("an integer beyond 64 bits"));
            m_reader.next();
            // Negates in unsigned arithmetic, which is defined for every magnitude let through: 5
            // gives -5, and 2^63 gives the smallest qint64, whose positive counterpart no qint64
            // can hold.
            return Value(qint64(0 - magnitude));
        }
        case QCborStreamReader::Double:
        case QCborStreamReader::Float:
        case QCborStreamReader::Float16: {
            double d = 0;
            // The result can be ignored here, because the case labels are the three widths real()
            // accepts.
            real(d);
            return Value(d);
        }
        case QCborStreamReader::String:
            return Value(text("a text", false));
        case QCborStreamReader::SimpleType: {
            const QCborSimpleType simple = m_reader.toSimpleType();
            m_reader.next();
            if (simple == QCborSimpleType::Null)
                return Value();
            if (simple == QCborSimpleType::False)
                return Value(false);
            if (simple == QCborSimpleType::True)
                return Value(true);
            // Other simple values, undefined among them, leave the switch for the refusal below
            // it.
            break;
        }
        case QCborStreamReader::Array: {
            if (depth > kMaxDepth)
                throw protocolError(QStringLiteral("a value nested deeper than %1 levels").arg(kMaxDepth));
            ValueList list;
            // A list of unknown length is read all the same, only without room set aside.
            if (m_reader.isLengthKnown())
                list.reserve(room(m_reader.length()));
            enter();
            while (m_reader.hasNext())
                list.append(value(depth + 1));
            leave();
            return Value(std::move(list));
        }
        case QCborStreamReader::Map:
            return Value(map(depth));
        case QCborStreamReader::Tag:
            return tagged();
        default:
            break;
        }
        // A reader in error has the type Invalid and ends up here too. Checking first reports
        // broken CBOR as broken, and leaves the second message for sound items of a kind not
        // carried.
        check();
        throw protocolError(QStringLiteral("a value of a kind the protocol does not carry"));
    }

    // Reads a map in one of two ways. While its names match the last shape of this depth, only the
    // values are gathered; at the first name that differs, what was gathered is put into an
    // ordinary map, and the rest is read name by name.
    RecordMap map(int depth)
    {
        if (!m_reader.isMap()) {
            check();
            throw protocolError(QStringLiteral("a map was expected"));
        }
        if (depth > kMaxDepth)
            throw protocolError(QStringLiteral("a value nested deeper than %1 levels").arg(kMaxDepth));
        // A map of unknown length gets -1, which equals no shape's size, so it is read by its
        // names from the start.
        const qsizetype length = m_reader.isLengthKnown() ? room(m_reader.length()) : -1;
        enter();
        // Values are read at depth + 1 or deeper, so a nested map uses another slot and cannot
        // replace this shape while it is being followed.
        Shape *shape = depth < kShapeLevels ? &m_shapes[depth] : nullptr;
        // While the names are the shape's, one by one: the values read.
        bool following = shape && !shape->bytes.isEmpty() && length == shape->bytes.size();
        // The values wait here until the last name has matched; an early copy of the shape would
        // be wasted if the map turns out different.
        QVarLengthArray<Value, 32> values;
        RecordMap out;
        // The names' bytes, for the shape this map may become.
        QList<QByteArray> bytes;
        bool shapeable = shape != nullptr;
        while (m_reader.hasNext()) {
            const bool chunked = chunk("a map's key");
            if (following) {
                // The number of values read so far is the index of the name expected next. The
                // comparison has to come before value(), which reads its own texts into m_chunk.
                if (chunked && m_chunk == shape->bytes.at(values.size())) {
                    values.append(value(depth + 1));
                    continue;
                }
                // Another shape: the names so far are the shape's, so none of them is there twice.
                following = false;
                // With the shape a, b, c, d and a map a, b, x, d, the names a and b come from the
                // shape with the values read for them. The x is already in m_chunk and is handled
                // by the code after this block.
                out.reserve(length);
                for (qsizetype i = 0; i < values.size(); ++i) {
                    out.insert(shape->names.keyAt(i), std::move(values[i]));
                    bytes.append(shape->bytes.at(i));
                }
                values.clear();
            }
            // When chunk() took the name, the reader is already past it, so its text has to come
            // from m_chunk; otherwise nothing was read yet and text() tries the other forms.
            const QString key = chunked ? chunkText("a map's key", true) : text("a map's key", true);
            // The name's bytes are copied now because the value overwrites m_chunk. One name
            // without such bytes, as UTF-16 or in pieces, rules the map out as a shape, since the
            // two lists would no longer run in step.
            if (shapeable) {
                if (chunked)
                    bytes.append(m_chunk);
                else
                    shapeable = false;
            }
            // Looks the name up once for both purposes: operator[] adds it when new, and a size
            // that did not grow shows that it was there before.
            const qsizetype before = out.size();
            Value &slot = out[key];
            if (out.size() == before)
                throw protocolError(QStringLiteral("a map holds the key \"%1\" twice").arg(key));
            slot = value(depth + 1);
        }
        leave();
        if (following) {
            // All names matched in order and number, so the copy needs no lookup and no test for
            // duplicates: value i belongs to name i.
            out = shape->names;
            for (qsizetype i = 0; i < values.size(); ++i)
                out.valueAt(i) = std::move(values[i]);
            return out;
        }
        // The last map read in full becomes the shape for its depth. The values are emptied so
        // that the shape does not hold on to that record's data.
        if (shapeable && out.size() >= kSmallestShape) {
            shape->names = out;
            for (qsizetype i = 0; i < out.size(); ++i)
                shape->names.valueAt(i) = Value();
            shape->bytes = std::move(bytes);
        }
        return out;
    }

    // Takes the members in any order and passes over names it does not know, so a document with an
    // added member still reads. The flags tell a missing member from an empty one.
    DocumentSnapshot document()
    {
        check();
        if (!m_reader.isMap())
            throw protocolError(QStringLiteral("a document is not a map"));
        enter();
        DocumentSnapshot doc;
        bool id = false, path = false, exists = false;
        // Kept aside because "data" may come before "exists". Whether it is needed, or dropped for
        // a document that does not exist, is settled after the last member.
        std::optional<RecordMap> data;
        while (m_reader.hasNext()) {
            const QString key = text("a document's key", true);
            if (key == QLatin1String("id")) {
                doc.id = text("a document's id", false);
                id = true;
            } else if (key == QLatin1String("path")) {
                doc.path = text("a document's path", false);
                path = true;
            } else if (key == QLatin1String("exists")) {
                check();
                if (!m_reader.isBool())
                    throw protocolError(QStringLiteral("a document's \"exists\" is not a boolean"));
                doc.exists = m_reader.toBool();
                m_reader.next();
                exists = true;
            } else if (key == QLatin1String("data")) {
                data = map(0);
            } else {
                // A failure needs no test here: the reader stays in error, the loop ends, and
                // leave() throws.
                skipItem(m_reader);
            }
        }
        leave();
        if (!id || !path || !exists)
            throw protocolError(QStringLiteral("the field \"%1\" is missing").arg(!id ? "id" : !path ? "path" : "exists"));
        if (doc.exists) {
            if (!data)
                throw protocolError(QStringLiteral("the field \"data\" is missing"));
            doc.data = std::move(*data);
        }
        return doc;
    }

    QuerySnapshot documents()
    {
        check();
        if (!m_reader.isArray())
            throw protocolError(QStringLiteral("a query's documents is not a list"));
        // All documents go through this one reader, so the shape found in the first record serves
        // those after it.
        QuerySnapshot out;
        if (m_reader.isLengthKnown())
            out.docs.reserve(room(m_reader.length()));
        enter();
        while (m_reader.hasNext())
            out.docs.append(document());
        leave();
        return out;
    }

    DataSnapshot snapshot()
    {
        check();
        if (!m_reader.isMap())
            throw protocolError(QStringLiteral("a snapshot is not a map"));
        enter();
        DataSnapshot snap;
        bool key = false, path = false, value = false;
        while (m_reader.hasNext()) {
            const QString name = text("a snapshot's key", true);
            if (name == QLatin1String("key")) {
                snap.key = text("a snapshot's key", false);
                key = true;
            } else if (name == QLatin1String("path")) {
                snap.path = text("a snapshot's path", false);
                path = true;
            } else if (name == QLatin1String("value")) {
                // The local flag `value` hides the method, hence this->. A null value still sets
                // the flag: nothing stored at the path is an answer, while a missing member is an
                // error.
                snap.value = this->value(0);
                value = true;
            } else {
                skipItem(m_reader);
            }
        }
        leave();
        if (!key || !path || !value)
            throw protocolError(QStringLiteral("the field \"%1\" is missing").arg(!key ? "key" : !path ? "path" : "value"));
        return snap;
    }

private:
    // Turns the reader's error, which stays set once met, into the exception the callers expect.
    // Without an error it does nothing, so it can stand ahead of a more exact refusal.
    void check()
    {
        if (m_reader.lastError() != QCborError::NoError)
            throw protocolError(QStringLiteral("the message is no well-formed CBOR (%1)").arg(m_reader.lastError().toString()));
    }

    // What a length read from the bytes may reserve: never more items than bytes are left.
    qsizetype room(quint64 length) const
    {
        // An item takes at least one byte, so a count above the bytes left cannot be true. Without
        // this limit a head of nine bytes claiming 2^40 items would have that much memory set
        // aside before the first one is read.
        return qsizetype(std::min<quint64>(length, quint64(m_bytes.size() - m_reader.currentOffset())));
    }

    void enter()
    {
        if (!m_reader.enterContainer())
            check();
    }
    void leave()
    {
        // Checked on both sides: before, because the loop over the items also ends on an error;
        // after, because leaving the container makes the reader look at the item that follows it.
        check();
        m_reader.leaveContainer();
        check();
    }

    // A floating-point number of any width, as a double (the service writes 64 bits).
    bool real(double &out)
    {
        // The narrower widths convert to double without loss. For any other item it returns false
        // and leaves the reader where it was, so the caller can word the refusal.
        if (m_reader.isDouble()) {
            out = m_reader.toDouble();
        } else if (m_reader.isFloat()) {
            out = double(m_reader.toFloat());
        } else if (m_reader.isFloat16()) {
            out = double(float(m_reader.toFloat16()));
        } else {
            check();
            return false;
        }
        m_reader.next();
        return true;
    }

    // Reads a text given with its length (as the service writes them) into m_chunk, as its bytes;
    // false, and nothing read, for any other item.
    bool chunk(const char *what)
    {
        if (!m_reader.isString() || !m_reader.isLengthKnown())
            return false;
        // The size is negative when the reader cannot tell it, and check() then throws the
        // reader's error.
        const qsizetype n = m_reader.currentStringChunkSize();
        if (n < 0)
            check();
        m_chunk.resize(n);
        qsizetype got = 0;
        // Reads on until the reader reports the end of the string, even when the first call gave
        // all the bytes: only then does the reader stand on the next item.
        auto r = m_reader.readStringChunk(m_chunk.data(), n);
        while (r.status == QCborStreamReader::Ok && got + r.data <= n) {
            got += r.data;
            r = m_reader.readStringChunk(m_chunk.data() + got, n - got);
        }
        if (r.status != QCborStreamReader::EndOfString || got != n) {
            check();
            throw protocolError(QStringLiteral("%1 is no well-formed text").arg(QLatin1String(what)));
        }
        return true;
    }

    // The text of the bytes chunk() read.
    QString chunkText(const char *what, bool memberName)
    {
        const char *p = m_chunk.constData();
        const qsizetype n = m_chunk.size();
        bool ascii = true;
        for (qsizetype i = 0; ascii && i < n; ++i)
            ascii = uchar(p[i]) < 0x80;
        if (ascii)
            return sharedAsciiText(p, n, memberName);
        // Qt does not check the bytes of a chunk read this way, so the UTF-8 is checked here
        // before sharedText() gets them. ASCII needs no such check and has left already.
        if (!QByteArrayView(p, n).isValidUtf8())
            throw protocolError(QStringLiteral("%1 is no valid UTF-8").arg(QLatin1String(what)));
        return sharedText(p, n, memberName);
    }

    // A text, or the UTF-16 units of one under kTagUtf16Text.
    QString text(const char *what, bool memberName)
    {
        if (chunk(what))
            return chunkText(what, memberName);
        if (m_reader.isString())
            return wholeString();
        if (m_reader.isTag() && m_reader.toTag() == QCborTag(kTagUtf16Text)) {
            // Moves from the tag to the item it tags; the byte string is then the current item.
            m_reader.next();
            check();
            if (!m_reader.isByteArray())
                throw protocolError(QStringLiteral("%1: a UTF-16 text that is not a byte string").arg(QLatin1String(what)));
            // A byte string may also come in pieces, and one may end between the two bytes of a
            // unit, so all are joined before utf16Text() pairs them.
            QByteArray units;
            auto r = m_reader.readByteArray();
            while (r.status == QCborStreamReader::Ok) {
                units += r.data;
                r = m_reader.readByteArray();
            }
            check();
            return utf16Text(units, what);
        }
        check();
        throw protocolError(QStringLiteral("%1 is not a text").arg(QLatin1String(what)));
    }

    // A text in chunks of unknown length, as Qt's reader decodes it.
    QString wholeString()
    {
        QString s;
        auto r = m_reader.readString();
        while (r.status == QCborStreamReader::Ok) {
            s += r.data;
            r = m_reader.readString();
        }
        check();
        return s;
    }

    Value tagged()
    {
        const quint64 tag = quint64(m_reader.toTag());
        // text() looks for the tag itself, so the reader has to be still on it; for the other
        // tags, the next line moves on to the tagged item.
        if (tag == kTagUtf16Text)
            return Value(text("a text", false));
        m_reader.next();
        check();
        if (tag == kTagFieldDelete && m_reader.isNull()) {
            m_reader.next();
            return Value::fieldDelete();
        }
        // Needs a list with a stated length of 2, so a point whose list is open-ended is refused
        // as malformed.
        if (tag == kTagGeoPoint && m_reader.isArray() && m_reader.isLengthKnown() && m_reader.length() == 2) {
            enter();
            double coordinates[2] = {0, 0};
            for (double &c : coordinates) {
                if (!real(c))
                    throw protocolError(QStringLiteral("a value with the unknown or malformed tag %1").arg(tag));
            }
            leave();
            return Value(GeoPoint{coordinates[0], coordinates[1]});
        }
        throw protocolError(QStringLiteral("a value with the unknown or malformed tag %1").arg(tag));
    }

    // Records of one answer mostly share a shape: the same member names in the same order. The
    // last shape read at each of the first levels is kept with its names' bytes, so that a record
    // of that shape is known by its names' bytes alone and made as a copy of the shape with its
    // values set: none of its names is made again, nor looked for among the others.
    struct Shape
    {
        RecordMap names; // with null values
        QList<QByteArray> bytes;
    };
    // Maps at depths 0, 1 and 2 have one shape each. Deeper maps are read by their names.
    static constexpr int kShapeLevels = 3;
    // Maps of fewer names are not kept, so a small map between two large records leaves the large
    // shape in place.
    static constexpr qsizetype kSmallestShape = 4;

    const QByteArray &m_bytes;
    QCborStreamReader m_reader;
    // Holds the bytes of the last text chunk() read. Reading the next text overwrites them, so
    // they have to be used or copied before.
    QByteArray m_chunk;
    Shape m_shapes[kShapeLevels];
};

// The documents' data last read from answers on this thread (a connection's worker reads all of
// its answers), by document path, with the bytes they were read from: the same module's day or
// page read again, or a listener's next result, mostly holds documents whose bytes have not
// changed, and those are handed out again, shared, instead of decoded anew. A document's data is
// handed out only for the very same bytes, so what a read gives never differs from a fresh
// decode. Two generations bound the memory: when the newer one holds kGenerationBytes, it becomes
// the older and the older goes; a document found in the older one moves to the newer.
class DecodedDocuments
{
public:
    // The data read before from the bytes at p (of at most `left` bytes), when the document at
    // `path` was read from those very bytes; the bytes are then known to end at p + *length.
    const RecordMap *find(const QString &path, const uchar *p, qsizetype left, qsizetype *length)
    {
        // The newer generation decides when it knows the path: if the bytes differ there, the
        // older one is not asked, as its entry was read no later.
        auto it = m_newer.find(path);
        if (it == m_newer.end()) {
            const auto older = m_older.constFind(path);
            if (older == m_older.cend() || !same(*older, p, left))
                return nullptr;
            // Copied into the newer generation so that a document still in use outlives the next
            // turnover. The insertion may move other entries, so a pointer returned by find() is
            // good only until the next call of find() or keep().
            it = m_newer.insert(path, *older);
            m_newerBytes += weight(*older);
        } else if (!same(*it, p, left)) {
            return nullptr;
        }
        *length = it->bytes.size();
        return &it->data;
    }

    void keep(const QString &path, const uchar *p, qsizetype length, const RecordMap &data)
    {
        // A document without a path cannot be found again, and a very large one would push out
        // many small ones; both are simply decoded each time.
        if (path.isEmpty() || length > kLargestKept)
            return;
        // Takes its own copy of the bytes, because p points into a message that goes away after
        // the read.
        Kept kept{QByteArray(reinterpret_cast<const char *>(p), length), data};
        m_newerBytes += weight(kept);
        m_newer.insert(path, std::move(kept));
        // Ends the generation after the insertion. A document of 1000 bytes weighs 4064, so with
        // documents of that size the 4129th passes 16 MiB: the newer generation becomes the older,
        // and what was there is freed.
        if (m_newerBytes >= kGenerationBytes) {
            m_older = std::exchange(m_newer, {});
            m_newerBytes = 0;
        }
    }

    // A document copied over from the older generation is in both for a while and then counts
    // twice.
    qsizetype size() const { return m_newer.size() + m_older.size(); }

    static DecodedDocuments &ofThisThread()
    {
        // One store per thread, so none of the methods needs a lock.
        static thread_local DecodedDocuments documents;
        return documents;
    }

private:
    struct Kept
    {
        QByteArray bytes;
        RecordMap data;
    };
    static bool same(const Kept &kept, const uchar *p, qsizetype left)
    {
        // Comparing the kept length is enough to know where the item ends: a CBOR item shows its
        // own end, so one complete item is not the beginning of a longer one. The length is tested
        // first, as memcmp() may not run past the message.
        return kept.bytes.size() <= left && std::memcmp(kept.bytes.constData(), p, size_t(kept.bytes.size())) == 0;
    }
    // The bytes and about thrice as much for the decoded data, texts in UTF-16 and their values.
    static qint64 weight(const Kept &kept) { return 4 * qint64(kept.bytes.size()) + 64; }

    // Compared with the sum of weight(), which is an estimate. With two generations, a thread may
    // hold about twice this.
    static constexpr qint64 kGenerationBytes = 16 * 1024 * 1024;
    static constexpr qsizetype kLargestKept = 64 * 1024;

    QHash<QString, Kept> m_newer;
    QHash<QString, Kept> m_older;
    // The weights added to m_newer since the last turnover. An entry replaced under the same path
    // stays counted, so a generation can end sooner than its real size asks, but not later.
    qint64 m_newerBytes = 0;
};

// A query's answer in the form the service writes it (CborOut) read straight from its bytes, with
// no QCborStreamReader, whose bookkeeping for each item is most of CborIn's time on a large answer:
// definite lengths, 64-bit floating-point numbers, texts of valid UTF-8 and the tags of a point
// and of the field-removal marker. At anything else, well-formed or not, it gives up and CborIn
// reads the answer again from its start; so every answer reads, and every refusal is worded, as
// CborIn reads and words it, and this reader only has to refuse at least what CborIn refuses.
class WrittenAnswerIn
{
public:
    // `keep`: the documents read are kept for the next reads of the same bytes (DecodedDocuments).
    explicit WrittenAnswerIn(const QByteArray &bytes, bool keep = true)
        : m_p(reinterpret_cast<const uchar *>(bytes.constData())), m_end(m_p + bytes.size()), m_keep(keep)
    {
    }

    std::optional<QuerySnapshot> documents()
    {
        quint64 n = 0;
        if (!head(4, n))
            return std::nullopt;
        QuerySnapshot out;
        // The count is only a claim until the documents are read, so the bytes left limit the
        // reservation.
        out.docs.reserve(qsizetype(std::min<quint64>(n, quint64(m_end - m_p))));
        for (quint64 i = 0; i < n; ++i) {
            // The document is filled in place. The reference stays valid because nothing is added
            // to the list until the document is complete.
            if (!document(out.docs.emplace_back()))
                return std::nullopt;
        }
        // Left-over bytes are not refused here but handed to CborIn, whose end() has the message
        // for them.
        if (m_p != m_end)
            return std::nullopt;
        return out;
    }

private:
    // The argument of the head at m_p, moved past; false for an indefinite length or a reserved
    // width.
    bool argument(quint64 &arg)
    {
        // Needs a byte at m_p, which head() and value() make sure of before the call. For the
        // bytes 79 01 2C the low five bits are 25, so two bytes follow, and the loop makes 300 of
        // them.
        const int info = *m_p++ & 0x1f;
        if (info < 24) {
            arg = quint64(info);
            return true;
        }
        const int size = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : info == 27 ? 8 : 0;
        if (size == 0 || m_end - m_p < size)
            return false;
        arg = 0;
        for (int i = 0; i < size; ++i)
            arg = (arg << 8) | m_p[i];
        m_p += size;
        return true;
    }

    // A false may leave m_p past the initial byte. That is harmless, because a failed head ends
    // this reader's attempt as a whole.
    bool head(int major, quint64 &arg) { return m_p < m_end && (*m_p >> 5) == major && argument(arg); }

    // The bytes of a text; checked for UTF-8 unless `known` to equal bytes checked before.
    bool textBytes(QByteArrayView &out, bool check = true)
    {
        quint64 n = 0;
        // Compared unsigned and before the cast, so a length above what is left, however large, is
        // refused before m_p moves.
        if (!head(3, n) || n > quint64(m_end - m_p))
            return false;
        out = QByteArrayView(m_p, qsizetype(n));
        m_p += n;
        return !check || out.isValidUtf8();
    }

    bool text(QString &out, bool memberName)
    {
        QByteArrayView bytes;
        if (!textBytes(bytes))
            return false;
        out = sharedText(bytes.data(), bytes.size(), memberName);
        return true;
    }

    bool real(double &out)
    {
        // The whole item is nine bytes, so one test of the room covers both the initial byte and
        // the eight read after it.
        if (m_end - m_p < 9 || *m_p != 0xfb)
            return false;
        quint64 bits = 0;
        for (int i = 1; i <= 8; ++i)
            bits = (bits << 8) | m_p[i];
        m_p += 9;
        out = std::bit_cast<double>(bits);
        return true;
    }

    bool document(DocumentSnapshot &doc)
    {
        quint64 n = 0;
        if (!head(5, n))
            return false;
        bool id = false, path = false, exists = false, data = false;
        for (quint64 i = 0; i < n; ++i) {
            QByteArrayView key;
            if (!textBytes(key))
                return false;
            bool ok = false;
            // Each branch also asks that its member was not seen yet. A repeated name or an
            // unknown one matches no branch, `ok` stays false, and CborIn decides what to make of
            // the document.
            if (key == "id" && !id) {
                ok = id = text(doc.id, false);
            } else if (key == "path" && !path) {
                ok = path = text(doc.path, false);
            } else if (key == "exists" && !exists && m_p < m_end && (*m_p == 0xf4 || *m_p == 0xf5)) {
                doc.exists = *m_p++ == 0xf5;
                ok = exists = true;
            } else if (key == "data" && !data) {
                ok = data = documentData(doc, path);
            }
            if (!ok)
                return false;
        }
        if (!id || !path || !exists || (doc.exists && !data))
            return false;
        // Data sent with a document that does not exist is dropped, so the result equals that of
        // CborIn::document().
        if (!doc.exists)
            doc.data = RecordMap();
        return true;
    }

    // The data of a document whose path is read (the service writes it before the data), as read
    // before from the same bytes when it was; else read and kept.
    bool documentData(DocumentSnapshot &doc, bool pathRead)
    {
        // Without the path there is nothing to look up by, so data that comes before the path is
        // decoded and not kept.
        if (!pathRead || !m_keep)
            return map(doc.data, 0);
        DecodedDocuments &decoded = DecodedDocuments::ofThisThread();
        qsizetype length = 0;
        // A hit saves the whole decoding: the record is handed over as kept, and m_p jumps by the
        // length of the kept bytes to the member after the data.
        if (const RecordMap *kept = decoded.find(doc.path, m_p, m_end - m_p, &length)) {
            doc.data = *kept;
            m_p += length;
            return true;
        }
        const uchar *const start = m_p;
        if (!map(doc.data, 0))
            return false;
        // Kept only after map() succeeded, so the store holds no half-read record, and `start` to
        // m_p are exactly the bytes of this one item.
        decoded.keep(doc.path, start, m_p - start, doc.data);
        return true;
    }

    bool map(RecordMap &out, int depth)
    {
        quint64 n = 0;
        if (!head(5, n) || depth > kMaxDepth)
            return false;
        // A record of the last shape read at the first level: its names' bytes, one by one, are
        // the shape's, and it is made as a copy of the shape with its values set.
        if (depth == 0 && n >= quint64(kSmallestShape) && n == quint64(m_shapeKeys.size())) {
            // The place of the first name, for starting again if a name differs. Going back is
            // possible here because the reader works on plain bytes.
            const uchar *const start = m_p;
            RecordMap record = m_shape;
            qsizetype i = 0;
            for (; i < qsizetype(n); ++i) {
                QByteArrayView key;
                // The UTF-8 check can be left out: a name equal to the shape's was checked when
                // the shape was made, and a name that differs is read again below with the check.
                if (!textBytes(key, false))
                    return false;
                if (key != m_shapeKeys.at(i))
                    break;
                // Nested maps are deeper than 0 and leave m_shape and m_shapeKeys alone, so both
                // stay as they are during this loop.
                if (!value(record.valueAt(i), depth + 1))
                    return false;
            }
            if (i == qsizetype(n)) {
                out = std::move(record);
                return true;
            }
            // With the shape a, b, c, d and a map a, b, x, d, the values of a and b are read
            // twice: the copy is dropped, and the ordinary loop starts from the first name.
            m_p = start;
        }
        RecordMap record;
        record.reserve(qsizetype(std::min<quint64>(n, quint64(m_end - m_p))));
        // Views into the message, which is alive as long as this reader, so the names of a new
        // shape need no copies.
        QList<QByteArrayView> keys;
        for (quint64 i = 0; i < n; ++i) {
            QByteArrayView key;
            if (!textBytes(key))
                return false;
            const qsizetype before = record.size();
            Value &slot = record[sharedText(key.data(), key.size(), true)];
            // A size that did not grow means the name was there already; CborIn then reads the
            // answer and refuses it with the name in its message.
            if (record.size() == before || !value(slot, depth + 1))
                return false;
            if (depth == 0)
                keys.append(key);
        }
        // Maps too small for a shape leave the last one in place, and deeper maps do not compete
        // for it.
        if (depth == 0 && n >= quint64(kSmallestShape)) {
            m_shape = record;
            for (qsizetype i = 0; i < m_shape.size(); ++i)
                m_shape.valueAt(i) = Value();
            m_shapeKeys = std::move(keys);
        }
        out = std::move(record);
        return true;
    }

    bool value(Value &out, int depth)
    {
        if (m_p >= m_end)
            return false;
        const uchar initial = *m_p;
        // The top three bits are the major type and choose the case; the argument is read only in
        // the cases that have one.
        switch (initial >> 5) {
        case 0:
        case 1: {
            quint64 u = 0;
            // One limit serves both signs: the bytes of a negative number hold at most 2^63 - 1
            // here, and -1 minus that is the smallest qint64. The byte 24 holds 4 and gives -5.
            if (!argument(u) || u > quint64(std::numeric_limits<qint64>::max()))
                return false;
            // A negative integer's bytes hold -1 - n.
            out = Value(initial >> 5 == 0 ? qint64(u) : qint64(-1) - qint64(u));
            return true;
        }
        case 3: {
            QString s;
            if (!text(s, false))
                return false;
            out = Value(std::move(s));
            return true;
        }
        case 4: {
            quint64 n = 0;
            if (!argument(n) || depth > kMaxDepth)
                return false;
            ValueList list;
            list.reserve(qsizetype(std::min<quint64>(n, quint64(m_end - m_p))));
            for (quint64 i = 0; i < n; ++i) {
                // Filled in place: a nested value writes to its own list or map, so this list does
                // not grow while the reference is in use.
                if (!value(list.emplace_back(), depth + 1))
                    return false;
            }
            out = Value(std::move(list));
            return true;
        }
        case 5: {
            RecordMap m;
            if (!map(m, depth))
                return false;
            out = Value(std::move(m));
            return true;
        }
        case 6: {
            quint64 tag = 0;
            if (!argument(tag))
                return false;
            // The marker is its tag followed by F6, the byte of null. With another item after the
            // tag it falls through to the test for a point, whose tag does not match, and the
            // reader gives up.
            if (tag == kTagFieldDelete && m_p < m_end && *m_p == 0xf6) {
                ++m_p;
                out = Value::fieldDelete();
                return true;
            }
            GeoPoint point;
            // 82 is the head of a list of two, and each number after it has to be 64 bits wide.
            // Every other tag ends here too, the one of UTF-16 texts included, and is left to
            // CborIn.
            if (tag != kTagGeoPoint || m_p >= m_end || *m_p++ != 0x82 || !real(point.latitude) || !real(point.longitude))
                return false;
            out = Value(point);
            return true;
        }
        case 7:
            if (initial == 0xfb) {
                double d = 0;
                if (!real(d))
                    return false;
                out = Value(d);
                return true;
            }
            // Beside the 64-bit number only F4, F5 and F6 (false, true and null) are taken;
            // narrower floating-point numbers and other simple values go to CborIn.
            if (initial < 0xf4 || initial > 0xf6)
                return false;
            ++m_p;
            out = initial == 0xf6 ? Value() : Value(initial == 0xf5);
            return true;
        default:
            return false;
        }
    }

    static constexpr qsizetype kSmallestShape = 4;

    const uchar *m_p;
    const uchar *const m_end;
    const bool m_keep;
    RecordMap m_shape; // with null values
    // Runs in step with m_shape: the name at index i has its value at valueAt(i). The views point
    // into the message being read.
    QList<QByteArrayView> m_shapeKeys;
};

QCborValue requireKey(const QCborMap &map, QLatin1StringView key)
{
    // Qt answers undefined for a key that is not in the map, while null is a value of its own, so
    // a field sent as null counts as present.
    const QCborValue v = map.value(key);
    if (v.isUndefined())
        throw protocolError(QStringLiteral("the field \"%1\" is missing").arg(key));
    return v;
}

QCborMap requireMap(const QCborValue &value, const char *what)
{
    if (!value.isMap())
        throw protocolError(QStringLiteral("%1 is not a map").arg(QLatin1String(what)));
    return value.toMap();
}

QCborArray requireArray(const QCborValue &value, const char *what)
{
    if (!value.isArray())
        throw protocolError(QStringLiteral("%1 is not a list").arg(QLatin1String(what)));
    return value.toArray();
}

// A QCborMap keeps the order its members were put in, so the body listed last by the callers is
// also last in the bytes, where decodeFrame() can take it without moving over it.
QByteArray frame(QCborMap map)
{
    return map.toCborValue().toCbor();
}

const char *filterOpName(FieldFilter::Op op)
{
    switch (op) {
    case FieldFilter::Op::Equal:
        return "==";
    case FieldFilter::Op::NotEqual:
        return "!=";
    case FieldFilter::Op::Less:
        return "<";
    case FieldFilter::Op::LessOrEqual:
        return "<=";
    case FieldFilter::Op::Greater:
        return ">";
    case FieldFilter::Op::GreaterOrEqual:
        return ">=";
    }
    return "==";
}

// Goes through filterOpName() for each operator, so the names stand in one place only. A new
// operator has to be added to this list as well as to the switch there, or it could be sent but
// not read.
FieldFilter::Op filterOpOf(const QString &name)
{
    static const QList<FieldFilter::Op> ops{FieldFilter::Op::Equal,     FieldFilter::Op::NotEqual,
                                            FieldFilter::Op::Less,      FieldFilter::Op::LessOrEqual,
                                            FieldFilter::Op::Greater,   FieldFilter::Op::GreaterOrEqual};
    for (FieldFilter::Op op : ops) {
        if (name == QLatin1String(filterOpName(op)))
            return op;
    }
    throw protocolError(QStringLiteral("the unknown filter \"%1\"").arg(name));
}

} // namespace

// Makes the error without throwing it; the callers throw. `what` is set into the middle of a
// sentence, so it starts in lower case and has no full stop.
Error protocolError(const QString &what)
{
    return Error::of(QStringLiteral("The message breaks the store service's protocol: %1.").arg(what),
                     QStringLiteral("invalid-argument"), QStringLiteral("protocol"));
}

// The tree form of CborOut::value(). Once written with toCbor(), the two have to give the same
// bytes, so each type has to be handled alike in both.
QCborValue encodeValue(const Value &value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return QCborValue(nullptr);
    case Value::Type::Bool:
        return QCborValue(value.toBool());
    case Value::Type::Int:
        return QCborValue(value.toInt());
    case Value::Type::Double:
        return QCborValue(value.toDouble());
    case Value::Type::String:
        return encodeText(value.toString());
    case Value::Type::List: {
        QCborArray array;
        for (const Value &item : value.toList())
            array.append(encodeValue(item));
        return array;
    }
    case Value::Type::Map:
        return encodeMap(value.toMap());
    case Value::Type::GeoPoint: {
        const GeoPoint p = value.toGeoPoint();
        return QCborValue(QCborTag(kTagGeoPoint), QCborArray{p.latitude, p.longitude});
    }
    case Value::Type::FieldDelete:
        return QCborValue(QCborTag(kTagFieldDelete), QCborValue(nullptr));
    }
    return QCborValue(nullptr);
}

Value decodeValue(const QCborValue &value)
{
    return decodeAt(value, 0);
}

// Keys go through encodeText() too, so a member name that has no UTF-8 form travels under the
// UTF-16 tag and not as damaged text.
QCborValue encodeMap(const RecordMap &map)
{
    QCborMap out;
    for (const auto &entry : map)
        out.insert(encodeText(entry.key), encodeValue(entry.value));
    return out;
}

RecordMap decodeMap(const QCborValue &value)
{
    return decodeMapAt(value, 0);
}

QCborMap encodeError(const Error &error)
{
    return QCborMap{{QStringLiteral("code"), error.code},
                    {QStringLiteral("reason"), error.reason},
                    {QStringLiteral("message"), error.message}};
}

// The message and code are required, but the reason is not: a missing one, or one that is no text,
// becomes an empty text instead of a protocol error.
Error decodeError(const QCborValue &value)
{
    const QCborMap map = requireMap(value, "an error");
    return Error::of(decodeText(requireKey(map, QLatin1StringView("message")), "an error's message"),
                     decodeText(requireKey(map, QLatin1StringView("code")), "an error's code"),
                     map.value(QLatin1StringView("reason")).toString());
}

// Having no user is an answer of its own and goes as null, which decodeUser() turns back into an
// empty optional; a map with empty texts would be a user.
QCborValue encodeUser(const std::optional<AuthUser> &user)
{
    if (!user)
        return QCborValue(nullptr);
    return QCborMap{{QStringLiteral("uid"), user->uid},
                    {QStringLiteral("email"), user->email},
                    {QStringLiteral("name"), user->displayName}};
}

std::optional<AuthUser> decodeUser(const QCborValue &value)
{
    if (value.isNull())
        return std::nullopt;
    const QCborMap map = requireMap(value, "a user");
    return AuthUser{decodeText(requireKey(map, QLatin1StringView("uid")), "a user's uid"),
                    decodeText(requireKey(map, QLatin1StringView("email")), "a user's e-mail"),
                    decodeText(requireKey(map, QLatin1StringView("name")), "a user's name")};
}

// The tree form of CborOut::document(), with the same members in the same order. It is also used
// inside a query, for the document to start after.
QCborMap encodeDocument(const DocumentSnapshot &doc)
{
    QCborMap out{{QStringLiteral("id"), encodeText(doc.id)},
                 {QStringLiteral("path"), encodeText(doc.path)},
                 {QStringLiteral("exists"), doc.exists}};
    if (doc.exists)
        out.insert(QStringLiteral("data"), encodeMap(doc.data));
    return out;
}

DocumentSnapshot decodeDocument(const QCborValue &value)
{
    const QCborMap map = requireMap(value, "a document");
    DocumentSnapshot doc;
    doc.id = decodeText(requireKey(map, QLatin1StringView("id")), "a document's id");
    doc.path = decodeText(requireKey(map, QLatin1StringView("path")), "a document's path");
    const QCborValue exists = requireKey(map, QLatin1StringView("exists"));
    if (!exists.isBool())
        throw protocolError(QStringLiteral("a document's \"exists\" is not a boolean"));
    doc.exists = exists.toBool();
    // The data is asked for only when the document exists, so a document without it is complete
    // when "exists" is false.
    if (doc.exists)
        doc.data = decodeMap(requireKey(map, QLatin1StringView("data")));
    return doc;
}

QCborValue encodeDocuments(const QuerySnapshot &snapshot)
{
    QCborArray out;
    for (const DocumentSnapshot &doc : snapshot.docs)
        out.append(encodeDocument(doc));
    return out;
}

QByteArray writeDocuments(const QuerySnapshot &snapshot)
{
    QByteArray bytes;
    // A guess that saves most regrowing: 100 documents have 52224 bytes set aside. A wrong guess
    // costs time or memory but does not change the bytes.
    bytes.reserve(1024 + snapshot.docs.size() * 512);
    CborOut out(bytes);
    out.head(4, quint64(snapshot.docs.size()));
    for (const DocumentSnapshot &doc : snapshot.docs)
        out.document(doc);
    return bytes;
}

namespace {

// The frame {idKey: id, bodyKey: [...]} up to its documents, of which there are `count`; the
// documents follow in the same buffer.
void documentsFrameHead(CborOut &out, QLatin1StringView idKey, quint64 id, QLatin1StringView bodyKey, qsizetype count)
{
    // Leaves the list open: the caller has to append exactly `count` documents after it and
    // nothing else, or the frame will not parse.
    out.head(5, 2);
    out.latin1(idKey);
    out.integer(qint64(id));
    out.latin1(bodyKey);
    out.head(4, quint64(count));
}

QByteArray documentsFrame(QLatin1StringView idKey, quint64 id, QLatin1StringView bodyKey, const QuerySnapshot &snapshot)
{
    QByteArray bytes;
    bytes.reserve(1024 + snapshot.docs.size() * 512);
    CborOut out(bytes);
    documentsFrameHead(out, idKey, id, bodyKey, snapshot.docs.size());
    for (const DocumentSnapshot &doc : snapshot.docs)
        out.document(doc);
    return bytes;
}

// The same frame around documents written already.
QByteArray encodedPageFrame(QLatin1StringView idKey, quint64 id, QLatin1StringView bodyKey, const EncodedPage &page)
{
    QByteArray bytes;
    bytes.reserve(page.documents.size() + 32);
    CborOut out(bytes);
    documentsFrameHead(out, idKey, id, bodyKey, page.count);
    // A page holds its documents end to end without a list head of their own. The count written
    // just before makes them a list, so page.count has to match them.
    bytes.append(page.documents);
    return bytes;
}

} // namespace

QByteArray writeDocument(const DocumentSnapshot &doc)
{
    QByteArray bytes;
    CborOut(bytes).document(doc);
    return bytes;
}

// The member names make this a reply: decodeFrame() takes "id" without "op" or "e" as one, and
// finds its body under "r". The push below uses "sub" and "d".
QByteArray encodeDocumentsReply(quint64 id, const QuerySnapshot &snapshot)
{
    return documentsFrame(QLatin1StringView("id"), id, QLatin1StringView("r"), snapshot);
}

QByteArray encodeDocumentsPush(quint64 sub, const QuerySnapshot &snapshot)
{
    return documentsFrame(QLatin1StringView("sub"), sub, QLatin1StringView("d"), snapshot);
}

QByteArray encodeDocumentsReply(quint64 id, const EncodedPage &page)
{
    return encodedPageFrame(QLatin1StringView("id"), id, QLatin1StringView("r"), page);
}

QByteArray encodeDocumentsPush(quint64 sub, const EncodedPage &page)
{
    return encodedPageFrame(QLatin1StringView("sub"), sub, QLatin1StringView("d"), page);
}

// Adds one bare item with no list around it, so repeated calls build up the documents of a page.
void appendDocument(QByteArray &out, const DocumentSnapshot &doc)
{
    CborOut(out).document(doc);
}

EncodedPage encodePage(const QuerySnapshot &snapshot)
{
    EncodedPage page;
    for (const DocumentSnapshot &doc : snapshot.docs)
        appendDocument(page.documents, doc);
    page.count = snapshot.docs.size();
    // An empty snapshot has no last document, and last() may not be called on an empty list;
    // page.last then stays as it was made.
    if (!snapshot.docs.isEmpty())
        page.last = snapshot.docs.last();
    return page;
}

// Spreads a snapshot over pages of pageSize documents, which has to be above 0 as it divides. The
// number of pages comes from pagesOf() and has to cover every document, since the index below is
// not tested.
QList<EncodedPage> encodePages(const QuerySnapshot &snapshot, qsizetype asked, int pageSize)
{
    QList<EncodedPage> pages(pagesOf(snapshot.docs.size(), asked, pageSize));
    for (qsizetype i = 0; i < snapshot.docs.size(); ++i) {
        EncodedPage &page = pages[i / pageSize];
        appendDocument(page.documents, snapshot.docs.at(i));
        // The last document is noted when a page fills up or the snapshot ends. With 250 documents
        // and pages of 100 this is at the indexes 99, 199 and 249.
        if (++page.count == pageSize || i + 1 == snapshot.docs.size())
            page.last = snapshot.docs.at(i);
    }
    return pages;
}

// Appends a stored document without decoding its body, in the bytes CborOut::document() would
// give. A false means that `out` is as it was before, and the caller has to decode the document
// and write it the ordinary way.
bool appendStoredDocument(QByteArray &out, QByteArrayView collectionPathUtf8, QByteArrayView idUtf8,
                          QByteArrayView body)
{
    // The id and path are not JSON, so control characters and quotes are allowed in them. Both are
    // tested before anything is written, so no cut is needed on this way out.
    if (!StoredBodyTranscoder::plainText(idUtf8.data(), idUtf8.size(), false)
        || !StoredBodyTranscoder::plainText(collectionPathUtf8.data(), collectionPathUtf8.size(), false))
        return false;
    const qsizetype before = out.size();
    CborOut cbor(out);
    cbor.head(5, 4);
    cbor.latin1(QLatin1StringView("id"));
    cbor.head(3, quint64(idUtf8.size()));
    out.append(idUtf8.data(), idUtf8.size());
    cbor.latin1(QLatin1StringView("path"));
    // The path is the collection's path, a slash and the id, and its length has to be given ahead
    // of the pieces: "a/b" and "x" make 3 + 1 + 1, so 5.
    cbor.head(3, quint64(collectionPathUtf8.size() + 1 + idUtf8.size()));
    out.append(collectionPathUtf8.data(), collectionPathUtf8.size());
    out.append('/');
    out.append(idUtf8.data(), idUtf8.size());
    cbor.latin1(QLatin1StringView("exists"));
    cbor.boolean(true);
    cbor.latin1(QLatin1StringView("data"));
    if (StoredBodyTranscoder(body, cbor, out).document())
        return true;
    // Takes back the members written above as well as the part of the body copied so far, so
    // documents appended earlier stay whole.
    out.truncate(before);
    return false;
}

QuerySnapshot decodeDocuments(const QCborValue &value)
{
    const QCborArray array = requireArray(value, "a query's documents");
    QuerySnapshot out;
    out.docs.reserve(array.size());
    for (const QCborValue &doc : array)
        out.docs.append(decodeDocument(doc));
    return out;
}

QCborMap encodeQuery(const DocumentQuery &query)
{
    QCborArray filters;
    for (const FieldFilter &f : query.filters) {
        filters.append(QCborMap{{QStringLiteral("field"), encodeText(f.field)},
                                {QStringLiteral("op"), QLatin1String(filterOpName(f.op))},
                                {QStringLiteral("value"), encodeValue(f.value)}});
    }
    QCborArray order;
    for (const OrderBy &o : query.orderBy)
        order.append(QCborMap{{QStringLiteral("field"), encodeText(o.field)}, {QStringLiteral("desc"), o.descending}});
    QCborMap out{{QStringLiteral("collection"), encodeText(query.collectionPath)},
                 {QStringLiteral("filters"), filters},
                 {QStringLiteral("order"), order},
                 {QStringLiteral("limit"), query.limit}};
    // The member is left out when there is no document to start after; decodeQuery() takes its
    // absence for that.
    if (query.startAfter)
        out.insert(QStringLiteral("after"), encodeDocument(*query.startAfter));
    return out;
}

DocumentQuery decodeQuery(const QCborValue &value)
{
    const QCborMap map = requireMap(value, "a query");
    DocumentQuery q;
    q.collectionPath = decodeText(requireKey(map, QLatin1StringView("collection")), "a query's collection");
    for (const QCborValue &f : requireArray(requireKey(map, QLatin1StringView("filters")), "a query's filters")) {
        const QCborMap fm = requireMap(f, "a filter");
        q.filters.append(FieldFilter{decodeText(requireKey(fm, QLatin1StringView("field")), "a filter's field"),
                                     filterOpOf(decodeText(requireKey(fm, QLatin1StringView("op")), "a filter's op")),
                                     decodeValue(requireKey(fm, QLatin1StringView("value")))});
    }
    for (const QCborValue &o : requireArray(requireKey(map, QLatin1StringView("order")), "a query's order")) {
        const QCborMap om = requireMap(o, "an order");
        const QCborValue desc = requireKey(om, QLatin1StringView("desc"));
        if (!desc.isBool())
            throw protocolError(QStringLiteral("an order's \"desc\" is not a boolean"));
        q.orderBy.append(OrderBy{decodeText(requireKey(om, QLatin1StringView("field")), "an order's field"), desc.toBool()});
    }
    const QCborValue limit = requireKey(map, QLatin1StringView("limit"));
    // The range is tested on the 64-bit number, before the cast to int below could cut it down to
    // a different limit.
    if (!limit.isInteger() || limit.toInteger() < -1 || limit.toInteger() > std::numeric_limits<int>::max())
        throw protocolError(QStringLiteral("a query's limit is not a whole number from -1"));
    q.limit = int(limit.toInteger());
    const QCborValue after = map.value(QLatin1StringView("after"));
    if (!after.isUndefined())
        q.startAfter = decodeDocument(after);
    return q;
}

QCborValue encodeWrites(const QList<BatchOperation> &operations)
{
    QCborArray out;
    for (const BatchOperation &w : operations) {
        QCborMap m{{QStringLiteral("k"), w.kind == BatchOperation::Kind::Set ? QStringLiteral("set") : QStringLiteral("del")},
                   {QStringLiteral("path"), encodeText(w.path)}};
        // A deletion carries its kind and path only; decodeWrites() asks for "data" and "merge"
        // just when the kind is "set".
        if (w.kind == BatchOperation::Kind::Set) {
            m.insert(QStringLiteral("data"), encodeMap(w.data));
            m.insert(QStringLiteral("merge"), w.merge);
        }
        out.append(m);
    }
    return out;
}

QList<BatchOperation> decodeWrites(const QCborValue &value)
{
    QList<BatchOperation> out;
    const QCborArray array = requireArray(value, "a batch's writes");
    out.reserve(array.size());
    for (const QCborValue &item : array) {
        const QCborMap m = requireMap(item, "a write");
        BatchOperation w;
        const QString kind = decodeText(requireKey(m, QLatin1StringView("k")), "a write's kind");
        w.path = decodeText(requireKey(m, QLatin1StringView("path")), "a write's path");
        if (kind == QLatin1String("set")) {
            w.kind = BatchOperation::Kind::Set;
            w.data = decodeMap(requireKey(m, QLatin1StringView("data")));
            const QCborValue merge = requireKey(m, QLatin1StringView("merge"));
            if (!merge.isBool())
                throw protocolError(QStringLiteral("a write's \"merge\" is not a boolean"));
            w.merge = merge.toBool();
        } else if (kind == QLatin1String("del")) {
            w.kind = BatchOperation::Kind::Delete;
            // Set outright, so a decoded deletion does not depend on the default that
            // BatchOperation gives the field.
            w.merge = false;
        } else {
            throw protocolError(QStringLiteral("the unknown write \"%1\"").arg(kind));
        }
        out.append(std::move(w));
    }
    return out;
}

QCborMap encodeTreeQuery(const RealtimeQuery &query)
{
    // Indexed by the number of RealtimeQuery::Order, so the words have to stand in the order None,
    // ByKey, ByChild; a change to the enumeration needs the same change here.
    static const char *orders[] = {"none", "key", "child"};
    QCborMap out{{QStringLiteral("path"), encodeText(query.path)},
                 {QStringLiteral("order"), QLatin1String(orders[int(query.order)])}};
    if (query.order == RealtimeQuery::Order::ByChild)
        out.insert(QStringLiteral("child"), encodeText(query.orderChild));
    // Sent only when set, which keeps a filter for null apart from no filter: the first goes as
    // CBOR null, the second has no member, and decodeTreeQuery() tells them apart by undefined.
    if (query.equalTo)
        out.insert(QStringLiteral("equalTo"), encodeValue(*query.equalTo));
    if (query.endAt)
        out.insert(QStringLiteral("endAt"), encodeValue(*query.endAt));
    return out;
}

RealtimeQuery decodeTreeQuery(const QCborValue &value)
{
    const QCborMap map = requireMap(value, "a tree query");
    RealtimeQuery q;
    q.path = decodeText(requireKey(map, QLatin1StringView("path")), "a tree query's path");
    const QString order = decodeText(requireKey(map, QLatin1StringView("order")), "a tree query's order");
    if (order == QLatin1String("none"))
        q.order = RealtimeQuery::Order::None;
    else if (order == QLatin1String("key"))
        q.order = RealtimeQuery::Order::ByKey;
    else if (order == QLatin1String("child"))
        q.order = RealtimeQuery::Order::ByChild;
    else
        throw protocolError(QStringLiteral("the unknown order \"%1\"").arg(order));
    // The child is required for this order alone; one sent with another order is not looked at.
    if (q.order == RealtimeQuery::Order::ByChild)
        q.orderChild = decodeText(requireKey(map, QLatin1StringView("child")), "a tree query's child");
    if (const QCborValue v = map.value(QLatin1StringView("equalTo")); !v.isUndefined())
        q.equalTo = decodeValue(v);
    if (const QCborValue v = map.value(QLatin1StringView("endAt")); !v.isUndefined())
        q.endAt = decodeValue(v);
    return q;
}

QCborMap encodeSnapshot(const DataSnapshot &snapshot)
{
    return QCborMap{{QStringLiteral("key"), encodeText(snapshot.key)},
                    {QStringLiteral("path"), encodeText(snapshot.path)},
                    {QStringLiteral("value"), encodeValue(snapshot.value)}};
}

DataSnapshot decodeSnapshot(const QCborValue &value)
{
    // The value is required even when nothing is stored at the path, and is null then, as
    // CborIn::snapshot() also demands.
    const QCborMap map = requireMap(value, "a snapshot");
    return DataSnapshot{decodeText(requireKey(map, QLatin1StringView("key")), "a snapshot's key"),
                        decodeText(requireKey(map, QLatin1StringView("path")), "a snapshot's path"),
                        decodeValue(requireKey(map, QLatin1StringView("value")))};
}

// Reads a message into a map of its members and then decides its kind: "ev" makes an event, else
// "sub" a push or its failure, else "id" is required, and "op" makes a request, "e" a failure and
// neither a reply. The tests run in this order, so a message with both "ev" and "id" is an event.
Frame decodeFrame(const QByteArray &message, FrameBody bodyAs)
{
    // The size is tested before any parsing, so a message that is too large costs no decoding.
    if (message.size() > kMaxFrameBytes)
        throw protocolError(QStringLiteral("a message of %1 bytes, above the %2 allowed").arg(message.size()).arg(kMaxFrameBytes));
    // The frame's own members are few and small; a reply's or push's body may be large, and is
    // left as its bytes for its reader when asked so.
    QCborStreamReader reader(message);
    const auto malformed = [&reader] {
        return protocolError(QStringLiteral("the message is no well-formed CBOR (%1)").arg(reader.lastError().toString()));
    };
    if (reader.lastError() != QCborError::NoError)
        throw malformed();
    if (!reader.isMap())
        throw protocolError(QStringLiteral("the message is not a map"));
    // Members left to read, when the map says (the service's frames do).
    quint64 left = reader.isLengthKnown() ? reader.length() : 0;
    reader.enterContainer();
    QCborMap map;
    QByteArray bodyBytes;
    bool bodyLast = false;
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        const QCborValue key = QCborValue::fromCbor(reader);
        if (bodyAs == FrameBody::Bytes && (key == QCborValue(QLatin1StringView("r")) || key == QCborValue(QLatin1StringView("d")))) {
            // The null stands in for the body so that requireKey() finds the member below; the
            // body itself goes into bodyBytes.
            map.insert(key, QCborValue(nullptr));
            const qint64 at = reader.currentOffset();
            // For {"id": 7, "r": [...]} `left` starts at 2 and is 1 after the id, so at "r" the
            // body is everything from the current offset on.
            if (left == 1) {
                // The frame's last member, as the service writes it: the body runs to the
                // message's end, and its reader checks that it is one item and nothing more. Qt's
                // reader would decode every text of it to move past it.
                bodyBytes = message.mid(at);
                bodyLast = true;
                break;
            }
            // For a body that is not last the end has to be found by moving past it. If that
            // fails, the reader is in error and the throw after the loop reports it.
            if (!skipItem(reader))
                break;
            bodyBytes = message.mid(at, reader.currentOffset() - at);
        } else {
            map.insert(key, QCborValue::fromCbor(reader));
        }
        // A map of unknown length starts at 0 and stays there, so its body is not taken for the
        // last member and is measured by skipping.
        if (left > 0)
            --left;
    }
    // After the early break the reader still stands before the body, inside the map, and cannot
    // leave it; the body's own reader checks those bytes.
    if (reader.lastError() == QCborError::NoError && !bodyLast)
        reader.leaveContainer();
    if (reader.lastError() != QCborError::NoError)
        throw malformed();
    Frame f;
    const auto idOf = [](const QCborValue &v, const char *what) {
        // Ids start at 1. Zero and negative numbers are refused before the cast, which would turn
        // -1 into a very large id.
        if (!v.isInteger() || v.toInteger() <= 0)
            throw protocolError(QStringLiteral("%1 is not a whole number above 0").arg(QLatin1String(what)));
        return quint64(v.toInteger());
    };
    // Demands the member in both modes, then fills either bodyCbor or body; the other field stays
    // empty, so the caller has to read the one it asked for.
    const auto body = [&](QLatin1StringView key) {
        const QCborValue v = requireKey(map, key);
        if (bodyAs == FrameBody::Bytes)
            f.bodyCbor = bodyBytes;
        else
            f.body = v;
    };
    if (const QCborValue ev = map.value(QLatin1StringView("ev")); !ev.isUndefined()) {
        f.kind = Frame::Kind::Event;
        f.event = decodeText(ev, "an event's name");
        // An event may have members named "r" or "d" of its own, which the loop replaced with null
        // when bodies are left as bytes. The message is therefore decoded again as a whole in that
        // mode.
        f.eventBody = bodyAs == FrameBody::Bytes ? QCborValue::fromCbor(message).toMap() : map;
        return f;
    }
    if (const QCborValue sub = map.value(QLatin1StringView("sub")); !sub.isUndefined()) {
        f.id = idOf(sub, "a listener's id");
        if (const QCborValue e = map.value(QLatin1StringView("e")); !e.isUndefined()) {
            f.kind = Frame::Kind::PushFailure;
            f.error = decodeError(e);
        } else {
            f.kind = Frame::Kind::Push;
            body(QLatin1StringView("d"));
        }
        return f;
    }
    f.id = idOf(requireKey(map, QLatin1StringView("id")), "a request's id");
    if (const QCborValue op = map.value(QLatin1StringView("op")); !op.isUndefined()) {
        f.kind = Frame::Kind::Request;
        f.op = decodeText(op, "an operation");
        const QCborValue args = map.value(QLatin1StringView("a"));
        if (!args.isUndefined())
            f.args = requireMap(args, "a request's arguments");
        return f;
    }
    if (const QCborValue e = map.value(QLatin1StringView("e")); !e.isUndefined()) {
        f.kind = Frame::Kind::Failure;
        f.error = decodeError(e);
        return f;
    }
    f.kind = Frame::Kind::Reply;
    body(QLatin1StringView("r"));
    return f;
}

QCborValue readCbor(const QByteArray &cbor)
{
    QCborParserError error;
    // Qt reports a parse error through `error` and does not throw, so it is turned into a protocol
    // error here.
    const QCborValue value = QCborValue::fromCbor(cbor, &error);
    if (error.error != QCborError::NoError)
        throw protocolError(QStringLiteral("the message is no well-formed CBOR (%1)").arg(error.errorString()));
    return value;
}

Value readValue(const QByteArray &cbor)
{
    CborIn in(cbor);
    Value v = in.value(0);
    // Has to follow the read: value() stops after one item, and only end() refuses bytes that come
    // after it.
    in.end();
    return v;
}

DocumentSnapshot readDocument(const QByteArray &cbor)
{
    CborIn in(cbor);
    DocumentSnapshot doc = in.document();
    in.end();
    return doc;
}

QuerySnapshot readDocuments(const QByteArray &cbor, KeptDocuments kept)
{
    // The quick reader answers or gives up without a reason. CborIn then starts again from the
    // first byte, so nothing half-read is carried over, and a refusal gets its exact message.
    if (std::optional<QuerySnapshot> written = WrittenAnswerIn(cbor, kept == KeptDocuments::Kept).documents())
        return std::move(*written);
    CborIn in(cbor);
    QuerySnapshot snapshot = in.documents();
    in.end();
    return snapshot;
}

qsizetype documentsKeptOnThisThread()
{
    // Counts for the calling thread only; documents read by another thread are in that thread's
    // own store.
    return DecodedDocuments::ofThisThread().size();
}

DataSnapshot readSnapshot(const QByteArray &cbor)
{
    CborIn in(cbor);
    DataSnapshot snapshot = in.snapshot();
    in.end();
    return snapshot;
}

QByteArray encodeRequest(quint64 id, QLatin1StringView operation, const QCborMap &args)
{
    return frame(QCborMap{{QStringLiteral("id"), qint64(id)}, {QStringLiteral("op"), operation}, {QStringLiteral("a"), args}});
}

QByteArray encodeReply(quint64 id, const QCborValue &result)
{
    return frame(QCborMap{{QStringLiteral("id"), qint64(id)}, {QStringLiteral("r"), result}});
}

QByteArray encodeReplyCbor(quint64 id, const QByteArray &result)
{
    // The result has to be one complete CBOR item, as it goes into the frame unread.
    return frameAround(QLatin1StringView("id"), id, QLatin1StringView("r"), result);
}

QByteArray encodeFailure(quint64 id, const Error &error)
{
    return frame(QCborMap{{QStringLiteral("id"), qint64(id)}, {QStringLiteral("e"), encodeError(error)}});
}

QByteArray encodePush(quint64 sub, const QCborValue &data)
{
    return frame(QCborMap{{QStringLiteral("sub"), qint64(sub)}, {QStringLiteral("d"), data}});
}

QByteArray encodePushCbor(quint64 sub, const QByteArray &data)
{
    return frameAround(QLatin1StringView("sub"), sub, QLatin1StringView("d"), data);
}

QByteArray encodePushFailure(quint64 sub, const Error &error)
{
    return frame(QCborMap{{QStringLiteral("sub"), qint64(sub)}, {QStringLiteral("e"), encodeError(error)}});
}

QByteArray encodeEvent(QLatin1StringView event, QCborMap body)
{
    // The body is the function's own copy, so the caller's map stays as it was. A member "ev"
    // already in it is replaced by the event's name.
    body.insert(QStringLiteral("ev"), event);
    return frame(body);
}

QString textArg(const QCborMap &args, QLatin1StringView key)
{
    const QCborValue v = requireKey(args, key);
    // Tested ahead of decodeText() so that the error names the field, which the general text "a
    // text" would not tell.
    if (!isText(v))
        throw protocolError(QStringLiteral("the field \"%1\" is not a text").arg(key));
    return decodeText(v, "a text");
}

qint64 integerArg(const QCborMap &args, QLatin1StringView key)
{
    const QCborValue v = requireKey(args, key);
    // A number sent as floating point is refused even when it is whole, so an argument is not
    // rounded without notice.
    if (!v.isInteger())
        throw protocolError(QStringLiteral("the field \"%1\" is not a whole number").arg(key));
    return v.toInteger();
}

bool boolArg(const QCborMap &args, QLatin1StringView key)
{
    const QCborValue v = requireKey(args, key);
    if (!v.isBool())
        throw protocolError(QStringLiteral("the field \"%1\" is not a boolean").arg(key));
    return v.toBool();
}

QCborValue anyArg(const QCborMap &args, QLatin1StringView key)
{
    // Asks only that the field is there. Null passes, and the kind is for the caller to check.
    return requireKey(args, key);
}

} // namespace qv::cloud::remote
