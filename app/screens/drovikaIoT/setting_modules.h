#pragma once

#include "screens/settingScreens/setting_admin_page.h"

#include <QHash>

// The telemetry-module registry (page 1000): the customer's active modules with their equipment,
// configuration date, last communication and identifiers. An edit assigns the module's equipment
// type, identification, brand, model and year; the block action inactivates the module.
class SettingModules : public RegistryPage
{
    Q_OBJECT
public:
    SettingModules(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent = nullptr);

    static RegistryPageSpec pageSpec();

protected:
    void startRead() override;
    void openEntryForm(const DisplayRow *row, const QString &dataID) override;
    qv::VoidFuture saveEntry(const qv::RecordMap &formResult) override;
    qv::VoidFuture deleteEntry(const QString &rowKey) override;
    DeleteConfirmation deleteConfirmation(const QString &name) const override;

private:
    // Loads the active equipment types into the form's "Tipo" select.
    void loadTypes();

    QStringList m_typeIds;
    QStringList m_typeNames;
    // The module records of the last emission, by module id: an edit starts from the stored values.
    QHash<QString, qv::RecordMap> m_modules;
};
