/*
 * Lays out section titles and draws divider lines. The plain title and the title with actions only
 * arrange widgets, while the button variant also reports a press to a callback. The title and
 * description forms of that variant run through one protected constructor that builds the whole
 * row, and differ in text colour and object name. The dividers hold no state and paint themselves
 * from their current size, with the insets written as offsets in paintEvent.
 */
#include "custom_elements_ui_titles.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

// QLabel draws plain text with the palette's WindowText role, so the colour is set there and no
// style sheet is needed.
QLabel *titleLabel(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("sessionTitle"));
    label->setFont(ViewStyle::font(20));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// A label on one line that clips instead of growing its parent.
class ClippedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // A plain one-line QLabel asks for its full text width as its minimum. Zero lets a layout
    // squeeze the label, while the height stays that of the text.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
};

} // namespace

SessionTitle::SessionTitle(const QString &title, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SessionTitle"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(15, 10, 15, 10);
    l->addWidget(titleLabel(title, ViewStyle::grey300, this));
    // The stretch takes the spare width and keeps the title at the left.
    l->addStretch(1);
}

SessionTitleWithActionButtons::SessionTitleWithActionButtons(const QList<QWidget *> &actions, const QString &title,
                                                             QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SessionTitleWithActionButtons"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new SessionTitle(title, this));
    row->addStretch(1);
    auto *actionRow = new QHBoxLayout;
    actionRow->setSpacing(0);
    for (QWidget *a : actions)
        actionRow->addWidget(a);
    // Joining the outer row makes this widget the parent of the action views, which are then
    // deleted with it.
    row->addLayout(actionRow);
}

SessionTitleWithButton::SessionTitleWithButton(const QString &buttonLabel, const QString &title, char32_t buttonIcon,
                                               TableActionCallback onTitleAction, QWidget *parent)
    : SessionTitleWithButton(buttonLabel, title, buttonIcon, std::move(onTitleAction), ViewStyle::grey300, parent)
{
    // The shared constructor gives the view itself no object name, so each public one sets its own
    // after delegating.
    setObjectName(QStringLiteral("SessionTitleWithButton"));
}

SessionTitleWithButton::SessionTitleWithButton(const QString &buttonLabel, const QString &text, char32_t buttonIcon,
                                               TableActionCallback onTitleAction, const QColor &textColor,
                                               QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(15, 10, 15, 10);
    row->setSpacing(0);
    auto *label = new ClippedLabel(text, this);
    label->setObjectName(QStringLiteral("sessionTitle"));
    label->setFont(ViewStyle::font(20));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, textColor);
    label->setPalette(pal);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(label, 1);
    row->addSpacing(10);

    m_button = new QPushButton(buttonLabel, this);
    m_button->setObjectName(QStringLiteral("titleButton"));
    // Inside a dialog a push button is auto-default unless told otherwise, and Enter in a field
    // could then press it.
    m_button->setAutoDefault(false);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setIcon(materialIcon(buttonIcon, 18, Qt::white));
    m_button->setIconSize(QSize(18, 18));
    m_button->setFont(ViewStyle::font(14, QFont::Medium));
    // name() yields the background as "#010b40", a form the style sheet accepts; the hover colour
    // is written out in the text.
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 8px;"
                                           " padding: 8px 10px 8px 10px; text-align: left; }"
                                           "QPushButton:hover { background: #1a2560; }")
                                .arg(ViewStyle::darkBlue.name()));
    // The button may shrink to its share of the row; its label is then clipped.
    m_button->setMinimumWidth(40);
    // Maximum caps the button at the width its label needs, so spare space in the row does not
    // stretch it.
    m_button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    row->addWidget(m_button, 1, Qt::AlignRight);
    // The callback is copied into the connection, and with this view as the context the connection
    // ends when the view does.
    connect(m_button, &QPushButton::clicked, this, [this, onTitleAction] {
        // Without a callback the button is still shown, but a press does nothing.
        if (!onTitleAction)
            return;
        TableActionMessage msg;
        msg.kind = TableActionMessage::Kind::Row;
        msg.name = QStringLiteral("showForm");
        msg.context = this;
        // The press belongs to no table row, so an empty row and position 0 fill those fields of
        // the message.
        msg.row = DisplayRow();
        msg.position = 0;
        onTitleAction(msg);
    });
}

// Goes straight to the protected constructor to pass its own colour: the leading 0x61 is the
// alpha, 97 of 255 or about 38 %, over black.
DescriptionSessionTitleWithButton::DescriptionSessionTitleWithButton(const QString &buttonLabel,
                                                                     const QString &description, char32_t buttonIcon,
                                                                     TableActionCallback onTitleAction, QWidget *parent)
    : SessionTitleWithButton(buttonLabel, description, buttonIcon, std::move(onTitleAction),
                             QColor::fromRgba(0x61000000), parent)
{
    setObjectName(QStringLiteral("DescriptionSessionTitleWithButton"));
}

SimpleHorizontalDivider::SimpleHorizontalDivider(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SimpleHorizontalDivider"));
    // 10 above a divider line 16 high.
    setFixedHeight(26);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SimpleHorizontalDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The 10 is the space above, and the 8 puts the one-pixel line halfway down the 16 below it. A
    // width of 200 gives a line of 170 from x 15; under 30 the length is held at 0 and nothing is
    // drawn.
    p.fillRect(QRect(15, 10 + 8, std::max(0, width() - 30), 1), ViewStyle::dividerGrey);
}

SimpleVerticalDivider::SimpleVerticalDivider(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SimpleVerticalDivider"));
    // Both directions expand, so the block has no size of its own and follows the parent's layout.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void SimpleVerticalDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A box of 20 by 100 gives a block of 8 by 80 at x 6, y 10.
    p.fillRect(rect().adjusted(6, 10, -6, -10), ViewStyle::dividerGrey);
}
