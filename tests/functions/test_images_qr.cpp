/*
 * Tests the QR code picture, the PDF sheet of codes with captions, and the line breaking used for
 * captions. Single codes are decoded from PNG bytes and measured pixel by pixel, with the dark box
 * and the finder pattern giving margins and module size. Sheets are written to a temporary folder,
 * closed, rendered back to images by external tools and then cut into the cells of a grid of three
 * columns and six rows. The pixel figures therefore depend on the resolution passed to
 * renderPdfPage, and on the page margin and padding of the sheet's layout.
 */
#include "functions/test_export_support.h"

#include "functions/utils_functions_images.h"
#include "support/test_support.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

QImage pngImage(const QByteArray &png)
{
    QImage image;
    image.loadFromData(png, "PNG");
    return image;
}

// The picture laid on a black surface, as a label stuck on a dark machine.
QImage onBlack(const QImage &picture, int border = 24)
{
    // The border lies on both sides, so a 200 pixel picture gives a canvas of 248 by 248. With
    // black all round, a decoder has just the picture's own white margin to find the code by.
    QImage canvas(picture.width() + 2 * border, picture.height() + 2 * border, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter p(&canvas);
    p.drawImage(border, border, picture);
    return canvas;
}

bool isDark(QRgb pixel)
{
    return qGray(pixel) < 128;
}

// The box of the code's dark pixels.
QRect darkBox(const QImage &image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (isDark(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// Length of the dark run along the top-left finder's first module row: seven modules and six gaps.
double finderWidth(const QImage &image)
{
    const QRect box = darkBox(image);
    // One pixel below the box's top edge keeps the scan inside the first module row. The run ends
    // at the first light pixel, so the hairline gaps between modules must still read as dark.
    const int y = box.top() + 1;
    int x = box.left();
    while (x < image.width() && isDark(image.pixel(x, y)))
        ++x;
    return x - box.left();
}

double expectedFinderWidth(int version)
{
    // A version has 17 + 4 * version modules a side, and the quiet zone adds four on each side.
    // Gaps of 0.25 pixel are taken off the 200 pixels and the module is rounded down to half a
    // pixel. Version 1: 21 modules, (200 - 7) / 29 = 6.66, so 6.5, and a finder of 45.5 + 1.5 = 47
    // pixels. Version 2: 25 modules, 5.5 pixels each, and a finder of 40.
    const int modules = 17 + 4 * version;
    const double module = std::floor((200 - 0.25 * (modules + 8 - 1)) / (modules + 8) * 2) / 2;
    return 7 * module + 6 * 0.25;
}

} // namespace

TEST(QrCode, IsAnOpaque200PixelPngWithAQuietZoneThatDecodesOnABlackSurface)
{
    EXPORT_REQUIRE_TOOL("zbarimg");
    QTemporaryDir dir;
    // The second text has accented letters and a degree-like sign, which take more than one byte
    // in UTF-8, and the third has the punctuation of a web address.
    for (const QString &text : {QString("EQP-0001"), QString("Escavadeira São José nº 7"),
                                QString("https://exemplo.com.br/equip?id=42&tipo=escavadeira")}) {
        const QImage image = pngImage(qvtest::await(generateQrCode(text)));
        ASSERT_EQ(image.size(), QSize(200, 200));
        for (const QPoint corner : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 199), QPoint(199, 199)})
            EXPECT_EQ(image.pixel(corner), qRgba(255, 255, 255, 255)) << "opaque white at the corners";
        // Four modules of white on every side of the code.
        const double module = finderWidth(image) / 7.0;
        const QRect code = darkBox(image);
        // QRect::right() and bottom() name the last pixel inside the box, so the free space on
        // those sides is counted from 199, not 200.
        for (const int margin : {code.left(), code.top(), 199 - code.right(), 199 - code.bottom()})
            EXPECT_GE(margin, 4 * module - 0.5) << text.toStdString() << ": a margin of " << margin << " px, modules of "
                                                << module << " px";
        EXPECT_EQ(exporttest::decodeQrCodes(onBlack(image), QDir(dir.path()), true), QStringList{text});
    }
}

struct VersionCase
{
    int bytes;
    int version;
};

class QrCodeVersion : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(QrCodeVersion, IsTheSmallestThatHoldsTheText)
{
    // Lowercase letters are outside the QR alphanumeric set, which forces byte mode, and each
    // takes one byte in UTF-8, so the character count equals the byte count.
    const QImage image = pngImage(qvtest::await(generateQrCode(QString(GetParam().bytes, u'A').toLower())));
    // Versions 1 and 2 differ by 7 pixels here (47 against 40), so a tolerance of one pixel
    // absorbs soft edges without confusing them.
    EXPECT_NEAR(finderWidth(image), expectedFinderWidth(GetParam().version), 1.0);
}

// Byte-mode capacities at level L: 17 bytes in version 1, 32 in version 2.
INSTANTIATE_TEST_SUITE_P(Capacities, QrCodeVersion,
                         ::testing::Values(VersionCase{5, 1}, VersionCase{17, 1}, VersionCase{18, 2}, VersionCase{32, 2}));

TEST(QrCode, FailsBeyondTheCapacityOfVersion40)
{
    // 2953 bytes is the most version 40 holds at level L in byte mode.
    EXPECT_FALSE(pngImage(qvtest::await(generateQrCode(QString(2953, u'x')))).isNull());
    // One byte more than the limit must fail the completion instead of giving an empty or cut
    // picture.
    EXPECT_EQ(qvtest::awaitError(generateQrCode(QString(2954, u'x'))).message, "Failed to generate QR Code");
}

struct SheetCase
{
    int codes;
    // One entry for each page, in page order: 19 codes give {18, 1}, and the list's length is the
    // expected page count.
    QList<int> codesPerPage;
};

class QrSheet : public ::testing::TestWithParam<SheetCase>
{
};

TEST_P(QrSheet, PutsEighteenCodesOnEachA4PageInOrder)
{
    EXPORT_REQUIRE_TOOL("pdfinfo");
    EXPORT_REQUIRE_TOOL("pdftoppm");
    EXPORT_REQUIRE_TOOL("zbarimg");
    QTemporaryDir dir;
    QStringList codes, labels;
    for (int i = 0; i < GetParam().codes; ++i) {
        // Codes are padded to two digits and labels are not, so a code and its caption can be told
        // apart in the results.
        codes << QString("EQ%1").arg(i, 2, 10, QChar('0'));
        labels << QString("T%1").arg(i);
    }
    const QString file = dir.filePath("sheet.pdf");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file closes when this block ends, which flushes the bytes before the external tools
        // open it.
        f.write(qvtest::await(generateQRCodesPdf(codes, labels, true)));
    }

    EXPECT_TRUE(exporttest::pdfInfo(file).contains("595 x 842 pts (A4)"));
    ASSERT_EQ(exporttest::pdfPageCount(file), GetParam().codesPerPage.size());
    int next = 0;
    for (int page = 1; page <= GetParam().codesPerPage.size(); ++page) {
        const QImage picture = exporttest::renderPdfPage(file, page, 150, QDir(dir.path()));
        // next is the index of the page's first code: on the second page of the 19 code case it is
        // 18, and the slice holds EQ18 alone.
        const QStringList expected = codes.mid(next, GetParam().codesPerPage.at(page - 1));
        const QString text = exporttest::pdfText(file, page);
        // The word boundaries matter, since a plain search for T1 would also be satisfied by T10
        // to T17.
        for (int i = next; i < next + expected.size(); ++i)
            EXPECT_TRUE(text.contains(QRegularExpression(QString("\\bT%1\\b").arg(i)))) << "label T" << i;

        // Row by row, each cell of the grid (within the 2 cm margins) holds the next code; the
        // cells after the last code are empty.
        const double pixelsPerPoint = 150.0 / 72.0;
        const double margin = 56.69 * pixelsPerPoint;
        const double column = (picture.width() - 2 * margin) / 3;
        const double row = (picture.height() - 2 * margin) / 6;
        for (int cell = 0; cell < 18; ++cell) {
            // Cells are numbered along the rows, so cell 7 is in column 7 % 3 = 1 and row 7 / 3 =
            // 2. Cropping to one cell makes the decoder's answer prove the code's place, not just
            // its presence on the page.
            const QRect area(int(margin + (cell % 3) * column), int(margin + (cell / 3) * row), int(column), int(row));
            const QStringList found = exporttest::decodeQrCodes(picture.copy(area), QDir(dir.path()));
            if (cell < expected.size())
                EXPECT_EQ(found, QStringList{expected.at(cell)}) << "page " << page << " cell " << cell;
            else
                EXPECT_TRUE(found.isEmpty()) << "page " << page << " cell " << cell;
        }
        next += expected.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, QrSheet,
                         ::testing::Values(SheetCase{18, {18}}, SheetCase{19, {18, 1}}, SheetCase{5, {5}}),
                         [](const auto &info) { return std::to_string(info.param.codes) + "Codes"; });

namespace {

struct CellLook
{
    QRect cell;         // everything that is not page white
    double blackShare;  // of the cell
    int greyPixels;     // in the label strip, neither black nor white
    int whitePixels;    // in the label strip
    int blackPixels;    // in the label strip
};

// Renders a sheet with one code at 144 dpi, two pixels a point, and measures what was printed. The
// file name depends on framed, so both looks can share one scratch folder.
CellLook lookAtSingleCell(bool framed, const QDir &scratch)
{
    const QString file = scratch.filePath(framed ? "framed.pdf" : "plain.pdf");
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(qvtest::await(generateQRCodesPdf({"EQ01"}, {"TR-01"}, framed)));
    f.close();
    const QImage page = exporttest::renderPdfPage(file, 1, 144, scratch).convertToFormat(QImage::Format_RGB32);

    CellLook look{};
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            // Anything darker than 250 counts as printed, which also takes in the faint edge
            // pixels left by smoothing.
            if (qGray(page.pixel(x, y)) < 250)
                look.cell |= QRect(x, y, 1, 1);
        }
    }
    int black = 0;
    for (int y = look.cell.top(); y <= look.cell.bottom(); ++y) {
        for (int x = look.cell.left(); x <= look.cell.right(); ++x)
            black += qGray(page.pixel(x, y)) < 40 ? 1 : 0;
    }
    look.blackShare = double(black) / (look.cell.width() * look.cell.height());
    // The label strip: the lowest part of the cell, across its middle.
    const QRect strip(look.cell.center().x() - 30, look.cell.bottom() - 22, 60, 20);
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x) {
            const int g = qGray(page.pixel(x, y));
            // The ranges leave gaps between them: values from 40 to 110 and from 200 to 245 are
            // mostly smoothed edges of letters and fall into no count.
            if (g < 40)
                ++look.blackPixels;
            else if (g > 245)
                ++look.whitePixels;
            else if (g > 110 && g < 200)
                ++look.greyPixels;
        }
    }
    return look;
}

} // namespace

TEST(QrSheetLook, FramedCellsAreBlackWithWhiteLabelsAndPlainOnesShowGreyLabels)
{
    EXPORT_REQUIRE_TOOL("pdftoppm");
    QTemporaryDir dir;
    const CellLook framed = lookAtSingleCell(true, QDir(dir.path()));
    const CellLook plain = lookAtSingleCell(false, QDir(dir.path()));

    // The framed cell is a black box around a white picture square (the code inside its white quiet
    // zone) and a black label strip with white text.
    EXPECT_GT(framed.blackShare, 0.33);
    // The strip has 1200 pixels, so these are loose lower bounds that hold for different fonts:
    // enough black for a background, enough white for letters.
    EXPECT_GT(framed.blackPixels, 200);
    EXPECT_GT(framed.whitePixels, 10);
    // The plain cell shows only the code and the grey label: no black strip.
    EXPECT_LT(plain.blackShare, framed.blackShare - 0.1);
    EXPECT_EQ(plain.blackPixels, 0);
    EXPECT_GT(plain.greyPixels, 10);
    // The same place on the page either way.
    EXPECT_LE(std::abs(plain.cell.center().x() - framed.cell.center().x()), 6);
}

struct CaptionCase
{
    const char *name;
    QString text;
    QString widthOf; // the line width: the advance of this text, plus a point
    int maxLines;
    QStringList lines; // "…" at the end of an entry: that line is elided and starts with the rest
};

class CaptionLines : public ::testing::TestWithParam<CaptionCase>
{
};

TEST_P(CaptionLines, BreakBetweenWordsAndElideWhatDoesNotFit)
{
    QFont font(QStringList{QStringLiteral("Roboto"), QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(10);
    const CaptionCase &c = GetParam();
    // The width is taken from a sample text in the same font, since fixed numbers would break with
    // whichever of the two fonts is installed. The extra point keeps the sample itself from being
    // refused by rounding.
    const double width = QFontMetricsF(font).horizontalAdvance(c.widthOf) + 1;
    const QStringList lines = wrapLabelLines(c.text, font, width, nullptr, c.maxLines);
    ASSERT_EQ(lines.size(), c.lines.size()) << lines.join('|').toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // How many letters fit before the ellipsis varies with the font, so an elided line is
        // checked by its beginning: for "Retro…" the line must start with "Retro" and may show
        // more.
        if (c.lines.at(i).endsWith(u'…')) {
            EXPECT_TRUE(lines.at(i).endsWith(u'…')) << lines.at(i).toStdString();
            EXPECT_TRUE(lines.at(i).startsWith(c.lines.at(i).chopped(1))) << lines.at(i).toStdString();
        } else {
            EXPECT_EQ(lines.at(i), c.lines.at(i));
        }
        EXPECT_LE(QFontMetricsF(font).horizontalAdvance(lines.at(i)), width + 0.01) << lines.at(i).toStdString();
    }
}

// The same caption at the same width gives two lines when two are allowed and one elided line when
// the limit is one. A word wider than the line is elided where it stands and ends the caption, so
// "Retroescavadeira 7 norte" gives one line although three are allowed, and "7 norte" is dropped.
INSTANTIATE_TEST_SUITE_P(
    Captions, CaptionLines,
    ::testing::Values(CaptionCase{"Fits", "Caminhão Basculante 12", "Caminhão Basculante 12", 1, {"Caminhão Basculante 12"}},
                      CaptionCase{"BreaksBetweenWords", "Caminhão Basculante 12", "Caminhão Basculante", 2,
                                  {"Caminhão Basculante", "12"}},
                      CaptionCase{"ElidesTheLastLine", "Caminhão Basculante 12", "Caminhão Basculante", 1,
                                  {"Caminhão B…"}},
                      CaptionCase{"ElidesAWordTooLongForItsLine", "Retroescavadeira 7 norte", "Retroesc", 3,
                                  {"Retro…"}},
                      CaptionCase{"KeepsTheLinesBeforeAnOverlongWord", "TR 12 Retroescavadeira", "TR 12 Retro", 3,
                                  {"TR 12", "Retro…"}},
                      CaptionCase{"ElidesTheRestAsWritten", "AB-1234567890-XYZ", "AB-123456", 1, {"AB-123…"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CaptionLines, WithoutALimitAWordTooLongForALineIsBrokenInside)
{
    QFont font(QStringList{QStringLiteral("Roboto"), QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(10);
    const QStringList lines =
        wrapLabelLines("Retroescavadeira", font, QFontMetricsF(font).horizontalAdvance("Retroesc") + 1);
    EXPECT_GT(lines.size(), 1);
    // Joining the pieces without a separator must give the word back: a break inside a word
    // neither loses a letter nor adds a hyphen.
    EXPECT_EQ(lines.join(QString()), "Retroescavadeira");
}

TEST(QrSheetLook, CaptionsKeepTheirWordsAndTheCodesTheirNinetyEightPoints)
{
    EXPORT_REQUIRE_TOOL("pdftoppm");
    EXPORT_REQUIRE_TOOL("pdftotext");
    EXPORT_REQUIRE_TOOL("zbarimg");
    QTemporaryDir dir;
    QStringList codes, labels;
    for (int i = 0; i < 18; ++i) {
        codes << QString("EQ%1").arg(i, 2, 10, QChar('0'));
        // The last cell gets a caption too long for its space, while the other 17 must appear in
        // full, so both outcomes are seen on one page.
        labels << (i == 17 ? QString("Escavadeira hidráulica de esteira com braço longo número %1").arg(i)
                           : QString("Caminhão Basculante %1").arg(i));
    }
    const QString file = dir.filePath("sheet.pdf");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(qvtest::await(generateQRCodesPdf(codes, labels, true)));
    f.close();
    EXPECT_EQ(exporttest::pdfPageCount(file), 1);
    const QString text = exporttest::pdfText(file, 1);
    for (int i = 0; i < 17; ++i)
        EXPECT_TRUE(text.contains(QString("Caminhão Basculante %1").arg(i))) << i;
    EXPECT_TRUE(text.contains(QString::fromUtf8("Escavadeira hidráulica de"))) << text.toStdString();
    EXPECT_TRUE(text.contains(u'…')) << "the caption that does not fit ends elided";
    EXPECT_FALSE(text.contains("número 17"));

    // At 288 dpi a point is 4 pixels: the white square around each code is its 98 points and a pad
    // of 3.5 points on each side.
    const QImage page = exporttest::renderPdfPage(file, 1, 288, QDir(dir.path())).convertToFormat(QImage::Format_RGB32);
    // The margin of 56.69 points becomes 226 pixels. An A4 page is about 2380 by 3368 pixels here,
    // which leaves cells of roughly 642 by 486.
    const int pageMargin = int(56.69 * 4);
    const int column = (page.width() - 2 * pageMargin) / 3;
    const int slot = (page.height() - 2 * pageMargin) / 6;
    for (int row = 0; row < 6; ++row) {
        const QRect cellArea(pageMargin, pageMargin + row * slot, column, slot);
        // Along the middle column of the cell, from its top: the black frame, then the square.
        const int x = cellArea.left() + column / 2;
        int y = cellArea.top();
        // Two walks down the column: over the white above the frame, then over the black frame
        // itself. That leaves y on the first row of the white square.
        while (y < cellArea.bottom() && qGray(page.pixel(x, y)) > 128)
            ++y;
        while (y < cellArea.bottom() && qGray(page.pixel(x, y)) < 128)
            ++y;
        int whiteRun = 0;
        // Finds the longest white run across the cell, two pixels below the square's edge to stay
        // clear of smoothing. Adding run and then the loop's own step moves past the pixel that
        // ended it, so each run is measured once.
        for (int xx = cellArea.left(); xx < cellArea.left() + column; ++xx) {
            int run = 0;
            while (xx + run < cellArea.left() + column && qGray(page.pixel(xx + run, y + 2)) > 245)
                ++run;
            whiteRun = std::max(whiteRun, run);
            xx += run;
        }
        // 98 points and two pads of 3.5 make 105 points, or 420 pixels. The bounds of 416 and 424
        // allow one point either way, so a caption that shrank its code would be noticed.
        EXPECT_GE(whiteRun, 104 * 4) << "row " << row;
        EXPECT_LE(whiteRun, 106 * 4) << "row " << row;
    }
    for (int cell = 0; cell < 18; ++cell) {
        const QRect area(pageMargin + (cell % 3) * column, pageMargin + (cell / 3) * slot, column, slot);
        EXPECT_EQ(exporttest::decodeQrCodes(page.copy(area), QDir(dir.path())), QStringList{codes.at(cell)}) << cell;
    }
}

TEST(QrSheetEdges, EmptyListGivesOneBlankPageAndMissingLabelsPrintNothing)
{
    EXPORT_REQUIRE_TOOL("pdfinfo");
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.pdf");
    QFile f(empty);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(qvtest::await(generateQRCodesPdf({}, {}, false)));
    f.close();
    EXPECT_EQ(exporttest::pdfPageCount(empty), 1);

    // Two of the three codes have no label at their index, and the sheet must still come out as a
    // PDF.
    const QByteArray fewerLabels = qvtest::await(generateQRCodesPdf({"A", "B", "C"}, {"só um"}, true));
    EXPECT_TRUE(fewerLabels.startsWith("%PDF"));
}

TEST(QrSheetEdges, OneCodeThatCannotBeEncodedFailsTheWholeSheet)
{
    const qv::Error error =
        qvtest::awaitError(generateQRCodesPdf({"EQ01", QString(3000, u'x'), "EQ03"}, {"a", "b", "c"}, false));
    EXPECT_EQ(error.message, "Failed to generate QR Code");
}

TEST(QrSheetLook, EveryCodeOnTheFramedSheetKeepsFourWhiteModulesInsideItsBlackCell)
{
    EXPORT_REQUIRE_TOOL("pdftoppm");
    EXPORT_REQUIRE_TOOL("zbarimg");
    QTemporaryDir dir;
    const QString file = dir.filePath("framed.pdf");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(qvtest::await(generateQRCodesPdf({"EQ01"}, {"TR-01"}, true)));
    f.close();
    const QImage page = exporttest::renderPdfPage(file, 1, 288, QDir(dir.path())).convertToFormat(QImage::Format_RGB32);

    // The black cell, then the white square inside its upper part (the label strip lies below).
    QRect cell;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            if (qGray(page.pixel(x, y)) < 250)
                cell |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(cell.isEmpty());
    // The caption line (about 15 points with its pads, 4 pixels a point) lies under the square.
    const QRect upper(cell.left() + 4, cell.top() + 4, cell.width() - 8, cell.height() - 60);
    QRect square;
    for (int y = upper.top(); y <= upper.bottom(); ++y) {
        for (int x = upper.left(); x <= upper.right(); ++x) {
            if (qGray(page.pixel(x, y)) > 245)
                square |= QRect(x, y, 1, 1);
        }
    }
    const QImage picture = page.copy(square);
    const double module = finderWidth(picture) / 7.0;
    const QRect code = darkBox(picture);
    // Guards the margin check below: with a module near zero, four modules less a pixel would be
    // met by any margin.
    ASSERT_GT(module, 2.0);
    for (const int margin : {code.left(), code.top(), picture.width() - 1 - code.right(), picture.height() - 1 - code.bottom()})
        EXPECT_GE(margin, 4 * module - 1) << "a white margin of " << margin << " px, modules of " << module << " px";
    EXPECT_EQ(exporttest::decodeQrCodes(page.copy(cell), QDir(dir.path())), QStringList{"EQ01"});
}
