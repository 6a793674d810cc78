#pragma once

#include "functions/filter_types.h"
#include "functions/utils_functions_table.h"

#include <qv/value.h>

#include <QList>
#include <QString>

#include <optional>

// The hour-meter page's rows and the rule that decides whether a new reading becomes an
// equipment's current one. Nothing here reads or writes storage; the only outside input is
// qv::Clock (the status column).

namespace GestHorLabels {
inline const QString currentReading = QStringLiteral("Horím.\natual");
inline const QString readingDate = QStringLiteral("Data do\nhorím.");
inline const QString status = QStringLiteral("Status do\nHorímetro");
} // namespace GestHorLabels

// The hour-meter page's columns: identification, type, brand, model, year, the record key, the
// current reading, its date and the hour-meter status with `gestHoriFormat` as its `listData`.
ColumnSpecTable gestHorColumns(const qv::Value &gestHoriFormat = qv::ValueList{3, 8});

// The hour-meter page's row formatter (for updateDataList): "key" the record's key, the current
// reading as decimal text ("1500.0" for a whole reading stored as a real), the reading date joined
// as "<stored>;dd/MM/yy" (13 digits: local date of milliseconds; otherwise the UTC date and time
// of that many seconds, "dd/MM/yy HH:mm"), the status by hourMeterStatus, and the standard rules
// for the rest.
DisplayRow normalizeGestHor(const qv::RecordMap &record, const ColumnSpecTable &columns);

// The rows whose cell under the filter's name is one of the texts chosen in the table's filter of
// that name; all rows when that filter is absent or has nothing chosen. For the filters the shell
// marks as applied by the page itself (the hour-meter status).
QList<DisplayRow> filterRowsByChoice(const QList<DisplayRow> &rows, const FilterTable &filters, const QString &name);

// A reading as the reading form returns it: `lastDate` (local midnight, ms) and `lastHourm`.
struct HourMeterReading
{
    qint64 dateMs = 0;
    double hours = 0;
};

// Whether a reading becomes the equipment's current one: when the current cell is empty (or not
// a number) or the reading is higher, compared as numbers.
bool readingBecomesCurrent(double reading, const QString &currentCell);

// What hourmLogSave stores for a reading of the row's equipment: lastDate, lastHourm,
// equiControl (the shown identification), currHourm and currDate (the reading and its date when it
// becomes the current one, else 0.0 and 0) and equiID, the record key the row came from.
qv::RecordMap hourMeterEntry(const HourMeterReading &reading, const QString &currentCell,
                             const QString &identification, const QString &equipmentKey);

// A history entry's title "dd/MM/yy - <reading> h" (local date of `lastDate`) and subtitle
// "<from> por <usr>".
QString hourmHistoryTitle(const qv::RecordMap &entry);
QString hourmHistorySubtitle(const qv::RecordMap &entry);
