#include "demo_feeder.h"

#include "admin_store.h"
#include "demo_fence_tags.h"
#include "demo_motion.h"
#include "tool_wait.h"
#include "demo_world.h"

#include "functions/document_records.h"

#include <qv/clock.h>
#include <qv/cloud/failure_reasons.h>

#include <QDateTime>
#include <QEventLoop>
#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <optional>

namespace demo {

namespace {

using qv::RecordMap;

// What the feeder tells of a report: its time (s), as the report is stored, and the event.
using Note = std::pair<qint64, QString>;

std::atomic<bool> g_stop{false};

void requestStop(int)
{
    g_stop.store(true);
}

constexpr int kWaitMs = 60000;
// A resting module reports its position this often, seconds.
constexpr qint64 kHeartbeatS = 300;
// A write found the fences changed this many times in one tick: the reports wait for the next tick
// rather than chase a console that keeps saving.
constexpr int kFenceRounds = 3;

template<class T>
T take(const qv::Future<T> &f)
{
    return ::take(f, kWaitMs);
}

std::optional<Point> parsePosition(const QString &glf)
{
    const QStringList parts = glf.split(QStringLiteral(", "));
    if (parts.size() != 2)
        return std::nullopt;
    bool okLat = false, okLon = false;
    const Point p{parts.at(0).toDouble(&okLat), parts.at(1).toDouble(&okLon)};
    if (!okLat || !okLon || (p.lat == 0 && p.lon == 0))
        return std::nullopt;
    return p;
}

struct Agent
{
    const Machine *m = nullptr;
    Carrier carrier;
    QString moduleId;
    Point pos;
    bool running = false;
    double hm = 0;
    double hmAtStart = 0; // at the start of the current run
    qint64 runStart = 0;
    qint64 lastDT = 0;
    qint64 lastReport = 0;
    qint64 nextToggle = 0;
    qint64 nextReport = 0;
    Path path;
    MotionState motion;
    Random rng{1};
};

class Feeder
{
public:
    Feeder(const std::shared_ptr<admin::AdminStore> &store, const FeederOptions &options,
           QTextStream &out, QTextStream &err)
        : m_store(store), m_options(options), m_out(out), m_err(err), m_world(buildWorld(options.seed, 0)),
          m_tagging(m_world)
    {
    }

    // False (with the reason printed) when there is nothing to feed.
    bool load()
    {
        // The module registry is all of the customer's tree a feeder reads: which modules report
        // and the equipment each is fitted to (and their summaries, which it writes).
        auto tree = m_store->realtime();
        const QString base = QStringLiteral("customer/") + m_options.customer;
        const qv::Value modules = take(tree->ref(base + QStringLiteral("/module")).get()).value;
        if (modules.isNull()) {
            m_err << "There is no customer " << m_options.customer << " with modules in " << m_store->name()
                  << "; build it with: quorvane-admin demo\n";
            return false;
        }
        QList<std::pair<QString, RecordMap>> active;
        for (const auto &e : modules.toMap()) {
            if (e.value[QStringLiteral("active")].toBool())
                active.append({e.key, e.value.toMap()});
        }
        m_fleet = buildFleet(m_world, int(active.size()), m_options.seed, 0);
        m_tags.setHistory(storedTagHistory(m_store->documents(),
                                           *customerCollectionPath(m_options.customer, DocumentCollections::logData)));
        loadFences();

        const qint64 now = qv::Clock::nowMs() / 1000;
        QStringList skipped;
        for (const auto &[moduleId, record] : active) {
            const Machine *machine = nullptr;
            for (const Machine &m : m_fleet) {
                if (m.identification == record.value(QStringLiteral("fleetid")).toString())
                    machine = &m;
            }
            const int slot = machine ? machine->index % 20 : -1;
            // The planted broken modules stay silent, so the console keeps showing them so.
            if (!machine
                || (machine->planted()
                    && (slot == Planted::silentHauler || slot == Planted::parkedOutOfReach || slot == Planted::noData))) {
                skipped << moduleId;
                continue;
            }
            const Resumed resumed = resume(moduleId, record.value(QStringLiteral("lastData")).toMap(), machine->home,
                                           machine->hmAtStart);
            Agent a;
            a.m = machine;
            a.carrier = Carrier::of(*machine);
            a.carrier.fleetid = record.value(QStringLiteral("fleetid")).toString();
            a.moduleId = moduleId;
            a.pos = resumed.pos;
            a.hm = resumed.hm;
            a.lastDT = resumed.dt;
            a.rng = Random::stream(m_options.seed ^ quint64(now), 0xfeed, quint64(machine->index));
            a.motion.rng = Random::stream(m_options.seed ^ quint64(now), 0x307e, quint64(machine->index));
            a.lastReport = now;
            if (resumed.running) {
                startRun(a, now);
                // Found in the middle of a run: what is left of it is any part of a whole one.
                a.nextToggle = now + a.rng.between(5, a.nextToggle - now);
            } else {
                a.nextToggle = now + a.rng.between(5, 90);
            }
            a.nextReport = now + a.rng.between(1, 20);
            m_agents << a;
        }
        if (m_agents.isEmpty()) {
            m_err << "The customer " << m_options.customer << " has no demo modules to feed.\n";
            return false;
        }
        m_out << "Feeding " << m_agents.size() << " modules of customer " << m_options.customer << " in "
              << m_store->name() << " every " << m_options.intervalS << " s; Ctrl-C stops.\n";
        if (!skipped.isEmpty())
            m_out << "Left silent: " << skipped.join(QStringLiteral(", ")) << ".\n";
        m_out.flush();
        return true;
    }

    // One beat of the feed at `now`: what the modules report, appended to `reports`, and their
    // engine changes to `notes`. Everything a beat moves on lives in the agents, so that restoring
    // them undoes it.
    void advance(qint64 now, QList<std::pair<Agent *, Report>> &reports, QList<Note> &notes)
    {
        for (Agent &a : m_agents) {
            auto report = [&](Report r, qint64 t) {
                r.dt = std::max(t, a.lastDT + 1);
                r.moduleId = a.moduleId;
                a.lastDT = r.dt;
                reports.append({&a, r});
            };
            auto crossingsUntil = [&](qint64 t) {
                if (!a.running)
                    return;
                for (const FenceSet::Crossing &c : m_fences->crossings(a.path, double(a.lastReport), double(t))) {
                    Report r;
                    r.pos = cleanPoint(a.path.at(c.t));
                    r.running = true;
                    r.hm = meter(a, qint64(c.t));
                    report(r, qint64(c.t));
                }
                a.lastReport = t;
            };
            if (now >= a.nextToggle) {
                const qint64 t = a.nextToggle;
                crossingsUntil(t);
                Report r;
                if (a.running) {
                    a.pos = a.path.at(double(t));
                    a.hm = meter(a, t);
                    a.running = false;
                    r.engi = EngineStateCode::off;
                    a.nextToggle = t + a.rng.between(60, 300);
                    a.nextReport = t + kHeartbeatS;
                } else {
                    startRun(a, t);
                    r.engi = EngineStateCode::on;
                    r.running = true;
                }
                r.pos = m_fences->reported(a.pos, 2.0, a.rng);
                r.hm = a.hm;
                report(r, t);
                // Told at the time its report is stored with: a second after the change when a crossing
                // took that second.
                notes.append({a.lastDT, a.moduleId + (r.engi == EngineStateCode::on ? QStringLiteral(" engine on")
                                                                                      : QStringLiteral(" engine off"))});
                a.lastReport = t;
            }
            if (now >= a.nextReport) {
                crossingsUntil(now);
                Report r;
                r.running = a.running;
                if (a.running) {
                    a.pos = a.path.at(double(now));
                    a.hm = meter(a, now);
                    a.nextReport = now + a.rng.between(15, 30);
                } else {
                    a.nextReport = now + kHeartbeatS;
                }
                r.pos = m_fences->reported(a.pos, a.running ? 2.5 : 1.5, a.rng);
                r.hm = a.hm;
                report(r, now);
            }
        }
    }

    // Makes the reports of this beat and stores them with those of the beats a busy store held back.
    // The agents move on only once their reports are stored, so a write that fails is made again,
    // the same, with the next beat's; a fault that waiting does not mend is thrown.
    void tick()
    {
        if (m_ticking || g_stop.load())
            return; // the waits for the store run the event loop, which may tick again
        const QScopedValueRollback ticking(m_ticking, true);
        // Every beat since the last one is made, however late this tick comes or however long the
        // store was busy: the machines keep working, and their reports keep their cadence.
        const qint64 now = qv::Clock::nowMs() / 1000;
        for (qint64 beat = m_lastBeat ? *m_lastBeat + m_options.intervalS : now; beat <= now; beat += m_options.intervalS)
            m_beats << beat;
        if (m_beats.isEmpty())
            return;
        m_lastBeat = m_beats.last();

        for (int round = 0; round < kFenceRounds; ++round) {
            const QList<Agent> before = m_agents;
            const FenceTagger tagsBefore = m_tags;
            QList<std::pair<Agent *, Report>> reports;
            QList<Note> notes;
            for (const qint64 beat : std::as_const(m_beats))
                advance(beat, reports, notes);
            std::optional<qv::cloud::QuerySnapshot> fences;
            try {
                fences = store(reports);
            } catch (const qv::Error &e) {
                m_agents = before;
                m_tags = tagsBefore;
                if (!waitable(e))
                    throw;
                if (m_heldBack == 0) {
                    m_out << clockText(qv::Clock::nowMs() / 1000)
                          << (e.reason == qv::cloud::reasons::kUnreachable ? "  The store cannot be reached ("
                                                                           : "  The store is busy (")
                          << e.message
                          << "); the reports wait for it and are written when it answers.\n";
                    m_out.flush();
                }
                m_heldBack = reports.size();
                return;
            }
            if (fences) {
                // Stored by another program since they were read: nothing was written, and the
                // reports are made again with the fences as they are now.
                m_agents = before;
                m_tags = tagsBefore;
                applyFences(*fences);
                continue;
            }
            if (m_heldBack > 0)
                m_out << clockText(qv::Clock::nowMs() / 1000) << "  The store answers again; the " << reports.size()
                      << " reports made meanwhile are written.\n";
            m_heldBack = 0;
            m_beats.clear();
            m_written += reports.size();
            printNotes(notes + m_fenceNotes);
            return;
        }
    }

    qint64 written() const { return m_written; }
    // Reports made and not yet stored, because the store was busy.
    qint64 heldBack() const { return m_heldBack; }

private:
    // Where a module's stored reports leave it.
    struct Resumed
    {
        Point pos;
        double hm = 0;
        qint64 dt = 0; // of the newest report, seconds
        bool running = false;
    };

    // Its summary, and over it the module's reports stored after it: where the summaries were
    // written apart from the reports, a stop between the two left them behind the log.
    Resumed resume(const QString &moduleId, const RecordMap &summary, const Point &home, double hmAtStart) const
    {
        Resumed r;
        r.pos = parsePosition(summary.value(QStringLiteral("glf")).toString()).value_or(home);
        r.hm = summary.value(QStringLiteral("hmf")).toDouble(hmAtStart);
        r.dt = summary.value(QStringLiteral("tsf")).toInt(0);
        r.running = summary.value(QStringLiteral("ST")).toString() == EngineStateCode::on;
        const auto later = take(m_store->documents()
                                    ->collection(*customerCollectionPath(m_options.customer, DocumentCollections::logData))
                                    .whereEqualTo(QStringLiteral("TL"), moduleId)
                                    .where(QStringLiteral("DT"), qv::cloud::FieldFilter::Op::Greater, r.dt)
                                    .orderBy(QStringLiteral("DT"))
                                    .get());
        for (const auto &doc : later.docs) {
            const LogRecord report = LogRecord::fromRecord(doc.data);
            r.dt = report.DT.value_or(r.dt);
            r.hm = report.HM.value_or(r.hm);
            if (report.lat && report.lon && (*report.lat != 0 || *report.lon != 0))
                r.pos = Point{*report.lat, *report.lon};
            if (report.engiEvent)
                r.running = *report.engiEvent == EngineStateCode::on;
        }
        return r;
    }

    double meter(const Agent &a, qint64 t) const
    {
        return std::round((a.hmAtStart + double(t - a.runStart) / 3600.0) * 100.0) / 100.0;
    }

    void startRun(Agent &a, qint64 t)
    {
        a.running = true;
        a.runStart = t;
        a.hmAtStart = a.hm;
        a.path.start(double(t), a.pos);
        // Short runs, so that engine changes show within minutes.
        const qint64 end = t + a.rng.between(240, 720);
        planMovement(m_world, m_fleet, *a.m, a.motion, a.path, double(end), false);
        a.nextToggle = end;
        a.nextReport = t + a.rng.between(15, 30);
        a.lastReport = t;
    }

    // The fence events a report of time `dt` brings: its entries, and the exits of presences that
    // ended, each dated as stored (an exit lies before the report it was found from).
    static QList<Note> fenceNotes(const QString &module, qint64 dt, const RecordMap &fields, const QList<TagWrite> &exits)
    {
        QList<Note> notes;
        for (const auto &[name, event, entry] : {std::tuple{"site", "siteEvent", FenceEventCode::siteEntry},
                                                 std::tuple{"oper", "operEvent", FenceEventCode::operEntry}}) {
            if (fields.value(QLatin1String(event)).toInt() == entry)
                notes.append({dt, QStringLiteral("%1 entered %2").arg(module, fields.value(QLatin1String(name)).toString())});
            for (const TagWrite &w : exits) {
                if (w.fields.value(QLatin1String(event)).toInt() == entry + 1)
                    notes.append({w.dt, QStringLiteral("%1 left %2").arg(module, w.fields.value(QLatin1String(name)).toString())});
            }
        }
        return notes;
    }

    // One line per second that has events, in the order of their times.
    void printNotes(QList<Note> notes)
    {
        std::stable_sort(notes.begin(), notes.end(), [](const Note &a, const Note &b) { return a.first < b.first; });
        for (qsizetype i = 0; i < notes.size();) {
            QStringList said;
            const qint64 at = notes.at(i).first;
            for (; i < notes.size() && notes.at(i).first == at; ++i)
                said << notes.at(i).second;
            m_out << clockText(at) << "  " << said.join(QStringLiteral("; ")) << '\n';
        }
        m_out.flush();
    }

    static QString clockText(qint64 s)
    {
        return QDateTime::fromSecsSinceEpoch(s, qv::Clock::localZone()).toString(QStringLiteral("HH:mm:ss"));
    }

    // Another program holding the store, a database server that cannot be reached for now (the store
    // connects again by itself), or a store that has not answered yet: waiting mends each.
    static bool waitable(const qv::Error &e)
    {
        return (e.code == QLatin1String("unavailable")
                && (e.reason == qv::cloud::reasons::kBusy || e.reason == qv::cloud::reasons::kUnreachable))
               || e.code == QLatin1String("deadline-exceeded");
    }

    // The fences the reports are tagged with: the customer's active ones.
    qv::cloud::Query fenceQuery() const
    {
        return m_store->documents()
            ->collection(*customerCollectionPath(m_options.customer, DocumentCollections::boundedFence))
            .whereEqualTo(QStringLiteral("active"), true);
    }

    // Stores the reports with their modules' summaries in one transaction, unless the fences they
    // were tagged with have changed: then nothing is written and the fences as stored are returned.
    // The fences are read in the write's own transaction, so no fence saved before the reports are
    // stored is missed; and a stop at any moment leaves the reports and the summaries in step.
    std::optional<qv::cloud::QuerySnapshot> store(const QList<std::pair<Agent *, Report>> &reports)
    {
        if (reports.isEmpty())
            return std::nullopt;
        QList<qv::cloud::BatchOperation> ops;
        RecordMap summaries;
        const QString logs = *customerCollectionPath(m_options.customer, DocumentCollections::logData) + QLatin1Char('/');
        m_fenceNotes.clear();
        for (const auto &[agent, r] : reports) {
            RecordMap fields = logFields(*m_fences, agent->carrier, r);
            QList<TagWrite> exits;
            m_tags.tag(logId(r), fields, exits);
            ops.append({qv::cloud::BatchOperation::Kind::Set, logs + logId(r), fields, false});
            // An exit is set with merge, as the console's re-tagging writes it.
            for (const TagWrite &w : std::as_const(exits))
                ops.append({qv::cloud::BatchOperation::Kind::Set, logs + w.id, w.fields, true});
            m_fenceNotes += fenceNotes(agent->moduleId, r.dt, fields, exits);
            summaries.insert(QStringLiteral("customer/%1/module/%2/lastData").arg(m_options.customer, agent->moduleId),
                             lastDataOf(fields, agent->carrier, r));
        }
        // Written again, the same, when this fails: the reports' documents have fixed ids.
        return take(m_store->writeReports(ops, summaries, fenceQuery().query(), m_fenceDocs));
    }

    void loadFences() { applyFences(take(fenceQuery().get())); }

    void applyFences(const qv::cloud::QuerySnapshot &result)
    {
        m_fenceDocs = result;
        m_tagging.fences.clear();
        for (const auto &doc : result.docs) {
            const FenceDocument f = FenceDocument::fromRecord(doc.data);
            if (!f.name || !f.geoJSON || f.geoJSON->size() < 3)
                continue;
            Fence fence;
            fence.key = doc.id;
            fence.name = *f.name;
            fence.kind = f.type.value_or(0) == 0 ? FenceKind::Site : FenceKind::OperationArea;
            QList<Point> vertices;
            for (const qv::GeoPoint &g : *f.geoJSON)
                vertices << Point{g.latitude, g.longitude};
            fence.area = Area::of(vertices);
            fence.sinceMs = f.sinceTime.value_or(0);
            m_tagging.fences << fence;
        }
        m_fences.emplace(m_tagging);
        m_tags.setFences(m_tagging.fences);
    }

    std::shared_ptr<admin::AdminStore> m_store;
    FeederOptions m_options;
    QTextStream &m_out;
    QTextStream &m_err;
    World m_world;   // places, roads and work areas
    World m_tagging; // the same with the customer's active fences, which the reports are tagged with
    std::optional<FenceSet> m_fences;
    qv::cloud::QuerySnapshot m_fenceDocs; // as read, to tell whether the stored ones have changed
    // Tags the reports with the fences' entries and exits by the console's presence rule.
    FenceTagger m_tags;
    // The fence events of the reports being stored.
    QList<Note> m_fenceNotes;
    QList<Machine> m_fleet;
    QList<Agent> m_agents;
    // The beats (seconds) whose reports are not stored yet: the current one, and those a busy store
    // held back.
    QList<qint64> m_beats;
    std::optional<qint64> m_lastBeat;
    qint64 m_heldBack = 0;
    bool m_ticking = false;
    qint64 m_written = 0;
};

} // namespace

int runFeeder(const std::shared_ptr<admin::AdminStore> &store, const FeederOptions &options,
              QTextStream &out, QTextStream &err)
{
    Feeder feeder(store, options, out, err);
    try {
        if (!feeder.load())
            return 1;
    } catch (const qv::Error &e) {
        err << e.message << '\n';
        return 1;
    }

    g_stop.store(false);
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    int code = 0;
    QEventLoop loop;
    QTimer ticks;
    ticks.setInterval(options.intervalS * 1000);
    QObject::connect(&ticks, &QTimer::timeout, &loop, [&] {
        try {
            feeder.tick();
        } catch (const qv::Error &e) {
            err << e.message << '\n';
            code = 1;
            loop.quit();
        }
    });
    // A signal handler may only set a flag; the loop looks at it.
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (g_stop.load())
            loop.quit();
    });
    ticks.start();
    watch.start();
    QTimer::singleShot(0, &loop, [&] {
        try {
            feeder.tick();
        } catch (const qv::Error &e) {
            err << e.message << '\n';
            code = 1;
            loop.quit();
        }
    });
    loop.exec();
    ticks.stop();
    watch.stop();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (feeder.heldBack() > 0)
        out << "The store was still busy: " << feeder.heldBack() << " reports made meanwhile were not written.\n";
    out << "Stopped after " << feeder.written() << " reports.\n";
    return code;
}

} // namespace demo
