/*
 * Fills the shared registry page with the equipment types of one customer. The page texts go
 * through namedListPageSpec, the rows come from the customer's family branch, and saving and
 * deleting are handed to the family functions together with the customer key.
 */
#include "setting_admin_family.h"

#include "functions/settingFunctions/fun_setting_adm_family.h"

SettingFamily::SettingFamily(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent)
    : RegistryPage(pageSpec(), isWide, customerKey, searchQuery, parent)
{
    setObjectName(QStringLiteral("SettingFamily"));
}

RegistryPageSpec SettingFamily::pageSpec()
{
    return namedListPageSpec(NamedListTexts{QStringLiteral("Novo tipo de equipamento"), QStringLiteral("Gerenciamento do cadastro de tipo de equipamentos"),
                             QStringLiteral("Lista de tipos de equipamento cadastrados"),
                             QStringLiteral("Equipamentos"), QStringLiteral("Drovika - Cadastro de Tipos de Equipamento"),
                             QStringLiteral("Tipo de equipamento"), QStringLiteral("Grupo de\nComponentes"), false});
}

void SettingFamily::startRead()
{
    // The branch is built from the page's own customer key, the same key that saveEntry and
    // deleteEntry pass on, so reads and writes concern the same customer.
    readActiveChildren(QStringLiteral("customer/%1/family").arg(customerKey()));
}

qv::VoidFuture SettingFamily::saveEntry(const qv::RecordMap &formResult)
{
    return settingAdmFamilySave(customerKey(), formResult);
}

qv::VoidFuture SettingFamily::deleteEntry(const QString &rowKey)
{
    return settingAdmFamilyDelete(customerKey(), rowKey);
}

DeleteConfirmation SettingFamily::deleteConfirmation(const QString &name) const
{
    return {QStringLiteral("Remover tipo de equipamento."),
            QStringLiteral("Após remover o tipo de equipamento ") + name
                + QStringLiteral(",\nele ficará indisponível em todas aplicações.")};
}
