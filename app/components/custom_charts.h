#pragma once

#include <qv/value.h>

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QVariantAnimation;

// One bar or line point: "toY" (double, the height or value) and "title" (the label under it).
// Other keys are ignored.
using ChartPoint = qv::RecordMap;
using ChartSeries = QList<ChartPoint>;

// The picture and text the chart cards show when they have nothing to draw.
class ChartEmptyState : public QWidget
{
    Q_OBJECT
public:
    explicit ChartEmptyState(QWidget *parent = nullptr);
};

// The bars of a chart card: one mint bar per point at its place in the list, the value above each
// bar rounded to a whole number and the point's title under it. Only the bottom border is drawn.
// A value that is not a finite number gives no bar and no value label; the title stays.
class BarChartWidget : public QWidget
{
    Q_OBJECT
public:
    explicit BarChartWidget(const QList<ChartPoint> &chartPoints, QWidget *parent = nullptr);

    void setChartPoints(const QList<ChartPoint> &chartPoints);
    const QList<ChartPoint> &chartPoints() const { return m_points; }

    // The top of the axis: the largest finite value, never below 0.
    double getMaxY() const;
    // The label above each bar, by position; empty for a bar that is not drawn.
    QStringList barTouchData() const;
    // The label under the bar at that position; empty outside the list.
    QString getTitles(double value) const;
    // Width of every bar: 0.35 of the application window's width shared among the bars.
    double barWidth() const;
    // The bar's rectangle as last laid out (empty when not drawn), for tooltips and tests.
    QRectF barRect(int index) const;

    QSize sizeHint() const override { return {400, 250}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QRectF plotArea() const;
    double animatedValue(int index) const;

    QList<ChartPoint> m_points;
    QList<double> m_from;
    double m_progress = 1.0;
    QVariantAnimation *m_animation = nullptr;
};

// The lines of a chart card: one blue line per series, point j at x = j, a dot at every point, value
// labels on the left axis, the first series' titles under the bottom axis, and a tooltip near a point.
class LineChartWidget : public QWidget
{
    Q_OBJECT
public:
    explicit LineChartWidget(const QList<ChartSeries> &chartSeries, QWidget *parent = nullptr);

    void setChartSeries(const QList<ChartSeries> &chartSeries);
    const QList<ChartSeries> &chartSeries() const { return m_series; }

    // The top of the y axis: the largest finite value of all series, never below 0.
    double getMaxY() const;
    // The end of the x axis: the length of the longest series minus 1, 0 for no points.
    double getMaxX() const;
    // The label at a value of the left axis: whole multiples of 10 and both ends, else empty.
    QString leftTitleWidgets(double value) const;
    // The label at a whole x: the title of the first series' point there, else empty.
    QString bottomTitleWidgets(double value) const;
    // Where a point is drawn, when it is (finite value); for tooltips and tests.
    std::optional<QPointF> pointPosition(int series, int index) const;

    QSize sizeHint() const override { return {400, 250}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QRectF plotArea() const;
    QList<double> leftAxisValues() const;

    QList<ChartSeries> m_series;
    double m_progress = 1.0;
    QVariantAnimation *m_animation = nullptr;
};

// A titled chart card: the title in bold at the top centre, the chart (or the empty state) below.
class ChartCard : public QFrame
{
    Q_OBJECT
public:
    ChartCard(const QString &title, QWidget *content, QWidget *parent = nullptr);
    QString title() const;
    QWidget *content() const { return m_content; }

private:
    QWidget *m_content = nullptr;
};

// The bar chart card; the last point of the list becomes the leftmost bar.
class SimpleBarChart : public ChartCard
{
    Q_OBJECT
public:
    SimpleBarChart(const QList<ChartPoint> &chartPoints, const QString &chartTitle, QWidget *parent = nullptr);
    // Null when the card shows the empty state.
    BarChartWidget *chart() const;
};

// The efficiency line chart card, always titled "Eficiência total média (%)"; the series are drawn in
// reverse order (the points of each keep theirs).
class SimpleLineChart : public ChartCard
{
    Q_OBJECT
public:
    SimpleLineChart(const QList<ChartSeries> &chartSeries, const QString &chartTitle, QWidget *parent = nullptr);
    // Null when the card shows the empty state.
    LineChartWidget *chart() const;
};
