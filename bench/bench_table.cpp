// The register table over a fleet-sized list: shaping records into rows, the list filters, the
// search text, sorting, the menu's rows, and how long the UI thread is held at a stretch.

#include "components/register_table.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_table.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <map>

using qv::RecordMap;
using qv::Value;

namespace {

constexpr int kRows = 50000;

ColumnSpecTable columns()
{
    ColumnSpecTable c;
    c.insert("fleetid", RecordMap{{"label", "Identificação\n(N. Frota, série, TAG...)"}, {"tooltip", ""}});
    c.insert("typeEqui", RecordMap{{"label", "Tipo de\nequip."}, {"tooltip", ""}, {"split", ";"}});
    c.insert("site", RecordMap{{"label", "Localização"}, {"tooltip", ""}});
    c.insert("profile", RecordMap{{"label", "Perfil"}, {"tooltip", ""},
                                  {"value", RecordMap{{"0", "0;Administrativo"}, {"1", "1;Operacional"}}}});
    c.insert("items", RecordMap{{"label", "Itens"}, {"tooltip", ""}, {"sum", "items"}});
    c.insert("DT", RecordMap{{"label", "Data do registro"}, {"tooltip", ""}});
    c.insert("HM", RecordMap{{"label", "Horímetro\nfinal"}, {"tooltip", ""}, {"numeric", true}});
    c.insert("status", RecordMap{{"label", "Status\nda conexão"}, {"tooltip", ""}});
    c.insert("key", RecordMap{{"label", "key"}, {"tooltip", ""}});
    return c;
}

const char *const kTypes[] = {"1;Escavadeira", "2;Trator", "3;Rolo compactador", "4;Caminhão", "5;Retroescavadeira"};
const char *const kSites[] = {"Pátio Norte", "Obra BR-116", "Fazenda Santa Luzia", "Pedreira", ""};
const char *const kStatus[] = {"Online", "Reconectando", "Offline"};

RecordMap fleetRead()
{
    RecordMap read;
    for (int i = 0; i < kRows; ++i) {
        const qint64 dt = 1735700000 + qint64(i) * 37;
        read.insert(QStringLiteral("-Nm%1").arg(i, 7, 10, QLatin1Char('0')),
                    RecordMap{{"fleetid", QStringLiteral("FR-%1").arg((i * 7919) % kRows)},
                              {"typeEqui", kTypes[i % 5]},
                              {"site", kSites[(i / 3) % 5]},
                              {"profile", i % 2},
                              {"items", i % 4 ? "a;b;c;" : ""},
                              {"DT", QStringLiteral("%1;%2/01/25 10:%3").arg(dt).arg(1 + i % 28).arg(i % 60, 2, 10, QLatin1Char('0'))},
                              {"HM", 100.0 + (i * 13) % 9000 / 10.0},
                              {"status", kStatus[i % 3]}});
    }
    return read;
}

QList<DisplayRow> shapedRows()
{
    RecordMap read = fleetRead();
    return updateDataList(convertMapToList(read), columns(), normalizeStandard);
}

FilterTable filters()
{
    FilterTable t;
    FilterSpec period;
    period.name = "Data do registro";
    period.type = FilterKind::DateIntervalOnce;
    period.required = true;
    period.filtered = RecordMap{{"start", 0}, {"finish", 1}};
    t.insert(0, period);
    FilterSpec type;
    type.name = "Tipo de\nequip.";
    type.type = FilterKind::List;
    type.filtered = RecordMap{{"list", qv::ValueList{"Escavadeira", "Trator", "Caminhão"}}};
    t.insert(1, type);
    FilterSpec status;
    status.name = "Status\nda conexão";
    status.type = FilterKind::List;
    status.filtered = RecordMap{{"list", qv::ValueList{"Online", "Offline"}}};
    t.insert(2, status);
    return t;
}

// As a page gets it: a fresh read of its own, turned into rows.
void BM_ShapeRows(benchmark::State &state)
{
    const ColumnSpecTable c = columns();
    for (auto _ : state) {
        state.PauseTiming();
        RecordMap read = fleetRead();
        QList<DisplayRow> rows;
        state.ResumeTiming();
        rows = updateDataList(convertMapToList(read), c, normalizeStandard);
        benchmark::DoNotOptimize(rows);
        state.PauseTiming();
        rows.clear();
        read.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ShapeRows)->Unit(benchmark::kMillisecond);

void BM_FilterData(benchmark::State &state)
{
    const QList<DisplayRow> rows = shapedRows();
    const FilterTable t = filters();
    for (auto _ : state)
        benchmark::DoNotOptimize(filterData(rows, t));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FilterData)->Unit(benchmark::kMillisecond);

void BM_FilterSearch(benchmark::State &state)
{
    const QList<DisplayRow> rows = shapedRows();
    for (auto _ : state)
        benchmark::DoNotOptimize(filterSearch(rows, QStringLiteral("obra br")));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FilterSearch)->Unit(benchmark::kMillisecond);

// What a menu entry hands its page: every row, in the shown order, with its actions cell (done on
// the thread pool for long lists).
void BM_MenuRowsAsShown(benchmark::State &state)
{
    const QList<DisplayRow> rows = shapedRows();
    const QList<qsizetype> order = registerRowOrder(rows, QStringLiteral("Horímetro\nfinal"), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(MyDataRegisterTable::rowsAsShown(rows, order, RowActions::equipment));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MenuRowsAsShown)->Unit(benchmark::kMillisecond);

// Sorting by a text column (joined date texts), a number column and an unordered text column.
void BM_SortRows(benchmark::State &state)
{
    const QList<DisplayRow> rows = shapedRows();
    const QString labels[] = {"Data do registro", "Horímetro\nfinal", "Identificação\n(N. Frota, série, TAG...)"};
    const QString label = labels[state.range(0)];
    bool ascending = false;
    for (auto _ : state) {
        ascending = !ascending;
        benchmark::DoNotOptimize(registerRowOrder(rows, label, ascending));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SortRows)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ShapeRowsAsync(benchmark::State &state)
{
    const ColumnSpecTable c = columns();
    const FilterTable t = filters();
    for (auto _ : state) {
        state.PauseTiming();
        RecordMap read = fleetRead();
        state.ResumeTiming();
        auto future = shapeRegisterRowsAsync(convertMapToList(read), c, normalizeStandard, t, QStringLiteral("obra"));
        future.waitForFinished(60000);
        benchmark::DoNotOptimize(future.value());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ShapeRowsAsync)->Unit(benchmark::kMillisecond)->UseRealTime();

// The longest single stretch the UI thread spends on the table while 50,000 rows are handed over,
// sorted by a heading and paged: every pass of the event loop is timed on its own, and the call
// that hands the rows over counts as one pass. That maximum is what a user could feel as a freeze.
void BM_ViewLongestUiStretch(benchmark::State &state)
{
    const QList<DisplayRow> rows = shapedRows();
    ColumnHeaderTable heads = makeTypeColumn(columns());
    double worst = 0;
    std::map<std::string, double> stepWorst;
    for (auto _ : state) {
        RegisterTableFields f;
        f.columnHeaders = heads;
        f.rowActions = RowActions::equipment;
        f.exportMenu = ExportMenus::standard;
        f.title = QStringLiteral("Lista de equipamentos cadastrados");
        RegisterTableView view(f);
        view.resize(1280, 720);
        view.show();
        QCoreApplication::processEvents();

        QElapsedTimer t;
        // Times one pass on the UI thread and keeps the longest per step.
        auto timed = [&](const char *step, const std::function<void()> &fn) {
            t.start();
            fn();
            const double ms = t.nsecsElapsed() / 1e6;
            worst = std::max(worst, ms);
            double &w = stepWorst[step];
            w = std::max(w, ms);
        };
        auto settle = [&](const char *step) {
            while (!view.isSettled()) {
                timed(step, [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
                QThread::msleep(1);
            }
            timed(step, [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
        };
        timed("hand_over", [&] { view.setRows(rows); });
        settle("show_rows");
        timed("heading", [&] { view.sortByColumn(6, false); });
        settle("show_sorted");
        timed("page", [&] { view.goToPage(1000); });
        settle("show_page");
        QList<DisplayRow> filtered = filterData(rows, filters());
        timed("new_rows", [&] { view.setRows(std::move(filtered)); });
        settle("show_new_rows");
    }
    for (const auto &[step, ms] : stepWorst)
        state.counters[step] = ms;
    state.counters["longest_ui_ms"] = worst;
}
BENCHMARK(BM_ViewLongestUiStretch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The table reads and writes its saved sort; keep that away from the user's own store.
    QTemporaryDir dir;
    UserPreferences::openAt(dir.filePath(QStringLiteral("prefs.json")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    UserPreferences::instance().flush();
    return 0;
}
