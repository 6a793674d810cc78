/*
 * Gives the picture programs their common ground: an output folder, a temporary store filled with
 * a demo customer, signed-in cloud apps and a home shell on show. DemoStore carries the folder,
 * the open engine and the demo options from step to step, so the store has to be opened before it
 * is filled, and filled before anyone signs in. Waiting is done by turning Qt's event loop on the
 * calling thread, so timers and painting go on meanwhile.
 */
#include "gallery_support.h"

#include "components/app_theme.h"
#include "components/custom_elements_ui_dialogs.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_types.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"

#include <qv/cloud/cloud_app.h>
#include <qv/settings.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QVBoxLayout>

namespace gallery {

QString preparePictures(int argc, char **argv)
{
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + QStringLiteral("/gallery");
    QDir().mkpath(out);
    AppTheme::install();
    return out;
}

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    // The limit is tested before each turn, so pump(0) handles no events, and a slow event handler
    // can carry the wait past ms. The short sleep keeps an idle loop from taking a whole core.
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

void closeDialogs()
{
    while (CardDialog *d = CardDialog::topmost()) {
        d->closeWith(QStringLiteral("Cancel"));
        pump(300);
    }
}

void waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    // A condition that already holds returns without turning the loop. A timeout returns just as
    // quietly, so callers that depend on the outcome must test it themselves.
    while (!done() && t.elapsed() < ms)
        pump(50);
}

void openTemporaryStore(DemoStore &store)
{
    store.storePath = store.dir.filePath(QStringLiteral("store.sqlite"));
    // Changes a copy and hands it back, so the settings not named here keep the installation's
    // values.
    qv::InstallationSettings settings = qv::InstallationSettings::instance();
    settings.storePath = store.storePath;
    settings.outboxPath = store.dir.filePath(QStringLiteral("outbox"));
    qv::InstallationSettings::setInstance(settings);
    UserPreferences::openAt(store.dir.filePath(QStringLiteral("prefs.json")));
    store.engine = qv::cloud::embedded::EmbeddedStore::open(store.storePath);
    await(store.engine->ready());
}

void buildDemoCustomer(DemoStore &store, int modules, int days)
{
    store.options.modules = modules;
    store.options.days = days;
    store.options.password = QStringLiteral("demo-senha-1");
    demo::buildDemo(*store.engine, store.options);
}

void signInBothApps(const QString &storePath, const QString &email, const QString &password, const QString &customer)
{
    for (const QString &name : {qv::cloud::kWindowsAppName, qv::cloud::kDefaultAppName}) {
        auto cloud = await(qv::cloud::CloudApp::initializeApp(name, qv::RecordMap{{QStringLiteral("storePath"), storePath}}));
        await(cloud->auth()->signInWithEmailAndPassword(email, password));
    }
    UserPreferences::instance().setString(QStringLiteral("bid"), customer);
}

void openDemoCustomer(DemoStore &store, int modules, int days)
{
    openTemporaryStore(store);
    buildDemoCustomer(store, modules, days);
    signInBothApps(store.storePath, store.options.adminEmail, store.options.password, store.options.customer);
    await(savePref());
    registerHomePages();
}

MainHome *showHomeShell(QWidget &root, const QString &customer)
{
    auto *col = new QVBoxLayout(&root);
    col->setContentsMargins(0, 0, 0, 0);
    // The shell is a child of root, which deletes it; callers must not delete the returned pointer
    // or use it after root is gone.
    auto *home = new MainHome(customer, await(loadEquipmentTypeSynonyms()), &root);
    col->addWidget(home);
    root.resize(1600, 1000);
    root.show();
    pump(500);
    return home;
}

} // namespace gallery
