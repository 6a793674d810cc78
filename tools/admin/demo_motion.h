#pragma once

// How the demo machines move while their engines run, where their paths cross the fences, and how
// one report of a module becomes a log document and a last-data summary. Shared by the demo
// builder (weeks of history) and the feeder (live reports).

#include "demo_world.h"

#include <qv/value.h>

#include <QList>
#include <QString>

#include <functional>

namespace demo {

struct Leg
{
    double t0 = 0;
    double t1 = 0;
    Point a;
    Point b;
};

// A piecewise-linear trajectory in time (seconds since the epoch).
class Path
{
public:
    void start(double t, Point p);
    double time() const { return m_t; }
    Point position() const { return m_p; }
    const QList<Leg> &legs() const { return m_legs; }

    void stay(double seconds);
    void moveTo(Point q, double kmh);
    void follow(const QList<Point> &points, double kmh);
    Point at(double t) const;

private:
    double m_t = 0;
    Point m_p;
    Point m_first;
    QList<Leg> m_legs;
};

struct MotionState
{
    int haulPhase = 0; // trucks: 0 to the excavator, 1 loading, 2 to the crusher, 3 tipping
    int tourStop = 0;  // the pickup: 0 crusher, 1 quarry, 2 farm
    Random rng{1};
};

// Extends the path with the machine's work until `end`; at the end of a working day the machine
// heads for its parking. Each loading stay of a truck is reported with its start and end.
void planMovement(const World &world, const QList<Machine> &fleet, const Machine &m, MotionState &state, Path &path,
                  double end, bool endOfDay, const std::function<void(double from, double to)> &onLoading = {});

// The active fences, which the backend tags reports with.
class FenceSet
{
public:
    explicit FenceSet(const World &world);

    const World &world() const { return m_world; }
    quint32 maskAt(Point p) const;

    struct Crossing
    {
        double t = 0;
        int fence = 0; // index into world().fences
        bool entering = false;
    };
    // Where the path crosses a fence line between t0 and t1, in time order: each at a moment just
    // inside the fence, whose 6-decimal position is inside too.
    QList<Crossing> crossings(const Path &path, double t0, double t1) const;

    // A reported position near the true one (GPS noise), never on the other side of a fence line.
    Point reported(Point truth, double noiseMetres, Random &rng) const;

private:
    const World &m_world;
    QList<int> m_tracked;
};

// What a module reports about its equipment on every record.
struct Carrier
{
    QString fleetid;
    QString typeEqui; // the type's name, as the customer's registry holds it
    QString brand;
    QString model;
    QString syncType;

    static Carrier of(const Machine &m);
};

// One report of a module.
struct Report
{
    qint64 dt = 0; // seconds
    Point pos;
    bool noFix = false;
    QString engi; // engine event code, empty for a plain position
    double hm = 0;
    QString moduleId;
    bool running = false; // the engine runs at this moment
};

// The log document (id and fields) of a report: position, hour meter, engine event, city and the
// carrier's fields. Its fence tags come from a FenceTagger.
QString logId(const Report &r);
qv::RecordMap logFields(const FenceSet &fences, const Carrier &carrier, const Report &r);
// The module's last-data summary when this report, logged as `doc`, is its newest.
qv::RecordMap lastDataOf(const qv::RecordMap &doc, const Carrier &carrier, const Report &r);

} // namespace demo
