/*
 * Drives the full-screen fleet centre as a real widget and checks its map, cards, feed, filters
 * and window state. In most tests the fixture seeds the store, installs a host context, builds the
 * centre in its own window and pushes bundles into a stream by hand. Messages the centre sends
 * back are kept in a list, and the day of a tapped module is read asynchronously from the store,
 * so a test waits for that read before looking at the track. The last test swaps the hand-fed
 * stream for the real dashboard inside the home shell, where store writes must travel to the open
 * centre.
 */
#include "main_home_test_support.h"

#include "components/custom_elements_ui_pickers.h"
#include "components/generated_tile_provider.h"
#include "components/view_test_support.h"
#include "functions/feeds_test_store.h"

#include "functions/filter_messages.h"
#include "functions/utils_functions_geo.h"
#include "screens/drovikaIoT/main_opUltReg.h"
#include "screens/drovikaIoT/main_opUltReg_fullscreen.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QWidgetAction>

using namespace feedstest;
using qv::RecordMap;
using qv::Value;
using qv::ValueList;
namespace L = UltRegLabel;

namespace {

// Every date in these tests is built in this zone, so an expected hour means the same instant
// whatever zone the machine runs in.
const QTimeZone kZone("America/Sao_Paulo");

// 2025-03-10 in São Paulo, the fixture's clock.
qint64 at(int hour, int minute)
{
    // The result is in milliseconds. Fields such as DT and tsf hold seconds, so callers divide by
    // 1000 for those, while the progress bar window and lastData's timestamp take the value as it
    // is.
    return QDateTime(QDate(2025, 3, 10), QTime(hour, minute), kZone).toMSecsSinceEpoch();
}

// Full-screen control of a test window.
class TestWindowManager : public qv::WindowManagerPlugin
{
public:
    // Turns null by itself when the window is destroyed. From then on isFullScreen() answers false
    // and setFullScreen() does nothing, so a late call from a dying centre cannot reach a deleted
    // widget.
    QPointer<QWidget> window;
    // Already resolved, so whoever waits for the window manager is not held up by it.
    qv::VoidFuture ensureInitialized() override { return qv::VoidFuture::resolved({}); }
    bool isFullScreen() const override { return window && window->isFullScreen(); }
    void setFullScreen(bool on) override
    {
        if (!window)
            return;
        if (on)
            window->showFullScreen();
        else
            window->showNormal();
    }
};

// Builds a table row with the columns the centre reads. Location and efficiency start as empty
// strings, which stand for a module without those values.
DisplayRow row(const QString &module, const QString &fleetid, const QString &type, const QString &connection,
               std::initializer_list<std::pair<QString, Value>> more = {})
{
    DisplayRow r{{L::fleetid, fleetid}, {L::typeEqui, type}, {L::module, module}, {L::stConnect, connection},
                 {L::location, QString()}, {L::efTotal, QString()}};
    // Extras go in last so that they replace the defaults: ESC-01 passes efTotal 80.0, which takes
    // the place of the empty string set above.
    for (const auto &[k, v] : more)
        r.insert(k, v);
    return r;
}

// The position is text in the form "latitude, longitude", unlike the log records and fences, which
// hold GeoPoint values.
GeoLocRecord marker(const QString &module, const QString &fleetid, const QString &position)
{
    GeoLocRecord g;
    g.TL = module;
    g.fleetid = fleetid;
    g.GL = position;
    g.DT = at(9, 0) / 1000;
    g.HM = 10.0;
    return g;
}

// The engine argument decides the feed text: "1" gives "Ligou o equipamento" and "0" gives
// "Desligou o equipamento".
RecordMap fleetEvent(const QString &module, const QString &fleetid, int hour, const QString &engine)
{
    return RecordMap{{"TL", module}, {"fleetid", fleetid}, {"DT", at(hour, 0) / 1000}, {"engiEvent", engine}};
}

// A fleet of two, of which only the excavator's position and the events vary between calls. Rows
// and markers keep the same order, m1 then m2, and the tests rely on it: index 0 is ESC-01 and
// index 1 is TR-02 for both cards and pins.
FullscreenBundle bundleOf(const QString &escPosition, QList<RecordMap> events)
{
    FullscreenBundle b;
    // The "Vencida" and "500 horas" pair is what produces the one preventive alert in the feed.
    // TR-02 has neither, so it adds none.
    b.rows = {row("m1", "ESC-01", "Escavadeira", "Online", {{L::efTotal, 80.0}, {L::statPrev, "Vencida"}, {L::maintPrev, "500 horas"}}),
              row("m2", "TR-02", "Trator", "Offline")};
    b.markers = {marker("m1", "ESC-01", escPosition), marker("m2", "TR-02", "-22.8, -47.1")};
    // One active fence of type 0, which counts as a site. It is the one that disappears when the
    // fence view switches to mode 1.
    b.fences = RecordMap{{"f1", RecordMap{{"name", "Pátio"}, {"type", 0}, {"active", true},
                                           {"geoJSON", ValueList{qv::GeoPoint{-22.0, -47.0}, qv::GeoPoint{-22.0, -46.9},
                                                                 qv::GeoPoint{-22.1, -46.9}}}}}};
    b.fleetEvents = std::move(events);
    return b;
}

// An entry's display text holds the identification and the message, joined by a line break, so
// comparing it checks both, as well as the order of entries.
QStringList feedTitles(QListWidget *feed)
{
    QStringList out;
    for (int i = 0; i < feed->count(); ++i)
        out << feed->item(i)->data(Qt::DisplayRole).toString();
    return out;
}

} // namespace

// Fixture that owns everything a centre depends on: the store's contents, the host context, the
// filter table, the bundle stream and the window. A test calls openCentre(), then give() for each
// bundle, then acts through tap() or the centre's own methods. A tap that opens a module must be
// followed by dayLoaded() before the track is read.
class Centre : public homefixture::ShellTest
{
protected:
    void SetUp() override
    {
        TestStore &s = store();
        homefixture::ShellTest::SetUp();
        prefs->setString(QStringLiteral("bid"), kCustomer);
        // The track tests expect exact counts, two records for m1 and one for m2, so no other log
        // rows may be present.
        s.clearCustomer({QStringLiteral("logData"), QStringLiteral("maintLast"), QStringLiteral("boundedFence")});
        s.setTree(QStringLiteral("customer/c1"), Value());
        // Two records for m1 at different places, so its day gives two camera points. Hour 7 gives
        // engine "1", longitude -46.99 and HM 105; hour 8 gives engine "0", longitude -46.98 and
        // HM 106.
        for (int hour : {7, 8})
            s.put(s.customerPath(QStringLiteral("logData")), logId(QStringLiteral("m1"), at(hour, 0) / 1000),
                  logRecord(QStringLiteral("m1"), at(hour, 0) / 1000,
                            {{"engiEvent", hour == 7 ? "1" : "0"}, {"GL", qv::GeoPoint{-22.9, -47.06 + hour * 0.01}},
                             {"lat", -22.9}, {"lon", -47.06 + hour * 0.01}, {"HM", 98.0 + hour}}));
        s.put(s.customerPath(QStringLiteral("logData")), logId(QStringLiteral("m2"), at(9, 0) / 1000),
              logRecord(QStringLiteral("m2"), at(9, 0) / 1000,
                        {{"engiEvent", "1"}, {"GL", qv::GeoPoint{-22.8, -47.1}}, {"lat", -22.8}, {"lon", -47.1}}));
        table = std::make_shared<FilterTable>(PageFilterTables::latestRecords(todayPeriod()));
        // The context holds only a pointer to the registrar, and the registrar one to the window
        // manager, so these members must stay alive until TearDown() takes the context away.
        registrar.registerPlugin(QLatin1String(qv::PluginNames::WindowManager), &windows);
        context.registrar = &registrar;
        AppHost::setContext(&context);
    }

    void TearDown() override
    {
        // Both are QPointers: a centre that a test has already deleted is null here, and deleting
        // null does nothing. The widgets go before the context is cleared, so their destructors
        // still find it installed.
        delete centre;
        delete host;
        AppHost::setContext(nullptr);
        homefixture::ShellTest::TearDown();
    }

    MainOperacaoUltimoRegistroFullscreen *openCentre()
    {
        host = new QWidget;
        host->resize(1600, 1000);
        auto *layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        // Must be set before the centre is built. With a null window the request for full screen
        // would be ignored without any error.
        windows.window = host;
        AppHost::setRootWidget(host);
        FullscreenCentreFields fields;
        fields.efThresholds = {70, 60};
        fields.bundleStream = feed;
        // Keeps each message the centre sends outwards, in order, so a test can compare the last
        // one with the message the dashboard should get.
        fields.onFullscreenEvent = [this](const ValueList &m) { events.append(m); };
        fields.savedCamera = {-14.235, -51.9253, 4.5, true};
        // The centre shares this table with the fixture, so a change made to it before
        // openCentre() shows up in the filter menu.
        fields.filter = table;
        centre = new MainOperacaoUltimoRegistroFullscreen(fields, host, &tiles);
        // Attached straight after construction, before the window is shown and before any card can
        // be tapped, so no finished day read goes uncounted.
        daySpy = std::make_unique<QSignalSpy>(centre.data(), &MainOperacaoUltimoRegistroFullscreen::dayLoaded);
        // A new spy counts from zero. Keeping the old number after a second openCentre() would
        // make dayLoaded() wait for reads that had already been seen.
        daysSeen = 0;
        layout->addWidget(centre);
        host->show();
        settle();
        return centre;
    }

    void give(const FullscreenBundle &bundle)
    {
        feed.add(bundle);
        settle();
    }

    // Looks up a card by its identification and skips hidden ones, so a test acts only on what a
    // user could click. Gives null when nothing matches.
    CentreCard *card(const QString &fleetid) const
    {
        for (CentreCard *c : centre->cards())
            if (c->look().identification == fleetid && c->isVisible())
                return c;
        return nullptr;
    }

    void tap(QWidget *w)
    {
        // A fatal assertion leaves only this helper. The test is marked as failed, but its next
        // lines still run.
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton);
        settle();
    }

    // A day read has come back since the last call.
    bool dayLoaded()
    {
        // Compares running totals, so a read that finished before this call still counts. With one
        // read seen and a total of one, it waits for the second and gives false if none comes in
        // time.
        if (!qvtest::waitUntil([&] { return daySpy->count() > daysSeen; }))
            return false;
        // Takes over the whole total: if two reads arrived together, this one call uses up both.
        daysSeen = int(daySpy->count());
        return true;
    }

    FilterTablePtr table;
    qv::StreamController<FullscreenBundle> feed;
    QList<ValueList> events;
    // The centre gets a plain pointer to this provider. As a fixture member it outlives the
    // centre, which TearDown() deletes first.
    GeneratedTileProvider tiles;
    TestWindowManager windows;
    qv::PluginRegistrar registrar;
    qv::HostContext context;
    QPointer<QWidget> host;
    QPointer<MainOperacaoUltimoRegistroFullscreen> centre;
    std::unique_ptr<QSignalSpy> daySpy;
    int daysSeen = 0;
};

TEST_F(Centre, BeforeTheFirstBundleNothingIsShownThenBundlesMovePinsAndFeedEntries)
{
    openCentre();
    // The window goes full screen on opening, without waiting for data.
    EXPECT_TRUE(windows.isFullScreen());
    EXPECT_EQ(centre->mapView(), nullptr);
    EXPECT_TRUE(centre->cards().isEmpty());
    EXPECT_EQ(centre->feedList()->count(), 0);

    give(bundleOf("-22.9, -47.06", {fleetEvent("m1", "ESC-01", 7, "1")}));
    ASSERT_NE(centre->mapView(), nullptr);
    const auto &markers = centre->mapView()->fullscreenConfig().equipmentMarkers;
    ASSERT_EQ(markers.size(), 2);
    // Each marker carries its row's efficiency for the disc colour.
    EXPECT_EQ(markers.at(0).efficiency, Value(80.0));
    EXPECT_EQ(centre->mapView()->markerModules(), (QStringList{"m1", "m2"}));
    ASSERT_EQ(centre->cards().size(), 2);
    // Alerts lead the feed.
    EXPECT_EQ(feedTitles(centre->feedList()),
              (QStringList{"ESC-01\nPreventiva de 500 horas vencida.", "ESC-01\nLigou o equipamento"}));
    // Copied out by value, because the next bundle changes the layer it comes from. Marker 0 is
    // the excavator, the only one that moves.
    const QPointF before = centre->mapView()->map()->layers().at(CustomMapViewForFullscreen::kEquipmentLayer).markers.at(0).world;

    // The dashboard's next computation: the excavator moved and stopped its engine.
    give(bundleOf("-22.5, -46.8", {fleetEvent("m1", "ESC-01", 7, "1"), fleetEvent("m1", "ESC-01", 9, "0")}));
    const QPointF after = centre->mapView()->map()->layers().at(CustomMapViewForFullscreen::kEquipmentLayer).markers.at(0).world;
    EXPECT_NE(before, after);
    // Below the alert the events run from newest to oldest, so the stop at 09:00 stands at
    // position 1 and the start at 07:00 follows it. One alert and two events make three entries.
    EXPECT_EQ(feedTitles(centre->feedList()).value(1), QStringLiteral("ESC-01\nDesligou o equipamento"));
    EXPECT_EQ(centre->feedList()->count(), 3);
}

// A quiet fleet sends no further bundle: the dynamic camera frames the fleet right after opening all
// the same, and stays there.
TEST_F(Centre, TheDynamicCameraFramesTheFleetRightAfterOpening)
{
    openCentre();
    give(bundleOf("-22.9, -47.06", {}));
    ASSERT_NE(centre->mapView(), nullptr);
    const QList<qv::GeoPoint> fleet = centre->cameraPoints();
    ASSERT_EQ(fleet.size(), 2);
    const qv::GeoPoint middle = calcularCentro(fleet);
    // Reads the map afresh on each call, since the camera may still be on its way. The camera
    // saved by openCentre() lies near latitude -14, far from a fleet around -22.8, so a match
    // shows that the map really was moved.
    auto framed = [&] {
        const TileMapWidget *map = centre->mapView()->map();
        return std::abs(map->centre().latitude - middle.latitude) < 1e-6
            && std::abs(map->centre().longitude - middle.longitude) < 1e-6 && std::abs(map->zoom() - calcularZoom(fleet)) < 1e-9;
    };
    EXPECT_TRUE(qvtest::waitUntil(framed, 3000))
        << centre->mapView()->map()->centre().latitude << ", " << centre->mapView()->map()->centre().longitude << " at "
        << centre->mapView()->map()->zoom();
    // A second look after pending events have run catches a camera that reaches the fleet and then
    // jumps away.
    settle();
    EXPECT_TRUE(framed());
}

TEST_F(Centre, GroupingMenuFormsTheGroupsAgain)
{
    openCentre();
    give(bundleOf("-22.9, -47.06", {}));
    EXPECT_EQ(centre->groups().keys(), QStringList{"Equipamentos"});
    // The menu is indexed by the enum value, so its actions must keep the order of CentreGrouping.
    // The text check below would reveal a mismatch.
    QAction *byConnection = centre->groupingButton()->menu()->actions().at(CentreGrouping::Connection);
    EXPECT_EQ(byConnection->text(), QStringLiteral("Agrupar por conexão"));
    byConnection->trigger();
    settle();
    EXPECT_EQ(centre->groups().keys(), (QStringList{"Offline", "Online"}));
    QStringList headers;
    for (QLabel *l : centre->findChildren<QLabel *>(QStringLiteral("centreGroupHeader")))
        if (l->isVisible())
            headers << l->text();
    EXPECT_EQ(headers, (QStringList{"Offline (1)", "Online (1)"}));
    // Today, the offline card is dimmed.
    EXPECT_EQ(card("TR-02")->look().opacity, 0.5);
}

TEST_F(Centre, ACardTapOpensTheModulesDayAndTheOutlineFollowsTheModule)
{
    openCentre();
    give(bundleOf("-22.9, -47.06", {fleetEvent("m1", "ESC-01", 7, "1"), fleetEvent("m2", "TR-02", 9, "1")}));
    tap(card("ESC-01"));
    EXPECT_TRUE(centre->detailOn());
    EXPECT_EQ(centre->moduleKey(), QStringLiteral("m1"));
    // The detail opens at once but its records come later, so the track can only be checked after
    // this wait.
    ASSERT_TRUE(dayLoaded());
    EXPECT_EQ(centre->trackRecords().size(), 2);
    EXPECT_TRUE(centre->mapView()->fullscreenConfig().trackMode);
    EXPECT_EQ(centre->mapView()->markerModules(), QStringList{"m1"});
    // The camera points are the day's positions.
    EXPECT_EQ(centre->cameraPoints().size(), 2);
    EXPECT_TRUE(card("ESC-01")->isSelected());
    // In detail, the other module's events leave the feed; alerts stay.
    EXPECT_EQ(feedTitles(centre->feedList()),
              (QStringList{"ESC-01\nPreventiva de 500 horas vencida.", "ESC-01\nLigou o equipamento"}));

    // A regrouping moves the module's card: the outline goes with it.
    centre->setGroupingMode(CentreGrouping::Connection);
    settle();
    EXPECT_TRUE(card("ESC-01")->isSelected());
    EXPECT_FALSE(card("TR-02")->isSelected());

    // A tap on another card closes the detail; the next one opens that card's module.
    tap(card("TR-02"));
    // While a detail is open, a tap on any card only closes it. That is why TR-02 needs two taps
    // here.
    EXPECT_FALSE(centre->detailOn());
    EXPECT_TRUE(centre->trackRecords().isEmpty());
    EXPECT_EQ(centre->cameraPoints().size(), 2); // the markers again
    tap(card("TR-02"));
    EXPECT_EQ(centre->moduleKey(), QStringLiteral("m2"));
    ASSERT_TRUE(dayLoaded());
    ASSERT_EQ(centre->trackRecords().size(), 1);
    EXPECT_EQ(centre->trackRecords().first().value("TL").toString(), QStringLiteral("m2"));
}

TEST_F(Centre, ADayReadThatArrivesAfterTheDetailClosedOrSwitchedIsDropped)
{
    openCentre();
    give(bundleOf("-22.9, -47.06", {}));
    // Open and close before the read can come back.
    centre->tapCard(0, 0);
    centre->tapCard(0, 0);
    settle();
    // Fixed on purpose: the day read comes back on the store's thread, and must change nothing.
    qvtest::pump(200);
    EXPECT_FALSE(centre->detailOn());
    EXPECT_TRUE(centre->trackRecords().isEmpty());

    // Open the excavator, close, open the tractor at once: only the tractor's day arrives.
    centre->tapCard(0, 0);
    centre->tapCard(0, 0);
    centre->tapCard(0, 1);
    ASSERT_TRUE(dayLoaded());
    // Fixed on purpose: the superseded day reads must not land within this time.
    qvtest::pump(200);
    const QString shown = centre->moduleKey();
    // Without this check an empty track would let the loop below pass without comparing anything.
    ASSERT_FALSE(centre->trackRecords().isEmpty());
    for (const TrackPoint &p : centre->trackRecords())
        EXPECT_EQ(p.value("TL").toString(), shown);
}

TEST_F(Centre, MapMessagesSelectModulesSwitchFencesAndFilterTheFeed)
{
    openCentre();
    give(bundleOf("-22.9, -47.06", {fleetEvent("m1", "ESC-01", 7, "1"), fleetEvent("m1", "ESC-01", 9, "0")}));
    // Held for the whole test, so it relies on later bundles and rebuilds keeping the same map
    // view.
    CustomMapViewForFullscreen *map = centre->mapView();
    // A tap on the tractor's pin selects it through the map's message.
    emit map->map()->markerClicked(CustomMapViewForFullscreen::kEquipmentLayer, 1);
    settle();
    EXPECT_TRUE(centre->detailOn());
    EXPECT_EQ(centre->moduleKey(), QStringLiteral("m2"));
    // The pin carries only a marker index, yet the centre must also find the group that contains
    // the module's card.
    EXPECT_EQ(centre->selectedGroup(), 0);
    ASSERT_TRUE(dayLoaded());
    // A tap on the one pin left ends it.
    emit map->map()->markerClicked(CustomMapViewForFullscreen::kEquipmentLayer, 0);
    settle();
    EXPECT_FALSE(centre->detailOn());
    EXPECT_EQ(centre->moduleKey(), QString());

    QTest::mouseClick(map->button(QStringLiteral("Alterar visualização da cerca.")), Qt::LeftButton);
    settle();
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last(), (ValueList{"switchFenceView", 1}));
    EXPECT_EQ(centre->fenceViewMode(), 1);
    EXPECT_TRUE(map->fullscreenConfig().fences.isEmpty()); // the only fence is a site

    // A window picked on the progress bar narrows the feed to its events.
    map->fullscreenConfig().onMapEvent({MapCommand::WorkBarMapFilter, ValueList{true, at(8, 30) / 1000, at(9, 30) / 1000}});
    settle();
    // The window runs from 08:30 to 09:30: the start at 07:00 falls outside it and the stop at
    // 09:00 inside. The preventive alert is not listed either while a window is set.
    EXPECT_EQ(feedTitles(centre->feedList()), QStringList{"ESC-01\nDesligou o equipamento"});
    // Any other message only rebuilds.
    const int before = centre->feedList()->count();
    map->fullscreenConfig().onMapEvent({QStringLiteral("somethingElse")});
    settle();
    EXPECT_EQ(centre->feedList()->count(), before);
}

TEST_F(Centre, FilterMenuAndDialogSendTheDashboardsMessages)
{
    (*table)[3].filtered = RecordMap{{"list", ValueList{"Escavadeira"}}};
    (*table)[3].list = {"Escavadeira", "Trator"};
    // The table is filled in before the centre opens, so entry 3 already has a chosen value when
    // the menu is built.
    openCentre();
    give(bundleOf("-22.9, -47.06", {}));
    QMenu *menu = centre->filterButton()->menu();
    // One action per table entry in the same order, so a menu position is also the filter index
    // sent in the messages.
    ASSERT_EQ(menu->actions().size(), table->size());
    QStringList texts;
    int clears = 0;
    for (QAction *a : menu->actions()) {
        QWidget *entry = static_cast<QWidgetAction *>(a)->defaultWidget();
        texts << entry->findChild<QPushButton *>(QStringLiteral("centreFilterOpen"))->text();
        clears += entry->findChild<QToolButton *>(QStringLiteral("centreFilterClear")) ? 1 : 0;
    }
    EXPECT_EQ(texts.value(1), QStringLiteral("Identificação (N. Frota, série, TAG...)"));
    // Only the chosen list filter can be cleared: the period is required.
    EXPECT_EQ(clears, 1);

    // The list dialog opened and confirmed at once sends the chosen values unchanged.
    centre->showFilterInterfaceFullScreen(FilterKind::List, table->value(3), 3);
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    // It opens with the keyboard in the tag field: typing at once asks for suggestions.
    auto *tags = qobject_cast<FullscreenFilterDialog *>(dialog)->tagField();
    ASSERT_EQ(QApplication::focusWidget(), tags->field());
    QTest::keyClicks(QApplication::focusWidget(), "tra");
    EXPECT_EQ(tags->suggestions(), QStringList{"Trator"});
    // The typed "tra" was only there to get suggestions. It is removed so that applying sends just
    // the values chosen earlier.
    tags->field()->clear();
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("filterApply")), Qt::LeftButton);
    settle();
    // The message holds its name, the chosen values, the filter's index in the table and the kind
    // of filter.
    EXPECT_EQ(events.last(), (ValueList{"updateFullscreenFilter", ValueList{"Escavadeira"}, 3, "list"}));

    // A period without a day keeps "Filtrar" disabled until one is set.
    FilterSpec period = table->value(0);
    // This is a copy, so emptying its period leaves the shared table as it was.
    period.filtered = {};
    centre->showFilterInterfaceFullScreen(period.type, period, 0);
    auto *dateDialog = qobject_cast<FullscreenFilterDialog *>(viewtest::waitForDialog());
    ASSERT_NE(dateDialog, nullptr);
    EXPECT_EQ(dateDialog->dateField()->text(), QString());
    EXPECT_FALSE(dateDialog->applyButton()->isEnabled());
    // The text is read as day, month, year, so this is 3 February. The button must react to a text
    // set by the program as well as to typing.
    dateDialog->dateField()->setText(QStringLiteral("03/02/2025"));
    EXPECT_TRUE(dateDialog->applyButton()->isEnabled());
    QTest::mouseClick(dateDialog->applyButton(), Qt::LeftButton);
    settle();
    // A single day becomes an interval from 00:00 to 23:59 in the fixture's zone, and the end is
    // the start of that last minute.
    const qint64 start = QDateTime(QDate(2025, 2, 3), QTime(0, 0), kZone).toMSecsSinceEpoch();
    const qint64 finish = QDateTime(QDate(2025, 2, 3), QTime(23, 59), kZone).toMSecsSinceEpoch();
    EXPECT_EQ(events.last(), (ValueList{"updateFullscreenFilter", ValueList{start, finish}, 0, "dateIntervalOnce"}));
}

TEST_F(Centre, TheWindowLeavesFullScreenHoweverTheCentreGoes)
{
    openCentre();
    EXPECT_TRUE(windows.isFullScreen());
    QSignalSpy closed(centre, &MainOperacaoUltimoRegistroFullscreen::closed);
    QTest::mouseClick(centre->exitButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.first().first().toString(), QStringLiteral("Cancel"));
    EXPECT_FALSE(windows.isFullScreen());

    delete centre;
    // Builds a new host window and points the window manager at it, so the checks that follow
    // concern the second window and not the one already restored.
    openCentre();
    EXPECT_TRUE(windows.isFullScreen());
    delete centre; // dropped without its exit button
    settle();
    EXPECT_FALSE(windows.isFullScreen());
}

// The dashboard opens the centre over the home shell, feeds it live from the store, and gets the
// shell back as it was when the centre is left.
TEST_F(Centre, OpenedFromTheDashboardOverTheShellAndLeftBackToIt)
{
    MainOperacaoUltimoRegistro::registerPage();
    TestStore &s = store();
    // The module's latest state, from which the dashboard computes its single row. As above,
    // timestamp is in milliseconds and tsf in seconds.
    s.setTree(QStringLiteral("customer/c1/module/m1"),
              RecordMap{{"active", true}, {"fleetid", "ESC-01"}, {"typeEqui", "escavadeira"},
                        {"lastData", RecordMap{{"ST", "1"}, {"glf", "-22.9, -47.06"}, {"hmf", 100.0},
                                               {"timestamp", at(9, 55)}, {"tsf", at(9, 55) / 1000}}}});
    runApp();
    MyApp *app = MyApp::instance();
    ASSERT_NE(app, nullptr);
    // Here the shell's own window goes full screen, so the window manager must point at it and not
    // at a fixture host.
    windows.window = app;
    home = new MainHome(kCustomer, {});
    app->replaceScreen(home);
    app->resize(1280, 720);
    app->show();
    settle();
    // Typed before the centre opens, so that the end of the test can show the shell kept its
    // search.
    state()->setSearchText(QStringLiteral("esc"));
    settle();
    auto *page = qobject_cast<MainOperacaoUltimoRegistro *>(state()->currentPage());
    ASSERT_NE(page, nullptr);
    // The dashboard needs its map and its one computed row first, so that the centre has something
    // to receive when the button is pressed.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->mapView() && page->result().rows.size() == 1; }, 10000));

    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("fullscreenButton")), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->centre() && page->centre()->mapView(); }, 20000));
    MainOperacaoUltimoRegistroFullscreen *shown = page->centre();
    EXPECT_EQ(app->topPage(), shown);
    EXPECT_TRUE(app->isFullScreen());
    EXPECT_EQ(page->mapView(), nullptr); // the page leaves out its own map and table
    EXPECT_EQ(shown->mapView()->markerModules(), QStringList{"m1"});

    // The feeder's next record: the module moved and its engine stopped.
    s.put(s.customerPath(QStringLiteral("logData")), logId(QStringLiteral("m1"), at(9, 58) / 1000),
          logRecord(QStringLiteral("m1"), at(9, 58) / 1000, {{"engiEvent", "0"}, {"fleetid", "ESC-01"}}));
    // Two separate writes: the log record brings the feed entry and this position moves the pin.
    // They may arrive in different bundles, so the wait below asks for both.
    s.setTree(QStringLiteral("customer/c1/module/m1/lastData/glf"), QStringLiteral("-22.5, -46.8"));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            // Fetched again on every poll, since a new bundle may replace the configuration.
            const auto &m = shown->mapView()->fullscreenConfig().equipmentMarkers;
            return m.size() == 1 && m.first().record.GL == QStringLiteral("-22.5, -46.8")
                && feedTitles(shown->feedList()).contains(QStringLiteral("ESC-01\nDesligou o equipamento"));
        },
        10000));

    QTest::mouseClick(shown->exitButton(), Qt::LeftButton);
    // Closing takes two steps, the centre going away and the page building its own map again, and
    // the checks below need both done.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !page->centreOpen() && page->mapView(); }, 20000));
    settle();
    EXPECT_EQ(app->topPage(), home);
    EXPECT_FALSE(app->isFullScreen());
    EXPECT_TRUE(home->isVisible());
    EXPECT_EQ(state()->currentPage(), page);
    EXPECT_EQ(state()->searchQuery(), QStringLiteral("esc"));

    // A second centre first receives the latest bundle, before any new emission.
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("fullscreenButton")), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->centre() && page->centre()->hasBundle(); }, 20000));
    EXPECT_EQ(page->centre()->groups().value("Equipamentos").size(), 1);
    // Leaving by a new screen also gives the window back.
    app->replaceScreen(new QWidget);
    // The shell has replaced this screen, so the fixture must no longer use the pointer.
    home = nullptr;
    settle();
    EXPECT_FALSE(app->isFullScreen());
}
