// Pictures of the home shell on the latest-records dashboard, wide and narrow, and the time from
// sign-in to the first full table. Over a demo customer built into a temporary store, or over an
// existing store (such as build/demo/store.sqlite with the feeder running) when one is given.
//   xvfb-run -a build/bin/dashboard_gallery /tmp/gallery [store.sqlite e-mail password-file]

#include "components/app_theme.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_types.h"
#include "screens/drovikaIoT/main_opUltReg.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"

#include "gallery_support.h"
#include "demo_generator.h"
#include "tool_wait.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/settings.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>

namespace {


// Points the settings and preferences at a temporary folder, opens or fills a store, signs in to
// both cloud apps, and times the home shell until its table is full. The settings come first so
// that what follows finds its paths, and the customer is stored as a preference before the shell
// is built. The clock starts after the demo data is written, so building it is not counted.
// Awaited calls share the polling loop's limit of 600000 ms, ten minutes.
template<class T>
T await(const qv::Future<T> &f)
{
    return take(f, 600000);
}

} // namespace

using gallery::pump;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = gallery::preparePictures(argc, argv);
    QTextStream console(stdout);

    // The folder is deleted when this object goes, so it is declared ahead of what uses it: locals
    // are destroyed in reverse order.
    QTemporaryDir dir;
    QString storePath = dir.filePath(QStringLiteral("store.sqlite"));
    demo::DemoOptions options;
    options.modules = 12;
    options.days = 1;
    options.password = QStringLiteral("demo-senha-1");
    // An existing store needs its path, e-mail and password file together, so argc must be at
    // least 5; with fewer arguments the demo is built.
    const bool given = argc > 4;
    if (given) {
        storePath = QString::fromLocal8Bit(argv[2]);
        options.adminEmail = QString::fromLocal8Bit(argv[3]);
        QFile passwordFile(QString::fromLocal8Bit(argv[4]));
        if (!passwordFile.open(QIODevice::ReadOnly)) {
            console << "cannot read the password file\n";
            return 1;
        }
        // Trimming drops the line break that a text editor leaves at the end of the file, which
        // would otherwise count as part of the password.
        options.password = QString::fromUtf8(passwordFile.readAll()).trimmed();
    }
    // This is a copy, so the changes take effect only with setInstance. The outbox stays in the
    // temporary folder even when an existing store is given.
    qv::InstallationSettings settings = qv::InstallationSettings::instance();
    settings.storePath = storePath;
    settings.outboxPath = dir.filePath(QStringLiteral("outbox"));
    qv::InstallationSettings::setInstance(settings);
    UserPreferences::openAt(dir.filePath(QStringLiteral("prefs.json")));

    if (!given) {
        auto engine = qv::cloud::embedded::EmbeddedStore::open(storePath);
        // The store must be ready before the demo is written. The engine variable ends with this
        // block, before the apps are set up on the same path.
        await(engine->ready());
        demo::buildDemo(*engine, options);
    }
    registerHomePages();

    QElapsedTimer sinceSignIn;
    sinceSignIn.start();
    for (const QString &name : {qv::cloud::kWindowsAppName, qv::cloud::kDefaultAppName}) {
        auto cloud = await(qv::cloud::CloudApp::initializeApp(name, qv::RecordMap{{QStringLiteral("storePath"), storePath}}));
        await(cloud->auth()->signInWithEmailAndPassword(options.adminEmail, options.password));
    }
    // The customer of the signed-in user, as the sign-in screen finds it.
    auto cloud = qv::cloud::CloudApp::app(qv::cloud::kWindowsAppName);
    const QString uid = cloud->auth()->currentUser()->uid;
    const qv::Value user = await(cloud->realtimeDatabase()->ref(QStringLiteral("usr/") + uid).get()).value;
    const QString customer = user.toMap().value(QStringLiteral("bid")).toString();
    UserPreferences::instance().setString(QStringLiteral("bid"), customer);

    QWidget root;
    auto *col = new QVBoxLayout(&root);
    col->setContentsMargins(0, 0, 0, 0);
    // The synonyms are awaited before the shell is built, so that load is part of the measured
    // time. The root widget is the parent and deletes the shell.
    auto *home = new MainHome(customer, await(loadEquipmentTypeSynonyms()), &root);
    col->addWidget(home);
    root.resize(1600, 1000);
    root.show();

    // The first full table: the auxiliary loads done and the rows of every active module shown.
    QElapsedTimer limit;
    limit.start();
    MainOperacaoUltimoRegistro *page = nullptr;
    while (limit.elapsed() < 600000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // The page is looked up again on each turn because the shell may not have put it on view
        // yet. The tests below run left to right: the pointers are checked before use, and the
        // rows are known to exist before the first one is read.
        page = qobject_cast<MainOperacaoUltimoRegistro *>(home->state()->currentPage());
        if (page && page->auxiliaryDone() && page->table() && page->table()->isSettled()
            && page->table()->rowSource() && page->table()->rowSource()->rowCountTotal() > 0
            && !page->result().rows.isEmpty()
            && !page->result().rows.first().value(UltRegLabel::stConnect).toString().isEmpty())
            break;
        // A short sleep spares the processor while adding about a millisecond per turn to the
        // measured time.
        QThread::msleep(1);
    }
    if (!page || !page->table()) {
        console << "the dashboard is not on view\n";
        return 1;
    }
    console << "first full table after " << sinceSignIn.elapsed() << " ms from sign-in, "
            << page->result().rows.size() << " rows\n";

    auto shot = [&](const QString &name) {
        pump(1500);
        const QString path = QDir(out).filePath(name);
        root.grab().save(path);
        console << path << '\n';
    };
    shot(QStringLiteral("dashboard_1600.png"));
    // The narrow picture reuses the same window, so the extra pause lets the layout settle at the
    // new width before shot adds its own.
    root.resize(760, 1000);
    pump(1500);
    shot(QStringLiteral("dashboard_760.png"));
    return 0;
}
