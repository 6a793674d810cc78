// Pictures of the home shell at the preventive-model registry over a demo customer: the customer's
// models, a model's form with its revision groups, the type picker, the shared models as a
// non-editor sees them (view and copy), the read-only form and the copy confirmation.
//   xvfb-run -a build/bin/prev_models_gallery /tmp/gallery

#include "components/app_theme.h"
#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_select.h"
#include "components/maintenance_item_list.h"
#include "components/register_table.h"
#include "components/switch_button.h"
#include "functions/user_preferences.h"
#include "screens/drovikaIoT/setting_prevModels.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"

#include "gallery_support.h"

#include <qv/settings.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTableView>
#include <QTextStream>
#include <QToolButton>

using gallery::await;
using gallery::pump;
using gallery::waitFor;

namespace {

// The row action `slot` of the first shown row.
void clickRowAction(SettingModelosPreventiva *page, int slot)
{
    auto *model = page->table()->rowSource();
    // The buttons are widgets set on cells of the pinned view, so they are reached through that
    // view and the model's actions column. If the cell has no widget, or the widget has no button
    // for this slot, the call does nothing and the caller's wait runs to its limit.
    QWidget *cell = page->table()->pinnedView()->indexWidget(model->index(0, model->actionsColumn()));
    if (auto *b = cell ? cell->findChild<QToolButton *>(QStringLiteral("rowAction%1").arg(slot)) : nullptr)
        QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
}

void clickAt(QWidget *w, QPoint p)
{
    // Both events go straight to w, with p in w's own coordinates, so Qt does not look for a child
    // under the point. The release lists no held buttons because the left one has just gone up.
    QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, {}, {});
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = gallery::preparePictures(argc, argv);
    QTextStream console(stdout);

    gallery::DemoStore demoStore;
    gallery::openDemoCustomer(demoStore, 20, 1);
    const demo::DemoOptions &options = demoStore.options;

    // Declared after the store, so it is destroyed first: the shell and its pages are gone before
    // the temporary folder is removed.
    QWidget root;
    MainHome *home = gallery::showHomeShell(root, options.customer);
    home->state()->tapEntry(1000.2_pc, true);
    pump(2500);

    auto shot = [&](const QString &name, QWidget *what) {
        // Lets pending layout and painting finish before the grab. The widget passed in must
        // outlive this wait.
        pump(800);
        const QString path = QDir(out).filePath(name);
        what->grab().save(path);
        console << path << '\n';
    };
    auto *page = qobject_cast<SettingModelosPreventiva *>(home->state()->currentPage());
    // The cast gives null when another page, or none, is on view; the program then ends with 1
    // before it has saved a picture.
    if (!page) {
        console << "the model registry is not on view\n";
        return 1;
    }
    // The row action below works on row 0, so the list has to be filled first.
    waitFor([page] { return !page->rowKeys().isEmpty(); });
    shot(QStringLiteral("prev_models_mine.png"), &root);

    clickRowAction(page, 1);
    waitFor([] { return CardDialog::topmost() != nullptr; });
    CardDialog *form = CardDialog::topmost();
    if (auto *list = form->findChild<MaintenanceItemList *>()) {
        // Opens the first revision group so that its items show in the picture. A model without
        // groups is pictured as it is.
        const QList<QWidget *> headers = list->findChildren<QWidget *>(QStringLiteral("revisionGroupHeader"));
        if (!headers.isEmpty())
            clickAt(headers.first(), QPoint(20, 20));
    }
    shot(QStringLiteral("prev_models_form.png"), form->window());
    if (auto *type = form->findChild<CustomSelectList *>(QStringLiteral("equipmentTypeSelect")))
        type->openOptions();
    // The form is itself a card dialog, so a test for an open dialog would pass at once; the
    // picker has to be a different one on top. The shorter limit means that a picker that never
    // opens costs five seconds, not a minute.
    waitFor([form] { return CardDialog::topmost() && CardDialog::topmost() != form; }, 5000);
    shot(QStringLiteral("prev_models_type_picker.png"), form->window());
    while (CardDialog::topmost())
        CardDialog::topmost()->closeWith(QStringLiteral("Cancel"));
    pump(500);

    // The shared models to an account that is not among their editors.
    auto *toggle = page->table()->findChild<CustomSwtichButton *>(QStringLiteral("registerTableSwitch"));
    clickAt(toggle, toggle->segmentRect(0).center().toPoint());
    // Waits for the table body as well as for rows, since the next step clicks a button inside the
    // first row.
    waitFor([page] { return page->bodyState() == QLatin1String("table") && !page->rowKeys().isEmpty(); });
    shot(QStringLiteral("prev_models_standard.png"), &root);
    // The same slot that opened the editable form above opens the read-only one in the shared
    // list; slot 2, used further down, asks to confirm a copy.
    clickRowAction(page, 1);
    waitFor([] { return CardDialog::topmost() != nullptr; });
    form = CardDialog::topmost();
    if (auto *list = form->findChild<MaintenanceItemList *>()) {
        const QList<QWidget *> headers = list->findChildren<QWidget *>(QStringLiteral("revisionGroupHeader"));
        // Index 1 is the second group, so at least two headers are needed; with fewer, no group is
        // opened.
        if (headers.size() > 1)
            clickAt(headers.at(1), QPoint(20, 20));
    }
    shot(QStringLiteral("prev_models_view.png"), form->window());
    form->closeWith(QStringLiteral("Cancel"));
    pump(500);
    clickRowAction(page, 2);
    waitFor([] { return CardDialog::topmost() != nullptr; });
    shot(QStringLiteral("prev_models_copy.png"), CardDialog::topmost()->window());
    return 0;
}
