/*
 * Checks the live list of five maps that getListStream pushes into a stream controller, fed by
 * records written to a test store. A test seeds the store, attaches a recorder, starts the feed
 * and waits until the emission count settles at an expected number before it reads the last list.
 * The recorder has to listen first, since the list of five empty maps goes out during the call.
 * Counts run on through a test, so an expected number is the previous one plus what the latest
 * change adds.
 */
#include "feeds_test_store.h"

#include "functions/database_read_default_log.h"
#include "functions/database_read_win_live.h"

#include <qv/cloud/cloud_app.h>
#include <qv/json.h>

using namespace feedstest;

namespace {

using FeedStream = qv::StreamController<FleetFeed>;

// Positions of the maps in a FleetFeed list. The enum is unscoped so that a name can index the
// list directly; the values have to follow the order in which the feed fills it.
enum Map { EngineOn = 0, Modules = 1, Engine = 2, EngineAndSite = 3, States = 4 };

// Sorted keys tell which records a map holds and nothing about their order; tests of the order
// compare keys() or indexOf() directly.
QStringList keysOf(const qv::RecordMap &records)
{
    QStringList keys = records.keys();
    keys.sort();
    return keys;
}

// The JSON text stands apart from the maps it came from, so comparing two snapshots also shows a
// change made to a list that was handed out before.
QByteArray snapshotOf(const FleetFeed &feed)
{
    qv::ValueList maps;
    for (const auto &m : feed)
        maps.append(qv::Value(m));
    return qv::toJson(qv::Value(maps));
}

class Feed : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s.clearCustomer({QStringLiteral("logData"), QStringLiteral("maintLast")});
        // Modules live in the tree, not in the two collections, so they need a reset of their own;
        // an active one left by another test would show up in map 1.
        s.setTree(QStringLiteral("customer/c1"), qv::Value());
    }

    // The id is made from module and time, so a second call with the same two writes the same
    // record again. dt is in seconds, while getListStream takes milliseconds.
    void putLog(const QString &module, qint64 dt, std::initializer_list<std::pair<QString, qv::Value>> fields)
    {
        s.put(s.customerPath(QStringLiteral("logData")), logId(module, dt), logRecord(module, dt, fields));
    }
    void setModule(const QString &id, bool active)
    {
        s.setTree(QStringLiteral("customer/c1/module/") + id, qv::RecordMap{{QStringLiteral("active"), active}});
    }
    void putState(const QString &id, std::initializer_list<std::pair<QString, qv::Value>> fields)
    {
        qv::RecordMap data{{QStringLiteral("currHourm"), 120.5}};
        for (const auto &[k, v] : fields)
            data.insert(k, v);
        s.put(s.customerPath(QStringLiteral("maintLast")), id, data);
    }
    // One record for each of the four log queries, one active and one inactive module, and
    // states with, without and with a null fleetid.
    void seedFleet()
    {
        // The times fit the period most tests ask for: 0 to 1000000 ms reaches second 1000,
        // extended to the end of its minute, 1019.
        putLog(QStringLiteral("m1"), 100, {{QStringLiteral("engiEvent"), QStringLiteral("1")}});
        putLog(QStringLiteral("m1"), 110, {{QStringLiteral("engiEvent"), QStringLiteral("0")}});
        putLog(QStringLiteral("m2"), 120, {{QStringLiteral("siteEvent"), 201}});
        putLog(QStringLiteral("m2"), 130, {{QStringLiteral("siteEvent"), 202}});
        setModule(QStringLiteral("m1"), true);
        setModule(QStringLiteral("m2"), false);
        putState(QStringLiteral("tr01"), {{QStringLiteral("fleetid"), QStringLiteral("TR-01")}});
        putState(QStringLiteral("tr02"), {});
        putState(QStringLiteral("tr03"), {{QStringLiteral("fleetid"), qv::Value()}});
    }

    TestStore &s = store();
    DrovikaIoTReadLog reader;
    const QString a = logId(QStringLiteral("m1"), 100), b = logId(QStringLiteral("m1"), 110),
                  c = logId(QStringLiteral("m2"), 120), d = logId(QStringLiteral("m2"), 130);
};

TEST_F(Feed, EmissionCountsAndMapsFromTheFirstResults)
{
    seedFleet();
    FeedStream controller(true);
    Recorder<FleetFeed> early;
    early.listen(controller);
    reader.getListStream(controller, 0, 1000000, kCustomer);
    Recorder<FleetFeed> late;
    // This recorder joins after the call has returned, so it misses the list of empty maps and
    // counts 10 - 1 = 9.
    late.listen(controller);

    // The five empty maps, then engine on 3, module 1, engine off 2, each site query 1, states 1.
    ASSERT_TRUE(early.settleAt(10));
    EXPECT_EQ(late.count(), 9);
    for (const auto &map : early.data().first())
        EXPECT_TRUE(map.isEmpty());
    for (const FleetFeed &feed : early.data())
        EXPECT_EQ(feed.size(), 5);

    const FleetFeed feed = early.last();
    EXPECT_EQ(keysOf(feed[EngineOn]), QStringList{a});
    EXPECT_EQ(keysOf(feed[Modules]), QStringList{QStringLiteral("m1")});
    EXPECT_EQ(keysOf(feed[Engine]), (QStringList{a, b}));
    EXPECT_EQ(keysOf(feed[EngineAndSite]), (QStringList{a, b, c, d}));
    EXPECT_EQ(keysOf(feed[States]), QStringList{QStringLiteral("tr01")});
    EXPECT_EQ(snapshotOf(late.last()), snapshotOf(feed));
    EXPECT_TRUE(early.errors().isEmpty());
    controller.cancel();
}

// A change costs one emission for each map it feeds: an engine-on record goes into maps 0, 2 and 3
// and gives 3, an engine-off record into maps 2 and 3 and gives 2, a site record into map 3 alone
// and gives 1.
TEST_F(Feed, EachSourceReEmitsAsManyTimesAsItFeedsMaps)
{
    seedFleet();
    FeedStream controller(true);
    Recorder<FleetFeed> events;
    events.listen(controller);
    reader.getListStream(controller, 0, 1000000, kCustomer);
    ASSERT_TRUE(events.settleAt(10));

    struct Step
    {
        const char *what;
        std::function<void()> change;
        int emissions;
    };
    const QList<Step> steps = {
        {"engine on", [&] { putLog(QStringLiteral("m3"), 140, {{QStringLiteral("engiEvent"), QStringLiteral("1")}}); }, 3},
        {"engine off", [&] { putLog(QStringLiteral("m3"), 150, {{QStringLiteral("engiEvent"), QStringLiteral("0")}}); }, 2},
        {"site entry", [&] { putLog(QStringLiteral("m3"), 160, {{QStringLiteral("siteEvent"), 201}}); }, 1},
        {"site exit", [&] { putLog(QStringLiteral("m3"), 170, {{QStringLiteral("siteEvent"), 202}}); }, 1},
        {"module", [&] { setModule(QStringLiteral("m2"), true); }, 1},
        {"state", [&] { putState(QStringLiteral("tr02"), {{QStringLiteral("fleetid"), QStringLiteral("TR-02")}}); }, 1},
        {"outside the period", [&] { putLog(QStringLiteral("m3"), 5000, {{QStringLiteral("engiEvent"), QStringLiteral("1")}}); }, 0},
    };
    qsizetype expected = 10;
    for (const Step &step : steps) {
        step.change();
        expected += step.emissions;
        EXPECT_TRUE(events.settleAt(expected)) << step.what << ": " << events.count() << " emissions, expected " << expected;
        // Goes on from the real count, so that one step with a wrong number does not make the
        // later steps fail too.
        expected = events.count();
    }
    EXPECT_EQ(keysOf(events.last()[Modules]), (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
    EXPECT_EQ(keysOf(events.last()[States]), (QStringList{QStringLiteral("tr01"), QStringLiteral("tr02")}));
    controller.cancel();
}

TEST_F(Feed, EngineAndSiteMapsAccumulateAndKeepRecordsThatLeftTheirQuery)
{
    seedFleet();
    FeedStream controller(true);
    Recorder<FleetFeed> events;
    events.listen(controller);
    reader.getListStream(controller, 0, 1000000, kCustomer);
    ASSERT_TRUE(events.settleAt(10));
    const FleetFeed before = events.last();
    const QByteArray beforeText = snapshotOf(before);

    // The engine-on record turns into an engine-off one: it leaves map 0 and the engine-off result
    // brings its new fields into maps 2 and 3, where it keeps its place.
    putLog(QStringLiteral("m1"), 100, {{QStringLiteral("engiEvent"), QStringLiteral("0")}});
    // 15 is 10 + 3 + 2: the engine-on result shrinks and feeds its three maps, the engine-off
    // result grows and feeds its two.
    ASSERT_TRUE(events.settleAt(15));
    const FleetFeed after = events.last();
    EXPECT_TRUE(after[EngineOn].isEmpty());
    for (Map m : {Engine, EngineAndSite}) {
        EXPECT_EQ(after[m].indexOf(a), before[m].indexOf(a));
        EXPECT_EQ(after[m].value(a)[QStringLiteral("engiEvent")], qv::Value(QStringLiteral("0")));
    }

    // Deleted from the store, a record stays in the accumulated maps for the feed's life.
    s.remove(s.customerPath(QStringLiteral("logData")), b);
    // The record leaves the engine-off result, which emits for its two maps, 15 + 2 = 17, although
    // both go on holding it.
    ASSERT_TRUE(events.settleAt(17));
    EXPECT_TRUE(events.last()[Engine].contains(b));
    EXPECT_TRUE(events.last()[EngineAndSite].contains(b));

    // A list handed out earlier never changes.
    EXPECT_EQ(snapshotOf(before), beforeText);
    controller.cancel();
}

// Map 0 follows its query result, newest first, whereas map 2 adds new ids at its end. The records
// are written out of time order so that insertion order cannot pass for the right one.
TEST_F(Feed, EngineOnRecordsNewestFirstAndNewIdsAppended)
{
    for (qint64 dt : {100, 300, 200})
        putLog(QStringLiteral("m1"), dt, {{QStringLiteral("engiEvent"), QStringLiteral("1")}});
    FeedStream controller(true);
    Recorder<FleetFeed> events;
    events.listen(controller);
    reader.getListStream(controller, 0, 1000000, kCustomer);
    // No site event, module or state exists here, yet the count is 10 again: an empty first result
    // emits like a full one.
    ASSERT_TRUE(events.settleAt(10));
    const QStringList newestFirst{logId(QStringLiteral("m1"), 300), logId(QStringLiteral("m1"), 200),
                                  logId(QStringLiteral("m1"), 100)};
    EXPECT_EQ(events.last()[EngineOn].keys(), newestFirst);

    putLog(QStringLiteral("m1"), 400, {{QStringLiteral("engiEvent"), QStringLiteral("1")}});
    ASSERT_TRUE(events.settleAt(13));
    EXPECT_EQ(events.last()[EngineOn].keys().first(), logId(QStringLiteral("m1"), 400));
    EXPECT_EQ(events.last()[Engine].keys(), newestFirst + QStringList{logId(QStringLiteral("m1"), 400)});
    controller.cancel();
}

TEST_F(Feed, RecordWithEngineAndSiteEventIsOneEntryAndPeriodBoundsAreTruncated)
{
    // This record matches both the engine-on and the site-entry query, but the maps are keyed by
    // id, so it stays a single entry.
    putLog(QStringLiteral("m1"), 99, {{QStringLiteral("engiEvent"), QStringLiteral("1")}, {QStringLiteral("siteEvent"), 201}});
    putLog(QStringLiteral("m1"), 200, {{QStringLiteral("engiEvent"), QStringLiteral("0")}});
    putLog(QStringLiteral("m1"), 240, {{QStringLiteral("engiEvent"), QStringLiteral("0")}});
    FeedStream controller(true);
    Recorder<FleetFeed> events;
    events.listen(controller);
    // 99.999 s to 200.999 s: second 99 to the end of the finish's minute, 239.
    reader.getListStream(controller, 99999, 200999, kCustomer);
    ASSERT_TRUE(events.settleAt(10));
    // The keys are sorted as text, which puts 200 before 99.
    EXPECT_EQ(keysOf(events.last()[EngineAndSite]), (QStringList{logId(QStringLiteral("m1"), 200), logId(QStringLiteral("m1"), 99)}));
    controller.cancel();
}

TEST_F(Feed, StatesNeedAFleetIdAndModulesMayBeAbsent)
{
    putLog(QStringLiteral("m1"), 100, {{QStringLiteral("engiEvent"), QStringLiteral("1")}});
    putState(QStringLiteral("tr02"), {});
    FeedStream controller(true);
    Recorder<FleetFeed> events;
    events.listen(controller);
    reader.getListStream(controller, 0, 1000000, kCustomer);
    ASSERT_TRUE(events.settleAt(10));
    EXPECT_TRUE(events.last()[Modules].isEmpty());
    EXPECT_TRUE(events.last()[States].isEmpty());
    EXPECT_EQ(events.last()[EngineOn].size(), 1);

    putState(QStringLiteral("tr02"), {{QStringLiteral("fleetid"), QStringLiteral("TR-02")}});
    ASSERT_TRUE(events.settleAt(11));
    EXPECT_EQ(events.last()[States].keys(), QStringList{QStringLiteral("tr02")});
    controller.cancel();
}

TEST_F(Feed, ARebuildOnTheSameControllerDoesNotDuplicateEmissions)
{
    seedFleet();
    FeedStream controller(true);
    Recorder<FleetFeed> events;
    events.listen(controller);
    for (int i = 0; i < 4; ++i)
        reader.getListStream(controller, 0, 1000000, kCustomer);
    // Waits for the store to go idle instead of for a number, since the count after four calls is
    // not what this test fixes.
    ASSERT_TRUE(qvtest::waitStoreIdle(*s.engine));
    const qsizetype settled = events.count();

    putLog(QStringLiteral("m3"), 140, {{QStringLiteral("engiEvent"), QStringLiteral("1")}});
    // One live feed gives 3 for an engine-on record; four feeds side by side would give 12.
    EXPECT_TRUE(events.settleAt(settled + 3));
    controller.cancel();
}

TEST_F(Feed, LeavingTheStreamEndsTheFeed)
{
    seedFleet();
    FeedStream controller(true);
    Recorder<FleetFeed> events;
    events.listen(controller);
    reader.getListStream(controller, 0, 1000000, kCustomer);
    ASSERT_TRUE(events.settleAt(10));
    // The only listener leaves while the controller stays open, so it is the loss of the listener
    // that has to end the feed.
    events.cancel();

    // A listener that joins later hears nothing more: the subscriptions are gone.
    Recorder<FleetFeed> after;
    after.listen(controller);
    putLog(QStringLiteral("m3"), 140, {{QStringLiteral("engiEvent"), QStringLiteral("1")}});
    // Fixed on purpose: nothing may arrive within this time.
    qvtest::pump(600);
    EXPECT_EQ(after.count(), 0);
    controller.cancel();
}

TEST_F(Feed, AFailedSubscriptionReachesTheListenerAsAnError)
{
    FeedStream controller(true);
    Recorder<FleetFeed> events;
    events.listen(controller);
    reader.getListStream(controller, 0, 1000000, kOtherCustomer);
    // Six is one error for each subscription: the four log queries, the modules and the states.
    ASSERT_TRUE(qvtest::waitUntil([&] { return events.errors().size() >= 6; }));
    EXPECT_TRUE(events.errors().first().message.contains(qv::cloud::kPermissionDeniedMessage));
    // Only the five empty maps of the start came through.
    EXPECT_EQ(events.count(), 1);
    controller.cancel();
}

} // namespace
