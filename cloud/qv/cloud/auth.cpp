/*
 * Sorts an error by its code alone into a refusal of the request or some other failure; message
 * and reason play no part.
 */
#include "qv/cloud/auth.h"

#include <QSet>

namespace qv::cloud {

bool isAuthenticationRefusal(const Error &error)
{
    // Built once, on the first call. Codes match exactly, so one absent here, such as "internal",
    // gives false.
    static const QSet<QString> refusals{
        QStringLiteral("invalid-email"),      QStringLiteral("missing-password"),
        QStringLiteral("user-not-found"),     QStringLiteral("wrong-password"),
        QStringLiteral("user-disabled"),      QStringLiteral("too-many-requests"),
        QStringLiteral("invalid-credential"), QStringLiteral("invalid-continue-uri"),
        QStringLiteral("missing-continue-uri"), QStringLiteral("unauthorized-continue-uri"),
        QStringLiteral("email-already-in-use"), QStringLiteral("weak-password"),
        QStringLiteral("invalid-action-code"),
    };
    return refusals.contains(error.code);
}

} // namespace qv::cloud
