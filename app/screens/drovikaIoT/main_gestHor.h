#pragma once

#include "screens/drovikaIoT/live_table_page.h"

#include <qv/async.h>
#include <qv/value.h>

// The hour-meter page (page 4): the customer's active equipment with its current reading, the
// reading's date and the hour-meter status; a new reading per row, the history of readings with
// removal, and the exports of the list.
class GestaoHorimetro : public LiveTablePage
{
    Q_OBJECT
public:
    GestaoHorimetro(bool isWide, QString customerKey, FilterTablePtr filterTable, FilterUpdateCallback onFilterUpdate,
                    QString searchQuery, QString accountName, QWidget *parent = nullptr);

protected:
    void startRead() override;
    void loadColumnData() override;
    void rowAction(const QString &name, const DisplayRow &row, const QString &key, QWidget *context) override;
    void menuAction(const QString &name, const QList<DisplayRow> &rows, QWidget *context) override;
};

// The history of an equipment's readings, oldest first, each removable; a removal shows in the
// dialog at once. Returns at once.
void historyHourm(QWidget *context, bool isWide, const DisplayRow &row, const QString &customerKey,
                  const qv::RecordMap &history);

// Asks before removing a reading from the history; completes with "deleted" once it is removed,
// with the empty text when the user went back or the store refused (the refusal is shown).
qv::Future<QString> deleteRegHourm(QWidget *context, const QString &customerKey, const QString &documentId);
