/*
 * Checks how a table's columns are kept as "index;name;code" keys in the element's list, and how
 * the column dialog collects a new or edited column. The first tests call the static functions of
 * ColumnTableManager directly on a table taken from the palette, and read the keys and values
 * back. The later ones open the dialog over a real window, act on its widgets with simulated
 * input, and read what the save callback received into `saved`. The dialog only hands over name,
 * code and options; storing them takes a separate call to addNewColumn, which some tests make to
 * follow the value into the table.
 */
#include "screens/logTecnico/components/column_table_manager.h"
#include "screens/logTecnico/log_functions/toolbox_data.h"

#include "components/custom_elements_ui_dialogs.h"
#include "functions/test_read_win_store.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;

namespace {

// The account, the "bid" preference and the store paths all use this one id, so the signed-in user
// and the equipment entries belong to the same customer.
const QString kCustomer = QStringLiteral("cli-columns");

// Builds the settings anew from the palette's map on every call. The functions under test change
// the list through the config pointer, which is why a const widget can still gain and lose
// columns.
DraggableWidget tableFromCatalogue()
{
    // The table is found by its place, seventh in the first group, so reordering the palette
    // breaks every test here.
    const ToolRecord &tool = ToolboxData::toolBox().group(0)->tools[6];
    return DraggableWidget({0, 0}, tool.size, [] {}, ElementConfig::fromMap(tool.config), tool.label, tool.icon,
                           tool.minSize);
}

// The keys come in the map's stored order, which the order checks below depend on; settings
// without a list give no keys.
QStringList keys(const DraggableWidget &table)
{
    return table.config()->list.value_or(RecordMap()).keys();
}

// Needs settings that have a list, since the optional is dereferenced without a check.
QString valueOf(const DraggableWidget &table, const QString &key)
{
    return table.config()->list->value(key).toString();
}

// The palette table starts with columns 0 to 2, so the next one gets index 3. A column without
// options stores its own code as its value, here "num".
TEST(ColumnTable, AddingAppendsTheNextIndex)
{
    const DraggableWidget table = tableFromCatalogue();
    EXPECT_EQ(keys(table), (QStringList{"0;Coluna 1;text", "1;Coluna 2;date", "2;Coluna 3;list"}));
    EXPECT_EQ(valueOf(table, "2;Coluna 3;list"), "item1;item2;item3");
    ColumnTableManager::addNewColumn("Quantidade", ColumnTableManager::typeToCode("Número"), std::nullopt, table);
    EXPECT_EQ(keys(table).last(), "3;Quantidade;num");
    EXPECT_EQ(valueOf(table, "3;Quantidade;num"), "num");
}

// Options are joined with ";", and a single one gets a trailing ";" so that it differs from the
// bare code that stands for no options. Thus {"Sim"} becomes "Sim;", {"Sim", "Não"} becomes
// "Sim;Não" and an empty list becomes "list"; optionsOf reads each form back.
TEST(ColumnTable, ListValuesKeepASemicolon)
{
    const DraggableWidget table = tableFromCatalogue();
    ColumnTableManager::addNewColumn("Um", "list", QStringList{"Sim"}, table);
    ColumnTableManager::addNewColumn("Dois", "list", QStringList{"Sim", "Não"}, table);
    ColumnTableManager::addNewColumn("Nenhum", "list", QStringList{}, table);
    EXPECT_EQ(valueOf(table, "3;Um;list"), "Sim;");
    EXPECT_EQ(valueOf(table, "4;Dois;list"), "Sim;Não");
    EXPECT_EQ(valueOf(table, "5;Nenhum;list"), "list");
    EXPECT_EQ(ColumnTableManager::optionsOf("list", "Sim;"), QStringList{"Sim"});
    EXPECT_EQ(ColumnTableManager::optionsOf("list", "Sim;Não"), (QStringList{"Sim", "Não"}));
    EXPECT_TRUE(ColumnTableManager::optionsOf("list", "list").isEmpty());
    EXPECT_TRUE(ColumnTableManager::optionsOf("num", "num").isEmpty());

    // Going from two options to one must bring the trailing ";" back, so an update has to write
    // values by the same rule as an addition.
    ColumnTableManager::updateColumn(4, "Dois", "list", QStringList{"Não"}, table);
    EXPECT_EQ(valueOf(table, "4;Dois;list"), "Não;");
}

TEST(ColumnTable, DeletingEverythingThenAddingStartsAtZero)
{
    const DraggableWidget table = tableFromCatalogue();
    // The list is emptied but still present; renumbering must cope with no keys, and the next
    // column then starts again at 0.
    table.config()->list->clear();
    ColumnTableManager::reorderColumnsAfterDeletion(table);
    ColumnTableManager::addNewColumn("Hora", "time", std::nullopt, table);
    EXPECT_EQ(keys(table), QStringList{"0;Hora;time"});
    // The name is part of the key, so a rename has to replace the key; the old one must not stay
    // beside it.
    ColumnTableManager::updateColumn(0, "Hora de início", "time", std::nullopt, table);
    EXPECT_EQ(keys(table), QStringList{"0;Hora de início;time"});
}

// Stored order and index order can differ. An update puts the column at the position equal to its
// index, while renumbering after a deletion sorts by index first.
TEST(ColumnTable, EditingMovesTheColumnToItsIndexAndDeletingRenumbersInIndexOrder)
{
    const DraggableWidget table = tableFromCatalogue();
    // Dragged into the index order 2, 0, 1 by the settings dialog.
    RecordMap moved;
    // The map keeps the order of insertion, so this loop fixes the stored order as 2, 0, 1.
    for (const QString &key :
         {QStringLiteral("2;Coluna 3;list"), QStringLiteral("0;Coluna 1;text"), QStringLiteral("1;Coluna 2;date")})
        moved.insert(key, table.config()->list->value(key));
    table.config()->list = moved;

    // Taking column 1 out leaves 2, 0; putting it back at position 1 gives 2, 1, 0.
    ColumnTableManager::updateColumn(1, "Data", "date", std::nullopt, table);
    EXPECT_EQ(keys(table), (QStringList{"2;Coluna 3;list", "1;Data;date", "0;Coluna 1;text"}));

    // What remains is stored as 1, 0. Renumbering by stored position would swap the two names;
    // going by index keeps "Coluna 1" at 0 and "Data" at 1.
    table.config()->list->remove("2;Coluna 3;list");
    ColumnTableManager::reorderColumnsAfterDeletion(table);
    EXPECT_EQ(keys(table), (QStringList{"0;Coluna 1;text", "1;Data;date"}));
    EXPECT_EQ(valueOf(table, "1;Data;date"), "date");
}

// With column 0 gone, 1 and 2 become 0 and 1. Only the index part of a key may change, and the
// value has to follow its column to the new key.
TEST(ColumnTable, RenumberingKeepsNamesCodesAndValues)
{
    const DraggableWidget table = tableFromCatalogue();
    table.config()->list->remove("0;Coluna 1;text");
    ColumnTableManager::reorderColumnsAfterDeletion(table);
    EXPECT_EQ(keys(table), (QStringList{"0;Coluna 2;date", "1;Coluna 3;list"}));
    EXPECT_EQ(valueOf(table, "1;Coluna 3;list"), "item1;item2;item3");
}

// The five built-in types have short codes, while any other name, such as "Equipamento", stands
// for itself in both directions.
TEST(ColumnTable, TypesAndCodes)
{
    const QList<std::pair<QString, QString>> pairs = {
        {"Texto Livre", "text"}, {"Número", "num"}, {"Data", "date"}, {"Lista", "list"}, {"Hora", "time"},
        {"Equipamento", "Equipamento"}};
    for (const auto &[type, code] : pairs) {
        EXPECT_EQ(ColumnTableManager::typeToCode(type), code);
        EXPECT_EQ(ColumnTableManager::codeToType(code), type);
    }
    // "Lista" has a short code like the others but does not count as basic. refusalOf returns the
    // reason as text, so an empty result means the name is accepted.
    EXPECT_TRUE(ColumnTableManager::isBasicType("Hora"));
    EXPECT_FALSE(ColumnTableManager::isBasicType("Lista"));
    EXPECT_FALSE(ColumnTableManager::refusalOf("a;b").isEmpty());
    EXPECT_TRUE(ColumnTableManager::refusalOf("a b").isEmpty());
}

// --- the dialog

class ColumnDialog : public ::testing::Test
{
protected:
    // The account is added once for the suite; its email is static so that SetUp can sign in again
    // before each test.
    static void SetUpTestSuite()
    {
        auto &s = readtest::store();
        s_email = s.addAccount(QStringLiteral("uid-columns"), readtest::account(kCustomer, 0, QStringLiteral("0")));
    }

    void SetUp() override
    {
        readtest::store().signIn(s_email);
        UserPreferences::instance().clear();
        UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
        // The customer's node is emptied before the two active equipment entries are written;
        // their control values are the options the global field test expects.
        readtest::store().set(QStringLiteral("customer/") + kCustomer, Value());
        readtest::store().set(QStringLiteral("customer/") + kCustomer + QStringLiteral("/equipament"),
                              RecordMap{{"ab1", RecordMap{{"control", "AB-1"}, {"active", true}}},
                                        {"cd2", RecordMap{{"control", "CD-2"}, {"active", true}}}});
        window.resize(1000, 700);
        window.show();
    }

    // Closes a dialog that a test left open and lets pending work finish while the manager, table
    // and window still exist.
    void TearDown() override
    {
        if (CardDialog *d = manager.openDialog())
            d->closeWith(QStringLiteral("Cancel"));
        qvtest::waitIdle();
    }

    // The form on view: the newest one (a redrawn form lingers until its deletion comes round).
    QWidget *form() const
    {
        if (!manager.openDialog())
            return nullptr;
        // Qt lists children in the order they were added, so the last match is the newest form.
        const QList<QWidget *> forms = manager.openDialog()->findChildren<QWidget *>("columnForm");
        return forms.isEmpty() ? nullptr : forms.last();
    }

    // Polls for the combo, because it need not be there at the moment the dialog is opened.
    QComboBox *combo()
    {
        EXPECT_TRUE(qvtest::waitUntil([&] { return form() && form()->findChild<QComboBox *>("typeCombo"); }));
        return form()->findChild<QComboBox *>("typeCombo");
    }

    // Picks a type as a user would and waits until the manager reports it. The form may be redrawn
    // on the way, so callers must look its widgets up again afterwards.
    void choose(const QString &type)
    {
        QComboBox *c = combo();
        const int index = c->findText(type);
        ASSERT_GE(index, 0) << type.toStdString();
        c->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so
        // it is emitted by hand.
        emit c->activated(index);
        ASSERT_TRUE(qvtest::waitUntil([&] { return form() && manager.selectedType() == type; }));
        qvtest::waitIdle();
    }

    // Reads the labels on view rather than the manager's list, so it also proves that the form was
    // redrawn.
    QStringList shownOptions() const
    {
        QStringList out;
        for (const QLabel *l : form()->findChildren<QLabel *>("optionText"))
            out << l->text();
        return out;
    }

    void addOption(const QString &text)
    {
        QLineEdit *field = form()->findChild<QLineEdit *>("optionField");
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
        qvtest::waitIdle();
    }

    void save() { QTest::mouseClick(manager.openDialog()->findChild<QPushButton *>("Salvar"), Qt::LeftButton); }

    struct Saved
    {
        QString name, code;
        // Stays without a value for types that have no options, which is different from an empty
        // list.
        std::optional<QStringList> options;
    };

    // Members are destroyed in reverse order, so the manager goes before the table it was made
    // from and before the window.
    QWidget window;
    DraggableWidget table = tableFromCatalogue();
    ColumnTableManager manager{table};
    // Empty until the callback runs, so a test can tell a refused save from an accepted one.
    std::optional<Saved> saved;
    ColumnTableManager::SaveCallback onSave = [this](const QString &n, const QString &c,
                                                     const std::optional<QStringList> &o) { saved = Saved{n, c, o}; };
    static QString s_email;
};

QString ColumnDialog::s_email;

TEST_F(ColumnDialog, ANameIsRequiredAndASemicolonIsRefused)
{
    manager.showAddColumnModal(&window, onSave);
    ASSERT_TRUE(qvtest::waitUntil([&] { return form() != nullptr; }));
    EXPECT_EQ(manager.openDialog()->findChild<QLabel *>("dialogTitle")->text(), "Adicionar Coluna");
    // The name is still empty, so this save must be refused with a message and the dialog must
    // stay open for the next attempts.
    save();
    EXPECT_FALSE(saved);
    EXPECT_EQ(form()->findChild<QLabel *>("fieldError")->text(), "Este campo é obrigatório");
    QLineEdit *name = form()->findChild<QLineEdit *>("nameField");
    EXPECT_EQ(name->placeholderText(), "Digite o nome do preenchimento");
    name->setText("Peso;num");
    save();
    EXPECT_FALSE(saved) << "a \";\" would split the stored key";
    EXPECT_TRUE(form()->findChild<QLabel *>("fieldError")->text().contains(";"));
    name->setText(" Peso ");
    save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, " Peso ") << "kept as typed";
    EXPECT_EQ(saved->code, "text");
    EXPECT_FALSE(saved->options);
}

TEST_F(ColumnDialog, AListColumnCollectsTypedOptions)
{
    manager.showAddColumnModal(&window, onSave);
    QStringList entries;
    for (int i = 0; i < combo()->count(); ++i)
        entries << combo()->itemText(i);
    // The built-in types come first, then the global fields from entry 6 on; entry 5 is left out
    // of both checks.
    EXPECT_EQ(entries.mid(0, 5), (QStringList{"Texto Livre", "Número", "Lista", "Hora", "Data"}));
    EXPECT_EQ(entries.mid(6, 5), (QStringList{"Usuário", "Setor do Usuário", "Equipamento", "Tipo de Equipamento",
                                              "Cerca Geográfica"}));
    choose("Lista");
    form()->findChild<QLineEdit *>("nameField")->setText("Condição");
    addOption("Boa");
    addOption("");
    addOption("Ruim;Péssima");
    addOption("Boa");
    EXPECT_EQ(shownOptions(), (QStringList{"Boa", "Boa"})) << "empty and \";\" refused, repeats accepted";
    // Of the two equal options only the one in the clicked row may go, which leaves a single "Boa"
    // before "Ruim" is added.
    QTest::mouseClick(form()->findChildren<QToolButton *>("deleteOption").at(0), Qt::LeftButton);
    qvtest::waitIdle();
    addOption("Ruim");
    EXPECT_EQ(shownOptions(), (QStringList{"Boa", "Ruim"}));
    save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->code, "list");
    EXPECT_EQ(saved->options, (QStringList{"Boa", "Ruim"}));
    ColumnTableManager::addNewColumn(saved->name, saved->code, saved->options, table);
    EXPECT_EQ(valueOf(table, "3;Condição;list"), "Boa;Ruim");
}

// For a global field the options come from the customer's data, here the control values of the
// equipment, and the name is the field's own. Both are locked, and name and code end up equal in
// the key.
TEST_F(ColumnDialog, AGlobalFieldBringsItsOptionsAndName)
{
    manager.showAddColumnModal(&window, onSave);
    choose("Equipamento");
    QLineEdit *name = form()->findChild<QLineEdit *>("nameField");
    EXPECT_EQ(name->text(), "Equipamento");
    EXPECT_TRUE(name->isReadOnly());
    EXPECT_TRUE(form()->findChild<QLineEdit *>("optionField")->isReadOnly());
    EXPECT_EQ(form()->findChildren<QToolButton *>("deleteOption").size(), 0);
    EXPECT_EQ(shownOptions(), (QStringList{"AB-1", "CD-2"}));
    save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->code, "Equipamento");
    ColumnTableManager::addNewColumn(saved->name, saved->code, saved->options, table);
    EXPECT_EQ(valueOf(table, "3;Equipamento;Equipamento"), "AB-1;CD-2");
}

// The target counts places in the list before the row is removed, so a move down lands one lower
// than the number given. For 0 to 2, removing A leaves B, C and A goes in at 1, giving B, A, C.
// Moves 1 to 1 and 1 to 2 both change nothing, and a source outside the list, such as 5, is
// ignored.
TEST_F(ColumnDialog, OptionsMoveToThePlaceCountedBeforeTheRowIsTakenOut)
{
    const QList<std::tuple<int, int, QStringList>> cases = {
        {0, 2, {"B", "A", "C"}}, {0, 3, {"B", "C", "A"}}, {2, 0, {"C", "A", "B"}},
        {1, 1, {"A", "B", "C"}}, {1, 2, {"A", "B", "C"}}, {5, 0, {"A", "B", "C"}}};
    for (const auto &[from, to, order] : cases) {
        manager.showEditColumnModal(&window, "Letras", "list", QStringList{"A", "B", "C"}, onSave);
        manager.moveOption(from, to);
        EXPECT_EQ(manager.options(), order) << from << " to " << to;
        manager.openDialog()->closeWith(QStringLiteral("Cancel"));
        qvtest::waitIdle();
    }
    manager.showEditColumnModal(&window, "Letras", "list", QStringList{"A", "B", "C"}, onSave);
    manager.moveOption(0, 3);
    // The save must deliver the moved order, not the one the dialog was opened with.
    save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->options, (QStringList{"B", "C", "A"}));
}

TEST_F(ColumnDialog, EditingStartsFromTheColumnAndLeavingChangesNothing)
{
    manager.showEditColumnModal(&window, "Situação", "list", QStringList{"A", "B"}, onSave);
    ASSERT_NE(combo(), nullptr);
    EXPECT_EQ(manager.openDialog()->findChild<QLabel *>("dialogTitle")->text(), "Editar Coluna");
    EXPECT_EQ(combo()->currentText(), "Lista");
    EXPECT_EQ(form()->findChild<QLineEdit *>("nameField")->text(), "Situação");
    EXPECT_EQ(shownOptions(), (QStringList{"A", "B"}));
    QTest::mouseClick(manager.openDialog()->findChild<QPushButton *>("Sair"), Qt::LeftButton);
    qvtest::waitIdle();
    EXPECT_FALSE(saved);
    // After leaving, the dialog may already be deleted or just hidden; either counts as closed.
    EXPECT_TRUE(!manager.openDialog() || !manager.openDialog()->isVisible());
}

// "Frotas" is not among the fields on offer, yet the combo still has to show it. Otherwise saving
// an old column would turn it into another type and lose its options.
TEST_F(ColumnDialog, AGlobalFieldNoLongerOfferedKeepsItsCodeAndOptions)
{
    manager.showEditColumnModal(&window, "Frotas", "Frotas", QStringList{"F1", "F2"}, onSave);
    EXPECT_EQ(combo()->currentText(), "Frotas");
    save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->code, "Frotas");
    EXPECT_EQ(saved->options, (QStringList{"F1", "F2"}));
}

} // namespace
