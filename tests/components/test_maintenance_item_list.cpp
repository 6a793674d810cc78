/*
 * Tests the grouped list of maintenance items together with the dialog that adds and edits them.
 * Input goes through the widgets as a user would give it, and the results are read both from the
 * list's data and from the tiles it draws. The fixture fixes the clock, because new items take
 * their key from the current time. A recurring theme is the difference between the full rebuild,
 * after a new item or an import, and the quick one after an edit or a removal, which order and
 * fill the groups differently. Helpers look tiles up afresh on each call, so pointers from before
 * a rebuild are not reused.
 */
#include "components/view_test_support.h"

#include "components/custom_select.h"
#include "components/maintenance_item_dialog.h"
#include "components/maintenance_item_list.h"

#include <qv/clock.h>
#include <qv/json.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

// Readable failure output.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
namespace qv {
// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to live in the
// namespace of Value, while the one for QString, a global class, stands outside.
inline void PrintTo(const Value &v, std::ostream *os)
{
    *os << qv::toJson(v).toStdString();
}
} // namespace qv

using qv::RecordMap;
using qv::Value;
using viewtest::HostWindow;
namespace Keys = MaintenanceItemKeys;

namespace {

// The position in the text is the component's number: Motor is 0, Transmissão 1, Hidráulico 2. The
// last semicolon closes the list and adds no fourth entry that the tests count on. t2 is known but
// has no components.
const RecordMap kComponentLists{{"t1", "Motor;Transmissão;Hidráulico;"}, {"t2", ""}};

// The component is stored twice, as a number and as text. Nothing here checks that the two agree,
// which lets a test build an item whose number lies outside the list.
RecordMap item(const char *tempID, const char *description, qint64 component, const char *compStr, qint64 interval,
               const char *partNumber = "", const char *quantity = "")
{
    return RecordMap{{Keys::description, description}, {Keys::component, component}, {Keys::interval, interval},
                     {Keys::partNumber, partNumber},   {Keys::quantity, quantity},   {Keys::tempID, tempID},
                     {Keys::compStr, compStr}};
}

// The map key is taken from the record's own tempID, so key and record cannot disagree.
RecordMap itemMap(std::initializer_list<RecordMap> items)
{
    RecordMap map;
    for (const RecordMap &i : items)
        map.insert(i.value(Keys::tempID).toString(), i);
    return map;
}

struct ListFixture : ::testing::Test
{
    // Both key tests depend on this exact value: the first new item becomes "1741575600123".
    void SetUp() override { qv::Clock::setFixedNow(1741575600123); }
    // The fixed time is global state and would otherwise leak into tests that run later.
    void TearDown() override { qv::Clock::reset(); }

    // The type text is "id;name", and the id before the semicolon selects the entry of
    // kComponentLists. An id such as "0" has no entry there.
    MaintenanceItemList *place(const RecordMap &items, const QString &type = "t1;Trator", bool readOnly = false)
    {
        list = host.place(new MaintenanceItemList(items, type, kComponentLists, true, readOnly));
        return list;
    }

    // The group tiles as drawn, in list order.
    QList<QWidget *> groupTiles() const
    {
        QApplication::processEvents();
        QList<QWidget *> out;
        // Layout entries without a widget, such as spacers, are skipped.
        for (int i = 0; i < list->layout()->count(); ++i)
            if (QWidget *w = list->layout()->itemAt(i)->widget())
                out << w;
        return out;
    }
    QStringList groupTitles() const
    {
        QStringList out;
        for (QWidget *tile : groupTiles())
            out << tile->findChild<QLabel *>("revisionGroupTitle")->text();
        return out;
    }
    // Returns null when no group has this interval. toggle(), shownItems() and button() use the
    // result unchecked, so they must be given an interval that exists.
    QWidget *groupTile(qint64 interval) const
    {
        for (QWidget *tile : groupTiles())
            if (tile->property("interval").toLongLong() == interval)
                return tile;
        return nullptr;
    }
    void toggle(qint64 interval) const
    {
        QTest::mouseClick(groupTile(interval)->findChild<QWidget *>("revisionGroupHeader"), Qt::LeftButton);
        QApplication::processEvents();
    }
    // The item tiles shown in a group, by description and detail.
    QStringList shownItems(qint64 interval) const
    {
        QStringList out;
        for (QWidget *t : groupTile(interval)->findChildren<QWidget *>("maintenanceItemTile")) {
            // isVisibleTo asks about visibility relative to the list, so tiles of a collapsed
            // group are left out regardless of the state of the window around the list.
            if (!t->isVisibleTo(list))
                continue;
            const QString detail = t->findChild<QLabel *>("itemDetail")->text();
            // The detail is appended without a separator because its label brings its own leading
            // space: "Filtro de óleo" and " (2 - AB12)". It is empty for an item with neither
            // quantity nor part number.
            out << t->findChild<QLabel *>("itemDescription")->text() + detail + " / "
                       + t->findChild<QLabel *>("itemComponent")->text();
        }
        return out;
    }
    // Null means that the item is not in the group or that its tile lacks this button; the
    // read-only test relies on the second meaning.
    QToolButton *button(qint64 interval, const QString &tempID, const char *name) const
    {
        for (QWidget *t : groupTile(interval)->findChildren<QWidget *>("maintenanceItemTile"))
            if (t->property("tempID").toString() == tempID)
                return t->findChild<QToolButton *>(name);
        return nullptr;
    }

    HostWindow host;
    MaintenanceItemList *list = nullptr;
};

CustomForm *field(CardDialog *dialog, const QString &name)
{
    for (auto *f : dialog->findChildren<CustomForm *>())
        if (f->nameField() == name)
            return f;
    return nullptr;
}

void type(CardDialog *dialog, const QString &name, const QString &text)
{
    QLineEdit *edit = field(dialog, name)->lineEdit();
    // Selecting everything and pressing Delete clears the old text first, so typing an empty
    // string leaves the field empty.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // Key by key, as typed; characters outside ASCII arrive as key events that carry only their text.
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(edit, char(c.unicode()));
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
        }
    }
}

void save(CardDialog *dialog)
{
    QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    QApplication::processEvents();
}

// The select opens its options in a second dialog above the form. The wait at the end matters
// because the label changes only after that dialog has closed with its answer. A failed ASSERT
// leaves just this helper.
void pickComponent(CardDialog *dialog, const QString &label)
{
    QTest::mouseClick(dialog->findChild<CustomSelectList *>(), Qt::LeftButton);
    CardDialog *options = viewtest::waitForDialog();
    ASSERT_NE(options, dialog);
    for (auto *b : options->findChildren<QPushButton *>("selectOption"))
        if (b->text() == label)
            QTest::mouseClick(b, Qt::LeftButton);
    auto *select = dialog->findChild<CustomSelectList *>();
    ASSERT_TRUE(qvtest::waitUntil([&] { return select->currentLabelSelect() == label; }));
}

TEST_F(ListFixture, GroupsWithTitlesSubtitlesAndCollapsedItems)
{
    // The line break inside the part number is deliberate: it must vanish in the tile, so "AB\n12"
    // is shown as "AB12".
    place(itemMap({item("1", "Filtro de óleo", 0, "Motor", 250, "AB\n12", "2"), item("2", "Filtro de ar", 0, "Motor", 500)}));
    EXPECT_EQ(groupTitles(), (QStringList{"Preventiva de 250 horas", "Preventiva de 500 horas"}));
    EXPECT_EQ(groupTile(250)->findChild<QLabel *>("revisionGroupSubtitle")->text(), "250 horas ou 180 dias");
    EXPECT_EQ(groupTile(500)->findChild<QLabel *>("revisionGroupSubtitle")->text(), "500 horas ou 180 dias");
    EXPECT_TRUE(shownItems(500).isEmpty());

    toggle(500);
    // The 250 h item is listed in the 500 h group as well, since the longer service includes the
    // shorter one. Its own group still exists beside it.
    EXPECT_EQ(shownItems(500), (QStringList{"Filtro de óleo (2 - AB12) / Motor", "Filtro de ar / Motor"}));
    toggle(500);
    EXPECT_TRUE(shownItems(500).isEmpty());
}

TEST_F(ListFixture, EmptyItemMapShowsNoGroup)
{
    place({});
    EXPECT_TRUE(groupTiles().isEmpty());
}

TEST_F(ListFixture, TypeWithoutComponentsShowsTheIncompleteNotice)
{
    // Two ways to have no components: t2 has an empty list, and "0" is not among the lists at all.
    // Both must lead to the same notice.
    for (const QString &typeText : {QStringLiteral("t2;Rolo"), QStringLiteral("0;Nenhuma opção disponível")}) {
        place(itemMap({item("1", "Filtro", 0, "Motor", 250)}), typeText);
        list->newItem();
        CardDialog *notice = viewtest::waitForDialog();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->objectName(), "incompleteTypeDialog");
        EXPECT_EQ(notice->findChild<QLabel *>("placeholderTitle")->text(), "Cadastro incompleto");
        EXPECT_EQ(notice->findChild<QLabel *>("placeholderText")->text(),
                  "Vá em \"Conta\" e \"Tipo de equipamentos\" para completar o cadastro\n"
                  "de componentes para este tipo de equipamento.");
        QTest::mouseClick(notice->findChild<QPushButton *>(), Qt::LeftButton);
        ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
        // The edit button does nothing then, and the items stay listed.
        toggle(250);
        // The group was opened first so that the click lands on a visible tile.
        QTest::mouseClick(button(250, "1", "editItemButton"), Qt::LeftButton);
        qvtest::waitIdle();
        EXPECT_EQ(CardDialog::topmost(), nullptr);
        EXPECT_EQ(list->items().size(), 1);
    }
}

TEST_F(ListFixture, NewItemIsStoredWithTheClocksKeyAndAFullRebuild)
{
    place(itemMap({item("1", "Filtro de ar", 0, "Motor", 500)}));
    QSignalSpy changed(list, &MaintenanceItemList::itemsChanged);
    list->newItem();
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_EQ(dialog->objectName(), "maintenanceItemDialog");
    // The first component is preselected.
    EXPECT_EQ(dialog->findChild<CustomSelectList *>()->currentLabelSelect(), "Motor");
    type(dialog, Keys::description, "Óleo da transmissão");
    pickComponent(dialog, "Transmissão");
    type(dialog, Keys::interval, "250");
    type(dialog, Keys::partNumber, "OT-9");
    type(dialog, Keys::quantity, "4 L");
    save(dialog);
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return changed.count() == 1; }));

    EXPECT_EQ(list->items().keys(), (QStringList{"1", "1741575600123"}));
    // The whole record is compared, so the component number 1 and its text must both have followed
    // the pick, and the key must appear in the record's tempID too.
    EXPECT_EQ(list->items().value("1741575600123"),
              Value(item("1741575600123", "Óleo da transmissão", 1, "Transmissão", 250, "OT-9", "4 L")));
    // The stored order begins with the 500 h item, yet the 250 h group comes first: a full rebuild
    // sorts the groups by interval.
    EXPECT_EQ(groupTitles(), (QStringList{"Preventiva de 250 horas", "Preventiva de 500 horas"}));
    toggle(250);
    EXPECT_EQ(shownItems(250), QStringList{"Óleo da transmissão (4 L - OT-9) / Transmissão"});
}

TEST_F(ListFixture, SecondItemInTheSameMillisecondGetsItsOwnKey)
{
    place({});
    // The clock stands still, so both items ask for the same key; the second has to move on to the
    // next free number, 1741575600124, instead of replacing the first.
    for (const char *description : {"Primeiro", "Segundo"}) {
        list->newItem();
        CardDialog *dialog = viewtest::waitForDialog();
        type(dialog, Keys::description, description);
        type(dialog, Keys::interval, "250");
        save(dialog);
        ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
    }
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->items().size() == 2; }));
    EXPECT_EQ(list->items().keys(), (QStringList{"1741575600123", "1741575600124"}));
}

TEST_F(ListFixture, IntervalThatIsNoWholeNumberShowsTheMessageAndKeepsTheDialog)
{
    place({});
    list->newItem();
    CardDialog *dialog = viewtest::waitForDialog();
    type(dialog, Keys::description, "Graxa");
    // The first text ends in the letter O, not a zero; the second is a number but not a whole one;
    // the last leaves the field empty.
    for (const QString &interval : {QStringLiteral("25O"), QStringLiteral("250.5"), QString()}) {
        type(dialog, Keys::interval, interval);
        save(dialog);
        CardDialog *message = viewtest::waitForDialog();
        ASSERT_NE(message, dialog);
        EXPECT_EQ(message->findChild<QLabel *>("placeholderTitle")->text(), "Preenchimento incorreto");
        EXPECT_EQ(message->findChild<QLabel *>("placeholderText")->text(),
                  "O campo \"intervalo de troca\" não é um preenchimento válido.");
        QTest::mouseClick(message->findChild<QPushButton *>(), Qt::LeftButton);
        // Closing the message must bring the form back on top with its contents kept, so the user
        // can correct the interval without starting again.
        ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() == dialog; }));
        EXPECT_EQ(field(dialog, Keys::description)->lineEdit()->text(), "Graxa");
    }
    // Under the interval only the required-field message, never a second one about numbers.
    EXPECT_EQ(field(dialog, Keys::interval)->errorText(), "Campo Intervalo de troca (h) obrigatório");

    // A missing description with a whole interval: only the field message.
    type(dialog, Keys::description, "");
    type(dialog, Keys::interval, "250");
    save(dialog);
    // Waiting until idle gives a wrongly opened message time to appear before the next line says
    // that there is none.
    qvtest::waitIdle();
    EXPECT_EQ(CardDialog::topmost(), dialog);
    EXPECT_EQ(field(dialog, Keys::description)->errorText(), "Campo Descrição do item obrigatório");
    // The optional fields are never required.
    EXPECT_TRUE(field(dialog, Keys::partNumber)->errorText().isEmpty());

    // Leaving with the back button after several failed saves must store nothing.
    QTest::mouseClick(dialog->findChild<QPushButton *>("voltarButton"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
    qvtest::waitIdle();
    EXPECT_TRUE(list->items().isEmpty());
}

TEST_F(ListFixture, EditKeepsKeyAndPlaceWithAQuickRebuild)
{
    // Without part numbers the full rebuild leaves the 250 h item out of the longer groups.
    place(itemMap({item("a", "Graxa", 0, "Motor", 250), item("b", "Óleo", 0, "Motor", 500),
                   item("c", "Correia", 1, "Transmissão", 1000, "C1")}));
    // The item of 500 h has no part number either and still appears under 1000 h, so the exception
    // concerns the 250 h item.
    EXPECT_EQ(list->groups(), (RevisionGroups{{250, {"a"}}, {500, {"b"}}, {1000, {"b", "c"}}}));

    toggle(1000);
    QTest::mouseClick(button(1000, "c", "editItemButton"), Qt::LeftButton);
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(field(dialog, Keys::description)->lineEdit()->text(), "Correia");
    EXPECT_EQ(field(dialog, Keys::interval)->lineEdit()->text(), "1000");
    EXPECT_EQ(field(dialog, Keys::partNumber)->lineEdit()->text(), "C1");
    EXPECT_EQ(dialog->findChild<CustomSelectList *>()->currentLabelSelect(), "Transmissão");
    // 750 is chosen because it is no multiple of 500. The 500 h item still joins that group below,
    // so membership goes by the shorter interval and not by divisibility.
    type(dialog, Keys::interval, "750");
    save(dialog);
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->items().value("c")[Keys::interval] == Value(750); }));

    // The edit replaces the record under its old key, so "c" keeps its place at the end.
    EXPECT_EQ(list->items().keys(), (QStringList{"a", "b", "c"}));
    // Quick rebuild: groups in first-occurrence order and no part-number rule.
    EXPECT_EQ(list->groups(), (RevisionGroups{{250, {"a"}}, {500, {"a", "b"}}, {750, {"a", "b", "c"}}}));
}

TEST_F(ListFixture, EditingAnItemPastTheComponentListKeepsItsComponentText)
{
    // Component 7 lies beyond the three entries of t1, which are numbered 0 to 2, so its text can
    // come only from the item itself.
    place(itemMap({item("x", "Alternador", 7, "Elétrica", 500)}));
    toggle(500);
    QTest::mouseClick(button(500, "x", "editItemButton"), Qt::LeftButton);
    CardDialog *dialog = viewtest::waitForDialog();
    EXPECT_EQ(dialog->findChild<CustomSelectList *>()->currentLabelSelect(), "Elétrica");
    type(dialog, Keys::description, "Alternador revisado");
    save(dialog);
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->items().value("x")[Keys::description] == Value("Alternador revisado"); }));
    EXPECT_EQ(list->items().value("x")[Keys::compStr], Value("Elétrica"));
    // Saving without touching the select must not reset the number to one that the list knows.
    EXPECT_EQ(list->items().value("x")[Keys::component], Value(7));

    // Picking a component of the list takes its label.
    toggle(500);
    QTest::mouseClick(button(500, "x", "editItemButton"), Qt::LeftButton);
    dialog = viewtest::waitForDialog();
    // A real choice replaces both parts: Hidráulico is the third entry, so the number becomes 2.
    pickComponent(dialog, "Hidráulico");
    save(dialog);
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->items().value("x")[Keys::compStr] == Value("Hidráulico"); }));
    EXPECT_EQ(list->items().value("x")[Keys::component], Value(2));
}

TEST_F(ListFixture, RemoveLeavesAtOnceAndGroupsFollowTheItemOrder)
{
    // The intervals are out of order on purpose, so that sorted groups and groups in item order
    // give different titles.
    place(itemMap({item("a", "Filtro", 0, "Motor", 750), item("b", "Correia", 0, "Motor", 1000, "B"),
                   item("c", "Graxa", 0, "Motor", 250, "C"), item("d", "Óleo", 0, "Motor", 500, "D")}));
    QSignalSpy changed(list, &MaintenanceItemList::itemsChanged);
    toggle(750);
    QTest::mouseClick(button(750, "a", "removeItemButton"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return changed.count() == 1; }));
    // No dialog is open after the change, so the removal asked for no confirmation.
    EXPECT_EQ(CardDialog::topmost(), nullptr);
    EXPECT_EQ(list->items().keys(), (QStringList{"b", "c", "d"}));
    // The remaining items b, c and d have 1000, 250 and 500 h, and the titles keep that order; a
    // sorted rebuild would begin with 250.
    EXPECT_EQ(groupTitles(), (QStringList{"Preventiva de 1000 horas", "Preventiva de 250 horas", "Preventiva de 500 horas"}));
}

TEST_F(ListFixture, ReadOnlyTilesHaveNoButtons)
{
    place(itemMap({item("a", "Filtro", 0, "Motor", 250)}), "t1;Trator", true);
    toggle(250);
    EXPECT_EQ(shownItems(250), QStringList{"Filtro / Motor"});
    // The tile itself was found above by its text, so null here means that the button is missing
    // and not the item.
    EXPECT_EQ(button(250, "a", "editItemButton"), nullptr);
    EXPECT_EQ(button(250, "a", "removeItemButton"), nullptr);
}

TEST_F(ListFixture, ImportReplacesTheItemsWithAFullRebuild)
{
    place(itemMap({item("a", "Filtro", 0, "Motor", 250)}));
    list->replaceItems(itemMap({item("m1", "Graxa", 0, "Motor", 250), item("m2", "Óleo", 0, "Motor", 500)}));
    // Item a is gone, so the import replaces and does not merge. The 250 h item without a part
    // number stays out of the 500 h group, which marks the full rebuild; a quick one would list it
    // there too.
    EXPECT_EQ(list->groups(), (RevisionGroups{{250, {"m1"}}, {500, {"m2"}}}));
    EXPECT_EQ(groupTitles(), (QStringList{"Preventiva de 250 horas", "Preventiva de 500 horas"}));
}

TEST(MaintenanceItemDialog, FieldsOfTheDialog)
{
    // The spec covers just three fields, with the keys giving their order. Part number and
    // quantity, which the dialog tests also fill in, are not part of it.
    const RegisterFormSpec spec = maintenanceItemFormSpec({"Motor", "Cabine"});
    ASSERT_EQ(spec.keys(), (QList<int>{0, 1, 2}));
    EXPECT_EQ(spec[0].nameField, "Descrição do item");
    EXPECT_EQ(spec[0].typeDataBase, "String");
    EXPECT_EQ(spec[1].nameField, "Componente");
    EXPECT_EQ(spec[1].type, "CustomSelectList");
    // The option ids are the positions in the component list, so two components give 0 and 1,
    // matching the number stored in an item.
    EXPECT_EQ(spec[1].optionIdList, (qv::ValueList{0, 1}));
    EXPECT_EQ(spec[2].nameField, "Intervalo de troca (h)");
    EXPECT_EQ(spec[2].typeDataBase, "int");
    EXPECT_EQ(spec[2].typeData, KeyboardType::Number);
}

} // namespace
