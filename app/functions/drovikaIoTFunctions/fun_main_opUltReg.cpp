/*
 * Turns a period's log into the latest-state table of the fleet and its map markers.
 * getLatestEquipmentData reduces the log to one summary per module, which the row functions expect
 * in each module row under `lastData`. getInsideFence must run before normalizeUltReg, because the
 * position cell prefers the fence name it writes. The display rows are keyed by column label from
 * then on, and auxStartData and maintPrevData fill in efficiency, connection and maintenance cells
 * in place. geoLocListGen builds markers from the same module rows, and filterGeoLocList keeps
 * those whose module still appears in the display rows.
 */
#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"

#include "components/globals.h"
#include "functions/document_records.h"
#include "functions/filter_messages.h"
#include "functions/utils_functions_geo.h"
#include "functions/utils_functions_types.h"

#include <qv/clock.h>
#include <qv/console.h>
#include <qv/json.h>
#include <qv/number_text.h>

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTime>

#include <limits>

namespace {

const QString kKey = QStringLiteral("key");
const QString kLabel = QStringLiteral("label");
const QString kLastData = QStringLiteral("lastData");
const QString kFormatType = QStringLiteral("formatType");
const QString kFence = QStringLiteral("fence");
const QString kTL = QStringLiteral("TL");
const QString kDT = QStringLiteral("DT");
const QString kHM = QStringLiteral("HM");
const QString kTimestamp = QStringLiteral("timestamp");
const QString kST = QStringLiteral("ST");
const QString kCity = QStringLiteral("city");
const QString kGlf = QStringLiteral("glf");
const QString kHmf = QStringLiteral("hmf");
const QString kTsf = QStringLiteral("tsf");
const QString kSyncType = QStringLiteral("syncType");

const QString kEngineOffText = QStringLiteral("Motor Desligado");
const QString kEngineRunningText = QStringLiteral("Motor Operando");

// Null becomes the empty text and a number its display text, so module ids and codes compare alike
// whether they were stored as text or as number.
QString textOf(const qv::Value &v)
{
    return v.isString() ? v.toString() : (v.isNull() ? QString() : v.displayText());
}

// Only null and the empty text count as empty; a 0 is a value and is kept.
bool isEmptyCell(const qv::Value &v)
{
    return v.isNull() || (v.isString() && v.toString().isEmpty());
}

// Item `index` of a threshold pair as a number; the default when the stored pair is not usable.
double pairItem(const qv::ValueList &pair, qsizetype index, double fallback)
{
    // A list that is too short and an entry that is not a number are handled alike, so the read
    // below never leaves the list.
    if (index >= pair.size() || !pair.at(index).isNumber()) {
        qv::Console::printOnce(QStringLiteral("Parâmetro de exibição ilegível %1; usado o padrão %2.")
                                   .arg(qv::Value(pair).displayText(), qv::numberText(fallback)));
        return fallback;
    }
    return pair.at(index).toDouble();
}

std::optional<QTime> readClock(const QString &text)
{
    // Hours may have one or two digits, minutes need two, and blanks around are allowed: "7:30"
    // and " 07:30 " pass, "7:5" and "07:30:00" do not.
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QTime time(m.captured(1).toInt(), m.captured(2).toInt());
    // The pattern alone would accept "25:00" or "12:75". QTime rejects them, and "24:00" as well,
    // so a regime cannot end at that text.
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// Seconds are dropped: 07:30 gives 450.
int minutesOf(const QTime &t)
{
    return t.hour() * 60 + t.minute();
}

// `name` is the summary field a column asks for, not the column's own key. Missing values and
// names without a case here give an empty cell.
QString summaryCell(const QString &name, const qv::RecordMap &summary, const qv::RecordMap &row)
{
    if (name == QLatin1String("dsf") || name == QLatin1String("hsf")) {
        const qv::Value &tsf = summary.value(kTsf);
        if (!tsf.isNumber())
            return QString();
        // Event times are shown as UTC clock readings, not converted to the local zone.
        const QDateTime utc = qv::Clock::utcFromMs(tsf.toInt() * 1000);
        const QString format = name == QLatin1String("dsf") ? QStringLiteral("dd/MM/yy") : QStringLiteral("HH:mm");
        // The raw part is in seconds, and the date and the time column share it: a `tsf` of 86400
        // gives "86400;02/01/70" for `dsf` and "86400;00:00" for `hsf`.
        return qv::numberText(tsf.toInt()) + QLatin1Char(';') + utc.toString(format);
    }
    if (name == QLatin1String("glf")) {
        const qv::Value &glf = summary.value(kGlf);
        // This test comes before the names, so a summary without position shows nothing even when
        // its city is known. Otherwise the cell takes the fence, then the city, then the
        // coordinates.
        if (isEmptyCell(glf) || textOf(glf) == kNoPositionText)
            return QString();
        // The fence is read from the module row, not from the summary; if getInsideFence has not
        // run on the row, the cell falls back to the city.
        const QString fence = textOf(row.value(kFence));
        if (!fence.isEmpty())
            return fence;
        const QString city = textOf(summary.value(kCity));
        if (!city.isEmpty())
            return city;
        return textOf(glf);
    }
    if (name == QLatin1String("timestamp")) {
        const qv::Value &ts = summary.value(kTimestamp);
        if (!ts.isNumber())
            return QString();
        // Here the raw part is in milliseconds, unlike the seconds of `dsf` and `hsf`, and the
        // text is in local time. Keep the raw part first: rawOfJoinedCell takes what stands before
        // the first semicolon.
        return qv::numberText(ts.toInt()) + QLatin1Char(';')
            + qv::Clock::localFromMs(ts.toInt()).toString(QStringLiteral("dd/MM/yy HH:mm"));
    }
    if (name == QLatin1String("syncType")) {
        if (!summary.contains(kSyncType))
            return QString();
        return syncType().value(textOf(summary.value(kSyncType))).value_or(QString());
    }
    if (name == QLatin1String("ST")) {
        if (isEmptyCell(summary.value(kST)))
            return QString();
        // Every state but "engine off" reads as running: the summary's code tells whether the
        // engine is on, not whether it has just been started.
        return textOf(summary.value(kST)) == EngineStateCode::off ? kEngineOffText : kEngineRunningText;
    }
    return QString();
}

// Raw epoch value of a "<raw>;<text>" cell.
std::optional<qint64> rawOfJoinedCell(const qv::Value &cell)
{
    if (cell.isNumber())
        return cell.toInt();
    const QString text = textOf(cell);
    if (text.isEmpty())
        return std::nullopt;
    // "1700000000000;14/11/23 19:13" gives 1700000000000. A text without a semicolon is read
    // whole, and one that does not start with a whole number gives no value.
    bool ok = false;
    const qint64 raw = text.section(QLatin1Char(';'), 0, 0).toLongLong(&ok);
    return ok ? std::optional<qint64>(raw) : std::nullopt;
}

} // namespace

// Unset optionals and a null hour meter leave their key out, while `TL`, `typeEqui` and `fleetid`
// are written even when empty.
qv::RecordMap GeoLocRecord::toRecord() const
{
    qv::RecordMap r;
    if (DT)
        r.insert(kDT, *DT);
    if (sync)
        r.insert(QStringLiteral("sync"), *sync);
    if (GL)
        r.insert(QStringLiteral("GL"), *GL);
    if (!HM.isNull())
        r.insert(kHM, HM);
    r.insert(kTL, TL);
    r.insert(QStringLiteral("typeEqui"), typeEqui);
    r.insert(QStringLiteral("fleetid"), fleetid);
    return r;
}

// Returns the summaries keyed by module id. Newest is decided by `timestamp`, the arrival, and not
// by the event time `DT`. A module that has only fence exit records gets no summary.
qv::RecordMap getLatestEquipmentData(const qv::RecordMap &logRecords)
{
    // First the newest record of each module (modules in the order first met), then one summary
    // each: a period's log holds hundreds of records per module.
    struct Newest
    {
        qsizetype index = -1;
        qint64 timestamp = 0;
        // Separates a record without a numeric `timestamp` from one whose timestamp is 0, so that
        // a timed record replaces an untimed one whatever its value.
        bool timed = false;
    };
    QStringList modules;
    QHash<QString, Newest> newest;
    for (qsizetype i = 0; i < logRecords.size(); ++i) {
        const qv::RecordMap &record = logRecords.valueAt(i).toMap();
        // The position of an exit record is a copy, so taking such a record as the newest could
        // report the equipment at a place it has left.
        if (isFenceExitRecord(record))
            continue;
        // Records without a `TL` are gathered under the empty module id.
        const QString module = textOf(record.value(kTL));
        const qv::Value &ts = record.value(kTimestamp);
        auto it = newest.find(module);
        if (it == newest.end()) {
            modules.append(module);
            newest.insert(module, Newest{i, ts.toInt(), ts.isNumber()});
            // The loop must move on here: `it` is still the end iterator, which the comparison
            // below would dereference.
            continue;
        }
        // Only a strictly newer arrival replaces the held record: of equal ones the first met stays.
        if (ts.isNumber() && (!it->timed || ts.toInt() > it->timestamp))
            *it = Newest{i, ts.toInt(), true};
    }

    qv::RecordMap summaries;
    summaries.reserve(modules.size());
    for (const QString &module : std::as_const(modules)) {
        const qv::RecordMap &record = logRecords.valueAt(newest.value(module).index).toMap();
        LastDataSummary summary;
        const auto put = [&summary](const QString &field, const qv::Value &value) {
            // Fields the record lacks stay out of the summary.
            if (!value.isNull())
                summary.insert(field, value);
        };
        // The summary's `ST` is filled from `engiEvent`; the record's own `ST` is not carried
        // over. Other fields change name too: `HM` becomes `hmf` and `DT` becomes `tsf`.
        put(kST, record.value(QStringLiteral("engiEvent")));
        put(kCity, record.value(kCity));
        const qv::Value &lat = record.value(QStringLiteral("lat"));
        const qv::Value &lon = record.value(QStringLiteral("lon"));
        // Both coordinates must be numbers, otherwise `glf` stays out and the position cell is
        // empty. The order is latitude, then longitude, as in "-23.5, -46.6".
        if (lat.isNumber() && lon.isNumber())
            put(kGlf, qv::numberText(lat.toDouble()) + QStringLiteral(", ") + qv::numberText(lon.toDouble()));
        put(kHmf, record.value(kHM));
        put(QStringLiteral("oper"), record.value(QStringLiteral("oper")));
        put(QStringLiteral("site"), record.value(QStringLiteral("site")));
        put(kSyncType, record.value(kSyncType));
        put(kTimestamp, record.value(kTimestamp));
        put(kTsf, record.value(kDT));
        summaries.insert(module, std::move(summary));
    }
    return summaries;
}

// The result can be shorter than `moduleRows`, so positions in the two lists do not correspond.
// Rows without a summary are skipped.
QList<GeoLocRecord> geoLocListGen(const QList<qv::RecordMap> &moduleRows)
{
    QList<GeoLocRecord> markers;
    markers.reserve(moduleRows.size());
    for (const qv::RecordMap &row : moduleRows) {
        const qv::Value &lastData = row.value(kLastData);
        if (!lastData.isMap())
            continue;
        const qv::RecordMap &summary = lastData.toMap();
        const qv::Value &glf = summary.value(kGlf);
        // Only the explicit no-position text drops the row. A summary that lacks `glf` passes and
        // gives a marker whose `GL` is unset.
        if (glf.isString() && glf.toString() == kNoPositionText)
            continue;
        GeoLocRecord marker;
        if (summary.value(kTsf).isNumber())
            marker.DT = summary.value(kTsf).toInt();
        if (summary.value(kTimestamp).isNumber())
            marker.sync = summary.value(kTimestamp).toInt();
        if (!glf.isNull())
            marker.GL = textOf(glf);
        marker.HM = summary.value(kHmf);
        // The module id comes from the row's `key`, not from the summary, and it is what
        // filterGeoLocList later looks for.
        marker.TL = textOf(row.value(kKey));
        marker.typeEqui = textOf(row.value(QStringLiteral("typeEqui")));
        marker.fleetid = textOf(row.value(QStringLiteral("fleetid")));
        markers.append(std::move(marker));
    }
    return markers;
}

// Works on its own copy of the rows and returns it, so the caller has to use the result.
QList<qv::RecordMap> getInsideFence(QList<qv::RecordMap> moduleRows, const qv::ValueList &fences)
{
    const FenceLookup lookup(fences);
    for (qv::RecordMap &row : moduleRows) {
        QString fence;
        const qv::Value &lastData = row.value(kLastData);
        if (!lookup.isEmpty() && lastData.isMap()) {
            // Only a position held as text counts, the form getLatestEquipmentData writes; one in
            // another form is ignored even where readPosition can read it.
            if (const std::optional<qv::GeoPoint> p = readPosition(lastData[kGlf]); p && lastData[kGlf].isString())
                fence = lookup.fenceAt(*p);
        }
        // Written even when no fence was found, so a name left from an earlier fence list does not
        // survive.
        row.insert(kFence, fence);
    }
    return moduleRows;
}

// Every column gets a cell, empty if need be. The core rule is asked first; failing that, a column
// without a `lastData` entry reads the module row under its own key, and one with it reads the
// summary field named there.
DisplayRow normalizeUltReg(const qv::RecordMap &moduleRow, const ColumnSpecTable &columns)
{
    DisplayRow row;
    row.reserve(columns.size());
    const qv::Value &lastData = moduleRow.value(kLastData);
    for (const auto &column : columns) {
        const qv::RecordMap &spec = column.value.toMap();
        const QString label = spec.value(kLabel).toString();
        if (std::optional<qv::Value> cell = coreRuleCell(moduleRow, column.key, spec)) {
            row.insert(label, std::move(*cell));
        } else if (!spec.contains(kLastData)) {
            const qv::Value &raw = moduleRow.value(column.key);
            if (spec.value(kFormatType).toBool())
                row.insert(label, displayTypeName(textOf(raw)));
            else
                row.insert(label, raw.isNull() ? qv::Value(QString()) : raw);
        } else if (!lastData.isMap()) {
            row.insert(label, QString());
        } else {
            const QString name = textOf(spec.value(kLastData));
            // `hmf` keeps its stored type, since auxStartData computes only with a meter that is a
            // number. summaryCell has no case for it and would return an empty cell.
            if (name == QLatin1String("hmf")) {
                const qv::Value &hmf = lastData[kHmf];
                row.insert(label, hmf.isNull() ? qv::Value(QString()) : hmf);
            } else {
                row.insert(label, summaryCell(name, lastData.toMap(), moduleRow));
            }
        }
    }
    return row;
}

// `weekday` counts as QDate does, Monday 1 to Sunday 7. A day without entry gives nothing
// silently, while an unreadable entry gives nothing and is logged.
std::optional<RegimeWindow> regimeOfWeekday(const WorkRegime &regime, int weekday)
{
    const std::optional<QString> day = customWeekRef().value(weekday);
    if (!day || !regime.contains(*day))
        return std::nullopt;
    const QString entry = textOf(regime.value(*day));
    // Exactly two parts are needed: "08:00-17:00" is read, while "08:00" or "08:00-12:00-18:00"
    // leaves both bounds unset and the day without regime.
    const QStringList bounds = entry.split(QLatin1Char('-'));
    const std::optional<QTime> start = bounds.size() == 2 ? readClock(bounds.at(0)) : std::nullopt;
    const std::optional<QTime> end = bounds.size() == 2 ? readClock(bounds.at(1)) : std::nullopt;
    if (!start || !end) {
        // Entries stored before the regime form checked its times may be anything; such a day
        // simply has no regime.
        qv::Console::printOnce(QStringLiteral("Regime de trabalho ilegível para %1: \"%2\"; dia sem regime.")
                                   .arg(*day, entry));
        return std::nullopt;
    }
    // The stored texts travel with the parsed times so that efficiencyPendingReason can show the
    // bounds as they were entered.
    return RegimeWindow{*start, *end, bounds.at(0), bounds.at(1)};
}

// Regime hours elapsed at `reference`, capped at the end of the day's window. For 08:00-17:00 this
// gives 2.5 at 10:30, 9 at 19:00 and -1 at 07:00, so callers must test for a value above zero
// before dividing.
std::optional<double> regimeHours(const WorkRegime &regime, const QDateTime &reference)
{
    const std::optional<RegimeWindow> window = regimeOfWeekday(regime, reference.date().dayOfWeek());
    if (!window)
        return std::nullopt;
    QTime end = window->end;
    const QTime now(reference.time().hour(), reference.time().minute());
    if (now < end)
        end = now;
    return (minutesOf(end) - minutesOf(window->start)) / 60.0;
}

// An empty result means there are hours to divide by, the same condition auxStartData uses. A day
// whose entry is unreadable gets the day-off text too.
QString efficiencyPendingReason(const WorkRegime &regime, const QDateTime &reference)
{
    const std::optional<RegimeWindow> window = regimeOfWeekday(regime, reference.date().dayOfWeek());
    if (!window)
        return QStringLiteral("Dia sem regime de trabalho (folga): não há eficiência a calcular.");
    const std::optional<double> hours = regimeHours(regime, reference);
    if (hours && *hours > 0)
        return {};
    return QStringLiteral("A jornada ainda não começou (regime das %1 às %2): a eficiência aparece após o início.")
        .arg(window->startText, window->endText);
}

QStringList EfficiencyClassName::all()
{
    return {excellent, acceptable, unsatisfactory, noInformation};
}

QStringList ConnectionStatusName::all()
{
    return {online, reconnecting, offline};
}

// Both bounds belong to the outer classes: with the defaults 70 and 60, 70 is excellent, 60 is
// unsatisfactory and 65 is acceptable. The upper bound is tested first and wins if the stored pair
// overlaps.
QString efficiencyClass(std::optional<double> efficiency, const qv::ValueList &efFormat)
{
    namespace N = EfficiencyClassName;
    if (!efficiency)
        return N::noInformation;
    // Comparisons with a quotient that is not a number are false: such a value is acceptable.
    if (*efficiency >= pairItem(efFormat, 0, 70))
        return N::excellent;
    if (*efficiency <= pairItem(efFormat, 1, 60))
        return N::unsatisfactory;
    return N::acceptable;
}

// `ageMs` is the time since the last synchronisation; none known means offline. A negative age,
// from a timestamp ahead of the reference, reads as online.
QString connectionStatus(std::optional<qint64> ageMs, const QString &engineText)
{
    namespace N = ConnectionStatusName;
    if (!ageMs)
        return N::offline;
    // An unknown engine state is judged by the limits of a stopped engine.
    const bool stopped = engineText.isEmpty() || engineText == kEngineOffText;
    const ConnectionLimits &limits = stopped ? kStoppedConnectionLimits : kRunningConnectionLimits;
    if (*ageMs > limits.offlineMs)
        return N::offline;
    if (*ageMs > limits.reconnectingMs)
        return N::reconnecting;
    return N::online;
}

// Built from the same limits connectionStatus applies, so a changed limit shows up in the text as
// well.
QString connectionStatusTooltip()
{
    namespace N = ConnectionStatusName;
    // The limits are whole minutes; an age equal to a limit still has the lower status.
    const auto section = [](const QString &heading, const ConnectionLimits &limits) {
        const QString reconnecting = QString::number(limits.reconnectingMs / 60000);
        const QString offline = QString::number(limits.offlineMs / 60000);
        return heading + QStringLiteral(" (3G/4G e WiFi):\n") + N::online + QStringLiteral(": Última conexão há até ")
               + reconnecting + QStringLiteral(" minutos;\n") + N::reconnecting
               + QStringLiteral(": Última conexão entre ") + reconnecting + QStringLiteral(" e ") + offline
               + QStringLiteral(" minutos;\n") + N::offline + QStringLiteral(": Última conexão acima de ") + offline
               + QStringLiteral(" minutos.\n");
    };
    return QStringLiteral("Indica o estado atual da conexão:\n\n")
           + section(kEngineRunningText, kRunningConnectionLimits) + QStringLiteral("\n")
           + section(kEngineOffText, kStoppedConnectionLimits);
}

// Rewrites saved efficiency filters that still hold the old class spelling, which would no longer
// match the class written into the rows. A message carries the command, a key of four parts joined
// by semicolons, and the selected names as a JSON list in a text.
QList<FilterUpdateMessage> withCurrentEfficiencyNames(QList<FilterUpdateMessage> restore)
{
    for (FilterUpdateMessage &message : restore) {
        if (message.size() < 3 || message.at(0).toString() != FilterCommand::LoadString || !message.at(2).isString())
            continue;
        const QStringList key = message.at(1).toString().split(QLatin1Char(';'));
        // The third part of the key is the filter number; messages of other filters pass through
        // unchanged.
        if (key.size() != 4 || key.at(2) != QString::number(kEfficiencyFilterNumber))
            continue;
        const std::optional<qv::Value> saved = qv::fromJson(message.at(2).toString().toUtf8());
        if (!saved || !saved->isList())
            continue;
        qv::ValueList names = saved->toList();
        bool renamed = false;
        for (qv::Value &name : names) {
            if (name.isString() && name.toString() == EfficiencyClassName::unsatisfactoryOldSpelling) {
                name = EfficiencyClassName::unsatisfactory;
                renamed = true;
            }
        }
        // Lists without the old spelling keep their stored text exactly.
        if (!renamed)
            continue;
        // Both spellings saved together select the class once.
        qv::ValueList unique;
        for (const qv::Value &name : std::as_const(names)) {
            // The first occurrence stays, so the order of the selection is kept.
            if (!unique.contains(name))
                unique.append(name);
        }
        message[2] = QString::fromUtf8(qv::toJson(qv::Value(unique)));
    }
    return restore;
}

// `ratio` is the share of the maintenance interval still left. Item 1 of the pair is the tighter
// bound and is tested first: with the defaults 10 and 5, 0.04 gives "Atenção", 0.08 "Acompanhar"
// and 0.5 "Regular".
QString preventiveStatus(double ratio, const qv::ValueList &maintPrevFormat)
{
    if (ratio <= 0)
        return QStringLiteral("Vencida");
    // A ratio that is not a number fails both bounds: "Regular".
    if (ratio <= pairItem(maintPrevFormat, 1, 5) / 100.0)
        return QStringLiteral("Atenção");
    if (ratio <= pairItem(maintPrevFormat, 0, 10) / 100.0)
        return QStringLiteral("Acompanhar");
    return QStringLiteral("Regular");
}

// Expects rows already built by normalizeUltReg, as it reads their module, hour meter,
// synchronisation and engine cells by label. `firstRecords` must be in ascending time, because the
// first record met for a module supplies its starting meter.
void auxStartData(QList<DisplayRow> &rows, const WorkRegime &regime, const QDateTime &reference,
                  const QList<qv::RecordMap> &firstRecords, const qv::ValueList &efFormat)
{
    const std::optional<double> hours = regimeHours(regime, reference);
    // The first engine start of each module in the period (the records come in ascending DT).
    QHash<QString, qsizetype> firstOfModule;
    firstOfModule.reserve(firstRecords.size());
    for (qsizetype i = 0; i < firstRecords.size(); ++i) {
        const QString module = textOf(firstRecords.at(i).value(kTL));
        if (!firstOfModule.contains(module))
            firstOfModule.insert(module, i);
    }
    const qint64 referenceMs = reference.toMSecsSinceEpoch();

    for (DisplayRow &row : rows) {
        const auto first = firstOfModule.constFind(textOf(row.value(UltRegLabel::module)));
        const qv::Value &meter = row.value(UltRegLabel::hourMeter);
        if (first != firstOfModule.constEnd() && meter.isNumber()) {
            const qv::Value &startMeter = firstRecords.at(*first).value(kHM);
            if (startMeter.isNumber()) {
                const double operation = meter.toDouble() - startMeter.toDouble();
                row.insert(UltRegLabel::opTotal, decimalParaHora(operation));
                // Until the journey has run (a day without regime, or at or before its start) there
                // are no regime hours to divide by: the efficiency stays without figure and class.
                if (hours && *hours > 0) {
                    // A meter of 1250.5 against 1246.0 at the start is 4.5 hours; over 6 regime
                    // hours that is 75. The cell gets the rounded number, and the class follows
                    // it: 69.996 becomes 70 and so reaches a bound of 70.
                    const double quotient = operation / *hours * 100.0;
                    // Two decimals as the table shows them.
                    row.insert(UltRegLabel::efTotal, qv::fixedText(quotient, 2).toDouble());
                }
            }
        }

        // Read back from the cell, so a row for which nothing was computed above is classed by
        // what the cell already held, and as without information if that is no number.
        const qv::Value &efficiency = row.value(UltRegLabel::efTotal);
        row.insert(UltRegLabel::efCateg,
                   efficiencyClass(efficiency.isNumber() ? std::optional<double>(efficiency.toDouble()) : std::nullopt,
                                   efFormat));

        // The raw part of this cell must be milliseconds, since it is subtracted from
        // `referenceMs`.
        const std::optional<qint64> lastSync = rawOfJoinedCell(row.value(UltRegLabel::timeSync));
        row.insert(UltRegLabel::stConnect,
                   connectionStatus(lastSync ? std::optional<qint64>(referenceMs - *lastSync) : std::nullopt,
                                    textOf(row.value(UltRegLabel::stEngine))));
    }
}

// Changes the caller's rows and also returns them. The states are looked up by the normalised
// identification, so the keys of `maintStates` must have that form.
QList<DisplayRow> maintPrevData(const qv::RecordMap &maintStates, QList<DisplayRow> &rows,
                                const qv::ValueList &maintPrevFormat)
{
    for (DisplayRow &row : rows) {
        const QString key = normalizeEquiID(textOf(row.value(UltRegLabel::fleetid)));
        const qv::Value &state = maintStates.value(key);
        if (!state.isMap()) {
            row.insert(UltRegLabel::statPrev, QString());
            continue;
        }
        const qv::Value &curr = state[QStringLiteral("currHourm")];
        const qv::Value &last = state[QStringLiteral("lastHourm")];
        const qv::Value &next = state[QStringLiteral("nextHourm")];
        // Without readings there is no interval to measure: the cells stay as they are.
        if (!curr.isNumber() || curr.toDouble() == 0 || !last.isNumber() || last.toDouble() == 0
            || !next.isNumber())
            continue;
        // Hours left over the length of the interval: last 1000, next 1250 and current 1240 give
        // 10 / 250 = 0.04. Once the meter passes the next service, at 1260 for instance, the ratio
        // is negative and the status "Vencida".
        const double ratio = (next.toDouble() - curr.toDouble()) / (next.toDouble() - last.toDouble());
        row.insert(UltRegLabel::statPrev, preventiveStatus(ratio, maintPrevFormat));
        const qv::Value &step = state[QStringLiteral("nextIndex")];
        row.insert(UltRegLabel::maintPrev, step.isNumber() ? qv::numberText(step.toInt()) + QStringLiteral(" horas")
                                                           : QString());
    }
    return rows;
}

// Keeps the markers in their order. With no rows left the joined text is empty, and no marker with
// a module id remains.
QList<GeoLocRecord> filterGeoLocList(const QList<GeoLocRecord> &markers, const QList<DisplayRow> &rows)
{
    // The rows' values as JSON texts, one per line: compact JSON never holds a raw line break, so
    // a module id found in the joined text lies within one row.
    QByteArray values;
    for (const DisplayRow &row : rows) {
        // Only the values are joined, not the column labels, so a label cannot match a module id.
        values += qv::toJson(qv::Value(row.values()));
        values += '\n';
    }
    QList<GeoLocRecord> kept;
    kept.reserve(markers.size());
    for (const GeoLocRecord &marker : markers) {
        if (values.contains(marker.TL.toUtf8()))
            kept.append(marker);
    }
    return kept;
}
