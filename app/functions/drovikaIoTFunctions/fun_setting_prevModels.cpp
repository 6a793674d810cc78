/*
 * Shapes stored preventive-model records into list rows, form entries and spreadsheet rows, and
 * tells which accounts may edit the shared models. Form entries and export both identify an item
 * through itemKey, so a key taken from one finds its item in the other. The export passes the form
 * entries to the revision grouping, then goes back to the stored documents by those keys for its
 * texts. Results depend on the arguments alone, except in the one-argument editor check, which
 * reads the installation settings.
 */
#include "fun_setting_prevModels.h"

#include <qv/settings.h>

#include <QHash>

namespace Keys = MaintenanceItemKeys;
namespace Labels = PreventModelLabels;

ColumnSpecTable preventModelColumns()
{
    // Labels are more than headings: the rows are read and written by label further down, so the
    // list and the export must both take them from PreventModelLabels. A label typed by hand in
    // one place would give empty cells.
    const auto column = [](const QString &label) {
        return qv::RecordMap{{QStringLiteral("label"), label}, {QStringLiteral("tooltip"), QString()}};
    };
    return ColumnSpecTable{{QStringLiteral("typeEqui"), column(Labels::type)},
                           {QStringLiteral("brandEqui"), column(Labels::brand)},
                           {QStringLiteral("modelEqui"), column(Labels::model)},
                           {QStringLiteral("anoEqui"), column(Labels::reference)},
                           {QStringLiteral("key"), column(QStringLiteral("key"))}};
}

DisplayRow normalizePreventModels(const qv::RecordMap &record, const ColumnSpecTable &columns)
{
    DisplayRow row = normalizeStandard(record, columns);
    // The cell is addressed by the column's label, not by "typeEqui", so the stored type name
    // replaces whatever the standard formatter left there. With a column set that lacks this
    // column the row stays as formatted.
    const qv::Value &type = columns.value(QStringLiteral("typeEqui"));
    if (type.isMap())
        row.insert(type.toMap().value(QStringLiteral("label")).toString(),
                   valueText(record.value(QStringLiteral("typeEqui"))));
    return row;
}

bool isStandardModelEditor(const QString &accountEmail, const QStringList &editors)
{
    // An address made only of blanks has to stop here: the list's entries are trimmed too, so it
    // would otherwise equal a blank entry and be accepted.
    const QString email = accountEmail.trimmed();
    if (email.isEmpty())
        return false;
    for (const QString &editor : editors) {
        if (editor.trimmed().compare(email, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isStandardModelEditor(const QString &accountEmail)
{
    return isStandardModelEditor(accountEmail, qv::InstallationSettings::instance().standardModelEditors);
}

namespace {

// A save keeps an item's tempID equal to its document id; an item without one goes by its id.
QString itemKey(const QString &documentId, const qv::RecordMap &item)
{
    const QString tempID = valueText(item.value(QStringLiteral("tempID")));
    return tempID.isEmpty() ? documentId : tempID;
}

} // namespace

MaintenanceItemMap preventModelItemEntries(const qv::RecordMap &itemDocuments)
{
    MaintenanceItemMap entries;
    for (const auto &document : itemDocuments) {
        const qv::RecordMap &item = document.value.toMap();
        // The key is written into the entry as well, so an item stored without a tempID carries
        // one from here on: document "a1" becomes entry "a1" with tempID "a1".
        const QString tempID = itemKey(document.key, item);
        entries.insert(tempID, MaintenanceItemEntry{
                                   {Keys::description, valueText(item.value(QStringLiteral("descr")))},
                                   // The component index and the interval stay numbers, as the item dialog gives them.
                                   {Keys::component, item.value(QStringLiteral("comp"))},
                                   {Keys::interval, item.value(QStringLiteral("interv"))},
                                   {Keys::partNumber, valueText(item.value(QStringLiteral("pn")))},
                                   {Keys::quantity, valueText(item.value(QStringLiteral("qtd")))},
                                   {Keys::tempID, tempID},
                                   {Keys::compStr, valueText(item.value(QStringLiteral("compStr")))},
                               });
    }
    return entries;
}

QList<DisplayRow> preventModelExportRows(const DisplayRow &listRow, const qv::RecordMap &itemDocuments)
{
    // The groups name items by tempID, while the documents come by document id, hence this second
    // index. Where two documents share a tempID, the later one replaces the earlier.
    QHash<QString, qv::RecordMap> documentOf;
    for (const auto &document : itemDocuments)
        documentOf.insert(itemKey(document.key, document.value.toMap()), document.value.toMap());
    const auto hours = [](const qv::Value &v) { return valueText(v) + QStringLiteral(" horas"); };
    QList<DisplayRow> rows;
    // "Preventiva" shows the interval of the group and "Intervalo de troca" that of the item. An
    // item of 250 hours listed in a group of 500 reads "500 horas" and "250 horas".
    for (const RevisionGroup &group : quickRebuildRevisionGroups(preventModelItemEntries(itemDocuments))) {
        for (const QString &key : group.itemKeys) {
            const qv::RecordMap item = documentOf.value(key);
            rows << DisplayRow{
                {QStringLiteral("Tipo de equip."), listRow.value(Labels::type)},
                {QStringLiteral("Fabricante"), listRow.value(Labels::brand)},
                {QStringLiteral("Modelo"), listRow.value(Labels::model)},
                {QStringLiteral("Referência"), listRow.value(Labels::reference)},
                {QStringLiteral("Preventiva"), QString::number(group.interval) + QStringLiteral(" horas")},
                {QStringLiteral("Descrição do item"), valueText(item.value(QStringLiteral("descr")))},
                {QStringLiteral("Componente"), valueText(item.value(QStringLiteral("compStr")))},
                {QStringLiteral("Intervalo de troca"), hours(item.value(QStringLiteral("interv")))},
                {QStringLiteral("Número de peça"), valueText(item.value(QStringLiteral("pn")))},
                {QStringLiteral("Quantidade"), valueText(item.value(QStringLiteral("qtd")))},
            };
        }
    }
    return rows;
}
