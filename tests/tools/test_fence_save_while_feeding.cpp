// A fence renamed in the console while the demo's feeder writes reports: the feeder tags with the
// fence as stored, so what it writes while the save runs carries the former name until the fence
// document is stored. The save leaves none of it behind.

#include "demo_fence_retag.h"
#include "demo_generator.h"

#include "support/test_support.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>

#include <QDateTime>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>

namespace {

using qv::RecordMap;
using qv::cloud::DocumentSnapshot;

const QString kCustomer = QStringLiteral("demo");
const QString kPassword = QStringLiteral("Pedreira-2025");
const QString kQuarry = QStringLiteral("Pedreira Itapeva");
const QString kRenamed = QStringLiteral("Pedreira Itapeva - Cava Sul");

// A busy afternoon.
qint64 fromMs()
{
    return QDateTime(QDate(2025, 3, 12), QTime(13, 15), qv::Clock::localZone()).toMSecsSinceEpoch();
}

TEST(FenceSaveWhileFeeding, ReportsTaggedWithTheFormerNameDuringARenameTakeTheNewOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    qv::Clock::setFixedNow(fromMs());
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    demo::DemoOptions options;
    options.days = 2;
    options.untilMs = fromMs();
    options.password = kPassword;
    demo::buildDemo(*store, options);
    qv::Clock::reset();
    // Both apps, as the console signs in: a fence's save also writes its entry in the tree.
    for (const QString &name : {qv::cloud::kWindowsAppName, qv::cloud::kDefaultAppName}) {
        auto app = qvtest::await(qv::cloud::CloudApp::initializeApp(name, RecordMap{{QStringLiteral("storePath"), path}}));
        qvtest::await(app->auth()->signInWithEmailAndPassword(options.adminEmail, kPassword));
    }

    auto admin = store->adminDocumentDatabase();
    const QString logPath = *customerCollectionPath(kCustomer, DocumentCollections::logData);
    const auto log = [&] { return qvtest::await(admin->collection(logPath).get()).docs; };
    const auto carrying = [&](const QString &name) {
        return qvtest::await(admin->collection(logPath).whereEqualTo(QStringLiteral("site"), name).get()).docs;
    };
    DocumentSnapshot quarry;
    for (const auto &d : qvtest::await(admin->collection(*customerCollectionPath(kCustomer, DocumentCollections::boundedFence)).get()).docs) {
        if (d.data.value(QStringLiteral("name")).toString() == kQuarry)
            quarry = d;
    }
    ASSERT_FALSE(quarry.id.isEmpty());

    QProcess feeder;
    feeder.start(qvtest::binDir() + QStringLiteral("/quorvane-admin"),
                 {QStringLiteral("--store"), path, QStringLiteral("feed"), QStringLiteral("--interval"), QStringLiteral("1"),
                  QStringLiteral("--seed"), QString::number(options.seed), QStringLiteral("--from"), QString::number(fromMs())});
    ASSERT_TRUE(feeder.waitForStarted());

    // Once the save has read the log, and before it writes anything, the feeder reports from the
    // quarry with the fence as it still is.
    QSet<QString> read;
    for (const auto &d : log())
        read << d.id;
    QStringList late;
    bool waited = false;
    const auto progress = [&](const FenceProgress &p) {
        if (p.phase != FenceProgress::Phase::Writing || std::exchange(waited, true))
            return;
        qvtest::waitUntil([&] {
            for (const auto &d : carrying(kQuarry)) {
                if (!read.contains(d.id))
                    late << d.id;
            }
            return !late.isEmpty();
        }, 180000);
    };
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, demotest::fenceEntryOf(quarry, kRenamed, 0),
                                              quarry.data.value(QStringLiteral("sinceTime")).toInt(), quarry.data,
                                              progress));
    ASSERT_FALSE(late.isEmpty()) << "the feeder wrote nothing in the quarry while the save ran";

    ::kill(feeder.processId(), SIGINT);
    ASSERT_TRUE(feeder.waitForFinished(30000));
    EXPECT_EQ(feeder.exitCode(), 0) << feeder.readAllStandardError().toStdString();

    EXPECT_TRUE(carrying(kQuarry).isEmpty());
    const QList<DocumentSnapshot> after = log();
    for (const QString &id : std::as_const(late)) {
        const auto doc = std::find_if(after.cbegin(), after.cend(), [&](const DocumentSnapshot &d) { return d.id == id; });
        ASSERT_NE(doc, after.cend());
        EXPECT_EQ(doc->data.value(QStringLiteral("site")).toString().toStdString(), kRenamed.toStdString()) << id.toStdString();
    }
    // The fence's events still alternate, the feeder's with the console's.
    const auto sequences = demotest::fenceSequences(after);
    for (auto it = sequences.cbegin(); it != sequences.cend(); ++it) {
        if (it.key().endsWith(kRenamed)) {
            EXPECT_EQ(demotest::alternationBreaks(*it), 0) << it.key().toStdString();
        }
    }
    qv::cloud::CloudApp::deleteAllApps();
}

} // namespace
