#pragma once

#include "components/app_theme.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QString>

#include <algorithm>
#include <functional>

// Colours and text sizes the shared views repeat. Sizes are logical pixels, as the layouts give them.
namespace ViewStyle {

inline const QColor darkBlue = QColor::fromRgba(0xFF010B40);  // raised buttons, add buttons
inline const QColor brandBlue = QColor::fromRgba(0xFF1D43FE); // message icons
inline const QColor deepBlue = QColor::fromRgba(0xFF001DB8);
inline const QColor mint = QColor::fromRgba(0xFF50EEC3);
inline const QColor grey300 = QColor::fromRgba(0xFFE0E0E0);
inline const QColor grey500 = QColor::fromRgba(0xFF9E9E9E);
inline const QColor dividerGrey = QColor::fromRgba(0xFFEFEFEF);
inline const QColor hint = QColor::fromRgba(0x42000000); // black at 26 %
inline const QColor errorRed = AppTheme::error;

inline QFont font(qreal pixelSize, int weight = QFont::Normal)
{
    QFont f(AppTheme::textFamily());
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(QFont::Weight(weight));
    return f;
}

inline QString rgba(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace ViewStyle

// A text a user or the store gave, for the face of a button, a menu entry or a tab: there "&" marks
// the next letter as a keyboard shortcut and is not drawn, while "&&" draws one "&".
inline QString literalButtonText(const QString &text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A word-wrapping label that stays on one line while there is room and wraps only when its space is
// narrower than the text (a plain wrapping QLabel breaks lines early). The text is shown as given,
// never read as markup: its lines are what the width is measured on.
class WrappingLabel : public QLabel
{
public:
    explicit WrappingLabel(const QString &text, QWidget *parent = nullptr) : QLabel(text, parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
    }
    QSize sizeHint() const override
    {
        int widest = 0;
        const QFontMetrics fm(font());
        for (const QString &line : text().split(QLatin1Char('\n')))
            widest = std::max(widest, fm.horizontalAdvance(line));
        const QMargins m = contentsMargins();
        return QSize(widest + 2 + m.left() + m.right(), heightForWidth(widest + 2 + m.left() + m.right()));
    }
};

// A row (a group's header, a tile) that does something when clicked.
class ClickableRow : public QWidget
{
public:
    ClickableRow(std::function<void()> onClick, QWidget *parent) : QWidget(parent), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};
