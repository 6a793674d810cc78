// Building the demo customer into a new store file: the console's demo (20 modules over 28 days,
// with its two users) and the benchmark scale (500 modules over 30 days, about 1,000,000 log
// documents), as `quorvane-admin demo` and `demo --scale 500x30` build them.

#include "demo_generator.h"

#include <qv/cloud/embedded/embedded_store.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
