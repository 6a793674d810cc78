#pragma once

#include "screens/logTecnico/models/draggable_widget.h"

#include <QLabel>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>

// Code points of the icon font the element drawings use.
namespace ElementSymbol {
inline constexpr char32_t signature = 0xE746;
inline constexpr char32_t image = 0xE3F4;
inline constexpr char32_t brokenImage = 0xE3AD;
inline constexpr char32_t photoLibrary = 0xE432;
inline constexpr char32_t radioChecked = 0xE836;
inline constexpr char32_t checkBoxBlank = 0xE835;
} // namespace ElementSymbol

// The columns of a table element as the editor draws them, in the order of its list.
struct EditorTableColumns
{
    QStringList labels;
    QList<bool> numeric;
    // The spacer and "SubTotal" rows follow the two empty rows.
    bool subtotalRow = false;
};
EditorTableColumns editorTableColumns(const ElementConfig &config);

// One line of text in a fixed style that ends in an ellipsis when its box is too narrow.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    ElidedLabel(const QString &text, const QFont &font, QWidget *parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Draws the elements of the report page in the editor at a zoom factor, the image that follows the
// pointer while one is dragged, and the strips that resize one. The page editor owns one; so does
// each tool of the palette. The two values of a resize drag live here while the drag lasts.
class ElementsBuilder
{
public:
    using SizeCallback = std::function<void(qsizetype index, const QSizeF &size)>;
    using SnapCallback = std::function<void(qsizetype index)>;

    // The drawing of the element's kind; the caller gives it a box of size × zoom, which clips it.
    QWidget *buildElementType(const DraggableWidget &element, double zoom, QWidget *parent = nullptr) const;

    QWidget *buildTextElement(const DraggableWidget &element, double zoom, QWidget *parent) const;
    QWidget *buildLayoutTextElement(const DraggableWidget &element, double zoom, QWidget *parent) const;
    QWidget *buildSignatureElement(const DraggableWidget &element, double zoom, QWidget *parent) const;
    QWidget *buildImageElement(const DraggableWidget &element, double zoom, QWidget *parent) const;
    QWidget *buildListElement(const DraggableWidget &element, double zoom, QWidget *parent) const;
    QWidget *renderTableForEditing(const DraggableWidget &element, double zoom, QWidget *parent) const;

    // A box of size × zoom filled with translucent blue over the element's drawing.
    QWidget *buildDraggableFeedback(const DraggableWidget &element, double zoom, QWidget *parent = nullptr) const;

    // Three transparent strips over `outerBox` (the element's box, dotted border included): right
    // edge (width), bottom edge (height) and bottom-right corner (both). They follow the box's size.
    // Each pointer move proposes initialSize + travel / zoom to onSize; the drag's end calls onSnap.
    QList<QWidget *> buildResizeHandle(qsizetype index, const DraggableWidget &element, SizeCallback onSize,
                                       SnapCallback onSnap, double zoom, QWidget *outerBox);
    // Points strips of buildResizeHandle at a newer record of their element (its index and size) when
    // the page redraws the element in place, so that a resize drag in progress goes on.
    static void updateResizeHandle(const QList<QWidget *> &strips, qsizetype index, const QSizeF &size, double zoom);

    // Set when a resize drag starts: the pointer (global coordinates) and the element's size.
    QPointF initialPointerPosition;
    QSizeF initialSize;
};
