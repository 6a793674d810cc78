/*
 * Drives the fullscreen map widget with mouse events, rebuilds and signals, and checks where its
 * camera goes, what it stores and which messages it sends. The fixture builds a config from a
 * saved camera and a list of points, puts the view in a host window and lets the event loop
 * settle; a rebuild then stands in for new data arriving. Camera checks read the map's centre and
 * zoom, storage checks read the preference back, and messages reach a shared list through the
 * config's callback. The view must be made before the camera, drag and wait helpers run, because
 * they use the shared view pointer.
 */
#include "components/custom_map_fullscreen.h"
#include "components/generated_tile_provider.h"
#include "components/view_test_support.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_geo.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using qv::Value;
using qv::ValueList;

namespace {

// The position is passed as "lat, lng" text, or as nullopt for a module without one. An efficiency
// left out stays a default Value, the same as the "Absent" disc case below.
FullscreenMarker pin(const QString &module, const std::optional<QString> &gl, const Value &efficiency = {})
{
    FullscreenMarker m;
    m.record.TL = module;
    m.record.GL = gl;
    m.record.DT = 1741600000;
    m.record.HM = 12.5;
    m.record.fleetid = QStringLiteral("FR-") + module;
    m.record.typeEqui = QStringLiteral("escavadeira");
    m.efficiency = efficiency;
    return m;
}

// The key joins module and time, as in "m1-100", so points of one module stay distinct as long as
// their times differ.
TrackPoint dayPoint(const QString &module, double lat, double lng, qint64 dt, const QString &gp)
{
    return TrackPoint{{"TL", module}, {"GL", qv::GeoPoint{lat, lng}}, {"DT", dt}, {"gp", gp}, {"key", module + "-" + QString::number(dt)}};
}

// These are the positions of pins m1 and m2 in config(). kDay lies elsewhere, so a camera placed
// on one list cannot pass for the other.
const QList<qv::GeoPoint> kFleet{{-22.9, -47.06}, {-22.8, -47.1}};
const QList<qv::GeoPoint> kDay{{-23.5, -46.6}, {-23.6, -46.7}};

class FullscreenMap : public ::testing::Test
{
protected:
    // The file lies in the test's own temporary directory, so no camera stored by another test is
    // read. prefs only points at the object that openAt returns; the fixture does not delete it.
    void SetUp() override { prefs = &UserPreferences::openAt(dir.filePath(QStringLiteral("prefs.json"))); }

    // The saved list holds latitude, longitude, zoom and the dynamic flag, in that order: {-22.0,
    // -47.0, 11.0, false} is a fixed camera at zoom 11. An empty list means that nothing was
    // saved. The three pins stay the same whatever points are passed.
    CustomMapViewForFullscreenConfig config(const ValueList &saved, const QList<qv::GeoPoint> &points = kFleet)
    {
        CustomMapViewForFullscreenConfig c;
        c.cameraPoints = points;
        c.equipmentMarkers = {pin("m1", QStringLiteral("-22.9, -47.06"), 80.0), pin("m2", QStringLiteral("-22.8, -47.1")),
                              pin("m3", std::nullopt)};
        c.savedCamera = saved;
        c.onMapEvent = [this](const MapEventMessage &m) { events.append(m); };
        return c;
    }
    CustomMapViewForFullscreen *make(const CustomMapViewForFullscreenConfig &c)
    {
        view = host.place(new CustomMapViewForFullscreen(c, nullptr, &tiles));
        settle();
        return view;
    }
    void settle() { qvtest::waitIdle(); }
    void rebuild(const CustomMapViewForFullscreenConfig &c)
    {
        view->rebuild(c);
        settle();
    }
    void expectCamera(double lat, double lng, double zoom)
    {
        const qv::GeoPoint centre = view->map()->centre();
        EXPECT_NEAR(centre.latitude, lat, 1e-6);
        EXPECT_NEAR(centre.longitude, lng, 1e-6);
        EXPECT_NEAR(view->map()->zoom(), zoom, 1e-9);
    }
    // The expected camera comes from the shared geo functions, so this checks that the view
    // applies them to the right points, not that their arithmetic is right.
    void expectCameraOn(const QList<qv::GeoPoint> &points)
    {
        const qv::GeoPoint c = calcularCentro(points);
        expectCamera(c.latitude, c.longitude, calcularZoom(points));
    }
    void drag()
    {
        QWidget *m = view->map();
        const QPoint from = m->rect().center();
        QTest::mousePress(m, Qt::LeftButton, {}, from);
        // The move is built by hand to carry what a drag needs: no button changes in this event,
        // but the left one is reported as held down.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(40, 25)), m->mapToGlobal(QPointF(from + QPoint(40, 25))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m, &move);
        QTest::mouseRelease(m, Qt::LeftButton, {}, from + QPoint(40, 25));
        settle();
    }
    QString stored() const { return prefs->value(QStringLiteral("customPosZoomFullScreen")).toString(); }
    // The spy is created here, so only a store that completes after this call is seen; call it
    // directly after the click. A failed ASSERT leaves just this helper, and the test goes on.
    void waitStored()
    {
        QSignalSpy spy(view, &CustomMapViewForFullscreen::cameraStored);
        ASSERT_TRUE(spy.count() > 0 || spy.wait(3000));
        settle();
    }

    QTemporaryDir dir;
    UserPreferences *prefs = nullptr;
    viewtest::HostWindow host{1000, 600};
    GeneratedTileProvider tiles;
    CustomMapViewForFullscreen *view = nullptr;
    QList<MapEventMessage> events;
};

} // namespace

TEST_F(FullscreenMap, AFixedSavedCameraIsWhereTheMapOpensAndStays)
{
    make(config({-22.0, -47.0, 11.0, false}));
    expectCamera(-22.0, -47.0, 11.0);
    // The points change but no module is selected, so a fixed camera has no reason to leave its
    // saved place.
    auto later = config({-22.0, -47.0, 11.0, false}, kDay);
    rebuild(later);
    expectCamera(-22.0, -47.0, 11.0);
    EXPECT_EQ(view->modeButton()->toolTip(), CustomMapViewForFullscreen::kTipFixed);
}

TEST_F(FullscreenMap, ADynamicCameraStartsAtTheBuiltInPositionThenFollowsTheData)
{
    make(config({-22.0, -47.0, 11.0, true}));
    // The saved -22, -47 at zoom 11 is ignored while the flag is true: the first build opens at
    // the built-in position, and only the second one moves to the fleet.
    expectCamera(-14.235, -51.9253, 4.5);
    rebuild(config({-22.0, -47.0, 11.0, true}));
    expectCameraOn(kFleet);
    EXPECT_EQ(view->modeButton()->toolTip(), CustomMapViewForFullscreen::kTipDynamic);
}

// The owner may insert the map before its page is on screen: the step of that build is not lost
// but runs when the map is shown.
TEST_F(FullscreenMap, ACameraStepAskedForWhileHiddenRunsWhenTheMapIsShown)
{
    // The widget is created directly instead of through make(), which would put it in the host at
    // once and leave no hidden phase to observe.
    auto *hidden = new CustomMapViewForFullscreen(config({-22.0, -47.0, 11.0, false}), host.context, &tiles);
    QSignalSpy steps(hidden, &CustomMapViewForFullscreen::cameraStepped);
    settle();
    EXPECT_TRUE(hidden->camera().firstPositioning());
    EXPECT_EQ(steps.count(), 0);
    host.placed = hidden;
    host.context->layout()->addWidget(hidden);
    hidden->show();
    settle();
    // expectCamera reads the shared view pointer, so it has to be set before the check below.
    view = hidden;
    EXPECT_FALSE(hidden->camera().firstPositioning());
    expectCamera(-22.0, -47.0, 11.0);
    // A single step shows that the postponed move ran once and was not repeated by the show.
    ASSERT_EQ(steps.count(), 1);
    EXPECT_EQ(steps.at(0).at(0).value<FullscreenCamera::Move>(), FullscreenCamera::Move::ToSaved);
}

TEST_F(FullscreenMap, InFixedModeASelectionRecentresOnItsDayAndItsEndGoesBack)
{
    make(config({-22.0, -47.0, 11.0, false}));
    auto selected = config({-22.0, -47.0, 11.0, false}, kDay);
    // Track mode together with the module key makes this a selection. With new points alone the
    // fixed camera would stay put, as the first test shows.
    selected.trackMode = true;
    selected.moduleKey = QStringLiteral("m1");
    selected.trackRecords = {dayPoint("m1", -23.5, -46.6, 100, kTrackStay), dayPoint("m1", -23.6, -46.7, 200, kTrackStay)};
    selected.trackMarkers = selected.trackRecords;
    rebuild(selected);
    expectCameraOn(kDay);
    // Only the selected module's pin is left.
    EXPECT_EQ(view->markerModules(), QStringList{"m1"});
    // A config without track mode ends the selection, and the camera returns to the saved place
    // rather than to the fleet points.
    rebuild(config({-22.0, -47.0, 11.0, false}));
    expectCamera(-22.0, -47.0, 11.0);
}

TEST_F(FullscreenMap, ADragOffersTheSaveButtonAndTheWheelDoesNot)
{
    make(config({}));
    EXPECT_FALSE(view->saveButton()->isVisible());
    // An angle delta of 120 is one notch of an ordinary wheel. It may zoom the map, but it must
    // not count as a move worth saving.
    QWheelEvent wheel(QPointF(100, 100), view->map()->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->map(), &wheel);
    settle();
    EXPECT_FALSE(view->saveButton()->isVisible());
    drag();
    ASSERT_TRUE(view->saveButton()->isVisible());
    EXPECT_EQ(view->saveButton()->toolTip(), QStringLiteral("Salvar posição atual do mapa."));

    // Save, then change the mode: the stored value is the saved view with the new flag.
    const CameraPosition current = view->camera().currentPosition();
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    waitStored();
    EXPECT_EQ(stored(), current.toJson());
    EXPECT_FALSE(view->saveButton()->isVisible());
    QTest::mouseClick(view->modeButton(), Qt::LeftButton);
    waitStored();
    CameraPosition fixed = current;
    // With nothing saved the view starts in dynamic mode, so one press of the mode button turns
    // the flag to false and leaves the other three values alone.
    fixed.dynamic = false;
    EXPECT_EQ(stored(), fixed.toJson());
    expectCamera(current.latitude, current.longitude, current.zoom);
}

TEST_F(FullscreenMap, TheModeAfterADragStoresThePositionInUseAndGoesThere)
{
    make(config({}));
    // The second build takes the camera from the built-in position to the fleet. The drag then
    // moves it again, so the place stored below differs from both places the map has just shown.
    rebuild(config({}));
    drag();
    QTest::mouseClick(view->modeButton(), Qt::LeftButton);
    waitStored();
    // Neither the dragged view nor the fleet centre is stored. Without a save the position in use
    // is still the built-in one, now with the flag false.
    EXPECT_EQ(stored(), (CameraPosition{-14.235, -51.9253, 4.5, false}.toJson()));
    expectCamera(-14.235, -51.9253, 4.5);
    EXPECT_FALSE(view->saveButton()->isVisible());
    EXPECT_EQ(view->modeButton()->toolTip(), CustomMapViewForFullscreen::kTipFixed);
}

TEST_F(FullscreenMap, PinTapsAskForTheModulesDetailAndItsEnd)
{
    make(config({}));
    // m3 has no position: no pin.
    EXPECT_EQ(view->markerModules(), (QStringList{"m1", "m2"}));
    const auto &layers = view->map()->layers();
    EXPECT_EQ(layers.at(CustomMapViewForFullscreen::kEquipmentLayer).markers.size(), 2);
    EXPECT_GT(CustomMapViewForFullscreen::kEquipmentLayer, CustomMapViewForFullscreen::kTrackMarkerLayer);
    // The signal is emitted directly with a layer and an index in it. Index 1 is the second pin,
    // m2, because m3 got none.
    emit view->map()->markerClicked(CustomMapViewForFullscreen::kEquipmentLayer, 1);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.last(), (MapEventMessage{"detailMapOn", "m2"}));

    auto selected = config({});
    selected.trackMode = true;
    selected.moduleKey = QStringLiteral("m2");
    rebuild(selected);
    // With m2 selected its pin is the only one left, so its index is now 0. Tapping the selected
    // module asks for the end of the detail, with no module in the message.
    emit view->map()->markerClicked(CustomMapViewForFullscreen::kEquipmentLayer, 0);
    EXPECT_EQ(events.last(), MapEventMessage{"detailMapOff"});
    EXPECT_FALSE(view->progressOpen());
}

TEST_F(FullscreenMap, TheFenceButtonCyclesItsModes)
{
    make(config({}));
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(view->button(QStringLiteral("Alterar visualização da cerca.")), Qt::LeftButton);
    ASSERT_EQ(events.size(), 3);
    // Three clicks report 1, 2 and then 0, so the mode wraps after its third value.
    EXPECT_EQ(events.at(0), (MapEventMessage{"fenceView", 1}));
    EXPECT_EQ(events.at(1), (MapEventMessage{"fenceView", 2}));
    EXPECT_EQ(events.at(2), (MapEventMessage{"fenceView", 0}));
}

struct DiscCase
{
    const char *name;
    Value efficiency;
    QRgb colour;
};

class MarkerDiscs : public ::testing::TestWithParam<DiscCase>
{
};

TEST_P(MarkerDiscs, ColouredByEfficiency)
{
    const DiscCase c = GetParam();
    // The limits are 70 and 60, both inclusive: 60.0 already gets the middle colour while 59.9
    // does not, and 70 gets the top one. Absent and empty text both give white. fromRgb(QRgb)
    // drops the alpha, so only red, green and blue are compared.
    EXPECT_EQ(CustomMapViewForFullscreen::markerDiscColour(c.efficiency, {70, 60}).rgb(), QColor::fromRgb(c.colour).rgb());
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Values, MarkerDiscs,
                         ::testing::Values(DiscCase{"Absent", Value(), 0xFFFFFFFF}, DiscCase{"Empty", Value(""), 0xFFFFFFFF},
                                           DiscCase{"Below", Value(59.9), 0xFFEF9A9A},
                                           DiscCase{"AtUnsatisfactory", Value(60.0), 0xFFFFCC80},
                                           DiscCase{"AtExcellent", Value(70), 0xFFA5D6A7}),
                         [](const auto &info) { return std::string(info.param.name); });
