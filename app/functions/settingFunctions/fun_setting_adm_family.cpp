/*
 * Binds the shared named-list registry functions to the equipment-type node and its form labels,
 * so update, save and delete all address the same records.
 */
#include "fun_setting_adm_family.h"

#include "fun_setting_adm_registry.h"

namespace {
const QString kNode = QStringLiteral("family");
// Keys into the form result, so they must match it exactly, line break included.
const QString kName = QStringLiteral("Tipo de equipamento");
const QString kList = QStringLiteral("Grupo de\nComponentes");
} // namespace

qv::RecordMap settingAdmFamilyUpdate(const QString &customerKey, const QString &id, const qv::RecordMap &formResult)
{
    return namedListUpdate(customerKey, kNode, id, formResult, kName, kList);
}

qv::VoidFuture settingAdmFamilySave(const QString &customerKey, const qv::RecordMap &formResult)
{
    return namedListSave(customerKey, kNode, formResult, kName, kList);
}

qv::VoidFuture settingAdmFamilyDelete(const QString &customerKey, const QString &key)
{
    return registrySoftDelete(customerKey, kNode, key);
}
