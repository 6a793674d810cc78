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

constexpr double kLat = -23.5;
constexpr double kLng = -46.6;

// The farthest point due north of (kLat, kLng) whose haversine distance from it is at most
// `metres`, to the last bit of latitude: the boundary case as exactly as doubles allow.
GeoPoint northAt(double metres)
{
    double lo = kLat;
    double hi = kLat + 2 * metres / 6371000.0 * 180.0 / std::numbers::pi;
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
    return GeoPoint{std::nextafter(p.latitude, 90.0), p.longitude};
}

RecordMap position(const QString &key, const Value &gl)
{
    return RecordMap{{"key", key}, {"TL", "M1"}, {"DT", 1700000000}, {"HM", 10.0}, {"GL", gl}};
}

RecordMap engine(const QString &key, const Value &gl, const QString &st, const QString &engi)
{
    RecordMap r = position(key, gl);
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
    EXPECT_NEAR(points.at(0).value("distance").toDouble(), c.metres, 1e-6);
    // The last of two records: distance 0.0, a stay.
    EXPECT_EQ(points.at(1).value("distance"), Value(0.0));
    EXPECT_EQ(points.at(1).value("gp").toString(), kTrackStay);
    EXPECT_EQ(records.at(0).value("gp").toString(), QString::fromUtf8(c.expected)) << "written into the input";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovementThreshold,
    ::testing::Values(MovementCase{"exactly 100 m wide", 100.0, true, "Permanência"},
                      MovementCase{"100.5 m wide", 100.5, true, "Deslocamento"},
                      MovementCase{"exactly 15 m narrow", 15.0, false, "Permanência"},
                      MovementCase{"15.5 m narrow", 15.5, false, "Deslocamento"},
                      MovementCase{"50 m wide", 50.0, true, "Permanência"},
                      MovementCase{"50 m narrow", 50.0, false, "Deslocamento"}),
    [](const auto &info) {
        std::string n = info.param.name;
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(MovementBoundary, TheFirstDistanceBeyondTheThresholdIsMovement)
{
    for (const bool wide : {true, false}) {
        const double threshold = wide ? kWideMovementMetres : kNarrowMovementMetres;
        const GeoPoint edge = northAt(threshold);
        QList<RecordMap> atEdge{position("a", GeoPoint{kLat, kLng}), position("b", edge)};
        QList<RecordMap> beyond{position("a", GeoPoint{kLat, kLng}), position("b", justBeyond(edge))};
        EXPECT_EQ(eventGenAnalisys(atEdge, {}, wide).at(0).value("gp").toString(), kTrackStay);
        EXPECT_EQ(eventGenAnalisys(beyond, {}, wide).at(0).value("gp").toString(), kTrackMovement);
    }
}
