#pragma once

#include "screens/drovikaIoT/main_eventList.h"

// The geofence events (menu "Eventos e alertas", "Cerca geográfica"): every entry into and exit
// from a site or an operation area of the period, one row per log record.
class AlertFenceEvent : public ReadListPage
{
    Q_OBJECT
public:
    AlertFenceEvent(FilterTablePtr filterTable, FilterUpdateCallback onFilterUpdate, const QString &searchQuery,
                    PeriodReader reader = {}, QWidget *parent = nullptr);

    static ReadListPageConfig config();
};
