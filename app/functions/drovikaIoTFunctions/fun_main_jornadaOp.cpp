/*
 * Turns a map of stored engine records into journey rows, and picks out the records behind one
 * day's details. For the rows, records are grouped by fleet id and UTC day, sorted by DT and cut
 * into segments that run from one record to the next, with the weekday's regime window shaping the
 * edges. The regime travels inside the column table, under the stdRegTrab entry of regTrabT, so it
 * must be there before the rows are computed. The details take another path and match records by a
 * key built from the local day.
 */
#include "functions/drovikaIoTFunctions/fun_main_jornadaOp.h"

#include "functions/filter_tables.h"
#include "functions/utils_functions_types.h"

#include <qv/clock.h>
#include <qv/number_text.h>

#include <QHash>
#include <QTimeZone>

#include <algorithm>
#include <limits>

namespace {

const QString kLabel = QStringLiteral("label");
const QString kTooltip = QStringLiteral("tooltip");
const QString kStdRegTrab = QStringLiteral("stdRegTrab");
const QString kKey = QStringLiteral("key");
const QString kFilterKey = QStringLiteral("filterKey");
const QString kDT = QStringLiteral("DT");
const QString kHM = QStringLiteral("HM");
const QString kTL = QStringLiteral("TL");
const QString kFleetid = QStringLiteral("fleetid");
const QString kEngiEvent = QStringLiteral("engiEvent");
const QString kTsi = QStringLiteral("tsi");
const QString kTsf = QStringLiteral("tsf");
const QString kHmi = QStringLiteral("hmi");
const QString kHmf = QStringLiteral("hmf");
const QString kDelete = QStringLiteral("delete");
const QString kRegTrabT = QStringLiteral("regTrabT");
const QString kRegTrabI = QStringLiteral("regTrabI");
const QString kRegTrabF = QStringLiteral("regTrabF");
const QString kOff = QStringLiteral("0");

// Null becomes an empty text, which lets callers catch a missing fleet id with isEmpty(). A number
// goes through its display form, so event codes can be compared as text however they were stored.
QString textOf(const qv::Value &v)
{
    return v.isString() ? v.toString() : (v.isNull() ? QString() : v.displayText());
}

// A missing or non-numeric DT counts as 0, which puts the record on the first day of the epoch and
// ahead of later ones in the sort.
qint64 dtOf(const qv::RecordMap &record)
{
    const qv::Value &dt = record.value(kDT);
    return dt.isNumber() ? dt.toInt() : 0;
}

// NaN marks a missing reading, so a difference taken with it in rowOf is NaN as well and not a
// plausible number of hours.
double numberOrNaN(const qv::Value &v)
{
    return v.isNumber() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN();
}

ColumnSpec column(const QString &label, const QString &tooltip = QString())
{
    return ColumnSpec{{kLabel, label}, {kTooltip, tooltip}};
}

QString fleetIdOf(const qv::RecordMap &record)
{
    return textOf(record.value(kFleetid));
}

// The regime window of a record's UTC day: start and end in seconds, the texts and the length.
struct DayWindow
{
    qint64 start = 0;
    qint64 end = 0;
    QString startText;
    QString endText;
    QString length = QStringLiteral("0.00");
};

// Without a regime, or without an entry for the weekday, the window shrinks to the record's own
// instant. The tests t > w.start and t < w.end in segmentsOf then both fail, so the first record
// gets no idle segment before it and the record's end is not stretched.
DayWindow windowOf(const WorkRegime &regime, qint64 t)
{
    DayWindow w{t, t, {}, {}, QStringLiteral("0.00")};
    if (regime.isEmpty())
        return w;
    const QDate date = qv::Clock::utcFromMs(t * 1000).date();
    const std::optional<RegimeWindow> entry = regimeOfWeekday(regime, date.dayOfWeek());
    if (!entry)
        return w;
    // The regime's clock times are placed on the record's UTC date, so the window can be compared
    // with DT directly, in seconds.
    w.start = QDateTime(date, entry->start, QTimeZone::utc()).toSecsSinceEpoch();
    w.end = QDateTime(date, entry->end, QTimeZone::utc()).toSecsSinceEpoch();
    w.startText = entry->start.toString(QStringLiteral("HH:mm"));
    w.endText = entry->end.toString(QStringLiteral("HH:mm"));
    // A regime from 08:00 to 17:00 spans 32400 s, which gives "9.00".
    w.length = qv::fixedText(double(w.end - w.start) / 3600.0, 2);
    return w;
}

// Copies the whole record, so the equipment and fence fields stay available to rowOf. The same
// hour-meter reading is written at both ends; the worked hours stay at zero until a following
// record closes the segment with its own reading.
qv::RecordMap segmentOf(const qv::RecordMap &record, qint64 from, qint64 to, const qv::Value &hm)
{
    qv::RecordMap segment = record;
    segment.insert(kTsi, from);
    segment.insert(kTsf, to);
    segment.insert(kHmi, hm);
    segment.insert(kHmf, hm);
    segment.insert(kDelete, false);
    return segment;
}

void setRegime(qv::RecordMap &segment, const DayWindow &w)
{
    segment.insert(kRegTrabI, w.startText);
    segment.insert(kRegTrabF, w.endText);
    segment.insert(kRegTrabT, w.length);
}

// The engine event is overwritten with "0" because rowOf decides between the available and running
// texts from that field, and the copied record may well be an engine-on one.
qv::RecordMap idleSegment(const qv::RecordMap &record, qint64 from, qint64 to, const qv::Value &hm, const DayWindow &w)
{
    qv::RecordMap idle = segmentOf(record, from, to, hm);
    idle.insert(kEngiEvent, kOff);
    setRegime(idle, w);
    return idle;
}

// The segments of one group (one identification on one UTC day), records already in time order.
QList<qv::RecordMap> segmentsOf(const QList<qv::RecordMap> &records, const WorkRegime &regime, qint64 evDisp)
{
    QList<qv::RecordMap> segments;
    const bool countRegime = evDisp == kEvDispRegime;
    for (const qv::RecordMap &r : records) {
        const qint64 t = dtOf(r);
        const qv::Value hm = r.value(kHM);
        const DayWindow w = windowOf(regime, t);
        qv::RecordMap own = segmentOf(r, t, t, hm);
        // With a regime of 08:00 to 17:00 and a first record at 09:00, an idle segment 08:00-09:00
        // goes in front and the record's own segment runs 09:00-17:00. A second record at 12:00
        // cuts that one to 09:00-12:00 and opens 12:00-17:00.
        if (segments.isEmpty()) {
            if (t > w.start)
                segments.append(idleSegment(r, w.start, t, hm, w));
        } else {
            // A segment's end is provisional until the next record arrives and replaces both its
            // time and its hour meter. The reference must not be used after an append below, since
            // the list may reallocate.
            qv::RecordMap &last = segments.last();
            last.insert(kTsf, t);
            last.insert(kHmf, hm);
            const bool off = textOf(r.value(kEngiEvent)) == kOff;
            if (countRegime && off && (t < w.start || t > w.end)) {
                // Computed and closed by the next record, but never shown.
                own.insert(kDelete, true);
            } else if (countRegime && !off && last.value(kTsi).toInt() <= w.start && t >= w.start) {
                // When the previous segment was an off one hidden before the regime, the wait
                // inside the regime would vanish with it. This segment shows that part: off at
                // 06:00 and on at 09:00, with a start at 08:00, gives 08:00-09:00.
                segments.append(idleSegment(r, w.start, t, hm, w));
            }
        }
        // Assumes the state holds until the regime ends, which is what remains for the last record
        // of the day. The hour meter is not extended with it.
        if (t < w.end)
            own.insert(kTsf, w.end);
        setRegime(own, w);
        segments.append(std::move(own));
    }
    return segments;
}

// The raw seconds come first and the readable form follows the semicolon, so 3600 with "HH:mm"
// gives "3600;01:00".
qv::Value joinedTime(qint64 seconds, const QString &format)
{
    return QString(QString::number(seconds) + u';' + qv::Clock::utcFromMs(seconds * 1000).toString(format));
}

// The cell is empty when the segment has no fence name or when its event is the exit code of the
// chosen mode. The engine event stands in when the mode's own event key is absent; a key that is
// present with a null value does not fall back.
QString fenceCell(const qv::RecordMap &segment, bool siteMode)
{
    const QString eventKey = siteMode ? QStringLiteral("siteEvent") : QStringLiteral("operEvent");
    const QString nameKey = siteMode ? QStringLiteral("site") : QStringLiteral("oper");
    const qint64 exitCode = siteMode ? 202 : 302;
    const qv::Value &event = segment.contains(eventKey) ? segment.value(eventKey) : segment.value(kEngiEvent);
    const qv::Value &name = segment.value(nameKey);
    // The code may be stored as a number or as text, and both forms are compared.
    const bool exit = event.isNumber() ? event.toInt() == exitCode : textOf(event) == QString::number(exitCode);
    if (name.isNull() || exit)
        return QString();
    return textOf(name);
}

qv::RecordMap rowOf(const qv::RecordMap &s, bool siteMode)
{
    const qint64 tsi = s.value(kTsi).toInt();
    const qint64 tsf = s.value(kTsf).toInt();
    const qv::Value &dt = s.value(kDT);
    qv::RecordMap row;
    row.insert(QStringLiteral("eid"), s.value(kFleetid));
    row.insert(QStringLiteral("typeEqui"), displayTypeName(textOf(s.value(QStringLiteral("typeEqui")))));
    row.insert(QStringLiteral("brand"), s.value(QStringLiteral("brandEqui")));
    row.insert(QStringLiteral("model"), s.value(QStringLiteral("modelEqui")));
    row.insert(QStringLiteral("module"), s.value(kTL));
    row.insert(QStringLiteral("dateRef"),
               QString(textOf(dt) + u';' + qv::Clock::utcFromMs(qint64(numberOrNaN(dt) * 1000)).toString(QStringLiteral("dd/MM/yyyy"))));
    row.insert(kTsi, joinedTime(tsi, QStringLiteral("HH:mm")));
    row.insert(kTsf, joinedTime(tsf, QStringLiteral("HH:mm")));
    // Minutes between the two ends: 5400 s gives "90.00".
    row.insert(QStringLiteral("dit"), qv::fixedText(double(tsf - tsi) / 60.0, 2));
    row.insert(kHmi, s.value(kHmi));
    row.insert(kHmf, s.value(kHmf));
    row.insert(QStringLiteral("opt"), qv::fixedText(numberOrNaN(s.value(kHmf)) - numberOrNaN(s.value(kHmi)), 2));
    // Anything other than "0" counts as running, including a record without an engine event.
    row.insert(QStringLiteral("evr"), textOf(s.value(kEngiEvent)) == kOff ? kJourneyAvailable : kJourneyRunning);
    row.insert(QStringLiteral("fce"), fenceCell(s, siteMode));
    row.insert(kRegTrabT, s.value(kRegTrabT));
    row.insert(kRegTrabI, s.value(kRegTrabI));
    row.insert(kRegTrabF, s.value(kRegTrabF));
    row.insert(QStringLiteral("regTrab"), QStringLiteral("Padrão"));
    return row;
}

} // namespace

// The column keys must match those written by rowOf, because the cells are looked up by them.
ColumnSpecTable jornadaOpColumns()
{
    namespace L = JourneyLabel;
    ColumnSpecTable columns;
    columns.insert(QStringLiteral("eid"), column(L::fleetid, QStringLiteral("Identificação do equipamento.")));
    columns.insert(QStringLiteral("typeEqui"), column(L::typeEqui, QStringLiteral("Tipo do equipamento.")));
    columns.insert(QStringLiteral("brand"), column(L::brand, QStringLiteral("Fabricante do equipamento.")));
    columns.insert(QStringLiteral("model"), column(L::model, QStringLiteral("Modelo do equipamento.")));
    columns.insert(QStringLiteral("module"), column(L::module));
    columns.insert(QStringLiteral("dateRef"), column(L::date, QStringLiteral("Data do dia.")));
    columns.insert(kTsi, column(L::start));
    columns.insert(kTsf, column(L::end));
    columns.insert(QStringLiteral("dit"), column(L::interval));
    columns.insert(kHmi, column(L::firstHM));
    columns.insert(kHmf, column(L::lastHM));
    columns.insert(QStringLiteral("opt"), column(L::opTotal));
    columns.insert(QStringLiteral("evr"), column(L::event));
    columns.insert(QStringLiteral("fce"), column(L::fence));
    ColumnSpec regime = column(L::regimeHours);
    // This empty map is the slot formatMapJornadaOp reads the regime from. Left empty, every
    // weekday is treated as having no regime.
    regime.insert(kStdRegTrab, qv::RecordMap());
    columns.insert(kRegTrabT, regime);
    columns.insert(kRegTrabI, column(L::regimeStart));
    columns.insert(kRegTrabF, column(L::regimeEnd));
    columns.insert(QStringLiteral("regTrab"), column(L::regimeUsed));
    return columns;
}

QList<qv::RecordMap> formatMapJornadaOp(const qv::RecordMap &records, const ColumnSpecTable &columns, qint64 evDisp,
                                        bool siteMode)
{
    const qv::Value &stored = columns.value(kRegTrabT)[kStdRegTrab];
    const WorkRegime regime = stored.isMap() ? stored.toMap() : WorkRegime();

    // A QHash has no dependable iteration order, so the group keys are also kept in a list in
    // order of first appearance.
    QStringList order;
    QHash<QString, QList<qv::RecordMap>> groups;
    for (const auto &entry : records) {
        const QString fleet = fleetIdOf(entry.value.toMap());
        if (fleet.isEmpty())
            continue;
        // A fleet id "A1" with a DT of 86400 falls in the group "A1_19700102".
        const QString key = fleet + u'_'
                            + qv::Clock::utcFromMs(dtOf(entry.value.toMap()) * 1000).toString(QStringLiteral("yyyyMMdd"));
        auto it = groups.find(key);
        if (it == groups.end()) {
            order.append(key);
            it = groups.insert(key, {});
        }
        it->append(entry.value.toMap());
    }

    QList<qv::RecordMap> rows;
    for (const QString &key : std::as_const(order)) {
        QList<qv::RecordMap> &group = groups[key];
        // A stable sort keeps records with equal DT in the order of the source map, so the result
        // is repeatable. segmentsOf relies on ascending time, since each record closes the one
        // before it.
        std::stable_sort(group.begin(), group.end(),
                         [](const qv::RecordMap &a, const qv::RecordMap &b) { return dtOf(a) < dtOf(b); });
        for (const qv::RecordMap &segment : segmentsOf(group, regime, evDisp)) {
            if (!segment.value(kDelete).toBool())
                rows.append(rowOf(segment, siteMode));
        }
    }
    return rows;
}

DisplayRow normalizeJornadaOp(const qv::RecordMap &row, const ColumnSpecTable &columns)
{
    return normalizeStandard(row, columns);
}

// The writer of the filter key and the day lookup both go through this function, so the two texts
// agree exactly. At UTC-3, the second day of the epoch starts at 97200000 ms and yields the number
// 9720.
QString journeyDayKey(const QString &fleetId, const QDate &day)
{
    return fleetId + u'_' + qv::numberText(double(localDayStartMs(day)) / 10000.0);
}

QList<qv::RecordMap> convertMapToListDetailJornOp(const qv::RecordMap &records)
{
    QList<qv::RecordMap> out;
    out.reserve(records.size());
    for (const auto &entry : records) {
        qv::RecordMap record = entry.value.toMap();
        record.insert(kKey, entry.key);
        const QString fleet = fleetIdOf(record);
        // The test is on the stored value and not on its text, so an empty but present fleet id
        // still gets a day key.
        if (record.value(kFleetid).isNull())
            record.insert(kFilterKey, textOf(record.value(kTL)) + u'_' + qv::numberText(numberOrNaN(record.value(kDT))));
        else
            record.insert(kFilterKey, journeyDayKey(fleet, qv::Clock::localFromSeconds(dtOf(record)).date()));
        out.append(std::move(record));
    }
    return out;
}

QList<qv::RecordMap> journeyDayRecords(const qv::RecordMap &records, const QString &fleetId, const QDate &day)
{
    const QString key = journeyDayKey(fleetId, day);
    QList<qv::RecordMap> out;
    for (qv::RecordMap &record : convertMapToListDetailJornOp(records)) {
        // Presence of the engine event key is enough, whatever its value; this leaves out records
        // of other kinds that share the day.
        if (record.value(kFilterKey).toString() == key && record.contains(kEngiEvent))
            out.append(std::move(record));
    }
    return out;
}

QStringList journeyChoiceLabels()
{
    return {JourneyLabel::fleetid, JourneyLabel::typeEqui, JourneyLabel::event};
}

ShapedRegisterRows computeJornadaOp(const qv::RecordMap &records, const ColumnSpecTable &columns, qint64 evDisp,
                                    bool siteMode, const FilterTable &filters, const QString &searchQuery)
{
    return shapeRegisterRows(formatMapJornadaOp(records, columns, evDisp, siteMode), columns, normalizeJornadaOp, filters,
                             searchQuery, journeyChoiceLabels());
}
