/*
 * Supplies the columns and the row formatter of a module list, and writes a module's settings or
 * its active flag to the customer's tree. normalizeModules walks the column table and fills one
 * cell per entry, so the table decides which record fields are read. Both write functions obtain
 * the node from modulePath first and return a failed future if a key is refused, before runUpdates
 * is reached.
 */
#include "fun_setting_modules.h"

#include "components/globals.h"
#include "functions/cloud_access.h"
#include "functions/database_write_win.h"
#include "functions/document_records.h"

#include <qv/clock.h>

namespace {

const QString kType = QStringLiteral("Tipo");
// Serves both as a column label and as the key under which settingAdmModuleEdit reads the
// identification, so changing this text affects the table and the saving together.
const QString kIdentification = QStringLiteral("Identificação (N. Frota, série, TAG...)");

qv::RecordMap column(const QString &label, const QString &tooltip = {})
{
    return qv::RecordMap{{QStringLiteral("label"), label}, {QStringLiteral("tooltip"), tooltip}};
}

QString dateCell(const qv::Value &ms)
{
    // Only a non-numeric value leaves the cell empty; a stored 0 is a number and shows as the
    // epoch in local time. The raw milliseconds precede the text, separated by ";".
    if (!ms.isNumber())
        return {};
    const qint64 value = ms.toInt();
    return QString::number(value) + QLatin1Char(';')
           + qv::Clock::localFromMs(value).toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

qv::Value rawCell(const qv::Value &value)
{
    return value.isNull() ? qv::Value(QString()) : value;
}

// The module node, or the reason it cannot be named.
std::optional<QString> modulePath(const QString &customerKey, const QString &moduleId, qv::Error *error)
{
    // Both keys become segments of the path, so each must pass isTreeKey before the path is built.
    // On refusal the reason is left in error, which the caller reads only when no path is
    // returned.
    if (!CloudAccess::isTreeKey(customerKey)) {
        *error = CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey);
        return std::nullopt;
    }
    if (!CloudAccess::isTreeKey(moduleId)) {
        *error = CloudAccess::invalidKeyError(QStringLiteral("module id"), moduleId);
        return std::nullopt;
    }
    // The two-argument arg fills both places in one pass, so a "%2" inside customerKey is not
    // replaced again, as it would be with chained calls.
    return QStringLiteral("customer/%1/module/%2").arg(customerKey, moduleId);
}

} // namespace

ColumnSpecTable moduleColumns()
{
    return ColumnSpecTable{
        {QStringLiteral("moduleID"), column(QStringLiteral("Módulo"))},
        {QStringLiteral("fleetid"), column(kIdentification)},
        {QStringLiteral("typeEqui"), column(QStringLiteral("Tipo de\nequip."), QStringLiteral("Tipo do equipamento."))},
        {QStringLiteral("brand"), column(QStringLiteral("Marca"))},
        {QStringLiteral("model"), column(QStringLiteral("Modelo"))},
        {QStringLiteral("timestamp"), column(QStringLiteral("Data de\nconfiguração"))},
        {QStringLiteral("lastConn"), column(QStringLiteral("Última\ncomunicação"))},
        {QStringLiteral("lastNet"), column(QStringLiteral("Rede da última\ncomunicação"))},
        {QStringLiteral("iccid"), column(QStringLiteral("ICCID"))},
        {QStringLiteral("imei"), column(QStringLiteral("IMEI"))},
        {QStringLiteral("ipAddress"), column(QStringLiteral("IP"))},
        {QStringLiteral("firmVer"), column(QStringLiteral("Versão do\nfirmware"))},
        {QStringLiteral("key"), column(QStringLiteral("key"))},
    };
}

DisplayRow normalizeModules(const qv::RecordMap &record, const ColumnSpecTable &columns)
{
    DisplayRow row;
    const qv::Value &lastData = record.value(QStringLiteral("lastData"));
    for (const auto &entry : columns) {
        const QString &field = entry.key;
        const QString label = entry.value[QStringLiteral("label")].toString();
        // The module id is the record's own "key", so both columns show the same value.
        if (field == QLatin1String("moduleID") || field == QLatin1String("key")) {
            row.insert(label, record.value(QStringLiteral("key")).toString());
        } else if (field == QLatin1String("timestamp")) {
            row.insert(label, dateCell(record.value(field)));
        } else if (field == QLatin1String("lastConn")) {
            row.insert(label, dateCell(lastData[QStringLiteral("timestamp")]));
        } else if (field == QLatin1String("lastNet")) {
            const qv::Value &sync = lastData[QStringLiteral("syncType")];
            // A code that syncType does not list gives an empty cell, as does a value that is not
            // text.
            row.insert(label, sync.isString() ? syncType().value(sync.toString()).value_or(QString()) : QString());
        } else {
            row.insert(label, rawCell(record.value(field)));
        }
    }
    return row;
}

qv::VoidFuture settingAdmModuleEdit(const QString &customerKey, const qv::RecordMap &entry, const QString &moduleId)
{
    qv::Error error;
    const auto path = modulePath(customerKey, moduleId, &error);
    if (!path)
        return qv::VoidFuture::failed(error);
    const QString type = entry.value(kType).toString();
    // The type arrives as "<id>;<name>": "12;Trator" splits at 2 into the id "12" and the name
    // "Trator". Without a semicolon the whole text is taken as the id and the name is empty;
    // ";Trator" gives a null id and the name "Trator".
    const qsizetype split = type.indexOf(QLatin1Char(';'));
    const QString identification = entry.value(kIdentification).toString();
    const QString base = *path + QLatin1Char('/');
    // All fields go out in one runUpdates call, with fleetID and equiID derived from the same
    // identification so that they stay in step. Because active is always set to true, saving a
    // module also undoes an earlier settingAdmLockModule.
    return runUpdates(qv::RecordMap{
        {base + QStringLiteral("active"), true},
        // A stored type without an id, saved untouched, stays without one.
        {base + QStringLiteral("typeID"), split == 0 ? qv::Value() : qv::Value(split < 0 ? type : type.left(split))},
        {base + QStringLiteral("typeEqui"), split < 0 ? QString() : type.mid(split + 1)},
        {base + QStringLiteral("fleetID"), identification},
        {base + QStringLiteral("equiID"), normalizeEquiID(identification)},
        {base + QStringLiteral("brand"), entry.value(QStringLiteral("Marca")).toString()},
        {base + QStringLiteral("model"), entry.value(QStringLiteral("Modelo")).toString()},
        {base + QStringLiteral("ano"), entry.value(QStringLiteral("Ano de fabricação")).toString()},
    });
}

qv::VoidFuture settingAdmLockModule(const QString &customerKey, const QString &moduleId)
{
    qv::Error error;
    const auto path = modulePath(customerKey, moduleId, &error);
    if (!path)
        return qv::VoidFuture::failed(error);
    // Only the active flag is sent, so locking needs none of the form's values.
    return runUpdates(qv::RecordMap{{*path + QStringLiteral("/active"), false}});
}
