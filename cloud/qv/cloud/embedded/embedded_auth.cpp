/*
 * Keeps one app's session in step with the session rows of the store. Sign-in and restore ask the
 * authority first and take up a session only from its answer; setCurrent then makes the store's
 * listeners read again. The session watch goes the other way: the store calls checkSession on its
 * thread, which drops a session the store no longer has. The watch and the future callbacks hold
 * the service weakly, so none of them prolongs its life.
 */
#include "qv/cloud/embedded/embedded_auth.h"

#include "qv/cloud/embedded/embedded_store.h"

namespace qv::cloud::embedded {

namespace {

// A console left open keeps its session alive; the time of use is written at most daily.
constexpr qint64 kTouchAfterMs = 24LL * 60 * 60 * 1000;

} // namespace

std::shared_ptr<EmbeddedAuth> EmbeddedAuth::create(std::shared_ptr<EmbeddedStore> store, const QString &appName,
                                                   const MailSettings &mail, const AuthPolicy &policy)
{
    const QString key = store->path();
    std::shared_ptr<EmbeddedAuth> auth(new EmbeddedAuth(store, appName, mail, policy));
    std::weak_ptr<EmbeddedAuth> weak = auth;
    // The watch is added here and not in the constructor because a weak pointer needs the shared
    // owner to exist. A strong one would form a cycle: the service holds the store, and the store
    // holds the watch.
    auth->m_watch = store->addSessionWatch([weak](SqliteDb &db) {
        auto self = weak.lock();
        return self && self->checkSession(db);
    });
    ServicesOfStore<EmbeddedAuth>::add(key, auth);
    return auth;
}

EmbeddedAuth::EmbeddedAuth(std::shared_ptr<EmbeddedStore> store, QString appName, const MailSettings &mail,
                           AuthPolicy policy)
    : m_store(std::move(store)),
      m_authority(std::make_shared<EmbeddedAuthority>(m_store, mail, policy)),
      m_appName(std::move(appName)),
      m_policy(policy),
      m_session(sessionFolder(m_store->path()), m_appName)
{
}

// Once destruction has begun, the weak pointer in the watch no longer locks, so a call that comes
// before the removal does nothing.
EmbeddedAuth::~EmbeddedAuth()
{
    m_store->removeSessionWatch(m_watch);
}

bool EmbeddedAuth::checkSession(SqliteDb &db)
{
    const QString token = m_session.token();
    if (token.isEmpty())
        return false;
    // A valid session ends the check here. Its time of use is written only when the last one is at
    // least 86,400,000 ms (a day) old, so frequent looks cost no write.
    if (EmbeddedAuthority::liveSession(db, token, m_appName, m_policy.sessionLifetimeMs, kTouchAfterMs))
        return false;
    // The app may have signed in again or out while the store was asked. The answer concerns the
    // old token and must not end the session that replaced it.
    if (m_session.token() != token)
        return false;
    m_session.drop();
    return true;
}

QString EmbeddedAuth::sessionFolder(const QString &storePath)
{
    return storePath + QStringLiteral(".sessions");
}

Identity EmbeddedAuth::identity() const
{
    const std::optional<AuthUser> user = m_session.user();
    if (!user)
        return Identity{};
    return Identity::user(user->uid, user->email);
}

std::optional<AuthUser> EmbeddedAuth::currentUser() const
{
    return m_session.user();
}

void EmbeddedAuth::setCurrent(const std::optional<AuthUser> &user, const QString &token)
{
    // Set before the recheck, so that whoever asks for the identity during it gets the new user.
    m_session.set(user, token);
    m_store->recheckListeners();
}

VoidFuture EmbeddedAuth::restoreSession()
{
    const QString token = m_session.file().read();
    if (token.isEmpty())
        return VoidFuture::resolved(Unit{});
    std::weak_ptr<EmbeddedAuth> weak = weak_from_this();
    return m_authority->sessionUser(token, m_appName).map([weak, token](const std::optional<AuthUser> &user) {
        if (auto self = weak.lock()) {
            // A token the store no longer accepts is removed from the folder, so the next start
            // does not ask about it again.
            if (user)
                self->setCurrent(*user, token);
            else
                self->m_session.file().remove();
        }
        return Unit{};
    });
}

Future<AuthUser> EmbeddedAuth::signInWithEmailAndPassword(const QString &email, const QString &password)
{
    std::weak_ptr<EmbeddedAuth> weak = weak_from_this();
    auto authority = m_authority;
    // The app's present token goes along so that the store ends the old session in the same
    // transaction that makes the new one.
    return m_authority->signIn(email, password, m_appName, m_session.token(), QString())
        .flatMap([weak, authority](const StoreSession &signedIn) {
            auto self = weak.lock();
            // Saved before it becomes current: listeners never hear of a session whose token could
            // not be written.
            if (self && self->m_session.file().save(signedIn.token)) {
                self->setCurrent(signedIn.user, signedIn.token);
                return Future<AuthUser>::resolved(signedIn.user);
            }
            // A session that cannot be kept is not a sign-in: it leaves no row behind.
            const Error unsaved = AppSession::unsaved(self ? &self->m_session : nullptr);
            return authority->signOut({signedIn.token}).flatMap([unsaved](const Unit &) {
                return Future<AuthUser>::failed(unsaved);
            });
        });
}

VoidFuture EmbeddedAuth::sendPasswordResetEmail(const QString &email)
{
    return m_authority->sendPasswordResetEmail(email);
}

VoidFuture EmbeddedAuth::sendSignInLinkToEmail(const QString &email, const QString &continueUrl)
{
    return m_authority->sendSignInLinkToEmail(email, continueUrl);
}

VoidFuture EmbeddedAuth::signOut()
{
    const QList<std::shared_ptr<EmbeddedAuth>> all = ServicesOfStore<EmbeddedAuth>::all(m_store->path(), shared_from_this());
    QStringList tokens;
    // Each app is signed out in memory at once and its token collected; the store then ends all of
    // them in a single transaction. Apps with nobody signed in add no token.
    for (const auto &a : std::as_const(all)) {
        const QString t = a->m_session.drop();
        if (!t.isEmpty())
            tokens << t;
    }
    return m_authority->signOut(tokens);
}

StreamSubscription EmbeddedAuth::authStateChanges(QObject *ctx,
                                                  std::function<void(const std::optional<AuthUser> &)> onChange)
{
    return m_session.listen(ctx, std::move(onChange));
}

} // namespace qv::cloud::embedded
