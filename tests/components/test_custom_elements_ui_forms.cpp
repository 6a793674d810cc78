/*
 * Drives register dialogs, the list editor, the masked text field and the mask itself with
 * simulated keys and clicks, and compares what is shown, what the controllers hold and what the
 * dialog returns. The small builders make field specs, and openForm turns a spec and its starting
 * texts into controllers, widgets and an open dialog. The controllers are shared: a test reads
 * through them what the widgets have written. A form's result stays unfinished while its card is
 * open, so a test has to save, go back or press Escape before it awaits the result.
 */
#include "components/view_test_support.h"

#include "components/custom_elements_ui_forms.h"
#include "components/custom_select.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

using viewtest::HostWindow;

namespace {

// Builds a free-text field whose key is its name in lower case. The storage type decides how the
// text is returned: "String" gives it back as text, while "int" makes the save demand a whole
// number.
FormFieldSpec textField(const QString &name, const QString &typeDataBase = "String")
{
    FormFieldSpec f;
    f.nameField = name;
    f.key = name.toLower();
    f.typeDataBase = typeDataBase;
    f.type = "CustomForm";
    // Set for "int" fields as well, so a text field and a number field differ here in typeDataBase
    // alone.
    f.typeData = KeyboardType::Text;
    return f;
}

// Builds a choice field from two parallel lists: labels[i] belongs to ids[i]. With the labels
// {"Operacional", "Administrativo"} and the ids {1, 0}, the second choice is held in the
// controller as "0;Administrativo".
FormFieldSpec selectField(const QString &name, const QStringList &labels, const qv::ValueList &ids,
                          const QString &typeDataBase = "int")
{
    FormFieldSpec f;
    f.nameField = name;
    // The same key serves whichever name is given. The tests look the value up in the returned
    // record by nameField, for example "Perfil".
    f.key = "type";
    f.typeDataBase = typeDataBase;
    f.type = "CustomSelectList";
    f.optionLabelList = labels;
    f.optionIdList = ids;
    return f;
}

// Builds a field edited as a list of items. It sets no storage type; the value comes back as the
// text of a JSON array.
FormFieldSpec listField(const QString &name)
{
    FormFieldSpec f;
    f.nameField = name;
    f.key = "list";
    f.type = "CustomBuilderList";
    return f;
}

// One opened register dialog with its controllers and result.
struct OpenForm
{
    // Follows the order of the texts given to openForm, so controllers[i] belongs to the field at
    // position i of the spec.
    TextControllerList controllers;
    // Finishes when the dialog closes: with the converted values after a save, with an empty map
    // after "Voltar" or Escape.
    qv::Future<qv::RecordMap> result;
    // Not owned by this struct. Use it while the card is open, not after the result has been
    // awaited.
    CardDialog *dialog = nullptr;

    // Finds a text field by its exact name and gives null when there is none. Choice fields are a
    // different widget type and have to be looked up separately.
    CustomForm *field(const QString &name) const
    {
        for (auto *f : dialog->findChildren<CustomForm *>())
            if (f->nameField() == name)
                return f;
        return nullptr;
    }
    // Gives the first list editor in the dialog, or null for a form without one.
    CustomBuilderList *list() const { return dialog->findChild<CustomBuilderList *>(); }
    void save() const { QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton); }
    void back() const { QTest::mouseClick(dialog->findChild<QPushButton *>("voltarButton"), Qt::LeftButton); }
    // Tells whether a save was refused. Pending events run first, so that a close already under
    // way is not mistaken for an open dialog; then the result must be unfinished and this card
    // must still be on top.
    bool stillOpen() const
    {
        qvtest::waitIdle();
        return !result.isFinished() && CardDialog::topmost() == dialog;
    }
};

// Opens a form over the host and returns once its dialog is up. Give one text per field, in the
// order of the spec. The dataID comes back in the saved record under "dataID", as an empty text
// when none was given.
OpenForm openForm(HostWindow &host, const RegisterFormSpec &spec, const QStringList &texts,
                  const QString &dataID = QString())
{
    OpenForm f;
    // The same controller list goes to the widget builder and to the dialog, so the typed text and
    // the saved text come from one place.
    f.controllers = makeTextControllers(texts);
    const FormKey key;
    const auto fields = buildRegisterFormWidget(spec, f.controllers);
    f.result = showRegisterForm(host.context, fields, key, true, dataID, f.controllers, spec);
    f.dialog = viewtest::waitForDialog();
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // cannot stand in a function that returns one.
    EXPECT_TRUE(f.dialog);
    return f;
}

// Reads the item texts from the row labels instead of from items(), so a test can tell whether the
// drawn rows and the stored items agree.
QStringList shownItems(CustomBuilderList *list)
{
    QStringList out;
    // The row count is not asked for: rowAt gives null past the last row, and that ends the loop.
    for (int i = 0; list->rowAt(i); ++i)
        out << list->rowAt(i)->findChild<QLabel *>("itemText")->text();
    return out;
}

// Presses on a row, drags it and releases it over the given point of the list.
void dragRow(CustomBuilderList *list, int from, QPoint dropInBody)
{
    // The drop point is given in the coordinates of the list body, whereas QTest wants positions
    // relative to the widget that gets the event. The path is therefore worked out in the body and
    // mapped back into the label for each event.
    QWidget *body = list->listBody();
    QWidget *label = list->rowAt(from)->findChild<QLabel *>("itemText");
    const QPoint start = label->rect().center();
    QTest::mousePress(label, Qt::LeftButton, {}, start);
    const QPoint startInBody = label->mapTo(body, start);
    // Moves in four equal steps, the last one exactly on the drop point: an offset of 40 pixels
    // gives moves at 10, 20, 30 and 40. The list thus sees a drag in progress and not a single
    // jump.
    for (int step = 1; step <= 4; ++step) {
        const QPoint p = startInBody + (dropInBody - startInBody) * step / 4;
        // The moves go to the label that took the press, as in Qt the pressed widget keeps
        // receiving the mouse until the release.
        QTest::mouseMove(label, label->mapFrom(body, p));
    }
    QTest::mouseRelease(label, Qt::LeftButton, {}, label->mapFrom(body, dropInBody));
}

// A point inside the gap before row `gap` (after the last row for gap == count).
QPoint gapPoint(CustomBuilderList *list, int gap, int count)
{
    // No row stands before the first gap, so the point is taken just inside the top of row 0.
    if (gap == 0)
        return QPoint(10, list->rowAt(0)->geometry().top() + 2);
    if (gap == count)
        return QPoint(10, list->rowAt(count - 1)->geometry().bottom() - 2);
    // Just below the middle of the row before the gap.
    QRect r = list->rowAt(gap - 1)->geometry();
    // For gap 2 of three rows this is a point 2 pixels above the bottom of row 1, in its lower
    // half, which counts as the gap after that row.
    return QPoint(10, r.bottom() - 2);
}

} // namespace

// An empty starting text makes a choice field take its first option and write it into the
// controller at once, before anything is clicked or saved.
TEST(RegisterForm, NewRecordSavesTypedTextsAndFirstChoice)
{
    HostWindow host;
    RegisterFormSpec spec{{0, textField("Nome")},
                          {1, selectField("Perfil", {"Operacional", "Administrativo"}, {1, 0})}};
    OpenForm f = openForm(host, spec, {"", ""});
    auto *select = f.dialog->findChild<CustomSelectList *>();
    ASSERT_TRUE(select);
    EXPECT_EQ(select->currentLabelSelect(), "Operacional");
    // The controller holds id and label joined by ";". The id is 1 because the id list starts with
    // 1, not because of the option's position.
    EXPECT_EQ(f.controllers[1]->text(), "1;Operacional");
    EXPECT_EQ(f.field("Nome")->lineEdit()->placeholderText(), "Digite o campo Nome");
    QTest::keyClicks(f.field("Nome")->lineEdit(), "Ana Souza");
    f.save();
    const qv::RecordMap r = qvtest::await(f.result);
    EXPECT_EQ(r.keys(), (QStringList{"Nome", "Perfil", "dataID"}));
    EXPECT_EQ(r["Nome"], qv::Value("Ana Souza"));
    // With "int" storage only the id part is returned, as a number: "1;Operacional" becomes 1.
    EXPECT_EQ(r["Perfil"], qv::Value(1));
    EXPECT_EQ(r["dataID"], qv::Value(""));
}

// A choice field with nothing to choose can still be saved. It stands for id 0 with the
// placeholder label, so "int" storage returns 0 and "String" storage returns the joined text
// "0;Nenhuma opção disponível".
TEST(RegisterForm, ChoiceWithoutOptions)
{
    HostWindow host;
    for (const QString &storage : {QStringLiteral("int"), QStringLiteral("String")}) {
        SCOPED_TRACE(storage.toStdString());
        RegisterFormSpec spec{{0, selectField("Setor", {}, {}, storage)}};
        OpenForm f = openForm(host, spec, {""}, "k1");
        EXPECT_EQ(f.dialog->findChild<CustomSelectList *>()->currentLabelSelect(), "Nenhuma opção disponível");
        f.save();
        const qv::RecordMap r = qvtest::await(f.result);
        EXPECT_EQ(r["Setor"], storage == "int" ? qv::Value(0) : qv::Value("0;Nenhuma opção disponível"));
        EXPECT_EQ(r["dataID"], qv::Value("k1"));
    }
}

// Opens the option list twice, first leaving it by a click outside and then picking, to show that
// the choice changes through a pick alone.
TEST(RegisterForm, PickingAnotherChoice)
{
    HostWindow host;
    RegisterFormSpec spec{{0, selectField("Perfil", {"Operacional", "Administrativo"}, {1, 0})}};
    OpenForm f = openForm(host, spec, {"1;Operacional"});
    auto *select = f.dialog->findChild<CustomSelectList *>();

    // A click outside the option list closes it without a change.
    QTest::mouseClick(select, Qt::LeftButton);
    CardDialog *options = viewtest::waitForDialog();
    // If the option list had not opened, the topmost dialog would be the form itself and the
    // following clicks would land on the wrong card.
    ASSERT_NE(options, f.dialog);
    QTest::mouseClick(host.window->windowHandle(), Qt::LeftButton, {}, QPoint(3, 3));
    // The next click on the field needs the option list gone, so wait until the form is the
    // topmost card again.
    ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() == f.dialog; }));
    EXPECT_EQ(select->currentLabelSelect(), "Operacional");

    QTest::mouseClick(select, Qt::LeftButton);
    options = viewtest::waitForDialog();
    ASSERT_NE(options, f.dialog);
    // The options are separate buttons sharing one object name, so the wanted one is told apart by
    // its text.
    for (auto *b : options->findChildren<QPushButton *>("selectOption"))
        if (b->text() == "Administrativo")
            QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return select->currentLabelSelect() == "Administrativo"; }));
    EXPECT_EQ(f.controllers[0]->text(), "0;Administrativo");
    f.save();
    // The saved value is the id 0. The option's position in the list is 1, so a mix-up of id and
    // index would show here.
    EXPECT_EQ(qvtest::await(f.result)["Perfil"], qv::Value(0));
}

// A stored list arrives as items each ended by ";", and the editor rewrites it as a JSON array in
// the controller as soon as the form is opened. "azul;verde;" is two items, not three: the closing
// separator adds no empty one.
TEST(RegisterForm, StoredListIsShownAndReturnedAsJson)
{
    HostWindow host;
    RegisterFormSpec spec{{0, textField("Nome da lista")}, {1, listField("Lista")}};
    OpenForm f = openForm(host, spec, {"Cores", "azul;verde;"}, "L1");
    EXPECT_EQ(shownItems(f.list()), (QStringList{"azul", "verde"}));
    EXPECT_EQ(f.controllers[1]->text(), R"(["azul","verde"])");
    f.save();
    const qv::RecordMap r = qvtest::await(f.result);
    EXPECT_EQ(r["Lista"], qv::Value(R"(["azul","verde"])"));
    EXPECT_EQ(r["Nome da lista"], qv::Value("Cores"));
    EXPECT_EQ(r["dataID"], qv::Value("L1"));
}

// A form with an empty list or an empty required text is not saved. An empty list alone leaves the
// text field without a message, whereas an empty text is named there.
TEST(RegisterForm, EmptyListOrEmptyTextKeepsTheDialogOpen)
{
    HostWindow host;
    RegisterFormSpec spec{{0, textField("Nome")}, {1, listField("Lista")}};
    struct Case
    {
        QString name;
        // In stored form, each item ended by ";".
        QString list;
        bool deleteAll;
        // The message expected under the "Nome" field; empty when the refusal is due to the list.
        QString message;
    };
    const QList<Case> cases = {
        {"Grupo", "", false, ""},              // new record, list still empty: no message
        {"Grupo", "a;b;", true, ""},           // every item deleted
        {"", "", false, "Campo Nome obrigatório"}, // empty text and empty list: the text says why
        {"", "a;", false, "Campo Nome obrigatório"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.name + "|" + c.list).toStdString());
        OpenForm f = openForm(host, spec, {c.name, c.list});
        if (c.deleteAll) {
            // Looks up the first remaining delete button on each round, because the rows change
            // after a click. The loop relies on a deleted row leaving the editor at once; a button
            // that stayed would be found again.
            while (auto *del = f.list()->findChild<QToolButton *>("deleteItemButton"))
                QTest::mouseClick(del, Qt::LeftButton);
            EXPECT_EQ(f.controllers[1]->text(), "[]");
        }
        f.save();
        EXPECT_TRUE(f.stillOpen());
        EXPECT_EQ(f.field("Nome")->errorText(), c.message);
        f.back();
        // Also ends the dialog of this case, so that the next one opens over a clear window.
        EXPECT_TRUE(qvtest::await(f.result).isEmpty());
    }
}

// The form is filled in and has a dataID, so a save would give a full record. Leaving it either
// way must give neither the text nor the dataID.
TEST(RegisterForm, VoltarAndEscapeGiveAnEmptyResult)
{
    HostWindow host;
    RegisterFormSpec spec{{0, textField("Nome")}};
    for (bool escape : {false, true}) {
        OpenForm f = openForm(host, spec, {"Preenchido"}, "x");
        if (escape)
            QTest::keyClick(f.field("Nome")->lineEdit(), Qt::Key_Escape);
        else
            f.back();
        EXPECT_TRUE(qvtest::await(f.result).isEmpty());
    }
}

// Conversion happens at save time and a failure is shown under the field that caused it, with the
// other fields left without a message.
TEST(RegisterForm, IntFieldWithoutWholeNumberShowsAnErrorAndReturnsNothing)
{
    HostWindow host;
    RegisterFormSpec spec{{0, textField("Descrição")}, {1, textField("Intervalo de troca (h)", "int")}};
    // The last character of "25O" is the letter O, not a zero, so the text looks like a number but
    // does not convert.
    OpenForm f = openForm(host, spec, {"Filtro", "25O"});
    f.save();
    EXPECT_TRUE(f.stillOpen());
    EXPECT_EQ(f.field("Intervalo de troca (h)")->errorText(), "Campo Intervalo de troca (h) deve ser um número inteiro");
    EXPECT_EQ(f.field("Descrição")->errorText(), "");
    // Leaving now gives the empty result, not the fields converted before the failing one.
    f.back();
    EXPECT_TRUE(qvtest::await(f.result).isEmpty());

    OpenForm g = openForm(host, spec, {"Filtro", "250"});
    g.save();
    const qv::RecordMap r = qvtest::await(g.result);
    EXPECT_EQ(r["Intervalo de troca (h)"], qv::Value(250));
    EXPECT_EQ(r["Descrição"], qv::Value("Filtro"));
}

// ";" splits every stored and shown text: a free text holding one is refused with the form's
// message, whichever field it is in; the dialog stays open and gives nothing until it is removed.
TEST(RegisterForm, SeparatorInAFreeTextIsRefused)
{
    HostWindow host;
    RegisterFormSpec spec{{0, textField("Nome")}, {1, textField("Descrição")}, {2, textField("Quantidade", "int")}};
    struct Case
    {
        QStringList texts;
        QString refusedField;
        QString message;
    };
    // The last case, "3;4", is not a whole number either; the message expected is the one about
    // the separator.
    const QList<Case> cases = {
        {{"Trocar óleo; verificar filtro", "ok", "3"}, "Nome", "Campo Nome não pode conter \";\""},
        {{"Revisão", ";", "3"}, "Descrição", "Campo Descrição não pode conter \";\""},
        {{"Revisão", "ok", "3;4"}, "Quantidade", "Campo Quantidade não pode conter \";\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refusedField.toStdString());
        OpenForm f = openForm(host, spec, c.texts);
        f.save();
        EXPECT_TRUE(f.stillOpen());
        // Looks at all three fields, so a message under the wrong field fails as well as a missing
        // one.
        for (const QString &name : {QStringLiteral("Nome"), QStringLiteral("Descrição"), QStringLiteral("Quantidade")})
            EXPECT_EQ(f.field(name)->errorText(), name == c.refusedField ? c.message : QString()) << name.toStdString();
        // Typing the text again without the separator lets the save through.
        QLineEdit *edit = f.field(c.refusedField)->lineEdit();
        const QString fixed = edit->text().remove(QLatin1Char(';'));
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        // The text ";" is empty once the separator is removed, and an empty text would be refused
        // as required, so "x" takes its place. "3;4" becomes "34", which still converts to a whole
        // number.
        edit->insert(fixed.isEmpty() ? QStringLiteral("x") : fixed);
        f.save();
        const qv::RecordMap r = qvtest::await(f.result);
        // An empty record means the form was left unsaved; the check after it would then have no
        // saved text to look at.
        ASSERT_FALSE(r.isEmpty());
        EXPECT_FALSE(r[c.refusedField].toString().contains(QLatin1Char(';')));
    }
}

// The first option is chosen without a click, and its id is the text "-Nx1". With "int" storage
// the id has to convert to a number, so the save is refused and the message appears under the
// choice field.
TEST(RegisterForm, ChoiceWithNonNumericIdInIntFieldShowsAnError)
{
    HostWindow host;
    RegisterFormSpec spec{{0, selectField("Tipo", {"Escavadeira"}, {"-Nx1"}, "int")}};
    OpenForm f = openForm(host, spec, {""});
    f.save();
    EXPECT_TRUE(f.stillOpen());
    EXPECT_EQ(f.dialog->findChild<CustomSelectList *>()->errorText(), "Campo Tipo deve ser um número inteiro");
    f.back();
    EXPECT_TRUE(qvtest::await(f.result).isEmpty());
}

// Enter ignores an empty field while the add button takes it as an empty item. Equal texts may
// stand in the list more than once.
TEST(ListEditor, AddButtonAddsEvenEmptyEnterDoesNot)
{
    HostWindow host;
    auto controller = std::make_shared<TextController>();
    auto *list = host.place(new CustomBuilderList(controller, MaskInput()));
    // The editor writes its JSON form into the controller on construction, so even an untouched
    // empty list reads "[]".
    EXPECT_EQ(controller->text(), "[]");
    auto *add = list->findChild<QPushButton *>("addItemButton");
    QLineEdit *field = list->itemField();

    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(list->items().isEmpty());

    QTest::keyClicks(field, "Motor");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), "");
    EXPECT_TRUE(field->hasFocus());

    // Enter has just emptied the field, so this click adds the empty item found in the middle of
    // the expected list.
    QTest::mouseClick(add, Qt::LeftButton);
    QTest::keyClicks(field, "Motor");
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(list->items(), (QStringList{"Motor", "", "Motor"}));
    EXPECT_EQ(shownItems(list), list->items());
    EXPECT_EQ(controller->text(), R"(["Motor","","Motor"])");
}

// The separator is refused on both ways of adding an item. A refusal leaves the items and the
// typed text as they were and shows the message; the next accepted item hides it again.
TEST(ListEditor, ItemWithASeparatorIsRefused)
{
    HostWindow host;
    auto controller = std::make_shared<TextController>(QStringLiteral("Motor;"));
    auto *list = host.place(new CustomBuilderList(controller, MaskInput()));
    QLineEdit *field = list->itemField();
    auto *error = list->findChild<QLabel *>("fieldError");
    for (bool byEnter : {true, false}) {
        SCOPED_TRACE(byEnter);
        // The refused text stays in the field, so the second round has to clear it before typing.
        field->clear();
        QTest::keyClicks(field, "Filtro; bomba");
        if (byEnter)
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::mouseClick(list->findChild<QPushButton *>("addItemButton"), Qt::LeftButton);
        EXPECT_EQ(list->items(), QStringList{"Motor"});
        EXPECT_EQ(shownItems(list), QStringList{"Motor"});
        EXPECT_EQ(field->text(), "Filtro; bomba") << "the typed text stays to be mended";
        EXPECT_TRUE(error->isVisibleTo(list));
        EXPECT_EQ(error->text(), "Campo Item da lista não pode conter \";\"");
    }
    field->clear();
    QTest::keyClicks(field, "Filtro");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(list->items(), (QStringList{"Motor", "Filtro"}));
    EXPECT_FALSE(error->isVisibleTo(list));
    EXPECT_EQ(controller->text(), R"(["Motor","Filtro"])");
}

// A row is dropped into a gap, counted in the list as it stood before the move. Dragging row 0 of
// a, b, c to gap 2 puts it between b and c and gives b, a, c.
TEST(ListEditor, DragMovesByPosition)
{
    HostWindow host;
    struct Case
    {
        QString stored;
        int from;
        int gap;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"a;b;c;", 0, 2, {"b", "a", "c"}},
        {"a;b;c;", 2, 0, {"c", "a", "b"}},
        {"a;b;c;", 0, 3, {"b", "c", "a"}},
        // Equal texts: the dragged row moves, not the first row with its text.
        {"x;a;x;", 2, 1, {"x", "x", "a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        auto controller = std::make_shared<TextController>(c.stored);
        auto *list = host.place(new CustomBuilderList(controller, MaskInput()));
        host.window->resize(600, 700);
        // The rows need their final geometry before the drop point is computed from them, so the
        // resize has to be processed first.
        QApplication::processEvents();
        const int count = int(list->items().size());
        dragRow(list, c.from, gapPoint(list, c.gap, count));
        // The stored items, the drawn rows and the controller's JSON are three copies of the
        // order, and the move has to reach them all.
        EXPECT_EQ(list->items(), c.expected);
        EXPECT_EQ(shownItems(list), c.expected);
        EXPECT_EQ(controller->text(), jsonListText(c.expected));
    }
}

// Calls moveItem directly, without a mouse. Both gaps next to a row leave it in place: for row 1
// these are gap 1, before it, and gap 2, after it.
TEST(ListEditor, MoveItemGapRule)
{
    auto controller = std::make_shared<TextController>("a;b;c;");
    CustomBuilderList list(controller, MaskInput());
    list.moveItem(1, 1); // dropped where it stands
    EXPECT_EQ(list.items(), (QStringList{"a", "b", "c"}));
    list.moveItem(1, 2);
    EXPECT_EQ(list.items(), (QStringList{"a", "b", "c"}));
    list.moveItem(1, 0);
    EXPECT_EQ(list.items(), (QStringList{"b", "a", "c"}));
    // The order is b, a, c by now, so index 1 is "a" and the controller is left with b and c.
    list.removeAt(1);
    EXPECT_EQ(controller->text(), R"(["b","c"])");
}

TEST(RegisterForm, CardWidthFollowsTheWindow)
{
    struct Case
    {
        int windowWidth;
        int margin;
        int card;
    };
    // The card takes what two equal side margins leave: 1280 - 2 * 312 = 656, 819 - 2 * 5 = 809
    // and 820 - 2 * 128 = 564. The widths 819 and 820 stand on either side of the change from the
    // narrow to the wide layout, so a wider window can have a narrower card.
    for (const Case c : {Case{1280, 312, 656}, Case{819, 5, 809}, Case{820, 128, 564}}) {
        SCOPED_TRACE(c.windowWidth);
        const RegisterCardLayout l = registerCardLayout(c.windowWidth);
        EXPECT_EQ(l.sideMargin, c.margin);
        EXPECT_EQ(l.cardWidth, c.card);
        HostWindow host(c.windowWidth, 700);
        OpenForm f = openForm(host, RegisterFormSpec{{0, textField("Nome")}}, {""});
        EXPECT_EQ(f.dialog->width(), c.card);
        const int left = f.dialog->mapTo(host.window.get(), QPoint(0, 0)).x();
        EXPECT_EQ(left, c.margin);
        f.back();
        // Waits for the close, since the host window is destroyed at the end of each round.
        qvtest::await(f.result);
    }
}

TEST(CustomForm, MaskFormatsWhileTypingAndSubmitSaysLogin)
{
    HostWindow host;
    auto controller = std::make_shared<TextController>();
    QStringList submitted;
    auto *form = host.place(new CustomForm("Data do horímetro", KeyboardType::DateTime, false, controller,
                                           MaskInput("##/##/####"),
                                           [&](const QString &s) { submitted << s; }));
    // Ten digits are typed for a mask with eight places; the last two are dropped.
    QTest::keyClicks(form->lineEdit(), "2512202399");
    EXPECT_EQ(form->lineEdit()->text(), "25/12/2023");
    EXPECT_EQ(controller->text(), "25/12/2023");
    // Backspace over a separator takes the digit before it.
    form->lineEdit()->setCursorPosition(6);
    // Position 6 is just after the second "/", so Backspace removes the 2 before it. The remaining
    // digits 2512023 are laid into the mask again, which gives "25/12/023".
    QTest::keyClick(form->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(form->lineEdit()->text(), "25/12/023");
    QTest::keyClick(form->lineEdit(), Qt::Key_Return);
    // The callback receives the fixed word "login", not the text of the field.
    EXPECT_EQ(submitted, QStringList{"login"});
    // A text the page puts in the controller is shown as given.
    controller->setText("abc");
    // The mask applies to typing: it would have dropped these letters, yet a text set through the
    // controller is left alone.
    EXPECT_EQ(form->lineEdit()->text(), "abc");
}

// An empty required field fails validate(), which also sets the message; validating again after
// typing clears it.
TEST(CustomForm, ObscureTextAndRequiredMessage)
{
    HostWindow host;
    auto *form = host.place(new CustomForm("Senha", std::nullopt, true, std::make_shared<TextController>(),
                                           MaskInput()));
    EXPECT_EQ(form->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(form->validate());
    EXPECT_EQ(form->errorText(), "Campo Senha obrigatório");
    QTest::keyClicks(form->lineEdit(), "x");
    EXPECT_TRUE(form->validate());
    EXPECT_EQ(form->errorText(), "");
}

// A separator is added only when a digit follows it: "12" stays "12" and "123" becomes "12/3".
// Characters other than digits are dropped, digits beyond the eighth are cut, and a text already
// in the mask's form is unchanged. A MaskInput without a mask passes the text through.
TEST(MaskInput, Table)
{
    const MaskInput date("##/##/####");
    const QList<std::pair<QString, QString>> cases = {
        {"", ""}, {"1", "1"}, {"12", "12"}, {"123", "12/3"}, {"12/3", "12/3"}, {"ab12c3", "12/3"},
        {"123456789", "12/34/5678"}};
    for (const auto &[in, out] : cases)
        EXPECT_EQ(date.format(in), out) << in.toStdString();
    EXPECT_EQ(MaskInput().format("livre 12/x"), "livre 12/x");
}

// A register dialog with more fields than the window has room for: the card stays inside the
// window, "Voltar" and "Salvar" stay on screen, and the fields between them scroll.
TEST(RegisterForm, VoltarAndSalvarStayOnScreenWhateverTheFormsLength)
{
    struct Case
    {
        int width;
        int height;
        int fields;
    };
    for (const Case c : {Case{1280, 720, 3}, Case{1280, 720, 14}, Case{800, 600, 14}, Case{1600, 1000, 20}}) {
        SCOPED_TRACE(QStringLiteral("%1x%2, %3 fields").arg(c.width).arg(c.height).arg(c.fields).toStdString());
        HostWindow host(c.width, c.height);
        RegisterFormSpec spec;
        QStringList texts;
        for (int i = 0; i < c.fields; ++i) {
            // The index is the field's position in the form, so the highest one ends up last and
            // is the one to scroll to.
            spec.insert(i, textField(QStringLiteral("Campo %1").arg(i)));
            texts << QString();
        }
        OpenForm f = openForm(host, spec, texts);
        qvtest::waitIdle();
        QWidget *window = host.window.get();
        for (const char *name : {"voltarButton", "salvarButton"}) {
            auto *button = f.dialog->findChild<QPushButton *>(name);
            ASSERT_TRUE(button) << name;
            const QRect inWindow(button->mapTo(window, QPoint(0, 0)), button->size());
            EXPECT_TRUE(window->rect().contains(inWindow)) << name;
            // Lying inside the window is not enough, as a parent such as a scroll area can clip a
            // button. The visible region leaves out clipped parts, so it equals the full rectangle
            // only for a button shown whole.
            EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect()) << name;
        }
        // The last field is reached by scrolling the body, not by growing the card.
        CustomForm *last = f.field(QStringLiteral("Campo %1").arg(c.fields - 1));
        ASSERT_TRUE(last);
        auto *scroll = f.dialog->findChild<QScrollArea *>("cardScroll");
        scroll->ensureWidgetVisible(last);
        qvtest::waitIdle();
        // Any visible part will do here; the field must be reachable, not shown whole.
        EXPECT_FALSE(last->visibleRegion().isEmpty());
        f.back();
        qvtest::await(f.result);
    }
}
