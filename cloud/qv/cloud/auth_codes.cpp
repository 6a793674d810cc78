/*
 * Builds the errors that answer a refused authentication request and checks an address or a new
 * password before it is used. Each builder pairs a text for people with a code for programs, and
 * isAuthenticationRefusal matches on those codes, so the two lists have to agree. The address
 * check only answers yes or no and leaves the error to its caller, while the password check
 * throws.
 */
#include "qv/cloud/auth_codes.h"

#include "qv/cloud/failure_reasons.h"
#include "qv/cloud/store_paths.h"

#include <QRegularExpression>

namespace qv::cloud {

namespace autherrors {

Error invalidEmail()
{
    return Error::of(QStringLiteral("The email address is badly formatted."), QStringLiteral("invalid-email"));
}

Error missingPassword()
{
    return Error::of(QStringLiteral("A non-empty password must be provided."), QStringLiteral("missing-password"));
}

Error userNotFound()
{
    return Error::of(
        QStringLiteral("There is no user record corresponding to this identifier. The user may have been deleted."),
        QStringLiteral("user-not-found"));
}

Error wrongPassword()
{
    return Error::of(QStringLiteral("The password is invalid or the user does not have a password."),
                     QStringLiteral("wrong-password"));
}

Error emailAlreadyInUse()
{
    return Error::of(QStringLiteral("The email address is already in use by another account."),
                     QStringLiteral("email-already-in-use"));
}

Error weakPassword()
{
    // The number comes from the constant that the check uses, so text and rule change together.
    return Error::of(QStringLiteral("The password must be %1 characters long or more.").arg(kMinimumPasswordLength),
                     QStringLiteral("weak-password"));
}

Error invalidContinueUri()
{
    return Error::of(QStringLiteral("The continue URL provided in the request is invalid."),
                     QStringLiteral("invalid-continue-uri"));
}

Error tooManyRequests()
{
    return Error::of(QStringLiteral("We have blocked all requests from this device due to unusual activity. Try "
                                    "again later."),
                     QStringLiteral("too-many-requests"));
}

Error userDisabled()
{
    return Error::of(QStringLiteral("The user account has been disabled by an administrator."),
                     QStringLiteral("user-disabled"));
}

// Shares its code with emailAlreadyInUse, so code-only checks treat both alike; the added reason
// is what tells them apart.
Error disabledAddress(const QString &email)
{
    return Error::of(
        QStringLiteral("The email address %1 belongs to a disabled account; it cannot be used for another one.").arg(email),
        QStringLiteral("email-already-in-use"), reasons::kRemovedAddress);
}

Error invalidActionCode()
{
    return Error::of(QStringLiteral("The action code is invalid. This can happen if the code is malformed, expired, or "
                                    "has already been used."),
                     QStringLiteral("invalid-action-code"));
}

} // namespace autherrors

bool isValidEmail(const QString &email)
{
    static const QRegularExpression re(QStringLiteral("^[^@\\s\"(),:;<>\\[\\]\\\\]+@[^@\\s\"(),:;<>\\[\\]\\\\]+\\.[^@\\s\"(),:;<>\\[\\]\\\\.]+$"));
    return email.size() <= 254 && re.match(email).hasMatch();
}

void requireAcceptablePassword(const QString &password)
{
    // Comes before the length check, so a short password with half a pair gets this error and not
    // weak-password.
    if (hasUnpairedSurrogate(password))
        throw unpairedSurrogate(QStringLiteral("The password"));
    // Counts code points, not UTF-16 units: five emoji have a size() of 10 but count as 5, and are
    // refused.
    if (QStringView(password).toUcs4().size() < kMinimumPasswordLength)
        throw autherrors::weakPassword();
}

} // namespace qv::cloud
