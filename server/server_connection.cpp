#include "server_connection.h"

#include "store_server.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/decoded_records.h>
#include <qv/cloud/failure_reasons.h>
#include <qv/cloud/remote/protocol.h>
#include <qv/cloud/remote/tree_changes.h>

#include <QCborArray>
#include <QCborParserError>
#include <QCoreApplication>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <limits>
#include <list>
#include <cmath>
#include <variant>

namespace qv::server {

namespace remote = cloud::remote;
namespace op = cloud::remote::op;

namespace {

Error permissionDenied()
{
    return Error::of(cloud::kPermissionDeniedMessage, QStringLiteral("permission-denied"));
}

Error exhausted(const QString &what, const QString &reason)
{
    return Error::of(what, QStringLiteral("resource-exhausted"), reason);
}

// A reading known by the data its copies share (copied on write), with its size, its key and its
// path: what the service's kept encodings are found by. Whoever keeps such a key keeps the data
// too, so that no other reading can take its address meanwhile.
struct SharedDataKey
{
    const void *shared = nullptr;
    qsizetype size = 0;
    QString name;
    QString path;
    bool operator==(const SharedDataKey &) const = default;
    friend size_t qHash(const SharedDataKey &key, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, key.shared, key.size);
    }
};

// The store reads a change once for every listener of the same query and hands each the same
// reading; the pushes of one reading are encoded once here, not once per console. A reading is
// known by the data its copies share (copied on write), which an entry keeps, so that no other
// reading can take that address while the entry lasts.
class SharedEncodings
{
public:
    QByteArray query(const cloud::QuerySnapshot &snapshot)
    {
        if (snapshot.docs.isEmpty())
            return remote::writeDocuments(snapshot);
        const Key key{snapshot.docs.constData(), snapshot.docs.size(), {}, {}};
        if (const QByteArray *found = find(key))
            return *found;
        return keep(key, snapshot, remote::writeDocuments(snapshot));
    }

    QByteArray tree(const cloud::DataSnapshot &snapshot)
    {
        const auto encode = [&] { return QCborValue(remote::encodeSnapshot(snapshot)).toCbor(); };
        const std::optional<Key> key = keyOf(snapshot);
        if (!key)
            return encode();
        if (const QByteArray *found = find(*key))
            return *found;
        return keep(*key, snapshot, encode());
    }

    // What a tree listener whose client last heard `before` is pushed of `after`: the change
    // between them (tree_changes.h), or `after` whole when the change would not be smaller; empty
    // when nothing changed. Worked out once for each pair of readings, however many connections
    // last heard the same one.
    QByteArray treeChange(const cloud::DataSnapshot &before, const cloud::DataSnapshot &after)
    {
        const std::optional<Key> from = keyOf(before);
        const std::optional<Key> to = keyOf(after);
        if (!from || !to) {
            if (before.key == after.key && before.path == after.path && remote::sameValue(before.value, after.value))
                return {};
            return tree(after);
        }
        const ChangeKey key{*from, *to};
        for (const ChangeEntry &e : m_changes) {
            if (e.key == key && std::holds_alternative<cloud::DataSnapshot>(e.before))
                return e.bytes;
        }
        QByteArray bytes;
        if (before.key != after.key || before.path != after.path) {
            bytes = tree(after);
        } else if (const std::optional<QCborValue> change = remote::treeChange(before.value, after.value)) {
            if (change->isTag())
                bytes = change->toCbor();
            // A node of hundreds of children, a few of which changed, is not encoded whole at
            // every change only to find its change smaller.
            if (bytes.isEmpty() || !remote::namesFewMembers(*change, after.value.size())) {
                const QByteArray whole = tree(after);
                if (bytes.isEmpty() || bytes.size() >= whole.size())
                    bytes = whole;
            }
        }
        remember(ChangeEntry{key, before, after, bytes});
        return bytes;
    }

    // The same for a query listener whose client last heard `before`.
    QByteArray queryChange(const cloud::QuerySnapshot &before, const cloud::QuerySnapshot &after)
    {
        if (before.docs.isEmpty() || after.docs.isEmpty()) {
            if (before.docs.isEmpty() && after.docs.isEmpty())
                return {};
            return query(after);
        }
        const ChangeKey key{{before.docs.constData(), before.docs.size(), {}, {}}, {after.docs.constData(), after.docs.size(), {}, {}}};
        for (const ChangeEntry &e : m_changes) {
            if (e.key == key && std::holds_alternative<cloud::QuerySnapshot>(e.before))
                return e.bytes;
        }
        QByteArray bytes;
        if (const std::optional<QCborValue> change = remote::queryChange(before, after)) {
            if (change->isTag())
                bytes = change->toCbor();
            const QByteArray whole = query(after);
            if (bytes.isEmpty() || bytes.size() >= whole.size())
                bytes = whole;
        }
        remember(ChangeEntry{key, before, after, bytes});
        return bytes;
    }

private:
    using Key = SharedDataKey;
    struct Entry
    {
        Key key;
        std::variant<cloud::QuerySnapshot, cloud::DataSnapshot> held;
        QByteArray bytes;
    };
    struct ChangeKey
    {
        Key before;
        Key after;
        bool operator==(const ChangeKey &) const = default;
    };
    // Both readings are kept, so that no other reading takes their addresses while it lasts.
    struct ChangeEntry
    {
        ChangeKey key;
        std::variant<cloud::QuerySnapshot, cloud::DataSnapshot> before;
        std::variant<cloud::QuerySnapshot, cloud::DataSnapshot> after;
        QByteArray bytes;
    };

    void remember(ChangeEntry entry)
    {
        if (m_changes.size() < kKept)
            m_changes.append(std::move(entry));
        else
            m_changes[m_nextChange] = std::move(entry);
        m_nextChange = (m_nextChange + 1) % kKept;
    }
    // Readings of the changes being handed on now; older ones are pushed no more.
    static constexpr qsizetype kKept = 32;

    static std::optional<Key> keyOf(const cloud::DataSnapshot &snapshot)
    {
        const void *shared = snapshot.value.isMap()    ? static_cast<const void *>(&snapshot.value.toMap())
                             : snapshot.value.isList() ? static_cast<const void *>(&snapshot.value.toList())
                                                       : nullptr;
        if (!shared)
            return std::nullopt;
        return Key{shared, snapshot.value.size(), snapshot.key, snapshot.path};
    }

    const QByteArray *find(const Key &key) const
    {
        for (const Entry &e : m_entries)
            if (e.key == key)
                return &e.bytes;
        return nullptr;
    }

    template <class Snapshot>
    QByteArray keep(const Key &key, const Snapshot &snapshot, QByteArray bytes)
    {
        if (m_entries.size() < kKept)
            m_entries.append(Entry{key, snapshot, bytes});
        else
            m_entries[m_next] = Entry{key, snapshot, bytes};
        m_next = (m_next + 1) % kKept;
        return bytes;
    }

    QList<Entry> m_entries;
    qsizetype m_next = 0;
    QList<ChangeEntry> m_changes;
    qsizetype m_nextChange = 0;
};

// The service's connections all run on its thread.
SharedEncodings &sharedEncodings()
{
    static thread_local SharedEncodings encodings;
    return encodings;
}

// Equal as a compare-and-set needs it: of the same kind and the same value, a double by its bits
// (-0.0 is not 0.0, NaN is NaN), a map by its members whatever their order.
bool exactlyEqual(const Value &a, const Value &b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Value::Type::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) && std::isnan(y);
        return x == y && std::signbit(x) == std::signbit(y);
    }
    case Value::Type::List: {
        const ValueList &x = a.toList(), &y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!exactlyEqual(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case Value::Type::Map: {
        const RecordMap &x = a.toMap(), &y = b.toMap();
        if (x.size() != y.size())
            return false;
        for (const auto &entry : x) {
            if (!y.contains(entry.key) || !exactlyEqual(entry.value, y.value(entry.key)))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

// The id of a message that breaks the schema, when it can still be read (a map with a whole "id"
// above 0), so that the refusal can name the request.
quint64 readableId(const QByteArray &message)
{
    QCborParserError error;
    const QCborValue root = QCborValue::fromCbor(message, &error);
    if (!root.isMap())
        return 0;
    const QCborValue id = root.toMap().value(QLatin1StringView("id"));
    return id.isInteger() && id.toInteger() > 0 ? quint64(id.toInteger()) : 0;
}

bool allowedWithoutSession(const QString &operation)
{
    return operation == op::kHello || operation == op::kSignIn || operation == op::kResetMail
           || operation == op::kSignInLinkMail || operation == op::kTelemetrySignIn;
}

} // namespace

struct ServerConnection::PagedRead
{
    // A page as the store read it, encoded as its push where the store handed it over, or the
    // failure that ends the reading.
    struct Page
    {
        QByteArray frame;
        qsizetype documents = 0;
        bool last = false;
        std::optional<Error> failure;
    };

    // Set before the first page is asked for; read on any thread.
    quint64 id = 0;
    std::shared_ptr<cloud::DocumentDatabase> documents;
    cloud::DocumentQuery query;
    int size = 0;

    // The store's side, under the mutex: the last document of the last page read (the next page
    // starts after it), the pages asked of the store and not yet handed to the socket and their
    // bytes, whether the store is reading one now, and whether the reading has ended (its short
    // page or a failure read, or the answer given).
    QMutex mutex;
    std::optional<cloud::DocumentSnapshot> last;
    int ahead = 0;
    qint64 aheadBytes = 0;
    bool reading = false;
    bool ended = false;
    // How many pages the store's next read takes at most (ServerConnection::kDocumentsReadAtOnce);
    // one for good once a read of several has failed, so that the pages before the failure come.
    int atOnce = 1;
    bool pageByPage = false;
    // The pages as the store reads them, in order, to the connection's thread.
    StreamController<Page> pages;

    // The connection's side.
    StreamSubscription heard;
    QList<Page> ready;
    qsizetype read = 0;
    bool waiting = false;     // in m_pagesWaiting
    bool toldWaiting = false; // logged once that it waits for its client
    Promise<QCborValue> answer;
    // Runs while the store reads a page of it; gone with the answer.
    QPointer<QTimer> deadline;

    void end()
    {
        {
            QMutexLocker lock(&mutex);
            ended = true;
        }
        heard.cancel();
        pages.cancel();
    }
};

ServerConnection::ServerConnection(QWebSocket *socket, StoreServer &server)
    : QObject(&server), m_socket(socket), m_tls(server.tlsSocketOf(socket)), m_server(server), m_limits(server.config()),
      m_peerAddress(socket->peerAddress().toString()), m_app(cloud::kDefaultAppName),
      m_identity(std::make_shared<IdentityCell>())
{
    m_socket->setParent(this);
    m_socket->setMaxAllowedIncomingMessageSize(quint64(remote::kMaxFrameBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(remote::kMaxFrameBytes));

    const auto cell = m_identity;
    const auto who = [cell] {
        QMutexLocker lock(&cell->mutex);
        return cell->identity;
    };
    m_documents = m_server.store().documents(who);
    m_tree = m_server.store().tree(who);
    m_writes = m_server.store().onceWrites(who);

    m_allowance = 2.0 * m_limits.maxMessagesPerSecond;
    m_allowanceClock.start();
    m_pingClock.start();

    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &ServerConnection::onBinaryMessage);
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &) {
        if (admitMessage())
            closeWith(QWebSocketProtocol::CloseCodeDatatypeNotSupported,
                      QStringLiteral("text messages are not part of the protocol"));
    });
    connect(m_socket, &QWebSocket::pong, this, [this](quint64, const QByteArray &payload) {
        m_awaitingPong = false;
        if (payload == kFlowPing) {
            m_flowPingOut = false;
            releaseHeldPushes();
        }
    });
    // The WebSocket tells of bytes handed to TLS; the TLS socket, of bytes the network took.
    connect(m_socket, &QWebSocket::bytesWritten, this, [this] {
        releaseHeldPushes();
        resumePages();
    });
    if (m_tls) {
        connect(m_tls, &QSslSocket::encryptedBytesWritten, this, [this] {
            releaseHeldPushes();
            resumePages();
        });
    }
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        const auto code = m_socket->closeCode();
        // The socket itself closes on a message above its limits, and on a broken frame.
        if (!m_closing && code != QWebSocketProtocol::CloseCodeNormal && code != QWebSocketProtocol::CloseCodeGoingAway)
            StoreServer::log(QStringLiteral("closed %1: %2 %3").arg(m_peerAddress).arg(int(code)).arg(m_socket->closeReason()));
        m_closing = true;
        failListeners(Error::of(QStringLiteral("The connection has closed."), QStringLiteral("unavailable")));
        // The paged readings waiting for this client end with it.
        resumePages();
        emit finished(this);
    });
}

ServerConnection::~ServerConnection()
{
    for (StreamSubscription &sub : m_listeners)
        sub.cancel();
    // The store reads no further page for this connection.
    for (const std::shared_ptr<PagedRead> &read : std::exchange(m_readings, {}))
        read->answer.reject(Error::of(QStringLiteral("The connection has closed."), QStringLiteral("unavailable")));
}

cloud::SessionIdentity ServerConnection::identity() const
{
    QMutexLocker lock(&m_identity->mutex);
    return m_identity->identity;
}

void ServerConnection::setIdentity(const cloud::SessionIdentity &identity)
{
    QMutexLocker lock(&m_identity->mutex);
    m_identity->identity = identity;
}

void ServerConnection::endSession()
{
    if (!identity().signedIn())
        return;
    setIdentity({});
    send(remote::encodeEvent(remote::kEventSignedOut));
    failListeners(permissionDenied());
}

void ServerConnection::failListeners(const Error &error)
{
    const auto listeners = std::exchange(m_listeners, {});
    m_heldPushes.clear();
    m_heldOrder.clear();
    m_treeBases.clear();
    m_queryBases.clear();
    for (auto it = listeners.cbegin(); it != listeners.cend(); ++it) {
        StreamSubscription sub = it.value();
        sub.cancel();
        send(remote::encodePushFailure(it.key(), error));
    }
}

bool ServerConnection::pushesFlow() const
{
    return !m_flowPingOut && !m_closing && unsentBytes() <= kHoldPushesAboveBytes;
}

bool ServerConnection::pushWindowEnded() const
{
    return m_limits.pushWindowMs <= 0 || !m_lastPush.isValid() || m_lastPush.elapsed() >= m_limits.pushWindowMs;
}

void ServerConnection::awaitPushWindow()
{
    if (!m_pushWindow) {
        m_pushWindow = new QTimer(this);
        m_pushWindow->setSingleShot(true);
        // Precise: a coarse timer may end the window up to 5% late, and every held push with it.
        m_pushWindow->setTimerType(Qt::PreciseTimer);
        connect(m_pushWindow, &QTimer::timeout, this, [this] { releaseHeldPushes(); });
    }
    if (!m_pushWindow->isActive())
        m_pushWindow->start(int(std::max<qint64>(0, m_limits.pushWindowMs - m_lastPush.elapsed())));
}

QByteArray ServerConnection::pushBody(quint64 sub, const Result &result)
{
    if (const auto *body = std::get_if<QByteArray>(&result))
        return *body;
    if (const auto *answer = std::get_if<cloud::QuerySnapshot>(&result)) {
        const auto base = m_queryBases.constFind(sub);
        QByteArray body = base == m_queryBases.cend() ? sharedEncodings().query(*answer)
                                                       : sharedEncodings().queryChange(*base, *answer);
        m_queryBases.insert(sub, *answer);
        return body;
    }
    const auto &snapshot = std::get<cloud::DataSnapshot>(result);
    const auto base = m_treeBases.constFind(sub);
    QByteArray body = base == m_treeBases.cend() ? sharedEncodings().tree(snapshot)
                                                  : sharedEncodings().treeChange(*base, snapshot);
    m_treeBases.insert(sub, snapshot);
    return body;
}

void ServerConnection::sendPush(quint64 sub, const Result &result)
{
    const QByteArray data = pushBody(sub, result);
    if (data.isEmpty())
        return;
    const QByteArray frame = remote::encodePushCbor(sub, data);
    send(frame);
    m_lastPush.start();
    // The client answers a ping once it has read every frame before it: after each window of
    // results, the next wait until it has.
    m_flowBytes += frame.size();
    if (m_flowBytes >= kFlowWindowBytes && !m_closing) {
        m_flowBytes = 0;
        m_flowPingOut = true;
        m_socket->ping(kFlowPing);
    }
}

void ServerConnection::push(quint64 sub, const Result &result)
{
    if (m_heldPushes.isEmpty() && pushesFlow() && pushWindowEnded()) {
        sendPush(sub, result);
        return;
    }
    // The client reads more slowly than its listeners change: each holds only its latest result
    // (a result is the whole of what the listener reads, so the newest tells everything the older
    // did; a tree snapshot's change is worked out when it goes, from the one the client last
    // heard), sent once the client has read what went before.
    if (!m_heldPushes.contains(sub))
        m_heldOrder.append(sub);
    m_heldPushes.insert(sub, result);
    if (!pushWindowEnded()) {
        awaitPushWindow();
        return;
    }
    // Waiting for the client's answer to a flow ping: its answer releases them.
    if (!m_flowPingOut)
        retryHeldPushes();
}

void ServerConnection::retryHeldPushes()
{
    if (!m_heldRelease) {
        // The socket tells of bytes written; a timer too, in case the last of them went before.
        m_heldRelease = new QTimer(this);
        m_heldRelease->setInterval(kHeldPushRetryMs);
        connect(m_heldRelease, &QTimer::timeout, this, [this] { releaseHeldPushes(); });
    }
    if (!m_heldRelease->isActive())
        m_heldRelease->start();
}

void ServerConnection::releaseHeldPushes()
{
    // Held within a window: they go at its end, all together.
    if (!m_heldOrder.isEmpty() && !pushWindowEnded()) {
        if (m_heldRelease)
            m_heldRelease->stop();
        awaitPushWindow();
        return;
    }
    while (!m_heldOrder.isEmpty() && pushesFlow()) {
        const quint64 sub = m_heldOrder.takeFirst();
        sendPush(sub, m_heldPushes.take(sub));
    }
    if ((m_heldOrder.isEmpty() || m_flowPingOut) && m_heldRelease)
        m_heldRelease->stop();
    else if (!m_heldOrder.isEmpty() && !m_flowPingOut)
        retryHeldPushes();
}

void ServerConnection::forgetListener(quint64 sub)
{
    if (m_heldPushes.remove(sub))
        m_heldOrder.removeOne(sub);
    m_treeBases.remove(sub);
    m_queryBases.remove(sub);
}

void ServerConnection::sendStoreState(bool connected)
{
    if (!m_helloSeen)
        return;
    send(remote::encodeEvent(remote::kEventStoreState, QCborMap{{QStringLiteral("connected"), connected}}));
}

void ServerConnection::heartbeat()
{
    if (m_closing)
        return;
    if (m_awaitingPong) {
        if (m_pingClock.elapsed() >= qint64(m_limits.pongTimeoutSeconds) * 1000) {
            StoreServer::log(QStringLiteral("closed %1: no answer to the heartbeat within %2 s")
                                 .arg(m_peerAddress)
                                 .arg(m_limits.pongTimeoutSeconds));
            m_closing = true;
            m_socket->abort();
        }
        return;
    }
    if (m_pingClock.elapsed() >= qint64(m_limits.pingIntervalSeconds) * 1000) {
        m_awaitingPong = true;
        m_pingClock.restart();
        m_socket->ping();
    }
}

void ServerConnection::closeWith(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    if (m_closing)
        return;
    m_closing = true;
    StoreServer::log(QStringLiteral("closed %1: %2").arg(m_peerAddress, reason));
    // A close reason must fit a control frame (123 bytes).
    m_socket->close(code, reason.left(120));
}

bool ServerConnection::admitMessage()
{
    if (m_closing)
        return false;
    const double rate = m_limits.maxMessagesPerSecond;
    m_allowance = std::min(2.0 * rate, m_allowance + double(m_allowanceClock.restart()) * rate / 1000.0);
    if (m_allowance < 1.0) {
        closeWith(QWebSocketProtocol::CloseCodePolicyViolated,
                  QStringLiteral("more than %1 messages a second").arg(m_limits.maxMessagesPerSecond));
        return false;
    }
    m_allowance -= 1.0;
    return true;
}

void ServerConnection::onBinaryMessage(const QByteArray &message)
{
    if (!admitMessage())
        return;
    remote::Frame frame;
    try {
        frame = remote::decodeFrame(message);
    } catch (const Error &e) {
        if (const quint64 id = readableId(message))
            fail(id, e);
        else
            closeWith(QWebSocketProtocol::CloseCodeProtocolError, e.message);
        return;
    }
    switch (frame.kind) {
    case remote::Frame::Kind::Request:
        handleRequest(frame.id, frame.op, frame.args);
        return;
    case remote::Frame::Kind::Reply:
    case remote::Frame::Kind::Failure:
        fail(frame.id, remote::protocolError(QStringLiteral("a client sends requests only, not answers")));
        return;
    case remote::Frame::Kind::Push:
    case remote::Frame::Kind::PushFailure:
    case remote::Frame::Kind::Event:
        closeWith(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("a client sends requests only"));
        return;
    }
}

void ServerConnection::handleRequest(quint64 id, const QString &operation, const QCborMap &args)
{
    if (m_inFlight.contains(id) || m_listeners.contains(id)) {
        fail(id, remote::protocolError(QStringLiteral("the request id %1 is in use").arg(id)));
        return;
    }
    if (m_inFlight.size() >= m_limits.maxRequestsInFlight) {
        fail(id, exhausted(QStringLiteral("Too many requests at once (at most %1).").arg(m_limits.maxRequestsInFlight),
                           QStringLiteral("requests")));
        return;
    }
    if (!m_helloSeen && operation != op::kHello) {
        fail(id, Error::of(QStringLiteral("The first request of a connection must be \"hello\"."),
                           QStringLiteral("failed-precondition"), QStringLiteral("hello")));
        return;
    }
    if (!identity().signedIn() && !m_telemetryClient && !allowedWithoutSession(operation)) {
        fail(id, permissionDenied());
        return;
    }

    Reply reply;
    Future<QByteArray> written;
    // A console's query is answered as written on the store's thread; a feeder's goes through
    // what its key allows.
    const bool writtenQuery = operation == op::kDocQuery && !m_telemetryClient;
    try {
        if (writtenQuery)
            written = query(id, args);
        else
            reply = dispatch(id, operation, args);
    } catch (const Error &e) {
        fail(id, e);
        // The refusal goes out before the close frame, on the same socket.
        if (e.reason == QLatin1String("protocol-version"))
            closeWith(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("a protocol version it does not speak"));
        return;
    }
    const quint64 serial = m_nextSerial++;
    m_inFlight.insert(id, serial);
    const auto finish = [this, id, serial] {
        if (m_inFlight.value(id) != serial)
            return false;
        m_inFlight.remove(id);
        return true;
    };
    // A paged reading's deadline is each page's (pages).
    if (operation != op::kDocPages) {
        QTimer::singleShot(std::chrono::seconds(m_limits.requestTimeoutSeconds), this, [this, id, finish] {
            if (finish())
                fail(id, Error::of(QStringLiteral("The store did not answer in time; the request may or may not have been done."),
                                   QStringLiteral("deadline-exceeded"), cloud::reasons::kOutcomeUnknown));
        });
    }
    const auto failed = [this, id, finish](const Error &error) {
        if (finish())
            fail(id, error);
    };
    ++m_awaitedAnswers;
    const auto failedThenHandedOver = [this, failed](const Error &error) {
        failed(error);
        answerHandedOver();
    };
    if (writtenQuery) {
        written.then(
            this,
            [this, id, finish](const QByteArray &result) {
                if (finish())
                    send(result);
                answerHandedOver();
            },
            failedThenHandedOver);
        return;
    }
    reply.then(
        this,
        [this, id, finish](const QCborValue &result) {
            if (finish())
                answer(id, result);
            answerHandedOver();
        },
        failedThenHandedOver);
}

void ServerConnection::answerHandedOver()
{
    if (--m_awaitedAnswers == 0 && m_deleteWhenAnswered)
        deleteLater();
}

void ServerConnection::deleteWhenAnswered()
{
    m_deleteWhenAnswered = true;
    if (m_awaitedAnswers == 0)
        deleteLater();
}

Future<QByteArray> ServerConnection::query(quint64 id, const QCborMap &args)
{
    // The store writes the documents in the wire form, most of them straight from their stored
    // bodies; the frame goes around them where it hands them over.
    return m_documents->runEncodedQuery(remote::decodeQuery(remote::anyArg(args, QLatin1StringView("q"))))
        .map([id](const cloud::EncodedPage &page) { return remote::encodeDocumentsReply(id, page); });
}

ServerConnection::Reply ServerConnection::dispatch(quint64 id, const QString &operation, const QCborMap &args)
{
    const auto none = [](const Unit &) { return QCborValue(nullptr); };
    if (operation == op::kHello)
        return hello(args);
    if (m_telemetryClient)
        return telemetryRequest(operation, args);
    if (operation == op::kTelemetrySignIn)
        return telemetrySignIn(args);
    if (operation == op::kSignIn)
        return signIn(args);
    if (operation == op::kSignOut)
        return signOut();
    if (operation == op::kResetMail)
        return m_server.store().authority().sendPasswordResetEmail(remote::textArg(args, QLatin1StringView("email"))).map(none);
    if (operation == op::kSignInLinkMail) {
        return m_server.store()
            .authority()
            .sendSignInLinkToEmail(remote::textArg(args, QLatin1StringView("email")),
                                   remote::textArg(args, QLatin1StringView("continueUrl")))
            .map(none);
    }
    if (operation == op::kDocGet) {
        return m_documents->getDocument(remote::textArg(args, QLatin1StringView("path"))).map([](const cloud::DocumentSnapshot &doc) {
            return QCborValue(remote::encodeDocument(doc));
        });
    }
    if (operation == op::kDocGetAll) {
        QStringList paths;
        for (const QCborValue &path : remote::anyArg(args, QLatin1StringView("paths")).toArray()) {
            if (!path.isString())
                throw remote::protocolError(QStringLiteral("a path of text was expected"));
            paths << path.toString();
        }
        return m_documents->getDocuments(paths).map([](const QList<cloud::DocumentSnapshot> &docs) {
            return remote::encodeDocuments(cloud::QuerySnapshot{docs});
        });
    }
    if (operation == op::kDocPages)
        return pages(id, args);
    if (operation == op::kDocCommits)
        return commits(args);
    if (operation == op::kDocCommit) {
        const QList<cloud::BatchOperation> writes = remote::decodeWrites(remote::anyArg(args, QLatin1StringView("ops")));
        return m_writes->commit(writeId(args), writes).map(none);
    }
    if (operation == op::kDocListen) {
        const QString path = remote::textArg(args, QLatin1StringView("path"));
        return listen(id, [this, path](QObject *ctx, auto onData, auto onError) {
            return m_documents->listenDocument(
                path, ctx, [onData](const cloud::DocumentSnapshot &doc) { onData(QCborValue(remote::encodeDocument(doc)).toCbor()); },
                onError);
        });
    }
    if (operation == op::kDocListenQuery) {
        const cloud::DocumentQuery query = remote::decodeQuery(remote::anyArg(args, QLatin1StringView("q")));
        const bool changes = m_protocol >= remote::kListenerChangesSince;
        return listen(id, [this, query, changes](QObject *ctx, auto onData, auto onError) {
            return m_documents->listenQuery(
                query, ctx,
                [onData, changes](const cloud::QuerySnapshot &snapshot) {
                    if (changes)
                        onData(snapshot);
                    else
                        onData(sharedEncodings().query(snapshot));
                },
                onError);
        });
    }
    if (operation == op::kTreeGet) {
        return m_tree->get(remote::decodeTreeQuery(remote::anyArg(args, QLatin1StringView("q"))))
            .map([](const cloud::DataSnapshot &snapshot) { return QCborValue(remote::encodeSnapshot(snapshot)); });
    }
    if (operation == op::kTreeListen) {
        const cloud::RealtimeQuery query = remote::decodeTreeQuery(remote::anyArg(args, QLatin1StringView("q")));
        const bool changes = m_protocol >= remote::kListenerChangesSince;
        return listen(id, [this, query, changes](QObject *ctx, auto onData, auto onError) {
            return m_tree->listen(
                query, ctx,
                [onData, changes](const cloud::DataSnapshot &snapshot) {
                    if (changes)
                        onData(snapshot);
                    else
                        onData(sharedEncodings().tree(snapshot));
                },
                onError);
        });
    }
    if (operation == op::kTreeSet) {
        const QString path = remote::textArg(args, QLatin1StringView("path"));
        const Value value = remote::decodeValue(remote::anyArg(args, QLatin1StringView("value")));
        return m_writes->set(writeId(args), path, value).map(none);
    }
    if (operation == op::kTreeUpdate) {
        const RecordMap values = remote::decodeMap(remote::anyArg(args, QLatin1StringView("values")));
        return m_writes->update(writeId(args), values).map(none);
    }
    if (operation == op::kTreeSwap)
        return swap(args);
    if (operation == op::kUnlisten) {
        const qint64 sub = remote::integerArg(args, QLatin1StringView("sub"));
        if (auto it = m_listeners.find(quint64(sub)); it != m_listeners.end()) {
            it->cancel();
            m_listeners.erase(it);
            forgetListener(quint64(sub));
        }
        return Reply::resolved(QCborValue(nullptr));
    }
    throw remote::protocolError(QStringLiteral("the unknown operation \"%1\"").arg(operation));
}

QString ServerConnection::writeId(const QCborMap &args)
{
    const QString wid = remote::textArg(args, QLatin1StringView("wid"));
    if (wid.isEmpty() || wid.toUtf8().size() > remote::kMaxWriteIdBytes)
        throw remote::protocolError(QStringLiteral("a write id of 1 to %1 bytes was expected").arg(remote::kMaxWriteIdBytes));
    return wid;
}

ServerConnection::Reply ServerConnection::hello(const QCborMap &args)
{
    if (m_helloSeen)
        throw remote::protocolError(QStringLiteral("\"hello\" comes once"));
    const qint64 version = remote::integerArg(args, QLatin1StringView("protocol"));
    if (version < remote::kOldestProtocolVersion || version > remote::kProtocolVersion) {
        // handleRequest closes the connection after this refusal.
        throw Error::of(QStringLiteral("The store service speaks protocol %1 to %2, not %3.")
                            .arg(remote::kOldestProtocolVersion)
                            .arg(remote::kProtocolVersion)
                            .arg(version),
                        QStringLiteral("failed-precondition"), QStringLiteral("protocol-version"));
    }
    m_protocol = version;
    if (const QCborValue app = args.value(QLatin1StringView("app")); !app.isUndefined())
        m_app = remote::textArg(args, QLatin1StringView("app"));
    m_helloSeen = true;
    const auto answer = [this](const std::optional<cloud::AuthUser> &user) {
        return QCborValue(QCborMap{{QStringLiteral("protocol"), m_protocol},
                                   {QStringLiteral("user"), remote::encodeUser(user)},
                                   {QStringLiteral("connected"), m_server.storeConnected()}});
    };
    const QCborValue token = args.value(QLatin1StringView("token"));
    if (token.isUndefined() || token.isNull())
        return Reply::resolved(answer(std::nullopt));
    const QString text = remote::textArg(args, QLatin1StringView("token"));
    Promise<QCborValue> promise;
    m_server.store().authority().sessionUser(text, m_app).then(
        this,
        [this, promise, text, answer](const std::optional<cloud::AuthUser> &user) {
            if (user && !m_server.accountHasRoom(user->uid, this)) {
                promise.reject(exhausted(QStringLiteral("Too many connections of this account (at most %1).")
                                             .arg(m_limits.maxConnectionsPerAccount),
                                         QStringLiteral("connections")));
                StoreServer::log(QStringLiteral("refused %1: too many connections of one account").arg(m_peerAddress));
                return;
            }
            if (user)
                setIdentity({text, user->uid, user->email});
            promise.resolve(answer(user));
        },
        [promise](const Error &error) { promise.reject(error); });
    return promise.future();
}

ServerConnection::Reply ServerConnection::signIn(const QCborMap &args)
{
    const QString email = remote::textArg(args, QLatin1StringView("email"));
    const QString password = remote::textArg(args, QLatin1StringView("password"));
    const QString previous = identity().token;
    Promise<QCborValue> promise;
    auto &authority = m_server.store().authority();
    authority.signIn(email, password, m_app, previous, m_peerAddress)
        .then(
            this,
            [this, promise, previous](const cloud::StoreSession &session) {
                if (!m_server.accountHasRoom(session.user.uid, this)) {
                    // The session was made: end it again, as nobody will use it.
                    m_server.store().authority().signOut({session.token});
                    StoreServer::log(QStringLiteral("refused %1: too many connections of one account").arg(m_peerAddress));
                    promise.reject(exhausted(QStringLiteral("Too many connections of this account (at most %1).")
                                                 .arg(m_limits.maxConnectionsPerAccount),
                                             QStringLiteral("connections")));
                    return;
                }
                // The listeners were judged for the session this sign-in ended.
                if (!previous.isEmpty())
                    failListeners(permissionDenied());
                setIdentity({session.token, session.user.uid, session.user.email});
                promise.resolve(QCborMap{{QStringLiteral("user"), remote::encodeUser(session.user)},
                                         {QStringLiteral("token"), session.token}});
            },
            [promise](const Error &error) { promise.reject(error); });
    return promise.future();
}

ServerConnection::Reply ServerConnection::signOut()
{
    const QString token = identity().token;
    setIdentity({});
    failListeners(permissionDenied());
    return m_server.store().authority().signOut({token}).map([](const Unit &) { return QCborValue(nullptr); });
}

ServerConnection::Reply ServerConnection::listen(
    quint64 id,
    const std::function<StreamSubscription(QObject *, std::function<void(const Result &)>, std::function<void(const Error &)>)> &start)
{
    if (m_listeners.size() >= m_limits.maxListeners)
        throw exhausted(QStringLiteral("Too many listeners on one connection (at most %1).").arg(m_limits.maxListeners),
                        QStringLiteral("listeners"));
    // The store hands results over through the event queue, so the answer below goes out first.
    m_listeners.insert(
        id, start(
                this,
                [this, id](const Result &result) {
                    if (m_listeners.contains(id))
                        push(id, result);
                },
                [this, id](const Error &error) {
                    if (m_listeners.remove(id)) {
                        // What the listener read before it failed goes first.
                        if (m_heldPushes.contains(id) && !m_closing) {
                            m_heldOrder.removeOne(id);
                            sendPush(id, m_heldPushes.take(id));
                        }
                        forgetListener(id);
                        send(remote::encodePushFailure(id, error));
                    }
                }));
    return Reply::resolved(QCborValue(nullptr));
}

ServerConnection::Reply ServerConnection::swap(const QCborMap &args)
{
    const QString path = remote::textArg(args, QLatin1StringView("path"));
    const Value expect = remote::decodeValue(remote::anyArg(args, QLatin1StringView("expect")));
    std::optional<Value> value;
    if (const QCborValue v = args.value(QLatin1StringView("value")); !v.isUndefined())
        value = remote::decodeValue(v);
    RecordMap also;
    if (const QCborValue a = args.value(QLatin1StringView("also")); !a.isUndefined())
        also = remote::decodeMap(a);
    // The handler runs on the store's thread and may run more than once: it only compares.
    cloud::TransactionHandler handler = [expect, value](const Value &current) -> std::optional<Value> {
        if (!value || !exactlyEqual(current, expect))
            return std::nullopt;
        return value;
    };
    cloud::TransactionCompanion companion;
    if (!also.isEmpty())
        companion = [also](const Value &) { return also; };
    return m_writes->runTransaction(writeId(args), path, handler, companion).map([](const cloud::TransactionResult &result) {
        return QCborValue(QCborMap{{QStringLiteral("committed"), result.committed},
                                   {QStringLiteral("snap"), remote::encodeSnapshot(result.snapshot)}});
    });
}

ServerConnection::Reply ServerConnection::pages(quint64 id, const QCborMap &args)
{
    auto read = std::make_shared<PagedRead>();
    read->id = id;
    read->documents = m_documents;
    read->query = remote::decodeQuery(remote::anyArg(args, QLatin1StringView("q")));
    const qint64 size = remote::integerArg(args, QLatin1StringView("size"));
    if (size < 1 || size > std::numeric_limits<int>::max())
        throw remote::protocolError(QStringLiteral("a page size of at least 1 was expected"));
    read->size = int(size);
    // The deadline is a page's, not the whole reading's: a large reading may take longer than one.
    read->deadline = new QTimer(this);
    read->deadline->setSingleShot(true);
    read->deadline->setInterval(std::chrono::seconds(m_limits.requestTimeoutSeconds));
    connect(read->deadline, &QTimer::timeout, this, [read] {
        read->answer.reject(Error::of(QStringLiteral("The store did not answer in time."), QStringLiteral("deadline-exceeded")));
    });
    // However it ends, the store reads no further page of it, and its pages not sent are dropped.
    read->answer.future().onComplete([read](const QCborValue *, const Error *) { read->end(); });
    const auto forget = [this, id, read] {
        m_readings.remove(id);
        delete read->deadline;
    };
    read->answer.future().then(this, [forget](const QCborValue &) { forget(); }, [forget](const Error &) { forget(); });
    read->heard = read->pages.listen(this, [this, read](const PagedRead::Page &page) {
        if (read->answer.future().isFinished())
            return;
        read->ready.append(page);
        sendPages(read);
    });
    m_readings.insert(id, read);
    read->deadline->start();
    readAhead(read);
    return read->answer.future();
}

// The pages are read from the page before as the client's own loop makes each (cloud::pageQuery),
// several at once as one query (DocumentDatabase::readEncodedPages): the first by itself, so that a
// short reading and the first page come as soon as they would alone, then twice as many each time
// up to kDocumentsReadAtOnce documents, and as many as the pages read so far say a quarter of
// kReadAheadBytes holds. The next pages are asked for where the store hands these over, so that
// the store reads on while this thread sends; it stops while kPagesReadAhead pages or
// kReadAheadBytes wait here to go to the socket.
void ServerConnection::readAhead(const std::shared_ptr<PagedRead> &read)
{
    std::optional<cloud::DocumentSnapshot> after;
    int asked = 0;
    {
        QMutexLocker lock(&read->mutex);
        if (read->ended || read->reading || read->ahead >= kPagesReadAhead || read->aheadBytes >= kReadAheadBytes)
            return;
        read->reading = true;
        asked = std::min(read->atOnce, kPagesReadAhead - read->ahead);
        read->ahead += asked;
        after = read->last;
    }
    read->documents->readEncodedPages(read->query, read->size, after, asked)
        .onComplete([read, asked](const QList<cloud::EncodedPage> *docs, const Error *error) {
            QList<PagedRead::Page> pages;
            qint64 bytes = 0;
            if (docs) {
                const QList<cloud::EncodedPage> given = docs->isEmpty() ? QList<cloud::EncodedPage>{cloud::EncodedPage()} : *docs;
                for (const cloud::EncodedPage &docsOfPage : given) {
                    PagedRead::Page page;
                    page.frame = remote::encodeDocumentsPush(read->id, docsOfPage);
                    page.documents = docsOfPage.count;
                    page.last = docsOfPage.count < read->size || !docsOfPage.last;
                    bytes += page.frame.size();
                    pages.append(page);
                    if (page.last)
                        break;
                }
            } else {
                PagedRead::Page page;
                page.failure = *error;
                pages.append(page);
            }
            {
                QMutexLocker lock(&read->mutex);
                read->reading = false;
                if (!docs && asked > 1) {
                    // Read again one page at a time: the pages before the one that fails come first.
                    read->ahead -= asked;
                    read->atOnce = 1;
                    read->pageByPage = true;
                    pages.clear();
                } else {
                    read->ahead -= asked - int(pages.size());
                    read->aheadBytes += bytes;
                    if (!docs || pages.last().last)
                        read->ended = true;
                    else
                        read->last = docs->last().last;
                    if (!read->pageByPage && docs && !pages.isEmpty()) {
                        const qint64 perPage = std::max<qint64>(1, bytes / pages.size());
                        const qint64 byBytes = std::max<qint64>(1, kReadAheadBytes / 4 / perPage);
                        const int byDocuments = std::max(1, kDocumentsReadAtOnce / read->size);
                        read->atOnce = int(std::min<qint64>({qint64(read->atOnce) * 2, byBytes, byDocuments}));
                    }
                }
            }
            for (const PagedRead::Page &page : std::as_const(pages))
                read->pages.add(page);
            readAhead(read);
        });
}

void ServerConnection::sendPages(const std::shared_ptr<PagedRead> &read)
{
    if (read->answer.future().isFinished())
        return;
    if (m_closing) {
        read->answer.reject(Error::of(QStringLiteral("The connection has closed."), QStringLiteral("unavailable")));
        return;
    }
    while (!read->ready.isEmpty()) {
        if (unsentBytes() > kPagesAheadBytes) {
            if (!read->waiting) {
                read->waiting = true;
                m_pagesWaiting.append([this, read] {
                    read->waiting = false;
                    sendPages(read);
                });
            }
            watchPageDeadline(read);
            return;
        }
        const PagedRead::Page page = read->ready.takeFirst();
        // A page that failed ends the reading with its failure, after the pages before it.
        if (page.failure) {
            read->answer.reject(*page.failure);
            return;
        }
        send(page.frame);
        read->read += page.documents;
        {
            QMutexLocker lock(&read->mutex);
            --read->ahead;
            read->aheadBytes -= page.frame.size();
        }
        if (page.last) {
            read->answer.resolve(QCborMap{{QStringLiteral("read"), qint64(read->read)}});
            return;
        }
    }
    readAhead(read);
    watchPageDeadline(read);
}

void ServerConnection::watchPageDeadline(const std::shared_ptr<PagedRead> &read)
{
    bool reading = false;
    int ahead = 0;
    qint64 aheadBytes = 0;
    {
        QMutexLocker lock(&read->mutex);
        reading = read->reading;
        ahead = read->ahead;
        aheadBytes = read->aheadBytes;
    }
    if (reading) {
        read->deadline->start();
        return;
    }
    read->deadline->stop();
    // The store has stopped, every page it read is here, and the client has not taken those sent.
    if (read->waiting && !read->toldWaiting && ahead == read->ready.size()) {
        read->toldWaiting = true;
        StoreServer::log(QStringLiteral("paged reading of %1 waits for its client: %2 documents sent, %3 pages of %4 bytes held")
                             .arg(m_peerAddress)
                             .arg(read->read)
                             .arg(ahead)
                             .arg(aheadBytes));
    }
}

void ServerConnection::resumePages()
{
    if (m_pagesWaiting.isEmpty() || (!m_closing && unsentBytes() > kPagesAheadBytes))
        return;
    for (const std::function<void()> &resume : std::exchange(m_pagesWaiting, {}))
        resume();
}

// A chain's requests, each answered once its batches are written or one of them failed. The
// requests that have come while the chain was under way are written together, in one run of the
// store's (up to kBatchesAtOnce batches), and each is answered as soon as its own batches are all
// confirmed, so that the client sends its next ones meanwhile. The store goes from one run straight
// on to the next when requests have come already, on the store's thread, with no hop through the
// service's thread in between (which may be reading the next request meanwhile); a request that
// comes while none of the chain is under way starts from the service's thread.
struct ServerConnection::CommitChain
{
    struct Request
    {
        QList<cloud::OnceWrites::IdentifiedBatch> batches;
        Promise<QCborValue> answer;
    };
    // The requests of one run, and how many of them are answered (under its own lock).
    struct Run
    {
        QMutex mutex;
        QList<std::shared_ptr<Request>> requests;
        QList<qsizetype> ends; // the end of each request's batches among the run's
        qsizetype answered = 0;
    };

    // Answers a request with the batches of it written, and the failure, if any.
    static void answer(const std::shared_ptr<Request> &request, qsizetype committed, const std::optional<Error> &error);
    // Ends a run of the chain and goes on with the requests come meanwhile; any thread.
    static void finishRun(const std::shared_ptr<CommitChain> &chain, const std::shared_ptr<Run> &run);

    std::shared_ptr<cloud::OnceWrites> writes;
    QMutex mutex;
    // Under the mutex: the requests come and not yet taken by a run, whether a run is under way,
    // and the failure that ended the chain.
    QList<std::shared_ptr<Request>> queued;
    bool running = false;
    std::optional<Error> failed;
};

ServerConnection::Reply ServerConnection::commits(const QCborMap &args)
{
    const QString name = remote::textArg(args, QLatin1StringView("chain"));
    if (name.isEmpty() || name.toUtf8().size() > remote::kMaxWriteIdBytes)
        throw remote::protocolError(QStringLiteral("a chain id of 1 to %1 bytes was expected").arg(remote::kMaxWriteIdBytes));
    auto request = std::make_shared<CommitChain::Request>();
    for (const QCborValue &b : remote::anyArg(args, QLatin1StringView("batches")).toArray()) {
        const QCborMap batch = b.toMap();
        request->batches.append({writeId(batch), remote::decodeWrites(remote::anyArg(batch, QLatin1StringView("ops")))});
    }
    std::shared_ptr<CommitChain> &chain = m_chains[name];
    if (!chain) {
        chain = std::make_shared<CommitChain>();
        chain->writes = m_writes;
        m_chainOrder.append(name);
        if (m_chainOrder.size() > kKeptChains)
            m_chains.remove(m_chainOrder.takeFirst());
    }
    const std::shared_ptr<CommitChain> kept = chain;
    const Reply reply = request->answer.future();
    bool start = false;
    {
        QMutexLocker lock(&kept->mutex);
        kept->queued.append(request);
        start = !std::exchange(kept->running, true);
    }
    if (start)
        commitRequest(kept);
    return reply;
}

// The requests queued, as one run of batches in order (OnceWrites::commitInOrder: none written
// after one that failed).
void ServerConnection::commitRequest(const std::shared_ptr<CommitChain> &chain)
{
    auto run = std::make_shared<CommitChain::Run>();
    bool failedBefore = false;
    {
        QMutexLocker lock(&chain->mutex);
        failedBefore = chain->failed.has_value();
        qsizetype batches = 0;
        while (!chain->queued.isEmpty()
               && (run->requests.isEmpty() || batches + chain->queued.constFirst()->batches.size() <= kBatchesAtOnce)) {
            batches += chain->queued.constFirst()->batches.size();
            run->requests.append(chain->queued.takeFirst());
            run->ends.append(batches);
        }
    }
    const Error aborted = Error::of(QStringLiteral("An earlier commit of the same chain failed; this one was not written."),
                                    QStringLiteral("aborted"));
    if (failedBefore) {
        for (const auto &request : std::as_const(run->requests))
            CommitChain::answer(request, 0, aborted);
        CommitChain::finishRun(chain, run);
        return;
    }
    QList<cloud::OnceWrites::IdentifiedBatch> batches;
    batches.reserve(run->ends.last());
    for (const auto &request : std::as_const(run->requests))
        batches += request->batches;
    // Each request is answered once its batches are confirmed.
    const auto onCommitted = [run](qsizetype committed) {
        QList<std::shared_ptr<CommitChain::Request>> done;
        {
            QMutexLocker lock(&run->mutex);
            while (run->answered < run->ends.size() && run->ends.at(run->answered) <= committed)
                done.append(run->requests.at(run->answered++));
        }
        for (const auto &request : std::as_const(done))
            CommitChain::answer(request, request->batches.size(), std::nullopt);
    };
    chain->writes->commitInOrder(batches, onCommitted)
        .onComplete([chain, run, aborted, onCommitted](const cloud::OnceWrites::InOrderOutcome *outcome, const Error *error) {
            const qsizetype committed = outcome ? outcome->committed : 0;
            const std::optional<Error> failure = outcome ? outcome->failure : std::optional<Error>(*error);
            onCommitted(committed);
            if (failure) {
                QMutexLocker lock(&chain->mutex);
                chain->failed = *failure;
            }
            // The request that holds the failure answers with the batches written before it, and
            // those after it with none.
            QList<std::shared_ptr<CommitChain::Request>> rest;
            qsizetype first = 0;
            {
                QMutexLocker lock(&run->mutex);
                first = run->answered;
                rest = run->requests.mid(first);
                run->answered = run->requests.size();
            }
            for (qsizetype k = 0; k < rest.size(); ++k) {
                const qsizetype start = first + k == 0 ? 0 : run->ends.at(first + k - 1);
                if (k == 0)
                    CommitChain::answer(rest.at(k), std::max<qsizetype>(0, committed - start), failure ? failure : aborted);
                else
                    CommitChain::answer(rest.at(k), 0, aborted);
            }
            CommitChain::finishRun(chain, run);
        });
}

void ServerConnection::CommitChain::answer(const std::shared_ptr<Request> &request, qsizetype committed,
                                          const std::optional<Error> &error)
{
    QCborMap reply{{QStringLiteral("committed"), qint64(committed)}};
    if (error)
        reply.insert(QStringLiteral("error"), remote::encodeError(*error));
    request->answer.resolve(reply);
}

// The run is done: the chain goes on with the requests come meanwhile, if any.
void ServerConnection::CommitChain::finishRun(const std::shared_ptr<CommitChain> &chain, const std::shared_ptr<Run> &run)
{
    bool next = false;
    {
        QMutexLocker lock(&chain->mutex);
        next = !chain->queued.isEmpty();
        chain->running = next;
    }
    // The requests' writes were decoded on the service's thread and go back there to be freed:
    // freeing them here, on the store's, would contend with that thread for the C library's locks.
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        QMetaObject::invokeMethod(QCoreApplication::instance(), [done = run] {}, Qt::QueuedConnection);
    if (next)
        commitRequest(chain);
}

ServerConnection::Reply ServerConnection::telemetrySignIn(const QCborMap &args)
{
    const QString key = remote::textArg(args, QLatin1StringView("key"));
    if (identity().signedIn() || m_telemetrySigningIn)
        throw Error::of(QStringLiteral("A connection with a session, or proving a key already, proves no telemetry key."),
                        QStringLiteral("failed-precondition"));
    m_telemetrySigningIn = true;
    Promise<QCborValue> promise;
    m_server.store().telemetrySignIn(key, m_peerAddress).then(
        this,
        [this, promise](const cloud::TelemetryGrant &grant) {
            m_telemetrySigningIn = false;
            m_telemetry = grant;
            m_telemetryClient = m_server.store().telemetry(grant);
            StoreServer::log(QStringLiteral("telemetry %1: a key of %2").arg(m_peerAddress, grant.customers.join(QLatin1Char(','))));
            QCborArray customers;
            for (const QString &c : grant.customers)
                customers.append(c);
            promise.resolve(QCborMap{{QStringLiteral("customers"), customers}});
        },
        [this, promise](const Error &error) {
            m_telemetrySigningIn = false;
            StoreServer::log(QStringLiteral("refused %1: %2").arg(m_peerAddress, error.message));
            promise.reject(error);
        });
    return promise.future();
}

ServerConnection::Reply ServerConnection::telemetryRequest(const QString &operation, const QCborMap &args)
{
    namespace telemetry = cloud::telemetry;
    const QStringList &customers = m_telemetry->customers;
    if (operation == op::kDocGet) {
        const QString path = remote::textArg(args, QLatin1StringView("path"));
        telemetry::requireReadDocument(path, customers);
        return m_telemetryClient->getDocument(path).map(
            [](const cloud::DocumentSnapshot &doc) { return QCborValue(remote::encodeDocument(doc)); });
    }
    if (operation == op::kDocQuery) {
        const cloud::DocumentQuery query = remote::decodeQuery(remote::anyArg(args, QLatin1StringView("q")));
        telemetry::requireReadDocuments(query.collectionPath, customers);
        return m_telemetryClient->runQuery(query).map(
            [](const cloud::QuerySnapshot &snapshot) { return remote::encodeDocuments(snapshot); });
    }
    if (operation == op::kTreeGet) {
        const cloud::RealtimeQuery query = remote::decodeTreeQuery(remote::anyArg(args, QLatin1StringView("q")));
        telemetry::requireReadTree(query.path, customers);
        return m_telemetryClient->getTree(query).map(
            [](const cloud::DataSnapshot &snapshot) { return QCborValue(remote::encodeSnapshot(snapshot)); });
    }
    if (operation == op::kTelemetryWrite) {
        const QList<cloud::BatchOperation> writes = remote::decodeWrites(remote::anyArg(args, QLatin1StringView("ops")));
        const RecordMap summaries = remote::decodeMap(remote::anyArg(args, QLatin1StringView("summaries")));
        const cloud::DocumentQuery fences = remote::decodeQuery(remote::anyArg(args, QLatin1StringView("fences")));
        const cloud::QuerySnapshot known = remote::decodeDocuments(remote::anyArg(args, QLatin1StringView("known")));
        // Before the store is asked anything: the paths of the key's customers, within the limits.
        telemetry::requireReadDocuments(fences.collectionPath, customers);
        telemetry::requireWrites(writes, summaries, customers);
        const QString wid = remote::textArg(args, QLatin1StringView("wid"));
        if (wid.isEmpty() || wid.toUtf8().size() > remote::kMaxWriteIdBytes)
            throw remote::protocolError(QStringLiteral("a write id of 1 to %1 bytes was expected").arg(remote::kMaxWriteIdBytes));
        // A feeder's write sets records keyed by module and time and the modules' summaries to those
        // records, and the feeder sends its next write only once this one is answered: the same write
        // sent again after its answer was lost stores the same values again, so it needs no record of
        // its id.
        return m_telemetryClient->writeReports(writes, summaries, fences, known)
            .map([](const std::optional<cloud::QuerySnapshot> &stored) {
                return QCborValue(QCborMap{{QStringLiteral("written"), !stored.has_value()},
                                           {QStringLiteral("fences"),
                                            stored ? remote::encodeDocuments(*stored) : QCborValue(nullptr)}});
            });
    }
    throw permissionDenied();
}

void ServerConnection::answer(quint64 id, const QCborValue &result)
{
    send(remote::encodeReply(id, result));
}

void ServerConnection::fail(quint64 id, const Error &error)
{
    send(remote::encodeFailure(id, error));
}

qint64 ServerConnection::unsentBytes() const
{
    // The TLS socket keeps what it has not encrypted yet and, beneath it, what it has encrypted but
    // the network has not taken.
    if (m_tls)
        return m_tls->bytesToWrite() + m_tls->encryptedBytesToWrite();
    return m_socket->bytesToWrite();
}

void ServerConnection::send(const QByteArray &frame)
{
    if (m_closing)
        return;
    m_socket->sendBinaryMessage(frame);
    const qint64 unsent = unsentBytes();
    if (unsent > qint64(m_limits.maxUnsentMegabytes) * 1024 * 1024) {
        StoreServer::log(QStringLiteral("closed %1: %2 bytes of replies unread").arg(m_peerAddress).arg(unsent));
        m_closing = true;
        failListeners(Error::of(QStringLiteral("The connection has closed."), QStringLiteral("unavailable")));
        m_socket->abort();
    }
}

} // namespace qv::server
