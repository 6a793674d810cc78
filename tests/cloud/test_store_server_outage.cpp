// The store service on a PostgreSQL server that goes away and comes back: every client is told,
// as the `store` event, when the service's store cannot reach its server and when it can again.

#include "cloud/private_cluster.h"
#include "cloud/server_process.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/remote/protocol.h>

#include <QCborMap>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebSocket>

namespace {

using namespace qv::cloud::remote;

// The socket sends nothing after its hello and never signs in, so both events have to reach a
// client that is merely connected.
TEST(StoreServerOutage, EveryClientIsToldWhenTheStoreIsAwayAndWhenItIsBack)
{
    qvtest::PrivateCluster cluster;
    ASSERT_TRUE(cluster.failure().isEmpty()) << cluster.failure().toStdString();
    qvtest::ServerProcess server(cluster.connection(cluster.createDatabase()));
    ASSERT_FALSE(server.url().isEmpty());

    QWebSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the default list of authorities, so the handshake succeeds if the server's
    // certificate chains to the CA in its own file.
    tls.setCaCertificates(QSslCertificate::fromPath(server.caFile()));
    socket.setSslConfiguration(tls);
    // Frames pile up here in the order they arrive, replies and events alike, and are not removed
    // during the test.
    QList<Frame> frames;
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                     [&](const QByteArray &message) { frames.append(decodeFrame(message)); });
    socket.open(QUrl(server.url()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.sendBinaryMessage(encodeRequest(1, op::kHello,
                                           {{QStringLiteral("protocol"), kProtocolVersion},
                                            {QStringLiteral("app"), qv::cloud::kDefaultAppName}}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !frames.isEmpty(); }));
    ASSERT_EQ(frames.first().kind, Frame::Kind::Reply);
    // The hello's reply carries the store's state too, which gives the starting point: the store
    // is reachable before the crash.
    EXPECT_TRUE(frames.first().body.toMap().value(QLatin1StringView("connected")).toBool());

    // Searches the frames received so far again on each poll, so an event that came in before the
    // call counts as well.
    const auto told = [&](bool connected) {
        return qvtest::waitUntil(
            [&] {
                for (const Frame &f : frames) {
                    if (f.kind == Frame::Kind::Event && f.event == kEventStoreState
                        && f.eventBody.value(QLatin1StringView("connected")).toBool() == connected)
                        return true;
                }
                return false;
            },
            60000);
    };
    cluster.crash();
    EXPECT_TRUE(told(false));
    ASSERT_TRUE(cluster.restart());
    EXPECT_TRUE(told(true));
    // The outage lies between the service and its database, so the client's own connection has to
    // outlast it.
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
}

} // namespace
