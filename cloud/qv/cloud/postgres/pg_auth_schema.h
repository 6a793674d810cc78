#pragma once

// The user base of the PostgreSQL store, in schema `qv`, readable by the database's owner only:
// - `qv.auth_users`: accounts (uid, e-mail, display name, bcrypt password hash computed by the
//   server, created and disabled times in ms since the epoch; disabled 0 while enabled);
// - `qv.auth_sessions`: sign-in sessions by the hash of their token, with their app and last use;
// - `qv.auth_attempts`: sign-in attempts of an e-mail address and of a client address, counted before
//   the password is checked, with the check's result kept for the attempt's one-time ticket;
// - `qv.auth_action_codes`: one-time codes of password-reset mails, by hash;
// - `qv.mail`: the mails the service writes, until a delivery moves them to the outbox.
// The consoles reach them only through SECURITY DEFINER functions owned by the schema's owner:
// `qv.auth_sign_in_attempt` and `qv.auth_sign_in_finish` (sign-in in two transactions: the answer is
// given only for a committed count), `qv.auth_sign_in` (both in one statement, for tools),
// `qv.auth_session_user`, `qv.auth_sessions_alive`, `qv.auth_sign_out`, `qv.auth_send_password_reset`,
// `qv.auth_send_sign_in_link`, and the identity of a transaction, `qv.session_uid()` and
// `qv.session_customer()`, read from the transaction's setting `qv.session` (the session token).
// Tokens and codes are random and only their SHA-256 hash is stored. The limits of failed sign-ins
// and the session lifetime the server enforces are kept in `qv.meta` (keys below); a console's
// settings may only tighten them.

#include <QString>

namespace qv::cloud::postgres {

class PgConnection;

namespace authmeta {
// Failed sign-ins of one address within the window (ms) after which it is refused.
inline const QString kFailedSignInLimit = QStringLiteral("auth.failed_sign_in_limit");
inline const QString kFailedSignInWindowMs = QStringLiteral("auth.failed_sign_in_window_ms");
// Sessions unused for longer (ms) end.
inline const QString kSessionLifetimeMs = QStringLiteral("auth.session_lifetime_ms");
// What the mails' links and texts name: the host of the action links, the key they carry, the
// project's name.
inline const QString kMailDomain = QStringLiteral("auth.mail_domain");
inline const QString kMailApiKey = QStringLiteral("auth.mail_api_key");
inline const QString kMailProjectName = QStringLiteral("auth.mail_project_name");
} // namespace authmeta

// Creates (or refreshes: functions are replaced, tables and settings kept) the user base and its
// functions, and grants the roles `<rolePrefix>_console/_entry/_telemetry` what they may call. Run
// as the database's owner inside provisioning's transaction.
void provisionAuth(PgConnection &db, const QString &rolePrefix);

} // namespace qv::cloud::postgres
