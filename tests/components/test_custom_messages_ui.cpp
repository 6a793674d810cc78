/*
 * Checks the message panels, the loading panel, the percentage ring and the placeholder dialog by
 * their visible results: label texts, geometry, sampled pixels and the text a dialog answers with.
 * Widgets are found by object name, so renaming one breaks these tests even when nothing looks
 * different. The dialog tests follow one order: open and keep the future, wait until the dialog is
 * up, act on it, then await the answer. Each opened dialog is brought to an end before the next
 * one, since the tests look at whichever dialog is topmost.
 */
#include "components/view_test_support.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_loading.h"
#include "components/custom_messages_ui.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/failure_reasons.h>

#include <QPushButton>

using viewtest::HostWindow;

namespace {

const QColor kRingBackground = QColor::fromRgba(0xFFE0E0E0);
const QColor kRingValue = QColor::fromRgba(0xFF1D43FE);

// The 15 is the stroke width that the arc test uses in its radius. The widget has no parent, so
// the caller must own it or place it in a host.
CircularProgressIndicatorCustom *ring(double value)
{
    QFont f;
    f.setPixelSize(20);
    f.setWeight(QFont::Bold);
    return new CircularProgressIndicatorCustom(value, 15, kRingBackground, kRingValue, f, Qt::black);
}

} // namespace

TEST(MessagePanels, ShowTheirImageAndExactText)
{
    HostWindow host;
    struct Case
    {
        QWidget *panel;
        QString text;
        QSize imageSize;
    };
    const QList<Case> cases = {
        {new CustomerLocked, "Houve um problema com seu acesso, contate seu administrador.", {100, 100}},
        {new DatabaseError,
         "Não foi possível obter acesso à base de dados. Tente mais tarde ou contate seu administrador.",
         {100, 100}},
        {new NoData, "Ainda não há dados para serem exibidos.", {180, 140}},
        {new ServerUnreachable, "Sem conexão com o servidor de dados. Tentando reconectar…", {100, 100}},
    };
    for (const Case &c : cases) {
        host.place(c.panel);
        SCOPED_TRACE(c.panel->objectName().toStdString());
        auto *text = c.panel->findChild<QLabel *>("panelText");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text(), c.text);
        auto *image = c.panel->findChild<SvgImageView *>("panelImage");
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->isValid()) << "the panel's image asset is missing";
        // The size is fixed per panel: the no-data image is 180 by 140, the other three are 100 by
        // 100.
        EXPECT_EQ(image->size(), c.imageSize);
        // 50 free between the image and the text.
        EXPECT_EQ(text->geometry().top() - image->geometry().bottom() - 1, 50);
        // The image draws something (not a blank box).
        const QImage drawn = image->grab().toImage();
        bool inked = false;
        for (int y = 0; y < drawn.height() && !inked; y += 3)
            for (int x = 0; x < drawn.width() && !inked; x += 3)
                inked = drawn.pixelColor(x, y).alpha() > 0 && drawn.pixelColor(x, y) != QColor(Qt::white);
        EXPECT_TRUE(inked);
    }
}

TEST(MessagePanels, TextStaysOnOneLineWhenThereIsRoomAndWrapsWhenNot)
{
    // The same sentence is laid out in a wide and a narrow window; only the width differs between
    // the two runs.
    for (int width : {900, 260}) {
        HostWindow host(width, 600);
        auto *panel = host.place(new CustomerLocked);
        QApplication::processEvents();
        auto *text = panel->findChild<QLabel *>("panelText");
        // Integer division turns the label's height into a line count. The narrow case asks for at
        // least two lines, as the exact number depends on the font.
        const int lines = text->height() / text->fontMetrics().lineSpacing();
        EXPECT_LE(text->width(), width);
        if (width == 900)
            EXPECT_EQ(lines, 1);
        else
            EXPECT_GE(lines, 2);
    }
}

TEST(MessagePanels, ErrorPanelChoiceNeedsTheWholePermissionSentence)
{
    struct Case
    {
        QString error;
        bool locked;
    };
    // The second case shows that the sentence may sit inside a longer message. The third has only
    // its beginning and the fourth a small first letter, and both fall back to the database panel,
    // so the match is case-sensitive and needs the full wording.
    const QList<Case> cases = {
        {qv::cloud::kPermissionDeniedMessage, true},
        {"permission_denied at /customer/b1/info: Client doesn't have permission to access the desired data.", true},
        {"Client doesn't have permission", false},
        {"client doesn't have permission to access the desired data", false},
        {"", false},
        {"Network unreachable", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        EXPECT_EQ(isCustomerLockedError(c.error), c.locked);
        // The panel is made without a parent, so the unique_ptr is what deletes it.
        std::unique_ptr<QWidget> panel(makeErrorPanel(c.error));
        EXPECT_EQ(panel->objectName(), c.locked ? "CustomerLocked" : "DatabaseError");
    }
}

TEST(LoadFutureData, ShowsItsTextAndSpinsOnlyWhileVisible)
{
    HostWindow host;
    auto *panel = host.place(new LoadFutureData);
    EXPECT_EQ(panel->findChild<QLabel *>("loadingText")->text(), "Carregando. Isto pode levar algum tempo.");
    auto *spinner = panel->findChild<ActivityRing *>("loadingRing");
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isSpinning());
    // The ring is drawn in the mint colour.
    const QImage img = spinner->grab().toImage();
    bool mint = false;
    for (int y = 0; y < img.height() && !mint; ++y)
        for (int x = 0; x < img.width() && !mint; ++x)
            mint = viewtest::nearColor(img.pixelColor(x, y), QColor::fromRgba(0xFF50EEC3), 20)
                && img.pixelColor(x, y).alpha() > 200;
    EXPECT_TRUE(mint);
    // Hiding the parent panel must be enough to stop the ring, so no animation keeps running for
    // something nobody sees.
    panel->hide();
    EXPECT_FALSE(spinner->isSpinning());
}

TEST(CircularProgress, PercentTextIsTruncatedAndNotClamped)
{
    // 0.999 is 99.9 percent and shows 99, where rounding would give 100. 1.35 shows 135, so a
    // value above the full circle is still reported in the text.
    const QList<std::pair<double, QString>> cases = {
        {0.0, "0%"}, {1.0, "100%"}, {1.35, "135%"}, {0.999, "99%"}, {0.756, "75%"}, {0.5, "50%"}};
    for (const auto &[value, text] : cases) {
        std::unique_ptr<CircularProgressIndicatorCustom> w(ring(value));
        EXPECT_EQ(w->findChild<QLabel *>("percentText")->text(), text) << value;
    }
}

TEST(CircularProgress, ArcStartsAtTheTopAndSweepsClockwise)
{
    HostWindow host;
    // Points on the ring (centre 60,60; radius (120 - 15) / 2), away from the arc's round ends.
    const QPoint top(60, 8), right(112, 60), bottom(60, 112), left(8, 60), topRight(97, 23), topLeft(23, 23);
    struct Case
    {
        double value;
        QList<QPoint> valuePoints;
        QList<QPoint> backgroundPoints;
    };
    // A quarter runs from the top to the right, so only topRight is surely inside it; top and
    // right are its round ends and are left out. A half adds right and leaves out top and bottom.
    // 1.35 must look like a full ring, although its text is not limited.
    const QList<Case> cases = {
        {0.0, {}, {top, right, bottom, left}},
        {0.25, {topRight}, {bottom, left, topLeft}},
        {0.5, {topRight, right}, {left, topLeft}},
        {1.0, {top, right, bottom, left, topLeft}, {}},
        {1.35, {top, right, bottom, left, topLeft}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        auto *w = host.place(ring(c.value));
        for (const QPoint &p : c.valuePoints)
            EXPECT_TRUE(viewtest::nearColor(viewtest::pixelAt(w, p), kRingValue)) << p.x() << "," << p.y();
        for (const QPoint &p : c.backgroundPoints)
            EXPECT_TRUE(viewtest::nearColor(viewtest::pixelAt(w, p), kRingBackground)) << p.x() << "," << p.y();
    }
}

TEST(PlaceholderDialog, ConfirmationReturnsTheResultOfThePressedAction)
{
    HostWindow host;
    for (const QString &press : {QStringLiteral("Voltar"), QStringLiteral("Deletar"), QStringLiteral("Escape")}) {
        SCOPED_TRACE(press.toStdString());
        auto *deleteButton = PlaceholderDialog::raisedButton("Deletar");
        int deletions = 0;
        // The button itself is the context object, so the connection goes away with it. The lambda
        // holds a reference to the counter of this round, and the await below keeps that round
        // alive until the answer is in.
        QObject::connect(deleteButton, &QPushButton::clicked, deleteButton, [&deletions, deleteButton] {
            ++deletions;
            closeEnclosingDialog(deleteButton, QStringLiteral("deleted"));
        });
        auto *dialog = new PlaceholderDialog(host.context, PlaceholderDialog::icon(MaterialSymbol::deleteIcon),
                                             "Remover modelo", "Após remover este modelo de preventiva,\nele ficará "
                                                               "indisponível para utilização.",
                                             {PlaceholderDialog::textButton("Voltar"), deleteButton});
        // The future is taken before any input, so the answer cannot be missed, whichever way the
        // dialog closes.
        auto result = dialog->openForText();
        ASSERT_EQ(viewtest::waitForDialog(), dialog);
        EXPECT_EQ(dialog->findChild<QLabel *>("placeholderTitle")->text(), "Remover modelo");
        auto *icon = dialog->findChild<MaterialIconLabel *>("placeholderIcon");
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->size(), QSize(80, 80));
        EXPECT_EQ(icon->color(), QColor::fromRgba(0xFF1D43FE));
        // The action button is filled with the dark blue.
        EXPECT_TRUE(viewtest::nearColor(viewtest::pixelAt(deleteButton, QPoint(4, deleteButton->height() / 2)),
                                        QColor::fromRgba(0xFF010B40)));

        if (press == "Escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (b->text() == press)
                    QTest::mouseClick(b, Qt::LeftButton);
        const QString got = qvtest::await(result);
        // "Voltar" has no handler in this test and still answers "Cancel", the same as Escape.
        // Only the delete button supplies its own text and raises the counter.
        EXPECT_EQ(got, press == "Deletar" ? "deleted" : "Cancel");
        EXPECT_EQ(deletions, press == "Deletar" ? 1 : 0);
    }
}

TEST(PlaceholderDialog, ActionsSpreadToTheEdges)
{
    HostWindow host;
    struct Case
    {
        int emptyBoxFirst;
        int buttons;
    };
    // One button alone, two buttons, and one button after an empty box: the box takes the left
    // edge and so pushes the button to the right one.
    for (const Case c : {Case{0, 1}, Case{0, 2}, Case{1, 1}}) {
        QList<QWidget *> actions;
        if (c.emptyBoxFirst)
            actions << new QWidget;
        QList<QPushButton *> buttons;
        for (int i = 0; i < c.buttons; ++i) {
            buttons << PlaceholderDialog::textButton(i == 0 ? "Voltar" : "Sair");
            actions << buttons.last();
        }
        auto *dialog = new PlaceholderDialog(host.context, PlaceholderDialog::icon(MaterialSymbol::warning), "Aviso",
                                             "Texto", actions);
        auto result = dialog->openForText();
        viewtest::waitForDialog();
        // The geometry is only meaningful once the pending layout events have been handled.
        QApplication::processEvents();
        auto *row = dialog->findChild<QWidget *>("placeholderActions");
        const int rowWidth = row->width();
        if (c.buttons == 2) {
            EXPECT_EQ(buttons[0]->geometry().left(), 0);
            // QRect::right() is left + width - 1, so a button that touches the edge of a row 300
            // wide has its right at 299.
            EXPECT_EQ(buttons[1]->geometry().right(), rowWidth - 1);
        } else if (c.emptyBoxFirst) {
            EXPECT_EQ(buttons[0]->geometry().right(), rowWidth - 1);
        } else {
            EXPECT_EQ(buttons[0]->geometry().left(), 0);
            // A lone button keeps its own width on the left and is not stretched across the row.
            EXPECT_LT(buttons[0]->geometry().right(), rowWidth - 1);
        }
        // This closes the dialog of the round, so the next one starts with nothing open.
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        EXPECT_EQ(qvtest::await(result), "Cancel");
    }
}

TEST(PlaceholderDialog, OutsideClickClosesOnlyADismissibleDialog)
{
    HostWindow host;
    for (bool dismissible : {false, true}) {
        SCOPED_TRACE(dismissible);
        auto *dialog = new PlaceholderDialog(host.context, PlaceholderDialog::icon(MaterialSymbol::warning), "Aviso",
                                             "Texto", {PlaceholderDialog::textButton("Voltar")}, dismissible);
        auto result = dialog->openForText();
        viewtest::waitForDialog();
        // A click on the window beside the card, as the window system delivers it.
        QTest::mouseClick(host.window->windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
        qvtest::waitIdle();
        if (dismissible) {
            EXPECT_TRUE(result.isFinished());
            // An outside click answers with empty text, which lets the caller tell it from
            // "Cancel".
            EXPECT_EQ(qvtest::await(result), "");
        } else {
            EXPECT_FALSE(result.isFinished());
            ASSERT_EQ(CardDialog::topmost(), dialog);
            EXPECT_TRUE(dialog->isVisible());
            // The dialog ignored the click and is still open, so it is closed by hand; otherwise
            // the future would never finish and the dialog would stay up in later tests.
            dialog->closeWith("Cancel");
            EXPECT_EQ(qvtest::await(result), "Cancel");
        }
    }
}

TEST(PlaceholderDialog, ClosingTheWindowUnderAnOpenDialogStillAnswers)
{
    // The host is held by pointer so that its window can be destroyed in the middle of the test.
    auto host = std::make_unique<HostWindow>();
    auto *dialog = new PlaceholderDialog(host->context, PlaceholderDialog::icon(MaterialSymbol::warning), "Aviso",
                                         "Texto", {PlaceholderDialog::textButton("Voltar")});
    auto result = dialog->openForText();
    viewtest::waitForDialog();
    // The window goes while the dialog is open. The dialog pointer is not touched after this; only
    // the future is, and it must still receive an answer or its awaiting code would hang.
    host->window.reset();
    EXPECT_EQ(qvtest::await(result), "Cancel");
    host.reset();
}

// A failed read's panel follows its code and reason: only a server out of reach says so, whatever
// the message; a permission refusal keeps its panel.
TEST(MessagePanels, ErrorPanelOfAServerOutOfReach)
{
    namespace reasons = qv::cloud::reasons;
    struct Case
    {
        qv::Error error;
        const char *panel;
    };
    // The first two cases share code and reason and differ only in their text, so the text plays
    // no part. The third has the same code but the reason kBusy, and the fourth has no reason at
    // all; both get the database panel even though their text speaks of an unreachable server.
    const QList<Case> cases = {
        {qv::Error::of("The database server cannot be reached (connect): refused", "unavailable", reasons::kUnreachable),
         "ServerUnreachable"},
        {qv::Error::of("anything", "unavailable", reasons::kUnreachable), "ServerUnreachable"},
        {qv::Error::of("The database server cannot be reached", "unavailable", reasons::kBusy), "DatabaseError"},
        {qv::Error::of("The database server cannot be reached", "internal"), "DatabaseError"},
        {qv::Error::of(qv::cloud::kPermissionDeniedMessage, "permission-denied"), "CustomerLocked"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error.message.toStdString());
        std::unique_ptr<QWidget> panel(makeErrorPanel(c.error));
        EXPECT_EQ(panel->objectName(), c.panel);
    }
}
