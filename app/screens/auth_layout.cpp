/*
 * Lays out the two-part page the auth screens build on, and provides the progress barrier. The
 * constructor puts a painted side panel and a scrolling column next to each other, and subclasses
 * fill the column through the add functions, whose call order is the order on screen. applyWidth()
 * shows either the panel or the small logo, and runs again on each resize and show. The barrier is
 * opened and closed by free functions, so callers need only the forward declaration of its type.
 */
#include "auth_layout.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_loading.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

class GradientPanel : public QWidget
{
public:
    explicit GradientPanel(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("authSidePanel"));
        auto *layout = new QVBoxLayout(this);
        auto *logo = new SvgImageView(QStringLiteral("images/logo_quorvane_valdomar_vertical.svg"), QSize(150, 150),
                                      QColor(Qt::white), this);
        logo->setObjectName(QStringLiteral("authPanelLogo"));
        layout->addStretch();
        layout->addWidget(logo, 0, Qt::AlignCenter);
        layout->addStretch();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The gradient ends at the current height, so it is rebuilt on each paint and still spans
        // the panel after a resize.
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor::fromRgba(0xFF001DB8));
        g.setColorAt(1, QColor::fromRgba(0xFF0056B8));
        p.fillRect(rect(), g);
    }
};

} // namespace

// The indicator stands on a dim over the whole window; the barrier takes every click and key, and
// nothing the user does closes it.
class BlockingProgressDialog : public ModalBarrier
{
public:
    explicit BlockingProgressDialog(QWidget *over) : ModalBarrier(over)
    {
        setObjectName(QStringLiteral("signInProgress"));
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(new ActivityRing(QColor::fromRgba(0xFF1D43FE), this), 0, Qt::AlignCenter);
    }
};

// The caller keeps the returned pointer and hands it to closeBlockingProgress(); once `over` is
// destroyed, the pointer must not be used again.
BlockingProgressDialog *openBlockingProgress(QWidget *over)
{
    auto *dialog = new BlockingProgressDialog(over);
    // It stands on the window, not on the screen that opened it: it goes when that screen does.
    if (over)
        QObject::connect(over, &QObject::destroyed, dialog, &QObject::deleteLater);
    dialog->open();
    return dialog;
}

void closeBlockingProgress(BlockingProgressDialog *dialog)
{
    // Null is accepted, so a caller may close without knowing whether a barrier was opened.
    if (dialog)
        dialog->dismiss();
}

AuthPage::AuthPage(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor::fromRgba(0xFFF7F7F7));
    setPalette(p);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidePanel = new GradientPanel(this);
    // Both halves have stretch 1 and share the width equally; once the panel is hidden the layout
    // skips it and the column takes the whole row.
    row->addWidget(m_sidePanel, 1);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's size, which gives the two stretches below spare height to
    // centre the column; content taller than the viewport scrolls instead.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(content);
    outer->addStretch();
    m_smallLogo = new SvgImageView(QStringLiteral("images/logo_quorvane_valdomar_vertical.svg"), QSize(100, 100), {},
                                   content);
    m_smallLogo->setObjectName(QStringLiteral("authSmallLogo"));
    outer->addWidget(m_smallLogo, 0, Qt::AlignHCenter);
    outer->addSpacing(20);
    m_column = new QVBoxLayout;
    m_column->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(m_column);
    outer->addStretch();
    scroll->setWidget(content);
    row->addWidget(scroll, 1);
    applyWidth();
}

QLabel *AuthPage::addMessageLine()
{
    auto *message = new QLabel(this);
    message->setObjectName(QStringLiteral("authMessage"));
    // Messages may repeat what the user typed (the e-mail) or the service's own error text.
    message->setTextFormat(Qt::PlainText);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("color: #44AAAE; font-size: 15px;"));
    message->setContentsMargins(20, 15, 20, 15);
    m_column->addWidget(message);
    return message;
}

QPushButton *AuthPage::addActionButton(const QString &label)
{
    auto *button = new QPushButton(label, this);
    button->setObjectName(QStringLiteral("authAction"));
    // The 25px radius in the style below is half the height of 50, which makes the ends full half
    // circles.
    button->setFixedSize(250, 50);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: #010B40; color: white; border: none; "
                                         "border-radius: 25px; font-weight: 500; font-size: 14px; }"
                                         "QPushButton:pressed { background: #1D43FE; }"));
    auto *shadow = new QGraphicsDropShadowEffect(button);
    shadow->setColor(QColor(0, 0, 0, 31));
    shadow->setOffset(0, 2);
    shadow->setBlurRadius(6);
    button->setGraphicsEffect(shadow);
    m_column->addWidget(button, 0, Qt::AlignHCenter);
    return button;
}

QPushButton *AuthPage::addLinkRow(const QString &text, const QString &link)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *label = new QLabel(text, this);
    label->setStyleSheet(QStringLiteral("color: grey;"));
    row->addWidget(label);
    auto *button = new QPushButton(link, this);
    button->setObjectName(QStringLiteral("authLink"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: #1D43FE; border: none; padding: 8px; }"));
    row->addWidget(button);
    row->addStretch();
    m_column->addSpacing(10);
    m_column->addLayout(row);
    return button;
}

bool AuthPage::sidePanelShown() const
{
    // isHidden() reads the panel's own flag, so the answer holds even while the page itself is not
    // on screen; isVisible() would be false then.
    return !m_sidePanel->isHidden();
}

bool AuthPage::smallLogoShown() const
{
    return !m_smallLogo->isHidden();
}

void AuthPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyWidth();
}

void AuthPage::showEvent(QShowEvent *event)
{
    // The constructor may have measured the page before it stood in its final window, so the width
    // is taken again here.
    QWidget::showEvent(event);
    applyWidth();
}

void AuthPage::applyWidth()
{
    // The width is that of the window, not of this page: 820 shows the panel, 819 the small logo,
    // and exactly one of the two is unhidden.
    const bool wide = window()->width() >= kWideWidth;
    m_sidePanel->setVisible(wide);
    m_smallLogo->setVisible(!wide);
}
