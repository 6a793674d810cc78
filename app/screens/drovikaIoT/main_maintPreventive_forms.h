#pragma once

#include "components/custom_elements_ui_forms.h"
#include "functions/drovikaIoTFunctions/fun_main_maintPreventive.h"
#include "functions/utils_functions_table.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QList>
#include <QString>
#include <QWidget>

// The reading form and the execution form of the preventive pages, and the details dialog of a
// preventive dashboard row.

// The reading form's fields: "Data do horímetro" (date mask) and "Horímetro".
RegisterFormSpec hourmLogFormSpec();
// The execution form's fields: "Data da execução" (date mask) and "Horímetro da execução".
RegisterFormSpec prevRegFormSpec();

// A message dialog "Preenchimento incorreto" with a warning icon and "Voltar"; the form under it
// stays open.
void showIncorrectFilling(QWidget *context, const QString &text);

// The reading form: the two fields in a modal dialog with "Salvar". Both fields are required; the
// date must be a real "dd/MM/yyyy" day and the reading a number (one message at a time, the date
// first). Completes with {lastDate (local midnight, ms), lastHourm}, or empty after "Voltar".
qv::Future<qv::RecordMap> showRegisterFormHourmLog(QWidget *context, const QList<QWidget *> &fields,
                                                   const FormKey &formKey, bool isWide,
                                                   const TextControllerList &controllers, const RegisterFormSpec &spec);

// Opens the reading form for a row's equipment and stores the reading (hourMeterEntry: it becomes
// the current one only when higher than the row's current reading), under the record key the row
// came from. A refused write is shown on `context`.
void recordHourMeterReading(QWidget *context, bool isWide, const DisplayRow &row, const QString &equipmentKey,
                            const QString &customerKey, const QString &accountName, const QString &origin);

// The execution form over the equipment's groups: the step select "Manutenção executada" (narrowed
// to the next preventive while "Lista direcionada" is on), the two fields and the items of the
// chosen step. "Salvar" checks the fields as the reading form does and completes with the
// MaintenanceExecution; "Voltar" closes only this form and completes with the empty map.
qv::Future<qv::RecordMap> showRegisterFormPrevReg(QWidget *context, const QList<QWidget *> &fields,
                                                  const FormKey &formKey, bool isWide,
                                                  const TextControllerList &controllers, const RegisterFormSpec &spec,
                                                  const IntervalItemGroups &groups, const QString &nextPreventiveText);

// The details dialog of a dashboard row: identification, current reading, the remaining-life ring,
// the cards, the executed maintenances (each removable) and "Registrar preventiva". `parts` holds
// [item documents, history documents] of the equipment. Returns at once.
void maintPreventiveDetails(QWidget *context, bool isWide, const DisplayRow &row, const QList<qv::RecordMap> &parts,
                            const QString &customerKey, const QString &nextPreventiveText);

// The ring's colour for a preventive status: green "Acompanhar", orange "Atenção", red "Vencida",
// the theme's secondary blue otherwise.
QColor preventiveStatusColor(const QString &status);
