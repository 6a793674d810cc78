/*
 * Checks the functions that turn stored encounters and site records into timeline markers, pick
 * one time from a list of candidates and group snapshots by day. The marker tests build nested
 * records from clock times on one UTC day while the local zone is set to Tokyo, so a text
 * formatted in local time would show an hour that is nine too high. The zone is set through a
 * static call, so the fixture has to reset it after each test.
 */
#include "functions/utils_functions_events.h"

#include <qv/clock.h>

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// Seconds since the epoch of a UTC clock time on 2024-05-10.
qint64 utc(int h, int m, int s = 0)
{
    return QDateTime(QDate(2024, 5, 10), QTime(h, m, s), QTimeZone::utc()).toSecsSinceEpoch();
}

// A null finish leaves the key out, which lets the tests tell a missing finish from a stored 0.
RecordMap encounter(qint64 start, const Value &finish)
{
    RecordMap e{{"start", start}};
    if (!finish.isNull())
        e.insert("finish", finish);
    return e;
}

QStringList texts(const QList<EventMarker> &markers)
{
    QStringList out;
    for (const EventMarker &m : markers)
        out << m.text;
    return out;
}

class EventMarkers : public ::testing::Test
{
protected:
    // Clock times must not follow the machine's zone.
    void SetUp() override { qv::Clock::setLocalZone(QTimeZone("Asia/Tokyo")); }
    // Runs even after a failed ASSERT in the test body, so the Tokyo zone does not leak into later
    // tests.
    void TearDown() override { qv::Clock::reset(); }
};

} // namespace

// The queried module may be on either side of the pair. For "M1" the first document names its
// second machine, TRT-07, and the second document its first one, CAM-22.
TEST_F(EventMarkers, NearbyEncountersNameTheOtherEquipment)
{
    const RecordMap proximity{
        {"p1", RecordMap{{"firstID", "M1"}, {"secondID", "M2"}, {"first", "ESC-01"}, {"second", "TRT-07"},
                         {"timeref", utc(10, 0)}, {"e1", encounter(utc(10, 0), utc(10, 5, 30))}}},
        {"p2", RecordMap{{"firstID", "M3"}, {"secondID", "M1"}, {"first", "CAM-22"}, {"second", "ESC-01"},
                         {"timeref", utc(12, 0)}, {"e1", encounter(utc(12, 0), 0)}}},
    };
    const QList<EventMarker> markers = formatIconEvent(proximity, {}, "M1");
    ASSERT_EQ(markers.size(), 2);
    // Records hold seconds but markers hold milliseconds, hence the factor 1000. From 10:00:00 to
    // 10:05:30 is 330 seconds, shown as "05:30".
    EXPECT_EQ(markers[0], (EventMarker{utc(10, 0) * 1000, "moduleNearBy", "Equipamento próximo",
                                       "Equipamento TRT-07 detectado às 10:00 por 05:30 minuto(s)."}));
    // A finish of 0 drops the whole duration phrase and keeps the full stop.
    EXPECT_EQ(markers[1].text, "Equipamento CAM-22 detectado às 12:00.");
    EXPECT_EQ(markers[1].timestamp, utc(12, 0) * 1000);
}

TEST_F(EventMarkers, DurationTexts)
{
    const RecordMap proximity{
        {"p", RecordMap{{"firstID", "M1"}, {"secondID", "M2"}, {"first", "A"}, {"second", "B"}, {"timeref", utc(8, 0)},
                        {"long", encounter(utc(8, 0), utc(10, 0))},
                        {"absent", encounter(utc(11, 15), Value())},
                        {"backwards", encounter(utc(13, 0), utc(12, 0))}}},
    };
    const QList<EventMarker> markers = formatIconEvent(proximity, {}, "M1");
    // Two hours stay in minutes, "120:00". A missing finish and one before the start are both
    // treated as no duration. The texts follow the order in which the encounters were written, not
    // the alphabetical order of their keys.
    EXPECT_EQ(texts(markers), (QStringList{"Equipamento B detectado às 08:00 por 120:00 minuto(s).",
                                           "Equipamento B detectado às 11:15.",
                                           "Equipamento B detectado às 13:00."}));
    // Encounters of one document share the document's reference time.
    for (const EventMarker &m : markers)
        EXPECT_EQ(m.timestamp, utc(8, 0) * 1000);
}

TEST_F(EventMarkers, MissingNamesAndTimesDoNotBreakTheDay)
{
    const RecordMap proximity{
        // No name for the other module: its id stands in.
        {"noName", RecordMap{{"firstID", "M1"}, {"secondID", "M9"}, {"first", "A"}, {"timeref", utc(9, 0)},
                             {"e", encounter(utc(9, 0), 0)}}},
        // Neither name nor id of the other module.
        {"nothing", RecordMap{{"secondID", "M1"}, {"timeref", utc(9, 30)}, {"e", encounter(utc(9, 30), 0)}}},
        // No reference time, or an encounter without a start.
        {"noTime", RecordMap{{"firstID", "M1"}, {"second", "B"}, {"e", encounter(utc(9, 45), 0)}}},
        {"noStart", RecordMap{{"firstID", "M1"}, {"second", "B"}, {"timeref", utc(9, 50)},
                              {"e", RecordMap{{"finish", utc(9, 55)}}}}},
    };
    // A site record without "DT" has no place on the timeline and gives no marker.
    const RecordMap sites{{"s", RecordMap{{"siteEvent", 201}, {"site", "Pátio"}}}};
    // Of the five incomplete records one survives, the one whose other module still has an id. The
    // rest are skipped without an error or a half-filled text.
    EXPECT_EQ(texts(formatIconEvent(proximity, sites, "M1")), QStringList{"Equipamento M9 detectado às 09:00."});
}

// Site markers are appended after the nearby ones and keep the order of their records; nothing is
// sorted by time. That is why 13:05 comes before 07:59, and 00:00 comes last although the nearby
// marker is at 06:00.
TEST_F(EventMarkers, SiteEventsFollowTheNearbyMarkers)
{
    const RecordMap sites{
        {"a", RecordMap{{"siteEvent", 202}, {"site", "Pátio Norte"}, {"DT", utc(13, 5)}}},
        {"b", RecordMap{{"siteEvent", 201}, {"site", "Pátio Norte"}, {"DT", utc(7, 59)}}},
        {"c", RecordMap{{"siteEvent", 205}, {"site", "Obra"}, {"DT", utc(23, 59, 59)}}},
        {"d", RecordMap{{"operEvent", 301}, {"oper", "Frente"}, {"DT", utc(9, 0)}}},
        {"e", RecordMap{{"siteEvent", 202.0}, {"site", "Obra"}, {"DT", utc(0, 0)}}},
    };
    const RecordMap proximity{
        {"p", RecordMap{{"firstID", "M1"}, {"second", "B"}, {"timeref", utc(6, 0)}, {"e", encounter(utc(6, 0), 0)}}}};
    const QList<EventMarker> markers = formatIconEvent(proximity, sites, "M1");
    // One nearby marker and four site markers: "d" has an operation event but no site event and is
    // left out.
    ASSERT_EQ(markers.size(), 5);
    EXPECT_EQ(markers[0].type, "moduleNearBy");
    EXPECT_EQ(markers[1], (EventMarker{utc(13, 5) * 1000, "fence", "Evento de cerca", "Saiu do site Pátio Norte às 13:05"}));
    EXPECT_EQ(markers[2].text, "Entrou no site Pátio Norte às 07:59");
    // Code 205 reads as an entry, like 201. Seconds are cut and not rounded, so 23:59:59 stays
    // 23:59.
    EXPECT_EQ(markers[3].text, "Entrou no site Obra às 23:59");
    // The code is stored as the double 202.0 here and must still match 202.
    EXPECT_EQ(markers[4].text, "Saiu do site Obra às 00:00");
}

// Title and text sit one level down under "detail", beside the timestamp and type. The comparison
// covers the whole record, so an added or renamed key fails it.
TEST_F(EventMarkers, RecordFormKeepsTheDrawnLayout)
{
    const EventMarker m{1715335500000, "fence", "Evento de cerca", "Entrou no site X às 10:05"};
    EXPECT_EQ(m.toRecord(), (RecordMap{{"timestamp", qint64(1715335500000)},
                                       {"type", "fence"},
                                       {"detail", RecordMap{{"title", "Evento de cerca"}, {"text", "Entrou no site X às 10:05"}}}}));
}

struct NearCase
{
    const char *name;
    QList<qint64> offsetsMin; // candidate times as minutes from the reference
    // Unset just for the empty list; each other case expects one of its own candidates back.
    std::optional<qint64> expectedMin;
};

class NearByValue : public ::testing::TestWithParam<NearCase>
{
};

TEST_P(NearByValue, PicksTheEntryInEffect)
{
    // Milliseconds, as in the markers: 10:05 UTC on 2024-05-10. Offsets in minutes are scaled by
    // 60,000 to match.
    const qint64 ref = 1'715'335'500'000;
    QList<qint64> candidates;
    for (qint64 m : GetParam().offsetsMin)
        candidates << ref + m * 60'000;
    const std::optional<qint64> got = nearByValue(candidates, ref);
    if (!GetParam().expectedMin)
        EXPECT_FALSE(got.has_value());
    else
        EXPECT_EQ(got, ref + *GetParam().expectedMin * 60'000) << GetParam().name;
}

// The result is the latest candidate before a bound that lies after the reference: 194 minutes
// still counts, 240 does not. Order does not matter for this, as {240, 120, -60} gives 120. If no
// candidate fits, the first of the list is returned as it stands: in {500, -200000} one is too
// late and the other too far back, so 500 comes out.
INSTANTIATE_TEST_SUITE_P(
    Events, NearByValue,
    ::testing::Values(NearCase{"latest before bound", {-60, 120, 240}, 120},
                      NearCase{"unordered candidates", {240, 120, -60}, 120},
                      NearCase{"none before bound gives first", {195, 240}, 195},
                      NearCase{"just before bound", {-600, 194}, 194},
                      NearCase{"single", {-10000}, -10000},
                      NearCase{"far past beyond the window gives first", {500, -200000}, 500},
                      NearCase{"empty", {}, std::nullopt}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "latest
        // before bound" becomes "latest_before_bound".
        std::string n = info.param.name;
        // The cast is needed because std::isalnum is undefined for negative values, which a plain
        // char may hold.
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// The key of a day comes from the "ref" of its snapshots and the value is the whole "detail" list.
// A day whose detail is empty or missing has no reference to offer and adds no key.
TEST(Events, SnapListKeyedByDayReference)
{
    const ValueList d1{RecordMap{{"ref", "M1_2024-05-10"}, {"DT", 1}}, RecordMap{{"ref", "M1_2024-05-10"}, {"DT", 2}}};
    const ValueList d2{RecordMap{{"ref", "M1_2024-05-11"}, {"DT", 3}}};
    const ValueList d1again{RecordMap{{"ref", "M1_2024-05-10"}, {"DT", 9}}};
    const ValueList days{RecordMap{{"detail", d1}, {"tsi", 1}}, RecordMap{{"detail", d2}, {"tsi", 3}},
                         RecordMap{{"detail", ValueList{}}}, RecordMap{{"tsi", 4}},
                         RecordMap{{"detail", d1again}, {"tsi", 9}}};
    const RecordMap byDay = formatSnapListToDetail(days);
    EXPECT_EQ(byDay.keys(), (QStringList{"M1_2024-05-10", "M1_2024-05-11"}));
    // The last day with the same reference replaces the earlier one; the snapshots with DT 1 and 2
    // are not joined to the one with DT 9.
    EXPECT_EQ(byDay.value("M1_2024-05-10"), Value(d1again));
    EXPECT_EQ(byDay.value("M1_2024-05-11"), Value(d2));
    EXPECT_TRUE(formatSnapListToDetail({}).isEmpty());
}
