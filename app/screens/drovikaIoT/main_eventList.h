#pragma once

#include "components/register_table.h"
#include "functions/filter_messages.h"
#include "functions/filter_tables.h"
#include "functions/utils_functions_table.h"
#include "screens/main_home.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;

// What distinguishes one read-and-list page of the telemetry log from another.
struct ReadListPageConfig
{
    QString sectionTitle;
    QString tableTitle;
    QString sheetName;
    QString exportName;
    ColumnSpecTable columns;
    std::function<QList<qv::RecordMap>(const qv::RecordMap &)> convert;
    RowFormatter formatter;
    // The labels whose choices go to the shell as filters 1, 2, ... in this order.
    QStringList choiceLabels;
    // Keep the rows of the last completed read on view while a new read runs; otherwise the table
    // empties until it completes.
    bool keepRowsWhileReading = true;
};

// One-shot read of the period (milliseconds) for the customer of the preferences.
using PeriodReader = std::function<qv::Future<qv::RecordMap>(qint64 start, qint64 finish)>;

// A page that reads the records of the shell's period once, shapes them into register rows, offers
// the choices of its list filters to the shell and filters the rows by those filters and the search
// text. The read is issued again only when the period or the customer changes (or the last one
// failed); the filters and the search re-shape the records at hand. A reply that arrives after a
// newer read was issued is dropped.
class ReadListPage : public QWidget
{
    Q_OBJECT
public:
    ReadListPage(ReadListPageConfig config, PeriodReader reader, FilterTablePtr filterTable,
                 FilterUpdateCallback onFilterUpdate, const QString &searchQuery, QWidget *parent = nullptr);
    ~ReadListPage() override;

    // The first read.
    void start();
    // A build of the shell: its search text; the filter table is the shell's own object.
    void updateArgs(const QString &searchQuery);

    const QList<DisplayRow> &currentRows() const { return m_rows; }
    RegisterTableView *table() const { return m_table; }
    // The panel shown in place of the list after a failed read, else null.
    QWidget *errorPanel() const { return m_errorPanel; }
    // The reads issued so far.
    int readsIssued() const { return m_readsIssued; }
    // A read or a shaping is under way.
    bool isBusy() const { return m_readPending || m_shapePending; }

signals:
    // New rows are on view, or an error panel is.
    void rowsShown();

private:
    void readIfNeeded();
    void reshape();
    void showError(const qv::Error &error);
    void sendChoices(const QList<QStringList> &choices);
    void onTableAction(const TableActionMessage &message);
    RegisterTableFields tableFields() const;

    ReadListPageConfig m_config;
    PeriodReader m_reader;
    FilterTablePtr m_filters;
    FilterUpdateCallback m_onFilterUpdate;
    QString m_searchQuery;
    ColumnHeaderTable m_headers;

    // The period and customer of the latest read issued; each read carries its generation.
    std::optional<FilterPeriod> m_readPeriod;
    QString m_readCustomer;
    quint64 m_readGeneration = 0;
    int m_readsIssued = 0;
    bool m_readPending = false;
    bool m_readFailed = false;
    qv::RecordMap m_records;

    quint64 m_shapeGeneration = 0;
    bool m_shapePending = false;
    QList<DisplayRow> m_rows;
    std::optional<QList<QStringList>> m_sentChoices;

    QStackedWidget *m_body = nullptr;
    QWidget *m_content = nullptr;
    RegisterTableView *m_table = nullptr;
    QPointer<QWidget> m_errorPanel;
};

// Registers a read-and-list page under its code of the home shell: made and started when the code
// starts showing, handed the search text on every later build.
template<class Page>
void registerReadListPage(PageCode code)
{
    HomePages::registerPage(code, {[](const HomePageArgs &args) -> QWidget * {
                                       auto *page = new Page(args.filterTable, args.onFilterUpdate,
                                                             args.searchText.value_or(QString()));
                                       page->start();
                                       return page;
                                   },
                                   [](QWidget *page, const HomePageArgs &args) {
                                       static_cast<Page *>(page)->updateArgs(args.searchText.value_or(QString()));
                                   }});
}
