#include "qv/async.h"

#include <QHash>

namespace qv::detail {

namespace {

// The lives of the context objects in use, one per object, so that an object that awaits many
// futures is watched by a single connection. Never destroyed: an object may go after static
// destruction has begun.
struct ContextLives
{
    QMutex mutex;
    QHash<QObject *, std::shared_ptr<ContextLife>> lives;
};

ContextLives &contextLives()
{
    static auto *lives = new ContextLives;
    return *lives;
}

} // namespace

std::shared_ptr<ContextLife> contextLife(QObject *ctx)
{
    if (!ctx)
        ctx = defaultContext();
    if (!ctx)
        return {};
    ContextLives &all = contextLives();
    QMutexLocker lock(&all.mutex);
    std::shared_ptr<ContextLife> &life = all.lives[ctx];
    if (!life) {
        life = std::make_shared<ContextLife>(ctx);
        // Runs on ctx's thread as its destruction begins, while it is still whole enough to be
        // posted to: from here on nothing is.
        QObject::connect(ctx, &QObject::destroyed, [ctx, weak = std::weak_ptr<ContextLife>(life)] {
            const std::shared_ptr<ContextLife> gone = weak.lock();
            if (!gone)
                return;
            gone->markGone();
            ContextLives &all = contextLives();
            QMutexLocker lock(&all.mutex);
            const auto it = all.lives.constFind(ctx);
            if (it != all.lives.cend() && it->get() == gone.get())
                all.lives.erase(it);
        });
    }
    return life;
}

} // namespace qv::detail
