// Pictures of the timeline and the operating journey over a demo customer built into a temporary
// store: one equipment's track and events of a day, the journey of the fleet over two days in site
// and operation mode, and a journey row's day details.
//   xvfb-run -a build/bin/timeline_journey_gallery /tmp/gallery

#include "components/app_theme.h"
#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_map.h"
#include "components/switch_button.h"
#include "functions/filter_tables.h"
#include "screens/drovikaIoT/main_jornadaOp.h"
#include "screens/drovikaIoT/main_opLinhaTempo.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"

#include "gallery_support.h"

#include <qv/clock.h>

#include <QApplication>

#include <algorithm>
#include <QDir>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>

using gallery::pump;
using gallery::waitFor;

namespace {

// Sends a press and a release straight to the widget, in its own coordinates, without moving the
// pointer. sendEvent delivers at once and takes no ownership, so the events can live on the stack.
void click(QWidget *target, const QPointF &at)
{
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    // The last button argument is the state after the event: left is held during the press and
    // nothing is held after the release.
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// Scrolls the shell's body so that `widget` is at its top.
void scrollTo(QWidget *root, QWidget *widget)
{
    // Every scroll area whose content contains the widget is moved, so nested areas are handled
    // too; the others are left alone.
    for (QScrollArea *area : root->findChildren<QScrollArea *>()) {
        if (area->widget() && area->widget()->isAncestorOf(widget)) {
            area->ensureWidgetVisible(widget, 0, 0);
            const QPoint top = widget->mapTo(area->widget(), QPoint(0, 0));
            // ensureWidgetVisible scrolls only as far as needed, so the bar is then set to the
            // widget's own offset. The bar stops at its maximum: with an offset of 900 and a
            // maximum of 600, the widget ends up 300 px below the top.
            area->verticalScrollBar()->setValue(top.y());
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = gallery::preparePictures(argc, argv);
    QTextStream console(stdout);

    gallery::DemoStore demoStore;
    gallery::openDemoCustomer(demoStore, 8, 3);
    const demo::DemoOptions &options = demoStore.options;

    QWidget root;
    MainHome *home = gallery::showHomeShell(root, options.customer);
    // Taken from the application's clock, and a finished day rather than the current one. If today
    // is the 16th, day covers the 15th and twoDays covers the 14th and the 15th.
    const QDate yesterday = qv::Clock::now().date().addDays(-1);
    const FilterPeriod day = dayPeriod(yesterday, yesterday);
    const FilterPeriod twoDays = dayPeriod(yesterday.addDays(-1), yesterday);
    // The widget to picture is a parameter, because the details dialog at the end is grabbed by
    // itself and not as part of root. The note is printed beside the path, giving figures to
    // compare with the picture.
    auto shot = [&](QWidget *what, const QString &name, const QString &note) {
        pump(1500);
        const QString path = QDir(out).filePath(name);
        what->grab().save(path);
        console << path << ' ' << note << '\n';
    };

    // The timeline: the shell restores or picks the first equipment, then yesterday.
    home->state()->tapEntry(0.2_pc, false);
    pump(1500);
    auto *timeline = qobject_cast<MainOperacaoLinhaTempo *>(home->state()->currentPage());
    if (!timeline) {
        console << "the timeline is not on view\n";
        return 1;
    }
    // The page must have settled on an equipment before its period is changed, so both the load
    // and the followed module are awaited.
    waitFor([&] { return !timeline->isBusy() && !timeline->followedModule().isEmpty(); });
    if (const FilterTablePtr &table = home->state()->currentFilterTable()) {
        (*table)[0].filtered = qv::RecordMap{{QStringLiteral("start"), day.start}, {QStringLiteral("finish"), day.finish}};
        // Called after the filter entry has been replaced, so that the update works with
        // yesterday's period.
        timeline->updateArgs(true, QString(), home->state()->refreshStamp());
    }
    waitFor([&] { return !timeline->isBusy() && !timeline->currentRows().isEmpty(); });
    pump(3000);
    // The limits start at the opposite extremes, so the first point sets all four: a point at
    // latitude -20 makes south and north both -20. Without any points the note shows the starting
    // values, 90..-90 and 180..-180.
    double south = 90, north = -90, west = 180, east = -180;
    for (const qv::GeoPoint &p : timeline->currentView().cameraPoints) {
        south = std::min(south, p.latitude);
        north = std::max(north, p.latitude);
        west = std::min(west, p.longitude);
        east = std::max(east, p.longitude);
    }
    // Each arg call fills the lowest numbered place still open, so the calls must keep the order
    // of the text: rows, module, points, then south, north, west and east.
    shot(&root, QStringLiteral("timeline_map.png"),
         QStringLiteral("rows %1 module %2 points %3 camera %4..%5 %6..%7")
             .arg(timeline->currentRows().size())
             .arg(timeline->followedModule())
             .arg(timeline->currentView().trackRecords.size())
             .arg(south)
             .arg(north)
             .arg(west)
             .arg(east));
    scrollTo(&root, timeline->table());
    shot(&root, QStringLiteral("timeline_table.png"), QString());

    // The journey of two days.
    home->state()->tapEntry(0.3_pc, false);
    pump(1500);
    auto *journey = qobject_cast<JornadaOperacional *>(home->state()->currentPage());
    // Null when the journey page did not come up; the run then stops with exit code 1, as for the
    // timeline.
    if (!journey) {
        console << "the journey is not on view\n";
        return 1;
    }
    if (const FilterTablePtr &table = home->state()->currentFilterTable()) {
        (*table)[0].filtered =
            qv::RecordMap{{QStringLiteral("start"), twoDays.start}, {QStringLiteral("finish"), twoDays.finish}};
        journey->updateArgs(true, QString());
    }
    // Waits for rows as well as for the end of loading, so an empty table is not pictured while
    // data can still arrive.
    waitFor([&] { return !journey->isBusy() && !journey->currentRows().isEmpty(); });
    shot(&root, QStringLiteral("journey_site.png"), QStringLiteral("rows %1").arg(journey->currentRows().size()));

    auto *toggle = journey->table()->findChild<CustomSwtichButton *>();
    // Without the switch the operation picture is left out, and the details below come from the
    // rows in site mode.
    if (toggle) {
        click(toggle, toggle->segmentRect(0).center());
        // Both conditions are needed: the mode has to have changed, and the rows for it have to be
        // loaded before they are counted and searched.
        waitFor([&] { return !journey->siteMode() && !journey->isBusy(); });
        shot(&root, QStringLiteral("journey_operation.png"), QStringLiteral("rows %1").arg(journey->currentRows().size()));
    }

    TableActionMessage details;
    details.name = QStringLiteral("details");
    // Picks the first row whose event is "Operando". With no such row the message goes out with an
    // empty row.
    for (const DisplayRow &row : journey->currentRows())
        if (row.value(JourneyLabel::event).toString() == QLatin1String("Operando")) {
            details.row = row;
            break;
        }
    journey->table()->fields().onTableAction(details);
    // The page may answer with a notice instead of a dialog, so either one ends the wait, at the
    // latest after 30 s. Without a dialog the notice is printed and the run fails.
    waitFor([&] { return CardDialog::topmost() != nullptr || !journey->lastNotice().isEmpty(); }, 30000);
    if (!CardDialog::topmost()) {
        console << "no dialog: " << journey->lastNotice() << '\n';
        return 1;
    }
    // The dialog is on top before its contents are complete, so it gets 4000 ms here and another
    // 1500 ms in shot.
    pump(4000);
    shot(CardDialog::topmost(), QStringLiteral("journey_details.png"), QString());
    return 0;
}
