#include "fun_setting_adm_equi.h"

#include "functions/database_read_default.h"
#include "functions/utils_functions_table.h"

#include <algorithm>

qv::RecordMap sortMapByName(const qv::RecordMap &records)
{
    QList<std::pair<QString, qsizetype>> order;
    order.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        order.append({valueText(records.valueAt(i)[QStringLiteral("name")]).toLower(), i});
    // QString's operator< compares UTF-16 code units, which is the character-code order wanted here.
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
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
        const qv::Value &active = entry.value[QStringLiteral("active")];
        if (!active.isBool() || !active.toBool())
            continue;
        const QString name = valueText(entry.value[QStringLiteral("name")]);
        const qv::Value &list = entry.value[QStringLiteral("list")];
        options.ids.append(entry.key);
        options.names.append(name);
        options.joined.insert(entry.key, entry.key + QLatin1Char(';') + name);
        options.components.insert(entry.key, list.isString() ? list.toString() : QString());
    }
    return options;
}

qv::Future<EquipmentTypeOptions> settingAdmTypeEquiNormalize()
{
    return DrovikaIoTRead().getAllTypeEqui().map([](const qv::RecordMap &types) { return buildEquipmentTypeOptions(types); });
}
