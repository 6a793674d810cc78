#pragma once

#include "components/custom_charts_progress.h"
#include "components/tile_map.h"
#include "functions/drovikaIoTFunctions/fun_main_opDia.h"
#include "functions/drovikaIoTFunctions/fun_main_opLinhaTempo.h"
#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"
#include "functions/filter_types.h"
#include "functions/utils_functions_events.h"
#include "functions/utils_functions_types.h"
#include "functions/work_bar_selection.h"

#include <qv/value.h>

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;

// A command a map view hands its owner: item 0 the command word ("fenceView", "saveFence",
// "workBarMapFilter", "detailMapOn", "detailMapOff"), then its arguments.
using MapEventMessage = qv::ValueList;

namespace MapCommand {
inline const QString FenceView = QStringLiteral("fenceView");
} // namespace MapCommand

// Which fences the map shows: 0 sites, 1 operation areas, 2 both.
namespace FenceViewMode {
inline constexpr int Site = 0;
inline constexpr int Operation = 1;
inline constexpr int Both = 2;
// "Site", "Operação" or "Site e Operação".
QString label(int mode);
inline int next(int mode) { return (mode + 1) % 3; }
} // namespace FenceViewMode

// The initial map: the middle of Brazil at zoom 4.5.
inline const qv::GeoPoint kDefaultMapCentre{-14.235, -51.9253};
inline constexpr double kDefaultMapZoom = 4.5;

// A record's "GL" as text: a geographic point as "lat, lng", a text unchanged, anything else "".
QString mapPositionText(const qv::Value &gl);
// The position of a track record, or nothing when it has none: an empty text, one holding "00000"
// or ".133333" (the modules' placeholders for no fix), or one that is not two numbers joined by ", ".
std::optional<qv::GeoPoint> trackPosition(const TrackPoint &record);
// The same for an equipment marker, which also has no position when its text holds "null".
std::optional<qv::GeoPoint> equipmentPosition(const GeoLocRecord *record);
// A round icon button of the map's controls: a white glyph on `background`.
QPushButton *mapRoundButton(char32_t glyph, const QColor &background, const QString &tip, QWidget *parent);

// Initial great-circle bearing from the first position to the second, degrees in [0, 360).
double calculateBearing(double lat1, double lon1, double lat2, double lon2);

// Fence name -> (outline, label point) of a map's last build.
using LabelPointCache = QHash<QString, std::pair<QList<QPointF>, QPointF>>;

// What an owner hands the map on every build.
struct CustomMapViewConfig
{
    bool spareFlag = false;
    QList<qv::GeoPoint> cameraPoints;
    double mapHeight = 500; // the box is always 500 high
    QList<TrackPoint> trackRecords;
    QList<TrackPoint> trackMarkers;
    QList<GeoLocRecord> equipmentMarkers;
    qv::ValueList fences; // fence maps: "name", "type", "geoJSON"
    bool trackMode = false;
    std::function<void(const MapEventMessage &)> onMapEvent;
    bool showProgressButton = false;
    std::optional<qint64> resetStamp;
    std::optional<WorkBarSelection> workBarSelection;
    FilterTable filter;
    std::optional<QString> moduleKey;
    EquipmentTypeSynonyms typeEquiSynonyms;
};

// The fleet map: tiles, the customer's fences, equipment pins and one module's day track with its
// markers, a legend, and an operation-progress card that loads the module's day onto a progress
// bar. The owner builds it once and hands it new fields with rebuild(); the camera, the toggles,
// the open cards and the loaded bar stay. Everything drawn is made again from the fields.
class CustomMapView : public QWidget
{
    Q_OBJECT
public:
    // `tiles` null: the installation's tile servers through the shared disk cache.
    explicit CustomMapView(const CustomMapViewConfig &config, QWidget *parent = nullptr, TileProvider *tiles = nullptr);

    void rebuild(const CustomMapViewConfig &config);
    const CustomMapViewConfig &config() const { return m_config; }

    TileMapWidget *map() const { return m_map; }
    ProgressWorkedChart *progressBar() const { return m_bar; }

    // View state, for tests and owners that restore it.
    int fenceViewMode() const { return m_fenceViewMode; }
    int tileIndex() const { return m_tileIndex; }
    bool legendOpen() const { return m_legendOpen; }
    bool progressOpen() const { return m_progressOpen; }
    WorkBarSelection selection() const { return m_selection; }
    const OperationBar &operationBar() const { return m_operationBar; }
    qint64 windowStart() const { return m_windowStart; }
    qint64 windowEnd() const { return m_windowEnd; }
    const QList<int> &segmentKeys() const { return m_segmentKeys; }
    const QList<EventMarker> &eventMarkers() const { return m_eventMarkers; }
    // True while a progress loading is under way.
    bool progressLoading() const { return m_loading; }

    // The buttons (null when never made), found by their tooltips.
    QPushButton *button(const QString &tooltip) const;
    QFrame *legendCard() const { return m_legend; }
    QFrame *progressCard() const { return m_progressCard; }

    // The layer order of the map.
    enum Layer { FenceLayer, InteractionLineLayer, TrackLineLayer, PinLayer, TrackMarkerLayer, LayerCount };

    // State operations.
    void updateFenceView();
    void atualizarMapa();

    static constexpr int kHeight = 500;

signals:
    // After each build; after the progress loading has settled (loaded, emptied or failed).
    void built();
    void progressSettled();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

    void build();
    void layoutControls();
    void openProgress();
    // Closes and clears the progress card (the loaded bar, the window and the selection), then
    // rebuilds; resetProgress does the same within a build.
    void closeProgress();
    void resetProgress();
    // The pin of an equipment type: its disc in `disc`, with `label` written under it when given.
    int pinSprite(const QString &typeEqui, const QColor &disc = Qt::white, const QString &label = {});

    // What the full-screen map, a near-twin of this view, does its own way.
    virtual void beforeBuild() {}
    virtual void buildEquipmentMarkers(MapLayer &pins);
    // The layers as built, before they are handed to the map.
    virtual void arrangeLayers(QList<MapLayer> &layers) { Q_UNUSED(layers); }
    // The camera step of the frame after a build.
    virtual void cameraFitStep();
    virtual void onWorkBarSelect(const WorkBarSelection &selection);
    // The module whose day the progress card loads.
    virtual QString progressModuleKey() const { return m_config.moduleKey.value_or(QString()); }
    // Without engine-state records in the track, the card reads the module's day log.
    virtual bool progressReadsDayLog() const { return true; }
    virtual bool progressButtonOffered() const { return m_config.showProgressButton; }
    // The card's width as a part of the view's.
    virtual double progressCardShare() const { return 0.85; }
    // Places further buttons of the lower-right group above the fence-view button, moving
    // `bottom` up and widening the group as needed.
    virtual void placeRightControls(int &bottom, int &rightGroupWidth)
    {
        Q_UNUSED(bottom);
        Q_UNUSED(rightGroupWidth);
    }

private:
    void buildLayers();
    void scheduleCameraFit();
    void loadProgress(const QList<qv::RecordMap> &records, qint64 dayStart, qint64 dayEnd, int generation);
    void finishProgress(const QList<qv::RecordMap> &records, const qv::RecordMap &moduleRecord, int generation);
    void clearBar();
    void animateCard(QWidget *card, bool open);
    int trackSprite(const QString &kind);

    CustomMapViewConfig m_config;
    TileMapWidget *m_map = nullptr;

    int m_fenceViewMode = FenceViewMode::Site;
    int m_tileIndex = 0;
    QStringList m_tileTemplates;
    bool m_legendOpen = false;
    bool m_progressOpen = false;
    OperationBar m_operationBar;
    OperationBar m_drawnOperationBar;
    qint64 m_windowStart = 0;
    qint64 m_windowEnd = 0;
    QList<int> m_segmentKeys;
    QList<EventMarker> m_eventMarkers;
    WorkBarSelection m_selection;
    qint64 m_lastResetStamp = 0;
    QString m_lastTrackKey;
    bool m_cameraFitted = false;
    QList<MapPolygon> m_fencePolygons;
    bool m_fitPending = false;
    bool m_cameraStepPending = false;
    // Each progress loading carries the generation it started with; a reply of an older loading
    // (a later press, a close or a reset came in between) is dropped.
    int m_loadGeneration = 0;
    bool m_loading = false;

    QHash<QString, int> m_sprites;
    LabelPointCache m_labelPoints;

    QPushButton *m_openProgress = nullptr;
    QPushButton *m_closeProgress = nullptr;
    QPushButton *m_fenceButton = nullptr;
    QPushButton *m_tileButton = nullptr;
    QPushButton *m_legendButton = nullptr;
    QPushButton *m_closeLegend = nullptr;
    QFrame *m_legend = nullptr;
    QFrame *m_progressCard = nullptr;
    ProgressWorkedChart *m_bar = nullptr;
};

namespace MapCommand {
inline const QString SaveFence = QStringLiteral("saveFence");
} // namespace MapCommand

// What the geofence registry hands its drafting map on every build.
struct CustomMapFenceConfig
{
    QList<qv::GeoPoint> cameraPoints; // the points of the fences shown
    double mapHeight = 600;           // the box is always 600 high
    bool spareFlag = true;
    qv::ValueList spareList;
    qv::ValueList fences; // fence maps: "name", "type", "geoJSON", "key"
    // ["fenceView", mode] or ["saveFence", null, the draft's points, 0]. The owner's dialogs stand
    // over the owner itself, so the message's place-in-the-view item travels empty. The draft's
    // points are geographic points in tap order, a copy of the view's own list. The view keeps its
    // draft until the returned result completes, and keeps it also when that result fails.
    std::function<qv::VoidFuture(const MapEventMessage &)> onMapEvent;
    // False: no draw button, for a user whose fences the store would refuse.
    bool drafting = true;
};

// The geofence registry's map: the customer's fences over standard or satellite tiles, and the
// drafting of a new fence. "Desenhar nova cerca" starts a draft, each tap on the map adds a corner,
// "Finalizar rascunho" hands a draft of at least three corners to the owner, "Cancelar e limpar
// rascunho" drops it. The draft, the fence view and the tiles survive the owner's rebuilds.
class CustomMapFence : public QWidget
{
    Q_OBJECT
public:
    // `tiles` null: the installation's tile servers through the shared disk cache.
    explicit CustomMapFence(const CustomMapFenceConfig &config, QWidget *parent = nullptr, TileProvider *tiles = nullptr);

    void rebuild(const CustomMapFenceConfig &config);
    const CustomMapFenceConfig &config() const { return m_config; }

    TileMapWidget *map() const { return m_map; }
    bool drawing() const { return m_drawing; }
    const QList<qv::GeoPoint> &draftPoints() const { return m_draftPoints; }
    int fenceViewMode() const { return m_fenceViewMode; }
    int tileIndex() const { return m_tileIndex; }
    // A finished draft is with the owner, whose handler has not completed yet.
    bool awaitingOwner() const { return m_awaitingOwner; }
    // The buttons, found by their tooltips (null for an unknown one).
    QPushButton *button(const QString &tooltip) const;

    enum Layer { FenceLayer, DraftLayer, LayerCount };

    // State operations.
    void updatePolygons();
    void atualizarMapa();

    static constexpr int kHeight = 600;
    static constexpr int kMinDraftPoints = 3;

signals:
    void built();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void layoutControls();
    void scheduleCameraFit();
    void addDraftPoint(const QPointF &screen);
    void startDraft();
    void cancelDraft();
    void finishDraft();

    CustomMapFenceConfig m_config;
    TileMapWidget *m_map = nullptr;
    bool m_drawing = false;
    QList<qv::GeoPoint> m_draftPoints;
    int m_tileIndex = 0;
    QStringList m_tileTemplates;
    int m_fenceViewMode = FenceViewMode::Site;
    QList<MapPolygon> m_fencePolygons;
    QString m_lastFenceKey;
    bool m_fitPending = false;
    bool m_awaitingOwner = false;
    bool m_finishShown = false;
    LabelPointCache m_labelPoints;

    QPushButton *m_finish = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_draw = nullptr;
    QPushButton *m_fenceButton = nullptr;
    QPushButton *m_tileButton = nullptr;
};
