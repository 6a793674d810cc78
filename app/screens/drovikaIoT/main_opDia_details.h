#pragma once

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_map.h"
#include "functions/utils_functions_events.h"
#include "functions/utils_functions_table.h"
#include "functions/utils_functions_types.h"
#include "functions/work_bar_selection.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QDate>
#include <QPointer>

class CustomMapView;
class ProgressWorkedChart;
class QStackedWidget;

// Everything the day details dialog shows; it reads nothing itself.
struct DayDetailsInput
{
    bool isWide = true;
    DisplayRow row;
    // typeEqui, brand, model of the row's equipment.
    qv::RecordMap equipment;
    // The module's records of the day as the calling page grouped them: the operation bar.
    QList<qv::RecordMap> dayRecords;
    // module id -> module record (its lastData ends an open run).
    qv::RecordMap modules;
    // The module's log of the day: the track.
    qv::RecordMap dayLog;
    qv::RecordMap activeFences;
    FilterTable filters;
    EquipmentTypeSynonyms synonyms;
    // Nearby-equipment and fence events of the day.
    QList<EventMarker> markers;
};

// Reads, one after another, the day's log, the active fences, the module record, the day's
// encounters and fence events of the module for the local day `day`, into `input`. The first read
// that fails fails the future (ctx: where the steps run; its end drops the rest).
qv::Future<DayDetailsInput> loadDayDetails(QObject *ctx, const QString &module, const QDate &day, DayDetailsInput input);

// One module's day: identification, cards of the row's values, the operation progress bar with the
// day's events and the track on the fleet map. Picking a window on the bar hides the track outside
// it; the map's fence view switches the polygons drawn (track fence names stay the sites').
class DayDetailsDialog : public CardDialog
{
    Q_OBJECT
public:
    // `tiles` null: the installation's tile servers.
    DayDetailsDialog(QWidget *context, DayDetailsInput input, TileProvider *tiles = nullptr);

    const QList<qv::GeoPoint> &cameraPoints() const { return m_cameraPoints; }
    const QList<TrackPoint> &trackRecords() const { return m_trackRecords; }
    const QList<TrackPoint> &trackMarkers() const { return m_trackMarkers; }
    int fenceViewMode() const { return m_fenceViewMode; }
    const WorkBarSelection &selection() const { return m_selection; }
    CustomMapView *mapView() const { return m_map; }
    ProgressWorkedChart *progressBar() const { return m_bar; }

    void onMapEvent(const MapEventMessage &message);
    void onWorkBarSelect(const WorkBarSelection &selection);

private:
    void refresh();
    CustomMapViewConfig mapConfig() const;

    DayDetailsInput m_input;
    qv::RecordMap m_cardData;
    QList<qv::GeoPoint> m_cameraPoints;
    QList<TrackPoint> m_trackRecords;
    QList<TrackPoint> m_trackMarkers;
    int m_fenceViewMode = 0;
    qv::ValueList m_modeFences;
    WorkBarSelection m_selection;

    ProgressWorkedChart *m_bar = nullptr;
    CustomMapView *m_map = nullptr;
};

// Prepares and opens the dialog over `context` without waiting for it to close.
DayDetailsDialog *opDiariaDetails(QWidget *context, const DayDetailsInput &input);
