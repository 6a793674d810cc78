/*
 * Adapts the general registry page to a single list by overriding where its rows are read, how an
 * entry is saved or deleted, and what the user confirms before a removal.
 */
#pragma once

#include "screens/settingScreens/setting_admin_page.h"

// The equipment-type registry (page 100.02): the active types with their component groups.
class SettingFamily : public RegistryPage
{
    Q_OBJECT
public:
    SettingFamily(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent = nullptr);

    static RegistryPageSpec pageSpec();

protected:
    void startRead() override;
    qv::VoidFuture saveEntry(const qv::RecordMap &formResult) override;
    qv::VoidFuture deleteEntry(const QString &rowKey) override;
    DeleteConfirmation deleteConfirmation(const QString &name) const override;
};
