// Telemetry queries of the embedded document store on a month of log: 500 modules over 30 days,
// about 1,000,000 documents. Each query is also timed as the plain read of the same rows by primary
// key, and the ratio of the two is reported as a counter. A query is timed until its result is
// ready; freeing the result, which its reader does later on its own thread, is reported apart
// (freeing_ms) and in a second ratio. The stored bodies of the rows are also decoded alone, and the
// time a record is printed.
//
// The store is built once into $QUORVANE_BENCH_STORE (default: a file in the temp folder) and
// reused once it holds the whole month (the demo customer's generator at benchmark scale).

#include "demo_generator.h"

#include <qv/async.h>
#include <qv/cloud/embedded/document_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/json.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <map>
#include <set>

namespace {

using qv::RecordMap;
using qv::Value;
using qv::cloud::DocumentQuery;
using qv::cloud::FieldFilter;
using qv::cloud::embedded::EmbeddedStore;
using qv::cloud::embedded::StoreContext;

constexpr int kModules = 500;
constexpr int kDays = 30;
constexpr qint64 kFirstDay = 1714521600; // 2024-05-01 00:00 UTC, seconds
const QString kLog = QStringLiteral("customerData/bench/logData");

std::shared_ptr<EmbeddedStore> g_store;

QString moduleId(int m)
{
    return QStringLiteral("TS%1").arg(1001 + m, 4, 10, QLatin1Char('0'));
}

template<class R>
R onStore(std::function<R(StoreContext &)> fn)
{
    auto f = g_store->run<R>(std::move(fn));
    f.waitForFinished(600000);
    if (f.hasError()) {
        std::fprintf(stderr, "store error: %s\n", qPrintable(f.error().message));
        std::exit(1);
    }
    return f.value();
}

qint64 documentCount()
{
    return onStore<qint64>([](StoreContext &ctx) {
        auto st = ctx.db().prepare(QStringLiteral("SELECT count(*) FROM doc_rows"));
        return st.step() ? st.intAt(0) : 0;
    });
}

// The demo customer at benchmark scale: 500 modules reporting over 30 days, ending with the 30th.
void buildStore()
{
    demo::DemoOptions options;
    options.customer = QStringLiteral("bench");
    options.setScale(kModules, kDays);
    options.untilMs = (kFirstDay + kDays * 86400) * 1000 - 60000;
    try {
        const demo::DemoReport report = demo::buildDemo(*g_store, options, [](int day, int days) {
            std::fprintf(stderr, "\rbuilding the log: day %d of %d", day, days);
        });
        std::fprintf(stderr, "\nbuilt %lld log documents in %.1f s\n", report.logDocuments, report.seconds);
    } catch (const qv::Error &e) {
        std::fprintf(stderr, "\nstore error: %s\n", qPrintable(e.message));
        std::exit(1);
    }
}

// The demo writes its modules last: with them in place, the store is complete.
bool storeBuilt()
{
    const auto f = g_store->adminRealtimeDatabase()->ref(QStringLiteral("customer/bench/module/") + moduleId(0)).get();
    f.waitForFinished(60000);
    return !f.hasError() && f.value().exists();
}

DocumentQuery dayQuery(int day)
{
    DocumentQuery q;
    q.collectionPath = kLog;
    q.filters << FieldFilter{QStringLiteral("DT"), FieldFilter::Op::GreaterOrEqual, Value(kFirstDay + day * 86400)}
              << FieldFilter{QStringLiteral("DT"), FieldFilter::Op::LessOrEqual, Value(kFirstDay + day * 86400 + 86399)};
    return q;
}

DocumentQuery engineOnDay()
{
    DocumentQuery q = dayQuery(14);
    q.filters.prepend(FieldFilter{QStringLiteral("engiEvent"), FieldFilter::Op::Equal, Value("1")});
    q.orderBy << qv::cloud::OrderBy{QStringLiteral("DT"), true};
    return q;
}

DocumentQuery moduleDay()
{
    DocumentQuery q = dayQuery(14);
    q.filters.prepend(FieldFilter{QStringLiteral("TL"), FieldFilter::Op::Equal, Value(moduleId(123))});
    return q;
}

QStringList resultIds(const DocumentQuery &q)
{
    return onStore<QStringList>([q](StoreContext &ctx) {
        QStringList ids;
        for (const auto &d : ctx.documents().query(q).docs)
            ids << d.id;
        return ids;
    });
}

// Times are taken on the store's thread, so that the hop there and back is not counted.
void runQuery(benchmark::State &state, const DocumentQuery &q)
{
    const QStringList plan = onStore<QStringList>([q](StoreContext &ctx) { return ctx.documents().explain(q); });
    state.SetLabel(plan.join(QStringLiteral("; ")).toStdString());
    qsizetype rows = 0;
    double freedNs = 0;
    for (auto _ : state) {
        const auto [times, n] = onStore<QPair<QPair<qint64, qint64>, qsizetype>>([q](StoreContext &ctx) {
            QElapsedTimer timer;
            timer.start();
            // The query ends when its result is ready; its reader frees it later, on its own
            // thread. Freeing it is timed apart.
            auto result = std::make_optional(ctx.documents().query(q));
            const qint64 ready = timer.nsecsElapsed();
            const qsizetype count = result->docs.size();
            result.reset();
            return qMakePair(qMakePair(ready, timer.nsecsElapsed() - ready), count);
        });
        rows = n;
        freedNs += double(times.second);
        state.SetIterationTime(double(times.first) * 1e-9);
    }
    state.counters["rows"] = double(rows);
    state.counters["freeing_ms"] = freedNs / 1e6 / double(state.iterations());
}

// Hands the stored body of each id of the log, read one by one by primary key, to `use`.
template<class Use>
void readBodies(StoreContext &ctx, const QStringList &ids, Use use)
{
    auto coll = ctx.db().prepare(QStringLiteral("SELECT id FROM doc_collections WHERE path = ?1"));
    coll.bind(1, kLog);
    coll.step();
    const qint64 collId = coll.intAt(0);
    for (const QString &id : ids) {
        auto st = ctx.db().prepare(QStringLiteral("SELECT body FROM doc_rows WHERE coll = ?1 AND id = ?2"));
        st.bind(1, collId).bind(2, id);
        if (st.step())
            use(st.blobAt(0));
    }
}

// The same rows read one by one by primary key, the body returned as text or, with `decode`, turned
// into records as a query returns them.
void runPrimaryKeyReads(benchmark::State &state, const DocumentQuery &q, bool decode)
{
    const QStringList ids = resultIds(q);
    for (auto _ : state) {
        const auto [ns, bytes] = onStore<QPair<qint64, qsizetype>>([ids, decode](StoreContext &ctx) {
            QElapsedTimer timer;
            timer.start();
            qsizetype n = 0;
            readBodies(ctx, ids, [&n, decode](const QByteArray &body) {
                if (decode)
                    n += qv::fromJson(body, nullptr, qv::JsonOptions{.tagged = true, .lenient = true}).value_or(Value()).size();
                else
                    n += body.size();
            });
            return qMakePair(timer.nsecsElapsed(), n);
        });
        benchmark::DoNotOptimize(bytes);
        state.SetIterationTime(double(ns) * 1e-9);
    }
    state.counters["rows"] = double(ids.size());
}

QList<QByteArray> resultBodies(const DocumentQuery &q)
{
    const QStringList ids = resultIds(q);
    return onStore<QList<QByteArray>>([ids](StoreContext &ctx) {
        QList<QByteArray> bodies;
        readBodies(ctx, ids, [&bodies](const QByteArray &body) { bodies << body; });
        return bodies;
    });
}

// Decoding alone, on this thread, of bodies read beforehand, as a query's reader decodes them.
void runDecode(benchmark::State &state, const QList<QByteArray> &bodies)
{
    for (auto _ : state) {
        qsizetype fields = 0;
        for (const QByteArray &body : bodies)
            fields += qv::fromJson(body, nullptr, qv::JsonOptions{.tagged = true, .lenient = true})
                          .value_or(Value())
                          .size();
        benchmark::DoNotOptimize(fields);
    }
    state.counters["rows"] = double(bodies.size());
}

// Prints each query's time as a multiple of the primary-key reads of the same rows.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        // With repetitions the median stands for the benchmark, else its one run.
        for (const Run &r : runs) {
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                m_ms[name] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !m_medians.count(name))
                m_ms[name] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate)
                m_medians.insert(name);
            if (const auto rows = r.counters.find("rows"); rows != r.counters.end())
                m_rows[name] = rows->second.value;
            if (const auto freeing = r.counters.find("freeing_ms"); freeing != r.counters.end())
                m_freeingMs[name] = freeing->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto time = [this](const std::string &prefix) {
            for (const auto &[name, ms] : m_ms) {
                if (name == prefix || name.rfind(prefix + "/", 0) == 0)
                    return ms;
            }
            return 0.0;
        };
        for (const char *name : {"EngineOnDay", "ModuleDay"}) {
            const double q = time(std::string(name) + "/query");
            const double pk = time(std::string(name) + "/primaryKeyReads");
            const double decoded = time(std::string(name) + "/primaryKeyReadsDecoded");
            double freeing = 0;
            for (const auto &[run, ms] : m_freeingMs) {
                if (run.rfind(std::string(name) + "/query", 0) == 0)
                    freeing = ms;
            }
            if (q > 0 && pk > 0 && decoded > 0)
                std::printf("%-12s query / primary-key reads of the same rows: %.2f (with the result freed too: %.2f; "
                            "with the records decoded: %.2f)\n",
                            name, q / pk, (q + freeing) / pk, q / decoded);
            const double decoding = time(std::string(name) + "/decode");
            const double rows = m_rows[std::string(name) + "/decode"];
            if (decoding > 0 && rows > 0)
                std::printf("%-12s decoding a record: %.2f us\n", name, decoding * 1000 / rows);
        }
    }

private:
    std::map<std::string, double> m_ms;
    std::map<std::string, double> m_rows;
    std::map<std::string, double> m_freeingMs;
    std::set<std::string> m_medians;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString path = qEnvironmentVariable("QUORVANE_BENCH_STORE");
    if (path.isEmpty())
        path = QDir::temp().filePath(QStringLiteral("quorvane-bench-store.sqlite"));
    g_store = EmbeddedStore::open(path);
    g_store->ready().waitForFinished(60000);
    if (g_store->ready().hasError()) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), qPrintable(g_store->ready().error().message));
        return 1;
    }
    if (!storeBuilt()) {
        g_store.reset();
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
        g_store = EmbeddedStore::open(path);
        g_store->ready().waitForFinished(60000);
        buildStore();
    }
    std::fprintf(stderr, "store %s: %lld documents\n", qPrintable(path), documentCount());

    const DocumentQuery engine = engineOnDay();
    const DocumentQuery module = moduleDay();
    // The first run of a query shape builds the index it needs; keep that out of the timings.
    QElapsedTimer indexTimer;
    indexTimer.start();
    resultIds(engine);
    resultIds(module);
    std::fprintf(stderr, "first runs (index creation when new): %.1f s\n", indexTimer.elapsed() / 1000.0);

    for (const auto &[name, query] : {std::pair{std::string("EngineOnDay"), engine}, std::pair{std::string("ModuleDay"), module}}) {
        benchmark::RegisterBenchmark((name + "/query").c_str(), [q = query](benchmark::State &s) { runQuery(s, q); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/primaryKeyReads").c_str(),
                                     [q = query](benchmark::State &s) { runPrimaryKeyReads(s, q, false); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/primaryKeyReadsDecoded").c_str(),
                                     [q = query](benchmark::State &s) { runPrimaryKeyReads(s, q, true); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        const QList<QByteArray> bodies = resultBodies(query);
        benchmark::RegisterBenchmark((name + "/decode").c_str(), [bodies](benchmark::State &s) { runDecode(s, bodies); })
            ->Unit(benchmark::kMillisecond);
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_store.reset();
    return 0;
}
