#pragma once

#include "screens/logTecnico/models/element_config.h"

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

// One element on the report page. Immutable: a move or resize puts a new record in the list, one
// that shares the element's settings object.
class DraggableWidget
{
public:
    DraggableWidget(const QPointF &position, const QSizeF &size, std::function<void()> onSnapToGrid,
                    ElementConfigPtr config, const QString &label, char32_t icon, const QSizeF &minSize)
        : m_position(position), m_size(size), m_onSnapToGrid(std::move(onSnapToGrid)), m_config(std::move(config)),
          m_label(label), m_icon(icon), m_minSize(minSize)
    {
    }

    // Top-left corner in edit-area pixels at the zoom factor in force when it was stored.
    QPointF position() const { return m_position; }
    // Page points, without zoom.
    QSizeF size() const { return m_size; }
    // Carried from record to record; snapping goes through the page editor's callback instead.
    const std::function<void()> &onSnapToGrid() const { return m_onSnapToGrid; }
    const ElementConfigPtr &config() const { return m_config; }
    // The catalogue label and icon (a code point of the icon font) of the element's kind.
    QString label() const { return m_label; }
    char32_t icon() const { return m_icon; }
    QSizeF minSize() const { return m_minSize; }

    // A new record with the given position and/or size, every other field (the settings object
    // included) the same.
    DraggableWidget copyWith(std::optional<QPointF> position, std::optional<QSizeF> size = {}) const
    {
        return DraggableWidget(position.value_or(m_position), size.value_or(m_size), m_onSnapToGrid, m_config, m_label,
                               m_icon, m_minSize);
    }

private:
    QPointF m_position;
    QSizeF m_size;
    std::function<void()> m_onSnapToGrid;
    ElementConfigPtr m_config;
    QString m_label;
    char32_t m_icon;
    QSizeF m_minSize;
};

// One section's elements in drawing order (later ones on top).
using ElementList = QList<DraggableWidget>;
