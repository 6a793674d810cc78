#include "qv/cloud/embedded/embedded_auth.h"

#include "qv/cloud/embedded/auth_store.h"
#include "qv/cloud/embedded/embedded_store.h"
#include "qv/cloud/embedded/outbox.h"
#include "qv/cloud/embedded/secrets.h"

#include <qv/clock.h>
#include <qv/settings.h>

#include <QUrl>

namespace qv::cloud::embedded {

namespace {

constexpr qint64 kActionCodeValidityMs = 60 * 60 * 1000;

QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

AuthUser toAuthUser(const authstore::UserRow &row)
{
    return AuthUser{row.uid, row.email, row.displayName};
}

} // namespace

std::shared_ptr<EmbeddedAuth> EmbeddedAuth::create(std::shared_ptr<EmbeddedStore> store, const QString &appName,
                                                   const MailSettings &mail, const AuthPolicy &policy)
{
    const QString key = store->path();
    std::shared_ptr<EmbeddedAuth> auth(new EmbeddedAuth(store, appName, mail, policy));
    std::weak_ptr<EmbeddedAuth> weak = auth;
    auth->m_watch = store->addSessionWatch([weak](SqliteDb &db) {
        auto self = weak.lock();
        return self && self->checkSession(db);
    });
    ServicesOfStore<EmbeddedAuth>::add(key, auth);
    return auth;
}

EmbeddedAuth::EmbeddedAuth(std::shared_ptr<EmbeddedStore> store, QString appName, MailSettings mail, AuthPolicy policy)
    : m_store(std::move(store)), m_appName(std::move(appName)), m_mail(std::move(mail)), m_policy(policy),
      m_session(sessionFolder(m_store->path()), m_appName)
{
}

EmbeddedAuth::~EmbeddedAuth()
{
    m_store->removeSessionWatch(m_watch);
}

bool EmbeddedAuth::checkSession(SqliteDb &db)
{
    const QString token = m_session.token();
    if (token.isEmpty())
        return false;
    const qint64 now = Clock::nowMs();
    const auto session = authstore::findSession(db, token, m_appName, now, m_policy.sessionLifetimeMs);
    if (session) {
        // A console left open keeps its session alive; the time of use is written at most daily.
        if (now - session->lastUsedMs > 24LL * 60 * 60 * 1000 && !db.isReadOnly()) {
            try {
                db.transaction([&] { authstore::touchSession(db, token, now); });
            } catch (const Error &) {
                // Busy: the next look writes it.
            }
        }
        return false;
    }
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
    m_session.set(user, token);
    m_store->recheckListeners();
}

VoidFuture EmbeddedAuth::restoreSession()
{
    const QString token = m_session.file().read();
    if (token.isEmpty())
        return VoidFuture::resolved(Unit{});
    std::weak_ptr<EmbeddedAuth> weak = weak_from_this();
    return m_store
        ->run<std::optional<authstore::UserRow>>([token, app = m_appName, lifetime = m_policy.sessionLifetimeMs](StoreContext &ctx) {
            const qint64 now = Clock::nowMs();
            const auto session = authstore::findSession(ctx.db(), token, app, now, lifetime);
            // Noting the use (or removing an ended session) may wait for a busy or read-only file.
            try {
                if (!ctx.db().isReadOnly()) {
                    ctx.db().transaction([&] {
                        if (session)
                            authstore::touchSession(ctx.db(), token, now);
                        else
                            authstore::endSession(ctx.db(), token);
                    });
                }
            } catch (const Error &) {
            }
            return session ? std::optional<authstore::UserRow>(session->user) : std::nullopt;
        })
        .map([weak, token](const std::optional<authstore::UserRow> &row) {
            if (auto self = weak.lock()) {
                if (row)
                    self->setCurrent(toAuthUser(*row), token);
                else
                    self->m_session.file().remove();
            }
            return Unit{};
        });
}

Future<AuthUser> EmbeddedAuth::signInWithEmailAndPassword(const QString &email, const QString &password)
{
    if (!isValidEmail(email.trimmed()))
        return Future<AuthUser>::failed(autherrors::invalidEmail());
    if (password.isEmpty())
        return Future<AuthUser>::failed(autherrors::missingPassword());

    auto store = m_store;
    std::weak_ptr<EmbeddedAuth> weak = weak_from_this();
    const QString app = m_appName;
    const AuthPolicy policy = m_policy;
    const QString previousToken = m_session.token();
    return store
        ->run<std::optional<authstore::UserRow>>([email, policy](StoreContext &ctx) {
            SqliteDb &db = ctx.db();
            const qint64 now = Clock::nowMs();
            if (db.isReadOnly()) {
                // A store that cannot be written cannot count; the limit it holds still stands.
                if (!authstore::attemptAllowed(db, email, now, policy.failedSignInWindowMs, policy.failedSignInLimit))
                    throw autherrors::tooManyRequests();
                return authstore::findByEmail(db, email);
            }
            // The attempt counts before the slow hash, in the transaction that checks the count:
            // attempts sent side by side would otherwise all pass the check before any failure was
            // recorded.
            return db.transaction([&] {
                if (!authstore::countAttempt(db, email, now, policy.failedSignInWindowMs, policy.failedSignInLimit))
                    throw autherrors::tooManyRequests();
                return authstore::findByEmail(db, email);
            });
        })
        .flatMap([password](const std::optional<authstore::UserRow> &row) {
            // The slow hash runs on the thread pool, not on the store's thread; an unknown address
            // costs the same time as a wrong password.
            return runAsync([row, password]() -> authstore::UserRow {
                if (!row) {
                    secrets::verifyWithoutAccount(password);
                    throw autherrors::userNotFound();
                }
                if (!secrets::verifyPassword(row->passwordHash, password))
                    throw autherrors::wrongPassword();
                return *row;
            });
        })
        .flatMap([store, app, previousToken, email, policy](const authstore::UserRow &row) {
            return store->run<QPair<authstore::UserRow, QString>>([row, app, previousToken, email, policy](StoreContext &ctx) {
                return ctx.db().transaction([&] {
                    // Looked at where the session is made: an account disabled while its password
                    // was being checked gets no session.
                    const auto account = authstore::findByUid(ctx.db(), row.uid);
                    if (!account)
                        throw autherrors::userNotFound();
                    if (account->disabledMs != 0)
                        throw autherrors::userDisabled();
                    if (!previousToken.isEmpty())
                        authstore::endSession(ctx.db(), previousToken);
                    authstore::clearFailures(ctx.db(), email);
                    return qMakePair(*account, authstore::createSession(ctx.db(), row.uid, app, Clock::nowMs(),
                                                                   policy.sessionLifetimeMs));
                });
            });
        })
        .flatMap([weak, store](const QPair<authstore::UserRow, QString> &signedIn) {
            const AuthUser user = toAuthUser(signedIn.first);
            auto self = weak.lock();
            if (self && self->m_session.file().save(signedIn.second)) {
                self->setCurrent(user, signedIn.second);
                return Future<AuthUser>::resolved(user);
            }
            // A session that cannot be kept is not a sign-in: it leaves no row behind.
            const Error unsaved = AppSession::unsaved(self ? &self->m_session : nullptr);
            const QString token = signedIn.second;
            return store
                ->run<Unit>([token](StoreContext &ctx) {
                    ctx.db().transaction([&] { authstore::endSession(ctx.db(), token); });
                    return Unit{};
                })
                .flatMap([unsaved](const Unit &) { return Future<AuthUser>::failed(unsaved); });
        });
}

QString EmbeddedAuth::actionLink(const QString &mode, const QString &code, const QString &continueUrl) const
{
    QString link = QStringLiteral("https://%1/__/auth/action?mode=%2&oobCode=%3&apiKey=%4")
                       .arg(m_mail.authDomain, encoded(mode), encoded(code), encoded(m_mail.apiKey));
    if (!continueUrl.isEmpty())
        link += QStringLiteral("&continueUrl=") + encoded(continueUrl);
    return link + QStringLiteral("&lang=en");
}

VoidFuture EmbeddedAuth::sendPasswordResetEmail(const QString &email)
{
    if (!isValidEmail(email.trimmed()))
        return VoidFuture::failed(autherrors::invalidEmail());
    std::weak_ptr<EmbeddedAuth> weak = weak_from_this();
    return m_store->run<Unit>([weak, email](StoreContext &ctx) {
        auto self = weak.lock();
        if (!self)
            throw Error::of(QStringLiteral("The authentication service is gone."), QStringLiteral("unavailable"));
        const auto row = authstore::findByEmail(ctx.db(), email);
        if (!row)
            throw autherrors::userNotFound();
        ctx.db().transaction([&] {
            const QString code = authstore::createActionCode(ctx.db(), row->uid, QStringLiteral("resetPassword"),
                                                             Clock::nowMs(), kActionCodeValidityMs);
            OutgoingMail mail;
            mail.kind = QStringLiteral("resetPassword");
            mail.from = QStringLiteral("noreply@") + self->m_mail.authDomain;
            mail.to = row->email;
            mail.subject = QStringLiteral("Reset your password for %1").arg(self->m_mail.projectName);
            mail.link = self->actionLink(QStringLiteral("resetPassword"), code, {});
            mail.body = QStringLiteral("Hello,\n\nFollow this link to reset your %1 password for your %2 account.\n\n"
                                       "%3\n\nIf you didn't ask to reset your password, you can ignore this email.\n\n"
                                       "Thanks,\n\nYour %1 team\n")
                            .arg(self->m_mail.projectName, row->email, mail.link);
            writeMail(self->m_mail.outboxFolder, mail);
        });
        return Unit{};
    });
}

VoidFuture EmbeddedAuth::sendSignInLinkToEmail(const QString &email, const QString &continueUrl)
{
    if (!isValidContinueUrl(continueUrl))
        return VoidFuture::failed(autherrors::invalidContinueUri());
    if (!isValidEmail(email.trimmed()))
        return VoidFuture::failed(autherrors::invalidEmail());
    const QString code = secrets::randomToken();
    OutgoingMail mail;
    mail.kind = QStringLiteral("signIn");
    mail.from = QStringLiteral("noreply@") + m_mail.authDomain;
    mail.to = email.trimmed();
    mail.subject = QStringLiteral("Sign in to %1 requested at %2")
                       .arg(m_mail.projectName,
                            Clock::utcFromMs(Clock::nowMs()).toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")));
    mail.link = actionLink(QStringLiteral("signIn"), code, continueUrl);
    mail.body = QStringLiteral("Hello,\n\nWe received a request to sign in to %1 using this email address. If you want "
                               "to sign in with your %2 account, click this link:\n\n%3\n\nIf you did not request this "
                               "link, you can safely ignore this email.\n\nThanks,\n\nYour %1 team\n")
                    .arg(m_mail.projectName, mail.to, mail.link);
    const QString folder = m_mail.outboxFolder;
    return runAsync([folder, mail] {
        writeMail(folder, mail);
        return Unit{};
    });
}

VoidFuture EmbeddedAuth::signOut()
{
    const QList<std::shared_ptr<EmbeddedAuth>> all = ServicesOfStore<EmbeddedAuth>::all(m_store->path(), shared_from_this());
    QStringList tokens;
    for (const auto &a : std::as_const(all)) {
        const QString t = a->m_session.drop();
        if (!t.isEmpty())
            tokens << t;
    }
    m_store->recheckListeners();
    return m_store->run<Unit>([tokens](StoreContext &ctx) {
        ctx.db().transaction([&] {
            for (const QString &t : tokens)
                authstore::endSession(ctx.db(), t);
        });
        return Unit{};
    });
}

StreamSubscription EmbeddedAuth::authStateChanges(QObject *ctx,
                                                  std::function<void(const std::optional<AuthUser> &)> onChange)
{
    return m_session.listen(ctx, std::move(onChange));
}

} // namespace qv::cloud::embedded
