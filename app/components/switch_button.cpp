/*
 * Draws a two-part switch and flips it on a left click or on Space, Return or Enter. One boolean
 * holds the state: true selects the first label, false the second. Painting, sizing and segment
 * positions all derive from the label lengths, and both input paths end in flip, which reports the
 * new value.
 */
#include "switch_button.h"

#include "components/custom_elements_ui_style.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Each character of a label counts 7.5 wide; the container adds 15 and an inset of 4 all round.
constexpr double kCharWidth = 7.5;
constexpr double kInset = 4;
constexpr double kSegmentHeight = 15;

} // namespace

CustomSwtichButton::CustomSwtichButton(bool initialValue, const QStringList &labels,
                                       std::function<void(const qv::ValueList &)> onSwitch, const QColor &color,
                                       QWidget *parent)
    : QWidget(parent), m_labels(labels), m_onSwitch(std::move(onSwitch)), m_color(color), m_switchVal(initialValue)
{
    // Sizing and painting read labels 0 and 1 unchecked, so this padding must come before sizeHint
    // is called below.
    while (m_labels.size() < 2)
        m_labels << QString();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
}

double CustomSwtichButton::segmentWidth(int index) const
{
    return m_labels.at(index).size() * kCharWidth;
}

QSize CustomSwtichButton::sizeHint() const
{
    // Labels of 3 and 5 characters give 8 * 7.5 + 15 = 75 wide. The segments take 22.5 and 37.5,
    // the insets 8, which leaves a gap of 7 between them.
    const double w = (m_labels.at(0).size() + m_labels.at(1).size()) * kCharWidth + 15;
    return QSize(int(std::lround(w)), int(kSegmentHeight + 2 * kInset));
}

QRectF CustomSwtichButton::segmentRect(int index) const
{
    // The free space of the row lies between the two segments.
    if (index == 0)
        return QRectF(kInset, kInset, segmentWidth(0), kSegmentHeight);
    return QRectF(width() - kInset - segmentWidth(1), kInset, segmentWidth(1), kSegmentHeight);
}

void CustomSwtichButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath outer;
    outer.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(outer, m_color);
    p.setFont(ViewStyle::font(10));
    for (int i = 0; i < 2; ++i) {
        // For i = 1 the comparison is false, so the second segment is selected exactly when the
        // value is false.
        const bool selected = (i == 0) == m_switchVal;
        const QRectF r = segmentRect(i);
        QPainterPath seg;
        seg.addRoundedRect(r, 4, 4);
        p.fillPath(seg, selected ? QColor(Qt::white) : m_color);
        p.setPen(selected ? m_color : QColor(Qt::white));
        p.drawText(r, Qt::AlignCenter, m_labels.at(i));
    }
    if (hasFocus()) {
        p.setPen(QPen(QColor(255, 255, 255, 160), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 7, 7);
    }
}

void CustomSwtichButton::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps it from the parent and brings the matching release here.
    event->accept();
}

void CustomSwtichButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go outside the widget leaves the value unchanged.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        flip();
}

void CustomSwtichButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        flip();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CustomSwtichButton::flip()
{
    // The value changes before the callback runs, so a callback that calls value() sees the new
    // state. The repaint is only scheduled here.
    m_switchVal = !m_switchVal;
    update();
    if (m_onSwitch)
        m_onSwitch(qv::ValueList{QStringLiteral("switchChange"), m_switchVal});
}
