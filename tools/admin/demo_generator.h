#pragma once

// Builds the demo customer into a store: registries, users, maintenance records, weeks of
// telemetry ending now, and the modules with their last-data summaries. The same seed and end
// time give the same store. The benchmarks build their stores with it too (scale options).

#include "demo_records.h"

#include <qv/async.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace admin {
class AdminStore;
}
namespace qv::cloud::embedded {
class EmbeddedStore;
}

namespace demo {

struct DemoOptions
{
    QString customer = QStringLiteral("demo");
    int modules = 20;
    int days = 28;
    qint64 untilMs = 0; // end of the telemetry; 0 for now
    std::uint64_t seed = 20240501;
    int positionIntervalS = 180;
    // While inside a fence (see TelemetryOptions).
    int fenceIntervalS = 66;
    int heartbeatIntervalS = 3600;
    // The demo's users; none are made without a password.
    QString adminEmail = QStringLiteral("gestor@example.com");
    QString operatorEmail = QStringLiteral("operador@example.com");
    QString password;

    // Sparser reports for benchmark stores: 500 modules over 30 days make about 1,000,000 reports.
    // Inside fences too, so the console's presence rule reads each of their reports there as a
    // presence of its own: their fence events are the rule's, an entry and the exit before it for
    // most reports inside a fence (exit records add about 45% to the log).
    void setScale(int moduleCount, int dayCount)
    {
        modules = moduleCount;
        days = dayCount;
        positionIntervalS = 720;
        fenceIntervalS = 0;
        heartbeatIntervalS = 7200;
    }
};

struct DemoReport
{
    qint64 logDocuments = 0;
    qint64 proximityDocuments = 0;
    qint64 otherDocuments = 0;
    qint64 modules = 0;
    qint64 untilMs = 0;
    double seconds = 0;
    QList<DemoUser> users;
};

// Throws qv::Error when the customer exists already or the store refuses a write. Progress goes to
// the callback (may be empty), one call per day of telemetry.
DemoReport buildDemo(admin::AdminStore &store, const DemoOptions &options,
                     const std::function<void(int day, int days)> &progress = {});
// The same into an embedded store opened already.
DemoReport buildDemo(qv::cloud::embedded::EmbeddedStore &store, const DemoOptions &options,
                     const std::function<void(int day, int days)> &progress = {});

} // namespace demo
