#pragma once

#include "qv/value.h"

#include <QByteArray>
#include <optional>

namespace qv {

// JSON text for Value that keeps member order and the integer/double distinction:
// 3 reads back as an integer, 3.0 as a double. Non-finite doubles are written as null.
// With `tagged`, geographic points and the field-delete marker are written as the one-member
// objects {"__geopoint__":[lat,lng]} and {"__fielddelete__":true} and read back as such; the store
// uses that form, exports and preferences use the plain one.
struct JsonOptions
{
    bool tagged = false;
    bool indented = false;
    // Reads text the way earlier builds did, for documents they stored: invalid UTF-8 becomes
    // U+FFFD, an escaped lone surrogate is kept as it is, and of duplicate keys the last value wins
    // in the first one's place. Without it each of these is an error naming its offset.
    bool lenient = false;
};

QByteArray toJson(const Value &value, JsonOptions options = {});
// Appends the same text to `out`, for writers that build a larger text around values.
void appendJson(QByteArray &out, const Value &value, JsonOptions options = {});

struct JsonError
{
    QString message;
    qsizetype offset = 0; // bytes from the start of the text
    // The message and where it was found, as errors shown to people name it.
    QString describe() const;
};

// The deepest nesting the reader accepts. Writers that store values keep well below it, so that
// anything stored can be read back.
constexpr int kMaxJsonDepth = 512;

// Parses one JSON value; trailing white space is allowed, anything else is an error. A number too
// large for a double is an error; one too small reads as zero. Invalid UTF-8, an escaped lone
// surrogate and a member name given twice in one object are errors unless `lenient` is set.
std::optional<Value> fromJson(const QByteArray &text, JsonError *error = nullptr, JsonOptions options = {});

// A UTF-8 text as it is, a U+FEFF at its start included (QString::fromUtf8 drops one there); invalid
// bytes become U+FFFD as with fromUtf8. For stored texts, whose first character may be U+FEFF.
QString decodeUtf8(const char *p, qsizetype n);

// The ASCII text p[0..n) as the readers of records make it: a short one is handed out as a shared
// copy of the same text read before on this thread (texts repeat from record to record, member
// names above all), which spares an allocation for each. Member names and other texts are kept
// apart.
QString sharedAsciiText(const char *p, qsizetype n, bool memberName);
// The same for any UTF-8 text p[0..n) (decoded as decodeUtf8 does), whose bytes the caller has
// found valid or reads leniently.
QString sharedText(const char *p, qsizetype n, bool memberName);

} // namespace qv
