#include "components/reload_after_reconnect.h"

#include "components/custom_messages_ui.h"

#include <QPointer>

#include <memory>

ReloadAfterReconnect::ReloadAfterReconnect(ConnectionStates states, std::function<void()> reload, QObject *owner)
    : QObject(owner), m_states(std::move(states)), m_reload(std::move(reload))
{
}

ReloadAfterReconnect::~ReloadAfterReconnect()
{
    m_subscription.cancel();
}

void ReloadAfterReconnect::readFailed(const qv::Error &error)
{
    if (isServerUnreachableError(error))
        m_roundLost = true;
}

void ReloadAfterReconnect::roundEnded()
{
    if (!m_roundLost)
        return;
    m_roundLost = false;
    m_waiting = true;
    if (!m_subscription.isActive()) {
        // Without a store to listen to nobody can say when the server is back: the page stays as it is.
        if (!m_states)
            return;
        // The first state arrives through onState, like every later one.
        m_subscription = m_states(this, [this](bool connected) { onState(connected); });
        return;
    }
    if (m_known && m_connected && !m_ranWhileConnected) {
        m_ranWhileConnected = true;
        reloadNow();
    }
}

std::function<void()> ReloadAfterReconnect::roundOf(int reads)
{
    const QPointer<ReloadAfterReconnect> self = this;
    auto left = std::make_shared<int>(reads);
    return [self, left] {
        if (--*left == 0 && self)
            self->roundEnded();
    };
}

void ReloadAfterReconnect::onState(bool connected)
{
    const bool cameBack = m_known && !m_connected && connected;
    m_known = true;
    m_connected = connected;
    if (!connected) {
        m_ranWhileConnected = false;
        return;
    }
    if (!m_waiting)
        return;
    // Connected without having been seen away: either the server is back already or the store has
    // not noticed the loss yet; one round at once tells which.
    if (cameBack || !m_ranWhileConnected) {
        m_ranWhileConnected = true;
        reloadNow();
    }
}

void ReloadAfterReconnect::reloadNow()
{
    m_waiting = false;
    // Not from inside the read's own completion: the new round starts from the event loop.
    QMetaObject::invokeMethod(
        this, [this] {
            if (m_reload)
                m_reload();
        },
        Qt::QueuedConnection);
}
