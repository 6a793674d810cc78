/*
 * Turns engine log records into display rows for the event list, and supplies the columns and row
 * builder that the fence list uses too. alertEventColumns maps record keys to labelled specs;
 * alertEventRow walks that table, reads the record by key and stores each cell under the label.
 * normalizeAlertEngine then puts the state text over the raw event cell. Records should first pass
 * convertMapToListAlertEngine, because a row is built even when the state is absent.
 */
#include "functions/drovikaIoTFunctions/fun_main_alertEngine.h"

#include "functions/utils_functions_types.h"

#include <QDateTime>
#include <QTimeZone>

namespace {

const QString kLabel = QStringLiteral("label");
const QString kTooltip = QStringLiteral("tooltip");
const QString kDT = QStringLiteral("DT");
const QString kTypeEqui = QStringLiteral("typeEqui");
const QString kSite = QStringLiteral("site");
const QString kCity = QStringLiteral("city");
const QString kEngiEvent = QStringLiteral("engiEvent");

qv::Value column(const QString &label, bool numeric = false)
{
    qv::RecordMap spec{{kLabel, label}, {kTooltip, QString()}};
    // The hour meter sorts as a number.
    if (numeric)
        spec.insert(QStringLiteral("numeric"), true);
    return spec;
}

qv::Value rawCell(const qv::Value &value)
{
    return value.isNull() ? qv::Value(QString()) : value;
}

} // namespace

QStringList alertEventChoiceLabels()
{
    namespace L = AlertEventLabel;
    return {L::fleetid, L::typeEqui, L::event, L::site, L::oper};
}

ColumnSpecTable alertEventColumns(const QString &eventKey)
{
    namespace L = AlertEventLabel;
    // The keys must match the record's field names, since alertEventRow looks values up by them;
    // the labels become the row's keys.
    return ColumnSpecTable{
        {QStringLiteral("fleetid"), column(L::fleetid)},
        {kTypeEqui, column(L::typeEqui)},
        {QStringLiteral("HM"), column(L::hourMeter, true)},
        {eventKey, column(L::event)},
        {kDT, column(L::dateTime)},
        {kSite, column(L::site)},
        {QStringLiteral("oper"), column(L::oper)},
    };
}

qv::Value eventDateTimeCell(const qv::Value &dt)
{
    // Leaves the cell without a ";" part when there is no time to show.
    if (!dt.isNumber())
        return QString();
    const qint64 seconds = dt.toInt();
    // The zone is fixed to UTC so the text does not depend on the machine: 86400 gives
    // "86400;02/01/70 00:00".
    return QString::number(seconds) + QLatin1Char(';')
           + QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("dd/MM/yy HH:mm"));
}

DisplayRow alertEventRow(const qv::RecordMap &record, const ColumnSpecTable &columns, bool siteFromCity)
{
    DisplayRow row;
    for (const auto &entry : columns) {
        const QString label = entry.value.toMap().value(kLabel).toString();
        const qv::Value &value = record.value(entry.key);
        if (entry.key == kDT) {
            row.insert(label, eventDateTimeCell(value));
        } else if (entry.key == kTypeEqui) {
            row.insert(label, displayTypeName(value.isString() ? value.toString() : QString()));
        } else if (entry.key == kSite && value.isNull() && siteFromCity) {
            // The name is the part before the first ";", so "A;B" shows "A" and a text without ";"
            // is shown whole.
            const QString city = record.value(kCity).isString() ? record.value(kCity).toString() : QString();
            row.insert(label, city.section(QLatin1Char(';'), 0, 0));
        } else {
            row.insert(label, rawCell(value));
        }
    }
    return row;
}

QList<qv::RecordMap> convertMapToListAlertEngine(const qv::RecordMap &records)
{
    QList<qv::RecordMap> list;
    for (const auto &entry : records) {
        const qv::RecordMap &record = entry.value.toMap();
        if (!record.value(kEngiEvent).isNull())
            list.append(record);
    }
    return list;
}

QString engineEventText(const qv::Value &engiEvent)
{
    const QString state = engiEvent.isString() ? engiEvent.toString() : engiEvent.displayText();
    // The match is on exact text, so "00" also counts as running.
    return state == QLatin1String("0") ? QStringLiteral("Motor desligado") : QStringLiteral("Motor ligado");
}

DisplayRow normalizeAlertEngine(const qv::RecordMap &record, const ColumnSpecTable &columns)
{
    // The event cell holds the raw state until the insert below, which must therefore come second.
    DisplayRow row = alertEventRow(record, columns, false);
    if (columns.contains(kEngiEvent))
        row.insert(AlertEventLabel::event, engineEventText(record.value(kEngiEvent)));
    return row;
}
