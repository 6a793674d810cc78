// Pictures of the fleet map over a demo customer built into a temporary store: the dashboard's
// pins and fences, and one module's day track with the legend and the operation-progress card.
// Tiles come from the installation's servers through the disk cache, so on a machine without
// network the map shows its grey background under the drawing.
//   xvfb-run -a build/bin/map_gallery /tmp/map-gallery

#include "components/app_theme.h"
#include "components/custom_map.h"
#include "functions/database_read_default.h"
#include "functions/drovikaIoTFunctions/fun_main_opLinhaTempo.h"
#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_geo.h"
#include "functions/utils_functions_table.h"
#include "functions/utils_functions_types.h"

#include "gallery_support.h"
#include "demo_generator.h"
#include "tool_wait.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/settings.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>


using gallery::await;
using gallery::pump;
using gallery::waitFor;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + QStringLiteral("/map-gallery");
    QDir().mkpath(out);
    AppTheme::install();
    QTextStream console(stdout);

    gallery::DemoStore demoStore;
    gallery::openTemporaryStore(demoStore);
    // The track further down is read from yesterday, starting at midnight, so the demo needs
    // telemetry from before today.
    gallery::buildDemoCustomer(demoStore, 20, 2);
    const QString &storePath = demoStore.storePath;
    // A reference to the store's own pointer, not a second owner: the reset at the end of main
    // empties demoStore.engine itself.
    auto &engine = demoStore.engine;
    const demo::DemoOptions &options = demoStore.options;
    gallery::signInBothApps(storePath, options.adminEmail, options.password, options.customer);

    // What the dashboard hands the map: the active fences, and a pin per module with a position.
    DrovikaIoTRead read;
    const qv::ValueList fences = normalizeGeoJSON(await(read.getActiveFence()), FenceViewMode::Both);
    // Reads the customer's whole module node in one go through the engine's admin database, not
    // through the apps signed in above.
    const qv::Value modules = await(engine->adminRealtimeDatabase()->ref(QStringLiteral("customer/") + options.customer
                                                                          + QStringLiteral("/module")).get())
                                  .value;
    qv::RecordMap moduleMap = modules.toMap();
    const QList<qv::RecordMap> rows = convertMapToList(moduleMap);
    const QList<GeoLocRecord> pins = geoLocListGen(rows);
    QList<qv::GeoPoint> cameraPoints;
    // A module without a position adds nothing to the camera points but stays in pins, so the two
    // lists can differ in length and must not be matched by index.
    for (const GeoLocRecord &g : pins)
        if (const auto p = equipmentPosition(&g))
            cameraPoints.append(*p);
    const EquipmentTypeSynonyms synonyms = await(loadEquipmentTypeSynonyms());

    QWidget window;
    window.resize(1280, 560);
    auto *layout = new QVBoxLayout(&window);
    // The margins leave the map 1240 x 500 of the 1280 x 560 window: 20 off each side, 30 off the
    // top and the bottom.
    layout->setContentsMargins(20, 30, 20, 30);
    window.show();

    CustomMapViewConfig dashboard;
    dashboard.cameraPoints = cameraPoints;
    dashboard.equipmentMarkers = pins;
    dashboard.fences = fences;
    dashboard.typeEquiSynonyms = synonyms;
    auto *view = new CustomMapView(dashboard);
    layout->addWidget(view);
    // The window is already visible, and a layout shows a widget added to a visible parent from
    // the event loop. Without this wait the picture would be taken before the map appears; the
    // rest of the time lets tiles arrive.
    pump(1500);
    window.grab().save(QDir(out).filePath(QStringLiteral("fleet_map_dashboard.png")));
    console << QDir(out).filePath(QStringLiteral("fleet_map_dashboard.png")) << '\n';

    // The timeline's map: the busiest module's day, classified into a track, with the legend open.
    const qint64 untilMs = qv::Clock::nowMs();
    const QDate today = qv::Clock::localFromMs(untilMs).date();
    // Yesterday in the clock's local zone: a run on 10 March reads from 9 March 00:00 to 9 March
    // 23:59. The same two bounds go into the period filter below, so the filter and the track
    // speak of the same day.
    const qint64 dayStart = QDateTime(today.addDays(-1), QTime(0, 0), qv::Clock::localZone()).toMSecsSinceEpoch();
    const qint64 dayEnd = QDateTime(today.addDays(-1), QTime(23, 59), qv::Clock::localZone()).toMSecsSinceEpoch();
    QString moduleKey;
    QList<qv::RecordMap> day;
    for (const qv::RecordMap &row : rows) {
        qv::RecordMap log = await(read.getOnceLogDataByKey(row.value(QStringLiteral("key")).toString(), dayStart, dayEnd));
        QList<qv::RecordMap> list = convertMapToList(log);
        // The comparison is strict, so the first module with the highest count wins: logs of 40,
        // 55 and 55 entries pick the second module. If no module has entries for the day, day and
        // moduleKey both stay empty.
        if (list.size() > day.size()) {
            day = list;
            moduleKey = row.value(QStringLiteral("key")).toString();
        }
    }
    // Puts the entries in ascending DT order before they are turned into a track. Entries with
    // equal DT keep the order they had in the list.
    std::stable_sort(day.begin(), day.end(), [](const qv::RecordMap &a, const qv::RecordMap &b) {
        return a.value(QStringLiteral("DT")).toInt() < b.value(QStringLiteral("DT")).toInt();
    });
    const QList<TrackPoint> track = eventGenAnalisys(day, fences, true);
    QList<qv::GeoPoint> trackPoints;
    // Track points without a position are left out of the camera points only; the full track still
    // goes to the map as records and markers.
    for (const TrackPoint &t : track)
        if (const auto p = trackPosition(t))
            trackPoints.append(*p);

    CustomMapViewConfig timeline;
    timeline.trackMode = true;
    timeline.showProgressButton = true;
    timeline.cameraPoints = trackPoints;
    timeline.trackRecords = track;
    timeline.trackMarkers = track;
    timeline.fences = fences;
    timeline.moduleKey = moduleKey;
    timeline.resetStamp = untilMs;
    timeline.typeEquiSynonyms = synonyms;
    FilterSpec period;
    period.type = QStringLiteral("dateInterval");
    period.filtered = qv::RecordMap{{QStringLiteral("start"), dayStart}, {QStringLiteral("finish"), dayEnd}};
    timeline.filter.insert(0, period);
    // Deleting the dashboard's view also takes it out of the layout, so the new view gets the
    // whole area instead of sharing it.
    delete view;
    view = new CustomMapView(timeline);
    layout->addWidget(view);
    pump(800);
    // Both buttons are looked up by their Portuguese text, so a change of wording in the map view
    // has to be repeated here.
    view->button(QStringLiteral("Exibir legendas."))->click();
    view->button(QStringLiteral("Exibir progresso de operação."))->click();
    pump(2500);
    window.grab().save(QDir(out).filePath(QStringLiteral("fleet_map_track_legend.png")));
    console << QDir(out).filePath(QStringLiteral("fleet_map_track_legend.png")) << '\n';
    console << "module " << moduleKey << ": " << track.size() << " track points, " << view->segmentKeys().size()
            << " runs\n";

    // Zoomed in on the track, where the markers stand apart.
    view->map()->setCamera(view->map()->centre(), view->map()->zoom() + 2);
    pump(600);
    window.grab().save(QDir(out).filePath(QStringLiteral("fleet_map_track_zoomed.png")));
    console << QDir(out).filePath(QStringLiteral("fleet_map_track_zoomed.png")) << '\n';

    // The window lives until main returns, so its view is deleted by hand to be gone before the
    // apps and the engine it was fed from. The engine is let go last, while the temporary folder
    // that holds its store still exists.
    delete view;
    qv::cloud::CloudApp::deleteAllApps();
    engine.reset();
    return 0;
}
