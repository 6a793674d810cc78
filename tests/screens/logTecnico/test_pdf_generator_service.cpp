/*
 * Checks the PDF service in three layers: the page geometry it computes, the way it spreads body
 * elements over pages, and the finished document. The first two compare plain numbers; the third
 * goes through generated(), which returns the bytes or an empty array plus the error, and reads
 * the result back with QPdfDocument or the pdffonts tool. The failure tests cover configs without
 * a usable list and font files that are missing or unreadable. The font file tests switch the
 * global assets path, which their fixture restores.
 */
#include "screens/logTecnico/services/pdf_generator_service.h"

#include "components/app_theme.h"
#include "functions/app_host.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPdfDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using qv::RecordMap;

namespace {

DraggableWidget element(const QString &kind, const QString &name, QPointF position, QSizeF size,
                        std::function<void(ElementConfig &)> adjust = {})
{
    auto config = std::make_shared<ElementConfig>();
    config->type = kind;
    config->name = name;
    if (adjust)
        adjust(*config);
    return DraggableWidget(position, size, [] {}, config, name, 0xE262, size);
}

// Fixes x at 10 and the width at 200, so the pagination tests vary only top and height and can
// check that x is left alone.
DraggableWidget bodyAt(double y, double height, const QString &name = QStringLiteral("Campo"))
{
    return element(ElementKind::shortTextField, name, {10, y}, {200, height});
}

QByteArray generated(const ElementList &header, const ElementList &body, const ElementList &footer,
                     qv::Error *error = nullptr)
{
    auto future = PDFGeneratorService::generatePdfPreview(header, body, footer, 453, 699, 141, 141, 1);
    // The future has to be settled when the call returns, since nothing here runs an event loop to
    // wait for it.
    EXPECT_TRUE(future.isFinished());
    // A failure turns into an empty array, and the error is copied out only if the caller asked
    // for it. A test that expects failure therefore checks isEmpty() and then the message.
    if (future.hasError()) {
        if (error)
            *error = future.error();
        return {};
    }
    return future.value();
}

// Set QV_PDF_SAMPLE to a directory to keep the generated documents for a look.
void keepSample(const QByteArray &bytes, const char *name)
{
    const QByteArray dir = qgetenv("QV_PDF_SAMPLE");
    if (dir.isEmpty())
        return;
    // A file that cannot be opened is skipped without a word, so keeping samples does not affect a
    // test's result.
    QFile f(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".pdf"));
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

std::unique_ptr<QPdfDocument> opened(QByteArray bytes)
{
    auto doc = std::make_unique<QPdfDocument>();
    // The document owns the buffer, so the device it reads from lives exactly as long as it does.
    // setData() has to come before open(), because QBuffer ignores it once open.
    auto *buffer = new QBuffer(doc.get());
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    doc->load(buffer);
    return doc;
}

} // namespace

TEST(PdfPageGeometry, PortraitWithBothSectionsLeavesTheBodyItsHeight)
{
    const PdfPageGeometry g = PDFGeneratorService::pageGeometry(true, true, 453, 699, 141, 141);
    EXPECT_EQ(g.pageSize, QSizeF(595, 841));
    EXPECT_DOUBLE_EQ(g.leftMargin, 70.87);
    EXPECT_DOUBLE_EQ(g.rightMargin, 70.87);
    EXPECT_DOUBLE_EQ(g.topMargin, 28.35);
    EXPECT_DOUBLE_EQ(g.bottomMargin, 28.35);
    EXPECT_DOUBLE_EQ(g.headerSection, 141);
    EXPECT_DOUBLE_EQ(g.footerSection, 141);
    // 841 less two margins of 28.35 and two sections of 141 leaves 502.3, the body height the
    // pagination tests use.
    EXPECT_NEAR(g.bodyHeight, 502.3, 1e-9);
}

TEST(PdfPageGeometry, AnEmptyHeaderGivesItsRoomToTheBody)
{
    const PdfPageGeometry both = PDFGeneratorService::pageGeometry(true, true, 453, 699, 141, 141);
    const PdfPageGeometry noHeader = PDFGeneratorService::pageGeometry(false, true, 453, 699, 141, 141);
    EXPECT_DOUBLE_EQ(noHeader.topMargin, 70.87);
    EXPECT_DOUBLE_EQ(noHeader.headerSection, 0);
    // Without a header its 141 are freed, but the top margin grows from 28.35 to 70.87, which
    // takes back 42.52: 141 - 42.52 = 98.48.
    EXPECT_NEAR(noHeader.bodyHeight - both.bodyHeight, 98.48, 1e-9);
    const PdfPageGeometry landscape = PDFGeneratorService::pageGeometry(false, false, 699, 453, 141, 141);
    EXPECT_EQ(landscape.pageSize, QSizeF(841, 595));
    // With both sections empty, only the two large margins are taken off the page height: 595 -
    // 141.74 = 453.26.
    EXPECT_NEAR(landscape.bodyHeight, 595 - 2 * 70.87, 1e-9);
}

// One pagination example. The element positions are given as the editor holds them, already
// multiplied by scale, while the expected tops are divided by it.
struct PaginationCase
{
    const char *name;
    QList<QPair<double, double>> elements; // y, height
    double scale;
    // For each page, the tops (unzoomed) of its elements in order.
    QList<QList<double>> pages;
};

class Pagination : public ::testing::TestWithParam<PaginationCase>
{
};

TEST_P(Pagination, PlacesEachElementOnItsPage)
{
    const PaginationCase &c = GetParam();
    ElementList body;
    for (const auto &[y, h] : c.elements)
        body << bodyAt(y, h);
    const QList<ElementList> pages = PDFGeneratorService::_paginateBodyElements(body, 502.3, c.scale);
    // Fatal, like the size check inside the loop, because the code after each of them indexes the
    // expected lists with the actual counts.
    ASSERT_EQ(pages.size(), c.pages.size());
    for (qsizetype i = 0; i < pages.size(); ++i) {
        ASSERT_EQ(pages.at(i).size(), c.pages.at(i).size()) << "page " << i + 1;
        for (qsizetype j = 0; j < pages.at(i).size(); ++j) {
            // Returned positions are still zoomed, so they are divided by the scale before the
            // comparison.
            EXPECT_NEAR(pages.at(i).at(j).position().y() / c.scale, c.pages.at(i).at(j), 1e-9);
            EXPECT_DOUBLE_EQ(pages.at(i).at(j).position().x(), 10);
        }
    }
}

// Elements are taken by top, not list order: 100 stays on page one, 600 + 36 passes 502.3 and
// opens page two at 0, and 650 follows there at 650 - 502.3 = 147.7. A break happens even if the
// page is still empty, hence the empty first pages. Later elements stay on the current page, so
// 490 after a break lands at 490 - 502.3 = -12.3. With scale 2, 1300 counts as 650.
INSTANTIATE_TEST_SUITE_P(
    Examples, Pagination,
    ::testing::Values(
        PaginationCase{"ThreeElements", {{600, 36}, {100, 36}, {650, 36}}, 1, {{100}, {0, 147.7}}},
        PaginationCase{"NotFittingOpensAnEmptyFirstPage", {{480, 36}}, 1, {{}, {0}}},
        PaginationCase{"TallerThanTheBody", {{50, 600}, {100, 36}}, 1, {{}, {0, 100 - 502.3}}},
        PaginationCase{"NegativeTopAfterABreak", {{480, 36}, {490, 10}}, 1, {{}, {0, 490 - 502.3}}},
        PaginationCase{"ZoomDividesPositions", {{200, 36}, {1300, 36}}, 2, {{100}, {0}}},
        PaginationCase{"EmptyBody", {}, 1, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PdfGenerator, PaginationKeepsTheCallersElements)
{
    const ElementList body{bodyAt(600, 36)};
    // 600 + 36 does not fit in 502.3, so the element moves to the second page with a new top. The
    // move must happen on a copy: the caller's element keeps its position, while both share the
    // same config object.
    const auto pages = PDFGeneratorService::_paginateBodyElements(body, 502.3, 1);
    EXPECT_DOUBLE_EQ(body.first().position().y(), 600);
    EXPECT_EQ(pages.at(1).first().config(), body.first().config());
}

TEST(PdfGenerator, RepeatsHeaderAndFooterOnEveryBodyPage)
{
    const ElementList header{element(ElementKind::titleLay, QStringLiteral("Relatório"), {0, 10}, {300, 40})};
    const ElementList footer{element(ElementKind::hLineLay, QStringLiteral("Linha"), {0, 10}, {400, 20})};
    // The tops 100 and 600 fall on different pages, which gives the document its two pages.
    const ElementList body{bodyAt(100, 36), bodyAt(600, 36)};
    const QByteArray bytes = generated(header, body, footer);
    ASSERT_TRUE(bytes.startsWith("%PDF"));
    auto doc = opened(bytes);
    ASSERT_EQ(doc->pageCount(), 2);
    EXPECT_EQ(doc->pagePointSize(0).toSize(), QSize(595, 841));
    // Looks for the header on the second page, since finding it on the first would not show that
    // it is repeated. The footer is a bare line and leaves no text to search for.
    EXPECT_TRUE(doc->getAllText(1).text().contains(QStringLiteral("Relatório")));
    EXPECT_TRUE(doc->getAllText(0).text().contains(QStringLiteral("Campo:")));
    keepSample(bytes, "layout");
}

TEST(PdfGenerator, AnEmptyBodyMakesNoPages)
{
    const ElementList header{element(ElementKind::titleLay, QStringLiteral("Relatório"), {0, 0}, {300, 40})};
    // Pages come from the body alone: a header does not open one, yet generation still ends
    // without an error.
    const QByteArray bytes = generated(header, {}, {});
    EXPECT_EQ(opened(bytes)->pageCount(), 0);
}

TEST(PdfGenerator, PrintsTheElementsSampleTexts)
{
    // Keys follow the index;label;code pattern. One "num" column together with subT is what brings
    // in the subtotal row.
    RecordMap columns;
    columns.insert(QStringLiteral("0;Item;txt"), QStringLiteral("Item"));
    columns.insert(QStringLiteral("1;Qtd;num"), QStringLiteral("Qtd"));
    columns.insert(QStringLiteral("2;Obs;txt"), QStringLiteral("Obs"));
    RecordMap signers;
    signers.insert(QStringLiteral("Data"), QStringLiteral("01/01/2001"));
    signers.insert(QStringLiteral("Nome"), QStringLiteral("Nome"));
    signers.insert(QStringLiteral("Cargo"), QStringLiteral(""));
    RecordMap options;
    options.insert(QStringLiteral("a"), QStringLiteral("Sim"));
    options.insert(QStringLiteral("b"), QStringLiteral("Não"));
    // The elements are stacked so that the lowest ends at 400 + 100 = 500. That is within even the
    // smaller body of 502.3, so all of them print on the first page and reading page 0 is enough.
    // The undecodable image prints a message in its place and does not end the document.
    const ElementList body{
        element(ElementKind::table, QStringLiteral("Peças"), {0, 0}, {300, 120},
                [&](ElementConfig &c) { c.list = columns; c.subT = true; }),
        element(ElementKind::signatureMedia, QStringLiteral("Assinatura"), {0, 130}, {300, 150},
                [&](ElementConfig &c) { c.list = signers; }),
        element(ElementKind::radio, QStringLiteral("Ok"), {0, 290}, {300, 60}, [&](ElementConfig &c) { c.list = options; }),
        element(ElementKind::optionList, QStringLiteral("Lista"), {0, 360}, {300, 40}),
        element(ElementKind::imageLay, QStringLiteral("Logo"), {0, 400}, {100, 100},
                [](ElementConfig &c) { c.value = QStringLiteral("%%not base64%%"); }),
    };
    // Extraction orders text by position, so glyphs and line breaks fall between words: compare
    // without white space and symbol glyphs.
    const QByteArray bytes = generated({}, body, {});
    keepSample(bytes, "elements");
    QString text = opened(bytes)->getAllText(0).text();
    // The range E000 to F8FF is Unicode's private use area, where icon glyphs sit. The expected
    // strings lose their spaces below in the same way, so "Data: 01/01/2001" is searched for as
    // "Data:01/01/2001".
    text.remove(QRegularExpression(QStringLiteral("[\\s\\x{E000}-\\x{F8FF}]")));
    for (const char *expected : {"Peças:", "SubTotal", "Data: 01/01/2001", "Nome: Nome", "Cargo: Valor de Cargo",
                                 "Sim", "Não", "Valor selecionado", "Erro ao carregar imagem"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected).remove(QLatin1Char(' ')))) << expected << " in " << text.toStdString();
    // The label appears once for the whole row, not once for each of the three columns.
    EXPECT_EQ(text.count(QStringLiteral("SubTotal")), 1);
}

// A config that must stop generation. An empty optional means that no list was set at all, which
// is different from a list with an unsuitable entry.
struct FailureCase
{
    const char *name;
    QString kind;
    std::optional<RecordMap> list;
};

class GenerationFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(GenerationFailure, EndsWithTheError)
{
    const FailureCase &c = GetParam();
    const ElementList body{element(c.kind, QStringLiteral("X"), {0, 0}, {200, 60}, [&](ElementConfig &e) { e.list = c.list; })};
    qv::Error error;
    // One bad element fails the whole document: no partial bytes come back.
    EXPECT_TRUE(generated({}, body, {}, &error).isEmpty());
    EXPECT_FALSE(error.message.isEmpty());
}

// Checkbox and table cannot do without a list. The radio has one, but its option holds the number
// 3 where text is needed.
INSTANTIATE_TEST_SUITE_P(
    Lists, GenerationFailure,
    ::testing::Values(FailureCase{"CheckboxWithoutList", ElementKind::checkbox, std::nullopt},
                      FailureCase{"TableWithoutList", ElementKind::table, std::nullopt},
                      FailureCase{"OptionThatIsNotText", ElementKind::radio,
                                  RecordMap{{QStringLiteral("a"), qv::Value(3)}}}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

// pdffonts' table of a document: each font's name (subset prefix dropped) and whether it is embedded.
QMap<QString, bool> embeddedFonts(const QByteArray &pdf)
{
    // Writes the PDF to a temporary directory for the external pdffonts program, which must be on
    // the PATH. The directory and its file are removed on return.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("form.pdf")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf);
    file.close();
    QProcess tool;
    tool.start(QStringLiteral("pdffonts"), {file.fileName()});
    // Gives false if the program did not start or ran longer than 30 seconds; the map then stays
    // empty or incomplete and the caller's checks fail too.
    EXPECT_TRUE(tool.waitForFinished(30000));
    QMap<QString, bool> fonts;
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'));
    // The first two lines are the column headings and the rule under them.
    for (const QString &line : lines.mid(2)) {
        // The type column may hold several words, so the embedded flag is counted from the end.
        // "ABCDEF+Roboto-Regular CID TrueType Identity-H yes yes yes 12 0" has 9 cells; cell 9 - 5
        // = 4 is the first "yes", and the name becomes "Roboto-Regular".
        const QStringList cells = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Also drops the empty piece after the final line break, for which the index from the end
        // would be negative.
        if (cells.size() < 5)
            continue;
        // name, type words, encoding, then emb sub uni and the object's two numbers.
        fonts.insert(cells.first().section(QLatin1Char('+'), -1), cells.at(cells.size() - 5) == QLatin1String("yes"));
    }
    return fonts;
}

// A text field and a checkbox with one option are together enough to use all three print fonts, so
// the absence of any one of them must show.
ElementList everyFontForm()
{
    RecordMap options;
    options.insert(QStringLiteral("a"), QStringLiteral("Sim"));
    return {element(ElementKind::shortTextField, QStringLiteral("Operador"), {0, 0}, {300, 40}),
            element(ElementKind::checkbox, QStringLiteral("Itens"), {0, 60}, {300, 60},
                    [&](ElementConfig &c) { c.list = options; })};
}

} // namespace

TEST(PdfGeneratorFonts, EmbedsTheShippedTextFontsAndTheRoundedSymbols)
{
    const QMap<QString, bool> fonts = embeddedFonts(generated({}, everyFontForm(), {}));
    for (const char *name : {"Roboto-Regular", "Roboto-Bold", "MaterialSymbolsRounded"}) {
        // Matches by prefix because the embedded name may carry a suffix after the family or
        // style.
        const auto found = std::find_if(fonts.keyValueBegin(), fonts.keyValueEnd(),
                                        [&](const auto &font) { return font.first.startsWith(QLatin1String(name)); });
        // Has to be fatal: the next check dereferences the iterator.
        ASSERT_NE(found, fonts.keyValueEnd()) << name << " among " << QStringList(fonts.keys()).join(u',').toStdString();
        EXPECT_TRUE(found->second) << name << " is not embedded";
    }
    // Exactly three, so no substitute font has slipped in beside the expected ones.
    EXPECT_EQ(fonts.size(), 3) << QStringList(fonts.keys()).join(u',').toStdString();
}

class MissingFont : public ::testing::TestWithParam<QString>
{
protected:
    // The assets path is shared by the whole process. Saving it here and restoring it in
    // TearDown(), which also runs after a failed ASSERT, keeps later tests on the real fonts.
    void SetUp() override { m_assets = AppHost::assetsPath(); }
    void TearDown() override { AppHost::setAssetsPath(m_assets); }

    QString m_assets;
};

TEST_P(MissingFont, EndsTheDocumentNamingTheFile)
{
    QTemporaryDir assets;
    // QFile::copy() does not create directories, so the fonts directory has to exist first.
    ASSERT_TRUE(QDir().mkpath(assets.filePath(QStringLiteral("fonts"))));
    // Copies every print font except the one under test, so only that file can cause the failure.
    // This must finish before the assets path is switched, because assetPath() still has to lead
    // to the real files.
    for (const QString &font : {AppTheme::printSymbolFont, AppTheme::regularTextFont, AppTheme::boldTextFont}) {
        if (font != GetParam()) {
            ASSERT_TRUE(QFile::copy(AppHost::assetPath(font), assets.filePath(font)));
        }
    }
    AppHost::setAssetsPath(assets.path());
    qv::Error error;
    EXPECT_TRUE(generated({}, everyFontForm(), {}, &error).isEmpty());
    EXPECT_TRUE(error.message.contains(QStringLiteral("Não foi possível carregar a fonte")) &&
                error.message.contains(GetParam()))
        << error.message.toStdString();

    // A file there that is no font is refused the same way, never replaced by another font.
    QFile broken(assets.filePath(GetParam()));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a font");
    // Closing flushes the content to disk before the generator reads the file.
    broken.close();
    // Cleared so that the message from the first run cannot satisfy the second check.
    error = {};
    EXPECT_TRUE(generated({}, everyFontForm(), {}, &error).isEmpty());
    EXPECT_TRUE(error.message.contains(GetParam())) << error.message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Assets, MissingFont,
                         ::testing::Values(AppTheme::printSymbolFont, AppTheme::regularTextFont, AppTheme::boldTextFont),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // path is cut to the bare file name: "fonts/Some-Font.ttf" gives
                             // "SomeFont".
                             return info.param.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0)
                                 .remove(QLatin1Char('-')).toStdString();
                         });
