// Telemetry queries of the document store on a month of log: 500 modules over 30 days, about
// 1,000,000 documents, on the embedded store and, side by side, on PostgreSQL when
// QUORVANE_BENCH_PG gives a server (a libpq connection as a role that may create databases; the
// benchmark makes the database qv_bench_store there afresh each run). Both stores hold the same
// data, built by the demo customer's generator from one seed. Each query is also timed as the plain
// read of the same rows by primary key (on PostgreSQL: one SQL statement on the same server), and
// the ratio of the two is reported. A query is timed until its result is ready; freeing the result,
// which its reader does later on its own thread, is reported apart (freeing_ms) and in a second
// ratio. The stored bodies of the rows are also decoded alone, and the time a record is printed.
//
// The embedded store is built into $QUORVANE_BENCH_STORE (default: a file in the temp folder) and
// reused once it holds the whole month.

#include "admin_store.h"
#include "demo_generator.h"

#include <qv/async.h>
#include <qv/cloud/embedded/document_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_document_store.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/json.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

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
using qv::cloud::embedded::StoreContext;
using qv::cloud::postgres::PgContext;
using qv::cloud::postgres::PgStore;

constexpr int kModules = 500;
constexpr int kDays = 30;
constexpr qint64 kFirstDay = 1714521600; // 2024-05-01 00:00 UTC, seconds
const QString kLog = QStringLiteral("customerData/bench/logData");
const QString kPgDatabase = QStringLiteral("qv_bench_store");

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

// One back end's store as the benchmarks time it. Times are taken on the store's own thread, so
// that the hop there and back is not counted.
class Backend
{
public:
    virtual ~Backend() = default;
    virtual std::string name() const = 0;
    virtual QStringList explain(const DocumentQuery &q) = 0;
    virtual QueryTimes query(const DocumentQuery &q) = 0;
    virtual QStringList ids(const DocumentQuery &q) = 0;
    // The stored bodies of the ids read by primary key, handed to `use`; the time taken, ns.
    virtual qint64 readBodies(const QStringList &ids, std::function<void(const QByteArray &)> use) = 0;
    virtual qint64 documentCount() = 0;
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

class EmbeddedBackend : public Backend
{
public:
    explicit EmbeddedBackend(std::shared_ptr<EmbeddedStore> store) : m_store(std::move(store)) {}
    std::string name() const override { return "embedded"; }
    QStringList explain(const DocumentQuery &q) override
    {
        return wait(m_store->run<QStringList>([q](StoreContext &ctx) { return ctx.documents().explain(q); }));
    }
    QueryTimes query(const DocumentQuery &q) override { return timedQuery<EmbeddedStore, StoreContext>(*m_store, q); }
    QStringList ids(const DocumentQuery &q) override { return resultIds<EmbeddedStore, StoreContext>(*m_store, q); }
    // One by one, each by its primary key, as SQLite reads rows in process.
    qint64 readBodies(const QStringList &ids, std::function<void(const QByteArray &)> use) override
    {
        return wait(m_store->run<qint64>([ids, use](StoreContext &ctx) {
            QElapsedTimer timer;
            timer.start();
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
            return timer.nsecsElapsed();
        }));
    }
    qint64 documentCount() override
    {
        return wait(m_store->run<qint64>([](StoreContext &ctx) {
            auto st = ctx.db().prepare(QStringLiteral("SELECT count(*) FROM doc_rows"));
            return st.step() ? st.intAt(0) : 0;
        }));
    }

private:
    std::shared_ptr<EmbeddedStore> m_store;
};

class PostgresBackend : public Backend
{
public:
    explicit PostgresBackend(std::shared_ptr<PgStore> store) : m_store(std::move(store)) {}
    std::string name() const override { return "postgres"; }
    QStringList explain(const DocumentQuery &q) override
    {
        return wait(m_store->run<QStringList>([q](PgContext &ctx) { return ctx.documents().explain(q); }));
    }
    QueryTimes query(const DocumentQuery &q) override { return timedQuery<PgStore, PgContext>(*m_store, q); }
    QStringList ids(const DocumentQuery &q) override { return resultIds<PgStore, PgContext>(*m_store, q); }
    // The raw SQL read of the same rows: one statement by primary key on the same server.
    qint64 readBodies(const QStringList &ids, std::function<void(const QByteArray &)> use) override
    {
        return wait(m_store->run<qint64>([ids, use](PgContext &ctx) {
            QElapsedTimer timer;
            timer.start();
            // Ids hold no control characters: a line break separates them.
            const auto r = ctx.db().exec(QStringLiteral("SELECT body FROM qv.doc_rows WHERE coll_key = left($1, 128) "
                                                        "AND coll = $1 AND id = ANY (string_to_array($2, E'\\n'))"),
                                         {kLog, ids.join(QLatin1Char('\n'))});
            for (int i = 0; i < r.rows(); ++i)
                use(r.utf8(i, 0));
            return timer.nsecsElapsed();
        }));
    }
    qint64 documentCount() override
    {
        return wait(m_store->run<qint64>(
            [](PgContext &ctx) { return ctx.db().exec(QStringLiteral("SELECT count(*) FROM qv.doc_rows")).integer(0, 0); }));
    }

private:
    std::shared_ptr<PgStore> m_store;
};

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

// The same rows read by primary key, the body returned as text or, with `decode`, turned into
// records as a query returns them.
void runPrimaryKeyReads(benchmark::State &state, Backend &backend, const DocumentQuery &q, bool decode)
{
    const QStringList ids = backend.ids(q);
    for (auto _ : state) {
        qsizetype n = 0;
        const qint64 ns = backend.readBodies(ids, [&n, decode](const QByteArray &body) {
            n += decode ? decodedSize(body) : body.size();
        });
        benchmark::DoNotOptimize(n);
        state.SetIterationTime(double(ns) * 1e-9);
    }
    state.counters["rows"] = double(ids.size());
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

// Prints each query's time as a multiple of the primary-key reads of the same rows, per back end,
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
        for (const char *backend : {"embedded", "postgres"}) {
            for (const char *query : {"EngineOnDay", "ModuleDay"}) {
                const std::string name = std::string(backend) + "/" + query;
                const double q = time(name + "/query");
                const double pk = time(name + "/primaryKeyReads");
                const double decoded = time(name + "/primaryKeyReadsDecoded");
                double freeing = 0;
                for (const auto &[run, ms] : m_freeingMs) {
                    if (run.rfind(name + "/query", 0) == 0)
                        freeing = ms;
                }
                if (q > 0 && pk > 0 && decoded > 0)
                    std::printf("%-21s query / primary-key reads of the same rows: %.2f (with the result freed too: "
                                "%.2f; with the records decoded: %.2f)\n",
                                name.c_str(), q / pk, (q + freeing) / pk, q / decoded);
                const double decoding = time(name + "/decode");
                const double rows = m_rows[name + "/decode"];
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
    }

private:
    std::map<std::string, double> m_ms;
    std::map<std::string, double> m_rows;
    std::map<std::string, double> m_freeingMs;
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

// The month in a new database of the server QUORVANE_BENCH_PG names; none when it names none.
std::shared_ptr<PgStore> postgresStore()
{
    const QString server = qEnvironmentVariable("QUORVANE_BENCH_PG");
    if (server.isEmpty()) {
        std::fprintf(stderr, "QUORVANE_BENCH_PG is not set: PostgreSQL is left out.\n");
        return nullptr;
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
        return store;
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
    backends.push_back(std::make_unique<EmbeddedBackend>(embeddedStore()));
    if (auto pg = postgresStore())
        backends.push_back(std::make_unique<PostgresBackend>(std::move(pg)));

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
        for (const auto &[name, query] :
             {std::pair{std::string("EngineOnDay"), engine}, std::pair{std::string("ModuleDay"), module}}) {
            const std::string prefix = b->name() + "/" + name;
            benchmark::RegisterBenchmark((prefix + "/query").c_str(), [b, q = query](benchmark::State &s) { runQuery(s, *b, q); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((prefix + "/primaryKeyReads").c_str(),
                                         [b, q = query](benchmark::State &s) { runPrimaryKeyReads(s, *b, q, false); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((prefix + "/primaryKeyReadsDecoded").c_str(),
                                         [b, q = query](benchmark::State &s) { runPrimaryKeyReads(s, *b, q, true); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            QList<QByteArray> bodies;
            b->readBodies(b->ids(query), [&bodies](const QByteArray &body) { bodies << body; });
            benchmark::RegisterBenchmark((prefix + "/decode").c_str(), [bodies](benchmark::State &s) { runDecode(s, bodies); })
                ->Unit(benchmark::kMillisecond);
        }
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    backends.clear();
    return 0;
}
