/*
 * Accepts the store service's clients over TLS WebSockets and keeps a ServerConnection for each in
 * m_connections until that connection reports that it has finished. A caller builds the TLS
 * settings with tlsConfiguration and passes them to listen, after which new sockets arrive through
 * onNewConnection. Two timers walk the same list: one asks the store in batches whether sessions
 * and telemetry keys still hold, the other drives the heartbeats. Changes in the store's own
 * connection state are passed on to the clients in that list.
 */
#include "store_server.h"

#include "server_connection.h"

#include <qv/console.h>

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace qv::server {

namespace {

// How often the sessions of all connections are looked at: an ended one is noticed within a second.
constexpr int kSessionCheckMs = 500;
// The heartbeat's own tick; pings go out at the configured interval.
constexpr int kHeartbeatTickMs = 1000;

} // namespace

// The timers start here, before listen is called. Until a connection is in the list, their ticks
// find nothing to ask or ping.
StoreServer::StoreServer(std::shared_ptr<cloud::ServedStore> store, InstallationSettings::Server config, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_config(std::move(config)),
      m_server(new QWebSocketServer(QStringLiteral("quorvane-server"), QWebSocketServer::SecureMode, this)),
      m_sessionTimer(new QTimer(this)), m_heartbeatTimer(new QTimer(this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, &StoreServer::onNewConnection);
    connect(m_server, &QWebSocketServer::serverError, this, [](QWebSocketProtocol::CloseCode code) {
        log(QStringLiteral("refused a connection: WebSocket handshake failed (%1)").arg(int(code)));
    });
    connect(m_server, &QWebSocketServer::peerVerifyError, this, [](const QSslError &error) {
        log(QStringLiteral("refused a connection: %1").arg(error.errorString()));
    });
    // A TLS handshake that fails (a client without TLS, or that does not trust the certificate) ends
    // with a fatal alert, sent or received.
    const auto alert = [](const char *way) {
        // The handler keeps only the pointer `way`, which stays valid after this constructor
        // returns because both callers pass string literals.
        return [way](QSsl::AlertLevel level, QSsl::AlertType, const QString &description) {
            // Warning alerts are skipped, since an orderly end of a TLS connection is announced by
            // one (close notify).
            if (level == QSsl::AlertLevel::Fatal)
                log(QStringLiteral("refused a connection: TLS handshake failed (alert %1: %2)").arg(QLatin1String(way), description));
        };
    };
    connect(m_server, &QWebSocketServer::alertSent, this, alert("sent"));
    connect(m_server, &QWebSocketServer::alertReceived, this, alert("received"));
    connect(m_server, &QWebSocketServer::handshakeInterruptedOnError, this, [](const QSslError &error) {
        log(QStringLiteral("refused a connection: TLS handshake failed (%1)").arg(error.errorString()));
    });

    // Only a change is passed on: a report that repeats the known state returns before any client
    // is told.
    m_storeStates = m_store->connectionStates(this, [this](bool connected) {
        if (connected == m_storeConnected)
            return;
        m_storeConnected = connected;
        for (ServerConnection *connection : std::as_const(m_connections))
            connection->sendStoreState(connected);
    });

    // Both checks share this timer, but each has its own running flag, so a slow answer about
    // sessions does not hold up the check of the keys.
    m_sessionTimer->setInterval(kSessionCheckMs);
    connect(m_sessionTimer, &QTimer::timeout, this, &StoreServer::checkSessions);
    connect(m_sessionTimer, &QTimer::timeout, this, &StoreServer::checkTelemetryKeys);
    m_sessionTimer->start();
    m_heartbeatTimer->setInterval(kHeartbeatTickMs);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &StoreServer::heartbeat);
    m_heartbeatTimer->start();
}

StoreServer::~StoreServer()
{
    // Cancelled first, so that no state report walks the connections while they are being deleted.
    m_storeStates.cancel();
    m_server->close();
    // The list is emptied before the deletions, so whatever reads m_connections meanwhile meets no
    // half-destroyed connection. They go here, in the body, because each holds a reference to this
    // server and its members must still exist.
    const auto connections = std::exchange(m_connections, {});
    qDeleteAll(connections);
}

void StoreServer::log(const QString &line)
{
    Console::print(QStringLiteral("quorvane-server: ") + line);
}

// On failure the reason goes to `error`, if one is given, and a default-constructed configuration
// is returned, whose isNull() is true.
QSslConfiguration StoreServer::tlsConfiguration(const QString &certificateFile, const QString &privateKeyFile, QString *error)
{
    const auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return QSslConfiguration();
    };
    if (certificateFile.isEmpty() || privateKeyFile.isEmpty())
        return failed(QStringLiteral("the settings name no TLS certificate and private key (server.certificate, server.privateKey)"));
    // Reads every certificate in the file, in file order. The server's own must come first and its
    // intermediates after it, as setLocalCertificateChain expects.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    if (chain.isEmpty())
        return failed(QStringLiteral("no PEM certificate can be read from %1").arg(certificateFile));
    QFile keyFile(privateKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("the private key %1 cannot be read: %2").arg(privateKeyFile, keyFile.errorString()));
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    // QSslKey has to be told the algorithm and stays null when the PEM does not match it, so EC is
    // tried and then RSA. No passphrase is given, so an encrypted key ends up null as well.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull())
        return failed(QStringLiteral("%1 holds no unencrypted PEM private key (EC or RSA)").arg(privateKeyFile));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    // Clients are asked for no certificate; they identify themselves later, by signing in over the
    // connection.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}

bool StoreServer::listen(const QSslConfiguration &tls, QString *error)
{
    // QHostAddress parses addresses and resolves no names, so a host name in the setting is
    // refused here.
    const QHostAddress address(m_config.listen);
    if (address.isNull()) {
        if (error)
            *error = QStringLiteral("\"%1\" is no IP address to listen on (server.listen)").arg(m_config.listen);
        return false;
    }
    // Set before listening starts, so that the first client already meets this certificate.
    m_server->setSslConfiguration(tls);
    if (!m_server->listen(address, quint16(m_config.port))) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3").arg(m_config.listen).arg(m_config.port).arg(m_server->errorString());
        return false;
    }
    // Answers go out at once, not held back to fill a segment while earlier bytes are not yet
    // acknowledged. The connections' sockets are out of reach behind QWebSocket, so the option is
    // set where they are made: a connection takes it from the listening socket.
    const int noDelay = 1;
    // A failure is only logged and listen still succeeds: connections work without the option,
    // their small answers may just go out later.
    if (::setsockopt(int(m_server->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) != 0)
        log(QStringLiteral("could not turn off the delay of small segments: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}

QHostAddress StoreServer::address() const
{
    return m_server->serverAddress();
}

quint16 StoreServer::port() const
{
    return m_server->serverPort();
}

// Leaves out the asking connection, so one that signs in again does not count against itself. With
// a limit of 3, two other connections of the account leave room and three do not.
bool StoreServer::accountHasRoom(const QString &uid, const ServerConnection *asking) const
{
    int held = 0;
    for (const ServerConnection *connection : m_connections) {
        if (connection != asking && connection->identity().uid == uid)
            ++held;
    }
    return held < m_config.maxConnectionsPerAccount;
}

// The server made each connection's TLS socket (its child) before the WebSocket on it; the socket
// of a connection is the one of its ports.
QSslSocket *StoreServer::tlsSocketOf(const QWebSocket *socket) const
{
    // Compares both ports and the peer's address, since clients behind different addresses may use
    // the same port. Gives nullptr when no socket matches.
    const QList<QSslSocket *> sockets = m_server->findChildren<QSslSocket *>();
    for (QSslSocket *tls : sockets) {
        if (tls->localPort() == socket->localPort() && tls->peerPort() == socket->peerPort()
            && tls->peerAddress() == socket->peerAddress())
            return tls;
    }
    return nullptr;
}

void StoreServer::onNewConnection()
{
    // One signal may stand for several waiting sockets, so they are taken until none is left.
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        const QString peer = socket->peerAddress().toString();
        const auto fromPeer = std::count_if(m_connections.cbegin(), m_connections.cend(),
                                            [&peer](const ServerConnection *c) { return c->peerAddress() == peer; });
        // The new socket is not in the list yet: with a limit of 10, the tenth from an address is
        // admitted (9 counted) and the eleventh refused.
        if (fromPeer >= m_config.maxConnectionsPerAddress) {
            log(QStringLiteral("refused %1: more than %2 connections from one address").arg(peer).arg(m_config.maxConnectionsPerAddress));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many connections from this address"));
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            // A client that never answers the close frame is not kept.
            QTimer::singleShot(5000, socket, &QObject::deleteLater);
            continue;
        }
        auto *connection = new ServerConnection(socket, *this);
        m_connections.append(connection);
        connect(connection, &ServerConnection::finished, this, [this](ServerConnection *c) {
            // Taken off the list first, so that the timers and the limits no longer see it while
            // it waits for the store's remaining answers.
            m_connections.removeOne(c);
            c->deleteWhenAnswered();
        });
    }
}

void StoreServer::checkSessions()
{
    if (m_sessionCheckRunning)
        return;
    // The three lists run in step: the store's answer at index i belongs to asked[i] and
    // tokens[i]. QPointer turns null if a connection is deleted before the answer comes.
    QList<QPointer<ServerConnection>> asked;
    QStringList tokens;
    QList<cloud::SessionAuthority::SessionKey> keys;
    for (ServerConnection *connection : std::as_const(m_connections)) {
        const cloud::SessionIdentity who = connection->identity();
        if (!who.signedIn())
            continue;
        asked.append(connection);
        tokens.append(who.token);
        keys.append({who.token, connection->app()});
    }
    if (keys.isEmpty())
        return;
    // Keeps later ticks from piling up questions while the store is slow. Both outcomes below must
    // clear it, or sessions would never be checked again.
    m_sessionCheckRunning = true;
    m_store->authority().sessionsAlive(keys).then(
        this,
        [this, asked, tokens](const QList<bool> &alive) {
            m_sessionCheckRunning = false;
            for (qsizetype i = 0; i < asked.size() && i < alive.size(); ++i) {
                // A connection that signed in anew since holds another session, which was not asked about.
                if (!alive.at(i) && asked.at(i) && asked.at(i)->identity().token == tokens.at(i))
                    asked.at(i)->endSession();
            }
        },
        [this](const Error &) {
            // The store is unreachable: the sessions are asked about again at the next tick.
            m_sessionCheckRunning = false;
        });
}

// Works like checkSessions, for connections signed in with a telemetry key; a withdrawn key closes
// the connection, whereas an ended session leaves it open.
void StoreServer::checkTelemetryKeys()
{
    if (m_keyCheckRunning)
        return;
    QList<QPointer<ServerConnection>> asked;
    QStringList hashes;
    for (ServerConnection *connection : std::as_const(m_connections)) {
        const QString hash = connection->telemetryKeyHash();
        if (hash.isEmpty())
            continue;
        asked.append(connection);
        hashes.append(hash);
    }
    if (hashes.isEmpty())
        return;
    m_keyCheckRunning = true;
    m_store->telemetryKeysAlive(hashes).then(
        this,
        [this, asked](const QList<bool> &alive) {
            m_keyCheckRunning = false;
            for (qsizetype i = 0; i < asked.size() && i < alive.size(); ++i) {
                if (!alive.at(i) && asked.at(i))
                    asked.at(i)->closeWith(QWebSocketProtocol::CloseCodePolicyViolated,
                                           QStringLiteral("the telemetry key was withdrawn"));
            }
        },
        [this](const Error &) {
            // The store is unreachable: the keys are asked about again at the next tick.
            m_keyCheckRunning = false;
        });
}

void StoreServer::heartbeat()
{
    // Walks a copy, because a heartbeat may close its connection and the finished handler then
    // removes it from m_connections.
    const auto connections = m_connections;
    for (ServerConnection *connection : connections)
        connection->heartbeat();
}

} // namespace qv::server
