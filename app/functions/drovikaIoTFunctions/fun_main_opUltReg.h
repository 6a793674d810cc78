#pragma once

#include "functions/utils_functions_table.h"

#include <qv/value.h>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

#include <optional>

// The latest-records rules: a module's newest record summarised, the equipment markers of the
// map, the fence each module stands in, the dashboard's rows and their derived statuses. Stateless.

// A module's newest record (the module record's `lastData`, or built from a period's log):
//   "ST" engine state code, "city" "<city>;<state>", "glf" "lat, lng" text ("0.000000, 0.000000":
//   no position), "hmf" hours, "oper", "site", "syncType", "timestamp" milliseconds (arrival),
//   "tsf" seconds (event time). Any field may be missing.
using LastDataSummary = qv::RecordMap;

// The position text of a summary without a position.
inline const QString kNoPositionText = QStringLiteral("0.000000, 0.000000");

// One equipment marker of the map views.
struct GeoLocRecord
{
    std::optional<qint64> DT;   // seconds: the summary's tsf
    std::optional<qint64> sync; // milliseconds: the summary's timestamp
    std::optional<QString> GL;  // "lat, lng": the summary's glf
    qv::Value HM;               // hours, the summary's hmf as stored (null when missing)
    QString TL;                 // module id
    QString typeEqui;           // equipment-type key, unformatted
    QString fleetid;            // equipment identification

    qv::RecordMap toRecord() const;
    friend bool operator==(const GeoLocRecord &, const GeoLocRecord &) = default;
};

// The customer's standard work regime: English weekday name -> "HH:mm-HH:mm".
using WorkRegime = qv::RecordMap;

// Labels of the latest-records row cells that the rules fill or read.
namespace UltRegLabel {
inline const QString fleetid = QStringLiteral("Identificação\n(N. Frota, série, TAG...)");
inline const QString typeEqui = QStringLiteral("Tipo de\nequip.");
inline const QString brand = QStringLiteral("Fabricante");
inline const QString model = QStringLiteral("Modelo");
inline const QString module = QStringLiteral("Módulo");
inline const QString date = QStringLiteral("Data");
inline const QString time = QStringLiteral("Hora");
inline const QString hourMeter = QStringLiteral("Horímetro");
inline const QString location = QStringLiteral("Localização");
inline const QString opTotal = QStringLiteral("Operação\ntotal (h)");
inline const QString efTotal = QStringLiteral("Eficiência\ntotal (%)");
inline const QString efCateg = QStringLiteral("Formatação\nEficiência Total");
inline const QString stConnect = QStringLiteral("Status\nda conexão");
inline const QString stEngine = QStringLiteral("Estado\ndo motor");
inline const QString timeSync = QStringLiteral("Última\ncomunicação");
inline const QString typeSync = QStringLiteral("Tipo da\nComunicação");
inline const QString statPrev = QStringLiteral("Status\nPreventiva");
inline const QString maintPrev = QStringLiteral("Próx.\nPreventiva");
} // namespace UltRegLabel

// Period summaries: module id -> LastDataSummary (as a map value) of the record with the greatest
// `timestamp` (the first met of equal ones). Fence exit records written by the re-tagging are no
// readings and are passed over.
qv::RecordMap getLatestEquipmentData(const qv::RecordMap &logRecords);

// One marker per module row that has a summary with a position other than kNoPositionText.
QList<GeoLocRecord> geoLocListGen(const QList<qv::RecordMap> &moduleRows);

// The rows, each with "fence": the name of the first fence of the list (normalizeGeoJSON's records)
// whose polygon holds the summary's position, else "". Unreadable fences and vertices are skipped.
QList<qv::RecordMap> getInsideFence(QList<qv::RecordMap> moduleRows, const qv::ValueList &fences);

// The row formatter of the latest-records table (see RowFormatter). Column specs may carry
// `lastData` (a summary field: "dsf", "hsf", "hmf", "glf", "timestamp", "syncType", "ST") or
// `formatType`. "Data"/"Hora" show tsf (seconds) in UTC; "Última comunicação" shows timestamp
// (milliseconds) in local time; both cells are "<raw>;<text>".
DisplayRow normalizeUltReg(const qv::RecordMap &moduleRow, const ColumnSpecTable &columns);

// Fills the operation total, efficiency, efficiency class and connection status of the rows for
// the reference time (local). firstRecords: the period's engine-on records in ascending `DT`.
// efFormat: [least excellent %, greatest unsatisfactory %]. A malformed regime entry counts as no
// regime for that weekday (logged once). Without regime hours run by the reference time (no regime
// that weekday, or a reference at or before the regime's start) the efficiency stays empty and its
// class is "Sem informação"; efficiencyPendingReason says why.
void auxStartData(QList<DisplayRow> &rows, const WorkRegime &regime, const QDateTime &reference,
                  const QList<qv::RecordMap> &firstRecords, const qv::ValueList &efFormat);

// Fills the preventive status and next step from the maintenance states (equiID -> state).
// maintPrevFormat: [bound of "Acompanhar" %, bound of "Atenção" %].
QList<DisplayRow> maintPrevData(const qv::RecordMap &maintStates, QList<DisplayRow> &rows,
                                const qv::ValueList &maintPrevFormat);

// The markers whose module id occurs in the values of some row.
QList<GeoLocRecord> filterGeoLocList(const QList<GeoLocRecord> &markers, const QList<DisplayRow> &rows);

// Single rules, also used by the full-screen centre's groupings.

// The regime entry of a weekday (1 = Monday ... 7 = Sunday): its clock times and the texts as
// stored; nullopt without an entry or with one that is not two HH:MM times joined by "-" (logged once).
struct RegimeWindow
{
    QTime start;
    QTime end;
    QString startText;
    QString endText;
};
std::optional<RegimeWindow> regimeOfWeekday(const WorkRegime &regime, int weekday);

// Regime hours of the reference time's weekday: end (or the reference time when earlier) minus
// start; nullopt without a readable entry for that weekday.
std::optional<double> regimeHours(const WorkRegime &regime, const QDateTime &reference);
// Why the reference time has no efficiency, for the column's tooltip: a day without regime (a day
// off) or a journey that has not started yet; empty once regime hours have run.
QString efficiencyPendingReason(const WorkRegime &regime, const QDateTime &reference);
// The efficiency classes, in the order the page's filter offers them.
namespace EfficiencyClassName {
inline const QString excellent = QStringLiteral("Excelente");
inline const QString acceptable = QStringLiteral("Aceitável");
inline const QString unsatisfactory = QStringLiteral("Insatisfatório");
inline const QString noInformation = QStringLiteral("Sem informação");
// How `unsatisfactory` was once spelled; filters saved then still hold it.
inline const QString unsatisfactoryOldSpelling = QStringLiteral("Instisfatório");
QStringList all();
} // namespace EfficiencyClassName

// The connection statuses, in the order the page's filter offers them.
namespace ConnectionStatusName {
inline const QString online = QStringLiteral("Online");
inline const QString reconnecting = QStringLiteral("Reconectando");
inline const QString offline = QStringLiteral("Offline");
QStringList all();
} // namespace ConnectionStatusName

// Ages of the last communication, milliseconds, above which a module is reconnecting / offline.
struct ConnectionLimits
{
    qint64 reconnectingMs;
    qint64 offlineMs;
};
// While the engine is on or running.
inline constexpr ConnectionLimits kRunningConnectionLimits{600000, 900000}; // 10 and 15 min
// While the engine is off, or its state is unknown.
inline constexpr ConnectionLimits kStoppedConnectionLimits{2400000, 4200000}; // 40 and 70 min

// The numbers of the efficiency and connection filters in the page's filter table.
inline constexpr int kEfficiencyFilterNumber = 4;
inline constexpr int kConnectionFilterNumber = 5;

// excellent, acceptable, unsatisfactory or noInformation (no efficiency).
QString efficiencyClass(std::optional<double> efficiency, const qv::ValueList &efFormat);
// ageMs: reference minus last communication, milliseconds; engineText: the "Estado do motor" cell.
QString connectionStatus(std::optional<qint64> ageMs, const QString &engineText);
// The "Status da conexão" column's tooltip: the statuses and limits connectionStatus applies.
QString connectionStatusTooltip();
// The page's saved-filter restore messages with the efficiency filter's old class spellings
// replaced by the current ones, so that a filter saved with them still selects the class.
QList<FilterUpdateMessage> withCurrentEfficiencyNames(QList<FilterUpdateMessage> restore);
// ratio: part of the maintenance interval still to run.
QString preventiveStatus(double ratio, const qv::ValueList &maintPrevFormat);
