#pragma once

// The authentication service of one cloud app on the PostgreSQL store: the user base lives on the
// server (pg_auth_schema.h) and is reached through its functions only. It answers as the embedded
// service does (same codes and texts); the session survives restarts as a random token in the
// session folder, readable by the user only; signing out ends the sessions of every app of this
// process on the same store. A session ended on the server (by another console, a password reset,
// a disabled account, or its lifetime) ends here within about a second.

#include "qv/cloud/auth.h"
#include "qv/cloud/auth_session.h"
#include "qv/cloud/postgres/pg_authority.h"
#include "qv/cloud/postgres/pg_store.h"

#include <memory>

namespace qv::cloud::postgres {

class PgConnection;

class PgAuth : public AuthService, public std::enable_shared_from_this<PgAuth>
{
public:
    // A service that signs out together with every other one of the same store (connection string).
    // The session token of the app is kept in sessionFolder.
    static std::shared_ptr<PgAuth> create(std::shared_ptr<PgStore> store, const QString &storeKey,
                                          const QString &appName, const QString &sessionFolder,
                                          const AuthPolicy &policy = {});
    ~PgAuth() override;

    // Takes up the session saved by an earlier run, when it is still valid.
    VoidFuture restoreSession();
    // The session token of the signed-in user (empty: nobody); what the app's clients set on
    // each of their transactions. Safe to call from any thread.
    QString sessionToken() const;
    TokenSource tokenSource() const;

    Future<AuthUser> signInWithEmailAndPassword(const QString &email, const QString &password) override;
    VoidFuture sendPasswordResetEmail(const QString &email) override;
    VoidFuture sendSignInLinkToEmail(const QString &email, const QString &continueUrl) override;
    VoidFuture signOut() override;
    std::optional<AuthUser> currentUser() const override;
    StreamSubscription authStateChanges(QObject *ctx,
                                        std::function<void(const std::optional<AuthUser> &)> onChange) override;

private:
    PgAuth(std::shared_ptr<PgStore> store, QString storeKey, QString appName, QString sessionFolder, AuthPolicy policy);
    void setCurrent(const std::optional<AuthUser> &user, const QString &token);
    // On the store's worker: ends this app's session here when the server no longer has it.
    bool checkSession(PgContext &ctx);

    std::shared_ptr<PgStore> m_store;
    // The store-level sign-in, sessions and mails; this service keeps the app's session.
    std::shared_ptr<PgAuthority> m_authority;
    QString m_storeKey;
    QString m_appName;
    AppSession m_session;
    AuthPolicy m_policy;
    quint64 m_watch = 0;
};

// A new account of the user base, with the server's hash of the password; returns its uid. Run with
// the owner's access, in the caller's transaction (the provisioning tool writes the account's tree
// entries beside it). Throws invalid-email, weak-password, email-already-in-use.
QString createAccount(PgConnection &db, const QString &email, const QString &password, const QString &displayName);

// Sets a new password with the code of a password-reset mail (the code or the whole link); the
// code is used up and the user's sessions end. Owner's access. Throws invalid-action-code.
void resetPassword(PgConnection &db, const QString &codeOrLink, const QString &newPassword);

// Keeps in qv.meta what the server enforces and names (owner's access): the failed sign-in limit
// and window and the session lifetime (a console's settings only tighten them), and the host, key
// and project name of the mails' links and texts. The provisioning tool passes the installation's.
void writeAuthSettings(PgConnection &db, const AuthPolicy &policy, const QString &mailDomain, const QString &apiKey,
                       const QString &projectName);

// Moves the mails the service wrote on the server (qv.mail) to the outbox folder, each as the
// embedded service writes it; a mail leaves the table only once its file is written. Owner's
// access. Returns how many were moved.
int deliverMail(PgConnection &db, const QString &outboxFolder);

} // namespace qv::cloud::postgres
