/*
 * Signs users in and out over a shared RemoteConnection and keeps the resulting token in an
 * AppSession. create() hooks the object to the connection: greetingToken() supplies the token for
 * each greeting, greeted() applies the service's verdict on it, and signedOutByService() ends the
 * session on the service's event. A token read from disk waits in m_savedToken, under m_mutex,
 * until a greeting has been answered, while a sign-in puts its token straight into m_session.
 * signOut() also reaches the other RemoteAuth objects registered under the same store key.
 */
#include "qv/cloud/remote/remote_auth.h"

#include "qv/cloud/auth_codes.h"
#include "qv/cloud/remote/protocol.h"
#include "qv/cloud/remote/remote_connection.h"

namespace qv::cloud::remote {

namespace {

namespace autherrors = qv::cloud::autherrors;

struct SignedIn
{
    AuthUser user;
    QString token;
};

QCborValue text(const QString &s)
{
    return encodeValue(Value(s));
}

VoidFuture done(const Future<QCborValue> &reply)
{
    return reply.map([](const QCborValue &) { return Unit{}; });
}

} // namespace

std::shared_ptr<RemoteAuth> RemoteAuth::create(std::shared_ptr<RemoteConnection> connection, const QString &storeKey,
                                               const QString &appName, const QString &sessionFolder)
{
    std::shared_ptr<RemoteAuth> auth(new RemoteAuth(std::move(connection), storeKey, appName, sessionFolder));
    // The connection keeps these callbacks and auth owns the connection: capturing auth itself
    // would form a cycle that frees neither. Once auth is gone, lock() yields null and the
    // callbacks do nothing.
    std::weak_ptr<RemoteAuth> weak = auth;
    auth->m_connection->setSession(
        [weak] {
            auto self = weak.lock();
            return self ? self->greetingToken() : QString();
        },
        [weak](const QString &tokenSent, const std::optional<AuthUser> &user) {
            if (auto self = weak.lock())
                self->greeted(tokenSent, user);
        },
        [weak] {
            if (auto self = weak.lock())
                self->signedOutByService();
        });
    ServicesOfStore<RemoteAuth>::add(storeKey, auth);
    return auth;
}

// m_session is built from m_appName, so m_appName must stay declared before it in the class.
RemoteAuth::RemoteAuth(std::shared_ptr<RemoteConnection> connection, QString storeKey, QString appName,
                       QString sessionFolder)
    : m_connection(std::move(connection)),
      m_storeKey(std::move(storeKey)),
      m_appName(std::move(appName)),
      m_session(sessionFolder, m_appName)
{
    // Held apart from m_session, which gets its user from greeted() or from a sign-in.
    m_savedToken = m_session.file().read();
}

QString RemoteAuth::greetingToken() const
{
    const QString token = m_session.token();
    if (!token.isEmpty())
        return token;
    QMutexLocker lock(&m_mutex);
    return m_savedToken;
}

void RemoteAuth::greeted(const QString &tokenSent, const std::optional<AuthUser> &user)
{
    // A greeting without a token says nothing about a session, so a sign-in made meanwhile must
    // stay untouched.
    if (tokenSent.isEmpty())
        return;
    {
        QMutexLocker lock(&m_mutex);
        if (tokenSent == m_savedToken) {
            // The saved token has been judged, whichever way, and is not offered again from here.
            m_savedToken.clear();
            if (!user) {
                // The file is removed without the mutex held, so other threads do not wait on the
                // disk.
                lock.unlock();
                m_session.file().remove();
                return;
            }
        }
    }
    // If the greeting carried token A and a sign-in has since set B, the verdict on A must not
    // replace or drop B.
    const QString current = m_session.token();
    if (!current.isEmpty() && current != tokenSent)
        return; // a sign-in came in between: its session is the one
    if (user)
        m_session.set(user, tokenSent);
    else
        m_session.drop(); // ended while the service could not be reached
}

void RemoteAuth::signedOutByService()
{
    {
        QMutexLocker lock(&m_mutex);
        // Cleared as well, or the next greeting would present a token whose session has ended.
        m_savedToken.clear();
    }
    if (m_session.user())
        m_session.drop();
}

Future<AuthUser> RemoteAuth::signInWithEmailAndPassword(const QString &email, const QString &password)
{
    if (!qv::cloud::isValidEmail(email.trimmed()))
        return Future<AuthUser>::failed(autherrors::invalidEmail());
    if (password.isEmpty())
        return Future<AuthUser>::failed(autherrors::missingPassword());
    std::weak_ptr<RemoteAuth> weak = weak_from_this();
    // Held strongly, unlike the object itself: the sign-out below must still be possible when the
    // RemoteAuth has gone.
    auto connection = m_connection;
    Promise<AuthUser> p;
    m_connection
        ->request(op::kSignIn, QCborMap{{QStringLiteral("email"), text(email.trimmed())},
                                        {QStringLiteral("password"), text(password)}})
        .onComplete([p, weak, connection](const QCborValue *reply, const Error *error) {
            if (!reply) {
                p.reject(*error);
                return;
            }
            SignedIn in;
            try {
                const QCborMap m = reply->toMap();
                const std::optional<AuthUser> user = decodeUser(m.value(QLatin1StringView("user")));
                if (!user)
                    throw protocolError(QStringLiteral("a sign-in answered no user"));
                in = SignedIn{*user, textArg(m, QLatin1StringView("token"))};
            } catch (const Error &e) {
                p.reject(e);
                return;
            }
            auto self = weak.lock();
            // The file is written before the session is set, so a user is announced only once the
            // token is on disk.
            if (self && self->m_session.file().save(in.token)) {
                {
                    QMutexLocker lock(&self->m_mutex);
                    self->m_savedToken.clear();
                }
                self->m_session.set(in.user, in.token);
                p.resolve(in.user);
                return;
            }
            // A session that cannot be kept is not a sign-in: the service ends it.
            const Error unsaved = AppSession::unsaved(self ? &self->m_session : nullptr);
            // The caller hears of the failed save after the sign-out is answered, whatever that
            // answer is.
            connection->request(op::kSignOut, {}).onComplete([p, unsaved](const QCborValue *, const Error *) {
                p.reject(unsaved);
            });
        });
    return p.future();
}

VoidFuture RemoteAuth::sendPasswordResetEmail(const QString &email)
{
    if (!qv::cloud::isValidEmail(email.trimmed()))
        return VoidFuture::failed(autherrors::invalidEmail());
    return done(m_connection->request(op::kResetMail, QCborMap{{QStringLiteral("email"), text(email.trimmed())}}));
}

VoidFuture RemoteAuth::sendSignInLinkToEmail(const QString &email, const QString &continueUrl)
{
    // The link is checked before the address: with both wrong, the caller gets the continue-URL
    // error.
    if (!isValidContinueUrl(continueUrl))
        return VoidFuture::failed(autherrors::invalidContinueUri());
    if (!qv::cloud::isValidEmail(email.trimmed()))
        return VoidFuture::failed(autherrors::invalidEmail());
    return done(m_connection->request(op::kSignInLinkMail, QCborMap{{QStringLiteral("email"), text(email.trimmed())},
                                                                     {QStringLiteral("continueUrl"), text(continueUrl)}}));
}

// Done when every app's session has ended on the service, not only this app's.
VoidFuture RemoteAuth::signOut()
{
    QList<VoidFuture> ended;
    for (const auto &a : ServicesOfStore<RemoteAuth>::all(m_storeKey, shared_from_this())) {
        {
            QMutexLocker lock(&a->m_mutex);
            a->m_savedToken.clear();
        }
        // The local session ends before the service answers, so it stays ended here even if the
        // request fails. With three apps of which two hold a token, two requests go out.
        const QString token = a->m_session.drop();
        if (token.isEmpty())
            continue;
        // Each app's connection holds its own session: each ends its own.
        ended << done(a->m_connection->request(op::kSignOut, {}));
    }
    return whenAll(ended).map([](const QList<Unit> &) { return Unit{}; });
}

std::optional<AuthUser> RemoteAuth::currentUser() const
{
    return m_session.user();
}

StreamSubscription RemoteAuth::authStateChanges(QObject *ctx, std::function<void(const std::optional<AuthUser> &)> onChange)
{
    return m_session.listen(ctx, std::move(onChange));
}

} // namespace qv::cloud::remote
