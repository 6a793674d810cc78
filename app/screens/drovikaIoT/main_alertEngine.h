#pragma once

#include "screens/drovikaIoT/main_eventList.h"

// The engine-status events (menu "Eventos e alertas", "Status do motor"): every engine state change
// of the period, one row per log record.
class AlertEngineStatus : public ReadListPage
{
    Q_OBJECT
public:
    AlertEngineStatus(FilterTablePtr filterTable, FilterUpdateCallback onFilterUpdate, const QString &searchQuery,
                      PeriodReader reader = {}, QWidget *parent = nullptr);

    static ReadListPageConfig config();
};
