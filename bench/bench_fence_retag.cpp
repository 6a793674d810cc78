// Re-tagging a fence that holds 100,000 log records (250 modules, 400 records each, one a minute),
// with 20,000 more records of the same modules elsewhere, on the embedded store: the creation scan
// (paged 20 at a time), the tag writes (commits of 50) and both together, as the registry runs them.
// Each module leaves and re-enters the fence every 50 records, so the result holds entries, exits
// and marks. The store is built once per run in a temporary folder, or, with --postgres, in the
// database qv_bench_retag made afresh on the server QUORVANE_BENCH_PG names (a libpq connection as a
// role that may create databases), or, without it, on a cluster of the benchmark's own. With
// --console (PostgreSQL only) the rename also runs as a console's requests are judged: the store
// service's login, each request as the console role in the session of a customer administrator of
// `bench`, taking turns with the owner's, and the two figures and their ratio are printed.
// The scans and writes hop between the store's thread and this one, which runs an event loop as the
// console's does; counters cpu_ms give the processor time of the whole process (both threads).

#include "admin_store.h"
#include "bench_cpu_time.h"
#include "bench_live_support.h"
#include "functions/app_host.h"
#include "functions/database_read_default_fence.h"
#include "functions/database_write_default_fence.h"

#include <qv/async.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_schema.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/cloud/plugins.h>
#include <qv/cloud/served_store.h>
#include <qv/host.h>
#include <qv/json.h>
#include <qv/settings.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using qv::RecordMap;
using qv::Value;

constexpr int kModules = 250;
constexpr int kRecordsPerModule = 400;
constexpr int kOutsidePerModule = 80;
constexpr qint64 kFirstSecond = 1714532400; // 2024-05-01 03:00 UTC
const QString kCustomer = QStringLiteral("bench");
const QString kLogPath = QStringLiteral("customerData/bench/logData");

std::shared_ptr<qv::cloud::embedded::EmbeddedStore> g_store;
std::shared_ptr<qv::cloud::postgres::PgStore> g_pgStore;

// The console's client (--console): the served store's documents for the administrator's session.
std::shared_ptr<qv::cloud::DocumentDatabase> g_consoleDocs;
// Whether the registry's scans and writes go through the console's client instead of the owner's.
bool g_asConsole = false;

std::shared_ptr<qv::cloud::DocumentDatabase> adminDocuments()
{
    if (g_asConsole && g_consoleDocs)
        return g_consoleDocs;
    return g_pgStore ? g_pgStore->adminDocumentDatabase() : g_store->adminDocumentDatabase();
}

class AdminDocuments : public qv::cloud::DocumentDatabasePlugin
{
public:
    std::shared_ptr<qv::cloud::DocumentDatabase> database(const QString &) override { return adminDocuments(); }
};

qv::ValueList fencePolygon()
{
    const auto v = [](double lat, double lng) { return Value(RecordMap{{"lat", lat}, {"lng", lng}}); };
    return {v(-23.60, -46.70), v(-23.60, -46.60), v(-23.50, -46.60), v(-23.50, -46.70)};
}

RecordMap fenceBox()
{
    return RecordMap{{"boundbox", RecordMap{{"type", "Polygon"},
                                            {"coordinates", qv::ValueList{qv::ValueList{-46.70, -46.60},
                                                                          qv::ValueList{-23.60, -23.50}}}}}};
}

// Waits in an event loop that wakes as soon as a hop arrives, as the console's does (polling would
// add its sleeps to every page and commit).
template<class T>
T await(const qv::Future<T> &f)
{
    QEventLoop loop;
    f.onComplete([&loop](const T *, const qv::Error *) {
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(3600000, &loop, [&loop] { loop.quit(); });
    if (!f.isFinished())
        loop.exec();
    else
        QCoreApplication::processEvents();
    if (!f.isFinished() || f.hasError()) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(f.error().message));
        std::exit(1);
    }
    return f.value();
}

RecordMap logRecord(const QString &module, int m, int i, double hm, QRandomGenerator &rng)
{
    const qint64 dt = kFirstSecond + qint64(i) * 60;
    const bool inside = i < kRecordsPerModule;
    const double lat = inside ? -23.599 + rng.generateDouble() * 0.098 : -22.9 + rng.generateDouble() * 0.1;
    const double lon = inside ? -46.699 + rng.generateDouble() * 0.098 : -43.2 + rng.generateDouble() * 0.1;
    return RecordMap{
        {"TL", module},           {"DT", dt},
        {"timestamp", dt * 1000}, {"GL", qv::GeoPoint{lat, lon}},
        {"lat", lat},             {"lon", lon},
        {"HM", hm},               {"ST", "1"},
        {"city", "Campinas;SP"},  {"fleetid", QStringLiteral("ESC-%1").arg(m)},
        {"typeEqui", "Escavadeira"}, {"brandEqui", "Cat"},
        {"modelEqui", "320"},
    };
}

// Module by module (each module's records lie together in the file), or, with arrivalOrder, minute
// by minute across the modules, as the telemetry feed fills a store (the records of one minute lie
// together). The fence writes its tags in time order, so the second layout gathers each commit's
// records on a few pages.
void buildStore(bool arrivalOrder)
{
    auto docs = adminDocuments();
    QRandomGenerator rng(20240501);
    QElapsedTimer timer;
    timer.start();
    const int perModule = kRecordsPerModule + kOutsidePerModule;
    QList<double> hm(kModules);
    for (int m = 0; m < kModules; ++m)
        hm[m] = 1000.0 + m;
    const auto add = [&](qv::cloud::WriteBatch &batch, int m, int i) {
        const QString module = QStringLiteral("TS%1").arg(m, 4, 10, QLatin1Char('0'));
        // A jump of the hour meter every 50 records: the module worked elsewhere in between.
        hm[m] += (i % 50 == 49) ? 0.5 : 0.01;
        const RecordMap record = logRecord(module, m, i, hm[m], rng);
        batch.set(docs->doc(kLogPath + QLatin1Char('/') + QString::number(record.value("DT").toInt()) + QLatin1Char('_')
                            + module),
                  record);
    };
    if (arrivalOrder) {
        for (int i = 0; i < perModule; ++i) {
            auto batch = docs->batch();
            for (int m = 0; m < kModules; ++m)
                add(batch, m, i);
            await(batch.commit());
        }
    } else {
        for (int m = 0; m < kModules; ++m) {
            auto batch = docs->batch();
            for (int i = 0; i < perModule; ++i)
                add(batch, m, i);
            await(batch.commit());
        }
    }
    std::fprintf(stderr, "%s store built (%s): %d records in %.1f s\n", g_pgStore ? "PostgreSQL" : "embedded",
                 arrivalOrder ? "in arrival order" : "module by module", kModules * perModule, timer.elapsed() / 1000.0);
}

// Each scan names the fence anew, so that every tag write stores a change (a write of the tags a
// record already holds changes no page of the file). Once the records carry a name, a scan is the
// registry's rename from that name: a new fence's scan would leave records another fence's name
// holds as they are.
QString g_storedName;
int g_run = 0;

FenceTagUpdate scan()
{
    const QString name = QStringLiteral("Pátio %1").arg(++g_run);
    const qint64 startMs = (kFirstSecond - 60) * 1000;
    if (g_storedName.isEmpty())
        return await(DrovikaIoTReadFence().queryWithinBoundingBox(kLogPath, fenceBox(), fencePolygon(), startMs, 0, name));
    return await(DrovikaIoTReadFence().queryWithinBoundingBoxUpdateFence(kLogPath, fenceBox(), fencePolygon(), startMs, 0,
                                                                         name, startMs, g_storedName, 0));
}

// Writes a scan's tags; the records then carry the name that scan gave.
void writeTags(const FenceTagUpdate &update)
{
    await(runFenceUpdate(kCustomer, update));
    g_storedName = QStringLiteral("Pátio %1").arg(g_run);
}

// Bytes this process has handed to write calls so far (the store's journal and file included).
double writtenBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toDouble();
    }
    return 0;
}

// Adds the process's processor time per iteration, ms, as counter cpu_ms, and the megabytes it
// wrote per iteration as written_mb; what runs between pause() and resume() is left out.
class CpuCounter
{
public:
    explicit CpuCounter(benchmark::State &state)
        : m_state(state), m_start(bench::processCpuMs()), m_written(writtenBytes())
    {
    }
    ~CpuCounter()
    {
        const double n = double(m_state.iterations());
        m_state.counters["cpu_ms"] = (bench::processCpuMs() - m_start) / n;
        m_state.counters["written_mb"] = (writtenBytes() - m_written) / 1e6 / n;
    }
    void pause()
    {
        m_state.PauseTiming();
        m_pausedCpu = bench::processCpuMs();
        m_pausedWritten = writtenBytes();
    }
    void resume()
    {
        m_start += bench::processCpuMs() - m_pausedCpu;
        m_written += writtenBytes() - m_pausedWritten;
        m_state.ResumeTiming();
    }

private:
    benchmark::State &m_state;
    double m_start;
    double m_written;
    double m_pausedCpu = 0;
    double m_pausedWritten = 0;
};

void BM_FenceScan(benchmark::State &state)
{
    qsizetype changes = 0;
    {
        CpuCounter cpu(state);
        for (auto _ : state)
            changes = scan().size();
    }
    state.counters["changes"] = double(changes);
    state.counters["records"] = double(kModules) * kRecordsPerModule;
}

void BM_FenceTagWrite(benchmark::State &state)
{
    qsizetype changes = 0;
    CpuCounter cpu(state);
    for (auto _ : state) {
        cpu.pause();
        const FenceTagUpdate update = scan();
        changes = update.size();
        cpu.resume();
        writeTags(update);
    }
    state.counters["changes"] = double(changes);
}

void BM_FenceRetag(benchmark::State &state)
{
    CpuCounter cpu(state);
    for (auto _ : state)
        writeTags(scan());
}

// The milliseconds a call takes on the monotonic clock.
double timedMs(const std::function<void()> &fn)
{
    const qint64 start = bench::nowUs();
    fn();
    return double(bench::nowUs() - start) / 1000.0;
}

// The ids of a scan's changes in the commits runFenceUpdate makes of them (50 changes each).
QList<QStringList> commitsOf(const FenceTagUpdate &update)
{
    QList<QStringList> commits{{}};
    for (const FenceTagChange &c : update) {
        if (commits.last().size() == 50)
            commits.append(QStringList());
        commits.last() << c.id;
    }
    return commits;
}

// The figures the runs of one kind gathered, and the line the summary prints of them.
struct Turns
{
    std::vector<double> first;
    std::vector<double> second;
    QString line(const QString &what, const QString &firstName, const QString &secondName, double goal) const
    {
        const double a = bench::percentile(first, 0.5);
        const double b = bench::percentile(second, 0.5);
        if (a <= 0 || b <= 0)
            return QString();
        const double ratio = b / a;
        return QStringLiteral("%1, taking turns (medians of %2): %3 %4 ms, %5 %6 ms, ratio %7 (goal <= %8, %9)")
            .arg(what)
            .arg(first.size())
            .arg(firstName)
            .arg(a, 0, 'f', 0)
            .arg(secondName)
            .arg(b, 0, 'f', 0)
            .arg(ratio, 0, 'f', 2)
            .arg(goal, 0, 'f', 1)
            .arg(ratio <= goal ? QStringLiteral("met") : QStringLiteral("MISSED"));
    }
};

Turns g_renameTurns;
Turns g_scanTurns;
Turns g_writeTurns;
Turns g_rawTurns;

// --console: the whole rename (scan, then tag writes) as the owner and as the console's
// administrator, taking turns (the console first on odd rounds), each rename from the name the
// one before stored.
void BM_FenceRenameOwnerVsConsole(benchmark::State &state)
{
    if (!g_consoleDocs) {
        state.SkipWithError("--postgres --console only");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        double scanMs[2] = {0, 0};
        double writeMs[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const bool console = (k == 0) == (round % 2 == 1);
            g_asConsole = console;
            FenceTagUpdate update;
            scanMs[console] = timedMs([&] { update = scan(); });
            writeMs[console] = timedMs([&] { writeTags(update); });
        }
        g_asConsole = false;
        g_scanTurns.first.push_back(scanMs[0]);
        g_scanTurns.second.push_back(scanMs[1]);
        g_writeTurns.first.push_back(writeMs[0]);
        g_writeTurns.second.push_back(writeMs[1]);
        g_renameTurns.first.push_back(scanMs[0] + writeMs[0]);
        g_renameTurns.second.push_back(scanMs[1] + writeMs[1]);
        ++round;
    }
    state.counters["owner_ms"] = bench::percentile(g_renameTurns.first, 0.5);
    state.counters["console_ms"] = bench::percentile(g_renameTurns.second, 0.5);
}

// PostgreSQL only: the raw updates of the rows the tag writes change, the floor under
// BM_FenceTagWrite. The same rows in the same commits (50 changes each, each confirmed before the
// next starts), on the owner's connection; each commit's new bodies, made beforehand here from the
// stored ones, go to the server as arrays in one statement. Its runs take turns with the store's
// tag writes of the same scans, and the summary gives the two and their ratio.
void BM_FenceTagWriteRaw(benchmark::State &state)
{
    if (!g_pgStore) {
        state.SkipWithError("PostgreSQL only (--postgres)");
        return;
    }
    qsizetype rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const FenceTagUpdate stored = scan();
        g_rawTurns.second.push_back(timedMs([&] { writeTags(stored); }));
        const FenceTagUpdate update = scan();
        const QList<QStringList> commits = commitsOf(update);
        const QString name = QStringLiteral("Pátio %1").arg(g_run);
        // The new bodies: the stored ones with the new name in place of the old.
        const QList<QList<QByteArray>> bodies = await(g_pgStore->run<QList<QList<QByteArray>>>(
            [&](qv::cloud::postgres::PgContext &ctx) {
                QList<QList<QByteArray>> out;
                const QByteArray from = "\"site\":" + qv::toJson(Value(g_storedName), qv::JsonOptions{true, false});
                const QByteArray to = "\"site\":" + qv::toJson(Value(name), qv::JsonOptions{true, false});
                const qv::cloud::postgres::PgResult r = ctx.db().exec(
                    QStringLiteral("SELECT id, body FROM qv.doc_rows WHERE coll_key = left($1, 128) AND coll = $1"),
                    {kLogPath});
                QHash<QString, QByteArray> byId;
                for (int i = 0; i < r.rows(); ++i)
                    byId.insert(r.text(i, 0), r.utf8(i, 1));
                for (const QStringList &ids : commits) {
                    QList<QByteArray> commit;
                    for (const QString &id : ids)
                        commit << byId.value(id).replace(from, to);
                    out << commit;
                }
                return out;
            }));
        state.ResumeTiming();
        const double ms = timedMs([&] {
            rows = await(g_pgStore->run<qsizetype>([&](qv::cloud::postgres::PgContext &ctx) {
                qsizetype written = 0;
                for (qsizetype c = 0; c < commits.size(); ++c) {
                    QList<QByteArray> ids;
                    for (const QString &id : commits.at(c))
                        ids << id.toUtf8();
                    written += ctx.db()
                                   .exec(QStringLiteral("UPDATE qv.doc_rows d SET body = t.b FROM unnest($2::text[], "
                                                        "$3::text[]) AS t(i, b) WHERE d.coll_key = left($1, 128) AND "
                                                        "d.coll = $1 AND d.id_key = left(t.i, 128) AND d.id = t.i"),
                                         {kLogPath, qv::cloud::postgres::PgParam::utf8(qv::cloud::postgres::textArrayLiteral(ids)),
                                          qv::cloud::postgres::PgParam::utf8(qv::cloud::postgres::textArrayLiteral(bodies.at(c)))})
                                   .affected();
                }
                return written;
            }));
        });
        g_rawTurns.first.push_back(ms);
        g_storedName = name;
    }
    state.counters["rows"] = double(rows);
}

BENCHMARK(BM_FenceScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FenceTagWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FenceRetag)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FenceTagWriteRaw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FenceRenameOwnerVsConsole)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qv::InstallationSettings settings;
    settings.storePath = dir.filePath(QStringLiteral("store.sqlite"));
    qv::InstallationSettings::setInstance(settings);
    // --arrival-order: the store is filled as the telemetry feed fills it (see buildStore);
    // --postgres: the store is a PostgreSQL database.
    // --console: see the top of this file.
    bool arrivalOrder = false;
    bool postgres = false;
    bool console = false;
    for (int i = 1; i < argc;) {
        bool *flag = std::strcmp(argv[i], "--arrival-order") == 0 ? &arrivalOrder
                     : std::strcmp(argv[i], "--postgres") == 0    ? &postgres
                     : std::strcmp(argv[i], "--console") == 0     ? &console
                                                                  : nullptr;
        if (!flag) {
            ++i;
            continue;
        }
        *flag = true;
        std::memmove(argv + i, argv + i + 1, sizeof(char *) * (argc - i));
        --argc;
    }
    std::printf("fence re-tag benchmark: %d cores, load average %s\n", QThread::idealThreadCount(),
                qPrintable(bench::loadAverage()));
    std::fflush(stdout);
    QString connection;
#if defined(QV_PG_CLUSTER_SCRIPT) && defined(QV_PG_TEMPLATE_TOOL)
    std::unique_ptr<bench::BenchCluster> cluster;
#endif
    if (postgres) {
        const QString server = qEnvironmentVariable("QUORVANE_BENCH_PG");
        try {
            if (!server.isEmpty()) {
                qv::cloud::postgres::PgConnection db;
                db.open(server + QStringLiteral(" dbname=postgres"));
                db.exec(QStringLiteral("DROP DATABASE IF EXISTS qv_bench_retag WITH (FORCE)"));
                db.exec(QStringLiteral("CREATE DATABASE qv_bench_retag"));
                connection = server + QStringLiteral(" dbname=qv_bench_retag");
            } else {
#if defined(QV_PG_CLUSTER_SCRIPT) && defined(QV_PG_TEMPLATE_TOOL)
                cluster = std::make_unique<bench::BenchCluster>();
                if (!cluster->running())
                    return 1;
                connection = cluster->createDatabase(QStringLiteral("qv_bench_retag"));
#else
                std::fprintf(stderr, "--postgres needs QUORVANE_BENCH_PG, a connection to the server.\n");
                return 1;
#endif
            }
            g_pgStore = admin::openOwnedPgStore(connection);
        } catch (const qv::Error &e) {
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(e.message));
            return 1;
        }
    } else {
        g_store = qv::cloud::embedded::EmbeddedStore::open(settings.storePath);
        await(g_store->ready());
    }
    buildStore(arrivalOrder);
    if (g_pgStore) {
        // The server's statistics of the new rows, as its autovacuum would gather them soon after.
        await(g_pgStore->run<qv::Unit>([](qv::cloud::postgres::PgContext &ctx) {
            ctx.db().exec(QStringLiteral("VACUUM ANALYZE qv.doc_rows"));
            return qv::Unit{};
        }));
    }

    std::shared_ptr<qv::cloud::ServedStore> served;
    if (console) {
        if (!g_pgStore) {
            std::fprintf(stderr, "--console needs --postgres.\n");
            return 1;
        }
        const QString email = QStringLiteral("admin@bench.example");
        const QString password = QStringLiteral("bench-console-1");
        const QString serverPassword = QStringLiteral("bench-server-1");
        auto adminStore = admin::adminStoreOf(g_pgStore, connection);
        admin::NewUser user;
        user.email = email;
        user.password = password;
        user.customer = kCustomer;
        user.name = QStringLiteral("Administrador");
        user.type = 0;
        await(adminStore->createCustomer(kCustomer));
        await(adminStore->createUser(user));
        await(adminStore->setRolePassword(QStringLiteral("server"), serverPassword));
        // The service's login, `<prefix>_server` of the database's role names.
        const QString login = await(g_pgStore->run<QString>([](qv::cloud::postgres::PgContext &ctx) {
            return qv::cloud::postgres::rolePrefix(ctx.db()) + QLatin1String(qv::cloud::postgres::kServerRoleSuffix);
        }));
        QString serverConnection = connection;
        serverConnection.replace(QRegularExpression(QStringLiteral("user=\\S+")), QString());
        serverConnection += QStringLiteral(" user=%1 password=%2").arg(login, serverPassword);
        qv::InstallationSettings direct = settings;
        direct.storeUrl = serverConnection;
        served = await(qv::cloud::ServedStore::open(direct));
        const qv::cloud::StoreSession session =
            await(served->authority().signIn(email, password, QStringLiteral("bench-console"), {}, {}));
        const qv::cloud::SessionIdentity identity{session.token, session.user.uid, session.user.email};
        g_consoleDocs = served->documents([identity] { return identity; });
    }

    // The scans and writes reach the store the way the application does, with the administrator's
    // access; the event sentences have no realtime app here and are left out of the figures.
    qv::PluginRegistrar registrar;
    registrar.registerPlugin(QLatin1String(qv::PluginNames::DocumentDatabase), new AdminDocuments);
    qv::HostContext context;
    context.registrar = &registrar;
    AppHost::setContext(&context);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const QString &line : {g_renameTurns.line(QStringLiteral("rename"), QStringLiteral("owner"),
                                                   QStringLiteral("console"), 1.2),
                                g_scanTurns.line(QStringLiteral("  of it the scan"), QStringLiteral("owner"),
                                                 QStringLiteral("console"), 1.2),
                                g_writeTurns.line(QStringLiteral("  of it the tag writes"), QStringLiteral("owner"),
                                                  QStringLiteral("console"), 1.2),
                                g_rawTurns.line(QStringLiteral("tag writes against the raw updates of the same rows"),
                                                QStringLiteral("raw"), QStringLiteral("store"), 1.5)}) {
        if (!line.isEmpty())
            std::printf("%s\n", qPrintable(line));
    }
    std::printf("load average %s\n", qPrintable(bench::loadAverage()));
    AppHost::setContext(nullptr);
    g_consoleDocs.reset();
    if (served)
        served->close();
    g_store.reset();
    g_pgStore.reset();
    return 0;
}
