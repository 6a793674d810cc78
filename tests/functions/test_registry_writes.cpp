// The writes of the simple registries and the display parameters: the paths and values of each
// update, mirrors, push keys, soft delete, sector positions, the work regime and the pair rules.

#include "cloud/auth_fixture.h"

#include "functions/auth_windows.h"
#include "functions/database_write_win.h"
#include "functions/drovikaIoTFunctions/fun_setting_views.h"
#include "functions/settingFunctions/fun_setting_adm_family.h"
#include "functions/settingFunctions/fun_setting_adm_globalList.h"
#include "functions/settingFunctions/fun_setting_adm_regTrab.h"
#include "functions/settingFunctions/fun_setting_adm_registry.h"
#include "functions/settingFunctions/fun_setting_adm_usrGp.h"
#include "functions/user_preferences.h"

#include <qv/cloud/embedded/provisioning.h>
#include <qv/json.h>

using qv::RecordMap;
using qv::Value;

namespace {

// Compares whole structures as one text, so the order of the fields counts too. An update built in
// memory lists its paths in the order they were added (active, name, list), while a record read
// back from the store comes with its keys sorted (active, list, name); the expected texts below
// follow that difference.
QString json(const Value &v)
{
    return QString::fromUtf8(qv::toJson(v));
}

// The paths are joined in the order the update holds them, so a test on this text fails on a
// missing path, an extra one or a changed order.
QString pathsOf(const RecordMap &update)
{
    return update.keys().join(QLatin1Char('|'));
}

TEST(RegistryUpdate, WritesEachFieldInTheNodeAndThenItsMirror)
{
    // The form is keyed by the labels shown on screen, line break included, so changing a label
    // also changes what the update reads. The groups arrive as the JSON text of the list editor,
    // not as a list.
    const RecordMap form{{"Tipo de equipamento", "Escavadeira"},
                         {"Grupo de\nComponentes", R"(["Motor","Hidráulico"])"},
                         {"dataID", "k1"}};
    const RecordMap update = settingAdmFamilyUpdate("b1", "k1", form);
    EXPECT_EQ(pathsOf(update), "customer/b1/family/k1/active|customer/b1/family/k1/name|customer/b1/family/k1/list|"
                               "customer/b1/familyUpd/k1/active|customer/b1/familyUpd/k1/name|"
                               "customer/b1/familyUpd/k1/list");
    // Each group is followed by ";", the last one as well: ["Motor","Hidráulico"] becomes
    // "Motor;Hidráulico;". The mirror repeats the same three values under familyUpd.
    EXPECT_EQ(json(Value(update)),
              R"({"customer/b1/family/k1/active":true,"customer/b1/family/k1/name":"Escavadeira",)"
              R"("customer/b1/family/k1/list":"Motor;Hidráulico;","customer/b1/familyUpd/k1/active":true,)"
              R"("customer/b1/familyUpd/k1/name":"Escavadeira","customer/b1/familyUpd/k1/list":"Motor;Hidráulico;"})");

    // Same shape as the family update, with its own labels: three items give "A;B;C;" at list, and
    // globalListUpd takes the same fields.
    const RecordMap lists = settingAdmGlobalListUpdate(
        "b1", "g1", RecordMap{{"Nome da lista", "Turnos"}, {"Lista", R"(["A","B","C"])"}, {"dataID", "g1"}});
    EXPECT_EQ(lists.value("customer/b1/globalList/g1/list").toString(), "A;B;C;");
    EXPECT_EQ(lists.value("customer/b1/globalListUpd/g1/name").toString(), "Turnos");
}

struct ListCase
{
    // Becomes the suffix of the generated test name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    const char *name;
    QString formValue;
    QStringList items;
};

class ListItems : public ::testing::TestWithParam<ListCase>
{
};

TEST_P(ListItems, ComeFromTheEditorOrTheUntouchedStoredText)
{
    EXPECT_EQ(registryListItems(GetParam().formValue), GetParam().items);
}

// The value is first taken as a JSON array and otherwise split at ";". "[x;y;" starts like an
// array but does not parse as one, so it splits into "[x" and "y"; the closing ";" adds no empty
// item. An item containing ";" stays whole as long as it comes from the editor.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListItems,
    ::testing::Values(ListCase{"editor", R"(["Motor","Cabine"])", {"Motor", "Cabine"}},
                      ListCase{"reordered", R"(["Cabine","Motor"])", {"Cabine", "Motor"}},
                      ListCase{"untouched_stored_text", "Motor;Cabine;", {"Motor", "Cabine"}},
                      // A group typed with ";" is stored as typed and reads back as two groups.
                      ListCase{"semicolon_in_item", R"(["a;b"])", {"a;b"}},
                      ListCase{"stored_text_starting_with_bracket", "[x;y;", {"[x", "y"}},
                      ListCase{"empty", "", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RegistryUpdate, SoftDeleteWritesOnlyTheTwoActiveFlags)
{
    // Name and list are not among the paths, so a multi-path write leaves them stored and the
    // deleted entry can still be read.
    EXPECT_EQ(json(Value(registrySoftDeleteUpdate("b1", "globalList", "g1"))),
              R"({"customer/b1/globalList/g1/active":false,"customer/b1/globalListUpd/g1/active":false})");
}

TEST(SectorUpdate, ARenameKeepsTheMailingListANewSectorStartsIt)
{
    // The last argument tells a new sector from a rename. With false no maillist path is written,
    // because writing one would replace the addresses already stored for that position.
    EXPECT_EQ(json(Value(settingAdmUsrGpUpdate("b1", 2, "Obras", false))),
              R"({"customer/b1/mailgroup/2/active":true,"customer/b1/mailgroup/2/name":"Obras",)"
              R"("customer/b1/mailgroupUpd/2/active":true,"customer/b1/mailgroupUpd/2/name":"Obras"})");
    // With true the mailing list starts as an empty text at both places. Position 0 is an ordinary
    // position here, not a sign of a missing one.
    EXPECT_EQ(json(Value(settingAdmUsrGpUpdate("b1", 0, "Obras", true))),
              R"({"customer/b1/mailgroup/0/active":true,"customer/b1/mailgroup/0/name":"Obras",)"
              R"("customer/b1/mailgroup/0/maillist":"","customer/b1/mailgroupUpd/0/active":true,)"
              R"("customer/b1/mailgroupUpd/0/name":"Obras","customer/b1/mailgroupUpd/0/maillist":""})");
}

TEST(SectorUpdate, ANewSectorGoesAfterEveryPositionInUse)
{
    // The result is one past the highest position in use, not the number of sectors: no node gives
    // 0, a list of two gives 2, and a map with only the keys 0 and 5 gives 6.
    EXPECT_EQ(nextSectorPosition(Value()), 0);
    EXPECT_EQ(nextSectorPosition(Value(qv::ValueList{RecordMap{{"name", "a"}}, RecordMap{{"name", "b"}}})), 2);
    // Holes (a map keyed by positions) still count up to the highest position.
    EXPECT_EQ(nextSectorPosition(Value(RecordMap{{"0", RecordMap{{"name", "a"}}}, {"5", RecordMap{{"name", "b"}}}})), 6);
}

TEST(WorkRegime, DaysSplitAndJoinAtTheDash)
{
    EXPECT_EQ(splitRegTrabDay("07:00-17:00"), (QPair<QString, QString>{"07:00", "17:00"}));
    // More than one "-": its first two parts.
    EXPECT_EQ(splitRegTrabDay("07:00-12:00-13:00"), (QPair<QString, QString>{"07:00", "12:00"}));
    // Without a dash the whole text is the start and the end stays empty; an empty day gives two
    // empty parts. Both parts are therefore present for each of these inputs.
    EXPECT_EQ(splitRegTrabDay("07:00"), (QPair<QString, QString>{"07:00", ""}));
    EXPECT_EQ(splitRegTrabDay(""), (QPair<QString, QString>{"", ""}));
    EXPECT_EQ(joinRegTrabDay("07:00", "17:00"), "07:00-17:00");
}

TEST(WorkRegime, TimesAreHoursAndMinutes)
{
    for (const char *good : {"00:00", "07:30", "23:59", "12:00"})
        EXPECT_TRUE(isRegTrabTime(good)) << good;
    // Both parts need exactly two digits with a colon between them, hours up to 23 and minutes up
    // to 59. Nothing is trimmed, so "07:00 " with its trailing space is refused.
    for (const char *bad : {"", "7:00", "24:00", "07:60", "07h", "07:00 ", "0700", "07-00", "-1:00"})
        EXPECT_FALSE(isRegTrabTime(bad)) << bad;
}

TEST(WorkRegime, ReplacesTheRegimeAndItsCopyWhole)
{
    const RecordMap regime{{"monday", "07:00-17:00"}};
    // The regime is the value of a single path instead of one path per day. That makes the write a
    // replacement: a day left out of the new regime disappears from the stored one, in regTrab and
    // in integRegTrab alike.
    EXPECT_EQ(json(Value(settingAdmRegTrabUpdate("b1", regime))),
              R"({"customer/b1/info/regTrab":{"monday":"07:00-17:00"},)"
              R"("customer/b1/info/integRegTrab":{"monday":"07:00-17:00"}})");
}

struct PairCase
{
    const char *name;
    DisplayPair pair;
    qint64 first;
    qint64 second;
    bool accepted;
};

class PairOrder : public ::testing::TestWithParam<PairCase>
{
};

TEST_P(PairOrder, FollowsThePairsRule)
{
    EXPECT_EQ(displayPairAccepted(GetParam().pair, GetParam().first, GetParam().second), GetParam().accepted);
}

// Efficiency and Preventive need the first number above the second (80 over 50, 20 over 10), while
// HourMeter needs it below (3 under 8). Equal numbers are refused for the three pairs, so the
// comparisons must stay strict.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairOrder,
    ::testing::Values(PairCase{"efficiency_80_50", DisplayPair::Efficiency, 80, 50, true},
                      PairCase{"efficiency_60_70", DisplayPair::Efficiency, 60, 70, false},
                      PairCase{"efficiency_equal", DisplayPair::Efficiency, 60, 60, false},
                      PairCase{"preventive_20_10", DisplayPair::Preventive, 20, 10, true},
                      PairCase{"preventive_equal", DisplayPair::Preventive, 10, 10, false},
                      PairCase{"preventive_5_10", DisplayPair::Preventive, 5, 10, false},
                      PairCase{"hour_meter_3_8", DisplayPair::HourMeter, 3, 8, true},
                      PairCase{"hour_meter_8_3", DisplayPair::HourMeter, 8, 3, false},
                      PairCase{"hour_meter_equal", DisplayPair::HourMeter, 5, 5, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DisplayParameters, WholeNumbersOnly)
{
    EXPECT_EQ(wholeNumberOf("80"), 80);
    // Spaces around the number are dropped, unlike in the regime's times.
    EXPECT_EQ(wholeNumberOf(" 7 "), 7);
    EXPECT_EQ(wholeNumberOf("-3"), -3);
    // The whole text has to be an integer: "12a" is not cut to 12, and "1e3" is not expanded to
    // 1000. The result is then empty, which keeps a refused text apart from a typed 0.
    for (const char *bad : {"", "7.5", "7,5", "abc", "1e3", "12a"})
        EXPECT_FALSE(wholeNumberOf(bad).has_value()) << bad;
}

TEST(DisplayParameters, AbsentPairsReadAsTheirDefaults)
{
    // Only efFormat is present, so the first read returns the stored pair and the other two fall
    // back to [10,5] and [3,8]. Both defaults satisfy the order rule of their own pair.
    const RecordMap info{{"efFormat", qv::ValueList{80, 50}}};
    EXPECT_EQ(json(Value(displayPairOf(info, DisplayPair::Efficiency))), "[80,50]");
    EXPECT_EQ(json(Value(displayPairOf(info, DisplayPair::Preventive))), "[10,5]");
    EXPECT_EQ(json(Value(displayPairOf(info, DisplayPair::HourMeter))), "[3,8]");
}

// The saves on a store, signed in as Ana (administrative) of customer b1.
class RegistryWrites : public CloudAppsTest
{
protected:
    // The base set-up runs first, as the steps here build on the fixture. The preferences are
    // opened on a file in the fixture's directory, and the sign-in is awaited because the store
    // accepts or refuses the saves according to the signed-in user.
    void SetUp() override
    {
        CloudAppsTest::SetUp();
        UserPreferences::openAt(m_dir.filePath(QStringLiteral("prefs.json")));
        qvtest::await(signInWithEmail(kEmail, kPassword));
    }
    // Undoes the set-up in reverse: the preferences are one shared instance, so they are cleared
    // before the base fixture goes, and no value reaches the next test.
    void TearDown() override
    {
        UserPreferences::instance().clear();
        CloudAppsTest::TearDown();
    }
    // Creates a second user of the same customer directly in the store, then signs Ana out before
    // signing the new user in. Each step is awaited, so saves made after the call run as that
    // user, while adminRead can still be used to check what was stored.
    void signInAsOperational()
    {
        namespace provisioning = qv::cloud::embedded::provisioning;
        qvtest::await(provisioning::createUser(*m_store, {QStringLiteral("rui@example.com"), kPassword,
                                                          QStringLiteral("b1"), QStringLiteral("Rui"), 1,
                                                          QStringLiteral("0;Obras")}));
        qvtest::await(signOutWin());
        qvtest::await(signInWithEmail(QStringLiteral("rui@example.com"), kPassword));
    }
};

TEST_F(RegistryWrites, ANewTypeTakesAPushKeyInTheNodeAndItsMirror)
{
    // An empty dataID marks a new entry, for which the save draws the key itself.
    qvtest::await(settingAdmFamilySave("b1", RecordMap{{"Tipo de equipamento", "Trator"},
                                                        {"Grupo de\nComponentes", R"(["Motor","Cabine"])"},
                                                        {"dataID", ""}}));
    // Waits for the mirror instead of reading it at once, so the checks do not depend on it being
    // visible the moment the save finishes.
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/familyUpd").isMap(); }));
    const RecordMap node = adminRead("customer/b1/family").toMap();
    // Stops the test here if the node is empty, since the next line takes the first key without
    // checking.
    ASSERT_EQ(node.size(), 1);
    const QString key = node.keys().at(0);
    // Push keys of a realtime database are 20 characters long, which tells a drawn key from a list
    // position or an empty name.
    EXPECT_EQ(key.size(), 20);
    EXPECT_EQ(json(node.value(key)), R"({"active":true,"list":"Motor;Cabine;","name":"Trator"})");
    EXPECT_EQ(json(adminRead("customer/b1/familyUpd/" + key)), R"({"active":true,"list":"Motor;Cabine;","name":"Trator"})");

    // Renamed with its groups untouched (the editor still holds the stored text).
    qvtest::await(settingAdmFamilySave(
        "b1", RecordMap{{"Tipo de equipamento", "Trator agrícola"}, {"Grupo de\nComponentes", "Motor;Cabine;"}, {"dataID", key}}));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return adminRead("customer/b1/familyUpd/" + key + "/name").toString() == "Trator agrícola"; }));
    // The stored text went in as the form value, was read as items and was joined again, and it
    // came out unchanged: no group doubled and no extra ";".
    EXPECT_EQ(adminRead("customer/b1/family/" + key + "/list").toString(), "Motor;Cabine;");

    // Deleting leaves the record with active false at both places.
    qvtest::await(settingAdmFamilyDelete("b1", key));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !adminRead("customer/b1/familyUpd/" + key + "/active").toBool(); }));
    // The full record is compared to show that only active changed; the new name and the groups
    // are still there.
    EXPECT_EQ(json(adminRead("customer/b1/family/" + key)), R"({"active":false,"list":"Motor;Cabine;","name":"Trator agrícola"})");
}

// A new entry saved again (the user's "Tentar novamente" after an answer that never came) writes
// the entry its first attempt drew, whether or not that attempt was done: never a second entry.
// Another new entry draws a key of its own.
TEST_F(RegistryWrites, ANewEntrySavedAgainKeepsTheKeyItDrewFirst)
{
    const RecordMap form{{"Tipo de equipamento", "Trator"}, {"Grupo de\nComponentes", R"(["Motor"])"}, {"dataID", ""}};
    // Shared between the test and each scope, so the key drawn in the first attempt is still known
    // after that attempt's scope has ended.
    const auto drawn = std::make_shared<DrawnKeys>();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A fresh scope for each attempt, over the same drawn keys. The first save draws a key and
        // records it; the second finds it there and writes to the same entry.
        const DrawnKeysScope keys(drawn);
        qvtest::await(settingAdmFamilySave("b1", form));
    }
    // Two saves but one drawn key. A second key here would mean that a retry had created a second
    // entry.
    ASSERT_EQ(drawn->keys.size(), 1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/familyUpd").isMap(); }));
    EXPECT_EQ(adminRead("customer/b1/family").toMap().keys(), QStringList{drawn->keys.at(0)});

    // No scope is active any more, so the same form counts as another new entry and draws its own
    // key, taking the node from one entry to two.
    qvtest::await(settingAdmFamilySave("b1", form));
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/family").toMap().size() == 2; }));
    EXPECT_TRUE(adminRead("customer/b1/family").toMap().keys().contains(drawn->keys.at(0)));
}

TEST_F(RegistryWrites, AnEntryKeyThatNamesAnotherNodeIsRefused)
{
    // Identifiers become parts of a path, and a "/" inside one would make the write land at a
    // different node. Both the entry key and the customer are checked, and the refusal comes back
    // through the future as an error.
    EXPECT_EQ(qvtest::awaitError(settingAdmGlobalListDelete("b1", "g1/../x")).code, "invalid-argument");
    EXPECT_EQ(qvtest::awaitError(settingAdmFamilyDelete("b1/other", "k")).code, "invalid-argument");
}

TEST_F(RegistryWrites, TwoConcurrentNewSectorsTakeTwoPositions)
{
    // Sectors at 0 and 1, the second inactive: new sectors go after both.
    qvtest::await(m_store->adminRealtimeDatabase()->ref("customer/b1/mailgroup").set(qv::ValueList{
        RecordMap{{"active", true}, {"name", "Obras"}, {"maillist", "a@x.com;"}},
        RecordMap{{"active", false}, {"name", "Antigo"}, {"maillist", ""}}}));
    const RecordMap first{{"Setor", "Oficina"}, {"dataID", kNewSectorId}};
    const RecordMap second{{"Setor", "Campo"}, {"dataID", kNewSectorId}};
    // Started together, as two consoles saving at the same moment.
    const auto a = settingAdmUsrGpSave("b1", first);
    // Started before the first save is awaited, so both may see position 1 as the highest.
    // Awaiting the first one earlier would remove the contention this test is about.
    const auto b = settingAdmUsrGpSave("b1", second);
    const qint64 pa = qvtest::await(a);
    const qint64 pb = qvtest::await(b);
    // Compared as sets because either save may come first: 2 and 3 must both be taken, in
    // whichever order. The inactive sector at 1 keeps its position and is not reused.
    EXPECT_EQ(QSet<qint64>({pa, pb}), QSet<qint64>({2, 3}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/mailgroupUpd/3/name").isString(); }));
    // Looks the name up at the position each save returned, so the result must belong to that
    // save's own sector, not just be a free number.
    EXPECT_EQ(adminRead(QStringLiteral("customer/b1/mailgroup/%1/name").arg(pa)).toString(), "Oficina");
    EXPECT_EQ(adminRead(QStringLiteral("customer/b1/mailgroup/%1/name").arg(pb)).toString(), "Campo");
    EXPECT_EQ(json(adminRead(QStringLiteral("customer/b1/mailgroupUpd/%1").arg(pa))),
              R"({"active":true,"maillist":"","name":"Oficina"})");
    EXPECT_EQ(adminRead("customer/b1/mailgroup/0/maillist").toString(), "a@x.com;");

    // A rename keeps the mailing list written elsewhere.
    qvtest::await(settingAdmUsrGpSave("b1", RecordMap{{"Setor", "Obras civis"}, {"dataID", 0}}));
    // dataID 0 names an existing sector, so this save is a rename of position 0 and must not be
    // mistaken for a new one.
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/mailgroup/0/name").toString() == "Obras civis"; }));
    EXPECT_EQ(adminRead("customer/b1/mailgroup/0/maillist").toString(), "a@x.com;");

    qvtest::await(settingAdmUsrGpDelete("b1", "2"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !adminRead("customer/b1/mailgroupUpd/2/active").toBool(); }));
    EXPECT_FALSE(adminRead("customer/b1/mailgroup/2/active").toBool());
    // Deleting only turns the flag off, so the position stays occupied and later sectors are still
    // numbered after it.
    EXPECT_TRUE(adminRead("customer/b1/mailgroup/2/name").isString());
}

TEST_F(RegistryWrites, TheFirstSectorOfACustomerGoesToPositionZero)
{
    EXPECT_EQ(qvtest::await(settingAdmUsrGpSave("b1", RecordMap{{"Setor", "Obras"}, {"dataID", kNewSectorId}})), 0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/mailgroupUpd/0/name").isString(); }));
    // The node reads back as a list, since its only key is 0. Code that reads sectors has to
    // accept this form as well as a map with holes.
    EXPECT_EQ(json(adminRead("customer/b1/mailgroup")), R"([{"active":true,"maillist":"","name":"Obras"}])");
}

// A reader of the customer never sees a new sector without its mirror.
TEST_F(RegistryWrites, ANewSectorAndItsMirrorArriveTogether)
{
    QObject ctx;
    QList<Value> seen;
    // Subscribes to the parent of both nodes, because one snapshot of it shows the sector and its
    // mirror at the same moment. Separate subscriptions could not show whether they arrived
    // together.
    auto sub = m_store->adminRealtimeDatabase()->ref("customer/b1").onValue(&ctx, [&](const auto &s) { seen << s.value; });
    // The first snapshot must arrive before the save starts, so that seen covers the state before
    // the write and those that follow.
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(qvtest::await(settingAdmUsrGpSave("b1", RecordMap{{"Setor", "Obras"}, {"dataID", kNewSectorId}})), 0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.last()["mailgroupUpd"].isList(); }));
    // Fixed on purpose: no later state without the mirror may come within this time.
    qvtest::pump(100);
    // In each recorded state the two nodes are either both absent or both present. The snapshot
    // before the save passes as absent and absent; a state with only mailgroup would fail.
    for (const Value &v : std::as_const(seen))
        EXPECT_EQ(v["mailgroup"].isNull(), v["mailgroupUpd"].isNull()) << json(v).toStdString();
    // Ends the callbacks that append to seen, which is a local of this test.
    sub.cancel();
}

TEST_F(RegistryWrites, TheRegimeIsReplacedWholeAndAnEmptyOneSavesNothing)
{
    qvtest::await(settingAdmRegTrabSave("b1", RecordMap{{"monday", "07:00-17:00"}, {"tuesday", "07:00-17:00"}}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/info/integRegTrab/tuesday").isString(); }));
    qvtest::await(settingAdmRegTrabSave("b1", RecordMap{{"monday", "08:00-18:00"}}));
    // The second regime has only monday. Tuesday becoming null shows that the earlier value was
    // replaced, where a merge would have kept "07:00-17:00".
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/info/integRegTrab/tuesday").isNull(); }));
    EXPECT_EQ(json(adminRead("customer/b1/info/regTrab")), R"({"monday":"08:00-18:00"})");
    EXPECT_EQ(json(adminRead("customer/b1/info/integRegTrab")), R"({"monday":"08:00-18:00"})");

    // Since a save replaces the whole regime, an empty one would erase the days stored. It is
    // refused, and monday must still hold its last value afterwards.
    EXPECT_EQ(qvtest::awaitError(settingAdmRegTrabSave("b1", RecordMap{})).code, "invalid-argument");
    // Fixed on purpose: nothing may be written within this time.
    qvtest::pump(100);
    EXPECT_EQ(json(adminRead("customer/b1/info/regTrab")), R"({"monday":"08:00-18:00"})");
}

TEST_F(RegistryWrites, PairsGoToInfoAndThePreferences)
{
    qvtest::await(settingEfFormatSave(80, 50, "b1"));
    qvtest::await(settingMaintPrevFormatSave(20, 10, "b1"));
    // The hour-meter save takes the critical limit first and stores [up to date, critical].
    qvtest::await(settingGestHoriFormatSave(8, 3, "b1"));
    qvtest::await(settingEventDispSave(1, "b1"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/info/evDisp").toInt() == 1; }));
    EXPECT_EQ(json(adminRead("customer/b1/info/efFormat")), "[80,50]");
    EXPECT_EQ(json(adminRead("customer/b1/info/maintPrevFormat")), "[20,10]");
    EXPECT_EQ(json(adminRead("customer/b1/info/gestHoriFormat")), "[3,8]");
    // The preferences are waited for on their own, as they are a separate destination from the
    // customer's info node.
    ASSERT_TRUE(qvtest::waitUntil([] { return UserPreferences::instance().getInt("evDisp") == 1; }));
    // The store keeps a pair as a list, the preferences keep the same pair as its JSON text, and
    // evDisp is kept as a number.
    EXPECT_EQ(UserPreferences::instance().getString("efFormat"), "[80,50]");
    EXPECT_EQ(UserPreferences::instance().getString("maintPrevFormat"), "[20,10]");
    EXPECT_EQ(UserPreferences::instance().getString("gestHoriFormat"), "[3,8]");

    // A pair out of order is refused before anything is written.
    EXPECT_EQ(qvtest::awaitError(settingEfFormatSave(60, 70, "b1")).code, "invalid-argument");
    // The arguments are critical first, so (3, 8) would be stored as [8,3], which breaks the
    // hour-meter rule; (8, 3) above was accepted for the same reason.
    EXPECT_EQ(qvtest::awaitError(settingGestHoriFormatSave(3, 8, "b1")).code, "invalid-argument");
    EXPECT_EQ(qvtest::awaitError(settingEventDispSave(2, "b1")).code, "invalid-argument");
    // Fixed on purpose: nothing may be written within this time.
    qvtest::pump(100);
    EXPECT_EQ(json(adminRead("customer/b1/info/efFormat")), "[80,50]");
    EXPECT_EQ(UserPreferences::instance().getString("efFormat"), "[80,50]");
}

TEST_F(RegistryWrites, AnOperationalUsersSavesFailAndLeaveThePreferences)
{
    // Differs from the pair saved below, so a save that changed the preferences before being
    // refused would show up at the end of the test.
    UserPreferences::instance().setString("efFormat", "[70,60]");
    signInAsOperational();
    EXPECT_EQ(qvtest::awaitError(settingAdmFamilySave("b1", RecordMap{{"Tipo de equipamento", "Trator"},
                                                                       {"Grupo de\nComponentes", R"(["Motor"])"},
                                                                       {"dataID", ""}}))
                  .code,
              "permission-denied");
    // 80 and 50 are in a valid order, so this refusal comes from the user's permission and not
    // from the pair rule.
    EXPECT_EQ(qvtest::awaitError(settingEfFormatSave(80, 50, "b1")).code, "permission-denied");
    EXPECT_EQ(qvtest::awaitError(settingAdmRegTrabSave("b1", RecordMap{{"monday", "07:00-17:00"}})).code,
              "permission-denied");
    EXPECT_TRUE(adminRead("customer/b1/family").isNull());
    EXPECT_EQ(UserPreferences::instance().getString("efFormat"), "[70,60]");
}

TEST_F(RegistryWrites, AnOperationalUsersNewSectorIsRefused)
{
    signInAsOperational();
    // The form is the one an administrative user saves successfully at position 0, so only the
    // signed-in user makes the difference. The refusal must also leave no partly written sector
    // behind.
    const qv::Error e = qvtest::awaitError(settingAdmUsrGpSave("b1", RecordMap{{"Setor", "Obras"}, {"dataID", kNewSectorId}}));
    EXPECT_EQ(e.code, "permission-denied");
    EXPECT_TRUE(adminRead("customer/b1/mailgroup").isNull());
}

} // namespace
