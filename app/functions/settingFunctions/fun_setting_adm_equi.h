#pragma once

#include "functions/settingFunctions/fun_setting_adm_maintItem.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

// The customer's active equipment types as the equipment, module and model pages offer them, in
// name order. The four members are the four items the pages hand around, in this order.
struct EquipmentTypeOptions
{
    // Item 0: the type ids (keys of the type records).
    QStringList ids;
    // Item 1: the type names, parallel to the ids.
    QStringList names;
    // Item 2: type id -> the id and name joined by ";" (the value select lists and `family` columns use).
    qv::RecordMap joined;
    // Item 3: type id -> the type's component list text (each component followed by ";"), empty
    // when the record has none.
    qv::RecordMap components;

    bool operator==(const EquipmentTypeOptions &other) const = default;
};

// The same records ordered by their lower-cased name, compared by character code (no locale
// collation, so "á" sorts after "z"). A missing name sorts as the empty text, a name that is no
// text by its printed form. Records with equal names keep their order.
qv::RecordMap sortMapByName(const qv::RecordMap &records);

// The options of the type records (type id -> record): only records whose `active` is the boolean
// true, in name order.
EquipmentTypeOptions buildEquipmentTypeOptions(const qv::RecordMap &typeRecords);

// Reads the customer's active types once (customer key from the preferences) and shapes them.
qv::Future<EquipmentTypeOptions> settingAdmTypeEquiNormalize();

// The QR-code label of one equipment and the QR-code sheet of a list of them. Every code holds the
// equipment key (`equiID`); its caption is the identification as typed.
namespace EquipmentQr {
// Modules, finder patterns and, on a framed label, the frame and the caption box.
inline const QColor labelColour = QColor::fromRgba(0xFF322942);
inline constexpr int labelWidth = 350;
inline const QString labelSaveTitle = QStringLiteral("Escolha o local para salvar o arquivo QR Code");
inline const QString sheetTitle = QStringLiteral("Exportar QR Code");
inline const QString sheetFileName = QStringLiteral("Drovika - Lista de QR Code de Equipamentos.pdf");
} // namespace EquipmentQr

// The label as it is shown and saved, labelWidth pixels wide at one pixel per logical pixel: the
// code of equiID, 300 wide on white, and, framed, the identification in white in a box, all on the
// label colour; unframed the background is transparent and there is no caption. Throws qv::Error
// ("Failed to generate QR Code") when equiID does not fit in any code.
QImage equipmentQrLabelImage(const QString &equiID, const QString &identification, bool framed);
// The suggested file name of a label.
QString equipmentQrLabelFileName(const QString &identification);

// What the sheet prints for the listed rows, in list order: each row key and the record's
// `control` (the identification), from the records the list was built from.
struct EquipmentQrList
{
    QStringList keys;
    QStringList identifications;
};
EquipmentQrList equipmentQrList(const QStringList &rowKeys, const qv::RecordMap &records);

// The equipment registry: customer/<bid>/equipament/<equiID> and its mirror equipamentUpd, and the
// equipment's maintenance items as documents customerData/<bid>/maintData/<equiID>_<tempID>.

// The keys of the equipment form's result (EquipmentEntry).
namespace EquipmentKeys {
inline const QString type = QStringLiteral("Tipo");              // "<type id>;<type name>"
inline const QString identification = QStringLiteral("Identificação (N. Frota, série, TAG...)");
inline const QString brand = QStringLiteral("Marca");
inline const QString model = QStringLiteral("Modelo");
inline const QString year = QStringLiteral("Ano de fabricação");
inline const QString maintenance = QStringLiteral("maintenance"); // MaintenanceItemMap
inline const QString components = QStringLiteral("comp");        // the type's component list text
inline const QString dataID = QStringLiteral("dataID");          // the edited key, empty when new
} // namespace EquipmentKeys
using EquipmentEntry = qv::RecordMap;

// The eight fields of the record and its mirror, as one update of sixteen paths. Without "comp" in
// the entry (a type that is not among the active ones) the stored `comp` is removed.
qv::RecordMap settingAdmEquiUpdate(const QString &customerKey, const QString &equiID, const EquipmentEntry &entry);
// The maintData document of one item of the entry.
qv::RecordMap equipmentItemDocument(const QString &equiID, const EquipmentEntry &entry,
                                    const MaintenanceItemEntry &item);
// What the save starts an existing maintenance state with that has no last maintenance yet: the
// eight last and next fields at 0, `typeEqui` and `fleetid`; `currHourm` 0 only when the state has
// no current reading (a reading already taken is kept).
qv::RecordMap maintenanceStateStartValues(const EquipmentEntry &entry, const qv::RecordMap &existingState);

// Saves the entry: the items in one batch with the maintenance state's start and the deletion of
// the previous items (document id -> document, as read when the edit started) no longer in the
// form; once that batch holds, the record and its mirror. An identification without a usable key,
// a failed read of the state or a failed commit ends the save with nothing more written, and fails
// the future with the reason.
qv::VoidFuture settingAdmEquiSave(const QString &customerKey, const EquipmentEntry &entry,
                                  const qv::RecordMap &previousItems);

// Inactivates the equipment: `active` false in the record and its mirror, then its maintenance
// state is removed so that it leaves the preventive pages. Its items, executed maintenances and
// hour-meter readings stay, so a later save of the same identification finds them again.
qv::VoidFuture settingAdmEquipInactivate(const QString &customerKey, const QString &equiID);

// Whether the node customer/<bid>/equipament/<equiID> holds a record (active or not).
qv::Future<bool> settingAdmEquiKeyExists(const QString &customerKey, const QString &equiID);


// The preventive-model import of the equipment form. A candidate is a model header as the lookups
// give it (tagged `from` "customerData" or "pubData") with its items under "itemList".

// The three lookups merged: those found by model name, then by type only, then by type and brand.
// A header found again takes the later lookup's fields in its first place.
qv::RecordMap mergePreventiveCandidates(const qv::RecordMap &byModel, const qv::RecordMap &byType,
                                        const qv::RecordMap &byTypeAndBrand);
// Item documents (an equipment's or a model's) as a form's items, keyed by their tempID as text
// (part number and quantity as text, empty when absent).
MaintenanceItemMap maintenanceItemsFromDocuments(const qv::RecordMap &itemDocuments);
// The grey line under a candidate's type: brand, " - " model, " (" reference ")".
QString preventiveCandidateSubtitle(const qv::RecordMap &header);
// The text of "Modelo não encontrado" for the equipment's identification.
QString preventiveModelNotFoundText(const QString &identification);
