/*
 * Checks what follows a preventive maintenance: the next step of the plan, the record written for
 * the execution, and the date text a user may enter. Item documents are grouped by interval, the
 * sorted intervals generate the plan, and plan and groups together decide what an execution
 * records. A step is a position in the plan counted in hours, while its interval says which items
 * are due there. The execution tests share the process-wide clock's zone, which each test sets and
 * then resets.
 */
#include "functions/drovikaIoTFunctions/fun_main_maintPreventive.h"

#include "support/test_support.h"

#include <qv/clock.h>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// nextStep and nextInterval differ on purpose: with intervals 250, 500 and 1000, step 750 is a
// 250-hour service.
struct NextCase
{
    const char *title;
    QList<qint64> intervals;
    qint64 executed;
    qint64 nextStep;
    qint64 nextInterval;
    qint64 hoursAhead;
};

class NextStep : public ::testing::TestWithParam<NextCase>
{
};

// The check for a value is fatal because the lines after it dereference the result.
TEST_P(NextStep, FollowsThePlanAndWrapsAfterItsLastStep)
{
    const NextCase &c = GetParam();
    const auto next = nextPreventiveStep(generateSequencePreventiveMaint(c.intervals), c.executed);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->step, c.nextStep);
    EXPECT_EQ(next->interval, c.nextInterval);
    EXPECT_EQ(next->hoursAhead, c.hoursAhead);
}

// Inside the plan the distance is the base step: 750 leads to 1000, 250 hours ahead. From the last
// step the plan returns to its first one, and the distance is then 500 hours whether the base is
// 250 or 100.
INSTANTIATE_TEST_SUITE_P(Cases, NextStep,
                         ::testing::Values(NextCase{"middle", {250, 500, 1000}, 750, 1000, 1000, 250},
                                           NextCase{"first", {250, 500, 1000}, 250, 500, 500, 250},
                                           NextCase{"lastWraps", {250, 500, 1000}, 30000, 250, 250, 500},
                                           NextCase{"lastWrapsWhateverTheBase", {100, 250}, 24000, 100, 100, 500},
                                           NextCase{"notMultiples", {500, 750}, 39500, 40000, 750, 500}),
                         [](const auto &info) { return std::string(info.param.title); });

// 300 is no multiple of the base 250, 30250 lies one step past the end at 30000, and an empty plan
// has no steps. None of them is rounded to a neighbouring step.
TEST(NextStep, StepOutsideThePlanHasNone)
{
    const PreventivePlan plan = generateSequencePreventiveMaint({250, 500, 1000});
    EXPECT_FALSE(nextPreventiveStep(plan, 300).has_value());
    EXPECT_FALSE(nextPreventiveStep(plan, 30250).has_value());
    EXPECT_FALSE(nextPreventiveStep(PreventivePlan(), 250).has_value());
}

// Members are initialised in the order they are declared: the groups need a, b and c, and the plan
// needs the groups. Moving plan above groups would read an object not yet built.
class Execution : public ::testing::Test
{
protected:
    // A fixed zone makes local midnight the same instant on every machine.
    void SetUp() override { qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo")); }
    void TearDown() override { qv::Clock::reset(); }

    static qint64 localMidnight(int y, int m, int d)
    {
        return QDateTime(QDate(y, m, d), QTime(0, 0), qv::Clock::localZone()).toMSecsSinceEpoch();
    }

    const RecordMap a{{"descr", "Filtro de óleo"}, {"interv", 250}, {"pn", "F1"}};
    const RecordMap b{{"descr", "Filtro de ar"}, {"interv", 500}};
    const RecordMap c{{"descr", "Correia"}, {"interv", 1000}};
    const IntervalItemGroups groups = formatDataMaintPreventive(RecordMap{{"e_1", a}, {"e_2", b}, {"e_3", c}});
    const PreventivePlan plan = generateSequencePreventiveMaint(groups.sortedByInterval().intervals());
};

// Step 750 is the plan's third and has interval 250, so only the 250-hour item is recorded. The
// next step is 1000, 250 hours on: 1234.5 + 250 = 1484.5.
TEST_F(Execution, Step750At1234AndAHalf)
{
    const qint64 date = localMidnight(2025, 3, 10);
    const RecordMap done = buildMaintenanceExecution(date, 1234.5, 750, plan, groups);
    EXPECT_EQ(done.keys(), (QStringList{"lastDate", "lastHourm", "lastIndex", "lastInterv", "lastData", "nextDate",
                                        "nextHourm", "nextIndex", "nextInterv"}));
    EXPECT_EQ(done.value("lastDate"), Value(date));
    EXPECT_EQ(done.value("lastHourm"), Value(1234.5));
    EXPECT_EQ(done.value("lastIndex"), Value(750));
    EXPECT_EQ(done.value("lastInterv"), Value(250));
    EXPECT_EQ(done.value("lastData"), Value(ValueList{a}));
    EXPECT_EQ(done.value("nextIndex"), Value(1000));
    EXPECT_EQ(done.value("nextInterv"), Value(1000));
    EXPECT_EQ(done.value("nextHourm"), Value(1484.5));
    // 180 days of 86400 seconds are 15552000 seconds, here in milliseconds.
    EXPECT_EQ(done.value("nextDate"), Value(date + 15552000LL * 1000));
}

TEST_F(Execution, DeadlineIsExactly180DaysAcrossAClockChange)
{
    // Sao Paulo has no daylight saving since 2019; in 2018 it moved its clocks on 4 November.
    const qint64 date = localMidnight(2018, 10, 1);
    // Step 500 has interval 500, so the record holds the 250-hour and the 500-hour items.
    const RecordMap done = buildMaintenanceExecution(date, 500, 500, plan, groups);
    EXPECT_EQ(done.value("nextDate").toInt() - date, 15552000000LL);
    EXPECT_EQ(done.value("lastData"), Value(ValueList{a, b}));
}

// Step 30000 has interval 1000 and takes all three items. The next reading counts from the actual
// hour meter, not from the step: 30010 + 500 = 30510.
TEST_F(Execution, LastStepWrapsToTheFirstAnd500Hours)
{
    const RecordMap done = buildMaintenanceExecution(localMidnight(2025, 3, 10), 30010, 30000, plan, groups);
    EXPECT_EQ(done.value("lastInterv"), Value(1000));
    EXPECT_EQ(done.value("lastData"), Value(ValueList{a, b, c}));
    EXPECT_EQ(done.value("nextIndex"), Value(250));
    EXPECT_EQ(done.value("nextInterv"), Value(250));
    EXPECT_EQ(done.value("nextHourm"), Value(30510.0));
}

// 333 is not a step of this plan, so the record comes back empty and the reason goes into error.
TEST_F(Execution, StepOutsideThePlanRecordsNothing)
{
    qv::Error error;
    EXPECT_TRUE(buildMaintenanceExecution(localMidnight(2025, 3, 10), 100, 333, plan, groups, &error).isEmpty());
    EXPECT_FALSE(error.message.isEmpty());
}

struct DateCase
{
    const char *text;
    bool valid;
};

class StrictDate : public ::testing::TestWithParam<DateCase>
{
};

// Day and month need two digits and slashes between them, and no blank may follow. The date must
// also exist: 29/02 passes in 2024, a leap year, and fails in 2025.
TEST_P(StrictDate, ParsesOnlyWholeExistingDates)
{
    EXPECT_EQ(isValidDate(QString::fromUtf8(GetParam().text)), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, StrictDate,
                         ::testing::Values(DateCase{"10/03/2025", true}, DateCase{"29/02/2024", true},
                                           DateCase{"31/02/2025", false}, DateCase{"29/02/2025", false},
                                           DateCase{"1/3/2025", false}, DateCase{"10/03/2025 ", false},
                                           DateCase{"10-03-2025", false}, DateCase{"", false},
                                           DateCase{"32/01/2025", false}, DateCase{"aa/bb/cccc", false}));

} // namespace
