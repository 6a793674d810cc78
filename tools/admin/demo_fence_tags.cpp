/*
 * Works out which fences a report enters or leaves, putting entries into the report's own fields
 * and exits into separate writes dated earlier. setFences has to come first, and a module's
 * reports must reach tag in time order, since each is judged against the times and presences kept
 * from those before it. On a module's first report in a fence's box, the function from
 * storedTagHistory supplies what the log already holds, so presence carries on after a restart.
 * The feeder copies the tagger before a batch and puts it back when the write fails, so state held
 * elsewhere would not be undone.
 */
#include "demo_fence_tags.h"

#include "tool_wait.h"

#include "functions/database_write_default_fence.h"
#include "functions/document_records.h"

#include <qv/cloud/document_database.h>

#include <algorithm>

namespace demo {

namespace {

const QString kDT = QStringLiteral("DT");
const QString kGL = QStringLiteral("GL");
const QString kTL = QStringLiteral("TL");
const QString kLat = QStringLiteral("lat");
const QString kLon = QStringLiteral("lon");

// An exit is dated this many seconds before the report it is made from.
constexpr qint64 kExitSeconds = 60;
constexpr int kWaitMs = 60000;

// Both edges count as inside, as in the log query, so the two pick records alike. A coordinate
// that is not a number counts as outside.
bool inBox(const BoundBoxLimits &box, const qv::RecordMap &fields)
{
    const qv::Value &lat = fields.value(kLat);
    const qv::Value &lon = fields.value(kLon);
    if (!lat.isNumber() || !lon.isNumber())
        return false;
    const double y = lat.toDouble(), x = lon.toDouble();
    return x >= box.minLng && x <= box.maxLng && y >= box.minLat && y <= box.maxLat;
}

// Ids are compared as text, so the bound follows time only among seconds with equally many digits.
// Milliseconds are cut off: 1700000000999 gives 1700000000_TS0.
QString idBoundOf(const Fence &f)
{
    return QString::number(f.sinceMs / 1000) + QStringLiteral("_TS0");
}

} // namespace

TagHistory storedTagHistory(std::shared_ptr<qv::cloud::DocumentDatabase> db, const QString &logPath)
{
    using qv::cloud::FieldFilter;
    return [db, logPath](const Fence &fence, const QString &module) -> std::optional<StoredRecord> {
        const BoundBoxLimits box = fence.area.box();
        const auto found = take(db->collection(logPath)
                                    .whereEqualTo(kTL, module)
                                    .where(qv::cloud::kDocumentIdField, FieldFilter::Op::GreaterOrEqual, idBoundOf(fence))
                                    .where(kLon, FieldFilter::Op::GreaterOrEqual, box.minLng)
                                    .where(kLon, FieldFilter::Op::LessOrEqual, box.maxLng)
                                    .where(kLat, FieldFilter::Op::GreaterOrEqual, box.minLat)
                                    .where(kLat, FieldFilter::Op::LessOrEqual, box.maxLat)
                                    .orderBy(kDT, true)
                                    .limit(1)
                                    .get(),
                                kWaitMs);
        if (found.docs.isEmpty())
            return std::nullopt;
        // A document without a latitude does not count as a report, even when one exists for that
        // second.
        const auto reportAt = [&](qint64 dt) {
            const auto doc = take(db->doc(logPath + QLatin1Char('/') + logDocumentId(dt, module)).get(), kWaitMs);
            return doc.exists && doc.data.contains(kLat);
        };
        StoredRecord newest;
        newest.id = found.docs.first().id;
        newest.record = found.docs.first().data;
        newest.reportAMinuteBefore = reportAt(newest.record.value(kDT).toInt() - kExitSeconds);
        const FencePair pair = fencePairOf(qint64(fence.kind));
        // The entry is sought by fence name and code without the box limits; when there is none,
        // the entry stays empty.
        const auto entry = take(db->collection(logPath)
                                    .whereEqualTo(kTL, module)
                                    .whereEqualTo(fenceNameField(pair), fence.name)
                                    .whereEqualTo(fenceEventField(pair), fenceEntryCode(pair))
                                    .where(qv::cloud::kDocumentIdField, FieldFilter::Op::GreaterOrEqual, idBoundOf(fence))
                                    .orderBy(kDT, true)
                                    .limit(1)
                                    .get(),
                                kWaitMs);
        if (!entry.docs.isEmpty()) {
            newest.entry = entry.docs.first().data;
            newest.reportASecondAfterEntry = reportAt(newest.entry->value(kDT).toInt() + 1);
        }
        return newest;
    };
}

void FenceTagger::setFences(const QList<Fence> &fences)
{
    QList<Tagging> taggings;
    for (const Fence &f : fences) {
        if (!f.active || f.area.vertices.size() < 3)
            continue;
        const FencePair pair = fencePairOf(qint64(f.kind));
        Tagging t{f, idBoundOf(f), f.area.box(), FencePresence(pair, f.name), {}};
        // State is matched by key, so a renamed or redrawn fence keeps its presences while its
        // area, box and id bound are the new ones.
        const auto kept = std::find_if(m_taggings.begin(), m_taggings.end(),
                                       [&f](const Tagging &old) { return old.fence.key == f.key; });
        if (kept != m_taggings.end()) {
            t.rule = std::move(kept->rule);
            t.rule.setFence(pair, f.name);
            t.looked = std::move(kept->looked);
        }
        taggings << std::move(t);
    }
    // A fence missing from the new list loses its presences here; if it comes back, its modules
    // are looked up in the log again.
    m_taggings = std::move(taggings);
}

QList<Fence> FenceTagger::fences() const
{
    QList<Fence> out;
    for (const Tagging &t : m_taggings)
        out << t.fence;
    return out;
}

void FenceTagger::tag(const QString &id, qv::RecordMap &fields, QList<TagWrite> &writes)
{
    const QString module = FencePresence::moduleOf(fields);
    const qint64 dt = fields.value(kDT).toInt();
    ModuleTrail &trail = m_trails[module];
    // For dt 1000, times below 940 go, so a report at 940 can only be the first one left.
    while (!trail.recent.isEmpty() && trail.recent.first() < dt - kExitSeconds)
        trail.recent.removeFirst();
    if (!trail.recent.isEmpty() && trail.recent.first() == dt - kExitSeconds)
        trail.reportAt.insert(dt - kExitSeconds);
    if (!trail.recent.isEmpty() && trail.recent.last() == dt - 1)
        trail.reportAt.insert(dt);
    trail.recent.append(dt);

    const qv::Value &gl = fields.value(kGL);
    // Checked after the trail is updated, so a report without a position still counts as taking
    // its second.
    if (!gl.isGeoPoint() || fields.value(kTL).isNull())
        return;
    const qv::GeoPoint p = gl.toGeoPoint();
    for (Tagging &t : m_taggings) {
        // A report outside the box is passed over, not visited as outside, so the presence stays
        // as it was.
        if (!inBox(t.box, fields) || id < t.idBound)
            continue;
        FencePresence &rule = t.rule;
        if (m_history && !t.looked.contains(module)) {
            // Marked before the lookup, so a module with nothing stored is not queried again at
            // each report.
            t.looked.insert(module);
            if (const std::optional<StoredRecord> before = m_history(t.fence, module)) {
                rule.resume(before->id, before->record, before->entry);
                // The trail knows only reports tagged here; those found in the log must be added
                // for exits to recognise them.
                if (before->reportAMinuteBefore)
                    trail.reportAt.insert(before->record.value(kDT).toInt() - kExitSeconds);
                if (before->reportASecondAfterEntry)
                    trail.reportAt.insert(before->entry->value(kDT).toInt() + 1);
            }
        }
        // A record keeps one fence of each type: the first fence that holds it, as the scans spare
        // a record that another fence of the type holds.
        const qv::Value &held = fields.value(fenceNameField(fencePairOf(qint64(t.fence.kind))));
        // Fields already hold what earlier fences in this loop wrote. Where sites A and B overlap
        // and A has put its name in, B is visited as outside.
        const bool heldByAnother = held.isString() && held.toString() != t.fence.name;
        FenceTagUpdate changes;
        rule.visit(id, fields, !heldByAnother && t.fence.area.contains(Point{p.latitude, p.longitude}), changes);
        for (const FenceTagChange &c : std::as_const(changes)) {
            if (c.kind != FenceTagChange::Kind::Exit) {
                for (const auto &e : fenceTagWrite(c, true))
                    fields.insert(e.key, e.value);
                continue;
            }
            const qint64 at = c.record.value(kDT).toInt();
            const bool onReport = trail.reportAt.contains(at);
            // Two exits may share a second: with no report at 940, the first passes false and
            // records 940, and the second then passes true.
            writes.append(TagWrite{c.id, fenceTagWrite(c, onReport), onReport || trail.exitAt.contains(at), at});
            if (!onReport)
                trail.exitAt.insert(at);
        }
    }
}

} // namespace demo
