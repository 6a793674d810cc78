#pragma once

// Path texts of both databases: splitting, the key rule shared by tree keys, collection names and
// document ids, and the errors the store reports.

#include <qv/async.h>

#include <QString>
#include <QStringList>

namespace qv::cloud::embedded {

// Slash-separated segments with empty ones dropped.
QStringList splitPath(const QString &path);

// A key may not be empty nor hold "/", ".", "#", "$", "[", "]" or control characters.
bool isValidKey(const QString &key);

// Throws invalid-argument naming the first bad segment.
void requireValidSegments(const QStringList &segments, const QString &what);

// True when one segment list is a prefix of the other (the same node, an ancestor or a descendant).
bool pathsOverlap(const QStringList &a, const QStringList &b);

Error invalidArgument(const QString &message);
Error permissionDenied(const QString &path);
Error notFound(const QString &message);

} // namespace qv::cloud::embedded
