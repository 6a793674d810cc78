/*
 * Drives a map widget with generated tiles, mouse and wheel events, and checks the pixels, paint
 * counts and camera that result. Tests on the shared fixture change the map through its public
 * calls and then read it back, so layers, sprites and offline tiles have to be set before the
 * frame that is inspected. Two larger tests hold a map that has already drawn against one that
 * never has, and demand identical pictures. The network tests need no map: they exercise the tile
 * provider and the address templates with a local address, a prepared disk cache and temporary
 * settings.
 */
#include "components/generated_tile_provider.h"
#include "components/tile_map.h"
#include "components/view_test_support.h"
#include "functions/map_projection.h"

#include <qv/settings.h>

#include <QBuffer>
#include <QNetworkCacheMetaData>
#include <QNetworkDiskCache>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The background expected where no tile could be drawn.
const QColor kGrey(0xE0, 0xE0, 0xE0);

// A map in an 800 by 600 host at zoom 10, fed by generated tiles. The map is reached through a
// plain pointer that the fixture never deletes itself.
struct MapFixture
{
    viewtest::HostWindow host{800, 600};
    GeneratedTileProvider tiles;
    TileMapWidget *map = nullptr;

    MapFixture()
    {
        map = host.place(new TileMapWidget);
        map->setTileProvider(&tiles);
        map->setCamera({-23.55, -46.63}, 10.0);
    }
    // Lets pending work such as tile delivery finish, so that the paint counts and pixels read
    // afterwards include it.
    void settle() { qvtest::waitIdle(); }
};

// The anchor (10, 10) is the middle of the 20 by 20 square, so a marker covers 10 px on each side
// of its position. The colour is captured by value because the painting function runs after this
// call has returned. The returned number is what markers use to name the sprite.
int squareSprite(TileMapWidget *map, const QColor &color)
{
    return map->registerSprite(MapSprite{QSizeF(20, 20), QPointF(10, 10), [color](QPainter &p) {
                                             p.fillRect(QRectF(0, 0, 20, 20), color);
                                         }});
}

TEST(TileMap, DrawsTheProvidersTilesOnceTheyArrive)
{
    MapFixture f;
    f.settle();
    EXPECT_GT(f.tiles.requests, 0);
    const QPoint middle(f.map->width() / 2, f.map->height() / 2);
    EXPECT_TRUE(viewtest::nearColor(viewtest::pixelAt(f.map, middle + QPoint(3, 3)), QColor(0xF2, 0xEF, 0xE9), 20));
    EXPECT_GT(f.map->lastPaintStats().tilesDrawn, 0);
    EXPECT_EQ(f.map->lastPaintStats().tilesMissing, 0);
}

TEST(TileMap, WithoutTilesTheBackgroundIsGreyAndTheLayersStillDraw)
{
    MapFixture f;
    // Set before settle, so that no tile arrives and tilesDrawn is still 0 at the end.
    f.tiles.offlineLayers = {0};
    const int red = squareSprite(f.map, Qt::red);
    MapLayer layer;
    MapPolygon fence;
    const QPointF c = WebMercator::project(-23.55, -46.63);
    const double d = 100.0 / WebMercator::worldPixels(10.0); // 100 px at zoom 10
    // The fence spans 100 to 50 px left of and above the centre, so the sample at (-75, -75) is
    // its middle. The marker's anchor is at (100, 100), and the background sample at (0, 60)
    // touches neither.
    fence.world = {c + QPointF(-d, -d), c + QPointF(-d / 2, -d), c + QPointF(-d / 2, -d / 2), c + QPointF(-d, -d / 2)};
    // bounds is a field of its own and does not follow world; it has to be computed again whenever
    // the points are set.
    fence.bounds = boundsOf(fence.world);
    fence.fill = QColor(0x1C, 0x8A, 0xFF);
    fence.border = QColor(0x1C, 0x8A, 0xFF);
    layer.polygons.append(fence);
    layer.markers.append(MapMarker{c + QPointF(d, d), red, 0.0, QStringLiteral("um")});
    f.map->setLayers({layer});
    f.settle();
    QWidget *m = f.map;
    const QPoint middle(m->width() / 2, m->height() / 2);
    EXPECT_TRUE(viewtest::nearColor(viewtest::pixelAt(m, middle + QPoint(0, 60)), kGrey, 2));
    EXPECT_TRUE(viewtest::nearColor(viewtest::pixelAt(m, middle + QPoint(-75, -75)), QColor(0x1C, 0x8A, 0xFF), 2));
    EXPECT_TRUE(viewtest::nearColor(viewtest::pixelAt(m, middle + QPoint(100, 100)), Qt::red, 2));
    EXPECT_EQ(f.map->lastPaintStats().tilesDrawn, 0);
}

TEST(TileMap, ItemsOutsideTheViewAreSkipped)
{
    MapFixture f;
    const int sprite = squareSprite(f.map, Qt::blue);
    MapLayer layer;
    const QPointF c = WebMercator::project(-23.55, -46.63);
    layer.markers.append(MapMarker{c, sprite, 0.0, {}});
    // With 256-pixel tiles a degree of longitude is about 728 px at zoom 10, so this marker, over
    // 56 degrees away, lies some 41,000 px outside the view. The fence below is as far off.
    layer.markers.append(MapMarker{WebMercator::project(40.0, 10.0), sprite, 0.0, {}});
    MapPolygon far;
    far.world = {WebMercator::project(40, 10), WebMercator::project(41, 10), WebMercator::project(41, 11)};
    far.bounds = boundsOf(far.world);
    layer.polygons.append(far);
    f.map->setLayers({layer});
    f.settle();
    EXPECT_EQ(f.map->lastPaintStats().markersDrawn, 1);
    EXPECT_EQ(f.map->lastPaintStats().polygonsDrawn, 0);
}

TEST(TileMap, DraggingPansByThePointersPath)
{
    MapFixture f;
    const QPointF before = f.map->screenToWorld(QPointF(400, 300));
    QTest::mousePress(f.map, Qt::LeftButton, {}, QPoint(400, 300));
    QTest::mouseMove(f.map, QPoint(450, 320));
    // The two moves add up to (100, 40). The first one has to count in full: if the map dropped
    // the pixels it needs to recognise a drag, the check within 0.01 px would fail.
    QTest::mouseMove(f.map, QPoint(500, 340));
    QTest::mouseRelease(f.map, Qt::LeftButton, {}, QPoint(500, 340));
    // The world point that was under the press is now under the release.
    const QPointF now = f.map->worldToScreen(before);
    EXPECT_NEAR(now.x(), 500.0, 0.01);
    EXPECT_NEAR(now.y(), 340.0, 0.01);
}

TEST(TileMap, WheelAndDoubleClickZoomAboutThePointer)
{
    MapFixture f;
    const QPointF pointer(200, 150);
    const QPointF world = f.map->screenToWorld(pointer);
    // An angle of 240 is two notches of 120 and raises the zoom from 10 to 11, half a level a
    // notch. sendEvent delivers at once, so the zoom can be read on the next line.
    QWheelEvent wheel(pointer, f.map->mapToGlobal(pointer), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.map, &wheel);
    EXPECT_DOUBLE_EQ(f.map->zoom(), 11.0);
    EXPECT_NEAR(f.map->worldToScreen(world).x(), pointer.x(), 1e-6);
    EXPECT_NEAR(f.map->worldToScreen(world).y(), pointer.y(), 1e-6);

    QTest::mouseDClick(f.map, Qt::LeftButton, {}, pointer.toPoint());
    EXPECT_DOUBLE_EQ(f.map->zoom(), 12.0);
    EXPECT_NEAR(f.map->worldToScreen(world).x(), pointer.x(), 1e-6);

    // A zoom beyond the range is cut to the maximum instead of being refused.
    f.map->setCamera({0, 0}, 40.0);
    EXPECT_DOUBLE_EQ(f.map->zoom(), TileMapWidget::kMaxZoom);
}

TEST(TileMap, ATapOnAMarkerIsReportedAndADragIsNot)
{
    MapFixture f;
    const int sprite = squareSprite(f.map, Qt::blue);
    MapLayer layer;
    // Placed through the current camera, the sprite covers 290 to 310 across and 190 to 210 down.
    // The tap at (305, 195) is therefore off its centre but still on it.
    layer.markers.append(MapMarker{f.map->screenToWorld(QPointF(300, 200)), sprite, 0.0, {}});
    f.map->setLayers({layer});
    QSignalSpy clicked(f.map, &TileMapWidget::markerClicked);
    QTest::mouseClick(f.map, Qt::LeftButton, {}, QPoint(305, 195));
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.at(0).at(1).toInt(), 0);
    // This press starts on the marker too; only the 40 px travelled before the release tell it
    // from a tap.
    QTest::mousePress(f.map, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseMove(f.map, QPoint(340, 200));
    QTest::mouseRelease(f.map, Qt::LeftButton, {}, QPoint(340, 200));
    EXPECT_EQ(clicked.size(), 1);
}

TEST(TileMap, ABottomInsetKeepsALayerOffTheBottomStrip)
{
    MapFixture f;
    f.tiles.offlineLayers = {0};
    const int sprite = squareSprite(f.map, Qt::red);
    MapLayer layer;
    layer.bottomInset = 40;
    // Anchored 10 px above the bottom edge, the square fills the lowest 20 px, wholly inside the
    // 40 px inset. It must be neither painted nor found by markerAt.
    layer.markers.append(MapMarker{f.map->screenToWorld(QPointF(300, f.map->height() - 10)), sprite, 0.0, {}});
    f.map->setLayers({layer});
    f.settle();
    EXPECT_TRUE(viewtest::nearColor(viewtest::pixelAt(f.map, QPoint(300, f.map->height() - 10)), kGrey, 2));
    EXPECT_FALSE(f.map->markerAt(QPointF(300, f.map->height() - 10)).has_value());
}

// The layers are kept as a picture between frames; every change of what they show, or of where
// the map looks, must draw them again. Each step is compared with a map that never drew before.
TEST(TileMap, ChangedLayersOrAMovedViewAreDrawnAgain)
{
    // Without tiles, so that only the layers can differ.
    MapFixture f;
    f.map->setTileProvider(nullptr);
    viewtest::HostWindow freshHost{800, 600};
    const QPointF c = WebMercator::project(-23.55, -46.63);
    const double d = 100.0 / WebMercator::worldPixels(10.0); // 100 px at zoom 10
    // Gives a square of 100 px a side, 50 px each way from its middle. The fill is translucent, so
    // a fence painted twice would show in the comparison.
    auto square = [&](const QPointF &at) {
        MapPolygon fence;
        fence.world = {at + QPointF(-d / 2, -d / 2), at + QPointF(d / 2, -d / 2), at + QPointF(d / 2, d / 2),
                       at + QPointF(-d / 2, d / 2)};
        fence.bounds = boundsOf(fence.world);
        fence.fill = QColor(0x1C, 0x8A, 0xFF, 0x60);
        fence.border = QColor(0x1C, 0x8A, 0xFF);
        fence.label = QStringLiteral("Cerca");
        fence.labelWorld = at;
        return fence;
    };
    MapLayer layer;
    layer.polygons.append(square(c + QPointF(-d, -d)));
    layer.polylines.append(MapPolyline{{c + QPointF(-2 * d, d), c, c + QPointF(2 * d, d / 2)}, Qt::darkGreen, 3.0});
    layer.markers.append(MapMarker{c + QPointF(d, d), squareSprite(f.map, Qt::red), 0.0, {}});

    // The change goes first, so that the new map copies the camera and layers as they are after
    // it.
    auto showBoth = [&](const std::function<void(TileMapWidget *)> &change) {
        change(f.map);
        auto *other = freshHost.place(new TileMapWidget);
        other->setCamera(f.map->centre(), f.map->zoom());
        // Sprite numbers belong to a map, and the copied layers carry the one f.map gave out; the
        // new map has to register the same sprite for them to mean the same.
        squareSprite(other, Qt::red);
        other->setLayers(f.map->layers());
        const QImage kept = f.map->grab().toImage();
        const QImage direct = other->grab().toImage();
        return std::make_pair(kept, direct);
    };
    // The steps build on each other: they share layer by reference and run on the same map, so
    // their order matters.
    const struct
    {
        const char *what;
        std::function<void(TileMapWidget *)> change;
    } steps[] = {
        {"first frame", [&](TileMapWidget *m) { m->setLayers({layer}); }},
        {"a moved pin",
         [&](TileMapWidget *m) {
             // Moves the pin from (100, 100) to (150, 0) px from the centre.
             layer.markers[0].world += QPointF(d / 2, -d);
             m->setLayers({layer});
         }},
        {"a new fence",
         [&](TileMapWidget *m) {
             layer.polygons.append(square(c + QPointF(d, -d)));
             m->setLayers({layer});
         }},
        {"a pan", [](TileMapWidget *m) { m->panBy(QPointF(37, -12)); }},
        {"a zoom", [](TileMapWidget *m) { m->zoomAround(QPointF(400, 300), 10.5); }},
    };
    QImage before;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        const auto [kept, direct] = showBoth(step.change);
        EXPECT_EQ(kept.size(), direct.size());
        EXPECT_EQ(kept, direct);
        // Shows that the step changed something visible; without it two equally stale pictures
        // would pass. On the first step before is still a null image.
        EXPECT_NE(kept, before);
        // A repaint with nothing changed shows the same picture.
        EXPECT_EQ(f.map->grab().toImage(), kept);
        before = kept;
    }
}

// A drag moves the kept picture of the layers instead of drawing them again. What shows must be
// what a map that never drew before shows at the same place: fences, labels and pins cut by the
// edges, a dense line that the view cuts, a layer kept off the bottom strip under one that is not,
// pans within and beyond the drawn margin and by a fraction of a pixel, on plain and dense screens.
TEST(TileMap, APannedMapShowsWhatAFreshMapShowsAtTheSamePlace)
{
    const QPointF c = WebMercator::project(-23.55, -46.63);
    const double pixel = 1.0 / WebMercator::worldPixels(10.0);
    // The fixed seed repeats the same number sequence on every run, so a failure can be
    // reproduced.
    QRandomGenerator rng(11);
    // Picks a point up to reach pixels from the centre on each axis: a draw of 0.75 with a reach
    // of 700 gives 350 px. Reaches of 700 and 900 go well past the half view of 400 by 300, so
    // some items are cut by an edge or lie outside.
    auto around = [&](double reach) {
        return c + QPointF((rng.generateDouble() - 0.5) * 2 * reach, (rng.generateDouble() - 0.5) * 2 * reach) * pixel;
    };
    QList<MapLayer> layers(3);
    for (int i = 0; i < 16; ++i) {
        const QPointF at = around(700);
        // bounded(60) yields 0 to 59, so half is 20 to 79 px.
        const double half = (20 + rng.bounded(60)) * pixel;
        MapPolygon fence;
        fence.world = {at + QPointF(-half, -half), at + QPointF(half, -half / 2), at + QPointF(half / 2, half),
                       at + QPointF(-half, half)};
        fence.bounds = boundsOf(fence.world);
        fence.fill = QColor(0x1C, 0x8A, 0xFF, 77);
        fence.border = QColor(0x1C, 0x8A, 0xFF);
        fence.label = QStringLiteral("Cerca %1").arg(i);
        fence.labelWorld = at;
        layers[0].polygons.append(fence);
    }
    // A walk across the whole drawn area in steps of a few tenths of a pixel to a few pixels: many
    // vertices fall within a pixel of another, and the view cuts the line in many places.
    MapPolyline track{{c + QPointF(-1100, -500) * pixel}, QColor(0x00, 0x1D, 0xB8), 3.0};
    for (int i = 0; i < 6000; ++i) {
        const QPointF drift(0.37, 0.16 * std::sin(i / 300.0) + 0.02);
        const QPointF wander(rng.generateDouble() - 0.5, rng.generateDouble() - 0.5);
        track.world.append(track.world.last() + (drift + wander * 5) * pixel);
    }
    layers[0].polylines.append(track);
    layers[1].bottomInset = 40;
    for (int i = 0; i < 400; ++i)
        layers[1].markers.append(MapMarker{around(900), 0, 0.0, {}});
    for (int i = 0; i < 60; ++i)
        layers[2].markers.append(MapMarker{around(900), 1, rng.generateDouble() * 6.0, {}});

    // Both maps of a comparison go through here to get the same size, sprites and layers. The
    // markers above name their sprites by the plain numbers 0 and 1, so the order of the two
    // registrations must stay: red square, then green triangle.
    auto prepare = [&](TileMapWidget &map) {
        map.resize(800, 600);
        squareSprite(&map, Qt::red);
        map.registerSprite(MapSprite{QSizeF(14, 20), QPointF(7, 10), [](QPainter &p) {
                                         p.setBrush(Qt::darkGreen);
                                         p.drawPolygon(QPolygonF{{7, 0}, {14, 20}, {0, 20}});
                                     }});
        map.setLayers(layers);
    };
    auto frame = [](TileMapWidget &map, qreal dpr) {
        // At a ratio of 1.5 the image is 1200 by 900 pixels. It is not filled beforehand, so
        // render has to cover every pixel, or leftover memory would count as a difference.
        QImage image(QSize(800, 600) * dpr, QImage::Format_ARGB32_Premultiplied);
        // Must come before the painter is made, which takes its scale from it.
        image.setDevicePixelRatio(dpr);
        QPainter p(&image);
        map.render(p, QRect(0, 0, 800, 600));
        return image;
    };
    // Counts instead of comparing whole images, so a failure tells how much differs. It walks the
    // size of a, hence the size check that comes before its call.
    auto differingPixels = [](const QImage &a, const QImage &b) {
        int n = 0;
        if (a == b)
            return n;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    };
    // Offsets are in pixels and add up on one map: out and back returns to (0, 0), the three steps
    // reach (111, -75), the long one (-199, 115). After the half pixel the last two steps run at x
    // = -198.5, so they also cover moves from a fractional position.
    const struct
    {
        const char *what;
        QPointF by;
    } pans[] = {
        {"a drag step", {40, 12}},
        {"and back", {-40, -12}},
        {"three steps one way", {37, -25}},
        {"", {37, -25}},
        {"", {37, -25}},
        {"beyond the margin", {-310, 190}},
        {"half a pixel", {0.5, 0}},
        {"a whole pixel after it", {0, 1}},
        {"down, under the bottom strip", {0, -33}},
    };
    for (const qreal dpr : {1.0, 1.5}) {
        SCOPED_TRACE(dpr);
        TileMapWidget map;
        prepare(map);
        map.setCamera(WebMercator::unproject(c), 10.0);
        // This first frame gives the map a picture to move; without it the first pan would have
        // nothing to reuse.
        QImage before = frame(map, dpr);
        for (const auto &pan : pans) {
            SCOPED_TRACE(pan.what);
            map.panBy(pan.by);
            const QImage kept = frame(map, dpr);
            // A new map for every pan, because one that had drawn before could reuse its own
            // picture.
            TileMapWidget fresh;
            prepare(fresh);
            fresh.setCamera(map.centre(), map.zoom());
            const QImage direct = frame(fresh, dpr);
            ASSERT_EQ(kept.size(), direct.size());
            EXPECT_EQ(differingPixels(kept, direct), 0);
            EXPECT_NE(kept, before);
            before = kept;
        }
    }
}

TEST(NetworkTiles, UnreachableServerWithoutCacheFails)
{
    QTemporaryDir cache;
    // Nothing is expected to answer on this local port, so the request fails without any outside
    // network.
    NetworkTileProvider provider({QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png")}, cache.path());
    QSignalSpy failed(&provider, &TileProvider::tileFailed);
    provider.requestTile({0, 3, 1, 2});
    // wait counts only signals sent after it has begun, so the provider has to report the failure
    // from the event loop and not from within requestTile.
    ASSERT_TRUE(failed.wait(10000));
}

TEST(NetworkTiles, AnExpiredCachedTileIsServedWhenTheServerCannotBeReached)
{
    QTemporaryDir folder;
    const QString urlTemplate = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");
    const TileKey key{0, 3, 1, 2};
    {
        // The inner scope destroys this cache before the provider opens the same folder.
        QNetworkDiskCache cache;
        cache.setCacheDirectory(folder.path());
        QNetworkCacheMetaData meta;
        // The cache finds entries by address, so this has to be exactly the one the provider will
        // ask for; both come from the same template and key.
        meta.setUrl(QUrl(tileUrl(urlTemplate, key)));
        meta.setSaveToDisk(true);
        // Fixed moments long past: the cache compares them with the system clock, so the tile is
        // expired whenever the test runs.
        meta.setExpirationDate(QDateTime(QDate(2020, 1, 10), QTime(12, 0), Qt::UTC));
        meta.setLastModified(QDateTime(QDate(2020, 1, 3), QTime(12, 0), Qt::UTC));
        meta.setRawHeaders({{"Content-Type", "image/png"}});
        // prepare returns null when the entry cannot be stored, which has to be ruled out before
        // the image is written to the device.
        QIODevice *device = cache.prepare(meta);
        ASSERT_NE(device, nullptr);
        QImage tile = GeneratedTileProvider::tileImage(key);
        tile.save(device, "PNG");
        // Only insert makes the entry part of the cache; the device belongs to the cache and must
        // not be used afterwards.
        cache.insert(device);
    }
    NetworkTileProvider provider({urlTemplate}, folder.path());
    QSignalSpy ready(&provider, &TileProvider::tileReady);
    provider.requestTile(key);
    ASSERT_TRUE(ready.wait(10000));
    EXPECT_EQ(ready.at(0).at(0).value<TileKey>(), key);
    EXPECT_EQ(ready.at(0).at(1).value<QImage>().size(), QSize(256, 256));
}

TEST(NetworkTiles, TemplatesTakeTheConfiguredHosts)
{
    qv::InstallationSettings settings;
    // One host ends in a slash and the other does not; both must give addresses with a single
    // slash after the host.
    settings.standardTileHost = QStringLiteral("https://tiles.example.org/");
    settings.satelliteTileHost = QStringLiteral("https://sat.example.org");
    const qv::InstallationSettings previous = qv::InstallationSettings::instance();
    qv::InstallationSettings::setInstance(settings);
    const QStringList templates = configuredTileTemplates();
    // The settings are shared by the whole process. They are put back before the first ASSERT,
    // which would leave the test on failure and let later tests see the example hosts.
    qv::InstallationSettings::setInstance(previous);
    ASSERT_EQ(templates.size(), 2);
    // The key reads as zoom 5, x 11, y 17 after its first number; the second template takes the
    // same values in the order x, y, z.
    EXPECT_EQ(tileUrl(templates.at(0), {0, 5, 11, 17}), QStringLiteral("https://tiles.example.org/5/11/17.png"));
    EXPECT_EQ(tileUrl(templates.at(1), {1, 5, 11, 17}), QStringLiteral("https://sat.example.org/vt/lyrs=y&x=11&y=17&z=5"));
}

} // namespace

namespace {

TEST(TileMap, OnHighDensityScreensTilesComeFromOneLevelDeeper)
{
    MapFixture f;
    f.map->setCamera({-23.55, -46.63}, 10.0);
    f.settle();
    QImage image(QSize(800, 600) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    int deepest = 0;
    // Connected after settle, so only tiles that arrive because of the dense frame are counted.
    QObject::connect(&f.tiles, &TileProvider::tileReady, [&](const TileKey &key, const QImage &) {
        deepest = std::max(deepest, key.z);
    });
    {
        // The braces end the painter before the image is read.
        QPainter p(&image);
        f.map->render(p, QRect(0, 0, 800, 600));
    }
    // Level 11 is not loaded yet: the level-10 tiles already there stand in, enlarged.
    EXPECT_GT(f.map->lastPaintStats().tilesMissing, 0);
    // pixelColor takes device pixels: (805, 605) at a ratio of 2 is (402.5, 302.5) on the map,
    // just off its centre.
    EXPECT_TRUE(viewtest::nearColor(image.pixelColor(805, 605), QColor(0xF2, 0xEF, 0xE9), 20));
    f.settle();
    // Twice the density asks for one doubling more: zoom 10 fetches level 11.
    EXPECT_EQ(deepest, 11);
}

} // namespace
