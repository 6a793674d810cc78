// Live updates between processes on one PostgreSQL server: N console stand-ins
// (qvtest_live_listener, each signed in as the customer's user on the console's role and listening,
// as the latest-records page does, to the newest 200 log records and to the customer's module list) while a feeder-like writer reports for M modules, each
// module every 5 s: the log record and the module's summary in one transaction. For every report
// and every listener it measures the time from the start of the write to the moment the listener
// printed the new record (an upper bound of commit-to-listener: it includes the commit itself), and
// tells whether a listener falls behind: a report it never shows, or a median that grows from the
// first third of the run to the last.
//
//   bench_live_latency [--seconds S] [--long] [--listeners N] [--modules M]
// Defaults: 30 s, 20 listeners, 100 modules; --long runs 10 minutes. It starts a PostgreSQL cluster
// of its own (scripts/pg_test_cluster.sh, as the tests do); its databases commit synchronously.

#include "bench_await.h"
#include "bench_live_support.h"

#include <qv/cloud/document_database.h>
#include <qv/cloud/postgres/pg_auth.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_document_store.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/cloud/postgres/pg_tree_store.h>

#include <QCoreApplication>
#include <QHash>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using bench::loadAverage;
using bench::nowUs;
using bench::percentile;
using bench::waitFor;
using qv::RecordMap;
using qv::cloud::postgres::PgConnection;
using qv::cloud::postgres::PgContext;

const QString kCustomer = QStringLiteral("bench");
const QString kLog = QStringLiteral("customerData/bench/logData");
const QString kModules = QStringLiteral("customer/bench/module");
constexpr int kReportEveryMs = 5000;

// One console stand-in: when it first showed each record (microseconds since the epoch).
class Listener
{
public:
    Listener(const QString &connection, const QString &label, const QString &email, const QString &password)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_process.start(QStringLiteral(QV_LIVE_LISTENER),
                        {connection, label, kLog, QStringLiteral("--limit"), QStringLiteral("200"),
                         QStringLiteral("--tree"), kModules, QStringLiteral("--email"), email,
                         QStringLiteral("--password"), password});
    }
    ~Listener()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    bool ready() const { return m_ready && m_snapshots > 0; }
    const QHash<QString, qint64> &heard() const { return m_heard; }
    int errors() const { return m_errors; }

private:
    void read()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype start = 0;
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
            const QByteArray line = m_pending.mid(start, end - start);
            start = end + 1;
            // Tree lines carry the whole module list: only their kind is looked at.
            if (line.startsWith("doc ")) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() == 4 && !m_heard.contains(QString::fromUtf8(parts[3])))
                    m_heard.insert(QString::fromUtf8(parts[3]), parts[2].toLongLong());
            } else if (line.startsWith("snapshot ")) {
                ++m_snapshots;
            } else if (line.startsWith("ready ")) {
                m_ready = true;
            } else if (line.startsWith("error ")) {
                ++m_errors;
            }
        }
        m_pending.remove(0, start);
    }

    QProcess m_process;
    QByteArray m_pending;
    QHash<QString, qint64> m_heard;
    bool m_ready = false;
    int m_snapshots = 0;
    int m_errors = 0;
};

struct Report
{
    QString id;
    qint64 startUs = 0;
    qint64 confirmedUs = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 30;
    int listeners = 20;
    int modules = 100;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const QString next = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == QLatin1String("--long"))
            seconds = 600;
        else if (a == QLatin1String("--seconds"))
            seconds = next.toInt(), ++i;
        else if (a == QLatin1String("--listeners"))
            listeners = next.toInt(), ++i;
        else if (a == QLatin1String("--modules"))
            modules = next.toInt(), ++i;
    }

    bench::BenchCluster cluster;
    if (!cluster.running())
        return 1;
    const QString connection = cluster.createDatabase(QStringLiteral("live_bench"));
    // The listeners' user, an administrator of the customer, on the store service's login (whose
    // every client transaction becomes the console role).
    const QString email = QStringLiteral("bench@example.com");
    const QString password = QStringLiteral("bench-password-1");
    const QString serverPassword = QStringLiteral("bench-server");
    {
        PgConnection owner;
        owner.open(connection);
        owner.exec(QStringLiteral("ALTER ROLE qv_template_server LOGIN PASSWORD '%1'").arg(serverPassword));
        const QString uid = qv::cloud::postgres::createAccount(owner, email, password, QStringLiteral("Bench"));
        owner.exec(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ($1, NULL, 4, $3), "
                                  "($2, NULL, 2, '0')"),
                   {QStringLiteral("usr/%1/bid").arg(uid), QStringLiteral("usr/%1/type").arg(uid), kCustomer});
    }
    QString console = connection;
    console.replace(QStringLiteral("user=postgres"),
                    QStringLiteral("user=qv_template_server password=%1").arg(serverPassword));

    auto store = qv::cloud::postgres::PgStore::open(connection);
    bench::await(store->ready());
    const auto moduleId = [](int m) { return QStringLiteral("M%1").arg(m, 3, 10, QLatin1Char('0')); };
    // A report: the log record and the module's summary in one transaction, as the feeder writes.
    const auto writeReport = [&](int module, qint64 dt) {
        const QString id = moduleId(module) + QLatin1Char('_') + QString::number(dt);
        const RecordMap record{{QStringLiteral("fleetid"), moduleId(module)}, {QStringLiteral("DT"), dt},
                               {QStringLiteral("HM"), double(dt % 100000) / 10.0}, {QStringLiteral("lat"), -23.5},
                               {QStringLiteral("lon"), -46.6}, {QStringLiteral("engiEvent"), QStringLiteral("1")}};
        bench::await(store->run<qv::Unit>([id, record, summary = kModules + QLatin1Char('/') + moduleId(module)
                                                                     + QStringLiteral("/lastData")](PgContext &ctx) {
            ctx.db().transaction([&] {
                ctx.collectionsChanged(ctx.documents().commit(
                    {qv::cloud::BatchOperation{qv::cloud::BatchOperation::Kind::Set, kLog + QLatin1Char('/') + id, record, false}}));
                const QStringList segments = summary.split(QLatin1Char('/'));
                qv::cloud::postgres::pgtree::lockForWrite(ctx.db(), {segments});
                qv::cloud::postgres::pgtree::writeStored(ctx.db(), segments, record);
                ctx.treeChanged(segments);
            });
            return qv::Unit{};
        }));
        return id;
    };
    for (int m = 0; m < modules; ++m)
        writeReport(m, 1700000000);

    std::vector<std::unique_ptr<Listener>> running;
    for (int i = 0; i < listeners; ++i)
        running.push_back(std::make_unique<Listener>(console, QStringLiteral("L%1").arg(i), email, password));
    if (!waitFor([&] { return std::all_of(running.begin(), running.end(), [](const auto &l) { return l->ready(); }); },
                 120000)) {
        std::fprintf(stderr, "the listeners did not start\n");
        return 1;
    }

    std::printf("live latency: %d listening processes, %d modules reporting every %d ms (%.1f reports/s), %d s, "
                "%d cores\n",
                listeners, modules, kReportEveryMs, modules * 1000.0 / kReportEveryMs, seconds, QThread::idealThreadCount());
    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    std::fflush(stdout);

    // Round robin: the next module reports every kReportEveryMs / modules milliseconds.
    QList<Report> reports;
    const qint64 stepUs = qint64(kReportEveryMs) * 1000 / modules;
    const qint64 beginUs = nowUs();
    const qint64 endUs = beginUs + qint64(seconds) * 1000000;
    qint64 dt = 1700000001;
    for (qint64 slot = beginUs; slot < endUs; slot += stepUs) {
        waitFor([&] { return nowUs() >= slot; }, int(stepUs / 1000) + 1000);
        Report r;
        r.startUs = nowUs();
        r.id = writeReport(int(reports.size() % modules), dt++);
        r.confirmedUs = nowUs();
        reports.append(r);
    }
    const QString loadAfter = loadAverage();
    // Whatever is still on its way arrives within a few seconds, or the listener has fallen behind.
    waitFor([&] {
        return std::all_of(running.begin(), running.end(),
                           [&](const auto &l) { return l->heard().contains(reports.last().id); });
    }, 15000);

    std::vector<double> all;
    std::vector<double> commits;
    std::vector<double> firstThird;
    std::vector<double> lastThird;
    qint64 missing = 0;
    int behind = 0;
    int errors = 0;
    for (const Report &r : std::as_const(reports))
        commits.push_back((r.confirmedUs - r.startUs) / 1000.0);
    for (const auto &l : running) {
        std::vector<double> first;
        std::vector<double> last;
        qint64 lost = 0;
        for (qsizetype i = 0; i < reports.size(); ++i) {
            const auto it = l->heard().constFind(reports.at(i).id);
            if (it == l->heard().constEnd()) {
                ++lost;
                continue;
            }
            const double ms = (it.value() - reports.at(i).startUs) / 1000.0;
            all.push_back(ms);
            if (i < reports.size() / 3)
                first.push_back(ms);
            else if (i >= 2 * reports.size() / 3)
                last.push_back(ms);
        }
        firstThird.insert(firstThird.end(), first.begin(), first.end());
        lastThird.insert(lastThird.end(), last.begin(), last.end());
        missing += lost;
        errors += l->errors();
        // Behind: a report never shown, or a median twice as slow at the end as at the start (and
        // slower than a quarter of a second, below which the difference is noise): a listener that
        // cannot keep up falls further back with every report.
        const double medianLast = percentile(last, 0.5);
        if (lost > 0 || (medianLast > 250 && medianLast > 2 * percentile(first, 0.5)))
            ++behind;
    }
    std::printf("reports written: %lld; commit p50 %.1f ms, p99 %.1f ms\n", qlonglong(reports.size()),
                percentile(commits, 0.5), percentile(commits, 0.99));
    std::printf("write start to listener: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu deliveries)\n",
                percentile(all, 0.5), percentile(all, 0.99), all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()),
                all.size());
    std::printf("p99 in the first third %.1f ms, in the last third %.1f ms\n", percentile(firstThird, 0.99),
                percentile(lastThird, 0.99));
    std::printf("listeners behind: %d of %d; reports never shown: %lld; listener errors: %d\n", behind, listeners,
                qlonglong(missing), errors);
    std::printf("load average after: %s\n", qPrintable(loadAfter));
    std::fflush(stdout);

    running.clear();
    store->close();
    store.reset();
    return behind == 0 ? 0 : 2;
}
