/*
 * Turns a live stream of operation records into a filtered table and four charts. An emission is
 * stored whole, computed off the widget into daily and monthly rows together, then narrowed by the
 * month switch, the shared filter table and the search text before the charts and table are
 * rebuilt. Fleet and regime reads arrive separately and change the column table, so they start a
 * new computation over the stored records. Overlapping computations are told apart by a generation
 * number, and the newest one wins. start() has to run before updates are expected, because the
 * constructor reads nothing.
 */
#include "screens/drovikaIoT/main_opDia.h"

#include "components/app_theme.h"
#include "components/custom_charts.h"
#include "components/custom_elements_ui_cards.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_messages_ui.h"
#include "components/reload_after_reconnect.h"
#include "components/snack_bar.h"
#include "components/switch_button.h"
#include "functions/database_read_default.h"
#include "functions/drovikaIoTFunctions/fun_main_opDia_month.h"
#include "functions/filter_tables.h"
#include "functions/utils_functions_export.h"
#include "screens/drovikaIoT/main_opDia_details.h"
#include "screens/main_home.h"

#include <qv/console.h>

#include <QDate>
#include <QDateTime>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString kList = QStringLiteral("list");
const QString kDetails = QStringLiteral("details");
const QString kName = QStringLiteral("name");
const QString kTitle = QStringLiteral("Detalhes da operação diária");

// Keys into the filter table shared with the shell. The same numbers go out in filter messages
// and, for the site filter, are used to read the user's choice back, so both sides must agree on
// them.
constexpr int kFleetFilter = 1;
constexpr int kTypeFilter = 2;
constexpr int kSiteFilter = 3;

qv::ValueList textList(const QStringList &texts)
{
    qv::ValueList out;
    out.reserve(texts.size());
    for (const QString &t : texts)
        out.append(t);
    return out;
}

} // namespace

// Builds the fixed widget tree with an empty table. A null filterTable is replaced by an empty
// one, which lets the rest of the class dereference m_filters without checks. onFilterUpdate has
// no such fallback and must be callable, as the read handlers invoke it directly.
MainOperacaoDiaria::MainOperacaoDiaria(bool isWide, const QString &bid, FilterTablePtr filterTable,
                                       std::function<void(const FilterUpdateMessage &)> onFilterUpdate,
                                       const QString &filterPrefPrefix, const QString &searchQuery,
                                       const EquipmentTypeSynonyms &synonyms, QWidget *parent)
    : QWidget(parent), m_isWide(isWide), m_bid(bid),
      m_filters(filterTable ? std::move(filterTable) : std::make_shared<FilterTable>()),
      m_onFilterUpdate(std::move(onFilterUpdate)), m_filterPrefPrefix(filterPrefPrefix), m_searchQuery(searchQuery),
      m_synonyms(synonyms), m_columns(opDiaColumns())
{
    m_headers = makeTypeColumn(m_columns);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);

    // The initial false selects "Diário" and has to match m_monthly's initial value, since the
    // callback runs on a change and does not set the starting state.
    auto *switchButton = new CustomSwtichButton(
        false, {QStringLiteral("Mensal"), QStringLiteral("Diário")},
        [this](const qv::ValueList &message) {
            // The switch's value is true while its first label, "Mensal", is chosen.
            m_monthly = message.value(1).toBool();
            refilter();
        },
        AppTheme::primary);
    m_layout->addWidget(new SessionTitleWithActionButtons({switchButton}, QStringLiteral("Consolidado")));
    m_layout->addWidget(new SimpleHorizontalDivider);

    m_body = new QStackedWidget;
    m_layout->addWidget(m_body, 1);
    m_content = new QWidget;
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_chartSlot = new QWidget;
    auto *chartLayout = new QVBoxLayout(m_chartSlot);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    m_chartSlot->hide();
    m_contentLayout->addWidget(m_chartSlot);
    m_gap = new QWidget;
    m_gap->setFixedHeight(30);
    // The spacer belongs to the narrow layout; updateArgs applies the same rule when the width
    // class changes.
    m_gap->setVisible(!m_isWide);
    m_contentLayout->addWidget(m_gap);
    m_table = new RegisterTableView(tableFields());
    m_contentLayout->addWidget(m_table, 1);
    m_body->addWidget(m_content);
}

// Cancels the listener before closing the controller, the same order openLiveQuery uses when it
// replaces a query set.
MainOperacaoDiaria::~MainOperacaoDiaria()
{
    m_subscription.cancel();
    m_controller.cancel();
    m_controller.close();
}

// m_reload must exist before loadAuxiliary, which dereferences it at once. A second call keeps the
// existing helper, repeats the auxiliary reads and leaves the live query alone if its period and
// site flag still match.
void MainOperacaoDiaria::start()
{
    // Fleet, regime and fences read while the server was away are read again once it is back.
    if (!m_reload)
        m_reload = new ReloadAfterReconnect(
            mainHomeServices().connectionStates, [this] { loadAuxiliary(); }, this);
    loadAuxiliary();
    openLiveQuery();
}

void MainOperacaoDiaria::loadAuxiliary()
{
    const qint64 finish = filterPeriodOf(*m_filters).finish;
    // The number must equal the reads started below: fleet, regime and fences make 3, and the
    // saved filters make 4 until they have been restored. Every read calls ended() once, on
    // success or failure; adding a read means raising both numbers.
    const std::function<void()> ended = m_reload->roundOf(m_filtersRestored ? 3 : 4);
    // Each auxiliary read stands on its own: one that fails leaves the others' values in place.
    moduleEquipamentNormalize(finish).then(
        this,
        [this, ended](const ModuleFleetIndex &fleet) {
            // Kept for openDetails, which looks the row's module up here. The columns receive the
            // fleet as well, and because they are an input of the computation the rows must be
            // computed again, not just filtered.
            m_fleet = fleet;
            setOpDiaFleet(m_columns, fleet);
            m_onFilterUpdate({QStringLiteral("typeList"), kFleetFilter, textList(fleet.fleetIds)});
            m_onFilterUpdate({QStringLiteral("typeList"), kTypeFilter, textList(fleet.typeNames)});
            recompute();
            ended();
        },
        [this, ended](const qv::Error &error) {
            // The error is reported before ended(), so the round already knows of it when its last
            // read finishes. The other failure handlers keep this order.
            m_reload->readFailed(error);
            showNotice(QStringLiteral("Não foi possível ler o histórico dos módulos: %1").arg(error.message));
            ended();
        });
    DrovikaIoTRead().getStdRegTrab().then(
        this,
        [this, ended](const qv::RecordMap &regime) {
            setOpDiaRegime(m_columns, regime);
            recompute();
            ended();
        },
        [this, ended](const qv::Error &error) {
            m_reload->readFailed(error);
            showNotice(QStringLiteral("Não foi possível ler o regime de trabalho: %1").arg(error.message));
            ended();
        });
    // The saved choices are restored once: a later round must not undo what the user chose since.
    if (!m_filtersRestored) {
        loadFilterList(*m_filters, m_filterPrefPrefix)
            .then(
                this,
                [this, ended](const QList<FilterUpdateMessage> &messages) {
                    // Set on success alone: after a failed restore the next round tries again and
                    // counts 4 reads.
                    m_filtersRestored = true;
                    for (const FilterUpdateMessage &message : messages)
                        m_onFilterUpdate(message);
                    ended();
                },
                [this, ended](const qv::Error &error) {
                    m_reload->readFailed(error);
                    ended();
                });
    }
    DrovikaIoTRead().getActiveFence().then(
        this,
        [this, ended](const qv::RecordMap &fences) {
            // Unnamed fences and repeated names are dropped, keeping first-seen order: "A", "",
            // "B", "A" offers A and B. The names feed the filter's options and not the
            // computation, so nothing is recomputed here.
            QStringList names;
            for (const auto &fence : fences) {
                const QString name = fence.value[kName].toString();
                if (!name.isEmpty() && !names.contains(name))
                    names.append(name);
            }
            m_onFilterUpdate({QStringLiteral("typeList"), kSiteFilter, textList(names), false});
            ended();
        },
        [this, ended](const qv::Error &error) {
            m_reload->readFailed(error);
            showNotice(QStringLiteral("Não foi possível ler as cercas: %1").arg(error.message));
            ended();
        });
}

void MainOperacaoDiaria::updateArgs(bool isWide, const QString &searchQuery)
{
    m_isWide = isWide;
    m_searchQuery = searchQuery;
    m_gap->setVisible(!m_isWide);
    // A new query set recomputes with its first emission. One kept serves another choice of sites
    // too (its records carry the site events), but the rows were computed for the old choice.
    if (!openLiveQuery() && siteChoice() != m_computedSite)
        recompute();
    // Runs even when a query or computation has just started: the rows already computed follow the
    // new search text and filters at once, and are replaced when the new result arrives.
    refilter();
}

qv::RecordMap MainOperacaoDiaria::siteChoice() const
{
    return m_filters->value(kSiteFilter).filtered;
}

bool MainOperacaoDiaria::openLiveQuery()
{
    const auto [start, finish] = filterPeriodOf(*m_filters);
    const bool withSite = !siteChoice().isEmpty();
    // The chosen sites themselves are not compared, just whether there are some: going from no
    // site to site A opens a new set, going from A to B keeps it. m_queryOpen is needed because
    // the zero defaults of the other fields could equal a real request.
    if (m_queryOpen && start == m_queryStart && finish == m_queryEnd && withSite == m_queryWithSite)
        return false;
    m_subscription.cancel();
    m_controller.cancel();
    m_controller.close();
    // The old controller is closed for good, so the new set needs its own. Listening starts before
    // the controller is handed to the reader, so the first emission finds its listener.
    m_controller = qv::StreamController<qv::RecordMap>();
    m_queryOpen = true;
    m_queryStart = start;
    m_queryEnd = finish;
    m_queryWithSite = withSite;
    m_subscription = m_controller.listen(
        this, [this](const qv::RecordMap &records) { onRecords(records); },
        [this](const qv::Error &error) { onStreamError(error); });
    DrovikaIoTRead().getStreamOpDia(m_bid, m_controller, start, finish, withSite);
    return true;
}

// An emission replaces the previous records instead of being merged into them. It also brings the
// content page back after a stream error, which had left the stored records and rows untouched.
void MainOperacaoDiaria::onRecords(const qv::RecordMap &records)
{
    m_lastRecords = records;
    showStackContent(m_body, m_content, m_errorPanel);
    recompute();
}

void MainOperacaoDiaria::onStreamError(const qv::Error &error)
{
    showStackError(m_body, m_errorPanel, error);
}

void MainOperacaoDiaria::recompute()
{
    // No emission yet is different from an empty one: an empty map still goes through the
    // computation and so clears old rows. Returning here lets the auxiliary reads finish before
    // the stream without harm.
    if (!m_lastRecords)
        return;
    // With computations 4 and 5 under way, m_generation is 5, so the result of 4 is dropped
    // whether it lands before or after that of 5. The pending count still falls for both,
    // otherwise isBusy() would stay true.
    const quint64 generation = ++m_generation;
    ++m_pendingComputations;
    // Worked on as a copy because the conversion consumes its argument, while m_lastRecords is
    // needed again when the fleet, regime or sites change.
    qv::RecordMap records = *m_lastRecords;
    QList<qv::RecordMap> list = convertMapToList(std::move(records));
    // Noted at the start, not on completion, so that updateArgs does not launch a second
    // computation for a choice already being worked on.
    m_computedSite = siteChoice();
    // The task captures its own list, sites and columns and no `this`, so the members may change,
    // or the widget go away, while it runs.
    qv::runAsync([list = std::move(list), site = m_computedSite, columns = m_columns]() {
        return computeOpDia(list, site, columns);
    }).then(this, [this, generation](const OpDiaComputation &computed) {
        --m_pendingComputations;
        // A later emission or a newly read regime has started a newer computation.
        if (generation != m_generation)
            return;
        m_computed = computed;
        refilter();
    }, [this](const qv::Error &error) {
        --m_pendingComputations;
        showNotice(QStringLiteral("Não foi possível calcular a operação diária: %1").arg(error.message));
    });
}

// Derives the visible rows from the last computation without changing it, so loosening a filter
// brings rows back. m_rows is set first because the charts and tableFields() read it, and the
// signal comes last so that listeners find everything up to date.
void MainOperacaoDiaria::refilter()
{
    QList<DisplayRow> rows = filterData(m_monthly ? m_computed.monthlyRows : m_computed.dailyRows, *m_filters);
    if (!m_searchQuery.isEmpty())
        rows = filterSearch(rows, m_searchQuery);
    m_rows = std::move(rows);
    rebuildCharts();
    m_table->rebuild(tableFields());
    emit rowsChanged();
}

void MainOperacaoDiaria::rebuildCharts()
{
    // Deleted at once: a deferred delete would leave two carousels on view until the event loop
    // comes round again.
    delete m_carousel;
    // Reset because the empty case returns early: carousel() then reports null, and the delete of
    // the next rebuild has nothing to do.
    m_carousel = nullptr;
    if (m_rows.isEmpty()) {
        m_chartSlot->hide();
        return;
    }
    const bool monthly = m_monthly;
    // The average chart is derived from the total series, not from the rows, so a change to the
    // totals carries over to both cards.
    QList<QWidget *> cards{
        new SimpleBarChart(opTotalDiaNormalizeChart(m_rows, monthly),
                           monthly ? QStringLiteral("Operação total mensal (h)") : QStringLiteral("Operação total diária (h)")),
        new SimpleBarChart(opMediaDiaNormalizeChart(opTotalDiaNormalizeChart(m_rows, monthly)),
                           monthly ? QStringLiteral("Operação média mensal (h)") : QStringLiteral("Operação média diária (h)")),
        new SimpleBarChart(rankingEquiNormalizeChart(m_rows), QStringLiteral("Ranking operação total (h)")),
        new SimpleLineChart(efMediaDiaNormalizeChart(m_rows, monthly), QStringLiteral("Eficiência total média (%)"))};
    m_carousel = new CarrosselCard(m_isWide, cards, 350);
    m_chartSlot->layout()->addWidget(m_carousel);
    m_chartSlot->show();
}

RegisterTableFields MainOperacaoDiaria::tableFields() const
{
    RegisterTableFields fields;
    fields.rows = m_rows;
    fields.columnHeaders = m_headers;
    fields.rowActions = RowActions::journey;
    // A monthly row stands for no single day, so its actions are switched off; onTableAction
    // checks the same condition before opening details.
    if (m_monthly)
        fields.rowActions.active = {false, false, false};
    fields.exportMenu = ExportMenus::standard;
    fields.title = kTitle;
    // The table keeps this callback, so it holds a guarded pointer and does nothing once the
    // widget is gone. The const_cast is needed because this method is const while the handler is
    // not.
    fields.onTableAction = [self = QPointer<MainOperacaoDiaria>(const_cast<MainOperacaoDiaria *>(this))](
                               const TableActionMessage &message) {
        if (self)
            self->onTableAction(message);
    };
    return fields;
}

void MainOperacaoDiaria::onTableAction(const TableActionMessage &message)
{
    // Menu messages end in this branch; a name other than the two exports has no effect. The
    // exports take the rows carried by the message, not m_rows.
    if (message.kind == TableActionMessage::Kind::Menu) {
        if (message.name == QLatin1String("Exportar para Excel"))
            (void)convertJsonToExcel(message.rows, QStringLiteral("Operação Diária"),
                                     QStringLiteral("Drovika - Operação Diária"));
        else if (message.name == QLatin1String("Exportar para PDF"))
            (void)convertJsonToPdf(message.rows, QStringLiteral("Drovika - Operação Diária"));
        return;
    }
    if (message.kind == TableActionMessage::Kind::Row && message.name == kDetails && !m_monthly)
        openDetails(message.row);
}

void MainOperacaoDiaria::showNotice(const QString &text)
{
    m_lastNotice = text;
    qv::Console::print(text);
    SnackBar::show(this, text, AppTheme::error);
}

// Collects what the details dialog needs, loads the rest asynchronously and opens the dialog on
// success. The loading flag makes further requests no-ops meanwhile, and both handlers clear it,
// so a failed load can be tried again.
void MainOperacaoDiaria::openDetails(const DisplayRow &row)
{
    if (m_detailsLoading)
        return;
    const QString module = row.value(OpDiaLabel::module).toString();
    const std::optional<qint64> seconds = opDiaSortValue(row.value(OpDiaLabel::date));
    if (module.isEmpty() || !seconds) {
        showNotice(QStringLiteral("Não foi possível abrir os detalhes deste dia."));
        return;
    }
    // The lookup depends on the fleet read: until that has succeeded the index is empty and this
    // notice is what the user gets.
    const auto equipment = m_fleet.equipment.constFind(module);
    if (equipment == m_fleet.equipment.constEnd()) {
        showNotice(QStringLiteral("O módulo %1 não consta no histórico de módulos; os detalhes do dia não podem ser abertos.")
                       .arg(module));
        return;
    }
    DayDetailsInput input;
    input.isWide = m_isWide;
    input.row = row;
    input.equipment = *equipment;
    input.filters = *m_filters;
    input.synonyms = m_synonyms;
    // The seconds are turned into a day in local time: a value at midnight UTC belongs to the
    // previous day at UTC-3.
    const QDate day = QDateTime::fromSecsSinceEpoch(*seconds).date();
    // The key is built by dayKeyOf from a minimal record with module and seconds, instead of being
    // put together by hand, so its format stays defined in one place.
    const std::optional<QString> ref = dayKeyOf(qv::RecordMap{{QStringLiteral("TL"), module}, {QStringLiteral("DT"), *seconds}});
    for (const qv::Value &record : m_computed.dayIndex.value(ref.value_or(QString())).toList())
        input.dayRecords.append(record.toMap());
    m_detailsLoading = true;
    loadDayDetails(this, module, day, std::move(input))
        .then(this,
              [this](const DayDetailsInput &loaded) {
                  m_detailsLoading = false;
                  opDiariaDetails(this, loaded);
              },
              [this](const qv::Error &error) {
                  m_detailsLoading = false;
                  showNotice(QStringLiteral("Não foi possível ler os dados do dia: %1").arg(error.message));
              });
}
