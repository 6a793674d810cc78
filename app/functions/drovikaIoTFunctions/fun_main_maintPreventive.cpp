/*
 * Builds an equipment's preventive maintenance plan from its items, derives the next step after an
 * execution, and formats the table, cards, parts list and history that go with it. Items are first
 * grouped by replacement interval, the sorted intervals are expanded into a repeating sequence,
 * and a step in hours is then an index into that sequence times the smallest interval.
 * PreventiveStepChoice keeps groups, plan and current selection together for a dialog and ends in
 * buildMaintenanceExecution. Failures travel as an empty result plus an optional error or message,
 * so callers check for emptiness first.
 */
#include "fun_main_maintPreventive.h"

#include "functions/document_records.h"
#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"
#include "functions/filter_tables.h"

#include <qv/clock.h>
#include <qv/number_text.h>

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

const QString kLabel = QStringLiteral("label");
const QString kParse = QStringLiteral("parse");
const QString kRef = QStringLiteral("ref");
const QString kCalc = QStringLiteral("calc");
const QString kListData = QStringLiteral("listData");

// Plans cover the first 30000 h of an equipment's life.
constexpr double kPlanHorizonHours = 30000.0;
// After the plan's last step the next one is the first again, this many hours on.
constexpr qint64 kWrapHours = 500;
constexpr double kDayMs = 86400000.0;

bool isNumericZero(const qv::Value &v)
{
    return v.isNumber() && v.toDouble() == 0.0;
}

// The two numbers of a threshold pair, or the built-in ones when the value is not such a pair.
std::pair<double, double> pairOf(const qv::Value &pair, double first, double second)
{
    // Elements after the second are ignored, and one non-numeric element discards the stored pair
    // as a whole, so a stored value is not mixed with a built-in one.
    if (pair.isList() && pair.size() >= 2 && pair.at(0).isNumber() && pair.at(1).isNumber())
        return {pair.at(0).toDouble(), pair.at(1).toDouble()};
    return {first, second};
}

// Zero is treated like a missing hour meter, so the status and useful-life cells stay empty
// instead of being worked out from a meter that was not read.
bool hasReading(const qv::RecordMap &state, const QString &key)
{
    const qv::Value &v = state.value(key);
    return v.isNumber() && v.toDouble() != 0.0;
}

qv::Error planError(const QString &message)
{
    return qv::Error::of(message, QStringLiteral("preventive-plan"));
}

} // namespace

// Follows the order of the groups, which matters to the plan generator; call sortedByInterval()
// first when ascending intervals are needed.
QList<qint64> IntervalItemGroups::intervals() const
{
    QList<qint64> out;
    out.reserve(groups.size());
    for (const IntervalItemGroup &g : groups)
        out.append(g.interval);
    return out;
}

// An interval without a group gives an empty list, the same answer as a group without items.
QList<qv::RecordMap> IntervalItemGroups::itemsOf(qint64 interval) const
{
    for (const IntervalItemGroup &g : groups) {
        if (g.interval == interval)
            return g.items;
    }
    return {};
}

// Works on a copy and leaves this object's order as it was.
IntervalItemGroups IntervalItemGroups::sortedByInterval() const
{
    IntervalItemGroups sorted = *this;
    std::stable_sort(sorted.groups.begin(), sorted.groups.end(),
                     [](const IntervalItemGroup &a, const IntervalItemGroup &b) { return a.interval < b.interval; });
    return sorted;
}

// A group holds the items of its own interval and those of shorter ones, because a longer service
// includes the shorter. Items at 250, 500 and 1000 h give a 500 h group with the first two. Groups
// come out in order of first appearance, and items without a whole-number interval are left out.
IntervalItemGroups formatDataMaintPreventive(const qv::RecordMap &items)
{
    QList<std::pair<qsizetype, qint64>> withInterval;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (const auto interval = storedWholeNumber(items.valueAt(i)[QStringLiteral("interv")]))
            withInterval.append({i, *interval});
    }
    IntervalItemGroups result;
    QHash<qint64, qsizetype> groupAt;
    QHash<qint64, QSet<qsizetype>> members;
    for (const auto &[index, interval] : withInterval) {
        auto found = groupAt.constFind(interval);
        if (found == groupAt.constEnd()) {
            // The index is taken before the append below, so it is the position the new group will
            // have.
            found = groupAt.insert(interval, result.groups.size());
            result.groups.append(IntervalItemGroup{interval, {}});
        }
        IntervalItemGroup &group = result.groups[*found];
        QSet<qsizetype> &held = members[interval];
        for (const auto &[other, otherInterval] : withInterval) {
            // A second item with the same interval runs this loop again for the same group; the
            // set of held indexes keeps its items from being added twice.
            if (otherInterval > interval || held.contains(other))
                continue;
            held.insert(other);
            group.items.append(items.valueAt(other).toMap());
        }
    }
    return result;
}

PreventivePlan::PreventivePlan(qint64 baseStep, QList<qint64> intervals)
    : m_baseStep(baseStep), m_intervals(std::move(intervals))
{
}

// A step belongs to the plan when it is a multiple of the base step and lies within the sequence.
// The base step is tested first, so an empty plan with a base of 0 does not reach the modulo.
bool PreventivePlan::contains(qint64 step) const
{
    return m_baseStep > 0 && step > 0 && step % m_baseStep == 0 && step / m_baseStep <= m_intervals.size();
}

std::optional<qint64> PreventivePlan::intervalOf(qint64 step) const
{
    if (!contains(step))
        return std::nullopt;
    // Steps count from one base step and the list from zero: with a base of 250, step 750 is at
    // index 2.
    return m_intervals.at(step / m_baseStep - 1);
}

QList<qint64> PreventivePlan::steps() const
{
    QList<qint64> out;
    out.reserve(m_intervals.size());
    for (qsizetype i = 0; i < m_intervals.size(); ++i)
        out.append(stepAt(i));
    return out;
}

// Builds a pattern per interval out of the patterns before it and repeats the longest interval's
// pattern over the horizon. For 250, 500 and 1000 h the patterns are [250], [250, 500] and [250,
// 500, 250, 1000]; the last one is repeated 30 times, giving 120 steps of 250 h. The order of the
// intervals affects the result, so callers sort them first.
PreventivePlan generateSequencePreventiveMaint(const QList<qint64> &intervals, qv::Error *error)
{
    // The empty plan is the failure signal; the error pointer may be null.
    auto fail = [error](const QString &message) {
        if (error)
            *error = planError(message);
        return PreventivePlan();
    };
    if (intervals.isEmpty())
        return fail(QStringLiteral("Este equipamento não tem itens de manutenção cadastrados, "
                                   "então não há plano de preventiva."));
    // The intervals are divisors further down, so zero and negative ones must be stopped here.
    if (std::any_of(intervals.cbegin(), intervals.cend(), [](qint64 v) { return v <= 0; }))
        return fail(QStringLiteral("Há item de manutenção com intervalo de troca de 0 hora ou menos. "
                                   "Corrija o intervalo no cadastro do equipamento para gerar o plano de preventiva."));

    // Each interval's pattern once, in the order given (callers pass distinct intervals).
    QList<qint64> order;
    for (qint64 v : intervals) {
        if (!order.contains(v))
            order.append(v);
    }
    const qint64 base = *std::min_element(order.cbegin(), order.cend());
    const qint64 longest = *std::max_element(order.cbegin(), order.cend());
    const qsizetype longestAt = order.indexOf(longest);
    // Rounded up so that the horizon is covered: a longest interval of 4000 h needs 8 repeats,
    // reaching 32000 h.
    const auto repeats = qint64(std::ceil(kPlanHorizonHours / double(longest)));

    // The pattern lengths first, in floating point: they grow at least as 2^(n-1) and must be
    // known to be small enough before any pattern is built. Patterns created after the longest
    // interval's are not part of the plan.
    QList<double> lengths;
    // Number of extra copies of the previous pattern, or 0 when the ratio is not a whole number
    // above 2. From 250 to 1000 h the ratio is 4 and gives 2 copies; the reversed earlier patterns
    // and the interval itself supply the other two steps, making [250, 250, 250, 1000].
    auto multiplier = [&](qsizetype at, qint64 previous) {
        const double k = double(order.at(at)) / double(previous) - 2.0;
        return std::floor(k) == k && k > 0 ? k : 0.0;
    };
    double earlierTotal = 0;
    qint64 previous = base;
    for (qsizetype i = 0; i <= longestAt; ++i) {
        const qsizetype previousAt = order.indexOf(previous);
        const double copies = multiplier(i, previous);
        // The previous interval starts out as the smallest one, which can stand later in an
        // unsorted list; its length does not exist yet in that case, so nothing is copied.
        const double fromPrevious = copies > 0 && previousAt < i ? copies * lengths.at(previousAt) : 0.0;
        lengths.append(fromPrevious + earlierTotal + 1.0);
        earlierTotal += lengths.last();
        previous = order.at(i);
    }
    // Checked before any pattern is built, so too many distinct intervals end in a message and not
    // in a huge allocation.
    if (lengths.at(longestAt) * double(repeats) > double(kMaxPreventivePlanSteps))
        return fail(QStringLiteral("O plano de preventiva deste equipamento passaria de %1 etapas: há intervalos de "
                                   "troca distintos demais. Reúna os itens em menos intervalos no cadastro do "
                                   "equipamento.")
                        .arg(kMaxPreventivePlanSteps));

    // This loop must mirror the length computation above term by term, or the limit check would no
    // longer describe what is built.
    QList<QList<qint64>> patterns;
    previous = base;
    for (qsizetype i = 0; i <= longestAt; ++i) {
        QList<qint64> pattern;
        const qsizetype previousAt = order.indexOf(previous);
        const auto copies = qint64(multiplier(i, previous));
        if (copies > 0 && previousAt < i) {
            for (qint64 c = 0; c < copies; ++c)
                pattern.append(patterns.at(previousAt));
        }
        for (qsizetype e = 0; e < i; ++e) {
            const QList<qint64> &earlier = patterns.at(e);
            // Earlier patterns go in reversed, so the sequence comes down again after a longer
            // service: [250, 500] is added as 500, 250.
            pattern.append(QList<qint64>(earlier.crbegin(), earlier.crend()));
        }
        pattern.append(order.at(i));
        patterns.append(std::move(pattern));
        previous = order.at(i);
    }

    QList<qint64> cycle;
    cycle.reserve(patterns.at(longestAt).size() * repeats);
    for (qint64 r = 0; r < repeats; ++r)
        cycle.append(patterns.at(longestAt));
    return PreventivePlan(base, std::move(cycle));
}

// Share of the current service period still left. With the last service at 1000 h, the next at
// 1250 h and the meter at 1100 h it is 150 / 250 = 0.6. It turns negative once the meter has
// passed the next service.
std::optional<double> hourRatio(const qv::RecordMap &state)
{
    const qv::Value &next = state.value(QStringLiteral("nextHourm"));
    const qv::Value &current = state.value(QStringLiteral("currHourm"));
    const qv::Value &last = state.value(QStringLiteral("lastHourm"));
    if (!next.isNumber() || !current.isNumber() || !last.isNumber())
        return std::nullopt;
    return (next.toDouble() - current.toDouble()) / (next.toDouble() - last.toDouble());
}

// Returns an empty text when the meter readings are missing or zero. Otherwise it hands the ratio
// to the overload that takes a number and the list of limits.
QString preventiveStatus(const qv::RecordMap &state, const qv::Value &maintPrevFormat)
{
    if (!hasReading(state, QStringLiteral("currHourm")) || !hasReading(state, QStringLiteral("lastHourm")))
        return QString();
    const auto ratio = hourRatio(state);
    return ratio ? preventiveStatus(*ratio, maintPrevFormat.toList()) : QString();
}

QString remainingUsefulLife(const qv::RecordMap &state)
{
    if (!hasReading(state, QStringLiteral("currHourm")) || !hasReading(state, QStringLiteral("lastHourm")))
        return QString();
    const auto ratio = hourRatio(state);
    if (!ratio)
        return QString();
    // A ratio of 0.6 gives "60.00"; an overdue service is held at "0.00" and not shown as a
    // negative percentage.
    return *ratio > 0 ? qv::fixedText(*ratio * 100.0, 2) : QStringLiteral("0.00");
}

// Stored dates come in seconds or in milliseconds and are told apart by size: 1700000000 is
// multiplied by 1000, while 1700000000000 passes unchanged. Millisecond values below the limit,
// which fall in the first years after the epoch, would be read as seconds.
qint64 readingDateMs(qint64 storedDate)
{
    constexpr qint64 kSecondsBelow = 100000000000LL;
    return std::abs(storedDate) < kSecondsBelow ? storedDate * 1000 : storedDate;
}

// Rates the age of the reading in days against the clock, so the same record changes status as
// time passes. With the built-in pair, exactly 3 days is still up to date, exactly 8 is outdated,
// and anything beyond 8 is critical. A reading dated in the future has a negative age and counts
// as up to date.
QString hourMeterStatus(const qv::Value &readingDate, const qv::Value &gestHoriFormat)
{
    if (!readingDate.isNumber() || !std::isfinite(readingDate.toDouble()))
        return QString();
    const auto [upToDate, critical] = pairOf(gestHoriFormat, 3, 8);
    const qint64 dateMs = readingDateMs(readingDate.toInt());
    const double ageDays = double(qv::Clock::nowMs() - dateMs) / kDayMs;
    if (ageDays > critical)
        return QStringLiteral("Crítico");
    if (ageDays <= upToDate)
        return QStringLiteral("Atualizado");
    return QStringLiteral("Desatualizado");
}

// The branches form an order of precedence: shared core rules, then dated columns, the two index
// columns, plain stored values and finally calculated cells. Cells are keyed by label and not by
// column key, so labels have to be distinct or a later column would replace an earlier one.
DisplayRow normalizeMaintPreventive(const qv::RecordMap &record, const ColumnSpecTable &columns)
{
    DisplayRow row;
    for (const auto &column : columns) {
        const ColumnSpec &spec = column.value.toMap();
        const QString label = spec.value(kLabel).toString();
        const QString &key = column.key;
        const qv::Value &raw = record.value(key);
        if (auto cell = coreRuleCell(record, key, spec)) {
            row.insert(label, std::move(*cell));
        } else if (spec.contains(kParse)) {
            QString cell;
            const qv::Value &ref = record.value(spec.value(kRef).toString());
            // A null or zero value, or a reference that is not a number, leaves the cell empty,
            // which avoids showing the epoch as a date.
            if (!raw.isNull() && !isNumericZero(raw) && ref.isNumber()
                && spec.value(kParse).toString() == QLatin1String("tsToDate")) {
                const QString date = qv::Clock::utcFromMs(readingDateMs(ref.toInt())).toString(QStringLiteral("dd/MM/yy"));
                cell = valueText(raw) + QLatin1Char(';') + date;
            }
            row.insert(label, cell);
        } else if (key == QLatin1String("lastIndex") || key == QLatin1String("nextIndex")) {
            // stepText strips this suffix again when a row is turned back into a step, so the two
            // must stay in agreement.
            row.insert(label, raw.isNull() || isNumericZero(raw) ? QString() : valueText(raw) + QStringLiteral(" horas"));
        } else if (!spec.contains(kCalc)) {
            row.insert(label, storedValueCell(raw));
        } else {
            const QString calc = spec.value(kCalc).toString();
            QString cell;
            // A calculation name that matches none of these leaves an empty cell.
            if (calc == QLatin1String("status"))
                cell = preventiveStatus(record, spec.value(kListData));
            else if (calc == QLatin1String("completed"))
                cell = remainingUsefulLife(record);
            else if (calc == QLatin1String("statusHori"))
                cell = hourMeterStatus(record.value(QStringLiteral("currDate")), spec.value(kListData));
            row.insert(label, cell);
        }
    }
    return row;
}

// With a base of 250, after step 500 comes 750, 250 hours ahead. After the last step the plan
// starts over at its first one, with the fixed wrap distance in place of the base step. A step
// outside the plan has no successor.
std::optional<NextPreventiveStep> nextPreventiveStep(const PreventivePlan &plan, qint64 executedStep)
{
    if (!plan.contains(executedStep))
        return std::nullopt;
    const qsizetype position = executedStep / plan.baseStep() - 1;
    if (position == plan.size() - 1)
        return NextPreventiveStep{plan.firstStep(), plan.intervalAt(0), kWrapHours};
    return NextPreventiveStep{plan.stepAt(position + 1), plan.intervalAt(position + 1), plan.baseStep()};
}

bool isValidDate(const QString &text)
{
    const QString format = QStringLiteral("dd/MM/yyyy");
    const QDate date = QDate::fromString(text, format);
    // Formatting the date back must reproduce the text, so a looser spelling that the parser might
    // accept is still refused.
    return date.isValid() && date.toString(format) == text;
}

// Produces the record of one executed service together with the service that follows it. An
// executed step outside the plan gives an empty map and an error.
qv::RecordMap buildMaintenanceExecution(qint64 executionDateMs, double reading, qint64 executedStep,
                                        const PreventivePlan &plan, const IntervalItemGroups &groups, qv::Error *error)
{
    const auto next = nextPreventiveStep(plan, executedStep);
    if (!next) {
        if (error)
            *error = planError(QStringLiteral("A preventiva de %1 h não faz parte do plano deste equipamento.")
                                   .arg(executedStep));
        return {};
    }
    // Dereferencing is fine here because a next step exists only for a step the plan contains.
    const qint64 interval = *plan.intervalOf(executedStep);
    qv::ValueList done;
    for (const qv::RecordMap &item : groups.itemsOf(interval))
        done.append(item);
    return qv::RecordMap{
        {QStringLiteral("lastDate"), executionDateMs},
        {QStringLiteral("lastHourm"), reading},
        {QStringLiteral("lastIndex"), executedStep},
        {QStringLiteral("lastInterv"), interval},
        {QStringLiteral("lastData"), done},
        {QStringLiteral("nextDate"), executionDateMs + kNextPreventiveDeadlineMs},
        {QStringLiteral("nextHourm"), reading + double(next->hoursAhead)},
        {QStringLiteral("nextIndex"), next->step},
        {QStringLiteral("nextInterv"), next->interval},
    };
}

namespace {

qv::RecordMap dated(const QString &label, const QString &ref)
{
    qv::RecordMap spec = labelColumn(label);
    spec.insert(kParse, QStringLiteral("tsToDate"));
    spec.insert(kRef, ref);
    return spec;
}

qv::RecordMap calculated(const QString &label, const QString &calc, const qv::Value &listData = {})
{
    qv::RecordMap spec = labelColumn(label);
    spec.insert(kCalc, calc);
    if (!listData.isNull())
        spec.insert(kListData, listData);
    return spec;
}

QString stepText(const QString &nextPreventiveText)
{
    QString text = nextPreventiveText;
    return text.remove(QStringLiteral(" horas")).trimmed();
}

} // namespace

ColumnSpec labelColumn(const QString &label)
{
    return {{kLabel, label}, {QStringLiteral("tooltip"), QString()}};
}

ColumnSpecTable maintPreventiveColumns(const qv::Value &maintPrevFormat, const qv::Value &gestHoriFormat)
{
    namespace L = MaintPreventiveLabels;
    return ColumnSpecTable{
        {QStringLiteral("fleetid"), labelColumn(L::identification)},
        {QStringLiteral("typeEqui"), labelColumn(L::type)},
        {QStringLiteral("lastIndex"), labelColumn(L::lastPreventive)},
        {QStringLiteral("lastHourm"), labelColumn(QStringLiteral("Horím.\nda última"))},
        {QStringLiteral("lastDate"), dated(QStringLiteral("Data da\núltima"), QStringLiteral("lastDate"))},
        {QStringLiteral("nextIndex"), labelColumn(L::nextPreventive)},
        {QStringLiteral("nextHourm"), labelColumn(QStringLiteral("Horím. da\npróxima"))},
        {QStringLiteral("nextDate"), dated(QStringLiteral("Data limite\nda próxima"), QStringLiteral("nextDate"))},
        {QStringLiteral("currHourm"), labelColumn(L::currentReading)},
        {QStringLiteral("currDate"), dated(L::readingDate, QStringLiteral("currDate"))},
        {QStringLiteral("statusHori"), calculated(L::hourMeterStatus, QStringLiteral("statusHori"), gestHoriFormat)},
        {QStringLiteral("completed"), calculated(L::usefulLife, QStringLiteral("completed"))},
        {QStringLiteral("statusMaint"), calculated(L::preventiveStatus, QStringLiteral("status"), maintPrevFormat)},
        {QStringLiteral("key"), labelColumn(QStringLiteral("key"))},
    };
}

std::optional<double> parseReadingText(const QString &text)
{
    // QString::toDouble reads the C locale's form only (no group separators, point as decimal
    // separator); the characters are checked first so that no other spelling of a number passes.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString invalidFillingMessage(const QString &fieldName)
{
    return QStringLiteral("O campo \"") + fieldName + QStringLiteral("\" não é um preenchimento válido.");
}

std::optional<DatedReading> parseDatedReading(const QString &dateText, const QString &readingText,
                                              const DatedReadingFields &fields, QString *message)
{
    if (!isValidDate(dateText)) {
        if (message)
            *message = invalidFillingMessage(fields.date);
        return std::nullopt;
    }
    const auto hours = parseReadingText(readingText);
    if (!hours) {
        if (message)
            *message = invalidFillingMessage(fields.reading);
        return std::nullopt;
    }
    const QDate day = QDate::fromString(dateText, QStringLiteral("dd/MM/yyyy"));
    return DatedReading{localDayStartMs(day), *hours};
}

PreventiveStepChoice::PreventiveStepChoice(const IntervalItemGroups &groups, const QString &nextPreventiveText)
    : m_groups(groups.sortedByInterval()), m_nextStepText(stepText(nextPreventiveText))
{
    qv::Error error;
    m_plan = generateSequencePreventiveMaint(m_groups.intervals(), &error);
    if (m_plan.isEmpty())
        m_planError = error.message;
    for (const qint64 step : m_plan.steps()) {
        m_allLabels << QStringLiteral("Preventiva de %1 h").arg(step);
        m_allIds << QString::number(step);
    }
    offerAll();
    narrowToNext();
}

void PreventiveStepChoice::offerAll()
{
    m_labels = m_allLabels;
    m_ids = m_allIds;
    showStep(m_ids.isEmpty() ? 0 : m_ids.first().toLongLong(), QStringLiteral("descr"));
}

bool PreventiveStepChoice::narrowToNext()
{
    const qsizetype at = m_nextStepText.isEmpty() ? -1 : m_allIds.indexOf(m_nextStepText);
    if (at < 0)
        return false;
    m_labels = {m_allLabels.at(at)};
    m_ids = {m_allIds.at(at)};
    showStep(m_ids.first().toLongLong(), QStringLiteral("descr"));
    return true;
}

void PreventiveStepChoice::showStep(qint64 step, const QString &orderField)
{
    m_chosen = step;
    const auto interval = m_plan.intervalOf(step);
    m_shown = interval ? itemsOrderedBy(m_groups.itemsOf(*interval), orderField) : QList<qv::RecordMap>();
}

void PreventiveStepChoice::choose(const QString &value)
{
    bool ok = false;
    const qint64 step = value.section(u';', 0, 0).toLongLong(&ok);
    if (ok)
        showStep(step, QStringLiteral("compStr"));
}

void PreventiveStepChoice::setDirected(bool directed)
{
    m_directed = directed;
    if (directed)
        narrowToNext();
    else
        offerAll();
}

qv::RecordMap PreventiveStepChoice::execution(const DatedReading &reading, qv::Error *error) const
{
    if (m_plan.isEmpty()) {
        if (error)
            *error = ::planError(m_planError);
        return {};
    }
    return buildMaintenanceExecution(reading.dateMs, reading.hours, m_chosen, m_plan, m_groups, error);
}

QList<qv::RecordMap> itemsOrderedBy(QList<qv::RecordMap> items, const QString &field)
{
    std::stable_sort(items.begin(), items.end(), [&field](const qv::RecordMap &a, const qv::RecordMap &b) {
        return valueText(a.value(field)) < valueText(b.value(field));
    });
    return items;
}

QString itemPartText(const qv::RecordMap &item)
{
    const QString pn = valueText(item.value(QStringLiteral("pn")));
    if (pn.isEmpty())
        return QString();
    const QString qtd = valueText(item.value(QStringLiteral("qtd")));
    return qtd.isEmpty() ? QStringLiteral(" (%1)").arg(pn) : QStringLiteral(" (%1 - %2)").arg(qtd, pn);
}

QList<qv::RecordMap> preventivePartsList(const DisplayRow &row, const qv::RecordMap &items, QString *message)
{
    namespace L = MaintPreventiveLabels;
    auto fail = [message](const QString &text) {
        if (message)
            *message = text;
        return QList<qv::RecordMap>();
    };
    const QString nextText = valueText(row.value(L::nextPreventive));
    bool ok = false;
    const qint64 step = stepText(nextText).toLongLong(&ok);
    if (nextText.isEmpty() || !ok)
        return fail(QStringLiteral("Este equipamento não tem próxima preventiva registrada."));
    const IntervalItemGroups groups = formatDataMaintPreventive(items).sortedByInterval();
    qv::Error error;
    const PreventivePlan plan = generateSequencePreventiveMaint(groups.intervals(), &error);
    if (plan.isEmpty())
        return fail(error.message);
    const auto interval = plan.intervalOf(step);
    if (!interval)
        return fail(QStringLiteral("A próxima preventiva (%1) não faz parte do plano calculado com os itens de "
                                   "manutenção atuais deste equipamento: os itens mudaram depois da última "
                                   "preventiva. Registre a preventiva executada ou revise os itens no cadastro "
                                   "do equipamento.")
                        .arg(nextText));
    QList<qv::RecordMap> rows;
    for (const qv::RecordMap &item : groups.itemsOf(*interval)) {
        rows.append(qv::RecordMap{
            {QStringLiteral("Identificação (N. Frota, série, TAG...)"), row.value(L::identification)},
            {QStringLiteral("Tipo de equip."), row.value(L::type)},
            {QStringLiteral("Próxima preventiva"), nextText},
            {QStringLiteral("Descrição do item"), item.value(QStringLiteral("descr"))},
            {QStringLiteral("Componente"), item.value(QStringLiteral("compStr"))},
            {QStringLiteral("Número de peça"), item.value(QStringLiteral("pn"))},
            {QStringLiteral("Quantidade"), item.value(QStringLiteral("qtd"))},
        });
    }
    return itemsOrderedBy(rows, QStringLiteral("Descrição do item"));
}

qv::RecordMap formatCardDataMaint(const DisplayRow &row)
{
    namespace L = MaintPreventiveLabels;
    static const QSet<QString> left = {L::identification, L::type,       L::currentReading, L::readingDate,
                                       L::preventiveStatus, L::usefulLife, kActionsCellKey,
                                       QStringLiteral("key")};
    qv::RecordMap cards;
    for (const auto &entry : row) {
        if (!left.contains(entry.key))
            cards.insert(entry.key, entry.value);
    }
    return cards;
}

QString maintenanceHistoryTitle(const qv::RecordMap &entry)
{
    return QStringLiteral("Preventiva de ") + valueText(entry.value(QStringLiteral("lastIndex")))
           + QStringLiteral(" horas");
}

QString maintenanceHistorySubtitle(const qv::RecordMap &entry)
{
    const qv::Value &date = entry.value(QStringLiteral("lastDate"));
    const QString day = date.isNumber()
                            ? qv::Clock::localFromMs(readingDateMs(date.toInt())).toString(QStringLiteral("dd/MM/yyyy"))
                            : QString();
    return day + QStringLiteral(" - ") + valueText(entry.value(QStringLiteral("lastHourm"))) + QStringLiteral(" horas");
}
