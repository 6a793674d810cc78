#pragma once

#include "components/custom_map.h"
#include "components/register_table.h"
#include "functions/database_read_win_live.h"
#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"
#include "functions/drovikaIoTFunctions/fun_main_opUltReg_fullscreen.h"
#include "screens/drovikaIoT/main_opUltReg_fullscreen.h"
#include "functions/filter_tables.h"
#include "screens/main_home.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QTimer;
class QVBoxLayout;
class ReloadAfterReconnect;

// What the home shell hands the latest-records dashboard on every build.
struct LatestRecordsFields
{
    bool spareFlag = false;
    bool isWide = true;
    QString bid;
    FullscreenFilterCallback onFullscreenFilter;
    EquipmentTypeSynonyms typeEquiSynonyms;
    FilterTablePtr filter;
    FilterUpdateCallback onFilterUpdate;
    QString filterPrefPrefix;
    QString searchQuery;

    static LatestRecordsFields fromArgs(const HomePageArgs &args);
};

// Everything one emission of the fleet feed is turned into, computed away from the UI thread.
struct LatestRecordsInput
{
    FleetFeed feed;
    qv::ValueList fences;
    WorkRegime regime;
    qv::ValueList efFormat;
    qv::ValueList maintPrevFormat;
    FilterTable filter;
    QString searchQuery;
    qint64 nowMs = 0;
};

struct LatestRecordsResult
{
    QList<DisplayRow> rows;
    QList<GeoLocRecord> markers;
    QList<qv::GeoPoint> cameraPoints;
    QList<qv::RecordMap> fleetEvents;
    QDateTime referenceTime;
    // The choices of the location and equipment-type filters, taken before filters and search.
    QStringList locationChoices;
    QStringList typeChoices;
    // Why the efficiency column has no figures (a day off, a journey not started yet); empty when
    // it has them.
    QString efficiencyNote;
};

// The dashboard's columns, in table order.
ColumnSpecTable latestRecordsColumns();
// One emission through the row rules, the filters and the search.
LatestRecordsResult computeLatestRecords(const LatestRecordsInput &input, const ColumnSpecTable &columns);
// Now when the period starts on today's local date, else the period's start.
QDateTime latestRecordsReferenceTime(qint64 periodStart, qint64 nowMs);

// The latest-records dashboard (page 0): every active module of the customer with the summary of its
// newest record, on the fleet map and in the "Lista de módulos ativos" table, live from the fleet
// feed of the period chosen in the shell.
class MainOperacaoUltimoRegistro : public QWidget
{
    Q_OBJECT
public:
    explicit MainOperacaoUltimoRegistro(LatestRecordsFields fields, QWidget *parent = nullptr);
    ~MainOperacaoUltimoRegistro() override;

    // A rebuild by the shell: new fields, the same state.
    void rebuild(LatestRecordsFields fields);

    const LatestRecordsResult &result() const { return m_result; }
    int fenceViewMode() const { return m_fenceViewMode; }
    const qv::ValueList &fenceList() const { return m_fenceList; }
    const WorkRegime &regime() const { return m_regime; }
    const qv::ValueList &efFormat() const { return m_efFormat; }
    const qv::ValueList &maintPrevFormat() const { return m_maintPrevFormat; }
    QDateTime referenceTime() const { return m_referenceTime; }
    // Null while an error panel is shown, but for the loss of the server: then the map and the
    // table wait hidden for its return.
    CustomMapView *mapView() const { return m_map; }
    RegisterTableView *table() const { return m_table; }
    // The panel shown in place of the content after a failed feed read, else null.
    QWidget *errorPanel() const { return m_errorPanel; }
    bool auxiliaryDone() const { return m_auxiliaryDone; }
    // The full-screen operations centre while it is open over the page, else null.
    MainOperacaoUltimoRegistroFullscreen *centre() const { return m_centre; }
    bool centreOpen() const { return m_centreOpen; }
    // The bundle the centre was (or will first be) given.
    const FullscreenBundle &latestBundle() const { return m_latestBundle; }
    // The full-screen button: reads the saved camera, then opens the centre over the page.
    void openCentre();
    int shownResults() const { return m_shownResults; }

    static constexpr int kRefreshMs = 600 * 1000;

    // Registers the page under code 0 of the home shell.
    static void registerPage();

signals:
    // A result of the feed has been laid out (or an error panel shown).
    void resultShown();
    // The centre has been opened over the page, and has closed again.
    void centreOpened();
    void centreClosed();
    // Every auxiliary load has ended, each with its outcome.
    void auxiliaryFinished();

private:
    void start();
    void openFeedIfNeeded();
    void build();
    void showResult(const LatestRecordsResult &result);
    void showError(const qv::Error &error);
    void getAuxiliaryQuery();
    void runLoadFilterList(std::function<void()> next);
    void updateDateTime();
    void onMapEvent(const MapEventMessage &message);
    void onTableAction(const TableActionMessage &message);
    void onCentreEvent(const qv::ValueList &message);
    void pushCentre(const qv::ValueList &savedCamera);
    void newCentreFeed();
    void setFenceViewMode(int mode);
    void sendChoices(int filterNumber, const QStringList &choices, std::optional<QStringList> &lastSent);
    FilterPeriod period() const;
    CustomMapViewConfig mapConfig() const;
    RegisterTableFields tableFields() const;
    void clearContent();
    void removeErrorPanel();

    LatestRecordsFields m_fields;
    ColumnSpecTable m_columns;
    ColumnHeaderTable m_headers;

    qv::RecordMap m_fenceMap;
    int m_fenceViewMode = FenceViewMode::Site;
    qv::ValueList m_fenceList;
    WorkRegime m_regime;
    qv::ValueList m_efFormat{70, 60};
    qv::ValueList m_maintPrevFormat{10, 5};
    QStringList m_identifications;
    QDateTime m_referenceTime;
    bool m_auxiliaryDone = false;
    bool m_filtersRestored = false;
    // Runs getAuxiliaryQuery again once the server is back after one of its reads could not reach it.
    ReloadAfterReconnect *m_reload = nullptr;

    // The open feed, the period and customer it was opened for, and its latest emission or error.
    std::optional<qv::StreamController<FleetFeed>> m_feedController;
    qv::StreamSubscription m_feedSubscription;
    FilterPeriod m_feedPeriod;
    QString m_feedKey;
    FleetFeed m_latest;
    std::optional<qv::Error> m_error;

    // Each computation carries its generation; an older one's result is dropped.
    quint64 m_generation = 0;
    LatestRecordsResult m_result;
    int m_shownResults = 0;
    // The choices last told to the shell; a result with the same choices sends nothing.
    std::optional<QStringList> m_sentLocations;
    std::optional<QStringList> m_sentTypes;

    // The centre's feed: one listener at a time; while none listens only the latest bundle is
    // kept, and it goes first to the next listener.
    bool m_centreOpen = false;
    qv::StreamController<FullscreenBundle> m_centreFeed;
    FullscreenBundle m_latestBundle;
    QPointer<MainOperacaoUltimoRegistroFullscreen> m_centre;

    QTimer *m_refresh = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_content;
    QPointer<CustomMapView> m_map;
    QPointer<RegisterTableView> m_table;
    QPointer<QWidget> m_errorPanel;
    // The error the panel stands for: a later, different error replaces it.
    QString m_errorShown;
};
