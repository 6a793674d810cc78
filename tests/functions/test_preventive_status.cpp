/*
 * Checks the texts the preventive dashboard shows for an equipment's state. The last, next and
 * current hour-meter readings give the fraction of the interval still left, from which both the
 * remaining life and the maintenance status come. The age of the latest reading gives a separate
 * hour-meter status, so those tests fix the clock and reset it afterwards. The row tests then pass
 * whole records through the column table, where each column's rule picks the formatting or the
 * status to compute.
 */
#include "functions/drovikaIoTFunctions/fun_main_maintPreventive.h"

#include "support/test_support.h"

#include <qv/clock.h>

#include <cmath>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// 10/03/2025 12:00 UTC.
constexpr qint64 kNow = 1741608000000;
// Milliseconds in a day, the unit of kNow.
constexpr qint64 kDay = 86400000;

// Ages are measured against the clock's present time, so a fixed one makes limits exact to the
// millisecond. The reset keeps it from reaching other tests.
class ClockFixed : public ::testing::Test
{
protected:
    void SetUp() override { qv::Clock::setFixedNow(kNow); }
    void TearDown() override { qv::Clock::reset(); }
};

// A null argument leaves the field out, which differs from a stored 0; the cases need both.
RecordMap state(const Value &last, const Value &next, const Value &current)
{
    RecordMap r;
    if (!last.isNull())
        r.insert(QStringLiteral("lastHourm"), last);
    if (!next.isNull())
        r.insert(QStringLiteral("nextHourm"), next);
    if (!current.isNull())
        r.insert(QStringLiteral("currHourm"), current);
    return r;
}

// pair holds two limits in percent of life left, first the one for "Acompanhar", then the one for
// "Atenção".
struct DueCase
{
    const char *title;
    RecordMap state;
    Value pair;
    QString status;
    QString life;
};

class DueStatus : public ::testing::TestWithParam<DueCase>
{
};

// The life depends on the readings alone; the pair affects only the status.
TEST_P(DueStatus, StatusAndRemainingLife)
{
    EXPECT_EQ(preventiveStatus(GetParam().state, GetParam().pair), GetParam().status);
    EXPECT_EQ(remainingUsefulLife(GetParam().state), GetParam().life);
}

const Value kDefaultPair = ValueList{10, 5};

// The life left is (next - current) / (next - last): 20 / 250 = 8 %, under 10 but above 5, gives
// "Acompanhar", and 10 / 250 = 4 % gives "Atenção". At zero or below the status is "Vencida" and
// the life stays at "0.00" instead of going negative. A pair that is absent or stored as text
// gives the same results as 10 and 5. A missing reading, or a current one of 0, leaves both texts
// empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, DueStatus,
    ::testing::Values(DueCase{"followUp", state(1000, 1250, 1230), kDefaultPair, "Acompanhar", "8.00"},
                      DueCase{"attention", state(1000, 1250, 1240), kDefaultPair, "Atenção", "4.00"},
                      DueCase{"due", state(1000, 1250, 1250), kDefaultPair, "Vencida", "0.00"},
                      DueCase{"regular", state(1000, 1250, 1100), kDefaultPair, "Regular", "60.00"},
                      DueCase{"overdue", state(1000, 1250, 1300.5), kDefaultPair, "Vencida", "0.00"},
                      DueCase{"realReadings", state(1000.0, 1250.0, 1123.585), kDefaultPair, "Regular", "50.57"},
                      DueCase{"notANumber", state(1000, 1000, 1000), kDefaultPair, "Regular", "0.00"},
                      DueCase{"savedPair", state(1000, 1250, 1200), ValueList{25, 15}, "Acompanhar", "20.00"},
                      DueCase{"pairNotReadYet", state(1000, 1250, 1230), Value(), "Acompanhar", "8.00"},
                      DueCase{"brokenPair", state(1000, 1250, 1240), Value("[10,5]"), "Atenção", "4.00"},
                      DueCase{"noCurrentReading", state(1000, 1250, 0), kDefaultPair, "", ""},
                      DueCase{"noLastReading", state(Value(), 1250, 1200), kDefaultPair, "", ""},
                      DueCase{"noNextReading", state(1000, Value(), 1200), kDefaultPair, "", ""}),
    [](const auto &info) { return std::string(info.param.title); });

// The raw ratio is neither clamped nor rounded, so an overdue state is negative. Equal last and
// next readings divide zero by zero and give NaN, which is a value; only a missing reading gives
// no value at all.
TEST(DueStatus, RatioIsTheFractionLeft)
{
    EXPECT_DOUBLE_EQ(*hourRatio(state(1000, 1250, 1230)), 0.08);
    EXPECT_LT(*hourRatio(state(1000, 1250, 1300)), 0.0);
    EXPECT_TRUE(std::isnan(*hourRatio(state(1000, 1000, 1000))));
    EXPECT_FALSE(hourRatio(state(1000, Value(), 1000)).has_value());
}

// Here the pair is in days: up to the first limit the reading is "Atualizado", up to the second
// "Desatualizado", and after that "Crítico".
struct AgeCase
{
    const char *title;
    Value date;
    Value pair;
    QString status;
};

// Takes WithParamInterface and not TestWithParam, because ClockFixed already derives from Test and
// a second Test base would be ambiguous.
class HourMeterAge : public ClockFixed, public ::testing::WithParamInterface<AgeCase>
{
};

TEST_P(HourMeterAge, StatusByDaysSinceTheReading)
{
    EXPECT_EQ(hourMeterStatus(GetParam().date, GetParam().pair), GetParam().status);
}

const Value kDefaultDays = ValueList{3, 8};

// Both limits are inclusive: exactly 3 days is still "Atualizado", and one millisecond more is
// not. Limits may be fractions of a day, as 2 days against 1.5 and 2.5 shows, and a reading dated
// in the future counts as up to date. A missing date or a date stored as text gives no status.
INSTANTIATE_TEST_SUITE_P(
    Cases, HourMeterAge,
    ::testing::Values(AgeCase{"twoDays", kNow - 2 * kDay, kDefaultDays, "Atualizado"},
                      AgeCase{"fiveDays", kNow - 5 * kDay, kDefaultDays, "Desatualizado"},
                      AgeCase{"nineDays", kNow - 9 * kDay, kDefaultDays, "Crítico"},
                      AgeCase{"exactlyThreeDays", kNow - 3 * kDay, kDefaultDays, "Atualizado"},
                      AgeCase{"justPastThreeDays", kNow - 3 * kDay - 1, kDefaultDays, "Desatualizado"},
                      AgeCase{"exactlyEightDays", kNow - 8 * kDay, kDefaultDays, "Desatualizado"},
                      AgeCase{"justPastEightDays", kNow - 8 * kDay - 1, kDefaultDays, "Crítico"},
                      AgeCase{"future", kNow + 4 * kDay, kDefaultDays, "Atualizado"},
                      AgeCase{"savedPair", kNow - 2 * kDay, ValueList{1, 4}, "Desatualizado"},
                      AgeCase{"realPair", kNow - 2 * kDay, ValueList{1.5, 2.5}, "Desatualizado"},
                      AgeCase{"pairNotReadYet", kNow - 9 * kDay, Value(), "Crítico"},
                      // Dates of other tools in seconds (10 digits) are read as seconds.
                      AgeCase{"secondsTwoDays", (kNow - 2 * kDay) / 1000, kDefaultDays, "Atualizado"},
                      AgeCase{"secondsNineDays", (kNow - 9 * kDay) / 1000, kDefaultDays, "Crítico"},
                      AgeCase{"dateStoredAsReal", double(kNow - 5 * kDay), kDefaultDays, "Desatualizado"},
                      AgeCase{"noDate", Value(), kDefaultDays, ""},
                      AgeCase{"textDate", Value("10/03/2025"), kDefaultDays, ""}),
    [](const auto &info) { return std::string(info.param.title); });

// Both numbers name the same instant, so the seconds must be multiplied by 1000 and the
// milliseconds left as they are.
TEST(ReadingDate, TenDigitsAreSecondsThirteenMilliseconds)
{
    EXPECT_EQ(readingDateMs(1741608000), 1741608000000);
    EXPECT_EQ(readingDateMs(1741608000000), 1741608000000);
}

// The dashboard's columns, as the preventive page lays them out.
ColumnSpecTable dashboardColumns(const Value &gestHori, const Value &maintPrev)
{
    // The line breaks inside the labels belong to the row's keys, so a lookup must repeat them
    // exactly.
    auto col = [](const char *label) { return RecordMap{{"label", label}, {"tooltip", ""}}; };
    // ref names the record field that holds the timestamp.
    auto date = [&col](const char *label, const char *ref) {
        RecordMap c = col(label);
        c.insert("parse", "tsToDate");
        c.insert("ref", ref);
        return c;
    };
    // listData carries the pair of limits. With a null pair the entry is left out, as for
    // "completed", whose rule needs no limits.
    auto calc = [&col](const char *label, const char *rule, const Value &pair) {
        RecordMap c = col(label);
        c.insert("calc", rule);
        if (!pair.isNull())
            c.insert("listData", pair);
        return c;
    };
    // The last three columns have no stored field of the same name in the records below; their
    // values are computed from the readings and from currDate. The rule's name can differ from the
    // column's, as "status" does for statusMaint.
    return ColumnSpecTable{
        {"fleetid", col("Identificação\n(N. Frota, série, TAG...)")},
        {"typeEqui", col("Tipo de\nequip.")},
        {"lastIndex", col("Última\npreventiva")},
        {"lastHourm", col("Horím.\nda última")},
        {"lastDate", date("Data da\núltima", "lastDate")},
        {"nextIndex", col("Próxima\npreventiva")},
        {"nextHourm", col("Horím. da\npróxima")},
        {"nextDate", date("Data limite\nda próxima", "nextDate")},
        {"currHourm", col("Horím.\natual")},
        {"currDate", date("Data do\nhorím.", "currDate")},
        {"statusHori", calc("Status do\nHorímetro", "statusHori", gestHori)},
        {"completed", calc("Vida\nútil (%)", "completed", Value())},
        {"statusMaint", calc("Status da\npreventiva", "status", maintPrev)},
    };
}

// Follows one record through every kind of column: plain values, hours, dates and the three
// computed ones.
TEST_F(ClockFixed, DashboardRowOfAMaintenanceState)
{
    // The record's key is not among the columns, and the expected row below has no entry for it.
    const RecordMap record{
        {"fleetid", "EX-01"},           {"typeEqui", "Escavadeira"},   {"lastIndex", 750},
        {"lastHourm", 1000},            {"lastDate", 1733788800000LL}, {"nextIndex", 1000},
        {"nextHourm", 1250},            {"nextDate", 1749340800000LL}, {"currHourm", 1230},
        {"currDate", kNow - 5 * kDay},  {"key", "ex01"},
    };
    const DisplayRow row = normalizeMaintPreventive(record, dashboardColumns(kDefaultDays, kDefaultPair));
    // Date cells hold the raw timestamp, a semicolon and the short date. The computed cells agree
    // with the cases above: five days is past 3 but within 8, and 20 of 250 hours is 8 %.
    EXPECT_EQ(row, (DisplayRow{
                       {"Identificação\n(N. Frota, série, TAG...)", "EX-01"},
                       {"Tipo de\nequip.", "Escavadeira"},
                       {"Última\npreventiva", "750 horas"},
                       {"Horím.\nda última", 1000},
                       {"Data da\núltima", "1733788800000;10/12/24"},
                       {"Próxima\npreventiva", "1000 horas"},
                       {"Horím. da\npróxima", 1250},
                       {"Data limite\nda próxima", "1749340800000;08/06/25"},
                       {"Horím.\natual", 1230},
                       {"Data do\nhorím.", QStringLiteral("%1;05/03/25").arg(kNow - 5 * kDay)},
                       {"Status do\nHorímetro", "Desatualizado"},
                       {"Vida\nútil (%)", "8.00"},
                       {"Status da\npreventiva", "Acompanhar"},
                   }));
}

// Zeros stand for "never executed" and show as empty cells, not as "0 horas" or a date in 1970.
TEST_F(ClockFixed, DashboardRowOfAStateNeverExecuted)
{
    // The start values an equipment's first save writes, plus a reading of other tools in seconds.
    const RecordMap record{{"fleetid", "CB-02"}, {"typeEqui", "Caminhão"}, {"lastIndex", 0},  {"lastHourm", 0},
                           {"lastDate", 0},      {"nextIndex", 0},         {"nextHourm", 0},  {"nextDate", 0},
                           {"currHourm", 0},     {"currDate", (kNow - 9 * kDay) / 1000}};
    const DisplayRow row = normalizeMaintPreventive(record, dashboardColumns(kDefaultDays, kDefaultPair));
    EXPECT_EQ(row.value("Última\npreventiva"), Value(""));
    EXPECT_EQ(row.value("Horím.\nda última"), Value(""));
    EXPECT_EQ(row.value("Data da\núltima"), Value(""));
    EXPECT_EQ(row.value("Próxima\npreventiva"), Value(""));
    EXPECT_EQ(row.value("Horím.\natual"), Value(""));
    // The part before the semicolon keeps the stored seconds unchanged; only the date after it is
    // worked out from the converted value.
    EXPECT_EQ(row.value("Data do\nhorím."), Value(QStringLiteral("%1;01/03/25").arg((kNow - 9 * kDay) / 1000)));
    // The hour-meter status needs only the reading's date, so it appears even though the zero
    // readings leave life and maintenance status empty.
    EXPECT_EQ(row.value("Status do\nHorímetro"), Value("Crítico"));
    EXPECT_EQ(row.value("Vida\nútil (%)"), Value(""));
    EXPECT_EQ(row.value("Status da\npreventiva"), Value(""));
}

// The value, split and sum rules that a column may carry are applied here as well, next to the
// preventive ones.
TEST(DashboardRow, StandardRulesComeFirst)
{
    // lastIndex carries a calc rule on purpose: its hours text must win over the computed status.
    const ColumnSpecTable columns{
        {"typeEqui", RecordMap{{"label", "Tipo"}, {"value", RecordMap{{"t1", "t1;Trator"}}}}},
        {"city", RecordMap{{"label", "Cidade"}, {"split", ";"}}},
        {"comp", RecordMap{{"label", "Componentes"}, {"sum", "comp"}}},
        {"lastIndex", RecordMap{{"label", "Última"}, {"calc", "status"}}},
        {"statusHori", RecordMap{{"label", "Status"}, {"calc", "statusHori"}}},
    };
    const RecordMap record{{"typeEqui", "t1"}, {"city", "Campinas;SP"}, {"comp", "Motor;Cabine;"}, {"lastIndex", 500.0}};
    const DisplayRow row = normalizeMaintPreventive(record, columns);
    EXPECT_EQ(row.value("Tipo"), Value("t1;Trator"));
    EXPECT_EQ(row.value("Cidade"), Value("SP"));
    // Counts the names in "Motor;Cabine;"; the closing semicolon does not add a third.
    EXPECT_EQ(row.value("Componentes"), Value(2));
    // A step stored as a real number keeps its decimal in the text, unlike the whole number 750 in
    // the row test above.
    EXPECT_EQ(row.value("Última"), Value("500.0 horas"));
    // No reading date, no hour-meter status.
    EXPECT_EQ(row.value("Status"), Value(""));
}

} // namespace
