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
#include <QTextLayout>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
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
constexpr double kTextPoints = 12.0;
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

    double longestWordWidth(const QString &text)
    {
        double widest = 0;
        qsizetype start = -1;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const bool boundary = i == text.size() || text.at(i).isSpace();
            if (boundary && start >= 0) {
                widest = std::max(widest, width(QStringView(text).mid(start, i - start)));
                start = -1;
            } else if (!boundary && start < 0) {
                start = i;
            }
        }
        return widest;
    }

    // The lines text takes in a box width wide: broken at word boundaries, inside a word only when
    // the word alone is wider than the box.
    QStringList wrap(const QString &text, double boxWidth)
    {
        if (text.isEmpty())
            return {};
        if (!text.contains(u'\n')) {
            // A clear margin makes the estimate safe; close to the edge the exact width decides.
            const double estimate = width(text);
            if (estimate <= boxWidth - 1.0 || (estimate <= boxWidth + 1.0 && exactWidth(text) <= boxWidth))
                return {text};
        }
        QStringList lines;
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        for (const QString &paragraph : text.split(u'\n')) {
            if (paragraph.isEmpty()) {
                lines.append(QString());
                continue;
            }
            QTextLayout layout(paragraph, font, m_device);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(std::max(boxWidth, 1.0));
                lines.append(paragraph.mid(line.textStart(), line.textLength()));
            }
            layout.endLayout();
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

    TextMetrics body(pdfFont(kTextPoints, false), &writer);
    TextMetrics header(pdfFont(kTextPoints, true), &writer);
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

    std::vector<double> natural(columnCount, 0.0), longestWord(columnCount, 0.0);
    for (qsizetype c = 0; c < columnCount; ++c)
        natural[c] = header.naturalWidth(cellText(-1, c));
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (qsizetype c = 0; c < columnCount; ++c)
            natural[c] = std::max(natural[c], body.naturalWidth(cellText(r, c)));
    }
    double naturalSum = 0;
    for (double &w : natural) {
        w += 2 * kCellPadding;
        naturalSum += std::clamp(w, kMinColumnWidth, contentWidth);
    }
    if (naturalSum > contentWidth) {
        for (qsizetype c = 0; c < columnCount; ++c)
            longestWord[c] = header.longestWordWidth(cellText(-1, c));
        for (qsizetype r = 0; r < rows.size(); ++r) {
            for (qsizetype c = 0; c < columnCount; ++c)
                longestWord[c] = std::max(longestWord[c], body.longestWordWidth(cellText(r, c)));
        }
        for (double &w : longestWord)
            w += 2 * kCellPadding;
    }
    const std::vector<double> widths = columnWidths(natural, longestWord, contentWidth);

    // Every row's cells as wrapped lines, then the rows poured into pages; a row taller than a whole
    // page continues on the next one instead of running off the paper.
    std::vector<std::vector<QStringList>> cellLines(rows.size() + 1);
    std::vector<int> rowLines(rows.size() + 1, 1);
    const auto layoutRow = [&](qsizetype row) {
        TextMetrics &m = row < 0 ? header : body;
        auto &cells = cellLines[size_t(row + 1)];
        cells.resize(size_t(columnCount));
        int lines = 1;
        for (qsizetype c = 0; c < columnCount; ++c) {
            cells[size_t(c)] = m.wrap(cellText(row, c), widths[size_t(c)] - 2 * kCellPadding);
            lines = std::max(lines, int(cells[size_t(c)].size()));
        }
        rowLines[size_t(row + 1)] = lines;
    };

    QList<QList<RowSlice>> pages{{}};
    double y = bodyTop;
    const double usableHeight = bodyBottom - bodyTop;
    const auto place = [&](qsizetype row) {
        const double lineHeight = (row < 0 ? header : body).metrics.height();
        const int lines = rowLines[size_t(row + 1)];
        const double height = lines * lineHeight + 2 * kCellPadding;
        if (y + height > bodyBottom && !pages.last().isEmpty() && height <= usableHeight) {
            pages.append(QList<RowSlice>());
            y = bodyTop;
        }
        int first = 0;
        while (first < lines) {
            int fit = int(std::floor((bodyBottom - y - 2 * kCellPadding) / lineHeight));
            if (fit < 1 && !pages.last().isEmpty()) {
                pages.append(QList<RowSlice>());
                y = bodyTop;
                continue;
            }
            fit = std::max(fit, 1);
            const int count = std::min(fit, lines - first);
            pages.last().append(RowSlice{row, first, count, y});
            y += count * lineHeight + 2 * kCellPadding;
            first += count;
            if (first < lines) {
                pages.append(QList<RowSlice>());
                y = bodyTop;
            }
        }
    };
    if (columnCount > 0) {
        layoutRow(-1);
        place(-1);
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
            TextMetrics &m = slice.row < 0 ? header : body;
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
