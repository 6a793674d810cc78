#pragma once

// The user base of a PostgreSQL store as a session authority (served_store.h): sign-in with the
// failed-attempt limits, sessions, sign-out and the mails, each through the server's functions
// (pg_auth_schema.h) on the store's worker. The console's authentication service (pg_auth.h) and
// the store service both use it.

#include "qv/cloud/auth_session.h"
#include "qv/cloud/served_store.h"

#include <QMutex>
#include <QSet>

#include <memory>

namespace qv::cloud::postgres {

class PgConnection;
class PgStore;

class PgAuthority : public SessionAuthority
{
public:
    PgAuthority(std::shared_ptr<PgStore> store, AuthPolicy policy);

    // The attempt is counted by a statement of its own, outside any transaction, which commits
    // before the password's answer is asked for by a second one: the server gives that answer
    // only for an attempt whose count has committed.
    Future<StoreSession> signIn(const QString &email, const QString &password, const QString &app,
                                const QString &previousToken, const QString &clientAddress) override;
    Future<std::optional<AuthUser>> sessionUser(const QString &token, const QString &app) override;
    Future<QList<bool>> sessionsAlive(const QList<SessionKey> &sessions) override;
    VoidFuture signOut(const QStringList &tokens) override;
    VoidFuture sendPasswordResetEmail(const QString &email) override;
    VoidFuture sendSignInLinkToEmail(const QString &email, const QString &continueUrl) override;

    // On the store's worker: the account of the session when it is still valid, its use noted when
    // the last one is at least touchAfterMs old; the server removes a session that has ended.
    static std::optional<AuthUser> liveSession(PgConnection &db, const QString &token, const QString &app,
                                               qint64 lifetimeMs, qint64 touchAfterMs);

private:
    struct Ended
    {
        QMutex mutex;
        // The sessions sessionsAlive last found ended.
        QSet<QString> tokens;
    };

    std::shared_ptr<PgStore> m_store;
    AuthPolicy m_policy;
    std::shared_ptr<Ended> m_ended = std::make_shared<Ended>();
};

// The service's refusal for an outcome the server answers with instead of raising it.
Error authRefusal(const QString &outcome);

} // namespace qv::cloud::postgres
