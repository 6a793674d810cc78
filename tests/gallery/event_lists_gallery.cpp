// Pictures of the home shell at the nearby-equipment, engine-status and fence-event lists over a
// demo customer built into a temporary store, with the demo's last three days as the period.
//   xvfb-run -a build/bin/event_lists_gallery /tmp/gallery

#include "components/app_theme.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_types.h"
#include "screens/drovikaIoT/main_eventList.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"

#include "gallery_support.h"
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




using gallery::await;
using gallery::pump;
using gallery::waitFor;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = gallery::preparePictures(argc, argv);
    QTextStream console(stdout);

    gallery::DemoStore demoStore;
    gallery::openDemoCustomer(demoStore, 12, 3);
    const demo::DemoOptions &options = demoStore.options;

    QWidget root;
    MainHome *home = gallery::showHomeShell(root, options.customer);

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
