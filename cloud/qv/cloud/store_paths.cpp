/*
 * Splits, checks and compares store paths, checks values for what cannot be stored, and makes the
 * errors that report a refusal. requireValidSegments applies isValidKey to each segment and
 * throws; the error makers only return an Error, which the caller throws or passes on. Everything
 * here works on its arguments alone.
 */
#include "qv/cloud/store_paths.h"

#include "qv/cloud/cloud_app.h"

#include <algorithm>
#include <cmath>

namespace qv::cloud {

QStringList splitPath(const QString &path)
{
    // Leading, trailing and doubled slashes vanish: "/a//b/" gives a, b, and an empty path gives
    // an empty list.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool hasUnpairedSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A high surrogate followed by a low one is a whole character, so both units are passed
        // over; any surrogate met otherwise stands alone.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

Error unpairedSurrogate(const QString &where)
{
    return invalidArgument(
        QStringLiteral("%1 holds a text with an unpaired UTF-16 surrogate, which has no UTF-8 form: it can be neither stored nor compared.").arg(where));
}

Error tooDeep(const QString &where)
{
    return invalidArgument(QStringLiteral("%1 is nested deeper than %2 levels.").arg(where).arg(kMaxStoredDepth));
}

bool isValidGeoPoint(const GeoPoint &point)
{
    // The limits themselves are allowed: latitude 90 and longitude -180 pass, while NaN and
    // infinities do not.
    return std::isfinite(point.latitude) && std::isfinite(point.longitude) && std::abs(point.latitude) <= 90
           && std::abs(point.longitude) <= 180;
}

bool holdsControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        // The C0 controls, DEL, and the C1 controls 0x80 to 0x9f; a space (0x20) is allowed.
        return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0);
    });
}

bool isValidKey(const QString &key)
{
    if (key.isEmpty() || hasUnpairedSurrogate(key) || holdsControlCharacter(key))
        return false;
    for (const QChar c : key) {
        switch (c.unicode()) {
        case u'/':
        case u'.':
        case u'#':
        case u'$':
        case u'[':
        case u']':
            return false;
        default:
            break;
        }
    }
    return true;
}

void requireValidSegments(const QStringList &segments, const QString &what)
{
    // Stops at the first invalid segment and names it along with the whole path; an empty list
    // passes.
    for (const QString &s : segments) {
        if (!isValidKey(s))
            throw invalidArgument(QStringLiteral("%1 \"%2\" holds an invalid key \"%3\": keys must be non-empty and "
                                                 "may not contain \"/\", \".\", \"#\", \"$\", \"[\", \"]\", control "
                                                 "characters or an unpaired surrogate.")
                                      .arg(what, segments.join(QLatin1Char('/')), s));
    }
}

bool pathsOverlap(const QStringList &a, const QStringList &b)
{
    // Only the shared length is compared, so paths overlap when they are equal or one is an
    // ancestor of the other: a/b overlaps a/b/c but not a/c. An empty path, the root, overlaps
    // every path.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (a.at(i) != b.at(i))
            return false;
    }
    return true;
}

Error invalidArgument(const QString &message)
{
    return Error::of(message, QStringLiteral("invalid-argument"));
}

Error permissionDenied(const QString &path)
{
    // Both texts go into one arg call, so a "%2" inside the path is not taken for a placeholder.
    return Error::of(QStringLiteral("permission_denied at /%1: %2.").arg(path, kPermissionDeniedMessage),
                     QStringLiteral("permission-denied"));
}

Error notFound(const QString &message)
{
    return Error::of(message, QStringLiteral("not-found"));
}

} // namespace qv::cloud
