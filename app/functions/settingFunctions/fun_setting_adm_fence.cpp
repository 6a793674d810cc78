#include "fun_setting_adm_fence.h"

#include "functions/cloud_access.h"
#include "functions/database_read_default_fence.h"
#include "functions/database_write_default_fence.h"
#include "functions/database_write_win.h"
#include "functions/document_records.h"
#include "functions/read_support.h"
#include "functions/utils_functions_geo.h"

#include <qv/clock.h>

#include <QDate>
#include <QDateTime>

#include <algorithm>

namespace {

const QString kName = QStringLiteral("Nome da cerca");
const QString kType = QStringLiteral("Tipo da cerca");

qint64 localMidnightMs(const QDate &date)
{
    return QDateTime(date, QTime(0, 0), qv::Clock::localZone()).toMSecsSinceEpoch();
}

// The start a stored fence without one is taken to have.
qint64 defaultSinceMs()
{
    return localMidnightMs(QDate(2024, 1, 1));
}

std::optional<qint64> entryType(const qv::Value &typeValue, qv::Error *error)
{
    if (typeValue.isInt())
        return typeValue.toInt();
    bool ok = false;
    const qint64 type = typeValue.toString().section(QLatin1Char(';'), 0, 0).trimmed().toLongLong(&ok);
    if (!typeValue.isString() || !ok) {
        *error = qv::Error::of(QStringLiteral("Fence type has no leading number: %1").arg(typeValue.displayText()),
                               QStringLiteral("type-error"));
        return std::nullopt;
    }
    return type;
}

qv::RecordMap vertexMap(const qv::ValueList &vertices)
{
    qv::RecordMap map;
    for (qsizetype i = 0; i < vertices.size(); ++i)
        map.insert(QString::number(i), vertices.at(i));
    return map;
}

// The polygon and its box; a fence without points has nothing to scan.
struct FenceShape
{
    qv::ValueList vertices;
    qv::RecordMap boundBox;
};

std::optional<FenceShape> shapeOf(const qv::ValueList &points, qv::Error *error)
{
    const auto vertices = fenceVertices(points, error);
    if (!vertices)
        return std::nullopt;
    FenceShape shape{*vertices, calculateBoundBox(vertexMap(*vertices))};
    if (shape.boundBox.isEmpty()) {
        *error = qv::Error::of(QStringLiteral("O recurso não possui pontos válidos."), QStringLiteral("invalid-argument"));
        return std::nullopt;
    }
    return shape;
}

qv::ValueList storedPoints(const FenceDocument &stored)
{
    qv::ValueList points;
    for (const qv::GeoPoint &p : stored.geoJSON.value_or(QList<qv::GeoPoint>{}))
        points.append(p);
    return points;
}

qv::VoidFuture tagThen(const QString &customerKey, const qv::Future<FenceTagUpdate> &scan,
                       std::function<qv::VoidFuture()> after, FenceProgressCallback progress)
{
    const auto tagged = ReadSupport::thenRun<FenceTagUpdate, qv::Unit>(
        scan, [customerKey, progress](const FenceTagUpdate &changes) { return runFenceUpdate(customerKey, changes, progress); });
    return ReadSupport::thenRun<qv::Unit, qv::Unit>(tagged, [after](const qv::Unit &) { return after(); });
}

} // namespace

qint64 validateAndConvertDate(const QString &text)
{
    const QDate date = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
    if (!date.isValid() || date.toString(QStringLiteral("dd/MM/yyyy")) != text)
        return 0;
    return localMidnightMs(date);
}

std::optional<qv::ValueList> fenceVertices(const qv::ValueList &points, qv::Error *error)
{
    qv::ValueList vertices;
    vertices.reserve(points.size());
    for (const qv::Value &p : points) {
        if (p.isGeoPoint()) {
            const qv::GeoPoint g = p.toGeoPoint();
            vertices.append(qv::RecordMap{{QStringLiteral("lat"), g.latitude}, {QStringLiteral("lng"), g.longitude}});
            continue;
        }
        const qv::Value &lat = p[QStringLiteral("lat")];
        const qv::Value &lng = p[QStringLiteral("lng")];
        if (!lat.isNumber() || !lng.isNumber()) {
            *error = qv::Error::of(QStringLiteral("Fence point is not a position: %1").arg(p.displayText()),
                                   QStringLiteral("type-error"));
            return std::nullopt;
        }
        vertices.append(qv::RecordMap{{QStringLiteral("lat"), lat.toDouble()}, {QStringLiteral("lng"), lng.toDouble()}});
    }
    return vertices;
}

qv::VoidFuture settingAdmFenceSave(const QString &customerKey, const qv::RecordMap &fenceEntry,
                                   const qv::RecordMap &boundBox, qint64 startMs)
{
    QString fenceId = fenceEntry.value(QStringLiteral("dataID")).toString();
    if (fenceId.isEmpty()) {
        if (!CloudAccess::isTreeKey(customerKey))
            return qv::VoidFuture::failed(CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey));
        fenceId = generatePushKeyWin(QStringLiteral("customer/") + customerKey + QStringLiteral("/fence"));
    }
    return runFirestoreUpdates(customerKey, fenceId, fenceEntry, boundBox, startMs);
}

qv::VoidFuture settingAdmFenceRetagAndSave(const QString &customerKey, const qv::RecordMap &fenceEntry, qint64 startMs,
                                           const std::optional<qv::RecordMap> &storedFence,
                                           FenceProgressCallback progress)
{
    qv::Error error;
    const auto logPath = customerCollectionPath(customerKey, DocumentCollections::logData, &error);
    if (!logPath)
        return qv::VoidFuture::failed(error);
    const auto shape = shapeOf(fenceEntry.value(QStringLiteral("geoJSON")).toList(), &error);
    if (!shape)
        return qv::VoidFuture::failed(error);
    const auto type = entryType(fenceEntry.value(kType), &error);
    if (!type)
        return qv::VoidFuture::failed(error);
    const QString name = fenceEntry.value(kName).toString();

    const auto save = [customerKey, fenceEntry, box = shape->boundBox, startMs] {
        return settingAdmFenceSave(customerKey, fenceEntry, box, startMs);
    };

    const bool isNew = !storedFence || fenceEntry.value(QStringLiteral("dataID")).toString().isEmpty();
    if (isNew) {
        const auto scan = DrovikaIoTReadFence().queryWithinBoundingBox(*logPath, shape->boundBox, shape->vertices,
                                                                       startMs, *type, name, progress);
        return tagThen(customerKey, scan, save, progress);
    }

    const FenceDocument stored = FenceDocument::fromRecord(*storedFence);
    const qint64 storedSince = stored.sinceTime.value_or(defaultSinceMs());
    const QString storedName = stored.name.value_or(QString());
    const qint64 storedType = stored.type.value_or(0);
    if (storedType == *type && storedName == name && storedSince == startMs)
        return save();

    // The polygon of a stored fence does not change with an edit: the stored one is scanned.
    const auto storedShape = shapeOf(storedPoints(stored), &error);
    if (!storedShape)
        return qv::VoidFuture::failed(error);
    const auto scan = DrovikaIoTReadFence().queryWithinBoundingBoxUpdateFence(
        *logPath, storedShape->boundBox, storedShape->vertices, std::min(storedSince, startMs), *type, name, startMs,
        storedName, storedType, progress);
    return tagThen(customerKey, scan, save, progress);
}

qv::VoidFuture settingAdmFenceDelete(const QString &customerKey, const QString &fenceId, const qv::RecordMap &storedFence,
                                     FenceProgressCallback progress)
{
    qv::Error error;
    const auto logPath = customerCollectionPath(customerKey, DocumentCollections::logData, &error);
    if (!logPath)
        return qv::VoidFuture::failed(error);
    if (!customerDocumentPath(customerKey, DocumentCollections::boundedFence, fenceId, &error))
        return qv::VoidFuture::failed(error);

    const FenceDocument stored = FenceDocument::fromRecord(storedFence);
    const QString name = stored.name.value_or(QString());
    const auto remove = [customerKey, fenceId] { return settingFirestoreDeleteFence(customerKey, fenceId); };
    // A fence without a name or without points never tagged a record.
    if (name.isEmpty() || storedPoints(stored).isEmpty())
        return remove();
    const auto shape = shapeOf(storedPoints(stored), &error);
    if (!shape)
        return qv::VoidFuture::failed(error);
    const qint64 since = stored.sinceTime.value_or(defaultSinceMs());
    const auto scan = DrovikaIoTReadFence().queryWithinBoundingBoxDeleteFence(
        *logPath, shape->boundBox, shape->vertices, since, since, stored.type.value_or(0), name, progress);
    return tagThen(customerKey, scan, remove, progress);
}
