#pragma once

#include <qv/value.h>

#include <QList>
#include <QPointF>
#include <QRectF>

// Spherical Mercator (EPSG:3857) in the "world" form the tiled map draws with: x and y run from 0 to
// 1 over the whole square map, x eastwards from longitude -180 and y southwards from latitude
// +85.0511 (the square's edge). At zoom z the world is 256 * 2^z pixels wide.
namespace WebMercator {

inline constexpr double kTileSize = 256.0;
inline constexpr double kMaxLatitude = 85.0511287798066;
inline constexpr double kEarthRadius = 6378137.0; // metres, the sphere of EPSG:3857

// Latitudes beyond the square's edge are clamped to it.
QPointF project(double latitude, double longitude);
QPointF project(const qv::GeoPoint &point);
qv::GeoPoint unproject(const QPointF &world);

// EPSG:3857 metres (x east, y north) of a position, and back.
QPointF toMetres(double latitude, double longitude);
qv::GeoPoint fromMetres(const QPointF &metres);

// Pixels across the whole world at a (fractional) zoom.
double worldPixels(double zoom);

} // namespace WebMercator

// The interior point of a polygon farthest from its border (its pole of inaccessibility), found to
// within `precision` in the ring's own units. A ring with fewer than three points gives its first
// point (or (0, 0) when empty); the ring need not repeat its first point.
QPointF poleOfInaccessibility(const QList<QPointF> &ring, double precision);

// The smallest rectangle holding every point (a null rectangle for none).
QRectF boundsOf(const QList<QPointF> &points);
