/*
 * Makes a 20-character key from the caller's time and 12 random digits; one mutex covers the time
 * and digits kept from the last call, which the next call compares and increments.
 */
#include "qv/cloud/push_key.h"

#include "qv/cloud/secrets.h"

namespace qv::cloud {

namespace {

constexpr char kAlphabet[] = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

} // namespace

QString PushKeyGenerator::next(qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    const bool sameMs = nowMs == m_lastMs;
    m_lastMs = nowMs;

    QString key(20, QLatin1Char('-'));
    qint64 t = nowMs;
    for (int i = 7; i >= 0; --i) {
        key[i] = QLatin1Char(kAlphabet[t % 64]);
        t /= 64;
    }
    if (!sameMs) {
        for (int &r : m_lastRandom)
            r = int(qv::cloud::secrets::uniform(64));
    } else {
        // Adds one in base 64: digits ending 5, 63 become 6, 0.
        int i = 11;
        for (; i >= 0 && m_lastRandom[i] == 63; --i)
            m_lastRandom[i] = 0;
        if (i >= 0)
            ++m_lastRandom[i];
    }
    for (int i = 0; i < 12; ++i)
        key[8 + i] = QLatin1Char(kAlphabet[m_lastRandom[i]]);
    return key;
}

} // namespace qv::cloud
