#pragma once

#include "components/custom_elements_ui_forms.h"
#include "components/custom_elements_ui_icons.h"
#include "components/register_table.h"

#include "functions/database_write_win.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;
class ReloadAfterReconnect;
class SessionTitleWithButton;

// What the user is told of a failed write: for a refusal for lack of permission and for the
// store's failures that carry a reason, what happened and what to do in plain words; any other
// failure's message.
QString writeFailureText(const qv::Error &error);
// The title of a failed write's notice: "Não foi possível salvar." for a write that was not done,
// another for one whose answer was lost (it may have been done).
QString writeFailureTitle(const qv::Error &error);
// A failure notice that offers to try again: the warning icon, the title and text, "Voltar" and
// "Tentar novamente". Completes with true when the user chose to try again, false otherwise.
qv::Future<bool> offerRetry(QWidget *context, const QString &objectName, const QString &title, const QString &text);
// Shows that a write did not reach the store: a dialog titled by writeFailureTitle with
// writeFailureText, the error itself in the console's log. With `retry`, the dialog offers
// "Tentar novamente", which calls it. Without a context it shows over the window, without retry.
void showWriteFailure(QWidget *context, const qv::Error &error, std::function<void()> retry = {});
// Watches a write that the page started without waiting for it, and shows its failure on the page.
// With `retry` (a form's save: it opens the form again holding what was typed), the failure offers
// "Tentar novamente" while the context is still shown.
void reportWriteFailure(QWidget *context, const qv::VoidFuture &write, std::function<void()> retry = {});

// The parameters by which the registry pages differ (the title row, the table, the form, the
// exports).
struct RegistryPageSpec
{
    // Empty: the title row has no button (entries are not added from the title).
    QString buttonLabel;
    QString sectionTitle;
    char32_t buttonIcon = MaterialSymbol::add;
    QString tableTitle;
    RowActionSpec rowActions = RowActions::registry;
    ExportMenuSpec exportMenu = ExportMenus::standard;
    QString sheetName;
    QString exportTitle;
    // Source key -> ColumnSpec; a "key" column (always last) carries the record key into the row
    // for the search, and never reaches the table.
    ColumnSpecTable columns;
    RegisterFormSpec form;
    // The label of the column that names an entry in the delete confirmation.
    QString nameColumn;
    // Before the first value of the read: the loading panel, or else the table's empty state.
    bool loadingBeforeFirstValue = false;
    // How a row reads in the table and the exports, when that differs from the value the form and
    // the row actions take (such as "1;Operacional" shown as "Operacional").
    std::function<DisplayRow(DisplayRow)> shownRow;
    // The table's two-way switch (its two labels), none when empty; its flips reach switchChanged().
    QStringList switchLabels;
    // How a record becomes a row; normalizeStandard when not given.
    RowFormatter rowFormatter;
    // Row actions that write nothing (a label, a download): a read-only user keeps them.
    QStringList writeFreeActions;
    // With no record and no search text the table shows one empty row (no key) instead of its
    // no-data view.
    bool placeholderRowWhenEmpty = false;
};

// What tells apart the registries whose entries are a name and a list (equipment types, global
// lists): the texts of the page and the labels of its two fields.
struct NamedListTexts
{
    QString buttonLabel;
    QString sectionTitle;
    // Also names the table's saved sort: each registry has its own.
    QString tableTitle;
    QString sheetName;
    QString exportTitle;
    QString nameLabel;
    QString listLabel;
    bool loadingBeforeFirstValue = false;
};
// Their page: name, list and the list's item count as columns (the key last), and a form of a
// name field and a list editor.
RegistryPageSpec namedListPageSpec(const NamedListTexts &texts);

// Puts the panel of a failed read in the body, in place of the previous one (kept in `slot`).
void showReadErrorPanel(QStackedWidget *body, QPointer<QWidget> &slot, const qv::Error &error);

// The texts of a delete confirmation.
struct DeleteConfirmation
{
    QString title;
    QString text;
    char32_t icon = MaterialSymbol::deleteIcon;
    QString actionLabel = QStringLiteral("Deletar");
};

// The frame every registry page shares: a title row with one button, the register table fed by
// one live read of a node of the customer's tree, the register form to add or edit an entry, a
// confirmation before an entry is deactivated, and the exports of the shown list.
//
// A page derives from it, opens its read in startRead() through one of the read helpers, and
// says how its form result is saved and how an entry is deactivated. Saves and deletes close their
// dialog at once; the next emission of the read redraws the table, and a write the store refuses
// is shown in a dialog. A user who is not administrative sees the list without the button and the
// row actions that write: the store would refuse such a user's writes.
class RegistryPage : public QWidget
{
    Q_OBJECT
public:
    RegistryPage(RegistryPageSpec spec, bool isWide, QString customerKey, QString searchQuery,
                 QWidget *parent = nullptr);
    ~RegistryPage() override;

    // Opens the read; call once the page is made.
    void start();
    // A re-render of the shell: new layout flag and search text, the same read.
    void updateArgs(bool isWide, const QString &searchQuery);

    const RegistryPageSpec &spec() const { return m_spec; }
    const QString &customerKey() const { return m_customerKey; }
    bool isReadOnly() const { return m_readOnly; }
    // The record keys of the shown rows, in the order handed to the table.
    const QStringList &rowKeys() const { return m_rowKeys; }
    // The rows handed to the table, without their keys.
    const QList<DisplayRow> &shownRows() const { return m_rows; }
    // Null until the first rows are shown.
    RegisterTableView *table() const { return m_table; }
    SessionTitleWithButton *titleRow() const { return m_title; }
    // Which view the body holds: "loading", "error", "table".
    QString bodyState() const;

    // What the title button and the table send (also what a test drives).
    void onTableAction(const TableActionMessage &message);

protected:
    virtual void startRead() = 0;
    // The form's options are read once, beside the live list: read runs now and, when it could not
    // reach the server, again once the store is connected. It calls formOptionsRead when done.
    void followFormOptions(std::function<void()> read);
    // The read of the form's options has ended (failure: how it failed).
    void formOptionsRead(const qv::Error *failure = nullptr);
    // Saves the register form's result (a new entry when its "dataID" is empty).
    virtual qv::VoidFuture saveEntry(const qv::RecordMap &formResult) = 0;
    // Deactivates the entry under a row key.
    virtual qv::VoidFuture deleteEntry(const QString &rowKey) = 0;
    virtual DeleteConfirmation deleteConfirmation(const QString &name) const = 0;
    // A page whose delete needs more of the row than its name and key overrides these.
    virtual DeleteConfirmation rowDeleteConfirmation(const DisplayRow &row) const
    {
        return deleteConfirmation(row.value(m_spec.nameColumn).toString());
    }
    virtual qv::VoidFuture deleteRow(const DisplayRow &row, const QString &rowKey)
    {
        Q_UNUSED(row);
        return deleteEntry(rowKey);
    }
    // Any command or menu entry the frame does not know ("sendMail", "Exportar QR Code" ...).
    virtual void otherCommand(const TableActionMessage &message) { Q_UNUSED(message); }
    // The table's switch was flipped to `value`.
    virtual void switchChanged(bool value) { Q_UNUSED(value); }
    // Opens the register form: on an edit with the row's values, for a new entry empty.
    virtual void openEntryForm(const DisplayRow *row, const QString &dataID);

    // Read helpers: each ends the page's previous read, and the page's end ends them.
    // The node's children whose `active` is true, each row keyed by its child key.
    void readActiveChildren(const QString &path);
    // Any stream of record maps, turned into keyed records by `toRecords`.
    void readRecordStream(qv::StreamController<qv::RecordMap> controller,
                          std::function<QList<qv::RecordMap>(const qv::RecordMap &)> toRecords);
    // An array node's active entries, each keyed by its position.
    void readActiveArray(const QString &path);

    // The records of one emission, each carrying its key under "key"; shapes the rows off the UI
    // thread and shows them.
    void showRecords(QList<qv::RecordMap> records);
    void showReadError(const qv::Error &error);

    // Opens the register form with these controllers and saves a non-empty result through
    // saveEntry (with `adjust` applied to it first, when given).
    void openRegisterForm(const TextControllerList &controllers, const QString &dataID,
                          std::function<void(qv::RecordMap &)> adjust = {},
                          std::shared_ptr<DrawnKeys> drawn = {});
    bool isWide() const { return m_isWide; }
    const QString &searchQuery() const { return m_searchQuery; }
    // The form's options that arrive after the page was made (the next form opened shows them).
    void setFormField(int index, const FormFieldSpec &field) { m_spec.form.insert(index, field); }
    // Puts a view between the title row and the list (a page's map), in the order of the calls.
    void insertAboveBody(QWidget *view);
    // Other row actions from now on (the table is drawn again with them).
    void setRowActions(const RowActionSpec &actions);
    bool switchValue() const { return m_switchValue; }
    // A confirmation with "Voltar" and the texts' action, which closes it and starts `write`,
    // whose failure is shown on the page.
    void confirmWrite(const DeleteConfirmation &texts, const QString &objectName, std::function<qv::VoidFuture()> write);
    // Drops the shown rows and shows the loading panel until the next emission: the page is about
    // to read other records, and no row action may reach the ones shown so far.
    void showLoading();

private:
    ReloadAfterReconnect *m_optionsReload = nullptr;

    struct Shaped
    {
        QList<DisplayRow> rows;
        QStringList keys;
    };
    static Shaped shape(const QList<qv::RecordMap> &records, const ColumnSpecTable &columns, const RowFormatter &formatter,
                        const QString &query);
    void reshape();
    void showRows(Shaped shaped);
    void confirmDelete(const DisplayRow &row, const QString &key);
    void cancelRead();
    RegisterTableFields tableFields();

    RegistryPageSpec m_spec;
    bool m_isWide;
    QString m_customerKey;
    QString m_searchQuery;
    bool m_readOnly;
    bool m_switchValue = false;
    ColumnHeaderTable m_headers;
    FormKey m_formKey;

    std::function<void()> m_cancelRead;
    bool m_hasValue = false;
    QList<qv::RecordMap> m_records;
    quint64 m_generation = 0;
    QList<DisplayRow> m_rows;
    QStringList m_rowKeys;

    SessionTitleWithButton *m_title = nullptr;
    QLabel *m_readOnlyNote = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    QPointer<QWidget> m_error;
    RegisterTableView *m_table = nullptr;
};
