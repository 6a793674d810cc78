/*
 * Covers the equipment timeline from raw history and log records to finished rows. The first part
 * indexes which module was attached to which equipment and picks one for a period. The second
 * turns track points into events: formatEventData writes the end values into the points themselves
 * and returns the indexes of those that count as events. The last parts shape events into table
 * rows and run the whole computation with fences, camera points and search. Times are small
 * made-up numbers, except in the row test, where real dates are needed.
 */
#include "functions/database_read_default_log.h"
#include "functions/drovikaIoTFunctions/fun_main_opDia_rows.h"
#include "functions/drovikaIoTFunctions/fun_main_opLinhaTempo.h"

#include <support/test_support.h>

#include <QTimeZone>

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

namespace L = TimelineLabel;

// The timestamp is a generic value so that cases can pass a number, numeric text or unreadable
// text.
RecordMap historyEntry(const QString &fleet, const Value &timestamp)
{
    return RecordMap{{"fleetid", fleet}, {"timestamp", timestamp}, {"typeEqui", "trator"}};
}

// ---- Which module served the equipment in the period

// F1 carried M1 from t=1000, M2 from t=5000 and M3 from t=9000 (keys in the reader's order).
RecordMap threeAttachments()
{
    // The part of the key before the hyphen is the module. One time is given as text, and the F2
    // entry falls inside several of the tested periods, so mixing up equipment would show as M9.
    return RecordMap{{"M1-a", historyEntry("F1", 1000)},
                     {"M2-b", historyEntry("F1", "5000")},
                     {"M3-c", historyEntry("F1", 9000)},
                     {"M9-z", historyEntry("F2", 7000)}};
}

struct PeriodCase
{
    // Used directly as the test name without any clean-up, so it may hold only letters, digits and
    // underscores.
    const char *name;
    QString equipment;
    qint64 start;
    qint64 finish;
    QString module;
};

class ModuleForPeriod : public ::testing::TestWithParam<PeriodCase>
{
};

// The index is rebuilt from the same three attachments for each case; only the equipment and the
// period vary.
TEST_P(ModuleForPeriod, TheLastAttachmentInsideThePeriodElseTheLatest)
{
    const PeriodCase &c = GetParam();
    const FleetModuleIndex index = histModuleFleetNormalize(threeAttachments());
    EXPECT_EQ(DrovikaIoTReadLog::moduleForPeriod(index, c.equipment, c.start, c.finish), c.module);
}

// The period includes its start and excludes its finish: an attachment at 5000 counts for 5000 to
// 6000 but not for 500 to 5000. When nothing falls inside, the module already attached at the
// start is used, so 6000 to 8000 gives M2. If there was none yet, the latest of all is taken, so 0
// to 500 gives M3. Unknown equipment gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Periods, ModuleForPeriod,
    ::testing::Values(PeriodCase{"ChangedInsideThePeriod", "F1", 4000, 9500, "M3"},
                      PeriodCase{"OneAttachmentInside", "F1", 4000, 8000, "M2"},
                      PeriodCase{"StartIsIncluded", "F1", 5000, 6000, "M2"},
                      PeriodCase{"FinishIsExcluded", "F1", 500, 5000, "M1"},
                      PeriodCase{"BeforeTheFirstAttachment", "F1", 0, 500, "M3"},
                      PeriodCase{"AttachedBeforeAndReplacedAfter", "F1", 6000, 8000, "M2"},
                      PeriodCase{"UnknownEquipment", "F7", 0, 99999, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FleetModuleIndex, TextTimesAreReadAndTheLaterEntryOfTheSameTimeWins)
{
    // M1 and M2 share the time 1000, once as a number and once as text, so they collide on one
    // index entry and the later one replaces the earlier.
    const RecordMap history{{"M1-a", historyEntry("F1", 1000)},
                            {"M2-a", historyEntry("F1", "1000")},
                            {"M3-a", historyEntry("F3", "soon")},
                            {"M4-a", historyEntry("F2", 0)}};
    const FleetModuleIndex index = histModuleFleetNormalize(history);
    EXPECT_EQ(index.value("F1").value(1000), "M2");
    EXPECT_FALSE(index.contains("F3"));
    // A zero time is an attachment like any other.
    EXPECT_EQ(index.value("F2").value(0), "M4");
    // The list of equipment does not depend on readable times: F3 is missing from the index but
    // present here. F1 appears once, at its first position.
    EXPECT_EQ(histModuleFleetIds(history), QStringList({"F1", "F3", "F2"}));
}

// No period is passed, so the answer can differ from the one for a period: F1 gives M3 here,
// although it gives M2 for 4000 to 8000.
TEST(FleetModuleIndex, TheMapFollowsTheLatestAttachmentWhateverThePeriod)
{
    const FleetModuleIndex index = histModuleFleetNormalize(threeAttachments());
    EXPECT_EQ(latestModuleOf(index, "F1"), "M3");
    EXPECT_EQ(latestModuleOf(index, "F7"), "");
}

// ---- Events

RecordMap point(const QString &key, qint64 dt, const QString &gp, const QString &fence, double hm = 0)
{
    return RecordMap{{"key", key}, {"DT", dt}, {"gp", gp}, {"fence", fence}, {"HM", hm}, {"GL", "-23.5, -46.6"}};
}

// Takes the list by non-const reference because formatEventData changes the points. The event
// names are read afterwards, since a movement gets its final wording there.
QStringList eventsOf(QList<TrackPoint> &points)
{
    QStringList out;
    for (qsizetype i : formatEventData(points))
        out << points.at(i).value("key").toString() + ":" + points.at(i).value("gp").toString();
    return out;
}

struct StayCase
{
    // Distance in time between the stay and the movement that follows it.
    qint64 gap;
    QStringList events;
};

class StayMerge : public ::testing::TestWithParam<StayCase>
{
};

TEST_P(StayMerge, APointSoonAfterAStayBelongsToIt)
{
    // The gap is the only thing that varies; the engine points on both sides stay events in either
    // case.
    QList<TrackPoint> points{point("on", 0, kTrackEngineOn, "A"), point("stay", 100, kTrackStay, "A"),
                             point("move", 100 + GetParam().gap, kTrackMovement, "A"),
                             point("off", 5000, kTrackEngineOff, "A")};
    EXPECT_EQ(eventsOf(points), GetParam().events);
}

// The limit is inclusive: a movement 600 after the stay is absorbed by it, and at 601 it becomes
// an event of its own.
INSTANTIATE_TEST_SUITE_P(
    Gaps, StayMerge,
    ::testing::Values(StayCase{600, {"on:Motor Ligado", "stay:Permanência no site", "off:Motor Desligado"}},
                      StayCase{601, {"on:Motor Ligado", "stay:Permanência no site", "move:Deslocamento dentro do site",
                                     "off:Motor Desligado"}}));

TEST(TimelineEvents, MovementIntoAnotherFenceAndWithinTheSameOne)
{
    // The steps after the stays are 800 long, beyond the merge limit, so m2 and "out" are judged
    // on their own. "out" lies in no fence and therefore opens no event.
    QList<TrackPoint> points{point("on", 0, kTrackEngineOn, ""),     point("m1", 100, kTrackMovement, "A"),
                             point("s1", 200, kTrackStay, "A"),      point("m2", 1000, kTrackMovement, "A"),
                             point("s2", 1200, kTrackStay, "B"),     point("out", 2000, kTrackMovement, ""),
                             point("off", 3000, kTrackEngineOff, "")};
    // m2 is closed by s2, which hands it its fence B: movement into another site.
    EXPECT_EQ(eventsOf(points),
              QStringList({"on:Motor Ligado", "m1:Deslocamento para o site", "s1:Permanência no site",
                           "m2:Deslocamento para o site", "s2:Permanência no site", "off:Motor Desligado"}));
    EXPECT_EQ(points.at(3).value("fence").toString(), "B");
}

TEST(TimelineEvents, EveryEventHasAnEndAndTheLastPointStandsAlone)
{
    QList<TrackPoint> points{point("on", 0, kTrackEngineOn, "", 10.0), point("m1", 100, kTrackMovement, "A", 10.1),
                             point("s1", 900, kTrackStay, "A", 10.2), point("i1", 1000, kTrackInteraction, "", 10.3),
                             point("on2", 1800, kTrackEngineOn, "", 10.5), point("end", 2400, kTrackStay, "", 11.0)};
    // Has to run before the loop, because DTi and DTf are filled in by this call.
    const QList<qsizetype> events = formatEventData(points);
    QStringList ends;
    for (qsizetype i : events)
        ends << points.at(i).value("key").toString() + ":" + points.at(i).value("DTi").displayText() + "-"
                    + points.at(i).value("DTf").displayText();
    // The first event keeps its own time; the interaction outside every fence opens nothing; each
    // later event is closed by the next one; the last point is an event of zero length.
    EXPECT_EQ(ends, QStringList({"on:0-0", "m1:100-900", "s1:900-1800", "on2:1800-2400", "end:2400-2400"}));
}

// A movement outside the fences opens no event, so the opening event is still unfinished at the
// last point and takes its time and hour meter from there: 700 and 10.2.
TEST(TimelineEvents, TheLastPointClosesTheFirstWhenNothingCameBetween)
{
    QList<TrackPoint> points{point("on", 0, kTrackEngineOn, "", 10.0), point("out", 100, kTrackMovement, ""),
                             point("off", 700, kTrackEngineOff, "", 10.2)};
    const QList<qsizetype> events = formatEventData(points);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(points.at(0).value("DTf").toInt(), 700);
    EXPECT_DOUBLE_EQ(points.at(0).value("HMf").toDouble(), 10.2);
}

// Two engine-off points in a row, each only 100 apart, are neither merged nor dropped. With the
// closing point that makes four events.
TEST(TimelineEvents, EngineEventsAlwaysOpenAnEvent)
{
    QList<TrackPoint> points{point("on", 0, kTrackEngineOn, ""), point("off", 100, kTrackEngineOff, ""),
                             point("off2", 200, kTrackEngineOff, ""), point("last", 300, kTrackStay, "")};
    EXPECT_EQ(eventsOf(points).size(), 4);
}

// ---- Rows

TEST(TimelineRows, UtcTextsIntervalsAndTheModulesEquipment)
{
    ColumnSpecTable columns = linhaTempoColumns();
    ModuleFleetIndex fleet;
    // Attachment times are in milliseconds while event times are in seconds. The event at
    // 1,700,000,000 s lies after both entries once converted, so the later one, "F-new", applies.
    fleet.fleetByTime["M1"] = {{1'600'000'000'000, "F-old"}, {1'699'000'000'000, "F-new"}};
    fleet.equipment["M1"] = RecordMap{{"typeEqui", "Trator"}, {"brand", "Marca"}, {"model", "X1"}};
    // The column table carries the fleet index to the row formatter, so this must come before
    // normalizeLinhaTemp is called.
    setOpDiaFleet(columns, fleet);

    // The end is 900 seconds after the start, which gives an interval of 15.00 minutes, and the
    // meter moves from 12.5 to 13.0, which gives 0.50. The record's own type "own" must lose to
    // the module's "Trator".
    const RecordMap event{{"TL", "M1"},   {"DT", 1'700'000'000}, {"DTi", 1'700'000'000}, {"DTf", 1'700'000'900},
                          {"HM", 12.5},   {"HMf", 13.0},         {"gp", "Deslocamento para o site"},
                          {"fence", "A"}, {"typeEqui", "own"}};
    const DisplayRow row = normalizeLinhaTemp(event, columns);
    EXPECT_EQ(row.keys(), QStringList({L::fleetid, L::typeEqui, L::brand, L::model, L::module, L::date, L::start, L::end,
                                       L::interval, L::firstHM, L::lastHM, L::opTotal, L::event, L::fence}));
    EXPECT_EQ(row.value(L::fleetid).toString(), "F-new");
    EXPECT_EQ(row.value(L::typeEqui).toString(), "Trator");
    EXPECT_EQ(row.value(L::date).toString(), "1700000000;14/11/23");
    EXPECT_EQ(row.value(L::start).toString(), "1700000000;22:13");
    EXPECT_EQ(row.value(L::end).toString(), "1700000900;22:28");
    EXPECT_EQ(row.value(L::interval).toString(), "15.00");
    EXPECT_EQ(row.value(L::opTotal).toString(), "0.50");
    EXPECT_EQ(row.value(L::event).toString(), "Deslocamento para o site");

    // A module without history or index entry: the record's own type, no identification.
    RecordMap other = event;
    other.insert("TL", "M2");
    // Without end values, the end, interval and total cells become empty texts instead of being
    // computed from zero.
    other.remove("DTf");
    other.remove("HMf");
    const DisplayRow bare = normalizeLinhaTemp(other, columns);
    EXPECT_EQ(bare.value(L::fleetid).toString(), "");
    EXPECT_EQ(bare.value(L::typeEqui).toString(), "own");
    EXPECT_EQ(bare.value(L::brand).toString(), "");
    EXPECT_EQ(bare.value(L::end).toString(), "");
    EXPECT_EQ(bare.value(L::interval).toString(), "");
    EXPECT_EQ(bare.value(L::opTotal).toString(), "");
}

// ---- The whole computation

RecordMap logRecord(qint64 dt, const Value &gl, std::initializer_list<std::pair<QString, Value>> more = {})
{
    // The extra fields are inserted last, so they can also override a default. The position is a
    // generic value because the tests pass points, text and null.
    RecordMap r{{"TL", "M1"}, {"DT", dt}, {"HM", 1.0}, {"GL", gl}, {"lat", 0.0}, {"lon", 0.0}};
    for (const auto &[k, v] : more)
        r.insert(k, v);
    return r;
}

// A one-degree square given by four corners without repeating the first; a later test relies on
// that count.
const ValueList kSquareFence{RecordMap{
    {"name", "A"},
    {"type", 0},
    {"geoJSON", ValueList{qv::GeoPoint{-23.0, -47.0}, qv::GeoPoint{-23.0, -46.0}, qv::GeoPoint{-24.0, -46.0},
                          qv::GeoPoint{-24.0, -47.0}}}}};

TEST(TimelineComputation, ExitRecordsAreNoTrackPointsAndNoFixTakesTheLastPosition)
{
    // Its time falls between d2 and d3 and its position lies far from the others, so if it leaked
    // into the track or the camera points, the checks below would notice.
    RecordMap exit{{"TL", "M1"}, {"DT", 250}, {"HM", 1.0}, {"GL", qv::GeoPoint{-10.0, -10.0}}, {"siteEvent", 202}, {"site", "A"}};
    const RecordMap records{{"d3", logRecord(300, "0.000000, 0.000000")},
                            {"d1", logRecord(100, qv::GeoPoint{-23.5, -46.5}, {{"engiEvent", "1"}})},
                            {"d2", logRecord(200, "-23.6, -46.6")},
                            {"x", exit}};
    const TimelineView view = computeTimeline(records, kSquareFence, true, linhaTempoColumns(), QString());
    QStringList keys;
    for (const TrackPoint &p : view.trackRecords)
        keys << p.value("key").toString();
    // The records are inserted with d3 first, so this sequence shows that the track is ordered by
    // time and not by insertion.
    EXPECT_EQ(keys, QStringList({"d1", "d2", "d3"}));
    EXPECT_EQ(view.trackMarkers.size(), 3);
    EXPECT_EQ(view.trackRecords.at(2).value("GL").toString(), "-23.6, -46.6");
    // Each position, the last one's borrowed one, then the ends weighed again (a point first).
    ASSERT_EQ(view.cameraPoints.size(), 4);
    EXPECT_DOUBLE_EQ(view.cameraPoints.at(3).latitude, -23.6);
    for (const qv::GeoPoint &p : view.cameraPoints)
        EXPECT_NE(p.latitude, -10.0);
}

TEST(TimelineComputation, AFirstRecordWithoutFixFramesNoPlaceholder)
{
    // The first record has no earlier position to fall back on, so the usual rule of taking the
    // last one cannot apply. No fences are passed, which leaves the records as the only source of
    // camera points.
    const RecordMap records{{"a", logRecord(100, "0.000000, 0.000000")}, {"b", logRecord(200, "-23.6, -46.6")}};
    const TimelineView view = computeTimeline(records, {}, true, linhaTempoColumns(), QString());
    for (const qv::GeoPoint &p : view.cameraPoints)
        EXPECT_NE(p.latitude, 0.0);
    // The first record borrows the second's position.
    EXPECT_EQ(view.trackRecords.first().value("GL").toString(), "-23.6, -46.6");
}

TEST(TimelineComputation, NoPositionFramesTheFencesAndSearchFilters)
{
    const RecordMap records{{"a", logRecord(100, Value(), {{"engiEvent", "1"}})},
                            {"b", logRecord(200, Value(), {{"engiEvent", "0"}})}};
    const TimelineView view = computeTimeline(records, kSquareFence, true, linhaTempoColumns(), QString());
    // With no positions at all, the view is framed by the four corners of the fence.
    EXPECT_EQ(view.cameraPoints.size(), 4);
    EXPECT_EQ(view.rows.size(), 2);
    // "desligado" occurs only in the engine-off text. The shorter "ligado" would match both events
    // and prove nothing about filtering.
    const TimelineView searched = computeTimeline(records, kSquareFence, true, linhaTempoColumns(), "desligado");
    ASSERT_EQ(searched.rows.size(), 1);
    EXPECT_EQ(searched.rows.first().value(L::event).toString(), "Motor Desligado");
}

} // namespace
