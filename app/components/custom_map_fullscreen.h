#pragma once

#include "components/custom_map.h"
#include "functions/fullscreen_camera.h"

#include <QStringList>

namespace MapCommand {
inline const QString DetailMapOn = QStringLiteral("detailMapOn");
inline const QString DetailMapOff = QStringLiteral("detailMapOff");
inline const QString WorkBarMapFilter = QStringLiteral("workBarMapFilter");
} // namespace MapCommand

// An equipment marker of the full-screen map with the efficiency of its module's row
// ("Eficiência\ntotal (%)": a number, or empty/null when not computed).
struct FullscreenMarker
{
    GeoLocRecord record;
    qv::Value efficiency;
};

// What the operations centre hands its map on every build.
struct CustomMapViewForFullscreenConfig
{
    bool spareFlag = false;
    QList<qv::GeoPoint> cameraPoints;
    double mapHeight = 500; // the box is always 500 high
    QList<TrackPoint> trackRecords;
    QList<TrackPoint> trackMarkers;
    QList<FullscreenMarker> equipmentMarkers;
    qv::ValueList fences;
    std::function<void(const MapEventMessage &)> onMapEvent;
    bool trackMode = false;
    QString moduleKey;
    qv::ValueList efThresholds{70, 60};
    FilterTable filter;
    // [latitude, longitude, zoom, dynamic] as the preference holds it.
    qv::ValueList savedCamera;
    EquipmentTypeSynonyms typeEquiSynonyms;
};

// The map half of the full-screen operations centre: the fleet's pins labelled with their
// identification and coloured by efficiency, a tap selecting a module (the owner answers with its
// day track), and a camera that either follows the data or stays where the user saved it.
class CustomMapViewForFullscreen : public CustomMapView
{
    Q_OBJECT
public:
    explicit CustomMapViewForFullscreen(const CustomMapViewForFullscreenConfig &config, QWidget *parent = nullptr,
                                        TileProvider *tiles = nullptr);

    void rebuild(const CustomMapViewForFullscreenConfig &config);
    const CustomMapViewForFullscreenConfig &fullscreenConfig() const { return m_fields; }
    const FullscreenCamera &camera() const { return m_camera; }

    QPushButton *saveButton() const { return m_save; }
    QPushButton *modeButton() const { return m_mode; }
    // The module of each equipment marker drawn, in marker order.
    const QStringList &markerModules() const { return m_markerModules; }

    // The disc of an equipment marker: white without an efficiency, else red, orange or green
    // (shade 200) by the thresholds.
    static QColor markerDiscColour(const qv::Value &efficiency, const qv::ValueList &efThresholds);

    // The equipment markers lie above the track markers.
    static constexpr int kEquipmentLayer = TrackMarkerLayer;
    static constexpr int kTrackMarkerLayer = PinLayer;

    // "Salvar posição atual do mapa." and the two texts of the mode button.
    static const QString kTipSave;
    static const QString kTipDynamic;
    static const QString kTipFixed;

signals:
    // A stored camera (mode or save button) has been written.
    void cameraStored();
    // The camera step of a build has run, with the move it made.
    void cameraStepped(FullscreenCamera::Move move);

protected:
    void showEvent(QShowEvent *event) override;
    void beforeBuild() override;
    void buildEquipmentMarkers(MapLayer &pins) override;
    void arrangeLayers(QList<MapLayer> &layers) override;
    void cameraFitStep() override;
    void onWorkBarSelect(const WorkBarSelection &selection) override;
    QString progressModuleKey() const override;
    bool progressReadsDayLog() const override { return false; }
    bool progressButtonOffered() const override { return true; }
    double progressCardShare() const override { return 0.75; }
    void placeRightControls(int &bottom, int &rightGroupWidth) override;

private:
    static CustomMapViewConfig baseConfig(const CustomMapViewForFullscreenConfig &config);
    void send(const MapEventMessage &message) const;
    void applyMove(FullscreenCamera::Move move);
    void markerTapped(int layer, int index);
    void toggleMode();
    void saveCurrentPosition();

    CustomMapViewForFullscreenConfig m_fields;
    FullscreenCamera m_camera;
    QStringList m_markerModules;
    QPushButton *m_save = nullptr;
    QPushButton *m_mode = nullptr;
    // A camera step came while the view was hidden; it runs when the view is shown.
    bool m_stepWaiting = false;
};
