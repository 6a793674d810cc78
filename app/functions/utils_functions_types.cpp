/*
 * Turns free equipment type texts into the keys, slugs and display names used by the rest of the
 * program, and indexes module history by equipment. The asset loaders share one path: the text
 * comes from a mutex-guarded cache or a pool thread, is decoded as a JSON object, and is then
 * shaped for the caller, with failures passed on through the future. Form suggestions chain three
 * such loads, because the type key found first selects the brand list and the model asset. The
 * history part is a plain loop over entries, wrapped by an asynchronous read. Repeated values are
 * found by counting their JSON text.
 */
#include "utils_functions_types.h"

#include "app_host.h"
#include "components/globals.h"
#include "database_read_default.h"

#include <qv/console.h>
#include <qv/json.h>

#include <QFile>
#include <QMutex>

#include <memory>

namespace {

const QString kSynonymAsset = QStringLiteral("typeEquiData/typeEqui.json");

// Asset texts are read from disk once per run (per file: the assets folder is fixed in a run).
qv::Future<QByteArray> readAssetText(const QString &relative)
{
    // The cache is touched both on the calling thread and on the pool thread that has read a file,
    // so each access holds this mutex.
    static QMutex mutex;
    static QHash<QString, QByteArray> cache;
    const QString path = AppHost::assetPath(relative);
    {
        // The lock covers the lookup only, not the disk read. Two early calls for the same path
        // may therefore both read the file, and the later insert just replaces the entry with what
        // it read.
        QMutexLocker lock(&mutex);
        const auto it = cache.constFind(path);
        if (it != cache.constEnd())
            return qv::Future<QByteArray>::resolved(*it);
    }
    return qv::runAsync([relative, path]() -> QByteArray {
        QFile file(path);
        // A failed open throws before the insert, so failures are not cached and the next call
        // tries the disk again.
        if (!file.open(QIODevice::ReadOnly))
            throw qv::Error::of(QStringLiteral("Unable to load asset: %1 (%2)").arg(relative, file.errorString()),
                                QStringLiteral("asset-not-found"));
        const QByteArray text = file.readAll();
        QMutexLocker lock(&mutex);
        cache.insert(path, text);
        return text;
    });
}

// An asset holding one JSON object, shaped by `shape` (which may throw qv::Error).
template<class T, class Shape>
qv::Future<T> readObjectAsset(const QString &relative, Shape shape)
{
    qv::Promise<T> p;
    readAssetText(relative).onComplete([p, relative, shape](const QByteArray *text, const qv::Error *error) mutable {
        if (error) {
            p.reject(*error);
            return;
        }
        qv::JsonError jsonError;
        const auto decoded = qv::fromJson(*text, &jsonError);
        if (!decoded) {
            p.reject(qv::Error::of(QStringLiteral("%1 is not valid JSON: %2").arg(relative, jsonError.describe()),
                                   QStringLiteral("format-error")));
            return;
        }
        if (!decoded->isMap()) {
            p.reject(qv::Error::of(QStringLiteral("%1 does not hold a JSON object").arg(relative),
                                   QStringLiteral("format-error")));
            return;
        }
        // A qv::Error thrown by the shape function becomes a rejection here, so shape functions
        // can report a malformed object by throwing and the future still completes.
        try {
            p.resolve(shape(decoded->toMap()));
        } catch (const qv::Error &e) {
            p.reject(e);
        }
    });
    return p.future();
}

QString itemText(const qv::Value &item)
{
    return item.isString() ? item.toString() : item.displayText();
}

// The comparison is exact and case-sensitive, so callers lower-case the text first. An entry that
// is not a list matches nothing.
bool listHolds(const qv::Value &list, const QString &text)
{
    if (!list.isList())
        return false;
    for (const qv::Value &item : list.toList()) {
        if (itemText(item) == text)
            return true;
    }
    return false;
}

// A null fleet id becomes the empty text, so entries without one share a single empty id in the
// index.
QString fleetIdText(const qv::Value &v)
{
    if (v.isString())
        return v.toString();
    return v.isNull() ? QString() : v.displayText();
}

} // namespace

// Works on single UTF-16 units after lower-casing and does not merge replacements: "Pá
// Carregadeira" gives "p__carregadeira", one "_" for the accented letter and one for the blank.
QString typeSlug(const QString &typeKey)
{
    QString slug = typeKey.toLower();
    for (QChar &c : slug) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
                          || u == '-';
        if (!kept)
            c = QLatin1Char('_');
    }
    return slug;
}

QString displayTypeName(const QString &typeEqui)
{
    QString name = typeEqui;
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (!name.isEmpty())
        name.replace(0, 1, name.left(1).toUpper());
    return name;
}

QString parseStandardTypeEqui(const EquipmentTypeSynonyms &synonyms, const QString &typeText)
{
    QString search = typeText.toLower();
    if (typeText.contains(QLatin1Char('_'))) {
        const auto standard = equiTypeParseIcon().value(typeText);
        // An underscored text without a mapping ends here with the empty result; the synonym lists
        // are not tried for it.
        if (!standard)
            return {};
        // Synonyms are compared with blanks, so a mapped "Rolo_Compactador" is searched as "rolo
        // compactador". Trimming drops blanks left by an underscore at either end.
        search = standard->toLower().replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
    }
    for (const auto &entry : synonyms) {
        if (listHolds(entry.value, search))
            return typeSlug(entry.key);
    }
    return {};
}

qv::Future<EquipmentTypeSynonyms> loadEquipmentTypeSynonyms()
{
    return readObjectAsset<EquipmentTypeSynonyms>(kSynonymAsset, [](const qv::RecordMap &object) { return object; });
}

// Returns the asset key unchanged rather than its slug, since the brand asset is looked up by that
// key. Underscores in the label are not converted, so such a label matches only a synonym written
// the same way.
qv::Future<QString> parseNormalizeTypeEqui(const QString &label)
{
    const QString lowered = label.toLower();
    return loadEquipmentTypeSynonyms().map([lowered](const EquipmentTypeSynonyms &synonyms) {
        QString found;
        // No early stop: when several members list the label, the last one is the answer.
        for (const auto &entry : synonyms) {
            if (listHolds(entry.value, lowered))
                found = entry.key;
        }
        return found;
    });
}

qv::Future<QStringList> loadTypeBrandList(const QString &typeKey)
{
    return readObjectAsset<QStringList>(QStringLiteral("typeEquiData/typeBrands.json"), [typeKey](const qv::RecordMap &object) {
        QStringList brands;
        for (const qv::Value &item : object.value(typeKey).toList())
            brands << itemText(item);
        return brands;
    });
}

qv::Future<qv::RecordMap> loadTypeModelBrands(const QString &typeKey)
{
    const QString relative = QStringLiteral("typeEquiData/models/") + typeSlug(typeKey) + QStringLiteral(".json");
    return readObjectAsset<qv::RecordMap>(relative, [relative](const qv::RecordMap &object) {
        const qv::Value &brands = object.value(QStringLiteral("brands"));
        if (!brands.isMap())
            throw qv::Error::of(QStringLiteral("%1 has no \"brands\" object").arg(relative),
                                QStringLiteral("format-error"));
        return brands.toMap();
    });
}

qv::Future<EquipmentTypeSuggestions> refreshTypeSuggestions(const EquipmentTypeSuggestions &previous,
                                                            const QString &typeName, const QString &brand)
{
    qv::Promise<EquipmentTypeSuggestions> p;
    // The callbacks run one after another and fill this one shared object, which stays alive until
    // the last of them resolves the promise with a copy.
    auto next = std::make_shared<EquipmentTypeSuggestions>(previous);
    next->brands.clear();
    auto fail = [](const qv::Error &error) {
        qv::consolePrint(QStringLiteral("Erro ao carregar o arquivo: ") + error.message);
    };
    parseNormalizeTypeEqui(typeName).onComplete([p, next, brand, fail](const QString *key, const qv::Error *error) mutable {
        // A failed synonym load is treated like an unknown type: the key stays empty and the
        // result resolves below with no brands and the previous models.
        next->typeKey = key ? *key : QString();
        if (error)
            fail(*error);
        if (next->typeKey.isEmpty()) {
            p.resolve(*next);
            return;
        }
        loadTypeBrandList(next->typeKey).onComplete([p, next, brand, fail](const QStringList *brands, const qv::Error *error) mutable {
            if (brands)
                next->brands = *brands;
            else
                fail(*error);
            // Runs even when the brand list failed to load, because the models depend only on the
            // type key and the brand text.
            loadTypeModelBrands(next->typeKey).onComplete([p, next, brand, fail](const qv::RecordMap *models, const qv::Error *error) mutable {
                if (models) {
                    // Cleared only once the model asset has arrived, which is what keeps the
                    // previous models after a failure.
                    next->models.clear();
                    for (const qv::Value &item : models->value(brand).toList())
                        next->models << itemText(item);
                } else {
                    fail(*error);
                }
                p.resolve(*next);
            });
        });
    });
    return p.future();
}

ModuleFleetIndex buildModuleFleetIndex(const qv::RecordMap &history, qv::Error *error)
{
    ModuleFleetIndex index;
    for (const auto &entry : history) {
        const qv::Value &typeEqui = entry.value[QStringLiteral("typeEqui")];
        // One bad entry discards the whole index, including what earlier entries added, so a
        // caller never receives a partial one.
        if (!entry.value.isMap() || !typeEqui.isString()) {
            *error = qv::Error::of(
                QStringLiteral("The module history entry %1 has no equipment type text (typeEqui).").arg(entry.key),
                QStringLiteral("type-error"));
            return {};
        }
        const QString fleetId = fleetIdText(entry.value[QStringLiteral("fleetid")]);
        // Names are compared in display form, so "rolo_compactador" and "Rolo compactador" count
        // as one choice.
        const QString typeName = displayTypeName(typeEqui.toString());
        if (!index.fleetIds.contains(fleetId))
            index.fleetIds.append(fleetId);
        if (!index.typeNames.contains(typeName))
            index.typeNames.append(typeName);

        // An entry without a usable start time cannot be placed in time: like a start of 0 it only
        // feeds the filter choices.
        const qv::Value &timestamp = entry.value[QStringLiteral("timestamp")];
        if (!timestamp.isNumber() || timestamp.toInt() == 0)
            continue;

        // The module id is the key's text before the first "-": "123-456" gives "123", and a key
        // without "-" is taken whole.
        const QString moduleId = entry.key.section(QLatin1Char('-'), 0, 0);
        // The inner map is sorted by time whatever the order of the history. Two entries of one
        // module with the same time leave only the later one read.
        index.fleetByTime[moduleId].insert(timestamp.toInt(), fleetId);
        // Each further entry of the module overwrites these fields, so the description follows the
        // order of the history, not the greatest timestamp.
        qv::RecordMap &description = index.equipment[moduleId];
        description.insert(QStringLiteral("typeEqui"), typeName);
        description.insert(QStringLiteral("brand"), entry.value[QStringLiteral("brand")]);
        description.insert(QStringLiteral("model"), entry.value[QStringLiteral("model")]);
    }
    return index;
}

qv::Future<ModuleFleetIndex> moduleEquipamentNormalize(qint64 endTime)
{
    qv::Promise<ModuleFleetIndex> p;
    DrovikaIoTRead().getHistModule(endTime).onComplete([p](const qv::RecordMap *history, const qv::Error *error) {
        if (error) {
            p.reject(*error);
            return;
        }
        qv::Error shapeError;
        ModuleFleetIndex index = buildModuleFleetIndex(*history, &shapeError);
        // Success is recognised by the empty message, so the shaping step must give each error it
        // sets a non-empty text.
        if (!shapeError.message.isEmpty())
            p.reject(shapeError);
        else
            p.resolve(std::move(index));
    });
    return p.future();
}

qv::ValueList encontrarDuplicados(const qv::ValueList &values)
{
    // Keyed by the tagged JSON text, which tells apart exactly what Value equality tells apart.
    QStringList firstSeen;
    QHash<QString, std::pair<int, qv::Value>> counts;
    for (const qv::Value &v : values) {
        const QString key = QString::fromUtf8(qv::toJson(v, {.tagged = true}));
        auto &slot = counts[key];
        // A new slot starts at count 0, so the value and its place are stored only at the first
        // occurrence. For 1, "1", 1 the counts are 2 and 1, and the result is just 1.
        if (slot.first++ == 0) {
            slot.second = v;
            firstSeen.append(key);
        }
    }
    qv::ValueList repeated;
    for (const QString &key : firstSeen) {
        const auto &slot = counts.value(key);
        if (slot.first > 1)
            repeated.append(slot.second);
    }
    return repeated;
}
