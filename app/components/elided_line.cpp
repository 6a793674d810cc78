/*
 * Draws a label's text cut short with "…" when the contents rectangle is too narrow, while text()
 * keeps the whole string; the width test in fits() decides both what shownText() reports and how
 * paintEvent() draws.
 */
#include "components/elided_line.h"

#include <QPainter>

#include <algorithm>

ElidedLine::ElidedLine(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

bool ElidedLine::fits() const
{
    return fontMetrics().horizontalAdvance(text()) <= contentsRect().width();
}

QString ElidedLine::shownText() const
{
    return fits() ? text() : fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLine::minimumSizeHint() const
{
    const QSize full = QLabel::minimumSizeHint();
    // With "…" 10 px wide and margins of 2 px on each side this gives 14; a label whose full width
    // is only 8 keeps 8.
    const int least = fontMetrics().horizontalAdvance(QStringLiteral("…")) + contentsMargins().left()
                      + contentsMargins().right();
    return QSize(std::min(full.width(), least), full.height());
}

void ElidedLine::paintEvent(QPaintEvent *event)
{
    if (fits()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}
