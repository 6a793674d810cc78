#pragma once

#include "screens/settingScreens/setting_admin_page.h"

// The user registry (page 100.1): the confirmed users (customer/<bid>/user) and the pending ones
// (customer/<bid>/newUser) in one list. Saving a new or pending user requests an invitation and
// mails its link once the request is stored; a row's mail button sends a confirmed user the
// password-reset mail and a pending one a new invitation, requested again as a save would;
// deleting asks for the user's removal.
class SettingUser : public RegistryPage
{
    Q_OBJECT
public:
    SettingUser(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent = nullptr);

    static RegistryPageSpec pageSpec();

protected:
    void startRead() override;
    void openEntryForm(const DisplayRow *row, const QString &dataID) override;
    qv::VoidFuture saveEntry(const qv::RecordMap &formResult) override;
    qv::VoidFuture deleteEntry(const QString &rowKey) override;
    DeleteConfirmation deleteConfirmation(const QString &name) const override;
    DeleteConfirmation rowDeleteConfirmation(const DisplayRow &row) const override;
    qv::VoidFuture deleteRow(const DisplayRow &row, const QString &rowKey) override;
    void otherCommand(const TableActionMessage &message) override;

private:
    // Loads the sector options into the form's "Setor" select.
    void getUsrGp();
    void confirmSendEmail(QWidget *context, const DisplayRow &row, const QString &rowKey);
    // Saves the form result and, for a pending user once the store has taken the request, mails
    // the invitation, whose result dialog opens on `mailContext`.
    qv::VoidFuture saveAndInvite(QWidget *mailContext, const qv::RecordMap &formResult);
};

// The invitation mail's result dialog on `context`: "sucess" after a sent mail, otherwise the
// failure text. Returns at once.
void showResultSendConf(QWidget *context, const QString &result);
// Makes showResultSendConf the dialog in which the invitation mail reports its outcome.
void installSendConfResultDialog();
