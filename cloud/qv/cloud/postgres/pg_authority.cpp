/*
 * Turns sign-in, session checks, sign-out and the two mail requests into calls of the `qv.auth_*`
 * functions, which decide the outcome on the server. Arguments that can be judged locally are
 * refused before a task is queued; the rest runs as a task on the store, with its values captured
 * by copy so that it does not depend on the `PgAuthority` object. Statements run in the client's
 * role, and a refusal comes back as an outcome word that is mapped to an error and thrown inside
 * the task. Session checks and sign-out can also make the store's listeners read again.
 */
#include "qv/cloud/postgres/pg_authority.h"

#include "qv/cloud/auth_codes.h"
#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_store.h"

namespace qv::cloud::postgres {

namespace {

namespace autherrors = qv::cloud::autherrors;

// One statement as the role the store's login serves (itself, or the console's role for the store
// service's login), in a transaction of its own: what it counts is committed before it answers.
PgResult asClient(PgContext &ctx, const QString &sql, const QList<PgParam> &params)
{
    // Filled through the reference capture, since the callback itself hands nothing back.
    PgResult out;
    PgStore::inClientRole(ctx, [&] { out = ctx.db().exec(sql, params); });
    return out;
}

} // namespace

// Maps the server's outcome words to the errors callers know. Success words are not handled: "ok"
// or "counted" would end as an "internal" error like any unknown word, so callers test for success
// first.
Error authRefusal(const QString &outcome)
{
    if (outcome == QLatin1String("too-many-requests"))
        return autherrors::tooManyRequests();
    if (outcome == QLatin1String("user-not-found"))
        return autherrors::userNotFound();
    if (outcome == QLatin1String("wrong-password"))
        return autherrors::wrongPassword();
    if (outcome == QLatin1String("user-disabled"))
        return autherrors::userDisabled();
    if (outcome == QLatin1String("email-already-in-use"))
        return autherrors::emailAlreadyInUse();
    return Error::of(QStringLiteral("The authentication service answered \"%1\".").arg(outcome), QStringLiteral("internal"));
}

PgAuthority::PgAuthority(std::shared_ptr<PgStore> store, AuthPolicy policy) : m_store(std::move(store)), m_policy(policy)
{
}

// Runs on the given connection in whatever role is current, so the caller has to enter the client
// role first, as `sessionUser` does. No row means no live session and gives `nullopt`, not an
// error.
std::optional<AuthUser> PgAuthority::liveSession(PgConnection &db, const QString &token, const QString &app,
                                                 qint64 lifetimeMs, qint64 touchAfterMs)
{
    const PgResult r = db.exec(QStringLiteral("SELECT uid, email, display_name FROM qv.auth_session_user($1, $2, $3, $4)"),
                               {token, app, lifetimeMs, touchAfterMs});
    if (!r.rows())
        return std::nullopt;
    return AuthUser{r.text(0, 0), r.text(0, 1), r.text(0, 2)};
}

Future<StoreSession> PgAuthority::signIn(const QString &email, const QString &password, const QString &app,
                                         const QString &previousToken, const QString &clientAddress)
{
    if (!qv::cloud::isValidEmail(email.trimmed()))
        return Future<StoreSession>::failed(autherrors::invalidEmail());
    if (password.isEmpty())
        return Future<StoreSession>::failed(autherrors::missingPassword());
    return m_store->run<StoreSession>([email = email.trimmed(), password, app, previousToken, clientAddress,
                                       policy = m_policy](PgContext &ctx) {
        PgConnection &db = ctx.db();
        // Inside an outer transaction the count would not be committed by the first statement, and
        // a refusal thrown below could roll it back with the rest.
        if (db.inTransaction())
            throw Error::of(QStringLiteral("A sign-in must not run inside a transaction."), QStringLiteral("internal"));
        // Each statement is a transaction of its own (autocommit): the count is committed when the
        // first one returns.
        const PgResult attempt =
            asClient(ctx, QStringLiteral("SELECT outcome, ticket FROM qv.auth_sign_in_attempt($1, $2, $3, $4, $5)"),
                     {email, password, clientAddress, policy.failedSignInLimit, policy.failedSignInWindowMs});
        // Any other word ends the sign-in here, before a ticket is redeemed.
        if (attempt.text(0, 0) != QLatin1String("counted"))
            throw authRefusal(attempt.text(0, 0));
        // The password is not sent again: the ticket from the first statement stands for the
        // attempt and its stored result.
        const PgResult r = asClient(ctx,
            QStringLiteral("SELECT outcome, uid, email, display_name, token FROM qv.auth_sign_in_finish($1, $2, $3)"),
            {attempt.text(0, 1), app, previousToken});
        if (r.text(0, 0) != QLatin1String("ok"))
            throw authRefusal(r.text(0, 0));
        return StoreSession{AuthUser{r.text(0, 1), r.text(0, 2), r.text(0, 3)}, r.text(0, 4)};
    });
}

Future<std::optional<AuthUser>> PgAuthority::sessionUser(const QString &token, const QString &app)
{
    // An empty token means signed out and is answered without a round trip to the server.
    if (token.isEmpty())
        return Future<std::optional<AuthUser>>::resolved(std::nullopt);
    return m_store->run<std::optional<AuthUser>>([token, app, lifetime = m_policy.sessionLifetimeMs](PgContext &ctx) {
        std::optional<AuthUser> user;
        PgStore::inClientRole(ctx, [&] { user = liveSession(ctx.db(), token, app, lifetime, 0); });
        return user;
    });
}

Future<QList<bool>> PgAuthority::sessionsAlive(const QList<SessionKey> &sessions)
{
    if (sessions.isEmpty())
        return Future<QList<bool>>::resolved({});
    // Two parallel lists: entry i of both describes session i, so they must be filled together and
    // keep the order of `sessions`.
    QStringList tokens;
    QStringList apps;
    for (const SessionKey &s : sessions) {
        tokens << s.token;
        apps << s.app;
    }
    // Weak, so that a task waiting in the store does not itself keep the store alive.
    std::weak_ptr<PgStore> store = m_store;
    auto ended = m_ended;
    return m_store->run<QList<bool>>([tokens, apps, store, ended, lifetime = m_policy.sessionLifetimeMs](PgContext &ctx) {
        const PgResult r = asClient(ctx, QStringLiteral("SELECT alive FROM qv.auth_sessions_alive($1::text[], $2::text[], $3)"),
                                    {PgParam::utf8(textArrayLiteral(tokens)), PgParam::utf8(textArrayLiteral(apps)), lifetime});
        QList<bool> alive;
        alive.reserve(r.rows());
        QSet<QString> dead;
        for (int i = 0; i < r.rows(); ++i) {
            // PostgreSQL writes a true boolean as "t" in text form. Row i is taken as the answer
            // for token i.
            alive << (r.text(i, 0) == QLatin1String("t"));
            if (!alive.last())
                dead.insert(tokens.value(i));
        }
        // A session found ended since the last look (elsewhere, or by its lifetime): the listeners
        // read again, and those of its identity are refused by the server.
        bool newlyEnded = false;
        {
            // Only tokens missing from the previous look count as new: after {A}, a look finding
            // {A, B} triggers a recheck for B, and a repeat of {A, B} triggers none. The set is
            // replaced, not merged, so it reflects the latest call alone. The lock ends with this
            // block and is not held while the listeners are rechecked.
            QMutexLocker lock(&ended->mutex);
            newlyEnded = !(dead - ended->tokens).isEmpty();
            ended->tokens = dead;
        }
        if (auto s = store.lock(); s && newlyEnded)
            s->recheckListeners();
        return alive;
    });
}

// Ends all the given sessions in one statement. The recheck follows it because listeners reading
// earlier could still find their session alive.
VoidFuture PgAuthority::signOut(const QStringList &tokens)
{
    std::weak_ptr<PgStore> store = m_store;
    return m_store->run<Unit>([tokens, store](PgContext &ctx) {
        asClient(ctx, QStringLiteral("SELECT qv.auth_sign_out($1::text[])"), {PgParam::utf8(textArrayLiteral(tokens))});
        // The listeners read again once this task is done: those of an ended session are refused.
        if (auto s = store.lock())
            s->recheckListeners();
        return Unit{};
    });
}

VoidFuture PgAuthority::sendPasswordResetEmail(const QString &email)
{
    if (!qv::cloud::isValidEmail(email.trimmed()))
        return VoidFuture::failed(autherrors::invalidEmail());
    return m_store->run<Unit>([email = email.trimmed()](PgContext &ctx) {
        const QString outcome =
            asClient(ctx, QStringLiteral("SELECT qv.auth_send_password_reset($1)"), {email}).text(0, 0);
        // Refusals such as "too-many-requests" reach the caller as the future's error.
        if (outcome != QLatin1String("ok"))
            throw authRefusal(outcome);
        return Unit{};
    });
}

VoidFuture PgAuthority::sendSignInLinkToEmail(const QString &email, const QString &continueUrl)
{
    // Checked before the address, so a call with both wrong reports the continue URL.
    if (!isValidContinueUrl(continueUrl))
        return VoidFuture::failed(autherrors::invalidContinueUri());
    if (!qv::cloud::isValidEmail(email.trimmed()))
        return VoidFuture::failed(autherrors::invalidEmail());
    return m_store->run<Unit>([email = email.trimmed(), continueUrl](PgContext &ctx) {
        asClient(ctx, QStringLiteral("SELECT qv.auth_send_sign_in_link($1, $2)"), {email, continueUrl});
        return Unit{};
    });
}

} // namespace qv::cloud::postgres
