// Building the demo customer into a new store file: the console's demo (20 modules over 28 days,
// with its two users) and the benchmark scale (500 modules over 30 days, about 1,000,000 log
// documents), as `quorvane-admin demo` and `demo --scale 500x30` build them. BM_DemoBuildFileVsPostgres
// builds the console's demo into a new file and into a new PostgreSQL database (a cluster of the
// benchmark's own), taking turns, and prints the two times, their ratio and the space each takes.

#include "admin_store.h"
#include "bench_live_support.h"
#include "demo_generator.h"

#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/postgres/pg_store.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Arguments: modules, days, benchmark scale (1) or the console's demo (0).
void BM_DemoBuild(benchmark::State &state)
{
    qint64 logs = 0;
    double seconds = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        auto store = qv::cloud::embedded::EmbeddedStore::open(dir.filePath(QStringLiteral("store.sqlite")));
        store->ready().waitForFinished(60000);
        demo::DemoOptions options;
        if (state.range(2))
            options.setScale(int(state.range(0)), int(state.range(1)));
        else
            options.password = QStringLiteral("bench-demo-1");
        // A fixed end, so that every run builds the same store.
        options.untilMs = 1741977000000; // 2025-03-14 18:30 UTC
        try {
            const demo::DemoReport report = demo::buildDemo(*store, options);
            logs = report.logDocuments;
            seconds += report.seconds;
        } catch (const qv::Error &e) {
            state.SkipWithError(qPrintable(e.message));
            return;
        }
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["log_documents"] = double(logs);
    state.counters["log_documents_per_s"] = double(logs) * double(state.iterations()) / seconds;
}
BENCHMARK(BM_DemoBuild)->Args({20, 28, 0})->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DemoBuild)->Args({500, 30, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

#if defined(QV_PG_CLUSTER_SCRIPT) && defined(QV_PG_TEMPLATE_TOOL)
std::unique_ptr<bench::BenchCluster> g_cluster;
std::vector<double> g_fileSeconds;
std::vector<double> g_postgresSeconds;
double g_fileMb = 0;
double g_postgresMb = 0;

demo::DemoOptions consoleDemo()
{
    demo::DemoOptions options;
    options.password = QStringLiteral("bench-demo-1");
    options.untilMs = 1741977000000; // 2025-03-14 18:30 UTC
    return options;
}

// Seconds of one build of the console's demo into a new file; its megabytes on disk.
std::pair<double, double> buildIntoFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    store->ready().waitForFinished(60000);
    const qint64 start = bench::nowUs();
    demo::buildDemo(*store, consoleDemo());
    const double seconds = double(bench::nowUs() - start) / 1e6;
    store.reset();
    qint64 bytes = 0;
    for (const QFileInfo &f : QDir(dir.path()).entryInfoList(QDir::Files))
        bytes += f.size();
    return {seconds, double(bytes) / 1e6};
}

// The same into a new PostgreSQL database, as `quorvane-admin demo` fills one as its owner.
std::pair<double, double> buildIntoPostgres(int round)
{
    const QString connection = g_cluster->createDatabase(QStringLiteral("demo_build_%1").arg(round));
    auto owner = admin::openOwnedPgStore(connection);
    auto store = admin::adminStoreOf(owner, connection);
    const qint64 start = bench::nowUs();
    demo::buildDemo(*store, consoleDemo());
    const double seconds = double(bench::nowUs() - start) / 1e6;
    qv::cloud::postgres::PgConnection db;
    db.open(connection);
    const double mb = double(db.exec(QStringLiteral("SELECT pg_database_size(current_database())")).integer(0, 0)) / 1e6;
    store.reset();
    owner->close();
    return {seconds, mb};
}

void BM_DemoBuildFileVsPostgres(benchmark::State &state)
{
    if (!g_cluster || !g_cluster->running()) {
        state.SkipWithError("no PostgreSQL cluster");
        return;
    }
    int round = 0;
    try {
        for (auto _ : state) {
            for (int k = 0; k < 2; ++k) {
                if ((k == 0) == (round % 2 == 0)) {
                    const auto [seconds, mb] = buildIntoFile();
                    g_fileSeconds.push_back(seconds);
                    g_fileMb = mb;
                } else {
                    const auto [seconds, mb] = buildIntoPostgres(round);
                    g_postgresSeconds.push_back(seconds);
                    g_postgresMb = mb;
                }
            }
            ++round;
        }
    } catch (const qv::Error &e) {
        state.SkipWithError(qPrintable(e.message));
        return;
    }
    state.counters["file_s"] = bench::percentile(g_fileSeconds, 0.5);
    state.counters["postgres_s"] = bench::percentile(g_postgresSeconds, 0.5);
}
BENCHMARK(BM_DemoBuildFileVsPostgres)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("demo build benchmark: %d cores, load average %s\n", QThread::idealThreadCount(),
                qPrintable(bench::loadAverage()));
    std::fflush(stdout);
#if defined(QV_PG_CLUSTER_SCRIPT) && defined(QV_PG_TEMPLATE_TOOL)
    g_cluster = std::make_unique<bench::BenchCluster>();
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#if defined(QV_PG_CLUSTER_SCRIPT) && defined(QV_PG_TEMPLATE_TOOL)
    if (!g_fileSeconds.empty() && !g_postgresSeconds.empty()) {
        const double file = bench::percentile(g_fileSeconds, 0.5);
        const double postgres = bench::percentile(g_postgresSeconds, 0.5);
        std::printf("the console's demo, taking turns (medians of %zu): file %.1f s (%.0f MB), PostgreSQL %.1f s (%.0f MB), "
                    "time ratio %.2f (goal <= 1.5, %s), space ratio %.2f\n",
                    g_fileSeconds.size(), file, g_fileMb, postgres, g_postgresMb, postgres / file,
                    postgres / file <= 1.5 ? "met" : "MISSED", g_postgresMb / g_fileMb);
    }
    std::printf("load average %s\n", qPrintable(bench::loadAverage()));
    g_cluster.reset();
#endif
    return 0;
}
