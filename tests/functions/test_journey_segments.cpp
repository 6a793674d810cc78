/*
 * Tests how engine, site and operation records of machines become journey rows, segments of
 * running and idle time set against a working regime. Records go in as a map and the regime
 * travels inside the column table, so columnsWith must build that table before formatMapJornadaOp
 * is called. Most tests reduce the rows to short strings and compare them as a list, which also
 * checks their order. The later tests cover the grouping, the fence cells, the keys that lead from
 * a day back to its records, and the filter choices.
 */
#include "functions/drovikaIoTFunctions/fun_main_jornadaOp.h"
#include "functions/drovikaIoTFunctions/fun_main_opDia_rows.h"
#include "functions/filter_tables.h"

#include <support/test_support.h>

#include <qv/clock.h>
#include <qv/number_text.h>

#include <QTimeZone>

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;

namespace {

namespace L = JourneyLabel;

// Monday 2 March 2026, UTC.
qint64 at(int h, int m = 0, int day = 2)
{
    return QDateTime(QDate(2026, 3, day), QTime(h, m), QTimeZone::utc()).toSecsSinceEpoch();
}

RecordMap engine(const QString &state, qint64 dt, double hm, const QString &fleet = "F1")
{
    // engiEvent "1" opens a running segment, shown as Operando, and "0" an idle one, shown as
    // Disponível. DT is in seconds since the epoch and HM is the reading kept with the record.
    return RecordMap{{"TL", "M1"}, {"DT", dt}, {"HM", hm}, {"engiEvent", state}, {"fleetid", fleet},
                     {"typeEqui", "rolo_compactador"}, {"brandEqui", "B"}, {"modelEqui", "X"}};
}

ColumnSpecTable columnsWith(const RecordMap &regime)
{
    ColumnSpecTable columns = jornadaOpColumns();
    setOpDiaRegime(columns, regime);
    return columns;
}

// The day that at() uses by default is a Monday, so this regime applies to it and to no other
// weekday.
const RecordMap kMondayRegime{{"monday", "07:00-17:00"}};

// "Evento tsi-tsf" of every row, UTC clock times.
QStringList segments(const QList<RecordMap> &rows)
{
    // Time cells hold two parts split by a semicolon, and section(';', 1) keeps the readable clock
    // time after it.
    QStringList out;
    for (const RecordMap &row : rows)
        out << row.value("evr").toString() + " " + row.value("tsi").toString().section(';', 1) + "-"
                   + row.value("tsf").toString().section(';', 1);
    return out;
}

RecordMap mapOf(const QList<RecordMap> &records)
{
    RecordMap out;
    // Each record needs a key of its own, because a repeated key would replace the record inserted
    // before it.
    for (qsizetype i = 0; i < records.size(); ++i)
        out.insert(QStringLiteral("d%1").arg(i), records.at(i));
    return out;
}

struct JourneyCase
{
    const char *name;
    QList<RecordMap> records;
    qint64 evDisp;
    QStringList rows;
};

class JourneyExamples : public ::testing::TestWithParam<JourneyCase>
{
};

TEST_P(JourneyExamples, SegmentsAgainstTheRegime)
{
    const JourneyCase &c = GetParam();
    EXPECT_EQ(segments(formatMapJornadaOp(mapOf(c.records), columnsWith(kMondayRegime), c.evDisp, true)), c.rows);
}

// A start at 09:00 alone gives an idle row from the regime's start at 07:00, then a run up to its
// end at 17:00, as no later record closes it. A stop at 18:00 closes the run there, past the
// regime. The idle row it opens appears when evDisp is 1 and is left out when it is 0. After a
// stop at 06:00, evDisp 0 starts the idle row at 07:00, and evDisp 1 at 06:00.
INSTANTIATE_TEST_SUITE_P(
    Examples, JourneyExamples,
    ::testing::Values(
        JourneyCase{"OffAfterTheRegimeOnly", {engine("0", at(20), 5)}, 0,
                    {"Disponível 07:00-20:00", "Disponível 20:00-20:00"}},
        JourneyCase{"OffAfterTheRegimeOnlyOption1", {engine("0", at(20), 5)}, 1,
                    {"Disponível 07:00-20:00", "Disponível 20:00-20:00"}},
        JourneyCase{"OnInsideTheRegimeOnly", {engine("1", at(9), 5)}, 0,
                    {"Disponível 07:00-09:00", "Operando 09:00-17:00"}},
        JourneyCase{"OnInsideTheRegimeOnlyOption1", {engine("1", at(9), 5)}, 1,
                    {"Disponível 07:00-09:00", "Operando 09:00-17:00"}},
        JourneyCase{"OffAfterTheRegimeIsHidden", {engine("1", at(9), 5), engine("0", at(18), 9)}, 0,
                    {"Disponível 07:00-09:00", "Operando 09:00-18:00"}},
        JourneyCase{"OffAfterTheRegimeIsShown", {engine("1", at(9), 5), engine("0", at(18), 9)}, 1,
                    {"Disponível 07:00-09:00", "Operando 09:00-18:00", "Disponível 18:00-18:00"}},
        JourneyCase{"OffBeforeTheRegimeThenOn", {engine("0", at(5), 5), engine("1", at(8), 5)}, 0,
                    {"Disponível 05:00-08:00", "Disponível 07:00-08:00", "Operando 08:00-17:00"}},
        JourneyCase{"OffBeforeTheRegimeThenOnOption1", {engine("0", at(5), 5), engine("1", at(8), 5)}, 1,
                    {"Disponível 05:00-08:00", "Operando 08:00-17:00"}},
        JourneyCase{"EarlyRunThenOn", {engine("1", at(5), 5), engine("0", at(6), 6), engine("1", at(8), 6)}, 0,
                    {"Operando 05:00-06:00", "Disponível 07:00-08:00", "Operando 08:00-17:00"}},
        JourneyCase{"EarlyRunThenOnOption1", {engine("1", at(5), 5), engine("0", at(6), 6), engine("1", at(8), 6)}, 1,
                    {"Operando 05:00-06:00", "Disponível 06:00-08:00", "Operando 08:00-17:00"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JourneyRows, CellsOfARunningSegment)
{
    const QList<RecordMap> rows =
        formatMapJornadaOp(mapOf({engine("1", at(9), 5)}), columnsWith(kMondayRegime), 0, true);
    ASSERT_EQ(rows.size(), 2);
    const RecordMap &run = rows.at(1);
    EXPECT_EQ(run.value("typeEqui").toString(), "Rolo compactador");
    EXPECT_EQ(run.value("dateRef").toString(), QString::number(at(9)) + ";02/03/2026");
    // Mind the units: dit is in minutes, 09:00 to 17:00 being 480, while regTrabT below is in
    // hours, 07:00 to 17:00 being 10.
    EXPECT_EQ(run.value("dit").toString(), "480.00");
    EXPECT_EQ(run.value("opt").toString(), "0.00");
    EXPECT_EQ(run.value("regTrabI").toString(), "07:00");
    EXPECT_EQ(run.value("regTrabF").toString(), "17:00");
    EXPECT_EQ(run.value("regTrabT").toString(), "10.00");
    EXPECT_EQ(run.value("regTrab").toString(), "Padrão");
    const DisplayRow shown = normalizeJornadaOp(run, columnsWith(kMondayRegime));
    // Compared as a list, so the order of the columns counts as well as their presence.
    EXPECT_EQ(shown.keys(), QStringList({L::fleetid, L::typeEqui, L::brand, L::model, L::module, L::date, L::start, L::end,
                                         L::interval, L::firstHM, L::lastHM, L::opTotal, L::event, L::fence,
                                         L::regimeHours, L::regimeStart, L::regimeEnd, L::regimeUsed}));
    EXPECT_EQ(shown.value(L::event).toString(), "Operando");
}

TEST(JourneyRows, WithoutARegimeEveryLaterStartFollowsAZeroLengthIdleRow)
{
    const QList<RecordMap> records{engine("1", at(9), 5), engine("0", at(10), 6), engine("1", at(11), 6)};
    // Three ways to have no regime for the day: none given, a text that is not in the HH:mm-HH:mm
    // form, and one for another weekday. All must give the same rows.
    for (const RecordMap &regime : {RecordMap(), RecordMap{{"monday", "7h-17h"}}, RecordMap{{"tuesday", "07:00-17:00"}}}) {
        const QList<RecordMap> rows = formatMapJornadaOp(mapOf(records), columnsWith(regime), 0, true);
        // With no regime end to run to, the last segment closes where it starts, at 11:00. The
        // start at 11:00 also brings an idle row of zero length, after the real one from 10:00.
        EXPECT_EQ(segments(rows), QStringList({"Operando 09:00-10:00", "Disponível 10:00-11:00", "Disponível 11:00-11:00",
                                               "Operando 11:00-11:00"}));
        EXPECT_EQ(rows.first().value("regTrabT").toString(), "0.00");
        EXPECT_EQ(rows.first().value("regTrabI").toString(), "");
    }
}

TEST(JourneyRows, GroupsByIdentificationAndUtcDate)
{
    // 23:30 in a zone three hours behind UTC is 02:30 of the next UTC day.
    const qint64 lateLocal = QDateTime(QDate(2026, 3, 2), QTime(23, 30), QTimeZone(-3 * 3600)).toSecsSinceEpoch();
    // The M9 record has no fleetid and must leave no row. F2's record is earlier than F1's second
    // one yet is listed after it, so rows are grouped by machine before time.
    const QList<RecordMap> records{engine("1", at(20), 5), engine("0", lateLocal, 6), engine("1", at(21), 5, "F2"),
                                   RecordMap{{"TL", "M9"}, {"DT", at(9)}, {"engiEvent", "1"}}};
    const QList<RecordMap> rows = formatMapJornadaOp(mapOf(records), columnsWith({}), 1, true);
    QStringList days;
    for (const RecordMap &row : rows)
        days << row.value("eid").toString() + " " + row.value("dateRef").toString().section(';', 1) + " "
                    + row.value("tsi").toString().section(';', 1);
    EXPECT_EQ(days, QStringList({"F1 02/03/2026 20:00", "F1 03/03/2026 02:30", "F2 02/03/2026 21:00"}));
}

TEST(JourneyRows, FenceCellsAndSiteEventsWithoutEngineState)
{
    // Neither site record has an engine state, and both still come out as Operando. Event 201
    // fills the fence cell with the site's name, while 202 leaves it empty although the record
    // still carries the site.
    const RecordMap entry{{"TL", "M1"}, {"DT", at(10)}, {"HM", 5.0}, {"fleetid", "F1"}, {"siteEvent", 201}, {"site", "Obra"}};
    RecordMap exit = entry;
    exit.insert("DT", at(11));
    exit.insert("siteEvent", 202);
    RecordMap oper = engine("1", at(12), 5);
    oper.insert("operEvent", 301);
    oper.insert("oper", "Pátio");
    oper.insert("site", "Obra");
    const QList<RecordMap> site = formatMapJornadaOp(mapOf({entry, exit, oper}), columnsWith({}), 1, true);
    QStringList cells;
    for (const RecordMap &row : site)
        cells << row.value("evr").toString() + "=" + row.value("fce").toString();
    EXPECT_EQ(cells, QStringList({"Operando=Obra", "Operando=", "Operando=Obra"}));
    // The last argument picks the source of the fence cell: true reads site, giving Obra, and
    // false reads oper, giving Pátio for the same record.
    const QList<RecordMap> operation = formatMapJornadaOp(mapOf({oper}), columnsWith({}), 1, false);
    EXPECT_EQ(operation.first().value("fce").toString(), "Pátio");
}

TEST(JourneyRows, ARegimeEndingBeforeItsStartHasANegativeLength)
{
    const QList<RecordMap> rows =
        formatMapJornadaOp(mapOf({engine("1", at(9), 5)}), columnsWith(RecordMap{{"monday", "17:00-07:00"}}), 1, true);
    // The length is end minus start, 7 - 17 = -10, and is not carried over midnight.
    EXPECT_EQ(rows.last().value("regTrabT").toString(), "-10.00");
}

TEST(JourneyDetails, DayKeysOfTheLocalDay)
{
    // Has to come first, since the day keys below are worked out in this zone.
    qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
    const RecordMap records{{"a", engine("1", at(12), 5)},
                            {"b", engine("0", at(13), 6)},
                            {"c", RecordMap{{"TL", "M1"}, {"DT", at(14)}, {"fleetid", "F1"}, {"siteEvent", 201}}},
                            {"d", RecordMap{{"TL", "M7"}, {"DT", 1000}, {"engiEvent", "1"}}},
                            {"e", engine("1", at(12, 0, 3), 5)}};
    const QList<RecordMap> listed = convertMapToListDetailJornOp(records);
    ASSERT_EQ(listed.size(), 5);
    // Local midnight on 2 March is 03:00 UTC, 1772420400000 milliseconds, and divided by 10000
    // that gives 177242040, written with a trailing ".0".
    const QString key = "F1_" + qv::numberText(double(localDayStartMs(QDate(2026, 3, 2))) / 10000.0);
    EXPECT_EQ(listed.at(0).value("filterKey").toString(), key);
    EXPECT_TRUE(key.endsWith(".0"));
    EXPECT_EQ(listed.at(0).value("key").toString(), "a");
    // Without a fleetid the key falls back to TL, and this DT of 1000 appears in it unchanged
    // instead of as the start of a day.
    EXPECT_EQ(listed.at(3).value("filterKey").toString(), "M7_1000.0");
    QStringList picked;
    // Record c is on the right day but has no engine state, d belongs to another machine and e to
    // the next day, so a and b remain.
    for (const RecordMap &r : journeyDayRecords(records, "F1", QDate(2026, 3, 2)))
        picked << r.value("key").toString();
    EXPECT_EQ(picked, QStringList({"a", "b"}));
}

TEST(JourneyChoices, DistinctValuesOfTheThreeFilters)
{
    FilterTable filters;
    FilterSpec event;
    event.name = L::event;
    event.type = FilterKind::List;
    event.bypass = true;
    // The filter asks for Operando alone. The choices must still offer Disponível, and all four
    // rows stay: an idle and a running one for each of the two machines.
    event.filtered = RecordMap{{"list", qv::ValueList{"Operando"}}};
    filters.insert(3, event);
    const ShapedRegisterRows shaped =
        computeJornadaOp(mapOf({engine("1", at(9), 5), engine("1", at(9), 5, "F2")}), columnsWith(kMondayRegime), 0, true,
                         filters, QString());
    ASSERT_EQ(shaped.choices.size(), 3);
    EXPECT_EQ(shaped.choices.at(0), QStringList({"F1", "F2"}));
    EXPECT_EQ(shaped.choices.at(1), QStringList({"Rolo compactador"}));
    EXPECT_EQ(shaped.choices.at(2), QStringList({"Disponível", "Operando"}));
    // The event filter is only offered, never applied.
    EXPECT_EQ(shaped.rows.size(), 4);
}

} // namespace
