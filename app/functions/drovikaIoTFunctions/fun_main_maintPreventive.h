#pragma once

#include "functions/utils_functions_table.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QList>
#include <QString>

#include <optional>

// The computations preventive maintenance rests on: interval groups, the plan of steps, the
// dashboard row with its statuses, and the step that follows an executed one. Nothing here reads
// or writes storage; the only outside input is qv::Clock.

// The items to do at one interval: the item documents whose interval is at most that one, each
// once, in the order of the source map.
struct IntervalItemGroup
{
    qint64 interval = 0; // whole hours
    QList<qv::RecordMap> items;
};

// Interval -> items, in the order each interval first appears in the source map.
class IntervalItemGroups
{
public:
    QList<IntervalItemGroup> groups;

    bool isEmpty() const { return groups.isEmpty(); }
    QList<qint64> intervals() const;
    // The items of the interval; empty when there is no such group.
    QList<qv::RecordMap> itemsOf(qint64 interval) const;
    // A copy with the groups in ascending interval order, as the plan and the dialogs need them.
    IntervalItemGroups sortedByInterval() const;
};

// The item documents (document id -> document) grouped by interval. A document without a
// whole-hour `interv` belongs to no group.
IntervalItemGroups formatDataMaintPreventive(const qv::RecordMap &items);

// The steps of an equipment's maintenance life: baseStep, 2 x baseStep, ... without gaps, each
// naming the interval whose maintenance falls due there.
class PreventivePlan
{
public:
    PreventivePlan() = default;
    PreventivePlan(qint64 baseStep, QList<qint64> intervals);

    bool isEmpty() const { return m_intervals.isEmpty(); }
    qsizetype size() const { return m_intervals.size(); }
    qint64 baseStep() const { return m_baseStep; }
    // Step and interval at a position, 0-based.
    qint64 stepAt(qsizetype position) const { return (position + 1) * m_baseStep; }
    qint64 intervalAt(qsizetype position) const { return m_intervals.at(position); }
    qint64 firstStep() const { return stepAt(0); }
    qint64 lastStep() const { return stepAt(size() - 1); }
    bool contains(qint64 step) const;
    // The interval due at a step; nullopt when the step is not in the plan.
    std::optional<qint64> intervalOf(qint64 step) const;
    QList<qint64> steps() const;

private:
    qint64 m_baseStep = 0;
    QList<qint64> m_intervals;
};

// A plan past this many steps is refused: with n distinct intervals the cycle holds at least
// 2^(n-1) entries, so a few dozen closely spaced intervals would need more memory than exists.
inline constexpr qsizetype kMaxPreventivePlanSteps = 50000;

// The plan of the intervals (whole hours, as the group keys in ascending order): every interval's
// cycle pattern built from the earlier ones, the longest interval's pattern repeated until it
// covers 30000 h. No interval, an interval of 0 h or less, or a plan above kMaxPreventivePlanSteps
// gives an empty plan and, in *error, the message to show.
PreventivePlan generateSequencePreventiveMaint(const QList<qint64> &intervals, qv::Error *error = nullptr);

// The fraction of the current interval still to run: (nextHourm - currHourm) / (nextHourm -
// lastHourm). Below 0 once the due reading is passed, not a number when both differences are 0;
// nullopt when one of the readings is missing.
std::optional<double> hourRatio(const qv::RecordMap &state);

// "Vencida", "Atenção", "Acompanhar" or "Regular" for a maintenance state's hourRatio and the pair
// [follow-up up to, attention up to] in percent (maintPrevFormat; [10, 5] when the pair is not two
// numbers), as the latest-records page rates it; empty when the current or last reading is missing
// or 0, or the next one is missing.
QString preventiveStatus(const qv::RecordMap &state, const qv::Value &maintPrevFormat);

// The remaining useful life in percent with two decimals ("45.67"), "0.00" once nothing is left;
// empty under the same conditions as preventiveStatus.
QString remainingUsefulLife(const qv::RecordMap &state);

// A stored reading date in milliseconds. Dates written by this system are milliseconds (13
// digits); a value below 10^11 can only be seconds (as milliseconds it would fall in 1973), so it
// is read as seconds; 10-digit dates written by other tools are such.
qint64 readingDateMs(qint64 storedDate);

// "Atualizado", "Desatualizado" or "Crítico" by the age of a reading date against the pair
// [up to date up to, critical above] in days (gestHoriFormat; [3, 8] when the pair is not two
// numbers); empty when there is no date. A date in the future is up to date.
QString hourMeterStatus(const qv::Value &readingDate, const qv::Value &gestHoriFormat);

// The preventive dashboard's row formatter (for updateDataList): per column the lookup, split and
// count rules of the standard formatter, then "tsToDate" dates ("<stored>;dd/MM/yy", UTC), the
// step columns ("750 horas"), stored values, and the calculated columns "status", "completed" and
// "statusHori" with their pairs in `listData`.
DisplayRow normalizeMaintPreventive(const qv::RecordMap &record, const ColumnSpecTable &columns);

// The step after an executed one: the next plan step and the hours until it, or after the plan's
// last step the first step again and 500 h.
struct NextPreventiveStep
{
    qint64 step = 0;
    qint64 interval = 0;
    qint64 hoursAhead = 0;
};
// nullopt when the executed step is not in the plan.
std::optional<NextPreventiveStep> nextPreventiveStep(const PreventivePlan &plan, qint64 executedStep);

// The deadline of the next step: 180 days (15552000 s) after the execution date, in milliseconds,
// whatever daylight-saving changes lie between.
inline constexpr qint64 kNextPreventiveDeadlineMs = 15552000LL * 1000;

// "dd/MM/yyyy" that parses strictly (the whole text, a day that exists in that month and year).
bool isValidDate(const QString &text);

// The executed maintenance as it is stored, keys in this order: lastDate, lastHourm, lastIndex,
// lastInterv, lastData (the items of the step's interval), nextDate, nextHourm, nextIndex,
// nextInterv. Dates in milliseconds. Empty (with *error) when the step is not in the plan.
qv::RecordMap buildMaintenanceExecution(qint64 executionDateMs, double reading, qint64 executedStep,
                                        const PreventivePlan &plan, const IntervalItemGroups &groups,
                                        qv::Error *error = nullptr);

namespace MaintPreventiveLabels {
inline const QString identification = QStringLiteral("Identificação\n(N. Frota, série, TAG...)");
inline const QString type = QStringLiteral("Tipo de\nequip.");
inline const QString lastPreventive = QStringLiteral("Última\npreventiva");
inline const QString nextPreventive = QStringLiteral("Próxima\npreventiva");
inline const QString currentReading = QStringLiteral("Horím.\natual");
inline const QString readingDate = QStringLiteral("Data do\nhorím.");
inline const QString hourMeterStatus = QStringLiteral("Status do\nHorímetro");
inline const QString usefulLife = QStringLiteral("Vida\nútil (%)");
inline const QString preventiveStatus = QStringLiteral("Status da\npreventiva");
} // namespace MaintPreventiveLabels

// A column of the stored value: its label and an empty tooltip.
ColumnSpec labelColumn(const QString &label);

// The preventive dashboard's 13 columns with the two threshold pairs as the status columns'
// `listData`, and a last "key" column that carries the state's document id (the equipment key)
// into the row for the page; the page takes it out before the row reaches the table.
ColumnSpecTable maintPreventiveColumns(const qv::Value &maintPrevFormat = qv::ValueList{10, 5},
                                       const qv::Value &gestHoriFormat = qv::ValueList{3, 8});

// The names of a form's date and reading fields, which its messages repeat.
struct DatedReadingFields
{
    QString date;
    QString reading;
};
inline const DatedReadingFields kHourmLogFields{QStringLiteral("Data do horímetro"), QStringLiteral("Horímetro")};
inline const DatedReadingFields kPrevRegFields{QStringLiteral("Data da execução"),
                                               QStringLiteral("Horímetro da execução")};

// The text a form shows for the field named `fieldName` when it refuses it.
QString invalidFillingMessage(const QString &fieldName);

// A reading typed in a form: a real number with a point as decimal separator, an optional sign
// and exponent, nothing else ("1234.5"; not "1234,5" nor "1.234,5"); nullopt otherwise, and for
// infinities and not-a-number.
std::optional<double> parseReadingText(const QString &text);

// The date and reading fields of the reading and execution forms, checked in form order: the date
// first (isValidDate), then the reading. On success the date's local midnight in ms and the
// reading; otherwise nullopt with the one message to show in *message.
struct DatedReading
{
    qint64 dateMs = 0;
    double hours = 0;
};
std::optional<DatedReading> parseDatedReading(const QString &dateText, const QString &readingText,
                                              const DatedReadingFields &fields, QString *message);

// The execution form's choice of step: the plan of the equipment's groups, the options offered
// (labels "Preventiva de <step> h" and ids "<step>"), the chosen step and the items shown for it.
// With a next preventive text ("750 horas") naming a plan step, the options start narrowed to that
// step ("Lista direcionada"); "Lista Completa" offers every step again.
class PreventiveStepChoice
{
public:
    PreventiveStepChoice(const IntervalItemGroups &groups, const QString &nextPreventiveText);

    const PreventivePlan &plan() const { return m_plan; }
    // Why there is no plan (no items, an interval of 0 h, a plan too large); empty when there is.
    const QString &planError() const { return m_planError; }
    bool hasSwitch() const { return !m_nextStepText.isEmpty(); }
    bool isDirected() const { return m_directed; }
    const QStringList &offeredLabels() const { return m_labels; }
    const QStringList &offeredIds() const { return m_ids; }
    qint64 chosenStep() const { return m_chosen; }
    const QList<qv::RecordMap> &shownItems() const { return m_shown; }

    // A pick of the select: "<id>;<label>".
    void choose(const QString &value);
    // The switch: true for "Lista direcionada", false for "Lista Completa".
    void setDirected(bool directed);
    // The execution of the chosen step (buildMaintenanceExecution); empty with *error when there
    // is no plan.
    qv::RecordMap execution(const DatedReading &reading, qv::Error *error = nullptr) const;

private:
    void offerAll();
    bool narrowToNext();
    void showStep(qint64 step, const QString &orderField);

    IntervalItemGroups m_groups;
    PreventivePlan m_plan;
    QString m_planError;
    QString m_nextStepText;
    QStringList m_allLabels;
    QStringList m_allIds;
    QStringList m_labels;
    QStringList m_ids;
    qint64 m_chosen = 0;
    QList<qv::RecordMap> m_shown;
    bool m_directed = true;
};

// Item documents ordered by a text field (descr, compStr), stable.
QList<qv::RecordMap> itemsOrderedBy(QList<qv::RecordMap> items, const QString &field);
// What an item line shows after its description: " (<qtd> - <pn>)", " (<pn>)" without a quantity,
// empty without a part number.
QString itemPartText(const qv::RecordMap &item);

// The parts list of a dashboard row's next preventive, one export row per item of the group due
// at that step, ordered by "Descrição do item". Empty with *message when the row has no next
// preventive, the equipment has no plan, or the step is not in the plan computed from the current
// items (they changed after the last execution).
QList<qv::RecordMap> preventivePartsList(const DisplayRow &row, const qv::RecordMap &items, QString *message);

// The details dialog's cards: the row's entries in row order without the identification, type,
// current reading and its date, preventive status, useful life and actions cell.
qv::RecordMap formatCardDataMaint(const DisplayRow &row);

// A maintenance history entry's title "Preventiva de <lastIndex> horas" and subtitle
// "dd/MM/yyyy - <lastHourm> horas" (local date of `lastDate`).
QString maintenanceHistoryTitle(const qv::RecordMap &entry);
QString maintenanceHistorySubtitle(const qv::RecordMap &entry);
