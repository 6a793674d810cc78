/*
 * Tests the customer reads of DrovikaIoTReadWin, its counterpart DrovikaIoTRead and a few free
 * read functions against a real embedded store. A test seeds nodes below the customer's tree
 * through the store's administrator handle, then awaits a read that runs as the signed-in account
 * and compares keys, order and values. The "bid" preference picks the customer that is read, and
 * the store checks it against the account. The store, the accounts and the preferences are shared
 * by the whole program, so the fixture puts them back to a known state before each test.
 */
#include "functions/database_read_default.h"
#include "functions/database_read_win.h"
#include "functions/utils_functions_types.h"

#include "test_read_win_store.h"

#include <qv/cloud/cloud_app.h>

#include <functional>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// The customer of the account uid-ana, and the root below which seed() writes.
const QString kCustomer = QStringLiteral("c1");

// A minimal registry record: the flag that the active-only reads filter on, and a name to
// recognise it by.
RecordMap active(bool on, const char *name)
{
    return RecordMap{{QStringLiteral("active"), on}, {QStringLiteral("name"), QString::fromUtf8(name)}};
}

// Fixture over the one shared store. SetUp undoes what an earlier test may have changed: the
// signed-in account, the preferences and the tree of customer c1. Nodes of other customers, such
// as customer/c2, are not cleared.
class ReadWin : public ::testing::Test
{
protected:
    // Runs again for ReadWinShape and ReadWinNumbered, which share these statics and the same
    // store. The check on s_ana keeps the two accounts from being inserted a second time.
    static void SetUpTestSuite()
    {
        if (!s_ana.isEmpty())
            return; // the parameterised suite derives from this one
        auto &s = readtest::store();
        s_ana = s.addAccount(QStringLiteral("uid-ana"), readtest::account(kCustomer, 0, QStringLiteral("1")));
        s_zero = s.addAccount(QStringLiteral("uid-zero"), readtest::account(QStringLiteral("0"), 1, QStringLiteral("0")));
    }

    void SetUp() override
    {
        // Needed for every test, as one of them signs in as the account of customer 0 and the
        // sign-in outlives the test.
        readtest::store().signIn(s_ana);
        UserPreferences::instance().clear();
        UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
        // Each test lays out the customer's tree afresh.
        readtest::store().set(QStringLiteral("customer/") + kCustomer, Value());
    }

    // Writes below customer/c1 with administrator rights, so the access rules do not get in the
    // way of seeding. A null value removes the node, and an empty rest replaces the customer's
    // whole tree.
    void seed(const QString &rest, const Value &value)
    {
        readtest::store().set(QStringLiteral("customer/") + kCustomer + QStringLiteral("/") + rest, value);
    }

    // The e-mails returned by addAccount, which signIn takes. The first account belongs to
    // customer c1, the second to customer 0.
    static QString s_ana;
    static QString s_zero;
};

QString ReadWin::s_ana;
QString ReadWin::s_zero;

// An absent node is no error: each read gives an empty map or list, also for a user or module key
// that does not exist.
TEST_F(ReadWin, AbsentNodesGiveEmptyResults)
{
    DrovikaIoTReadWin reader;
    EXPECT_TRUE(qvtest::await(reader.getAllTypeEquiWin()).isEmpty());
    EXPECT_TRUE(qvtest::await(reader.getAllEquiWin()).isEmpty());
    EXPECT_TRUE(qvtest::await(reader.getAllUserGroupWin()).isEmpty());
    EXPECT_TRUE(qvtest::await(reader.getUserDataWin(QStringLiteral("nobody"))).isEmpty());
    EXPECT_TRUE(qvtest::await(reader.getModuleDataWin(QStringLiteral("M404"))).isEmpty());
    EXPECT_TRUE(qvtest::await(reader.getStdRegTrabWin()).isEmpty());
    EXPECT_TRUE(qvtest::await(reader.getInfoDataWin()).isEmpty());
    EXPECT_TRUE(qvtest::await(reader.getHistModuleWin(1700000000000)).isEmpty());
    EXPECT_TRUE(qvtest::await(reader.getActiveFenceLogTecnicoWin()).isEmpty());
    EXPECT_TRUE(qvtest::await(customerDataWin(kCustomer)).isEmpty());
}

TEST_F(ReadWin, SortedReadsOrderKeysIgnoringCase)
{
    // Plain text order would put every capital before the small letters. The expected order is A,
    // b, c, with the inactive B0 left out.
    seed(QStringLiteral("equipament"),
         RecordMap{{"c", active(true, "C")}, {"b", active(true, "b")}, {"A", active(true, "A")}, {"B0", active(false, "off")}});
    seed(QStringLiteral("family"),
         RecordMap{{"zeta", active(true, "Z")}, {"Alfa", active(true, "A")}, {"beta", active(false, "off")}});
    // The timestamps 5, 9 and 7 disagree with the key order on purpose: getAllModuleHistWin has to
    // give m1-a, M1-b, m2-x, which is neither timestamp order nor case-sensitive key order.
    seed(QStringLiteral("mHist"), RecordMap{{"m2-x", RecordMap{{"timestamp", 5}}},
                                            {"M1-b", RecordMap{{"timestamp", 9}}},
                                            {"m1-a", RecordMap{{"timestamp", 7}}}});
    DrovikaIoTReadWin reader;
    const RecordMap equipment = qvtest::await(reader.getAllEquiWin());
    EXPECT_EQ(equipment.keys(), (QStringList{"A", "b", "c"}));
    EXPECT_EQ(equipment.value(QStringLiteral("A")), Value(active(true, "A")));
    // Inactive types are left out by the query.
    EXPECT_EQ(qvtest::await(reader.getAllTypeEquiWin()).keys(), (QStringList{"Alfa", "zeta"}));
    EXPECT_EQ(qvtest::await(reader.getAllModuleHistWin()).keys(), (QStringList{"m1-a", "M1-b", "m2-x"}));
}

// Only the fence read filters here. getActiveGlobalListWin returns inactive lists too, despite its
// name, and the user reads return inactive users.
TEST_F(ReadWin, ActiveQueriesAndTheListsThatIgnoreActive)
{
    seed(QStringLiteral("globalList"), RecordMap{{"g1", active(true, "Turnos")}, {"g2", active(false, "Antiga")}});
    // f3 has no flag at all and counts as not active, so f1 is the only fence that comes back.
    seed(QStringLiteral("fence"), RecordMap{{"f1", active(true, "Pátio")}, {"f2", active(false, "Obra")}, {"f3", RecordMap{{"name", "sem flag"}}}});
    seed(QStringLiteral("user"), RecordMap{{"u1", active(true, "Ana")}, {"u2", active(false, "Rui")}});
    DrovikaIoTReadWin reader;
    const RecordMap lists = qvtest::await(reader.getActiveGlobalListWin());
    EXPECT_EQ(lists.size(), 2);
    EXPECT_TRUE(lists.contains(QStringLiteral("g2")));
    EXPECT_EQ(qvtest::await(reader.getActiveFenceLogTecnicoWin()).keys(), QStringList{"f1"});
    EXPECT_EQ(qvtest::await(reader.getUsersCostumerDataWin()).size(), 2);
    EXPECT_EQ(qvtest::await(reader.getUserDataWin(QStringLiteral("u2"))), active(false, "Rui"));
}

TEST_F(ReadWin, HistoryEndsAtTheEndTimeAndKeepsEntriesWithoutTimestamp)
{
    // The limit is inclusive: the entry at exactly this time is kept and the one a millisecond
    // later is dropped. An entry without a timestamp sorts before all numbers, so an upper limit
    // alone does not exclude it.
    const qint64 end = 1700000000000;
    seed(QStringLiteral("mHist"), RecordMap{
                                      {"M1-late", RecordMap{{"timestamp", end + 1}, {"fleetid", "late"}}},
                                      {"M1-at", RecordMap{{"timestamp", end}, {"fleetid", "at"}}},
                                      {"M2-none", RecordMap{{"fleetid", "none"}}},
                                      {"M3-early", RecordMap{{"timestamp", end - 5000}, {"fleetid", "early"}}},
                                  });
    const RecordMap history = qvtest::await(DrovikaIoTReadWin().getHistModuleWin(end));
    // Timestamp order, the entry without one first.
    EXPECT_EQ(history.keys(), (QStringList{"M2-none", "M3-early", "M1-at"}));
}

TEST_F(ReadWin, SectorsComeAsAListByNumber)
{
    seed(QStringLiteral("mailgroup"), ValueList{active(true, "Oficina"), active(true, "Campo"), active(false, "Obra")});
    // The position in the list is the sector's number, and the inactive sector 2 is returned like
    // the others.
    ValueList sectors = qvtest::await(DrovikaIoTReadWin().getAllUserGroupWin());
    ASSERT_EQ(sectors.size(), 3);
    EXPECT_EQ(sectors.at(0)[QStringLiteral("name")], Value("Oficina"));
    EXPECT_EQ(sectors.at(2)[QStringLiteral("name")], Value("Obra"));

    // A removed sector leaves a gap while at least half of the numbers are used.
    seed(QStringLiteral("mailgroup/1"), Value());
    // Numbers 0 and 2 remain, two of three, so the node still arrives as a list. The null at
    // position 1 keeps sector 2 at its own index instead of moving it down.
    sectors = qvtest::await(DrovikaIoTReadWin().getAllUserGroupWin());
    ASSERT_EQ(sectors.size(), 3);
    EXPECT_TRUE(sectors.at(1).isNull());
    EXPECT_EQ(sectors.at(2)[QStringLiteral("name")], Value("Obra"));
}

// One mismatch between a stored value and the read that meets it. The reads return futures of maps
// or of lists, so each case wraps its own call and reduces it to the error, which gives all cases
// one type.
struct ShapeCase
{
    const char *name;
    const char *node;
    Value stored;
    std::function<qv::Error()> read;
};

// Takes the store, the sign-in and seed() from ReadWin and adds only the parameter.
class ReadWinShape : public ReadWin, public ::testing::WithParamInterface<ShapeCase>
{
};

// A node of another shape than the read expects fails with a type error instead of passing junk on.
TEST_P(ReadWinShape, FailsWithATypeError)
{
    seed(QString::fromUtf8(GetParam().node), GetParam().stored);
    EXPECT_EQ(GetParam().read().code, QStringLiteral("type-error"));
}

// A map is refused as sector list because its key "a" is no number; a map with numeric keys is
// accepted, as SparselyNumberedSectorsStillComeAsAList shows.
INSTANTIATE_TEST_SUITE_P(
    Nodes, ReadWinShape,
    ::testing::Values(
        ShapeCase{"PlainValueForAMap", "info", Value("x"),
                  [] { return qvtest::awaitError(DrovikaIoTReadWin().getInfoDataWin()); }},
        ShapeCase{"PlainValueForARegistry", "user", Value(7),
                  [] { return qvtest::awaitError(DrovikaIoTReadWin().getUsersCostumerDataWin()); }},
        ShapeCase{"MapForTheSectorList", "mailgroup", RecordMap{{"a", active(true, "x")}},
                  [] { return qvtest::awaitError(DrovikaIoTReadWin().getAllUserGroupWin()); }}),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return std::string(info.param.name); });

// One registry read and what to expect of it: activeOnly says that record 3 must be missing,
// sorted that the key order is checked as well.
struct NumberedCase
{
    const char *name;
    const char *node;
    std::function<qv::Future<RecordMap>()> read;
    bool activeOnly;
    bool sorted;
};

// The same fixture with a registry read as its parameter.
class ReadWinNumbered : public ReadWin, public ::testing::WithParamInterface<NumberedCase>
{
};

// A fleet numbered 1 to 12: the tree hands such a node over as a list, and every registry read
// gives the records back under their numbers, as the live streams do.
TEST_P(ReadWinNumbered, RegistriesKeyedBySmallNumbersKeepTheirKeys)
{
    const NumberedCase c = GetParam();
    RecordMap node;
    for (int i = 1; i <= 12; ++i) {
        // Record 3 is the only inactive one. The empty name is replaced by N1 to N12 just below,
        // and the timestamp equals the number, so a history read with end 12 takes in all twelve
        // records.
        RecordMap record = active(i != 3, "");
        record.insert(QStringLiteral("name"), QStringLiteral("N%1").arg(i));
        record.insert(QStringLiteral("timestamp"), i);
        node.insert(QString::number(i), record);
    }
    seed(QString::fromUtf8(c.node), node);

    const RecordMap records = qvtest::await(c.read());
    QStringList expected;
    for (int i = 1; i <= 12; ++i) {
        // Eleven keys are expected from an active-only read and all twelve from the others.
        if (!(c.activeOnly && i == 3))
            expected << QString::number(i);
    }
    QStringList keys = records.keys();
    // In text order "10", "11" and "12" come before "2". These first five keys are the same with
    // or without record 3, so one expectation serves both kinds of read.
    if (c.sorted) {
        // By key text, as for any other keys.
        EXPECT_EQ(keys.mid(0, 5), (QStringList{"1", "10", "11", "12", "2"}));
    }
    // Both lists are sorted the same way, so a read that promises no order is compared by its set
    // of keys alone.
    keys.sort();
    expected.sort();
    EXPECT_EQ(keys, expected);
    // Each record must still sit under its own number. Turning list positions into keys with a
    // shift of one would put N2 under "1" and fail here.
    for (const auto &e : records)
        EXPECT_EQ(e.value[QStringLiteral("name")], Value(QStringLiteral("N") + e.key)) << e.key.toStdString();
}

// The history node is read twice, once in key order and once up to end 12 in timestamp order,
// which for these records is 1, 2, 3 and so on and hence not the text order. The last case runs
// the equipment read through DrovikaIoTRead, which must treat numbered keys alike.
INSTANTIATE_TEST_SUITE_P(
    Registries, ReadWinNumbered,
    ::testing::Values(
        NumberedCase{"Equipment", "equipament", [] { return DrovikaIoTReadWin().getAllEquiWin(); }, true, true},
        NumberedCase{"Types", "family", [] { return DrovikaIoTReadWin().getAllTypeEquiWin(); }, true, true},
        NumberedCase{"GlobalLists", "globalList", [] { return DrovikaIoTReadWin().getActiveGlobalListWin(); }, false, false},
        NumberedCase{"Users", "user", [] { return DrovikaIoTReadWin().getUsersCostumerDataWin(); }, false, false},
        NumberedCase{"Fences", "fence", [] { return DrovikaIoTReadWin().getActiveFenceLogTecnicoWin(); }, true, false},
        NumberedCase{"ModuleHistory", "mHist", [] { return DrovikaIoTReadWin().getAllModuleHistWin(); }, false, true},
        NumberedCase{"ModuleHistoryUpToAnEnd", "mHist", [] { return DrovikaIoTReadWin().getHistModuleWin(12); }, false, false},
        NumberedCase{"EquipmentThroughTheDocumentReader", "equipament", [] { return DrovikaIoTRead().getAllEqui(); }, true, true}),
    [](const ::testing::TestParamInfo<NumberedCase> &info) { return std::string(info.param.name); });

TEST_F(ReadWin, SparselyNumberedSectorsStillComeAsAList)
{
    // Few sectors left: the tree sends the numbers as keys of a map.
    seed(QStringLiteral("mailgroup"), RecordMap{{"0", active(true, "Oficina")}, {"7", active(true, "Campo")}});
    // Two of the numbers 0 to 7 are used, less than half. The read rebuilds a list of eight
    // entries, the highest number plus one, with nulls for the numbers between.
    const ValueList sectors = qvtest::await(DrovikaIoTReadWin().getAllUserGroupWin());
    ASSERT_EQ(sectors.size(), 8);
    EXPECT_EQ(sectors.at(0)[QStringLiteral("name")], Value("Oficina"));
    EXPECT_TRUE(sectors.at(3).isNull());
    EXPECT_EQ(sectors.at(7)[QStringLiteral("name")], Value("Campo"));
}

TEST_F(ReadWin, WithoutBidPreferenceTheCustomerZeroIsRead)
{
    readtest::store().set(QStringLiteral("customer/0/info"), RecordMap{{"evDisp", 2}});
    // The store lets an account read only its own customer, so the fallback to customer 0 can be
    // seen only with the account whose bid is "0".
    readtest::store().signIn(s_zero);
    UserPreferences::instance().remove(QStringLiteral("bid"));
    EXPECT_EQ(qvtest::await(DrovikaIoTReadWin().getInfoDataWin()), (RecordMap{{"evDisp", 2}}));
    EXPECT_EQ(qvtest::await(DrovikaIoTRead().getInfoData()), (RecordMap{{"evDisp", 2}}));
}

TEST_F(ReadWin, ACustomerKeyOtherThanTheSignedInUsersIsRefusedByTheStore)
{
    readtest::store().set(QStringLiteral("customer/c2/info"), RecordMap{{"evDisp", 1}});
    // The preference only chooses the path. The signed-in account still carries bid c1, so the
    // store refuses customer c2, both through the preference and when customerDataWin is given the
    // key directly.
    UserPreferences::instance().setString(QStringLiteral("bid"), QStringLiteral("c2"));
    const qv::Error error = qvtest::awaitError(DrovikaIoTReadWin().getInfoDataWin());
    EXPECT_TRUE(error.message.contains(qv::cloud::kPermissionDeniedMessage)) << error.message.toStdString();
    EXPECT_TRUE(qvtest::awaitError(customerDataWin(QStringLiteral("c2"))).message.contains(qv::cloud::kPermissionDeniedMessage));
}

TEST_F(ReadWin, KeysThatWouldAddressAnotherNodeAreRefusedBeforeReading)
{
    seed(QStringLiteral("user"), RecordMap{{"u1", active(true, "Ana")}});
    DrovikaIoTReadWin reader;
    // An empty key would address the whole user node, a slash a node further down. The error code
    // shows that the key itself is refused, before the store has a say.
    for (const QString &key : {QString(), QStringLiteral("u1/active"), QStringLiteral("../c2"), QStringLiteral("a.b")})
        EXPECT_EQ(qvtest::awaitError(reader.getUserDataWin(key)).code, QStringLiteral("invalid-argument")) << key.toStdString();
    EXPECT_EQ(qvtest::awaitError(userDataWin(QStringLiteral("uid-ana/x"))).code, QStringLiteral("invalid-argument"));

    // The customer key from the preferences goes into the path as well, so it is held to the same
    // rule as a key passed by the caller.
    UserPreferences::instance().setString(QStringLiteral("bid"), QStringLiteral("c1/user"));
    EXPECT_EQ(qvtest::awaitError(reader.getUsersCostumerDataWin()).code, QStringLiteral("invalid-argument"));
}

TEST_F(ReadWin, AccountEntryAndCustomerInfoAtSignIn)
{
    seed(QStringLiteral("info"), RecordMap{{"efFormat", ValueList{85, 40}}});
    // The entry below usr/ must come back exactly as the fixture stored it, with the types of bid,
    // type and usrGp unchanged.
    EXPECT_EQ(qvtest::await(userDataWin(QStringLiteral("uid-ana"))),
              readtest::account(kCustomer, 0, QStringLiteral("1")));
    EXPECT_EQ(qvtest::await(customerDataWin(kCustomer)), (RecordMap{{"efFormat", ValueList{85, 40}}}));
}

TEST_F(ReadWin, ForwardersGiveTheSameResults)
{
    // The empty path writes the customer's whole tree in one go, so every read below finds its
    // node.
    seed(QString(), RecordMap{
                        {"module", RecordMap{{"M1", active(true, "m")}}},
                        {"fence", RecordMap{{"f1", active(true, "f")}}},
                        {"family", RecordMap{{"b", active(true, "b")}, {"A", active(true, "A")}}},
                        {"equipament", RecordMap{{"x", active(true, "x")}}},
                        {"mailgroup", ValueList{active(true, "s")}},
                        {"user", RecordMap{{"u", active(true, "u")}}},
                        {"globalList", RecordMap{{"g", active(false, "g")}}},
                        {"info", RecordMap{{"regTrab", RecordMap{{"monday", "07:00-17:00"}}}}},
                        {"mHist", RecordMap{{"M1-a", RecordMap{{"timestamp", 10}, {"typeEqui", "rolo"}}}}},
                    });
    DrovikaIoTRead read;
    DrovikaIoTReadWin win;
    EXPECT_EQ(qvtest::await(read.getModuleData(QStringLiteral("M1"))), qvtest::await(win.getModuleDataWin(QStringLiteral("M1"))));
    EXPECT_EQ(qvtest::await(read.getActiveFenceLogTecnico()), qvtest::await(win.getActiveFenceLogTecnicoWin()));
    // Compared with fixed keys rather than with the other reader, since comparing the maps alone
    // might not show a difference in order.
    EXPECT_EQ(qvtest::await(read.getAllTypeEqui()).keys(), (QStringList{"A", "b"}));
    EXPECT_EQ(qvtest::await(read.getAllEqui()), qvtest::await(win.getAllEquiWin()));
    EXPECT_EQ(qvtest::await(read.getAllUserGroup()), qvtest::await(win.getAllUserGroupWin()));
    EXPECT_EQ(qvtest::await(read.getUsersCostumerData()), qvtest::await(win.getUsersCostumerDataWin()));
    // The only list is inactive, so a size of 1 shows that the flag is ignored on this way too.
    EXPECT_EQ(qvtest::await(read.getActiveGlobalList()).size(), 1);
    // The working hours lie inside the info node, under regTrab.
    EXPECT_EQ(qvtest::await(read.getStdRegTrab()), (RecordMap{{"monday", "07:00-17:00"}}));
    // The end equals the entry's timestamp, so this covers the inclusive limit as well.
    EXPECT_EQ(qvtest::await(read.getHistModule(10)).keys(), QStringList{"M1-a"});
    EXPECT_EQ(qvtest::await(read.getAllModuleHist()), qvtest::await(win.getAllModuleHistWin()));
    EXPECT_EQ(qvtest::await(read.getInfoData()), qvtest::await(win.getInfoDataWin()));
}

// M1 changes equipment twice and M2 has an assignment at time 0. The index has to keep M1's
// assignments by time, pick the last one within the period, and list fleets and types over all
// entries read.
TEST_F(ReadWin, ModuleIndexOverSeveralAssignmentsUpToThePeriodEnd)
{
    const qint64 end = 1700000000000;
    auto entry = [](const char *fleetid, const char *type, const char *brand, const Value &timestamp) {
        RecordMap r{{"fleetid", fleetid}, {"typeEqui", type}, {"brand", brand}, {"model", "X"}};
        if (!timestamp.isNull())
            r.insert(QStringLiteral("timestamp"), timestamp);
        return r;
    };
    seed(QStringLiteral("mHist"), RecordMap{
                                      {"M1-a", entry("EX-01", "escavadeira_hidraulica", "Volvo", end - 9000)},
                                      {"M1-b", entry("EX-02", "rolo_compactador", "Dynapac", end - 1000)},
                                      {"M1-c", entry("EX-03", "trator", "Valtra", end + 1)},
                                      {"M2-a", entry("CB-01", "caminhao", "Scania", 0)},
                                  });
    const ModuleFleetIndex index = qvtest::await(moduleEquipamentNormalize(end));
    // The assignment at end + 1 lies past the period, so neither EX-03 nor its type appears in the
    // index.
    EXPECT_EQ(index.fleetByTime.value(QStringLiteral("M1")),
              (QMap<qint64, QString>{{end - 9000, QStringLiteral("EX-01")}, {end - 1000, QStringLiteral("EX-02")}}));
    // The equipment record is that of the latest assignment in the period: Dynapac at end - 1000
    // wins over Volvo at end - 9000.
    EXPECT_EQ(index.equipment.value(QStringLiteral("M1")).value(QStringLiteral("brand")), Value("Dynapac"));
    // Timestamp 0 gives no entry by time, yet CB-01 and its type still count in the two lists
    // below.
    EXPECT_FALSE(index.fleetByTime.contains(QStringLiteral("M2")));
    // In the read's order: timestamp 0 first.
    EXPECT_EQ(index.fleetIds, (QStringList{"CB-01", "EX-01", "EX-02"}));
    // Type names are made readable: "escavadeira_hidraulica" becomes "Escavadeira hidraulica",
    // with the underscore turned into a space and the first letter raised.
    EXPECT_EQ(index.typeNames, (QStringList{"Caminhao", "Escavadeira hidraulica", "Rolo compactador"}));

    // One entry holding only a fleetid and a timestamp makes the whole index fail, rather than
    // being skipped.
    seed(QStringLiteral("mHist/M3-a"), RecordMap{{"fleetid", "Z"}, {"timestamp", 5}});
    EXPECT_EQ(qvtest::awaitError(moduleEquipamentNormalize(end)).code, QStringLiteral("type-error"));
}

} // namespace
