#include "plugins/desktop_printing.h"

#include "screens/logTecnico/report_form_fixture.h"
#include "support/test_support.h"

#include <qv/console.h>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class RecordingSink : public PrintJobSink
{
public:
    void submit(const PrintRequest &request, const QByteArray &pdf) override
    {
        requests << request;
        documents << pdf;
        if (!refusal.isEmpty())
            throw qv::Error::of(refusal);
    }

    QList<PrintRequest> requests;
    QList<QByteArray> documents;
    QString refusal;
};

template<class T>
T waitFor(const qv::Future<T> &future, const std::string &what)
{
    qvtest::waitUntil([&] { return future.isFinished(); }, 30000);
    EXPECT_TRUE(future.isFinished()) << what;
    return future.isFinished() && future.hasValue() ? future.value() : T{};
}

QPrintDialog *openedDialog()
{
    QPrintDialog *opened = nullptr;
    qvtest::waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QPrintDialog *>(w); dialog && dialog->isVisible())
                opened = dialog;
        }
        return opened != nullptr;
    });
    return opened;
}

// Picks "print to file" in the open dialog and names the file.
void chooseFile(QPrintDialog *dialog, const QString &path)
{
    auto *printers = dialog->findChild<QComboBox *>(QStringLiteral("printers"));
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("filename"));
    ASSERT_TRUE(printers && name);
    printers->setCurrentIndex(printers->count() - 1); // the file entry closes the list
    name->setText(path);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int pageCount(const QByteArray &pdf)
{
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    return document.status() == QPdfDocument::Status::Ready ? document.pageCount() : -1;
}

// A page drawn at 72 dpi in grey, on white.
QImage pagePicture(const QByteArray &pdf, int page)
{
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    // One size for every paper: a PDF printer may round the page to its own A4.
    QImage picture(QSize(298, 421), QImage::Format_ARGB32);
    picture.fill(Qt::white);
    QPainter(&picture).drawImage(0, 0, document.render(page, picture.size()));
    return picture.convertToFormat(QImage::Format_Grayscale8);
}

// Mean difference of grey levels between two pictures of the same size (0 when alike).
double difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x]));
    }
    return sum / (a.width() * a.height());
}

QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

class Printing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qv::Console::setSink([this](const QString &line) { console << line; });
    }
    void TearDown() override { qv::Console::setSink({}); }

    QStringList console;
};

} // namespace

TEST_F(Printing, ThePrintServiceGetsThePreviewsBytesWithTheDialogsCopiesAndPages)
{
    auto sink = std::make_shared<RecordingSink>();
    DesktopPrinting printing(nullptr, nullptr, sink);
    const QByteArray pdf = reportFormOf(3);
    PrintRequest request;
    request.printerName = QStringLiteral("Sala/duplex");
    request.jobName = QStringLiteral("Pré-visualização");
    request.copies = 2;
    request.pages.addRange(2, 3);
    waitFor(printing.deliver(request, std::make_shared<QPrinter>(), pdf), "delivery");
    ASSERT_EQ(sink->documents.size(), 1);
    EXPECT_EQ(sink->documents.first(), pdf);
    EXPECT_EQ(sink->requests.first().printerName, QStringLiteral("Sala/duplex"));
    EXPECT_EQ(sink->requests.first().copies, 2);
    EXPECT_EQ(sink->requests.first().pages.toString(), QStringLiteral("2-3"));
    EXPECT_TRUE(console.isEmpty()) << console.join(u'\n').toStdString();
}

TEST(PrintRequest, TakesTheDialogsFileCopiesAndPages)
{
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QStringLiteral("/tmp/form.pdf"));
    printer.setDocName(QStringLiteral("Pré-visualização"));
    printer.setCopyCount(3);
    QPageRanges pages;
    pages.addRange(1, 2);
    pages.addPage(4);
    printer.setPageRanges(pages);
    printer.setPrintRange(QPrinter::PageRange);
    const PrintRequest chosen = PrintRequest::of(printer);
    EXPECT_EQ(chosen.outputFile, QStringLiteral("/tmp/form.pdf"));
    EXPECT_TRUE(chosen.printerName.isEmpty());
    EXPECT_EQ(chosen.jobName, QStringLiteral("Pré-visualização"));
    EXPECT_EQ(chosen.copies, 3);
    EXPECT_EQ(chosen.pages.toString(), QStringLiteral("1-2,4"));

    // "All pages" in the dialog leaves the range empty, whatever was typed before.
    printer.setPrintRange(QPrinter::AllPages);
    EXPECT_TRUE(PrintRequest::of(printer).pages.isEmpty());
}

TEST_F(Printing, PrintToFileWritesThePreviewsBytesUnchanged)
{
    auto sink = std::make_shared<RecordingSink>();
    DesktopPrinting printing(nullptr, nullptr, sink);
    const QByteArray pdf = reportFormOf(2);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("form.pdf"));
    QList<QSizeF> asked;
    auto outcome = printing.layoutPdf(
        [&](const QSizeF &format) {
            asked << format;
            return pdf;
        },
        QStringLiteral("Pré-visualização"));
    QPrintDialog *dialog = openedDialog();
    ASSERT_NE(dialog, nullptr);
    chooseFile(dialog, path);
    dialog->accept();
    EXPECT_TRUE(waitFor(outcome, "print to file"));
    EXPECT_EQ(fileBytes(path), pdf);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_FALSE(asked.first().isEmpty());
    EXPECT_TRUE(sink->documents.isEmpty());
    EXPECT_TRUE(console.isEmpty()) << console.join(u'\n').toStdString();
}

TEST_F(Printing, ACancelledDialogPrintsNothing)
{
    auto sink = std::make_shared<RecordingSink>();
    DesktopPrinting printing(nullptr, nullptr, sink);
    int laidOut = 0;
    auto outcome = printing.layoutPdf(
        [&](const QSizeF &) {
            ++laidOut;
            return QByteArray();
        },
        QStringLiteral("Pré-visualização"));
    QPrintDialog *dialog = openedDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_FALSE(waitFor(outcome, "cancel"));
    EXPECT_FALSE(outcome.hasError());
    EXPECT_EQ(laidOut, 0);
    EXPECT_TRUE(sink->documents.isEmpty());
}

// A refused job and a file that cannot be written: the delivery fails, and the console, the only
// place the outcome of printing is told, names the job and the reason.
TEST_F(Printing, AFailedJobFailsAndIsWrittenToTheConsole)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QString printer;
        QString file;
        QString expected;
    };
    const QList<Case> cases{
        {"refused by the printer", QStringLiteral("Sala"), {}, QStringLiteral("sem papel")},
        {"file in a missing folder", {}, dir.filePath(QStringLiteral("no/such/folder/form.pdf")),
         QStringLiteral("no/such/folder/form.pdf")},
    };
    for (const Case &c : cases) {
        console.clear();
        auto sink = std::make_shared<RecordingSink>();
        sink->refusal = QStringLiteral("a impressora \"Sala\" recusou o trabalho: sem papel");
        DesktopPrinting printing(nullptr, nullptr, sink);
        PrintRequest request;
        request.printerName = c.printer;
        request.outputFile = c.file;
        request.jobName = QStringLiteral("Pré-visualização");
        auto done = printing.deliver(request, std::make_shared<QPrinter>(), reportFormOf(1));
        waitFor(done, c.name);
        qvtest::waitIdle();
        EXPECT_TRUE(done.hasError()) << c.name;
        ASSERT_EQ(console.size(), 1) << c.name;
        EXPECT_TRUE(console.first().contains(QStringLiteral("Pré-visualização")) && console.first().contains(c.expected))
            << console.first().toStdString();
    }
}

// The machine's print service with a PDF printer named "PDF" (cups-pdf), where there is one.
TEST_F(Printing, ARealJobReachesTheSystemsPdfPrinterWithItsPageRange)
{
    int status = -1;
    run(QStringLiteral("lpstat"), {QStringLiteral("-p"), QStringLiteral("PDF")}, &status);
    if (status != 0)
        GTEST_SKIP() << "no print service with a printer named PDF on this machine (lpstat -p PDF failed): "
                        "the real print job is not tried";
    auto sink = systemPrintJobSink();
    ASSERT_NE(sink, nullptr);
    const QDir out(QDir::homePath() + QStringLiteral("/PDF"));
    const QString title = QStringLiteral("qvprint%1").arg(QRandomGenerator::global()->generate());
    PrintRequest request;
    request.printerName = QStringLiteral("PDF");
    request.jobName = title;
    request.pages.addPage(2);
    const QByteArray form = reportFormOf(3);
    sink->submit(request, form);

    QString printed;
    qvtest::waitUntil([&] {
        const QStringList found = out.entryList({title + QLatin1Char('*')}, QDir::Files);
        if (!found.isEmpty() && QFileInfo(out.filePath(found.first())).size() > 0)
            printed = out.filePath(found.first());
        return !printed.isEmpty();
    }, 30000);
    ASSERT_FALSE(printed.isEmpty()) << "no output of job " << title.toStdString() << " in " << out.path().toStdString();
    // The printer writes the file in steps: it is whole once its end-of-file marker is there.
    ASSERT_TRUE(qvtest::waitUntil([&] { return fileBytes(printed).trimmed().endsWith("%%EOF"); }, 30000))
        << printed.toStdString();
    // The PDF printer distils the job again, so its text cannot be read back: the one page it
    // printed looks like the form's page 2, not like its pages 1 and 3.
    const QByteArray output = fileBytes(printed);
    ASSERT_EQ(pageCount(output), 1);
    const QImage page = pagePicture(output, 0);
    QList<double> distances;
    for (int i = 0; i < 3; ++i)
        distances << difference(page, pagePicture(form, i));
    EXPECT_LT(distances.at(1), distances.at(0)) << distances.at(0) << " " << distances.at(1) << " " << distances.at(2);
    EXPECT_LT(distances.at(1), distances.at(2)) << distances.at(0) << " " << distances.at(1) << " " << distances.at(2);
    QFile::remove(printed);
}

// Runs only as the child of the memory check below: draws the form it is given on a 1200 dpi
// printer writing a file, then reports its own peak memory.
TEST(PrintFallbackChild, DrawsTheGivenForm)
{
    const QString source = qEnvironmentVariable("QV_FALLBACK_FORM");
    if (source.isEmpty())
        GTEST_SKIP() << "run by PrintFallback.PeakMemoryOfATwoPageFormStaysUnder100MB";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(qEnvironmentVariable("QV_FALLBACK_OUT"));
    printer.setResolution(1200);
    printer.setPageSize(QPageSize(QPageSize::A4));
    drawPdfPages(fileBytes(source), printer, {});
    QFile status(QStringLiteral("/proc/self/status"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch peak = QRegularExpression(QStringLiteral("VmHWM:\\s*(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    ASSERT_TRUE(peak.hasMatch());
    std::printf("peak-kB=%s\n", qPrintable(peak.captured(1)));
}

TEST(PrintFallback, PeakMemoryOfATwoPageFormStaysUnder100MB)
{
    QTemporaryDir dir;
    const QString form = dir.filePath(QStringLiteral("form.pdf"));
    const QString out = dir.filePath(QStringLiteral("printed.pdf"));
    {
        QFile file(form);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reportFormOf(2));
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_FALLBACK_FORM"), form);
    env.insert(QStringLiteral("QV_FALLBACK_OUT"), out);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PrintFallbackChild.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    const QRegularExpressionMatch peak = QRegularExpression(QStringLiteral("peak-kB=(\\d+)")).match(output);
    ASSERT_TRUE(peak.hasMatch()) << output.toStdString();
    const double megabytes = peak.captured(1).toDouble() / 1024;
    std::printf("fallback peak memory, 2-page form at 1200 dpi: %.1f MB\n", megabytes);
    EXPECT_LT(megabytes, 100);

    // Both pages arrive, each looking like its own page of the form, as pictures of at most 300 dpi.
    const QByteArray printed = fileBytes(out);
    const QByteArray original = fileBytes(form);
    ASSERT_EQ(pageCount(printed), 2);
    for (int page : {0, 1}) {
        const double same = difference(pagePicture(printed, page), pagePicture(original, page));
        const double other = difference(pagePicture(printed, page), pagePicture(original, 1 - page));
        EXPECT_LT(same, other) << "page " << page + 1;
        EXPECT_LT(same, 1.0) << "page " << page + 1;
    }
    const QStringList images = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), out}).split(u'\n').mid(2);
    int pictures = 0;
    for (const QString &line : images) {
        const QStringList cells = line.split(u' ', Qt::SkipEmptyParts);
        if (cells.size() < 14)
            continue;
        ++pictures;
        EXPECT_LE(cells.at(12).toInt(), 301) << line.toStdString();
        EXPECT_LE(cells.at(13).toInt(), 301) << line.toStdString();
    }
    EXPECT_GT(pictures, 0);
}
