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
#include <QSet>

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

qv::VoidFuture then(const qv::VoidFuture &first, std::function<qv::VoidFuture()> next)
{
    return ReadSupport::thenRun<qv::Unit, qv::Unit>(first, [next](const qv::Unit &) { return next(); });
}

// The fence's entry below the customer's realtime-tree `fence` node holds a copy of its name and
// its active flag, which the technical log's fence list reads: every write of the document writes
// them too, so that a renamed fence is never listed under its former name.
qv::RecordMap fenceTreeEntry(const QString &customerKey, const QString &fenceId, const qv::Value &name, bool active)
{
    const QString entry = QStringLiteral("customer/%1/fence/%2/").arg(customerKey, fenceId);
    qv::RecordMap update{{entry + QStringLiteral("active"), active}};
    if (!name.isNull())
        update.insert(entry + QStringLiteral("name"), name);
    return update;
}

// The tree entry is keyed like the document: both keys must be tree keys before anything is written.
std::optional<qv::Error> treeKeysRefused(const QString &customerKey, const QString &fenceId)
{
    if (!CloudAccess::isTreeKey(customerKey))
        return CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey);
    if (!fenceId.isEmpty() && !CloudAccess::isTreeKey(fenceId))
        return CloudAccess::invalidKeyError(QStringLiteral("fence key"), fenceId);
    return std::nullopt;
}

QString typeText(FencePair pair)
{
    return pair == FencePair::Site ? QStringLiteral("um site") : QStringLiteral("uma área de operação");
}

// A fence that takes an area for its type (a new one, a changed type, one made active again) may
// not overlap another active fence of that type: each log record keeps one site and one operation
// area, so the two could not both keep their events where they overlap. Fails before anything is
// written.
qv::VoidFuture refuseOverlap(const QString &customerKey, const QString &fenceId, const qv::ValueList &vertices,
                             qint64 type)
{
    qv::Error error;
    const auto fences = ReadSupport::customerCollection(customerKey, DocumentCollections::boundedFence, &error);
    if (!fences)
        return qv::VoidFuture::failed(error);
    const FencePolygon polygon = fencePolygonFrom(vertices);
    const FencePair pair = fencePairOf(type);
    return ReadSupport::thenRun<qv::cloud::QuerySnapshot, qv::Unit>(
        fences->whereEqualTo(QStringLiteral("active"), true).get(),
        [fenceId, polygon, pair](const qv::cloud::QuerySnapshot &active) {
            for (const qv::cloud::DocumentSnapshot &doc : active.docs) {
                const FenceDocument other = FenceDocument::fromRecord(doc.data);
                if (doc.id == fenceId || fencePairOf(other.type.value_or(0)) != pair)
                    continue;
                qv::Error unused;
                const auto otherVertices = fenceVertices(storedPoints(other), &unused);
                if (!otherVertices || !polygonsOverlap(polygon, fencePolygonFrom(*otherVertices)))
                    continue;
                const QString message =
                    QStringLiteral("A cerca se sobrepõe à cerca \"%1\", que também é %2. Cada registro guarda "
                                   "um só site e uma só área de operação, por isso duas cercas do mesmo tipo não "
                                   "podem se sobrepor.\nMude o tipo da cerca ou o seu desenho.")
                        .arg(other.name.value_or(doc.id), typeText(pair));
                return qv::VoidFuture::failed(
                    qv::Error::of(message, QStringLiteral("failed-precondition"), kFenceOverlapReason));
            }
            return qv::VoidFuture::resolved({});
        });
}

// What a changed fence's save does to its former name and type.
struct Renaming
{
    QString logPath;
    FencePair formerPair = FencePair::Site;
    QString formerName;
    FencePair pair = FencePair::Site;
    QString name;
    // The scan's lower start, seconds: the former tags lie from a minute before it on.
    qint64 fromSeconds = 0;
    // When the save began, seconds.
    qint64 savedAt = 0;
    // The records the scan read.
    std::shared_ptr<QSet<QString>> seen;
};

// The records that still carry the fence's former name or type once its document is stored: those
// the telemetry wrote while the scan ran, tagged with the fence as it was, those the scan read that
// were written after it began, and other fences' exit records, which keep the name of the fence
// their module was in as a copy. Each takes the fence's new name and type with its own event
// (entry, exit or none), as the telemetry tags it now; where the type stays, every former name
// left is such a record. A record whose new type's field holds another fence only loses the former
// pair: the other fence's own pair is never touched.
FenceTagUpdate lateRetag(const Renaming &r, const QList<qv::cloud::DocumentSnapshot> &docs)
{
    const bool typeChanged = r.formerPair != r.pair;
    FenceTagUpdate changes;
    for (const qv::cloud::DocumentSnapshot &doc : docs) {
        const qv::RecordMap &data = doc.data;
        if (data.value(fenceNameField(r.formerPair)).toString() != r.formerName)
            continue;
        const qv::Value &dt = data.value(QStringLiteral("DT"));
        if (typeChanged && r.seen->contains(doc.id) && (!dt.isNumber() || dt.toInt() < r.savedAt))
            continue;
        const qv::Value &held = data.value(fenceNameField(r.pair));
        if (typeChanged && held.isString()) {
            // Tagged anew by the scan, or held by another fence of the type.
            FenceTagChange untag;
            untag.kind = FenceTagChange::Kind::Untag;
            untag.id = doc.id;
            untag.pair = r.formerPair;
            changes.append(std::move(untag));
            continue;
        }
        const qv::Value &event = data.value(fenceEventField(r.formerPair));
        FenceTagChange c;
        c.id = doc.id;
        c.pair = r.pair;
        c.name = r.name;
        c.kind = FenceTagChange::Kind::Mark;
        if (event.isNumber() && event.toInt() == fenceEntryCode(r.formerPair))
            c.kind = FenceTagChange::Kind::Entry;
        else if (event.isNumber() && event.toInt() == fenceExitCode(r.formerPair))
            c.kind = FenceTagChange::Kind::Exit;
        if (typeChanged)
            c.clearPair = r.formerPair;
        if (c.kind != FenceTagChange::Kind::Mark) {
            c.record = data;
            c.record.remove(fenceNameField(r.formerPair));
            c.record.remove(fenceEventField(r.formerPair));
            c.record.insert(QStringLiteral("ID"), doc.id);
            c.record.insert(fenceNameField(r.pair), r.name);
            c.record.insert(fenceEventField(r.pair), c.kind == FenceTagChange::Kind::Entry ? fenceEntryCode(r.pair)
                                                                                          : fenceExitCode(r.pair));
        }
        changes.append(std::move(c));
    }
    return changes;
}

qv::VoidFuture retagLate(const QString &customerKey, const Renaming &r)
{
    qv::Error error;
    const auto log = ReadSupport::collection(r.logPath, &error);
    if (!log)
        return qv::VoidFuture::failed(error);
    const auto read = log->whereEqualTo(fenceNameField(r.formerPair), r.formerName)
                          .where(qv::cloud::kDocumentIdField, qv::cloud::FieldFilter::Op::GreaterOrEqual,
                                 QString::number(r.fromSeconds - 60))
                          .get();
    return ReadSupport::thenRun<qv::cloud::QuerySnapshot, qv::Unit>(
        read, [customerKey, r](const qv::cloud::QuerySnapshot &found) {
            return runFenceUpdate(customerKey, lateRetag(r, found.docs));
        });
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
    if (const auto refused = treeKeysRefused(customerKey, fenceId))
        return qv::VoidFuture::failed(*refused);
    if (fenceId.isEmpty())
        fenceId = generatePushKeyWin(QStringLiteral("customer/") + customerKey + QStringLiteral("/fence"));
    // The document first: the tree's copy follows a stored fence, never one that failed to store.
    const qv::RecordMap treeEntry = fenceTreeEntry(customerKey, fenceId, fenceEntry.value(kName), true);
    return then(runFirestoreUpdates(customerKey, fenceId, fenceEntry, boundBox, startMs),
                [treeEntry] { return runUpdatesWin(treeEntry); });
}

qv::VoidFuture settingAdmFenceRetagAndSave(const QString &customerKey, const qv::RecordMap &fenceEntry, qint64 startMs,
                                           const std::optional<qv::RecordMap> &storedFence,
                                           FenceProgressCallback progress)
{
    qv::Error error;
    const auto logPath = customerCollectionPath(customerKey, DocumentCollections::logData, &error);
    if (!logPath)
        return qv::VoidFuture::failed(error);
    // Refused before the log is re-tagged, not at the save after it.
    if (const auto refused = treeKeysRefused(customerKey, fenceEntry.value(QStringLiteral("dataID")).toString()))
        return qv::VoidFuture::failed(*refused);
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
    const QString fenceId = fenceEntry.value(QStringLiteral("dataID")).toString();
    const qint64 savedAt = qv::Clock::nowMs() / 1000;

    const bool isNew = !storedFence || fenceId.isEmpty();
    if (isNew) {
        const FenceShape drawn = *shape;
        return then(refuseOverlap(customerKey, QString(), drawn.vertices, *type),
                    [customerKey, logPath = *logPath, drawn, startMs, type = *type, name, progress, save] {
                        const auto scan = DrovikaIoTReadFence().queryWithinBoundingBox(
                            logPath, drawn.boundBox, drawn.vertices, startMs, type, name, progress);
                        return tagThen(customerKey, scan, save, progress);
                    });
    }

    const FenceDocument stored = FenceDocument::fromRecord(*storedFence);
    const qint64 storedSince = stored.sinceTime.value_or(defaultSinceMs());
    const QString storedName = stored.name.value_or(QString());
    const qint64 storedType = stored.type.value_or(0);
    // The polygon of a stored fence does not change with an edit: the stored one is checked and
    // scanned.
    const auto storedShape = shapeOf(storedPoints(stored), &error);
    if (!storedShape)
        return qv::VoidFuture::failed(error);
    const bool takesArea = fencePairOf(storedType) != fencePairOf(*type) || !stored.active.value_or(false);
    const qv::VoidFuture allowed = takesArea ? refuseOverlap(customerKey, fenceId, storedShape->vertices, *type)
                                             : qv::VoidFuture::resolved({});
    if (storedType == *type && storedName == name && storedSince == startMs)
        return then(allowed, save);

    Renaming renaming{*logPath,
                      fencePairOf(storedType),
                      storedName,
                      fencePairOf(*type),
                      name,
                      std::min(storedSince, startMs) / 1000,
                      savedAt,
                      std::make_shared<QSet<QString>>()};
    return then(allowed, [customerKey, shape = *storedShape, storedSince, startMs, type = *type, progress, save,
                          renaming, storedType] {
        const auto scan = DrovikaIoTReadFence().queryWithinBoundingBoxUpdateFence(
            renaming.logPath, shape.boundBox, shape.vertices, std::min(storedSince, startMs), type, renaming.name,
            startMs, renaming.formerName, storedType, progress, renaming.seen);
        const qv::VoidFuture saved = tagThen(customerKey, scan, save, progress);
        if (renaming.formerPair == renaming.pair && renaming.formerName == renaming.name)
            return saved;
        // The telemetry tags with the fence as stored: what it wrote until the document was stored
        // takes the new name and type now.
        return then(saved, [customerKey, renaming] { return retagLate(customerKey, renaming); });
    });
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

    if (const auto refused = treeKeysRefused(customerKey, fenceId))
        return qv::VoidFuture::failed(*refused);

    const FenceDocument stored = FenceDocument::fromRecord(storedFence);
    const QString name = stored.name.value_or(QString());
    // The tree's entry of a removed fence stays, inactive, as the registries' removals leave theirs:
    // the technical log's fence list no longer offers it.
    const auto remove = [customerKey, fenceId] {
        return then(settingFirestoreDeleteFence(customerKey, fenceId), [customerKey, fenceId] {
            return runUpdatesWin(fenceTreeEntry(customerKey, fenceId, qv::Value(), false));
        });
    };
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
