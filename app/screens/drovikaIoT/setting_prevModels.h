#pragma once

#include "functions/settingFunctions/fun_setting_adm_maintItem.h"
#include "screens/settingScreens/setting_admin_page.h"

// The preventive-model registry (page 1000.2): the customer's own models ("Meus modelos") or the
// shared ones ("Modelos padrão"), chosen by the table's switch. The shared models are created,
// edited and deleted only by the accounts of the installation setting standardModelEditors (the
// store refuses everyone else); any other account views them, exports them and copies them into
// its own models.
class SettingModelosPreventiva : public RegistryPage
{
    Q_OBJECT
public:
    SettingModelosPreventiva(bool isWide, const QString &customerKey, const QString &searchQuery,
                             const QString &accountEmail, QWidget *parent = nullptr);

    static RegistryPageSpec pageSpec();

    // The shared models are shown.
    bool showsStandardModels() const { return switchValue(); }
    // The shared models are shown to an account that may not change them.
    bool isViewOnly() const { return m_viewOnly; }

protected:
    void startRead() override;
    void openEntryForm(const DisplayRow *row, const QString &dataID) override;
    qv::VoidFuture saveEntry(const qv::RecordMap &formResult) override;
    qv::VoidFuture deleteEntry(const QString &rowKey) override;
    DeleteConfirmation deleteConfirmation(const QString &name) const override;
    void otherCommand(const TableActionMessage &message) override;
    void switchChanged(bool value) override;

private:
    // Loads the equipment-type options into the form's type field and the component lists.
    void getTypeEqui();
    // The model form over the controllers and the items; `itemDocuments` are the stored ones its
    // save replaces.
    void openModelForm(const TextControllerList &controllers, const QString &modelId, const qv::RecordMap &itemDocuments,
                       const MaintenanceItemMap &items, bool standard, bool viewOnly);
    void exportModel(const DisplayRow &row, const QString &modelId);
    // Asks "Copiar modelo" and, on "Copiar", copies the model (its header and items, under the same
    // ids) into the customer's models.
    void settingModelPrevCopy(const qv::RecordMap &header, const QString &modelId, bool standard);
    void showReadFailure(const qv::Error &error);

    QString m_accountEmail;
    bool m_viewOnly = false;
    // Model id -> header, of the last list received.
    qv::RecordMap m_lastSnapshot;
    // Type id -> the type's component list text.
    qv::RecordMap m_componentLists;
};
