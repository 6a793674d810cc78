#pragma once

// Push keys of the realtime tree: 20 characters over "-0-9A-Z_a-z" (in that order of value), the
// first 8 the time in milliseconds, the last 12 random. A key made in the same millisecond as the
// previous one repeats its random part plus one, so keys sort in the order they were made.

#include <QMutex>
#include <QString>

#include <array>

namespace qv::cloud {

class PushKeyGenerator
{
public:
    QString next(qint64 nowMs);

private:
    QMutex m_mutex;
    qint64 m_lastMs = -1;
    std::array<int, 12> m_lastRandom{};
};

} // namespace qv::cloud
