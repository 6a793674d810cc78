#pragma once

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_map_fullscreen.h"
#include "functions/drovikaIoTFunctions/fun_main_opUltReg_fullscreen.h"
#include "functions/filter_tables.h"

#include <qv/async.h>

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;
class QToolButton;
class QVBoxLayout;
class TagInputWidget;

// What the dashboard hands the centre when it opens it.
struct FullscreenCentreFields
{
    bool spareFlag = true;
    bool spareFlag2 = false;
    qv::ValueList efThresholds{70, 60};
    // One listener: the centre. The dashboard adds a bundle after each computation of its rows.
    qv::StreamController<FullscreenBundle> bundleStream;
    // ["switchFenceView", mode], ["updateFullscreenFilter", value, number, type] and
    // ["removeFullscreenFilter", number].
    std::function<void(const qv::ValueList &)> onFullscreenEvent;
    qv::ValueList savedCamera;
    EquipmentTypeSynonyms typeEquiSynonyms;
    // The dashboard's filter table, the one the home shell owns and changes.
    FilterTablePtr filter;
};

// One module's card in the centre's groups.
class CentreCard : public QFrame
{
    Q_OBJECT
public:
    CentreCard(const DisplayRow &row, const CentreCardLook &look, bool selected, const EquipmentTypeSynonyms &synonyms,
               QWidget *parent = nullptr);

    const DisplayRow &row() const { return m_row; }
    const CentreCardLook &look() const { return m_look; }
    bool isSelected() const { return m_selected; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    DisplayRow m_row;
    CentreCardLook m_look;
    bool m_selected = false;
    QImage m_icon;
};

// The dialog that changes one of the dashboard's filters from the centre: a day for the period, tags
// for a list. "Filtrar" hands the change to the dashboard; "Sair" leaves it as it was.
class FullscreenFilterDialog : public CardDialog
{
    Q_OBJECT
public:
    FullscreenFilterDialog(const QString &type, const FilterSpec &spec, int filterNumber,
                           std::function<void(const qv::ValueList &)> send, QWidget *context);

    QLineEdit *dateField() const { return m_date; }
    TagInputWidget *tagField() const { return m_tags; }
    QPushButton *applyButton() const { return m_apply; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pickDate();
    void confirm();
    void updateApply();

    QString m_type;
    int m_filterNumber = 0;
    std::function<void(const qv::ValueList &)> m_send;
    QLineEdit *m_date = nullptr;
    TagInputWidget *m_tags = nullptr;
    QPushButton *m_apply = nullptr;
    QStringList m_chosen;
    bool m_picking = false;
};

// The full-screen operations centre: the fleet map, the dashboard's modules as groups of cards and
// the feed of the period's events and preventive alerts, over the whole screen. It keeps no feed of
// its own: the dashboard hands it a bundle after each computation of its rows. The only read is
// the day of a module whose detail is opened.
class MainOperacaoUltimoRegistroFullscreen : public QWidget
{
    Q_OBJECT
public:
    explicit MainOperacaoUltimoRegistroFullscreen(FullscreenCentreFields fields, QWidget *parent = nullptr,
                                                  TileProvider *tiles = nullptr);
    ~MainOperacaoUltimoRegistroFullscreen() override;

    // State, for tests and the gallery.
    bool hasBundle() const { return m_bundle.has_value(); }
    bool detailOn() const { return m_detailOn; }
    const QString &moduleKey() const { return m_moduleKey; }
    int selectedGroup() const { return m_selectedGroup; }
    int selectedCard() const { return m_selectedCard; }
    int groupingMode() const { return m_groupingMode; }
    int fenceViewMode() const { return m_fenceViewMode; }
    const CentreGroups &groups() const { return m_groups; }
    const QList<FeedEntry> &feedEntries() const { return m_feedEntries; }
    const WorkBarSelection &workBarSelection() const { return m_workBarSelection; }
    const QList<TrackPoint> &trackRecords() const { return m_trackRecords; }
    const QList<qv::GeoPoint> &cameraPoints() const { return m_cameraPoints; }
    CustomMapViewForFullscreen *mapView() const { return m_map; }
    QList<CentreCard *> cards() const;
    QListWidget *feedList() const { return m_feed; }
    QToolButton *filterButton() const { return m_filterButton; }
    QToolButton *groupingButton() const { return m_groupingButton; }
    QToolButton *exitButton() const { return m_exitButton; }

    void formatListEquipament();
    void resetPositionMap();
    void showFilterInterfaceFullScreen(const QString &type, const FilterSpec &spec, int filterNumber);
    // A tap on the card at a group index (display order) and a position in the group.
    void tapCard(int groupIndex, int position);
    void setGroupingMode(int mode);

    static const QString kTitle;

signals:
    // After each rebuild of the groups, the feed and the map.
    void rebuilt();
    // The day read of an opened detail has come back (or failed).
    void dayLoaded();
    // The exit button was pressed: full-screen mode is off and the page closes with "Cancel".
    void closed(const QString &result);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onBundle(const FullscreenBundle &bundle);
    void onMapEvent(const MapEventMessage &message);
    void toggleDetail(int groupIndex, int position);
    void openDetail();
    void closeDetail();
    void build();
    // In dynamic mode, once after opening: the fleet is framed right after the first positioning.
    void frameOnOpening(FullscreenCamera::Move move);
    void buildGroups();
    void buildFeed();
    void buildFilterMenu();
    CustomMapViewForFullscreenConfig mapConfig();
    void send(const qv::ValueList &message) const;
    void setFullScreen(bool on);
    void leave();

    FullscreenCentreFields m_fields;
    TileProvider *m_tiles = nullptr;
    qv::StreamSubscription m_subscription;

    std::optional<FullscreenBundle> m_bundle;
    WorkBarSelection m_workBarSelection;
    QList<TrackPoint> m_trackMarkers;
    bool m_detailOn = false;
    int m_selectedCard = 0;
    int m_selectedGroup = 0;
    QList<FeedEntry> m_feedEntries;
    QList<qv::RecordMap> m_fleetEvents;
    int m_groupingMode = CentreGrouping::None;
    QList<TrackPoint> m_trackRecords;
    CentreGroups m_groups;
    int m_fenceViewMode = FenceViewMode::Site;
    qv::ValueList m_fences;
    QString m_moduleKey;
    QList<qv::GeoPoint> m_cameraPoints;
    // Each day read carries the number it was started with; an answer for an older one (the
    // detail was closed or another module chosen since) is dropped.
    int m_dayRead = 0;
    bool m_enteredFullScreen = false;
    // The dynamic camera has framed the fleet since the centre opened.
    bool m_framedOnOpening = false;

    QVBoxLayout *m_mapColumn = nullptr;
    QPointer<CustomMapViewForFullscreen> m_map;
    QWidget *m_groupsBody = nullptr;
    QList<QPointer<CentreCard>> m_cards;
    QListWidget *m_feed = nullptr;
    QToolButton *m_filterButton = nullptr;
    QToolButton *m_groupingButton = nullptr;
    QToolButton *m_exitButton = nullptr;
};
