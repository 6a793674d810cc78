// The preventive-model registry's shaping: list rows, editor check, the form's items, the
// spreadsheet of one model, and the brand and model suggestions of a type.

#include "functions/app_host.h"
#include "functions/drovikaIoTFunctions/fun_setting_prevModels.h"
#include "functions/utils_functions_types.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using qv::RecordMap;
using qv::Value;
namespace Keys = MaintenanceItemKeys;
namespace Labels = PreventModelLabels;

namespace {

// The row takes the type's name from typeEqui and leaves typeEquiID out. Its labels follow the
// column table, with the record's own key added last so the list can still reach the document.
TEST(PreventModelRows, ShowTheStoredTypeNameAndEmptyForMissingOrZero)
{
    const RecordMap header{{"typeEqui", "Escavadeira"}, {"typeEquiID", "k1"}, {"brandEqui", "Komatsu"},
                           {"modelEqui", "PC200"},      {"anoEqui", 0},        {"key", "1700"}};
    const DisplayRow row = normalizePreventModels(header, preventModelColumns());
    EXPECT_EQ(row.keys(), (QStringList{Labels::type, Labels::brand, Labels::model, Labels::reference, "key"}));
    EXPECT_EQ(row.value(Labels::type), Value("Escavadeira"));
    EXPECT_EQ(row.value(Labels::brand), Value("Komatsu"));
    EXPECT_EQ(row.value(Labels::model), Value("PC200"));
    // A stored year of 0 means no year was given, so the reference cell has to read as empty and
    // not as "0". Comparing the display text checks what the user sees, whatever value stands
    // behind it.
    EXPECT_EQ(row.value(Labels::reference).displayText(), "");
    EXPECT_EQ(row.value("key"), Value("1700"));

    // A type name that looks like a number stays the text it is.
    const DisplayRow numeric = normalizePreventModels(RecordMap{{"typeEqui", 12}}, preventModelColumns());
    EXPECT_EQ(numeric.value(Labels::type), Value("12"));
}

// One address and one editor list, with the answer expected for the pair; the title becomes the
// case's name in the test report.
struct EditorCase
{
    const char *title;
    QString email;
    QStringList editors;
    bool editor;
};

class StandardModelEditor : public ::testing::TestWithParam<EditorCase>
{
};

TEST_P(StandardModelEditor, ComparesAddressesAsTheStoreDoes)
{
    EXPECT_EQ(isStandardModelEditor(GetParam().email, GetParam().editors), GetParam().editor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardModelEditor,
    ::testing::Values(EditorCase{"listed", "ana@example.com", {"bia@example.com", "ana@example.com"}, true},
                      EditorCase{"otherCase", "Ana@Example.COM", {"ana@example.com"}, true},
                      EditorCase{"blanks", " ana@example.com", {"ana@example.com "}, true},
                      EditorCase{"notListed", "caio@example.com", {"ana@example.com"}, false},
                      EditorCase{"partOfAnAddress", "ana@example.co", {"ana@example.com"}, false},
                      EditorCase{"noEditors", "ana@example.com", {}, false},
                      EditorCase{"noAddress", "", {""}, false}),
    [](const auto &info) { return std::string(info.param.title); });

// Builds one stored maintenance item. A null interval, pn or qtd leaves its field out altogether,
// which is how the cases below get documents with missing fields; the other fields are the same
// for every item except descr and tempID.
RecordMap itemDocument(const QString &id, const Value &interval, const QString &description, const Value &pn = Value(),
                       const Value &qtd = Value())
{
    RecordMap d{{"comp", 1}, {"descr", description}, {"compStr", "Motor"}, {"tempID", id}, {"dataID", "m1"}};
    if (!interval.isNull())
        d.insert("interv", interval);
    if (!pn.isNull())
        d.insert("pn", pn);
    if (!qtd.isNull())
        d.insert("qtd", qtd);
    return d;
}

// Each document becomes one form entry under the same id, with its fields renamed to the form's
// keys.
TEST(PreventModelItems, BecomeTheFormsEntriesUnderTheirIds)
{
    const RecordMap documents{{"17001", itemDocument("17001", 500, "Filtro de óleo", "P-55", 2)},
                              {"17002", itemDocument("17002", 250, "Óleo do motor")}};
    const MaintenanceItemMap entries = preventModelItemEntries(documents);
    EXPECT_EQ(entries.keys(), (QStringList{"17001", "17002"}));
    const RecordMap first = entries.value("17001").toMap();
    EXPECT_EQ(first.value(Keys::description), Value("Filtro de óleo"));
    EXPECT_EQ(first.value(Keys::component), Value(1));
    EXPECT_EQ(first.value(Keys::interval), Value(500));
    EXPECT_EQ(first.value(Keys::partNumber), Value("P-55"));
    // The quantity is stored as the number 2 but reaches the form as the text "2", while the
    // interval above stays a number.
    EXPECT_EQ(first.value(Keys::quantity), Value("2"));
    EXPECT_EQ(first.value(Keys::tempID), Value("17001"));
    EXPECT_EQ(first.value(Keys::compStr), Value("Motor"));
    const RecordMap second = entries.value("17002").toMap();
    // The second document has neither pn nor qtd, and the form's entry must hold empty text for
    // both.
    EXPECT_EQ(second.value(Keys::partNumber), Value(""));
    EXPECT_EQ(second.value(Keys::quantity), Value(""));
    // The items group as the form shows them.
    EXPECT_EQ(maintenanceItemInterval(second), 250);
}

// The stored items of one model and the rows its spreadsheet should have, in order. An item
// appears once for each interval group it belongs to, so there can be more rows than documents.
struct ExportCase
{
    const char *title;
    RecordMap documents;
    // Per spreadsheet row: "Preventiva" and "Descrição do item".
    QList<QStringList> rows;
};

class PreventModelExport : public ::testing::TestWithParam<ExportCase>
{
};

// A group holds its own interval's items and those of every shorter interval, because a longer
// service includes the shorter ones. The groups themselves are not sorted by hours.
TEST_P(PreventModelExport, GroupsInTheOrderTheirIntervalFirstOccurs)
{
    // The export starts from the row as the list shows it, with labels as keys, and not from the
    // stored header with its typeEqui and brandEqui fields.
    const DisplayRow listRow{{Labels::type, "Trator"}, {Labels::brand, "Valtra"}, {Labels::model, "A950"},
                             {Labels::reference, "2021"}};
    const QList<DisplayRow> rows = preventModelExportRows(listRow, GetParam().documents);
    // Only the two columns that show grouping and order are compared here; the complete row has
    // its own test below.
    QList<QStringList> shown;
    for (const DisplayRow &row : rows)
        shown << QStringList{row.value("Preventiva").toString(), row.value("Descrição do item").toString()};
    EXPECT_EQ(shown, GetParam().rows);
}

// With 500, 250, 500 the 500 group comes first, since "a" opens it, and lists A, B and C in
// document order; the 250 group follows with B alone. An item without an interval belongs to no
// group and gets no row, and a model without items gives no rows at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreventModelExport,
    ::testing::Values(
        ExportCase{"intervals500_250_500",
                   RecordMap{{"a", itemDocument("a", 500, "A")}, {"b", itemDocument("b", 250, "B")},
                             {"c", itemDocument("c", 500, "C")}},
                   {{"500 horas", "A"}, {"500 horas", "B"}, {"500 horas", "C"}, {"250 horas", "B"}}},
        // The same part number at two intervals: both stay, unlike in the form's groups.
        ExportCase{"repeatedPartNumber",
                   RecordMap{{"a", itemDocument("a", 250, "A", "F1")}, {"b", itemDocument("b", 500, "B", "F1")}},
                   {{"250 horas", "A"}, {"500 horas", "A"}, {"500 horas", "B"}}},
        ExportCase{"itemWithoutInterval", RecordMap{{"a", itemDocument("a", Value(), "A")}, {"b", itemDocument("b", 250, "B")}},
                   {{"250 horas", "B"}}},
        ExportCase{"noItems", RecordMap{}, {}}),
    [](const auto &info) { return std::string(info.param.title); });

// The list row's four columns come first and the item's follow, so every spreadsheet line can be
// read alone. The column order is part of the result, hence the comparison of the whole key list.
TEST(PreventModelExport, RowsCarryTheListRowAndTheItemInColumnOrder)
{
    const DisplayRow listRow{{Labels::type, "Trator"}, {Labels::brand, "Valtra"}, {Labels::model, "A950"},
                             {Labels::reference, "2021"}};
    const QList<DisplayRow> rows =
        preventModelExportRows(listRow, RecordMap{{"a", itemDocument("a", 250, "Óleo", "P-1", "4")}});
    // Stops the test here if the count is wrong, because first() must not be called on an empty
    // list.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().keys(), (QStringList{"Tipo de equip.", "Fabricante", "Modelo", "Referência", "Preventiva",
                                                "Descrição do item", "Componente", "Intervalo de troca",
                                                "Número de peça", "Quantidade"}));
    EXPECT_EQ(rows.first().value("Tipo de equip."), Value("Trator"));
    EXPECT_EQ(rows.first().value("Referência"), Value("2021"));
    EXPECT_EQ(rows.first().value("Componente"), Value("Motor"));
    EXPECT_EQ(rows.first().value("Intervalo de troca"), Value("250 horas"));
    EXPECT_EQ(rows.first().value("Número de peça"), Value("P-1"));
    EXPECT_EQ(rows.first().value("Quantidade"), Value("4"));
}

// A small asset folder: two types with brands, a model list for one of them only.
class TypeSuggestions : public ::testing::Test
{
protected:
    // The assets path is shared by the whole process. It is saved before it is replaced, and the
    // new folder is put in place only after its files are written.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previous = AppHost::assetsPath();
        // QFile does not create missing folders, so both levels must exist before the first write.
        QDir(m_dir.path()).mkpath("typeEquiData/models");
        // Each type key lists the spellings that lead to it; "Trator agrícola" reaches "Trator"
        // through the second one.
        write("typeEquiData/typeEqui.json", R"({"Trator": ["trator", "trator agrícola"], "Grua": ["grua"]})");
        write("typeEquiData/typeBrands.json", R"({"Trator": ["Valtra", "Case IH", "Massey"], "Grua": ["Liebherr"]})");
        // Only Trator has a model list, and that list leaves out Case IH. The tests below use both
        // gaps: a brand without models and a type without a list.
        write("typeEquiData/models/trator.json", R"({"brands": {"Valtra": ["A950", "BH194"], "Massey": ["MF 4707"]}})");
        AppHost::setAssetsPath(m_dir.path());
    }
    // Runs after a failed test body too, so later tests do not read from a folder that is about to
    // be deleted.
    void TearDown() override { AppHost::setAssetsPath(m_previous); }

    // The file is flushed and closed when f goes out of scope, so its text is complete before
    // anything loads it. A failed open is a fatal failure, which keeps the test body from running.
    void write(const QString &relative, const QByteArray &text)
    {
        QFile f(QDir(m_dir.path()).filePath(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // Deletes the folder when the fixture is destroyed, which happens after TearDown has put the
    // old path back.
    QTemporaryDir m_dir;
    QString m_previous;
};

// The typed name is matched to a type key without regard to its capital letter, the key selects
// the brands, and key and brand together select the models.
TEST_F(TypeSuggestions, FollowTheTypeAndTheBrand)
{
    const EquipmentTypeSuggestions opened = qvtest::await(refreshTypeSuggestions({}, "Trator agrícola", "Valtra"));
    EXPECT_EQ(opened.typeKey, "Trator");
    EXPECT_EQ(opened.brands, (QStringList{"Valtra", "Case IH", "Massey"}));
    EXPECT_EQ(opened.models, (QStringList{"A950", "BH194"}));

    // A brand the model list does not name has no models.
    EXPECT_EQ(qvtest::await(refreshTypeSuggestions(opened, "Trator", "Case IH")).models, QStringList{});
    // Massey is in the list, so its models replace the Valtra ones passed in with the previous
    // suggestions.
    EXPECT_EQ(qvtest::await(refreshTypeSuggestions(opened, "Trator", "Massey")).models, QStringList{"MF 4707"});
}

// Key and brands follow the new type even when its model list cannot be loaded; only the models
// are carried over from the previous suggestions.
TEST_F(TypeSuggestions, KeepTheModelsWhenTheNewTypeHasNoModelList)
{
    const EquipmentTypeSuggestions previous{"Trator", {"Valtra"}, {"A950"}};
    qvtest::ConsoleCapture console;
    // Grua has spellings and brands but no file under models, so the load fails and one line goes
    // to the console.
    const EquipmentTypeSuggestions grua = qvtest::await(refreshTypeSuggestions(previous, "Grua", "Liebherr"));
    EXPECT_EQ(grua.typeKey, "Grua");
    EXPECT_EQ(grua.brands, QStringList{"Liebherr"});
    EXPECT_EQ(grua.models, QStringList{"A950"});
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(console.lines().first().startsWith("Erro ao carregar o arquivo: ")) << console.lines().first().toStdString();

    // "Balsa" matches no spelling, so key and brands become empty, yet the earlier models still
    // stay.
    const EquipmentTypeSuggestions unknown = qvtest::await(refreshTypeSuggestions(previous, "Balsa", "Valtra"));
    EXPECT_EQ(unknown.typeKey, "");
    EXPECT_EQ(unknown.brands, QStringList{});
    EXPECT_EQ(unknown.models, QStringList{"A950"});
}

} // namespace
