// Pictures of the consolidated daily operation over a demo customer built into a temporary store:
// the daily rows of ten days with the charts, the monthly rows, a day's details dialog, and the
// rows for one site, another, both and none.
//   xvfb-run -a build/bin/daily_operation_gallery /tmp/gallery

#include "components/app_theme.h"
#include "components/custom_elements_ui_dialogs.h"
#include "components/switch_button.h"
#include "functions/database_read_default.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_types.h"
#include "screens/drovikaIoT/main_opDia.h"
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
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>


using gallery::await;
using gallery::pump;
using gallery::waitFor;

// Takes one page through a fixed series of states, waiting after each change until the page is
// idle before grabbing it. The filter table belongs to the home state and is edited in place;
// updateArgs then has the page take up the change. The order matters: the period is widened first
// because the later steps work on those rows, and the table is set back to daily before a row is
// picked for its details. A missing page, dialog or second site ends the run with 1.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = gallery::preparePictures(argc, argv);
    QTextStream console(stdout);

    gallery::DemoStore demoStore;
    gallery::openDemoCustomer(demoStore, 12, 10);
    const demo::DemoOptions &options = demoStore.options;

    QWidget root;
    MainHome *home = gallery::showHomeShell(root, options.customer);
    home->state()->tapEntry(0.1_pc, false);
    pump(1500);
    auto *page = qobject_cast<MainOperacaoDiaria *>(home->state()->currentPage());
    if (!page) {
        console << "the daily operation is not on view\n";
        return 1;
    }
    // Ten days instead of today, as the period dialog would set them.
    if (const FilterTablePtr &table = home->state()->currentFilterTable()) {
        // The clock is read once, so both ends rest on the same instant: the start lies 10 ×
        // 86400000 = 864000000 ms before the finish.
        const qint64 now = qv::Clock::nowMs();
        (*table)[0].filtered = qv::RecordMap{{QStringLiteral("start"), now - 10LL * 86400000},
                                             {QStringLiteral("finish"), now}};
        page->updateArgs(true, QString());
    }
    // Being idle is not enough, since the page may still show the shorter table from before the
    // period change; more than 12 rows must be present.
    waitFor([&] { return !page->isBusy() && page->currentRows().size() > 12; });
    // The pause lets pending layout and painting run before the grab. The row count is the page's,
    // even when the picture is of a dialog.
    auto shot = [&](QWidget *what, const QString &name) {
        pump(1500);
        const QString path = QDir(out).filePath(name);
        what->grab().save(path);
        console << path << " rows " << page->currentRows().size() << '\n';
    };
    shot(&root, QStringLiteral("daily_operation_daily.png"));

    auto *toggle = page->findChild<CustomSwtichButton *>();
    // The click is built by hand in the middle of the first segment. The release carries NoButton
    // because by then no button is held down.
    const QPointF at = toggle->segmentRect(0).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, toggle->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, toggle->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(toggle, &press);
    QApplication::sendEvent(toggle, &release);
    waitFor([&] { return page->monthly() && !page->isBusy(); });
    shot(&root, QStringLiteral("daily_operation_monthly.png"));

    // sendEvent delivers at once and does not take ownership, so the same two events serve again.
    // A second click on the same segment switches back to daily.
    QApplication::sendEvent(toggle, &press);
    QApplication::sendEvent(toggle, &release);
    waitFor([&] { return !page->monthly() && !page->isBusy(); });
    pump(500);
    TableActionMessage details;
    details.name = QStringLiteral("details");
    // Picks the first row that names a machine and whose total is not the text 0.00, so that the
    // dialog has operation to show. The labels are keys and must match exactly, line breaks
    // included.
    for (const DisplayRow &row : page->currentRows())
        if (!row.value(QStringLiteral("Identificação\n(N. Frota, série, TAG...)")).toString().isEmpty()
            && row.value(QStringLiteral("Operação\ntotal(h)")).toString() != QLatin1String("0.00")) {
            details.row = row;
            break;
        }
    page->table()->fields().onTableAction(details);
    waitFor([&] { return CardDialog::topmost() != nullptr; }, 30000);
    if (!CardDialog::topmost()) {
        console << "no dialog: " << page->lastNotice() << '\n';
        return 1;
    }
    pump(4000);
    shot(CardDialog::topmost(), QStringLiteral("daily_operation_details.png"));
    // Closes from the top down, in case more than one dialog is open; the loop relies on closeWith
    // taking the dialog off the top.
    while (CardDialog *d = CardDialog::topmost())
        d->closeWith(QStringLiteral("Cancel"));
    pump(500);

    // "Cerca: Site": one site, another, both, none; the rows and charts follow each choice.
    const FilterTablePtr &table = home->state()->currentFilterTable();
    // The filter offers operation areas too; the rows follow the records' sites.
    QStringList sites;
    for (const auto &fence : await(DrovikaIoTRead().getActiveFence())) {
        const QString name = fence.value[QStringLiteral("name")].toString();
        if (fence.value[QStringLiteral("type")].toInt() == 0 && table && (*table)[3].list.contains(name))
            sites << name;
    }
    // The choices below read the first two sites by index, which needs at least two in the list.
    if (sites.size() < 2) {
        console << "fewer than two sites to choose from\n";
        return 1;
    }
    const QList<QStringList> choices{{sites.at(0)}, {sites.at(1)}, {sites.at(0), sites.at(1)}, {}};
    int step = 0;
    for (const QStringList &choice : choices) {
        // With no site chosen, the filter is set to an empty map and not to a list without
        // entries.
        qv::ValueList chosen;
        for (const QString &site : choice)
            chosen.append(site);
        (*table)[3].filtered = choice.isEmpty() ? qv::RecordMap{} : qv::RecordMap{{QStringLiteral("list"), chosen}};
        page->updateArgs(true, QString());
        // Gives the reload time to start. Without this pause the wait could find the page still
        // idle and end on the previous choice's rows.
        pump(300);
        waitFor([&] { return !page->isBusy(); });
        console << "sites " << (choice.isEmpty() ? QStringLiteral("(none)") : choice.join(QLatin1Char('+'))) << ": ";
        shot(&root, QStringLiteral("daily_operation_sites_%1.png").arg(++step));
    }
    return 0;
}
