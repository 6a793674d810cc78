#pragma once

// One client of the store service: its WebSocket, the session it holds, the store's clients bound to
// that session, its listeners and its requests in flight. Everything here runs on the service's thread.

#include <qv/async.h>
#include <qv/settings.h>
#include <qv/cloud/served_store.h>

#include <QCborMap>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QWebSocketProtocol>

#include <memory>
#include <optional>
#include <variant>

class QSslSocket;
class QTimer;
class QWebSocket;

namespace qv::server {

class StoreServer;

class ServerConnection : public QObject
{
    Q_OBJECT

public:
    // Takes the socket (made its child).
    ServerConnection(QWebSocket *socket, StoreServer &server);
    ~ServerConnection() override;

    QString peerAddress() const { return m_peerAddress; }
    QString app() const { return m_app; }
    cloud::SessionIdentity identity() const;
    // Once closed: deletes this connection when the store has handed over every answer it awaits.
    // The store answers on its own thread, which must find the connection alive when it posts the
    // answer here; deleting it earlier races with that post.
    void deleteWhenAnswered();

    // The key's hash of a telemetry feeder's connection (op::kTelemetrySignIn); empty for others.
    QString telemetryKeyHash() const { return m_telemetry ? m_telemetry->keyHash : QString(); }

    // The store found the session ended (signed out elsewhere, account disabled, reset, expired):
    // the connection goes on without one, tells its client and fails its listeners.
    void endSession();
    void sendStoreState(bool connected);
    // Pings when due; closes a client whose answer to the last ping is overdue.
    void heartbeat();
    // Closes with a WebSocket close code and a reason, and logs one line.
    void closeWith(QWebSocketProtocol::CloseCode code, const QString &reason);

    // What the store reads of one paged reading ahead of the pages handed to the socket: at most
    // this many pages, and no further page once they hold this many bytes.
    static constexpr int kPagesReadAhead = 64;
    static constexpr qint64 kReadAheadBytes = 1024 * 1024;
    // The store reads the first page of a reading by itself, then twice as many pages at once each
    // time, up to this many documents, and up to as many as the pages read before say a quarter of
    // kReadAheadBytes holds.
    static constexpr int kDocumentsReadAtOnce = 500;

signals:
    void finished(qv::server::ServerConnection *connection);

private:
    using Reply = Future<QCborValue>;
    // A listener's result: its body in CBOR, or a tree or query listener's result, which goes out
    // as what changed since the one its client last heard (pushBody).
    using Result = std::variant<QByteArray, cloud::DataSnapshot, cloud::QuerySnapshot>;

    void onBinaryMessage(const QByteArray &message);
    bool admitMessage();
    void handleRequest(quint64 id, const QString &op, const QCborMap &args);
    // The operation's answer, or a listener started; throws qv::Error for a request it refuses.
    Reply dispatch(quint64 id, const QString &op, const QCborMap &args);
    Reply hello(const QCborMap &args);
    Reply signIn(const QCborMap &args);
    Reply signOut();
    // A query's answer: the whole reply frame of request `id`.
    Future<QByteArray> query(quint64 id, const QCborMap &args);
    // `start` hands each result on.
    Reply listen(quint64 id, const std::function<StreamSubscription(QObject *, std::function<void(const Result &)>,
                                                                    std::function<void(const Error &)>)> &start);
    Reply swap(const QCborMap &args);
    // A paged reading run here, its pages pushed under the request's id (op::kDocPages). The store
    // reads the next pages as soon as it has read those before, several at once
    // (DocumentDatabase::readEncodedPages, kDocumentsReadAtOnce), ahead of those handed to the
    // socket (kPagesReadAhead, kReadAheadBytes), so that it reads on while this thread sends; the
    // pages go out in order while the client keeps up (kPagesAheadBytes).
    struct PagedRead;
    Reply pages(quint64 id, const QCborMap &args);
    // Asks the store for the reading's next pages when it may read further ahead; any thread.
    static void readAhead(const std::shared_ptr<PagedRead> &read);
    // Sends the pages read while the client keeps up, and answers once the last one, or a page's
    // failure, is reached.
    void sendPages(const std::shared_ptr<PagedRead> &read);
    // The deadline runs while the store reads a page of the reading.
    void watchPageDeadline(const std::shared_ptr<PagedRead> &read);
    // Commits of a chain, in order, several to a request (op::kDocCommits).
    struct CommitChain;
    Reply commits(const QCborMap &args);
    // Commits the batches of the requests queued in the chain, as one run; any thread.
    static void commitRequest(const std::shared_ptr<CommitChain> &chain);
    // A telemetry feeder's sign-in with its key, and its requests once signed in.
    Reply telemetrySignIn(const QCborMap &args);
    Reply telemetryRequest(const QString &operation, const QCborMap &args);
    // The request's write id ("wid"): the store does its write once however often it is sent, on
    // whichever service (served_store.h, OnceWrites). Throws a protocol error for a missing one.
    static QString writeId(const QCborMap &args);

    void answer(quint64 id, const QCborValue &result);
    void fail(quint64 id, const Error &error);
    void send(const QByteArray &frame);
    qint64 unsentBytes() const;
    // A listener's result for the client: sent at once, or held (a newer result of the same
    // listener replacing it) while the client has not yet read the last window of results (a ping
    // after each kFlowWindowBytes of them, which it answers once it has read them: the operating
    // system's buffers, megabytes on either side, would otherwise keep seconds of results in
    // between), or while more than kHoldPushesAboveBytes wait to go out here.
    //
    // Pushes also go in windows of m_limits.pushWindowMs: a result read within that time of the
    // last push sent here is held the same way and goes out at the window's end, with whatever
    // else was held, so that a listener whose value changes many times a second is pushed its
    // latest value a few times a second; the first result after a quiet spell goes at once.
    void push(quint64 sub, const Result &result);
    bool pushesFlow() const;
    // Whether the window since the last push sent has ended (or pushes are not put in windows).
    bool pushWindowEnded() const;
    // Has the held pushes go when the window ends.
    void awaitPushWindow();
    // Tries the held pushes again a little later (kHeldPushRetryMs).
    void retryHeldPushes();
    void sendPush(quint64 sub, const Result &result);
    // The body that tells the client the result: a tree snapshot or query answer as its change
    // since the last one pushed to this listener (nothing when none), whole for the first.
    QByteArray pushBody(quint64 sub, const Result &result);
    void releaseHeldPushes();
    // The listener has ended: its held result and what its client last heard go.
    void forgetListener(quint64 sub);
    static constexpr qint64 kHoldPushesAboveBytes = 256 * 1024;
    // A paged reading waits for the client while more than this waits to go out here.
    static constexpr qint64 kPagesAheadBytes = 1024 * 1024;
    // The chains of commits a connection keeps (the oldest goes first).
    static constexpr qsizetype kKeptChains = 64;
    // The batches of a chain's requests written together in one run of the store's at most (a
    // request larger than that goes alone).
    static constexpr qsizetype kBatchesAtOnce = 64;
    void resumePages();
    static constexpr qint64 kFlowWindowBytes = 256 * 1024;
    static constexpr int kHeldPushRetryMs = 20;
    static inline const QByteArray kFlowPing = QByteArrayLiteral("flow");

    void setIdentity(const cloud::SessionIdentity &identity);
    void failListeners(const Error &error);
    // One answer of the store handed over on this connection's thread (see deleteWhenAnswered).
    void answerHandedOver();

    struct IdentityCell
    {
        mutable QMutex mutex;
        cloud::SessionIdentity identity;
    };

    QWebSocket *m_socket;
    // The TLS socket beneath it (StoreServer::tlsSocketOf).
    QPointer<QSslSocket> m_tls;
    StoreServer &m_server;
    const InstallationSettings::Server &m_limits;
    QString m_peerAddress;
    QString m_app;
    bool m_helloSeen = false;
    // The protocol version the client spoke in its hello.
    qint64 m_protocol = 0;
    bool m_closing = false;
    std::shared_ptr<IdentityCell> m_identity;
    std::shared_ptr<cloud::DocumentDatabase> m_documents;
    std::shared_ptr<cloud::RealtimeDatabase> m_tree;
    // A telemetry feeder's key and its access; none for the consoles' connections.
    std::optional<cloud::TelemetryGrant> m_telemetry;
    std::shared_ptr<cloud::TelemetryClient> m_telemetryClient;
    bool m_telemetrySigningIn = false;
    std::shared_ptr<cloud::OnceWrites> m_writes;
    // Request id -> the serial of that request, so that an answer after the deadline (or for an id
    // used again since) is dropped.
    QHash<quint64, quint64> m_inFlight;
    // Answers of the store still to be handed over to this object, and whether it goes once they are.
    int m_awaitedAnswers = 0;
    bool m_deleteWhenAnswered = false;
    quint64 m_nextSerial = 1;
    QHash<quint64, StreamSubscription> m_listeners;
    // Results held for a slow reader (push), the oldest listener first.
    QHash<quint64, Result> m_heldPushes;
    // The last result pushed to each tree and query listener of a client that hears changes.
    QHash<quint64, cloud::DataSnapshot> m_treeBases;
    QHash<quint64, cloud::QuerySnapshot> m_queryBases;
    QList<quint64> m_heldOrder;
    QTimer *m_heldRelease = nullptr;
    // Since the last push sent (invalid before the first), and the timer of its window's end.
    QElapsedTimer m_lastPush;
    QTimer *m_pushWindow = nullptr;
    // Paged readings waiting for the client to take the pages sent.
    QList<std::function<void()>> m_pagesWaiting;
    // The paged readings not answered yet, by request id.
    QHash<quint64, std::shared_ptr<PagedRead>> m_readings;
    QHash<QString, std::shared_ptr<CommitChain>> m_chains;
    QList<QString> m_chainOrder;
    qint64 m_flowBytes = 0;   // results sent since the last flow ping
    bool m_flowPingOut = false; // a flow ping awaits its answer
    // The flood allowance: messages the client may still send now, refilled with time.
    double m_allowance = 0;
    QElapsedTimer m_allowanceClock;
    QElapsedTimer m_pingClock;
    bool m_awaitingPong = false;
};

} // namespace qv::server
