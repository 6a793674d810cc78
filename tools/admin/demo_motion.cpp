/*
 * Plans what each machine does over a stretch of time and turns moments of it into reports.
 * planMovement picks a routine by role, and the routine appends stays and moves to a Path, whose
 * clock and position advance with each leg. MotionState carries the random stream and the phase of
 * the work from one call to the next, so a later stretch goes on where the last one stopped.
 * FenceSet then reads the finished path to find fence crossings and to add position noise that
 * respects the fences. The last functions build the log document and the summary from a report.
 */
#include "demo_motion.h"

#include "functions/document_records.h"

#include <algorithm>
#include <cmath>

namespace demo {

namespace {

const QString kTL = QStringLiteral("TL");
const QString kDT = QStringLiteral("DT");
const QString kTimestamp = QStringLiteral("timestamp");
const QString kGL = QStringLiteral("GL");
const QString kLat = QStringLiteral("lat");
const QString kLon = QStringLiteral("lon");
const QString kHM = QStringLiteral("HM");
const QString kEngiEvent = QStringLiteral("engiEvent");
const QString kST = QStringLiteral("ST");
const QString kSite = QStringLiteral("site");
const QString kOper = QStringLiteral("oper");
const QString kCity = QStringLiteral("city");
const QString kSyncType = QStringLiteral("syncType");
const QString kFleetid = QStringLiteral("fleetid");
const QString kTypeEqui = QStringLiteral("typeEqui");
const QString kBrandEqui = QStringLiteral("brandEqui");
const QString kModelEqui = QStringLiteral("modelEqui");

// Fence crossings are looked for every this many metres of a path.
constexpr double kCrossingStepMetres = 50.0;
// Speed on the quarry's and the crusher's inner tracks, km/h.
constexpr double kYardSpeed = 15.0;

// The list is taken by value, so the world's own route keeps its direction.
QList<Point> reversed(QList<Point> points)
{
    std::reverse(points.begin(), points.end());
    return points;
}

// Area work: stays and moves inside the work area; at the end of the day back to the parking
// (diggers and drills stay at their front).
void work(const Machine &m, MotionState &state, Path &p, double end, bool endOfDay, double speed)
{
    // A reference, so each draw advances the machine's stored stream and the next call does not
    // repeat it.
    Random &r = state.rng;
    double stayMin = 4, stayMax = 20, hopMin = 60, hopMax = 500;
    switch (m.role) {
    case Role::Excavator: stayMin = 5; stayMax = 18; hopMin = 12; hopMax = 70; break;
    case Role::Driller: stayMin = 15; stayMax = 40; hopMin = 8; hopMax = 40; break;
    case Role::Loader: stayMin = 3; stayMax = 12; hopMin = 80; hopMax = 400; break;
    case Role::Grader: stayMin = 4; stayMax = 15; hopMin = 150; hopMax = 600; break;
    case Role::WaterTruck: stayMin = 2; stayMax = 8; hopMin = 200; hopMax = 800; break;
    case Role::Tractor: stayMin = 2; stayMax = 9; hopMin = 250; hopMax = 1100; break;
    case Role::Harvester: stayMin = 3; stayMax = 10; hopMin = 200; hopMax = 800; break;
    case Role::StreetWorker: stayMin = 8; stayMax = 35; hopMin = 30; hopMax = 250; break;
    default: break;
    }
    const bool returns = endOfDay && m.role != Role::Excavator && m.role != Role::Driller;
    // A machine that starts outside its area, for instance at its parking, drives in before its
    // first stay.
    if (!m.workArea.contains(p.position()))
        p.moveTo(cleanPoint(m.workArea.randomPoint(r)), speed);
    for (int guard = 0; guard < 10000; ++guard) {
        const double stay = r.uniform(stayMin, stayMax) * 60.0;
        Point target = p.position();
        // Points are drawn until one lies within the role's hop range. After 20 misses the last
        // one drawn is used, whatever its distance.
        for (int tries = 0; tries < 20; ++tries) {
            target = m.workArea.randomPoint(r);
            const double d = metresBetween(p.position(), target);
            if (d >= hopMin && d <= hopMax)
                break;
        }
        target = cleanPoint(target);
        const double leg = metresBetween(p.position(), target) / (speed / 3.6);
        const double back = returns ? metresBetween(target, m.parking) / (speed / 3.6) : 0.0;
        // The whole round must fit, the way back to the parking included, before any of it is
        // added. At 18 km/h (5 m/s) a 500 m hop counts 100 s, and a parking 1000 m from the target
        // another 200 s.
        if (p.time() + stay + leg + back > end)
            break;
        p.stay(stay);
        p.moveTo(target, speed);
    }
    if (returns)
        p.moveTo(m.parking, speed);
    // Fills the time left, so the next stretch starts at `end`. If the path is past it already the
    // span is negative and stay() adds nothing.
    p.stay(end - p.time());
}

// The nearer gate decides the side; at equal distances the point counts as the crusher's.
bool onQuarrySide(const World &w, Point p)
{
    return metresBetween(p, w.quarryGateInside) < metresBetween(p, w.crusherGateInside);
}

// The haul road is driven only from the crusher side. A truck already at the quarry goes straight
// to the target at yard speed.
void toQuarry(const World &w, Path &p, Point target, double speed)
{
    if (!onQuarrySide(w, p.position())) {
        p.moveTo(w.crusherGateInside, kYardSpeed);
        p.follow(w.crusherToQuarry, speed);
        p.moveTo(w.quarryGateInside, kYardSpeed);
    }
    p.moveTo(target, kYardSpeed);
}

void toCrusher(const World &w, Path &p, Point target, double speed)
{
    if (onQuarrySide(w, p.position())) {
        p.moveTo(w.quarryGateInside, kYardSpeed);
        p.follow(reversed(w.crusherToQuarry), speed);
        p.moveTo(w.crusherGateInside, kYardSpeed);
    }
    p.moveTo(target, kYardSpeed);
}

// Trucks: load at their excavator, haul to the crusher, tip, and again; a run ends parked at the
// crusher when the next round would not fit.
void haul(const World &w, const QList<Machine> &fleet, const Machine &m, MotionState &state, Path &p, double end,
          double speed, const std::function<void(double, double)> &onLoading)
{
    Random &r = state.rng;
    // An estimate of one round in seconds: 6 km each way on the road, 400 m twice in the yards and
    // 12 minutes for loading and tipping. At 30 km/h that is 1440 + 192 + 720 = 2352 s, about 39
    // minutes.
    const double round = 2 * 6000 / (speed / 3.6) + 2 * 400 / (kYardSpeed / 3.6) + 12 * 60;
    for (int guard = 0; guard < 10000 && p.time() < end; ++guard) {
        // One phase is done per pass. The phase is stored before the next check of the time, so a
        // run that ends between phases is resumed there by the next call. A phase begun before
        // `end` is completed, and the path may then reach beyond it.
        switch (state.haulPhase) {
        case 0: {
            // Only an empty truck on the crusher side parks. The phase stays 0, so the next
            // stretch opens with a new round.
            if (!onQuarrySide(w, p.position()) && p.time() + round > end) {
                p.moveTo(m.parking, kYardSpeed);
                p.stay(end - p.time());
                return;
            }
            // A truck without a valid partner index loads in the quarry front's fence instead.
            const Area &front = m.partner >= 0 && m.partner < fleet.size() ? fleet.at(m.partner).workArea
                                                                          : w.fences.at(w.quarryFront).area;
            toQuarry(w, p, cleanPoint(front.randomPoint(r)), speed);
            state.haulPhase = 1;
            break;
        }
        case 1: {
            const double from = p.time();
            p.stay(r.uniform(240, 480));
            if (onLoading)
                onLoading(from, p.time());
            state.haulPhase = 2;
            break;
        }
        case 2:
            toCrusher(w, p, w.crusherStockpile, speed);
            state.haulPhase = 3;
            break;
        default:
            p.stay(r.uniform(180, 360));
            state.haulPhase = 0;
            break;
        }
    }
}

// Adds one leg between stops 0 (crusher), 1 (quarry) and 2 (farm). From 0 the way leads through
// the quarry workshop, and if the target is the farm the leg goes on as one from 1. Whatever
// remains ends at the parking by the crusher, so a leg from 2 is only meant for target 0; tour()
// asks for no other.
void tourLeg(const World &w, const Machine &m, Path &p, int from, int to, double speed)
{
    constexpr double yard = 20;
    if (from == 0) {
        p.moveTo(w.crusherGateInside, yard);
        p.follow(w.crusherToQuarry, speed);
        p.moveTo(w.quarryGateInside, yard);
        p.moveTo(w.quarryWorkshop, yard);
        if (to == 1)
            return;
        from = 1;
    }
    if (from == 1 && to == 2) {
        p.moveTo(w.quarryGateInside, yard);
        p.follow(w.quarryToFarm, speed);
        return;
    }
    if (from == 2)
        p.follow(reversed(w.quarryToFarm), speed);
    else
        p.moveTo(w.quarryGateInside, yard);
    p.follow(reversed(w.crusherToQuarry), speed);
    p.moveTo(w.crusherGateInside, yard);
    p.moveTo(m.parking, yard);
}

// The supervisor's pickup: the quarry, the farm and the crusher in turn, back at the crusher at
// the end of the day.
void tour(const World &w, const Machine &m, MotionState &state, Path &p, double end, bool endOfDay, double speed)
{
    Random &r = state.rng;
    for (int guard = 0; guard < 1000 && p.time() < end; ++guard) {
        const int next = (state.tourStop + 1) % 3;
        // The leg is tried on a copy first, as its arrival time must be known before the real path
        // is changed.
        Path probe = p;
        tourLeg(w, m, probe, state.tourStop, next, speed);
        const double stay = r.uniform(20, 55) * 60.0;
        // On the last stretch of a day an hour is kept for the way home. With `end` at 17:00,
        // arriving at 15:20 for a stay of 45 minutes gives 16:05, later than 16:00, so the trip is
        // not made.
        if (probe.time() + stay > end - (endOfDay ? 3600 : 0))
            break;
        tourLeg(w, m, p, state.tourStop, next, speed);
        p.stay(stay);
        state.tourStop = next;
    }
    // The way home is driven even if it takes longer than the time kept for it.
    if (endOfDay && state.tourStop != 0) {
        tourLeg(w, m, p, state.tourStop, 0, speed);
        state.tourStop = 0;
    }
    p.stay(end - p.time());
}

} // namespace

// Drops all earlier legs; the point is kept apart so that at() has an answer while there are none.
void Path::start(double t, Point p)
{
    m_t = t;
    m_p = p;
    m_first = p;
    m_legs.clear();
}

// Spans of zero or less are ignored, which lets callers pass `end - time()` unchecked.
void Path::stay(double seconds)
{
    if (seconds <= 0)
        return;
    m_legs.append({m_t, m_t + seconds, m_p, m_p});
    m_t += seconds;
}

// Moves under half a metre are dropped and leave the position as it was. Others last at least a
// second, so no leg has zero length for at() to divide by: 3 m at 36 km/h would take 0.3 s and is
// given 1 s. The speed must be above zero.
void Path::moveTo(Point q, double kmh)
{
    const double d = metresBetween(m_p, q);
    if (d < 0.5)
        return;
    const double seconds = std::max(1.0, d / (kmh / 3.6));
    m_legs.append({m_t, m_t + seconds, m_p, q});
    m_t += seconds;
    m_p = q;
}

void Path::follow(const QList<Point> &points, double kmh)
{
    for (const Point &p : points)
        moveTo(p, kmh);
}

// Times before the first leg give its start, and times after the last its end. Legs follow each
// other without gaps, so the search takes the last leg that starts at or before t: with legs 0 to
// 10 and 10 to 20, t = 10 falls in the second.
Point Path::at(double t) const
{
    if (m_legs.isEmpty() || t <= m_legs.first().t0)
        return m_legs.isEmpty() ? m_first : m_legs.first().a;
    auto it = std::upper_bound(m_legs.cbegin(), m_legs.cend(), t, [](double v, const Leg &l) { return v < l.t0; });
    const Leg &leg = *(it - 1);
    if (t >= leg.t1)
        return leg.b;
    return lerp(leg.a, leg.b, (t - leg.t0) / (leg.t1 - leg.t0));
}

void planMovement(const World &world, const QList<Machine> &fleet, const Machine &m, MotionState &state, Path &path,
                  double end, bool endOfDay, const std::function<void(double, double)> &onLoading)
{
    // Drawn once per call, so a machine keeps one pace for the whole stretch: 40 km/h becomes 34
    // to 44.
    const double speed = m.speedKmh * state.rng.uniform(0.85, 1.1);
    switch (m.role) {
    case Role::Hauler: haul(world, fleet, m, state, path, end, speed, onLoading); break;
    case Role::Pickup: tour(world, m, state, path, end, endOfDay, speed); break;
    default: work(m, state, path, end, endOfDay, speed); break;
    }
}

// Holds the world by reference, so the world must outlive the set.
FenceSet::FenceSet(const World &world) : m_world(world)
{
    for (int i = 0; i < world.fences.size(); ++i) {
        if (world.fences.at(i).active)
            m_tracked << i;
    }
}

// Bit i stands for the i-th active fence, not for index i in the world: with fences 0, 2 and 3
// active, bit 1 is fence 2. The 32 bits limit the active fences to 32.
quint32 FenceSet::maskAt(Point p) const
{
    quint32 mask = 0;
    for (int i = 0; i < m_tracked.size(); ++i) {
        if (m_world.fences.at(m_tracked.at(i)).area.contains(p))
            mask |= 1u << i;
    }
    return mask;
}

// Samples the moving legs, compares the fence mask with the one before, and narrows each changed
// bit down to a moment.
QList<FenceSet::Crossing> FenceSet::crossings(const Path &path, double t0, double t1) const
{
    QList<Crossing> out;
    double prevT = t0;
    quint32 prevMask = maskAt(path.at(t0));
    for (const Leg &leg : path.legs()) {
        // Stays can be skipped because the mask cannot change while the position does not.
        if (leg.t1 <= t0 || leg.t0 >= t1 || (leg.a.lat == leg.b.lat && leg.a.lon == leg.b.lon))
            continue;
        const double from = std::max(t0, leg.t0), to = std::min(t1, leg.t1);
        // A stretch of 120 m gets 3 steps of 40 m; a very short one still gets one.
        const int steps = std::max(1, int(std::ceil(metresBetween(path.at(from), path.at(to)) / kCrossingStepMetres)));
        for (int k = 1; k <= steps; ++k) {
            const double t = from + (to - from) * k / steps;
            const quint32 mask = maskAt(path.at(t));
            const quint32 changed = mask ^ prevMask;
            for (int bit = 0; bit < m_tracked.size(); ++bit) {
                if (!(changed & (1u << bit)))
                    continue;
                const bool entering = mask & (1u << bit);
                const Area &area = m_world.fences.at(m_tracked.at(bit)).area;
                // Halves the interval 30 times, with lo before the crossing and hi after it. The
                // interval may take in a skipped stay, which counts as before the crossing.
                double lo = prevT, hi = t;
                for (int it = 0; it < 30; ++it) {
                    const double mid = (lo + hi) / 2;
                    if (area.contains(path.at(mid)) == entering)
                        hi = mid;
                    else
                        lo = mid;
                }
                // The inner end is hi on entering and lo on leaving. Rounding the position can
                // still put it outside, so the moment is shifted further in by quarter seconds, at
                // most 10 s: later for an entry, earlier for an exit.
                double inside = entering ? hi : lo;
                for (int it = 0; it < 40 && !area.contains(cleanPoint(path.at(inside))); ++it)
                    inside += entering ? 0.25 : -0.25;
                out.append({inside, m_tracked.at(bit), entering});
            }
            prevT = t;
            prevMask = mask;
        }
    }
    // Crossings found in one step were added in fence order, and the shifts above move them too,
    // so time order has to be restored here.
    std::sort(out.begin(), out.end(), [](const Crossing &a, const Crossing &b) { return a.t < b.t; });
    return out;
}

// Noise is kept only if it leaves the fence mask unchanged. Otherwise the rounded true point is
// tried, then points moved diagonally by up to 1 m each way, since rounding alone can cross a
// line.
Point FenceSet::reported(Point truth, double noiseMetres, Random &rng) const
{
    const quint32 mask = maskAt(truth);
    const Point noisy = cleanPoint(offsetMetres(truth, rng.normal(0, noiseMetres), rng.normal(0, noiseMetres)));
    if (maskAt(noisy) == mask)
        return noisy;
    for (double nudge : {0.0, 0.3, -0.3, 0.6, -0.6, 1.0, -1.0}) {
        const Point p = cleanPoint(offsetMetres(truth, nudge, nudge));
        if (maskAt(p) == mask)
            return p;
    }
    return cleanPoint(truth);
}

// The machine's type must be set, as its name is read through the pointer.
Carrier Carrier::of(const Machine &m)
{
    return {m.identification, m.type->name, m.brand, m.model, m.syncType};
}

// Built from the second and the module only, so two reports of one module in the same second share
// an id.
QString logId(const Report &r)
{
    return logDocumentId(r.dt, r.moduleId);
}

qv::RecordMap logFields(const FenceSet &fences, const Carrier &carrier, const Report &r)
{
    const World &world = fences.world();
    qv::RecordMap doc;
    doc.reserve(19);
    doc.insert(kTL, r.moduleId);
    doc.insert(kDT, r.dt);
    doc.insert(kTimestamp, r.dt * 1000);
    // Without a fix a default point is logged, and the city is left out below because it would be
    // looked up from a position the module did not have.
    const Point p = r.noFix ? Point{} : r.pos;
    doc.insert(kGL, qv::GeoPoint{p.lat, p.lon});
    doc.insert(kLat, p.lat);
    doc.insert(kLon, p.lon);
    doc.insert(kHM, r.hm);
    if (!r.engi.isEmpty()) {
        doc.insert(kEngiEvent, r.engi);
        doc.insert(kST, r.engi);
    }
    if (!r.noFix)
        doc.insert(kCity, world.cityOf(r.pos));
    doc.insert(kSyncType, carrier.syncType);
    doc.insert(kFleetid, carrier.fleetid);
    doc.insert(kTypeEqui, carrier.typeEqui);
    doc.insert(kBrandEqui, carrier.brand);
    doc.insert(kModelEqui, carrier.model);
    return doc;
}

// ST here is the engine's running state, on or off, while in the log document it is the event
// code. City, operator and site are copied only if the document has them; logFields sets neither
// of the last two, so they must be added to it before this call.
qv::RecordMap lastDataOf(const qv::RecordMap &doc, const Carrier &carrier, const Report &r)
{
    qv::RecordMap summary;
    summary.insert(kST, r.running ? EngineStateCode::on : EngineStateCode::off);
    if (doc.contains(kCity))
        summary.insert(kCity, doc.value(kCity));
    summary.insert(QStringLiteral("glf"), r.noFix ? QStringLiteral("0.000000, 0.000000") : positionText(r.pos));
    summary.insert(QStringLiteral("hmf"), r.hm);
    if (doc.contains(kOper))
        summary.insert(kOper, doc.value(kOper));
    if (doc.contains(kSite))
        summary.insert(kSite, doc.value(kSite));
    summary.insert(kSyncType, carrier.syncType);
    summary.insert(kTimestamp, r.dt * 1000);
    summary.insert(QStringLiteral("tsf"), r.dt);
    return summary;
}

} // namespace demo
