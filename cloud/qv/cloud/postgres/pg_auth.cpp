/*
 * Keeps one app's sign-in on the PostgreSQL user base and offers the owner's tools for accounts,
 * settings and mail. Sign-in, restore and sign-out go through the authority to the server; what
 * comes back is put in the app's session, whose token the app's clients read through a token
 * source, and the store is then told to look at its listeners again. A watch registered with the
 * store goes the other way: it drops the local session once the server no longer knows the token.
 * The free functions at the end work on a connection passed in and do not touch a running service.
 */
#include "qv/cloud/postgres/pg_auth.h"

#include "qv/cloud/auth_codes.h"
#include "qv/cloud/outbox.h"
#include "qv/cloud/secrets.h"
#include "qv/cloud/postgres/pg_auth_schema.h"
#include "qv/cloud/postgres/pg_connection.h"

namespace qv::cloud::postgres {

namespace {

namespace autherrors = qv::cloud::autherrors;

// A session in use is noted as used at most once a day.
constexpr qint64 kTouchAfterMs = 24LL * 60 * 60 * 1000;

} // namespace

// The steps need this order: the watch wants a weak pointer, which exists only once a shared
// pointer owns the object, so neither it nor the registration can be done in the constructor.
std::shared_ptr<PgAuth> PgAuth::create(std::shared_ptr<PgStore> store, const QString &storeKey, const QString &appName,
                                       const QString &sessionFolder, const AuthPolicy &policy)
{
    std::shared_ptr<PgAuth> auth(new PgAuth(store, storeKey, appName, sessionFolder, policy));
    // The store keeps this closure while the service holds the store by shared pointer; a strong
    // pointer here would close the circle and neither would be released. When the service is gone
    // the lock yields null and the watch answers false.
    std::weak_ptr<PgAuth> weak = auth;
    auth->m_watch = store->addSessionWatch([weak](PgContext &ctx) {
        auto self = weak.lock();
        return self && self->checkSession(ctx);
    });
    // Registered under the store key so that signOut() of another app on the same store finds this
    // service and ends its session too.
    ServicesOfStore<PgAuth>::add(storeKey, auth);
    return auth;
}

// Members are built in the order the header declares them, not the order written here. m_store has
// to come before m_authority, which is given the member because the parameter has been moved from,
// and m_appName before m_session for the same reason. Reordering the fields in the header would
// break this.
PgAuth::PgAuth(std::shared_ptr<PgStore> store, QString storeKey, QString appName, QString sessionFolder, AuthPolicy policy)
    : m_store(std::move(store)),
      m_authority(std::make_shared<PgAuthority>(m_store, policy)),
      m_storeKey(std::move(storeKey)),
      m_appName(std::move(appName)),
      m_session(sessionFolder, m_appName),
      m_policy(policy)
{
}

PgAuth::~PgAuth()
{
    // m_watch is the id handed out by addSessionWatch() in create(). Without this the store would
    // keep a closure for each service that has come and gone.
    m_store->removeSessionWatch(m_watch);
}

QString PgAuth::sessionToken() const
{
    return m_session.token();
}

// Gives out a function that looks the token up at each call, so a source taken before a sign-in
// yields the new token afterwards. It holds the service weakly, so clients do not keep it alive;
// once it is gone the answer is the empty string, the same as for nobody signed in.
TokenSource PgAuth::tokenSource() const
{
    std::weak_ptr<const PgAuth> weak = weak_from_this();
    return [weak] {
        auto self = weak.lock();
        return self ? self->sessionToken() : QString();
    };
}

std::optional<AuthUser> PgAuth::currentUser() const
{
    return m_session.user();
}

void PgAuth::setCurrent(const std::optional<AuthUser> &user, const QString &token)
{
    // The session is changed before the listeners are looked at again, since they are to be judged
    // by the new token and not by the one it replaces.
    m_session.set(user, token);
    m_store->recheckListeners();
}

// Returns true only when it dropped the session here, and false when there was none, when it is
// still live, or when it changed during the question. The server is asked with this app's name and
// the policy's lifetime, so a token of another app does not count as live.
bool PgAuth::checkSession(PgContext &ctx)
{
    const QString token = sessionToken();
    if (token.isEmpty())
        return false;
    // As the role the store's login serves (the store service's login has no right of its own).
    std::optional<AuthUser> live;
    PgStore::inClientRole(ctx, [&] {
        live = PgAuthority::liveSession(ctx.db(), token, m_appName, m_policy.sessionLifetimeMs, kTouchAfterMs);
    });
    if (live)
        return false;
    // The token may have been replaced while the server was asked, for example by a sign-in that
    // finished in between. The answer "not live" belongs to the old token, so dropping now would
    // end the new session; the next check asks about the new one.
    if (sessionToken() != token)
        return false;
    m_session.drop();
    return true;
}

// Reads the token from the session file, since after a restart nothing is in memory yet, and makes
// it current only when the server still names a user for it. With no saved token the future is
// resolved at once and the server is not asked.
VoidFuture PgAuth::restoreSession()
{
    const QString token = m_session.file().read();
    if (token.isEmpty())
        return VoidFuture::resolved(Unit{});
    std::weak_ptr<PgAuth> weak = weak_from_this();
    return m_authority->sessionUser(token, m_appName).map([weak, token](const std::optional<AuthUser> &user) {
        // The answer can arrive after the service has been destroyed; then neither the session nor
        // the file is touched. Otherwise a token without a user has its file removed, so that the
        // next start does not ask about it again.
        if (auto self = weak.lock()) {
            if (user)
                self->setCurrent(*user, token);
            else
                self->m_session.file().remove();
        }
        return Unit{};
    });
}

Future<AuthUser> PgAuth::signInWithEmailAndPassword(const QString &email, const QString &password)
{
    std::weak_ptr<PgAuth> weak = weak_from_this();
    auto authority = m_authority;
    // The token held now goes along with the sign-in, so that the session it stands for can be
    // replaced by the new one. It is read here, before the answer can change it.
    return m_authority->signIn(email, password, m_appName, sessionToken(), QString())
        .flatMap([weak, authority](const StoreSession &signedIn) {
            auto self = weak.lock();
            // The file is written before the session becomes current. In the other order listeners
            // could see a user whose sign-in is then reported as failed.
            if (self && self->m_session.file().save(signedIn.token)) {
                self->setCurrent(signedIn.user, signedIn.token);
                return Future<AuthUser>::resolved(signedIn.user);
            }
            // A session that cannot be kept is not a sign-in: it leaves no row behind.
            const Error unsaved = AppSession::unsaved(self ? &self->m_session : nullptr);
            // Reached when the file could not be written and also when the service is gone. The
            // server session already exists by now, so it is ended by its token first, and the
            // caller gets the saving error only after that. The error is copied into the closure
            // because the session it was made from may no longer exist then.
            return authority->signOut({signedIn.token}).flatMap([unsaved](const Unit &) {
                return Future<AuthUser>::failed(unsaved);
            });
        });
}

VoidFuture PgAuth::sendPasswordResetEmail(const QString &email)
{
    return m_authority->sendPasswordResetEmail(email);
}

VoidFuture PgAuth::sendSignInLinkToEmail(const QString &email, const QString &continueUrl)
{
    return m_authority->sendSignInLinkToEmail(email, continueUrl);
}

// Works in three steps: the sessions of all services under the store key are dropped locally,
// their stores look at their listeners again, and one call to the server ends the collected
// tokens. The local part does not wait for the server, so the apps are signed out here even while
// that call is under way.
VoidFuture PgAuth::signOut()
{
    QStringList tokens;
    QList<std::shared_ptr<PgStore>> stores;
    for (const auto &a : ServicesOfStore<PgAuth>::all(m_storeKey, shared_from_this())) {
        const QString t = a->m_session.drop();
        if (!t.isEmpty())
            tokens << t;
        // Several apps may share one PgStore, which should look at its listeners once. Two apps on
        // one store with only one of them signed in give one token and one store. A store is noted
        // even when its app had no token.
        if (!stores.contains(a->m_store))
            stores << a->m_store;
    }
    for (const auto &s : std::as_const(stores))
        s->recheckListeners();
    return m_authority->signOut(tokens);
}

StreamSubscription PgAuth::authStateChanges(QObject *ctx, std::function<void(const std::optional<AuthUser> &)> onChange)
{
    return m_session.listen(ctx, std::move(onChange));
}

// The address and the password are checked before the server is asked, so a refused input creates
// nothing. The uid is made here, 28 random alphanumeric characters, and returned only when the
// server answers "ok". A disabled account still occupies its address, which gets its own error;
// any other outcome is turned into an error by authRefusal().
QString createAccount(PgConnection &db, const QString &email, const QString &password, const QString &displayName)
{
    if (!qv::cloud::isValidEmail(email.trimmed()))
        throw autherrors::invalidEmail();
    qv::cloud::requireAcceptablePassword(password);
    const QString uid = qv::cloud::secrets::randomAlphanumeric(28);
    const QString outcome = db.exec(QStringLiteral("SELECT qv.auth_create_user($1, $2, $3, $4)"),
                                    {uid, email.trimmed(), password, displayName})
                                .text(0, 0);
    if (outcome == QLatin1String("disabled-address"))
        throw autherrors::disabledAddress(email.trimmed());
    if (outcome != QLatin1String("ok"))
        throw authRefusal(outcome);
    return uid;
}

void resetPassword(PgConnection &db, const QString &codeOrLink, const QString &newPassword)
{
    // Has to come before the query: the server function deletes the code as it looks it up, so a
    // password refused afterwards would have cost the user the mailed code.
    qv::cloud::requireAcceptablePassword(newPassword);
    const PgResult r =
        db.exec(QStringLiteral("SELECT qv.auth_reset_password($1, $2)"), {actionCodeOf(codeOrLink), newPassword});
    // The function answers NULL, without raising, for a code that is unknown, already used or
    // expired; the three cases are not told apart.
    if (r.isNull(0, 0))
        throw autherrors::invalidActionCode();
}

void writeAuthSettings(PgConnection &db, const AuthPolicy &policy, const QString &mailDomain, const QString &apiKey,
                       const QString &projectName)
{
    // Numbers are written as decimal text because qv.meta holds text values; the server functions
    // cast them back to bigint when they read them.
    const QList<std::pair<QString, QString>> values{
        {authmeta::kFailedSignInLimit, QString::number(policy.failedSignInLimit)},
        {authmeta::kFailedSignInWindowMs, QString::number(policy.failedSignInWindowMs)},
        {authmeta::kSessionLifetimeMs, QString::number(policy.sessionLifetimeMs)},
        {authmeta::kMailDomain, mailDomain},
        {authmeta::kMailApiKey, apiKey},
        {authmeta::kMailProjectName, projectName},
    };
    db.transaction(
        [&] {
            // A plain UPDATE, so the keys must already be there: provisionAuth() inserts them with
            // defaults. A key without a row changes nothing and raises no error. All values go in
            // one transaction, so a sign-in does not meet a new limit beside an old window.
            for (const auto &[key, value] : values)
                db.exec(QStringLiteral("UPDATE qv.meta SET value = $2 WHERE key = $1"), {key, value});
        },
        PgConnection::Isolation::ReadCommitted);
}

// Repeats one-mail transactions, oldest id first, until none can be taken. With two mails waiting
// it runs three transactions, the last finding nothing, and returns 2. When one mail fails, those
// moved before it stay moved, since each was committed by itself.
int deliverMail(PgConnection &db, const QString &outboxFolder)
{
    int moved = 0;
    // One mail per transaction: its row goes only once its file is written, so a failure on the way
    // loses no mail (at worst the last one is written twice).
    for (;;) {
        // Declared outside the lambda because a return in there leaves only the transaction's
        // body; the loop needs this flag to know that it should stop.
        bool found = false;
        db.transaction(
            [&] {
                // The row lock lasts until the transaction ends, so a second delivery running
                // beside this one skips the mail instead of waiting for it or writing it too. The
                // count returned is therefore what this call moved, and a mail locked elsewhere
                // may remain when it returns.
                const PgResult r = db.exec(QStringLiteral("SELECT id, kind, sender, recipient, subject, body, link FROM qv.mail "
                                                          "ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED"));
                found = r.rows() > 0;
                if (!found)
                    return;
                qv::cloud::OutgoingMail mail;
                mail.kind = r.text(0, 1);
                mail.from = r.text(0, 2);
                mail.to = r.text(0, 3);
                mail.subject = r.text(0, 4);
                mail.body = r.text(0, 5);
                mail.link = r.text(0, 6);
                qv::cloud::writeMail(outboxFolder, mail);
                db.exec(QStringLiteral("DELETE FROM qv.mail WHERE id = $1"), {r.integer(0, 0)});
            },
            PgConnection::Isolation::ReadCommitted);
        if (!found)
            return moved;
        // Counted only after the transaction has returned, so a mail whose delete was not
        // committed is not reported as moved.
        ++moved;
    }
}

} // namespace qv::cloud::postgres
