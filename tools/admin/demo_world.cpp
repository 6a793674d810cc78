/*
 * Builds the fixed setting of the demo: fences, places and paths around a quarry, a crusher and a
 * farm, then a fleet of machines placed among them. buildWorld has to run first, because
 * buildFleet reads its fences and places to give each machine a home and, for the roles that work
 * in one, an area. A machine is a row of the 20-row template table joined by slug to a type spec,
 * with its varying values drawn from a random stream derived from the seed and its index. Fence
 * corners, homes and paths pass through cleanPoint. Machines point into the list typeSpecs()
 * holds, and World refers to its fences by their index.
 */
#include "demo_world.h"

#include "functions/document_records.h"

#include <qv/number_text.h>

#include <cmath>
#include <limits>

namespace demo {

namespace {

// Metres, on a sphere. metresBetween and offsetMetres share it, so a point moved by 60 m also
// measures 60 m away; one degree of latitude comes to about 111195 m.
constexpr double kEarthRadius = 6371000.0;
// Radians per degree: multiply to enter the trigonometric functions, divide to come back to
// degrees.
constexpr double kDeg = M_PI / 180.0;

// Takes the corners in order around the outline, without repeating the first at the end. Each one
// is cleaned before the area is built, so vertices and polygon hold the same adjusted values.
Area area(std::initializer_list<Point> points)
{
    QList<Point> clean;
    for (const Point &p : points)
        clean << cleanPoint(p);
    return Area::of(clean);
}

// comp is an index into the component list of the TypeSpec the item stands in, not an id. The
// texts are narrow literals with accents, hence fromUtf8.
MaintenanceItemSpec item(const char *descr, int comp, int interv, const char *pn, const char *qtd)
{
    return {QString::fromUtf8(descr), comp, interv, QString::fromUtf8(pn), QString::fromUtf8(qtd)};
}

// Every slug used in kTemplates needs an entry here, since typeNamed has no answer for an unknown
// one. Inserting or reordering a component shifts the indexes its items refer to, so both lists of
// a type must be changed together.
QList<TypeSpec> makeTypeSpecs()
{
    // Intervals double from one to the next (250, 500, 1000, 2000), as the manufacturers' plans do.
    QList<TypeSpec> t;
    // For example, the swing reducer oil has component 3, which counts from 0 to "Giro", and the
    // hydraulic return filter has 1, "Sistema hidráulico". A component may have no item, as
    // "Elétrica" here.
    t << TypeSpec{QStringLiteral("Escavadeira hidráulica"), QStringLiteral("escavadeira_hidraulica"), QStringLiteral("ESC"),
                  {QStringLiteral("Motor"), QStringLiteral("Sistema hidráulico"), QStringLiteral("Material rodante"),
                   QStringLiteral("Giro"), QStringLiteral("Elétrica")},
                  {item("Óleo do motor", 0, 250, "OM-15W40", "28 L"), item("Filtro de óleo do motor", 0, 250, "FO-1R0739", "1"),
                   item("Engraxar pinos e buchas", 2, 250, "", ""), item("Filtro de combustível", 0, 500, "FC-1R0751", "2"),
                   item("Filtro de ar primário", 0, 1000, "FA-6I2501", "1"),
                   item("Filtro de retorno hidráulico", 1, 1000, "FH-5I8670", "1"),
                   item("Óleo do redutor de giro", 3, 1000, "OT-80W90", "8 L"), item("Óleo hidráulico", 1, 2000, "OH-AW68", "180 L")}};
    t << TypeSpec{QStringLiteral("Carregadeira de rodas"), QStringLiteral("carregadeira_de_rodas"), QStringLiteral("CAR"),
                  {QStringLiteral("Motor"), QStringLiteral("Transmissão"), QStringLiteral("Sistema hidráulico"),
                   QStringLiteral("Eixos"), QStringLiteral("Elétrica")},
                  {item("Óleo do motor", 0, 250, "OM-15W40", "32 L"), item("Filtro de óleo do motor", 0, 250, "FO-3I1882", "1"),
                   item("Filtro de combustível", 0, 500, "FC-3261641", "2"), item("Óleo da transmissão", 1, 1000, "OT-TO4", "45 L"),
                   item("Óleo dos eixos", 3, 2000, "OE-FD1", "60 L"), item("Óleo hidráulico", 2, 2000, "OH-AW68", "150 L")}};
    t << TypeSpec{QStringLiteral("Caminhão basculante"), QStringLiteral("caminhao_basculante"), QStringLiteral("CB"),
                  {QStringLiteral("Motor"), QStringLiteral("Câmbio"), QStringLiteral("Diferencial"), QStringLiteral("Freios"),
                   QStringLiteral("Báscula")},
                  {item("Óleo do motor", 0, 250, "OM-15W40", "36 L"), item("Filtro de óleo do motor", 0, 250, "FO-A0001802", "1"),
                   item("Filtro separador de água", 0, 500, "FS-A0004771", "1"), item("Lonas de freio (inspeção)", 3, 500, "", ""),
                   item("Óleo do câmbio", 1, 1000, "OC-75W80", "12 L"), item("Óleo do diferencial", 2, 1000, "OD-85W140", "18 L"),
                   item("Cilindro da báscula (revisão)", 4, 2000, "", "")}};
    t << TypeSpec{QStringLiteral("Motoniveladora"), QStringLiteral("motoniveladora"), QStringLiteral("MN"),
                  {QStringLiteral("Motor"), QStringLiteral("Transmissão"), QStringLiteral("Sistema hidráulico"),
                   QStringLiteral("Tandem")},
                  {item("Óleo do motor", 0, 250, "OM-15W40", "25 L"), item("Filtro de óleo do motor", 0, 250, "FO-1R0716", "1"),
                   item("Filtro de combustível", 0, 500, "FC-1R0762", "1"), item("Óleo do tandem", 3, 1000, "OT-TDTO", "40 L"),
                   item("Óleo hidráulico", 2, 2000, "OH-AW46", "90 L")}};
    t << TypeSpec{QStringLiteral("Perfuratriz"), QStringLiteral("perfuratriz"), QStringLiteral("PRF"),
                  {QStringLiteral("Motor"), QStringLiteral("Compressor"), QStringLiteral("Sistema hidráulico"),
                   QStringLiteral("Martelo")},
                  {item("Óleo do motor", 0, 250, "OM-15W40", "20 L"), item("Óleo do compressor", 1, 500, "OC-COMP46", "30 L"),
                   item("Filtro separador do compressor", 1, 1000, "FS-3222188", "1"),
                   item("Revisão do martelo", 3, 1000, "", ""), item("Óleo hidráulico", 2, 2000, "OH-AW46", "120 L")}};
    t << TypeSpec{QStringLiteral("Caminhão tanque"), QStringLiteral("caminhao_tanque"), QStringLiteral("CT"),
                  {QStringLiteral("Motor"), QStringLiteral("Câmbio"), QStringLiteral("Diferencial"), QStringLiteral("Bomba d'água")},
                  {item("Óleo do motor", 0, 250, "OM-15W40", "30 L"), item("Filtro de óleo do motor", 0, 250, "FO-A0001802", "1"),
                   item("Filtro de combustível", 0, 500, "FC-A0000902", "1"), item("Óleo do câmbio", 1, 1000, "OC-75W80", "10 L"),
                   item("Vedações da bomba d'água", 3, 1000, "", "")}};
    t << TypeSpec{QStringLiteral("Trator agrícola"), QStringLiteral("trator_agricola"), QStringLiteral("TR"),
                  {QStringLiteral("Motor"), QStringLiteral("Transmissão"), QStringLiteral("Sistema hidráulico"),
                   QStringLiteral("Eixo dianteiro")},
                  {item("Óleo do motor", 0, 250, "OM-15W40", "18 L"), item("Filtro de óleo do motor", 0, 250, "FO-RE504836", "1"),
                   item("Filtro de combustível", 0, 500, "FC-RE533026", "1"), item("Filtro de ar", 0, 500, "FA-RE282286", "1"),
                   item("Óleo da transmissão e hidráulico", 1, 1000, "OT-HYGARD", "70 L"),
                   item("Óleo do eixo dianteiro", 3, 2000, "OE-GL5", "12 L")}};
    t << TypeSpec{QStringLiteral("Colheitadeira de grãos"), QStringLiteral("colheitadeira_de_graos"), QStringLiteral("COL"),
                  {QStringLiteral("Motor"), QStringLiteral("Plataforma"), QStringLiteral("Trilha"),
                   QStringLiteral("Sistema hidráulico")},
                  {item("Óleo do motor", 0, 250, "OM-15W40", "38 L"), item("Filtro de óleo do motor", 0, 250, "FO-DZ101880", "1"),
                   item("Correias da plataforma (inspeção)", 1, 500, "", ""), item("Filtro de combustível", 0, 500, "FC-DZ115861", "2"),
                   item("Óleo da caixa do rotor", 2, 1000, "OR-80W90", "9 L"), item("Óleo hidráulico", 3, 2000, "OH-HYGARD", "95 L")}};
    t << TypeSpec{QStringLiteral("Siladeira"), QStringLiteral("siladeira"), QStringLiteral("SIL"),
                  {QStringLiteral("Motor"), QStringLiteral("Plataforma"), QStringLiteral("Rotor"),
                   QStringLiteral("Sistema hidráulico")},
                  {item("Óleo do motor", 0, 250, "OM-15W40", "40 L"), item("Afiação das facas", 2, 250, "", ""),
                   item("Filtro de combustível", 0, 500, "FC-0011122", "1"), item("Óleo do rotor", 2, 1000, "OR-80W90", "14 L"),
                   item("Óleo hidráulico", 3, 2000, "OH-AW46", "80 L")}};
    t << TypeSpec{QStringLiteral("Retroescavadeira"), QStringLiteral("retroescavadeira"), QStringLiteral("RET"),
                  {QStringLiteral("Motor"), QStringLiteral("Transmissão"), QStringLiteral("Sistema hidráulico"),
                   QStringLiteral("Eixos")},
                  {item("Óleo do motor", 0, 250, "OM-15W40", "15 L"), item("Filtro de óleo do motor", 0, 250, "FO-320-04133", "1"),
                   item("Engraxar articulações", 2, 250, "", ""), item("Filtro de combustível", 0, 500, "FC-320-07394", "1"),
                   item("Óleo da transmissão", 1, 1000, "OT-HP15", "18 L"), item("Óleo hidráulico", 2, 2000, "OH-AW46", "90 L")}};
    // Just three components here, so 2 is the highest index an item of this type may use.
    t << TypeSpec{QStringLiteral("Mini escavadeira"), QStringLiteral("mini_escavadeira"), QStringLiteral("MINI"),
                  {QStringLiteral("Motor"), QStringLiteral("Sistema hidráulico"), QStringLiteral("Material rodante")},
                  {item("Óleo do motor", 0, 250, "OM-15W40", "8 L"), item("Filtro de óleo do motor", 0, 250, "FO-7000742", "1"),
                   item("Tensão das esteiras", 2, 500, "", ""), item("Óleo hidráulico", 1, 1000, "OH-AW46", "40 L")}};
    // The slug is longer than the display name suggests; typeNamed compares it whole, so the
    // template row has to spell it the same way.
    t << TypeSpec{QStringLiteral("Caminhonete"), QStringLiteral("veiculo_caminhonete"), QStringLiteral("CAM"),
                  {QStringLiteral("Motor"), QStringLiteral("Câmbio"), QStringLiteral("Freios"), QStringLiteral("Suspensão")},
                  {item("Óleo do motor", 0, 250, "OM-5W30", "7 L"), item("Filtro de óleo do motor", 0, 250, "FO-90915", "1"),
                   item("Pastilhas de freio (inspeção)", 2, 500, "", ""), item("Óleo do câmbio", 1, 1000, "OC-ATF", "8 L")}};
    t << TypeSpec{QStringLiteral("Rolo compactador"), QStringLiteral("rolo_compactador"), QStringLiteral("ROL"),
                  {QStringLiteral("Motor"), QStringLiteral("Sistema hidráulico"), QStringLiteral("Vibratório"),
                   QStringLiteral("Tambor")},
                  {item("Óleo do motor", 0, 250, "OM-15W40", "14 L"), item("Filtro de combustível", 0, 500, "FC-4700", "1"),
                   item("Óleo do vibratório", 2, 1000, "OV-SAE15", "12 L"), item("Óleo hidráulico", 1, 2000, "OH-AW46", "60 L")}};
    return t;
}

// Returns a reference into the static list behind typeSpecs(), which is why buildFleet may keep
// its address in a machine.
const TypeSpec &typeNamed(const QString &slug)
{
    for (const TypeSpec &t : typeSpecs()) {
        if (t.slug == slug)
            return t;
    }
    // Precondition: the slug is in the list. Q_UNREACHABLE promises the compiler that the loop
    // always returns, so reaching this point is undefined behaviour rather than an error a caller
    // could handle.
    Q_UNREACHABLE();
}

// One row of the fleet table. Plain C strings and enums let the table be constant data; buildFleet
// turns the strings into QString when it copies a row into a machine.
struct Template
{
    const char *slug;
    const char *brand;
    const char *model;
    // Digits only: buildFleet converts it to a number to work out the machine's age and from that
    // its hour meter.
    const char *ano;
    Role role;
    const char *syncType;
    DueStatus due;
    ReadingAge reading;
};

// The fleet of 20, in template order; its positions are the Planted ones.
const Template kTemplates[20] = {
    {"escavadeira_hidraulica", "Caterpillar", "320", "2019", Role::Excavator, "moduleGPRS", DueStatus::FollowUp, ReadingAge::Current},
    {"escavadeira_hidraulica", "Komatsu", "PC200-8", "2016", Role::Excavator, "moduleGPRS", DueStatus::Overdue, ReadingAge::Current},
    {"escavadeira_hidraulica", "Volvo", "EC220D", "2021", Role::Excavator, "stationGPRS", DueStatus::Regular, ReadingAge::Current},
    {"carregadeira_de_rodas", "Caterpillar", "950L", "2020", Role::Loader, "stationWiFi", DueStatus::Attention, ReadingAge::Current},
    {"caminhao_basculante", "Mercedes-Benz", "Axor 3131", "2018", Role::Hauler, "moduleGPRS", DueStatus::Attention, ReadingAge::Current},
    {"caminhao_basculante", "Volvo", "FMX 460", "2020", Role::Hauler, "moduleGPRS", DueStatus::Regular, ReadingAge::Outdated},
    {"caminhao_basculante", "Scania", "G 440", "2017", Role::Hauler, "moduleGPRS", DueStatus::Overdue, ReadingAge::Current},
    {"caminhao_basculante", "Volkswagen", "Constellation 31.330", "2015", Role::Hauler, "moduleGPRS", DueStatus::Regular, ReadingAge::Current},
    {"motoniveladora", "Caterpillar", "140K", "2014", Role::Grader, "stationGPRS", DueStatus::FollowUp, ReadingAge::Current},
    {"perfuratriz", "Epiroc", "FlexiROC T35", "2019", Role::Driller, "moduleGPRS", DueStatus::Regular, ReadingAge::Outdated},
    {"caminhao_tanque", "Mercedes-Benz", "Atego 2426", "2016", Role::WaterTruck, "moduleGPRS", DueStatus::Regular, ReadingAge::Critical},
    {"trator_agricola", "John Deere", "6155J", "2018", Role::Tractor, "moduleGPRS", DueStatus::Overdue, ReadingAge::Current},
    {"trator_agricola", "Massey Ferguson", "MF 6713", "2021", Role::Tractor, "moduleWiFi", DueStatus::Regular, ReadingAge::Current},
    {"trator_agricola", "Valtra", "BH194", "2017", Role::Tractor, "moduleGPRS", DueStatus::Regular, ReadingAge::Outdated},
    {"colheitadeira_de_graos", "John Deere", "S680", "2020", Role::Harvester, "moduleGPRS", DueStatus::Attention, ReadingAge::Current},
    {"siladeira", "Claas", "Jaguar 840", "2019", Role::Harvester, "moduleGPRS", DueStatus::Regular, ReadingAge::Critical},
    {"retroescavadeira", "JCB", "3CX", "2018", Role::StreetWorker, "moduleGPRS", DueStatus::FollowUp, ReadingAge::Current},
    {"mini_escavadeira", "Bobcat", "E35", "2022", Role::StreetWorker, "appData", DueStatus::Regular, ReadingAge::Critical},
    {"veiculo_caminhonete", "Toyota", "Hilux", "2023", Role::Pickup, "moduleGPRS", DueStatus::Regular, ReadingAge::Outdated},
    {"rolo_compactador", "Dynapac", "CA250PD", "2024", Role::StreetWorker, "moduleGPRS", DueStatus::Fresh, ReadingAge::None},
};

} // namespace

// Great-circle distance by the haversine formula. Two equal points give 0, and 0.01 degree of
// latitude on one meridian gives about 1112 m.
double metresBetween(Point a, Point b)
{
    const double dLat = (b.lat - a.lat) * kDeg;
    const double dLon = (b.lon - a.lon) * kDeg;
    // The two cosines shrink the longitude part, as meridians draw together away from the equator:
    // at latitude -23.5 a degree of longitude counts about 0.917 of a degree of latitude. s runs
    // from 0 for the same point to 1 for opposite ones.
    const double s = std::sin(dLat / 2) * std::sin(dLat / 2)
                     + std::cos(a.lat * kDeg) * std::cos(b.lat * kDeg) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return kEarthRadius * 2 * std::atan2(std::sqrt(s), std::sqrt(1 - s));
}

// Interpolates straight in degrees, with f = 0 at a and f = 1 at b; an f outside that range goes
// on beyond the ends. The result is not cleaned.
Point lerp(Point a, Point b, double f)
{
    return {a.lat + (b.lat - a.lat) * f, a.lon + (b.lon - a.lon) * f};
}

// Negative values go south and west. Metres over the radius give radians, then degrees; the
// eastward part divides by the smaller circle at this latitude, so it can't be used at the poles.
// 60 m north is about 0.00054 degree, 60 m east at latitude -23.58 about 0.00059.
Point offsetMetres(Point p, double north, double east)
{
    return {p.lat + north / kEarthRadius / kDeg, p.lon + east / (kEarthRadius * std::cos(p.lat * kDeg)) / kDeg};
}

double cleanCoordinate(double degrees)
{
    qint64 micro = qRound64(degrees * 1e6);
    // Tests the very text positionText writes, so the two must keep the same number of decimals.
    // For degrees the run can only lie in the decimals, and two steps at most clear it: a shift of
    // 14 millionths, about 1.6 m on the ground.
    while (qv::fixedText(double(micro) / 1e6, 6).contains(QLatin1String("00000")))
        micro += 7;
    return double(micro) / 1e6;
}

Point cleanPoint(Point p)
{
    return {cleanCoordinate(p.lat), cleanCoordinate(p.lon)};
}

// Latitude first. For a point from cleanPoint the text holds the exact stored coordinates, as both
// have six decimals.
QString positionText(Point p)
{
    return qv::fixedText(p.lat, 6) + QStringLiteral(", ") + qv::fixedText(p.lon, 6);
}

// Stores the outline twice, as points and as parallel latitude and longitude lists in which index
// i is the same corner. Build a new Area rather than edit vertices, or the two forms part ways.
Area Area::of(const QList<Point> &vertices)
{
    Area a;
    a.vertices = vertices;
    for (const Point &v : vertices) {
        a.polygon.lat << v.lat;
        a.polygon.lng << v.lon;
    }
    return a;
}

BoundBoxLimits Area::box() const
{
    // Starts with the limits inside out, so the first vertex replaces all four. An area without
    // vertices keeps this inverted box.
    const double far = std::numeric_limits<double>::max();
    BoundBoxLimits b{far, -far, far, -far};
    for (const Point &v : vertices) {
        b.minLng = std::min(b.minLng, v.lon);
        b.maxLng = std::max(b.maxLng, v.lon);
        b.minLat = std::min(b.minLat, v.lat);
        b.maxLat = std::max(b.maxLat, v.lat);
    }
    return b;
}

// Draws from the bounding box until a point falls inside, which spreads points evenly even over a
// concave outline. In the U-shaped farm the notch is about 18% of the box, so roughly that share
// of draws is repeated. The area must have an interior, as the loop ends in no other way. The
// number of draws taken from rng varies, and the point is not cleaned.
Point Area::randomPoint(Random &rng) const
{
    const BoundBoxLimits b = box();
    for (;;) {
        const Point p{rng.uniform(b.minLat, b.maxLat), rng.uniform(b.minLng, b.maxLng)};
        if (contains(p))
            return p;
    }
}

// Picks the city with the nearest centre, not the one whose limits hold the point. The barn, for
// one, is about 2.5 km from Araçoiaba da Serra and 14 km from Sorocaba. The list must not be
// empty, and on a tie the earlier city wins.
QString World::cityOf(Point p) const
{
    const City *best = &cities.first();
    double bestDistance = metresBetween(p, best->centre);
    for (const City &c : cities) {
        const double d = metresBetween(p, c.centre);
        if (d < bestDistance) {
            best = &c;
            bestDistance = d;
        }
    }
    return best->text;
}

// The seed and createdMs affect the fence keys alone; the geography is constant.
World buildWorld(std::uint64_t seed, qint64 createdMs)
{
    World w;
    w.cities = {{QStringLiteral("Votorantim;SP"), {-23.5446, -47.4388}},
                {QStringLiteral("Sorocaba;SP"), {-23.5015, -47.4526}},
                {QStringLiteral("Araçoiaba da Serra;SP"), {-23.5053, -47.6141}},
                {QStringLiteral("Salto de Pirapora;SP"), {-23.6474, -47.5715}}};

    // A stream of its own, so that adding a fence takes no draws away from the machines, whose
    // streams carry another label.
    Random keys = Random::stream(seed, 0xfe7ce);
    // Appends a fence and returns its index, which World keeps in place of a pointer. Removing or
    // reordering entries in fences afterwards would leave those indexes pointing at the wrong
    // fence.
    auto fence = [&](const char *name, FenceKind kind, const char *descr, Area a, bool active) {
        Fence f;
        // The size is read before the append, so it is this fence's own index: the times handed to
        // pushKey are createdMs, then 97001 ms later, then 194002 ms later. Declaring the fences
        // in another order would give them other keys.
        f.key = pushKey(createdMs + w.fences.size() * 97001, keys);
        f.name = QString::fromUtf8(name);
        f.kind = kind;
        f.descr = QString::fromUtf8(descr);
        f.area = std::move(a);
        f.active = active;
        w.fences << f;
        return int(w.fences.size() - 1);
    };
    w.quarrySite = fence("Pedreira Itapeva", FenceKind::Site, "Área licenciada da pedreira de calcário",
                         area({{-23.5843, -47.4682}, {-23.5838, -47.4571}, {-23.5902, -47.4549}, {-23.5949, -47.4598},
                               {-23.5937, -47.4688}}),
                         true);
    // The extraction front reaches past the site's northern limit: the two fences overlap.
    w.quarryFront = fence("Frente de lavra Norte", FenceKind::OperationArea, "Bancadas em desmonte",
                          area({{-23.5819, -47.4662}, {-23.5816, -47.4598}, {-23.5871, -47.4592}, {-23.5874, -47.4657}}),
                          true);
    w.crusherSite = fence("Central de Britagem Votorantim", FenceKind::Site, "Britador, pátio de estoque e oficina",
                          area({{-23.5548, -47.4472}, {-23.5546, -47.4431}, {-23.5581, -47.4428}, {-23.5584, -47.4470}}),
                          true);
    // A U around the farmyard: the barn stands in the notch, outside the fence.
    w.farmSite = fence("Fazenda Boa Vista", FenceKind::Site, "Lavouras de milho e pastagem",
                       area({{-23.5050, -47.5990}, {-23.5050, -47.5930}, {-23.5122, -47.5930}, {-23.5122, -47.5870},
                             {-23.5050, -47.5870}, {-23.5050, -47.5810}, {-23.5180, -47.5810}, {-23.5180, -47.5990}}),
                       true);
    // Lies wholly within the eastern arm of the farm's U, so a machine on this plot is inside two
    // fences at once.
    w.farmPlot = fence("Talhão 3 - Milho", FenceKind::OperationArea, "Colheita de milho safrinha",
                       area({{-23.5058, -47.5866}, {-23.5058, -47.5816}, {-23.5172, -47.5816}, {-23.5172, -47.5866}}),
                       true);
    // Inactive, but still in the list: code that loops over fences meets it and has to look at the
    // flag if it matters there.
    w.roadFence = fence("Obra Rodovia Raposo Tavares", FenceKind::Site, "Obra encerrada",
                        area({{-23.5285, -47.4980}, {-23.5285, -47.4915}, {-23.5320, -47.4915}, {-23.5320, -47.4980}}),
                        false);

    // A bare area, not a fence: it has no key and does not appear in fences.
    w.streetWorks = area({{-23.5425, -47.4420}, {-23.5425, -47.4370}, {-23.5460, -47.4370}, {-23.5460, -47.4420}});

    w.quarryWorkshop = cleanPoint({-23.5915, -47.4640});
    w.quarryGateInside = cleanPoint({-23.5915, -47.4580});
    w.crusherParking = cleanPoint({-23.5552, -47.4440});
    w.crusherStockpile = cleanPoint({-23.5560, -47.4458});
    w.crusherGateInside = cleanPoint({-23.5576, -47.4452});
    // In the middle of the notch, about 300 m from the fence on either side, so a machine parked
    // here is outside the farm.
    w.farmBarn = cleanPoint({-23.5075, -47.5900});
    // About 80 m west of the street works, so its machines rest outside the area they work in.
    w.streetDepot = cleanPoint({-23.5441, -47.4428});
    // Runs entirely outside both sites, from just south of the crusher fence to just east of the
    // quarry's. The crusher gate point is due north of the first point, with the fence line
    // between them.
    for (const Point &p : {Point{-23.5592, -47.4452}, Point{-23.5640, -47.4462}, Point{-23.5700, -47.4480},
                           Point{-23.5790, -47.4498}, Point{-23.5890, -47.4515}, Point{-23.5935, -47.4560}})
        w.crusherToQuarry << cleanPoint(p);
    // Starts at the point where crusherToQuarry ends, so the two paths can be joined. The last leg
    // comes down to the barn through the open side of the notch and crosses no farm line.
    for (const Point &p : {Point{-23.5935, -47.4560}, Point{-23.5700, -47.4800}, Point{-23.5302, -47.4947},
                           Point{-23.5150, -47.5500}, Point{-23.5040, -47.5900}, Point{-23.5075, -47.5900}})
        w.quarryToFarm << cleanPoint(p);
    return w;
}

// Built on the first call and kept until the program ends. The list must stay unchanged, because
// every Machine::type points into it.
const QList<TypeSpec> &typeSpecs()
{
    static const QList<TypeSpec> specs = makeTypeSpecs();
    return specs;
}

// Machine i draws from its own stream, so a larger count leaves the drawn values of the earlier
// machines as they were; only the digits in their identification can change.
QList<Machine> buildFleet(const World &world, int count, std::uint64_t seed, qint64 periodStartMs)
{
    QList<Machine> fleet;
    // Last number given out per prefix; a prefix seen for the first time starts from 0, so its
    // first machine gets 1.
    QHash<QString, int> numbers;
    for (int i = 0; i < count; ++i) {
        // Beyond 20 machines the table repeats: machine 24 uses row 4 again.
        const Template &t = kTemplates[i % 20];
        // The draws below depend on their order: a new one placed ahead of others changes the
        // values that follow for every machine.
        Random rng = Random::stream(seed, 0xf1ee7, quint64(i));
        Machine m;
        m.index = i;
        m.type = &typeNamed(QString::fromUtf8(t.slug));
        const int number = ++numbers[m.type->prefix];
        // Two digits up to 180 machines, three beyond. The numbering runs on across groups: the
        // haulers in rows 4 to 7 become CB-01 to CB-04, and machine 24 is CB-05. The width is a
        // minimum, so a longer number is not cut.
        m.identification = QStringLiteral("%1-%2").arg(m.type->prefix).arg(number, count > 20 * 9 ? 3 : 2, 10, QLatin1Char('0'));
        m.equiID = normalizeEquiID(m.identification);
        m.brand = QString::fromUtf8(t.brand);
        m.model = QString::fromUtf8(t.model);
        m.ano = QString::fromUtf8(t.ano);
        m.role = t.role;
        m.moduleId = QStringLiteral("TS%1").arg(1001 + i, 4, 10, QLatin1Char('0'));
        m.syncType = QString::fromUtf8(t.syncType);
        m.due = t.due;
        m.readingAge = t.reading;
        const int age = 2024 - m.ano.toInt();
        // About 1650 hours for each year up to 2024 plus a random share, to two decimals. A 2019
        // machine has 5 x 1650 = 8250 and starts between 8290 and 9150 hours; one from 2024 or
        // later starts between 40 and 900.
        m.hmAtStart = std::round((std::max(age, 0) * 1650.0 + rng.uniform(40.0, 900.0)) * 100.0) / 100.0;
        // At least 40 and under 321 days before the period, at a random second of the day, so the
        // module is already fitted when the data begins.
        m.installedMs = periodStartMs - qint64(rng.between(40, 320)) * 86400000LL - rng.between(0, 86399) * 1000LL;

        const Area &quarry = world.fences.at(world.quarrySite).area;
        const Area &front = world.fences.at(world.quarryFront).area;
        const Area &farm = world.fences.at(world.farmSite).area;
        const Area &plot = world.fences.at(world.farmPlot).area;
        // Sets home, parking and speed for every role. Haulers and pickups get no work area here,
        // so code that uses workArea has to check the role first. There is no default, which lets
        // the compiler warn about a role left out.
        switch (m.role) {
        case Role::Excavator:
        case Role::Driller: {
            // A small patch of the front, where it digs (or drills) all period long; the patch lies
            // on one side of every fence line, so that digging in place crosses none.
            Point centre;
            for (int tries = 0; tries < 1000; ++tries) {
                // Tries 120 m squares around random points of the front. Where the site's northern
                // limit cuts through a square, two corners may be inside and two outside; that
                // counts as 2 and a new centre is drawn. After 1000 tries the last square stands.
                centre = front.randomPoint(rng);
                // Corners in the order north-west, north-east, south-east, south-west, so that the
                // outline does not cross itself.
                m.workArea = Area::of({cleanPoint(offsetMetres(centre, 60, -60)), cleanPoint(offsetMetres(centre, 60, 60)),
                                       cleanPoint(offsetMetres(centre, -60, 60)), cleanPoint(offsetMetres(centre, -60, -60))});
                bool oneSide = true;
                for (const Fence &f : world.fences) {
                    int inside = 0;
                    for (const Point &corner : m.workArea.vertices)
                        inside += f.area.contains(corner) ? 1 : 0;
                    // Either no corner or all four may be inside. One fence that fails the test
                    // rules out the square, whatever the later ones say.
                    oneSide = oneSide && (inside == 0 || inside == 4);
                }
                if (oneSide)
                    break;
            }
            m.home = m.parking = cleanPoint(centre);
            m.speedKmh = m.role == Role::Excavator ? 2.5 : 1.5;
            break;
        }
        case Role::Loader:
        case Role::Grader:
        case Role::WaterTruck:
            m.workArea = quarry;
            m.home = m.parking = cleanPoint(offsetMetres(world.quarryWorkshop, rng.uniform(-25, 25), rng.uniform(-25, 25)));
            m.speedKmh = m.role == Role::Loader ? 11.0 : m.role == Role::Grader ? 8.0 : 20.0;
            break;
        case Role::Hauler:
            // The crusher's nearest fence line is about 62 m from the parking point, so a shift of
            // up to 30 m each way keeps every hauler inside the fence.
            m.home = m.parking = cleanPoint(offsetMetres(world.crusherParking, rng.uniform(-30, 30), rng.uniform(-30, 30)));
            m.speedKmh = 38.0;
            break;
        case Role::Tractor:
            m.workArea = farm;
            m.home = m.parking = cleanPoint(offsetMetres(world.farmBarn, rng.uniform(-20, 20), rng.uniform(-20, 20)));
            m.speedKmh = 9.0;
            break;
        case Role::Harvester:
            // The Planted constants are rows of the template table, so the index is reduced to its
            // row before comparing; the same row in each group of 20 gets the plot.
            m.workArea = (i % 20) == Planted::nightHarvest ? plot : farm;
            m.home = m.parking = cleanPoint(offsetMetres(world.farmBarn, rng.uniform(-20, 20), rng.uniform(-20, 20)));
            m.speedKmh = 6.0;
            break;
        case Role::StreetWorker:
            m.workArea = world.streetWorks;
            m.home = m.parking = cleanPoint(offsetMetres(world.streetDepot, rng.uniform(-15, 15), rng.uniform(-15, 15)));
            m.speedKmh = 4.0;
            break;
        case Role::Pickup:
            m.home = m.parking = cleanPoint(offsetMetres(world.crusherParking, rng.uniform(-15, 15), rng.uniform(-15, 15)));
            m.speedKmh = 55.0;
            break;
        }
        fleet << m;
    }
    // Each hauler loads at an excavator of its own group of 20.
    for (Machine &m : fleet) {
        if (m.role != Role::Hauler)
            continue;
        // The first index of the machine's group: 27 - 7 = 20.
        const int base = m.index - m.index % 20;
        // Relies on rows 0 and 1 of the table being excavators. Haulers in rows before nightHauler
        // go to the first, that row and later ones to the second, so machine 24 is paired with 20
        // or 21. Both stand ahead of the hauler rows, so even a group cut short has them.
        const int excavator = base + ((m.index % 20) < Planted::nightHauler ? 0 : 1);
        if (excavator < fleet.size())
            m.partner = excavator;
    }
    return fleet;
}

} // namespace demo
