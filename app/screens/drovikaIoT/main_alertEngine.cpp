/*
 * Sets up the shared read-and-list page for engine status events by handing ReadListPage a
 * configuration and a period reader; reading, shaping and display all happen there.
 */
#include "screens/drovikaIoT/main_alertEngine.h"

#include "functions/database_read_default.h"
#include "functions/drovikaIoTFunctions/fun_main_alertEngine.h"

// An empty std::function tests false, so leaving the reader out falls back to getEngiEvent, while
// a given one replaces the log read entirely.
AlertEngineStatus::AlertEngineStatus(FilterTablePtr filterTable, FilterUpdateCallback onFilterUpdate,
                                     const QString &searchQuery, PeriodReader reader, QWidget *parent)
    : ReadListPage(config(),
                   reader ? std::move(reader)
                          : PeriodReader([](qint64 start, qint64 finish) { return DrovikaIoTRead().getEngiEvent(start, finish); }),
                   std::move(filterTable), std::move(onFilterUpdate), searchQuery, parent)
{}

ReadListPageConfig AlertEngineStatus::config()
{
    ReadListPageConfig config;
    config.sectionTitle = QStringLiteral("Eventos de status do motor");
    config.tableTitle = QStringLiteral("Lista de eventos");
    config.sheetName = QStringLiteral("Eventos");
    config.exportName = QStringLiteral("Drovika - Eventos de status do motor");
    config.columns = alertEventColumns(QStringLiteral("engiEvent"));
    // ReadListPage::reshape() runs this off the UI thread, so it must not touch widgets.
    config.convert = convertMapToListAlertEngine;
    config.formatter = normalizeAlertEngine;
    config.choiceLabels = alertEventChoiceLabels();
    return config;
}
