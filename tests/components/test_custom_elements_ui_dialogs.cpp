#include "components/view_test_support.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using viewtest::HostWindow;

namespace {

// The host window with a field and a button of the page under any dialog.
struct Page
{
    explicit Page(HostWindow &host)
    {
        auto *view = new QWidget;
        auto *l = new QVBoxLayout(view);
        field = new QLineEdit(view);
        field->setObjectName("pageField");
        button = new QPushButton("Página", view);
        l->addWidget(field);
        l->addWidget(button);
        l->addStretch(1);
        host.place(view);
        QObject::connect(button, &QPushButton::clicked, [this] { ++pageClicks; });
        field->setFocus();
    }
    QLineEdit *field;
    QPushButton *button;
    int pageClicks = 0;
};

// A card holding two fields, opened over the host window.
CardDialog *openCard(HostWindow &host, bool dismissible, qv::Future<QVariant> &result)
{
    auto *dialog = new CardDialog(host.context, dismissible);
    auto *l = new QVBoxLayout(dialog->body());
    l->setContentsMargins(24, 24, 24, 24);
    for (const char *name : {"first", "second"}) {
        auto *f = new QLineEdit(dialog->body());
        f->setObjectName(name);
        l->addWidget(f);
    }
    result = dialog->openModal();
    return viewtest::waitForDialog();
}

} // namespace

// The dialog and its dim are views inside the main window, not windows of their own: a display
// without a compositor draws a translucent window black. What the window shows is the page under a
// dim and the white card, with no black anywhere.
TEST(CardDialogOverlay, DrawsInsideTheWindowWithoutBlack)
{
    HostWindow host(900, 600);
    Page page(host);
    qv::Future<QVariant> result;
    CardDialog *dialog = openCard(host, false, result);
    dialog->setCornerRadius(10);
    ModalBarrier *barrier = dialog->barrier();
    ASSERT_NE(barrier, nullptr);
    EXPECT_FALSE(dialog->isWindow());
    EXPECT_FALSE(barrier->isWindow());
    EXPECT_EQ(barrier->parentWidget(), host.window.get());
    EXPECT_EQ(barrier->geometry(), host.window->rect());
    EXPECT_EQ(dialog->geometry().center().x(), host.window->rect().center().x());

    qvtest::waitIdle();
    const QImage shot = host.window->grab().toImage();
    for (const QPoint p : {QPoint(3, 3), QPoint(shot.width() - 3, shot.height() - 3), dialog->geometry().topLeft(),
                           dialog->geometry().topLeft() + QPoint(1, 1)}) {
        const QColor c = shot.pixelColor(p);
        EXPECT_GT(c.value(), 40) << "black at " << p.x() << "," << p.y();
        EXPECT_LT(c.value(), 200) << "not dimmed at " << p.x() << "," << p.y();
    }
    EXPECT_EQ(shot.pixelColor(dialog->geometry().center()), QColor(Qt::white));

    // The dim follows the window and the card stays centred.
    host.window->resize(1100, 700);
    qvtest::waitIdle();
    EXPECT_EQ(barrier->geometry(), host.window->rect());
    EXPECT_EQ(dialog->geometry().center().x(), host.window->rect().center().x());
    dialog->closeWith("Cancel");
    EXPECT_EQ(qvtest::await(result), QVariant("Cancel"));
}

// While the card is open nothing of the page under it takes a click or a key; Tab goes round the
// card's own fields; the keyboard returns to the page's field when the card closes.
TEST(CardDialogOverlay, TakesEveryInputUntilItCloses)
{
    HostWindow host;
    Page page(host);
    ASSERT_TRUE(page.field->hasFocus());
    qv::Future<QVariant> result;
    CardDialog *dialog = openCard(host, false, result);
    EXPECT_FALSE(page.field->hasFocus());

    QTest::mouseClick(host.window->windowHandle(), Qt::LeftButton, {}, page.button->mapTo(host.window.get(), page.button->rect().center()));
    QTest::mouseClick(host.window->windowHandle(), Qt::LeftButton, {}, page.field->mapTo(host.window.get(), QPoint(5, 5)));
    qvtest::waitIdle();
    EXPECT_EQ(page.pageClicks, 0);
    EXPECT_FALSE(page.field->hasFocus());
    EXPECT_FALSE(result.isFinished()) << "a click outside does not close a modal card";

    auto *first = dialog->findChild<QLineEdit *>("first");
    auto *second = dialog->findChild<QLineEdit *>("second");
    first->setFocus();
    QStringList order;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(order, (QStringList{"second", "first", "second", "first"}));
    QTest::keyClicks(QApplication::focusWidget(), "abc");
    EXPECT_EQ(first->text(), "abc");
    EXPECT_EQ(page.field->text(), "");
    (void)second;

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(qvtest::await(result), QVariant("Cancel"));
    qvtest::waitIdle();
    EXPECT_TRUE(page.field->hasFocus());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(host.window->findChild<ModalBarrier *>(), nullptr) << "the dim goes with the card";
}

// A dismissible card closes without a result on a press outside it, and stays on a press on its
// own surface; a card opened from a card stands over it, each on its own dim.
TEST(CardDialogOverlay, OutsidePressesAndStackedCards)
{
    HostWindow host;
    qv::Future<QVariant> lower;
    CardDialog *under = openCard(host, false, lower);
    qv::Future<QVariant> upper;
    auto *over = new CardDialog(under, true);
    new QVBoxLayout(over->body());
    over->body()->layout()->addWidget(new QLineEdit);
    upper = over->openModal();
    ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() == over; }));
    EXPECT_EQ(over->barrier()->parentWidget(), host.window.get());
    QWidget *hit = host.window->childAt(over->geometry().center());
    EXPECT_TRUE(hit == over || over->isAncestorOf(hit));

    QTest::mouseClick(over, Qt::LeftButton, {}, QPoint(2, over->height() / 2));
    qvtest::waitIdle();
    EXPECT_FALSE(upper.isFinished());
    QTest::mouseClick(host.window->windowHandle(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(qvtest::await(upper).isValid());
    qvtest::waitIdle();
    EXPECT_EQ(CardDialog::topmost(), under);
    EXPECT_FALSE(lower.isFinished());
    under->closeWith("ok");
    EXPECT_EQ(qvtest::await(lower), QVariant("ok"));
}
