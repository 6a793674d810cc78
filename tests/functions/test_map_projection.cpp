#include "functions/map_projection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct RoundTrip
{
    double latitude;
    double longitude;
};

class ProjectionRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

TEST_P(ProjectionRoundTrip, WorldAndMetresGiveThePositionBack)
{
    const RoundTrip c = GetParam();
    const qv::GeoPoint back = WebMercator::unproject(WebMercator::project(c.latitude, c.longitude));
    EXPECT_NEAR(back.latitude, c.latitude, 1e-9);
    EXPECT_NEAR(back.longitude, c.longitude, 1e-9);
    const qv::GeoPoint viaMetres = WebMercator::fromMetres(WebMercator::toMetres(c.latitude, c.longitude));
    EXPECT_NEAR(viaMetres.latitude, c.latitude, 1e-9);
    EXPECT_NEAR(viaMetres.longitude, c.longitude, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Positions, ProjectionRoundTrip,
                         ::testing::Values(RoundTrip{0.0, 0.0}, RoundTrip{-14.235, -51.9253},
                                           RoundTrip{-23.5505, -46.6333}, RoundTrip{51.5, -0.12},
                                           RoundTrip{85.0, 179.999}, RoundTrip{-85.0, -179.999},
                                           RoundTrip{-3.119, -60.0217}));

TEST(Projection, KnownPointsOfTheSquare)
{
    EXPECT_EQ(WebMercator::project(0.0, 0.0), QPointF(0.5, 0.5));
    EXPECT_NEAR(WebMercator::project(WebMercator::kMaxLatitude, -180.0).y(), 0.0, 1e-12);
    EXPECT_NEAR(WebMercator::project(-WebMercator::kMaxLatitude, 180.0).x(), 1.0, 1e-12);
    // Beyond the square's edge the latitude is held at the edge.
    EXPECT_NEAR(WebMercator::project(89.9, 0.0).y(), 0.0, 1e-12);
    EXPECT_NEAR(WebMercator::project(-90.0, 0.0).y(), 1.0, 1e-12);
}

TEST(Projection, MetresAreThoseOfEpsg3857)
{
    // The square's half width is pi * 6378137 m.
    const QPointF corner = WebMercator::toMetres(WebMercator::kMaxLatitude, 180.0);
    EXPECT_NEAR(corner.x(), 20037508.342789244, 1e-6);
    EXPECT_NEAR(corner.y(), 20037508.342789244, 1e-3);
    // Sao Paulo: x = R * longitude, y = R * ln(tan(pi/4 + latitude/2)), in radians.
    const QPointF sp = WebMercator::toMetres(-23.5505, -46.6333);
    EXPECT_NEAR(sp.x(), -5191195.21, 0.01);
    EXPECT_NEAR(sp.y(), -2698729.46, 0.01);
}

TEST(Projection, WorldPixelsDoubleWithEachZoomLevel)
{
    EXPECT_DOUBLE_EQ(WebMercator::worldPixels(0), 256.0);
    EXPECT_DOUBLE_EQ(WebMercator::worldPixels(3), 2048.0);
    EXPECT_NEAR(WebMercator::worldPixels(4.5), 256.0 * std::pow(2.0, 4.5), 1e-9);
}

TEST(PoleOfInaccessibility, SquareGivesItsCentre)
{
    const QList<QPointF> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const QPointF pole = poleOfInaccessibility(square, 0.01);
    EXPECT_NEAR(pole.x(), 5.0, 0.02);
    EXPECT_NEAR(pole.y(), 5.0, 0.02);
}

TEST(PoleOfInaccessibility, LShapeGivesAPointInsideTheThickArm)
{
    // An L whose centroid lies outside it: the label must still fall inside.
    const QList<QPointF> l{{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}};
    // The farthest point from the border sits on the corner's diagonal, as far from the outer
    // edges as from the inner corner (2, 2): x = 2 * sqrt(2) / (1 + sqrt(2)).
    const QPointF pole = poleOfInaccessibility(l, 0.001);
    const double expected = 2.0 * std::sqrt(2.0) / (1.0 + std::sqrt(2.0));
    EXPECT_NEAR(pole.x(), expected, 0.01);
    EXPECT_NEAR(pole.y(), expected, 0.01);
}

TEST(PoleOfInaccessibility, DegenerateRings)
{
    EXPECT_EQ(poleOfInaccessibility({}, 1.0), QPointF());
    EXPECT_EQ(poleOfInaccessibility({{1, 2}, {3, 4}}, 1.0), QPointF(1, 2));
    EXPECT_EQ(poleOfInaccessibility({{1, 2}, {3, 2}, {5, 2}}, 1.0), QPointF(1, 2));
}

} // namespace
