/*
 * Follows one equipment's log live and turns it into a map track and a table of rows. The
 * constructor only lays out widgets; start has to come next, since it creates m_reload, which the
 * loading methods use without a check. Loads, filter changes and shell updates meet in
 * openLiveRead, which replaces the feed when its inputs changed, and in recompute, which builds a
 * view on the thread pool and applies only the newest result. Filter changes leave through
 * m_onFilterUpdate, and the page reads its period and equipment from the shared filter table. Two
 * counters of pending work decide when a finished load may announce viewChanged.
 */
#include "screens/drovikaIoT/main_opLinhaTempo.h"

#include "components/app_theme.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_messages_ui.h"
#include "components/reload_after_reconnect.h"
#include "components/snack_bar.h"
#include "functions/database_read_default.h"
#include "functions/drovikaIoTFunctions/fun_main_opDia_rows.h"
#include "functions/utils_functions_export.h"
#include "functions/utils_functions_geo.h"
#include "screens/main_home.h"

#include <qv/console.h>

#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("Linha do tempo");
const QString kOption = QStringLiteral("option");
// The option text by which runLoadFilterList recognises that no equipment was saved.
const QString kEmptyChoice = QStringLiteral("[]");

// Key of the filter that holds the chosen equipment; filter 0 holds the period.
constexpr int kEquipmentFilter = 1;

} // namespace

// A null filter table is replaced by an empty one, so m_filters can be dereferenced everywhere.
// The update callback has no such fallback and must be callable.
MainOperacaoLinhaTempo::MainOperacaoLinhaTempo(bool isWide, const QString &bid, const EquipmentTypeSynonyms &synonyms,
                                               FilterTablePtr filterTable,
                                               std::function<void(const FilterUpdateMessage &)> onFilterUpdate,
                                               const QString &filterPrefPrefix, const QString &searchQuery,
                                               qint64 refreshStamp, QWidget *parent, TileProvider *tiles)
    : QWidget(parent), m_isWide(isWide), m_bid(bid), m_synonyms(synonyms),
      m_filters(filterTable ? std::move(filterTable) : std::make_shared<FilterTable>()),
      m_onFilterUpdate(std::move(onFilterUpdate)), m_filterPrefPrefix(filterPrefPrefix), m_searchQuery(searchQuery),
      m_refreshStamp(refreshStamp), m_columns(linhaTempoColumns()), m_tiles(tiles)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_body = new QStackedWidget;
    layout->addWidget(m_body, 1);
    m_content = new QWidget;
    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(new SessionTitle(QStringLiteral("Rastro de posições")));
    contentLayout->addWidget(new SimpleHorizontalDivider);
    // Map and table start from the empty m_view, so later updates can simply rebuild them.
    m_map = new CustomMapView(mapConfig(), nullptr, m_tiles);
    contentLayout->addWidget(m_map);
    m_gap = new QWidget;
    m_gap->setFixedHeight(30);
    m_gap->setVisible(!m_isWide);
    contentLayout->addWidget(m_gap);
    m_table = new RegisterTableView(tableFields());
    m_table->setMinimumHeight(480);
    contentLayout->addWidget(m_table, 1);
    m_body->addWidget(m_content);
}

MainOperacaoLinhaTempo::~MainOperacaoLinhaTempo()
{
    // The subscription goes first, so nothing the feed might still deliver while it is cancelled
    // and closed reaches a page being destroyed.
    m_subscription.cancel();
    m_logFeed.cancel();
    m_logFeed.close();
}

void MainOperacaoLinhaTempo::start()
{
    // Headers come from the column specs alone, so the table can show them before any row exists.
    m_headers = makeTypeColumn(m_columns);
    m_table->rebuild(tableFields());
    // Fences, fleet and module history read while the server was away are read again once it is back.
    if (!m_reload)
        m_reload = new ReloadAfterReconnect(
            mainHomeServices().connectionStates, [this] { loadAuxiliary(); }, this);
    loadAuxiliary();
    // Opens with the fleet index still empty. When the index arrives, runLoadFilterList calls
    // openLiveRead again, and the changed index makes it reopen.
    openLiveRead();
}

void MainOperacaoLinhaTempo::loadAuxiliary()
{
    // Three chains share this callback: fences, module fleet, and the fleet index with the saved
    // filters behind it. The last two loads count as one, so each path through them has to call
    // ended exactly once.
    const std::function<void()> ended = m_reload->roundOf(3);
    // Each start load stands on its own: one that fails leaves the others' results in place.
    ++m_pendingLoads;
    DrovikaIoTRead().getActiveFence().then(
        this,
        [this, ended](const qv::RecordMap &fences) {
            m_activeFences = fences;
            m_modeFences = normalizeGeoJSON(m_activeFences, m_fenceViewMode);
            // Counted down before recompute, so viewChanged can go out here and again when the new
            // view is applied.
            loadDone();
            recompute();
            ended();
        },
        [this, ended](const qv::Error &error) {
            // Fences from an earlier round stay in use after a failure.
            m_reload->readFailed(error);
            loadDone();
            showNotice(QStringLiteral("Não foi possível ler as cercas: %1").arg(error.message));
            ended();
        });
    ++m_pendingLoads;
    moduleEquipamentNormalize(filterPeriodOf(*m_filters).finish)
        .then(
            this,
            [this, ended](const ModuleFleetIndex &fleet) {
                // The fleet goes into the column specs, which recompute copies into its job; rows
                // already on view need a new computation to show it.
                setOpDiaFleet(m_columns, fleet);
                loadDone();
                recompute();
                ended();
            },
            [this, ended](const qv::Error &error) {
                m_reload->readFailed(error);
                loadDone();
                showNotice(QStringLiteral("Não foi possível ler o histórico dos módulos: %1").arg(error.message));
                ended();
            });
    loadFleetModuleIndex(ended);
}

void MainOperacaoLinhaTempo::loadFleetModuleIndex(std::function<void()> ended)
{
    // Covers the index read and the filter load that follows. That is why the success path below
    // does not call loadDone but leaves it to runLoadFilterList.
    ++m_pendingLoads;
    DrovikaIoTRead().getAllModuleHist().then(
        this,
        [this, ended](const qv::RecordMap &history) {
            m_fleetModuleIndex = histModuleFleetNormalize(history);
            m_fleetIds = histModuleFleetIds(history);
            runLoadFilterList(ended);
        },
        [this, ended](const qv::Error &error) {
            m_reload->readFailed(error);
            loadDone();
            showNotice(QStringLiteral("Não foi possível ler a lista de equipamentos: %1").arg(error.message));
            ended();
        });
}

void MainOperacaoLinhaTempo::sendEquipmentChoices()
{
    qv::ValueList choices;
    for (const QString &id : std::as_const(m_fleetIds))
        choices.append(id);
    // For the ids A1 and B2 the message is typeOption, 1 and the list of both.
    m_onFilterUpdate({QStringLiteral("typeOption"), kEquipmentFilter, choices});
}

void MainOperacaoLinhaTempo::runLoadFilterList(std::function<void()> ended)
{
    // The saved choices are restored once: a later round (after the server came back) must not
    // undo what the user has chosen since.
    if (m_filtersRestored) {
        // The index may have changed in this round, so the choices are sent again and the live
        // read is checked against it.
        sendEquipmentChoices();
        loadDone();
        openLiveRead();
        ended();
        return;
    }
    loadFilterList(*m_filters, m_filterPrefPrefix)
        .then(
            this,
            [this, ended](QList<FilterUpdateMessage> messages) {
                // Set on success only, so a failed load is tried again in the next round.
                m_filtersRestored = true;
                // The option's message is the last; without a saved equipment it names the first one.
                if (!messages.isEmpty() && messages.last().value(0).toString() == QLatin1String("loadOnlyStringFilter")
                    && messages.last().value(2).toString() == kEmptyChoice) {
                    // With "[]" saved and the fleet ids A1 and B2, the message now names A1. With
                    // no ids there is nothing to name and the message is dropped.
                    if (m_fleetIds.isEmpty())
                        messages.removeLast();
                    else
                        messages.last()[2] = m_fleetIds.first();
                }
                // The last message sent lets the shell re-render.
                if (!messages.isEmpty() && messages.last().size() > 3)
                    messages.last().removeLast();
                for (const FilterUpdateMessage &message : std::as_const(messages))
                    m_onFilterUpdate(message);
                sendEquipmentChoices();
                loadDone();
                // Comes after the messages because it takes period and equipment from the filter
                // table they are meant to change.
                openLiveRead();
                ended();
            },
            [this, ended](const qv::Error &error) {
                m_reload->readFailed(error);
                loadDone();
                showNotice(QStringLiteral("Não foi possível ler os filtros salvos: %1").arg(error.message));
                // The live read does not depend on the saved filters: it opens with whatever the
                // table holds now.
                openLiveRead();
                ended();
            });
}

// Every increment of m_pendingLoads needs exactly one call here, or isBusy stays true. With three
// loads open, the first two to end are silent.
void MainOperacaoLinhaTempo::loadDone()
{
    --m_pendingLoads;
    if (m_pendingLoads == 0 && m_pendingComputations == 0)
        emit viewChanged();
}

void MainOperacaoLinhaTempo::updateArgs(bool isWide, const QString &searchQuery, qint64 refreshStamp)
{
    m_isWide = isWide;
    m_gap->setVisible(!m_isWide);
    // Compared before the members are overwritten; both flags would be false afterwards.
    const bool searchChanged = searchQuery != m_searchQuery;
    const bool stampChanged = refreshStamp != m_refreshStamp;
    m_searchQuery = searchQuery;
    m_refreshStamp = refreshStamp;
    // openLiveRead does not report whether it replaced the read, so its state is copied before the
    // call and compared after it.
    const bool reopened = [&] {
        const bool before = m_readOpen;
        const QString module = m_readModule;
        const FilterPeriod period = m_readPeriod;
        const QString equipment = m_readEquipment;
        openLiveRead();
        return !before || module != m_readModule || !(period == m_readPeriod) || equipment != m_readEquipment;
    }();
    // A reopened read has already started a computation, and with the new search text, since
    // m_searchQuery was stored before the call.
    if (reopened)
        return;
    // Applying a computation also rebuilds the map, which covers a changed stamp; a new stamp
    // alone needs no computation.
    if (searchChanged)
        recompute();
    else if (stampChanged)
        m_map->rebuild(mapConfig());
}

QString MainOperacaoLinhaTempo::chosenEquipment() const
{
    return m_filters->value(kEquipmentFilter).filtered.value(kOption).toString();
}

void MainOperacaoLinhaTempo::openLiveRead()
{
    const FilterPeriod period = filterPeriodOf(*m_filters);
    const QString equipment = chosenEquipment();
    // Makes repeated calls cheap. The index is part of the test because the same equipment and
    // period can lead to another module once it changes.
    if (m_readOpen && period == m_readPeriod && equipment == m_readEquipment && m_fleetModuleIndex == m_readIndex)
        return;
    // The old feed is detached before anything else, so a late emission from it cannot fill
    // m_records with another equipment's log.
    m_subscription.cancel();
    m_logFeed.cancel();
    m_logFeed.close();
    m_logFeed = qv::StreamController<qv::RecordMap>();
    m_readOpen = true;
    m_awaitingRead = true;
    m_readPeriod = period;
    m_readEquipment = equipment;
    m_readIndex = m_fleetModuleIndex;
    // Kept for followedModule and the comparison in updateArgs; the read below gets the index
    // itself.
    m_readModule = DrovikaIoTReadLog::moduleForPeriod(m_fleetModuleIndex, equipment, period.start, period.finish);
    // Until the new read answers, nothing of the previous equipment or period stays on view.
    m_records = qv::RecordMap();
    // The records are now an empty map rather than unset, so recompute does run: it clears the
    // view and its new generation discards any older job.
    recompute();
    // Listening starts before the read is requested, so its first emission has a receiver.
    m_subscription = m_logFeed.listen(
        this, [this](const qv::RecordMap &records) { onRecords(records); },
        [this](const qv::Error &error) { onStreamError(error); });
    // A copy, so that rewriting filter 0 for this read leaves the table shared with the shell as
    // it is.
    FilterTable filters = *m_filters;
    // The read takes the period of filter 0 as the shell holds it, applied or standard.
    filters[0].filtered = qv::RecordMap{{QStringLiteral("start"), period.start}, {QStringLiteral("finish"), period.finish}};
    DrovikaIoTRead().getStreamLogDataByKey(m_bid, m_logFeed, period.start, period.finish, filters, m_fleetModuleIndex);
}

void MainOperacaoLinhaTempo::onRecords(const qv::RecordMap &records)
{
    m_awaitingRead = false;
    m_records = records;
    // Brings map and table back if an earlier failure had put the error panel in their place.
    showStackContent(m_body, m_content, m_errorPanel);
    recompute();
}

void MainOperacaoLinhaTempo::onStreamError(const qv::Error &error)
{
    m_awaitingRead = false;
    // A computation still under way must not bring the map back over the panel.
    ++m_generation;
    // m_records and m_view keep their last values behind the panel until the feed delivers again.
    showStackError(m_body, m_errorPanel, error);
    emit viewChanged();
}

void MainOperacaoLinhaTempo::recompute()
{
    // Unset until the first openLiveRead, so a load that ends earlier starts no computation.
    if (!m_records)
        return;
    const quint64 generation = ++m_generation;
    ++m_pendingComputations;
    // The job works on copies, so the page may change its members while the pool is computing.
    qv::runAsync([records = *m_records, fences = m_modeFences, wide = m_wideMovement, columns = m_columns,
                  query = m_searchQuery]() mutable {
        return computeTimeline(std::move(records), fences, wide, columns, query);
    }).then(this, [this, generation](const TimelineView &view) {
        // Lowered before the generation test, so an outdated result is still counted as finished.
        // If jobs 5 and 6 overlap, 5 only lowers the counter and 6 is the one applied.
        --m_pendingComputations;
        // A later emission, fence view, search or start load has started a newer computation.
        if (generation != m_generation)
            return;
        // Stored first because mapConfig and tableFields both read m_view.
        m_view = view;
        m_map->rebuild(mapConfig());
        m_table->rebuild(tableFields());
        if (m_pendingComputations == 0)
            emit viewChanged();
    }, [this](const qv::Error &error) {
        // The previous view stays on screen when a computation fails.
        --m_pendingComputations;
        showNotice(QStringLiteral("Não foi possível montar a linha do tempo: %1").arg(error.message));
    });
}

void MainOperacaoLinhaTempo::onMapEvent(const qv::ValueList &message)
{
    // The map hands this page only its fence view: the mode is item 1.
    m_fenceViewMode = int(message.value(1).toInt());
    // False in the Operation view and true in every other one. The flag and the fences both feed
    // computeTimeline, so a new view means a new computation and not just a redraw.
    m_wideMovement = m_fenceViewMode != FenceViewMode::Operation;
    m_modeFences = normalizeGeoJSON(m_activeFences, m_fenceViewMode);
    recompute();
}

CustomMapViewConfig MainOperacaoLinhaTempo::mapConfig() const
{
    CustomMapViewConfig config;
    config.spareFlag = false;
    // Track and camera come from the last applied view while the fences are the current ones; they
    // agree again once the running computation is applied.
    config.cameraPoints = m_view.cameraPoints;
    config.mapHeight = 500;
    config.trackRecords = m_view.trackRecords;
    config.trackMarkers = m_view.trackMarkers;
    config.fences = m_modeFences;
    config.trackMode = true;
    // Turns null with the page's destruction, so the map's callback can outlive the page.
    QPointer<MainOperacaoLinhaTempo> self(const_cast<MainOperacaoLinhaTempo *>(this));
    config.onMapEvent = [self](const MapEventMessage &message) {
        if (self)
            self->onMapEvent(message);
    };
    config.showProgressButton = true;
    config.resetStamp = m_refreshStamp;
    config.filter = *m_filters;
    // The equipment's latest module, which can differ from m_readModule, the one that served the
    // chosen period.
    config.moduleKey = latestModuleOf(m_fleetModuleIndex, chosenEquipment());
    config.typeEquiSynonyms = m_synonyms;
    return config;
}

RegisterTableFields MainOperacaoLinhaTempo::tableFields() const
{
    RegisterTableFields fields;
    fields.rows = m_view.rows;
    fields.columnHeaders = m_headers;
    fields.rowActions = RowActions::liveModules;
    fields.exportMenu = ExportMenus::standard;
    fields.title = kTitle;
    fields.onTableAction = [self = QPointer<MainOperacaoLinhaTempo>(const_cast<MainOperacaoLinhaTempo *>(this))](
                               const TableActionMessage &message) {
        if (self)
            self->onTableAction(message);
    };
    return fields;
}

void MainOperacaoLinhaTempo::onTableAction(const TableActionMessage &message)
{
    // Row actions other than the menu are ignored here, as is a menu name that matches neither
    // text below.
    if (message.kind != TableActionMessage::Kind::Menu)
        return;
    if (message.name == QLatin1String("Exportar para Excel"))
        (void)convertJsonToExcel(message.rows, QStringLiteral("Linha do Tempo"), QStringLiteral("Drovika - Linha do Tempo"));
    else if (message.name == QLatin1String("Exportar para PDF"))
        (void)convertJsonToPdf(message.rows, QStringLiteral("Drovika - Linha do Tempo"));
}

void MainOperacaoLinhaTempo::showNotice(const QString &text)
{
    // Stored before the signal, so a listener of viewChanged can already read it through
    // lastNotice. Unlike loadDone, the signal is sent even while other loads are pending.
    m_lastNotice = text;
    qv::Console::print(text);
    SnackBar::show(this, text, AppTheme::error);
    emit viewChanged();
}
