/*
 * Drives the report editor page through a real shell, from layout up to a form built by drag and
 * drop. The fixture registers the page, opens it by its entry code and lets the layout settle, and
 * the tests then measure the palette and the editor in the home window's coordinates. The long
 * test sends drag, mouse and click events to the widgets and reads the result from the report
 * model shared by the palette's drops, the page editor and the preview. The last test leaves the
 * shell out and binds a model to a bare editor through the widget tree.
 */
#include "screens/logTecnico/components/toolbox_toolbar.h"
#include "screens/logTecnico/models/report_editor_state.h"
#include "screens/logTecnico/screens/pdf_preview_screen.h"
#include "screens/logTecnico/screens/report_editor.h"

#include "screens/main_home_test_support.h"

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ReportEditorShell : public homefixture::ShellTest
{
protected:
    // The page is registered after the base set-up and before a test opens the shell, so that the
    // entry tapped in showEditor() has a page to show.
    void SetUp() override
    {
        ShellTest::SetUp();
        registerReportEditorPage();
    }

    // Gives null while another kind of page is current, which is why the tests assert the result
    // before they use it.
    ReportEditorPage *editorPage() const { return qobject_cast<ReportEditorPage *>(state()->currentPage()); }

    // Needs an open shell. The settle() lets the page be built and laid out before a test reads
    // geometry from it.
    void showEditor()
    {
        state()->tapEntry(kReportEditorPageCode, true);
        settle();
    }
};

TEST_F(ReportEditorShell, TheSideBarStaysAtTheLeftEdgeAtEveryWidth)
{
    open(1280, 720);
    showEditor();
    // One shell goes through the widths in turn, so each step also checks that a resize leaves
    // nothing behind from the width before.
    for (int width : {1600, 1280, 1000, 820}) {
        SCOPED_TRACE(width);
        home->resize(width, 720);
        settle();
        // Fetched again after each resize, together with its palette, because a rebuild of the
        // shell replaces the palette.
        ReportEditorPage *page = editorPage();
        ASSERT_NE(page, nullptr);
        ASSERT_NE(sideBar(), nullptr);
        EXPECT_EQ(sideBar()->mapTo(home, QPoint(0, 0)).x(), 0);
        const int paletteLeft = page->palette()->mapTo(home, QPoint(0, 0)).x();
        EXPECT_EQ(paletteLeft, sideBar()->width() + 1) << "right after the side bar and its divider";
        EXPECT_EQ(page->palette()->width(), 200);
        const QRect editor(page->editor()->mapTo(home, QPoint(0, 0)), page->editor()->size());
        EXPECT_EQ(editor.left(), paletteLeft + 200);
        // QRect::right() is left + width - 1, so an editor that reaches the edge of a 1280 pixel
        // window ends at 1279.
        EXPECT_EQ(editor.right(), width - 1) << "the editor fills the rest of the row";
        EXPECT_EQ(page->palette()->sizeHint().height(), 720) << "built with the window's height";
    }
}

TEST_F(ReportEditorShell, NarrowWindowsStartTheRowWithThePalette)
{
    open(700, 600);
    showEditor();
    ReportEditorPage *page = editorPage();
    ASSERT_NE(page, nullptr);
    // At 700 pixels the palette begins at x = 0, so no side bar takes room in the row, and palette
    // and editor share the full width.
    EXPECT_EQ(page->palette()->mapTo(home, QPoint(0, 0)).x(), 0);
    EXPECT_EQ(page->editor()->mapTo(home, QPoint(0, 0)).x() + page->editor()->width(), 700);
}

TEST_F(ReportEditorShell, EveryShellRebuildBringsANewPaletteAndKeepsTheEditor)
{
    open(1280, 720);
    showEditor();
    ReportEditorPage *page = editorPage();
    ASSERT_NE(page, nullptr);
    // A QPointer turns null when its object is destroyed, so isNull() below proves that the old
    // palette was deleted and not just hidden.
    const QPointer<ToolboxToolBar> first = page->palette();
    ReportEditor *editor = page->editor();
    home->resize(1300, 720);
    settle();
    ASSERT_EQ(editorPage(), page);
    EXPECT_NE(page->palette(), first.data());
    EXPECT_TRUE(first.isNull()) << "the old palette is gone";
    EXPECT_EQ(page->editor(), editor);
}

// What a user does: drags tools from the palette onto the page, moves and resizes one, fills the
// header, previews the form and comes back to the editor as it was.
TEST_F(ReportEditorShell, AFormBuiltByDragAndDropIsPreviewedAndTheEditorComesBackAsItWas)
{
    // The preview becomes the application's top page, so here the home screen has to live inside a
    // running MyApp instead of the fixture's plain shell.
    runApp();
    MyApp *app = MyApp::instance();
    ASSERT_NE(app, nullptr);
    home = new MainHome(QStringLiteral("cli-7"), {});
    app->replaceScreen(home);
    app->resize(1400, 900);
    app->show();
    settle();
    showEditor();
    ReportEditorPage *page = editorPage();
    ASSERT_NE(page, nullptr);
    // The palette and the page editor load on their own, and both must be ready before tiles are
    // looked up or events are sent to the edit area.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !page->palette()->isLoading(); }));
    DragAndDropEditor *editor = page->editor()->pageEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !editor->isLoading(); }));
    settle();
    ReportEditorState *model = app->reportEditorState();
    ASSERT_EQ(page->editor()->state(), model);

    // Finds a tile by its visible label among the palette's present children, and gives null when
    // no tile carries that label.
    auto tile = [&](const QString &label) -> DraggableToolItem * {
        for (auto *item : page->palette()->findChildren<DraggableToolItem *>()) {
            if (item->findChild<QLabel *>("toolLabel")->text() == label)
                return item;
        }
        return nullptr;
    };
    // The tile's own drag payload, dropped through the page's drop handlers.
    auto dropTile = [&](const QString &label, QPoint pointer, QPoint hotSpot) {
        // A failed assertion in this lambda leaves the lambda and not the test, so the checks on
        // the model after the drops are still needed.
        DraggableToolItem *item = tile(label);
        ASSERT_NE(item, nullptr) << label.toStdString();
        // The events hold a plain pointer to the payload, so it has to outlive both the enter and
        // the drop.
        std::unique_ptr<ToolDragData> data(item->dragData());
        data->hotSpot = hotSpot;
        QWidget *area = editor->editArea();
        QDragEnterEvent enter(pointer, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &enter);
        // Qt delivers a drop just to a widget that accepted the drag enter, so the acceptance is
        // checked before the drop is sent.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(pointer), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &dropped);
        settle();
    };
    // The hot spot is taken off the pointer: (45 - 12, 56 - 9) = (33, 47), which snaps to (40, 40)
    // on the grid of twenty.
    dropTile("Texto Curto", {45, 56}, {12, 9});
    dropTile("Checagem", {200, 140}, {0, 0});
    ASSERT_EQ(model->bodyElements().size(), 2);
    EXPECT_EQ(model->bodyElements().at(0).position(), QPointF(40, 40));
    EXPECT_EQ(model->bodyElements().at(0).config()->showApp, 1);

    // Move the text field with the pointer.
    QWidget *box = editor->editArea()->findChildren<QWidget *>("elementBox").value(0);
    ASSERT_NE(box, nullptr);
    // Press and release are 200 by 240 pixels apart within the box, so the element goes from (40,
    // 40) to (240, 280), already on the grid.
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(5, 5));
    for (QPoint step : {QPoint(40, 5), QPoint(205, 245)}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(step), box->mapToGlobal(QPointF(step)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(205, 245), box->mapToGlobal(QPointF(205, 245)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(box, &release);
    settle();
    EXPECT_EQ(model->bodyElements().at(0).position(), QPointF(240, 280));

    // A title in the header.
    QTest::mouseClick(editor->findChild<QPushButton *>("segment_header"), Qt::LeftButton);
    settle();
    // The group is toggled first because dropTile() finds a tile only if the palette has it as a
    // child at that moment.
    page->palette()->toggleExpansion(3, 4);
    settle();
    dropTile("Título", {20, 20}, {0, 0});
    ASSERT_EQ(model->headerElements().size(), 1);
    EXPECT_EQ(model->editingMode(), "header");

    QTest::mouseClick(editor->findChild<QPushButton *>("previewButton"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return qobject_cast<PDFPreviewScreen *>(app->topPage()); }));
    auto *preview = qobject_cast<PDFPreviewScreen *>(app->topPage());
    settle();
    EXPECT_EQ(preview->pageCount(), 1);
    EXPECT_TRUE(preview->pdfBytes().startsWith("%PDF"));
    EXPECT_FALSE(home->isVisible());

    QTest::mouseClick(preview->findChild<QPushButton *>("back"), Qt::LeftButton);
    settle();
    EXPECT_EQ(app->topPage(), home);
    ASSERT_EQ(editorPage(), page);
    EXPECT_EQ(page->editor()->pageEditor(), editor) << "the same editor, with its state";
    EXPECT_EQ(editor->currentSection(), "header");
    EXPECT_EQ(model->bodyElements().size(), 2);
    EXPECT_EQ(model->headerElements().size(), 1);
    // The model holds three elements by now, but the edit area draws the current section alone, so
    // the header's single box is left.
    EXPECT_EQ(editor->editArea()->findChildren<QWidget *>("elementBox").size(), 1);
    EXPECT_TRUE(editor->editArea()->isVisible());
}

TEST(ReportEditor, BindsTheModelToThePageEditor)
{
    QWidget root;
    // The model is a child of root, above the editor, and is not passed to it: the editor has to
    // find it by walking up its parents.
    auto *model = new ReportEditorState(&root);
    auto config = std::make_shared<ElementConfig>();
    config->type = ElementKind::titleLay;
    config->name = "Cabeçalho";
    // Stored at zoom 1: page points.
    model->headerElements().append(DraggableWidget({40, 20}, {100, 40}, [] {}, config, "Título", 0xE264, {70, 30}));
    // Set to something other than the body, so that the change back to "body" can be seen to come
    // from the page editor.
    model->updateEditingMode("footer");
    auto *editor = new ReportEditor(nullptr, &root);
    root.resize(1006 + 32, 721 + 32);
    editor->resize(1006, 721);
    root.show();
    ASSERT_TRUE(qvtest::waitUntil([&] { return editor->pageEditor() && !editor->pageEditor()->isLoading(); }));
    qvtest::waitIdle();
    ASSERT_EQ(editor->state(), model) << "found by type through its ancestors";
    EXPECT_EQ(model->editingMode(), "body") << "the page editor opens on the body and says so";
    EXPECT_NEAR(editor->scaleFactor(), 1.3, 1e-9);
    QWidget *page = editor->findChild<QWidget *>("editArea");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->size(), QSize(589, 542));
    EXPECT_TRUE(page->findChildren<QWidget *>("elementBox").isEmpty()) << "the body is empty";

    const int builds = editor->buildCount();
    QTest::mouseClick(editor->findChild<QPushButton *>("segment_header"), Qt::LeftButton);
    qvtest::waitIdle();
    EXPECT_GT(editor->buildCount(), builds) << "the model's notification redraws the page";
    EXPECT_EQ(model->editingMode(), "header");
    // 141 * 1.3 = 183.3, rounded to 183 pixels.
    EXPECT_EQ(page->height(), qRound(141 * 1.3));
    const QList<QWidget *> boxes = page->findChildren<QWidget *>("elementBox");
    ASSERT_EQ(boxes.size(), 1);
    // The element was stored at (40, 20) for zoom 1, so at 1.3 it stands at (52, 26).
    EXPECT_EQ(boxes.at(0)->pos(), QPoint(52, 26)) << "positions follow the zoom factor they were stored at";
    // Each side gets a margin rounded by itself: 4 * 1.3 = 5.2 gives 5, so the box is 130 + 10 =
    // 140 wide and 52 + 10 = 62 high.
    EXPECT_EQ(boxes.at(0)->size(), QSize(qRound(100 * 1.3) + 2 * qRound(4 * 1.3), qRound(40 * 1.3) + 2 * qRound(4 * 1.3)));
}

} // namespace
