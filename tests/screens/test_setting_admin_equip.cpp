// The equipment registry driven as a user would: add an equipment with an item, refuse an
// identification without a key, ask before taking over an existing key, edit with the stored type
// and a fixed identification, inactivate, import the items of a preventive model, and the QR-code
// commands of the list.

#include "cloud/auth_fixture.h"
#include "components/view_test_support.h"
#include "functions/test_export_support.h"

#include "components/custom_form.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_messages_ui.h"
#include "components/custom_elements_ui_pickers.h"
#include "components/equipment_type_fields.h"
#include "components/maintenance_item_list.h"
#include "functions/auth_default.h"
#include "functions/auth_windows.h"
#include "functions/user_preferences.h"
#include "screens/settingScreens/setting_admin_equip.h"
#include "screens/settingScreens/setting_admin_equip_form.h"
#include "screens/settingScreens/setting_admin_equip_qr.h"

#include <qv/json.h>

#include <QAbstractItemView>
#include <QListWidget>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

using qv::RecordMap;
using viewtest::HostWindow;
namespace K = EquipmentKeys;

namespace {

// Signs a user in and opens the registry over a small seeded customer. The seed mixes active and
// inactive records: types k1 and k2 are active and k3 is not; tr01 and old1 are active and gone1
// is not. The tests rely on old1 having the inactive type and on gone1 still holding its key while
// unlisted.
class EquipmentPage : public CloudAppsTest
{
protected:
    void SetUp() override
    {
        CloudAppsTest::SetUp();
        // The preferences live in the test's own directory and are opened before the sign-in and
        // savePref use them.
        UserPreferences::openAt(m_dir.filePath(QStringLiteral("prefs.json")));
        qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{
            {"customer/b1/family/k1", RecordMap{{"active", true}, {"name", "Escavadeira"}, {"list", "Motor;Esteira;"}}},
            {"customer/b1/family/k2", RecordMap{{"active", true}, {"name", "Trator"}, {"list", "Motor;"}}},
            {"customer/b1/family/k3", RecordMap{{"active", false}, {"name", "Antigo"}, {"list", "X;"}}},
            {"customer/b1/equipament/tr01", RecordMap{{"active", true}, {"family", "k2"}, {"name", "Trator"},
                                                      {"control", "TR-01"}, {"brand", "Valtra"}, {"model", "A950"},
                                                      {"ano", "2020"}, {"comp", "Motor;"}}},
            {"customer/b1/equipament/old1", RecordMap{{"active", true}, {"family", "k3"}, {"name", "Antigo"},
                                                      {"control", "OLD-1"}, {"brand", "X"}, {"model", "Y"},
                                                      {"ano", "1990"}}},
            {"customer/b1/equipament/gone1", RecordMap{{"active", false}, {"family", "k1"}, {"name", "Escavadeira"},
                                                       {"control", "GONE-1"}}}}));
        // Each step is awaited before the next, so the page is built only once the session and the
        // stored preferences are in place.
        qvtest::await(signInWithEmail(kEmail, kPassword));
        qvtest::await(AuthenticationHelper().signIn(kEmail, kPassword));
        qvtest::await(savePref());
        m_host = std::make_unique<HostWindow>(1400, 900);
        m_page = m_host->place(new SettingEquip(true, QStringLiteral("b1"), QString()));
        m_page->start();
        // A new form starts with one of the loaded types, so no test may open one before they are
        // here.
        qvtest::await(m_page->typesLoaded());
        // Three equipment are seeded and gone1 is inactive, which leaves two rows. Waiting for
        // them lets every test look up rows at once.
        ASSERT_TRUE(qvtest::waitUntil([&] { return m_page->shownRows().size() == 2; }));
    }
    void TearDown() override
    {
        // The window goes before the preferences and the cloud store that its page works on.
        m_host.reset();
        UserPreferences::instance().clear();
        CloudAppsTest::TearDown();
    }

    std::shared_ptr<qv::cloud::DocumentDatabase> docs() const { return m_store->adminDocumentDatabase(); }
    void put(const QString &path, const RecordMap &fields) const { qvtest::await(docs()->doc(path).set(fields, false)); }
    // Sorted, so tests can compare the ids with a fixed list whatever order the query returns.
    QStringList ids(const QString &collection) const
    {
        QStringList out;
        for (const auto &d : qvtest::await(docs()->collection(collection).get()).docs)
            out << d.id;
        out.sort();
        return out;
    }
    // Gives -1 for a key that is not listed. The tests wait on that sign: below zero once a row
    // has gone, zero or more once it has appeared.
    int rowOf(const QString &key) const { return int(m_page->rowKeys().indexOf(key)); }

    // Sends a row command as the row's button does.
    void rowCommand(const QString &name, const QString &key)
    {
        TableActionMessage message;
        message.kind = TableActionMessage::Kind::Row;
        message.name = name;
        message.position = rowOf(key);
        // Stops the helper before at() is called with -1. The assertion leaves only this helper,
        // not the test that called it.
        ASSERT_GE(message.position, 0);
        message.row = m_page->shownRows().at(message.position);
        m_page->onTableAction(message);
    }

    // A fatal assertion cannot be used in a function that returns a value, so a missing dialog is
    // recorded as a failure and null is returned for the caller to assert on.
    EquipmentForm *openNewForm()
    {
        QTest::mouseClick(m_page->titleRow()->button(), Qt::LeftButton);
        CardDialog *dialog = viewtest::waitForDialog();
        EXPECT_TRUE(dialog && dialog->objectName() == "equipmentFormDialog");
        return dialog ? dialog->findChild<EquipmentForm *>() : nullptr;
    }
    // The dialog on top once it is the one named, else null.
    static CardDialog *waitForTop(const QString &name)
    {
        qvtest::waitUntil([&] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == name; });
        // The result of the wait is not used; the top dialog is looked up and compared again, so a
        // timeout ends in null instead of some other dialog.
        CardDialog *top = CardDialog::topmost();
        return top && top->objectName() == name ? top : nullptr;
    }
    EquipmentForm *openEditForm(const QString &key)
    {
        rowCommand("edit", key);
        CardDialog *dialog = waitForTop("equipmentFormDialog");
        return dialog ? dialog->findChild<EquipmentForm *>() : nullptr;
    }
    // Types into the fields as a user would: 1 is the identification, 2 the brand, 3 the model, 4
    // the year. Keystrokes add to what a field already holds, so this suits a new form; a test
    // that wants another text afterwards clears or sets the field itself.
    static void fill(EquipmentForm *form, const QString &identification, const QString &brand = "Caterpillar",
                     const QString &model = "320", const QString &year = "2021")
    {
        for (const auto &[index, text] : {std::pair{1, identification}, {2, brand}, {3, model}, {4, year}})
            QTest::keyClicks(form->field(index)->lineEdit(), text);
    }
    // "Salvar" of the dialog that holds the view.
    static void save(QWidget *view)
    {
        // Climbs from the view to the nearest enclosing dialog, so that with several dialogs open
        // the button pressed is the one belonging to this view. The climb ends in null if there is
        // none.
        QWidget *dialog = view;
        while (dialog && !qobject_cast<CardDialog *>(dialog))
            dialog = dialog->parentWidget();
        ASSERT_TRUE(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    }
    // Compares the whole text and returns the first match, or null when no button carries it.
    static QPushButton *button(QWidget *root, const QString &text)
    {
        for (QPushButton *b : root->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    std::unique_ptr<HostWindow> m_host;
    SettingEquip *m_page = nullptr;
};

TEST_F(EquipmentPage, ListShowsTheActiveEquipmentWithTheirTypeNames)
{
    const DisplayRow tractor = m_page->shownRows().at(rowOf("tr01"));
    // List equality covers the order of the keys as well as their presence.
    EXPECT_EQ(tractor.keys(), (QStringList{K::identification, K::type, K::brand, K::model, K::year}));
    // The type cell joins key and name with a semicolon: family "k2" and name "Trator" give
    // "k2;Trator".
    EXPECT_EQ(tractor.value(K::type).toString(), "k2;Trator");
    // A type no longer active keeps the name the equipment was saved with.
    EXPECT_EQ(m_page->shownRows().at(rowOf("old1")).value(K::type).toString(), "k3;Antigo");
    // The rows checked above come from the page itself; the table widget may be created and filled
    // later, so it is waited for separately.
    ASSERT_TRUE(qvtest::waitUntil([&] { return m_page->table() && m_page->table()->isSettled(); }));
}

TEST_F(EquipmentPage, NewEquipmentWithAnItemIsStoredWithItsDocuments)
{
    EquipmentForm *form = openNewForm();
    ASSERT_TRUE(form);
    // By name alone "Antigo" (k3) would come first, but it is inactive, so "Escavadeira" comes
    // before "Trator".
    EXPECT_EQ(form->typeText(), "k1;Escavadeira") << "the first active type by name";
    fill(form, "Esc 07");
    // Brand suggestions of the type's asset list: every brand holding the letters, any case.
    qvtest::await(form->suggestionsLoaded());
    // fill() has already typed "Caterpillar" here; without clearing, the new letters would be
    // added to it and match nothing useful.
    form->field(2)->lineEdit()->clear();
    QTest::keyClicks(form->field(2)->lineEdit(), "ca");
    EXPECT_EQ(form->shownSuggestions(2), (QStringList{"Caterpillar", "Case"}));
    // Choosing a brand starts another read, for that brand's models, hence the second wait. Only
    // the first three models are compared, so a longer list does not matter.
    form->chooseBrandSuggestion("Caterpillar");
    qvtest::await(form->suggestionsLoaded());
    EXPECT_EQ(form->modelSuggestions().mid(0, 3), (QStringList{"313", "320", "323"}));

    QTest::mouseClick(form->findChild<QPushButton *>("newItemButton"), Qt::LeftButton);
    CardDialog *itemDialog = viewtest::waitForDialog();
    ASSERT_TRUE(itemDialog && itemDialog->objectName() == "maintenanceItemDialog");
    // The fields are found by their labels, so the test does not depend on their order in the
    // dialog.
    for (CustomForm *f : itemDialog->findChildren<CustomForm *>()) {
        if (f->nameField() == "Descrição do item")
            QTest::keyClicks(f->lineEdit(), "Óleo do motor");
        if (f->nameField() == "Intervalo de troca (h)")
            QTest::keyClicks(f->lineEdit(), "250");
    }
    QTest::mouseClick(itemDialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    // The item must have reached the form's list before the form is saved, or the equipment would
    // be stored without it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return form->itemList()->items().size() == 1; }));
    save(form);

    // The key comes from the identification in lower case without the space: "Esc 07" becomes
    // "esc07".
    ASSERT_TRUE(qvtest::waitUntil([&] { return rowOf("esc07") >= 0; }));
    // No component was typed: the value is the list of the chosen type k1.
    EXPECT_EQ(adminRead("customer/b1/equipament/esc07/comp").toString(), "Motor;Esteira;");
    EXPECT_EQ(adminRead("customer/b1/equipamentUpd/esc07/brand").toString(), "Caterpillar");
    const QStringList items = ids("customerData/b1/maintData");
    ASSERT_EQ(items.size(), 1);
    // An item's document id starts with the key of its equipment and an underscore, which ties the
    // item to it.
    EXPECT_TRUE(items.at(0).startsWith("esc07_"));
}

// Escape has two meanings here, and the open list takes it first. The test presses it once with
// the list open and once with it closed, and between the two picks a suggestion by keyboard.
TEST_F(EquipmentPage, EscapeClosesTheOpenSuggestionListBeforeTheForm)
{
    EquipmentForm *form = openNewForm();
    ASSERT_TRUE(form);
    qvtest::await(form->suggestionsLoaded());
    QLineEdit *brand = form->field(2)->lineEdit();
    brand->setFocus();
    QTest::keyClicks(brand, "ca");
    auto *field = form->findChild<SuggestionTextField *>("brandField");
    ASSERT_TRUE(field);
    ASSERT_TRUE(qvtest::waitUntil([&] { return field->suggestionBox()->list() && field->suggestionBox()->list()->isVisible(); }));
    // The dialog is remembered so that later checks compare the object itself; another form with
    // the same name would not pass.
    CardDialog *dialog = CardDialog::topmost();
    QTest::keyClick(brand, Qt::Key_Escape);
    // Gives a close that is only queued the chance to happen before the checks, which would
    // otherwise pass too early.
    qvtest::waitIdle();
    EXPECT_FALSE(field->suggestionBox()->list()->isVisible());
    EXPECT_EQ(CardDialog::topmost(), dialog) << "the form stays open";
    EXPECT_EQ(brand->text(), "ca");

    // Down and Enter take a suggestion with the keyboard: the text only, the model list stays.
    QTest::keyClicks(brand, "t");
    // The text is now "cat", which opens the list again. Of the two brands matched by "ca" only
    // "Caterpillar" still fits, so one Down reaches it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return field->suggestionBox()->list()->isVisible(); }));
    // Taken before the choice, to be compared after it. Picking by keyboard differs in this from
    // chooseBrandSuggestion, after which the test above waits for a new read.
    const QStringList models = form->modelSuggestions();
    QTest::keyClick(brand, Qt::Key_Down);
    QTest::keyClick(brand, Qt::Key_Return);
    EXPECT_EQ(brand->text(), "Caterpillar");
    EXPECT_FALSE(field->suggestionBox()->list()->isVisible());
    // Fixed on purpose: the model suggestions must not be read again within this time.
    qvtest::pump(100);
    EXPECT_EQ(form->modelSuggestions(), models);
    EXPECT_EQ(CardDialog::topmost(), dialog);

    // With no list open, Escape leaves the form as before.
    QTest::keyClick(brand, Qt::Key_Escape);
    ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() != dialog; }));
}

TEST_F(EquipmentPage, AnIdentificationWithoutLettersOrDigitsIsRefusedInTheForm)
{
    EquipmentForm *form = openNewForm();
    ASSERT_TRUE(form);
    // Blank, hyphen and dot are all dropped when the key is made, so nothing would be left to
    // store the equipment under.
    fill(form, " -.");
    save(form);
    // Fixed on purpose (here and below): the refused form must stay open for this time.
    qvtest::pump(100);
    EXPECT_EQ(CardDialog::topmost()->objectName(), "equipmentFormDialog") << "the form stays open";
    EXPECT_EQ(form->field(1)->errorText(), "Informe letras ou números na identificação.");
    // An empty field: nothing happens, no message.
    form->field(4)->lineEdit()->clear();
    // The identification is now valid and the empty year is the only obstacle. "EQ-9" would be
    // stored as "eq9", the path checked at the end.
    form->field(1)->lineEdit()->clear();
    QTest::keyClicks(form->field(1)->lineEdit(), "EQ-9");
    save(form);
    qvtest::pump(100);
    EXPECT_EQ(CardDialog::topmost()->objectName(), "equipmentFormDialog");
    EXPECT_TRUE(adminRead("customer/b1/equipament/eq9").isNull());
}

// The semicolon separates parts inside stored values, as in "k2;Trator" or "Motor;Esteira;", so
// free text may not contain it. The identification also becomes part of a database path, which
// rules out the path characters.
TEST_F(EquipmentPage, FreeTextWithASeparatorOrAnIdentificationWithAPathCharacterIsRefusedUnderItsField)
{
    struct Case
    {
        int field;
        QString text;
        QString error;
    };
    const QList<Case> cases{
        {1, "AB;12", "Campo Identificação (N. Frota, série, TAG...) não pode conter \";\""},
        {2, "Marca;X", "Campo Marca não pode conter \";\""},
        {3, "3;20", "Campo Modelo não pode conter \";\""},
        {4, "20;21", "Campo Ano de fabricação não pode conter \";\""},
        {1, "AB/12", "A identificação \"AB/12\" contém o caractere \"/\", que não pode ser usado."},
        {1, "A#1", "A identificação \"A#1\" contém o caractere \"#\", que não pode ser usado."},
        {1, "R$ 9", "A identificação \"R$ 9\" contém o caractere \"$\", que não pode ser usado."},
    };
    // Each case gets a fresh form filled with valid values, of which one is then replaced, so the
    // error can come only from the field under test.
    for (const Case &c : cases) {
        EquipmentForm *form = openNewForm();
        ASSERT_TRUE(form);
        fill(form, "EQ 5");
        form->field(c.field)->lineEdit()->setText(c.text);
        save(form);
        // Fixed on purpose: the refused form must stay open for this time.
        qvtest::pump(50);
        EXPECT_EQ(CardDialog::topmost()->objectName(), "equipmentFormDialog") << c.text.toStdString();
        EXPECT_EQ(form->field(c.field)->errorText(), c.error) << c.text.toStdString();
        // The refused form has to be gone before the next round, or the wait for a dialog could
        // find this one instead of the new form.
        CardDialog *formDialog = CardDialog::topmost();
        formDialog->closeWith(QStringLiteral("Cancel"));
        ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() != formDialog; }));
    }
    // Both keys a wrongly accepted form could have used are checked: "eq5" when another field was
    // bad, and "ab12" if the separator in "AB;12" or "AB/12" had merely been dropped.
    EXPECT_TRUE(adminRead("customer/b1/equipament/eq5").isNull());
    EXPECT_TRUE(adminRead("customer/b1/equipament/ab12").isNull());
}

TEST_F(EquipmentPage, TheFixedIdentificationOfAnEditLooksReadOnly)
{
    EquipmentForm *form = openEditForm("tr01");
    ASSERT_TRUE(form);
    qvtest::waitIdle();
    // The darkest pixel of each field's text: the fixed identification is drawn grey, the brand black.
    const auto darkest = [](QWidget *w) {
        // The field's background is transparent: it is looked at on the form's white.
        QImage image(w->size(), QImage::Format_RGB32);
        // A new QImage holds undefined pixels, and the transparent parts of the grabbed field
        // would let them through.
        image.fill(Qt::white);
        // The painter is a temporary that ends with this statement, so the image is no longer
        // being painted on when its pixels are read.
        QPainter(&image).drawPixmap(0, 0, w->grab());
        int min = 255;
        // The three lowest pixel rows are left out, so that anything drawn along the bottom edge
        // does not count as text.
        for (int y = 0; y < image.height() - 3; ++y)
            for (int x = 0; x < image.width(); ++x)
                min = std::min(min, qGray(image.pixel(x, y)));
        return min;
    };
    ASSERT_TRUE(form->field(1)->lineEdit()->isReadOnly());
    // Grey values run from 0 for black to 255 for white. The gap between the limits 60 and 100
    // leaves room for differences in font rendering while still keeping black text and grey text
    // apart.
    EXPECT_GT(darkest(form->field(1)->lineEdit()), 100);
    EXPECT_LT(darkest(form->field(2)->lineEdit()), 60);
}

// "Gone 1" and "GONE.1" both reduce to the key "gone1" of the inactive record. The test answers
// the question first with no and then with yes, and looks at the stored record after each.
TEST_F(EquipmentPage, ANewEquipmentOnAnExistingKeyAsksBeforeOverwriting)
{
    EquipmentForm *form = openNewForm();
    ASSERT_TRUE(form);
    // An inactive record holds the key too.
    fill(form, "Gone 1");
    save(form);
    CardDialog *ask = waitForTop("equipmentExists");
    ASSERT_TRUE(ask);
    QTest::mouseClick(button(ask, "Voltar"), Qt::LeftButton);
    // Fixed on purpose: nothing may be written within this time.
    qvtest::pump(200);
    // The seeded record is inactive and a saved one is active, so a value that is still false
    // shows that the save did not go through.
    EXPECT_FALSE(adminRead("customer/b1/equipament/gone1/active").toBool()) << "nothing written";

    form = openNewForm();
    fill(form, "GONE.1");
    save(form);
    ask = waitForTop("equipmentExists");
    ASSERT_TRUE(ask);
    QTest::mouseClick(button(ask, "Substituir"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return rowOf("gone1") >= 0; }));
    // The key is reduced, but the identification is stored as typed, with its capitals and the
    // dot.
    EXPECT_EQ(adminRead("customer/b1/equipament/gone1/control").toString(), "GONE.1");
}

TEST_F(EquipmentPage, ReplacingARemovedEquipmentLeavesExactlyTheFormsItemsAndItsHistory)
{
    // A removed equipment keeps its items; saved again under its key it holds only the new form's.
    for (int i = 1; i <= 6; ++i)
        put(QString("customerData/b1/maintData/gone1_%1").arg(i),
            {{"equiID", "gone1"}, {"tempID", QString::number(i)}, {"descr", "Antigo"}, {"interv", 250 * i},
             {"comp", 0}, {"compStr", "Motor"}, {"pn", ""}, {"qtd", ""}});
    // The history sits in a collection of its own, under an id that matches none of the six items.
    put("customerData/b1/maintHist/gone1_9", {{"equiID", "gone1"}});
    EquipmentForm *form = openNewForm();
    ASSERT_TRUE(form);
    fill(form, "GONE-1");
    // Puts the item straight into the form's list, without the item dialog. The map's key and
    // "tempID" are the same, "n1".
    form->itemList()->replaceItems(MaintenanceItemMap{{"n1", RecordMap{{"Descrição do item", "Novo"},
                                                                       {"Intervalo de troca (h)", 100}, {"Componente", 0},
                                                                       {"tempID", "n1"}, {"compStr", "Motor"}}}});
    save(form);
    CardDialog *ask = waitForTop("equipmentExists");
    ASSERT_TRUE(ask);
    QTest::mouseClick(button(ask, "Substituir"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return rowOf("gone1") >= 0; }));
    // The six old documents must be gone, not just outnumbered. The new id is the equipment's key,
    // an underscore and the item's tempID: "gone1_n1".
    EXPECT_EQ(ids("customerData/b1/maintData"), QStringList{"gone1_n1"});
    EXPECT_EQ(ids("customerData/b1/maintHist"), QStringList{"gone1_9"});
}

TEST_F(EquipmentPage, EditKeepsTheStoredTypeAndTheIdentificationAndDeletesARemovedItem)
{
    // The id is built from the two fields: equiID "old1" and tempID "1" give "old1_1". The form's
    // list knows the item by its tempID alone.
    put("customerData/b1/maintData/old1_1", {{"equiID", "old1"}, {"tempID", "1"}, {"descr", "Óleo"}, {"interv", 250},
                                             {"comp", 0}, {"compStr", "X"}, {"pn", ""}, {"qtd", ""}});
    put("customerData/b1/maintData/old1_2", {{"equiID", "old1"}, {"tempID", "2"}, {"descr", "Filtro"}, {"interv", 500},
                                             {"comp", 0}, {"compStr", "X"}, {"pn", "F1"}, {"qtd", "1"}});
    EquipmentForm *form = openEditForm("old1");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->typeText(), "k3;Antigo") << "the stored type, though no longer active";
    EXPECT_TRUE(form->field(1)->lineEdit()->isReadOnly());
    EXPECT_EQ(form->itemList()->items().size(), 2);
    // Takes the item off the form's list. The test looks for the deleted document only after
    // saving.
    form->itemList()->removeItem("1");
    save(form);
    ASSERT_TRUE(qvtest::waitUntil([&] { return ids("customerData/b1/maintData") == QStringList{"old1_2"}; }));
    // Waited for separately, because the items and the equipment record lie in different databases
    // and need not be finished together.
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/equipamentUpd/old1/family").toString() == "k3"; }));
    EXPECT_EQ(adminRead("customer/b1/equipament/old1/name").toString(), "Antigo");
    EXPECT_EQ(adminRead("customer/b1/equipament/old1/control").toString(), "OLD-1");
}

TEST_F(EquipmentPage, RemovingAnEquipmentInactivatesItAndKeepsItsHistory)
{
    // One document in each collection concerned: the maintLast entry has to go with the equipment,
    // while the two histories have to stay.
    put("customerData/b1/maintLast/tr01", {{"equiID", "tr01"}, {"fleetid", "TR-01"}});
    put("customerData/b1/maintHist/tr01_5", {{"equiID", "tr01"}});
    put("customerData/b1/hourmHist/tr01_6", {{"equiID", "tr01"}});
    rowCommand("delete", "tr01");
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(viewtest::visibleTexts(dialog).contains("Remover equipamento TR-01"));
    EXPECT_TRUE(viewtest::visibleTexts(dialog).contains(
        "Após remover o equipamento TR-01,\nele ficará indisponível em todas aplicações."));
    QTest::mouseClick(button(dialog, "Deletar"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return rowOf("tr01") < 0; }));
    // The row can leave the list before this document is deleted, so the two are waited for one
    // after the other.
    ASSERT_TRUE(qvtest::waitUntil([&] { return ids("customerData/b1/maintLast").isEmpty(); }));
    // The record is still there and only marked inactive, which is why its key stays taken for a
    // later equipment of the same name.
    EXPECT_FALSE(adminRead("customer/b1/equipamentUpd/tr01/active").toBool());
    EXPECT_EQ(ids("customerData/b1/maintHist"), QStringList{"tr01_5"});
    EXPECT_EQ(ids("customerData/b1/hourmHist"), QStringList{"tr01_6"});
}

// The form's type, brand and model (Escavadeira, Caterpillar, 320) are matched in three ways, from
// the closest match to the loosest. The seeded headers cover each way and include one that two of
// them find.
TEST_F(EquipmentPage, ImportListsModelsByModelThenTypeThenBrandAndReplacesTheItems)
{
    // Builds a model header with only the fields that differ between the cases. An empty brand or
    // model means the header is not tied to one.
    const auto header = [](const char *type, const char *brand, const char *model, const char *keyRef) {
        return RecordMap{{"typeEqui", type}, {"typeEquiID", "k1"}, {"brandEqui", brand}, {"modelEqui", model},
                         {"anoEqui", ""}, {"keyRef", keyRef}, {"active", true}, {"timestamp", 1}};
    };
    // By model name (customer), by type only (shared), by type and brand (customer); m1 is found
    // by model and by type and brand, and stays in its first place.
    put("customerData/b1/modelPrevHeader/m1", header("Escavadeira", "Caterpillar", "320", "Escavadeira hidraulica_Caterpillar"));
    put("pubData/model/preventiveHeader/p1", header("Escavadeira", "", "", "Escavadeira hidraulica"));
    put("customerData/b1/modelPrevHeader/m2", header("Escavadeira", "Caterpillar", "", "Escavadeira hidraulica_Caterpillar"));
    // dataID names the header an item belongs to: i1 belongs to m2 and j1 to p1. Only the items of
    // the chosen model may reach the form.
    put("customerData/b1/modelPrevData/i1", {{"dataID", "m2"}, {"tempID", "i1"}, {"descr", "Filtro de ar"}, {"interv", 500},
                                             {"comp", 0}, {"compStr", "Motor"}, {"pn", "FA-1"}, {"qtd", "1"}});
    put("pubData/model/preventiveData/j1", {{"dataID", "p1"}, {"tempID", "j1"}, {"descr", "Óleo"}, {"interv", 250},
                                            {"comp", 0}, {"compStr", "Motor"}});

    EquipmentForm *form = openNewForm();
    ASSERT_TRUE(form);
    fill(form, "Esc 08");
    form->itemList()->replaceItems(MaintenanceItemMap{{"t1", RecordMap{{"Descrição do item", "Digitado"},
                                                                       {"Intervalo de troca (h)", 100}, {"Componente", 0},
                                                                       {"tempID", "t1"}, {"compStr", "Motor"}}}});
    QTest::mouseClick(form->findChild<QPushButton *>("importButton"), Qt::LeftButton);
    CardDialog *chooser = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        chooser = CardDialog::topmost();
        return chooser && chooser->objectName() == "prevModelChooser";
    }));
    QStringList order;
    for (QWidget *tile : chooser->findChildren<QWidget *>("prevModelTile"))
        order << tile->property("modelId").toString();
    // m1 comes first through its model name, p1 next through the type alone, and m2 last through
    // type and brand. The second find of m1 adds no fourth tile.
    EXPECT_EQ(order, (QStringList{"m1", "p1", "m2"}));
    QStringList titles;
    for (QLabel *l : chooser->findChildren<QLabel *>("prevModelTitle"))
        titles << l->text();
    // Only p1 comes from the shared data, and it is in second place, so the mark for a standard
    // model must be on title 1 and not on title 0.
    EXPECT_TRUE(titles.at(1).contains("(Modelo Padrão)"));
    EXPECT_FALSE(titles.at(0).contains("(Modelo Padrão)"));

    // Choosing m2 replaces the typed item by the model's.
    QTest::mouseClick(chooser->findChildren<QToolButton *>("prevModelConfirm").at(2), Qt::LeftButton);
    // The third button belongs to m2, following the order checked above. Comparing all keys shows
    // both that "t1" has gone and that the item is kept under its tempID "i1".
    ASSERT_TRUE(qvtest::waitUntil([&] { return form->itemList()->items().keys() == QStringList{"i1"}; }));
    // Stored items use short field names and the form uses its labels as keys: "pn" in the
    // document arrives as "Número de peça (opcional)".
    EXPECT_EQ(form->itemList()->items().value("i1").toMap().value("Número de peça (opcional)").toString(), "FA-1");
}

TEST_F(EquipmentPage, ImportWithoutModelsSaysSoAndAFailedReadClosesTheNotice)
{
    EquipmentForm *form = openNewForm();
    ASSERT_TRUE(form);
    // No model header is seeded in this test, so the lookups succeed and find nothing. That has to
    // be told apart from the failed lookups further down.
    QTest::keyClicks(form->field(3)->lineEdit(), "Sem modelo");
    QTest::mouseClick(form->findChild<QPushButton *>("importButton"), Qt::LeftButton);
    CardDialog *notice = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        notice = CardDialog::topmost();
        return notice && notice->objectName() == "modelNotFound";
    }));
    EXPECT_TRUE(viewtest::visibleTexts(notice).contains(preventiveModelNotFoundText(QString())));
    EXPECT_TRUE(preventiveModelNotFoundText(QString()).contains("característica deste equipamento"));
    notice->closeWith(QStringLiteral("Cancel"));

    // A customer key that cannot name a collection: the lookups fail.
    UserPreferences::instance().setString("bid", "b1/x");
    // The slash adds a path segment: customerData/b1/modelPrevHeader has three and names a
    // collection, while customerData/b1/x/modelPrevHeader has four and would name a document.
    QTest::mouseClick(form->findChild<QPushButton *>("importButton"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        notice = CardDialog::topmost();
        return notice && notice->objectName() == "importFailure";
    }));
    // A closed notice may still exist as a child of the window, so its visibility is tested and
    // not its absence.
    for (CardDialog *open : notice->window()->findChildren<CardDialog *>("loadingNotice"))
        EXPECT_FALSE(open->isVisible()) << "the loading notice closed";
}

TEST_F(EquipmentPage, QrCommandsUseTheRowKeyAndTheListedRows)
{
    EXPORT_REQUIRE_TOOL("pdfinfo");
    rowCommand("qrCode", "tr01");
    CardDialog *label = viewtest::waitForDialog();
    ASSERT_TRUE(label && label->objectName() == "qrCodeLabelDialog");
    label->closeWith(QStringLiteral("Cancel"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() != label; }));

    QTemporaryDir dir;
    // Supplies the file name for the export, so that no real save dialog has to be answered.
    exporttest::ScopedSaveDialog saveDialog(dir.filePath("sheet.pdf"));
    // The search text is in lower case and still finds "TR-01". It narrows the list to one row,
    // which the sheet has to follow.
    m_page->updateArgs(true, "tr-01");
    ASSERT_TRUE(qvtest::waitUntil([&] { return m_page->rowKeys() == QStringList{"tr01"}; }));
    // The menu entry is triggered on the table, so the table has to exist and have settled on the
    // filtered row first.
    ASSERT_TRUE(qvtest::waitUntil([&] { return m_page->table() && m_page->table()->isSettled(); }));
    viewtest::triggerTableMenuEntry(m_page->table(), "Exportar QR Code");
    CardDialog *ask = viewtest::waitForDialog();
    ASSERT_TRUE(ask && ask->objectName() == "qrCodeSheetDialog");
    QTest::mouseClick(button(ask, "Sem frame"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFile::exists(dir.filePath("sheet.pdf")); }, 10000));
    // One listed row gives one page. Its text must name TR-01 and not OLD-1, which is active but
    // filtered out, so the sheet follows the list shown and not the whole registry.
    EXPECT_EQ(exporttest::pdfPageCount(dir.filePath("sheet.pdf")), 1);
    EXPECT_TRUE(exporttest::pdfText(dir.filePath("sheet.pdf"), 1).contains("TR-01"));
    EXPECT_FALSE(exporttest::pdfText(dir.filePath("sheet.pdf"), 1).contains("OLD-1"));
}

} // namespace
