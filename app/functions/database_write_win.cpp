/*
 * Sends multi-path updates to the realtime tree and supplies push keys for new entries. The
 * updates hold no state of their own, whereas key drawing reads a thread-local record that
 * DrawnKeysScope fills and clears, so a repeated save meets its earlier keys again.
 */
#include "database_write_win.h"

#include "functions/cloud_access.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/push_key.h>
#include <qv/cloud/realtime_database.h>
#include <qv/console.h>

qv::VoidFuture runUpdatesWin(const qv::RecordMap &update)
{
    auto tree = CloudAccess::realtimeDatabase();
    if (!tree)
        return qv::VoidFuture::failed(CloudAccess::notReadyError(qv::cloud::kWindowsAppName));
    const qv::VoidFuture confirmation = tree->update(update);
    // The caller learns the store's answer; the console keeps the line for failures nobody awaits.
    confirmation.onComplete([](const qv::Unit *, const qv::Error *error) {
        if (error)
            qv::consolePrint(QStringLiteral("Error during realtime update: %1").arg(error->message));
    });
    return confirmation;
}

qv::VoidFuture runUpdates(const qv::RecordMap &update)
{
    return runUpdatesWin(update);
}

namespace {

struct ScopeState
{
    DrawnKeys *drawn = nullptr;
    qsizetype handedOut = 0;
};

thread_local ScopeState t_scope;

QString drawPushKey(const QString &parentPath)
{
    if (auto tree = CloudAccess::realtimeDatabase())
        return tree->ref(parentPath).pushKey();
    // Keys need no store; before the set-up they come from a maker of this process.
    static qv::cloud::PushKeyGenerator standalone;
    return standalone.next(qv::Clock::nowMs());
}

} // namespace

QString generatePushKeyWin(const QString &parentPath)
{
    if (!t_scope.drawn)
        return drawPushKey(parentPath);
    // With two kept keys, the first two calls return them; the third draws a new key and appends
    // it, leaving the position equal to the list size again.
    if (t_scope.handedOut < t_scope.drawn->keys.size())
        return t_scope.drawn->keys.at(t_scope.handedOut++);
    const QString key = drawPushKey(parentPath);
    t_scope.drawn->keys.append(key);
    ++t_scope.handedOut;
    return key;
}

DrawnKeysScope::DrawnKeysScope(std::shared_ptr<DrawnKeys> drawn) : m_drawn(std::move(drawn))
{
    // The position starts at 0, so every attempt replays from the first key. The thread-local
    // pointer does not own the list; m_drawn keeps it alive until the destructor clears the
    // pointer, on this same thread.
    t_scope = ScopeState{m_drawn.get(), 0};
}

DrawnKeysScope::~DrawnKeysScope()
{
    t_scope = ScopeState{};
}
