/*
 * Builds the hour-meter table's columns and rows, narrows rows by chosen texts, and prepares the
 * entry saved for a new reading. gestHorColumns marks the status column with `calc` and
 * `listData`, which normalizeGestHor later uses to pick its rule and pass the limits on. Rows are
 * keyed by label, so filterRowsByChoice needs a label as its name. hourMeterEntry relies on
 * readingBecomesCurrent to decide whether the current fields are filled; the history functions
 * format saved entries.
 */
#include "fun_main_gestHor.h"

#include "functions/drovikaIoTFunctions/fun_main_maintPreventive.h"

#include <qv/clock.h>

#include <QSet>

#include <cmath>

namespace {

const QString kLabel = QStringLiteral("label");
const QString kCalc = QStringLiteral("calc");
const QString kListData = QStringLiteral("listData");
const QString kKey = QStringLiteral("key");

// The joined cell of a stored reading date: the stored value (the table sorts by it) and the date
// shown. Dates written by this system are milliseconds (13 digits); anything else can only come
// from another tool, which wrote seconds.
QString readingDateCell(const qv::Value &stored)
{
    if (stored.isNull())
        return QString();
    const QString text = valueText(stored);
    const qint64 value = stored.toInt();
    // The sign is dropped before counting so a minus is not taken for a digit. 1700000000000 has
    // 13 digits and is read as milliseconds; 1700000000 has 10, is multiplied by 1000 and shows
    // "14/11/23 22:13".
    const bool milliseconds = QString::number(std::abs(value)).size() == 13;
    const QString date = milliseconds
                             ? qv::Clock::localFromMs(value).toString(QStringLiteral("dd/MM/yy"))
                             : qv::Clock::utcFromMs(value * 1000).toString(QStringLiteral("dd/MM/yy HH:mm"));
    return text + QLatin1Char(';') + date;
}

} // namespace

ColumnSpecTable gestHorColumns(const qv::Value &gestHoriFormat)
{
    qv::RecordMap status = labelColumn(GestHorLabels::status);
    status.insert(kCalc, QStringLiteral("status"));
    status.insert(kListData, gestHoriFormat);
    return ColumnSpecTable{
        {QStringLiteral("control"), labelColumn(QStringLiteral("Identificação\n(N. Frota, série, TAG...)"))},
        {QStringLiteral("name"), labelColumn(QStringLiteral("Tipo de\nequip."))},
        {QStringLiteral("brand"), labelColumn(QStringLiteral("Marca"))},
        {QStringLiteral("model"), labelColumn(QStringLiteral("Modelo"))},
        {QStringLiteral("ano"), labelColumn(QStringLiteral("Ano de fabricação"))},
        {kKey, labelColumn(kKey)},
        {QStringLiteral("currHourm"), labelColumn(GestHorLabels::currentReading)},
        {QStringLiteral("currDate"), labelColumn(GestHorLabels::readingDate)},
        {QStringLiteral("statusHori"), status},
    };
}

DisplayRow normalizeGestHor(const qv::RecordMap &record, const ColumnSpecTable &columns)
{
    DisplayRow row;
    for (const auto &entry : columns) {
        const ColumnSpec &spec = entry.value.toMap();
        const QString label = spec.value(kLabel).toString();
        const QString &key = entry.key;
        // The branch order matters: the first match wins, so the key is copied as it is before the
        // general rules can touch it.
        if (key == kKey) {
            row.insert(label, record.value(kKey));
        } else if (auto cell = coreRuleCell(record, key, spec); cell && spec.contains(QStringLiteral("value"))) {
            // A spec with a `value` entry takes this result ahead of the reading, date and status
            // rules below.
            row.insert(label, std::move(*cell));
        } else if (key == QLatin1String("currHourm")) {
            // The column key differs from the record field: the reading comes from `hourmLast`,
            // and its date from `hourmDate`.
            row.insert(label, valueText(record.value(QStringLiteral("hourmLast"))));
        } else if (key == QLatin1String("currDate")) {
            row.insert(label, readingDateCell(record.value(QStringLiteral("hourmDate"))));
        } else if (!spec.contains(kCalc)) {
            // Plain columns use the stored value when the core rule returns nothing.
            if (auto core = coreRuleCell(record, key, spec))
                row.insert(label, std::move(*core));
            else
                row.insert(label, storedValueCell(record.value(key)));
        } else if (spec.value(kCalc).toString() == QLatin1String("status")) {
            row.insert(label, hourMeterStatus(record.value(QStringLiteral("hourmDate")), spec.value(kListData)));
        } else {
            // An unknown `calc` still gets an empty cell, so the label is present in the row.
            row.insert(label, QString());
        }
    }
    return row;
}

QList<DisplayRow> filterRowsByChoice(const QList<DisplayRow> &rows, const FilterTable &filters, const QString &name)
{
    // Choices from several filters with the same name are merged into one set.
    QSet<QString> chosen;
    for (const FilterSpec &filter : filters) {
        if (filter.name != name)
            continue;
        for (const qv::Value &v : filter.filtered.value(QStringLiteral("list")).toList())
            chosen.insert(valueText(v));
    }
    if (chosen.isEmpty())
        return rows;
    QList<DisplayRow> kept;
    for (const DisplayRow &row : rows) {
        // Both sides go through valueText, so a numeric cell can match a choice stored as text.
        if (chosen.contains(valueText(row.value(name))))
            kept.append(row);
    }
    return kept;
}

bool readingBecomesCurrent(double reading, const QString &currentCell)
{
    bool ok = false;
    const double current = currentCell.trimmed().toDouble(&ok);
    if (currentCell.trimmed().isEmpty() || !ok || !std::isfinite(current))
        return true;
    // The comparison is strict: against "1500.0", 1500.5 becomes current but 1500 does not.
    return reading > current;
}

qv::RecordMap hourMeterEntry(const HourMeterReading &reading, const QString &currentCell,
                             const QString &identification, const QString &equipmentKey)
{
    // Decided once so the current reading and its date agree. Over "1500.0", a reading of 1510
    // fills both; 1490 is still kept in `lastHourm`, with 0.0 and 0 in the current fields.
    const bool current = readingBecomesCurrent(reading.hours, currentCell);
    return qv::RecordMap{
        {QStringLiteral("lastDate"), reading.dateMs},
        {QStringLiteral("lastHourm"), reading.hours},
        {QStringLiteral("equiControl"), identification},
        {QStringLiteral("currHourm"), current ? reading.hours : 0.0},
        {QStringLiteral("currDate"), current ? reading.dateMs : qint64(0)},
        {QStringLiteral("equiID"), equipmentKey},
    };
}

QString hourmHistoryTitle(const qv::RecordMap &entry)
{
    const qv::Value &date = entry.value(QStringLiteral("lastDate"));
    // Without a numeric date the day is empty, but the separator and the reading still follow.
    const QString day = date.isNumber() ? qv::Clock::localFromMs(readingDateMs(date.toInt())).toString(QStringLiteral("dd/MM/yy"))
                                        : QString();
    return day + QStringLiteral(" - ") + valueText(entry.value(QStringLiteral("lastHourm"))) + QStringLiteral(" h");
}

QString hourmHistorySubtitle(const qv::RecordMap &entry)
{
    return valueText(entry.value(QStringLiteral("from"))) + QStringLiteral(" por ")
           + valueText(entry.value(QStringLiteral("usr")));
}
