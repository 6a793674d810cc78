#include "screens/drovikaIoT/main_alertFenceEvent.h"

#include "functions/database_read_default.h"
#include "functions/drovikaIoTFunctions/fun_main_alertFenceEvent.h"
#include "screens/main_home.h"

AlertFenceEvent::AlertFenceEvent(FilterTablePtr filterTable, FilterUpdateCallback onFilterUpdate,
                                     const QString &searchQuery, PeriodReader reader, QWidget *parent)
    : ReadListPage(config(),
                   reader ? std::move(reader)
                          : PeriodReader([](qint64 start, qint64 finish) { return DrovikaIoTRead().getFenceEvents(start, finish); }),
                   std::move(filterTable), std::move(onFilterUpdate), searchQuery, parent)
{}

ReadListPageConfig AlertFenceEvent::config()
{
    ReadListPageConfig config;
    config.sectionTitle = QStringLiteral("Eventos de cerca geográfica");
    config.tableTitle = QStringLiteral("Lista de eventos");
    config.sheetName = QStringLiteral("Eventos");
    config.exportName = QStringLiteral("Drovika - Eventos de cerca geográfica");
    config.columns = alertEventColumns(QStringLiteral("event"));
    config.convert = convertMapToListAlertFence;
    config.formatter = normalizeAlertFence;
    config.choiceLabels = alertEventChoiceLabels();
    return config;
}

void AlertFenceEvent::registerPage()
{
    HomePages::registerPage(3.1_pc, {[](const HomePageArgs &args) -> QWidget * {
                                       auto *page = new AlertFenceEvent(args.filterTable, args.onFilterUpdate,
                                                                          args.searchText.value_or(QString()));
                                       page->start();
                                       return page;
                                   },
                                   [](QWidget *page, const HomePageArgs &args) {
                                       static_cast<AlertFenceEvent *>(page)->updateArgs(args.searchText.value_or(QString()));
                                   }});
}
