#pragma once

#include <qv/value.h>

#include <QList>
#include <QString>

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
