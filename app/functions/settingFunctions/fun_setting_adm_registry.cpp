/*
 * Builds and applies the writes shared by registries that keep each entry in a node and in a
 * mirror node. Builders produce a map from full field path to value without writing anything;
 * saves and soft deletes both pass through one function that checks the keys and then runs the
 * map. List items travel as text in which each item ends with ";", and the two list helpers
 * convert in either direction.
 */
#include "fun_setting_adm_registry.h"

#include "functions/cloud_access.h"
#include "functions/database_write_win.h"

#include <qv/json.h>

namespace {

QString entryPath(const QString &customerKey, const QString &node, const QString &id)
{
    // The three-argument arg() substitutes in one pass, so a "%" sequence inside a key is not
    // taken for a placeholder.
    return QStringLiteral("customer/%1/%2/%3").arg(customerKey, node, id);
}

} // namespace

QString registryMirrorNode(const QString &node)
{
    return node + QStringLiteral("Upd");
}

// Writes one path per field in both places, so fields left out of `fields` are not named in the
// update. Two fields make four paths.
qv::RecordMap registryEntryUpdate(const QString &customerKey, const QString &node, const QString &id,
                                  const qv::RecordMap &fields)
{
    qv::RecordMap update;
    for (const QString &place : {node, registryMirrorNode(node)}) {
        const QString path = entryPath(customerKey, place, id);
        for (const auto &field : fields)
            update.insert(path + QLatin1Char('/') + field.key, field.value);
    }
    return update;
}

// Names only `active`, so the entry's name and list are not part of the update.
qv::RecordMap registrySoftDeleteUpdate(const QString &customerKey, const QString &node, const QString &id)
{
    return registryEntryUpdate(customerKey, node, id, qv::RecordMap{{QStringLiteral("active"), false}});
}

qv::VoidFuture applyRegistryUpdate(const QString &customerKey, const QString &id, const qv::RecordMap &update)
{
    // Both come from outside the update's own making (the signed-in context, a row): a key holding
    // "/" would write somewhere else than the entry.
    if (!CloudAccess::isTreeKey(customerKey))
        return qv::VoidFuture::failed(CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey));
    if (!CloudAccess::isTreeKey(id))
        return qv::VoidFuture::failed(CloudAccess::invalidKeyError(QStringLiteral("entry key"), id));
    return runUpdates(update);
}

// An id from the form means an existing entry and is kept; an empty one gets a new key under the
// node.
QString registryEntryId(const QString &customerKey, const QString &node, const QString &dataID)
{
    if (!dataID.isEmpty())
        return dataID;
    return generatePushKeyWin(QStringLiteral("customer/%1/%2").arg(customerKey, node));
}

QStringList registryListItems(const QString &formValue)
{
    if (formValue.startsWith(QLatin1Char('['))) {
        // A stored text may start with "[" too; only a whole JSON list counts as the editor's.
        const std::optional<qv::Value> parsed = qv::fromJson(formValue.toUtf8());
        if (parsed && parsed->isList()) {
            QStringList items;
            for (const qv::Value &item : parsed->toList())
                items << item.toString();
            return items;
        }
    }
    QStringList parts = formValue.split(QLatin1Char(';'));
    // Stored text ends with ";", so "a;b;" splits into a, b and an empty tail, which is dropped
    // here. Empty text still splits into one empty part, so there is always something to remove
    // and the result is an empty list.
    parts.removeLast();
    return parts;
}

// The closing ";" after the last item is what registryListItems relies on: a and b become "a;b;",
// and no items become empty text.
QString registryListText(const QStringList &items)
{
    QString text;
    for (const QString &item : items)
        text += item + QLatin1Char(';');
    return text;
}

// Parsing and rejoining brings both forms of the list value to the stored format. `active` is
// always set to true, so saving a deactivated entry turns it on again.
qv::RecordMap namedListUpdate(const QString &customerKey, const QString &node, const QString &id,
                              const qv::RecordMap &formResult, const QString &nameLabel, const QString &listLabel)
{
    const QStringList items = registryListItems(formResult.value(listLabel).toString());
    return registryEntryUpdate(customerKey, node, id,
                               qv::RecordMap{{QStringLiteral("active"), true},
                                             {QStringLiteral("name"), formResult.value(nameLabel).toString()},
                                             {QStringLiteral("list"), registryListText(items)}});
}

qv::VoidFuture namedListSave(const QString &customerKey, const QString &node, const qv::RecordMap &formResult,
                             const QString &nameLabel, const QString &listLabel)
{
    // The id is settled once, because the paths and the key check must refer to the same entry; a
    // second call for a new entry could yield another key.
    const QString id = registryEntryId(customerKey, node, formResult.value(QStringLiteral("dataID")).toString());
    return applyRegistryUpdate(customerKey, id, namedListUpdate(customerKey, node, id, formResult, nameLabel, listLabel));
}

qv::VoidFuture registrySoftDelete(const QString &customerKey, const QString &node, const QString &id)
{
    return applyRegistryUpdate(customerKey, id, registrySoftDeleteUpdate(customerKey, node, id));
}
