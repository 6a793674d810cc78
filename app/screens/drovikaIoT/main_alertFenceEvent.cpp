/*
 * Sets up the shared read-and-list page for geofence events by handing ReadListPage a
 * configuration and a period reader; reading, shaping and display all happen there.
 */
#include "screens/drovikaIoT/main_alertFenceEvent.h"

#include "functions/database_read_default.h"
#include "functions/drovikaIoTFunctions/fun_main_alertFenceEvent.h"

// The default getFenceEvents read is used only when no reader is given, which lets a caller feed
// the page other records for the same period.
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
    // The converted list is what the row shaping receives, so the column names must fit its
    // records.
    config.convert = convertMapToListAlertFence;
    config.formatter = normalizeAlertFence;
    config.choiceLabels = alertEventChoiceLabels();
    return config;
}
