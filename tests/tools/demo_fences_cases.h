#pragma once

// The demo's fence events are the console's own: renaming a demo fence re-tags its history with the
// console's presence rule, and that makes again exactly the events the demo wrote. The cases run on
// the embedded file and on a database of the shared store (each program instantiates them for its
// back end).

#include "admin_store.h"
#include "demo_fence_retag.h"
#include "demo_generator.h"

#include "functions/utils_functions_geo.h"

#include "cloud/pg_server_login.h"
#if defined(QV_SERVER_BIN)
#include "cloud/server_process.h"
#endif
#include "support/test_support.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/settings.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <iostream>

namespace demofences {

using qv::RecordMap;
using qv::Value;

const QString kCustomer = QStringLiteral("demo");
const QString kPassword = QStringLiteral("Pedreira-2025");

qint64 untilMs()
{
    return QDateTime(QDate(2025, 3, 14), QTime(15, 30), qv::Clock::localZone()).toMSecsSinceEpoch();
}

// A small demo (two days), signed in as its administrative user: with the default report cadence,
// or with the sparse one of the benchmarks' stores.
struct DemoCase
{
    const char *name;
    bool benchmarkScale;
    // On a database of the shared store instead of the embedded file.
    bool postgres = false;
    // The console reaching that database through a running quorvane-server, as consoles do.
    bool throughService = false;
};

void PrintTo(const DemoCase &c, std::ostream *os)
{
    *os << c.name;
}

class DemoFences : public ::testing::TestWithParam<DemoCase>
{
protected:
    void SetUp() override
    {
        const QString path = m_dir.filePath(QStringLiteral("store.sqlite"));
        qv::Clock::setFixedNow(untilMs());
        demo::DemoOptions options;
        if (GetParam().benchmarkScale)
            options.setScale(20, 2);
        options.days = 2;
        options.password = kPassword;
        if (GetParam().postgres) {
            // A database of its own on the test cluster, built by the tool's code as its owner; the
            // apps connect with the store service's login, whose every client transaction becomes the
            // console's role, whose rules the server applies.
            m_pg = std::make_unique<qvtest::PostgresBackend>();
            ASSERT_TRUE(m_pg->store());
            qvtest::enableServerLogin();
            m_documents = m_pg->store()->adminDocumentDatabase();
            demo::buildDemo(*admin::adminStoreOf(m_pg->store(), m_pg->connection()), options);
            qv::InstallationSettings settings;
            settings.storePath = path;
            settings.storeUrl = qvtest::serverConnection(*m_pg);
#if defined(QV_SERVER_BIN)
            if (GetParam().throughService) {
                m_server = std::make_unique<qvtest::ServerProcess>(settings.storeUrl);
                ASSERT_FALSE(m_server->url().isEmpty()) << qPrintable(m_server->output());
                settings.storeUrl = m_server->url();
                settings.storeCaPath = m_server->caFile();
            }
#endif
            qv::InstallationSettings::setInstance(settings);
        } else {
            m_store = qv::cloud::embedded::EmbeddedStore::open(path);
            qvtest::await(m_store->ready());
            m_documents = m_store->adminDocumentDatabase();
            demo::buildDemo(*m_store, options);
        }
        const RecordMap appOptions = GetParam().postgres ? RecordMap() : RecordMap{{QStringLiteral("storePath"), path}};
        // Both apps, as the console signs in: a fence's save also writes its entry in the tree.
        for (const QString &name : {qv::cloud::kWindowsAppName, qv::cloud::kDefaultAppName}) {
            auto app = qvtest::await(qv::cloud::CloudApp::initializeApp(name, appOptions));
            qvtest::await(app->auth()->signInWithEmailAndPassword(options.adminEmail, kPassword));
        }
    }

    void TearDown() override
    {
        qv::cloud::CloudApp::deleteAllApps();
        qv::InstallationSettings::setInstance(qv::InstallationSettings());
    }

    QList<qv::cloud::DocumentSnapshot> collection(const QString &name) const
    {
        return qvtest::await(m_documents->collection(*customerCollectionPath(kCustomer, name)).get())
            .docs;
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

    QTemporaryDir m_dir;
    std::unique_ptr<qvtest::PostgresBackend> m_pg;
#if defined(QV_SERVER_BIN)
    std::unique_ptr<qvtest::ServerProcess> m_server;
#endif
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> m_store;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_documents;
};

TEST_P(DemoFences, ARenameMakesAgainTheEventsTheDemoWroteOnePerVisit)
{
    QList<qv::cloud::DocumentSnapshot> fences;
    for (const auto &d : collection(QStringLiteral("boundedFence"))) {
        if (d.data.value(QStringLiteral("active")).toBool())
            fences << d;
    }
    ASSERT_GE(fences.size(), 5);

    for (const auto &fence : std::as_const(fences)) {
        const demotest::Rename r = demotest::renameFence(*m_documents, kCustomer, fence);
        SCOPED_TRACE(r.name.toStdString());
        const QHash<QString, qint64> written = demotest::eventsNamed(r.before, r.type, r.name);
        EXPECT_EQ(r.after.size(), r.before.size()) << "the rename made or removed log documents";
        const QHash<QString, qint64> retagged = demotest::eventsNamed(r.after, r.type, r.renamed);
        EXPECT_EQ(retagged, written);
        EXPECT_TRUE(demotest::eventsNamed(r.after, r.type, r.name).isEmpty());

        qv::Error error;
        const FencePolygon polygon = fencePolygonFrom(*fenceVertices(r.points, &error));
        const qint64 type = r.type;
        const QList<qv::cloud::DocumentSnapshot> &before = r.before;
        const qint64 entryCode = type == 0 ? FenceEventCode::siteEntry : FenceEventCode::operEntry;
        const qint64 entries = std::count(retagged.cbegin(), retagged.cend(), entryCode);
        const qint64 exits = retagged.size() - entries;
        const qint64 shown = visits(before, polygon);
        EXPECT_GT(entries, 0);
        // The benchmarks' reports lie too far apart for the rule to read a visit as one presence.
        if (GetParam().benchmarkScale)
            continue;
        // A module's last presence has no exit.
        EXPECT_LE(exits, entries);
        EXPECT_GE(exits, entries / 2);
        // About one entry per visit: never one per report (a visit of a working machine holds many).
        EXPECT_LE(entries, shown + shown / 4 + 2) << shown << " visits";
        EXPECT_GE(entries, shown / 2) << shown << " visits";
    }
}

// The active demo fence of that name.
qv::cloud::DocumentSnapshot fenceNamed(const QList<qv::cloud::DocumentSnapshot> &fences, const QString &name)
{
    for (const auto &d : fences) {
        if (d.data.value(QStringLiteral("name")).toString() == name && d.data.value(QStringLiteral("active")).toBool())
            return d;
    }
    ADD_FAILURE() << "no active fence " << name.toStdString();
    return {};
}

qv::VoidFuture changeFence(const qv::cloud::DocumentSnapshot &fence, const QString &name, qint64 type)
{
    return settingAdmFenceRetagAndSave(kCustomer, demotest::fenceEntryOf(fence, name, type),
                                       fence.data.value(QStringLiteral("sinceTime")).toInt(), fence.data);
}

TEST_P(DemoFences, EveryModulesEventsAtEveryFenceAlternateAfterRenamesAndATypeChange)
{
    const auto breaks = [&] { return demotest::alternationBreaks(collection(QStringLiteral("logData"))); };
    EXPECT_EQ(breaks(), 0) << "as built";

    QList<qv::cloud::DocumentSnapshot> fences = collection(QStringLiteral("boundedFence"));
    for (const QString &name : {QStringLiteral("Pedreira Itapeva"), QStringLiteral("Talhão 3 - Milho")}) {
        const auto fence = fenceNamed(fences, name);
        const demotest::Rename r = demotest::renameFence(*m_documents, kCustomer, fence);
        const qsizetype afterBreaks = breaks();
        EXPECT_EQ(afterBreaks, 0) << "after renaming " << name.toStdString();
        std::cout << name.toStdString() << ": " << demotest::eventsNamed(r.before, r.type, name).size()
                  << " events before the rename, " << demotest::eventsNamed(r.after, r.type, r.renamed).size()
                  << " after it under the new name; alternation breaks " << afterBreaks << "\n";
    }
    const auto crusher = fenceNamed(fences, QStringLiteral("Central de Britagem Votorantim"));
    qvtest::await(changeFence(crusher, QStringLiteral("Britagem"), 1));
    EXPECT_EQ(breaks(), 0) << "after the type change";
    const QHash<QString, qint64> operEvents =
        demotest::eventsNamed(collection(QStringLiteral("logData")), 1, QStringLiteral("Britagem"));
    std::cout << "Central de Britagem Votorantim as an operation area \"Britagem\": " << operEvents.size()
              << " events, alternation breaks " << breaks() << "\n";
    EXPECT_GT(std::count(operEvents.cbegin(), operEvents.cend(), FenceEventCode::operEntry), 0);
}

// The farm as an operation area would take the events of the plot inside it; a site drawn across
// the quarry those of the quarry.
TEST_P(DemoFences, AFenceOverAnotherOfItsTypeIsRefusedBeforeAnythingIsWritten)
{
    const QList<qv::cloud::DocumentSnapshot> fences = collection(QStringLiteral("boundedFence"));
    const QList<qv::cloud::DocumentSnapshot> log = collection(QStringLiteral("logData"));

    const qv::Error farm = qvtest::awaitError(changeFence(fenceNamed(fences, QStringLiteral("Fazenda Boa Vista")),
                                                          QStringLiteral("Fazenda Boa Vista"), 1));
    EXPECT_EQ(farm.reason, kFenceOverlapReason);
    EXPECT_TRUE(farm.message.contains(QStringLiteral("\"Talhão 3 - Milho\""))) << farm.message.toStdString();
    EXPECT_TRUE(farm.message.contains(QStringLiteral("área de operação"))) << farm.message.toStdString();

    RecordMap drawn = demotest::fenceEntryOf(fenceNamed(fences, QStringLiteral("Pedreira Itapeva")),
                                             QStringLiteral("Ampliação"), 0);
    qv::ValueList shifted;
    for (const qv::Value &p : drawn.value(QStringLiteral("geoJSON")).toList())
        shifted << RecordMap{{QStringLiteral("lat"), p.toGeoPoint().latitude + 0.003},
                             {QStringLiteral("lng"), p.toGeoPoint().longitude + 0.003}};
    drawn.insert(QStringLiteral("geoJSON"), shifted);
    drawn.insert(QStringLiteral("dataID"), QString());
    const qv::Error site = qvtest::awaitError(settingAdmFenceRetagAndSave(kCustomer, drawn, untilMs() - 86400000, std::nullopt));
    EXPECT_EQ(site.reason, kFenceOverlapReason);
    EXPECT_TRUE(site.message.contains(QStringLiteral("\"Pedreira Itapeva\""))) << site.message.toStdString();

    EXPECT_TRUE(qv::cloud::QuerySnapshot{collection(QStringLiteral("logData"))} == qv::cloud::QuerySnapshot{log});
    EXPECT_TRUE(qv::cloud::QuerySnapshot{collection(QStringLiteral("boundedFence"))} == qv::cloud::QuerySnapshot{fences});
}

// A site that overlaps no other site becomes an operation area: every other fence's events stay
// as they were, to the record.
TEST_P(DemoFences, ATypeChangeLeavesEveryOtherFencesEventsAsTheyWere)
{
    const QList<qv::cloud::DocumentSnapshot> fences = collection(QStringLiteral("boundedFence"));
    const QList<qv::cloud::DocumentSnapshot> before = collection(QStringLiteral("logData"));
    const auto crusher = fenceNamed(fences, QStringLiteral("Central de Britagem Votorantim"));
    qvtest::await(changeFence(crusher, crusher.data.value(QStringLiteral("name")).toString(), 1));
    const QList<qv::cloud::DocumentSnapshot> after = collection(QStringLiteral("logData"));

    qint64 compared = 0;
    for (const auto &f : fences) {
        if (f.id == crusher.id)
            continue;
        const QString name = f.data.value(QStringLiteral("name")).toString();
        for (const qint64 type : {0, 1}) {
            const QHash<QString, qint64> events = demotest::eventsNamed(before, type, name);
            EXPECT_EQ(demotest::eventsNamed(after, type, name), events) << name.toStdString() << " type " << type;
            compared += events.size();
        }
    }
    EXPECT_GT(compared, 100);
    // No record names another fence otherwise than before; only where none was named may the
    // changed fence come.
    QHash<QString, RecordMap> afterById;
    for (const auto &d : after)
        afterById.insert(d.id, d.data);
    const qv::Value crusherName = crusher.data.value(QStringLiteral("name"));
    for (const auto &d : before) {
        for (const QString &field : {QStringLiteral("site"), QStringLiteral("oper")}) {
            const qv::Value was = d.data.value(field);
            if (was != crusherName && !(was.isNull() && afterById.value(d.id).value(field) == crusherName)) {
                EXPECT_EQ(afterById.value(d.id).value(field), was)
                    << d.id.toStdString() << " " << field.toStdString() << ": " << was.displayText().toStdString() << " -> "
                    << afterById.value(d.id).value(field).displayText().toStdString();
            }
        }
    }
    const QHash<QString, qint64> operEvents = demotest::eventsNamed(after, 1, crusher.data.value(QStringLiteral("name")).toString());
    EXPECT_GT(std::count(operEvents.cbegin(), operEvents.cend(), FenceEventCode::operEntry), 0);
}

} // namespace demofences
