#pragma once

#include <qv/async.h>

#include <QObject>

#include <functional>

// Runs a page's one-shot reads again once the store's server is back. A live listener recovers
// by itself after the store reconnects; a one-shot read that failed while the server was away
// does not, so the page reports each failed read of a round here and, once the round has ended,
// the round is run again as soon as the store says it is connected. Only a failure for want of
// the server asks for another round (a refusal or bad data would fail the same way again), and one
// loss of the server asks for one round however many reads of it failed. Nothing runs once the
// owner is gone: the helper is its child and its subscription ends with it.
class ReloadAfterReconnect : public QObject
{
public:
    // The store's connection states: the current one at once, then each change, on ctx's thread.
    using ConnectionStates = std::function<qv::StreamSubscription(QObject *ctx, std::function<void(bool connected)>)>;

    ReloadAfterReconnect(ConnectionStates states, std::function<void()> reload, QObject *owner);
    ~ReloadAfterReconnect() override;

    // A read of the running round failed.
    void readFailed(const qv::Error &error);
    // The running round has ended.
    void roundEnded();
    // For a round of reads run side by side: each read calls the callback once when it has ended
    // (a failed one after readFailed); the last call ends the round.
    std::function<void()> roundOf(int reads);

    // Whether a round is owed until the store is connected again.
    bool waiting() const { return m_waiting; }

private:
    void onState(bool connected);
    void reloadNow();

    ConnectionStates m_states;
    std::function<void()> m_reload;
    qv::StreamSubscription m_subscription;
    // A read of the running round could not reach the server.
    bool m_roundLost = false;
    bool m_waiting = false;
    bool m_known = false;
    bool m_connected = false;
    // A round already ran at once while the store still said it was connected: the store may not
    // have noticed the loss yet, so the next round waits until it has seen the server go and come.
    bool m_ranWhileConnected = false;
};
