#pragma once

#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"
#include "functions/filter_types.h"
#include "functions/utils_functions_table.h"
#include "functions/work_bar_selection.h"

#include <qv/value.h>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The rules of the full-screen operations centre: its inputs, the groups of module cards, how a
// card shows its module and the feed of events and preventive alerts. Pure functions of the
// centre's current inputs.

// What the dashboard hands the centre after each computation of its rows.
struct FullscreenBundle
{
    // The latest-records rows after the dashboard's filters and search.
    QList<DisplayRow> rows;
    // The active fences (FenceDocument records by document id).
    qv::RecordMap fences;
    // The equipment markers of the rows' modules.
    QList<GeoLocRecord> markers;
    // The period's engine on/off and site entry/exit log records, each with its id under "key".
    QList<qv::RecordMap> fleetEvents;
};

// Group name -> rows of the group. QMap keeps the names in ascending order of their character
// codes, which is the order the groups are shown in.
using CentreGroups = QMap<QString, QList<DisplayRow>>;

namespace CentreGrouping {
inline constexpr int None = 0;
inline constexpr int Fence = 1;
inline constexpr int Type = 2;
inline constexpr int Efficiency = 3;
inline constexpr int Connection = 4;
// The grouping menu's texts, by mode.
QStringList menuTexts();
} // namespace CentreGrouping

inline const QString kGroupAllEquipment = QStringLiteral("Equipamentos");
inline const QString kGroupNoPosition = QStringLiteral("Sem registro de posição");
inline const QString kGroupUnknownPosition = QStringLiteral("Posição não identificada");

// The group of one row under modes 1 to 4 (mode 0 puts every row under "Equipamentos").
QString centreGroupName(const DisplayRow &row, int mode);
// The groups of the rows under a grouping mode; a mode outside 0 to 4 gives no group.
CentreGroups formatListEquipament(const QList<DisplayRow> &rows, int mode);
// "name (count)".
QString centreGroupHeader(const QString &name, qsizetype count);
// Group index (display order) and position of the first row of the module, or nothing.
std::optional<std::pair<int, int>> findModuleCard(const CentreGroups &groups, const QString &moduleKey);
// The module of the row at a group index and position, or "" when there is none.
QString moduleAt(const CentreGroups &groups, int groupIndex, int position);

// The efficiency class of a tint: how the card's type icon and the map's marker disc are coloured.
enum class EfficiencyTint { Grey, Red, Orange, Green };
// Red below thresholds[1] (or without a number), green from thresholds[0], orange between.
EfficiencyTint efficiencyTint(std::optional<double> efficiency, const qv::ValueList &efThresholds);
// The "Eficiência\ntotal (%)" cell as a number; nothing when empty or absent.
std::optional<double> efficiencyOf(const qv::Value &cell);

enum class MaintenanceBadge { None, Attention, Overdue };

// How one card shows its module.
struct CentreCardLook
{
    double opacity = 1.0;
    int elevation = 6;
    bool running = false;
    MaintenanceBadge maintenance = MaintenanceBadge::None;
    // Empty when the row has no type (no icon).
    QString typeText;
    EfficiencyTint tint = EfficiencyTint::Grey;
    QString identification;
    // Nothing when the row has no operation total or no hour meter ("--:--" is shown).
    std::optional<QString> operation;
};

// today: the period's day is today's local date (only then are offline cards dimmed).
CentreCardLook centreCardLook(const DisplayRow &row, bool today, const qv::ValueList &efThresholds);
// The period's day (filter 0's filtered start, local) is today's local date.
bool centrePeriodIsToday(const FilterTable &filter, qint64 nowMs);

// One item of the feed: an event record or an alert row.
struct FeedEntry
{
    bool alert = false;
    qv::RecordMap event;
    DisplayRow row;
    // Seconds since the epoch; alerts carry the time the feed was built, with its milliseconds.
    double time = 0;
};

// Every passing event of the period and the alert of every displayed row whose preventive status
// calls for attention, newest first (alerts, carrying now, lead). nowMs: the time of the build.
QList<FeedEntry> buildCentreFeed(const CentreGroups &groups, const QList<qv::RecordMap> &fleetEvents,
                                 const WorkBarSelection &selection, qint64 nowMs);

// How a feed entry reads. An entry that is not shown takes no space.
struct FeedEntryLook
{
    bool shown = false;
    QString title;
    QString line;
    // Events: the time "HH:mm" (UTC); alerts: empty (a warning symbol instead).
    QString time;
    bool overdue = false; // alerts: the symbol is red, else orange
};
FeedEntryLook feedEntryLook(const FeedEntry &entry, bool detailOn, const QString &moduleKey);

// The points the centre's map recentres on: with the detail on, the `lat`/`lon` of the day's
// records; else the markers' positions ("lat, lng" texts; none holding "null"); when that gives
// nothing, every vertex of the fences.
QList<qv::GeoPoint> centreCameraPoints(bool detailOn, const QList<qv::RecordMap> &trackRecords,
                                       const QList<GeoLocRecord> &markers, const qv::ValueList &fences);

// The filter menu's text of a filter name: its line breaks as blanks.
QString centreFilterMenuText(const QString &name);
