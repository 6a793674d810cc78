#pragma once

#include "components/register_table.h"
#include "functions/filter_messages.h"
#include "functions/filter_types.h"
#include "functions/filter_tables.h"
#include "functions/utils_functions_table.h"
#include "screens/main_home.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

// What tells apart the live list pages of the hour meter and the preventive maintenance.
struct LiveTablePageConfig
{
    QString sectionTitle;
    QString tableTitle;
    RowActionSpec rowActions;
    ExportMenuSpec exportMenu;
    RowFormatter formatter;
    // Column label -> the shell's filter number that offers its distinct cell texts.
    QList<std::pair<QString, int>> choiceFilters;
    // A list filter the shell leaves to the page (marked bypass): applied to the column of its name.
    QString pageAppliedFilter;
    // Before the first value of the read: the loading panel, or else the table's empty state.
    bool loadingBeforeFirstValue = false;
};

// A page that follows one live read of the customer's records, shapes them into register rows off
// the UI thread (formatter, the shell's filters, the search text) and shows them in the register
// table. The columns must hold a "key" column: it carries each record's key, which the page keeps
// beside the shown row (rowKeys) and takes out of the row, so that row actions act on the record
// the row came from, whatever the row shows.
class LiveTablePage : public QWidget
{
    Q_OBJECT
public:
    LiveTablePage(LiveTablePageConfig config, ColumnSpecTable columns, bool isWide, QString customerKey,
                  FilterTablePtr filterTable, FilterUpdateCallback onFilterUpdate, QString searchQuery,
                  QString accountName, QWidget *parent = nullptr);
    ~LiveTablePage() override;

    // Opens the read and loads what the columns need; call once the page is made.
    void start();
    // A build of the shell: new layout flag and search text (the filter table is the shell's own
    // object, read at every shaping).
    void updateArgs(bool isWide, const QString &searchQuery);

    const QList<DisplayRow> &shownRows() const { return m_rows; }
    const QStringList &rowKeys() const { return m_rowKeys; }
    const ColumnSpecTable &columns() const { return m_columns; }
    RegisterTableView *table() const { return m_table; }
    // "loading", "error" or "table".
    QString bodyState() const;
    const QString &customerKey() const { return m_customerKey; }
    const QString &accountName() const { return m_accountName; }
    bool isWide() const { return m_isWide; }

    // What the table sends (also what a test drives).
    void onTableAction(const TableActionMessage &message);

signals:
    // New rows are on view, or the error panel is.
    void rowsShown();

protected:
    // Opens the page's live read (through follow()).
    virtual void startRead() = 0;
    // Loads what the columns wait for (threshold pairs) and hands new columns to setColumns().
    virtual void loadColumnData() {}
    // A row button or double click, with the row's record key; a menu entry with the shown rows.
    virtual void rowAction(const QString &name, const DisplayRow &row, const QString &key, QWidget *context) = 0;
    virtual void menuAction(const QString &name, const QList<DisplayRow> &rows, QWidget *context) = 0;

    void follow(qv::StreamController<qv::RecordMap> controller);
    void setColumns(ColumnSpecTable columns);

private:
    struct Shaped
    {
        QList<DisplayRow> rows;
        QStringList keys;
        QList<QStringList> choices;
    };
    static Shaped shape(const QList<qv::RecordMap> &records, const LiveTablePageConfig &config,
                        const ColumnSpecTable &columns, const FilterTable &filters, const QString &query);
    void reshape();
    void showShaped(Shaped shaped);
    void showReadError(const qv::Error &error);
    void sendChoices(const QList<QStringList> &choices);
    RegisterTableFields tableFields();

    LiveTablePageConfig m_config;
    ColumnSpecTable m_columns;
    ColumnHeaderTable m_headers;
    bool m_isWide;
    QString m_customerKey;
    FilterTablePtr m_filters;
    FilterUpdateCallback m_onFilterUpdate;
    QString m_searchQuery;
    QString m_accountName;

    std::function<void()> m_cancelRead;
    bool m_hasValue = false;
    qv::RecordMap m_records;
    quint64 m_generation = 0;
    QList<DisplayRow> m_rows;
    QStringList m_rowKeys;
    std::optional<QList<QStringList>> m_sentChoices;

    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    QPointer<QWidget> m_error;
    RegisterTableView *m_table = nullptr;
};

// Registers a live list page under its code of the home shell: made and started when the code
// starts showing, handed the layout flag and the search text on every later build.
template<class Page>
void registerLiveTablePage(PageCode code)
{
    HomePages::registerPage(code, {[](const HomePageArgs &args) -> QWidget * {
                                       auto *page = new Page(args.isWide.value_or(true),
                                                             args.customerKey.value_or(QString()), args.filterTable,
                                                             args.onFilterUpdate, args.searchText.value_or(QString()),
                                                             args.accountName.value_or(QString()));
                                       page->start();
                                       return page;
                                   },
                                   [](QWidget *page, const HomePageArgs &args) {
                                       if (auto *own = qobject_cast<Page *>(page))
                                           own->updateArgs(args.isWide.value_or(true),
                                                           args.searchText.value_or(QString()));
                                   }});
}
