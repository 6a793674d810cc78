#include "demo_feeder.h"

#include "demo_fence_tags.h"
#include "demo_motion.h"
#include "tool_wait.h"
#include "demo_world.h"

#include "functions/document_records.h"

#include <qv/clock.h>
#include <qv/cloud/embedded/embedded_store.h>

#include <QDateTime>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <optional>

namespace demo {

namespace {

using qv::RecordMap;

std::atomic<bool> g_stop{false};

void requestStop(int)
{
    g_stop.store(true);
}

constexpr int kWaitMs = 60000;
// A resting module reports its position this often, seconds.
constexpr qint64 kHeartbeatS = 300;
// The fences are read again this often, so that fences drawn in a console count.
constexpr qint64 kFenceReloadS = 60;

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
    Feeder(const std::shared_ptr<qv::cloud::embedded::EmbeddedStore> &store, const FeederOptions &options,
           QTextStream &out, QTextStream &err)
        : m_store(store), m_options(options), m_out(out), m_err(err), m_world(buildWorld(options.seed, 0)),
          m_tagging(m_world)
    {
    }

    // False (with the reason printed) when there is nothing to feed.
    bool load()
    {
        auto tree = m_store->adminRealtimeDatabase();
        const QString base = QStringLiteral("customer/") + m_options.customer;
        if (!take(tree->ref(base + QStringLiteral("/info")).get()).exists()) {
            m_err << "There is no customer " << m_options.customer << " in " << m_store->path()
                  << "; build it with: quorvane-admin demo\n";
            return false;
        }
        const qv::Value modules = take(tree->ref(base + QStringLiteral("/module")).get()).value;
        QList<std::pair<QString, RecordMap>> active;
        for (const auto &e : modules.toMap()) {
            if (e.value[QStringLiteral("active")].toBool())
                active.append({e.key, e.value.toMap()});
        }
        m_fleet = buildFleet(m_world, int(active.size()), m_options.seed, 0);
        m_tags.setHistory(storedTagHistory(m_store->adminDocumentDatabase(),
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
            const RecordMap last = record.value(QStringLiteral("lastData")).toMap();
            Agent a;
            a.m = machine;
            a.carrier = Carrier::of(*machine);
            a.carrier.fleetid = record.value(QStringLiteral("fleetid")).toString();
            a.moduleId = moduleId;
            a.pos = parsePosition(last.value(QStringLiteral("glf")).toString()).value_or(machine->home);
            a.hm = last.value(QStringLiteral("hmf")).toDouble(machine->hmAtStart);
            a.lastDT = last.value(QStringLiteral("tsf")).toInt(0);
            a.rng = Random::stream(m_options.seed ^ quint64(now), 0xfeed, quint64(machine->index));
            a.motion.rng = Random::stream(m_options.seed ^ quint64(now), 0x307e, quint64(machine->index));
            a.lastReport = now;
            if (last.value(QStringLiteral("ST")).toString() == EngineStateCode::on) {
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
              << m_store->path() << " every " << m_options.intervalS << " s; Ctrl-C stops.\n";
        if (!skipped.isEmpty())
            m_out << "Left silent: " << skipped.join(QStringLiteral(", ")) << ".\n";
        m_out.flush();
        return true;
    }

    void tick()
    {
        const qint64 now = qv::Clock::nowMs() / 1000;
        if (now - m_fencesRead >= kFenceReloadS)
            loadFences();
        QList<std::pair<Agent *, Report>> reports;
        QStringList notes;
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
                    notes << a.moduleId + QStringLiteral(" engine off");
                } else {
                    startRun(a, t);
                    r.engi = EngineStateCode::on;
                    r.running = true;
                    notes << a.moduleId + QStringLiteral(" engine on");
                }
                r.pos = m_fences->reported(a.pos, 2.0, a.rng);
                r.hm = a.hm;
                report(r, t);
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
        if (reports.isEmpty())
            return;

        QList<qv::cloud::BatchOperation> ops;
        RecordMap summaries;
        const QString logs = *customerCollectionPath(m_options.customer, DocumentCollections::logData) + QLatin1Char('/');
        for (const auto &[agent, r] : std::as_const(reports)) {
            RecordMap fields = logFields(*m_fences, agent->carrier, r);
            QList<TagWrite> exits;
            m_tags.tag(logId(r), fields, exits);
            ops.append({qv::cloud::BatchOperation::Kind::Set, logs + logId(r), fields, false});
            // An exit is set with merge, as the console's re-tagging writes it.
            for (const TagWrite &w : std::as_const(exits))
                ops.append({qv::cloud::BatchOperation::Kind::Set, logs + w.id, w.fields, true});
            notes << fenceNotes(agent->moduleId, fields, exits);
            summaries.insert(QStringLiteral("customer/%1/module/%2/lastData").arg(m_options.customer, agent->moduleId),
                             lastDataOf(fields, agent->carrier, r));
        }
        take(m_store->adminDocumentDatabase()->commit(ops));
        take(m_store->adminRealtimeDatabase()->update(summaries));
        m_written += reports.size();
        if (!notes.isEmpty()) {
            m_out << QDateTime::fromSecsSinceEpoch(now, qv::Clock::localZone()).toString(QStringLiteral("HH:mm:ss")) << "  "
                  << notes.join(QStringLiteral("; ")) << '\n';
            m_out.flush();
        }
    }

    qint64 written() const { return m_written; }

private:
    double meter(const Agent &a, qint64 t) const
    {
        return std::round((a.hmAtStart + double(t - a.runStart) / 3600.0) * 100.0) / 100.0;
    }

    // The fence events a report brings: its entries, and the exits of presences that ended.
    static QStringList fenceNotes(const QString &module, const RecordMap &fields, const QList<TagWrite> &exits)
    {
        QStringList notes;
        for (const auto &[name, event, entry] : {std::tuple{"site", "siteEvent", FenceEventCode::siteEntry},
                                                 std::tuple{"oper", "operEvent", FenceEventCode::operEntry}}) {
            if (fields.value(QLatin1String(event)).toInt() == entry)
                notes << QStringLiteral("%1 entered %2").arg(module, fields.value(QLatin1String(name)).toString());
            for (const TagWrite &w : exits) {
                if (w.fields.value(QLatin1String(event)).toInt() == entry + 1)
                    notes << QStringLiteral("%1 left %2").arg(module, w.fields.value(QLatin1String(name)).toString());
            }
        }
        return notes;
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

    void loadFences()
    {
        const auto result = take(m_store->adminDocumentDatabase()
                                     ->collection(*customerCollectionPath(m_options.customer, DocumentCollections::boundedFence))
                                     .whereEqualTo(QStringLiteral("active"), true)
                                     .get());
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
        m_fencesRead = qv::Clock::nowMs() / 1000;
    }

    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> m_store;
    FeederOptions m_options;
    QTextStream &m_out;
    QTextStream &m_err;
    World m_world;   // places, roads and work areas
    World m_tagging; // the same with the customer's active fences, which the reports are tagged with
    std::optional<FenceSet> m_fences;
    // Tags the reports with the fences' entries and exits by the console's presence rule.
    FenceTagger m_tags;
    qint64 m_fencesRead = 0;
    QList<Machine> m_fleet;
    QList<Agent> m_agents;
    qint64 m_written = 0;
};

} // namespace

int runFeeder(const std::shared_ptr<qv::cloud::embedded::EmbeddedStore> &store, const FeederOptions &options,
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
    out << "Stopped after " << feeder.written() << " reports.\n";
    return code;
}

} // namespace demo
