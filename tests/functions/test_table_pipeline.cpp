/*
 * Exercises the path from a map of read records to the rows a table shows. Records become a list,
 * a formatter shapes each one through a column table into a display row, then filters and a text
 * search narrow the rows, and a separate ordering step returns row indexes. Each stage is tested
 * alone on small literal data, with the per-rule cases in parameterised suites. The asynchronous
 * test near the end takes the result of the single stages as its expected value, so it proves
 * agreement between the two paths and leans on the earlier tests for correctness.
 */
#include "functions/utils_functions_table.h"

#include <support/test_support.h>

#include <qv/value.h>

#include <QThread>

#include <atomic>
#include <cctype>
#include <cmath>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// Inserts in the order given. The order tests depend on this, because a shaped row lists its
// labels in column order, not in record order.
ColumnSpecTable columnsOf(std::initializer_list<std::pair<QString, RecordMap>> specs)
{
    ColumnSpecTable table;
    for (const auto &[source, spec] : specs)
        table.insert(source, spec);
    return table;
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so "sum of a;b"
// becomes "sum_of_a_b". Two names in one suite that differ only in punctuation would end up the
// same and clash.
std::string caseName(const char *name)
{
    std::string out(name);
    // std::isalnum is undefined for negative arguments, and a plain char may be signed, hence the
    // cast before the call.
    for (char &c : out)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return out;
}

// Reduces each row to the display text of one column, so numeric cells can be compared with string
// literals: a cell holding 10 becomes "10". Row order is kept and duplicates stay.
QStringList labelsOf(const QList<DisplayRow> &rows, const QString &label)
{
    QStringList out;
    for (const DisplayRow &row : rows)
        out << row.value(label).displayText();
    return out;
}

} // namespace

// ---- convertMapToList / updateDataList

TEST(TablePipeline, ConvertMapToListKeepsOrderAndTagsTheCallersRecords)
{
    // "zeta" is placed before "alpha" on purpose: a container that sorted its keys would swap them
    // and fail the order checks.
    RecordMap read{{"zeta", RecordMap{{"name", "Z"}}}, {"alpha", RecordMap{{"name", "A"}}}};
    QList<RecordMap> list = convertMapToList(read);

    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).value("key"), Value("zeta"));
    EXPECT_EQ(list.at(1).value("key"), Value("alpha"));
    EXPECT_EQ(list.at(1).value("name"), Value("A"));
    // The caller's own records hold the key too.
    EXPECT_EQ(read.value("zeta")["key"], Value("zeta"));
    EXPECT_EQ(read.value("alpha")["key"], Value("alpha"));

    // The list holds copies: changing one leaves the caller's record alone.
    list[0].insert("name", "changed");
    EXPECT_EQ(read.value("zeta")["name"], Value("Z"));
}

// The filter holds a chosen value and the query is not empty, so neither stage can count as
// switched off; both still have to cope with having no rows.
TEST(TablePipeline, EmptyReadGivesEmptyListsAllTheWay)
{
    RecordMap empty;
    const QList<RecordMap> list = convertMapToList(empty);
    EXPECT_TRUE(list.isEmpty());
    const ColumnSpecTable columns = columnsOf({{"name", RecordMap{{"label", "Nome"}}}});
    const QList<DisplayRow> rows = updateDataList(list, columns, normalizeStandard);
    EXPECT_TRUE(rows.isEmpty());
    FilterTable filters;
    filters.insert(0, FilterSpec{"Nome", FilterKind::List, false, false, {}, RecordMap{{"list", ValueList{"x"}}}, {}, {}});
    EXPECT_TRUE(filterData(rows, filters).isEmpty());
    EXPECT_TRUE(filterSearch(rows, "x").isEmpty());
}

// The entry still takes a place in the list, but as a record holding nothing except its key. The 5
// does not reach the list and stays untouched in the caller's map.
TEST(TablePipeline, BareValueUnderAKeyIsNotTurnedIntoARecord)
{
    RecordMap read{{"a", 5}};
    const QList<RecordMap> list = convertMapToList(read);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0), (RecordMap{{"key", "a"}}));
    EXPECT_EQ(read.value("a"), Value(5));
}

TEST(TablePipeline, UpdateDataListRunsTheFormatterOncePerRecordWithTheSameTable)
{
    const ColumnSpecTable columns = columnsOf({{"n", RecordMap{{"label", "N"}}}});
    QList<RecordMap> records{RecordMap{{"n", 1}}, RecordMap{{"n", 2}}, RecordMap{{"n", 3}}};
    int calls = 0;
    const QList<DisplayRow> rows = updateDataList(records, columns, [&](const RecordMap &r, const ColumnSpecTable &c) {
        ++calls;
        // Compares addresses, not contents, so it holds only if the caller's table reaches the
        // formatter by reference with no copy made on the way.
        EXPECT_EQ(&c, &columns);
        return DisplayRow{{"N", r.value("n").toInt() * 10}};
    });
    EXPECT_EQ(calls, 3);
    // The formatter multiplies by ten, which shows that its output is used, and the sequence shows
    // that rows keep the order of the records.
    EXPECT_EQ(labelsOf(rows, "N"), (QStringList{"10", "20", "30"}));
}

// ---- normalizeStandard

struct CellCase
{
    const char *name;
    RecordMap spec; // without label
    RecordMap record;
    Value expected;
};

class NormalizeStandardCell : public ::testing::TestWithParam<CellCase>
{
};

// Every case describes a single column fed from field "f". The label is added here so the cases
// can leave it out, and the row must then hold exactly that label, even when the record has no "f"
// at all.
TEST_P(NormalizeStandardCell, ShapesTheCell)
{
    const CellCase &c = GetParam();
    RecordMap spec = c.spec;
    spec.insert("label", "Coluna");
    const DisplayRow row = normalizeStandard(c.record, columnsOf({{"f", spec}}));
    ASSERT_EQ(row.keys(), QStringList{"Coluna"});
    EXPECT_EQ(row.value("Coluna"), c.expected) << c.name << ": got " << row.value("Coluna").displayText().toStdString();
}

// The keys are text while most lookup cases store integers in the record, so a match has to bridge
// the two kinds: 1 finds "1;Operacional".
const RecordMap kProfiles{{"1", "1;Operacional"}, {"0", "0;Administrativo"}};

// Numeric zero is blanked, but the text "0" and false survive. A lookup comes before that
// blanking, so 0 still finds its profile, and it also takes precedence over a split. A lookup miss
// gives null, unlike the empty text of a missing field. Split keeps the second piece: "a-b-c"
// gives "b", and "abc" has no second piece. Sum reads the field it names instead of "f" and counts
// separators, not items: "a;b;c;" gives 3, "a;b" gives 1.
INSTANTIATE_TEST_SUITE_P(
    Rules, NormalizeStandardCell,
    ::testing::Values(
        CellCase{"missing field", {}, {}, Value(QString())},
        CellCase{"null", {}, {{"f", Value()}}, Value(QString())},
        CellCase{"integer zero", {}, {{"f", 0}}, Value(QString())},
        CellCase{"double zero", {}, {{"f", 0.0}}, Value(QString())},
        CellCase{"text zero stays", {}, {{"f", "0"}}, Value("0")},
        CellCase{"number stays", {}, {{"f", 12.5}}, Value(12.5)},
        CellCase{"false stays", {}, {{"f", false}}, Value(false)},
        CellCase{"lookup by integer", {{"value", kProfiles}}, {{"f", 1}}, Value("1;Operacional")},
        CellCase{"lookup of zero", {{"value", kProfiles}}, {{"f", 0}}, Value("0;Administrativo")},
        CellCase{"lookup miss gives null", {{"value", kProfiles}}, {{"f", 7}}, Value()},
        CellCase{"lookup wins over split", {{"value", kProfiles}, {"split", "-"}}, {{"f", 1}}, Value("1;Operacional")},
        CellCase{"split by hyphen", {{"split", "-"}}, {{"f", "a-b-c"}}, Value("b")},
        CellCase{"split without separator", {{"split", "-"}}, {{"f", "abc"}}, Value(QString())},
        CellCase{"split of missing field", {{"split", "-"}}, {}, Value(QString())},
        CellCase{"sum of three items", {{"sum", "items"}}, {{"items", "a;b;c;"}}, Value(3)},
        CellCase{"sum of a;b", {{"sum", "items"}}, {{"items", "a;b"}}, Value(1)},
        CellCase{"sum of empty text", {{"sum", "items"}}, {{"items", ""}}, Value(0)},
        CellCase{"sum without the field", {{"sum", "items"}}, {{"f", "x"}}, Value(QString())}),
    [](const auto &info) { return caseName(info.param.name); });

// The columns run b, a, key while the record runs a, b, key, so the expected labels can come only
// from the column table. "other" has no column and is dropped.
TEST(TablePipeline, NormalizeStandardFollowsTheColumnOrderAndCarriesTheKey)
{
    const ColumnSpecTable columns = columnsOf({
        {"b", RecordMap{{"label", "B"}}},
        {"a", RecordMap{{"label", "A"}}},
        {"key", RecordMap{{"label", "key"}}},
    });
    const DisplayRow row = normalizeStandard(RecordMap{{"a", 1}, {"b", 2}, {"key", "k1"}, {"other", 9}}, columns);
    EXPECT_EQ(row.keys(), (QStringList{"B", "A", "key"}));
    EXPECT_EQ(row.value("key"), Value("k1"));
}

// ---- cell text rule

struct TextCase
{
    Value value;
    QString shown;
    bool singleLine;
};

class CellTextRule : public ::testing::TestWithParam<TextCase>
{
};

// Both functions look at the same value, so each case pins the shown text together with the layout
// choice that goes with it.
TEST_P(CellTextRule, ShowsTheDisplayPart)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(cellDisplayText(c.value), c.shown);
    EXPECT_EQ(cellIsSingleLine(c.value), c.singleLine);
}

// With few separators the second piece is shown and the first is hidden, so "abc;" shows nothing.
// With many, here five, all pieces are joined by ", " on a single line, square brackets are
// removed, and a trailing separator leaves a trailing ", ". Brackets in text without separators
// stay. The cases fix three separators as the short form and five as the long one, and say nothing
// about four.
INSTANTIATE_TEST_SUITE_P(
    Texts, CellTextRule,
    ::testing::Values(TextCase{"1712928600000;12/04/24 10:30", "12/04/24 10:30", false},
                      TextCase{"1;Operacional", "Operacional", false},
                      TextCase{"abc;", "", false},
                      TextCase{"a;b;c;", "b", false},
                      TextCase{"a;b;c;d;e;", "a, b, c, d, e, ", true},
                      TextCase{"[x];[y];c;d;e;f", "x, y, c, d, e, f", true},
                      TextCase{"plain [text]", "plain [text]", false},
                      TextCase{42, "42", false},
                      TextCase{1234.0, "1234.0", false},
                      TextCase{Value(), "null", false},
                      TextCase{true, "true", false}));

// ---- filterData

namespace {

// Two rows share "Escavadeira" but differ in status, so a second filter can part them, and the
// value 12 sits on two different types, so a match by hours is visible in the type column.
QList<DisplayRow> fleet()
{
    return {
        DisplayRow{{"Tipo", "Escavadeira"}, {"Status", "Online"}, {"Horas", 12}},
        DisplayRow{{"Tipo", "Trator"}, {"Status", "Offline"}, {"Horas", 0}},
        DisplayRow{{"Tipo", "Escavadeira"}, {"Status", "Offline"}, {"Horas", 7}},
        DisplayRow{{"Tipo", "Rolo"}, {"Status", "Online"}, {"Horas", 12}},
    };
}

// Builds a list filter whose "list" entry exists only when there is something to choose or a flag
// is set. A skipped filter thus still carries its values, which is what makes the skipping
// observable.
FilterSpec listFilter(const QString &name, const QStringList &chosen, bool required = false, bool bypass = false)
{
    FilterSpec f;
    f.name = name;
    f.type = FilterKind::List;
    f.required = required;
    f.bypass = bypass;
    // Without this condition an empty choice would store an empty list, and the "empty filtered"
    // case would become the same as "empty chosen list".
    if (!chosen.isEmpty() || required || bypass)
        f.filtered.insert("list", Value(chosen));
    return f;
}

} // namespace

// Rows are recognised by their type alone, so the expected list repeats "Escavadeira" once for
// each such row that is kept.
struct FilterCase
{
    const char *name;
    QList<FilterSpec> filters;
    QStringList expectedTypes;
};

class FilterDataRules : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(FilterDataRules, KeepsTheRowsThatPass)
{
    FilterTable table;
    // The size before each insertion serves as the key, giving 0, 1, 2 and so on in the order the
    // case lists its filters.
    for (const FilterSpec &f : GetParam().filters)
        table.insert(int(table.size()), f);
    EXPECT_EQ(labelsOf(filterData(fleet(), table), "Tipo"), GetParam().expectedTypes) << GetParam().name;
}

// Carries a "list" of "Rolo" on a real column although its type is a period. If the filter type
// were ignored, only the Rolo row would remain and the case would fail.
FilterSpec periodFilter()
{
    FilterSpec f;
    f.name = "Tipo";
    f.type = FilterKind::DateInterval;
    f.filtered = RecordMap{{"start", 0}, {"finish", 1}, {"list", ValueList{"Rolo"}}};
    return f;
}

// Set up like the period filter: both "option" and "list" name "Rolo", so applying either of them
// would shrink the result.
FilterSpec optionFilter()
{
    FilterSpec f;
    f.name = "Tipo";
    f.type = FilterKind::Option;
    f.filtered = RecordMap{{"option", "Rolo"}, {"list", ValueList{"Rolo"}}};
    return f;
}

// Values inside one filter are alternatives, while separate filters must all pass: the type filter
// leaves three rows and "Offline" then leaves one. Matching uses the whole text, so "Escav" finds
// nothing, and the integer 12 matches the chosen "12". A column that no row has keeps nothing even
// when "null" is chosen, although a null cell displays as that very word.
INSTANTIATE_TEST_SUITE_P(
    Rules, FilterDataRules,
    ::testing::Values(
        FilterCase{"no filters", {}, {"Escavadeira", "Trator", "Escavadeira", "Rolo"}},
        FilterCase{"empty filtered", {listFilter("Tipo", {})}, {"Escavadeira", "Trator", "Escavadeira", "Rolo"}},
        FilterCase{"empty chosen list",
                   {[] {
                       // The helper stores no list for an empty choice, so the explicit empty list
                       // is inserted by hand.
                       FilterSpec f = listFilter("Tipo", {});
                       f.filtered.insert("list", ValueList{});
                       return f;
                   }()},
                   {"Escavadeira", "Trator", "Escavadeira", "Rolo"}},
        FilterCase{"one value", {listFilter("Tipo", {"Escavadeira"})}, {"Escavadeira", "Escavadeira"}},
        FilterCase{"two values are or", {listFilter("Tipo", {"Trator", "Rolo"})}, {"Trator", "Rolo"}},
        FilterCase{"two filters are and",
                   {listFilter("Tipo", {"Escavadeira", "Rolo"}), listFilter("Status", {"Offline"})},
                   {"Escavadeira"}},
        FilterCase{"whole value only", {listFilter("Tipo", {"Escav"})}, {}},
        FilterCase{"required is skipped", {listFilter("Tipo", {"Rolo"}, true)}, {"Escavadeira", "Trator", "Escavadeira", "Rolo"}},
        FilterCase{"bypass is skipped", {listFilter("Tipo", {"Rolo"}, false, true)}, {"Escavadeira", "Trator", "Escavadeira", "Rolo"}},
        FilterCase{"period is skipped", {periodFilter()}, {"Escavadeira", "Trator", "Escavadeira", "Rolo"}},
        FilterCase{"option is skipped", {optionFilter()}, {"Escavadeira", "Trator", "Escavadeira", "Rolo"}},
        FilterCase{"number cell matches its text", {listFilter("Horas", {"12"})}, {"Escavadeira", "Rolo"}},
        FilterCase{"unknown column keeps nothing", {listFilter("Nada", {"null"})}, {}}),
    [](const auto &info) { return caseName(info.param.name); });

// ---- filterSearch

TEST(TablePipeline, SearchRunsOverTheJsonTextOfTheValues)
{
    // The third row holds one null value, so its JSON text has neither a comma nor a quotation
    // mark. That is why it drops out of those two queries and is the sole hit for "null".
    const QList<DisplayRow> rows{
        DisplayRow{{"Nome", "Escavadeira CAT"}, {"Data", "1712928600;12/04/24"}, {"key", "-Nabc"}},
        DisplayRow{{"Nome", "Trator"}, {"Data", 5}, {"key", 17}},
        DisplayRow{{"Nome", Value()}},
    };
    struct Q
    {
        QString query;
        // Positions in the list above, in their original order, so the check covers both which
        // rows are kept and their sequence.
        QList<int> kept;
    };
    const QList<Q> queries{
        {"", {0, 1, 2}},
        {"ESCAVADEIRA cat", {0}},
        {"1712928600", {0}},  // the sort part of a joined cell
        {"-nabc", {0}},       // the key cell, case folded
        {"nome", {}},         // labels are not searched
        {",", {0, 1}},        // two or more values
        {"\"", {0, 1}},       // rows holding a text
        {"null", {2}},
    };
    for (const Q &q : queries) {
        const QList<DisplayRow> kept = filterSearch(rows, q.query);
        QList<int> indexes;
        // indexOf compares by value and returns the first match. This finds the right position
        // only while the sample rows all differ from one another.
        for (const DisplayRow &r : kept)
            indexes << int(rows.indexOf(r));
        EXPECT_EQ(indexes, q.kept) << q.query.toStdString();
    }
}

// Folding only the ASCII letters would leave "Ç", "Ã" and "Í" in upper case, and the lower-case
// query would find nothing.
TEST(TablePipeline, SearchFoldsCaseOutsideAscii)
{
    const QList<DisplayRow> rows{DisplayRow{{"Status", "AÇÃO CONCLUÍDA"}}, DisplayRow{{"Status", "pendente"}}};
    EXPECT_EQ(filterSearch(rows, "ação concluída").size(), 1);
}

// ---- makeTypeColumn

TEST(TablePipeline, TypeColumnHasOneEntryPerLabelInFirstSeenOrder)
{
    // Two sources share the label "Identificação". The header keeps the place of the first one but
    // takes the tooltip of the second. A column counts as numeric only when its spec says true; a
    // missing flag reads as false.
    const ColumnSpecTable columns = columnsOf({
        {"a", RecordMap{{"label", "Identificação"}, {"tooltip", "first"}}},
        {"h", RecordMap{{"label", "Horímetro\nfinal"}, {"tooltip", ""}, {"numeric", true}}},
        {"b", RecordMap{{"label", "Tipo"}, {"tooltip", "t"}, {"numeric", false}}},
        {"a2", RecordMap{{"label", "Identificação"}, {"tooltip", "second"}}},
    });
    const ColumnHeaderTable headers = makeTypeColumn(columns);
    EXPECT_EQ(headers.keys(), (QStringList{"Identificação", "Horímetro\nfinal", "Tipo"}));
    EXPECT_EQ(headers.value("Identificação").tooltip, "second");
    EXPECT_FALSE(headers.value("Identificação").typeData);
    EXPECT_TRUE(headers.value("Horímetro\nfinal").typeData);
    EXPECT_FALSE(headers.value("Tipo").typeData);
}

// ---- mapIndexed / convertToMapList

TEST(TablePipeline, MapIndexedIsLazyAndPassesPositions)
{
    const QStringList items{"a", "b", "c"};
    int calls = 0;
    // The function runs while the loop below iterates, so the counter it captures by reference has
    // to outlive the sequence.
    auto seq = mapIndexed(items, [&](qsizetype i, const QString &s) {
        ++calls;
        return QString::number(i) + s;
    });
    EXPECT_EQ(calls, 0);
    QStringList out;
    for (const QString &s : seq)
        out << s;
    EXPECT_EQ(out, (QStringList{"0a", "1b", "2c"}));
    // Three elements must cost exactly three calls; an iterator that computed an element again on
    // a repeated access would push this higher.
    EXPECT_EQ(calls, 3);
}

// A point turns into a record with "lat" and "lng", an element that is already such a record
// passes through unchanged, and other content raises an error.
TEST(TablePipeline, ConvertToMapListTurnsPointsIntoLatLngMaps)
{
    EXPECT_TRUE(convertToMapList({}).isEmpty());
    const QList<RecordMap> out = convertToMapList(
        ValueList{qv::GeoPoint{-23.5, -46.25}, RecordMap{{"lat", -23.0}, {"lng", -46.0}}});
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out.at(0), (RecordMap{{"lat", -23.5}, {"lng", -46.25}}));
    EXPECT_TRUE(out.at(0).value("lat").isDouble());
    EXPECT_EQ(out.at(1), (RecordMap{{"lat", -23.0}, {"lng", -46.0}}));

    // Caught by hand because the message matters: the first element is valid, so the error has to
    // name the second one. Reaching the line after the call means that nothing was thrown.
    try {
        convertToMapList(ValueList{qv::GeoPoint{1, 2}, "ponto solto"});
        ADD_FAILURE() << "no error for a text element";
    } catch (const qv::Error &e) {
        EXPECT_TRUE(e.message.contains("ponto solto")) << e.message.toStdString();
    }
}

// ---- sort order and the pipeline off the UI thread

TEST(TablePipeline, RowOrderFollowsTheValueOrderAcrossKinds)
{
    // Mixes kinds and adds near twins such as 10 and 10.0, "b" and "B", plus a NaN, which ordinary
    // less-than comparison cannot place.
    const qv::ValueList values{"b", 10, Value(), "B", 9.5, true, 10.0, std::nan(""), "", false, -3,
                               qv::ValueList{1}, RecordMap{{"a", 1}}, qv::GeoPoint{1, 2}, "a;1", 1LL << 62};
    QList<DisplayRow> rows;
    for (const Value &v : values)
        rows.append(DisplayRow{{"c", v}});
    for (bool ascending : {true, false}) {
        // Returns original row indexes in sorted sequence; the rows themselves do not move. Each
        // index therefore leads straight back into the value list.
        const QList<qsizetype> order = registerRowOrder(rows, "c", ascending);
        ASSERT_EQ(order.size(), rows.size());
        for (qsizetype i = 1; i < order.size(); ++i) {
            // Checks neighbours against the shared comparison instead of a fixed sequence, so the
            // test stays valid if the ranking of kinds changes, as long as sorting follows the
            // same function.
            const int c = qv::compareValues(values.at(order.at(i - 1)), values.at(order.at(i)));
            EXPECT_TRUE(ascending ? c <= 0 : c >= 0) << i;
            // Equal values keep the page's order in both directions.
            if (c == 0) {
                EXPECT_LT(order.at(i - 1), order.at(i));
            }
        }
    }
    // An empty label selects no column, and the row that came first stays first.
    EXPECT_EQ(registerRowOrder(rows, "", true).first(), 0);
}

// With headers A and B, 7 is pulled back to the last label and -2 up to the first. With no headers
// there is nothing to clamp to, and the label is empty.
TEST(TablePipeline, SortLabelIsClampedToTheHeaders)
{
    ColumnHeaderTable headers;
    EXPECT_EQ(registerSortLabel(headers, 0), "");
    headers.insert("A", {});
    headers.insert("B", {});
    EXPECT_EQ(registerSortLabel(headers, 1), "B");
    EXPECT_EQ(registerSortLabel(headers, 7), "B");
    EXPECT_EQ(registerSortLabel(headers, -2), "A");
}

TEST(TablePipeline, PreparedRowsGainTheActionsCellOnlyWithActiveSlots)
{
    // The same row goes through both calls, so their order matters: the first must leave it
    // unchanged for the second to show the cell being appended after the data.
    DisplayRow row{{"A", 1}};
    prepareRegisterTableData(row, RowActions::liveModules);
    EXPECT_FALSE(row.contains(kActionsCellKey));
    prepareRegisterTableData(row, RowActions::hourMeter);
    EXPECT_EQ(row.keys(), (QStringList{"A", kActionsCellKey}));
    EXPECT_EQ(row.value(kActionsCellKey), Value(qv::ValueList{1, 2}));
    // A row without cells stays empty, so no actions appear on a line that has no data.
    DisplayRow empty;
    prepareRegisterTableData(empty, RowActions::users);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(TablePipeline, AsyncShapingGivesWhatTheStepsGiveAndRunsOffTheCallersThread)
{
    RecordMap read;
    // The three remainders spread type, hours and site independently. Rows that are both "Trator"
    // and "Obra Sul" are those where i is odd and not a multiple of three, which is 100 of the
    // 300.
    for (int i = 0; i < 300; ++i)
        read.insert(QStringLiteral("k%1").arg(i),
                    RecordMap{{"type", i % 3 ? "1;Trator" : "2;Rolo"}, {"hours", i % 7}, {"site", i % 2 ? "Obra Sul" : "Pátio"}});
    const QList<RecordMap> records = convertMapToList(read);
    // The split turns "1;Trator" into "Trator", the exact text the filter below asks for;
    // whole-value matching would reject the joined form.
    const ColumnSpecTable columns = columnsOf({
        {"type", RecordMap{{"label", "Tipo"}, {"split", ";"}}},
        {"hours", RecordMap{{"label", "Horas"}}},
        {"site", RecordMap{{"label", "Local"}}},
        {"key", RecordMap{{"label", "key"}}},
    });
    FilterTable filters;
    filters.insert(0, FilterSpec{"Tipo", FilterKind::List, false, false, {}, RecordMap{{"list", ValueList{"Trator"}}}, {}, {}});

    const QList<DisplayRow> expected = filterSearch(filterData(updateDataList(records, columns, normalizeStandard), filters), "SUL");
    // Two empty lists would compare equal, so this guards the comparison below against passing
    // without having tested any rows.
    ASSERT_FALSE(expected.isEmpty());

    // Atomic because the formatter may write it on a worker thread while the test reads it here.
    // It lives on the stack, so the work has to be awaited before this scope ends.
    std::atomic<bool> onCaller{false};
    QThread *caller = QThread::currentThread();
    const RowFormatter formatter = [&](const RecordMap &r, const ColumnSpecTable &c) {
        if (QThread::currentThread() == caller)
            onCaller = true;
        return normalizeStandard(r, c);
    };
    EXPECT_EQ(qvtest::await(shapeRegisterRowsAsync(records, columns, formatter, filters, "SUL")), expected);
    // Read after the await above, when the formatter has finished with all the records.
    EXPECT_FALSE(onCaller);
    // No query: no search.
    EXPECT_EQ(qvtest::await(shapeRegisterRowsAsync(records, columns, normalizeStandard, {}, "")).size(), 300);
}
