/*
 * Extends the base map view for full-screen use, with equipment pins tinted by efficiency, a
 * storable camera position and a switch between a following and a fixed camera. The owner's fields
 * are kept in m_fields and translated into a base config; the overrides here read m_fields
 * directly while the base class builds. m_camera is the shared camera state: map signals feed it,
 * the two buttons store it, and the step after a build asks it which move to make. Pin taps and
 * bar selections travel back to the owner as messages.
 */
#include "components/custom_map_fullscreen.h"

#include "components/custom_elements_ui_icons.h"
#include "functions/drovikaIoTFunctions/fun_main_opUltReg_fullscreen.h"
#include "functions/map_projection.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_geo.h"

#include <qv/clock.h>

#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

const QColor kDarkButton(0x01, 0x0B, 0x40);
constexpr int kEdge = 15;
constexpr int kGap = 10;
constexpr int kSaveSide = 30;

} // namespace

QColor CustomMapViewForFullscreen::markerDiscColour(const qv::Value &efficiency, const qv::ValueList &efThresholds)
{
    const std::optional<double> e = efficiencyOf(efficiency);
    if (!e)
        return Qt::white;
    // The default branch gives orange to a known efficiency that is tinted neither red nor green;
    // an unknown one has already returned white.
    switch (efficiencyTint(e, efThresholds)) {
    case EfficiencyTint::Red: return QColor(0xEF, 0x9A, 0x9A);
    case EfficiencyTint::Green: return QColor(0xA5, 0xD6, 0xA7);
    default: return QColor(0xFF, 0xCC, 0x80);
    }
}

const QString CustomMapViewForFullscreen::kTipSave = QStringLiteral("Salvar posição atual do mapa.");
const QString CustomMapViewForFullscreen::kTipDynamic =
    QStringLiteral("Mapa dinâmico: Posição do mapa acompanha atualizações.");
const QString CustomMapViewForFullscreen::kTipFixed = QStringLiteral("Mapa fixo: A posição do mapa permanece fixa.");

// The base starts from an empty config because virtual calls made during its construction would
// not reach this class. The real fields follow in the rebuild at the end, once both buttons exist
// and the signals are connected.
CustomMapViewForFullscreen::CustomMapViewForFullscreen(const CustomMapViewForFullscreenConfig &config, QWidget *parent,
                                                       TileProvider *tiles)
    : CustomMapView(CustomMapViewConfig{}, parent, tiles), m_fields(config), m_camera(config.savedCamera)
{
    m_save = mapRoundButton(MaterialSymbol::save, kDarkButton, kTipSave, this);
    m_save->setObjectName(QStringLiteral("saveMapPosition"));
    m_save->setFixedSize(kSaveSide, kSaveSide);
    m_save->setIcon(materialIcon(MaterialSymbol::save, 13, Qt::white));
    m_save->setIconSize(QSize(13, 13));
    // The radius must be half of kSaveSide, 15 for 30, to keep the button round. The replacement
    // works on the literal text of the shared button style, so a different radius there would
    // leave this line without effect.
    m_save->setStyleSheet(m_save->styleSheet().replace(QStringLiteral("border-radius: 20px"),
                                                       QStringLiteral("border-radius: 15px")));
    m_mode = mapRoundButton(MaterialSymbol::gpsNotFixed, kDarkButton, kTipDynamic, this);
    m_mode->setObjectName(QStringLiteral("mapCameraMode"));
    connect(m_save, &QPushButton::clicked, this, &CustomMapViewForFullscreen::saveCurrentPosition);
    connect(m_mode, &QPushButton::clicked, this, &CustomMapViewForFullscreen::toggleMode);

    connect(map(), &TileMapWidget::cameraChanged, this, [this] {
        const qv::GeoPoint centre = map()->centre();
        m_camera.cameraChanged(centre.latitude, centre.longitude, map()->zoom());
    });
    // The drag is recorded before the build because beforeBuild reads positionDragged() to decide
    // whether the save button shows.
    connect(map(), &TileMapWidget::dragFinished, this, [this] {
        m_camera.dragEnded();
        build();
    });
    connect(map(), &TileMapWidget::markerClicked, this, &CustomMapViewForFullscreen::markerTapped);
    CustomMapView::rebuild(baseConfig(m_fields));
}

// Equipment markers are left out on purpose: buildEquipmentMarkers draws them from m_fields, which
// also carries their efficiency.
CustomMapViewConfig CustomMapViewForFullscreen::baseConfig(const CustomMapViewForFullscreenConfig &config)
{
    CustomMapViewConfig base;
    base.spareFlag = config.spareFlag;
    base.cameraPoints = config.cameraPoints;
    base.trackRecords = config.trackRecords;
    base.trackMarkers = config.trackMarkers;
    base.fences = config.fences;
    base.trackMode = config.trackMode;
    base.onMapEvent = config.onMapEvent;
    base.showProgressButton = true;
    base.filter = config.filter;
    base.moduleKey = config.moduleKey;
    base.typeEquiSynonyms = config.typeEquiSynonyms;
    return base;
}

void CustomMapViewForFullscreen::rebuild(const CustomMapViewForFullscreenConfig &config)
{
    // Must come before the base rebuild, whose overrides read m_fields and would otherwise draw
    // the previous data.
    m_fields = config;
    CustomMapView::rebuild(baseConfig(config));
}

void CustomMapViewForFullscreen::send(const MapEventMessage &message) const
{
    if (m_fields.onMapEvent)
        m_fields.onMapEvent(message);
}

void CustomMapViewForFullscreen::beforeBuild()
{
    // Without a day track there is nothing for the progress card to show.
    if (m_fields.trackRecords.isEmpty())
        resetProgress();
    // m_save is created before m_mode, so this one test covers both buttons.
    if (m_mode) {
        const bool dynamic = m_camera.dynamicMode();
        m_mode->setIcon(materialIcon(dynamic ? MaterialSymbol::gpsNotFixed : MaterialSymbol::gpsFixed, 22, Qt::white));
        m_mode->setToolTip(dynamic ? kTipDynamic : kTipFixed);
        m_mode->setVisible(!legendOpen());
        m_save->setVisible(!legendOpen() && m_camera.positionDragged());
    }
}

// Keeps m_markerModules parallel to the pins, so that a tapped index leads to its module. Skipped
// records enter neither list: if the second of three has no position, the third becomes pin 1 and
// its TL is entry 1. This relies on the layer arriving empty.
void CustomMapViewForFullscreen::buildEquipmentMarkers(MapLayer &pins)
{
    m_markerModules.clear();
    for (const FullscreenMarker &entry : std::as_const(m_fields.equipmentMarkers)) {
        const GeoLocRecord &record = entry.record;
        const auto position = equipmentPosition(&record);
        if (!position)
            continue;
        // An empty module key lets all equipment through; otherwise only the chosen module keeps
        // its pin.
        if (!m_fields.moduleKey.isEmpty() && record.TL != m_fields.moduleKey)
            continue;
        MapMarker marker;
        marker.world = WebMercator::project(*position);
        marker.sprite = pinSprite(record.typeEqui, markerDiscColour(entry.efficiency, m_fields.efThresholds),
                                  record.fleetid.isEmpty() ? QStringLiteral("-") : record.fleetid);
        // DT is in seconds and is scaled to milliseconds, so 3600 becomes 3600000. Without a DT
        // the whole tooltip, fleet id included, is a single dash.
        marker.tooltip = record.DT ? record.fleetid + QLatin1Char('\n')
                + qv::Clock::utcFromMs(*record.DT * 1000).toString(QStringLiteral("HH:mm")) + QLatin1Char('\n')
                + record.HM.displayText()
                                   : QStringLiteral("-");
        pins.markers.append(marker);
        m_markerModules.append(record.TL);
    }
}

void CustomMapViewForFullscreen::arrangeLayers(QList<MapLayer> &layers)
{
    // After the swap, list positions no longer match the Layer enum: equipment pins sit at 4 and
    // track markers at 3. markerTapped therefore compares with kEquipmentLayer, which has to
    // follow this order.
    layers.swapItemsAt(PinLayer, TrackMarkerLayer);
}

void CustomMapViewForFullscreen::cameraFitStep()
{
    // The centre inserts the map into a page that may not be on screen yet: the step waits for the
    // show instead of being lost, or the first positioning would wait for the next bundle.
    if (!isVisible()) {
        m_stepWaiting = true;
        return;
    }
    m_stepWaiting = false;
    const FullscreenCamera::Move move = m_camera.cameraStep(m_fields.trackMode);
    applyMove(move);
    emit cameraStepped(move);
}

void CustomMapViewForFullscreen::showEvent(QShowEvent *event)
{
    CustomMapView::showEvent(event);
    // Qt already reports the widget as visible inside its show event, so the delayed step runs now
    // instead of being put off again. Several steps missed while hidden collapse into this one.
    if (m_stepWaiting)
        cameraFitStep();
}

// Any move other than these two leaves the camera where it is.
void CustomMapViewForFullscreen::applyMove(FullscreenCamera::Move move)
{
    if (move == FullscreenCamera::Move::ToSaved) {
        const CameraPosition &saved = m_camera.savedPosition();
        map()->setCamera(qv::GeoPoint{saved.latitude, saved.longitude}, saved.zoom);
    } else if (move == FullscreenCamera::Move::Recentre) {
        map()->setCamera(calcularCentro(m_fields.cameraPoints), calcularZoom(m_fields.cameraPoints));
    }
}

// In track mode a tap on any equipment pin leaves the detail view; otherwise it asks for the
// tapped module's detail. The mode itself changes only when the owner rebuilds with a new
// trackMode.
void CustomMapViewForFullscreen::markerTapped(int layer, int index)
{
    if (layer != kEquipmentLayer || index < 0 || index >= m_markerModules.size())
        return;
    if (m_fields.trackMode) {
        send({MapCommand::DetailMapOff});
        closeProgress();
    } else {
        send({MapCommand::DetailMapOn, m_markerModules.at(index)});
    }
}

void CustomMapViewForFullscreen::onWorkBarSelect(const WorkBarSelection &selection)
{
    send({MapCommand::WorkBarMapFilter, selection.toList()});
    CustomMapView::onWorkBarSelect(selection);
}

// The key comes from the first track record, not from the module filter, so the card follows the
// track on screen.
QString CustomMapViewForFullscreen::progressModuleKey() const
{
    if (m_fields.trackRecords.isEmpty())
        return {};
    return valueText(m_fields.trackRecords.first().value(QStringLiteral("TL")));
}

// Sets the mode button at the right edge with the smaller save button centred beside it. For a 40
// high row and bottom at 500, the mode button's top is 460, the save button's 465, and bottom
// becomes 450 for the next control.
void CustomMapViewForFullscreen::placeRightControls(int &bottom, int &rightGroupWidth)
{
    if (!m_mode)
        return;
    const int right = width() - kEdge;
    const int rowHeight = m_mode->height();
    m_mode->move(right - m_mode->width(), bottom - rowHeight);
    m_save->move(right - m_mode->width() - kGap - m_save->width(), bottom - rowHeight + (rowHeight - m_save->height()) / 2);
    m_mode->raise();
    m_save->raise();
    rightGroupWidth = std::max(rightGroupWidth, m_mode->width() + kGap + m_save->width());
    bottom -= rowHeight + kGap;
}

// The new state is written first and takes effect in the view only once the write succeeds. The
// position is captured by value, so camera changes during the write don't alter what is recorded
// as stored.
void CustomMapViewForFullscreen::toggleMode()
{
    const CameraPosition stored = m_camera.toggleMode();
    QPointer<CustomMapViewForFullscreen> self = this;
    saveCustomPosZoomFullScreen(stored.toJson())
        .then(this,
              [self, stored](const qv::Unit &) {
                  // The reply may arrive after the view was destroyed or hidden; it is then
                  // dropped without touching the camera or emitting cameraStored.
                  if (!self || !self->isVisible())
                      return;
                  self->m_camera.positionStored(stored);
                  self->build();
                  self->applyMove(self->m_camera.atualizarMapa(true, true, self->m_fields.trackMode));
                  emit self->cameraStored();
              },
              [](const qv::Error &) {});
}

// Follows the same path as toggleMode but applies no camera move afterwards. The build refreshes
// the save button from the updated camera state.
void CustomMapViewForFullscreen::saveCurrentPosition()
{
    const CameraPosition current = m_camera.currentPosition();
    QPointer<CustomMapViewForFullscreen> self = this;
    saveCustomPosZoomFullScreen(current.toJson())
        .then(this,
              [self, current](const qv::Unit &) {
                  if (!self || !self->isVisible())
                      return;
                  self->m_camera.positionStored(current);
                  self->build();
                  emit self->cameraStored();
              },
              [](const qv::Error &) {});
}
