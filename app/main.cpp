#include "main.h"

#include "components/app_theme.h"
#include "components/custom_messages_ui.h"
#include "functions/app_host.h"
#include "functions/app_plugins.h"
#include "functions/firebase_default.h"
#include "functions/firebase_windows.h"
#include "screens/auth_login.h"
#include "screens/logTecnico/models/report_editor_state.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"
#include "screens/main_splashScreen.h"

#include <qv/cloud/postgres/pg_opening.h>
#include <qv/console.h>
#include <qv/settings.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStackedLayout>
#include <QTextStream>
#include <QTranslator>

namespace {

QPointer<MyApp> g_app;

// Nothing else would ever be shown when the application cannot start, so the window carries the
// reasons, and closing it ends the process with a code that says the start failed.
void showStartFailure(const QStringList &reasons)
{
    if (g_app)
        return;
    // Whoever started the console from a terminal or a script reads the reasons there too.
    QTextStream err(stderr);
    for (const QString &reason : reasons)
        err << reason << '\n';
    err.flush();
    AppTheme::install();
    auto *panel = new DatabaseError(reasons.join(QLatin1Char('\n')));
    panel->setAutoFillBackground(true);
    panel->setPalette(AppTheme::palette());
    AppHost::setExitCode(1);
    AppHost::setRootWidget(panel);
}

// The console reaches a shared store only through the store service (quorvane-server), which alone
// holds a login of the database: settings whose store.url names anything else, a PostgreSQL
// database above all, are refused before any connection is tried. Empty when the settings may be
// used.
QString storeUrlRefusal()
{
    const QString url = qv::InstallationSettings::instance().storeUrl;
    if (url.isEmpty() || url.startsWith(QLatin1String("wss://"), Qt::CaseInsensitive))
        return {};
    if (qv::cloud::postgres::isPostgresConnection(url))
        return QStringLiteral("As configurações indicam um banco PostgreSQL (store.url). O console não se conecta ao "
                              "banco diretamente: indique o serviço quorvane-server (wss://servidor:porta) e o seu "
                              "certificado (store.ca).");
    return QStringLiteral("O endereço do armazenamento compartilhado (store.url) não indica o serviço quorvane-server: "
                          "indique-o como wss://servidor:porta, com o seu certificado (store.ca).");
}

} // namespace

MyApp::MyApp(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MyApp"));
    setWindowTitle(QStringLiteral("Quorvane Valdomar"));
    setAutoFillBackground(true);
    setPalette(AppTheme::palette());
    // Before the first screen: every screen of the run finds this one state by type.
    m_reportEditorState = new ReportEditorState(this);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    replaceScreen(new AnimatedSplashScreen(this));
}

MyApp::~MyApp() = default;

MyApp *MyApp::instance()
{
    return g_app;
}

ReportEditorState *MyApp::reportEditorState() const
{
    return m_reportEditorState;
}

void MyApp::replaceScreen(QWidget *screen)
{
    QWidget *old = m_screen;
    m_screen = screen;
    if (screen) {
        m_stack->addWidget(screen);
        m_stack->setCurrentWidget(screen);
        screen->setFocus();
    }
    if (old && old != screen) {
        m_stack->removeWidget(old);
        old->deleteLater();
    }
    // Pages pushed over the old screen belong to it.
    while (!m_pages.isEmpty()) {
        if (QWidget *page = m_pages.takeLast()) {
            m_stack->removeWidget(page);
            page->deleteLater();
        }
    }
}

qv::Future<QString> MyApp::pushPage(QWidget *page)
{
    if (!page)
        return qv::Future<QString>::resolved(QString());
    qv::Promise<QString> closed;
    // Whoever deletes the page, its waiter hears of it; a result given before wins.
    connect(page, &QObject::destroyed, this, [this, page, closed] {
        m_results.remove(page);
        closed.resolve(QString());
    });
    m_results.insert(page, closed);
    m_pages << page;
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    page->setFocus();
    return closed.future();
}

bool MyApp::popPage(const QString &result)
{
    // A page deleted by its owner leaves a null entry behind: skip it.
    while (!m_pages.isEmpty() && !m_pages.last())
        m_pages.removeLast();
    if (m_pages.isEmpty())
        return false;
    return closePage(m_pages.last(), result);
}

bool MyApp::closePage(QWidget *page, const QString &result)
{
    const qsizetype index = page ? m_pages.indexOf(page) : -1;
    if (index < 0)
        return false;
    m_pages.removeAt(index);
    m_stack->removeWidget(page);
    m_results.take(page).resolve(result);
    page->deleteLater();
    if (QWidget *under = topPage()) {
        m_stack->setCurrentWidget(under);
        under->setFocus();
    }
    return true;
}

QWidget *MyApp::topPage() const
{
    for (qsizetype i = m_pages.size() - 1; i >= 0; --i) {
        if (m_pages.at(i))
            return m_pages.at(i);
    }
    return m_screen;
}

QWidget *MyApp::currentScreen() const
{
    return m_screen;
}

void runApp()
{
    if (g_app)
        return; // shown already: the screens on view keep their state
    AppTheme::install();
    registerHomePages();
    mainHomeServices().showSignIn = [](QWidget *) {
        if (MyApp *app = MyApp::instance())
            app->replaceScreen(new AuthLogin);
    };
    g_app = new MyApp;
    AppHost::setRootWidget(g_app);
}

qv::VoidFuture appMain()
{
    qv::VoidPromise done;
    auto *windowManager = AppHost::plugin<qv::WindowManagerPlugin>(qv::PluginNames::WindowManager);
    qv::VoidFuture fullScreenReady = windowManager
        ? windowManager->ensureInitialized()
        : qv::VoidFuture::failed(qv::Error::of(QStringLiteral("the window manager plugin is not registered")));
    fullScreenReady.then(
        nullptr,
        [done](const qv::Unit &) {
            if (const QString refusal = storeUrlRefusal(); !refusal.isEmpty()) {
                showStartFailure({refusal});
                done.resolve({});
                return;
            }
            // Either set-up alone shows the application; only when both have failed is there
            // nothing to show but the reasons.
            struct Failures
            {
                int count = 0;
                QStringList reasons;
            };
            auto failures = std::make_shared<Failures>();
            auto onFailure = [failures](const qv::Error &error) {
                if (!failures->reasons.contains(error.message))
                    failures->reasons << error.message;
                if (++failures->count == 2)
                    showStartFailure(failures->reasons);
            };
            setupFirebaseWindows().then(nullptr, {}, onFailure);
            setupFirebaseDefault().then(nullptr, {}, onFailure);
            // Date formats come from QLocale, compiled into Qt: nothing to load.
            QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
            done.resolve({});
        },
        [done](const qv::Error &error) {
            qv::consolePrint(QStringLiteral("Unhandled error in main: %1").arg(error.message));
            showStartFailure({error.message});
            done.reject(error);
        });
    return done.future();
}

void installQtTranslations()
{
    static QPointer<QTranslator> installed;
    if (installed)
        return;
    auto *translator = new QTranslator(QCoreApplication::instance());
    const QStringList folders = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                 AppHost::assetPath(QStringLiteral("translations"))};
    for (const QString &folder : folders) {
        if (translator->load(QStringLiteral("qtbase_pt_BR"), folder)) {
            QCoreApplication::installTranslator(translator);
            installed = translator;
            return;
        }
    }
    delete translator;
    qv::consolePrint(QStringLiteral("As traduções do Qt (qtbase_pt_BR.qm) não foram encontradas: "
                                    "as caixas de diálogo do sistema ficam em inglês."));
}

extern "C" Q_DECL_EXPORT int quorvane_app_main(qv::HostContext *context)
{
    AppHost::setContext(context);
    installQtTranslations();
    registerAppPlugins();
    (void)appMain();
    return 0;
}
