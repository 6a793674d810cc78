/*
 * Computes on fences and positions held as plain latitude and longitude degrees, and formats hour
 * values. Fence vertices are first read out of loosely typed records into parallel number lists,
 * so that the tests do no record lookups. The even-odd ray test is the base of the rest: the fence
 * search uses it directly, while the overlap test combines it with a distance-to-edge check on a
 * flat plane of degrees. Map framing takes the mean of the points first, then picks a zoom from
 * the farthest geodesic distance to it. Vertex readers differ in strictness: some throw on a bad
 * coordinate, others skip the vertex.
 */
#include "utils_functions_geo.h"

#include <qv/async.h>
#include <qv/clock.h>
#include <qv/console.h>

#include <GeographicLib/Geodesic.hpp>

#include <QTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A coordinate of a vertex: absent reads as 0.0, a number as itself, anything else is refused.
double coordinate(const qv::Value &vertex, const QString &key)
{
    const qv::Value &v = vertex[key];
    if (v.isNull())
        return 0.0;
    if (!v.isNumber())
        throw qv::Error::of(QStringLiteral("Fence vertex \"%1\" is not a number: %2").arg(key, v.displayText()),
                            QStringLiteral("type-error"));
    return v.toDouble();
}

const QString kLat = QStringLiteral("lat");
const QString kLng = QStringLiteral("lng");

} // namespace

FencePolygon fencePolygonFrom(const qv::ValueList &vertices)
{
    FencePolygon polygon;
    polygon.lat.reserve(vertices.size());
    polygon.lng.reserve(vertices.size());
    // Both lists grow together because the polygon's size is taken from the latitudes alone. A
    // coordinate that throws abandons the whole polygon, so callers never get a partial one.
    for (const qv::Value &vertex : vertices) {
        polygon.lat.append(coordinate(vertex, kLat));
        polygon.lng.append(coordinate(vertex, kLng));
    }
    return polygon;
}

bool isPointInPolygonRayCasting(const FencePolygon &polygon, double latitude, double longitude)
{
    const qsizetype n = polygon.size();
    bool inside = false;
    for (qsizetype i = 0; i < n; ++i) {
        // The modulo joins the last vertex back to the first. With no vertices the loop body never
        // runs, so there is no division by zero.
        const qsizetype j = (i + 1) % n;
        const double latI = polygon.lat.at(i);
        const double latJ = polygon.lat.at(j);
        // The same strict comparison at both ends makes a ray through a shared vertex count once.
        // With latitudes 0, 10, 20 and a point at 10, the edge 0 to 10 is skipped and the edge 10
        // to 20 is counted. A NaN latitude skips every edge, which gives false.
        if ((latI > latitude) == (latJ > latitude))
            continue;
        // Exactly one end is north of the point, so latJ != latI here.
        const double lngI = polygon.lng.at(i);
        const double lngJ = polygon.lng.at(j);
        // Longitude where the edge meets the point's latitude. For an edge from lat 0, lng 0 to
        // lat 10, lng 20 and a point at latitude 5, this is 0 + 20 / 10 * 5 = 10, so longitude 4
        // toggles and longitude 10 does not.
        const double crossing = lngI + (lngJ - lngI) / (latJ - latI) * (latitude - latI);
        if (longitude < crossing)
            inside = !inside;
    }
    return inside;
}

bool isPointInPolygonRayCasting(const qv::ValueList &vertices, double latitude, double longitude)
{
    // Converts every vertex on each call; for many positions against one fence, convert once and
    // use the other overload.
    return isPointInPolygonRayCasting(fencePolygonFrom(vertices), latitude, longitude);
}

namespace {

struct PlanePoint
{
    double x = 0.0; // longitude
    double y = 0.0; // latitude
};

// The index wraps, so callers pass i + 1 for the closing edge without a special case. The polygon
// must have at least one vertex, since the size is the divisor.
PlanePoint vertexOf(const FencePolygon &polygon, qsizetype i)
{
    return PlanePoint{polygon.lng.at(i % polygon.size()), polygon.lat.at(i % polygon.size())};
}

// Degrees: drawn corners are far coarser, so a point this close to an edge lies on it.
constexpr double kOnEdge = 1e-9;
// Degrees: how far inside a polygon its interior is sampled beside an edge.
constexpr double kInward = 1e-7;

// Twice the signed area of the triangle o, a, b: positive when b lies left of the direction o to
// a, negative on the right, zero on the line. For (0,0), (1,0), (0,1) it is 1.
double cross(PlanePoint o, PlanePoint a, PlanePoint b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool onSegment(PlanePoint p, PlanePoint a, PlanePoint b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    // Position of p's projection along the segment, 0 at a and 1 at b. Two equal ends would divide
    // by zero, so t stays 0 and the distance to a is measured.
    double t = length2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
    // Clamping measures to the nearest end when the projection falls beyond it: for a = (0,0), b =
    // (10,0), p = (12,0), t drops from 1.2 to 1 and the distance is 2.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy)) <= kOnEdge;
}

bool onBoundary(const FencePolygon &polygon, PlanePoint p)
{
    for (qsizetype i = 0; i < polygon.size(); ++i) {
        if (onSegment(p, vertexOf(polygon, i), vertexOf(polygon, i + 1)))
            return true;
    }
    return false;
}

// The ray test alone counts some edges as inside, such as the western one, so points on the
// boundary are taken out here. Without that, polygons that merely touch could be reported as
// overlapping.
bool strictlyInside(const FencePolygon &polygon, PlanePoint p)
{
    return isPointInPolygonRayCasting(polygon, p.y, p.x) && !onBoundary(polygon, p);
}

// The two segments cross at one point inside both (not at an end, not along a common line).
bool segmentsCross(PlanePoint a, PlanePoint b, PlanePoint c, PlanePoint d)
{
    // d1 and d2 tell on which side of line c-d the points a and b lie; d3 and d4 do the same for c
    // and d against line a-b. A crossing needs opposite signs in both pairs.
    const double d1 = cross(c, d, a);
    const double d2 = cross(c, d, b);
    const double d3 = cross(a, b, c);
    const double d4 = cross(a, b, d);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))
           && !onSegment(a, c, d) && !onSegment(b, c, d) && !onSegment(c, a, b) && !onSegment(d, a, b);
}

// Points of `a` that tell whether it reaches into `b`: its corners, its edges' middles, and beside
// each middle a point just inside `a` (which finds two polygons drawn on the same corners).
bool reachesInto(const FencePolygon &a, const FencePolygon &b)
{
    for (qsizetype i = 0; i < a.size(); ++i) {
        const PlanePoint p = vertexOf(a, i);
        const PlanePoint q = vertexOf(a, i + 1);
        const PlanePoint middle{(p.x + q.x) / 2, (p.y + q.y) / 2};
        if (strictlyInside(b, p) || strictlyInside(b, middle))
            return true;
        const double length = std::hypot(q.x - p.x, q.y - p.y);
        // A repeated vertex gives an edge without direction, and the normal below would divide by
        // zero.
        if (length == 0.0)
            continue;
        // Perpendicular to the edge and kInward long. That is 100 times kOnEdge, so the sample is
        // not mistaken for a point on this edge.
        const PlanePoint normal{-(q.y - p.y) / length * kInward, (q.x - p.x) / length * kInward};
        for (const PlanePoint beside : {PlanePoint{middle.x + normal.x, middle.y + normal.y},
                                        PlanePoint{middle.x - normal.x, middle.y - normal.y}}) {
            // The vertices may run either way round, so both sides are tried and the test against
            // a picks the inner one. For two identical squares from 0 to 10, every corner and
            // middle is on the boundary, but (5, 0.0000001) is inside both.
            if (strictlyInside(a, beside) && strictlyInside(b, beside))
                return true;
        }
    }
    return false;
}

} // namespace

bool polygonsOverlap(const FencePolygon &a, const FencePolygon &b)
{
    if (a.size() < 3 || b.size() < 3)
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        for (qsizetype j = 0; j < b.size(); ++j) {
            if (segmentsCross(vertexOf(a, i), vertexOf(a, i + 1), vertexOf(b, j), vertexOf(b, j + 1)))
                return true;
        }
    }
    // Both directions are needed: when b lies wholly within a, no edges cross and a's corners are
    // all outside b, so only the second call finds it.
    return reachesInto(a, b) || reachesInto(b, a);
}

std::optional<qv::GeoPoint> readPosition(const qv::Value &position)
{
    if (position.isGeoPoint())
        return position.toGeoPoint();
    if (!position.isString())
        return std::nullopt;
    // The separator must be a comma and a space: "-10.5, -50.25" gives two parts, while
    // "-10.5,-50.25" gives one and is refused.
    const QStringList parts = position.toString().split(QStringLiteral(", "));
    if (parts.size() != 2)
        return std::nullopt;
    bool latOk = false;
    bool lngOk = false;
    const double lat = parts.at(0).toDouble(&latOk);
    const double lng = parts.at(1).toDouble(&lngOk);
    // The finite check is separate because Qt's number parsing accepts texts such as "nan" and
    // "inf" as successful.
    if (!latOk || !lngOk || !std::isfinite(lat) || !std::isfinite(lng))
        return std::nullopt;
    return qv::GeoPoint{lat, lng};
}

FenceLookup::FenceLookup(const qv::ValueList &fences)
{
    m_fences.reserve(fences.size());
    for (const qv::Value &fence : fences) {
        // Read before the record is checked, because the skip message below also needs a name.
        const QString name = fence[QStringLiteral("name")].isString() ? fence[QStringLiteral("name")].toString()
                                                                       : fence[QStringLiteral("name")].displayText();
        const qv::Value &geo = fence[QStringLiteral("geoJSON")];
        if (!fence.isMap() || !geo.isList()) {
            qv::Console::printOnce(QStringLiteral("Cerca ignorada, sem vértices legíveis: %1").arg(name));
            continue;
        }
        NamedPolygon named{name, {}};
        for (const qv::Value &vertex : geo.toList()) {
            double lat = 0.0;
            double lng = 0.0;
            if (vertex.isGeoPoint()) {
                lat = vertex.toGeoPoint().latitude;
                lng = vertex.toGeoPoint().longitude;
            } else if (vertex.isMap() && vertex[kLat].isNumber() && vertex[kLng].isNumber()) {
                lat = vertex[kLat].toDouble();
                lng = vertex[kLng].toDouble();
            } else {
                qv::Console::printOnce(
                    QStringLiteral("Vértice ignorado na cerca %1: %2").arg(name, vertex.displayText()));
                // The remaining vertices are still joined in order, so a fence that loses a corner
                // is tested as the smaller set of points. Here an absent coordinate drops the
                // vertex instead of counting as 0.0.
                continue;
            }
            named.polygon.lat.append(lat);
            named.polygon.lng.append(lng);
        }
        m_fences.append(std::move(named));
    }
}

QString FenceLookup::fenceAt(const qv::GeoPoint &point) const
{
    for (const NamedPolygon &fence : m_fences) {
        if (isPointInPolygonRayCasting(fence.polygon, point.latitude, point.longitude))
            return fence.name;
    }
    return QString();
}

qv::RecordMap calculateBoundBox(const qv::RecordMap &vertices)
{
    if (vertices.isEmpty()) {
        qv::consolePrint(QStringLiteral("O recurso não possui pontos válidos."));
        return {};
    }
    // Starting from opposite infinities lets the first vertex set all four bounds.
    double minLng = std::numeric_limits<double>::infinity();
    double minLat = std::numeric_limits<double>::infinity();
    double maxLng = -std::numeric_limits<double>::infinity();
    double maxLat = -std::numeric_limits<double>::infinity();
    for (const auto &e : vertices) {
        const double lng = coordinate(e.value, kLng);
        const double lat = coordinate(e.value, kLat);
        minLng = std::min(minLng, lng);
        maxLng = std::max(maxLng, lng);
        minLat = std::min(minLat, lat);
        maxLat = std::max(maxLat, lat);
    }
    // The two inner lists are ranges, longitudes first, not corner points; readBoundBox relies on
    // this order. Vertices at lat -10, lng -50 and lat -12, lng -48 give [[-50, -48], [-12, -10]].
    qv::RecordMap box{
        {QStringLiteral("type"), QStringLiteral("Polygon")},
        {QStringLiteral("coordinates"), qv::ValueList{qv::ValueList{minLng, maxLng}, qv::ValueList{minLat, maxLat}}},
    };
    return qv::RecordMap{{QStringLiteral("boundbox"), box}};
}

bool readBoundBox(const qv::RecordMap &boundBox, BoundBoxLimits *limits)
{
    const qv::Value &coordinates = boundBox.value(QStringLiteral("boundbox"))[QStringLiteral("coordinates")];
    const qv::Value &lngs = coordinates.at(0);
    const qv::Value &lats = coordinates.at(1);
    if (lngs.size() != 2 || lats.size() != 2)
        return false;
    for (const qv::Value *v : {&lngs.at(0), &lngs.at(1), &lats.at(0), &lats.at(1)}) {
        if (!v->isNumber() || !std::isfinite(v->toDouble()))
            return false;
    }
    // Written only after all four numbers pass, so a false result leaves the caller's limits
    // untouched.
    limits->minLng = lngs.at(0).toDouble();
    limits->maxLng = lngs.at(1).toDouble();
    limits->minLat = lats.at(0).toDouble();
    limits->maxLat = lats.at(1).toDouble();
    return true;
}

QList<qv::GeoPoint> fenceVertexPoints(const qv::ValueList &fences)
{
    QList<qv::GeoPoint> out;
    for (const qv::Value &fence : fences) {
        for (const qv::Value &v : fence[QStringLiteral("geoJSON")].toList()) {
            // Accepts the same vertex forms as FenceLookup, but passes over unreadable ones
            // without logging.
            if (v.isGeoPoint())
                out.append(v.toGeoPoint());
            else if (v.isMap() && v[QStringLiteral("lat")].isNumber() && v[QStringLiteral("lng")].isNumber())
                out.append(qv::GeoPoint{v[QStringLiteral("lat")].toDouble(), v[QStringLiteral("lng")].toDouble()});
        }
    }
    return out;
}

qv::GeoPoint calcularCentro(const QList<qv::GeoPoint> &points)
{
    // Also keeps the division by the number of points below from dividing by zero.
    if (points.isEmpty())
        return qv::GeoPoint{-14.235, -51.9253};
    double lat = 0.0;
    double lng = 0.0;
    for (const qv::GeoPoint &p : points) {
        lat += p.latitude;
        lng += p.longitude;
    }
    return qv::GeoPoint{lat / points.size(), lng / points.size()};
}

double calcularZoom(const QList<qv::GeoPoint> &points)
{
    if (points.isEmpty())
        return 4.5;
    const qv::GeoPoint centre = calcularCentro(points);
    // Karney's solution of the inverse problem: agrees with Vincenty's wherever that converges and
    // also converges for nearly antipodal points.
    const GeographicLib::Geodesic &wgs84 = GeographicLib::Geodesic::WGS84();
    double farthestKm = 0.0;
    for (const qv::GeoPoint &p : points) {
        double metres = 0.0;
        wgs84.Inverse(centre.latitude, centre.longitude, p.latitude, p.longitude, metres);
        // Rounded before the bands are compared, so 19,400 m counts as 19 km and falls in the
        // first band, while 19,600 m counts as 20 km and falls in the second.
        farthestKm = std::max(farthestKm, std::round(metres / 1000.0));
    }
    double base = 3.5;
    if (farthestKm < 20)
        base = 10;
    else if (farthestKm < 50)
        base = 8.5;
    else if (farthestKm < 100)
        base = 7.5;
    else if (farthestKm < 300)
        base = 6;
    else if (farthestKm < 800)
        base = 5;
    else if (farthestKm < 2000)
        base = 4.5;
    // The factor scales every band, so results run from 4.2 for 2000 km and beyond up to 12 below
    // 20 km. The value for no points is returned earlier, without it.
    return base * 1.2;
}

qv::ValueList normalizeGeoJSON(const qv::RecordMap &fences, int selector)
{
    qv::ValueList kept;
    if (selector < 0 || selector > 2)
        return kept;
    for (const auto &e : fences) {
        // Selector 2 keeps every record without looking at its type, even one that has none.
        if (selector == 2) {
            kept.append(e.value);
            continue;
        }
        const qv::Value &type = e.value[QStringLiteral("type")];
        // A type held as text never matches, and a fraction such as 0.5 equals neither selector.
        if (type.isNumber() && type.toDouble() == selector)
            kept.append(e.value);
    }
    return kept;
}

QString decimalParaHora(double hours)
{
    // NaN and infinities become "00:00", since converting them to an integer below would be
    // undefined.
    if (!std::isfinite(hours))
        hours = 0.0;
    const bool negative = hours < 0;
    const double magnitude = std::fabs(hours);
    // Whole minutes first, rounded half away from zero, so 59.5 minutes and more carry into the hour.
    const qint64 totalMinutes = qint64(std::floor(magnitude)) * 60
        + qint64(std::round((magnitude - std::floor(magnitude)) * 60.0));
    const QString text = QStringLiteral("%1:%2")
                             .arg(totalMinutes / 60, 2, 10, QLatin1Char('0'))
                             .arg(totalMinutes % 60, 2, 10, QLatin1Char('0'));
    // The sign is dropped when the value rounds to zero minutes, so -0.001 gives "00:00".
    return negative && totalMinutes != 0 ? QLatin1Char('-') + text : text;
}

qint64 onlyMinuteFirstTimeTimestamp(qint64 ms)
{
    // The hour is cut on the local clock, not by rounding the milliseconds, because time zones
    // with half-hour offsets start their hours between whole UTC hours.
    QDateTime local = qv::Clock::localFromMs(ms);
    local.setTime(QTime(local.time().hour(), 0, 0, 0));
    return local.toMSecsSinceEpoch();
}

qint64 onlyMinuteLastTimeTimestamp(qint64 ms)
{
    QDateTime local = qv::Clock::localFromMs(ms);
    local.setTime(QTime(local.time().hour(), 59, 59, 0));
    return local.toMSecsSinceEpoch();
}
