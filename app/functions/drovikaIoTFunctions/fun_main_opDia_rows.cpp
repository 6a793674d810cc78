/*
 * Turns raw module records into the rows of the daily-operation table. computeOpDia runs the whole
 * path: the hour-meter filter, the optional site filter, grouping into days, one row per day, then
 * the monthly fold. What a cell holds is decided by a column table that opDiaColumns builds and
 * that setOpDiaFleet and setOpDiaRegime must fill before rows are made. digest reads that table
 * once per run and keeps pointers into it, so it has to outlive the run unchanged. Time cells are
 * written as "<sort>;<text>", and opDiaCellNumber and opDiaSortValue read cells back for later
 * steps.
 */
#include "functions/drovikaIoTFunctions/fun_main_opDia_rows.h"

#include "functions/drovikaIoTFunctions/fun_main_opDia_month.h"
#include "functions/utils_functions_events.h"

#include <qv/clock.h>
#include <qv/number_text.h>

#include <QHash>
#include <QSet>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// Keys of the column rules, except `list`, which belongs to the site choice.
const QString kLabel = QStringLiteral("label");
const QString kTooltip = QStringLiteral("tooltip");
const QString kNewest = QStringLiteral("newest");
const QString kData = QStringLiteral("data");
const QString kParse = QStringLiteral("parse");
const QString kRefKey = QStringLiteral("ref");
const QString kMult = QStringLiteral("mult");
const QString kCalc = QStringLiteral("calc");
const QString kStdRegTrab = QStringLiteral("stdRegTrab");
const QString kNumeric = QStringLiteral("numeric");
const QString kList = QStringLiteral("list");

// Fields of the raw records, followed by those of a module-day.
const QString kTL = QStringLiteral("TL");
const QString kDT = QStringLiteral("DT");
const QString kHM = QStringLiteral("HM");
const QString kTimestamp = QStringLiteral("timestamp");
const QString kFleetid = QStringLiteral("fleetid");
const QString kEngiEvent = QStringLiteral("engiEvent");
const QString kSiteEvent = QStringLiteral("siteEvent");
const QString kSite = QStringLiteral("site");
const QString kDetail = QStringLiteral("detail");
const QString kMid = QStringLiteral("mid");
const QString kTsi = QStringLiteral("tsi");
const QString kHmi = QStringLiteral("hmi");
const QString kHmf = QStringLiteral("hmf");

const QString kOn = QStringLiteral("1");
const QString kOff = QStringLiteral("0");

QString textOf(const qv::Value &v)
{
    return v.isString() ? v.toString() : (v.isNull() ? QString() : v.displayText());
}

// A reading as the formulas take it: a number, or not-a-number for anything else.
double numberOrNaN(const qv::Value &v)
{
    return v.isNumber() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN();
}

// A record without a numeric time counts as 0 and so sorts before the others of its module.
qint64 dtOf(const qv::RecordMap &record)
{
    const qv::Value &dt = record.value(kDT);
    return dt.isNumber() ? dt.toInt() : 0;
}

QDateTime utcOfSeconds(qint64 seconds)
{
    return qv::Clock::utcFromMs(seconds * 1000);
}

// Fixed to English, so weekday names do not depend on the system's locale.
const QLocale &dateLocale()
{
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

// Hours from the regime's start to its end, both as local times of `date`. Cached: a zone
// conversion costs far more than the rest of a row, and a period has few distinct dates.
double regimeLength(const QDate &date, const RegimeWindow &window)
{
    // Each thread has its own cache, so no lock is needed.
    thread_local QHash<qint64, double> cache;
    // Packs date, start minute and end minute into one number. Minutes of a day stay below 1440
    // and each has a field of 4096, so the parts cannot overlap: 08:00 to 17:30 contributes 480
    // and 1050.
    const qint64 key = date.toJulianDay() * 4096 * 4096 + (window.start.msecsSinceStartOfDay() / 60000) * 4096
                       + window.end.msecsSinceStartOfDay() / 60000;
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    // Both ends are converted from local time, so 08:00 to 17:30 is normally 9.5 hours, but a
    // clock change inside the window makes it longer or shorter.
    const qint64 startMs = QDateTime(date, window.start).toMSecsSinceEpoch();
    const qint64 endMs = QDateTime(date, window.end).toMSecsSinceEpoch();
    const double hours = double(endMs - startMs) / 3600000.0;
    // Bounds the memory of a long-lived thread. Dropping everything is harmless, as entries are
    // simply computed again.
    if (cache.size() > 100000)
        cache.clear();
    cache.insert(key, hours);
    return hours;
}

std::optional<RegimeWindow> regimeOfDate(const qv::RecordMap &spec, const QDate &date)
{
    const qv::Value &regime = spec.value(kStdRegTrab);
    if (!regime.isMap())
        return std::nullopt;
    return regimeOfWeekday(regime.toMap(), date.dayOfWeek());
}

QString twoDecimals(double v)
{
    return qv::fixedText(v, 2);
}

// Not-a-number passes through, because comparing it with 0 is false.
double notNegative(double v)
{
    return v < 0 ? 0.0 : v;
}

} // namespace

// Looks up which identification the module had around the start of the day. The module's entry
// maps times, written as text, to identifications. An unknown module or an empty entry gives the
// empty text.
QString identificationAt(const qv::RecordMap &spec, const QString &moduleId, const qv::Value &tsi)
{
    const qv::Value &entry = spec.value(kNewest)[moduleId];
    if (!entry.isMap() || entry.toMap().isEmpty())
        return QString();
    QList<qint64> times;
    times.reserve(entry.size());
    for (const auto &item : entry.toMap())
        times.append(item.key.toLongLong());
    // `tsi` is in seconds and is scaled by 1000 to the unit of the entry's keys before nearByValue
    // chooses among them.
    const std::optional<qint64> picked = nearByValue(times, qint64(numberOrNaN(tsi) * 1000));
    // The chosen number is turned back into text to find its entry, which works as long as the
    // keys are plain decimals, as setOpDiaFleet writes them.
    return picked ? textOf(entry.toMap().value(QString::number(*picked))) : QString();
}

namespace {

// How a column turns a time field into a date or hour cell, read from its rules once per run.
struct ParseRule
{
    // Raw hands the referenced field on unchanged and is also what an unknown `parse` word
    // becomes.
    enum class Kind { Date, Hour, Raw };
    Kind kind = Kind::Raw;
    QString ref;
    // Factor that brings the referenced field to milliseconds; 1000 suits fields in seconds.
    qint64 mult = 1000;
};

ParseRule parseRuleOf(const qv::RecordMap &spec)
{
    ParseRule rule;
    const QString word = spec.value(kParse).toString();
    rule.kind = word == QLatin1String("tsToDate")   ? ParseRule::Kind::Date
                : word == QLatin1String("tsToHour") ? ParseRule::Kind::Hour
                                                    : ParseRule::Kind::Raw;
    rule.ref = spec.value(kRefKey).toString();
    rule.mult = spec.value(kMult).toInt(1000);
    return rule;
}

// Date texts of one run: a period has few distinct dates, and locale formatting costs far more
// than the rest of a cell.
class DateTexts
{
public:
    // The reference points into the hash, and a later call may move its contents, so use the text
    // before asking for another date.
    const QString &of(const QDate &date)
    {
        const auto it = m_texts.constFind(date.toJulianDay());
        if (it != m_texts.constEnd())
            return *it;
        return *m_texts.insert(date.toJulianDay(), dateLocale().toString(date, QStringLiteral("dd/MM/yy\ndddd")));
    }

private:
    QHash<qint64, QString> m_texts;
};

// "HH:mm" of a UTC time, as QDateTime writes it.
QString hourText(const QDateTime &utc)
{
    // An invalid time has no hour or minute to build digits from, so QDateTime decides what is
    // written.
    if (!utc.isValid())
        return utc.toString(QStringLiteral("HH:mm"));
    const QTime time = utc.time();
    const int h = time.hour();
    const int m = time.minute();
    const QChar text[5] = {QChar(u'0' + h / 10), QChar(u'0' + h % 10), QChar(u':'), QChar(u'0' + m / 10),
                           QChar(u'0' + m % 10)};
    return QString(text, 5);
}

// Puts the untouched field before the ";" as sort value and the readable text after it. The time
// 1700000000 with a factor of 1000 reads "14/11/23" over "Tuesday" as a date and "22:13" as an
// hour, both in UTC.
qv::Value parseCell(const DailyOperation &day, const ParseRule &rule, bool monthly, DateTexts &dates)
{
    const qv::Value &raw = day.value(rule.ref);
    if (rule.kind == ParseRule::Kind::Raw)
        return raw;
    const qint64 ms = qint64(numberOrNaN(raw) * rule.mult);
    const QDateTime utc = qv::Clock::utcFromMs(ms);
    if (rule.kind == ParseRule::Kind::Date) {
        QDate date = utc.date();
        // Monthly mode moves the text to the first of the month and leaves the sort part alone, so
        // days of one month share a text but still sort by their own time.
        if (monthly)
            date = QDate(date.year(), date.month(), 1);
        return QString(textOf(raw) + u';' + dates.of(date));
    }
    return QString(textOf(raw) + u';' + hourText(utc));
}

// A column's regime windows by weekday (as QDate numbers them, 0 for no date), read from its work regime once per run:
// a regime's texts would otherwise be parsed for every cell of every row.
using WeekRegime = std::array<std::optional<RegimeWindow>, 8>;

WeekRegime weekRegimeOf(const qv::RecordMap &spec)
{
    WeekRegime week;
    const qv::Value &regime = spec.value(kStdRegTrab);
    if (!regime.isMap())
        return week;
    // Includes 0, the weekday of an invalid date, so regimeOn can index the array without a check
    // of its own.
    for (int weekday = 0; weekday <= 7; ++weekday)
        week[weekday] = regimeOfWeekday(regime.toMap(), weekday);
    return week;
}

const std::optional<RegimeWindow> &regimeOn(const WeekRegime &week, const QDate &date)
{
    return week[date.dayOfWeek()];
}

// Declared here because calcCell needs it; the definition follows calcOpUtil.
QString opUtilWithin(const std::optional<RegimeWindow> &window, const QDateTime &day, const qv::ValueList &records);

// The calculations a column can ask for, read from its `calc` word once per run.
enum class CalcKind { OpTotal, EfTotal, RegTrabT, RegTrabI, RegTrabF, OpUtil, EfUtil, Raw };

// An unknown word becomes Raw, for which calcCell returns the day's own field under the column's
// key.
CalcKind calcKindOf(const qv::RecordMap &spec)
{
    static const QHash<QString, CalcKind> kinds{
        {QStringLiteral("opTotal"), CalcKind::OpTotal},   {QStringLiteral("efTotal"), CalcKind::EfTotal},
        {QStringLiteral("regTrabT"), CalcKind::RegTrabT}, {QStringLiteral("regTrabI"), CalcKind::RegTrabI},
        {QStringLiteral("regTrabF"), CalcKind::RegTrabF}, {QStringLiteral("opUtil"), CalcKind::OpUtil},
        {QStringLiteral("efUtil"), CalcKind::EfUtil}};
    return kinds.value(spec.value(kCalc).toString(), CalcKind::Raw);
}

// What the calculated cells of one day share, read from the day once.
struct DayReadings
{
    double advance = 0; // hmf - hmi
    QDate tsiDate;      // UTC date of tsi
    // The useful operation, kept for the next column that asks with the same regime window.
    std::optional<RegimeWindow> usefulWindow;
    // Stays empty when opUtilWithin returned no readable number, for instance because the weekday
    // has no window.
    std::optional<double> useful;

    // A missing or non-numeric hour reading at either end makes `advance` not-a-number.
    explicit DayReadings(const DailyOperation &day)
        : advance(numberOrNaN(day.value(kHmf)) - numberOrNaN(day.value(kHmi))),
          tsiDate(utcOfSeconds(qint64(numberOrNaN(day.value(kTsi)))).date())
    {
    }
};

// Computes one calculated cell. The total and regime columns take the weekday from `tsi`, the
// useful ones from the first record in "detail". Where that weekday has no regime window the cell
// is blank, while the total operation needs no window at all.
qv::Value calcCell(const DailyOperation &day, const QString &columnKey, CalcKind kind, const WeekRegime &week,
                   DayReadings &readings)
{
    const double advance = readings.advance;
    const QDate &tsiDate = readings.tsiDate;
    switch (kind) {
    case CalcKind::OpTotal:
        return twoDecimals(notNegative(advance));
    case CalcKind::EfTotal:
    case CalcKind::RegTrabT:
    case CalcKind::RegTrabI:
    case CalcKind::RegTrabF: {
        const std::optional<RegimeWindow> &window = regimeOn(week, tsiDate);
        if (!window)
            return QString();
        // 4.75 hours of advance in a 9.5 hour window gives "50.00".
        if (kind == CalcKind::EfTotal)
            return twoDecimals(notNegative(advance / regimeLength(tsiDate, *window) * 100.0));
        if (kind == CalcKind::RegTrabT)
            return twoDecimals(regimeLength(tsiDate, *window));
        // The part before the ";" is a "dd/MM" text here, not a number, so opDiaSortValue finds no
        // sort value in these cells.
        const QString dayText = tsiDate.toString(QStringLiteral("dd/MM"));
        return QString(dayText + u';' + (kind == CalcKind::RegTrabI ? window->startText : window->endText));
    }
    case CalcKind::OpUtil:
    case CalcKind::EfUtil: {
        const qv::ValueList &detail = day.value(kDetail).toList();
        if (detail.isEmpty())
            return QString();
        // This is the first record in list order, not necessarily the earliest. It supplies the
        // UTC date on which the window is laid; opUtilWithin searches for the extremes itself.
        const QDateTime firstDay = utcOfSeconds(dtOf(detail.first().toMap()));
        const std::optional<RegimeWindow> &window = regimeOn(week, firstDay.date());
        if (!window)
            return QString();
        const std::optional<RegimeWindow> &usefulWindow = regimeOn(week, firstDay.toUTC().date());
        // Useful operation and useful efficiency need the same figure, and getting it walks all
        // records of the day. It is computed again only when the column's window differs from the
        // one kept.
        if (!readings.usefulWindow || !usefulWindow || readings.usefulWindow->start != usefulWindow->start
            || readings.usefulWindow->end != usefulWindow->end) {
            readings.usefulWindow = usefulWindow;
            // The value passes through two-decimal text, so the efficiency below rests on the same
            // rounded hours that the useful operation column shows.
            readings.useful = opDiaCellNumber(opUtilWithin(usefulWindow, firstDay, detail));
        }
        const double u = readings.useful.value_or(std::numeric_limits<double>::quiet_NaN());
        if (kind == CalcKind::OpUtil)
            return twoDecimals(notNegative(u));
        // 3.8 useful hours in a 9.5 hour window give "40.00".
        return twoDecimals(notNegative(u / regimeLength(firstDay.date(), *window) * 100.0));
    }
    case CalcKind::Raw:
        break;
    }
    return day.value(columnKey);
}

// What a row needs of each column, read from the column table once per run rather than once per
// cell.
struct DigestedColumn
{
    QString key;
    QString label;
    // Points into the caller's column table, as `data` does. Changing or destroying that table
    // invalidates both.
    const qv::RecordMap *spec = nullptr;
    bool coreRule = false;
    bool newest = false;
    const qv::RecordMap *data = nullptr; // known equipment by module, when the column has such a table
    bool parse = false;
    ParseRule parseRule;
    bool calc = false;
    CalcKind calcKind = CalcKind::Raw;
    // Set for each column that carries a work regime, but it decides the cell only where neither a
    // parse nor a calc rule applies.
    bool regimeLabel = false;
    WeekRegime week;
};

// Takes everything out of the rules that does not depend on the day, so that making a row needs
// few map lookups. The result must not outlive `columns`.
QList<DigestedColumn> digest(const ColumnSpecTable &columns)
{
    QList<DigestedColumn> out;
    out.reserve(columns.size());
    for (const auto &entry : columns) {
        DigestedColumn c;
        c.key = entry.key;
        c.spec = &entry.value.toMap();
        c.label = c.spec->value(kLabel).toString();
        // A core rule always yields a cell; which one depends on the record.
        c.coreRule = coreRuleCell(qv::RecordMap(), entry.key, *c.spec).has_value();
        c.newest = c.spec->contains(kNewest);
        const qv::Value &data = c.spec->value(kData);
        c.data = data.isMap() ? &data.toMap() : nullptr;
        c.parse = c.spec->contains(kParse);
        if (c.parse)
            c.parseRule = parseRuleOf(*c.spec);
        c.calc = c.spec->contains(kCalc);
        if (c.calc)
            c.calcKind = calcKindOf(*c.spec);
        c.regimeLabel = c.spec->contains(kStdRegTrab);
        if (c.regimeLabel)
            c.week = weekRegimeOf(*c.spec);
        out.append(std::move(c));
    }
    return out;
}

// The first rule that applies decides the cell: core rule, identification by time, known
// equipment, time text, then calculation or plain field. The order matters for columns with
// several rules: the identification column has both `newest` and `data`, and `newest` wins. Cells
// are stored under the column's label, not its key.
DisplayRow normalizeDigested(const DailyOperation &day, const QList<DigestedColumn> &columns, bool monthly,
                             DateTexts &dates)
{
    DisplayRow row;
    row.reserve(columns.size());
    const QString moduleId = textOf(day.value(kMid));
    std::optional<DayReadings> readings;
    for (const DigestedColumn &c : columns) {
        const qv::RecordMap &spec = *c.spec;
        if (c.coreRule) {
            row.insert(c.label, *coreRuleCell(day, c.key, spec));
            continue;
        }
        if (c.newest) {
            row.insert(c.label, identificationAt(spec, moduleId, day.value(kTsi)));
            continue;
        }
        if (c.data) {
            // A module missing from the equipment table falls through to the rules below, which
            // for the equipment columns means the day's own field or a blank.
            const qv::Value &known = c.data->value(moduleId);
            if (known.isMap()) {
                row.insert(c.label, known[c.key]);
                continue;
            }
        }
        if (c.parse) {
            row.insert(c.label, parseCell(day, c.parseRule, monthly, dates));
        } else if (!c.calc) {
            const qv::Value &raw = day.value(c.key);
            // The column naming the regime in use has no field in the day, so it shows a fixed
            // word.
            if (c.regimeLabel)
                row.insert(c.label, QStringLiteral("Padrão"));
            else
                row.insert(c.label, raw.isNull() ? qv::Value(QString()) : raw);
        } else {
            // Built at the first calculated column and shared by the later ones, so a table
            // without such columns does not pay for it.
            if (!readings)
                readings.emplace(day);
            row.insert(c.label, calcCell(day, c.key, c.calcKind, c.week, *readings));
        }
    }
    return row;
}

// The rules are added last, so one named like the label or tooltip would replace it.
qv::RecordMap column(const QString &label, const QString &tooltip, qv::RecordMap rules = {})
{
    qv::RecordMap spec{{kLabel, label}, {kTooltip, tooltip}};
    for (const auto &rule : rules)
        spec.insert(rule.key, rule.value);
    return spec;
}

// Orders by module id as text, then by time. The sort must be stable: siteFilterData relies on
// records of equal time keeping their places.
void sortByModuleAndTime(QList<qv::RecordMap> &records)
{
    std::stable_sort(records.begin(), records.end(), [](const qv::RecordMap &a, const qv::RecordMap &b) {
        const QString ta = textOf(a.value(kTL));
        const QString tb = textOf(b.value(kTL));
        if (ta != tb)
            return ta < tb;
        return dtOf(a) < dtOf(b);
    });
}

// Makes a copy one second later with the given engine state; the other fields, including hour
// reading and site, stay those of the source.
qv::RecordMap shiftedCopy(const qv::RecordMap &record, const QString &engine)
{
    qv::RecordMap copy = record;
    copy.insert(kEngiEvent, engine);
    copy.insert(kDT, dtOf(record) + 1);
    return copy;
}

} // namespace

ColumnSpecTable opDiaColumns()
{
    namespace L = OpDiaLabel;
    // Marks a rule that is filled in later. The key must exist already, because setOpDiaRegime
    // recognises its columns by it and digest tests for its presence.
    const qv::Value empty = qv::RecordMap();
    ColumnSpecTable columns;
    columns.insert(QStringLiteral("eid"), column(L::fleetid, QStringLiteral("Identificação do equipamento."),
                                                 {{kNewest, empty}, {kData, empty}}));
    columns.insert(QStringLiteral("typeEqui"), column(L::typeEqui, QStringLiteral("Tipo do equipamento."), {{kData, empty}}));
    columns.insert(QStringLiteral("brand"), column(L::brand, QStringLiteral("Fabricante do equipamento."), {{kData, empty}}));
    columns.insert(QStringLiteral("model"), column(L::model, QStringLiteral("Modelo do equipamento."), {{kData, empty}}));
    columns.insert(QStringLiteral("mid"), column(L::module, QStringLiteral("Identificação do módulo Drovika.")));
    // A day has no field called "dateRef", so the column borrows `tsi` through its reference, in
    // seconds with a factor of 1000.
    columns.insert(QStringLiteral("dateRef"), column(L::date, QStringLiteral("Data do dia."),
                                                     {{kParse, "tsToDate"}, {kRefKey, "tsi"}, {kMult, 1000}}));
    columns.insert(QStringLiteral("tsi"),
                   column(L::firstRecord, QStringLiteral("Primeira vez em que o motor foi ligado no dia."),
                          {{kParse, "tsToHour"}, {kRefKey, "tsi"}, {kMult, 1000}}));
    columns.insert(QStringLiteral("tsf"),
                   column(L::lastRecord, QStringLiteral("Última vez em que o motor ficou ligado no dia."),
                          {{kParse, "tsToHour"}, {kRefKey, "tsf"}, {kMult, 1000}}));
    columns.insert(QStringLiteral("hmi"),
                   column(L::firstHM, QStringLiteral("Horímetro da primeira vez em que o motor foi ligado no dia."),
                          {{kNumeric, true}}));
    columns.insert(QStringLiteral("hmf"),
                   column(L::lastHM, QStringLiteral("Horímetro da última vez em que o motor ficou ligado no dia."),
                          {{kNumeric, true}}));
    columns.insert(QStringLiteral("opT"), column(L::opTotal, QStringLiteral("Cálculo: [Último horímetro] - [Primeiro horímetro]"),
                                                 {{kCalc, "opTotal"}}));
    columns.insert(QStringLiteral("efT"), column(L::efTotal, QStringLiteral("Cálculo: [Operação total] / [Regime de trabalho]"),
                                                 {{kCalc, "efTotal"}, {kStdRegTrab, empty}}));
    columns.insert(QStringLiteral("opU"),
                   column(L::opUseful, QStringLiteral("Operação total dentro do intervalo da jornada de trabalho."),
                          {{kCalc, "opUtil"}, {kStdRegTrab, empty}}));
    columns.insert(QStringLiteral("efU"),
                   column(L::efUseful, QStringLiteral("Cálculo: [Operação útil] / ([Regime fim] - [Regime Início])"),
                          {{kCalc, "efUtil"}, {kStdRegTrab, empty}}));
    columns.insert(QStringLiteral("regTrabT"), column(L::regimeHours, QString(), {{kCalc, "regTrabT"}, {kStdRegTrab, empty}}));
    columns.insert(QStringLiteral("regTrabI"), column(L::regimeStart, QString(), {{kCalc, "regTrabI"}, {kStdRegTrab, empty}}));
    columns.insert(QStringLiteral("regTrabF"), column(L::regimeEnd, QString(), {{kCalc, "regTrabF"}, {kStdRegTrab, empty}}));
    columns.insert(QStringLiteral("regTrab"), column(L::regimeUsed, QString(), {{kStdRegTrab, empty}}));
    // Without any rule the cell is the day's field of the same key, here the count of engine
    // starts.
    columns.insert(QStringLiteral("str"),
                   column(L::starts, QStringLiteral("Quantidade de vezes em que foi identificado que o equipamento foi ligado.")));
    return columns;
}

// Fills the equipment columns from the fleet index. The tables are rebuilt and replaced whole, so
// modules of an earlier call do not linger.
void setOpDiaFleet(ColumnSpecTable &columns, const ModuleFleetIndex &fleet)
{
    qv::RecordMap newest;
    for (auto it = fleet.fleetByTime.constBegin(); it != fleet.fleetByTime.constEnd(); ++it) {
        qv::RecordMap byTime;
        // Times become decimal text because record maps have text keys; identificationAt converts
        // them back to numbers.
        for (auto t = it->constBegin(); t != it->constEnd(); ++t)
            byTime.insert(QString::number(t.key()), *t);
        newest.insert(it.key(), std::move(byTime));
    }
    qv::RecordMap data;
    for (auto it = fleet.equipment.constBegin(); it != fleet.equipment.constEnd(); ++it)
        data.insert(it.key(), *it);
    for (const QString &key : {QStringLiteral("eid"), QStringLiteral("typeEqui"), QStringLiteral("brand"),
                              QStringLiteral("model")}) {
        // Works on a copy of the rules and puts it back, which keeps the label and tooltip.
        qv::RecordMap spec = columns.value(key).toMap();
        spec.insert(kData, data);
        if (key == QLatin1String("eid"))
            spec.insert(kNewest, newest);
        columns.insert(key, std::move(spec));
    }
}

// Gives the same regime to each column that already has a regime rule and leaves the others alone.
// Call it again after the regime changes, since digest reads what is stored here.
void setOpDiaRegime(ColumnSpecTable &columns, const WorkRegime &regime)
{
    for (auto &entry : columns) {
        if (entry.value.toMap().contains(kStdRegTrab))
            entry.value.asMap().insert(kStdRegTrab, regime);
    }
}

// Drops hour readings that jump. Records are grouped by `fleetid`, put in time order and compared
// with the last reading kept. The result runs group by group, in the order the groups are first
// met, not in input order.
QList<qv::RecordMap> filterHorimeterBySequence(const QList<qv::RecordMap> &records)
{
    // A group holds its records' places and times, the time read once rather than at every
    // comparison of the sort.
    struct Timed
    {
        double timestamp;
        qsizetype place;
    };
    QList<QString> order;
    QHash<QString, QList<Timed>> groups;
    QList<Timed> *current = nullptr; // the previous record's group, mostly that of the next one too
    QString currentName;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const qv::RecordMap &record = records.at(i);
        const qv::Value &fleet = record.value(kFleetid);
        // Records without an identification share one group and are checked against each other.
        const QString name = fleet.isNull() ? QStringLiteral("unknown") : textOf(fleet);
        if (!current || name != currentName) {
            auto it = groups.find(name);
            if (it == groups.end()) {
                order.append(name);
                it = groups.insert(name, {});
            }
            // Inserting may move the lists in the hash. That happens only on this path, and the
            // pointer is taken afresh right after, so it does not go stale.
            current = &*it;
            currentName = name;
        }
        current->append(Timed{record.value(kTimestamp).toDouble(), i});
    }
    QList<qv::RecordMap> kept;
    kept.reserve(records.size());
    for (const QString &name : order) {
        QList<Timed> &group = groups[name];
        std::stable_sort(group.begin(), group.end(),
                         [](const Timed &a, const Timed &b) { return a.timestamp < b.timestamp; });
        double reference = 0;
        for (qsizetype i = 0; i < group.size(); ++i) {
            const qv::RecordMap &record = records.at(group.at(i).place);
            const qv::Value &hm = record.value(kHM);
            // A null reading counts as 0, while any other non-number becomes not-a-number and is
            // rejected below, unless it comes first in its group.
            const double reading = hm.isNull() ? 0.0 : numberOrNaN(hm);
            if (i > 0) {
                // The reference is the last kept reading, so one outlier does not take its
                // successors with it: of 100, 110, 900, 112 only 900 goes. A difference of exactly
                // 24 is kept.
                const double difference = std::abs(reading - reference);
                if (std::isnan(difference) || difference > 24.0)
                    continue;
            }
            reference = reading;
            kept.append(record);
        }
    }
    return kept;
}

// Cuts the records down to the chosen sites after adding engine changes, so that a run ends where
// the machine leaves a site. Site events first set the engine state, then repeated states are
// separated, then site changes are closed, and the choice is applied last, while neighbours from
// other sites are still needed.
QList<qv::RecordMap> siteFilterData(QList<qv::RecordMap> records, const qv::RecordMap &chosen)
{
    if (records.isEmpty())
        return {};
    sortByModuleAndTime(records);
    for (qv::RecordMap &record : records) {
        const qv::Value &event = record.value(kSiteEvent);
        // The event code may be stored as a number or as text. 201 sets the engine on and 202 sets
        // it off; other codes leave the state as recorded.
        const qint64 code = event.isNumber() ? event.toInt() : textOf(event).toLongLong();
        if (code == 201)
            record.insert(kEngiEvent, kOn);
        else if (code == 202)
            record.insert(kEngiEvent, kOff);
    }
    QList<qv::RecordMap> doubled;
    doubled.reserve(records.size() * 2);
    for (qsizetype i = 0; i < records.size(); ++i) {
        const qv::RecordMap &record = records.at(i);
        if (i + 1 < records.size()) {
            const QString engine = textOf(record.value(kEngiEvent));
            // Two neighbours with the same state get the opposite state between them: on at 100
            // and on at 200 become on at 100, off at 101, on at 200. States other than on and off
            // are not doubled.
            if (engine == textOf(records.at(i + 1).value(kEngiEvent))) {
                if (engine == kOff)
                    doubled.append(shiftedCopy(record, kOn));
                else if (engine == kOn)
                    doubled.append(shiftedCopy(record, kOff));
            }
        }
        doubled.append(record);
    }
    // Each copy was added before its own record though it is one second later, so the order must
    // be restored before neighbours are compared again.
    sortByModuleAndTime(doubled);
    // The walk appends to the list it walks: by index, reading the length at every step.
    for (qsizetype i = 0; i + 1 < doubled.size(); ++i) {
        const qv::RecordMap &record = doubled.at(i);
        // The engine is on here and the next record is at another site, so an off record is added
        // one second later at the old site. Added records are off and fail this test, so they add
        // nothing further and the walk ends.
        if (textOf(record.value(kEngiEvent)) == kOn
            && textOf(record.value(kSite)) != textOf(doubled.at(i + 1).value(kSite))) {
            // Made before the append, because growing the list may move its elements and leave
            // `record` dangling.
            qv::RecordMap copy = shiftedCopy(record, kOff);
            doubled.append(std::move(copy));
        }
    }
    sortByModuleAndTime(doubled);
    // An empty choice list keeps nothing, and a record without a site passes only if the empty
    // text is listed.
    QSet<QString> wanted;
    for (const qv::Value &name : chosen.value(kList).toList())
        wanted.insert(textOf(name));
    QList<qv::RecordMap> kept;
    for (qv::RecordMap &record : doubled) {
        if (wanted.contains(textOf(record.value(kSite))))
            kept.append(std::move(record));
    }
    return kept;
}

// Gives one column's useful hours to callers that hold the column table instead of a digest.
// Unlike the table cell, the result is not raised to zero when negative.
QString calcOpUtil(const ColumnSpecTable &columns, const QString &columnKey, const QDateTime &day,
                   const qv::ValueList &records)
{
    const QDate date = day.toUTC().date();
    return opUtilWithin(regimeOfDate(columns.value(columnKey).toMap(), date), day, records);
}

namespace {

// Takes the hour-meter advance between the earliest and latest record and subtracts the clock time
// outside the window. With a window of 08:00 to 17:00, records from 07:30 to 18:00 and a meter
// going from 100.0 to 108.0, this is 8.0 - 1.0 - 0.5, so "6.50". The result can be negative;
// calcCell raises it to zero. No window or no records gives the empty text.
QString opUtilWithin(const std::optional<RegimeWindow> &window, const QDateTime &day, const qv::ValueList &records)
{
    const QDate date = day.toUTC().date();
    if (!window || records.isEmpty())
        return QString();
    // The window's times are laid on the UTC date as UTC times, matching the record times they are
    // compared with.
    const qint64 startMs = QDateTime(date, window->start, QTimeZone::utc()).toMSecsSinceEpoch();
    const qint64 endMs = QDateTime(date, window->end, QTimeZone::utc()).toMSecsSinceEpoch();
    const qv::RecordMap *first = &records.first().toMap();
    const qv::RecordMap *last = first;
    qint64 firstDt = dtOf(*first);
    qint64 lastDt = firstDt;
    for (const qv::Value &value : records) {
        const qv::RecordMap &record = value.toMap();
        const qint64 dt = dtOf(record);
        // Strict comparisons: of several records with the same extreme time, the first in the list
        // supplies the reading.
        if (dt < firstDt) {
            first = &record;
            firstDt = dt;
        }
        if (dt > lastDt) {
            last = &record;
            lastDt = dt;
        }
    }
    const qint64 firstMs = firstDt * 1000;
    const qint64 lastMs = lastDt * 1000;
    const double before = firstMs < startMs ? double(startMs - firstMs) / 3600000.0 : 0.0;
    const double after = lastMs > endMs ? double(lastMs - endMs) / 3600000.0 : 0.0;
    return twoDecimals((numberOrNaN(last->value(kHM)) - numberOrNaN(first->value(kHM))) - after - before);
}

} // namespace

// Makes a single row and digests the table for it. For many days use updateOpDiaDataList, which
// does that once.
DisplayRow normalizeOpDiaria(const DailyOperation &day, const ColumnSpecTable &columns, bool monthly)
{
    DateTexts dates;
    return normalizeDigested(day, digest(columns), monthly, dates);
}

QList<DisplayRow> updateOpDiaDataList(const QList<DailyOperation> &days, const ColumnSpecTable &columns, bool monthly)
{
    const QList<DigestedColumn> digested = digest(columns);
    QList<DisplayRow> rows;
    rows.reserve(days.size());
    // Shared by all rows of the run, so each distinct date is formatted once.
    DateTexts dates;
    for (const DailyOperation &day : days)
        rows.append(normalizeDigested(day, digested, monthly, dates));
    return rows;
}

// Reads a cell back as a number. The whole text must be numeric: "12.50" gives 12.5, while a blank
// or a "<sort>;<text>" cell gives nullopt. The words for not-a-number and infinity are accepted as
// numbers, so callers have to expect them.
std::optional<double> opDiaCellNumber(const qv::Value &cell)
{
    if (cell.isNumber())
        return cell.toDouble();
    if (!cell.isString())
        return std::nullopt;
    const QString text = cell.toString().trimmed();
    if (text == QLatin1String("NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("Infinity"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// Reads the whole number before the first ";": "1700000000;22:13" gives 1700000000. A cell without
// ";" or with other text before it gives nullopt.
std::optional<qint64> opDiaSortValue(const qv::Value &cell)
{
    const QString text = textOf(cell);
    const qsizetype at = text.indexOf(u';');
    if (at < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 v = QStringView(text).left(at).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

OpDiaComputation computeOpDia(const QList<qv::RecordMap> &records, const qv::RecordMap &siteChoice,
                              const ColumnSpecTable &columns)
{
    // Runs before the site filter, so readings are compared across all sites and the copies added
    // there do not take part.
    QList<qv::RecordMap> kept = filterHorimeterBySequence(records);
    if (!siteChoice.isEmpty())
        kept = siteFilterData(std::move(kept), siteChoice);
    // groupOpDia also writes the day key into the records it is given, which is why it works on
    // `kept` and not on the caller's list.
    QList<DailyOperation> days = convertMapToList(groupOpDia(kept));
    qv::ValueList dayValues;
    dayValues.reserve(days.size());
    for (const DailyOperation &day : days)
        dayValues.append(day);
    OpDiaComputation result;
    result.dayIndex = formatSnapListToDetail(dayValues);
    result.dailyRows = updateOpDiaDataList(days, columns, false);
    // The monthly formatting differs from the daily one only in the date text: the daily rows are
    // reused with that cell rewritten rather than formatted a second time.
    const QString dateLabel = columns.value(QStringLiteral("dateRef"))[kLabel].toString();
    QList<DisplayRow> monthlyDays = result.dailyRows;
    DateTexts dates;
    for (DisplayRow &row : monthlyDays) {
        const std::optional<qint64> tsi = opDiaSortValue(row.value(dateLabel));
        // A day without a readable time keeps its daily cell.
        if (!tsi)
            continue;
        const QDate date = utcOfSeconds(*tsi).date();
        // "14/11/23" over "Tuesday" becomes "01/11/23" over "Wednesday", the text groupMonthData
        // groups by. The sort part stays in seconds, as that function expects.
        row.insert(dateLabel, QString(qv::numberText(*tsi) + u';' + dates.of(QDate(date.year(), date.month(), 1))));
    }
    result.monthlyRows = groupMonthData(monthlyDays);
    return result;
}

// Keeps the cells meant as figures on a card by leaving out those that identify the row or
// describe its regime, and the actions cell. Any other column, including one added later, passes
// through.
qv::RecordMap formatCardData(const DisplayRow &row)
{
    static const QSet<QString> left{OpDiaLabel::fleetid,     OpDiaLabel::module,    OpDiaLabel::date,
                                    OpDiaLabel::regimeHours, OpDiaLabel::regimeStart, OpDiaLabel::regimeEnd,
                                    OpDiaLabel::regimeUsed,  kActionsCellKey};
    qv::RecordMap cards;
    for (const auto &cell : row) {
        if (!left.contains(cell.key))
            cards.insert(cell.key, cell.value);
    }
    return cards;
}
