/*
 * Runs the registry page on which telemetry modules are listed, edited and inactivated. Two
 * asynchronous reads feed it: the equipment types, which fill the form's select, and the module
 * stream, which fills the table and an index of the stored records. Opening an edit joins both,
 * matching the stored type against the loaded ones and taking the other texts from the row or the
 * record. Saving and inactivating then go to the write functions under the customer's key.
 */
#include "setting_modules.h"

#include "functions/database_read_win.h"
#include "functions/drovikaIoTFunctions/fun_setting_modules.h"
#include "functions/settingFunctions/fun_setting_adm_equi.h"
#include "functions/utils_functions_table.h"

#include <QPointer>

namespace {

const QString kModule = QStringLiteral("Módulo");
const QString kType = QStringLiteral("Tipo");
const QString kIdentification = QStringLiteral("Identificação (N. Frota, série, TAG...)");
const QString kBrand = QStringLiteral("Marca");
const QString kModel = QStringLiteral("Modelo");
const QString kYear = QStringLiteral("Ano de fabricação");
// Key of the type select in the form. loadTypes() replaces the field under this key, and
// openEntryForm() puts the type's text at the same position.
const int kTypeField = 0;

// The ids and names must run in parallel, since a name is paired with its id by position.
// pageSpec() passes empty lists, and loadTypes() builds the field again once the types are read.
FormFieldSpec typeField(const QStringList &ids, const QStringList &names)
{
    qv::ValueList optionIds;
    for (const QString &id : ids)
        optionIds.append(id);
    return FormFieldSpec{kType, QStringLiteral("typeEqui"), QStringLiteral("String"), QStringLiteral("CustomSelectList"),
                         std::nullopt, {}, names, optionIds};
}

// The keyboard only affects typing: the year asks for the numeric one, yet its data type stays
// String like the others.
FormFieldSpec textField(const QString &label, const QString &key, KeyboardType keyboard = KeyboardType::Text)
{
    return FormFieldSpec{label, key, QStringLiteral("String"), QStringLiteral("CustomForm"), keyboard, {}, {}, {}};
}

} // namespace

SettingModules::SettingModules(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent)
    : RegistryPage(pageSpec(), isWide, customerKey, searchQuery, parent)
{
    setObjectName(QStringLiteral("SettingModules"));
    // loadTypes() has to end in formOptionsRead() on success and on failure, as that call is what
    // tells the base the options' read is over.
    followFormOptions([this] { loadTypes(); });
}

RegistryPageSpec SettingModules::pageSpec()
{
    RegistryPageSpec spec;
    spec.sectionTitle = QStringLiteral("Gerenciamento dos módulos Drovika");
    spec.tableTitle = QStringLiteral("Lista de módulos");
    spec.sheetName = QStringLiteral("Módulos");
    spec.exportTitle = QStringLiteral("Drovika - Gestão de Módulos");
    spec.nameColumn = kModule;
    // The three lists go by position, so the block icon belongs to the action named "delete",
    // which here inactivates a module.
    spec.rowActions = RowActionSpec{{false, true, true},
                                    {MaterialSymbol::qrCode, MaterialSymbol::edit, MaterialSymbol::block},
                                    {QStringLiteral("qrCode"), QStringLiteral("edit"), QStringLiteral("delete")}};
    spec.columns = moduleColumns();
    spec.rowFormatter = normalizeModules;
    // Keys 0 to 4 set the order that openEntryForm() follows when it lists the texts; a field
    // added or moved here must be added or moved there too.
    spec.form = RegisterFormSpec{
        {kTypeField, typeField({}, {})},
        {1, textField(kIdentification, QStringLiteral("fleetid"))},
        {2, textField(kBrand, QStringLiteral("brand"))},
        {3, textField(kModel, QStringLiteral("model"))},
        {4, textField(kYear, QStringLiteral("ano"), KeyboardType::Number)},
    };
    return spec;
}

void SettingModules::loadTypes()
{
    // The answer may come after the page is closed; the guarded pointer is then null and both
    // handlers do nothing.
    QPointer<SettingModules> self = this;
    // A failed load leaves the select without options: an edit then offers none.
    settingAdmTypeEquiNormalize().then(
        this,
        [self](const EquipmentTypeOptions &options) {
            if (!self)
                return;
            // Both lists are replaced together, because openEntryForm() finds an index in one and
            // reads the other at that index.
            self->m_typeIds = options.ids;
            self->m_typeNames = options.names;
            self->setFormField(kTypeField, typeField(options.ids, options.names));
            self->formOptionsRead();
        },
        [self](const qv::Error &error) {
            if (self)
                self->formOptionsRead(&error);
        });
}

void SettingModules::startRead()
{
    QPointer<SettingModules> self = this;
    readRecordStream(DrovikaIoTReadWin().getModuleStreamWin(), [self](const qv::RecordMap &modules) {
        QList<qv::RecordMap> records = convertMapToList(qv::RecordMap(modules));
        if (self) {
            // Clearing first drops the modules that the new emission no longer has, so the index
            // matches the rows now returned.
            self->m_modules.clear();
            for (const qv::RecordMap &r : std::as_const(records))
                self->m_modules.insert(r.value(QStringLiteral("key")).toString(), r);
        }
        return records;
    });
}

void SettingModules::openEntryForm(const DisplayRow *row, const QString &dataID)
{
    // Without a row there is nothing to edit, and this page opens no form for a new module.
    if (!row)
        return;
    // An id absent from the last emission gives an empty record: type and year then open blank,
    // while the other texts still come from the row.
    const qv::RecordMap stored = m_modules.value(dataID);

    // The form opens on the module's own type: the active type of its stored id, else the stored
    // type as the table shows it (its `typeEqui`), which an untouched save writes back with the
    // stored id. Only the active types are offered to pick from.
    const QString storedId = valueText(stored.value(QStringLiteral("typeID")));
    const QString storedName = valueText(stored.value(QStringLiteral("typeEqui")));
    // Without a stored id, a stored name that is an active type's name is that type.
    const qsizetype at = !storedId.isEmpty()    ? m_typeIds.indexOf(storedId)
                         : storedName.isEmpty() ? -1
                                                : m_typeNames.indexOf(storedName);
    // The select's text is "id;name". With ids {a, b} and names {Trator, Grua}, a stored id b
    // gives index 1 and "b;Grua". A stored id x that is not active, with the name Pá, gives
    // "x;Pá"; without an id it is ";Pá". With neither an active match nor a stored name the text
    // stays empty.
    QString type;
    if (at >= 0)
        type = m_typeIds.at(at) + QLatin1Char(';') + m_typeNames.at(at);
    else if (!storedName.isEmpty())
        type = storedId + QLatin1Char(';') + storedName;
    // The year is no column of the list: it comes from the stored record, so that an edit keeps it.
    const qv::Value &year = stored.value(QStringLiteral("ano"));
    const QStringList texts{type, row->value(kIdentification).displayText(), row->value(kBrand).displayText(),
                            row->value(kModel).displayText(), year.isNull() ? QString() : year.displayText()};
    openRegisterForm(makeTextControllers(texts), dataID);
}

qv::VoidFuture SettingModules::saveEntry(const qv::RecordMap &formResult)
{
    // The record to change is named by the form result itself, through its "dataID".
    return settingAdmModuleEdit(customerKey(), formResult, formResult.value(QStringLiteral("dataID")).toString());
}

qv::VoidFuture SettingModules::deleteEntry(const QString &rowKey)
{
    return settingAdmLockModule(customerKey(), rowKey);
}

DeleteConfirmation SettingModules::deleteConfirmation(const QString &name) const
{
    DeleteConfirmation texts;
    texts.title = QStringLiteral("Inativar módulo ") + name;
    texts.text = QStringLiteral("Após inativar o módulo ") + name + QStringLiteral(",\nseus dados não serão sincronizados.");
    texts.icon = MaterialSymbol::block;
    texts.actionLabel = QStringLiteral("Inativar");
    return texts;
}
