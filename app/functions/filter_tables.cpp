/*
 * Builds the starting filter table of each page and the period arithmetic those tables rest on.
 * Small builders make one spec per filter kind, and the page functions list them in order, that
 * order becoming the filter numbers. Period filters start out applied, while list and option
 * filters start empty. In the other direction, a finished table is read back into a period, with
 * today as the fallback when filter 0 holds no usable one.
 */
#include "functions/filter_tables.h"

#include <qv/clock.h>

#include <QDateTime>
#include <QTimeZone>

namespace {

// The same map goes into `standard` and `filtered`, so the filter is applied from the start and
// clearing can restore the period it began with.
FilterSpec periodFilter(const QString &name, const QString &type, const FilterPeriod &period)
{
    FilterSpec spec;
    spec.name = name;
    spec.type = type;
    spec.required = true;
    const qv::RecordMap value{{FilterField::Start, period.start}, {FilterField::Finish, period.finish}};
    spec.standard = value;
    spec.filtered = value;
    return spec;
}

FilterSpec listFilter(const QString &name, const QStringList &choices = {}, bool bypass = false)
{
    FilterSpec spec;
    spec.name = name;
    spec.type = FilterKind::List;
    spec.bypass = bypass;
    spec.list = choices;
    return spec;
}

// `required` does not preselect anything: `filtered` stays empty, so even a required option filter
// begins unapplied.
FilterSpec optionFilter(const QString &name, bool required)
{
    FilterSpec spec;
    spec.name = name;
    spec.type = FilterKind::Option;
    spec.required = required;
    return spec;
}

FilterTable tableOf(std::initializer_list<FilterSpec> specs)
{
    FilterTable table;
    int key = 0;
    // Position decides the key, and the key is part of messages and saved preferences. Inserting a
    // filter ahead of others renumbers them: one placed before Location in `latestRecords` moves
    // Location from 2 to 3, and values saved under 2 would then reach the new filter. Appending
    // keeps the existing numbers.
    for (const FilterSpec &spec : specs)
        table.insert(key++, spec);
    return table;
}

} // namespace

qint64 localDayStartMs(const QDate &day)
{
    const QTimeZone zone = qv::Clock::localZone();
    QDateTime midnight(day, QTime(0, 0), zone);
    if (!midnight.isValid() || midnight.date() != day) {
        // Midnight falls in a spring-forward gap: the day starts at the first valid minute.
        for (int minute = 1; minute < 24 * 60; ++minute) {
            const QDateTime candidate(day, QTime(minute / 60, minute % 60), zone);
            // The time is compared as well because Qt may move a skipped time forward and still
            // call it valid. With a gap from 00:00 to 01:00, minutes 1 to 59 do not match and
            // minute 60, 01:00, is returned.
            if (candidate.isValid() && candidate.date() == day && candidate.time() == QTime(minute / 60, minute % 60))
                return candidate.toMSecsSinceEpoch();
        }
    }
    return midnight.toMSecsSinceEpoch();
}

qint64 localDayFinishMs(const QDate &day)
{
    return QDateTime(day, QTime(23, 59), qv::Clock::localZone()).toMSecsSinceEpoch();
}

QDate localDateOf(qint64 ms)
{
    return qv::Clock::localFromMs(ms).date();
}

// Both days are included: the same day twice gives 86,340,000 ms (23 h 59 min) when no clock
// change falls in it. The order is not checked, so `last` before `first` gives a finish earlier
// than the start.
FilterPeriod dayPeriod(const QDate &first, const QDate &last)
{
    return {localDayStartMs(first), localDayFinishMs(last)};
}

FilterPeriod todayPeriod()
{
    // Read once for both bounds, so a call running across midnight cannot mix two days.
    const QDate today = qv::Clock::now().date();
    return dayPeriod(today, today);
}

FilterPeriod filterPeriodOf(const FilterTable &table)
{
    // Without a filter 0 this is a default spec with empty maps, which ends in today's period
    // below.
    const FilterSpec spec = table.value(0);
    // `standard` is consulted only when `filtered` is wholly empty; a `filtered` map lacking
    // either bound leads to today instead.
    const qv::RecordMap &chosen = spec.filtered.isEmpty() ? spec.standard : spec.filtered;
    const qv::Value &start = chosen.value(FilterField::Start);
    const qv::Value &finish = chosen.value(FilterField::Finish);
    if (!start.isNumber() || !finish.isNumber())
        return todayPeriod();
    return {qint64(start.toDouble()), qint64(finish.toDouble())};
}

namespace PageFilterTables {

// The one table here with a `DateIntervalOnce` period; `isDateKind()` still accepts it because
// that text contains "dateInterval".
FilterTable latestRecords(const FilterPeriod &today)
{
    return tableOf({
        periodFilter(FilterName::RecordDate, FilterKind::DateIntervalOnce, today),
        listFilter(FilterName::Identification),
        listFilter(FilterName::Location),
        listFilter(FilterName::EquipmentType),
        listFilter(FilterName::EfficiencyFormat),
        listFilter(FilterName::ConnectionStatus),
    });
}

FilterTable dailyOperation(const FilterPeriod &today)
{
    return tableOf({
        periodFilter(FilterName::RecordDate, FilterKind::DateInterval, today),
        listFilter(FilterName::Identification),
        listFilter(FilterName::EquipmentType),
        listFilter(FilterName::SiteFence, {}, true),
    });
}

FilterTable timeline(const FilterPeriod &today)
{
    return tableOf({
        periodFilter(FilterName::RecordDate, FilterKind::DateInterval, today),
        optionFilter(FilterName::Identification, true),
    });
}

FilterTable operatingJourney(const FilterPeriod &today)
{
    return tableOf({
        periodFilter(FilterName::RecordDate, FilterKind::DateInterval, today),
        listFilter(FilterName::Identification),
        listFilter(FilterName::EquipmentType),
        listFilter(FilterName::JourneyEvent, {}, true),
    });
}

// Has no period, so number 0 is a list filter and `filterPeriodOf` answers today for this table,
// as it does for `hourMeter`.
FilterTable preventive()
{
    return tableOf({
        listFilter(FilterName::EquipmentType),
        listFilter(FilterName::PreventiveStatus, {QStringLiteral("Atenção"), QStringLiteral("Vencida")}),
        listFilter(FilterName::LastPreventive),
        listFilter(FilterName::NextPreventive),
        listFilter(FilterName::HourMeterStatus, {QStringLiteral("Desatualizado"), QStringLiteral("Crítico")}, true),
    });
}

FilterTable nearbyEquipment(const FilterPeriod &today)
{
    return tableOf({
        periodFilter(FilterName::RecordDate, FilterKind::DateInterval, today),
        listFilter(FilterName::Equipments),
    });
}

FilterTable events(const FilterPeriod &today)
{
    return tableOf({
        periodFilter(FilterName::EventDate, FilterKind::DateInterval, today),
        listFilter(FilterName::Identification),
        listFilter(FilterName::EquipmentType),
        listFilter(FilterName::Event),
        listFilter(FilterName::Site),
        listFilter(FilterName::Operation),
    });
}

// The hour-meter status is number 2 here but 4 in `preventive`, so a filter number means something
// only together with its page.
FilterTable hourMeter()
{
    return tableOf({
        listFilter(FilterName::Identification),
        listFilter(FilterName::EquipmentType),
        listFilter(FilterName::HourMeterStatus, {QStringLiteral("Desatualizado"), QStringLiteral("Crítico")}, true),
    });
}

} // namespace PageFilterTables
