// The operation shaping and the latest-records rules over the demo generator's telemetry: a fleet's
// day (500 modules x 1 day) and a module's month (1 module x 30 days, at the demo's position interval
// of 3 minutes and again at 20 seconds, tens of thousands of records), as the pages run them:
// grouping into days with the latest-record adjustment, the engine runs of every module-day, the
// classified day tracks against the sites, and the latest-records rows with their statuses.
// The telemetry is generated in memory once per data set; no store is involved.

#include "demo_telemetry.h"
#include "demo_world.h"

#include "functions/drovikaIoTFunctions/fun_main_opDia.h"
#include "functions/drovikaIoTFunctions/fun_main_opLinhaTempo.h"
#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"
#include "functions/utils_functions_table.h"

#include <qv/clock.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// The end of the generated telemetry: a Friday at 18:00 local time.
const QDateTime kUntil(QDate(2024, 5, 10), QTime(18, 0));
constexpr std::uint64_t kSeed = 20240501;

struct DataSet
{
    QList<RecordMap> records;     // every log record, carrying its id under "key"
    RecordMap modules;            // module id -> {active, fleetid, typeEqui, lastData}
    QList<QList<RecordMap>> days; // the records of each module-day, in time order
    ValueList sites;              // the fences as normalizeGeoJSON gives them, sites only
    RecordMap maintStates;        // equiID -> maintenance state
};

DataSet generate(int modules, int dayCount, int positionIntervalS)
{
    const QTimeZone zone = qv::Clock::localZone();
    const QDateTime until(kUntil.date(), kUntil.time(), zone);
    demo::TelemetryOptions t;
    t.zone = zone;
    t.firstDay = until.date().addDays(-(dayCount - 1));
    t.untilSeconds = until.toSecsSinceEpoch();
    t.seed = kSeed;
    t.positionIntervalS = positionIntervalS;
    const qint64 firstMs = QDateTime(t.firstDay, QTime(0, 0), zone).toMSecsSinceEpoch();
    const demo::World world = demo::buildWorld(kSeed, firstMs - 400 * 86400000LL);
    const QList<demo::Machine> fleet = demo::buildFleet(world, modules, kSeed, firstMs);
    demo::TelemetrySimulation telemetry(world, fleet, t);

    DataSet set;
    std::map<std::pair<QString, int>, QList<RecordMap>> byModuleDay;
    for (int day = 0; day < telemetry.dayCount(); ++day) {
        const demo::DayBatch batch = telemetry.day(day);
        for (const demo::DocumentWrite &w : batch.logs) {
            RecordMap r = w.fields;
            r.insert(QStringLiteral("key"), w.id);
            byModuleDay[{r.value(QStringLiteral("TL")).toString(), day}].append(r);
            set.records.append(std::move(r));
        }
    }
    for (auto &entry : byModuleDay) {
        std::stable_sort(entry.second.begin(), entry.second.end(), [](const RecordMap &a, const RecordMap &b) {
            return a.value(QStringLiteral("DT")).toInt() < b.value(QStringLiteral("DT")).toInt();
        });
        set.days.append(entry.second);
    }
    const QHash<QString, RecordMap> lastData = telemetry.lastData();
    for (const demo::Machine &m : fleet) {
        RecordMap module{{"active", true}, {"fleetid", m.identification}, {"typeEqui", m.type->slug},
                         {"brand", m.brand}, {"model", m.model}};
        if (lastData.contains(m.moduleId))
            module.insert(QStringLiteral("lastData"), lastData.value(m.moduleId));
        set.modules.insert(m.moduleId, module);
        const double hm = lastData.value(m.moduleId).value(QStringLiteral("hmf")).toDouble();
        set.maintStates.insert(m.equiID, RecordMap{{"currHourm", hm}, {"lastHourm", hm - 200},
                                                   {"nextHourm", hm + 50}, {"nextIndex", 250},
                                                   {"fleetid", m.identification}});
    }
    for (const demo::Fence &f : world.fences) {
        if (f.kind != demo::FenceKind::Site || !f.active)
            continue;
        ValueList vertices;
        for (const demo::Point &p : f.area.vertices)
            vertices.append(qv::GeoPoint{p.lat, p.lon});
        set.sites.append(RecordMap{{"name", f.name}, {"type", 0}, {"geoJSON", vertices}, {"active", true}});
    }
    return set;
}

// Data set of the benchmark's arguments: modules, days, position interval in seconds.
const DataSet &dataSet(const benchmark::State &state)
{
    static std::map<std::tuple<int, int, int>, DataSet> cache;
    const std::tuple key{int(state.range(0)), int(state.range(1)), int(state.range(2))};
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.emplace(key, generate(std::get<0>(key), std::get<1>(key), std::get<2>(key))).first;
        std::fprintf(stderr, "%d modules x %d days, positions every %d s: %lld log records, %lld module-days\n",
                     std::get<0>(key), std::get<1>(key), std::get<2>(key), qlonglong(it->second.records.size()),
                     qlonglong(it->second.days.size()));
    }
    return it->second;
}

void setCounters(benchmark::State &state, const DataSet &set)
{
    state.counters["records"] = double(set.records.size());
    state.counters["moduleDays"] = double(set.days.size());
}

// Grouping of every record into module-days, with the adjustment to the modules' last data.
void BM_GroupDays(benchmark::State &state)
{
    const DataSet &set = dataSet(state);
    for (auto _ : state) {
        QList<RecordMap> records = set.records;
        RecordMap days = groupOpDia(records);
        QList<DailyOperation> rows = convertMapToList(days);
        benchmark::DoNotOptimize(ajustLastLog(set.modules, rows));
    }
    setCounters(state, set);
}

// The engine runs of every module-day (its engine records, as the progress card takes them).
void BM_OperationBars(benchmark::State &state)
{
    const DataSet &set = dataSet(state);
    QList<QList<RecordMap>> engineDays;
    for (const QList<RecordMap> &day : set.days) {
        QList<RecordMap> engine;
        for (const RecordMap &r : day) {
            if (r.contains(QStringLiteral("engiEvent")) || r.contains(QStringLiteral("ST")))
                engine.append(r);
        }
        if (!engine.isEmpty())
            engineDays.append(engine);
    }
    for (auto _ : state) {
        for (const QList<RecordMap> &day : std::as_const(engineDays)) {
            const QString module = day.first().value(QStringLiteral("TL")).toString();
            benchmark::DoNotOptimize(formatListForOperatonBar(day, set.modules, module));
        }
    }
    setCounters(state, set);
}

// The classified track of every module-day against the sites, with the 100-metre threshold.
void BM_DayTracks(benchmark::State &state)
{
    const DataSet &set = dataSet(state);
    for (auto _ : state) {
        for (const QList<RecordMap> &day : set.days) {
            QList<RecordMap> records = day;
            benchmark::DoNotOptimize(eventGenAnalisys(records, set.sites, true));
        }
    }
    setCounters(state, set);
}

// The latest-records rows of the period: summaries from the log, markers, fences, cells, statuses.
void BM_LatestRecordRows(benchmark::State &state)
{
    const DataSet &set = dataSet(state);
    const ColumnSpecTable columns = [] {
        ColumnSpecTable c;
        const auto add = [&c](const char *key, const char *label, const char *lastData) {
            RecordMap spec{{"label", label}, {"tooltip", ""}};
            if (lastData)
                spec.insert(QStringLiteral("lastData"), lastData);
            c.insert(QString::fromUtf8(key), spec);
        };
        add("fleetid", "Identificação\n(N. Frota, série, TAG...)", nullptr);
        add("key", "Módulo", nullptr);
        add("dsf", "Data", "dsf");
        add("hsf", "Hora", "hsf");
        add("hmf", "Horímetro", "hmf");
        add("glf", "Localização", "glf");
        add("opTotal", "Operação\ntotal (h)", nullptr);
        add("efTotal", "Eficiência\ntotal (%)", nullptr);
        add("efCateg", "Formatação\nEficiência Total", nullptr);
        add("stConnect", "Status\nda conexão", nullptr);
        add("stEngine", "Estado\ndo motor", "ST");
        add("timeSync", "Última\ncomunicação", "timestamp");
        add("typeSync", "Tipo da\nComunicação", "syncType");
        add("statPrev", "Status\nPreventiva", nullptr);
        add("maintPrev", "Próx.\nPreventiva", nullptr);
        return c;
    }();
    RecordMap log;
    QList<RecordMap> firstRecords;
    for (const RecordMap &r : set.records) {
        log.insert(r.value(QStringLiteral("key")).toString(), r);
        if (r.value(QStringLiteral("engiEvent")).toString() == QLatin1String("1"))
            firstRecords.append(r);
    }
    std::stable_sort(firstRecords.begin(), firstRecords.end(), [](const RecordMap &a, const RecordMap &b) {
        return a.value(QStringLiteral("DT")).toInt() < b.value(QStringLiteral("DT")).toInt();
    });
    const WorkRegime regime{{"monday", "07:00-17:00"}, {"tuesday", "07:00-17:00"}, {"wednesday", "07:00-17:00"},
                            {"thursday", "07:00-17:00"}, {"friday", "07:00-16:00"}};
    const QDateTime reference(kUntil.date(), kUntil.time(), qv::Clock::localZone());
    for (auto _ : state) {
        const RecordMap summaries = getLatestEquipmentData(log);
        RecordMap modules = set.modules;
        for (auto &m : modules)
            m.value.asMap().insert(QStringLiteral("lastData"), summaries.value(m.key));
        const QList<RecordMap> moduleRows = convertMapToList(modules);
        const QList<GeoLocRecord> markers = geoLocListGen(moduleRows);
        QList<DisplayRow> rows = updateDataList(getInsideFence(moduleRows, set.sites), columns, normalizeUltReg);
        auxStartData(rows, regime, reference, firstRecords, ValueList{70, 60});
        maintPrevData(set.maintStates, rows, ValueList{10, 5});
        benchmark::DoNotOptimize(filterGeoLocList(markers, rows));
    }
    setCounters(state, set);
}

void cases(benchmark::internal::Benchmark *b)
{
    b->Args({500, 1, 180})->Args({1, 30, 180})->Args({1, 30, 20})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_GroupDays)->Apply(cases);
BENCHMARK(BM_OperationBars)->Apply(cases);
BENCHMARK(BM_DayTracks)->Apply(cases);
BENCHMARK(BM_LatestRecordRows)->Apply(cases);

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
