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
    std::shared_ptr<ContextLife> life;
    {
        ContextLives &all = contextLives();
        QMutexLocker lock(&all.mutex);
        std::shared_ptr<ContextLife> &known = all.lives[ctx];
        // A life already gone here was not told: its watch below was cut (someone disconnected
        // every signal of the object), and this is a new object at the same address.
        if (known && !known->isGone())
            return known;
        known = life = std::make_shared<ContextLife>(ctx);
    }
    // Connected outside the lock, as Qt takes locks of its own here and calls connectNotify(); ctx
    // lives on meanwhile, as the caller guarantees. The slot runs on ctx's thread as its
    // destruction begins, while ctx can still be posted to: from then on nothing is.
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
    return life;
}

} // namespace qv::detail
