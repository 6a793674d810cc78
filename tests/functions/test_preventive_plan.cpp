/*
 * Checks how a model's intervals become a preventive plan and how its items are grouped by
 * interval. The shortest interval is the base step, and a pattern of intervals is repeated over
 * the steps until the plan ends. Intervals that are missing, not positive or too many give an
 * empty plan and a message. Grouping comes first in the real order of calls: its intervals, once
 * sorted, are the input of the generator.
 */
#include "functions/drovikaIoTFunctions/fun_main_maintPreventive.h"

#include "support/test_support.h"

#include <cmath>

using qv::RecordMap;
using qv::Value;

namespace {

// Holds a whole plan in short form: the repeating pattern, the number of steps and the last step
// are enough to work out every position.
struct PlanCase
{
    const char *title;
    QList<qint64> intervals;
    QList<qint64> cycle;     // the longest interval's pattern
    qsizetype steps;
    QList<qint64> firstIntervals; // of the first steps
    qint64 lastStep;
    qint64 lastInterval;
};

class PlanGeneration : public ::testing::TestWithParam<PlanCase>
{
};

// Checks the plan by position (stepAt, intervalAt) and by hours (intervalOf, contains), since
// callers use both.
TEST_P(PlanGeneration, WorkedExample)
{
    const PlanCase &c = GetParam();
    qv::Error error;
    const PreventivePlan plan = generateSequencePreventiveMaint(c.intervals, &error);
    EXPECT_TRUE(error.message.isEmpty()) << error.message.toStdString();
    // Fatal, because the loops below read the plan by index.
    ASSERT_EQ(plan.size(), c.steps);
    const qint64 base = *std::min_element(c.intervals.cbegin(), c.intervals.cend());
    EXPECT_EQ(plan.baseStep(), base);
    // Positions count from 0 and steps from the base, so with base 250 position 2 is step 750.
    for (qsizetype i = 0; i < c.firstIntervals.size(); ++i) {
        EXPECT_EQ(plan.stepAt(i), (i + 1) * base);
        EXPECT_EQ(plan.intervalOf((i + 1) * base), c.firstIntervals.at(i)) << "step " << (i + 1) * base;
    }
    // The whole plan is the pattern over and over.
    for (qsizetype i = 0; i < plan.size(); ++i)
        ASSERT_EQ(plan.intervalAt(i), c.cycle.at(i % c.cycle.size())) << "position " << i;
    EXPECT_EQ(plan.lastStep(), c.lastStep);
    EXPECT_EQ(plan.intervalOf(c.lastStep), c.lastInterval);
    // The plan ends at its last step; one base step further is no longer part of it.
    EXPECT_FALSE(plan.contains(c.lastStep + base));
}

// A longer interval repeats the pattern so far and takes its last place: {250, 500} twice with
// 1000 at the end gives 250, 500, 250, 1000, and 1500 over 500 needs three copies. The step count
// in these cases is the pattern length times 30000 divided by the longest interval: 4 * 30 = 120
// for doubling, 8 * 30 = 240 for fourIntervals. The latter therefore ends at 240 * 250 = 60000 and
// not at 30000.
INSTANTIATE_TEST_SUITE_P(
    Examples, PlanGeneration,
    ::testing::Values(
        PlanCase{"single500", {500}, {500}, 60, {500, 500}, 30000, 500},
        PlanCase{"doubling", {250, 500, 1000}, {250, 500, 250, 1000}, 120,
                 {250, 500, 250, 1000, 250, 500, 250, 1000}, 30000, 1000},
        PlanCase{"threeTimes", {250, 750}, {250, 250, 750}, 120, {250, 250, 750, 250}, 30000, 750},
        PlanCase{"threeTimesOf500", {250, 500, 1500}, {250, 500, 250, 500, 250, 1500}, 120,
                 {250, 500, 250, 500, 250, 1500}, 30000, 1500},
        PlanCase{"notMultiples", {500, 750}, {500, 750}, 80, {500, 750, 500, 750}, 40000, 750},
        PlanCase{"fourIntervals", {250, 500, 750, 1000}, {250, 500, 250, 750, 250, 500, 250, 1000}, 240,
                 {250, 500, 250, 750, 250, 500}, 60000, 1000},
        PlanCase{"hundredAnd250", {100, 250}, {100, 250}, 240, {100, 250, 100, 250}, 24000, 250}),
    [](const auto &info) { return std::string(info.param.title); });

// Step 1500 is the sixth, which is the second place of the repeated pattern, so its interval is
// 500. Neither 300 nor 0 is a step, as the plan begins at 250.
TEST(PlanGeneration, DoublingStepsNamedInTheEdgeCases)
{
    const PreventivePlan plan = generateSequencePreventiveMaint({250, 500, 1000});
    EXPECT_EQ(plan.firstStep(), 250);
    EXPECT_EQ(plan.intervalOf(750), 250);
    EXPECT_EQ(plan.intervalOf(1000), 1000);
    EXPECT_EQ(plan.intervalOf(1500), 500);
    EXPECT_EQ(plan.intervalOf(30000), 1000);
    EXPECT_FALSE(plan.intervalOf(300).has_value());
    EXPECT_FALSE(plan.intervalOf(0).has_value());
}

struct RefusedCase
{
    const char *title;
    QList<qint64> intervals;
    QString messagePart;
};

class PlanRefused : public ::testing::TestWithParam<RefusedCase>
{
};

// Only a part of each message is compared, so the text around it may change. The error argument is
// optional, and leaving it out must not change the result.
TEST_P(PlanRefused, EmptyPlanWithAMessage)
{
    qv::Error error;
    const PreventivePlan plan = generateSequencePreventiveMaint(GetParam().intervals, &error);
    EXPECT_TRUE(plan.isEmpty());
    EXPECT_TRUE(error.message.contains(GetParam().messagePart)) << error.message.toStdString();
    // Without a place for the message it still returns, empty.
    EXPECT_TRUE(generateSequencePreventiveMaint(GetParam().intervals).isEmpty());
}

// Gives 1001, 1002 and so on. Such close values make the pattern at least double with each further
// interval, which exceeds the cap with few entries.
QList<qint64> closelySpaced(int count)
{
    QList<qint64> out;
    for (int i = 1; i <= count; ++i)
        out.append(1000 + i);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanRefused,
    ::testing::Values(RefusedCase{"noItems", {}, QStringLiteral("não tem itens de manutenção")},
                      RefusedCase{"zeroInterval", {0, 500}, QStringLiteral("0 hora")},
                      RefusedCase{"negativeInterval", {-250, 500}, QStringLiteral("0 hora")},
                      // 20 close intervals need at least 2^19 pattern entries.
                      RefusedCase{"tooManyIntervals", closelySpaced(20), QStringLiteral("passaria de 50000 etapas")},
                      // 64 would overflow any whole-number count.
                      RefusedCase{"farTooMany", closelySpaced(64), QStringLiteral("passaria de 50000 etapas")}),
    [](const auto &info) { return std::string(info.param.title); });

// 30000 steps of one hour are the natural size for interval 1 and must stay below the limit of
// 50000.
TEST(PlanGeneration, CapAllowsANaturalOneHourPlan)
{
    const PreventivePlan plan = generateSequencePreventiveMaint({1});
    EXPECT_EQ(plan.size(), 30000);
}

// Items inside a group keep the order of the documents, not of their intervals: C with 250 hours
// comes after B with 500. The item without an interval is in no group, and 750, which no item has,
// gives an empty list instead of the nearest group.
TEST(IntervalGrouping, ItemsOfEveryShorterOrEqualInterval)
{
    const RecordMap a{{"descr", "A"}, {"interv", 250}};
    const RecordMap b{{"descr", "B"}, {"interv", 500}};
    const RecordMap c{{"descr", "C"}, {"interv", 250}};
    const RecordMap d{{"descr", "D"}, {"interv", 1000}};
    const RecordMap noInterval{{"descr", "E"}};
    const IntervalItemGroups groups
        = formatDataMaintPreventive(RecordMap{{"x_1", a}, {"x_2", b}, {"x_3", c}, {"x_4", noInterval}, {"x_5", d}});
    EXPECT_EQ(groups.intervals(), (QList<qint64>{250, 500, 1000}));
    EXPECT_EQ(groups.itemsOf(250), (QList<RecordMap>{a, c}));
    EXPECT_EQ(groups.itemsOf(500), (QList<RecordMap>{a, b, c}));
    EXPECT_EQ(groups.itemsOf(1000), (QList<RecordMap>{a, b, c, d}));
    EXPECT_TRUE(groups.itemsOf(750).isEmpty());
}

// Two equal items both stay, while their interval is listed once. The groups begin in order of
// first occurrence, 500 before 250; sortedByInterval returns the ascending order that the plan is
// generated from.
TEST(IntervalGrouping, SameIntervalOnceEachAndSortedOnRequest)
{
    const RecordMap one{{"descr", "Óleo"}, {"interv", 500}};
    const RecordMap two{{"descr", "Óleo"}, {"interv", 500}};
    const RecordMap short_{{"descr", "Graxa"}, {"interv", 250}};
    const IntervalItemGroups groups = formatDataMaintPreventive(RecordMap{{"a", one}, {"b", two}, {"c", short_}});
    EXPECT_EQ(groups.intervals(), (QList<qint64>{500, 250}));
    EXPECT_EQ(groups.itemsOf(500), (QList<RecordMap>{one, two, short_}));
    EXPECT_EQ(groups.sortedByInterval().intervals(), (QList<qint64>{250, 500}));
}

// An empty item list passes through grouping and sorting without an error, and only the generator
// reports it.
TEST(IntervalGrouping, NoItemsGiveNoPlanMessage)
{
    const IntervalItemGroups groups = formatDataMaintPreventive({});
    EXPECT_TRUE(groups.isEmpty());
    qv::Error error;
    EXPECT_TRUE(generateSequencePreventiveMaint(groups.sortedByInterval().intervals(), &error).isEmpty());
    EXPECT_FALSE(error.message.isEmpty());
}

} // namespace
