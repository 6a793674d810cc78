/*
 * Carries out sign-in, session checks and account mails on the user base of a store, with the
 * database work run through the store's worker and the results handed back as futures. Sign-in
 * takes three steps: count the attempt, check the password on the thread pool, make the session in
 * one transaction. Beside the rows, m_known remembers the sessions last found valid, so knownUser
 * answers without a database read. It is shared by callers and the worker, hence its mutex, and
 * callbacks own it jointly so that it outlives the authority if need be. signOut and sessionsAlive
 * also make listeners read again when sessions end.
 */
#include "qv/cloud/embedded/embedded_authority.h"

#include "qv/cloud/embedded/embedded_store.h"
#include "qv/cloud/outbox.h"
#include "qv/cloud/secrets.h"

#include <qv/clock.h>
#include <qv/settings.h>

#include <QUrl>

namespace qv::cloud::embedded {

namespace {

// One hour, 3,600,000 ms, counted from the moment the code of a password reset is made.
constexpr qint64 kActionCodeValidityMs = 60 * 60 * 1000;

// Makes a value fit for a query string: "a+b&c" becomes "a%2Bb%26c". Left as it is, the & would
// begin another parameter. The result is plain ASCII, so reading it as Latin-1 loses nothing.
QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Passes on only what an app may show of the account; the password hash and the time it was
// disabled stay in the row.
AuthUser toAuthUser(const authstore::UserRow &row)
{
    return AuthUser{row.uid, row.email, row.displayName};
}

QString actionLink(const MailSettings &mail, const QString &mode, const QString &code, const QString &continueUrl)
{
    // All values go into one arg call, which fills the places in a single pass. Chained calls
    // would search the values already inserted, and an escape such as %2B in one of them would be
    // taken for place 2.
    QString link = QStringLiteral("https://%1/__/auth/action?mode=%2&oobCode=%3&apiKey=%4")
                       .arg(mail.authDomain, encoded(mode), encoded(code), encoded(mail.apiKey));
    if (!continueUrl.isEmpty())
        link += QStringLiteral("&continueUrl=") + encoded(continueUrl);
    return link + QStringLiteral("&lang=en");
}

// What the first step of a sign-in found: the account of the address (none: unknown) and the id
// of the attempt it counted.
struct CountedAttempt
{
    std::optional<authstore::UserRow> row;
    // Stays 0 when the store is read-only, where no attempt is counted.
    qint64 attemptId = 0;
};

} // namespace

// Each setting falls back on its own: the app's option first, then the installation's value where
// there is one, then a fixed text. An option that is missing and one that is empty count the same.
// The API key has no fallback and may stay empty.
MailSettings MailSettings::from(const InstallationSettings &settings, const RecordMap &options)
{
    const auto option = [&](const char *key) { return options.value(QLatin1String(key)).toString(); };
    MailSettings mail;
    mail.outboxFolder = option("outboxPath");
    if (mail.outboxFolder.isEmpty())
        mail.outboxFolder = settings.effectiveOutboxPath();
    mail.authDomain = option("authDomain");
    if (mail.authDomain.isEmpty())
        mail.authDomain = settings.defaultOptions.value(QStringLiteral("authDomain")).toString();
    if (mail.authDomain.isEmpty())
        mail.authDomain = QStringLiteral("localhost");
    mail.apiKey = option("apiKey");
    mail.projectName = option("projectId");
    if (mail.projectName.isEmpty())
        mail.projectName = QStringLiteral("Quorvane Valdomar");
    return mail;
}

void EmbeddedAuthority::Known::set(const QString &token, const AuthUser &user)
{
    QMutexLocker lock(&mutex);
    userByToken.insert(token, user);
}

// The result is true for one caller only, the one that removed the entry. sessionsAlive relies on
// this to notice the end of a session once and not at every look.
bool EmbeddedAuthority::Known::forget(const QString &token)
{
    QMutexLocker lock(&mutex);
    return userByToken.remove(token) > 0;
}

EmbeddedAuthority::EmbeddedAuthority(std::shared_ptr<EmbeddedStore> store, MailSettings mail, AuthPolicy policy)
    : m_store(std::move(store)), m_mail(std::move(mail)), m_policy(policy)
{
}

// Returns a copy taken under the lock, since the entry may be removed by the worker as soon as the
// lock is released.
std::optional<AuthUser> EmbeddedAuthority::knownUser(const QString &token) const
{
    QMutexLocker lock(&m_known->mutex);
    const auto it = m_known->userByToken.constFind(token);
    if (it == m_known->userByToken.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<authstore::UserRow> EmbeddedAuthority::liveSession(SqliteDb &db, const QString &token, const QString &app,
                                                                 qint64 lifetimeMs, qint64 touchAfterMs)
{
    const qint64 now = Clock::nowMs();
    const auto session = authstore::findSession(db, token, app, now, lifetimeMs);
    // With touchAfterMs at a day, a session used 10 hours ago returns here without a write, and
    // one used 25 hours ago goes on to be touched. With 0 the difference is not below the limit,
    // so each look at a live session writes. An ended session goes on as well, to have its row
    // removed, unless the file is read-only.
    if (db.isReadOnly() || (session && now - session->lastUsedMs < touchAfterMs))
        return session ? std::optional(session->user) : std::nullopt;
    try {
        db.transaction([&] {
            if (session)
                authstore::touchSession(db, token, now);
            else
                authstore::endSession(db, token);
        });
    } catch (const Error &) {
        // Busy: a later look writes it.
    }
    // The answer was settled by the lookup above, so a write that failed does not change it.
    return session ? std::optional(session->user) : std::nullopt;
}

Future<StoreSession> EmbeddedAuthority::signIn(const QString &email, const QString &password, const QString &app,
                                               const QString &previousToken, const QString &clientAddress)
{
    // Input refused here never reaches the store and so uses up none of the allowed attempts.
    if (!isValidEmail(email.trimmed()))
        return Future<StoreSession>::failed(autherrors::invalidEmail());
    if (password.isEmpty())
        return Future<StoreSession>::failed(autherrors::missingPassword());

    // The steps below run after this method has returned, perhaps after the authority is gone, so
    // they capture copies and shared owners, never this.
    auto store = m_store;
    auto known = m_known;
    const AuthPolicy policy = m_policy;
    return store
        ->run<CountedAttempt>([email, clientAddress, policy](StoreContext &ctx) {
            SqliteDb &db = ctx.db();
            const qint64 now = Clock::nowMs();
            if (db.isReadOnly()) {
                // A store that cannot be written cannot count; the limit it holds still stands.
                if (!authstore::attemptAllowed(db, email, clientAddress, now, policy.failedSignInWindowMs,
                                               policy.failedSignInLimit))
                    throw autherrors::tooManyRequests();
                return CountedAttempt{authstore::findByEmail(db, email), 0};
            }
            // The attempt counts before the slow hash, in a transaction of its own that checks the
            // count and commits before the password is looked at: attempts sent side by side would
            // otherwise all pass the check before any failure was recorded, and nothing that
            // follows can take the count back.
            return db.transaction([&] {
                const auto attempt = authstore::countAttempt(db, email, clientAddress, now, policy.failedSignInWindowMs,
                                                             policy.failedSignInLimit);
                // No id means that the limit is reached: the sign-in fails here, and the password
                // is not checked even if it is right.
                if (!attempt)
                    throw autherrors::tooManyRequests();
                return CountedAttempt{authstore::findByEmail(db, email), *attempt};
            });
        })
        .flatMap([password](const CountedAttempt &attempt) {
            // The slow hash runs on the thread pool, not on the store's thread; an unknown address
            // costs the same time as a wrong password.
            return runAsync([attempt, password]() -> CountedAttempt {
                if (!attempt.row) {
                    secrets::verifyWithoutAccount(password);
                    throw autherrors::userNotFound();
                }
                if (!secrets::verifyPassword(attempt.row->passwordHash, password))
                    throw autherrors::wrongPassword();
                return attempt;
            });
        })
        .flatMap([store, app, previousToken, email, policy](const CountedAttempt &attempt) {
            return store->run<StoreSession>([attempt, app, previousToken, email, policy](StoreContext &ctx) {
                // Ending the old session, clearing the failures and making the new session succeed
                // or fail together. If one of them throws, the app still has the session it had
                // before.
                return ctx.db().transaction([&] {
                    // Looked at where the session is made: an account disabled while its password
                    // was being checked gets no session.
                    const auto account = authstore::findByUid(ctx.db(), attempt.row->uid);
                    // The row from the first step may be out of date by now; the account can have
                    // been deleted during the hash.
                    if (!account)
                        throw autherrors::userNotFound();
                    // Zero stands for an account that is not disabled. As this comes after the
                    // password check, a wrong password for a disabled account is reported as a
                    // wrong password.
                    if (account->disabledMs != 0)
                        throw autherrors::userDisabled();
                    if (!previousToken.isEmpty())
                        authstore::endSession(ctx.db(), previousToken);
                    authstore::clearFailures(ctx.db(), email, attempt.attemptId);
                    return StoreSession{toAuthUser(*account),
                                        authstore::createSession(ctx.db(), account->uid, app, Clock::nowMs(),
                                                                 policy.sessionLifetimeMs)};
                });
            });
        })
        .map([known, previousToken](const StoreSession &session) {
            // Runs only when the transaction has succeeded, so a sign-in that was rolled back
            // leaves the remembered sessions as they were.
            if (!previousToken.isEmpty())
                known->forget(previousToken);
            known->set(session.token, session.user);
            return session;
        });
}

Future<std::optional<AuthUser>> EmbeddedAuthority::sessionUser(const QString &token, const QString &app)
{
    if (token.isEmpty())
        return Future<std::optional<AuthUser>>::resolved(std::nullopt);
    auto known = m_known;
    return m_store->run<std::optional<AuthUser>>([token, app, known, lifetime = m_policy.sessionLifetimeMs](StoreContext &ctx) {
        // With 0 as the touch limit, taking up a session counts as a use and starts its lifetime
        // without use afresh.
        const auto row = liveSession(ctx.db(), token, app, lifetime, 0);
        if (!row) {
            known->forget(token);
            return std::optional<AuthUser>();
        }
        known->set(token, toAuthUser(*row));
        return std::optional(toAuthUser(*row));
    });
}

// Answers in the order of the list, one value for each key, all measured against the same time. It
// looks with findSession and not liveSession, so asking neither counts as a use nor removes a row;
// a session polled here can still run out.
Future<QList<bool>> EmbeddedAuthority::sessionsAlive(const QList<SessionKey> &sessions)
{
    auto known = m_known;
    // Held weakly because the store itself runs the job; a strong pointer would let a queued job
    // keep its own store alive.
    std::weak_ptr<EmbeddedStore> store = m_store;
    return m_store->run<QList<bool>>([sessions, known, store, lifetime = m_policy.sessionLifetimeMs](StoreContext &ctx) {
        const qint64 now = Clock::nowMs();
        QList<bool> alive;
        alive.reserve(sessions.size());
        bool ended = false;
        for (const SessionKey &s : sessions) {
            const bool live = !s.token.isEmpty() && authstore::findSession(ctx.db(), s.token, s.app, now, lifetime);
            // Take three sessions of which the second has just ended: the result is true, false,
            // true, and forget reports the second as known, so the listeners are rechecked once
            // after the loop. At the next look the result is the same, but forget returns false
            // and no recheck follows. An empty token is never live.
            if (!live && known->forget(s.token))
                ended = true;
            alive << live;
        }
        // A session ended elsewhere (another process, a password reset) since the last look: the
        // listeners of its identity read again, and are refused.
        if (auto s = store.lock(); s && ended)
            s->recheckListeners();
        return alive;
    });
}

VoidFuture EmbeddedAuthority::signOut(const QStringList &tokens)
{
    // Forgotten before the recheck and before the rows are deleted: knownUser must already refuse
    // these tokens when the listeners read again, while the deletion still waits for the worker.
    for (const QString &t : tokens)
        m_known->forget(t);
    // The listeners read again: those of an identity whose session ended are refused now.
    m_store->recheckListeners();
    return m_store->run<Unit>([tokens](StoreContext &ctx) {
        ctx.db().transaction([&] {
            for (const QString &t : tokens)
                authstore::endSession(ctx.db(), t);
        });
        // Called after the transaction has returned, so that whoever reacts to it finds the rows
        // already gone.
        ctx.sessionsChanged();
        return Unit{};
    });
}

VoidFuture EmbeddedAuthority::sendPasswordResetEmail(const QString &email)
{
    if (!isValidEmail(email.trimmed()))
        return VoidFuture::failed(autherrors::invalidEmail());
    return m_store->run<Unit>([mailSettings = m_mail, email](StoreContext &ctx) {
        // Unlike the sign-in link, a reset needs an existing account: an unknown address fails the
        // future, and neither a code nor a mail is made.
        const auto row = authstore::findByEmail(ctx.db(), email);
        if (!row)
            throw autherrors::userNotFound();
        // The code and its mail belong together: when writeMail throws, the transaction fails and
        // the code is not kept. The mail must therefore be written inside it, as its last step.
        ctx.db().transaction([&] {
            const QString code = authstore::createActionCode(ctx.db(), row->uid, QStringLiteral("resetPassword"),
                                                             Clock::nowMs(), kActionCodeValidityMs);
            OutgoingMail mail;
            mail.kind = QStringLiteral("resetPassword");
            mail.from = QStringLiteral("noreply@") + mailSettings.authDomain;
            // Goes to the address stored with the account, not to the text that was typed.
            mail.to = row->email;
            mail.subject = QStringLiteral("Reset your password for %1").arg(mailSettings.projectName);
            mail.link = actionLink(mailSettings, QStringLiteral("resetPassword"), code, {});
            // Filled in one arg call, like the link: %3 brings in a link full of percent escapes,
            // which must not be read as places. %1 occurs twice and gets the project name both
            // times.
            mail.body = QStringLiteral("Hello,\n\nFollow this link to reset your %1 password for your %2 account.\n\n"
                                       "%3\n\nIf you didn't ask to reset your password, you can ignore this email.\n\n"
                                       "Thanks,\n\nYour %1 team\n")
                            .arg(mailSettings.projectName, row->email, mail.link);
            writeMail(mailSettings.outboxFolder, mail);
        });
        return Unit{};
    });
}

VoidFuture EmbeddedAuthority::sendSignInLinkToEmail(const QString &email, const QString &continueUrl)
{
    // The address to continue at is checked first, so when both inputs are bad the error names
    // that one.
    if (!isValidContinueUrl(continueUrl))
        return VoidFuture::failed(autherrors::invalidContinueUri());
    if (!isValidEmail(email.trimmed()))
        return VoidFuture::failed(autherrors::invalidEmail());
    const QString code = secrets::randomToken();
    OutgoingMail mail;
    mail.kind = QStringLiteral("signIn");
    mail.from = QStringLiteral("noreply@") + m_mail.authDomain;
    // No account is looked up, so the mail goes to the trimmed input itself.
    mail.to = email.trimmed();
    mail.subject = QStringLiteral("Sign in to %1 requested at %2")
                       .arg(m_mail.projectName,
                            Clock::utcFromMs(Clock::nowMs()).toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")));
    mail.link = actionLink(m_mail, QStringLiteral("signIn"), code, continueUrl);
    mail.body = QStringLiteral("Hello,\n\nWe received a request to sign in to %1 using this email address. If you want "
                               "to sign in with your %2 account, click this link:\n\n%3\n\nIf you did not request this "
                               "link, you can safely ignore this email.\n\nThanks,\n\nYour %1 team\n")
                    .arg(m_mail.projectName, mail.to, mail.link);
    const QString folder = m_mail.outboxFolder;
    // Needs no database, so the file is written on the thread pool and the store's worker stays
    // free. The job has its own copies of the folder and the mail, as the authority may be gone
    // when it runs.
    return runAsync([folder, mail] {
        writeMail(folder, mail);
        return Unit{};
    });
}

} // namespace qv::cloud::embedded
