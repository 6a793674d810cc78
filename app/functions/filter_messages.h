#pragma once

#include "functions/filter_tables.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the home shell does to a page's filters: the pages' messages, the full-screen centre's
// messages, the chips, "Limpar filtros" and the dialogs. Each change is made in the table at once
// and yields the preference writes that keep it, which the shell then runs one after the other.

// A command from the full-screen operations centre: ["updateFullscreenFilter", value, filter
// number, type] or ["removeFullscreenFilter", filter number].
using FullscreenFilterMessage = qv::ValueList;

namespace FilterCommand {
inline const QString TypeList = QStringLiteral("typeList");
inline const QString TypeOption = QStringLiteral("typeOption");
inline const QString LoadInt = QStringLiteral("loadIntFilter");
inline const QString LoadString = QStringLiteral("loadStringFilter");
inline const QString LoadOnlyString = QStringLiteral("loadOnlyStringFilter");
inline const QString UpdateFullscreen = QStringLiteral("updateFullscreenFilter");
inline const QString RemoveFullscreen = QStringLiteral("removeFullscreenFilter");
} // namespace FilterCommand

// The saved-filter key of one field of one filter: solution, page digit (the first decimal of the
// page code), filter number and field, joined by ";". Pages whose codes share the first decimal
// share their keys.
QString filterPrefKey(qint64 solution, int pageDigit, int filterNumber, const QString &field);
// The first two parts of the key, without a trailing ";".
QString filterPrefPrefix(qint64 solution, int pageDigit);

// One write or removal of a saved filter value.
struct FilterPrefOp
{
    enum Kind { SaveNumber, SaveText, Remove };
    Kind kind = Remove;
    QString key;
    QString text;
    qint64 number = 0;

    static FilterPrefOp saveNumber(const QString &key, qint64 number) { return {SaveNumber, key, {}, number}; }
    static FilterPrefOp saveText(const QString &key, const QString &text) { return {SaveText, key, text, 0}; }
    static FilterPrefOp remove(const QString &key) { return {Remove, key, {}, 0}; }
    bool operator==(const FilterPrefOp &) const = default;
};
using FilterPrefOps = QList<FilterPrefOp>;

// Where a page's saved values live: its solution and page digit.
struct FilterPrefPlace
{
    qint64 solution = 0;
    int pageDigit = 0;
    QString key(int filterNumber, const QString &field) const
    {
        return filterPrefKey(solution, pageDigit, filterNumber, field);
    }
};

// Runs the writes one after the other, each awaited; their outcome is ignored.
qv::VoidFuture runFilterPrefOps(const FilterPrefOps &ops);

// A page's message, applied to that page's own table. Unknown filter numbers, malformed items and
// values of the wrong shape change nothing. Exactly three items ask for a re-render.
struct FilterUpdateOutcome
{
    bool changed = false;
    bool rerender = false;
};
FilterUpdateOutcome applyFilterUpdate(FilterTable &table, const FilterUpdateMessage &message);

// Hands a page's lists of choices to the shell as "typeList" messages for filters 1, 2, ...; lists
// equal to the last ones sent (kept in `sent`) are not sent again, nor anything without a receiver.
void sendTypeLists(const std::function<void(const FilterUpdateMessage &)> &send,
                   std::optional<QList<QStringList>> &sent, const QList<QStringList> &choices);

// A message of the full-screen centre, applied to the latest-records table.
FilterPrefOps applyFullscreenFilter(FilterTable &table, const FullscreenFilterMessage &message,
                                    const FilterPrefPlace &place);

// "Limpar filtros": periods back to their standard, every other filter emptied, saved keys removed.
FilterPrefOps clearAllFilters(FilterTable &table, const FilterPrefPlace &place);

enum class DayStep { StartEarlier, PreviousDay, NextDay, FinishLater };
// Moves a period by calendar days from 00:00 of its first day and 23:59 of its last day.
FilterPrefOps stepFilterDay(FilterTable &table, int filterNumber, DayStep step, const FilterPrefPlace &place);

// The chip's remove control: the filter emptied and its saved fields removed.
FilterPrefOps removeFilterValue(FilterTable &table, int filterNumber, const FilterPrefPlace &place);

// "Filtrar" in a period dialog: first at 00:00 and last at 23:59 (last is ignored for
// "dateIntervalOnce", which takes first for both). An invalid date changes nothing.
FilterPrefOps applyPeriodChoice(FilterTable &table, int filterNumber, const QDate &first, const QDate &last,
                                const FilterPrefPlace &place);
// "Filtrar" in a list dialog; no tags empties the filter and saves "[]".
FilterPrefOps applyListChoice(FilterTable &table, int filterNumber, const QStringList &tags,
                              const FilterPrefPlace &place);
// An option picked in an option dialog.
FilterPrefOps applyOptionChoice(FilterTable &table, int filterNumber, const QString &option,
                                const FilterPrefPlace &place);

// The value text of a chip.
QString formatFilterInterface(const QString &type, const qv::RecordMap &filtered);
// "dd/MM/yyyy" of an instant, in local time.
QString filterDateText(qint64 ms);
// Reads "dd/MM/yyyy" strictly; an invalid date when it does not read.
QDate parseFilterDate(const QString &text);

// The chip label: the name on one line, followed by ": ".
QString filterChipLabel(const QString &name);
// The filter menu's item text: one line, except identification names, which keep their break.
QString filterMenuLabel(const QString &name);
// The applied-filter panel's title for a number of chips.
QString appliedFiltersTitle(qsizetype chips);

// One chip of the applied-filter panel, as data.
struct FilterChipInfo
{
    int filterNumber = 0;
    QString label;
    QString value;
    bool startEarlier = false; // minus, before the value
    bool previousDay = false;  // skip back, before the value
    bool nextDay = false;      // skip forward, after the value
    bool finishLater = false;  // plus, after the value
    bool removable = false;
};
// One chip per filter that holds a value, in filter-number order.
QList<FilterChipInfo> filterChipsOf(const FilterTable &table);
