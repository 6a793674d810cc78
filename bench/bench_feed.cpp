// The latest-records feed on a month of telemetry: 500 modules over 30 days, about 1,000,000 log
// documents, 500 active modules and 500 maintenance states, read through the signed-in apps as the
// dashboard reads them. Timed from the call until the feed has emitted the result of every one of
// its six sources (ten lists) for one day, and until its first emission that carries log records.
//
// The store is built once into $QUORVANE_FEED_BENCH_STORE (default: a file in the temp folder) and
// reused once it holds the whole month (the demo customer's generator at benchmark scale).

#include "bench_await.h"
#include "demo_generator.h"
#include "functions/database_read_win_live.h"

#include <qv/async.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/auth_store.h>
#include <qv/cloud/embedded/document_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/secrets.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/settings.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

namespace {

using qv::RecordMap;
using qv::Value;
using qv::cloud::embedded::EmbeddedStore;
using qv::cloud::embedded::StoreContext;

constexpr int kModules = 500;
constexpr int kDays = 30;
constexpr qint64 kFirstDay = 1714521600; // 2024-05-01 00:00 UTC, seconds
const QString kCustomer = QStringLiteral("bench");
const QString kEmail = QStringLiteral("bench@example.com");
const QString kPassword = QStringLiteral("bench-password");

std::shared_ptr<EmbeddedStore> g_store;

using bench::await;

template<class R>
R onStore(std::function<R(StoreContext &)> fn)
{
    return await(g_store->run<R>(std::move(fn)));
}

qint64 documentCount()
{
    return onStore<qint64>([](StoreContext &ctx) {
        auto st = ctx.db().prepare(QStringLiteral("SELECT count(*) FROM doc_rows"));
        return st.step() ? st.intAt(0) : 0;
    });
}

// The demo customer at benchmark scale: 500 modules reporting over 30 days, with their module
// records and maintenance states; its administrative user is the dashboard's user.
void buildStore()
{
    demo::DemoOptions options;
    options.customer = kCustomer;
    options.setScale(kModules, kDays);
    options.untilMs = (kFirstDay + kDays * 86400) * 1000 - 60000;
    options.adminEmail = kEmail;
    options.password = kPassword;
    try {
        const demo::DemoReport report = demo::buildDemo(*g_store, options, [](int day, int days) {
            std::fprintf(stderr, "\rbuilding the log: day %d of %d", day, days);
        });
        std::fprintf(stderr, "\nbuilt %lld log documents in %.1f s\n", report.logDocuments, report.seconds);
    } catch (const qv::Error &e) {
        std::fprintf(stderr, "\nerror: %s\n", qPrintable(e.message));
        std::exit(1);
    }
}

// The demo writes its modules last: with them in place, the store is complete.
bool storeBuilt()
{
    const auto f = g_store->adminRealtimeDatabase()->ref(QStringLiteral("customer/%1/module/TS1001").arg(kCustomer)).get();
    f.waitForFinished(60000);
    return !f.hasError() && f.value().exists();
}

// The dashboard's user: an account of the bench customer, signed in on both apps.
void signIn(const QString &path)
{
    const bool known = onStore<bool>([](StoreContext &ctx) {
        return qv::cloud::embedded::authstore::findByEmail(ctx.db(), kEmail).has_value();
    });
    if (!known) {
        onStore<qv::Unit>([](StoreContext &ctx) {
            qv::cloud::embedded::authstore::UserRow row;
            row.uid = QStringLiteral("bench-user");
            row.email = kEmail;
            row.passwordHash = qv::cloud::secrets::hashPassword(kPassword);
            qv::cloud::embedded::authstore::insertUser(ctx.db(), row);
            return qv::Unit{};
        });
        await(g_store->adminRealtimeDatabase()->ref(QStringLiteral("usr/bench-user"))
                  .set(RecordMap{{"bid", kCustomer}, {"type", 0}, {"usrGp", "0"}}));
    }
    for (const QString &name : {qv::cloud::kWindowsAppName, qv::cloud::kDefaultAppName}) {
        auto app = await(qv::cloud::CloudApp::initializeApp(name, RecordMap{{"storePath", path}}));
        await(app->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    }
}

void spinUntil(const std::function<bool()> &done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done())
            QThread::usleep(200);
    }
}

// One day of the month, as the page asks for it: 00:00 to 23:59 in milliseconds.
void BM_FeedFirstEmission(benchmark::State &state)
{
    const qint64 dayStart = (kFirstDay + 14 * 86400) * 1000;
    const qint64 dayEnd = dayStart + (23 * 60 + 59) * 60 * 1000;
    double firstLogMs = 0, allSourcesMs = 0;
    qsizetype records = 0;
    for (auto _ : state) {
        qv::StreamController<FleetFeed> controller(true);
        auto emissions = std::make_shared<int>(0);
        auto firstLog = std::make_shared<qint64>(-1);
        auto last = std::make_shared<FleetFeed>();
        QElapsedTimer timer;
        auto sub = controller.listen(nullptr, [=, &timer](const FleetFeed &feed) {
            ++*emissions;
            *last = feed;
            if (*firstLog < 0 && !feed[0].isEmpty())
                *firstLog = timer.nsecsElapsed();
        });
        timer.start();
        DrovikaIoTReadWinLive().getListStreamWin(controller, dayStart, dayEnd, kCustomer);
        // The five empty maps, then engine on 3, modules 1, engine off 2, sites 1 + 1, states 1.
        spinUntil([&] { return *emissions >= 10 && *firstLog >= 0; });
        allSourcesMs += timer.nsecsElapsed() / 1e6;
        firstLogMs += *firstLog / 1e6;
        records = (*last)[3].size();
        sub.cancel();
    }
    state.counters["first_log_ms"] = firstLogMs / state.iterations();
    state.counters["all_sources_ms"] = allSourcesMs / state.iterations();
    state.counters["engine_and_site_records"] = double(records);
}
BENCHMARK(BM_FeedFirstEmission)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QString path = qEnvironmentVariable("QUORVANE_FEED_BENCH_STORE");
    if (path.isEmpty())
        path = QDir::temp().filePath(QStringLiteral("quorvane-bench-feed.sqlite"));
    qv::InstallationSettings settings;
    settings.storePath = path;
    settings.outboxPath = QDir::temp().filePath(QStringLiteral("quorvane-bench-feed-outbox"));
    qv::InstallationSettings::setInstance(settings);

    g_store = EmbeddedStore::open(path);
    await(g_store->ready());
    if (!storeBuilt()) {
        g_store.reset();
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
        g_store = EmbeddedStore::open(path);
        await(g_store->ready());
        buildStore();
    }
    std::fprintf(stderr, "store: %s, %lld documents\n", qPrintable(path), documentCount());
    signIn(path);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The store's thread ends before the application object does.
    qv::cloud::CloudApp::deleteAllApps();
    g_store.reset();
    return 0;
}
