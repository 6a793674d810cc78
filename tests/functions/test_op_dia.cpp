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
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), qv::Clock::localZone()).toSecsSinceEpoch();
}

qint64 utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch();
}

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
    r.remove("engiEvent");
    r.remove("lat");
    r.remove("lon");
    const qint64 dt = inside.value("DT").toInt() - 60;
    r.insert("DT", dt);
    r.insert("HM", inside.value("HM").toDouble() - 0.02);
    r.insert("timestamp", dt * 1000);
    r.insert("key", QStringLiteral("%1_%2").arg(dt).arg(inside.value("TL").toString()));
    r.insert("siteEvent", 202);
    r.insert("site", fence);
    return r;
}

RecordMap moduleWithLastData(qint64 tsf, double hmf, const QString &glf = QStringLiteral("-23.1, -46.1"))
{
    return RecordMap{{"active", true},
                     {"lastData", RecordMap{{"tsf", tsf}, {"hmf", hmf}, {"glf", glf}, {"timestamp", tsf * 1000}}}};
}

class OperationShaping : public ::testing::Test
{
protected:
    void SetUp() override { qv::Clock::setFixedNow(local(2023, 11, 15, 14, 0) * 1000); }
    void TearDown() override { qv::Clock::reset(); }
};

} // namespace

TEST_F(OperationShaping, DayKeyIsLocalMidnightOverTenThousandWithItsFraction)
{
    QList<RecordMap> records{rec("a", "M1", local(2023, 11, 15, 9, 6, 40), 10)};
    const RecordMap days = groupOpDia(records);
    ASSERT_EQ(days.keys(), QStringList{"M1_170001720.0"});
    EXPECT_EQ(records.first().value("ref").toString(), "M1_170001720.0");
}

TEST_F(OperationShaping, RecordsAcrossLocalMidnightFallIntoTwoDays)
{
    QList<RecordMap> records{rec("a", "M1", local(2023, 11, 14, 23, 30), 10),
                             rec("b", "M1", local(2023, 11, 15, 0, 30), 11),
                             rec("c", "M2", local(2023, 11, 15, 1, 0), 5)};
    const RecordMap days = groupOpDia(records);
    ASSERT_EQ(days.size(), 3);
    EXPECT_EQ(days.valueAt(0)["detail"].size(), 1);
    EXPECT_EQ(days.valueAt(1)["mid"].toString(), "M1");
    EXPECT_EQ(days.valueAt(2)["mid"].toString(), "M2");
}

TEST_F(OperationShaping, PastDayRunClosesAtTwentyThreeFiftyNineUtc)
{
    const qint64 on = local(2023, 11, 14, 10, 0);
    const OperationBar bar = formatListForOperatonBar({rec("a", "M1", on, 100, "1")}, {}, "M1");
    ASSERT_EQ(bar.segmentKeys(), QList<int>{0});
    EXPECT_EQ(bar.runs[0].first, on * 1000);
    EXPECT_EQ(bar.runs[0].last, utc(2023, 11, 14, 23, 59) * 1000);
    EXPECT_EQ(bar.lastTime, utc(2023, 11, 14, 23, 59));
}

TEST_F(OperationShaping, TodayRunClosesNow)
{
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
    const OperationBar withExit = formatListForOperatonBar({on, exitRecordOf(off, "Pátio"), off}, {}, "M1");
    EXPECT_EQ(plain, withExit);
    EXPECT_EQ(plain.runs.size(), 1);
}

TEST_F(OperationShaping, EmptyDayGivesEmptyBar)
{
    EXPECT_TRUE(formatListForOperatonBar({}, {}, "M1").isEmpty());
}
