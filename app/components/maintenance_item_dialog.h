#pragma once

#include "components/custom_elements_ui_forms.h"
#include "components/text_controller.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

// The three fields of the item dialog, built anew for each dialog: 0 the description (text), 1 the
// component (a choice over the labels, ids their positions), 2 the interval (whole hours).
RegisterFormSpec maintenanceItemFormSpec(const QStringList &componentLabels);

// Opens the item dialog over the field views built from `spec` and `controllers` (description,
// component, interval), with the part-number and quantity fields below them, outside the form and
// never validated. "Salvar" returns "Descrição do item", "Componente" and "Intervalo de troca (h)"
// (the two "int" fields as whole numbers), "Número de peça (opcional)", "Quantidade (opcional)" and an
// empty "dataID"; an interval that is no whole number shows "Preenchimento incorreto" and keeps the
// dialog open. "Voltar" gives an empty map.
qv::Future<qv::RecordMap> showRegisterFormMaintItem(QWidget *context, const QList<QWidget *> &fields,
                                                    const FormKey &formKey, bool isWide,
                                                    const TextControllerList &controllers,
                                                    const TextControllerPtr &partNumberController,
                                                    const TextControllerPtr &quantityController,
                                                    const RegisterFormSpec &spec);
