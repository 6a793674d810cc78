/*
 * Shows the print dialog, asks the application for a PDF laid out for the chosen paper, and
 * delivers it. Delivery goes to a file, to a print job sink, or, when there is no sink, through
 * drawing the pages with QPainter. The dialog's choices are copied into a PrintRequest first, and
 * the delivery runs asynchronously on its own copies. Failures travel as thrown qv::Error values.
 */
#include "desktop_printing.h"

#include <qv/console.h>

#include <QBuffer>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>

#ifdef QV_HAVE_CUPS
#include <cups/cups.h>
#endif

#include <algorithm>
#include <cmath>

namespace {

// Fine enough for print, coarse enough that one page's picture stays small.
constexpr int kFallbackDpi = 300;
// Height of one band of a page's picture: about 2.5 MB at 300 dpi on A4.
constexpr int kBandPixels = 256;

#ifdef QV_HAVE_CUPS
// Sends the PDF to CUPS as it is, without rendering it here. The job is created first, then the
// document is started, written and finished, and a failure at any step throws.
class CupsJobSink : public PrintJobSink
{
public:
    void submit(const PrintRequest &request, const QByteArray &pdf) override
    {
        // Splits a queue instance at the first slash: "office/draft" gives the queue "office" and
        // the instance "draft". Without a slash the instance is empty.
        const QString name = request.printerName.section(QLatin1Char('/'), 0, 0);
        const QString instance = request.printerName.section(QLatin1Char('/'), 1);
        const QByteArray queue = name.toUtf8();
        const QByteArray title = request.jobName.toUtf8();

        cups_option_t *options = nullptr;
        int count = 0;
        count = cupsAddOption("copies", QByteArray::number(std::max(1, request.copies)).constData(), count, &options);
        // An empty range means the whole document, so no option is sent.
        if (!request.pages.isEmpty())
            count = cupsAddOption("page-ranges", request.pages.toString().toUtf8().constData(), count, &options);
        // A queue instance carries the user's own defaults (lpoptions); the dialog's choices win.
        if (cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.constData(),
                                                 instance.isEmpty() ? nullptr : instance.toUtf8().constData())) {
            for (int i = 0; i < dest->num_options; ++i) {
                // An option already set from the dialog is kept; only missing ones are filled in
                // from the queue.
                if (!cupsGetOption(dest->options[i].name, count, options))
                    count = cupsAddOption(dest->options[i].name, dest->options[i].value, count, &options);
            }
            cupsFreeDests(1, dest);
        }

        const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.constData(), title.constData(), count, options);
        // The options are freed before the result is checked, so the throw below doesn't leak
        // them.
        cupsFreeOptions(count, options);
        // CUPS job numbers are positive; 0 reports a failure.
        if (job <= 0)
            throw refused(request);
        if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.constData(), job, title.constData(), CUPS_FORMAT_PDF, 1)
            != HTTP_STATUS_CONTINUE)
            throw refused(request);
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), size_t(pdf.size())) != HTTP_STATUS_CONTINUE) {
            // The started document is closed before the exception leaves, so the shared connection
            // isn't left in the middle of a request.
            cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.constData());
            throw refused(request);
        }
        // IPP success codes lie at or below this value and error codes above it.
        if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE)
            throw refused(request);
    }

private:
    static qv::Error refused(const PrintRequest &request)
    {
        // The text is CUPS's last error, so this must be called right after the failing request.
        return qv::Error::of(QStringLiteral("a impressora \"%1\" recusou o trabalho: %2")
                                 .arg(request.printerName, QString::fromUtf8(cupsLastErrorString())));
    }
};
#endif

void writeFile(const QString &path, const QByteArray &pdf)
{
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed or short
    // write leaves an existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit())
        throw qv::Error::of(QStringLiteral("o arquivo \"%1\" não pôde ser gravado: %2").arg(path, file.errorString()));
}

} // namespace

PrintRequest PrintRequest::of(const QPrinter &printer)
{
    PrintRequest request;
    // Either the file or the printer name is filled in, never both; deliver picks its route by
    // whether the file name is empty.
    if (printer.outputFormat() == QPrinter::PdfFormat)
        request.outputFile = printer.outputFileName();
    else
        request.printerName = printer.printerName();
    request.jobName = printer.docName();
    request.copies = printer.copyCount();
    // Other range modes leave the pages empty, which the later steps read as all pages.
    if (printer.printRange() == QPrinter::PageRange)
        request.pages = printer.pageRanges();
    return request;
}

std::shared_ptr<PrintJobSink> systemPrintJobSink()
{
#ifdef QV_HAVE_CUPS
    return std::make_shared<CupsJobSink>();
#else
    // A null sink makes deliver draw the pages itself.
    return nullptr;
#endif
}

// Renders each chosen page as a picture, band by band, and paints it on the printer. Throws when
// the PDF can't be read, the printer can't be opened or it refuses a new page.
void drawPdfPages(const QByteArray &pdf, QPrinter &printer, const QPageRanges &pages)
{
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready)
        throw qv::Error::of(QStringLiteral("o documento PDF não pôde ser lido"));

    QList<int> chosen;
    for (int page = 0; page < document.pageCount(); ++page) {
        // Ranges count from 1 and the document's pages from 0, so index 0 is tested as page 1.
        if (pages.isEmpty() || pages.contains(page + 1))
            chosen << page;
    }
    // Returns before the painter begins, so a range outside the document starts no print job.
    if (chosen.isEmpty())
        return;
    // A printer that cannot make copies itself gets the pages again.
    const int rounds = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());

    // The document carries its own margins: its pages go on the paper at their true size, centred,
    // and shrink only where the paper is smaller.
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer))
        throw qv::Error::of(QStringLiteral("a impressora \"%1\" não pôde ser aberta").arg(printer.printerName()));
    const QSizeF paper = printer.paperRect(QPrinter::DevicePixel).size();
    // PDF sizes are in points, 72 to the inch. At 600 dpi a point is 8.33 device pixels, so an A4
    // width of 595 points becomes about 4958.
    const double devicePerPoint = printer.resolution() / 72.0;
    // Caps the picture at 300 dpi without enlarging it for coarser printers: 0.5 at 600 dpi, 1 at
    // 203 dpi.
    const double picturePerDevice = std::min<double>(kFallbackDpi, printer.resolution()) / printer.resolution();
    bool first = true;
    // Repeats the whole set, so copies come out collated: 1, 2, 1, 2.
    for (int round = 0; round < rounds; ++round) {
        for (int page : chosen) {
            // Beginning the painter already opened the first page, so a new one is asked for only
            // between pages.
            if (!first && !printer.newPage()) {
                painter.end();
                throw qv::Error::of(QStringLiteral("a impressora não aceitou uma nova página"));
            }
            first = false;
            QSizeF target = document.pagePointSize(page) * devicePerPoint;
            if (target.width() > paper.width() || target.height() > paper.height())
                target = target.scaled(paper, Qt::KeepAspectRatio);
            const QPointF origin((paper.width() - target.width()) / 2, (paper.height() - target.height()) / 2);
            const QSize picture(std::max(1, int(target.width() * picturePerDevice)),
                                std::max(1, int(target.height() * picturePerDevice)));
            // Uses the picture's truncated height, so the last band ends exactly at the bottom of
            // the target area.
            const double scale = target.height() / picture.height();
            for (int top = 0; top < picture.height(); top += kBandPixels) {
                // The last band takes what is left: a picture 3508 pixels high has 13 full bands
                // and one of 180.
                const int height = std::min(kBandPixels, picture.height() - top);
                QPdfDocumentRenderOptions options;
                options.setScaledSize(picture);
                // The page is scaled to the full picture, but only this strip is rendered, which
                // keeps memory use to one band.
                options.setScaledClipRect(QRect(0, top, picture.width(), height));
                const QImage band = document.render(page, QSize(picture.width(), height), options);
                // Neighbouring bands share their device edge, so no seam shows between them.
                const double y0 = std::round(origin.y() + top * scale);
                const double y1 = std::round(origin.y() + (top + height) * scale);
                painter.drawImage(QRectF(origin.x(), y0, target.width(), y1 - y0), band);
            }
        }
    }
    painter.end();
}

DesktopPrinting::DesktopPrinting(QWidget *window, QObject *parent, std::shared_ptr<PrintJobSink> sink)
    : qv::PrintingPlugin(parent), m_window(window), m_sink(std::move(sink))
{
}

// Returns at once with a future: true after delivery, false on cancel, or the delivery's error.
// The printer is shared with the handler because it must outlive this call.
qv::Future<bool> DesktopPrinting::layoutPdf(LayoutCallback onLayout, const QString &jobName)
{
    qv::Promise<bool> outcome;
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(jobName);
    auto *dialog = new QPrintDialog(printer.get(), m_window);
    dialog->setObjectName(QStringLiteral("printDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange
                       | QAbstractPrintDialog::PrintShowPageSize);
    // Shared by both handlers. The dialog is also destroyed after a normal answer, and without
    // this flag that would resolve the outcome as false while delivery may still be running.
    auto answered = std::make_shared<bool>(false);
    connect(dialog, &QDialog::finished, this, [this, outcome, printer, onLayout, answered](int result) {
        *answered = true;
        if (result != QDialog::Accepted) {
            outcome.resolve(false);
            return;
        }
        // The layout callback gets the full paper size in points, margins included, as chosen in
        // the dialog.
        const QByteArray pdf = onLayout(printer->pageLayout().fullRectPoints().size());
        deliver(PrintRequest::of(*printer), printer, pdf)
            .then(this, [outcome](const qv::Unit &) { outcome.resolve(true); },
                  [outcome](const qv::Error &error) { outcome.reject(error); });
    });
    // Closed by anything else (the window going away) counts as a cancel.
    connect(dialog, &QObject::destroyed, this, [outcome, answered] {
        if (!*answered)
            outcome.resolve(false);
    });
    dialog->open();
    return outcome.future();
}

qv::VoidFuture DesktopPrinting::deliver(const PrintRequest &request, std::shared_ptr<QPrinter> printer,
                                        const QByteArray &pdf)
{
    // A local copy lets the task capture the sink instead of this object, so the work doesn't
    // depend on the plugin staying alive.
    std::shared_ptr<PrintJobSink> sink = m_sink;
    qv::VoidFuture done = qv::runAsync([request, printer, pdf, sink]() -> qv::Unit {
        if (!request.outputFile.isEmpty())
            writeFile(request.outputFile, pdf);
        else if (sink)
            sink->submit(request, pdf);
        else
            drawPdfPages(pdf, *printer, request.pages);
        return {};
    });
    // Logs the failure here; the caller gets the same future and handles the error for itself.
    done.then(this, {}, [request](const qv::Error &error) {
        qv::consolePrint(QStringLiteral("Falha ao imprimir \"%1\": %2").arg(request.jobName, error.message));
    });
    return done;
}
