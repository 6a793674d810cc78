/*
 * Feeds messages, dialog choices and day steps to filter tables and checks two results: the table,
 * which the functions edit in place, and the preference writes they return as FilterPrefOps. The
 * edits only describe their writes; runFilterPrefOps carries them out, so just the last test opens
 * a store. The fixture freezes the clock at 09:30 on 10 March 2025 in São Paulo and derives
 * today's period from it, and the page tables are built from that period. Filters are addressed by
 * number, and a saved key combines solution, page digit, filter number and field.
 */
#include "functions/filter_messages.h"

#include "functions/user_preferences.h"

#include <support/test_support.h>

#include <qv/clock.h>
#include <qv/json.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

// This zone builds the expected instants and is also given to the clock in SetUp. The two must
// agree, or the expected midnights would be off by the difference between the zones.
const QTimeZone kSaoPaulo("America/Sao_Paulo");

// The zone is passed explicitly instead of being read from qv::Clock, because the parameters of
// the day step cases are built before any SetUp has run.
qint64 localMs(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), kSaoPaulo).toMSecsSinceEpoch();
}

// Builds the exact map a period filter holds in `filtered`. Comparisons with it cover the whole
// map, so a surplus field in the filter fails the test too.
qv::RecordMap period(qint64 start, qint64 finish)
{
    return {{"start", start}, {"finish", finish}};
}

// Reads the choices applied to a filter, which live in `filtered`. They are separate from
// `spec.list`, which holds the choices on offer and is what a typeList message fills.
QStringList listOf(const FilterSpec &spec)
{
    QStringList out;
    for (const qv::Value &v : spec.filtered.value("list").toList())
        out.append(v.toString());
    return out;
}

class FilterMessagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qv::Clock::setLocalZone(kSaoPaulo);
        // The zone and the fixed time must both be set before todayPeriod() is called, since
        // `today` is worked out from the clock: here 00:00 to 23:59 of 10 March 2025.
        qv::Clock::setFixedNow(localMs(2025, 3, 10, 9, 30));
        today = todayPeriod();
    }
    // The clock is shared by the whole process, so a fixed time left in place would carry over
    // into the tests that run next.
    void TearDown() override { qv::Clock::reset(); }

    FilterPeriod today;
    // Solution first, then page digit: keys saved for `page0` begin with "0;0" and those for
    // `page01` with "0;1".
    const FilterPrefPlace page0{0, 0};
    const FilterPrefPlace page01{0, 1};
};

} // namespace

TEST(FilterPrefKeys, JoinSolutionPageDigitFilterAndField)
{
    EXPECT_EQ(filterPrefKey(0, 1, 0, "start"), "0;1;0;start");
    EXPECT_EQ(filterPrefKey(1, 0, 5, "list"), "1;0;5;list");
    EXPECT_EQ(filterPrefPrefix(0, 2), "0;2");
    // Pages 0 and 3 (and 1, 2, 4) share the digit 0, so page 3's filter 5 and page 0's filter 5
    // are saved under the same key.
    EXPECT_EQ(FilterPrefPlace({0, 0}).key(5, "list"), "0;0;5;list");
}

TEST_F(FilterMessagesTest, ExactlyThreeItemsAskForARerender)
{
    FilterTable table = PageFilterTables::latestRecords(today);
    // The items are command, filter number and choices. `changed` tells whether the table was
    // written, while `rerender` depends on the number of items alone, so the two are checked
    // separately.
    const FilterUpdateOutcome three = applyFilterUpdate(table, {"typeList", 2, qv::ValueList{"A", "B"}});
    EXPECT_TRUE(three.changed);
    EXPECT_TRUE(three.rerender);
    EXPECT_EQ(table.value(2).list, QStringList({"A", "B"}));

    // A fourth item turns the rerender off but does not stop the write: filter 3 still receives
    // its choices.
    const FilterUpdateOutcome four = applyFilterUpdate(table, {"typeList", 3, qv::ValueList{"Trator"}, false});
    EXPECT_TRUE(four.changed);
    EXPECT_FALSE(four.rerender);
    EXPECT_EQ(table.value(3).list, QStringList({"Trator"}));

    // Unknown commands change nothing but still follow the item-count rule.
    EXPECT_TRUE(applyFilterUpdate(table, {"somethingElse", 1, 2}).rerender);
    EXPECT_FALSE(applyFilterUpdate(table, {"somethingElse", 1, 2}).changed);
}

TEST_F(FilterMessagesTest, TypeOptionSortsTheChoices)
{
    FilterTable table = PageFilterTables::timeline(today);
    applyFilterUpdate(table, {"typeOption", 1, qv::ValueList{"TR-9", "Escavadeira 2", "BR-1"}});
    // The choices arrive in reverse order, so this passes only if they are sorted on the way in.
    // They land in `option`, not in `list`.
    EXPECT_EQ(table.value(1).option, QStringList({"BR-1", "Escavadeira 2", "TR-9"}));
}

TEST_F(FilterMessagesTest, MalformedOrUnknownTargetsChangeNothing)
{
    // This table has filters 0 to 5, with a period at 0 and lists at the rest. That is why 7, 9
    // and -1 miss, and why filter 1 cannot take a start.
    const FilterTable before = PageFilterTables::latestRecords(today);
    const QList<FilterUpdateMessage> messages = {
        {"typeList", 9, qv::ValueList{"x"}},         // no filter 9
        {"typeList", -1, qv::ValueList{"x"}},        // no filter -1
        {"typeList", "1", qv::ValueList{"x"}},       // number given as text
        {"typeList", 1, "x"},                        // choices not a list
        {"loadIntFilter", "0;0;0;start", 0},          // nothing saved
        {"loadIntFilter", "0;0;0;start", "123"},      // not a number
        {"loadIntFilter", "0;0;1;start", 1234},       // a list filter has no period
        {"loadIntFilter", "0;0;0", 1234},             // key of three parts
        {"loadStringFilter", "0;0;1;list", "[]"},     // nothing saved
        {"loadStringFilter", "0;0;1;list", "not json"},
        {"loadStringFilter", "0;0;1;list", "{\"a\":1}"},
        {"loadStringFilter", "0;0;7;list", "[\"x\"]"}, // no filter 7
        {"loadOnlyStringFilter", "0;0;1;option", "[]"},
        {},
        {42},
    };
    for (const FilterUpdateMessage &m : messages) {
        // Each message gets a fresh copy, so an unwanted change made by one cannot hide or cause a
        // failure in the next.
        FilterTable table = before;
        // Adds the message as JSON to the failure text, since the loop runs the same assertions
        // for every entry.
        SCOPED_TRACE(QString::fromUtf8(qv::toJson(qv::Value(m))).toStdString());
        EXPECT_FALSE(applyFilterUpdate(table, m).changed);
        // Filter numbers run from 0 without gaps, so counting up to the size reaches each filter
        // of the table.
        for (int k = 0; k < before.size(); ++k) {
            EXPECT_EQ(table.value(k).filtered, before.value(k).filtered);
            EXPECT_EQ(table.value(k).list, before.value(k).list);
        }
    }
}

TEST_F(FilterMessagesTest, LoadMessagesRestoreSavedValues)
{
    FilterTable daily = PageFilterTables::dailyOperation(today);
    const qint64 start = localMs(2025, 2, 1, 0, 0);
    const qint64 finish = localMs(2025, 2, 3, 23, 59);
    // Start and finish travel in separate messages, and each replaces one field of the period.
    // Today's period is fully overwritten only after both have been applied.
    applyFilterUpdate(daily, {"loadIntFilter", "0;1;0;start", start, false});
    applyFilterUpdate(daily, {"loadIntFilter", "0;1;0;finish", finish, false});
    // The third part of the key picks the filter, here 3, and the text is parsed as a JSON array
    // of choices.
    applyFilterUpdate(daily, {"loadStringFilter", "0;1;3;list", "[\"Pátio Norte\",\"Obra 7\"]"});
    EXPECT_EQ(daily.value(0).filtered, period(start, finish));
    EXPECT_EQ(listOf(daily.value(3)), QStringList({"Pátio Norte", "Obra 7"}));

    FilterTable timeline = PageFilterTables::timeline(today);
    // Unlike loadStringFilter, this command takes the text as it is, without JSON, and stores it
    // as the single chosen option.
    applyFilterUpdate(timeline, {"loadOnlyStringFilter", "0;2;1;option", "TR-9"});
    EXPECT_EQ(timeline.value(1).filtered.value("option").toString(), "TR-9");

    // The key's solution and page digit do not choose the table: the message lands in the table of
    // the page that sent it.
    FilterTable hourMeter = PageFilterTables::hourMeter();
    applyFilterUpdate(hourMeter, {"loadStringFilter", "0;1;1;list", "[\"Trator\"]"});
    EXPECT_EQ(listOf(hourMeter.value(1)), QStringList({"Trator"}));
}

TEST_F(FilterMessagesTest, FullscreenUpdatesAndRemovals)
{
    FilterTable table = PageFilterTables::latestRecords(today);
    // Here the value comes before the filter number, the reverse of the typeList messages. The
    // type closes the message and has to match the type of the filter.
    FilterPrefOps ops = applyFullscreenFilter(table, {"updateFullscreenFilter", qv::ValueList{"TR-1", "TR-2"}, 1, "list"}, page0);
    EXPECT_EQ(listOf(table.value(1)), QStringList({"TR-1", "TR-2"}));
    EXPECT_EQ(ops, FilterPrefOps({FilterPrefOp::saveText("0;0;1;list", "[\"TR-1\",\"TR-2\"]")}));

    // An empty choice empties `filtered` completely instead of leaving an empty list inside it,
    // yet "[]" is still saved and the key is not removed.
    ops = applyFullscreenFilter(table, {"updateFullscreenFilter", qv::ValueList{}, 1, "list"}, page0);
    EXPECT_TRUE(table.value(1).filtered.isEmpty());
    EXPECT_EQ(ops, FilterPrefOps({FilterPrefOp::saveText("0;0;1;list", "[]")}));

    const qint64 s = localMs(2025, 3, 8, 0, 0), f = localMs(2025, 3, 8, 23, 59);
    // For a period the two items are start and finish in milliseconds. Each is saved as a number
    // under its own key, start first.
    ops = applyFullscreenFilter(table, {"updateFullscreenFilter", qv::ValueList{s, f}, 0, "dateIntervalOnce"}, page0);
    EXPECT_EQ(table.value(0).filtered, period(s, f));
    EXPECT_EQ(ops, FilterPrefOps({FilterPrefOp::saveNumber("0;0;0;start", s), FilterPrefOp::saveNumber("0;0;0;finish", f)}));

    applyFullscreenFilter(table, {"updateFullscreenFilter", qv::ValueList{"Online"}, 5, "list"}, page0);
    // The removal names no type, so the field in the key, "list", has to come from the filter
    // itself.
    ops = applyFullscreenFilter(table, {"removeFullscreenFilter", 5}, page0);
    EXPECT_TRUE(table.value(5).filtered.isEmpty());
    EXPECT_EQ(ops, FilterPrefOps({FilterPrefOp::remove("0;0;5;list")}));

    // The period is required: the page cannot do without it.
    EXPECT_TRUE(applyFullscreenFilter(table, {"removeFullscreenFilter", 0}, page0).isEmpty());
    EXPECT_EQ(table.value(0).filtered, period(s, f));
    // A type that does not match the filter writes nothing into it.
    EXPECT_TRUE(applyFullscreenFilter(table, {"updateFullscreenFilter", qv::ValueList{"x"}, 0, "list"}, page0).isEmpty());
    EXPECT_TRUE(applyFullscreenFilter(table, {"updateFullscreenFilter", qv::ValueList{"x"}, 2, "option"}, page0).isEmpty());
    EXPECT_EQ(table.value(0).filtered, period(s, f));
}

TEST_F(FilterMessagesTest, ClearAllRestoresStandardPeriodsAndRemovesSavedKeys)
{
    FilterTable table = PageFilterTables::dailyOperation(today);
    // Moves the period away from today first; otherwise the later check could not tell a restored
    // period from an untouched one.
    applyPeriodChoice(table, 0, QDate(2025, 1, 2), QDate(2025, 1, 4), page01);
    applyListChoice(table, 1, {"TR-1"}, page01);
    applyListChoice(table, 3, {"Obra 7"}, page01);

    const FilterPrefOps ops = clearAllFilters(table, page01);
    EXPECT_EQ(table.value(0).filtered, period(today.start, today.finish));
    EXPECT_TRUE(table.value(1).filtered.isEmpty());
    EXPECT_TRUE(table.value(3).filtered.isEmpty());
    // The writes follow the filter numbers. Filter 2 never received a value and so has no entry.
    // The period goes back to today by dropping its two keys, not by saving today's values.
    EXPECT_EQ(ops, FilterPrefOps({FilterPrefOp::remove("0;1;0;start"), FilterPrefOp::remove("0;1;0;finish"),
                                  FilterPrefOp::remove("0;1;1;list"), FilterPrefOp::remove("0;1;3;list")}));

    // The required option of the timeline has no standard: it is emptied too.
    FilterTable timeline = PageFilterTables::timeline(today);
    applyOptionChoice(timeline, 1, "TR-9", {0, 2});
    // Checks with `contains` because this test does not settle which other writes the list holds,
    // for example for the timeline's period.
    EXPECT_TRUE(clearAllFilters(timeline, {0, 2}).contains(FilterPrefOp::remove("0;2;1;option")));
    EXPECT_TRUE(timeline.value(1).filtered.isEmpty());
}

// One day step: the period before, the step, the period after, and the fields that must be saved.
// The order of `savedFields` matters because the writes are compared as a list.
struct DayStepCase
{
    // Becomes the last part of the test's name, so it must be unique in the suite and use only
    // letters, digits and underscores.
    const char *name;
    QString type;
    qv::RecordMap from;
    DayStep step;
    qv::RecordMap to;
    QStringList savedFields;
};

// Joins the fixture, which supplies the fixed clock and `page01`, with the parameter interface
// that supplies the case.
class DayStepTest : public FilterMessagesTest, public ::testing::WithParamInterface<DayStepCase>
{
};

TEST_P(DayStepTest, MovesByCalendarDays)
{
    qv::Clock::setLocalZone(kSaoPaulo);
    const DayStepCase &c = GetParam();
    // The table is built by hand with a single filter, so each case can choose its own period type
    // without depending on a page's table.
    FilterTable table;
    FilterSpec spec;
    spec.name = "Data do registro";
    spec.type = c.type;
    spec.required = true;
    spec.filtered = c.from;
    table.insert(0, spec);
    const FilterPrefOps ops = stepFilterDay(table, 0, c.step, page01);
    EXPECT_EQ(table.value(0).filtered.value("start").toInt(), c.to.value("start").toInt());
    EXPECT_EQ(table.value(0).filtered.value("finish").toInt(), c.to.value("finish").toInt());
    FilterPrefOps expected;
    // Builds the expected writes from the named fields only. A case listing just "finish"
    // therefore also fails if the step saves the unchanged start.
    for (const QString &field : c.savedFields)
        expected.append(FilterPrefOp::saveNumber("0;1;0;" + field, c.to.value(field).toInt()));
    EXPECT_EQ(ops, expected);
}

// FinishLater and StartEarlier move one end and save one field, while NextDay and PreviousDay move
// both ends and save both. In the first case the finish goes from 10 to 11 March at 23:59, so a
// period of one day becomes two.
INSTANTIATE_TEST_SUITE_P(
    Steps, DayStepTest,
    ::testing::Values(
        DayStepCase{"finishLater", "dateInterval", period(localMs(2025, 3, 10, 0, 0), localMs(2025, 3, 10, 23, 59)),
                    DayStep::FinishLater, period(localMs(2025, 3, 10, 0, 0), localMs(2025, 3, 11, 23, 59)), {"finish"}},
        DayStepCase{"startEarlier", "dateInterval", period(localMs(2025, 3, 10, 0, 0), localMs(2025, 3, 12, 23, 59)),
                    DayStep::StartEarlier, period(localMs(2025, 3, 9, 0, 0), localMs(2025, 3, 12, 23, 59)), {"start"}},
        // A start at 14:30 steps from 00:00 of its day.
        DayStepCase{"nextFromAfternoon", "dateIntervalOnce",
                    period(localMs(2025, 3, 10, 14, 30), localMs(2025, 3, 10, 23, 59)), DayStep::NextDay,
                    period(localMs(2025, 3, 11, 0, 0), localMs(2025, 3, 11, 23, 59)), {"start", "finish"}},
        // Across the end of daylight saving (clocks back at midnight of 17 Feb 2019) the day has
        // 25 hours: a fixed 86,400 s would land at 23:00 and 22:59.
        DayStepCase{"previousAcrossDstEnd", "dateInterval",
                    period(localMs(2019, 2, 17, 0, 0), localMs(2019, 2, 17, 23, 59)), DayStep::PreviousDay,
                    period(localMs(2019, 2, 16, 0, 0), localMs(2019, 2, 16, 23, 59)), {"start", "finish"}},
        DayStepCase{"nextAcrossDstEnd", "dateInterval",
                    period(localMs(2019, 2, 16, 0, 0), localMs(2019, 2, 16, 23, 59)), DayStep::NextDay,
                    period(localMs(2019, 2, 17, 0, 0), localMs(2019, 2, 17, 23, 59)), {"start", "finish"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FilterMessagesTest, RemoveEmptiesOnlyOptionalFilters)
{
    FilterTable table = PageFilterTables::latestRecords(today);
    applyListChoice(table, 2, {"Pátio"}, page0);
    EXPECT_EQ(removeFilterValue(table, 2, page0), FilterPrefOps({FilterPrefOp::remove("0;0;2;list")}));
    EXPECT_TRUE(table.value(2).filtered.isEmpty());
    // Filter 0 is the required period. The refusal shows as an empty list of writes, and the value
    // stays in place.
    EXPECT_TRUE(removeFilterValue(table, 0, page0).isEmpty());
    EXPECT_FALSE(table.value(0).filtered.isEmpty());
}

TEST_F(FilterMessagesTest, DialogChoices)
{
    FilterTable table = PageFilterTables::latestRecords(today);
    // A single-day period takes its first day for both ends, whatever the second date.
    FilterPrefOps ops = applyPeriodChoice(table, 0, QDate(2025, 6, 5), QDate(2025, 1, 1), page0);
    EXPECT_EQ(table.value(0).filtered, period(localMs(2025, 6, 5, 0, 0), localMs(2025, 6, 5, 23, 59)));
    EXPECT_EQ(ops.size(), 2);
    EXPECT_EQ(ops.at(0).key, "0;0;0;start");

    FilterTable range = PageFilterTables::dailyOperation(today);
    // A finish before the start is kept as given.
    applyPeriodChoice(range, 0, QDate(2025, 6, 5), QDate(2025, 6, 1), page01);
    EXPECT_EQ(range.value(0).filtered, period(localMs(2025, 6, 5, 0, 0), localMs(2025, 6, 1, 23, 59)));
    // An invalid date is refused outright, with nothing to save, unlike a reversed pair of valid
    // dates.
    EXPECT_TRUE(applyPeriodChoice(range, 0, QDate(), QDate(2025, 6, 1), page01).isEmpty());

    // Choosing nothing saves "[]" even when the filter was already empty. removeFilterValue
    // differs here: it deletes the key.
    ops = applyListChoice(range, 1, {}, page01);
    EXPECT_EQ(ops, FilterPrefOps({FilterPrefOp::saveText("0;1;1;list", "[]")}));
    EXPECT_TRUE(range.value(1).filtered.isEmpty());

    FilterTable hourMeter = PageFilterTables::hourMeter();
    // This page has no period, so its filter 0 is already a list and takes choices under that
    // number.
    EXPECT_EQ(applyListChoice(hourMeter, 0, {}, page0), FilterPrefOps({FilterPrefOp::saveText("0;0;0;list", "[]")}));

    FilterTable timeline = PageFilterTables::timeline(today);
    EXPECT_EQ(applyOptionChoice(timeline, 1, "TR-9", {0, 2}), FilterPrefOps({FilterPrefOp::saveText("0;2;1;option", "TR-9")}));
    // An empty option is ignored, where an empty list would clear the filter, so the earlier
    // "TR-9" must survive.
    EXPECT_TRUE(applyOptionChoice(timeline, 1, "", {0, 2}).isEmpty());
    EXPECT_EQ(timeline.value(1).filtered.value("option").toString(), "TR-9");
}

TEST_F(FilterMessagesTest, ChipTextsAndControls)
{
    const qint64 s = localMs(2025, 3, 10, 0, 0), f = localMs(2025, 3, 11, 23, 59);
    EXPECT_EQ(formatFilterInterface("dateInterval", period(s, f)), "10/03/2025 à 11/03/2025");
    // The single-day form prints only the start, even though this period finishes on the 11th.
    EXPECT_EQ(formatFilterInterface("dateIntervalOnce", period(s, f)), "10/03/2025");
    EXPECT_EQ(formatFilterInterface("list", {{"list", qv::ValueList{"A", "B"}}}), "A, B");
    EXPECT_EQ(formatFilterInterface("list", {{"list", qv::ValueList{}}}), "");
    EXPECT_EQ(formatFilterInterface("option", {{"option", "TR-9"}}), "TR-9");
    EXPECT_EQ(formatFilterInterface("option", {}), "");
    EXPECT_EQ(formatFilterInterface("other", {{"option", "TR-9"}}), "");

    // The chip has a longer text for this filter, while the menu keeps the plain name. The
    // equipment type is shortened in the menu.
    EXPECT_EQ(filterChipLabel(FilterName::Identification), "Identificação (N. Frota, série, TAG...): ");
    EXPECT_EQ(filterMenuLabel(FilterName::Identification), FilterName::Identification);
    EXPECT_EQ(filterMenuLabel(FilterName::EquipmentType), "Tipo de equip.");
    EXPECT_EQ(appliedFiltersTitle(0), "Nenhum filtro aplicado");
    EXPECT_EQ(appliedFiltersTitle(1), "1 filtro aplicado");
    EXPECT_EQ(appliedFiltersTitle(3), "3 filtros aplicados");

    FilterTable table = PageFilterTables::latestRecords(today);
    applyListChoice(table, 4, {"Excelente"}, page0);
    // Only filters with an applied value give a chip: the period, filled from the start, and
    // filter 4, so two chips for six filters.
    const QList<FilterChipInfo> chips = filterChipsOf(table);
    // Stops the test on a wrong count, because the `at()` calls below would go out of range.
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips.at(0).filterNumber, 0);
    EXPECT_TRUE(chips.at(0).previousDay && chips.at(0).nextDay);
    // A period limited to one day can only move as a whole, so it offers no controls for a single
    // end. Being required, it is not removable either.
    EXPECT_FALSE(chips.at(0).startEarlier || chips.at(0).finishLater || chips.at(0).removable);
    // The chip carries the filter's number in the table, not its position among the chips: the
    // second chip belongs to filter 4.
    EXPECT_EQ(chips.at(1).filterNumber, 4);
    EXPECT_TRUE(chips.at(1).removable);
    EXPECT_FALSE(chips.at(1).previousDay);

    const QList<FilterChipInfo> range = filterChipsOf(PageFilterTables::dailyOperation(today));
    ASSERT_EQ(range.size(), 1);
    EXPECT_TRUE(range.at(0).startEarlier && range.at(0).previousDay && range.at(0).nextDay && range.at(0).finishLater);
}

TEST_F(FilterMessagesTest, PreferenceWritesRunInOrder)
{
    // Keeps the test's preferences in a directory of its own, which is deleted when `dir` goes out
    // of scope.
    QTemporaryDir dir;
    // The store is not passed to runFilterPrefOps, yet the writes are read back through it below,
    // so it has to be opened first.
    UserPreferences &prefs = UserPreferences::openAt(dir.filePath("prefs.json"));
    // Gives the removal below something to delete; without it the containsKey check would pass
    // even if nothing ran.
    prefs.setString("0;1;3;list", "[\"x\"]");
    // Two saves share one key, so reading back 7 and not 5 shows that the later one wins. Waiting
    // for completion is needed before the values are read.
    qvtest::await(runFilterPrefOps({FilterPrefOp::saveNumber("0;1;0;start", 5), FilterPrefOp::saveNumber("0;1;0;start", 7),
                                    FilterPrefOp::saveText("0;1;1;list", "[\"a\"]"), FilterPrefOp::remove("0;1;3;list")}));
    EXPECT_EQ(prefs.getInt("0;1;0;start"), 7);
    EXPECT_EQ(prefs.getString("0;1;1;list"), "[\"a\"]");
    EXPECT_FALSE(prefs.containsKey("0;1;3;list"));
    // A list without writes must complete as well, so that callers can wait on it without a
    // special case.
    qvtest::await(runFilterPrefOps({}));
}
