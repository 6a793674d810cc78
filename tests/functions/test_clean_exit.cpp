// The end of a run, as the console ends when its window closes: the store's thread and timers end
// in order (no warning on the way out) and a preference written at the last moment reaches the file.
// The run is a child process: this program again, running the disabled test below.

#include "functions/user_preferences.h"

#include "support/test_support.h"

#include <qv/cloud/cloud_app.h>
#include <qv/json.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

constexpr char kFolderVariable[] = "QUORVANE_TEST_EXIT_FOLDER";

TEST(CleanExit, StoreAndPreferencesCloseInOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kFolderVariable), dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=CleanExitChild.DISABLED_LeavesAsTheConsoleDoes")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString err = QString::fromUtf8(child.readAllStandardError());
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    ASSERT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
    ASSERT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    EXPECT_FALSE(err.contains("Timers cannot be stopped")) << err.toStdString();
    EXPECT_FALSE(err.contains("QThread: Destroyed while thread is still running")) << err.toStdString();

    QFile prefs(dir.filePath(QStringLiteral("prefs.json")));
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    const auto saved = qv::fromJson(prefs.readAll());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)[QStringLiteral("Equipamentos_index")], qv::Value(4));
}

// The child: a signed-out console with its store open and a live read running, and a preference
// written just before the end.
TEST(CleanExitChild, DISABLED_LeavesAsTheConsoleDoes)
{
    const QString folder = qEnvironmentVariable(kFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by CleanExit only";
    UserPreferences::openAt(folder + QStringLiteral("/prefs.json"));
    auto app = qvtest::await(qv::cloud::CloudApp::initializeApp(
        qv::cloud::kWindowsAppName, {{QStringLiteral("storePath"), folder + QStringLiteral("/store.sqlite")},
                                     {QStringLiteral("outboxPath"), folder + QStringLiteral("/outbox")}}));
    static QObject *context = new QObject;
    static bool answered = false;
    static qv::StreamSubscription live = app->realtimeDatabase()->ref(QStringLiteral("usr/nobody")).onValue(
        context, [](const qv::cloud::DataSnapshot &) { answered = true; }, [](const qv::Error &) { answered = true; });
    ASSERT_TRUE(qvtest::waitUntil([] { return answered; }));
    UserPreferences::instance().setInt(QStringLiteral("Equipamentos_index"), 4);
}

} // namespace
