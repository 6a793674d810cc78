/*
 * A registry page that overrides reading, saving, deleting and the delete question; it adds no
 * state of its own and keeps the base class's entry form.
 */
#pragma once

#include "screens/settingScreens/setting_admin_page.h"

// The global-list registry (page 100.13): the active global lists with their items.
class SettingGobalList : public RegistryPage
{
    Q_OBJECT
public:
    SettingGobalList(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent = nullptr);

    static RegistryPageSpec pageSpec();

protected:
    void startRead() override;
    qv::VoidFuture saveEntry(const qv::RecordMap &formResult) override;
    qv::VoidFuture deleteEntry(const QString &rowKey) override;
    DeleteConfirmation deleteConfirmation(const QString &name) const override;
};
