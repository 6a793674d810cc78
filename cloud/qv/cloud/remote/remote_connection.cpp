/*
 * Keeps one WebSocket to the store service and carries requests, writes and listeners over it.
 * RemoteConnection's methods post their work to a RemoteWorker on a StoreThread; the worker goes
 * from Idle through Connecting and Hello to Ready, and a loss takes it back to Idle with a timed
 * new attempt. Answers find their promise or listener by request id. A write carries its own id
 * and is held over a loss to be sent again, while other requests fail at once and listeners are
 * started anew. open() comes first, then setSession() or setTelemetryKey(), then start().
 */
#include "qv/cloud/remote/remote_connection.h"

#include "qv/cloud/failure_reasons.h"
#include "qv/cloud/connection_state.h"
#include "qv/cloud/remote/protocol.h"
#include "qv/cloud/store_thread.h"

#include <qv/console.h>

#include <QCborArray>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <map>

namespace qv::cloud::remote {

namespace {

// Its presence in the arguments is what makes request() treat an operation as a write that may be
// sent again.
const QString kWriteIdKey = QStringLiteral("wid");
// How many writes of unknown outcome, and how long, the connection remembers so that a retry of
// the same change reuses its id: well within the time the store keeps ids (write_ids.h).
constexpr qsizetype kMaxUnsettled = 1000;
constexpr qint64 kUnsettledKeepMs = 60LL * 60 * 1000;

// What a write changes, without its id: two writes of one change have the same.
QByteArray changeOf(QLatin1StringView operation, QCborMap args)
{
    // args is a copy, so the caller's map keeps its id. Left in, the id would make each retry look
    // like a different change.
    args.remove(kWriteIdKey);
    return QByteArray(operation.data(), operation.size()) + '\0' + QCborValue(args).toCbor();
}

Error closedError()
{
    return Error::of(QStringLiteral("The store is closed."), QStringLiteral("unavailable"));
}

} // namespace

Error RemoteConnection::unreachable(const QString &why)
{
    return Error::of(QStringLiteral("The store service cannot be reached: %1").arg(why), QStringLiteral("unavailable"),
                     reasons::kUnreachable);
}

Error RemoteConnection::outcomeUnknown(const QString &why)
{
    return Error::of(QStringLiteral("The store service's answer to a write was lost and the write could not be sent "
                                    "again: it may or may not have been done (%1)")
                         .arg(why),
                     QStringLiteral("unavailable"), reasons::kOutcomeUnknown);
}

QString newWriteId()
{
    // 16 bytes are filled as four 32-bit words; in Base64 without the two padding signs they give
    // 22 characters.
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Holds the connection's state without locks: work reaches it through the StoreThread, its own
// timers and its socket's signals. Calling a method straight from another thread would race with
// these.
class RemoteWorker : public QObject
{
public:
    // m_retryMs reads m_options, not the parameter, which has been moved from by then; m_options
    // must therefore stay declared first.
    RemoteWorker(ConnectionOptions options, QSslConfiguration ssl, std::shared_ptr<ConnectionState> state,
                 Promise<Unit> firstAttempt)
        : m_options(std::move(options)),
          m_ssl(std::move(ssl)),
          m_state(std::move(state)),
          m_firstAttempt(std::move(firstAttempt)),
          m_retryMs(m_options.firstRetryMs)
    {
    }

    // Asked anew at each hello, so a reconnection carries the token that is current then.
    std::function<QString()> token;
    RemoteConnection::HelloAnswer onHello;
    std::function<void()> onSignedOut;
    // A telemetry feeder's key, proven after every hello (empty: a console's connection).
    QString telemetryKey;
    // Gets the customers and a null error when the key is taken, or null and the error when it is
    // refused for good.
    RemoteConnection::KeyAnswer onKeyAnswer;

    void begin()
    {
        // The timers are made here and not in the constructor, which runs on the thread that calls
        // open(): a QTimer must be started on the thread it lives in.
        m_heartbeat = new QTimer(this);
        m_heartbeat->setInterval(m_options.heartbeatMs);
        connect(m_heartbeat, &QTimer::timeout, this, [this] { beat(); });
        m_heartbeat->start();
        m_retry = new QTimer(this);
        m_retry->setSingleShot(true);
        connect(m_retry, &QTimer::timeout, this, [this] { connectNow(); });
        m_holdTimer = new QTimer(this);
        m_holdTimer->setSingleShot(true);
        // Fires when the write held longest reaches its limit; the others stay held and the timer
        // is set again. A limit of 1500 ms reads as "1.5 s" in the message.
        connect(m_holdTimer, &QTimer::timeout, this, [this] {
            failHeld(RemoteConnection::outcomeUnknown(
                         QStringLiteral("no connection within %1 s").arg(double(m_options.resendWithinMs) / 1000)),
                     false);
        });
        m_unsettledClock.start();
        connectNow();
    }

    void shutdown()
    {
        // Set before anything is failed, so that a request arriving from now on is refused and
        // lose() starts no new attempt.
        m_closing = true;
        // The timers are null when the connection is closed without having been started.
        if (m_heartbeat)
            m_heartbeat->stop();
        if (m_retry)
            m_retry->stop();
        dropSocket();
        m_phase = Phase::Idle;
        // The writes in flight went out: closed now, their outcome is unknown.
        holdWrites(closedError());
        failHeld(RemoteConnection::outcomeUnknown(QStringLiteral("the store was closed")), true);
        m_listeners.clear();
        m_byWire.clear();
        m_state->set(false);
        // Whoever waits for the first attempt is released even if the store closes before it
        // ended.
        m_firstAttempt.resolve(Unit{});
    }

    void request(QLatin1StringView operation, const QCborMap &args, const Promise<QByteArray> &promise,
                 std::function<void(const QByteArray &)> onPush = {})
    {
        if (m_closing) {
            promise.reject(closedError());
            return;
        }
        if (m_refusal) {
            promise.reject(*m_refusal);
            return;
        }
        // Nothing is queued for a later connection: a write is held only if it had already gone
        // out when the connection was lost.
        if (m_phase != Phase::Ready) {
            promise.reject(RemoteConnection::unreachable(QStringLiteral("not connected.")));
            return;
        }
        if (!args.contains(kWriteIdKey)) {
            const quint64 id = m_nextId++;
            // Registered before sending, so that the answer finds its promise.
            m_pending.insert(id, promise);
            if (onPush)
                m_streams.insert(id, std::move(onPush));
            send(encodeRequest(id, operation, args));
            return;
        }
        Write w{operation, args, promise, {}, {}};
        // The retry of a change whose first try ended with its outcome unknown is that write again.
        forgetOldUnsettled();
        if (!m_unsettled.isEmpty()) {
            // If a change was lost under id A and the caller repeats it under id B, it goes out
            // under A, and the store can tell that it is the same write.
            if (const auto it = m_unsettled.constFind(changeKey(w)); it != m_unsettled.cend())
                w.args.insert(kWriteIdKey, it->writeId);
        }
        sendWrite(std::move(w));
    }

    void listen(quint64 local, QLatin1StringView operation, const QCborMap &args, RemoteConnection::Sink sink)
    {
        if (m_closing) {
            sink.failed(closedError());
            return;
        }
        // The listener is kept even without a connection: its sink hears lost() now, and
        // issueAll() starts it once the store is reachable.
        Listener &l = m_listeners[local];
        l.operation = operation;
        l.args = args;
        l.sink = std::move(sink);
        if (m_phase == Phase::Ready && m_storeConnected)
            issue(local, l);
        else
            l.sink.lost(RemoteConnection::unreachable(QStringLiteral("not connected.")));
    }

    void unlisten(quint64 local)
    {
        const auto it = m_listeners.find(local);
        // It may have ended already through listenerFailed().
        if (it == m_listeners.end())
            return;
        const quint64 wire = it->second.wire;
        m_listeners.erase(it);
        // Not started on this connection, so the service has nothing to stop.
        if (!wire)
            return;
        // Results already on their way are dropped by pushed() once the id is gone.
        m_byWire.remove(wire);
        if (m_phase == Phase::Ready) {
            // Its answer is of no interest: the id is known to no one.
            send(encodeRequest(m_nextId++, op::kUnlisten, QCborMap{{QStringLiteral("sub"), qint64(wire)}}));
        }
    }

private:
    // Idle has no socket. Hello lasts from the greeting until its answer, and with a telemetry key
    // until that is answered too. Requests go out only in Ready.
    enum class Phase { Idle, Connecting, Hello, Ready };

    // A write sent and not answered yet, or lost with a connection and waiting for the next.
    struct Write
    {
        // A view that owns no characters: the name must outlive the write, as a string literal
        // does.
        QLatin1StringView operation;
        QCborMap args;
        Promise<QByteArray> promise;
        QByteArray change; // changeKey(): made when first needed
        QElapsedTimer lost; // started when first lost; invalid while never lost
    };

    // What the write changes (changeOf). Only a write whose outcome became unknown, or one sent
    // while such writes are remembered, needs it: a large commit's would be encoded once more.
    static const QByteArray &changeKey(Write &w)
    {
        // The key leaves out the write's id, so it stays right when request() puts an earlier id
        // into args. The reference points into w and ends when w is moved.
        if (w.change.isEmpty())
            w.change = changeOf(w.operation, w.args);
        return w.change;
    }
    struct Unsettled
    {
        QString writeId;
        // Read from m_unsettledClock: milliseconds since begin(), not a time of day.
        qint64 atMs;
    };

    void sendWrite(Write w)
    {
        // Each sending takes a new request id, while the write id in args stays the same across
        // them.
        const quint64 id = m_nextId++;
        m_pending.insert(id, w.promise);
        // Encoded before w is moved into m_writes, and sent after both tables know the id.
        const QByteArray frame = encodeRequest(id, w.operation, w.args);
        m_writes.insert(id, std::move(w));
        send(frame);
    }

    // The write has its answer: a retry of the same change is a new write from now on.
    void settled(quint64 id)
    {
        // A refusal settles a write as much as a success does: in both cases the outcome is known.
        const auto it = m_writes.find(id);
        if (it == m_writes.end())
            return;
        // The two hold the same changes: with none remembered, there is nothing to forget.
        if (!m_unsettled.isEmpty()) {
            // A reference into the entry, so the erase has to come last.
            const QByteArray &change = changeKey(*it);
            m_unsettled.remove(change);
            m_unsettledOrder.removeOne(change);
        }
        m_writes.erase(it);
    }

    void forgetOldUnsettled()
    {
        const qint64 now = m_unsettledClock.elapsed();
        // The order list and the hash shrink together. With 1001 remembered, the first is dropped
        // and 1000 stay.
        while (!m_unsettledOrder.isEmpty()
               && (m_unsettledOrder.size() > kMaxUnsettled
                   || now - m_unsettled.value(m_unsettledOrder.first()).atMs > kUnsettledKeepMs))
            m_unsettled.remove(m_unsettledOrder.takeFirst());
    }

    // Fails the held writes lost longer than the bound (all of them with `all`), their outcome
    // unknown, and remembers their ids for a retry of the same change.
    void failHeld(const Error &error, bool all)
    {
        QList<Write> keep;
        for (Write &w : m_held) {
            // A write lost 4 s ago stays with a limit of 10 s; at exactly 10 s it fails.
            if (!all && w.lost.elapsed() < m_options.resendWithinMs) {
                keep.append(std::move(w));
                continue;
            }
            const QByteArray &change = changeKey(w);
            // Added to the order once per change, so that the list and the hash hold the same
            // keys.
            if (!m_unsettled.contains(change))
                m_unsettledOrder.append(change);
            // This is the id the write went out with, so a retry that fails in turn is remembered
            // under the first id. It is stored before the promise is rejected, so a retry made in
            // answer to the error finds it.
            m_unsettled.insert(change, Unsettled{w.args.value(kWriteIdKey).toString(), m_unsettledClock.elapsed()});
            w.promise.reject(error);
        }
        m_held = std::move(keep);
        forgetOldUnsettled();
        armHoldTimer();
    }

    void armHoldTimer()
    {
        // Without begin() there is no timer, as when an unstarted connection is shut down.
        if (!m_holdTimer)
            return;
        if (m_held.isEmpty()) {
            m_holdTimer->stop();
            return;
        }
        qint64 soonest = m_options.resendWithinMs;
        // With a limit of 10000 ms and writes lost 4000 and 9000 ms ago, the timer runs 1000 ms.
        // An overdue write would give a negative time, which is raised to 0.
        for (const Write &w : std::as_const(m_held))
            soonest = std::min(soonest, m_options.resendWithinMs - w.lost.elapsed());
        m_holdTimer->start(int(std::max<qint64>(soonest, 0)));
    }

    // The connection is ready again: the held writes go out, with their ids.
    void resendHeld()
    {
        // The list is emptied first, so armHoldTimer() stops the timer. The writes keep their lost
        // clocks: a second loss does not give them a fresh limit.
        QList<Write> held = std::exchange(m_held, {});
        armHoldTimer();
        for (Write &w : held)
            sendWrite(std::move(w));
    }

    // Outlives the connections it is issued on: a loss resets wire, and the operation and
    // arguments kept here start it again.
    struct Listener
    {
        QLatin1StringView operation;
        QCborMap args;
        RemoteConnection::Sink sink;
        quint64 wire = 0; // the id of the request that started it on this connection; 0: not started
    };

    void connectNow()
    {
        // A timer that fires late must not open a second socket or one after closing.
        if (m_closing || m_phase != Phase::Idle)
            return;
        m_phase = Phase::Connecting;
        m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        m_socket->setSslConfiguration(m_ssl);
        m_socket->setMaxAllowedIncomingMessageSize(quint64(kMaxFrameBytes));
        // Each handler compares its own socket with m_socket, so that a signal from a socket
        // already given up cannot touch the next connection.
        QWebSocket *socket = m_socket;
        // QWebSocket turns off the delay of small segments on its own socket: requests go out at once.
        connect(socket, &QWebSocket::connected, this, [this, socket] {
            if (socket == m_socket)
                sayHello();
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            if (socket == m_socket)
                lose(socket->closeReason().isEmpty() ? socket->errorString() : socket->closeReason());
        });
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, socket] {
            if (socket == m_socket)
                lose(socket->errorString());
        });
        // The errors are not ignored, so the handshake fails; taking the texts here gives the
        // caller the certificate's trouble as the reason.
        connect(socket, &QWebSocket::sslErrors, this, [this, socket](const QList<QSslError> &errors) {
            if (socket != m_socket)
                return;
            QStringList texts;
            for (const QSslError &e : errors)
                texts << e.errorString();
            lose(QStringLiteral("the service's certificate is not trusted (%1).").arg(texts.join(QStringLiteral("; "))));
        });
        connect(socket, &QWebSocket::pong, this, [this, socket] {
            if (socket == m_socket)
                m_lastHeard.restart();
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray &message) {
            if (socket == m_socket)
                received(message);
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket] {
            if (socket == m_socket)
                lose(QStringLiteral("the service sent a text message, which the protocol does not know."));
        });
        // Started with the attempt itself, so that beat() can also give up a connection that does
        // not come about.
        m_lastHeard.start();
        socket->open(QUrl(m_options.url));
    }

    void sayHello()
    {
        m_phase = Phase::Hello;
        m_lastHeard.restart();
        // Kept as sent, since the session may change before the answer and onHello must say which
        // token was judged.
        m_helloToken = token ? token() : QString();
        // An option above 0 replaces the built-in protocol version.
        QCborMap args{{QStringLiteral("protocol"), m_options.protocol > 0 ? m_options.protocol : kProtocolVersion},
                      {QStringLiteral("app"), m_options.app}};
        if (!m_helloToken.isEmpty())
            args.insert(QStringLiteral("token"), m_helloToken);
        m_helloId = m_nextId++;
        send(encodeRequest(m_helloId, op::kHello, args));
    }

    void helloAnswered(const QCborValue &body)
    {
        const QCborMap answer = body.toMap();
        const std::optional<AuthUser> user = decodeUser(answer.value(QLatin1StringView("user")));
        // A service that does not mention its store counts as connected to it.
        m_storeConnected = answer.value(QLatin1StringView("connected")).toBool(true);
        // With a key to prove, the user in the answer is not passed on and ready() waits for
        // keyAnswered().
        if (!telemetryKey.isEmpty()) {
            proveKey();
            return;
        }
        ready(user);
    }

    void ready(const std::optional<AuthUser> &user)
    {
        m_phase = Phase::Ready;
        // The back-off starts over only here: a service that takes the connection but refuses the
        // greeting is still tried at growing intervals.
        m_retryMs = m_options.firstRetryMs;
        // The session is brought up to date before the state turns to connected, so whoever reacts
        // to the state finds the user settled.
        if (onHello)
            onHello(m_helloToken, user);
        // Held writes are sent ahead of the listeners' starts and of requests made once the phase
        // is known to be ready.
        resendHeld();
        m_state->set(m_storeConnected);
        if (m_storeConnected)
            issueAll();
        m_firstAttempt.resolve(Unit{});
    }

    // Still in the hello phase: the connection is ready once the service has taken the key.
    void proveKey()
    {
        // The phase stays Hello, so request() still refuses work until the key is accepted.
        m_keyId = m_nextId++;
        send(encodeRequest(m_keyId, op::kTelemetrySignIn, QCborMap{{QStringLiteral("key"), telemetryKey}}));
    }

    // The service's answer to the key. A refusal other than the service's own trouble is final:
    // no new attempt follows, and every request fails with it.
    void keyAnswered(const Frame &f)
    {
        if (f.kind != Frame::Kind::Failure) {
            QStringList customers;
            QCborValue body;
            try {
                body = readCbor(f.bodyCbor);
            } catch (const Error &e) {
                lose(e.message);
                return;
            }
            for (const QCborValue &c : body.toMap().value(QLatin1StringView("customers")).toArray())
                customers << c.toString();
            // The connection is ready before the callback runs, so requests made from it are
            // accepted.
            ready(std::nullopt);
            if (onKeyAnswer)
                onKeyAnswer(&customers, nullptr);
            return;
        }
        // These two codes count as passing trouble: lose() plans another attempt.
        if (f.error.code == QLatin1String("unavailable") || f.error.code == QLatin1String("deadline-exceeded")) {
            lose(f.error.message);
            return;
        }
        consolePrint(QStringLiteral("The store service refused the telemetry key: %1").arg(f.error.message));
        // Unlike lose(), this path does not start the retry timer; request() answers with
        // m_refusal from now on.
        m_refusal = f.error;
        m_phase = Phase::Idle;
        dropSocket();
        m_state->set(false);
        failPending(f.error);
        m_firstAttempt.resolve(Unit{});
        if (onKeyAnswer)
            onKeyAnswer(nullptr, &f.error);
    }

    void issueAll()
    {
        for (auto &[local, l] : m_listeners) {
            // A listener with a wire id already runs on this connection; issuing it again would
            // start it twice.
            if (!l.wire)
                issue(local, l);
        }
    }

    void issue(quint64 local, Listener &l)
    {
        l.wire = m_nextId++;
        // A listener's id is put here and not in m_pending, so answered() treats its reply as a
        // start and not as a finished request.
        m_byWire.insert(l.wire, local);
        send(encodeRequest(l.wire, l.operation, l.args));
    }

    void send(const QByteArray &frame)
    {
        if (m_socket)
            m_socket->sendBinaryMessage(frame);
    }

    void received(const QByteArray &message)
    {
        // Any message shows that the service is there, not only a pong.
        m_lastHeard.restart();
        Frame f;
        try {
            // The body stays as CBOR bytes: the one who asked decodes it, and the worker needs to
            // read only the answers to the greeting and the key.
            f = decodeFrame(message, FrameBody::Bytes);
        } catch (const Error &e) {
            // After a frame that cannot be read the connection is given up and made again.
            lose(e.message);
            return;
        }
        switch (f.kind) {
        case Frame::Kind::Reply:
        case Frame::Kind::Failure:
            answered(f);
            return;
        case Frame::Kind::Push:
        case Frame::Kind::PushFailure:
            pushed(f);
            return;
        case Frame::Kind::Event:
            event(f);
            return;
        case Frame::Kind::Request:
            lose(QStringLiteral("the service sent a request, which only clients send."));
            return;
        }
    }

    void answered(const Frame &f)
    {
        // The handshake's answers are matched before the tables, as their ids stand in none of
        // them. The zero check keeps an unused key id from matching.
        if (m_keyId && f.id == m_keyId && m_phase == Phase::Hello) {
            m_keyId = 0;
            keyAnswered(f);
            return;
        }
        if (f.id == m_helloId && m_phase == Phase::Hello) {
            if (f.kind == Frame::Kind::Failure) {
                consolePrint(QStringLiteral("The store service refused this console's greeting: %1").arg(f.error.message));
                lose(f.error.message);
                return;
            }
            try {
                helloAnswered(readCbor(f.bodyCbor));
            } catch (const Error &e) {
                lose(e.message);
            }
            return;
        }
        if (const auto it = m_pending.find(f.id); it != m_pending.end()) {
            // The promise is copied and its entries are removed before it is settled, so its
            // handlers see the tables without the finished request.
            const Promise<QByteArray> promise = it.value();
            m_pending.erase(it);
            m_streams.remove(f.id);
            settled(f.id);
            if (f.kind == Frame::Kind::Failure)
                promise.reject(f.error);
            else
                promise.resolve(f.bodyCbor);
            return;
        }
        // A listener's start: refused, it has ended; accepted, its results follow.
        if (f.kind == Frame::Kind::Failure && m_byWire.contains(f.id))
            listenerFailed(f.id, f.error);
    }

    void pushed(const Frame &f)
    {
        // A part of a request's answer, ahead of the answer itself.
        if (const auto stream = m_streams.constFind(f.id); stream != m_streams.constEnd()) {
            // A failed part is passed over: the request's own answer settles its promise.
            if (f.kind == Frame::Kind::PushFailure)
                return;
            try {
                stream.value()(f.bodyCbor);
            } catch (const Error &e) {
                // A part that the receiver cannot take fails the whole request at once. The
                // service's later answer finds no entry and is ignored.
                const Promise<QByteArray> promise = m_pending.take(f.id);
                m_streams.remove(f.id);
                promise.reject(e);
            }
            return;
        }
        const auto local = m_byWire.constFind(f.id);
        if (local == m_byWire.constEnd())
            return; // ended here meanwhile
        if (f.kind == Frame::Kind::PushFailure) {
            listenerFailed(f.id, f.error);
            return;
        }
        // The entry exists: m_byWire and m_listeners drop a listener together, so the index
        // creates none.
        Listener &l = m_listeners[local.value()];
        try {
            l.sink.data(f.bodyCbor);
        } catch (const Error &e) {
            listenerFailed(f.id, e);
        }
    }

    void listenerFailed(quint64 wire, const Error &error)
    {
        const quint64 local = m_byWire.take(wire);
        const auto it = m_listeners.find(local);
        if (it == m_listeners.end())
            return;
        // Marks the listener as not started, so that issueAll() takes it up again if it survives.
        it->second.wire = 0;
        if (error.code == QLatin1String("unavailable") && error.reason == reasons::kUnreachable) {
            // The service's own store lost its server: issued again once the service says it is back.
            it->second.sink.lost(error);
            return;
        }
        // The sink is copied because the erase destroys the listener, which is gone by the time
        // failed() runs.
        const RemoteConnection::Sink sink = it->second.sink;
        m_listeners.erase(it);
        sink.failed(error);
    }

    void event(const Frame &f)
    {
        if (f.event == kEventSignedOut) {
            if (onSignedOut)
                onSignedOut();
            return;
        }
        if (f.event == kEventStoreState) {
            const bool connected = f.eventBody.value(QLatin1StringView("connected")).toBool();
            // A repeated state would start or interrupt the listeners for nothing.
            if (connected == m_storeConnected)
                return;
            m_storeConnected = connected;
            // During the handshake the news is only noted; ready() acts on m_storeConnected.
            if (m_phase != Phase::Ready)
                return;
            m_state->set(connected);
            if (connected) {
                issueAll();
            } else {
                // The socket stays up and the phase stays Ready, so requests still go out and the
                // service answers them; only the listeners are interrupted.
                const Error e = RemoteConnection::unreachable(QStringLiteral("the service's store cannot reach its database server."));
                for (auto &[local, l] : m_listeners) {
                    if (l.wire) {
                        // Results still under way for the old id are dropped, and the zero wire
                        // lets issueAll() start the listener again.
                        m_byWire.remove(l.wire);
                        l.wire = 0;
                    }
                    l.sink.lost(e);
                }
            }
        }
    }

    void beat()
    {
        if (m_phase == Phase::Idle || !m_socket)
            return;
        // Silence is checked once a beat. With a beat of 10 s and a limit of 25 s, a dead
        // connection is noticed after 25 to 35 s.
        if (m_lastHeard.elapsed() > m_options.silenceLimitMs) {
            lose(m_phase == Phase::Connecting ? QStringLiteral("no connection within %1 s.").arg(m_options.silenceLimitMs / 1000)
                                              : QStringLiteral("no answer within %1 s.").arg(m_options.silenceLimitMs / 1000));
            return;
        }
        // A ping needs an open socket; its pong restarts m_lastHeard even when no data flows.
        if (m_phase != Phase::Connecting)
            m_socket->ping();
    }

    void dropSocket()
    {
        if (!m_socket)
            return;
        QWebSocket *socket = m_socket;
        // Cleared and disconnected before the abort, whose disconnected signal would otherwise
        // lead back into lose().
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        // Deleted later, as this may run inside one of the socket's own signals.
        socket->deleteLater();
    }

    void failPending(const Error &error)
    {
        // The table is moved out before any promise is rejected, so handlers cannot alter the one
        // being walked.
        const auto pending = std::move(m_pending);
        m_pending.clear();
        m_streams.clear();
        m_writes.clear();
        for (const Promise<QByteArray> &p : pending)
            p.reject(error);
    }

    // The writes in flight wait for the next connection; the other requests fail.
    void holdWrites(const Error &error)
    {
        for (auto it = m_writes.begin(); it != m_writes.end(); ++it) {
            // Taken out of m_pending first, or failPending() would reject a write that is to be
            // sent again.
            m_pending.remove(it.key());
            Write w = std::move(it.value());
            // Started at the first loss only, so the limit covers the whole wait, however often
            // the connection drops.
            if (!w.lost.isValid())
                w.lost.start();
            m_held.append(std::move(w));
        }
        m_writes.clear();
        failPending(error);
        armHoldTimer();
    }

    // The connection is gone (or never came): the writes in flight wait for the next one, every
    // other request fails, every listener hears it once, and a new attempt follows after the
    // back-off.
    void lose(const QString &why)
    {
        // One loss can be reported by both the error and the disconnected signal; the second
        // report finds Idle and changes nothing.
        if (m_phase == Phase::Idle || m_closing)
            return;
        m_phase = Phase::Idle;
        dropSocket();
        // Said first, so that whoever hears of a request failed for want of the connection finds
        // the connection's state already saying so.
        m_state->set(false);
        const Error e = RemoteConnection::unreachable(why);
        holdWrites(e);
        m_byWire.clear();
        for (auto &[local, l] : m_listeners) {
            l.wire = 0;
            l.sink.lost(e);
        }
        // The first attempt has ended, though without success; isConnected() tells the two apart.
        m_firstAttempt.resolve(Unit{});
        m_retry->start(m_retryMs);
        // From 1000 ms with a maximum of 30000 ms, the waits are 1, 2, 4, 8, 16 and then 30 s.
        m_retryMs = std::min(m_retryMs * 2, m_options.maxRetryMs);
    }

    ConnectionOptions m_options;
    QSslConfiguration m_ssl;
    std::shared_ptr<ConnectionState> m_state;
    Promise<Unit> m_firstAttempt;
    int m_retryMs;
    bool m_closing = false;
    Phase m_phase = Phase::Idle;
    // The service's link to its own store, apart from the socket: the phase can be Ready while
    // this is false.
    bool m_storeConnected = true;
    QWebSocket *m_socket = nullptr;
    QTimer *m_heartbeat = nullptr;
    QTimer *m_retry = nullptr;
    QElapsedTimer m_lastHeard;
    // Runs on across reconnections, so ids are not reused between them. Starting at 1 leaves 0
    // free to mean "none".
    quint64 m_nextId = 1;
    quint64 m_helloId = 0;
    QString m_helloToken;
    quint64 m_keyId = 0;
    // The service's refusal of the telemetry key: the connection has ended for good.
    std::optional<Error> m_refusal;
    QHash<quint64, Promise<QByteArray>> m_pending;
    // The requests among m_pending whose answer comes in parts (pushes under the request's id).
    QHash<quint64, std::function<void(const QByteArray &)>> m_streams;
    // The writes among m_pending, by request id; those lost with a connection, oldest first.
    QHash<quint64, Write> m_writes;
    QList<Write> m_held;
    QTimer *m_holdTimer = nullptr;
    // Writes that failed with their outcome unknown: their ids by their change, oldest first.
    QHash<QByteArray, Unsettled> m_unsettled;
    QList<QByteArray> m_unsettledOrder;
    QElapsedTimer m_unsettledClock;
    std::map<quint64, Listener> m_listeners; // by local id: issued in the order they came
    // From a request id on the present connection to the listener's local id; emptied on each
    // loss.
    QHash<quint64, quint64> m_byWire;
};

std::shared_ptr<RemoteConnection> RemoteConnection::open(const ConnectionOptions &options)
{
    const QUrl url(options.url, QUrl::StrictMode);
    // Only a secured address with a host is accepted, and the error comes here as an exception,
    // before any thread runs.
    if (!url.isValid() || url.scheme() != QLatin1String("wss") || url.host().isEmpty())
        throw Error::of(QStringLiteral("The store service's address \"%1\" is no wss://host:port address.").arg(options.url),
                        QStringLiteral("invalid-argument"), QStringLiteral("url"));
    std::shared_ptr<RemoteConnection> c(new RemoteConnection(options));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!options.caFile.isEmpty()) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(options.caFile, QSsl::Pem);
        // An empty list would leave no authority at all; a wrong path is reported now and not as a
        // failed handshake later.
        if (authorities.isEmpty())
            throw Error::of(QStringLiteral("The certificate authority file \"%1\" holds no readable PEM certificate.")
                                .arg(options.caFile),
                            QStringLiteral("invalid-argument"), QStringLiteral("ca"));
        // Only the service's own authority vouches for it.
        ssl.setCaCertificates(authorities);
    }
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    Promise<Unit> first;
    c->m_firstAttempt = first.future();
    c->m_worker = new RemoteWorker(options, ssl, c->m_state, first);
    // The thread runs from here, but nothing connects until start(), which leaves time to set the
    // callbacks.
    c->m_thread->start(c->m_worker, QStringLiteral("store-service"));
    return c;
}

RemoteConnection::RemoteConnection(ConnectionOptions options)
    : m_options(std::move(options)), m_thread(std::make_unique<StoreThread>()), m_state(std::make_shared<ConnectionState>(false))
{
}

RemoteConnection::~RemoteConnection()
{
    // The shutdown runs through the thread, where the worker's timers and socket live, and settles
    // the requests still open.
    m_thread->close([w = m_worker] { w->shutdown(); });
}

void RemoteConnection::setSession(std::function<QString()> token, HelloAnswer onHello, std::function<void()> onSignedOut)
{
    // Written without a lock from the caller's thread, so this must come before start().
    m_worker->token = std::move(token);
    m_worker->onHello = std::move(onHello);
    m_worker->onSignedOut = std::move(onSignedOut);
}

void RemoteConnection::setTelemetryKey(const QString &key, KeyAnswer onAnswer)
{
    // Also unsynchronised: the key has to be set before start() for the first hello to be followed
    // by it.
    m_worker->telemetryKey = key;
    m_worker->onKeyAnswer = std::move(onAnswer);
}

void RemoteConnection::start()
{
    m_thread->invoke([w = m_worker] { w->begin(); });
}

VoidFuture RemoteConnection::firstAttempt() const
{
    // Resolves when the first attempt has succeeded or failed, or the store is closed; it does not
    // say which.
    return m_firstAttempt;
}

Future<QByteArray> RemoteConnection::requestCbor(QLatin1StringView operation, const QCborMap &args)
{
    Promise<QByteArray> p;
    // A closed thread takes no work, so the promise is rejected here at once. The operation is
    // passed on as a view and must outlive the call.
    if (m_thread->isClosed()) {
        p.reject(closedError());
        return p.future();
    }
    m_thread->invoke([w = m_worker, operation, args, p] { w->request(operation, args, p); });
    return p.future();
}

Future<QByteArray> RemoteConnection::requestStream(QLatin1StringView operation, const QCborMap &args,
                                                  std::function<void(const QByteArray &)> onPart)
{
    Promise<QByteArray> p;
    if (m_thread->isClosed()) {
        p.reject(closedError());
        return p.future();
    }
    // The parts reach onPart on the worker's thread, ahead of the answer that resolves the future.
    m_thread->invoke([w = m_worker, operation, args, p, onPart = std::move(onPart)] { w->request(operation, args, p, onPart); });
    return p.future();
}

Future<QCborValue> RemoteConnection::request(QLatin1StringView operation, const QCborMap &args)
{
    Promise<QCborValue> p;
    requestCbor(operation, args).onComplete([p](const QByteArray *cbor, const Error *error) {
        if (!cbor) {
            p.reject(*error);
            return;
        }
        try {
            // A body that cannot be decoded fails this request only; the connection stays.
            p.resolve(readCbor(*cbor));
        } catch (const Error &e) {
            p.reject(e);
        }
    });
    return p.future();
}

quint64 RemoteConnection::listen(QLatin1StringView operation, const QCborMap &args, Sink sink)
{
    const quint64 id = m_nextListener++;
    if (m_thread->isClosed()) {
        // On a closed store the sink fails before the id is returned, so it must not rely on
        // knowing the id.
        sink.failed(closedError());
        return id;
    }
    m_thread->invoke([w = m_worker, id, operation, args, sink = std::move(sink)] { w->listen(id, operation, args, sink); });
    return id;
}

void RemoteConnection::unlisten(quint64 id)
{
    if (!m_thread->isClosed())
        m_thread->invoke([w = m_worker, id] { w->unlisten(id); });
}

StreamSubscription RemoteConnection::connectionStates(QObject *ctx, std::function<void(bool connected)> onChange)
{
    return m_state->listen(ctx, std::move(onChange));
}

bool RemoteConnection::isConnected() const
{
    // True only while the handshake is done and the service reports its own store as connected.
    return m_state->get();
}

} // namespace qv::cloud::remote
