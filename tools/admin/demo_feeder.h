#pragma once

// The live side of the demo: a stand-in for the telemetry backend that keeps the demo customer's
// modules reporting while the console runs. Engines start and stop every few minutes, running
// machines move along their work and report their position, crossings of the customer's active
// fences are tagged, and every report updates the module's last-data summary in the transaction
// that stores it. It writes through the store's engine like any other process, so the consoles'
// live reads pick it up. Each write tags its reports with the fences as stored at that moment, and a
// store that another program holds only pauses it: the reports made meanwhile are written, once,
// when the store answers. Started again, each module goes on from its newest stored report.

#include <QString>
#include <QTextStream>

#include <cstdint>
#include <memory>

namespace admin {
class AdminStore;
}

namespace demo {

struct FeederOptions
{
    QString customer = QStringLiteral("demo");
    int intervalS = 5;
    std::uint64_t seed = 20240501; // the demo's seed: it places the machines' work areas
};

// Runs until SIGINT or SIGTERM (Ctrl-C); returns the process's exit code.
int runFeeder(const std::shared_ptr<admin::AdminStore> &store, const FeederOptions &options,
              QTextStream &out, QTextStream &err);

} // namespace demo
