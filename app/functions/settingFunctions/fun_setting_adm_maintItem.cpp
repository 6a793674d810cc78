/*
 * Turns a form's maintenance items into revision groups, one per distinct interval, and builds the
 * items and texts the form shows. Both rebuilds share one grouping pass that works from the item
 * map alone; the full one then sorts the groups and thins them by part number, while the quick one
 * returns them as grouped. Nothing is kept between calls, so a caller rebuilds after changing the
 * map.
 */
#include "fun_setting_adm_maintItem.h"

#include "functions/document_records.h"
#include "functions/utils_functions_table.h"
#include "functions/utils_functions_types.h"

#include <qv/clock.h>

#include <QHash>
#include <QSet>

#include <algorithm>

namespace Keys = MaintenanceItemKeys;

namespace {

// A group under construction: `members` gives a fast duplicate check, and `partNumbers` runs
// parallel to `group.itemKeys`, so both lists must be appended to together.
struct GroupBuild
{
    RevisionGroup group;
    QSet<QString> members;
    QStringList partNumbers;
};

// Opens a group where an interval first occurs and fills it with the items of that interval or a
// shorter one. Items A=500, B=250, C=500 give 500:{A,B,C}, then 250:{B}; C's own pass finds the
// 500 group complete and adds nothing.
QList<GroupBuild> groupItems(const MaintenanceItemMap &items)
{
    QList<std::pair<QString, qint64>> withInterval;
    for (const auto &entry : items) {
        if (const auto interval = maintenanceItemInterval(entry.value.toMap()))
            withInterval.append({entry.key, *interval});
    }
    QList<GroupBuild> groups;
    QHash<qint64, qsizetype> groupAt;
    for (const auto &[key, n] : withInterval) {
        auto found = groupAt.constFind(n);
        if (found == groupAt.constEnd()) {
            found = groupAt.insert(n, groups.size());
            groups.append(GroupBuild{RevisionGroup{n, {}}, {}, {}});
        }
        // Taken only after the append above, which may move the list's storage and would leave an
        // earlier reference dangling.
        GroupBuild &g = groups[*found];
        for (const auto &[memberKey, memberInterval] : withInterval) {
            if (memberInterval > n || g.members.contains(memberKey))
                continue;
            g.members.insert(memberKey);
            g.group.itemKeys.append(memberKey);
            g.partNumbers.append(valueText(items.value(memberKey)[Keys::partNumber]));
        }
    }
    return groups;
}

// Finds the longest interval per part number, then drops the repeated ones that fall short of it.
// With part X at 250 and 500 hours, the 500 group keeps only the 500 item, while the 250 group
// still shows the other; items tied at the longest interval both stay.
void applyPartNumberRule(GroupBuild &g, const MaintenanceItemMap &items)
{
    const QList<QString> repeated = encontrarDuplicados(g.partNumbers);
    if (repeated.isEmpty())
        return;
    const QSet<QString> duplicates(repeated.cbegin(), repeated.cend());
    QHash<QString, qint64> longest;
    for (qsizetype i = 0; i < g.group.itemKeys.size(); ++i) {
        const QString &pn = g.partNumbers.at(i);
        const qint64 interval = maintenanceItemInterval(items.value(g.group.itemKeys.at(i)).toMap()).value_or(0);
        auto it = longest.find(pn);
        if (it == longest.end())
            longest.insert(pn, interval);
        else
            *it = std::max(*it, interval);
    }
    QStringList kept;
    for (qsizetype i = 0; i < g.group.itemKeys.size(); ++i) {
        const QString &key = g.group.itemKeys.at(i);
        const QString &pn = g.partNumbers.at(i);
        const qint64 interval = maintenanceItemInterval(items.value(key).toMap()).value_or(0);
        if (duplicates.contains(pn) && interval < longest.value(pn))
            continue;
        kept.append(key);
    }
    // Only the keys are replaced, so `partNumbers` no longer lines up with them and the rule must
    // not run again on this group.
    g.group.itemKeys = kept;
}

} // namespace

QStringList maintenanceComponentLabels(const QString &typeText, const qv::RecordMap &componentLists)
{
    const QString typeId = typeText.section(QLatin1Char(';'), 0, 0);
    const qv::Value &list = componentLists.value(typeId);
    if (!list.isString())
        return {};
    // Skipping empty parts closes gaps: "A;;B;" gives A position 0 and B position 1.
    return list.toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

std::optional<qint64> maintenanceItemInterval(const MaintenanceItemEntry &item)
{
    return storedWholeNumber(item.value(Keys::interval));
}

RevisionGroups fullRebuildRevisionGroups(const MaintenanceItemMap &items)
{
    QList<GroupBuild> groups = groupItems(items);
    std::stable_sort(groups.begin(), groups.end(),
                     [](const GroupBuild &a, const GroupBuild &b) { return a.group.interval < b.group.interval; });
    RevisionGroups out;
    out.reserve(groups.size());
    for (GroupBuild &g : groups) {
        applyPartNumberRule(g, items);
        out.append(g.group);
    }
    return out;
}

RevisionGroups quickRebuildRevisionGroups(const MaintenanceItemMap &items)
{
    RevisionGroups out;
    for (const GroupBuild &g : groupItems(items))
        out.append(g.group);
    return out;
}

QString maintenanceItemDetailText(const MaintenanceItemEntry &item)
{
    QString partNumber = valueText(item.value(Keys::partNumber));
    // Line breaks go before the empty test, so a part number made only of them counts as absent.
    partNumber.remove(QLatin1Char('\n'));
    partNumber.remove(QLatin1Char('\r'));
    const QString quantity = valueText(item.value(Keys::quantity));
    if (partNumber.isEmpty())
        return quantity.isEmpty() ? QString() : QStringLiteral(" (") + quantity + QLatin1Char(')');
    if (quantity.isEmpty())
        return QStringLiteral(" (") + partNumber + QLatin1Char(')');
    return QStringLiteral(" (") + quantity + QStringLiteral(" - ") + partNumber + QLatin1Char(')');
}

QString newMaintenanceItemTempID()
{
    return QString::number(qv::Clock::nowMs());
}

MaintenanceItemEntry maintenanceItemFromDialog(const qv::RecordMap &dialogResult, const QString &tempID,
                                               const QStringList &componentLabels, const QString &previousCompStr)
{
    MaintenanceItemEntry item;
    for (const QString &key : {Keys::description, Keys::component, Keys::interval, Keys::partNumber, Keys::quantity})
        item.insert(key, dialogResult.value(key));
    item.insert(Keys::tempID, tempID);
    // The fallback of -1 lies outside the range tested next, so a result without a usable position
    // keeps the previous label.
    const qint64 position = dialogResult.value(Keys::component).toInt(-1);
    const bool known = position >= 0 && position < componentLabels.size();
    item.insert(Keys::compStr, known ? componentLabels.at(position) : previousCompStr);
    return item;
}
