#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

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
