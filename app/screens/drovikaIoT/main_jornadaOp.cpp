/*
 * Keeps a live read of the journey records open for the shell's period and computes the table rows
 * from it on a worker thread. New records, a filter or search change, a switch between operation
 * and site, and the arrival of the regime or journey option all lead to recompute(). Each
 * computation takes a new generation number, and only the newest may change the table. start()
 * must come before the auxiliary loads, as it makes the reconnect helper they report to. Opening a
 * day's details picks its records from the map already read, then loads the rest before the dialog
 * opens.
 */
#include "screens/drovikaIoT/main_jornadaOp.h"

#include "components/app_theme.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_messages_ui.h"
#include "components/reload_after_reconnect.h"
#include "components/snack_bar.h"
#include "functions/database_read_default.h"
#include "functions/drovikaIoTFunctions/fun_main_opDia_rows.h"
#include "functions/filter_messages.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_export.h"
#include "screens/drovikaIoT/main_opDia_details.h"
#include "screens/main_home.h"

#include <qv/clock.h>
#include <qv/console.h>

#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("Jornada operacional");
const QString kDetails = QStringLiteral("details");

} // namespace

// A null filter table becomes an empty one, so m_filters can be dereferenced throughout. The table
// is first built without rows or headers; start() makes the headers.
JornadaOperacional::JornadaOperacional(bool isWide, const QString &bid, const EquipmentTypeSynonyms &synonyms,
                                       FilterTablePtr filterTable,
                                       std::function<void(const FilterUpdateMessage &)> onFilterUpdate,
                                       const QString &searchQuery, QWidget *parent)
    : QWidget(parent), m_isWide(isWide), m_bid(bid), m_synonyms(synonyms),
      m_filters(filterTable ? std::move(filterTable) : std::make_shared<FilterTable>()),
      m_onFilterUpdate(std::move(onFilterUpdate)), m_searchQuery(searchQuery), m_columns(jornadaOpColumns())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SessionTitle(QStringLiteral("Jornada de trabalho e operação")));
    layout->addWidget(new SimpleHorizontalDivider);
    m_body = new QStackedWidget;
    layout->addWidget(m_body, 1);
    m_content = new QWidget;
    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    m_table = new RegisterTableView(tableFields());
    contentLayout->addWidget(m_table, 1);
    m_body->addWidget(m_content);
}

// The listener is dropped before the controller is cancelled and closed, so ending the read cannot
// call back into a page being destroyed.
JornadaOperacional::~JornadaOperacional()
{
    m_subscription.cancel();
    m_controller.cancel();
    m_controller.close();
}

void JornadaOperacional::start()
{
    m_headers = makeTypeColumn(m_columns);
    m_table->rebuild(tableFields());
    // A regime read while the server was away is read again once it is back.
    if (!m_reload)
        m_reload = new ReloadAfterReconnect(
            mainHomeServices().connectionStates, [this] { loadAuxiliary(); }, this);
    // Must follow the creation of m_reload, which loadAuxiliary() dereferences.
    loadAuxiliary();
    openLiveRead();
}

void JornadaOperacional::loadAuxiliary()
{
    // The 2 stands for the two loads below. Each calls ended() once, on success and on failure, so
    // a third load would have to raise the number and do the same.
    const std::function<void()> ended = m_reload->roundOf(2);
    // Each start load stands on its own; rows computed before they arrive use no regime and the
    // option 0, and are computed again once each arrives.
    ++m_pendingLoads;
    DrovikaIoTRead().getStdRegTrab().then(
        this,
        [this, ended](const qv::RecordMap &regime) {
            // The regime is stored in the columns themselves, which recompute() copies for the
            // worker, so it has to be set before that call.
            setOpDiaRegime(m_columns, regime);
            loadDone();
            recompute();
            ended();
        },
        [this, ended](const qv::Error &error) {
            m_reload->readFailed(error);
            loadDone();
            showNotice(QStringLiteral("Não foi possível ler o regime de trabalho: %1").arg(error.message));
            ended();
        });
    ++m_pendingLoads;
    loadEvDisp().then(
        this,
        [this, ended](qint64 evDisp) {
            m_evDisp = evDisp;
            loadDone();
            recompute();
            ended();
        },
        [this, ended](const qv::Error &error) {
            m_reload->readFailed(error);
            loadDone();
            showNotice(QStringLiteral("Não foi possível ler a opção de jornada: %1").arg(error.message));
            ended();
        });
}

void JornadaOperacional::loadDone()
{
    // Two loads raise the counter to 2 and each reply lowers it by one, failures included. The
    // signal waits until no load and no computation is out.
    --m_pendingLoads;
    if (m_pendingLoads == 0 && m_pendingComputations == 0)
        emit rowsChanged();
}

void JornadaOperacional::updateArgs(bool isWide, const QString &searchQuery)
{
    m_isWide = isWide;
    m_searchQuery = searchQuery;
    // openLiveRead() raises m_generation through recompute() when it opens a new read. If the
    // number is unchanged, the records stay valid and only the filters or the search text have to
    // be applied again; otherwise a second computation would be wasted.
    const quint64 before = m_generation;
    openLiveRead();
    if (m_generation == before)
        recompute();
}

void JornadaOperacional::openLiveRead()
{
    const FilterPeriod period = filterPeriodOf(*m_filters);
    // An open read is kept while both period and site mode match, so typing in the search box does
    // not restart it.
    if (m_readOpen && period == m_readPeriod && m_siteMode == m_readSiteMode)
        return;
    // The old read is ended before the new controller takes its place; otherwise a late emission
    // for the former period could overwrite m_records.
    m_subscription.cancel();
    m_controller.cancel();
    m_controller.close();
    m_controller = qv::StreamController<qv::RecordMap>();
    m_readOpen = true;
    m_awaitingRead = true;
    m_readPeriod = period;
    m_readSiteMode = m_siteMode;
    // The stream view starts on an empty map until the first answer.
    m_records = qv::RecordMap();
    // The map is empty but present, so recompute() does not return early. The computation clears
    // the former period's rows and makes those still under way outdated.
    recompute();
    // Listening starts before the controller is handed to the read, so the first answer finds its
    // handler in place.
    m_subscription = m_controller.listen(
        this, [this](const qv::RecordMap &records) { onRecords(records); },
        [this](const qv::Error &error) { onStreamError(error); });
    DrovikaIoTRead().getStreamJornadaOp(m_bid, m_controller, period.start, period.finish, m_siteMode);
}

void JornadaOperacional::onRecords(const qv::RecordMap &records)
{
    m_awaitingRead = false;
    m_records = records;
    // Brings the list back if an earlier stream error had put the error panel in front.
    showStackContent(m_body, m_content, m_errorPanel);
    recompute();
}

void JornadaOperacional::onStreamError(const qv::Error &error)
{
    m_awaitingRead = false;
    // Outdates the computations under way, so none of them changes the table after the error.
    ++m_generation;
    showStackError(m_body, m_errorPanel, error);
    emit rowsChanged();
}

void JornadaOperacional::recompute()
{
    // Before the first read is opened there is no map at all, and nothing to compute.
    if (!m_records)
        return;
    const quint64 generation = ++m_generation;
    ++m_pendingComputations;
    // The worker gets copies, as the filter table is shared with the shell. The site mode is that
    // of the read which delivered the records, so rows and records always match.
    qv::runAsync([records = *m_records, columns = m_columns, evDisp = m_evDisp, siteMode = m_readSiteMode,
                  filters = *m_filters, query = m_searchQuery] {
        return computeJornadaOp(records, columns, evDisp, siteMode, filters, query);
    }).then(this, [this, generation](const ShapedRegisterRows &shaped) {
        // Lowered before the generation test, because a dropped result has ended too. With 7 and 8
        // under way, the end of 7 takes the count from 2 to 1 and its rows are discarded;
        // returning earlier would leave the count above zero for good.
        --m_pendingComputations;
        // A later emission, filter, switch or start load has started a newer computation.
        if (generation != m_generation)
            return;
        updateFilterList(shaped.choices);
        m_rows = shaped.rows;
        m_table->rebuild(tableFields());
        if (m_pendingComputations == 0)
            emit rowsChanged();
    }, [this](const qv::Error &error) {
        --m_pendingComputations;
        showNotice(QStringLiteral("Não foi possível calcular a jornada: %1").arg(error.message));
    });
}

void JornadaOperacional::updateFilterList(const QList<QStringList> &choices)
{
    sendTypeLists(m_onFilterUpdate, m_sentChoices, choices);
}

RegisterTableFields JornadaOperacional::tableFields() const
{
    RegisterTableFields fields;
    fields.rows = m_rows;
    fields.columnHeaders = m_headers;
    fields.rowActions = RowActions::journey;
    fields.switchLabels = {QStringLiteral("Operação"), QStringLiteral("Site")};
    // Inverse of the mode: m_siteMode false gives true, which is "Operação". onTableAction()
    // inverts it back, so the two must change together.
    fields.initialSwitch = !m_siteMode;
    fields.exportMenu = ExportMenus::standard;
    fields.title = kTitle;
    fields.onTableAction = [self = QPointer<JornadaOperacional>(const_cast<JornadaOperacional *>(this))](
                               const TableActionMessage &message) {
        if (self)
            self->onTableAction(message);
    };
    return fields;
}

void JornadaOperacional::onTableAction(const TableActionMessage &message)
{
    switch (message.kind) {
    case TableActionMessage::Kind::Switch:
        // The switch is true while "Operação" is chosen.
        m_siteMode = !message.switchValue;
        // The changed mode no longer matches m_readSiteMode, so this opens a new read.
        openLiveRead();
        return;
    case TableActionMessage::Kind::Menu:
        if (message.name == QLatin1String("Exportar para Excel"))
            (void)convertJsonToExcel(message.rows, QStringLiteral("Jornada"), QStringLiteral("Drovika - Jornada Operacional"));
        else if (message.name == QLatin1String("Exportar para PDF"))
            (void)convertJsonToPdf(message.rows, QStringLiteral("Drovika - Jornada Operacional"));
        return;
    case TableActionMessage::Kind::Row:
        if (message.name == kDetails)
            openDetails(message.row);
        return;
    }
}

void JornadaOperacional::openDetails(const DisplayRow &row)
{
    // One details load at a time: a second double click is ignored until the first has ended or
    // failed.
    if (m_detailsLoading)
        return;
    const QString module = row.value(JourneyLabel::module).toString();
    const QString fleetId = row.value(JourneyLabel::fleetid).toString();
    const std::optional<qint64> seconds = opDiaSortValue(row.value(JourneyLabel::date));
    // Checked before m_detailsLoading is set, so a row without module or readable date leaves the
    // page able to open another.
    if (module.isEmpty() || !seconds) {
        showNotice(QStringLiteral("Não foi possível abrir os detalhes deste dia."));
        return;
    }
    // The date cell's sort value is taken as seconds and turned into a local calendar day, which
    // both selects the records and goes to loadDayDetails().
    const QDate day = qv::Clock::localFromSeconds(*seconds).date();
    DayDetailsInput input;
    input.isWide = m_isWide;
    input.row = row;
    input.equipment = qv::RecordMap{{QStringLiteral("typeEqui"), row.value(JourneyLabel::typeEqui)},
                                    {QStringLiteral("brand"), row.value(JourneyLabel::brand)},
                                    {QStringLiteral("model"), row.value(JourneyLabel::model)}};
    input.filters = *m_filters;
    input.synonyms = m_synonyms;
    m_detailsLoading = true;
    // Shared by the picking and the loading step, so a failure in either one releases
    // m_detailsLoading.
    const auto failed = [this](const qv::Error &error) {
        m_detailsLoading = false;
        showNotice(QStringLiteral("Não foi possível ler os dados do dia: %1").arg(error.message));
    };
    // The day's records are picked out of the whole period's map off the UI thread.
    qv::runAsync([records = m_records.value_or(qv::RecordMap()), fleetId, day] {
        return journeyDayRecords(records, fleetId, day);
    }).then(this, [this, module, day, input, failed](const QList<qv::RecordMap> &dayRecords) mutable {
        // The input was captured by value and is completed here before being moved on, which is
        // why the lambda is mutable.
        input.dayRecords = dayRecords;
        loadDayDetails(this, module, day, std::move(input))
            .then(this,
                  [this](const DayDetailsInput &loaded) {
                      m_detailsLoading = false;
                      opDiariaDetails(this, loaded);
                  },
                  failed);
    }, failed);
}

// Also emits rowsChanged() although the rows are the same, so a receiver must not take that signal
// as proof of new rows.
void JornadaOperacional::showNotice(const QString &text)
{
    m_lastNotice = text;
    qv::Console::print(text);
    SnackBar::show(this, text, AppTheme::error);
    emit rowsChanged();
}
