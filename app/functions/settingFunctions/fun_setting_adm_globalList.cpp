/*
 * Ties the shared named-list code to one registry node and its two form labels; key checks, paths
 * and list text are handled by the registry functions called here.
 */
#include "fun_setting_adm_globalList.h"

#include "fun_setting_adm_registry.h"

namespace {
const QString kNode = QStringLiteral("globalList");
// Used as lookup keys into the form result, so they must match the form's labels exactly.
const QString kName = QStringLiteral("Nome da lista");
const QString kList = QStringLiteral("Lista");
} // namespace

qv::RecordMap settingAdmGlobalListUpdate(const QString &customerKey, const QString &id, const qv::RecordMap &formResult)
{
    return namedListUpdate(customerKey, kNode, id, formResult, kName, kList);
}

qv::VoidFuture settingAdmGlobalListSave(const QString &customerKey, const qv::RecordMap &formResult)
{
    return namedListSave(customerKey, kNode, formResult, kName, kList);
}

qv::VoidFuture settingAdmGlobalListDelete(const QString &customerKey, const QString &key)
{
    return registrySoftDelete(customerKey, kNode, key);
}
