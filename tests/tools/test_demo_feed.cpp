// The demo feeder as a second process beside the console: it keeps the demo modules reporting,
// a live reader in this process sees its writes, and Ctrl-C ends it cleanly.

#include "demo_fence_retag.h"

#include "functions/document_records.h"
#include "functions/utils_functions_geo.h"

#include "support/test_support.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>

#include <QFile>

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>

namespace {

using qv::RecordMap;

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
    const QString seed = QStringLiteral("20240501");
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("store.sqlite"));
    ASSERT_EQ(runTool({QStringLiteral("--store"), store, QStringLiteral("demo"), QStringLiteral("--days"), QStringLiteral("2"),
                       QStringLiteral("--seed"), seed, QStringLiteral("--until"), QString::number(fromMs),
                       QStringLiteral("--password-file"), dir.filePath(QStringLiteral("password.txt"))}),
              0);

    auto engine = qv::cloud::embedded::EmbeddedStore::open(store);
    qvtest::await(engine->ready());
    const qint64 start = fromMs / 1000 + 1;

    // What a console would follow: the fresh log records and the modules' summaries.
    QHash<QString, RecordMap> fresh;
    auto log = engine->adminDocumentDatabase()
                   ->collection(QStringLiteral("customerData/demo/logData"))
                   .where(QStringLiteral("DT"), qv::cloud::FieldFilter::Op::GreaterOrEqual, start)
                   .snapshots(nullptr, [&](const qv::cloud::QuerySnapshot &s) {
                       for (const auto &d : s.docs)
                           fresh.insert(d.id, d.data);
                   });
    QSet<QString> summariesMoved;
    auto modules = engine->adminRealtimeDatabase()->ref(QStringLiteral("customer/demo/module")).onValue(nullptr, [&](const qv::cloud::DataSnapshot &s) {
        for (const auto &e : s.value.toMap()) {
            if (e.value[QStringLiteral("lastData")][QStringLiteral("tsf")].toInt() >= start)
                summariesMoved << e.key;
        }
    });

    QProcess feeder;
    feeder.start(tool(), {QStringLiteral("--store"), store, QStringLiteral("feed"), QStringLiteral("--interval"), QStringLiteral("1"),
                          QStringLiteral("--seed"), seed, QStringLiteral("--from"), QString::number(fromMs)});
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
    const auto fences = qvtest::await(engine->adminDocumentDatabase()->collection(QStringLiteral("customerData/demo/boundedFence")).get());
    QSet<QString> modulesSeen;
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) {
        const RecordMap &r = *it;
        EXPECT_EQ(it.key(), logDocumentId(r.value(QStringLiteral("DT")).toInt(), r.value(QStringLiteral("TL")).toString()));
        EXPECT_FALSE(r.value(QStringLiteral("fleetid")).toString().isEmpty());
        EXPECT_TRUE(r.value(QStringLiteral("HM")).isNumber());
        modulesSeen << r.value(QStringLiteral("TL")).toString();
        // An exit names the fence whose presence it ends, wherever the record it was made from lay.
        if (r.value(QStringLiteral("siteEvent")).toInt() == FenceEventCode::siteExit
            || r.value(QStringLiteral("operEvent")).toInt() == FenceEventCode::operExit)
            continue;
        const qv::GeoPoint g = r.value(QStringLiteral("GL")).toGeoPoint();
        for (const auto &f : fences.docs) {
            if (!f.data.value(QStringLiteral("active")).toBool())
                continue;
            qv::ValueList vertices;
            for (const qv::Value &p : f.data.value(QStringLiteral("geoJSON")).toList())
                vertices << RecordMap{{QStringLiteral("lat"), p.toGeoPoint().latitude}, {QStringLiteral("lng"), p.toGeoPoint().longitude}};
            const QString field = f.data.value(QStringLiteral("type")).toInt() == 0 ? QStringLiteral("site") : QStringLiteral("oper");
            const bool inside = isPointInPolygonRayCasting(vertices, g.latitude, g.longitude);
            EXPECT_EQ(r.value(field).toString() == f.data.value(QStringLiteral("name")).toString(), inside) << it.key().toStdString();
        }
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
    auto app = qvtest::await(qv::cloud::CloudApp::initializeApp(qv::cloud::kDefaultAppName,
                                                                 RecordMap{{QStringLiteral("storePath"), store}}));
    qvtest::await(app->auth()->signInWithEmailAndPassword(QStringLiteral("gestor@example.com"),
                                                          QString::fromUtf8(passwordFile.readAll()).trimmed()));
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
