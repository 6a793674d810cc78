/*
 * Describes the fields of a maintenance item and runs the dialog that registers one. The spec
 * drives the main fields, while part number and quantity are optional extras with their own
 * controllers, added to the values only at saving. Saving checks the form, converts the texts,
 * stores the record in a shared holder and then closes the dialog; the returned future reads that
 * holder.
 */
#include "maintenance_item_dialog.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_messages_ui.h"
#include "functions/settingFunctions/fun_setting_adm_maintItem.h"

#include <QVBoxLayout>

#include <memory>

namespace Keys = MaintenanceItemKeys;

namespace {

constexpr int kIntervalField = 2;

void showIncorrectInterval(QWidget *context)
{
    PlaceholderDialog::showNotice(context, MaterialSymbol::warning, QStringLiteral("Preenchimento incorreto"),
                                  QStringLiteral("O campo \"intervalo de troca\" não é um preenchimento válido."))
        ->setObjectName(QStringLiteral("incorrectIntervalDialog"));
}

} // namespace

RegisterFormSpec maintenanceItemFormSpec(const QStringList &componentLabels)
{
    auto field = [](const QString &nameField, const char *key, const char *typeDataBase, const char *type) {
        FormFieldSpec f;
        f.nameField = nameField;
        f.key = QString::fromLatin1(key);
        f.typeDataBase = QString::fromLatin1(typeDataBase);
        f.type = QString::fromLatin1(type);
        return f;
    };
    FormFieldSpec description = field(Keys::description, "descr", "String", "CustomForm");
    description.typeData = KeyboardType::Text;
    FormFieldSpec component = field(Keys::component, "comp", "int", "CustomSelectList");
    component.optionLabelList = componentLabels;
    // A component's id is its position in the list: the third label gets id 2. Reordering the
    // labels therefore changes which component an id stands for.
    for (qsizetype i = 0; i < componentLabels.size(); ++i)
        component.optionIdList.append(qint64(i));
    FormFieldSpec interval = field(Keys::interval, "interv", "int", "CustomForm");
    interval.typeData = KeyboardType::Number;
    return RegisterFormSpec{{0, description}, {1, component}, {kIntervalField, interval}};
}

qv::Future<qv::RecordMap> showRegisterFormMaintItem(QWidget *context, const QList<QWidget *> &fields,
                                                    const FormKey &formKey, bool isWide,
                                                    const TextControllerList &controllers,
                                                    const TextControllerPtr &partNumberController,
                                                    const TextControllerPtr &quantityController,
                                                    const RegisterFormSpec &spec)
{
    const RegisterDialogFrame frame = makeRegisterDialogFrame(context, QStringLiteral("maintenanceItemDialog"), isWide);
    CardDialog *dialog = frame.dialog;

    // A wrong interval is told by the message dialog, not under the field.
    for (QWidget *view : fields) {
        // Views that are not a CustomForm, such as the component select, give null here and are
        // skipped.
        auto *form = qobject_cast<CustomForm *>(view);
        if (form && form->nameField() == Keys::interval)
            form->setExtraValidator({});
    }

    QVBoxLayout *col = frame.column;
    col->addWidget(new FormView(formKey, fields, dialog->body()));

    // A caller may pass null for either extra field; a fresh controller then takes its place, so
    // the save step can read both without a check.
    const TextControllerPtr partNumber = partNumberController ? partNumberController : std::make_shared<TextController>();
    const TextControllerPtr quantity = quantityController ? quantityController : std::make_shared<TextController>();
    auto *extras = new QWidget(dialog->body());
    extras->setObjectName(QStringLiteral("optionalItemFields"));
    auto *extrasCol = new QVBoxLayout(extras);
    extrasCol->setContentsMargins(15, 0, 15, 10);
    extrasCol->setSpacing(4);
    extrasCol->addWidget(new CustomForm(Keys::partNumber, KeyboardType::Text, false, partNumber, MaskInput(), {}, extras));
    extrasCol->addWidget(new CustomForm(Keys::quantity, KeyboardType::Text, false, quantity, MaskInput(), {}, extras));
    col->addWidget(extras);
    col->addWidget(makeFormDivider(dialog->body()));

    auto result = std::make_shared<qv::RecordMap>();
    // Captures copies because it runs on a later click, after this function and its reference
    // parameters are gone.
    auto save = [dialog, formKey, controllers, spec, partNumber, quantity, result](const qv::ValueList &) {
        FormView *state = formKey.currentState();
        // Runs before the interval check below, which can return early. With no form state the
        // fields count as valid and only the conversion decides.
        const bool fieldsValid = state ? state->validate() : true;
        int failed = -1;
        auto values = registerFormValues(spec, controllers, &failed);
        // `failed` names the field that could not be converted. An interval gets its own notice
        // and the dialog stays open with what was typed.
        if (!values && spec.value(failed).nameField == Keys::interval) {
            showIncorrectInterval(dialog);
            return;
        }
        // Other failures stop here without a notice from this function, and the dialog stays open.
        if (!fieldsValid || !values)
            return;
        // These two are outside the spec, so they are added by hand, as plain text and without a
        // check; both may be empty.
        values->insert(Keys::partNumber, partNumber->text());
        values->insert(Keys::quantity, quantity->text());
        values->insert(QStringLiteral("dataID"), QString());
        *result = *values;
        // The result is stored before closing, since closing is what lets the future complete. The
        // closing value is ignored below, so "Cancel" does not discard the record.
        dialog->closeWith(QStringLiteral("Cancel"));
    };
    addRegisterDialogSave(frame, save);

    // Leaving without a successful save yields an empty map, which is how a caller tells the two
    // apart.
    return dialog->openModal().map([result](const QVariant &) { return *result; });
}
