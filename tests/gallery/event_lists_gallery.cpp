// Pictures of the home shell at the nearby-equipment, engine-status and fence-event lists over a
// demo customer built into a temporary store, with the demo's last three days as the period.
//   xvfb-run -a build/bin/event_lists_gallery /tmp/gallery

#include "components/app_theme.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_types.h"
#include "screens/drovikaIoT/main_eventList.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"

#include "demo_generator.h"
#include "tool_wait.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/settings.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>


namespace {

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

template<class T>
T await(const qv::Future<T> &f)
{
    return take(f, 60000);
}

void waitFor(const std::function<bool()> &done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        pump(50);
}

} // namespace


int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + QStringLiteral("/gallery");
    QDir().mkpath(out);
    AppTheme::install();
    QTextStream console(stdout);

    QTemporaryDir dir;
    const QString storePath = dir.filePath(QStringLiteral("store.sqlite"));
    qv::InstallationSettings settings = qv::InstallationSettings::instance();
    settings.storePath = storePath;
    settings.outboxPath = dir.filePath(QStringLiteral("outbox"));
    qv::InstallationSettings::setInstance(settings);
    UserPreferences::openAt(dir.filePath(QStringLiteral("prefs.json")));

    auto engine = qv::cloud::embedded::EmbeddedStore::open(storePath);
    await(engine->ready());
    demo::DemoOptions options;
    options.modules = 12;
    options.days = 3;
    options.password = QStringLiteral("demo-senha-1");
    demo::buildDemo(*engine, options);
    for (const QString &name : {qv::cloud::kWindowsAppName, qv::cloud::kDefaultAppName}) {
        auto cloud = await(qv::cloud::CloudApp::initializeApp(name, qv::RecordMap{{QStringLiteral("storePath"), storePath}}));
        await(cloud->auth()->signInWithEmailAndPassword(options.adminEmail, options.password));
    }
    UserPreferences::instance().setString(QStringLiteral("bid"), options.customer);
    registerHomePages();

    QWidget root;
    auto *col = new QVBoxLayout(&root);
    col->setContentsMargins(0, 0, 0, 0);
    auto *home = new MainHome(options.customer, await(loadEquipmentTypeSynonyms()), &root);
    col->addWidget(home);
    root.resize(1600, 1000);
    root.show();
    pump(500);

    const QList<std::pair<PageCode, QString>> pages{{2_pc, QStringLiteral("nearby_equipment.png")},
                                                     {3_pc, QStringLiteral("engine_events.png")},
                                                     {3.1_pc, QStringLiteral("fence_events.png")}};
    for (const auto &[code, name] : pages) {
        home->state()->tapEntry(code, false);
        pump(1000);
        auto *page = qobject_cast<ReadListPage *>(home->state()->currentPage());
        if (!page) {
            console << "the page is not on view: " << name << '\n';
            return 1;
        }
        // The demo's days instead of today, as the period dialog would set them.
        if (const FilterTablePtr &table = home->state()->currentFilterTable()) {
            const qint64 now = qv::Clock::nowMs();
            (*table)[0].filtered = qv::RecordMap{{QStringLiteral("start"), now - 3LL * 86400000},
                                                 {QStringLiteral("finish"), now}};
            page->updateArgs(QString());
        }
        waitFor([&] { return !page->isBusy(); });
        pump(1500);
        const QString path = QDir(out).filePath(name);
        root.grab().save(path);
        console << path << " rows " << page->currentRows().size() << " reads " << page->readsIssued() << '\n';
    }
    return 0;
}
