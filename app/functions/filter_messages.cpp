/*
 * Applies messages and user choices to a page's filter table and tells which saved preferences
 * must change with it. The functions behind user actions alter `filtered` and return the
 * preference writes as a list, which runFilterPrefOps can carry out; applyFilterUpdate works the
 * other way, bringing saved values and lists of choices into the table without producing writes.
 * Date, list and option filters keep their values under different fields, and a value meant for
 * another kind is dropped with the table unchanged. The last functions turn the table into the
 * texts and controls of the filter chips.
 */
#include "functions/filter_messages.h"

#include "functions/user_preferences.h"

#include <qv/clock.h>
#include <qv/json.h>

#include <algorithm>

namespace {

// On refusal `number` keeps its former value, so callers must test the result before using it as a
// filter number.
bool readFilterNumber(const qv::Value &value, int *number)
{
    if (!value.isInt())
        return false;
    *number = int(value.toInt());
    return true;
}

// Texts of a list value; false when the value is not a list of texts.
bool readTexts(const qv::Value &value, QStringList *texts)
{
    if (!value.isList())
        return false;
    // Collected apart, so that a mixed list such as ["a", 3] fails without leaving "a" in the
    // caller's list. An empty list succeeds; whether it is acceptable is left to the caller.
    QStringList out;
    for (const qv::Value &item : value.toList()) {
        if (!item.isString())
            return false;
        out.append(item.toString());
    }
    *texts = out;
    return true;
}

qv::Value textList(const QStringList &texts)
{
    return qv::Value(texts);
}

QString jsonText(const QStringList &texts)
{
    return QString::fromUtf8(qv::toJson(textList(texts)));
}

bool isListKind(const FilterSpec &spec)
{
    return spec.type == FilterKind::List;
}

bool isOptionKind(const FilterSpec &spec)
{
    return spec.type == FilterKind::Option;
}

// The fields follow from the filter's kind, not from `filtered`, which removeFilterValue has
// emptied by the time it calls this. A date filter loses both ends, so no half period stays saved.
FilterPrefOps removeSavedFields(const FilterSpec &spec, int k, const FilterPrefPlace &place)
{
    if (spec.isDateKind())
        return {FilterPrefOp::remove(place.key(k, FilterField::Start)),
                FilterPrefOp::remove(place.key(k, FilterField::Finish))};
    if (isListKind(spec))
        return {FilterPrefOp::remove(place.key(k, FilterField::List))};
    if (isOptionKind(spec))
        return {FilterPrefOp::remove(place.key(k, FilterField::Option))};
    return {};
}

// Takes one saved preference into the table. The message is command, preference key, value, and
// the key has the four parts of filterPrefKey: from "7;1;4;<field>" the number 4 selects the
// filter and the last part the field. The field must also suit the filter's kind, and any mismatch
// leaves the table as it was.
FilterUpdateOutcome applyLoad(FilterTable &table, const QString &command, const FilterUpdateMessage &m)
{
    if (m.size() < 3 || !m.at(1).isString())
        return {};
    const QStringList parts = m.at(1).toString().split(QLatin1Char(';'));
    if (parts.size() != 4)
        return {};
    bool ok = false;
    const int k = parts.at(2).toInt(&ok);
    if (!ok || !table.contains(k))
        return {};
    const QString field = parts.at(3);
    FilterSpec &spec = table[k];
    const qv::Value &value = m.at(2);

    // A 0 counts as no saved date. Start and finish arrive in separate messages, so between the
    // two a filter may hold only one end of its period.
    if (command == FilterCommand::LoadInt) {
        if (!value.isInt() || value.toInt() == 0 || !spec.isDateKind()
            || (field != FilterField::Start && field != FilterField::Finish))
            return {};
        spec.filtered.insert(field, value.toInt());
        return {true, false};
    }
    // "[]" is what an emptied list is saved as, so it loads as no value at all.
    if (!value.isString() || value.toString() == QLatin1String("[]"))
        return {};
    if (command == FilterCommand::LoadString) {
        if (!isListKind(spec) || field != FilterField::List)
            return {};
        QStringList texts;
        // A list is saved as JSON text and has to be decoded first; text that does not decode to a
        // non-empty list of texts is dropped.
        const std::optional<qv::Value> decoded = qv::fromJson(value.toString().toUtf8());
        if (!decoded || !readTexts(*decoded, &texts) || texts.isEmpty())
            return {};
        spec.filtered.insert(FilterField::List, textList(texts));
        return {true, false};
    }
    // An option is saved as plain text by applyOptionChoice, so it is taken as it stands, without
    // decoding.
    if (!isOptionKind(spec) || field != FilterField::Option || value.toString().isEmpty())
        return {};
    spec.filtered.insert(FilterField::Option, value.toString());
    return {true, false};
}

} // namespace

QString filterPrefKey(qint64 solution, int pageDigit, int filterNumber, const QString &field)
{
    // applyLoad splits this key at the semicolons and wants exactly four parts, so a field name
    // must not contain one. Solution 7, page 1 and filter 4 give "7;1;4;" followed by the field.
    return QStringLiteral("%1;%2;%3;%4").arg(solution).arg(pageDigit).arg(filterNumber).arg(field);
}

QString filterPrefPrefix(qint64 solution, int pageDigit)
{
    return QStringLiteral("%1;%2").arg(solution).arg(pageDigit);
}

// Each write starts only after the one before it has settled, so writes to the same key take
// effect in list order. A failed write does not stop the rest and is not reported: the future
// resolves after the last operation, or at once for an empty list.
qv::VoidFuture runFilterPrefOps(const FilterPrefOps &ops)
{
    qv::VoidPromise done;
    // The step function lives on the heap because the callbacks that call it again may run after
    // this function has returned.
    auto next = std::make_shared<std::function<void(qsizetype)>>();
    *next = [ops, done, next](qsizetype i) {
        if (i >= ops.size()) {
            done.resolve({});
            *next = nullptr; // breaks the self-reference
            return;
        }
        const FilterPrefOp &op = ops.at(i);
        qv::VoidFuture write;
        switch (op.kind) {
        case FilterPrefOp::SaveNumber:
            write = saveFilter(op.key, QString(), op.number);
            break;
        case FilterPrefOp::SaveText:
            write = saveFilter(op.key, op.text, 0);
            break;
        case FilterPrefOp::Remove:
            write = removeFilter(op.key);
            break;
        }
        auto proceed = [next, i] {
            if (*next)
                (*next)(i + 1);
        };
        // Success and failure both lead to the next operation; without the error branch one failed
        // write would leave the rest undone and the future pending.
        write.then(nullptr, [proceed](const qv::Unit &) { proceed(); }, [proceed](const qv::Error &) { proceed(); });
    };
    (*next)(0);
    return done.future();
}

FilterUpdateOutcome applyFilterUpdate(FilterTable &table, const FilterUpdateMessage &message)
{
    FilterUpdateOutcome outcome;
    if (!message.isEmpty() && message.at(0).isString()) {
        const QString command = message.at(0).toString();
        if (command == FilterCommand::TypeList || command == FilterCommand::TypeOption) {
            int k = 0;
            QStringList choices;
            // A number the table does not hold is refused, so a stray message cannot give the page
            // a new filter.
            if (message.size() >= 3 && readFilterNumber(message.at(1), &k) && table.contains(k)
                && readTexts(message.at(2), &choices)) {
                if (command == FilterCommand::TypeList) {
                    table[k].list = choices;
                } else {
                    // Options are sorted by character code, so "Zebra" comes before "abc"; the
                    // choices of a list filter keep the order in which they arrive.
                    std::sort(choices.begin(), choices.end());
                    table[k].option = choices;
                }
                outcome.changed = true;
            }
        } else if (command == FilterCommand::LoadInt || command == FilterCommand::LoadString
                   || command == FilterCommand::LoadOnlyString) {
            outcome = applyLoad(table, command, message);
        }
    }
    // Only the length decides, even when the message was refused. The four-part messages of
    // sendTypeLists therefore update the choices without asking for a new rendering.
    outcome.rerender = message.size() == 3;
    return outcome;
}

void sendTypeLists(const std::function<void(const FilterUpdateMessage &)> &send,
                   std::optional<QList<QStringList>> &sent, const QList<QStringList> &choices)
{
    // `sent` starts without a value, so the first call passes even for an empty list. Without a
    // receiver it is left alone, and the choices go out on a later call that has one.
    if (sent == choices || !send)
        return;
    // Recorded before sending, so a call made from within `send` with the same choices returns at
    // once instead of sending them again.
    sent = choices;
    for (qsizetype i = 0; i < choices.size(); ++i) {
        qv::ValueList list;
        for (const QString &choice : choices.at(i))
            list.append(choice);
        // Filters are numbered from 1: choices.at(0) goes to filter 1. The caller must order the
        // lists by filter number. The closing false is the fourth part that keeps
        // applyFilterUpdate from setting `rerender`.
        send(FilterUpdateMessage{FilterCommand::TypeList, int(i + 1), list, false});
    }
}

// The two commands place the filter number differently: an update is command, value, number, type,
// and a removal is command, number. A message that does not fit returns no writes and leaves the
// table alone.
FilterPrefOps applyFullscreenFilter(FilterTable &table, const FullscreenFilterMessage &message,
                                    const FilterPrefPlace &place)
{
    if (message.isEmpty() || !message.at(0).isString())
        return {};
    const QString command = message.at(0).toString();
    int k = 0;
    if (command == FilterCommand::UpdateFullscreen) {
        if (message.size() < 4 || !readFilterNumber(message.at(2), &k) || !table.contains(k)
            || !message.at(3).isString())
            return {};
        const QString type = message.at(3).toString();
        FilterSpec &spec = table[k];
        if (type == FilterKind::List) {
            QStringList tags;
            if (!isListKind(spec) || !readTexts(message.at(1), &tags))
                return {};
            // Emptying a list saves "[]" instead of removing the key; applyLoad skips that text,
            // so the filter is still empty after the next load.
            if (tags.isEmpty()) {
                spec.filtered = {};
                return {FilterPrefOp::saveText(place.key(k, FilterField::List), QStringLiteral("[]"))};
            }
            spec.filtered.insert(FilterField::List, textList(tags));
            return {FilterPrefOp::saveText(place.key(k, FilterField::List), jsonText(tags))};
        }
        // A test for containment, so longer type names that include the interval's name are
        // handled here too.
        if (type.contains(FilterKind::DateInterval)) {
            const qv::Value &period = message.at(1);
            if (!spec.isDateKind() || !period.isList() || period.size() < 2 || !period.at(0).isInt()
                || !period.at(1).isInt())
                return {};
            // The two instants are kept exactly as sent, whereas applyPeriodChoice sets them to
            // the limits of whole days.
            const qint64 start = period.at(0).toInt();
            const qint64 finish = period.at(1).toInt();
            spec.filtered.insert(FilterField::Start, start);
            spec.filtered.insert(FilterField::Finish, finish);
            return {FilterPrefOp::saveNumber(place.key(k, FilterField::Start), start),
                    FilterPrefOp::saveNumber(place.key(k, FilterField::Finish), finish)};
        }
        return {};
    }
    if (command == FilterCommand::RemoveFullscreen) {
        if (message.size() < 2 || !readFilterNumber(message.at(1), &k))
            return {};
        return removeFilterValue(table, k, place);
    }
    return {};
}

// Filters with standard values return to them, and the others are emptied. In both cases the saved
// keys are removed, not overwritten, so a standard value is never stored as if the user had chosen
// it.
FilterPrefOps clearAllFilters(FilterTable &table, const FilterPrefPlace &place)
{
    FilterPrefOps ops;
    for (auto it = table.begin(); it != table.end(); ++it) {
        FilterSpec &spec = it.value();
        if (!spec.standard.isEmpty()) {
            for (const auto &e : spec.standard) {
                spec.filtered.insert(e.key, e.value);
                ops.append(FilterPrefOp::remove(place.key(it.key(), e.key)));
            }
        } else {
            // The keys to remove are read from `filtered`, so this loop has to come before it is
            // emptied.
            for (const auto &e : spec.filtered)
                ops.append(FilterPrefOp::remove(place.key(it.key(), e.key)));
            spec.filtered = {};
        }
    }
    return ops;
}

FilterPrefOps stepFilterDay(FilterTable &table, int filterNumber, DayStep step, const FilterPrefPlace &place)
{
    if (!table.contains(filterNumber))
        return {};
    FilterSpec &spec = table[filterNumber];
    const qv::Value &start = spec.filtered.value(FilterField::Start);
    const qv::Value &finish = spec.filtered.value(FilterField::Finish);
    // Both ends must be present, even for a step that moves only one of them.
    if (!spec.isDateKind() || !start.isInt() || !finish.isInt())
        return {};
    // Calendar days rather than 86,400 s: across a daylight-saving change a fixed day length would
    // land an hour off 00:00 / 23:59.
    const QDate first = localDateOf(start.toInt());
    // Both days are worked out before either setter writes, so each shift starts from the period
    // as it was.
    const QDate last = localDateOf(finish.toInt());
    const QString startKey = place.key(filterNumber, FilterField::Start);
    const QString finishKey = place.key(filterNumber, FilterField::Finish);
    FilterPrefOps ops;
    // The setters also align to the day: a start at 14:30 on the 10th, moved one day back, becomes
    // the start of the 9th.
    auto setStart = [&](const QDate &day) {
        const qint64 ms = localDayStartMs(day);
        spec.filtered.insert(FilterField::Start, ms);
        ops.append(FilterPrefOp::saveNumber(startKey, ms));
    };
    auto setFinish = [&](const QDate &day) {
        const qint64 ms = localDayFinishMs(day);
        spec.filtered.insert(FilterField::Finish, ms);
        ops.append(FilterPrefOp::saveNumber(finishKey, ms));
    };
    // For a period from 10/03 to 12/03, StartEarlier gives 09/03 to 12/03, PreviousDay 09/03 to
    // 11/03, NextDay 11/03 to 13/03 and FinishLater 10/03 to 13/03.
    switch (step) {
    case DayStep::StartEarlier:
        setStart(first.addDays(-1));
        break;
    case DayStep::PreviousDay:
        setStart(first.addDays(-1));
        setFinish(last.addDays(-1));
        break;
    case DayStep::NextDay:
        setStart(first.addDays(1));
        setFinish(last.addDays(1));
        break;
    case DayStep::FinishLater:
        setFinish(last.addDays(1));
        break;
    }
    return ops;
}

FilterPrefOps removeFilterValue(FilterTable &table, int filterNumber, const FilterPrefPlace &place)
{
    // A required filter has no remove control; emptying it would leave its page without a period
    // or an equipment. Only "Limpar filtros" resets it.
    if (!table.contains(filterNumber) || table[filterNumber].required)
        return {};
    FilterSpec &spec = table[filterNumber];
    spec.filtered = {};
    return removeSavedFields(spec, filterNumber, place);
}

FilterPrefOps applyPeriodChoice(FilterTable &table, int filterNumber, const QDate &first, const QDate &last,
                                const FilterPrefPlace &place)
{
    if (!table.contains(filterNumber))
        return {};
    FilterSpec &spec = table[filterNumber];
    // A single-day filter ignores `last`, which may then even be invalid: its period runs from the
    // start to the end of `first`.
    const QDate lastDay = spec.type == FilterKind::DateIntervalOnce ? first : last;
    if (!spec.isDateKind() || !first.isValid() || !lastDay.isValid())
        return {};
    const qint64 start = localDayStartMs(first);
    const qint64 finish = localDayFinishMs(lastDay);
    spec.filtered.insert(FilterField::Start, start);
    spec.filtered.insert(FilterField::Finish, finish);
    return {FilterPrefOp::saveNumber(place.key(filterNumber, FilterField::Start), start),
            FilterPrefOp::saveNumber(place.key(filterNumber, FilterField::Finish), finish)};
}

FilterPrefOps applyListChoice(FilterTable &table, int filterNumber, const QStringList &tags,
                              const FilterPrefPlace &place)
{
    if (!table.contains(filterNumber) || !isListKind(table[filterNumber]))
        return {};
    FilterSpec &spec = table[filterNumber];
    const QString key = place.key(filterNumber, FilterField::List);
    if (tags.isEmpty()) {
        spec.filtered = {};
        return {FilterPrefOp::saveText(key, QStringLiteral("[]"))};
    }
    spec.filtered.insert(FilterField::List, textList(tags));
    return {FilterPrefOp::saveText(key, jsonText(tags))};
}

FilterPrefOps applyOptionChoice(FilterTable &table, int filterNumber, const QString &option,
                                const FilterPrefPlace &place)
{
    // An empty text would be saved as the number 0 (the store keeps a number for an empty text).
    if (!table.contains(filterNumber) || !isOptionKind(table[filterNumber]) || option.isEmpty())
        return {};
    table[filterNumber].filtered.insert(FilterField::Option, option);
    return {FilterPrefOp::saveText(place.key(filterNumber, FilterField::Option), option)};
}

QString filterDateText(qint64 ms)
{
    return qv::Clock::localFromMs(ms).toString(QStringLiteral("dd/MM/yyyy"));
}

QDate parseFilterDate(const QString &text)
{
    // Text that is no calendar date, such as "31/02/2024", gives an invalid QDate, which
    // applyPeriodChoice refuses.
    return QDate::fromString(text.trimmed(), QStringLiteral("dd/MM/yyyy"));
}

QString formatFilterInterface(const QString &type, const qv::RecordMap &filtered)
{
    const qv::Value &start = filtered.value(FilterField::Start);
    const qv::Value &finish = filtered.value(FilterField::Finish);
    if (type == FilterKind::DateInterval) {
        if (!start.isInt() || !finish.isInt())
            return {};
        return filterDateText(start.toInt()) + QStringLiteral(" à ") + filterDateText(finish.toInt());
    }
    // The start alone is enough here, since applyPeriodChoice puts both ends of such a filter on
    // the same day.
    if (type == FilterKind::DateIntervalOnce)
        return start.isInt() ? filterDateText(start.toInt()) : QString();
    if (type == FilterKind::List) {
        QStringList texts;
        // An absent list gives no texts and so an empty result; "A" and "B" give "A, B".
        for (const qv::Value &item : filtered.value(FilterField::List).toList())
            texts.append(item.toString());
        return texts.join(QStringLiteral(", "));
    }
    if (type == FilterKind::Option) {
        const qv::Value &option = filtered.value(FilterField::Option);
        return option.isString() ? option.toString() : QString();
    }
    return {};
}

QString filterChipLabel(const QString &name)
{
    QString label = name;
    label.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return label + QStringLiteral(": ");
}

QString filterMenuLabel(const QString &name)
{
    // Names with this text keep their line breaks in the menu; others are put on one line. On a
    // chip, filterChipLabel joins the lines of every name.
    if (name.contains(QLatin1String("N. Frota")))
        return name;
    QString label = name;
    return label.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QString appliedFiltersTitle(qsizetype chips)
{
    if (chips == 0)
        return QStringLiteral("Nenhum filtro aplicado");
    if (chips == 1)
        return QStringLiteral("1 filtro aplicado");
    return QStringLiteral("%1 filtros aplicados").arg(chips);
}

QList<FilterChipInfo> filterChipsOf(const FilterTable &table)
{
    QList<FilterChipInfo> chips;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const FilterSpec &spec = it.value();
        // A filter without a value has no chip, so the number of chips is the number of applied
        // filters.
        if (spec.filtered.isEmpty())
            continue;
        FilterChipInfo chip;
        chip.filterNumber = it.key();
        chip.label = filterChipLabel(spec.name);
        chip.value = formatFilterInterface(spec.type, spec.filtered);
        // Only a required period gets day controls. A single-day filter moves as a whole, because
        // shifting one end would stretch it over two days.
        if (spec.isDateKind() && spec.required) {
            const bool range = spec.type != FilterKind::DateIntervalOnce;
            chip.startEarlier = range;
            chip.previousDay = true;
            chip.nextDay = true;
            chip.finishLater = range;
        }
        // Matches removeFilterValue, which refuses required filters, so a chip does not offer a
        // removal that would do nothing.
        chip.removable = !spec.required;
        chips.append(chip);
    }
    return chips;
}
