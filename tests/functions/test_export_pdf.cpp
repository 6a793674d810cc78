#include "functions/test_export_support.h"

#include "functions/utils_functions_export.h"
#include "support/test_support.h"

using exporttest::ScopedSaveDialog;

namespace {

constexpr double kPageWidth = 842;
constexpr double kPageHeight = 595;
constexpr double kMargin = 56.69;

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

class PdfExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        EXPORT_REQUIRE_TOOL("pdfinfo");
        EXPORT_REQUIRE_TOOL("pdftotext");
    }

    // Exports rows under title through a dialog that answers with a file in the scratch folder.
    QString exportPdf(const QList<DisplayRow> &rows, const QString &title)
    {
        const QString target = dir.filePath("export.pdf");
        ScopedSaveDialog dialog(target);
        qvtest::await(convertJsonToPdf(rows, title), 60000);
        requests = dialog->requests();
        return target;
    }

    QTemporaryDir dir;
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
    const int pages = exporttest::pdfPageCount(file);
    ASSERT_GT(pages, 1);

    QString allText;
    for (int page = 1; page <= pages; ++page) {
        const QString text = exporttest::pdfText(file, page);
        allText += text;
        EXPECT_TRUE(text.contains(title)) << "page " << page;
        EXPECT_TRUE(text.contains(QString("Página %1 de %2").arg(page).arg(pages))) << text.toStdString();

        const auto words = exporttest::pdfWords(file, page);
        QRectF titleBox, footerBox;
        for (const auto &w : words) {
            if (w.text == "Drovika" || w.text == "Diária")
                titleBox |= w.box;
            if (w.text == "Página" || w.box.top() > kPageHeight - kMargin - 20)
                footerBox |= w.box;
        }
        // Title centred at the top margin; page number at the bottom right.
        EXPECT_NEAR(titleBox.top(), kMargin, 6) << "page " << page;
        EXPECT_NEAR(titleBox.center().x(), kPageWidth / 2, 3) << "page " << page;
        EXPECT_GT(footerBox.top(), kPageHeight - kMargin - 25) << "page " << page;
        EXPECT_LE(footerBox.bottom(), kPageHeight - kMargin + 1) << "page " << page;
        EXPECT_NEAR(footerBox.right(), kPageWidth - kMargin, 2) << "page " << page;
    }
    // Every row once, as its labels rather than its joined values; the actions column has no text.
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(allText.count(QRegularExpression(QString("Escavadeira %1\\b").arg(i))), 1) << i;
    EXPECT_EQ(allText.count("Operacional"), 60);
    EXPECT_FALSE(allText.contains("3;"));
    EXPECT_FALSE(allText.contains("CustomActionsButtons"));
    EXPECT_EQ(allText.count("Horímetro"), 1) << "the header row is the table's first row only";
}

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
    const int y = int(header.center().y());
    QList<int> borders;
    for (int x = 0; x < page.width(); ++x) {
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
    EXPECT_GE(rightOfLabels.last() - rightOfLabels.first(), 6) << "the empty actions column keeps some width";

    // Horizontal borders run across the whole table width under the header.
    int longest = 0;
    for (int line = int(header.bottom()); line <= int(header.bottom()) + 6; ++line) {
        int dark = 0;
        for (int x = int(kMargin) + 2; x < int(kPageWidth - kMargin) - 2; ++x)
            dark += qGray(page.pixel(x, line)) < 100 ? 1 : 0;
        longest = std::max(longest, dark);
    }
    EXPECT_GT(longest, 0.95 * (kPageWidth - 2 * kMargin - 4));
}

TEST_F(PdfExport, AnEmptyTableGivesOnePageWithTitleAndFooter)
{
    const QString file = exportPdf({}, "Drovika - Linha do Tempo");

    EXPECT_EQ(exporttest::pdfPageCount(file), 1);
    const QString text = exporttest::pdfText(file, 1);
    EXPECT_TRUE(text.contains("Drovika - Linha do Tempo"));
    EXPECT_TRUE(text.contains("Página 1 de 1"));
}

TEST_F(PdfExport, ACellTallerThanAPageContinuesOnTheNextPage)
{
    QStringList lines;
    for (int i = 1; i <= 80; ++i)
        lines << QString("linha%1").arg(i);
    QList<DisplayRow> rows = equipmentRows(3);
    DisplayRow tall;
    tall.insert("Equipamento", lines.join('\n'));
    tall.insert("Tipo de usuário", "1;Operacional");
    tall.insert("Horímetro", 7);
    tall.insert("CustomActionsButtons", qv::Value());
    rows.insert(1, tall);

    const QString file = exportPdf(rows, "Drovika - Jornada");

    const int pages = exporttest::pdfPageCount(file);
    ASSERT_GE(pages, 2);
    QString all;
    for (int page = 1; page <= pages; ++page)
        all += exporttest::pdfText(file, page);
    for (int i = 1; i <= 80; ++i)
        EXPECT_EQ(all.count(QRegularExpression(QString("\\blinha%1\\b").arg(i))), 1) << i;
    EXPECT_TRUE(all.contains("Escavadeira 2"));
}

TEST_F(PdfExport, TheTextIsRealTextInAnEmbeddedFont)
{
    EXPORT_REQUIRE_TOOL("pdffonts");
    const QString file = exportPdf(equipmentRows(2), "Drovika - Fontes");

    const QString fonts = QString::fromUtf8(exporttest::runTool("pdffonts", {file}).out);
    EXPECT_TRUE(fonts.contains("Roboto") || fonts.contains("DejaVu")) << fonts.toStdString();
    EXPECT_TRUE(exporttest::pdfText(file, 1).contains("Escavadeira 1"));
}

TEST(PdfExportCancel, PrintsTheMessageAndWritesNothing)
{
    QTemporaryDir dir;
    qvtest::ConsoleCapture console;
    ScopedSaveDialog dialog(std::nullopt);

    qvtest::await(convertJsonToPdf(equipmentRows(3), "Drovika - Eventos"));

    EXPECT_EQ(console.lines(), QStringList{"Salvar arquivo cancelado."});
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    ASSERT_EQ(dialog->requests().size(), 1);
    EXPECT_EQ(dialog->requests().first().suggestedName, "Drovika - Eventos.pdf");
}
