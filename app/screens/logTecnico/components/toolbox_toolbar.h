#pragma once

#include "screens/logTecnico/components/elements_builder.h"
#include "screens/logTecnico/log_functions/toolbox_data.h"
#include "screens/logTecnico/models/element_config.h"

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

// What a palette tile carries while it is dragged: the settings, label, icon, default size and
// minimum size of the element to create. The page editor copies the settings on drop.
class ToolDragData : public QMimeData
{
    Q_OBJECT
public:
    static const QString mimeType;

    ToolDragData(ElementConfigPtr config, const QString &label, char32_t icon, const QSizeF &size,
                 const QSizeF &minSize);

    ElementConfigPtr config;
    QString label;
    char32_t icon;
    QSizeF size;
    QSizeF minSize;
    // Where the pointer holds the drag image: the drop takes the image's top-left corner, not the
    // pointer, as the element's place.
    QPoint hotSpot;
};

// The tile of one tool: its icon over its label, on the palette's dark tiles.
class ToolBoxButton : public QWidget
{
    Q_OBJECT
public:
    ToolBoxButton(const QString &label, char32_t icon, const QString &type, QWidget *parent = nullptr);
};

// A tile that is a drag source for one tool. The settings object is shared by every drag from the
// tile until the palette draws its groups again.
class DraggableToolItem : public QWidget
{
    Q_OBJECT
public:
    DraggableToolItem(ElementConfigPtr config, char32_t icon, const QString &label, const QSizeF &size,
                      const QSizeF &minSize, QWidget *parent = nullptr);

    const ElementConfigPtr &config() const { return m_config; }
    // The drag's payload and the image that follows the pointer (the element at zoom 1.5).
    ToolDragData *dragData() const;
    QPixmap dragImage() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    ElementConfigPtr m_config;
    char32_t m_icon;
    QString m_label;
    QSizeF m_size;
    QSizeF m_minSize;
    ElementsBuilder m_builder;
    std::optional<QPoint> m_pressAt;
};

// The tool palette: a column 200 wide beside the page editor with one group of the catalogue open
// at a time. Every palette loads the catalogue anew.
class ToolboxToolBar : public QWidget
{
    Q_OBJECT
public:
    explicit ToolboxToolBar(double height, QWidget *parent = nullptr);

    // The open flag of each group; empty until the first catalogue arrives.
    const QList<bool> &expansionFlags() const { return m_flags; }
    void updateExpansionState(int count);
    // Only `index` open; -1 closes every group.
    void toggleExpansion(int index, int count);

    // The catalogue on view (empty before it arrives).
    const ToolCatalogue &catalogue() const { return m_catalogue; }
    bool isLoading() const { return m_loading; }
    // As tall as the height it was built with (the window's); the row it stands in may give it less.
    QSize sizeHint() const override;

signals:
    // The catalogue arrived and the groups are on view.
    void loaded();

private:
    QWidget *toolbarWidget();
    void loadToolBox();
    void showCatalogue(const ToolCatalogue &catalogue);
    void drawGroups();

    double m_height = 0;
    ToolboxData m_data;
    QList<bool> m_flags;
    ToolCatalogue m_catalogue;
    bool m_loading = true;
    QVBoxLayout *m_body = nullptr;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_groupList;
};
