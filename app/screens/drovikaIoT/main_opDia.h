#pragma once

#include "components/register_table.h"
#include "functions/drovikaIoTFunctions/fun_main_opDia_rows.h"
#include "functions/filter_tables.h"
#include "functions/utils_functions_types.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QPointer>
#include <QWidget>

#include <functional>

class CarrosselCard;
class QLabel;
class QStackedWidget;
class QVBoxLayout;
class ReloadAfterReconnect;

// The consolidated daily operation (menu "Operação", "Consolidado"): one row per module and day, or
// per module and month, of the period in the shell's filter bar, with four charts over the rows
// shown, the register table with its exports and, per day, the day details dialog.
//
// The period's records are followed live; each emission runs the whole computation once on the
// thread pool (daily and monthly rows together). The month switch, the shell's filters and the
// search text only filter again what was computed.
class MainOperacaoDiaria : public QWidget
{
    Q_OBJECT
public:
    MainOperacaoDiaria(bool isWide, const QString &bid, FilterTablePtr filterTable,
                       std::function<void(const FilterUpdateMessage &)> onFilterUpdate,
                       const QString &filterPrefPrefix, const QString &searchQuery,
                       const EquipmentTypeSynonyms &synonyms, QWidget *parent = nullptr);
    ~MainOperacaoDiaria() override;

    // The start load and the first live query set.
    void start();
    // A rebuild of the shell: the live query set is kept unless the period or the site flag
    // changed; the rows are computed again when the chosen sites changed, else filtered again.
    void updateArgs(bool isWide, const QString &searchQuery);

    bool monthly() const { return m_monthly; }
    const QList<DisplayRow> &currentRows() const { return m_rows; }
    RegisterTableView *table() const { return m_table; }
    CarrosselCard *carousel() const { return m_carousel; }
    // A computation or a details load is under way.
    bool isBusy() const { return m_pendingComputations > 0 || m_detailsLoading; }
    // The last notice shown to the user (failed details load, failed auxiliary read).
    QString lastNotice() const { return m_lastNotice; }

signals:
    // The rows on view changed (after a computation or a filter step).
    void rowsChanged();

private:
    // The one-shot reads beside the live query set: fleet, regime, saved filters and fences.
    void loadAuxiliary();
    // Opens the live query set unless the one open serves the period and site flag; true when it
    // opened one.
    bool openLiveQuery();
    void onRecords(const qv::RecordMap &records);
    void onStreamError(const qv::Error &error);
    void recompute();
    void refilter();
    void rebuildCharts();
    void onTableAction(const TableActionMessage &message);
    void openDetails(const DisplayRow &row);
    void showNotice(const QString &text);
    qv::RecordMap siteChoice() const;
    RegisterTableFields tableFields() const;

    bool m_isWide;
    QString m_bid;
    FilterTablePtr m_filters;
    std::function<void(const FilterUpdateMessage &)> m_onFilterUpdate;
    QString m_filterPrefPrefix;
    QString m_searchQuery;
    EquipmentTypeSynonyms m_synonyms;

    ColumnSpecTable m_columns;
    ColumnHeaderTable m_headers;
    ModuleFleetIndex m_fleet;
    bool m_monthly = false;

    qv::StreamController<qv::RecordMap> m_controller;
    qv::StreamSubscription m_subscription;
    bool m_queryOpen = false;
    qint64 m_queryStart = 0;
    qint64 m_queryEnd = 0;
    bool m_queryWithSite = false;

    std::optional<qv::RecordMap> m_lastRecords;
    OpDiaComputation m_computed;
    // The site choice the newest computation was started with.
    qv::RecordMap m_computedSite;
    quint64 m_generation = 0;
    int m_pendingComputations = 0;
    bool m_detailsLoading = false;
    QList<DisplayRow> m_rows;
    QString m_lastNotice;
    bool m_filtersRestored = false;
    // Runs loadAuxiliary again once the server is back after one of its reads could not reach it.
    ReloadAfterReconnect *m_reload = nullptr;

    QVBoxLayout *m_layout = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_errorPanel = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QWidget *m_chartSlot = nullptr;
    CarrosselCard *m_carousel = nullptr;
    QWidget *m_gap = nullptr;
    RegisterTableView *m_table = nullptr;
};
