#pragma once

#include "functions/settingFunctions/fun_setting_adm_maintItem.h"
#include "functions/utils_functions_table.h"

#include <qv/value.h>

#include <QList>
#include <QString>
#include <QStringList>

// The preventive-model registry without its views: the rows of the model list, the items of a model
// as its form edits them, who edits the shared models, and the spreadsheet of one model.

namespace PreventModelLabels {
inline const QString type = QStringLiteral("Tipo de\nequip.");
inline const QString brand = QStringLiteral("Fabricante");
inline const QString model = QStringLiteral("Modelo");
inline const QString reference = QStringLiteral("Referência\n(Ano, prefixo...)");
} // namespace PreventModelLabels

// The list's columns: type, brand, model, reference and the model id under "key".
ColumnSpecTable preventModelColumns();

// The standard formatter, except that the type column shows the stored type name as text.
DisplayRow normalizePreventModels(const qv::RecordMap &record, const ColumnSpecTable &columns);

// Whether the account may create, edit and delete the shared models: its address is one of
// `editors`, compared without regard to letter case or surrounding blanks (as the store compares
// them, so the page never offers what the store refuses). An empty address never is.
bool isStandardModelEditor(const QString &accountEmail, const QStringList &editors);
// The same against the installation setting standardModelEditors.
bool isStandardModelEditor(const QString &accountEmail);

// The stored items of a model (item id -> PreventiveModelItemDocument), in read order, as the form's
// entries keyed by their tempID: description, component index and interval (numbers, as the item
// dialog gives them), part number and quantity as texts (empty when absent), tempID and compStr.
MaintenanceItemMap preventModelItemEntries(const qv::RecordMap &itemDocuments);

// The spreadsheet rows of one model: per revision group, in the order its interval first occurs
// among the items (no sorting, no part number left out), one row per item of the group, headed
// by the list row's type, brand, model and reference.
QList<DisplayRow> preventModelExportRows(const DisplayRow &listRow, const qv::RecordMap &itemDocuments);
