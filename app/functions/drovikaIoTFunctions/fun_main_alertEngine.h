#pragma once

#include "functions/utils_functions_table.h"

#include <qv/value.h>

#include <QList>
#include <QString>

// The rows of the two event lists (engine states and fence crossings): one row per log record.

// The labels of the event rows, also the names of the event pages' list filters.
namespace AlertEventLabel {
inline const QString fleetid = QStringLiteral("Identificação\n(N. Frota, série, TAG...)");
inline const QString typeEqui = QStringLiteral("Tipo de\nequip.");
inline const QString hourMeter = QStringLiteral("Horímetro");
inline const QString event = QStringLiteral("Evento");
inline const QString dateTime = QStringLiteral("Data e hora");
inline const QString site = QStringLiteral("Site");
inline const QString oper = QStringLiteral("Operação");
} // namespace AlertEventLabel

// The labels whose choices the event pages send to the shell, in the order of filters 1 to 5.
QStringList alertEventChoiceLabels();

// The event columns; `eventKey` is the source key of the "Evento" column ("engiEvent" on the engine
// page, "event" on the fence page). Every tooltip is empty.
ColumnSpecTable alertEventColumns(const QString &eventKey);

// `DT`, ";" and its UTC date and time "dd/MM/yy HH:mm"; the empty text without a numeric `DT`.
qv::Value eventDateTimeCell(const qv::Value &dt);

// The event row without its event text: the date, the equipment type as shown, the site (with the
// city name of `city` in its place when `siteFromCity` and the record names no site) and the raw
// value of every other column, the empty text when absent.
DisplayRow alertEventRow(const qv::RecordMap &record, const ColumnSpecTable &columns, bool siteFromCity);

// The records that carry an `engiEvent`, in map order, as copies.
QList<qv::RecordMap> convertMapToListAlertEngine(const qv::RecordMap &records);

// "Motor desligado" for the state "0", "Motor ligado" for any other state (interactions included).
QString engineEventText(const qv::Value &engiEvent);

// The engine page's row formatter (see RowFormatter).
DisplayRow normalizeAlertEngine(const qv::RecordMap &record, const ColumnSpecTable &columns);
