/*
 * Runs what registry pages share: it listens to a record stream, shapes the records into table
 * rows, shows them, and turns table actions into forms, deletions and exports. An emission passes
 * from showRecords() through reshape() and shape() to showRows(), and m_generation drops results
 * that a newer emission, error or loading state has overtaken. m_rows and m_rowKeys run in
 * parallel, so a row's position leads back to its record's key. start() must follow construction,
 * since it begins the read. Failed writes end in showWriteFailure(), which can offer another
 * attempt.
 */
#include "setting_admin_page.h"

#include "components/custom_elements_ui_loading.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_messages_ui.h"
#include "components/reload_after_reconnect.h"
#include "functions/app_host.h"
#include "functions/database_read_win.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_export.h"
#include "functions/utils_functions_table.h"
#include "screens/main_home.h"

#include <qv/cloud/failure_reasons.h>
#include <qv/console.h>

#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString kKey = QStringLiteral("key");

// Switches actions off in place rather than removing them, so active and refName stay aligned by
// index; refName must be at least as long as active. With active {true, true}, refName {"edit",
// "view"} and writeFree {"view"}, the result is {false, true}. An action that was already off
// stays off.
RowActionSpec withoutWrites(RowActionSpec actions, const QStringList &writeFree)
{
    for (std::size_t i = 0; i < actions.active.size(); ++i)
        actions.active[i] = actions.active[i] && writeFree.contains(actions.refName[i]);
    return actions;
}

} // namespace

RegistryPageSpec namedListPageSpec(const NamedListTexts &texts)
{
    const auto column = [](const QString &label) {
        return qv::RecordMap{{QStringLiteral("label"), label}, {QStringLiteral("tooltip"), QString()}};
    };
    RegistryPageSpec spec;
    spec.buttonLabel = texts.buttonLabel;
    spec.sectionTitle = texts.sectionTitle;
    spec.tableTitle = texts.tableTitle;
    spec.sheetName = texts.sheetName;
    spec.exportTitle = texts.exportTitle;
    spec.nameColumn = texts.nameLabel;
    spec.loadingBeforeFirstValue = texts.loadingBeforeFirstValue;
    qv::RecordMap quantity = column(QStringLiteral("Quantidade"));
    quantity.insert(QStringLiteral("sum"), QStringLiteral("list"));
    // The key column is labelled with the word "key" itself, so shape() can search by it and then
    // take it out of the row under the same name.
    spec.columns = ColumnSpecTable{{QStringLiteral("name"), column(texts.nameLabel)},
                                   {QStringLiteral("list"), column(texts.listLabel)},
                                   {QStringLiteral("qtd"), quantity},
                                   {kKey, column(kKey)}};
    spec.form = RegisterFormSpec{
        {0, FormFieldSpec{texts.nameLabel, QStringLiteral("name"), QStringLiteral("String"), QStringLiteral("CustomForm"),
                          KeyboardType::Text, {}, {}, {}}},
        {1, FormFieldSpec{texts.listLabel, QStringLiteral("list"), QStringLiteral("String"),
                          QStringLiteral("CustomBuilderList"), KeyboardType::Text, {}, {}, {}}},
    };
    return spec;
}

// Keeps at most one error panel in the stack: the slot's old panel is taken out before the new one
// goes in. removeWidget() does not delete, hence the deleteLater(). The slot is a reference, so
// the caller's pointer follows to the new panel.
void showReadErrorPanel(QStackedWidget *body, QPointer<QWidget> &slot, const qv::Error &error)
{
    if (slot) {
        body->removeWidget(slot);
        slot->deleteLater();
    }
    slot = makeErrorPanel(error, body);
    body->addWidget(slot);
    body->setCurrentWidget(slot);
}

QString writeFailureText(const qv::Error &error)
{
    namespace reasons = qv::cloud::reasons;
    // Recognised by its message, not its reason, so it is tested before the table below.
    if (isCustomerLockedError(error.message))
        return QStringLiteral("Seu usuário não tem permissão para fazer esta alteração.\n"
                              "Somente usuários administrativos alteram cadastros e parâmetros.");
    static const QHash<QString, QString> byReason{
        {reasons::kOwnProfile, QStringLiteral("Você não pode alterar o seu próprio perfil.\n"
                                              "Peça a outro administrador da empresa para fazer essa alteração.")},
        {reasons::kOwnRemoval, QStringLiteral("Você não pode remover o seu próprio usuário.\n"
                                              "Peça a outro administrador da empresa para fazer a remoção.")},
        {reasons::kRemovedAddress, QStringLiteral("Este e-mail pertence a um usuário removido e não pode ser "
                                                  "convidado.\nUse outro endereço de e-mail.")},
        {reasons::kBusy, QStringLiteral("O banco de dados está ocupado por outro programa.\n"
                                        "Aguarde um momento e tente novamente.")},
        {reasons::kDiskFull, QStringLiteral("O disco onde ficam os dados está cheio.\n"
                                            "Libere espaço no disco e tente novamente.")},
        {reasons::kTooLarge, QStringLiteral("Os dados são grandes demais para serem salvos.\n"
                                            "Reduza o conteúdo e tente novamente.")},
        {reasons::kUnreachable, kServerUnreachableText + QStringLiteral("\nEsta alteração não foi salva; tente "
                                                                        "novamente em instantes.")},
        {reasons::kOutcomeUnknown, QStringLiteral("A resposta do servidor não chegou: não se sabe se esta alteração foi "
                                                  "salva.\nConfira se ela aparece na lista antes de tentar novamente.")},
        {reasons::kJournalReplaced, QStringLiteral("Os arquivos do banco de dados foram removidos ou substituídos "
                                                   "por outro programa, e esta alteração não foi salva.\n"
                                                   "Reinicie o console para voltar a salvar.")},
    };
    // A reason without an entry falls back to the error's own message, so a new reason still shows
    // some text.
    return byReason.value(error.reason, error.message);
}

QString writeFailureTitle(const qv::Error &error)
{
    // A write whose answer was lost may have been saved: its failure says so, not "not saved".
    if (error.reason == qv::cloud::reasons::kOutcomeUnknown)
        return QStringLiteral("Não foi possível confirmar se a alteração foi salva.");
    return QStringLiteral("Não foi possível salvar.");
}

// Resolves to true when the dialog closes with the word "retry", and to false for another answer
// such as "Voltar". The click handler sends that fixed word, so the button's label can change
// without touching the comparison.
qv::Future<bool> offerRetry(QWidget *context, const QString &objectName, const QString &title, const QString &text)
{
    QPushButton *retry = PlaceholderDialog::raisedButton(QStringLiteral("Tentar novamente"));
    auto *dialog = new PlaceholderDialog(context, PlaceholderDialog::icon(MaterialSymbol::warning), title, text,
                                         {PlaceholderDialog::textButton(QStringLiteral("Voltar")), retry});
    dialog->setObjectName(objectName);
    QPointer<PlaceholderDialog> shown = dialog;
    QObject::connect(retry, &QPushButton::clicked, dialog, [shown] {
        if (shown)
            shown->closeWith(QStringLiteral("retry"));
    });
    return dialog->openForText().map([](const QString &choice) { return choice == QLatin1String("retry"); });
}

void showWriteFailure(QWidget *context, const qv::Error &error, std::function<void()> retry)
{
    // The user reads what to do; the store's own words stay in the console's log.
    qv::consolePrint(QStringLiteral("Write failed (%1): %2").arg(error.code, error.message));
    const QString title = writeFailureTitle(error);
    // An offer to try again needs both a widget to stand on and something to run; otherwise the
    // plain notice below is used.
    if (context && retry) {
        // The continuation has no context object, so retry itself must check that its page still
        // exists, as the one from openRegisterForm() does.
        offerRetry(context, QStringLiteral("writeFailureDialog"), title, writeFailureText(error))
            .then(nullptr, [retry](bool again) {
                if (again)
                    retry();
            });
        return;
    }
    // The page may be gone by the time the write fails; the notice then goes over the
    // application's root window, and with no root window the log line above is the sole trace.
    if (!context)
        context = AppHost::rootWidget();
    if (!context)
        return;
    auto *dialog = new PlaceholderDialog(context, PlaceholderDialog::icon(MaterialSymbol::warning), title,
                                         writeFailureText(error),
                                         {PlaceholderDialog::textButton(QStringLiteral("Voltar"))}, true);
    dialog->setObjectName(QStringLiteral("writeFailureDialog"));
    dialog->openForText();
}

void reportWriteFailure(QWidget *context, const qv::VoidFuture &write, std::function<void()> retry)
{
    // Becomes null when the widget is destroyed, which lets the failure handler tell a closed page
    // from an open one at the moment of the failure.
    QPointer<QWidget> where = context;
    // No context object: the failure is shown even when the user has left the page meanwhile
    // (then without the offer to try again: the form's page is gone).
    write.then(nullptr, {}, [where, retry](const qv::Error &error) {
        showWriteFailure(where, error, where ? retry : std::function<void()>());
    });
}

// Builds the frame with the loading view in the body and reads nothing yet: startRead() is
// virtual, and a call from here would not reach the subclass. Whether the user may write is taken
// from the preferences once, at this point. The spec has been moved into m_spec, so the body must
// use the member, not the parameter.
RegistryPage::RegistryPage(RegistryPageSpec spec, bool isWide, QString customerKey, QString searchQuery,
                           QWidget *parent)
    : QWidget(parent), m_spec(std::move(spec)), m_isWide(isWide), m_customerKey(std::move(customerKey)),
      m_searchQuery(std::move(searchQuery)), m_readOnly(!prefIsAdministrative())
{
    setObjectName(QStringLiteral("RegistryPage"));
    m_headers = makeTypeColumn(m_spec.columns);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The title's button reports through the same handler as the table, so "showForm" is dealt
    // with in one place.
    m_title = new SessionTitleWithButton(m_spec.buttonLabel, m_spec.sectionTitle, m_spec.buttonIcon,
                                         [this](const TableActionMessage &message) { onTableAction(message); }, this);
    column->addWidget(m_title);
    // An empty label marks a page that has no button for new entries.
    if (m_spec.buttonLabel.isEmpty())
        m_title->button()->hide();
    if (m_readOnly) {
        m_title->button()->hide();
        m_readOnlyNote = new QLabel(QStringLiteral("Somente usuários administrativos alteram este cadastro."), this);
        m_readOnlyNote->setObjectName(QStringLiteral("readOnlyNote"));
        m_readOnlyNote->setFont(ViewStyle::font(12));
        m_readOnlyNote->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 0.6);"));
        m_readOnlyNote->setContentsMargins(15, 0, 15, 5);
        column->addWidget(m_readOnlyNote);
    }
    column->addWidget(new SimpleHorizontalDivider(this));
    m_body = new QStackedWidget(this);
    m_loading = new LoadFutureData(m_body);
    m_body->addWidget(m_loading);
    column->addWidget(m_body, 1);
}

RegistryPage::~RegistryPage()
{
    cancelRead();
}

// Puts the view at the body's index, which moves the body down by one. With the read-only note the
// order is title 0, note 1, divider 2, body 3: a first view takes 3, a second takes 4, so views
// stack in call order. It relies on the QVBoxLayout made in the constructor.
void RegistryPage::insertAboveBody(QWidget *view)
{
    auto *column = qobject_cast<QVBoxLayout *>(layout());
    column->insertWidget(column->indexOf(m_body), view);
}

void RegistryPage::start()
{
    // The empty table comes before the read, so that an error reported straight from startRead()
    // is not covered by it. showRows() leaves m_hasValue unset, so a search typed before the first
    // emission is stored without reshaping.
    if (!m_spec.loadingBeforeFirstValue)
        showRows({});
    startRead();
}

void RegistryPage::followFormOptions(std::function<void()> read)
{
    // The reload helper must exist before the first read(), because a read that finishes at once
    // reports to formOptionsRead(), which does nothing without it.
    m_optionsReload = new ReloadAfterReconnect(mainHomeServices().connectionStates, read, this);
    read();
}

// Ends a round of reading form options; a null failure means it succeeded. The failure is handed
// over before roundEnded(), so the helper knows of it when the round closes.
void RegistryPage::formOptionsRead(const qv::Error *failure)
{
    if (!m_optionsReload)
        return;
    if (failure)
        m_optionsReload->readFailed(*failure);
    m_optionsReload->roundEnded();
}

void RegistryPage::updateArgs(bool isWide, const QString &searchQuery)
{
    m_isWide = isWide;
    if (searchQuery == m_searchQuery)
        return;
    m_searchQuery = searchQuery;
    // Reshapes the records already held, without a new read. Before the first emission storing the
    // query is enough, since showRecords() will shape with it.
    if (m_hasValue)
        reshape();
}

QString RegistryPage::bodyState() const
{
    return stackStateName(m_body, m_loading, m_error);
}

void RegistryPage::cancelRead()
{
    if (m_cancelRead) {
        // The member is emptied before the call, so a cancellation that comes back here finds
        // nothing left to cancel.
        auto cancel = std::move(m_cancelRead);
        m_cancelRead = nullptr;
        cancel();
    }
}

// Replaces the page's current read, so two streams cannot feed the same table. The records that
// toRecords returns must carry their key under "key": shape() takes it from there, and row actions
// depend on it.
void RegistryPage::readRecordStream(qv::StreamController<qv::RecordMap> controller,
                                    std::function<QList<qv::RecordMap>(const qv::RecordMap &)> toRecords)
{
    cancelRead();
    qv::StreamSubscription subscription = controller.listen(
        this, [this, toRecords](const qv::RecordMap &value) { showRecords(toRecords(value)); },
        [this](const qv::Error &error) { showReadError(error); });
    // Holds the controller and its subscription until the next read or the destructor. The page
    // stops listening first, then the controller is cancelled.
    m_cancelRead = [controller, subscription]() mutable {
        subscription.cancel();
        controller.cancel();
    };
}

void RegistryPage::readActiveChildren(const QString &path)
{
    readRecordStream(DrovikaIoTReadWin().getOneStreamActiveFilterWin(path, qv::StreamController<qv::RecordMap>()),
                     [](const qv::RecordMap &children) { return convertMapToList(qv::RecordMap(children)); });
}

void RegistryPage::readActiveArray(const QString &path)
{
    cancelRead();
    qv::StreamController<qv::ValueList> controller =
        DrovikaIoTReadWin().getListStreamActiveFilterWin(path, qv::StreamController<qv::ValueList>());
    qv::StreamSubscription subscription = controller.listen(
        this,
        [this](const qv::ValueList &entries) {
            // Positions without an active entry are skipped but counted: a row's key is its position.
            QList<qv::RecordMap> records;
            for (qsizetype i = 0; i < entries.size(); ++i) {
                if (!entries.at(i).isMap())
                    continue;
                qv::RecordMap record = entries.at(i).toMap();
                // For entries {map, null, map} the records get the keys "0" and "2", so the
                // table's second row still points at position 2 of the stored array.
                record.insert(kKey, QString::number(i));
                records << record;
            }
            showRecords(records);
        },
        [this](const qv::Error &error) { showReadError(error); });
    m_cancelRead = [controller, subscription]() mutable {
        subscription.cancel();
        controller.cancel();
    };
}

// Works on its arguments alone, because reshape() calls it from a task that holds no pointer to
// the page. Rows and records are matched by index, so updateDataList() has to yield one row per
// record in the same order. If a query matches just the third of three records, the result is one
// row and one key, and table position 0 leads to that third record.
RegistryPage::Shaped RegistryPage::shape(const QList<qv::RecordMap> &records, const ColumnSpecTable &columns,
                                         const RowFormatter &formatter, const QString &query)
{
    Shaped shaped;
    const QList<DisplayRow> rows = updateDataList(records, columns, formatter ? formatter : normalizeStandard);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        DisplayRow row = rows.at(i);
        // The key takes part in the search (a page that shows it has it in the row), never in the
        // table.
        if (!query.isEmpty() && filterSearch({row}, query).isEmpty())
            continue;
        row.remove(kKey);
        shaped.rows << row;
        // Added in step with the row, after the filter; a key added for a skipped row would shift
        // later actions onto the wrong record.
        shaped.keys << records.at(i).value(kKey).toString();
    }
    return shaped;
}

void RegistryPage::showRecords(QList<qv::RecordMap> records)
{
    m_hasValue = true;
    // Kept unshaped, so that a later search starts from the full set and not from the rows an
    // earlier one left.
    m_records = std::move(records);
    reshape();
}

void RegistryPage::reshape()
{
    // Numbers this run. If an emission starts run 4 and a search starts run 5, a late result of 4
    // no longer equals m_generation and is dropped, whichever finishes first.
    const quint64 generation = ++m_generation;
    // Everything the task needs is copied into it, so the page can take new records or a new query
    // meanwhile. A row formatter runs in there too and should not reach for the page's state.
    qv::runAsync([records = m_records, columns = m_spec.columns, formatter = m_spec.rowFormatter, query = m_searchQuery,
                  placeholder = m_spec.placeholderRowWhenEmpty] {
        Shaped shaped = shape(records, columns, formatter, query);
        // An empty row without a key: the table keeps its frame, and no row action finds a record.
        if (placeholder && records.isEmpty() && query.isEmpty()) {
            DisplayRow row;
            for (const auto &column : columns)
                if (column.key != kKey)
                    row.insert(column.value[QStringLiteral("label")].toString(), QString());
            // Added for a registry without records, not for a search without hits, which gives an
            // empty table. No key goes with it, leaving one row and zero keys.
            shaped.rows << row;
        }
        return shaped;
    }).then(this, [this, generation](const Shaped &shaped) {
        // A newer emission or search has started meanwhile: its rows win.
        if (generation == m_generation)
            showRows(shaped);
    });
}

void RegistryPage::showReadError(const qv::Error &error)
{
    // Makes a reshaping still under way stale, or its rows would replace the error panel when it
    // finishes.
    ++m_generation;
    showReadErrorPanel(m_body, m_error, error);
}

RegisterTableFields RegistryPage::tableFields()
{
    RegisterTableFields fields;
    fields.rows = m_rows;
    if (m_spec.shownRow) {
        // Changes the copy handed to the table. m_rows keeps the shaped values, which the entry
        // form and the delete question read.
        for (DisplayRow &row : fields.rows)
            row = m_spec.shownRow(row);
    }
    fields.columnHeaders = m_headers;
    fields.rowActions = m_readOnly ? withoutWrites(m_spec.rowActions, m_spec.writeFreeActions) : m_spec.rowActions;
    fields.exportMenu = m_spec.exportMenu;
    fields.title = m_spec.tableTitle;
    fields.onTableAction = [this](const TableActionMessage &message) { onTableAction(message); };
    fields.switchLabels = m_spec.switchLabels;
    // Passes the last switch position on, so a rebuild does not reset the user's choice.
    if (!m_spec.switchLabels.isEmpty())
        fields.initialSwitch = m_switchValue;
    return fields;
}

void RegistryPage::setRowActions(const RowActionSpec &actions)
{
    m_spec.rowActions = actions;
    // Before the first rows there is no table; the new actions then wait in m_spec until
    // showRows() builds it.
    if (m_table)
        m_table->rebuild(tableFields());
}

// Returns to the state before the first emission. The raised generation discards a reshaping under
// way, and m_hasValue off keeps a search from bringing rows back. The read itself goes on, so its
// next emission fills the table again.
void RegistryPage::showLoading()
{
    ++m_generation;
    m_hasValue = false;
    m_records.clear();
    m_rows.clear();
    m_rowKeys.clear();
    m_body->setCurrentWidget(m_loading);
}

void RegistryPage::showRows(Shaped shaped)
{
    // Rows and keys change together and before the table is rebuilt, since tableFields() reads
    // m_rows and an action looks its position up in both lists.
    m_rows = std::move(shaped.rows);
    m_rowKeys = std::move(shaped.keys);
    if (!m_table) {
        m_table = new RegisterTableView(tableFields(), m_body);
        m_body->addWidget(m_table);
    } else {
        m_table->rebuild(tableFields());
    }
    m_body->setCurrentWidget(m_table);
}

// Handles menu commands first, then the switch, then row actions. What the base class does not
// know goes to otherCommand(), so a page can add commands without repeating this dispatch.
void RegistryPage::onTableAction(const TableActionMessage &message)
{
    const QString &name = message.name;
    if (message.kind == TableActionMessage::Kind::Menu) {
        // Exports take the rows the message brings from the table, not m_rows.
        QList<DisplayRow> rows = message.rows;
        if (name == QLatin1String("Exportar para Excel"))
            (void)convertJsonToExcel(rows, m_spec.sheetName, m_spec.exportTitle);
        else if (name == QLatin1String("Exportar para PDF"))
            (void)convertJsonToPdf(rows, m_spec.exportTitle);
        else
            otherCommand(message);
        return;
    }
    if (message.kind == TableActionMessage::Kind::Switch) {
        m_switchValue = message.switchValue;
        switchChanged(m_switchValue);
        return;
    }
    if (message.kind != TableActionMessage::Kind::Row)
        return;
    const bool changes = name == QLatin1String("showForm") || name == QLatin1String("edit")
                         || name == QLatin1String("delete");
    // The table offers no actions to a read-only user; a double click still sends "edit".
    if (changes && m_readOnly)
        return;
    if (name == QLatin1String("showForm")) {
        openEntryForm(nullptr, QString());
        return;
    }
    const qsizetype position = message.position;
    // Both lists are checked because they can differ in length: on the placeholder row position 0
    // passes 0 < 1 for the rows but fails 0 < 0 for the keys, so edit and delete do nothing.
    const bool known = position >= 0 && position < m_rows.size() && position < m_rowKeys.size();
    if (name == QLatin1String("edit")) {
        // The pointer leads into m_rows and holds until the next showRows(); an override that
        // continues later must copy what it needs.
        if (known)
            openEntryForm(&m_rows.at(position), m_rowKeys.at(position));
        return;
    }
    if (name == QLatin1String("delete")) {
        if (known)
            confirmDelete(m_rows.at(position), m_rowKeys.at(position));
        return;
    }
    // Sent on even when the position is not known, so an override has to check it before looking
    // up a row.
    otherCommand(message);
}

void RegistryPage::openEntryForm(const DisplayRow *row, const QString &dataID)
{
    // One text per form field, in the order of m_spec.form, because the controllers are matched to
    // the fields by that order. A null row stands for a new entry and gives empty texts.
    QStringList texts;
    for (const FormFieldSpec &field : std::as_const(m_spec.form))
        texts << (row ? valueText(row->value(field.nameField)) : QString());
    openRegisterForm(makeTextControllers(texts), dataID);
}

// Shows the form, passes its result through adjust, and saves it. When the write fails and the
// user tries again, it calls itself with the typed texts and the same drawn keys, so a second
// attempt at a new entry does not draw another key.
void RegistryPage::openRegisterForm(const TextControllerList &controllers, const QString &dataID,
                                    std::function<void(qv::RecordMap &)> adjust, std::shared_ptr<DrawnKeys> drawn)
{
    const QList<QWidget *> fields = buildRegisterFormWidget(m_spec.form, controllers);
    QPointer<RegistryPage> self = this;
    // A new entry keeps the key it drew across the user's attempts to save it.
    if (!drawn)
        drawn = std::make_shared<DrawnKeys>();
    showRegisterForm(this, fields, m_formKey, m_isWide, dataID, controllers, m_spec.form)
        .then(this, [self, adjust, controllers, dataID, drawn](const qv::RecordMap &result) {
            // An empty result means there is nothing to save.
            if (!self || result.isEmpty())
                return;
            qv::RecordMap entry = result;
            if (adjust)
                adjust(entry);
            // Taken from the controllers, not from entry, so a repeated attempt runs adjust on
            // what the user typed and not on its own earlier output.
            const TextControllerList typed = retypedControllers(self->m_spec.form, controllers);
            qv::VoidFuture write;
            {
                // Lasts for the call that starts the write and ends with this block, before the
                // failure handler is attached; work saveEntry() does later runs outside it.
                const DrawnKeysScope keys(drawn);
                write = self->saveEntry(entry);
            }
            reportWriteFailure(self, write, [self, typed, dataID, adjust, drawn] {
                if (self)
                    self->openRegisterForm(typed, dataID, adjust, drawn);
            });
        });
}

void RegistryPage::confirmDelete(const DisplayRow &row, const QString &key)
{
    QPointer<RegistryPage> self = this;
    // Row and key are copied into the closure: the arguments refer to m_rows and m_rowKeys, which
    // an emission may replace while the question is open. Without a page the write counts as done,
    // so nothing is reported.
    confirmWrite(rowDeleteConfirmation(row), QStringLiteral("deleteConfirmation"),
                 [self, row, key] { return self ? self->deleteRow(row, key) : qv::VoidFuture::resolved({}); });
}

// Asks first and calls write when the action button is clicked; leaving the dialog another way
// changes nothing. A failure is reported without an offer to retry, since no retry function is
// passed on.
void RegistryPage::confirmWrite(const DeleteConfirmation &texts, const QString &objectName,
                                std::function<qv::VoidFuture()> write)
{
    QPushButton *action = PlaceholderDialog::raisedButton(texts.actionLabel);
    auto *dialog = new PlaceholderDialog(this, PlaceholderDialog::icon(texts.icon), texts.title,
                                         texts.text, {PlaceholderDialog::textButton(QStringLiteral("Voltar")), action},
                                         true);
    dialog->setObjectName(objectName);
    QPointer<RegistryPage> self = this;
    QPointer<PlaceholderDialog> shown = dialog;
    connect(action, &QPushButton::clicked, this, [self, shown, write, label = texts.actionLabel] {
        // The question closes before the write starts, so a failure notice does not appear on top
        // of it.
        if (shown)
            shown->closeWith(label);
        if (self)
            reportWriteFailure(self, write());
    });
    // The answer is not used, because the click handler above already does the work.
    dialog->openForText();
}
