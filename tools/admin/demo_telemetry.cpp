#include "demo_telemetry.h"

#include "demo_fence_tags.h"
#include "demo_motion.h"

#include "functions/document_records.h"

#include <algorithm>
#include <cmath>

namespace demo {

namespace {

constexpr qint64 kHour = 3600;
constexpr double kAverageHoursPerDay = 6.5;
// Heartbeats keep clear of engine events by this much, seconds.
constexpr qint64 kHeartbeatMargin = 120;

double roundTo(double v, int decimals)
{
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

enum class Kind { EngineOn, EngineOff, Sample, Crossing, Interaction, Heartbeat };

struct BaseEvent
{
    qint64 t = 0;
    Kind kind = Kind::Sample;
    int run = -1; // the run it belongs to, -1 while the engine rests
    int plan = -1; // Sample and Crossing: the report's place in its run's plan
};

// A report a running machine plans along its path: a position, or the moment it crosses a fence
// line (at a point just inside the fence).
struct PlannedReport
{
    qint64 t = 0;
    bool crossing = false;
    Point pos; // of a crossing
};

struct Stay
{
    qint64 start = 0;
    qint64 end = 0;
};

struct PlantedDays
{
    int sunday = -1;
    int spikeDay = -1;
    int swapDay = -1;
    int resetDay = -1;
    int nightHaulDay = -1;
    int nightHarvestDay = -1;
};

} // namespace

struct TelemetrySimulation::Impl
{
    struct MachineState
    {
        const Machine *m = nullptr;
        QList<Run> runs;
        QList<double> onBefore; // engine hours before each run starts
        QList<std::shared_ptr<Path>> paths;
        // The reports planned along each run's path; dropped once the run's days are taken.
        QList<QList<PlannedReport>> plans;
        int built = 0; // runs whose path exists
        Point pathEnd; // where the next run's path starts
        Point parked;
        MotionState motion;
        Carrier carrier;
        qint64 cut = 0;            // no report after this moment
        qint64 silentSearchFrom = 0; // the silent hauler goes quiet at its first loading after this
        qint64 spikeAt = 0;
        qint64 resetAt = 0;
        qint64 lastDT = 0;
        // The run of the last base event handled (it may lie in the previous day's batch).
        int prevRun = -2;
        QList<Stay> loadingStays;
        qint64 openStayStart = 0; // the loading stay during which it went quiet
        QList<QPair<qint64, QString>> modules; // module ids by the time they were fitted (ms)
        bool reconnecting = false;
        bool parkedOutOfReach = false;
        bool noFix = false;
        bool neverReports = false;
    };

    const World &world;
    const QList<Machine> &fleet;
    TelemetryOptions options;
    QList<QDate> days;
    QList<MachineState> machines;
    QList<Attachment> attachments;
    FenceSet fences;
    FenceTagger tagger;
    PlantedDays planted;
    struct LastRecord
    {
        Report report;
        qv::RecordMap doc;
    };
    QHash<QString, LastRecord> lastRecord;
    qint64 firstSecond = 0;

    Impl(const World &w, const QList<Machine> &f, const TelemetryOptions &o) : world(w), fleet(f), options(o), fences(w) {}

    qint64 midnight(const QDate &day) const { return QDateTime(day, QTime(0, 0), options.zone).toSecsSinceEpoch(); }

    // The day index nearest to target that satisfies ok, or -1.
    template<class Ok>
    int nearestDay(double target, Ok ok) const
    {
        int best = -1;
        for (int i = 0; i < days.size(); ++i) {
            if (ok(i) && (best < 0 || std::abs(i - target) < std::abs(best - target)))
                best = i;
        }
        return best;
    }

    void planDays()
    {
        const int n = int(days.size());
        auto weekday = [&](int i) { return days.at(i).dayOfWeek() <= 5; };
        // Planted days lie before today, so that a whole day of them is in the data.
        auto past = [&](int i) { return i < n - 1; };
        planted.sunday = nearestDay(n / 2.0, [&](int i) { return past(i) && days.at(i).dayOfWeek() == 7; });
        planted.spikeDay = nearestDay(n * 0.4, [&](int i) { return past(i) && weekday(i); });
        planted.swapDay = nearestDay(n * 0.5, [&](int i) { return past(i) && weekday(i); });
        planted.resetDay = nearestDay(n * 0.6, [&](int i) { return past(i) && weekday(i); });
        // Night work ends after midnight; the next day must be in the data too.
        planted.nightHaulDay = nearestDay(n / 3.0, [&](int i) { return i < n - 2 && weekday(i); });
        planted.nightHarvestDay = nearestDay(n * 2.0 / 3.0, [&](int i) { return i < n - 2 && weekday(i); });
    }

    QList<Run> planRuns(const Machine &m) const
    {
        QList<Run> runs;
        const int slot = m.index % 20;
        if (m.planted() && slot == Planted::noData)
            return runs;
        // Machines that carry a planted case work every weekday.
        static const QList<int> steady{0, 1, 3, 4, 5, 6, 7, 8, 12, 14};
        const bool exempt = m.planted() && steady.contains(slot);
        double saturday = 0.6;
        if (m.role == Role::Tractor || m.role == Role::Harvester)
            saturday = 0.7;
        else if (m.role == Role::StreetWorker)
            saturday = 0.3;
        else if (m.role == Role::Pickup)
            saturday = 0.5;

        for (int i = 0; i < days.size(); ++i) {
            const QDate day = days.at(i);
            const qint64 mid = midnight(day);
            Random r = Random::stream(options.seed, 0x5c4ed, quint64(m.index), quint64(day.toJulianDay()));
            auto at = [&](double hours) { return mid + qint64(std::llround(hours * 3600.0)); };
            QList<Run> today;
            auto add = [&](double from, double to) {
                if (to - from > 0.05)
                    today.append(Run{at(from), at(to), false, 0});
            };
            const int dow = day.dayOfWeek();
            if (dow == 7) {
                static const QList<int> sundayCrew{0, 3, 4, 5};
                if (i == planted.sunday && m.planted() && sundayCrew.contains(slot))
                    add(7.5 + r.uniform(0, 0.15), 12.15 + r.uniform(0, 0.25));
            } else if (dow == 6) {
                if (r.chance(saturday))
                    add(7.0 + std::clamp(r.normal(0, 0.1), -0.3, 0.3), 11.75 + r.uniform(0, 0.35));
            } else if (!(!exempt && r.chance(0.04))) {
                double start = 7.0 + std::clamp(r.normal(-0.08, 0.15), -0.6, 0.5);
                if (m.planted() && slot == Planted::earlyDriller)
                    start = 6.15 + r.uniform(0, 0.1);
                if (m.role == Role::Harvester)
                    start = 6.6 + r.uniform(0, 0.3);
                const double lunch = 11.5 + r.uniform(0, 0.55);
                const double back = lunch + r.uniform(0.85, 1.2);
                double end = 17.0 + std::clamp(r.normal(0.05, 0.3), -0.7, 0.8);
                if (r.chance(0.18))
                    end = 18.0 + r.uniform(0, 1.4);
                if (m.role == Role::Harvester)
                    end = 18.2 + r.uniform(0, 0.8);
                if (r.chance(0.3)) {
                    const double stop = 9.5 + r.uniform(0, 1.0);
                    add(start, stop);
                    add(stop + r.uniform(0.17, 0.42), lunch);
                } else {
                    add(start, lunch);
                }
                add(back, end);
            }
            if (m.planted() && slot == Planted::nightHauler && i == planted.nightHaulDay)
                add(21.58 + r.uniform(0, 0.15), 25.67 + r.uniform(0, 0.15));
            if (m.planted() && slot == Planted::nightHarvest && i == planted.nightHarvestDay)
                add(19.83 + r.uniform(0, 0.1), 24.75 + r.uniform(0, 0.1));
            for (Run &run : today) {
                const qint64 length = run.end - run.start;
                if (length > 1800 && r.chance(0.1))
                    run.interaction = run.start + 300 + qint64(r.unit() * double(length - 600));
            }
            runs += today;
        }
        std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.start < b.start; });
        QList<Run> kept;
        for (Run run : std::as_const(runs)) {
            if (run.start >= options.untilSeconds)
                continue;
            if (run.end >= options.untilSeconds) {
                run.end = options.untilSeconds;
                run.open = true;
            }
            if (run.interaction >= run.end)
                run.interaction = 0;
            kept << run;
        }
        return kept;
    }

    int runIndexAt(const MachineState &s, qint64 t) const
    {
        auto it = std::upper_bound(s.runs.cbegin(), s.runs.cend(), t, [](qint64 v, const Run &r) { return v < r.start; });
        if (it == s.runs.cbegin())
            return -1;
        const int i = int(it - s.runs.cbegin()) - 1;
        return t <= s.runs.at(i).end ? i : -1;
    }

    // Engine hours run before t since the period began.
    double onHours(const MachineState &s, qint64 t) const
    {
        auto it = std::upper_bound(s.runs.cbegin(), s.runs.cend(), t, [](qint64 v, const Run &r) { return v < r.start; });
        if (it == s.runs.cbegin())
            return 0.0;
        const int i = int(it - s.runs.cbegin()) - 1;
        const Run &r = s.runs.at(i);
        return s.onBefore.at(i) + double(std::min(t, r.end) - r.start) / 3600.0;
    }

    double meter(const MachineState &s, qint64 t) const
    {
        if (t < firstSecond)
            return std::max(0.0, s.m->hmAtStart - kAverageHoursPerDay * double(firstSecond - t) / 86400.0);
        return s.m->hmAtStart + onHours(s, t);
    }

    // What the module reports: the meter, except where a planted fault says otherwise.
    double reportedMeter(const MachineState &s, qint64 t) const
    {
        if (s.resetAt && t >= s.resetAt)
            return onHours(s, t) - onHours(s, s.resetAt);
        return meter(s, t);
    }

    QString moduleAt(const MachineState &s, qint64 seconds) const
    {
        QString id;
        for (const auto &[since, module] : s.modules) {
            if (since <= seconds * 1000)
                id = module;
        }
        return id;
    }

    void setup()
    {
        for (QDate d = options.firstDay; midnight(d) < options.untilSeconds; d = d.addDays(1))
            days << d;
        firstSecond = midnight(options.firstDay);
        planDays();
        QList<Fence> tagged = world.fences;
        for (Fence &f : tagged)
            f.sinceMs = fenceSinceMs();
        tagger.setFences(tagged);

        for (const Machine &m : fleet) {
            MachineState s;
            s.m = &m;
            s.runs = planRuns(m);
            double total = 0;
            for (const Run &r : std::as_const(s.runs)) {
                s.onBefore << total;
                total += double(r.end - r.start) / 3600.0;
            }
            s.paths.resize(s.runs.size());
            s.plans.resize(s.runs.size());
            s.parked = s.pathEnd = m.home;
            s.motion.rng = Random::stream(options.seed, 0x307e, quint64(m.index));
            s.carrier = Carrier::of(m);
            const int slot = m.index % 20;
            const auto firstRunOn = [&](int day) -> const Run * {
                if (day < 0)
                    return nullptr;
                const qint64 from = midnight(days.at(day)), to = from + 86400;
                for (const Run &r : std::as_const(s.runs)) {
                    if (r.start >= from && r.start < to)
                        return &r;
                }
                return nullptr;
            };
            if (m.planted() && slot == Planted::hourMeterSpike) {
                if (const Run *r = firstRunOn(planted.spikeDay); r && !r->open)
                    s.spikeAt = r->end;
            }
            if (m.planted() && slot == Planted::hourMeterReset) {
                if (const Run *r = firstRunOn(planted.resetDay))
                    s.resetAt = r->start;
            }
            if (m.planted() && slot == Planted::silentHauler) {
                // The last weekday on which its first hour of work ends well before now.
                for (const Run &r : std::as_const(s.runs)) {
                    const QDate day = QDateTime::fromSecsSinceEpoch(r.start, options.zone).date();
                    if (day.dayOfWeek() <= 5 && r.start + 4 * kHour < options.untilSeconds && r.end - r.start > 2 * kHour)
                        s.silentSearchFrom = r.start + kHour;
                }
            }
            s.reconnecting = m.planted() && slot == Planted::reconnecting;
            s.parkedOutOfReach = m.planted() && slot == Planted::parkedOutOfReach;
            s.noFix = m.planted() && slot == Planted::noFix;
            s.neverReports = m.planted() && slot == Planted::noData;

            // The module history: fitted long before the period, one equipment changed module
            // halfway, one history entry without a time, one module fitted only today.
            qint64 fitted = m.installedMs;
            if (m.planted() && slot == Planted::noData) {
                const qint64 today = midnight(days.last());
                fitted = std::min((today + 7 * kHour) * 1000, (options.untilSeconds - 1800) * 1000);
            }
            if (m.planted() && slot == Planted::historyAtZero)
                attachments << Attachment{m.moduleId, m.index, 0, QStringLiteral("0")};
            attachments << Attachment{m.moduleId, m.index, fitted, QString::number(fitted)};
            s.modules << qMakePair(fitted, m.moduleId);
            if (m.planted() && slot == Planted::moduleSwap && planted.swapDay >= 0) {
                const QString newModule = QStringLiteral("TS%1").arg(1001 + fleet.size(), 4, 10, QLatin1Char('0'));
                const qint64 swap = (midnight(days.at(planted.swapDay)) + 12 * kHour + 15 * 60) * 1000;
                attachments << Attachment{newModule, m.index, swap, QString::number(swap)};
                s.modules << qMakePair(swap, newModule);
            }
            machines << s;
        }
        for (MachineState &s : machines) {
            if (s.parkedOutOfReach && !s.runs.isEmpty())
                s.cut = parkedCut(s);
            if (!s.reconnecting || s.runs.isEmpty())
                continue;
            // Silent for longer than a link that is merely slow: 10 to 15 minutes with the engine
            // running, 40 to 70 minutes with it off.
            s.cut = options.untilSeconds - 55 * 60;
            for (int minutes : {12, 11, 13, 14}) {
                if (runIndexAt(s, options.untilSeconds - minutes * 60) >= 0) {
                    s.cut = options.untilSeconds - minutes * 60;
                    break;
                }
            }
            if (s.cut != options.untilSeconds - 55 * 60)
                continue;
            for (int minutes : {55, 50, 60, 45, 65, 42, 68}) {
                if (runIndexAt(s, options.untilSeconds - minutes * 60) < 0) {
                    s.cut = options.untilSeconds - minutes * 60;
                    break;
                }
            }
        }
    }

    // The last moment, at least 80 minutes before now, at which the engine was off: a module parked
    // since then and out of reach counts as offline, which an engine that is off only does after 70
    // minutes without communication.
    qint64 parkedCut(const MachineState &s) const
    {
        const qint64 latest = options.untilSeconds - 80 * 60;
        for (qint64 t = latest; t > latest - 7 * 86400; t -= 60) {
            if (runIndexAt(s, t) < 0)
                return t;
        }
        return latest;
    }

    qint64 fenceSinceMs() const
    {
        const QDate day = QDateTime::fromSecsSinceEpoch(firstSecond - 30 * 86400, options.zone).date();
        return midnight(day) * 1000;
    }

    // Positions every positionIntervalS (every fenceIntervalS while inside a fence), and one at each
    // crossing of a fence line, from which the cadence changes.
    QList<PlannedReport> planReports(const MachineState &s, int i) const
    {
        const Run &run = s.runs.at(i);
        const Path &path = *s.paths.at(i);
        Random jitter = Random::stream(options.seed, 0x5a3b1e, quint64(s.m->index), quint64(run.start));
        QList<PlannedReport> out;
        const qint64 last = run.end - 20;
        qint64 t = run.start;
        double from = double(run.start);
        for (int guard = 0; guard < 100000; ++guard) {
            const bool inFence = fences.maskAt(path.at(from)) != 0;
            const bool dense = inFence && options.fenceIntervalS > 0;
            const qint64 next = t + (dense ? options.fenceIntervalS + jitter.between(-4, 4)
                                           : options.positionIntervalS + jitter.between(-15, 15));
            const QList<FenceSet::Crossing> found = fences.crossings(path, from, double(std::min(next, last)));
            if (!found.isEmpty()) {
                const FenceSet::Crossing &c = found.first();
                const qint64 at = std::max(t + 1, qint64(std::floor(c.t)));
                if (at >= last)
                    break;
                out.append({at, true, cleanPoint(path.at(c.t))});
                t = at;
                // Just past the line, so that the same crossing is not found again.
                from = std::max(c.t + 0.5, double(at));
                continue;
            }
            if (next >= last)
                break;
            out.append({next, false, Point{}});
            t = next;
            from = double(next);
        }
        return out;
    }

    void buildPath(MachineState &s, int i)
    {
        const Run &run = s.runs.at(i);
        auto path = std::make_shared<Path>();
        path->start(double(run.start), s.pathEnd);
        const bool endOfDay = i + 1 >= s.runs.size() || s.runs.at(i + 1).start - run.end > 4 * kHour;
        planMovement(world, fleet, *s.m, s.motion, *path, double(run.end), endOfDay, [&s, &run](double from, double to) {
            s.loadingStays.append({qint64(from), qint64(to)});
            if (!s.cut && s.silentSearchFrom && from >= double(s.silentSearchFrom) && to < double(run.end)) {
                s.cut = qint64(from) + 150;
                s.openStayStart = qint64(from);
            }
        });
        s.paths[i] = path;
        s.pathEnd = path->at(double(run.end));
        s.plans[i] = planReports(s, i);
    }

    void keep(MachineState &s, Report rec, qint64 t, QList<Report> &out)
    {
        if (s.cut && t > s.cut)
            return;
        rec.dt = std::max(t, s.lastDT + 1);
        s.lastDT = rec.dt;
        rec.moduleId = moduleAt(s, rec.dt);
        if (rec.moduleId.isEmpty())
            return;
        rec.running = runIndexAt(s, t) >= 0 && rec.engi != EngineStateCode::off;
        rec.hm = roundTo(reportedMeter(s, t), 2);
        if (s.spikeAt && t == s.spikeAt && rec.engi == EngineStateCode::off)
            rec.hm = roundTo(rec.hm + 5000.0, 2);
        out << rec;
    }

    Point positionAt(const MachineState &s, int run, qint64 t) const
    {
        if (run >= 0)
            return s.paths.at(run)->at(double(t));
        return s.parked;
    }

    void generate(MachineState &s, qint64 a, qint64 b, QList<Report> &out)
    {
        const Machine &m = *s.m;
        if (s.neverReports)
            return;
        QList<BaseEvent> events;
        for (int i = 0; i < s.runs.size(); ++i) {
            const Run &run = s.runs.at(i);
            if (run.start >= b)
                break;
            if (run.end < a && !(run.open && run.end == a))
                continue;
            while (s.built <= i) {
                buildPath(s, s.built);
                ++s.built;
            }
            if (run.start >= a)
                events.append({run.start, Kind::EngineOn, i});
            const QList<PlannedReport> &plan = s.plans.at(i);
            for (int k = 0; k < plan.size() && plan.at(k).t < b; ++k) {
                if (plan.at(k).t >= a)
                    events.append({plan.at(k).t, plan.at(k).crossing ? Kind::Crossing : Kind::Sample, i, k});
            }
            if (run.interaction && run.interaction >= a && run.interaction < b)
                events.append({run.interaction, Kind::Interaction, i});
            if (!run.open && run.end >= a && run.end < b)
                events.append({run.end, Kind::EngineOff, i});
        }
        const qint64 hb = options.heartbeatIntervalS;
        const qint64 phase = (m.index * 7 * 60 + 180) % hb;
        for (qint64 t = a + ((phase - a) % hb + hb) % hb; t < b; t += hb) {
            bool clear = true;
            auto it = std::upper_bound(s.runs.cbegin(), s.runs.cend(), t + kHeartbeatMargin,
                                       [](qint64 v, const Run &r) { return v < r.start; });
            if (it != s.runs.cbegin() && (it - 1)->end + kHeartbeatMargin >= t)
                clear = false;
            if (clear)
                events.append({t, Kind::Heartbeat, -1});
        }
        // The last communication of a module that went out of reach is the moment it did.
        if ((s.reconnecting || s.parkedOutOfReach) && s.cut >= a && s.cut < b) {
            const int run = runIndexAt(s, s.cut);
            events.append({s.cut, run >= 0 ? Kind::Sample : Kind::Heartbeat, run});
        }
        std::stable_sort(events.begin(), events.end(), [](const BaseEvent &x, const BaseEvent &y) { return x.t < y.t; });

        Random noise = Random::stream(options.seed, 0x9015e, quint64(m.index), quint64(a));
        int &prevRun = s.prevRun;
        for (const BaseEvent &e : std::as_const(events)) {
            if (e.run < 0 && prevRun >= 0) {
                // After a run the machine rests where the run left it.
                s.parked = s.paths.at(prevRun)->at(double(s.runs.at(prevRun).end));
            }
            Report rec;
            const Point truth = positionAt(s, e.run, e.t);
            switch (e.kind) {
            case Kind::EngineOn: rec.engi = EngineStateCode::on; break;
            case Kind::EngineOff: rec.engi = EngineStateCode::off; break;
            case Kind::Interaction: rec.engi = EngineStateCode::interaction; break;
            default: break;
            }
            if (e.kind == Kind::Crossing)
                rec.pos = s.plans.at(e.run).at(e.plan).pos;
            else
                rec.pos = fences.reported(truth, e.kind == Kind::Heartbeat ? 1.5 : 2.5, noise);
            keep(s, rec, e.t, out);
            prevRun = e.run;
        }
        for (int i = 0; i < s.runs.size() && s.runs.at(i).start < b; ++i) {
            if (s.runs.at(i).end < b)
                s.plans[i] = {};
        }
    }

    // Trucks at their excavator's front: one proximity document per pair and day.
    QList<DocumentWrite> proximity(int day) const
    {
        QList<DocumentWrite> out;
        const qint64 from = midnight(days.at(day)), to = from + 86400;
        for (const MachineState &s : machines) {
            const Machine &m = *s.m;
            if (m.role != Role::Hauler || m.partner < 0)
                continue;
            const MachineState &digger = machines.at(m.partner);
            qv::RecordMap doc;
            int n = 0;
            qint64 first = 0;
            for (const Stay &stay : s.loadingStays) {
                if (stay.start < from || stay.start >= to)
                    continue;
                if (s.cut && stay.start > s.cut)
                    continue;
                const int run = runIndexAt(digger, stay.start + 30);
                if (run < 0)
                    continue;
                const qint64 start = std::max(stay.start, digger.runs.at(run).start);
                qint64 finish = std::min(stay.end, digger.runs.at(run).end);
                if (finish - start < 60)
                    continue;
                if (stay.start == s.openStayStart && s.cut)
                    finish = 0; // the truck went quiet before the encounter ended
                if (!first)
                    first = start;
                doc.insert(QStringLiteral("enc%1").arg(++n), qv::RecordMap{{QStringLiteral("start"), start},
                                                                             {QStringLiteral("finish"), finish}});
            }
            if (!n)
                continue;
            const QString truckModule = moduleAt(s, first), diggerModule = moduleAt(digger, first);
            if (truckModule.isEmpty() || diggerModule.isEmpty())
                continue;
            qv::RecordMap head{{QStringLiteral("firstID"), diggerModule},
                               {QStringLiteral("secondID"), truckModule},
                               {QStringLiteral("first"), digger.m->identification},
                               {QStringLiteral("second"), m.identification},
                               {QStringLiteral("timeref"), first}};
            for (const auto &e : std::as_const(doc))
                head.insert(e.key, e.value);
            out.append({QStringLiteral("%1_%2_%3").arg(diggerModule, truckModule, days.at(day).toString(QStringLiteral("yyyyMMdd"))),
                        head});
        }
        return out;
    }
};

TelemetrySimulation::TelemetrySimulation(const World &world, const QList<Machine> &fleet, const TelemetryOptions &options)
    : d(std::make_unique<Impl>(world, fleet, options))
{
    d->setup();
}

TelemetrySimulation::~TelemetrySimulation() = default;

int TelemetrySimulation::dayCount() const
{
    return int(d->days.size());
}

QDate TelemetrySimulation::dayAt(int i) const
{
    return d->days.at(i);
}

qint64 TelemetrySimulation::localMidnight(const QDate &day) const
{
    return d->midnight(day);
}

DayBatch TelemetrySimulation::day(int i)
{
    const qint64 a = d->midnight(d->days.at(i));
    const qint64 b = i + 1 < d->days.size() ? d->midnight(d->days.at(i + 1)) : d->options.untilSeconds + 1;
    DayBatch batch;
    QHash<QString, qsizetype> written; // the day's log documents by id
    const bool last = i + 1 == d->days.size();
    for (auto &s : d->machines) {
        QList<Report> recs;
        d->generate(s, a, b, recs);
        if (last && s.noFix) {
            // The module lost its GPS fix shortly before now: its last plain reports carry none.
            int marked = 0;
            for (qsizetype k = recs.size() - 1; k >= 0 && marked < 2; --k) {
                if (recs.at(k).engi.isEmpty()) {
                    recs[k].noFix = true;
                    ++marked;
                }
            }
        }
        QList<TagWrite> exits;
        for (const Report &r : std::as_const(recs)) {
            DocumentWrite doc{logId(r), logFields(d->fences, s.carrier, r)};
            d->tagger.tag(doc.id, doc.fields, exits);
            written.insert(doc.id, batch.logs.size());
            batch.logs.append(doc);
            // Exits set on the day's own documents join them; those of earlier days merge into them.
            for (const TagWrite &w : std::as_const(exits)) {
                const auto at = written.constFind(w.id);
                if (at != written.cend()) {
                    for (const auto &e : w.fields)
                        batch.logs[*at].fields.insert(e.key, e.value);
                } else if (w.merge) {
                    batch.logMerges.append({w.id, w.fields});
                } else {
                    written.insert(w.id, batch.logs.size());
                    batch.logs.append({w.id, w.fields});
                }
            }
            exits.clear();
            Impl::LastRecord &held = d->lastRecord[r.moduleId];
            if (r.dt >= held.report.dt)
                held = {r, batch.logs.at(written.value(doc.id)).fields};
        }
    }
    batch.proximity = d->proximity(i);
    return batch;
}

QHash<QString, qv::RecordMap> TelemetrySimulation::lastData() const
{
    QHash<QString, qv::RecordMap> out;
    for (const auto &s : d->machines) {
        for (const auto &[since, module] : s.modules) {
            auto it = d->lastRecord.constFind(module);
            if (it != d->lastRecord.cend())
                out.insert(module, lastDataOf(it->doc, s.carrier, it->report));
        }
    }
    return out;
}

const QList<Attachment> &TelemetrySimulation::attachments() const
{
    return d->attachments;
}

double TelemetrySimulation::meterAt(int machine, qint64 seconds) const
{
    return d->meter(d->machines.at(machine), seconds);
}

qint64 TelemetrySimulation::fenceSinceMs() const
{
    return d->fenceSinceMs();
}

qint64 TelemetrySimulation::timeOfMeter(int machine, double hours) const
{
    const auto &s = d->machines.at(machine);
    const double since = hours - s.m->hmAtStart;
    if (since <= 0)
        return d->firstSecond + qint64(since / kAverageHoursPerDay * 86400.0);
    for (int i = 0; i < s.runs.size(); ++i) {
        const Run &r = s.runs.at(i);
        const double length = double(r.end - r.start) / 3600.0;
        if (since <= s.onBefore.at(i) + length)
            return r.start + qint64((since - s.onBefore.at(i)) * 3600.0);
    }
    return d->options.untilSeconds;
}

} // namespace demo
