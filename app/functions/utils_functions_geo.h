#pragma once

#include <qv/value.h>

#include <QList>
#include <QString>

#include <optional>

// Geometry of fences and map framing, and the hour texts and hour bounds of the operation bar.
// Pure computations: nothing here reads or writes stored data.

// Polygon vertices are maps {"lat": degrees, "lng": degrees}; the last vertex joins the first.
// The vertex readers below throw qv::Error (code "type-error") for a "lat" or "lng" that is present
// but not a number.

// A polygon read into plain numbers once, for testing many positions against one fence.
struct FencePolygon
{
    QList<double> lat;
    QList<double> lng;
    qsizetype size() const { return lat.size(); }
};

FencePolygon fencePolygonFrom(const qv::ValueList &vertices);

// Even-odd ray casting with latitude as the vertical axis. A vertex exactly at the point's latitude
// counts as south of it, and a crossing counts only when it lies strictly east of the point, so on
// an axis-aligned square the western edge is inside and the eastern edge outside.
bool isPointInPolygonRayCasting(const FencePolygon &polygon, double latitude, double longitude);
bool isPointInPolygonRayCasting(const qv::ValueList &vertices, double latitude, double longitude);

// Whether the two polygons share an area: their edges cross, or a part of one lies inside the
// other. Polygons that only touch (a shared edge or corner) do not overlap; polygons of fewer than
// three vertices hold no area.
bool polygonsOverlap(const FencePolygon &a, const FencePolygon &b);

// {"boundbox": {"type": "Polygon", "coordinates": [[minLng, maxLng], [minLat, maxLat]]}} over the
// vertices (vertex number -> vertex, in map order); an absent coordinate counts as 0.0. Without
// vertices it prints "O recurso não possui pontos válidos." and returns an empty map.
qv::RecordMap calculateBoundBox(const qv::RecordMap &vertices);

// The four bounds of a BoundBox; false when the map is not one.
struct BoundBoxLimits
{
    double minLng = 0.0;
    double maxLng = 0.0;
    double minLat = 0.0;
    double maxLat = 0.0;
};
bool readBoundBox(const qv::RecordMap &boundBox, BoundBoxLimits *limits);

// A position held as a geographic point or as a "<lat>, <lng>" text (two decimal numbers joined by
// ", "); nullopt for anything else: missing, "null", not two finite numbers.
std::optional<qv::GeoPoint> readPosition(const qv::Value &position);

// Fence records ({name, geoJSON: vertices as points or {lat, lng}}) read once into polygons, for
// testing many positions. A fence that is not a record, or whose geoJSON is not a list, and a
// vertex that is neither a point nor a map of two numbers, are skipped and logged once.
class FenceLookup
{
public:
    explicit FenceLookup(const qv::ValueList &fences);
    bool isEmpty() const { return m_fences.isEmpty(); }
    // The name of the first fence, in list order, whose polygon holds the point; "" when none does.
    QString fenceAt(const qv::GeoPoint &point) const;

private:
    struct NamedPolygon
    {
        QString name;
        FencePolygon polygon;
    };
    QList<NamedPolygon> m_fences;
};

// Every readable vertex (a point, or a map of two numbers "lat" and "lng") of every fence, fence by
// fence: the map's framing when there is no track to frame.
QList<qv::GeoPoint> fenceVertexPoints(const qv::ValueList &fences);

// Mean latitude and longitude; the middle of Brazil for no points.
qv::GeoPoint calcularCentro(const QList<qv::GeoPoint> &points);

// Zoom level that frames the points around their centre, from the farthest point's geodesic
// distance on the WGS-84 ellipsoid in whole kilometres; 4.5 for no points.
double calcularZoom(const QList<qv::GeoPoint> &points);

// The fence records whose `type` matches the selector (0 sites, 1 operation areas, 2 both), in
// map order and unchanged; any other selector keeps none.
qv::ValueList normalizeGeoJSON(const qv::RecordMap &fences, int selector);

// Decimal hours as "HH:mm" ("08:30" for 8.5). Minutes that round up to 60 carry into the hour, and
// a negative value keeps its sign in front ("-00:30"); the hours have no upper limit ("100:45").
QString decimalParaHora(double hours);

// The first (mm:ss.zzz = 00:00.000) and the last (59:59.000) millisecond of the local hour that
// holds the given time; both in milliseconds since the epoch.
qint64 onlyMinuteFirstTimeTimestamp(qint64 ms);
qint64 onlyMinuteLastTimeTimestamp(qint64 ms);
