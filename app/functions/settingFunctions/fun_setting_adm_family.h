#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

// The equipment-type registry: customer/<bid>/family/<id> and its mirror familyUpd, each entry
// `active`, `name` and `list` (the component groups, each followed by ";").

// The form's result: "Tipo de equipamento", "Grupo de\nComponentes" (a JSON list of the groups, or
// the stored text when left untouched) and "dataID" (empty for a new type).
qv::RecordMap settingAdmFamilyUpdate(const QString &customerKey, const QString &id, const qv::RecordMap &formResult);
qv::VoidFuture settingAdmFamilySave(const QString &customerKey, const qv::RecordMap &formResult);
// Deactivates the type in the node and its mirror.
qv::VoidFuture settingAdmFamilyDelete(const QString &customerKey, const QString &key);
