#include "database_read_default_fence.h"

#include "document_records.h"
#include "fence_presence.h"
#include "read_support.h"
#include "utils_functions_geo.h"

#include <qv/cloud/document_database.h>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using qv::cloud::DocumentSnapshot;
using qv::cloud::FieldFilter;
using qv::cloud::Query;
using qv::cloud::QuerySnapshot;

FencePair fencePairOf(qint64 fenceType)
{
    return fenceType == 0 ? FencePair::Site : FencePair::Oper;
}

QString fenceNameField(FencePair pair)
{
    return pair == FencePair::Site ? QStringLiteral("site") : QStringLiteral("oper");
}

QString fenceEventField(FencePair pair)
{
    return pair == FencePair::Site ? QStringLiteral("siteEvent") : QStringLiteral("operEvent");
}

FencePair otherPair(FencePair pair)
{
    return pair == FencePair::Site ? FencePair::Oper : FencePair::Site;
}

qint64 fenceEntryCode(FencePair pair)
{
    return pair == FencePair::Site ? FenceEventCode::siteEntry : FenceEventCode::operEntry;
}

qint64 fenceExitCode(FencePair pair)
{
    return pair == FencePair::Site ? FenceEventCode::siteExit : FenceEventCode::operExit;
}

namespace {

constexpr int kPageSize = 20;
const QString kDT = QStringLiteral("DT");
const QString kHM = QStringLiteral("HM");
const QString kTL = QStringLiteral("TL");
const QString kGL = QStringLiteral("GL");
const QString kLat = QStringLiteral("lat");
const QString kLon = QStringLiteral("lon");

// Posts a reading's progress notice to the UI thread.
void notifyRead(const FenceProgressCallback &progress, qint64 done)
{
    const FenceProgress notice{FenceProgress::Phase::Reading, done, 0};
    QMetaObject::invokeMethod(ReadSupport::uiContext(), [progress, notice] { progress(notice); }, Qt::QueuedConnection);
}

// Reads every page of a query (DocumentDatabase::readPages: each page starts after the last
// document of the previous one, and a short page ends the reading); the progress notices go to the
// UI thread as the pages come. `pageSizes`, when given, hears the size of each page instead.
qv::Future<QList<DocumentSnapshot>> readAllPages(const Query &query, FenceProgressCallback progress = {},
                                                 std::shared_ptr<QList<qsizetype>> pageSizes = {})
{
    auto docs = std::make_shared<QList<DocumentSnapshot>>();
    return query
        .readPages(kPageSize,
                   [docs, progress, pageSizes](const QuerySnapshot &page) {
                       docs->append(page.docs);
                       if (pageSizes)
                           pageSizes->append(page.docs.size());
                       if (progress)
                           notifyRead(progress, docs->size());
                   })
        .map([docs](const qsizetype &) { return std::move(*docs); });
}

struct ScanSpec
{
    enum class Mode { Create, Change, Remove };
    Mode mode = Mode::Create;
    FencePolygon polygon;
    FencePair pair = FencePair::Site;
    QString name;
    // Change: a record counts as inside only from here on; Remove: only records from here on are
    // untagged. Seconds.
    double fromSeconds = -std::numeric_limits<double>::infinity();
    // The pair and name the fence tagged with so far (Change, Remove).
    FencePair formerPair = FencePair::Site;
    QString formerName;
};

qv::Error typeError(const QString &id, const QString &field, const qv::Value &value)
{
    return qv::Error::of(QStringLiteral("Log record %1: \"%2\" is not a number: %3").arg(id, field, value.displayText()),
                         QStringLiteral("type-error"));
}

bool carriesName(const qv::RecordMap &record, FencePair pair, const QString &name)
{
    const qv::Value &v = record.value(fenceNameField(pair));
    return v.isString() && v.toString() == name;
}

FenceTagChange untag(const QString &id, FencePair pair)
{
    FenceTagChange c;
    c.kind = FenceTagChange::Kind::Untag;
    c.id = id;
    c.pair = pair;
    c.deleteVector = true;
    return c;
}

struct Candidate
{
    const DocumentSnapshot *doc = nullptr;
    double dt = 0.0;
    bool inside = false;
    // Inside the polygon, but the record holds another fence of the type in the fence's pair: a
    // log record keeps one fence of each type, and a fence never takes another's.
    bool spared = false;
};

class ScanRun
{
public:
    explicit ScanRun(const ScanSpec &spec) : m_spec(spec), m_presence(spec.pair, spec.name)
    {
        if (spec.mode == ScanSpec::Mode::Change)
            m_presence.setFormer(spec.formerPair, spec.formerName);
    }

    FenceTagUpdate process(const QList<DocumentSnapshot> &docs, const QList<DocumentSnapshot> &formerExits)
    {
        const bool change = m_spec.mode == ScanSpec::Mode::Change;
        for (const DocumentSnapshot &doc : formerExits)
            m_formerExits.insert(doc.id);
        QList<Candidate> candidates;
        candidates.reserve(docs.size());
        for (const DocumentSnapshot &doc : docs) {
            const qv::RecordMap &data = doc.data;
            const qv::Value &gl = data.value(kGL);
            const qv::Value &tl = data.value(kTL);
            if (!gl.isGeoPoint() || tl.isNull())
                continue;
            const qv::GeoPoint p = gl.toGeoPoint();
            const bool inPolygon = isPointInPolygonRayCasting(m_spec.polygon, p.latitude, p.longitude);
            const qv::Value &dt = data.value(kDT);
            const qv::Value &hm = data.value(kHM);

            if (m_spec.mode == ScanSpec::Mode::Remove) {
                if (!inPolygon)
                    continue;
                if (!dt.isNumber())
                    throw typeError(doc.id, kDT, dt);
                if (dt.toDouble() >= m_spec.fromSeconds && carriesName(data, m_spec.formerPair, m_spec.formerName))
                    addUntag(doc.id, m_spec.formerPair);
                continue;
            }

            bool inside = inPolygon;
            if (inPolygon && change) {
                if (!dt.isNumber())
                    throw typeError(doc.id, kDT, dt);
                inside = dt.toDouble() >= m_spec.fromSeconds;
            }
            const bool spared = inside && heldByAnother(data);
            inside = inside && !spared;
            if (inside && !dt.isNumber())
                throw typeError(doc.id, kDT, dt);
            if (inside && !hm.isNumber())
                throw typeError(doc.id, kHM, hm);
            // A record outside the fence without a time cannot be placed among the module's records.
            if (!dt.isNumber())
                continue;
            candidates.append(Candidate{&doc, dt.toDouble(), inside, spared});
        }

        if (m_spec.mode != ScanSpec::Mode::Remove) {
            // The pages come by longitude and latitude; a module's presence runs in time. No two
            // candidates share an id, so the order is total.
            std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
                if (a.dt != b.dt)
                    return a.dt < b.dt;
                return a.doc->id < b.doc->id;
            });
            m_changes.reserve(candidates.size() + formerExits.size());
            for (const Candidate &c : candidates)
                visit(c);
        }

        if (m_spec.mode != ScanSpec::Mode::Create)
            clearFormerExits(formerExits);
        return std::move(m_changes);
    }

private:
    bool typeChanged() const { return m_spec.mode == ScanSpec::Mode::Change && m_spec.formerPair != m_spec.pair; }

    // The record's field of the fence's pair names another fence than this one (under its name, or
    // its former name where the type stays).
    bool heldByAnother(const qv::RecordMap &record) const
    {
        const qv::Value &held = record.value(fenceNameField(m_spec.pair));
        if (!held.isString() || held.toString() == m_spec.name)
            return false;
        return typeChanged() || m_spec.mode != ScanSpec::Mode::Change || held.toString() != m_spec.formerName;
    }

    void visit(const Candidate &c)
    {
        const bool change = m_spec.mode == ScanSpec::Mode::Change;
        const qv::RecordMap &data = c.doc->data;
        if (!c.inside && !c.spared && change && carriesName(data, m_spec.formerPair, m_spec.formerName))
            addUntag(c.doc->id, m_spec.formerPair);

        // Records before a changed fence's new start are not part of its presence: a module's
        // first record from the start on enters, as it would for a fence created with that start.
        if (change && c.dt < m_spec.fromSeconds)
            return;
        const qsizetype before = m_changes.size();
        m_presence.visit(c.doc->id, data, c.inside, m_changes);
        if (m_spec.mode == ScanSpec::Mode::Create)
            return;
        for (qsizetype i = before; i < m_changes.size(); ++i) {
            const FenceTagChange &made = m_changes.at(i);
            if (m_formerExits.contains(made.id))
                (made.kind == FenceTagChange::Kind::Exit ? m_exits : m_cleared).insert(made.id);
        }
    }

    void addUntag(const QString &id, FencePair pair)
    {
        if (m_formerExits.contains(id))
            m_cleared.insert(id);
        m_changes.append(untag(id, pair));
    }

    // Exit records the fence made before (found by its former name and exit code) that this scan
    // neither makes again in the same pair nor clears already. One created by the tagging holds no
    // position; it goes unless another fence's event shares it or this scan makes it again in the
    // fence's new pair.
    void clearFormerExits(const QList<DocumentSnapshot> &formerExits)
    {
        const FencePair pair = m_spec.formerPair;
        for (const DocumentSnapshot &doc : formerExits) {
            const bool madeAgain = m_exits.contains(doc.id);
            if ((madeAgain && pair == m_spec.pair) || m_cleared.contains(doc.id))
                continue;
            if (!carriesName(doc.data, pair, m_spec.formerName))
                continue;
            // After a type change the former type's exits stay with the presences they end, as
            // long as those count (from the new start on).
            const qv::Value &dt = doc.data.value(kDT);
            if (typeChanged() && dt.isNumber() && dt.toDouble() >= m_spec.fromSeconds)
                continue;
            FenceTagChange tag = untag(doc.id, pair);
            const bool created = !doc.data.contains(kLat);
            tag.deleteDocument = !madeAgain && created && doc.data.value(fenceEventField(otherPair(pair))).isNull();
            m_cleared.insert(doc.id);
            m_changes.append(std::move(tag));
        }
    }

    const ScanSpec &m_spec;
    FencePresence m_presence;
    FenceTagUpdate m_changes;
    // What clearing the former exits (a change or removal) must know: their ids, and which of them
    // this scan makes again as exits or has changed otherwise already. Only those ids are kept.
    QSet<QString> m_formerExits;
    QSet<QString> m_exits;
    QSet<QString> m_cleared;
};

QString idBound(qint64 startMs)
{
    return QString::number(startMs / 1000) + QStringLiteral("_TS0");
}

struct ScanQueries
{
    Query candidates;
    std::optional<Query> formerExits;
};

// The candidates: ids from the start second on, positions within the box, by longitude then
// latitude.
std::optional<ScanQueries> buildQueries(const QString &logPath, const qv::RecordMap &boundBox, qint64 startMs,
                                        const ScanSpec &spec, qv::Error *error)
{
    BoundBoxLimits box;
    if (!readBoundBox(boundBox, &box)) {
        *error = qv::Error::of(QStringLiteral("The fence has no bounding box to scan."), QStringLiteral("invalid-argument"));
        return std::nullopt;
    }
    const auto collection = ReadSupport::collection(logPath, error);
    if (!collection)
        return std::nullopt;
    const Query base = collection->where(qv::cloud::kDocumentIdField, FieldFilter::Op::GreaterOrEqual, idBound(startMs));
    ScanQueries q;
    // The pages follow the longitude, so each page after the first starts its longitude range at the
    // last document read (qv::cloud::pageQuery), not at the box's western edge.
    q.candidates = base.where(kLon, FieldFilter::Op::GreaterOrEqual, box.minLng)
                       .where(kLon, FieldFilter::Op::LessOrEqual, box.maxLng)
                       .where(kLat, FieldFilter::Op::GreaterOrEqual, box.minLat)
                       .where(kLat, FieldFilter::Op::LessOrEqual, box.maxLat)
                       .orderBy(kLon)
                       .orderBy(kLat);
    if (spec.mode != ScanSpec::Mode::Create) {
        // An exit is back-dated a minute before the record it was made from, and its id begins
        // with its time. Bounded and ordered by time as well, the query follows the index of the
        // event and the time, which holds the exits of the type together; read in id order, the
        // log would be walked record by record to find them.
        const qint64 fromSecond = startMs / 1000 - 60;
        q.formerExits =
            collection->whereEqualTo(fenceNameField(spec.formerPair), spec.formerName)
                .whereEqualTo(fenceEventField(spec.formerPair), fenceExitCode(spec.formerPair))
                .where(qv::cloud::kDocumentIdField, FieldFilter::Op::GreaterOrEqual, QString::number(fromSecond))
                .where(kDT, FieldFilter::Op::GreaterOrEqual, fromSecond)
                .orderBy(kDT);
    }
    return q;
}

qv::Future<FenceTagUpdate> runScan(const QString &logPath, const qv::RecordMap &boundBox, const qv::ValueList &polygon,
                                   qint64 startMs, std::shared_ptr<ScanSpec> spec, FenceProgressCallback progress,
                                   std::shared_ptr<QSet<QString>> seen = {})
{
    try {
        spec->polygon = fencePolygonFrom(polygon);
    } catch (const qv::Error &e) {
        return qv::Future<FenceTagUpdate>::failed(e);
    }
    qv::Error error;
    const auto queries = buildQueries(logPath, boundBox, startMs, *spec, &error);
    if (!queries)
        return qv::Future<FenceTagUpdate>::failed(error);

    // The former exits are read alongside the candidates; their progress notices follow the
    // candidates' as if they were read after them.
    auto exitPages = std::make_shared<QList<qsizetype>>();
    const qv::Future<QList<DocumentSnapshot>> exits =
        queries->formerExits ? readAllPages(*queries->formerExits, {}, exitPages)
                             : qv::Future<QList<DocumentSnapshot>>::resolved({});
    return readAllPages(queries->candidates, progress).flatMap([spec, exits, exitPages, progress, seen](const QList<DocumentSnapshot> &docs) {
        return exits.flatMap([spec, docs, exitPages, progress, seen](const QList<DocumentSnapshot> &exitDocs) {
            if (progress) {
                qint64 read = docs.size();
                for (const qsizetype size : std::as_const(*exitPages))
                    notifyRead(progress, read += size);
            }
            // Sorting and testing a large fence's records is kept off the UI thread.
            return qv::runAsync([spec, docs, exitDocs, seen] {
                if (seen) {
                    for (const DocumentSnapshot &d : docs)
                        seen->insert(d.id);
                    for (const DocumentSnapshot &d : exitDocs)
                        seen->insert(d.id);
                }
                return ScanRun(*spec).process(docs, exitDocs);
            });
        });
    });
}

} // namespace

qv::Future<FenceTagUpdate> DrovikaIoTReadFence::queryWithinBoundingBox(const QString &logPath,
                                                                       const qv::RecordMap &boundBox,
                                                                       const qv::ValueList &polygon, qint64 startMs,
                                                                       qint64 fenceType, const QString &fenceName,
                                                                       FenceProgressCallback progress) const
{
    auto spec = std::make_shared<ScanSpec>();
    spec->mode = ScanSpec::Mode::Create;
    spec->pair = fencePairOf(fenceType);
    spec->name = fenceName;
    return runScan(logPath, boundBox, polygon, startMs, spec, std::move(progress));
}

qv::Future<FenceTagUpdate> DrovikaIoTReadFence::queryWithinBoundingBoxUpdateFence(
    const QString &logPath, const qv::RecordMap &boundBox, const qv::ValueList &polygon, qint64 lowerStartMs,
    qint64 fenceType, const QString &fenceName, qint64 newStartMs, const QString &previousName,
    qint64 previousType, FenceProgressCallback progress, std::shared_ptr<QSet<QString>> seen) const
{
    auto spec = std::make_shared<ScanSpec>();
    spec->mode = ScanSpec::Mode::Change;
    spec->pair = fencePairOf(fenceType);
    spec->name = fenceName;
    spec->fromSeconds = double(newStartMs) / 1000.0;
    spec->formerPair = fencePairOf(previousType);
    spec->formerName = previousName;
    return runScan(logPath, boundBox, polygon, lowerStartMs, spec, std::move(progress), std::move(seen));
}

qv::Future<FenceTagUpdate> DrovikaIoTReadFence::queryWithinBoundingBoxDeleteFence(
    const QString &logPath, const qv::RecordMap &boundBox, const qv::ValueList &polygon, qint64 startMs,
    qint64 sinceMs, qint64 fenceType, const QString &fenceName, FenceProgressCallback progress) const
{
    auto spec = std::make_shared<ScanSpec>();
    spec->mode = ScanSpec::Mode::Remove;
    spec->pair = fencePairOf(fenceType);
    spec->name = fenceName;
    spec->fromSeconds = double(sinceMs) / 1000.0;
    spec->formerPair = spec->pair;
    spec->formerName = fenceName;
    return runScan(logPath, boundBox, polygon, startMs, spec, std::move(progress));
}
