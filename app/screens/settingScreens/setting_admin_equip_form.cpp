/*
 * Builds the equipment form and the chooser for importing a preventive-maintenance model, each
 * inside a modal dialog whose future delivers the result. The text controllers hold the field
 * values: the type tile, the suggestion reads, the import and the final check all read from them,
 * so a change has to reach the controller first. Choosing a type or a brand suggestion starts a
 * new suggestion read. An import looks up candidate models, reads their items one by one, lets the
 * user choose and replaces the form's items. Both dialogs return an empty map when closed without
 * a choice.
 */
#include "setting_admin_equip_form.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_loading.h"
#include "components/custom_elements_ui_pickers.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_form.h"
#include "components/custom_messages_ui.h"
#include "components/equipment_type_fields.h"
#include "components/maintenance_item_list.h"
#include "functions/database_read_default.h"
#include "functions/document_records.h"
#include "functions/read_support.h"
#include "functions/utils_functions_table.h"
#include "functions/utils_functions_types.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

namespace K = EquipmentKeys;

// These positions index the controllers and the form spec alike and must agree with the numbers
// the caller gives its fields. kYear also serves as the highest index when the constructor fills
// up missing controllers.
constexpr int kType = 0;
constexpr int kIdentification = 1;
constexpr int kBrand = 2;
constexpr int kModel = 3;
constexpr int kYear = 4;


// A text without a semicolon gives an empty string here, so a type that is not yet in the
// "<id>;<name>" form counts as having no name. Only the first semicolon cuts: "T1;Pump" gives
// "Pump".
QString afterSemicolon(const QString &text)
{
    const qsizetype i = text.indexOf(QLatin1Char(';'));
    return i < 0 ? QString() : text.mid(i + 1);
}

// Falls back to a width of 1280 when there is no widget to ask, so size calculations still get a
// usable number.
int windowWidthOf(QWidget *w)
{
    QWidget *window = w ? w->window() : nullptr;
    return window ? window->width() : 1280;
}

QPushButton *smallButton(const QString &label, char32_t icon, const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(label, parent);
    b->setObjectName(name);
    // Keeps the Enter key in a text field from pressing this button when the form stands in a
    // dialog.
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(materialIcon(icon, 16, Qt::white));
    b->setFont(ViewStyle::font(13, QFont::Medium));
    b->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 5px;"
                                    " padding: 6px 12px; } QPushButton:hover { background: #1a2560; }")
                         .arg(ViewStyle::darkBlue.name()));
    return b;
}

void showImportFailure(QWidget *context, const qv::Error &error)
{
    PlaceholderDialog::showNotice(context, MaterialSymbol::warning,
                                  QStringLiteral("Não foi possível carregar os modelos de preventiva."), error.message)
        ->setObjectName(QStringLiteral("importFailure"));
}

// The candidates' items, read one model after the other.
void readCandidateItems(std::shared_ptr<qv::RecordMap> candidates, qsizetype next, qv::VoidPromise done)
{
    // Ends the recursion, and for an empty map completes at once. The first read that fails
    // rejects the promise instead, and the remaining models are not read.
    if (next >= candidates->size()) {
        done.resolve({});
        return;
    }
    const QString id = candidates->keyAt(next);
    // The origin of a model decides which store its items are read from, so the flag has to come
    // from the candidate itself.
    const bool shared = candidates->valueAt(next)[QStringLiteral("from")].toString() == QLatin1String("pubData");
    DrovikaIoTRead().getLastMaintenanceModelData(id, shared).then(
        nullptr,
        [candidates, next, done, id](const qv::RecordMap &documents) {
            // The candidate is taken out, extended and written back under the same ID. The walk
            // goes by index, so it relies on this leaving the number and order of the entries
            // unchanged.
            qv::RecordMap candidate = candidates->value(id).toMap();
            candidate.insert(QStringLiteral("itemList"), maintenanceItemsFromDocuments(documents));
            candidates->insert(id, candidate);
            readCandidateItems(candidates, next + 1, done);
        },
        [done](const qv::Error &error) { done.reject(error); });
}

// Why an identification cannot key an equipment: without letters or digits there is nothing to
// key it by; otherwise the check names the character it refuses ("/", "#", "$", ...).
QString identificationRefusal(const EquiIDCheck &checked)
{
    if (checked.key.isEmpty())
        return QStringLiteral("Informe letras ou números na identificação.");
    return checked.error ? checked.error->message : QString();
}

} // namespace

EquipmentForm::EquipmentForm(bool isWide, QString dataID, TextControllerList controllers, RegisterFormSpec spec,
                             qv::RecordMap componentMap, const MaintenanceItemMap &items, QWidget *parent)
    : QWidget(parent), m_isWide(isWide), m_dataID(std::move(dataID)), m_controllers(std::move(controllers)),
      m_spec(std::move(spec)), m_componentMap(std::move(componentMap))
{
    setObjectName(QStringLiteral("equipmentForm"));
    // Fills the list up to five controllers, so the at() calls below and in the other methods stay
    // in range. A caller that passes two gets three empty ones added to the form's own list.
    while (m_controllers.size() <= kYear)
        m_controllers.append(std::make_shared<TextController>());
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);

    auto *tile = new ClickableRow([this] { openTypePicker(); }, this);
    tile->setObjectName(QStringLiteral("typeTile"));
    auto *tileCol = new QVBoxLayout(tile);
    tileCol->setContentsMargins(15, 8, 15, 8);
    tileCol->setSpacing(2);
    m_typeTitle = new QLabel(tile);
    m_typeTitle->setObjectName(QStringLiteral("typeTileTitle"));
    m_typeTitle->setTextFormat(Qt::PlainText);
    m_typeTitle->setFont(ViewStyle::font(16));
    auto *subtitle = new QLabel(QStringLiteral("Tipo de equip."), tile);
    subtitle->setFont(ViewStyle::font(13));
    subtitle->setStyleSheet(QStringLiteral("color: rgba(0,0,0,150);"));
    tileCol->addWidget(m_typeTitle);
    tileCol->addWidget(subtitle);
    col->addWidget(tile);
    // Has to follow the creation of the title label, which it writes to.
    refreshTypeTile();

    auto *fields = new QWidget(this);
    auto *fieldCol = new QVBoxLayout(fields);
    fieldCol->setContentsMargins(15, 0, 15, 0);
    fieldCol->setSpacing(4);
    auto *identification = new CustomForm(m_spec.value(kIdentification).nameField, KeyboardType::Text, false,
                                          m_controllers.at(kIdentification), MaskInput(), {}, fields);
    // The key of a saved equipment names its record, items, state and history: it stays as it is.
    identification->lineEdit()->setReadOnly(!m_dataID.isEmpty());
    // The order of insertion matters: identification, brand, model and year end up at 0 to 3, and
    // field() relies on exactly these places.
    m_fields << identification;
    fieldCol->addWidget(identification);
    // Only a click on a brand also reloads the model suggestions; the keyboard only sets the text.
    m_brandField = new SuggestionTextField(m_spec.value(kBrand).nameField, m_controllers.at(kBrand),
                                           [this](const QString &brand) { chooseBrandSuggestion(brand); }, fields);
    m_brandField->setObjectName(QStringLiteral("brandField"));
    m_modelField = new SuggestionTextField(m_spec.value(kModel).nameField, m_controllers.at(kModel), {}, fields);
    m_modelField->setObjectName(QStringLiteral("modelField"));
    m_fields << m_brandField->form() << m_modelField->form();
    fieldCol->addWidget(m_brandField);
    fieldCol->addWidget(m_modelField);
    QString yearLabel = m_spec.value(kYear).nameField;
    // Only this copy loses its line breaks; the name in the spec stays as it is.
    yearLabel.replace(QLatin1Char('\n'), QLatin1Char(' '));
    auto *year = new CustomForm(yearLabel, KeyboardType::Number, false, m_controllers.at(kYear), MaskInput(), {}, fields);
    m_fields << year;
    fieldCol->addWidget(year);
    col->addWidget(fields);

    auto *titleRow = new QWidget(this);
    auto *row = new QHBoxLayout(titleRow);
    row->setContentsMargins(15, 8, 15, 8);
    auto *title = new QLabel(QStringLiteral("Manutenção Preventiva"), titleRow);
    title->setFont(ViewStyle::font(16, QFont::Medium));
    row->addWidget(title);
    row->addStretch(1);
    QPushButton *importButton = smallButton(QStringLiteral("Importar"), MaterialSymbol::search, QStringLiteral("importButton"), titleRow);
    QPushButton *newItem = smallButton(QStringLiteral("Novo item"), MaterialSymbol::add, QStringLiteral("newItemButton"), titleRow);
    row->addWidget(importButton);
    row->addWidget(newItem);
    col->addWidget(titleRow);

    auto *groupsDivider = makeFormDivider(this);
    col->addWidget(groupsDivider);
    auto *groupsBox = new QScrollArea(this);
    groupsBox->setObjectName(QStringLiteral("revisionGroupsBox"));
    groupsBox->setWidgetResizable(true);
    groupsBox->setFrameShape(QFrame::NoFrame);
    // The box takes 0.3 of the window's width but at least 120: a window 1000 wide gives 300, one
    // 390 wide gives 117 and so 120. Without a parent the width of 1280 gives 384.
    groupsBox->setFixedHeight(std::max(120, int(0.3 * windowWidthOf(parent))));
    // The groups keep their own height at the top of the box, however few there are.
    auto *groupsHolder = new QWidget(groupsBox);
    auto *holderCol = new QVBoxLayout(groupsHolder);
    holderCol->setContentsMargins(0, 0, 0, 0);
    // The list receives the type text as it is now; pickType() has to pass on later changes.
    m_items = new MaintenanceItemList(items, typeText(), m_componentMap, m_isWide, false, groupsHolder);
    holderCol->addWidget(m_items);
    holderCol->addStretch(1);
    groupsBox->setWidget(groupsHolder);
    col->addWidget(groupsBox);
    // Hides the box together with its divider while there are no groups, so an empty plan leaves
    // no blank area of fixed height.
    const auto showGroups = [this, groupsBox, groupsDivider] {
        const bool any = !m_items->groups().isEmpty();
        groupsBox->setVisible(any);
        groupsDivider->setVisible(any);
    };
    // Called once by hand, because the signal connected below reports only later changes.
    showGroups();
    connect(m_items, &MaintenanceItemList::itemsChanged, this, showGroups);
    connect(newItem, &QPushButton::clicked, this, [this] { m_items->newItem(); });
    connect(importButton, &QPushButton::clicked, this, [this] { importModel(); });

    // Comes last, since its reply writes to the suggestion fields built above.
    loadSuggestions(m_controllers.at(kBrand)->text());
}

// Translates a form position into a place in m_fields. The type has no text field of its own, so
// the places are one lower than the positions: kBrand is 2 and lies at 1. The type and unknown
// positions give null.
CustomForm *EquipmentForm::field(int index) const
{
    switch (index) {
    case kIdentification: return m_fields.value(0);
    case kBrand: return m_fields.value(1);
    case kModel: return m_fields.value(2);
    case kYear: return m_fields.value(3);
    default: return nullptr;
    }
}

QString EquipmentForm::typeText() const
{
    return m_controllers.at(kType)->text();
}

// Reads what the fields currently offer, which can differ from the member lists until
// updateSuggestionLists() has run. Positions other than brand and model give an empty list.
QStringList EquipmentForm::shownSuggestions(int fieldIndex) const
{
    if (fieldIndex == kBrand)
        return m_brandField->suggestions();
    if (fieldIndex == kModel)
        return m_modelField->suggestions();
    return {};
}

void EquipmentForm::updateSuggestionLists()
{
    m_brandField->setSuggestionList(m_brandSuggestions);
    m_modelField->setSuggestionList(m_modelSuggestions);
}

void EquipmentForm::refreshTypeTile()
{
    m_typeTitle->setText(afterSemicolon(typeText()));
}

// Reads brand and model suggestions for the current type and the given brand. The brand comes as a
// parameter, but the type is taken from its controller, which therefore has to be set before the
// call.
void EquipmentForm::loadSuggestions(const QString &brand)
{
    qv::VoidPromise loaded;
    // Each call makes a new promise, so m_loaded always stands for the latest read and not for an
    // earlier one.
    m_loaded = loaded.future();
    QPointer<EquipmentForm> self = this;
    // The lists held so far go along as the previous state, which is how earlier model suggestions
    // can come back in the reply.
    const EquipmentTypeSuggestions previous{QString(), m_brandSuggestions, m_modelSuggestions};
    refreshTypeSuggestions(previous, afterSemicolon(typeText()), brand)
        .then(this, [self, loaded](const EquipmentTypeSuggestions &suggestions) {
            if (self) {
                self->m_brandSuggestions = suggestions.brands;
                // Without a key or a models file the earlier model suggestions stay offered.
                self->m_modelSuggestions = suggestions.models;
                self->updateSuggestionLists();
            }
            // Resolved after the lists are in the fields, so whoever waits on m_loaded finds them
            // already shown.
            loaded.resolve({});
        });
}

void EquipmentForm::openTypePicker()
{
    const FormFieldSpec typeField = m_spec.value(kType);
    QStringList ids;
    for (const qv::Value &id : typeField.optionIdList)
        ids << valueText(id);
    auto *dialog = new CardDialog(this, true);
    dialog->setObjectName(QStringLiteral("typePickerDialog"));
    const int width = windowWidthOf(this);
    // A window of 820 or wider gets a card of 0.4 of its width, a narrower one 0.9: 1000 gives 400
    // and 600 gives 540. Passing the same value as both bounds fixes the card at that width.
    const int cardWidth = int((width >= 820 ? 0.4 : 0.9) * width);
    dialog->setIntrinsicWidthBounds(cardWidth, cardWidth);
    auto *col = new QVBoxLayout(dialog->body());
    col->setContentsMargins(16, 16, 16, 16);
    auto *title = new QLabel(QStringLiteral("Filtrar Tipo de equip."), dialog->body());
    title->setFont(ViewStyle::font(18, QFont::Medium));
    col->addWidget(title);
    QPointer<EquipmentForm> self = this;
    auto *list = new SelectOptionList(typeField.optionLabelList, ids,
                                      [self](const QStringList &picked) {
                                          // A selection arrives as a pair of ID and label; a
                                          // shorter list is ignored and the type stays as it was.
                                          if (self && picked.size() >= 2)
                                              self->pickType(picked.at(0), picked.at(1));
                                      },
                                      dialog->body());
    list->setMinimumHeight(300);
    col->addWidget(list);
    auto *leave = PlaceholderDialog::textButton(QStringLiteral("Sair"));
    leave->setParent(dialog->body());
    col->addWidget(leave, 0, Qt::AlignRight);
    (void)dialog->openModal();
}

// Puts a chosen type into force. The controller is written first because the item list, the tile
// and the suggestion read all take the type from it. ID "T1" with label "Pump" is stored as
// "T1;Pump".
void EquipmentForm::pickType(const QString &id, const QString &label)
{
    m_controllers.at(kType)->setText(id + QLatin1Char(';') + label);
    m_items->setTypeText(typeText());
    refreshTypeTile();
    // The brands belonged to the former type, so the field is emptied at once instead of offering
    // them until the reply arrives. The model suggestions stay in place meanwhile.
    m_brandSuggestions.clear();
    updateSuggestionLists();
    loadSuggestions(m_controllers.at(kBrand)->text());
}

void EquipmentForm::chooseBrandSuggestion(const QString &brand)
{
    m_controllers.at(kBrand)->setText(brand);
    // Empties the stored list before the read, so the old brands are not passed on as the previous
    // state. The field itself is updated when the reply arrives.
    m_brandSuggestions.clear();
    loadSuggestions(brand);
}

// Checks the form and builds the entry, or returns nothing, which keeps the dialog open. The
// checks run from plain to specific: empty fields, separators, the identification as a key, then
// the values of the spec.
std::optional<EquipmentEntry> EquipmentForm::entryToSave()
{
    for (int i : {kIdentification, kBrand, kModel, kYear})
        if (m_controllers.at(i)->text().isEmpty())
            return std::nullopt;
    // ";" splits stored texts: a brand "Marca;X" would list as "X". Every free-text field says so.
    bool refused = false;
    // Runs through all four fields without stopping, so each refused one shows its message in the
    // same attempt. A field in order gets an empty text, which replaces a message left by an
    // earlier attempt.
    for (int i : {kIdentification, kBrand, kModel, kYear}) {
        const QString error = separatorRefusal(field(i)->nameField(), m_controllers.at(i)->text());
        field(i)->setErrorText(error);
        refused = refused || !error.isEmpty();
    }
    if (refused)
        return std::nullopt;
    CustomForm *identification = field(kIdentification);
    // Comes after the loop because both write the error text of the identification field: here
    // that text is known to be empty.
    const EquiIDCheck checked = checkedEquiID(m_controllers.at(kIdentification)->text());
    if (!checked.ok()) {
        identification->setErrorText(identificationRefusal(checked));
        return std::nullopt;
    }
    const std::optional<qv::RecordMap> values = registerFormValues(m_spec, m_controllers);
    if (!values)
        return std::nullopt;
    EquipmentEntry entry = *values;
    // The items and the data ID are not part of the form spec and are added by hand. An empty data
    // ID is how the page recognises a new equipment when it saves.
    entry.insert(K::maintenance, m_items->items());
    entry.insert(K::dataID, m_dataID);
    return entry;
}

// Searches for models by name, then by type, then by type and brand, and offers the merged result.
// The form's items change only at the end, after a choice; a failure on the way shows a notice and
// leaves them untouched.
void EquipmentForm::importModel()
{
    QPointer<EquipmentForm> self = this;
    QPointer<LoadingNotice> notice = LoadingNotice::open(this);
    // The texts are copied before the first read, so the whole search uses the same values even if
    // the user goes on typing.
    const QString model = m_controllers.at(kModel)->text();
    const QString brand = m_controllers.at(kBrand)->text();
    const QString identification = m_controllers.at(kIdentification)->text();
    // Collects the results by position: model, type, brand. The merge below depends on this order,
    // so each lookup must append before the next one starts.
    auto found = std::make_shared<QList<qv::RecordMap>>();
    // The notice may already be gone when a read completes, hence the guarded pointer.
    const auto finish = [notice] {
        if (notice)
            notice->finish();
    };
    const auto fail = [self, finish](const qv::Error &error) {
        finish();
        if (self)
            showImportFailure(self, error);
    };

    // The lookups run one after the other; without a type key only the model name can find a model.
    const qv::Future<QString> typeKey = parseNormalizeTypeEqui(afterSemicolon(typeText()));
    const auto lookups = ReadSupport::thenRun<QString, qv::Unit>(typeKey, [model, brand, found](const QString &key) {
        DrovikaIoTRead reader;
        return ReadSupport::thenRun<qv::RecordMap, qv::Unit>(
            reader.getPrevMaintWithModel(model), [reader, key, brand, found](const qv::RecordMap &byModel) {
                found->append(byModel);
                // Without a type key the chain ends here with one result in the list. The value()
                // calls at the merge then return empty maps for the two that were not looked up.
                if (key.isEmpty())
                    return qv::VoidFuture::resolved({});
                return ReadSupport::thenRun<qv::RecordMap, qv::Unit>(
                    reader.getPrevMaintOnlyWithTypeEqui(key), [reader, key, brand, found](const qv::RecordMap &byType) {
                        found->append(byType);
                        return reader.getPrevMaintWithBrand(key, brand).map([found](const qv::RecordMap &byBrand) {
                            found->append(byBrand);
                            return qv::Unit{};
                        });
                    });
            });
    });
    lookups.then(
        nullptr,
        [self, found, finish, fail, identification](const qv::Unit &) {
            // Closes the notice before looking at the form, so it does not stay open when the form
            // has been destroyed during the search.
            finish();
            if (!self)
                return;
            auto candidates = std::make_shared<qv::RecordMap>(
                mergePreventiveCandidates(found->value(0), found->value(1), found->value(2)));
            if (candidates->isEmpty()) {
                PlaceholderDialog::showNotice(self, MaterialSymbol::search, QStringLiteral("Modelo não encontrado"),
                                              preventiveModelNotFoundText(identification))
                    ->setObjectName(QStringLiteral("modelNotFound"));
                return;
            }
            qv::VoidPromise itemsRead;
            readCandidateItems(candidates, 0, itemsRead);
            itemsRead.future().then(
                nullptr,
                [self, candidates](const qv::Unit &) {
                    if (!self)
                        return;
                    showSelectPrevMaintModel(self, self->m_isWide, *candidates)
                        .then(self, [self](const MaintenanceItemMap &chosen) {
                            // An empty result means that the chooser was closed without a choice,
                            // or that the chosen model has no items. In both cases the items
                            // already in the form are kept.
                            if (self && !chosen.isEmpty())
                                self->m_items->replaceItems(chosen);
                        });
                },
                [self](const qv::Error &error) {
                    if (self)
                        showImportFailure(self, error);
                });
        },
        fail);
}

// Shows the form as a modal dialog and delivers the checked entry. The caller tells a cancelled
// dialog from a saved one by the entry being empty.
qv::Future<EquipmentEntry> showRegisterFormEquipament(QWidget *context, bool isWide, const QString &dataID,
                                                      const TextControllerList &controllers,
                                                      const RegisterFormSpec &spec, const qv::RecordMap &componentMap,
                                                      const MaintenanceItemMap &items)
{
    const RegisterDialogFrame frame = makeRegisterDialogFrame(context, QStringLiteral("equipmentFormDialog"), isWide);
    CardDialog *dialog = frame.dialog;
    auto *form = new EquipmentForm(isWide, dataID, controllers, spec, componentMap, items, dialog->body());
    frame.column->addWidget(form);
    frame.column->addWidget(makeFormDivider(dialog->body()));
    // Shared between the save handler and the final step: the handler fills it before closing the
    // dialog, and the future reads it afterwards. It stays empty when the dialog closes in another
    // way.
    auto result = std::make_shared<EquipmentEntry>();
    // The values handed in by the frame are ignored, because the form checks its own controllers.
    // When the check refuses, the dialog stays open with the messages shown on the fields.
    addRegisterDialogSave(frame, [form, dialog, result](const qv::ValueList &) {
        if (const auto entry = form->entryToSave()) {
            *result = *entry;
            dialog->closeWith(QStringLiteral("Salvar"));
        }
    });
    return dialog->openModal().map([result](const QVariant &) { return *result; });
}

// Lists the candidates as tiles that open to show their items. The confirm button of a tile
// returns that model's items, so every candidate needs its "itemList" filled in beforehand, as
// importModel() does.
qv::Future<MaintenanceItemMap> showSelectPrevMaintModel(QWidget *context, bool isWide, const qv::RecordMap &candidates)
{
    const RegisterDialogFrame frame = makeRegisterDialogFrame(context, QStringLiteral("prevModelChooser"), isWide);
    CardDialog *dialog = frame.dialog;
    auto *scroll = new QScrollArea(dialog->body());
    scroll->setObjectName(QStringLiteral("prevModelList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    QWidget *window = dialog->referenceWindow();
    // The list takes 0.8 of the window's height: 1000 gives 800. Without a reference window the
    // assumed height of 720 gives 576.
    scroll->setFixedHeight(int(0.8 * (window ? window->height() : 720)));
    auto *content = new QWidget(scroll);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto result = std::make_shared<MaintenanceItemMap>();
    for (const auto &candidate : candidates) {
        const qv::RecordMap header = candidate.value.toMap();
        const MaintenanceItemMap itemList = header.value(QStringLiteral("itemList")).toMap();
        auto *tile = new QWidget(content);
        tile->setObjectName(QStringLiteral("prevModelTile"));
        // Stores the candidate's ID on the tile, since all tiles share one object name and cannot
        // be told apart by it.
        tile->setProperty("modelId", candidate.key);
        auto *tileCol = new QVBoxLayout(tile);
        tileCol->setContentsMargins(0, 0, 0, 0);
        tileCol->setSpacing(0);
        // Needs neither a type text nor component texts, as the list only previews the items of a
        // model.
        auto *groups = new MaintenanceItemList(itemList, QString(), {}, isWide, true, tile);
        groups->setObjectName(QStringLiteral("prevModelGroups"));
        groups->setContentsMargins(24, 0, 0, 0);
        groups->hide();
        // Created before the header without a parent, because the header's click handler has to
        // capture it; the header becomes its parent further down.
        auto *arrow = new MaterialIconLabel(MaterialSymbol::keyboardArrowRight, 24, ViewStyle::grey500);
        auto *head = new ClickableRow(
            [groups, arrow] {
                // Takes the state from the widget itself instead of a separate flag, so the arrow
                // and the groups cannot drift apart.
                const bool open = !groups->isVisible();
                groups->setVisible(open);
                arrow->setCodePoint(open ? MaterialSymbol::keyboardArrowDown : MaterialSymbol::keyboardArrowRight);
            },
            tile);
        head->setObjectName(QStringLiteral("prevModelHeader"));
        auto *row = new QHBoxLayout(head);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(12);
        arrow->setParent(head);
        row->addWidget(arrow, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        // The title is rich text, so the type name has to be escaped: a name such as "A<B" would
        // otherwise be read as markup and shown incomplete. The subtitle is set as plain text and
        // needs no escaping.
        QString titleHtml = QStringLiteral("<b>") + valueText(header.value(QStringLiteral("typeEqui"))).toHtmlEscaped()
                            + QStringLiteral("</b>");
        if (header.value(QStringLiteral("from")).toString() == QLatin1String("pubData"))
            titleHtml += QStringLiteral("<span style=\"color:#9e9e9e; font-size:11px;\"> (Modelo Padrão)</span>");
        auto *title = new QLabel(titleHtml, head);
        title->setObjectName(QStringLiteral("prevModelTitle"));
        title->setTextFormat(Qt::RichText);
        title->setFont(ViewStyle::font(15));
        auto *subtitle = new QLabel(preventiveCandidateSubtitle(header), head);
        subtitle->setObjectName(QStringLiteral("prevModelSubtitle"));
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setFont(ViewStyle::font(13));
        subtitle->setStyleSheet(QStringLiteral("color: #9e9e9e;"));
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        auto *confirm = new QToolButton(head);
        confirm->setObjectName(QStringLiteral("prevModelConfirm"));
        confirm->setIcon(materialIcon(MaterialSymbol::done, 24, ViewStyle::darkBlue));
        confirm->setIconSize(QSize(24, 24));
        confirm->setAutoRaise(true);
        confirm->setCursor(Qt::PointingHandCursor);
        // The handler holds its own copy of this tile's items, so it does not depend on the loop
        // variables. The button takes the click for itself, so confirming does not also open or
        // close the tile.
        QObject::connect(confirm, &QToolButton::clicked, dialog, [dialog, result, itemList] {
            *result = itemList;
            dialog->closeWith(QStringLiteral("Salvar"));
        });
        row->addWidget(confirm, 0, Qt::AlignVCenter);
        tileCol->addWidget(head);
        tileCol->addWidget(groups);
        col->addWidget(tile);
    }
    // Takes up the spare height, so a few tiles stay at the top instead of being spread over the
    // list.
    col->addStretch(1);
    scroll->setWidget(content);
    frame.column->addWidget(scroll);
    return dialog->openModal().map([result](const QVariant &) { return *result; });
}
