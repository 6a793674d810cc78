#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class MaterialIconLabel;

// A header with a title and an arrow over children shown only while expanded. The open state
// belongs to the owner: a click asks it to expand or collapse and the owner sets the flag back.
class ControlledExpansionTile : public QWidget
{
    Q_OBJECT
public:
    ControlledExpansionTile(bool expanded, const QString &title, const QList<QWidget *> &children,
                            std::function<void()> onExpand, std::function<void()> onCollapse,
                            const QMargins &headerInset = QMargins(5, 6, 5, 6),
                            const QFont &titleFont = QFont(), const QColor &titleColor = QColor::fromRgba(0xFF9E9E9E),
                            QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    // The owner's rebuild with a new flag.
    void setExpanded(bool expanded);
    bool isHovered() const { return m_hovered; }
    QWidget *header() const { return m_header; }
    QWidget *childArea() const { return m_children; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    bool m_expanded;
    bool m_hovered = false;
    std::function<void()> m_onExpand;
    std::function<void()> m_onCollapse;
    QWidget *m_header;
    MaterialIconLabel *m_arrow;
    QWidget *m_children;
};
