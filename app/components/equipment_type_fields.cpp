/*
 * Builds the type picker and the suggestion field used for an equipment's type, brand and model. A
 * click on the type select runs the picker dialog, whose [id, name] result is turned back into a
 * position in `ids`, because that is what the select expects. The suggestion field filters its own
 * list by the current text each time its box asks, so the list can be replaced at any moment.
 */
#include "equipment_type_fields.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_pickers.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_form.h"
#include "components/custom_select.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Without a context the width falls back to 1280, so sizes derived from it stay usable.
int windowWidthOf(QWidget *context)
{
    QWidget *window = context ? context->window() : nullptr;
    return window ? window->width() : 1280;
}

} // namespace

CustomSelectList *makeEquipmentTypeSelect(const QStringList &labels, const QStringList &ids, const QString &typeText,
                                          std::function<void(const QString &)> onSelectValue, QWidget *parent)
{
    qv::ValueList optionIds;
    for (const QString &id : ids)
        optionIds << id;
    auto *select = new CustomSelectList(QStringLiteral("Tipo de equip."), labels, optionIds, typeText,
                                        std::move(onSelectValue), parent);
    select->setObjectName(QStringLiteral("equipmentTypeSelect"));
    // The picker is stored inside the select itself, so it holds only a guarded pointer, which
    // turns null if the widget is destroyed.
    QPointer<CustomSelectList> where = select;
    select->setOptionPicker([where, labels, ids] {
        return openEquipmentTypePicker(where, labels, ids).map([ids](const QStringList &picked) {
            // The id comes first in the picked pair. With ids ["4", "9"], a pick of ["9", name]
            // gives 1; an empty list, or an id not in `ids`, gives -1.
            return picked.isEmpty() ? -1 : int(ids.indexOf(picked.first()));
        });
    });
    return select;
}

qv::Future<QStringList> openEquipmentTypePicker(QWidget *context, const QStringList &labels, const QStringList &ids)
{
    auto *dialog = new CardDialog(context, true);
    dialog->setObjectName(QStringLiteral("typePickerDialog"));
    dialog->setCornerRadius(10);
    const int w = windowWidthOf(context);
    // A window 1000 wide gives a dialog of 400, one of 800 gives 720. Passing the result as both
    // bounds fixes the width.
    const int width = int(w >= 820 ? 0.4 * w : 0.9 * w);
    dialog->setIntrinsicWidthBounds(width, width);
    auto *col = new QVBoxLayout(dialog->body());
    col->setContentsMargins(24, 20, 24, 16);
    col->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Filtrar Tipo de equip."), dialog->body());
    title->setObjectName(QStringLiteral("typePickerTitle"));
    title->setFont(ViewStyle::font(20));
    col->addWidget(title);
    // Shared between the list's callback and the continuation below, since both run after this
    // function has returned.
    auto picked = std::make_shared<QStringList>();
    auto *options = new SelectOptionList(labels, ids, [picked](const QStringList &choice) { *picked = choice; },
                                         dialog->body());
    // Room for several types at once; the search narrows longer lists.
    options->list()->setMinimumHeight(280);
    col->addWidget(options, 1);
    auto *leave = new QPushButton(QStringLiteral("Sair"), dialog->body());
    leave->setObjectName(QStringLiteral("typePickerLeave"));
    leave->setAutoDefault(false);
    leave->setCursor(Qt::PointingHandCursor);
    leave->setMinimumHeight(40);
    leave->setStyleSheet(QStringLiteral("QPushButton { color: #010B40; background: transparent; border: none;"
                                        " padding: 0 12px; }"));
    QObject::connect(leave, &QPushButton::clicked, dialog, [dialog] { dialog->closeWith(QStringLiteral("Cancel")); });
    auto *actions = new QHBoxLayout;
    actions->addWidget(leave);
    actions->addStretch(1);
    col->addLayout(actions);
    // The value the dialog closes with is ignored; the result is the last choice the list wrote,
    // or an empty list if it wrote none.
    return dialog->openModal().map([picked](const QVariant &) { return *picked; });
}

SuggestionTextField::SuggestionTextField(const QString &label, TextControllerPtr controller,
                                         std::function<void(const QString &)> onSuggestionTapped, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SuggestionTextField"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    m_form = new CustomForm(label, KeyboardType::Text, false, std::move(controller), MaskInput(), {}, this);
    col->addWidget(m_form);
    QLineEdit *edit = m_form->lineEdit();
    m_box = new SuggestionBox(
        edit, [this] { return suggestions(); }, [this] { return int(0.3 * windowWidthOf(this)); },
        [this, onSuggestionTapped = std::move(onSuggestionTapped)](const QString &picked) {
            // setText() does not emit textEdited, so filling in the suggestion does not refresh
            // the box that is hidden next.
            m_form->lineEdit()->setText(picked);
            m_box->hide();
            if (onSuggestionTapped)
                onSuggestionTapped(picked);
        },
        this);
    // Only typing by the user refreshes the box; text set by the program leaves it as it is.
    connect(edit, &QLineEdit::textEdited, this, [this] { m_box->refresh(); });
}

// Does not refresh the box: the new entries count from the next call of suggestions().
void SuggestionTextField::setSuggestionList(const QStringList &list)
{
    m_list = list;
}

QStringList SuggestionTextField::suggestions() const
{
    return suggestionsContaining(m_list, m_form->lineEdit()->text());
}
