/*
 * Converts between degrees, the unit-square world and metres; project and unproject do the
 * trigonometry and the metre functions rescale their result. The rest is plane geometry:
 * poleOfInaccessibility covers the box from boundsOf with square cells and keeps splitting the
 * most promising one, scoring each by its signed distance to the border. No state is kept between
 * calls.
 */
#include "functions/map_projection.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <queue>
#include <vector>

namespace WebMercator {

QPointF project(double latitude, double longitude)
{
    // At a pole the sine would reach 1 or -1 and the logarithm below would not be finite. Position
    // (0, 0) gives (0.5, 0.5).
    const double lat = std::clamp(latitude, -kMaxLatitude, kMaxLatitude);
    const double x = (longitude + 180.0) / 360.0;
    const double s = std::sin(qDegreesToRadians(lat));
    const double y = 0.5 - std::log((1.0 + s) / (1.0 - s)) / (4.0 * M_PI);
    return {x, y};
}

QPointF project(const qv::GeoPoint &point)
{
    return project(point.latitude, point.longitude);
}

qv::GeoPoint unproject(const QPointF &world)
{
    const double longitude = world.x() * 360.0 - 180.0;
    const double n = M_PI * (1.0 - 2.0 * world.y());
    const double latitude = qRadiansToDegrees(std::atan(std::sinh(n)));
    return {latitude, longitude};
}

QPointF toMetres(double latitude, double longitude)
{
    const QPointF w = project(latitude, longitude);
    const double half = M_PI * kEarthRadius;
    // y is subtracted because it grows southwards in the world and northwards in metres; world 0.5
    // becomes 0 on both axes.
    return {w.x() * 2.0 * half - half, half - w.y() * 2.0 * half};
}

qv::GeoPoint fromMetres(const QPointF &metres)
{
    const double half = M_PI * kEarthRadius;
    return unproject({(metres.x() + half) / (2.0 * half), (half - metres.y()) / (2.0 * half)});
}

double worldPixels(double zoom)
{
    return kTileSize * std::exp2(zoom);
}

} // namespace WebMercator

QRectF boundsOf(const QList<QPointF> &points)
{
    if (points.isEmpty())
        return {};
    double minX = points.first().x(), maxX = minX, minY = points.first().y(), maxY = minY;
    for (const QPointF &p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}

namespace {

double segmentDistanceSquared(const QPointF &p, const QPointF &a, const QPointF &b)
{
    // (x, y) moves to the point of the segment nearest to p. For p (3, 4) and a segment from (0,
    // 0) to (10, 0), t is 0.3, the nearest point (3, 0) and the result 16. Equal ends skip the
    // division and count as a single point.
    double x = a.x(), y = a.y();
    double dx = b.x() - x, dy = b.y() - y;
    if (dx != 0.0 || dy != 0.0) {
        const double t = ((p.x() - x) * dx + (p.y() - y) * dy) / (dx * dx + dy * dy);
        if (t > 1.0) {
            x = b.x();
            y = b.y();
        } else if (t > 0.0) {
            x += dx * t;
            y += dy * t;
        }
    }
    dx = p.x() - x;
    dy = p.y() - y;
    return dx * dx + dy * dy;
}

// Distance to the ring's border, positive inside and negative outside.
double signedDistance(const QPointF &p, const QList<QPointF> &ring)
{
    bool inside = false;
    double best = std::numeric_limits<double>::infinity();
    // j trails i and starts at the last point, which closes the ring.
    for (qsizetype i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const QPointF &a = ring.at(i);
        const QPointF &b = ring.at(j);
        // Counts the edges crossed by a ray towards larger x. The first test fails for horizontal
        // edges, so the division never has a zero divisor.
        if ((a.y() > p.y()) != (b.y() > p.y())
            && p.x() < (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x())
            inside = !inside;
        best = std::min(best, segmentDistanceSquared(p, a, b));
    }
    return (inside ? 1.0 : -1.0) * std::sqrt(best);
}

struct Cell
{
    QPointF centre;
    double half;
    double distance;
    double potential; // the best distance any point of the cell could reach

    // Members initialise in declared order, so distance must stay declared before potential. No
    // point of the cell lies farther from its centre than the half diagonal, h * sqrt(2), so the
    // distance can grow by no more than that.
    Cell(const QPointF &c, double h, const QList<QPointF> &ring)
        : centre(c), half(h), distance(signedDistance(c, ring)), potential(distance + h * M_SQRT2)
    {
    }
};

} // namespace

QPointF poleOfInaccessibility(const QList<QPointF> &ring, double precision)
{
    if (ring.size() < 3)
        return ring.isEmpty() ? QPointF() : ring.first();
    const QRectF box = boundsOf(ring);
    const double cellSize = std::min(box.width(), box.height());
    // A box without area has no interior, and a cell size of 0 would keep the loops below from
    // advancing.
    if (cellSize <= 0.0)
        return ring.first();
    precision = std::max(precision, cellSize * 1e-6);

    auto lower = [](const Cell &a, const Cell &b) { return a.potential < b.potential; };
    std::priority_queue<Cell, std::vector<Cell>, decltype(lower)> queue(lower);
    const double h = cellSize / 2.0;
    for (double x = box.left(); x < box.right(); x += cellSize)
        for (double y = box.top(); y < box.bottom(); y += cellSize)
            queue.push(Cell(QPointF(x + h, y + h), h, ring));

    // The area centroid is usually a good first guess and makes thin shapes converge faster.
    double area = 0.0, cx = 0.0, cy = 0.0;
    for (qsizetype i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const QPointF &a = ring.at(i);
        const QPointF &b = ring.at(j);
        const double f = a.x() * b.y() - b.x() * a.y();
        cx += (a.x() + b.x()) * f;
        cy += (a.y() + b.y()) * f;
        // The sum of f is twice the signed area, so this adds up to the six areas the centroid
        // formula divides by. The sign cancels, so either winding works.
        area += f * 3.0;
    }
    Cell best(area == 0.0 ? ring.first() : QPointF(cx / area, cy / area), 0.0, ring);
    const Cell boxCentre(box.center(), 0.0, ring);
    if (boxCentre.distance > best.distance)
        best = boxCentre;

    // A bound on the work for degenerate rings; a fence is a handful of vertices.
    int budget = 20000;
    while (!queue.empty() && budget-- > 0) {
        const Cell cell = queue.top();
        queue.pop();
        if (cell.distance > best.distance)
            best = cell;
        // With a best of 5 and a precision of 1, a cell whose potential is 5.8 is dropped, as it
        // cannot gain enough.
        if (cell.potential - best.distance <= precision)
            continue;
        const double q = cell.half / 2.0;
        queue.push(Cell(cell.centre + QPointF(-q, -q), q, ring));
        queue.push(Cell(cell.centre + QPointF(q, -q), q, ring));
        queue.push(Cell(cell.centre + QPointF(-q, q), q, ring));
        queue.push(Cell(cell.centre + QPointF(q, q), q, ring));
    }
    return best.centre;
}
