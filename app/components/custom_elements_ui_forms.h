#pragma once

#include "components/custom_form.h"
#include "components/text_controller.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// One field of a register form.
struct FormFieldSpec
{
    // The label, and the field's key in the dialog's result and in the page's rows.
    QString nameField;
    // The record field the page reads and writes for it.
    QString key;
    // "String" or "int": how the dialog returns the value.
    QString typeDataBase = QStringLiteral("String");
    // "CustomForm", "CustomSelectList" or "CustomBuilderList"; any other kind makes no view.
    QString type;
    // Text fields: the keyboard offered.
    std::optional<KeyboardType> typeData;
    // Text and list fields: the mask applied while typing.
    MaskInput maskInput;
    // Choice fields: labels and their ids, parallel.
    QStringList optionLabelList;
    qv::ValueList optionIdList;
};

// Fields by position 0, 1, 2, ...; the position is also the field's controller in the page's list.
using RegisterFormSpec = QMap<int, FormFieldSpec>;

class FormView;

// Names the form whose fields a dialog validates. A page keeps one and hands it to the dialog; the
// dialog's form view attaches itself to it.
class FormKey
{
public:
    FormKey() : m_form(std::make_shared<QPointer<FormView>>()) {}
    FormView *currentState() const { return *m_form; }

private:
    friend class FormView;
    std::shared_ptr<QPointer<FormView>> m_form;
};

// The column of field views of a form. validate() runs the check of every text field in it, so
// that each shows its message, and tells whether all passed.
class FormView : public QWidget
{
    Q_OBJECT
public:
    FormView(const FormKey &key, const QList<QWidget *> &fields, QWidget *parent = nullptr);
    bool validate();
    QList<QWidget *> fields() const { return m_fields; }

private:
    QList<QWidget *> m_fields;
};

// The list editor: an item field with an add button over a reorderable list of the items, each
// with a delete button. The controller holds the items as a compact JSON list of texts. Items are
// told apart by their position, so equal texts are fine.
class CustomBuilderList : public QWidget
{
    Q_OBJECT
public:
    CustomBuilderList(TextControllerPtr controller, const MaskInput &maskInput, QWidget *parent = nullptr);

    QStringList items() const { return m_items; }
    QLineEdit *itemField() const { return m_itemField; }
    TextControllerPtr controller() const { return m_controller; }

    // Adds the item field's text. From the button an empty text is added too; from Enter it is not.
    void addFromField(bool fromEnter);
    void removeAt(int index);
    // Moves the item at `from` to the gap `gap` (0 before the first item, n after the last): it is
    // taken out and put back at gap - 1 when it stood before the gap, else at gap.
    void moveItem(int from, int gap);

    // The rows as shown, for drag and drop: row i's geometry in the list's coordinates.
    QWidget *listBody() const { return m_listBody; }
    QWidget *rowAt(int index) const;

    void setErrorText(const QString &text);

private:
    void rebuildRows();
    void itemsChanged();

    TextControllerPtr m_controller;
    MaskInput m_mask;
    QStringList m_items;
    QLineEdit *m_itemField = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_listBody = nullptr;
    QVBoxLayout *m_rows = nullptr;
    class QLabel *m_error = nullptr;
};

// The compact JSON text of a list of texts (["a","b"]; [] when empty).
QString jsonListText(const QStringList &items);

// The field views of a form, in key order, each bound to the controller at its key's position.
// An empty choice controller is first set to the first option ("0;Nenhuma opção disponível"
// without options). Every view carries its key in the property "formFieldKey".
QList<QWidget *> buildRegisterFormWidget(const RegisterFormSpec &spec, const TextControllerList &controllers);

// The card side margin and inner padding of register dialogs for a window width.
struct RegisterCardLayout
{
    int sideMargin;
    int cardWidth;
    int innerSidePadding;
};
RegisterCardLayout registerCardLayout(int windowWidth);

class CardDialog;

// The frame of the register dialogs: a card of the register width (scroll bars when asked) with
// "Voltar" above a divider. The caller adds its views to `column`, then the "Salvar" footer.
struct RegisterDialogFrame
{
    CardDialog *dialog;
    QVBoxLayout *column;
};
// `headerTrailing` stands at the right end of the header, across from "Voltar".
RegisterDialogFrame makeRegisterDialogFrame(QWidget *context, const QString &objectName, bool scrollbars,
                                            const QList<QWidget *> &headerTrailing = {});
// The same frame laid into a dialog made elsewhere (a dialog class of its own); returns the column
// of the scrolling body. Views added to the dialog's footerArea() stay below it, on screen.
QVBoxLayout *frameRegisterDialog(CardDialog *dialog, bool scrollbars, const QList<QWidget *> &headerTrailing = {});
void addRegisterDialogSave(const RegisterDialogFrame &frame, std::function<void(const qv::ValueList &)> onSave);

// Fresh controllers holding every value typed into `controllers`, field by field, to open the same
// form again (after its save failed): texts and choices as they are, a list field's items each
// followed by ";" (the form it opens from).
TextControllerList retypedControllers(const RegisterFormSpec &spec, const TextControllerList &controllers);

// The values a register dialog returns for its fields: each label with its text, "int" fields with
// the whole number before the first ";" (a choice's text is its id and label joined by ";"). nullopt
// when an "int" field holds no whole number; *failedField then holds that field's position.
std::optional<qv::RecordMap> registerFormValues(const RegisterFormSpec &spec, const TextControllerList &controllers,
                                                int *failedField = nullptr);

// Shows the fields in a modal register dialog. "Salvar" validates: an empty text field shows
// "Campo <label> obrigatório", an "int" field that holds no whole number shows why, and an empty list
// field keeps the dialog open without a message. When every field is valid the result maps each
// label to its value ("int" fields: the whole number before the first ";") plus "dataID".
// "Voltar" (or Escape) gives an empty map.
qv::Future<qv::RecordMap> showRegisterForm(QWidget *context, const QList<QWidget *> &fields, const FormKey &formKey,
                                           bool scrollbars, const QString &dataID,
                                           const TextControllerList &controllers, const RegisterFormSpec &spec);
