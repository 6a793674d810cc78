#pragma once

// Whether a store reaches its server (a PostgreSQL server, the store service), and the streams of those who want to hear of each change.
// Set on the store's worker, listened to from any thread; each listener has its own stream, which
// holds the state current when it listened and every change after it, in order.

#include <qv/async.h>

#include <QHash>
#include <QMutex>

#include <functional>
#include <memory>

namespace qv::cloud {

class ConnectionState : public std::enable_shared_from_this<ConnectionState>
{
public:
    explicit ConnectionState(bool connected) : m_connected(connected) {}

    StreamSubscription listen(QObject *ctx, std::function<void(bool)> onChange)
    {
        QMutexLocker lock(&m_mutex);
        const quint64 id = m_nextId++;
        StreamController<bool> out;
        out.add(m_connected);
        out.setOnCancel([weak = weak_from_this(), id] {
            if (auto state = weak.lock()) {
                QMutexLocker lock(&state->m_mutex);
                state->m_listeners.remove(id);
            }
        });
        m_listeners.insert(id, out);
        return out.listen(ctx, std::move(onChange));
    }

    void set(bool connected)
    {
        QMutexLocker lock(&m_mutex);
        if (m_connected == connected)
            return;
        m_connected = connected;
        for (StreamController<bool> &out : m_listeners)
            out.add(connected);
    }

    bool get() const
    {
        QMutexLocker lock(&m_mutex);
        return m_connected;
    }

private:
    mutable QMutex m_mutex;
    bool m_connected;
    quint64 m_nextId = 1;
    QHash<quint64, StreamController<bool>> m_listeners;
};

} // namespace qv::cloud
