/*
 * Checks what the maintenance write functions leave behind: documents, nodes of the equipment tree
 * and the console line of each commit. Tests build entries in the shape the forms deliver, pass
 * them with an explicit customer to a save, copy or delete function, await its future and read the
 * result back through the store. The clock is pinned because document ids and timestamps are made
 * from it. A parameterized suite runs the refused commit over several writes, and the last test
 * covers input and reads that fail before a commit is tried.
 */
#include "feeds_test_store.h"

#include "functions/database_write_default_maint.h"
#include "functions/drovikaIoTFunctions/fun_main_gestHor.h"
#include "functions/drovikaIoTFunctions/fun_main_maintPreventive.h"

#include <qv/cloud/cloud_app.h>

using namespace feedstest;

namespace {

// Expected ids spell this value out, as in "tr01a_1700000000123", so changing it means changing
// those literals too.
const qint64 kNow = 1700000000123;
const QString kSuccess = QStringLiteral("Batch committed successfully");
// The store's message follows directly after this prefix, so its trailing space is part of the
// expected line.
const QString kFailure = QStringLiteral("Error during Firestore batch commit: ");
const QString kSharedHeaders = QStringLiteral("pubData/model/preventiveHeader");
const QString kSharedItems = QStringLiteral("pubData/model/preventiveData");

// The order matters: everything() lists documents in this order and tests compare whole lists, for
// example "modelPrevHeader/77" before "modelPrevData/i1".
const QStringList kCollections = {QStringLiteral("hourmHist"), QStringLiteral("maintData"), QStringLiteral("maintHist"),
                                  QStringLiteral("maintLast"), QStringLiteral("modelPrevHeader"), QStringLiteral("modelPrevData")};

class MaintWrites : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s.clearCustomer(kCollections);
        s.clear(kSharedHeaders);
        s.clear(kSharedItems);
        // Writing a null value empties the customer's equipment tree, which the isNull checks on
        // its nodes rely on.
        s.setTree(QStringLiteral("customer/c1/equipament"), qv::Value());
        // The writes get their customer as an argument; this is restored because one test removes
        // the preference.
        UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
        qv::Clock::setFixedNow(kNow);
    }
    // The fixed time is global state and would otherwise carry over into other suites of the same
    // program.
    void TearDown() override { qv::Clock::reset(); }

    QString path(const QString &collection) const { return s.customerPath(collection); }
    // Every document of the customer's maintenance collections and of the shared models.
    QStringList everything() const
    {
        // Comparing this whole list also proves that nothing else was written. It covers neither
        // the equipment tree nor another customer's documents; tests check those separately.
        QStringList all;
        for (const QString &c : kCollections)
            for (const QString &id : s.ids(path(c)))
                all << c + QStringLiteral("/") + id;
        for (const QString &c : {kSharedHeaders, kSharedItems})
            for (const QString &id : s.ids(c))
                all << c + QStringLiteral("/") + id;
        return all;
    }

    TestStore &s = store();
};

// A reading that is not newer carries 0 in currHourm and currDate. That tells hourmLogSave to
// write the history entry and leave the current state alone. The reading itself is dated one hour
// before the pinned clock.
HourMeterEntry reading(const QString &control, double hours, bool newer)
{
    return {{QStringLiteral("lastDate"), kNow - 3600000}, {QStringLiteral("lastHourm"), hours},
            {QStringLiteral("equiControl"), control}, {QStringLiteral("currHourm"), newer ? hours : 0.0},
            {QStringLiteral("currDate"), newer ? kNow - 3600000 : 0}};
}

TEST_F(MaintWrites, NewerReadingAlsoMovesTheEquipmentsCurrentReading)
{
    qvtest::ConsoleCapture console;
    // A single save reaches three places: the history document, the equipment's state document and
    // its node in the tree.
    qvtest::await(hourmLogSave(kCustomer, reading(QStringLiteral("TR-01.A"), 1234.5, true), QStringLiteral("Ana"),
                               QStringLiteral("Painel Gestão de Horímetro")));

    // The id is the reduced identification, an underscore and the clock: "TR-01.A" becomes
    // "tr01a", giving "tr01a_1700000000123". The fleetid field keeps the text as it was entered.
    const auto history = s.get(path(QStringLiteral("hourmHist")), QStringLiteral("tr01a_1700000000123"));
    ASSERT_TRUE(history.exists);
    EXPECT_EQ(history.data.value(QStringLiteral("fleetid")), qv::Value(QStringLiteral("TR-01.A")));
    EXPECT_EQ(history.data.value(QStringLiteral("equiID")), qv::Value(QStringLiteral("tr01a")));
    EXPECT_EQ(history.data.value(QStringLiteral("lastHourm")), qv::Value(1234.5));
    EXPECT_EQ(history.data.value(QStringLiteral("from")), qv::Value(QStringLiteral("Painel Gestão de Horímetro")));
    // The timestamp is the moment of saving, while the state's currDate below is the reading's own
    // date, an hour earlier.
    EXPECT_EQ(history.data.value(QStringLiteral("timestamp")), qv::Value(kNow));
    EXPECT_EQ(history.data.value(QStringLiteral("usr")), qv::Value(QStringLiteral("Ana")));

    const auto state = s.get(path(QStringLiteral("maintLast")), QStringLiteral("tr01a"));
    EXPECT_EQ(state.data.value(QStringLiteral("currHourm")), qv::Value(1234.5));
    EXPECT_EQ(state.data.value(QStringLiteral("currDate")), qv::Value(kNow - 3600000));
    // The tree repeats the state's values under other names: currHourm as hourmLast and currDate
    // as hourmDate.
    EXPECT_EQ(s.readTree(QStringLiteral("customer/c1/equipament/tr01a/hourmLast")), qv::Value(1234.5));
    EXPECT_EQ(s.readTree(QStringLiteral("customer/c1/equipament/tr01a/hourmDate")), qv::Value(kNow - 3600000));
    EXPECT_EQ(console.lines(), QStringList{kSuccess});
}

TEST_F(MaintWrites, OlderReadingWritesOnlyTheHistory)
{
    qvtest::ConsoleCapture console;
    qvtest::await(hourmLogSave(kCustomer, reading(QStringLiteral("TR-01"), 900.0, false), QStringLiteral("Ana"),
                               QStringLiteral("Painel de preventiva")));
    // The single entry shows that maintLast was not touched, so an old reading cannot push the
    // current one back.
    EXPECT_EQ(everything(), QStringList{QStringLiteral("hourmHist/tr01_1700000000123")});
    EXPECT_TRUE(s.readTree(QStringLiteral("customer/c1/equipament/tr01")).isNull());
    EXPECT_EQ(console.lines(), QStringList{kSuccess});
}

TEST_F(MaintWrites, MaintenanceSetsTheStateAndOneHistoryEntryTogether)
{
    // The execution has no equipment field of its own. The key "tr01" for both documents comes
    // from the equiID of the items performed, so each item needs one.
    const qv::RecordMap item{{QStringLiteral("equiID"), QStringLiteral("tr01")}, {QStringLiteral("descr"), QStringLiteral("Filtro de óleo")},
                             {QStringLiteral("interv"), 250}, {QStringLiteral("tempID"), QStringLiteral("5")}};
    const MaintenanceExecution execution{
        {QStringLiteral("lastDate"), kNow}, {QStringLiteral("lastHourm"), 250.0}, {QStringLiteral("lastIndex"), 250},
        {QStringLiteral("lastInterv"), 250}, {QStringLiteral("nextDate"), kNow + 86400000}, {QStringLiteral("nextHourm"), 500.0},
        {QStringLiteral("nextIndex"), 500}, {QStringLiteral("nextInterv"), 500}, {QStringLiteral("lastData"), qv::ValueList{qv::Value(item)}}};
    // The state exists beforehand with a fleetid that the execution lacks. It must survive, so the
    // save has to merge into the document instead of replacing it.
    s.put(path(QStringLiteral("maintLast")), QStringLiteral("tr01"), {{QStringLiteral("fleetid"), QStringLiteral("TR-01")}});

    qvtest::await(maintenanceSave(kCustomer, execution));

    const auto state = s.get(path(QStringLiteral("maintLast")), QStringLiteral("tr01")).data;
    EXPECT_EQ(state.value(QStringLiteral("nextHourm")), qv::Value(500.0));
    EXPECT_EQ(state.value(QStringLiteral("timestamp")), qv::Value(kNow));
    EXPECT_EQ(state.value(QStringLiteral("fleetid")), qv::Value(QStringLiteral("TR-01")));
    // The performed items belong to the history entry only; the state keeps just the last and next
    // figures.
    EXPECT_FALSE(state.contains(QStringLiteral("lastData")));

    const auto history = s.get(path(QStringLiteral("maintHist")), QStringLiteral("tr01_1700000000123")).data;
    EXPECT_EQ(history.value(QStringLiteral("lastData")), qv::Value(qv::ValueList{qv::Value(item)}));
    EXPECT_EQ(history.value(QStringLiteral("equiID")), qv::Value(QStringLiteral("tr01")));
    // Here fleetID holds the reduced key, whereas fleetid in the state holds the displayed
    // "TR-01". The two spellings are different fields and cannot be swapped.
    EXPECT_EQ(history.value(QStringLiteral("fleetID")), qv::Value(QStringLiteral("tr01")));
    EXPECT_EQ(history.value(QStringLiteral("lastIndex")), qv::Value(250));
}

TEST_F(MaintWrites, ReadingGoesToTheRecordKeyTheRowCameFrom)
{
    // The row shows "Sem ID"; its record lies under another key, which must not become "semid".
    qvtest::await(hourmLogSave(kCustomer, hourMeterEntry({kNow - 3600000, 1600.0}, QStringLiteral("1500.0"),
                                                         QStringLiteral("Sem ID"), QStringLiteral("-Nx9kq")),
                               QStringLiteral("Ana"), QStringLiteral("Painel Gestão de Horímetro")));
    // The record key is used exactly as given, keeping its hyphen and capital letters. As 1600.0
    // is above the current "1500.0", the state and the tree move as well.
    EXPECT_EQ(everything(), (QStringList{QStringLiteral("hourmHist/-Nx9kq_1700000000123"),
                                         QStringLiteral("maintLast/-Nx9kq")}));
    EXPECT_EQ(s.readTree(QStringLiteral("customer/c1/equipament/-Nx9kq/hourmLast")), qv::Value(1600.0));
    EXPECT_TRUE(s.readTree(QStringLiteral("customer/c1/equipament/semid")).isNull());

    // Lower than the current reading: the history only.
    qv::Clock::setFixedNow(kNow + 1);
    // The clock has moved on by one millisecond, so this entry gets its own id ending in 124; at
    // the same instant it would land on the first entry's document. The reading of 1400.0 is below
    // the current 1600.0.
    qvtest::await(hourmLogSave(kCustomer, hourMeterEntry({kNow, 1400.0}, QStringLiteral("1600.0"), QStringLiteral("Sem ID"),
                                                         QStringLiteral("-Nx9kq")),
                               QStringLiteral("Ana"), QStringLiteral("Painel de preventiva")));
    EXPECT_EQ(s.readTree(QStringLiteral("customer/c1/equipament/-Nx9kq/hourmLast")), qv::Value(1600.0));
    // The lower value is still kept in the history, although the tree stays at 1600.0.
    EXPECT_EQ(s.get(path(QStringLiteral("hourmHist")), QStringLiteral("-Nx9kq_1700000000124")).data.value(QStringLiteral("lastHourm")),
              qv::Value(1400.0));
}

TEST_F(MaintWrites, ExecutionOfTheFormIsStoredWithTheItemsDone)
{
    // One item is due every 250 hours and the other every 500, so the 500-hour step includes both.
    const qv::RecordMap items{
        {QStringLiteral("d1"), qv::RecordMap{{QStringLiteral("equiID"), QStringLiteral("tr01")}, {QStringLiteral("descr"), QStringLiteral("Óleo")},
                                             {QStringLiteral("interv"), 250}}},
        {QStringLiteral("d2"), qv::RecordMap{{QStringLiteral("equiID"), QStringLiteral("tr01")}, {QStringLiteral("descr"), QStringLiteral("Filtro")},
                                             {QStringLiteral("interv"), 500}}},
    };
    // The stored nextIndex of 500 is the step about to be done; the save must move it on and still
    // keep fleetid.
    s.put(path(QStringLiteral("maintLast")), QStringLiteral("tr01"),
          {{QStringLiteral("fleetid"), QStringLiteral("TR-01")}, {QStringLiteral("nextIndex"), 500}});
    // The step is picked by its label "500 horas" from the formatted items; the date and hours of
    // the actual work are added only when the execution is built.
    const PreventiveStepChoice choice(formatDataMaintPreventive(items), QStringLiteral("500 horas"));
    const qv::RecordMap execution = choice.execution({kNow, 510.0});
    qvtest::await(maintenanceSave(kCustomer, execution));

    const auto state = s.get(path(QStringLiteral("maintLast")), QStringLiteral("tr01")).data;
    EXPECT_EQ(state.value(QStringLiteral("lastIndex")), qv::Value(qint64(500)));
    EXPECT_EQ(state.value(QStringLiteral("lastInterv")), qv::Value(qint64(500)));
    // The next step is 500 + 250 = 750.
    EXPECT_EQ(state.value(QStringLiteral("nextIndex")), qv::Value(qint64(750)));
    // The next hour count starts from the actual reading, not from the planned step: 510 + 250 =
    // 760.
    EXPECT_EQ(state.value(QStringLiteral("nextHourm")), qv::Value(760.0));
    // The added 15552000000 milliseconds are 180 days of 86400000 each.
    EXPECT_EQ(state.value(QStringLiteral("nextDate")), qv::Value(kNow + 15552000000LL));
    EXPECT_EQ(state.value(QStringLiteral("fleetid")), qv::Value(QStringLiteral("TR-01")));
    const auto history = s.get(path(QStringLiteral("maintHist")), QStringLiteral("tr01_1700000000123")).data;
    // Both items were due at 500 hours, so the history lists both.
    EXPECT_EQ(history.value(QStringLiteral("lastData")).toList().size(), 2);
    EXPECT_EQ(history.value(QStringLiteral("lastHourm")), qv::Value(510.0));
}

// The keys are the form's labels and must match the ones the save looks up character for
// character, accents included. The save translates them into stored names: "Intervalo de troca
// (h)" ends up as interv.
qv::RecordMap itemEntry(const QString &descr, int interval)
{
    return {{QStringLiteral("Descrição do item"), descr}, {QStringLiteral("Componente"), 1},
            {QStringLiteral("Intervalo de troca (h)"), interval}, {QStringLiteral("Número de peça (opcional)"), QString()},
            {QStringLiteral("Quantidade (opcional)"), QStringLiteral("2")}, {QStringLiteral("compStr"), QStringLiteral("Motor")}};
}

// The type value packs an id and a name around a semicolon: "fam1;Escavadeira" gives typeEquiID
// "fam1" and starts the keyRef. The line breaks inside two of the keys are part of them. A null
// dataID asks for a new model, a given one edits that model.
PreventiveModelEntry modelEntry(const QString &dataID, const qv::RecordMap &items)
{
    return {{QStringLiteral("Tipo de\nequip."), QStringLiteral("fam1;Escavadeira")}, {QStringLiteral("Fabricante"), QStringLiteral("Volvo")},
            {QStringLiteral("Modelo"), QString()}, {QStringLiteral("Referência\n(Ano, prefixo...)"), QStringLiteral("2020")},
            {QStringLiteral("dataID"), dataID}, {QStringLiteral("dataValue"), items}};
}

TEST_F(MaintWrites, NewModelWithDistinctItemIdsThenAnEditThatDropsAnItem)
{
    const bool standard = false;
    qvtest::ConsoleCapture console;
    // The clock stands still for the whole save: the new items still get distinct ids.
    qvtest::await(settingAdmMaintPrevModel(kCustomer,
                                           modelEntry({}, {{QStringLiteral("n1"), itemEntry(QStringLiteral("Óleo"), 250)},
                                                           {QStringLiteral("n2"), itemEntry(QStringLiteral("Filtro"), 500)},
                                                           {QStringLiteral("n3"), itemEntry(QStringLiteral("Correia"), 1000)}}),
                                           {}, standard));
    EXPECT_EQ(console.lines(), QStringList{kSuccess});

    // A model saved without a dataID takes the clock as its document id.
    const QString modelId = QString::number(kNow);
    const auto header = s.get(path(QStringLiteral("modelPrevHeader")), modelId).data;
    EXPECT_EQ(header.value(QStringLiteral("timestamp")), qv::Value(kNow));
    // Built from type name, brand and reference joined by underscores; the empty model leaves no
    // doubled underscore behind.
    EXPECT_EQ(header.value(QStringLiteral("keyRef")), qv::Value(QStringLiteral("Escavadeira_Volvo_2020")));
    EXPECT_EQ(header.value(QStringLiteral("typeEquiID")), qv::Value(QStringLiteral("fam1")));
    EXPECT_EQ(header.value(QStringLiteral("active")), qv::Value(true));

    const auto items = qvtest::await(s.docs->collection(path(QStringLiteral("modelPrevData"))).get()).docs;
    // Has to stop the test on failure, because three keys are taken by position further down.
    ASSERT_EQ(items.size(), 3);
    qv::RecordMap previous;
    for (const auto &doc : items) {
        // Each item repeats its own document id in tempID and points to its header through dataID.
        EXPECT_EQ(doc.data.value(QStringLiteral("tempID")), qv::Value(doc.id));
        EXPECT_EQ(doc.data.value(QStringLiteral("dataID")), qv::Value(modelId));
        // Collects the stored items by id, as the edit expects them: the save finds a dropped item
        // by its being here and no longer in the form.
        previous.insert(doc.id, qv::Value(doc.data));
    }
    // It does not matter which item each id belonged to, since both kept ids are sent back with
    // complete entries.
    const QString keep = previous.keyAt(0), drop = previous.keyAt(1), keep2 = previous.keyAt(2);

    // The form comes back with one item changed, one dropped and one new.
    qvtest::await(settingAdmMaintPrevModel(
        kCustomer,
        modelEntry(modelId, {{keep, itemEntry(QStringLiteral("Óleo sintético"), 300)},
                             {keep2, itemEntry(QStringLiteral("Correia"), 1000)},
                             {QStringLiteral("n4"), itemEntry(QStringLiteral("Pino"), 2000)}}),
        previous, standard));
    // The capture holds the lines of both saves, so the edit, with its changes, its delete and its
    // new item, added just one.
    EXPECT_EQ(console.lines(), (QStringList{kSuccess, kSuccess}));
    QStringList now = s.ids(path(QStringLiteral("modelPrevData")));
    // Three items, minus the dropped one, plus the new one. The clock has not moved since the
    // first save, so the new item's id must also differ from the ids given out then.
    EXPECT_EQ(now.size(), 3);
    EXPECT_TRUE(now.contains(keep));
    EXPECT_TRUE(now.contains(keep2));
    EXPECT_FALSE(now.contains(drop));
    EXPECT_EQ(s.get(path(QStringLiteral("modelPrevData")), keep).data.value(QStringLiteral("interv")), qv::Value(300));
    EXPECT_EQ(s.ids(path(QStringLiteral("modelPrevHeader"))), QStringList{modelId});
}

TEST_F(MaintWrites, StandardModelsGoToTheSharedCatalog)
{
    // The customer is still passed, but the flag sends header and items to the shared collections.
    qvtest::await(settingAdmMaintPrevModel(kCustomer, modelEntry({}, {{QStringLiteral("n1"), itemEntry(QStringLiteral("Óleo"), 250)}}),
                                           {}, true));
    EXPECT_EQ(s.ids(kSharedHeaders), QStringList{QString::number(kNow)});
    EXPECT_EQ(s.ids(kSharedItems).size(), 1);
    EXPECT_TRUE(s.ids(path(QStringLiteral("modelPrevHeader"))).isEmpty());

    // The delete takes the item ids from the map's keys, so empty values are enough; the header's
    // id is passed separately.
    qvtest::await(deleteMaintPrevModel(kCustomer, qv::RecordMap{{s.ids(kSharedItems).first(), qv::RecordMap{}}},
                                       QString::number(kNow), true));
    EXPECT_TRUE(everything().isEmpty());
}

TEST_F(MaintWrites, CopyingAModelTwiceRewritesTheSameDocuments)
{
    const qv::RecordMap items{{QStringLiteral("i1"), qv::RecordMap{{QStringLiteral("tempID"), QStringLiteral("i1")},
                                                                   {QStringLiteral("dataID"), QStringLiteral("77")},
                                                                   {QStringLiteral("descr"), QStringLiteral("Óleo")}}}};
    // The old timestamp of 5 must be replaced. The copy writes the new one into this very map, so
    // the caller's header changes too.
    qv::RecordMap header{{QStringLiteral("typeEqui"), QStringLiteral("Escavadeira")}, {QStringLiteral("timestamp"), 5}};

    qvtest::await(copyMaintPrevModel(kCustomer, items, header, QStringLiteral("77")));
    EXPECT_EQ(header.value(QStringLiteral("timestamp")), qv::Value(kNow));
    qv::Clock::setFixedNow(kNow + 1000);
    // The clock has moved, yet no second copy may appear: the ids come from the source model, "77"
    // and "i1", and not from the time of copying.
    qvtest::await(copyMaintPrevModel(kCustomer, items, header, QStringLiteral("77")));

    EXPECT_EQ(everything(), (QStringList{QStringLiteral("modelPrevHeader/77"), QStringLiteral("modelPrevData/i1")}));
    EXPECT_EQ(s.get(path(QStringLiteral("modelPrevHeader")), QStringLiteral("77")).data.value(QStringLiteral("timestamp")),
              qv::Value(kNow + 1000));
    // Items are copied field for field; only the header gets a new timestamp.
    EXPECT_EQ(s.get(path(QStringLiteral("modelPrevData")), QStringLiteral("i1")).data, items.value(QStringLiteral("i1")).toMap());
}

TEST_F(MaintWrites, EquipmentDeleteReadsTheSameCustomerItDeletesFrom)
{
    s.put(path(QStringLiteral("maintLast")), QStringLiteral("tr01"), {{QStringLiteral("fleetid"), QStringLiteral("TR-01")}});
    s.put(path(QStringLiteral("maintData")), QStringLiteral("tr01_5"), {{QStringLiteral("equiID"), QStringLiteral("tr01")}});
    s.put(path(QStringLiteral("maintHist")), QStringLiteral("tr01_9"), {{QStringLiteral("equiID"), QStringLiteral("tr01")}});
    // Belongs to other equipment and must survive the first delete.
    s.put(path(QStringLiteral("maintData")), QStringLiteral("tr02_5"), {{QStringLiteral("equiID"), QStringLiteral("tr02")}});
    // The preferences name no customer at all.
    UserPreferences::instance().remove(QStringLiteral("bid"));

    qvtest::await(deleteMaintEquip(kCustomer, QStringLiteral("tr01")));
    EXPECT_EQ(everything(), QStringList{QStringLiteral("maintData/tr02_5")});

    // Nothing left but the state: the commit holds only its delete, and succeeds.
    qvtest::ConsoleCapture console;
    qvtest::await(deleteMaintEquip(kCustomer, QStringLiteral("tr02")));
    EXPECT_EQ(console.lines(), QStringList{kSuccess});
}

// The write is held as a callable so that it runs inside the test, after SetUp has cleared the
// store and pinned the clock. The name becomes part of the test's name, so it must be unique and
// free of spaces.
struct RefusedWrite
{
    const char *name;
    std::function<qv::VoidFuture()> write;
};

// Inherits the fixture, so each row starts from an empty store.
class FailedCommit : public MaintWrites, public ::testing::WithParamInterface<RefusedWrite>
{
};

// Another customer's documents: the store refuses the commit. The console line is printed, the
// caller's future fails with the store's message, and nothing is written anywhere.
TEST_P(FailedCommit, IsPrintedAndReportedToTheCaller)
{
    qvtest::ConsoleCapture console;
    const qv::Error error = qvtest::awaitError(GetParam().write());
    EXPECT_TRUE(error.message.contains(qv::cloud::kPermissionDeniedMessage)) << error.message.toStdString();
    // Exactly one line, the prefix followed by the same message the caller receives, and no
    // success line beside it.
    EXPECT_EQ(console.lines(), QStringList{kFailure + error.message});
    EXPECT_TRUE(everything().isEmpty());
    // everything() looks only at the first customer and the shared catalog, so the refused
    // customer's history and tree are checked here.
    EXPECT_TRUE(qvtest::await(s.docs->collection(QStringLiteral("customerData/c2/hourmHist")).get()).docs.isEmpty());
    EXPECT_TRUE(s.readTree(QStringLiteral("customer/c2")).isNull());
}

INSTANTIATE_TEST_SUITE_P(
    MaintWrites, FailedCommit,
    ::testing::Values(
        RefusedWrite{"HourMeter", [] { return hourmLogSave(kOtherCustomer, reading(QStringLiteral("TR-01"), 10.0, true), QStringLiteral("Ana"), QStringLiteral("Painel de preventiva")); }},
        RefusedWrite{"RemoveHourMeter", [] { return removeLogHourmHist(kOtherCustomer, QStringLiteral("tr01_1")); }},
        RefusedWrite{"Maintenance", [] {
                         // The item with an equiID is needed to get as far as the commit; an empty
                         // lastData would be refused earlier and print nothing.
                         return maintenanceSave(kOtherCustomer, {{QStringLiteral("lastData"), qv::ValueList{qv::Value(qv::RecordMap{{QStringLiteral("equiID"), QStringLiteral("tr01")}})}}});
                     }},
        RefusedWrite{"RemoveMaintenance", [] { return removeLogMaintPrev(kOtherCustomer, QStringLiteral("tr01_1")); }},
        RefusedWrite{"Model", [] { return settingAdmMaintPrevModel(kOtherCustomer, modelEntry({}, {{QStringLiteral("n1"), itemEntry(QStringLiteral("Óleo"), 250)}}), {}, false); }},
        RefusedWrite{"CopyModel", [] {
                         // A named map, because the copy writes the new timestamp into the header
                         // it is given.
                         qv::RecordMap header{{QStringLiteral("typeEqui"), QStringLiteral("Escavadeira")}};
                         return copyMaintPrevModel(kOtherCustomer, {}, header, QStringLiteral("77"));
                     }},
        RefusedWrite{"DeleteModel", [] { return deleteMaintPrevModel(kOtherCustomer, {}, QStringLiteral("77"), false); }}),
    [](const ::testing::TestParamInfo<RefusedWrite> &info) { return std::string(info.param.name); });

TEST_F(MaintWrites, InputThatCannotNameItsDocumentsIsRefusedBeforeWriting)
{
    // One capture spans all the calls below, so its being empty at the end covers each of them.
    qvtest::ConsoleCapture console;
    // An identification with nothing left once reduced to a key.
    EXPECT_FALSE(qvtest::awaitError(hourmLogSave(kCustomer, reading(QStringLiteral(" -.;"), 10.0, true), QStringLiteral("Ana"),
                                                 QStringLiteral("Painel de preventiva")))
                     .message.isEmpty());
    // A maintenance without performed items names no equipment.
    qvtest::awaitError(maintenanceSave(kCustomer, {{QStringLiteral("lastData"), qv::ValueList{}}}));
    // A type value without its name.
    PreventiveModelEntry noType = modelEntry({}, {{QStringLiteral("n1"), itemEntry(QStringLiteral("Óleo"), 250)}});
    // Replaces the helper's "fam1;Escavadeira" with a value that has no semicolon, so it cannot be
    // split into id and name.
    noType.insert(QStringLiteral("Tipo de\nequip."), QStringLiteral("Escavadeira"));
    qvtest::awaitError(settingAdmMaintPrevModel(kCustomer, noType, {}, false));
    // An earlier item whose id cannot name a document: not even the header is written.
    qvtest::awaitError(settingAdmMaintPrevModel(kCustomer, modelEntry({}, {}),
                                                qv::RecordMap{{QStringLiteral("a/b"), qv::RecordMap{}}}, false));
    // The equipment delete of another customer fails at its read, before any commit.
    qvtest::awaitError(deleteMaintEquip(kOtherCustomer, QStringLiteral("tr01")));

    EXPECT_TRUE(everything().isEmpty());
    // This sets these cases apart from a refused commit, which prints its failure line: here the
    // error comes before any commit is tried.
    EXPECT_TRUE(console.lines().isEmpty());
}

} // namespace
