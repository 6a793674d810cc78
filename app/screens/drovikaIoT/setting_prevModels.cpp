/*
 * Manages preventive maintenance models held in two collections, the standard ones and the
 * customer's own, with a switch choosing which is read. The stream brings only the headers, kept
 * in a snapshot by model id; a model's item documents are read when it is opened, exported, copied
 * or deleted. Who may change what depends on a view-only state set when the switch changes, and
 * the form, the delete and the copy all consult it. A model form whose save fails opens again with
 * what was entered.
 */
#include "setting_prevModels.h"

#include "components/custom_elements_ui_titles.h"
#include "components/custom_messages_ui.h"
#include "functions/database_read_default.h"
#include "functions/database_write_default_maint.h"
#include "functions/drovikaIoTFunctions/fun_setting_prevModels.h"
#include "functions/settingFunctions/fun_setting_adm_equi.h"
#include "functions/utils_functions_export.h"
#include "screens/drovikaIoT/setting_prevModels_form.h"

#include <qv/console.h>

#include <QPushButton>

namespace Labels = PreventModelLabels;

SettingModelosPreventiva::SettingModelosPreventiva(bool isWide, const QString &customerKey, const QString &searchQuery,
                                                   const QString &accountEmail, QWidget *parent)
    : RegistryPage(pageSpec(), isWide, customerKey, searchQuery, parent), m_accountEmail(accountEmail)
{
    setObjectName(QStringLiteral("SettingModelosPreventiva"));
    followFormOptions([this] { getTypeEqui(); });
}

RegistryPageSpec SettingModelosPreventiva::pageSpec()
{
    RegistryPageSpec spec;
    spec.buttonLabel = QStringLiteral("Novo modelo");
    spec.sectionTitle = QStringLiteral("Modelos de manutenção preventiva");
    spec.tableTitle = QStringLiteral("Listagem de modelos");
    spec.rowActions = RowActions::preventModels;
    spec.writeFreeActions = {QStringLiteral("export")};
    spec.placeholderRowWhenEmpty = true;
    spec.sheetName = QStringLiteral("Preventiva");
    spec.exportTitle = QStringLiteral("Drovika - Modelos de Manutenção Preventiva");
    spec.columns = preventModelColumns();
    spec.nameColumn = Labels::model;
    spec.switchLabels = {QStringLiteral("Modelos padrão"), QStringLiteral("Meus modelos")};
    spec.rowFormatter = normalizePreventModels;
    // Builds a text field with no options; the type select gets its own later, in getTypeEqui().
    const auto field = [](const QString &label, const char *key, const char *type) {
        FormFieldSpec f;
        f.nameField = label;
        f.key = QString::fromLatin1(key);
        f.typeDataBase = QStringLiteral("String");
        f.type = QString::fromLatin1(type);
        f.typeData = KeyboardType::Text;
        return f;
    };
    // The keys 0 to 3 match the order of the texts that openEntryForm() passes. The reference is
    // stored under the key "ano".
    spec.form = RegisterFormSpec{{0, field(Labels::type, "typeEqui", "CustomSelectList")},
                                 {1, field(Labels::brand, "brandEqui", "CustomForm")},
                                 {2, field(Labels::model, "modelEqui", "CustomForm")},
                                 {3, field(Labels::reference, "ano", "CustomForm")}};
    return spec;
}

void SettingModelosPreventiva::getTypeEqui()
{
    QPointer<SettingModelosPreventiva> self = this;
    settingAdmTypeEquiNormalize().then(
        this,
        [this](const EquipmentTypeOptions &options) {
            // Works on a copy of the current field, so its label, key and type survive and only
            // the options change.
            FormFieldSpec type = spec().form.value(0);
            // Emptied before filling, so that a repeated load does not list the ids twice and
            // break their pairing with the names by position.
            type.optionIdList.clear();
            for (const QString &id : options.ids)
                type.optionIdList << id;
            type.optionLabelList = options.names;
            setFormField(0, type);
            // The model form receives these lists in openModelForm(), so they are set before the
            // options are reported as read.
            m_componentLists = options.components;
            formOptionsRead();
        },
        [this](const qv::Error &error) {
            // The form then offers no type, and "Novo item" says so.
            qv::consolePrint(QStringLiteral("Erro ao carregar os tipos de equipamento: ") + error.message);
            formOptionsRead(&error);
        });
}

void SettingModelosPreventiva::startRead()
{
    // The collection is chosen when the stream is requested, which is why switchChanged() has to
    // call startRead() again.
    readRecordStream(DrovikaIoTRead().getStreamPrevModels(customerKey(), qv::StreamController<qv::RecordMap>(),
                                                          showsStandardModels()),
                     [this](const qv::RecordMap &headers) {
                         // Kept as received, by model id: opening looks up the type's id in it and
                         // copying takes the whole header from it.
                         m_lastSnapshot = headers;
                         return convertMapToList(qv::RecordMap(headers));
                     });
}

void SettingModelosPreventiva::switchChanged(bool value)
{
    // Until the other collection arrives no row may be acted on: a copy or a delete would reach a
    // model of the collection just left.
    m_lastSnapshot.clear();
    showLoading();
    // Only the standard collection can be view-only, and only for an account that is not one of
    // its editors. With the switch off the result is false whatever the account.
    m_viewOnly = value && !isStandardModelEditor(m_accountEmail);
    setRowActions(m_viewOnly ? RowActions::preventModelsView : RowActions::preventModels);
    // The title row may have no button. Where it has one, it is hidden in view-only mode so that
    // no new model can be started there.
    if (titleRow()->button())
        titleRow()->button()->setVisible(!isReadOnly() && !m_viewOnly);
    // Comes last, once the old rows are gone and the actions fit the collection about to be read.
    startRead();
}

// Shared by opening and exporting, the two commands that read a model's items just to show or
// convert them.
void SettingModelosPreventiva::showReadFailure(const qv::Error &error)
{
    PlaceholderDialog::showNotice(this, MaterialSymbol::warning, QStringLiteral("Não foi possível ler o modelo."),
                                  error.message)
        ->setObjectName(QStringLiteral("modelReadFailure"));
}

void SettingModelosPreventiva::openEntryForm(const DisplayRow *row, const QString &dataID)
{
    // Both states are taken before the read starts and travel with it, so flipping the switch
    // meanwhile cannot send the save to the other collection.
    const bool standard = showsStandardModels();
    const bool viewOnly = m_viewOnly;
    // No row or no id means a new model: four blank texts, no id and no items. In view-only mode
    // nothing opens.
    if (!row || dataID.isEmpty()) {
        if (viewOnly)
            return;
        openModelForm(makeTextControllers(4), QString(), {}, {}, standard, false);
        return;
    }
    const qv::RecordMap header = m_lastSnapshot.value(dataID).toMap();
    // Copied because the answer comes later, when the row behind the pointer may be gone.
    const DisplayRow shown = *row;
    QPointer<SettingModelosPreventiva> self = this;
    DrovikaIoTRead().getLastMaintenanceModelData(dataID, standard)
        .then(
            this,
            [this, header, shown, dataID, standard, viewOnly](const qv::RecordMap &itemDocuments) {
                // A brand, model or reference stored as a number opens as its text, and is saved so.
                const QString type = valueText(header.value(QStringLiteral("typeEquiID"))) + QLatin1Char(';')
                                     + valueText(shown.value(Labels::type));
                // The type's text is "id;name", such as "7;Trator", with the id from the header
                // and the name from the row. The items go in twice: as read, for the later save,
                // and converted to entries for the form to show.
                openModelForm(makeTextControllers({type, valueText(shown.value(Labels::brand)),
                                                   valueText(shown.value(Labels::model)),
                                                   valueText(shown.value(Labels::reference))}),
                              dataID, itemDocuments, preventModelItemEntries(itemDocuments), standard, viewOnly);
            },
            [this](const qv::Error &error) { showReadFailure(error); });
}

void SettingModelosPreventiva::openModelForm(const TextControllerList &controllers, const QString &modelId,
                                             const qv::RecordMap &itemDocuments, const MaintenanceItemMap &items,
                                             bool standard, bool viewOnly)
{
    // Only the type's prefill is wanted of the field views: the model form lays out its own.
    qDeleteAll(buildRegisterFormWidget(spec().form, controllers));
    QPointer<SettingModelosPreventiva> self = this;
    showRegisterFormModelPrev(this, isWide(), modelId, controllers, spec().form, m_componentLists, items, viewOnly)
        .then(this, [self, controllers, modelId, itemDocuments, standard](const qv::RecordMap &entry) {
            // An empty entry ends here without a write.
            if (!self || entry.isEmpty())
                return;
            // Collected before the write starts, so that a failed save can reopen the form with
            // these texts.
            const TextControllerList typed = retypedControllers(self->spec().form, controllers);
            reportWriteFailure(self, settingAdmMaintPrevModel(self->customerKey(), entry, itemDocuments, standard),
                               [self, typed, modelId, itemDocuments, entry, standard] {
                                   // The reopened form takes its items from the entry that failed
                                   // to save, while itemDocuments stays as first read, so the next
                                   // attempt still compares with or replaces the same stored
                                   // documents.
                                   if (self)
                                       self->openModelForm(typed, modelId, itemDocuments,
                                                           entry.value(QStringLiteral("dataValue")).toMap(), standard,
                                                           false);
                               });
        });
}

qv::VoidFuture SettingModelosPreventiva::saveEntry(const qv::RecordMap &formResult)
{
    // Passes no earlier item documents, unlike the save in openModelForm(), which hands over those
    // it read.
    return settingAdmMaintPrevModel(customerKey(), formResult, {}, showsStandardModels());
}

qv::VoidFuture SettingModelosPreventiva::deleteEntry(const QString &rowKey)
{
    // Taken now, so the read and the delete that follows it address the same collection. In
    // view-only mode the call resolves at once and deletes nothing.
    const bool standard = showsStandardModels();
    if (m_viewOnly)
        return qv::VoidFuture::resolved({});
    // The chained step holds copies only and does not touch the page. The items are read first
    // because the delete needs them; if that read fails, the delete is not reached.
    const QString bid = customerKey();
    // The header and every item document go for good.
    return DrovikaIoTRead().getLastMaintenanceModelData(rowKey, standard).flatMap([bid, rowKey, standard](const qv::RecordMap &items) {
        return deleteMaintPrevModel(bid, items, rowKey, standard);
    });
}

DeleteConfirmation SettingModelosPreventiva::deleteConfirmation(const QString &) const
{
    // The text is the same for every model, so the name passed in is ignored.
    return {QStringLiteral("Remover modelo"),
            QStringLiteral("Após remover este modelo de preventiva,\nele ficará indisponível para utilização.")};
}

void SettingModelosPreventiva::otherCommand(const TableActionMessage &message)
{
    // Rows and keys are matched by position, so it must fit both lists: with three rows and three
    // keys, 3 or -1 is ignored.
    const qsizetype position = message.position;
    if (position < 0 || position >= shownRows().size() || position >= rowKeys().size())
        return;
    const QString modelId = rowKeys().at(position);
    // Export works in either mode, copy only in view-only mode; other names do nothing here.
    if (message.name == QLatin1String("export"))
        exportModel(shownRows().at(position), modelId);
    else if (message.name == QLatin1String("copy") && m_viewOnly)
        settingModelPrevCopy(m_lastSnapshot.value(modelId).toMap(), modelId, showsStandardModels());
}

// The row is captured by value, as the table may have changed by the time the items arrive.
void SettingModelosPreventiva::exportModel(const DisplayRow &row, const QString &modelId)
{
    DrovikaIoTRead().getLastMaintenanceModelData(modelId, showsStandardModels())
        .then(
            this,
            [row](const qv::RecordMap &itemDocuments) {
                (void)convertJsonToExcel(preventModelExportRows(row, itemDocuments), QStringLiteral("Preventiva"),
                                         QStringLiteral("Drovika - Manutenção Preventiva"));
            },
            [this](const qv::Error &error) { showReadFailure(error); });
}

void SettingModelosPreventiva::settingModelPrevCopy(const qv::RecordMap &header, const QString &modelId, bool standard)
{
    const QString bid = customerKey();
    // Nothing is read or written until the user confirms. The captured values keep the copy tied
    // to the model chosen, even if the snapshot has been cleared since.
    confirmWrite({QStringLiteral("Copiar modelo"),
                  QStringLiteral("Você deseja copiar este modelo,\npara utilizar em seus modelos?"),
                  MaterialSymbol::contentCopy, QStringLiteral("Copiar")},
                 QStringLiteral("copyConfirmation"), [bid, header, modelId, standard] {
                     return DrovikaIoTRead().getLastMaintenanceModelData(modelId, standard).flatMap(
                         [bid, header, modelId](const qv::RecordMap &items) {
                             // Captured values are const inside this lambda, so the write is given
                             // a local header of its own.
                             qv::RecordMap copied = header;
                             return copyMaintPrevModel(bid, items, copied, modelId);
                         });
                 });
}
