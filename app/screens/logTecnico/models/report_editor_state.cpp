/*
 * Holds the element lists of the three page sections and applies moves and resizes to the one
 * being edited. An index from a view is checked against the list the editing mode selects, the
 * record there is replaced by a snapped copy, and changed() has the views rebuild. The same index
 * names another element once the mode changes, so the mode must be set before an index is passed
 * in.
 */
#include "report_editor_state.h"

#include <cmath>

ReportEditorState::ReportEditorState(QObject *parent) : QObject(parent) {}

ReportEditorState *ReportEditorState::find(const QObject *object)
{
    for (const QObject *o = object; o; o = o->parent()) {
        if (auto *self = qobject_cast<ReportEditorState *>(const_cast<QObject *>(o)))
            return self;
        // Direct children only: a state held deeper in another branch is not offered to this
        // object.
        if (auto *held = o->findChild<ReportEditorState *>(QString(), Qt::FindDirectChildrenOnly))
            return held;
    }
    return nullptr;
}

ElementList &ReportEditorState::currentElements()
{
    if (m_editingMode == QLatin1String("header"))
        return m_headerElements;
    if (m_editingMode == QLatin1String("footer"))
        return m_footerElements;
    return m_bodyElements;
}

void ReportEditorState::updateEditingMode(const QString &section)
{
    m_editingMode = section;
    emit changed();
}

// With the grid at 20, 49 gives 2.45 and goes to 40, while 50 gives 2.5 and goes to 60.
double ReportEditorState::snap(double v) const
{
    // A value that is not a finite number has no nearest multiple; it is left as it is.
    if (!std::isfinite(v))
        return v;
    // std::round takes halves away from zero (2.5 to 3, -0.5 to -1).
    return std::round(v / m_gridSize) * m_gridSize;
}

QPointF ReportEditorState::snapToGrid(const QPointF &point) const
{
    return QPointF(snap(point.x()), snap(point.y()));
}

QSizeF ReportEditorState::snapSizeToGrid(const QSizeF &size) const
{
    return QSizeF(snap(size.width()), snap(size.height()));
}

bool ReportEditorState::isCurrentIndex(qsizetype index)
{
    return index >= 0 && index < currentElements().size();
}

void ReportEditorState::snapElementToGrid(qsizetype index)
{
    if (!isCurrentIndex(index))
        return;
    ElementList &list = currentElements();
    const DraggableWidget &element = list.at(index);
    list.replace(index, element.copyWith(snapToGrid(element.position()), snapSizeToGrid(element.size())));
    emit changed();
}

void ReportEditorState::updateElementPosition(qsizetype index, const QPointF &point)
{
    if (!isCurrentIndex(index))
        return;
    ElementList &list = currentElements();
    list.replace(index, list.at(index).copyWith(snapToGrid(point)));
    emit changed();
}

void ReportEditorState::updateElementSize(qsizetype index, const QSizeF &size)
{
    if (!isCurrentIndex(index))
        return;
    ElementList &list = currentElements();
    const DraggableWidget &element = list.at(index);
    // For a 50 x 30 minimum, a request of 10 x 45 is raised to 50 x 45 and then snapped to 60 x
    // 40.
    const QSizeF raised(std::max(size.width(), element.minSize().width()),
                        std::max(size.height(), element.minSize().height()));
    list.replace(index, element.copyWith(std::nullopt, snapSizeToGrid(raised)));
    emit changed();
}
