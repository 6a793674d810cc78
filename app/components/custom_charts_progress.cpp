/*
 * Draws a time window as a strip of run blocks over an hour grid, with event icons, a drag area
 * and the time under the pointer. Times in the config are milliseconds and are mapped to pixels
 * over the widget's width, while selections are exchanged in seconds. Painting, clicks and
 * tooltips all rebuild their rectangles from the config through runBlocks and eventIconRect, so
 * they agree at any size. A press on the strip leads to tapRun, and a press below it to startDrag,
 * updateDrag and endDrag. The widget reports selections through the callback and does not alter
 * the selection in its config, which changes only through setConfig.
 */
#include "components/custom_charts_progress.h"

#include "components/app_theme.h"
#include "components/custom_elements_ui_icons.h"
#include "components/globals.h"
#include "components/tile_map.h"

#include <qv/clock.h>

#include <QDateTime>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kHourMs = 3600000;
const QColor kInteractionGrey(0x9E, 0x9E, 0x9E);
const QColor kSelectedBorder(0x1D, 0x43, 0xFE);
// A press that moves less than this (logical pixels) is a tap, not a drag.
constexpr double kDragSlop = 3.0;

QString utcTime(qint64 ms)
{
    return qv::Clock::utcFromMs(ms).toString(QStringLiteral("HH:mm"));
}

} // namespace

ProgressWorkedChart::ProgressWorkedChart(const ProgressWorkedChartConfig &config, QWidget *parent)
    : QWidget(parent), m_config(config)
{
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

void ProgressWorkedChart::setConfig(const ProgressWorkedChartConfig &config)
{
    // Only the config is replaced. Drag ends and hover stay, so an owner that sets a new config
    // from inside the selection callback does not break off the drag.
    m_config = config;
    update();
}

double ProgressWorkedChart::xOf(qint64 ms) const
{
    const qint64 span = m_config.windowEnd - m_config.windowStart;
    if (span <= 0)
        return 0.0;
    // For a window from 08:00 to 12:00 on a width of 800, 09:00 lies at 200. Times outside the
    // window give positions outside the widget.
    return double(ms - m_config.windowStart) / double(span) * width();
}

QString ProgressWorkedChart::calculateTime(double x, double w) const
{
    const qint64 span = m_config.windowEnd - m_config.windowStart;
    // The inverse of xOf: on that same window and width, x = 300 is 90 minutes in, or 09:30. There
    // is no clamping, so an x beyond the edge gives a time beyond the window.
    const qint64 ms = m_config.windowStart + (w > 0 ? qint64(x / w * double(span)) : 0);
    return utcTime(ms);
}

qint64 ProgressWorkedChart::secondsAt(double x) const
{
    const qint64 span = m_config.windowEnd - m_config.windowStart;
    const double w = width();
    const qint64 ms = m_config.windowStart + (w > 0 ? qint64(x / w * double(span)) : 0);
    // The part below a second is dropped, the same way run times are cut when they are compared
    // with a selection.
    return ms / 1000;
}

int ProgressWorkedChart::hourCellCount() const
{
    // Counts the hour in which the window ends as well: 08:00 to 12:00 gives 5 cells, and so does
    // 08:00 to 12:30.
    return int((m_config.windowEnd - m_config.windowStart) / kHourMs) + 1;
}

QStringList ProgressWorkedChart::hourLabels() const
{
    QStringList labels;
    for (int i = 0; i < hourCellCount(); ++i)
        labels.append(utcTime(m_config.windowStart + i * kHourMs));
    return labels;
}

QList<ProgressWorkedChart::RunBlock> ProgressWorkedChart::runBlocks() const
{
    QList<RunBlock> blocks;
    const qint64 span = m_config.windowEnd - m_config.windowStart;
    if (span <= 0)
        return blocks;
    const double w = width();
    auto widthOf = [&](qint64 fromMs, qint64 toMs) {
        // A run that ends before it starts, or starts before the previous one ends, takes no room.
        return std::max(0.0, double(toMs - fromMs) / double(span) * w);
    };
    // Blocks are laid end to end, each moved on by the gap since the previous run. With 800 pixels
    // for 08:00 to 12:00, a run from 08:30 to 09:30 covers 100 to 300, and one from 10:00 to 11:00
    // covers 400 to 600. segmentKeys must therefore list the runs in order of time.
    double x = 0.0;
    qint64 previousEnd = m_config.windowStart;
    const int count = int(m_config.operationBar.runs.size());
    for (int i = 0; i < count && i < m_config.segmentKeys.size(); ++i) {
        const int key = m_config.segmentKeys.at(i);
        const auto it = m_config.drawnOperationBar.runs.constFind(key);
        // A key missing from the drawn bar is skipped without moving previousEnd, so its time
        // becomes part of the gap before the next block.
        if (it == m_config.drawnOperationBar.runs.constEnd())
            continue;
        const OperationSegment &run = *it;
        x += widthOf(previousEnd, run.first);
        const double runWidth = widthOf(run.first, run.last);
        RunBlock block;
        block.key = key;
        block.rect = QRectF(x, 0, runWidth, kStripHeight);
        block.interaction = run.engiEvent.value_or(QString()) == QStringLiteral("4");
        const WorkBarSelection &s = m_config.selection;
        // A run is marked only when it lies wholly inside the selection, both ends included. The
        // division turns milliseconds into the selection's seconds.
        block.selected = s.active && run.first / 1000 >= s.start && run.last / 1000 <= s.end;
        block.tooltip = utcTime(run.first) + QStringLiteral(" às ") + utcTime(run.last) + QLatin1Char('\n')
            + run.firstHM.displayText() + QStringLiteral(" h até ") + run.lastHM.displayText() + QStringLiteral(" h");
        blocks.append(block);
        x += runWidth;
        previousEnd = run.last;
    }
    return blocks;
}

QRectF ProgressWorkedChart::eventIconRect(int index) const
{
    // The index must be valid, as at() does not accept one out of range.
    const EventMarker &m = m_config.eventMarkers.at(index);
    return QRectF(xOf(m.timestamp) - 0.01 * width(), kIconTop, kIconSize, kIconSize);
}

QString ProgressWorkedChart::eventTooltip(int index) const
{
    const EventMarker &m = m_config.eventMarkers.at(index);
    return m.title + QLatin1Char('\n') + m.text;
}

QRectF ProgressWorkedChart::dragWindowRect() const
{
    if (!m_dragStartX || !m_dragEndX)
        return {};
    const double left = std::min(*m_dragStartX, *m_dragEndX);
    const double right = std::max(*m_dragStartX, *m_dragEndX);
    return QRectF(left, kStripHeight, right - left, kDragHeight);
}

// Call this only when both drag ends are set; they are read without a test.
WorkBarSelection ProgressWorkedChart::dragSelection() const
{
    // A drag that ends left of where it started selects the same window as its mirror.
    const qint64 a = secondsAt(*m_dragStartX);
    const qint64 b = secondsAt(*m_dragEndX);
    return {true, std::min(a, b), std::max(a, b)};
}

void ProgressWorkedChart::report(const WorkBarSelection &selection)
{
    if (m_config.onWorkBarSelect)
        m_config.onWorkBarSelect(selection);
}

void ProgressWorkedChart::startDrag(double x)
{
    // Reports a default-made selection before the new start is stored. With the old end dropped,
    // no drag area is drawn until updateDrag supplies one.
    report({});
    m_dragStartX = x;
    m_dragEndX.reset();
    update();
}

void ProgressWorkedChart::updateDrag(double x)
{
    // The report goes out before the new x is stored, so it trails by one step. A drag from 100
    // over 120 and 140 to 160 reports nothing, then 100 to 120, then 100 to 140; endDrag adds 100
    // to 160.
    if (m_dragStartX && m_dragEndX)
        report(dragSelection());
    m_dragEndX = x;
    update();
}

void ProgressWorkedChart::endDrag()
{
    // The ends are kept after the last report, so the area stays painted until another drag starts
    // or a tap clears it.
    if (m_dragStartX && m_dragEndX)
        report(dragSelection());
}

void ProgressWorkedChart::tapRun(int index)
{
    // While a selection is active, a tap on any run only clears it, whatever the index; selecting
    // a run takes another tap.
    if (m_config.selection.active) {
        report({});
        m_dragStartX.reset();
        m_dragEndX.reset();
        update();
        return;
    }
    // Also catches the -1 that indexOf returns for a key it does not find.
    if (index < 0 || index >= m_config.segmentKeys.size())
        return;
    const auto it = m_config.operationBar.runs.constFind(m_config.segmentKeys.at(index));
    if (it == m_config.operationBar.runs.constEnd())
        return;
    // The times come from operationBar, while the blocks on screen are built from
    // drawnOperationBar.
    report({true, it->first / 1000, it->last / 1000});
}

void ProgressWorkedChart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    // The colours at 2 and 3 are used below, so the list needs at least four entries.
    const QList<QColor> &theme = themeQuorvaneColor();

    for (const RunBlock &block : runBlocks()) {
        QPainterPath path;
        path.addRoundedRect(block.rect, 2, 2);
        p.fillPath(path, block.interaction ? kInteractionGrey : theme.at(3));
        if (block.selected) {
            p.setPen(QPen(kSelectedBorder, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
    }

    const int cells = hourCellCount();
    const double cellWidth = w / cells;
    const QStringList labels = hourLabels();
    QFont labelFont = font();
    labelFont.setPointSizeF(9);
    p.setFont(labelFont);
    // Smoothing would blur the thin grid lines, so it is off for the grid and on again for the
    // icons and the drag area.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < cells; ++i) {
        const double left = i * cellWidth;
        p.setPen(QPen(QColor(0xBD, 0xBD, 0xBD), 0.5));
        p.drawLine(QPointF(left, kStripHeight), QPointF(left, kStripHeight + kCellHeight));
        p.drawLine(QPointF(left + cellWidth - 0.5, kStripHeight), QPointF(left + cellWidth - 0.5, kStripHeight + kCellHeight));
        p.drawLine(QPointF(left, kStripHeight + kCellHeight), QPointF(left + cellWidth, kStripHeight + kCellHeight));
        p.setPen(Qt::gray);
        p.drawText(QRectF(left, kStripHeight + kCellHeight, cellWidth, 14), Qt::AlignLeft | Qt::AlignTop, labels.at(i));
    }
    p.setRenderHint(QPainter::Antialiasing, true);

    // Later markers are painted over earlier ones; the tooltip search relies on this order.
    for (int i = 0; i < m_config.eventMarkers.size(); ++i) {
        const char32_t glyph = m_config.eventMarkers.at(i).type == kEventMarkerFence ? MaterialSymbol::gpsFixed : MaterialSymbol::frontLoader;
        p.drawPixmap(eventIconRect(i).topLeft(), materialPixmap(glyph, kIconSize, theme.at(2)));
    }

    const QRectF drag = dragWindowRect();
    if (m_dragStartX && m_dragEndX) {
        QColor fill = theme.at(2);
        fill.setAlphaF(0.3);
        QPainterPath path;
        path.addRoundedRect(drag, 3, 3);
        p.fillPath(path, fill);
        QFont small = font();
        small.setPointSizeF(8);
        p.setFont(small);
        p.setPen(Qt::white);
        const qint64 a = secondsAt(*m_dragStartX), b = secondsAt(*m_dragEndX);
        // secondsAt returns seconds and utcTime takes milliseconds. Sorting the two keeps the
        // earlier time on the left when the drag ran leftwards.
        p.drawText(drag.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, utcTime(std::min(a, b) * 1000));
        p.drawText(drag.adjusted(0, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter, utcTime(std::max(a, b) * 1000));
    }

    if (m_hoverX && m_hoverTime) {
        QFont hover = font();
        hover.setPointSizeF(10);
        p.setFont(hover);
        p.setPen(Qt::black);
        // This form of drawText takes the baseline, so adding the ascent puts the top of the text
        // at the strip's lower edge.
        p.drawText(QPointF(*m_hoverX - 40, kStripHeight + QFontMetricsF(hover).ascent()), *m_hoverTime);
    }
}

void ProgressWorkedChart::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressAt = event->position();
    m_dragging = false;
    m_pressedRun = -1;
    // Only a press on the strip can pick a run; any other leaves -1 and can become a drag.
    if (event->position().y() < kStripHeight) {
        const QList<RunBlock> blocks = runBlocks();
        for (int i = 0; i < blocks.size(); ++i)
            if (blocks.at(i).rect.contains(event->position()))
                m_pressedRun = i;
    }
}

void ProgressWorkedChart::mouseMoveEvent(QMouseEvent *event)
{
    const double x = event->position().x();
    m_hoverX = x;
    m_hoverTime = calculateTime(x, width());
    // The height of the press decides, not the pointer's present height, so a drag goes on when
    // the pointer strays up into the strip.
    if (m_pressAt && (event->buttons() & Qt::LeftButton) && m_pressAt->y() >= kStripHeight) {
        if (!m_dragging && std::abs(x - m_pressAt->x()) >= kDragSlop) {
            m_dragging = true;
            // The drag begins at the press, not where the slop was passed: pressing at 200 and
            // moving to 202 does nothing, and at 203 a drag from 200 starts.
            startDrag(m_pressAt->x());
        }
        if (m_dragging)
            updateDrag(x);
    }
    update();
}

void ProgressWorkedChart::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressAt)
        return QWidget::mouseReleaseEvent(event);
    if (m_dragging) {
        endDrag();
    } else if (m_pressedRun >= 0) {
        // Rebuilt because the config or the width may have changed since the press; the stored
        // index and the position are therefore checked again. A release off the pressed block is
        // no tap.
        const QList<RunBlock> blocks = runBlocks();
        if (m_pressedRun < blocks.size() && blocks.at(m_pressedRun).rect.contains(event->position())) {
            // runBlocks skips keys the drawn bar lacks; the tap names the run by its place.
            tapRun(int(m_config.segmentKeys.indexOf(blocks.at(m_pressedRun).key)));
        }
    }
    m_pressAt.reset();
    m_dragging = false;
    m_pressedRun = -1;
}

void ProgressWorkedChart::leaveEvent(QEvent *event)
{
    m_hoverX.reset();
    m_hoverTime.reset();
    update();
    QWidget::leaveEvent(event);
}

bool ProgressWorkedChart::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        QString text;
        // Searches from the last marker back, so that where icons overlap, the one painted on top
        // gives the text.
        for (int i = int(m_config.eventMarkers.size()) - 1; i >= 0 && text.isEmpty(); --i)
            if (eventIconRect(i).contains(help->pos()))
                text = eventTooltip(i);
        // Runs are asked only when no icon was hit, so an icon takes precedence over a block it
        // covers.
        if (text.isEmpty()) {
            for (const RunBlock &block : runBlocks())
                if (block.rect.contains(help->pos()))
                    text = block.tooltip;
        }
        if (text.isEmpty()) {
            QToolTip::hideText();
            // Ignoring the event lets Qt offer the tooltip to the parent widget.
            event->ignore();
        } else {
            showCentredToolTip(help->globalPos(), text, this);
        }
        return true;
    }
    return QWidget::event(event);
}
