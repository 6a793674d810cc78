#pragma once

#include "screens/logTecnico/models/draggable_widget.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

// The report editor's layout model: the section being edited and the element lists of the page's
// header, body and footer. It lives for the whole run and is saved nowhere. Every operation that
// changes it emits changed() once, at its end; views that show it rebuild then.
class ReportEditorState : public QObject
{
    Q_OBJECT
public:
    explicit ReportEditorState(QObject *parent = nullptr);

    // The state offered to the views below `widget`: the one held by the nearest ancestor (or the
    // object itself) among its direct children; null when no ancestor holds one.
    static ReportEditorState *find(const QObject *object);

    QString editingMode() const { return m_editingMode; }
    double gridSize() const { return m_gridSize; }

    // The zoom factor the stored positions were taken at (1 until a page editor lays the page out).
    // The page editor rescales the positions when its zoom factor differs, so every element keeps its
    // place on the page through window resizing, orientation changes and new visits.
    double &positionScale() { return m_positionScale; }

    // The list objects are made once and never replaced: the page editor keeps references to them
    // and adds, removes and replaces records in place.
    ElementList &headerElements() { return m_headerElements; }
    ElementList &bodyElements() { return m_bodyElements; }
    ElementList &footerElements() { return m_footerElements; }
    const ElementList &headerElements() const { return m_headerElements; }
    const ElementList &bodyElements() const { return m_bodyElements; }
    const ElementList &footerElements() const { return m_footerElements; }
    // The list of the section being edited: header, footer, else the body (any other mode too).
    ElementList &currentElements();

    void updateEditingMode(const QString &section);

    // Each coordinate to the nearest multiple of the grid, halves away from zero.
    QPointF snapToGrid(const QPointF &point) const;
    QSizeF snapSizeToGrid(const QSizeF &size) const;

    // The index names an element of the current list; any other index changes nothing.
    void snapElementToGrid(qsizetype index);
    void updateElementPosition(qsizetype index, const QPointF &point);
    // Raised to the element's minimum size first, then snapped (which may bring it below the minimum).
    void updateElementSize(qsizetype index, const QSizeF &size);

    // Lets a view that changed the lists in place (drop, delete, duplicate) have every listener
    // rebuild.
    void notifyListeners() { emit changed(); }

signals:
    void changed();

private:
    double snap(double v) const;
    bool isCurrentIndex(qsizetype index);

    QString m_editingMode = QStringLiteral("body");
    ElementList m_headerElements;
    ElementList m_bodyElements;
    ElementList m_footerElements;
    double m_gridSize = 20.0;
    double m_positionScale = 1.0;
};
