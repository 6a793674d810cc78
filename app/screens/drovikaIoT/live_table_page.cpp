/*
 * Shows a stream of keyed records as a table that follows filters and search. follow() stores each
 * emission, reshape() turns a copy into display rows in an asynchronous run, and showShaped() puts
 * them on the table; changed arguments or columns enter at reshape() with the records already
 * held. start() comes first, because the table's headers are built there. m_generation ties the
 * runs together: only the newest may show its result, and a read error outdates those under way.
 * Rows and keys are parallel lists, so an action can find its record.
 */
#include "live_table_page.h"

#include "components/custom_elements_ui_loading.h"
#include "components/custom_messages_ui.h"
#include "components/custom_elements_ui_titles.h"
#include "functions/drovikaIoTFunctions/fun_main_gestHor.h"
#include "screens/settingScreens/setting_admin_page.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString kKey = QStringLiteral("key");

} // namespace

// The filter table is shared with the caller; a null one is replaced by an empty table, because
// reshape() dereferences it.
LiveTablePage::LiveTablePage(LiveTablePageConfig config, ColumnSpecTable columns, bool isWide, QString customerKey,
                             FilterTablePtr filterTable, FilterUpdateCallback onFilterUpdate, QString searchQuery,
                             QString accountName, QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_columns(std::move(columns)), m_isWide(isWide),
      m_customerKey(std::move(customerKey)),
      m_filters(filterTable ? std::move(filterTable) : std::make_shared<FilterTable>()),
      m_onFilterUpdate(std::move(onFilterUpdate)), m_searchQuery(std::move(searchQuery)),
      m_accountName(std::move(accountName))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SessionTitle(m_config.sectionTitle, this));
    column->addWidget(new SimpleHorizontalDivider(this));
    m_body = new QStackedWidget(this);
    m_loading = new LoadFutureData(m_body);
    m_body->addWidget(m_loading);
    column->addWidget(m_body, 1);
}

LiveTablePage::~LiveTablePage()
{
    if (m_cancelRead)
        m_cancelRead();
}

void LiveTablePage::start()
{
    // The key column carries the record key to the page only; the table never shows it.
    ColumnSpecTable shown = m_columns;
    shown.remove(kKey);
    m_headers = makeTypeColumn(shown);
    // Without the loading phase the page opens on an empty table; otherwise the loading page stays
    // until the first rows or an error. The headers must exist by now, since showShaped() passes
    // them to the table.
    if (!m_config.loadingBeforeFirstValue)
        showShaped({});
    startRead();
    loadColumnData();
}

void LiveTablePage::updateArgs(bool isWide, const QString &searchQuery)
{
    m_isWide = isWide;
    m_searchQuery = searchQuery;
    // The shell rebuilds the page when its filters change too: shape again with them.
    if (m_hasValue)
        reshape();
}

QString LiveTablePage::bodyState() const
{
    return stackStateName(m_body, m_loading, m_error);
}

void LiveTablePage::follow(qv::StreamController<qv::RecordMap> controller)
{
    // Only one read is followed at a time: the former one is ended before its replacement is
    // listened to.
    if (m_cancelRead)
        m_cancelRead();
    qv::StreamSubscription subscription = controller.listen(
        this,
        [this](const qv::RecordMap &records) {
            m_hasValue = true;
            m_records = records;
            reshape();
        },
        [this](const qv::Error &error) { showReadError(error); });
    m_cancelRead = [controller, subscription]() mutable {
        subscription.cancel();
        controller.cancel();
    };
}

void LiveTablePage::setColumns(ColumnSpecTable columns)
{
    m_columns = std::move(columns);
    if (m_hasValue)
        reshape();
}

LiveTablePage::Shaped LiveTablePage::shape(const QList<qv::RecordMap> &records, const LiveTablePageConfig &config,
                                           const ColumnSpecTable &columns, const FilterTable &filters,
                                           const QString &query)
{
    QStringList labels;
    for (const auto &[label, filter] : config.choiceFilters)
        labels << label;
    ShapedRegisterRows shaped = shapeRegisterRows(records, columns, config.formatter, filters, query, labels);
    // This narrowing touches the rows only, after the choices were collected, so the filter
    // applied here does not shrink the choices offered.
    if (!config.pageAppliedFilter.isEmpty())
        shaped.rows = filterRowsByChoice(shaped.rows, filters, config.pageAppliedFilter);
    Shaped result;
    result.choices = std::move(shaped.choices);
    for (DisplayRow &row : shaped.rows) {
        // The key is read before it is removed and the row is moved away; keys[i] thus belongs to
        // rows[i], which onTableAction() relies on.
        result.keys << valueText(row.value(kKey));
        row.remove(kKey);
        result.rows << std::move(row);
    }
    return result;
}

void LiveTablePage::reshape()
{
    const quint64 generation = ++m_generation;
    // The run gets copies, the filter table's contents included, so later changes to the page or
    // the shared table do not reach it.
    qv::runAsync([records = m_records, config = m_config, columns = m_columns, filters = *m_filters,
                  query = m_searchQuery]() mutable {
        return shape(convertMapToList(std::move(records)), config, columns, filters, query);
    }).then(this, [this, generation](const Shaped &shaped) {
        // A newer emission, filter or search has started meanwhile: its rows win.
        if (generation != m_generation)
            return;
        sendChoices(shaped.choices);
        showShaped(shaped);
    }, [this, generation](const qv::Error &error) {
        if (generation == m_generation)
            showReadError(error);
    });
}

void LiveTablePage::showShaped(Shaped shaped)
{
    m_rows = std::move(shaped.rows);
    m_rowKeys = std::move(shaped.keys);
    if (!m_table) {
        m_table = new RegisterTableView(tableFields(), m_body);
        m_body->addWidget(m_table);
    } else {
        m_table->rebuild(tableFields());
    }
    m_body->setCurrentWidget(m_table);
    emit rowsShown();
}

void LiveTablePage::showReadError(const qv::Error &error)
{
    // A shaping run still under way now carries an old number and cannot cover the error panel
    // with rows: one started as 4 finds 5 and returns.
    ++m_generation;
    showReadErrorPanel(m_body, m_error, error);
    emit rowsShown();
}

void LiveTablePage::sendChoices(const QList<QStringList> &choices)
{
    // Unchanged choices are not sent again; a filter update that leads back to updateArgs() could
    // otherwise reshape and send without end.
    if (m_sentChoices == choices || !m_onFilterUpdate)
        return;
    m_sentChoices = choices;
    // Choices pair with the configured filters by position, and the shorter list sets the end:
    // three lists against two filters send two messages.
    for (qsizetype i = 0; i < choices.size() && i < m_config.choiceFilters.size(); ++i) {
        qv::ValueList list;
        for (const QString &choice : choices.at(i))
            list.append(choice);
        m_onFilterUpdate(FilterUpdateMessage{FilterCommand::TypeList, m_config.choiceFilters.at(i).second, list, false});
    }
}

RegisterTableFields LiveTablePage::tableFields()
{
    RegisterTableFields fields;
    fields.rows = m_rows;
    fields.columnHeaders = m_headers;
    fields.rowActions = m_config.rowActions;
    fields.exportMenu = m_config.exportMenu;
    fields.title = m_config.tableTitle;
    QPointer<LiveTablePage> self = this;
    fields.onTableAction = [self](const TableActionMessage &message) {
        if (self)
            self->onTableAction(message);
    };
    return fields;
}

void LiveTablePage::onTableAction(const TableActionMessage &message)
{
    QWidget *context = message.context ? message.context.data() : this;
    if (message.kind == TableActionMessage::Kind::Menu) {
        menuAction(message.name, message.rows, context);
        return;
    }
    if (message.kind != TableActionMessage::Kind::Row)
        return;
    const qsizetype position = message.position;
    // The position comes from the table, but the row and key come from the page's own lists: with
    // three rows, 0 to 2 pass and 3 is ignored.
    if (position < 0 || position >= m_rows.size() || position >= m_rowKeys.size())
        return;
    rowAction(message.name, m_rows.at(position), m_rowKeys.at(position), context);
}
