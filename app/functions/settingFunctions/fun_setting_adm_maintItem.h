#pragma once

#include <qv/value.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The maintenance items a form holds (equipment form, preventive-model form) and their revision
// groups, without the views.

// The keys of one item, as the item dialog returns it and the forms hand it on.
namespace MaintenanceItemKeys {
inline const QString description = QStringLiteral("Descrição do item");
inline const QString component = QStringLiteral("Componente");      // position in the component list
inline const QString interval = QStringLiteral("Intervalo de troca (h)"); // whole hours
inline const QString partNumber = QStringLiteral("Número de peça (opcional)");
inline const QString quantity = QStringLiteral("Quantidade (opcional)");
inline const QString tempID = QStringLiteral("tempID");
// The component's label when the item was last saved in the dialog.
inline const QString compStr = QStringLiteral("compStr");
} // namespace MaintenanceItemKeys

// One item under the keys above.
using MaintenanceItemEntry = qv::RecordMap;
// tempID -> MaintenanceItemEntry (as a map value), in insertion order. An edited item keeps its
// key and its place.
using MaintenanceItemMap = qv::RecordMap;

// The component labels of the form's current type: the non-empty ";"-parts of the type's component
// list text; the type id is the part of the type text ("<id>;<name>") before ";". A type without an
// entry, or with an empty one, has no components. A component's id is its position.
QStringList maintenanceComponentLabels(const QString &typeText, const qv::RecordMap &componentLists);

// The whole-hour interval of an item; nullopt when it has none (such an item is in no group).
std::optional<qint64> maintenanceItemInterval(const MaintenanceItemEntry &item);

// One revision of N hours and the keys of the items it shows, in item-map order.
struct RevisionGroup
{
    qint64 interval = 0;
    QStringList itemKeys;

    bool operator==(const RevisionGroup &other) const = default;
};
// Groups in display order.
using RevisionGroups = QList<RevisionGroup>;

// After opening, a new item or an import: every item joins the groups of its own and of every
// longer interval, the groups ordered by interval, then within each group an item whose part
// number (the empty one included) also belongs to an item of a longer interval is left out, since
// that revision replaces the part anyway.
RevisionGroups fullRebuildRevisionGroups(const MaintenanceItemMap &items);
// After an edit or a removal: the grouping alone, groups in the order their interval first occurs
// in the item map, no part-number rule (until the next full rebuild).
RevisionGroups quickRebuildRevisionGroups(const MaintenanceItemMap &items);

// The grey text after an item's description: " (q - p)", " (q)", " (p)" or nothing, from the
// quantity q and the part number p without its line breaks.
QString maintenanceItemDetailText(const MaintenanceItemEntry &item);

// The key of a new item: the clock's milliseconds since the epoch as a decimal number.
QString newMaintenanceItemTempID();

// The item kept from an item dialog's result: its five values, the tempID and the label at the
// chosen component position. A position the current list does not have (the type's components
// were shortened after the item was entered) keeps `previousCompStr`, the label the item already
// carried, rather than inventing one.
MaintenanceItemEntry maintenanceItemFromDialog(const qv::RecordMap &dialogResult, const QString &tempID,
                                               const QStringList &componentLabels,
                                               const QString &previousCompStr = QString());
