/*
 * Shows a clickable header over a column of child widgets, without ever opening or closing on its
 * own. eventFilter watches the header: a left click released on it calls the expand or the
 * collapse callback, depending on m_expanded, and the owner answers through setExpanded. Changes
 * of the open flag and of the hover flag both end in refresh(), which derives the arrow, the
 * visibility of the children and the header's background from those two flags.
 */
#include "controlled_expansion_tile.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

ControlledExpansionTile::ControlledExpansionTile(bool expanded, const QString &title, const QList<QWidget *> &children,
                                                 std::function<void()> onExpand, std::function<void()> onCollapse,
                                                 const QMargins &headerInset, const QFont &titleFont,
                                                 const QColor &titleColor, QWidget *parent)
    : QWidget(parent), m_expanded(expanded), m_onExpand(std::move(onExpand)), m_onCollapse(std::move(onCollapse))
{
    setObjectName(QStringLiteral("ControlledExpansionTile"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("tileHeader"));
    m_header->setAttribute(Qt::WA_Hover);
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setAutoFillBackground(true);
    m_header->installEventFilter(this);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(headerInset);
    auto *label = new QLabel(title, m_header);
    label->setObjectName(QStringLiteral("tileTitle"));
    label->setTextFormat(Qt::PlainText);
    QFont f = titleFont;
    // A default-made font stands for "none given" and is replaced by the 13 size of the view
    // style. A caller's font that compares equal to the default is replaced as well.
    if (f == QFont()) {
        f = ViewStyle::font(13);
    }
    label->setFont(f);
    QPalette lp = label->palette();
    lp.setColor(QPalette::WindowText, titleColor);
    label->setPalette(lp);
    row->addWidget(label, 1);
    m_arrow = new MaterialIconLabel(MaterialSymbol::keyboardArrowRight, 24, ViewStyle::grey500, m_header);
    m_arrow->setObjectName(QStringLiteral("tileArrow"));
    row->addWidget(m_arrow);
    col->addWidget(m_header);

    m_children = new QWidget(this);
    m_children->setObjectName(QStringLiteral("tileChildren"));
    auto *childCol = new QVBoxLayout(m_children);
    childCol->setContentsMargins(0, 0, 0, 0);
    childCol->setSpacing(0);
    // Adding a child to this layout makes m_children its parent, so the tile owns the widgets
    // passed in and deletes them with itself.
    for (QWidget *c : children)
        childCol->addWidget(c);
    col->addWidget(m_children);
    // Must come last: refresh() uses the header, the arrow and the child area.
    refresh();
}

void ControlledExpansionTile::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    refresh();
}

void ControlledExpansionTile::refresh()
{
    m_arrow->setCodePoint(m_expanded ? MaterialSymbol::keyboardArrowDown : MaterialSymbol::keyboardArrowRight);
    m_children->setVisible(m_expanded);
    QPalette pal = m_header->palette();
    // The header fills its own background with the Window colour, so changing that role is enough
    // to show the hover. The grey has alpha 0x73, about 45%, and lets the background show through.
    pal.setColor(QPalette::Window, m_hovered ? QColor::fromRgba(0x73E0E0E0) : QColor(Qt::transparent));
    m_header->setPalette(pal);
}

bool ControlledExpansionTile::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_header) {
        switch (event->type()) {
        // With WA_Hover one pointer entry can arrive both as Enter and as HoverEnter; the flag
        // test makes the second one do nothing. Leaving works the same way.
        case QEvent::Enter:
        case QEvent::HoverEnter:
            if (!m_hovered) {
                m_hovered = true;
                refresh();
            }
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
            if (m_hovered) {
                m_hovered = false;
                refresh();
            }
            break;
        // The press is consumed so that it does not travel on to the tile's parents; the action
        // waits for the release.
        case QEvent::MouseButtonPress:
            return true;
        case QEvent::MouseButtonRelease: {
            auto *e = static_cast<QMouseEvent *>(event);
            // A press that is dragged off the header and released outside it calls nothing, which
            // lets the user back out of a click.
            if (e->button() == Qt::LeftButton && m_header->rect().contains(e->position().toPoint())) {
                // The flag stays as it is until the owner sets it.
                if (m_expanded) {
                    // Either callback may be empty; the click is then consumed without effect.
                    if (m_onCollapse)
                        m_onCollapse();
                } else if (m_onExpand) {
                    m_onExpand();
                }
            }
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
