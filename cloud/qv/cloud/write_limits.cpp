#include "qv/cloud/write_limits.h"

#include "qv/cloud/store_paths.h"
#include "qv/cloud/failure_reasons.h"

#include <qv/json.h>

#include <functional>
#include <limits>

namespace qv::cloud::limits {

using qv::cloud::kMaxStoredDepth;
using qv::cloud::splitPath;

namespace {

constexpr qsizetype kUnlimited = std::numeric_limits<qsizetype>::max();

QString mebibytes(qsizetype bytes)
{
    return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
}

qsizetype utf8Bytes(QStringView text)
{
    qsizetype n = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Each half of a surrogate pair stands for two of the pair's four bytes.
        n += u < 0x80 ? 1 : (u < 0x800 || c.isSurrogate()) ? 2 : 3;
    }
    return n;
}

// Every limit refuses with the same reason: the user is told the data is too large, whichever
// count it passed; the message names the limit for the log.
Error overLimit(const QString &message)
{
    return Error::of(message, QStringLiteral("invalid-argument"), reasons::kTooLarge);
}

Error tooLarge(const QString &what, qsizetype maxBytes)
{
    return overLimit(QStringLiteral("%1 is larger than %2, the most it may carry.").arg(what, mebibytes(maxBytes)));
}

// Each segment of the path, as splitPath gives them (empty ones skipped), without a list.
template <class F>
void forEachSegment(QStringView path, F &&f)
{
    for (qsizetype from = 0; from <= path.size();) {
        qsizetype to = path.indexOf(u'/', from);
        if (to < 0)
            to = path.size();
        if (to > from)
            f(path.sliced(from, to - from));
        from = to + 1;
    }
}

// What a refusal names, made only when a limit is passed.
using Subject = std::function<QString()>;

void requireKey(QStringView key, const Subject &where)
{
    // A UTF-16 unit takes at most three bytes: short keys need no count.
    if (key.size() * 3 <= kMaxKeyBytes)
        return;
    const qsizetype bytes = utf8Bytes(key);
    if (bytes > kMaxKeyBytes)
        throw overLimit(QStringLiteral("%1 holds a key of %2 bytes (\"%3...\"); a key has at most %4 bytes.")
                                  .arg(where())
                                  .arg(bytes)
                                  .arg(key.left(24).toString())
                                  .arg(kMaxKeyBytes));
}

// One walk over a value that stops as soon as a count passes its limit, so that a huge value is
// refused without being encoded. The byte count is a lower bound of the JSON form: a text's UTF-8
// form is never shorter than its UTF-16 units, and every value takes at least one character. The
// walk also bounds the stored form from above (mostBytes): a UTF-16 unit takes at most six bytes
// (an escaped control character), a number at most 32; a value deeper than the walk follows has no
// bound. Below the limits, that bound spares encoding the value to learn its size.
class Tally
{
public:
    static constexpr qsizetype kNoBound = std::numeric_limits<qsizetype>::max();

    Tally(Subject what, qsizetype maxLeaves, qsizetype maxFields, qsizetype maxBytes)
        : m_what(std::move(what)), m_maxLeaves(maxLeaves), m_maxFields(maxFields), m_maxBytes(maxBytes)
    {
    }

    void addBytes(qsizetype n)
    {
        m_bytes += n;
        if (m_bytes > m_maxBytes)
            throw tooLarge(m_what(), m_maxBytes);
    }

    void add(const Value &v, int depth = 0)
    {
        // Deeper values are refused by the depth rule; the walk need not follow them.
        if (depth > kMaxStoredDepth) {
            m_most = kNoBound;
            return;
        }
        switch (v.type()) {
        case Value::Type::List:
            addBytes(2);
            bound(2);
            for (const Value &item : v.toList()) {
                addBytes(1);
                bound(1);
                add(item, depth + 1);
            }
            return;
        case Value::Type::Map:
            addMap(v.toMap(), depth);
            return;
        case Value::Type::String:
            countLeaf();
            addBytes(v.toString().size() + 2);
            bound(6 * v.toString().size() + 2);
            return;
        case Value::Type::Null:
        case Value::Type::FieldDelete:
            addBytes(4);
            bound(kTaggedMarkBytes);
            return;
        case Value::Type::GeoPoint:
            countLeaf();
            addBytes(1);
            bound(kTaggedMarkBytes + 2 * kNumberBytes);
            return;
        default:
            countLeaf();
            addBytes(1);
            bound(kNumberBytes);
            return;
        }
    }

    void addMap(const RecordMap &map, int depth = 0)
    {
        addBytes(2);
        bound(2);
        for (const auto &e : map) {
            requireKey(e.key, m_what);
            if (++m_fields > m_maxFields)
                throw overLimit(QStringLiteral("%1 has more than %2 fields, the most one document may have.")
                                          .arg(m_what())
                                          .arg(m_maxFields));
            addBytes(e.key.size() + 3);
            bound(6 * e.key.size() + 4);
            add(e.value, depth + 1);
        }
    }

    // At least as many bytes as the JSON form of what was added (kNoBound: unknown).
    qsizetype mostBytes() const { return m_most; }

private:
    // A number's text (to_chars' shortest form and ".0"), and a tagged mark or point's object
    // around its numbers ({"__fielddelete__":true}, {"__geopoint__":[,]}).
    static constexpr qsizetype kNumberBytes = 32;
    static constexpr qsizetype kTaggedMarkBytes = 32;

    void bound(qsizetype n)
    {
        if (m_most != kNoBound)
            m_most += n;
    }

    void countLeaf()
    {
        if (++m_leaves > m_maxLeaves)
            throw overLimit(QStringLiteral("%1 holds more than %2 values, the most one write may hold.")
                                      .arg(m_what())
                                      .arg(m_maxLeaves));
    }

    Subject m_what;
    qsizetype m_maxLeaves;
    qsizetype m_maxFields;
    qsizetype m_maxBytes;
    qsizetype m_leaves = 0;
    qsizetype m_fields = 0;
    qsizetype m_bytes = 0;
    qsizetype m_most = 0;
};

QByteArray storedForm(const RecordMap &data)
{
    return toJson(Value(data), JsonOptions{true, false});
}

} // namespace

void requireTreeWrite(const RecordMap &pathsToValues)
{
    if (pathsToValues.size() > kMaxWritesPerCommit)
        throw overLimit(QStringLiteral("The update names %1 paths; one update names at most %2.")
                                  .arg(pathsToValues.size())
                                  .arg(kMaxWritesPerCommit));
    const QString what = pathsToValues.size() == 1 ? QStringLiteral("The write at /%1").arg(pathsToValues.keyAt(0))
                                                   : QStringLiteral("The update");
    Tally tally([&what] { return what; }, kMaxTreeWriteLeaves, kUnlimited, kMaxTreeWriteBytes);
    for (const auto &e : pathsToValues) {
        const QString &path = e.key;
        for (const QString &segment : splitPath(path))
            requireKey(segment, [&path] { return QStringLiteral("The path /%1").arg(path.left(80)); });
        tally.addBytes(e.key.size());
        tally.add(e.value);
    }
    qsizetype bytes = 0;
    for (const auto &e : pathsToValues) {
        bytes += utf8Bytes(e.key) + toJson(e.value).size();
        if (bytes > kMaxTreeWriteBytes)
            throw tooLarge(what, kMaxTreeWriteBytes);
    }
}

namespace {

// The checks of a batch, in order. With `bounded`, each document's stored size is taken as its
// walk's bound from above, which spares encoding it, and the check gives up (false) where a bound
// passes a limit its exact size might not; the refusals it does give are the exact check's, as every
// check before the one given up passes in both.
bool checkDocumentBatch(const QList<BatchOperation> &operations, bool bounded)
{
    qsizetype total = 0;
    const auto addToTotal = [&total, bounded](qsizetype bytes) {
        total += bytes;
        if (total <= kMaxCommitBytes)
            return true;
        if (bounded)
            return false;
        throw tooLarge(QStringLiteral("The batch"), kMaxCommitBytes);
    };
    for (const BatchOperation &op : operations) {
        const QString &path = op.path;
        const Subject what = [&path] { return QStringLiteral("Document %1").arg(path.left(200)); };
        qsizetype segments = 0;
        forEachSegment(path, [&segments](QStringView) { ++segments; });
        if (segments > kMaxDocumentPathSegments)
            throw overLimit(QStringLiteral("%1 has %2 path segments; a document path has at most %3.")
                                      .arg(what())
                                      .arg(segments)
                                      .arg(kMaxDocumentPathSegments));
        forEachSegment(path, [&what](QStringView segment) { requireKey(segment, what); });
        if (!addToTotal(utf8Bytes(path)))
            return false;
        if (op.kind == BatchOperation::Kind::Delete)
            continue;
        Tally tally(what, kUnlimited, kMaxDocumentFields, kMaxDocumentBytes);
        tally.addMap(op.data);
        const qsizetype bytes = bounded ? tally.mostBytes() : storedForm(op.data).size();
        if (bytes > kMaxDocumentBytes) {
            if (bounded)
                return false;
            throw tooLarge(what(), kMaxDocumentBytes);
        }
        if (!addToTotal(bytes))
            return false;
    }
    return true;
}

} // namespace

void requireDocumentBatch(const QList<BatchOperation> &operations)
{
    if (operations.size() > kMaxWritesPerCommit)
        throw overLimit(QStringLiteral("The batch holds %1 writes; one batch holds at most %2.")
                                  .arg(operations.size())
                                  .arg(kMaxWritesPerCommit));
    if (!checkDocumentBatch(operations, true))
        checkDocumentBatch(operations, false);
}

void requireStoredDocument(const QString &path, const RecordMap &data, qsizetype encodedBytes)
{
    const Subject what = [&path] { return QStringLiteral("Document %1").arg(path.left(200)); };
    if (encodedBytes > kMaxDocumentBytes)
        throw tooLarge(what(), kMaxDocumentBytes);
    Tally(what, kUnlimited, kMaxDocumentFields, kUnlimited).addMap(data);
}

} // namespace qv::cloud::limits
