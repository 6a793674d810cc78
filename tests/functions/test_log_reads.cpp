/*
 * Checks the one-shot log reads, which take their customer from the preference "bid" instead of an
 * argument. Records are stored for the test customer, the reads are waited for with await or
 * awaitError, and the ids, fields or errors they give are compared. The same stored seconds serve
 * six reads in the period test, so that all of them treat the ends of a period alike. Further
 * tests cover merged events, the module filter, refused customers and, without the store, the text
 * of a geo point.
 */
#include "feeds_test_store.h"

#include "functions/database_read_default_log.h"

#include <qv/cloud/cloud_app.h>

using namespace feedstest;

namespace {

QStringList keysOf(const qv::RecordMap &records)
{
    QStringList keys = records.keys();
    keys.sort();
    return keys;
}

class LogReads : public ::testing::Test
{
protected:
    // The preference is set again for each test, since the customer test below leaves it holding a
    // key that is refused.
    void SetUp() override
    {
        store().clearCustomer({QStringLiteral("logData"), QStringLiteral("logNbModule"), QStringLiteral("boundedFence")});
        UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
    }
    TestStore &s = store();
    DrovikaIoTReadLog reader;
};

// The period is in milliseconds, while the expected records are named by their whole second. Their
// order does not matter, as the test sorts the ids built from them.
struct PeriodCase
{
    const char *name;
    qint64 startMs;
    qint64 endMs;
    QStringList expectedSeconds;
};

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring in a
// second ::testing::Test base beside the one of LogReads.
class PeriodBounds : public LogReads, public ::testing::WithParamInterface<PeriodCase>
{
};

// Seconds of day 1 (UTC) at its edges, against millisecond periods: the start is truncated to its
// second, the finish takes in its whole minute.
const QList<qint64> kStoredSeconds{86399, 86400, 86401, 172739, 172740, 172741, 172799, 172800};

TEST_P(PeriodBounds, EveryPeriodReadTakesTheStartSecondToTheFinishMinute)
{
    const PeriodCase c = GetParam();
    QList<std::pair<QString, qv::RecordMap>> logs, encounters;
    // Each log record carries both an engine and a site event, so that engine, fence and module
    // reads must all return the same ids. The encounters name m2 only as secondID, so the filter
    // on m2 has to match that side.
    for (qint64 dt : kStoredSeconds) {
        logs.append({logId(QStringLiteral("m1"), dt),
                     logRecord(QStringLiteral("m1"), dt,
                               {{QStringLiteral("engiEvent"), QStringLiteral("1")}, {QStringLiteral("siteEvent"), 201}})});
        encounters.append({QStringLiteral("p") + QString::number(dt),
                           {{QStringLiteral("firstID"), QStringLiteral("m1")},
                            {QStringLiteral("secondID"), QStringLiteral("m2")},
                            {QStringLiteral("timeref"), dt}}});
    }
    s.putAll(s.customerPath(QStringLiteral("logData")), logs);
    s.putAll(s.customerPath(QStringLiteral("logNbModule")), encounters);

    QStringList expectedLogIds, expectedEncounterIds;
    for (const QString &sec : c.expectedSeconds) {
        expectedLogIds << sec + QStringLiteral("_m1");
        expectedEncounterIds << QStringLiteral("p") + sec;
    }
    // Text order is not number order: "172739_m1" sorts before "86400_m1". Both sides are sorted
    // as text before they are compared.
    expectedLogIds.sort();
    expectedEncounterIds.sort();

    EXPECT_EQ(keysOf(qvtest::await(reader.getEngiEvent(c.startMs, c.endMs))), expectedLogIds);
    EXPECT_EQ(keysOf(qvtest::await(reader.getFenceEvents(c.startMs, c.endMs))), expectedLogIds);
    EXPECT_EQ(keysOf(qvtest::await(reader.getFenceEventsFilterModule(c.startMs, c.endMs, QStringLiteral("m1")))),
              expectedLogIds);
    EXPECT_EQ(keysOf(qvtest::await(reader.getOnceLogDataByKey(QStringLiteral("m1"), c.startMs, c.endMs))),
              expectedLogIds);
    EXPECT_EQ(keysOf(qvtest::await(reader.getPresenceModule(c.startMs, c.endMs))), expectedEncounterIds);
    EXPECT_EQ(keysOf(qvtest::await(reader.getPresenceModuleFilterModule(c.startMs, c.endMs, QStringLiteral("m2")))),
              expectedEncounterIds);
}

// The finish reaches to the last second of the minute it falls in. 172770500 ms is second 172770,
// in the minute from 172740 to 172799, so 172799 is read; 172739999 ms is still second 172739, the
// end of the minute before, so 172740 is not. At midnight the minute starting at 172800 comes in
// as well. The start is only cut to its second: 86399999 ms becomes 86399, which adds that record.
// A start equal to the finish still covers a whole minute.
INSTANTIATE_TEST_SUITE_P(
    LogReads, PeriodBounds,
    ::testing::Values(
        // 00:00:00.000 to 23:59:00.000, as a day is chosen: its last minute is read whole.
        PeriodCase{"WholeDay", 86400000, 172740000, {"86400", "86401", "172739", "172740", "172741", "172799"}},
        PeriodCase{"StartOneMsBeforeSecond", 86399999, 172740000,
                   {"86399", "86400", "86401", "172739", "172740", "172741", "172799"}},
        PeriodCase{"FinishInsideItsMinute", 86400000, 172770500, {"86400", "86401", "172739", "172740", "172741", "172799"}},
        PeriodCase{"FinishOneMsBeforeTheLastMinute", 86400000, 172739999, {"86400", "86401", "172739"}},
        PeriodCase{"FinishAtMidnight", 86400000, 172800000,
                   {"86400", "86401", "172739", "172740", "172741", "172799", "172800"}},
        PeriodCase{"SingleMinute", 172740000, 172740000, {"172740", "172741", "172799"}},
        PeriodCase{"EmptyPeriod", 300000000, 400000000, {}}),
    [](const ::testing::TestParamInfo<PeriodCase> &info) { return std::string(info.param.name); });

// The site read finds seconds 100 and 110, the operation-area read 110 and 120. Second 110 must
// appear once, and 130, with neither event, is left out, which makes three.
TEST_F(LogReads, FenceEventsListARecordWithBothPairsOnceWithAllItsFields)
{
    s.putAll(s.customerPath(QStringLiteral("logData")),
             {{logId(QStringLiteral("m1"), 100), logRecord(QStringLiteral("m1"), 100, {{QStringLiteral("siteEvent"), 201}, {QStringLiteral("site"), QStringLiteral("Pátio")}})},
              {logId(QStringLiteral("m1"), 110),
               logRecord(QStringLiteral("m1"), 110,
                         {{QStringLiteral("siteEvent"), 202}, {QStringLiteral("site"), QStringLiteral("Pátio")},
                          {QStringLiteral("operEvent"), 301}, {QStringLiteral("oper"), QStringLiteral("Cava")}})},
              {logId(QStringLiteral("m2"), 120), logRecord(QStringLiteral("m2"), 120, {{QStringLiteral("operEvent"), 302}})},
              {logId(QStringLiteral("m2"), 130), logRecord(QStringLiteral("m2"), 130, {{QStringLiteral("engiEvent"), QStringLiteral("1")}})}});

    const qv::RecordMap events = qvtest::await(reader.getFenceEvents(0, 1000000));
    ASSERT_EQ(events.size(), 3);
    // Site events come first, the operation-area read adds the ones it alone found.
    EXPECT_EQ(events.keyAt(2), logId(QStringLiteral("m2"), 120));
    const qv::Value &both = events.value(logId(QStringLiteral("m1"), 110));
    EXPECT_EQ(both[QStringLiteral("siteEvent")], qv::Value(202));
    EXPECT_EQ(both[QStringLiteral("operEvent")], qv::Value(301));
    EXPECT_EQ(both[QStringLiteral("oper")], qv::Value(QStringLiteral("Cava")));
}

// m1 and m2 both have a site event at second 100, so time alone cannot tell them apart. The fence
// read leaves out 101, which has no site event, while the read by key returns it, being bound to
// module and period only.
TEST_F(LogReads, ModuleReadsKeepToTheirModule)
{
    s.putAll(s.customerPath(QStringLiteral("logData")),
             {{logId(QStringLiteral("m1"), 100), logRecord(QStringLiteral("m1"), 100, {{QStringLiteral("siteEvent"), 201}})},
              {logId(QStringLiteral("m1"), 101), logRecord(QStringLiteral("m1"), 101, {{QStringLiteral("engiEvent"), QStringLiteral("0")}})},
              {logId(QStringLiteral("m2"), 100), logRecord(QStringLiteral("m2"), 100, {{QStringLiteral("siteEvent"), 201}})}});
    // m1 is first in a, second in b and absent from c, so the filter has to look at both sides.
    s.putAll(s.customerPath(QStringLiteral("logNbModule")),
             {{QStringLiteral("a"), {{QStringLiteral("firstID"), QStringLiteral("m1")}, {QStringLiteral("secondID"), QStringLiteral("m2")}, {QStringLiteral("timeref"), 100}}},
              {QStringLiteral("b"), {{QStringLiteral("firstID"), QStringLiteral("m3")}, {QStringLiteral("secondID"), QStringLiteral("m1")}, {QStringLiteral("timeref"), 100}}},
              {QStringLiteral("c"), {{QStringLiteral("firstID"), QStringLiteral("m2")}, {QStringLiteral("secondID"), QStringLiteral("m3")}, {QStringLiteral("timeref"), 100}}}});

    EXPECT_EQ(keysOf(qvtest::await(reader.getFenceEventsFilterModule(0, 1000000, QStringLiteral("m1")))),
              QStringList{logId(QStringLiteral("m1"), 100)});
    EXPECT_EQ(keysOf(qvtest::await(reader.getOnceLogDataByKey(QStringLiteral("m1"), 0, 1000000))),
              (QStringList{logId(QStringLiteral("m1"), 100), logId(QStringLiteral("m1"), 101)}));
    EXPECT_EQ(keysOf(qvtest::await(reader.getPresenceModuleFilterModule(0, 1000000, QStringLiteral("m1")))),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(LogReads, ActiveFencesOnly)
{
    s.putAll(s.customerPath(QStringLiteral("boundedFence")),
             {{QStringLiteral("f1"), {{QStringLiteral("name"), QStringLiteral("Pátio")}, {QStringLiteral("active"), true}}},
              {QStringLiteral("f2"), {{QStringLiteral("name"), QStringLiteral("Velha")}, {QStringLiteral("active"), false}}}});
    EXPECT_EQ(keysOf(qvtest::await(reader.getActiveFence())), QStringList{QStringLiteral("f1")});
}

TEST_F(LogReads, OneShotReadsAddressTheCustomerOfThePreferences)
{
    // This record would be found for the test customer, so a read that kept the earlier customer
    // would return it instead of failing.
    s.put(s.customerPath(QStringLiteral("logData")), logId(QStringLiteral("m1"), 100),
          logRecord(QStringLiteral("m1"), 100, {{QStringLiteral("engiEvent"), QStringLiteral("1")}}));

    UserPreferences::instance().setString(QStringLiteral("bid"), kOtherCustomer);
    EXPECT_TRUE(qvtest::awaitError(reader.getEngiEvent(0, 1000000)).message.contains(qv::cloud::kPermissionDeniedMessage));

    // Without a customer in the preferences the key "0" is used, which is not this user's either.
    UserPreferences::instance().remove(QStringLiteral("bid"));
    EXPECT_TRUE(qvtest::awaitError(reader.getActiveFence()).message.contains(qv::cloud::kPermissionDeniedMessage));

    // A key that would reach into another path is refused before any query.
    UserPreferences::instance().setString(QStringLiteral("bid"), QStringLiteral("c1/logData/x"));
    EXPECT_EQ(qvtest::awaitError(reader.getEngiEvent(0, 1000000)).code, QStringLiteral("invalid-argument"));
}

struct PointCase
{
    double latitude;
    double longitude;
    const char *text;
};

class PointText : public ::testing::TestWithParam<PointCase>
{
};

// Latitude comes first. The digits are as few as still give the same double back: -23.550520 loses
// its closing zero, while 0.1 + 0.2 needs seventeen digits because it is not exactly 0.3. Whole
// numbers get a decimal, so -46 becomes -46.0.
TEST_P(PointText, ShortestRoundTripWithWholeNumbersAsDecimals)
{
    const PointCase c = GetParam();
    EXPECT_EQ(DrovikaIoTReadLog::parseGeoPointToString(qv::GeoPoint{c.latitude, c.longitude}), QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(LogReads, PointText,
                         ::testing::Values(PointCase{-23.5, -46, "-23.5, -46.0"},
                                           PointCase{-23.550520, -46.633308, "-23.55052, -46.633308"},
                                           PointCase{0.1 + 0.2, 0, "0.30000000000000004, 0.0"},
                                           PointCase{10, 120, "10.0, 120.0"}));

} // namespace
