/*
 * Checks how module records are grouped into days and turned into the runs of an operation bar.
 * groupOpDia files records under a key of module and local midnight, writes that key into each
 * dated record and summarises the day. ajustLastLog then overwrites a day's end values from the
 * module's last summary, and formatListForOperatonBar pairs a day's records into runs. Grouping
 * and adjustment go by local dates but the bar by UTC dates, so many cases lie between the two
 * midnights. The clock is fixed because an open run ends differently today than on a past day.
 */
#include "functions/drovikaIoTFunctions/fun_main_opDia.h"

#include <qv/clock.h>

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// Seconds since the epoch of a local (America/Sao_Paulo, UTC-3) wall-clock time.
qint64 local(int y, int mo, int d, int h, int mi, int s = 0)
{
    // The zone is passed explicitly, so the result does not depend on the time zone of the machine
    // running the tests.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), qv::Clock::localZone()).toSecsSinceEpoch();
}

// Counterpart of local() for the bar's limits, which lie at UTC times: utc(2023, 11, 15, 0, 0) is
// the same instant as local(2023, 11, 14, 21, 0).
qint64 utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch();
}

// With a code, engiEvent and ST both carry it; without one, both fields are absent and the record
// is a plain position. Tests that need the two fields to differ insert them afterwards.
RecordMap rec(const QString &key, const QString &module, qint64 dt, double hm, const QString &engi = {})
{
    RecordMap r{{"key", key}, {"TL", module}, {"DT", dt}, {"HM", hm}, {"GL", QStringLiteral("-23.5, -46.6")}};
    if (!engi.isEmpty()) {
        r.insert("engiEvent", engi);
        r.insert("ST", engi);
    }
    return r;
}

// An exit record as the fence re-tagging writes it: 60 s and 0.02 h before the record it copies,
// with the exit code and without lat/lon.
RecordMap exitRecordOf(const RecordMap &inside, const QString &fence)
{
    RecordMap r = inside;
    // Only engiEvent is removed. ST stays, so the exit copied from an engine start still says "1"
    // and has to be recognised by its siteEvent.
    r.remove("engiEvent");
    r.remove("lat");
    r.remove("lon");
    // The earlier time can change the day: a record at 00:00:30 gives an exit at 23:59:30 of the
    // day before.
    const qint64 dt = inside.value("DT").toInt() - 60;
    r.insert("DT", dt);
    r.insert("HM", inside.value("HM").toDouble() - 0.02);
    r.insert("timestamp", dt * 1000);
    r.insert("key", QStringLiteral("%1_%2").arg(dt).arg(inside.value("TL").toString()));
    r.insert("siteEvent", 202);
    r.insert("site", fence);
    return r;
}

// The summary uses the same names as a day's end values (tsf, hmf, glf), which ajustLastLog copies
// over. tsf is in seconds and timestamp in milliseconds.
RecordMap moduleWithLastData(qint64 tsf, double hmf, const QString &glf = QStringLiteral("-23.1, -46.1"))
{
    return RecordMap{{"active", true},
                     {"lastData", RecordMap{{"tsf", tsf}, {"hmf", hmf}, {"glf", glf}, {"timestamp", tsf * 1000}}}};
}

// Turns the map of days into a list of rows in the same order. The map key would be lost on the
// way, so it is stored in each row as "key".
QList<DailyOperation> convertDays(const RecordMap &days)
{
    QList<DailyOperation> out;
    for (const auto &e : days) {
        RecordMap row = e.value.toMap();
        row.insert("key", e.key);
        out.append(row);
    }
    return out;
}

// Fixes the time at 14:00 local on 15 November 2023, so records of the 15th belong to today and
// those of the 14th to a past day. TearDown releases the clock, or the fixed time would carry over
// into other tests.
class OperationShaping : public ::testing::Test
{
protected:
    void SetUp() override { qv::Clock::setFixedNow(local(2023, 11, 15, 14, 0) * 1000); }
    void TearDown() override { qv::Clock::reset(); }
};

} // namespace

TEST_F(OperationShaping, DayKeyIsLocalMidnightOverTenThousandWithItsFraction)
{
    // Local midnight of 15 November is 03:00 UTC, 1700017200 s. In milliseconds and divided by
    // 10000 that is 170001720.0, whatever the record's time within the day.
    QList<RecordMap> records{rec("a", "M1", local(2023, 11, 15, 9, 6, 40), 10)};
    const RecordMap days = groupOpDia(records);
    ASSERT_EQ(days.keys(), QStringList{"M1_170001720.0"});
    EXPECT_EQ(records.first().value("ref").toString(), "M1_170001720.0");
}

TEST_F(OperationShaping, RecordsAcrossLocalMidnightAndOfTwoModulesFallIntoSeparateDays)
{
    // The first two M1 records are one hour apart but on either side of local midnight, so they
    // get separate days. The third shares its date with the second and still stands alone, because
    // the module is part of the key.
    QList<RecordMap> records{rec("a", "M1", local(2023, 11, 14, 23, 30), 10),
                             rec("b", "M1", local(2023, 11, 15, 0, 30), 11),
                             rec("c", "M2", local(2023, 11, 15, 1, 0), 5),
                             rec("d", "M1", local(2023, 11, 15, 2, 0), 12)};
    const RecordMap days = groupOpDia(records);
    ASSERT_EQ(days.keys(), (QStringList{"M1_169993080.0", "M1_170001720.0", "M2_170001720.0"}));
    EXPECT_EQ(days.valueAt(0)["detail"].size(), 1);
    EXPECT_EQ(days.valueAt(1)["detail"].size(), 2);
    // The start values come from the 00:30 record and the end values from the 02:00 one; the 23:30
    // record of the day before has no part in them.
    EXPECT_EQ(days.valueAt(1)["hmi"], Value(11.0));
    EXPECT_EQ(days.valueAt(1)["hmf"], Value(12.0));
    EXPECT_EQ(days.valueAt(1)["tsi"], Value(local(2023, 11, 15, 0, 30)));
    EXPECT_EQ(days.valueAt(1)["tsf"], Value(local(2023, 11, 15, 2, 0)));
    EXPECT_EQ(days.valueAt(2)["mid"], Value("M2"));
}

TEST_F(OperationShaping, DayWhoseMidnightFellInADaylightSavingGapStartsAtItsFirstHour)
{
    // On 4 November 2018 Sao Paulo's clocks went from 00:00 to 01:00 (UTC-2).
    QList<RecordMap> records{rec("a", "M1", local(2018, 11, 4, 1, 30), 1), rec("b", "M1", local(2018, 11, 4, 23, 0), 2),
                             rec("c", "M1", local(2018, 11, 3, 23, 50), 0.5)};
    const RecordMap days = groupOpDia(records);
    // Midnight did not exist on that date, so the day starts at 01:00 local, which is 03:00 UTC.
    // The record at 23:50 the evening before lies only ten minutes earlier, at 02:50 UTC, and must
    // stay in its own day.
    const qint64 firstHourMs = utc(2018, 11, 4, 3, 0) * 1000;
    ASSERT_EQ(days.size(), 2);
    EXPECT_EQ(days.keyAt(0), QStringLiteral("M1_%1.0").arg(firstHourMs / 10000));
    EXPECT_EQ(days.valueAt(0)["detail"].size(), 2);
}

TEST_F(OperationShaping, DaysLeftAndMetAgainKeepTheirKeysAcrossModules)
{
    // Two modules and days left and met again, the daylight-saving day among them: every record's
    // key is the one it has alone, and the days are those of the keys in the order first met.
    QList<RecordMap> records{rec("a", "M1", local(2018, 11, 4, 1, 30), 1),  rec("b", "M1", local(2018, 11, 3, 23, 50), 2),
                             rec("c", "M1", local(2018, 11, 4, 23, 59), 3), rec("d", "M2", local(2018, 11, 3, 0, 0), 4),
                             rec("e", "M2", local(2018, 11, 4, 12, 0), 5),  rec("f", "M1", local(2018, 11, 5, 0, 0), 6),
                             rec("g", "M1", local(2018, 11, 3, 0, 0), 7),   rec("h", "M2", local(2018, 11, 4, 1, 0), 8)};
    QStringList expected;
    QList<QString> alone;
    for (const RecordMap &r : records) {
        // dayKeyOf sees one record at a time, so its key cannot be affected by the day or module
        // handled before it. Grouping the mixed list has to give the same keys.
        const std::optional<QString> key = dayKeyOf(r);
        ASSERT_TRUE(key.has_value());
        alone.append(*key);
        if (!expected.contains(*key))
            expected.append(*key);
    }
    ASSERT_EQ(expected.size(), 5);
    const RecordMap days = groupOpDia(records);
    EXPECT_EQ(days.keys(), expected);
    for (qsizetype i = 0; i < records.size(); ++i)
        EXPECT_EQ(records.at(i).value("ref"), Value(alone.at(i))) << i;
    // Records a and c share M1's 4 November, b and g its 3rd, and e and h M2's 4th; d is alone on
    // M2's 3rd. A day met again must take the record into its existing entry.
    EXPECT_EQ(days.value(alone.at(0))["detail"].size(), 2);
    EXPECT_EQ(days.value(alone.at(1))["detail"].size(), 2);
    EXPECT_EQ(days.value(alone.at(3))["detail"].size(), 1);
    EXPECT_EQ(days.value(alone.at(4))["detail"].size(), 2);
}

TEST_F(OperationShaping, DuplicateKeyKeepsTheFirstPlaceWithTheLaterContent)
{
    // The third record repeats key "a" with HM 99. It replaces the content of the first but not
    // its place, so the detail list holds a and b, in that order.
    QList<RecordMap> records{rec("a", "M1", local(2023, 11, 15, 8, 0), 10),
                             rec("b", "M1", local(2023, 11, 15, 9, 0), 11),
                             rec("a", "M1", local(2023, 11, 15, 8, 0), 99)};
    const RecordMap days = groupOpDia(records);
    ASSERT_EQ(days.size(), 1);
    const ValueList detail = days.valueAt(0)["detail"].toList();
    ASSERT_EQ(detail.size(), 2);
    EXPECT_EQ(detail.at(0)["key"], Value("a"));
    EXPECT_EQ(detail.at(0)["HM"], Value(99.0));
    EXPECT_EQ(detail.at(1)["key"], Value("b"));
    // The replaced record is still in the caller's list and gets its ref like the others.
    for (const RecordMap &r : records)
        EXPECT_EQ(r.value("ref"), Value("M1_170001720.0"));
}

TEST_F(OperationShaping, EqualTimesTakeTheLaterRecordAtBothEnds)
{
    // On equal times the record later in the list wins both ends, so hmi is 2 as well, although
    // the record with HM 1 came first.
    const qint64 t = local(2023, 11, 15, 8, 0);
    RecordMap first = rec("a", "M1", t, 1);
    RecordMap second = rec("b", "M1", t, 2);
    second.insert("GL", "second");
    QList<RecordMap> records{first, second};
    const RecordMap day = groupOpDia(records).valueAt(0).toMap();
    EXPECT_EQ(day.value("hmi"), Value(2.0));
    EXPECT_EQ(day.value("gli"), Value("second"));
    EXPECT_EQ(day.value("hmf"), Value(2.0));
    EXPECT_EQ(day.value("glf"), Value("second"));
    EXPECT_EQ(day.value("tsi"), Value(t));
    EXPECT_EQ(day.value("tsf"), Value(t));
}

// A start is counted when either field is "1": the first record has only ST, the second only
// engiEvent. Codes "0" and "4" and a record without a code add nothing, which leaves 2.
TEST_F(OperationShaping, StartsCountStOrEngiEventOne)
{
    RecordMap stOnly = rec("a", "M1", local(2023, 11, 15, 8, 0), 1);
    stOnly.insert("ST", "1");
    RecordMap engiOnly = rec("b", "M1", local(2023, 11, 15, 9, 0), 1);
    engiOnly.insert("engiEvent", "1");
    QList<RecordMap> records{stOnly, engiOnly, rec("c", "M1", local(2023, 11, 15, 10, 0), 2, "0"),
                             rec("d", "M1", local(2023, 11, 15, 11, 0), 2, "4"),
                             rec("e", "M1", local(2023, 11, 15, 12, 0), 2)};
    EXPECT_EQ(groupOpDia(records).valueAt(0)["str"], Value(qint64(2)));
}

TEST_F(OperationShaping, ExitRecordsStayInTheDayButAreNoReadingNorStart)
{
    // At 30 seconds past midnight, the exit copied from this record, 60 seconds earlier, falls on
    // 14 November.
    const RecordMap on = rec("a", "M1", local(2023, 11, 15, 0, 0, 30), 100, "1");
    const RecordMap last = rec("b", "M1", local(2023, 11, 15, 18, 0), 108);
    QList<RecordMap> plain{on, last};
    // The exit copied from the day's first record falls on the previous local day; the one copied
    // from an engine start carries its ST "1".
    QList<RecordMap> withExits{exitRecordOf(on, "Pátio"), on, exitRecordOf(last, "Pátio"), last};
    const RecordMap plainDays = groupOpDia(plain);
    const RecordMap days = groupOpDia(withExits);
    ASSERT_EQ(days.size(), 2);
    const RecordMap &day = days.value(plainDays.keyAt(0)).toMap();
    // Three records: the start, the exit copied from the last record, and the last record itself.
    // Exits are kept in detail although the summary fields compared below ignore them.
    EXPECT_EQ(day.value("detail").size(), 3);
    for (const char *field : {"str", "hmi", "gli", "tsi", "hmf", "glf", "tsf", "mid"})
        EXPECT_EQ(day.value(field), plainDays.valueAt(0)[field]) << field;
    // A day holding only an exit record has no reading.
    const RecordMap &eve = days.valueAt(0).toMap();
    EXPECT_EQ(eve.value("str"), Value(qint64(0)));
    EXPECT_TRUE(eve.value("hmf").isNull());
    EXPECT_TRUE(eve.value("tsf").isNull());
}

TEST_F(OperationShaping, RecordWithoutTimeHasNoDay)
{
    // A record with DT missing and one with text in it are both passed over: no day is made for
    // them and no ref is written. The dated record after them is still grouped.
    RecordMap noTime = rec("a", "M1", 0, 1);
    noTime.remove("DT");
    RecordMap textTime = rec("b", "M1", 0, 1);
    textTime.insert("DT", "yesterday");
    QList<RecordMap> records{noTime, textTime, rec("c", "M1", local(2023, 11, 15, 8, 0), 2)};
    const RecordMap days = groupOpDia(records);
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days.valueAt(0)["detail"].size(), 1);
    EXPECT_FALSE(records.at(0).contains("ref"));
    QList<RecordMap> none;
    EXPECT_TRUE(groupOpDia(none).isEmpty());
}

// summaryTsf is the end time in the module's summary; replaced says whether the day must take over
// the summary's values.
struct AdjustCase
{
    const char *name;
    qint64 summaryTsf;
    bool replaced;
};

// OperationShaping already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class AdjustToLastData : public OperationShaping, public ::testing::WithParamInterface<AdjustCase>
{
};

TEST_P(AdjustToLastData, SameLocalDateTakesTheSummaryEvenWhenOlder)
{
    const AdjustCase c = GetParam();
    QList<RecordMap> records{rec("a", "M1", local(2023, 11, 15, 8, 0), 10), rec("b", "M1", local(2023, 11, 15, 12, 0), 14)};
    QList<DailyOperation> days = convertDays(groupOpDia(records));
    const RecordMap modules{{"M1", moduleWithLastData(c.summaryTsf, 77.5, "1.5, 2.5")}};
    // ajustLastLog changes the rows in the list it is given, so the state before the call has to
    // be copied here. Only the end values may change; hmi is compared with this copy.
    const DailyOperation before = days.first();
    const QList<DailyOperation> out = ajustLastLog(modules, days);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first(), days.first()) << "changed in place";
    if (c.replaced) {
        EXPECT_EQ(out.first().value("tsf"), Value(c.summaryTsf)) << c.name;
        EXPECT_EQ(out.first().value("hmf"), Value(77.5));
        EXPECT_EQ(out.first().value("glf"), Value("1.5, 2.5"));
        EXPECT_EQ(out.first().value("hmi"), before.value("hmi"));
    } else {
        EXPECT_EQ(out.first(), before) << c.name;
    }
}

// The lambda puts the case name into the test name. GoogleTest needs these names to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustToLastData,
    ::testing::Values(AdjustCase{"later_same_day", local(2023, 11, 15, 20, 0), true},
                      AdjustCase{"older_same_day", local(2023, 11, 15, 6, 0), true},
                      // 23:30 local is already the next UTC date: local dates decide.
                      AdjustCase{"late_evening_local", local(2023, 11, 15, 23, 30), true},
                      AdjustCase{"earlier_day", local(2023, 11, 14, 20, 0), false},
                      AdjustCase{"next_local_day", local(2023, 11, 16, 0, 30), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OperationShaping, AdjustLeavesDaysOfUnknownModulesOrSummariesWithoutTime)
{
    QList<RecordMap> records{rec("a", "M1", local(2023, 11, 15, 8, 0), 10)};
    QList<DailyOperation> days = convertDays(groupOpDia(records));
    const DailyOperation before = days.first();
    // The three module maps below lack, in turn, the module, its lastData and the tsf inside it.
    // In each case the day must come back unchanged.
    RecordMap noTsf = moduleWithLastData(0, 1);
    RecordMap lastData = noTsf.value("lastData").toMap();
    lastData.remove("tsf");
    // lastData is a separate copy, so it has to be stored again for the removal of tsf to count.
    noTsf.insert("lastData", lastData);
    for (const RecordMap &modules : {RecordMap{}, RecordMap{{"M1", RecordMap{{"active", true}}}},
                                     RecordMap{{"M1", noTsf}}}) {
        EXPECT_EQ(ajustLastLog(modules, days).first(), before);
    }
    QList<DailyOperation> empty;
    EXPECT_TRUE(ajustLastLog({}, empty).isEmpty());
}

TEST_F(OperationShaping, PastDayRunClosesAtTwentyThreeFiftyNineUtc)
{
    // The engine start has no stop after it, so the run gets an end of its own: 23:59 UTC of the
    // record's date, which is 20:59 local.
    const qint64 on = local(2023, 11, 14, 10, 0);
    const OperationBar bar = formatListForOperatonBar({rec("a", "M1", on, 100, "1")}, {}, "M1");
    ASSERT_EQ(bar.segmentKeys(), QList<int>{0});
    EXPECT_EQ(bar.runs[0].first, on * 1000);
    EXPECT_EQ(bar.runs[0].last, utc(2023, 11, 14, 23, 59) * 1000);
    // lastTime is in seconds, while the first and last of a run are in milliseconds.
    EXPECT_EQ(bar.lastTime, utc(2023, 11, 14, 23, 59));
}

TEST_F(OperationShaping, TodayRunClosesNow)
{
    // Same open start as in the test before, but dated today: the run ends at the fixed clock's
    // 14:00 and not at a time still to come.
    const qint64 on = local(2023, 11, 15, 10, 0);
    const OperationBar bar = formatListForOperatonBar({rec("a", "M1", on, 100, "1")}, {}, "M1");
    ASSERT_EQ(bar.runs.size(), 1);
    EXPECT_EQ(bar.runs[0].last, local(2023, 11, 15, 14, 0) * 1000);
}

TEST_F(OperationShaping, ExitRecordsLeaveRunsUnchanged)
{
    const RecordMap on = rec("a", "M1", local(2023, 11, 15, 8, 0), 100, "1");
    const RecordMap off = rec("b", "M1", local(2023, 11, 15, 9, 0), 101, "0");
    const OperationBar plain = formatListForOperatonBar({on, off}, {}, "M1");
    // The exit at 08:59 lies between start and stop. If it were paired with the start, the run
    // would end a minute early and the real stop would be left over.
    const OperationBar withExit = formatListForOperatonBar({on, exitRecordOf(off, "Pátio"), off}, {}, "M1");
    EXPECT_EQ(plain, withExit);
    EXPECT_EQ(plain.runs.size(), 1);
}

TEST_F(OperationShaping, EmptyDayGivesEmptyBar)
{
    EXPECT_TRUE(formatListForOperatonBar({}, {}, "M1").isEmpty());
}

// A day that begins with a stop must have been running before it, so a start with code "1" is
// supplied at 00:00 UTC. Its HM is taken from the stop, the only reading there is, so both ends
// show 50.
TEST_F(OperationShaping, FirstRecordEngineOffOpensAtUtcMidnight)
{
    const qint64 off = local(2023, 11, 15, 6, 0);
    const OperationBar bar = formatListForOperatonBar({rec("a", "M1", off, 50, "0")}, {}, "M1");
    ASSERT_EQ(bar.segmentKeys(), QList<int>{0});
    const OperationSegment &run = bar.runs[0];
    // 00:00 UTC of 15/11 is 21:00 of the 14th local time.
    EXPECT_EQ(run.first, local(2023, 11, 14, 21, 0) * 1000);
    EXPECT_EQ(run.last, off * 1000);
    EXPECT_EQ(run.engiEvent, QString("1"));
    EXPECT_EQ(run.firstHM, Value(50.0));
    EXPECT_EQ(run.lastHM, Value(50.0));
    EXPECT_EQ(bar.firstTime, utc(2023, 11, 15, 0, 0));
    EXPECT_EQ(bar.lastTime, off);
}

TEST_F(OperationShaping, EngineOnAfterTheClosingTimeSortsAfterIt)
{
    // A start at 23:59:30 UTC on a past day: the closing record at 23:59:00 UTC sorts before it.
    const qint64 off = utc(2023, 11, 14, 20, 0);
    const qint64 lateOn = utc(2023, 11, 14, 23, 59, 30);
    const OperationBar bar =
        formatListForOperatonBar({rec("b", "M1", lateOn, 11, "1"), rec("a", "M1", off, 10, "0")}, {}, "M1");
    // Sorted: opening 00:00 UTC, off 20:00, closing 23:59:00, on 23:59:30.
    ASSERT_EQ(bar.segmentKeys(), (QList<int>{0, 2}));
    EXPECT_EQ(bar.runs[0].first, utc(2023, 11, 14, 0, 0) * 1000);
    EXPECT_EQ(bar.runs[0].last, off * 1000);
    EXPECT_EQ(bar.runs[2].first, utc(2023, 11, 14, 23, 59) * 1000);
    // The closing record opens this run, so the run carries its code "0" instead of a start code.
    EXPECT_EQ(bar.runs[2].engiEvent, QString("0"));
    EXPECT_EQ(bar.runs[2].last, lateOn * 1000);
    EXPECT_EQ(bar.lastTime, lateOn);
}

// One summary time for the module and whether the unpaired last run must end there.
struct UnpairedCase
{
    const char *name;
    qint64 summaryTsf; // 0: the module has no summary
    bool endsAtSummary;
};

class UnpairedLastRun : public OperationShaping, public ::testing::WithParamInterface<UnpairedCase>
{
};

TEST_P(UnpairedLastRun, EndsAtTheSummaryOfTheSameUtcDateElseWhereItStarts)
{
    const UnpairedCase c = GetParam();
    const qint64 on = local(2023, 11, 14, 8, 0);
    const qint64 off1 = local(2023, 11, 14, 9, 0);
    const qint64 off2 = local(2023, 11, 14, 10, 0);
    // A time of 0 gives an empty module map, so the lookup of the summary finds nothing.
    const RecordMap modules = c.summaryTsf ? RecordMap{{"M1", moduleWithLastData(c.summaryTsf, 103.5)}} : RecordMap{};
    // Start and first stop pair up as run 0. The second stop is left without a partner at position
    // 2 and opens a run of its own, whose end is what the cases vary.
    const QList<RecordMap> records{rec("a", "M1", on, 100, "1"), rec("b", "M1", off1, 101, "0"),
                                   rec("c", "M1", off2, 102, "0")};
    // Kept to show that sorting and supplying records do not reach the caller's list.
    const QList<RecordMap> copy = records;
    const OperationBar bar = formatListForOperatonBar(records, modules, "M1");
    EXPECT_EQ(records, copy) << "input untouched";
    ASSERT_EQ(bar.segmentKeys(), (QList<int>{0, 2})) << c.name;
    EXPECT_EQ(bar.runs[0].first, on * 1000);
    EXPECT_EQ(bar.runs[0].last, off1 * 1000);
    EXPECT_EQ(bar.runs[0].lastHM, Value(101.0));
    EXPECT_EQ(bar.runs[2].first, off2 * 1000);
    if (c.endsAtSummary) {
        EXPECT_EQ(bar.runs[2].last, c.summaryTsf * 1000) << c.name;
        // Time and HM both come from the summary, 103.5 here. Without a usable one, the record
        // supplies both and the run has no length.
        EXPECT_EQ(bar.runs[2].lastHM, Value(103.5));
        EXPECT_EQ(bar.lastTime, c.summaryTsf);
    } else {
        EXPECT_EQ(bar.runs[2].last, off2 * 1000) << c.name;
        EXPECT_EQ(bar.runs[2].lastHM, Value(102.0));
        EXPECT_EQ(bar.lastTime, off2);
    }
}

// Unlike the adjustment of a day, this match goes by UTC date: a summary at 22:00 local on the
// same evening does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpairedLastRun,
    ::testing::Values(UnpairedCase{"same_utc_date", local(2023, 11, 14, 15, 0), true},
                      // 22:00 local is 01:00 UTC of the next date.
                      UnpairedCase{"same_local_but_next_utc_date", local(2023, 11, 14, 22, 0), false},
                      UnpairedCase{"earlier_date", local(2023, 11, 13, 15, 0), false},
                      UnpairedCase{"no_summary", 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OperationShaping, ExitRecordsLeaveRunsUnchangedWhereverTheyFall)
{
    // An exit copied from an engine start keeps its ST "1"; one copied from the last record of the
    // day would otherwise be paired.
    const RecordMap on = rec("a", "M1", local(2023, 11, 15, 8, 0), 100, "1");
    const RecordMap pos = rec("p", "M1", local(2023, 11, 15, 8, 30), 100.5);
    const RecordMap off = rec("b", "M1", local(2023, 11, 15, 9, 0), 101, "0");
    const RecordMap on2 = rec("c", "M1", local(2023, 11, 15, 11, 0), 101, "1");
    const QList<RecordMap> plain{on, off, on2};
    // Each exit lies a minute before the record it copies. The one at 07:59 would even become the
    // first record and shift every pair after it by one position.
    const QList<RecordMap> withExits{exitRecordOf(on, "Pátio"), on, exitRecordOf(off, "Pátio"), off,
                                     exitRecordOf(on2, "Obra"), on2};
    EXPECT_EQ(formatListForOperatonBar(plain, {}, "M1"), formatListForOperatonBar(withExits, {}, "M1"));
    // A day with nothing but an exit record gives the same empty bar as a day without records.
    EXPECT_EQ(formatListForOperatonBar({exitRecordOf(pos, "Pátio")}, {}, "M1"), OperationBar{});
}

// Code "4" opens a run just as "1" does and is kept as the run's code, so the bar can tell the two
// apart. The "0" five minutes later ends it.
TEST_F(OperationShaping, InteractionRunKeepsItsCode)
{
    const OperationBar bar = formatListForOperatonBar(
        {rec("a", "M1", local(2023, 11, 15, 8, 0), 1, "4"), rec("b", "M1", local(2023, 11, 15, 8, 5), 1, "0")}, {}, "M1");
    ASSERT_EQ(bar.runs.size(), 1);
    EXPECT_EQ(bar.runs[0].engiEvent, QString("4"));
}
