#pragma once

#include "functions/utils_functions_table.h"

#include <qv/value.h>

#include <QList>
#include <QString>

// The monthly fold of the daily-operation rows and the four chart series drawn over the rows the
// table shows. Stateless.

// "toY" (double), "title" (text) and, on the date series, "sum" (rows in the point): the shape the
// bar and line chart cards draw.
using ChartPoint = qv::RecordMap;

// The sums and extremes of one module's days of one month; the four extremes are absent when no
// row holds a readable value for them.
using MonthlySummary = qv::RecordMap;

namespace MonthlyKey {
inline const QString firstTime = QStringLiteral("Menor Timestamp Primeiro Registro");
inline const QString firstHM = QStringLiteral("Menor Primeiro Horímetro");
inline const QString lastTime = QStringLiteral("Maior Timestamp Último Registro");
inline const QString lastHM = QStringLiteral("Maior Último Horímetro");
inline const QString opTotal = QStringLiteral("Soma Operação Total (h)");
inline const QString opUseful = QStringLiteral("Soma Operação Útil (h)");
inline const QString regime = QStringLiteral("Soma Regime de Trabalho");
inline const QString starts = QStringLiteral("Soma Partidas");
} // namespace MonthlyKey

// Daily rows formatted in monthly mode -> one row per module and month, in the order of each
// group's first row. An extreme that no day holds shows as the empty text.
QList<DisplayRow> groupMonthData(const QList<DisplayRow> &rows);
MonthlySummary calcularResumoMensal(const QList<DisplayRow> &rows);

// Total operation per date (daily: UTC day of the "Data" sort value in seconds, titled "dd/MM";
// monthly: local month of the sort value in milliseconds, titled "MM/yyyy"), ascending by date.
// A cell that is no number counts as not-a-number (the chart draws no bar for it).
QList<ChartPoint> opTotalDiaNormalizeChart(const QList<DisplayRow> &rows, bool monthly);
// The same points, each toY divided by its sum.
QList<ChartPoint> opMediaDiaNormalizeChart(QList<ChartPoint> points);
// Total operation per identification, ascending by toY.
QList<ChartPoint> rankingEquiNormalizeChart(const QList<DisplayRow> &rows);
// One series: average total efficiency per date (two decimals), rows without efficiency skipped.
QList<QList<ChartPoint>> efMediaDiaNormalizeChart(const QList<DisplayRow> &rows, bool monthly);
