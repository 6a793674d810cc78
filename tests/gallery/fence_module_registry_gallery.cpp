// Pictures of the home shell at the geofence and telemetry-module registries over a demo customer
// built into a temporary store: the fences on the map and in the list, a fence drafted on the map,
// its form, the re-tagging notice and the list after it; the modules, a module's edit form and the
// inactivation's confirmation.
//   xvfb-run -a build/bin/fence_module_registry_gallery /tmp/gallery

#include "components/app_theme.h"
#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_forms.h"
#include "components/custom_map.h"
#include "components/custom_select.h"
#include "components/register_table.h"
#include "functions/map_projection.h"
#include "functions/user_preferences.h"
#include "screens/drovikaIoT/setting_modules.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"
#include "screens/settingScreens/setting_admin_fence.h"

#include "gallery_support.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QMouseEvent>
#include <QTextStream>
#include <QToolButton>

using gallery::await;
using gallery::pump;
using gallery::waitFor;

namespace {

// Gives an empty string when no dialog is open, so callers can compare names without a null check.
// A wait for the name to differ from one dialog therefore also ends when the last dialog closes.
QString topName()
{
    CardDialog *top = CardDialog::topmost();
    return top ? top->objectName() : QString();
}

// Finds fields by their visible label, not by object name. Every CustomForm in the dialog with
// that label gets the text, and a label that matches none changes nothing, so the labels passed in
// must follow the form's wording exactly.
void fill(CardDialog *form, const QString &field, const QString &text)
{
    for (auto *f : form->findChildren<CustomForm *>())
        if (f->nameField() == field)
            f->controller()->setText(text);
}

// A press and release at one point, as a tap on the map.
void tap(QWidget *widget, const QPointF &at)
{
    const QPointF global = widget->mapToGlobal(at);
    // The left button counts as held during the press and as no longer held in the release below,
    // which is how Qt reports a real click. Both events go through sendEvent, so the widget has
    // handled them when the function returns.
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Presses a button in the first row only. The buttons sit in widgets laid over the actions column
// of the pinned view, so the table must already show its rows; without a cell widget nothing is
// pressed. The click is queued and runs after this returns, so callers wait for the dialog it
// opens.
void pressRowAction(RegisterTableView *table, int action)
{
    auto *model = table->rowSource();
    QWidget *cell = table->pinnedView()->indexWidget(model->index(0, model->actionsColumn()));
    if (cell)
        QMetaObject::invokeMethod(cell->findChild<QToolButton *>(QStringLiteral("rowAction%1").arg(action)), "click",
                                  Qt::QueuedConnection);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = gallery::preparePictures(argc, argv);
    QTextStream console(stdout);

    gallery::DemoStore demoStore;
    gallery::openDemoCustomer(demoStore, 12, 4);
    const demo::DemoOptions &options = demoStore.options;

    QWidget root;
    MainHome *home = gallery::showHomeShell(root, options.customer);
    auto shot = [&](const QString &name, QWidget *what) {
        const QString path = QDir(out).filePath(name);
        what->grab().save(path);
        console << path << '\n';
    };

    home->state()->tapEntry(100.12_pc, true);
    // The page is looked up again on each check, since the cast gives null until the registry is
    // the current page.
    waitFor([&] {
        auto *page = qobject_cast<SettingFence *>(home->state()->currentPage());
        return page && !page->shownRows().isEmpty();
    });
    pump(2500);
    auto *fences = qobject_cast<SettingFence *>(home->state()->currentPage());
    // The wait's result is not used, so the page is checked once more before its map is touched.
    if (!fences) {
        console << "the geofence registry is not on view\n";
        return 1;
    }
    shot(QStringLiteral("fence_registry_1600.png"), &root);

    // A draft around the first fence shown, half again as large, so that it holds its records.
    CustomMapFence *map = fences->map();
    // Taking entry 0 with value() gives an empty entry when the map holds no fence, so the corner
    // list stays empty and the check below ends the run with code 1.
    QList<qv::GeoPoint> corners;
    for (const qv::Value &v : map->config().fences.value(0)[QStringLiteral("geoJSON")].toList())
        corners.append(v.toGeoPoint());
    if (corners.isEmpty()) {
        console << "the demo has no fence to draw around\n";
        return 1;
    }
    // The corners are projected first because the box, its centre and the enlargement must be in
    // the same plane that worldToScreen takes, not in degrees.
    const QRectF box = boundsOf([&] {
        QList<QPointF> world;
        for (const qv::GeoPoint &p : corners)
            world.append(WebMercator::project(p));
        return world;
    }());
    const QPointF centre = box.center();
    // Centred before the corners are converted, because their screen positions depend on the
    // camera. The zoom stays as it was.
    map->map()->setCamera(WebMercator::unproject(centre), map->map()->zoom());
    map->button(QStringLiteral("Desenhar nova cerca"))->click();
    // The corners are taken around the edge of the box, so the drawn outline does not cross
    // itself.
    for (const QPointF &corner : {box.topLeft(), box.topRight(), box.bottomRight(), box.bottomLeft()}) {
        // Each corner moves away from the centre by half its distance: with the centre at (10,
        // 10), a corner at (8, 9) goes to (7, 8.5). The sides become 1.5 times as long.
        const QPointF world = centre + (corner - centre) * 1.5;
        tap(map->map(), map->map()->worldToScreen(world));
        pump(100);
    }
    pump(400);
    shot(QStringLiteral("fence_registry_draft.png"), &root);
    // Queued, so the click runs while the wait below processes events, and a handler that blocks
    // on its dialog cannot hold up this function.
    QMetaObject::invokeMethod(map->button(QStringLiteral("Finalizar rascunho")), "click", Qt::QueuedConnection);
    waitFor([] { return CardDialog::topmost() != nullptr; });
    pump(600);
    CardDialog *form = CardDialog::topmost();
    fill(form, QStringLiteral("Nome da cerca"), QStringLiteral("Pátio ampliado"));
    fill(form, QStringLiteral("Descrição breve"), QStringLiteral("Entrada e estacionamento"));
    fill(form, QStringLiteral("Data de início"), QStringLiteral("01/01/2024"));
    shot(QStringLiteral("fence_registry_form.png"), form->window());
    QMetaObject::invokeMethod(form->findChild<QPushButton *>(QStringLiteral("salvarButton")), "click",
                              Qt::QueuedConnection);
    waitFor([] { return topName() == QLatin1String("fenceProgressNotice"); }, 10000);
    // The cast is null when the notice did not come up or has already closed; the progress picture
    // is then left out.
    if (auto *notice = qobject_cast<FenceProgressNotice *>(CardDialog::topmost())) {
        // A picture once the count has moved, while the notice is still up.
        waitFor([&] { return topName() != QLatin1String("fenceProgressNotice") || notice->progressText().contains(':'); },
                10000);
        // The wait above also ends when the notice closes, so its name is checked again before the
        // picture.
        if (topName() == QLatin1String("fenceProgressNotice"))
            shot(QStringLiteral("fence_registry_progress.png"), CardDialog::topmost()->window());
    }
    // The list must be pictured after the re-tagging, so this waits until the notice is gone, with
    // a much larger limit than the other waits.
    waitFor([] { return topName() != QLatin1String("fenceProgressNotice"); }, 120000);
    pump(2500);
    shot(QStringLiteral("fence_registry_saved.png"), &root);
    // The list under the map.
    if (auto *scroll = root.findChild<QScrollArea *>(QStringLiteral("homeBodyScroll"))) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        pump(500);
        shot(QStringLiteral("fence_registry_list.png"), &root);
        scroll->verticalScrollBar()->setValue(0);
    }

    home->state()->tapEntry(1000_pc, true);
    // While the geofence page is still current the cast fails and the wait goes on. The table must
    // also have settled, because the row buttons are pressed right after the picture.
    waitFor([&] {
        auto *page = qobject_cast<SettingModules *>(home->state()->currentPage());
        return page && !page->shownRows().isEmpty() && page->table() && page->table()->isSettled();
    });
    pump(2500);
    auto *modules = qobject_cast<SettingModules *>(home->state()->currentPage());
    shot(QStringLiteral("module_registry_1600.png"), &root);
    pressRowAction(modules->table(), 1);
    waitFor([] { return CardDialog::topmost() != nullptr; });
    pump(800);
    shot(QStringLiteral("module_registry_edit.png"), CardDialog::topmost()->window());
    // The types offered to pick from.
    if (auto *select = CardDialog::topmost()->findChild<CustomSelectList *>()) {
        // Kept so the two waits can tell the dialogs apart: another dialog on top means the
        // options are open, and this one on top again means they have closed.
        CardDialog *form = CardDialog::topmost();
        select->openOptions();
        waitFor([form] { return CardDialog::topmost() != form; });
        shot(QStringLiteral("module_registry_edit_types.png"), CardDialog::topmost()->window());
        CardDialog::topmost()->closeWith(QVariant());
        waitFor([form] { return CardDialog::topmost() == form; });
    }
    QMetaObject::invokeMethod(CardDialog::topmost()->findChild<QPushButton *>(QStringLiteral("voltarButton")), "click",
                              Qt::QueuedConnection);
    // The edit form has to be gone first, or the next wait for any open dialog would be met by the
    // old form.
    waitFor([] { return CardDialog::topmost() == nullptr; });
    pressRowAction(modules->table(), 2);
    waitFor([] { return CardDialog::topmost() != nullptr; });
    pump(800);
    shot(QStringLiteral("module_registry_inactivate.png"), CardDialog::topmost()->window());
    return 0;
}
