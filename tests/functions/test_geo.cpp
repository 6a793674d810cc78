/*
 * Exercises the map and geofence helpers, plus the hour and minute conversions that share their
 * header, by calling them with small hand-checked inputs. Most cases sit in parameter tables.
 * Small builders supply the data: vertex records feed the polygon and bounding-box checks, and a
 * geodesic solver places a second point at a known distance for the zoom checks. Polygons pass
 * through the tests as plain vertex lists and are converted to fence polygons just for the overlap
 * checks. The hour-bound test changes the clock's zone, which is shared state, and resets it
 * before it ends.
 */
#include "functions/utils_functions_geo.h"

#include <support/test_support.h>

#include <qv/clock.h>

#include <GeographicLib/Geodesic.hpp>

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using qv::GeoPoint;
using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// Stores both coordinates as doubles. Integer, text, boolean and absent coordinates are therefore
// written out as records in the tests that need them.
Value vertex(double lat, double lng)
{
    return RecordMap{{"lat", lat}, {"lng", lng}};
}

// The square with corners (0,0), (0,10), (10,10), (10,0) as (lat, lng).
ValueList square()
{
    // The first corner is not repeated at the end, so the polygon code has to join (10,0) back to
    // (0,0) itself. That closing edge is the whole western side.
    return {vertex(0, 0), vertex(0, 10), vertex(10, 10), vertex(10, 0)};
}

// The point at `km` kilometres due north of (lat, lng).
GeoPoint north(double lat, double lng, double km)
{
    double lat2 = 0, lng2 = 0;
    // Azimuth 0 is due north and the distance is in metres, hence the factor of 1000. The result
    // comes back through lat2 and lng2.
    GeographicLib::Geodesic::WGS84().Direct(lat, lng, 0.0, km * 1000.0, lat2, lng2);
    return GeoPoint{lat2, lng2};
}

} // namespace

struct PointCase
{
    const char *name;
    double lat;
    double lng;
    bool inside;
};

class PointInSquare : public ::testing::TestWithParam<PointCase>
{
};

// Counting the edges strictly east of the point reproduces the table. From (5,0) only the edge at
// longitude 10 counts, one crossing, so the western edge is inside. From (5,10) none counts, so
// the eastern edge is outside. From (5,-0.001) both count, and an even number means outside. With
// this rule a point on a border shared by two adjoining squares belongs to one of them, not to
// both.
TEST_P(PointInSquare, FollowsEvenOddRuleWithStrictComparisons)
{
    const PointCase c = GetParam();
    EXPECT_EQ(isPointInPolygonRayCasting(square(), c.lat, c.lng), c.inside) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Geo, PointInSquare,
    ::testing::Values(PointCase{"centre", 5, 5, true}, PointCase{"east of it", 5, 15, false},
                      PointCase{"north of it", 15, 5, false}, PointCase{"western edge", 5, 0, true},
                      PointCase{"eastern edge", 5, 10, false}, PointCase{"southern edge", 0, 5, true},
                      PointCase{"northern edge", 10, 5, false}, PointCase{"south-west vertex", 0, 0, true},
                      PointCase{"north-east vertex", 10, 10, false}, PointCase{"west of it", 5, -0.001, false},
                      PointCase{"just inside the east edge", 5, 9.999, true}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so
        // "south-west vertex" becomes "south_west_vertex". Names must still differ from each other
        // after the replacement. The cast to unsigned char matters because isalnum is undefined
        // for negative char values.
        std::string n = info.param.name;
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(Geo, PointInPolygonHandlesConcaveShapesAndDegenerateInput)
{
    // A "U" opening to the north: the notch between the arms is outside.
    const ValueList u{vertex(0, 0), vertex(0, 9), vertex(9, 9), vertex(9, 6), vertex(3, 6),
                      vertex(3, 3), vertex(9, 3), vertex(9, 0)};
    // At latitude 6 the sides of the arms stand at longitudes 0, 3, 6 and 9. Looking east from 1.5
    // there are three crossings (inside), from 7.5 one (inside) and from 4.5 two (outside). At
    // latitude 1 the ray passes below the notch, whose floor is at latitude 3, so 4.5 has a single
    // crossing and is inside.
    EXPECT_TRUE(isPointInPolygonRayCasting(u, 6, 1.5));
    EXPECT_TRUE(isPointInPolygonRayCasting(u, 6, 7.5));
    EXPECT_FALSE(isPointInPolygonRayCasting(u, 6, 4.5));
    EXPECT_TRUE(isPointInPolygonRayCasting(u, 1, 4.5));

    // A ray through a vertex: the vertex on the point's latitude counts as south of it, so the
    // two edges meeting there count once together and the point is inside.
    const ValueList diamond{vertex(0, 5), vertex(5, 10), vertex(10, 5), vertex(5, 0)};
    EXPECT_TRUE(isPointInPolygonRayCasting(diamond, 5, 5));
    EXPECT_FALSE(isPointInPolygonRayCasting(diamond, 5, 11));

    // With no vertices or just one there is no edge to cross, so the answer is outside, even for a
    // point equal to the single vertex.
    EXPECT_FALSE(isPointInPolygonRayCasting(ValueList{}, 0, 0));
    EXPECT_FALSE(isPointInPolygonRayCasting(ValueList{vertex(1, 1)}, 1, 1));

    // Whole-number coordinates are numbers too.
    EXPECT_TRUE(isPointInPolygonRayCasting(ValueList{RecordMap{{"lat", 0}, {"lng", 0}}, RecordMap{{"lat", 0}, {"lng", 10}},
                                                     RecordMap{{"lat", 10}, {"lng", 10}}},
                                           2, 5));
}

struct OverlapCase
{
    const char *name;
    QList<std::pair<double, double>> other; // (lat, lng) corners
    bool overlaps;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as OverlapCase. Without it a failing parameter is printed as raw bytes.
void PrintTo(const OverlapCase &c, std::ostream *os)
{
    *os << c.name;
}

class PolygonOverlap : public ::testing::TestWithParam<OverlapCase>
{
};

TEST_P(PolygonOverlap, SharedAreaOverlapsATouchDoesNot)
{
    ValueList other;
    for (const auto &[lat, lng] : GetParam().other)
        other << vertex(lat, lng);
    const FencePolygon a = fencePolygonFrom(square());
    const FencePolygon b = fencePolygonFrom(other);
    // Asked both ways round because the evidence can be one-sided. For "InsideWithoutCrossing" the
    // corners of the small box lie in the square, but no corner of the square lies in the box, and
    // no edges cross.
    EXPECT_EQ(polygonsOverlap(a, b), GetParam().overlaps);
    EXPECT_EQ(polygonsOverlap(b, a), GetParam().overlaps);
}

INSTANTIATE_TEST_SUITE_P(
    Geo, PolygonOverlap,
    ::testing::Values(OverlapCase{"EdgesCross", {{5, 5}, {5, 15}, {15, 15}, {15, 5}}, true},
                      OverlapCase{"InsideWithoutCrossing", {{2, 2}, {2, 4}, {4, 4}, {4, 2}}, true},
                      OverlapCase{"SameCorners", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, true},
                      OverlapCase{"SameCornersOtherOrder", {{10, 0}, {10, 10}, {0, 10}, {0, 0}}, true},
                      OverlapCase{"InsideAlongAnEdge", {{0, 2}, {0, 4}, {3, 4}, {3, 2}}, true},
                      // A thin bar through the middle: no corner of either lies in the other.
                      OverlapCase{"CrossShaped", {{4, -5}, {4, 15}, {6, 15}, {6, -5}}, true},
                      OverlapCase{"SharedEdge", {{0, 10}, {0, 20}, {10, 20}, {10, 10}}, false},
                      OverlapCase{"SharedWesternEdge", {{0, -10}, {0, 0}, {10, 0}, {10, -10}}, false},
                      OverlapCase{"SharedCorner", {{10, 10}, {10, 20}, {20, 20}, {20, 10}}, false},
                      OverlapCase{"Apart", {{20, 20}, {20, 30}, {30, 30}, {30, 20}}, false},
                      // In the notch of a U: the boxes overlap, the polygons do not.
                      OverlapCase{"InTheNotchOfAU",
                                  {{-2, -2}, {-2, 12}, {12, 12}, {12, 11}, {-1, 11}, {-1, -1}, {12, -1}, {12, -2}},
                                  false},
                      OverlapCase{"TwoPointsHoldNoArea", {{2, 2}, {4, 4}}, false}),
    [](const ::testing::TestParamInfo<OverlapCase> &info) { return std::string(info.param.name); });

TEST(Geo, NonNumericVertexIsATypeError)
{
    const ValueList bad{vertex(0, 0), RecordMap{{"lat", "1"}, {"lng", 2.0}}, vertex(3, 0)};
    // A try block is used instead of EXPECT_THROW because the error's code has to be checked too.
    // The text "1" must be refused and not converted to a number.
    try {
        isPointInPolygonRayCasting(bad, 1, 1);
        FAIL() << "a text latitude was accepted";
    } catch (const qv::Error &e) {
        EXPECT_EQ(e.code, "type-error");
    }
    // A boolean is no coordinate either, and the bounding box applies the same strictness.
    EXPECT_THROW(calculateBoundBox(RecordMap{{"0", RecordMap{{"lat", true}, {"lng", 1.0}}}}), qv::Error);
}

TEST(Geo, BoundBoxCoversTheVerticesInTheStoredLayout)
{
    RecordMap vertices{{"0", vertex(-23.5, -46.6)}, {"1", vertex(-23.7, -46.4)}, {"2", vertex(-23.6, -46.9)}};
    const RecordMap box = calculateBoundBox(vertices);
    ASSERT_EQ(box.keys(), QStringList{"boundbox"});
    const Value inner = box.value("boundbox");
    EXPECT_EQ(inner["type"], Value("Polygon"));
    // The longitude pair comes first, then the latitude pair, each as minimum and maximum.
    // Longitudes -46.6, -46.4 and -46.9 give (-46.9, -46.4), and latitudes -23.5, -23.7 and -23.6
    // give (-23.7, -23.5).
    EXPECT_EQ(inner["coordinates"], Value(ValueList{ValueList{-46.9, -46.4}, ValueList{-23.7, -23.5}}));

    BoundBoxLimits limits;
    // Reads back the record just produced, so the writer and the reader are held to one layout.
    // The assertion is fatal because the limits mean nothing if the read fails.
    ASSERT_TRUE(readBoundBox(box, &limits));
    EXPECT_DOUBLE_EQ(limits.minLng, -46.9);
    EXPECT_DOUBLE_EQ(limits.maxLat, -23.5);

    // One vertex: both bounds are that vertex; an absent coordinate counts as 0.0.
    const RecordMap single = calculateBoundBox(RecordMap{{"0", RecordMap{{"lat", 4.25}}}});
    EXPECT_EQ(single.value("boundbox")["coordinates"], Value(ValueList{ValueList{0.0, 0.0}, ValueList{4.25, 4.25}}));

    // A record without a box is reported through the return value, so callers must test it before
    // they use the limits.
    EXPECT_FALSE(readBoundBox(RecordMap{}, &limits));
}

TEST(Geo, BoundBoxWithoutVerticesIsEmptyAndSaysSo)
{
    // The capture must exist before the call, or the message would be written before anything
    // listens for it.
    qvtest::ConsoleCapture console;
    EXPECT_TRUE(calculateBoundBox(RecordMap{}).isEmpty());
    EXPECT_TRUE(console.contains(QStringLiteral("O recurso não possui pontos válidos.")));
}

TEST(Geo, CentreIsTheMeanOrTheMiddleOfBrazil)
{
    // An empty list has no mean, so a fixed point is returned and no division by zero takes place.
    const GeoPoint empty = calcularCentro({});
    EXPECT_DOUBLE_EQ(empty.latitude, -14.235);
    EXPECT_DOUBLE_EQ(empty.longitude, -51.9253);
    const GeoPoint c = calcularCentro({GeoPoint{-10, -40}, GeoPoint{-20, -50}, GeoPoint{-30, -45}});
    EXPECT_DOUBLE_EQ(c.latitude, -20);
    EXPECT_DOUBLE_EQ(c.longitude, -45);
}

struct ZoomCase
{
    double spanKm; // distance between two points on one meridian; D is about half of it
    double zoom;
};

class ZoomTable : public ::testing::TestWithParam<ZoomCase>
{
};

TEST_P(ZoomTable, FramesByTheFarthestPointFromTheCentre)
{
    const ZoomCase c = GetParam();
    const GeoPoint a{-22.0, -47.0};
    // The two points lie on one meridian, so their centre is about halfway and D is about half the
    // span: 38 km gives D near 19 and zoom 12, while 42 km gives D near 21 and zoom 10.2.
    EXPECT_DOUBLE_EQ(calcularZoom({a, north(a.latitude, a.longitude, c.spanKm)}), c.zoom) << c.spanKm << " km";
}

// Spans chosen so that half of each lands clearly on one side of every step of the table.
INSTANTIATE_TEST_SUITE_P(Geo, ZoomTable,
                         ::testing::Values(ZoomCase{30, 12}, ZoomCase{38, 12}, ZoomCase{42, 10.2},
                                           ZoomCase{98, 10.2}, ZoomCase{102, 9}, ZoomCase{120, 9},
                                           ZoomCase{198, 9}, ZoomCase{202, 7.2}, ZoomCase{596, 7.2},
                                           ZoomCase{604, 6}, ZoomCase{1590, 6}, ZoomCase{1610, 5.4},
                                           ZoomCase{3980, 5.4}, ZoomCase{4020, 4.2}, ZoomCase{9000, 4.2}));

TEST(Geo, ZoomOfNoPointsOrOnePoint)
{
    // No points gives a default of its own, 4.5, which is not one of the table's zooms. A single
    // point is its own centre, so D is 0 and the closest zoom, 12, applies.
    EXPECT_DOUBLE_EQ(calcularZoom({}), 4.5);
    EXPECT_DOUBLE_EQ(calcularZoom({GeoPoint{-23.5, -46.6}}), 12);
    // Antipodal points still give a distance (the far end of the table).
    EXPECT_DOUBLE_EQ(calcularZoom({GeoPoint{0, 0}, GeoPoint{0.5, 179.7}}), 4.2);
}

TEST(Geo, ZoomRoundsTheDistanceToWholeKilometresBeforeTheTable)
{
    // D = 19.6 km rounds to 20 (8.5 × 1.2); 19.4 km rounds to 19 (10 × 1.2).
    const GeoPoint a{-22.0, -47.0};
    // Both distances are below 20 before rounding, so comparing them unrounded, or cutting off the
    // decimals, would give zoom 12 twice.
    EXPECT_DOUBLE_EQ(calcularZoom({a, north(a.latitude, a.longitude, 39.2)}), 10.2);
    EXPECT_DOUBLE_EQ(calcularZoom({a, north(a.latitude, a.longitude, 38.8)}), 12);
}

TEST(Geo, FenceSelectionByType)
{
    // The third fence has no type on purpose. It must appear when 2 asks for every fence, but must
    // not pass as type 0 just because a missing number reads as zero.
    const RecordMap fences{
        {"a", RecordMap{{"name", "Pátio"}, {"type", 0}}},
        {"b", RecordMap{{"name", "Frente"}, {"type", 1}}},
        {"c", RecordMap{{"name", "Sem tipo"}}},
    };
    const auto names = [](const ValueList &list) {
        QStringList out;
        for (const Value &v : list)
            out << v["name"].toString();
        return out;
    };
    EXPECT_EQ(names(normalizeGeoJSON(fences, 2)), (QStringList{"Pátio", "Frente", "Sem tipo"}));
    EXPECT_EQ(names(normalizeGeoJSON(fences, 0)), QStringList{"Pátio"});
    EXPECT_EQ(names(normalizeGeoJSON(fences, 1)), QStringList{"Frente"});
    EXPECT_TRUE(normalizeGeoJSON(fences, 3).isEmpty());
    EXPECT_TRUE(normalizeGeoJSON(RecordMap{{"a", RecordMap{{"type", 0}}}}, 1).isEmpty());
    EXPECT_TRUE(normalizeGeoJSON(RecordMap{}, 2).isEmpty());
    // The selected fence comes back as the whole stored record, not as a reduced copy.
    EXPECT_EQ(normalizeGeoJSON(fences, 0).first(), fences.value("a"));
}

struct HourTextCase
{
    double hours;
    const char *text;
};

class DecimalHours : public ::testing::TestWithParam<HourTextCase>
{
};

// Minutes are rounded first and then carried. 9 h 59.4 min stays "09:59", 59.5 min becomes 60 and
// gives "10:00", and 23.9999 gives "24:00" because hours do not wrap at a day. The sign is written
// once in front, since in "-00:30" the zero hour could not carry it.
TEST_P(DecimalHours, WritesHoursAndMinutes)
{
    EXPECT_EQ(decimalParaHora(GetParam().hours), QString::fromUtf8(GetParam().text)) << GetParam().hours;
}

INSTANTIATE_TEST_SUITE_P(Geo, DecimalHours,
                         ::testing::Values(HourTextCase{0, "00:00"}, HourTextCase{8.5, "08:30"},
                                           HourTextCase{12.25, "12:15"}, HourTextCase{100.75, "100:45"},
                                           HourTextCase{1.0 / 60, "00:01"}, HourTextCase{9 + 59.4 / 60, "09:59"},
                                           HourTextCase{9 + 59.5 / 60, "10:00"}, HourTextCase{23.9999, "24:00"},
                                           HourTextCase{-0.5, "-00:30"}, HourTextCase{-1.75, "-01:45"}));

TEST(Geo, HourBoundsAreTakenInLocalTime)
{
    qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
    const QTimeZone zone("America/Sao_Paulo");
    // Seconds and milliseconds are deliberately not zero, so a helper that clears only part of the
    // time would fail.
    const QDateTime t(QDate(2024, 3, 14), QTime(14, 37, 12, 345), zone);
    EXPECT_EQ(onlyMinuteFirstTimeTimestamp(t.toMSecsSinceEpoch()),
              QDateTime(QDate(2024, 3, 14), QTime(14, 0, 0, 0), zone).toMSecsSinceEpoch());
    // The upper bound is the start of the hour's last second: 14:59:59.000, not 14:59:59.999.
    EXPECT_EQ(onlyMinuteLastTimeTimestamp(t.toMSecsSinceEpoch()),
              QDateTime(QDate(2024, 3, 14), QTime(14, 59, 59, 0), zone).toMSecsSinceEpoch());

    // Another zone moves the hour with it: 14:37 in São Paulo is 17:37 UTC.
    qv::Clock::setLocalZone(QTimeZone::utc());
    EXPECT_EQ(onlyMinuteFirstTimeTimestamp(t.toMSecsSinceEpoch()),
              QDateTime(QDate(2024, 3, 14), QTime(17, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    // Later tests in the same process would otherwise inherit the UTC zone.
    qv::Clock::reset();
}
