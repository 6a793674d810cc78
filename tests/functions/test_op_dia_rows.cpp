/*
 * Builds small lists of equipment log records in memory and checks what comes out of the daily and
 * monthly operation report, stage by stage. Records pass through the hour-meter sequence filter
 * and, in separate tests, the site filter, then are grouped into days, formatted into display
 * rows, folded into months and turned into chart points. The regime and fleet data are not passed
 * to the formatter directly: they are first bound into the column table, so a test must do that
 * before it formats a row. The last test runs the joined calculation and compares it with the same
 * steps called by hand.
 */
#include "functions/drovikaIoTFunctions/fun_main_opDia_month.h"
#include "functions/drovikaIoTFunctions/fun_main_opDia_rows.h"

#include <qv/clock.h>

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// Returns seconds, the unit of DT. Callers that need the millisecond fields multiply by 1000
// themselves.
qint64 utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch();
}

RecordMap rec(const QString &key, const QString &module, qint64 dt, Value hm, const QString &engi = QStringLiteral("1"))
{
    // DT is in seconds while timestamp holds the same instant in milliseconds; both come from one
    // argument so they cannot drift apart.
    RecordMap r{{"key", key}, {"TL", module}, {"DT", dt}, {"timestamp", dt * 1000}, {"engiEvent", engi}};
    // A null reading leaves the HM key out altogether, so a test for a missing reading meets an
    // absent key and not a stored null.
    if (!hm.isNull())
        r.insert("HM", hm);
    return r;
}

QList<double> readings(const QList<RecordMap> &records)
{
    QList<double> out;
    // The fallback of -1 makes a record without a usable HM visible in the compared list, which
    // also keeps its place in the order. A real reading of -1 could not be told apart from it, so
    // the cases avoid that value.
    for (const RecordMap &r : records)
        out.append(r.value("HM").toDouble(-1));
    return out;
}

// ---- hour-meter sequence -------------------------------------------------------------------

struct SequenceCase
{
    const char *name;
    QList<Value> readings; // one equipment, in time order; null = no reading
    QList<double> kept;    // -1 stands for "no reading"
};

class SequenceTest : public ::testing::TestWithParam<SequenceCase>
{};

TEST_P(SequenceTest, KeepsReadingsWithin24HoursOfTheLastKept)
{
    const SequenceCase &c = GetParam();
    QList<RecordMap> records;
    // Given newest first, as the log reads arrive: the filter orders by timestamp itself.
    for (qsizetype i = c.readings.size() - 1; i >= 0; --i) {
        // The index sets both the key and the time, one minute apart, so time order equals the
        // order of the case list even though the records are appended backwards. The shared
        // fleetid below puts them in one group with one reference reading.
        RecordMap r = rec(QString::number(i), "M1", 1000 + i * 60, c.readings.at(i));
        r.insert("fleetid", "F1");
        records.append(r);
    }
    EXPECT_EQ(readings(filterHorimeterBySequence(records)), c.kept);
}

// The limit is inclusive and applies to the difference from the last kept reading, not the last
// one seen. In the first case 5000 is dropped, so 101 is compared with 100.5 and stays; in the
// fifth, 500 and 501 both fail against 10 while 20 passes. A missing reading is kept and becomes a
// reference of 0: 10 is within 24 of it, then 40 is 30 away from 10 and goes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceTest,
    ::testing::Values(SequenceCase{"jump_dropped_reference_stays", {100.0, 100.5, 5000.0, 101.0}, {100.0, 100.5, 101.0}},
                      SequenceCase{"exactly_24_kept", {100.0, 124.0}, {100.0, 124.0}},
                      SequenceCase{"over_24_dropped", {100.0, 124.01}, {100.0}},
                      SequenceCase{"backwards_within_24_kept", {100.0, 90.0, 110.0}, {100.0, 90.0, 110.0}},
                      SequenceCase{"after_real_jump_all_dropped_until_back", {10.0, 500.0, 501.0, 20.0}, {10.0, 20.0}},
                      SequenceCase{"missing_reading_counts_as_zero", {Value(), 10.0, 40.0}, {-1, 10.0}},
                      SequenceCase{"text_reading_dropped", {10.0, Value("x"), 11.0}, {10.0, 11.0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SequenceGroups, EquipmentFilteredApartAndUnknownTogether)
{
    RecordMap a1 = rec("a1", "M1", 100, 10.0);
    a1.insert("fleetid", "A");
    // B's 900 is kept although A's readings lie near 10, because the first reading of a group has
    // nothing to be compared with. The same 900 in a2 is dropped against a1.
    RecordMap b1 = rec("b1", "M2", 50, 900.0);
    b1.insert("fleetid", "B");
    RecordMap a2 = rec("a2", "M1", 200, 900.0); // far from A's 10: dropped
    a2.insert("fleetid", "A");
    // Neither u1 nor u2 has a fleetid, and their modules differ, yet they share one group. That
    // shows in the result, where u2 at time 10 comes before u1 at time 300 although it was passed
    // later.
    RecordMap u1 = rec("u1", "M3", 300, 40.0);
    RecordMap u2 = rec("u2", "M4", 10, 30.0); // earlier: the reference of "unknown"
    const QList<RecordMap> kept = filterHorimeterBySequence({a1, b1, a2, u1, u2});
    QStringList keys;
    for (const RecordMap &r : kept)
        keys.append(r.value("key").toString());
    // The output is ordered by group first and by time within a group: b1 at time 50 follows a1 at
    // time 100. A single sort over the whole result would break this expectation.
    EXPECT_EQ(keys, QStringList({"a1", "b1", "u2", "u1"}));
}

// ---- site step -----------------------------------------------------------------------------

RecordMap siteRec(const QString &key, qint64 dt, const QString &engi, Value site, Value siteEvent = Value())
{
    // Module and reading are fixed, so the site tests vary just time, engine state, site and site
    // event. Null site arguments leave their keys out, which is how a record without a site is
    // built.
    RecordMap r = rec(key, "M1", dt, 10.0, engi);
    if (!site.isNull())
        r.insert("site", site);
    if (!siteEvent.isNull())
        r.insert("siteEvent", siteEvent);
    return r;
}

RecordMap chosen(const QStringList &names)
{
    // The selection reaches the filter as a record whose "list" entry holds the chosen site names.
    return RecordMap{{"list", Value(names)}};
}

TEST(SiteStep, NoRecordsGiveNone)
{
    EXPECT_TRUE(siteFilterData({}, chosen({"Obra"})).isEmpty());
}

TEST(SiteStep, TwoEngineOnRecordsFirstBecomesOffOneSecondLater)
{
    // Two engine-on records in a row at the chosen site: the first ends up as an engine-off at 100
    // + 1 = 101, while the second stays on at 200 and is closed by the real off at 300.
    QList<RecordMap> records{siteRec("a", 100, "1", "Obra"), siteRec("b", 200, "1", "Obra"),
                             siteRec("c", 300, "0", "Obra")};
    QList<RecordMap> kept = siteFilterData(records, chosen({"Obra"}));
    // The check reads the day's detail after grouping, so it covers the filter and groupOpDia
    // together. In the direct filter output of the next test the original on record is still there
    // beside its closing copy.
    const QList<DailyOperation> days = convertMapToList(groupOpDia(kept));
    ASSERT_EQ(days.size(), 1);
    QStringList seen;
    for (const Value &r : days.first().value("detail").toList())
        seen.append(r["key"].toString() + "@" + r["DT"].displayText() + "=" + r["engiEvent"].toString());
    EXPECT_EQ(seen, QStringList({"a@101=0", "b@200=1", "c@300=0"}));
}

TEST(SiteStep, EngineOnBeforeAnotherSiteClosedAndOtherSitesLeftOut)
{
    // Record b belongs to a site that was not chosen, so it is left out, but it still ends the
    // running period of a. The closing copy keeps the key a and is stamped 101, one second after
    // the start, not 200 when the other site reported.
    QList<RecordMap> records{siteRec("a", 100, "1", "Obra"), siteRec("b", 200, "0", "Pátio")};
    QList<RecordMap> kept = siteFilterData(records, chosen({"Obra"}));
    QStringList seen;
    for (const RecordMap &r : kept)
        seen.append(r.value("key").toString() + "@" + r.value("DT").displayText() + "=" + r.value("engiEvent").toString());
    EXPECT_EQ(seen, QStringList({"a@100=1", "a@101=0"}));
}

TEST(SiteStep, EntriesAndExitsCountAsStartsAndStops)
{
    // The engine values are deliberately the opposite of what is expected: event 201 turns "0"
    // into "1" and event 202 turns "1" into "0". The site event therefore wins over the recorded
    // engine state.
    QList<RecordMap> records{siteRec("in", 100, "0", "Obra", 201), siteRec("out", 200, "1", "Obra", 202)};
    const QList<RecordMap> kept = siteFilterData(records, chosen({"Obra"}));
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.at(0).value("engiEvent").toString(), "1");
    EXPECT_EQ(kept.at(1).value("engiEvent").toString(), "0");
}

TEST(SiteStep, RecordWithoutSiteOnlyWhenTheEmptyNameIsChosen)
{
    // A missing site is matched as the empty name, so such records need an explicit "" in the
    // selection. With another name chosen they are dropped.
    const QList<RecordMap> records{siteRec("a", 100, "0", Value())};
    EXPECT_TRUE(siteFilterData(records, chosen({"Obra"})).isEmpty());
    EXPECT_EQ(siteFilterData(records, chosen({""})).size(), 1);
}

// ---- row formatter -------------------------------------------------------------------------

// Monday 2026-03-02, UTC clock times; the local day (UTC-3) is the same date for these hours.
struct RowCase
{
    const char *name;
    const char *regime; // monday entry; nullptr = no entry
    // Clock times of the day's two records; the readings below belong to them in the same order
    // and are in hours.
    QTime first;
    QTime last;
    double hmFirst;
    double hmLast;
    // Expected cell texts, in this order: total operation, its efficiency, useful operation, its
    // efficiency, and regime hours. They are compared as strings, so the two decimals and words
    // such as NaN are part of the expectation.
    QString opT, efT, opU, efU, regT;
};

class RowTest : public ::testing::TestWithParam<RowCase>
{};

DailyOperation dayOf(QList<RecordMap> records)
{
    // Returns the first day alone, so callers must pass records that fall on one day. An empty
    // input gives a default DailyOperation in place of a failed access to first().
    const QList<DailyOperation> days = convertMapToList(groupOpDia(records));
    return days.isEmpty() ? DailyOperation() : days.first();
}

TEST_P(RowTest, CalculatedCells)
{
    const RowCase &c = GetParam();
    ColumnSpecTable columns = opDiaColumns();
    WorkRegime regime;
    // With a null regime the map stays empty, which tests a weekday that has no entry, as opposed
    // to an entry that cannot be read.
    if (c.regime)
        regime.insert("monday", QString::fromUtf8(c.regime));
    // This changes the column table in place, and the formatter takes the regime from there. It
    // has to run before normalizeOpDiaria, or the regime cells have nothing to work from.
    setOpDiaRegime(columns, regime);
    const DailyOperation day = dayOf({rec("a", "M1", utc(2026, 3, 2, c.first.hour(), c.first.minute()), c.hmFirst),
                                      rec("b", "M1", utc(2026, 3, 2, c.last.hour(), c.last.minute()), c.hmLast, "0")});
    const DisplayRow row = normalizeOpDiaria(day, columns, false);
    EXPECT_EQ(row.value(OpDiaLabel::opTotal).toString(), c.opT);
    EXPECT_EQ(row.value(OpDiaLabel::efTotal).toString(), c.efT);
    EXPECT_EQ(row.value(OpDiaLabel::opUseful).toString(), c.opU);
    EXPECT_EQ(row.value(OpDiaLabel::efUseful).toString(), c.efU);
    EXPECT_EQ(row.value(OpDiaLabel::regimeHours).toString(), c.regT);
    // Holds in the cases without a usable regime too: the regime name is filled even when the
    // hours and efficiencies are blank.
    EXPECT_EQ(row.value(OpDiaLabel::regimeUsed).toString(), "Padrão");
}

// In the first case the meter advances 11.5 hours; less the 1.5 hours before 08:00 and the 1 hour
// after 18:00, 9.00 are useful. Over a 10 hour regime that gives 115.00 and 90.00 percent. An
// unreadable regime text yields the same blanks as no entry. A regime of zero length shows the
// floating-point result of the division, Infinity for 1/0 and NaN for 0/0, in the total
// efficiency. A meter that goes back counts as 0.00, not as a negative advance.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowTest,
    ::testing::Values(
        RowCase{"useful_inside_regime", "08:00-18:00", {6, 30}, {19, 0}, 1000.0, 1011.5, "11.50", "115.00", "9.00", "90.00", "10.00"},
        RowCase{"no_regime_entry", nullptr, {6, 30}, {19, 0}, 1000.0, 1011.5, "11.50", "", "", "", ""},
        RowCase{"malformed_regime_is_none", "8h-18h", {6, 30}, {19, 0}, 1000.0, 1011.5, "11.50", "", "", "", ""},
        RowCase{"all_after_regime_end", "08:00-18:00", {19, 0}, {21, 0}, 50.0, 51.5, "1.50", "15.00", "0.00", "0.00", "10.00"},
        RowCase{"start_equals_end_advance", "08:00-08:00", {9, 0}, {10, 0}, 50.0, 51.0, "1.00", "Infinity", "0.00", "0.00", "0.00"},
        RowCase{"start_equals_end_no_advance", "08:00-08:00", {9, 0}, {10, 0}, 50.0, 50.0, "0.00", "NaN", "0.00", "0.00", "0.00"},
        RowCase{"end_before_start", "18:00-02:00", {9, 0}, {10, 0}, 50.0, 51.0, "1.00", "0.00", "0.00", "100.00", "-16.00"},
        RowCase{"meter_going_back", "08:00-18:00", {9, 0}, {10, 0}, 51.0, 50.0, "0.00", "0.00", "0.00", "0.00", "10.00"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RowFormatter, DateHourAndRegimeCellsInUtc)
{
    ColumnSpecTable columns = opDiaColumns();
    setOpDiaRegime(columns, WorkRegime{{"monday", "08:00-18:00"}});
    const qint64 first = utc(2026, 3, 2, 6, 30);
    const DailyOperation day = dayOf({rec("a", "M1", first, 1000.0), rec("b", "M1", utc(2026, 3, 2, 19, 0), 1011.5, "0")});
    const DisplayRow daily = normalizeOpDiaria(day, columns, false);
    // Date and hour cells carry a sort value, a semicolon and then the visible text. The sort
    // value is the first record's time in seconds, so code that splits or sorts these cells
    // depends on that layout.
    EXPECT_EQ(daily.value(OpDiaLabel::date).toString(), QString::number(first) + ";02/03/26\nMonday");
    EXPECT_EQ(daily.value(OpDiaLabel::firstRecord).toString(), QString::number(first) + ";06:30");
    EXPECT_EQ(daily.value(OpDiaLabel::regimeStart).toString(), "02/03;08:00");
    EXPECT_EQ(daily.value(OpDiaLabel::regimeEnd).toString(), "02/03;18:00");
    EXPECT_EQ(daily.value(OpDiaLabel::firstHM), Value(1000.0));
    EXPECT_EQ(daily.value(OpDiaLabel::module).toString(), "M1");
    // One of the two records is an engine-on, hence one start; the closing off record does not add
    // to it.
    EXPECT_EQ(daily.value(OpDiaLabel::starts), Value(1));
    // Pins the number of columns in a formatted row, so adding or removing a column means changing
    // this count as well.
    EXPECT_EQ(daily.keys().size(), 19);
    // Monthly: the first day of the UTC month, with its own weekday; the sort value stays the day's.
    const DisplayRow monthly = normalizeOpDiaria(day, columns, true);
    EXPECT_EQ(monthly.value(OpDiaLabel::date).toString(), QString::number(first) + ";01/03/26\nSunday");
}

TEST(RowFormatter, IdentificationAndEquipmentFromTheModuleHistory)
{
    ColumnSpecTable columns = opDiaColumns();
    ModuleFleetIndex fleet;
    const qint64 dt = utc(2026, 3, 2, 12, 0);
    // The identification history is keyed by milliseconds, while dt is in seconds. The entry
    // starts a day before the record, so finding CAT-01 needs a lookup of the latest entry up to
    // that time, not an exact match.
    fleet.fleetByTime["M1"].insert((dt - 86400) * 1000, "CAT-01");
    fleet.equipment["M1"] = RecordMap{{"typeEqui", "Escavadeira"}, {"brand", "X"}, {"model", "Y"}};
    setOpDiaFleet(columns, fleet);
    const DisplayRow row = normalizeOpDiaria(dayOf({rec("a", "M1", dt, 5.0)}), columns, false);
    EXPECT_EQ(row.value(OpDiaLabel::fleetid).toString(), "CAT-01");
    EXPECT_EQ(row.value(OpDiaLabel::typeEqui).toString(), "Escavadeira");
    EXPECT_EQ(row.value(OpDiaLabel::model).toString(), "Y");
    // Module M9 is in neither index. Its cells are expected to read as empty text, so an unknown
    // module must not fail or borrow the values of M1.
    const DisplayRow other = normalizeOpDiaria(dayOf({rec("a", "M9", dt, 5.0)}), columns, false);
    EXPECT_EQ(other.value(OpDiaLabel::fleetid).toString(), "");
    EXPECT_EQ(other.value(OpDiaLabel::typeEqui).toString(), "");
}

TEST(RowFormatter, DayWithoutReadingsShowsNaN)
{
    ColumnSpecTable columns = opDiaColumns();
    setOpDiaRegime(columns, WorkRegime{{"monday", "08:00-18:00"}});
    // The day has a record but no HM. The result is NaN and not 0.00, which keeps "no reading"
    // apart from "the meter did not advance".
    const DisplayRow row = normalizeOpDiaria(dayOf({rec("a", "M1", utc(2026, 3, 2, 9, 0), Value())}), columns, false);
    EXPECT_EQ(row.value(OpDiaLabel::opTotal).toString(), "NaN");
    EXPECT_EQ(row.value(OpDiaLabel::opUseful).toString(), "NaN");
}

TEST(UsefulOperation, FirstOfEqualTimesCounts)
{
    ColumnSpecTable columns = opDiaColumns();
    setOpDiaRegime(columns, WorkRegime{{"monday", "08:00-18:00"}});
    const qint64 t = utc(2026, 3, 2, 9, 0);
    // Two records share the start time and two share the end time. Taking the first of both pairs
    // gives 12 - 10 = 2.00, whereas taking the last ones would give 20 - 11 = 9.00, so the order
    // inside the list matters.
    const ValueList records{rec("a", "M1", t, 10.0), rec("b", "M1", t, 11.0), rec("c", "M1", t + 3600, 12.0),
                            rec("d", "M1", t + 3600, 20.0)};
    EXPECT_EQ(calcOpUtil(columns, "opU", qv::Clock::utcFromMs(t * 1000), records), "2.00");
}

// ---- monthly fold and chart series ----------------------------------------------------------

DisplayRow dailyRow(const QString &module, const QString &fleet, qint64 tsi, Value hmi, Value hmf, const QString &opT,
                    const QString &opU, const QString &efT, const QString &regT, int starts, bool monthlyText = true)
{
    // Monthly mode shows the first day of the month but keeps the day's own time as sort value,
    // like the rows the formatter makes in that mode. Tests of daily charts pass false to get the
    // real date.
    const QDate date = qv::Clock::utcFromMs(tsi * 1000).date();
    const QDate shown = monthlyText ? QDate(date.year(), date.month(), 1) : date;
    // The useful efficiency is left out, so a monthly row that has one must have calculated it
    // from the sums. The last record is fixed at one hour after the first.
    return DisplayRow{{OpDiaLabel::fleetid, fleet},
                      {OpDiaLabel::module, module},
                      {OpDiaLabel::date, QString::number(tsi) + ";" + shown.toString("dd/MM/yy") + "\nDay"},
                      {OpDiaLabel::firstRecord, QString::number(tsi) + ";00:00"},
                      {OpDiaLabel::lastRecord, QString::number(tsi + 3600) + ";01:00"},
                      {OpDiaLabel::firstHM, hmi},
                      {OpDiaLabel::lastHM, hmf},
                      {OpDiaLabel::opTotal, opT},
                      {OpDiaLabel::efTotal, efT},
                      {OpDiaLabel::opUseful, opU},
                      {OpDiaLabel::regimeHours, regT},
                      {OpDiaLabel::regimeStart, "02/03;08:00"},
                      {OpDiaLabel::starts, starts}};
}

TEST(MonthlyFold, TwoMonthsOfOneModuleInFirstDayOrder)
{
    const qint64 mar2 = utc(2026, 3, 2, 12, 0), mar3 = utc(2026, 3, 3, 12, 0), apr1 = utc(2026, 4, 1, 12, 0);
    // The April row is given first and its month comes out first, so March is found at index 1.
    // Inside March, the second day supplies the last reading and the first day the first one.
    const QList<DisplayRow> rows{dailyRow("M1", "F", apr1, 3000.0, 3002.0, "2.00", "1.00", "20.00", "10.00", 1),
                                 dailyRow("M1", "F", mar2, 1234.5678, 1240.0, "5.00", "4.00", "50.00", "10.00", 2),
                                 dailyRow("M1", "F", mar3, 1240.0, 1246.123, "6.00", "5.00", "60.00", "10.00", 3)};
    const QList<DisplayRow> months = groupMonthData(rows);
    ASSERT_EQ(months.size(), 2);
    const DisplayRow &march = months.at(1);
    // The first reading passes through unrounded, while the last one becomes text with two
    // decimals: 1246.123 turns into 1246.12.
    EXPECT_EQ(march.value(OpDiaLabel::firstHM), Value(1234.5678));
    EXPECT_EQ(march.value(OpDiaLabel::lastHM).toString(), "1246.12");
    EXPECT_EQ(march.value(OpDiaLabel::opTotal).toString(), "11.00");
    EXPECT_EQ(march.value(OpDiaLabel::opUseful).toString(), "9.00");
    EXPECT_EQ(march.value(OpDiaLabel::regimeHours).toString(), "20.00");
    // Matches the month's sums: 11 of 20 regime hours is 55.00 percent, and 9 of 20 is 45.00.
    EXPECT_EQ(march.value(OpDiaLabel::efTotal).toString(), "55.00");
    EXPECT_EQ(march.value(OpDiaLabel::efUseful).toString(), "45.00");
    EXPECT_EQ(march.value(OpDiaLabel::starts).toString(), "5");
    // A start time of one day has no meaning for a whole month, so this cell is emptied in the
    // fold.
    EXPECT_EQ(march.value(OpDiaLabel::regimeStart).toString(), "");
    EXPECT_EQ(march.value(OpDiaLabel::firstRecord).toString(), QString::number(mar2) + ";02/03/26\n12:00");
    EXPECT_EQ(march.value(OpDiaLabel::lastRecord).toString(), QString::number(mar3 + 3600) + ";03/03/26\n13:00");
    // The monthly sort value is local midnight of the first day, in milliseconds. The daily rows
    // use seconds, so the two kinds of date cell must not be sorted together.
    const qint64 monthStart = QDate(2026, 3, 1).startOfDay(qv::Clock::localZone()).toMSecsSinceEpoch();
    EXPECT_EQ(march.value(OpDiaLabel::date).toString(), QString::number(monthStart) + ";03/2026");
    EXPECT_EQ(months.at(0).value(OpDiaLabel::date).toString().section(';', 1), "04/2026");
}

struct MonthCase
{
    const char *name;
    QList<QStringList> days; // opT, opU, efT, regT per day
    Value lastHM;            // of every day
    QString opT, efT, efU, lastHMCell;
};

class MonthTest : public ::testing::TestWithParam<MonthCase>
{};

TEST_P(MonthTest, SumsAndEfficiencies)
{
    const MonthCase &c = GetParam();
    QList<DisplayRow> rows;
    qint64 t = utc(2026, 3, 2, 12, 0);
    for (const QStringList &d : c.days) {
        rows.append(dailyRow("M1", "F", t, 10.0, c.lastHM, d.at(0), d.at(1), d.at(2), d.at(3), 1));
        // Moves one day ahead from 2 March, so the days of a case stay in one month and the fold
        // must return a single row.
        t += 86400;
    }
    const QList<DisplayRow> months = groupMonthData(rows);
    ASSERT_EQ(months.size(), 1);
    EXPECT_EQ(months.first().value(OpDiaLabel::opTotal).toString(), c.opT);
    EXPECT_EQ(months.first().value(OpDiaLabel::efTotal).toString(), c.efT);
    EXPECT_EQ(months.first().value(OpDiaLabel::efUseful).toString(), c.efU);
    EXPECT_EQ(months.first().value(OpDiaLabel::lastHM).toString(), c.lastHMCell);
}

// Blank regime hours add nothing, and a month whose regime sum is zero gets 0.00 percent, even
// when a day's own cell says Infinity. One NaN day makes the total NaN, but its efficiency falls
// back to 0.00, while the useful part still gives 1 of 10 hours, 10.00. A last reading that is not
// a number leaves the cell empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonthTest,
    ::testing::Values(MonthCase{"no_regime_days", {{"3.00", "", "", ""}, {"2.00", "", "", ""}}, 20.0, "5.00", "0.00", "0.00", "20.00"},
                      MonthCase{"nan_day_makes_total_nan", {{"NaN", "", "", ""}, {"2.00", "1.00", "20.00", "10.00"}}, 20.0, "NaN", "0.00", "10.00", "20.00"},
                      MonthCase{"zero_regime_positive_useful", {{"2.00", "1.00", "Infinity", "0.00"}}, 20.0, "2.00", "0.00", "0.00", "20.00"},
                      MonthCase{"no_numeric_last_meter_empty_cell", {{"2.00", "1.00", "20.00", "10.00"}}, Value(""), "2.00", "20.00", "10.00", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ChartSeries, DatePointsSumAveragesAndRanking)
{
    const qint64 d1 = utc(2026, 3, 2, 12, 0), d2 = utc(2026, 3, 3, 12, 0);
    // The later day comes first in the input, yet the points are expected in date order.
    // Identification A appears on modules M1 and M3, which the ranking below relies on.
    const QList<DisplayRow> rows{dailyRow("M2", "B", d2, 1.0, 2.0, "1.00", "", "", "", 1, false),
                                 dailyRow("M1", "A", d1, 1.0, 2.0, "4.00", "", "40.00", "10.00", 1, false),
                                 dailyRow("M2", "B", d1, 1.0, 2.0, "2.00", "", "25.00", "8.00", 1, false),
                                 dailyRow("M3", "A", d2, 1.0, 2.0, "0.50", "", "5.555", "9.00", 1, false)};
    const QList<ChartPoint> total = opTotalDiaNormalizeChart(rows, false);
    ASSERT_EQ(total.size(), 2);
    EXPECT_EQ(total.at(0).value("title").toString(), "02/03");
    EXPECT_DOUBLE_EQ(total.at(0).value("toY").toDouble(), 6.0);
    // Despite its name, "sum" holds the number of rows behind a point, here two; toY holds the
    // total, 4 + 2 = 6. The average divides one by the other: 6 / 2 = 3 and 1.5 / 2 = 0.75.
    EXPECT_EQ(total.at(0).value("sum").toInt(), 2);
    EXPECT_EQ(total.at(1).value("title").toString(), "03/03");
    const QList<ChartPoint> average = opMediaDiaNormalizeChart(opTotalDiaNormalizeChart(rows, false));
    EXPECT_DOUBLE_EQ(average.at(0).value("toY").toDouble(), 3.0);
    EXPECT_DOUBLE_EQ(average.at(1).value("toY").toDouble(), 0.75);

    // Same identification on two modules ranks as one entry.
    const QList<ChartPoint> ranking = rankingEquiNormalizeChart(rows);
    ASSERT_EQ(ranking.size(), 2);
    EXPECT_EQ(ranking.at(0).value("title").toString(), "B");
    // The ranking runs from the smallest total to the largest: B has 1 + 2 = 3, then A has 4 + 0.5
    // = 4.5.
    EXPECT_DOUBLE_EQ(ranking.at(0).value("toY").toDouble(), 3.0);
    EXPECT_EQ(ranking.at(1).value("title").toString(), "A");
    EXPECT_DOUBLE_EQ(ranking.at(1).value("toY").toDouble(), 4.5);

    // Days without a regime are left out of the efficiency series.
    const QList<QList<ChartPoint>> efficiency = efMediaDiaNormalizeChart(rows, false);
    ASSERT_EQ(efficiency.size(), 1);
    ASSERT_EQ(efficiency.first().size(), 2);
    // A plain mean of the day's percentages, (40 + 25) / 2 = 32.5. Weighting by regime hours would
    // give 6 of 18, or 33.33. On the second day one row has no regime, so the count is 1 and the
    // value is 5.555 rounded.
    EXPECT_DOUBLE_EQ(efficiency.first().at(0).value("toY").toDouble(), 32.5);
    EXPECT_EQ(efficiency.first().at(1).value("sum").toInt(), 1);
    EXPECT_DOUBLE_EQ(efficiency.first().at(1).value("toY").toDouble(), 5.56);
}

TEST(ChartSeries, MonthlyPointsPerMonth)
{
    const QList<DisplayRow> months = groupMonthData(
        {dailyRow("M1", "A", utc(2026, 4, 2, 12, 0), 1.0, 2.0, "3.00", "", "", "", 1),
         dailyRow("M1", "A", utc(2026, 3, 2, 12, 0), 1.0, 2.0, "4.00", "", "", "", 1),
         dailyRow("M2", "B", utc(2026, 3, 9, 12, 0), 1.0, 2.0, "1.00", "", "", "", 1)});
    // March collects one row of M1 and one of M2, 4 + 1 = 5 with a count of 2. It comes before
    // April although the April row was passed first.
    const QList<ChartPoint> total = opTotalDiaNormalizeChart(months, true);
    ASSERT_EQ(total.size(), 2);
    EXPECT_EQ(total.at(0).value("title").toString(), "03/2026");
    EXPECT_DOUBLE_EQ(total.at(0).value("toY").toDouble(), 5.0);
    EXPECT_EQ(total.at(0).value("sum").toInt(), 2);
    EXPECT_EQ(total.at(1).value("title").toString(), "04/2026");
}

TEST(Pipeline, RecordsToDailyAndMonthlyRows)
{
    ColumnSpecTable columns = opDiaColumns();
    setOpDiaRegime(columns, WorkRegime{{"monday", "08:00-18:00"}, {"tuesday", "08:00-18:00"}});
    // The reading of 5000 is more than 24 away from 108, the last kept one, and is dropped. The
    // second day then runs from 108 to 110, giving 2.00, and the month adds up to 8 + 2 = 10.00.
    QList<RecordMap> records{rec("a", "M1", utc(2026, 3, 2, 9, 0), 100.0), rec("b", "M1", utc(2026, 3, 2, 17, 0), 108.0, "0"),
                             rec("c", "M1", utc(2026, 3, 3, 9, 0), 108.0), rec("d", "M1", utc(2026, 3, 3, 12, 0), 5000.0, "0"),
                             rec("e", "M1", utc(2026, 3, 3, 13, 0), 110.0, "0")};
    for (RecordMap &r : records)
        r.insert("fleetid", "F1");
    const OpDiaComputation result = computeOpDia(records, {}, columns);
    ASSERT_EQ(result.dailyRows.size(), 2);
    EXPECT_EQ(result.dailyRows.at(0).value(OpDiaLabel::opTotal).toString(), "8.00");
    EXPECT_EQ(result.dailyRows.at(1).value(OpDiaLabel::opTotal).toString(), "2.00");
    ASSERT_EQ(result.monthlyRows.size(), 1);
    EXPECT_EQ(result.monthlyRows.first().value(OpDiaLabel::opTotal).toString(), "10.00");
    EXPECT_EQ(result.dayIndex.size(), 2);
    // The monthly rows are those of the days formatted in monthly mode.
    QList<RecordMap> again = filterHorimeterBySequence(records);
    // Spells out the order the joined calculation must match: filter, group by day, list the days,
    // format with the monthly flag on, then fold. Folding the daily rows would differ in the date
    // text.
    EXPECT_EQ(result.monthlyRows, groupMonthData(updateOpDiaDataList(convertMapToList(groupOpDia(again)), columns, true)));
}

} // namespace
