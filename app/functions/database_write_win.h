#pragma once

// Writes to the realtime tree: one multi-path update at the root per call, and push keys for new
// records.

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

// Applies the update at the root and completes once the store has answered: with the store's error
// when it refuses the update (permission, invalid key, malformed update, the app not set up), so a
// caller never shows a refused write as saved. Failures are also printed on the console.
qv::VoidFuture runUpdatesWin(const qv::RecordMap &update);
// Completes when runUpdatesWin has.
qv::VoidFuture runUpdates(const qv::RecordMap &update);
// A new child key under the parent path, made locally; nothing is written.
QString generatePushKeyWin(const QString &parentPath);
