/*
 * Turns a live feed of module records into a table, a fleet map and filter choices, and keeps them
 * current. Feed emissions, new fields from the shell, a fence mode change, the end of the
 * auxiliary reads and the refresh timer lead to build(), which reopens the feed if the period or
 * customer has changed and then hands a snapshot of the page's state to computeLatestRecords on
 * another thread. A generation counter lets just the newest computation reach showResult, which
 * updates the widgets, or feeds the full-screen centre while that is open. Fences, work regime,
 * formats and saved filters come from a separate chain of reads, so a first result may be shown
 * before they arrive.
 */
#include "screens/drovikaIoT/main_opUltReg.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_messages_ui.h"
#include "components/reload_after_reconnect.h"
#include "functions/database_read_default.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_export.h"
#include "functions/utils_functions_geo.h"
#include "functions/utils_functions_types.h"
#include "main.h"
#include "screens/drovikaIoT/main_opUltReg_fullscreen.h"

#include <qv/clock.h>
#include <qv/console.h>

#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kTitle = QStringLiteral("Monitoramento operacional");
const QString kTableTitle = QStringLiteral("Lista de módulos ativos");
const QString kExportName = QStringLiteral("Drovika - Monitoramento Operacional");
const QString kExcel = QStringLiteral("Exportar para Excel");
const QString kPdf = QStringLiteral("Exportar para PDF");

// Positions of the maps inside a FleetFeed. The order must match the one in which the feed emits
// them, and FeedMapCount must stay last because computeLatestRecords pads short feeds up to it.
enum FeedMap { EngineOn, Modules, Engine, EngineAndSite, States, FeedMapCount };

// Builds one column's spec from its label, its tooltip and optional extra keys: the date column,
// for instance, adds lastData = "dsf", while brand has just the two basic entries.
qv::RecordMap column(const QString &label, const QString &tooltip,
                     std::initializer_list<std::pair<QString, qv::Value>> rule = {})
{
    qv::RecordMap spec{{QStringLiteral("label"), label}, {QStringLiteral("tooltip"), tooltip}};
    for (const auto &[key, value] : rule)
        spec.insert(key, value);
    return spec;
}

// Gives no value for anything that is not a number, so a missing coordinate stays distinct from a
// coordinate of 0.
std::optional<double> number(const qv::Value &v)
{
    if (v.isNumber())
        return v.toDouble();
    return std::nullopt;
}

// Waits for one auxiliary read on the page's thread, keeps its value and goes on to the next step
// whatever the outcome: one failed read must not leave the others undone. A failure is told to
// the page's reload, which runs the reads again once a lost server is back.
// Nothing runs once the page is gone.
template<class T>
void awaitStep(QObject *page, ReloadAfterReconnect *reload, const qv::Future<T> &future, const QString &what,
               std::function<void(const T &)> use, std::function<void()> next)
{
    // The read may outlast the page, so both handlers test this guarded pointer before touching
    // anything.
    const QPointer<QObject> ctx = page;
    if (!ctx)
        return;
    const QPointer<ReloadAfterReconnect> reloadGuard = reload;
    // Either handler may run, so next is copied into both, while use is needed by the success
    // handler alone and is moved.
    future.then(
        ctx,
        [ctx, use = std::move(use), next](const T &value) {
            if (!ctx)
                return;
            // The value is stored before the next step starts, because later steps build on it:
            // the regime step, for one, normalises the fences stored by the first read.
            use(value);
            next();
        },
        [ctx, reloadGuard, what, next](const qv::Error &error) {
            if (!ctx)
                return;
            qv::consolePrint(QStringLiteral("Monitoramento: falha ao carregar %1: %2").arg(what, error.message));
            // Told before next(), so that the failure is already known when the last step of the
            // chain reports the end of the round.
            if (reloadGuard)
                reloadGuard->readFailed(error);
            next();
        });
}

} // namespace

ColumnSpecTable latestRecordsColumns()
{
    namespace L = UltRegLabel;
    // Columns with this key name a field, such as hmf, of the lastData map that each module
    // carries. For past periods computeLatestRecords replaces that map, and the same rules then
    // serve both cases.
    const QString rule = QStringLiteral("lastData");
    const QString tooltipB = QStringLiteral(
        "Tipo da conexão da última comunicação com módulo:\n3G/4G: Sincronização realizada com conexão de telefonia "
        "móvel;\nWiFi: Sincronização realizada com conexão com rede WiFi;\nApp: Sincronização realizada com conexão "
        "com aplicativo;\nMesh 3G/4G: Sincronização realizada com outro módulo e transmitida com telefonia "
        "móvel;\nMesh WiFi: Sincronização realizada com outro módulo e transmitida com rede WiFi;\nMesh App: "
        "Sincronização realizada com outro módulo e transmitida com aplicativo.");
    return ColumnSpecTable{
        {QStringLiteral("fleetid"), column(L::fleetid, QStringLiteral("Identificação do equipamento."))},
        {QStringLiteral("typeEqui"),
         column(L::typeEqui, QStringLiteral("Tipo do equipamento."), {{QStringLiteral("formatType"), true}})},
        {QStringLiteral("brand"), column(L::brand, QStringLiteral("Fabricante do equipamento."))},
        {QStringLiteral("model"), column(L::model, QStringLiteral("Modelo do equipamento."))},
        {QStringLiteral("key"), column(L::module, QStringLiteral("Identificação do módulo Drovika."))},
        {QStringLiteral("dsf"),
         column(L::date, QStringLiteral("Data do último horímetro sincronizado."), {{rule, QStringLiteral("dsf")}})},
        {QStringLiteral("hsf"),
         column(L::time, QStringLiteral("Hora do último horímetro sincronizado."), {{rule, QStringLiteral("hsf")}})},
        {QStringLiteral("hmf"),
         column(L::hourMeter, QStringLiteral("Último horímetro sincronizado."), {{rule, QStringLiteral("hmf")}})},
        {QStringLiteral("glf"), column(L::location, QStringLiteral("Localização do último horímetro sincronizado."),
                                       {{rule, QStringLiteral("glf")}})},
        {QStringLiteral("opTotal"),
         column(L::opTotal, QStringLiteral("Cálculo: [Último horímetro] - [Primeiro horímetro]"))},
        {QStringLiteral("efTotal"),
         column(L::efTotal, QStringLiteral("Cálculo: [Operação total] / [Regime de trabalho]"))},
        {QStringLiteral("efCateg"),
         column(L::efCateg, QStringLiteral("Descritivo para categorizar e formatar condicionalmente o percentual da "
                                           "Eficiência Total.\nPode ser configurada nas configurações (engrenagem), em "
                                           "\"Parâmetros\"."))},
        {QStringLiteral("stConnect"), column(L::stConnect, connectionStatusTooltip())},
        {QStringLiteral("stEngine"),
         column(L::stEngine,
                QStringLiteral("O estado do motor do último horímetro sincronizado:\nMotor ligado: Momento em que o motor "
                               "foi iniciado;\nMotor Operando: Motor mantém ligado;\nMotor Desligado: Momento em que "
                               "o motor foi desligado."),
                {{rule, QStringLiteral("ST")}})},
        {QStringLiteral("timeSync"), column(L::timeSync, QStringLiteral("Data e hora da última comunicação com o módulo."),
                                            {{rule, QStringLiteral("timestamp")}})},
        {QStringLiteral("typeSync"), column(L::typeSync, tooltipB, {{rule, QStringLiteral("syncType")}})},
        {QStringLiteral("statPrev"), column(L::statPrev, QStringLiteral("Status da manutenção preventiva."))},
        {QStringLiteral("maintPrev"), column(L::maintPrev, QString())},
    };
}

// Compares local calendar dates, not instants. With now at 14:30, a period that began today at
// 00:00 gives 14:30; one that began yesterday gives yesterday's start, even if it runs into today.
QDateTime latestRecordsReferenceTime(qint64 periodStart, qint64 nowMs)
{
    if (localDateOf(periodStart) == localDateOf(nowMs))
        return qv::Clock::localFromMs(nowMs);
    return qv::Clock::localFromMs(periodStart);
}

namespace {

// Keeps the choices in first-seen order and without duplicates. An empty text counts as a choice
// too, so callers that do not want it must test for it first.
void appendChoice(QStringList &choices, const QString &text)
{
    if (!choices.contains(text))
        choices.append(text);
}

} // namespace

// Works on its arguments alone and touches no widget, which is what lets build() run it off the UI
// thread. The order of the steps matters: rows are completed first, choices are collected next,
// then filters and search narrow the rows, and the markers and camera points follow from what is
// left.
LatestRecordsResult computeLatestRecords(const LatestRecordsInput &input, const ColumnSpecTable &columns)
{
    LatestRecordsResult result;
    FleetFeed feed = input.feed;
    // Before the first emission the feed is an empty list; padding it to five empty maps keeps the
    // indexed accesses below in range and simply yields no rows.
    while (feed.size() < FeedMapCount)
        feed.append(qv::RecordMap{});
    result.fleetEvents = convertMapToList(qv::RecordMap(feed[EngineAndSite]));

    const FilterPeriod period = filterPeriodOf(input.filter);
    // True when the period starts today, whatever its end. It decides between live and past
    // records here and picks the reference time for the efficiency further down.
    const bool today = localDateOf(period.start) == localDateOf(input.nowMs);
    result.referenceTime = latestRecordsReferenceTime(period.start, input.nowMs);

    qv::RecordMap modules = feed[Modules];
    if (!today) {
        // A past period shows each module's newest record of that period, not its live one.
        const qv::RecordMap summaries = getLatestEquipmentData(feed[Engine]);
        for (qsizetype i = 0; i < modules.size(); ++i) {
            if (!modules.valueAt(i).isMap())
                continue;
            // The module is copied, changed and written back under the same position, so the order
            // of the modules is kept.
            qv::RecordMap module = modules.valueAt(i).toMap();
            const qv::Value &summary = summaries.value(modules.keyAt(i));
            // A module without a record in the period gets an empty map instead of keeping its
            // live one; otherwise current figures would appear under a past date.
            module.insert(QStringLiteral("lastData"), summary.isMap() ? summary : qv::Value(qv::RecordMap{}));
            modules.valueAt(i) = module;
        }
    }
    const QList<qv::RecordMap> moduleRows = convertMapToList(std::move(modules));
    QList<qv::RecordMap> firstRecords = convertMapToList(qv::RecordMap(feed[EngineOn]));
    // Orders the records by DT, oldest first, before auxStartData uses them. The stable sort
    // leaves records with equal DT in the order of the feed.
    std::stable_sort(firstRecords.begin(), firstRecords.end(), [](const qv::RecordMap &a, const qv::RecordMap &b) {
        return qv::compareValues(a.value(QStringLiteral("DT")), b.value(QStringLiteral("DT"))) < 0;
    });

    // Markers are made from all module rows at this point and cut down to the surviving rows after
    // the filters have run.
    QList<GeoLocRecord> markers = geoLocListGen(moduleRows);
    QList<DisplayRow> rows = updateDataList(getInsideFence(moduleRows, input.fences), columns, normalizeUltReg);
    // The regime stays empty until its read has ended. Until then the efficiency step is skipped,
    // and the build at the end of the auxiliary chain makes up for it.
    if (!input.regime.isEmpty()) {
        // Differs from referenceTime for past periods, which takes the start. For a period from 3
        // May 00:00 to 5 May 23:59, the efficiency is reckoned at 5 May 23:59 while referenceTime
        // is 3 May 00:00.
        const QDateTime reference = today ? qv::Clock::localFromMs(input.nowMs) : qv::Clock::localFromMs(period.finish);
        auxStartData(rows, input.regime, reference, firstRecords, input.efFormat);
        // Uses the same regime and reference as the figures above, so the note and the column
        // cannot disagree about the moment they describe.
        result.efficiencyNote = efficiencyPendingReason(input.regime, reference);
    }
    rows = maintPrevData(feed[States], rows, input.maintPrevFormat);

    // Fence names and cities only: a raw position would make a choice per module.
    for (const DisplayRow &row : std::as_const(rows)) {
        const QString location = row.value(UltRegLabel::location).toString();
        // Any text with a comma followed by a space counts as a raw position: "-10.5, -50.2" is
        // left out, "Pátio Norte" is kept.
        if (!location.isEmpty() && !location.contains(QStringLiteral(", ")))
            appendChoice(result.locationChoices, location);
        appendChoice(result.typeChoices, row.value(UltRegLabel::typeEqui).toString());
    }

    // Runs after the choices were collected. If it ran earlier, choosing one type would remove all
    // the others from the list the user chooses from.
    rows = filterData(rows, input.filter);
    if (!input.searchQuery.isEmpty())
        rows = filterSearch(rows, input.searchQuery);
    // The map follows the table: a module removed by a filter or by the search loses its marker as
    // well.
    result.markers = filterGeoLocList(markers, rows);
    result.rows = std::move(rows);

    for (const GeoLocRecord &marker : std::as_const(result.markers))
        if (const auto position = equipmentPosition(&marker))
            result.cameraPoints.append(*position);
    // With no positioned marker left, for example when the search matches nothing, the fence
    // outlines give the map an area to frame. If there are no usable fences either, cameraPoints
    // stays empty.
    if (result.cameraPoints.isEmpty()) {
        for (const qv::Value &fence : input.fences) {
            if (!fence.isMap())
                continue;
            const qv::Value &outline = fence.toMap().value(QStringLiteral("geoJSON"));
            if (!outline.isList())
                continue;
            for (const qv::Value &vertex : outline.toList()) {
                // An outline vertex may be a geo point or a map with lat and lng; other kinds are
                // skipped.
                if (vertex.isGeoPoint()) {
                    result.cameraPoints.append(vertex.toGeoPoint());
                } else if (vertex.isMap()) {
                    const auto lat = number(vertex.toMap().value(QStringLiteral("lat")));
                    const auto lng = number(vertex.toMap().value(QStringLiteral("lng")));
                    // Tests that both numbers are present, not that they differ from zero, so a
                    // vertex on the equator still counts.
                    if (lat && lng)
                        result.cameraPoints.append(qv::GeoPoint{*lat, *lng});
                }
            }
        }
    }
    return result;
}

// Fills absent arguments with defaults, such as a wide layout and an empty search. The filter may
// stay null here: the constructor then creates one, and rebuild() keeps the current one.
LatestRecordsFields LatestRecordsFields::fromArgs(const HomePageArgs &args)
{
    LatestRecordsFields fields;
    fields.isWide = args.isWide.value_or(true);
    fields.bid = args.customerKey.value_or(QString());
    fields.onFullscreenFilter = args.onFullscreenFilter;
    fields.typeEquiSynonyms = args.synonyms.value_or(EquipmentTypeSynonyms{});
    fields.filter = args.filterTable;
    fields.onFilterUpdate = args.onFilterUpdate;
    fields.filterPrefPrefix = args.filterPrefPrefix.value_or(QString());
    fields.searchQuery = args.searchText.value_or(QString());
    return fields;
}

// The order of the steps matters. The filter must exist before start(), since period()
// dereferences it; m_reload must exist before start(), which hands it to the auxiliary reads; and
// start() must precede build(), since it makes the headers the table needs.
MainOperacaoUltimoRegistro::MainOperacaoUltimoRegistro(LatestRecordsFields fields, QWidget *parent)
    : QWidget(parent), m_fields(std::move(fields)), m_columns(latestRecordsColumns())
{
    setObjectName(QStringLiteral("MainOperacaoUltimoRegistro"));
    // Without a filter from the shell the page makes its own, set to today's period.
    if (!m_fields.filter)
        m_fields.filter = std::make_shared<FilterTable>(PageFilterTables::latestRecords(todayPeriod()));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    newCentreFeed();
    // Fences, regime and formats read while the server was away are read again once it is back.
    m_reload = new ReloadAfterReconnect(
        mainHomeServices().connectionStates, [this] { getAuxiliaryQuery(); }, this);
    start();
    build();
}

// The feed handlers hold a plain this, so the subscription is cancelled before its controller is
// shut down, and nothing emitted on the way reaches a half-destroyed page.
MainOperacaoUltimoRegistro::~MainOperacaoUltimoRegistro()
{
    m_centreFeed.close();
    m_refresh->stop();
    m_feedSubscription.cancel();
    if (m_feedController)
        m_feedController->cancel();
}

void MainOperacaoUltimoRegistro::start()
{
    m_referenceTime = latestRecordsReferenceTime(period().start, qv::Clock::nowMs());
    m_refresh = new QTimer(this);
    // 600 * 1000 ms, that is ten minutes between refreshes.
    m_refresh->setInterval(kRefreshMs);
    connect(m_refresh, &QTimer::timeout, this, &MainOperacaoUltimoRegistro::updateDateTime);
    m_refresh->start();
    getAuxiliaryQuery();
    // The headers depend on the fixed columns alone, so making them once is enough; tableFields()
    // works on a copy.
    m_headers = makeTypeColumn(m_columns);
}

void MainOperacaoUltimoRegistro::rebuild(LatestRecordsFields fields)
{
    // Keeps the filter in use when the shell passes none, so m_fields.filter is non-null for the
    // whole life of the page, as period() and build() require.
    if (!fields.filter)
        fields.filter = m_fields.filter;
    m_fields = std::move(fields);
    build();
}

FilterPeriod MainOperacaoUltimoRegistro::period() const
{
    return filterPeriodOf(*m_fields.filter);
}

void MainOperacaoUltimoRegistro::updateDateTime()
{
    // The connection statuses age with the clock even when no new record arrives.
    m_referenceTime = latestRecordsReferenceTime(period().start, qv::Clock::nowMs());
    // A hidden page skips the computation but still moves its reference time; a feed emission
    // rebuilds it even while hidden.
    if (isVisible())
        build();
}

// Safe to call on every build: it does nothing while the open feed matches the wanted period and
// customer, and otherwise replaces the feed and drops what the old one delivered.
void MainOperacaoUltimoRegistro::openFeedIfNeeded()
{
    const FilterPeriod wanted = period();
    if (m_feedController && wanted == m_feedPeriod && m_fields.bid == m_feedKey)
        return;
    // The old feed is silenced first, so a late emission for the previous period or customer
    // cannot land in the m_latest of the new one.
    m_feedSubscription.cancel();
    if (m_feedController)
        m_feedController->cancel();
    // Recorded before listening. The handlers below call build(), which comes back to this method,
    // and the test at the top must then see the feed as already open or it would be opened again.
    m_feedPeriod = wanted;
    m_feedKey = m_fields.bid;
    // Rows of the previous customer or period must not be shown under the new one; until the first
    // emission the page works with an empty feed.
    m_latest.clear();
    m_error.reset();
    m_feedController.emplace(true);
    // Listen first: the feed's first (empty) emission goes only to listeners already there.
    m_feedSubscription = m_feedController->listen(
        this,
        [this](const FleetFeed &feed) {
            m_latest = feed;
            m_error.reset();
            build();
        },
        [this](const qv::Error &error) {
            // The error stays in force, and build() keeps showing it, until the feed emits again
            // or is reopened.
            m_error = error;
            build();
        });
    DrovikaIoTRead().getListStream(*m_feedController, wanted.start, wanted.finish, m_fields.bid);
}

// The common path for a change of input. It may be called as often as needed, because results of
// superseded computations are dropped.
void MainOperacaoUltimoRegistro::build()
{
    openFeedIfNeeded();
    if (m_error) {
        showError(*m_error);
        return;
    }
    // A snapshot by value, including the filter behind the shared pointer: the worker reads no
    // members, so the page may change while it runs.
    LatestRecordsInput input;
    input.feed = m_latest;
    input.fences = m_fenceList;
    input.regime = m_regime;
    input.efFormat = m_efFormat;
    input.maintPrevFormat = m_maintPrevFormat;
    input.filter = *m_fields.filter;
    input.searchQuery = m_fields.searchQuery;
    input.nowMs = qv::Clock::nowMs();
    // If computations 7 and 8 are both under way and 7 ends last, it finds the counter at 8 and is
    // ignored, so older data cannot overwrite newer.
    const quint64 generation = ++m_generation;
    qv::runAsync([input = std::move(input), columns = m_columns] { return computeLatestRecords(input, columns); })
        .then(
            this,
            [this, generation](const LatestRecordsResult &result) {
                if (generation == m_generation)
                    showResult(result);
            },
            [](const qv::Error &error) {
                // A failed computation is just logged; whatever was on screen before stays there.
                qv::consolePrint(QStringLiteral("Monitoramento: falha ao montar a lista: %1").arg(error.message));
            });
}

void MainOperacaoUltimoRegistro::sendChoices(int filterNumber, const QStringList &choices,
                                            std::optional<QStringList> &lastSent)
{
    // An unset lastSent differs from an empty list, so even a first list without choices is sent.
    // The comparison also ends the loop that would arise if the shell answered each message with a
    // rebuild. Without a callback nothing is recorded, and the choices go out once one is there.
    if (lastSent == choices || !m_fields.onFilterUpdate)
        return;
    lastSent = choices;
    qv::ValueList list;
    for (const QString &choice : choices)
        list.append(choice);
    m_fields.onFilterUpdate(FilterUpdateMessage{FilterCommand::TypeList, filterNumber, list, false});
}

CustomMapViewConfig MainOperacaoUltimoRegistro::mapConfig() const
{
    CustomMapViewConfig config;
    config.spareFlag = false;
    config.cameraPoints = m_result.cameraPoints;
    config.mapHeight = CustomMapView::kHeight;
    config.equipmentMarkers = m_result.markers;
    config.fences = m_fenceList;
    config.trackMode = false;
    config.showProgressButton = true;
    config.filter = *m_fields.filter;
    config.typeEquiSynonyms = m_fields.typeEquiSynonyms;
    // The map may hold the callback longer than the page lives, hence the guarded pointer. The
    // cast is needed because this method is const while the event handler changes the page.
    QPointer<MainOperacaoUltimoRegistro> self = const_cast<MainOperacaoUltimoRegistro *>(this);
    config.onMapEvent = [self](const MapEventMessage &message) {
        if (self)
            self->onMapEvent(message);
    };
    return config;
}

RegisterTableFields MainOperacaoUltimoRegistro::tableFields() const
{
    RegisterTableFields fields;
    fields.rows = m_result.rows;
    fields.columnHeaders = m_headers;
    if (!m_result.efficiencyNote.isEmpty()) {
        // The note goes into a copy of the header. Appending it to m_headers would add another
        // note on each rebuild. The table is keyed by the column label, not by the key of the
        // column spec.
        ColumnHeader efficiency = m_headers.value(UltRegLabel::efTotal);
        efficiency.tooltip += QStringLiteral("\n\n") + m_result.efficiencyNote;
        fields.columnHeaders.insert(UltRegLabel::efTotal, efficiency);
    }
    fields.rowActions = RowActions::liveModules;
    fields.exportMenu = ExportMenus::standard;
    fields.title = kTableTitle;
    QPointer<MainOperacaoUltimoRegistro> self = const_cast<MainOperacaoUltimoRegistro *>(this);
    fields.onTableAction = [self](const TableActionMessage &message) {
        if (self)
            self->onTableAction(message);
    };
    return fields;
}

void MainOperacaoUltimoRegistro::removeErrorPanel()
{
    if (m_errorPanel) {
        m_layout->removeWidget(m_errorPanel);
        // deleteLater() waits for the event loop, so the panel is hidden at once; the pointer is
        // cleared for the same reason, or errorPanel() would still return a panel about to go.
        m_errorPanel->hide();
        m_errorPanel->deleteLater();
    }
    m_errorPanel = nullptr;
}

// The map and the table are children of m_content and go with it. Clearing m_map is what makes the
// next showResult create the content anew.
void MainOperacaoUltimoRegistro::clearContent()
{
    removeErrorPanel();
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = nullptr;
    m_map = nullptr;
    m_table = nullptr;
}

void MainOperacaoUltimoRegistro::showError(const qv::Error &error)
{
    // A newer computation may still be under way; its result must not cover the panel.
    ++m_generation;
    // The same message leaves the panel alone, so repeated builds during one failure do not make
    // it flicker or pile up.
    if (!m_errorPanel || error.message != m_errorShown) {
        if (isServerUnreachableError(error) && m_content) {
            // The feed comes back by itself with the server: the map and the table wait hidden
            // meanwhile, to show again as the user left them (the map's centre and zoom, its
            // toggles and cards, the table's page and sort).
            removeErrorPanel();
            m_content->hide();
        } else {
            // Any other error, or an unreachable server before the first result, leaves nothing
            // worth keeping.
            clearContent();
        }
        m_errorShown = error.message;
        m_errorPanel = makeErrorPanel(error, this);
        m_layout->addWidget(m_errorPanel);
    }
    emit resultShown();
}

// Stores the result first, because mapConfig() and tableFields() read m_result. The bundle for the
// centre is renewed even when nobody listens, so that a centre opened later starts with current
// data.
void MainOperacaoUltimoRegistro::showResult(const LatestRecordsResult &result)
{
    m_result = result;
    m_referenceTime = result.referenceTime;
    sendChoices(2, result.locationChoices, m_sentLocations);
    sendChoices(3, result.typeChoices, m_sentTypes);

    m_latestBundle = FullscreenBundle{result.rows, m_fenceMap, result.markers, result.fleetEvents};
    if (m_centreFeed.hasListener())
        m_centreFeed.add(m_latestBundle);
    // m_shownResults also counts results that went to the centre, but not error panels.
    if (m_centreOpen) {
        // The centre shows the fleet: the page's own map and table wait until it closes.
        clearContent();
        ++m_shownResults;
        emit resultShown();
        return;
    }

    removeErrorPanel();
    // No map means the first result, or content removed by an error or by the centre. Otherwise
    // the existing widgets are updated in place, which keeps the user's view of them.
    if (!m_map) {
        clearContent();
        auto *content = new QWidget(this);
        content->setObjectName(QStringLiteral("latestRecordsContent"));
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        auto *fullscreen = new QPushButton(content);
        fullscreen->setObjectName(QStringLiteral("fullscreenButton"));
        fullscreen->setIcon(materialIcon(MaterialSymbol::fullscreen, 24, ViewStyle::grey500));
        fullscreen->setIconSize(QSize(24, 24));
        fullscreen->setFlat(true);
        fullscreen->setToolTip(QStringLiteral("Alternar para Central de Monitoramento Operacional em tela inteira."));
        fullscreen->setCursor(Qt::PointingHandCursor);
        connect(fullscreen, &QPushButton::clicked, this, &MainOperacaoUltimoRegistro::openCentre);
        column->addWidget(new SessionTitleWithActionButtons({fullscreen}, kTitle, content));
        column->addWidget(new SimpleHorizontalDivider(content));
        m_map = new CustomMapView(mapConfig(), content);
        column->addWidget(m_map);
        m_table = new RegisterTableView(tableFields(), content);
        // The stretch of 1 gives the table the height the other parts leave over.
        column->addWidget(m_table, 1);
        m_content = content;
        m_layout->addWidget(content);
    } else {
        // The content may have been hidden by showError() while the server was unreachable.
        m_content->show();
        m_map->rebuild(mapConfig());
        m_table->rebuild(tableFields());
    }
    ++m_shownResults;
    emit resultShown();
}

// Runs one chain of reads: fences, module history, regime, efficiency format, preventive format,
// saved filters, then a single build. The lambdas are written last to first because each captures
// its successor. The middle ones use self unchecked, relying on awaitStep to call them just while
// the page exists.
void MainOperacaoUltimoRegistro::getAuxiliaryQuery()
{
    QPointer<MainOperacaoUltimoRegistro> self = this;
    // Taken once at the start, so the history read keeps this period even if the user changes it
    // during the round.
    const qint64 finish = period().finish;
    auto finished = [self] {
        if (!self)
            return;
        self->m_auxiliaryDone = true;
        emit self->auxiliaryFinished();
        // Checked again because a slot connected to auxiliaryFinished may have deleted the page.
        if (self)
            self->m_reload->roundEnded();
    };
    auto afterFilters = [self, finished] {
        if (!self)
            return;
        // One build for all the values read, instead of one after each step.
        self->build();
        qv::ValueList ids;
        for (const QString &id : std::as_const(self->m_identifications))
            ids.append(id);
        if (self->m_fields.onFilterUpdate)
            self->m_fields.onFilterUpdate(FilterUpdateMessage{FilterCommand::TypeList, 1, ids});
        finished();
    };
    auto formats = [self, afterFilters] {
        // If a format read fails, the member keeps its earlier value, at first the pair 70, 60 for
        // efficiency and 10, 5 for preventive maintenance.
        awaitStep<qv::ValueList>(
            self, self->m_reload, loadEfFormat(), QStringLiteral("a formatação de eficiência"),
            [self](const qv::ValueList &pair) { self->m_efFormat = pair; },
            [self, afterFilters] {
                awaitStep<qv::ValueList>(
                    self, self->m_reload, loadMaintPrevFormat(), QStringLiteral("a formatação de preventiva"),
                    [self](const qv::ValueList &pair) { self->m_maintPrevFormat = pair; },
                    [self, afterFilters] { self->runLoadFilterList(afterFilters); });
            });
    };
    auto regime = [self, formats] {
        // Runs even when the fence read failed; m_fenceMap then still holds the fences of an
        // earlier round, or none.
        self->m_fenceList = normalizeGeoJSON(self->m_fenceMap, self->m_fenceViewMode);
        awaitStep<qv::RecordMap>(
            self, self->m_reload, DrovikaIoTRead().getStdRegTrab(), QStringLiteral("o regime de trabalho"),
            [self](const qv::RecordMap &regTrab) { self->m_regime = regTrab; }, formats);
    };
    auto history = [self, finish, regime] {
        awaitStep<ModuleFleetIndex>(
            self, self->m_reload, moduleEquipamentNormalize(finish), QStringLiteral("o histórico de módulos"),
            [self](const ModuleFleetIndex &index) { self->m_identifications = index.fleetIds; }, regime);
    };
    awaitStep<qv::RecordMap>(
        this, m_reload, DrovikaIoTRead().getActiveFence(), QStringLiteral("as cercas"),
        [self](const qv::RecordMap &fences) { self->m_fenceMap = fences; }, history);
}

void MainOperacaoUltimoRegistro::runLoadFilterList(std::function<void()> next)
{
    // The saved choices are restored once: a later round (after the server came back) must not
    // undo what the user has chosen since.
    if (m_filtersRestored) {
        // The chain must go on even with nothing to restore, or the round would not reach its
        // final build and its end signal.
        next();
        return;
    }
    QPointer<MainOperacaoUltimoRegistro> self = this;
    awaitStep<QList<FilterUpdateMessage>>(
        this, m_reload, loadFilterList(*m_fields.filter, m_fields.filterPrefPrefix), QStringLiteral("os filtros salvos"),
        [self](const QList<FilterUpdateMessage> &restore) {
            // Set on a successful read, so a round whose read failed leaves the filters to be
            // restored by a later one.
            self->m_filtersRestored = true;
            // A copy, because sending may lead the shell to call rebuild(), which replaces
            // m_fields and with it the callback being run.
            const FilterUpdateCallback send = self->m_fields.onFilterUpdate;
            if (!send)
                return;
            for (const FilterUpdateMessage &message : withCurrentEfficiencyNames(restore))
                send(message);
            const auto choices = [](const QStringList &texts) {
                qv::ValueList list;
                for (const QString &t : texts)
                    list.append(t);
                return list;
            };
            // Efficiency and connection have fixed names, so their choices are sent here once;
            // locations and types depend on the rows and are sent by showResult().
            send(FilterUpdateMessage{FilterCommand::TypeList, kEfficiencyFilterNumber,
                                     choices(EfficiencyClassName::all()), false});
            send(FilterUpdateMessage{FilterCommand::TypeList, kConnectionFilterNumber,
                                     choices(ConnectionStatusName::all()), false});
        },
        std::move(next));
}

void MainOperacaoUltimoRegistro::onMapEvent(const MapEventMessage &message)
{
    // Expects the command followed by the mode; shorter messages and other commands are ignored.
    if (message.size() < 2 || message.at(0).toString() != MapCommand::FenceView)
        return;
    setFenceViewMode(int(message.at(1).toInt()));
}

void MainOperacaoUltimoRegistro::setFenceViewMode(int mode)
{
    m_fenceViewMode = mode;
    // Derived again from the raw fences, so switching modes needs no new read. The build is needed
    // because the fences shape both the rows and the map.
    m_fenceList = normalizeGeoJSON(m_fenceMap, m_fenceViewMode);
    build();
}

void MainOperacaoUltimoRegistro::newCentreFeed()
{
    // A fresh controller is made for each opening, since the previous one is closed when its
    // centre goes away.
    m_centreFeed = qv::StreamController<FullscreenBundle>(false);
    QPointer<MainOperacaoUltimoRegistro> self = this;
    // A centre listens as soon as it is made, on this feed.
    m_centreFeed.setOnListen([self] {
        // Gives a new centre the latest bundle at once, rather than leaving it blank until the
        // feed next emits.
        if (self)
            self->m_centreFeed.add(self->m_latestBundle);
    });
}

void MainOperacaoUltimoRegistro::openCentre()
{
    // Stops clicks while a centre is open. Two quick clicks can both get past this point while the
    // camera is being read, which is why pushCentre() tests again.
    if (m_centreOpen)
        return;
    QPointer<MainOperacaoUltimoRegistro> self = this;
    // A saved camera that cannot be read opens the centre on the built-in one.
    loadCustomPosZoomFullScreen().then(
        this,
        [self](const qv::ValueList &camera) {
            if (self)
                self->pushCentre(camera);
        },
        [self](const qv::Error &error) {
            qv::consolePrint(QStringLiteral("Monitoramento: posição salva do mapa ilegível: %1").arg(error.message));
            if (self)
                self->pushCentre(CameraPosition().toList());
        });
}

void MainOperacaoUltimoRegistro::pushCentre(const qv::ValueList &savedCamera)
{
    if (m_centreOpen)
        return;
    // Set before the content is cleared, so that results arriving from now on go to the centre and
    // do not recreate the page's map and table.
    m_centreOpen = true;
    FullscreenCentreFields fields;
    fields.spareFlag = true;
    fields.spareFlag2 = false;
    fields.efThresholds = m_efFormat;
    fields.bundleStream = m_centreFeed;
    QPointer<MainOperacaoUltimoRegistro> self = this;
    fields.onFullscreenEvent = [self](const qv::ValueList &message) {
        if (self)
            self->onCentreEvent(message);
    };
    fields.savedCamera = savedCamera;
    fields.typeEquiSynonyms = m_fields.typeEquiSynonyms;
    // The pointer is shared, not copied, so page and centre work on the same filter.
    fields.filter = m_fields.filter;
    clearContent();
    auto *centre = new MainOperacaoUltimoRegistroFullscreen(fields);
    m_centre = centre;
    // Shared by both ways of opening. The flag is reset and a new feed is ready before build(),
    // whose result then lays out the page's own widgets again.
    auto closed = [self] {
        if (!self)
            return;
        self->m_centreOpen = false;
        self->m_centre = nullptr;
        self->m_centreFeed.close();
        self->newCentreFeed();
        self->build();
        emit self->centreClosed();
    };
    if (MyApp *app = MyApp::instance()) {
        app->pushPage(centre).then(this, [closed](const QString &) { closed(); });
    } else {
        // Without the root view (a page shown on its own) the centre is a window of its own.
        centre->setAttribute(Qt::WA_DeleteOnClose);
        connect(centre, &MainOperacaoUltimoRegistroFullscreen::closed, this, [centre] { centre->close(); });
        // Listens for destruction rather than for the centre's own signal, so closing the window
        // by its frame also brings the page back. The signal above leads here as well: close()
        // deletes the window because of WA_DeleteOnClose.
        connect(centre, &QObject::destroyed, this, closed);
        centre->show();
    }
    emit centreOpened();
}

void MainOperacaoUltimoRegistro::onCentreEvent(const qv::ValueList &message)
{
    const QString command = message.value(0).toString();
    if (command == QStringLiteral("switchFenceView")) {
        // The mode belongs to the page, so a switch made in the centre still holds once the centre
        // has closed.
        setFenceViewMode(int(message.value(1).toInt()));
    } else if (command == FilterCommand::UpdateFullscreen || command == FilterCommand::RemoveFullscreen) {
        // The shell gets the change first, so that the build below computes with the filter as the
        // shell left it. The build runs even without a callback.
        if (m_fields.onFullscreenFilter)
            (void)m_fields.onFullscreenFilter(message);
        build();
    }
}

void MainOperacaoUltimoRegistro::onTableAction(const TableActionMessage &message)
{
    if (message.kind != TableActionMessage::Kind::Menu)
        return;
    // The entry is recognised by its visible text, so kExcel and kPdf must stay equal to the names
    // the table's menu sends; other names do nothing.
    if (message.name == kExcel)
        (void)convertJsonToExcel(message.rows, QStringLiteral("Monitoramento"), kExportName);
    else if (message.name == kPdf)
        (void)convertJsonToPdf(message.rows, kExportName);
}

void MainOperacaoUltimoRegistro::registerPage()
{
    // The first function creates the page, the second passes new arguments to an existing one. The
    // static_cast holds as long as the shell gives the second function a page made by the first.
    HomePages::registerPage(0_pc, {[](const HomePageArgs &args) -> QWidget * {
                                       return new MainOperacaoUltimoRegistro(LatestRecordsFields::fromArgs(args));
                                   },
                                   [](QWidget *page, const HomePageArgs &args) {
                                       static_cast<MainOperacaoUltimoRegistro *>(page)->rebuild(
                                           LatestRecordsFields::fromArgs(args));
                                   }});
}
