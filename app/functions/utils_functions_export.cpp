#include "functions/utils_functions_export.h"

#include "functions/save_dialog.h"

#include <QFile>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Excel refuses longer cell texts.
constexpr qsizetype kMaxCellTextLength = 32767;

// Page geometry in points (the PDF writer runs at 72 dots per inch, so one unit is one point).
constexpr double kPageMargin = 56.69;       // 2 cm
constexpr double kFooterTopMargin = 42.52;  // 1.5 cm
constexpr double kCellPadding = 2.0;
constexpr double kBorderWidth = 1.0;
// Keeps a column whose cells are all empty (the actions column) visible as a column.
constexpr double kMinColumnWidth = 8.0;
constexpr double kTitlePoints = 16.0;
// The table's text takes the normal size while every column can be as wide as its longest word;
// otherwise the whole table goes down in steps, to no less than what still reads well on paper.
constexpr double kTextPoints = 12.0;
constexpr double kMinTextPoints = 6.0;
constexpr double kTextPointsStep = 0.5;
// Added to a column's longest word against rounding: the text is set without kerning, so a word is
// as wide as its characters' advances.
constexpr double kWordSlack = 0.25;
constexpr double kFooterPoints = 12.0;
const QColor kFooterGrey(158, 158, 158);

QString cappedCellText(QString text)
{
    if (text.size() <= kMaxCellTextLength)
        return text;
    text.truncate(kMaxCellTextLength);
    if (text.back().isHighSurrogate())
        text.chop(1);
    return text;
}

void throwOnXlsxError(lxw_error error, const char *what)
{
    if (error != LXW_NO_ERROR)
        throw qv::Error::of(QStringLiteral("Não foi possível gerar a planilha (%1: %2).")
                                .arg(QString::fromUtf8(what), QString::fromUtf8(lxw_strerror(error))));
}

// Closes the workbook on every way out, so its memory and temporary files never leak.
class WorkbookHandle
{
public:
    explicit WorkbookHandle(lxw_workbook *workbook) : m_workbook(workbook) {}
    ~WorkbookHandle()
    {
        if (m_workbook)
            workbook_close(m_workbook);
    }
    WorkbookHandle(const WorkbookHandle &) = delete;
    WorkbookHandle &operator=(const WorkbookHandle &) = delete;

    lxw_workbook *get() const { return m_workbook; }
    lxw_error close()
    {
        lxw_error error = workbook_close(m_workbook);
        m_workbook = nullptr;
        return error;
    }

private:
    lxw_workbook *m_workbook;
};

void writeTextCell(lxw_worksheet *sheet, qsizetype row, qsizetype column, const QString &text)
{
    if (column >= LXW_COL_MAX)
        throw qv::Error::of(QStringLiteral("A planilha comporta no máximo %1 colunas.").arg(LXW_COL_MAX));
    const QByteArray utf8 = cappedCellText(text).toUtf8();
    throwOnXlsxError(worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column), utf8.constData(), nullptr),
                     "célula");
}

QFont pdfFont(double points, bool bold)
{
    QFont font(QStringList{QStringLiteral("Roboto"), QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(points);
    font.setBold(bold);
    // Unhinted metrics keep the measured widths equal to what the PDF shows.
    font.setHintingPreference(QFont::PreferNoHinting);
    // No ligatures: the PDF's text reads, copies and searches as the table's own characters ("fi",
    // not one joined glyph); without kerning a line is as wide as its characters' advances.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

QString normalizedNewlines(QString text)
{
    if (text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    return text;
}

// Measures and draws table text in one font. Tables repeat a few values many times (types,
// places, statuses) and shaping text is what a large export spends its time on, so advances are
// kept per character and shaped lines per distinct text.
class TextMetrics
{
public:
    TextMetrics(const QFont &f, QPaintDevice *d)
        : font(f), metrics(f, d), m_device(d), m_advances(0x10000, -1.0)
    {
    }

    const QFont font;
    const QFontMetricsF metrics;

    // Width of one line of text. Summed from single-character advances, which leaves out kerning;
    // callers that need the exact width to decide a line break use exactWidth near the limit.
    double width(QStringView text)
    {
        double sum = 0;
        for (const QChar c : text) {
            if (c.isSurrogate() || c.isMark())
                return exactWidth(text);
            double &advance = m_advances[c.unicode()];
            if (advance < 0)
                advance = metrics.horizontalAdvance(c);
            sum += advance;
        }
        return sum;
    }

    double exactWidth(QStringView text) const { return metrics.horizontalAdvance(text.toString()); }

    double naturalWidth(const QString &text)
    {
        double widest = 0;
        for (const QStringView line : QStringView(text).split(u'\n'))
            widest = std::max(widest, width(line));
        return widest;
    }

    // Whether a line of text fits in width: the estimate decides with a clear margin, the exact
    // width near the limit.
    bool fits(QStringView text, double available)
    {
        return fitsEstimate(width(text), text, available);
    }

    // The widest word of text (words are separated by blanks and line breaks, where the table may
    // wrap) and its estimated width.
    std::pair<QStringView, double> longestWord(QStringView text)
    {
        std::pair<QStringView, double> widest{QStringView(), 0.0};
        qsizetype start = -1;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const bool boundary = i == text.size() || isWordBreak(text.at(i));
            if (boundary && start >= 0) {
                const QStringView word = text.mid(start, i - start);
                const double w = width(word);
                if (w > widest.second)
                    widest = {word, w};
                start = -1;
            } else if (!boundary && start < 0) {
                start = i;
            }
        }
        return widest;
    }

    static bool isWordBreak(QChar c) { return c == u' ' || c == u'\n'; }

    // The lines text takes in a box width wide: broken at blanks only, so no number, code or word is
    // cut, except a word that alone is wider than the box.
    QStringList wrap(const QString &text, double boxWidth)
    {
        if (text.isEmpty())
            return {};
        QStringList lines;
        const double blank = width(u" ");
        for (const QStringView paragraph : QStringView(text).split(u'\n')) {
            if (fits(paragraph, boxWidth)) {
                lines.append(paragraph.toString());
                continue;
            }
            QString line;
            double lineWidth = 0;
            for (const QStringView word : paragraph.split(u' ', Qt::SkipEmptyParts)) {
                const double wordWidth = width(word);
                if (!line.isEmpty()) {
                    const QString joined = line + u' ' + word.toString();
                    if (fitsEstimate(lineWidth + blank + wordWidth, joined, boxWidth)) {
                        line = joined;
                        lineWidth += blank + wordWidth;
                        continue;
                    }
                    lines.append(line);
                    line.clear();
                }
                if (fitsEstimate(wordWidth, word, boxWidth)) {
                    line = word.toString();
                    lineWidth = wordWidth;
                } else {
                    line = breakWord(word, boxWidth, lines);
                    lineWidth = width(line);
                }
            }
            lines.append(line);
        }
        return lines;
    }

    // Draws one line with its top left corner at topLeft; a text seen before is not shaped again.
    void drawLine(QPainter &painter, const QPointF &topLeft, const QString &text)
    {
        if (text.isEmpty())
            return;
        if (text.size() > kMaxCachedLineLength || m_shaped.size() >= kMaxCachedLines) {
            if (!m_shaped.contains(text)) {
                painter.drawText(QPointF(topLeft.x(), topLeft.y() + metrics.ascent()), text);
                return;
            }
        }
        auto it = m_shaped.find(text);
        if (it == m_shaped.end())
            it = m_shaped.insert(text, shape(text));
        for (const QGlyphRun &run : it.value())
            painter.drawGlyphRun(topLeft, run);
    }

private:
    static constexpr qsizetype kMaxCachedLineLength = 200;

    bool fitsEstimate(double estimate, QStringView text, double available) const
    {
        if (estimate <= available - 1.0)
            return true;
        if (estimate > available + 1.0)
            return false;
        return exactWidth(text) <= available;
    }

    // Cuts a word wider than the box between characters: every full piece goes to lines, the last
    // piece is returned to start the next line.
    QString breakWord(QStringView word, double boxWidth, QStringList &lines)
    {
        const QString text = word.toString();
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
        QString piece;
        qsizetype from = 0;
        for (qsizetype to = characters.toNextBoundary(); to > 0; to = characters.toNextBoundary()) {
            const QStringView character = QStringView(text).mid(from, to - from);
            if (!piece.isEmpty() && !fits(QString(piece + character.toString()), boxWidth)) {
                lines.append(piece);
                piece.clear();
            }
            piece += character;
            from = to;
        }
        return piece;
    }

    static constexpr qsizetype kMaxCachedLines = 50000;

    QList<QGlyphRun> shape(const QString &text) const
    {
        QTextLayout layout(text, font, m_device);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setNumColumns(int(text.size()));
        line.setPosition(QPointF(0, 0));
        layout.endLayout();
        return layout.glyphRuns();
    }

    QPaintDevice *m_device;
    std::vector<double> m_advances;
    QHash<QString, QList<QGlyphRun>> m_shaped;
};

// Column widths that fill the available width. When every column fits at its natural width they
// are all widened in proportion. Otherwise the narrow columns keep their natural width (a column
// narrower than an equal share of what is left never wraps) and the wide ones share the rest in
// proportion to their natural width, never below their longest word while that is possible.
std::vector<double> columnWidths(const std::vector<double> &natural, const std::vector<double> &longestWord,
                                 double available)
{
    const size_t n = natural.size();
    std::vector<double> widths(n, 0.0);
    if (n == 0)
        return widths;
    std::vector<double> nat(n), min(n);
    double sumNat = 0;
    for (size_t i = 0; i < n; ++i) {
        nat[i] = std::clamp(natural[i], kMinColumnWidth, available);
        min[i] = std::clamp(longestWord[i], kMinColumnWidth, nat[i]);
        sumNat += nat[i];
    }
    if (sumNat <= available) {
        for (size_t i = 0; i < n; ++i)
            widths[i] = nat[i] * available / sumNat;
        return widths;
    }

    std::vector<bool> settled(n, false);
    double remaining = available;
    size_t open = n;
    for (bool changed = true; changed && open > 0;) {
        changed = false;
        const double share = remaining / double(open);
        for (size_t i = 0; i < n; ++i) {
            if (!settled[i] && nat[i] <= share) {
                widths[i] = nat[i];
                remaining -= nat[i];
                settled[i] = true;
                --open;
                changed = true;
            }
        }
    }
    if (open == 0)
        return widths;

    double openNat = 0, openMin = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!settled[i]) {
            openNat += nat[i];
            openMin += min[i];
        }
    }
    if (openMin >= remaining) {
        for (size_t i = 0; i < n; ++i) {
            if (!settled[i])
                widths[i] = min[i] * remaining / openMin;
        }
        return widths;
    }
    // Proportional shares, lifted to the longest word where they fall short; the lift is paid by
    // the others in proportion to what they have above their own longest word.
    std::vector<bool> atMin(n, false);
    for (bool changed = true; changed;) {
        changed = false;
        double freeNat = 0, freeSpace = remaining;
        for (size_t i = 0; i < n; ++i) {
            if (settled[i])
                continue;
            if (atMin[i])
                freeSpace -= min[i];
            else
                freeNat += nat[i];
        }
        for (size_t i = 0; i < n; ++i) {
            if (settled[i])
                continue;
            if (atMin[i]) {
                widths[i] = min[i];
                continue;
            }
            widths[i] = freeNat > 0 ? nat[i] * freeSpace / freeNat : 0;
            if (widths[i] < min[i]) {
                atMin[i] = true;
                changed = true;
            }
        }
    }
    return widths;
}

// Part of one table row on one page: lines [firstLine, firstLine + lineCount) of its cells.
struct RowSlice
{
    qsizetype row; // -1 for the header row
    int firstLine;
    int lineCount;
    double top;
};

} // namespace

bool isActionsCell(const QString &key)
{
    return key == kActionsCellKey;
}

QString excelSheetName(const QString &name)
{
    QString safe;
    for (const QChar c : name) {
        const bool refused = c == u'[' || c == u']' || c == u':' || c == u'*' || c == u'?' || c == u'/'
                             || c == u'\\' || c.unicode() < 0x20;
        safe.append(refused ? QChar(u'_') : c);
    }
    while (safe.startsWith(u'\''))
        safe.remove(0, 1);
    // Excel counts characters, not UTF-16 units.
    const QList<uint> codePoints = safe.toUcs4();
    if (codePoints.size() > LXW_SHEETNAME_MAX)
        safe = QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()), LXW_SHEETNAME_MAX);
    while (safe.endsWith(u'\''))
        safe.chop(1);
    if (safe.trimmed().isEmpty())
        safe = QStringLiteral("Planilha");
    return safe;
}

void writeExcelWorkbook(QIODevice &out, const QList<DisplayRow> &rows, const QString &sheetName,
                        const ExportProgress &progress)
{
    const auto report = [&](qint64 done) {
        if (progress)
            progress(done, rows.size());
    };
    if (rows.size() + 1 > LXW_ROW_MAX)
        throw qv::Error::of(QStringLiteral("A planilha comporta no máximo %1 linhas; a tabela tem %2.")
                                .arg(LXW_ROW_MAX - 1)
                                .arg(rows.size()));

    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw qv::Error::of(QStringLiteral("Não foi possível criar a pasta temporária da planilha."));
    const QString workbookPath = scratch.filePath(QStringLiteral("export.xlsx"));
    QByteArray scratchPath = QFile::encodeName(scratch.path());

    lxw_workbook_options options{};
    // Rows are written in order, so each sheet can stream to disk instead of holding every cell.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = scratchPath.data();
    WorkbookHandle workbook(workbook_new_opt(QFile::encodeName(workbookPath).constData(), &options));
    if (!workbook.get())
        throw qv::Error::of(QStringLiteral("Não foi possível criar a planilha."));

    // A new workbook starts with its own empty default sheet; the table goes on a sheet of its own.
    const QString defaultName = QStringLiteral("Sheet1");
    lxw_worksheet *sheet = workbook_add_worksheet(workbook.get(), defaultName.toUtf8().constData());
    const QString name = excelSheetName(sheetName);
    if (name.compare(defaultName, Qt::CaseInsensitive) != 0) {
        sheet = workbook_add_worksheet(workbook.get(), name.toUtf8().constData());
        if (!sheet)
            throw qv::Error::of(QStringLiteral("Nome de planilha inválido: %1").arg(name));
        // Opens on the data rather than on the empty default sheet.
        worksheet_activate(sheet);
    }
    if (!sheet)
        throw qv::Error::of(QStringLiteral("Não foi possível criar a planilha."));

    if (!rows.isEmpty()) {
        qsizetype column = 0;
        for (const auto &entry : rows.first()) {
            if (!isActionsCell(entry.key))
                writeTextCell(sheet, 0, column++, entry.key);
        }
        for (qsizetype i = 0; i < rows.size(); ++i) {
            column = 0;
            for (const auto &entry : rows.at(i)) {
                if (!isActionsCell(entry.key))
                    writeTextCell(sheet, i + 1, column++, cellDisplayText(entry.value));
            }
            report(i + 1);
        }
    }
    throwOnXlsxError(workbook.close(), "arquivo");

    QFile written(workbookPath);
    if (!written.open(QIODevice::ReadOnly))
        throw qv::Error::of(QStringLiteral("Não foi possível ler a planilha gerada: %1").arg(written.errorString()));
    while (!written.atEnd()) {
        const QByteArray chunk = written.read(1 << 20);
        if (chunk.isEmpty() && written.error() != QFileDevice::NoError)
            throw qv::Error::of(QStringLiteral("Não foi possível ler a planilha gerada: %1").arg(written.errorString()));
        if (out.write(chunk) != chunk.size())
            throw qv::Error::of(QStringLiteral("Não foi possível gravar o arquivo: %1").arg(out.errorString()));
    }
}

void writePdfTable(QIODevice &out, const QList<DisplayRow> &rows, const QString &title, const ExportProgress &progress)
{
    const qint64 totalSteps = qint64(rows.size()) * 2;
    const auto report = [&](qint64 done) {
        if (progress)
            progress(done, totalSteps);
    };

    QPdfWriter writer(&out);
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Quorvane Valdomar"));

    TextMetrics titleText(pdfFont(kTitlePoints, true), &writer);
    TextMetrics footer(pdfFont(kFooterPoints, false), &writer);

    const double pageWidth = writer.width();
    const double pageHeight = writer.height();
    const double contentWidth = pageWidth - 2 * kPageMargin;
    const double titleHeight =
        titleText.metrics.boundingRect(QRectF(0, 0, contentWidth, pageHeight), Qt::AlignHCenter | Qt::TextWordWrap, title)
            .height();
    const double footerHeight = kFooterTopMargin + footer.metrics.height();
    const double bodyTop = kPageMargin + titleHeight;
    const double bodyBottom = pageHeight - kPageMargin - footerHeight;

    // Column keys and texts; the actions cell keeps its column with nothing in it.
    const QStringList keys = rows.isEmpty() ? QStringList() : rows.first().keys();
    const qsizetype columnCount = keys.size();
    const auto cellText = [&](qsizetype row, qsizetype column) -> QString {
        if (row < 0)
            return isActionsCell(keys.at(column)) ? QString() : normalizedNewlines(keys.at(column));
        const DisplayRow &r = rows.at(row);
        if (column >= r.size() || isActionsCell(r.keyAt(column)))
            return QString();
        return normalizedNewlines(cellDisplayText(r.valueAt(column)));
    };

    // Measured once at the normal size; the widths of a smaller size follow in proportion (the
    // fonts are unhinted, so their metrics scale linearly).
    auto header = std::make_unique<TextMetrics>(pdfFont(kTextPoints, true), &writer);
    auto body = std::make_unique<TextMetrics>(pdfFont(kTextPoints, false), &writer);
    std::vector<double> natural(columnCount, 0.0);
    for (qsizetype c = 0; c < columnCount; ++c)
        natural[c] = header->naturalWidth(cellText(-1, c));
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (qsizetype c = 0; c < columnCount; ++c)
            natural[c] = std::max(natural[c], body->naturalWidth(cellText(r, c)));
    }
    double naturalSum = 0;
    for (const double w : natural)
        naturalSum += std::clamp(w + 2 * kCellPadding, kMinColumnWidth, contentWidth);

    double textPoints = kTextPoints;
    std::vector<double> longestWord(columnCount, 0.0);
    if (naturalSum > contentWidth) {
        // The widest word of each column, in the header's and the body's font.
        std::vector<QString> headerWord(columnCount), bodyWord(columnCount);
        std::vector<double> bodyWordWidth(columnCount, 0.0);
        for (qsizetype c = 0; c < columnCount; ++c)
            headerWord[c] = header->longestWord(cellText(-1, c)).first.toString();
        for (qsizetype r = 0; r < rows.size(); ++r) {
            for (qsizetype c = 0; c < columnCount; ++c) {
                const QString text = cellText(r, c);
                const auto [word, width] = body->longestWord(text);
                if (width > bodyWordWidth[c]) {
                    bodyWordWidth[c] = width;
                    bodyWord[c] = word.toString();
                }
            }
        }
        const auto measureWords = [&] {
            double sum = 0;
            for (qsizetype c = 0; c < columnCount; ++c) {
                const double word = std::max(header->exactWidth(headerWord[c]), body->exactWidth(bodyWord[c]));
                longestWord[c] = word > 0 ? word + kWordSlack + 2 * kCellPadding : 0.0;
                sum += std::max(longestWord[c], kMinColumnWidth);
            }
            return sum;
        };
        // The largest size of the steps at which every column holds its widest word; only below the
        // least size do words break.
        double wordsSum = measureWords();
        if (wordsSum > contentWidth) {
            double fixedPart = 0;
            for (qsizetype c = 0; c < columnCount; ++c)
                fixedPart += longestWord[c] > 0 ? kWordSlack + 2 * kCellPadding : kMinColumnWidth;
            const double scalable = wordsSum - fixedPart;
            double points = scalable > 0 ? kTextPoints * (contentWidth - fixedPart) / scalable : kMinTextPoints;
            points = std::floor(points / kTextPointsStep) * kTextPointsStep;
            textPoints = std::clamp(points, kMinTextPoints, kTextPoints - kTextPointsStep);
            for (;;) {
                header = std::make_unique<TextMetrics>(pdfFont(textPoints, true), &writer);
                body = std::make_unique<TextMetrics>(pdfFont(textPoints, false), &writer);
                wordsSum = measureWords();
                if (wordsSum <= contentWidth || textPoints <= kMinTextPoints)
                    break;
                textPoints = std::max(kMinTextPoints, textPoints - kTextPointsStep);
            }
            const double scale = textPoints / kTextPoints;
            for (double &w : natural)
                w *= scale;
        }
    }
    for (double &w : natural)
        w += kWordSlack + 2 * kCellPadding;
    const std::vector<double> widths = columnWidths(natural, longestWord, contentWidth);

    // Every row's cells as wrapped lines, then the rows poured into pages; a row taller than a whole
    // page continues on the next one instead of running off the paper.
    std::vector<std::vector<QStringList>> cellLines(rows.size() + 1);
    std::vector<int> rowLines(rows.size() + 1, 1);
    const auto layoutRow = [&](qsizetype row) {
        TextMetrics &m = row < 0 ? *header : *body;
        auto &cells = cellLines[size_t(row + 1)];
        cells.resize(size_t(columnCount));
        int lines = 1;
        for (qsizetype c = 0; c < columnCount; ++c) {
            cells[size_t(c)] = m.wrap(cellText(row, c), widths[size_t(c)] - 2 * kCellPadding);
            lines = std::max(lines, int(cells[size_t(c)].size()));
        }
        rowLines[size_t(row + 1)] = lines;
    };
    const auto rowHeight = [&](qsizetype row, int lines) {
        return lines * (row < 0 ? *header : *body).metrics.height() + 2 * kCellPadding;
    };

    QList<QList<RowSlice>> pages{{}};
    double y = bodyTop;
    const double usableHeight = bodyBottom - bodyTop;
    // The header row heads every page, unless it would leave too little room for the rows.
    bool repeatHeader = false;
    bool rowOnPage = false;
    const auto startPage = [&] {
        pages.append(QList<RowSlice>());
        y = bodyTop;
        rowOnPage = false;
        if (repeatHeader) {
            pages.last().append(RowSlice{-1, 0, rowLines[0], y});
            y += rowHeight(-1, rowLines[0]);
        }
    };
    const auto place = [&](qsizetype row) {
        const double lineHeight = (row < 0 ? *header : *body).metrics.height();
        const int lines = rowLines[size_t(row + 1)];
        const double height = rowHeight(row, lines);
        const double pageRoom = usableHeight - (repeatHeader ? rowHeight(-1, rowLines[0]) : 0.0);
        if (y + height > bodyBottom && rowOnPage && height <= pageRoom)
            startPage();
        int first = 0;
        while (first < lines) {
            int fit = int(std::floor((bodyBottom - y - 2 * kCellPadding) / lineHeight));
            if (fit < 1 && rowOnPage) {
                startPage();
                continue;
            }
            fit = std::max(fit, 1);
            const int count = std::min(fit, lines - first);
            pages.last().append(RowSlice{row, first, count, y});
            y += count * lineHeight + 2 * kCellPadding;
            first += count;
            rowOnPage = true;
            if (first < lines)
                startPage();
        }
    };
    if (columnCount > 0) {
        layoutRow(-1);
        if (rowHeight(-1, rowLines[0]) <= usableHeight / 3) {
            pages.last().append(RowSlice{-1, 0, rowLines[0], y});
            y += rowHeight(-1, rowLines[0]);
            repeatHeader = true;
        } else {
            place(-1);
        }
        for (qsizetype r = 0; r < rows.size(); ++r) {
            layoutRow(r);
            place(r);
            report(r + 1);
        }
    }

    QPainter painter;
    if (!painter.begin(&writer))
        throw qv::Error::of(QStringLiteral("Não foi possível iniciar o PDF."));
    const QPen borderPen(Qt::black, kBorderWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    const int pageCount = int(pages.size());
    qint64 painted = 0;
    for (int p = 0; p < pageCount; ++p) {
        if (p > 0 && !writer.newPage())
            throw qv::Error::of(QStringLiteral("Não foi possível criar a página %1 do PDF.").arg(p + 1));

        painter.setPen(Qt::black);
        painter.setFont(titleText.font);
        painter.drawText(QRectF(kPageMargin, kPageMargin, contentWidth, titleHeight),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, title);

        painter.setPen(kFooterGrey);
        painter.setFont(footer.font);
        painter.drawText(QRectF(kPageMargin, bodyBottom + kFooterTopMargin, contentWidth, footer.metrics.height()),
                         Qt::AlignRight | Qt::AlignTop,
                         QStringLiteral("Página %1 de %2").arg(p + 1).arg(pageCount));

        for (const RowSlice &slice : pages.at(p)) {
            TextMetrics &m = slice.row < 0 ? *header : *body;
            const double lineHeight = m.metrics.height();
            const double height = slice.lineCount * lineHeight + 2 * kCellPadding;
            const auto &cells = cellLines[size_t(slice.row + 1)];
            painter.setFont(m.font);
            painter.setPen(Qt::black);
            double x = kPageMargin;
            for (qsizetype c = 0; c < columnCount; ++c) {
                const QStringList &lines = cells[size_t(c)];
                const int last = std::min(int(lines.size()), slice.firstLine + slice.lineCount);
                for (int l = slice.firstLine; l < last; ++l) {
                    const QPointF topLeft(x + kCellPadding, slice.top + kCellPadding + (l - slice.firstLine) * lineHeight);
                    m.drawLine(painter, topLeft, lines.at(l));
                }
                x += widths[size_t(c)];
            }
            painter.setPen(borderPen);
            painter.setBrush(Qt::NoBrush);
            x = kPageMargin;
            for (qsizetype c = 0; c < columnCount; ++c) {
                painter.drawRect(QRectF(x, slice.top, widths[size_t(c)], height));
                x += widths[size_t(c)];
            }
            if (slice.row >= 0 && slice.firstLine + slice.lineCount >= rowLines[size_t(slice.row + 1)])
                report(qint64(rows.size()) + ++painted);
        }
    }
    if (!painter.end())
        throw qv::Error::of(QStringLiteral("Não foi possível concluir o PDF."));
}

qv::VoidFuture convertJsonToExcel(const QList<DisplayRow> &rows, const QString &sheetName, const QString &fileName)
{
    SaveRequest request;
    request.dialogTitle = QStringLiteral("Escolha o local para salvar o arquivo Excel");
    request.suggestedName = fileName + QStringLiteral(".xlsx");
    request.savedMessage = QStringLiteral("Arquivo Excel salvo em: ");
    request.progressLabel = QStringLiteral("Gerando planilha...");
    request.writer = [rows, sheetName](QIODevice &out, const SaveProgress &progress) {
        writeExcelWorkbook(out, rows, sheetName, progress);
    };
    return saveFileThroughDialog(request);
}

qv::VoidFuture convertJsonToPdf(const QList<DisplayRow> &rows, const QString &title)
{
    SaveRequest request;
    request.dialogTitle = QStringLiteral("Escolha o local para salvar o arquivo PDF");
    request.suggestedName = title + QStringLiteral(".pdf");
    request.savedMessage = QStringLiteral("Arquivo PDF salvo em: ");
    request.progressLabel = QStringLiteral("Gerando PDF...");
    request.writer = [rows, title](QIODevice &out, const SaveProgress &progress) {
        writePdfTable(out, rows, title, progress);
    };
    return saveFileThroughDialog(request);
}
