/*
 * Gives the shared registry page what it needs for global lists: its texts, the path it reads, and
 * the calls that save and delete. Table, search, dialogs and failure notices stay with
 * RegistryPage, which calls these overrides.
 */
#include "setting_admin_globalList.h"

#include "functions/settingFunctions/fun_setting_adm_globalList.h"

SettingGobalList::SettingGobalList(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent)
    : RegistryPage(pageSpec(), isWide, customerKey, searchQuery, parent)
{
    // The base constructor has already named the object RegistryPage; set afterwards, this name
    // replaces it.
    setObjectName(QStringLiteral("SettingGobalList"));
}

RegistryPageSpec SettingGobalList::pageSpec()
{
    // The closing true keeps the loading view up until the first emission, where false would show
    // an empty table at once.
    return namedListPageSpec(NamedListTexts{QStringLiteral("Nova lista"), QStringLiteral("Gerenciamento de listas globais"),
                             QStringLiteral("Listas globais cadastradas"),
                             QStringLiteral("Listas"), QStringLiteral("Drovika - Cadastro de listas globais"),
                             QStringLiteral("Nome da lista"), QStringLiteral("Lista"), true});
}

void SettingGobalList::startRead()
{
    readActiveChildren(QStringLiteral("customer/%1/globalList").arg(customerKey()));
}

qv::VoidFuture SettingGobalList::saveEntry(const qv::RecordMap &formResult)
{
    return settingAdmGlobalListSave(customerKey(), formResult);
}

qv::VoidFuture SettingGobalList::deleteEntry(const QString &rowKey)
{
    return settingAdmGlobalListDelete(customerKey(), rowKey);
}

DeleteConfirmation SettingGobalList::deleteConfirmation(const QString &name) const
{
    return {QStringLiteral("Remover lista."),
            QStringLiteral("Após remover a lista ") + name
                + QStringLiteral(",\nela ficará indisponível em todas aplicações.")};
}
