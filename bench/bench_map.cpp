// One frame of the fleet map at 1280 x 720: 5,000 equipment pins, 200 fences and a day track of
// 20,000 points over generated tiles, painted as the widget paints itself; then the same frame
// after a pan and during a long drag, and the build that turns the owner's records into layers.

#include "../tests/components/generated_tile_provider.h"
#include "bench_cpu_time.h"
#include "components/custom_map.h"
#include "functions/utils_functions_geo.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <cmath>
#include <memory>

namespace {

using bench::threadCpuMs;

constexpr int kPins = 5000;
constexpr int kFences = 200;
constexpr int kTrackPoints = 20000;
const QSize kFrame(1280, 720);

QString positionText(double lat, double lng)
{
    return QString::number(lat, 'f', 6) + QStringLiteral(", ") + QString::number(lng, 'f', 6);
}

CustomMapViewConfig fleetConfig()
{
    QRandomGenerator rng(7);
    CustomMapViewConfig c;
    c.trackMode = true;
    const QStringList types{QStringLiteral("escavadeira_hidraulica"), QStringLiteral("trator_agricola"),
                            QStringLiteral("caminhao_basculante"), QStringLiteral("rolo_compactador"), QString()};
    // The fleet spreads over about 300 x 300 km around Sao Paulo.
    for (int i = 0; i < kPins; ++i) {
        GeoLocRecord g;
        const double lat = -23.5 + rng.bounded(3.0) - 1.5;
        const double lng = -46.6 + rng.bounded(3.0) - 1.5;
        g.GL = positionText(lat, lng);
        g.DT = 1700000000 + i;
        g.HM = 1000.0 + i;
        g.TL = QStringLiteral("m%1").arg(i);
        g.fleetid = QStringLiteral("FR-%1").arg(i);
        g.typeEqui = types.at(i % types.size());
        c.equipmentMarkers.append(g);
        c.cameraPoints.append({lat, lng});
    }
    for (int i = 0; i < kFences; ++i) {
        const double lat = -23.5 + rng.bounded(3.0) - 1.5;
        const double lng = -46.6 + rng.bounded(3.0) - 1.5;
        qv::ValueList ring;
        for (int k = 0; k < 8; ++k) {
            const double a = k * M_PI / 4;
            ring.append(qv::GeoPoint{lat + 0.03 * std::sin(a), lng + 0.04 * std::cos(a)});
        }
        c.fences.append(qv::RecordMap{{QStringLiteral("name"), QStringLiteral("Cerca %1").arg(i)},
                                      {QStringLiteral("type"), i % 2},
                                      {QStringLiteral("geoJSON"), ring}});
    }
    double lat = -23.5, lng = -46.6;
    for (int i = 0; i < kTrackPoints; ++i) {
        lat += (rng.generateDouble() - 0.5) * 0.004;
        lng += (rng.generateDouble() - 0.5) * 0.004;
        c.trackRecords.append(TrackPoint{{QStringLiteral("key"), QStringLiteral("t%1").arg(i)},
                                         {QStringLiteral("GL"), positionText(lat, lng)},
                                         {QStringLiteral("DT"), 1700000000 + i * 4},
                                         {QStringLiteral("HM"), 10.0},
                                         {QStringLiteral("gp"), i % 50 == 0 ? QStringLiteral("Interação") : QStringLiteral("Deslocamento")}});
    }
    return c;
}

struct Scene
{
    GeneratedTileProvider tiles;
    std::unique_ptr<CustomMapView> view;
    CustomMapViewConfig config = fleetConfig();
    QImage frame{kFrame, QImage::Format_ARGB32_Premultiplied};

    Scene()
    {
        view = std::make_unique<CustomMapView>(config, nullptr, &tiles);
        view->resize(kFrame.width(), CustomMapView::kHeight);
        view->show();
        QApplication::processEvents();
        view->map()->resize(kFrame);
        fit();
        // First paint asks for the tiles; let them arrive so the frames below draw them.
        for (int i = 0; i < 3; ++i) {
            paint();
            QApplication::processEvents();
        }
    }
    void fit() { view->map()->setCamera(calcularCentro(config.cameraPoints), calcularZoom(config.cameraPoints)); }
    void paint()
    {
        QPainter p(&frame);
        view->map()->render(p, QRect(QPoint(0, 0), kFrame));
    }
};

// Made on first use and gone before the application object, whose widgets it holds.
std::unique_ptr<Scene> theScene;

Scene &scene()
{
    if (!theScene)
        theScene = std::make_unique<Scene>();
    return *theScene;
}

void reportStats(benchmark::State &state, double totalMs, double cpuMs)
{
    const auto stats = scene().view->map()->lastPaintStats();
    state.counters["frame_ms"] = totalMs / double(state.iterations());
    state.counters["frame_cpu_ms"] = cpuMs / double(state.iterations());
    state.counters["pins_drawn"] = stats.markersDrawn;
    state.counters["fences_drawn"] = stats.polygonsDrawn;
    state.counters["line_vertices"] = stats.lineVerticesDrawn;
    state.counters["tiles"] = stats.tilesDrawn;
}

// Paints a frame an iteration, each after `move` has moved the camera (or not).
template <typename Move>
void measureFrames(benchmark::State &state, Move move)
{
    Scene &s = scene();
    QElapsedTimer t;
    double total = 0, cpu = 0;
    for (auto _ : state) {
        move(*s.view->map());
        const double c0 = threadCpuMs();
        t.start();
        s.paint();
        total += t.nsecsElapsed() / 1e6;
        cpu += threadCpuMs() - c0;
    }
    reportStats(state, total, cpu);
}

void BM_MapFrame(benchmark::State &state)
{
    measureFrames(state, [](TileMapWidget &) {});
}
BENCHMARK(BM_MapFrame)->Unit(benchmark::kMillisecond);

void BM_MapFrameAfterPan(benchmark::State &state)
{
    int step = 0;
    measureFrames(state, [&step](TileMapWidget &map) {
        // Back and forth by 40 px, as a drag moves the map between two frames.
        const double dx = (step % 2) ? -40.0 : 40.0;
        const double dy = (step % 4) < 2 ? 12.0 : -12.0;
        ++step;
        map.panBy(QPointF(dx, dy));
    });
}
BENCHMARK(BM_MapFrameAfterPan)->Unit(benchmark::kMillisecond);

// A long drag: 40 px steps that turn round a circle of about 150 px over the fleet, so that the
// view keeps leaving what was drawn around it and the layers are drawn again every few frames.
void BM_MapFrameDuringDrag(benchmark::State &state)
{
    Scene &s = scene();
    // The drag starts where the map was fitted, whatever the benchmarks before it left.
    s.fit();
    // Kept across the runs the library makes, so that the drag keeps going round the same circle.
    static int step = 0;
    measureFrames(state, [](TileMapWidget &map) {
        const double angle = (step++ % 24) * 2.0 * M_PI / 24.0;
        map.panBy(QPointF(std::round(40.0 * std::cos(angle)), std::round(40.0 * std::sin(angle))));
    });
}
BENCHMARK(BM_MapFrameDuringDrag)->Unit(benchmark::kMillisecond);

void BM_MapBuild(benchmark::State &state)
{
    Scene &s = scene();
    QElapsedTimer t;
    double total = 0;
    for (auto _ : state) {
        t.start();
        s.view->rebuild(s.config);
        total += t.nsecsElapsed() / 1e6;
    }
    state.counters["build_ms"] = total / double(state.iterations());
}
BENCHMARK(BM_MapBuild)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theScene.reset();
    return 0;
}
