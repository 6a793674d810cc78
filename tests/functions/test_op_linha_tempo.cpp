/*
 * Feeds short lists of position and engine records to the track analysis and checks the class,
 * distance and fence it gives them. The distance of a position record is measured to the next
 * track point in the list, so most cases place a second record at a chosen distance north of one
 * fixed point. Results come back as track points and are also written into the input list, which
 * is why lists are built anew or copied before a call. The last test checks the distance formula
 * that the others depend on.
 */
#include "functions/drovikaIoTFunctions/fun_main_opLinhaTempo.h"

#include <support/test_support.h>

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

using qv::GeoPoint;
using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// The shared reference point. It lies inside the fences used below, so changing it also affects
// the fence tests.
constexpr double kLat = -23.5;
constexpr double kLng = -46.6;

// The farthest point due north of (kLat, kLng) whose haversine distance from it is at most
// `metres`, to the last bit of latitude: the boundary case as exactly as doubles allow.
GeoPoint northAt(double metres)
{
    // Bisection with a fixed rule: lo is within the distance and hi is beyond it. The start value
    // of hi is twice the needed arc in degrees; for 100 m that is about 0.0018 degrees north.
    // Dropping the factor 2 could leave hi inside the limit, and the search would then miss the
    // edge.
    double lo = kLat;
    double hi = kLat + 2 * metres / 6371000.0 * 180.0 / std::numbers::pi;
    // Ends when no double lies between lo and hi, so lo is the last latitude that still meets the
    // limit. The break covers a midpoint that rounds onto one of the ends and would otherwise loop
    // without progress.
    while (std::nextafter(lo, hi) < hi) {
        const double mid = lo + (hi - lo) / 2;
        if (mid <= lo || mid >= hi)
            break;
        (calculateDistance(kLat, kLng, mid, kLng) <= metres ? lo : hi) = mid;
    }
    return GeoPoint{lo, kLng};
}

GeoPoint justBeyond(const GeoPoint &p)
{
    // Steps to the next double towards the north pole, the smallest move that increases the
    // distance from the reference point.
    return GeoPoint{std::nextafter(p.latitude, 90.0), p.longitude};
}

RecordMap position(const QString &key, const Value &gl)
{
    // Time and meter are the same in these records, so the list order decides which one is next.
    // GL is taken as a Value because the tests pass points, text and null.
    return RecordMap{{"key", key}, {"TL", "M1"}, {"DT", 1700000000}, {"HM", 10.0}, {"GL", gl}};
}

RecordMap engine(const QString &key, const Value &gl, const QString &st, const QString &engi)
{
    RecordMap r = position(key, gl);
    // An empty argument leaves the key out, so the class cases test an absent ST or engiEvent and
    // not a blank one.
    if (!st.isEmpty())
        r.insert("ST", st);
    if (!engi.isEmpty())
        r.insert("engiEvent", engi);
    return r;
}

} // namespace

struct MovementCase
{
    const char *name;
    double metres;
    // Selects the wide movement threshold when true and the narrow one when false.
    bool wide;
    const char *expected;
};

class MovementThreshold : public ::testing::TestWithParam<MovementCase>
{
};

TEST_P(MovementThreshold, ClassifiesByDistanceToTheNextRecord)
{
    const MovementCase c = GetParam();
    QList<RecordMap> records{position("a", GeoPoint{kLat, kLng}), position("b", northAt(c.metres))};
    const QList<TrackPoint> points = eventGenAnalisys(records, {}, c.wide);
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points.at(0).value("gp").toString(), QString::fromUtf8(c.expected)) << c.name;
    // The expected distance was found by a search on latitude, so it is compared with a small
    // tolerance. The class above has none and must be right at the very edge.
    EXPECT_NEAR(points.at(0).value("distance").toDouble(), c.metres, 1e-6);
    // The last of two records: distance 0.0, a stay.
    EXPECT_EQ(points.at(1).value("distance"), Value(0.0));
    EXPECT_EQ(points.at(1).value("gp").toString(), kTrackStay);
    EXPECT_EQ(records.at(0).value("gp").toString(), QString::fromUtf8(c.expected)) << "written into the input";
}

// Both limits are inclusive for a stay: exactly 100 m wide and exactly 15 m narrow do not count as
// movement. The 50 m pair shows that the same track is a stay in wide mode and a movement in
// narrow mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovementThreshold,
    ::testing::Values(MovementCase{"exactly 100 m wide", 100.0, true, "Permanência"},
                      MovementCase{"100.5 m wide", 100.5, true, "Deslocamento"},
                      MovementCase{"exactly 15 m narrow", 15.0, false, "Permanência"},
                      MovementCase{"15.5 m narrow", 15.5, false, "Deslocamento"},
                      MovementCase{"50 m wide", 50.0, true, "Permanência"},
                      MovementCase{"50 m narrow", 50.0, false, "Deslocamento"}),
    [](const auto &info) {
        // GoogleTest accepts just letters, digits and underscores in these names, so "100.5 m
        // wide" becomes "100_5_m_wide". The cast is needed because isalnum is undefined for
        // negative char values. Names must remain distinct after the replacement.
        std::string n = info.param.name;
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(MovementBoundary, TheFirstDistanceBeyondTheThresholdIsMovement)
{
    for (const bool wide : {true, false}) {
        // Takes the limits from the code under test, so this check follows a changed threshold,
        // whereas the cases above hold fixed metres.
        const double threshold = wide ? kWideMovementMetres : kNarrowMovementMetres;
        const GeoPoint edge = northAt(threshold);
        QList<RecordMap> atEdge{position("a", GeoPoint{kLat, kLng}), position("b", edge)};
        // The two lists differ by a single step of latitude, which is enough to turn a stay into a
        // movement. This would catch a comparison that swaps "greater" with "greater or equal".
        QList<RecordMap> beyond{position("a", GeoPoint{kLat, kLng}), position("b", justBeyond(edge))};
        EXPECT_EQ(eventGenAnalisys(atEdge, {}, wide).at(0).value("gp").toString(), kTrackStay);
        EXPECT_EQ(eventGenAnalisys(beyond, {}, wide).at(0).value("gp").toString(), kTrackMovement);
    }
}

struct ClassCase
{
    const char *name;
    const char *st;
    const char *engi;
    const char *expected;
};

class EngineClass : public ::testing::TestWithParam<ClassCase>
{
};

TEST_P(EngineClass, OffBeforeInteractionBeforeOn)
{
    const ClassCase c = GetParam();
    // The next record is 500 m away, far over the wide limit, so a class taken from distance would
    // read as movement. The engine fields must decide instead.
    QList<RecordMap> records{engine("a", GeoPoint{kLat, kLng}, c.st, c.engi), position("b", northAt(500))};
    const QList<TrackPoint> points = eventGenAnalisys(records, {}, true);
    EXPECT_EQ(points.at(0).value("gp").toString(), QString::fromUtf8(c.expected)) << c.name;
    EXPECT_EQ(points.at(0).value("distance"), Value(0.0)) << "engine records carry no distance";
}

// The first two cases hold conflicting fields: interaction wins over on, and off wins over
// interaction. An ST code that is not known, such as 9, falls back to engine on.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineClass,
    ::testing::Values(ClassCase{"st1_engi4", "1", "4", "Interação"},
                      ClassCase{"st4_engi0", "4", "0", "Motor Desligado"},
                      ClassCase{"st0", "0", "", "Motor Desligado"},
                      ClassCase{"engi1", "", "1", "Motor Ligado"},
                      ClassCase{"st1", "1", "", "Motor Ligado"},
                      ClassCase{"st4", "4", "", "Interação"},
                      ClassCase{"unknown_code", "9", "", "Motor Ligado"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TrackPoints, SingleRecordHasNoDistanceAndStays)
{
    QList<RecordMap> records{position("a", GeoPoint{kLat, kLng})};
    const QList<TrackPoint> points = eventGenAnalisys(records, {}, true);
    ASSERT_EQ(points.size(), 1);
    // A lone record has no distance key at all, unlike the last of several records, which gets
    // 0.0. Readers of a track point must allow for both.
    EXPECT_FALSE(points.first().contains("distance"));
    EXPECT_EQ(points.first().value("gp").toString(), kTrackStay);
    EXPECT_EQ(points.first().value("fence"), Value(""));
    QList<RecordMap> none;
    EXPECT_TRUE(eventGenAnalisys(none, {}, true).isEmpty());
    EXPECT_TRUE(normalizeEventData(none).isEmpty());
}

TEST(TrackPoints, ZeroPositionIsKeptAndFarFromEverything)
{
    // Zero coordinates are treated as a real place and not as a missing one. The jump there and
    // the jump back are both over 1000 km, so a and b are movements, and c is a stay because it is
    // last.
    QList<RecordMap> records{position("a", "-23.5, -46.6"), position("b", "0.000000, 0.000000"),
                             position("c", "-23.5, -46.6")};
    const QList<TrackPoint> points = eventGenAnalisys(records, {}, true);
    ASSERT_EQ(points.size(), 3);
    EXPECT_GT(points.at(0).value("distance").toDouble(), 1e6);
    EXPECT_GT(points.at(1).value("distance").toDouble(), 1e6);
    EXPECT_EQ(points.at(0).value("gp").toString(), kTrackMovement);
    EXPECT_EQ(points.at(1).value("gp").toString(), kTrackMovement);
    EXPECT_EQ(points.at(2).value("gp").toString(), kTrackStay);
}

TEST(TrackPoints, UnreadablePositionGetsNoDistanceNorFence)
{
    const Value square = RecordMap{{"name", "Pátio"},
                                   {"geoJSON", ValueList{GeoPoint{-24, -47}, GeoPoint{-24, -46}, GeoPoint{-23, -46},
                                                         GeoPoint{-23, -47}}}};
    // The first position uses a semicolon and cannot be read. Record b can be read, but its
    // neighbour c has no position, so b gets a fence and no distance: the analysis does not skip
    // ahead to d.
    QList<RecordMap> records{position("a", "-23.5;-46.6"), position("b", "-23.5, -46.6"), position("c", Value()),
                             position("d", "-23.5, -46.6")};
    records[2].remove("GL");
    const QList<TrackPoint> points = eventGenAnalisys(records, {square}, true);
    ASSERT_EQ(points.size(), 4);
    EXPECT_FALSE(points.at(0).contains("distance"));
    EXPECT_EQ(points.at(0).value("fence"), Value(""));
    // Without a distance the class falls back to a stay.
    EXPECT_EQ(points.at(0).value("gp").toString(), kTrackStay);
    EXPECT_FALSE(points.at(1).contains("distance")) << "the next record has no position";
    EXPECT_EQ(points.at(1).value("fence"), Value("Pátio"));
    EXPECT_FALSE(points.at(2).contains("distance"));
    EXPECT_EQ(points.at(2).value("fence"), Value(""));
    EXPECT_EQ(points.at(3).value("distance"), Value(0.0));
}

TEST(TrackPoints, FirstFenceOfTheListWins)
{
    const auto box = [](const QString &name, double s, double w, double n, double e) {
        // Corners are given here as lat/lng records, while other tests use GeoPoint values; fences
        // work with both forms.
        return Value(RecordMap{{"name", name},
                               {"geoJSON", ValueList{RecordMap{{"lat", s}, {"lng", w}}, RecordMap{{"lat", s}, {"lng", e}},
                                                     RecordMap{{"lat", n}, {"lng", e}}, RecordMap{{"lat", n}, {"lng", w}}}}});
    };
    // The inner box lies wholly within the outer one and the point is in both. The name follows
    // the list order and not the size, as the reversed list shows.
    const ValueList fences{box("Externa", -24, -47, -23, -46), box("Interna", -23.6, -46.7, -23.4, -46.5)};
    QList<RecordMap> records{position("a", GeoPoint{kLat, kLng})};
    EXPECT_EQ(eventGenAnalisys(records, fences, true).first().value("fence"), Value("Externa"));
    const ValueList reversed{fences.at(1), fences.at(0)};
    EXPECT_EQ(eventGenAnalisys(records, reversed, true).first().value("fence"), Value("Interna"));
}

TEST(TrackPoints, ExitRecordsLeaveTracksUnchanged)
{
    QList<RecordMap> plain{position("a", GeoPoint{kLat, kLng}), engine("b", northAt(40), "1", "1"),
                           position("c", northAt(300)), position("d", northAt(350))};
    // The copy has to be made before the analysis runs, because that writes its results into the
    // list it is given.
    QList<RecordMap> withExits = plain;
    // Exit records copy a report's fields (its GL and ST among them) but have no lat/lon.
    RecordMap exitA = plain.at(1);
    exitA.remove("engiEvent");
    exitA.insert("DT", 1699999940);
    exitA.insert("siteEvent", 202);
    exitA.insert("site", "Pátio");
    RecordMap exitB = plain.at(3);
    exitB.insert("operEvent", 302);
    exitB.insert("oper", "Frente 2");
    // The list becomes a, exitA, b, exitB, c, d, exitB. This puts exit records between two reports
    // and after the last one, where a counted copy would add points and change which record is
    // last. Seven records must still give four track points.
    withExits.insert(1, exitA);
    withExits.insert(3, exitB);
    withExits.append(exitB);
    const ValueList fences{RecordMap{{"name", "Pátio"},
                                     {"geoJSON", ValueList{GeoPoint{-24, -47}, GeoPoint{-24, -46}, GeoPoint{-23, -46},
                                                           GeoPoint{-23, -47}}}}};
    const QList<TrackPoint> expected = eventGenAnalisys(plain, fences, true);
    const QList<TrackPoint> actual = eventGenAnalisys(withExits, fences, true);
    EXPECT_EQ(actual, expected);
    EXPECT_FALSE(withExits.at(1).contains("gp")) << "exit records are not classified";
    EXPECT_FALSE(withExits.at(1).contains("distance"));
}

TEST(TrackPoints, RealExitReportsWithAPositionAreTrackPoints)
{
    RecordMap report = position("a", GeoPoint{kLat, kLng});
    // The lat and lon fields make the difference: with them, a record carrying the same exit event
    // 202 is a report in its own right and stays in the track.
    report.insert("lat", kLat);
    report.insert("lon", kLng);
    report.insert("siteEvent", 202);
    QList<RecordMap> records{report};
    EXPECT_EQ(eventGenAnalisys(records, {}, true).size(), 1);
}

TEST(Distance, HaversineOnTheMeanEarthRadius)
{
    // A quarter of a meridian.
    EXPECT_NEAR(calculateDistance(0, 0, 90, 0), 6371000.0 * std::numbers::pi / 2, 1e-6);
    // One degree along the equator is 6371000 * pi / 180, about 111194.93 m.
    EXPECT_NEAR(calculateDistance(0, 0, 0, 1), 111194.93, 0.01);
    EXPECT_EQ(calculateDistance(-23.5, -46.6, -23.5, -46.6), 0.0);
    // Swapping the two ends must not change the distance, apart from rounding.
    EXPECT_NEAR(calculateDistance(-23.5, -46.6, -22.9, -43.2), calculateDistance(-22.9, -43.2, -23.5, -46.6), 1e-9);
}
