#pragma once

#include <QStringList>

#include <memory>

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
// A new child key under the parent path, made locally; nothing is written. Within a
// DrawnKeysScope, the keys the scope's change drew on an earlier attempt, in the same order.
QString generatePushKeyWin(const QString &parentPath);

// The keys one change drew for its new entries, kept across the user's attempts to save it: a
// change whose answer was lost and that the user saves again writes the same entries (and, when
// nothing else differs, is the very same write, which the store does once), not new ones.
struct DrawnKeys
{
    QStringList keys;
};

// While it lives, on this thread, generatePushKeyWin hands out the keys of `drawn` before drawing
// (and keeping) new ones. Scopes do not nest.
class DrawnKeysScope
{
public:
    explicit DrawnKeysScope(std::shared_ptr<DrawnKeys> drawn);
    ~DrawnKeysScope();
    DrawnKeysScope(const DrawnKeysScope &) = delete;
    DrawnKeysScope &operator=(const DrawnKeysScope &) = delete;

private:
    std::shared_ptr<DrawnKeys> m_drawn;
};
