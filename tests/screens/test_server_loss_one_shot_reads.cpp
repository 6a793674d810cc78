// Live pages opened while the PostgreSQL server is away: once the store has connected again by
// itself, each reads its fences again and shows them without being opened again ("Monitoramento":
// outlines on the map and the fence's name in the location column; "Consolidado": the fence among
// the site filter's choices; "Linha do tempo": the outlines on its map). The home page that shows
// its data again once the server is back keeps the user's scroll position and map view.

#include "main_home_test_support.h"

#include "functions/feeds_test_store.h"

#include "private_cluster_pages.h"
#include "functions/app_host.h"
#include "components/generated_tile_provider.h"
#include "screens/drovikaIoT/main_opDia.h"
#include "screens/drovikaIoT/main_opLinhaTempo.h"
#include "screens/drovikaIoT/main_opUltReg.h"
#include "components/custom_messages_ui.h"
#include "components/tile_map.h"

#include <QScrollArea>
#include <QScrollBar>

#include <qv/cloud/plugins.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/host.h>

using namespace feedstest;
using qv::RecordMap;
using qv::ValueList;

namespace {

const QString kFenceName = QStringLiteral("Pátio Norte");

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
class OneShotReadsAfterServerLoss;

// A page of the shell, how to open it, and what it shows once its fences are read.
struct PageCase
{
    const char *name;
    std::function<QWidget *(OneShotReadsAfterServerLoss &)> open;
    // The first round of reads has ended without the fences.
    std::function<bool(QWidget *)> roundFailed;
    // What the page shows of the fences, as one line for the comparison and the failure message.
    std::function<QString(QWidget *, const QList<FilterUpdateMessage> &)> shownFences;
    QString expected;
    friend void PrintTo(const PageCase &c, std::ostream *os) { *os << c.name; }
};

class ServerLossPages : public homefixture::ShellTest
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
        const qint64 synced =
            QDateTime(QDate(2025, 3, 10), QTime(9, 55), QTimeZone("America/Sao_Paulo")).toMSecsSinceEpoch();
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

        const QString failure = m_pages.open();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        // A site around ESC-01's position.
        const ValueList square{qv::GeoPoint{-23.0, -47.2}, qv::GeoPoint{-23.0, -47.0}, qv::GeoPoint{-22.85, -47.0},
                               qv::GeoPoint{-22.85, -47.2}};
        qvtest::await(m_pages.docs->collection(s.customerPath(QStringLiteral("boundedFence")))
                          .doc(QStringLiteral("f1"))
                          .set(RecordMap{{QStringLiteral("name"), kFenceName},
                                         {QStringLiteral("type"), 0},
                                         {QStringLiteral("geoJSON"), square},
                                         {QStringLiteral("active"), true}},
                               false));
        auto store = m_pages.store;
        mainHomeServices().connectionStates = [store](QObject *ctx, std::function<void(bool)> onChange) {
            return store->connectionStates(ctx, std::move(onChange));
        };
        m_states = m_pages.store->connectionStates(&m_listener, [this](bool connected) { m_connected = connected; });
    }

    void TearDown() override
    {
        delete m_page;
        m_states.cancel();
        homefixture::ShellTest::TearDown();
        m_pages.close();
    }

public:
    void record(const FilterUpdateMessage &message) { m_messages.append(message); }

    QList<FilterUpdateMessage> m_messages;
    GeneratedTileProvider m_tiles;

protected:
    qvtest::PagesOnPrivateDatabase m_pages;
    // The store's states as this test hears them, on the test's thread.
    QObject m_listener;
    qv::StreamSubscription m_states;
    bool m_connected = true;
    QPointer<QWidget> m_page;
};

class OneShotReadsAfterServerLoss : public ServerLossPages, public ::testing::WithParamInterface<PageCase>
{
};

TEST_P(OneShotReadsAfterServerLoss, OpenedWhileTheServerIsAwayShowsTheFencesOnceItIsBack)
{
    const PageCase c = GetParam();
    ASSERT_TRUE(m_pages.cluster.crash());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !m_connected; }, 60000));

    m_page = c.open(*this);
    m_page->resize(1400, 1100);
    m_page->show();
    ASSERT_TRUE(qvtest::waitUntil([&] { return c.roundFailed(m_page); }, 60000));
    EXPECT_NE(c.shownFences(m_page, m_messages), c.expected);

    ASSERT_TRUE(m_pages.cluster.restart());
    EXPECT_TRUE(qvtest::waitUntil([&] { return c.shownFences(m_page, m_messages) == c.expected; }, 60000))
        << c.shownFences(m_page, m_messages).toStdString();
}

// The home page in the shell while the server goes away and comes back: the page shows its data
// again where the user had scrolled it, with its map where the user had moved it.
TEST_F(ServerLossPages, AReconnectKeepsTheHomePagesScrollAndMapView)
{
    MainOperacaoUltimoRegistro::registerPage();
    home = new MainHome(kCustomer, EquipmentTypeSynonyms{});
    home->resize(1280, 720);
    home->show();
    settle();
    auto *shown = qobject_cast<MainOperacaoUltimoRegistro *>(state()->currentPage());
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return shown->auxiliaryDone() && shown->mapView() && shown->table() && shown->table()->isSettled()
               && shown->table()->fields().rows.size() == 2;
    }, 60000));
    settle();
    auto *scroll = home->findChild<QScrollArea *>(QStringLiteral("homeBodyScroll"));
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 400) << "the page is taller than the window";
    // The user scrolls the page down and moves the map.
    const int scrolled = bar->maximum() - 40;
    bar->setValue(scrolled);
    TileMapWidget *map = shown->mapView()->map();
    map->setCamera(qv::GeoPoint{-22.61, -46.93}, 9.5);
    settle();
    const qv::GeoPoint centre = map->centre();
    const double zoom = map->zoom();

    ASSERT_TRUE(m_pages.cluster.crash());
    ASSERT_TRUE(qvtest::waitUntil([&] { return qobject_cast<ServerUnreachable *>(shown->errorPanel()) != nullptr; },
                                  60000));
    settle();
    // The panel stands in a shorter page: the bar had to move up.
    EXPECT_LT(bar->value(), scrolled);

    ASSERT_TRUE(m_pages.cluster.restart());
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return !shown->errorPanel() && shown->mapView() && shown->mapView()->isVisible() && shown->table()
               && shown->table()->isSettled() && bar->maximum() >= scrolled;
    }, 60000));
    settle();
    EXPECT_EQ(state()->currentPage(), shown);
    EXPECT_EQ(bar->value(), scrolled);
    TileMapWidget *shownMap = shown->mapView()->map();
    EXPECT_DOUBLE_EQ(shownMap->zoom(), zoom);
    EXPECT_NEAR(shownMap->centre().latitude, centre.latitude, 1e-9);
    EXPECT_NEAR(shownMap->centre().longitude, centre.longitude, 1e-9);
}

bool failedFenceNotice(const QString &notice)
{
    return notice.startsWith(QStringLiteral("Não foi possível ler as cercas"));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, OneShotReadsAfterServerLoss,
    ::testing::Values(
        PageCase{"Monitoramento",
                 [](OneShotReadsAfterServerLoss &t) -> QWidget * {
                     LatestRecordsFields fields;
                     fields.bid = kCustomer;
                     fields.filter = std::make_shared<FilterTable>(PageFilterTables::latestRecords(todayPeriod()));
                     fields.filterPrefPrefix = filterPrefPrefix(0, 0);
                     fields.onFilterUpdate = [&t](const FilterUpdateMessage &m) { t.record(m); };
                     return new MainOperacaoUltimoRegistro(fields);
                 },
                 [](QWidget *w) {
                     auto *page = static_cast<MainOperacaoUltimoRegistro *>(w);
                     return page->auxiliaryDone() && page->fenceList().isEmpty();
                 },
                 [](QWidget *w, const QList<FilterUpdateMessage> &) {
                     auto *page = static_cast<MainOperacaoUltimoRegistro *>(w);
                     return QStringLiteral("list %1; map %2; table %3")
                         .arg(fenceNames(page->fenceList()).join(','),
                              page->mapView() ? fenceNames(page->mapView()->config().fences).join(',') : QString(),
                              page->table() ? locations(page->table()->fields().rows).join(',') : QString());
                 },
                 QStringLiteral("list Pátio Norte; map Pátio Norte; table Campinas;SP,Pátio Norte")},
        PageCase{"Consolidado",
                 [](OneShotReadsAfterServerLoss &t) -> QWidget * {
                     auto *page = new MainOperacaoDiaria(
                         true, kCustomer, std::make_shared<FilterTable>(PageFilterTables::dailyOperation(todayPeriod())),
                         [&t](const FilterUpdateMessage &m) { t.record(m); }, QStringLiteral("opDia_"), QString(),
                         EquipmentTypeSynonyms());
                     page->start();
                     return page;
                 },
                 [](QWidget *w) { return failedFenceNotice(static_cast<MainOperacaoDiaria *>(w)->lastNotice()); },
                 [](QWidget *, const QList<FilterUpdateMessage> &messages) {
                     // The choices of the site filter (number 3), as last sent.
                     QString shown;
                     for (const FilterUpdateMessage &m : messages)
                         if (m.value(0).toString() == QLatin1String("typeList") && m.value(1).toInt() == 3)
                             shown = m.value(2).displayText();
                     return shown;
                 },
                 QStringLiteral("[Pátio Norte]")},
        PageCase{"LinhaDoTempo",
                 [](OneShotReadsAfterServerLoss &t) -> QWidget * {
                     auto *page = new MainOperacaoLinhaTempo(
                         true, kCustomer, EquipmentTypeSynonyms(),
                         std::make_shared<FilterTable>(PageFilterTables::timeline(todayPeriod())),
                         [&t](const FilterUpdateMessage &m) { t.record(m); }, QStringLiteral("linhaTempo_"), QString(), 0,
                         nullptr, &t.m_tiles);
                     page->start();
                     return page;
                 },
                 [](QWidget *w) { return failedFenceNotice(static_cast<MainOperacaoLinhaTempo *>(w)->lastNotice()); },
                 [](QWidget *w, const QList<FilterUpdateMessage> &) {
                     auto *page = static_cast<MainOperacaoLinhaTempo *>(w);
                     return page->mapView() ? fenceNames(page->mapView()->config().fences).join(',') : QString();
                 },
                 QStringLiteral("Pátio Norte")}),
    [](const ::testing::TestParamInfo<PageCase> &info) { return std::string(info.param.name); });

} // namespace
