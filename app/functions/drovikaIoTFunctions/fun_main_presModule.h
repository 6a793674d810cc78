#pragma once

#include "functions/utils_functions_table.h"

#include <qv/value.h>

#include <QList>
#include <QString>

// The rows of the nearby-equipment list: one per encounter of two modules.

namespace PresenceLabel {
inline const QString equip = QStringLiteral("Equipamentos");
inline const QString date = QStringLiteral("Data");
inline const QString start = QStringLiteral("Início");
inline const QString finish = QStringLiteral("Fim");
inline const QString interval = QStringLiteral("Intervalo\n(minutos)");
} // namespace PresenceLabel

// The columns equip, timeref, start, finish and interv; every tooltip is empty.
ColumnSpecTable presenceModuleColumns();

// One presence row ({equip, timeref, start, finish}) per encounter: per document in map order, per
// field whose value is a map, in the document's order. The pair keeps the stored order of the names.
QList<qv::RecordMap> nomalizePresenceData(const qv::RecordMap &documents);

// An encounter's length as whole minutes (at least two digits, never wrapped into hours), ":" and
// the remaining seconds: 59 s "00:59", 3660 s "61:00". The empty text for an open encounter
// (finish 0) and for one that ends before it starts.
QString presenceInterval(qint64 start, qint64 finish);

// The row formatter of the nearby-equipment table (see RowFormatter).
DisplayRow normalizePresenceModule(const qv::RecordMap &row, const ColumnSpecTable &columns);
