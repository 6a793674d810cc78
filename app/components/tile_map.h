#pragma once

#include "components/map_tile_provider.h"

#include <qv/value.h>

#include <QCache>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// Shows a tooltip of plain-text lines, each centred under the one before (map items and the
// progress bar's runs and events).
void showCentredToolTip(const QPoint &globalPos, const QString &text, QWidget *owner);

// Everything a map layer draws is held in world coordinates (WebMercator::project), so a pan or a
// zoom only changes the transform from world to screen.

struct MapPolygon
{
    QList<QPointF> world;
    QRectF bounds;         // of `world`
    QColor fill;
    QColor border;
    double borderWidth = 3.0; // logical pixels
    QString label;         // drawn in black at `labelWorld`
    QPointF labelWorld;
};

struct MapPolyline
{
    QList<QPointF> world;
    QColor color;
    double width = 3.0; // logical pixels, round caps and joins
};

// A marker is a sprite (see TileMapWidget::registerSprite) drawn with `anchor` of the sprite on the
// position, optionally rotated clockwise about that anchor.
struct MapMarker
{
    QPointF world;
    int sprite = -1;
    double rotation = 0.0; // radians, clockwise
    QString tooltip;
};

// One layer of the map, drawn in this order: polygons, lines, markers. `bottomInset` keeps the
// layer's drawing out of a strip of that many logical pixels along the map's bottom edge.
struct MapLayer
{
    QList<MapPolygon> polygons;
    QList<MapPolyline> polylines;
    QList<MapMarker> markers;
    int bottomInset = 0;
};

// A sprite: its logical size, the point of it placed on the position, and how to draw it (called
// once per device pixel ratio; the painter's coordinates are logical pixels of the sprite).
struct MapSprite
{
    QSizeF size;
    QPointF anchor;
    std::function<void(class QPainter &)> draw;
};

// A slippy map painted in one pass: raster tiles under vector layers of polygons, lines and markers
// (no widget per item). Items outside the view are skipped cheaply; long lines drop the vertices
// that fall within a pixel of the previous one. Drag to pan, wheel or double-click to zoom (about
// the pointer), arrow keys and +/- from the keyboard. Inside a scrolling page, a wheel gesture
// that is scrolling the page goes on scrolling it when the map comes under the pointer; a gesture
// that starts on the map zooms it, and Ctrl+wheel always does.
class TileMapWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TileMapWidget(QWidget *parent = nullptr);

    // Not owned; tiles already fetched stay in memory keyed by layer and tile.
    void setTileProvider(TileProvider *provider);
    TileProvider *tileProvider() const { return m_provider; }
    void setTileLayer(int layer);
    int tileLayer() const { return m_tileLayer; }
    // Deeper zooms enlarge the tiles of this level.
    void setMaxNativeZoom(int zoom) { m_maxNativeZoom = zoom; }
    void setBackground(const QColor &color);

    // Moves at once, without animation. Zoom is clamped to [kMinZoom, kMaxZoom].
    void setCamera(const qv::GeoPoint &centre, double zoom);
    qv::GeoPoint centre() const;
    double zoom() const { return m_zoom; }
    // Moves the view by a screen offset (logical pixels; positive moves the content right/down).
    void panBy(const QPointF &offset);
    // Changes the zoom keeping the world point under `anchor` (logical pixels) where it is.
    void zoomAround(const QPointF &anchor, double newZoom);

    // Screen position (logical pixels) of a world point and back, for the current camera and size.
    QPointF worldToScreen(const QPointF &world) const;
    QPointF screenToWorld(const QPointF &screen) const;

    int registerSprite(const MapSprite &sprite);
    void setLayers(const QList<MapLayer> &layers);
    const QList<MapLayer> &layers() const { return m_layers; }

    // Paints the whole map into a painter of this widget's size (the widget's paint event uses it;
    // benchmarks and captures call it directly).
    void render(class QPainter &painter, const QRect &area);

    // The marker under a screen point, topmost first: (layer, index), or nothing.
    std::optional<std::pair<int, int>> markerAt(const QPointF &screen) const;

    // Counts of the last paint, for tests and benchmarks; the layers' counts are of their last
    // drawing, which takes in a margin around the view.
    struct PaintStats
    {
        int tilesDrawn = 0;
        int tilesMissing = 0;
        int polygonsDrawn = 0;
        int markersDrawn = 0;
        int lineVerticesDrawn = 0;
    };
    PaintStats lastPaintStats() const { return m_stats; }

    static constexpr double kMinZoom = 1.0;
    static constexpr double kMaxZoom = 22.0;
    // The longest pause between two wheel events of one gesture, in milliseconds of the events'
    // own timestamps: a wheel over the map this soon after the page last scrolled by the wheel
    // belongs to that page scroll.
    static constexpr quint64 kWheelGesturePauseMs = 300;

signals:
    void cameraChanged();
    void markerClicked(int layer, int index);
    // A press and release without a drag between them, at this screen point (logical pixels);
    // after markerClicked when a marker was hit.
    void tapped(const QPointF &screen);
    // A drag of the map by the pointer has ended (a wheel zoom is no drag).
    void dragFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct SpriteEntry
    {
        MapSprite spec;
        QPixmap pixmap; // rendered at `dpr`
        qreal dpr = 0.0;
    };
    void drawTiles(QPainter &painter, const QRect &area, qreal dpr);
    // Draws one layer clipped to `clip` (logical pixels of the painter), skipping what lies outside
    // `viewWorld`.
    void drawLayer(QPainter &painter, const MapLayer &layer, const QRectF &viewWorld, const QRectF &clip);
    const QPixmap &spritePixmap(int id, qreal dpr);
    QRectF visibleWorld(const QRect &area) const;
    void onTileReady(const TileKey &key, const QImage &image);
    void onTileFailed(const TileKey &key);
    static quint64 cacheKey(const TileKey &key);
    // Watches the wheel events of every scrolling page the map stands in.
    void watchScrollingPages();
    bool continuesPageScroll(const QWheelEvent *event) const;

    TileProvider *m_provider = nullptr;
    int m_tileLayer = 0;
    int m_maxNativeZoom = 19;
    QColor m_background{0xE0, 0xE0, 0xE0};
    QPointF m_centre; // world
    double m_zoom = 4.5;
    QList<MapLayer> m_layers;
    QList<SpriteEntry> m_sprites;
    QCache<quint64, QPixmap> m_tiles;
    QSet<quint64> m_requested;
    QHash<quint64, qint64> m_failedAt; // ms on m_clock
    QElapsedTimer m_clock;
    QList<QPointer<QWidget>> m_pageViewports;
    std::optional<quint64> m_pageWheelAt; // timestamp of the last wheel event that scrolled a page
    std::optional<QPointF> m_dragFrom;
    bool m_dragged = false;
    PaintStats m_stats;
    QHash<QString, QStaticText> m_labels;
    // The vector layers as last drawn, over the view and a margin around it: a frame that shows
    // the same layers at the same zoom (a repaint for an arriving tile, a tooltip, a window
    // uncovered, a pan by whole device pixels within the margin) only lays them over the tiles.
    // Any change of the layers, the sprites, the zoom or the font draws them again.
    quint64 m_layersRevision = 0;
    struct LayerCache
    {
        // Neighbouring layers with the same bottom inset, drawn together.
        struct Group
        {
            QImage image;
            int bottomInset = 0;
        };
        QList<Group> groups;
        bool valid = false;
        quint64 revision = 0;
        QPointF offset; // screenOffset() when drawn
        double zoom = 0.0;
        QPoint origin;  // device pixel of the widget at the pictures' top left when drawn
        QSize size;     // device pixels
        qreal dpr = 0.0;
        QFont font;
        PaintStats stats;
    } m_layerCache;
    // Screen position of the world origin for the current camera and size (logical pixels).
    QPointF screenOffset() const;
    void drawLayers(QPainter &painter, const QRect &area, const QRectF &view);
    void fillLayerCache(QPainter &painter, const QRect &areaDevice, qreal dpr);
};
