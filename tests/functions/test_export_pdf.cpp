/*
 * Exports tables to PDF and reads the result back with poppler's tools, checking page size, title,
 * footer, headings, borders and cell text. The fixture's exportPdf installs a dialog that answers
 * with a scratch path, waits for the export to end and keeps the recorded dialog requests for the
 * test body. The row builders derive their texts from the row index, so the tests can compute how
 * often a word must be printed. Positions are compared in points from the top left of the page.
 * The cancel test stands outside the fixture because it reads no PDF and needs no tool.
 */
#include "functions/test_export_support.h"

#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"
#include "functions/utils_functions_export.h"
#include "support/test_support.h"

using exporttest::ScopedSaveDialog;

namespace {

// In points, the unit of the boxes pdfWords returns, so the two compare directly. The page is A4
// turned on its side.
constexpr double kPageWidth = 842;
constexpr double kPageHeight = 595;
constexpr double kMargin = 56.69;

// Odd rows get "3;Operacional" and even rows "0;Administrativo", so 120 rows hold each label 60
// times. The equipment names carry the row index and are unique, which lets a test count each row.
// The last column has a key but a null value, so it has nothing to print.
QList<DisplayRow> equipmentRows(int count)
{
    QList<DisplayRow> rows;
    for (int i = 0; i < count; ++i) {
        DisplayRow r;
        r.insert("Equipamento", QString("Escavadeira %1").arg(i));
        r.insert("Tipo de usuário", i % 2 ? "3;Operacional" : "0;Administrativo");
        r.insert("Horímetro", i * 1.5);
        r.insert("CustomActionsButtons", qv::Value());
        rows << r;
    }
    return rows;
}

// Rows as the latest-records table exports them: its 18 columns, with the longest texts they hold.
QList<DisplayRow> monitoringRows(int count)
{
    // Each list has four entries and is read with i % 4, so row 4 repeats the texts of row 0. The
    // empty strings all stand in fourth place, which leaves every fourth row with several blank
    // cells at once.
    const QStringList types = {"Caminhão basculante", "Retroescavadeira", "Motoniveladora", "Colheitadeira de grãos"};
    const QStringList brands = {"Caterpillar", "Komatsu", "Volvo", "Mercedes-Benz"};
    const QStringList models = {"320D2 L", "PC200-8", "Constellation 31.330", "FlexiROC T35"};
    const QStringList places = {"Central de Britagem Votorantim", "Pedreira Itapeva", "-19.912345, -43.934567",
                                "Jazida Serra Azul"};
    const QStringList classes = {"Excelente", "Aceitável", "Insatisfatório", ""};
    const QStringList links = {"Online", "Reconectando", "Offline", ""};
    const QStringList engines = {"Motor Operando", "Motor Desligado", "Motor ligado", ""};
    const QStringList syncs = {"Mesh 3G/4G", "3G/4G", "Mesh e WiFi", "Mesh App"};
    const QStringList prev = {"Vencida", "Atenção", "Acompanhar", "Regular"};
    QList<DisplayRow> rows;
    for (int i = 0; i < count; ++i) {
        // Rows lie 60 apart. The number goes before the semicolon in the date, time and sync
        // cells, with the readable label after it.
        const qint64 tsf = 1765809120 + i * 60;
        DisplayRow r;
        r.insert(UltRegLabel::fleetid, QString("EQ-%1").arg(2041 + i));
        r.insert(UltRegLabel::typeEqui, types.at(i % 4));
        r.insert(UltRegLabel::brand, brands.at(i % 4));
        r.insert(UltRegLabel::model, models.at(i % 4));
        r.insert(UltRegLabel::module, QString("TS%1").arg(1019 + i));
        r.insert(UltRegLabel::date, QString("%1;%2/12/25").arg(tsf).arg(10 + i % 20));
        // Row 0 gives "1765809120;07:10". The minutes here and below are the row index plus 10, 15
        // or 20, so they stay under 60 only while count is at most 40.
        r.insert(UltRegLabel::time, QString("%1;%2:%3").arg(tsf).arg(7 + i % 12, 2, 10, QChar('0')).arg(i + 10));
        r.insert(UltRegLabel::hourMeter, 2156.87 + i * 13);
        r.insert(UltRegLabel::location, places.at(i % 4));
        r.insert(UltRegLabel::opTotal, QString("%1:%2").arg(i % 10, 2, 10, QChar('0')).arg(i + 15));
        // Rows 3, 7, 11 and so on carry a null string instead of a number, so the column mixes
        // both kinds of value.
        r.insert(UltRegLabel::efTotal, i % 4 == 3 ? qv::Value(QString()) : qv::Value(40.25 + i));
        r.insert(UltRegLabel::efCateg, classes.at(i % 4));
        r.insert(UltRegLabel::stConnect, links.at(i % 4));
        r.insert(UltRegLabel::stEngine, engines.at(i % 4));
        // The leading number is a thousand times the one in the date cells. Row 0 reads
        // "1765809120000;10/12/25 8:20": its label holds a blank and so counts as two words.
        r.insert(UltRegLabel::timeSync,
                 QString("%1;%2/12/25 %3:%4").arg(tsf * 1000).arg(10 + i % 20).arg(8 + i % 12).arg(i + 20));
        r.insert(UltRegLabel::typeSync, syncs.at(i % 4));
        r.insert(UltRegLabel::statPrev, prev.at(i % 4));
        r.insert(UltRegLabel::maintPrev, QString("%1 horas").arg(250 * (1 + i % 4)));
        rows << r;
    }
    return rows;
}

// The words of a text: what lies between blanks and line breaks.
QStringList wordsOf(const QString &text)
{
    // Skipping empty parts makes a blank cell yield no words at all, so it adds nothing to the
    // expected counts.
    return text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
}

// Gives each test its own scratch folder and console capture, both in place before the test body
// runs.
class PdfExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The macro returns from SetUp when the tool is absent, and googletest then leaves out the
        // test body. Tests that need further tools name them at their own start.
        EXPORT_REQUIRE_TOOL("pdfinfo");
        EXPORT_REQUIRE_TOOL("pdftotext");
    }

    // Exports rows under title through a dialog that answers with a file in the scratch folder.
    QString exportPdf(const QList<DisplayRow> &rows, const QString &title)
    {
        const QString target = dir.filePath("export.pdf");
        // Must be installed before the export starts and stay until it has ended, because the
        // export asks whichever dialog is current.
        ScopedSaveDialog dialog(target);
        qvtest::await(convertJsonToPdf(rows, title), 60000);
        // The dialog dies with this function, so its requests are copied to the fixture where the
        // test body can still read them.
        requests = dialog->requests();
        return target;
    }

    QTemporaryDir dir;
    // Collects what the export prints, such as the line naming the saved file.
    qvtest::ConsoleCapture console;
    QList<FixedSaveFileDialog::Request> requests;
};

} // namespace

TEST_F(PdfExport, HundredTwentyRowsFlowOverLandscapePagesWithTitleAndPageNumbers)
{
    const QString title = "Drovika - Operação Diária";
    const QString file = exportPdf(equipmentRows(120), title);

    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().title, "Escolha o local para salvar o arquivo PDF");
    EXPECT_EQ(requests.first().suggestedName, "Drovika - Operação Diária.pdf");
    EXPECT_TRUE(console.contains("Arquivo PDF salvo em: " + file));

    EXPECT_TRUE(exporttest::pdfInfo(file).contains("842 x 595 pts (A4)")) << exporttest::pdfInfo(file).toStdString();
    // The count is -1 when pdfinfo gives none, so the assertion below also stops a run on an
    // unreadable file.
    const int pages = exporttest::pdfPageCount(file);
    ASSERT_GT(pages, 1);

    QString allText;
    for (int page = 1; page <= pages; ++page) {
        const QString text = exporttest::pdfText(file, page);
        allText += text;
        EXPECT_TRUE(text.contains(title)) << "page " << page;
        EXPECT_TRUE(text.contains(QString("Página %1 de %2").arg(page).arg(pages))) << text.toStdString();

        const auto words = exporttest::pdfWords(file, page);
        // A null rectangle united with a box becomes that box, so both start empty and grow word
        // by word.
        QRectF titleBox, footerBox;
        for (const auto &w : words) {
            // The first and last word of the title are enough: their union spans the words between
            // them, and its centre is the centre of the whole title.
            if (w.text == "Drovika" || w.text == "Diária")
                titleBox |= w.box;
            // Takes in any word whose top lies below 595 - 56.69 - 20 = 518.31, which catches the
            // page numbers next to "Página".
            if (w.text == "Página" || w.box.top() > kPageHeight - kMargin - 20)
                footerBox |= w.box;
        }
        // Title centred at the top margin; page number at the bottom right.
        EXPECT_NEAR(titleBox.top(), kMargin, 6) << "page " << page;
        // Horizontal centre within 3 points of 421.
        EXPECT_NEAR(titleBox.center().x(), kPageWidth / 2, 3) << "page " << page;
        EXPECT_GT(footerBox.top(), kPageHeight - kMargin - 25) << "page " << page;
        EXPECT_LE(footerBox.bottom(), kPageHeight - kMargin + 1) << "page " << page;
        EXPECT_NEAR(footerBox.right(), kPageWidth - kMargin, 2) << "page " << page;
    }
    // Every row once, as its labels rather than its joined values; the actions column has no text.
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(allText.count(QRegularExpression(QString("Escavadeira %1\\b").arg(i))), 1) << i;
    // Only the 60 odd rows hold this label, and the title's "Operação" does not match it. In the
    // row check above, the word boundary keeps "Escavadeira 1" from matching "Escavadeira 12".
    EXPECT_EQ(allText.count("Operacional"), 60);
    EXPECT_FALSE(allText.contains("3;"));
    EXPECT_FALSE(allText.contains("CustomActionsButtons"));
    EXPECT_EQ(allText.count("Horímetro"), pages) << "the header row heads every page";
}

TEST_F(PdfExport, MonitoringRowsKeepEveryWordWholeWithTheHeadingsOnEveryPage)
{
    const QList<DisplayRow> rows = monitoringRows(30);
    ASSERT_EQ(rows.first().size(), 18);
    const QString file = exportPdf(rows, "Drovika - Monitoramento Operacional");

    const int pages = exporttest::pdfPageCount(file);
    ASSERT_GE(pages, 1);
    // The upper bound also matters further down, where only "1" and "2" are listed as page numbers
    // of the footer.
    EXPECT_LE(pages, 2);

    // How often each word of the table must be printed: once per cell that holds it, the headings'
    // words once per page. The title's and the footer's words are left out of the count.
    QMap<QString, int> expected;
    // With two pages each heading word is expected twice, plus once for each cell that happens to
    // hold the same word.
    for (const QString &key : rows.first().keys())
        for (const QString &word : wordsOf(key))
            expected[word] += pages;
    // cellDisplayText turns the stored value into the text the table shows, so the count is made
    // on labels and not on the joined form with the semicolon.
    for (const DisplayRow &row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            for (const QString &word : wordsOf(cellDisplayText(row.valueAt(c))))
                ++expected[word];
    // Title and footer add to the printed count of these words. "de", for example, is in the
    // footer and also in "Colheitadeira de grãos", so for them the table's count can only be a
    // lower limit.
    const QSet<QString> pageWords = {"Drovika", "-", "Monitoramento", "Operacional", "Página", "de", "1", "2"};

    QMap<QString, int> printed;
    for (int page = 1; page <= pages; ++page) {
        const QString text = exporttest::pdfText(file, page, true);
        const QStringList words = wordsOf(text);
        for (const QString &word : words)
            ++printed[word];
        // The total count alone could hide a page without headings, so each page is also checked
        // by itself.
        const QSet<QString> onPage(words.cbegin(), words.cend());
        for (const QString &key : rows.first().keys())
            for (const QString &word : wordsOf(key))
                EXPECT_TRUE(onPage.contains(word)) << "heading word " << word.toStdString() << " missing on page " << page;
    }
    // A word broken over two lines is printed as two other words, so its whole form falls short of
    // the expected count. A word never printed reads as 0 from the map.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (pageWords.contains(it.key()))
            EXPECT_GE(printed.value(it.key()), it.value()) << it.key().toStdString();
        else
            EXPECT_EQ(printed.value(it.key()), it.value()) << it.key().toStdString() << " printed whole "
                                                          << printed.value(it.key()) << " times, in the table "
                                                          << it.value();
    }
    // Numbers and codes are single words: found whole, as the table shows them.
    const QString all = exporttest::pdfText(file, 1, true) + exporttest::pdfText(file, pages, true);
    // On a one-page file the text above holds that page twice, which does no harm because only
    // presence is tested.
    EXPECT_TRUE(all.contains("2156.87"));
    EXPECT_TRUE(all.contains("TS1019"));
}

TEST_F(PdfExport, WordsWiderThanTheLeastTextSizeAllowsAreCutAndNothingIsLost)
{
    // Forty columns of one long code each cannot fit side by side at any legible size.
    QList<DisplayRow> rows;
    for (int i = 0; i < 3; ++i) {
        DisplayRow r;
        // Row 1 holds "CODIGO05X1" in column C5. The padded column number and the row digit make
        // each of the 120 codes unique, so a piece that strays into another cell shows up.
        for (int c = 0; c < 40; ++c)
            r.insert(QString("C%1").arg(c), QString("CODIGO%1X%2").arg(c, 2, 10, QChar('0')).arg(i));
        rows << r;
    }
    const QString file = exportPdf(rows, "Drovika - Códigos");

    ASSERT_EQ(exporttest::pdfPageCount(file), 1);
    const auto words = exporttest::pdfWords(file, 1);
    // Each column starts where its heading does; its cells' pieces, read top to bottom, give the
    // codes of the three rows in order.
    QList<double> columnLeft;
    // Taken from the heading words: the height gives the text size at the end, the lowest bottom
    // edge marks where the cells begin.
    double headingHeight = 0, headingBottom = 0;
    // Going through the columns in number order leaves columnLeft ascending as long as they are
    // printed left to right, which the binary search below relies on.
    for (int c = 0; c < 40; ++c) {
        for (const auto &w : words) {
            if (w.text == QString("C%1").arg(c)) {
                columnLeft << w.box.left();
                headingHeight = w.box.height();
                headingBottom = std::max(headingBottom, w.box.bottom());
            }
        }
    }
    // Forty hits mean that the headings themselves were printed uncut; a missing one would shift
    // the index of those after it.
    ASSERT_EQ(columnLeft.size(), 40);
    QList<QList<exporttest::PdfWord>> columns(40);
    for (const auto &w : words) {
        // Below the headings and above the footer: the cells.
        if (w.box.top() < headingBottom || w.box.top() > kPageHeight - kMargin - 30)
            continue;
        EXPECT_GE(w.box.left(), kMargin - 0.5) << w.text.toStdString();
        EXPECT_LE(w.box.right(), kPageWidth - kMargin + 0.5) << w.text.toStdString();
        // Finds the first column that starts right of the word's centre; the word belongs to the
        // one before. A centre between the starts of columns 4 and 5 yields 5, hence the minus
        // one.
        const auto next = std::upper_bound(columnLeft.cbegin(), columnLeft.cend(), w.box.center().x());
        // A word left of the first column would give index -1 below.
        ASSERT_NE(next, columnLeft.cbegin()) << w.text.toStdString();
        columns[next - columnLeft.cbegin() - 1] << w;
    }
    for (int c = 0; c < 40; ++c) {
        auto &pieces = columns[c];
        // pdftotext's word order need not follow a column downwards, so the pieces are put in
        // order by their top edge before joining.
        std::sort(pieces.begin(), pieces.end(), [](const auto &a, const auto &b) { return a.box.top() < b.box.top(); });
        QString joined;
        for (const auto &w : pieces)
            joined += w.text;
        const QString code = QString("CODIGO%1X").arg(c, 2, 10, QChar('0'));
        // For column 5 this is "CODIGO05X0CODIGO05X1CODIGO05X2": a lost, repeated or misplaced
        // letter breaks the equality.
        EXPECT_EQ(joined, code + "0" + code + "1" + code + "2") << "column " << c;
        // Three uncut codes would make exactly three pieces.
        EXPECT_GT(pieces.size(), 3) << "column " << c << ": too narrow for its words, which are cut";
    }
    // The text went down to the least legible size, 6 points, not below: measured against the
    // footer's 12 points.
    double footerHeight = 0;
    for (const auto &w : words)
        if (w.text == "Página")
            footerHeight = w.box.height();
    // Guards the division below when no footer word was found.
    ASSERT_GT(footerHeight, 0);
    // Box height grows in proportion to the font size, so a heading box half as high as the
    // footer's means 12 * 0.5 = 6 points. This holds while both use the same font.
    EXPECT_NEAR(12.0 * headingHeight / footerHeight, 6.0, 0.1);
}

// Looks at pixels because borders leave no trace in the extracted text. The word box of one
// heading tells where in the picture to look.
TEST_F(PdfExport, FirstPageRendersTheBorderedTableWithAnEmptyLastColumn)
{
    EXPORT_REQUIRE_TOOL("pdftoppm");
    const QString file = exportPdf(equipmentRows(120), "Drovika - Equipamentos");

    // At 72 dots per inch one pixel is one point.
    const QImage page = exporttest::renderPdfPage(file, 1, 72, QDir(dir.path()));
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(page.width(), page.height());
    page.save(dir.filePath("first-page.png"));

    QRectF header;
    for (const auto &w : exporttest::pdfWords(file, 1)) {
        if (w.text == "Horímetro")
            header = w.box;
    }
    ASSERT_FALSE(header.isNull());
    // A horizontal line through the middle of the heading row crosses each vertical border of the
    // table.
    const int y = int(header.center().y());
    QList<int> borders;
    for (int x = 0; x < page.width(); ++x) {
        // Adjacent dark pixels count once: with 100 and 101 dark only 100 is kept. A third one at
        // 102 would be kept as a border of its own.
        if (qGray(page.pixel(x, y)) < 100 && (borders.isEmpty() || x > borders.last() + 1))
            borders << x;
    }
    // Borders: left edge, one between each pair of columns and the right edge; text pixels of the
    // header labels also count, so look only right of the last label.
    QList<int> rightOfLabels;
    for (int x : borders) {
        if (x > header.right() + 1)
            rightOfLabels << x;
    }
    ASSERT_EQ(rightOfLabels.size(), 2) << "the Horímetro cell's right border and the table's right edge";
    EXPECT_NEAR(rightOfLabels.last(), kPageWidth - kMargin, 2);
    // The null cells give this column no text to size it by, so its width is tested separately.
    EXPECT_GE(rightOfLabels.last() - rightOfLabels.first(), 6) << "the empty actions column keeps some width";

    // Horizontal borders run across the whole table width under the header.
    int longest = 0;
    // The exact pixel row of the border is not known, so seven rows from the heading's bottom edge
    // are tried and the darkest one counts.
    for (int line = int(header.bottom()); line <= int(header.bottom()) + 6; ++line) {
        int dark = 0;
        for (int x = int(kMargin) + 2; x < int(kPageWidth - kMargin) - 2; ++x)
            dark += qGray(page.pixel(x, line)) < 100 ? 1 : 0;
        longest = std::max(longest, dark);
    }
    // The scan covers about 725 pixels, so more than 688 must be dark. The two pixels left out at
    // each end keep the outer vertical borders out of the count.
    EXPECT_GT(longest, 0.95 * (kPageWidth - 2 * kMargin - 4));
}

TEST_F(PdfExport, AnEmptyTableGivesOnePageWithTitleAndFooter)
{
    // Without rows there are no keys either, so the export gets no columns to lay out.
    const QString file = exportPdf({}, "Drovika - Linha do Tempo");

    EXPECT_EQ(exporttest::pdfPageCount(file), 1);
    const QString text = exporttest::pdfText(file, 1);
    EXPECT_TRUE(text.contains("Drovika - Linha do Tempo"));
    EXPECT_TRUE(text.contains("Página 1 de 1"));
}

TEST_F(PdfExport, ACellTallerThanAPageContinuesOnTheNextPage)
{
    // The line breaks force 80 lines into a single cell, whatever the width of its column.
    QStringList lines;
    for (int i = 1; i <= 80; ++i)
        lines << QString("linha%1").arg(i);
    QList<DisplayRow> rows = equipmentRows(3);
    DisplayRow tall;
    tall.insert("Equipamento", lines.join('\n'));
    tall.insert("Tipo de usuário", "1;Operacional");
    tall.insert("Horímetro", 7);
    tall.insert("CustomActionsButtons", qv::Value());
    // Index 1 puts the tall row between "Escavadeira 0" and "Escavadeira 1", so ordinary rows come
    // both before and after the break.
    rows.insert(1, tall);

    const QString file = exportPdf(rows, "Drovika - Jornada");

    const int pages = exporttest::pdfPageCount(file);
    ASSERT_GE(pages, 2);
    QString all;
    for (int page = 1; page <= pages; ++page)
        all += exporttest::pdfText(file, page);
    // Exactly one hit per line shows that nothing is dropped or printed twice where the cell is
    // split. The word boundaries keep "linha1" apart from "linha10".
    for (int i = 1; i <= 80; ++i)
        EXPECT_EQ(all.count(QRegularExpression(QString("\\blinha%1\\b").arg(i))), 1) << i;
    // The last row must still follow after the cell that was split.
    EXPECT_TRUE(all.contains("Escavadeira 2"));
}

TEST_F(PdfExport, TheTextIsRealTextInAnEmbeddedFont)
{
    EXPORT_REQUIRE_TOOL("pdffonts");
    const QString file = exportPdf(equipmentRows(2), "Drovika - Fontes");

    // A page drawn as a picture would list no fonts here and give pdftotext no words.
    const QString fonts = QString::fromUtf8(exporttest::runTool("pdffonts", {file}).out);
    EXPECT_TRUE(fonts.contains("Roboto") || fonts.contains("DejaVu")) << fonts.toStdString();
    EXPECT_TRUE(exporttest::pdfText(file, 1).contains("Escavadeira 1"));
}

TEST(PdfExportCancel, PrintsTheMessageAndWritesNothing)
{
    QTemporaryDir dir;
    qvtest::ConsoleCapture console;
    // An empty optional is the answer of a user who cancels.
    ScopedSaveDialog dialog(std::nullopt);

    qvtest::await(convertJsonToPdf(equipmentRows(3), "Drovika - Eventos"));

    // Compares the whole output, so any further line, such as one about a saved file, fails the
    // test.
    EXPECT_EQ(console.lines(), QStringList{"Salvar arquivo cancelado."});
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    ASSERT_EQ(dialog->requests().size(), 1);
    EXPECT_EQ(dialog->requests().first().suggestedName, "Drovika - Eventos.pdf");
}
