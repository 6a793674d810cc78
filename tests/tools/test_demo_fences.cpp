// The demo's fence events are the console's own: renaming a demo fence re-tags its history with the
// console's presence rule, and that makes again exactly the events the demo wrote.

#include "demo_generator.h"

#include "functions/document_records.h"
#include "functions/settingFunctions/fun_setting_adm_fence.h"
#include "functions/utils_functions_geo.h"

#include "support/test_support.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>

#include <QDateTime>
#include <QTemporaryDir>

namespace {

using qv::RecordMap;
using qv::Value;

const QString kCustomer = QStringLiteral("demo");
const QString kPassword = QStringLiteral("Pedreira-2025");

qint64 untilMs()
{
    return QDateTime(QDate(2025, 3, 14), QTime(15, 30), qv::Clock::localZone()).toMSecsSinceEpoch();
}

struct FenceFields
{
    QString name;
    QString event;
};

FenceFields fieldsOf(qint64 type)
{
    return type == 0 ? FenceFields{QStringLiteral("site"), QStringLiteral("siteEvent")}
                     : FenceFields{QStringLiteral("oper"), QStringLiteral("operEvent")};
}

// A small demo (two days, the default report cadence), signed in as its administrative user.
class DemoFences : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        const QString path = s_dir->filePath(QStringLiteral("store.sqlite"));
        qv::Clock::setFixedNow(untilMs());
        s_store = new std::shared_ptr<qv::cloud::embedded::EmbeddedStore>(qv::cloud::embedded::EmbeddedStore::open(path));
        qvtest::await((*s_store)->ready());
        demo::DemoOptions options;
        options.days = 2;
        options.untilMs = untilMs();
        options.password = kPassword;
        demo::buildDemo(**s_store, options);
        auto app = qvtest::await(qv::cloud::CloudApp::initializeApp(qv::cloud::kDefaultAppName,
                                                                     RecordMap{{QStringLiteral("storePath"), path}}));
        qvtest::await(app->auth()->signInWithEmailAndPassword(options.adminEmail, kPassword));
    }

    static void TearDownTestSuite()
    {
        qv::cloud::CloudApp::deleteAllApps();
        delete s_store;
        delete s_dir;
    }

    static QList<qv::cloud::DocumentSnapshot> collection(const QString &name)
    {
        return qvtest::await(
                   (*s_store)->adminDocumentDatabase()->collection(*customerCollectionPath(kCustomer, name)).get())
            .docs;
    }

    // The fence events that carry the name: event code by log document id.
    static QHash<QString, qint64> eventsNamed(const QList<qv::cloud::DocumentSnapshot> &log, qint64 type,
                                              const QString &name)
    {
        const FenceFields f = fieldsOf(type);
        QHash<QString, qint64> out;
        for (const auto &d : log) {
            if (d.data.value(f.name).toString() == name && d.data.value(f.event).isNumber())
                out.insert(d.id, d.data.value(f.event).toInt());
        }
        return out;
    }

    // Per module in time order, a report inside the polygon after one outside it (or the module's
    // first inside): a visit the reports show.
    static qint64 visits(const QList<qv::cloud::DocumentSnapshot> &log, const FencePolygon &polygon)
    {
        QHash<QString, QList<const RecordMap *>> perModule;
        for (const auto &d : log) {
            if (d.data.contains(QStringLiteral("lat")))
                perModule[d.data.value(QStringLiteral("TL")).toString()] << &d.data;
        }
        qint64 count = 0;
        for (auto &reports : perModule) {
            std::sort(reports.begin(), reports.end(), [](const RecordMap *a, const RecordMap *b) {
                return a->value(QStringLiteral("DT")).toInt() < b->value(QStringLiteral("DT")).toInt();
            });
            bool wasInside = false;
            for (const RecordMap *r : std::as_const(reports)) {
                const qv::GeoPoint g = r->value(QStringLiteral("GL")).toGeoPoint();
                const bool inside = isPointInPolygonRayCasting(polygon, g.latitude, g.longitude);
                count += inside && !wasInside;
                wasInside = inside;
            }
        }
        return count;
    }

    static inline QTemporaryDir *s_dir = nullptr;
    static inline std::shared_ptr<qv::cloud::embedded::EmbeddedStore> *s_store = nullptr;
};

TEST_F(DemoFences, ARenameMakesAgainTheEventsTheDemoWroteOnePerVisit)
{
    QList<qv::cloud::DocumentSnapshot> fences;
    for (const auto &d : collection(QStringLiteral("boundedFence"))) {
        if (d.data.value(QStringLiteral("active")).toBool())
            fences << d;
    }
    ASSERT_GE(fences.size(), 5);

    for (const auto &fence : std::as_const(fences)) {
        const FenceDocument stored = FenceDocument::fromRecord(fence.data);
        const QString name = *stored.name;
        const QString renamed = name + QStringLiteral(" (renomeada)");
        const qint64 type = stored.type.value_or(0);
        SCOPED_TRACE(name.toStdString());

        const QList<qv::cloud::DocumentSnapshot> before = collection(QStringLiteral("logData"));
        const QHash<QString, qint64> written = eventsNamed(before, type, name);
        qv::ValueList points;
        for (const qv::GeoPoint &p : *stored.geoJSON)
            points << p;
        qv::Error error;
        const FencePolygon polygon = fencePolygonFrom(*fenceVertices(points, &error));

        // The registry's edit of the name alone: the change scan over the stored polygon, its tags
        // written, the document stored.
        const RecordMap entry{{QStringLiteral("Nome da cerca"), renamed},
                              {QStringLiteral("Tipo da cerca"), QStringLiteral("%1;x").arg(type)},
                              {QStringLiteral("Descrição breve"), stored.descr.value_or(QString())},
                              {QStringLiteral("geoJSON"), points},
                              {QStringLiteral("dataID"), fence.id}};
        qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, *stored.sinceTime, fence.data));

        const QList<qv::cloud::DocumentSnapshot> after = collection(QStringLiteral("logData"));
        EXPECT_EQ(after.size(), before.size()) << "the rename made or removed log documents";
        const QHash<QString, qint64> retagged = eventsNamed(after, type, renamed);
        EXPECT_EQ(retagged, written);
        EXPECT_TRUE(eventsNamed(after, type, name).isEmpty());

        const qint64 entryCode = type == 0 ? FenceEventCode::siteEntry : FenceEventCode::operEntry;
        const qint64 entries = std::count(retagged.cbegin(), retagged.cend(), entryCode);
        const qint64 exits = retagged.size() - entries;
        const qint64 shown = visits(before, polygon);
        EXPECT_GT(entries, 0);
        // A module's last presence has no exit.
        EXPECT_LE(exits, entries);
        EXPECT_GE(exits, entries / 2);
        // About one entry per visit: never one per report (a visit of a working machine holds many).
        EXPECT_LE(entries, shown + shown / 4 + 2) << shown << " visits";
        EXPECT_GE(entries, shown / 2) << shown << " visits";
    }
}

} // namespace
