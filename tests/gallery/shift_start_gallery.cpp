// Pictures of the home shell before the work shift starts and of the "Log Técnico" pages, at
// 1280 x 720 and 1600 x 1000, over a demo customer whose telemetry ends at 06:00 (or the time
// given) of a Wednesday (the demo's regime starts at 07:00): the dashboard's efficiency without
// negative figures, and the technical log's "Início" and "Envio de relatórios".
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/shift_start_gallery /tmp/gallery [HH:mm]

#include "gallery_support.h"

#include "screens/drovikaIoT/main_opUltReg.h"
#include "screens/logTecnico/screens/log_tecnico_pages.h"
#include "screens/main_home.h"

#include <qv/clock.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTextStream>

using gallery::pump;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = gallery::preparePictures(argc, argv);
    QTextStream console(stdout);

    // A Wednesday before the regime's start (07:00); the earliest machines start from 06:09 on.
    const QTime time = argc > 2 ? QTime::fromString(QString::fromLocal8Bit(argv[2]), QStringLiteral("HH:mm")) : QTime(6, 0);
    const QDateTime now(QDate(2026, 12, 16), time.isValid() ? time : QTime(6, 0), qv::Clock::localZone());
    qv::Clock::setFixedNow(now.toMSecsSinceEpoch());
    const QString stamp = now.time().toString(QStringLiteral("HHmm"));

    gallery::DemoStore store;
    store.options.untilMs = now.toMSecsSinceEpoch();
    gallery::openDemoCustomer(store, 20, 2);
    QWidget root;
    MainHome *home = gallery::showHomeShell(root, store.options.customer);

    auto shot = [&](const QString &name) {
        pump(1500);
        const QString path = QDir(out).filePath(name);
        root.grab().save(path);
        console << path << '\n';
        console.flush();
    };
    const QList<QSize> sizes{QSize(1280, 720), QSize(1600, 1000)};

    gallery::waitFor([&] {
        auto *page = qobject_cast<MainOperacaoUltimoRegistro *>(home->state()->currentPage());
        return page && page->auxiliaryDone() && page->table() && page->table()->isSettled()
               && !page->result().rows.isEmpty()
               && !page->result().rows.first().value(UltRegLabel::efCateg).toString().isEmpty();
    });
    if (auto *page = qobject_cast<MainOperacaoUltimoRegistro *>(home->state()->currentPage())) {
        for (const DisplayRow &row : page->result().rows)
            console << row.value(UltRegLabel::fleetid).displayText() << ": "
                    << row.value(UltRegLabel::opTotal).displayText() << " h, "
                    << row.value(UltRegLabel::efTotal).displayText() << " %, "
                    << row.value(UltRegLabel::efCateg).displayText() << '\n';
        console << "note: " << page->result().efficiencyNote << '\n';
    }
    for (const QSize &size : sizes) {
        root.resize(size);
        pump(1000);
        // The table, scrolled to its operation and efficiency columns.
        if (auto *page = qobject_cast<MainOperacaoUltimoRegistro *>(home->state()->currentPage()); page && page->table()) {
            if (auto *scroll = home->findChild<QScrollArea *>(QStringLiteral("homeBodyScroll")))
                scroll->verticalScrollBar()->setValue(page->table()->mapTo(scroll->widget(), QPoint(0, 0)).y());
            const MyDataRegisterTable *model = page->table()->rowSource();
            QTableView *view = page->table()->tableView();
            if (model && view) {
                pump(300);
                const int efficiency = int(model->columns().indexOf(UltRegLabel::efCateg));
                view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
                view->scrollTo(model->index(0, std::max(efficiency, 0)), QAbstractItemView::PositionAtCenter);
            }
        }
        shot(QStringLiteral("monitoramento_%1_%2x%3.png").arg(stamp).arg(size.width()).arg(size.height()));
    }

    home->state()->chooseSolution(1);
    pump(500);
    for (const QSize &size : sizes) {
        root.resize(size);
        home->state()->tapEntry(1_pc, false);
        shot(QStringLiteral("log_tecnico_inicio_%1x%2.png").arg(size.width()).arg(size.height()));
        home->state()->tapEntry(1.1_pc, false);
        shot(QStringLiteral("log_tecnico_envio_%1x%2.png").arg(size.width()).arg(size.height()));
    }
    return 0;
}
