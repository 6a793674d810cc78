#include "functions/test_export_support.h"

#include "functions/utils_functions_export.h"
#include "support/test_support.h"

#include <QThread>

using exporttest::readXlsx;
using exporttest::ScopedSaveDialog;

namespace {

// The order of the pairs becomes the order of the sheet's columns; a map sorted by label would put
// "Horímetro" before "Tipo de usuário".
DisplayRow row(std::initializer_list<std::pair<QString, qv::Value>> cells)
{
    return DisplayRow(cells);
}

// Three data columns and the actions cell last, as the register table hands them over.
QList<DisplayRow> sampleRows()
{
    // Covers a value with a sort key, a whole number, a double, a missing value and texts starting
    // with "=", "+" or "@", which a spreadsheet would take for formulas if they were typed in.
    return {
        row({{"Equipamento", "Escavadeira 01"}, {"Tipo de usuário", "3;Operacional"}, {"Horímetro", 42},
             {"CustomActionsButtons", qv::Value()}}),
        row({{"Equipamento", "=HYPERLINK(\"http://x\",\"y\")"}, {"Tipo de usuário", "0;Administrativo"},
             {"Horímetro", 1234.0}, {"CustomActionsButtons", qv::Value()}}),
        row({{"Equipamento", "+1+2"}, {"Tipo de usuário", qv::Value()}, {"Horímetro", "@SUM(A1)"},
             {"CustomActionsButtons", qv::Value()}}),
    };
}

class ExcelExport : public ::testing::Test
{
protected:
    // Deleted together with the fixture, so each test starts with an empty folder.
    QTemporaryDir dir;
    qvtest::ConsoleCapture console;

    QString path(const QString &name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(ExcelExport, WritesTheNamedSheetAfterTheEmptyDefaultOneWithTextCellsOnly)
{
    ASSERT_TRUE(dir.isValid());
    EXPORT_REQUIRE_TOOL("unzip");
    const QString target = path("operacao.xlsx");
    ScopedSaveDialog dialog(target);

    // Waits for the save to complete; reading the file before that could find it absent or half
    // written.
    qvtest::await(convertJsonToExcel(sampleRows(), "Operação Diária", "Drovika - Operação Diária"));

    ASSERT_EQ(dialog->requests().size(), 1);
    EXPECT_EQ(dialog->requests().first().title, "Escolha o local para salvar o arquivo Excel");
    // The extension is added to the suggested name here, not by the caller.
    EXPECT_EQ(dialog->requests().first().suggestedName, "Drovika - Operação Diária.xlsx");
    EXPECT_TRUE(console.contains("Arquivo Excel salvo em: " + target)) << console.lines().join('\n').toStdString();

    const auto sheets = readXlsx(target);
    // The data goes to a second sheet and "Sheet1" stays empty in front of it, so the checks below
    // use index 1.
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets.at(0).name, "Sheet1");
    EXPECT_TRUE(sheets.at(0).cells.isEmpty());
    const auto &sheet = sheets.at(1);
    EXPECT_EQ(sheet.name, "Operação Diária");

    // No column for the actions cell, and no gap where it was.
    ASSERT_EQ(sheet.rowCount(), 4);
    EXPECT_EQ(sheet.columnCount(0), 3);
    // Row 0 holds the labels, so three records make four rows and record i is found at row i + 1.
    EXPECT_EQ(sheet.text(0, 0), "Equipamento");
    EXPECT_EQ(sheet.text(0, 1), "Tipo de usuário");
    EXPECT_EQ(sheet.text(0, 2), "Horímetro");
    for (int r = 1; r < 4; ++r)
        EXPECT_LE(sheet.columnCount(r), 3) << "row " << r;

    EXPECT_EQ(sheet.text(1, 0), "Escavadeira 01");
    // The sort key before the semicolon is dropped: "3;Operacional" is written as "Operacional".
    EXPECT_EQ(sheet.text(1, 1), "Operacional");
    EXPECT_EQ(sheet.text(1, 2), "42");
    EXPECT_EQ(sheet.text(2, 0), "=HYPERLINK(\"http://x\",\"y\")");
    EXPECT_EQ(sheet.text(2, 1), "Administrativo");
    // A double keeps its decimal part even when it is zero, while the integer 42 above reads "42".
    EXPECT_EQ(sheet.text(2, 2), "1234.0");
    EXPECT_EQ(sheet.text(3, 0), "+1+2");
    EXPECT_EQ(sheet.text(3, 1), "null") << "a missing value reads as the table shows it";
    EXPECT_EQ(sheet.text(3, 2), "@SUM(A1)");

    // Text cells only: numbers stay texts and nothing that looks like a formula is one.
    for (const auto &cells : sheet.cells) {
        for (const auto &cell : cells) {
            // In the sheet's XML, type "s" refers to the shared string table and "inlineStr" holds
            // the text in the cell itself. A numeric cell would have neither.
            EXPECT_TRUE(cell.type == "s" || cell.type == "inlineStr") << cell.text.toStdString() << " is " << cell.type.toStdString();
            EXPECT_FALSE(cell.formula) << cell.text.toStdString();
        }
    }
    // The second sheet is the one with data. Searching its raw XML for a formula element keeps
    // this check independent of how the reader parses cells.
    const QByteArray sheetXml = exporttest::unzipEntry(target, "xl/worksheets/sheet2.xml");
    EXPECT_FALSE(sheetXml.contains("<f>"));
}

// Labels are taken from the rows, so without rows there is not even a header, yet the named sheet
// is still created.
TEST_F(ExcelExport, EmptyRowListGivesAnEmptyNamedSheet)
{
    EXPORT_REQUIRE_TOOL("unzip");
    const QString target = path("vazio.xlsx");
    ScopedSaveDialog dialog(target);

    qvtest::await(convertJsonToExcel({}, "Eventos", "Drovika - Eventos"));

    const auto sheets = readXlsx(target);
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets.at(1).name, "Eventos");
    EXPECT_TRUE(sheets.at(1).cells.isEmpty());
}

TEST_F(ExcelExport, CancelPrintsTheMessageAndWritesNothing)
{
    // No path stands for a dialog the user closed.
    ScopedSaveDialog dialog(std::nullopt);

    qvtest::await(convertJsonToExcel(sampleRows(), "Eventos", "Drovika - Eventos"));

    // The whole output is compared, so the cancel message must be the one line printed. Cancelling
    // is not an error and leaves none on the dialog.
    EXPECT_EQ(console.lines(), QStringList{"Salvar arquivo cancelado."});
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_TRUE(dialog->errors().isEmpty());
}

TEST_F(ExcelExport, ReplacesAnExistingFileAndCreatesMissingFolders)
{
    EXPORT_REQUIRE_TOOL("unzip");
    const QString existing = path("old.xlsx");
    {
        // The old content is no workbook, so reading two sheets from this path later proves it was
        // replaced in full. The block closes the file before the export writes to it.
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a workbook");
    }
    // None of the three folders exists yet; the save has to create them.
    const QString nested = path("a/b/c/novo.xlsx");

    {
        // The block ends the life of this dialog before the next one is installed.
        ScopedSaveDialog dialog(existing);
        qvtest::await(convertJsonToExcel(sampleRows(), "Jornada", "Drovika - Jornada Operacional"));
    }
    {
        ScopedSaveDialog dialog(nested);
        qvtest::await(convertJsonToExcel(sampleRows(), "Jornada", "Drovika - Jornada Operacional"));
    }

    for (const QString &file : {existing, nested}) {
        const auto sheets = readXlsx(file);
        ASSERT_EQ(sheets.size(), 2) << file.toStdString();
        EXPECT_EQ(sheets.at(1).text(1, 0), "Escavadeira 01");
    }
    // The chosen path is taken as it is: no extension added.
    const QString bare = path("sem-extensao");
    ScopedSaveDialog dialog(bare);
    qvtest::await(convertJsonToExcel(sampleRows(), "Jornada", "x"));
    EXPECT_TRUE(QFileInfo(bare).isFile());
    EXPECT_FALSE(QFileInfo::exists(bare + ".xlsx"));
}

struct UnwritableTarget
{
    // Also used as the test name, so it may hold only letters, digits and underscores.
    const char *name;
    // Makes the target unwritable inside dir and returns its path.
    std::function<QString(const QDir &)> prepare;
};

class ExcelExportFailure : public ::testing::TestWithParam<UnwritableTarget>
{
};

TEST_P(ExcelExportFailure, FailsTheCompletionAndTellsTheUser)
{
    QTemporaryDir dir;
    // The target is prepared before the dialog is created, because the dialog needs the finished
    // path.
    const QString target = GetParam().prepare(QDir(dir.path()));
    qvtest::ConsoleCapture console;
    ScopedSaveDialog dialog(target);

    // Waits for the save to fail and hands back its error.
    const qv::Error error = qvtest::awaitError(convertJsonToExcel(sampleRows(), "Eventos", "Drovika - Eventos"));

    EXPECT_FALSE(error.message.isEmpty());
    ASSERT_EQ(dialog->errors().size(), 1);
    // The user and the caller get the same message, and the user gets it once.
    EXPECT_EQ(dialog->errors().first(), error.message);
    // Progress has to be hidden on the failing path too, or it would stay on screen after the
    // error.
    EXPECT_FALSE(dialog->progressVisible());
    for (const QString &line : console.lines())
        EXPECT_FALSE(line.startsWith("Arquivo Excel salvo em: ")) << line.toStdString();
}

// Both targets fail by their shape and not by access rights, so the outcome is the same for a user
// who may write anywhere. One path is already a folder; the other needs a folder where a plain
// file stands.
INSTANTIATE_TEST_SUITE_P(
    Targets, ExcelExportFailure,
    ::testing::Values(UnwritableTarget{"PathIsAFolder",
                                       [](const QDir &dir) {
                                           dir.mkpath("pasta.xlsx");
                                           return dir.filePath("pasta.xlsx");
                                       }},
                      UnwritableTarget{"FolderIsAFile",
                                       [](const QDir &dir) {
                                           QFile f(dir.filePath("arquivo"));
                                           // Opening for writing creates the empty file, and it is
                                           // closed when the lambda returns.
                                           f.open(QIODevice::WriteOnly);
                                           return dir.filePath("arquivo/dentro.xlsx");
                                       }}),
    [](const auto &info) { return std::string(info.param.name); });

// The writer fails after its first bytes. The old text can survive that only if output does not go
// straight into the target, so a change that opens the target directly would break this test.
TEST(ExcelExportFailureKeepsOldFile, AFailedWriteLeavesTheOldFileAsItWas)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("planilha.xlsx");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("versão anterior");
    }
    SaveRequest request;
    request.dialogTitle = "t";
    request.suggestedName = "planilha.xlsx";
    request.savedMessage = "Arquivo salvo em: ";
    request.writer = [](QIODevice &out, const SaveProgress &) {
        out.write("metade");
        // An exception from the writer is how a save fails; its message must reach the caller
        // unchanged.
        throw qv::Error::of("disco cheio");
    };
    ScopedSaveDialog dialog(target);

    EXPECT_EQ(qvtest::awaitError(saveFileThroughDialog(request)).message, "disco cheio");

    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), "versão anterior");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"planilha.xlsx"}) << "no temporary file left";
}

TEST(SaveThroughDialog, WritesOffTheUiThreadAndSanitisesTheSuggestedName)
{
    QTemporaryDir dir;
    // Starts as null so that a writer that never ran is told apart from one that ran on another
    // thread.
    QThread *writerThread = nullptr;
    SaveRequest request;
    request.dialogTitle = "Escolha o local para salvar o arquivo QR Code";
    request.suggestedName = "Etiqueta QR Code ../TR-01/02:A*.png";
    request.savedMessage = "Arquivo salvo em: ";
    // The captured reference stays valid because the test waits for the save before the variable
    // goes out of scope.
    request.writer = [&writerThread](QIODevice &out, const SaveProgress &) {
        writerThread = QThread::currentThread();
        out.write("x");
    };
    ScopedSaveDialog dialog(dir.filePath("x.png"));

    qvtest::await(saveFileThroughDialog(request));

    EXPECT_NE(writerThread, nullptr);
    EXPECT_NE(writerThread, QThread::currentThread());
    ASSERT_EQ(dialog->requests().size(), 1);
    // Characters not allowed in file names become underscores one by one: "../TR-01/02:A*.png"
    // turns into ".._TR-01_02_A_.png". Dots and spaces are kept.
    EXPECT_EQ(dialog->requests().first().suggestedName, "Etiqueta QR Code .._TR-01_02_A_.png");
}

TEST(ExcelExportLarge, FiftyThousandRowsReportProgressToTheEnd)
{
    EXPORT_REQUIRE_TOOL("unzip");
    QTemporaryDir dir;
    QList<DisplayRow> rows;
    rows.reserve(50000);
    for (int i = 0; i < 50000; ++i) {
        // Mixes keyed texts, plain texts and doubles. The key in "Data" differs in each row while
        // the shown date stays the same.
        rows.append(row({{"Equipamento", QString("EQ-%1").arg(i)}, {"Tipo", "1;Trator"}, {"Horímetro", i * 0.5},
                         {"Data", QString("%1;01/02/2024 10:00").arg(1706792400 + i)},
                         {"CustomActionsButtons", qv::Value()}}));
    }
    const QString target = dir.filePath("grande.xlsx");
    ScopedSaveDialog dialog(target);

    qvtest::await(convertJsonToExcel(rows, "Monitoramento", "Drovika - Monitoramento Operacional"), 120000);

    const auto &progress = dialog->progress();
    ASSERT_GE(progress.size(), 10);
    // Each report is a pair of rows done and total rows. The count may repeat but must not go
    // back, and the last report must reach 50000 of 50000.
    for (qsizetype i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress.at(i).first, progress.at(i - 1).first);
    EXPECT_EQ(progress.last().first, 50000);
    EXPECT_EQ(progress.last().second, 50000);
    EXPECT_FALSE(dialog->progressVisible());

    const auto sheets = readXlsx(target);
    ASSERT_EQ(sheets.size(), 2);
    // The header adds one row, so the last record, i = 49999, is found at row 50000.
    EXPECT_EQ(sheets.at(1).rowCount(), 50001);
    EXPECT_EQ(sheets.at(1).text(50000, 0), "EQ-49999");
    EXPECT_EQ(sheets.at(1).text(50000, 3), "01/02/2024 10:00");
}

// Each cell is written as the table shows it: a list of six or more parts, a joined pair and an
// absent value read the same on screen and in the file.
TEST_F(ExcelExport, CellsReadAsTheTableShowsThem)
{
    EXPORT_REQUIRE_TOOL("unzip");
    const QList<qv::Value> values = {"3;Operacional", "a;b;c", "a;b;c;d;e;f;", "[x];[y];c;d;e;f", "1;", ";só rótulo",
                                     "texto", 42, 1234.0, 2.5, true, qv::Value()};
    // A single row with one column per value, so column i of the sheet belongs to values.at(i).
    DisplayRow shown;
    for (qsizetype i = 0; i < values.size(); ++i)
        shown.insert(QStringLiteral("c%1").arg(i), values.at(i));
    const QString target = path("celulas.xlsx");
    ScopedSaveDialog dialog(target);
    qvtest::await(convertJsonToExcel({shown}, "Células", "Células"));

    const auto sheets = readXlsx(target);
    ASSERT_EQ(sheets.size(), 2);
    // The expected text comes from cellDisplayText, which ties the file to that function whatever
    // its rules are. The two literal checks below pin actual texts, so a mistake made on both
    // sides cannot pass unseen.
    for (qsizetype i = 0; i < values.size(); ++i)
        EXPECT_EQ(sheets.at(1).text(1, int(i)), cellDisplayText(values.at(i))) << values.at(i).displayText().toStdString();
    // The final semicolon leaves an empty seventh part, which is why the text ends with a comma
    // and a space.
    EXPECT_EQ(sheets.at(1).text(1, 2), "a, b, c, d, e, f, ");
    EXPECT_EQ(sheets.at(1).text(1, 11), "null");
}

struct SheetNameCase
{
    QString given;
    QString expected;
};

class ExcelSheetName : public ::testing::TestWithParam<SheetNameCase>
{
};

TEST_P(ExcelSheetName, IsOneExcelAccepts)
{
    EXPECT_EQ(excelSheetName(GetParam().given), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExcelSheetName,
    ::testing::Values(SheetNameCase{"Operação Diária", "Operação Diária"}, SheetNameCase{"Jan/Fev [24]: a*b?", "Jan_Fev _24__ a_b_"},
                      SheetNameCase{"Eventos de status do motor e de cerca", "Eventos de status do motor e de"},
                      SheetNameCase{"'citado'", "citado"}, SheetNameCase{"", "Planilha"}, SheetNameCase{"   ", "Planilha"}));

TEST_F(ExcelExport, AnAwkwardSheetNameStillGivesAWorkbook)
{
    EXPORT_REQUIRE_TOOL("unzip");
    const QString target = path("nomes.xlsx");
    ScopedSaveDialog dialog(target);

    // This name has forbidden characters and is over the length limit, so the export must clean it
    // before creating the sheet.
    qvtest::await(convertJsonToExcel(sampleRows(), "Jan/Fev [2024]: Eventos de status do motor", "x"));

    const auto sheets = readXlsx(target);
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets.at(1).name, excelSheetName("Jan/Fev [2024]: Eventos de status do motor"));
    EXPECT_EQ(sheets.at(1).text(1, 1), "Operacional");
}

// Sheet names must be unique in a workbook. When the requested name equals the default one, the
// rows go into that first sheet and no second one is added, so the data is at index 0 here.
TEST_F(ExcelExport, TheDefaultSheetNameKeepsASingleSheet)
{
    EXPORT_REQUIRE_TOOL("unzip");
    const QString target = path("sheet1.xlsx");
    ScopedSaveDialog dialog(target);

    qvtest::await(convertJsonToExcel(sampleRows(), "Sheet1", "x"));

    const auto sheets = readXlsx(target);
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets.at(0).text(0, 0), "Equipamento");
}
