#pragma once

#include "screens/drovikaIoT/main_eventList.h"

// The nearby equipment (menu "Registro de Presença", "Equipamentos próximos"): the encounters of two
// telemetry modules in the period, with their length.
class PrensenceModule : public ReadListPage
{
    Q_OBJECT
public:
    PrensenceModule(FilterTablePtr filterTable, FilterUpdateCallback onFilterUpdate, const QString &searchQuery,
                    PeriodReader reader = {}, QWidget *parent = nullptr);

    static ReadListPageConfig config();
};
