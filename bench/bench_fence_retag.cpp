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
// --service: the customer's administrator is made through the store's user API, a quorvane-server
// serves the store, and BM_FenceRename_DirectAndService renames directly and through the service
// (the console's client, each request judged for the administrator's session) taking turns;
// --client-loop adds a third turn through the service with the caller's own loops of pages and
// commits (a round trip each). With --postgres and --service the store is a database of a cluster
// of the run's own. --feed: 100 modules of the customer report every 5 s meanwhile, each report
// written as the feeder writes it, straight to the store; --feed-through-service (with --service):
// the same feeder through the service with a telemetry key, as it reaches a shared store. BM_FenceTagWrite_VersusRaw (embedded store) sets the tag writes
// against raw updates of the same rows' bodies, 50 to a transaction. The summary prints the medians
// and ratios with the load average.

#include "admin_store.h"
#include "bench_cpu_time.h"
#include "bench_feeder.h"
#include "bench_live_support.h"
#if defined(QV_SERVER_BIN)
#include "cloud/server_process.h"
#endif
#include "functions/app_host.h"
#include "functions/database_read_default_fence.h"
#include "functions/database_write_default_fence.h"

#include <qv/async.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/document_semantics.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_schema.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/cloud/plugins.h>
#include <qv/cloud/served_store.h>
#include <qv/cloud/remote/remote_auth.h>
#include <qv/cloud/remote/remote_connection.h>
#include <qv/cloud/remote/remote_databases.h>
#include <qv/host.h>
#include <qv/json.h>
#include <qv/settings.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QEventLoop>
#include <QTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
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

// With --service: the console's remote client, signed in as the customer's administrator.
std::shared_ptr<qv::cloud::DocumentDatabase> g_service;
// The same client with the caller's own loops of pages and commits (DocumentDatabase's), each page
// and each commit a round trip of its own: the service as it was read before it ran them itself.
std::shared_ptr<qv::cloud::DocumentDatabase> g_serviceClientLoop;
// The scans and writes go through this while it is set (the direct path otherwise).
std::shared_ptr<qv::cloud::DocumentDatabase> g_through;

class ClientLoops : public qv::cloud::DocumentDatabase
{
public:
    explicit ClientLoops(std::shared_ptr<qv::cloud::DocumentDatabase> db) : m_db(std::move(db)) {}
    qv::Future<qv::cloud::QuerySnapshot> runQuery(const qv::cloud::DocumentQuery &query) override { return m_db->runQuery(query); }
    qv::StreamSubscription listenQuery(const qv::cloud::DocumentQuery &query, QObject *ctx,
                                       std::function<void(const qv::cloud::QuerySnapshot &)> onData,
                                       std::function<void(const qv::Error &)> onError) override
    {
        return m_db->listenQuery(query, ctx, std::move(onData), std::move(onError));
    }
    qv::Future<qv::cloud::DocumentSnapshot> getDocument(const QString &path) override { return m_db->getDocument(path); }
    qv::StreamSubscription listenDocument(const QString &path, QObject *ctx,
                                          std::function<void(const qv::cloud::DocumentSnapshot &)> onData,
                                          std::function<void(const qv::Error &)> onError) override
    {
        return m_db->listenDocument(path, ctx, std::move(onData), std::move(onError));
    }
    qv::VoidFuture commit(const QList<qv::cloud::BatchOperation> &operations) override { return m_db->commit(operations); }
    // The exit records' reads as the service takes them: a read each at once would pass the
    // requests it lets one client have in flight.
    qv::Future<QList<qv::cloud::DocumentSnapshot>> getDocuments(const QStringList &paths) override
    {
        return m_db->getDocuments(paths);
    }

private:
    std::shared_ptr<qv::cloud::DocumentDatabase> m_db;
};

std::shared_ptr<qv::cloud::DocumentDatabase> adminDocuments()
{
    if (g_asConsole && g_consoleDocs)
        return g_consoleDocs;
    return g_pgStore ? g_pgStore->adminDocumentDatabase() : g_store->adminDocumentDatabase();
}

class AdminDocuments : public qv::cloud::DocumentDatabasePlugin
{
public:
    std::shared_ptr<qv::cloud::DocumentDatabase> database(const QString &) override
    {
        return g_through ? g_through : adminDocuments();
    }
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

// ---- Through the service, and the raw floor of the embedded store's tag writes ------------------

// The rename (scan, then tag writes) on one path, its two phases in ms.
struct RenameTimes
{
    double scanMs = 0;
    double writeMs = 0;
    double totalMs() const { return scanMs + writeMs; }
};

RenameTimes timedRename(const std::shared_ptr<qv::cloud::DocumentDatabase> &through)
{
    g_through = through;
    QElapsedTimer timer;
    timer.start();
    const FenceTagUpdate update = scan();
    RenameTimes t;
    t.scanMs = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    writeTags(update);
    t.writeMs = double(timer.nsecsElapsed()) / 1e6;
    g_through.reset();
    return t;
}

struct TurnsResult
{
    std::vector<double> directScan, directWrite, directTotal;
    std::vector<double> serviceScan, serviceWrite, serviceTotal;
    std::vector<double> loopScan, loopWrite, loopTotal;
};
TurnsResult g_turns;

// --service: the rename directly (the owner's client in this process) and through the service (the
// console's client, judged as the customer's administrator), taking turns rename by rename.
void BM_FenceRename_DirectAndService(benchmark::State &state)
{
    if (!g_service) {
        state.SkipWithError("needs --service");
        return;
    }
    for (auto _ : state) {
        const RenameTimes d = timedRename(nullptr);
        const RenameTimes v = timedRename(g_service);
        if (g_serviceClientLoop) {
            const RenameTimes l = timedRename(g_serviceClientLoop);
            g_turns.loopScan.push_back(l.scanMs);
            g_turns.loopWrite.push_back(l.writeMs);
            g_turns.loopTotal.push_back(l.totalMs());
        }
        g_turns.directScan.push_back(d.scanMs);
        g_turns.directWrite.push_back(d.writeMs);
        g_turns.directTotal.push_back(d.totalMs());
        g_turns.serviceScan.push_back(v.scanMs);
        g_turns.serviceWrite.push_back(v.writeMs);
        g_turns.serviceTotal.push_back(v.totalMs());
    }
    state.counters["direct_ms"] = bench::percentile(g_turns.directTotal, 0.5);
    state.counters["service_ms"] = bench::percentile(g_turns.serviceTotal, 0.5);
}

// Embedded store only: the floor under BM_FenceTagWrite, the same rows' bodies as the tag writes
// store them, written by raw UPDATEs on the store's connection and thread, 50 changes to a
// transaction in the same order (each transaction a task of its own, all queued at once as the
// tag writes' commits are). The new bodies are made (not timed) from the stored ones by changing
// the fence's name, which is all a rename changes in a record that stays inside.
struct RawWriteTimes
{
    std::vector<double> store;
    std::vector<double> raw;
};
RawWriteTimes g_fileRawTurns;

double rawTagWrite(const FenceTagUpdate &update, const QString &fromName, const QString &toName)
{
    using qv::cloud::embedded::StoreContext;
    QList<QStringList> commits{{}};
    for (const FenceTagChange &c : update) {
        if (commits.last().size() == 50)
            commits.append(QStringList());
        commits.last() << c.id;
    }
    // The name as the store writes it in a body: "site":"<name>".
    const auto named = [](const QString &name) {
        return qv::cloud::documents::encodeBody(RecordMap{{QStringLiteral("site"), name}}).mid(1).chopped(1);
    };
    const QByteArray from = named(fromName);
    const QByteArray to = named(toName);
    using Bodies = QList<QList<std::pair<QString, QByteArray>>>;
    const Bodies bodies = await(g_store->run<Bodies>([&](StoreContext &ctx) {
        Bodies out;
        auto coll = ctx.db().prepare(QStringLiteral("SELECT id FROM doc_collections WHERE path = ?1"));
        coll.bind(1, kLogPath);
        coll.step();
        const qint64 collId = coll.intAt(0);
        coll.reset();
        auto st = ctx.db().prepare(QStringLiteral("SELECT body FROM doc_rows WHERE coll = ?1 AND id = ?2"));
        for (const QStringList &ids : commits) {
            out.append(QList<std::pair<QString, QByteArray>>());
            for (const QString &id : ids) {
                st.bind(1, collId).bind(2, id);
                if (st.step()) {
                    QByteArray body = st.blobAt(0);
                    if (!body.contains(from))
                        throw qv::Error::of(QStringLiteral("record %1 does not carry the fence's name").arg(id));
                    out.last().append({id, body.replace(from, to)});
                }
                st.reset();
            }
        }
        return out;
    }));
    QElapsedTimer timer;
    timer.start();
    QList<qv::VoidFuture> done;
    for (const auto &rows : bodies) {
        done << g_store->run<qv::Unit>([rows](StoreContext &ctx) {
            ctx.db().transaction([&] {
                auto coll = ctx.db().prepare(QStringLiteral("SELECT id FROM doc_collections WHERE path = ?1"));
                coll.bind(1, kLogPath);
                coll.step();
                const qint64 collId = coll.intAt(0);
                coll.reset();
                auto st = ctx.db().prepare(QStringLiteral("UPDATE doc_rows SET body = ?1 WHERE coll = ?2 AND id = ?3"));
                for (const auto &[id, body] : rows) {
                    st.bindUtf8(1, body).bind(2, collId).bind(3, id).exec();
                    st.reset();
                }
            });
            return qv::Unit{};
        });
    }
    await(qv::whenAll(done));
    return double(timer.nsecsElapsed()) / 1e6;
}

// The store's tag writes and the raw updates of the same rows, taking turns: each turn scans once
// (not timed), writes the tags through the store, scans again and writes the same rows raw.
void BM_FenceTagWrite_VersusRaw(benchmark::State &state)
{
    if (!g_store) {
        state.SkipWithError("embedded store only");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        FenceTagUpdate update = scan();
        QElapsedTimer timer;
        timer.start();
        writeTags(update);
        g_fileRawTurns.store.push_back(double(timer.nsecsElapsed()) / 1e6);
        // The raw updates rename the records as a scan from the stored name would.
        const QString from = g_storedName;
        update = scan();
        const QString to = QStringLiteral("Pátio %1").arg(g_run);
        g_fileRawTurns.raw.push_back(rawTagWrite(update, from, to));
        g_storedName = to;
        state.ResumeTiming();
    }
    const double store = bench::percentile(g_fileRawTurns.store, 0.5);
    const double raw = bench::percentile(g_fileRawTurns.raw, 0.5);
    state.counters["store_ms"] = store;
    state.counters["raw_ms"] = raw;
    state.counters["ratio"] = raw > 0 ? store / raw : 0;
}

BENCHMARK(BM_FenceScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FenceTagWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FenceRetag)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FenceTagWriteRaw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FenceRenameOwnerVsConsole)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_FenceTagWrite_VersusRaw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FenceRename_DirectAndService)->Unit(benchmark::kMillisecond)->Iterations(3);

const QString kAdminEmail = QStringLiteral("admin@bench.example");
const QString kAdminPassword = QStringLiteral("bench-password-1");

// The service of --service: a cluster of its own (with --postgres), the customer's administrator,
// a quorvane-server on the store, and the console's client signed in; and the feeder of --feed.
class ServiceSetUp
{
public:
    ~ServiceSetUp()
    {
        stopFeeder();
        g_service.reset();
        m_auth.reset();
        m_connection.reset();
        m_server.reset();
    }

    // The PostgreSQL store on a cluster of this run's own, made as the service needs it (the service's
    // login on the template's roles); its connection as the cluster's administrator, or empty.
    QString postgresStore()
    {
#if defined(QV_PG_CLUSTER_SCRIPT) && defined(QV_PG_TEMPLATE_TOOL)
        m_cluster = std::make_unique<bench::BenchCluster>();
        if (!m_cluster->running()) {
            std::fprintf(stderr, "the benchmark's PostgreSQL cluster did not start\n");
            return {};
        }
        const QString connection = m_cluster->createDatabase(QStringLiteral("retag_bench"));
        try {
            g_pgStore = admin::openOwnedPgStore(connection);
        } catch (const qv::Error &e) {
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(e.message));
            return {};
        }
        return connection;
#else
        std::fprintf(stderr, "this build has no PostgreSQL cluster script for the benchmark\n");
        return {};
#endif
    }

    // The customer's administrator, made through the store's user API, and the service with the
    // console's client signed in as them (when `client`).
    bool start(const QString &pgConnection, bool client, bool clientLoop)
    {
        auto store = g_pgStore ? admin::adminStoreOf(g_pgStore, pgConnection) : admin::adminStoreOf(g_store);
        m_admin = store;
        await(store->createCustomer(kCustomer));
        admin::NewUser user;
        user.email = kAdminEmail;
        user.password = kAdminPassword;
        user.customer = kCustomer;
        user.name = QStringLiteral("Administrador Bench");
        user.type = 0;
        await(store->createUser(user));
        if (!client)
            return true;
#if defined(QV_SERVER_BIN)
        QString target = g_store ? g_store->path() : pgConnection;
        if (g_pgStore) {
            const QString password = QStringLiteral("bench-server-password");
            await(store->setRolePassword(QStringLiteral("server"), password));
            target.replace(QStringLiteral("user=postgres"), QStringLiteral("user=qv_template_server password=%1").arg(password));
        }
        // The caller's own loops send a request a page and a commit, more than the service's flood
        // limit takes from one client: raised for them only.
        QJsonObject limits;
        if (clientLoop)
            limits.insert(QStringLiteral("maxMessagesPerSecond"), 100000);
        m_server = std::make_unique<qvtest::ServerProcess>(target, limits);
        if (m_server->url().isEmpty()) {
            std::fprintf(stderr, "quorvane-server did not start: %s\n", qPrintable(m_server->output()));
            return false;
        }
        qv::cloud::remote::ConnectionOptions options;
        options.url = m_server->url();
        options.caFile = m_server->caFile();
        options.app = QStringLiteral("bench-retag");
        m_connection = qv::cloud::remote::RemoteConnection::open(options);
        m_auth = qv::cloud::remote::RemoteAuth::create(m_connection, options.url, options.app,
                                                       m_dir.filePath(QStringLiteral("sessions")));
        g_service = std::make_shared<qv::cloud::remote::RemoteDocumentDatabase>(m_connection);
        m_connection->start();
        await(m_connection->firstAttempt());
        // A busy machine may take the service longer than the first attempt to answer.
        if (!bench::waitFor([this] { return m_connection->isConnected(); }, 60000)) {
            std::fprintf(stderr, "the console's client did not reach quorvane-server\n");
            return false;
        }
        await(m_auth->signInWithEmailAndPassword(kAdminEmail, kAdminPassword));
        return true;
#else
        std::fprintf(stderr, "this build has no quorvane-server for the benchmark\n");
        return false;
#endif
    }

    // 100 of the customer's modules, each reporting every bench::kReportEveryMs, written on a thread
    // of their own as the feeder writes: straight to the store, or (`throughService`) through the
    // service with a telemetry key of the customer, as the feeder reaches a shared store.
    bool startFeeder(const QString &pgConnection, bool throughService)
    {
        std::shared_ptr<admin::AdminStore> store =
            g_pgStore ? admin::adminStoreOf(g_pgStore, pgConnection) : admin::adminStoreOf(g_store);
        if (throughService) {
#if defined(QV_SERVER_BIN)
            const qv::cloud::telemetry::NewKey key = await(m_admin->addTelemetryKey({kCustomer}));
            QFile keyFile(m_dir.filePath(QStringLiteral("telemetry.key")));
            if (!keyFile.open(QIODevice::WriteOnly) || keyFile.write(key.key.toUtf8()) < 0) {
                std::fprintf(stderr, "the telemetry key could not be written: %s\n", qPrintable(keyFile.errorString()));
                return false;
            }
            keyFile.close();
            try {
                store = admin::openServiceAdminStore(m_server->url(), m_server->caFile(), keyFile.fileName())
                            ->telemetryStore(kCustomer);
            } catch (const qv::Error &e) {
                std::fprintf(stderr, "the feeder did not reach quorvane-server: %s\n", qPrintable(e.message));
                return false;
            }
#else
            std::fprintf(stderr, "this build has no quorvane-server for the benchmark\n");
            return false;
#endif
        }
        QStringList modules;
        for (int m = 0; m < 100; ++m)
            modules << QStringLiteral("TS%1").arg(m, 4, 10, QLatin1Char('0'));
        m_feeding = true;
        m_feeder = std::thread([this, store, modules] {
            bench::Writer writer(store, kCustomer, modules);
            const qint64 stepUs = qint64(bench::kReportEveryMs) * 1000 / writer.modules();
            qint64 next = bench::nowUs();
            for (int n = 0; m_feeding; ++n) {
                writer.write(n % writer.modules());
                ++m_reports;
                next += stepUs;
                const qint64 wait = next - bench::nowUs();
                if (wait > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(wait));
                else
                    ++m_late;
            }
        });
        return true;
    }

    // The reports the feeder wrote late (after their turn had passed).
    int stopFeeder()
    {
        m_feeding = false;
        if (m_feeder.joinable()) {
            m_feeder.join();
            std::printf("feeder: %d reports, %d of them late\n", m_reports.load(), m_late.load());
        }
        return m_late;
    }

private:
    QTemporaryDir m_dir;
#if defined(QV_PG_CLUSTER_SCRIPT) && defined(QV_PG_TEMPLATE_TOOL)
    std::unique_ptr<bench::BenchCluster> m_cluster;
#endif
#if defined(QV_SERVER_BIN)
    std::unique_ptr<qvtest::ServerProcess> m_server;
    bench::ExitCleanup m_stopServer{[this] { m_server.reset(); }};
#endif
    std::shared_ptr<admin::AdminStore> m_admin;
    std::shared_ptr<qv::cloud::remote::RemoteConnection> m_connection;
    std::shared_ptr<qv::cloud::remote::RemoteAuth> m_auth;
    std::thread m_feeder;
    std::atomic<bool> m_feeding{false};
    std::atomic<int> m_reports{0};
    std::atomic<int> m_late{0};
};

void printSummary(bool postgres, bool service, bool feed, bool feedThroughService, int feederLate)
{
    const char *backEnd = postgres ? "PostgreSQL" : "embedded file";
    std::printf("\n== Summary (%s%s; load average %s) ==\n", backEnd, !feed ? "" : feedThroughService ? ", feeder writing through the service" : ", feeder writing into the store",
                qPrintable(bench::loadAverage()));
    if (service && !g_turns.directTotal.empty()) {
        const double d = bench::percentile(g_turns.directTotal, 0.5);
        const double v = bench::percentile(g_turns.serviceTotal, 0.5);
        std::printf("SUMMARY rename of %d records, medians of %zu turns: direct %.0f ms (scan %.0f, writes %.0f); "
                    "through the service %.0f ms (scan %.0f, writes %.0f); service/direct %.2f; goal <= 3000 ms "
                    "through the service: %s\n",
                    kModules * kRecordsPerModule, g_turns.directTotal.size(), d,
                    bench::percentile(g_turns.directScan, 0.5), bench::percentile(g_turns.directWrite, 0.5), v,
                    bench::percentile(g_turns.serviceScan, 0.5), bench::percentile(g_turns.serviceWrite, 0.5),
                    d > 0 ? v / d : 0, v <= 3000 ? "met" : "MISSED");
        if (!g_turns.loopTotal.empty()) {
            std::printf("SUMMARY the same through the service with the client's own loops (a round trip a page and a "
                        "commit): %.0f ms (scan %.0f, writes %.0f)\n",
                        bench::percentile(g_turns.loopTotal, 0.5), bench::percentile(g_turns.loopScan, 0.5),
                        bench::percentile(g_turns.loopWrite, 0.5));
        }
    }
    if (!g_fileRawTurns.store.empty()) {
        const double store = bench::percentile(g_fileRawTurns.store, 0.5);
        const double raw = bench::percentile(g_fileRawTurns.raw, 0.5);
        std::printf("SUMMARY tag writes, medians of %zu turns: the store %.0f ms, raw updates of the same rows %.0f ms, "
                    "ratio %.2f (goal <= 1.5: %s)\n",
                    g_fileRawTurns.store.size(), store, raw, raw > 0 ? store / raw : 0,
                    raw > 0 && store / raw <= 1.5 ? "met" : "MISSED");
    }
    if (feed)
        std::printf("SUMMARY feeder reports written late: %d\n", feederLate);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qv::InstallationSettings settings;
    settings.storePath = dir.filePath(QStringLiteral("store.sqlite"));
    qv::InstallationSettings::setInstance(settings);
    // --arrival-order: the store is filled as the telemetry feed fills it (see buildStore);
    // --postgres: the store is a PostgreSQL database; --console: see the top of this file;
    // --service: the rename also through a quorvane-server on the store, by the console's client
    // signed in as the customer's administrator; --feed: the telemetry feeder writes meanwhile.
    bool arrivalOrder = false;
    bool postgres = false;
    bool console = false;
    bool service = false;
    bool feed = false;
    bool feedThroughService = false;
    bool clientLoop = false;
    for (int i = 1; i < argc;) {
        bool *flag = std::strcmp(argv[i], "--arrival-order") == 0 ? &arrivalOrder
                     : std::strcmp(argv[i], "--postgres") == 0    ? &postgres
                     : std::strcmp(argv[i], "--console") == 0     ? &console
                     : std::strcmp(argv[i], "--service") == 0     ? &service
                     : std::strcmp(argv[i], "--feed") == 0        ? &feed
                     : std::strcmp(argv[i], "--feed-through-service") == 0 ? &feedThroughService
                     : std::strcmp(argv[i], "--client-loop") == 0 ? &clientLoop
                                                                  : nullptr;
        if (!flag) {
            ++i;
            continue;
        }
        *flag = true;
        std::memmove(argv + i, argv + i + 1, sizeof(char *) * (argc - i));
        --argc;
    }
    if (feedThroughService && !service) {
        std::fprintf(stderr, "--feed-through-service needs --service.\n");
        return 1;
    }
    feed = feed || feedThroughService;
    if (console && (service || feed)) {
        std::fprintf(stderr, "--console runs on its own: without --service and --feed.\n");
        return 1;
    }
    std::printf("fence rename benchmark: %d cores, load average %s\n", QThread::idealThreadCount(),
                qPrintable(bench::loadAverage()));
    std::fflush(stdout);
    std::unique_ptr<ServiceSetUp> served;
    if (service || feed)
        served = std::make_unique<ServiceSetUp>();
    QString connection;
#if defined(QV_PG_CLUSTER_SCRIPT) && defined(QV_PG_TEMPLATE_TOOL)
    std::unique_ptr<bench::BenchCluster> cluster;
#endif
    if (postgres && served) {
        connection = served->postgresStore();
        if (connection.isEmpty())
            return 1;
    } else if (postgres) {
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

    std::shared_ptr<qv::cloud::ServedStore> consoleStore;
    if (console) {
        if (!g_pgStore) {
            std::fprintf(stderr, "--console needs --postgres.\n");
            return 1;
        }
        // The customer's administrator, made through the store's user API as --service makes it.
        ServiceSetUp administrator;
        if (!administrator.start(connection, false, false))
            return 1;
        const QString serverPassword = QStringLiteral("bench-server-1");
        await(admin::adminStoreOf(g_pgStore, connection)->setRolePassword(QStringLiteral("server"), serverPassword));
        // The service's login, `<prefix>_server` of the database's role names.
        const QString login = await(g_pgStore->run<QString>([](qv::cloud::postgres::PgContext &ctx) {
            return qv::cloud::postgres::rolePrefix(ctx.db()) + QLatin1String(qv::cloud::postgres::kServerRoleSuffix);
        }));
        QString serverConnection = connection;
        serverConnection.replace(QRegularExpression(QStringLiteral("user=\\S+")), QString());
        serverConnection += QStringLiteral(" user=%1 password=%2").arg(login, serverPassword);
        qv::InstallationSettings direct = settings;
        direct.storeUrl = serverConnection;
        consoleStore = await(qv::cloud::ServedStore::open(direct));
        const qv::cloud::StoreSession session =
            await(consoleStore->authority().signIn(kAdminEmail, kAdminPassword, QStringLiteral("bench-console"), {}, {}));
        const qv::cloud::SessionIdentity identity{session.token, session.user.uid, session.user.email};
        g_consoleDocs = consoleStore->documents([identity] { return identity; });
    }

    // The scans and writes reach the store the way the application does, with the administrator's
    // access; the event sentences have no realtime app here and are left out of the figures.
    qv::PluginRegistrar registrar;
    registrar.registerPlugin(QLatin1String(qv::PluginNames::DocumentDatabase), new AdminDocuments);
    qv::HostContext context;
    context.registrar = &registrar;
    AppHost::setContext(&context);

    if (served && !served->start(connection, service, clientLoop))
        return 1;
    if (service && clientLoop)
        g_serviceClientLoop = std::make_shared<ClientLoops>(g_service);
    if (feed && !served->startFeeder(connection, feedThroughService))
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const int feederErrors = served ? served->stopFeeder() : 0;
    printSummary(postgres, service, feed, feedThroughService, feederErrors);
    for (const QString &line : {g_renameTurns.line(QStringLiteral("rename"), QStringLiteral("owner"),
                                                   QStringLiteral("console"), 1.2),
                                g_scanTurns.line(QStringLiteral("  of it the scan"), QStringLiteral("owner"),
                                                 QStringLiteral("console"), 1.2),
                                g_writeTurns.line(QStringLiteral("  of it the tag writes"), QStringLiteral("owner"),
                                                  QStringLiteral("console"), 1.2),
                                g_rawTurns.line(QStringLiteral("tag writes against the raw updates of the same rows"),
                                                QStringLiteral("raw"), QStringLiteral("store"), 1.5)}) {
        if (!line.isEmpty())
            std::printf("SUMMARY %s\n", qPrintable(line));
    }
    std::fflush(stdout);
    // The last rename's event sentences, whose steps come back to this thread, end while the stores
    // and the service's client are open: left for the application's end, they would let the client
    // go only once its thread can no longer run its shutdown.
    if (g_service && !bench::waitFor([] { return g_service.use_count() == 1; }, 120000))
        std::fprintf(stderr, "the last rename's event sentences did not end within 2 minutes\n");
    g_serviceClientLoop.reset();
    served.reset();
    AppHost::setContext(nullptr);
    g_consoleDocs.reset();
    if (consoleStore)
        consoleStore->close();
    g_store.reset();
    g_pgStore.reset();
    return 0;
}
