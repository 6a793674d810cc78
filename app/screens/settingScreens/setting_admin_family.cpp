#include "setting_admin_family.h"

#include "functions/settingFunctions/fun_setting_adm_family.h"

SettingFamily::SettingFamily(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent)
    : RegistryPage(pageSpec(), isWide, customerKey, searchQuery, parent)
{
    setObjectName(QStringLiteral("SettingFamily"));
}

RegistryPageSpec SettingFamily::pageSpec()
{
    RegistryPageSpec spec;
    spec.buttonLabel = QStringLiteral("Novo tipo de equipamento");
    spec.sectionTitle = QStringLiteral("Gerenciamento do cadastro de tipo de equipamentos");
    spec.tableTitle = QStringLiteral("Lista de equipamentos cadastrados");
    spec.sheetName = QStringLiteral("Equipamentos");
    spec.exportTitle = QStringLiteral("Drovika - Cadastro do Tipo Equipamentos");
    spec.nameColumn = QStringLiteral("Tipo de equipamento");
    spec.columns = ColumnSpecTable{
        {QStringLiteral("name"), qv::RecordMap{{QStringLiteral("label"), QStringLiteral("Tipo de equipamento")},
                                               {QStringLiteral("tooltip"), QString()}}},
        {QStringLiteral("list"), qv::RecordMap{{QStringLiteral("label"), QStringLiteral("Grupo de\nComponentes")},
                                               {QStringLiteral("tooltip"), QString()}}},
        {QStringLiteral("qtd"), qv::RecordMap{{QStringLiteral("label"), QStringLiteral("Quantidade")},
                                              {QStringLiteral("tooltip"), QString()},
                                              {QStringLiteral("sum"), QStringLiteral("list")}}},
        {QStringLiteral("key"), qv::RecordMap{{QStringLiteral("label"), QStringLiteral("key")},
                                              {QStringLiteral("tooltip"), QString()}}},
    };
    spec.form = RegisterFormSpec{
        {0, FormFieldSpec{QStringLiteral("Tipo de equipamento"), QStringLiteral("name"), QStringLiteral("String"),
                          QStringLiteral("CustomForm"), KeyboardType::Text, {}, {}, {}}},
        {1, FormFieldSpec{QStringLiteral("Grupo de\nComponentes"), QStringLiteral("list"), QStringLiteral("String"),
                          QStringLiteral("CustomBuilderList"), KeyboardType::Text, {}, {}, {}}},
    };
    return spec;
}

void SettingFamily::startRead()
{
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
