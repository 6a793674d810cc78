/*
 * Adds, renames and deactivates sectors, whose key is their position in the node. Renaming and
 * deactivating know the position and go through the shared registry helpers. Adding runs as a
 * store transaction, because the position has to be worked out from the current node and taken in
 * the same step: nextSectorPosition finds it and withSector builds the node to write back. A
 * shared number carries the chosen position on to the mirror's paths and to the caller.
 */
#include "fun_setting_adm_usrGp.h"

#include "fun_setting_adm_registry.h"
#include "functions/cloud_access.h"

#include <qv/cloud/cloud_app.h>

namespace {

const QString kNode = QStringLiteral("mailgroup");

qv::RecordMap sectorFields(const QString &name, bool isNew)
{
    qv::RecordMap fields{{QStringLiteral("active"), true}, {QStringLiteral("name"), name}};
    if (isNew)
        fields.insert(QStringLiteral("maillist"), QString());
    return fields;
}

// The node with the new sector at `position`, keyed by positions (the store reads dense positions
// back as a list).
qv::RecordMap withSector(const qv::Value &sectors, qint64 position, const qv::RecordMap &sector)
{
    // The list [A, null, B] with position 3 becomes {"0": A, "2": B, "3": sector}. Holes are
    // skipped but the others keep their index, so no sector changes its key. An absent node yields
    // a map with the new sector alone.
    qv::RecordMap out;
    if (sectors.isList()) {
        const qv::ValueList list = sectors.toList();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (!list.at(i).isNull())
                out.insert(QString::number(i), list.at(i));
        }
    } else if (sectors.isMap()) {
        out = sectors.toMap();
    }
    out.insert(QString::number(position), sector);
    return out;
}

} // namespace

qint64 nextSectorPosition(const qv::Value &sectors)
{
    // The size counts the null items too, so [A, null, B] gives 3 and the hole at 1 is not filled.
    if (sectors.isList())
        return sectors.toList().size();
    qint64 next = 0;
    if (sectors.isMap()) {
        // Keys "0" and "5" give 6. Keys that are not whole numbers are passed over, and negative
        // ones never reach next.
        for (const auto &entry : sectors.toMap()) {
            bool ok = false;
            const qint64 n = entry.key.toLongLong(&ok);
            if (ok && n >= next)
                next = n + 1;
        }
    }
    return next;
}

qv::RecordMap settingAdmUsrGpUpdate(const QString &customerKey, qint64 position, const QString &name, bool isNew)
{
    return registryEntryUpdate(customerKey, kNode, QString::number(position), sectorFields(name, isNew));
}

qv::Future<qint64> settingAdmUsrGpSave(const QString &customerKey, const qv::RecordMap &formResult)
{
    const QString name = formResult.value(QStringLiteral("Setor")).toString();
    const qint64 dataID = formResult.value(QStringLiteral("dataID")).toInt();
    if (dataID != kNewSectorId) {
        // Refused before anything is written, as positions start at 0.
        if (dataID < 0)
            return qv::Future<qint64>::failed(
                CloudAccess::invalidKeyError(QStringLiteral("sector"), QString::number(dataID)));
        return applyRegistryUpdate(customerKey, QString::number(dataID),
                                   settingAdmUsrGpUpdate(customerKey, dataID, name, false))
            .map([dataID](const qv::Unit &) { return dataID; });
    }

    // This branch builds its paths itself instead of going through applyRegistryUpdate, so the
    // customer key is checked here.
    if (!CloudAccess::isTreeKey(customerKey))
        return qv::Future<qint64>::failed(CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey));
    auto tree = CloudAccess::realtimeDatabase();
    if (!tree)
        return qv::Future<qint64>::failed(CloudAccess::notReadyError(qv::cloud::kWindowsAppName));
    // Shared by the three handlers, which outlive this call. The first one sets it anew on each
    // run, so if the store repeats the transaction on newer data, the last position counts.
    auto position = std::make_shared<qint64>(-1);
    const qv::RecordMap sector = sectorFields(name, true);
    // The mirror goes into the same store transaction that takes the position: no reader sees the
    // sector without it, and a refused write leaves neither.
    return tree->ref(QStringLiteral("customer/%1/%2").arg(customerKey, kNode))
        .runTransaction(
            [position, sector](const qv::Value &current) -> std::optional<qv::Value> {
                *position = nextSectorPosition(current);
                return qv::Value(withSector(current, *position, sector));
            },
            [customerKey, position, sector](const qv::Value &) {
                qv::RecordMap mirror;
                // The mirror gets one path per field from the same sector value, so node and
                // mirror cannot differ.
                for (const auto &field : sector)
                    mirror.insert(QStringLiteral("customer/%1/%2/%3/%4")
                                      .arg(customerKey, registryMirrorNode(kNode), QString::number(*position), field.key),
                                  field.value);
                return mirror;
            })
        .map([position](const qv::cloud::TransactionResult &) { return *position; });
}

qv::VoidFuture settingAdmUsrGpDelete(const QString &customerKey, const QString &position)
{
    bool ok = false;
    const qint64 n = position.toLongLong(&ok);
    if (!ok || n < 0)
        return qv::VoidFuture::failed(CloudAccess::invalidKeyError(QStringLiteral("sector"), position));
    // The parsed number is turned back into text, so "07" addresses the key "7".
    return registrySoftDelete(customerKey, kNode, QString::number(n));
}
