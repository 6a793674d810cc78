#pragma once

#include "functions/filter_types.h"

#include <QDate>
#include <QString>

#include <memory>

// Every filterable page's filters. Each table is one shared object: the home shell's menu holds it
// for the shell's life and hands that same object to its page, so values applied on a page are
// found again when the page is shown later in the same shell.
using FilterTablePtr = std::shared_ptr<FilterTable>;

// Field names of a filter's `filtered` and `standard` maps; also the last part of a saved key.
namespace FilterField {
inline const QString Start = QStringLiteral("start");
inline const QString Finish = QStringLiteral("finish");
inline const QString List = QStringLiteral("list");
inline const QString Option = QStringLiteral("option");
} // namespace FilterField

// Filter names are also the labels of the pages' table columns, line breaks included.
namespace FilterName {
inline const QString RecordDate = QStringLiteral("Data do registro");
inline const QString EventDate = QStringLiteral("Data do evento");
inline const QString Identification = QStringLiteral("Identificação\n(N. Frota, série, TAG...)");
inline const QString Location = QStringLiteral("Localização");
inline const QString EquipmentType = QStringLiteral("Tipo de\nequip.");
inline const QString EfficiencyFormat = QStringLiteral("Formatação\nEficiência Total");
inline const QString ConnectionStatus = QStringLiteral("Status\nda conexão");
inline const QString SiteFence = QStringLiteral("Cerca: Site");
inline const QString JourneyEvent = QStringLiteral("Evento\nda jornada");
inline const QString PreventiveStatus = QStringLiteral("Status da\npreventiva");
inline const QString LastPreventive = QStringLiteral("Última\npreventiva");
inline const QString NextPreventive = QStringLiteral("Próxima\npreventiva");
inline const QString HourMeterStatus = QStringLiteral("Status do\nHorímetro");
inline const QString Equipments = QStringLiteral("Equipamentos");
inline const QString Event = QStringLiteral("Evento");
inline const QString Site = QStringLiteral("Site");
inline const QString Operation = QStringLiteral("Operação");
} // namespace FilterName

// A period in milliseconds since the epoch: local 00:00 of its first day to local 23:59 of its
// last day (whole minutes; a period does not end at the day's last millisecond).
struct FilterPeriod
{
    qint64 start = 0;
    qint64 finish = 0;
    bool operator==(const FilterPeriod &) const = default;
};

// Local midnight of a calendar day. On a day whose midnight a daylight-saving change skips, the
// first instant of that day.
qint64 localDayStartMs(const QDate &day);
// Local 23:59:00.000 of a calendar day.
qint64 localDayFinishMs(const QDate &day);
// The local calendar day of an instant.
QDate localDateOf(qint64 ms);
FilterPeriod dayPeriod(const QDate &first, const QDate &last);
// Today's period, from the application clock.
FilterPeriod todayPeriod();
// The period of a table's filter 0: its applied `start` and `finish`, else its standard ones, else
// today's.
FilterPeriod filterPeriodOf(const FilterTable &table);

// The page tables, with every period filter's `standard` and `filtered` set to the given period
// (the shell passes today's, read once when it is created).
namespace PageFilterTables {
FilterTable latestRecords(const FilterPeriod &today);    // "Monitoramento"
FilterTable dailyOperation(const FilterPeriod &today);   // "Consolidado"
FilterTable timeline(const FilterPeriod &today);         // "Linha do tempo"
FilterTable operatingJourney(const FilterPeriod &today); // "Jornada Operacional"
FilterTable preventive();                                // "Preventiva"
FilterTable nearbyEquipment(const FilterPeriod &today);  // "Equipamentos próximos"
FilterTable events(const FilterPeriod &today);           // "Status do motor" and "Cerca geográfica"
FilterTable hourMeter();                                 // "Gestão de horímetro"
} // namespace PageFilterTables
