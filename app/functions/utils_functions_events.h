#pragma once

#include <qv/value.h>

#include <QList>
#include <QString>

#include <optional>

inline const QString kEventMarkerNearBy = QStringLiteral("moduleNearBy");
inline const QString kEventMarkerFence = QStringLiteral("fence");

// An event drawn on the operation bar of one module's day.
struct EventMarker
{
    qint64 timestamp = 0; // milliseconds since the epoch
    QString type;         // kEventMarkerNearBy or kEventMarkerFence
    QString title;
    QString text;

    // {"timestamp", "type", "detail": {"title", "text"}}, for views that carry markers as records.
    qv::RecordMap toRecord() const;
    friend bool operator==(const EventMarker &, const EventMarker &) = default;
};

// The markers of one module's day: one per nearby-equipment encounter (proximity documents, in key
// order, encounters in key order), then one per site entry or exit (log records with `siteEvent`).
// Clock times are the stored seconds read as UTC. A proximity document without the other
// equipment's name shows that module's id instead; a document that names neither, and an encounter
// or event without a numeric time, is left out.
QList<EventMarker> formatIconEvent(const qv::RecordMap &proximity, const qv::RecordMap &siteEvents,
                                   const QString &moduleId);

// The candidate time (ms) in effect at the reference time (ms): the latest one earlier than the
// reference plus 3 h 15 min, else the first candidate; nothing for an empty list.
std::optional<qint64> nearByValue(const QList<qint64> &candidates, qint64 referenceMs);

// Day reference (`ref` of the first detail record) -> that day's `detail` list; a later day with
// the same reference replaces the earlier. Days without detail records or without a text `ref`
// are left out.
qv::RecordMap formatSnapListToDetail(const qv::ValueList &dailyOperations);
