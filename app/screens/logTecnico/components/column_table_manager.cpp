/*
 * Stores a table element's columns as entries of its config's `list`: the key is
 * `index;name;code`, the value is the code or the options joined by ";". Static functions build
 * and parse those entries, and add, replace or renumber them in the config that the element holds.
 * The dialog leaves that list alone: it gathers name, type and options in the manager's members,
 * draws its form from them again after a change of type or options, and hands the result to the
 * caller's callback on save. Since the members outlast a dialog, the show methods set them before
 * opening one.
 */
#include "column_table_manager.h"

#include "screens/logTecnico/components/report_list_parts.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_loading.h"
#include "components/custom_elements_ui_style.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using qv::RecordMap;
using qv::Value;

namespace {

const QString kRequired = QStringLiteral("Este campo é obrigatório");

// Label and stored code, read in both directions by typeToCode and codeToType, so labels and codes
// must each stay unique. The codes are part of the column keys: with a code changed here,
// codeToType would no longer recognise it in an existing key and would return it as if it named a
// global field.
const QList<std::pair<QString, QString>> &typeCodes()
{
    static const QList<std::pair<QString, QString>> table = {
        {QStringLiteral("Texto Livre"), QStringLiteral("text")}, {QStringLiteral("Número"), QStringLiteral("num")},
        {QStringLiteral("Data"), QStringLiteral("date")},        {QStringLiteral("Lista"), QStringLiteral("list")},
        {QStringLiteral("Hora"), QStringLiteral("time")},
    };
    return table;
}

} // namespace

ColumnTableManager::ColumnTableManager(const DraggableWidget &tableElement, QObject *parent)
    : QObject(parent), m_tableElement(tableElement)
{
}

QString ColumnTableManager::typeToCode(const QString &type)
{
    for (const auto &[t, code] : typeCodes()) {
        if (t == type)
            return code;
    }
    return type;
}

QString ColumnTableManager::codeToType(const QString &code)
{
    for (const auto &[type, c] : typeCodes()) {
        if (c == code)
            return type;
    }
    return code;
}

// These types carry no options. "Lista" is not among them because its options are typed in the
// dialog; a type that is neither basic nor "Lista" counts there as a global field, with name and
// options locked.
bool ColumnTableManager::isBasicType(const QString &type)
{
    return type == QLatin1String("Texto Livre") || type == QLatin1String("Número") || type == QLatin1String("Hora")
           || type == QLatin1String("Data");
}

// Gives the order of the fixed entries in the type combo. The spelling must match typeCodes
// exactly, or a column would be saved with its label in the place of the code.
const QStringList &ColumnTableManager::typeEntries()
{
    static const QStringList entries = {QStringLiteral("Texto Livre"), QStringLiteral("Número"), QStringLiteral("Lista"),
                                        QStringLiteral("Hora"), QStringLiteral("Data")};
    return entries;
}

// With the code "list", no options give "list", one option A gives "A;" and two give "A;B". The
// ";" after a single option is what marks it as an option, since optionsOf takes a value without
// ";" to have none.
QString ColumnTableManager::columnValue(const QString &code, const std::optional<QStringList> &options)
{
    if (!options || options->isEmpty())
        return code;
    if (options->size() == 1)
        return options->first() + QLatin1Char(';');
    return options->join(QLatin1Char(';'));
}

QString ColumnTableManager::columnKey(int index, const QString &name, const QString &code)
{
    return QString::number(index) + QLatin1Char(';') + name + QLatin1Char(';') + code;
}

// Missing parts read as empty strings, so the key "3" yields index 3 with no name and no code,
// while "x;Nome;text" is refused because "x" is not a number.
std::optional<TableColumn> ColumnTableManager::parseColumn(const QString &key, const Value &value)
{
    const QStringList parts = key.split(QLatin1Char(';'));
    bool ok = false;
    const int index = parts.value(0).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return TableColumn{index, parts.value(1), parts.value(2), value.isString() ? value.toString() : value.displayText()};
}

// Undoes columnValue: "list" gives no options, "A;" splits into "A" and an empty tail that is
// removed, and "A;B" gives A and B.
QStringList ColumnTableManager::optionsOf(const QString &code, const QString &value)
{
    if (value == code || !value.contains(QLatin1Char(';')))
        return {};
    QStringList parts = value.split(QLatin1Char(';'));
    // A single option is stored followed by ";".
    if (parts.size() == 2 && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

QString ColumnTableManager::refusalOf(const QString &text)
{
    if (text.contains(QLatin1Char(';')))
        return QStringLiteral("O caractere \";\" não é permitido");
    return QString();
}

void ColumnTableManager::addNewColumn(const QString &name, const QString &code, const std::optional<QStringList> &options,
                                      const DraggableWidget &tableElement)
{
    ElementConfig &config = *tableElement.config();
    if (!config.list)
        config.list = RecordMap();
    // The new index is one above the highest in use, not the number of entries: after 0, 1 and 3
    // comes 4, so no existing index is met. Keys that parseColumn refuses are passed over, and an
    // empty list starts at 0.
    int index = 0;
    for (const auto &entry : *config.list) {
        if (const auto column = parseColumn(entry.key, entry.value))
            index = std::max(index, column->index + 1);
    }
    config.list->insert(columnKey(index, name, code), columnValue(code, options));
}

// Name and code are part of the key, so an edit means a new key. The map is rebuilt with that key
// in the old one's place, and the other values are fetched from the old map by their unchanged
// keys.
void ColumnTableManager::updateColumn(int index, const QString &name, const QString &code,
                                      const std::optional<QStringList> &options, const DraggableWidget &tableElement)
{
    ElementConfig &config = *tableElement.config();
    const RecordMap old = config.list.value_or(RecordMap());
    QStringList keys = old.keys();
    // The ";" belongs to the prefix: "1;" finds "1;Nome;text" but not "10;Nome;text".
    const QString prefix = QString::number(index) + QLatin1Char(';');
    const auto found = std::find_if(keys.begin(), keys.end(), [&](const QString &k) { return k.startsWith(prefix); });
    if (found == keys.end())
        return; // no column carries that index: nothing to edit
    keys.erase(found);
    const QString newKey = columnKey(index, name, code);
    // The old key is already out, so of three columns the one with index 1 goes back between the
    // two that are left. The clamp covers numbering with gaps: index 5 among two columns lands at
    // the end.
    keys.insert(std::clamp<qsizetype>(index, 0, keys.size()), newKey);
    RecordMap rebuilt;
    for (const QString &key : std::as_const(keys))
        rebuilt.insert(key, key == newKey ? Value(columnValue(code, options)) : old.value(key));
    config.list = rebuilt;
}

// Closes the gap that a removed column leaves: 0, 2, 3 become 0, 1, 2. Entries whose key
// parseColumn refuses are not written back.
void ColumnTableManager::reorderColumnsAfterDeletion(const DraggableWidget &tableElement)
{
    ElementConfig &config = *tableElement.config();
    if (!config.list)
        return;
    QList<TableColumn> columns;
    for (const auto &entry : *config.list) {
        if (const auto column = parseColumn(entry.key, entry.value))
            columns << *column;
    }
    // Sorts by the parsed number, since as text "10" would come before "2". Columns that share an
    // index keep their present order.
    std::stable_sort(columns.begin(), columns.end(),
                     [](const TableColumn &a, const TableColumn &b) { return a.index < b.index; });
    config.list->clear();
    for (int i = 0; i < columns.size(); ++i)
        config.list->insert(columnKey(i, columns.at(i).name, columns.at(i).code), columns.at(i).value);
}

qv::Future<QList<DraggableWidget>> ColumnTableManager::getFilteredElements() const
{
    // The continuation works on this copy and not on the manager, so it needs no live manager when
    // the catalogue arrives.
    const DraggableWidget table = m_tableElement;
    return m_catalogue.getToolBox().map([table](const ToolCatalogue &catalogue) {
        QList<DraggableWidget> elements;
        for (const auto &[number, group] : catalogue.groups()) {
            Q_UNUSED(number);
            for (const ToolRecord &tool : group.tools) {
                const QString kind = tool.config.value(QStringLiteral("type")).toString();
                if (kind != QLatin1String("globalFixedList") && kind != QLatin1String("globalDynamicList"))
                    continue;
                // A tool whose config gives no element config is left out, so callers can read
                // config() of each returned element.
                ElementConfigPtr config = ElementConfig::fromMap(tool.config);
                if (config)
                    elements << DraggableWidget(QPointF(0, 0), table.size(), [] {}, config, tool.label, tool.icon,
                                                table.minSize());
            }
        }
        return elements;
    });
}

void ColumnTableManager::moveOption(int from, int to)
{
    if (from < 0 || from >= m_options.size())
        return;
    // QList::move expects the final index, while `to` is counted with the option still in place;
    // movedPlace converts between the two from the same list size.
    m_options.move(from, movedPlace(from, to, int(m_options.size())));
}

// Clears what an earlier dialog of this manager left behind, as the form is filled from these
// members.
void ColumnTableManager::showAddColumnModal(QWidget *context, SaveCallback onSave)
{
    m_nameText.clear();
    m_optionText.clear();
    m_options.clear();
    m_selectedType = QStringLiteral("Texto Livre");
    openColumnDialog(context, QStringLiteral("Adicionar Coluna"), std::move(onSave));
}

void ColumnTableManager::showEditColumnModal(QWidget *context, const QString &name, const QString &code,
                                             const std::optional<QStringList> &options, SaveCallback onSave)
{
    m_nameText = name;
    m_optionText.clear();
    m_options = options.value_or(QStringList());
    // Turns the stored code back into the label the combo lists; a global field's code is its name
    // and passes through unchanged.
    m_selectedType = codeToType(code);
    openColumnDialog(context, QStringLiteral("Editar Coluna"), std::move(onSave));
}

void ColumnTableManager::openColumnDialog(QWidget *context, const QString &title, SaveCallback onSave)
{
    auto *dialog = new CardDialog(context);
    dialog->setObjectName(QStringLiteral("columnDialog"));
    // The dialog takes 35% of the window's width but at least 300: a window of 1200 gives 420, one
    // of 800 gives 300 instead of 280. Equal bounds fix the width whatever the form holds.
    const int windowWidth = dialog->referenceWindow() ? dialog->referenceWindow()->width() : 1000;
    const int width = std::max(300, int(windowWidth * 0.35));
    dialog->setIntrinsicWidthBounds(width, width);
    m_dialog = dialog;

    auto *col = new QVBoxLayout(dialog->body());
    col->setContentsMargins(20, 16, 20, 12);
    col->setSpacing(8);
    auto *titleLabel = new QLabel(title, dialog->body());
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    titleLabel->setFont(ViewStyle::font(18, QFont::Bold));
    col->addWidget(titleLabel);
    auto *formSlot = new QVBoxLayout;
    col->addLayout(formSlot);
    QPushButton *save = addLeaveAndSave(dialog, col);

    QPointer<ColumnTableManager> self = this;
    QPointer<CardDialog> guard = dialog;
    // The body is drawn anew at every change of type or options; the name field's text lives in the
    // manager so a redraw keeps what was typed.
    auto nameError = std::make_shared<QPointer<QLabel>>();
    // Counts the redraws. Each starts its own catalogue load, and the number lets an answer see
    // that a later redraw has replaced the form it was meant for.
    auto loadGeneration = std::make_shared<int>(0);
    // Held through a shared pointer because handlers inside the form must be able to call the
    // function that builds the form. The function also captures this pointer, a cycle that is
    // undone when the dialog is destroyed.
    auto redraw = std::make_shared<std::function<void()>>();
    *redraw = [self, guard, formSlot, nameError, loadGeneration, redraw] {
        if (!self || !guard)
            return;
        // A redraw can start in a signal of one of these widgets, such as the add button, so they
        // are hidden now and deleted later. takeAt hands over the layout item itself, which is
        // deleted here.
        while (QLayoutItem *item = formSlot->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        auto *form = new QWidget(guard->body());
        form->setObjectName(QStringLiteral("columnForm"));
        auto *f = new QVBoxLayout(form);
        f->setContentsMargins(0, 0, 0, 0);
        f->setSpacing(6);
        const QString type = self->m_selectedType;
        const bool basic = isBasicType(type);
        const bool global = !basic && type != QLatin1String("Lista");

        // Type field: the global fields are read anew at every redraw.
        auto *typeSlot = new QWidget(form);
        typeSlot->setObjectName(QStringLiteral("typeField"));
        typeSlot->setMinimumHeight(40);
        auto *typeLayout = new QVBoxLayout(typeSlot);
        typeLayout->setContentsMargins(0, 0, 0, 0);
        auto *ring = new ActivityRing(ViewStyle::darkBlue, typeSlot);
        ring->setObjectName(QStringLiteral("typeLoading"));
        typeLayout->addWidget(ring, 0, Qt::AlignLeft);
        f->addWidget(typeSlot);
        const int generation = ++*loadGeneration;
        QPointer<QWidget> slot = typeSlot;
        self->getFilteredElements().then(
            typeSlot,
            [self, slot, ring, typeLayout, generation, loadGeneration, redraw](const QList<DraggableWidget> &tools) {
                if (!self || !slot || generation != *loadGeneration)
                    return;
                ring->hide();
                ring->deleteLater();
                auto *combo = new QComboBox(slot);
                combo->setObjectName(QStringLiteral("typeCombo"));
                QStringList names;
                // Runs parallel to `names`: the same position gives a tool's name and its option
                // texts.
                QList<QStringList> toolOptions;
                for (const DraggableWidget &tool : tools) {
                    names << tool.config()->name;
                    QStringList values;
                    if (tool.config()->list) {
                        for (const auto &entry : *tool.config()->list)
                            values << (entry.value.isString() ? entry.value.toString() : entry.value.displayText());
                    }
                    toolOptions << values;
                }
                const QString current = self->m_selectedType;
                if (!typeEntries().contains(current) && !names.contains(current))
                    combo->addItem(current); // a global field the catalogue no longer offers
                combo->addItems(typeEntries());
                if (!names.isEmpty()) {
                    combo->insertSeparator(combo->count());
                    combo->addItems(names);
                }
                combo->setCurrentIndex(combo->findText(current));
                typeLayout->addWidget(combo);
                // `activated` is emitted for the user's choices only, so selecting the current
                // type in code cannot start another redraw.
                QObject::connect(combo, &QComboBox::activated, combo,
                                 [self, combo, names, toolOptions, redraw](int index) {
                                     if (!self)
                                         return;
                                     // Looked up by text, because the separator and a possible
                                     // extra first entry shift the combo's indexes against
                                     // `names`. Choosing a global field replaces the options; a
                                     // fixed type leaves them, so going from "Lista" to "Data" and
                                     // back keeps the list.
                                     const QString chosen = combo->itemText(index);
                                     const qsizetype tool = names.indexOf(chosen);
                                     if (tool >= 0)
                                         self->m_options = toolOptions.at(tool);
                                     self->m_selectedType = chosen;
                                     // The redraw removes this combo, so it waits until the combo
                                     // has finished handling the choice.
                                     QTimer::singleShot(0, self, [redraw] { (*redraw)(); });
                                 });
            },
            [slot, ring, typeLayout, generation, loadGeneration](const qv::Error &) {
                // After a failed load only the combo is missing: m_selectedType keeps its value,
                // and the dialog can still be saved with it.
                if (!slot || generation != *loadGeneration)
                    return;
                ring->hide();
                auto *error = new QLabel(QStringLiteral("Erro ao carregar elementos"), slot);
                error->setObjectName(QStringLiteral("typeError"));
                typeLayout->addWidget(error);
            });

        auto *nameLabel = new QLabel(QStringLiteral("Nome do Preenchimento"), form);
        nameLabel->setFont(ViewStyle::font(12));
        f->addWidget(nameLabel);
        auto *name = new QLineEdit(form);
        name->setObjectName(QStringLiteral("nameField"));
        name->setPlaceholderText(QStringLiteral("Digite o nome do preenchimento"));
        // A global field lends its own name to the column. It is written to m_nameText because
        // saving reads that member and not the line edit.
        if (global)
            self->m_nameText = type;
        name->setText(self->m_nameText);
        name->setReadOnly(global);
        QObject::connect(name, &QLineEdit::textChanged, name, [self](const QString &text) {
            if (self)
                self->m_nameText = text;
        });
        f->addWidget(name);
        QLabel *error = reportErrorLabel(form);
        f->addWidget(error);
        *nameError = error;

        if (!basic) {
            auto *optionRow = new QHBoxLayout;
            auto *option = new QLineEdit(form);
            option->setObjectName(QStringLiteral("optionField"));
            option->setPlaceholderText(QStringLiteral("Item da Lista"));
            option->setText(self->m_optionText);
            option->setReadOnly(global);
            optionRow->addWidget(option, 1);
            QLabel *optionError = reportErrorLabel(form);
            if (!global) {
                QToolButton *add = reportIconButton(MaterialSymbol::add, QStringLiteral("addOption"), form);
                optionRow->addWidget(add);
                // Serves the add button and the Enter key. Empty text is ignored, and a text with
                // ";" is refused because it would be read back as two options. The pending text is
                // cleared before the redraw, so the new field starts empty.
                auto addOption = [self, option, optionError, redraw] {
                    if (!self || option->text().isEmpty())
                        return;
                    const QString problem = refusalOf(option->text());
                    showFieldError(optionError, problem);
                    if (!problem.isEmpty())
                        return;
                    self->m_options << option->text();
                    self->m_optionText.clear();
                    (*redraw)();
                };
                QObject::connect(add, &QToolButton::clicked, form, addOption);
                QObject::connect(option, &QLineEdit::returnPressed, form, addOption);
                QObject::connect(option, &QLineEdit::textChanged, option, [self](const QString &text) {
                    if (self)
                        self->m_optionText = text;
                });
            }
            f->addLayout(optionRow);
            f->addWidget(optionError);

            auto *list = new ReorderableList(QStringLiteral("optionList"), form);
            list->setFixedHeight(200);
            if (global) {
                list->setDragDropMode(QAbstractItemView::NoDragDrop);
            } else {
                list->onMoved = [self, redraw](int from, int to) {
                    if (!self)
                        return;
                    self->moveOption(from, to);
                    (*redraw)();
                };
            }
            // The row handlers keep the position `i` they were built with. This holds because a
            // change to m_options is followed by a redraw; the range checks in the handlers cover
            // a call that arrives in between.
            for (int i = 0; i < self->m_options.size(); ++i) {
                auto *item = new QListWidgetItem(list);
                item->setData(Qt::UserRole, i);
                item->setSizeHint(QSize(0, 36));
                auto *rowView = new QWidget(list);
                rowView->setObjectName(QStringLiteral("optionRow"));
                auto *r = new QHBoxLayout(rowView);
                r->setContentsMargins(8, 0, 4, 0);
                if (global)
                    r->addWidget(new MaterialIconLabel(MaterialSymbol::lock, 18, ViewStyle::grey500, rowView));
                auto *text = new QLabel(self->m_options.at(i), rowView);
                text->setObjectName(QStringLiteral("optionText"));
                text->setTextFormat(Qt::PlainText);
                r->addWidget(text, 1);
                if (!global) {
                    QToolButton *edit = reportIconButton(0xE3C9, QStringLiteral("editOption"), rowView);
                    QToolButton *remove = reportIconButton(MaterialSymbol::deleteIcon, QStringLiteral("deleteOption"), rowView);
                    r->addWidget(edit);
                    r->addWidget(remove);
                    QObject::connect(remove, &QToolButton::clicked, rowView, [self, i, redraw] {
                        if (!self || i >= self->m_options.size())
                            return;
                        self->m_options.removeAt(i);
                        QTimer::singleShot(0, self, [redraw] { (*redraw)(); });
                    });
                    QObject::connect(edit, &QToolButton::clicked, rowView, [self, i, rowView, redraw] {
                        if (!self || i >= self->m_options.size())
                            return;
                        showEditOptionDialog(rowView, self->m_options.at(i), refusalOf, [self, i, redraw](const QString &value) {
                            if (!self || i >= self->m_options.size())
                                return;
                            self->m_options[i] = value;
                            (*redraw)();
                        });
                    });
                }
                list->setItemWidget(item, rowView);
            }
            f->addWidget(list);
        }
        formSlot->addWidget(form);
        guard->relayout();
    };
    (*redraw)();

    // Connected once for the dialog's life, while the form is replaced many times, so it reads the
    // manager's members and reaches the current error label through `nameError`. A failed check
    // leaves the dialog open.
    QObject::connect(save, &QPushButton::clicked, dialog, [self, dialog, nameError, onSave] {
        if (!self)
            return;
        const QString name = self->m_nameText;
        const QString problem = name.isEmpty() ? kRequired : refusalOf(name);
        if (*nameError)
            showFieldError(*nameError, problem);
        if (!problem.isEmpty())
            return;
        const QString type = self->m_selectedType;
        // "Lista" without options passes a list that is present but empty, which columnValue
        // stores as the bare code.
        const std::optional<QStringList> options =
            isBasicType(type) ? std::nullopt : std::optional<QStringList>(self->m_options);
        dialog->closeWith(QStringLiteral("saved"));
        if (onSave)
            onSave(name, typeToCode(type), options);
    });
    // Emptying the function releases the pointer to itself that it captured; without this the two
    // would keep each other alive after the dialog is gone.
    QObject::connect(dialog, &QObject::destroyed, this, [redraw] { *redraw = nullptr; });
    (void)dialog->openModal();
}
