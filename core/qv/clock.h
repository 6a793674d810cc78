#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <functional>

namespace qv {

// The one clock of the application. Tests replace "now" and the local time zone; everything that
// reads the time or turns epoch values into local dates goes through here.
class Clock
{
public:
    // Milliseconds since the epoch.
    static qint64 nowMs();
    static QDateTime now(); // in the local zone
    static QTimeZone localZone();

    // Epoch milliseconds or seconds as a local date-time / as UTC.
    static QDateTime localFromMs(qint64 ms);
    static QDateTime utcFromMs(qint64 ms);
    static QDateTime localFromSeconds(qint64 s) { return localFromMs(s * 1000); }

    static void setNowOverride(std::function<qint64()> nowMs);
    static void setFixedNow(qint64 ms);
    static void setLocalZone(const QTimeZone &zone);
    static void reset();
};

} // namespace qv
