// The preventive-model registry driven as a user would: editing a model keeps the ids of the items
// it keeps, copying a shared model keeps its ids, viewing writes nothing, and only the accounts of
// standardModelEditors change the shared models, in the page and in the store.

#include "cloud/auth_fixture.h"
#include "components/view_test_support.h"

#include "components/custom_elements_ui_forms.h"
#include "components/custom_elements_ui_pickers.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_select.h"
#include "components/equipment_type_fields.h"
#include "components/maintenance_item_list.h"
#include "components/switch_button.h"
#include "functions/auth_default.h"
#include "functions/auth_windows.h"
#include "functions/database_write_default_maint.h"
#include "functions/user_preferences.h"
#include "screens/drovikaIoT/setting_prevModels.h"

#include <qv/cloud/embedded/provisioning.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

using qv::RecordMap;
using qv::Value;
using viewtest::HostWindow;

namespace {

// The second account. It belongs to the same customer but is not among the editors of the shared
// models.
const QString kOther = QStringLiteral("bia@example.com");
// A model is split over two collections: one header document, and one document per maintenance
// item, tied to the header by its dataID. The shared models use the same split under pubData.
const QString kHeaders = QStringLiteral("customerData/b1/modelPrevHeader");
const QString kItems = QStringLiteral("customerData/b1/modelPrevData");
const QString kSharedHeaders = QStringLiteral("pubData/model/preventiveHeader");
const QString kSharedItems = QStringLiteral("pubData/model/preventiveData");

// keyRef is seeded as type and brand, without the model. A key that holds the model therefore
// proves that a save has rebuilt it.
RecordMap header(const QString &type, const QString &typeId, const QString &brand, const QString &model,
                 const QString &reference)
{
    return {{"typeEqui", type}, {"typeEquiID", typeId}, {"brandEqui", brand}, {"modelEqui", model},
            {"anoEqui", reference}, {"active", true}, {"timestamp", 1700000000000}, {"keyRef", type + "_" + brand}};
}

// The id serves both as the document's name and as its tempID, and model is the id of the header
// the item belongs to. comp 0 with "Motor" agrees with the first component in the seeded type
// lists.
RecordMap item(const QString &id, const QString &model, qint64 interval, const QString &description)
{
    return {{"comp", 0},        {"descr", description}, {"interv", interval}, {"pn", ""}, {"qtd", ""},
            {"compStr", "Motor"}, {"tempID", id},         {"dataID", model}};
}

// Seeds customer b1 with two models of its own (m1 with two items, m2 with one) and one shared
// model (s1 with two items). SetUp signs nobody in: each test picks an account with signIn(),
// opens the page for that address, and calls settle() before it touches a row, since action()
// reads the table as it stands. Results are checked in the store through ids() and document().
class PrevModelsPage : public CloudAppsTest
{
protected:
    void SetUp() override
    {
        CloudAppsTest::SetUp();
        // The current settings are copied, changed and put back as a whole, so that the editor
        // list is the one thing that differs.
        qv::InstallationSettings settings = qv::InstallationSettings::instance();
        // Listed with other capitals than the account's own address.
        settings.standardModelEditors = {QStringLiteral("ANA@Example.com")};
        qv::InstallationSettings::setInstance(settings);
        UserPreferences::openAt(m_dir.filePath(QStringLiteral("prefs.json")));
        namespace provisioning = qv::cloud::embedded::provisioning;
        // Being of the same customer, this account sees the same two customer models. What it may
        // do with the shared ones is where it differs.
        qvtest::await(provisioning::createUser(*m_store, {kOther, kPassword, QStringLiteral("b1"), QStringLiteral("Bia"), 0,
                                                          QStringLiteral("0;Obras")}));
        // k3 has an empty component list. It is there for the test of a type that cannot hold a
        // model.
        qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{
            {"customer/b1/family/k1", RecordMap{{"active", true}, {"name", "Escavadeira hidraulica"}, {"list", "Motor;Esteira;"}}},
            {"customer/b1/family/k2", RecordMap{{"active", true}, {"name", "Trator agricola"}, {"list", "Motor;"}}},
            {"customer/b1/family/k3", RecordMap{{"active", true}, {"name", "Vazio"}, {"list", ""}}}}));
        auto docs = m_store->adminDocumentDatabase();
        // The intervals matter: m1's items at 250 and 500 hours form two groups in the form, and
        // so do the items of s1 at 250 and 1000.
        qvtest::await(docs->doc(kHeaders + "/m1").set(header("Escavadeira hidraulica", "k1", "Komatsu", "PC200", "2020")));
        qvtest::await(docs->doc(kItems + "/i1").set(item("i1", "m1", 250, "Óleo do motor")));
        qvtest::await(docs->doc(kItems + "/i2").set(item("i2", "m1", 500, "Filtro hidráulico")));
        qvtest::await(docs->doc(kHeaders + "/m2").set(header("Trator agricola", "k2", "Valtra", "A950", "")));
        qvtest::await(docs->doc(kItems + "/i3").set(item("i3", "m2", 250, "Filtro de ar")));
        qvtest::await(docs->doc(kSharedHeaders + "/s1").set(header("Escavadeira hidraulica", "k1", "Caterpillar", "320", "")));
        qvtest::await(docs->doc(kSharedItems + "/s1a").set(item("s1a", "s1", 250, "Óleo do motor")));
        qvtest::await(docs->doc(kSharedItems + "/s1b").set(item("s1b", "s1", 1000, "Óleo hidráulico")));
    }
    void TearDown() override
    {
        m_host.reset();
        UserPreferences::instance().clear();
        CloudAppsTest::TearDown();
    }

    // Can be called for another account later in the same test, after a sign-out. The preferences
    // are saved last, once both sign-ins are done.
    void signIn(const QString &email)
    {
        qvtest::await(signInWithEmail(email, kPassword));
        qvtest::await(AuthenticationHelper().signIn(email, kPassword));
        qvtest::await(savePref());
    }

    // The address is handed to the page apart from the sign-in, so a test must pass the one it
    // signed in with.
    SettingModelosPreventiva *open(const QString &email)
    {
        m_host = std::make_unique<HostWindow>();
        auto *page = m_host->place(new SettingModelosPreventiva(true, QStringLiteral("b1"), QString(), email));
        page->start();
        return page;
    }

    // Sorted, so that a comparison with an expected list does not depend on the order in which the
    // store returns documents.
    QStringList ids(const QString &collection) const
    {
        QStringList out;
        for (const auto &d : qvtest::await(m_store->adminDocumentDatabase()->collection(collection).get()).docs)
            out << d.id;
        out.sort();
        return out;
    }
    RecordMap document(const QString &path) const
    {
        return qvtest::await(m_store->adminDocumentDatabase()->doc(path).get()).data;
    }

    // Waits until the table shows `count` rows of the page's latest list.
    static void settle(SettingModelosPreventiva *page, qsizetype count)
    {
        ASSERT_TRUE(qvtest::waitUntil([page, count] {
            // Keys are counted here, not rows: a page without models can still show one blank row,
            // which has no key. Waiting for zero shown rows could then time out.
            if (count == 0)
                return page->bodyState() == "table" && page->rowKeys().isEmpty();
            // The page's count and the table's total are both checked, because the table takes the
            // rows over after the page has them.
            return page->bodyState() == "table" && page->shownRows().size() == count && page->table()->isSettled()
                   && page->table()->rowSource() && page->table()->rowSource()->rowCountTotal() == count;
        })) << page->bodyState().toStdString() << " " << page->shownRows().size() << " of " << count;
        qvtest::waitIdle();
    }

    // The row action `slot` of the shown row of the model.
    static QToolButton *action(SettingModelosPreventiva *page, const QString &modelId, int slot)
    {
        auto *model = page->table()->rowSource();
        for (int r = 0; r < model->rowCount(); ++r) {
            // A row the table cannot supply now comes back empty and is skipped.
            const std::optional<DisplayRow> row = model->getRow(model->firstShown() + r);
            if (!row)
                continue;
            DisplayRow plain = *row;
            // The table's row carries one more entry than the page's, the actions cell. Without
            // removing it the two would not compare equal and no row would be found.
            plain.remove(kActionsCellKey);
            // The row is found by its content, which gives its position and through it the model's
            // id. Two models with the same cell texts would both resolve to the first one, so the
            // models of a test must differ in what they show.
            const qsizetype position = page->shownRows().indexOf(plain);
            // value() gives an empty string where a row has no key, as with the blank row, so such
            // a row does not match a model id.
            if (position >= 0 && page->rowKeys().value(position) == modelId) {
                QWidget *cell = page->table()->pinnedView()->indexWidget(model->index(r, model->actionsColumn()));
                return cell ? cell->findChild<QToolButton *>(QStringLiteral("rowAction%1").arg(slot)) : nullptr;
            }
        }
        return nullptr;
    }

    static void showStandardModels(SettingModelosPreventiva *page, bool standard)
    {
        // The switch is part of the table, so the table must be on view before this is called.
        auto *toggle = page->table()->findChild<CustomSwtichButton *>("registerTableSwitch");
        ASSERT_TRUE(toggle);
        // Segment 0 is the shared models and segment 1 the customer's own. The click has to land
        // inside the wanted half, hence the centre of its rectangle.
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->segmentRect(standard ? 0 : 1).center().toPoint());
        // The flag changes with the click, but the rows come later, so callers settle() on the new
        // count before they use them.
        ASSERT_EQ(page->showsStandardModels(), standard);
    }

    static QPushButton *buttonLabelled(QWidget *root, const QString &text)
    {
        // Hidden buttons are passed over, so a button with the same text that is not on view is
        // not clicked by mistake.
        for (auto *b : root->findChildren<QPushButton *>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    }

    // Signs in with the listed account and opens the form of one of its own models.
    CardDialog *openOwnModel(const QString &modelId)
    {
        signIn(kEmail);
        SettingModelosPreventiva *page = open(kEmail);
        // Two rows are expected, so a test that seeds more must do so without changing the number
        // of the customer's models.
        settle(page, 2);
        QTest::mouseClick(action(page, modelId, 1), Qt::LeftButton);
        return waitForDialogNamed("preventiveModelForm");
    }

    static CardDialog *waitForDialogNamed(const QString &name)
    {
        // The outcome of the wait is not used. The topmost dialog is looked at again below, so a
        // timeout or another dialog on top gives null.
        qvtest::waitUntil([name] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == name; });
        CardDialog *top = CardDialog::topmost();
        return top && top->objectName() == name ? top : nullptr;
    }

    // Reset in TearDown before the base fixture goes, and replaced by each open().
    std::unique_ptr<HostWindow> m_host;
};

TEST_F(PrevModelsPage, EditingKeepsTheIdsOfKeptItemsDeletesRemovedOnesAndBuildsTheSearchKey)
{
    signIn(kEmail);
    SettingModelosPreventiva *page = open(kEmail);
    settle(page, 2);
    EXPECT_FALSE(page->showsStandardModels());
    // The test assumes no row order, so m1 is located by its key first.
    const qsizetype m1 = page->rowKeys().indexOf("m1");
    ASSERT_GE(m1, 0);
    EXPECT_EQ(page->shownRows().at(m1).value("Tipo de\nequip."), Value("Escavadeira hidraulica"));
    EXPECT_EQ(page->shownRows().at(m1).value("Referência\n(Ano, prefixo...)"), Value("2020"));

    QTest::mouseClick(action(page, "m1", 1), Qt::LeftButton);
    CardDialog *form = waitForDialogNamed("preventiveModelForm");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->findChild<CustomSelectList *>("equipmentTypeSelect")->currentLabelSelect(), "Escavadeira hidraulica");
    auto *list = form->findChild<MaintenanceItemList *>();
    ASSERT_TRUE(list);
    // The groups of 250 and then 500 hours.
    ASSERT_EQ(list->groups().size(), 2);
    // Groups come in ascending interval, so i1 is in the first one and i2 in the second. The
    // header click further down acts on that first group.
    EXPECT_EQ(list->groups().at(0).interval, 250);
    EXPECT_EQ(list->groups().at(1).interval, 500);

    // Drop the oil, add a belt, change the model, empty brand and reference.
    QTest::mouseClick(list->findChildren<QWidget *>("revisionGroupHeader").first(), Qt::LeftButton);
    // Tiles are told apart by their tempID property. Just the tile of i1 has its remove button
    // clicked.
    for (QWidget *tile : list->findChildren<QWidget *>("maintenanceItemTile"))
        if (tile->property("tempID").toString() == "i1")
            QTest::mouseClick(tile->findChild<QToolButton *>("removeItemButton"), Qt::LeftButton);
    qvtest::waitIdle();
    EXPECT_FALSE(list->items().contains("i1"));
    QTest::mouseClick(buttonLabelled(form, "Novo item"), Qt::LeftButton);
    CardDialog *itemDialog = waitForDialogNamed("maintenanceItemDialog");
    ASSERT_TRUE(itemDialog);
    // The two fields are recognised by label, and the dialog's other inputs are left as they open.
    for (auto *f : itemDialog->findChildren<CustomForm *>()) {
        if (f->nameField() == "Descrição do item")
            QTest::keyClicks(f->lineEdit(), "Correia do alternador");
        else if (f->nameField() == "Intervalo de troca (h)")
            QTest::keyClicks(f->lineEdit(), "1000");
    }
    QTest::mouseClick(itemDialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    // Two items are the kept i2 and the new one. Had i1 survived, there would be three and the
    // wait would fail.
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->items().size() == 2; }));
    ASSERT_EQ(CardDialog::topmost(), form);

    // The suggestion fields wrap a form field, which in turn wraps the line edit that holds the
    // text.
    auto fieldOf = [form](const char *name) { return form->findChild<SuggestionTextField *>(name)->form()->lineEdit(); };
    fieldOf("brandField")->clear();
    fieldOf("modelField")->setText("PC210");
    form->findChild<CustomForm *>("referenceField")->lineEdit()->clear();
    QTest::mouseClick(form->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);

    // The new model name in the header signals the save. The items are read straight after, so the
    // test relies on their being written by then.
    ASSERT_TRUE(qvtest::waitUntil([&] { return document(kHeaders + "/m1").value("modelEqui") == Value("PC210"); }));
    const RecordMap saved = document(kHeaders + "/m1");
    // Empty parts are left out together with their separator. With brand and reference cleared,
    // the key goes from "Escavadeira hidraulica_Komatsu" to "Escavadeira hidraulica_PC210", with
    // no double underscore.
    EXPECT_EQ(saved.value("keyRef"), Value("Escavadeira hidraulica_PC210"));
    EXPECT_EQ(saved.value("typeEquiID"), Value("k1"));
    QStringList itemIds = ids(kItems);
    // i1 was removed in the form and must be gone from the store, i2 keeps its document, and i3
    // belongs to m2 and must not be touched.
    EXPECT_FALSE(itemIds.contains("i1"));
    EXPECT_TRUE(itemIds.contains("i2"));
    EXPECT_TRUE(itemIds.contains("i3"));
    itemIds.removeAll("i2");
    itemIds.removeAll("i3");
    // The new item's id is not known in advance. It is what remains once the two known ids are
    // taken out: i1, i2, i3 less the deleted i1, plus one new id, less i2 and i3.
    ASSERT_EQ(itemIds.size(), 1);
    const RecordMap added = document(kItems + "/" + itemIds.first());
    EXPECT_EQ(added.value("descr"), Value("Correia do alternador"));
    // The saved item repeats its document id as tempID and points to m1 through dataID, the same
    // shape as the seeded items.
    EXPECT_EQ(added.value("tempID"), Value(itemIds.first()));
    EXPECT_EQ(added.value("dataID"), Value("m1"));
    EXPECT_EQ(document(kItems + "/i2").value("descr"), Value("Filtro hidráulico"));
}

TEST_F(PrevModelsPage, SharedModelsAreViewedAndCopiedUnderTheirIdsByOtherAccounts)
{
    signIn(kOther);
    SettingModelosPreventiva *page = open(kOther);
    settle(page, 2);
    // This button adds a model. It is on view for the customer's own models and hidden below, once
    // the shared ones are shown to an account that may not edit them.
    ASSERT_TRUE(page->titleRow()->button()->isVisible());
    showStandardModels(page, true);
    EXPECT_TRUE(page->isViewOnly());
    // One row, because s1 is the sole shared model seeded.
    settle(page, 1);
    EXPECT_EQ(page->rowKeys(), QStringList{"s1"});
    EXPECT_FALSE(page->titleRow()->button()->isVisible());

    // Viewing: the groups only, nothing to save, nothing written.
    QTest::mouseClick(action(page, "s1", 1), Qt::LeftButton);
    CardDialog *form = waitForDialogNamed("preventiveModelForm");
    ASSERT_TRUE(form);
    // The view form does not build these controls at all, so the lookups must give null; a
    // disabled or hidden button would still be found.
    EXPECT_EQ(form->findChild<QPushButton *>("salvarButton"), nullptr);
    EXPECT_EQ(form->findChild<CustomSelectList *>("equipmentTypeSelect"), nullptr);
    EXPECT_EQ(buttonLabelled(form, "Novo item"), nullptr);
    // The items of s1 at 250 and 1000 hours give one group each.
    EXPECT_EQ(form->findChild<MaintenanceItemList *>()->groups().size(), 2);
    EXPECT_TRUE(form->findChildren<QToolButton *>("removeItemButton").isEmpty());
    QTest::mouseClick(form->findChild<QPushButton *>("voltarButton"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() != form; }));

    // Copied twice: one customer model with the shared ids.
    for (int i = 0; i < 2; ++i) {
        // For this account the second action of a shared row is the copy. For an editor the same
        // slot deletes.
        QTest::mouseClick(action(page, "s1", 2), Qt::LeftButton);
        ASSERT_TRUE(viewtest::waitForDialog());
        QTest::mouseClick(buttonLabelled(CardDialog::topmost(), "Copiar"), Qt::LeftButton);
        // In the second round s1 is there from the first, so this passes at once. The closing of
        // the dialog is then what tells that the round is over.
        ASSERT_TRUE(qvtest::waitUntil([&] { return ids(kHeaders).contains("s1"); }));
        ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
    }
    // A copy under the same ids overwrites the earlier one. Fresh ids would leave a fourth header
    // and seven items after two copies.
    EXPECT_EQ(ids(kHeaders), (QStringList{"m1", "m2", "s1"}));
    EXPECT_EQ(ids(kItems), (QStringList{"i1", "i2", "i3", "s1a", "s1b"}));
    // The copied items need no new reference: their dataID "s1" is also the id of the copied
    // header.
    EXPECT_EQ(document(kItems + "/s1b").value("dataID"), Value("s1"));
    EXPECT_EQ(document(kHeaders + "/s1").value("modelEqui"), Value("320"));
    // The shared models stay as they were, and the list still shows only them.
    EXPECT_EQ(ids(kSharedItems), (QStringList{"s1a", "s1b"}));
    // Fixed on purpose: the copies must not reach the shown list within this time.
    qvtest::pump(300);
    EXPECT_EQ(page->rowKeys(), QStringList{"s1"});

    showStandardModels(page, false);
    // The customer now has m1, m2 and the copied s1.
    settle(page, 3);
    EXPECT_FALSE(page->isViewOnly());
    EXPECT_TRUE(page->titleRow()->button()->isVisible());
    ASSERT_TRUE(action(page, "m2", 2));
}

TEST_F(PrevModelsPage, AnEditorChangesTheSharedModelsAndTheStoreRefusesEveryoneElse)
{
    // Another account is refused by the store, whatever a console would offer it.
    signIn(kOther);
    // The entry is keyed by the form's labels, as the form would hand it over. The type is written
    // as "id;name", dataID names the model to overwrite, and dataValue maps item ids to their
    // fields.
    PreventiveModelEntry entry{{"Tipo de\nequip.", "k2;Trator agricola"}, {"Fabricante", "Valtra"}, {"Modelo", "BH194"},
                               {"Referência\n(Ano, prefixo...)", ""}, {"dataID", "s1"},
                               {"dataValue", RecordMap{{"s1a", RecordMap{{"Descrição do item", "Óleo"}, {"Componente", 0},
                                                                          {"Intervalo de troca (h)", 250}}}}}};
    // The last argument directs the write at the shared collections. The call goes past the page,
    // so it is the store's own rule that is tested.
    const qv::Error refused = qvtest::awaitError(settingAdmMaintPrevModel("b1", entry, {}, true));
    EXPECT_TRUE(refused.message.contains(qv::cloud::kPermissionDeniedMessage)) << refused.message.toStdString();
    // Here the error is awaited without a look at its text. The unchanged header and item ids
    // below show that nothing was deleted.
    qvtest::awaitError(deleteMaintPrevModel("b1", RecordMap{{"s1a", RecordMap{}}}, "s1", true));
    EXPECT_EQ(document(kSharedHeaders + "/s1").value("modelEqui"), Value("320"));
    EXPECT_EQ(ids(kSharedItems), (QStringList{"s1a", "s1b"}));
    // The first account has to leave before the second signs in, as the store judges a write by
    // who is signed in.
    qvtest::await(signOutWin());

    // The listed account, whatever the capitals, edits and deletes them.
    signIn(kEmail);
    SettingModelosPreventiva *page = open(kEmail);
    settle(page, 2);
    showStandardModels(page, true);
    EXPECT_FALSE(page->isViewOnly());
    settle(page, 1);
    EXPECT_TRUE(page->titleRow()->button()->isVisible());
    // The same entry and the same call that were refused above, so the account is the one thing
    // that makes the difference.
    qvtest::await(settingAdmMaintPrevModel("b1", entry, {}, true));
    EXPECT_EQ(document(kSharedHeaders + "/s1").value("modelEqui"), Value("BH194"));
    QTest::mouseClick(action(page, "s1", 2), Qt::LeftButton);
    ASSERT_TRUE(viewtest::waitForDialog());
    QTest::mouseClick(buttonLabelled(CardDialog::topmost(), "Deletar"), Qt::LeftButton);
    // The header's end is waited for, then the items must be gone too, so that none is left
    // pointing to a deleted model.
    ASSERT_TRUE(qvtest::waitUntil([&] { return ids(kSharedHeaders).isEmpty(); }));
    EXPECT_TRUE(ids(kSharedItems).isEmpty());
    // Zero is judged by the keys, so this holds whether or not the table shows its blank row.
    settle(page, 0);
}

TEST_F(PrevModelsPage, ATypeWithoutComponentsCannotHoldAModel)
{
    signIn(kEmail);
    SettingModelosPreventiva *page = open(kEmail);
    settle(page, 2);
    // The equipment types arrive after the page starts.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->spec().form.value(0).optionLabelList.size() == 3; }));
    // The title button opens the form for a new model, which has no stored type to start from.
    QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
    CardDialog *form = waitForDialogNamed("preventiveModelForm");
    ASSERT_TRUE(form);
    // The first type by name is preselected.
    EXPECT_EQ(form->findChild<CustomSelectList *>("equipmentTypeSelect")->currentLabelSelect(), "Escavadeira hidraulica");
    QTest::mouseClick(form->findChild<CustomSelectList *>("equipmentTypeSelect"), Qt::LeftButton);
    CardDialog *picker = waitForDialogNamed("typePickerDialog");
    ASSERT_TRUE(picker);
    auto *options = picker->findChild<SelectOptionList *>();
    // A type without components is still offered. It is turned down later, when an item is added
    // or the model saved.
    EXPECT_EQ(options->shownLabels(), (QStringList{"Escavadeira hidraulica", "Trator agricola", "Vazio"}));
    QListWidget *list = options->list();
    // The list must be laid out before a click can be aimed at an item's rectangle.
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->isVisible() && list->count() == 3; }));
    qvtest::waitIdle();
    // Item 2, counted from zero, is "Vazio". The rectangle is in viewport coordinates, so the
    // click goes to the viewport.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
    ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() == form; }))
        << CardDialog::topmost()->objectName().toStdString() << " " << options->shownLabels().join(",").toStdString()
        << " " << list->visualItemRect(list->item(2)).y() << " " << list->height();
    // The picker closes and the form takes over the chosen label as two steps, so each is waited
    // for.
    ASSERT_TRUE(qvtest::waitUntil([&] { return form->findChild<CustomSelectList *>("equipmentTypeSelect")->currentLabelSelect() == "Vazio"; }));

    // Both ways on, adding an item and saving, have to end in the same notice, and the form stays
    // open under it.
    QTest::mouseClick(buttonLabelled(form, "Novo item"), Qt::LeftButton);
    CardDialog *notice = waitForDialogNamed("incompleteTypeDialog");
    ASSERT_TRUE(notice);
    QTest::mouseClick(buttonLabelled(notice, "Voltar"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() == form; }));
    QTest::mouseClick(form->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    ASSERT_TRUE(waitForDialogNamed("incompleteTypeDialog"));
    // Neither attempt may leave a header behind.
    EXPECT_EQ(ids(kHeaders), (QStringList{"m1", "m2"}));
}

TEST_F(PrevModelsPage, TheBrandFieldSuggestsTheTypesBrands)
{
    CardDialog *form = openOwnModel("m2");
    ASSERT_TRUE(form);
    auto *brand = form->findChild<SuggestionTextField *>("brandField");
    auto *model = form->findChild<SuggestionTextField *>("modelField");
    // The brands depend on the equipment type, and m2 has one stored, so they are there as soon as
    // its form opens.
    EXPECT_FALSE(brand->suggestionList().isEmpty());
    brand->form()->lineEdit()->clear();
    // Empty text offers nothing, although the list behind it is filled.
    EXPECT_TRUE(brand->suggestions().isEmpty());
    brand->form()->lineEdit()->setFocus();
    QTest::keyClicks(brand->form()->lineEdit(), "ss");
    // Taken as a copy before the click, because choosing a brand changes the text and with it the
    // suggestions.
    const QStringList shown = brand->suggestions();
    ASSERT_FALSE(shown.isEmpty());
    // The letters may stand anywhere in the brand and in any case, not just at its start.
    for (const QString &s : shown)
        EXPECT_TRUE(s.toLower().contains("ss")) << s.toStdString();
    ASSERT_TRUE(qvtest::waitUntil([&] { return brand->suggestionBox()->list() && brand->suggestionBox()->list()->isVisible(); }));
    QListWidget *box = brand->suggestionBox()->list();
    // The first entry of the box corresponds to the first suggestion, which the field must then
    // hold.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualItemRect(box->item(0)).center());
    ASSERT_TRUE(qvtest::waitUntil([&] { return brand->form()->lineEdit()->text() == shown.first(); }));
    // The tapped brand brings its models.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !model->suggestionList().isEmpty(); }));
}

TEST_F(PrevModelsPage, WithoutModelsTheTableShowsOneEmptyRowWhoseActionsDoNothing)
{
    // Just the headers are removed. The items i1 to i3 stay in the store, which shows that rows
    // come from headers alone. This happens before the page opens, so the page starts out empty.
    for (const QString &id : {QStringLiteral("m1"), QStringLiteral("m2")})
        qvtest::await(m_store->adminDocumentDatabase()->doc(kHeaders + "/" + id).remove());
    signIn(kEmail);
    SettingModelosPreventiva *page = open(kEmail);
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->bodyState() == "table" && page->shownRows().size() == 1; }));
    const DisplayRow empty = page->shownRows().first();
    // The blank row has the four usual columns, each with an empty text, so the table keeps its
    // shape.
    EXPECT_EQ(empty.keys(), (QStringList{"Tipo de\nequip.", "Fabricante", "Modelo", "Referência\n(Ano, prefixo...)"}));
    for (const auto &cell : empty)
        EXPECT_EQ(cell.value, Value(QString()));
    // One row but no key: this is how the blank row can be told from a real model.
    EXPECT_TRUE(page->rowKeys().isEmpty());
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->table()->isSettled() && page->table()->rowSource()->rowCountTotal() == 1; }));
    // The commands are passed to the page directly, as the table would send them. Position 0
    // exists among the shown rows but has no key behind it, so the page must not open a dialog.
    for (const char *command : {"export", "edit", "delete"}) {
        TableActionMessage message;
        message.kind = TableActionMessage::Kind::Row;
        message.name = QString::fromLatin1(command);
        message.position = 0;
        message.row = empty;
        page->onTableAction(message);
        // Fixed on purpose: no dialog may open within this time.
        qvtest::pump(100);
        EXPECT_EQ(CardDialog::topmost(), nullptr) << command;
    }
    // A search that matches nothing leaves the table with its no-data view.
    page->updateArgs(true, "Komatsu");
    // Unlike the page without models, a search without a match shows no row, not even the blank
    // one.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().isEmpty(); }));
}

TEST_F(PrevModelsPage, ABrandModelOrReferenceStoredAsANumberOpensAndSavesAsItsText)
{
    auto docs = m_store->adminDocumentDatabase();
    // Brand, model and reference are numbers here, where the forms write text.
    qvtest::await(docs->doc(kHeaders + "/m2").set(RecordMap{{"brandEqui", 320}, {"modelEqui", 950}, {"anoEqui", 2019}}));
    CardDialog *form = openOwnModel("m2");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->findChild<SuggestionTextField *>("brandField")->form()->lineEdit()->text(), "320");
    EXPECT_EQ(form->findChild<SuggestionTextField *>("modelField")->form()->lineEdit()->text(), "950");
    EXPECT_EQ(form->findChild<CustomForm *>("referenceField")->lineEdit()->text(), "2019");
    QTest::mouseClick(form->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    // The stored value was the number 320, so this can turn true only when the save has written
    // the text "320".
    ASSERT_TRUE(qvtest::waitUntil([&] { return document(kHeaders + "/m2").value("brandEqui") == Value("320"); }));
    EXPECT_EQ(document(kHeaders + "/m2").value("modelEqui"), Value("950"));
    EXPECT_EQ(document(kHeaders + "/m2").value("anoEqui"), Value("2019"));
}

TEST_F(PrevModelsPage, WithTheBrandSuggestionsOpenEscapeClosesThemAndAClickBesideThemReachesWhatItClicks)
{
    signIn(kEmail);
    SettingModelosPreventiva *page = open(kEmail);
    settle(page, 2);
    // A new model is used so that "Modelo" starts empty and the digits typed at the end are its
    // whole text.
    QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
    CardDialog *form = waitForDialogNamed("preventiveModelForm");
    ASSERT_TRUE(form);
    auto *brand = form->findChild<SuggestionTextField *>("brandField");
    auto *model = form->findChild<SuggestionTextField *>("modelField");
    QLineEdit *brandEdit = brand->form()->lineEdit();
    QLineEdit *modelEdit = model->form()->lineEdit();
    brandEdit->setFocus();
    QTest::keyClicks(brandEdit, "ca");
    ASSERT_TRUE(qvtest::waitUntil([&] { return brand->suggestionBox()->list() && brand->suggestionBox()->list()->isVisible(); }));
    // This pointer is used to the end of the test, also after the list has been closed and opened
    // again.
    QListWidget *list = brand->suggestionBox()->list();

    // Escape closes the list only: the form and the typed text stay.
    QTest::keyClick(brandEdit, Qt::Key_Escape);
    qvtest::waitIdle();
    // Escape would otherwise close the dialog too, which the next check rules out.
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(CardDialog::topmost(), form);
    EXPECT_EQ(brandEdit->text(), "ca");

    // The list lies over the window's content, not in a window of its own that a click must first
    // close: a click beside it, on "Modelo", moves the typing there.
    QTest::keyClicks(brandEdit, "t");
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->isVisible(); }));
    EXPECT_FALSE(list->isWindow());
    QWidget *window = modelEdit->window();
    // A point near the right end of the "Modelo" field, 8 pixels in and halfway down, in the
    // window's coordinates. It is meant to be a spot the list leaves free.
    const QPoint beside = modelEdit->mapTo(window, QPoint(modelEdit->width() - 8, modelEdit->height() / 2));
    // If the list covered this point, the click would choose a brand and the test would prove
    // nothing about clicks beside it.
    ASSERT_FALSE(QRect(list->mapTo(window, QPoint(0, 0)), list->size()).contains(beside));
    // The event goes to the native window, so Qt works out which widget receives it, as with a
    // real click. A click sent to the field itself would reach it whatever lay in between.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, beside);
    qvtest::waitIdle();
    EXPECT_TRUE(modelEdit->hasFocus());
    EXPECT_FALSE(list->isVisible());
    // These keys also go to the window and so land in the widget that has the focus, which checks
    // the move in practice.
    for (const Qt::Key key : {Qt::Key_3, Qt::Key_2, Qt::Key_0})
        QTest::keyClick(window->windowHandle(), key);
    EXPECT_EQ(modelEdit->text(), "320");
    // The brand holds what was typed before the click, "ca" and then "t". No digit went there, and
    // closing the list chose no suggestion.
    EXPECT_EQ(brandEdit->text(), "cat");
}

} // namespace
