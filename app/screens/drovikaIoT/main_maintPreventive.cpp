/*
 * Shows one customer's preventive-maintenance state in a live table and answers the table's row
 * and menu actions. The base page receives its configuration and first columns at construction; a
 * live read then feeds it rows, and columns built from two loaded formats replace the first ones.
 * Row actions lead to the details dialog, the hour-meter form or the parts-list export, while menu
 * actions export the rows they are given. Replies arrive asynchronously, so the widget an action
 * came from is held through a guarded pointer.
 */
#include "main_maintPreventive.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_messages_ui.h"
#include "functions/database_read_default_maint.h"
#include "functions/drovikaIoTFunctions/fun_main_maintPreventive.h"
#include "functions/filter_tables.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_export.h"
#include "screens/drovikaIoT/main_maintPreventive_forms.h"

#include <QPointer>

namespace {

namespace L = MaintPreventiveLabels;

// A free function, so that the result can be passed to the base constructor before any part of the
// page exists.
LiveTablePageConfig preventiveConfig()
{
    LiveTablePageConfig config;
    config.sectionTitle = QStringLiteral("Manutenção preventiva");
    config.tableTitle = QStringLiteral("Lista de preventivas");
    config.rowActions = RowActions::preventive;
    config.exportMenu = ExportMenus::standard;
    config.formatter = normalizeMaintPreventive;
    config.choiceFilters = {{L::type, 0}, {L::lastPreventive, 2}, {L::nextPreventive, 3}};
    config.pageAppliedFilter = FilterName::HourMeterStatus;
    config.loadingBeforeFirstValue = true;
    return config;
}

const QString kExportName = QStringLiteral("Drovika - Manutenção Preventiva");

// A null widget means that the place of the action is gone; the failure is then dropped without a
// notice.
void showReadFailure(QWidget *where, const qv::Error &error)
{
    if (where)
        PlaceholderDialog::showNotice(where, MaterialSymbol::warning, QStringLiteral("Não foi possível ler os dados."),
                                      error.message);
}

} // namespace

// The columns are first built without any formats, so the table can be shown before loadColumnData
// has its answers.
MaintenancePreventive::MaintenancePreventive(bool isWide, QString customerKey, FilterTablePtr filterTable,
                                             FilterUpdateCallback onFilterUpdate, QString searchQuery,
                                             QString accountName, QWidget *parent)
    : LiveTablePage(preventiveConfig(), maintPreventiveColumns(), isWide, std::move(customerKey),
                    std::move(filterTable), std::move(onFilterUpdate), std::move(searchQuery), std::move(accountName),
                    parent)
{
    setObjectName(QStringLiteral("MaintenancePreventive"));
}

// Each call passes a new controller, so a repeated start does not reuse the one of an earlier
// read.
void MaintenancePreventive::startRead()
{
    follow(DrovikaIoTReadMaint().getLastMaintPreventive(customerKey(), qv::StreamController<qv::RecordMap>()));
}

void MaintenancePreventive::loadColumnData()
{
    // Both formats are needed for one set of columns, so the second load starts from the first
    // one's callback, which hands maintPrev on. The page is tested after each reply because it can
    // be destroyed between them.
    QPointer<MaintenancePreventive> self = this;
    loadMaintPrevFormat().then(this, [self](const qv::ValueList &maintPrev) {
        if (!self)
            return;
        loadGestHoriFormat().then(self, [self, maintPrev](const qv::ValueList &gestHori) {
            if (self)
                self->setColumns(maintPreventiveColumns(maintPrev, gestHori));
        });
    });
}

void MaintenancePreventive::rowAction(const QString &name, const DisplayRow &row, const QString &key,
                                      QWidget *context)
{
    QPointer<QWidget> where = context;
    if (name == QLatin1String("maintenance")) {
        // Taken at the click, so the callback needs nothing from the page. The row is copied too:
        // the dialog shows it as it was then, even if the live read has moved on.
        const bool wide = isWide();
        const QString customer = customerKey();
        DrovikaIoTReadMaint().getPartsPreventiveMaint(key).then(
            this,
            [where, wide, row, customer](const QList<qv::RecordMap> &parts) {
                if (where)
                    maintPreventiveDetails(where, wide, row, parts, customer, valueText(row.value(L::nextPreventive)));
            },
            [where](const qv::Error &error) { showReadFailure(where, error); });
    } else if (name == QLatin1String("export")) {
        exportPartsList(row, key, context);
    } else if (name == QLatin1String("hourmeter")) {
        recordHourMeterReading(context, isWide(), row, key, customerKey(), accountName(),
                               QStringLiteral("Painel de preventiva"));
    }
}

void MaintenancePreventive::exportPartsList(const DisplayRow &row, const QString &key, QWidget *context)
{
    // Without a next preventive there is no list to export.
    if (valueText(row.value(L::nextPreventive)).isEmpty())
        return;
    QPointer<QWidget> where = context;
    DrovikaIoTReadMaint().getPartsPreventiveMaintForPartList(key).then(
        this,
        [where, row](const qv::RecordMap &items) {
            QString message;
            // An empty list means there is nothing to write; the text left in message then tells
            // the user why.
            const QList<qv::RecordMap> parts = preventivePartsList(row, items, &message);
            if (parts.isEmpty()) {
                if (where)
                    PlaceholderDialog::showNotice(where, MaterialSymbol::warning,
                                                  QStringLiteral("Lista de itens indisponível"), message);
                return;
            }
            (void)convertJsonToExcel(parts, QStringLiteral("Preventiva"),
                                     QStringLiteral("Drovika - Manutenção Preventiva - Lista de Itens"));
        },
        [where](const qv::Error &error) { showReadFailure(where, error); });
}

void MaintenancePreventive::menuAction(const QString &name, const QList<DisplayRow> &rows, QWidget *context)
{
    // The names are compared with the menu's exact texts, and any other name does nothing.
    Q_UNUSED(context);
    if (name == QLatin1String("Exportar para Excel"))
        (void)convertJsonToExcel(rows, QStringLiteral("Preventiva"), kExportName);
    else if (name == QLatin1String("Exportar para PDF"))
        (void)convertJsonToPdf(rows, kExportName);
}
