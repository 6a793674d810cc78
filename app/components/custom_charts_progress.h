#pragma once

#include "functions/drovikaIoTFunctions/fun_main_opDia.h"
#include "functions/utils_functions_events.h"
#include "functions/work_bar_selection.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// What the owner hands the progress bar on every rebuild.
struct ProgressWorkedChartConfig
{
    qint64 windowStart = 0; // milliseconds since the epoch
    qint64 windowEnd = 0;   // milliseconds since the epoch
    QList<int> segmentKeys; // the run keys of drawnOperationBar, in order
    OperationBar operationBar;      // the runs a tap selects
    OperationBar drawnOperationBar; // the runs drawn
    WorkBarSelection selection;     // the selection in force, as the owner keeps it
    std::function<void(const WorkBarSelection &)> onWorkBarSelect;
    QList<EventMarker> eventMarkers;
};

// One module's engine runs over a time window: the run strip with an hour scale under it, event
// icons over the runs, the time under the pointer, runs that select their span when tapped and a
// window dragged along the scale. Every pick is reported through onWorkBarSelect; the bar shows the
// owner's selection when the owner hands it back. The drag window belongs to the bar and survives
// the owner's rebuilds (setConfig).
class ProgressWorkedChart : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressWorkedChart(const ProgressWorkedChartConfig &config, QWidget *parent = nullptr);

    // The owner's rebuild: new fields, same state.
    void setConfig(const ProgressWorkedChartConfig &config);
    const ProgressWorkedChartConfig &config() const { return m_config; }

    // The time at x of a bar `width` wide, "HH:mm" UTC.
    QString calculateTime(double x, double width) const;
    // Seconds since the epoch at x (fraction dropped).
    qint64 secondsAt(double x) const;

    void startDrag(double x);
    void updateDrag(double x);
    void endDrag();

    // State, and the bar's layout in logical pixels, for tests.
    std::optional<double> dragStartX() const { return m_dragStartX; }
    std::optional<double> dragEndX() const { return m_dragEndX; }
    std::optional<double> hoverX() const { return m_hoverX; }
    std::optional<QString> hoverTime() const { return m_hoverTime; }
    int hourCellCount() const;
    QStringList hourLabels() const;
    struct RunBlock
    {
        int key = 0;
        QRectF rect;
        bool interaction = false;
        bool selected = false;
        QString tooltip;
    };
    QList<RunBlock> runBlocks() const;
    QRectF eventIconRect(int index) const;
    QString eventTooltip(int index) const;
    // The drag window as drawn (never of negative width); empty when no drag window shows.
    QRectF dragWindowRect() const;

    static constexpr int kStripHeight = 30;
    static constexpr int kCellHeight = 10;
    static constexpr int kDragHeight = 20;
    static constexpr int kIconSize = 15;
    static constexpr int kIconTop = 8;

    QSize sizeHint() const override { return {400, 56}; }
    QSize minimumSizeHint() const override { return {80, 56}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    double xOf(qint64 ms) const;
    void report(const WorkBarSelection &selection);
    void tapRun(int index);
    WorkBarSelection dragSelection() const;

    ProgressWorkedChartConfig m_config;
    std::optional<double> m_dragStartX;
    std::optional<double> m_dragEndX;
    std::optional<double> m_hoverX;
    std::optional<QString> m_hoverTime;
    // Pointer state between press and release.
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    int m_pressedRun = -1;
};
