/*
 * Runs the map view from config to screen: a fixture hosts it over generated tiles, and the tests
 * read back the layers, buttons, camera and progress card that it makes of the config. Changes
 * from outside go in as a whole config through rebuild, while the view keeps the camera, the bar
 * selection and the open card in between; several tests are about what survives a rebuild.
 * Position and bearing helpers are checked from tables, without a view. The progress card tests
 * also need a store, a customer preference, a time zone and a fixed clock, set before each of
 * them. Record times and bar selections are in seconds; filters, bar windows and event markers are
 * in milliseconds.
 */
#include "components/custom_map.h"
#include "components/generated_tile_provider.h"
#include "components/view_test_support.h"
#include "functions/feeds_test_store.h"
#include "functions/map_projection.h"
#include "functions/utils_functions_geo.h"

#include <qv/clock.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using qv::RecordMap;
using qv::Value;

namespace {

// The position is a Value, so a record can carry a text or a GeoPoint. HM is the same in each
// record and comes back as the last line of a marker's tooltip.
TrackPoint point(const QString &key, const Value &gl, qint64 dt, const QString &gp, std::initializer_list<std::pair<QString, Value>> more = {})
{
    TrackPoint r{{QStringLiteral("key"), key}, {QStringLiteral("GL"), gl}, {QStringLiteral("DT"), dt},
                 {QStringLiteral("HM"), 100.5}, {QStringLiteral("gp"), gp}};
    for (const auto &[k, v] : more)
        r.insert(k, v);
    return r;
}

// The fleet name is built from the module, "FR-m1" for "m1", so that a tooltip shows which pin it
// belongs to.
GeoLocRecord pin(const QString &module, const QString &gl, qint64 dt, const QString &typeEqui = {})
{
    GeoLocRecord g;
    g.TL = module;
    g.GL = gl;
    g.DT = dt;
    g.HM = 321.5;
    g.fleetid = QStringLiteral("FR-") + module;
    g.typeEqui = typeEqui;
    return g;
}

// The callbacks hold this and the view holds the address of tiles, so a fixture must stay where it
// was made and outlive the configs taken from it.
struct MapFixture
{
    viewtest::HostWindow host{1000, 600};
    GeneratedTileProvider tiles;
    CustomMapView *view = nullptr;
    QList<MapEventMessage> events;

    CustomMapViewConfig base()
    {
        CustomMapViewConfig c;
        c.onMapEvent = [this](const MapEventMessage &m) { events.append(m); };
        return c;
    }
    // Takes the config by value: adding the recording callback leaves the caller's copy as it was.
    // A callback set by the test itself is kept.
    CustomMapView *make(CustomMapViewConfig c)
    {
        if (!c.onMapEvent)
            c.onMapEvent = [this](const MapEventMessage &m) { events.append(m); };
        view = host.place(new CustomMapView(c, nullptr, &tiles));
        settle();
        return view;
    }
    void settle() { qvtest::waitIdle(); }
    // Ask for the layer again after a rebuild or a press, as the tests do, rather than keep a
    // reference from before it.
    const MapLayer &layer(CustomMapView::Layer l) const { return view->map()->layers().at(l); }
    // A failed ASSERT leaves just this function; the calling test goes on to its next line.
    void press(const QString &tooltip)
    {
        QPushButton *b = view->button(tooltip);
        ASSERT_NE(b, nullptr) << tooltip.toStdString();
        ASSERT_TRUE(b->isVisible()) << tooltip.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    // False for a hidden button and for one that doesn't exist, so a negative check doesn't tell
    // the two apart.
    bool shown(const QString &tooltip) const
    {
        QPushButton *b = view->button(tooltip);
        return b && b->isVisible();
    }
};

// --- position and window rules

struct PositionCase
{
    const char *name;
    Value gl;
    bool hasPosition;
};

class TrackPositions : public ::testing::TestWithParam<PositionCase>
{
};

TEST_P(TrackPositions, PlaceholdersAndUnreadableTextsHaveNoPosition)
{
    const PositionCase c = GetParam();
    TrackPoint r;
    // A null value stands for a record without the key, which is what the "Absent" case is after.
    if (!c.gl.isNull())
        r.insert(QStringLiteral("GL"), c.gl);
    EXPECT_EQ(trackPosition(r).has_value(), c.hasPosition);
}

// Some readable numbers count as no position too: a pair of zeros, a fraction of 133333 and one
// with five zeros in a row. The text also needs a blank after its comma. Coordinates made up for
// other tests have to keep clear of these patterns, or their records drop out.
INSTANTIATE_TEST_SUITE_P(
    Texts, TrackPositions,
    ::testing::Values(PositionCase{"Text", Value("-23.5505, -46.6333"), true},
                      PositionCase{"GeoPoint", Value(qv::GeoPoint{-23.5505, -46.6333}), true},
                      PositionCase{"Zeros", Value("0.000000, 0.000000"), false},
                      PositionCase{"PlaceholderFraction", Value("-23.133333, -46.6333"), false},
                      PositionCase{"FiveZerosInside", Value("-23.000001, -46.6333"), false},
                      PositionCase{"Empty", Value(""), false}, PositionCase{"Absent", Value(), false},
                      PositionCase{"NotTwoNumbers", Value("perto da obra"), false},
                      PositionCase{"NoSeparatorBlank", Value("-23.55,-46.63"), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EquipmentPositions, AbsentRecordsAndNullTextsHaveNoPosition)
{
    EXPECT_FALSE(equipmentPosition(nullptr).has_value());
    GeoLocRecord r = pin(QStringLiteral("m1"), QStringLiteral("null, null"), 100);
    EXPECT_FALSE(equipmentPosition(&r).has_value());
    // Without any text the answer is the same as for "null, null"; the record is then reused with
    // a readable position to show that nothing else in it was in the way.
    r.GL.reset();
    EXPECT_FALSE(equipmentPosition(&r).has_value());
    r.GL = QStringLiteral("-23.5505, -46.6333");
    const auto p = equipmentPosition(&r);
    ASSERT_TRUE(p.has_value());
    EXPECT_DOUBLE_EQ(p->latitude, -23.5505);
    EXPECT_DOUBLE_EQ(p->longitude, -46.6333);
    // Writes a GeoPoint in the "latitude, longitude" form, with the blank that the text cases
    // above depend on.
    EXPECT_EQ(mapPositionText(Value(qv::GeoPoint{-23.5, -46.25})), QStringLiteral("-23.5, -46.25"));
}

struct BearingCase
{
    double lat1, lon1, lat2, lon2, bearing;
};

class Bearings : public ::testing::TestWithParam<BearingCase>
{
};

// The bearing is in degrees clockwise from north and runs from 0 up towards 360, so due west is
// 270 and not -90.
TEST_P(Bearings, InitialGreatCircleBearingInDegrees)
{
    const BearingCase c = GetParam();
    EXPECT_NEAR(calculateBearing(c.lat1, c.lon1, c.lat2, c.lon2), c.bearing, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Moves, Bearings,
                         ::testing::Values(BearingCase{0, 0, 1, 0, 0.0}, BearingCase{0, 0, 0, 1, 90.0},
                                           BearingCase{0, 0, -1, 0, 180.0}, BearingCase{0, 0, 0, -1, 270.0},
                                           // Paris to Sao Paulo, as the forward-azimuth formula gives it.
                                           BearingCase{48.8566, 2.3522, -23.5505, -46.6333, 224.01395753}));

TEST(CustomMap, TheWindowKeepsRecordsAtItsBoundsAndDropsThoseOutside)
{
    MapFixture f;
    CustomMapViewConfig c = f.base();
    c.trackMode = true;
    const QString at = QStringLiteral("-23.55, -46.63");
    c.trackRecords = {point("a", at, 99, kTrackStay), point("b", at, 100, kTrackStay), point("c", at, 150, kTrackInteraction),
                      point("d", at, 200, kTrackStay), point("e", at, 201, kTrackInteraction)};
    c.trackMarkers = c.trackRecords;
    c.equipmentMarkers = {pin("m0", at, 99), pin("m1", at, 100), pin("m2", at, 200), pin("m3", at, 201)};
    // Both bounds belong to the window of 100 to 200. Of the records at 99, 100, 150, 200 and 201
    // the middle three stay, and of the pins at 99, 100, 200 and 201 the middle two.
    c.workBarSelection = WorkBarSelection{true, 100, 200};
    f.make(c);
    EXPECT_EQ(f.layer(CustomMapView::TrackMarkerLayer).markers.size(), 3);
    EXPECT_EQ(f.layer(CustomMapView::PinLayer).markers.size(), 2);
    // The three markers split by kind: the stays at 100 and 200 make the track line, the
    // interaction at 150 is alone on its own line.
    EXPECT_EQ(f.layer(CustomMapView::TrackLineLayer).polylines.at(0).world.size(), 2);
    EXPECT_EQ(f.layer(CustomMapView::InteractionLineLayer).polylines.at(0).world.size(), 1);

    // A default selection is inactive and lets everything through: 5 markers, 4 pins, and lines of
    // 3 stays and 2 interactions.
    c.workBarSelection = WorkBarSelection{};
    f.view->rebuild(c);
    EXPECT_EQ(f.layer(CustomMapView::TrackMarkerLayer).markers.size(), 5);
    EXPECT_EQ(f.layer(CustomMapView::PinLayer).markers.size(), 4);
    EXPECT_EQ(f.layer(CustomMapView::TrackLineLayer).polylines.at(0).world.size(), 3);
    EXPECT_EQ(f.layer(CustomMapView::InteractionLineLayer).polylines.at(0).world.size(), 2);
}

TEST(CustomMap, RecordsWithoutPositionGetNoMarkerAndStayOutOfTheLines)
{
    MapFixture f;
    CustomMapViewConfig c = f.base();
    c.trackMode = true;
    // "a" and "b" hold placeholder positions, so two of the four records are left for both the
    // markers and the line.
    c.trackRecords = {point("a", "0.000000, 0.000000", 10, kTrackStay), point("b", "-23.133333, -46.1", 11, kTrackStay),
                      point("c", "-23.55, -46.63", 12, kTrackStay), point("d", "-23.56, -46.64", 13, kTrackStay)};
    c.trackMarkers = c.trackRecords;
    f.make(c);
    EXPECT_EQ(f.layer(CustomMapView::TrackMarkerLayer).markers.size(), 2);
    EXPECT_EQ(f.layer(CustomMapView::TrackLineLayer).polylines.at(0).world.size(), 2);
}

TEST(CustomMap, LinesWithoutPointsHoldTheDefaultPointAndDrawNothing)
{
    MapFixture f;
    CustomMapViewConfig c = f.base();
    c.trackMode = true;
    // A stay and an engine start, but no interaction: the interaction line is the one left without
    // points.
    c.trackRecords = {point("a", "-23.55, -46.63", 10, kTrackStay), point("b", "-23.56, -46.64", 11, kTrackEngineOn)};
    f.make(c);
    const MapPolyline &interaction = f.layer(CustomMapView::InteractionLineLayer).polylines.at(0);
    // An empty line still holds one point, the projected default centre. A size of 1 therefore
    // doesn't mean that a record was found.
    ASSERT_EQ(interaction.world.size(), 1);
    EXPECT_EQ(interaction.world.first(), WebMercator::project(kDefaultMapCentre));
    EXPECT_EQ(interaction.color, QColor(0x9E, 0x9E, 0x9E));
    EXPECT_EQ(f.layer(CustomMapView::TrackLineLayer).polylines.at(0).color, QColor(0x00, 0x1D, 0xB8));

    c.trackRecords.clear();
    f.view->rebuild(c);
    // Paints at once, so the statistics read next belong to the rebuild without records. A single
    // point makes no line, hence 0 vertices.
    f.view->map()->repaint();
    EXPECT_EQ(f.view->map()->lastPaintStats().lineVerticesDrawn, 0);
}

TEST(CustomMap, MovementMarkersPointAlongTheTrackAndTheLastOneIsADot)
{
    MapFixture f;
    CustomMapViewConfig c = f.base();
    c.trackMode = true;
    c.trackMarkers = {point("a", "0.0, 10.0", 10, kTrackMovement), point("b", "1.0, 10.0", 11, kTrackMovement),
                      point("c", "1.0, 11.0", 12, kTrackMovement)};
    f.make(c);
    const auto &markers = f.layer(CustomMapView::TrackMarkerLayer).markers;
    ASSERT_EQ(markers.size(), 3);
    // The rotation is the bearing to the next marker in radians plus a constant 1.6. From "a" to
    // "b" the bearing is 0, which leaves 1.6.
    EXPECT_NEAR(markers.at(0).rotation, 1.6, 1e-9);          // due north
    // About 1.571 + 1.6 = 3.171. The wider tolerance is needed because a great circle between two
    // points at latitude 1 doesn't start exactly due east.
    EXPECT_NEAR(markers.at(1).rotation, M_PI / 2 + 1.6, 1e-3); // (almost) due east at latitude 1
    // No marker follows, so there is no direction to show: the rotation stays 0 and the picture
    // differs from that of the other two.
    EXPECT_EQ(markers.at(2).rotation, 0.0);
    EXPECT_NE(markers.at(2).sprite, markers.at(0).sprite);
    EXPECT_EQ(markers.at(0).sprite, markers.at(1).sprite);
}

TEST(CustomMap, TooltipsOfMarkersAndPins)
{
    MapFixture f;
    CustomMapViewConfig c = f.base();
    c.trackMode = true;
    // 1700031600 is 15/11/2023 07:00:00 UTC.
    c.trackMarkers = {point("a", "-23.55, -46.63", 1700031600, kTrackEngineOn)};
    // 125 minutes after 07:00, which is the 09:05 expected in the pin's tooltip.
    c.equipmentMarkers = {pin("m1", "-23.55, -46.63", 1700031600 + 125 * 60)};
    f.make(c);
    // Three lines: the kind of the record, its time and its HM. A pin has the fleet name in place
    // of the kind.
    EXPECT_EQ(f.layer(CustomMapView::TrackMarkerLayer).markers.at(0).tooltip, QStringLiteral("Motor Ligado\n07:00\n100.5"));
    EXPECT_EQ(f.layer(CustomMapView::PinLayer).markers.at(0).tooltip, QStringLiteral("FR-m1\n09:05\n321.5"));
    EXPECT_EQ(f.layer(CustomMapView::PinLayer).bottomInset, 40);
}

TEST(CustomMap, PinsShareOnePicturePerTypeWithOwnPicturesForNoTypeAndAnUnknownType)
{
    MapFixture f;
    CustomMapViewConfig c = f.base();
    // Awaited before the view is made, so that the pins are built with the synonym list at hand.
    c.typeEquiSynonyms = qvtest::await(loadEquipmentTypeSynonyms());
    const QString at = QStringLiteral("-23.55, -46.63");
    c.equipmentMarkers = {pin("m1", at, 10, "escavadeira_hidraulica"), pin("m2", at, 10, "escavadeira_hidraulica"),
                          pin("m3", at, 10, ""), pin("m4", at, 10, "disco voador")};
    f.make(c);
    const auto &pins = f.layer(CustomMapView::PinLayer).markers;
    ASSERT_EQ(pins.size(), 4);
    // Three pictures for four pins: one shared by the two excavators, one for the empty type and
    // one for a type the list doesn't know.
    EXPECT_EQ(pins.at(0).sprite, pins.at(1).sprite);
    EXPECT_NE(pins.at(0).sprite, pins.at(2).sprite);
    EXPECT_NE(pins.at(0).sprite, pins.at(3).sprite);
    EXPECT_NE(pins.at(2).sprite, pins.at(3).sprite);
}

// --- buttons

TEST(CustomMap, TheFenceViewButtonCyclesAndTellsTheOwner)
{
    MapFixture f;
    f.make(f.base());
    // Starts with the label shown before any press, so three presses give four labels and the last
    // equals the first.
    QStringList labels{f.view->button(QStringLiteral("Alterar visualização da cerca."))->text()};
    for (int i = 0; i < 3; ++i) {
        f.press(QStringLiteral("Alterar visualização da cerca."));
        labels << f.view->button(QStringLiteral("Alterar visualização da cerca."))->text();
    }
    EXPECT_EQ(labels, (QStringList{"Site", "Operação", "Site e Operação", "Site"}));
    // Each message carries the mode just entered, not the one left: from 0 the presses report 1, 2
    // and then 0 again.
    const QList<MapEventMessage> expected{{"fenceView", 1}, {"fenceView", 2}, {"fenceView", 0}};
    EXPECT_EQ(f.events, expected);
}

TEST(CustomMap, FencesAreColouredByTheViewModeAndLabelled)
{
    MapFixture f;
    CustomMapViewConfig c = f.base();
    // Corners may come as GeoPoints or as lat/lng maps whose numbers are texts or real numbers,
    // even mixed in one fence. The third fence has no corners and gets no polygon, so two are
    // expected.
    c.fences = {RecordMap{{"name", "Pátio"}, {"type", 0},
                          {"geoJSON", qv::ValueList{qv::GeoPoint{-23.0, -46.0}, qv::GeoPoint{-23.0, -45.0},
                                                    qv::GeoPoint{-24.0, -45.0}, qv::GeoPoint{-24.0, -46.0}}}},
                RecordMap{{"name", "Frente"}, {"type", 1},
                          {"geoJSON", qv::ValueList{RecordMap{{"lat", "-20"}, {"lng", "-44"}}, RecordMap{{"lat", -20.5}, {"lng", -44.0}},
                                                    RecordMap{{"lat", "-20.5"}, {"lng", "-43.5"}}}}},
                RecordMap{{"name", "Sem pontos"}, {"type", 0}}};
    f.make(c);
    const auto &polygons = f.layer(CustomMapView::FenceLayer).polygons;
    ASSERT_EQ(polygons.size(), 2);
    // The fill has alpha 77 of 255, about 30 percent, which lets the map show through; the border
    // is opaque.
    EXPECT_EQ(polygons.at(0).fill, QColor(0x80, 0x95, 0xFF, 77));
    EXPECT_EQ(polygons.at(0).border, QColor(0x54, 0x71, 0xFF));
    EXPECT_EQ(polygons.at(1).world.size(), 3);
    EXPECT_EQ(polygons.at(0).label, QStringLiteral("Pátio"));
    // Turned back into degrees to compare it with the middle of the fence, -23.5 and -45.5. The
    // tolerance leaves room for a middle taken in projected units, which isn't quite the mean
    // latitude.
    const qv::GeoPoint label = WebMercator::unproject(polygons.at(0).labelWorld);
    EXPECT_NEAR(label.latitude, -23.5, 0.05);
    EXPECT_NEAR(label.longitude, -45.5, 0.05);

    // Same fence, next view mode: the colours depend on the mode as well, and the press alone
    // redraws them without a rebuild by the owner.
    f.press(QStringLiteral("Alterar visualização da cerca."));
    EXPECT_EQ(f.layer(CustomMapView::FenceLayer).polygons.at(0).fill, QColor(0x1C, 0x8A, 0xFF, 77));
    EXPECT_EQ(f.layer(CustomMapView::FenceLayer).polygons.at(0).border, QColor(0x1C, 0x8A, 0xFF));
}

TEST(CustomMap, TheTileButtonFlipsBetweenStandardAndSatellite)
{
    MapFixture f;
    f.make(f.base());
    const QString tip = QStringLiteral("Alterar visualização do mapa.");
    EXPECT_EQ(f.view->button(tip)->text(), QStringLiteral("Padrão"));
    f.press(tip);
    EXPECT_EQ(f.view->button(tip)->text(), QStringLiteral("Satélite"));
    // The button's text and the map's tile layer must change together: "Padrão" goes with layer 0,
    // "Satélite" with layer 1.
    EXPECT_EQ(f.view->map()->tileLayer(), 1);
    f.press(tip);
    EXPECT_EQ(f.view->map()->tileLayer(), 0);
}

TEST(CustomMap, TheOpenLegendTakesThePlaceOfTheOtherButtons)
{
    MapFixture f;
    CustomMapViewConfig c = f.base();
    c.trackMode = true;
    f.make(c);
    EXPECT_TRUE(f.shown(QStringLiteral("Exibir legendas.")));
    EXPECT_FALSE(f.shown(QStringLiteral("Exibir progresso de operação."))); // no progress button asked for
    // Opening hides the legend button itself too, so the way back is a separate button with its
    // own tooltip.
    f.press(QStringLiteral("Exibir legendas."));
    EXPECT_FALSE(f.shown(QStringLiteral("Alterar visualização da cerca.")));
    EXPECT_FALSE(f.shown(QStringLiteral("Alterar visualização do mapa.")));
    EXPECT_FALSE(f.shown(QStringLiteral("Exibir legendas.")));
    EXPECT_TRUE(f.shown(QStringLiteral("Fechar legendas")));
    EXPECT_TRUE(f.view->legendCard()->isVisible());
    const QStringList texts = viewtest::visibleTexts(f.view->legendCard());
    EXPECT_EQ(texts, (QStringList{"Rastro", "Motor Ligado", "Motor Desligado", "Deslocamento", "Permanência"}));
    f.press(QStringLiteral("Fechar legendas"));
    EXPECT_TRUE(f.shown(QStringLiteral("Alterar visualização da cerca.")));
    EXPECT_TRUE(f.shown(QStringLiteral("Alterar visualização do mapa.")));
}

TEST(CustomMap, OutsideTrackModeThereIsNoLegendOrProgress)
{
    MapFixture f;
    CustomMapViewConfig c = f.base();
    // Asked for, yet not shown: the progress button needs track mode as well, which this config
    // leaves off.
    c.showProgressButton = true;
    f.make(c);
    EXPECT_FALSE(f.shown(QStringLiteral("Exibir legendas.")));
    EXPECT_FALSE(f.shown(QStringLiteral("Exibir progresso de operação.")));
    EXPECT_TRUE(f.shown(QStringLiteral("Alterar visualização da cerca.")));
}

// --- camera

struct FitCase
{
    const char *name;
    QList<qv::GeoPoint> points;
    qv::GeoPoint centre;
    double zoom;
};

class CameraFitting : public ::testing::TestWithParam<FitCase>
{
};

TEST_P(CameraFitting, TheCameraGoesToTheCentreAndZoomOfThePoints)
{
    // make settles the view before it returns, so the camera has already been fitted when it is
    // read below.
    const FitCase c = GetParam();
    MapFixture f;
    CustomMapViewConfig config = f.base();
    config.cameraPoints = c.points;
    f.make(config);
    EXPECT_NEAR(f.view->map()->centre().latitude, c.centre.latitude, 1e-9);
    EXPECT_NEAR(f.view->map()->centre().longitude, c.centre.longitude, 1e-9);
    EXPECT_DOUBLE_EQ(f.view->map()->zoom(), c.zoom);
}

// Without points the camera takes the default centre at 4.5, and a single point gets a fixed zoom
// of 12. The fleet's four points average to -23.55, -46.60, and its expected zoom is 8.5 x 1.2 =
// 10.2.
INSTANTIATE_TEST_SUITE_P(
    Points, CameraFitting,
    ::testing::Values(FitCase{"None", {}, {-14.235, -51.9253}, 4.5},
                      FitCase{"OnePoint", {{-23.55, -46.63}}, {-23.55, -46.63}, 12.0},
                      // A fleet reaching about 33 km from its mean point: 8.5 x 1.2.
                      FitCase{"Fleet", {{-23.25, -46.60}, {-23.85, -46.60}, {-23.55, -46.30}, {-23.55, -46.90}},
                              {-23.55, -46.60}, 8.5 * 1.2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CustomMap, TheDashboardIsFittedOnceAndATrackAgainForEachNewFirstRecord)
{
    MapFixture f;
    CustomMapViewConfig c = f.base();
    c.cameraPoints = {{-23.55, -46.63}};
    f.make(c);
    EXPECT_NEAR(f.view->map()->centre().latitude, -23.55, 1e-9);
    // Outside track mode the first fit is final: new camera points in a later rebuild are ignored,
    // so the latitude stays at -23.55.
    c.cameraPoints = {{-10.0, -40.0}};
    f.view->rebuild(c);
    f.settle();
    EXPECT_NEAR(f.view->map()->centre().latitude, -23.55, 1e-9);

    c.trackMode = true;
    // Turning track mode on with first record "k1" allows one new fit, which goes to the camera
    // points set above.
    c.trackRecords = {point("k1", "-10.0, -40.0", 10, kTrackStay)};
    f.view->rebuild(c);
    f.settle();
    EXPECT_NEAR(f.view->map()->centre().latitude, -10.0, 1e-9);
    // The user moves the map; a rebuild with the same track leaves it there.
    f.view->map()->setCamera({-5.0, -35.0}, 9.0);
    f.view->rebuild(c);
    f.settle();
    EXPECT_NEAR(f.view->map()->centre().latitude, -5.0, 1e-9);
    // The new first key "k2" asks for a fit again, but the camera points are empty, so the default
    // centre is taken and not the record's own -12.0: the fit follows cameraPoints, while the
    // record just triggers it.
    c.trackRecords = {point("k2", "-12.0, -41.0", 10, kTrackStay)};
    c.cameraPoints = {};
    f.view->rebuild(c);
    f.settle();
    EXPECT_NEAR(f.view->map()->centre().latitude, -14.235, 1e-9);
    EXPECT_DOUBLE_EQ(f.view->map()->zoom(), 4.5);
}

// --- progress card (reads the module's day from the store)

class ProgressCard : public ::testing::Test
{
protected:
    // The store, the preferences and the clock are shared by the whole process, so each test
    // clears the two logs and sets up its surroundings anew.
    void SetUp() override
    {
        feedstest::store().clearCustomer({QStringLiteral("logData"), QStringLiteral("logNbModule")});
        UserPreferences::instance().setString(QStringLiteral("bid"), feedstest::kCustomer);
        qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
        // 16/11/2023 12:00 local: the day shown below is a past day.
        qv::Clock::setFixedNow(QDateTime(QDate(2023, 11, 16), QTime(12, 0), QTimeZone("America/Sao_Paulo")).toMSecsSinceEpoch());
        s.setTree(QStringLiteral("customer/c1/module/m1"), RecordMap{{"active", true}, {"fleetid", "FR-1"}});
    }
    // Without this the fixed time would stay in force for whatever test runs next.
    void TearDown() override { qv::Clock::reset(); }

    // Seconds since the epoch for a local time on 15/11/2023, the day before the fixed clock.
    // Multiply by 1000 wherever a filter, a bar window or an event marker is meant.
    static qint64 localSeconds(int h, int m)
    {
        return QDateTime(QDate(2023, 11, 15), QTime(h, m), QTimeZone("America/Sao_Paulo")).toSecsSinceEpoch();
    }
    CustomMapViewConfig trackConfig(MapFixture &f)
    {
        CustomMapViewConfig c = f.base();
        c.trackMode = true;
        c.showProgressButton = true;
        c.moduleKey = QStringLiteral("m1");
        c.resetStamp = 1000;
        FilterSpec period;
        period.type = QStringLiteral("dateInterval");
        // The filter covers the local day from 00:00 to 23:59, in milliseconds.
        period.filtered = RecordMap{{"start", localSeconds(0, 0) * 1000}, {"finish", localSeconds(23, 59) * 1000}};
        c.filter.insert(0, period);
        // Plain positions only: the bar comes from the module's log of the filter day.
        c.trackRecords = {point("p1", "-23.55, -46.63", localSeconds(9, 0), kTrackStay)};
        return c;
    }
    bool openAndWait(MapFixture &f)
    {
        // Listens before the press, because the press itself runs the event loop and the signal
        // may come during it. The list is therefore looked at before waiting up to 10 s more.
        QSignalSpy settled(f.view, &CustomMapView::progressSettled);
        f.press(QStringLiteral("Exibir progresso de operação."));
        return !settled.isEmpty() || settled.wait(10000);
    }
    feedstest::TestStore &s = feedstest::store();
};

TEST_F(ProgressCard, ATrackWithoutEngineRecordsGetsItsBarFromTheDaysLog)
{
    const QString log = s.customerPath(QStringLiteral("logData"));
    // Start and stop events pair up into two runs, 08:10 to 09:40 and 10:05 to 11:00. The record
    // of "m2" belongs to another module and must not reach the bar.
    s.putAll(log, {{"e1", feedstest::logRecord("m1", localSeconds(8, 10), {{"engiEvent", "1"}, {"HM", 10.0}})},
                   {"e2", feedstest::logRecord("m1", localSeconds(9, 40), {{"engiEvent", "0"}, {"HM", 11.5}})},
                   {"e3", feedstest::logRecord("m1", localSeconds(10, 5), {{"engiEvent", "1"}, {"HM", 11.5}})},
                   {"e4", feedstest::logRecord("m1", localSeconds(11, 0), {{"engiEvent", "0"}, {"HM", 12.4}})},
                   {"other", feedstest::logRecord("m2", localSeconds(9, 0), {{"engiEvent", "1"}})}});
    // A meeting of m1 and m2 from 09:50 to 09:55; the card shows it as one marker at its start.
    s.put(s.customerPath(QStringLiteral("logNbModule")), QStringLiteral("n1"),
          RecordMap{{"first", "FR-1"}, {"second", "FR-2"}, {"firstID", "m1"}, {"secondID", "m2"},
                    {"timeref", localSeconds(9, 50)},
                    {"e1", RecordMap{{"start", localSeconds(9, 50)}, {"finish", localSeconds(9, 55)}}}});
    MapFixture f;
    f.make(trackConfig(f));
    ASSERT_TRUE(openAndWait(f));
    EXPECT_TRUE(f.view->progressOpen());
    // Two runs but keys 0 and 2, so a key isn't an index into the bar's run blocks.
    EXPECT_EQ(f.view->segmentKeys(), (QList<int>{0, 2}));
    // The window widens to whole hours: it begins at 08:00 for a first event at 08:10, and ends at
    // 11:59:59 for a last one at 11:00.
    EXPECT_EQ(f.view->windowStart(), localSeconds(8, 0) * 1000);
    EXPECT_EQ(f.view->windowEnd(), (localSeconds(11, 0) + 59 * 60 + 59) * 1000);
    ASSERT_EQ(f.view->eventMarkers().size(), 1);
    EXPECT_EQ(f.view->eventMarkers().at(0).type, kEventMarkerNearBy);
    EXPECT_EQ(f.view->eventMarkers().at(0).timestamp, localSeconds(9, 50) * 1000);
    ASSERT_TRUE(f.view->progressBar()->isVisible());
    EXPECT_EQ(f.view->progressBar()->runBlocks().size(), 2);
    EXPECT_FALSE(f.shown(QStringLiteral("Exibir progresso de operação.")));
    EXPECT_TRUE(f.shown(QStringLiteral("Fechar progresso de operação")));
}

TEST_F(ProgressCard, ABarSelectionFiltersTheTrackAndClosingClearsIt)
{
    const QString log = s.customerPath(QStringLiteral("logData"));
    s.putAll(log, {{"e1", feedstest::logRecord("m1", localSeconds(8, 10), {{"engiEvent", "1"}, {"HM", 10.0}})},
                   {"e2", feedstest::logRecord("m1", localSeconds(9, 40), {{"engiEvent", "0"}, {"HM", 11.5}})}});
    MapFixture f;
    CustomMapViewConfig c = trackConfig(f);
    // One marker lies inside the run of 08:10 to 09:40 and one after it, so selecting the run has
    // to bring two markers down to one.
    c.trackMarkers = {point("a", "-23.55, -46.63", localSeconds(8, 30), kTrackStay),
                      point("b", "-23.56, -46.63", localSeconds(10, 30), kTrackStay)};
    f.make(c);
    ASSERT_TRUE(openAndWait(f));
    EXPECT_EQ(f.layer(CustomMapView::TrackMarkerLayer).markers.size(), 2);
    // A tap on the run selects 08:10 to 09:40.
    ProgressWorkedChart *bar = f.view->progressBar();
    // The click point is taken from the block as laid out, so the test doesn't depend on the width
    // of the bar.
    const QRectF run = bar->runBlocks().at(0).rect;
    QTest::mouseClick(bar, Qt::LeftButton, {}, run.center().toPoint());
    f.settle();
    // The selection is in seconds, like the records it filters, though the bar's window is in
    // milliseconds.
    EXPECT_EQ(f.view->selection(), (WorkBarSelection{true, localSeconds(8, 10), localSeconds(9, 40)}));
    EXPECT_EQ(f.layer(CustomMapView::TrackMarkerLayer).markers.size(), 1);
    EXPECT_TRUE(bar->runBlocks().at(0).selected);

    // Closing has to undo the filter too; otherwise the track would stay cut with no bar left on
    // view to show why.
    f.press(QStringLiteral("Fechar progresso de operação"));
    EXPECT_FALSE(f.view->progressOpen());
    EXPECT_EQ(f.view->selection(), WorkBarSelection{});
    EXPECT_TRUE(f.view->segmentKeys().isEmpty());
    EXPECT_EQ(f.layer(CustomMapView::TrackMarkerLayer).markers.size(), 2);
}

TEST_F(ProgressCard, ANewResetStampClosesTheCardAndAStampThatStaysDoesNot)
{
    s.putAll(s.customerPath(QStringLiteral("logData")),
             {{"e1", feedstest::logRecord("m1", localSeconds(8, 10), {{"engiEvent", "1"}, {"HM", 10.0}})}});
    MapFixture f;
    CustomMapViewConfig c = trackConfig(f);
    f.make(c);
    ASSERT_TRUE(openAndWait(f));
    // An ordinary refresh with the stamp unchanged must leave the card open; the stamp of 2000 is
    // what closes it and empties its segments.
    f.view->rebuild(c);
    EXPECT_TRUE(f.view->progressOpen());
    c.resetStamp = 2000;
    f.view->rebuild(c);
    EXPECT_FALSE(f.view->progressOpen());
    EXPECT_TRUE(f.view->segmentKeys().isEmpty());
}

TEST_F(ProgressCard, WithoutAModuleTheButtonDoesNothingAndAStaleLoadingIsDropped)
{
    MapFixture f;
    CustomMapViewConfig c = trackConfig(f);
    // The button is still visible, which press checks, but without a module there is no log to
    // read and the card stays closed.
    c.moduleKey.reset();
    f.make(c);
    f.press(QStringLiteral("Exibir progresso de operação."));
    EXPECT_FALSE(f.view->progressOpen());

    s.putAll(s.customerPath(QStringLiteral("logData")),
             {{"e1", feedstest::logRecord("m1", localSeconds(8, 10), {{"engiEvent", "1"}, {"HM", 10.0}})}});
    c = trackConfig(f);
    f.view->rebuild(c);
    QSignalSpy settled(f.view, &CustomMapView::progressSettled);
    // Closed before its reads come back (no event is handled between the two presses): the
    // loading's result must not reopen or fill the card.
    f.view->button(QStringLiteral("Exibir progresso de operação."))->click();
    // The loading is under way as soon as the first click returns. Both clicks go straight to the
    // button because press would settle the event loop in between and let the result in.
    EXPECT_TRUE(f.view->progressLoading());
    f.view->button(QStringLiteral("Fechar progresso de operação"))->click();
    // Fixed on purpose: the reads come back on the store's thread and must change nothing.
    qvtest::pump(600);
    EXPECT_FALSE(f.view->progressOpen());
    EXPECT_TRUE(f.view->segmentKeys().isEmpty());
    // A dropped loading doesn't report itself as settled either, so code that waits for the signal
    // can't take it for a finished card.
    EXPECT_EQ(settled.size(), 0);
}

} // namespace
