// A save that fails because another program holds the store's write lock: the form has closed at
// "Salvar", the failure notice offers "Tentar novamente", which opens the same form again holding
// every value that was typed, and that form saves them once the lock is gone. One table of forms:
// registries (a name and a list; texts and choices; the equipment form with a maintenance item),
// the hour-meter reading and the maintenance record.

#include "cloud/auth_fixture.h"
#include "components/view_test_support.h"

#include "components/custom_elements_ui_forms.h"
#include "components/custom_select.h"
#include "components/equipment_type_fields.h"
#include "components/maintenance_item_list.h"
#include "components/switch_button.h"
#include "functions/auth_default.h"
#include "functions/auth_windows.h"
#include "functions/filter_tables.h"
#include "functions/user_preferences.h"
#include "screens/drovikaIoT/main_gestHor.h"
#include "screens/drovikaIoT/main_maintPreventive.h"
#include "screens/drovikaIoT/setting_prevModels.h"
#include "screens/drovikaIoT/setting_views.h"
#include "screens/settingScreens/setting_admin_equip.h"
#include "screens/settingScreens/setting_admin_equip_form.h"
#include "screens/settingScreens/setting_admin_family.h"
#include "screens/settingScreens/setting_admin_regTrab.h"
#include "screens/settingScreens/setting_admin_user.h"
#include "components/custom_elements_ui_titles.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/json.h>
#include <qv/settings.h>

#include <QDateTime>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimeZone>
#include <QToolButton>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;
using viewtest::HostWindow;

namespace {

// Held as UTF-8 bytes, so it has to pass through fromUtf8 before it is compared with text from the
// dialog.
const char *const kBusySentence = "O banco de dados está ocupado por outro programa.";
// Used as a key into a page's row, so it must equal the column's name to the letter, line break
// included.
const QString kIdent = QStringLiteral("Identificação\n(N. Frota, série, TAG...)");

// Turns a wall-clock time in São Paulo into epoch milliseconds. localMs(2025, 3, 20, 12) is noon
// there, 15:00 UTC. The zone is the one given to the clock in SetUp, so a date written here reads
// back as the same day; midnight taken in UTC would read back as 21:00 of the day before.
qint64 localMs(int y, int m, int d, int h = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone("America/Sao_Paulo")).toMSecsSinceEpoch();
}

// Finds a text field by its nameField(), at any depth below the dialog, and gives null when there
// is none.
CustomForm *fieldNamed(QWidget *dialog, const QString &name)
{
    for (auto *f : dialog->findChildren<CustomForm *>())
        if (f->nameField() == name)
            return f;
    return nullptr;
}

// The newest select of that name: a form that draws its select again after a pick leaves the old
// one to be deleted later.
CustomSelectList *selectNamed(QWidget *dialog, const QString &name)
{
    // No early return: Qt keeps children in the order they were added, so among selects under one
    // parent the last match is the newest.
    CustomSelectList *found = nullptr;
    for (auto *s : dialog->findChildren<CustomSelectList *>())
        if (s->nameField() == name)
            found = s;
    return found;
}

// Picks an option of a select as the user does: the select, then the option's label.
void pick(CustomSelectList *select, const QString &label)
{
    // A failed assertion leaves this function alone; the caller carries on, and the comparison of
    // shown and typed values then reports the missing choice.
    ASSERT_TRUE(select);
    QTest::mouseClick(select, Qt::LeftButton);
    CardDialog *options = viewtest::waitForDialogNamed(QStringLiteral("selectOptionsDialog"));
    ASSERT_TRUE(options);
    QPushButton *option = nullptr;
    for (auto *b : options->findChildren<QPushButton *>("selectOption"))
        if (b->text() == label)
            option = b;
    ASSERT_TRUE(option) << label.toStdString();
    // A form may draw its select anew once a choice is made (the maintenance form does, for the
    // items of the chosen step): the choice is then looked for in the select of that name that
    // stands in the same place.
    const QPointer<QWidget> holder = select->parentWidget();
    // Name and parent are both read before the click, because the select itself may be gone after
    // it.
    const QString name = select->nameField();
    QTest::mouseClick(option, Qt::LeftButton);
    // The select is looked up afresh on each try, so a redrawn one is found as soon as it shows
    // the label. If the parent is deleted too, the condition stays false and the wait fails
    // instead of touching a dead widget.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        if (!holder)
            return false;
        CustomSelectList *now = selectNamed(holder, name);
        return now && now->currentLabelSelect() == label;
    }));
}

// A missing field comes back as a readable marker, not as a crash, so the comparison in the test
// names the field that was not found.
QString typedText(QWidget *dialog, const QString &field)
{
    CustomForm *f = fieldNamed(dialog, field);
    return f ? f->lineEdit()->text() : QStringLiteral("<no field %1>").arg(field);
}

QString chosenLabel(QWidget *dialog, const QString &field)
{
    CustomSelectList *s = selectNamed(dialog, field);
    return s ? s->currentLabelSelect() : QStringLiteral("<no select %1>").arg(field);
}

std::string joined(const QStringList &texts)
{
    return texts.join(QStringLiteral(" | ")).toStdString();
}

// Works on any dialog with a button of this object name; the equipment case also uses it for the
// maintenance item dialog opened above its form.
void pressSave(QWidget *dialog)
{
    QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
}

class FailedSave;

// One row of the table. The test calls open and fill once, shown before the failing save and again
// on the reopened form, and stored both during the lock and after it. Form and store may word the
// same value differently, hence two expectations: the profile shown as "Administrativo" is stored
// as 0, and the list shown as "Motor, Cilindro" is stored as "Motor;Cilindro;".
struct FormCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    // The object name of the form's dialog.
    const char *form;
    // Opens the form on its page (the page is shown once this returns).
    std::function<void(FailedSave &)> open;
    // Types the values into the form on top.
    std::function<void(CardDialog *)> fill;
    // What the form on top shows, field by field, as one text per field.
    std::function<QStringList(CardDialog *)> shown;
    // What the store holds of the values typed, as one text per value; empty while nothing.
    std::function<QStringList(FailedSave &)> stored;
    // The values typed, as both above give them once the form holds them and the store has them.
    QStringList typed;
    // Compared with stored as one joined text, so the order of the values counts as well as the
    // values.
    QStringList saved;
};

// GoogleTest finds this through the argument's namespace and prints the case's name in messages;
// without it, it would dump the bytes of the struct.
void PrintTo(const FormCase &c, std::ostream *os)
{
    *os << c.name;
}

// Works on one store file from two sides: the pages write through the apps, while m_lock is a
// separate connection that plays the other program. SetUp seeds the data that the cases read or
// must tell apart from their own, signs in, and creates the window last.
class FailedSave : public CloudAppsTest, public ::testing::WithParamInterface<FormCase>
{
public:
    using CloudAppsTest::kEmail;
    void SetUp() override
    {
        // The store waits a quarter of a second for a held write lock instead of ten.
        qv::cloud::embedded::SqliteDb::setBusyTimeoutMs(250);
        // Runs before the seeding, which goes through m_store.
        CloudAppsTest::SetUp();
        qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
        // The dates typed by the cases, 19/03/2025 and 18/03/2025, are one and two days before
        // this moment and later than the seeded reading of 1 March, so they stand for recent
        // entries and not for future ones.
        qv::Clock::setFixedNow(localMs(2025, 3, 20, 12));
        UserPreferences::openAt(m_dir.filePath(QStringLiteral("prefs.json")));
        // Copied, changed in one field and set again, so whatever the base set-up put in the other
        // fields is kept.
        qv::InstallationSettings settings = qv::InstallationSettings::instance();
        settings.invitationHost = QStringLiteral("auth.example.com");
        qv::InstallationSettings::setInstance(settings);
        installSendConfResultDialog();
        // The cases depend on these counts and names: one equipment type, which the equipment form
        // shows without a choice being made, and two mail groups, which become the sector options
        // of the user form. Machine pa02 stands at 800 h on 1 March.
        qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{
            {"customer/b1/family/k1", RecordMap{{"active", true}, {"name", "Escavadeira"}, {"list", "Motor;Esteira;"}}},
            {"customer/b1/mailgroup/0", RecordMap{{"active", true}, {"name", "Obras"}}},
            {"customer/b1/mailgroup/1", RecordMap{{"active", true}, {"name", "Oficina"}}},
            {"customer/b1/equipament/pa02", RecordMap{{"active", true}, {"family", "k1"}, {"name", "Escavadeira"},
                                                      {"control", "PA-02"}, {"hourmLast", 800.0},
                                                      {"hourmDate", localMs(2025, 3, 1)}}}}));
        m_docs = m_store->adminDocumentDatabase();
        // The machine's last service was the 250 h step, done at 700 h; the next is the 500 h
        // step, 250 h later at 950 h. With 800 h on the meter, it is not yet reached.
        qvtest::await(m_docs->doc(QStringLiteral("customerData/b1/maintLast/pa02"))
                          .set(RecordMap{{"fleetid", "PA-02"}, {"typeEqui", "Escavadeira"}, {"lastIndex", 250},
                                         {"lastHourm", 700.0}, {"lastDate", localMs(2025, 1, 10)}, {"nextIndex", 500},
                                         {"nextHourm", 950.0}, {"nextDate", localMs(2025, 7, 9)}, {"currHourm", 800.0},
                                         {"currDate", localMs(2025, 3, 1)}},
                               false));
        // Two plan items for pa02, every 250 h and every 500 h. The maintenance case picks its 750
        // h step from the plan of this machine.
        for (const auto &[id, descr, interval] : {std::tuple{"1", "Óleo do motor", 250}, {"2", "Filtro de ar", 500}})
            qvtest::await(m_docs->doc(QStringLiteral("customerData/b1/maintData/pa02_") + id)
                              .set(RecordMap{{"descr", descr}, {"compStr", "Motor"}, {"interv", interval}, {"pn", ""},
                                             {"qtd", ""}, {"equiID", "pa02"}, {"tempID", id}},
                                   false));
        // A preventive model of the customer with two items.
        qvtest::await(m_docs->doc(QStringLiteral("customerData/b1/modelPrevHeader/m1"))
                          .set(RecordMap{{"typeEqui", "Escavadeira"}, {"typeEquiID", "k1"}, {"brandEqui", "Komatsu"},
                                         {"modelEqui", "PC200"}, {"anoEqui", "2020"}, {"active", true},
                                         {"timestamp", 1700000000000}, {"keyRef", "Escavadeira_Komatsu_PC200_2020"}},
                               false));
        // dataID ties each item to the header m1. The model case removes i1 and expects i2 to be
        // what is left.
        for (const auto &[id, descr, interval] : {std::tuple{"i1", "Óleo do motor", 250}, {"i2", "Filtro de ar", 500}})
            qvtest::await(m_docs->doc(QStringLiteral("customerData/b1/modelPrevData/") + id)
                              .set(RecordMap{{"comp", 0}, {"descr", descr}, {"interv", interval}, {"pn", ""}, {"qtd", ""},
                                             {"compStr", "Motor"}, {"tempID", id}, {"dataID", "m1"}},
                                   false));
        // A past record at the 250 h step. The maintenance case has to skip it when it looks for
        // the one it saved.
        qvtest::await(m_docs->doc(QStringLiteral("customerData/b1/maintHist/pa02_1736500000000"))
                          .set(RecordMap{{"equiID", "pa02"}, {"lastIndex", 250}, {"lastHourm", 700.0},
                                         {"lastDate", localMs(2025, 1, 10)}, {"lastData", ValueList{}}},
                               false));
        // Ana, administrative: the registries and the readings are hers to change.
        qvtest::await(signInWithEmail(kEmail, kPassword));
        qvtest::await(AuthenticationHelper().signIn(kEmail, kPassword));
        qvtest::await(savePref());
        m_host = std::make_unique<HostWindow>(1400, 900);
    }
    void TearDown() override
    {
        // Closed first: when a test stops between taking and releasing the lock, closing the
        // connection ends its open transaction, and the rest of the teardown does not meet a
        // locked store.
        m_lock.close();
        m_host.reset();
        m_docs.reset();
        UserPreferences::instance().clear();
        qv::Clock::reset();
        CloudAppsTest::TearDown();
        // The timeout is static, so the short one would otherwise carry over into the tests that
        // follow.
        qv::cloud::embedded::SqliteDb::setBusyTimeoutMs(0);
    }

    // Another program takes the store's write lock and keeps it.
    void holdWriteLock()
    {
        // BEGIN IMMEDIATE takes the write lock at once, without writing anything; a plain BEGIN
        // would take none until its first write. Reading stays possible for other connections,
        // which is why the test can check what is stored while the lock is held.
        m_lock.open(m_dir.filePath(QStringLiteral("store.sqlite")));
        m_lock.exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    // Ends the transaction with nothing written. It needs holdWriteLock() to have come before; the
    // connection stays open until TearDown.
    void releaseWriteLock() { m_lock.exec(QStringLiteral("ROLLBACK")); }

    // Builds a page for customer b1 and starts it once it stands in the host window. Further
    // arguments go to the page's constructor after the customer.
    template<class Page, class... Args>
    Page *place(Args &&...args)
    {
        auto *page = m_host->place(new Page(true, QStringLiteral("b1"), std::forward<Args>(args)...));
        page->start();
        return page;
    }
    // A live page's row action, on the row of that record key, as its button sends it.
    static void pressRowAction(LiveTablePage *page, const QString &key, int slot)
    {
        // A key alone is not enough: the table must also have settled and hold as many rows as the
        // page shows, or the click could land on a row of an earlier filling.
        ASSERT_TRUE(qvtest::waitUntil([&] {
            return page->rowKeys().contains(key) && page->table() && page->table()->isSettled()
                   && page->table()->rowSource()
                   && page->table()->rowSource()->rowCountTotal() == page->shownRows().size();
        }));
        auto *model = page->table()->rowSource();
        // The row is matched by its identification text, found through the key's position in
        // rowKeys(), which runs parallel to shownRows(). This needs the identification to be
        // unique among the rows shown.
        const QString identification = page->shownRows().at(page->rowKeys().indexOf(key)).value(kIdent).toString();
        for (int r = 0; r < model->rowCount(); ++r) {
            // Two numberings meet here: getRow() takes a position in the whole list, while index()
            // below takes a row of the current page. With firstShown() at 20, row 2 of the page is
            // record 22.
            if (model->getRow(model->firstShown() + r)->value(kIdent).toString() != identification)
                continue;
            // The action buttons sit in a cell widget of the pinned view, not of the main one.
            QWidget *cell = page->table()->pinnedView()->indexWidget(model->index(r, model->actionsColumn()));
            ASSERT_TRUE(cell);
            // The slot is part of the button's object name: slot 2 is "rowAction2".
            QTest::mouseClick(cell->findChild<QToolButton *>(QStringLiteral("rowAction%1").arg(slot)), Qt::LeftButton);
            return;
        }
        // Reached when no row of the current page carries that identification, for instance
        // because it is on another page.
        FAIL() << "row not shown";
    }

    Value adminRead(const QString &path) const { return CloudAppsTest::adminRead(path); }
    // Maps each document's id to its data, read through the store's administrative handle and not
    // through a page.
    RecordMap collection(const QString &path) const
    {
        RecordMap out;
        for (const auto &doc : qvtest::await(m_docs->collection(path).get()).docs)
            out.insert(doc.id, doc.data);
        return out;
    }
    // The values of a collection's documents that `keep` accepts, one text each.
    QStringList documentsOf(const QString &path, const std::function<bool(const RecordMap &)> &keep,
                            const std::function<QString(const RecordMap &)> &text) const
    {
        // Stays empty when no document is accepted, which the stored functions use as their sign
        // that nothing has been saved yet.
        QStringList out;
        for (const auto &doc : collection(path))
            if (keep(doc.value.toMap()))
                out << text(doc.value.toMap());
        return out;
    }

    std::unique_ptr<HostWindow> m_host;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_docs;
    qv::cloud::embedded::SqliteDb m_lock;
};

// Two checks carry the test: the reopened form shows the typed values while the store still has
// none of them, so they can only have come from the form that failed; and a second save, with
// nothing typed again, brings them all to the store.
TEST_P(FailedSave, ReopensTheFormWithWhatWasTypedAndSavesItOnceTheStoreIsFree)
{
    const FormCase &c = GetParam();
    c.open(*this);
    CardDialog *form = viewtest::waitForDialogNamed(QString::fromLatin1(c.form));
    ASSERT_TRUE(form);
    c.fill(form);
    // Checked before saving, so a value that was never typed properly is reported here and not as
    // one lost on reopening.
    ASSERT_EQ(joined(c.shown(form)), joined(c.typed));

    // The form closes on saving and may be deleted, so it is held by a pointer that turns null
    // with it. The checks below accept both a deleted form and a hidden one.
    QPointer<CardDialog> first = form;
    // Taken only after the form is open and filled, so loading the page and its options is not
    // disturbed.
    holdWriteLock();
    pressSave(form);
    // The notice can come only after the store has stopped waiting for the lock.
    CardDialog *failure = viewtest::waitForDialogNamed(QStringLiteral("writeFailureDialog"), 20000);
    ASSERT_TRUE(failure);
    // The form closed at "Salvar"; the notice says why nothing was saved.
    EXPECT_TRUE(!first || !first->isVisible());
    const QStringList texts = viewtest::visibleTexts(failure);
    EXPECT_TRUE(texts.contains("Não foi possível salvar.")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.join(" ").contains(QString::fromUtf8(kBusySentence))) << texts.join(" | ").toStdString();
    // Holds only if the case's stored function ignores the seeded data; each one filters it out or
    // reads a place where nothing was seeded.
    EXPECT_EQ(joined(c.stored(*this)), "");

    QPushButton *retry = viewtest::buttonLabelled(failure, QStringLiteral("Tentar novamente"));
    ASSERT_TRUE(retry);
    QTest::mouseClick(retry, Qt::LeftButton);
    CardDialog *again = viewtest::waitForDialogNamed(QString::fromLatin1(c.form));
    ASSERT_TRUE(again);
    // The dialog found must be a new one, not the first form shown again.
    EXPECT_TRUE(!first || first != again);
    EXPECT_EQ(joined(c.shown(again)), joined(c.typed));

    // Released after the reopened form has been compared, so nothing could have been saved and
    // read back in the meantime.
    releaseWriteLock();
    pressSave(again);
    // Saving goes on after the click returns, so the store is polled until the case sees its
    // values.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !c.stored(*this).isEmpty(); }));
    EXPECT_EQ(joined(c.stored(*this)), joined(c.saved));
    // Gives a late failure notice the time to appear before the check that none is on top. No
    // dialog at all passes too.
    qvtest::waitIdle();
    CardDialog *top = CardDialog::topmost();
    EXPECT_FALSE(top && top->objectName() == "writeFailureDialog");
}

// As with the text fields, a missing list gives a marker that shows up in the comparison.
QStringList listItems(CardDialog *dialog)
{
    auto *list = dialog->findChild<CustomBuilderList *>();
    return list ? list->items() : QStringList{QStringLiteral("<no list>")};
}

// An assertion that fails inside one of these lambdas leaves just that lambda, and the test goes
// on to its next step. The functions run in the test's body, after SetUp, so they find the seeded
// data and the signed-in user.
INSTANTIATE_TEST_SUITE_P(
    Forms, FailedSave,
    ::testing::Values(
        // A text field and a list editor.
        FormCase{"equipment_type", "registerFormDialog",
                 [](FailedSave &t) {
                     auto *page = t.place<SettingFamily>(QString());
                     // The button that opens the form is pressed only once the table has replaced
                     // the loading state.
                     ASSERT_TRUE(qvtest::waitUntil([&] { return page->bodyState() == "table"; }));
                     QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
                 },
                 [](CardDialog *form) {
                     QTest::keyClicks(fieldNamed(form, "Tipo de equipamento")->lineEdit(), "Rolo compactador");
                     // Both groups go through the same field, so the second relies on the add
                     // button having emptied it; otherwise the list would hold "MotorCilindro" as
                     // its second item.
                     auto *list = form->findChild<CustomBuilderList *>();
                     for (const char *group : {"Motor", "Cilindro"}) {
                         QTest::keyClicks(list->itemField(), group);
                         QTest::mouseClick(form->findChild<QPushButton *>("addItemButton"), Qt::LeftButton);
                     }
                 },
                 [](CardDialog *form) {
                     return QStringList{typedText(form, "Tipo de equipamento"), listItems(form).join(", ")};
                 },
                 [](FailedSave &t) {
                     QStringList out;
                     const qv::Value types = t.adminRead("customer/b1/family");
                     // The seeded type is left out, so the result is empty until the new one
                     // arrives, and then gives its name and its list.
                     for (const auto &type : types.toMap())
                         if (type.value["name"].toString() != "Escavadeira")
                             out << type.value["name"].toString() << type.value["list"].toString();
                     return out;
                 },
                 {"Rolo compactador", "Motor, Cilindro"},
                 {"Rolo compactador", "Motor;Cilindro;"}},
        // Texts and two choices, one stored as a number.
        FormCase{"user", "registerFormDialog",
                 [](FailedSave &t) {
                     auto *page = t.place<SettingUser>(QString());
                     // Waits for the two seeded mail groups to become options of the field at
                     // index 3. A form opened earlier could lack the sector that fill picks.
                     ASSERT_TRUE(qvtest::waitUntil([&] {
                         return page->bodyState() == "table" && page->spec().form.value(3).optionLabelList.size() == 2;
                     }));
                     QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
                 },
                 [](CardDialog *form) {
                     QTest::keyClicks(fieldNamed(form, "Nome")->lineEdit(), "Bia Souza");
                     QTest::keyClicks(fieldNamed(form, "E-mail")->lineEdit(), "bia@example.com");
                     pick(selectNamed(form, "Perfil"), "Administrativo");
                     pick(selectNamed(form, "Setor"), "Oficina");
                 },
                 [](CardDialog *form) {
                     return QStringList{typedText(form, "Nome"), typedText(form, "E-mail"), chosenLabel(form, "Perfil"),
                                        chosenLabel(form, "Setor")};
                 },
                 [](FailedSave &t) {
                     QStringList out;
                     // Saving this form leaves a request under newUserSet. Nothing is seeded
                     // there, so any entry is the one just saved.
                     const qv::Value requests = t.adminRead("customer/b1/newUserSet");
                     // The profile is a number in the store, so it is read with displayText(),
                     // giving "0". The sector is stored as the group's key and name: "1;Oficina".
                     for (const auto &request : requests.toMap())
                         out << request.value["name"].toString() << request.value["email"].toString()
                             << request.value["type"].displayText() << request.value["usrGp"].toString();
                     return out;
                 },
                 {"Bia Souza", "bia@example.com", "Administrativo", "Oficina"},
                 {"Bia Souza", "bia@example.com", "0", "1;Oficina"}},
        // The equipment form: its type, texts and a maintenance item added in it.
        FormCase{"equipment", "equipmentFormDialog",
                 [](FailedSave &t) {
                     auto *page = t.place<SettingEquip>(QString());
                     // The equipment types must be there before the form opens, since fill never
                     // picks one and yet "k1;Escavadeira" is expected.
                     qvtest::await(page->typesLoaded());
                     ASSERT_TRUE(qvtest::waitUntil([&] { return page->bodyState() == "table"; }));
                     QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
                 },
                 [](CardDialog *form) {
                     auto *equipment = form->findChild<EquipmentForm *>();
                     // Indexes 1 to 4 are identification, brand, model and year, in the order in
                     // which stored reads control, brand, model and ano.
                     for (const auto &[index, text] : {std::pair{1, "ESC-07"}, {2, "Caterpillar"}, {3, "320"}, {4, "2021"}})
                         QTest::keyClicks(equipment->field(index)->lineEdit(), text);
                     QTest::mouseClick(form->findChild<QPushButton *>("newItemButton"), Qt::LeftButton);
                     CardDialog *item = viewtest::waitForDialogNamed(QStringLiteral("maintenanceItemDialog"));
                     ASSERT_TRUE(item);
                     QTest::keyClicks(fieldNamed(item, "Descrição do item")->lineEdit(), "Óleo do motor");
                     QTest::keyClicks(fieldNamed(item, "Intervalo de troca (h)")->lineEdit(), "250");
                     // Saves the item into the equipment form's list only. The wait below makes
                     // sure it is there before the form's values are compared.
                     pressSave(item);
                     ASSERT_TRUE(qvtest::waitUntil([&] { return equipment->itemList()->items().size() == 1; }));
                 },
                 [](CardDialog *form) {
                     auto *equipment = form->findChild<EquipmentForm *>();
                     QStringList shown{equipment->typeText()};
                     for (int index : {1, 2, 3, 4})
                         shown << equipment->field(index)->lineEdit()->text();
                     for (const auto &item : equipment->itemList()->items())
                         shown << item.value["Descrição do item"].toString() + " "
                                      + item.value["Intervalo de troca (h)"].displayText();
                     return shown;
                 },
                 [](FailedSave &t) {
                     // The record's key is the identification in small letters without the hyphen:
                     // "ESC-07" gives esc07, as the seeded "PA-02" has pa02. While the record is
                     // missing, the result is empty.
                     const qv::Value record = t.adminRead("customer/b1/equipament/esc07");
                     if (record.isNull())
                         return QStringList();
                     QStringList out{record["family"].toString() + ";" + record["name"].toString()};
                     for (const char *field : {"control", "brand", "model", "ano"})
                         out << record[field].toString();
                     // Items are documents of their own, tied to the machine by equiID; those of
                     // pa02 in the same collection are passed over.
                     out << t.documentsOf(
                         "customerData/b1/maintData", [](const RecordMap &d) { return d.value("equiID") == Value("esc07"); },
                         [](const RecordMap &d) { return d.value("descr").toString() + " " + d.value("interv").displayText(); });
                     return out;
                 },
                 {"k1;Escavadeira", "ESC-07", "Caterpillar", "320", "2021", "Óleo do motor 250"},
                 {"k1;Escavadeira", "ESC-07", "Caterpillar", "320", "2021", "Óleo do motor 250"}},
        // The work regime's own dialog: two times per day.
        FormCase{"work_regime", "RegisterRegTrabDialog",
                 [](FailedSave &t) {
                     auto *page = t.m_host->place(new SettingRegTrab(true, QStringLiteral("b1")));
                     page->start();
                     ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 1; }));
                     QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
                 },
                 [](CardDialog *form) {
                     const auto starts = form->findChildren<CustomForm *>("regTrabStart");
                     const auto ends = form->findChildren<CustomForm *>("regTrabEnd");
                     // Seven pairs of fields, one per day from Monday, so index 0 is Monday and
                     // index 5 is Saturday, as the stored text confirms.
                     ASSERT_EQ(starts.size(), 7);
                     for (int day : {0, 5}) {
                         QTest::keyClicks(starts.at(day)->lineEdit(), day == 0 ? "07:00" : "08:00");
                         QTest::keyClicks(ends.at(day)->lineEdit(), day == 0 ? "17:00" : "12:00");
                     }
                 },
                 [](CardDialog *form) {
                     QStringList shown;
                     const auto starts = form->findChildren<CustomForm *>("regTrabStart");
                     const auto ends = form->findChildren<CustomForm *>("regTrabEnd");
                     // Days with both fields empty are skipped, so only the two filled ones
                     // appear. A day with one field lost would still show, as "07:00-", and fail
                     // the comparison.
                     for (qsizetype day = 0; day < starts.size() && day < ends.size(); ++day)
                         if (!starts.at(day)->lineEdit()->text().isEmpty() || !ends.at(day)->lineEdit()->text().isEmpty())
                             shown << starts.at(day)->lineEdit()->text() + "-" + ends.at(day)->lineEdit()->text();
                     return shown;
                 },
                 [](FailedSave &t) {
                     // Compared as JSON text, so this also checks that days left empty get no
                     // entry of their own.
                     const qv::Value regime = t.adminRead("customer/b1/info/regTrab");
                     return regime.isNull() ? QStringList() : QStringList{QString::fromUtf8(qv::toJson(regime))};
                 },
                 {"07:00-17:00", "08:00-12:00"},
                 {R"({"monday":"07:00-17:00","saturday":"08:00-12:00"})"}},
        // A pair of display thresholds.
        FormCase{"display_thresholds", "displayPairDialog",
                 [](FailedSave &t) {
                     auto *page = t.m_host->place(new SettingExibicoes(true, QStringLiteral("b1")));
                     page->start();
                     ASSERT_TRUE(qvtest::waitUntil([&] { return page->bodyState() == "content"; }));
                     QTest::mouseClick(page->findChild<QWidget *>("efFormatBlock")->findChild<QPushButton *>(),
                                       Qt::LeftButton);
                 },
                 [](CardDialog *form) {
                     // The dialog found by name is itself the pair dialog, hence a cast and not a
                     // search among its children.
                     auto *pair = qobject_cast<DisplayPairDialog *>(form);
                     ASSERT_TRUE(pair);
                     for (const auto &[field, text] : {std::pair{pair->firstField(), "80"}, {pair->secondField(), "50"}}) {
                         // Emptied first, so the digits do not join a value the field already
                         // shows.
                         field->lineEdit()->clear();
                         QTest::keyClicks(field->lineEdit(), text);
                     }
                 },
                 [](CardDialog *form) {
                     auto *pair = qobject_cast<DisplayPairDialog *>(form);
                     return pair ? QStringList{pair->firstField()->lineEdit()->text(), pair->secondField()->lineEdit()->text()}
                                 : QStringList();
                 },
                 [](FailedSave &t) {
                     // A pair other than the expected one counts as not saved, because thresholds
                     // may be there before the form is used. A wrong pair therefore shows as a
                     // wait that runs out, not as a difference in text.
                     const QString pair = QString::fromUtf8(qv::toJson(t.adminRead("customer/b1/info/efFormat")));
                     return pair == "[80,50]" ? QStringList{pair} : QStringList();
                 },
                 {"80", "50"},
                 {"[80,50]"}},
        // A preventive model: its header fields and its items, one of them removed in the form.
        FormCase{"preventive_model", "preventiveModelForm",
                 [](FailedSave &t) {
                     auto *page = t.place<SettingModelosPreventiva>(QString(), FailedSave::kEmail);
                     ASSERT_TRUE(qvtest::waitUntil([&] { return page->rowKeys().contains("m1"); }));
                     // The edit is sent to the page as the message a row button would produce.
                     // Position and row must belong together, so both come from the index of m1.
                     TableActionMessage edit;
                     edit.kind = TableActionMessage::Kind::Row;
                     edit.name = QStringLiteral("edit");
                     edit.position = page->rowKeys().indexOf("m1");
                     edit.row = page->shownRows().at(edit.position);
                     page->onTableAction(edit);
                 },
                 [](CardDialog *form) {
                     auto *list = form->findChild<MaintenanceItemList *>();
                     ASSERT_TRUE(list);
                     QTest::mouseClick(list->findChildren<QWidget *>("revisionGroupHeader").first(), Qt::LeftButton);
                     for (QWidget *tile : list->findChildren<QWidget *>("maintenanceItemTile"))
                         if (tile->property("tempID").toString() == "i1")
                             QTest::mouseClick(tile->findChild<QToolButton *>("removeItemButton"), Qt::LeftButton);
                     // The removal is waited for, so the form is not compared or saved with i1
                     // still in its list.
                     ASSERT_TRUE(qvtest::waitUntil([&] { return !list->items().contains("i1"); }));
                     QLineEdit *model = form->findChild<SuggestionTextField *>("modelField")->form()->lineEdit();
                     // The form opens on the existing model, so without this the field would read
                     // "PC200PC210".
                     model->clear();
                     QTest::keyClicks(model, "PC210");
                 },
                 [](CardDialog *form) {
                     QStringList shown{form->findChild<CustomSelectList *>("equipmentTypeSelect")->currentLabelSelect()};
                     for (const char *name : {"brandField", "modelField"})
                         shown << form->findChild<SuggestionTextField *>(name)->form()->lineEdit()->text();
                     shown << form->findChild<CustomForm *>("referenceField")->lineEdit()->text();
                     for (const auto &item : form->findChild<MaintenanceItemList *>()->items())
                         shown << item.value["Descrição do item"].toString();
                     return shown;
                 },
                 [](FailedSave &t) {
                     // The header m1 exists from the start, so its presence proves nothing; the
                     // changed model name is what marks the save as done.
                     const RecordMap header = t.collection("customerData/b1/modelPrevHeader").value("m1").toMap();
                     if (header.value("modelEqui") != Value("PC210"))
                         return QStringList();
                     QStringList out{header.value("typeEqui").toString(), header.value("brandEqui").toString(),
                                     header.value("modelEqui").toString(), header.value("anoEqui").toString()};
                     // Also shows that the removal reached the store: with i1 still there, "Óleo
                     // do motor" would be listed as well.
                     out << t.documentsOf(
                         "customerData/b1/modelPrevData", [](const RecordMap &d) { return d.value("dataID") == Value("m1"); },
                         [](const RecordMap &d) { return d.value("descr").toString(); });
                     return out;
                 },
                 {"Escavadeira", "Komatsu", "PC210", "2020", "Filtro de ar"},
                 {"Escavadeira", "Komatsu", "PC210", "2020", "Filtro de ar"}},
        // A new hour-meter reading.
        FormCase{"hour_meter_reading", "hourmLogForm",
                 [](FailedSave &t) {
                     auto *page = t.place<GestaoHorimetro>(std::make_shared<FilterTable>(PageFilterTables::hourMeter()),
                                                           [](const FilterUpdateMessage &) {}, QString(),
                                                           QStringLiteral("Ana"));
                     // Slot 2 of the machine's row opens the form for a new reading.
                     FailedSave::pressRowAction(page, "pa02", 2);
                 },
                 [](CardDialog *form) {
                     // Only digits are typed; the field puts in the slashes and shows
                     // "19/03/2025". The reading, 912.5, lies above the 800 h last recorded.
                     QTest::keyClicks(fieldNamed(form, "Data do horímetro")->lineEdit(), "19032025");
                     QTest::keyClicks(fieldNamed(form, "Horímetro")->lineEdit(), "912.5");
                 },
                 [](CardDialog *form) { return QStringList{typedText(form, "Data do horímetro"), typedText(form, "Horímetro")}; },
                 [](FailedSave &t) {
                     // No reading is seeded in this collection, so every document in it is
                     // accepted.
                     return t.documentsOf(
                         "customerData/b1/hourmHist", [](const RecordMap &) { return true; },
                         [](const RecordMap &d) {
                             // The stored milliseconds are turned back into a date in the clock's
                             // zone, so the day matches the one typed.
                             return qv::Clock::localFromMs(d.value("lastDate").toInt()).toString("dd/MM/yyyy") + " "
                                    + d.value("lastHourm").displayText();
                         });
                 },
                 {"19/03/2025", "912.5"},
                 {"19/03/2025 912.5"}},
        // A maintenance record: the step chosen from the whole plan, its date and reading.
        FormCase{"maintenance_record", "prevRegForm",
                 [](FailedSave &t) {
                     auto *page = t.place<MaintenancePreventive>(std::make_shared<FilterTable>(PageFilterTables::preventive()),
                                                                 [](const FilterUpdateMessage &) {}, QString(),
                                                                 QStringLiteral("Ana"));
                     // Two steps lead to this form: the row's slot 1 opens the details, and the
                     // button in them opens the record form.
                     FailedSave::pressRowAction(page, "pa02", 1);
                     CardDialog *details = viewtest::waitForDialogNamed(QStringLiteral("maintPreventiveDetails"));
                     ASSERT_TRUE(details);
                     QTest::mouseClick(details->findChild<QPushButton *>("registerPreventive"), Qt::LeftButton);
                 },
                 [](CardDialog *form) {
                     // "Lista Completa" offers every step; the third is chosen.
                     auto *toggle = form->findChild<CustomSwtichButton *>("listSwitch");
                     ASSERT_TRUE(toggle);
                     // The switch is one widget with two segments, so the click is aimed at the
                     // middle of the second.
                     QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->segmentRect(1).center().toPoint());
                     // Switching the list may replace the select, so the new one is awaited,
                     // recognised by the step it starts on, before another step is picked from it.
                     ASSERT_TRUE(qvtest::waitUntil([&] { return selectNamed(form, "Manutenção executada")
                                                                && chosenLabel(form, "Manutenção executada") == "Preventiva de 250 h"; }));
                     pick(selectNamed(form, "Manutenção executada"), "Preventiva de 750 h");
                     QTest::keyClicks(fieldNamed(form, "Data da execução")->lineEdit(), "18032025");
                     QTest::keyClicks(fieldNamed(form, "Horímetro da execução")->lineEdit(), "1001");
                 },
                 [](CardDialog *form) {
                     auto *toggle = form->findChild<CustomSwtichButton *>("listSwitch");
                     // The second segment makes value() false. A missing switch reads as "Lista
                     // direcionada", which the expected text does not contain, so it fails the
                     // comparison.
                     return QStringList{toggle && !toggle->value() ? "Lista Completa" : "Lista direcionada",
                                        chosenLabel(form, "Manutenção executada"), typedText(form, "Data da execução"),
                                        typedText(form, "Horímetro da execução")};
                 },
                 [](FailedSave &t) {
                     // The seeded record has lastIndex 250 and is left out; the new one is stored
                     // under the chosen step, 750.
                     return t.documentsOf(
                         "customerData/b1/maintHist",
                         [](const RecordMap &d) { return d.value("lastIndex") != Value(250); },
                         [](const RecordMap &d) {
                             // The reading is stored as a decimal number, so 1001 typed in the
                             // form comes back as "1001.0", while 912.5 in the case before reads
                             // the same in both places.
                             return d.value("lastIndex").displayText() + " "
                                    + qv::Clock::localFromMs(d.value("lastDate").toInt()).toString("dd/MM/yyyy") + " "
                                    + d.value("lastHourm").displayText();
                         });
                 },
                 {"Lista Completa", "Preventiva de 750 h", "18/03/2025", "1001"},
                 {"750 18/03/2025 1001.0"}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
