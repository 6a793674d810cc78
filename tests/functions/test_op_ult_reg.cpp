/*
 * Pins down how raw module records become the rows and map markers of a latest-report table.
 * Records are reduced to one summary per module, a row carrying that summary under lastData is
 * tagged with a fence and laid out as labelled cells, and two later passes fill the cells left
 * empty: auxStartData for operation, efficiency and connection, maintPrevData for preventive
 * status. The tests build the input of each stage by hand, so the stages can break independently.
 * Reference times go in as arguments, which keeps the expected figures independent of the day the
 * tests run.
 */
#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"

#include <support/test_support.h>

#include <qv/clock.h>

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using qv::GeoPoint;
using qv::RecordMap;
using qv::Value;
using qv::ValueList;
namespace L = UltRegLabel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds the moment in the zone of qv::Clock, not the zone of the machine, so local-time
// expectations hold wherever the tests run.
QDateTime localAt(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), qv::Clock::localZone());
}

// The dashboard's column table.
ColumnSpecTable columns()
{
    // A column has a label, an empty tooltip and at most one rule; a null rule name leaves the
    // rule out altogether, which is the plain copy-the-field case.
    const auto spec = [](const QString &label, const char *rule = nullptr, const Value &ruleValue = {}) {
        RecordMap s{{"label", label}, {"tooltip", ""}};
        if (rule)
            s.insert(QString::fromUtf8(rule), ruleValue);
        return Value(s);
    };
    // The map key names the field of the row, except under a lastData rule, where the rule's value
    // selects what is taken from the summary. The dsf and hsf columns are both worked out from the
    // summary's tsf: the tests supply only tsf and still expect a date and a time.
    return ColumnSpecTable{
        {"fleetid", spec(L::fleetid)},
        {"typeEqui", spec(L::typeEqui, "formatType", true)},
        {"brand", spec(L::brand)},
        {"model", spec(L::model)},
        {"key", spec(L::module)},
        {"dsf", spec(L::date, "lastData", "dsf")},
        {"hsf", spec(L::time, "lastData", "hsf")},
        {"hmf", spec(L::hourMeter, "lastData", "hmf")},
        {"glf", spec(L::location, "lastData", "glf")},
        {"opTotal", spec(L::opTotal)},
        {"efTotal", spec(L::efTotal)},
        {"efCateg", spec(L::efCateg)},
        {"stConnect", spec(L::stConnect)},
        {"stEngine", spec(L::stEngine, "lastData", "ST")},
        {"timeSync", spec(L::timeSync, "lastData", "timestamp")},
        {"typeSync", spec(L::typeSync, "lastData", "syncType")},
        {"statPrev", spec(L::statPrev)},
        {"maintPrev", spec(L::maintPrev)},
    };
}

// A null lastData leaves the key out of the row, while an empty RecordMap is stored as an empty
// summary. The marker tests depend on that difference: the first gives no marker, the second gives
// a bare one.
RecordMap moduleRow(const QString &id, const Value &lastData)
{
    RecordMap row{{"key", id}, {"active", true}, {"fleetid", "EX-01"}, {"typeEqui", "rolo_compactador"},
                  {"brand", "Dynapac"}, {"model", "CA25"}};
    if (!lastData.isNull())
        row.insert("lastData", lastData);
    return row;
}

// A rectangle given by its four corners, latitude first, walked around its edge without repeating
// the first corner at the end. Swapping the last two corners would make the outline cross itself
// and change which points lie inside.
Value fence(const QString &name, double south, double west, double north, double east)
{
    return RecordMap{{"name", name},
                     {"type", 0},
                     {"geoJSON", ValueList{GeoPoint{south, west}, GeoPoint{south, east}, GeoPoint{north, east},
                                           GeoPoint{north, west}}}};
}

// Upper bound first, in percent: from 70 up is the best class, from 60 down the worst, and what
// lies between is the middle one.
const ValueList kDefaultEf{70, 60};
// Percent of the maintenance interval still to run, wider limit first. The ratios in the
// preventive cases are fractions, so 10 is met by 0.10 and 5 by 0.05.
const ValueList kDefaultPrev{10, 5};

} // namespace

// ---- period summaries and markers

TEST(LatestEquipmentData, EqualTimestampsKeepTheFirstRecordMet)
{
    // Record b has the larger DT but the same timestamp as a, so M1 must come from a: timestamp
    // decides, and only a strictly greater one replaces the record held. M2 shows the replacement,
    // where 4001 beats 4000 and its hour meter 8.0 is taken.
    const RecordMap log{
        {"a", RecordMap{{"TL", "M1"}, {"DT", 100}, {"timestamp", 5000}, {"HM", 1.0}, {"lat", -23.5}, {"lon", -46.5},
                        {"engiEvent", "1"}, {"syncType", "moduleWiFi"}}},
        {"b", RecordMap{{"TL", "M1"}, {"DT", 101}, {"timestamp", 5000}, {"HM", 2.0}}},
        {"c", RecordMap{{"TL", "M2"}, {"DT", 90}, {"timestamp", 4000}, {"HM", 7.0}}},
        {"d", RecordMap{{"TL", "M2"}, {"DT", 95}, {"timestamp", 4001}, {"HM", 8.0}}},
    };
    const RecordMap summaries = getLatestEquipmentData(log);
    ASSERT_EQ(summaries.keys(), (QStringList{"M1", "M2"}));
    const RecordMap &m1 = summaries.value("M1").toMap();
    // The summary renames what it takes: HM becomes hmf, engiEvent becomes ST, DT becomes tsf, and
    // lat and lon are joined into the text glf. Later stages read these short names, so a rename
    // here has to be followed there.
    EXPECT_EQ(m1.value("hmf"), Value(1.0));
    EXPECT_EQ(m1.value("ST"), Value("1"));
    EXPECT_EQ(m1.value("glf"), Value("-23.5, -46.5"));
    EXPECT_EQ(m1.value("tsf"), Value(100));
    EXPECT_EQ(m1.value("syncType"), Value("moduleWiFi"));
    EXPECT_EQ(summaries.value("M2")["hmf"], Value(8.0));
}

// The exit record x has the greater DT and timestamp and would win on time alone; its siteEvent
// marks it as no reading, so the hour meter stays 5.0 and not 4.98.
TEST(LatestEquipmentData, FenceExitRecordsAreNoReading)
{
    // The exit record arrives later than the report it was copied from only by its back-dated
    // timestamp; even a later one must not become the summary.
    const RecordMap log{
        {"a", RecordMap{{"TL", "M1"}, {"DT", 100}, {"timestamp", 100000}, {"HM", 5.0}, {"lat", 1.0}, {"lon", 2.0}}},
        {"x", RecordMap{{"TL", "M1"}, {"DT", 200}, {"timestamp", 200000}, {"HM", 4.98}, {"siteEvent", 202},
                        {"site", "Pátio"}, {"GL", GeoPoint{1, 2}}}},
    };
    EXPECT_EQ(getLatestEquipmentData(log).value("M1")["hmf"], Value(5.0));
}

TEST(Markers, NoPositionSummaryKeepsItsRowButGetsNoMarker)
{
    // Four kinds of row: M1 has a summary that says there is no position, M2 a full one, M3 no
    // summary at all and M4 an empty one. Only M2 and M4 yield markers, in row order.
    const QList<RecordMap> rows{
        moduleRow("M1", RecordMap{{"glf", kNoPositionText}, {"tsf", 10}}),
        moduleRow("M2", RecordMap{{"glf", "-23.5, -46.5"}, {"tsf", 10}, {"timestamp", 10500}, {"hmf", 3.5}}),
        moduleRow("M3", Value()),
        moduleRow("M4", RecordMap{}),
    };
    const QList<GeoLocRecord> markers = geoLocListGen(rows);
    // ASSERT and not EXPECT, because the at() calls below would run past the end of a shorter
    // list.
    ASSERT_EQ(markers.size(), 2);
    EXPECT_EQ(markers.at(0).TL, "M2");
    EXPECT_EQ(markers.at(0).DT, 10);
    EXPECT_EQ(markers.at(0).sync, 10500);
    EXPECT_EQ(markers.at(0).GL, QString("-23.5, -46.5"));
    EXPECT_EQ(markers.at(0).HM, Value(3.5));
    EXPECT_EQ(markers.at(0).typeEqui, "rolo_compactador");
    EXPECT_EQ(markers.at(0).fleetid, "EX-01");
    // An empty summary gives a marker without time, position or hour meter.
    EXPECT_EQ(markers.at(1).TL, "M4");
    // These three are optional values, so this checks that they are unset, which is different from
    // being set to zero.
    EXPECT_FALSE(markers.at(1).DT || markers.at(1).sync || markers.at(1).GL);
    EXPECT_TRUE(markers.at(1).HM.isNull());
    EXPECT_FALSE(markers.at(1).toRecord().contains("GL"));
    const QList<DisplayRow> shown{DisplayRow{{L::module, "M4"}}};
    EXPECT_EQ(filterGeoLocList(markers, shown).size(), 1);
    // With no rows shown, no marker survives: an empty row list means nothing matches, not that
    // the filter is off.
    EXPECT_EQ(filterGeoLocList(markers, {}).size(), 0);
}

TEST(Markers, FilteredByModuleIdAnywhereInARowsValues)
{
    const auto marker = [](const char *module) {
        GeoLocRecord r;
        r.TL = module;
        return r;
    };
    // TS7 is the control that must be dropped, since it occurs in no value of the row. The order
    // of the input list is kept among the markers that remain.
    const QList<GeoLocRecord> markers{marker("TS10"), marker("TS1"), marker("TS7")};
    // "TS1" occurs inside "TS10": it keeps its marker although no row is its own.
    const QList<DisplayRow> rows{DisplayRow{{L::module, "TS10"}, {L::fleetid, "EX"}}};
    const QList<GeoLocRecord> kept = filterGeoLocList(markers, rows);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.at(0).TL, "TS10");
    EXPECT_EQ(kept.at(1).TL, "TS1");
    // Labels do not count, only values.
    EXPECT_TRUE(filterGeoLocList({marker("Módulo")}, rows).isEmpty());
}

// ---- fence tagging

struct FenceCase
{
    const char *name;
    Value glf;
    const char *expected;
};

// The parameterised cases are registered under the prefix Cases/, so the plain TESTs that use the
// same suite name further down stay a separate suite.
class FenceTagging : public ::testing::TestWithParam<FenceCase>
{
};

TEST_P(FenceTagging, FirstFenceOfTheListThatHoldsThePositionWins)
{
    const FenceCase c = GetParam();
    // Norte and Sobreposta share the square from 5 to 10 on both axes, so 7, 7 lies in both and
    // list order alone decides. Sul covers latitudes -10 to -1 and longitudes 0 to 10; its case
    // -5, 5 would fall outside if the two coordinates were read the wrong way round.
    const ValueList fences{fence("Norte", 0, 0, 10, 10), fence("Sobreposta", 5, 5, 15, 15), fence("Sul", -10, 0, -1, 10)};
    RecordMap summary;
    if (!c.glf.isNull())
        summary.insert("glf", c.glf);
    const QList<RecordMap> tagged = getInsideFence({moduleRow("M1", summary)}, fences);
    ASSERT_EQ(tagged.size(), 1);
    EXPECT_EQ(tagged.first().value("fence"), Value(QString::fromUtf8(c.expected))) << c.name;
}

// The last two malformed texts begin with numbers that would place them in Norte, so a lenient
// parser that took what it could read would fail here. The case name becomes part of the test
// name, and GoogleTest accepts only unique names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FenceTagging,
    ::testing::Values(FenceCase{"in_first_only", "2, 2", "Norte"},
                      FenceCase{"in_two_overlapping", "7, 7", "Norte"},
                      FenceCase{"in_second_only", "12, 12", "Sobreposta"},
                      FenceCase{"in_third", "-5, 5", "Sul"},
                      FenceCase{"outside_all", "50, 50", ""},
                      FenceCase{"no_glf", Value(), ""},
                      FenceCase{"glf_with_null", "null, null", ""},
                      FenceCase{"glf_not_two_numbers", "2;2", ""},
                      FenceCase{"glf_three_parts", "2, 2, 2", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Every row comes back with a fence entry, an empty text when nothing matched, both for an empty
// fence list and for a row without a summary. Rows are tagged, not filtered out.
TEST(FenceTagging, EmptyFenceListAndMissingSummaryGiveNoFence)
{
    const QList<RecordMap> rows{moduleRow("M1", RecordMap{{"glf", "2, 2"}}), moduleRow("M2", Value())};
    for (const RecordMap &row : getInsideFence(rows, {}))
        EXPECT_EQ(row.value("fence"), Value(""));
    const QList<RecordMap> tagged = getInsideFence(rows, {fence("Norte", 0, 0, 10, 10)});
    EXPECT_EQ(tagged.at(0).value("fence"), Value("Norte"));
    EXPECT_EQ(tagged.at(1).value("fence"), Value(""));
}

TEST(FenceTagging, UnreadableFenceOrVertexIsSkippedAndLoggedNotFatal)
{
    // Has to exist before getInsideFence runs, or the messages logged there would not be captured.
    qvtest::ConsoleCapture console;
    ValueList broken = fence("Quebrada", 0, 0, 10, 10).toMap().value("geoJSON").toList();
    // Goes in between the first two corners. With it skipped, the outline is again the square from
    // 0 to 10 and holds 2, 2.
    broken.insert(1, Value("not a vertex"));
    const ValueList fences{
        RecordMap{{"name", "Sem vértices"}, {"geoJSON", "texto"}},
        Value("not a fence"),
        RecordMap{{"name", "Quebrada"}, {"geoJSON", broken}},
        fence("Boa", 0, 0, 10, 10),
    };
    // The first two entries cannot be used as fences and must not stop the search. Quebrada then
    // wins over Boa, which holds the point as well, because it comes earlier in the list.
    const QList<RecordMap> tagged = getInsideFence({moduleRow("M1", RecordMap{{"glf", "2, 2"}})}, fences);
    // The bad vertex is skipped; the rest of its fence still holds the point.
    EXPECT_EQ(tagged.first().value("fence"), Value("Quebrada"));
    EXPECT_FALSE(console.lines().isEmpty());
}

// ---- row cells

class RowCells : public ::testing::Test
{
protected:
    void TearDown() override { qv::Clock::reset(); }
};

TEST_F(RowCells, SecondsShowInUtcAndMillisecondsInLocalTime)
{
    // 2023-11-15 01:30:00 UTC is 14/11 22:30 local (UTC-3).
    const qint64 tsf = QDateTime(QDate(2023, 11, 15), QTime(1, 30), QTimeZone::utc()).toSecsSinceEpoch();
    // tsf is in seconds and timestamp in milliseconds, both for the same instant. The two cells
    // therefore show different days, 15/11 in UTC and 14/11 in local time, which exposes a mix-up
    // of unit or zone.
    RecordMap row = moduleRow("M1", RecordMap{{"tsf", tsf}, {"timestamp", tsf * 1000}, {"hmf", 1234.5},
                                              {"glf", "-23.5, -46.5"}, {"city", "Campinas;SP"}, {"ST", "0"},
                                              {"syncType", "stationGPRS"}});
    row.insert("fence", "");
    const DisplayRow cells = normalizeUltReg(row, columns());
    // One cell for each entry of columns(), including those without data; adding a column there
    // means raising this number.
    EXPECT_EQ(cells.keys().size(), 18);
    // Time cells are text of the form raw value;shown text. The raw number has to stay in front,
    // since the connection status is later worked out from the number before the semicolon.
    EXPECT_EQ(cells.value(L::date), Value(QStringLiteral("%1;15/11/23").arg(tsf)));
    EXPECT_EQ(cells.value(L::time), Value(QStringLiteral("%1;01:30").arg(tsf)));
    EXPECT_EQ(cells.value(L::timeSync), Value(QStringLiteral("%1;14/11/23 22:30").arg(tsf * 1000)));
    EXPECT_EQ(cells.value(L::hourMeter), Value(1234.5));
    EXPECT_EQ(cells.value(L::location), Value("Campinas;SP"));
    EXPECT_EQ(cells.value(L::stEngine), Value("Motor Desligado"));
    EXPECT_EQ(cells.value(L::typeSync), Value("Mesh e 3G/4G"));
    EXPECT_EQ(cells.value(L::typeEqui), Value("Rolo compactador"));
    EXPECT_EQ(cells.value(L::module), Value("M1"));
    EXPECT_EQ(cells.value(L::fleetid), Value("EX-01"));
    // The row has no source for these columns, so they start out as empty text, ready for
    // auxStartData and maintPrevData to fill.
    for (const QString &derived : {L::opTotal, L::efTotal, L::efCateg, L::stConnect, L::statPrev, L::maintPrev})
        EXPECT_EQ(cells.value(derived), Value("")) << derived.toStdString();
}

struct LocationCase
{
    const char *name;
    Value glf;
    Value city;
    const char *fence;
    const char *expected;
};

class LocationCell : public ::testing::TestWithParam<LocationCase>
{
};

// The fence name wins over the city, and the city over the bare position, with an empty text
// counting as absent. All of this applies only when the summary has a position: without glf, or
// with the no-position text, the cell stays empty even if a fence and a city are known.
TEST_P(LocationCell, FenceThenCityThenPosition)
{
    const LocationCase c = GetParam();
    RecordMap summary;
    if (!c.glf.isNull())
        summary.insert("glf", c.glf);
    if (!c.city.isNull())
        summary.insert("city", c.city);
    RecordMap row = moduleRow("M1", summary);
    row.insert("fence", QString::fromUtf8(c.fence));
    EXPECT_EQ(normalizeUltReg(row, columns()).value(L::location), Value(QString::fromUtf8(c.expected))) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocationCell,
    ::testing::Values(LocationCase{"fence", "1, 2", "Campinas;SP", "Pátio", "Pátio"},
                      LocationCase{"city", "1, 2", "Campinas;SP", "", "Campinas;SP"},
                      LocationCase{"empty_city", "1, 2", "", "", "1, 2"},
                      LocationCase{"position", "1, 2", Value(), "", "1, 2"},
                      LocationCase{"no_position", kNoPositionText, "Campinas;SP", "Pátio", ""},
                      LocationCase{"no_glf", Value(), "Campinas;SP", "Pátio", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RowCells, MissingSummaryFieldsGiveEmptyCellsNeverACrash)
{
    // No summary, an empty one, and one whose fields are present but unreadable must all look the
    // same in the cells. An unknown syncType gives an empty cell too and is not shown raw.
    for (const Value &summary : {Value(), Value(RecordMap{}),
                                 Value(RecordMap{{"tsf", "x"}, {"timestamp", "y"}, {"syncType", "unknownLink"}})}) {
        const DisplayRow cells = normalizeUltReg(moduleRow("M1", summary), columns());
        for (const QString &label : {L::date, L::time, L::hourMeter, L::location, L::stEngine, L::timeSync, L::typeSync})
            EXPECT_EQ(cells.value(label), Value("")) << label.toStdString();
    }
    // A row with only its key, to check that absent row fields, including one that goes through
    // the formatType rule, give empty text.
    const DisplayRow bare = normalizeUltReg(RecordMap{{"key", "M9"}}, columns());
    EXPECT_EQ(bare.value(L::fleetid), Value(""));
    EXPECT_EQ(bare.value(L::typeEqui), Value(""));
}

// Only the code "0" reads as off, as the first test of this fixture shows; an absent ST gives an
// empty cell instead of either text.
TEST_F(RowCells, EveryEngineCodeButOffReadsAsRunning)
{
    for (const char *code : {"1", "4"}) {
        const DisplayRow cells = normalizeUltReg(moduleRow("M1", RecordMap{{"ST", code}}), columns());
        EXPECT_EQ(cells.value(L::stEngine), Value("Motor Operando")) << code;
    }
}

TEST_F(RowCells, CoreRulesStillApply)
{
    // Rules outside the lastData group: value replaces the field through a lookup map, Dynapac to
    // DYN, and split cuts the text at its argument, so CA25 cut at A leaves 25.
    const ColumnSpecTable table{
        {"brand", RecordMap{{"label", "Marca"}, {"value", RecordMap{{"Dynapac", "DYN"}}}}},
        {"model", RecordMap{{"label", "Modelo"}, {"split", "A"}}},
    };
    const DisplayRow cells = normalizeUltReg(moduleRow("M1", Value()), table);
    EXPECT_EQ(cells.value("Marca"), Value("DYN"));
    EXPECT_EQ(cells.value("Modelo"), Value("25"));
}

// ---- operation total, efficiency and classes

namespace {

// A wednesday.
const QDate kDay(2023, 11, 15);

// A row as it looks after normalizeUltReg, reduced to the cells auxStartData reads or writes. The
// cells to be filled start out empty, so an expected empty text means that no figure was written.
DisplayRow shownRow(const QString &module, const Value &hourMeter, const Value &lastSync = Value(""),
                    const QString &engine = QString())
{
    return DisplayRow{{L::module, module}, {L::hourMeter, hourMeter}, {L::timeSync, lastSync},
                      {L::stEngine, engine}, {L::opTotal, ""}, {L::efTotal, ""}, {L::efCateg, ""},
                      {L::stConnect, ""}};
}

// An engine start with the hour meter at that moment; the operation total is the meter shown in
// the row minus this one.
RecordMap engineOn(const QString &module, double hm)
{
    return RecordMap{{"TL", module}, {"HM", hm}, {"engiEvent", "1"}};
}

} // namespace

struct EfficiencyCase
{
    const char *name;
    QTime reference;
    double firstHM;
    double lastHM;
    const char *regime; // wednesday's entry, nullptr for none
    const char *opTotal;
    Value efficiency;
    const char *efClass;
};

class Efficiency : public ::testing::TestWithParam<EfficiencyCase>
{
};

TEST_P(Efficiency, OperationOverRegimeHoursAndItsClass)
{
    const EfficiencyCase c = GetParam();
    // The monday entry stays in every case, so a case without a wednesday entry tests a missing
    // day, not an empty regime. If another day's hours were used by mistake, 10 h run over the 5 h
    // up to 12:00 would show as 200 %.
    WorkRegime regime{{"monday", "07:00-17:00"}};
    if (c.regime)
        regime.insert("wednesday", QString::fromUtf8(c.regime));
    QList<DisplayRow> rows{shownRow("M1", c.lastHM)};
    auxStartData(rows, regime, QDateTime(kDay, c.reference, qv::Clock::localZone()), {engineOn("M1", c.firstHM)},
                 kDefaultEf);
    EXPECT_EQ(rows.first().value(L::opTotal), Value(QString::fromUtf8(c.opTotal))) << c.name;
    EXPECT_EQ(rows.first().value(L::efTotal), c.efficiency) << c.name;
    EXPECT_EQ(rows.first().value(L::efCateg), Value(QString::fromUtf8(c.efClass))) << c.name;
}

// Both bounds belong to the outer classes: 70 is already excellent and 60 still unsatisfactory.
// The 59 seconds in reference_before_end must be dropped, or 2.5 h would give 49.84 and not 50.
// The three at_start cases have zero regime hours, so a plain division would give infinity, NaN or
// minus infinity and a different class for each; all three must end without a figure. A meter that
// went back still shows as -01:00.
INSTANTIATE_TEST_SUITE_P(
    Cases, Efficiency,
    ::testing::Values(
        // 07:00-17:00 at 17:30: 10 regime hours; 7 h run = 70 % exactly: excellent.
        EfficiencyCase{"exactly_excellent_bound", QTime(17, 30), 100, 107, "07:00-17:00", "07:00", 70.0, "Excelente"},
        EfficiencyCase{"exactly_unsatisfactory_bound", QTime(17, 30), 100, 106, "07:00-17:00", "06:00", 60.0,
                       "Insatisfatório"},
        EfficiencyCase{"between", QTime(17, 30), 100, 106.5, "07:00-17:00", "06:30", 65.0, "Aceitável"},
        // At 12:00 the day has run 5 regime hours: 2.5 h is 50 %.
        EfficiencyCase{"reference_before_end", QTime(12, 0, 59), 10, 12.5, "07:00-17:00", "02:30", 50.0,
                       "Insatisfatório"},
        EfficiencyCase{"two_decimals", QTime(17, 30), 0, 1, "07:00-10:00", "01:00", 33.33, "Insatisfatório"},
        // No regime hours have run: the operation shows, the efficiency has neither figure nor class.
        EfficiencyCase{"no_regime_that_day", QTime(12, 0), 10, 20, nullptr, "10:00", "", "Sem informação"},
        EfficiencyCase{"before_regime_start", QTime(6, 0), 10, 11, "07:00-17:00", "01:00", "", "Sem informação"},
        EfficiencyCase{"at_start_meter_advanced", QTime(7, 0), 10, 11, "07:00-17:00", "01:00", "", "Sem informação"},
        EfficiencyCase{"at_start_meter_still", QTime(7, 0), 10, 10, "07:00-17:00", "00:00", "", "Sem informação"},
        EfficiencyCase{"at_start_meter_back", QTime(7, 0), 10, 9, "07:00-17:00", "-01:00", "", "Sem informação"},
        EfficiencyCase{"malformed_entry_is_no_regime", QTime(12, 0), 10, 20, "7h-17h", "10:00", "", "Sem informação"},
        EfficiencyCase{"entry_out_of_range", QTime(12, 0), 10, 20, "07:00-25:00", "10:00", "", "Sem informação"}),
    [](const auto &info) { return std::string(info.param.name); });

// The demo's regime, 07:00 to 17:00 on weekdays, around the start of a Wednesday's journey and on
// a Sunday: before the first regime minute has run, no figure (never a negative one) and no class,
// and the reason the column's tooltip gives.
struct JourneyStartCase
{
    const char *name;
    QDate day;
    QTime reference;
    Value efficiency;
    const char *efClass;
    const char *reason; // a part of the reason, "" when the efficiency has a figure
};

class EfficiencyAroundTheJourneyStart : public ::testing::TestWithParam<JourneyStartCase>
{
};

TEST_P(EfficiencyAroundTheJourneyStart, NoFigureUntilTheRegimeHasRun)
{
    const JourneyStartCase c = GetParam();
    WorkRegime regime;
    for (const char *day : {"monday", "tuesday", "wednesday", "thursday", "friday"})
        regime.insert(QString::fromUtf8(day), QStringLiteral("07:00-17:00"));
    // The same reference goes to auxStartData and to efficiencyPendingReason, because the tooltip
    // has to explain the very cell it belongs to: a reason when there is no figure, an empty text
    // when there is one.
    const QDateTime reference(c.day, c.reference, qv::Clock::localZone());
    // Half an hour on the meter since the first start of the day, run before the journey.
    QList<DisplayRow> rows{shownRow("M1", 10.5)};
    auxStartData(rows, regime, reference, {engineOn("M1", 10.0)}, kDefaultEf);
    EXPECT_EQ(rows.first().value(L::opTotal), Value("00:30"));
    EXPECT_EQ(rows.first().value(L::efTotal), c.efficiency);
    EXPECT_EQ(rows.first().value(L::efCateg), Value(QString::fromUtf8(c.efClass)));
    const QString reason = efficiencyPendingReason(regime, reference);
    // The empty case needs its own branch: every string contains the empty string, so the contains
    // check would pass whatever the reason said.
    if (*c.reason)
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
    else
        EXPECT_TRUE(reason.isEmpty()) << reason.toStdString();
}

// The minute after the start gives 0.5 h over 1/60 h, hence 3000 %: the figure is not capped at
// 100. The day off is a Sunday, which has no entry in the regime, and its reason differs from that
// of a journey not yet begun.
INSTANTIATE_TEST_SUITE_P(
    DemoRegime, EfficiencyAroundTheJourneyStart,
    ::testing::Values(
        JourneyStartCase{"before_start", kDay, QTime(5, 30), "", "Sem informação",
                         "A jornada ainda não começou (regime das 07:00 às 17:00)"},
        JourneyStartCase{"at_start", kDay, QTime(7, 0), "", "Sem informação", "A jornada ainda não começou"},
        // One regime minute: half an hour of operation is 3000 %.
        JourneyStartCase{"one_minute_after", kDay, QTime(7, 1), 3000.0, "Excelente", ""},
        JourneyStartCase{"day_off", QDate(2023, 11, 19), QTime(10, 0), "", "Sem informação",
                         "Dia sem regime de trabalho (folga)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EfficiencyRows, RowsWithoutFirstStartOrHourMeterKeepEmptyCells)
{
    QList<DisplayRow> rows{shownRow("M1", 12.0), shownRow("M2", ""), shownRow("M3", 5.0), shownRow("M4", 9.0)};
    // Each row after the first lacks something else: M2 has a start but no hour meter in its row,
    // M3 has no start, and M4 has a start without HM. The second M1 record would give 01:00 and 10
    // % if it replaced the first.
    const QList<RecordMap> first{engineOn("M1", 10), engineOn("M1", 11), engineOn("M2", 1),
                                 RecordMap{{"TL", "M4"}, {"engiEvent", "1"}}};
    auxStartData(rows, WorkRegime{{"wednesday", "07:00-17:00"}}, QDateTime(kDay, QTime(18, 0), qv::Clock::localZone()),
                 first, kDefaultEf);
    // The first start of M1 counts, not the later one.
    EXPECT_EQ(rows.at(0).value(L::opTotal), Value("02:00"));
    EXPECT_EQ(rows.at(0).value(L::efTotal), Value(20.0));
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(rows.at(i).value(L::opTotal), Value("")) << i;
        EXPECT_EQ(rows.at(i).value(L::efTotal), Value("")) << i;
        // The class is written even where the operation total and the efficiency stay empty, so
        // the class column has no blank cells after this pass.
        EXPECT_EQ(rows.at(i).value(L::efCateg), Value("Sem informação")) << i;
    }
}

TEST(EfficiencyRows, MalformedRegimeIsLoggedOnceAndTheRowsStillFill)
{
    qvtest::ConsoleCapture console;
    const WorkRegime regime{{"wednesday", "sete às cinco"}};
    // The rows are rebuilt on every pass, so what suppresses the repeated message has to outlive a
    // single call. Using this same malformed text in an earlier test of the process could take
    // away the one line expected here; keep it unique.
    for (int pass = 0; pass < 3; ++pass) {
        QList<DisplayRow> rows{shownRow("M1", 12.0)};
        auxStartData(rows, regime, QDateTime(kDay, QTime(18, 0), qv::Clock::localZone()), {engineOn("M1", 10)},
                     kDefaultEf);
        EXPECT_EQ(rows.first().value(L::opTotal), Value("02:00"));
        EXPECT_EQ(rows.first().value(L::efTotal), Value(""));
    }
    EXPECT_EQ(console.lines().filter("sete às cinco").size(), 1);
}

struct ClassCase
{
    const char *name;
    // Without a value the class is the no-information one; NaN counts as a value and is classed as
    // a number.
    std::optional<double> efficiency;
    ValueList pair;
    const char *expected;
};

class EfficiencyClass : public ::testing::TestWithParam<ClassCase>
{
};

TEST_P(EfficiencyClass, AgainstTheDisplayPair)
{
    const ClassCase c = GetParam();
    EXPECT_EQ(efficiencyClass(c.efficiency, c.pair), QString::fromUtf8(c.expected)) << c.name;
}

// NaN fails both comparisons and so falls through to the middle class, while the infinities land
// in the outer ones. double_pair checks that fractional bounds are not rounded, and 65 against the
// unreadable pair is judged by 70 and 60.
INSTANTIATE_TEST_SUITE_P(
    Cases, EfficiencyClass,
    ::testing::Values(ClassCase{"none", std::nullopt, kDefaultEf, "Sem informação"},
                      ClassCase{"at_70", 70.0, kDefaultEf, "Excelente"},
                      ClassCase{"just_below_70", 69.99, kDefaultEf, "Aceitável"},
                      ClassCase{"just_above_60", 60.01, kDefaultEf, "Aceitável"},
                      ClassCase{"at_60", 60.0, kDefaultEf, "Insatisfatório"},
                      ClassCase{"custom_pair", 85.0, ValueList{90, 80}, "Aceitável"},
                      ClassCase{"double_pair", 80.5, ValueList{80.5, 50.0}, "Excelente"},
                      ClassCase{"nan", kNaN, kDefaultEf, "Aceitável"},
                      ClassCase{"inf", kInf, kDefaultEf, "Excelente"},
                      ClassCase{"minus_inf", -kInf, kDefaultEf, "Insatisfatório"},
                      ClassCase{"unreadable_pair_uses_defaults", 65.0, ValueList{"x"}, "Aceitável"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- connection status

struct ConnectionCase
{
    const char *name;
    // Reference time minus last communication; a negative age means the last communication lies
    // after the reference.
    qint64 ageMs;
    const char *engine;
    const char *expected;
};

class Connection : public ::testing::TestWithParam<ConnectionCase>
{
};

TEST_P(Connection, FortySeventyMinutesStoppedTenFifteenRunning)
{
    const ConnectionCase c = GetParam();
    const QDateTime reference = localAt(2023, 11, 15, 12, 0);
    const qint64 lastSync = reference.toMSecsSinceEpoch() - c.ageMs;
    // The shown part always says 11:00 whatever the age, so the status can only come out right if
    // it is computed from the milliseconds before the semicolon.
    QList<DisplayRow> rows{shownRow("M1", "", QStringLiteral("%1;15/11/23 11:00").arg(lastSync),
                                    QString::fromUtf8(c.engine))};
    // The list of engine starts is empty on purpose: the connection status must not depend on an
    // operation total being available.
    auxStartData(rows, WorkRegime{{"wednesday", "07:00-17:00"}}, reference, {}, kDefaultEf);
    EXPECT_EQ(rows.first().value(L::stConnect), Value(QString::fromUtf8(c.expected))) << c.name;
}

// One minute in milliseconds. Adding 1 to a multiple of it is the smallest step past a limit.
constexpr qint64 kMin = 60000;

// Limits are inclusive, so each is tested at the exact minute and one millisecond later. An engine
// cell without text is judged by the longer limits for a stopped engine, and a last communication
// in the future counts as online.
INSTANTIATE_TEST_SUITE_P(
    Cases, Connection,
    ::testing::Values(ConnectionCase{"stopped_40min", 40 * kMin, "Motor Desligado", "Online"},
                      ConnectionCase{"stopped_40min_1ms", 40 * kMin + 1, "Motor Desligado", "Reconectando"},
                      ConnectionCase{"stopped_70min", 70 * kMin, "Motor Desligado", "Reconectando"},
                      ConnectionCase{"stopped_70min_1ms", 70 * kMin + 1, "Motor Desligado", "Offline"},
                      ConnectionCase{"empty_engine_40min_1ms", 40 * kMin + 1, "", "Reconectando"},
                      ConnectionCase{"running_10min", 10 * kMin, "Motor Operando", "Online"},
                      ConnectionCase{"running_10min_1ms", 10 * kMin + 1, "Motor Operando", "Reconectando"},
                      ConnectionCase{"running_15min", 15 * kMin, "Motor Operando", "Reconectando"},
                      ConnectionCase{"running_15min_1ms", 15 * kMin + 1, "Motor Operando", "Offline"},
                      ConnectionCase{"negative_age", -5 * kMin, "Motor Operando", "Online"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- saved efficiency filter

struct SavedFilterCase
{
    const char *name;
    const char *key;
    const char *saved;
    const char *read;
};

class SavedEfficiencyFilter : public ::testing::TestWithParam<SavedFilterCase>
{
};

TEST_P(SavedEfficiencyFilter, ReadWithTheCurrentClassNames)
{
    const SavedFilterCase c = GetParam();
    // The case under test sits between two controls: an integer filter, and a string filter under
    // another key that holds the old spelling. Both must come back unchanged and in place, which
    // shows that messages are picked by key and not by their content.
    const QList<FilterUpdateMessage> restore{
        {"loadIntFilter", "0;0;0;start", 0, false},
        {"loadStringFilter", QString::fromUtf8(c.key), QString::fromUtf8(c.saved), false},
        {"loadStringFilter", "0;0;5;list", "[\"Instisfatório\"]"}};
    const QList<FilterUpdateMessage> read = withCurrentEfficiencyNames(restore);
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read.at(0), restore.at(0));
    EXPECT_EQ(read.at(1), (FilterUpdateMessage{"loadStringFilter", QString::fromUtf8(c.key), QString::fromUtf8(c.read), false}));
    EXPECT_EQ(read.at(2), restore.at(2)) << "only the efficiency filter holds classes";
}

// When both spellings were saved, replacing the old one would list the class twice, so duplicates
// are merged. Text that is not a JSON list passes through untouched, as does an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavedEfficiencyFilter,
    ::testing::Values(SavedFilterCase{"old_spelling", "0;0;4;list", "[\"Instisfatório\"]", "[\"Insatisfatório\"]"},
                      SavedFilterCase{"old_among_others", "0;0;4;list", "[\"Excelente\",\"Instisfatório\"]",
                                      "[\"Excelente\",\"Insatisfatório\"]"},
                      SavedFilterCase{"both_spellings_once", "0;0;4;list", "[\"Insatisfatório\",\"Instisfatório\"]",
                                      "[\"Insatisfatório\"]"},
                      SavedFilterCase{"current_spelling_kept", "0;0;4;list", "[\"Insatisfatório\"]",
                                      "[\"Insatisfatório\"]"},
                      SavedFilterCase{"nothing_saved", "0;0;4;list", "[]", "[]"},
                      SavedFilterCase{"other_filter", "0;0;3;list", "[\"Instisfatório\"]", "[\"Instisfatório\"]"},
                      SavedFilterCase{"not_a_list", "0;0;4;list", "garbage", "garbage"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ConnectionRows, WithoutLastCommunicationIsOffline)
{
    QList<DisplayRow> rows{shownRow("M1", "", ""), shownRow("M2", "", Value()), shownRow("M3", "", "garbage;x")};
    // Takes the cell out entirely, so the three rows cover an empty text, a missing cell and a
    // cell whose first part is not a number.
    rows[1].remove(L::timeSync);
    auxStartData(rows, WorkRegime{{"wednesday", "07:00-17:00"}}, localAt(2023, 11, 15, 12, 0), {}, kDefaultEf);
    for (const DisplayRow &row : rows)
        EXPECT_EQ(row.value(L::stConnect), Value("Offline"));
}

// ---- preventive status

struct PreventiveCase
{
    const char *name;
    RecordMap state;
    const char *status;   // nullptr: the cell stays as it was
    const char *nextStep; // nullptr: the cell stays as it was
};

class Preventive : public ::testing::TestWithParam<PreventiveCase>
{
};

TEST_P(Preventive, RatioOfTheIntervalStillToRun)
{
    const PreventiveCase c = GetParam();
    // The state is keyed ex01 while the row shows EX-0.1: the lookup ignores case and drops the
    // hyphen and the dot from the fleet id.
    const RecordMap states{{"ex01", c.state}};
    // The text before is a marker: if it is still there afterwards, the function left the cell
    // alone, which is a different result from emptying it.
    QList<DisplayRow> rows{DisplayRow{{L::fleetid, "EX-0.1"}, {L::statPrev, "before"}, {L::maintPrev, "before"}}};
    const QList<DisplayRow> out = maintPrevData(states, rows, kDefaultPrev);
    EXPECT_EQ(out.first().value(L::statPrev), Value(c.status ? QString::fromUtf8(c.status) : "before")) << c.name;
    EXPECT_EQ(out.first().value(L::maintPrev), Value(c.nextStep ? QString::fromUtf8(c.nextStep) : "before")) << c.name;
    EXPECT_EQ(rows, out) << "filled in place";
}

// The ratio checked by the cases is (next - curr) / (next - last). For 1000, 1950 and 2000 that is
// 50 / 1000 = 0.05. step is the interval shown in the next-maintenance cell, as in 250 horas.
RecordMap state(double last, double curr, double next, qint64 step = 250)
{
    return RecordMap{{"lastHourm", last}, {"currHourm", curr}, {"nextHourm", next}, {"nextIndex", step}};
}

// Limits are inclusive, so 0.05 is Atenção, 0.10 is Acompanhar and 0.1001 is already Regular; zero
// or less is Vencida. Equal readings give 0 / 0, a NaN that meets no limit and ends as Regular. A
// last reading of 0 counts as missing, although 0, 10, 20 would give a ratio of 0.5. A missing
// step empties only its own cell; the status is still worked out, here from 8 / 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, Preventive,
    ::testing::Values(PreventiveCase{"ratio_0", state(1000, 1250, 1250), "Vencida", "250 horas"},
                      PreventiveCase{"overdue", state(1000, 1300, 1250), "Vencida", "250 horas"},
                      PreventiveCase{"ratio_0_05", state(1000, 1950, 2000, 1000), "Atenção", "1000 horas"},
                      PreventiveCase{"ratio_0_10", state(1000, 1900, 2000, 1000), "Acompanhar", "1000 horas"},
                      PreventiveCase{"ratio_0_1001", state(1000, 1899.9, 2000, 1000), "Regular", "1000 horas"},
                      PreventiveCase{"nan_ratio", state(1000, 1000, 1000), "Regular", "250 horas"},
                      PreventiveCase{"no_current", RecordMap{{"lastHourm", 10.0}, {"nextHourm", 20.0}}, nullptr, nullptr},
                      PreventiveCase{"zero_last", state(0, 10, 20), nullptr, nullptr},
                      PreventiveCase{"no_next", RecordMap{{"lastHourm", 10.0}, {"currHourm", 12.0}}, nullptr, nullptr},
                      PreventiveCase{"no_step", RecordMap{{"lastHourm", 10.0}, {"currHourm", 12.0}, {"nextHourm", 20.0}},
                                     "Regular", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Having no state for the equipment clears the old status, whereas an incomplete state leaves the
// cell as it was.
TEST(PreventiveRows, NoStateForTheEquipmentEmptiesTheStatus)
{
    QList<DisplayRow> rows{DisplayRow{{L::fleetid, "EX-01"}, {L::statPrev, "x"}}};
    EXPECT_EQ(maintPrevData({}, rows, kDefaultPrev).first().value(L::statPrev), Value(""));
    // Set up again because the call above filled rows in place; without this the second check
    // would start from a cell that is already empty and prove nothing.
    rows = {DisplayRow{{L::fleetid, "EX-01"}, {L::statPrev, "x"}}};
    EXPECT_EQ(maintPrevData(RecordMap{{"other", state(1, 2, 3)}}, rows, kDefaultPrev).first().value(L::statPrev),
              Value(""));
}
