/*
 * Flattens documents about pairs of modules into one row per encounter, then formats each row into
 * cells keyed by column label. nomalizePresenceData writes the keys equip, timeref, start and
 * finish, and normalizePresenceModule reads them back through the same constants. The interval is
 * in no row: it is worked out from start and finish during formatting. Times are in seconds and
 * are shown in UTC.
 */
#include "functions/drovikaIoTFunctions/fun_main_presModule.h"

#include <QDateTime>
#include <QTimeZone>

namespace {

const QString kLabel = QStringLiteral("label");
const QString kTooltip = QStringLiteral("tooltip");
const QString kEquip = QStringLiteral("equip");
const QString kTimeref = QStringLiteral("timeref");
const QString kStart = QStringLiteral("start");
const QString kFinish = QStringLiteral("finish");
const QString kInterv = QStringLiteral("interv");

qv::Value column(const QString &label)
{
    return qv::RecordMap{{kLabel, label}, {kTooltip, QString()}};
}

QString utcText(qint64 seconds, const QString &format)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(format);
}

// "<seconds>;<UTC text>", the empty text without a numeric value.
qv::Value timeCell(const qv::Value &seconds, const QString &format)
{
    if (!seconds.isNumber())
        return QString();
    // The raw seconds stand before the text: 3660 with "HH:mm" gives "3660;01:01".
    return QString::number(seconds.toInt()) + QLatin1Char(';') + utcText(seconds.toInt(), format);
}

QString nameOf(const qv::Value &value)
{
    return value.isString() ? value.toString() : (value.isNull() ? QString() : value.displayText());
}

} // namespace

ColumnSpecTable presenceModuleColumns()
{
    namespace L = PresenceLabel;
    return ColumnSpecTable{
        {kEquip, column(L::equip)},   {kTimeref, column(L::date)},     {kStart, column(L::start)},
        {kFinish, column(L::finish)}, {kInterv, column(L::interval)},
    };
}

QList<qv::RecordMap> nomalizePresenceData(const qv::RecordMap &documents)
{
    QList<qv::RecordMap> rows;
    for (const auto &document : documents) {
        const qv::RecordMap &fields = document.value.toMap();
        const QString pair = nameOf(fields.value(QStringLiteral("first"))) + QStringLiteral(" e ")
                             + nameOf(fields.value(QStringLiteral("second")));
        for (const auto &field : fields) {
            // Encounters are recognised only by being maps, so the names and the reference time,
            // stored beside them as plain values, are skipped. A document without a map field adds
            // no row.
            if (!field.value.isMap())
                continue;
            const qv::RecordMap &encounter = field.value.toMap();
            rows.append(qv::RecordMap{{kEquip, pair},
                                      {kTimeref, fields.value(kTimeref)},
                                      {kStart, encounter.value(kStart)},
                                      {kFinish, encounter.value(kFinish)}});
        }
    }
    return rows;
}

QString presenceInterval(qint64 start, qint64 finish)
{
    // Equal times pass this test and give "00:00"; only an earlier finish gives the empty text.
    if (finish == 0 || finish < start)
        return {};
    const qint64 length = finish - start;
    // The width of 2 is a minimum: 125 s gives "02:05" and 6000 s gives "100:00".
    return QStringLiteral("%1:%2").arg(length / 60, 2, 10, QLatin1Char('0')).arg(length % 60, 2, 10, QLatin1Char('0'));
}

DisplayRow normalizePresenceModule(const qv::RecordMap &row, const ColumnSpecTable &columns)
{
    DisplayRow out;
    const qv::Value &start = row.value(kStart);
    const qv::Value &finish = row.value(kFinish);
    // A missing finish and a finish of 0 both mean an open encounter. Testing this once keeps the
    // finish cell from showing midnight of the epoch and leaves the interval empty as well.
    const bool open = !finish.isNumber() || finish.toInt() == 0;
    for (const auto &entry : columns) {
        const ColumnSpec &spec = entry.value.toMap();
        const QString label = spec.value(kLabel).toString();
        // coreRuleCell is asked first, and the rules below apply only to columns for which it
        // returns nothing.
        if (const std::optional<qv::Value> cell = coreRuleCell(row, entry.key, spec)) {
            out.insert(label, *cell);
        } else if (entry.key == kEquip) {
            out.insert(label, nameOf(row.value(kEquip)));
        } else if (entry.key == kTimeref) {
            out.insert(label, timeCell(row.value(kTimeref), QStringLiteral("dd/MM/yy")));
        } else if (entry.key == kStart) {
            out.insert(label, timeCell(start, QStringLiteral("HH:mm")));
        } else if (entry.key == kFinish) {
            out.insert(label, open ? qv::Value(QString()) : timeCell(finish, QStringLiteral("HH:mm")));
        } else if (entry.key == kInterv) {
            // The start needs its own test, because open covers only the finish.
            out.insert(label, open || !start.isNumber() ? QString() : presenceInterval(start.toInt(), finish.toInt()));
        } else {
            const qv::Value &raw = row.value(entry.key);
            // A column without a rule shows the stored value; null becomes an empty text, so the
            // label is still present in the row.
            out.insert(label, raw.isNull() ? qv::Value(QString()) : raw);
        }
    }
    return out;
}
