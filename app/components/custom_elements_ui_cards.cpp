/*
 * Shows pages in a swipeable carousel and label/value pairs in a grid, both on the same white card
 * frame. One number drives the carousel, the scroll position in pages: arrows, swipes and the
 * animation all end in setOffset, which settles the page on view, reports a change and has
 * layoutPages place the cards. Swipes are read by an event filter on the viewport and the page
 * views, so a press still reaches the page until the movement becomes a horizontal drag. The grid
 * settles its columns and height once, at construction; resizing only moves its cells and refits
 * their texts.
 */
#include "custom_elements_ui_cards.h"

#include "components/custom_elements_ui_icons.h"
#include "components/fitted_text.h"
#include "components/custom_elements_ui_style.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// What the slot leaves free shows the neighbours: at a width of 1000 the slot is 850, with 75 on
// either side.
constexpr double kViewportFraction = 0.85;
constexpr double kSideScale = 0.9;

// A white card with rounded corners; its elevation becomes a soft shadow.
class CardFrame : public QWidget
{
public:
    CardFrame(int elevation, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("card"));
        setAttribute(Qt::WA_StyledBackground, false);
        // At elevation 0 no effect is created at all; at 6 the blur radius is 15 and the shadow
        // falls 3 lower.
        if (elevation > 0) {
            auto *shadow = new QGraphicsDropShadowEffect(this);
            shadow->setBlurRadius(2.5 * elevation);
            shadow->setOffset(0, elevation / 2.0);
            shadow->setColor(QColor(0, 0, 0, 70));
            setGraphicsEffect(shadow);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(path, Qt::white);
    }
};

// A card's text within the card's width: a heading keeps at most `maxLines` lines, broken where
// the text breaks, each elided at its end; a value wraps onto up to `maxLines` lines and then ends in
// "…". Whatever is left out shows whole on hover.
class FittedCardText : public QWidget
{
public:
    enum class Mode { LinesOfTheText, Wrapped };

    FittedCardText(const QString &text, Mode mode, int maxLines, Qt::Alignment align, const QFont &font,
                   const QColor &color, QWidget *parent)
        : QWidget(parent), m_text(text), m_mode(mode), m_maxLines(maxLines), m_align(align), m_color(color)
    {
        setFont(font);
        setAccessibleName(text);
        // Ignoring the width hint keeps a long text from widening its card; the text adapts to the
        // card instead.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Wrapped text reserves all its lines even when it needs one, so values take equal height.
        // A heading reserves only the lines it has, and an empty one still counts as one line.
        const int lines = mode == Mode::Wrapped ? m_maxLines
                                                : std::min<int>(m_maxLines, int(m_text.split(QLatin1Char('\n')).size()));
        setFixedHeight(fontMetrics().height() * std::max(1, lines));
    }
    QString text() const { return m_text; }

    // Nothing is cached: the fit follows the current width and font, and resizing and painting
    // both ask here, so the tooltip and the drawn lines agree.
    FittedText fitted() const
    {
        return m_mode == Mode::Wrapped ? wrapAndElide(m_text, font(), width(), m_maxLines)
                                       : elideEachLine(m_text, fontMetrics(), width(), m_maxLines);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const FittedText fit = fitted();
        setToolTip(fit.elided ? m_text : QString());
        // What is drawn, readable by the views' own tests and by accessibility tools.
        setProperty("shownLines", fit.lines);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(m_color);
        const FittedText fit = fitted();
        const int lineHeight = fontMetrics().height();
        // Fewer lines than reserved are centred as a block: one line of 16 in a height of 32
        // starts at 8.
        int y = (height() - lineHeight * int(fit.lines.size())) / 2;
        for (const QString &line : fit.lines) {
            p.drawText(QRect(0, y, width(), lineHeight), int(m_align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
            y += lineHeight;
        }
    }

private:
    QString m_text;
    Mode m_mode;
    int m_maxLines;
    Qt::Alignment m_align;
    QColor m_color;
};

} // namespace

CarrosselCard::CarrosselCard(bool isWide, const QList<QWidget *> &pages, double height, QWidget *parent)
    : QWidget(parent), m_isWide(isWide), m_pages(pages)
{
    setObjectName(QStringLiteral("CarrosselCard"));
    setFixedHeight(int(std::lround(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_viewport = new QWidget(this);
    m_viewport->setObjectName(QStringLiteral("carouselViewport"));
    m_viewport->installEventFilter(this);
    for (QWidget *page : m_pages) {
        auto *card = new CardFrame(isWide ? 0 : 6, m_viewport);
        auto *l = new QVBoxLayout(card);
        l->setContentsMargins(20, 20, 20, 20);
        // The card becomes the page's parent and so deletes it; the caller must not.
        page->setParent(card);
        l->addWidget(page);
        m_cards << card;
        // Swipes start anywhere on a page, also over its own views.
        card->installEventFilter(this);
        // Only views that exist now are watched, so a page should be fully built before it is
        // passed in.
        for (QWidget *w : page->findChildren<QWidget *>())
            w->installEventFilter(this);
        page->installEventFilter(this);
    }
    if (isWide) {
        // The arrows are children of the carousel, not of the viewport, so they stay put while the
        // pages move, and a press on them never starts a swipe.
        auto arrow = [this](char32_t icon, const QString &name) {
            auto *b = new QToolButton(this);
            b->setObjectName(name);
            b->setAutoRaise(true);
            b->setCursor(Qt::PointingHandCursor);
            b->setIcon(materialIcon(icon, 24, ViewStyle::grey500));
            b->setIconSize(QSize(24, 24));
            b->setFixedSize(48, 48);
            b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 24px; }"
                                            "QToolButton:hover { background: rgba(0,0,0,20); }"));
            return b;
        };
        m_prev = arrow(MaterialSymbol::navigateBefore, QStringLiteral("previousPage"));
        m_next = arrow(MaterialSymbol::navigateNext, QStringLiteral("nextPage"));
        connect(m_prev, &QToolButton::clicked, this, &CarrosselCard::goToPreviousPage);
        connect(m_next, &QToolButton::clicked, this, &CarrosselCard::goToNextPage);
    }
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(300);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    // Setting the end value of a stopped animation reports a value too; only a running one moves
    // the pages.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (m_animation->state() == QAbstractAnimation::Running)
            setOffset(v.toDouble());
    });
    // Landing on the end value leaves a whole page number in the offset. An animation stopped
    // halfway does not finish, so a drag that interrupts it causes no jump.
    connect(m_animation, &QVariantAnimation::finished, this, [this] { setOffset(m_animation->endValue().toDouble()); });
}

bool CarrosselCard::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void CarrosselCard::goToPreviousPage()
{
    // The step counts from the page nearest now, not from a running animation's target: a second
    // click before the halfway point from page 0 to 1 aims at 1 again.
    if (m_currentIndex > 0)
        animateTo(m_currentIndex - 1);
}

void CarrosselCard::goToNextPage()
{
    if (m_currentIndex < pageCount() - 1)
        animateTo(m_currentIndex + 1);
}

double CarrosselCard::slotWidth() const
{
    // The lower bound of 1 keeps the drag's division by the slot width valid while the widget has
    // no width.
    return std::max(1.0, width() * kViewportFraction);
}

void CarrosselCard::animateTo(int index)
{
    // Starting from the present offset lets a new move take over smoothly from a running one or
    // from a released drag. Callers must pass an index that is in range.
    m_animation->stop();
    m_animation->setStartValue(m_offset);
    m_animation->setEndValue(double(index));
    m_animation->start();
}

void CarrosselCard::setOffset(double offset)
{
    m_offset = offset;
    // Without pages the upper bound would be -1, below the lower one, which std::clamp does not
    // allow.
    if (!m_pages.isEmpty()) {
        // The page on view is the one nearest to the scroll position, as the page view reports it.
        const int index = std::clamp(int(std::lround(offset)), 0, pageCount() - 1);
        if (index != m_currentIndex) {
            m_currentIndex = index;
            // Receivers already see the new currentIndex, but the cards are placed only
            // afterwards.
            emit pageChanged(index);
        }
    }
    layoutPages();
}

void CarrosselCard::layoutPages()
{
    m_viewport->setGeometry(rect());
    const double slot = slotWidth();
    QWidget *win = window();
    // The wanted size follows the top-level window, not the carousel. With both 1000 wide, 950 is
    // wanted and the slot cuts it to 850; the height comes from the uncut width, 617.5, and is
    // then limited by the carousel's own height.
    const double wantedWidth = 0.95 * (win ? win->width() : width());
    const double cardWidth = std::min(wantedWidth, slot);
    const double cardHeight = std::min(0.65 * wantedWidth, double(height()));
    for (int i = 0; i < m_cards.size(); ++i) {
        // At width 1000 and offset 0, page 0 starts at 75 and the slot of page 1 at 925. Scaled to
        // 765 and centred in its slot, that card starts at 967.5, so about 32 of it shows.
        const double slotLeft = width() / 2.0 - slot / 2 + (i - m_offset) * slot;
        const double scale = i == m_currentIndex ? 1.0 : kSideScale;
        const double w = cardWidth * scale;
        const double h = cardHeight * scale;
        const QRectF r(slotLeft + (slot - w) / 2, (height() - h) / 2, w, h);
        m_cards[i]->setGeometry(r.toRect());
    }
    // Both arrows are created together, so testing one is enough.
    if (m_prev) {
        m_prev->move(10, (height() - m_prev->height()) / 2);
        m_next->move(width() - 10 - m_next->width(), (height() - m_next->height()) / 2);
        m_prev->raise();
        m_next->raise();
    }
}

void CarrosselCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The offset is counted in pages, so the same page stays centred at any width.
    layoutPages();
}

bool CarrosselCard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::LeftButton) {
            m_pressed = true;
            m_dragging = false;
            m_pressGlobal = e->globalPosition();
            m_pressOffset = m_offset;
        }
        // A press on the bare viewport is ours; on a page it stays the page's until it drags.
        return watched == m_viewport;
    }
    case QEvent::MouseMove: {
        // Moves without a left press, such as hovering, belong to the views.
        if (!m_pressed)
            break;
        auto *e = static_cast<QMouseEvent *>(event);
        const QPointF d = e->globalPosition() - m_pressGlobal;
        // A mostly vertical movement is left to the page, which may scroll with it.
        if (!m_dragging && std::abs(d.x()) >= QApplication::startDragDistance() && std::abs(d.x()) > std::abs(d.y())) {
            m_dragging = true;
            m_animation->stop();
            // The drag is measured anew from here: the animation may have moved the pages since
            // the press, and counting the distance already travelled would make them jump.
            m_pressOffset = m_offset;
            m_pressGlobal = e->globalPosition();
            return true;
        }
        if (m_dragging) {
            // Moving left raises the offset: 170 to the left with a slot of 850 adds 0.2.
            double offset = m_pressOffset - d.x() / slotWidth();
            // Past either end the pages follow at half speed and spring back on release.
            const double last = std::max(0, pageCount() - 1);
            // An offset of -0.4 becomes -0.2; with 2 as the last page, 2.6 becomes 2.3.
            if (offset < 0)
                offset *= 0.5;
            else if (offset > last)
                offset = last + (offset - last) * 0.5;
            setOffset(offset);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_pressed)
            break;
        m_pressed = false;
        // Without a drag the release goes on to the page, so ordinary clicks work.
        if (!m_dragging)
            break;
        m_dragging = false;
        auto *e = static_cast<QMouseEvent *>(event);
        const double dx = e->globalPosition().x() - m_pressGlobal.x();
        // With a slot of 850, a swipe of 200 to the left from page 0 gives 0.235, which rounds
        // back to 0; as 200 exceeds 170, the target becomes 1. Past the halfway point rounding has
        // already turned the page, and no second step is added.
        int target = int(std::lround(m_offset));
        // A short, clear swipe is enough to turn the page.
        if (target == int(std::lround(m_pressOffset)) && std::abs(dx) > slotWidth() * 0.2)
            target += dx < 0 ? 1 : -1;
        // A swipe beyond either end is brought back to the end page, which makes the pages spring
        // back.
        animateTo(std::clamp(target, 0, std::max(0, pageCount() - 1)));
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

CardsPageView::CardsPageView(double width, const qv::RecordMap &cards, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CardsPageView"));
    // The layout is chosen from the width passed in and does not change on later resizes; another
    // column count needs a new widget.
    m_wide = width >= 820;
    m_columns = m_wide ? 6 : 3;
    m_rowHeight = m_wide ? 130 : 160;
    for (const auto &e : cards) {
        auto *card = new CardFrame(4, this);
        card->setObjectName(QStringLiteral("infoCard"));
        auto *outer = new QVBoxLayout(card);
        outer->setContentsMargins(5, 5, 5, 5);
        auto *inner = new QVBoxLayout;
        inner->setContentsMargins(0, 4, m_wide ? 5 : 2, 4);
        auto *label = new FittedCardText(e.key, FittedCardText::Mode::LinesOfTheText, 2, Qt::AlignLeft,
                                         ViewStyle::font(10), ViewStyle::grey500, card);
        label->setObjectName(QStringLiteral("cardLabel"));
        auto *value = new FittedCardText(cellText(e.value), FittedCardText::Mode::Wrapped, 2, Qt::AlignHCenter,
                                         ViewStyle::font(14), QColor(0, 0, 0, 222), card);
        value->setObjectName(QStringLiteral("cardValue"));
        inner->addWidget(label);
        // The stretch holds the label at the top and the value at the bottom of the card.
        inner->addStretch(1);
        inner->addWidget(value);
        outer->addLayout(inner);
        m_cells << card;
    }
    // Division rounding up: 7 cards in 6 columns give 2 rows, and no cards give 0 rows and no
    // height.
    const int rows = int((m_cells.size() + m_columns - 1) / m_columns);
    setFixedHeight(rows * m_rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString CardsPageView::cellText(const qv::Value &value)
{
    const QString text = value.isString() ? value.toString() : value.displayText();
    // Only the second part is taken: "a;b;c" gives "b", and "a;" gives an empty text.
    if (text.contains(QLatin1Char(';')))
        return text.section(QLatin1Char(';'), 1, 1);
    return text;
}

QSize CardsPageView::sizeHint() const
{
    return QSize(m_columns * 120, height());
}

void CardsPageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCells();
}

void CardsPageView::placeCells()
{
    // The fractional width is kept and each left edge rounded by itself, so errors do not add up:
    // 1000 over 6 columns puts the last cell at 833 with a width of 167, ending exactly at 1000.
    const double cellWidth = double(width()) / m_columns;
    for (int i = 0; i < m_cells.size(); ++i) {
        const int r = i / m_columns;
        const int c = i % m_columns;
        // Cards keep a margin of 4 inside their cell.
        const QRect cell(int(std::lround(c * cellWidth)), r * m_rowHeight, int(std::lround(cellWidth)), m_rowHeight);
        m_cells[i]->setGeometry(cell.adjusted(4, 4, -4, -4));
    }
}
