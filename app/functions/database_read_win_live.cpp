/*
 * Feeds caller-supplied controllers from live subscriptions on the realtime tree and, for the
 * combined feed, on document queries as well. A stream starts with ReadSupport::begin, whose call
 * object then holds the subscriptions and tells each callback whether it may still deliver. Tree
 * values pass through followTree to a callback that converts them to a map or list and skips
 * values that do not convert. Streams with several sources keep the latest data in a shared object
 * that their callbacks update before emitting.
 */
#include "database_read_win_live.h"

#include "cloud_access.h"
#include "document_records.h"
#include "read_support.h"
#include "user_preferences.h"

#include <qv/cloud/cloud_app.h>

#include <array>
#include <functional>

namespace {

using qv::cloud::DatabaseReference;
using qv::cloud::DataSnapshot;
using qv::cloud::QuerySnapshot;

DatabaseReference activeOnly(const DatabaseReference &ref)
{
    return ref.orderByChild(QStringLiteral("active")).equalTo(true);
}

// Follows one node (or query) of the tree and hands each value to onValue, which checks its shape.
template<class T>
void followTree(const std::shared_ptr<ReadSupport::Call> &call, qv::StreamController<T> controller,
                const std::function<DatabaseReference(const DatabaseReference &)> &build,
                const QString &path, std::function<void(const qv::Value &)> onValue)
{
    // Without a database nothing is subscribed; the listener learns of it through an error event,
    // as the calling methods return the controller either way.
    auto realtime = CloudAccess::realtimeDatabase();
    if (!realtime) {
        ReadSupport::addError(controller, CloudAccess::notReadyError(qv::cloud::kWindowsAppName));
        return;
    }
    DatabaseReference ref = realtime->ref().child(path);
    if (build)
        ref = build(ref);
    // The call takes the subscription, so one call can hold several and end them together. An
    // event that still arrives after that is stopped by isActive.
    call->add(ref.onValue(
        ReadSupport::uiContext(),
        [call, onValue = std::move(onValue)](const DataSnapshot &s) {
            if (call->isActive())
                onValue(s.value);
        },
        [call, controller](const qv::Error &e) mutable {
            if (call->isActive())
                ReadSupport::addError(controller, e);
        }));
}

qv::StreamController<qv::RecordMap> mapStream(const QString &path, qv::StreamController<qv::RecordMap> controller,
                                              const std::function<DatabaseReference(const DatabaseReference &)> &build)
{
    // begin belongs here and not in followTree: a stream with several sources must begin once, or
    // each source would end the one before it.
    auto call = ReadSupport::begin(controller);
    followTree(call, controller, build, path, [controller](const qv::Value &value) mutable {
        // A plain value where records are expected has nothing to show; the event is dropped.
        if (auto records = ReadSupport::treeValueAsMap(value))
            ReadSupport::add(controller, *records);
    });
    return controller;
}

} // namespace

qv::StreamController<qv::RecordMap> DrovikaIoTReadWinLive::getOneStreamActiveFilterWin(
    const QString &path, qv::StreamController<qv::RecordMap> controller) const
{
    return mapStream(path, std::move(controller), activeOnly);
}

qv::StreamController<qv::RecordMap> DrovikaIoTReadWinLive::getOneStreamNoFilterWin(
    const QString &path, qv::StreamController<qv::RecordMap> controller) const
{
    return mapStream(path, std::move(controller), {});
}

qv::StreamController<qv::ValueList> DrovikaIoTReadWinLive::getListStreamActiveFilterWin(
    const QString &path, qv::StreamController<qv::ValueList> controller) const
{
    // Follows the same steps as mapStream with a list as the result; a value that cannot be read
    // as a list emits nothing.
    auto call = ReadSupport::begin(controller);
    followTree(call, controller, activeOnly, path, [controller](const qv::Value &value) mutable {
        if (auto items = ReadSupport::treeValueAsList(value))
            ReadSupport::add(controller, *items);
    });
    return controller;
}

qv::StreamController<qv::RecordMap> DrovikaIoTReadWinLive::getTwoStreamActiveFilterWin(
    const QString &path1, const QString &path2, qv::StreamController<qv::RecordMap> controller) const
{
    auto call = ReadSupport::begin(controller);
    struct Latest
    {
        qv::RecordMap of[2];
    };
    // Both callbacks share this object, which lives as long as one of them does. A path that has
    // not delivered yet counts as an empty map.
    auto latest = std::make_shared<Latest>();
    const QString paths[2] = {path1, path2};
    for (int i = 0; i < 2; ++i) {
        followTree(call, controller, activeOnly, paths[i], [latest, controller, i](const qv::Value &value) mutable {
            auto records = ReadSupport::treeValueAsMap(value);
            if (!records)
                return;
            // Stored before merging, so the other path's next event sees it. If path1 has {a: 1}
            // and path2 then delivers {a: 2, b: 3}, the result is {a: 1, b: 3}; a later event of
            // path1 with {a: 1} gives {a: 2, b: 3}.
            latest->of[i] = *records;
            qv::RecordMap merged = latest->of[i];
            ReadSupport::setOver(merged, latest->of[1 - i]);
            ReadSupport::add(controller, merged);
        });
    }
    return controller;
}

qv::StreamController<qv::RecordMap> DrovikaIoTReadWinLive::getModuleStreamWin() const
{
    qv::StreamController<qv::RecordMap> own;
    own.setOnListen([own]() mutable {
        // Once is enough; dropping the hook also drops its hold on the controller.
        own.setOnListen({});
        // Reading the key inside the hook is what makes the stream follow the customer set at the
        // time of listening.
        const QString customerKey = prefCustomerKey();
        if (!CloudAccess::isTreeKey(customerKey)) {
            ReadSupport::addError(own, CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey));
            return;
        }
        mapStream(QStringLiteral("customer/") + customerKey + QStringLiteral("/module"), own, activeOnly);
    });
    return own;
}

qv::StreamController<FleetFeed> DrovikaIoTReadWinLive::getListStreamWin(qv::StreamController<FleetFeed> controller,
                                                                      qint64 start, qint64 end,
                                                                      const QString &customerKey) const
{
    auto call = ReadSupport::begin(controller);

    struct Feed
    {
        std::array<qv::RecordMap, 5> maps;
    };
    // All callbacks below write to this one object without a lock; each subscription is given the
    // same uiContext, and a new one has to keep to that.
    auto feed = std::make_shared<Feed>();
    // The list holds the maps themselves; they are implicitly shared, so a later update detaches
    // the feed's copy and a list already handed out stays as it was.
    auto publish = [feed, controller]() mutable {
        ReadSupport::add(controller, FleetFeed(feed->maps.begin(), feed->maps.end()));
    };
    publish();

    qv::Error error;
    const auto logData = ReadSupport::customerCollection(customerKey, DocumentCollections::logData, &error);
    const auto maintLast = ReadSupport::customerCollection(customerKey, DocumentCollections::maintLast, &error);
    // Both collections are required: if either is missing, the listener gets the error after the
    // five empty maps, and not even the module node is followed.
    if (!logData || !maintLast) {
        ReadSupport::addError(controller, error);
        return controller;
    }
    // Reports the error and leaves the call alone, so the other subscriptions are not ended here.
    // The module node has its own handler in followTree.
    auto onError = [call, controller](const qv::Error &e) mutable {
        if (call->isActive())
            ReadSupport::addError(controller, e);
    };

    // Captures by reference, which is sound only because it is used before this method returns;
    // the callbacks that outlive the method capture by value.
    const auto logQuery = [&](const QString &field, const qv::Value &code) {
        return ReadSupport::inPeriod(logData->whereEqualTo(field, code), QStringLiteral("DT"), start, end)
            .orderBy(QStringLiteral("DT"), true);
    };
    // Adds or replaces records but removes none, so a record that drops out of its query stays in
    // maps 2 and 3 until the feed is started anew. Each call emits, so one engine-on snapshot
    // produces three lists: after map 0, after map 2 and after map 3.
    auto accumulate = [feed, publish](int map, const qv::RecordMap &incoming) mutable {
        ReadSupport::setOver(feed->maps[map], incoming);
        publish();
    };

    // Each log query is opened once; its result feeds every map that draws on it, in map order.
    call->add(logQuery(QStringLiteral("engiEvent"), EngineStateCode::on)
                  .snapshots(ReadSupport::uiContext(),
                             [call, feed, publish, accumulate](const QuerySnapshot &s) mutable {
                                 if (!call->isActive())
                                     return;
                                 const qv::RecordMap records = ReadSupport::recordMapOf(s);
                                 // Assigned, not accumulated: map 0 mirrors the current query
                                 // result, and a record that leaves the query leaves the map.
                                 feed->maps[0] = records;
                                 publish();
                                 accumulate(2, records);
                                 accumulate(3, records);
                             },
                             onError));

    followTree(call, controller, activeOnly, QStringLiteral("customer/") + customerKey + QStringLiteral("/module"),
               [feed, publish](const qv::Value &value) mutable {
                   auto modules = ReadSupport::treeValueAsMap(value);
                   if (!modules)
                       return;
                   // Replaces the whole map, so a module that is no longer active disappears. A
                   // value that is not a map returns earlier and keeps the previous modules.
                   feed->maps[1] = *modules;
                   publish();
               });

    call->add(logQuery(QStringLiteral("engiEvent"), EngineStateCode::off)
                  .snapshots(ReadSupport::uiContext(),
                             [call, accumulate](const QuerySnapshot &s) mutable {
                                 if (!call->isActive())
                                     return;
                                 const qv::RecordMap records = ReadSupport::recordMapOf(s);
                                 accumulate(2, records);
                                 accumulate(3, records);
                             },
                             onError));

    // An equality query takes one code, so entry and exit are two subscriptions that both add to
    // map 3.
    for (const qint64 code : {FenceEventCode::siteEntry, FenceEventCode::siteExit}) {
        call->add(logQuery(QStringLiteral("siteEvent"), code)
                      .snapshots(ReadSupport::uiContext(),
                                 [call, accumulate](const QuerySnapshot &s) mutable {
                                     if (call->isActive())
                                         accumulate(3, ReadSupport::recordMapOf(s));
                                 },
                                 onError));
    }

    // This collection is followed whole; start and end do not limit the maintenance states.
    call->add(maintLast->snapshots(ReadSupport::uiContext(),
                             [call, feed, publish](const QuerySnapshot &s) mutable {
                                 if (!call->isActive())
                                     return;
                                 qv::RecordMap states;
                                 for (const auto &doc : s.docs) {
                                     // Only states that name their equipment belong on the dashboard.
                                     if (!doc.data.value(QStringLiteral("fleetid")).isNull())
                                         states.insert(doc.id, qv::Value(doc.data));
                                 }
                                 // Built anew from each snapshot, so a state that loses its
                                 // fleetid also leaves the feed.
                                 feed->maps[4] = states;
                                 publish();
                             },
                             onError));
    return controller;
}
