/*
 * Checks how raw records become the rows shown for engine events, fence events and encounters
 * between nearby equipment. Tables of cases pass single records to the normalizers and compare the
 * text of one cell, while the plain tests cover splitting records into pages, gathering the filter
 * choices and flattening encounter documents into rows. Cells are read through one helper that
 * leaves strings untouched, so a sort key joined to its text by a semicolon stays visible in the
 * expected values.
 */
#include "functions/drovikaIoTFunctions/fun_main_alertEngine.h"
#include "functions/drovikaIoTFunctions/fun_main_alertFenceEvent.h"
#include "functions/drovikaIoTFunctions/fun_main_presModule.h"

#include <gtest/gtest.h>

#include <optional>

using qv::RecordMap;
using qv::Value;

namespace {

namespace E = AlertEventLabel;
namespace P = PresenceLabel;

// A string comes back raw, so "1700000000;14/11/23" can be compared together with its sort key; a
// value of another type goes through displayText().
QString text(const Value &v)
{
    return v.isString() ? v.toString() : v.displayText();
}

// ---- fence event texts ------------------------------------------------------------------------

struct FenceCase
{
    // An unset code leaves its key out of the record, which is a different input from an unknown
    // code such as 999.
    std::optional<qint64> site;
    std::optional<qint64> oper;
    const char *expected;
};

class FenceEventText : public ::testing::TestWithParam<FenceCase>
{};

// Each case is checked twice, on the bare function and on the row built from a record with the
// same codes, so the two paths must agree.
TEST_P(FenceEventText, ReadsAsTheCodesSay)
{
    const FenceCase &c = GetParam();
    // The time is set in each case, so a record with neither code still has a field.
    RecordMap record{{QStringLiteral("DT"), 1700000000}};
    if (c.site)
        record.insert(QStringLiteral("siteEvent"), *c.site);
    if (c.oper)
        record.insert(QStringLiteral("operEvent"), *c.oper);
    EXPECT_EQ(fenceEventText(c.site, c.oper), QString::fromUtf8(c.expected));
    EXPECT_EQ(text(normalizeAlertFence(record, alertEventColumns(QStringLiteral("event"))).value(E::event)),
              QString::fromUtf8(c.expected));
}

// With both codes the site part comes first and the second part starts in lower case: 201 with 301
// gives "Entrou no site e entrou na operação". An unknown code counts as absent, so 999 with 302
// reads like 302 alone, and two unknown codes give an empty text.
INSTANTIATE_TEST_SUITE_P(
    Codes, FenceEventText,
    ::testing::Values(FenceCase{201, std::nullopt, "Entrou no site"}, FenceCase{202, std::nullopt, "Saiu do site"},
                      FenceCase{std::nullopt, 301, "Entrou na operação"},
                      FenceCase{std::nullopt, 302, "Saiu da operação"},
                      FenceCase{201, 301, "Entrou no site e entrou na operação"},
                      FenceCase{202, 301, "Saiu do site e entrou na operação"},
                      FenceCase{201, 302, "Entrou no site e saiu da operação"},
                      FenceCase{202, 302, "Saiu do site e saiu da operação"},
                      FenceCase{999, 302, "Saiu da operação"}, FenceCase{201, 999, "Entrou no site"},
                      FenceCase{999, 999, ""}, FenceCase{std::nullopt, std::nullopt, ""}));

// ---- event rows -------------------------------------------------------------------------------

struct EventRowCase
{
    const char *name;
    // Selects both the normalizer and its column set: true for fence rows, false for engine rows.
    bool fencePage;
    RecordMap record;
    // Points at the label instead of copying it; the text is read when the test body runs.
    const QString *label;
    const char *expected;
};

class EventRow : public ::testing::TestWithParam<EventRowCase>
{};

TEST_P(EventRow, CellReads)
{
    const EventRowCase &c = GetParam();
    const DisplayRow row = c.fencePage ? normalizeAlertFence(c.record, alertEventColumns(QStringLiteral("event")))
                                       : normalizeAlertEngine(c.record, alertEventColumns(QStringLiteral("engiEvent")));
    // Asserted first so that a case expecting an empty text proves the cell exists and is empty,
    // not that the column is missing.
    ASSERT_TRUE(row.contains(*c.label));
    EXPECT_EQ(text(row.value(*c.label)), QString::fromUtf8(c.expected));
}

// Has a city but no site, and codes for both pages, so one record can go through either normalizer
// and show where they differ.
const RecordMap kSiteless{{QStringLiteral("engiEvent"), QStringLiteral("1")},
                          {QStringLiteral("operEvent"), 301},
                          {QStringLiteral("city"), QStringLiteral("Campinas;SP")}};

// Engine codes "4" and "1" read the same. A fence row without a site falls back to the city up to
// the semicolon, so "Campinas;SP" gives "Campinas", while an engine row leaves the site empty; a
// stored site wins over the city. An hour meter of 0 shows "0" but a missing one shows nothing.
// The date cell keeps its seconds as a key: 1700000000 is 22:13:20 UTC on 14 November 2023, shown
// without the seconds.
INSTANTIATE_TEST_SUITE_P(
    Cells, EventRow,
    ::testing::Values(
        EventRowCase{"interaction", false, RecordMap{{QStringLiteral("engiEvent"), QStringLiteral("4")}}, &E::event,
                     "Motor ligado"},
        EventRowCase{"engineOn", false, RecordMap{{QStringLiteral("engiEvent"), QStringLiteral("1")}}, &E::event,
                     "Motor ligado"},
        EventRowCase{"engineOff", false, RecordMap{{QStringLiteral("engiEvent"), QStringLiteral("0")}}, &E::event,
                     "Motor desligado"},
        EventRowCase{"engineNeverCity", false, kSiteless, &E::site, ""},
        EventRowCase{"fenceCity", true, kSiteless, &E::site, "Campinas"},
        EventRowCase{"fenceNoCity", true, RecordMap{{QStringLiteral("operEvent"), 301}}, &E::site, ""},
        EventRowCase{"fenceSite", true,
                     RecordMap{{QStringLiteral("site"), QStringLiteral("Pátio")}, {QStringLiteral("city"), QStringLiteral("X;Y")}},
                     &E::site, "Pátio"},
        EventRowCase{"zeroHours", false, RecordMap{{QStringLiteral("HM"), 0}}, &E::hourMeter, "0"},
        EventRowCase{"missingHours", false, RecordMap{}, &E::hourMeter, ""},
        EventRowCase{"type", false, RecordMap{{QStringLiteral("typeEqui"), QStringLiteral("rolo_compactador")}},
                     &E::typeEqui, "Rolo compactador"},
        EventRowCase{"noType", true, RecordMap{}, &E::typeEqui, ""},
        EventRowCase{"dateUtc", true, RecordMap{{QStringLiteral("DT"), 1700000000}}, &E::dateTime,
                     "1700000000;14/11/23 22:13"},
        EventRowCase{"missingOper", true, RecordMap{}, &E::oper, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Membership depends on which keys a record has: "engiEvent" puts it on the engine list,
// "siteEvent" or "operEvent" on the fence list. Record "c" has keys of both kinds and lands on
// both lists; "d" has neither and is dropped.
TEST(EventLists, ConversionKeepsOnlyRecordsOfThePage)
{
    const RecordMap records{
        {QStringLiteral("a"), RecordMap{{QStringLiteral("engiEvent"), QStringLiteral("0")}}},
        {QStringLiteral("b"), RecordMap{{QStringLiteral("siteEvent"), 201}}},
        {QStringLiteral("c"), RecordMap{{QStringLiteral("operEvent"), 302}, {QStringLiteral("engiEvent"), QStringLiteral("1")}}},
        {QStringLiteral("d"), RecordMap{{QStringLiteral("HM"), 3}}},
    };
    const QList<RecordMap> engine = convertMapToListAlertEngine(records);
    ASSERT_EQ(engine.size(), 2);
    // The inner records come out unchanged and in the order of the map; the outer keys "a" and "c"
    // are not added to them.
    EXPECT_EQ(engine.at(0), records.value(QStringLiteral("a")).toMap());
    EXPECT_EQ(engine.at(1), records.value(QStringLiteral("c")).toMap());
    const QList<RecordMap> fence = convertMapToListAlertFence(records);
    ASSERT_EQ(fence.size(), 2);
    EXPECT_EQ(fence.at(0), records.value(QStringLiteral("b")).toMap());
    EXPECT_EQ(fence.at(1), records.value(QStringLiteral("c")).toMap());
}

// Choices are gathered from all records before the filters act. Otherwise picking one fleet would
// remove the others from the list the user picks from.
TEST(EventLists, ChoicesAreFirstSeenAndSkipEmptyBeforeTheFilters)
{
    const QList<RecordMap> records{
        RecordMap{{QStringLiteral("fleetid"), QStringLiteral("B")}, {QStringLiteral("engiEvent"), QStringLiteral("1")}},
        RecordMap{{QStringLiteral("engiEvent"), QStringLiteral("0")}},
        RecordMap{{QStringLiteral("fleetid"), QStringLiteral("A")}, {QStringLiteral("engiEvent"), QStringLiteral("1")}},
        RecordMap{{QStringLiteral("fleetid"), QStringLiteral("B")}, {QStringLiteral("engiEvent"), QStringLiteral("0")}},
    };
    FilterTable filters;
    FilterSpec fleet;
    fleet.name = E::fleetid;
    fleet.type = QStringLiteral("list");
    // The picked values sit under a key that repeats the filter's type, here "list".
    fleet.filtered = RecordMap{{QStringLiteral("list"), qv::ValueList{QStringLiteral("A")}}};
    filters.insert(1, fleet);
    const ShapedRegisterRows shaped = shapeRegisterRows(records, alertEventColumns(QStringLiteral("engiEvent")),
                                                        normalizeAlertEngine, filters, {}, alertEventChoiceLabels());
    // One list per choice label, matched by position, so changing the order of the labels moves
    // the indexes used below.
    ASSERT_EQ(shaped.choices.size(), 5);
    // "B" is seen first and its second appearance adds nothing; the record without a fleet adds no
    // empty entry. The result is not sorted.
    EXPECT_EQ(shaped.choices.at(0), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
    // Choices hold the shown texts and not the raw codes "1" and "0".
    EXPECT_EQ(shaped.choices.at(2), (QStringList{QStringLiteral("Motor ligado"), QStringLiteral("Motor desligado")}));
    // No record has a value for this column, which gives an empty list and not a list with one
    // empty text.
    EXPECT_TRUE(shaped.choices.at(3).isEmpty());
    // Of the four records just the third has fleet "A", so the filter did act on the rows even
    // though the choices still name "B".
    ASSERT_EQ(shaped.rows.size(), 1);
    EXPECT_EQ(text(shaped.rows.at(0).value(E::fleetid)), QStringLiteral("A"));
}

// ---- nearby equipment -------------------------------------------------------------------------

struct IntervalCase
{
    // Both ends are in seconds; a finish of 0 stands for an encounter that has not ended.
    qint64 start;
    qint64 finish;
    const char *expected;
};

class PresenceInterval : public ::testing::TestWithParam<IntervalCase>
{};

TEST_P(PresenceInterval, MinutesAndSeconds)
{
    const IntervalCase &c = GetParam();
    EXPECT_EQ(presenceInterval(c.start, c.finish), QString::fromUtf8(c.expected));
    const DisplayRow row = normalizePresenceModule(
        RecordMap{{QStringLiteral("start"), c.start}, {QStringLiteral("finish"), c.finish}}, presenceModuleColumns());
    EXPECT_EQ(text(row.value(P::interval)), QString::fromUtf8(c.expected));
}

// Minutes are not carried into hours: 125 * 60 + 5 seconds reads "125:05". Both parts are padded
// to two digits, so 547 seconds reads "09:07". Equal ends give "00:00", whereas a finish of 0 or
// one before the start gives an empty text.
INSTANTIATE_TEST_SUITE_P(Lengths, PresenceInterval,
                         ::testing::Values(IntervalCase{1000, 1059, "00:59"}, IntervalCase{1000, 1000 + 61 * 60, "61:00"},
                                           IntervalCase{1000, 1000 + 125 * 60 + 5, "125:05"},
                                           IntervalCase{1000, 1000 + 9 * 60 + 7, "09:07"}, IntervalCase{1000, 1000, "00:00"},
                                           IntervalCase{1000, 0, ""}, IntervalCase{2000, 1000, ""}));

TEST(Presence, OpenEncounterShowsStartOnly)
{
    const DisplayRow row = normalizePresenceModule(
        RecordMap{{QStringLiteral("equip"), QStringLiteral("A e B")},
                  {QStringLiteral("timeref"), 1700000000},
                  {QStringLiteral("start"), 1700000000},
                  {QStringLiteral("finish"), 0}},
        presenceModuleColumns());
    // Compared as an ordered list, so an open encounter must still give all five columns in this
    // order, with the last two empty.
    EXPECT_EQ(row.keys(), (QStringList{P::equip, P::date, P::start, P::finish, P::interval}));
    EXPECT_EQ(text(row.value(P::date)), QStringLiteral("1700000000;14/11/23"));
    EXPECT_EQ(text(row.value(P::start)), QStringLiteral("1700000000;22:13"));
    EXPECT_EQ(text(row.value(P::finish)), QString());
    EXPECT_EQ(text(row.value(P::interval)), QString());
}

// Zero is a valid start and reads as midnight, unlike a finish of 0, which leaves its cell empty.
// A check for "not zero" must therefore not be shared by the two fields.
TEST(Presence, StartZeroReadsMidnight)
{
    const DisplayRow row = normalizePresenceModule(
        RecordMap{{QStringLiteral("start"), 0}, {QStringLiteral("finish"), 60}}, presenceModuleColumns());
    EXPECT_EQ(text(row.value(P::start)), QStringLiteral("0;00:00"));
    EXPECT_EQ(text(row.value(P::finish)), QStringLiteral("60;00:01"));
}

TEST(Presence, OneRowPerEncounterWithThePairAsStored)
{
    // Encounters are the nested maps of a document, stored beside plain fields such as "first" and
    // "timeref" and under keys of their own.
    const RecordMap documents{
        {QStringLiteral("d1"), RecordMap{{QStringLiteral("first"), QStringLiteral("ESC-01")},
                                         {QStringLiteral("second"), QStringLiteral("TR-02")},
                                         {QStringLiteral("firstID"), QStringLiteral("m1")},
                                         {QStringLiteral("timeref"), 1700000000},
                                         {QStringLiteral("e1"), RecordMap{{QStringLiteral("start"), 10}, {QStringLiteral("finish"), 70}}},
                                         {QStringLiteral("e2"), RecordMap{{QStringLiteral("start"), 100}, {QStringLiteral("finish"), 0}}}}},
        {QStringLiteral("d2"), RecordMap{{QStringLiteral("first"), QStringLiteral("TR-02")},
                                         {QStringLiteral("second"), QStringLiteral("ESC-01")},
                                         {QStringLiteral("timeref"), 1700000100},
                                         {QStringLiteral("e"), RecordMap{{QStringLiteral("start"), 5}, {QStringLiteral("finish"), 6}}}}},
    };
    const QList<RecordMap> rows = nomalizePresenceData(documents);
    ASSERT_EQ(rows.size(), 3);
    // The name joins "first" and "second" in stored order, so the same two machines stored the
    // other way round give a different text.
    EXPECT_EQ(rows.at(0).value(QStringLiteral("equip")).toString(), QStringLiteral("ESC-01 e TR-02"));
    EXPECT_EQ(rows.at(1).value(QStringLiteral("equip")).toString(), QStringLiteral("ESC-01 e TR-02"));
    // The encounter has no "timeref" itself; each row takes it from its document.
    EXPECT_EQ(rows.at(1).value(QStringLiteral("timeref")).toInt(), 1700000000);
    EXPECT_EQ(rows.at(1).value(QStringLiteral("start")).toInt(), 100);
    EXPECT_EQ(rows.at(2).value(QStringLiteral("equip")).toString(), QStringLiteral("TR-02 e ESC-01"));
    const ShapedRegisterRows shaped = shapeRegisterRows(rows, presenceModuleColumns(), normalizePresenceModule,
                                                        FilterTable{}, {}, {P::equip});
    // The two orders of one pair stay separate choices, since choices are compared as plain texts.
    EXPECT_EQ(shaped.choices.value(0), (QStringList{QStringLiteral("ESC-01 e TR-02"), QStringLiteral("TR-02 e ESC-01")}));
}

} // namespace
