/*
 * Tests the bar and line chart cards and the widgets that draw inside them. A card picks its title
 * and then either shows the empty state, with a null chart(), or builds a chart widget. The cards
 * reverse the list they are given before handing it on, so tests that go through a card expect the
 * last item first, while tests that build a widget directly expect the order as given. Much of the
 * rest pins down odd values: zero, negative, NaN and infinite.
 */
#include "components/custom_charts.h"

#include <support/test_support.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

ChartPoint point(const QString &title, double y)
{
    return ChartPoint{{QStringLiteral("toY"), y}, {QStringLiteral("title"), title}, {QStringLiteral("sum"), 1.0}};
}

// Titles count from 0 and values rise by tens: series(3, "s") gives s0, s1, s2 with 10, 20, 30. A
// series of 5 therefore peaks at 50, which the axis checks rely on.
ChartSeries series(int length, const QString &prefix)
{
    ChartSeries s;
    for (int i = 0; i < length; ++i)
        s.append(point(prefix + QString::number(i), 10.0 * (i + 1)));
    return s;
}

QString cardTitle(const QWidget &card)
{
    return card.findChild<QLabel *>(QStringLiteral("chartTitle"))->text();
}

// False both when the label is absent and when it holds another text, so it can be used on cards
// that do have a chart.
bool showsEmptyState(const QWidget &card)
{
    auto *text = card.findChild<QLabel *>(QStringLiteral("chartEmptyText"));
    return text && text->text() == QStringLiteral("Ainda não há dados para serem exibidos.");
}

} // namespace

TEST(BarChart, EmptyListShowsTitleAndEmptyState)
{
    SimpleBarChart card({}, QStringLiteral("Operação total diária (h)"));
    EXPECT_EQ(cardTitle(card), QStringLiteral("Operação total diária (h)"));
    EXPECT_TRUE(showsEmptyState(card));
    EXPECT_EQ(card.chart(), nullptr);
}

TEST(BarChart, LastPointBecomesLeftmostBar)
{
    SimpleBarChart card({point("A", 1), point("B", 2), point("C", 3)}, QStringLiteral("Ranking operação total (h)"));
    ASSERT_NE(card.chart(), nullptr);
    EXPECT_FALSE(showsEmptyState(card));
    const BarChartWidget *chart = card.chart();
    EXPECT_EQ(chart->getTitles(0), QStringLiteral("C"));
    EXPECT_EQ(chart->getTitles(1), QStringLiteral("B"));
    EXPECT_EQ(chart->getTitles(2), QStringLiteral("A"));
    // Positions past the last bar, or between two bars as in the next check, give an empty title
    // instead of the nearest one.
    EXPECT_EQ(chart->getTitles(3), QString());
    EXPECT_EQ(chart->getTitles(0.5), QString());
    EXPECT_EQ(chart->barTouchData(), (QStringList{"3", "2", "1"}));

    // Bar rectangles depend on the widget's size, so the card is sized and shown before they are
    // compared.
    card.resize(600, 300);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    // Bars stand left to right in list order and the tallest reaches the top of the plot.
    EXPECT_LT(chart->barRect(0).center().x(), chart->barRect(1).center().x());
    EXPECT_LT(chart->barRect(1).center().x(), chart->barRect(2).center().x());
    EXPECT_GT(chart->barRect(0).height(), chart->barRect(2).height());
}

struct RoundingCase
{
    double y;
    const char *label;
};

class BarLabels : public ::testing::TestWithParam<RoundingCase>
{
};

TEST_P(BarLabels, ValueRoundedToWholeNumber)
{
    BarChartWidget chart({point("x", GetParam().y)});
    EXPECT_EQ(chart.barTouchData(), QStringList{QString::fromLatin1(GetParam().label)});
}

INSTANTIATE_TEST_SUITE_P(Values, BarLabels,
                         ::testing::Values(RoundingCase{12.5, "13"}, RoundingCase{12.49, "12"}, RoundingCase{0.0, "0"},
                                           RoundingCase{7.0, "7"}, RoundingCase{99.51, "100"}));

TEST(BarChart, BarWidthSharesThirtyFivePercentOfTheWindow)
{
    QWidget window;
    window.resize(1000, 600);
    QList<ChartPoint> points;
    for (int i = 0; i < 10; ++i)
        points.append(point(QString::number(i), i));
    auto *chart = new BarChartWidget(points, &window);
    chart->setGeometry(0, 0, 500, 300);
    // 35% of the 1000 px window shared by 10 bars is 1000 * 0.35 / 10 = 35. Taking the chart's own
    // 500 px instead would give 17.5.
    EXPECT_DOUBLE_EQ(chart->barWidth(), 35.0);
}

TEST(BarChart, AllZeroValuesKeepAFiniteAxisAndFlatBars)
{
    QWidget window;
    window.resize(800, 400);
    auto *chart = new BarChartWidget({point("a", 0), point("b", 0)}, &window);
    chart->setGeometry(0, 0, 400, 300);
    // With a top of 0, scaling a bar as value over top would be 0 / 0, so the geometry must stay
    // finite without that division.
    EXPECT_EQ(chart->getMaxY(), 0.0);
    for (int i = 0; i < 2; ++i) {
        const QRectF bar = chart->barRect(i);
        EXPECT_TRUE(std::isfinite(bar.top()) && std::isfinite(bar.bottom()));
        EXPECT_EQ(bar.height(), 0.0);
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Grabbing renders the widget, which runs the painting code on the zero axis too.
    EXPECT_FALSE(chart->grab().isNull());
}

TEST(BarChart, NonFiniteValuesAreSkipped)
{
    QWidget window;
    window.resize(800, 400);
    auto *chart = new BarChartWidget({point("a", std::numeric_limits<double>::quiet_NaN()), point("b", 4),
                                      point("c", std::numeric_limits<double>::infinity())},
                                     &window);
    chart->setGeometry(0, 0, 400, 300);
    EXPECT_EQ(chart->getMaxY(), 4.0);
    // A skipped point keeps its slot: its label is empty and its rectangle null, but its title
    // stays and "b" remains at index 1. Dropping it from the list would shift the later bars under
    // the wrong titles.
    EXPECT_EQ(chart->barTouchData(), (QStringList{QString(), "4", QString()}));
    EXPECT_TRUE(chart->barRect(0).isNull());
    EXPECT_FALSE(chart->barRect(1).isNull());
    EXPECT_EQ(chart->getTitles(0), QStringLiteral("a"));
}

TEST(BarChart, NegativeValuesGiveATopOfZero)
{
    // The top never falls below the zero line; the plain maximum of -3 and -1 would be -1.
    BarChartWidget chart({point("a", -3), point("b", -1)});
    EXPECT_EQ(chart.getMaxY(), 0.0);
}

TEST(LineChart, TitleIsAlwaysEfficiency)
{
    // The title passed in is ignored, unlike on the bar card.
    SimpleLineChart card({series(2, "d")}, QStringLiteral("Operação total diária (h)"));
    EXPECT_EQ(cardTitle(card), QStringLiteral("Eficiência total média (%)"));
}

TEST(LineChart, NoSeriesShowsEmptyStateButOneEmptySeriesDrawsAnEmptyPlot)
{
    SimpleLineChart none({}, QString());
    EXPECT_TRUE(showsEmptyState(none));
    EXPECT_EQ(none.chart(), nullptr);

    // A list holding one empty series is not an empty list, so the card builds a plot, and its
    // axes and labels must cope with having no points.
    SimpleLineChart empty({ChartSeries{}}, QString());
    EXPECT_FALSE(showsEmptyState(empty));
    ASSERT_NE(empty.chart(), nullptr);
    EXPECT_EQ(empty.chart()->getMaxX(), 0.0);
    EXPECT_EQ(empty.chart()->getMaxY(), 0.0);
    EXPECT_EQ(empty.chart()->bottomTitleWidgets(0), QString());
}

TEST(LineChart, LabelsComeFromTheFirstSeriesAfterReversal)
{
    // Given 3 then 5, the series of 5 is first after the reversal: every position has a label.
    SimpleLineChart shortFirst({series(3, "s"), series(5, "l")}, QString());
    const LineChartWidget *chart = shortFirst.chart();
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->getMaxX(), 4.0);
    EXPECT_EQ(chart->getMaxY(), 50.0);
    for (int x = 0; x <= 4; ++x)
        EXPECT_EQ(chart->bottomTitleWidgets(x), QStringLiteral("l%1").arg(x));

    // Given 5 then 3, the labels at 3 and 4 stay empty.
    SimpleLineChart longFirst({series(5, "l"), series(3, "s")}, QString());
    const LineChartWidget *other = longFirst.chart();
    // The axis still spans the longest series, 5 points at 0 to 4, although the labels now come
    // from the one with 3.
    EXPECT_EQ(other->getMaxX(), 4.0);
    EXPECT_EQ(other->bottomTitleWidgets(2), QStringLiteral("s2"));
    EXPECT_EQ(other->bottomTitleWidgets(3), QString());
    EXPECT_EQ(other->bottomTitleWidgets(4), QString());
}

TEST(LineChart, LeftLabelsAtTensAndBothEnds)
{
    // The top is 35, which is labelled although it is not a multiple of ten; 40 is a multiple but
    // lies above the top, so it gets nothing.
    LineChartWidget chart({ChartSeries{point("a", 0), point("b", 35)}});
    EXPECT_EQ(chart.leftTitleWidgets(0), QStringLiteral("0"));
    EXPECT_EQ(chart.leftTitleWidgets(10), QStringLiteral("10"));
    EXPECT_EQ(chart.leftTitleWidgets(30), QStringLiteral("30"));
    EXPECT_EQ(chart.leftTitleWidgets(35), QStringLiteral("35"));
    EXPECT_EQ(chart.leftTitleWidgets(15), QString());
    EXPECT_EQ(chart.leftTitleWidgets(40), QString());
}

TEST(LineChart, AllZeroAndNonFinitePointsStayOnAFiniteAxis)
{
    LineChartWidget chart({ChartSeries{point("a", 0), point("b", std::numeric_limits<double>::quiet_NaN()),
                                       point("c", 0)}});
    chart.resize(400, 300);
    EXPECT_EQ(chart.getMaxY(), 0.0);
    const auto first = chart.pointPosition(0, 0);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(std::isfinite(first->y()));
    // The NaN point has no position, yet it still counts as index 1, so the point after it is
    // found at index 2.
    EXPECT_FALSE(chart.pointPosition(0, 1).has_value());
    EXPECT_TRUE(chart.pointPosition(0, 2).has_value());
}
