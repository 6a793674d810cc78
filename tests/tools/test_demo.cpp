// The demo customer as the provisioning tool builds it, read back the way the console reads it:
// signed in as the demo's user, through the data-access functions.

#include "functions/app_host.h"
#include "functions/database_read_default.h"
#include "functions/database_read_win.h"
#include "functions/document_records.h"
#include "functions/drovikaIoTFunctions/fun_main_maintPreventive.h"
#include "functions/filter_tables.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_geo.h"
#include "functions/utils_functions_types.h"
#include "screens/drovikaIoT/main_opUltReg.h"

#include "support/test_support.h"

#include "demo_world.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/json.h>
#include <qv/settings.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace {

using qv::RecordMap;
using qv::Value;

// The customer id the tool uses when no `--customer` is given, since the arguments below pass
// none. The collection paths spelled out as `customerData/demo/...` further down repeat it, so a
// change here must reach them too.
const QString kCustomer = QStringLiteral("demo");
// Ten calendar days ending on 14 March, so the data starts on 5 March; `firstMs()` and `untilMs()`
// repeat these two ends and must move with them. The same-seed test looks up `--seed` in this list
// and replaces the element after it, so the flag and its value must stay separate, adjacent
// entries.
const QStringList kDemoArguments{QStringLiteral("demo"), QStringLiteral("--days"), QStringLiteral("10"),
                                 QStringLiteral("--seed"), QStringLiteral("7"), QStringLiteral("--until"),
                                 QStringLiteral("2025-03-14T15:30")};

struct ToolRun
{
    int code = -1;
    QString out;
    QString err;
};

QString tool()
{
    return qvtest::binDir() + QStringLiteral("/quorvane-admin");
}

// Runs the tool to its end and returns the exit code with both output streams in full. The call
// blocks, so whatever the tool writes to its store is there when it returns. `input` becomes the
// tool's standard input, which is how the password prompt is answered.
ToolRun runTool(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(tool(), args);
    p.waitForStarted();
    p.write(input);
    // Ends the tool's standard input once `input` is written, so a prompt reads its line and then
    // end of file instead of waiting for more.
    p.closeWriteChannel();
    // Up to five minutes (300000 ms), because building ten days of data for the whole fleet
    // happens inside this call.
    p.waitForFinished(300000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// The end of the demo's data, the same instant as `--until` in the arguments. It is also the fixed
// clock of this program, so every age the tests compute is measured from here and does not depend
// on the day they run.
qint64 untilMs()
{
    return QDateTime(QDate(2025, 3, 14), QTime(15, 30), qv::Clock::localZone()).toMSecsSinceEpoch();
}

// Local midnight of the first of the ten days: 14 - 10 + 1 = 5 March. Together with `untilMs()` it
// bounds the period the reads ask for, in milliseconds, while the records' own `DT` is in seconds.
qint64 firstMs()
{
    return QDateTime(QDate(2025, 3, 5), QTime(0, 0), qv::Clock::localZone()).toMSecsSinceEpoch();
}

// Trimming drops the line end around the value, which would otherwise become part of the password
// or the email at sign-in.
QString readText(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll()).trimmed();
}

// The demo store of this program, built once and signed in as its administrative user.
struct DemoStore
{
    // Declared first so that it is destroyed last: the engine, the last member, lets go of its
    // store file before the directory holding that file is removed.
    QTemporaryDir dir;
    ToolRun built;
    QString store;
    QString email;
    QString password;
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> engine;
};

// Returns the pointer by reference, so `demoStore()` can set it and `closeDemo()` can clear it
// through the same call. Null means that no demo is built at the moment.
DemoStore *&instance()
{
    static DemoStore *s = nullptr;
    return s;
}

// Runs as a Qt post routine, when the application object is destroyed. The apps go first because
// they are signed in on the store that the next line releases. Clearing the pointer keeps a later
// `demoStore()` from returning a deleted object.
void closeDemo()
{
    qv::cloud::CloudApp::deleteAllApps();
    delete instance();
    instance() = nullptr;
}

// Builds the store with the tool on the first call and returns the same one afterwards. The steps
// build on each other: the tool writes the store and the two text files, settings, preferences and
// clock are put in place, and only then do the apps open the store and sign in.
DemoStore &demoStore()
{
    if (instance())
        return *instance();
    auto *s = new DemoStore;
    instance() = s;
    qAddPostRoutine(closeDemo);
    s->store = s->dir.filePath(QStringLiteral("store.sqlite"));
    // The result is kept rather than checked here, as this function has no test of its own to
    // fail. The sign-in test asserts the exit code and prints the tool's error text.
    s->built = runTool(QStringList{QStringLiteral("--store"), s->store} + kDemoArguments
                       + QStringList{QStringLiteral("--password-file"), s->dir.filePath(QStringLiteral("password.txt")),
                                     QStringLiteral("--login-file"), s->dir.filePath(QStringLiteral("login.txt"))});
    s->email = readText(s->dir.filePath(QStringLiteral("login.txt")));
    s->password = readText(s->dir.filePath(QStringLiteral("password.txt")));

    // The settings must name this store before any app is initialised. The outbox and the
    // preferences also go into the temporary directory, so a run leaves the user's own files
    // alone.
    qv::InstallationSettings settings;
    settings.storePath = s->store;
    settings.outboxPath = s->dir.filePath(QStringLiteral("outbox"));
    qv::InstallationSettings::setInstance(settings);
    UserPreferences::openAt(s->dir.filePath(QStringLiteral("prefs.json")));
    // Set before the store is opened and the users sign in, so that nothing from here on sees the
    // real date, which lies far outside the demo's period.
    qv::Clock::setFixedNow(untilMs());
    s->engine = qv::cloud::embedded::EmbeddedStore::open(s->store);
    qvtest::await(s->engine->ready());
    // The console works with two named apps, and each needs its own sign-in on the same store file
    // with the same account.
    for (const QString &name : {qv::cloud::kWindowsAppName, qv::cloud::kDefaultAppName}) {
        auto app = qvtest::await(qv::cloud::CloudApp::initializeApp(name, RecordMap{{QStringLiteral("storePath"), s->store}}));
        qvtest::await(app->auth()->signInWithEmailAndPassword(s->email, s->password));
    }
    // Comes after both sign-ins because it concerns the signed-in user; the first test then finds
    // `bid`, `type` and `usrGp` among the preferences.
    qvtest::await(savePref());
    return *s;
}

// Every test of this fixture reads the one shared store, while `read` and `tree` are new for each
// test. The tests must therefore leave the data as they find it: a write in one would change the
// counts in another and break the byte comparison of the same-seed test.
class Demo : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { demoStore(); }
    DemoStore &s = demoStore();
    DrovikaIoTRead read;
    DrovikaIoTReadWin tree;
};

// A record may lack the field or carry it as null, and neither is an event. Both `siteEvent` and
// `operEvent` are tested this way, as one record can hold either or both.
bool isEvent(const RecordMap &r, const QString &field)
{
    return r.contains(field) && !r.value(field).isNull();
}

// A fence in the form the geometry functions take. `type` 0 is matched with a record's `site`
// field and 1 with its `oper` field. `polygon` keeps latitudes and longitudes in parallel lists,
// built from `vertices`.
struct FenceArea
{
    QString name;
    qint64 type = 0;
    FencePolygon polygon;
    qv::ValueList vertices;
};

QList<FenceArea> fencesOf(const RecordMap &docs)
{
    QList<FenceArea> out;
    for (const auto &e : docs) {
        FenceArea f;
        f.name = e.value[QStringLiteral("name")].toString();
        f.type = e.value[QStringLiteral("type")].toInt();
        for (const Value &p : e.value[QStringLiteral("geoJSON")].toList()) {
            const qv::GeoPoint g = p.toGeoPoint();
            // The stored corners are geographic points, while `fencePolygonFrom` is given maps
            // with `lat` and `lng`, so each corner is rewritten before the polygon is built.
            f.vertices << RecordMap{{QStringLiteral("lat"), g.latitude}, {QStringLiteral("lng"), g.longitude}};
        }
        f.polygon = fencePolygonFrom(f.vertices);
        out << f;
    }
    return out;
}

// Tests the real outline with the console's own ray casting, so a point in the notch of a concave
// fence counts as outside. Compare `inBoxOf`, which only looks at the surrounding rectangle.
bool containsPoint(const FenceArea &f, const RecordMap &record)
{
    const qv::GeoPoint g = record.value(QStringLiteral("GL")).toGeoPoint();
    return isPointInPolygonRayCasting(f.polygon, g.latitude, g.longitude);
}

// Every log record of the period, per module in time order.
QHash<QString, QList<RecordMap>> logByModule(const DrovikaIoTRead &read, const QStringList &modules)
{
    // Reads one module at a time and sorts by `DT`, because the tests compare neighbouring records
    // and the read returns a map ordered by key. A module without records still gets an entry,
    // with an empty list.
    QHash<QString, QList<RecordMap>> out;
    for (const QString &m : modules) {
        QList<RecordMap> records;
        for (const auto &e : qvtest::await(read.getOnceLogDataByKey(m, firstMs(), untilMs())))
            records << e.value.toMap();
        std::sort(records.begin(), records.end(), [](const RecordMap &a, const RecordMap &b) {
            return a.value(QStringLiteral("DT")).toInt() < b.value(QStringLiteral("DT")).toInt();
        });
        out.insert(m, records);
    }
    return out;
}

// Takes the module id from the part of each history key before the first dash: a key `TS1005-x`
// gives `TS1005`. A module with several history entries is listed once, in the order of its first
// key.
QStringList moduleIds(const RecordMap &history)
{
    QStringList ids;
    for (const auto &e : history) {
        const QString id = e.key.section(QLatin1Char('-'), 0, 0);
        if (!ids.contains(id))
            ids << id;
    }
    return ids;
}

// The calendar day in the console's zone, as ISO text that can be compared directly. Taking the
// day in UTC could put an evening or early-morning record on the neighbouring date.
QString localDay(qint64 seconds)
{
    return qv::Clock::localFromSeconds(seconds).date().toString(Qt::ISODate);
}

TEST_F(Demo, ItsUsersSignInWithTheWrittenPassword)
{
    // The only place where the exit code of the shared build is checked. It is an assertion so
    // that a failed build ends the test with the tool's own error text, not with a row of
    // unrelated mismatches.
    ASSERT_EQ(s.built.code, 0) << s.built.err.toStdString();
    EXPECT_EQ(s.email, QStringLiteral("gestor@example.com"));
    EXPECT_GE(s.password.size(), 12);
    // The password file must be readable by its owner and closed to group and others, for reading
    // and for writing.
    const auto permissions = QFileInfo(s.dir.filePath(QStringLiteral("password.txt"))).permissions();
    EXPECT_TRUE(permissions & QFileDevice::ReadOwner);
    EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));
    EXPECT_FALSE(s.built.out.contains(s.password)) << "the password went to the output although it is in a file";
    EXPECT_TRUE(s.built.out.contains(QStringLiteral("operador@example.com")));

    EXPECT_EQ(UserPreferences::instance().getString(QStringLiteral("bid")), kCustomer);
    EXPECT_EQ(UserPreferences::instance().value(QStringLiteral("type")).displayText(), QStringLiteral("0"));
    EXPECT_EQ(UserPreferences::instance().getString(QStringLiteral("usrGp")), QStringLiteral("0;Administrativo"));
    const RecordMap info = qvtest::await(tree.getInfoDataWin());
    EXPECT_EQ(info.value(QStringLiteral("efFormat")), Value(qv::ValueList{70, 60}));
    EXPECT_EQ(info.value(QStringLiteral("evDisp")), Value(0));
    const RecordMap regime = qvtest::await(tree.getStdRegTrabWin());
    EXPECT_EQ(regime.value(QStringLiteral("monday")).toString(), QStringLiteral("07:00-17:00"));
    EXPECT_EQ(regime.value(QStringLiteral("saturday")).toString(), QStringLiteral("07:00-12:00"));
    // A day without work has no entry at all, in contrast to Saturday's shorter one.
    EXPECT_FALSE(regime.contains(QStringLiteral("sunday")));

    // The operational user signs in too, with the same password.
    auto store = qv::cloud::embedded::EmbeddedStore::open(s.store);
    qvtest::await(store->ready());
    // The users are read through the administrative database and searched as JSON text, because
    // their ids are new in each build and cannot be used as paths. The two fragments belong to the
    // operational user: the administrative one has group `0` and type 0.
    const QString users = qv::toJson(qvtest::await(store->adminRealtimeDatabase()->ref(QStringLiteral("usr")).get()).value);
    EXPECT_TRUE(users.contains(QStringLiteral("\"usrGp\":\"2;Operação\"")));
    EXPECT_TRUE(users.contains(QStringLiteral("\"type\":1")));
}

TEST_F(Demo, EveryModuleHistoryEntryResolvesToAnEquipment)
{
    const RecordMap history = qvtest::await(tree.getAllModuleHistWin());
    const RecordMap equipment = qvtest::await(tree.getAllEquiWin());
    ASSERT_EQ(equipment.size(), 20);
    QHash<QString, QList<qint64>> timesByEquipment;
    int atZero = 0;
    for (const auto &e : history) {
        const QString fleetid = e.value[QStringLiteral("fleetid")].toString();
        // Equipment is keyed by the normalised id, while `control` keeps the id as the history
        // writes it. Both directions are checked, so a dashboard can go from a history entry to
        // its equipment and show the original spelling.
        EXPECT_TRUE(equipment.contains(normalizeEquiID(fleetid))) << e.key.toStdString();
        EXPECT_EQ(equipment.value(normalizeEquiID(fleetid))[QStringLiteral("control")].toString(), fleetid);
        // A missing timestamp reads as -1, so it cannot pass for the single entry that is really
        // at 0.
        const qint64 t = e.value[QStringLiteral("timestamp")].toInt(-1);
        atZero += t == 0 ? 1 : 0;
        timesByEquipment[fleetid] << t;
    }
    EXPECT_EQ(atZero, 1);
    // One equipment changed its module inside the period.
    int changed = 0;
    // An equipment counts as changed when it has exactly two history entries, one of them strictly
    // inside the period and neither at 0. Times of 1 February and 9 March count; 0 and 9 March do
    // not, nor do two entries that both lie before 5 March.
    for (const auto &times : std::as_const(timesByEquipment)) {
        changed += std::count_if(times.cbegin(), times.cend(), [](qint64 t) { return t > firstMs() && t < untilMs(); })
                           == 1 && times.size() == 2 && !times.contains(0)
                       ? 1
                       : 0;
    }
    EXPECT_EQ(changed, 1);

    // Every active module of the registry has history, so every dashboard row finds its equipment.
    const ModuleFleetIndex index = qvtest::await(moduleEquipamentNormalize(untilMs()));
    // Follows the dashboard's path for each module: the registry must return its data, and the
    // index built for the end of the period must have a fleet entry under its id.
    for (const QString &id : moduleIds(history)) {
        const RecordMap module = qvtest::await(read.getModuleData(id));
        ASSERT_FALSE(module.isEmpty()) << id.toStdString();
        EXPECT_TRUE(index.fleetByTime.contains(id)) << id.toStdString();
    }
    EXPECT_EQ(index.fleetIds.size(), 20);
}

TEST_F(Demo, TypesBrandsAndModelsAreThoseOfTheShippedAssets)
{
    const EquipmentTypeSynonyms synonyms = qvtest::await(loadEquipmentTypeSynonyms());
    QFile brandsFile(AppHost::assetPath(QStringLiteral("typeEquiData/typeBrands.json")));
    ASSERT_TRUE(brandsFile.open(QIODevice::ReadOnly)) << brandsFile.fileName().toStdString();
    const QJsonObject brands = QJsonDocument::fromJson(brandsFile.readAll()).object();

    const RecordMap types = qvtest::await(tree.getAllTypeEquiWin());
    QSet<QString> typeNames, seenBrands;
    for (const auto &e : types)
        typeNames << e.value[QStringLiteral("name")].toString();
    for (const auto &e : qvtest::await(tree.getAllModuleHistWin())) {
        // Free type names are first reduced to the slug shared by the asset files. From there the
        // check goes down one level at a time: slug to the brands key, brand within that key, then
        // model within the brand.
        const QString slug = parseStandardTypeEqui(synonyms, e.value[QStringLiteral("typeEqui")].toString());
        ASSERT_FALSE(slug.isEmpty()) << e.value[QStringLiteral("typeEqui")].toString().toStdString();
        QString key;
        // The brands file is keyed by type names, not by slugs, so each key is converted and
        // compared. An empty `key` afterwards means that the file has no such type.
        for (auto it = brands.begin(); it != brands.end(); ++it) {
            if (typeSlug(it.key()) == slug)
                key = it.key();
        }
        ASSERT_FALSE(key.isEmpty()) << slug.toStdString();
        const QString brand = e.value[QStringLiteral("brand")].toString();
        EXPECT_TRUE(brands.value(key).toArray().contains(brand)) << brand.toStdString();
        QFile modelsFile(AppHost::assetPath(QStringLiteral("typeEquiData/models/") + slug + QStringLiteral(".json")));
        ASSERT_TRUE(modelsFile.open(QIODevice::ReadOnly)) << slug.toStdString();
        // The file of a type holds an object `brands`, in which each brand has an array of model
        // names. A missing level yields an empty array, so the check below fails instead of
        // stopping the program.
        const QJsonArray models = QJsonDocument::fromJson(modelsFile.readAll()).object().value(QStringLiteral("brands")).toObject().value(brand).toArray();
        EXPECT_TRUE(models.contains(e.value[QStringLiteral("model")].toString())) << slug.toStdString();
        seenBrands << brand;
    }
    EXPECT_GE(seenBrands.size(), 10);
    // The customer's type names are recognised as the same types (preventive-model lookups).
    for (const QString &name : std::as_const(typeNames)) {
        // This type is exempt: the loop requires nothing of its lookup, while every other
        // registered name must resolve.
        if (name != QStringLiteral("Guindaste")) {
            EXPECT_FALSE(qvtest::await(parseNormalizeTypeEqui(name)).isEmpty()) << name.toStdString();
        }
    }
    EXPECT_GE(typeNames.size(), 10);
}

// True inside or on the edge of the rectangle around the fence. This is the looser test that exits
// need, since the record an exit is made from may lie in the box but outside the outline. The
// polygon must have at least one corner, as the minimum and maximum are dereferenced.
bool inBoxOf(const FenceArea &f, const RecordMap &record)
{
    const qv::GeoPoint g = record.value(QStringLiteral("GL")).toGeoPoint();
    const auto [minLat, maxLat] = std::minmax_element(f.polygon.lat.cbegin(), f.polygon.lat.cend());
    const auto [minLng, maxLng] = std::minmax_element(f.polygon.lng.cbegin(), f.polygon.lng.cend());
    return g.latitude >= *minLat && g.latitude <= *maxLat && g.longitude >= *minLng && g.longitude <= *maxLng;
}

// The events are those of the console's presence rule: an entry where a module's record inside a
// fence follows its previous record in the fence's box by a rise of the hour meter, the exit of
// the presence before it made a minute earlier than that previous record.
TEST_F(Demo, FenceEventsLieInsideTheirFencesAndAlternate)
{
    const QList<FenceArea> fences = fencesOf(qvtest::await(read.getActiveFence()));
    ASSERT_GE(fences.size(), 3);
    // Holds pointers into `fences`, which must therefore outlive this map and stay unchanged while
    // it is used.
    QHash<QString, const FenceArea *> byName;
    for (const FenceArea &f : fences)
        byName.insert(f.name, &f);

    const RecordMap events = qvtest::await(read.getFenceEvents(firstMs(), untilMs()));
    QSet<qint64> codes;
    QHash<QString, QList<RecordMap>> perModule;
    for (const auto &e : events) {
        const RecordMap r = e.value.toMap();
        // Each row ties an event field to the field naming its fence and to the fence type it
        // belongs to. Both rows are tried on every record, because one record can carry a site
        // event and an operation event at once.
        for (const auto &[event, name, type] : {std::tuple{QStringLiteral("siteEvent"), QStringLiteral("site"), 0},
                                                std::tuple{QStringLiteral("operEvent"), QStringLiteral("oper"), 1}}) {
            if (!isEvent(r, event))
                continue;
            codes << r.value(event).toInt();
            const FenceArea *f = byName.value(r.value(name).toString());
            ASSERT_NE(f, nullptr) << "an event names no active fence: " << e.key.toStdString();
            EXPECT_EQ(f->type, type);
            // The last two digits tell the direction: 201 and 301 are entries, 202 and 302 exits.
            // The hundreds separate sites from operation areas.
            const bool entry = r.value(event).toInt() % 100 == 1;
            if (entry)
                EXPECT_TRUE(containsPoint(*f, r)) << e.key.toStdString() << " lies outside " << f->name.toStdString();
            else
                EXPECT_TRUE(inBoxOf(*f, r)) << e.key.toStdString() << " lies outside the box of " << f->name.toStdString();
        }
        perModule[r.value(QStringLiteral("TL")).toString()] << r;
    }
    // Equality with the full set does two jobs: no other code occurs, and all four kinds are
    // present, so the checks in the loop did run for each of them.
    EXPECT_EQ(codes, (QSet<qint64>{201, 202, 301, 302}));

    // Per module and fence, in the order of the records they were made from, an exit comes only
    // when the module enters again: the entry follows it, and its last presence has none. Exits
    // set on a report that shares their id hide that report's own event, so they are left out.
    const auto madeFrom = [](const RecordMap &r, bool entry) {
        // Undoes the minute by which an exit is set back, giving the time of the record behind it.
        // With a presence whose last record is at 1000, the exit is stored at 940 and sorts at
        // 1000 again; the next entry, at 1300, keeps its own time.
        return r.value(QStringLiteral("DT")).toInt() + (entry ? 0 : 60);
    };
    int exits = 0;
    for (auto it = perModule.begin(); it != perModule.end(); ++it) {
        for (const auto &[event, name] : {std::pair{QStringLiteral("siteEvent"), QStringLiteral("site")},
                                          std::pair{QStringLiteral("operEvent"), QStringLiteral("oper")}}) {
            QHash<QString, QList<std::pair<qint64, bool>>> byFence;
            for (const RecordMap &r : std::as_const(*it)) {
                if (!isEvent(r, event))
                    continue;
                const bool entry = r.value(event).toInt() % 100 == 1;
                if (!entry && !isFenceExitRecord(r))
                    continue;
                // The second value is true for an exit. At equal times the pair ordering puts
                // false first, so a presence of a single record at 1000 sorts as entry then exit,
                // not the other way round.
                byFence[r.value(name).toString()] << std::pair{madeFrom(r, entry), !entry};
            }
            for (auto f = byFence.begin(); f != byFence.end(); ++f) {
                std::sort(f->begin(), f->end());
                for (qsizetype i = 0; i < f->size(); ++i) {
                    if (!f->at(i).second)
                        continue;
                    ++exits;
                    // Each exit needs an entry right after it; an exit at the end of the list
                    // fails as well. Two entries in a row are accepted, because the exit between
                    // them may be one of those left out above.
                    EXPECT_TRUE(i + 1 < f->size() && !f->at(i + 1).second)
                        << it.key().toStdString() << " " << f.key().toStdString() << " " << f->at(i).first;
                }
            }
        }
    }
    EXPECT_GT(exits, 0);

    // One fence is concave (a notch in it), and it has events.
    int concave = 0;
    // Walks the outline and takes the cross product of each edge with the next. A convex outline
    // turns the same way at every corner; a notch turns the other way. For the L shape (0,0),
    // (2,0), (2,1), (1,1), (1,2), (0,2) the corner at (1,1) gives -1 and the others are positive.
    for (const FenceArea &f : fences) {
        int positive = 0, negative = 0;
        const qsizetype n = f.polygon.size();
        for (qsizetype i = 0; i < n; ++i) {
            // The indices wrap with `% n`, so the corners that join the end of the list to its
            // start are measured too.
            const double ax = f.polygon.lng.at((i + 1) % n) - f.polygon.lng.at(i), ay = f.polygon.lat.at((i + 1) % n) - f.polygon.lat.at(i);
            const double bx = f.polygon.lng.at((i + 2) % n) - f.polygon.lng.at((i + 1) % n),
                         by = f.polygon.lat.at((i + 2) % n) - f.polygon.lat.at((i + 1) % n);
            (ax * by - ay * bx > 0 ? positive : negative) += 1;
        }
        if (positive && negative) {
            ++concave;
            EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const RecordMap::Entry &e) {
                return e.value[QStringLiteral("site")].toString() == f.name;
            }));
        }
    }
    EXPECT_EQ(concave, 1);

    // One fence is inactive and tags nothing.
    auto store = qv::cloud::embedded::EmbeddedStore::open(s.store);
    // The administrative read returns the whole collection, whereas `getActiveFence` supplied only
    // the active ones; hence one document more than `fences` holds.
    qvtest::await(store->ready());
    const auto all = qvtest::await(store->adminDocumentDatabase()->collection(QStringLiteral("customerData/demo/boundedFence")).get());
    ASSERT_EQ(all.docs.size(), fences.size() + 1);
    for (const auto &d : all.docs) {
        if (d.data.value(QStringLiteral("active")).toBool())
            continue;
        const QString name = d.data.value(QStringLiteral("name")).toString();
        // An event names its fence under `site` or `oper`, so both fields are searched for the
        // inactive fence's name.
        EXPECT_FALSE(std::any_of(events.begin(), events.end(), [&](const RecordMap::Entry &e) {
            return e.value[QStringLiteral("site")].toString() == name || e.value[QStringLiteral("oper")].toString() == name;
        }));
    }
}

TEST_F(Demo, EveryRecordCarriesTheFencesAroundItAndTwoOfThemOverlap)
{
    const QList<FenceArea> fences = fencesOf(qvtest::await(read.getActiveFence()));
    const auto log = logByModule(read, moduleIds(qvtest::await(tree.getAllModuleHistWin())));
    int both = 0, operOnly = 0, checked = 0;
    for (const auto &records : log) {
        for (const RecordMap &r : records) {
            const qv::GeoPoint g = r.value(QStringLiteral("GL")).toGeoPoint();
            // A position of exactly 0, 0 stands for a record without a fix. It has no place to
            // compare with the fences, so it is not counted either.
            if (g.latitude == 0 && g.longitude == 0)
                continue;
            // An exit names the fence whose presence it ends, wherever the record it was made from
            // lay in the fence's box.
            if (r.value(QStringLiteral("siteEvent")).toInt() == 202 || r.value(QStringLiteral("operEvent")).toInt() == 302)
                continue;
            ++checked;
            QString site, oper;
            for (const FenceArea &f : fences) {
                // At most one name per type is kept, which is enough because overlapping fences
                // here are of different types. Were two sites to overlap, the later one in the
                // list would win and the comparison would depend on their order.
                if (containsPoint(f, r))
                    (f.type == 0 ? site : oper) = f.name;
            }
            // The fence names are compared even when empty: a record outside all sites must carry
            // no site name, just as one inside must carry the right one.
            EXPECT_EQ(r.value(QStringLiteral("site")).toString(), site);
            EXPECT_EQ(r.value(QStringLiteral("oper")).toString(), oper);
            // `both` proves that a site and an operation area share ground, and `operOnly` that
            // the operation area is also met away from any site. Without these counts the loop
            // could pass on fences that never overlap.
            both += !site.isEmpty() && !oper.isEmpty();
            operOnly += site.isEmpty() && !oper.isEmpty();
            // No position reads as a missing fix by accident.
            EXPECT_FALSE(DrovikaIoTReadLog::parseGeoPointToString(g).contains(QStringLiteral("00000")));
        }
    }
    // Guards against an empty or nearly empty log, on which the comparisons above would pass
    // without having tested anything.
    EXPECT_GT(checked, 10000);
    EXPECT_GT(both, 0);
    EXPECT_GT(operOnly, 0);
}

TEST_F(Demo, HourMetersRiseWithEngineTimeApartFromOneSpikeAndOneReset)
{
    auto log = logByModule(read, moduleIds(qvtest::await(tree.getAllModuleHistWin())));
    int spikes = 0, resets = 0;
    for (auto it = log.begin(); it != log.end(); ++it) {
        // Fence exits are events, not readings.
        it->removeIf([](const RecordMap &r) { return isFenceExitRecord(r); });
        const QList<RecordMap> &r = *it;
        for (qsizetype i = 1; i < r.size(); ++i) {
            const double before = r.at(i - 1).value(QStringLiteral("HM")).toDouble();
            const double now = r.at(i).value(QStringLiteral("HM")).toDouble();
            // A spike is a jump of more than 24 hours that the very next reading takes back: 1000,
            // 1500, 1000.1 is one. A jump that stays up is not, and falls through to the clock
            // check below, which rejects it.
            if (now > before + 24 && i + 1 < r.size() && r.at(i + 1).value(QStringLiteral("HM")).toDouble() < now - 24) {
                ++spikes;
                // Together with the loop's own step this skips the pair from the spike back to the
                // meter, which would otherwise be counted as a reset. The comparison resumes from
                // the reading that came back.
                ++i; // the reading after the spike comes back to the meter
                continue;
            }
            // A fall that is not the end of a spike must be a meter starting again, so the new
            // value has to be under one hour.
            if (now < before) {
                EXPECT_LT(now, 1.0) << it.key().toStdString() << " goes back from " << before << " to " << now;
                ++resets;
                continue;
            }
            // Rises only while the engine runs, and as fast as the clock.
            const double hours = double(r.at(i).value(QStringLiteral("DT")).toInt() - r.at(i - 1).value(QStringLiteral("DT")).toInt()) / 3600.0;
            // The meter may rise no faster than time passes, with 0.011 hours of slack. For two
            // records 300 seconds apart the limit is 0.083 + 0.011, about 0.094 hours.
            EXPECT_LE(now - before, hours + 0.011) << it.key().toStdString();
        }
    }
    EXPECT_EQ(spikes, 1);
    EXPECT_EQ(resets, 1);
}

TEST_F(Demo, EngineRunsCoverTheRegimeAndMore)
{
    const RecordMap engine = qvtest::await(read.getEngiEvent(firstMs(), untilMs()));
    QHash<QString, QList<RecordMap>> perModule;
    int interactions = 0;
    for (const auto &e : engine) {
        perModule[e.value[QStringLiteral("TL")].toString()] << e.value.toMap();
        // Engine events of code `4` are only counted here; the runs below are built from `1`,
        // which starts one, and `0`, which ends it.
        interactions += e.value[QStringLiteral("engiEvent")].toString() == QStringLiteral("4");
    }
    EXPECT_GT(interactions, 5);
    // One flag for each situation the demo must contain. They are gathered over all modules, so a
    // single module's run is enough to set one.
    bool saturday = false, sunday = false, early = false, late = false, overMidnight = false;
    for (auto &records : perModule) {
        std::sort(records.begin(), records.end(), [](const RecordMap &a, const RecordMap &b) {
            return a.value(QStringLiteral("DT")).toInt() < b.value(QStringLiteral("DT")).toInt();
        });
        // Start time of the run in progress, 0 when there is none. A stop with no known start is
        // passed over, as happens when the engine was already running at the beginning of the
        // period.
        qint64 on = 0;
        for (const RecordMap &r : std::as_const(records)) {
            const QString code = r.value(QStringLiteral("engiEvent")).toString();
            const qint64 dt = r.value(QStringLiteral("DT")).toInt();
            const QDateTime local = qv::Clock::localFromSeconds(dt);
            if (code == QStringLiteral("1")) {
                on = dt;
                saturday |= local.date().dayOfWeek() == 6;
                sunday |= local.date().dayOfWeek() == 7;
                // The limits of 07:00 here and 17:00 below are those of the customer's weekday
                // regime, which the first test reads back.
                early |= local.time() < QTime(7, 0);
            } else if (code == QStringLiteral("0") && on) {
                // A late stop counts only when the run began on the same day. A run from 22:00 to
                // 02:00 sets `overMidnight` and not `late`.
                late |= local.time() > QTime(17, 0) && localDay(on) == localDay(dt);
                overMidnight |= localDay(on) != localDay(dt);
                on = 0;
            }
        }
    }
    EXPECT_TRUE(saturday);
    EXPECT_TRUE(sunday);
    EXPECT_TRUE(early);
    EXPECT_TRUE(late);
    EXPECT_TRUE(overMidnight);
}

TEST_F(Demo, PositionsComeEveryFewMinutesWithMovesAndStays)
{
    const auto log = logByModule(read, {QStringLiteral("TS1005"), QStringLiteral("TS1012")});
    for (const auto &records : log) {
        QList<qint64> gaps;
        int moves = 0, stays = 0;
        bool running = false;
        for (qsizetype i = 1; i < records.size(); ++i) {
            const RecordMap &a = records.at(i - 1), &b = records.at(i);
            const QString code = a.value(QStringLiteral("engiEvent")).toString();
            // The state comes from the earlier record of the pair, so a gap is measured only if
            // the engine was running when it began. Any code other than `1` and `0` leaves the
            // state as it was. Gaps of a parked machine would otherwise spoil the limits below.
            running = code == QStringLiteral("1") ? true : code == QStringLiteral("0") ? false : running;
            if (!running)
                continue;
            gaps << b.value(QStringLiteral("DT")).toInt() - a.value(QStringLiteral("DT")).toInt();
            const qv::GeoPoint p = a.value(QStringLiteral("GL")).toGeoPoint(), q = b.value(QStringLiteral("GL")).toGeoPoint();
            // Degrees become metres on a flat approximation: 111000 per degree of latitude and
            // 102000 per degree of longitude, the latter being right at about 23 degrees from the
            // equator. A step of 0.001 degrees north is 111 metres and counts as a move; half of
            // that counts as a stay.
            const double metres = std::hypot((p.latitude - q.latitude) * 111000, (p.longitude - q.longitude) * 102000);
            (metres > 100 ? moves : stays) += 1;
        }
        ASSERT_FALSE(gaps.isEmpty());
        std::sort(gaps.begin(), gaps.end());
        // The middle gap is at most five minutes and the longest at most ten, in seconds. Using
        // the median lets some gaps be longer without hiding a log that is sparse throughout.
        EXPECT_LE(gaps.at(gaps.size() / 2), 300);
        EXPECT_LE(gaps.last(), 600);
        EXPECT_GT(moves, 50);
        EXPECT_GT(stays, 50);
    }
}

// The statuses the console derives, with the customer's thresholds: [10, 5] and [3, 8].
QString preventiveStatus(const RecordMap &state)
{
    const double curr = state.value(QStringLiteral("currHourm")).toDouble();
    const double last = state.value(QStringLiteral("lastHourm")).toDouble();
    // Without a reading or without an executed maintenance no interval can be measured, so there
    // is no status. This is the empty entry in the sets the tests expect.
    if (curr == 0 || last == 0)
        return {};
    const double next = state.value(QStringLiteral("nextHourm")).toDouble();
    // The share of the interval still to run. With the last service at 1000 and the next at 1250,
    // a meter at 1230 leaves 20/250 = 0.08, "Acompanhar"; at 1240 it is 0.04, "Atenção"; from 1250
    // on it is 0 or less, "Vencida".
    const double ratio = (next - curr) / (next - last);
    if (ratio <= 0)
        return QStringLiteral("Vencida");
    return ratio <= 0.05 ? QStringLiteral("Atenção") : ratio <= 0.10 ? QStringLiteral("Acompanhar") : QStringLiteral("Regular");
}

QString hourMeterStatus(qint64 readingMs)
{
    if (!readingMs)
        return {};
    // Age of the reading in days at the end of the data. Exactly 3 days is still "Atualizado" and
    // exactly 8 is "Desatualizado"; only beyond 8 does it become "Crítico".
    const double age = double(untilMs() - readingMs) / 86400000.0;
    return age > 8 ? QStringLiteral("Crítico") : age <= 3 ? QStringLiteral("Atualizado") : QStringLiteral("Desatualizado");
}

TEST_F(Demo, MaintenanceCoversEveryDueStatus)
{
    qv::StreamController<RecordMap> controller;
    RecordMap states;
    // The listener replaces the whole map with each snapshot, so the wait ends once a snapshot
    // holds all 20 equipments. The subscription is cancelled before the map is walked, as a later
    // snapshot would replace it under the loop.
    auto sub = read.getLastMaintPreventive(kCustomer, controller).listen(nullptr, [&](const RecordMap &m) { states = m; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return states.size() == 20; }));
    sub.cancel();

    QSet<QString> due, meter;
    const RecordMap equipment = qvtest::await(tree.getAllEquiWin());
    for (const auto &e : states) {
        const RecordMap state = e.value.toMap();
        due << preventiveStatus(state);
        meter << hourMeterStatus(state.value(QStringLiteral("currDate")).toInt());
        const QString fleetid = state.value(QStringLiteral("fleetid")).toString();
        ASSERT_TRUE(equipment.contains(e.key)) << e.key.toStdString();
        EXPECT_EQ(normalizeEquiID(fleetid), e.key);

        // The state's reading is the equipment's newest recorded reading.
        const RecordMap readings = qvtest::await(read.getHourmHist(fleetid));
        // The newest reading is chosen by its date, not by the highest value, because a reset
        // meter can read lower than before. With no readings both values stay 0, and the state and
        // the equipment must then read 0 as well.
        double newest = 0;
        qint64 newestDate = 0;
        for (const auto &h : readings) {
            if (h.value[QStringLiteral("lastDate")].toInt() > newestDate) {
                newestDate = h.value[QStringLiteral("lastDate")].toInt();
                newest = h.value[QStringLiteral("lastHourm")].toDouble();
            }
        }
        EXPECT_DOUBLE_EQ(state.value(QStringLiteral("currHourm")).toDouble(), newest) << fleetid.toStdString();
        EXPECT_EQ(equipment.value(e.key)[QStringLiteral("hourmDate")].toInt(), newestDate);

        // Executed maintenances follow the plan: the next step one base interval on, the items of
        // the interval done.
        const QList<RecordMap> parts = qvtest::await(DrovikaIoTReadMaint::partsPreventiveMaintOf(kCustomer, e.key));
        // The first part holds the plan, which every equipment must have; the second holds the
        // executed maintenances and may be empty, as for an equipment never serviced.
        ASSERT_EQ(parts.size(), 2);
        EXPECT_FALSE(parts.at(0).isEmpty());
        for (const auto &h : parts.at(1)) {
            const RecordMap done = h.value.toMap();
            EXPECT_EQ(done.value(QStringLiteral("nextIndex")).toInt() - done.value(QStringLiteral("lastIndex")).toInt(), 250);
            EXPECT_NEAR(done.value(QStringLiteral("nextHourm")).toDouble() - done.value(QStringLiteral("lastHourm")).toDouble(), 250, 1e-6);
            // 15552000000 milliseconds are 180 days, the calendar step that goes with the 250
            // hours.
            EXPECT_EQ(done.value(QStringLiteral("nextDate")).toInt() - done.value(QStringLiteral("lastDate")).toInt(), 15552000000LL);
            const qv::ValueList items = done.value(QStringLiteral("lastData")).toList();
            EXPECT_FALSE(items.isEmpty());
            // A service at a given interval covers the items of that interval and of shorter ones.
            // After one of 500 hours, items of 250 and 500 may appear, but none of 1000.
            for (const Value &item : items)
                EXPECT_LE(item[QStringLiteral("interv")].toInt(), done.value(QStringLiteral("lastInterv")).toInt());
        }
    }
    EXPECT_EQ(due, (QSet<QString>{QStringLiteral("Vencida"), QStringLiteral("Atenção"), QStringLiteral("Acompanhar"),
                                  QStringLiteral("Regular"), QString()}));
    EXPECT_EQ(meter, (QSet<QString>{QStringLiteral("Atualizado"), QStringLiteral("Desatualizado"), QStringLiteral("Crítico"),
                                    QString()}));

    // The customer's own preventive models, found by the equipment's type.
    EXPECT_EQ(qvtest::await(read.getPrevMaintWithModel(QStringLiteral("320"))).size(), 1);
}

// The connection status the dashboard shows for a live summary at the end of the data.
QString connection(const RecordMap &summary)
{
    // A module that never reported has no timestamp and counts as offline, without an age being
    // computed.
    if (!summary.contains(QStringLiteral("timestamp")))
        return QStringLiteral("Offline");
    const qint64 age = untilMs() - summary.value(QStringLiteral("timestamp")).toInt();
    // A summary with `ST` equal to `0` is given more time: 40 minutes until "Reconectando" and 70
    // until "Offline", against 10 and 15 otherwise. One that is 50 minutes old is therefore
    // "Reconectando" with `0` and "Offline" with another value.
    if (summary.value(QStringLiteral("ST")).toString() == QStringLiteral("0"))
        return age > 4200000 ? QStringLiteral("Offline") : age > 2400000 ? QStringLiteral("Reconectando") : QStringLiteral("Online");
    return age > 900000 ? QStringLiteral("Offline") : age > 600000 ? QStringLiteral("Reconectando") : QStringLiteral("Online");
}

TEST_F(Demo, TheSharedCatalogueHoldsStandardModelsOfTheCustomersTypes)
{
    const RecordMap types = qvtest::await(tree.getAllTypeEquiWin());
    // The same checks run on both catalogues: `false` selects the customer's own models and `true`
    // the shared standard ones.
    for (const bool standard : {false, true}) {
        qv::StreamController<RecordMap> controller;
        RecordMap headers;
        auto sub = read.getStreamPrevModels(kCustomer, controller, standard).listen(nullptr, [&](const RecordMap &m) { headers = m; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return headers.size() >= 3; })) << standard;
        sub.cancel();
        for (const auto &h : headers) {
            const RecordMap header = h.value.toMap();
            // The type is one of the customer's, so that a copied model offers its components.
            EXPECT_EQ(types.value(header.value(QStringLiteral("typeEquiID")).toString()).toMap().value(QStringLiteral("name")),
                      header.value(QStringLiteral("typeEqui")));
            const RecordMap items = qvtest::await(read.getLastMaintenanceModelData(h.key, standard));
            EXPECT_GE(items.size(), 3) << h.key.toStdString();
            // Each item repeats its own key in `tempID`, so it can still be identified once it is
            // taken out of the map.
            for (const auto &i : items)
                EXPECT_EQ(i.value.toMap().value(QStringLiteral("tempID")), Value(i.key));
        }
    }
}

qint64 lastDayStart()
{
    return QDateTime(QDate(2025, 3, 14), QTime(0, 0), qv::Clock::localZone()).toMSecsSinceEpoch();
}

// The latest-records feed of the last day, once it holds every active module, its engine starts
// and the maintenance states.
FleetFeed lastDayFeed(const DrovikaIoTRead &read)
{
    // The feed has five parts; the tests use 0 for engine starts, 1 for modules, 3 for reports and
    // 4 for maintenance states. The size is tested first in the wait below, since `at()` on a
    // shorter list is invalid.
    qv::StreamController<FleetFeed> controller(true);
    FleetFeed feed;
    auto sub = read.getListStream(controller, lastDayStart(), lastDayStart() + 86399999, kCustomer)
                   .listen(nullptr, [&](const FleetFeed &f) { feed = f; });
    // A plain expectation, because an assertion cannot return from a function that yields a value.
    // After a timeout of 20 seconds the incomplete feed is still returned, so callers assert its
    // size before indexing it. Part 3 is not waited for here; the one-shot read below takes care
    // of it.
    EXPECT_TRUE(qvtest::waitUntil([&] { return feed.size() == 5 && feed.at(1).size() == 20 && !feed.at(0).isEmpty()
                                               && feed.at(4).size() == 20; },
                                  20000));
    // A one-shot read queued behind the stream's first reads: once it is back, so are they, and
    // once idle their snapshots have reached the feed.
    qvtest::await(read.getStdRegTrab());
    qvtest::waitIdle();
    sub.cancel();
    return feed;
}

// What page 0 computes its rows from at the end of the demo's data, with the default thresholds.
LatestRecordsInput lastDayInput(const DrovikaIoTRead &read)
{
    // The clock value passed in is the end of the data, so connection ages match those of
    // `connection()`. The limits 10 and 5 are the percentages that `preventiveStatus` uses as 0.10
    // and 0.05.
    LatestRecordsInput input;
    input.feed = lastDayFeed(read);
    input.regime = qvtest::await(read.getStdRegTrab());
    // The filter spans the whole last day up to 23:59:59.999, the same range that the feed was
    // asked for, although the data ends at 15:30.
    input.filter = PageFilterTables::latestRecords(FilterPeriod{lastDayStart(), lastDayStart() + 86399999});
    input.efFormat = {70, 60};
    input.maintPrevFormat = {10, 5};
    input.nowMs = untilMs();
    return input;
}

TEST_F(Demo, TheLatestRecordsFeedShowsEveryActiveModule)
{
    const FleetFeed feed = lastDayFeed(read);
    ASSERT_EQ(feed.size(), 5);

    const RecordMap modules = feed.at(1);
    QSet<QString> statuses;
    int withoutSummary = 0, withoutFix = 0;
    for (const auto &e : modules) {
        const RecordMap summary = e.value[QStringLiteral("lastData")].toMap();
        // A module that never reported has an empty summary. It is counted and then left, as it
        // has none of the fields checked below.
        if (summary.isEmpty()) {
            ++withoutSummary;
            continue;
        }
        // The text form of position 0, 0, which the summary shows for a module without a fix.
        // Exactly one module must be in that state.
        withoutFix += summary.value(QStringLiteral("glf")).toString() == QStringLiteral("0.000000, 0.000000");
        for (const QString &field : {QStringLiteral("ST"), QStringLiteral("glf"), QStringLiteral("hmf"), QStringLiteral("syncType"),
                                     QStringLiteral("timestamp"), QStringLiteral("tsf")})
            EXPECT_TRUE(summary.contains(field)) << e.key.toStdString() << " " << field.toStdString();
        statuses << connection(summary);
        EXPECT_LE(summary.value(QStringLiteral("timestamp")).toInt(), untilMs());
    }
    EXPECT_EQ(withoutSummary, 1);
    EXPECT_EQ(withoutFix, 1);
    EXPECT_EQ(statuses, (QSet<QString>{QStringLiteral("Online"), QStringLiteral("Reconectando"), QStringLiteral("Offline")}));
    // Today's engine starts feed the operation totals.
    for (const auto &e : feed.at(0))
        EXPECT_EQ(localDay(e.value[QStringLiteral("DT")].toInt()), QStringLiteral("2025-03-14"));
}

// The statuses the two dashboards derive from the demo at the end of its data, each with the
// console's own rules: every status either page can show appears on some row.
TEST_F(Demo, EachDashboardStatusAppearsOnSomeRow)
{
    // Page 0, the latest records of the last day.
    const LatestRecordsInput input = lastDayInput(read);
    ASSERT_EQ(input.feed.size(), 5);
    const LatestRecordsResult latest = computeLatestRecords(input, latestRecordsColumns());
    ASSERT_EQ(latest.rows.size(), 20);
    QSet<QString> connections, dues;
    QStringList silentWithEngineOff;
    for (const DisplayRow &row : latest.rows) {
        const QString connection = row.value(UltRegLabel::stConnect).toString();
        connections << connection;
        dues << row.value(UltRegLabel::statPrev).toString();
        // The cell holds several values separated by semicolons, the first being the last contact
        // in milliseconds. It is empty for a module that never reported, which is why the
        // condition below also requires it to be filled.
        const QString lastContact = row.value(UltRegLabel::timeSync).toString().section(QLatin1Char(';'), 0, 0);
        if (connection == QStringLiteral("Offline") && !lastContact.isEmpty()
            && row.value(UltRegLabel::stEngine).toString() == QStringLiteral("Motor Desligado")
            && untilMs() - lastContact.toLongLong() > 70 * 60000)
            silentWithEngineOff << row.value(UltRegLabel::fleetid).toString();
    }
    EXPECT_EQ(connections, (QSet<QString>{QStringLiteral("Online"), QStringLiteral("Reconectando"), QStringLiteral("Offline")}));
    // The empty text belongs to equipment whose preventive status cannot be computed; it must
    // occur along with the four named ones.
    EXPECT_EQ(dues, (QSet<QString>{QStringLiteral("Vencida"), QStringLiteral("Atenção"), QStringLiteral("Acompanhar"),
                                   QStringLiteral("Regular"), QString()}));
    // Parked with its engine off and silent for more than 70 minutes.
    EXPECT_FALSE(silentWithEngineOff.isEmpty());

    // Page 1, the preventive dashboard.
    qv::StreamController<RecordMap> states;
    RecordMap last;
    auto stateSub = read.getLastMaintPreventive(kCustomer, states).listen(nullptr, [&](const RecordMap &m) { last = m; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return last.size() == 20; }));
    stateSub.cancel();
    const ColumnSpecTable columns = maintPreventiveColumns();
    QSet<QString> meters, preventives;
    QStringList neverExecuted;
    for (const auto &e : last) {
        const DisplayRow row = normalizeMaintPreventive(e.value.toMap(), columns);
        meters << row.value(MaintPreventiveLabels::hourMeterStatus).toString();
        preventives << row.value(MaintPreventiveLabels::preventiveStatus).toString();
        // An empty last service marks equipment with a plan but no executed maintenance. The page
        // has to cope with such rows, so the demo must provide at least one.
        if (row.value(MaintPreventiveLabels::lastPreventive).toString().isEmpty())
            neverExecuted << row.value(MaintPreventiveLabels::identification).toString();
    }
    // These check for presence only, unlike the exact sets of page 0, so the columns may show
    // further values for rows without a status.
    EXPECT_TRUE(meters.contains(QStringLiteral("Atualizado")));
    EXPECT_TRUE(meters.contains(QStringLiteral("Desatualizado")));
    EXPECT_TRUE(meters.contains(QStringLiteral("Crítico")));
    EXPECT_TRUE(preventives.contains(QStringLiteral("Vencida")));
    EXPECT_TRUE(preventives.contains(QStringLiteral("Atenção")));
    EXPECT_TRUE(preventives.contains(QStringLiteral("Acompanhar")));
    EXPECT_TRUE(preventives.contains(QStringLiteral("Regular")));
    EXPECT_FALSE(neverExecuted.isEmpty());
}

// Modules, their history and their reports name the equipment's type as the customer's registry
// does, accented; Monitoramento shows that name, and every type of the demo finds its icon by it.
TEST_F(Demo, ModulesAndReportsNameTheTypeAsTheRegistryDoesAndFindItsIcon)
{
    const EquipmentTypeSynonyms synonyms = qvtest::await(loadEquipmentTypeSynonyms());
    // Goes through the tool's own type table, so a type added there without a matching synonym or
    // icon file fails here even if no equipment uses it.
    for (const demo::TypeSpec &t : demo::typeSpecs()) {
        EXPECT_EQ(parseStandardTypeEqui(synonyms, t.name), t.slug) << t.name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(AppHost::assetPath(QStringLiteral("images/equip_icon/") + t.slug + QStringLiteral(".svg"))))
            << t.slug.toStdString();
    }

    QSet<QString> registered, named;
    for (const auto &e : qvtest::await(tree.getAllTypeEquiWin()))
        registered << e.value[QStringLiteral("name")].toString();
    // Checks a name against the registry and also collects it, so that the accented name can be
    // looked for afterwards. `where` tells history, module and report apart in a failure message.
    const auto expectRegistered = [&](const Value &typeEqui, const QString &where) {
        EXPECT_TRUE(registered.contains(typeEqui.toString())) << where.toStdString() << ": " << typeEqui.toString().toStdString();
        named << typeEqui.toString();
    };
    for (const auto &e : qvtest::await(tree.getAllModuleHistWin()))
        expectRegistered(e.value[QStringLiteral("typeEqui")], QStringLiteral("history ") + e.key);
    const LatestRecordsInput input = lastDayInput(read);
    ASSERT_EQ(input.feed.size(), 5);
    for (const auto &e : input.feed.at(1))
        expectRegistered(e.value[QStringLiteral("typeEqui")], QStringLiteral("module ") + e.key);
    ASSERT_FALSE(input.feed.at(3).isEmpty());
    for (const auto &e : input.feed.at(3))
        expectRegistered(e.value[QStringLiteral("typeEqui")], QStringLiteral("report ") + e.key);
    // Shows that an accented name really passed through the checks; with only plain names, a lost
    // accent would go unnoticed.
    EXPECT_TRUE(named.contains(QStringLiteral("Caminhão basculante")));

    const LatestRecordsResult latest = computeLatestRecords(input, latestRecordsColumns());
    ASSERT_EQ(latest.rows.size(), 20);
    QSet<QString> shown;
    for (const DisplayRow &row : latest.rows) {
        const QString type = row.value(UltRegLabel::typeEqui).toString();
        // The displayed name must meet both conditions at once: be spelled as in the registry, and
        // still resolve to a slug, since the icon file is found by that slug.
        EXPECT_TRUE(registered.contains(type)) << type.toStdString();
        EXPECT_FALSE(parseStandardTypeEqui(synonyms, type).isEmpty()) << type.toStdString();
        shown << type;
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("Caminhão basculante")));
}

TEST_F(Demo, ProximityRecordsHoldEncountersAndOneIsStillOpen)
{
    const RecordMap near = qvtest::await(read.getPresenceModule(firstMs(), untilMs()));
    ASSERT_FALSE(near.isEmpty());
    int encounters = 0, open = 0;
    for (const auto &e : near) {
        const ProximityDocument doc = ProximityDocument::fromRecord(e.value.toMap());
        EXPECT_FALSE(doc.first.isEmpty());
        EXPECT_FALSE(doc.second.isEmpty());
        for (const auto &encounter : doc.encounters) {
            ++encounters;
            // An assertion, because the start is dereferenced further down.
            ASSERT_TRUE(encounter.start.has_value());
            // A missing finish and a finish of 0 both mean that the encounter is still going on. A
            // closed one must end strictly after it began.
            if (encounter.finish.value_or(0) == 0)
                ++open;
            else
                EXPECT_GT(*encounter.finish, *encounter.start);
        }
    }
    EXPECT_GT(encounters, 50);
    EXPECT_EQ(open, 1);
}

TEST_F(Demo, TheSameSeedBuildsTheSameStore)
{
    QTemporaryDir dir;
    // Builds another store with the shared arguments and only the seed exchanged, so any
    // difference from the first store comes from the seed or from something that is not
    // reproducible.
    auto build = [&](const QString &file, const QString &seed) {
        QStringList args = kDemoArguments;
        args[args.indexOf(QStringLiteral("--seed")) + 1] = seed;
        return runTool(QStringList{QStringLiteral("--store"), dir.filePath(file)} + args);
    };
    ASSERT_EQ(build(QStringLiteral("again.sqlite"), QStringLiteral("7")).code, 0);
    ASSERT_EQ(build(QStringLiteral("other.sqlite"), QStringLiteral("8")).code, 0);
    // Users get fresh ids and salted hashes; everything else must match.
    auto contents = [](const QString &path) {
        auto store = qv::cloud::embedded::EmbeddedStore::open(path);
        qvtest::await(store->ready());
        QByteArray out;
        // The collections whose documents must be reproducible. Ids are included in the text, so a
        // document with equal content under another id also counts as a difference.
        for (const QString &c : {QStringLiteral("logData"), QStringLiteral("logNbModule"), QStringLiteral("boundedFence"),
                                 QStringLiteral("maintData"), QStringLiteral("maintLast"), QStringLiteral("maintHist"),
                                 QStringLiteral("hourmHist"), QStringLiteral("modelPrevHeader"), QStringLiteral("modelPrevData")}) {
            for (const auto &d : qvtest::await(store->adminDocumentDatabase()->collection(QStringLiteral("customerData/demo/") + c).get()).docs)
                out += d.id.toUtf8() + qv::toJson(Value(d.data));
        }
        RecordMap customer = qvtest::await(store->adminRealtimeDatabase()->ref(QStringLiteral("customer/demo")).get()).value.toMap();
        // Removed because it refers to the users, whose ids differ in every build; left in, it
        // would make even equal seeds look different.
        customer.remove(QStringLiteral("user"));
        return out + qv::toJson(Value(customer));
    };
    const QByteArray first = contents(s.store);
    // Two empty results would be equal too, so the content must exceed a million bytes before the
    // comparison means anything.
    EXPECT_GT(first.size(), 1000000);
    // Compared as a truth value, so a mismatch does not print both texts of a megabyte or more.
    // The different seed must give different data, which shows that the seed is really used.
    EXPECT_TRUE(first == contents(dir.filePath(QStringLiteral("again.sqlite"))));
    EXPECT_FALSE(first == contents(dir.filePath(QStringLiteral("other.sqlite"))));
}

TEST(DemoTool, RefusesACustomerThatExistsAndBadOptions)
{
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("store.sqlite"));
    // Creates the customer under the id that `demo` uses by default, so the next run meets one
    // that already exists.
    ASSERT_EQ(runTool({QStringLiteral("--store"), store, QStringLiteral("create-customer"), kCustomer}).code, 0);
    const ToolRun again = runTool({QStringLiteral("--store"), store, QStringLiteral("demo"), QStringLiteral("--days"), QStringLiteral("1")});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("already exists"))) << again.err.toStdString();
    for (const QStringList &bad : {QStringList{QStringLiteral("--scale"), QStringLiteral("500")},
                                   QStringList{QStringLiteral("--days"), QStringLiteral("0")},
                                   QStringList{QStringLiteral("--until"), QStringLiteral("yesterday")},
                                   QStringList{QStringLiteral("--customer"), QStringLiteral("a/b")}}) {
        const ToolRun run = runTool(QStringList{QStringLiteral("--store"), store, QStringLiteral("demo")} + bad);
        EXPECT_NE(run.code, 0) << bad.join(' ').toStdString();
    }
    // A password the operator chooses is checked before anything is written.
    const QStringList chosen{QStringLiteral("--store"), store, QStringLiteral("demo"), QStringLiteral("--customer"),
                             QStringLiteral("chosen"), QStringLiteral("--days"), QStringLiteral("1"), QStringLiteral("--email"),
                             QStringLiteral("cid@example.com"), QStringLiteral("--operator-email"), QStringLiteral("dan@example.com"),
                             QStringLiteral("--ask-password")};
    const ToolRun weak = runTool(chosen, "abc\n");
    EXPECT_EQ(weak.code, 1);
    EXPECT_TRUE(weak.err.contains(QStringLiteral("6 characters"))) << weak.err.toStdString();
    // The same arguments as the refused run, this time with a longer password. Success also shows
    // that the refusal left nothing behind: had the customer been created, this run would fail as
    // the existing one did above.
    const ToolRun accepted = runTool(chosen, "escolhida-1\n");
    EXPECT_EQ(accepted.code, 0) << accepted.err.toStdString();
    EXPECT_FALSE(accepted.out.contains(QStringLiteral("Password")));
    // Without a password file the generated password is shown, once.
    const ToolRun shown = runTool({QStringLiteral("--store"), store, QStringLiteral("demo"), QStringLiteral("--customer"),
                                   QStringLiteral("other"), QStringLiteral("--days"), QStringLiteral("1"),
                                   QStringLiteral("--email"), QStringLiteral("ana@example.com"), QStringLiteral("--operator-email"),
                                   QStringLiteral("bia@example.com")});
    ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
    // Exactly one occurrence in the standard output, where a missing display and a repeated one
    // would both fail.
    EXPECT_EQ(shown.out.count(QStringLiteral("Password (shown only now): ")), 1);
}

TEST(DemoTool, ReadingsBuiltAtDawnAreSavedTheMorningAfterTheirDay)
{
    // Built before the working day starts, the newest readings cannot have been saved yet on the
    // morning after; they are saved just before now, and the older ones keep their own mornings.
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("store.sqlite"));
    // A Monday at 06:00, an hour before the regime starts. It is passed to the tool as a number of
    // milliseconds, the second form of `--until` used in these tests next to the ISO text.
    const qint64 until = QDateTime(QDate(2025, 3, 17), QTime(6, 0), qv::Clock::localZone()).toMSecsSinceEpoch();
    ASSERT_EQ(runTool({QStringLiteral("--store"), store, QStringLiteral("demo"), QStringLiteral("--days"), QStringLiteral("3"),
                       QStringLiteral("--until"), QString::number(until)})
                  .code,
              0);
    auto engine = qv::cloud::embedded::EmbeddedStore::open(store);
    qvtest::await(engine->ready());
    const auto readings = qvtest::await(engine->adminDocumentDatabase()->collection(QStringLiteral("customerData/demo/hourmHist")).get());
    ASSERT_GT(readings.docs.size(), 20);
    for (const auto &d : readings.docs) {
        const qint64 day = d.data.value(QStringLiteral("lastDate")).toInt();
        const qint64 saved = d.data.value(QStringLiteral("timestamp")).toInt();
        // No reading may be saved later than the end of the data, nor at or before the time it is
        // dated.
        EXPECT_LE(saved, until);
        EXPECT_GT(saved, day);
        // Only readings old enough to have had their following morning are held to the two-day
        // limit. One dated 15 March at 00:00 qualifies, as 17 March 00:00 is before 06:00; one
        // dated 16 March does not, and only the two checks above apply to it.
        if (day + 2 * 86400000LL < until) {
            EXPECT_LT(saved - day, 2 * 86400000LL) << d.id.toStdString();
        }
    }
}

} // namespace
