/*
 * Random values, token hashes and password hashes built on libsodium, which is initialised on
 * first use rather than at program start. Random text and tokens draw on uniform and randomBytes,
 * and verifyWithoutAccount runs the same hashing and checking functions as a real sign-in. No
 * state is kept but the initialisation result and one dummy hash.
 */
#include "qv/cloud/secrets.h"

#include <qv/async.h>

#include <sodium.h>

namespace qv::cloud::secrets {

namespace {

void ensureInitialised()
{
    // Runs once, even with several threads arriving together; the result is kept, so after a
    // failure every later call throws too.
    static const int rc = sodium_init();
    if (rc < 0)
        throw Error::of(QStringLiteral("The cryptography library cannot be initialised."), QStringLiteral("internal"));
}

} // namespace

quint32 uniform(quint32 upperBound)
{
    ensureInitialised();
    return randombytes_uniform(upperBound);
}

QByteArray randomBytes(int count)
{
    ensureInitialised();
    QByteArray out(count, Qt::Uninitialized);
    randombytes_buf(out.data(), size_t(count));
    return out;
}

QString randomAlphanumeric(int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out(length, QLatin1Char('0'));
    // The bound 62 is 26 + 26 + 10 characters and leaves out the terminating zero; change it
    // together with the alphabet.
    for (int i = 0; i < length; ++i)
        out[i] = QLatin1Char(alphabet[uniform(62)]);
    return out;
}

QString randomToken(int bytes)
{
    // The default 32 bytes give 43 characters once the padding is dropped.
    return QString::fromLatin1(randomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString tokenHash(const QString &token)
{
    ensureInitialised();
    const QByteArray in = token.toUtf8();
    unsigned char out[crypto_generichash_BYTES];
    // No key is passed, so equal tokens give equal hashes and a token can be looked up by its
    // hash.
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char *>(in.constData()), size_t(in.size()),
                       nullptr, 0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), sizeof out).toHex());
}

QString hashPassword(const QString &password)
{
    ensureInitialised();
    QByteArray in = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const int rc = crypto_pwhash_str(out, in.constData(), size_t(in.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                     crypto_pwhash_MEMLIMIT_INTERACTIVE);
    // Wiped before the result is looked at, so that the failing path clears the UTF-8 copy too.
    sodium_memzero(in.data(), size_t(in.size()));
    if (rc != 0)
        throw Error::of(QStringLiteral("The password cannot be hashed (out of memory)."), QStringLiteral("internal"));
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString &encodedHash, const QString &password)
{
    ensureInitialised();
    QByteArray in = password.toUtf8();
    const QByteArray hash = encodedHash.toLatin1();
    // A malformed hash gives false, just as a wrong password does.
    const bool ok = crypto_pwhash_str_verify(hash.constData(), in.constData(), size_t(in.size())) == 0;
    sodium_memzero(in.data(), size_t(in.size()));
    return ok;
}

void verifyWithoutAccount(const QString &password)
{
    // A hash of a random password with the same cost: checking against it takes as long as a real
    // check and never matches.
    static const QString dummy = hashPassword(randomToken());
    (void)verifyPassword(dummy, password);
}

} // namespace qv::cloud::secrets
