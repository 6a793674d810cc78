/*
 * Draws bar and line charts by hand and puts them in titled cards. A card picks either a chart or
 * the empty state when it is built, and hands the chart its list in reverse order. The chart's
 * setter stores new data and restarts an animation that moves m_progress from 0 to 1 and repaints
 * at each step. Painting and the line chart's tooltips take their positions from the same geometry
 * methods, barRect and pointPosition, so what is drawn and what is hit agree. Values go through
 * finiteY, which keeps anything that is not a finite number out of the scales.
 */
#include "components/custom_charts.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

const QColor kBarColour = QColor::fromRgba(0xFF50EEC3);
const QColor kLineColour = QColor::fromRgba(0xFF001DB8);
const QColor kAxisGrey = QColor::fromRgba(0xFF9E9E9E);

// The point's value when it is a finite number.
std::optional<double> finiteY(const ChartPoint &point)
{
    const qv::Value v = point.value(QStringLiteral("toY"));
    if (!v.isNumber())
        return std::nullopt;
    const double y = v.toDouble();
    // One infinite value would make the axis endless, and a NaN would spoil the coordinates
    // computed from it.
    if (!std::isfinite(y))
        return std::nullopt;
    return y;
}

QString pointTitle(const ChartPoint &point)
{
    return point.value(QStringLiteral("title")).toString();
}

// Both charts move from the old values to the new ones in straight steps over `ms`.
QVariantAnimation *makeAnimation(QWidget *owner, int ms, double *progress)
{
    auto *animation = new QVariantAnimation(owner);
    animation->setDuration(ms);
    animation->setEasingCurve(QEasingCurve::Linear);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The pointer leads to a member of the owner. The owner is also the animation's parent and the
    // connection's context, so nothing writes through it after the owner is gone. The animation is
    // not started here, so a new chart appears finished, with its progress at 1.
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner, [owner, progress](const QVariant &v) {
        *progress = v.toDouble();
        owner->update();
    });
    return animation;
}

void drawBottomBorder(QPainter &p, const QRectF &plot)
{
    QPen pen(kAxisGrey);
    pen.setWidthF(0.5);
    p.setPen(pen);
    p.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
}

// The nearest whole number, halves away from zero (12.5 gives 13).
QString wholeText(double value)
{
    return QString::number(std::llround(value));
}

} // namespace

ChartEmptyState::ChartEmptyState(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chartEmptyState"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // The equal stretches here and at the end keep the picture and the text together in the middle
    // of the height.
    column->addStretch(1);
    auto *image = new SvgImageView(QStringLiteral("assets/images/no_data.svg"), QSize(80, 80), std::nullopt, this);
    column->addWidget(image, 0, Qt::AlignHCenter);
    auto *text = new QLabel(QStringLiteral("Ainda não há dados para serem exibidos."), this);
    text->setObjectName(QStringLiteral("chartEmptyText"));
    text->setFont(ViewStyle::font(14));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

// ----- bars

BarChartWidget::BarChartWidget(const QList<ChartPoint> &chartPoints, QWidget *parent)
    : QWidget(parent), m_points(chartPoints)
{
    setObjectName(QStringLiteral("BarChartWidget"));
    m_animation = makeAnimation(this, 150, &m_progress);
    // The start heights equal the targets, with one entry for each point; setChartPoints keeps the
    // two lists the same length.
    for (const ChartPoint &point : m_points)
        m_from.append(finiteY(point).value_or(0));
}

void BarChartWidget::setChartPoints(const QList<ChartPoint> &chartPoints)
{
    // The heights now on screen must be read before m_points, m_from and m_progress change, as
    // animatedValue uses all three. An interrupted animation then goes on from where the bars
    // stand: a bar halfway from 10 to 20 starts its next move at 15.
    QList<double> shown;
    for (int i = 0; i < m_points.size(); ++i)
        shown.append(animatedValue(i));
    m_points = chartPoints;
    m_from.clear();
    // Old and new bars are matched by position, not by title. Bars beyond the old count grow from
    // 0.
    for (int i = 0; i < m_points.size(); ++i)
        m_from.append(i < shown.size() ? shown.at(i) : 0.0);
    m_progress = 0;
    m_animation->stop();
    m_animation->start();
    update();
}

double BarChartWidget::getMaxY() const
{
    double top = 0;
    // Starting at 0 keeps the top at 0 when all values are negative, and a value that is not
    // finite counts as 0.
    for (const ChartPoint &point : m_points)
        top = std::max(top, finiteY(point).value_or(0));
    return top;
}

QStringList BarChartWidget::barTouchData() const
{
    // Holds one entry per point, even for points without a bar, because paintEvent looks labels up
    // by the point's index.
    QStringList labels;
    for (const ChartPoint &point : m_points) {
        const auto y = finiteY(point);
        labels.append(y ? wholeText(*y) : QString());
    }
    return labels;
}

QString BarChartWidget::getTitles(double value) const
{
    // Only whole positions have a title: 1.5 is floored to 1, differs from it and gives an empty
    // text. NaN fails the same comparison.
    const double index = std::floor(value);
    if (index != value || index < 0 || index >= m_points.size())
        return {};
    return pointTitle(m_points.at(int(index)));
}

double BarChartWidget::barWidth() const
{
    if (m_points.isEmpty())
        return 0;
    // Measures the top-level window, not this widget. In a window 1000 wide, 7 points give bars of
    // 0.35 * 1000 / 7 = 50.
    const QWidget *top = window();
    return 0.35 * top->width() / double(m_points.size());
}

double BarChartWidget::animatedValue(int index) const
{
    const double to = finiteY(m_points.at(index)).value_or(0);
    const double from = index < m_from.size() ? m_from.at(index) : to;
    // Going from 10 to 20, a progress of 0.25 gives 12.5.
    return from + (to - from) * m_progress;
}

QRectF BarChartWidget::plotArea() const
{
    // Room for the value labels above the tallest bar and for the titles' band under the axis.
    const double labelRoom = QFontMetricsF(ViewStyle::font(12)).height() + 8;
    // The 5 and 22 are the gap and the height of the title band in paintEvent, and the 8 in
    // labelRoom is the gap between a bar and its value, so these numbers must change together. In
    // a very small widget the height stops at 0 instead of going negative.
    return QRectF(0, labelRoom, width(), std::max(0.0, height() - labelRoom - 5 - 22));
}

QRectF BarChartWidget::barRect(int index) const
{
    if (index < 0 || index >= m_points.size() || !finiteY(m_points.at(index)))
        return {};
    const QRectF plot = plotArea();
    // Negative values pull the bottom of the scale below 0; otherwise it stays at 0. Both ends
    // come from the target values, so the scale does not move during an animation.
    double bottom = 0;
    for (const ChartPoint &point : m_points)
        bottom = std::min(bottom, finiteY(point).value_or(0));
    const double top = getMaxY();
    const double range = top - bottom;
    const double slot = plot.width() / double(m_points.size());
    // The window can be much wider than the chart, so the width is capped at the slot to keep
    // neighbours from overlapping. With a window of 1200, a plot of 300 and 4 points, 105 is cut
    // to 75.
    const double w = std::min(barWidth(), slot);
    const double centre = plot.left() + slot * (index + 0.5);
    const double value = animatedValue(index);
    // An all-zero list keeps flat bars on the axis instead of dividing by a zero range.
    const double scale = range > 0 ? plot.height() / range : 0;
    // The zero line rises above the plot's bottom when there are negative values. For 30 and -10
    // on a height of 200 the scale is 5, zero lies 50 above the bottom, the first bar rises 150 to
    // the plot's top and the second hangs 50 down to its bottom.
    const double zeroY = plot.bottom() + bottom * scale;
    const double y = zeroY - value * scale;
    // Taking the smaller y as the top gives a bar below zero a proper rectangle too, with no
    // negative height.
    return QRectF(QPointF(centre - w / 2, std::min(y, zeroY)), QPointF(centre + w / 2, std::max(y, zeroY)));
}

void BarChartWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF plot = plotArea();
    const double slot = m_points.isEmpty() ? 0 : plot.width() / double(m_points.size());
    const QStringList values = barTouchData();
    for (int i = 0; i < m_points.size(); ++i) {
        const QRectF bar = barRect(i);
        // isNull is true only when width and height are both 0. A bar of value 0 has a width, so
        // it keeps its label; isEmpty would drop it.
        if (!bar.isNull()) {
            QPainterPath path;
            path.addRoundedRect(bar, 2, 2);
            p.fillPath(path, kBarColour);
            p.setPen(Qt::black);
            p.setFont(ViewStyle::font(12));
            const double labelHeight = QFontMetricsF(p.font()).height();
            p.drawText(QRectF(bar.center().x() - slot / 2, bar.top() - 8 - labelHeight, slot, labelHeight),
                       Qt::AlignHCenter | Qt::AlignBottom, values.at(i));
        }
        // Outside the test above, so a point without a bar still gets its title and keeps its
        // slot.
        p.setPen(kAxisGrey);
        p.setFont(ViewStyle::font(10));
        p.drawText(QRectF(plot.left() + slot * i, plot.bottom() + 5, slot, 22), Qt::AlignHCenter | Qt::AlignTop,
                   getTitles(i));
    }
    drawBottomBorder(p, plot);
}

bool BarChartWidget::event(QEvent *event)
{
    // The window's width sets the bars' width, so a resized window must redraw them.
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
        update();
    return QWidget::event(event);
}

// ----- lines

LineChartWidget::LineChartWidget(const QList<ChartSeries> &chartSeries, QWidget *parent)
    : QWidget(parent), m_series(chartSeries)
{
    setObjectName(QStringLiteral("LineChartWidget"));
    setMouseTracking(true);
    m_animation = makeAnimation(this, 250, &m_progress);
}

void LineChartWidget::setChartSeries(const QList<ChartSeries> &chartSeries)
{
    m_series = chartSeries;
    // Old values are not kept here: at progress 0 the points lie on the axis and rise from there
    // to their new places, whereas the bars move on from their old heights.
    m_progress = 0;
    m_animation->stop();
    m_animation->start();
    update();
}

double LineChartWidget::getMaxY() const
{
    double top = 0;
    for (const ChartSeries &series : m_series)
        for (const ChartPoint &point : series)
            top = std::max(top, finiteY(point).value_or(0));
    return top;
}

double LineChartWidget::getMaxX() const
{
    qsizetype longest = 0;
    for (const ChartSeries &series : m_series)
        longest = std::max(longest, series.size());
    return longest > 0 ? double(longest - 1) : 0.0;
}

QList<double> LineChartWidget::leftAxisValues() const
{
    const double top = getMaxY();
    QList<double> values{0};
    // The strict comparison keeps a top that is a multiple of 10 from being listed twice: 30 gives
    // 0, 10, 20, 30, and 34 gives 0, 10, 20, 30, 34. A top of 0 leaves the single value 0.
    for (double v = 10; v < top; v += 10)
        values.append(v);
    if (top > 0)
        values.append(top);
    return values;
}

QString LineChartWidget::leftTitleWidgets(double value) const
{
    const double top = getMaxY();
    if (value < 0 || value > top)
        return {};
    // The exact comparison with the top works because leftAxisValues passes on the very number
    // getMaxY returned. That end is rounded for display, so 34.6 reads 35.
    if (value == 0 || value == top || std::fmod(value, 10.0) == 0)
        return QString::number(value, 'f', 0);
    return {};
}

QString LineChartWidget::bottomTitleWidgets(double value) const
{
    // Titles come from the first series alone; where another series is longer, its further points
    // have none.
    const double index = std::floor(value);
    if (index != value || index < 0 || m_series.isEmpty() || index >= m_series.first().size())
        return {};
    return pointTitle(m_series.first().at(qsizetype(index)));
}

QRectF LineChartWidget::plotArea() const
{
    const double half = QFontMetricsF(ViewStyle::font(12)).height() / 2;
    // Leaves 40 on the left for the value labels, 10 and 32 below for the gap and the titles, and
    // half a label's height on top, because the topmost label is centred on the plot's upper edge.
    // paintEvent repeats these numbers.
    return QRectF(40, half, std::max(0.0, width() - 40.0 - 16), std::max(0.0, height() - half - 10 - 32));
}

std::optional<QPointF> LineChartWidget::pointPosition(int series, int index) const
{
    if (series < 0 || series >= m_series.size() || index < 0 || index >= m_series.at(series).size())
        return std::nullopt;
    const auto y = finiteY(m_series.at(series).at(index));
    if (!y)
        return std::nullopt;
    const QRectF plot = plotArea();
    const double maxX = getMaxX();
    const double maxY = getMaxY();
    // Points are spaced by index over the longest series: with 5 points on a width of 400, index 1
    // lies 100 from the left. A lone point sits at the left edge, which also avoids dividing by 0.
    const double x = maxX > 0 ? plot.left() + plot.width() * index / maxX : plot.left();
    // An all-zero chart keeps its points on the axis.
    const double fraction = maxY > 0 ? *y / maxY : 0;
    // A value of 15 under a top of 60 lies a quarter up, 50 on a height of 200, and only 25 when
    // the animation is halfway.
    return QPointF(x, plot.bottom() - plot.height() * fraction * m_progress);
}

void LineChartWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF plot = plotArea();
    const double maxY = getMaxY();

    p.setPen(Qt::black);
    p.setFont(ViewStyle::font(12));
    const double labelHeight = QFontMetricsF(p.font()).height();
    for (double v : leftAxisValues()) {
        // The scale matches pointPosition but leaves out m_progress, so the labels stand still
        // while the lines rise.
        const double y = maxY > 0 ? plot.bottom() - plot.height() * v / maxY : plot.bottom();
        p.drawText(QRectF(0, y - labelHeight / 2, 40, labelHeight), Qt::AlignCenter, leftTitleWidgets(v));
    }
    const int columns = int(getMaxX()) + 1;
    p.setPen(kAxisGrey);
    p.setFont(ViewStyle::font(10));
    // Also the width of each title's box, centred on its point, so neighbouring boxes meet without
    // overlapping. A single column gets the full width.
    const double step = columns > 1 ? plot.width() / (columns - 1) : plot.width();
    for (int i = 0; i < columns; ++i) {
        const QString text = bottomTitleWidgets(i);
        if (text.isEmpty())
            continue;
        const double x = columns > 1 ? plot.left() + step * i : plot.left();
        p.drawText(QRectF(x - step / 2, plot.bottom() + 10, step, 32), Qt::AlignHCenter | Qt::AlignTop, text);
    }

    QPen pen(kLineColour);
    pen.setWidthF(2);
    for (int s = 0; s < m_series.size(); ++s) {
        // Points without a position are left out, so the line runs straight from the point before
        // a gap to the point after it.
        QPolygonF line;
        for (int j = 0; j < m_series.at(s).size(); ++j)
            if (const auto at = pointPosition(s, j))
                line.append(*at);
        // Set again for every series, because drawing the dots switches to no pen and a filled
        // brush.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(line);
        p.setPen(Qt::NoPen);
        p.setBrush(kLineColour);
        for (const QPointF &at : line)
            p.drawEllipse(at, 3, 3);
    }
    drawBottomBorder(p, plot);
}

bool LineChartWidget::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const QPoint at = static_cast<QHelpEvent *>(event)->pos();
    const QPoint global = static_cast<QHelpEvent *>(event)->globalPos();
    // Both the reach of a tooltip, 10 pixels from a point, and the nearest distance found so far.
    // On a tie the later point wins, as the comparison lets equal distances through.
    double best = 10.0;
    QString text;
    for (int s = 0; s < m_series.size(); ++s)
        for (int j = 0; j < m_series.at(s).size(); ++j) {
            const auto position = pointPosition(s, j);
            if (!position)
                continue;
            const double distance = QLineF(*position, QPointF(at)).length();
            if (distance <= best) {
                best = distance;
                const ChartPoint &point = m_series.at(s).at(j);
                // The value can be read without a test because pointPosition returned a place,
                // which it does only for finite values. With an empty title the text starts with a
                // line break, which the trimming below removes.
                text = QStringLiteral("%1\n%2").arg(pointTitle(point), QString::number(*finiteY(point), 'f', 1));
            }
        }
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(global, text.trimmed(), this);
    return true;
}

// ----- cards

ChartCard::ChartCard(const QString &title, QWidget *content, QWidget *parent) : QFrame(parent), m_content(content)
{
    setObjectName(QStringLiteral("chartCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 10);
    column->setSpacing(0);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("chartTitle"));
    heading->setFont(ViewStyle::font(16, QFont::Bold));
    heading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    heading->setFixedHeight(70);
    column->addWidget(heading);
    // The card takes ownership of the content, which may arrive without a parent but must not be
    // null.
    content->setParent(this);
    column->addWidget(content, 1);
}

QString ChartCard::title() const
{
    // The title is kept only in the label and found by its object name, so that name must stay the
    // same as in the constructor; a failed lookup would be dereferenced.
    return findChild<QLabel *>(QStringLiteral("chartTitle"))->text();
}

namespace {

template<class T>
QList<T> reversed(const QList<T> &list)
{
    return QList<T>(list.crbegin(), list.crend());
}

} // namespace

// The content is made without a parent because the base class is not built yet; ChartCard adopts
// it. Only an empty list brings the empty state: points without any finite value still make a
// chart, with titles and no bars. The reversal happens here alone, so a later setChartPoints on
// chart() shows its list in the order given.
SimpleBarChart::SimpleBarChart(const QList<ChartPoint> &chartPoints, const QString &chartTitle, QWidget *parent)
    : ChartCard(chartTitle,
                chartPoints.isEmpty() ? static_cast<QWidget *>(new ChartEmptyState)
                                      : new BarChartWidget(reversed(chartPoints)),
                parent)
{
}

BarChartWidget *SimpleBarChart::chart() const
{
    return qobject_cast<BarChartWidget *>(content());
}

// The title passed in is ignored in favour of the fixed one. After the reversal the last series
// given is drawn first, beneath the others, and supplies the titles under the axis. A list that
// holds only empty series still makes a chart.
SimpleLineChart::SimpleLineChart(const QList<ChartSeries> &chartSeries, const QString &, QWidget *parent)
    : ChartCard(QStringLiteral("Eficiência total média (%)"),
                chartSeries.isEmpty() ? static_cast<QWidget *>(new ChartEmptyState)
                                      : new LineChartWidget(reversed(chartSeries)),
                parent)
{
}

LineChartWidget *SimpleLineChart::chart() const
{
    return qobject_cast<LineChartWidget *>(content());
}
