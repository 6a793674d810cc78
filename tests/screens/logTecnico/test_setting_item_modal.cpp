/*
 * Opens the settings dialog for one element and works it through its widgets, with a test store
 * that supplies the signed-in customer and the limit on global lists. Edits take two paths. The
 * name, the switches and the picture stay in the dialog until Salvar hands them to the save
 * callback, which the fixture records. The kind of a global field and the entries of a list are
 * written to the element's shared settings at once and survive Voltar. Changes of kind can also
 * call the two role callbacks, which the fixture counts.
 */
#include "screens/logTecnico/log_functions/setting_item_modal.h"

#include "components/custom_elements_ui_dialogs.h"
#include "functions/test_read_win_store.h"
#include "screens/logTecnico/log_functions/toolbox_data.h"

#include <qv/console.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;

namespace {

// The account, the "bid" preference and the path of the limit record all use this id. They have to
// agree, or the dialog would read another customer's record.
const QString kCustomer = QStringLiteral("cli-settings");

// The members stand in the order of the save callback's arguments, because open() fills them by
// position. Several neighbours are bools, so a swap would compile and mix up the results unseen.
struct Saved
{
    QString name;
    bool horizontal = false, required = false, resSend = false, isQr = false;
    RecordMap list;
    bool centerAlign = false, section = false, subT = false;
    QString value;
    bool limit = false;
};

// Each test gets a signed-in customer with a limit of 5, a window to open dialogs over and a
// record of what the dialog reports back.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Static, so the account is added to the shared store once per run, while signing in
        // happens for each test.
        static const QString email = readtest::store().addAccount(
            QStringLiteral("uid-settings"), readtest::account(kCustomer, 0, QStringLiteral("0")));
        readtest::store().signIn(email);
        // Cleared before the customer id is written; the other way round the id would be lost.
        UserPreferences::instance().clear();
        UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
        setInfo(RecordMap{{"globalListLimit", 5}});
        window = std::make_unique<QWidget>();
        window->resize(1200, 900);
        window->show();
        qvtest::waitIdle();
        // The sink captures this fixture, so TearDown() has to remove it before the object goes
        // away.
        qv::Console::setSink([this](const QString &line) { console << line; });
    }

    // The sink and the picker are static hooks that may refer to this test's objects, so they are
    // dropped first. A dialog left open is then closed while its window still exists, and the
    // window goes last.
    void TearDown() override
    {
        qv::Console::setSink({});
        SettingItemFormModal::setImagePicker({});
        if (CardDialog *d = CardDialog::topmost())
            d->closeWith(QStringLiteral("Cancel"));
        qvtest::waitIdle();
        window.reset();
    }

    static void setInfo(const Value &info)
    {
        readtest::store().set(QStringLiteral("customer/") + kCustomer + "/info", info);
    }

    // Builds an element the way the palette defines it, from the tool's group and its number in
    // the group. Each call reads the settings from the map anew, so tests do not change each
    // other's elements.
    static DraggableWidget element(int group, int number)
    {
        const ToolRecord t = ToolboxData::toolBox().group(group)->tools.value(number);
        return DraggableWidget({0, 0}, t.size, [] {}, ElementConfig::fromMap(t.config), t.label, t.icon, t.minSize);
    }

    // The entries run "Valor 1": "item 1" and so on, which lets a test tell keys from values. The
    // role is written afterwards, since the tool definition is not given one.
    static DraggableWidget global(const QString &kind, int entries, int showApp = 0)
    {
        RecordMap items;
        for (int i = 1; i <= entries; ++i)
            items.insert(QStringLiteral("Valor %1").arg(i), QStringLiteral("item %1").arg(i));
        const ToolRecord t = ToolboxData::createTool(0xE8B8, "Frentes", {93, 36}, kind, items);
        DraggableWidget e({0, 0}, t.size, [] {}, ElementConfig::fromMap(t.config), t.label, t.icon, t.minSize);
        e.config()->showApp = showApp;
        return e;
    }

    SettingItemFormModal *open(const DraggableWidget &e)
    {
        // Forgets the result of an earlier opening, so a test that opens twice cannot mistake the
        // first save for the second.
        saved.reset();
        modal = SettingItemFormModal::show(
            window.get(), e,
            [this](const QString &name, bool horizontal, bool required, bool resSend, bool isQr, const RecordMap &list,
                   bool centerAlign, bool section, bool subT, const QString &value, bool limit) {
                // The callback just records. It does not write into the element, so tests that
                // reopen one have to set its saved values themselves.
                saved = Saved{name, horizontal, required, resSend, isQr, list, centerAlign, section, subT, value, limit};
            },
            [this](int role) { resets << role; }, [this](const DraggableWidget &) { ++assigns; });
        // The dialog reads the customer's limit first and builds its form after that, so there is
        // nothing to look up until loading ends.
        EXPECT_TRUE(qvtest::waitUntil([&] { return !modal->isLoading(); }));
        qvtest::waitIdle();
        return modal;
    }

    // Gives the labels in child order, so comparing them checks the order of the switches as well
    // as which ones exist.
    QStringList switches() const
    {
        QStringList out;
        for (QWidget *tile : modal->findChildren<QWidget *>("switchTile"))
            out << tile->property("switchLabel").toString();
        return out;
    }

    void clickSwitch(const QString &name)
    {
        modal->findChild<QAbstractButton *>("switch_" + name)->click();
        qvtest::waitIdle();
    }

    // A click delivered to the view itself, wherever its layout has put it.
    static void tap(QWidget *view)
    {
        ASSERT_NE(view, nullptr);
        const QPointF at(view->width() / 2.0, view->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(view, &release);
        qvtest::waitIdle();
    }

    void pressSalvar()
    {
        // The footer, like the header used in pressVoltar(), belongs to the surrounding dialog and
        // not to the form, so both are looked up from dialog().
        modal->dialog()->findChild<FooterModalRegisterForm *>()->saveButton()->click();
        qvtest::waitIdle();
    }

    void pressVoltar()
    {
        modal->dialog()->findChild<HeaderModalRegisterForm *>()->backButton()->click();
        qvtest::waitIdle();
    }

    QStringList rows() const
    {
        QStringList out;
        auto *list = modal->findChild<QListWidget *>("elementList");
        // A form without a list gives an empty result here, because the loop tests the pointer
        // first. The texts come from the row widgets, in the order shown.
        for (int r = 0; list && r < list->count(); ++r)
            out << list->itemWidget(list->item(r))->property("rowText").toString();
        return out;
    }

    void typeAndAdd(const QString &text)
    {
        auto *input = modal->findChild<QLineEdit *>("addInput");
        input->setText(text);
        QTest::keyClick(input, Qt::Key_Return);
        qvtest::waitIdle();
    }

    std::unique_ptr<QWidget> window;
    // Turns null by itself when the dialog is destroyed, so it does not dangle after Salvar or
    // Voltar.
    QPointer<SettingItemFormModal> modal;
    // Unset means that Salvar has not gone through since the last open(). The tests use that to
    // tell a cancelled or refused dialog from a saved one.
    std::optional<Saved> saved;
    QList<int> resets;
    int assigns = 0;
    QStringList console;
};

struct KindSwitches
{
    int group;
    int tool;
    QStringList switches;
};

class SwitchesOfTheKind : public SettingsTest, public ::testing::WithParamInterface<KindSwitches>
{
};

TEST_P(SwitchesOfTheKind, OfferExactlyTheSettingsThatApply)
{
    open(element(GetParam().group, GetParam().tool));
    EXPECT_EQ(switches(), GetParam().switches);
}

// These must match the dialog's labels letter for letter, since switches() returns the visible
// text.
const QString H = QStringLiteral("Layout Horizontal");
const QString R = QStringLiteral("Preenchimento Obrigatório");
const QString S = QStringLiteral("Envio de Item Pré Preenchido");
const QString T = QStringLiteral("Ativar Subtotal da Coluna (Cálculo de Soma)");
const QString Q = QStringLiteral("Habilitar QR Code");
const QString C = QStringLiteral("Centralizado");
const QString M = QStringLiteral("Marcar como Seção");
const QString L = QStringLiteral("Checar Histórico de Horímetro");

// Each row gives a tool's group and number and its switches in order. Tool 0 of group 1 has those
// of tool 0 in group 0 plus the history check, while the image, tool 3 of group 3, has none.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SwitchesOfTheKind,
    ::testing::Values(KindSwitches{0, 0, {H, R, S, Q}}, KindSwitches{1, 0, {H, R, S, Q, L}},
                      KindSwitches{0, 3, {H, R, S}}, KindSwitches{1, 8, {H, R}}, KindSwitches{1, 7, {R}},
                      KindSwitches{0, 6, {R, T}}, KindSwitches{3, 0, {C, M}}, KindSwitches{3, 1, {C}},
                      KindSwitches{3, 2, {C}}, KindSwitches{0, 7, {}}, KindSwitches{3, 3, {}}));

TEST_F(SettingsTest, TheHeaderNamesTheKindAndAParagraphIsEditedAsText)
{
    open(element(3, 2));
    EXPECT_EQ(modal->findChild<QLabel *>("kindLabel")->text(), "Parágrafo");
    auto *field = modal->findChild<QLineEdit *>("nameField");
    EXPECT_EQ(field->placeholderText(), "Digite o parágrafo de texto");
    EXPECT_EQ(field->text(), "Parágrafo de Texto");
}

TEST_F(SettingsTest, AFailedLimitReadShowsTheErrorAndSalvarAppliesTheOpeningValues)
{
    // A text where a number is expected makes the read fail. It replaces the limit from SetUp()
    // and must be stored before the dialog opens.
    setInfo(RecordMap{{"globalListLimit", "dez"}});
    DraggableWidget e = element(0, 0);
    // Turned on so that the saved flag can be told from its default: it has to come from the
    // element.
    e.config()->required = true;
    open(e);
    auto *error = modal->findChild<QLabel *>("loadError");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), "Erro ao carregar dados.");
    EXPECT_EQ(modal->findChild<QLineEdit *>("nameField"), nullptr);
    EXPECT_TRUE(switches().isEmpty());
    // No form was built, yet Salvar still works and returns the name and flags the element had on
    // opening.
    pressSalvar();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "Texto Curto");
    EXPECT_TRUE(saved->required);
}

struct KindChoice
{
    const char *name;
    RecordMap info;
    int entries;
    bool enabled;
};

class KindChoiceLimit : public SettingsTest, public ::testing::WithParamInterface<KindChoice>
{
};

TEST_P(KindChoiceLimit, IsDisabledAboveTheCustomersLimit)
{
    setInfo(GetParam().info);
    // Opened as a dynamic list, which has no button of its own: the button for the fixed list is
    // shown as checked in its place.
    open(global(ElementKind::globalDynamicList, GetParam().entries));
    auto *list = modal->findChild<QRadioButton *>("kind_globalFixedList");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isChecked()) << "a dynamic list counts as an option list";
    EXPECT_EQ(modal->findChild<QLabel *>("kindLabel")->text(), "Lista de opções");
    EXPECT_EQ(list->isEnabled(), GetParam().enabled);
    EXPECT_EQ(modal->findChild<QRadioButton *>("kind_globalFixedCheckbox")->isEnabled(), GetParam().enabled);
    EXPECT_FALSE(modal->findChild<QLineEdit *>("nameField")->isEnabled()) << "a global field's name is read-only";
}

// Five entries with a limit of 5 still pass and six do not. A record without a limit allows none,
// so a single entry is already too many.
INSTANTIATE_TEST_SUITE_P(Limits, KindChoiceLimit,
                         ::testing::Values(KindChoice{"atTheLimit", RecordMap{{"globalListLimit", 5}}, 5, true},
                                           KindChoice{"oneAbove", RecordMap{{"globalListLimit", 5}}, 6, false},
                                           KindChoice{"noLimitSet", RecordMap{{"name", "x"}}, 1, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SettingsTest, ChoosingAKindChangesTheElementAtOnceAndMovesRoles)
{
    // The element holds role 2. A checkbox cannot keep a role, so choosing that kind reports the
    // role it gives up, and choosing the radio afterwards asks for a new assignment.
    DraggableWidget e = global(ElementKind::globalFixedList, 3, 2);
    open(e);
    modal->findChild<QRadioButton *>("kind_globalFixedCheckbox")->click();
    qvtest::waitIdle();
    // Read from the test's own element: the dialog works on the same settings object, so the
    // change is visible before any Salvar.
    EXPECT_EQ(e.config()->type, ElementKind::globalFixedCheckbox);
    EXPECT_EQ(resets, QList<int>{2});
    EXPECT_EQ(modal->findChild<QLabel *>("kindLabel")->text(), "Checagem");
    modal->findChild<QRadioButton *>("kind_globalFixedRadio")->click();
    qvtest::waitIdle();
    EXPECT_EQ(assigns, 1);
    pressVoltar();
    EXPECT_FALSE(saved);
    EXPECT_EQ(e.config()->type, ElementKind::globalFixedRadio) << "kept after Voltar";
}

TEST_F(SettingsTest, CheckagemWithoutARoleCallsNothing)
{
    DraggableWidget e = global(ElementKind::globalFixedList, 3, 0);
    open(e);
    modal->findChild<QRadioButton *>("kind_globalFixedCheckbox")->click();
    qvtest::waitIdle();
    EXPECT_TRUE(resets.isEmpty());
    EXPECT_EQ(assigns, 0);
}

TEST_F(SettingsTest, SwitchesAndNameAreCopiesOnlySalvarApplies)
{
    DraggableWidget e = element(0, 0);
    open(e);
    // The click changes the dialog's copy. Voltar throws that copy away, so the element still has
    // the old value.
    clickSwitch("horizontal");
    pressVoltar();
    EXPECT_FALSE(e.config()->horizontal);
    EXPECT_FALSE(saved);

    open(e);
    // The second opening starts from the untouched element, so one click turns the switch on
    // again. If the first click had leaked through, this would turn it off.
    clickSwitch("horizontal");
    clickSwitch("isQr");
    modal->findChild<QLineEdit *>("nameField")->setText("Placa");
    pressSalvar();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "Placa");
    EXPECT_TRUE(saved->horizontal);
    EXPECT_TRUE(saved->isQr);
    EXPECT_FALSE(saved->required);
    EXPECT_EQ(CardDialog::topmost(), nullptr);
}

TEST_F(SettingsTest, AnEmptyNameKeepsTheDialogOpen)
{
    open(element(0, 0));
    modal->findChild<QLineEdit *>("nameField")->clear();
    // The callback is not reached while the name is empty, and the dialog stays on top with the
    // message under the field.
    pressSalvar();
    EXPECT_FALSE(saved);
    ASSERT_NE(CardDialog::topmost(), nullptr);
    auto *error = modal->findChild<QLabel *>("fieldError");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Este campo é obrigatório");
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    // The file object closes and flushes as it goes out of scope here, so the caller gets the path
    // of a complete file.
    return f.fileName();
}

// Encodes the same small picture on each call. The test relies on equal bytes when it encodes
// again to work out the expected Base64 text.
QByteArray pngBytes()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(SettingsTest, APictureIsCheckedLoadedAndOnlyItsLengthLogged)
{
    QTemporaryDir dir;
    const QString png = writeFile(dir, "logo.png", pngBytes());
    // Named like a picture but holding plain text, so a check of the extension alone would let it
    // through.
    const QString fake = writeFile(dir, "notas.png", "isto não é uma imagem");
    // One byte over the limit, the smallest size that has to be refused.
    QByteArray huge(int(SettingItemFormModal::kMaxImageBytes) + 1, 'x');
    const QString big = writeFile(dir, "grande.png", huge);
    std::optional<QString> answer;
    // The picker refers to answer, so each assignment below decides what the next tap "chooses".
    // While it is unset, the picker behaves like a cancelled file dialog.
    SettingItemFormModal::setImagePicker([&answer](QWidget *) { return answer; });

    DraggableWidget e = element(3, 3);
    // Given a name on purpose: the saved name must be empty for an image even when the settings
    // have one.
    e.config()->name = "Logo";
    open(e);
    tap(modal->findChild<QWidget *>("imageText"));
    qvtest::waitIdle();
    EXPECT_TRUE(console.contains("Nenhum arquivo foi selecionado."));

    for (const QString &refused : {fake, big}) {
        answer = refused;
        tap(modal->findChild<QWidget *>("imagePick"));
        qvtest::waitIdle();
        // A refused file leaves the value empty and shows the error, which the good picture
        // afterwards has to hide again.
        EXPECT_EQ(modal->imageValue(), QString()) << refused.toStdString();
        EXPECT_TRUE(modal->findChild<QLabel *>("imageError")->isVisible());
    }

    answer = png;
    tap(modal->findChild<QWidget *>("imagePick"));
    qvtest::waitIdle();
    const QString base64 = QString::fromLatin1(pngBytes().toBase64());
    EXPECT_EQ(modal->imageValue(), base64);
    EXPECT_FALSE(modal->findChild<QLabel *>("imageError")->isVisible());
    const QString logged = console.last();
    EXPECT_TRUE(logged.startsWith("Imagem carregada com sucesso: "));
    EXPECT_FALSE(logged.contains(base64)) << "the picture itself stays out of the console";
    // The number logged is the length of the Base64 text, not the size of the file.
    EXPECT_TRUE(logged.contains(QString::number(base64.size())));
    ASSERT_NE(modal->findChild<HoverableTrashIcon *>(), nullptr);
    pressSalvar();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "") << "an image has no name";
    EXPECT_EQ(saved->value, base64);

    // Stands in for what a caller would store, as the fixture's callback leaves the element alone.
    // Without it the dialog would open with no picture to delete.
    e.config()->value = base64;
    open(e);
    tap(modal->findChild<HoverableTrashIcon *>());
    qvtest::waitIdle();
    pressSalvar();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value, "");
}

TEST_F(SettingsTest, OptionsAddDeleteRenumberAndMove)
{
    DraggableWidget e = element(0, 3);
    open(e);
    // The new option takes the next number as its key, "Check 4", and keeps its blanks. An empty
    // input adds nothing.
    typeAndAdd(" Nova ");
    EXPECT_EQ(e.config()->list->keys(), QStringList({"Check 1", "Check 2", "Check 3", "Check 4"}));
    EXPECT_EQ(e.config()->list->value("Check 4").toString(), " Nova ") << "kept as typed";
    EXPECT_TRUE(modal->findChild<QLineEdit *>("addInput")->text().isEmpty());
    typeAndAdd("");
    EXPECT_EQ(e.config()->list->size(), 4);

    auto *list = modal->findChild<QListWidget *>("elementList");
    // Deleting renumbers the keys from 1 over the entries that remain, so "Check 1" now belongs to
    // "Checagem 2".
    list->itemWidget(list->item(0))->findChild<QToolButton *>("deleteEntry")->click();
    qvtest::waitIdle();
    EXPECT_EQ(e.config()->list->keys(), QStringList({"Check 1", "Check 2", "Check 3"}));
    EXPECT_EQ(rows(), QStringList({"Checagem 2", "Checagem 3", " Nova "}));

    // The target is counted before the entry is taken out, so 3 in a list of three means the end.
    // Moving does not renumber, which is why the keys come out as 2, 3, 1.
    modal->moveEntry(0, 3);
    EXPECT_EQ(rows(), QStringList({"Checagem 3", " Nova ", "Checagem 2"}));
    EXPECT_EQ(e.config()->list->keys(), QStringList({"Check 2", "Check 3", "Check 1"})) << "keys move with values";
    pressVoltar();
    EXPECT_EQ(e.config()->list->size(), 3) << "list changes stay without Salvar";
}

TEST_F(SettingsTest, ARadioTakesCheckKeysOnceAnOptionIsDeleted)
{
    DraggableWidget e = element(0, 4);
    open(e);
    typeAndAdd("Opção 4");
    // The tool comes with "Opção" keys, but an added option gets a "Check" key, so the two forms
    // stand side by side until a deletion renumbers them all.
    EXPECT_EQ(e.config()->list->keys(), QStringList({"Opção 1", "Opção 2", "Opção 3", "Check 4"}));
    modal->deleteOption("Opção 2");
    EXPECT_EQ(e.config()->list->keys(), QStringList({"Check 1", "Check 2", "Check 3"}));
    // After the deletion "Check 2" is the key of the former "Opção 3", so the edit lands on the
    // second row.
    modal->editOption("Check 2", "Terceira");
    EXPECT_EQ(rows(), QStringList({"Opção 1", "Terceira", "Opção 4"}));
}

TEST_F(SettingsTest, AGlobalFieldsListIsReadOnly)
{
    open(global(ElementKind::globalFixedList, 3));
    // The input is still there but locked, while the add and delete buttons are not built at all.
    // Dragging is off as well, so the entries cannot be reordered.
    EXPECT_TRUE(modal->findChild<QLineEdit *>("addInput")->isReadOnly());
    EXPECT_EQ(modal->findChild<QToolButton *>("addButton"), nullptr);
    EXPECT_EQ(modal->findChild<QToolButton *>("deleteEntry"), nullptr);
    EXPECT_EQ(modal->findChild<QListWidget *>("elementList")->dragDropMode(), QAbstractItemView::NoDragDrop);
    EXPECT_EQ(rows(), QStringList({"item 1", "item 2", "item 3"}));
}

TEST_F(SettingsTest, SignerLinesKeepDataAndNomeLocked)
{
    DraggableWidget e = element(1, 8);
    open(e);
    // Signer lines are trimmed, unlike options, and the trimmed title serves as key and value.
    // Adding a title that already exists changes nothing.
    typeAndAdd("  Cargo ");
    EXPECT_EQ(rows(), QStringList({"Data", "Nome", "Cargo"}));
    EXPECT_EQ(e.config()->list->value("Cargo").toString(), "Cargo");
    typeAndAdd("Data");
    EXPECT_EQ(rows(), QStringList({"Data", "Nome", "Cargo"}));
    EXPECT_EQ(e.config()->list->value("Data").toString(), "Data");
    auto *list = modal->findChild<QListWidget *>("elementList");
    EXPECT_EQ(list->itemWidget(list->item(0))->findChild<QToolButton *>("deleteEntry"), nullptr);
    EXPECT_NE(list->itemWidget(list->item(2))->findChild<QToolButton *>("deleteEntry"), nullptr);

    // An edit trims the title for the key but keeps the text as typed for the value, so the line
    // stays in place under "Cargo".
    modal->editSignature("Cargo", " Cargo  ");
    EXPECT_EQ(e.config()->list->keys(), QStringList({"Data", "Nome", "Cargo"}));
    EXPECT_EQ(e.config()->list->value("Cargo").toString(), " Cargo  ");
    // The new title is already taken by the second line. The two become one at that line's place,
    // because a map holds a key once.
    modal->editSignature("Cargo", "Nome");
    EXPECT_EQ(e.config()->list->keys(), QStringList({"Data", "Nome"})) << "one line of that title, at the earlier place";
    EXPECT_EQ(e.config()->list->value("Nome").toString(), "Nome");
    typeAndAdd("Fiscal");
    modal->deleteSignature("Fiscal");
    EXPECT_EQ(rows(), QStringList({"Data", "Nome"}));
}

TEST_F(SettingsTest, AMovedColumnReturnsToItsIndexWhenAnotherIsDeleted)
{
    DraggableWidget e = element(0, 6);
    open(e);
    EXPECT_EQ(rows(), QStringList({"Coluna 1", "Coluna 2", "Coluna 3"}));
    // A column key is made of index, title and kind. The move changes the order of the entries but
    // leaves the indexes inside the keys as 1, 2, 0.
    modal->moveEntry(0, 3);
    EXPECT_EQ(e.config()->list->keys(), QStringList({"1;Coluna 2;date", "2;Coluna 3;list", "0;Coluna 1;text"}));
    // Deleting sorts the remaining columns by their stored index and numbers them again: 0 and 2
    // are left, in that order, and become 0 and 1. The earlier move is undone by this.
    modal->deleteColumn("1;Coluna 2;date");
    EXPECT_EQ(e.config()->list->keys(), QStringList({"0;Coluna 1;text", "1;Coluna 3;list"}));
    EXPECT_EQ(rows(), QStringList({"Coluna 1", "Coluna 3"}));
}

} // namespace
