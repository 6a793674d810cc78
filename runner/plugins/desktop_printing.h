#pragma once

#include <qv/host.h>

#include <QPageRanges>
#include <QPointer>
#include <QWidget>

#include <memory>

class QPrinter;

// What the accepted print dialog chose, as the print service takes it.
struct PrintRequest
{
    // The print queue; for a queue instance the name is "queue/instance".
    QString printerName;
    // The file named by "print to file"; empty when printing on a printer.
    QString outputFile;
    QString jobName;
    int copies = 1;
    // Empty for every page.
    QPageRanges pages;

    static PrintRequest of(const QPrinter &printer);
};

// Hands a PDF document to the system print service as one job, untouched: the service (and the
// printer) lay it out, so its text stays text and its size does not grow with the printer's
// resolution.
class PrintJobSink
{
public:
    virtual ~PrintJobSink() = default;
    // Throws qv::Error with the service's reason when the job is refused. Called off the UI thread.
    virtual void submit(const PrintRequest &request, const QByteArray &pdf) = 0;
};

// The system print service's own sink; null where the system has none (then pages are drawn).
std::shared_ptr<PrintJobSink> systemPrintJobSink();

// The fallback where no print service takes PDF jobs: the pages are drawn on the printer as
// pictures of at most 300 dpi, one page at a time and in bands, so memory stays bounded by a part
// of one page whatever the printer's resolution. Throws qv::Error.
void drawPdfPages(const QByteArray &pdf, QPrinter &printer, const QPageRanges &pages);

class DesktopPrinting : public qv::PrintingPlugin
{
    Q_OBJECT
public:
    explicit DesktopPrinting(QWidget *window, QObject *parent = nullptr,
                             std::shared_ptr<PrintJobSink> sink = systemPrintJobSink());
    qv::Future<bool> layoutPdf(LayoutCallback onLayout, const QString &jobName) override;

    // Sends the document where the request points: the file it names, the print service, or,
    // without one, drawn on `printer`. Runs off the UI thread; a failure is also written to the
    // console, the only place the outcome of printing is told.
    qv::VoidFuture deliver(const PrintRequest &request, std::shared_ptr<QPrinter> printer, const QByteArray &pdf);

private:
    QPointer<QWidget> m_window;
    std::shared_ptr<PrintJobSink> m_sink;
};
