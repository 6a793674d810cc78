/*
 * Keeps accounts, sign-in sessions, one-time action codes and counted sign-in attempts in four
 * SQLite tables, which createSchema makes or upgrades before anything else can run. Session tokens
 * and action codes are stored only as hashes: the plain text leaves once, as a return value, and
 * is hashed again for each look-up. The clock and the lifetimes come from the caller, in
 * milliseconds. Disabling an account or changing its password also deletes its sessions and codes.
 * Apart from forEachUser, the functions open no transaction, so several statements stand or fall
 * together only inside the caller's.
 */
#include "qv/cloud/embedded/auth_store.h"

#include "qv/cloud/secrets.h"
#include "qv/cloud/store_paths.h"
#include "qv/cloud/failure_reasons.h"

#include <QRegularExpression>

#include <algorithm>

namespace qv::cloud::embedded {

namespace authstore {

namespace {

// Reads by position, so a SELECT passed here must begin with the six columns in the order of
// kUserColumns; findSession spells out the same order and puts its extra column at index 6.
UserRow rowAt(const Statement &st)
{
    return UserRow{st.textAt(0), st.textAt(1), st.textAt(2), st.textAt(3), st.intAt(4), st.intAt(5)};
}

const QString kUserColumns = QStringLiteral("uid, email, display_name, password_hash, created_ms, disabled_ms");

bool hasColumn(SqliteDb &db, const QString &table, const QString &column)
{
    auto st = db.prepare(QStringLiteral("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2"));
    st.bind(1, table).bind(2, column);
    return st.step() && st.intAt(0) > 0;
}

} // namespace

// Can be run on each opening: CREATE IF NOT EXISTS leaves an older table as it is, so columns
// added later are looked for one by one and added where absent.
void createSchema(SqliteDb &db)
{
    db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS auth_users(uid TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, "
        "  display_name TEXT NOT NULL DEFAULT '', password_hash TEXT NOT NULL, created_ms INTEGER NOT NULL, "
        "  disabled_ms INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE IF NOT EXISTS auth_sessions(token_hash TEXT PRIMARY KEY, "
        "  uid TEXT NOT NULL REFERENCES auth_users(uid) ON DELETE CASCADE, app TEXT NOT NULL, "
        "  created_ms INTEGER NOT NULL, last_used_ms INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE IF NOT EXISTS auth_action_codes(code_hash TEXT PRIMARY KEY, "
        "  uid TEXT NOT NULL REFERENCES auth_users(uid) ON DELETE CASCADE, kind TEXT NOT NULL, "
        "  expires_ms INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS auth_failures(email TEXT NOT NULL COLLATE NOCASE, at_ms INTEGER NOT NULL, "
        "  client TEXT NOT NULL DEFAULT '', email_counts INTEGER NOT NULL DEFAULT 1);"
        "CREATE INDEX IF NOT EXISTS auth_failures_email ON auth_failures(email, at_ms);"));
    // Files of the first version have sessions without the time of their last use: it starts as
    // their creation.
    if (!hasColumn(db, QStringLiteral("auth_sessions"), QStringLiteral("last_used_ms"))) {
        db.exec(QStringLiteral("ALTER TABLE auth_sessions ADD COLUMN last_used_ms INTEGER NOT NULL DEFAULT 0"));
        // Left at 0, the last use would lie further back than any usual lifetime, and the next
        // createSession would delete these sessions as expired.
        db.exec(QStringLiteral("UPDATE auth_sessions SET last_used_ms = created_ms"));
    }
    // Accounts of files before disabling existed are all enabled.
    if (!hasColumn(db, QStringLiteral("auth_users"), QStringLiteral("disabled_ms")))
        db.exec(QStringLiteral("ALTER TABLE auth_users ADD COLUMN disabled_ms INTEGER NOT NULL DEFAULT 0"));
    // Attempts of files before client addresses were counted came from no known address.
    if (!hasColumn(db, QStringLiteral("auth_failures"), QStringLiteral("client"))) {
        db.exec(QStringLiteral("ALTER TABLE auth_failures ADD COLUMN client TEXT NOT NULL DEFAULT ''"));
        // The default of 1 keeps attempts recorded earlier counting against their email.
        db.exec(QStringLiteral("ALTER TABLE auth_failures ADD COLUMN email_counts INTEGER NOT NULL DEFAULT 1"));
    }
    // Made apart from the other index because in an older file the client column exists only after
    // the ALTER above.
    db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS auth_failures_client ON auth_failures(client, at_ms)"));
}

// The column's NOCASE collation makes the match ignore the case of ASCII letters. Disabled
// accounts are found too, so callers look at disabledMs.
std::optional<UserRow> findByEmail(SqliteDb &db, const QString &email)
{
    auto st = db.prepare(QStringLiteral("SELECT %1 FROM auth_users WHERE email = ?1").arg(kUserColumns));
    st.bind(1, email.trimmed());
    if (!st.step())
        return std::nullopt;
    return rowAt(st);
}

std::optional<UserRow> findByUid(SqliteDb &db, const QString &uid)
{
    auto st = db.prepare(QStringLiteral("SELECT %1 FROM auth_users WHERE uid = ?1").arg(kUserColumns));
    st.bind(1, uid);
    if (!st.step())
        return std::nullopt;
    return rowAt(st);
}

QList<UserRow> listUsers(SqliteDb &db)
{
    QList<UserRow> out;
    auto st = db.prepare(QStringLiteral("SELECT %1 FROM auth_users ORDER BY email COLLATE NOCASE").arg(kUserColumns));
    while (st.step())
        out << rowAt(st);
    return out;
}

// Hands over rows one at a time, in no set order, without building a list. The read transaction
// gives the whole pass one state of the file, and fn runs inside it while the statement is still
// open.
void forEachUser(SqliteDb &db, const std::function<void(const UserRow &)> &fn)
{
    db.readTransaction([&] {
        auto st = db.prepare(QStringLiteral("SELECT %1 FROM auth_users").arg(kUserColumns));
        while (st.step())
            fn(rowAt(st));
    });
}

// Looks the email up first so that a taken address gives a specific error; a disabled account
// still holds its address. The disabledMs of the given row is not stored: a new account starts
// enabled by the column's default.
void insertUser(SqliteDb &db, const UserRow &user)
{
    if (const auto existing = findByEmail(db, user.email)) {
        if (existing->disabledMs != 0)
            throw autherrors::disabledAddress(existing->email);
        throw autherrors::emailAlreadyInUse();
    }
    db.prepare(QStringLiteral("INSERT INTO auth_users(uid, email, display_name, password_hash, created_ms) "
                              "VALUES (?1, ?2, ?3, ?4, ?5)"))
        .bind(1, user.uid)
        .bind(2, user.email.trimmed())
        .bind(3, user.displayName)
        .bind(4, user.passwordHash)
        .bind(5, user.createdMs)
        .exec();
}

// The row stays, so the foreign keys' cascade does not run and sessions and codes are deleted
// here. A second call keeps the time of the first, and the time is at least 1 because 0 means
// enabled.
void disableUser(SqliteDb &db, const QString &uid, qint64 nowMs)
{
    db.prepare(QStringLiteral("UPDATE auth_users SET disabled_ms = ?2 WHERE uid = ?1 AND disabled_ms = 0"))
        .bind(1, uid)
        .bind(2, std::max<qint64>(nowMs, 1))
        .exec();
    db.prepare(QStringLiteral("DELETE FROM auth_sessions WHERE uid = ?1")).bind(1, uid).exec();
    db.prepare(QStringLiteral("DELETE FROM auth_action_codes WHERE uid = ?1")).bind(1, uid).exec();
}

// An unknown uid gives false, the same as an enabled account.
bool isDisabled(SqliteDb &db, const QString &uid)
{
    auto st = db.prepare(QStringLiteral("SELECT disabled_ms FROM auth_users WHERE uid = ?1"));
    st.bind(1, uid);
    return st.step() && st.intAt(0) != 0;
}

void setDisplayName(SqliteDb &db, const QString &uid, const QString &name)
{
    db.prepare(QStringLiteral("UPDATE auth_users SET display_name = ?2 WHERE uid = ?1")).bind(1, uid).bind(2, name).exec();
}

// Ends every session of the account, including the one that asked for the change; a caller that
// wants to stay signed in creates a new session afterwards.
void setPasswordHash(SqliteDb &db, const QString &uid, const QString &passwordHash)
{
    db.prepare(QStringLiteral("UPDATE auth_users SET password_hash = ?2 WHERE uid = ?1")).bind(1, uid).bind(2, passwordHash).exec();
    db.prepare(QStringLiteral("DELETE FROM auth_sessions WHERE uid = ?1")).bind(1, uid).exec();
    // Links sent before the change would otherwise still set a password.
    db.prepare(QStringLiteral("DELETE FROM auth_action_codes WHERE uid = ?1")).bind(1, uid).exec();
}

QString createSession(SqliteDb &db, const QString &uid, const QString &appName, qint64 nowMs, qint64 lifetimeMs)
{
    endExpiredSessions(db, nowMs, lifetimeMs);
    const QString token = secrets::randomToken();
    db.prepare(QStringLiteral("INSERT INTO auth_sessions(token_hash, uid, app, created_ms, last_used_ms) "
                              "VALUES (?1, ?2, ?3, ?4, ?4)"))
        .bind(1, secrets::tokenHash(token))
        .bind(2, uid)
        .bind(3, appName)
        .bind(4, nowMs)
        .exec();
    return token;
}

// Finds a session only for the app it was created for, and does not renew it: touchSession does
// that.
std::optional<SessionRow> findSession(SqliteDb &db, const QString &token, const QString &appName, qint64 nowMs,
                                      qint64 lifetimeMs)
{
    auto st = db.prepare(QStringLiteral("SELECT u.uid, u.email, u.display_name, u.password_hash, u.created_ms, "
                                        "u.disabled_ms, s.last_used_ms FROM auth_sessions s JOIN auth_users u ON "
                                        "u.uid = s.uid WHERE s.token_hash = ?1 AND s.app = ?2"));
    st.bind(1, secrets::tokenHash(token)).bind(2, appName);
    if (!st.step())
        return std::nullopt;
    SessionRow row{rowAt(st), st.intAt(6)};
    // The lifetime runs from the last use, with its end included: with a lifetime of 1000 and a
    // last use at 4000, the session holds at 5000 and is refused at 5001. endExpiredSessions draws
    // the same line.
    if (nowMs - row.lastUsedMs > lifetimeMs || row.user.disabledMs != 0)
        return std::nullopt;
    return row;
}

void touchSession(SqliteDb &db, const QString &token, qint64 nowMs)
{
    db.prepare(QStringLiteral("UPDATE auth_sessions SET last_used_ms = ?2 WHERE token_hash = ?1"))
        .bind(1, secrets::tokenHash(token))
        .bind(2, nowMs)
        .exec();
}

void endExpiredSessions(SqliteDb &db, qint64 nowMs, qint64 lifetimeMs)
{
    db.prepare(QStringLiteral("DELETE FROM auth_sessions WHERE last_used_ms < ?1")).bind(1, nowMs - lifetimeMs).exec();
}

// Applies the limit twice, per email and per client address. With a limit of 5, five counted rows
// inside the window refuse the sixth attempt.
bool attemptAllowed(SqliteDb &db, const QString &email, const QString &clientAddress, qint64 nowMs, qint64 windowMs,
                    int limit)
{
    auto byEmail = db.prepare(
        QStringLiteral("SELECT count(*) FROM auth_failures WHERE email = ?1 AND email_counts AND at_ms > ?2"));
    byEmail.bind(1, email.trimmed()).bind(2, nowMs - windowMs);
    if ((byEmail.step() ? byEmail.intAt(0) : 0) >= limit)
        return false;
    // Attempts without a known address are all stored with an empty client, so counting them here
    // would make unrelated users share one limit.
    if (clientAddress.isEmpty())
        return true;
    auto byClient = db.prepare(QStringLiteral("SELECT count(*) FROM auth_failures WHERE client = ?1 AND at_ms > ?2"));
    byClient.bind(1, clientAddress).bind(2, nowMs - windowMs);
    return (byClient.step() ? byClient.intAt(0) : 0) < limit;
}

// Records the attempt as a failure and returns its row id, which clearFailures takes to remove it
// again; nullopt means refused, with nothing recorded.
std::optional<qint64> countAttempt(SqliteDb &db, const QString &email, const QString &clientAddress, qint64 nowMs,
                                   qint64 windowMs, int limit)
{
    if (!attemptAllowed(db, email, clientAddress, nowMs, windowMs, limit))
        return std::nullopt;
    // Drops exactly the rows that attemptAllowed no longer counts, as it asks for at_ms above this
    // same bound.
    db.prepare(QStringLiteral("DELETE FROM auth_failures WHERE at_ms <= ?1")).bind(1, nowMs - windowMs).exec();
    db.prepare(QStringLiteral("INSERT INTO auth_failures(email, at_ms, client) VALUES (?1, ?2, ?3)"))
        .bind(1, email.trimmed())
        .bind(2, nowMs)
        .bind(3, clientAddress)
        .exec();
    auto id = db.prepare(QStringLiteral("SELECT last_insert_rowid()"));
    return id.step() ? id.intAt(0) : 0;
}

// Removes the given attempt and the email's attempts without a client address. The email's other
// rows stay but stop counting against it, so they still count against the clients they came from.
void clearFailures(SqliteDb &db, const QString &email, qint64 attemptId)
{
    db.prepare(QStringLiteral("DELETE FROM auth_failures WHERE rowid = ?1 OR (email = ?2 AND client = '')"))
        .bind(1, attemptId)
        .bind(2, email.trimmed())
        .exec();
    db.prepare(QStringLiteral("UPDATE auth_failures SET email_counts = 0 WHERE email = ?1")).bind(1, email.trimmed()).exec();
}

void endSession(SqliteDb &db, const QString &token)
{
    db.prepare(QStringLiteral("DELETE FROM auth_sessions WHERE token_hash = ?1")).bind(1, secrets::tokenHash(token)).exec();
}

QString createActionCode(SqliteDb &db, const QString &uid, const QString &kind, qint64 nowMs, qint64 validMs)
{
    const QString code = secrets::randomToken();
    db.prepare(QStringLiteral("DELETE FROM auth_action_codes WHERE expires_ms < ?1")).bind(1, nowMs).exec();
    db.prepare(QStringLiteral("INSERT INTO auth_action_codes(code_hash, uid, kind, expires_ms) VALUES (?1, ?2, ?3, ?4)"))
        .bind(1, secrets::tokenHash(code))
        .bind(2, uid)
        .bind(3, kind)
        .bind(4, nowMs + validMs)
        .exec();
    return code;
}

// Works once per code: the row is deleted before its expiry is judged, so an expired code is used
// up too. A code presented with the wrong kind is not found and stays.
QString consumeActionCode(SqliteDb &db, const QString &code, const QString &kind, qint64 nowMs)
{
    const QString hash = secrets::tokenHash(code);
    auto st = db.prepare(QStringLiteral("SELECT uid, expires_ms FROM auth_action_codes WHERE code_hash = ?1 AND kind = ?2"));
    st.bind(1, hash).bind(2, kind);
    if (!st.step())
        throw autherrors::invalidActionCode();
    const QString uid = st.textAt(0);
    const qint64 expires = st.intAt(1);
    // Ends the SELECT, whose values are already copied out, before the row it stands on is
    // deleted.
    st.reset();
    db.prepare(QStringLiteral("DELETE FROM auth_action_codes WHERE code_hash = ?1")).bind(1, hash).exec();
    // A code is still good at the very millisecond it expires, matching the clean-up in
    // createActionCode, which deletes only earlier ones.
    if (expires < nowMs)
        throw autherrors::invalidActionCode();
    return uid;
}

} // namespace authstore
} // namespace qv::cloud::embedded
