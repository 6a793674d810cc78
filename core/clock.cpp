/*
 * Gives the program its time and local zone, each from an override when one is set and otherwise
 * from the system. One mutex guards both overrides, so threads may read and change them at once;
 * local conversions go through the same getters and so follow the overrides too.
 */
#include "qv/clock.h"

#include <QMutex>

namespace qv {

namespace {

struct ClockState
{
    QMutex mutex;
    std::function<qint64()> now;
    std::optional<QTimeZone> zone;
};

ClockState &state()
{
    static ClockState s;
    return s;
}

} // namespace

qint64 Clock::nowMs()
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    // Runs with the mutex held, and QMutex is not recursive: an override must not call back into
    // Clock.
    if (s.now)
        return s.now();
    return QDateTime::currentMSecsSinceEpoch();
}

QTimeZone Clock::localZone()
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.zone)
        return *s.zone;
    return QTimeZone::systemTimeZone();
}

QDateTime Clock::now()
{
    return localFromMs(nowMs());
}

QDateTime Clock::localFromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, localZone());
}

QDateTime Clock::utcFromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

void Clock::setNowOverride(std::function<qint64()> nowMs)
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    s.now = std::move(nowMs);
}

void Clock::setFixedNow(qint64 ms)
{
    setNowOverride([ms] { return ms; });
}

void Clock::setLocalZone(const QTimeZone &zone)
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    s.zone = zone;
}

void Clock::reset()
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    s.now = nullptr;
    s.zone.reset();
}

} // namespace qv
