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

// Sheet geometry in points (the writer runs at 72 dots per inch).
constexpr double kSheetMargin = 56.69; // 2 cm
constexpr double kRowAllowance = 120.0;
constexpr double kCellMargin = 2.0;
constexpr double kCellRadius = 2.0;
constexpr double kPictureMargin = 5.0;
constexpr double kPictureSide = 98.0;
constexpr double kLabelMargin = 2.0;
constexpr double kLabelWidth = 40.0;
constexpr double kLabelPoints = 10.0;
constexpr double kEmptyBoxSide = 100.0;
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

// One label cell in its own coordinates, before scaling: outer box, white picture square, label strip.
struct LabelCell
{
    QImage picture;
    QStringList lines;
    double lineHeight = 0;

    double labelHeight() const { return lines.size() * lineHeight; }
    double contentWidth() const { return std::max(2 * kPictureMargin + kPictureSide + 2 * kPictureMargin,
                                                  2 * kLabelMargin + kLabelWidth); }
    double pictureHeight() const { return 2 * kPictureMargin + kPictureSide + 2 * kPictureMargin; }
    double width() const { return 2 * kCellMargin + contentWidth(); }
    double height() const { return 2 * kCellMargin + pictureHeight() + 2 * kLabelMargin + labelHeight(); }

    void paint(QPainter &painter, bool framed, const QFont &font) const
    {
        const QColor cellColour = framed ? QColor(Qt::black) : QColor(Qt::white);
        painter.setPen(Qt::NoPen);
        painter.setBrush(cellColour);
        painter.drawRoundedRect(QRectF(kCellMargin, kCellMargin, contentWidth(), height() - 2 * kCellMargin),
                                kCellRadius, kCellRadius);

        const double left = kCellMargin + (contentWidth() - pictureHeight()) / 2;
        const QRectF square(left + kPictureMargin, kCellMargin + kPictureMargin, kPictureSide + 2 * kPictureMargin,
                            kPictureSide + 2 * kPictureMargin);
        painter.setBrush(Qt::white);
        painter.drawRect(square);
        const QRectF box = square.adjusted(kPictureMargin, kPictureMargin, -kPictureMargin, -kPictureMargin);
        QSizeF fitted = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), picture);

        const double labelTop = kCellMargin + pictureHeight() + kLabelMargin;
        const QRectF strip(kCellMargin + (contentWidth() - kLabelWidth) / 2, labelTop, kLabelWidth, labelHeight());
        painter.setBrush(cellColour);
        painter.drawRect(strip);
        painter.setFont(font);
        painter.setPen(framed ? QColor(Qt::white) : kLabelGrey);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRectF lineBox(strip.left() - kLabelMargin, strip.top() + i * lineHeight,
                                 kLabelWidth + 2 * kLabelMargin, lineHeight);
            painter.drawText(lineBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, lines.at(i));
        }
    }
};

} // namespace

QStringList wrapLabelLines(const QString &text, const QFont &font, double width, QPaintDevice *device)
{
    QStringList lines;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QString flat = text;
    flat.replace(u'\r', u' ');
    for (const QString &paragraph : flat.split(u'\n')) {
        QTextLayout layout(paragraph, font, device);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
    }
    if (lines.isEmpty())
        lines.append(QString());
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
    // A label cell is taller than the row allowance; it is scaled down to its share of the page so
    // that every row stays on the paper.
    const double rowSlot = available / rowsPerPage;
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
        double rowTop = kSheetMargin;
        for (int row = 0; row < rowsPerPage; ++row) {
            struct Placed
            {
                std::optional<LabelCell> cell;
                double scale = 1;
                double width = kEmptyBoxSide;
                double height = kEmptyBoxSide;
            };
            Placed placed[kQrCodesPerRow];
            double rowHeight = 0;
            double usedWidth = 0;
            for (int column = 0; column < kQrCodesPerRow; ++column) {
                const qsizetype index = page * perPage + row * kQrCodesPerRow + column;
                Placed &p = placed[column];
                if (index < codes.size()) {
                    LabelCell cell;
                    cell.picture = paintQrCode(encoded.at(index), kQrPictureSize);
                    cell.lineHeight = metrics.height();
                    cell.lines = wrapLabelLines(labels.value(index), font, kLabelWidth, &writer);
                    p.scale = std::min(1.0, rowSlot / cell.height());
                    p.width = cell.width() * p.scale;
                    p.height = cell.height() * p.scale;
                    p.cell = std::move(cell);
                }
                rowHeight = std::max(rowHeight, p.height);
                usedWidth += p.width;
            }
            // Equal space around each cell, the cells centred on the row's height.
            const double space = std::max(0.0, contentWidth - usedWidth) / kQrCodesPerRow;
            double x = kSheetMargin + space / 2;
            for (const Placed &p : placed) {
                if (p.cell) {
                    painter.save();
                    painter.translate(x, rowTop + (rowHeight - p.height) / 2);
                    painter.scale(p.scale, p.scale);
                    p.cell->paint(painter, framed, font);
                    painter.restore();
                }
                x += p.width + space;
            }
            rowTop += rowHeight;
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
