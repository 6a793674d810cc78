/*
 * Shapes and stores the equipment registry: it builds the type options, paints QR-code labels,
 * converts items between form and documents, and writes an equipment to two stores. A save commits
 * item documents and maintenance state to the document database as one batch, and only then
 * updates the record in the realtime tree. The equipment key derived from the typed identification
 * ties the two together, since item ids, state document and tree path are built from it. The
 * builders of updates and documents work on values alone, so the functions returning futures are
 * where reading and writing happen.
 */
#include "fun_setting_adm_equi.h"

#include "functions/cloud_access.h"
#include "functions/database_read_default.h"
#include "functions/database_write_default_maint.h"
#include "functions/document_records.h"
#include "functions/read_support.h"
#include "functions/settingFunctions/fun_setting_adm_registry.h"
#include "functions/utils_functions_images.h"
#include "functions/utils_functions_table.h"
#include "functions/utils_functions_types.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QSet>

#include <qv/cloud/cloud_app.h>
#include <qv/console.h>
#include <qv/json.h>

#include <algorithm>
#include <cmath>

namespace {

// Label geometry in pixels.
constexpr int kLabelMargin = 5;
// With these values an unframed label is 5 + 20 + 300 + 20 + 5 = 350 pixels high, as high as it is
// wide. A frame adds two caption gaps and the caption box, so 360 plus the box height.
constexpr int kTopSpace = 20;
constexpr int kCodeSide = 300;
constexpr int kBottomSpace = 20;
constexpr int kCaptionGap = 5;
constexpr int kCaptionWidth = 285;
constexpr int kCaptionPadding = 8;
constexpr int kCaptionPixels = 25;

// The families are tried in the order listed. The size is set in pixels, not points, so the
// caption's layout does not depend on the screen's resolution.
QFont captionFont()
{
    QFont font(QStringList{QStringLiteral("Roboto"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(kCaptionPixels);
    return font;
}

// Part of the stored path, spelling included: the update, the soft delete and the existence check
// must all use this same node to meet the same records.
const QString kNode = QStringLiteral("equipament");

// "k1;Trator" gives "k1". Text without a semicolon comes back whole, so a bare id still works as
// one.
QString typeId(const QString &typeText)
{
    return typeText.section(QLatin1Char(';'), 0, 0);
}

// Cuts at the first semicolon only, so a name that contains one stays whole: "k1;A;B" gives "A;B".
// Without a semicolon there is no name and the result is empty.
QString typeName(const QString &typeText)
{
    const qsizetype i = typeText.indexOf(QLatin1Char(';'));
    return i < 0 ? QString() : typeText.mid(i + 1);
}

} // namespace

qv::RecordMap sortMapByName(const qv::RecordMap &records)
{
    // Pairs each lower-cased name with its record's position, so that a name is converted once
    // rather than at every comparison and the records themselves are not moved while sorting.
    QList<std::pair<QString, qsizetype>> order;
    order.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        order.append({valueText(records.valueAt(i)[QStringLiteral("name")]).toLower(), i});
    // QString's operator< compares UTF-16 code units, which is the character-code order wanted here.
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // The result carries its order through insertion alone, so the records must go in one by one
    // in sorted order.
    qv::RecordMap sorted;
    sorted.reserve(records.size());
    for (const auto &[name, index] : order)
        sorted.insert(records.keyAt(index), records.valueAt(index));
    return sorted;
}

EquipmentTypeOptions buildEquipmentTypeOptions(const qv::RecordMap &typeRecords)
{
    EquipmentTypeOptions options;
    for (const auto &entry : sortMapByName(typeRecords)) {
        // An `active` that is missing, or holds a number or a text such as "true", does not count:
        // the type is left out.
        const qv::Value &active = entry.value[QStringLiteral("active")];
        if (!active.isBool() || !active.toBool())
            continue;
        const QString name = valueText(entry.value[QStringLiteral("name")]);
        const qv::Value &list = entry.value[QStringLiteral("list")];
        // Both lists grow in the same pass, which keeps index i of the ids and of the names on the
        // same type.
        options.ids.append(entry.key);
        options.names.append(name);
        options.joined.insert(entry.key, entry.key + QLatin1Char(';') + name);
        // A list that is not text is stored as empty text instead of being left out, so every
        // offered id has an entry here.
        options.components.insert(entry.key, list.isString() ? list.toString() : QString());
    }
    return options;
}

qv::Future<EquipmentTypeOptions> settingAdmTypeEquiNormalize()
{
    return DrovikaIoTRead().getAllTypeEqui().map([](const qv::RecordMap &types) { return buildEquipmentTypeOptions(types); });
}

QImage equipmentQrLabelImage(const QString &equiID, const QString &identification, bool framed)
{
    // Encoding comes first, so a key that fits in no code throws before any label is laid out.
    const QImage code = paintQrCode(encodeQrCode(equiID), kCodeSide, EquipmentQr::labelColour);
    const QFont font = captionFont();
    const QFontMetricsF metrics(font);
    // Wrapping must use the font that is later painted with, otherwise lines could run past the
    // box. The padding on both sides leaves 285 - 16 = 269 pixels for text.
    const QStringList lines = framed ? wrapLabelLines(identification, font, kCaptionWidth - 2 * kCaptionPadding)
                                     : QStringList();
    // Rounded up so that the last line is not cut: two lines of 29.3 pixels need 58.6, taken as
    // 59, and the padding makes the box 75 high.
    const int captionHeight = framed ? int(std::ceil(lines.size() * metrics.height())) + 2 * kCaptionPadding : 0;
    const int height = 2 * kLabelMargin + kTopSpace + kCodeSide + (framed ? 2 * kCaptionGap + captionHeight : 0)
                       + kBottomSpace;

    QImage label(EquipmentQr::labelWidth, height, QImage::Format_ARGB32_Premultiplied);
    label.setDevicePixelRatio(1.0);
    // A new QImage has undefined pixels, so the whole area has to be filled before painting, the
    // transparent case included.
    label.fill(framed ? EquipmentQr::labelColour : QColor(Qt::transparent));
    QPainter painter(&label);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const int codeTop = kLabelMargin + kTopSpace;
    painter.drawImage(QPoint((EquipmentQr::labelWidth - kCodeSide) / 2, codeTop), code);
    if (framed) {
        // Centred at (350 - 285) / 2 = 32.5. The division is by 2.0 to keep the half pixel, which
        // an integer division would drop.
        const QRectF box((EquipmentQr::labelWidth - kCaptionWidth) / 2.0, codeTop + kCodeSide + kCaptionGap,
                         kCaptionWidth, captionHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(EquipmentQr::labelColour);
        painter.drawRect(box);
        painter.setFont(font);
        painter.setPen(Qt::white);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Line tops are computed from the unrounded line height, matching the sum behind
            // captionHeight, so rounding errors do not add up from line to line.
            const QRectF line(box.left(), box.top() + kCaptionPadding + i * metrics.height(), box.width(),
                              metrics.height());
            painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter, lines.at(i));
        }
    }
    // Painting is ended explicitly so that no painter is still active on the image when it is
    // returned.
    painter.end();
    return label;
}

QString equipmentQrLabelFileName(const QString &identification)
{
    return QStringLiteral("Etiqueta QR Code ") + identification + QStringLiteral(".png");
}

// Each row key adds one element to both lists, even when no record is found for it, so the two
// stay parallel for the sheet.
EquipmentQrList equipmentQrList(const QStringList &rowKeys, const qv::RecordMap &records)
{
    EquipmentQrList list;
    for (const QString &key : rowKeys) {
        list.keys << key;
        list.identifications << valueText(records.value(key)[QStringLiteral("control")]);
    }
    return list;
}

qv::RecordMap settingAdmEquiUpdate(const QString &customerKey, const QString &equiID, const EquipmentEntry &entry)
{
    namespace K = EquipmentKeys;
    // The form holds id and name as one text, which is split here: "k1;Trator" is stored as family
    // "k1" and name "Trator". `active` is set to true on every save, so saving an inactivated
    // equipment again reactivates it.
    const QString type = entry.value(K::type).toString();
    const qv::Value components = entry.value(K::components);
    return registryEntryUpdate(customerKey, kNode, equiID,
                               qv::RecordMap{{QStringLiteral("active"), true},
                                             {QStringLiteral("family"), typeId(type)},
                                             {QStringLiteral("name"), typeName(type)},
                                             {QStringLiteral("control"), entry.value(K::identification).toString()},
                                             {QStringLiteral("brand"), entry.value(K::brand).toString()},
                                             {QStringLiteral("model"), entry.value(K::model).toString()},
                                             {QStringLiteral("ano"), entry.value(K::year).toString()},
                                             // A null path removes a list left from an earlier type.
                                             {QStringLiteral("comp"), components.isString() ? components : qv::Value()}});
}

// Identification and type name come from the entry, not from the item, so all item documents of
// one save carry the same `fleetid` and `equiType`. maintenanceItemsFromDocuments reads the other
// fields back into form items.
qv::RecordMap equipmentItemDocument(const QString &equiID, const EquipmentEntry &entry, const MaintenanceItemEntry &item)
{
    namespace I = MaintenanceItemKeys;
    return qv::RecordMap{{QStringLiteral("comp"), item.value(I::component)},
                         {QStringLiteral("descr"), item.value(I::description)},
                         {QStringLiteral("interv"), item.value(I::interval)},
                         {QStringLiteral("pn"), item.value(I::partNumber)},
                         {QStringLiteral("qtd"), item.value(I::quantity)},
                         {QStringLiteral("compStr"), item.value(I::compStr)},
                         {QStringLiteral("equiID"), equiID},
                         {QStringLiteral("fleetid"), entry.value(EquipmentKeys::identification).toString()},
                         {QStringLiteral("equiType"), typeName(entry.value(EquipmentKeys::type).toString())},
                         {QStringLiteral("tempID"), valueText(item.value(I::tempID))}};
}

qv::RecordMap maintenanceStateStartValues(const EquipmentEntry &entry, const qv::RecordMap &existingState)
{
    qv::RecordMap values;
    for (const char *field : {"lastDate", "lastHourm", "lastIndex", "lastInterv", "nextDate", "nextHourm", "nextIndex",
                              "nextInterv"})
        values.insert(QString::fromLatin1(field), qint64(0));
    // Only a reading that is missing is started at 0. A stored one is left out of the values, so
    // they never carry a replacement for it.
    const qv::Value current = existingState.value(QStringLiteral("currHourm"));
    if (current.isNull())
        values.insert(QStringLiteral("currHourm"), qint64(0));
    const qv::Value type = entry.value(EquipmentKeys::type);
    // The separator is tested first because typeName gives empty text both for a missing separator
    // and for an empty name; only a type without the separator becomes "Desconhecido".
    values.insert(QStringLiteral("typeEqui"), type.isString() && type.toString().contains(QLatin1Char(';'))
                                                  ? typeName(type.toString())
                                                  : QStringLiteral("Desconhecido"));
    const QString identification = entry.value(EquipmentKeys::identification).toString();
    values.insert(QStringLiteral("fleetid"), identification.isEmpty() ? QStringLiteral("Sem ID") : identification);
    return values;
}

qv::VoidFuture settingAdmEquiSave(const QString &customerKey, const EquipmentEntry &entry,
                                  const qv::RecordMap &previousItems)
{
    // The key is derived from the typed identification and not taken from `dataID`, so another
    // identification can lead to another key, and with it to other item ids and another record.
    const EquiIDCheck checked = checkedEquiID(entry.value(EquipmentKeys::identification).toString());
    if (!checked.ok())
        return qv::VoidFuture::failed(*checked.error);
    const QString equiID = checked.key;
    auto db = CloudAccess::documentDatabase();
    if (!db)
        return qv::VoidFuture::failed(CloudAccess::notReadyError(qv::cloud::kDefaultAppName));
    if (!CloudAccess::isTreeKey(customerKey))
        return qv::VoidFuture::failed(CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey));

    // Every document is named before anything is written: one unusable id refuses the whole save.
    qv::Error error;
    const std::optional<QString> statePath =
        customerDocumentPath(customerKey, DocumentCollections::maintLast, equiID, &error);
    if (!statePath)
        return qv::VoidFuture::failed(error);
    // The batch only collects operations. Nothing reaches the database until the commit at the
    // end, so the early returns below leave the stored data untouched.
    qv::cloud::WriteBatch batch = db->batch();
    QSet<QString> written;
    const qv::RecordMap items = entry.value(EquipmentKeys::maintenance).toMap();
    for (const auto &item : items) {
        const QString id = maintDataDocumentId(equiID, item.key);
        const auto path = customerDocumentPath(customerKey, DocumentCollections::maintData, id, &error);
        if (!path)
            return qv::VoidFuture::failed(error);
        written.insert(id);
        batch.set(db->doc(*path), equipmentItemDocument(equiID, entry, item.value.toMap()));
    }
    // Deletes what the form no longer holds: with items t1 and t2 now and t1 and t3 before, only
    // the document of t3 is removed. If the identification now gives another key, no former id
    // matches and all the previous items go.
    for (const auto &previous : previousItems) {
        if (written.contains(previous.key))
            continue;
        const auto path = customerDocumentPath(customerKey, DocumentCollections::maintData, previous.key, &error);
        if (!path)
            return qv::VoidFuture::failed(error);
        batch.remove(db->doc(*path));
    }

    // Built here and captured by value, like everything else the continuations need, because they
    // can run after this function has returned.
    const qv::RecordMap treeUpdate = settingAdmEquiUpdate(customerKey, equiID, entry);
    const qv::cloud::DocumentReference state = db->doc(*statePath);
    return ReadSupport::thenRun<qv::cloud::DocumentSnapshot, qv::Unit>(
        state.get(), [batch, state, entry, customerKey, equiID, treeUpdate](const qv::cloud::DocumentSnapshot &found) {
            // Captured values are const inside this lambda, so the start values are added to a
            // local copy of the batch.
            qv::cloud::WriteBatch all = batch;
            // A new equipment gets no state here: the hour-meter and maintenance records create it.
            const qv::Value last = found.data.value(QStringLiteral("lastDate"));
            // A state with a last maintenance keeps its values. The start values set `lastDate` to
            // 0, which is not null, so a later save does not start the same state over again.
            if (found.exists && last.isNull())
                all.set(state, maintenanceStateStartValues(entry, found.data));
            // The tree follows the documents: after a failed commit the record is left as it was.
            return ReadSupport::thenRun<qv::Unit, qv::Unit>(
                commitAndReport(all), [customerKey, equiID, treeUpdate](const qv::Unit &) {
                    return applyRegistryUpdate(customerKey, equiID, treeUpdate);
                });
        });
}

// The record is deactivated first and the state removed only once that has succeeded, so a failed
// first step leaves the maintenance state in place.
qv::VoidFuture settingAdmEquipInactivate(const QString &customerKey, const QString &equiID)
{
    return ReadSupport::thenRun<qv::Unit, qv::Unit>(registrySoftDelete(customerKey, kNode, equiID),
                                                    [customerKey, equiID](const qv::Unit &) {
                                                        return removeMaintLast(customerKey, equiID);
                                                    });
}

qv::Future<bool> settingAdmEquiKeyExists(const QString &customerKey, const QString &equiID)
{
    // Both keys become segments of the path below, so each is checked before the path is put
    // together.
    if (!CloudAccess::isTreeKey(customerKey))
        return qv::Future<bool>::failed(CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey));
    if (!CloudAccess::isTreeKey(equiID))
        return qv::Future<bool>::failed(CloudAccess::invalidKeyError(QStringLiteral("entry key"), equiID));
    auto db = CloudAccess::realtimeDatabase();
    if (!db)
        return qv::Future<bool>::failed(CloudAccess::notReadyError(qv::cloud::kWindowsAppName));
    return db->ref()
        .child(QStringLiteral("customer/%1/%2/%3").arg(customerKey, kNode, equiID))
        .get()
        .map([](const qv::cloud::DataSnapshot &snapshot) { return snapshot.exists(); });
}

qv::RecordMap mergePreventiveCandidates(const qv::RecordMap &byModel, const qv::RecordMap &byType,
                                        const qv::RecordMap &byTypeAndBrand)
{
    qv::RecordMap merged = byModel;
    // The order of this list decides which lookup wins: with a and b by model, then b and c by
    // type, the result is a, b, c, where b has the fields found by type.
    for (const qv::RecordMap *more : {&byType, &byTypeAndBrand})
        for (const auto &e : *more)
            merged.insert(e.key, e.value);
    return merged;
}

MaintenanceItemMap maintenanceItemsFromDocuments(const qv::RecordMap &itemDocuments)
{
    namespace I = MaintenanceItemKeys;
    MaintenanceItemMap items;
    for (const auto &document : itemDocuments) {
        const qv::RecordMap d = document.value.toMap();
        // The text form serves as key and as field, so a numeric 7 and the text "7" name the same
        // item. Of two documents with the same tempID, the later one stays.
        const QString tempID = valueText(d.value(QStringLiteral("tempID")));
        const qv::Value pn = d.value(QStringLiteral("pn"));
        const qv::Value qtd = d.value(QStringLiteral("qtd"));
        items.insert(tempID, qv::RecordMap{{I::description, d.value(QStringLiteral("descr"))},
                                           {I::component, d.value(QStringLiteral("comp"))},
                                           {I::interval, d.value(QStringLiteral("interv"))},
                                           {I::partNumber, pn.isNull() ? QString() : valueText(pn)},
                                           {I::quantity, qtd.isNull() ? QString() : valueText(qtd)},
                                           {I::tempID, tempID},
                                           {I::compStr, d.value(QStringLiteral("compStr"))}});
    }
    return items;
}

// A part that is missing takes its separator with it: brand "B", model "M" and reference "2020"
// give "B - M (2020)", and without a model "B (2020)".
QString preventiveCandidateSubtitle(const qv::RecordMap &header)
{
    QString text = valueText(header.value(QStringLiteral("brandEqui")));
    const QString model = valueText(header.value(QStringLiteral("modelEqui")));
    if (!model.isEmpty())
        text += QStringLiteral(" - ") + model;
    const QString reference = valueText(header.value(QStringLiteral("anoEqui")));
    if (!reference.isEmpty())
        text += QStringLiteral(" (") + reference + QStringLiteral(")");
    return text;
}

QString preventiveModelNotFoundText(const QString &identification)
{
    // An empty identification is replaced by a general phrase, so the sentence still reads as
    // complete.
    const QString label = identification.isEmpty() ? QStringLiteral("característica deste equipamento") : identification;
    return QStringLiteral("Não há modelo de preventiva cadastrado para ") + label
           + QStringLiteral(".\nNas configurações (engrenagem) da solução \"Drovika IoT\", vá em \"Manutenção\" e clique em\n"
                            "\"Modelos de preventiva\" para cadastrar um modelo para equipamento.");
}
