// Pictures of the full-screen operations centre opened from the latest-records dashboard: the
// fleet, the groups by connection, one module's day, the filter dialog, and the dashboard after
// the centre is left. Over a demo customer built into a temporary store, or over an existing store
// (such as build/demo/store.sqlite with the feeder running) when one is given.
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/centre_gallery /tmp/gallery [store.sqlite e-mail password-file]

#include "components/app_theme.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_types.h"
#include "main.h"
#include "screens/drovikaIoT/main_opUltReg.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"

#include "gallery_support.h"

#include <qv/cloud/cloud_app.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTextStream>
#include <QToolButton>

using gallery::pump;
using gallery::waitFor;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + QStringLiteral("/gallery");
    QDir().mkpath(out);
    QTextStream console(stdout);

    gallery::DemoStore store;
    QString storePath;
    QString email;
    QString password;
    if (argc > 4) {
        storePath = QString::fromLocal8Bit(argv[2]);
        email = QString::fromLocal8Bit(argv[3]);
        QFile passwordFile(QString::fromLocal8Bit(argv[4]));
        if (!passwordFile.open(QIODevice::ReadOnly)) {
            console << "cannot read the password file\n";
            return 1;
        }
        password = QString::fromUtf8(passwordFile.readAll()).trimmed();
        UserPreferences::openAt(store.dir.filePath(QStringLiteral("prefs.json")));
    } else {
        gallery::openTemporaryStore(store);
        gallery::buildDemoCustomer(store, 14, 1);
        storePath = store.storePath;
        email = store.options.adminEmail;
        password = store.options.password;
    }
    gallery::signInBothApps(storePath, email, password, QString());
    // The customer of the signed-in user, as the sign-in screen finds it.
    auto cloud = qv::cloud::CloudApp::app(qv::cloud::kWindowsAppName);
    const QString uid = cloud->auth()->currentUser()->uid;
    const qv::Value user = gallery::await(cloud->realtimeDatabase()->ref(QStringLiteral("usr/") + uid).get()).value;
    const QString customer = user.toMap().value(QStringLiteral("bid")).toString();
    UserPreferences::instance().setString(QStringLiteral("bid"), customer);

    // The start screen signs the user in and replaces itself with the home shell.
    runApp();
    MyApp *root = MyApp::instance();
    root->resize(1600, 1000);
    root->show();
    MainHome *home = nullptr;
    waitFor([&] { return (home = qobject_cast<MainHome *>(root->currentScreen())) != nullptr; });

    MainOperacaoUltimoRegistro *page = nullptr;
    waitFor([&] {
        page = qobject_cast<MainOperacaoUltimoRegistro *>(home->state()->currentPage());
        return page && page->auxiliaryDone() && page->mapView() && !page->result().rows.isEmpty();
    });
    if (!page || !page->mapView()) {
        console << "the dashboard is not on view\n";
        return 1;
    }
    auto shot = [&](const QString &name, QWidget *what) {
        pump(1500);
        const QString path = QDir(out).filePath(name);
        what->grab().save(path);
        console << path << '\n';
    };

    page->findChild<QPushButton *>(QStringLiteral("fullscreenButton"))->click();
    waitFor([&] { return page->centre() && page->centre()->mapView() && !page->centre()->cards().isEmpty(); });
    MainOperacaoUltimoRegistroFullscreen *centre = page->centre();
    shot(QStringLiteral("centre_fleet.png"), root);

    centre->setGroupingMode(CentreGrouping::Connection);
    shot(QStringLiteral("centre_by_connection.png"), root);
    centre->setGroupingMode(CentreGrouping::Fence);
    shot(QStringLiteral("centre_by_fence.png"), root);

    // The first module with a day track.
    bool loaded = false;
    QObject::connect(centre, &MainOperacaoUltimoRegistroFullscreen::dayLoaded, [&] { loaded = true; });
    const QList<CentreCard *> cards = centre->cards();
    for (CentreCard *card : cards) {
        if (!card->look().operation)
            continue;
        loaded = false;
        const auto where = findModuleCard(centre->groups(), valueText(card->row().value(UltRegLabel::module)));
        if (!where)
            continue;
        centre->tapCard(where->first, where->second);
        waitFor([&] { return loaded; }, 20000);
        if (!centre->trackRecords().isEmpty())
            break;
        centre->tapCard(where->first, where->second);
        pump(200);
    }
    shot(QStringLiteral("centre_detail.png"), root);
    if (QPushButton *progress = centre->mapView()->button(QStringLiteral("Exibir progresso de operação."))) {
        progress->click();
        pump(3000);
        shot(QStringLiteral("centre_detail_progress.png"), root);
    }

    centre->showFilterInterfaceFullScreen(page->centre()->mapView()->fullscreenConfig().filter.value(0).type,
                                          page->centre()->mapView()->fullscreenConfig().filter.value(0), 0);
    shot(QStringLiteral("centre_filter_dialog.png"), root);
    while (CardDialog *d = CardDialog::topmost())
        d->closeWith(QStringLiteral("Cancel"));
    pump(500);

    centre->exitButton()->click();
    waitFor([&] { return !page->centreOpen() && page->mapView(); });
    shot(QStringLiteral("centre_left_dashboard.png"), root);
    return 0;
}
