/*
 * Drives the PDF preview screen as a user would, with clicks, typing and scrolling, on documents
 * of zero to three pages made by reportFormOf(). PreviewTest creates the screen in show(), and its
 * helpers look up the page controls by object name; after each action the tests wait for idle
 * before reading the bar. Printing is tested against a recording plugin installed in the host
 * context. The last test opens the preview over the running shell and checks that going back finds
 * the shell as it was left.
 */
#include "screens/logTecnico/screens/pdf_preview_screen.h"

#include "screens/logTecnico/report_form_fixture.h"
#include "../main_home_test_support.h"
#include "functions/app_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPdfView>
#include <QDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using homefixture::ShellTest;

namespace {

// The helpers search inside screen, so show() has to run first. Calling it again replaces the
// earlier screen.
class PreviewTest : public ::testing::Test
{
protected:
    void show(const QByteArray &bytes)
    {
        screen = std::make_unique<PDFPreviewScreen>(bytes);
        screen->resize(1000, 800);
        screen->show();
        qvtest::waitIdle();
    }

    QToolButton *button(const char *name) const { return screen->findChild<QToolButton *>(name); }
    QLineEdit *field() const { return screen->findChild<QLineEdit *>("pageInput"); }
    QString counter() const { return screen->findChild<QLabel *>("pageCount")->text(); }

    void typePage(const QString &text)
    {
        // Clears the page number already there, so that the typed text replaces it and is not
        // added to it. Return is what submits the entry.
        field()->clear();
        QTest::keyClicks(field(), text);
        QTest::keyClick(field(), Qt::Key_Return);
        qvtest::waitIdle();
    }

    std::unique_ptr<PDFPreviewScreen> screen;
};

} // namespace

TEST_F(PreviewTest, AOnePageDocumentDisablesBothPageButtons)
{
    show(reportFormOf(1));
    EXPECT_EQ(counter(), "/ 1");
    EXPECT_EQ(field()->text(), "1");
    EXPECT_FALSE(button("previousPage")->isEnabled());
    EXPECT_FALSE(button("nextPage")->isEnabled());
    EXPECT_TRUE(screen->findChild<QPdfView *>("pdfView")->isVisible());
    EXPECT_FALSE(screen->findChild<QLabel *>("emptyNotice")->isVisible());
}

TEST_F(PreviewTest, PageButtonsMoveThroughTheDocument)
{
    show(reportFormOf(3));
    EXPECT_EQ(counter(), "/ 3");
    EXPECT_FALSE(button("previousPage")->isEnabled());
    QTest::mouseClick(button("nextPage"), Qt::LeftButton);
    qvtest::waitIdle();
    // Pages are counted from 1, both in currentPage() and in the field.
    EXPECT_EQ(screen->currentPage(), 2);
    EXPECT_EQ(field()->text(), "2");
    EXPECT_TRUE(button("previousPage")->isEnabled());
    QTest::mouseClick(button("nextPage"), Qt::LeftButton);
    qvtest::waitIdle();
    EXPECT_EQ(field()->text(), "3");
    EXPECT_FALSE(button("nextPage")->isEnabled());
    QTest::mouseClick(button("previousPage"), Qt::LeftButton);
    qvtest::waitIdle();
    EXPECT_EQ(field()->text(), "2");
}

// What is typed into the page field and the page that must then be shown, in a document of three
// pages.
struct TypedPage
{
    const char *typed;
    int shown;
};

class PageField : public PreviewTest, public ::testing::WithParamInterface<TypedPage>
{
};

TEST_P(PageField, JumpsToTheClampedPage)
{
    show(reportFormOf(3));
    // Start away from the expected page so that a jump is seen.
    QTest::mouseClick(button("nextPage"), Qt::LeftButton);
    qvtest::waitIdle();
    // The first click led to page 2. Where 2 is also the expected page, one more click moves on to
    // page 3, so the jump back can be seen.
    if (GetParam().shown == 2) {
        QTest::mouseClick(button("nextPage"), Qt::LeftButton);
        qvtest::waitIdle();
    }
    typePage(QString::fromUtf8(GetParam().typed));
    EXPECT_EQ(screen->currentPage(), GetParam().shown);
    EXPECT_EQ(field()->text(), QString::number(GetParam().shown));
}

// Numbers out of range go to the nearest end: 0 and -4 to page 1, 99 to page 3. Text that is no
// number leads to page 1 as well and does not leave the current page in place.
INSTANTIATE_TEST_SUITE_P(Typed, PageField,
                         ::testing::Values(TypedPage{"0", 1}, TypedPage{"-4", 1}, TypedPage{"abc", 1},
                                           TypedPage{"99", 3}, TypedPage{"2", 2}));

TEST_F(PreviewTest, ScrollingTheViewerUpdatesTheBar)
{
    show(reportFormOf(3));
    auto *view = screen->findChild<QPdfView *>("pdfView");
    // Moves the viewer without the buttons or the field, so the bar can only learn of the new page
    // from the viewer itself.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    qvtest::waitIdle();
    EXPECT_EQ(screen->currentPage(), 3);
    EXPECT_EQ(field()->text(), "3");
    EXPECT_FALSE(button("nextPage")->isEnabled());
}

TEST_F(PreviewTest, AnEmptyBodyShowsANoticeInsteadOfAViewer)
{
    show(reportFormOf(0));
    // The viewer still exists for a document without pages; it is hidden, not left out.
    EXPECT_FALSE(screen->findChild<QPdfView *>("pdfView")->isVisible());
    auto *notice = screen->findChild<QLabel *>("emptyNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(button("print")->isEnabled());
}

namespace {

// The host's printing plugin as the preview sees it: keeps what it is asked to lay out.
class RecordingPrinting : public qv::PrintingPlugin
{
public:
    // Stores the layout callback without calling it and reports success at once, so the test can
    // ask for pages later, in the formats it chooses.
    qv::Future<bool> layoutPdf(LayoutCallback onLayout, const QString &jobName) override
    {
        layouts << onLayout;
        jobNames << jobName;
        return qv::Future<bool>::resolved(true);
    }

    QList<LayoutCallback> layouts;
    QStringList jobNames;
};

} // namespace

TEST_F(PreviewTest, PrintingHandsTheHostThePreviewsBytesForEveryPageFormat)
{
    RecordingPrinting printing;
    qv::PluginRegistrar registrar;
    // The plugin, registrar and context are locals that AppHost reaches through a pointer, so they
    // must outlive the click below.
    registrar.registerPlugin(QLatin1String(qv::PluginNames::Printing), &printing);
    qv::HostContext context;
    context.registrar = &registrar;
    AppHost::setContext(&context);

    const QByteArray bytes = reportFormOf(2);
    show(bytes);
    QTest::mouseClick(button("print"), Qt::LeftButton);
    qvtest::waitIdle();
    // Cleared before the first ASSERT, which could leave the function early and let AppHost keep a
    // pointer to a dead local. The stored callback therefore runs with no host context set.
    AppHost::setContext(nullptr);

    ASSERT_EQ(printing.layouts.size(), 1);
    EXPECT_FALSE(printing.jobNames.first().isEmpty());
    // The printer's dialog may ask for another paper: the document stays the one on screen.
    for (const QSizeF &format : {QSizeF(595, 842), QSizeF(612, 792), QSizeF(842, 595), QSizeF()})
        EXPECT_EQ(printing.layouts.first()(format), bytes) << format.width() << " x " << format.height();
    // Nothing about printing shows on the screen.
    EXPECT_EQ(screen->findChildren<QDialog *>().size(), 0);
}

TEST_F(ShellTest, ThePreviewIsPushedOverTheShellAndVoltarComesBackToIt)
{
    runApp();
    MyApp *app = MyApp::instance();
    ASSERT_NE(app, nullptr);
    home = new MainHome(QStringLiteral("cli-7"), {});
    app->replaceScreen(home);
    app->resize(1280, 720);
    app->show();
    settle();
    // Puts the shell into a state of its own, with a chosen entry and a search text, so that the
    // return can be told apart from a freshly built home.
    state()->tapEntry(0.1_pc, false);
    state()->setSearchText(QStringLiteral("escav"));
    settle();
    ASSERT_EQ(state()->searchQuery(), QStringLiteral("escav"));

    PDFPreviewScreen *preview = openPdfPreview(reportFormOf(2));
    settle();
    EXPECT_EQ(app->topPage(), preview);
    // Pushing changes the top page only: home stays the current screen and is merely hidden.
    EXPECT_EQ(app->currentScreen(), home);
    EXPECT_FALSE(home->isVisible());
    EXPECT_TRUE(preview->isVisible());

    QTest::mouseClick(preview->findChild<QPushButton *>("back"), Qt::LeftButton);
    settle();
    EXPECT_EQ(app->topPage(), home);
    EXPECT_TRUE(home->isVisible());
    EXPECT_EQ(state()->pageCode(), 0.1_pc);
    EXPECT_EQ(state()->searchQuery(), QStringLiteral("escav"));
    // With no pushed page left, popPage() reports false and home stays.
    EXPECT_FALSE(app->popPage());

    // A new screen drops the pages pushed over the old one.
    QPointer<PDFPreviewScreen> left = openPdfPreview(reportFormOf(1));
    // The QPointer turns null only when the preview is destroyed, so the check below shows that it
    // was deleted and not just hidden.
    app->replaceScreen(new QWidget);
    home = nullptr; // the root view deleted it
    settle();
    EXPECT_TRUE(left.isNull());
    EXPECT_FALSE(app->popPage());
}
