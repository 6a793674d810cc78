#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QList>
#include <QString>

// The latest-records feed: [0] engine-on records of the period, [1] active modules, [2] engine
// records (accumulated), [3] engine and site records (accumulated), [4] maintenance states that
// name their equipment (`fleetid`).
using FleetFeed = QList<qv::RecordMap>;

// Live reads of the realtime tree, and the latest-records feed.
//
// Each call subscribes at once into the caller's controller and returns it; each value event adds
// one result unless the controller is closed. A later call on the same controller ends this
// call's subscriptions (nothing piles up when a page rebuilds), and a failed subscription reaches
// the listener as an error event.
class DrovikaIoTReadWinLive
{
public:
    // The children of the node whose `active` is true, by key; an absent node is an empty map.
    qv::StreamController<qv::RecordMap> getOneStreamActiveFilterWin(const QString &path,
                                                                    qv::StreamController<qv::RecordMap> controller) const;
    // The node itself (a record such as customer/<bid>/info, or records by key).
    qv::StreamController<qv::RecordMap> getOneStreamNoFilterWin(const QString &path,
                                                                qv::StreamController<qv::RecordMap> controller) const;
    // An array node's active entries by number, holes null; an absent node is an empty list.
    qv::StreamController<qv::ValueList> getListStreamActiveFilterWin(const QString &path,
                                                                     qv::StreamController<qv::ValueList> controller) const;
    // The active children of two nodes in one map. The path whose event arrives is laid first and
    // the other one's latest value over it, so a key under both takes the other path's record.
    qv::StreamController<qv::RecordMap> getTwoStreamActiveFilterWin(const QString &path1, const QString &path2,
                                                                    qv::StreamController<qv::RecordMap> controller) const;
    // The active modules of the customer in the preferences, read when the stream is listened to,
    // not when it is made. The stream owns its controller; leaving it ends the subscription.
    qv::StreamController<qv::RecordMap> getModuleStreamWin() const;

    // Starts a feed for the period (milliseconds) and customer on a broadcast controller. Its five
    // empty maps go at once to whoever already listens; after that every query result re-emits all
    // five maps. An emitted list never changes afterwards.
    qv::StreamController<FleetFeed> getListStreamWin(qv::StreamController<FleetFeed> controller, qint64 start,
                                                     qint64 end, const QString &customerKey) const;
};
