// The consolidated daily operation over the demo generator's telemetry of 500 modules x 30 days, as
// the page runs it once per emission of its live read: the engine records of the period (what the
// page's queries return) through the hour-meter sequence filter, the day grouping, the daily rows
// against a standard work regime and the monthly fold. Counters pipeline_ms and pipeline_cpu_ms: one
// whole run, wall clock and processor time.
// The telemetry is generated in memory once; no store is involved.

#include "bench_cpu_time.h"
#include "demo_telemetry.h"
#include "demo_world.h"

#include "functions/drovikaIoTFunctions/fun_main_opDia_rows.h"

#include <qv/clock.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <cstdio>

using qv::RecordMap;

namespace {

const QDateTime kUntil(QDate(2024, 5, 10), QTime(18, 0));
constexpr std::uint64_t kSeed = 20240501;

struct DataSet
{
    QList<RecordMap> records; // engine records of the period, each with its id under "key"
    ColumnSpecTable columns;
};

DataSet generate(int modules, int dayCount)
{
    const QTimeZone zone = qv::Clock::localZone();
    const QDateTime until(kUntil.date(), kUntil.time(), zone);
    demo::TelemetryOptions t;
    t.zone = zone;
    t.firstDay = until.date().addDays(-(dayCount - 1));
    t.untilSeconds = until.toSecsSinceEpoch();
    t.seed = kSeed;
    t.positionIntervalS = 720;
    const qint64 firstMs = QDateTime(t.firstDay, QTime(0, 0), zone).toMSecsSinceEpoch();
    const demo::World world = demo::buildWorld(kSeed, firstMs - 400 * 86400000LL);
    const QList<demo::Machine> fleet = demo::buildFleet(world, modules, kSeed, firstMs);
    demo::TelemetrySimulation telemetry(world, fleet, t);

    DataSet set;
    for (int day = 0; day < telemetry.dayCount(); ++day) {
        for (const demo::DocumentWrite &w : telemetry.day(day).logs) {
            if (!w.fields.contains(QStringLiteral("engiEvent")))
                continue;
            RecordMap r = w.fields;
            r.insert(QStringLiteral("key"), w.id);
            set.records.append(std::move(r));
        }
    }
    set.columns = opDiaColumns();
    ModuleFleetIndex index;
    for (const demo::Machine &m : fleet) {
        index.fleetByTime[m.moduleId].insert(firstMs - 86400000LL, m.identification);
        index.equipment[m.moduleId] = RecordMap{{"typeEqui", m.type->slug}, {"brand", m.brand}, {"model", m.model}};
    }
    setOpDiaFleet(set.columns, index);
    WorkRegime regime;
    for (const char *day : {"monday", "tuesday", "wednesday", "thursday", "friday"})
        regime.insert(QString::fromLatin1(day), QStringLiteral("07:00-17:00"));
    regime.insert(QStringLiteral("saturday"), QStringLiteral("07:00-12:00"));
    setOpDiaRegime(set.columns, regime);
    return set;
}

void BM_DailyPipeline(benchmark::State &state)
{
    static const DataSet set = generate(int(state.range(0)), int(state.range(1)));
    double totalMs = 0;
    double cpuMs = 0;
    qsizetype rows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        const double cpuStart = bench::threadCpuMs();
        timer.start();
        const OpDiaComputation result = computeOpDia(set.records, {}, set.columns);
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        cpuMs += bench::threadCpuMs() - cpuStart;
        rows = result.dailyRows.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["pipeline_ms"] = totalMs / double(state.iterations());
    state.counters["pipeline_cpu_ms"] = cpuMs / double(state.iterations());
    state.counters["records"] = double(set.records.size());
    state.counters["daily_rows"] = double(rows);
}

BENCHMARK(BM_DailyPipeline)->Args({500, 30})->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qv::Clock::setFixedNow(QDateTime(kUntil.date(), kUntil.time(), qv::Clock::localZone()).toMSecsSinceEpoch());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
