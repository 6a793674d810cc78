/*
 * Checks which documents the maintenance reader returns, against a test store seeded by each test.
 * The fixture empties the collections and names the customer in the "bid" preference; the one-shot
 * reads take their customer from there and answer through futures, while the live reads get the
 * customer as an argument and answer through a stream controller. Expectations compare exact key
 * lists, so leftovers from an earlier test would break them. The last test points both kinds of
 * read at another customer and expects the refusal to arrive through the future or the stream.
 */
#include "feeds_test_store.h"

#include "functions/database_read_default_maint.h"

#include <qv/cloud/cloud_app.h>

using namespace feedstest;

namespace {

// The shared catalog lies outside the customer's collections, so SetUp clears these two by their
// own paths.
const QString kShared = QStringLiteral("pubData/model/preventiveHeader");
const QString kSharedItems = QStringLiteral("pubData/model/preventiveData");

class MaintReads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A test that seeds a further collection has to add it here, or its documents can show up
        // in a later test's key lists.
        s.clearCustomer({QStringLiteral("hourmHist"), QStringLiteral("maintData"), QStringLiteral("maintHist"),
                         QStringLiteral("maintLast"), QStringLiteral("modelPrevHeader"), QStringLiteral("modelPrevData")});
        s.clear(kShared);
        s.clear(kSharedItems);
        // Set again for each test because the refusal test leaves another customer in the
        // preference.
        UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
    }
    TestStore &s = store();
    DrovikaIoTReadMaint reader;
};

TEST_F(MaintReads, IdentificationReadsTheDocumentsOfItsEquipmentKey)
{
    // The tr02 reading is there to be left out: a read without the equipment filter would return
    // both keys.
    s.putAll(s.customerPath(QStringLiteral("hourmHist")),
             {{QStringLiteral("tr01a_1"), {{QStringLiteral("equiID"), QStringLiteral("tr01a")}, {QStringLiteral("lastHourm"), 10.0}}},
              {QStringLiteral("tr02_1"), {{QStringLiteral("equiID"), QStringLiteral("tr02")}, {QStringLiteral("lastHourm"), 11.0}}}});
    s.put(s.customerPath(QStringLiteral("maintData")), QStringLiteral("tr01a_5"),
          {{QStringLiteral("equiID"), QStringLiteral("tr01a")}, {QStringLiteral("descr"), QStringLiteral("Filtro")}});

    // All three spellings reduce to one key: "TR-01.A" is lower-cased and loses its hyphen and
    // dot, "tr 01;a" loses its space and semicolon, and "tr01a" is already reduced.
    for (const QString &identification : {QStringLiteral("TR-01.A"), QStringLiteral("tr 01;a"), QStringLiteral("tr01a")}) {
        EXPECT_EQ(qvtest::await(reader.getHourmHist(identification)).keys(), QStringList{QStringLiteral("tr01a_1")})
            << identification.toStdString();
        // Answered from maintData, the collection of items, not from the executed maintenances in
        // maintHist.
        EXPECT_EQ(qvtest::await(reader.getLastMaintenance(identification)).keys(), QStringList{QStringLiteral("tr01a_5")});
    }
    // The part-list read takes the key as it is.
    EXPECT_TRUE(qvtest::await(reader.getPartsPreventiveMaintForPartList(QStringLiteral("TR-01.A"))).isEmpty());
    // The same document as before, found now because the argument equals the stored equiID.
    // Callers of this read must reduce an identification first; a raw one gives an empty map, not
    // an error.
    EXPECT_EQ(qvtest::await(reader.getPartsPreventiveMaintForPartList(QStringLiteral("tr01a"))).size(), 1);
}

TEST_F(MaintReads, ItemsThenExecutedMaintenances)
{
    s.put(s.customerPath(QStringLiteral("maintData")), QStringLiteral("tr01_5"), {{QStringLiteral("equiID"), QStringLiteral("tr01")}});
    s.put(s.customerPath(QStringLiteral("maintHist")), QStringLiteral("tr01_9"), {{QStringLiteral("equiID"), QStringLiteral("tr01")}});

    // The position in the result carries the meaning: index 0 holds the items from maintData,
    // index 1 the executed maintenances from maintHist.
    const auto both = qvtest::await(reader.getPartsPreventiveMaint(QStringLiteral("tr01")));
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0].keys(), QStringList{QStringLiteral("tr01_5")});
    EXPECT_EQ(both[1].keys(), QStringList{QStringLiteral("tr01_9")});

    const auto none = qvtest::await(reader.getPartsPreventiveMaint(QStringLiteral("tr99")));
    // Equipment without documents still yields both slots, so a caller can index the list without
    // testing its size.
    ASSERT_EQ(none.size(), 2);
    EXPECT_TRUE(none[0].isEmpty());
    EXPECT_TRUE(none[1].isEmpty());
}

TEST_F(MaintReads, ModelItemsOfTheCustomerUnlessStandard)
{
    // Both catalogs hold an item of model 77, so the returned key alone tells which one was read.
    // Leaving out the flag means the same as false.
    s.put(s.customerPath(QStringLiteral("modelPrevData")), QStringLiteral("i1"), {{QStringLiteral("dataID"), QStringLiteral("77")}});
    s.put(kSharedItems, QStringLiteral("i2"), {{QStringLiteral("dataID"), QStringLiteral("77")}});
    EXPECT_EQ(qvtest::await(reader.getLastMaintenanceModelData(QStringLiteral("77"))).keys(), QStringList{QStringLiteral("i1")});
    EXPECT_EQ(qvtest::await(reader.getLastMaintenanceModelData(QStringLiteral("77"), false)).keys(), QStringList{QStringLiteral("i1")});
    EXPECT_EQ(qvtest::await(reader.getLastMaintenanceModelData(QStringLiteral("77"), true)).keys(), QStringList{QStringLiteral("i2")});
}

// Headers are active by default because the live model list drops the others; keyRef, model and
// brand are what the lookups search by.
qv::RecordMap header(const QString &keyRef, const QString &model, const QString &brand)
{
    return {{QStringLiteral("typeEqui"), QStringLiteral("Escavadeira")}, {QStringLiteral("keyRef"), keyRef},
            {QStringLiteral("modelEqui"), model}, {QStringLiteral("brandEqui"), brand}, {QStringLiteral("active"), true}};
}

TEST_F(MaintReads, HeaderLookupsMergeBothCatalogsAndTagTheirOrigin)
{
    const QString customerHeaders = s.customerPath(QStringLiteral("modelPrevHeader"));
    // Header 200 exists in both catalogs with different brands, so the merge has to settle both
    // its origin and its values.
    s.putAll(customerHeaders, {{QStringLiteral("100"), header(QStringLiteral("escavadeira_Volvo"), QStringLiteral("EC220"), QStringLiteral("Volvo"))},
                               {QStringLiteral("200"), header(QStringLiteral("escavadeira_Volvo"), QStringLiteral("EC220"), QStringLiteral("Volvo (cópia)"))}});
    // Header 400 alone has a keyRef without a brand. The type lookup must return just that one,
    // although the others share its typeEqui.
    s.putAll(kShared, {{QStringLiteral("200"), header(QStringLiteral("escavadeira_Volvo"), QStringLiteral("EC220"), QStringLiteral("Volvo"))},
                       {QStringLiteral("300"), header(QStringLiteral("escavadeira_Volvo"), QStringLiteral("EC220"), QStringLiteral("Volvo"))},
                       {QStringLiteral("400"), header(QStringLiteral("escavadeira"), QStringLiteral("320"), QStringLiteral(""))}});

    struct Lookup
    {
        const char *what;
        qv::Future<qv::RecordMap> result;
        QStringList keys;
    };
    // All three reads are issued while the list is built, before the first is awaited.
    const QList<Lookup> lookups = {
        {"brand", reader.getPrevMaintWithBrand(QStringLiteral("escavadeira"), QStringLiteral("Volvo")),
         {QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("300")}},
        {"model", reader.getPrevMaintWithModel(QStringLiteral("EC220")), {QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("300")}},
        {"type", reader.getPrevMaintOnlyWithTypeEqui(QStringLiteral("escavadeira")), {QStringLiteral("400")}},
    };
    for (const Lookup &l : lookups) {
        const qv::RecordMap found = qvtest::await(l.result);
        QStringList keys = found.keys();
        // Sorted because this loop checks membership only; the merge order is checked on its own
        // below.
        keys.sort();
        EXPECT_EQ(keys, l.keys) << l.what;
    }

    const qv::RecordMap merged = qvtest::await(reader.getPrevMaintWithModel(QStringLiteral("EC220")));
    // The customer's headers first, the shared ones it lacks after them.
    EXPECT_EQ(merged.keyAt(2), QStringLiteral("300"));
    EXPECT_EQ(merged.value(QStringLiteral("100"))[QStringLiteral("from")], qv::Value(QStringLiteral("customerData")));
    EXPECT_EQ(merged.value(QStringLiteral("300"))[QStringLiteral("from")], qv::Value(QStringLiteral("pubData")));
    // A copied standard model: once, the customer's, with the shared values.
    EXPECT_EQ(merged.value(QStringLiteral("200"))[QStringLiteral("from")], qv::Value(QStringLiteral("customerData")));
    EXPECT_EQ(merged.value(QStringLiteral("200"))[QStringLiteral("brandEqui")], qv::Value(QStringLiteral("Volvo")));
    // The tag is never stored.
    EXPECT_FALSE(s.get(customerHeaders, QStringLiteral("100")).data.contains(QStringLiteral("from")));
}

TEST_F(MaintReads, LiveMaintenanceStatesNeedAFleetId)
{
    const QString states = s.customerPath(QStringLiteral("maintLast"));
    // Three cases: a fleetid with a value, no fleetid, and a null one. Only the first may be
    // delivered, so null counts as missing.
    s.putAll(states, {{QStringLiteral("tr01"), {{QStringLiteral("fleetid"), QStringLiteral("TR-01")}, {QStringLiteral("currHourm"), 5.0}}},
                      {QStringLiteral("tr02"), {{QStringLiteral("currHourm"), 6.0}}},
                      {QStringLiteral("tr03"), {{QStringLiteral("fleetid"), qv::Value()}}}});
    qv::StreamController<qv::RecordMap> controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    reader.getLastMaintPreventive(kCustomer, controller);
    ASSERT_TRUE(events.settleAt(1));
    EXPECT_EQ(events.last().keys(), QStringList{QStringLiteral("tr01")});

    // Losing the field takes the state out of the next delivery.
    qvtest::await(s.docs->collection(states).doc(QStringLiteral("tr01")).set({{QStringLiteral("fleetid"), qv::Value::fieldDelete()}}));
    // The change must arrive as an empty map; without that event a listener would keep showing the
    // removed state.
    ASSERT_TRUE(events.settleAt(2));
    EXPECT_TRUE(events.last().isEmpty());

    // A closed controller takes nothing more.
    controller.close();
    // This state has a fleetid and would qualify, so silence can only come from the closed
    // controller.
    s.put(states, QStringLiteral("tr04"), {{QStringLiteral("fleetid"), QStringLiteral("TR-04")}});
    // Fixed on purpose: nothing may arrive within this time.
    qvtest::pump(500);
    EXPECT_EQ(events.count(), 2);
    controller.cancel();
}

TEST_F(MaintReads, LiveModelListsOnlyActiveHeadersOfTheChosenCatalog)
{
    s.putAll(s.customerPath(QStringLiteral("modelPrevHeader")),
             {{QStringLiteral("1"), header(QStringLiteral("a"), QStringLiteral("m"), QStringLiteral("b"))}});
    qv::RecordMap inactive = header(QStringLiteral("a"), QStringLiteral("m"), QStringLiteral("b"));
    inactive.insert(QStringLiteral("active"), false);
    // Header 3 differs from header 2 only in its active flag, so nothing else can explain its
    // absence.
    s.putAll(kShared, {{QStringLiteral("2"), header(QStringLiteral("a"), QStringLiteral("m"), QStringLiteral("b"))},
                       {QStringLiteral("3"), inactive}});

    // Unlike the header lookups, the live list does not merge: false must give only the customer's
    // header 1, true only the shared header 2. A fresh recorder per pass keeps the event counts
    // apart.
    for (const bool standard : {false, true}) {
        qv::StreamController<qv::RecordMap> controller;
        Recorder<qv::RecordMap> events;
        events.listen(controller);
        reader.getStreamPrevModels(kCustomer, controller, standard);
        ASSERT_TRUE(events.settleAt(1));
        EXPECT_EQ(events.last().keys(), QStringList{standard ? QStringLiteral("2") : QStringLiteral("1")});
        controller.cancel();
    }
}

TEST_F(MaintReads, RefusedReadsFailOrReachTheStreamAsErrors)
{
    // Switches the customer for the one-shot reads only; the live read below gets it as an
    // argument.
    UserPreferences::instance().setString(QStringLiteral("bid"), kOtherCustomer);
    EXPECT_TRUE(qvtest::awaitError(reader.getHourmHist(QStringLiteral("TR-01"))).message.contains(qv::cloud::kPermissionDeniedMessage));
    EXPECT_TRUE(qvtest::awaitError(reader.getPrevMaintWithModel(QStringLiteral("EC220"))).message.contains(qv::cloud::kPermissionDeniedMessage));

    qv::StreamController<qv::RecordMap> controller;
    Recorder<qv::RecordMap> events;
    events.listen(controller);
    reader.getLastMaintPreventive(kOtherCustomer, controller);
    // The live read is observed through its controller, so the refusal is awaited as an error
    // event there.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !events.errors().isEmpty(); }));
    EXPECT_TRUE(events.errors().first().message.contains(qv::cloud::kPermissionDeniedMessage));
    controller.cancel();
}

} // namespace
