// The demo feeder as a second process beside the console: it keeps the demo modules reporting,
// a live reader in this process sees its writes, and Ctrl-C ends it cleanly. It tags its reports
// with the fences as they are stored when it writes them, and it waits out another program that
// holds the store.

#include "demo_fence_retag.h"

#include "functions/document_records.h"
#include "functions/utils_functions_geo.h"

#include "support/test_support.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/document_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/sqlite_db.h>

#include <QElapsedTimer>
#include <QFile>

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>
#include <tuple>

namespace {

using qv::RecordMap;
using qv::cloud::DocumentSnapshot;
using qv::cloud::FieldFilter;

const QString kSeed = QStringLiteral("20240501");
const QString kLogs = QStringLiteral("customerData/demo/logData");
const QString kFences = QStringLiteral("customerData/demo/boundedFence");

QString tool()
{
    return qvtest::binDir() + QStringLiteral("/quorvane-admin");
}

int runTool(const QStringList &args, QString *err = nullptr)
{
    QProcess p;
    p.start(tool(), args);
    p.waitForStarted();
    p.closeWriteChannel();
    p.waitForFinished(300000);
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
}

// The demo built up to `fromMs` in the folder; returns the store's path.
QString buildDemo(const QTemporaryDir &dir, qint64 fromMs)
{
    const QString store = dir.filePath(QStringLiteral("store.sqlite"));
    EXPECT_EQ(runTool({QStringLiteral("--store"), store, QStringLiteral("demo"), QStringLiteral("--days"), QStringLiteral("2"),
                       QStringLiteral("--seed"), kSeed, QStringLiteral("--until"), QString::number(fromMs),
                       QStringLiteral("--password-file"), dir.filePath(QStringLiteral("password.txt"))}),
              0);
    return store;
}

// The feeder on that store, its clock starting at `fromMs`, one beat a second.
void startFeeder(QProcess &feeder, const QString &store, qint64 fromMs)
{
    feeder.start(tool(), {QStringLiteral("--store"), store, QStringLiteral("feed"), QStringLiteral("--interval"), QStringLiteral("1"),
                          QStringLiteral("--seed"), kSeed, QStringLiteral("--from"), QString::number(fromMs)});
}

// The log records from `start` (seconds) on, kept up to date while the subscription lives.
qv::StreamSubscription followLog(qv::cloud::embedded::EmbeddedStore &engine, qint64 start, QHash<QString, RecordMap> &fresh)
{
    return engine.adminDocumentDatabase()
        ->collection(kLogs)
        .where(QStringLiteral("DT"), FieldFilter::Op::GreaterOrEqual, start)
        .snapshots(nullptr, [&fresh](const qv::cloud::QuerySnapshot &s) {
            for (const auto &d : s.docs)
                fresh.insert(d.id, d.data);
        });
}

bool insideFence(const RecordMap &record, const RecordMap &fence)
{
    const qv::GeoPoint g = record.value(QStringLiteral("GL")).toGeoPoint();
    qv::ValueList vertices;
    for (const qv::Value &p : fence.value(QStringLiteral("geoJSON")).toList())
        vertices << RecordMap{{QStringLiteral("lat"), p.toGeoPoint().latitude}, {QStringLiteral("lng"), p.toGeoPoint().longitude}};
    return isPointInPolygonRayCasting(vertices, g.latitude, g.longitude);
}

// A record carries each active fence's name, in the field of the fence's type, exactly when its
// position lies inside the fence's polygon.
void expectTaggedBy(const QString &id, const RecordMap &record, const QList<DocumentSnapshot> &fences)
{
    // An exit names the fence whose presence it ends, wherever the record it was made from lay.
    if (record.value(QStringLiteral("siteEvent")).toInt() == FenceEventCode::siteExit
        || record.value(QStringLiteral("operEvent")).toInt() == FenceEventCode::operExit)
        return;
    for (const auto &f : fences) {
        if (!f.data.value(QStringLiteral("active")).toBool())
            continue;
        const QString field = f.data.value(QStringLiteral("type")).toInt() == 0 ? QStringLiteral("site") : QStringLiteral("oper");
        EXPECT_EQ(record.value(field).toString() == f.data.value(QStringLiteral("name")).toString(), insideFence(record, f.data))
            << id.toStdString() << " and " << f.data.value(QStringLiteral("name")).toString().toStdString();
    }
}

// The demo is built up to a fixed moment and the feeder's clock starts there, so what it writes
// does not depend on when the test runs: a quiet night, the lunch break, a busy afternoon and the
// end of a weekend.
struct FeedMoment
{
    const char *name;
    QDate day;
    QTime time;
};

class DemoFeed : public ::testing::TestWithParam<FeedMoment>
{
};

TEST_P(DemoFeed, KeepsTheModulesReportingUntilInterrupted)
{
    const qint64 fromMs = QDateTime(GetParam().day, GetParam().time, qv::Clock::localZone()).toMSecsSinceEpoch();
    QTemporaryDir dir;
    const QString store = buildDemo(dir, fromMs);
    ASSERT_FALSE(HasFailure());

    auto engine = qv::cloud::embedded::EmbeddedStore::open(store);
    qvtest::await(engine->ready());
    const qint64 start = fromMs / 1000 + 1;

    // What a console would follow: the fresh log records and the modules' summaries.
    QHash<QString, RecordMap> fresh;
    auto log = followLog(*engine, start, fresh);
    QSet<QString> summariesMoved;
    auto modules = engine->adminRealtimeDatabase()->ref(QStringLiteral("customer/demo/module")).onValue(nullptr, [&](const qv::cloud::DataSnapshot &s) {
        for (const auto &e : s.value.toMap()) {
            if (e.value[QStringLiteral("lastData")][QStringLiteral("tsf")].toInt() >= start)
                summariesMoved << e.key;
        }
    });

    QProcess feeder;
    startFeeder(feeder, store, fromMs);
    ASSERT_TRUE(feeder.waitForStarted());
    auto engineChanged = [&] {
        return std::any_of(fresh.cbegin(), fresh.cend(), [](const RecordMap &r) { return r.contains(QStringLiteral("engiEvent")); });
    };
    // Every module reports within 20 s of the start, and the first engines change within a minute.
    EXPECT_TRUE(qvtest::waitUntil([&] { return summariesMoved.size() >= 10 && engineChanged(); }, 90000))
        << fresh.size() << " records, " << summariesMoved.size() << " summaries";

    ::kill(feeder.processId(), SIGINT);
    ASSERT_TRUE(feeder.waitForFinished(20000));
    EXPECT_EQ(feeder.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(feeder.exitCode(), 0);
    const QString out = QString::fromUtf8(feeder.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("Stopped after"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("engine"))) << out.toStdString();

    // Nothing more arrives once it has stopped. Fixed on purpose: the count must hold still.
    qvtest::pump(1500);
    const qsizetype written = fresh.size();
    qvtest::pump(2500);
    EXPECT_EQ(fresh.size(), written);

    // Its records look like the demo's own: the equipment's fields, and the fences around them.
    const auto fences = qvtest::await(engine->adminDocumentDatabase()->collection(kFences).get());
    QSet<QString> modulesSeen;
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) {
        const RecordMap &r = *it;
        EXPECT_EQ(it.key(), logDocumentId(r.value(QStringLiteral("DT")).toInt(), r.value(QStringLiteral("TL")).toString()));
        EXPECT_FALSE(r.value(QStringLiteral("fleetid")).toString().isEmpty());
        EXPECT_TRUE(r.value(QStringLiteral("HM")).isNumber());
        modulesSeen << r.value(QStringLiteral("TL")).toString();
        expectTaggedBy(it.key(), r, fences.docs);
    }
    // The modules that stopped reporting and the one that never reported stay silent.
    EXPECT_FALSE(modulesSeen.contains(QStringLiteral("TS1008")));
    EXPECT_FALSE(modulesSeen.contains(QStringLiteral("TS1019")));
    EXPECT_FALSE(modulesSeen.contains(QStringLiteral("TS1020")));
    EXPECT_GE(modulesSeen.size(), 10);
    log.cancel();
    modules.cancel();

    // Its fence events are the console's own, going on from the demo's: renaming a fence re-tags
    // the whole log, the feeder's records too, and makes again exactly the events written.
    QFile passwordFile(dir.filePath(QStringLiteral("password.txt")));
    ASSERT_TRUE(passwordFile.open(QIODevice::ReadOnly));
    const QString password = QString::fromUtf8(passwordFile.readAll()).trimmed();
    // Both apps, as the console signs in: a fence's save also writes its entry in the tree.
    for (const QString &name : {qv::cloud::kWindowsAppName, qv::cloud::kDefaultAppName}) {
        auto app = qvtest::await(qv::cloud::CloudApp::initializeApp(name, RecordMap{{QStringLiteral("storePath"), store}}));
        qvtest::await(app->auth()->signInWithEmailAndPassword(QStringLiteral("gestor@example.com"), password));
    }
    for (const auto &f : fences.docs) {
        if (!f.data.value(QStringLiteral("active")).toBool())
            continue;
        const demotest::Rename r = demotest::renameFence(*engine->adminDocumentDatabase(), QStringLiteral("demo"), f);
        EXPECT_EQ(r.after.size(), r.before.size()) << r.name.toStdString();
        EXPECT_EQ(demotest::eventsNamed(r.after, r.type, r.renamed), demotest::eventsNamed(r.before, r.type, r.name))
            << r.name.toStdString();
    }
    qv::cloud::CloudApp::deleteAllApps();
}

INSTANTIATE_TEST_SUITE_P(Moments, DemoFeed,
                         ::testing::Values(FeedMoment{"WednesdayNight", QDate(2025, 3, 12), QTime(3, 0)},
                                           FeedMoment{"WednesdayLunch", QDate(2025, 3, 12), QTime(12, 30)},
                                           FeedMoment{"WednesdayAfternoon", QDate(2025, 3, 12), QTime(13, 15)},
                                           FeedMoment{"SundayMidnight", QDate(2025, 3, 16), QTime(23, 59)}),
                         [](const ::testing::TestParamInfo<FeedMoment> &info) { return std::string(info.param.name); });

// The demo and its feeder on a busy afternoon, with what the feeder prints gathered as it comes.
class LiveFeed : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_store = buildDemo(m_dir, m_fromMs);
        ASSERT_FALSE(HasFailure());
        m_engine = qv::cloud::embedded::EmbeddedStore::open(m_store);
        qvtest::await(m_engine->ready());
        for (const auto &d : logFrom(m_fromMs / 1000))
            m_demoIds << d.id;
        m_log = followLog(*m_engine, m_fromMs / 1000, m_fresh);
        QObject::connect(&m_feeder, &QProcess::readyReadStandardOutput,
                         [this] { m_out += QString::fromUtf8(m_feeder.readAllStandardOutput()); });
    }

    void TearDown() override
    {
        m_log.cancel();
        if (m_feeder.state() != QProcess::NotRunning) {
            m_feeder.kill();
            m_feeder.waitForFinished();
        }
    }

    void start(std::optional<qint64> fromMs = std::nullopt)
    {
        m_clockFromMs = fromMs.value_or(m_fromMs);
        startFeeder(m_feeder, m_store, m_clockFromMs);
        ASSERT_TRUE(m_feeder.waitForStarted());
        // The feeder's clock starts at m_clockFromMs and runs as fast as this one, give or take the
        // moment it took to start.
        m_sinceStart.start();
    }

    qint64 feederNow() const { return (m_clockFromMs + m_sinceStart.elapsed()) / 1000; }

    // Ctrl-C, and the feeder ends as asked.
    void stop()
    {
        ::kill(m_feeder.processId(), SIGINT);
        ASSERT_TRUE(m_feeder.waitForFinished(30000));
        m_out += QString::fromUtf8(m_feeder.readAllStandardOutput());
        EXPECT_EQ(m_feeder.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_feeder.exitCode(), 0) << m_feeder.readAllStandardError().toStdString();
    }

    QList<DocumentSnapshot> logFrom(qint64 s) const
    {
        return qvtest::await(
                   m_engine->adminDocumentDatabase()->collection(kLogs).where(QStringLiteral("DT"), FieldFilter::Op::GreaterOrEqual, s).get())
            .docs;
    }

    // The records the feeder wrote, as the store holds them now.
    QList<DocumentSnapshot> written() const
    {
        QList<DocumentSnapshot> docs = logFrom(m_fromMs / 1000);
        docs.removeIf([this](const DocumentSnapshot &d) { return m_demoIds.contains(d.id); });
        return docs;
    }

    QList<DocumentSnapshot> fences() const
    {
        return qvtest::await(m_engine->adminDocumentDatabase()->collection(kFences).get()).docs;
    }

    // Set by a derived fixture's constructor for another moment.
    qint64 m_fromMs = QDateTime(QDate(2025, 3, 12), QTime(13, 15), qv::Clock::localZone()).toMSecsSinceEpoch();
    qint64 m_clockFromMs = m_fromMs; // where the running feeder's clock started
    QTemporaryDir m_dir;
    QString m_store;
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> m_engine;
    QSet<QString> m_demoIds; // the demo's own records from the feeder's start on
    QHash<QString, RecordMap> m_fresh;
    qv::StreamSubscription m_log;
    QProcess m_feeder;
    QString m_out;
    QElapsedTimer m_sinceStart; // monotonic: what has passed since the feeder started
};

struct FenceEdit
{
    QString fence;     // the demo fence it starts from
    RecordMap fields;  // set over that fence
    QString newId;     // when set, the edited fence is stored as a new one under this id
};

// What a console's fence save leaves in the store, done while the feeder runs: every report stored
// after it carries the fences as saved, whatever the feeder read before.
TEST_F(LiveFeed, TagsEveryReportStoredAfterAFenceEditWithTheFencesAsSaved)
{
    const QList<FenceEdit> edits = {
        // renamed
        {QStringLiteral("Pedreira Itapeva"), {{QStringLiteral("name"), QStringLiteral("Pedreira Itapeva - Cava Sul")}}, {}},
        // renamed and made an operation area
        {QStringLiteral("Central de Britagem Votorantim"),
         {{QStringLiteral("name"), QStringLiteral("Britagem")}, {QStringLiteral("type"), 1}}, {}},
        // no longer active, and a new fence drawn over it
        {QStringLiteral("Frente de lavra Norte"), {{QStringLiteral("active"), false}}, {}},
        {QStringLiteral("Frente de lavra Norte"), {{QStringLiteral("name"), QStringLiteral("Frente de lavra Norte 2")}},
         QStringLiteral("frente-norte-2")},
    };
    start();
    // The feeder writes with the fences it read at its start for a while first.
    ASSERT_TRUE(qvtest::waitUntil([&] { return m_fresh.size() >= m_demoIds.size() + 5; }, 60000)) << m_fresh.size();

    QList<qv::cloud::BatchOperation> ops;
    QList<RecordMap> edited;
    const QList<DocumentSnapshot> demoFences = fences();
    for (const FenceEdit &e : edits) {
        const auto it = std::find_if(demoFences.cbegin(), demoFences.cend(), [&](const DocumentSnapshot &d) {
            return d.data.value(QStringLiteral("name")).toString() == e.fence;
        });
        ASSERT_NE(it, demoFences.cend()) << e.fence.toStdString();
        RecordMap data = it->data;
        for (const auto &f : e.fields)
            data.insert(f.key, f.value);
        ops.append({qv::cloud::BatchOperation::Kind::Set, kFences + QLatin1Char('/') + (e.newId.isEmpty() ? it->id : e.newId),
                    data, false});
        edited << data;
    }
    // The records stored before the edits are read in the edits' own transaction: all others are
    // stored after them.
    const qv::cloud::DocumentQuery logQuery =
        m_engine->adminDocumentDatabase()->collection(kLogs).where(QStringLiteral("DT"), FieldFilter::Op::GreaterOrEqual, m_fromMs / 1000).query();
    const QSet<QString> earlier = qvtest::await(m_engine->run<QSet<QString>>([ops, logQuery](qv::cloud::embedded::StoreContext &ctx) {
        QSet<QString> ids;
        bool read = false;
        ctx.documents().commit(ops, [&](const qv::cloud::embedded::DocumentPath &) {
            if (std::exchange(read, true))
                return;
            for (const auto &d : ctx.documents().query(logQuery).docs)
                ids << d.id;
        });
        return ids;
    }));
    const QList<DocumentSnapshot> saved = fences();

    // Until the machines have reported a few times inside each edited fence.
    auto laterInside = [&](const RecordMap &fence) {
        qsizetype n = 0;
        for (auto it = m_fresh.cbegin(); it != m_fresh.cend(); ++it)
            n += !earlier.contains(it.key()) && insideFence(*it, fence);
        return n;
    };
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return std::all_of(edited.cbegin(), edited.cend(), [&](const RecordMap &f) { return laterInside(f) >= 2; }); }, 120000))
        << m_out.toStdString();
    stop();

    for (const DocumentSnapshot &d : written()) {
        if (!earlier.contains(d.id))
            expectTaggedBy(d.id, d.data, saved);
    }
}

// Another program holds the store's write lock longer than the store waits for it. The feeder says
// so once, keeps its beat, and writes what it made once the store answers: every module's reports
// keep their cadence, its engine changes alternate, and the store holds each report it counted.
TEST_F(LiveFeed, WaitsOutAnotherProgramHoldingTheStoreAndWritesEveryReportOnce)
{
    QHash<QString, bool> running;
    const qv::Value modules = qvtest::await(m_engine->adminRealtimeDatabase()->ref(QStringLiteral("customer/demo/module")).get()).value;
    for (const auto &e : modules.toMap())
        running.insert(e.key, e.value[QStringLiteral("lastData")][QStringLiteral("ST")].toString() == EngineStateCode::on);
    start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return m_fresh.size() >= m_demoIds.size() + 3; }, 60000)) << m_fresh.size();

    qv::cloud::embedded::SqliteDb other;
    other.open(m_store);
    other.exec(QStringLiteral("BEGIN IMMEDIATE"));
    const QString busy = QStringLiteral("The store is busy");
    qvtest::waitUntil([&] { return m_out.contains(busy) || m_feeder.state() == QProcess::NotRunning; }, 60000);
    // Held on past the feeder's next try as well, as a long backup or a stuck program does, so that
    // the beats it makes meanwhile wait too.
    const qint64 told = feederNow();
    qvtest::waitUntil([&] { return feederNow() > told + 11 || m_feeder.state() == QProcess::NotRunning; }, 60000);
    other.exec(QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(m_out.contains(busy)) << m_out.toStdString() << m_feeder.readAllStandardError().toStdString();

    // Until every module has had its turn to report after the store answered.
    const qint64 released = feederNow();
    auto newest = [&] {
        qint64 dt = 0;
        for (const RecordMap &r : std::as_const(m_fresh))
            dt = std::max(dt, qint64(r.value(QStringLiteral("DT")).toInt()));
        return dt;
    };
    EXPECT_TRUE(qvtest::waitUntil([&] { return newest() > released + 30; }, 90000)) << m_out.toStdString();
    stop();

    EXPECT_EQ(m_out.count(busy), 1) << m_out.toStdString();
    EXPECT_TRUE(m_out.contains(QStringLiteral("The store answers again"))) << m_out.toStdString();
    const QList<DocumentSnapshot> log = written();
    EXPECT_TRUE(m_out.contains(QStringLiteral("Stopped after %1 reports.").arg(log.size()))) << m_out.toStdString();

    QHash<QString, QList<RecordMap>> byModule;
    for (const DocumentSnapshot &d : log)
        byModule[d.data.value(QStringLiteral("TL")).toString()] << d.data;
    EXPECT_TRUE(m_out.contains(QStringLiteral("Feeding %1 modules").arg(byModule.size()))) << m_out.toStdString();
    for (auto it = byModule.begin(); it != byModule.end(); ++it) {
        QList<RecordMap> &records = *it;
        std::sort(records.begin(), records.end(), [](const RecordMap &a, const RecordMap &b) {
            return a.value(QStringLiteral("DT")).toInt() < b.value(QStringLiteral("DT")).toInt();
        });
        bool on = running.value(it.key());
        qint64 previous = m_fromMs / 1000;
        for (const RecordMap &r : std::as_const(records)) {
            const qint64 dt = r.value(QStringLiteral("DT")).toInt();
            // Every module reports within 20 s of the feeder's start (give or take its opening of
            // the store), and a running engine every 15 to 30 s, a second later when a fence
            // crossing took that second.
            if (previous == m_fromMs / 1000) {
                EXPECT_LE(dt - previous, 25) << it.key().toStdString();
            } else if (on) {
                EXPECT_LE(dt - previous, 31) << it.key().toStdString() << " at " << dt;
            }
            if (r.contains(QStringLiteral("engiEvent"))) {
                const bool turnsOn = r.value(QStringLiteral("engiEvent")).toString() == EngineStateCode::on;
                EXPECT_NE(turnsOn, on) << it.key().toStdString() << " at " << dt;
                on = turnsOn;
            }
            previous = dt;
        }
    }
}

// The lunch break: most engines are stopped, and the feeder starts them within a minute or so.
class LunchFeed : public LiveFeed
{
protected:
    LunchFeed() { m_fromMs = QDateTime(QDate(2025, 3, 12), QTime(12, 30), qv::Clock::localZone()).toMSecsSinceEpoch(); }
};

// Summaries behind the log, as a stop between a beat's reports and the modules' summaries leaves
// them where the two are separate writes (kill -9, or Ctrl-C while another program holds the
// store). Started again, the feeder goes on from each module's newest stored report: every engine
// event still alternates with the one before, no hour meter goes back, what it says it stored is
// what the store holds, and its summaries end in step with the reports.
TEST_F(LunchFeed, GoesOnFromTheNewestStoredReportsWhenTheSummariesLagBehind)
{
    // Every summary of each module as the store showed it, the demo's own first.
    QHash<QString, QList<RecordMap>> summaries;
    auto modules = m_engine->adminRealtimeDatabase()->ref(QStringLiteral("customer/demo/module")).onValue(nullptr, [&](const qv::cloud::DataSnapshot &s) {
        for (const auto &e : s.value.toMap()) {
            const RecordMap last = e.value[QStringLiteral("lastData")].toMap();
            QList<RecordMap> &seen = summaries[e.key];
            if (!last.isEmpty() && (seen.isEmpty() || !(seen.last() == last)))
                seen << last;
        }
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return !summaries.isEmpty(); }));
    QHash<QString, bool> running;
    for (auto it = summaries.cbegin(); it != summaries.cend(); ++it)
        running.insert(it.key(), !it->isEmpty() && it->first().value(QStringLiteral("ST")).toString() == EngineStateCode::on);

    // Until some engine has started, and run on for a minute.
    start();
    auto firstStart = [&] {
        qint64 dt = 0;
        for (auto it = m_fresh.cbegin(); it != m_fresh.cend(); ++it) {
            if (!m_demoIds.contains(it.key()) && it->value(QStringLiteral("engiEvent")).toString() == EngineStateCode::on) {
                const qint64 at = it->value(QStringLiteral("DT")).toInt();
                dt = dt ? std::min(dt, at) : at;
            }
        }
        return dt;
    };
    ASSERT_TRUE(qvtest::waitUntil([&] { return firstStart() && feederNow() > firstStart() + 60; }, 300000)) << m_out.toStdString();
    stop();
    const QList<DocumentSnapshot> firstRun = written();
    EXPECT_TRUE(m_out.contains(QStringLiteral("Stopped after %1 reports.").arg(firstRun.size()))) << m_out.toStdString();

    // The summaries set back to what they were before that start: the reports since are stored,
    // their summaries not.
    const qint64 cut = firstStart();
    qint64 newest = 0;
    for (const DocumentSnapshot &d : firstRun)
        newest = std::max(newest, qint64(d.data.value(QStringLiteral("DT")).toInt()));
    RecordMap behind;
    for (auto it = summaries.cbegin(); it != summaries.cend(); ++it) {
        for (auto s = it->crbegin(); s != it->crend(); ++s) {
            if (s->value(QStringLiteral("tsf")).toInt() < cut) {
                behind.insert(QStringLiteral("customer/demo/module/%1/lastData").arg(it.key()), *s);
                break;
            }
        }
    }
    modules.cancel();
    qvtest::await(m_engine->adminRealtimeDatabase()->update(behind));
    QSet<QString> firstIds;
    for (const DocumentSnapshot &d : firstRun)
        firstIds << d.id;

    // Started again where its clock stopped, until every module has reported: a machine taken for
    // stopped while it ran, or the other way round, reports an hour meter below its stored one.
    m_out.clear();
    start((newest + 2) * 1000);
    const qint64 restart = newest + 2;
    auto reportedAgain = [&] {
        QSet<QString> seen;
        for (auto it = m_fresh.cbegin(); it != m_fresh.cend(); ++it) {
            if (it->value(QStringLiteral("DT")).toInt() >= restart)
                seen << it->value(QStringLiteral("TL")).toString();
        }
        return seen;
    };
    QSet<QString> fed;
    for (const DocumentSnapshot &d : firstRun)
        fed << d.data.value(QStringLiteral("TL")).toString();
    EXPECT_TRUE(qvtest::waitUntil([&] { return reportedAgain().contains(fed); }, 120000))
        << m_out.toStdString();
    stop();

    QList<DocumentSnapshot> secondRun = written();
    secondRun.removeIf([&](const DocumentSnapshot &d) { return firstIds.contains(d.id); });
    EXPECT_TRUE(m_out.contains(QStringLiteral("Stopped after %1 reports.").arg(secondRun.size()))) << m_out.toStdString();

    QHash<QString, QList<RecordMap>> byModule;
    for (const DocumentSnapshot &d : written())
        byModule[d.data.value(QStringLiteral("TL")).toString()] << d.data;
    const qv::Value stored = qvtest::await(m_engine->adminRealtimeDatabase()->ref(QStringLiteral("customer/demo/module")).get()).value;
    for (auto it = byModule.begin(); it != byModule.end(); ++it) {
        QList<RecordMap> &records = *it;
        std::sort(records.begin(), records.end(), [](const RecordMap &a, const RecordMap &b) {
            return a.value(QStringLiteral("DT")).toInt() < b.value(QStringLiteral("DT")).toInt();
        });
        bool on = running.value(it.key());
        double hm = 0;
        for (const RecordMap &r : std::as_const(records)) {
            const qint64 dt = r.value(QStringLiteral("DT")).toInt();
            if (r.contains(QStringLiteral("engiEvent"))) {
                const bool turnsOn = r.value(QStringLiteral("engiEvent")).toString() == EngineStateCode::on;
                EXPECT_NE(turnsOn, on) << it.key().toStdString() << " at " << dt;
                on = turnsOn;
            }
            EXPECT_GE(r.value(QStringLiteral("HM")).toDouble(), hm) << it.key().toStdString() << " at " << dt;
            hm = r.value(QStringLiteral("HM")).toDouble();
        }
        const RecordMap summary = stored[it.key()][QStringLiteral("lastData")].toMap();
        EXPECT_EQ(summary.value(QStringLiteral("tsf")).toInt(), records.last().value(QStringLiteral("DT")).toInt()) << it.key().toStdString();
        EXPECT_EQ(summary.value(QStringLiteral("hmf")).toDouble(), records.last().value(QStringLiteral("HM")).toDouble()) << it.key().toStdString();
        EXPECT_EQ(summary.value(QStringLiteral("ST")).toString() == EngineStateCode::on, on) << it.key().toStdString();
    }
}

// Each event the feeder prints (engine on and off, fence entries and exits) names a stored record of
// its module with that event, at the time printed. An exit is stored before the report that showed
// the module out of its fence, so a short presence's exit is printed before, not with, that report.
// Short presences are made by fence edits while the engines start after lunch: an operation area
// drawn over the modules (first in the fences' order, so that it holds their records), moved away
// from them, and drawn over them again.
TEST_F(LunchFeed, PrintsEachEventAtTheTimeItIsStoredWith)
{
    static const QRegularExpression line(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d)  (TS\\S+ (?:engine|entered|left) .*)$"),
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression event(QStringLiteral("^(TS\\S+) (engine on|engine off|entered|left) ?(.*)$"));
    const QString area = QStringLiteral("Area de teste");
    auto printed = [&](const char *what) { return m_out.count(QStringLiteral(" %1 %2").arg(QLatin1String(what), area)); };
    start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return m_fresh.size() >= m_demoIds.size() + 10; }, 60000)) << m_fresh.size();

    // The box around the modules' positions, moved `shift` degrees north, as a fence that tags from
    // now on (their earlier reports in it do not make them present already).
    const qint64 since = feederNow() + 2;
    auto saveArea = [&](double shift) {
        double minLat = 90, maxLat = -90, minLon = 180, maxLon = -180;
        for (const RecordMap &r : std::as_const(m_fresh)) {
            const qv::GeoPoint g = r.value(QStringLiteral("GL")).toGeoPoint();
            minLat = std::min(minLat, g.latitude), maxLat = std::max(maxLat, g.latitude);
            minLon = std::min(minLon, g.longitude), maxLon = std::max(maxLon, g.longitude);
        }
        minLat += shift - 0.01, maxLat += shift + 0.01, minLon -= 0.01, maxLon += 0.01;
        RecordMap fence = fences().first().data;
        fence.insert(QStringLiteral("name"), area);
        fence.insert(QStringLiteral("type"), 1);
        fence.insert(QStringLiteral("active"), true);
        fence.insert(QStringLiteral("geoJSON"), qv::ValueList{qv::GeoPoint{minLat, minLon}, qv::GeoPoint{maxLat, minLon},
                                                              qv::GeoPoint{maxLat, maxLon}, qv::GeoPoint{minLat, maxLon}});
        fence.insert(QStringLiteral("sinceTime"), since * 1000);
        qvtest::await(m_engine->adminDocumentDatabase()->doc(kFences + QStringLiteral("/--area-de-teste")).set(fence, false));
    };
    saveArea(0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return printed("entered") >= 1; }, 180000)) << m_out.toStdString();
    // Away from the modules for longer than the rule's step of the hour meter (0.0249 h, 90 s of
    // running): the presences end, and their exits are written when the modules are back in it.
    saveArea(1);
    const qint64 away = feederNow();
    qvtest::waitUntil([&] { return feederNow() > away + 120; }, 180000);
    saveArea(0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return printed("left") >= 1; }, 180000)) << m_out.toStdString();
    stop();

    // The stored records' events, by module.
    QHash<QString, QList<RecordMap>> byModule;
    for (const DocumentSnapshot &d : logFrom(m_fromMs / 1000))
        byModule[d.data.value(QStringLiteral("TL")).toString()] << d.data;
    auto stored = [&](const QString &module, const QString &what, const QString &fence, const QString &time) {
        for (const RecordMap &r : std::as_const(byModule[module])) {
            const QString at = QDateTime::fromSecsSinceEpoch(r.value(QStringLiteral("DT")).toInt(), qv::Clock::localZone())
                                   .toString(QStringLiteral("HH:mm:ss"));
            if (at != time)
                continue;
            if (what.startsWith(QLatin1String("engine"))) {
                const QString code = what == QLatin1String("engine on") ? EngineStateCode::on : EngineStateCode::off;
                if (r.value(QStringLiteral("engiEvent")).toString() == code)
                    return true;
                continue;
            }
            const bool entry = what == QLatin1String("entered");
            for (const auto &[name, field, entryCode] : {std::tuple{"site", "siteEvent", FenceEventCode::siteEntry},
                                                         std::tuple{"oper", "operEvent", FenceEventCode::operEntry}}) {
                if (r.value(QLatin1String(name)).toString() == fence
                    && r.value(QLatin1String(field)).toInt() == (entry ? entryCode : entryCode + 1))
                    return true;
            }
        }
        return false;
    };
    int exits = 0;
    for (auto m = line.globalMatch(m_out); m.hasNext();) {
        const auto said = m.next();
        for (const QString &one : said.captured(2).split(QStringLiteral("; "))) {
            const auto e = event.match(one);
            ASSERT_TRUE(e.hasMatch()) << one.toStdString();
            exits += e.captured(2) == QLatin1String("left");
            EXPECT_TRUE(stored(e.captured(1), e.captured(2), e.captured(3), said.captured(1)))
                << said.captured(0).toStdString() << " names no stored record of that event at that time";
        }
    }
    EXPECT_GE(exits, 1) << m_out.toStdString();
}

TEST(DemoFeedTool, SaysSoWhenTheStoreHasNoDemoCustomerAndRefusesBadOptions)
{
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("store.sqlite"));
    QString err;
    EXPECT_EQ(runTool({QStringLiteral("--store"), store, QStringLiteral("feed")}, &err), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("There is no customer demo"))) << err.toStdString();
    for (const QStringList &bad : {QStringList{QStringLiteral("--interval"), QStringLiteral("0")},
                                   QStringList{QStringLiteral("--from"), QStringLiteral("yesterday")},
                                   QStringList{QStringLiteral("--seed"), QStringLiteral("-3")}}) {
        EXPECT_EQ(runTool(QStringList{QStringLiteral("--store"), store, QStringLiteral("feed")} + bad, &err), 2)
            << bad.join(' ').toStdString();
        EXPECT_TRUE(err.contains(bad.first())) << err.toStdString();
    }
}

} // namespace
