#pragma once

#include "components/custom_map.h"
#include "components/register_table.h"
#include "functions/drovikaIoTFunctions/fun_main_opLinhaTempo.h"
#include "functions/filter_tables.h"
#include "functions/utils_functions_types.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class CustomMapView;
class QStackedWidget;
class QVBoxLayout;
class ReloadAfterReconnect;
class TileProvider;

// The timeline (menu "Operação", "Linha do tempo"): what the equipment chosen in the filter bar did
// over the period, from the log of the module that served it, as a track on the fleet map and as a
// list of merged events with their exports.
//
// The log is followed live; each emission, and each change of the map's fence view or the search
// text, runs the whole computation once on the thread pool. The start loads (fences, the two
// module indexes, the saved filters) each run on their own: one that fails shows a notice and
// leaves the others' results in place.
class MainOperacaoLinhaTempo : public QWidget
{
    Q_OBJECT
public:
    // `tiles` null: the installation's tile servers.
    MainOperacaoLinhaTempo(bool isWide, const QString &bid, const EquipmentTypeSynonyms &synonyms,
                           FilterTablePtr filterTable, std::function<void(const FilterUpdateMessage &)> onFilterUpdate,
                           const QString &filterPrefPrefix, const QString &searchQuery, qint64 refreshStamp,
                           QWidget *parent = nullptr, TileProvider *tiles = nullptr);
    ~MainOperacaoLinhaTempo() override;

    // The start loads and the first live read.
    void start();
    // A rebuild of the shell: the live read is replaced when the period or the chosen equipment
    // changed; the rows are computed again for a new search text.
    void updateArgs(bool isWide, const QString &searchQuery, qint64 refreshStamp);

    const QList<DisplayRow> &currentRows() const { return m_view.rows; }
    const TimelineView &currentView() const { return m_view; }
    const FleetModuleIndex &fleetModuleIndex() const { return m_fleetModuleIndex; }
    // The module whose log the open read follows ("" for none).
    const QString &followedModule() const { return m_readModule; }
    int fenceViewMode() const { return m_fenceViewMode; }
    RegisterTableView *table() const { return m_table; }
    CustomMapView *mapView() const { return m_map; }
    // The panel shown in place of map and table after a failed read, else null.
    QWidget *errorPanel() const { return m_errorPanel; }
    // A start load or a computation is under way.
    bool isBusy() const { return m_awaitingRead || m_pendingLoads > 0 || m_pendingComputations > 0; }
    // The last notice shown to the user (a failed start load or computation).
    QString lastNotice() const { return m_lastNotice; }

signals:
    // New rows and track are on view, or an error panel is.
    void viewChanged();

private:
    // The one-shot reads beside the live read: fences, fleet, module history and saved filters.
    void loadAuxiliary();
    // Each ends by calling ended once.
    void loadFleetModuleIndex(std::function<void()> ended);
    void runLoadFilterList(std::function<void()> ended);
    void sendEquipmentChoices();
    void openLiveRead();
    void onRecords(const qv::RecordMap &records);
    void onStreamError(const qv::Error &error);
    void recompute();
    void onMapEvent(const qv::ValueList &message);
    void onTableAction(const TableActionMessage &message);
    void showNotice(const QString &text);
    void loadDone();
    QString chosenEquipment() const;
    CustomMapViewConfig mapConfig() const;
    RegisterTableFields tableFields() const;

    bool m_isWide;
    QString m_bid;
    EquipmentTypeSynonyms m_synonyms;
    FilterTablePtr m_filters;
    std::function<void(const FilterUpdateMessage &)> m_onFilterUpdate;
    QString m_filterPrefPrefix;
    QString m_searchQuery;
    qint64 m_refreshStamp;

    ColumnSpecTable m_columns;
    ColumnHeaderTable m_headers;
    FleetModuleIndex m_fleetModuleIndex;
    QStringList m_fleetIds;
    qv::RecordMap m_activeFences;
    qv::ValueList m_modeFences;
    bool m_wideMovement = true;
    int m_fenceViewMode = 0;

    qv::StreamController<qv::RecordMap> m_logFeed;
    qv::StreamSubscription m_subscription;
    bool m_readOpen = false;
    // The open read has not answered yet.
    bool m_awaitingRead = false;
    FilterPeriod m_readPeriod;
    QString m_readEquipment;
    QString m_readModule;
    FleetModuleIndex m_readIndex;

    std::optional<qv::RecordMap> m_records;
    TimelineView m_view;
    quint64 m_generation = 0;
    int m_pendingComputations = 0;
    int m_pendingLoads = 0;
    QString m_lastNotice;
    bool m_filtersRestored = false;
    // Runs loadAuxiliary again once the server is back after one of its reads could not reach it.
    ReloadAfterReconnect *m_reload = nullptr;

    TileProvider *m_tiles = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_errorPanel = nullptr;
    CustomMapView *m_map = nullptr;
    QWidget *m_gap = nullptr;
    RegisterTableView *m_table = nullptr;
};
