#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QColor>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <optional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

// A layer over the whole application window, drawn inside it (no window of its own, so it looks
// the same with or without a compositor): it dims what lies under it, takes every click, wheel and
// key that its views leave, keeps Tab among its own views and follows the window's size. Modal
// views stand on it as its children and go with it.
class ModalBarrier : public QWidget
{
    Q_OBJECT
public:
    // The dim of modal dialogs (black at 54%).
    static QColor defaultColour();

    // Over `window`'s top-level window; without one (nothing on screen yet) the barrier is a
    // frameless window of its own.
    ModalBarrier(QWidget *window, const QColor &colour = defaultColour());
    ~ModalBarrier() override;

    // Shows it on top of everything else in the window and moves the keyboard focus to `focus`
    // (the barrier itself when null).
    void open(QWidget *focus = nullptr);
    // Hides it, gives the keyboard back and deletes it (with its views) once the current event is
    // over.
    void dismiss();

signals:
    // A press on the dim itself, outside every view standing on it.
    void pressedOutside();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitWindow();

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_previousFocus;
    QColor m_colour;
    bool m_dismissed = false;
};

// A modal dialog drawn as a white card centred on a ModalBarrier over the application's window. Its
// result is a value (the text "Cancel" when the user leaves, or whatever the pressing action hands
// to closeWith) instead of an accept code. Unless it is barrier-dismissible, a click outside never
// closes it; Escape leaves it as "Voltar" does, with "Cancel".
class CardDialog : public QWidget
{
    Q_OBJECT
public:
    enum class WidthRule {
        Register,  // side margins of 0.4 x window width - 200 from 820 up, else 5
        Intrinsic, // the content's own width between the given bounds
    };

    explicit CardDialog(QWidget *context, bool barrierDismissible = false);
    ~CardDialog() override;

    // The card's scrolling content; subclasses and callers lay their views out in it.
    QWidget *body() const { return m_body; }
    // Views that stay in place above and below the scrolling content, whatever its length (a
    // form's "Voltar" and its "Salvar"); each has a vertical layout, empty until views are added.
    QWidget *headerArea() const { return m_headerArea; }
    QWidget *footerArea() const { return m_footerArea; }
    void setWidthRule(WidthRule rule);
    void setIntrinsicWidthBounds(int minWidth, int maxWidth);
    void setCornerRadius(qreal radius);
    void setScrollBarsShown(bool shown);
    bool isBarrierDismissible() const { return m_barrierDismissible; }
    // The dim layer the card stands on.
    ModalBarrier *barrier() const { return m_barrier; }

    // Closes the dialog with this result.
    void closeWith(const QVariant &result);
    QVariant resultValue() const { return m_result; }

    // Shows the dialog modally without blocking; the future completes with the result when it
    // closes (null when a click outside dismissed it). The dialog deletes itself afterwards.
    qv::Future<QVariant> openModal();

    // The window the card is centred on: the application's main window, not an enclosing dialog.
    QWidget *referenceWindow() const;

    static int registerSideMargin(int windowWidth);
    // The card dialog shown on top (the one opened last and still open), or null.
    static CardDialog *topmost();

    // Places and sizes the card again (after its content changed size).
    void relayout();

signals:
    // The card closed with this result; it is deleted once the current event is over.
    void finished(const QVariant &result);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish();

    QPointer<QWidget> m_reference;
    QPointer<ModalBarrier> m_barrier;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_headerArea = nullptr;
    QWidget *m_footerArea = nullptr;
    WidthRule m_widthRule = WidthRule::Intrinsic;
    int m_minWidth = 280;
    int m_maxWidth = 560;
    qreal m_radius = 4;
    bool m_barrierDismissible = false;
    bool m_resultSet = false;
    bool m_finished = false;
    bool m_inRelayout = false;
    QVariant m_result;
    std::optional<qv::Promise<QVariant>> m_promise;
};

// Closes the dialog that holds `view` with `result` (a plain QDialog keeps it in its "dialogResult"
// property). Does nothing when the view is not inside a dialog.
void closeEnclosingDialog(QWidget *view, const QVariant &result);
// The result a dialog was closed with through closeEnclosingDialog.
QVariant dialogResult(const QDialog *dialog);

// The header of modal register forms: "Voltar" at the left, closing the dialog with "Cancel", and the
// given views at the right end.
class HeaderModalRegisterForm : public QWidget
{
    Q_OBJECT
public:
    explicit HeaderModalRegisterForm(const QList<QWidget *> &trailing = {}, QWidget *parent = nullptr);
    QPushButton *backButton() const { return m_back; }

private:
    QPushButton *m_back;
};

// The footer of modal register forms: one button at the right end; pressing it sends ["saveForm"].
class FooterModalRegisterForm : public QWidget
{
    Q_OBJECT
public:
    FooterModalRegisterForm(std::function<void(const qv::ValueList &)> onFormSave, const QString &label,
                            char32_t icon, QWidget *parent = nullptr);
    QPushButton *saveButton() const { return m_button; }

private:
    QPushButton *m_button;
};

// A thin grey line between the parts of a modal form.
QWidget *makeFormDivider(QWidget *parent = nullptr);
