#pragma once

#include "functions/database_read_win_live.h"
#include "functions/filter_types.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QList>
#include <QMap>
#include <QString>

// For each equipment identification, the modules it carried: attachment time (milliseconds since
// the epoch) to module id. Built by the timeline page from the whole module history.
using FleetModuleIndex = QMap<QString, QMap<qint64, QString>>;

// Telemetry-log, proximity and fence reads of the document database, and the live log streams.
//
// Periods are milliseconds; the stored times (`DT`, `timeref`) are seconds, compared with the start
// truncated to its second and the end's whole minute, both ends included
// (ReadSupport::periodEndSeconds). One-shot reads take the
// customer key from the preferences ("0" when absent); the live streams take it from the caller.
// A live stream subscribes at once into the caller's controller and returns that controller; a
// later call on the same controller ends this call's subscriptions, and a failed subscription
// reaches the listener as an error event.
class DrovikaIoTReadLog
{
public:
    // Records carrying an engine state in the period.
    qv::Future<qv::RecordMap> getEngiEvent(qint64 start, qint64 end) const;
    // Records carrying a site or an operation-area event in the period; a record with both is
    // listed once with the fields of both reads.
    qv::Future<qv::RecordMap> getFenceEvents(qint64 start, qint64 end) const;
    qv::Future<qv::RecordMap> getFenceEventsFilterModule(qint64 start, qint64 end, const QString &moduleId) const;
    qv::Future<qv::RecordMap> getOnceLogDataByKey(const QString &moduleId, qint64 start, qint64 end) const;
    qv::Future<qv::RecordMap> getPresenceModule(qint64 start, qint64 end) const;
    // Encounters where the module is the first or the second of the pair.
    qv::Future<qv::RecordMap> getPresenceModuleFilterModule(qint64 start, qint64 end, const QString &moduleId) const;
    qv::Future<qv::RecordMap> getActiveFence() const;

    // "<latitude>, <longitude>", each the shortest text that reads back as the same double, a whole
    // number with ".0".
    static QString parseGeoPointToString(const qv::GeoPoint &point);

    // Engine-on and engine-off records of the period, with the site entries and exits when
    // withSite; re-emitted merged whenever one query answers. Nothing is emitted before then.
    qv::StreamController<qv::RecordMap> getStreamJornadaOp(const QString &customerKey,
                                                            qv::StreamController<qv::RecordMap> controller,
                                                            qint64 start, qint64 end, bool withSite) const;
    // The same merge; without the site queries the two empty site parts are each emitted at once,
    // so the listener first receives two empty results.
    qv::StreamController<qv::RecordMap> getStreamOpDia(const QString &customerKey,
                                                        qv::StreamController<qv::RecordMap> controller,
                                                        qint64 start, qint64 end, bool withSite) const;
    // The records of the module that carried the equipment chosen in filter 1 (`option`) during the
    // window of filter 0 (`start`, `finish`); see moduleForPeriod.
    qv::StreamController<qv::RecordMap> getStreamLogDataByKey(const QString &customerKey,
                                                               qv::StreamController<qv::RecordMap> controller,
                                                               qint64 start, qint64 end,
                                                               const FilterTable &filters,
                                                               const FleetModuleIndex &index) const;
    // The module attached last before windowEnd (end excluded): the last attachment within
    // [windowStart, windowEnd), else the one the equipment carried into the window; for a window
    // before the first attachment, the newest one; the empty text when the equipment is unknown.
    static QString moduleForPeriod(const FleetModuleIndex &index, const QString &equipment,
                                   qint64 windowStart, qint64 windowEnd);

    // The active documents of a collection (such as customerData/<bid>/boundedFence), followed live.
    qv::StreamController<qv::RecordMap> getOneStreamActiveFilterStorage(const QString &collectionPath,
                                                                        qv::StreamController<qv::RecordMap> controller) const;

    // Forwarders to the realtime reader, handing back its stream without waiting.
    qv::StreamController<qv::RecordMap> getTwoStreamActiveFilter(const QString &path1, const QString &path2,
                                                                 qv::StreamController<qv::RecordMap> controller) const;
    qv::StreamController<FleetFeed> getListStream(qv::StreamController<FleetFeed> controller, qint64 start,
                                                  qint64 end, const QString &customerKey) const;
};
