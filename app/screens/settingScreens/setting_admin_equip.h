#pragma once

#include "functions/settingFunctions/fun_setting_adm_equi.h"
#include "screens/settingScreens/setting_admin_page.h"

// The equipment registry (page 100.11): the active equipment with their type, brand, model and
// year; the equipment form with its maintenance items; the QR-code label of one equipment and the
// QR-code sheet of the listed ones; inactivation.
class SettingEquip : public RegistryPage
{
    Q_OBJECT
public:
    SettingEquip(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent = nullptr);

    static RegistryPageSpec pageSpec();
    // Completes once the type options are in the form (empty ones when their read failed).
    qv::VoidFuture typesLoaded() const { return m_typesLoaded.future(); }

protected:
    void startRead() override;
    void openEntryForm(const DisplayRow *row, const QString &dataID) override;
    qv::VoidFuture saveEntry(const qv::RecordMap &formResult) override;
    qv::VoidFuture deleteEntry(const QString &rowKey) override;
    DeleteConfirmation deleteConfirmation(const QString &name) const override;
    void otherCommand(const TableActionMessage &message) override;

private:
    void loadTypes();
    // Opens the form over the controllers and the items; a non-empty result is saved with the item
    // documents read when the edit started.
    void openForm(const TextControllerList &controllers, const QString &dataID, const qv::RecordMap &previousItems,
                  const MaintenanceItemMap &items);
    // `typed`: the form's values again, for opening it anew when the save fails.
    void save(EquipmentEntry entry, const qv::RecordMap &previousItems, const TextControllerList &typed);
    // Watches a save; its failure offers to open the form again with the entry's values.
    void reportSave(const qv::VoidFuture &write, const EquipmentEntry &entry, const qv::RecordMap &previousItems,
                    const TextControllerList &typed);

    EquipmentTypeOptions m_types;
    qv::VoidPromise m_typesLoaded;
    // The records of the latest emission (key -> record), for the QR-code sheet.
    qv::RecordMap m_snapshot;
};
