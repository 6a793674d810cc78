#pragma once

// Path texts of both databases: splitting, the key rule shared by tree keys, collection names and
// document ids, and the errors the store reports.

#include <qv/async.h>
#include <qv/json.h>

#include <QString>
#include <QStringList>

namespace qv::cloud {

// The deepest a stored value may be: levels of maps and lists, in the tree counted from the root
// (path segments included). Far below what the readers accept, so that nothing stored becomes
// unreadable, and small enough that a write's cost stays linear.
constexpr int kMaxStoredDepth = 100;
static_assert(kMaxStoredDepth + 8 < kMaxJsonDepth);

// True when the text holds a UTF-16 surrogate without its pair: it has no UTF-8 form, and storing
// it would silently change it (two such keys would even become one).
bool hasUnpairedSurrogate(const QString &text);
Error unpairedSurrogate(const QString &where);
Error tooDeep(const QString &where);

// A geographic point with finite coordinates, latitude within ±90 and longitude within ±180
// degrees; anything else could not be shown on a map and would not read back as written.
bool isValidGeoPoint(const GeoPoint &point);

// Slash-separated segments with empty ones dropped.
QStringList splitPath(const QString &path);

// True when the text holds a control character (C0, DEL or C1): no key, and so no stored path or
// document id, holds one.
bool holdsControlCharacter(const QString &text);

// A key may not be empty nor hold "/", ".", "#", "$", "[", "]", control characters or an unpaired
// surrogate.
bool isValidKey(const QString &key);

// Throws invalid-argument naming the first bad segment.
void requireValidSegments(const QStringList &segments, const QString &what);

// True when one segment list is a prefix of the other (the same node, an ancestor or a descendant).
bool pathsOverlap(const QStringList &a, const QStringList &b);

Error invalidArgument(const QString &message);
Error permissionDenied(const QString &path);
Error notFound(const QString &message);

} // namespace qv::cloud
