#pragma once

#include <qv/value.h>

#include <QMap>
#include <QString>
#include <QStringList>

// The filters of one page, as the home shell owns them and the pages read them.

namespace FilterKind {
inline const QString DateInterval = QStringLiteral("dateInterval");
inline const QString DateIntervalOnce = QStringLiteral("dateIntervalOnce");
inline const QString List = QStringLiteral("list");
inline const QString Option = QStringLiteral("option");
} // namespace FilterKind

// One filter of a page. `name` is also the label of the table column whose cells the filter
// compares. Periods are milliseconds since the epoch.
struct FilterSpec
{
    QString name;
    // One of the FilterKind texts.
    QString type;
    // The chip has no remove button; the generic row filter skips it.
    bool required = false;
    // The page applies the filter itself (or nowhere): the generic row filter skips it.
    bool bypass = false;
    // Date kinds only: `start` and `finish`, the default period that clearing the filters restores.
    qv::RecordMap standard;
    // The applied value, empty when not applied: `start`/`finish` (date kinds), `list` (a list of
    // texts, list kind) or `option` (a text, option kind).
    qv::RecordMap filtered;
    // Choices offered in the dialog: `list` for the list kind, `option` for the option kind.
    QStringList list;
    QStringList option;

    bool isDateKind() const { return type.contains(FilterKind::DateInterval); }
    bool isApplied() const { return !filtered.isEmpty(); }
};

// Filters keyed 0, 1, 2, ... without gaps; the key is the filter's number in the filter messages
// and in the saved-filter preference keys, and its order is the order of the filter bar.
using FilterTable = QMap<int, FilterSpec>;

// A command to the home shell: item 0 is the command word ("typeList", "typeOption",
// "loadIntFilter", "loadStringFilter", "loadOnlyStringFilter"). Exactly three items make the shell
// re-render; a fourth item, false, keeps it from re-rendering.
using FilterUpdateMessage = qv::ValueList;
