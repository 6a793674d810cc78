#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

// The global-list registry: customer/<bid>/globalList/<id> and its mirror globalListUpd, each entry
// `active`, `name` and `list` (the items, each followed by ";").

// The form's result: "Nome da lista", "Lista" (a JSON list of the items, or the stored text when
// left untouched) and "dataID" (empty for a new list).
qv::RecordMap settingAdmGlobalListUpdate(const QString &customerKey, const QString &id, const qv::RecordMap &formResult);
qv::VoidFuture settingAdmGlobalListSave(const QString &customerKey, const qv::RecordMap &formResult);
// Deactivates the list in the node and its mirror.
qv::VoidFuture settingAdmGlobalListDelete(const QString &customerKey, const QString &key);
