// The store service (`quorvane-server`) against the store it serves, in one run, on a PostgreSQL
// cluster of its own holding the demo customer (100 modules, the last days of telemetry up to now):
//
// 1. A module's day (the day pages' query: one module's log records of one local day, yesterday)
//    read from the calling thread, its answer handed back through this thread's event loop as a
//    console's page gets it, (a) on PostgreSQL directly, with the service's own store opened in
//    this process (the service's login, each request judged as the console role for the session of
//    the demo's administrator), and (b) through a real quorvane-server process by the console's
//    client, each for a while, then (c) the two, the same read as the database's owner (no row
//    policies, no rule checks) and the raw read taking turns query by query (their medians). The raw read (bench_raw_reads.h) is the best read of the same rows: one prepared
//    SELECT of their stored bodies through the index the store's query uses, by libpq as the
//    database's owner, bodies copied out. Goal: through the service at most 2 x the raw read;
//    counter ratio_to_direct on (b) and (c) too. Every store keeps the rows it decoded for its next
//    read of them, so these reads find the day kept; (d) first reads, each of another module's day
//    that no store has read, hold the same reads against the raw read of their own rows. The
//    summary prints the ratios of both.
// 2. Commit to listening consoles: 20 and 100 consoles, each a connection of its own to the
//    service, signed in and listening to what the latest-records page listens to for today; one
//    writer stores 100 modules' reports (each module every 5 s, the feeder's write: the log record
//    and the module's summary in one transaction, every sixth report an engine event) on the
//    database directly. For every report and every console: the time from the start of the write
//    to the moment the console heard it, in the module list (every report) and in the engine
//    queries (engine events). Goals: p99 at most 250 ms at 20 consoles, 500 ms at 100.
// 3. 200 consoles on one service under the same writer: the latencies, and the service process's
//    resident memory and processor time (from /proc/<pid>/stat and status) while it runs.
// Consoles run in processes of console stand-ins (qvbench_service_console), at most 20 processes,
// each holding an equal share of the consoles; every console signs in as the demo's administrator
// (the service's per-account and per-address connection limits are raised for it). Each live run
// has a service process of its own. Where the time of (1) goes: the same reads finding nothing (the
// fixed cost of a request), the day's result encoded as the service answers it and decoded as the
// client reads it; of (2): what the service's store reads again for one console after a change
// (BM_ConsoleListeners_PostgresDirect), once per console. With --embedded, (2) at 20 consoles runs
// once more with the service on an embedded store file (the writer writing the file from this
// process).
//
//   bench_service [benchmark flags] [--seconds S] [--consoles 20,100,200] [--days D] [--modules M]
//                 [--embedded] [--no-live] [--compare] [--push-window MS]
// With --compare, each live run is made twice in turn, its consoles first hearing every listener's
// result whole (as clients of the protocol before listener changes do), then only what changed.
// With --push-window, the service sends its pushes in windows of MS milliseconds (0: each change
// at once) instead of its default.
// Defaults: 20 s of writing per run, 3 days of telemetry, 100 modules (each reporting every 5 s).

#include "bench_await.h"
#include "bench_feeder.h"
#include "bench_live_support.h"
#include "bench_raw_reads.h"
#include "cloud/server_process.h"

#include "admin_store.h"
#include "demo_generator.h"
#include "demo_motion.h"
#include "functions/document_records.h"
#include "functions/read_support.h"

#include <qv/clock.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/postgres/pg_document_store.h>
#include <qv/cloud/postgres/pg_schema.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/cloud/remote/remote_auth.h>
#include <qv/cloud/remote/remote_connection.h>
#include <qv/cloud/remote/protocol.h>
#include <qv/cloud/remote/remote_databases.h>
#include <qv/cloud/served_store.h>
#include <qv/settings.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

using bench::nowUs;
using bench::percentile;
using bench::waitFor;
using qv::RecordMap;
using qv::cloud::DocumentDatabase;

const QString kCustomer = QStringLiteral("demo");
const QString kLog = QStringLiteral("customerData/demo/logData");
const QString kPassword = QStringLiteral("bench-password-1");
const QString kServerPassword = QStringLiteral("bench-server-password");
using bench::kReportEveryMs;
using bench::Writer;
constexpr int kMaxProcesses = 20;

QString adminEmail()
{
    return demo::DemoOptions().adminEmail;
}

// ---- 1. A module's day --------------------------------------------------------------------------

struct DayQuery
{
    std::shared_ptr<DocumentDatabase> direct;
    std::shared_ptr<DocumentDatabase> service;
    // The same store as the database's owner: no row policies, no rule checks.
    std::shared_ptr<DocumentDatabase> owner;
    std::shared_ptr<qv::cloud::RealtimeDatabase> directTree;
    QString module;
    qint64 startMs = 0;
    qint64 endMs = 0;
    double directMs = 0;
    double serviceMs = 0;
    // Medians of the reads taking turns (BM_ModuleDay_TakingTurns).
    double turnsDirectMs = 0;
    double turnsServiceMs = 0;
    double turnsRawMs = 0;
    double turnsOwnerMs = 0;
    qsizetype rows = 0;
    // The best raw read of the same rows.
    std::unique_ptr<bench::PgIndexedRead> raw;
    // For raw reads of other modules' days: the database, its key layout, the store's plan.
    QString connection;
    QStringList layout;
    QStringList plan;
    // Modules whose day no store has read yet, for first reads (BM_ModuleDay_FirstRead).
    QStringList unread;
    // Medians of the first reads: times, and each read's ratio to its own raw read.
    double firstServiceMs = 0;
    double firstDirectMs = 0;
    double firstRawMs = 0;
    double firstServiceRatio = 0;
    double firstDirectRatio = 0;
    double firstOwnerMs = 0;
    double firstOwnerRatio = 0;
    qsizetype firstRows = 0;
};
DayQuery g_day;

// The query of the day pages (DrovikaIoTReadLog::getOnceLogDataByKey).
qv::cloud::Query moduleDay(DocumentDatabase &db)
{
    return ReadSupport::inPeriod(db.collection(kLog).whereEqualTo(QStringLiteral("TL"), g_day.module), QStringLiteral("DT"),
                                 g_day.startMs, g_day.endMs);
}

double timeModuleDay(benchmark::State &state, DocumentDatabase &db)
{
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const qv::cloud::QuerySnapshot s = bench::awaitOnLoop(moduleDay(db).get());
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        g_day.rows = s.docs.size();
    }
    const double mean = totalMs / double(state.iterations());
    state.counters["query_ms"] = mean;
    state.counters["rows"] = double(g_day.rows);
    return mean;
}

void BM_ModuleDay_PostgresDirect(benchmark::State &state)
{
    g_day.directMs = timeModuleDay(state, *g_day.direct);
}

void BM_ModuleDay_ThroughService(benchmark::State &state)
{
    g_day.serviceMs = timeModuleDay(state, *g_day.service);
    if (g_day.directMs > 0)
        state.counters["ratio_to_direct"] = g_day.serviceMs / g_day.directMs;
}

// The two reads and the raw read taking turns, query by query, so that all meet the same load: each
// one's median and their ratios. On a busy machine these ratios are steadier than those of the runs
// above, which come one after the other.
void BM_ModuleDay_TakingTurns(benchmark::State &state)
{
    std::vector<double> direct;
    std::vector<double> service;
    std::vector<double> owner;
    std::vector<double> raw;
    qsizetype rawRows = 0;
    const std::pair<std::vector<double> *, DocumentDatabase *> reads[] = {
        {&direct, g_day.direct.get()}, {&service, g_day.service.get()}, {&owner, g_day.owner.get()}};
    for (auto _ : state) {
        for (const auto &[times, db] : reads) {
            QElapsedTimer timer;
            timer.start();
            const qv::cloud::QuerySnapshot s = bench::awaitOnLoop(moduleDay(*db).get());
            times->push_back(double(timer.nsecsElapsed()) / 1e6);
            g_day.rows = s.docs.size();
        }
        const bench::RawRead r = g_day.raw->read();
        raw.push_back(double(r.ns) / 1e6);
        rawRows = r.bodies.size();
    }
    if (rawRows != g_day.rows) {
        state.SkipWithError("the raw read found other rows than the query");
        return;
    }
    g_day.turnsDirectMs = percentile(direct, 0.5);
    g_day.turnsServiceMs = percentile(service, 0.5);
    g_day.turnsRawMs = percentile(raw, 0.5);
    g_day.turnsOwnerMs = percentile(owner, 0.5);
    state.counters["owner_ms"] = g_day.turnsOwnerMs;
    state.counters["direct_ms"] = g_day.turnsDirectMs;
    state.counters["service_ms"] = g_day.turnsServiceMs;
    state.counters["raw_ms"] = g_day.turnsRawMs;
    if (g_day.turnsDirectMs > 0)
        state.counters["ratio_to_direct"] = g_day.turnsServiceMs / g_day.turnsDirectMs;
    if (g_day.turnsRawMs > 0)
        state.counters["ratio_to_raw"] = g_day.turnsServiceMs / g_day.turnsRawMs;
}

// A first read of a day: each iteration reads the day of a module no store has read before, so the
// service's store, the direct one and the owner's decode every row (each keeps the rows it decoded
// for the next read; the reads above find the day's rows kept). Each read is held against the raw
// read of its own rows, all taking turns; the medians of times and ratios are kept.
constexpr int kFirstReads = 30;

void BM_ModuleDay_FirstRead(benchmark::State &state)
{
    std::vector<double> service;
    std::vector<double> direct;
    std::vector<double> raw;
    std::vector<double> serviceRatio;
    std::vector<double> directRatio;
    std::vector<double> owner;
    std::vector<double> ownerRatio;
    std::vector<double> rows;
    for (auto _ : state) {
        if (g_day.unread.isEmpty()) {
            state.SkipWithError("no module's day is left unread");
            return;
        }
        const QString module = g_day.unread.takeFirst();
        const QString kept = std::exchange(g_day.module, module);
        const qv::cloud::DocumentQuery day = moduleDay(*g_day.direct).query();
        bench::PgIndexedRead rawRead(g_day.connection, g_day.layout,
                                     bench::IndexedRows{kLog, QStringLiteral("TL"), module, QStringLiteral("DT"),
                                                        day.filters.at(1).value.toInt(), day.filters.at(2).value.toInt()},
                                     g_day.plan);
        // The raw read's first run on its new connection plans its statement: not the best read.
        rawRead.read();
        const auto timed = [](DocumentDatabase &db, qsizetype &n) {
            QElapsedTimer timer;
            timer.start();
            n = bench::awaitOnLoop(moduleDay(db).get()).docs.size();
            return double(timer.nsecsElapsed()) / 1e6;
        };
        qsizetype serviceRows = 0;
        qsizetype directRows = 0;
        qsizetype ownerRows = 0;
        service.push_back(timed(*g_day.service, serviceRows));
        direct.push_back(timed(*g_day.direct, directRows));
        owner.push_back(timed(*g_day.owner, ownerRows));
        const bench::RawRead r = rawRead.read();
        raw.push_back(double(r.ns) / 1e6);
        g_day.module = kept;
        if (serviceRows != r.bodies.size() || directRows != r.bodies.size() || ownerRows != r.bodies.size()) {
            state.SkipWithError("the raw read found other rows than the query");
            return;
        }
        serviceRatio.push_back(service.back() / raw.back());
        directRatio.push_back(direct.back() / raw.back());
        ownerRatio.push_back(owner.back() / raw.back());
        rows.push_back(double(r.bodies.size()));
    }
    g_day.firstServiceMs = percentile(service, 0.5);
    g_day.firstDirectMs = percentile(direct, 0.5);
    g_day.firstRawMs = percentile(raw, 0.5);
    g_day.firstServiceRatio = percentile(serviceRatio, 0.5);
    g_day.firstDirectRatio = percentile(directRatio, 0.5);
    g_day.firstOwnerMs = percentile(owner, 0.5);
    g_day.firstOwnerRatio = percentile(ownerRatio, 0.5);
    state.counters["owner_ms"] = g_day.firstOwnerMs;
    g_day.firstRows = qsizetype(percentile(rows, 0.5));
    state.counters["service_ms"] = g_day.firstServiceMs;
    state.counters["direct_ms"] = g_day.firstDirectMs;
    state.counters["raw_ms"] = g_day.firstRawMs;
    state.counters["ratio_to_raw"] = g_day.firstServiceRatio;
    state.counters["rows"] = double(g_day.firstRows);
}

// Where the difference goes: a read that finds nothing (the fixed cost of one request each way),
// and the day's result encoded as the service answers it and decoded as the client reads it.
void BM_EmptyRead_PostgresDirect(benchmark::State &state)
{
    const QString module = std::exchange(g_day.module, QStringLiteral("no-such-module"));
    const qsizetype rows = g_day.rows;
    timeModuleDay(state, *g_day.direct);
    g_day.module = module;
    g_day.rows = rows;
}

void BM_EmptyRead_ThroughService(benchmark::State &state)
{
    const QString module = std::exchange(g_day.module, QStringLiteral("no-such-module"));
    const qsizetype rows = g_day.rows;
    timeModuleDay(state, *g_day.service);
    g_day.module = module;
    g_day.rows = rows;
}

// What the service's store reads again for one console's listeners of the latest-records page
// after a change (each listener is read in its session's rules): the module list and the today's
// engine-on and engine-off queries, read directly.
void BM_ConsoleListeners_PostgresDirect(benchmark::State &state)
{
    const QDate today = qv::Clock::localFromMs(qv::Clock::nowMs()).date();
    const qint64 start = QDateTime(today, QTime(0, 0), qv::Clock::localZone()).toMSecsSinceEpoch();
    const qint64 end = QDateTime(today, QTime(23, 59), qv::Clock::localZone()).toMSecsSinceEpoch();
    const auto engine = [&](const QString &code) {
        return ReadSupport::inPeriod(g_day.direct->collection(kLog).whereEqualTo(QStringLiteral("engiEvent"), code),
                                     QStringLiteral("DT"), start, end)
            .orderBy(QStringLiteral("DT"), true);
    };
    double treeMs = 0;
    double engineMs = 0;
    qsizetype engineRows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(bench::awaitOnLoop(g_day.directTree->ref(QStringLiteral("customer/demo/module")).get()));
        treeMs += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        engineRows = bench::awaitOnLoop(engine(EngineStateCode::on).get()).docs.size()
                     + bench::awaitOnLoop(engine(EngineStateCode::off).get()).docs.size();
        engineMs += double(timer.nsecsElapsed()) / 1e6;
    }
    state.counters["module_list_ms"] = treeMs / double(state.iterations());
    state.counters["engine_queries_ms"] = engineMs / double(state.iterations());
    state.counters["engine_rows"] = double(engineRows);
}

void BM_ModuleDay_EncodeReply(benchmark::State &state)
{
    const qv::cloud::QuerySnapshot day = bench::await(moduleDay(*g_day.direct).get());
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray frame = qv::cloud::remote::encodeDocumentsReply(1, day);
        bytes = frame.size();
        benchmark::DoNotOptimize(frame);
    }
    state.counters["frame_bytes"] = double(bytes);
}

void BM_ModuleDay_DecodeReply(benchmark::State &state)
{
    const QByteArray frame = qv::cloud::remote::encodeDocumentsReply(
        1, bench::await(moduleDay(*g_day.direct).get()));
    for (auto _ : state) {
        const qv::cloud::QuerySnapshot s = qv::cloud::remote::readDocuments(
            qv::cloud::remote::decodeFrame(frame, qv::cloud::remote::FrameBody::Bytes).bodyCbor);
        benchmark::DoNotOptimize(s);
    }
}

BENCHMARK(BM_ModuleDay_PostgresDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ModuleDay_ThroughService)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ModuleDay_TakingTurns)->Unit(benchmark::kMillisecond)->MinTime(4.0)->UseRealTime();
BENCHMARK(BM_ModuleDay_FirstRead)->Unit(benchmark::kMillisecond)->Iterations(kFirstReads)->UseRealTime();
BENCHMARK(BM_EmptyRead_PostgresDirect)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_EmptyRead_ThroughService)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_ConsoleListeners_PostgresDirect)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_ModuleDay_EncodeReply)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ModuleDay_DecodeReply)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// ---- The service process's use of the machine ---------------------------------------------------

struct ProcessUse
{
    double cpuSeconds = 0; // user and system
    double rssMb = 0;
    double peakRssMb = 0;
};

ProcessUse processUse(qint64 pid)
{
    ProcessUse use;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // The fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            use.cpuSeconds = double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts.at(0) == "VmRSS:")
                use.rssMb = parts.at(1).toDouble() / 1024.0;
            else if (parts.size() >= 2 && parts.at(0) == "VmHWM:")
                use.peakRssMb = parts.at(1).toDouble() / 1024.0;
        }
    }
    return use;
}

// The processor time of a process and of its children, the living (their user and system time)
// and those it has waited for (summed in its own record): a PostgreSQL server's, its backends'
// included.
double processTreeCpuSeconds(qint64 pid)
{
    const auto fieldsOf = [](const QString &statPath) {
        QFile stat(statPath);
        if (!stat.open(QIODevice::ReadOnly))
            return QList<QByteArray>();
        // The fields after the command's closing parenthesis: state is field 3, the parent 4,
        // utime 14, stime 15, cutime 16, cstime 17.
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2).split(' ');
    };
    const double tick = double(::sysconf(_SC_CLK_TCK));
    double seconds = 0;
    const QList<QByteArray> own = fieldsOf(QStringLiteral("/proc/%1/stat").arg(pid));
    if (own.size() > 14) {
        for (int i = 11; i <= 14; ++i)
            seconds += double(own.at(i).toLongLong()) / tick;
    }
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number)
            continue;
        const QList<QByteArray> fields = fieldsOf(QStringLiteral("/proc/%1/stat").arg(entry));
        if (fields.size() > 12 && fields.at(1).toLongLong() == pid)
            seconds += double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / tick;
    }
    return seconds;
}

// The PostgreSQL server of the live runs (its postmaster), whose processor time they print.
qint64 g_databasePid = 0;

// ---- 2 and 3. Commit to listening consoles --------------------------------------------------------

// A process of console stand-ins: when each of its consoles first heard each report, in the module
// list and in the engine queries (microseconds of the monotonic clock).
class ConsoleProcess
{
public:
    explicit ConsoleProcess(const QStringList &arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QV_SERVICE_CONSOLE), arguments);
    }
    ~ConsoleProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    qint64 pid() const { return m_process.processId(); }
    int ready() const { return int(m_ready.size()); }
    int errors() const { return m_errors; }
    const QString &firstError() const { return m_firstError; }
    const QHash<QString, QHash<QString, qint64>> &tree() const { return m_tree; }
    const QHash<QString, QHash<QString, qint64>> &docs() const { return m_docs; }

private:
    void read()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype start = 0;
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
            const QByteArray line = m_pending.mid(start, end - start);
            const QList<QByteArray> parts = line.split(' ');
            start = end + 1;
            if (parts.size() == 4 && (parts[0] == "tree" || parts[0] == "doc")) {
                auto &heard = (parts[0] == "tree" ? m_tree : m_docs)[QString::fromUtf8(parts[1])];
                const QString id = QString::fromUtf8(parts[3]);
                if (!heard.contains(id))
                    heard.insert(id, parts[2].toLongLong());
            } else if (parts.size() == 2 && parts[0] == "ready") {
                m_ready.insert(QString::fromUtf8(parts[1]));
            } else if (parts.size() >= 1 && parts[0] == "error") {
                if (m_errors++ == 0)
                    m_firstError = QString::fromUtf8(line);
            }
        }
        m_pending.remove(0, start);
    }

    QProcess m_process;
    QByteArray m_pending;
    QSet<QString> m_ready;
    QHash<QString, QHash<QString, qint64>> m_tree;
    QHash<QString, QHash<QString, qint64>> m_docs;
    int m_errors = 0;
    QString m_firstError;
};

struct LiveRun
{
    QString name;
    int consoles = 0;
    int processes = 0;
    int reports = 0;
    double seconds = 0;
    std::vector<double> commits;
    std::vector<double> tree;
    std::vector<double> docs;
    // Every delivery of the reports of the first and of the last third of the run.
    std::vector<double> firstThird;
    std::vector<double> lastThird;
    qint64 treeMissing = 0;
    qint64 docsMissing = 0;
    int errors = 0;
    QString firstError;
    ProcessUse before;
    ProcessUse after;
    double serverCpuPercent = 0;
    // The processes of consoles together, in percent of one core.
    double consolesCpuPercent = 0;
    double peakRssMb = 0;
    QString load;
    bool started = false;
    // The run in spans (spanStart): the deliveries of the reports written in each, and the
    // processor time the service, the consoles and the database took in it.
    struct Span
    {
        std::vector<double> deliveries;
        double serverCpuSeconds = 0;
        double consolesCpuSeconds = 0;
        double databaseCpuSeconds = 0;
        double seconds = 0;
        double serverRssMb = 0;
    };
    std::vector<Span> spans;
    // Where span i starts, in seconds of the run: one a second over the first ten, where the
    // consoles have just taken their first results, then one every five.
    static int spanStart(size_t i) { return i <= 10 ? int(i) : 10 + 5 * int(i - 10); }
    static size_t spanAt(qint64 us)
    {
        const qint64 s = us / 1000000;
        return s < 10 ? size_t(s) : size_t(10 + (s - 10) / 5);
    }
};

struct Report
{
    QString id;
    bool engine = false;
    qint64 startUs = 0;
};

// With `oneAtATime`, each process of consoles starts once the one before it is listening: the
// embedded store refuses more than a few sign-ins of one address at a time. With `protocol`, the
// consoles speak that protocol version (0: the newest).
LiveRun runLive(const QString &name, qvtest::ServerProcess &server, Writer &writer, int consoles, int seconds,
                bool oneAtATime = false, int protocol = 0)
{
    LiveRun run;
    run.name = name;
    run.consoles = consoles;
    run.processes = std::min(consoles, kMaxProcesses);
    const int perProcess = (consoles + run.processes - 1) / run.processes;
    const QDate today = qv::Clock::localFromMs(qv::Clock::nowMs()).date();
    const QTimeZone zone = qv::Clock::localZone();
    const qint64 dayStart = QDateTime(today, QTime(0, 0), zone).toMSecsSinceEpoch();
    const qint64 dayEnd = QDateTime(today, QTime(23, 59), zone).toMSecsSinceEpoch();

    const ProcessUse idle = processUse(server.pid());
    const qint64 setupStartUs = nowUs();
    std::vector<std::unique_ptr<ConsoleProcess>> processes;
    std::vector<int> counts;
    int placed = 0;
    for (int p = 0; p < run.processes; ++p) {
        const int count = std::min(perProcess, consoles - placed);
        placed += count;
        counts.push_back(count);
        processes.push_back(std::make_unique<ConsoleProcess>(
            QStringList{server.url(), server.caFile(), kCustomer, adminEmail(), kPassword, QStringLiteral("P%1").arg(p),
                        QString::number(count), QString::number(dayStart), QString::number(dayEnd), QString::number(protocol)}));
        if (oneAtATime) {
            const ConsoleProcess &started = *processes.back();
            waitFor([&] { return started.ready() >= count || started.errors() > 0; }, 120000);
        }
    }
    const auto readyCount = [&] {
        int n = 0;
        for (const auto &p : processes)
            n += p->ready();
        return n;
    };
    if (!waitFor([&] { return readyCount() >= consoles; }, 300000)) {
        std::printf("%s: only %d of %d consoles started listening\n", qPrintable(name), readyCount(), consoles);
        for (const auto &p : processes) {
            if (p->errors() > 0) {
                std::printf("  first error: %s\n", qPrintable(p->firstError()));
                break;
            }
        }
        return run;
    }
    run.started = true;
    const ProcessUse listening = processUse(server.pid());
    std::printf("%s: %d consoles in %d processes listening after %.1f s; service RSS %.1f MB idle, %.1f MB with them\n",
                qPrintable(name), consoles, run.processes, double(nowUs() - setupStartUs) / 1e6, idle.rssMb, listening.rssMb);
    std::fflush(stdout);

    // Round robin: the next module reports every kReportEveryMs / modules milliseconds.
    QList<Report> reports;
    const qint64 stepUs = qint64(kReportEveryMs) * 1000 / writer.modules();
    const auto consolesCpu = [&] {
        double seconds = 0;
        for (const auto &p : processes)
            seconds += processUse(p->pid()).cpuSeconds;
        return seconds;
    };
    const double consolesBefore = consolesCpu();
    run.before = processUse(server.pid());
    double peakRss = run.before.rssMb;
    qint64 nextSampleUs = 0;
    const qint64 beginUs = nowUs();
    const qint64 endUs = beginUs + qint64(seconds) * 1000000;
    // Each span's processor times, from the readings at its start and end.
    struct Reading
    {
        qint64 us = 0;
        double server = 0;
        double consoles = 0;
        double database = 0;
    };
    const auto reading = [&] {
        return Reading{nowUs(), processUse(server.pid()).cpuSeconds, consolesCpu(),
                       g_databasePid ? processTreeCpuSeconds(g_databasePid) : 0.0};
    };
    Reading spanStart = reading();
    const auto endSpan = [&] {
        const Reading now = reading();
        LiveRun::Span span;
        span.seconds = double(now.us - spanStart.us) / 1e6;
        span.serverCpuSeconds = now.server - spanStart.server;
        span.consolesCpuSeconds = now.consoles - spanStart.consoles;
        span.databaseCpuSeconds = now.database - spanStart.database;
        span.serverRssMb = processUse(server.pid()).rssMb;
        run.spans.push_back(std::move(span));
        spanStart = now;
    };
    for (qint64 slot = beginUs; slot < endUs; slot += stepUs) {
        if (slot >= beginUs + qint64(LiveRun::spanStart(run.spans.size() + 1)) * 1000000)
            endSpan();
        waitFor([&] { return nowUs() >= slot; }, int(stepUs / 1000) + 1000);
        Report r;
        r.startUs = nowUs();
        const Writer::Written written = writer.write(int(reports.size() % writer.modules()));
        r.id = written.id;
        r.engine = written.engine;
        run.commits.push_back(double(nowUs() - r.startUs) / 1000.0);
        reports.append(r);
        if (r.startUs >= nextSampleUs) {
            peakRss = std::max(peakRss, processUse(server.pid()).rssMb);
            nextSampleUs = r.startUs + 1000000;
        }
    }
    endSpan();
    run.seconds = double(nowUs() - beginUs) / 1e6;
    run.after = processUse(server.pid());
    run.serverCpuPercent = 100.0 * (run.after.cpuSeconds - run.before.cpuSeconds) / run.seconds;
    run.consolesCpuPercent = 100.0 * (consolesCpu() - consolesBefore) / run.seconds;
    run.peakRssMb = std::max(peakRss, run.after.rssMb);
    run.load = bench::loadAverage();
    run.reports = int(reports.size());

    // Whatever is still on its way arrives within a while, or a console has fallen behind for good:
    // the last report in every module list, and the last engine event in every engine query.
    const QString last = reports.last().id;
    QString lastEngine;
    for (const Report &r : std::as_const(reports)) {
        if (r.engine)
            lastEngine = r.id;
    }
    waitFor([&] {
        int heard = 0;
        for (const auto &p : processes) {
            for (const auto &console : p->tree())
                heard += console.contains(last) ? 1 : 0;
            for (const auto &console : p->docs())
                heard += lastEngine.isEmpty() || console.contains(lastEngine) ? 1 : 0;
        }
        return heard >= 2 * consoles;
    }, 30000);

    for (size_t p = 0; p < processes.size(); ++p) {
        run.errors += processes[p]->errors();
        if (run.firstError.isEmpty())
            run.firstError = processes[p]->firstError();
        for (int c = 0; c < counts[p]; ++c) {
            const QString label = QStringLiteral("P%1.%2").arg(p).arg(c);
            // A module's summary that a newer report replaced before the console read it again is
            // shown first by that newer one: each module's times, in the order the console heard them.
            QHash<QString, QList<std::pair<qint64, qint64>>> shown;
            const QHash<QString, qint64> tree = processes[p]->tree().value(label);
            for (auto it = tree.begin(); it != tree.end(); ++it) {
                const qsizetype split = it.key().indexOf(QLatin1Char('_'));
                shown[it.key().mid(split + 1)].append({it.key().left(split).toLongLong(), it.value()});
            }
            for (auto &times : shown)
                std::sort(times.begin(), times.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
            const QHash<QString, qint64> docs = processes[p]->docs().value(label);
            for (qsizetype i = 0; i < reports.size(); ++i) {
                const Report &r = reports.at(i);
                const qsizetype split = r.id.indexOf(QLatin1Char('_'));
                const qint64 dt = r.id.left(split).toLongLong();
                const QList<std::pair<qint64, qint64>> times = shown.value(r.id.mid(split + 1));
                const auto t = std::find_if(times.begin(), times.end(), [dt](const auto &e) { return e.first >= dt; });
                std::vector<double> *third = i < reports.size() / 3 ? &run.firstThird
                                             : i >= 2 * reports.size() / 3 ? &run.lastThird
                                                                            : nullptr;
                const size_t spanIndex = std::min(run.spans.size() - 1, LiveRun::spanAt(r.startUs - beginUs));
                std::vector<double> &span = run.spans[spanIndex].deliveries;
                if (t == times.end()) {
                    ++run.treeMissing;
                } else {
                    run.tree.push_back(double(t->second - r.startUs) / 1000.0);
                    span.push_back(run.tree.back());
                    if (third)
                        third->push_back(run.tree.back());
                }
                if (!r.engine)
                    continue;
                const auto d = docs.constFind(r.id);
                if (d == docs.constEnd()) {
                    ++run.docsMissing;
                } else {
                    run.docs.push_back(double(d.value() - r.startUs) / 1000.0);
                    span.push_back(run.docs.back());
                    if (third)
                        third->push_back(run.docs.back());
                }
            }
        }
    }
    return run;
}

void printLive(const LiveRun &run, double goalMs)
{
    if (!run.started)
        return;
    const auto max = [](const std::vector<double> &v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    std::vector<double> all = run.tree;
    all.insert(all.end(), run.docs.begin(), run.docs.end());
    std::printf("%s: %d reports in %.1f s (%.1f/s); commit p50 %.1f ms, p99 %.1f ms\n", qPrintable(run.name), run.reports,
                run.seconds, run.reports / run.seconds, percentile(run.commits, 0.5), percentile(run.commits, 0.99));
    std::printf("  write start to console, module list: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu deliveries, %lld missing)\n",
                percentile(run.tree, 0.5), percentile(run.tree, 0.99), max(run.tree), run.tree.size(),
                qlonglong(run.treeMissing));
    std::printf("  write start to console, engine queries: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu deliveries, %lld missing)\n",
                percentile(run.docs, 0.5), percentile(run.docs, 0.99), max(run.docs), run.docs.size(),
                qlonglong(run.docsMissing));
    std::printf("  all deliveries: p50 %.1f ms, p99 %.1f ms (goal p99 <= %.0f ms: %s); console errors: %d%s%s\n",
                percentile(all, 0.5), percentile(all, 0.99), goalMs, percentile(all, 0.99) <= goalMs ? "met" : "MISSED",
                run.errors, run.firstError.isEmpty() ? "" : ", first: ", qPrintable(run.firstError));
    std::printf("  p99 of the first third of the reports %.1f ms, of the last third %.1f ms\n",
                percentile(run.firstThird, 0.99), percentile(run.lastThird, 0.99));
    std::printf("  service process: CPU %.0f%% of one core while writing, RSS %.1f MB (peak %.1f MB); load average %s\n",
                run.serverCpuPercent, run.after.rssMb, run.peakRssMb, qPrintable(run.load));
    std::printf("  processes of consoles: CPU %.0f%% of one core together while writing\n", run.consolesCpuPercent);
    std::printf("  by time of the run (the reports written in it; CPU in percent of one core; late: over %.0f ms):\n",
                goalMs);
    for (size_t i = 0; i < run.spans.size(); ++i) {
        const LiveRun::Span &s = run.spans[i];
        const auto late = std::count_if(s.deliveries.begin(), s.deliveries.end(), [goalMs](double v) { return v > goalMs; });
        const auto percent = [&s](double cpu) { return s.seconds > 0 ? 100.0 * cpu / s.seconds : 0.0; };
        std::printf("    %3zu-%3zu s: p50 %6.1f ms, p99 %6.1f ms, late %6lld of %6zu; CPU service %3.0f%%, consoles %3.0f%%, "
                    "database %3.0f%%; service RSS %.0f MB\n",
                    size_t(LiveRun::spanStart(i)), size_t(LiveRun::spanStart(i + 1)), percentile(s.deliveries, 0.5),
                    percentile(s.deliveries, 0.99), qlonglong(late), s.deliveries.size(), percent(s.serverCpuSeconds),
                    percent(s.consolesCpuSeconds), percent(s.databaseCpuSeconds), s.serverRssMb);
    }
    std::fflush(stdout);
}

// The window of the service's pushes (server.pushWindowMs) given with --push-window; below 0, the
// service's default.
int g_pushWindowMs = -1;

// The service's settings for the consoles of one machine: one account, one address.
QJsonObject serverSettings()
{
    QJsonObject settings{{QStringLiteral("maxConnectionsPerAccount"), 400}, {QStringLiteral("maxConnectionsPerAddress"), 400}};
    if (g_pushWindowMs >= 0)
        settings.insert(QStringLiteral("pushWindowMs"), g_pushWindowMs);
    return settings;
}

QString summaryOf(const LiveRun &run, double goalMs)
{
    if (!run.started)
        return QStringLiteral("%1: did not start").arg(run.name);
    std::vector<double> all = run.tree;
    all.insert(all.end(), run.docs.begin(), run.docs.end());
    return QStringLiteral("%1: p50 %2 ms, p99 %3 ms (goal %4 ms, %5); service CPU %6%, RSS %7 MB")
        .arg(run.name)
        .arg(percentile(all, 0.5), 0, 'f', 1)
        .arg(percentile(all, 0.99), 0, 'f', 1)
        .arg(goalMs, 0, 'f', 0)
        .arg(percentile(all, 0.99) <= goalMs ? QStringLiteral("met") : QStringLiteral("MISSED"))
        .arg(run.serverCpuPercent, 0, 'f', 0)
        .arg(run.after.rssMb, 0, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    int seconds = 20;
    int days = 3;
    int moduleCount = 100;
    bool live = true;
    bool embedded = false;
    bool compare = false;
    QList<int> consoleCounts{20, 100, 200};
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        const QString next = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        if (a == QLatin1String("--seconds"))
            seconds = next.toInt(), ++i;
        else if (a == QLatin1String("--days"))
            days = next.toInt(), ++i;
        else if (a == QLatin1String("--modules"))
            moduleCount = next.toInt(), ++i;
        else if (a == QLatin1String("--push-window"))
            g_pushWindowMs = next.toInt(), ++i;
        else if (a == QLatin1String("--no-live"))
            live = false;
        else if (a == QLatin1String("--embedded"))
            embedded = true;
        else if (a == QLatin1String("--compare"))
            compare = true;
        else if (a == QLatin1String("--consoles")) {
            consoleCounts.clear();
            for (const QString &n : next.split(QLatin1Char(',')))
                consoleCounts << n.toInt();
            ++i;
        }
    }
    std::printf("service benchmark: %d cores, load average %s\n", QThread::idealThreadCount(), qPrintable(bench::loadAverage()));
    std::fflush(stdout);

    bench::BenchCluster cluster;
    if (!cluster.running())
        return 1;
    g_databasePid = cluster.serverPid();
    const QString connection = cluster.createDatabase(QStringLiteral("service_bench"));
    std::printf("database: %s (server process %lld)\n", qPrintable(connection.section(QStringLiteral(" user="), 0, 0)),
                qlonglong(g_databasePid));
    auto owner = admin::openOwnedPgStore(connection);
    auto adminStore = admin::adminStoreOf(owner, connection);
    demo::DemoOptions options;
    options.customer = kCustomer;
    options.modules = moduleCount;
    options.days = days;
    options.untilMs = qv::Clock::nowMs();
    options.password = kPassword;
    {
        QElapsedTimer timer;
        timer.start();
        const demo::DemoReport built = demo::buildDemo(*adminStore, options);
        std::printf("demo: %lld modules, %lld log documents over %d days, built in %.1f s\n", built.modules,
                    built.logDocuments, days, double(timer.elapsed()) / 1000.0);
    }
    bench::await(adminStore->setRolePassword(QStringLiteral("server"), kServerPassword));
    QString serverConnection = connection;
    serverConnection.replace(QStringLiteral("user=postgres"),
                             QStringLiteral("user=qv_template_server password=%1").arg(kServerPassword));

    const qv::Value moduleTree = bench::await(adminStore->realtime()->ref(QStringLiteral("customer/demo/module")).get()).value;
    QStringList modules;
    // The modules that report: the active ones, which the latest-records page follows (the
    // feeder writes for those alone).
    QStringList reporting;
    for (const auto &m : moduleTree.toMap()) {
        modules << m.key;
        if (m.value.toMap().value(QStringLiteral("active")).toBool())
            reporting << m.key;
    }
    if (modules.isEmpty() || reporting.isEmpty()) {
        std::fprintf(stderr, "the demo has no active modules\n");
        return 1;
    }

    // The module's-day loop sends a request a read, more than the service's flood limit takes from
    // one client when the day is short: raised for this service only.
    QJsonObject dayServerSettings = serverSettings();
    dayServerSettings.insert(QStringLiteral("maxMessagesPerSecond"), 100000);
    auto server = std::make_unique<qvtest::ServerProcess>(serverConnection, dayServerSettings);
    bench::ExitCleanup stopServer([&server] { server.reset(); });
    if (server->url().isEmpty()) {
        std::fprintf(stderr, "quorvane-server did not start: %s\n", qPrintable(server->output()));
        return 1;
    }

    // (a) The service's own store in this process, as the service opens it.
    QTemporaryDir work;
    qv::InstallationSettings direct;
    direct.storeUrl = serverConnection;
    direct.storePath = work.filePath(QStringLiteral("direct/store.sqlite"));
    direct.outboxPath = work.filePath(QStringLiteral("outbox"));
    QDir().mkpath(work.filePath(QStringLiteral("direct")));
    const std::shared_ptr<qv::cloud::ServedStore> served = bench::await(qv::cloud::ServedStore::open(direct));
    const qv::cloud::StoreSession session =
        bench::await(served->authority().signIn(adminEmail(), kPassword, QStringLiteral("bench-direct"), {}, {}));
    const qv::cloud::SessionIdentity identity{session.token, session.user.uid, session.user.email};
    g_day.direct = served->documents([identity] { return identity; });
    g_day.directTree = served->tree([identity] { return identity; });
    g_day.owner = owner->adminDocumentDatabase();

    // (b) The console's client of the service.
    qv::cloud::remote::ConnectionOptions remote;
    remote.url = server->url();
    remote.caFile = server->caFile();
    remote.app = QStringLiteral("bench-service");
    auto remoteConnection = qv::cloud::remote::RemoteConnection::open(remote);
    auto remoteAuth = qv::cloud::remote::RemoteAuth::create(remoteConnection, remote.url, remote.app,
                                                            work.filePath(QStringLiteral("sessions")));
    g_day.service = std::make_shared<qv::cloud::remote::RemoteDocumentDatabase>(remoteConnection);
    remoteConnection->start();
    bench::await(remoteConnection->firstAttempt());
    bench::await(remoteAuth->signInWithEmailAndPassword(adminEmail(), kPassword));

    // Yesterday, whole, of the module in the middle of the list.
    g_day.module = modules.at(modules.size() / 2);
    const QDate yesterday = qv::Clock::localFromMs(qv::Clock::nowMs()).date().addDays(-1);
    g_day.startMs = QDateTime(yesterday, QTime(0, 0), qv::Clock::localZone()).toMSecsSinceEpoch();
    g_day.endMs = QDateTime(yesterday, QTime(23, 59), qv::Clock::localZone()).toMSecsSinceEpoch();

    {
        // The raw read goes through the index the store's own plan of the query names.
        const qv::cloud::DocumentQuery day = moduleDay(*g_day.direct).query();
        const QStringList plan = bench::await(owner->run<QStringList>(
            [day](qv::cloud::postgres::PgContext &ctx) { return ctx.documents().explain(day); }));
        const QStringList layout = bench::await(owner->run<QStringList>(
            [](qv::cloud::postgres::PgContext &ctx) { return qv::cloud::postgres::storedKeyLayout(ctx.db()); }));
        g_day.raw = std::make_unique<bench::PgIndexedRead>(
            connection, layout,
            bench::IndexedRows{kLog, QStringLiteral("TL"), g_day.module, QStringLiteral("DT"), day.filters.at(1).value.toInt(),
                               day.filters.at(2).value.toInt()},
            plan);
        g_day.connection = connection;
        g_day.layout = layout;
        g_day.plan = plan;
        for (const QString &m : modules) {
            if (m != g_day.module)
                g_day.unread << m;
        }
        std::printf("the store's plan: %s\nthe raw read's plan: %s\n", qPrintable(plan.join(QStringLiteral("; "))),
                    qPrintable(g_day.raw->plan().join(QStringLiteral("; "))));
    }
    std::printf("\n== 1. A module's day (%s, %s): PostgreSQL directly vs through the service vs the raw indexed read ==\n",
                qPrintable(g_day.module), qPrintable(yesterday.toString(Qt::ISODate)));
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    QStringList summary;
    if (g_day.directMs > 0 && g_day.serviceMs > 0) {
        const double ratio = g_day.serviceMs / g_day.directMs;
        summary << QStringLiteral("module's day (%1 rows): direct %2 ms, through the service %3 ms, ratio %4 (goal <= 1.5, %5)")
                       .arg(g_day.rows)
                       .arg(g_day.directMs, 0, 'f', 2)
                       .arg(g_day.serviceMs, 0, 'f', 2)
                       .arg(ratio, 0, 'f', 2)
                       .arg(ratio <= 1.5 ? QStringLiteral("met") : QStringLiteral("MISSED"));
    }
    if (g_day.turnsRawMs > 0 && g_day.turnsServiceMs > 0) {
        const double ratio = g_day.turnsServiceMs / g_day.turnsRawMs;
        summary << QStringLiteral("module's day (%1 rows) read again from the calling thread, taking turns with the raw "
                                  "indexed read (%2 ms): through the service %3 ms, ratio %4 (goal <= 2, %5); directly %6 "
                                  "ms, ratio %7; as the database's owner %8 ms, ratio %9")
                       .arg(g_day.rows)
                       .arg(g_day.turnsRawMs, 0, 'f', 3)
                       .arg(g_day.turnsServiceMs, 0, 'f', 3)
                       .arg(ratio, 0, 'f', 2)
                       .arg(ratio <= 2 ? QStringLiteral("met") : QStringLiteral("MISSED"))
                       .arg(g_day.turnsDirectMs, 0, 'f', 3)
                       .arg(g_day.turnsDirectMs / g_day.turnsRawMs, 0, 'f', 2)
                       .arg(g_day.turnsOwnerMs, 0, 'f', 3)
                       .arg(g_day.turnsOwnerMs / g_day.turnsRawMs, 0, 'f', 2);
    }
    if (g_day.firstRawMs > 0) {
        summary << QStringLiteral("module's day (%1 rows, median) first read, %2 modules' days each read once, taking turns "
                                  "with the raw indexed read of its rows (%3 ms): through the service %4 ms, ratio %5; "
                                  "directly %6 ms, ratio %7; as the database's owner %8 ms, ratio %9 (medians of each "
                                  "read's ratio)")
                       .arg(g_day.firstRows)
                       .arg(kFirstReads)
                       .arg(g_day.firstRawMs, 0, 'f', 3)
                       .arg(g_day.firstServiceMs, 0, 'f', 3)
                       .arg(g_day.firstServiceRatio, 0, 'f', 2)
                       .arg(g_day.firstDirectMs, 0, 'f', 3)
                       .arg(g_day.firstDirectRatio, 0, 'f', 2)
                       .arg(g_day.firstOwnerMs, 0, 'f', 3)
                       .arg(g_day.firstOwnerRatio, 0, 'f', 2);
    }
    if (g_day.turnsDirectMs > 0 && g_day.turnsServiceMs > 0) {
        const double ratio = g_day.turnsServiceMs / g_day.turnsDirectMs;
        summary << QStringLiteral("module's day, the two taking turns: direct %1 ms, through the service %2 ms (medians), "
                                  "ratio %3 (goal <= 1.5, %4)")
                       .arg(g_day.turnsDirectMs, 0, 'f', 2)
                       .arg(g_day.turnsServiceMs, 0, 'f', 2)
                       .arg(ratio, 0, 'f', 2)
                       .arg(ratio <= 1.5 ? QStringLiteral("met") : QStringLiteral("MISSED"));
    }
    remoteConnection.reset();
    remoteAuth.reset();
    g_day.service.reset();
    g_day.direct.reset();
    g_day.directTree.reset();
    g_day.owner.reset();
    g_day.raw.reset();
    served->close();

    if (live) {
        std::printf("\n== 2 and 3. Commit to listening consoles, PostgreSQL behind the service (%zu active modules, each "
                    "every %d s; %d s a run) ==\n",
                    size_t(reporting.size()), kReportEveryMs / 1000, seconds);
        std::fflush(stdout);
        server.reset();
        Writer writer(adminStore, kCustomer, reporting);
        // With --compare, each count of consoles runs twice in turn: first with consoles of the
        // protocol before listener changes, which hear every result whole, then with the newest.
        const QList<int> protocols = compare ? QList<int>{qv::cloud::remote::kListenerChangesSince - 1, 0} : QList<int>{0};
        for (const int consoles : std::as_const(consoleCounts)) {
            const double goal = consoles <= 20 ? 250 : 500;
            for (const int protocol : protocols) {
                // A service of its own for each run, so that its memory is that run's.
                qvtest::ServerProcess fresh(serverConnection, serverSettings());
                bench::ExitCleanup stopFresh([&fresh] {
                    fresh.thaw();
                    fresh.stop();
                });
                if (fresh.url().isEmpty())
                    return 1;
                const QString name = QStringLiteral("postgres, %1 consoles%2")
                                         .arg(consoles)
                                         .arg(!compare ? QString()
                                              : protocol ? QStringLiteral(", whole results")
                                                         : QStringLiteral(", changes"));
                const LiveRun run = runLive(name, fresh, writer, consoles, seconds, false, protocol);
                printLive(run, goal);
                summary << summaryOf(run, goal);
            }
        }
    }
    server.reset();
    owner->close();

    if (live && embedded) {
        std::printf("\n== 2. Commit to listening consoles, an embedded store file behind the service ==\n");
        const QString file = work.filePath(QStringLiteral("embedded/store.sqlite"));
        QDir().mkpath(work.filePath(QStringLiteral("embedded")));
        auto store = qv::cloud::embedded::EmbeddedStore::open(file);
        demo::DemoOptions small = options;
        small.days = 1;
        demo::buildDemo(*store, small);
        auto fileServer = std::make_unique<qvtest::ServerProcess>(file, serverSettings());
        bench::ExitCleanup stopFileServer([&fileServer] { fileServer.reset(); });
        if (!fileServer->url().isEmpty()) {
            Writer writer(admin::adminStoreOf(store), kCustomer, reporting);
            const LiveRun run = runLive(QStringLiteral("embedded file, 20 consoles"), *fileServer, writer, 20, seconds, true);
            printLive(run, 250);
            summary << summaryOf(run, 250);
        }
        fileServer.reset();
        store->close();
    }

    std::printf("\n== Summary (load average %s) ==\n", qPrintable(bench::loadAverage()));
    for (const QString &line : std::as_const(summary))
        std::printf("SUMMARY %s\n", qPrintable(line));
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
