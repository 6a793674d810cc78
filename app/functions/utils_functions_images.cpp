#include "functions/utils_functions_images.h"

#include "functions/save_dialog.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const QString kQrFailure = QStringLiteral("Failed to generate QR Code");

// The gap left between neighbouring modules, in pixels.
constexpr double kModuleGap = 0.25;
// White modules around the code that readers need to find it, whatever surface the label is on.
constexpr int kQuietModules = 4;
constexpr int kQrPictureSize = 200;

// Sheet geometry in points (the writer runs at 72 dots per inch). A row's share of the page is
// about 121 points: the 98-point code, its pads and one 10-point caption line fit in it unscaled.
constexpr double kSheetMargin = 56.69; // 2 cm
constexpr double kRowAllowance = 120.0;
constexpr double kCellGap = 3.0;      // at each side of a cell, inside its column
constexpr double kCellRadius = 2.0;
constexpr double kFramePad = 1.5;     // the cell's colour above the white square
constexpr double kWhitePad = 3.5;     // white around the picture, whose own quiet zone follows
constexpr double kPictureSide = 98.0;
constexpr double kCaptionGap = 0.0;
constexpr double kCaptionPad = 4.0;   // at the caption's sides
constexpr double kBottomPad = 1.5;
constexpr double kLabelPoints = 10.0;
const QColor kLabelGrey(158, 158, 158);

struct QrCodeDeleter
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

QPageLayout a4Portrait()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

QFont labelFont()
{
    QFont font(QStringList{QStringLiteral("Roboto"), QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(kLabelPoints);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// One label cell in its own coordinates: the cell's box, the white square with the picture, and the
// caption lines under it. The picture is never drawn smaller than kPictureSide.
struct LabelCell
{
    QImage picture;
    QStringList lines;
    double width = 0;
    double lineHeight = 0;

    static double squareSide() { return kPictureSide + 2 * kWhitePad; }
    static double fixedHeight() { return kFramePad + squareSide() + kCaptionGap + kBottomPad; }
    static double captionWidth(double cellWidth) { return cellWidth - 2 * kCaptionPad; }
    double height() const { return fixedHeight() + lines.size() * lineHeight; }

    void paint(QPainter &painter, bool framed, const QFont &font) const
    {
        const QColor cellColour = framed ? QColor(Qt::black) : QColor(Qt::white);
        painter.setPen(Qt::NoPen);
        painter.setBrush(cellColour);
        painter.drawRoundedRect(QRectF(0, 0, width, height()), kCellRadius, kCellRadius);

        const QRectF square((width - squareSide()) / 2, kFramePad, squareSide(), squareSide());
        painter.setBrush(Qt::white);
        painter.drawRect(square);
        const QRectF box = square.adjusted(kWhitePad, kWhitePad, -kWhitePad, -kWhitePad);
        painter.drawImage(box, picture);

        painter.setFont(font);
        painter.setPen(framed ? QColor(Qt::white) : kLabelGrey);
        const double top = square.bottom() + kCaptionGap;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRectF lineBox(kCaptionPad, top + i * lineHeight, captionWidth(width), lineHeight);
            painter.drawText(lineBox, Qt::AlignHCenter | Qt::AlignTop, lines.at(i));
        }
    }
};

} // namespace

QStringList wrapLabelLines(const QString &text, const QFont &font, double width, QPaintDevice *device, int maxLines)
{
    QStringList lines;
    QTextOption option;
    // A limited caption breaks between words only; an unlimited one also inside a word too long
    // for a line.
    option.setWrapMode(maxLines > 0 ? QTextOption::WordWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QFontMetricsF metrics(font, device);
    qsizetype firstTooWide = -1;
    // Where each line starts in the caption, so that the rest of it can be taken as it stands.
    QList<qsizetype> starts;
    QString flat = text;
    flat.replace(u'\r', u' ');
    qsizetype offset = 0;
    for (const QString &paragraph : flat.split(u'\n')) {
        QTextLayout layout(paragraph, font, device);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const QString shown = paragraph.mid(line.textStart(), line.textLength()).trimmed();
            if (firstTooWide < 0 && metrics.horizontalAdvance(shown) > width + 0.01)
                firstTooWide = lines.size();
            lines.append(shown);
            starts.append(offset + line.textStart());
        }
        layout.endLayout();
        offset += paragraph.size() + 1;
    }
    if (lines.isEmpty())
        lines.append(QString());
    if (maxLines <= 0 || (lines.size() <= maxLines && firstTooWide < 0))
        return lines;
    // What does not fit goes on the last line it can use, elided at its end.
    qsizetype last = maxLines - 1;
    if (firstTooWide >= 0)
        last = std::min(last, firstTooWide);
    const QString rest = flat.mid(starts.at(last)).replace(u'\n', u' ').simplified();
    lines = lines.mid(0, last);
    lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
    return lines;
}

int qrRowsPerPage()
{
    const double available = QPageSize(QPageSize::A4).sizePoints().height() - 2 * kSheetMargin;
    return std::max(1, int(std::floor(available / kRowAllowance)));
}

QrModules encodeQrCode(const QString &text)
{
    const QByteArray data = text.toUtf8();
    std::unique_ptr<QRcode, QrCodeDeleter> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char *>(data.constData()), 0, QR_ECLEVEL_L));
    if (!code)
        throw qv::Error::of(kQrFailure);
    QrModules modules;
    modules.width = code->width;
    modules.dark.resize(qsizetype(code->width) * code->width);
    for (qsizetype i = 0; i < modules.dark.size(); ++i)
        modules.dark[i] = char(code->data[i] & 1);
    return modules;
}

QImage paintQrCode(const QrModules &modules, int size, const QColor &colour)
{
    const int n = modules.width;
    // Modules are laid out on half-pixel steps, rounded down so that the code and its quiet zone
    // never overflow the picture, and centred in it: the margin is at least the quiet zone.
    const int span = n + 2 * kQuietModules;
    const double module = std::floor((size - kModuleGap * (span - 1)) / span * 2) / 2;
    const double step = module + kModuleGap;
    const double inset = (size - (module * n + kModuleGap * (n - 1))) / 2;

    // Opaque white: a label laid on a dark surface keeps its quiet zone.
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);

    const auto inFinder = [n](int x, int y) {
        return (x < 7 && y < 7) || (x >= n - 7 && y < 7) || (x < 7 && y >= n - 7);
    };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (modules.dark.at(qsizetype(y) * n + x) && !inFinder(x, y))
                painter.drawRect(QRectF(inset + x * step, inset + y * step, module, module));
        }
    }
    // Finder patterns are drawn whole, without the gaps between their modules.
    for (const QPoint origin : {QPoint(0, 0), QPoint(n - 7, 0), QPoint(0, n - 7)}) {
        const QRectF outer(inset + origin.x() * step, inset + origin.y() * step, 7 * module + 6 * kModuleGap,
                           7 * module + 6 * kModuleGap);
        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addRect(outer);
        ring.addRect(outer.adjusted(step, step, -step, -step));
        painter.drawPath(ring);
        painter.drawRect(outer.adjusted(2 * step, 2 * step, -2 * step, -2 * step));
    }
    painter.end();
    return image;
}

QImage qrCodeImage(const QString &text, int size)
{
    return paintQrCode(encodeQrCode(text), size);
}

QByteArray qrCodePng(const QString &text)
{
    const QImage image = qrCodeImage(text);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw qv::Error::of(kQrFailure);
    return png;
}

QByteArray qrCodesPdf(const QStringList &codes, const QStringList &labels, bool framed)
{
    // Every code is encoded before anything is drawn, so one that cannot be fails the whole sheet;
    // the pictures are painted only as their cells are, which keeps a long list from holding them all.
    QList<QrModules> encoded;
    encoded.reserve(codes.size());
    for (const QString &code : codes)
        encoded.append(encodeQrCode(code));

    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageLayout(a4Portrait());
    writer.setCreator(QStringLiteral("Quorvane Valdomar"));

    const QFont font = labelFont();
    const QFontMetricsF metrics(font, &writer);
    const double pageWidth = writer.width();
    const double contentWidth = pageWidth - 2 * kSheetMargin;
    const double available = writer.height() - 2 * kSheetMargin;
    const int rowsPerPage = qrRowsPerPage();
    const int perPage = rowsPerPage * kQrCodesPerRow;
    // Each row has its share of the page and each code its column; the caption takes the lines the
    // row has room for, so that the code keeps its size.
    const double rowSlot = available / rowsPerPage;
    const double columnWidth = contentWidth / kQrCodesPerRow;
    const double cellWidth = columnWidth - 2 * kCellGap;
    const int captionLines = std::max(1, int(std::floor((rowSlot - LabelCell::fixedHeight()) / metrics.height())));
    const qsizetype pageCount = std::max<qsizetype>(1, (codes.size() + perPage - 1) / perPage);

    QPainter painter;
    if (!painter.begin(&writer))
        throw qv::Error::of(QStringLiteral("Não foi possível iniciar o PDF."));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (qsizetype page = 0; page < pageCount; ++page) {
        if (page > 0 && !writer.newPage())
            throw qv::Error::of(QStringLiteral("Não foi possível criar a página %1 do PDF.").arg(page + 1));
        if (codes.isEmpty())
            break;
        for (int row = 0; row < rowsPerPage; ++row) {
            const double rowTop = kSheetMargin + row * rowSlot;
            for (int column = 0; column < kQrCodesPerRow; ++column) {
                const qsizetype index = page * perPage + row * kQrCodesPerRow + column;
                if (index >= codes.size())
                    continue;
                LabelCell cell;
                cell.picture = paintQrCode(encoded.at(index), kQrPictureSize);
                cell.width = cellWidth;
                cell.lineHeight = metrics.height();
                cell.lines = wrapLabelLines(labels.value(index), font, LabelCell::captionWidth(cellWidth), &writer,
                                            captionLines);
                painter.save();
                painter.translate(kSheetMargin + column * columnWidth + kCellGap,
                                  rowTop + std::max(0.0, (rowSlot - cell.height()) / 2));
                cell.paint(painter, framed, font);
                painter.restore();
            }
        }
    }
    if (!painter.end())
        throw qv::Error::of(QStringLiteral("Não foi possível concluir o PDF."));
    buffer.close();
    return pdf;
}

qv::Future<QByteArray> generateQrCode(const QString &text)
{
    return qv::runAsync([text] { return qrCodePng(text); });
}

qv::Future<QByteArray> generateQRCodesPdf(const QStringList &codes, const QStringList &labels, bool framed)
{
    return qv::runAsync([codes, labels, framed] { return qrCodesPdf(codes, labels, framed); });
}

qv::VoidFuture saveWidgetAsImage(const std::optional<QByteArray> &bytes, const QString &dialogTitle,
                                 const QString &suggestedName)
{
    if (!bytes)
        return qv::VoidFuture::resolved({});
    SaveRequest request;
    request.dialogTitle = dialogTitle;
    request.suggestedName = suggestedName;
    request.savedMessage = QStringLiteral("Arquivo salvo em: ");
    request.progressLabel = QStringLiteral("Salvando arquivo...");
    request.writer = [data = *bytes](QIODevice &out, const SaveProgress &progress) {
        if (out.write(data) != data.size())
            throw qv::Error::of(QStringLiteral("Não foi possível gravar o arquivo: %1").arg(out.errorString()));
        progress(1, 1);
    };
    return saveFileThroughDialog(request);
}
