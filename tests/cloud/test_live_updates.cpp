// Live updates between processes on one PostgreSQL server: two console stand-ins
// (qvtest_live_listener), each signed in as the customer's user on the store service's login (whose
// client transactions become the console's role), listen while
// a third client writes; the server is stopped at once during a loop of writes and started again. The time a write takes to reach the listeners is printed
// here and measured in bench/bench_live_latency; this test waits for the condition.

#include "cloud/private_cluster.h"

#include <qv/cloud/document_database.h>
#include <qv/cloud/failure_reasons.h>
#include <qv/cloud/postgres/pg_auth.h>
#include <qv/cloud/postgres/pg_databases.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/cloud/postgres/pg_document_store.h>
#include <qv/cloud/postgres/pg_tree_store.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>
#include <iostream>

using qv::RecordMap;

namespace {

const QString kLog = QStringLiteral("customerData/c1/logData");
const QString kCustomerTree = QStringLiteral("customer/c1");
const QString kEmail = QStringLiteral("ana@example.com");
const QString kPassword = QStringLiteral("segredo-forte-1");
// The store service's role of databases copied from the test template (no client role logs in), and
// the password this test gives it.
const QString kServerRole = QStringLiteral("qv_template_server");
const QString kServerPassword = QStringLiteral("live-test-server");

// The monotonic clock: one for every process of the machine, and untouched by changes of the time of day.
qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One console stand-in and what it has printed.
class ListenerProcess
{
public:
    ListenerProcess(const QString &connection, const QString &label) : m_label(label)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        });
        m_process.start(QStringLiteral(QV_LIVE_LISTENER),
                        {connection, label, kLog, QStringLiteral("--tree"), kCustomerTree, QStringLiteral("--email"),
                         kEmail, QStringLiteral("--password"), kPassword});
    }
    ~ListenerProcess()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    bool ready() const { return m_out.contains(QStringLiteral("ready ") + m_label + QLatin1Char('\n')); }
    // When it heard of the document (microseconds since the epoch), or -1.
    qint64 heard(const QString &id) const
    {
        return firstTime(QStringLiteral("doc"), QRegularExpression::escape(id));
    }
    // When it first showed a tree value holding the text, or -1.
    qint64 heardInTree(const QString &text) const
    {
        return firstTime(QStringLiteral("tree"), QStringLiteral(".*%1.*").arg(QRegularExpression::escape(text)));
    }
    int errors(const QString &codeAndReason) const
    {
        int n = 0;
        for (auto it = lines(QStringLiteral("error"), QRegularExpression::escape(codeAndReason)).globalMatch(m_out);
             it.hasNext(); it.next())
            ++n;
        return n;
    }
    const QString &out() const { return m_out; }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    // Its lines "<kind> <label> <time> <rest>" whose rest matches the pattern; the time is captured.
    QRegularExpression lines(const QString &kind, const QString &rest) const
    {
        return QRegularExpression(QStringLiteral("^%1 %2 (\\d+) %3$").arg(kind, QRegularExpression::escape(m_label), rest),
                                  QRegularExpression::MultilineOption);
    }
    qint64 firstTime(const QString &kind, const QString &rest) const
    {
        const QRegularExpressionMatch m = lines(kind, rest).match(m_out);
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }

    QString m_label;
    QProcess m_process;
    QString m_out;
};

RecordMap report(const QString &module, qint64 dt)
{
    return RecordMap{{QStringLiteral("fleetid"), module}, {QStringLiteral("DT"), dt},
                     {QStringLiteral("engiEvent"), QStringLiteral("1")}, {QStringLiteral("HM"), 12.5}};
}

// Writes one document after another, each once the previous one has been answered, and keeps what
// each answer was.
struct WriteLoop
{
    std::shared_ptr<qv::cloud::DocumentDatabase> db;
    int next = 0;
    QStringList confirmed;
    QStringList failed;
    QList<qv::Error> errors;
    bool stopping = false;
    bool inFlight = false;

    void step()
    {
        if (stopping)
            return;
        const QString id = QStringLiteral("w%1").arg(next++, 5, 10, QLatin1Char('0'));
        inFlight = true;
        db->collection(kLog).doc(id).set(report(QStringLiteral("M1"), next), false).then(
            QCoreApplication::instance(),
            [this, id](qv::Unit) {
                confirmed << id;
                inFlight = false;
                step();
            },
            [this, id](const qv::Error &e) {
                failed << id;
                errors << e;
                inFlight = false;
                // While the server is away each write fails at once; a short pause keeps the loop
                // from spinning.
                QTimer::singleShot(20, QCoreApplication::instance(), [this] { step(); });
            });
    }
};

class LiveUpdates : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_cluster = new qvtest::PrivateCluster; }
    static void TearDownTestSuite()
    {
        delete s_cluster;
        s_cluster = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_cluster->failure().isEmpty()) << s_cluster->failure().toStdString();
        m_database = s_cluster->createDatabase();
        // The listeners' user: an administrator of the customer c1, on the store service's login.
        {
            qv::cloud::postgres::PgConnection owner;
            owner.open(s_cluster->connection(m_database));
            owner.exec(QStringLiteral("ALTER ROLE %1 LOGIN PASSWORD '%2'").arg(kServerRole, kServerPassword));
            const QString uid = qv::cloud::postgres::createAccount(owner, kEmail, kPassword, QStringLiteral("Ana"));
            owner.exec(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ($1, NULL, 4, 'c1'), "
                                      "($2, NULL, 2, '0')"),
                       {QStringLiteral("usr/%1/bid").arg(uid), QStringLiteral("usr/%1/type").arg(uid)});
        }
        const QString console = s_cluster->connection(m_database).replace(
            QStringLiteral("user=postgres"), QStringLiteral("user=%1 password=%2").arg(kServerRole, kServerPassword));
        m_store = qv::cloud::postgres::PgStore::open(s_cluster->connection(m_database));
        qvtest::await(m_store->ready());
        m_writer = m_store->adminDocumentDatabase();
        m_tree = m_store->adminRealtimeDatabase();
        for (const QString &label : {QStringLiteral("one"), QStringLiteral("two")})
            m_listeners.push_back(std::make_unique<ListenerProcess>(console, label));
        ASSERT_TRUE(qvtest::waitUntil([&] { return m_listeners[0]->ready() && m_listeners[1]->ready(); }, 60000))
            << m_listeners[0]->out().toStdString() << m_listeners[1]->out().toStdString();
    }

    void TearDown() override
    {
        m_listeners.clear();
        m_writer.reset();
        m_tree.reset();
        if (m_store)
            m_store->close();
    }

    bool bothHeard(const QString &id, int timeoutMs = 30000)
    {
        return qvtest::waitUntil([&] { return m_listeners[0]->heard(id) >= 0 && m_listeners[1]->heard(id) >= 0; },
                                 timeoutMs);
    }

    static qvtest::PrivateCluster *s_cluster;
    QString m_database;
    std::shared_ptr<qv::cloud::postgres::PgStore> m_store;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_writer;
    std::shared_ptr<qv::cloud::RealtimeDatabase> m_tree;
    std::vector<std::unique_ptr<ListenerProcess>> m_listeners;
};

qvtest::PrivateCluster *LiveUpdates::s_cluster = nullptr;

TEST_F(LiveUpdates, ARegistryEditAndAFeederReportOfAThirdClientReachBothProcesses)
{
    const auto printLatency = [&](const char *what, qint64 committed, const std::function<qint64(const ListenerProcess &)> &heard) {
        for (const auto &l : m_listeners)
            std::cout << what << " heard " << (heard(*l) - committed) / 1000.0 << " ms after the commit was confirmed\n";
    };

    // A registry edit (the tree).
    qvtest::await(m_tree->ref(kCustomerTree + QStringLiteral("/equipament/e1/fleetid")).set(QStringLiteral("F-2024")));
    qint64 committed = nowUs();
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return m_listeners[0]->heardInTree(QStringLiteral("F-2024")) >= 0 && m_listeners[1]->heardInTree(QStringLiteral("F-2024")) >= 0;
    }, 30000)) << m_listeners[0]->out().toStdString();
    printLatency("registry edit", committed, [](const ListenerProcess &l) { return l.heardInTree(QStringLiteral("F-2024")); });

    // A feeder's report: the log record and the module's summary in one transaction.
    const QString id = QStringLiteral("M7_1741600000");
    qvtest::await(m_store->run<qv::Unit>([id](qv::cloud::postgres::PgContext &ctx) {
        ctx.db().transaction([&] {
            ctx.collectionsChanged(ctx.documents().commit(
                {qv::cloud::BatchOperation{qv::cloud::BatchOperation::Kind::Set, kLog + QLatin1Char('/') + id,
                                           report(QStringLiteral("M7"), 1741600000), false}}));
            const QStringList summary = (kCustomerTree + QStringLiteral("/module/M7/lastData")).split(QLatin1Char('/'));
            qv::cloud::postgres::pgtree::lockForWrite(ctx.db(), {summary});
            qv::cloud::postgres::pgtree::writeStored(ctx.db(), summary, RecordMap{{QStringLiteral("DT"), 1741600000}});
            ctx.treeChanged(summary);
        });
        return qv::Unit{};
    }));
    committed = nowUs();
    ASSERT_TRUE(bothHeard(id)) << m_listeners[0]->out().toStdString() << m_listeners[1]->out().toStdString();
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return m_listeners[0]->heardInTree(QStringLiteral("1741600000")) >= 0
               && m_listeners[1]->heardInTree(QStringLiteral("1741600000")) >= 0;
    }, 30000)) << m_listeners[0]->out().toStdString();
    printLatency("report", committed, [&](const ListenerProcess &l) { return l.heard(id); });

    // A change of a document they already show reaches them as well.
    qvtest::await(m_writer->collection(kLog).doc(id).set(RecordMap{{QStringLiteral("HM"), 13.0}}, true));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return m_listeners[0]->out().count(QStringLiteral(" ") + id + QLatin1Char('\n')) == 2
               && m_listeners[1]->out().count(QStringLiteral(" ") + id + QLatin1Char('\n')) == 2;
    }));
}

TEST_F(LiveUpdates, AServerStoppedDuringWritesKeepsTheConfirmedOnesAndBothProcessesHearAgain)
{
    WriteLoop loop;
    loop.db = m_writer;
    loop.step();
    ASSERT_TRUE(qvtest::waitUntil([&] { return loop.confirmed.size() >= 20; }, 60000));
    ASSERT_TRUE(s_cluster->crash());

    // The writes meanwhile are refused as "the server cannot be reached", and both processes say so.
    ASSERT_TRUE(qvtest::waitUntil([&] { return loop.failed.size() >= 5; }, 60000));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return m_listeners[0]->errors(QStringLiteral("unavailable unreachable")) >= 1
               && m_listeners[1]->errors(QStringLiteral("unavailable unreachable")) >= 1;
    }, 60000)) << m_listeners[0]->out().toStdString();

    ASSERT_TRUE(s_cluster->restart());
    const qsizetype confirmedBefore = loop.confirmed.size();
    ASSERT_TRUE(qvtest::waitUntil([&] { return loop.confirmed.size() >= confirmedBefore + 10; }, 60000))
        << "the store did not write again after the server came back";
    loop.stopping = true;
    ASSERT_TRUE(qvtest::waitUntil([&] { return !loop.inFlight; }, 60000));

    // Every write was answered, one way or the other; each refusal says why.
    EXPECT_EQ(loop.confirmed.size() + loop.failed.size(), loop.next);
    std::cout << loop.next << " writes: " << loop.confirmed.size() << " confirmed, " << loop.failed.size()
              << " reported as not saved\n";
    for (const qv::Error &e : std::as_const(loop.errors)) {
        EXPECT_EQ(e.code, "unavailable") << e.message.toStdString();
        EXPECT_EQ(e.reason, qv::cloud::reasons::kUnreachable) << e.message.toStdString();
    }
    // Every confirmed write is on the server.
    qv::cloud::postgres::PgConnection check;
    check.open(s_cluster->connection(m_database));
    const qv::cloud::postgres::PgResult rows =
        check.exec(QStringLiteral("SELECT id FROM qv.doc_rows WHERE coll = $1"), {kLog});
    QSet<QString> stored;
    for (int i = 0; i < rows.rows(); ++i)
        stored.insert(rows.text(i, 0));
    for (const QString &id : std::as_const(loop.confirmed))
        EXPECT_TRUE(stored.contains(id)) << id.toStdString() << " was confirmed and is missing";

    // Both processes, never restarted, come to show every write confirmed, those made while they
    // were away among them (each reads anew on return), with no other write to bring them.
    ASSERT_TRUE(m_listeners[0]->running() && m_listeners[1]->running());
    EXPECT_TRUE(bothHeard(loop.confirmed.last())) << m_listeners[0]->out().toStdString()
                                                   << m_listeners[1]->out().toStdString();
    // And they hear the next write.
    const QString after = QStringLiteral("after-restart");
    qvtest::await(m_writer->collection(kLog).doc(after).set(report(QStringLiteral("M9"), 1), false));
    EXPECT_TRUE(bothHeard(after)) << m_listeners[0]->out().toStdString();
}

} // namespace
