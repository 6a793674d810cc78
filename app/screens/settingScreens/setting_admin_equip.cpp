/*
 * Runs the equipment page on top of the generic registry page: it describes the table and form,
 * turns the record stream into rows and carries an entry from form to storage. The type options
 * are read apart from the records and then put into the form's type field; the joined type texts
 * also label the rows. An edit goes from openEntryForm() through openForm() to save(), and
 * reportSave() leads back to openForm() when a write fails. An entry's data ID decides the route:
 * empty means new equipment, whose key is checked first. Callbacks hold a guarded pointer, since
 * the page may be gone when a read completes.
 */
#include "setting_admin_equip.h"

#include "components/custom_messages_ui.h"
#include "functions/database_read_default.h"
#include "functions/database_read_win.h"
#include "functions/document_records.h"
#include "functions/utils_functions_table.h"
#include "screens/settingScreens/setting_admin_equip_form.h"
#include "screens/settingScreens/setting_admin_equip_qr.h"

#include <QPointer>
#include <QPushButton>

namespace {

namespace K = EquipmentKeys;

// Key of the type field in the form spec; loadTypes() replaces the field under this key once the
// options are read.
constexpr int kTypeField = 0;
// The record field that carries the type cell ("<id>;<name>") into the row.
const QString kTypeCell = QStringLiteral("familyCell");

// Builds the type selector from two parallel lists: the name and the ID at the same index belong
// together. With empty options it serves as the field's first version, until the read completes.
FormFieldSpec typeField(const EquipmentTypeOptions &types)
{
    qv::ValueList ids;
    for (const QString &id : types.ids)
        ids << qv::Value(id);
    return FormFieldSpec{K::type, QStringLiteral("family"), QStringLiteral("String"), QStringLiteral("CustomSelectList"),
                         std::nullopt, {}, types.names, ids};
}

// Cuts at the first semicolon only: "T1;Pump" gives "Pump" and "T1;Pump;X" gives "Pump;X". A text
// without a semicolon comes back whole, so a plain name still shows.
QString afterSemicolon(const QString &text)
{
    const qsizetype i = text.indexOf(QLatin1Char(';'));
    return i < 0 ? text : text.mid(i + 1);
}

} // namespace

SettingEquip::SettingEquip(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent)
    : RegistryPage(pageSpec(), isWide, customerKey, searchQuery, parent)
{
    setObjectName(QStringLiteral("SettingEquip"));
    // Hands the loader to the base page instead of calling it here; loadTypes() reports its
    // outcome back through formOptionsRead().
    followFormOptions([this] { loadTypes(); });
}

// Static because the constructor passes the result to the base class before the members of this
// class exist.
RegistryPageSpec SettingEquip::pageSpec()
{
    const auto column = [](const QString &label) {
        return qv::RecordMap{{QStringLiteral("label"), label}, {QStringLiteral("tooltip"), QString()}};
    };
    RegistryPageSpec spec;
    spec.buttonLabel = QStringLiteral("Novo equipamento");
    spec.sectionTitle = QStringLiteral("Gerenciamento do cadastro de equipamentos");
    spec.tableTitle = QStringLiteral("Lista de equipamentos cadastrados");
    spec.rowActions = RowActions::equipment;
    spec.writeFreeActions = {QStringLiteral("qrCode")};
    spec.exportMenu = ExportMenus::withQrCode;
    spec.sheetName = QStringLiteral("Equipamentos");
    spec.exportTitle = QStringLiteral("Drovika - Cadastro de Equipamentos");
    spec.nameColumn = K::identification;
    // The first text of each pair is the record field, the label is the heading. Display rows are
    // read by heading, and openEntryForm() looks them up by the form fields' names, so a heading
    // and its form field must use the same constant.
    spec.columns = ColumnSpecTable{{QStringLiteral("control"), column(K::identification)},
                                   {kTypeCell, column(K::type)},
                                   {QStringLiteral("brand"), column(K::brand)},
                                   {QStringLiteral("model"), column(K::model)},
                                   {QStringLiteral("ano"), column(K::year)},
                                   {QStringLiteral("key"), column(QStringLiteral("key"))}};
    const auto text = [](const QString &label, const char *key, KeyboardType keyboard) {
        return FormFieldSpec{label, QString::fromLatin1(key), QStringLiteral("String"), QStringLiteral("CustomForm"),
                             keyboard, {}, {}, {}};
    };
    // The equipment form addresses its fields by these numbers, 0 to 4, through its own constants.
    // Renumbering or inserting a field here has to be matched there, and also in openEntryForm(),
    // which takes the identification from position 1.
    spec.form = RegisterFormSpec{{kTypeField, typeField({})},
                                 {1, text(K::identification, "control", KeyboardType::Text)},
                                 {2, text(K::brand, "brand", KeyboardType::Text)},
                                 {3, text(K::model, "model", KeyboardType::Text)},
                                 {4, text(K::year, "ano", KeyboardType::Number)}};
    // The type cell is "<id>;<name>" (what the form takes); the table and the exports show the name.
    spec.shownRow = [](DisplayRow row) {
        // Changes only the copy passed in, so the caller's row keeps the ID in its type cell:
        // "T1;Pump" is shown as "Pump".
        if (row.contains(K::type))
            row.insert(K::type, afterSemicolon(row.value(K::type).toString()));
        return row;
    };
    return spec;
}

void SettingEquip::loadTypes()
{
    QPointer<SettingEquip> self = this;
    // The callbacks carry their own copy of the promise, so it is completed on success and on
    // failure even if the page has been destroyed meanwhile.
    qv::VoidPromise loaded = m_typesLoaded;
    settingAdmTypeEquiNormalize().then(
        nullptr,
        [self, loaded](const EquipmentTypeOptions &types) {
            if (self) {
                self->m_types = types;
                // The field goes into the form before formOptionsRead() is called, so whatever
                // follows that report finds the options in place. The promise is resolved last for
                // the same reason.
                self->setFormField(kTypeField, typeField(types));
                self->formOptionsRead();
            }
            loaded.resolve({});
        },
        // Without the options the form offers "Nenhuma opção disponível"; the list still works.
        [self, loaded](const qv::Error &error) {
            if (self)
                self->formOptionsRead(&error);
            loaded.resolve({});
        });
}

// Follows the customer's active equipment. For each emission the callback keeps the raw records
// for the QR-code sheet and returns rows with the type cell added; a destroyed page yields an
// empty list.
void SettingEquip::startRead()
{
    QPointer<SettingEquip> self = this;
    readRecordStream(DrovikaIoTReadWin().getOneStreamActiveFilterWin(QStringLiteral("customer/%1/equipament").arg(customerKey()),
                                                                      qv::StreamController<qv::RecordMap>()),
                     [self](const qv::RecordMap &records) {
                         if (!self)
                             return QList<qv::RecordMap>();
                         self->m_snapshot = records;
                         QList<qv::RecordMap> rows = convertMapToList(qv::RecordMap(records));
                         for (qv::RecordMap &row : rows) {
                             // A type no longer active keeps the name it was saved with.
                             const QString family = row.value(QStringLiteral("family")).toString();
                             // The lookup gives the whole "<id>;<name>" text, not the name alone.
                             // For family "T1" a hit might be "T1;Pump"; without a hit the cell is
                             // built in the same shape from the record's own name field, so
                             // display and form can split both alike.
                             const qv::Value joined = self->m_types.joined.value(family);
                             row.insert(kTypeCell, joined.isString()
                                                       ? joined.toString()
                                                       : family + QLatin1Char(';') + row.value(QStringLiteral("name")).toString());
                         }
                         return rows;
                     });
}

// A null row opens an empty form with an empty data ID. For an existing row the stored maintenance
// items are read first, and the form opens only if that read succeeds; otherwise the user would
// edit an item plan that is not the stored one.
void SettingEquip::openEntryForm(const DisplayRow *row, const QString &dataID)
{
    QStringList texts;
    // Texts are collected in the order of the form spec, one for each field, because controllers
    // are matched to fields by position.
    for (const FormFieldSpec &field : std::as_const(spec().form))
        texts << (row ? valueText(row->value(field.nameField)) : QString());
    const TextControllerList controllers = makeTextControllers(texts);
    if (!row) {
        openForm(controllers, QString(), {}, {});
        return;
    }
    QPointer<SettingEquip> self = this;
    // Position 1 is the identification, under which the item documents are read.
    DrovikaIoTRead().getLastMaintenance(texts.value(1)).then(
        this,
        [self, controllers, dataID](const qv::RecordMap &previous) {
            if (self)
                self->openForm(controllers, dataID, previous, maintenanceItemsFromDocuments(previous));
        },
        [self](const qv::Error &error) {
            if (self)
                PlaceholderDialog::showNotice(self, MaterialSymbol::warning,
                                              QStringLiteral("Não foi possível carregar os itens de manutenção."),
                                              error.message)
                    ->setObjectName(QStringLiteral("itemsReadFailure"));
        });
}

// Shows the form and passes a confirmed entry to save(). The item documents in previousItems are
// not shown; they travel along so that the save can compare them with what the form returns.
void SettingEquip::openForm(const TextControllerList &controllers, const QString &dataID,
                            const qv::RecordMap &previousItems, const MaintenanceItemMap &items)
{
    // The field builder starts an empty type at the first active one ("Nenhuma opção disponível"
    // without any); the views it makes are not used here.
    qDeleteAll(buildRegisterFormWidget(spec().form, controllers));
    QPointer<SettingEquip> self = this;
    showRegisterFormEquipament(this, isWide(), dataID, controllers, spec().form, m_types.components, items)
        .then(this, [self, previousItems, controllers](const EquipmentEntry &entry) {
            // A dialog closed without saving returns an empty entry; having no type, it is dropped
            // here.
            if (self && entry.contains(K::type))
                self->save(entry, previousItems, retypedControllers(self->spec().form, controllers));
        });
}

// The form that opens after a failure gets the entry's own data ID, so an edit stays an edit and a
// new equipment stays new. It also gets the same previousItems, which keeps a second attempt based
// on the documents read at the start.
void SettingEquip::reportSave(const qv::VoidFuture &write, const EquipmentEntry &entry,
                              const qv::RecordMap &previousItems, const TextControllerList &typed)
{
    QPointer<SettingEquip> self = this;
    reportWriteFailure(this, write, [self, entry, previousItems, typed] {
        if (self)
            self->openForm(typed, entry.value(K::dataID).toString(), previousItems,
                           entry.value(K::maintenance).toMap());
    });
}

void SettingEquip::save(EquipmentEntry entry, const qv::RecordMap &previousItems, const TextControllerList &typed)
{
    const QString type = entry.value(K::type).toString();
    // The component texts are keyed by type ID, the part before the first semicolon: "T1;Pump"
    // looks up "T1". Without a text for that type the entry is left as it came from the form.
    const qv::Value components = m_types.components.value(type.section(QLatin1Char(';'), 0, 0));
    if (components.isString())
        entry.insert(K::components, components);
    const QString customer = customerKey();
    // An entry with a data ID belongs to a saved record whose identification the form does not let
    // the user change, so it needs no check for a taken key.
    if (!entry.value(K::dataID).toString().isEmpty()) {
        reportSave(settingAdmEquiSave(customer, entry, previousItems), entry, previousItems, typed);
        return;
    }
    // A new equipment whose key is already taken would overwrite that record (and take over its
    // history): the user decides.
    const QString identification = entry.value(K::identification).toString();
    QPointer<SettingEquip> self = this;
    // The check uses the normalized identification, so different spellings that normalize to one
    // key count as the same equipment.
    const qv::Future<bool> exists = settingAdmEquiKeyExists(customer, normalizeEquiID(identification));
    // A check that fails is a save that fails: the form can be opened again as it was.
    reportSave(exists.map([](const bool &) { return qv::Unit{}; }), entry, previousItems, typed);
    // Handles only the answer of the check; its failure is already covered by the reportSave()
    // call above, which watches the same future.
    exists.then(this, [self, entry, customer, identification, typed](bool taken) {
        if (!self)
            return;
        if (!taken) {
            self->reportSave(settingAdmEquiSave(customer, entry, {}), entry, {}, typed);
            return;
        }
        QPushButton *replace = PlaceholderDialog::raisedButton(QStringLiteral("Substituir"));
        auto *dialog = new PlaceholderDialog(
            self, PlaceholderDialog::icon(MaterialSymbol::warning), QStringLiteral("Equipamento já cadastrado"),
            QStringLiteral("Já existe um equipamento com a identificação ") + identification
                + QStringLiteral(".\nSalvar substitui o cadastro dele por este."),
            {PlaceholderDialog::textButton(QStringLiteral("Voltar")), replace});
        dialog->setObjectName(QStringLiteral("equipmentExists"));
        QObject::connect(replace, &QPushButton::clicked, dialog, [dialog] { dialog->closeWith(QStringLiteral("Substituir")); });
        // Only the replace button closes the dialog with this exact text. With another outcome
        // nothing is written and the typed values are dropped.
        dialog->openForText().then(self, [self, entry, customer, identification, typed](const QString &choice) {
            if (!self || choice != QLatin1String("Substituir"))
                return;
            // The replaced equipment's items stay stored after its removal; those the form does
            // not hold go, or the plan would go on using them. Its history stays.
            const qv::Future<qv::RecordMap> stored = DrovikaIoTRead().getLastMaintenance(identification);
            self->reportSave(stored.map([](const qv::RecordMap &) { return qv::Unit{}; }), entry, {}, typed);
            stored.then(self, [self, entry, customer, typed](const qv::RecordMap &previousItems) {
                // If this write fails, the form opens with an empty data ID and no earlier items.
                // Saving again then repeats the key check and reads the stored items anew.
                if (self)
                    self->reportSave(settingAdmEquiSave(customer, entry, previousItems), entry, {}, typed);
            });
        });
    });
}

// Passes the form result straight to storage with no earlier items; the page's own form takes the
// route through save() instead.
qv::VoidFuture SettingEquip::saveEntry(const qv::RecordMap &formResult)
{
    return settingAdmEquiSave(customerKey(), formResult, {});
}

qv::VoidFuture SettingEquip::deleteEntry(const QString &rowKey)
{
    return settingAdmEquipInactivate(customerKey(), rowKey);
}

DeleteConfirmation SettingEquip::deleteConfirmation(const QString &name) const
{
    return {QStringLiteral("Remover equipamento ") + name,
            QStringLiteral("Após remover o equipamento ") + name
                + QStringLiteral(",\nele ficará indisponível em todas aplicações.")};
}

void SettingEquip::otherCommand(const TableActionMessage &message)
{
    if (message.name == QLatin1String("Exportar QR Code")) {
        // The keys follow the listed rows, while the identifications come from the latest snapshot
        // of records.
        const EquipmentQrList list = equipmentQrList(rowKeys(), m_snapshot);
        (void)settingAdmEquipQRCodeExport(this, list.keys, list.identifications);
        return;
    }
    if (message.name != QLatin1String("qrCode") || message.kind != TableActionMessage::Kind::Row)
        return;
    const qsizetype position = message.position;
    // The key and the identification are taken from two lists at the same position, so the index
    // has to be valid in both. A negative position is refused as well.
    if (position < 0 || position >= shownRows().size() || position >= rowKeys().size())
        return;
    (void)settingAdmEquiQRGenerator(this, isWide(), rowKeys().at(position),
                                    shownRows().at(position).value(K::identification).toString());
}
