#pragma once

// One cloud app's connection to the store service (`quorvane-server`): a WebSocket with TLS to the
// service's address, served on a worker thread of its own as the other stores serve theirs
// (store_thread.h). Each app holds its own connection, since the service binds a session to a
// connection.
//
// Every (re)connection begins with hello, carrying the app's session token. Requests are answered
// through futures; listeners are issued again after every reconnection and hear the service's
// current result. While the service cannot be reached (and while its own store cannot reach its
// database server), reads and writes fail at once with "unavailable", reason unreachable, every
// listener hears that once, and the connection connects again by itself: pausing 0.1 s, then twice
// as long up to 2 s, between attempts. A write (a request carrying a write id, "wid") that went out
// and whose answer was lost with the connection is kept and sent again, with its id, once the
// connection is back (to the same service or another on the same store, which does it at most
// once and answers as the first time); when no connection comes within resendWithinMs it fails as
// "unavailable", reason outcome-unknown (failure_reasons.h), never as not done. A later write of
// the very same change (a user's retry) then goes out with the same id. A ping goes out every few seconds; a connection that has
// heard nothing (no pong, no frame) for 10 s is taken as lost, which covers a service that stopped
// answering without closing its socket.

#include "qv/cloud/auth.h"

#include <qv/async.h>

#include <QCborMap>
#include <QCborValue>
#include <QLatin1StringView>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace qv::cloud {
class ConnectionState;
class StoreThread;
}

namespace qv::cloud::remote {

class RemoteWorker;

struct ConnectionOptions
{
    QString url;    // "wss://host:port"
    QString caFile; // PEM file of the authority that signed the service's certificate
    QString app;    // the cloud app's name, as hello names it
    int heartbeatMs = 3000;
    // Silence (no frame, no pong) after which the connection is taken as lost; also the longest a
    // connection attempt may take.
    int silenceLimitMs = 10000;
    int firstRetryMs = 100;
    int maxRetryMs = 2000;
    // How long writes lost with a connection wait for the next one to be sent again.
    int resendWithinMs = 10000;
    // The protocol version hello names; 0: the newest (protocol.h). A service hears an older one
    // as it hears an older client (a benchmark compares the two so).
    int protocol = 0;
};

class RemoteConnection : public std::enable_shared_from_this<RemoteConnection>
{
public:
    // Checks the address and reads the authority's certificate; throws qv::Error
    // ("invalid-argument") when either cannot be used. Nothing connects before start().
    static std::shared_ptr<RemoteConnection> open(const ConnectionOptions &options);
    ~RemoteConnection();
    RemoteConnection(const RemoteConnection &) = delete;
    RemoteConnection &operator=(const RemoteConnection &) = delete;

    // Where hello reads the session token to send (any thread; empty: none); what the service
    // answered about that token (on the worker: the token sent and its user, none when the token
    // names no live session); and the service's word that the connection's session has ended.
    // Set before start().
    using HelloAnswer = std::function<void(const QString &tokenSent, const std::optional<AuthUser> &user)>;
    void setSession(std::function<QString()> token, HelloAnswer onHello, std::function<void()> onSignedOut);

    // Makes the connection a telemetry feeder's: after every hello it proves the key
    // (op::kTelemetrySignIn), and is ready only once the service has taken it. A key the service
    // refuses ends the connection for good: every request then fails with that refusal. The answer
    // goes to onAnswer, on the worker, at each (re)connection: the key's customers, or the refusal.
    // Set before start().
    using KeyAnswer = std::function<void(const QStringList *customers, const Error *refusal)>;
    void setTelemetryKey(const QString &key, KeyAnswer onAnswer = {});

    void start();
    // Completes once the first attempt to connect has ended, connected or not.
    VoidFuture firstAttempt() const;

    // Sends one request; its answer ("r") or its failure. Fails at once while not connected (for a
    // write: not done). A write whose answer is lost with the connection is sent again (above).
    Future<QCborValue> request(QLatin1StringView operation, const QCborMap &args);
    // The same, with the answer as its bytes (one CBOR item), for the readers of protocol.h that
    // make the interfaces' types straight from them.
    Future<QByteArray> requestCbor(QLatin1StringView operation, const QCborMap &args);
    // A request (not a write) whose answer comes in parts ahead of it: onPart hears each part's
    // bytes (one CBOR item) in order, on the worker; a protocol error it throws fails the request.
    Future<QByteArray> requestStream(QLatin1StringView operation, const QCborMap &args,
                                     std::function<void(const QByteArray &)> onPart);

    // A listener of the service: what it pushes (as its bytes, one CBOR item), on the worker
    // thread, first after every (re)connection. `data` may throw a protocol error (qv::Error),
    // which ends the listener.
    struct Sink
    {
        std::function<void(const QByteArray &)> data;
        // The service cannot be reached: the listener is kept and issued again once it can.
        std::function<void(const Error &)> lost;
        // The listener has ended for good.
        std::function<void(const Error &)> failed;
    };
    quint64 listen(QLatin1StringView operation, const QCborMap &args, Sink sink);
    void unlisten(quint64 id);

    StreamSubscription connectionStates(QObject *ctx, std::function<void(bool connected)> onChange);
    bool isConnected() const;
    QString url() const { return m_options.url; }

    // The failure of every read and write while the service cannot be reached.
    static Error unreachable(const QString &why);
    // The failure of a write whose answer was lost and that could not be sent again in time.
    static Error outcomeUnknown(const QString &why);

private:
    explicit RemoteConnection(ConnectionOptions options);

    ConnectionOptions m_options;
    std::unique_ptr<StoreThread> m_thread;
    RemoteWorker *m_worker = nullptr; // owned by m_thread
    std::shared_ptr<ConnectionState> m_state;
    VoidFuture m_firstAttempt;
    std::atomic<quint64> m_nextListener{1};
};

// A new id for one write (16 random bytes, base64url): the service knows a write sent twice by it.
QString newWriteId();

} // namespace qv::cloud::remote
