#pragma once

// Helpers shared by the widget tests of the shared views.

#include "components/custom_elements_ui_dialogs.h"
#include "functions/app_host.h"

#include "support/test_support.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

#include <memory>

namespace viewtest {

// A main window of the given size, shown, with a host widget inside that views and dialogs use as
// their context.
struct HostWindow
{
    explicit HostWindow(int width = 1280, int height = 720)
    {
        window = std::make_unique<QWidget>();
        window->resize(width, height);
        window->move(0, 0);
        auto *l = new QVBoxLayout(window.get());
        l->setContentsMargins(0, 0, 0, 0);
        context = new QWidget(window.get());
        l->addWidget(context);
        auto *inner = new QVBoxLayout(context);
        inner->setContentsMargins(0, 0, 0, 0);
        AppHost::setRootWidget(window.get());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    ~HostWindow()
    {
        while (CardDialog *d = CardDialog::topmost())
            delete d;
        AppHost::setRootWidget(nullptr);
    }
    // Puts a view in the window (replacing the previous one) and shows it.
    template<class W>
    W *place(W *view)
    {
        delete placed;
        placed = view;
        context->layout()->addWidget(view);
        view->show();
        QApplication::processEvents();
        return view;
    }

    std::unique_ptr<QWidget> window;
    QWidget *context = nullptr;
    QWidget *placed = nullptr;
};

// The card dialog on top, waiting for it to open.
inline CardDialog *waitForDialog(int timeoutMs = 3000)
{
    qvtest::waitUntil([] { return CardDialog::topmost() != nullptr; }, timeoutMs);
    return CardDialog::topmost();
}

// The card dialog of that object name once it is on top; null when it does not come.
inline CardDialog *waitForDialogNamed(const QString &name, int timeoutMs = 3000)
{
    qvtest::waitUntil([&] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == name; }, timeoutMs);
    CardDialog *top = CardDialog::topmost();
    return top && top->objectName() == name ? top : nullptr;
}

// The push button under `root` that shows `text`.
inline QPushButton *buttonLabelled(QWidget *root, const QString &text)
{
    for (auto *b : root->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The colour drawn at a point of a widget.
inline QColor pixelAt(QWidget *w, QPoint p)
{
    const QImage img = w->grab().toImage();
    const qreal dpr = img.devicePixelRatio();
    return img.pixelColor(QPoint(int(p.x() * dpr), int(p.y() * dpr)));
}

inline bool nearColor(const QColor &a, const QColor &b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Texts of the visible labels below a widget, in creation order.
inline QStringList visibleTexts(QWidget *root)
{
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>())
        if (l->isVisibleTo(root) && !l->text().isEmpty())
            out << l->text();
    return out;
}

// Opens a register table's menu and triggers the entry with that text, as a user's two clicks would.
inline void triggerTableMenuEntry(QWidget *table, const QString &entry)
{
    QTest::mouseClick(table->findChild<QToolButton *>(QStringLiteral("registerTableMenuButton")), Qt::LeftButton);
    auto *menu = table->findChild<QMenu *>(QStringLiteral("registerTableMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return menu->isVisible(); }));
    for (QAction *a : menu->actions())
        if (a->text() == entry)
            a->trigger();
    menu->close();
}

// A turn of the wheel at a point of `window`, as the window delivers what the window system sends:
// to the view under the point, then on to its parents while they leave it. Spontaneous and through
// notify, as QTest delivers its key events (sendEvent would make it a synthetic event, which Qt
// does not pass on). `timestampMs` is the event's own time.
inline void wheelAt(QWidget *window, const QPoint &at, const QPoint &angleDelta, quint64 timestampMs,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = window->childAt(at);
    if (!target)
        target = window;
    QWheelEvent event(target->mapFrom(window, QPointF(at)), window->mapToGlobal(QPointF(at)), QPoint(), angleDelta,
                      Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    event.setTimestamp(timestampMs);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
}

} // namespace viewtest
