#pragma once

// The worker thread a store serves its connection on (the embedded file, a PostgreSQL server): the
// worker object lives there, every task is queued to it, and closing runs the worker's shutdown
// there before the thread ends. Shared by the back ends, which differ only in what the worker holds.

#include <qv/async.h>

#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>

class QObject;
class QThread;

namespace qv::cloud {

class StoreThread
{
public:
    StoreThread() = default;
    // Deletes the worker and the thread (later, when the last owner lets go on the worker's own
    // thread); close() must have run.
    ~StoreThread();
    StoreThread(const StoreThread &) = delete;
    StoreThread &operator=(const StoreThread &) = delete;

    // Moves the worker, owned from then on, to a new thread of that name and starts it.
    void start(QObject *worker, const QString &name);
    bool isStarted() const { return m_thread != nullptr; }
    bool isClosed() const { return m_closed; }

    // Queues fn on the worker's thread; dropped when the thread has ended by then.
    void invoke(std::function<void()> fn);

    // Once: the tasks already queued run, then shutdown on the worker's thread, and the thread ends.
    void close(const std::function<void()> &shutdown);

private:
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr;
    QMutex m_closeMutex;
    std::atomic<bool> m_closed{false};
};

// Queues a task for a store's worker (one that holds `openError`, set when the store could not be
// opened, and `db`, its connection): the task gets the worker's context, or the error that keeps
// the store from serving it (not opened, or closed).
template<class Worker, class Context, class MakeContext>
void postToWorker(StoreThread &thread, Worker *worker, std::function<void(Context *, const Error *)> task,
                  MakeContext contextOf)
{
    static const auto closed = [] { return Error::of(QStringLiteral("The store is closed."), QStringLiteral("unavailable")); };
    if (thread.isClosed()) {
        const Error e = closed();
        task(nullptr, &e);
        return;
    }
    thread.invoke([worker, task = std::move(task), contextOf] {
        if (worker->openError) {
            task(nullptr, &*worker->openError);
            return;
        }
        if (!worker->db.isOpen()) {
            const Error e = closed();
            task(nullptr, &e);
            return;
        }
        Context ctx = contextOf(worker);
        task(&ctx, nullptr);
    });
}

// Runs fn on a store's worker through post (which hands a task the worker's context, or the error
// that keeps the store from serving it), then lets the store hand on what the task changed (flush);
// fn's throw of qv::Error fails the future.
template<class R, class Context>
Future<R> runOnWorker(const std::function<void(std::function<void(Context *, const Error *)>)> &post,
                      void (*flush)(Context *), std::function<R(Context &)> fn)
{
    Promise<R> p;
    Future<R> f = p.future();
    post([p, fn = std::move(fn), flush](Context *ctx, const Error *openError) mutable {
        if (openError) {
            p.reject(*openError);
            return;
        }
        try {
            R value = fn(*ctx);
            flush(ctx);
            p.resolve(std::move(value));
        } catch (const Error &e) {
            flush(ctx);
            p.reject(e);
        } catch (const std::exception &e) {
            flush(ctx);
            p.reject(Error::of(QString::fromUtf8(e.what()), QStringLiteral("internal")));
        }
    });
    return f;
}

} // namespace qv::cloud
