#pragma once

// The store service: a TLS WebSocket server in front of one store (ServedStore). Each client
// connection speaks the protocol of qv/cloud/remote/protocol.h and is judged by the store's rules for
// the session it holds. The service keeps nothing a request needs beyond its own connection, so two
// services on one database serve clients side by side and a client may reconnect to either.

#include <qv/settings.h>
#include <qv/cloud/served_store.h>

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <memory>

class QSslSocket;
class QWebSocket;
class QWebSocketServer;
class QTimer;

namespace qv::server {

class ServerConnection;

class StoreServer : public QObject
{
    Q_OBJECT

public:
    StoreServer(std::shared_ptr<cloud::ServedStore> store, InstallationSettings::Server config,
                QObject *parent = nullptr);
    ~StoreServer() override;

    // The certificate chain and private key (PEM files) as the service's TLS configuration; an
    // empty configuration and *error when either cannot be used.
    static QSslConfiguration tlsConfiguration(const QString &certificateFile, const QString &privateKeyFile,
                                              QString *error);

    // Listens on the address and port of the configuration (port 0: any free one).
    bool listen(const QSslConfiguration &tls, QString *error);
    QHostAddress address() const;
    quint16 port() const;

    cloud::ServedStore &store() { return *m_store; }
    const InstallationSettings::Server &config() const { return m_config; }
    bool storeConnected() const { return m_storeConnected; }
    // Whether the account may hold one more connection (besides `asking`, which may hold it already).
    bool accountHasRoom(const QString &uid, const ServerConnection *asking) const;
    int connectionCount() const { return int(m_connections.size()); }
    // The TLS socket beneath a connection's WebSocket, which QWebSocket does not hand out (null
    // when there is none): it is what knows how much of the connection's answers the network has
    // not taken yet.
    QSslSocket *tlsSocketOf(const QWebSocket *socket) const;

    static void log(const QString &line);

private:
    void onNewConnection();
    void checkSessions();
    // Closes the connections of telemetry keys withdrawn since (looked at with the sessions).
    void checkTelemetryKeys();
    void heartbeat();

    std::shared_ptr<cloud::ServedStore> m_store;
    InstallationSettings::Server m_config;
    QWebSocketServer *m_server;
    QList<ServerConnection *> m_connections;
    StreamSubscription m_storeStates;
    bool m_storeConnected = true;
    bool m_sessionCheckRunning = false;
    bool m_keyCheckRunning = false;
    QTimer *m_sessionTimer;
    QTimer *m_heartbeatTimer;
};

} // namespace qv::server
