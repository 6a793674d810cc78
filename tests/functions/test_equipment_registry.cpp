// What the equipment registry writes: the record and its mirror, the item documents, the start of
// the maintenance state, and what an inactivation removes and keeps.

#include "feeds_test_store.h"

#include "functions/database_read_default.h"
#include "functions/settingFunctions/fun_setting_adm_equi.h"

#include <qv/json.h>

using namespace feedstest;
namespace K = EquipmentKeys;
namespace I = MaintenanceItemKeys;

namespace {

// A record as sorted "field=json" lines: the stores give fields in their own order.
QStringList fields(const qv::RecordMap &record)
{
    QStringList out;
    // Values are compared as JSON text, so types count too: the number 1 gives comp=1, while the
    // string gives qtd="1" with its quotes.
    for (const auto &e : record)
        out << e.key + QLatin1Char('=') + QString::fromUtf8(qv::toJson(e.value));
    out.sort();
    return out;
}

// Console lines expected from a save, compared whole. A commit that succeeds prints kSuccess, and
// a refused one prints kFailure followed by the error's message. A save that stops before its
// commit prints neither, which is how the tests below tell the cases apart.
const QString kSuccess = QStringLiteral("Batch committed successfully");
const QString kFailure = QStringLiteral("Error during Firestore batch commit: ");
// SetUp() empties these collections and everything() lists them. If the registry starts writing to
// another one, it must be added here, or leftovers and stray documents there go unnoticed.
const QStringList kCollections = {QStringLiteral("hourmHist"), QStringLiteral("maintData"), QStringLiteral("maintHist"),
                                  QStringLiteral("maintLast")};

// The component is a position in the list "Motor;Esteira;" that entry() uses by default, and
// compStr is its name: 0 gives Motor and any other number gives Esteira, so only 0 and 1 fit that
// list.
MaintenanceItemEntry item(const QString &tempID, const QString &description, qint64 interval, qint64 component = 0,
                          const QString &partNumber = {})
{
    return {{I::description, description}, {I::component, component}, {I::interval, interval},
            {I::partNumber, partNumber},   {I::quantity, QStringLiteral("1")}, {I::tempID, tempID},
            {I::compStr, component == 0 ? QStringLiteral("Motor") : QStringLiteral("Esteira")}};
}

// The type is a key and a name joined by a semicolon, which the registry stores apart as family
// and name. Passing std::nullopt for components leaves the field out of the entry altogether,
// which is not the same as an empty text.
EquipmentEntry entry(const QString &identification, const MaintenanceItemMap &items = {},
                     const QString &type = QStringLiteral("k1;Escavadeira"),
                     const std::optional<QString> &components = QStringLiteral("Motor;Esteira;"))
{
    EquipmentEntry e{{K::type, type},
                     {K::identification, identification},
                     {K::brand, QStringLiteral("Caterpillar")},
                     {K::model, QStringLiteral("320D")},
                     {K::year, QStringLiteral("2019")},
                     {K::maintenance, items},
                     {K::dataID, QString()}};
    if (components)
        e.insert(K::components, *components);
    return e;
}

// SetUp() resets only the data of customer c1 and the preference. Whatever a test changes
// elsewhere, such as the user's type, it must put back itself, because the store outlives the
// test.
class EquipmentRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s.clearCustomer(kCollections);
        s.setTree(QStringLiteral("customer/c1/equipament"), qv::Value());
        s.setTree(QStringLiteral("customer/c1/equipamentUpd"), qv::Value());
        UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
    }

    QString path(const QString &collection) const { return s.customerPath(collection); }
    // Lists what is stored as "collection/id" in sorted order. Comparing the whole list also
    // catches documents that should not be there, which looking up single ids would miss.
    QStringList everything() const
    {
        QStringList all;
        for (const QString &c : kCollections)
            for (const QString &id : s.ids(path(c)))
                all << c + QStringLiteral("/") + id;
        all.sort();
        return all;
    }
    qv::RecordMap record(const QString &node, const QString &key) const
    {
        return s.readTree(QStringLiteral("customer/c1/%1/%2").arg(node, key)).toMap();
    }

    // Bound while the fixture is constructed, so the first test to run builds the store and
    // SetUp() can already use it.
    TestStore &s = store();
};

struct KeyCase
{
    const char *identification;
    const char *key;
};

class EquipmentKey : public EquipmentRegistry, public ::testing::WithParamInterface<KeyCase>
{
};

// The identification is kept as typed in control and fleetid, while the normalised key names the
// tree node, starts the document ids and fills equiID. For "AB-12.3 x", the second item lands in
// maintData/ab123x_200 with equiID "ab123x" and fleetid "AB-12.3 x".
TEST_P(EquipmentKey, RecordMirrorAndItemsAreWrittenUnderTheNormalisedKey)
{
    const QString key = QString::fromUtf8(GetParam().key);
    const QString identification = QString::fromUtf8(GetParam().identification);
    qvtest::ConsoleCapture console;
    qvtest::await(settingAdmEquiSave(kCustomer, entry(identification, {{QStringLiteral("100"), item("100", "Óleo do motor", 250)},
                                                                        {QStringLiteral("200"), item("200", "Filtro", 500, 1, "F-1")}}),
                                     {}));

    // This is the complete record: the entry's maintenance items and its dataID must not show up
    // in the tree, and the mirror must hold exactly the same fields.
    const qv::RecordMap expected{{"active", true},   {"family", "k1"}, {"name", "Escavadeira"}, {"control", identification},
                                 {"brand", "Caterpillar"}, {"model", "320D"}, {"ano", "2019"}, {"comp", "Motor;Esteira;"}};
    EXPECT_EQ(fields(record("equipament", key)), fields(expected));
    EXPECT_EQ(fields(record("equipamentUpd", key)), fields(expected));
    EXPECT_EQ(everything(), (QStringList{"maintData/" + key + "_100", "maintData/" + key + "_200"}));
    // The item document carries data of its equipment as well as its own: the key, the
    // identification and the type's name are added to the form's fields.
    const qv::RecordMap filter = s.get(path("maintData"), key + "_200").data;
    EXPECT_EQ(fields(filter), fields(qv::RecordMap{{"comp", 1}, {"descr", "Filtro"}, {"interv", 500}, {"pn", "F-1"}, {"qtd", "1"},
                                     {"compStr", "Esteira"}, {"equiID", key}, {"fleetid", identification},
                                     {"equiType", "Escavadeira"}, {"tempID", "200"}}));
    EXPECT_EQ(console.lines(), QStringList{kSuccess});
}

// Letters are lower-cased, and spaces, dashes, dots, commas and semicolons are dropped, while
// digits stay.
INSTANTIATE_TEST_SUITE_P(EquipmentRegistry, EquipmentKey,
                         ::testing::Values(KeyCase{"AB-12.3 x", "ab123x"}, KeyCase{"AB;12,3", "ab123"},
                                           KeyCase{"Escavadeira 01", "escavadeira01"}));

TEST_F(EquipmentRegistry, AnIdentificationWithoutAKeyIsRefusedBeforeAnythingIsWritten)
{
    qvtest::ConsoleCapture console;
    // The first text has only characters that normalising drops and the second is empty, so
    // neither leaves a key. The third keeps its slash, which separates levels in a tree path and
    // so cannot be part of a key.
    for (const QString &identification : {QStringLiteral(" -.;,"), QStringLiteral(""), QStringLiteral("a/b")}) {
        const qv::Error error = qvtest::awaitError(
            settingAdmEquiSave(kCustomer, entry(identification, {{"1", item("1", "Óleo", 250)}}), {}));
        EXPECT_EQ(error.code, "invalid-argument") << identification.toStdString();
    }
    EXPECT_TRUE(everything().isEmpty());
    EXPECT_TRUE(s.readTree("customer/c1/equipament").isNull());
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(EquipmentRegistry, RemovedItemsAreDeletedAndTheOthersRewrittenWithMerge)
{
    // The field "extra" is one the form does not know. It would be lost if the save replaced the
    // document, so it shows whether the write merges.
    s.putAll(path("maintData"), {{"tr01_1", {{"equiID", "tr01"}, {"descr", "Óleo"}, {"extra", "kept"}}},
                                 {"tr01_2", {{"equiID", "tr01"}, {"descr", "Filtro"}}}});
    // The save takes the items stored earlier as its last argument and deletes those the form no
    // longer has. Here items 1 and 2 were stored and the entry brings only 1, so tr01_2 goes.
    const qv::RecordMap previous = qvtest::await(DrovikaIoTRead().getLastMaintenance("TR-01"));
    ASSERT_EQ(previous.size(), 2);

    qvtest::await(settingAdmEquiSave(kCustomer, entry("TR-01", {{"1", item("1", "Óleo novo", 250)}}), previous));

    EXPECT_EQ(everything(), QStringList{"maintData/tr01_1"});
    const qv::RecordMap kept = s.get(path("maintData"), "tr01_1").data;
    EXPECT_EQ(kept.value("descr"), qv::Value("Óleo novo"));
    EXPECT_EQ(kept.value("extra"), qv::Value("kept")) << "written with merge";
}

// An empty optional in before means no document at all, while an empty map means a document
// without fields; the registry treats the two differently. An empty optional in after means that
// the document must not exist.
struct StateCase
{
    const char *name;
    std::optional<qv::RecordMap> before;
    std::optional<qv::RecordMap> after;
};

class MaintenanceStateStart : public EquipmentRegistry, public ::testing::WithParamInterface<StateCase>
{
};

// The entry has no items, so maintLast is the only collection of interest here. All fields are
// compared, so a state that should stay untouched fails the test if a single start value slips in.
TEST_P(MaintenanceStateStart, IsWrittenOnlyIntoAStateWithoutALastMaintenance)
{
    if (GetParam().before)
        s.put(path("maintLast"), "tr01", *GetParam().before);
    qvtest::await(settingAdmEquiSave(kCustomer, entry("TR-01"), {}));
    const auto state = s.get(path("maintLast"), "tr01");
    ASSERT_EQ(state.exists, GetParam().after.has_value());
    if (GetParam().after) {
        EXPECT_EQ(fields(state.data), fields(*GetParam().after));
    }
}

// The field currHourm is missing on purpose because it depends on the case: a reading of 812.5 is
// kept, and 0 is added where there is none.
const qv::RecordMap kStarted{{"lastDate", 0},  {"lastHourm", 0},  {"lastIndex", 0},  {"lastInterv", 0},
                             {"nextDate", 0},  {"nextHourm", 0},  {"nextIndex", 0},  {"nextInterv", 0},
                             {"typeEqui", "Escavadeira"}, {"fleetid", "TR-01"}};

// Takes base by value, so the shared kStarted stays as it is for the other cases.
qv::RecordMap with(qv::RecordMap base, const qv::RecordMap &more)
{
    for (const auto &e : more)
        base.insert(e.key, e.value);
    return base;
}

// What decides is a lastDate with a value. Without a document nothing is written, a missing or
// null lastDate brings in the start values, and a set one keeps them all out. GoogleTest builds
// the test names from the name field, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    EquipmentRegistry, MaintenanceStateStart,
    ::testing::Values(
        // A new equipment gets no state from the registry.
        StateCase{"NoState", std::nullopt, std::nullopt},
        // A reading already taken stays as it was; the start values join it.
        StateCase{"ReadingOnly", qv::RecordMap{{"currHourm", 812.5}, {"currDate", 1700000000000}},
                  with(kStarted, {{"currHourm", 812.5}, {"currDate", 1700000000000}})},
        StateCase{"EmptyState", qv::RecordMap{}, with(kStarted, {{"currHourm", 0}})},
        StateCase{"NullLastDate", qv::RecordMap{{"lastDate", qv::Value()}}, with(kStarted, {{"currHourm", 0}})},
        // A state with a last maintenance is left untouched.
        StateCase{"Maintained", qv::RecordMap{{"lastDate", 1690000000000}, {"lastHourm", 500}, {"currHourm", 700}},
                  qv::RecordMap{{"lastDate", 1690000000000}, {"lastHourm", 500}, {"currHourm", 700}}}),
    [](const ::testing::TestParamInfo<StateCase> &info) { return std::string(info.param.name); });

TEST_F(EquipmentRegistry, StartValuesNameAnUnknownTypeAndAMissingIdentification)
{
    // The type has no semicolon and so no name part, which gives "Desconhecido", and the entry has
    // no identification, which gives "Sem ID". With an empty second argument, currHourm starts at
    // 0.
    const qv::RecordMap values = maintenanceStateStartValues(EquipmentEntry{{K::type, "Escavadeira"}}, {});
    EXPECT_EQ(values.value("typeEqui"), qv::Value("Desconhecido"));
    EXPECT_EQ(values.value("fleetid"), qv::Value("Sem ID"));
    EXPECT_EQ(values.value("currHourm"), qv::Value(0));
}

TEST_F(EquipmentRegistry, ATypeOutsideTheActiveOnesStoresNoComponentList)
{
    // The record starts out with a component list. The save must replace the node and not merge
    // into it, or the old "Motor;" would survive in a record whose new type has none.
    s.setTree("customer/c1/equipament/tr01", qv::RecordMap{{"active", true}, {"comp", "Motor;"}});
    qvtest::await(settingAdmEquiSave(kCustomer, entry("TR-01", {}, "0;Nenhuma opção disponível", std::nullopt), {}));
    const qv::RecordMap stored = record("equipament", "tr01");
    EXPECT_EQ(stored.value("family"), qv::Value("0"));
    EXPECT_EQ(stored.value("name"), qv::Value("Nenhuma opção disponível"));
    EXPECT_FALSE(stored.contains("comp"));
    EXPECT_FALSE(record("equipamentUpd", "tr01").contains("comp"));
}

TEST_F(EquipmentRegistry, AFailedReadOfTheStateEndsTheSaveBeforeAnythingIsWritten)
{
    qvtest::ConsoleCapture console;
    // Another customer's state cannot be read.
    qvtest::awaitError(settingAdmEquiSave(kOtherCustomer, entry("TR-01", {{"1", item("1", "Óleo", 250)}}), {}));
    // Checked through the administrator handles, since the signed-in user cannot read c2. The
    // silent console shows that the save ended before its commit, because a refused commit would
    // have printed a line.
    EXPECT_TRUE(s.readTree("customer/c2").isNull());
    EXPECT_TRUE(qvtest::await(s.docs->collection("customerData/c2/maintData").get()).docs.isEmpty());
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(EquipmentRegistry, AFailedCommitLeavesTheRecordUnwrittenAndFailsTheSave)
{
    // An operational user reads the state but may not write items: the commit is refused.
    s.setTree("usr/uid-ana/type", 1);
    qvtest::ConsoleCapture console;
    const qv::Error error =
        qvtest::awaitError(settingAdmEquiSave(kCustomer, entry("TR-01", {{"1", item("1", "Óleo", 250)}}), {}));
    // Put back before the checks, because SetUp() does not reset it and later tests save as the
    // same user.
    s.setTree("usr/uid-ana/type", 0);
    EXPECT_TRUE(error.message.contains(qv::cloud::kPermissionDeniedMessage)) << error.message.toStdString();
    EXPECT_EQ(console.lines(), QStringList{kFailure + error.message});
    // The order of the save matters here: documents are committed first and the tree follows, so a
    // refused commit leaves neither a record nor a mirror.
    EXPECT_TRUE(s.readTree("customer/c1/equipament").isNull()) << "the tree is not written after a failed commit";
    EXPECT_TRUE(everything().isEmpty());
}

TEST_F(EquipmentRegistry, InactivationRemovesTheStateAndKeepsItemsAndHistory)
{
    qvtest::await(settingAdmEquiSave(kCustomer, entry("TR-01", {{"1", item("1", "Óleo", 250)}}), {}));
    // The state is seeded by hand after the save, because the registry creates none for new
    // equipment. With it in place, the inactivation has something to remove.
    s.put(path("maintLast"), "tr01", {{"fleetid", "TR-01"}, {"currHourm", 300}});
    s.put(path("maintHist"), "tr01_9", {{"equiID", "tr01"}});
    s.put(path("hourmHist"), "tr01_8", {{"equiID", "tr01"}});
    // Another equipment and another customer's equipment of the same key are not touched.
    s.put(path("maintLast"), "tr02", {{"fleetid", "TR-02"}});
    s.put("customerData/c2/maintLast", "tr01", {{"fleetid", "TR-01"}});

    qvtest::await(settingAdmEquipInactivate(kCustomer, "tr01"));

    EXPECT_EQ(record("equipament", "tr01").value("active"), qv::Value(false));
    EXPECT_EQ(record("equipamentUpd", "tr01").value("active"), qv::Value(false));
    EXPECT_EQ(record("equipament", "tr01").value("control"), qv::Value("TR-01")) << "the node stays";
    // Of the documents of tr01 only maintLast/tr01 is gone; its item and both histories remain,
    // and so does the state of tr02.
    EXPECT_EQ(everything(), (QStringList{"hourmHist/tr01_8", "maintData/tr01_1", "maintHist/tr01_9", "maintLast/tr02"}));
    EXPECT_TRUE(s.get("customerData/c2/maintLast", "tr01").exists);
    s.remove("customerData/c2/maintLast", "tr01");
}

// Existence depends on the node and not on its active flag, so the key of an inactivated equipment
// still counts as taken. A key with a dot is not valid in the tree and gives an error, not false.
TEST_F(EquipmentRegistry, KeyExistsForActiveAndInactiveRecords)
{
    s.setTree("customer/c1/equipament/tr01", qv::RecordMap{{"active", false}, {"control", "TR-01"}});
    EXPECT_TRUE(qvtest::await(settingAdmEquiKeyExists(kCustomer, "tr01")));
    EXPECT_FALSE(qvtest::await(settingAdmEquiKeyExists(kCustomer, "tr02")));
    qvtest::awaitError(settingAdmEquiKeyExists(kCustomer, "a.b"));
}

// Needs no store, as the conversion works on the map alone. The stored tempID is the number 55 and
// comes out as the text "55", both as the item's key and in its field, while equiID is dropped.
TEST(EquipmentItems, StoredDocumentsBecomeFormItemsKeyedByTheirTempID)
{
    const qv::RecordMap documents{
        {"tr01_55", qv::RecordMap{{"descr", "Óleo"}, {"comp", 1}, {"interv", 250}, {"pn", "P1"}, {"qtd", "2"},
                                  {"tempID", 55}, {"compStr", "Esteira"}, {"equiID", "tr01"}}}};
    const MaintenanceItemMap items = maintenanceItemsFromDocuments(documents);
    ASSERT_EQ(items.keys(), QStringList{"55"});
    EXPECT_EQ(fields(items.value("55").toMap()),
              fields(qv::RecordMap{{I::description, "Óleo"}, {I::component, 1}, {I::interval, 250}, {I::partNumber, "P1"},
                             {I::quantity, "2"}, {I::tempID, "55"}, {I::compStr, "Esteira"}}));
}

} // namespace
