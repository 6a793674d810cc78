/*
 * Supplies the settings and the data source for a list of encounters between nearby modules,
 * leaving the reading and display to ReadListPage. The constructor passes config() and a period
 * reader to the base, and the base gets its titles, columns, row conversion and formatting from
 * that one config.
 */
#include "screens/drovikaIoT/main_presModule.h"

#include "functions/database_read_default.h"
#include "functions/drovikaIoTFunctions/fun_main_presModule.h"

// An empty reader selects the database read for the period's start and finish; a reader passed in
// replaces it, so the same page can list rows from another source.
PrensenceModule::PrensenceModule(FilterTablePtr filterTable, FilterUpdateCallback onFilterUpdate,
                                 const QString &searchQuery, PeriodReader reader, QWidget *parent)
    : ReadListPage(config(),
                   reader ? std::move(reader)
                          : PeriodReader([](qint64 start, qint64 finish) {
                                return DrovikaIoTRead().getPresenceModule(start, finish);
                            }),
                   std::move(filterTable), std::move(onFilterUpdate), searchQuery, parent)
{}

ReadListPageConfig PrensenceModule::config()
{
    ReadListPageConfig config;
    config.sectionTitle = QStringLiteral("Registro de equipamentos próximos");
    config.tableTitle = QStringLiteral("Lista de registro");
    config.sheetName = QStringLiteral("Presença");
    config.exportName = QStringLiteral("Drovika - Equipamentos próximos");
    config.columns = presenceModuleColumns();
    config.convert = nomalizePresenceData;
    config.formatter = normalizePresenceModule;
    config.choiceLabels = {PresenceLabel::equip};
    // A new period's encounters replace the old ones outright: none stay on view while it is read.
    config.keepRowsWhileReading = false;
    return config;
}
