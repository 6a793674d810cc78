// Pictures of the home shell at the preventive dashboard and the hour-meter page over a demo
// customer built into a temporary store: both lists, the details dialog with its ring, the
// execution form, the hour-meter history, the reading form and its message for an impossible date.
//   xvfb-run -a build/bin/preventive_gallery /tmp/gallery

#include "components/app_theme.h"
#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_form.h"
#include "functions/drovikaIoTFunctions/fun_main_maintPreventive.h"
#include "functions/user_preferences.h"
#include "screens/drovikaIoT/main_gestHor.h"
#include "screens/drovikaIoT/main_maintPreventive.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"

#include "gallery_support.h"
#include "demo_generator.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTextStream>

using gallery::await;
using gallery::pump;
using gallery::waitFor;

namespace {

// Sends a row action of the row at `position`, as its button would.
void rowAction(LiveTablePage *page, const QString &name, qsizetype position)
{
    // Builds the message by hand and gives it to the page directly, so the action works even when
    // its button is scrolled out of sight. The position counts in the rows now shown and must lie
    // within them.
    TableActionMessage message;
    message.kind = TableActionMessage::Kind::Row;
    message.name = name;
    message.context = page->table();
    message.row = page->shownRows().at(position);
    message.position = position;
    page->onTableAction(message);
}

void closeAll()
{
    // Asks for the top dialog afresh on each pass, because closing one uncovers the next: an
    // execution form goes first, then the details below it. Pointers to dialogs taken earlier must
    // not be used afterwards.
    while (CardDialog *d = CardDialog::topmost()) {
        d->closeWith(QStringLiteral("Cancel"));
        pump(300);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = gallery::preparePictures(argc, argv);
    QTextStream console(stdout);

    gallery::DemoStore demoStore;
    gallery::openDemoCustomer(demoStore, 6, 1);
    const demo::DemoOptions &options = demoStore.options;

    QWidget root;
    MainHome *home = gallery::showHomeShell(root, options.customer);
    auto shot = [&](const QString &name, QWidget *what) {
        pump(800);
        const QString path = QDir(out).filePath(name);
        what->grab().save(path);
        console << path << '\n';
    };

    home->state()->tapEntry(1_pc, true);
    // Looks up the current page on each try, since the page may not be there yet when the wait
    // begins. The wait ends early only when the page is of the right type and has rows.
    waitFor([&] {
        auto *page = qobject_cast<MaintenancePreventive *>(home->state()->currentPage());
        return page && !page->shownRows().isEmpty();
    });
    auto *preventive = qobject_cast<MaintenancePreventive *>(home->state()->currentPage());
    // Catches a wrong or absent page after the wait has run out. A dashboard that is there but
    // empty passes this test and is stopped by the search for an executed preventive below.
    if (!preventive) {
        console << "the preventive dashboard is not on view\n";
        return 1;
    }
    pump(1500);
    shot(QStringLiteral("preventive_dashboard.png"), &root);
    // The columns past the window's width: the statuses and the row buttons.
    QScrollBar *across = preventive->table()->tableView()->horizontalScrollBar();
    // The maximum is the far right end. If all columns fit the window it is 0, and this picture
    // shows the same columns as the one before.
    across->setValue(across->maximum());
    shot(QStringLiteral("preventive_dashboard_right.png"), &root);
    across->setValue(0);

    qsizetype executed = -1;
    for (qsizetype i = 0; i < preventive->shownRows().size(); ++i) {
        // Takes the first row whose last-preventive text is not empty: with two blank rows and
        // then a dated one, executed becomes 2. It stays -1 when no row qualifies.
        if (!valueText(preventive->shownRows().at(i).value(MaintPreventiveLabels::lastPreventive)).isEmpty()) {
            executed = i;
            break;
        }
    }
    if (executed < 0) {
        console << "no equipment with an executed preventive\n";
        return 1;
    }
    // No events are handled between the search and this call, so the position found still points
    // at the same row.
    rowAction(preventive, QStringLiteral("maintenance"), executed);
    waitFor([] { return CardDialog::topmost() != nullptr; });
    pump(800);
    // The first executed maintenance opened, to show its items.
    if (auto *expand = CardDialog::topmost()->findChild<QWidget *>(QStringLiteral("expandHistory")))
        QMetaObject::invokeMethod(expand, "click", Qt::QueuedConnection);
    shot(QStringLiteral("preventive_details.png"), &root);
    QMetaObject::invokeMethod(CardDialog::topmost()->findChild<QPushButton *>(QStringLiteral("registerPreventive")),
                              "click", Qt::QueuedConnection);
    // The details dialog is still open, so waiting for just any dialog would end at once; the
    // object name tells when the form has come on top of it.
    waitFor([] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == "prevRegForm"; });
    for (auto *f : CardDialog::topmost()->findChildren<CustomForm *>())
        f->lineEdit()->setText(f->nameField() == QStringLiteral("Data da execução") ? QStringLiteral("10/03/2025")
                                                                                   : QStringLiteral("1234.5"));
    shot(QStringLiteral("preventive_execution_form.png"), &root);
    closeAll();

    home->state()->tapEntry(4_pc, true);
    waitFor([&] {
        auto *page = qobject_cast<GestaoHorimetro *>(home->state()->currentPage());
        return page && !page->shownRows().isEmpty();
    });
    auto *hourMeter = qobject_cast<GestaoHorimetro *>(home->state()->currentPage());
    pump(1500);
    shot(QStringLiteral("hour_meter_page.png"), &root);

    // Row 0 relies on the wait above, which ends early only once the list has rows.
    rowAction(hourMeter, QStringLiteral("history"), 0);
    waitFor([] { return CardDialog::topmost() != nullptr; }, 10000);
    shot(QStringLiteral("hour_meter_history.png"), &root);
    closeAll();

    rowAction(hourMeter, QStringLiteral("hourmeter"), 0);
    waitFor([] { return CardDialog::topmost() != nullptr; });
    for (auto *f : CardDialog::topmost()->findChildren<CustomForm *>())
        f->lineEdit()->setText(f->nameField() == QStringLiteral("Data do horímetro") ? QStringLiteral("31/02/2025")
                                                                                    : QStringLiteral("1234.5"));
    shot(QStringLiteral("hour_meter_reading_form.png"), &root);
    // The click is queued and runs during the wait that follows. That wait goes by object name,
    // because the reading form is already an open dialog and the message appears above it.
    QMetaObject::invokeMethod(CardDialog::topmost()->findChild<QPushButton *>(QStringLiteral("salvarButton")), "click",
                              Qt::QueuedConnection);
    waitFor([] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == "incorrectFillingDialog"; });
    shot(QStringLiteral("hour_meter_reading_refused.png"), &root);
    // Closes the message first and then the reading form under it.
    closeAll();
    return 0;
}
