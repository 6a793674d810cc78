/*
 * Turns exported files into values a test can compare, by running command line programs and
 * parsing what they print. Each reader goes through runTool, which reports trouble as an empty
 * result and does not fail the test; a missing program therefore looks like an empty file, and
 * tests should name their tools first with EXPORT_REQUIRE_TOOL. For a workbook, readXlsx follows
 * the parts from the shared strings and relationships to the cells of each sheet. ScopedSaveDialog
 * serves the other end, giving an export its path without a window.
 */
#pragma once

// Readers for the files the exports write: the sheets of an xlsx (through unzip), the text, words
// and pages of a PDF (through poppler's tools) and QR codes in pictures (through zbarimg).

#include "functions/save_dialog.h"

#include <support/test_support.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <memory>
#include <optional>

namespace exporttest {

// Tells three cases apart: found is false when the program is missing, found with exitCode -1 when
// it did not start or finish in time, and otherwise exitCode is the program's own.
struct ToolResult
{
    bool found = false;
    int exitCode = -1;
    QByteArray out;
};

inline bool hasTool(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

inline ToolResult runTool(const QString &program, const QStringList &args)
{
    ToolResult result;
    if (!hasTool(program))
        return result;
    result.found = true;
    QProcess process;
    process.start(program, args);
    // Waits up to 60 seconds and blocks the calling thread meanwhile. The wait also fails when the
    // program could not be started; out is left empty in both cases.
    if (!process.waitForFinished(60000)) {
        process.kill();
        return result;
    }
    result.exitCode = process.exitCode();
    // Standard output only; what a tool writes to its error channel is not part of the result.
    result.out = process.readAllStandardOutput();
    return result;
}

// GTEST_SKIP returns from the function it stands in, so use this directly in a test body or in
// SetUp, not in a helper that returns a value. The do-while makes it a single statement, which
// keeps it usable after an if.
#define EXPORT_REQUIRE_TOOL(program)                                                                          \
    do {                                                                                                       \
        if (!exporttest::hasTool(program))                                                                     \
            GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";                     \
    } while (0)

// Installs a FixedSaveFileDialog for the life of the object.
class ScopedSaveDialog
{
public:
    // A path is the answer given to the export; an empty optional stands for cancelling.
    explicit ScopedSaveDialog(std::optional<QString> answer)
        : m_dialog(std::make_shared<FixedSaveFileDialog>(std::move(answer)))
    {
        SaveFileDialog::install(m_dialog);
    }
    // Goes back to the system's dialog and not to the one installed before, so these objects
    // should not be nested.
    ~ScopedSaveDialog() { SaveFileDialog::install(nullptr); }
    // Gives access to the recorded requests. The pointer is owned by this object, so do not keep
    // it beyond its life.
    FixedSaveFileDialog *operator->() const { return m_dialog.get(); }

private:
    std::shared_ptr<FixedSaveFileDialog> m_dialog;
};

struct XlsxCell
{
    QString type; // the t attribute: "s", "inlineStr", "str", "n", ...
    QString text;
    bool formula = false;
};

struct XlsxSheet
{
    QString name;
    // row -> column -> cell, both from 0
    QMap<int, QMap<int, XlsxCell>> cells;

    // A missing row or cell reads as an empty text and does not fail, so it can't be told from a
    // cell that is present but empty.
    QString text(int row, int column) const { return cells.value(row).value(column).text; }
    // Last used index plus one, gaps included: cells in rows 0 and 5 give 6. The check for empty
    // comes first because lastKey needs at least one entry.
    int rowCount() const { return cells.isEmpty() ? 0 : cells.lastKey() + 1; }
    int columnCount(int row) const { return cells.value(row).isEmpty() ? 0 : cells.value(row).lastKey() + 1; }
};

inline QByteArray unzipEntry(const QString &file, const QString &entry)
{
    // With -p unzip writes the entry to standard output, so nothing is unpacked to disk. An entry
    // that can't be read comes back empty.
    const ToolResult r = runTool(QStringLiteral("unzip"), {QStringLiteral("-p"), file, entry});
    return r.exitCode == 0 ? r.out : QByteArray();
}

// "BC12" -> (11, 54): row and column from 0.
inline std::pair<int, int> cellPosition(const QString &ref)
{
    // The letters are digits of base 26 that run from A = 1 to Z = 26. For "BC12", B gives 2, C
    // gives 2 * 26 + 3 = 55, and minus one that is column 54. The letters must be capitals; an
    // empty reference gives (-1, -1).
    int column = 0;
    qsizetype i = 0;
    while (i < ref.size() && ref.at(i).isLetter()) {
        column = column * 26 + (ref.at(i).unicode() - 'A' + 1);
        ++i;
    }
    return {ref.mid(i).toInt() - 1, column - 1};
}

// The workbook's sheets in tab order, with every cell. Fails the test on malformed XML.
inline QList<XlsxSheet> readXlsx(const QString &file)
{
    QStringList sharedStrings;
    {
        // No error check here, unlike for the relationships and the sheets: a workbook with no
        // shared strings has no such part, and the list then stays empty.
        QXmlStreamReader xml(unzipEntry(file, QStringLiteral("xl/sharedStrings.xml")));
        QString current;
        bool inItem = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"si") {
                inItem = true;
                current.clear();
            } else if (xml.isStartElement() && xml.name() == u"t" && inItem) {
                current += xml.readElementText();
            } else if (xml.isEndElement() && xml.name() == u"si") {
                // Cells refer to a string by its position, so an empty item has to be added too.
                // An item with several formatted runs, such as "Mo" and "tor", is joined into one
                // text.
                sharedStrings << current;
                inItem = false;
            }
        }
    }

    QMap<QString, QString> targets; // relationship id -> part
    {
        QXmlStreamReader xml(unzipEntry(file, QStringLiteral("xl/_rels/workbook.xml.rels")));
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"Relationship")
                targets.insert(xml.attributes().value(QStringLiteral("Id")).toString(), xml.attributes().value(QStringLiteral("Target")).toString());
        }
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    }

    QList<XlsxSheet> sheets;
    QXmlStreamReader workbook(unzipEntry(file, QStringLiteral("xl/workbook.xml")));
    while (!workbook.atEnd()) {
        if (workbook.readNext() != QXmlStreamReader::StartElement || workbook.name() != u"sheet")
            continue;
        XlsxSheet sheet;
        sheet.name = workbook.attributes().value(QStringLiteral("name")).toString();
        // The sheet's r:id leads to its part through the relationships. Targets are taken as
        // relative to xl, so "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
        const QString part = QStringLiteral("xl/") + targets.value(workbook.attributes().value(QStringLiteral("r:id")).toString());
        QXmlStreamReader xml(unzipEntry(file, part));
        XlsxCell cell;
        std::pair<int, int> at;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"c") {
                // Starts afresh at each cell, so type, text and formula mark do not carry over
                // from the one before.
                cell = XlsxCell{xml.attributes().value(QStringLiteral("t")).toString(), QString(), false};
                at = cellPosition(xml.attributes().value(QStringLiteral("r")).toString());
            } else if (xml.isStartElement() && xml.name() == u"f") {
                cell.formula = true;
            } else if (xml.isStartElement() && xml.name() == u"v") {
                const QString v = xml.readElementText();
                // For type "s" the value is an index into the shared strings, and an index out of
                // range gives an empty text. Other types keep the value as written.
                cell.text = cell.type == u"s" ? sharedStrings.value(v.toInt()) : v;
            } else if (xml.isStartElement() && xml.name() == u"t") {
                // Inline strings have no value element; their text comes in one or more pieces.
                cell.text += xml.readElementText();
            } else if (xml.isEndElement() && xml.name() == u"c") {
                // Cells without content are stored as well, so they count in rowCount and
                // columnCount.
                sheet.cells[at.first][at.second] = cell;
            }
        }
        EXPECT_FALSE(xml.hasError()) << part.toStdString() << ": " << xml.errorString().toStdString();
        sheets << sheet;
    }
    return sheets;
}

// The sheets of a workbook that another thread is still writing, once the file is complete (a
// workbook cut short has no readable sheet list).
inline QList<XlsxSheet> readXlsxOnceWritten(const QString &file)
{
    QList<XlsxSheet> sheets;
    qvtest::waitUntil([&] {
        sheets = readXlsx(file);
        return !sheets.isEmpty();
    }, 30000);
    return sheets;
}

inline int pdfPageCount(const QString &file)
{
    const ToolResult r = runTool(QStringLiteral("pdfinfo"), {file});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(r.out));
    // -1 stands for no page line in the output, be it a missing tool or an unreadable file.
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

inline QString pdfInfo(const QString &file)
{
    return QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), {file}).out);
}

// The text of one page; with layout, laid out in columns as printed (pdftotext -layout).
inline QString pdfText(const QString &file, int page, bool layout = false)
{
    const QString p = QString::number(page);
    // The same number as first and last page limits the output to one page; the final dash sends
    // it to standard output.
    QStringList args{QStringLiteral("-f"), p, QStringLiteral("-l"), p, file, QStringLiteral("-")};
    if (layout)
        args.prepend(QStringLiteral("-layout"));
    return QString::fromUtf8(runTool(QStringLiteral("pdftotext"), args).out);
}

struct PdfWord
{
    QString text;
    QRectF box; // points, origin at the top left of the page
};

inline QList<PdfWord> pdfWords(const QString &file, int page)
{
    const QString p = QString::number(page);
    const QByteArray html = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), p,
                                                                  QStringLiteral("-l"), p, file, QStringLiteral("-")})
                                .out;
    QList<PdfWord> words;
    // Compiled once and reused. The text group stops at the next tag and is taken as it stands, so
    // characters written as entities are not decoded.
    static const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    auto it = word.globalMatch(QString::fromUtf8(html));
    while (it.hasNext()) {
        const auto m = it.next();
        const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
        words.append({m.captured(5), QRectF(QPointF(x0, y0), QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
}

// Page `page` of the PDF as a picture at dpi dots per inch.
inline QImage renderPdfPage(const QString &file, int page, int dpi, const QDir &scratch)
{
    const QString p = QString::number(page);
    // The name holds page and resolution, such as "page1-72". With -singlefile pdftoppm adds only
    // ".png" and no page number, which is the name loaded below. If it wrote nothing, the returned
    // picture is null.
    const QString prefix = scratch.filePath(QStringLiteral("page%1-%2").arg(p).arg(dpi));
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                         QStringLiteral("-f"), p, QStringLiteral("-l"), p, QStringLiteral("-singlefile"),
                                         file, prefix});
    return QImage(prefix + QStringLiteral(".png"));
}

// The texts of every QR code zbarimg finds in the picture, sorted. zbarimg guesses the character
// set of byte-mode codes; with binary it hands over the bytes as they are, read here as UTF-8.
inline QStringList decodeQrCodes(const QImage &image, const QDir &scratch, bool binary = false)
{
    // Numbers the pictures so that several calls can share one scratch folder without overwriting
    // each other.
    static int counter = 0;
    const QString path = scratch.filePath(QStringLiteral("decode%1.png").arg(++counter));
    image.save(path);
    // The order matters: first all kinds of code are switched off, then QR codes alone are
    // switched on again. --raw leaves out the type name before each text.
    QStringList args{QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sdisable"),
                     QStringLiteral("-Sqrcode.enable")};
    if (binary)
        args << QStringLiteral("-Sbinary");
    const ToolResult r = runTool(QStringLiteral("zbarimg"), args << path);
    // One line counts as one code, so a code whose text has line breaks comes back as several
    // entries. Compare against a sorted list, as the order of finding is lost.
    QStringList codes = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    codes.sort();
    return codes;
}

} // namespace exporttest
