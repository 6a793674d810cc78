#pragma once

// The user base of the embedded authentication service: accounts with Argon2id password hashes,
// sign-in sessions and one-time action codes, the last two kept only as hashes of their tokens.

#include "qv/cloud/auth_codes.h"
#include "qv/cloud/embedded/sqlite_db.h"

#include <qv/async.h>

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace qv::cloud::embedded {

namespace authstore {

struct UserRow
{
    QString uid;
    QString email;
    QString displayName;
    QString passwordHash;
    qint64 createdMs = 0;
    // When the account was disabled (ms since the epoch); 0 while it is enabled.
    qint64 disabledMs = 0;
};

void createSchema(SqliteDb &db);

std::optional<UserRow> findByEmail(SqliteDb &db, const QString &email);
std::optional<UserRow> findByUid(SqliteDb &db, const QString &uid);
// Every account, one at a time in no particular order: a read of them all that holds one in memory.
void forEachUser(SqliteDb &db, const std::function<void(const UserRow &)> &fn);
QList<UserRow> listUsers(SqliteDb &db);
// Throws email-already-in-use (saying so when the address is a disabled account's).
void insertUser(SqliteDb &db, const UserRow &user);
// Disables the account: its sessions and outstanding action codes end, and it signs in no more.
void disableUser(SqliteDb &db, const QString &uid, qint64 nowMs);
// False for an unknown uid.
bool isDisabled(SqliteDb &db, const QString &uid);
// The name the service gives the account (its display name).
void setDisplayName(SqliteDb &db, const QString &uid, const QString &name);
// Sets a new hash and ends every session and every outstanding action code of the user.
void setPasswordHash(SqliteDb &db, const QString &uid, const QString &passwordHash);

struct SessionRow
{
    UserRow user;
    qint64 lastUsedMs = 0;
};

// A new session of the user on that app; returns the token (only its hash is stored). Sessions
// unused for longer than the lifetime are ended on the way.
QString createSession(SqliteDb &db, const QString &uid, const QString &appName, qint64 nowMs, qint64 lifetimeMs);
// The session of the token on that app; nullopt when it has ended or has not been used for longer
// than the lifetime.
std::optional<SessionRow> findSession(SqliteDb &db, const QString &token, const QString &appName, qint64 nowMs,
                                      qint64 lifetimeMs);
void touchSession(SqliteDb &db, const QString &token, qint64 nowMs);
void endSession(SqliteDb &db, const QString &token);
void endExpiredSessions(SqliteDb &db, qint64 nowMs, qint64 lifetimeMs);

// Sign-in attempts within the window, of an e-mail address and of a client address (where the
// request came from; empty: not known, and then not limited by it). An attempt is counted before
// its password is checked, in the caller's write transaction, so that attempts running side by
// side cannot all pass the count. Returns the attempt's id; nullopt (and nothing counted) when the
// e-mail or the client address has reached the limit.
std::optional<qint64> countAttempt(SqliteDb &db, const QString &email, const QString &clientAddress, qint64 nowMs,
                                   qint64 windowMs, int limit);
// Only checks the counts, for a store that cannot be written.
bool attemptAllowed(SqliteDb &db, const QString &email, const QString &clientAddress, qint64 nowMs, qint64 windowMs,
                    int limit);
// After a successful sign-in: the e-mail address's attempts no longer count against it, and the
// successful attempt (its id; 0: none) against nothing. The client address's failures still count.
void clearFailures(SqliteDb &db, const QString &email, qint64 attemptId);

// A one-time code of that kind for the user, valid for validMs; returns the code.
QString createActionCode(SqliteDb &db, const QString &uid, const QString &kind, qint64 nowMs, qint64 validMs);
// The user of a valid code, which is used up; throws invalid-action-code.
QString consumeActionCode(SqliteDb &db, const QString &code, const QString &kind, qint64 nowMs);

} // namespace authstore
} // namespace qv::cloud::embedded
