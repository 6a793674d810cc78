// The registry pages driven as a user would: add, edit, inactivate and search on the equipment-type
// registry, and a refused save shown to the user.

#include "cloud/auth_fixture.h"
#include "components/view_test_support.h"

#include "components/custom_elements_ui_forms.h"
#include "components/custom_messages_ui.h"
#include "components/custom_select.h"
#include "functions/auth_windows.h"
#include "functions/user_preferences.h"
#include "screens/drovikaIoT/setting_views.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"
#include "screens/settingScreens/setting_admin_equip.h"
#include "screens/settingScreens/setting_admin_family.h"
#include "screens/settingScreens/setting_admin_regTrab.h"
#include "screens/settingScreens/setting_admin_user.h"
#include "screens/settingScreens/setting_admin_usrGp.h"
#include "components/custom_elements_ui_titles.h"

#include <qv/cloud/embedded/provisioning.h>
#include <qv/json.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QToolButton>

using qv::RecordMap;
using viewtest::HostWindow;

namespace {

// Each test starts from customer b1 with two active equipment types and an inactive one, signs a
// user in, then opens a page in a window. Changes are made through the page and checked twice: in
// what the page shows, and in the store through adminRead, so that a row that looks right but was
// not written fails.
class RegistryPages : public CloudAppsTest
{
protected:
    // The base fixture comes first, because the store and the directory used below belong to it.
    // Preferences go to a file in the test's own directory. The key k~2 carries a sign that the
    // search test needs, and k3 is inactive, so a list of active types starts with two rows.
    void SetUp() override
    {
        CloudAppsTest::SetUp();
        UserPreferences::openAt(m_dir.filePath(QStringLiteral("prefs.json")));
        qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{
            {"customer/b1/family/k1", RecordMap{{"active", true}, {"name", "Escavadeira"}, {"list", "Motor;Esteira;"}}},
            {"customer/b1/family/k~2", RecordMap{{"active", true}, {"name", "Trator"}, {"list", "Motor;"}}},
            {"customer/b1/family/k3", RecordMap{{"active", false}, {"name", "Antigo"}, {"list", "X;"}}}}));
    }
    // The window is dropped before the preferences are cleared and the base fixture ends, so that
    // the page in it does not outlive what it reads.
    void TearDown() override
    {
        m_host.reset();
        UserPreferences::instance().clear();
        CloudAppsTest::TearDown();
    }

    // The preferences are saved after the sign-in has finished, since they belong to the signed-in
    // user. A test that wants preferences that disagree with the store must change them after this
    // call.
    void signIn(const QString &email)
    {
        qvtest::await(signInWithEmail(email, kPassword));
        qvtest::await(savePref());
    }

    // The page in a scrolling area of a window of fixed size, as the shell shows it: its list
    // stands 95% of the window's height below the title, so a window that grew to hold the whole
    // page would make the list taller again, round after round, for as long as a busy machine
    // takes to draw some hundred layouts.
    template<class Page>
    Page *show(Page *page)
    {
        // A window left from an earlier call is destroyed by this assignment. The scroll area
        // takes ownership of the page, so callers hold a plain pointer that is valid for as long
        // as the window stands. The page is started last, once it has its place and size.
        m_host = std::make_unique<HostWindow>();
        auto *scroll = m_host->place(new QScrollArea);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(page);
        page->start();
        return page;
    }
    // For pages whose constructor takes three arguments. Those with two, such as SettingRegTrab,
    // are built by the test and handed to show().
    template<class Page>
    Page *open()
    {
        return show(new Page(true, QStringLiteral("b1"), QString()));
    }

    // The names in the table's first column, in the order shown.
    static QStringList shownNames(RegistryPage *page)
    {
        // Position i here is position i of shownRows(). The tests use the same position in
        // rowKeys() to get from a name to its record key. It is not a row of the table's model,
        // which shownRowOf() gives.
        QStringList names;
        for (const DisplayRow &row : page->shownRows())
            names << row.value(page->spec().nameColumn).toString();
        return names;
    }

    // Waits until the table shows the page's latest rows.
    static void settle(RegistryPage *page)
    {
        // The table and its row source may not exist yet, so both are tested before use. Equal
        // counts show that the table has caught up with the page: after an added third row, a
        // table that still holds two keeps the wait going. A timeout ends this helper alone, and
        // the caller runs on with the failure recorded.
        ASSERT_TRUE(qvtest::waitUntil([page] {
            return page->table() && page->table()->isSettled() && page->table()->rowSource()
                   && page->table()->rowSource()->rowCountTotal() == page->shownRows().size();
        }));
        qvtest::waitIdle();
    }

    // Takes a row of the table's model, as shownRowOf() returns it. The buttons stand in the
    // pinned view, not in the main grid, so the cell is looked up there. The result is null when
    // that cell has no widget.
    static QWidget *actionsCell(RegistryPage *page, int row)
    {
        auto *model = page->table()->rowSource();
        return page->table()->pinnedView()->indexWidget(model->index(row, model->actionsColumn()));
    }

    // Gives the row within the part of the list that the table holds now, or -1 when the name is
    // not in it. getRow() counts from the start of the whole list, hence the offset: with
    // firstShown() at 10, row 2 reads entry 12. The result fits actionsCell() and the grid's
    // model, but not shownRows() or rowKeys().
    static int shownRowOf(RegistryPage *page, const QString &name)
    {
        settle(page);
        auto *model = page->table()->rowSource();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->getRow(model->firstShown() + r)->value(page->spec().nameColumn).toString() == name)
                return r;
        return -1;
    }

    // Holds the window of the current page. show() replaces it, the shell test fills it directly,
    // and TearDown() empties it.
    std::unique_ptr<HostWindow> m_host;
};

// Finds a field by its label, which must match to the letter, accents included. The first match is
// returned, or null when the dialog has no such field.
CustomForm *fieldNamed(QWidget *dialog, const QString &name)
{
    for (auto *f : dialog->findChildren<CustomForm *>())
        if (f->nameField() == name)
            return f;
    return nullptr;
}

// The forms and dialogs share the object name of this button, so one helper serves them. The click
// may only start the save; callers then wait for the row, the closed dialog or the failure
// message.
void pressSave(QWidget *dialog)
{
    QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
}

// The steps build on each other: two rows at first, three after the addition, a renamed row, then
// two again after the inactivation. The searches at the end rely on the names and keys left by
// those steps.
TEST_F(RegistryPages, AddEditInactivateAndSearchEquipmentTypes)
{
    signIn(kEmail);
    SettingFamily *page = open<SettingFamily>();
    // Two of the three seeded types, because k3 is inactive.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 2; }));
    EXPECT_EQ(page->bodyState(), "table");
    EXPECT_FALSE(page->isReadOnly());
    EXPECT_EQ(QSet<QString>(page->rowKeys().begin(), page->rowKeys().end()), (QSet<QString>{"k1", "k~2"}));
    const int escavadeira = page->rowKeys().indexOf("k1");
    // The quantity is the number of groups in the list text: "Motor;Esteira;" gives 2.
    EXPECT_EQ(page->shownRows().at(escavadeira).value("Quantidade").displayText(), "2");
    // The record key stays out of the row's values; the page hands it out through rowKeys().
    EXPECT_FALSE(page->shownRows().at(escavadeira).contains("key"));

    // Add: the title button, a name and two groups.
    QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    QTest::keyClicks(fieldNamed(dialog, "Tipo de equipamento")->lineEdit(), "Rolo compactador");
    auto *list = dialog->findChild<CustomBuilderList *>();
    for (const char *group : {"Motor", "Cilindro"}) {
        // Return turns the typed text into a group and leaves the field ready for the next one.
        QTest::keyClicks(list->itemField(), group);
        QTest::keyClick(list->itemField(), Qt::Key_Return);
    }
    pressSave(dialog);
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 3; }));
    const int added = int(shownNames(page).indexOf("Rolo compactador"));
    ASSERT_GE(added, 0);
    // The key is read at the position where the new name stands, as names and keys share their
    // order.
    const QString newKey = page->rowKeys().at(added);
    EXPECT_EQ(newKey.size(), 20);
    // The save is looked up under familyUpd, where the page's changes arrive. Each group is
    // followed by a semicolon, the last one too, so two groups give "Motor;Cilindro;".
    EXPECT_EQ(adminRead("customer/b1/familyUpd/" + newKey + "/list").toString(), "Motor;Cilindro;");
    EXPECT_EQ(page->shownRows().at(added).value("Quantidade").displayText(), "2");

    // Edit through a double click on the row's cell: the name changes, the groups stay.
    const int r = shownRowOf(page, "Trator");
    ASSERT_GE(r, 0);
    QTableView *grid = page->table()->tableView();
    const QModelIndex cell = grid->model()->index(r, 0);
    // visualRect() is in viewport coordinates, so the clicks go to the viewport and not to the
    // grid itself. A single click comes before the double click, as with a real mouse.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
    dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    QLineEdit *name = fieldNamed(dialog, "Tipo de equipamento")->lineEdit();
    EXPECT_EQ(name->text(), "Trator");
    // Without the selection the typed text would be added to the old one and give "TratorTrator
    // agricola".
    name->selectAll();
    QTest::keyClicks(name, "Trator agricola");
    pressSave(dialog);
    ASSERT_TRUE(qvtest::waitUntil([&] { return shownNames(page).contains("Trator agricola"); }));
    // The form was saved without touching the groups, so the list must come through the edit
    // unchanged while the new name stands in the change record.
    EXPECT_EQ(adminRead("customer/b1/family/k~2/list").toString(), "Motor;");
    EXPECT_EQ(adminRead("customer/b1/familyUpd/k~2/name").toString(), "Trator agricola");

    // Inactivate: the delete button, the confirmation naming the type, "Deletar".
    const int row = shownRowOf(page, "Escavadeira");
    QWidget *actions = actionsCell(page, row);
    ASSERT_TRUE(actions);
    // The row buttons are told apart by number: on this page rowAction1 edits and rowAction2
    // removes.
    auto *deleteButton = actions->findChild<QToolButton *>("rowAction2");
    ASSERT_TRUE(deleteButton);
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(viewtest::visibleTexts(dialog).contains(
        "Após remover o tipo de equipamento Escavadeira,\nele ficará indisponível em todas aplicações."));
    QPushButton *confirm = nullptr;
    for (auto *b : dialog->findChildren<QPushButton *>())
        if (b->text() == "Deletar")
            confirm = b;
    ASSERT_TRUE(confirm);
    QTest::mouseClick(confirm, Qt::LeftButton);
    // Removal does not erase anything: the row leaves the page, while the record keeps its name
    // and groups and just turns inactive. The same flag is expected in the change record under
    // familyUpd.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !shownNames(page).contains("Escavadeira"); }));
    EXPECT_EQ(QString::fromUtf8(qv::toJson(adminRead("customer/b1/family/k1"))),
              R"({"active":false,"list":"Motor;Esteira;","name":"Escavadeira"})");
    EXPECT_FALSE(adminRead("customer/b1/familyUpd/k1/active").toBool());

    // Search: a part of a name, and a part of a record key, which is never shown. That part holds a
    // sign that no generated key holds, so that the row added above, whose key is drawn at random,
    // can never hold it too.
    page->updateArgs(true, "rolo");
    // "rolo" is found in "Rolo compactador", so the search does not mind the case of letters. The
    // key is compared too, which shows that the names and keys were filtered together.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 1; }));
    EXPECT_EQ(shownNames(page), QStringList{"Rolo compactador"});
    EXPECT_EQ(page->rowKeys(), QStringList{newKey});
    page->updateArgs(true, "~2");
    // The wait is on the name, not on the number of rows: the earlier search also left one row, so
    // a count of 1 would be met before the new search had any effect.
    ASSERT_TRUE(qvtest::waitUntil([&] { return shownNames(page) == QStringList{"Trator agricola"}; }));
    // The action of the one shown row acts on its own record.
    settle(page);
    QTest::mouseClick(actionsCell(page, 0)->findChild<QToolButton *>("rowAction1"), Qt::LeftButton);
    dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(fieldNamed(dialog, "Tipo de equipamento")->lineEdit()->text(), "Trator agricola");
    QTest::mouseClick(dialog->findChild<QPushButton *>("voltarButton"), Qt::LeftButton);
}

TEST_F(RegistryPages, AnOperationalUserSeesTheListWithoutChanges)
{
    namespace provisioning = qv::cloud::embedded::provisioning;
    // The number 1 is the operational profile, against 0 for the administrative one. "0;Obras" is
    // the sector, written as its key and its name.
    qvtest::await(provisioning::createUser(*m_store, {QStringLiteral("rui@example.com"), kPassword, QStringLiteral("b1"),
                                                      QStringLiteral("Rui"), 1, QStringLiteral("0;Obras")}));
    signIn("rui@example.com");
    SettingFamily *page = open<SettingFamily>();
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 2; }));
    EXPECT_TRUE(page->isReadOnly());
    // The button still exists for a read-only user but is hidden, so its visibility is tested and
    // not a null pointer. The actions column is different: -1 means that the table has none, and
    // so there is no cell for actionsCell() to find.
    EXPECT_FALSE(page->titleRow()->button()->isVisible());
    EXPECT_EQ(page->table()->rowSource()->actionsColumn(), -1);
    EXPECT_TRUE(viewtest::visibleTexts(page).contains("Somente usuários administrativos alteram este cadastro."));
}

// The counterpart of the test above: on a page with an action that writes nothing, a read-only
// user keeps the actions column, reduced to that action.
TEST_F(RegistryPages, AnOperationalUserKeepsTheRowActionsThatWriteNothing)
{
    namespace provisioning = qv::cloud::embedded::provisioning;
    qvtest::await(provisioning::createUser(*m_store, {QStringLiteral("rui@example.com"), kPassword, QStringLiteral("b1"),
                                                      QStringLiteral("Rui"), 1, QStringLiteral("0;Obras")}));
    // The equipment points to its type by the key k~2, one of the active types seeded in SetUp().
    qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{
        {"customer/b1/equipament/tr01", RecordMap{{"active", true}, {"family", "k~2"}, {"name", "Trator"},
                                                  {"control", "TR-01"}, {"brand", "Valtra"}, {"model", "A950"},
                                                  {"ano", "2020"}}}}));
    signIn("rui@example.com");
    SettingEquip *page = open<SettingEquip>();
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 1; }));
    ASSERT_TRUE(page->isReadOnly());
    settle(page);
    // The label prints what is stored; editing and removing would be refused.
    QWidget *cell = actionsCell(page, 0);
    ASSERT_TRUE(cell);
    // The buttons keep their numbers when others are left out, so rowAction0 is the label for an
    // administrator and an operational user alike.
    EXPECT_TRUE(cell->findChild<QToolButton *>("rowAction0"));
    EXPECT_FALSE(cell->findChild<QToolButton *>("rowAction1"));
    EXPECT_FALSE(cell->findChild<QToolButton *>("rowAction2"));
    QTest::mouseClick(cell->findChild<QToolButton *>("rowAction0"), Qt::LeftButton);
    CardDialog *label = viewtest::waitForDialog();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->objectName(), "qrCodeLabelDialog");
    label->closeWith(QStringLiteral("Cancel"));
}

// Declared ahead because the two types need each other: the case holds functions that take the
// fixture, and the fixture has the case as its parameter type.
class RefusedSave;

// One way for the store to refuse a save. The test calls signIn, opens the page, calls fault and
// then saves, so each function can count on what the earlier steps have done.
struct RefusedSectorSave
{
    // Becomes the end of the test's name, where GoogleTest accepts letters, digits and underscores
    // but no spaces.
    const char *name;
    // Signs a user in, before the page opens.
    std::function<void(RefusedSave &)> signIn;
    // Leaves the store unable to take the save, once the page shows its table; given the store file.
    std::function<void(const QString &store)> fault;
    const char *reason; // part of the text the user is shown
};

// The functions in the case table are not members of the fixture, so they cannot reach what it
// inherits as protected. The using lines and store() make public just what those functions call.
class RefusedSave : public RegistryPages, public ::testing::WithParamInterface<RefusedSectorSave>
{
public:
    using RegistryPages::kEmail;
    using RegistryPages::kPassword;
    using RegistryPages::signIn;
    qv::cloud::embedded::EmbeddedStore &store() const { return *m_store; }
};

// The store refuses the write: the user is told, and nothing is shown as saved.
TEST_P(RefusedSave, IsShownNotTakenForSaved)
{
    GetParam().signIn(*this);
    // SetUp() seeds no sectors, so this page shows an empty table. The wait is therefore on the
    // body's state and not on a number of rows.
    SettingUsrGp *page = open<SettingUsrGp>();
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->bodyState() == "table"; }));
    // The fault comes after the page has loaded, so that it strikes the save and not the first
    // read.
    GetParam().fault(m_dir.filePath(QStringLiteral("store.sqlite")));
    QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    QTest::keyClicks(fieldNamed(dialog, "Setor")->lineEdit(), "Oficina");
    pressSave(dialog);

    // The form may still be the topmost dialog for a moment after the click, so the wait asks for
    // the failure dialog by its object name.
    ASSERT_TRUE(qvtest::waitUntil([] {
        CardDialog *top = CardDialog::topmost();
        return top && top->objectName() == "writeFailureDialog";
    }));
    const QStringList texts = viewtest::visibleTexts(CardDialog::topmost());
    EXPECT_TRUE(texts.contains("Não foi possível salvar.")) << texts.join(" | ").toStdString();
    // The reason is a part of the message, so the texts are joined and searched. It holds accented
    // letters as UTF-8 bytes and is converted before the comparison.
    EXPECT_TRUE(texts.join(" ").contains(QString::fromUtf8(GetParam().reason))) << texts.join(" | ").toStdString();
    // Nothing may be left on either side: no sector in the store, and no row on the page that
    // would make the save look done.
    EXPECT_TRUE(adminRead("customer/b1/mailgroup").isNull());
    EXPECT_TRUE(page->shownRows().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSave,
    ::testing::Values(
        // A console whose preferences still say administrative (the type was changed in the store
        // meanwhile) offers the form; the store's rules refuse the write.
        RefusedSectorSave{"by_the_access_rules",
                          [](RefusedSave &t) {
                              namespace provisioning = qv::cloud::embedded::provisioning;
                              // The account is operational in the store from the start, which is
                              // what makes the rules refuse the write.
                              qvtest::await(provisioning::createUser(
                                  t.store(), {QStringLiteral("rui@example.com"), RefusedSave::kPassword, QStringLiteral("b1"),
                                              QStringLiteral("Rui"), 1, QStringLiteral("0;Obras")}));
                              t.signIn("rui@example.com");
                              // Set after signIn(), which saves the preferences and would
                              // otherwise put the stored type back. From here the page sees an
                              // administrator and offers the form, while the store still sees an
                              // operational user.
                              UserPreferences::instance().setInt("type", 0);
                          },
                          [](const QString &) {}, "administrativos"},
        // Another program removed the store's journal files while the console had them open:
        // what the console would write there would be lost.
        RefusedSectorSave{"into_a_journal_removed_by_another_program", [](RefusedSave &t) { t.signIn(RefusedSave::kEmail); },
                          [](const QString &store) {
                              // SQLite keeps these two files next to a database in write-ahead
                              // mode, named after it with a suffix. On POSIX systems a file
                              // removed while open stays usable to the program that holds it, so
                              // writing alone would not reveal the loss. A failed removal ends
                              // this function, and the test goes on with the failure recorded.
                              ASSERT_TRUE(QFile::remove(store + "-wal"));
                              ASSERT_TRUE(QFile::remove(store + "-shm"));
                          },
                          "Reinicie o console para voltar a salvar."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RegistryPages, TheRegimeTakesHoursAndMinutesAndSaysWhenNothingWasSaved)
{
    // Only Monday is stored, so the other six days start empty in the row and in the dialog.
    qvtest::await(m_store->adminRealtimeDatabase()->ref("customer/b1/info/regTrab").set(RecordMap{{"monday", "07:00-17:00"}}));
    signIn(kEmail);
    auto *page = show(new SettingRegTrab(true, QStringLiteral("b1")));
    // The whole regime is one row with a column for each day, so the number of rows stays at 1
    // whatever days are filled.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 1; }));
    EXPECT_EQ(page->shownRows().at(0).value("Segunda-feira").toString(), "07:00-17:00");
    EXPECT_EQ(page->shownRows().at(0).value("Domingo").toString(), "");

    QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->dialog() != nullptr; }));
    RegisterRegTrabDialog *dialog = page->dialog();
    const auto starts = dialog->findChildren<CustomForm *>("regTrabStart");
    const auto ends = dialog->findChildren<CustomForm *>("regTrabEnd");
    // The fields come in the order of the week, one start and one end for each day: position 0 is
    // Monday and position 5 is Saturday. The stored "07:00-17:00" is split at its dash into the
    // two fields.
    ASSERT_EQ(starts.size(), 7);
    EXPECT_EQ(starts.at(0)->lineEdit()->text(), "07:00");
    EXPECT_EQ(ends.at(0)->lineEdit()->text(), "17:00");

    // A time the analytics cannot read keeps the dialog open with its message.
    QTest::keyClicks(starts.at(5)->lineEdit(), "7h");
    QTest::keyClicks(ends.at(5)->lineEdit(), "12:00");
    // save() is called directly, and its refusal can be read at once, without waiting. The end
    // "12:00" is valid, so the message comes from "7h" alone.
    dialog->save();
    EXPECT_TRUE(dialog->isIncomplete());
    EXPECT_EQ(dialog->incompleteMessage()->text(), "Use horários no formato HH:mm.");
    EXPECT_EQ(page->dialog(), dialog);

    // Typing adds to what the field holds, so without this the start would read "7h07:00".
    starts.at(5)->lineEdit()->clear();
    QTest::keyClicks(starts.at(5)->lineEdit(), "07:00");
    dialog->save();
    // The page gives a null dialog once it has closed. The later wait for a dialog that is not
    // null then surely finds a new one.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->dialog() == nullptr; }));
    // The save reaches integRegTrab as well as regTrab, so Saturday is awaited in the first before
    // the second is compared. Days left empty have no entry at all: the text holds Monday and
    // Saturday and no empty strings.
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/info/integRegTrab/saturday").isString(); }));
    EXPECT_EQ(QString::fromUtf8(qv::toJson(adminRead("customer/b1/info/regTrab"))),
              R"({"monday":"07:00-17:00","saturday":"07:00-12:00"})");
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().at(0).value("Sábado").toString() == "07:00-12:00"; }));

    // Every day cleared: the stored regime stays, and the user is told.
    QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->dialog() != nullptr; }));
    dialog = page->dialog();
    // This clears the start and end of each day, Monday's stored hours included, so the save has
    // nothing to write.
    for (auto *f : dialog->findChildren<CustomForm *>())
        f->lineEdit()->clear();
    dialog->save();
    ASSERT_TRUE(qvtest::waitUntil([] {
        CardDialog *top = CardDialog::topmost();
        return top && top->objectName() == "writeFailureDialog";
    }));
    EXPECT_TRUE(viewtest::visibleTexts(CardDialog::topmost()).join(" ").contains("Nenhum dia preenchido"));
    // The same text as before the attempt: an empty form must not erase the stored days.
    EXPECT_EQ(QString::fromUtf8(qv::toJson(adminRead("customer/b1/info/regTrab"))),
              R"({"monday":"07:00-17:00","saturday":"07:00-12:00"})");
}

// The first threshold must be greater than the second, and both must be filled. Refused pairs
// leave the dialog open; an accepted one must reach the page, the store and the preferences.
TEST_F(RegistryPages, ThresholdDialogsKeepTheirOrderRule)
{
    signIn(kEmail);
    auto *page = show(new SettingExibicoes(true, QStringLiteral("b1")));
    // This page shows blocks of settings and no table, so its ready state is "content", and
    // settle() does not apply to it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->bodyState() == "content"; }));
    // The customer's defaults, as the provisioning tool wrote them.
    EXPECT_TRUE(viewtest::visibleTexts(page).contains("Maior ou igual à 70%"));
    EXPECT_TRUE(viewtest::visibleTexts(page).contains("Maior que 8 dias"));

    // The page has a block for each setting, so the button is searched inside the named block and
    // not on the whole page.
    QWidget *block = page->findChild<QWidget *>("efFormatBlock");
    QTest::mouseClick(block->findChild<QPushButton *>(), Qt::LeftButton);
    auto *dialog = qobject_cast<DisplayPairDialog *>(viewtest::waitForDialog());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->firstField()->lineEdit()->text(), "70");
    // The pairs fail for different reasons: 60 is below 70, 60 equals 60, 7.5 is in order but not
    // a whole number, and the last has no first value.
    for (const auto &[first, second] : {std::pair{"60", "70"}, std::pair{"60", "60"}, std::pair{"7.5", "5"}, std::pair{"", "5"}}) {
        dialog->firstField()->lineEdit()->clear();
        dialog->secondField()->lineEdit()->clear();
        QTest::keyClicks(dialog->firstField()->lineEdit(), first);
        QTest::keyClicks(dialog->secondField()->lineEdit(), second);
        pressSave(dialog);
        // Fixed on purpose: the refused values must not close the dialog within this time.
        qvtest::pump(50);
        // The dialog being topmost shows two things: it did not close, and no other dialog opened
        // over it.
        EXPECT_EQ(CardDialog::topmost(), dialog) << first << " " << second;
    }
    dialog->firstField()->lineEdit()->clear();
    dialog->secondField()->lineEdit()->clear();
    // 80 and 50 are in order, and both differ from what was stored, so the new text on the page
    // can only come from this save.
    QTest::keyClicks(dialog->firstField()->lineEdit(), "80");
    QTest::keyClicks(dialog->secondField()->lineEdit(), "50");
    pressSave(dialog);
    ASSERT_TRUE(qvtest::waitUntil([&] { return viewtest::visibleTexts(page).contains("Maior ou igual à 80%"); }));
    // The pair is stored as one JSON array, the first field first. The preferences hold the same
    // text, so both copies must change with the save.
    EXPECT_EQ(QString::fromUtf8(qv::toJson(adminRead("customer/b1/info/efFormat"))), "[80,50]");
    EXPECT_EQ(UserPreferences::instance().getString("efFormat"), "[80,50]");
}

// For buttons that the tests know by their text, such as "Enviar" or "Deletar". The text must
// match in full; the result is null when no button has it.
QPushButton *buttonLabelled(QWidget *dialog, const QString &label)
{
    for (auto *b : dialog->findChildren<QPushButton *>())
        if (b->text() == label)
            return b;
    return nullptr;
}

// One run through a user's states: invited, mailed again, removed while pending, removed once
// confirmed. The number of mails is compared with one starting value throughout, so each step must
// send exactly what it should: one for the new user, one for the password reset, one for the
// repeated invitation.
TEST_F(RegistryPages, UsersAreInvitedMailedAndRequestedForRemoval)
{
    qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{
        {"customer/b1/mailgroup/0", RecordMap{{"active", true}, {"name", "Obras"}}},
        {"customer/b1/newUser/p1", RecordMap{{"active", true}, {"name", "Caio"}, {"email", "caio@example.com"},
                                             {"type", 1}, {"usrGp", "0;Obras"}, {"status", 0}}}}));
    // The settings are copied, changed in one field and put back, so the other values stay as they
    // were.
    qv::InstallationSettings settings = qv::InstallationSettings::instance();
    settings.invitationHost = QStringLiteral("auth.example.com");
    qv::InstallationSettings::setInstance(settings);
    // The result dialog is installed as a handler that outlives the page. It is taken out again at
    // the end of the test.
    installSendConfResultDialog();
    const QString rui = qvtest::await(qv::cloud::embedded::provisioning::createUser(
        *m_store, {QStringLiteral("rui@example.com"), kPassword, QStringLiteral("b1"), QStringLiteral("Rui"), 1,
                   QStringLiteral("0;Obras")}));
    signIn(kEmail);
    SettingUser *page = open<SettingUser>();
    // Three rows from two places in the store: Ana and Rui are users, Caio is an open invitation.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 3; }));
    settle(page);
    const int ana = page->rowKeys().indexOf(m_uid);
    ASSERT_GE(ana, 0);
    // The status follows from where the row comes from: a record under user is "Confirmado", one
    // under newUser is "Pendente".
    EXPECT_EQ(page->shownRows().at(ana).value("Status").toString(), "Confirmado");
    EXPECT_EQ(page->shownRows().at(page->rowKeys().indexOf("p1")).value("Status").toString(), "Pendente");
    // The table shows the names of the profile and the sector.
    const int anaShown = shownRowOf(page, "Ana");
    auto *model = page->table()->rowSource();
    EXPECT_EQ(model->getRow(model->firstShown() + anaShown)->value("Perfil").toString(), "Administrativo");
    EXPECT_EQ(model->getRow(model->firstShown() + anaShown)->value("Setor").toString(), "Obras");

    // A new user: the defaults are the first profile and the first sector; saving requests the
    // invitation and shows its result.
    const qsizetype mailsBefore = mailCount();
    QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    QTest::keyClicks(fieldNamed(dialog, "Nome")->lineEdit(), "Bia Souza");
    QTest::keyClicks(fieldNamed(dialog, "E-mail")->lineEdit(), "bia+obras@example.com");
    pressSave(dialog);
    ASSERT_TRUE(qvtest::waitUntil([] {
        CardDialog *top = CardDialog::topmost();
        return top && top->objectName() == "sendConfResult";
    }));
    QStringList texts = viewtest::visibleTexts(CardDialog::topmost());
    EXPECT_TRUE(texts.contains("Enviado com sucesso")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("O e-mail foi enviado para cadastro."));
    QTest::mouseClick(buttonLabelled(CardDialog::topmost(), "Sair"), Qt::LeftButton);
    EXPECT_EQ(mailCount(), mailsBefore + 1);
    // Neither profile nor sector was chosen in the form, so type 1 and "0;Obras" in the request
    // are the defaults. The plus sign in the address must arrive as it was typed.
    const RecordMap requests = adminRead("customer/b1/newUserSet").toMap();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(QString::fromUtf8(qv::toJson(requests.begin()->value)),
              R"({"active":true,"email":"bia+obras@example.com","name":"Bia Souza","status":0,"type":1,"usrGp":"0;Obras"})");
    // Still Ana and Rui: an invitation does not create a user record.
    EXPECT_TRUE(adminRead("customer/b1/user").toMap().size() == 2);
    // The store's user service lists the invitation at once as a pending row.
    ASSERT_TRUE(qvtest::waitUntil([&] { return shownRowOf(page, "Bia Souza") >= 0; }));
    EXPECT_EQ(page->shownRows().at(page->rowKeys().indexOf(requests.begin()->key)).value("Status").toString(),
              "Pendente");

    // The mail button on the confirmed user: a password-reset mail, no result dialog.
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
    QTest::mouseClick(actionsCell(page, shownRowOf(page, "Ana"))->findChild<QToolButton *>("rowAction0"), Qt::LeftButton);
    dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    texts = viewtest::visibleTexts(dialog);
    EXPECT_TRUE(texts.contains("Enviar recuperação da senha"));
    EXPECT_TRUE(texts.contains("Você deseja enviar o email de recuperação de senha\npara o e-mail ana@example.com."));
    QTest::mouseClick(buttonLabelled(dialog, "Enviar"), Qt::LeftButton);
    // The second mail since the starting value: the first was Bia's invitation, this one is Ana's
    // password reset.
    ASSERT_TRUE(qvtest::waitUntil([&] { return mailCount() == mailsBefore + 2; }));
    // Fixed on purpose: no result dialog may open within this time.
    qvtest::pump(100);
    EXPECT_EQ(CardDialog::topmost(), nullptr);

    // The mail button on a pending user: the invitation is requested again, then mailed.
    QTest::mouseClick(actionsCell(page, shownRowOf(page, "Caio"))->findChild<QToolButton *>("rowAction0"), Qt::LeftButton);
    dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(viewtest::visibleTexts(dialog).contains("Enviar email de confirmação"));
    QTest::mouseClick(buttonLabelled(dialog, "Enviar"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([] {
        CardDialog *top = CardDialog::topmost();
        return top && top->objectName() == "sendConfResult";
    }));
    EXPECT_TRUE(viewtest::visibleTexts(CardDialog::topmost()).contains("Enviado com sucesso"));
    QTest::mouseClick(buttonLabelled(CardDialog::topmost(), "Sair"), Qt::LeftButton);
    EXPECT_EQ(mailCount(), mailsBefore + 3);
    // The repeated request is written under Caio's own key p1, not under a new one, so the person
    // is not listed twice.
    EXPECT_EQ(QString::fromUtf8(qv::toJson(adminRead("customer/b1/newUserSet/p1"))),
              R"({"active":true,"email":"caio@example.com","name":"Caio","status":0,"type":1,"usrGp":"0;Obras"})");
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));

    // Removing the pending user writes its request; the row stays.
    QTest::mouseClick(actionsCell(page, shownRowOf(page, "Caio"))->findChild<QToolButton *>("rowAction2"), Qt::LeftButton);
    dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    texts = viewtest::visibleTexts(dialog);
    EXPECT_TRUE(texts.contains("Remover usuário Caio"));
    EXPECT_TRUE(texts.contains("Após remover o usuário de email caio@example.com,\nele ficará impedido de utilizar "
                               "todas as funcionalidades do sistema."));
    QTest::mouseClick(buttonLabelled(dialog, "Deletar"), Qt::LeftButton);
    // The key p1 leaves the page's list, while the record stays under newUser with its flag turned
    // off.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !page->rowKeys().contains("p1"); }));
    EXPECT_EQ(adminRead("customer/b1/newUser/p1/active"), qv::Value(false));

    // Removing a confirmed user: the account is disabled and its row leaves the list.
    QTest::mouseClick(actionsCell(page, shownRowOf(page, "Rui"))->findChild<QToolButton *>("rowAction2"), Qt::LeftButton);
    dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(viewtest::visibleTexts(dialog).contains("Remover usuário Rui"));
    QTest::mouseClick(buttonLabelled(dialog, "Deletar"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !page->rowKeys().contains(rui); }));
    // The password is the right one, so the refusal can only come from the account's state. A
    // result with a value is a refusal and holds its text; a result without one would mean that
    // the sign-in went through.
    const AuthResult refused = qvtest::await(signInWithEmail(QStringLiteral("rui@example.com"), kPassword));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->contains("disabled")) << refused->toStdString();
    // Takes out the handler installed above, so that later tests in the same process start without
    // it.
    setSendConfResultDialog({});
}

// Requests the store refuses on the user page: the user reads what to do, nothing is listed as
// pending, and no invitation goes out. Leo's account was removed; an invitation for his address was
// still pending.
class RefusedUserRequest;

// One refused request: what to do on the page, and the message the user must read. The setup and
// the checks are the same for all cases and stand in the test.
struct RefusedUserWrite
{
    const char *name;
    // Drives the page to the write.
    std::function<void(RefusedUserRequest &, SettingUser *)> act;
    // The whole text of one label, line break included. The test looks for it as an entry of the
    // visible texts, not as a part of them.
    const char *says;
};

// The helpers are public because the functions in the case table call them from outside the class.
// A failed ASSERT in a helper ends just that helper; the test then still waits for the failure
// dialog.
class RefusedUserRequest : public RegistryPages, public ::testing::WithParamInterface<RefusedUserWrite>
{
public:
    // Fills in the name and the address and leaves profile and sector at their defaults. It
    // returns right after the click, without waiting for the outcome.
    void newUser(SettingUser *page, const QString &name, const QString &email)
    {
        QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
        CardDialog *dialog = viewtest::waitForDialog();
        ASSERT_TRUE(dialog);
        QTest::keyClicks(fieldNamed(dialog, "Nome")->lineEdit(), name);
        QTest::keyClicks(fieldNamed(dialog, "E-mail")->lineEdit(), email);
        pressSave(dialog);
    }

    // Presses a row's button, given by object name, and then the button with the given text in the
    // dialog that opens. Sending a mail and removing a user both have this shape.
    void rowAction(SettingUser *page, const QString &name, const char *action, const QString &confirm)
    {
        QWidget *cell = actionsCell(page, shownRowOf(page, name));
        ASSERT_TRUE(cell);
        QTest::mouseClick(cell->findChild<QToolButton *>(action), Qt::LeftButton);
        CardDialog *dialog = viewtest::waitForDialog();
        ASSERT_TRUE(dialog);
        QTest::mouseClick(buttonLabelled(dialog, confirm), Qt::LeftButton);
    }

    // Changes the profile through the edit dialog, which takes a second dialog for the options:
    // open the row, open the list, click the option, then save the first dialog.
    void pickProfile(SettingUser *page, const QString &name, const QString &profile)
    {
        QWidget *cell = actionsCell(page, shownRowOf(page, name));
        ASSERT_TRUE(cell);
        QTest::mouseClick(cell->findChild<QToolButton *>("rowAction1"), Qt::LeftButton);
        CardDialog *dialog = viewtest::waitForDialog();
        ASSERT_TRUE(dialog);
        CustomSelectList *select = nullptr;
        // A dialog may hold several selection lists, so the right one is found by its label.
        for (auto *s : dialog->findChildren<CustomSelectList *>())
            if (s->nameField() == "Perfil")
                select = s;
        ASSERT_TRUE(select);
        select->openOptions();
        ASSERT_TRUE(qvtest::waitUntil([] {
            return CardDialog::topmost() && CardDialog::topmost()->objectName() == "selectOptionsDialog";
        }));
        // The options share one object name, so the text decides which of them is clicked.
        for (auto *b : CardDialog::topmost()->findChildren<QPushButton *>("selectOption"))
            if (b->text() == profile)
                QTest::mouseClick(b, Qt::LeftButton);
        // The choice must have reached the field, and the list of options must have closed, before
        // the save. Saving earlier could send the old profile.
        ASSERT_TRUE(qvtest::waitUntil([&] { return select->currentLabelSelect() == profile; }));
        ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() == dialog; }));
        pressSave(dialog);
    }
};

TEST_P(RefusedUserRequest, TellsWhatToDoAndSendsNothing)
{
    // An open invitation for Leo's address, which the case of the repeated mail acts on.
    qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{
        {"customer/b1/mailgroup/0", RecordMap{{"active", true}, {"name", "Obras"}}},
        {"customer/b1/newUser/p1", RecordMap{{"active", true}, {"name", "Leo"}, {"email", "leo@example.com"},
                                             {"type", 1}, {"usrGp", "0;Obras"}, {"status", 0}}}}));
    // The same address also gets an account. The update that follows copies its record to delUser,
    // which marks the account as removed.
    const QString leo = qvtest::await(qv::cloud::embedded::provisioning::createUser(
        *m_store, {QStringLiteral("leo@example.com"), kPassword, QStringLiteral("b1"), QStringLiteral("Leo Lima"), 1,
                   QStringLiteral("0;Obras")}));
    qvtest::await(m_store->adminRealtimeDatabase()->update(
        RecordMap{{"customer/b1/delUser/" + leo, adminRead("customer/b1/user/" + leo)}}));
    installSendConfResultDialog();
    signIn(kEmail);
    SettingUser *page = open<SettingUser>();
    // Ana and the pending Leo. The removed account "Leo Lima" is not listed, so the name "Leo"
    // leads to the invitation.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 2; }));
    settle(page);
    // Taken right before the action, so that the comparisons below show the effect of the refused
    // request alone.
    const QStringList keysBefore = page->rowKeys();
    const qsizetype mailsBefore = mailCount();

    GetParam().act(*this, page);
    ASSERT_TRUE(qvtest::waitUntil([] {
        CardDialog *top = CardDialog::topmost();
        return top && top->objectName() == "writeFailureDialog";
    }));
    const QStringList texts = viewtest::visibleTexts(CardDialog::topmost());
    EXPECT_TRUE(texts.contains("Não foi possível salvar.")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8(GetParam().says))) << texts.join(" | ").toStdString();
    // The checks below are about things that must not happen, for which there is nothing to wait.
    // This gives a late mail or row the time to appear.
    qvtest::pump(300);
    EXPECT_EQ(mailCount(), mailsBefore);
    EXPECT_TRUE(adminRead("customer/b1/newUserSet").isNull());
    EXPECT_EQ(page->rowKeys(), keysBefore);
    // These two matter most for the cases in which Ana acts on her own row: her profile stays 0
    // and her record stays active.
    EXPECT_EQ(adminRead("usr/" + m_uid + "/type"), qv::Value(0));
    EXPECT_TRUE(adminRead("customer/b1/user/" + m_uid + "/active").toBool());
    setSendConfResultDialog({});
}

// The first case types the removed address with "LEO" in capitals, so the match must not depend on
// case. The second repeats an invitation that was already open. In the last two the signed-in
// administrator, Ana, tries to change and to remove herself.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedUserRequest,
    ::testing::Values(
        RefusedUserWrite{"a_new_user_with_a_removed_address",
                         [](RefusedUserRequest &t, SettingUser *page) { t.newUser(page, "Leo Lima", "LEO@example.com"); },
                         "Este e-mail pertence a um usuário removido e não pode ser convidado.\n"
                         "Use outro endereço de e-mail."},
        RefusedUserWrite{"an_invitation_sent_again_to_an_address_removed_meanwhile",
                         [](RefusedUserRequest &t, SettingUser *page) { t.rowAction(page, "Leo", "rowAction0", "Enviar"); },
                         "Este e-mail pertence a um usuário removido e não pode ser convidado.\n"
                         "Use outro endereço de e-mail."},
        RefusedUserWrite{"the_administrators_own_profile",
                         [](RefusedUserRequest &t, SettingUser *page) { t.pickProfile(page, "Ana", "Operacional"); },
                         "Você não pode alterar o seu próprio perfil.\n"
                         "Peça a outro administrador da empresa para fazer essa alteração."},
        RefusedUserWrite{"the_administrators_own_removal",
                         [](RefusedUserRequest &t, SettingUser *page) { t.rowAction(page, "Ana", "rowAction2", "Deletar"); },
                         "Você não pode remover o seu próprio usuário.\n"
                         "Peça a outro administrador da empresa para fazer a remoção."}),
    [](const auto &info) { return std::string(info.param.name); });

// First goes through the codes and checks which page each one opens, then follows a search from
// the shell into one page.
TEST_F(RegistryPages, TheShellShowsThePagesOfTheirCodes)
{
    signIn(kEmail);
    registerHomePages();
    // The shell is placed in the window directly, without show(), because it brings its own
    // surroundings for the pages and starts them itself.
    m_host = std::make_unique<HostWindow>();
    auto *home = m_host->place(new MainHome(QStringLiteral("b1"), EquipmentTypeSynonyms{}));
    // Each code with the object name of its page. Codes such as 100.1, 100.12 and 100.13 differ
    // only in their decimals and must lead to different pages.
    const struct
    {
        PageCode code;
        const char *page;
    } pages[] = {{100_pc, "SettingRegTrab"},     {100.01_pc, "SettingUsrGp"},      {100.02_pc, "SettingFamily"},
                 {100.13_pc, "SettingGobalList"}, {1000.1_pc, "SettingExibicoes"}, {100.1_pc, "SettingUser"},
                 {1000_pc, "SettingModules"}, {100.12_pc, "SettingFence"}};
    for (const auto &entry : pages) {
        home->state()->tapEntry(entry.code, true);
        // The page may change some time after the tap, so it is asked for anew in each round. The
        // old page has another object name and cannot end the wait early.
        ASSERT_TRUE(qvtest::waitUntil([&] {
            QWidget *page = home->state()->currentPage();
            return page && page->objectName() == QLatin1String(entry.page);
        })) << entry.page;
    }
    // Goes back to the equipment types, because the search below needs a page with known rows: the
    // two active types from SetUp().
    home->state()->tapEntry(100.02_pc, true);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        auto *page = qobject_cast<SettingFamily *>(home->state()->currentPage());
        return page && page->shownRows().size() == 2;
    }));
    // The shell's search reaches the page on its next render.
    home->state()->setSearchText(QStringLiteral("trator"));
    // The page is fetched again in each round, as a pointer kept from before could belong to a
    // page that the shell has replaced. One row is left, since "trator" matches "Trator" and not
    // "Escavadeira".
    ASSERT_TRUE(qvtest::waitUntil([&] {
        auto *page = qobject_cast<SettingFamily *>(home->state()->currentPage());
        return page && page->shownRows().size() == 1;
    }));
    // The registrations are shared by the whole process and not held by this shell, so they are
    // removed for the tests that follow.
    for (PageCode code : HomePages::pageCodes())
        HomePages::unregisterPage(code);
}

} // namespace
