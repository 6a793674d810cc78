/*
 * Checks the live reads of the log store and of the tree by writing records and watching what a
 * listener receives. A fixture first empties the customer's data, a reader then subscribes to a
 * path or period and delivers into a stream controller, and a Recorder listening to it keeps
 * results and errors as they arrive. The counts given to settleAt run from the start of listening,
 * so one result too many or too few upsets the steps after it. The choice of a module for a time
 * window is checked apart, without the store.
 */
#include "feeds_test_store.h"

#include "functions/database_read_default_log.h"
#include "functions/database_read_win_live.h"

#include <qv/cloud/cloud_app.h>

using namespace feedstest;

namespace {

using RecordStream = qv::StreamController<qv::RecordMap>;

QStringList keysOf(const qv::RecordMap &records)
{
    QStringList keys = records.keys();
    keys.sort();
    return keys;
}

class LogStreams : public ::testing::Test
{
protected:
    // The store is shared between tests, and records left behind would enter the first result of a
    // live query. A test that writes to a further collection has to add it here.
    void SetUp() override { s.clearCustomer({QStringLiteral("logData"), QStringLiteral("boundedFence")}); }

    // The id is built from module and dt, as in "100_m1", so the same pair addresses the same
    // document. dt counts seconds, while the periods given to the reader are in milliseconds.
    void putLog(const QString &module, qint64 dt, std::initializer_list<std::pair<QString, qv::Value>> fields)
    {
        s.put(s.customerPath(QStringLiteral("logData")), logId(module, dt), logRecord(module, dt, fields));
    }

    TestStore &s = store();
    DrovikaIoTReadLog reader;
};

// The call comes before the listener here, unlike in the tests below, so results announced early
// must still reach a listener that joins later. Nothing is stored, so it is the number of results
// that shows the course of the read.
TEST_F(LogStreams, DailyOperationWithoutSitesAnnouncesTwoEmptyResultsFirst)
{
    RecordStream controller;
    Recorder<qv::RecordMap> events;
    reader.getStreamOpDia(kCustomer, controller, 0, 1000000, false);
    events.listen(controller);

    // Two empty site parts, then one merge per engine query.
    ASSERT_TRUE(events.settleAt(4));
    EXPECT_TRUE(events.data().at(0).isEmpty());
    EXPECT_TRUE(events.data().at(1).isEmpty());
    EXPECT_TRUE(events.last().isEmpty());
    controller.cancel();
}

// A journey without sites announces no empty site parts, so its two engine queries give two
// results where the daily operation gives four.
TEST_F(LogStreams, JourneyEmitsOnlyWhenAQueryAnswers)
{
    putLog(QStringLiteral("m1"), 100, {{QStringLiteral("engiEvent"), QStringLiteral("1")}});
    putLog(QStringLiteral("m1"), 200, {{QStringLiteral("engiEvent"), QStringLiteral("0")}});
    putLog(QStringLiteral("m1"), 150, {{QStringLiteral("siteEvent"), 201}});

    RecordStream controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    reader.getStreamJornadaOp(kCustomer, controller, 0, 1000000, false);

    ASSERT_TRUE(events.settleAt(2));
    // Without sites the site entry is never read.
    EXPECT_EQ(keysOf(events.last()), (QStringList{logId(QStringLiteral("m1"), 100), logId(QStringLiteral("m1"), 200)}));

    putLog(QStringLiteral("m1"), 300, {{QStringLiteral("engiEvent"), QStringLiteral("0")}});
    ASSERT_TRUE(events.settleAt(3));
    EXPECT_EQ(events.last().size(), 3);
    controller.cancel();
}

// Record 100 answers both an engine query and a site query, but results are keyed by document id,
// so it appears once. Record 200 comes in by its site event alone. The period ends at 1000000 ms,
// about second 1000, which leaves 9999 out.
TEST_F(LogStreams, MergedResultListsAnEngineRecordWithASiteEventOnce)
{
    putLog(QStringLiteral("m1"), 100,
           {{QStringLiteral("engiEvent"), QStringLiteral("1")}, {QStringLiteral("siteEvent"), 201},
            {QStringLiteral("site"), QStringLiteral("Pátio")}});
    putLog(QStringLiteral("m1"), 200, {{QStringLiteral("siteEvent"), 202}});
    putLog(QStringLiteral("m1"), 9999, {{QStringLiteral("engiEvent"), QStringLiteral("1")}}); // outside

    RecordStream controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    reader.getStreamOpDia(kCustomer, controller, 0, 1000000, true);

    ASSERT_TRUE(events.settleAt(4));
    const qv::RecordMap merged = events.last();
    EXPECT_EQ(keysOf(merged), (QStringList{logId(QStringLiteral("m1"), 100), logId(QStringLiteral("m1"), 200)}));
    EXPECT_EQ(merged.value(logId(QStringLiteral("m1"), 100))[QStringLiteral("site")], qv::Value(QStringLiteral("Pátio")));
    controller.cancel();
}

// A repeated call takes the place of the earlier one on its controller. Were all three still live,
// the record written below would bring three results instead of one.
TEST_F(LogStreams, CallingAgainOnTheSameControllerReplacesTheEarlierSubscriptions)
{
    RecordStream controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);

    // A page rebuilding three times with the same controller.
    for (int i = 0; i < 3; ++i)
        reader.getStreamJornadaOp(kCustomer, controller, 0, 1000000, true);
    // How many results the replaced calls still deliver depends on timing, so the count reached
    // once the store is idle serves as the base, not a fixed number.
    const qsizetype settled = [&] {
        qvtest::waitStoreIdle(*s.engine);
        return events.count();
    }();

    putLog(QStringLiteral("m1"), 100, {{QStringLiteral("engiEvent"), QStringLiteral("1")}});
    // One changed query of the one live call: exactly one new result.
    ASSERT_TRUE(events.settleAt(settled + 1));
    EXPECT_EQ(events.last().size(), 1);

    // A call for another period leaves nothing of the earlier one: records of the old period no
    // longer produce results.
    reader.getStreamJornadaOp(kCustomer, controller, 500000, 600000, false);
    // One result came from the record above, and the two engine queries of the new period add
    // their first answers, which makes settled + 3. They find nothing because second 100 lies
    // outside 500000 to 600000 ms.
    ASSERT_TRUE(events.settleAt(settled + 3));
    EXPECT_TRUE(events.last().isEmpty());
    // Second 101 is inside the first period and outside the second, so only a subscription left
    // over from the first could report it.
    putLog(QStringLiteral("m1"), 101, {{QStringLiteral("engiEvent"), QStringLiteral("0")}});
    // Fixed on purpose: nothing may arrive within this time.
    qvtest::pump(600);
    EXPECT_EQ(events.count(), settled + 3);
    controller.cancel();
}

TEST_F(LogStreams, AFailedSubscriptionReachesTheListenerAsAnError)
{
    RecordStream controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    reader.getStreamOpDia(kOtherCustomer, controller, 0, 1000000, true);

    // The refusal arrives as an error event, so there is no result to count. How many errors come
    // is left open; only the first is read.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !events.errors().isEmpty(); }));
    EXPECT_TRUE(events.errors().first().message.contains(qv::cloud::kPermissionDeniedMessage));
    controller.cancel();
}

struct ModuleChoiceCase
{
    const char *name;
    qint64 windowStart;
    qint64 windowEnd;
    const char *equipment;
    const char *module;
};

class ModuleChoice : public ::testing::TestWithParam<ModuleChoiceCase>
{
};

// Taken together, the cases ask for the newest attachment before windowEnd, even one older than
// windowStart, and for the newest of all if none precedes windowEnd.
TEST_P(ModuleChoice, LastAttachmentInsideTheWindowElseTheNewest)
{
    const ModuleChoiceCase c = GetParam();
    const FleetModuleIndex index{
        {QStringLiteral("TR-01"), {{100, QStringLiteral("m100")}, {200, QStringLiteral("m200")}, {300, QStringLiteral("m300")}}},
        {QStringLiteral("TR-02"), {{50, QStringLiteral("m50")}}},
    };
    EXPECT_EQ(DrovikaIoTReadLog::moduleForPeriod(index, QString::fromUtf8(c.equipment), c.windowStart, c.windowEnd),
              QString::fromUtf8(c.module));
}

// For 100 to 200 the attachment at 200 falls on the excluded end, which leaves m100. For 250 to
// 280 nothing was attached inside, so m200, attached at 200, is still the one in use. For 0 to 10
// no attachment is old enough and the newest, m300, is taken.
INSTANTIATE_TEST_SUITE_P(
    LogStreams, ModuleChoice,
    ::testing::Values(ModuleChoiceCase{"InsideWindow", 150, 300, "TR-01", "m200"},
                      ModuleChoiceCase{"EndExcluded", 100, 200, "TR-01", "m100"},
                      ModuleChoiceCase{"StartIncluded", 200, 250, "TR-01", "m200"},
                      ModuleChoiceCase{"SeveralInsideLastWins", 0, 1000, "TR-01", "m300"},
                      ModuleChoiceCase{"NoneInsideTakesNewest", 400, 500, "TR-01", "m300"},
                      ModuleChoiceCase{"CarriedIntoTheWindow", 250, 280, "TR-01", "m200"},
                      ModuleChoiceCase{"BeforeAllTakesNewest", 0, 10, "TR-01", "m300"},
                      ModuleChoiceCase{"UnknownEquipment", 0, 1000, "TR-09", ""}),
    [](const ::testing::TestParamInfo<ModuleChoiceCase> &info) { return std::string(info.param.name); });

// Two time ranges are at work. The filter's window, 150000 to 300000, picks the module: m200 was
// attached at 200000, while m300 falls on the excluded end. The period of the call bounds the
// records, so the one at second 500 is found although it lies outside the filter's window. Had the
// call's period picked the module, the answer would be m300.
TEST_F(LogStreams, LogOfTheFilteredEquipmentFollowsTheModuleOfTheWindow)
{
    for (const QString &module : {QStringLiteral("m100"), QStringLiteral("m200"), QStringLiteral("m300")})
        putLog(module, 500, {{QStringLiteral("HM"), 10.5}});
    const FleetModuleIndex index{
        {QStringLiteral("TR-01"), {{100000, QStringLiteral("m100")}, {200000, QStringLiteral("m200")}, {300000, QStringLiteral("m300")}}}};

    FilterTable filters;
    filters[0].filtered = {{QStringLiteral("start"), 150000}, {QStringLiteral("finish"), 300000}};
    filters[1].filtered = {{QStringLiteral("option"), QStringLiteral("TR-01")}};

    RecordStream controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    reader.getStreamLogDataByKey(kCustomer, controller, 0, 1000000, filters, index);
    ASSERT_TRUE(events.settleAt(1));
    EXPECT_EQ(keysOf(events.last()), QStringList{logId(QStringLiteral("m200"), 500)});

    // No index: the query runs for the empty module id and finds nothing.
    reader.getStreamLogDataByKey(kCustomer, controller, 0, 1000000, filters, {});
    ASSERT_TRUE(events.settleAt(2));
    EXPECT_TRUE(events.last().isEmpty());
    controller.cancel();
}

// Each write brings a complete new set, not a change to the last one. An empty collection still
// answers, and f1 drops out once its flag is false although it remains stored.
TEST_F(LogStreams, ActiveDocumentsOfACollectionFollowTheStore)
{
    const QString fences = s.customerPath(QStringLiteral("boundedFence"));
    RecordStream controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    reader.getOneStreamActiveFilterStorage(fences, controller);
    ASSERT_TRUE(events.settleAt(1));
    EXPECT_TRUE(events.last().isEmpty());

    s.put(fences, QStringLiteral("f1"), {{QStringLiteral("name"), QStringLiteral("Pátio")}, {QStringLiteral("active"), true}});
    ASSERT_TRUE(events.settleAt(2));
    EXPECT_EQ(events.last().keys(), QStringList{QStringLiteral("f1")});

    s.put(fences, QStringLiteral("f1"), {{QStringLiteral("name"), QStringLiteral("Pátio")}, {QStringLiteral("active"), false}});
    ASSERT_TRUE(events.settleAt(3));
    EXPECT_TRUE(events.last().isEmpty());
    controller.cancel();
}

class TreeStreams : public ::testing::Test
{
protected:
    // Writing a null value clears everything below customer/c1. The preference is set for each
    // test because its instance is shared by the whole process, and a test that changes it may
    // stop at a failed ASSERT before putting it back.
    void SetUp() override
    {
        s.setTree(QStringLiteral("customer/c1"), qv::Value());
        UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
    }
    TestStore &s = store();
    DrovikaIoTReadWinLive reader;
};

qv::RecordMap active(bool on, const QString &name)
{
    return {{QStringLiteral("active"), on}, {QStringLiteral("name"), name}};
}

TEST_F(TreeStreams, ActiveRecordsOfANodeAndAnAbsentNodeAsEmpty)
{
    RecordStream controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    reader.getOneStreamActiveFilterWin(QStringLiteral("customer/c1/equipament"), controller);
    ASSERT_TRUE(events.settleAt(1));
    EXPECT_TRUE(events.last().isEmpty());

    s.setTree(QStringLiteral("customer/c1/equipament"),
              qv::RecordMap{{QStringLiteral("tr01"), active(true, QStringLiteral("TR-01"))},
                            {QStringLiteral("tr02"), active(true, QStringLiteral("TR-02"))}});
    ASSERT_TRUE(events.settleAt(2));
    EXPECT_EQ(keysOf(events.last()), (QStringList{QStringLiteral("tr01"), QStringLiteral("tr02")}));

    s.setTree(QStringLiteral("customer/c1/equipament/tr02/active"), false);
    ASSERT_TRUE(events.settleAt(3));
    EXPECT_EQ(keysOf(events.last()), QStringList{QStringLiteral("tr01")});
    controller.cancel();
}

// In a list the position stands for the key, so with keys 1 and 2 place 0 is empty. It must not
// turn into a record, and the others must not be numbered anew.
TEST_F(TreeStreams, RegistriesKeyedBySmallNumbersKeepTheirKeys)
{
    // The tree hands such a node back as a list; the stream still gives the records by key.
    s.setTree(QStringLiteral("customer/c1/equipament"),
              qv::RecordMap{{QStringLiteral("1"), active(true, QStringLiteral("1"))},
                            {QStringLiteral("2"), active(true, QStringLiteral("2"))}});
    RecordStream controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    reader.getOneStreamActiveFilterWin(QStringLiteral("customer/c1/equipament"), controller);
    ASSERT_TRUE(events.settleAt(1));
    EXPECT_EQ(keysOf(events.last()), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(events.last().value(QStringLiteral("2"))[QStringLiteral("name")], qv::Value(QStringLiteral("2")));
    controller.cancel();
}

// The record has no active flag, so a read with the active filter would lose it.
TEST_F(TreeStreams, RecordWithoutFilterComesWhole)
{
    s.setTree(QStringLiteral("customer/c1/info/regTrab"),
              qv::RecordMap{{QStringLiteral("monday"), QStringLiteral("07:00-17:00")}});
    RecordStream controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    reader.getOneStreamNoFilterWin(QStringLiteral("customer/c1/info/regTrab"), controller);
    ASSERT_TRUE(events.settleAt(1));
    EXPECT_EQ(events.last().value(QStringLiteral("monday")), qv::Value(QStringLiteral("07:00-17:00")));
    controller.cancel();
}

// The position in the list is the sector number. Inactive B therefore leaves a null at 1, which
// keeps C at 2; leaving it out would move C down to 1.
TEST_F(TreeStreams, SectorsByNumberWithHolesAndWhenFewAreLeft)
{
    qv::StreamController<qv::ValueList> controller;
    Recorder<qv::ValueList> events;
    events.listen(controller);
    reader.getListStreamActiveFilterWin(QStringLiteral("customer/c1/mailgroup"), controller);
    ASSERT_TRUE(events.settleAt(1));
    EXPECT_TRUE(events.last().isEmpty());

    s.setTree(QStringLiteral("customer/c1/mailgroup"),
              qv::ValueList{qv::Value(active(true, QStringLiteral("A"))), qv::Value(active(false, QStringLiteral("B"))),
                            qv::Value(active(true, QStringLiteral("C")))});
    ASSERT_TRUE(events.settleAt(2));
    ASSERT_EQ(events.last().size(), 3);
    EXPECT_TRUE(events.last().at(1).isNull());
    EXPECT_EQ(events.last().at(2)[QStringLiteral("name")], qv::Value(QStringLiteral("C")));

    // Only sector 5 active: the tree sends a keyed map, which still arrives as the list by number.
    s.setTree(QStringLiteral("customer/c1/mailgroup"),
              qv::RecordMap{{QStringLiteral("0"), active(false, QStringLiteral("A"))},
                            {QStringLiteral("5"), active(true, QStringLiteral("F"))}});
    ASSERT_TRUE(events.settleAt(3));
    ASSERT_EQ(events.last().size(), 6);
    EXPECT_EQ(events.last().at(5)[QStringLiteral("name")], qv::Value(QStringLiteral("F")));
    controller.cancel();
}

// Each event joins the latest records of both paths: first those of the path that reported, then
// those of the other over them. For a key found in both, the path that did not report therefore
// wins. The first two results are the initial answers of the two paths, newUser being absent at
// that time.
TEST_F(TreeStreams, TwoPathsLayTheArrivingPathFirstAndTheOtherOverIt)
{
    s.setTree(QStringLiteral("customer/c1/user"),
              qv::RecordMap{{QStringLiteral("u1"), active(true, QStringLiteral("confirmado"))},
                            {QStringLiteral("both"), active(true, QStringLiteral("confirmado"))}});
    RecordStream controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    reader.getTwoStreamActiveFilterWin(QStringLiteral("customer/c1/user"), QStringLiteral("customer/c1/newUser"), controller);
    ASSERT_TRUE(events.settleAt(2));
    const QString name = QStringLiteral("name");

    s.setTree(QStringLiteral("customer/c1/newUser"),
              qv::RecordMap{{QStringLiteral("both"), active(true, QStringLiteral("pendente"))},
                            {QStringLiteral("u2"), active(true, QStringLiteral("pendente"))}});
    ASSERT_TRUE(events.settleAt(3));
    // An event of path 2: path 1's record wins for the shared key.
    EXPECT_EQ(events.last().value(QStringLiteral("both"))[name], qv::Value(QStringLiteral("confirmado")));
    EXPECT_EQ(keysOf(events.last()), (QStringList{QStringLiteral("both"), QStringLiteral("u1"), QStringLiteral("u2")}));

    // The write touches only u3, but it makes path 1 the reporting one, and that alone turns the
    // shared key from "confirmado" to "pendente". The four records are both, u1, u2 and u3.
    s.setTree(QStringLiteral("customer/c1/user/u3"), active(true, QStringLiteral("confirmado")));
    ASSERT_TRUE(events.settleAt(4));
    // An event of path 1: path 2's record wins.
    EXPECT_EQ(events.last().value(QStringLiteral("both"))[name], qv::Value(QStringLiteral("pendente")));
    EXPECT_EQ(events.last().size(), 4);
    controller.cancel();
}

TEST_F(TreeStreams, TwoPathsBeforeTheSecondAnswersHoldTheFirstOnly)
{
    s.setTree(QStringLiteral("customer/c1/user"), qv::RecordMap{{QStringLiteral("u1"), active(true, QStringLiteral("a"))}});
    RecordStream controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    // The reader is a temporary that is gone at the end of this statement, while results are still
    // expected afterwards, so the subscriptions must not depend on its lifetime.
    DrovikaIoTReadLog().getTwoStreamActiveFilter(QStringLiteral("customer/c1/user"), QStringLiteral("customer/c1/newUser"),
                                                 controller);
    ASSERT_TRUE(events.settleAt(2));
    // Whichever path answered first, its result holds only what had arrived by then.
    const qv::RecordMap first = events.data().first();
    // Empty if newUser answered first, u1 if user did; both are allowed because the order of the
    // answers is not fixed.
    EXPECT_TRUE(first.isEmpty() || first.keys() == QStringList{QStringLiteral("u1")});
    EXPECT_EQ(events.last().keys(), QStringList{QStringLiteral("u1")});
    controller.cancel();
}

TEST_F(TreeStreams, ModuleStreamReadsTheCustomerWhenListenedTo)
{
    s.setTree(QStringLiteral("customer/c1/module/m1"), active(true, QStringLiteral("m1")));
    UserPreferences::instance().setString(QStringLiteral("bid"), kOtherCustomer);
    // Created while the preference names the other customer. A path fixed at this point would be
    // refused on listening, and the check for no errors at the end would fail.
    auto modules = reader.getModuleStreamWin();

    UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
    Recorder<qv::RecordMap> events;
    events.listen(modules);
    ASSERT_TRUE(events.settleAt(1));
    EXPECT_EQ(events.last().keys(), QStringList{QStringLiteral("m1")});

    // A later change of the preference does not move the stream.
    UserPreferences::instance().setString(QStringLiteral("bid"), kOtherCustomer);
    s.setTree(QStringLiteral("customer/c1/module/m2"), active(true, QStringLiteral("m2")));
    ASSERT_TRUE(events.settleAt(2));
    EXPECT_EQ(keysOf(events.last()), (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
    EXPECT_TRUE(events.errors().isEmpty());
    events.cancel();
    UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
}

// A refused node gives an error and no result at all, while an absent node gives an empty result,
// so a listener can tell missing rights from missing data.
TEST_F(TreeStreams, RefusedNodeReachesTheListenerAsAnError)
{
    RecordStream controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    reader.getOneStreamNoFilterWin(QStringLiteral("customer/c2/info"), controller);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !events.errors().isEmpty(); }));
    EXPECT_TRUE(events.errors().first().message.contains(qv::cloud::kPermissionDeniedMessage));
    EXPECT_EQ(events.count(), 0);
    controller.cancel();
}

} // namespace
