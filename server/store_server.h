#pragma once

// The store service: a TLS WebSocket server in front of one store (ServedStore). Each client
// connection speaks the protocol of qv/cloud/remote/protocol.h and is judged by the store's rules for
// the session it holds. The service keeps nothing a request needs beyond its own connection, so two
// services on one database serve clients side by side and a client may reconnect to either.

#include <qv/settings.h>
#include <qv/cloud/served_store.h>

#include <QCborValue>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <memory>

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

    static void log(const QString &line);

    // The answer of a write of the account by its write id: a write sent again (its first answer was
    // lost with a connection) gets the first one's answer, or waits for it, instead of being done
    // twice. A write that failed is done again. Remembered for a while, within this service only.
    Future<QCborValue> writeOnce(const QString &uid, const QString &operation, const QString &writeId,
                                 const std::function<Future<QCborValue>()> &write);

private:
    void onNewConnection();
    void checkSessions();
    // Closes the connections of telemetry keys withdrawn since (looked at with the sessions).
    void checkTelemetryKeys();
    void heartbeat();

    struct RememberedWrite
    {
        Future<QCborValue> answer;
        qint64 atMs;
    };

    std::shared_ptr<cloud::ServedStore> m_store;
    QHash<QString, RememberedWrite> m_writes;
    // The keys of m_writes, oldest first.
    QList<QString> m_writeOrder;
    QElapsedTimer m_clock;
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
