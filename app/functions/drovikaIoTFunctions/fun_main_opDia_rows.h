#pragma once

#include "functions/drovikaIoTFunctions/fun_main_opDia.h"
#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"
#include "functions/utils_functions_table.h"
#include "functions/utils_functions_types.h"

#include <qv/value.h>

#include <QDateTime>
#include <QList>
#include <QString>

// The consolidated daily operation: the period's log records turned into one row per module and
// day (hour meters, operation, efficiency and useful operation against the standard work regime).
// Stateless. Dates, weekdays and clock times of `DT` values are read in UTC; calculated cells are
// texts with two decimals, "NaN" or "Infinity".

// Labels of the daily-operation cells; the equipment and module ones are those of the latest records.
namespace OpDiaLabel {
inline const QString fleetid = QStringLiteral("Identificação\n(N. Frota, série, TAG...)");
inline const QString &typeEqui = UltRegLabel::typeEqui;
inline const QString &brand = UltRegLabel::brand;
inline const QString &model = UltRegLabel::model;
inline const QString &module = UltRegLabel::module;
inline const QString &date = UltRegLabel::date;
inline const QString firstRecord = QStringLiteral("Primeiro\nregistro");
inline const QString lastRecord = QStringLiteral("Último\nregistro");
inline const QString firstHM = QStringLiteral("Primeiro\nhorímetro");
inline const QString lastHM = QStringLiteral("Último\nhorímetro");
inline const QString opTotal = QStringLiteral("Operação\ntotal(h)");
inline const QString efTotal = QStringLiteral("Eficiência\ntotal(%)");
inline const QString opUseful = QStringLiteral("Operação\nútil(h)");
inline const QString efUseful = QStringLiteral("Eficiência\nútil(%)");
inline const QString regimeHours = QStringLiteral("Regime\nde trab.");
inline const QString regimeStart = QStringLiteral("Regime\ninício");
inline const QString regimeEnd = QStringLiteral("Regime\nfim");
inline const QString regimeUsed = QStringLiteral("Regime\nconsiderado");
inline const QString starts = QStringLiteral("Nº de partidas");
} // namespace OpDiaLabel

// The page's 19 columns, with empty lookups (`newest`, `data`, `stdRegTrab`).
ColumnSpecTable opDiaColumns();
// Fills `newest` (module -> history time in ms as text -> identification) of column eid and `data`
// (module -> typeEqui, brand, model) of columns eid, typeEqui, brand and model.
void setOpDiaFleet(ColumnSpecTable &columns, const ModuleFleetIndex &fleet);
// The identification that the column's `newest` entry gives the module at `seconds` (nearByValue of
// the history times of the module's own entry), "" when the module has no entry.
QString identificationAt(const ColumnSpec &spec, const QString &moduleId, const qv::Value &seconds);
// Sets the standard work regime of every column that carries `stdRegTrab`.
void setOpDiaRegime(ColumnSpecTable &columns, const WorkRegime &regime);

// Per equipment (`fleetid`, "unknown" without one) in `timestamp` order, drops every reading more
// than 24 hours away from the last kept one. The kept records, group after group.
QList<qv::RecordMap> filterHorimeterBySequence(const QList<qv::RecordMap> &records);

// Site entries and exits become engine starts and stops, runs that leave a site are closed one
// second later, and only records at a chosen site (`list` of the filter's chosen values) remain.
// Sorted by module and `DT`.
QList<qv::RecordMap> siteFilterData(QList<qv::RecordMap> records, const qv::RecordMap &chosen);

// One row per day, in day order; `monthly` writes the first day of the UTC month as the date text.
QList<DisplayRow> updateOpDiaDataList(const QList<DailyOperation> &days, const ColumnSpecTable &columns, bool monthly);
DisplayRow normalizeOpDiaria(const DailyOperation &day, const ColumnSpecTable &columns, bool monthly);

// Useful operation of a day in hours, two decimals (may be negative): the hour-meter advance from
// the earliest to the latest record less the time before the regime start and after its end, the
// regime being that of column `columnKey` for `day`'s UTC weekday, its clock times read on `day`'s
// UTC date. Records without a numeric `HM` give "NaN"; no regime for that weekday gives "".
QString calcOpUtil(const ColumnSpecTable &columns, const QString &columnKey, const QDateTime &day,
                   const qv::ValueList &records);

// A cell read as a number: numbers as they are, "NaN" and "Infinity" as such, other texts that
// hold a number as that number; nullopt for anything else (the empty text included).
std::optional<double> opDiaCellNumber(const qv::Value &cell);
// The sort value of a "<sort>;<text>" cell; nullopt unless the part before ";" is a whole number.
std::optional<qint64> opDiaSortValue(const qv::Value &cell);

// Everything the page shows from one emission of the period's records.
struct OpDiaComputation
{
    QList<DisplayRow> dailyRows;
    QList<DisplayRow> monthlyRows;
    // Day key (`ref`) -> the day's records, for the details dialog.
    qv::RecordMap dayIndex;
};

// The whole pipeline: sequence filter, site step (when `siteChoice` has any entry), day grouping,
// daily rows, monthly fold. Pure; safe on a worker thread.
OpDiaComputation computeOpDia(const QList<qv::RecordMap> &records, const qv::RecordMap &siteChoice,
                              const ColumnSpecTable &columns);

// The day details cards: every cell of the row, in row order, but the identification, module, date,
// regime start, end, length and kind, and the table's actions cell.
qv::RecordMap formatCardData(const DisplayRow &row);
