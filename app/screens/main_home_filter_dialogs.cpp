/*
 * Builds the modal dialog that edits one filter of the current page, plus the button and column
 * helpers that give it its look. The constructor picks the form by filter kind: one or two date
 * fields, a tag input or an option list. Dates live as text in the fields and tags in
 * m_selectedTags until confirm() reads them, whereas a picked option is applied at once. Every
 * choice goes to MainHomeState::applyDialogChoice as a function that is handed the filter table
 * and the place of its saved values, so the dialog keeps just the filter's number and never
 * touches the table itself.
 */
#include "screens/main_home_filter_dialogs.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_pickers.h"
#include "screens/main_home.h"
#include "screens/main_home_sidebar.h"

#include <qv/clock.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Keeps the order and any duplicates of the stored list; an empty list gives an empty result.
QStringList textsOf(const qv::Value &list)
{
    QStringList out;
    for (const qv::Value &item : list.toList())
        out.append(item.toString());
    return out;
}

} // namespace

QPushButton *filterDialogButton(const QString &text, const QString &objectName, bool raised, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // Qt makes push buttons inside a QDialog auto-default, so Enter pressed in a field could
    // trigger one of them; switched off, a button acts only when it is pressed itself.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    button->setStyleSheet(raised ? QStringLiteral("QPushButton { background: #010B40; color: white; border: none;"
                                                  " border-radius: 5px; padding: 0 20px; }"
                                                  "QPushButton:disabled { background: #BDBDBD; }")
                                 : QStringLiteral("QPushButton { color: #010B40; background: transparent; border: none;"
                                                  " padding: 0 12px; }"));
    return button;
}

// Installs the layout on the dialog's body, so call it once per dialog and before anything else
// sets a layout there. The title is already in the returned column; the caller adds its form and
// buttons below it.
QVBoxLayout *filterDialogColumn(CardDialog *dialog, const QString &filterName)
{
    dialog->setCornerRadius(10);
    dialog->setIntrinsicWidthBounds(360, 520);
    auto *column = new QVBoxLayout(dialog->body());
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    // The name keeps its line break: a two-line name shows on two lines.
    auto *title = new QLabel(QStringLiteral("Filtrar ") + filterName, dialog->body());
    title->setObjectName(QStringLiteral("filterDialogTitle"));
    // Without this, QLabel guesses the format, and a filter name that looks like markup would be
    // rendered instead of shown literally.
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    title->setFont(titleFont);
    column->addWidget(title);
    return column;
}

void MainHomeState::showFilterInterface(const QString &type, const FilterSpec &spec, int filterNumber)
{
    // The result of openModal() can be dropped because choices reach the state through
    // applyDialogChoice, not through the dialog's closing value.
    auto *dialog = new FilterDialog(this, type, spec, filterNumber, m_home);
    (void)dialog->openModal();
}

// Reads spec only while building the form; later steps find the filter by filterNumber. A kind
// that matches no branch leaves the form empty.
FilterDialog::FilterDialog(MainHomeState *state, const QString &type, const FilterSpec &spec, int filterNumber,
                           QWidget *context)
    : CardDialog(context), m_state(state), m_type(type), m_filterNumber(filterNumber)
{
    setObjectName(QStringLiteral("filterDialog"));
    QVBoxLayout *column = filterDialogColumn(this, spec.name);

    auto *form = new QWidget(body());
    form->setObjectName(QStringLiteral("filterDialogForm"));
    auto *formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(12);
    column->addWidget(form, 1);

    // A substring test, so that every kind whose text includes DateInterval takes this branch.
    // confirm() repeats the same test and relies on it when it uses m_start without a null check.
    const bool period = type.contains(FilterKind::DateInterval);
    if (period) {
        const qv::Value &start = spec.filtered.value(QStringLiteral("start"));
        const qv::Value &finish = spec.filtered.value(QStringLiteral("finish"));
        m_start = dateField(QStringLiteral("startDateField"), QStringLiteral("Selecione a data inicial"),
                            ShellSymbol::CalendarToday, QStringLiteral("todayButton"),
                            QStringLiteral("Preencher com data de hoje"));
        formColumn->addWidget(m_start->parentWidget());
        // An unset filter, or a bound that is not stored as an integer, leaves the field empty
        // with its hint showing.
        if (!spec.filtered.isEmpty() && start.isInt())
            m_start->setText(filterDateText(start.toInt()));
        // The single-date kind gets no second field; confirm() sees the null m_finish and uses the
        // first date for both ends.
        if (type != FilterKind::DateIntervalOnce) {
            m_finish = dateField(QStringLiteral("finishDateField"), QStringLiteral("Selecione a data final"),
                                 ShellSymbol::MoveDown, QStringLiteral("copyStartButton"),
                                 QStringLiteral("Copiar data inicial para data final"));
            formColumn->addWidget(m_finish->parentWidget());
            if (!spec.filtered.isEmpty() && finish.isInt())
                m_finish->setText(filterDateText(finish.toInt()));
        }
    } else if (type == FilterKind::List) {
        // Starting from the current tags, so that "Filtrar" without a change keeps the filter.
        m_selectedTags = textsOf(spec.filtered.value(QStringLiteral("list")));
        // Each change hands over the whole current list, which replaces m_selectedTags; nothing is
        // applied until confirm().
        auto *tags = new TagInputWidget(QStringList(spec.list), m_selectedTags,
                                        [this](const QStringList &current) { m_selectedTags = current; }, form);
        tags->setObjectName(QStringLiteral("filterTagInput"));
        formColumn->addWidget(tags);
        // The dialog opens with the keyboard in its text field.
        setFocusProxy(tags);
    } else if (type == FilterKind::Option) {
        // The callback holds the state weakly and copies the filter's number, so a pick made after
        // the state is gone does nothing.
        QPointer<MainHomeState> weak = state;
        const int k = filterNumber;
        auto *options = new FilterOptionList(QStringList(spec.option), [weak, k](const QString &picked) {
            if (weak)
                weak->applyDialogChoice([k, picked](FilterTable &table, const FilterPrefPlace &place) {
                    return applyOptionChoice(table, k, picked, place);
                });
        }, form);
        options->setObjectName(QStringLiteral("filterOptionList"));
        formColumn->addWidget(options);
        setFocusProxy(options);
    }

    auto *actions = new QHBoxLayout;
    QPushButton *leave = filterDialogButton(QStringLiteral("Sair"), QStringLiteral("filterLeave"), false, body());
    actions->addWidget(leave);
    actions->addStretch(1);
    connect(leave, &QPushButton::clicked, this, [this] { closeWith(QStringLiteral("Cancel")); });
    // Picking an option already applies it, so that kind needs no confirming button.
    if (type != FilterKind::Option) {
        QPushButton *apply = filterDialogButton(QStringLiteral("Filtrar"), QStringLiteral("filterApply"), true, body());
        actions->addWidget(apply);
        connect(apply, &QPushButton::clicked, this, [this] { confirm(); });
    }
    column->addLayout(actions);
}

// Returns the field, not the row that holds it with its button; the caller reaches the row through
// parentWidget() to place it in the form.
QLineEdit *FilterDialog::dateField(const QString &objectName, const QString &hint, char32_t buttonIcon,
                                   const QString &buttonName, const QString &buttonTip)
{
    auto *row = new QWidget(body());
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *field = new QLineEdit(row);
    field->setObjectName(objectName);
    field->setReadOnly(true);
    field->setPlaceholderText(hint);
    field->setMinimumHeight(44);
    field->setCursor(Qt::PointingHandCursor);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #9E9E9E; border-radius: 4px; padding: 0 10px; }"));
    // The field is read-only, so a click is its way to the calendar; eventFilter() turns it into
    // pickDate().
    field->installEventFilter(this);
    layout->addWidget(field, 1);

    auto *button = new QToolButton(row);
    button->setObjectName(buttonName);
    button->setToolTip(buttonTip);
    button->setFixedSize(44, 44);
    button->setIcon(materialIcon(buttonIcon, 22, Qt::white));
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: #010B40; border: none; border-radius: 5px; }"));
    layout->addWidget(button);
    // The button's object name also selects its action: "todayButton" writes today's date, any
    // other name copies the start field. Renaming the button therefore changes what it does.
    if (buttonName == QLatin1String("todayButton")) {
        connect(button, &QToolButton::clicked, this,
                [field] { field->setText(qv::Clock::now().date().toString(QStringLiteral("dd/MM/yyyy"))); });
    } else {
        // m_start is read at the click, so the copy is the start date as it then stands; an empty
        // start empties this field too.
        connect(button, &QToolButton::clicked, this, [this, field] {
            if (m_start)
                field->setText(m_start->text());
        });
    }
    return field;
}

bool FilterDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && (watched == m_start || watched == m_finish)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            pickDate(static_cast<QLineEdit *>(watched));
    }
    // The click is not consumed: the base class still decides, so the field gets its normal mouse
    // handling as well.
    return CardDialog::eventFilter(watched, event);
}

void FilterDialog::pickDate(QLineEdit *field)
{
    // One calendar at a time: further clicks on either date field are ignored until the open one
    // has answered.
    if (m_picking)
        return;
    m_picking = true;
    QPointer<QLineEdit> target = field;
    QPointer<FilterDialog> self = this;
    // The calendar answers later, when the dialog or field may be gone, hence the guarded
    // pointers. It opens on the field's present date.
    openDatePicker(this, parseFilterDate(field->text())).then(this, [self, target](const QDateTime &picked) {
        if (!self)
            return;
        self->m_picking = false;
        // Any day of 1999 is how the calendar says that nothing was chosen.
        if (target && picked.date().year() != 1999)
            target->setText(picked.date().toString(QStringLiteral("dd/MM/yyyy")));
    });
}

void FilterDialog::confirm()
{
    if (m_state) {
        const int k = m_filterNumber;
        if (m_type.contains(FilterKind::DateInterval)) {
            const QDate first = parseFilterDate(m_start->text());
            // With a single date field, 05/03/2024 becomes the period 05/03/2024 to 05/03/2024.
            const QDate last = m_finish ? parseFilterDate(m_finish->text()) : first;
            m_state->applyDialogChoice([k, first, last](FilterTable &table, const FilterPrefPlace &place) {
                return applyPeriodChoice(table, k, first, last, place);
            });
        } else if (m_type == FilterKind::List) {
            // Copied so that the function passed on does not depend on the dialog's own members.
            const QStringList tags = m_selectedTags;
            m_state->applyDialogChoice([k, tags](FilterTable &table, const FilterPrefPlace &place) {
                return applyListChoice(table, k, tags, place);
            });
        }
    }
    // Any choice has been handed to the state by now, so the closing value is the same as for
    // "Sair".
    closeWith(QStringLiteral("Cancel"));
}
