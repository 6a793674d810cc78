#pragma once

// Random tokens, keyed hashes and password hashes (libsodium). Passwords are kept only as
// Argon2id hashes with their own salt; tokens are stored only as hashes.

#include <QByteArray>
#include <QString>

namespace qv::cloud::secrets {

// A uniformly random number below the bound.
quint32 uniform(quint32 upperBound);
// Random bytes.
QByteArray randomBytes(int count);
// Random text over letters and digits.
QString randomAlphanumeric(int length);
// URL-safe text of `bytes` random bytes.
QString randomToken(int bytes = 32);
// Hex of a 256-bit hash of the token (what the store keeps of it).
QString tokenHash(const QString &token);

// Slow salted hash in the standard encoded form ("$argon2id$..."). Throws qv::Error on failure.
QString hashPassword(const QString &password);
bool verifyPassword(const QString &encodedHash, const QString &password);
// Spends the time of one verifyPassword for an address that has no account, so that the answer's
// delay does not tell which addresses have one.
void verifyWithoutAccount(const QString &password);

} // namespace qv::cloud::secrets
