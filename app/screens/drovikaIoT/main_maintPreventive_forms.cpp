/*
 * Builds the dialogs reached from a preventive row: the details with their history, the form for
 * an hour-meter reading and the form for an executed preventive. Each form fills a shared record
 * map only when its save checks pass, so an empty map tells the caller that nothing was confirmed.
 * The caller then starts the write, and a failure offers the same form again with the typed text.
 * Widgets are held through guarded pointers across these steps. In the execution form one step
 * choice is shared by the switch, the select, the item list and the save.
 */
#include "main_maintPreventive_forms.h"

#include "components/app_theme.h"
#include "components/custom_elements_ui_cards.h"
#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_messages_ui.h"
#include "components/custom_select.h"
#include "components/switch_button.h"
#include "functions/database_write_default_maint.h"
#include "functions/drovikaIoTFunctions/fun_main_gestHor.h"
#include "screens/settingScreens/setting_admin_page.h"

#include <qv/number_text.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

namespace L = MaintPreventiveLabels;

// The mask only shapes the typed text into two, two and four characters; the value stays text
// until parseDatedReading turns it into milliseconds.
FormFieldSpec dateField(const QString &label)
{
    FormFieldSpec field;
    field.nameField = label;
    field.key = QStringLiteral("currDate");
    field.typeDataBase = QStringLiteral("String");
    field.type = QStringLiteral("CustomForm");
    field.typeData = KeyboardType::DateTime;
    field.maskInput = MaskInput(QStringLiteral("##/##/####"));
    return field;
}

FormFieldSpec readingField(const QString &label)
{
    FormFieldSpec field;
    field.nameField = label;
    field.key = QStringLiteral("currHourm");
    // A text field to the core form: its "int" fields take whole numbers only, and a reading is a
    // real number (1234.5). The form reads and checks the text itself.
    field.typeDataBase = QStringLiteral("String");
    field.type = QStringLiteral("CustomForm");
    field.typeData = KeyboardType::Number;
    return field;
}

// The date and reading of a form's two controllers, or the message shown and nullopt. Runs the
// form's required-field check first.
std::optional<DatedReading> checkedReading(QWidget *context, const FormKey &formKey,
                                           const TextControllerList &controllers, const DatedReadingFields &names)
{
    // When the key has no form state, the required-field check is skipped and the parse below is
    // the only check left.
    FormView *state = formKey.currentState();
    if (state && !state->validate())
        return std::nullopt;
    // Index 0 must be the date and index 1 the reading, the order in which both form specs number
    // their fields. With fewer controllers the save ends without a message.
    if (controllers.size() < 2)
        return std::nullopt;
    QString message;
    const auto reading = parseDatedReading(controllers.at(0)->text().trimmed(), controllers.at(1)->text().trimmed(),
                                           names, &message);
    if (!reading)
        showIncorrectFilling(context, message);
    // On nullopt the save handlers return without closing, so the form stays open with its text
    // for correction.
    return reading;
}

QLabel *textLabel(const QString &text, int size, QWidget *parent, bool bold = false,
                  const QString &colour = QStringLiteral("rgba(0,0,0,0.87)"))
{
    auto *label = new QLabel(text, parent);
    // Many of these texts come from records. QLabel's automatic format detection could take a
    // value with tags for markup, so the format is fixed.
    label->setTextFormat(Qt::PlainText);
    QFont font = ViewStyle::font(size);
    font.setBold(bold);
    label->setFont(font);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return label;
}

// One item line: description, part number in grey, component below in grey.
QWidget *itemLine(const qv::RecordMap &item, QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("itemLine"));
    auto *column = new QVBoxLayout(line);
    column->setContentsMargins(10, 4, 10, 4);
    column->setSpacing(1);
    auto *first = new QLabel(line);
    first->setTextFormat(Qt::RichText);
    first->setFont(ViewStyle::font(14));
    first->setWordWrap(true);
    // Rich text is used for the grey span that shares the line with the description. Both record
    // values are escaped first, so a "<" in a part number is shown as a character instead of
    // breaking the markup.
    first->setText(valueText(item.value(QStringLiteral("descr"))).toHtmlEscaped()
                   + QStringLiteral("<span style=\"color:#9E9E9E\">%1</span>").arg(itemPartText(item).toHtmlEscaped()));
    column->addWidget(first);
    column->addWidget(textLabel(valueText(item.value(QStringLiteral("compStr"))), 12, line, false,
                                QStringLiteral("#9E9E9E")));
    return line;
}

QToolButton *iconButton(char32_t icon, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(materialIcon(icon, 22, QColor::fromRgba(0xFF757575)));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The numbers 0 and 1 fix the order of the controllers that checkedReading depends on, and the
// size of the spec decides how many controllers are made. A field added or moved here needs the
// same change there.
RegisterFormSpec hourmLogFormSpec()
{
    return {{0, dateField(kHourmLogFields.date)}, {1, readingField(kHourmLogFields.reading)}};
}

// Keeps the same order as hourmLogFormSpec, with the labels of the execution form, because both
// forms share checkedReading.
RegisterFormSpec prevRegFormSpec()
{
    return {{0, dateField(kPrevRegFields.date)}, {1, readingField(kPrevRegFields.reading)}};
}

void showIncorrectFilling(QWidget *context, const QString &text)
{
    auto *dialog = new PlaceholderDialog(context, PlaceholderDialog::icon(MaterialSymbol::warning),
                                         QStringLiteral("Preenchimento incorreto"), text,
                                         {PlaceholderDialog::textButton(QStringLiteral("Voltar"))});
    dialog->setObjectName(QStringLiteral("incorrectFillingDialog"));
    dialog->openForText();
}

qv::Future<qv::RecordMap> showRegisterFormHourmLog(QWidget *context, const QList<QWidget *> &fields,
                                                   const FormKey &formKey, bool isWide,
                                                   const TextControllerList &controllers, const RegisterFormSpec &spec)
{
    // The fields already arrive as built widgets, so the spec has nothing left to add.
    Q_UNUSED(spec);
    const RegisterDialogFrame frame = makeRegisterDialogFrame(context, QStringLiteral("hourmLogForm"), isWide);
    CardDialog *dialog = frame.dialog;
    frame.column->addWidget(new FormView(formKey, fields, dialog->body()));
    frame.column->addWidget(makeFormDivider(dialog->body()));
    // Shared ownership is needed because this function returns while the dialog is still open: the
    // save handler writes the map later, and the returned future reads it after the close.
    auto result = std::make_shared<qv::RecordMap>();
    addRegisterDialogSave(frame, [dialog, formKey, controllers, result](const qv::ValueList &) {
        const auto reading = checkedReading(dialog, formKey, controllers, kHourmLogFields);
        if (!reading)
            return;
        *result = qv::RecordMap{{QStringLiteral("lastDate"), reading->dateMs},
                                {QStringLiteral("lastHourm"), reading->hours}};
        // The close value is "Cancel" even after a save and is ignored below. What tells a save
        // from a cancel is the map, which therefore has to be filled before the dialog closes.
        dialog->closeWith(QStringLiteral("Cancel"));
    });
    return dialog->openModal().map([result](const QVariant &) { return *result; });
}

namespace {

// Tells that a saved reading went to the history only: it is not above the equipment's current
// reading, which the row showed and which stays as it was.
void showHistoryOnlyReading(QWidget *context, double reading, double current)
{
    const QString currentText = qv::numberText(current) + QStringLiteral(" h");
    // Only lower and equal are told apart, since this is called when readingBecomesCurrent says
    // no. A reading of 950 against 1000 is called lower and the current value is named at once;
    // 1000 against 1000 is called equal, and the value follows in the last sentence.
    const QString comparison = reading < current
                                   ? QStringLiteral("é menor que o horímetro atual do equipamento, ") + currentText
                                   : QStringLiteral("é igual ao horímetro atual do equipamento");
    PlaceholderDialog::showNotice(context, MaterialSymbol::info, QStringLiteral("Leitura guardada no histórico"),
                                  QStringLiteral("A leitura de ") + qv::numberText(reading) + QStringLiteral(" h ")
                                      + comparison
                                      + QStringLiteral(".\nEla fica somente no histórico; o horímetro atual continua ")
                                      + currentText + QLatin1Char('.'))
        ->setObjectName(QStringLiteral("historyOnlyReading"));
}

// Opens the form, stores its answer and hands itself to reportWriteFailure as the retry.
// Everything the retry needs travels as copies, because the form and the click that opened it are
// long finished by then.
void openReadingForm(QWidget *context, bool isWide, const DisplayRow &row, const QString &equipmentKey,
                     const QString &customerKey, const QString &accountName, const QString &origin,
                     const TextControllerList &controllers)
{
    const RegisterFormSpec spec = hourmLogFormSpec();
    const FormKey formKey;
    QPointer<QWidget> where = context;
    showRegisterFormHourmLog(context, buildRegisterFormWidget(spec, controllers), formKey, isWide, controllers, spec)
        .then(nullptr, [where, isWide, row, equipmentKey, customerKey, accountName, origin, spec,
                        controllers](const qv::RecordMap &reading) {
            if (reading.isEmpty())
                return;
            const HourMeterReading value{reading.value(QStringLiteral("lastDate")).toInt(),
                                         reading.value(QStringLiteral("lastHourm")).toDouble()};
            // This is the reading the row held when the form was opened; a newer one that has
            // reached the table since is not looked at. The entry and the later notice both use
            // this same text, so they cannot disagree about what was current.
            const QString currentCell = valueText(row.value(L::currentReading));
            const qv::RecordMap entry =
                hourMeterEntry(value, currentCell, valueText(row.value(L::identification)), equipmentKey);
            const qv::VoidFuture write = hourmLogSave(customerKey, entry, accountName, origin);
            // Made at the save, before the outcome is known, so the retry starts from the text
            // that was actually submitted.
            const TextControllerList typed = retypedControllers(spec, controllers);
            // The retry runs the whole function again with the typed controllers, so a second
            // failure makes the same offer once more.
            reportWriteFailure(where, write, [where, isWide, row, equipmentKey, customerKey, accountName, origin, typed] {
                if (where)
                    openReadingForm(where, isWide, row, equipmentKey, customerKey, accountName, origin, typed);
            });
            // A reading that becomes the current one needs no notice. One that does not would
            // leave the user with a successful save and an unchanged reading in the row, hence the
            // message below.
            if (readingBecomesCurrent(value.hours, currentCell))
                return;
            // A second continuation on the same write: it speaks up after a success only, while a
            // failure is handled by reportWriteFailure above.
            write.then(nullptr, [where, value, currentCell](const qv::Unit &) {
                if (where)
                    showHistoryOnlyReading(where, value.hours, currentCell.trimmed().toDouble());
            });
        });
}

} // namespace

// Only the first opening starts with empty controllers. The retry calls openReadingForm directly,
// because coming through here would lose the typed text.
void recordHourMeterReading(QWidget *context, bool isWide, const DisplayRow &row, const QString &equipmentKey,
                            const QString &customerKey, const QString &accountName, const QString &origin)
{
    openReadingForm(context, isWide, row, equipmentKey, customerKey, accountName, origin,
                    makeTextControllers(int(hourmLogFormSpec().size())));
}

namespace {

// The execution form over a choice of step that may already hold the user's picks (a form opened
// again after its save failed).
qv::Future<qv::RecordMap> openPrevRegForm(QWidget *context, const QList<QWidget *> &fields, const FormKey &formKey,
                                          bool isWide, const TextControllerList &controllers,
                                          std::shared_ptr<PreventiveStepChoice> choice)
{
    // Allocated empty and filled further down: the switch has to refer to the redraw before the
    // dialog exists, while the redraw's body needs the dialog's widgets.
    auto redraw = std::make_shared<std::function<void()>>();
    QList<QWidget *> trailing;
    if (choice->hasSwitch()) {
        // The switch holds the redraw weakly, so it does not become one more owner that keeps the
        // closure alive.
        std::weak_ptr<std::function<void()>> weakRedraw = redraw;
        auto *toggle = new CustomSwtichButton(
            choice->isDirected(), {QStringLiteral("Lista direcionada"), QStringLiteral("Lista Completa")},
            [choice, weakRedraw](const qv::ValueList &message) {
                // The choice must change before the redraw, which reads the labels, the step and
                // the items from it.
                choice->setDirected(message.value(1).toBool());
                if (auto again = weakRedraw.lock())
                    (*again)();
            },
            AppTheme::secondary);
        toggle->setObjectName(QStringLiteral("listSwitch"));
        trailing << toggle;
    }
    // The switch goes into the frame at its creation, which is why it is made before the dialog
    // and its body.
    const RegisterDialogFrame frame = makeRegisterDialogFrame(context, QStringLiteral("prevRegForm"), isWide, trailing);
    CardDialog *dialog = frame.dialog;
    QVBoxLayout *column = frame.column;
    QWidget *body = dialog->body();

    // The select and the item list are drawn again after each choice and switch.
    auto *selectHolder = new QWidget(body);
    auto *selectLayout = new QVBoxLayout(selectHolder);
    selectLayout->setContentsMargins(0, 8, 0, 8);
    auto *itemsHolder = new QWidget(body);
    auto *itemsLayout = new QVBoxLayout(itemsHolder);
    itemsLayout->setContentsMargins(0, 8, 0, 8);
    itemsLayout->setSpacing(0);

    // A guarded pointer lets a late redraw notice that the dialog is gone before it touches the
    // holders, which are plain pointers.
    QPointer<CardDialog> guard = dialog;
    *redraw = [guard, choice, selectHolder, selectLayout, itemsHolder, itemsLayout, redraw]() {
        if (!guard)
            return;
        for (QLayout *layout : {static_cast<QLayout *>(selectLayout), static_cast<QLayout *>(itemsLayout)}) {
            // takeAt gives up the layout item but leaves its widget alive, so both have to be
            // released. The widget goes through deleteLater, which waits for the event loop, as it
            // may still have events pending; the item itself can be deleted at once.
            while (QLayoutItem *item = layout->takeAt(0)) {
                if (item->widget())
                    item->widget()->deleteLater();
                delete item;
            }
        }
        qv::ValueList ids;
        for (const QString &id : choice->offeredIds())
            ids.append(id);
        // The selection is passed as number, semicolon and label: step 500 gives "500;Preventiva
        // de 500 h". When nothing is offered, a null string is passed in its place.
        const QString current = QString::number(choice->chosenStep()) + QLatin1Char(';')
                                + QStringLiteral("Preventiva de %1 h").arg(choice->chosenStep());
        // Weak for the same reason as in the switch: a select is replaced at every redraw and must
        // not own the closure that replaces it.
        std::weak_ptr<std::function<void()>> weakRedraw = redraw;
        auto *select = new CustomSelectList(QStringLiteral("Manutenção executada"), choice->offeredLabels(), ids,
                                            choice->offeredIds().isEmpty() ? QString() : current,
                                            [choice, weakRedraw, selectHolder](const QString &value) {
                                                // The pick is stored first, so the queued redraw
                                                // already shows the new step. By then the dialog's
                                                // destruction may have emptied the function, which
                                                // is why it is tested before the call; if
                                                // selectHolder is gone, Qt drops the queued call.
                                                choice->choose(value);
                                                // The select is still inside its own callback: it is
                                                // replaced once that has returned.
                                                if (auto again = weakRedraw.lock())
                                                    QMetaObject::invokeMethod(
                                                        selectHolder, [again] { if (*again) (*again)(); },
                                                        Qt::QueuedConnection);
                                            },
                                            selectHolder);
        selectLayout->addWidget(select);
        // The reason is drawn in the select's holder, so it disappears by itself at the next
        // redraw whose choice has no error.
        if (!choice->planError().isEmpty()) {
            auto *why = textLabel(choice->planError(), 13, selectHolder, false, QStringLiteral("#FF5252"));
            why->setObjectName(QStringLiteral("planError"));
            selectLayout->addWidget(why);
        }
        for (const qv::RecordMap &item : choice->shownItems())
            itemsLayout->addWidget(itemLine(item, itemsHolder));
        // Comes last, because the number of item lines, and with it the height the dialog needs,
        // is known only now.
        guard->relayout();
    };

    // The two holders keep their places while their contents are replaced. The form fields between
    // them are not part of a redraw, so a change of step or list leaves the typed date and reading
    // alone.
    column->addWidget(selectHolder);
    column->addWidget(new FormView(formKey, fields, body));
    column->addWidget(itemsHolder);
    column->addWidget(makeFormDivider(body));
    (*redraw)();

    auto result = std::make_shared<qv::RecordMap>();
    addRegisterDialogSave(frame, [dialog, formKey, controllers, choice, result](const qv::ValueList &) {
        // The typed values are checked before the step, so the user sees one message at a time and
        // execution receives a parsed reading only.
        const auto reading = checkedReading(dialog, formKey, controllers, kPrevRegFields);
        if (!reading)
            return;
        qv::Error error;
        qv::RecordMap execution = choice->execution(*reading, &error);
        // An empty record is a refusal, with its reason in error. The dialog stays open, so
        // another step can be chosen without typing the values again.
        if (execution.isEmpty()) {
            PlaceholderDialog::showNotice(dialog, MaterialSymbol::warning, QStringLiteral("Não foi possível registrar."),
                                          error.message);
            return;
        }
        *result = std::move(execution);
        // The result is already in place at this point; closing earlier would let the future
        // deliver an empty map and the execution would be dropped.
        dialog->closeWith(QStringLiteral("Cancel"));
    });
    // The redraw closure holds itself through the dialog's lifetime only.
    QObject::connect(dialog, &QObject::destroyed, [redraw] { *redraw = nullptr; });
    return dialog->openModal().map([result](const QVariant &) { return *result; });
}

// Opens the execution form over the details dialog (or, without one, over the page) and stores what
// it returns; the details dialog closes with the form. A failed save offers to open the form again
// over the page, holding the date, the reading and the step that were chosen.
void recordExecution(QPointer<QWidget> page, QPointer<CardDialog> details, bool isWide, const QString &customerKey,
                     const TextControllerList &controllers, std::shared_ptr<PreventiveStepChoice> choice)
{
    const RegisterFormSpec spec = prevRegFormSpec();
    // The guard is read when the form opens: a click in the details passes their dialog, while a
    // retry passes null and so lands on the page.
    QWidget *context = details ? static_cast<QWidget *>(details.data()) : page.data();
    openPrevRegForm(context, buildRegisterFormWidget(spec, controllers), FormKey(), isWide, controllers, choice)
        .then(nullptr, [page, details, isWide, customerKey, spec, controllers, choice](const qv::RecordMap &execution) {
            // A cancelled form writes nothing and leaves the details open beneath it.
            if (execution.isEmpty())
                return;
            // The record is made: the details beneath close too, and the dashboard row changes
            // through its live read.
            if (details)
                details->closeWith(QStringLiteral("Cancel"));
            const TextControllerList typed = retypedControllers(spec, controllers);
            // A copy, so the reopened form starts from the step and list in use at the save and
            // shares no state with the form that has closed.
            auto chosen = std::make_shared<PreventiveStepChoice>(*choice);
            // The failure is reported over the page, because the details dialog has just been told
            // to close.
            reportWriteFailure(page, maintenanceSave(customerKey, execution), [page, isWide, customerKey, typed, chosen] {
                if (page)
                    recordExecution(page, nullptr, isWide, customerKey, typed, chosen);
            });
        });
}

} // namespace

// Builds a new choice from the groups, so this entry starts without earlier picks; the retry in
// recordExecution passes its own choice to openPrevRegForm instead.
qv::Future<qv::RecordMap> showRegisterFormPrevReg(QWidget *context, const QList<QWidget *> &fields,
                                                  const FormKey &formKey, bool isWide,
                                                  const TextControllerList &controllers, const RegisterFormSpec &spec,
                                                  const IntervalItemGroups &groups, const QString &nextPreventiveText)
{
    Q_UNUSED(spec);
    return openPrevRegForm(context, fields, formKey, isWide, controllers,
                           std::make_shared<PreventiveStepChoice>(groups, nextPreventiveText));
}

// The comparison is exact, including case and accents; an empty or unknown status falls through to
// the secondary colour.
QColor preventiveStatusColor(const QString &status)
{
    // darker(120) divides the brightness by 1.2, which takes the pure green from 255 down to about
    // 212.
    if (status == QLatin1String("Acompanhar"))
        return QColor(Qt::green).darker(120);
    // This text is not a QLatin1String like its neighbours because it has accented letters: in a
    // UTF-8 source each of them is two bytes, which Latin-1 would read as two characters, and the
    // comparison would fail.
    if (status == QStringLiteral("Atenção"))
        return QColor(0xFF, 0x98, 0x00);
    if (status == QLatin1String("Vencida"))
        return AppTheme::error;
    return AppTheme::secondary;
}

namespace {

// A removable entry of the executed maintenances: title, subtitle, delete button, and the items
// done, shown when expanded.
QWidget *maintenanceHistoryTile(const qv::RecordMap &entry, std::function<void()> onDelete, QWidget *parent)
{
    auto *tile = new QWidget(parent);
    tile->setObjectName(QStringLiteral("maintHistoryTile"));
    auto *column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    auto *header = new QWidget(tile);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(5, 2, 5, 2);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(textLabel(maintenanceHistoryTitle(entry), 15, header, true));
    texts->addWidget(textLabel(maintenanceHistorySubtitle(entry), 13, header, false, QStringLiteral("#757575")));
    row->addLayout(texts, 1);
    QToolButton *remove = iconButton(MaterialSymbol::deleteIcon, QStringLiteral("deleteHistory"), header);
    // The tile does not remove itself; it only reports the click, and the callback decides what
    // follows. With the tile as context, the connection ends when the tile is destroyed.
    QObject::connect(remove, &QToolButton::clicked, tile, [onDelete] { onDelete(); });
    row->addWidget(remove);
    QToolButton *expand = iconButton(MaterialSymbol::keyboardArrowRight, QStringLiteral("expandHistory"), header);
    row->addWidget(expand);
    column->addWidget(header);

    auto *items = new QWidget(tile);
    auto *itemsLayout = new QVBoxLayout(items);
    itemsLayout->setContentsMargins(15, 0, 0, 0);
    // The lines come from the entry's own lastData, not from the item groups the execution form
    // offers for a step.
    QList<qv::RecordMap> done;
    for (const qv::Value &item : entry.value(QStringLiteral("lastData")).toList())
        done.append(item.toMap());
    for (const qv::RecordMap &item : itemsOrderedBy(done, QStringLiteral("descr")))
        itemsLayout->addWidget(itemLine(item, items));
    // Starts folded, in step with the right-pointing arrow set above.
    items->hide();
    column->addWidget(items);
    QObject::connect(expand, &QToolButton::clicked, tile, [items, expand] {
        // isVisible also depends on the parents, but a click can only come while the tile is on
        // screen, so here it tells just whether the items are unfolded. The icon is picked after
        // the change and thus from the new state.
        items->setVisible(!items->isVisible());
        expand->setIcon(materialIcon(items->isVisible() ? MaterialSymbol::keyboardArrowDown
                                                        : MaterialSymbol::keyboardArrowRight,
                                     22, QColor::fromRgba(0xFF757575)));
        // Unfolding changes the height the dialog needs. If the tile's window is not itself a card
        // dialog, the cast gives null and the topmost one is asked instead.
        if (auto *card = qobject_cast<CardDialog *>(items->window()))
            card->relayout();
        else if (CardDialog *top = CardDialog::topmost())
            top->relayout();
    });
    return tile;
}

// Asks first and removes on confirmation. Both dialogs are guarded, since either can be closed by
// the user while the removal is still under way.
void confirmMaintenanceRemoval(CardDialog *details, const QString &customerKey, const QString &historyId)
{
    auto *remove = PlaceholderDialog::raisedButton(QStringLiteral("Remover"));
    auto *confirm = new PlaceholderDialog(details, PlaceholderDialog::icon(MaterialSymbol::deleteIcon),
                                          QStringLiteral("Remover registro"),
                                          QStringLiteral("Você realmente deseja remover este\nregistro de manutenção?"),
                                          {PlaceholderDialog::textButton(QStringLiteral("Voltar")), remove});
    confirm->setObjectName(QStringLiteral("removeMaintenanceDialog"));
    QPointer<CardDialog> detailsGuard = details;
    QPointer<PlaceholderDialog> confirmGuard = confirm;
    QObject::connect(remove, &QPushButton::clicked, confirm, [=] {
        // Disabled at the first click, so a second one cannot send the same removal again before
        // the answer comes.
        remove->setEnabled(false);
        removeLogMaintPrev(customerKey, historyId)
            .then(nullptr,
                  [=](const qv::Unit &) {
                      if (confirmGuard)
                          confirmGuard->closeWith(QStringLiteral("removed"));
                      // The details were built from a history read before the removal and would go
                      // on showing the entry, so they close as well.
                      if (detailsGuard)
                          detailsGuard->closeWith(QStringLiteral("Cancel"));
                  },
                  [=](const qv::Error &error) {
                      // After a failure the entry still exists: only the question closes, and the
                      // error is shown over the details if they are still there.
                      QWidget *where = detailsGuard ? static_cast<QWidget *>(detailsGuard.data()) : nullptr;
                      if (confirmGuard)
                          confirmGuard->closeWith(QStringLiteral("Cancel"));
                      showWriteFailure(where, error);
                  });
    });
    confirm->openForText();
}

} // namespace

void maintPreventiveDetails(QWidget *context, bool isWide, const DisplayRow &row, const QList<qv::RecordMap> &parts,
                            const QString &customerKey, const QString &nextPreventiveText)
{
    // The first map holds the item groups and the second the executed maintenances by id. value()
    // gives an empty map when the list is shorter, so a missing part shows as no items or no
    // history.
    const qv::RecordMap items = parts.value(0);
    const qv::RecordMap history = parts.value(1);
    auto *registerButton = new QPushButton(materialIcon(MaterialSymbol::add, 18, Qt::white),
                                           QStringLiteral("Registrar preventiva"));
    registerButton->setObjectName(QStringLiteral("registerPreventive"));
    registerButton->setCursor(Qt::PointingHandCursor);
    registerButton->setStyleSheet(QStringLiteral("QPushButton { background: #010B40; color: white; border-radius: 5px;"
                                                 " padding: 6px 12px; }"));
    const RegisterDialogFrame frame =
        makeRegisterDialogFrame(context, QStringLiteral("maintPreventiveDetails"), isWide, {registerButton});
    CardDialog *dialog = frame.dialog;
    QVBoxLayout *column = frame.column;
    QWidget *body = dialog->body();

    QPointer<CardDialog> guard = dialog;
    QPointer<QWidget> page = context;
    // Each click makes empty controllers and a new choice, so a cancelled form leaves nothing
    // behind for the next one.
    QObject::connect(registerButton, &QPushButton::clicked, dialog, [=] {
        recordExecution(page, guard, isWide, customerKey, makeTextControllers(int(prevRegFormSpec().size())),
                        std::make_shared<PreventiveStepChoice>(formatDataMaintPreventive(items), nextPreventiveText));
    });

    // Without a last preventive the ring, cards and history are left out. The register button
    // already sits in the frame, so the first execution can still be recorded from here.
    if (valueText(row.value(L::lastPreventive)).isEmpty()) {
        column->addWidget(new NoData(body));
        column->addWidget(makeFormDivider(body));
        dialog->openModal();
        return;
    }

    auto *top = new QWidget(body);
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(5, 10, 5, 10);
    auto *texts = new QVBoxLayout;
    auto *name = textLabel(valueText(row.value(L::identification)), 24, top, true);
    name->setObjectName(QStringLiteral("detailsIdentification"));
    texts->addWidget(name);
    const QString currentCell = valueText(row.value(L::currentReading));
    bool ok = false;
    const double current = currentCell.toDouble(&ok);
    // A cell that is empty or not a number leaves the reading blank; without the ok test it would
    // appear as a reading of zero. 1234.5 is shown with two decimals, followed by the unit.
    const QString reading = currentCell.isEmpty() || !ok ? QString() : qv::fixedText(current, 2) + QStringLiteral(" h");
    const QString dateCell = valueText(row.value(L::readingDate));
    // Only the part after the first semicolon is shown: a cell "x;y" gives "y", and one without a
    // semicolon gives no date. The gap between reading and date is added only when both are
    // present.
    const QString date = dateCell.contains(u';') ? dateCell.section(u';', 1) : QString();
    auto *readingLabel = textLabel(reading + (reading.isEmpty() || date.isEmpty() ? QString() : QStringLiteral("  "))
                                       + date,
                                   15, top, false, QStringLiteral("#616161"));
    readingLabel->setObjectName(QStringLiteral("detailsReading"));
    texts->addWidget(readingLabel);
    texts->addStretch(1);
    topRow->addLayout(texts, 1);
    const QString lifeCell = valueText(row.value(L::usefulLife));
    // The cell holds a percentage and the ring takes a fraction: 75 becomes 0.75, and an empty
    // cell draws an empty ring. The ring's colour comes from the status column, not from this
    // number.
    const double life = lifeCell.isEmpty() ? 0.0 : lifeCell.toDouble() / 100.0;
    QFont ringFont = ViewStyle::font(16);
    ringFont.setBold(true);
    auto *ring = new CircularProgressIndicatorCustom(life, 15, QColor(0xE0, 0xE0, 0xE0),
                                                     preventiveStatusColor(valueText(row.value(L::preventiveStatus))),
                                                     ringFont, QColor::fromRgba(0xFF333333), top);
    ring->setObjectName(QStringLiteral("usefulLifeRing"));
    ring->setFixedSize(120, 120);
    topRow->addWidget(ring);
    column->addWidget(top);

    QWidget *ref = dialog->referenceWindow();
    // Without a reference window the cards are laid out for a width of 1280.
    const double width = ref ? ref->width() : 1280;
    column->addWidget(new CardsPageView(width, formatCardDataMaint(row), body));

    QStringList ids = history.keys();
    // The ids are sorted as text, so the order follows the ids and not the dates: "10" would come
    // before "9".
    std::sort(ids.begin(), ids.end());
    for (const QString &id : ids) {
        column->addWidget(maintenanceHistoryTile(history.value(id).toMap(),
                                                 [guard, customerKey, id] {
                                                     // The history tile can be clicked long after this
                                                     // function has returned, so the dialog is reached
                                                     // through the guard and the id is copied into each
                                                     // callback.
                                                     if (guard)
                                                         confirmMaintenanceRemoval(guard, customerKey, id);
                                                 },
                                                 body));
    }
    column->addWidget(makeFormDivider(body));
    // Opened only after all content has been added. The result is not used, because the register
    // and delete buttons act through their own callbacks.
    dialog->openModal();
}
