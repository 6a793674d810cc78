#pragma once

#include "functions/database_read_default_log.h"
#include "functions/utils_functions_table.h"

#include <qv/value.h>

#include <QList>
#include <QString>
#include <QStringList>

// Log records classified for the day track, the timeline and the operations centre.

// A log record with three keys added by eventGenAnalisys:
//   "distance" double  metres to the next track point; 0.0 on engine records (`ST` or `engiEvent`)
//                      and on the last of two or more points; absent when this or the next point
//                      has no readable position, and on a point alone in its list
//   "fence"    text    name of the first fence of the list whose polygon holds the position, or ""
//   "gp"       text    "Deslocamento", "Permanência", "Motor Desligado", "Interação" or "Motor Ligado"
using TrackPoint = qv::RecordMap;

inline const QString kTrackMovement = QStringLiteral("Deslocamento");
inline const QString kTrackStay = QStringLiteral("Permanência");
inline const QString kTrackEngineOff = QStringLiteral("Motor Desligado");
inline const QString kTrackInteraction = QStringLiteral("Interação");
inline const QString kTrackEngineOn = QStringLiteral("Motor Ligado");

// Movement thresholds of eventGenAnalisys, metres: a plain position farther than this from the
// next one is movement (equal is a stay).
inline constexpr double kWideMovementMetres = 100.0;
inline constexpr double kNarrowMovementMetres = 15.0;

// Haversine great-circle distance in metres (earth radius 6,371,000 m); degrees in.
double calculateDistance(double lat1, double lon1, double lat2, double lon2);

// Writes "distance" into the records and returns them in order. Fence exit records written by the
// re-tagging (isFenceExitRecord) are no track points: they are left out of the result, untouched,
// and the distance runs to the next record that is one.
QList<TrackPoint> normalizeEventData(QList<qv::RecordMap> &records);

// normalizeEventData, then "fence" and "gp" for every track point. `fences` as normalizeGeoJSON
// gives them ({name, geoJSON: vertices as points or {lat, lng}}); an unreadable fence or vertex is
// skipped and logged. wide: the 100 m movement threshold, else 15 m. Writes into the records;
// returns the track points (all records but fence exit records) in order: tracks are drawn from
// this list, since an exit record's copied position would send the line back to a later place.
QList<TrackPoint> eventGenAnalisys(QList<qv::RecordMap> &records, const qv::ValueList &fences, bool wide);

// The timeline of one equipment: its module's log merged into events (engine on and off,
// interaction, movement and stays inside fences), each with start, end, hour meters and fence.

// Labels of the timeline's cells.
namespace TimelineLabel {
inline const QString fleetid = QStringLiteral("Identificação\n(N. Frota, série, TAG...)");
inline const QString typeEqui = QStringLiteral("Tipo de\nequip.");
inline const QString brand = QStringLiteral("Fabricante");
inline const QString model = QStringLiteral("Modelo");
inline const QString module = QStringLiteral("Módulo");
inline const QString date = QStringLiteral("Data");
inline const QString start = QStringLiteral("Hora\ninicial");
inline const QString end = QStringLiteral("Hora\nfinal");
inline const QString interval = QStringLiteral("Intervalo\ntotal (min)");
inline const QString firstHM = QStringLiteral("Horímetro\ninicial");
inline const QString lastHM = QStringLiteral("Horímetro\nfinal");
inline const QString opTotal = QStringLiteral("Operação\ntotal (h)");
inline const QString event = QStringLiteral("Evento");
inline const QString fence = QStringLiteral("Cerca");
} // namespace TimelineLabel

// The event suffixes: movement into another fence, movement within the same one, a stay.
inline const QString kToSiteSuffix = QStringLiteral(" para o site");
inline const QString kWithinSiteSuffix = QStringLiteral(" dentro do site");
inline const QString kAtSiteSuffix = QStringLiteral(" no site");

// A point that follows a stay by at most this many seconds belongs to the stay.
inline constexpr qint64 kStayMergeSeconds = 600;

// The 14 timeline columns; `newest` and `data` are empty until setOpDiaFleet fills them.
ColumnSpecTable linhaTempoColumns();

// Module-history entries (key "<module>-<suffix>", in the reader's order) as identification ->
// history time -> module id; a later entry with the same identification and time wins. Times that
// are texts are read as whole numbers; an entry whose time reads as none is left out (logged once).
FleetModuleIndex histModuleFleetNormalize(const qv::RecordMap &history);
// The identifications of the entries in the order they are first met: the equipment choices, the
// first being the default choice.
QStringList histModuleFleetIds(const qv::RecordMap &history);
// The module attached last to the equipment, whatever the period; "" when the equipment is unknown.
QString latestModuleOf(const FleetModuleIndex &index, const QString &fleetId);

// Merges the track points (time order) into events, in place: each appended point gains `DTi`,
// is closed (`DTf`, `HMf`, `GLf`) by the next event appended or by the last point, and movement
// and stay events gain their suffix. Returns the positions of the events in `points`.
QList<qsizetype> formatEventData(QList<TrackPoint> &points);

// One timeline row, keyed by the column labels; dates and clock times are UTC.
DisplayRow normalizeLinhaTemp(const qv::RecordMap &event, const ColumnSpecTable &columns);

// Everything one data event of the timeline shows.
struct TimelineView
{
    // The records in time order without fence exit records, positions without fix replaced by
    // the last known one: the track line.
    QList<TrackPoint> trackRecords;
    // The classified points with the event fields written into them: the track markers.
    QList<TrackPoint> trackMarkers;
    QList<qv::GeoPoint> cameraPoints;
    // The rows left after the search text.
    QList<DisplayRow> rows;
};

// The whole computation of one data event: records sorted by `DT`, positions and camera points
// (the fences' vertices when no record has a position), classification, events, rows and the
// search. Pure; safe on a worker thread.
TimelineView computeTimeline(qv::RecordMap records, const qv::ValueList &modeFences, bool wideMovement,
                             const ColumnSpecTable &columns, const QString &searchQuery);
