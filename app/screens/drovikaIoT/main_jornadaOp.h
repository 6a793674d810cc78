#pragma once

#include "components/register_table.h"
#include "functions/drovikaIoTFunctions/fun_main_jornadaOp.h"
#include "functions/filter_tables.h"
#include "functions/utils_functions_types.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;
class ReloadAfterReconnect;

// The operating journey (menu "Operação", "Jornada Operacional"): per equipment and day of the
// period, the "Operando" and "Disponível" segments against the customer's standard work regime and
// journey option, with the day details of a row and the exports. The table's switch tells sites or
// operation areas in the fence column; "Operação" reads the period again without site events.
//
// The period's engine records (and site events) are followed live; each emission, each change of
// the shell's filters or search text and the arrival of the regime or the option run the whole
// computation once on the thread pool.
class JornadaOperacional : public QWidget
{
    Q_OBJECT
public:
    JornadaOperacional(bool isWide, const QString &bid, const EquipmentTypeSynonyms &synonyms,
                       FilterTablePtr filterTable, std::function<void(const FilterUpdateMessage &)> onFilterUpdate,
                       const QString &searchQuery, QWidget *parent = nullptr);
    ~JornadaOperacional() override;

    // The start loads and the first live read.
    void start();
    // A rebuild of the shell: the live read is replaced when the period changed; the rows are
    // computed again.
    void updateArgs(bool isWide, const QString &searchQuery);

    const QList<DisplayRow> &currentRows() const { return m_rows; }
    bool siteMode() const { return m_siteMode; }
    qint64 evDisp() const { return m_evDisp; }
    RegisterTableView *table() const { return m_table; }
    QWidget *errorPanel() const { return m_errorPanel; }
    // A start load, a computation or a day-details load is under way.
    bool isBusy() const { return m_awaitingRead || m_pendingLoads > 0 || m_pendingComputations > 0 || m_detailsLoading; }
    // The last notice shown to the user.
    QString lastNotice() const { return m_lastNotice; }

signals:
    // New rows are on view, or an error panel is.
    void rowsChanged();

private:
    // The one-shot reads beside the live read: the regime and the journey option.
    void loadAuxiliary();
    void openLiveRead();
    void onRecords(const qv::RecordMap &records);
    void onStreamError(const qv::Error &error);
    void recompute();
    void updateFilterList(const QList<QStringList> &choices);
    void onTableAction(const TableActionMessage &message);
    void openDetails(const DisplayRow &row);
    void showNotice(const QString &text);
    void loadDone();
    RegisterTableFields tableFields() const;

    bool m_isWide;
    QString m_bid;
    EquipmentTypeSynonyms m_synonyms;
    FilterTablePtr m_filters;
    std::function<void(const FilterUpdateMessage &)> m_onFilterUpdate;
    QString m_searchQuery;

    ColumnSpecTable m_columns;
    ColumnHeaderTable m_headers;
    bool m_siteMode = true;
    qint64 m_evDisp = kEvDispRegime;

    qv::StreamController<qv::RecordMap> m_controller;
    qv::StreamSubscription m_subscription;
    bool m_readOpen = false;
    // The open read has not answered yet.
    bool m_awaitingRead = false;
    FilterPeriod m_readPeriod;
    bool m_readSiteMode = true;

    std::optional<qv::RecordMap> m_records;
    QList<DisplayRow> m_rows;
    std::optional<QList<QStringList>> m_sentChoices;
    quint64 m_generation = 0;
    int m_pendingComputations = 0;
    int m_pendingLoads = 0;
    bool m_detailsLoading = false;
    QString m_lastNotice;
    // Runs loadAuxiliary again once the server is back after one of its reads could not reach it.
    ReloadAfterReconnect *m_reload = nullptr;

    QStackedWidget *m_body = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_errorPanel = nullptr;
    RegisterTableView *m_table = nullptr;
};
