/*
 * Tests the bar that lays a time window over its width and draws engine runs, hour cells, event
 * icons and a drag window on it. Pointer input is turned into selections, which go out through
 * onWorkBarSelect; the fixture collects them in a list. Tests compare that whole list, so the
 * order and the empty selections, which mean "cleared", count as much as the ranges. A selection
 * is marked on the runs once the owner passes it back with setConfig.
 */
#include "components/custom_charts_progress.h"
#include "components/view_test_support.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Milliseconds, as the runs, markers and window bounds take them. Selections and secondsAt work in
// seconds, hence the divisions by 1000 in the tests.
qint64 utcMs(int h, int m, int s = 0, int ms = 0)
{
    return QDateTime(QDate(2023, 11, 15), QTime(h, m, s, ms), Qt::UTC).toMSecsSinceEpoch();
}

// The event decides the colour: "1" and no event at all are drawn as ordinary runs, "4" as an
// interaction run. The two fixed readings, 1200.5 and 1201.25, reappear in the tooltip.
OperationSegment run(qint64 firstMs, qint64 lastMs, std::optional<QString> engiEvent = QStringLiteral("1"))
{
    return OperationSegment{qv::Value(1200.5), firstMs, engiEvent, qv::Value(1201.25), lastMs};
}

// A four-hour window, 08:00:00 to 11:59:59 UTC, with two engine runs and an interaction run.
ProgressWorkedChartConfig fourHours(QList<WorkBarSelection> *reports)
{
    ProgressWorkedChartConfig c;
    c.windowStart = utcMs(8, 0);
    c.windowEnd = utcMs(11, 59, 59);
    OperationBar bar;
    // The keys 0, 2 and 4 leave gaps on purpose of the checks: runBlocks is indexed 0, 1, 2 by
    // position, not by key.
    bar.runs.insert(0, run(utcMs(8, 30), utcMs(9, 0)));
    bar.runs.insert(2, run(utcMs(9, 30), utcMs(9, 45), QStringLiteral("4")));
    bar.runs.insert(4, run(utcMs(10, 0), utcMs(11, 0), std::nullopt));
    bar.firstTime = utcMs(8, 30) / 1000;
    bar.lastTime = utcMs(11, 0) / 1000;
    c.operationBar = bar;
    c.drawnOperationBar = bar;
    c.segmentKeys = bar.segmentKeys();
    // Copies of this config keep writing to the same list, so reports still arrive after a test
    // changes the config and sets it again.
    c.onWorkBarSelect = [reports](const WorkBarSelection &s) { reports->append(s); };
    return c;
}

struct BarFixture
{
    viewtest::HostWindow host{600, 200};
    QList<WorkBarSelection> reports;
    ProgressWorkedChart *bar = nullptr;

    explicit BarFixture(int width = 240)
    {
        // The fixed-size holder keeps the bar at exactly the given width, whatever the layout of
        // the wider host would do; pixel checks depend on it.
        auto *holder = new QWidget;
        bar = new ProgressWorkedChart(fourHours(&reports), holder);
        bar->setFixedWidth(width);
        holder->setFixedSize(width, 80);
        host.place(holder);
    }
    qint64 secondsAt(double x) const { return bar->secondsAt(x); }
};

struct CellCase
{
    qint64 start;
    qint64 end;
    int cells;
    QString firstLabel;
    QString lastLabel;
};

class HourCells : public ::testing::TestWithParam<CellCase>
{
};

// The window's end is its last second, not the next hour: 08:00:00 to 11:59:59 gives 4 cells, the
// last one labelled 11:00.
TEST_P(HourCells, OneCellPerStartedHour)
{
    const CellCase c = GetParam();
    ProgressWorkedChartConfig config;
    config.windowStart = c.start;
    config.windowEnd = c.end;
    ProgressWorkedChart bar(config);
    EXPECT_EQ(bar.hourCellCount(), c.cells);
    const QStringList labels = bar.hourLabels();
    ASSERT_EQ(labels.size(), c.cells);
    EXPECT_EQ(labels.first(), c.firstLabel);
    EXPECT_EQ(labels.last(), c.lastLabel);
}

INSTANTIATE_TEST_SUITE_P(Windows, HourCells,
                         ::testing::Values(CellCase{utcMs(0, 0), utcMs(23, 59, 59), 24, "00:00", "23:00"},
                                           CellCase{utcMs(14, 0), utcMs(14, 59, 59), 1, "14:00", "14:00"},
                                           CellCase{utcMs(8, 0), utcMs(11, 59, 59), 4, "08:00", "11:00"}));

TEST(ProgressBar, HoverShowsTheTimeUnderThePointerUntilItLeaves)
{
    BarFixture f;
    // Half of the 14399 s window is 7199.5 s, which is 09:59:59.5. The label drops the seconds
    // instead of rounding up to 10:00.
    EXPECT_EQ(f.bar->calculateTime(120, 240), QStringLiteral("09:59"));
    QTest::mouseMove(f.bar, QPoint(120, 20));
    ASSERT_TRUE(f.bar->hoverTime().has_value());
    EXPECT_EQ(*f.bar->hoverTime(), QStringLiteral("09:59"));
    EXPECT_EQ(*f.bar->hoverX(), 120.0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.bar, &leave);
    EXPECT_FALSE(f.bar->hoverTime().has_value());
    EXPECT_FALSE(f.bar->hoverX().has_value());
}

TEST(ProgressBar, RunsArePlacedOnTheWindowAndInteractionRunsAreGrey)
{
    BarFixture f;
    const auto blocks = f.bar->runBlocks();
    ASSERT_EQ(blocks.size(), 3);
    // 240 px over 4 h: 1 px per minute.
    EXPECT_NEAR(blocks.at(0).rect.left(), 30.0, 0.01);
    // The window is one second short of four hours, so 10:00 falls at 7200 / 14399 * 240 = 120.008
    // px; the tolerance absorbs that.
    EXPECT_NEAR(blocks.at(0).rect.width(), 30.0, 0.01);
    EXPECT_NEAR(blocks.at(2).rect.left(), 120.0, 0.01);
    EXPECT_FALSE(blocks.at(0).interaction);
    EXPECT_TRUE(blocks.at(1).interaction);
    EXPECT_FALSE(blocks.at(2).interaction);
    EXPECT_EQ(blocks.at(0).tooltip, QStringLiteral("08:30 às 09:00\n1200.5 h até 1201.25 h"));
    f.bar->repaint();
    // The samples fall inside the three runs, which cover about 30 to 60, 90 to 105 and 120 to 180
    // px.
    const QColor runColour = viewtest::pixelAt(f.bar, QPoint(45, 15));
    const QColor interactionColour = viewtest::pixelAt(f.bar, QPoint(97, 15));
    const QColor noEventColour = viewtest::pixelAt(f.bar, QPoint(150, 15));
    EXPECT_TRUE(viewtest::nearColor(runColour, QColor(0x50, 0xEE, 0xC3), 3));
    EXPECT_TRUE(viewtest::nearColor(interactionColour, QColor(0x9E, 0x9E, 0x9E), 3));
    EXPECT_TRUE(viewtest::nearColor(noEventColour, runColour, 3));
}

TEST(ProgressBar, DragWithThreeUpdatesReportsTheWindowBeforeEachUpdateAndAtTheEnd)
{
    BarFixture f;
    // Just below the strip, where a press starts a drag; the taps on runs are made inside the
    // strip at y 15.
    const int y = ProgressWorkedChart::kStripHeight + 5;
    QTest::mousePress(f.bar, Qt::LeftButton, {}, QPoint(40, y));
    QTest::mouseMove(f.bar, QPoint(60, y));
    ASSERT_EQ(f.reports.size(), 1);
    EXPECT_EQ(f.reports.at(0), WorkBarSelection{});
    QTest::mouseMove(f.bar, QPoint(100, y));
    QTest::mouseMove(f.bar, QPoint(140, y));
    QTest::mouseRelease(f.bar, Qt::LeftButton, {}, QPoint(140, y));
    // Three updates and the release make four reports. Each update reports the window as it stood
    // before the move, so the first has no end yet and is empty, and only the release reports 40
    // to 140.
    const QList<WorkBarSelection> expected{
        {},
        {true, f.secondsAt(40), f.secondsAt(60)},
        {true, f.secondsAt(40), f.secondsAt(100)},
        {true, f.secondsAt(40), f.secondsAt(140)},
    };
    EXPECT_EQ(f.reports, expected);
    EXPECT_EQ(f.bar->dragWindowRect(), QRectF(40, ProgressWorkedChart::kStripHeight, 100, ProgressWorkedChart::kDragHeight));
    // 40 px of 240 over 08:00:00 to 11:59:59 is 08:39:59.8.
    EXPECT_EQ(f.secondsAt(40), utcMs(8, 39, 59) / 1000);
}

TEST(ProgressBar, ADragReleasedBeforeItsFirstUpdateOnlyClears)
{
    // Without an update the drag has a start but no end, so ending it reports an empty selection
    // and leaves nothing to draw.
    BarFixture f;
    f.bar->startDrag(50);
    f.bar->endDrag();
    EXPECT_EQ(f.reports, QList<WorkBarSelection>{WorkBarSelection{}});
    EXPECT_TRUE(f.bar->dragWindowRect().isNull());
}

TEST(ProgressBar, AReversedDragIsReportedInOrderAndDrawnWithPositiveWidth)
{
    // The drag runs leftwards from 140, so its start is the later time. Both the reports and the
    // rectangle swap the ends: 20 to 140 gives left 20, width 120.
    BarFixture f;
    f.bar->startDrag(140);
    f.bar->updateDrag(40);
    f.bar->updateDrag(20);
    f.bar->endDrag();
    const QList<WorkBarSelection> expected{
        {},
        {true, f.secondsAt(40), f.secondsAt(140)},
        {true, f.secondsAt(20), f.secondsAt(140)},
    };
    EXPECT_EQ(f.reports, expected);
    const QRectF window = f.bar->dragWindowRect();
    EXPECT_EQ(window.left(), 20.0);
    EXPECT_EQ(window.width(), 120.0);
}

TEST(ProgressBar, TappingARunSelectsItAndTappingAgainClears)
{
    BarFixture f;
    QTest::mouseClick(f.bar, Qt::LeftButton, {}, QPoint(45, 15));
    ASSERT_EQ(f.reports.size(), 1);
    EXPECT_EQ(f.reports.at(0), (WorkBarSelection{true, utcMs(8, 30) / 1000, utcMs(9, 0) / 1000}));

    // The owner keeps the selection and rebuilds; a window over the first two runs marks both.
    ProgressWorkedChartConfig c = f.bar->config();
    // The range ends at 09:45, exactly where the second run ends, and the third starts at 10:00,
    // so it stays unmarked.
    c.selection = {true, utcMs(8, 30) / 1000, utcMs(9, 45) / 1000};
    f.bar->setConfig(c);
    const auto blocks = f.bar->runBlocks();
    EXPECT_TRUE(blocks.at(0).selected);
    EXPECT_TRUE(blocks.at(1).selected);
    EXPECT_FALSE(blocks.at(2).selected);

    // Leaves a drag window in place, so the tap below has both a selection and a drag to clear. It
    // lands on the third run, which is not selected, yet it clears instead of selecting that run.
    f.bar->startDrag(10);
    f.bar->updateDrag(30);
    f.reports.clear();
    QTest::mouseClick(f.bar, Qt::LeftButton, {}, QPoint(150, 15));
    EXPECT_EQ(f.reports, QList<WorkBarSelection>{WorkBarSelection{}});
    EXPECT_FALSE(f.bar->dragStartX().has_value());
    EXPECT_FALSE(f.bar->dragEndX().has_value());
}

TEST(ProgressBar, EventIconsSitAtTheirTimeAndOutsideTheWindowFallOutside)
{
    BarFixture f;
    ProgressWorkedChartConfig c = f.bar->config();
    c.eventMarkers = {EventMarker{utcMs(10, 0), kEventMarkerFence, QStringLiteral("Evento de cerca"),
                                  QStringLiteral("Entrou no site Pátio às 10:00")},
                      EventMarker{utcMs(13, 0), kEventMarkerNearBy, QStringLiteral("Equipamento próximo"), QString()}};
    f.bar->setConfig(c);
    EXPECT_NEAR(f.bar->eventIconRect(0).left(), 120.0 - 2.4, 0.01);
    EXPECT_EQ(f.bar->eventIconRect(0).top(), ProgressWorkedChart::kIconTop);
    // 13:00 is 300 minutes into the window, about 300 px on a 240 px bar: the position is not
    // clamped to the edge.
    EXPECT_GT(f.bar->eventIconRect(1).left(), 240.0);
    EXPECT_EQ(f.bar->eventTooltip(0), QStringLiteral("Evento de cerca\nEntrou no site Pátio às 10:00"));
}

} // namespace
