/*
 * Shows a customer's sectors from the array at customer/<key>/mailgroup and lets the user add,
 * edit and remove them. pageSpec() gives the RegistryPage constructor the texts, the table column
 * and the form field, and the overrides supply the read, the form, the save and the removal. A
 * sector is known by its position in the array, which openEntryForm puts into the form result for
 * saveEntry.
 */
#include "setting_admin_usrGp.h"

#include "functions/settingFunctions/fun_setting_adm_usrGp.h"

SettingUsrGp::SettingUsrGp(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent)
    : RegistryPage(pageSpec(), isWide, customerKey, searchQuery, parent)
{
    setObjectName(QStringLiteral("SettingUsrGp"));
}

RegistryPageSpec SettingUsrGp::pageSpec()
{
    RegistryPageSpec spec;
    spec.buttonLabel = QStringLiteral("Novo setor");
    spec.sectionTitle = QStringLiteral("Gerenciamento do cadastro de setores");
    spec.tableTitle = QStringLiteral("Lista de setores cadastrados");
    spec.sheetName = QStringLiteral("Setores");
    spec.exportTitle = QStringLiteral("Drovika - Cadastro de Setores");
    spec.nameColumn = QStringLiteral("Setor");
    // The stored field is "name", but openEntryForm reads a row's value under the label "Setor",
    // so that label and the lookup must change together.
    spec.columns = ColumnSpecTable{
        {QStringLiteral("name"),
         qv::RecordMap{{QStringLiteral("label"), QStringLiteral("Setor")}, {QStringLiteral("tooltip"), QString()}}},
    };
    spec.form = RegisterFormSpec{
        {0, FormFieldSpec{QStringLiteral("Setor"), QStringLiteral("name"), QStringLiteral("String"),
                          QStringLiteral("CustomForm"), KeyboardType::Text, {}, {}, {}}},
    };
    return spec;
}

void SettingUsrGp::startRead()
{
    readActiveArray(QStringLiteral("customer/%1/mailgroup").arg(customerKey()));
}

void SettingUsrGp::openEntryForm(const DisplayRow *row, const QString &dataID)
{
    // A null row means a new sector, and the form then opens with an empty name.
    const QString name = row ? row->value(QStringLiteral("Setor")).toString() : QString();
    // The save takes the position as a number; a new sector is told by its own number.
    const qint64 position = row ? dataID.toLongLong() : kNewSectorId;
    // The callback holds its own copy of the position: dataID "3" reaches the save as the number
    // 3, not as text.
    openRegisterForm(makeTextControllers(QStringList{name}), dataID,
                     [position](qv::RecordMap &result) { result.insert(QStringLiteral("dataID"), position); });
}

qv::VoidFuture SettingUsrGp::saveEntry(const qv::RecordMap &formResult)
{
    // The save yields a number that the page has no use for; mapping it to Unit fits the return
    // type and leaves only completion or failure.
    return settingAdmUsrGpSave(customerKey(), formResult).map([](const qint64 &) { return qv::Unit{}; });
}

qv::VoidFuture SettingUsrGp::deleteEntry(const QString &rowKey)
{
    return settingAdmUsrGpDelete(customerKey(), rowKey);
}

DeleteConfirmation SettingUsrGp::deleteConfirmation(const QString &name) const
{
    return {QStringLiteral("Remover setor."), QStringLiteral("Após remover o setor ") + name
                                                  + QStringLiteral(",\nele ficará indisponível em todas aplicações.")};
}
