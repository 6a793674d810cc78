#include "setting_admin_globalList.h"

#include "functions/settingFunctions/fun_setting_adm_globalList.h"

SettingGobalList::SettingGobalList(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent)
    : RegistryPage(pageSpec(), isWide, customerKey, searchQuery, parent)
{
    setObjectName(QStringLiteral("SettingGobalList"));
}

RegistryPageSpec SettingGobalList::pageSpec()
{
    RegistryPageSpec spec;
    spec.buttonLabel = QStringLiteral("Nova lista");
    spec.sectionTitle = QStringLiteral("Gerenciamento de listas globais");
    spec.tableTitle = QStringLiteral("Lista de equipamentos cadastrados");
    spec.sheetName = QStringLiteral("Listas");
    spec.exportTitle = QStringLiteral("Drovika - Cadastro de listas globais");
    spec.nameColumn = QStringLiteral("Nome da lista");
    spec.loadingBeforeFirstValue = true;
    spec.columns = ColumnSpecTable{
        {QStringLiteral("name"), qv::RecordMap{{QStringLiteral("label"), QStringLiteral("Nome da lista")},
                                               {QStringLiteral("tooltip"), QString()}}},
        {QStringLiteral("list"), qv::RecordMap{{QStringLiteral("label"), QStringLiteral("Lista")},
                                               {QStringLiteral("tooltip"), QString()}}},
        {QStringLiteral("qtd"), qv::RecordMap{{QStringLiteral("label"), QStringLiteral("Quantidade")},
                                              {QStringLiteral("tooltip"), QString()},
                                              {QStringLiteral("sum"), QStringLiteral("list")}}},
        {QStringLiteral("key"), qv::RecordMap{{QStringLiteral("label"), QStringLiteral("key")},
                                              {QStringLiteral("tooltip"), QString()}}},
    };
    spec.form = RegisterFormSpec{
        {0, FormFieldSpec{QStringLiteral("Nome da lista"), QStringLiteral("name"), QStringLiteral("String"),
                          QStringLiteral("CustomForm"), KeyboardType::Text, {}, {}, {}}},
        {1, FormFieldSpec{QStringLiteral("Lista"), QStringLiteral("list"), QStringLiteral("String"),
                          QStringLiteral("CustomBuilderList"), KeyboardType::Text, {}, {}, {}}},
    };
    return spec;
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
            QStringLiteral("Após remover alista ") + name
                + QStringLiteral(",\nele ficará indisponível em todas aplicações.")};
}
