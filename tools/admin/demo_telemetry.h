#pragma once

// The telemetry of the demo fleet as the backend would have logged it: engine runs planned against
// the customer's work regime, movement along real paths with stays, positions every few minutes
// while an engine runs (about every minute inside a fence, and at each crossing of a fence line)
// and a heartbeat while it rests, the fences' entries and exits as the console's presence rule
// reads them, rising hour meters, proximity encounters of trucks at their excavators, and each
// module's last-data summary.

#include "demo_world.h"

#include <qv/value.h>

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <memory>

namespace demo {

struct TelemetryOptions
{
    QDate firstDay;           // local calendar days from firstDay ...
    qint64 untilSeconds = 0;  // ... to this moment ("now")
    QTimeZone zone;
    int positionIntervalS = 180;
    // While inside a fence a running machine reports this often (seconds, give or take 4): below
    // 72 s its two-decimal hour meter rises less than the console's presence step (0.0249 h) from
    // one report to the next, so a visit reads as one presence. 0: as positionIntervalS.
    int fenceIntervalS = 0;
    int heartbeatIntervalS = 3600;
    std::uint64_t seed = 1;
};

// One engine run, seconds since the epoch; an open run is still going at the end of the data.
struct Run
{
    qint64 start = 0;
    qint64 end = 0;
    bool open = false;
    qint64 interaction = 0; // time of an interaction record, 0 for none
};

// Which module an equipment carried from when (the module history).
struct Attachment
{
    QString moduleId;
    int machine = 0;
    qint64 sinceMs = 0; // 0: fitted at a time nobody recorded
    QString suffix;     // of the history key "<module>-<suffix>"
};

struct DocumentWrite
{
    QString id;
    qv::RecordMap fields;
};

struct DayBatch
{
    QList<DocumentWrite> logs;
    // Fence exits set on log documents of earlier days (written with merge).
    QList<DocumentWrite> logMerges;
    QList<DocumentWrite> proximity;
};

class TelemetrySimulation
{
public:
    TelemetrySimulation(const World &world, const QList<Machine> &fleet, const TelemetryOptions &options);
    ~TelemetrySimulation();

    int dayCount() const;
    QDate dayAt(int i) const;
    qint64 localMidnight(const QDate &day) const;

    // The documents of local day i; days must be taken in order, each once.
    DayBatch day(int i);

    // After the last day: each module's newest record as its last-data summary; modules that never
    // reported have none.
    QHash<QString, qv::RecordMap> lastData() const;

    const QList<Attachment> &attachments() const;
    // The equipment's own hour meter (what a reading on the machine shows), hours; before the
    // period it runs back at the machine's average rate.
    double meterAt(int machine, qint64 seconds) const;
    // The first moment the equipment's meter showed the value.
    qint64 timeOfMeter(int machine, double hours) const;

    // The fences' start (ms): local midnight 30 days before the first day.
    qint64 fenceSinceMs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace demo
