#pragma once

// The authentication service of one cloud app, served by the embedded user base. Each app keeps
// its own signed-in session; the session survives restarts as a random token in a file that only
// the user can read (the store keeps only the token's hash). Signing out on one app ends the
// sessions of every app on the same store. A session ended in the store (by another process, a
// password reset, or after the lifetime without use) ends here within about a second.

#include "qv/cloud/auth.h"
#include "qv/cloud/auth_session.h"
#include "qv/cloud/embedded/access_rules.h"
#include "qv/cloud/embedded/embedded_authority.h"

#include <memory>

namespace qv::cloud::embedded {

class EmbeddedStore;

using qv::cloud::AuthPolicy;

class EmbeddedAuth : public AuthService, public std::enable_shared_from_this<EmbeddedAuth>
{
public:
    // A service that signs out together with every other one of the same store.
    static std::shared_ptr<EmbeddedAuth> create(std::shared_ptr<EmbeddedStore> store, const QString &appName,
                                                const MailSettings &mail, const AuthPolicy &policy = {});
    ~EmbeddedAuth() override;

    // Where the session tokens of a store file are kept.
    static QString sessionFolder(const QString &storePath);

    // Takes up the session saved by an earlier run, when it is still valid.
    VoidFuture restoreSession();
    Identity identity() const;

    Future<AuthUser> signInWithEmailAndPassword(const QString &email, const QString &password) override;
    VoidFuture sendPasswordResetEmail(const QString &email) override;
    VoidFuture sendSignInLinkToEmail(const QString &email, const QString &continueUrl) override;
    VoidFuture signOut() override;
    std::optional<AuthUser> currentUser() const override;
    StreamSubscription authStateChanges(QObject *ctx,
                                        std::function<void(const std::optional<AuthUser> &)> onChange) override;

private:
    EmbeddedAuth(std::shared_ptr<EmbeddedStore> store, QString appName, const MailSettings &mail, AuthPolicy policy);
    void setCurrent(const std::optional<AuthUser> &user, const QString &token);
    // On the store's thread: ends this app's session here when the store no longer has it (ended
    // by another process, a password reset, or unused for too long). True when it ended.
    bool checkSession(SqliteDb &db);

    std::shared_ptr<EmbeddedStore> m_store;
    // The store-level sign-in, sessions and mails; this service keeps the app's session.
    std::shared_ptr<EmbeddedAuthority> m_authority;
    QString m_appName;
    AuthPolicy m_policy;
    AppSession m_session;
    quint64 m_watch = 0;
};

} // namespace qv::cloud::embedded
