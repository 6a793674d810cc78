#pragma once

// Writes to the realtime tree: one multi-path update at the root per call, and push keys for new
// records.

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

// Hands the update to the realtime client and completes at once, without waiting for the store.
// An update the client refuses before sending (overlapping paths, invalid keys or values, the app
// not set up) fails the returned future; one the store refuses later is printed on the console.
qv::VoidFuture runUpdatesWin(const qv::RecordMap &update);
// Completes when runUpdatesWin has.
qv::VoidFuture runUpdates(const qv::RecordMap &update);
// A new child key under the parent path, made locally; nothing is written.
QString generatePushKeyWin(const QString &parentPath);
