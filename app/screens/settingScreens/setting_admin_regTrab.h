#pragma once

#include "screens/settingScreens/setting_admin_page.h"

#include "components/custom_elements_ui_regtrab.h"

// The work-regime registry (page 100): the customer's regime as a one-row table, edited in the
// work-regime dialog. No new entry, no delete, no search.
class SettingRegTrab : public RegistryPage
{
    Q_OBJECT
public:
    SettingRegTrab(bool isWide, const QString &customerKey, QWidget *parent = nullptr);

    static RegistryPageSpec pageSpec();
    // The shown row's record: every day present, empty when the stored regime lacks it.
    static qv::RecordMap regimeRecord(const qv::RecordMap &stored);
    // The dialog's controllers for a regime: per day its start and its end.
    static TextControllerList regimeControllers(const qv::RecordMap &stored);

    // The dialog on view; null when closed.
    RegisterRegTrabDialog *dialog() const { return m_dialog; }

protected:
    void startRead() override;
    void openEntryForm(const DisplayRow *row, const QString &dataID) override;
    qv::VoidFuture saveEntry(const qv::RecordMap &formResult) override;
    qv::VoidFuture deleteEntry(const QString &rowKey) override;
    DeleteConfirmation deleteConfirmation(const QString &name) const override;

private:
    // The dialog over these controllers; nothing when it is already open.
    void openRegimeDialog(const TextControllerList &controllers);

    qv::RecordMap m_stored;
    QPointer<RegisterRegTrabDialog> m_dialog;
};
