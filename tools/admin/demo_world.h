#pragma once

// The place and the fleet of the demo customer: a limestone quarry with its crusher near
// Votorantim (SP), a farm near Araçoiaba da Serra and a street works site in Votorantim, the
// fences around them, the roads between them, and the machines that work there.

#include "demo_random.h"

#include "functions/utils_functions_geo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace demo {

struct Point
{
    double lat = 0.0;
    double lon = 0.0;
};

// Metres between two points (haversine, as the track classification measures them).
double metresBetween(Point a, Point b);
Point lerp(Point a, Point b, double f);
// A point moved by metres to the north and to the east.
Point offsetMetres(Point p, double north, double east);

// Coordinates are kept to the 6 decimals that the last-data summaries print. A text with "00000"
// in it reads as "no position fix" in the timeline, so such a value is moved by a millionth of a
// degree: no generated position may look like a missing fix by accident.
double cleanCoordinate(double degrees);
Point cleanPoint(Point p);
// "<lat>, <lon>" with 6 decimals, as the backend writes `glf`.
QString positionText(Point p);

// A polygon in drawing order, with the ray-casting form the console uses.
struct Area
{
    QList<Point> vertices;
    FencePolygon polygon;

    static Area of(const QList<Point> &vertices); // taken as they are

    bool contains(Point p) const { return isPointInPolygonRayCasting(polygon, p.lat, p.lon); }
    // Least and greatest latitude and longitude of the vertices (a fence document's b1 to b4).
    BoundBoxLimits box() const;
    // A point inside, drawn by rejection from the bounding box.
    Point randomPoint(Random &rng) const;
};

enum class FenceKind { Site = 0, OperationArea = 1 };

struct Fence
{
    QString key;    // push key under customer/<bid>/fence
    QString name;
    FenceKind kind = FenceKind::Site;
    QString descr;
    Area area;
    bool active = true;
    qint64 sinceMs = 0; // its start: log records from then on are tagged
};

struct City
{
    QString text; // "<city>;<state>", as log records carry it
    Point centre;
};

struct World
{
    QList<City> cities;
    QList<Fence> fences;

    // Indexes into fences.
    int quarrySite = -1;
    int quarryFront = -1;
    int crusherSite = -1;
    int farmSite = -1;
    int farmPlot = -1;
    int roadFence = -1;

    // Work regions that are no fence.
    Area streetWorks;

    Point quarryWorkshop;
    Point quarryGateInside;
    Point crusherParking;
    Point crusherStockpile;
    Point crusherGateInside;
    Point farmBarn;
    Point streetDepot;
    // Road from the crusher's gate to the quarry's gate, and from the quarry's gate to the farm.
    QList<Point> crusherToQuarry;
    QList<Point> quarryToFarm;

    QString cityOf(Point p) const;
};

// The same world for every seed (the place is fixed); the fence keys come from the seed.
World buildWorld(std::uint64_t seed, qint64 createdMs);

enum class Role {
    Excavator,  // digs at a quarry front, moving little
    Loader,     // works the quarry floor and stockpiles
    Hauler,     // carries rock from an excavator to the crusher
    Grader,     // keeps the quarry roads
    Driller,    // drills the benches of the front
    WaterTruck, // wets the quarry roads
    Tractor,    // works the farm's fields
    Harvester,  // harvests one plot
    StreetWorker, // street works in town
    Pickup,     // the supervisor's tour of the sites
};

// What the maintenance side plants for an equipment: the preventive status its state shows and
// the age of its newest hour-meter reading.
enum class DueStatus { Regular, FollowUp, Attention, Overdue, Fresh };
enum class ReadingAge { Current, Outdated, Critical, None };

struct MaintenanceItemSpec
{
    QString descr;
    int comp = 0; // index into the type's components
    int interv = 250;
    QString pn;
    QString qtd;
};

struct TypeSpec
{
    QString name;        // the customer's type name (EquipmentTypeRecord)
    QString slug;        // the type's key in the demo's own tables, and the name of its icon
    QString prefix;      // of the identifications
    QStringList components;
    QList<MaintenanceItemSpec> items;
};

struct Machine
{
    int index = 0;
    const TypeSpec *type = nullptr;
    QString identification; // as typed, e.g. "ESC-01"
    QString equiID;
    QString brand;
    QString model;
    QString ano;
    Role role = Role::Excavator;
    QString moduleId;
    QString syncType;
    int partner = -1;       // the excavator a hauler loads at
    double hmAtStart = 0.0; // hour meter at the start of the period, hours
    Point home;             // where it stands when the period starts
    Point parking;          // where it ends each working day
    Area workArea;
    double speedKmh = 5.0;
    DueStatus due = DueStatus::Regular;
    ReadingAge readingAge = ReadingAge::Current;
    qint64 installedMs = 0; // when its module was fitted (module history)

    bool planted() const { return index < 20; }
};

// The fleet: 20 machines of varied types, brands and models; a larger count repeats the pattern
// with further identifications (for benchmarks).
QList<Machine> buildFleet(const World &world, int count, std::uint64_t seed, qint64 periodStartMs);

const QList<TypeSpec> &typeSpecs();

// The template positions of the planted cases.
namespace Planted {
inline constexpr int moduleSwap = 2;      // ESC-03 gets a new module halfway
inline constexpr int historyAtZero = 3;   // CAR-01 has a module-history entry at time 0
inline constexpr int hauler1 = 4;         // CB-01
inline constexpr int hauler2 = 5;         // CB-02
inline constexpr int nightHauler = 6;     // CB-03 hauls past midnight once
inline constexpr int silentHauler = 7;    // CB-04 stops reporting near its excavator
inline constexpr int hourMeterSpike = 8;  // MN-01 sends one reading 5000 h too high
inline constexpr int earlyDriller = 9;    // PRF-01 starts before the regime
inline constexpr int reconnecting = 10;   // CT-01 has lost its signal a little while ago
inline constexpr int hourMeterReset = 12; // TR-02's module counter restarts at zero
inline constexpr int nightHarvest = 14;   // COL-01 harvests past midnight once
inline constexpr int noFix = 16;          // RET-01 has lost its GPS fix
inline constexpr int parkedOutOfReach = 18; // CAM-01 parked, engine off, silent for over 70 minutes
inline constexpr int noData = 19;         // ROL-01's module was fitted today and has sent nothing
} // namespace Planted

} // namespace demo
