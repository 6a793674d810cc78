#pragma once

// The user base of an embedded store file as a session authority: sign-in with the failed-attempt
// limits, sessions, sign-out and the mails, each through the store's worker. The console's
// authentication service (embedded_auth.h) and the store service both use it.

#include "qv/cloud/auth_session.h"
#include "qv/cloud/embedded/auth_store.h"
#include "qv/cloud/served_store.h"

#include <QHash>
#include <QMutex>

#include <memory>

namespace qv {
class InstallationSettings;
}

namespace qv::cloud::embedded {

class EmbeddedStore;

// Where the mails go and what their links and texts name.
struct MailSettings
{
    QString outboxFolder;
    QString authDomain;
    QString apiKey;
    QString projectName;

    // From an app's options (outboxPath, authDomain, apiKey, projectId), else the installation's.
    static MailSettings from(const InstallationSettings &settings, const RecordMap &options = {});
};

class EmbeddedAuthority : public SessionAuthority
{
public:
    EmbeddedAuthority(std::shared_ptr<EmbeddedStore> store, MailSettings mail, AuthPolicy policy);

    Future<StoreSession> signIn(const QString &email, const QString &password, const QString &app,
                                const QString &previousToken, const QString &clientAddress) override;
    Future<std::optional<AuthUser>> sessionUser(const QString &token, const QString &app) override;
    Future<QList<bool>> sessionsAlive(const QList<SessionKey> &sessions) override;
    VoidFuture signOut(const QStringList &tokens) override;
    VoidFuture sendPasswordResetEmail(const QString &email) override;
    VoidFuture sendSignInLinkToEmail(const QString &email, const QString &continueUrl) override;

    // On the store's worker: the account of the session when it is still valid. Its use is noted
    // when the last one is at least touchAfterMs old; a session that has ended is removed. Writes
    // that the file refuses (read-only, busy) are left for a later look.
    static std::optional<authstore::UserRow> liveSession(SqliteDb &db, const QString &token, const QString &app,
                                                         qint64 lifetimeMs, qint64 touchAfterMs);

    // The user of a session this authority last found valid: made by its sign-in or found by
    // sessionUser, and not ended since (by its signOut, or found ended by sessionsAlive).
    std::optional<AuthUser> knownUser(const QString &token) const;

private:
    struct Known
    {
        mutable QMutex mutex;
        QHash<QString, AuthUser> userByToken;
        void set(const QString &token, const AuthUser &user);
        // True when the session was known as valid.
        bool forget(const QString &token);
    };

    std::shared_ptr<EmbeddedStore> m_store;
    MailSettings m_mail;
    AuthPolicy m_policy;
    std::shared_ptr<Known> m_known = std::make_shared<Known>();
};

} // namespace qv::cloud::embedded
