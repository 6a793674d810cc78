// A console whose store service cannot be reached: it opens all the same, says it is not connected,
// fails its reads and writes at once as unreachable and tells its listeners once, while it keeps
// trying by itself; and a console whose settings name no usable authority does not open.

#include "support/test_support.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/failure_reasons.h>
#include <qv/settings.h>

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

using qv::cloud::CloudApp;

bool isUnreachable(const qv::Error &e)
{
    return e.code == QLatin1String("unavailable") && e.reason == qv::cloud::reasons::kUnreachable;
}

class RemoteClientUnreached : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A port nobody listens on: taken, then let go.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        m_url = QStringLiteral("wss://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
    }
    void TearDown() override
    {
        CloudApp::deleteAllApps();
        qv::InstallationSettings::setInstance(qv::InstallationSettings());
    }

    // A certificate authority of the test's own (PEM).
    QString authority()
    {
        QProcess openssl;
        openssl.setWorkingDirectory(m_dir.path());
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=test CA"),
                       QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem")});
        EXPECT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();
        return m_dir.filePath(QStringLiteral("ca.pem"));
    }

    qv::Future<std::shared_ptr<CloudApp>> start(const QString &caFile)
    {
        qv::InstallationSettings settings;
        settings.storePath = m_dir.filePath(QStringLiteral("data/store.sqlite"));
        settings.storeUrl = m_url;
        settings.storeCaPath = caFile;
        qv::InstallationSettings::setInstance(settings);
        return CloudApp::initializeApp(qv::cloud::kWindowsAppName, {});
    }

    QTemporaryDir m_dir;
    QString m_url;
};

TEST_F(RemoteClientUnreached, TheConsoleOpensNotConnectedAndFailsAtOnce)
{
    const auto started = start(authority());
    ASSERT_TRUE(started.waitForFinished(30000));
    ASSERT_FALSE(started.hasError()) << started.error().message.toStdString();
    const auto app = started.value();
    ASSERT_NE(app, nullptr);

    QObject ctx;
    QList<bool> states;
    auto sub = app->connectionStates(&ctx, [&](bool connected) { states << connected; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return !states.isEmpty(); }));
    EXPECT_EQ(states, QList<bool>{false});
    EXPECT_FALSE(app->auth()->currentUser().has_value());

    const auto read = app->documentDatabase()->collection(QStringLiteral("customerData/b1/logData")).get();
    const auto write = app->realtimeDatabase()->ref(QStringLiteral("customer/b1/info/evDisp")).set(1);
    const auto signIn = app->auth()->signInWithEmailAndPassword(QStringLiteral("ana@b1.example.com"), QStringLiteral("senha-da-ana"));
    for (const qv::Error &e : {qvtest::awaitError(read, 5000), qvtest::awaitError(write, 5000), qvtest::awaitError(signIn, 5000)})
        EXPECT_TRUE(isUnreachable(e)) << e.code.toStdString() << " " << e.message.toStdString();
    // The service's own refusals still come first where the request itself is wrong.
    EXPECT_EQ(qvtest::awaitError(app->auth()->signInWithEmailAndPassword(QStringLiteral("no address"), QStringLiteral("x"))).code,
              QStringLiteral("invalid-email"));

    QList<qv::Error> errors;
    int values = 0;
    auto listener = app->realtimeDatabase()->ref(QStringLiteral("customer/b1/info")).onValue(
        &ctx, [&](const qv::cloud::DataSnapshot &) { ++values; }, [&](const qv::Error &e) { errors << e; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_TRUE(isUnreachable(errors.at(0))) << errors.at(0).message.toStdString();
    // Fixed on purpose: the attempts to connect again within this time tell the listener nothing more.
    qvtest::pump(3000);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(values, 0);
    EXPECT_EQ(states, QList<bool>{false});
}

TEST_F(RemoteClientUnreached, AnUnreadableAuthorityKeepsTheConsoleFromOpening)
{
    const QString notPem = m_dir.filePath(QStringLiteral("ca.pem"));
    QFile file(notPem);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no certificate here\n");
    file.close();
    for (const QString &ca : {notPem, m_dir.filePath(QStringLiteral("missing.pem"))}) {
        const qv::Error e = qvtest::awaitError(start(ca));
        EXPECT_TRUE(e.message.contains(QStringLiteral("store.ca"))) << e.message.toStdString();
        EXPECT_TRUE(e.message.contains(ca)) << e.message.toStdString();
    }
}

} // namespace
