// Whether a cloud app's store reaches its server, as the console's shell learns it: the embedded
// store is always reached; a PostgreSQL store says when its server goes away and when it has
// connected again by itself, to the listeners that came before and to those that came meanwhile.

#include "cloud/admin_tool_run.h"
#include "cloud/private_cluster.h"

#include <qv/cloud/cloud_app.h>
#include <qv/settings.h>

#include <QTemporaryDir>

#include <csignal>

namespace {

using qv::cloud::CloudApp;

class ConnectionStates : public ::testing::Test
{
protected:
    void TearDown() override
    {
        CloudApp::deleteAllApps();
        qv::InstallationSettings::setInstance(qv::InstallationSettings());
    }

    std::shared_ptr<CloudApp> openApp(const QString &storeUrl)
    {
        qv::InstallationSettings settings;
        settings.storePath = m_dir.filePath(QStringLiteral("data/store.sqlite"));
        settings.outboxPath = m_dir.filePath(QStringLiteral("outbox"));
        settings.storeUrl = storeUrl;
        qv::InstallationSettings::setInstance(settings);
        return qvtest::await(CloudApp::initializeApp(qv::cloud::kWindowsAppName, {}), 60000);
    }

    QTemporaryDir m_dir;
};

TEST_F(ConnectionStates, TheEmbeddedStoreIsReachedAndNothingElseIsTold)
{
    auto app = openApp({});
    ASSERT_NE(app, nullptr);
    QObject ctx;
    QList<bool> heard;
    auto sub = app->connectionStates(&ctx, [&](bool connected) { heard << connected; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return !heard.isEmpty(); }));
    qvtest::waitIdle();
    EXPECT_EQ(heard, QList<bool>{true});
}

TEST_F(ConnectionStates, APostgresStoreTellsWhenItsServerIsAwayAndWhenItIsReachedAgain)
{
    qvtest::PrivateCluster cluster;
    ASSERT_TRUE(cluster.failure().isEmpty()) << cluster.failure().toStdString();
    const QString connection = cluster.connection(cluster.createDatabase());
    auto app = openApp(connection);
    ASSERT_NE(app, nullptr);

    QObject ctx;
    QList<bool> before;
    auto first = app->connectionStates(&ctx, [&](bool connected) { before << connected; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return before == QList<bool>{true}; }));

    ASSERT_TRUE(cluster.crash());
    ASSERT_TRUE(qvtest::waitUntil([&] { return before == QList<bool>{true, false}; }, 60000)) << before.size();

    // One that comes while the server is away hears so at once.
    QList<bool> meanwhile;
    auto second = app->connectionStates(&ctx, [&](bool connected) { meanwhile << connected; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return meanwhile == QList<bool>{false}; }));

    // A listener that has cancelled hears nothing more.
    QList<bool> cancelled;
    auto third = app->connectionStates(&ctx, [&](bool connected) { cancelled << connected; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return cancelled == QList<bool>{false}; }));
    third.cancel();

    ASSERT_TRUE(cluster.restart());
    ASSERT_TRUE(qvtest::waitUntil([&] { return before.size() == 3 && meanwhile.size() == 2; }, 60000));
    EXPECT_EQ(before, (QList<bool>{true, false, true}));
    EXPECT_EQ(meanwhile, (QList<bool>{false, true}));
    EXPECT_EQ(cancelled, QList<bool>{false});

    // "Reached" is true: a read through the app is answered by the server again.
    const auto read = app->documentDatabase()->collection(QStringLiteral("probe")).get();
    ASSERT_TRUE(read.waitForFinished(20000));
    if (read.hasError()) {
        EXPECT_NE(read.error().code, "unavailable") << read.error().message.toStdString();
    }
}

// A tool whose server stops at once (a server's immediate shutdown warns each session before it
// cuts it) says in its own words that the store cannot be reached, and prints nothing of the
// server's: neither its store connection nor its live link hands the server's warning on.
TEST_F(ConnectionStates, AToolWhoseServerStopsSaysSoWithoutTheServersWarnings)
{
    qvtest::PrivateCluster cluster;
    ASSERT_TRUE(cluster.failure().isEmpty()) << cluster.failure().toStdString();
    const QString connection = cluster.connection(cluster.createDatabase());
    const qvtest::ToolRun demo = qvtest::runAdminTool({"--store", connection, "demo", "--scale", "3x1", "--password-file",
                                                       m_dir.filePath(QStringLiteral("password.txt"))});
    ASSERT_EQ(demo.code, 0) << demo.err.toStdString();
    ASSERT_EQ(qvtest::runAdminTool({"--store", connection, "telemetry-customers", "--set", "demo"}).code, 0);

    QProcess feed;
    QString out;
    QObject::connect(&feed, &QProcess::readyReadStandardOutput, [&] { out += QString::fromUtf8(feed.readAllStandardOutput()); });
    feed.start(qvtest::adminTool(), {"--store", connection, "feed", "--interval", "1"});
    ASSERT_TRUE(feed.waitForStarted());
    ASSERT_TRUE(qvtest::waitUntil([&] { return out.contains(QLatin1String("Feeding")) || feed.state() != QProcess::Running; },
                                  120000));
    ASSERT_TRUE(out.contains(QLatin1String("Feeding"))) << feed.readAllStandardError().toStdString();

    ASSERT_TRUE(cluster.crash());
    EXPECT_TRUE(qvtest::waitUntil([&] { return out.contains(QLatin1String("The store cannot be reached")); }, 60000))
        << out.toStdString();
    ::kill(pid_t(feed.processId()), SIGINT);
    ASSERT_TRUE(feed.waitForFinished(60000));
    out += QString::fromUtf8(feed.readAllStandardOutput());
    const QString err = QString::fromUtf8(feed.readAllStandardError());
    EXPECT_FALSE(err.contains(QLatin1String("WARNING"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QLatin1String("terminating connection"))) << err.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("Stopped after"))) << out.toStdString();
}

} // namespace
