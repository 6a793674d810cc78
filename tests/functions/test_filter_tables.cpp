/*
 * Checks the filters each page starts with and the helpers that turn calendar days into instants.
 * The expected filters are listed per page by pageCases(), and one parameterized test builds each
 * table from todayPeriod() and compares it filter by filter. Position counts, because a filter's
 * place in the list is its number in the table. The fixture fixes the clock at 10:00 on 5 March
 * 2025 in São Paulo, from which today's period follows, and the last test covers days when the
 * clocks change.
 */
#include "functions/filter_tables.h"

#include <support/test_support.h>

#include <qv/clock.h>

#include <QDateTime>
#include <QTimeZone>

namespace {

const QTimeZone kSaoPaulo("America/Sao_Paulo");

qint64 localMs(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), kSaoPaulo).toMSecsSinceEpoch();
}

class FilterTablesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Zone and time are set here because the tests call todayPeriod() in their bodies, and its
        // result depends on both.
        qv::Clock::setLocalZone(kSaoPaulo);
        qv::Clock::setFixedNow(localMs(2025, 3, 5, 10, 0));
    }
    void TearDown() override { qv::Clock::reset(); }
};

// What one filter must look like. The rows are filled by position and `required` and `bypass` are
// both bool, so swapping these two members would still compile but exchange their meaning in each
// row.
struct Expected
{
    QString name;
    QString type;
    bool required;
    bool bypass;
    QStringList choices;
};

struct PageCase
{
    // Used as the suffix of the test's name, so it must be unique and free of spaces and
    // punctuation.
    const char *page;
    // A std::function, so that pages whose tables take no period can be wrapped in a lambda that
    // ignores the argument.
    std::function<FilterTable(const FilterPeriod &)> make;
    QList<Expected> filters;
};

// This text is also the beginning of "dateIntervalOnce", which the table test uses to recognize
// both period types with one check.
const QString kDate = QStringLiteral("dateInterval");
const QString kOnce = QStringLiteral("dateIntervalOnce");
const QString kList = QStringLiteral("list");
const QString kOption = QStringLiteral("option");

// The order of the rows is the filter number: SiteFence is the fourth row of dailyOperation and
// therefore filter 3. Choices are listed only for the two status filters that start with a fixed
// set; the other filters start with none.
QList<PageCase> pageCases()
{
    using namespace FilterName;
    return {
        {"latestRecords", PageFilterTables::latestRecords,
         {{RecordDate, kOnce, true, false, {}},
          {Identification, kList, false, false, {}},
          {Location, kList, false, false, {}},
          {EquipmentType, kList, false, false, {}},
          {EfficiencyFormat, kList, false, false, {}},
          {ConnectionStatus, kList, false, false, {}}}},
        {"dailyOperation", PageFilterTables::dailyOperation,
         {{RecordDate, kDate, true, false, {}},
          {Identification, kList, false, false, {}},
          {EquipmentType, kList, false, false, {}},
          {SiteFence, kList, false, true, {}}}},
        {"timeline", PageFilterTables::timeline,
         {{RecordDate, kDate, true, false, {}}, {Identification, kOption, true, false, {}}}},
        {"operatingJourney", PageFilterTables::operatingJourney,
         {{RecordDate, kDate, true, false, {}},
          {Identification, kList, false, false, {}},
          {EquipmentType, kList, false, false, {}},
          {JourneyEvent, kList, false, true, {}}}},
        {"preventive", [](const FilterPeriod &) { return PageFilterTables::preventive(); },
         {{EquipmentType, kList, false, false, {}},
          {PreventiveStatus, kList, false, false, {"Atenção", "Vencida"}},
          {LastPreventive, kList, false, false, {}},
          {NextPreventive, kList, false, false, {}},
          {HourMeterStatus, kList, false, true, {"Desatualizado", "Crítico"}}}},
        {"nearbyEquipment", PageFilterTables::nearbyEquipment,
         {{RecordDate, kDate, true, false, {}}, {Equipments, kList, false, false, {}}}},
        {"events", PageFilterTables::events,
         {{EventDate, kDate, true, false, {}},
          {Identification, kList, false, false, {}},
          {EquipmentType, kList, false, false, {}},
          {Event, kList, false, false, {}},
          {Site, kList, false, false, {}},
          {Operation, kList, false, false, {}}}},
        {"hourMeter", [](const FilterPeriod &) { return PageFilterTables::hourMeter(); },
         {{Identification, kList, false, false, {}},
          {EquipmentType, kList, false, false, {}},
          {HourMeterStatus, kList, false, true, {"Desatualizado", "Crítico"}}}},
    };
}

class PageTableTest : public FilterTablesTest, public ::testing::WithParamInterface<PageCase>
{
};

} // namespace

TEST_P(PageTableTest, HoldsItsFiltersWithTodayAppliedToEveryPeriod)
{
    const PageCase &c = GetParam();
    const FilterTable table = c.make(todayPeriod());
    // With the size equal to n and each key from 0 to n-1 found in the loop, no other key can be
    // in the table.
    ASSERT_EQ(table.size(), c.filters.size());
    for (int k = 0; k < c.filters.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(table.contains(k)) << "keys run 0..n-1 without gaps";
        const FilterSpec &spec = table.value(k);
        const Expected &want = c.filters.at(k);
        EXPECT_EQ(spec.name, want.name);
        EXPECT_EQ(spec.type, want.type);
        EXPECT_EQ(spec.required, want.required);
        EXPECT_EQ(spec.bypass, want.bypass);
        // Matches "dateInterval" and "dateIntervalOnce" alike, so single-day periods are checked
        // for today as well.
        if (spec.type.contains(kDate)) {
            const qv::RecordMap today{{"start", localMs(2025, 3, 5, 0, 0)}, {"finish", localMs(2025, 3, 5, 23, 59)}};
            // `standard` and `filtered` must both hold today: the first is what clearing the
            // filters goes back to, the second is what applies from the start.
            EXPECT_EQ(spec.standard, today);
            EXPECT_EQ(spec.filtered, today);
        } else {
            EXPECT_TRUE(spec.standard.isEmpty());
            EXPECT_TRUE(spec.filtered.isEmpty());
            // The choices on offer sit in `list` for list filters and in `option` for option
            // filters, so the field to compare depends on the type.
            EXPECT_EQ(spec.type == kList ? spec.list : spec.option, want.choices);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageTableTest, ::testing::ValuesIn(pageCases()),
                         [](const auto &info) { return std::string(info.param.page); });

TEST_F(FilterTablesTest, TodayEndsAtTheWholeMinuteBeforeMidnight)
{
    const FilterPeriod today = todayPeriod();
    EXPECT_EQ(today.start, localMs(2025, 3, 5, 0, 0));
    // The finish is 23:59:00, which is 1,439 minutes or 86,340,000 ms after the start. The seconds
    // after that minute begins lie beyond the finish.
    EXPECT_EQ(today.finish - today.start, (23 * 60 + 59) * 60 * 1000LL);
}

TEST_F(FilterTablesTest, DaysStartAtTheirFirstInstantAcrossDaylightSavingChanges)
{
    // 4 Nov 2018: clocks in São Paulo jumped from 00:00 to 01:00, so that day began at 01:00.
    const qint64 start = localDayStartMs(QDate(2018, 11, 4));
    EXPECT_EQ(qv::Clock::localFromMs(start).date(), QDate(2018, 11, 4));
    EXPECT_EQ(qv::Clock::localFromMs(start).time(), QTime(1, 0));
    // One millisecond earlier is still the previous day, which proves that 01:00 is the first
    // instant of 4 November and not merely a time within it.
    EXPECT_EQ(localDateOf(start - 1), QDate(2018, 11, 3));
    // 16 Feb 2019 lived its last hour twice (clocks went back at midnight); it still ends at 23:59.
    EXPECT_EQ(qv::Clock::localFromMs(localDayFinishMs(QDate(2019, 2, 16))).time(), QTime(23, 59));
}
