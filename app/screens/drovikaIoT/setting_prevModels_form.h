#pragma once

#include "components/custom_elements_ui_forms.h"
#include "functions/settingFunctions/fun_setting_adm_maintItem.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QString>
#include <QWidget>

// The form of one preventive-maintenance model: type, brand, model, reference and the items in
// revision groups. It writes nothing: "Salvar" completes with the PreventiveModelEntry (the four
// field labels with their texts, "dataID" = `modelId` and "dataValue" = the items), "Voltar" and
// every read-only viewing with an empty map.
//
// `controllers` hold the four header texts in the order of `formFields` (controller 0 the type as
// "<id>;<name>"); `componentLists` maps a type id to its component list text. The brand and model
// suggestions of the type are read before the form opens.
qv::Future<qv::RecordMap> showRegisterFormModelPrev(QWidget *context, bool isWide, const QString &modelId,
                                                    const TextControllerList &controllers,
                                                    const RegisterFormSpec &formFields,
                                                    const qv::RecordMap &componentLists,
                                                    const MaintenanceItemMap &items, bool readOnly);
