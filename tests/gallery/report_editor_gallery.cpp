// Pictures of the home shell at the report editor over a demo customer built into a temporary
// store: the palette with each group open (the global fields read from the customer's registries)
// beside the page, at a wide and a narrow window.
//   xvfb-run -a build/bin/report_editor_gallery /tmp/gallery

#include "components/app_theme.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_types.h"
#include "screens/logTecnico/log_functions/toolbox_data.h"
#include "screens/logTecnico/models/report_editor_state.h"
#include "screens/logTecnico/screens/report_editor.h"
#include "screens/main_home.h"
#include "components/custom_elements_ui_dialogs.h"

#include "screens/logTecnico/screens/pdf_preview_screen.h"
#include "screens/logTecnico/services/pdf_generator_service.h"

#include <QMenu>
#include <QPainter>
#include <QPushButton>

#include "gallery_support.h"
#include "demo_generator.h"
#include "tool_wait.h"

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



// A few elements in each section, as the page editor will place them.
void layOut(ReportEditorState &state)
{
    // Tools are picked by position, so the group and tool numbers must exist in the toolbox, and
    // reordering its records changes what the pictures show. The config is built from the record's
    // map and the size is the tool's own; only the position is chosen here.
    auto place = [](ElementList &list, int group, int tool, QPointF at) {
        const ToolRecord &t = ToolboxData::toolBox().group(group)->tools[tool];
        list << DraggableWidget(at, t.size, [] {}, ElementConfig::fromMap(t.config), t.label, t.icon, t.minSize);
    };
    place(state.headerElements(), 3, 0, {20, 20});
    // The order of these body elements matters: main later addresses them by index. Index 0 is the
    // first one placed, index 2 the one at (20, 100) and index 4 the one at (300, 100), so a new
    // element belongs at the end.
    place(state.bodyElements(), 0, 0, {20, 20});
    place(state.bodyElements(), 1, 1, {180, 20});
    place(state.bodyElements(), 0, 3, {20, 100});
    place(state.bodyElements(), 0, 6, {20, 220});
    place(state.bodyElements(), 1, 8, {300, 100});
    state.bodyElements()[0].config()->showApp = 1;
}

} // namespace

using gallery::await;
using gallery::pump;
using gallery::waitFor;

int main(int argc, char **argv)
{
    // The application object has to exist before the first widget or pixmap is made.
    QApplication app(argc, argv);
    const QString out = gallery::preparePictures(argc, argv);
    QTextStream console(stdout);

    // Declared first in main so that it outlives the windows below; storePath and options are
    // references into it.
    gallery::DemoStore demoStore;
    gallery::openTemporaryStore(demoStore);
    gallery::buildDemoCustomer(demoStore, 8, 1);
    const QString &storePath = demoStore.storePath;
    const demo::DemoOptions &options = demoStore.options;
    // Signing in uses the credentials in the demo options, so it comes after the store is open and
    // the customer has been built.
    gallery::signInBothApps(storePath, options.adminEmail, options.password, options.customer);
    // The page is registered before the shell is asked for it by its code further down.
    registerReportEditorPage();

    // The root holds the layout model, as the application's root view does.
    QWidget root;
    // The root owns the state through the parent link. It is filled before the shell is built, so
    // the editor finds a layout when it opens.
    auto *state = new ReportEditorState(&root);
    layOut(*state);
    auto *col = new QVBoxLayout(&root);
    col->setContentsMargins(0, 0, 0, 0);
    auto *home = new MainHome(options.customer, await(loadEquipmentTypeSynonyms()), &root);
    col->addWidget(home);
    root.resize(1600, 1000);
    root.show();
    pump(500);
    home->state()->tapEntry(kReportEditorPageCode, true);
    pump(2500);

    // Runs the event loop for 800 ms first, so that pending layout, animation and painting are
    // done before the grab. The grab holds root and its child widgets only; a separate top-level
    // window does not appear in it.
    auto shot = [&](const QString &name) {
        pump(800);
        const QString path = QDir(out).filePath(name);
        root.grab().save(path);
        console << path << '\n';
    };
    // The cast gives null both when no page is up and when another page is, and either case ends
    // the run with exit code 1.
    auto *page = qobject_cast<ReportEditorPage *>(home->state()->currentPage());
    if (!page) {
        console << "the report editor is not on view\n";
        return 1;
    }
    shot(QStringLiteral("report_editor_1600.png"));
    for (int group : {1, 2, 3}) {
        page->palette()->toggleExpansion(group, 4);
        shot(QStringLiteral("report_editor_group%1.png").arg(group));
    }
    DragAndDropEditor *editor = page->editor()->pageEditor();
    // Finds the section's button by object name, so "header" looks for "segment_header". When
    // there is no such button the section stays as it is and only the pause happens.
    auto section = [&](const char *name) {
        if (auto *b = editor->findChild<QPushButton *>(QStringLiteral("segment_") + QLatin1String(name)))
            b->click();
        pump(300);
    };
    section("header");
    shot(QStringLiteral("report_editor_header.png"));
    section("body");
    // The element menu of the title, and the settings dialog of the check-box field.
    editor->_showContextMenu(editor->editArea()->mapToGlobal(QPoint(60, 60)), 0);
    pump(300);
    // A popup menu is a window of its own, so grabbing root misses it. It is painted onto the
    // picture at its screen position mapped into root: with root at (100, 50) and the menu at
    // (160, 110), it lands at (60, 60).
    if (QMenu *menu = editor->contextMenu()) {
        const QString path = QDir(out).filePath(QStringLiteral("report_editor_menu.png"));
        QPixmap picture = root.grab();
        QPainter painter(&picture);
        painter.drawPixmap(root.mapFromGlobal(menu->pos()), menu->grab());
        // The painter has to let go of the pixmap before the pixmap is saved.
        painter.end();
        picture.save(path);
        console << path << '\n';
        // Closed so that the menu is gone before the settings dialog opens.
        menu->close();
    }
    editor->editElementDialog(2);
    shot(QStringLiteral("report_editor_settings.png"));
    // The first dialog is closed before the second one is opened, otherwise they would stack.
    // topmost() may be null, hence the test.
    if (CardDialog *dialog = CardDialog::topmost())
        dialog->closeWith(QStringLiteral("Cancel"));
    editor->editElementDialog(4);
    shot(QStringLiteral("report_editor_signature.png"));
    if (CardDialog *dialog = CardDialog::topmost())
        dialog->closeWith(QStringLiteral("Cancel"));
    editor->handleSave();
    shot(QStringLiteral("report_editor_save.png"));
    editor->toggleOrientation();
    shot(QStringLiteral("report_editor_landscape.png"));
    // Turned back to the starting orientation, because the preview below reads the page width and
    // height from the editor.
    editor->toggleOrientation();
    // The preview of this layout as the editor hands it over.
    const QByteArray pdf = await(PDFGeneratorService::generatePdfPreview(
        state->headerElements(), state->bodyElements(), state->footerElements(), editor->pageWidth(),
        editor->pageHeight(), editor->headerHeight(), editor->footerHeight(), editor->scaleFactor()));
    // The preview has no parent and is a separate window, so it is grabbed directly instead of
    // through shot, which pictures root.
    PDFPreviewScreen preview(pdf);
    preview.resize(1200, 900);
    preview.show();
    pump(1500);
    preview.grab().save(QDir(out).filePath(QStringLiteral("report_editor_preview.png")));
    console << QDir(out).filePath(QStringLiteral("report_editor_preview.png")) << '\n';
    preview.hide();
    // The new width needs time to lay out again: 2500 ms here plus the 800 ms in shot.
    for (int width : {1000, 760}) {
        root.resize(width, 800);
        pump(2500);
        shot(QStringLiteral("report_editor_%1.png").arg(width));
    }
    return 0;
}
