/*
 * Folds daily rows into one row per module and month, and turns the displayed rows into chart
 * points. groupMonthData collects each group, has calcularResumoMensal reduce it to sums and
 * extremes, and writes these over a copy of the group's first row. The per-date charts go through
 * dateSeries, which leaves a running total in "toY" and a row count in "sum" for the averages to
 * divide by. Date cells have the form "<sort>;<text>", and the unit of the sort value depends on
 * the mode: seconds in daily rows, milliseconds in the date cell groupMonthData writes.
 */
#include "functions/drovikaIoTFunctions/fun_main_opDia_month.h"

#include "functions/drovikaIoTFunctions/fun_main_opDia_rows.h"

#include <qv/clock.h>
#include <qv/number_text.h>

#include <QDateTime>
#include <QHash>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kToY = QStringLiteral("toY");
const QString kTitle = QStringLiteral("title");
const QString kSum = QStringLiteral("sum");

QString textOf(const qv::Value &v)
{
    return v.isString() ? v.toString() : (v.isNull() ? QString() : v.displayText());
}

// The part of a "<sort>;<text>" cell after the first ";".
QString displayPart(const qv::Value &cell)
{
    const QString text = textOf(cell);
    const qsizetype at = text.indexOf(u';');
    return at < 0 ? text : text.mid(at + 1);
}

// For the monthly sums a blank or unreadable cell adds nothing. The text "NaN" does count as a
// number here and carries into the sum.
double sumCell(const qv::Value &cell)
{
    return opDiaCellNumber(cell).value_or(0.0);
}

// Unlike sumCell, an unreadable cell becomes not-a-number, which then spreads to the whole point
// it is added to.
double chartNumber(const qv::Value &cell)
{
    return opDiaCellNumber(cell).value_or(std::numeric_limits<double>::quiet_NaN());
}

// 4.5 of 9 hours gives "50.00". A zero regime makes the quotient infinite or not-a-number, and
// that is written as "0.00".
QString ratioText(double part, double whole)
{
    const double v = part / whole * 100.0;
    return std::isfinite(v) ? qv::fixedText(v, 2) : QStringLiteral("0.00");
}

QString utcDateTimeText(qint64 seconds)
{
    return qv::Clock::utcFromMs(seconds * 1000).toString(QStringLiteral("dd/MM/yy\nHH:mm"));
}

// `order` both identifies and sorts a point. The title cannot do this: "dd/MM" has no year and
// would not sort by time.
struct DateKey
{
    qint64 order = 0;
    QString title;
};

std::optional<DateKey> dateKeyOf(const DisplayRow &row, bool monthly)
{
    const std::optional<qint64> sort = opDiaSortValue(row.value(OpDiaLabel::date));
    if (!sort)
        return std::nullopt;
    // Year times 12 plus month keeps months consecutive across years: 12/2023 is 24288 and 01/2024
    // is 24289. The date is read in local time because groupMonthData writes local midnight of the
    // month's first day.
    if (monthly) {
        const QDate date = QDateTime::fromMSecsSinceEpoch(*sort).date();
        return DateKey{qint64(date.year()) * 12 + date.month(), date.toString(QStringLiteral("MM/yyyy"))};
    }
    const QDate date = qv::Clock::utcFromMs(*sort * 1000).date();
    return DateKey{date.toJulianDay(), date.toString(QStringLiteral("dd/MM"))};
}

// Points per date of `cell`, ascending by date; rows skipped by `skip` take no part.
QList<ChartPoint> dateSeries(const QList<DisplayRow> &rows, bool monthly, const QString &cell,
                             bool skipEmptyCells)
{
    // Being an ordered map, it hands its values back already ascending by date, whatever the order
    // of the rows.
    QMap<qint64, ChartPoint> byDate;
    for (const DisplayRow &row : rows) {
        const qv::Value &value = row.value(cell);
        if (skipEmptyCells && (value.isNull() || (value.isString() && value.toString().isEmpty())))
            continue;
        const std::optional<DateKey> key = dateKeyOf(row, monthly);
        if (!key)
            continue;
        auto it = byDate.find(key->order);
        // A new point starts at zero and takes its first row just below, so a finished point has a
        // "sum" of at least 1.
        if (it == byDate.end())
            it = byDate.insert(key->order, ChartPoint{{kToY, 0.0}, {kTitle, key->title}, {kSum, 0}});
        it->insert(kToY, (*it)[kToY].toDouble() + chartNumber(value));
        it->insert(kSum, (*it)[kSum].toInt() + 1);
    }
    return byDate.values();
}

} // namespace

// Reduces the rows of one group. For an empty list the four sums are still written, as zero, while
// the extremes are left out.
MonthlySummary calcularResumoMensal(const QList<DisplayRow> &rows)
{
    std::optional<qint64> firstTime;
    std::optional<qint64> lastTime;
    std::optional<double> firstHM;
    std::optional<double> lastHM;
    double opTotal = 0, opUseful = 0, regime = 0, starts = 0;
    for (const DisplayRow &row : rows) {
        if (const std::optional<qint64> t = opDiaSortValue(row.value(OpDiaLabel::firstRecord)))
            firstTime = firstTime ? std::min(*firstTime, *t) : *t;
        if (const std::optional<qint64> t = opDiaSortValue(row.value(OpDiaLabel::lastRecord)))
            lastTime = lastTime ? std::max(*lastTime, *t) : *t;
        const std::optional<double> hmi = opDiaCellNumber(row.value(OpDiaLabel::firstHM));
        // Not-a-number is skipped because its comparisons are all false, so the minimum or maximum
        // would depend on the order of the rows.
        if (hmi && !std::isnan(*hmi))
            firstHM = firstHM ? std::min(*firstHM, *hmi) : *hmi;
        const std::optional<double> hmf = opDiaCellNumber(row.value(OpDiaLabel::lastHM));
        if (hmf && !std::isnan(*hmf))
            lastHM = lastHM ? std::max(*lastHM, *hmf) : *hmf;
        opTotal += sumCell(row.value(OpDiaLabel::opTotal));
        opUseful += sumCell(row.value(OpDiaLabel::opUseful));
        regime += sumCell(row.value(OpDiaLabel::regimeHours));
        starts += sumCell(row.value(OpDiaLabel::starts));
    }
    MonthlySummary summary;
    if (firstTime)
        summary.insert(MonthlyKey::firstTime, *firstTime);
    if (firstHM)
        summary.insert(MonthlyKey::firstHM, *firstHM);
    if (lastTime)
        summary.insert(MonthlyKey::lastTime, *lastTime);
    if (lastHM)
        summary.insert(MonthlyKey::lastHM, *lastHM);
    summary.insert(MonthlyKey::opTotal, opTotal);
    summary.insert(MonthlyKey::opUseful, opUseful);
    summary.insert(MonthlyKey::regime, regime);
    summary.insert(MonthlyKey::starts, starts);
    return summary;
}

// Expects date cells whose text is already the first day of the month, as computeOpDia prepares
// them. With the plain daily text each day would form its own group.
QList<DisplayRow> groupMonthData(const QList<DisplayRow> &rows)
{
    QList<QString> order;
    QHash<QString, QList<DisplayRow>> groups;
    for (const DisplayRow &row : rows) {
        // Takes the first line of the date text: from "01/11/23" over "Wednesday" the key uses
        // "01/11/23".
        const QString month = displayPart(row.value(OpDiaLabel::date)).section(u'\n', 0, 0);
        // The control character keeps module id and month from running together into the same key
        // for different pairs.
        const QString key = textOf(row.value(OpDiaLabel::module)) + u'\x1f' + month;
        auto it = groups.find(key);
        if (it == groups.end()) {
            order.append(key);
            it = groups.insert(key, {});
        }
        it->append(row);
    }
    QList<DisplayRow> monthly;
    monthly.reserve(order.size());
    for (const QString &key : order) {
        const QList<DisplayRow> &group = groups.value(key);
        const MonthlySummary s = calcularResumoMensal(group);
        // Cells not rewritten below, such as the identification, keep the value of the group's
        // first row. A group has at least one row, since it is created just before its first
        // append.
        DisplayRow row = group.first();
        const qv::Value &firstTime = s.value(MonthlyKey::firstTime);
        const qv::Value &lastTime = s.value(MonthlyKey::lastTime);
        // The daily cell shows the hour alone. Over a month the date is needed too, so the text is
        // rebuilt from the seconds while the sort part stays in seconds.
        row.insert(OpDiaLabel::firstRecord,
                   firstTime.isNull() ? QString()
                                      : qv::numberText(firstTime.toInt()) + u';' + utcDateTimeText(firstTime.toInt()));
        row.insert(OpDiaLabel::lastRecord,
                   lastTime.isNull() ? QString()
                                     : qv::numberText(lastTime.toInt()) + u';' + utcDateTimeText(lastTime.toInt()));
        const qv::Value &firstHM = s.value(MonthlyKey::firstHM);
        row.insert(OpDiaLabel::firstHM, firstHM.isNull() ? qv::Value(QString()) : firstHM);
        const qv::Value &lastHM = s.value(MonthlyKey::lastHM);
        row.insert(OpDiaLabel::lastHM, lastHM.isNull() ? QString() : qv::fixedText(lastHM.toDouble(), 2));
        const double opTotal = s.value(MonthlyKey::opTotal).toDouble();
        const double opUseful = s.value(MonthlyKey::opUseful).toDouble();
        const double regime = s.value(MonthlyKey::regime).toDouble();
        row.insert(OpDiaLabel::opTotal, qv::fixedText(opTotal, 2));
        row.insert(OpDiaLabel::opUseful, qv::fixedText(opUseful, 2));
        row.insert(OpDiaLabel::regimeHours, qv::fixedText(regime, 2));
        row.insert(OpDiaLabel::starts, qv::fixedText(s.value(MonthlyKey::starts).toDouble(), 0));
        // The monthly efficiency is the ratio of the summed hours, not the mean of the daily
        // percentages, so long days weigh more.
        row.insert(OpDiaLabel::efTotal, ratioText(opTotal, regime));
        row.insert(OpDiaLabel::efUseful, ratioText(opUseful, regime));
        // Start and end of the regime belong to a single day, so the monthly row leaves them
        // blank.
        row.insert(OpDiaLabel::regimeStart, QString());
        row.insert(OpDiaLabel::regimeEnd, QString());
        // The month comes from the earliest first record, or from the date cell's own sort value
        // when no row has one. Both are seconds. With neither, the date cell stays as it was.
        const std::optional<qint64> anchor = firstTime.isNull() ? opDiaSortValue(row.value(OpDiaLabel::date))
                                                                : std::optional<qint64>(firstTime.toInt());
        if (anchor) {
            const QDate local = QDateTime::fromSecsSinceEpoch(*anchor).date();
            const QDate monthStart(local.year(), local.month(), 1);
            row.insert(OpDiaLabel::date, qv::numberText(monthStart.startOfDay().toMSecsSinceEpoch()) + u';'
                                             + monthStart.toString(QStringLiteral("MM/yyyy")));
        }
        monthly.append(std::move(row));
    }
    return monthly;
}

QList<ChartPoint> opTotalDiaNormalizeChart(const QList<DisplayRow> &rows, bool monthly)
{
    return dateSeries(rows, monthly, OpDiaLabel::opTotal, false);
}

// Needs points that carry "sum", as opTotalDiaNormalizeChart returns them. The ranking's points
// have none.
QList<ChartPoint> opMediaDiaNormalizeChart(QList<ChartPoint> points)
{
    for (ChartPoint &point : points)
        point.insert(kToY, point.value(kToY).toDouble() / point.value(kSum).toDouble());
    return points;
}

QList<ChartPoint> rankingEquiNormalizeChart(const QList<DisplayRow> &rows)
{
    QList<ChartPoint> points;
    // Holds positions rather than pointers, because appending to `points` may move its elements.
    QHash<QString, qsizetype> at;
    for (const DisplayRow &row : rows) {
        const QString name = textOf(row.value(OpDiaLabel::fleetid));
        auto it = at.constFind(name);
        if (it == at.constEnd()) {
            it = at.insert(name, points.size());
            points.append(ChartPoint{{kToY, 0.0}, {kTitle, name}});
        }
        ChartPoint &point = points[*it];
        point.insert(kToY, point.value(kToY).toDouble() + chartNumber(row.value(OpDiaLabel::opTotal)));
    }
    // A total that is not a number ranks first, so the order stays a strict one.
    const auto rank = [](const ChartPoint &p) {
        const double v = p.value(kToY).toDouble();
        return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
    };
    // Stable, so identifications with equal totals stay in the order in which the rows first name
    // them.
    std::stable_sort(points.begin(), points.end(),
                     [&rank](const ChartPoint &a, const ChartPoint &b) { return rank(a) < rank(b); });
    return points;
}

QList<QList<ChartPoint>> efMediaDiaNormalizeChart(const QList<DisplayRow> &rows, bool monthly)
{
    // Blank efficiencies are skipped, as one would turn the whole date into not-a-number. A date
    // with nothing but blanks gets no point.
    QList<ChartPoint> points = dateSeries(rows, monthly, OpDiaLabel::efTotal, true);
    for (ChartPoint &point : points) {
        const double average = point.value(kToY).toDouble() / point.value(kSum).toDouble();
        // Rounds to two decimals: 10, 20 and 20 average 16.666... and are drawn as 16.67.
        point.insert(kToY, std::round(average * 100.0) / 100.0);
    }
    return {points};
}
