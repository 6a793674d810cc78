// Spreadsheet and PDF exports of a large register table, and how long the UI thread is kept from
// its events while one runs. Run with QT_QPA_PLATFORM=offscreen.

#include "functions/save_dialog.h"
#include "functions/utils_functions_export.h"
#include "functions/utils_functions_images.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Every cell derives from the row index, so equal counts give equal tables. Row 0 gets "7;Trator
// de esteira" and "0;Desligado", row 1 "3;Escavadeira" and "1;Ligado".
QList<DisplayRow> tableRows(int count)
{
    QList<DisplayRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        DisplayRow r;
        r.insert("Equipamento", QString("Escavadeira hidráulica %1").arg(i));
        r.insert("Tipo", i % 3 ? "3;Escavadeira" : "7;Trator de esteira");
        r.insert("Módulo", QString("MD-%1").arg(100000 + i));
        r.insert("Horímetro", 1000.0 + i * 0.25);
        r.insert("Local", QString("Obra %1 - Frente de serviço").arg(i % 17));
        // The number before the semicolon grows by one per row while the minute shown wraps after
        // 60: rows 0 and 60 both show 07:00 but differ in that number.
        r.insert("Início", QString("%1;12/03/2024 07:%2").arg(1710237600 + i).arg(i % 60, 2, 10, QChar('0')));
        r.insert("Fim", QString("%1;12/03/2024 17:%2").arg(1710273600 + i).arg(i % 60, 2, 10, QChar('0')));
        r.insert("Status", i % 5 ? "1;Ligado" : "0;Desligado");
        r.insert("CustomActionsButtons", qv::Value());
        rows << r;
    }
    return rows;
}

// Built on the first call and kept until the program ends, so the export benchmarks can share it
// by reference. They fetch it before their timed loop, which keeps the building out of the
// figures.
const QList<DisplayRow> &fiftyThousand()
{
    static const QList<DisplayRow> rows = tableRows(50000);
    return rows;
}

// Writes into memory, so disk speed plays no part, and makes the rows before the timed loop.
void BM_ExcelWorkbook(benchmark::State &state)
{
    const QList<DisplayRow> rows = tableRows(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        writeExcelWorkbook(buffer, rows, "Monitoramento");
        // Overwritten in each iteration: MB is the size of one workbook, not the sum of them.
        bytes = out.size();
    }
    // The library multiplies the row count by the iterations and divides by the measured time:
    // 1000 rows in 3 iterations taking 1.5 s give 2000 rows/s.
    state.counters["rows/s"] = benchmark::Counter(double(rows.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_ExcelWorkbook)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PdfTable(benchmark::State &state)
{
    const QList<DisplayRow> rows = tableRows(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        writePdfTable(buffer, rows, "Drovika - Monitoramento Operacional");
        bytes = out.size();
    }
    state.counters["rows/s"] = benchmark::Counter(double(rows.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_PdfTable)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(2);

// A whole export through the save dialog as a page starts it, with a 5 ms timer on the UI thread:
// the longest gap between two ticks is how long the window could not repaint or take input.
template<class Start>
void exportWithUiTimer(benchmark::State &state, Start start)
{
    // Must outlive the loop, as each export is given a path inside it; the directory is deleted
    // when the function returns.
    QTemporaryDir dir;
    auto dialog = std::make_shared<FixedSaveFileDialog>(dir.filePath("export.out"));
    SaveFileDialog::install(dialog);
    double worstGapMs = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        sinceTick.start();
        double worst = 0;
        // Declared after the values its handler captures by reference, so the timer is destroyed
        // before them.
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // Ticks at 5, 10 and 90 ms give a worst gap of 80 ms. The interval itself is included,
            // so even an idle thread shows about 5 ms.
            worst = std::max(worst, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        timer.start();
        // Ticks arrive only while this thread handles events, so time that start() itself takes
        // before returning counts towards the next gap.
        const qv::VoidFuture done = start();
        done.waitForFinished(600000);
        timer.stop();
        worstGapMs = std::max(worstGapMs, worst);
        if (done.hasError())
            state.SkipWithError(done.error().message.toStdString().c_str());
    }
    // Uninstalled before the temporary directory goes, so later code does not export to a deleted
    // path. The local pointer keeps the dialog alive for the progress count below.
    SaveFileDialog::install(nullptr);
    state.counters["ui_max_gap_ms"] = worstGapMs;
    state.counters["progress_updates"] = double(dialog->progress().size());
}

// The same timer with nothing else to do for a second: what the machine's own scheduling costs.
void BM_IdleUiTimer(benchmark::State &state)
{
    exportWithUiTimer(state, [] {
        qv::VoidPromise done;
        // The timer's handler owns a copy of the promise, since it runs after this function has
        // returned the future.
        QTimer::singleShot(1000, [done] { done.resolve({}); });
        return done.future();
    });
}
// Real time is reported because the second is spent waiting, which costs hardly any processor
// time.
BENCHMARK(BM_IdleUiTimer)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ExcelExportUiResponsiveness(benchmark::State &state)
{
    const auto &rows = fiftyThousand();
    exportWithUiTimer(state, [&] { return convertJsonToExcel(rows, "Monitoramento", "Drovika - Monitoramento"); });
}
BENCHMARK(BM_ExcelExportUiResponsiveness)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PdfExportUiResponsiveness(benchmark::State &state)
{
    const auto &rows = fiftyThousand();
    exportWithUiTimer(state, [&] { return convertJsonToPdf(rows, "Drovika - Monitoramento"); });
}
BENCHMARK(BM_PdfExportUiResponsiveness)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_QrSheet(benchmark::State &state)
{
    // Paired by index: code EQP-5 belongs to label TR-5.
    QStringList codes, labels;
    for (int i = 0; i < state.range(0); ++i) {
        codes << QString("EQP-%1").arg(i);
        labels << QString("TR-%1").arg(i);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(qrCodesPdf(codes, labels, true));
}
BENCHMARK(BM_QrSheet)->Arg(18)->Arg(180)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is constructed, because that is when Qt picks its platform plugin. A
    // value already in the environment wins; an empty one counts as unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
