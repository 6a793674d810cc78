#pragma once

// One asynchronous result type (Future/Promise) and one live stream type (StreamController /
// StreamSubscription). Both may be completed or fed from any thread; every callback runs on the
// thread of the context object handed in, always through the event queue, never inside the call
// that registered it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace qv {

struct Error
{
    QString message;
    // A short machine code where the source gives one ("permission-denied", "not-found", ...).
    QString code;
    // Tells apart failures that share a code, where the source gives one: what a screen tells the
    // user follows the code and the reason, never the message.
    QString reason;

    static Error of(const QString &message, const QString &code = {}, const QString &reason = {})
    {
        return Error{message, code, reason};
    }
};

using Unit = std::monostate;

namespace detail {

inline QObject *defaultContext()
{
    return QCoreApplication::instance();
}

// A context object as the threads that complete futures and feed streams see it. They reach the
// object only through post(), under this lock, and its destruction takes the same lock (markGone,
// from QObject::destroyed on the object's thread) before Qt drops the events queued for it and
// frees it. A QPointer checked without such a lock and then posted to races with that destruction:
// the object may be freed between the check and the post. The QPointer kept here only covers an
// object whose signal connections were all cut, the watch on destroyed among them.
class ContextLife
{
public:
    explicit ContextLife(QObject *object) : m_object(object) {}

    // Queues fn on the object's thread; dropped when the object is gone. fn is taken only when it
    // is queued.
    template<class Fn>
    void post(Fn &&fn)
    {
        QMutexLocker lock(&m_mutex);
        if (m_object)
            QMetaObject::invokeMethod(m_object, std::forward<Fn>(fn), Qt::QueuedConnection);
    }

    // Called on the object's thread as its destruction begins.
    void markGone()
    {
        QMutexLocker lock(&m_mutex);
        m_object = nullptr;
    }

    bool isGone()
    {
        QMutexLocker lock(&m_mutex);
        return !m_object;
    }

private:
    QMutex m_mutex;
    QPointer<QObject> m_object;
};

// The one ContextLife of ctx, made on first use and kept while ctx lives; the application's for a
// null ctx (null when there is no application yet). ctx must be alive during the call, as it is
// wherever a caller hands it to then() or listen().
std::shared_ptr<ContextLife> contextLife(QObject *ctx);

// Posts fn to the thread of the context recorded at registration (contextLife); dropped when that
// context is gone by then. A null life stands for the application of the moment.
template<class Fn>
void post(const std::shared_ptr<ContextLife> &ctx, Fn &&fn)
{
    if (ctx) {
        ctx->post(std::forward<Fn>(fn));
    } else if (const auto app = contextLife(nullptr)) {
        app->post(std::forward<Fn>(fn));
    }
}

template<class T>
struct FutureState
{
    struct Waiter
    {
        std::shared_ptr<ContextLife> ctx;
        std::function<void(const T &)> onValue;
        std::function<void(const Error &)> onError;
        std::function<void(const T *, const Error *)> raw; // runs synchronously in the completing thread
    };

    QMutex mutex;
    bool done = false;
    std::optional<T> value;
    std::optional<Error> error;
    QList<Waiter> waiters;

    void dispatch(const Waiter &w)
    {
        if (w.raw) {
            w.raw(value ? &*value : nullptr, error ? &*error : nullptr);
            return;
        }
        if (value) {
            if (w.onValue)
                post(w.ctx, [f = w.onValue, v = *value] { f(v); });
        } else if (w.onError) {
            post(w.ctx, [f = w.onError, e = *error] { f(e); });
        }
    }
};

} // namespace detail

template<class T>
class Promise;

template<class T>
class Future
{
public:
    using ValueType = T;

    Future() : m_state(std::make_shared<detail::FutureState<T>>()) {}

    static Future resolved(T value)
    {
        Future f;
        f.m_state->done = true;
        f.m_state->value = std::move(value);
        return f;
    }

    static Future failed(Error error)
    {
        Future f;
        f.m_state->done = true;
        f.m_state->error = std::move(error);
        return f;
    }

    // onValue or onError runs later on ctx's thread (the application thread when ctx is null).
    const Future &then(QObject *ctx, std::function<void(const T &)> onValue,
                       std::function<void(const Error &)> onError = {}) const
    {
        typename detail::FutureState<T>::Waiter w;
        w.ctx = detail::contextLife(ctx);
        w.onValue = std::move(onValue);
        w.onError = std::move(onError);
        addWaiter(std::move(w));
        return *this;
    }

    // A future of f(value); f runs in whatever thread completes this future, so it must be
    // a plain computation. Errors pass through.
    template<class F>
    auto map(F f) const -> Future<std::invoke_result_t<F, const T &>>
    {
        using R = std::invoke_result_t<F, const T &>;
        Promise<R> p;
        Future<R> out = p.future();
        typename detail::FutureState<T>::Waiter w;
        w.raw = [p, f = std::move(f)](const T *v, const Error *e) mutable {
            if (v)
                p.resolve(f(*v));
            else
                p.reject(*e);
        };
        addWaiter(std::move(w));
        return out;
    }

    // A future completed by the future that f returns for this one's value.
    template<class F>
    auto flatMap(F f) const -> std::invoke_result_t<F, const T &>
    {
        using FR = std::invoke_result_t<F, const T &>;
        using R = typename FR::ValueType;
        Promise<R> p;
        FR out = p.future();
        typename detail::FutureState<T>::Waiter w;
        w.raw = [p, f = std::move(f)](const T *v, const Error *e) mutable {
            if (!v) {
                p.reject(*e);
                return;
            }
            f(*v).onComplete([p](const R *rv, const Error *re) mutable {
                if (rv)
                    p.resolve(*rv);
                else
                    p.reject(*re);
            });
        };
        addWaiter(std::move(w));
        return out;
    }

    // Low-level hook that runs synchronously in the completing thread; for combinators only.
    void onComplete(std::function<void(const T *, const Error *)> fn) const
    {
        typename detail::FutureState<T>::Waiter w;
        w.raw = std::move(fn);
        addWaiter(std::move(w));
    }

    bool isFinished() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->done;
    }
    bool hasValue() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->value.has_value();
    }
    bool hasError() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->error.has_value();
    }
    // Only meaningful once finished.
    T value() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->value.value_or(T{});
    }
    Error error() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->error.value_or(Error{});
    }

    // Spins a local event loop until the future completes or the timeout (milliseconds) passes.
    // For tests and command-line tools only: pages never wait.
    bool waitForFinished(int timeoutMs = 30000) const
    {
        QElapsedTimer timer;
        timer.start();
        while (!isFinished()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!isFinished())
                QThread::msleep(1);
        }
        return true;
    }

private:
    friend class Promise<T>;

    void addWaiter(typename detail::FutureState<T>::Waiter &&w) const
    {
        QMutexLocker lock(&m_state->mutex);
        if (m_state->done) {
            lock.unlock();
            m_state->dispatch(w);
            return;
        }
        m_state->waiters.append(std::move(w));
    }

    std::shared_ptr<detail::FutureState<T>> m_state;
};

template<class T>
class Promise
{
public:
    Promise() = default;

    Future<T> future() const { return m_future; }

    // The first completion wins; later ones are ignored.
    bool resolve(T value) const
    {
        auto &s = *m_future.m_state;
        QMutexLocker lock(&s.mutex);
        if (s.done)
            return false;
        s.done = true;
        s.value = std::move(value);
        auto waiters = std::move(s.waiters);
        lock.unlock();
        for (const auto &w : waiters)
            s.dispatch(w);
        return true;
    }

    bool reject(Error error) const
    {
        auto &s = *m_future.m_state;
        QMutexLocker lock(&s.mutex);
        if (s.done)
            return false;
        s.done = true;
        s.error = std::move(error);
        auto waiters = std::move(s.waiters);
        lock.unlock();
        for (const auto &w : waiters)
            s.dispatch(w);
        return true;
    }

private:
    Future<T> m_future;
};

using VoidFuture = Future<Unit>;
using VoidPromise = Promise<Unit>;

// Runs fn on the shared thread pool and completes the future with its result. fn signals a
// failure by throwing qv::Error.
template<class F>
auto runAsync(F fn) -> Future<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    Promise<R> p;
    auto out = p.future();
    (void)QtConcurrent::run([p, fn = std::move(fn)]() mutable {
        try {
            p.resolve(fn());
        } catch (const Error &e) {
            p.reject(e);
        } catch (const std::exception &e) {
            p.reject(Error::of(QString::fromUtf8(e.what())));
        }
    });
    return out;
}

// Completes when every future has; fails with the first error.
template<class T>
Future<QList<T>> whenAll(const QList<Future<T>> &futures)
{
    Promise<QList<T>> p;
    auto out = p.future();
    if (futures.isEmpty()) {
        p.resolve({});
        return out;
    }
    struct Gather
    {
        QMutex mutex;
        QList<std::optional<T>> values;
        qsizetype remaining;
    };
    auto g = std::make_shared<Gather>();
    g->values.resize(futures.size());
    g->remaining = futures.size();
    for (qsizetype i = 0; i < futures.size(); ++i) {
        futures.at(i).onComplete([p, g, i](const T *v, const Error *e) {
            if (e) {
                p.reject(*e);
                return;
            }
            QMutexLocker lock(&g->mutex);
            g->values[i] = *v;
            if (--g->remaining == 0) {
                QList<T> all;
                all.reserve(g->values.size());
                for (auto &x : g->values)
                    all.append(std::move(*x));
                lock.unlock();
                p.resolve(std::move(all));
            }
        });
    }
    return out;
}

class StreamSubscription;

namespace detail {

struct SubscriptionState
{
    std::atomic<bool> active{true};
    std::function<void()> cancelFn;
};

} // namespace detail

// Ends delivery to one listener. Cancelling twice is harmless.
class StreamSubscription
{
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::shared_ptr<detail::SubscriptionState> s) : m_state(std::move(s)) {}

    void cancel()
    {
        if (!m_state)
            return;
        if (m_state->active.exchange(false) && m_state->cancelFn) {
            auto fn = std::move(m_state->cancelFn);
            m_state->cancelFn = nullptr;
            fn();
        }
    }
    bool isActive() const { return m_state && m_state->active.load(); }

private:
    std::shared_ptr<detail::SubscriptionState> m_state;
};

// The producer side of a live stream. A single-listener controller keeps what is added before the
// listener comes and hands it over on listen; a broadcast controller drops events nobody listens to.
// The cancel hook runs when the last listener cancels (or the controller is cancelled by its owner).
template<class T>
class StreamController
{
    struct Listener
    {
        std::shared_ptr<detail::ContextLife> ctx;
        std::shared_ptr<detail::SubscriptionState> sub;
        std::function<void(const T &)> onData;
        std::function<void(const Error &)> onError;
        std::function<void()> onDone;
    };

    struct Event
    {
        enum Kind { Data, Err, Done } kind;
        std::optional<T> data;
        std::optional<Error> error;
    };

    struct State
    {
        QMutex mutex;
        bool broadcast = false;
        bool closed = false;
        bool everListened = false;
        bool cancelled = false;
        QList<Listener> listeners;
        QList<Event> pending;
        std::function<void()> onCancel;
        std::function<void()> onListen;
    };

public:
    explicit StreamController(bool broadcast = false) : m_state(std::make_shared<State>())
    {
        m_state->broadcast = broadcast;
    }

    bool isBroadcast() const { return m_state->broadcast; }

    void add(const T &value) { push(Event{Event::Data, value, std::nullopt}); }
    void addError(const Error &error) { push(Event{Event::Err, std::nullopt, error}); }
    void close()
    {
        {
            QMutexLocker lock(&m_state->mutex);
            if (m_state->closed)
                return;
        }
        push(Event{Event::Done, std::nullopt, std::nullopt});
        QMutexLocker lock(&m_state->mutex);
        m_state->closed = true;
    }
    bool isClosed() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->closed || m_state->cancelled;
    }
    bool hasListener() const
    {
        QMutexLocker lock(&m_state->mutex);
        return !m_state->listeners.isEmpty();
    }

    // The hook that stops the controller's upstream subscriptions. Setting a new one first runs
    // the previous hook, so a read that subscribes again on the same controller never leaves the
    // earlier subscription running.
    void setOnCancel(std::function<void()> fn)
    {
        std::function<void()> previous;
        {
            QMutexLocker lock(&m_state->mutex);
            previous = std::move(m_state->onCancel);
            m_state->onCancel = std::move(fn);
        }
        if (previous)
            previous();
    }
    void setOnListen(std::function<void()> fn)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->onListen = std::move(fn);
    }

    // Stops every listener and runs the cancel hook.
    void cancel()
    {
        QList<Listener> listeners;
        std::function<void()> hook;
        {
            QMutexLocker lock(&m_state->mutex);
            m_state->cancelled = true;
            listeners = std::move(m_state->listeners);
            m_state->listeners.clear();
            hook = std::move(m_state->onCancel);
            m_state->onCancel = nullptr;
        }
        for (auto &l : listeners)
            l.sub->active = false;
        if (hook)
            hook();
    }

    StreamSubscription listen(QObject *ctx, std::function<void(const T &)> onData,
                              std::function<void(const Error &)> onError = {},
                              std::function<void()> onDone = {}) const
    {
        auto sub = std::make_shared<detail::SubscriptionState>();
        Listener l;
        l.ctx = detail::contextLife(ctx);
        l.sub = sub;
        l.onData = std::move(onData);
        l.onError = std::move(onError);
        l.onDone = std::move(onDone);

        std::weak_ptr<State> weak = m_state;
        sub->cancelFn = [weak, sub = sub.get()] {
            auto s = weak.lock();
            if (!s)
                return;
            std::function<void()> hook;
            {
                QMutexLocker lock(&s->mutex);
                s->listeners.removeIf([sub](const Listener &x) { return x.sub.get() == sub; });
                if (s->listeners.isEmpty()) {
                    hook = std::move(s->onCancel);
                    s->onCancel = nullptr;
                }
            }
            if (hook)
                hook();
        };

        QList<Event> backlog;
        std::function<void()> onListen;
        {
            QMutexLocker lock(&m_state->mutex);
            if (!m_state->broadcast && m_state->everListened) {
                qWarning("StreamController: a single-listener stream was listened to twice");
            }
            m_state->everListened = true;
            backlog = std::move(m_state->pending);
            m_state->pending.clear();
            m_state->listeners.append(l);
            onListen = m_state->onListen;
        }
        for (const Event &e : backlog)
            deliver(l, e);
        if (onListen)
            onListen();
        if (ctx) {
            QObject::connect(ctx, &QObject::destroyed, [sub] { StreamSubscription(sub).cancel(); });
        }
        return StreamSubscription(sub);
    }

private:
    static void deliver(const Listener &l, const Event &e)
    {
        auto sub = l.sub;
        switch (e.kind) {
        case Event::Data:
            if (l.onData)
                detail::post(l.ctx, [sub, f = l.onData, v = *e.data] {
                    if (sub->active)
                        f(v);
                });
            break;
        case Event::Err:
            if (l.onError)
                detail::post(l.ctx, [sub, f = l.onError, err = *e.error] {
                    if (sub->active)
                        f(err);
                });
            break;
        case Event::Done:
            if (l.onDone)
                detail::post(l.ctx, [sub, f = l.onDone] {
                    if (sub->active)
                        f();
                });
            break;
        }
    }

    void push(Event &&e)
    {
        QList<Listener> listeners;
        {
            QMutexLocker lock(&m_state->mutex);
            if (m_state->closed || m_state->cancelled)
                return;
            if (m_state->listeners.isEmpty()) {
                if (!m_state->broadcast && !m_state->everListened)
                    m_state->pending.append(std::move(e));
                return;
            }
            listeners = m_state->listeners;
        }
        for (const Listener &l : listeners)
            deliver(l, e);
    }

    std::shared_ptr<State> m_state;
};

} // namespace qv
