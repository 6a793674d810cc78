#include "engine.h"
#include "host_window.h"
#include "plugin_registrant.h"

#include "components/app_theme.h"
#include "main.h"
#include "screens/logTecnico/models/report_editor_state.h"
#include "screens/main_splashScreen.h"

#include "support/test_support.h"

#include <qv/cloud/cloud_app.h>
#include <qv/settings.h>

#include <QLabel>
#include <QTcpServer>
#include <QTemporaryDir>

extern "C" int quorvane_app_main(qv::HostContext *context);

TEST(HostWindow, WithoutTheApplicationLibraryItCannotOpen)
{
    QTemporaryDir dir;
    EngineProject project = EngineProject::fromFolder(dir.filePath("data"));
    HostWindow window(project);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(window.openWindow("Quorvane Valdomar", QPoint(10, 10), QSize(1280, 720)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("app.so"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to create view controller."), std::string::npos) << err;
    EXPECT_FALSE(window.isVisible());
}

TEST(Startup, RootViewShownOnceAndKeptWhenTheSecondSetUpFinishes)
{
    QTemporaryDir dir;
    qv::InstallationSettings settings;
    settings.storePath = dir.filePath("store.sqlite");
    settings.outboxPath = dir.filePath("outbox");
    qv::InstallationSettings::setInstance(settings);

    QWidget window;
    window.resize(1280, 720);
    qv::PluginRegistrar registrar;
    registerAllPlugins(registrar, &window);
    EXPECT_EQ(registrar.names(), (QStringList{"document_database", "authentication", "cloud_core", "printing",
                                              "screen_info", "pdf_viewer", "url_launcher", "window_manager"}));
    auto *view = new EngineViewWidget(&window);
    qv::HostContext context;
    context.registrar = &registrar;
    context.view = view;
    context.assetsPath = qEnvironmentVariable("QUORVANE_ASSETS");

    EXPECT_EQ(quorvane_app_main(&context), 0);
    EXPECT_EQ(view->rootWidget(), nullptr) << "the root view waits for a cloud set-up";
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->rootWidget() != nullptr; }, 10000));
    MyApp *first = MyApp::instance();
    ASSERT_EQ(view->rootWidget(), first);
    QWidget *firstScreen = first->currentScreen();
    ASSERT_NE(qobject_cast<AnimatedSplashScreen *>(firstScreen), nullptr);
    ReportEditorState *state = first->reportEditorState();
    EXPECT_EQ(state->editingMode(), "body");
    EXPECT_EQ(state->gridSize(), 20.0);
    EXPECT_EQ(ReportEditorState::find(firstScreen), state);
    EXPECT_TRUE(state->bodyElements().isEmpty());

    ASSERT_TRUE(qvtest::waitUntil([] {
        return qv::cloud::CloudApp::app(qv::cloud::kWindowsAppName) && qv::cloud::CloudApp::app(qv::cloud::kDefaultAppName);
    }));
    qvtest::waitIdle();
    EXPECT_EQ(MyApp::instance(), first);
    EXPECT_EQ(first->currentScreen(), firstScreen) << "the second set-up replaced the start screen";
    EXPECT_EQ(first->reportEditorState(), state);
    EXPECT_EQ(first->palette().color(QPalette::Window), AppTheme::surface);
    EXPECT_EQ(first->windowTitle(), "Quorvane Valdomar");

    delete first;
    qv::cloud::CloudApp::deleteAllApps();
}

TEST(Startup, WhenNeitherCloudAppCanBeSetUpTheWindowShowsWhyAndTheExitCodeSaysSo)
{
    // A store folder that cannot be made: both apps open the same store, so both set-ups fail.
    qv::InstallationSettings settings;
    settings.storePath = QStringLiteral("/proc/quorvane-start/store.sqlite");
    settings.outboxPath = QStringLiteral("/proc/quorvane-start/outbox");
    qv::InstallationSettings::setInstance(settings);

    QWidget window;
    window.resize(1280, 720);
    qv::PluginRegistrar registrar;
    registerAllPlugins(registrar, &window);
    auto *view = new EngineViewWidget(&window);
    qv::HostContext context;
    context.registrar = &registrar;
    context.view = view;
    context.assetsPath = qEnvironmentVariable("QUORVANE_ASSETS");

    qvtest::ConsoleCapture console;
    EXPECT_EQ(quorvane_app_main(&context), 0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->rootWidget() != nullptr; }, 10000)) << "no window would ever show";
    QWidget *shown = view->rootWidget();
    EXPECT_EQ(shown->objectName(), "DatabaseError");
    EXPECT_EQ(MyApp::instance(), nullptr);
    auto *text = shown->findChild<QLabel *>("panelText");
    auto *reason = shown->findChild<QLabel *>("panelDetail");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(reason, nullptr);
    EXPECT_TRUE(text->text().startsWith("Não foi possível obter acesso à base de dados"));
    EXPECT_TRUE(reason->text().contains("/proc/quorvane-start")) << reason->text().toStdString();
    window.show();
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(context.exitCode, 1);
    // Both failures stay on the console too.
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return console.lines().filter("Unhandled error in setupFirebase").size() == 2;
    })) << console.lines().join('\n').toStdString();

    qv::cloud::CloudApp::deleteAllApps();
    qv::InstallationSettings::setInstance(qv::InstallationSettings());
}

// Settings whose store.url names a PostgreSQL database (a URI of either scheme, or a keyword string)
// are refused before anything connects: the window says in Portuguese that the console names the
// store service instead, standard error says it too, no cloud app is made, and nothing comes to the
// address the settings give (a listener stands there, as a database server would).
TEST(Startup, SettingsThatNameADatabaseAreRefusedWithoutConnectingToIt)
{
    const QString refusal = QStringLiteral(
        "As configurações indicam um banco PostgreSQL (store.url). O console não se conecta ao banco diretamente: "
        "indique o serviço quorvane-server (wss://servidor:porta) e o seu certificado (store.ca).");
    QTcpServer database;
    ASSERT_TRUE(database.listen(QHostAddress::LocalHost));
    const QString port = QString::number(database.serverPort());
    const QStringList urls{QStringLiteral("postgresql://quorvane_console:secret@127.0.0.1:%1/quorvane").arg(port),
                           QStringLiteral("postgres://127.0.0.1:%1/quorvane").arg(port),
                           QStringLiteral("host=127.0.0.1 port=%1 dbname=quorvane user=quorvane_console").arg(port)};
    for (const QString &url : urls) {
        QTemporaryDir dir;
        qv::InstallationSettings settings;
        settings.storePath = dir.filePath("store.sqlite");
        settings.outboxPath = dir.filePath("outbox");
        settings.storeUrl = url;
        qv::InstallationSettings::setInstance(settings);

        QWidget window;
        window.resize(1280, 720);
        qv::PluginRegistrar registrar;
        registerAllPlugins(registrar, &window);
        auto *view = new EngineViewWidget(&window);
        qv::HostContext context;
        context.registrar = &registrar;
        context.view = view;
        context.assetsPath = qEnvironmentVariable("QUORVANE_ASSETS");

        testing::internal::CaptureStderr();
        EXPECT_EQ(quorvane_app_main(&context), 0);
        const bool shown = qvtest::waitUntil([&] { return view->rootWidget() != nullptr; }, 10000);
        qvtest::waitIdle();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(shown) << url.toStdString() << ": no window would ever show";
        QWidget *panel = view->rootWidget();
        EXPECT_EQ(panel->objectName(), "DatabaseError") << url.toStdString();
        EXPECT_EQ(MyApp::instance(), nullptr);
        auto *reason = panel->findChild<QLabel *>("panelDetail");
        ASSERT_NE(reason, nullptr);
        EXPECT_EQ(reason->text(), refusal) << url.toStdString();
        EXPECT_NE(err.find(refusal.toStdString()), std::string::npos) << url.toStdString() << ": " << err;
        EXPECT_EQ(context.exitCode, 1);
        EXPECT_FALSE(qv::cloud::CloudApp::app(qv::cloud::kWindowsAppName));
        EXPECT_FALSE(qv::cloud::CloudApp::app(qv::cloud::kDefaultAppName));
        EXPECT_FALSE(database.waitForNewConnection(0)) << url.toStdString() << ": the console connected to the database";
        qv::cloud::CloudApp::deleteAllApps();
    }
    qv::InstallationSettings::setInstance(qv::InstallationSettings());
}
