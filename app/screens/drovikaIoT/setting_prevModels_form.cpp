/*
 * Runs the modal form of one preventive model and returns what was entered as a record map through
 * a future. The suggestions for the current type and brand are read first, and then the dialog is
 * built with its header fields, its item list and its save button. The text controllers are shared
 * by the fields and the callbacks, so a picked type or a typed brand is read back from them when
 * suggestions are refreshed or values are saved. The result stays an empty map until a save passes
 * its checks, which is how a caller tells a save from a plain close.
 */
#include "setting_prevModels_form.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_select.h"
#include "components/equipment_type_fields.h"
#include "components/maintenance_item_list.h"
#include "functions/utils_functions_types.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace {

// Takes everything after the first semicolon, so "7;Pump;A" gives "Pump;A". A text without a
// semicolon gives an empty name.
QString typeNameOf(const QString &typeText)
{
    return typeText.section(QLatin1Char(';'), 1);
}

// One open form: its views and the suggestions of its type.
struct FormState
{
    // The last suggestions received; each refresh passes them on together with the type and brand
    // it asks for.
    EquipmentTypeSuggestions suggestions;
    // Both pointers stay null in a read-only form, which creates no header fields, and become null
    // again when the fields are destroyed.
    QPointer<SuggestionTextField> brand;
    QPointer<SuggestionTextField> model;
    // Written by a successful save alone and read once the dialog has closed.
    qv::RecordMap result;

    // Keeps the new suggestions even when there is no field to show them, so the next refresh
    // starts from them.
    void apply(const EquipmentTypeSuggestions &next)
    {
        suggestions = next;
        if (brand)
            brand->setSuggestionList(next.brands);
        if (model)
            model->setSuggestionList(next.models);
    }
};

qv::Future<qv::RecordMap> openForm(QWidget *context, bool isWide, const QString &modelId,
                                   const TextControllerList &controllers, const RegisterFormSpec &formFields,
                                   const qv::RecordMap &componentLists, const MaintenanceItemMap &items, bool readOnly,
                                   const EquipmentTypeSuggestions &suggestions)
{
    const RegisterDialogFrame frame = makeRegisterDialogFrame(context, QStringLiteral("preventiveModelForm"), isWide);
    CardDialog *dialog = frame.dialog;
    QWidget *body = dialog->body();
    QVBoxLayout *col = frame.column;
    // Shared ownership is needed because this function returns while the dialog is still open, and
    // the callbacks go on using the state.
    auto state = std::make_shared<FormState>();
    state->suggestions = suggestions;

    // The list receives the full type text, id included, and has no parent yet; the layout of the
    // scroll box adopts it further down.
    auto *list = new MaintenanceItemList(items, controllers.at(0)->text(), componentLists, isWide, readOnly);
    QPointer<CardDialog> where = dialog;
    // The brand comes in as an argument, but the type is read from controller 0 at call time. That
    // controller must therefore hold the new type before this is called.
    auto refresh = [state, where, controllers](const QString &brand) {
        refreshTypeSuggestions(state->suggestions, typeNameOf(controllers.at(0)->text()), brand)
            .then(where, [state](const EquipmentTypeSuggestions &next) { state->apply(next); });
    };

    if (!readOnly) {
        auto *fields = new QWidget(body);
        fields->setObjectName(QStringLiteral("modelHeaderFields"));
        auto *fieldCol = new QVBoxLayout(fields);
        fieldCol->setContentsMargins(15, 0, 15, 8);
        fieldCol->setSpacing(4);
        const FormFieldSpec typeField = formFields.value(0);
        // A picked type keeps the texts and the items.
        QPointer<MaintenanceItemList> listRef = list;
        // The ids run parallel to optionLabelList, so both must keep the same order and length.
        QStringList ids;
        for (const qv::Value &id : typeField.optionIdList)
            ids << optionIdText(id);
        // The controller is set first because refresh reads the type from it; called earlier, it
        // would fetch suggestions for the previous type.
        auto *tile = makeEquipmentTypeSelect(typeField.optionLabelList, ids, controllers.at(0)->text(),
                                             [listRef, controllers, refresh](const QString &typeText) {
                                                 controllers.at(0)->setText(typeText);
                                                 if (listRef)
                                                     listRef->setTypeText(typeText);
                                                 refresh(controllers.at(1)->text());
                                             },
                                             fields);
        fieldCol->addWidget(tile);
        state->brand = new SuggestionTextField(formFields.value(1).nameField, controllers.at(1), refresh, fields);
        state->brand->setObjectName(QStringLiteral("brandField"));
        // The model field has no callback, because the suggestions are looked up by type and brand
        // alone.
        state->model = new SuggestionTextField(formFields.value(2).nameField, controllers.at(2), {}, fields);
        state->model->setObjectName(QStringLiteral("modelField"));
        // Changes a copy of the label. The spec given to registerFormValues keeps its line break,
        // so the lookup of the value is unaffected.
        QString referenceLabel = formFields.value(3).nameField;
        referenceLabel.replace(QLatin1Char('\n'), QLatin1Char(' '));
        auto *reference = new CustomForm(referenceLabel, KeyboardType::Text, false, controllers.at(3), MaskInput(), {}, fields);
        reference->setObjectName(QStringLiteral("referenceField"));
        fieldCol->addWidget(state->brand);
        fieldCol->addWidget(state->model);
        fieldCol->addWidget(reference);
        col->addWidget(fields);
        // Must follow the creation of both fields: before that the pointers are null and the
        // initial suggestions would not reach them.
        state->apply(suggestions);
    }

    const QString title = QStringLiteral("Manutenção Preventiva");
    if (readOnly) {
        col->addWidget(new SessionTitle(title, body));
    } else {
        QPointer<MaintenanceItemList> listRef = list;
        col->addWidget(new SessionTitleWithButton(QStringLiteral("Novo item"), title, MaterialSymbol::add,
                                                  [listRef](const TableActionMessage &) {
                                                      if (listRef)
                                                          listRef->newItem();
                                                  },
                                                  body));
    }

    auto *groups = new QWidget(body);
    groups->setObjectName(QStringLiteral("modelItemGroups"));
    auto *groupCol = new QVBoxLayout(groups);
    groupCol->setContentsMargins(0, 0, 0, 0);
    groupCol->setSpacing(0);
    groupCol->addWidget(makeFormDivider(groups));
    auto *scroll = new QScrollArea(groups);
    scroll->setObjectName(QStringLiteral("modelItemScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(isWide ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    QWidget *reference = dialog->referenceWindow();
    // The box is as high as 30 percent of the window's width: a width of 1280, also used when
    // there is no reference window, gives 384 pixels.
    scroll->setFixedHeight(int(0.3 * (reference ? reference->width() : 1280)));
    // The groups keep their own height at the top of the box; the rest of it stays empty.
    auto *listHolder = new QWidget;
    auto *holderCol = new QVBoxLayout(listHolder);
    holderCol->setContentsMargins(0, 0, 0, 0);
    holderCol->setSpacing(0);
    holderCol->addWidget(list);
    holderCol->addStretch(1);
    scroll->setWidget(listHolder);
    groupCol->addWidget(scroll);
    col->addWidget(groups);
    // An empty box would leave a divider and a blank area, so the section is hidden until the list
    // has a group.
    groups->setVisible(!list->groups().isEmpty());
    // Adding the first item or removing the last one changes the dialog's height, hence the new
    // layout after the visibility is set.
    QObject::connect(list, &MaintenanceItemList::itemsChanged, groups, [groups, list, where] {
        groups->setVisible(!list->groups().isEmpty());
        if (where)
            where->relayout();
    });

    if (!readOnly) {
        col->addWidget(makeFormDivider(body));
        QPointer<MaintenanceItemList> listRef = list;
        // Each failed check returns without closing, so the user keeps the typed texts and the
        // items.
        addRegisterDialogSave(frame, [where, state, listRef, controllers, formFields, componentLists,
                                      modelId](const qv::ValueList &) {
            if (!where || !listRef)
                return;
            // The key is the part before the first semicolon: "12;Pump" looks up "12".
            const qv::Value &components =
                componentLists.value(controllers.at(0)->text().section(QLatin1Char(';'), 0, 0));
            // A type listed without components cannot hold a model; one not listed at all (no active
            // type) is told at "Novo item".
            if (components.isString() && components.toString().isEmpty()) {
                showIncompleteTypeNotice(where);
                return;
            }
            if (listRef->items().isEmpty())
                return;
            std::optional<qv::RecordMap> values = registerFormValues(formFields, controllers);
            if (!values)
                return;
            values->insert(QStringLiteral("dataID"), modelId);
            values->insert(QStringLiteral("dataValue"), listRef->items());
            // Must be set before the dialog closes, because the step that runs on closing reads
            // it. The text passed to closeWith is ignored there.
            state->result = *values;
            where->closeWith(QStringLiteral("Cancel"));
        });
    }
    return dialog->openModal().map([state](const QVariant &) { return state->result; });
}

} // namespace

// The caller gets its future at once, while the dialog opens only after the suggestions have
// arrived. The promise joins these two steps.
qv::Future<qv::RecordMap> showRegisterFormModelPrev(QWidget *context, bool isWide, const QString &modelId,
                                                    const TextControllerList &controllers,
                                                    const RegisterFormSpec &formFields,
                                                    const qv::RecordMap &componentLists,
                                                    const MaintenanceItemMap &items, bool readOnly)
{
    qv::Promise<qv::RecordMap> done;
    // The form reads controllers 0 to 3 by index, so a shorter list completes with an empty map
    // before any of them is touched.
    if (controllers.size() < 4) {
        done.resolve({});
        return done.future();
    }
    QPointer<QWidget> where = context;
    refreshTypeSuggestions({}, typeNameOf(controllers.at(0)->text()), controllers.at(1)->text())
        .then(context, [done, where, isWide, modelId, controllers, formFields, componentLists, items,
                        readOnly](const EquipmentTypeSuggestions &suggestions) mutable {
            // The context widget can be destroyed during the read; the caller then gets an empty
            // map, as after a close without saving.
            if (!where) {
                done.resolve({});
                return;
            }
            // Passes the dialog's outcome on to the caller's future, an error as well as a result.
            openForm(where, isWide, modelId, controllers, formFields, componentLists, items, readOnly, suggestions)
                .then(nullptr, [done](const qv::RecordMap &result) mutable { done.resolve(result); },
                      [done](const qv::Error &error) mutable { done.reject(error); });
        });
    return done.future();
}
