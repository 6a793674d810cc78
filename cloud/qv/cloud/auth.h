#pragma once

// The authentication service: e-mail and password accounts, reset and sign-in-link mails.

#include <qv/async.h>

#include <QString>

#include <optional>

namespace qv::cloud {

struct AuthUser
{
    QString uid;
    QString email;
    QString displayName;
    bool operator==(const AuthUser &) const = default;
};

// Failures carry the service's code ("user-not-found", "wrong-password", "invalid-email",
// "invalid-continue-uri", ...) and its message text.
class AuthService
{
public:
    virtual ~AuthService() = default;

    virtual Future<AuthUser> signInWithEmailAndPassword(const QString &email, const QString &password) = 0;
    virtual VoidFuture sendPasswordResetEmail(const QString &email) = 0;
    virtual VoidFuture sendSignInLinkToEmail(const QString &email, const QString &continueUrl) = 0;
    virtual VoidFuture signOut() = 0;
    virtual std::optional<AuthUser> currentUser() const = 0;
    // The current user at once, then every distinct change (nullopt: signed out).
    virtual StreamSubscription authStateChanges(QObject *ctx,
                                                std::function<void(const std::optional<AuthUser> &)> onChange) = 0;
};

// True for the service's refusals of the request itself (wrong password, unknown or malformed
// address, invalid continue URL, ...), as opposed to failures of the service (store unavailable).
bool isAuthenticationRefusal(const Error &error);

} // namespace qv::cloud
