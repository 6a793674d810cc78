#pragma once

#include "screens/settingScreens/setting_admin_page.h"

// The sector registry (page 100.01): the active sectors of the array node, each row keyed by its
// position in the array.
class SettingUsrGp : public RegistryPage
{
    Q_OBJECT
public:
    SettingUsrGp(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent = nullptr);

    static RegistryPageSpec pageSpec();

protected:
    void startRead() override;
    void openEntryForm(const DisplayRow *row, const QString &dataID) override;
    qv::VoidFuture saveEntry(const qv::RecordMap &formResult) override;
    qv::VoidFuture deleteEntry(const QString &rowKey) override;
    DeleteConfirmation deleteConfirmation(const QString &name) const override;
};
