#pragma once

#include "screens/drovikaIoT/live_table_page.h"

// The preventive dashboard (page 1): the maintenance state of every equipment of the customer,
// with its statuses; per row the details dialog, the parts list of the next preventive and a new
// hour-meter reading; the exports of the list.
class MaintenancePreventive : public LiveTablePage
{
    Q_OBJECT
public:
    MaintenancePreventive(bool isWide, QString customerKey, FilterTablePtr filterTable,
                          FilterUpdateCallback onFilterUpdate, QString searchQuery, QString accountName,
                          QWidget *parent = nullptr);

protected:
    void startRead() override;
    void loadColumnData() override;
    void rowAction(const QString &name, const DisplayRow &row, const QString &key, QWidget *context) override;
    void menuAction(const QString &name, const QList<DisplayRow> &rows, QWidget *context) override;

private:
    void exportPartsList(const DisplayRow &row, const QString &key, QWidget *context);
};
