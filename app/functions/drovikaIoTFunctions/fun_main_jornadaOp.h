#pragma once

#include "functions/drovikaIoTFunctions/fun_main_opLinhaTempo.h"
#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"
#include "functions/filter_types.h"
#include "functions/utils_functions_table.h"

#include <qv/value.h>

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

// The operating journey: per equipment and UTC day, the engine-on ("Operando") and engine-off
// ("Disponível") segments measured against the customer's standard work regime. Stateless; dates
// and clock times of `DT` are read in UTC.

// Labels of the journey's cells. The identification, time and hour-meter cells are the timeline's; the journey names its own event
// and fence cells and adds the regime.
namespace JourneyLabel {
using namespace TimelineLabel;
inline const QString event = QStringLiteral("Evento\nda jornada");
inline const QString fence = QStringLiteral("Cerca\ngeográf.");
inline const QString regimeHours = QStringLiteral("Regime\nde trab.");
inline const QString regimeStart = QStringLiteral("Regime\ninício");
inline const QString regimeEnd = QStringLiteral("Regime\nfim");
inline const QString regimeUsed = QStringLiteral("Regime\nconsiderado");
} // namespace JourneyLabel

inline const QString kJourneyRunning = QStringLiteral("Operando");
inline const QString kJourneyAvailable = QStringLiteral("Disponível");

// The journey option: 0 counts the regime (off segments outside it are hidden, an idle segment
// runs from the regime start to a later start); any other value does not.
inline constexpr qint64 kEvDispRegime = 0;

// The 18 journey columns; the regime (`stdRegTrab` of regTrabT) is empty until setOpDiaRegime.
ColumnSpecTable jornadaOpColumns();

// The journey rows, groups (identification and UTC date, in order of first record) and segments in
// order; records without `fleetid` are left out. siteMode: the fence cell tells sites, else
// operation areas. A malformed regime entry counts as no regime for that weekday (logged once).
QList<qv::RecordMap> formatMapJornadaOp(const qv::RecordMap &records, const ColumnSpecTable &columns, qint64 evDisp,
                                        bool siteMode);

// The row's cells under the column labels, as normalizeStandard writes them.
DisplayRow normalizeJornadaOp(const qv::RecordMap &row, const ColumnSpecTable &columns);

// The day key of the details: the identification, "_" and the local midnight of `day` in
// milliseconds divided by 10,000, written as a floating-point number.
QString journeyDayKey(const QString &fleetId, const QDate &day);

// The records with their document id under "key" and their day key under "filterKey" (module id
// and `DT` instead for a record without `fleetid`).
QList<qv::RecordMap> convertMapToListDetailJornOp(const qv::RecordMap &records);

// The engine records of one equipment's local day, from the live read's map, for the day details.
QList<qv::RecordMap> journeyDayRecords(const qv::RecordMap &records, const QString &fleetId, const QDate &day);

// The choice labels the page offers the shell, as filters 1, 2 and 3.
QStringList journeyChoiceLabels();

// One data event of the page: the rows and the choices, off the UI thread.
ShapedRegisterRows computeJornadaOp(const qv::RecordMap &records, const ColumnSpecTable &columns, qint64 evDisp,
                                    bool siteMode, const FilterTable &filters, const QString &searchQuery);
