// Telemetry queries of the document store on a month of log: 500 modules over 30 days, about
// 1,000,000 documents, on the embedded store and, side by side, on PostgreSQL when
// QUORVANE_BENCH_PG gives a server (a libpq connection as a role that may create databases; the
// benchmark makes the database qv_bench_store there afresh each run). Both stores hold the same
// data, built by the demo customer's generator from one seed. Each query is timed on the store's
// thread and, with the console's way of reading, from the calling thread (the query's get() through
// the store's document database, its result handed to this thread's event loop; on the embedded
// store as a signed-in user of the customer, judged by the access rules, and read on the calling
// thread's own connection of the file, with no hand-off to the store's thread), and both are held
// against the best raw read of the same rows (bench_raw_reads.h: one prepared SELECT of their
// stored bodies through the index the store's query uses, bodies copied out). The ratios are
// printed; the goal for a module's day from the calling thread is at most 2. A query's result is
// freed apart from its reading, which its reader does later on its own thread (freeing_ms). The
// stored bodies of the rows are also decoded alone, and the time a record is printed.
//
// The embedded store is built into $QUORVANE_BENCH_STORE (default: a file in the temp folder) and
// reused once it holds the whole month.

#include "bench_await.h"
#include "bench_raw_reads.h"

#include "admin_store.h"
#include "demo_generator.h"

#include <qv/async.h>
#include <qv/cloud/embedded/document_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_document_store.h>
#include <qv/cloud/postgres/pg_schema.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/json.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace {

using qv::RecordMap;
using qv::Value;
using qv::cloud::DocumentQuery;
using qv::cloud::FieldFilter;
using qv::cloud::embedded::EmbeddedStore;
using qv::cloud::embedded::Identity;
using qv::cloud::embedded::StoreContext;
using qv::cloud::postgres::PgContext;
using qv::cloud::postgres::PgStore;

constexpr int kModules = 500;
constexpr int kDays = 30;
constexpr qint64 kFirstDay = 1714521600; // 2024-05-01 00:00 UTC, seconds
const QString kLog = QStringLiteral("customerData/bench/logData");
const QString kPgDatabase = QStringLiteral("qv_bench_store");
// The user the calling thread reads as on the embedded store: an account of the customer, which
// the access rules judge as they judge a console's user.
const QString kReaderUid = QStringLiteral("qv-bench-reader");

QString moduleId(int m)
{
    return QStringLiteral("TS%1").arg(1001 + m, 4, 10, QLatin1Char('0'));
}

template<class T>
T wait(const qv::Future<T> &f)
{
    f.waitForFinished(3600000);
    if (!f.isFinished() || f.hasError()) {
        std::fprintf(stderr, "store error: %s\n", qPrintable(f.error().message));
        std::exit(1);
    }
    return f.value();
}

// The demo customer at benchmark scale: 500 modules reporting over 30 days, ending with the 30th.
void buildStore(admin::AdminStore &store)
{
    demo::DemoOptions options;
    options.customer = QStringLiteral("bench");
    options.setScale(kModules, kDays);
    options.untilMs = (kFirstDay + kDays * 86400) * 1000 - 60000;
    try {
        const demo::DemoReport report = demo::buildDemo(store, options, [](int day, int days) {
            std::fprintf(stderr, "\rbuilding the log: day %d of %d", day, days);
        });
        std::fprintf(stderr, "\nbuilt %lld log documents in %.1f s\n", report.logDocuments, report.seconds);
    } catch (const qv::Error &e) {
        std::fprintf(stderr, "\nstore error: %s\n", qPrintable(e.message));
        std::exit(1);
    }
}

// The demo writes its modules last: with them in place, the store is complete.
bool storeBuilt(admin::AdminStore &store)
{
    const auto f = store.realtime()->ref(QStringLiteral("customer/bench/module/") + moduleId(0)).get();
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

// The rows of a query of one of the shapes above (a text equal, DT in a range), for the raw read.
bench::IndexedRows rowsOf(const DocumentQuery &q)
{
    return {q.collectionPath, q.filters.at(0).field, q.filters.at(0).value.toString(), q.filters.at(1).field,
            q.filters.at(1).value.toInt(), q.filters.at(2).value.toInt()};
}

qsizetype decodedSize(const QByteArray &body)
{
    return qv::fromJson(body, nullptr, qv::JsonOptions{.tagged = true, .lenient = true}).value_or(Value()).size();
}

struct QueryTimes
{
    qint64 readyNs = 0;
    qint64 freeingNs = 0;
    qsizetype rows = 0;
};

// One back end's store as the benchmarks time it.
class Backend
{
public:
    virtual ~Backend() = default;
    virtual std::string name() const = 0;
    virtual QStringList explain(const DocumentQuery &q) = 0;
    // Timed on the store's own thread, so that the hop there and back is not counted.
    virtual QueryTimes query(const DocumentQuery &q) = 0;
    // The document database a console reads the store through.
    virtual qv::cloud::DocumentDatabase &documents() = 0;
    // The best raw read of the query's rows, made once per query and read again at each call.
    virtual std::function<bench::RawRead()> rawReader(const DocumentQuery &q) = 0;
    virtual QStringList ids(const DocumentQuery &q) = 0;
    virtual qint64 documentCount() = 0;
    // A task that does nothing on the store's thread, its answer handed back through this thread's
    // event loop: the hop there and back alone.
    virtual void roundTrip() = 0;
    // Forgets the documents the store keeps decoded, so that its next read decodes every row.
    virtual void forgetDecoded() = 0;
};

// Runs fn on the store's worker; the query's result is freed apart from its reading.
template<class Store, class Context>
QueryTimes timedQuery(Store &store, const DocumentQuery &q)
{
    return wait(store.template run<QueryTimes>([q](Context &ctx) {
        QElapsedTimer timer;
        timer.start();
        auto result = std::make_optional(ctx.documents().query(q));
        QueryTimes t;
        t.readyNs = timer.nsecsElapsed();
        t.rows = result->docs.size();
        result.reset();
        t.freeingNs = timer.nsecsElapsed() - t.readyNs;
        return t;
    }));
}

template<class Store, class Context>
QStringList resultIds(Store &store, const DocumentQuery &q)
{
    return wait(store.template run<QStringList>([q](Context &ctx) {
        QStringList ids;
        for (const auto &d : ctx.documents().query(q).docs)
            ids << d.id;
        return ids;
    }));
}

template<class Reader, class... Args>
std::function<bench::RawRead()> shareReader(Args &&...args)
{
    auto reader = std::make_shared<Reader>(std::forward<Args>(args)...);
    std::fprintf(stderr, "raw read: %s\n", qPrintable(reader->plan().join(QStringLiteral("; "))));
    return [reader] { return reader->read(); };
}

class EmbeddedBackend : public Backend
{
public:
    explicit EmbeddedBackend(std::shared_ptr<EmbeddedStore> store)
        : m_store(std::move(store)),
          m_documents(m_store->documentDatabase([] { return Identity::user(kReaderUid, QString()); }))
    {
    }
    std::string name() const override { return "embedded"; }
    QStringList explain(const DocumentQuery &q) override
    {
        return wait(m_store->run<QStringList>([q](StoreContext &ctx) { return ctx.documents().explain(q); }));
    }
    QueryTimes query(const DocumentQuery &q) override { return timedQuery<EmbeddedStore, StoreContext>(*m_store, q); }
    qv::cloud::DocumentDatabase &documents() override { return *m_documents; }
    std::function<bench::RawRead()> rawReader(const DocumentQuery &q) override
    {
        return shareReader<bench::SqliteIndexedRead>(m_store->path(), rowsOf(q), explain(q));
    }
    QStringList ids(const DocumentQuery &q) override { return resultIds<EmbeddedStore, StoreContext>(*m_store, q); }
    void roundTrip() override { bench::awaitOnLoop(m_store->run<int>([](StoreContext &) { return 0; })); }
    // The calling thread's read connections too, which serve its reads when it has nothing queued
    // on the store's thread.
    void forgetDecoded() override { wait(m_store->forgetDecoded()); }
    qint64 documentCount() override
    {
        return wait(m_store->run<qint64>([](StoreContext &ctx) {
            auto st = ctx.db().prepare(QStringLiteral("SELECT count(*) FROM doc_rows"));
            return st.step() ? st.intAt(0) : 0;
        }));
    }

private:
    std::shared_ptr<EmbeddedStore> m_store;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_documents;
};

class PostgresBackend : public Backend
{
public:
    PostgresBackend(std::shared_ptr<PgStore> store, const QString &connection)
        : m_store(std::move(store)), m_connection(connection), m_documents(m_store->adminDocumentDatabase())
    {
    }
    std::string name() const override { return "postgres"; }
    QStringList explain(const DocumentQuery &q) override
    {
        return wait(m_store->run<QStringList>([q](PgContext &ctx) { return ctx.documents().explain(q); }));
    }
    QueryTimes query(const DocumentQuery &q) override { return timedQuery<PgStore, PgContext>(*m_store, q); }
    qv::cloud::DocumentDatabase &documents() override { return *m_documents; }
    std::function<bench::RawRead()> rawReader(const DocumentQuery &q) override
    {
        const QStringList layout = wait(m_store->run<QStringList>(
            [](PgContext &ctx) { return qv::cloud::postgres::storedKeyLayout(ctx.db()); }));
        return shareReader<bench::PgIndexedRead>(m_connection, layout, rowsOf(q), explain(q));
    }
    QStringList ids(const DocumentQuery &q) override { return resultIds<PgStore, PgContext>(*m_store, q); }
    void roundTrip() override { bench::awaitOnLoop(m_store->run<int>([](PgContext &) { return 0; })); }
    void forgetDecoded() override
    {
        wait(m_store->run<int>([](PgContext &ctx) {
            ctx.documents().decodedRecords().clear();
            return 0;
        }));
    }
    qint64 documentCount() override
    {
        return wait(m_store->run<qint64>(
            [](PgContext &ctx) { return ctx.db().exec(QStringLiteral("SELECT count(*) FROM qv.doc_rows")).integer(0, 0); }));
    }

private:
    std::shared_ptr<PgStore> m_store;
    QString m_connection;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_documents;
};

// The store's query on its own thread.
void runQuery(benchmark::State &state, Backend &backend, const DocumentQuery &q)
{
    state.SetLabel(backend.explain(q).join(QStringLiteral("; ")).toStdString());
    qsizetype rows = 0;
    double freedNs = 0;
    for (auto _ : state) {
        const QueryTimes t = backend.query(q);
        rows = t.rows;
        freedNs += double(t.freeingNs);
        state.SetIterationTime(double(t.readyNs) * 1e-9);
    }
    state.counters["rows"] = double(rows);
    state.counters["freeing_ms"] = freedNs / 1e6 / double(state.iterations());
}

// The query as a console reads it, from this thread: get() through the store's document database,
// the result handed back through this thread's event loop. The raw read of the same rows takes
// turns with it, query by query, so that both meet the same load; the medians of both are kept.
// A first read finds nothing the store decoded before (it forgets what it kept, untimed); a read
// again finds the rows the read before it decoded.
void runFromCaller(benchmark::State &state, Backend &backend, const DocumentQuery &q,
                   const std::function<bench::RawRead()> &raw, bool first)
{
    const qv::cloud::Query query(backend.documents().shared_from_this(), q);
    std::vector<double> store;
    std::vector<double> floor;
    qsizetype rows = 0;
    qsizetype rawRows = 0;
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            backend.forgetDecoded();
            state.ResumeTiming();
        }
        QElapsedTimer timer;
        timer.start();
        const qv::cloud::QuerySnapshot s = bench::awaitOnLoop(query.get());
        const qint64 ns = timer.nsecsElapsed();
        store.push_back(double(ns) / 1e6);
        rows = s.docs.size();
        const bench::RawRead r = raw();
        floor.push_back(double(r.ns) / 1e6);
        rawRows = r.bodies.size();
        state.SetIterationTime(double(ns) * 1e-9);
    }
    if (rows != rawRows) {
        state.SkipWithError("the raw read found other rows than the query");
        return;
    }
    std::sort(store.begin(), store.end());
    std::sort(floor.begin(), floor.end());
    state.counters["rows"] = double(rows);
    state.counters["median_ms"] = store[store.size() / 2];
    state.counters["raw_median_ms"] = floor[floor.size() / 2];
}

// Where the time from the calling thread goes beside the rows: the hop to the store's thread and
// back alone, and a query that finds nothing (a module without records), from the calling thread.
void runRoundTrip(benchmark::State &state, Backend &backend)
{
    for (auto _ : state)
        backend.roundTrip();
}

void runEmptyFromCaller(benchmark::State &state, Backend &backend, DocumentQuery q)
{
    q.filters[0].value = Value("no-such-module");
    const qv::cloud::Query query(backend.documents().shared_from_this(), q);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::awaitOnLoop(query.get()));
}

// The raw read alone, and with the records decoded as a query returns them.
void runRawRead(benchmark::State &state, const std::function<bench::RawRead()> &raw, bool decode)
{
    qsizetype rows = 0;
    for (auto _ : state) {
        const bench::RawRead r = raw();
        qint64 ns = r.ns;
        if (decode) {
            QElapsedTimer timer;
            timer.start();
            qsizetype n = 0;
            for (const QByteArray &body : r.bodies)
                n += decodedSize(body);
            benchmark::DoNotOptimize(n);
            ns += timer.nsecsElapsed();
        }
        rows = r.bodies.size();
        state.SetIterationTime(double(ns) * 1e-9);
    }
    state.counters["rows"] = double(rows);
}

// Decoding alone, on this thread, of bodies read beforehand, as a query's reader decodes them.
void runDecode(benchmark::State &state, const QList<QByteArray> &bodies)
{
    for (auto _ : state) {
        qsizetype fields = 0;
        for (const QByteArray &body : bodies)
            fields += decodedSize(body);
        benchmark::DoNotOptimize(fields);
    }
    state.counters["rows"] = double(bodies.size());
}

// Prints each query's time as a multiple of the raw indexed read of the same rows, per back end,
// and PostgreSQL's query time as a multiple of the embedded store's.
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
            // With repetitions, the counters of their median; the other aggregates are not times.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            for (const char *counter : {"rows", "freeing_ms", "median_ms", "raw_median_ms"}) {
                if (const auto c = r.counters.find(counter); c != r.counters.end())
                    m_counters[name][counter] = c->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto find = [this](const std::string &prefix) -> std::string {
            for (const auto &[name, ms] : m_ms) {
                if (name == prefix || name.rfind(prefix + "/", 0) == 0)
                    return name;
            }
            return {};
        };
        const auto time = [&](const std::string &prefix) {
            const std::string name = find(prefix);
            return name.empty() ? 0.0 : m_ms[name];
        };
        const auto counter = [&](const std::string &prefix, const char *c) {
            const std::string name = find(prefix);
            return name.empty() ? 0.0 : m_counters[name][c];
        };
        for (const char *backend : {"embedded", "postgres"}) {
            for (const char *query : {"EngineOnDay", "ModuleDay"}) {
                const std::string name = std::string(backend) + "/" + query;
                const double rows = std::max(counter(name + "/decode", "rows"), counter(name + "/fromCaller", "rows"));
                const double q = time(name + "/query");
                const double raw = time(name + "/rawIndexedRead");
                const double decoded = time(name + "/rawIndexedReadDecoded");
                const double freeing = counter(name + "/query", "freeing_ms");
                if (q > 0 && raw > 0 && decoded > 0)
                    std::printf("%-21s %4.0f rows, on the store's thread: %.3f ms, %.2f x the raw indexed read (%.3f "
                                "ms; with the result freed too: %.2f x; with the records decoded: %.2f x)\n",
                                name.c_str(), rows, q, q / raw, raw, (q + freeing) / raw, q / decoded);
                const double callerMs = counter(name + "/fromCaller", "median_ms");
                const double callerRaw = counter(name + "/fromCaller", "raw_median_ms");
                const double firstMs = counter(name + "/firstFromCaller", "median_ms");
                const double firstRaw = counter(name + "/firstFromCaller", "raw_median_ms");
                if (callerMs > 0 && callerRaw > 0 && firstMs > 0 && firstRaw > 0)
                    std::printf("%-21s %4.0f rows, from the calling thread, read again: %.3f ms, %.2f x the raw "
                                "indexed read (%.3f ms; medians, taking turns; goal <= 2: %s); first read: %.3f ms, "
                                "%.2f x (raw %.3f ms)\n",
                                name.c_str(), rows, callerMs, callerMs / callerRaw, callerRaw,
                                callerMs / callerRaw <= 2 ? "met" : "MISSED", firstMs, firstMs / firstRaw, firstRaw);
                const double decoding = time(name + "/decode");
                if (decoding > 0 && rows > 0)
                    std::printf("%-21s decoding a record: %.2f us\n", name.c_str(), decoding * 1000 / rows);
            }
        }
        for (const char *query : {"EngineOnDay", "ModuleDay"}) {
            const double embedded = time(std::string("embedded/") + query + "/query");
            const double postgres = time(std::string("postgres/") + query + "/query");
            if (embedded > 0 && postgres > 0)
                std::printf("%-21s PostgreSQL / embedded query: %.2f (%.2f ms / %.2f ms)\n", query, postgres / embedded,
                            postgres, embedded);
        }
        std::printf("load average %s\n", qPrintable(loadAverage()));
    }

private:
    static QString loadAverage()
    {
        QFile f(QStringLiteral("/proc/loadavg"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
    }

    std::map<std::string, double> m_ms;
    std::map<std::string, std::map<std::string, double>> m_counters;
    std::set<std::string> m_medians;
};

std::shared_ptr<EmbeddedStore> openEmbedded(const QString &path)
{
    auto store = EmbeddedStore::open(path);
    wait(store->ready());
    return store;
}

// The embedded store of the month, built when the file does not hold it whole.
std::shared_ptr<EmbeddedStore> embeddedStore()
{
    QString path = qEnvironmentVariable("QUORVANE_BENCH_STORE");
    if (path.isEmpty())
        path = QDir::temp().filePath(QStringLiteral("quorvane-bench-store.sqlite"));
    auto store = openEmbedded(path);
    if (!storeBuilt(*admin::adminStoreOf(store))) {
        store.reset();
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
        store = openEmbedded(path);
        buildStore(*admin::adminStoreOf(store));
    }
    std::fprintf(stderr, "embedded store %s\n", qPrintable(path));
    return store;
}

// The account the calling thread reads the embedded store as: a user of the customer.
void addReader(EmbeddedStore &store)
{
    wait(store.adminRealtimeDatabase()
             ->ref(QStringLiteral("usr/") + kReaderUid)
             .set(Value(RecordMap{{QStringLiteral("bid"), Value("bench")}, {QStringLiteral("type"), Value(0)}})));
}

// The month in a new database of the server QUORVANE_BENCH_PG names, and its connection; none when
// it names none.
std::pair<std::shared_ptr<PgStore>, QString> postgresStore()
{
    const QString server = qEnvironmentVariable("QUORVANE_BENCH_PG");
    if (server.isEmpty()) {
        std::fprintf(stderr, "QUORVANE_BENCH_PG is not set: PostgreSQL is left out.\n");
        return {};
    }
    try {
        {
            qv::cloud::postgres::PgConnection db;
            db.open(server + QStringLiteral(" dbname=postgres"));
            db.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(kPgDatabase));
            db.exec(QStringLiteral("CREATE DATABASE %1").arg(kPgDatabase));
        }
        const QString connection = server + QStringLiteral(" dbname=") + kPgDatabase;
        auto store = admin::openOwnedPgStore(connection);
        buildStore(*admin::adminStoreOf(store, connection));
        wait(store->run<qv::Unit>([](PgContext &ctx) {
            ctx.db().exec(QStringLiteral("VACUUM ANALYZE qv.doc_rows"));
            return qv::Unit{};
        }));
        std::fprintf(stderr, "PostgreSQL store %s\n", qPrintable(admin::withoutPassword(connection)));
        return {store, connection};
    } catch (const qv::Error &e) {
        std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(e.message));
        std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::unique_ptr<Backend>> backends;
    {
        auto embedded = embeddedStore();
        addReader(*embedded);
        backends.push_back(std::make_unique<EmbeddedBackend>(std::move(embedded)));
    }
    if (auto [pg, connection] = postgresStore(); pg)
        backends.push_back(std::make_unique<PostgresBackend>(std::move(pg), connection));

    const DocumentQuery engine = engineOnDay();
    const DocumentQuery module = moduleDay();
    for (const auto &backend : backends) {
        std::fprintf(stderr, "%s: %lld documents\n", backend->name().c_str(), backend->documentCount());
        // The first run of a query shape may build the index it needs; keep that out of the timings.
        QElapsedTimer indexTimer;
        indexTimer.start();
        backend->ids(engine);
        backend->ids(module);
        std::fprintf(stderr, "%s: first runs %.1f s\n", backend->name().c_str(), indexTimer.elapsed() / 1000.0);
    }

    for (const auto &backend : backends) {
        Backend *b = backend.get();
        benchmark::RegisterBenchmark((b->name() + "/roundTrip").c_str(), [b](benchmark::State &s) { runRoundTrip(s, *b); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((b->name() + "/ModuleDay/emptyFromCaller").c_str(),
                                     [b, q = module](benchmark::State &s) { runEmptyFromCaller(s, *b, q); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const auto &[name, query] :
             {std::pair{std::string("EngineOnDay"), engine}, std::pair{std::string("ModuleDay"), module}}) {
            const std::string prefix = b->name() + "/" + name;
            const std::function<bench::RawRead()> raw = b->rawReader(query);
            benchmark::RegisterBenchmark((prefix + "/query").c_str(), [b, q = query](benchmark::State &s) { runQuery(s, *b, q); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((prefix + "/firstFromCaller").c_str(),
                                         [b, q = query, raw](benchmark::State &s) { runFromCaller(s, *b, q, raw, true); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((prefix + "/fromCaller").c_str(),
                                         [b, q = query, raw](benchmark::State &s) { runFromCaller(s, *b, q, raw, false); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((prefix + "/rawIndexedRead").c_str(),
                                         [raw](benchmark::State &s) { runRawRead(s, raw, false); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((prefix + "/rawIndexedReadDecoded").c_str(),
                                         [raw](benchmark::State &s) { runRawRead(s, raw, true); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((prefix + "/decode").c_str(), [bodies = raw().bodies](benchmark::State &s) {
                runDecode(s, bodies);
            })->Unit(benchmark::kMillisecond);
        }
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    backends.clear();
    return 0;
}
