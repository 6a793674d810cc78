// Pictures of the pages that list records in the register table, over a demo customer, at 1600 x 1000
// and 1280 x 720: each page as it opens, and scrolled fully to the right where its table is wider
// than its space; then a day's details (its cards) and the preventive-model form after adding items.
//   xvfb-run -a build/bin/table_pages_gallery /tmp/gallery

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_form.h"
#include "components/maintenance_item_list.h"
#include "components/register_table.h"
#include "screens/drovikaIoT/main_opDia.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"

#include "gallery_support.h"

#include <qv/clock.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTextStream>

using gallery::pump;
using gallery::waitFor;

namespace {

// Returns the first visible table of the current page that has a row source with at least one row.
// Null covers no page, no table and an empty table alike, so the waits in main can use it as the
// sign that rows have arrived.
RegisterTableView *shownTable(MainHome *home)
{
    QWidget *page = home->state()->currentPage();
    if (!page)
        return nullptr;
    for (auto *table : page->findChildren<RegisterTableView *>())
        if (table->isVisible() && table->rowSource() && table->rowSource()->rowCountTotal() > 0)
            return table;
    return nullptr;
}

// On the consolidated days: the last ten days instead of today, as the period dialog sets them.
MainOperacaoDiaria *showLastTenDays(MainHome *home)
{
    // The cast is null on every other page, so main can call this after opening any page and only
    // the consolidated days are changed. Without filters the page is returned with its period
    // untouched.
    auto *daily = qobject_cast<MainOperacaoDiaria *>(home->state()->currentPage());
    const FilterTablePtr &filters = home->state()->currentFilterTable();
    if (!daily || !filters)
        return daily;
    // The period is in milliseconds: 10 x 86400000 is 864000000 ms before now. It goes into the
    // first filter entry, and updateArgs must follow, so that the page is updated with the new
    // period already in place.
    const qint64 now = qv::Clock::nowMs();
    (*filters)[0].filtered =
        qv::RecordMap{{QStringLiteral("start"), now - 10LL * 86400000}, {QStringLiteral("finish"), now}};
    daily->updateArgs(true, QString());
    return daily;
}

// The text must match exactly and hidden buttons are passed over, so a button of the same label on
// a page out of view is not picked. Null when there is none.
QPushButton *buttonLabelled(QWidget *root, const QString &text)
{
    for (auto *b : root->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = gallery::preparePictures(argc, argv);
    QTextStream console(stdout);

    gallery::DemoStore demoStore;
    gallery::openDemoCustomer(demoStore, 12, 5);
    QWidget root;
    MainHome *home = gallery::showHomeShell(root, demoStore.options.customer);
    auto shot = [&](const QString &name) {
        pump(800);
        const QString path = QDir(out).filePath(name);
        root.grab().save(path);
        console << path << '\n';
    };

    struct Page
    {
        // The code and the settings flag go to tapEntry together; the name is used only in file
        // names and messages, as in page_100.11_1600x1000.png.
        PageCode code;
        bool settings;
        QString name;
    };
    const QList<Page> pages{{0_pc, false, "0"},          {0.1_pc, false, "0.1"},       {1_pc, false, "1"},
                            {4_pc, false, "4"},          {100.11_pc, true, "100.11"},  {1000_pc, true, "1000"}};
    // The small size has to come last: the window keeps it after the loop, and the later pictures
    // carry 1280x720 in their names without resizing again.
    for (const QSize size : {QSize(1600, 1000), QSize(1280, 720)}) {
        root.resize(size);
        const QString suffix = QStringLiteral("_%1x%2.png").arg(size.width()).arg(size.height());
        for (const Page &page : pages) {
            home->state()->tapEntry(page.code, page.settings);
            pump(1500);
            showLastTenDays(home);
            // The wait may also end at its 20 s limit, so the table is looked up again below
            // instead of being assumed. The lookup comes after the extra pause, in case the page
            // has changed its tables meanwhile.
            waitFor([&] { return shownTable(home) != nullptr; }, 20000);
            pump(1500);
            RegisterTableView *table = shownTable(home);
            // A page without rows is still pictured, with a note on the console, and the run goes
            // on with the next page.
            if (!table) {
                console << "page " << page.name << ": no rows\n";
                shot(QStringLiteral("page_") + page.name + suffix);
                continue;
            }
            shot(QStringLiteral("page_") + page.name + suffix);
            // Where the table starts below the window, the page scrolled down to its rows too.
            if (!table->tableView()->visibleRegion().boundingRect().height()) {
                // Climbs from the table to the nearest enclosing scroll area. The table view
                // itself is not a QScrollArea, so the cast can match only a container around it.
                // The loop ends without a picture change when there is none.
                for (QWidget *w = table->parentWidget(); w; w = w->parentWidget()) {
                    if (auto *area = qobject_cast<QScrollArea *>(w)) {
                        area->ensureWidgetVisible(table->tableView(), 0, 0);
                        break;
                    }
                }
                shot(QStringLiteral("page_") + page.name + QStringLiteral("_rows") + suffix);
            }
            QScrollBar *across = table->tableView()->horizontalScrollBar();
            // A maximum of 0 means that all columns fit, and then no second picture is needed. The
            // bar is set back to 0 afterwards, so the table is left at its first column.
            if (across->maximum() > 0) {
                across->setValue(across->maximum());
                shot(QStringLiteral("page_") + page.name + QStringLiteral("_right") + suffix);
                across->setValue(0);
            }
        }
    }

    // A day's details (its cards) at 1280 x 720, from the consolidated days.
    home->state()->tapEntry(0.1_pc, false);
    pump(1500);
    if (auto *daily = showLastTenDays(home)) {
        waitFor([&] { return !daily->isBusy() && !daily->currentRows().isEmpty(); }, 20000);
        // The message is put together by hand and given to the table's own action callback further
        // down, which opens the details without a simulated click.
        TableActionMessage details;
        details.name = QStringLiteral("details");
        // Takes the first day whose operating hours are not the text "0.00", so that the cards
        // have figures to show. If every day reads "0.00" the row stays empty and the message is
        // sent all the same.
        for (const DisplayRow &row : daily->currentRows())
            if (row.value(QStringLiteral("Operação\ntotal(h)")).toString() != QLatin1String("0.00")) {
                details.row = row;
                break;
            }
        if (daily->table()) {
            daily->table()->fields().onTableAction(details);
            waitFor([] { return CardDialog::topmost() != nullptr; }, 30000);
            pump(3000);
            shot(QStringLiteral("day_details_1280x720.png"));
            // Closed before going on, because the next waits only ask whether some dialog is on
            // top and an old one would satisfy them at once.
            gallery::closeDialogs();
        }
    }

    // The module registry's edit form at 1280 x 720.
    home->state()->tapEntry(1000_pc, true);
    waitFor([&] { return shownTable(home) != nullptr; }, 20000);
    if (RegisterTableView *table = shownTable(home)) {
        const auto *model = table->rowSource();
        const QModelIndex first = model->index(0, 0);
        // Emitting the view's signal runs the connected handlers as a double click on the first
        // cell would. Row 0 exists because shownTable returns only tables with rows.
        emit table->tableView()->doubleClicked(first);
        waitFor([] { return CardDialog::topmost() != nullptr; }, 5000);
        shot(QStringLiteral("module_edit_1280x720.png"));
        gallery::closeDialogs();
    }

    // The preventive-model form after adding items, at 1280 x 720.
    home->state()->tapEntry(1000.2_pc, true);
    pump(3000);
    if (QPushButton *novo = buttonLabelled(home->state()->currentPage(), QStringLiteral("Novo modelo"))) {
        // The click is queued, so it runs when waitFor next handles events and not inside this
        // call.
        QMetaObject::invokeMethod(novo, "click", Qt::QueuedConnection);
        // The object name is checked as well, so another dialog on top does not count as the form.
        waitFor([] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == "preventiveModelForm"; });
        CardDialog *form = CardDialog::topmost();
        auto *list = form ? form->findChild<MaintenanceItemList *>() : nullptr;
        // Adds three items one after another. When the form did not open, list is null and the
        // loop is skipped.
        for (int added = 1; list && added <= 3; ++added) {
            QMetaObject::invokeMethod(buttonLabelled(form, QStringLiteral("Novo item")), "click", Qt::QueuedConnection);
            waitFor([] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == "maintenanceItemDialog"; },
                    5000);
            CardDialog *item = CardDialog::topmost();
            // After a timeout the top dialog may still be the form itself; stopping here keeps the
            // code from filling in and saving the wrong dialog.
            if (!item || item->objectName() != "maintenanceItemDialog")
                break;
            // Fields are recognised by their caption. The rounds enter 250, 500 and 750 hours, so
            // the three items can be told apart in the picture.
            for (auto *f : item->findChildren<CustomForm *>()) {
                if (f->nameField() == QStringLiteral("Descrição do item"))
                    f->lineEdit()->setText(QStringLiteral("Troca do filtro %1").arg(added));
                else if (f->nameField() == QStringLiteral("Intervalo de troca (h)"))
                    f->lineEdit()->setText(QString::number(250 * added));
            }
            QMetaObject::invokeMethod(item->findChild<QPushButton *>("salvarButton"), "click", Qt::QueuedConnection);
            // The next round starts once the list holds the new item: one item after the first
            // round, two after the second.
            waitFor([&] { return list->items().size() == added; }, 5000);
        }
        shot(QStringLiteral("model_form_items_1280x720.png"));
        gallery::closeDialogs();
    } else {
        console << "no \"Novo modelo\" button\n";
    }
    return 0;
}
