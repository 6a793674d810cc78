// "Monitoramento" opened while the PostgreSQL server is away: once the store has connected again
// by itself, the page reads its fences again and shows them (outlines on the map, the fence's name
// in the location column) without being opened again.

#include "main_home_test_support.h"

#include "functions/feeds_test_store.h"

#include "cloud/private_cluster.h"
#include "functions/app_host.h"
#include "screens/drovikaIoT/main_opUltReg.h"

#include <qv/cloud/plugins.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/host.h>

using namespace feedstest;
using qv::RecordMap;
using qv::ValueList;

namespace {

// Hands the same database to every caller, whatever argument it asks with. SetUp registers it, so
// documents come from the PostgreSQL store while the fleet and its settings stay in the embedded
// one.
class PostgresDocumentsPlugin : public qv::cloud::DocumentDatabasePlugin
{
public:
    explicit PostgresDocumentsPlugin(std::shared_ptr<qv::cloud::DocumentDatabase> db) : m_db(std::move(db)) {}
    std::shared_ptr<qv::cloud::DocumentDatabase> database(const QString &) override { return m_db; }

private:
    std::shared_ptr<qv::cloud::DocumentDatabase> m_db;
};

const QString kFenceName = QStringLiteral("Pátio Norte");

// Sorted, so the comparison does not depend on the order of the table's rows: one row inside the
// fence and one outside always read "Campinas;SP", then "Pátio Norte".
QStringList locations(const QList<DisplayRow> &rows)
{
    QStringList out;
    for (const DisplayRow &row : rows)
        out << row.value(UltRegLabel::location).displayText();
    std::sort(out.begin(), out.end());
    return out;
}

QStringList fenceNames(const ValueList &fences)
{
    QStringList out;
    for (const qv::Value &fence : fences)
        out << fence[QStringLiteral("name")].toString();
    return out;
}

// The fleet and its settings in the console's embedded store; the customer's documents (fences,
// records) on a PostgreSQL server of this test, which is stopped as a crash would stop it.
class MonitoringServerLoss : public homefixture::ShellTest
{
protected:
    void SetUp() override
    {
        TestStore &s = store();
        homefixture::ShellTest::SetUp();
        prefs->setString(QStringLiteral("bid"), kCustomer);
        s.setTree(QStringLiteral("customer/c1"), qv::Value());
        s.setTree(QStringLiteral("customer/c1/info/regTrab"),
                  RecordMap{{QStringLiteral("monday"), QStringLiteral("07:00-17:00")}});
        // A fixed zone keeps the instant the same on any machine: 09:55 in São Paulo is 12:55 UTC.
        // The records carry it twice, in milliseconds as "timestamp" and in seconds as "tsf".
        const qint64 synced =
            QDateTime(QDate(2025, 3, 10), QTime(9, 55), QTimeZone("America/Sao_Paulo")).toMSecsSinceEpoch();
        // Both machines report the same city, so only the fence can tell their locations apart.
        // ESC-01 at -22.9, -47.06 lies inside the square written below (-23.0 to -22.85, -47.2 to
        // -47.0); TR-02 at -21.5, -45.1 lies far outside it.
        for (const auto &[key, fleetid, position] :
             {std::tuple{QStringLiteral("m1"), QStringLiteral("ESC-01"), QStringLiteral("-22.9, -47.06")},
              std::tuple{QStringLiteral("m2"), QStringLiteral("TR-02"), QStringLiteral("-21.5, -45.1")}})
            s.setTree(QStringLiteral("customer/c1/module/") + key,
                      RecordMap{{QStringLiteral("active"), true},
                                {QStringLiteral("fleetid"), fleetid},
                                {QStringLiteral("typeEqui"), QStringLiteral("trator")},
                                {QStringLiteral("lastData"),
                                 RecordMap{{QStringLiteral("ST"), QStringLiteral("1")},
                                           {QStringLiteral("glf"), position},
                                           {QStringLiteral("city"), QStringLiteral("Campinas;SP")},
                                           {QStringLiteral("hmf"), 100.0},
                                           {QStringLiteral("syncType"), QStringLiteral("0")},
                                           {QStringLiteral("timestamp"), synced},
                                           {QStringLiteral("tsf"), synced / 1000}}}});

        // A failed assertion leaves SetUp here with no store opened. TearDown still runs then,
        // which is why it tests m_store before closing it.
        ASSERT_TRUE(m_cluster.failure().isEmpty()) << m_cluster.failure().toStdString();
        m_database = m_cluster.createDatabase();
        m_store = qv::cloud::postgres::PgStore::open(m_cluster.connection(m_database));
        qvtest::await(m_store->ready());
        m_docs = m_store->adminDocumentDatabase();
        m_registrar.registerPlugin(QLatin1String(qv::PluginNames::DocumentDatabase), new PostgresDocumentsPlugin(m_docs));
        m_context.registrar = &m_registrar;
        // The host keeps a pointer to a member of this fixture, so TearDown has to set it back to
        // null before the fixture is destroyed.
        AppHost::setContext(&m_context);
        // A site around ESC-01's position.
        const ValueList square{qv::GeoPoint{-23.0, -47.2}, qv::GeoPoint{-23.0, -47.0}, qv::GeoPoint{-22.85, -47.0},
                               qv::GeoPoint{-22.85, -47.2}};
        // Awaited, so the fence is on the server before the test stops it. What the page lacks
        // later is then due to the connection and not to a missing document.
        qvtest::await(m_docs->collection(s.customerPath(QStringLiteral("boundedFence")))
                          .doc(QStringLiteral("f1"))
                          .set(RecordMap{{QStringLiteral("name"), kFenceName},
                                         {QStringLiteral("type"), 0},
                                         {QStringLiteral("geoJSON"), square},
                                         {QStringLiteral("active"), true}},
                               false));
        // The callback holds its own share of the store instead of reaching it through the
        // fixture.
        auto store = m_store;
        mainHomeServices().connectionStates = [store](QObject *ctx, std::function<void(bool)> onChange) {
            return store->connectionStates(ctx, std::move(onChange));
        };
        m_states = m_store->connectionStates(nullptr, [this](bool connected) { m_connected = connected; });
    }

    void TearDown() override
    {
        // The page goes first, while the store and the context it works with still exist. If no
        // page was opened the pointer is null and the delete does nothing. The subscription is
        // cancelled next because its callback writes to this fixture.
        delete m_page;
        m_states.cancel();
        homefixture::ShellTest::TearDown();
        AppHost::setContext(nullptr);
        m_docs.reset();
        if (m_store)
            m_store->close();
    }

    // The page is kept in m_page as well as returned, so TearDown deletes it even when an
    // assertion ends the test early.
    MainOperacaoUltimoRegistro *openPage()
    {
        LatestRecordsFields fields;
        fields.bid = kCustomer;
        fields.filter = std::make_shared<FilterTable>(PageFilterTables::latestRecords(todayPeriod()));
        fields.filterPrefPrefix = filterPrefPrefix(0, 0);
        m_page = new MainOperacaoUltimoRegistro(fields);
        m_page->resize(1280, 1400);
        m_page->show();
        return m_page;
    }

    qvtest::PrivateCluster m_cluster;
    QString m_database;
    std::shared_ptr<qv::cloud::postgres::PgStore> m_store;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_docs;
    qv::PluginRegistrar m_registrar;
    qv::HostContext m_context;
    qv::StreamSubscription m_states;
    // Starts as true, so the test's wait for a lost connection can end only on a report from the
    // store.
    bool m_connected = true;
    QPointer<MainOperacaoUltimoRegistro> m_page;
};

TEST_F(MonitoringServerLoss, OpenedWhileTheServerIsAwayShowsTheFencesOnceItIsBack)
{
    ASSERT_TRUE(m_cluster.crash());
    // A stopped server is not enough: the store must have noticed the loss before the page opens,
    // or the page would start in the connected state.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !m_connected; }, 60000));

    MainOperacaoUltimoRegistro *page = openPage();
    // Every auxiliary read has ended; the fences' could not reach the server.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->auxiliaryDone(); }, 60000));
    // Without this check the test could pass on fences that had been read before the restart.
    EXPECT_TRUE(page->fenceList().isEmpty());

    ASSERT_TRUE(m_cluster.restart());
    // List, map and table are tested together because they may catch up at different moments. The
    // map and the table may not exist yet, so each is tested for null before it is used.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return fenceNames(page->fenceList()) == QStringList{kFenceName} && page->mapView() && page->table()
                   && fenceNames(page->mapView()->config().fences) == QStringList{kFenceName}
                   && locations(page->table()->fields().rows) == QStringList{QStringLiteral("Campinas;SP"), kFenceName};
        },
        60000))
        << "fences " << fenceNames(page->fenceList()).join(',').toStdString() << "; map "
        << (page->mapView() ? fenceNames(page->mapView()->config().fences).join(',').toStdString() : "none")
        << "; table " << (page->table() ? locations(page->table()->fields().rows).join(',').toStdString() : "none");
}

} // namespace
