/*
 * Gathers one module's day through a chain of reads and shows it in a dialog with value cards, a
 * work bar and a map track. loadDayDetails fills a DayDetailsInput, and the dialog's constructor
 * derives the fences, classified track points and camera points from it before building its
 * widgets. After that, a tap on the bar or a change of fence view on the map stores the new state
 * and calls refresh, which hands complete new configurations to both widgets. The bar exists only
 * when the day has records; the map is created in every case.
 */
#include "screens/drovikaIoT/main_opDia_details.h"

#include "components/app_theme.h"
#include "components/custom_charts_progress.h"
#include "components/custom_elements_ui_cards.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_messages_ui.h"
#include "functions/database_read_default.h"
#include "functions/drovikaIoTFunctions/fun_main_opDia.h"
#include "functions/drovikaIoTFunctions/fun_main_opDia_rows.h"
#include "functions/drovikaIoTFunctions/fun_main_opLinhaTempo.h"
#include "functions/utils_functions_geo.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

const QString kDT = QStringLiteral("DT");
const QString kTypeEqui = QStringLiteral("typeEqui");

// Cuts at the first ';' only, so "a;b;c" gives "b;c". Text without a ';' comes back whole.
QString displayPart(const qv::Value &cell)
{
    const QString text = cell.isString() ? cell.toString() : cell.displayText();
    const qsizetype at = text.indexOf(u';');
    return at < 0 ? text : text.mid(at + 1);
}

QLabel *textLabel(const QString &text, int pointSize, bool bold)
{
    auto *label = new QLabel(text);
    // With QLabel's automatic format, a record value that looks like HTML would be rendered as
    // markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

int windowWidthOf(QWidget *context)
{
    QWidget *window = context ? context->window() : nullptr;
    // Without a window to measure, 1200 counts as wide against the 820 limit used by the dialog.
    return window ? window->width() : 1200;
}

} // namespace

qv::Future<DayDetailsInput> loadDayDetails(QObject *ctx, const QString &module, const QDate &day, DayDetailsInput input)
{
    // Shared by the nested callbacks below: each one captures the pointer by value, so the promise
    // and the half-filled input outlive this function until the chain ends.
    struct Sequence
    {
        qv::Promise<DayDetailsInput> promise;
        DayDetailsInput input;
        qv::RecordMap proximity;
    };
    auto s = std::make_shared<Sequence>();
    s->input = std::move(input);
    // startOfDay gives the first valid local moment, which is not 00:00 where a clock change skips
    // midnight. On a plain 24-hour day the two bounds lie 86,340,000 ms apart.
    const qint64 start = day.startOfDay().toMSecsSinceEpoch();
    const qint64 end = QDateTime(day, QTime(23, 59)).toMSecsSinceEpoch();
    // Given to every read, because an inner future is not returned to the outer one and its error
    // would otherwise never reach the promise.
    const auto fail = [s](const qv::Error &error) { s->promise.reject(error); };
    DrovikaIoTRead().getOnceLogDataByKey(module, start, end).then(ctx, [=](const qv::RecordMap &log) {
        s->input.dayLog = log;
        DrovikaIoTRead().getActiveFence().then(ctx, [=](const qv::RecordMap &fences) {
            s->input.activeFences = fences;
            DrovikaIoTRead().getModuleData(module).then(ctx, [=](const qv::RecordMap &moduleRecord) {
                // Keyed by module id, the form in which refresh passes it on together with the
                // same id.
                s->input.modules = qv::RecordMap{{module, moduleRecord}};
                DrovikaIoTRead().getPresenceModuleFilterModule(start, end, module).then(ctx, [=](const qv::RecordMap &near) {
                    // Held back until the fence events arrive, since formatIconEvent builds the
                    // markers from both maps at once.
                    s->proximity = near;
                    DrovikaIoTRead().getFenceEventsFilterModule(start, end, module).then(ctx, [=](const qv::RecordMap &events) {
                        s->input.markers = formatIconEvent(s->proximity, events, module);
                        s->promise.resolve(s->input);
                    }, fail);
                }, fail);
            }, fail);
        }, fail);
    }, fail);
    return s->promise.future();
}

DayDetailsDialog::DayDetailsDialog(QWidget *context, DayDetailsInput input, TileProvider *tiles)
    : CardDialog(context, false), m_input(std::move(input))
{
    // The parameter has been moved from at this point, so everything below has to read m_input.
    m_cardData = formatCardData(m_input.row);
    // The track points are classified once, against the Site fences set here. onMapEvent later
    // replaces m_modeFences for drawing without classifying again, so the fences must be ready
    // before eventGenAnalisys runs.
    m_fenceViewMode = FenceViewMode::Site;
    m_modeFences = normalizeGeoJSON(m_input.activeFences, m_fenceViewMode);

    QList<qv::RecordMap> records = convertMapToList(m_input.dayLog);
    // Puts the records in DT order before they are classified; the stable sort leaves records with
    // an equal DT in the order the list had them.
    std::stable_sort(records.begin(), records.end(), [](const qv::RecordMap &a, const qv::RecordMap &b) {
        return a.value(kDT).toInt() < b.value(kDT).toInt();
    });
    // The track is drawn from the classified points: fence exit records are no track points.
    m_trackMarkers = eventGenAnalisys(records, m_modeFences, true);
    // Points without a position stay in m_trackMarkers but enter neither of the other two lists.
    for (const TrackPoint &point : m_trackMarkers) {
        if (const std::optional<qv::GeoPoint> position = trackPosition(point)) {
            m_cameraPoints.append(*position);
            m_trackRecords.append(point);
        }
    }
    // With no positioned point the camera frames the fences instead, while m_trackRecords stays
    // empty.
    if (m_cameraPoints.isEmpty())
        m_cameraPoints = fenceVertexPoints(m_modeFences);

    const int width = windowWidthOf(context);
    // Measured once: a 900 px window gives the fleet id 35 points, an 800 px one 25, and later
    // resizing does not change it.
    const bool wide = width >= 820;
    setWidthRule(WidthRule::Register);
    setScrollBarsShown(m_input.isWide);

    // "Voltar" stays on screen while the day's cards, bar and map scroll under it.
    QLayout *head = headerArea()->layout();
    head->setContentsMargins(10, 10, 10, 0);
    head->addWidget(new HeaderModalRegisterForm());
    head->addWidget(new SimpleHorizontalDivider);
    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(10, 0, 10, 10);

    auto *identity = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->addWidget(textLabel(m_input.row.value(OpDiaLabel::fleetid).toString(), wide ? 35 : 25, true));
    texts->addWidget(textLabel(displayPart(m_input.row.value(OpDiaLabel::date)).replace(u'\n', u' '), 14, false));
    texts->addWidget(textLabel(m_input.row.value(OpDiaLabel::module).toString(), 14, false));
    identity->addLayout(texts, 1);
    const QString type = m_input.equipment.value(kTypeEqui).toString();
    if (!type.isEmpty())
        identity->addWidget(new SvgIconLoader(QStringLiteral("assets/images/equip_icon"),
                                              parseStandardTypeEqui(m_input.synonyms, type), 80, AppTheme::primary));
    layout->addLayout(identity);
    layout->addWidget(new SimpleHorizontalDivider);
    layout->addWidget(new CardsPageView(width, m_cardData));
    layout->addWidget(new SimpleHorizontalDivider);
    layout->addWidget(new SessionTitle(QStringLiteral("Progresso da operação")));
    if (m_input.dayRecords.isEmpty()) {
        layout->addWidget(new NoData);
    } else {
        ProgressWorkedChartConfig barConfig;
        // Starts with a default configuration; the refresh at the end of the constructor fills it.
        // Without day records m_bar stays null, which refresh checks for.
        m_bar = new ProgressWorkedChart(barConfig);
        layout->addWidget(m_bar);
    }
    layout->addWidget(new SessionTitle(QStringLiteral("Rastro de posições")));
    m_map = new CustomMapView(mapConfig(), nullptr, tiles);
    layout->addWidget(m_map);
    refresh();
}

CustomMapViewConfig DayDetailsDialog::mapConfig() const
{
    CustomMapViewConfig config;
    config.spareFlag = false;
    config.cameraPoints = m_cameraPoints;
    config.mapHeight = 500;
    config.trackRecords = m_trackRecords;
    config.trackMarkers = m_trackMarkers;
    config.fences = m_modeFences;
    config.trackMode = true;
    // The pointer becomes null when the dialog is destroyed, so a late map event does nothing. The
    // cast is needed because the handler changes the dialog.
    QPointer<DayDetailsDialog> self(const_cast<DayDetailsDialog *>(this));
    config.onMapEvent = [self](const MapEventMessage &message) {
        if (self)
            self->onMapEvent(message);
    };
    config.showProgressButton = false;
    config.workBarSelection = m_selection;
    config.filter = m_input.filters;
    config.typeEquiSynonyms = m_input.synonyms;
    return config;
}

void DayDetailsDialog::refresh()
{
    if (m_bar) {
        const QString module = m_input.row.value(OpDiaLabel::module).toString();
        // Two bars of the same inputs: the one drawn and the one a tap selects from.
        const OperationBar bar = formatListForOperatonBar(m_input.dayRecords, m_input.modules, module);
        const OperationBar drawn = formatListForOperatonBar(m_input.dayRecords, m_input.modules, module);
        ProgressWorkedChartConfig config;
        // The axis runs from the bar's own first to last time, not over the whole calendar day.
        config.windowStart = onlyMinuteFirstTimeTimestamp(bar.firstTime * 1000);
        config.windowEnd = onlyMinuteLastTimeTimestamp(bar.lastTime * 1000);
        // Taken from the same object that is handed over as the drawn bar, so keys and segments
        // belong together.
        config.segmentKeys = drawn.segmentKeys();
        config.operationBar = bar;
        config.drawnOperationBar = drawn;
        config.selection = m_selection;
        QPointer<DayDetailsDialog> self(this);
        config.onWorkBarSelect = [self](const WorkBarSelection &selection) {
            if (self)
                self->onWorkBarSelect(selection);
        };
        config.eventMarkers = m_input.markers;
        m_bar->setConfig(config);
    }
    m_map->rebuild(mapConfig());
}

void DayDetailsDialog::onMapEvent(const MapEventMessage &message)
{
    const qv::Value &mode = message.value(1);
    // A message whose item 1 is not a number leaves the current fence view alone.
    if (!mode.isNumber())
        return;
    m_fenceViewMode = int(mode.toInt());
    // Derived from the untouched input fences rather than the previous mode's result, so views can
    // be switched back and forth without loss.
    m_modeFences = normalizeGeoJSON(m_input.activeFences, m_fenceViewMode);
    refresh();
}

void DayDetailsDialog::onWorkBarSelect(const WorkBarSelection &selection)
{
    // Both configurations carry m_selection, so one refresh keeps the bar and the track in step.
    m_selection = selection;
    refresh();
}

DayDetailsDialog *opDiariaDetails(QWidget *context, const DayDetailsInput &input)
{
    auto *dialog = new DayDetailsDialog(context, input);
    (void)dialog->openModal();
    return dialog;
}
