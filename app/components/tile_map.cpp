/*
 * Paints a tile map with vector layers on top and turns mouse, wheel and key input into camera
 * moves. The camera is a world centre plus a zoom, and each conversion between world and screen
 * derives from these two and the widget's size. A paint fills the background, draws the tiles,
 * then lays kept pictures of the layers over them, which are redrawn only when they no longer fit
 * the frame. Missing tiles are requested while painting and arrive later through the provider's
 * signals. Code that changes the layers or sprites must raise m_layersRevision, or stale pictures
 * stay on screen.
 */
#include "components/tile_map.h"

#include "functions/map_projection.h"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Tiles kept decoded in memory: a few screens' worth at two layers.
constexpr int kTileMemory = 600;
// A tile that could not be had is asked for again after this long (ms), not on every repaint.
constexpr qint64 kRetryFailedMs = 30000;
// How far up the pyramid a missing tile looks for an already loaded parent to enlarge.
constexpr int kParentLevels = 6;
// Qt reports 120 units for one notch of an ordinary wheel, so two such notches change the zoom by
// a whole level.
constexpr double kWheelZoomPerNotch = 0.5;
constexpr double kKeyPanPixels = 80.0;
// How far beyond the view (logical pixels) the kept layers are drawn.
constexpr int kLayerMargin = 128;
// A pan that moves the layers this close to whole device pixels moves the kept picture; the rest
// of the difference is far below what antialiasing resolves.
constexpr double kShiftTolerance = 1e-3;

} // namespace

void showCentredToolTip(const QPoint &globalPos, const QString &text, QWidget *owner)
{
    // Escaping runs before the line breaks go in, so markup in the text shows literally while the
    // added <br> still works. The pre style keeps runs of spaces and stops Qt from wrapping long
    // lines.
    QToolTip::showText(globalPos,
                       QStringLiteral("<p align=\"center\" style=\"white-space:pre\">%1</p>")
                           .arg(text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))),
                       owner);
}

// Tiles are inserted into m_tiles at QCache's default cost of 1, so the limit passed here counts
// tiles, not bytes.
TileMapWidget::TileMapWidget(QWidget *parent) : QWidget(parent), m_tiles(kTileMemory)
{
    m_centre = WebMercator::project(-14.235, -51.9253);
    // Must run before the first paint: the times in m_failedAt are read from this clock.
    m_clock.start();
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Qt no longer clears the widget before a paint, so render() has to cover the whole area
    // itself. It does so with m_background, and a translucent colour there would let old pixels
    // show through.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 64);
}

void TileMapWidget::setTileProvider(TileProvider *provider)
{
    if (m_provider == provider)
        return;
    if (m_provider)
        disconnect(m_provider, nullptr, this, nullptr);
    // The pointer is raw and is used again by later paints, so the provider must outlive its use
    // here or be replaced with nullptr first.
    m_provider = provider;
    // Cache keys do not name the provider, so tiles, pending requests and failures of the old one
    // would otherwise be taken for the new one's.
    m_tiles.clear();
    m_requested.clear();
    m_failedAt.clear();
    if (m_provider) {
        connect(m_provider, &TileProvider::tileReady, this, &TileMapWidget::onTileReady);
        connect(m_provider, &TileProvider::tileFailed, this, &TileMapWidget::onTileFailed);
    }
    update();
}

void TileMapWidget::setTileLayer(int layer)
{
    if (m_tileLayer == layer)
        return;
    // The layer is part of each cache key, so nothing needs clearing: tiles of the former layer
    // stay until evicted and serve again on switching back.
    m_tileLayer = layer;
    update();
}

void TileMapWidget::setBackground(const QColor &color)
{
    m_background = color;
    update();
}

void TileMapWidget::setCamera(const qv::GeoPoint &centre, double zoom)
{
    m_centre = WebMercator::project(centre);
    m_zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    update();
    // Sent even when nothing changed, so a directly connected slot that calls setCamera() without
    // a check of its own would recurse.
    emit cameraChanged();
}

qv::GeoPoint TileMapWidget::centre() const
{
    return WebMercator::unproject(m_centre);
}

void TileMapWidget::panBy(const QPointF &offset)
{
    const double px = WebMercator::worldPixels(m_zoom);
    // Content moving right means the centre moves left, hence the minus. With a world 1024 pixels
    // wide, an offset of (256, 0) lowers the centre's x by 0.25.
    m_centre -= offset / px;
    // Only y is held to the world's range. x may run past 0 or 1, and drawTiles() wraps the tile
    // columns to match.
    m_centre.setY(std::clamp(m_centre.y(), 0.0, 1.0));
    update();
    emit cameraChanged();
}

void TileMapWidget::zoomAround(const QPointF &anchor, double newZoom)
{
    newZoom = std::clamp(newZoom, kMinZoom, kMaxZoom);
    // Has to be read before m_zoom changes, since screenToWorld() uses the current zoom.
    const QPointF world = screenToWorld(anchor);
    m_zoom = newZoom;
    // Keep `world` under `anchor`: shift the centre by the anchor's new offset.
    const QPointF moved = worldToScreen(world);
    // In a widget 800 wide, an anchor at x 600 lies 200 right of the middle. If the scale doubles,
    // its world point moves to 800, and shifting the centre by those extra 200 pixels brings it
    // back to 600.
    m_centre += (moved - anchor) / WebMercator::worldPixels(m_zoom);
    // Where this clamp takes effect, at the top or bottom of the world, the anchor's point does
    // shift vertically.
    m_centre.setY(std::clamp(m_centre.y(), 0.0, 1.0));
    update();
    emit cameraChanged();
}

QPointF TileMapWidget::worldToScreen(const QPointF &world) const
{
    // The camera's centre falls on the middle of the widget, so a resize changes screen positions
    // even when the camera stays put.
    return (world - m_centre) * WebMercator::worldPixels(m_zoom) + QPointF(width() / 2.0, height() / 2.0);
}

QPointF TileMapWidget::screenToWorld(const QPointF &screen) const
{
    return (screen - QPointF(width() / 2.0, height() / 2.0)) / WebMercator::worldPixels(m_zoom) + m_centre;
}

int TileMapWidget::registerSprite(const MapSprite &sprite)
{
    // The null pixmap and the ratio 0.0 make spritePixmap() render the sprite at its first use.
    // Entries are only appended, so the index returned stays valid as the sprite's id.
    m_sprites.append(SpriteEntry{sprite, {}, 0.0});
    // Markers whose sprite is not registered yet are skipped when drawn, so pictures kept from
    // before may lack them. No repaint is scheduled here.
    ++m_layersRevision;
    return int(m_sprites.size() - 1);
}

void TileMapWidget::setLayers(const QList<MapLayer> &layers)
{
    m_layers = layers;
    ++m_layersRevision;
    update();
}

quint64 TileMapWidget::cacheKey(const TileKey &key)
{
    // Packs layer (8 bits), z (8), x (24) and y (24) into one number: layer 1, z 3, x 5, y 2 gives
    // 0x0103000005000002. The unsigned casts keep a negative value from spilling its sign into the
    // fields above; values wider than their field would share keys.
    return (quint64(quint8(key.layer)) << 56) | (quint64(quint8(key.z)) << 48) | (quint64(quint32(key.x) & 0xFFFFFF) << 24)
        | quint64(quint32(key.y) & 0xFFFFFF);
}

void TileMapWidget::onTileReady(const TileKey &key, const QImage &image)
{
    const quint64 k = cacheKey(key);
    // Clearing the pending mark lets the tile be requested again should the cache evict it later.
    m_requested.remove(k);
    m_failedAt.remove(k);
    // The cache takes ownership of the pixmap and may evict the least recently used tiles to make
    // room.
    m_tiles.insert(k, new QPixmap(QPixmap::fromImage(image)));
    update();
}

void TileMapWidget::onTileFailed(const TileKey &key)
{
    const quint64 k = cacheKey(key);
    m_requested.remove(k);
    // No repaint is scheduled, so the retry happens at the first paint that needs the tile after
    // kRetryFailedMs has passed.
    m_failedAt.insert(k, m_clock.elapsed());
}

QRectF TileMapWidget::visibleWorld(const QRect &area) const
{
    // QRect::right() and bottom() name the last pixel inside: an area 800 wide from 0 has right()
    // 799, and the added 1 gives its true edge.
    return QRectF(screenToWorld(area.topLeft()), screenToWorld(QPointF(area.right() + 1, area.bottom() + 1)));
}

void TileMapWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    render(painter, rect());
}

void TileMapWidget::render(QPainter &painter, const QRect &area)
{
    m_stats = {};
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : devicePixelRatioF();
    painter.fillRect(area, m_background);
    drawTiles(painter, area, dpr);
    const QRectF view = visibleWorld(area);
    // Serves the path that draws layers straight onto this painter; fillLayerCache() sets the hint
    // on its own painters.
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawLayers(painter, area, view);
}

QPointF TileMapWidget::screenOffset() const
{
    // worldToScreen() rearranged: a world point times worldPixels plus this offset is its screen
    // position. drawLayer() computes the offset once and reuses it for each vertex.
    return QPointF(width() / 2.0, height() / 2.0) - m_centre * WebMercator::worldPixels(m_zoom);
}

void TileMapWidget::drawLayers(QPainter &painter, const QRect &area, const QRectF &view)
{
    if (m_layers.isEmpty())
        return;
    QPaintDevice *device = painter.device();
    // A scaled or rotated painter would resample the kept picture: draw straight onto it instead.
    if (!device || painter.worldTransform().type() > QTransform::TxTranslate || area.isEmpty()) {
        for (const MapLayer &layer : std::as_const(m_layers))
            drawLayer(painter, layer, view, QRectF(area.adjusted(0, 0, 0, -layer.bottomInset)));
        return;
    }
    const qreal dpr = device->devicePixelRatioF();
    const QPointF offset = screenOffset();
    // Rounds outwards, so a fractional ratio loses no edge: 801 logical pixels at 1.25 are 1001.25
    // device pixels and become 1002.
    const QRect areaDevice = QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr).toAlignedRect();
    LayerCache &c = m_layerCache;
    // A pan by whole device pixels moves the kept picture as it is; anything else draws it again.
    QPoint shift;
    // Zoom matters because line widths and sprites keep their screen size and cannot be had by
    // scaling the picture; the font matters for the labels. Exact comparison suffices, as the
    // values were copied from the same sources.
    bool reuse = c.valid && c.revision == m_layersRevision && c.zoom == m_zoom && c.dpr == dpr && c.font == painter.font();
    if (reuse) {
        // At a ratio of 1.5, a pan by 2 logical pixels is 3 device pixels and reuses the picture,
        // while a pan by 1 is 1.5 and forces a redraw.
        const QPointF moved = (offset - c.offset) * dpr;
        shift = QPoint(qRound(moved.x()), qRound(moved.y()));
        reuse = std::abs(moved.x() - shift.x()) < kShiftTolerance && std::abs(moved.y() - shift.y()) < kShiftTolerance
            && QRect(c.origin + shift, c.size).contains(areaDevice);
    }
    if (reuse) {
        // Copied one by one because m_stats already holds this frame's tile counts, while c.stats
        // carries those of the frame that filled the cache.
        m_stats.polygonsDrawn = c.stats.polygonsDrawn;
        m_stats.markersDrawn = c.stats.markersDrawn;
        m_stats.lineVerticesDrawn = c.stats.lineVerticesDrawn;
    } else {
        // fillLayerCache() sets the origin for the current camera, so a shift worked out against
        // the old picture must not be added.
        shift = QPoint();
        fillLayerCache(painter, areaDevice, dpr);
    }
    const QPointF at = QPointF(c.origin + shift) / dpr;
    for (const LayerCache::Group &group : std::as_const(c.groups)) {
        painter.save();
        // Intersecting keeps a clip the caller has set, and the save and restore around it stop
        // one group's inset from narrowing the next group.
        painter.setClipRect(area.adjusted(0, 0, 0, -group.bottomInset), Qt::IntersectClip);
        painter.drawImage(at, group.image);
        painter.restore();
    }
}

// Redraws the pictures for the current camera and records the state they were drawn with, which
// drawLayers() compares on later frames. The painter is only asked for its font and device, and
// its device must not be null.
void TileMapWidget::fillLayerCache(QPainter &painter, const QRect &areaDevice, qreal dpr)
{
    LayerCache &c = m_layerCache;
    // Drawn beyond the view on every side, so that the frames of a drag only move the picture.
    const int margin = qRound(kLayerMargin * dpr);
    c.origin = areaDevice.topLeft() - QPoint(margin, margin);
    // A view of 800 by 600 at ratio 2 is 1600 by 1200 device pixels. With a margin of 256 the
    // picture is 2112 by 1712, and its extent in logical pixels is 1056 by 856 starting at (-128,
    // -128).
    c.size = areaDevice.size() + QSize(2 * margin, 2 * margin);
    const QRectF extent(QPointF(c.origin) / dpr, QSizeF(c.size) / dpr);
    const QRectF extentWorld(screenToWorld(extent.topLeft()), screenToWorld(extent.bottomRight()));
    // Neighbouring layers kept off the same bottom strip share one picture; the strip stays with
    // the view, so it is cut when the pictures are laid over the tiles, not when they are drawn.
    qsizetype groups = 0;
    // There is no step in the loop header: the inner loop takes in at least layer i itself, and i
    // then jumps to end. Only neighbours are merged, since joining layers across a different inset
    // would change which is drawn on top.
    for (qsizetype i = 0; i < m_layers.size();) {
        const int inset = m_layers.at(i).bottomInset;
        qsizetype end = i;
        bool empty = true;
        while (end < m_layers.size() && m_layers.at(end).bottomInset == inset) {
            const MapLayer &layer = m_layers.at(end++);
            empty = empty && layer.polygons.isEmpty() && layer.polylines.isEmpty() && layer.markers.isEmpty();
        }
        if (!empty) {
            // Groups and images of the previous fill are reused in place, which saves allocating
            // large images on each zoom step; the resize after the loop drops those left over.
            if (groups == c.groups.size())
                c.groups.append(LayerCache::Group());
            LayerCache::Group &group = c.groups[groups++];
            group.bottomInset = inset;
            if (group.image.size() != c.size)
                group.image = QImage(c.size, QImage::Format_ARGB32_Premultiplied);
            group.image.setDevicePixelRatio(dpr);
            // Texts are laid out for the target's resolution, as when drawn on it directly.
            QPaintDevice *device = painter.device();
            // Converts dots per inch to dots per metre: 96 becomes 3780.
            group.image.setDotsPerMeterX(qRound(device->logicalDpiX() * 100.0 / 2.54));
            group.image.setDotsPerMeterY(qRound(device->logicalDpiY() * 100.0 / 2.54));
            // A reused image still holds the last drawing and a new one is uninitialised.
            group.image.fill(Qt::transparent);
            QPainter layers(&group.image);
            layers.setFont(painter.font());
            layers.setRenderHint(QPainter::Antialiasing, true);
            // Lets drawLayer() work in the widget's own coordinates, with the extent's top left
            // corner landing on the image's first pixel.
            layers.translate(-extent.topLeft());
            for (qsizetype l = i; l < end; ++l)
                drawLayer(layers, m_layers.at(l), extentWorld, extent);
        }
        i = end;
    }
    c.groups.resize(groups);
    c.valid = true;
    c.revision = m_layersRevision;
    // Belongs with c.origin: the shift of later frames is measured from this offset and applied to
    // that origin.
    c.offset = screenOffset();
    c.zoom = m_zoom;
    c.dpr = dpr;
    c.font = painter.font();
    c.stats = m_stats;
}

// Covers the area with tiles of a single whole level and requests those it lacks. Zoom 4.5 uses
// level 4 at ratio 1 and level 5 at ratio 2; the target rectangles make up the remaining scale.
// The tiny addition before flooring keeps a rounding error from dropping a whole zoom to the level
// below.
void TileMapWidget::drawTiles(QPainter &painter, const QRect &area, qreal dpr)
{
    if (!m_provider)
        return;
    // On high-density screens one level deeper keeps the tiles' texts at their printed size.
    const int z = std::clamp(int(std::floor(m_zoom + std::log2(std::max<qreal>(dpr, 1.0)) + 1e-9)), 0, m_maxNativeZoom);
    const int n = 1 << z;
    const QRectF view = visibleWorld(area);
    // Columns may be negative or reach n and beyond, as they are wrapped below. Rows are limited
    // instead, so the background shows above and below the world.
    const int x0 = int(std::floor(view.left() * n));
    const int x1 = int(std::floor(view.right() * n));
    const int y0 = std::max(0, int(std::floor(view.top() * n)));
    const int y1 = std::min(n - 1, int(std::floor(view.bottom() * n)));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const qint64 now = m_clock.elapsed();
    for (int ty = y0; ty <= y1; ++ty) {
        for (int tx = x0; tx <= x1; ++tx) {
            // In C++ the remainder of a negative number is not positive, hence the second step:
            // with n 16, column -1 becomes 15 and column 17 becomes 1.
            const int wrappedX = ((tx % n) + n) % n;
            const TileKey key{m_tileLayer, z, wrappedX, ty};
            // Rounded edges: neighbouring tiles share their border pixel and leave no seam.
            const QPointF tl = worldToScreen(QPointF(double(tx) / n, double(ty) / n));
            const QPointF br = worldToScreen(QPointF(double(tx + 1) / n, double(ty + 1) / n));
            const QRectF target(QPointF(std::round(tl.x()), std::round(tl.y())),
                                QPointF(std::round(br.x()), std::round(br.y())));
            const quint64 k = cacheKey(key);
            // The lookup also marks the tile as recently used, so tiles on screen are the last to
            // be evicted.
            if (const QPixmap *tile = m_tiles.object(k)) {
                painter.drawPixmap(target, *tile, tile->rect());
                ++m_stats.tilesDrawn;
                continue;
            }
            ++m_stats.tilesMissing;
            if (!m_requested.contains(k)) {
                const auto failed = m_failedAt.constFind(k);
                if (failed == m_failedAt.constEnd() || now - *failed > kRetryFailedMs) {
                    // Marked before the call, so that a provider answering from within
                    // requestTile() finds the mark to remove. Until an answer comes, later paints
                    // do not ask again.
                    m_requested.insert(k);
                    m_provider->requestTile(key);
                }
            }
            // Meanwhile an already loaded parent, enlarged, stands in for it.
            for (int up = 1; up <= kParentLevels && z - up >= 0; ++up) {
                // Each level up halves the tile numbers. Tile (13, 6) two levels up lies in parent
                // (3, 1), at column 1 and row 2 of its 4 by 4 parts; of a 256 pixel parent that is
                // the 64 pixel square at (64, 128). The search stops at the nearest parent, which
                // has the most detail.
                const TileKey parent{m_tileLayer, z - up, wrappedX >> up, ty >> up};
                if (const QPixmap *tile = m_tiles.object(cacheKey(parent))) {
                    const int sub = 1 << up;
                    const double w = tile->width() / double(sub);
                    const double h = tile->height() / double(sub);
                    const QRectF source((wrappedX % sub) * w, (ty % sub) * h, w, h);
                    painter.drawPixmap(target, *tile, source);
                    break;
                }
            }
        }
    }
}

// Renders the sprite again whenever the ratio differs from the last one used, as one pixmap is
// kept per sprite. The id must be in range, and the reference returned must not be held across
// registerSprite(), which may move the entries.
const QPixmap &TileMapWidget::spritePixmap(int id, qreal dpr)
{
    SpriteEntry &e = m_sprites[id];
    if (e.dpr != dpr || e.pixmap.isNull()) {
        // At least one pixel each way, since a null pixmap could not be painted on and would be
        // rendered anew at each call.
        const QSize device = (e.spec.size * dpr).toSize().expandedTo(QSize(1, 1));
        e.pixmap = QPixmap(device);
        e.pixmap.setDevicePixelRatio(dpr);
        e.pixmap.fill(Qt::transparent);
        QPainter p(&e.pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (e.spec.draw)
            e.spec.draw(p);
        e.dpr = dpr;
    }
    return e.pixmap;
}

void TileMapWidget::drawLayer(QPainter &painter, const MapLayer &layer, const QRectF &viewWorld, const QRectF &clip)
{
    painter.save();
    painter.setClipRect(clip);
    const double px = WebMercator::worldPixels(m_zoom);
    const QPointF offset = screenOffset();
    auto toScreen = [px, offset](const QPointF &w) { return w * px + offset; };

    // Labels wait until the layer's polygons are all drawn, so that a neighbour's fill cannot
    // cover them.
    QList<const MapPolygon *> labelled;
    for (const MapPolygon &polygon : layer.polygons) {
        // The builder of the layer has to fill in bounds: a default, empty rectangle intersects
        // nothing, and the polygon would never be drawn.
        if (polygon.world.size() < 2 || !polygon.bounds.intersects(viewWorld))
            continue;
        QPolygonF screen;
        screen.reserve(polygon.world.size());
        for (const QPointF &w : polygon.world)
            screen.append(toScreen(w));
        QPen pen(polygon.border, polygon.borderWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        // A pen of width 0 would still draw a one pixel line in Qt, so no border needs an explicit
        // NoPen.
        painter.setPen(polygon.borderWidth > 0 ? pen : QPen(Qt::NoPen));
        painter.setBrush(polygon.fill);
        painter.drawPolygon(screen);
        ++m_stats.polygonsDrawn;
        if (!polygon.label.isEmpty())
            labelled.append(&polygon);
    }
    if (!labelled.isEmpty()) {
        painter.setPen(Qt::black);
        // Laid-out texts are kept: the same few hundred names are drawn frame after frame.
        if (m_labels.size() > 4096)
            m_labels.clear();
        for (const MapPolygon *polygon : std::as_const(labelled)) {
            auto it = m_labels.find(polygon->label);
            if (it == m_labels.end()) {
                QStaticText text(polygon->label);
                text.setTextFormat(Qt::PlainText);
                // Laid out now with the painter's font, so that the size read below is the one the
                // text is drawn at.
                text.prepare(QTransform(), painter.font());
                it = m_labels.insert(polygon->label, text);
            }
            const QSizeF size = it->size();
            const QPointF at = toScreen(polygon->labelWorld);
            const QPointF topLeft(std::round(at.x() - size.width() / 2.0), std::round(at.y() - size.height() / 2.0));
            if (QRectF(topLeft, size).intersects(clip))
                painter.drawStaticText(topLeft, *it);
        }
    }

    painter.setBrush(Qt::NoBrush);
    for (const MapPolyline &line : layer.polylines) {
        // A line needs two vertices; a lone vertex draws nothing.
        if (line.world.size() < 2)
            continue;
        painter.setPen(QPen(line.color, line.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // A stroke reaches beyond its vertices by half its width, so a segment just outside the
        // clip can still show inside it.
        const QRectF keep = clip.adjusted(-line.width, -line.width, line.width, line.width);
        QPolygonF run;
        // A run collects consecutive segments in view and is drawn as one polyline, which keeps
        // their joins. It is either empty or holds two or more points, because its first segment
        // adds both ends.
        auto flush = [&] {
            if (run.size() > 1)
                painter.drawPolyline(run);
            m_stats.lineVerticesDrawn += int(run.size());
            run.clear();
        };
        // Vertices within a pixel of the last one kept add nothing visible. Which ones are kept is
        // decided along the whole line, whatever part of it is in view, so that a line looks the
        // same wherever the view cuts it.
        QPointF kept = line.world.first() * px;
        // The same vertex in two forms: `kept` without the pan offset, for the thinning, and
        // `previous` on screen. Both must advance together.
        QPointF previous = kept + offset;
        for (qsizetype i = 1; i < line.world.size(); ++i) {
            const QPointF pixel = line.world.at(i) * px;
            const QPointF d = pixel - kept;
            // Distance is taken from the last vertex kept, so small steps add up: from x 10.0, the
            // points at 10.4 and 10.8 are dropped and 11.2 is kept. The final vertex is exempt, so
            // the line ends where it should.
            if (std::abs(d.x()) < 1.0 && std::abs(d.y()) < 1.0 && i != line.world.size() - 1)
                continue;
            kept = pixel;
            const QPointF current = pixel + offset;
            // The segment's box, widened by half a pixel, against the kept area: tens of thousands
            // of segments a frame, so without building rectangles.
            const bool apart = std::max(previous.x(), current.x()) + 0.5 <= keep.left()
                || std::min(previous.x(), current.x()) - 0.5 >= keep.right()
                || std::max(previous.y(), current.y()) + 0.5 <= keep.top()
                || std::min(previous.y(), current.y()) - 0.5 >= keep.bottom();
            if (apart) {
                flush();
            } else {
                // After a gap the run starts at the near end of this segment, which may lie
                // outside the view; the clip cuts it.
                if (run.isEmpty())
                    run.append(previous);
                run.append(current);
            }
            previous = current;
        }
        flush();
    }

    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Upright sprites land on whole device pixels and are copied, not resampled.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // At ratio 1.5, 10.3 is 15.45 device pixels, rounds to 15 and comes back as 10.0.
    auto snap = [dpr](double v) { return std::round(v * dpr) / dpr; };
    for (const MapMarker &marker : layer.markers) {
        if (marker.sprite < 0 || marker.sprite >= m_sprites.size())
            continue;
        const MapSprite &spec = m_sprites.at(marker.sprite).spec;
        const QPointF at = toScreen(marker.world);
        const double reach = std::max(spec.size.width(), spec.size.height());
        if (at.x() < clip.left() - reach || at.x() > clip.right() + reach || at.y() < clip.top() - reach
            || at.y() > clip.bottom() + reach)
            continue;
        const QPixmap &pixmap = spritePixmap(marker.sprite, dpr);
        if (marker.rotation == 0.0) {
            const QPointF topLeft = at - spec.anchor;
            painter.drawPixmap(QPointF(snap(topLeft.x()), snap(topLeft.y())), pixmap);
        } else {
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.translate(at);
            // QPainter turns in degrees, clockwise on screen for positive values. With the origin
            // already on the marker's position, drawing at minus the anchor makes the sprite turn
            // about its anchor.
            painter.rotate(marker.rotation * 180.0 / M_PI);
            painter.drawPixmap(-spec.anchor, pixmap);
            painter.restore();
        }
        ++m_stats.markersDrawn;
    }
    painter.restore();
}

std::optional<std::pair<int, int>> TileMapWidget::markerAt(const QPointF &screen) const
{
    // Runs against the drawing order, layers and markers alike, so the first hit is the one drawn
    // on top. The test uses the sprite's upright box, whatever the marker's rotation.
    for (int l = int(m_layers.size()) - 1; l >= 0; --l) {
        const MapLayer &layer = m_layers.at(l);
        // Markers are not drawn in the inset strip, so they are not hit there: with height 600 and
        // inset 40, points below y 560 skip this layer.
        if (layer.bottomInset > 0 && screen.y() > height() - layer.bottomInset)
            continue;
        for (int i = int(layer.markers.size()) - 1; i >= 0; --i) {
            const MapMarker &marker = layer.markers.at(i);
            if (marker.sprite < 0 || marker.sprite >= m_sprites.size())
                continue;
            const MapSprite &spec = m_sprites.at(marker.sprite).spec;
            const QRectF box(worldToScreen(marker.world) - spec.anchor, spec.size);
            if (box.contains(screen))
                return std::make_pair(l, i);
        }
    }
    return std::nullopt;
}

void TileMapWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragFrom = event->position();
        m_dragged = false;
    }
    QWidget::mousePressEvent(event);
}

void TileMapWidget::mouseMoveEvent(QMouseEvent *event)
{
    // Mouse tracking delivers moves with no button held, so both the stored press and the button
    // state are checked.
    if (m_dragFrom && (event->buttons() & Qt::LeftButton)) {
        const QPointF delta = event->position() - *m_dragFrom;
        // A press that wanders less than a few pixels is still a tap.
        if (m_dragged || delta.manhattanLength() >= 3.0) {
            // Once set, even the smallest moves pan. Until then m_dragFrom stays at the press, so
            // the first pan makes up the full distance: (1, 1) is still a tap, (2, 1) starts a
            // drag.
            m_dragged = true;
            setCursor(Qt::ClosedHandCursor);
            panBy(delta);
            m_dragFrom = event->position();
        }
    }
    QWidget::mouseMoveEvent(event);
}

void TileMapWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_dragFrom) {
        if (!m_dragged) {
            if (const auto hit = markerAt(event->position()))
                emit markerClicked(hit->first, hit->second);
            emit tapped(event->position());
        }
        // Copied so that the drag state is already reset when slots of dragFinished run.
        const bool dragged = m_dragged;
        m_dragFrom.reset();
        m_dragged = false;
        unsetCursor();
        if (dragged)
            emit dragFinished();
    }
    QWidget::mouseReleaseEvent(event);
}

void TileMapWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Goes to the next whole level after rounding: 4.2 becomes 5 and 4.5 becomes 6.
    if (event->button() == Qt::LeftButton)
        zoomAround(event->position(), std::round(m_zoom) + 1.0);
    // Qt's default handler calls mousePressEvent(), so the second press can start a drag too, and
    // its release without one emits tapped again.
    QWidget::mouseDoubleClickEvent(event);
}

void TileMapWidget::showEvent(QShowEvent *event)
{
    watchScrollingPages();
    QWidget::showEvent(event);
}

void TileMapWidget::watchScrollingPages()
{
    // Gathers the viewports of all enclosing scroll areas, then compares them with the last list,
    // so filters are removed only from pages left behind and installed only on new ones. A
    // viewport destroyed meanwhile reads as null and is skipped.
    QList<QPointer<QWidget>> viewports;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            viewports << area->viewport();
    }
    for (const QPointer<QWidget> &viewport : std::as_const(m_pageViewports)) {
        if (viewport && !viewports.contains(viewport))
            viewport->removeEventFilter(this);
    }
    for (const QPointer<QWidget> &viewport : std::as_const(viewports)) {
        if (!m_pageViewports.contains(viewport))
            viewport->installEventFilter(this);
    }
    m_pageViewports = viewports;
}

bool TileMapWidget::eventFilter(QObject *watched, QEvent *event)
{
    // A page's viewport gets the wheel events over the page's own views and those that views
    // under the pointer (this map among them) pass on; the page scrolls by them when it can.
    if (event->type() == QEvent::Wheel && m_pageViewports.contains(qobject_cast<QWidget *>(watched))) {
        const auto *wheel = static_cast<const QWheelEvent *>(event);
        const auto *area = qobject_cast<QAbstractScrollArea *>(static_cast<QWidget *>(watched)->parentWidget());
        const QPoint delta = wheel->angleDelta();
        // Mirrors the direction of the wheel, so the scroll bar checked is the one this event
        // would move. A bar with an empty range cannot scroll, and the event is then not noted as
        // a page scroll.
        const bool sideways = delta.y() == 0 && delta.x() != 0;
        const QScrollBar *bar = !area ? nullptr : sideways ? area->horizontalScrollBar() : area->verticalScrollBar();
        if (bar && bar->minimum() < bar->maximum())
            m_pageWheelAt = wheel->timestamp();
    }
    // The filter only watches: the base class returns false, so the viewport still receives the
    // event.
    return QWidget::eventFilter(watched, event);
}

bool TileMapWidget::continuesPageScroll(const QWheelEvent *event) const
{
    if (!m_pageWheelAt || (event->modifiers() & Qt::ControlModifier) || event->phase() == Qt::ScrollBegin)
        return false;
    const quint64 at = event->timestamp();
    // The order check comes first because the timestamps are unsigned, and an earlier event would
    // wrap to a huge difference. After a page scroll at 1000, a wheel event at 1250 goes to the
    // page, and once noted there it extends the gesture to 1550.
    return at >= *m_pageWheelAt && at - *m_pageWheelAt <= kWheelGesturePauseMs;
}

void TileMapWidget::wheelEvent(QWheelEvent *event)
{
    // The widget may have been moved under another page since it was shown, so the list is
    // refreshed before it is relied on.
    watchScrollingPages();
    if (continuesPageScroll(event)) {
        // Left to the page, whose viewport takes it next (and notes it, so the gesture goes on).
        event->ignore();
        return;
    }
    const double notches = event->angleDelta().y() / 120.0;
    // Finer devices send fractions of a notch: a delta of 30 zooms by 0.125. A purely horizontal
    // delta changes nothing but is still accepted below, so it does not pass on to the page.
    if (notches != 0.0)
        zoomAround(event->position(), m_zoom + notches * kWheelZoomPerNotch);
    event->accept();
}

void TileMapWidget::keyPressEvent(QKeyEvent *event)
{
    const QPointF middle(width() / 2.0, height() / 2.0);
    switch (event->key()) {
    // panBy() moves the content, so looking left means pushing the content right.
    case Qt::Key_Left: panBy({kKeyPanPixels, 0}); break;
    case Qt::Key_Right: panBy({-kKeyPanPixels, 0}); break;
    case Qt::Key_Up: panBy({0, kKeyPanPixels}); break;
    case Qt::Key_Down: panBy({0, -kKeyPanPixels}); break;
    case Qt::Key_Plus:
    // On many keyboards plus is Shift with the equals key, so the unshifted key zooms in as well.
    case Qt::Key_Equal: zoomAround(middle, m_zoom + 1.0); break;
    case Qt::Key_Minus: zoomAround(middle, m_zoom - 1.0); break;
    // Returns before the accept() below, leaving the base class to decide whether the key passes
    // on to the parent.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

bool TileMapWidget::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const auto hit = markerAt(help->pos());
        const QString text = hit ? m_layers.at(hit->first).markers.at(hit->second).tooltip : QString();
        if (text.isEmpty()) {
            // Takes down a tip left from a marker the pointer was over before.
            QToolTip::hideText();
            event->ignore();
        } else {
            showCentredToolTip(help->globalPos(), text, this);
        }
        return true;
    }
    return QWidget::event(event);
}
