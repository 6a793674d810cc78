#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The synonym asset typeEquiData/typeEqui.json decoded: type key -> list of lower-case synonyms,
// in the asset's member order (the order decides between keys that share a synonym).
using EquipmentTypeSynonyms = qv::RecordMap;

// Which equipment each telemetry module served, from when, built from the module history.
struct ModuleFleetIndex
{
    // module id -> history time (milliseconds) -> fleet id the module served from that time on
    QHash<QString, QMap<qint64, QString>> fleetByTime;
    // module id -> {"typeEqui": display type name, "brand", "model"} of its last history entry
    QHash<QString, qv::RecordMap> equipment;
    // distinct fleet ids and display type names of every entry read, in order of first appearance
    QStringList fleetIds;
    QStringList typeNames;
};

// The slug that names a type's icon: lower case, every character outside a-z, A-Z, 0-9, "_" and
// "-" replaced by "_".
QString typeSlug(const QString &typeKey);

// "rolo_compactador" -> "Rolo compactador": blanks for "_", first character upper-cased.
QString displayTypeName(const QString &typeEqui);

// The standard type slug of any type text, or "" when no synonym matches. Texts holding "_" are
// first mapped through equiTypeParseIcon (exact, case-sensitive); the first key of the synonym map
// whose list holds the search text wins.
QString parseStandardTypeEqui(const EquipmentTypeSynonyms &synonyms, const QString &typeText);

// Reads and decodes the synonym asset (the text is read from disk once per run, off the UI thread).
qv::Future<EquipmentTypeSynonyms> loadEquipmentTypeSynonyms();

// The asset key whose synonym list holds the lower-cased label; the last such key wins, "" when none.
qv::Future<QString> parseNormalizeTypeEqui(const QString &label);

// The brands the asset typeEquiData/typeBrands.json lists under the type key, in file order; empty
// when the key has none. Fails when the asset cannot be read or decoded.
qv::Future<QStringList> loadTypeBrandList(const QString &typeKey);

// The "brands" object of the type's model asset typeEquiData/models/<typeSlug(typeKey)>.json: brand
// -> list of model names. Fails when the file is absent or not such an object.
qv::Future<qv::RecordMap> loadTypeModelBrands(const QString &typeKey);

// The brand and model suggestions of a form's equipment type (equipment form, preventive-model form).
struct EquipmentTypeSuggestions
{
    // The synonym-asset key of the type name; empty when none matches.
    QString typeKey;
    QStringList brands;
    QStringList models;

    bool operator==(const EquipmentTypeSuggestions &other) const = default;
};

// The suggestions for the form's type name and brand text: the type key found again, its brands,
// and the models of the brand from the type's model asset (empty when the asset has no entry for
// the brand). The models of `previous` are kept when no key matches or the model asset cannot be
// read; an unreadable asset prints "Erro ao carregar o arquivo: " and the error. Never fails.
qv::Future<EquipmentTypeSuggestions> refreshTypeSuggestions(const EquipmentTypeSuggestions &previous,
                                                            const QString &typeName, const QString &brand);

// The module history up to endTime (milliseconds, inclusive) shaped into a ModuleFleetIndex. Fails
// when the read fails or an entry's typeEqui is not a text.
qv::Future<ModuleFleetIndex> moduleEquipamentNormalize(qint64 endTime);

// The shaping step of moduleEquipamentNormalize, over history entries in the order given; on a
// failure *error is set and the index is empty.
ModuleFleetIndex buildModuleFleetIndex(const qv::RecordMap &history, qv::Error *error);

// The values that occur more than once, each once, in the order of their first occurrence.
template<class T>
QList<T> encontrarDuplicados(const QList<T> &values)
{
    QList<T> firstSeen;
    QHash<T, int> counts;
    for (const T &v : values) {
        if (counts[v]++ == 0)
            firstSeen.append(v);
    }
    QList<T> repeated;
    for (const T &v : firstSeen) {
        if (counts.value(v) > 1)
            repeated.append(v);
    }
    return repeated;
}

// Values compare strictly (1 and 1.0 differ, as do 1 and "1").
qv::ValueList encontrarDuplicados(const qv::ValueList &values);
