#pragma once

#include <qv/async.h>
#include <qv/value.h>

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
