/*
 * Reads log records, module encounters and active fences from the customer's document collections,
 * either once as a future or live into a caller's stream controller. One-shot reads pass a query
 * builder to a shared helper, which resolves the collection first and returns a failed future if
 * that fails; reads needing two conditions run two queries and join the results by document. Live
 * reads begin a call on the controller before anything else, then subscribe, so resolution errors
 * arrive on the stream. The merged log streams keep the latest result of each query in shared
 * state and rebuild the whole merge on every answer.
 */
#include "database_read_default_log.h"

#include "document_records.h"
#include "read_support.h"
#include "user_preferences.h"

#include <qv/number_text.h>

#include <optional>

namespace {

using qv::cloud::Query;
using qv::cloud::QuerySnapshot;

const QString &kLogData = DocumentCollections::logData;
const QString &kProximity = DocumentCollections::logNbModule;
const QString &kFences = DocumentCollections::boundedFence;

using ReadSupport::inPeriod;

// A one-shot read on the collection of the customer in the preferences.
qv::Future<qv::RecordMap> readOnce(const QString &collection, const std::function<Query(const Query &)> &build)
{
    // The builder runs only once the collection is resolved, and before this function returns, so
    // holding it by reference is enough.
    qv::Error error;
    const auto ref = ReadSupport::customerCollection(prefCustomerKey(), collection, &error);
    if (!ref)
        return qv::Future<qv::RecordMap>::failed(error);
    return ReadSupport::readRecords(build(*ref));
}

// The second read over the first, field by field: a document in both keeps its place and holds
// the fields of both, the second's winning.
qv::RecordMap fieldWiseUnion(qv::RecordMap first, const qv::RecordMap &second)
{
    // For example, first {a: {x: 1, y: 2}} with second {a: {y: 3, z: 4}, b: {x: 5}} gives {a: {x:
    // 1, y: 3, z: 4}, b: {x: 5}}.
    for (const auto &e : second) {
        const qsizetype at = first.indexOf(e.key);
        if (at < 0) {
            first.insert(e.key, e.value);
            continue;
        }
        // The fields are merged in a copy, which then replaces the stored value; inserting the
        // second document directly would drop fields that only the first read returned.
        qv::RecordMap merged = first.valueAt(at).toMap();
        for (const auto &field : e.value.toMap())
            merged.insert(field.key, field.value);
        first.valueAt(at) = qv::Value(std::move(merged));
    }
    return first;
}

// The two queries run one after the other, the second once the first has returned.
qv::Future<qv::RecordMap> readUnion(const QString &collection, const std::function<Query(const Query &)> &first,
                                    const std::function<Query(const Query &)> &second)
{
    qv::Error error;
    const auto ref = ReadSupport::customerCollection(prefCustomerKey(), collection, &error);
    if (!ref)
        return qv::Future<qv::RecordMap>::failed(error);
    // Built now and captured by value: the collection reference and the builder belong to this
    // call and may be gone when the first read completes.
    const Query q2 = second(*ref);
    return ReadSupport::thenRun<qv::RecordMap, qv::RecordMap>(
        ReadSupport::readRecords(first(*ref)), [q2](const qv::RecordMap &a) {
            return ReadSupport::readRecords(q2).map([a](const qv::RecordMap &b) { return fieldWiseUnion(a, b); });
        });
}

// The merged log stream of the journey and daily-operation pages: engine on, engine off, site
// entry, site exit, laid over one another in that order.
void subscribeMerged(const QString &customerKey, qv::StreamController<qv::RecordMap> &controller, qint64 start,
                     qint64 end, bool withSite, bool announceEmptySiteParts)
{
    // Begun before the collection is resolved, so a call that fails here still takes the
    // controller over from the previous one.
    auto call = ReadSupport::begin(controller);
    qv::Error error;
    const auto ref = ReadSupport::customerCollection(customerKey, kLogData, &error);
    if (!ref) {
        ReadSupport::addError(controller, error);
        return;
    }

    // Held by shared pointer because the snapshot handlers outlive this function and must all see
    // the same four slots.
    struct Parts
    {
        qv::RecordMap part[4]; // engine on, engine off, site entry, site exit
    };
    auto parts = std::make_shared<Parts>();
    // The merge starts from an empty map each time. Laying a new answer over the previous merge
    // would keep records that have since left a query's result.
    auto updateStream = [parts, controller]() mutable {
        qv::RecordMap merged;
        for (const auto &part : parts->part)
            ReadSupport::setOver(merged, part);
        ReadSupport::add(controller, merged);
    };

    // The position in this list is also the slot in Parts and the layering order. The engine codes
    // must stay first, since leaving out the site queries simply stops the loop after two entries.
    const QList<std::pair<QString, qv::Value>> codes = {
        {QStringLiteral("engiEvent"), EngineStateCode::on},
        {QStringLiteral("engiEvent"), EngineStateCode::off},
        {QStringLiteral("siteEvent"), FenceEventCode::siteEntry},
        {QStringLiteral("siteEvent"), FenceEventCode::siteExit},
    };
    const int queries = withSite ? 4 : 2;
    for (int i = 0; i < queries; ++i) {
        const Query q = inPeriod(ref->whereEqualTo(codes[i].first, codes[i].second), QStringLiteral("DT"), start, end);
        call->add(q.snapshots(
            ReadSupport::uiContext(),
            [call, parts, updateStream, i](const QuerySnapshot &s) mutable {
                // An answer can still arrive after a later call has taken the controller; without
                // this check it would mix the old period into the new stream.
                if (!call->isActive())
                    return;
                // A snapshot replaces its slot whole; the other three keep their last answers.
                parts->part[i] = ReadSupport::recordMapOf(s);
                updateStream();
            },
            [call, controller](const qv::Error &e) mutable {
                // An error is reported but leaves the slots alone, so later answers of the other
                // queries are still merged with what this one last delivered.
                if (call->isActive())
                    ReadSupport::addError(controller, e);
            }));
    }
    // The loop subscribed only slots 0 and 1 here, so clearing slots 2 and 3 changes no data; the
    // two calls matter for the events they emit.
    if (!withSite && announceEmptySiteParts) {
        parts->part[2] = {};
        updateStream();
        parts->part[3] = {};
        updateStream();
    }
}

} // namespace

qv::Future<qv::RecordMap> DrovikaIoTReadLog::getEngiEvent(qint64 start, qint64 end) const
{
    return readOnce(kLogData, [=](const Query &q) {
        return inPeriod(q.whereNotNull(QStringLiteral("engiEvent")), QStringLiteral("DT"), start, end);
    });
}

// Two reads are needed because chained conditions narrow a query: asking for both fields at once
// would miss records that carry just one.
qv::Future<qv::RecordMap> DrovikaIoTReadLog::getFenceEvents(qint64 start, qint64 end) const
{
    return readUnion(
        kLogData,
        [=](const Query &q) { return inPeriod(q.whereNotNull(QStringLiteral("siteEvent")), QStringLiteral("DT"), start, end); },
        [=](const Query &q) { return inPeriod(q.whereNotNull(QStringLiteral("operEvent")), QStringLiteral("DT"), start, end); });
}

// Site events only: unlike getFenceEvents, a record of the module that carries just an
// operation-area event is not returned.
qv::Future<qv::RecordMap> DrovikaIoTReadLog::getFenceEventsFilterModule(qint64 start, qint64 end,
                                                                      const QString &moduleId) const
{
    return readOnce(kLogData, [=](const Query &q) {
        return inPeriod(q.whereEqualTo(QStringLiteral("TL"), moduleId).whereNotNull(QStringLiteral("siteEvent")),
                        QStringLiteral("DT"), start, end);
    });
}

// No event condition, so plain records of the module come back along with those that carry events.
qv::Future<qv::RecordMap> DrovikaIoTReadLog::getOnceLogDataByKey(const QString &moduleId, qint64 start,
                                                               qint64 end) const
{
    return readOnce(kLogData, [=](const Query &q) {
        return inPeriod(q.whereEqualTo(QStringLiteral("TL"), moduleId), QStringLiteral("DT"), start, end);
    });
}

// Encounters are dated by `timeref`, not by the `DT` of the log records.
qv::Future<qv::RecordMap> DrovikaIoTReadLog::getPresenceModule(qint64 start, qint64 end) const
{
    return readOnce(kProximity, [=](const Query &q) { return inPeriod(q, QStringLiteral("timeref"), start, end); });
}

// The module may stand on either side of a pair, and each side needs its own equality query.
// Nothing here sorts the joined result by time.
qv::Future<qv::RecordMap> DrovikaIoTReadLog::getPresenceModuleFilterModule(qint64 start, qint64 end,
                                                                         const QString &moduleId) const
{
    return readUnion(
        kProximity,
        [=](const Query &q) {
            return inPeriod(q.whereEqualTo(QStringLiteral("firstID"), moduleId), QStringLiteral("timeref"), start, end);
        },
        [=](const Query &q) {
            return inPeriod(q.whereEqualTo(QStringLiteral("secondID"), moduleId), QStringLiteral("timeref"), start, end);
        });
}

// Not limited to a period; a fence whose `active` field is missing or not the boolean true is left
// out.
qv::Future<qv::RecordMap> DrovikaIoTReadLog::getActiveFence() const
{
    return readOnce(kFences, [](const Query &q) { return q.whereEqualTo(QStringLiteral("active"), true); });
}

QString DrovikaIoTReadLog::parseGeoPointToString(const qv::GeoPoint &point)
{
    return qv::numberText(point.latitude) + QStringLiteral(", ") + qv::numberText(point.longitude);
}

// Passes false for the empty announcements, so without the site queries the listener hears nothing
// until an engine query answers.
qv::StreamController<qv::RecordMap> DrovikaIoTReadLog::getStreamJornadaOp(const QString &customerKey,
                                                                        qv::StreamController<qv::RecordMap> controller,
                                                                        qint64 start, qint64 end, bool withSite) const
{
    subscribeMerged(customerKey, controller, start, end, withSite, false);
    return controller;
}

qv::StreamController<qv::RecordMap> DrovikaIoTReadLog::getStreamOpDia(const QString &customerKey,
                                                                    qv::StreamController<qv::RecordMap> controller,
                                                                    qint64 start, qint64 end, bool withSite) const
{
    subscribeMerged(customerKey, controller, start, end, withSite, true);
    return controller;
}

QString DrovikaIoTReadLog::moduleForPeriod(const FleetModuleIndex &index, const QString &equipment,
                                           qint64 windowStart, qint64 windowEnd)
{
    const auto it = index.constFind(equipment);
    // An equipment listed without attachments is treated like an unknown one; taking the last
    // entry of an empty map below would be invalid.
    if (it == index.constEnd() || it->isEmpty())
        return {};
    Q_UNUSED(windowStart);
    // The attachment in effect at the window's end: the last one before it, whether it falls
    // inside the window or before it (the equipment kept that module into the window). Only a
    // window before the first attachment has none; it takes the newest.
    const auto after = it->lowerBound(windowEnd);
    // With A attached at 100 and B at 200, a window ending at 200 gives A, because lowerBound
    // stops on B itself and the step back lands on A. Ending at 201 gives B. Ending at 100 finds
    // the first entry, with nothing before it, and falls back to the newest, B.
    return after == it->constBegin() ? it->last() : std::prev(after).value();
}

qv::StreamController<qv::RecordMap> DrovikaIoTReadLog::getStreamLogDataByKey(const QString &customerKey,
                                                                           qv::StreamController<qv::RecordMap> controller,
                                                                           qint64 start, qint64 end,
                                                                           const FilterTable &filters,
                                                                           const FleetModuleIndex &index) const
{
    const qv::RecordMap window = filters.value(0).filtered;
    const QString equipment = filters.value(1).filtered.value(QStringLiteral("option")).toString();
    // The filter window only decides which module is meant; the records themselves are bounded by
    // start and end, which the caller passes separately. An unknown equipment yields an empty id,
    // and the query is still subscribed with it.
    const QString moduleId = moduleForPeriod(index, equipment, window.value(QStringLiteral("start")).toInt(),
                                             window.value(QStringLiteral("finish")).toInt());

    auto call = ReadSupport::begin(controller);
    qv::Error error;
    const auto ref = ReadSupport::customerCollection(customerKey, kLogData, &error);
    if (!ref) {
        ReadSupport::addError(controller, error);
        return controller;
    }
    const Query q = inPeriod(ref->whereEqualTo(QStringLiteral("TL"), moduleId), QStringLiteral("DT"), start, end);
    ReadSupport::pipeQuery(call, controller, q);
    return controller;
}

qv::StreamController<qv::RecordMap> DrovikaIoTReadLog::getOneStreamActiveFilterStorage(
    const QString &collectionPath, qv::StreamController<qv::RecordMap> controller) const
{
    auto call = ReadSupport::begin(controller);
    qv::Error error;
    // Takes a full collection path, so neither the customer key nor the preferences play a part
    // here.
    const auto ref = ReadSupport::collection(collectionPath, &error);
    if (!ref) {
        ReadSupport::addError(controller, error);
        return controller;
    }
    const Query q = ref->whereEqualTo(QStringLiteral("active"), true);
    ReadSupport::pipeQuery(call, controller, q);
    return controller;
}

qv::StreamController<qv::RecordMap> DrovikaIoTReadLog::getTwoStreamActiveFilter(
    const QString &path1, const QString &path2, qv::StreamController<qv::RecordMap> controller) const
{
    // The reader is a temporary destroyed on return, so the live subscriptions must not depend on
    // that object.
    return DrovikaIoTReadWinLive().getTwoStreamActiveFilterWin(path1, path2, std::move(controller));
}

qv::StreamController<FleetFeed> DrovikaIoTReadLog::getListStream(qv::StreamController<FleetFeed> controller,
                                                                 qint64 start, qint64 end,
                                                                 const QString &customerKey) const
{
    return DrovikaIoTReadWinLive().getListStreamWin(std::move(controller), start, end, customerKey);
}
