#pragma once

// The authentication service of one cloud app served by the store service: the user base lives
// behind the service, which answers with the other services' codes and texts. The session survives
// restarts as its token in the session folder (auth_session.h); every (re)connection greets the
// service with it, and a token the service no longer knows ends the session here and removes its
// file. The service's word that the connection's session has ended (a sign-out elsewhere, a
// password reset, a disabled account) ends it here. Signing out ends the sessions of every app of
// this process on the same service.

#include "qv/cloud/auth.h"
#include "qv/cloud/auth_session.h"

#include <memory>

namespace qv::cloud::remote {

class RemoteConnection;

class RemoteAuth : public AuthService, public std::enable_shared_from_this<RemoteAuth>
{
public:
    // Hooks itself to the connection (its greeting's token and answer, the signed-out event): made
    // before the connection starts. Services of the same store key (the service's address) sign
    // out together.
    static std::shared_ptr<RemoteAuth> create(std::shared_ptr<RemoteConnection> connection, const QString &storeKey,
                                              const QString &appName, const QString &sessionFolder);

    Future<AuthUser> signInWithEmailAndPassword(const QString &email, const QString &password) override;
    VoidFuture sendPasswordResetEmail(const QString &email) override;
    VoidFuture sendSignInLinkToEmail(const QString &email, const QString &continueUrl) override;
    VoidFuture signOut() override;
    std::optional<AuthUser> currentUser() const override;
    StreamSubscription authStateChanges(QObject *ctx,
                                        std::function<void(const std::optional<AuthUser> &)> onChange) override;

private:
    RemoteAuth(std::shared_ptr<RemoteConnection> connection, QString storeKey, QString appName, QString sessionFolder);
    // The token the next greeting carries: the session's, else the one saved by an earlier run.
    QString greetingToken() const;
    // On the connection's worker: what the service said of the token the greeting carried.
    void greeted(const QString &tokenSent, const std::optional<AuthUser> &user);
    void signedOutByService();

    std::shared_ptr<RemoteConnection> m_connection;
    QString m_storeKey;
    QString m_appName;
    AppSession m_session;
    mutable QMutex m_mutex;
    QString m_savedToken; // read from the session file, until the service has judged it
};

} // namespace qv::cloud::remote
