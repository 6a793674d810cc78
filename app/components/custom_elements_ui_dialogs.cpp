#include "custom_elements_ui_dialogs.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"
#include "functions/app_host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Dialogs open in this order; the last one still open is on top.
QList<QPointer<CardDialog>> &openCards()
{
    static QList<QPointer<CardDialog>> cards;
    return cards;
}

// The space the card keeps free above and below inside the window.
constexpr int kVerticalInset = 24;

QWidget *mainWindowFor(QWidget *context)
{
    QWidget *w = context ? context->window() : nullptr;
    // A dialog opened from inside another dialog is still centred on the application's window.
    while (w && qobject_cast<QDialog *>(w) && w->parentWidget())
        w = w->parentWidget()->window();
    if (!w) {
        if (QWidget *root = AppHost::rootWidget())
            w = root->window();
    }
    return w;
}

// The views under `root` that Tab may move to, in focus-chain order.
QList<QWidget *> tabStops(QWidget *root)
{
    QList<QWidget *> stops;
    for (QWidget *w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        if (root->isAncestorOf(w) && w->isVisibleTo(root) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            stops << w;
    }
    return stops;
}

} // namespace

QColor ModalBarrier::defaultColour()
{
    return QColor(0, 0, 0, 0x8A);
}

ModalBarrier::ModalBarrier(QWidget *window, const QColor &colour)
    : QWidget(window ? window->window() : nullptr), m_window(window ? window->window() : nullptr), m_colour(colour)
{
    setObjectName(QStringLiteral("modalBarrier"));
    setFocusPolicy(Qt::StrongFocus);
    if (m_window) {
        m_window->installEventFilter(this);
    } else {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        if (QScreen *s = QGuiApplication::primaryScreen())
            setGeometry(s->availableGeometry());
    }
    fitWindow();
    hide();
}

ModalBarrier::~ModalBarrier()
{
    // The views on it go first, while it is still whole: a card that goes asks it to go too.
    m_dismissed = true;
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

void ModalBarrier::dismiss()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    hide();
    // The keyboard goes back where it was before the barrier came, as it does when a dialog closes.
    if (m_previousFocus && m_previousFocus->isVisible() && m_previousFocus->isEnabled())
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    deleteLater();
}

void ModalBarrier::open(QWidget *focus)
{
    QWidget *current = QApplication::focusWidget();
    if (current && current != this && !isAncestorOf(current))
        m_previousFocus = current;
    fitWindow();
    show();
    raise();
    if (!m_window)
        activateWindow();
    (focus ? focus : this)->setFocus(Qt::OtherFocusReason);
}

void ModalBarrier::fitWindow()
{
    if (m_window && geometry() != m_window->rect())
        setGeometry(m_window->rect());
}

void ModalBarrier::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_colour);
}

void ModalBarrier::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // A press that a view on the barrier left to it is not outside.
    if (!childAt(event->position().toPoint()))
        emit pressedOutside();
}

void ModalBarrier::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void ModalBarrier::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void ModalBarrier::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void ModalBarrier::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

void ModalBarrier::keyPressEvent(QKeyEvent *event)
{
    // Keys the views on the barrier leave must not reach the window under it.
    event->accept();
}

void ModalBarrier::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
}

void ModalBarrier::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}

bool ModalBarrier::focusNextPrevChild(bool next)
{
    // Tab goes round the barrier's own views, as it would inside a window of their own.
    const QList<QWidget *> stops = tabStops(this);
    if (stops.isEmpty()) {
        setFocus(Qt::TabFocusReason);
        return true;
    }
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    qsizetype to = 0;
    if (at < 0)
        to = next ? 0 : stops.size() - 1;
    else
        to = (at + (next ? 1 : stops.size() - 1)) % stops.size();
    stops.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool ModalBarrier::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        fitWindow();
    // Views added to the window after the barrier (a notice, say) would stand over it; they go
    // under it, once they have placed themselves. Barriers opened later stay on top.
    if (watched == m_window && event->type() == QEvent::ChildAdded && isVisible()) {
        // The child may still be under construction: what it is is asked once it is built.
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType()) {
            QPointer<QWidget> added = static_cast<QWidget *>(child);
            QMetaObject::invokeMethod(
                this,
                [this, added] {
                    if (added && !qobject_cast<ModalBarrier *>(added) && added->parentWidget() == m_window
                        && !added->isWindow())
                        added->stackUnder(this);
                },
                Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

CardDialog::CardDialog(QWidget *context, bool barrierDismissible)
    : QWidget(new ModalBarrier(mainWindowFor(context))), m_reference(mainWindowFor(context)),
      m_barrier(static_cast<ModalBarrier *>(parentWidget())), m_barrierDismissible(barrierDismissible)
{
    // The card holds the keyboard when it opens (Escape leaves it) but is no Tab stop of its own.
    setFocusPolicy(Qt::ClickFocus);
    connect(m_barrier, &ModalBarrier::pressedOutside, this, [this] {
        if (m_barrierDismissible)
            closeWith(QVariant());
    });
    m_barrier->installEventFilter(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1); // room for the card's outline
    outer->setSpacing(0);
    auto makeArea = [this](const QString &name) {
        auto *area = new QWidget(this);
        area->setObjectName(name);
        auto *l = new QVBoxLayout(area);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        area->installEventFilter(this);
        return area;
    };
    m_headerArea = makeArea(QStringLiteral("cardHeaderArea"));
    m_footerArea = makeArea(QStringLiteral("cardFooterArea"));
    outer->addWidget(m_headerArea);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("cardScroll"));
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("cardBody"));
    m_scroll->setWidget(m_body);
    outer->addWidget(m_scroll, 1);
    outer->addWidget(m_footerArea);
    m_body->installEventFilter(this);

    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
    for (QWidget *w : {static_cast<QWidget *>(m_scroll->viewport()), m_body}) {
        w->setPalette(pal);
        w->setAutoFillBackground(true);
    }
    setCornerRadius(m_radius);
}

CardDialog::~CardDialog()
{
    openCards().removeAll(QPointer<CardDialog>(this));
    // Deleted while open (its window went away): whoever waits still gets an answer, as if the user
    // had left with "Voltar".
    if (m_promise && !m_finished)
        m_promise->resolve(m_resultSet ? m_result : QVariant(QStringLiteral("Cancel")));
    // Deleted on its own: the dim goes with it.
    if (m_barrier)
        m_barrier->dismiss();
}

void CardDialog::setWidthRule(WidthRule rule)
{
    m_widthRule = rule;
    relayout();
}

void CardDialog::setIntrinsicWidthBounds(int minWidth, int maxWidth)
{
    m_minWidth = minWidth;
    m_maxWidth = maxWidth;
    relayout();
}

void CardDialog::setCornerRadius(qreal radius)
{
    m_radius = radius;
    // The square content must stay inside the rounded outline: r (1 - 1/sqrt 2) is about 0.3 r.
    const int inset = 1 + int(std::ceil(radius * 0.3));
    layout()->setContentsMargins(inset, inset, inset, inset);
    update();
}

void CardDialog::setScrollBarsShown(bool shown)
{
    // Without scrollbars the card still scrolls with the wheel and the keyboard.
    m_scroll->setVerticalScrollBarPolicy(shown ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void CardDialog::closeWith(const QVariant &result)
{
    if (m_resultSet)
        return;
    m_resultSet = true;
    m_result = result;
    setProperty("dialogResult", result);
    finish();
}

void CardDialog::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    openCards().removeAll(QPointer<CardDialog>(this));
    hide();
    if (m_barrier) {
        // The barrier owns the card: both go once the event that closed the card is over.
        m_barrier->dismiss();
    } else {
        deleteLater();
    }
    emit finished(m_result);
    if (m_promise)
        m_promise->resolve(m_result);
}

qv::Future<QVariant> CardDialog::openModal()
{
    if (!m_promise)
        m_promise = qv::Promise<QVariant>();
    auto future = m_promise->future();
    openCards().append(this);
    show();
    relayout();
    if (m_barrier)
        m_barrier->open(this);
    return future;
}

QWidget *CardDialog::referenceWindow() const
{
    return m_reference;
}

int CardDialog::registerSideMargin(int windowWidth)
{
    return windowWidth >= 820 ? int(0.4 * windowWidth - 200) : 5;
}

CardDialog *CardDialog::topmost()
{
    auto &cards = openCards();
    for (auto it = cards.crbegin(); it != cards.crend(); ++it) {
        if (*it && (*it)->isVisible())
            return *it;
    }
    return nullptr;
}

void CardDialog::relayout()
{
    if (m_inRelayout)
        return;
    m_inRelayout = true;
    QRect area;
    if (m_barrier)
        area = m_barrier->rect();
    if (area.isEmpty() && m_reference)
        area = m_reference->rect();
    if (area.isEmpty())
        area = QRect(0, 0, 1280, 720);

    const QMargins frame = layout()->contentsMargins();
    const int frameWidth = frame.left() + frame.right();
    int width = 0;
    if (m_widthRule == WidthRule::Register) {
        width = area.width() - 2 * registerSideMargin(area.width());
    } else {
        const int hint = m_body->layout() ? m_body->layout()->totalSizeHint().width() : m_body->sizeHint().width();
        const int upper = std::max(m_minWidth, std::min(m_maxWidth, area.width() - 80));
        width = std::clamp(hint + frameWidth, m_minWidth, upper);
    }
    width = std::max(width, 1);

    const int bodyWidth = width - frameWidth;
    int bodyHeight = 0;
    if (QLayout *l = m_body->layout()) {
        bodyHeight = l->hasHeightForWidth() ? l->totalHeightForWidth(bodyWidth) : l->totalSizeHint().height();
    } else {
        bodyHeight = m_body->sizeHint().height();
    }
    // The header and footer stay whole; the body takes what is left and scrolls.
    const auto fixedHeight = [bodyWidth](QWidget *part) {
        QLayout *l = part->layout();
        if (!l)
            return 0;
        return l->hasHeightForWidth() ? l->totalHeightForWidth(bodyWidth) : l->totalSizeHint().height();
    };
    const int fixed = fixedHeight(m_headerArea) + fixedHeight(m_footerArea);
    const int maxHeight = std::max(100, area.height() - 2 * kVerticalInset);
    const int height = std::min(bodyHeight + fixed + frame.top() + frame.bottom(), maxHeight);

    const QRect card(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width, height);
    setFixedSize(card.size());
    move(card.topLeft());
    m_inRelayout = false;
}

void CardDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    p.fillPath(path, Qt::white);
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.drawPath(path);
}

void CardDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        closeWith(QStringLiteral("Cancel"));
        return;
    }
    // Enter inside a field must not close the dialog; no key the card leaves reaches the window.
    event->accept();
}

void CardDialog::mousePressEvent(QMouseEvent *event)
{
    // A press on the card's own surface is inside it, never on the dim around it.
    event->accept();
}

void CardDialog::showEvent(QShowEvent *event)
{
    relayout();
    QWidget::showEvent(event);
}

void CardDialog::closeEvent(QCloseEvent *event)
{
    // Closing a modal card any other way is leaving it, as "Voltar" does; a dismissible one gives
    // no result, as a click outside does.
    event->accept();
    if (!m_resultSet) {
        m_resultSet = true;
        m_result = m_barrierDismissible ? QVariant() : QVariant(QStringLiteral("Cancel"));
        setProperty("dialogResult", m_result);
    }
    finish();
}

bool CardDialog::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_body || watched == m_headerArea || watched == m_footerArea)
        && event->type() == QEvent::LayoutRequest && isVisible())
        relayout();
    if (watched == m_barrier && event->type() == QEvent::Resize && isVisible())
        relayout();
    return QWidget::eventFilter(watched, event);
}

void closeEnclosingDialog(QWidget *view, const QVariant &result)
{
    for (QWidget *w = view; w; w = w->parentWidget()) {
        if (auto *card = qobject_cast<CardDialog *>(w)) {
            card->closeWith(result);
            return;
        }
        if (auto *dialog = qobject_cast<QDialog *>(w)) {
            dialog->setProperty("dialogResult", result);
            dialog->done(QDialog::Accepted);
            return;
        }
    }
}

QVariant dialogResult(const QDialog *dialog)
{
    return dialog ? dialog->property("dialogResult") : QVariant();
}

HeaderModalRegisterForm::HeaderModalRegisterForm(const QList<QWidget *> &trailing, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_back = new QPushButton(QStringLiteral("Voltar"), this);
    m_back->setObjectName(QStringLiteral("voltarButton"));
    m_back->setIcon(materialIcon(MaterialSymbol::arrowBack, 15, AppTheme::primary));
    m_back->setIconSize(QSize(15, 15));
    m_back->setFlat(true);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setFont(ViewStyle::font(14, QFont::Medium));
    m_back->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 8px; background: transparent; }")
                              .arg(AppTheme::primary.name()));
    connect(m_back, &QPushButton::clicked, this, [this] { closeEnclosingDialog(this, QStringLiteral("Cancel")); });
    row->addWidget(m_back);
    row->addStretch(1);
    for (QWidget *w : trailing)
        row->addWidget(w);
}

FooterModalRegisterForm::FooterModalRegisterForm(std::function<void(const qv::ValueList &)> onFormSave,
                                                 const QString &label, char32_t icon, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    m_button = new QPushButton(label, this);
    m_button->setObjectName(QStringLiteral("salvarButton"));
    m_button->setIcon(materialIcon(icon, 18, Qt::white));
    m_button->setIconSize(QSize(18, 18));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFont(ViewStyle::font(14, QFont::Medium));
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 8px;"
                                           " padding: 10px; }"
                                           "QPushButton:hover { background: #1a2560; }")
                                .arg(ViewStyle::darkBlue.name()));
    connect(m_button, &QPushButton::clicked, this, [onFormSave] {
        if (onFormSave)
            onFormSave(qv::ValueList{QStringLiteral("saveForm")});
    });
    row->addWidget(m_button);
}

QWidget *makeFormDivider(QWidget *parent)
{
    auto *holder = new QWidget(parent);
    holder->setFixedHeight(16);
    auto *l = new QVBoxLayout(holder);
    l->setContentsMargins(0, 7, 0, 8);
    auto *line = new QFrame(holder);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(0,0,0,31); border: none;"));
    l->addWidget(line);
    return holder;
}
