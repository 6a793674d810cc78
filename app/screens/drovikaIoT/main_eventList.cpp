/*
 * Reads the records of a period once, shapes them into table rows on a worker thread and shows
 * either the table or an error panel. Reads and shapings each have their own generation counter,
 * and a reply whose number is no longer the current one is dropped. A build with the same period
 * and customer only shapes the records at hand again. start() has to run once, since it makes the
 * column headers and issues the first read.
 */
#include "screens/drovikaIoT/main_eventList.h"

#include "components/custom_elements_ui_titles.h"
#include "components/custom_messages_ui.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_export.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// onTableAction() compares these texts with the name a menu entry sends, so they must stay equal
// to the entry names; another name does nothing.
const QString kExcel = QStringLiteral("Exportar para Excel");
const QString kPdf = QStringLiteral("Exportar para PDF");

} // namespace

// A null filter table is replaced by an empty one, so the later dereferences of m_filters hold.
// The table is built without headers or rows, which come with start() and the first shaping.
ReadListPage::ReadListPage(ReadListPageConfig config, PeriodReader reader, FilterTablePtr filterTable,
                           FilterUpdateCallback onFilterUpdate, const QString &searchQuery, QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_reader(std::move(reader)),
      m_filters(filterTable ? std::move(filterTable) : std::make_shared<FilterTable>()),
      m_onFilterUpdate(std::move(onFilterUpdate)), m_searchQuery(searchQuery)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_body = new QStackedWidget;
    layout->addWidget(m_body, 1);
    m_content = new QWidget;
    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(new SessionTitle(m_config.sectionTitle));
    contentLayout->addWidget(new SimpleHorizontalDivider);
    m_table = new RegisterTableView(tableFields());
    contentLayout->addWidget(m_table, 1);
    m_body->addWidget(m_content);
}

ReadListPage::~ReadListPage() = default;

void ReadListPage::start()
{
    m_headers = makeTypeColumn(m_config.columns);
    m_table->rebuild(tableFields());
    readIfNeeded();
}

void ReadListPage::updateArgs(const QString &searchQuery)
{
    m_searchQuery = searchQuery;
    // readIfNeeded() raises the read generation when it issues a read. An unchanged number, say 3
    // before and 3 after, means the records still apply and only the filters or the search text
    // need another shaping.
    const quint64 before = m_readGeneration;
    readIfNeeded();
    if (m_readGeneration == before && !m_readFailed)
        reshape();
}

void ReadListPage::readIfNeeded()
{
    const FilterPeriod period = filterPeriodOf(*m_filters);
    const QString customer = prefCustomerKey();
    // m_readPeriod is empty before the first read, so the first call always gets past this test. A
    // failed read also does, which makes the next build try again.
    if (m_readPeriod == period && m_readCustomer == customer && !m_readFailed)
        return;
    // Recorded before the reply comes, so that a build arriving meanwhile with the same period and
    // customer does not issue a second read.
    m_readPeriod = period;
    m_readCustomer = customer;
    m_readFailed = false;
    const quint64 generation = ++m_readGeneration;
    ++m_readsIssued;
    m_readPending = true;
    if (!m_config.keepRowsWhileReading) {
        m_records = {};
        reshape();
    }
    // Each reply carries the number of its read. If read 1 is still out when the period changes,
    // read 2 raises m_readGeneration to 2, and reply 1 is dropped whether it brings records or an
    // error.
    m_reader(period.start, period.finish)
        .then(
            this,
            [this, generation](const qv::RecordMap &records) {
                // A newer period or customer has been asked for since.
                if (generation != m_readGeneration)
                    return;
                m_readPending = false;
                m_records = records;
                reshape();
            },
            [this, generation](const qv::Error &error) {
                if (generation != m_readGeneration)
                    return;
                m_readPending = false;
                m_readFailed = true;
                showError(error);
            });
}

void ReadListPage::reshape()
{
    if (m_errorPanel) {
        m_body->removeWidget(m_errorPanel);
        m_errorPanel->deleteLater();
        m_errorPanel = nullptr;
    }
    m_body->setCurrentWidget(m_content);
    const quint64 generation = ++m_shapeGeneration;
    m_shapePending = true;
    // The worker gets copies of the records, configuration, filters and search text. The filter
    // table is the shell's own object and may change on the UI thread while the shaping runs.
    qv::runAsync([records = m_records, config = m_config, filters = *m_filters, query = m_searchQuery] {
        return shapeRegisterRows(config.convert(records), config.columns, config.formatter, filters, query,
                                 config.choiceLabels);
    }).then(this, [this, generation](const ShapedRegisterRows &shaped) {
        if (generation != m_shapeGeneration || m_readFailed)
            return;
        m_shapePending = false;
        sendChoices(shaped.choices);
        m_rows = shaped.rows;
        m_table->rebuild(tableFields());
        emit rowsShown();
    }, [this, generation](const qv::Error &error) {
        if (generation != m_shapeGeneration)
            return;
        m_shapePending = false;
        showError(error);
    });
}

// Serves failed reads and failed shapings alike, and replaces an earlier panel so that only one is
// in the stack.
void ReadListPage::showError(const qv::Error &error)
{
    // A shaping still under way must not cover the panel.
    ++m_shapeGeneration;
    m_shapePending = false;
    if (m_errorPanel) {
        m_body->removeWidget(m_errorPanel);
        m_errorPanel->deleteLater();
    }
    m_errorPanel = makeErrorPanel(error);
    m_body->addWidget(m_errorPanel);
    m_body->setCurrentWidget(m_errorPanel);
    emit rowsShown();
}

void ReadListPage::sendChoices(const QList<QStringList> &choices)
{
    sendTypeLists(m_onFilterUpdate, m_sentChoices, choices);
}

RegisterTableFields ReadListPage::tableFields() const
{
    RegisterTableFields fields;
    fields.rows = m_rows;
    fields.columnHeaders = m_headers;
    fields.rowActions = RowActions::events;
    fields.exportMenu = ExportMenus::standard;
    fields.title = m_config.tableTitle;
    // The callback holds a guarded pointer, so a message sent after the page is gone is ignored.
    // The const_cast is needed because the handler is not const.
    QPointer<ReadListPage> self = const_cast<ReadListPage *>(this);
    fields.onTableAction = [self](const TableActionMessage &message) {
        if (self)
            self->onTableAction(message);
    };
    return fields;
}

void ReadListPage::onTableAction(const TableActionMessage &message)
{
    // Only menu entries matter here; the exports take the rows carried by the message, not m_rows.
    if (message.kind != TableActionMessage::Kind::Menu)
        return;
    if (message.name == kExcel)
        (void)convertJsonToExcel(message.rows, m_config.sheetName, m_config.exportName);
    else if (message.name == kPdf)
        (void)convertJsonToPdf(message.rows, m_config.exportName);
}
