/*
 * Shows the tool catalogue as collapsible groups of tiles and turns a tile into a drag that
 * carries the settings for a new element. The palette starts with a loading ring, asks for the
 * catalogue, and swaps the ring for a scroll area or an error text. drawGroups() rebuilds the
 * group list from m_catalogue and m_flags, so opening or closing a group means setting new flags
 * and drawing again. A tile remembers where it was pressed, and once the pointer has moved far
 * enough it packs its config, sizes and picture into a QDrag.
 */
#include "toolbox_toolbar.h"

#include "components/controlled_expansion_tile.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_loading.h"
#include "components/custom_elements_ui_style.h"

#include <QApplication>
#include <QDrag>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kPaletteWidth = 200;
const QColor kTileColour = ViewStyle::darkBlue;
const QColor kBorder = QColor::fromRgba(0xFFE0E0E0);

} // namespace

const QString ToolDragData::mimeType = QStringLiteral("application/x-quorvane-report-tool");

ToolDragData::ToolDragData(ElementConfigPtr config, const QString &label, char32_t icon, const QSizeF &size,
                           const QSizeF &minSize)
    : config(std::move(config)), label(label), icon(icon), size(size), minSize(minSize)
{
    // The mime entry holds just the label as UTF-8. The config, icon, sizes and hot spot travel in
    // the object's own fields, so a receiver needs the ToolDragData object itself to create the
    // element.
    setData(mimeType, label.toUtf8());
}

ToolBoxButton::ToolBoxButton(const QString &label, char32_t icon, const QString &type, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ToolBoxButton"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#ToolBoxButton { background: %1; border-radius: 6px; }").arg(kTileColour.name()));
    // Two tiles fit side by side in the palette: 86 + 6 + 86 is 178, the grid's margins make it
    // 186 and the list's margins 194, within the 199 left beside the border.
    setFixedSize(86, 62);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(4, 6, 4, 4);
    col->setSpacing(2);
    // The icon font here has no fill axis, so every kind shows the outlined glyph; the global lists'
    // tiles keep theirs apart by their own icon.
    Q_UNUSED(type);
    auto *iconLabel = new MaterialIconLabel(icon, 20, Qt::white, this);
    iconLabel->setObjectName(QStringLiteral("toolIcon"));
    col->addWidget(iconLabel, 0, Qt::AlignHCenter);
    auto *text = new QLabel(label, this);
    text->setObjectName(QStringLiteral("toolLabel"));
    // Plain text keeps a label containing markup characters from being read as rich text.
    text->setTextFormat(Qt::PlainText);
    text->setFont(ViewStyle::font(11, QFont::Bold));
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text->setWordWrap(true);
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    text->setPalette(p);
    col->addWidget(text, 1);
}

DraggableToolItem::DraggableToolItem(ElementConfigPtr config, char32_t icon, const QString &label,
                                     const QSizeF &size, const QSizeF &minSize, QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_icon(icon), m_label(label), m_size(size), m_minSize(minSize)
{
    setObjectName(QStringLiteral("DraggableToolItem"));
    setCursor(Qt::OpenHandCursor);
    setToolTip(label);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(new ToolBoxButton(label, icon, m_config ? m_config->type : QString(), this));
}

ToolDragData *DraggableToolItem::dragData() const
{
    // The caller owns the new object; mouseMoveEvent() passes it on to the QDrag, which takes
    // ownership.
    return new ToolDragData(m_config, m_label, m_icon, m_size, m_minSize);
}

QPixmap DraggableToolItem::dragImage() const
{
    const DraggableWidget element(QPointF(0, 0), m_size, [] {}, m_config, m_label, m_icon, m_minSize);
    QWidget *feedback = m_builder.buildDraggableFeedback(element, 1.5);
    // The widget has to be shown to get its layout and be painted, but this attribute keeps it off
    // the screen while grab() takes the picture.
    feedback->setAttribute(Qt::WA_DontShowOnScreen);
    feedback->show();
    const QPixmap image = feedback->grab();
    delete feedback;
    return image;
}

void DraggableToolItem::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressAt = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void DraggableToolItem::mouseMoveEvent(QMouseEvent *event)
{
    // A move counts when a left press was recorded on this tile and that button is still down, so
    // a press position left over from a finished click starts nothing.
    if (!m_pressAt || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    // Small movements below the platform's drag distance still belong to a click; the press
    // position stays recorded and later moves are measured from it.
    if ((event->position().toPoint() - *m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    const QPoint grabbed = *m_pressAt;
    // Cleared before exec(), which runs until the drop, so that one press starts one drag.
    m_pressAt.reset();
    auto *drag = new QDrag(this);
    ToolDragData *data = dragData();
    const QPixmap image = dragImage();
    drag->setPixmap(image);
    // The grab point keeps its place under the pointer, within the image.
    data->hotSpot = QPoint(std::min(grabbed.x(), std::max(0, image.width() - 1)),
                           std::min(grabbed.y(), std::max(0, image.height() - 1)));
    drag->setHotSpot(data->hotSpot);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

ToolboxToolBar::ToolboxToolBar(double height, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ToolboxToolBar"));
    setFixedWidth(kPaletteWidth);
    m_height = height;
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#ToolboxToolBar { background: white; border-right: 1px solid %1; }")
                      .arg(kBorder.name()));
    // The layout must exist before toolbarWidget() starts the load, since the load's handlers put
    // their result into it. The right margin of 1 keeps the children off the border line.
    m_body = new QVBoxLayout(this);
    m_body->setContentsMargins(0, 0, 1, 0);
    m_body->addWidget(toolbarWidget());
}

QSize ToolboxToolBar::sizeHint() const
{
    return QSize(kPaletteWidth, int(m_height));
}

QWidget *ToolboxToolBar::toolbarWidget()
{
    auto *waiting = new QWidget(this);
    waiting->setObjectName(QStringLiteral("toolboxLoading"));
    auto *col = new QVBoxLayout(waiting);
    col->addWidget(new ActivityRing(ViewStyle::darkBlue, waiting), 0, Qt::AlignCenter);
    // Set before the load starts, so that whichever handler runs finds the ring to replace.
    m_content = waiting;
    loadToolBox();
    return waiting;
}

void ToolboxToolBar::loadToolBox()
{
    m_loading = true;
    // The guard covers an answer that arrives after the palette has been destroyed. On failure the
    // ring gives way to a text, and loaded() is not emitted.
    QPointer<ToolboxToolBar> self = this;
    m_data.getToolBox().then(
        this, [self](const ToolCatalogue &catalogue) {
            if (self)
                self->showCatalogue(catalogue);
        },
        [self](const qv::Error &) {
            if (!self)
                return;
            self->m_loading = false;
            auto *text = new QLabel(QStringLiteral("Erro ao carregar toolbox."), self);
            text->setObjectName(QStringLiteral("toolboxError"));
            text->setAlignment(Qt::AlignCenter);
            if (self->m_content)
                self->m_content->deleteLater();
            self->m_content = text;
            self->m_body->addWidget(text);
        });
}

void ToolboxToolBar::showCatalogue(const ToolCatalogue &catalogue)
{
    m_loading = false;
    m_catalogue = catalogue;
    // Flags are set up just once, with the first group open; flags that already exist keep their
    // state. The redraw inside updateExpansionState() does nothing at this point, because the
    // content is not yet a scroll area.
    if (m_flags.isEmpty() && !m_catalogue.isEmpty())
        updateExpansionState(int(m_catalogue.size()));
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("toolboxGroups"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (m_content) {
        // deleteLater() takes effect later, so hiding the old content at once keeps it from
        // sharing the column with the scroll area meanwhile.
        m_content->hide();
        m_content->deleteLater();
    }
    // drawGroups() draws into m_content, so the scroll area has to be stored there before the call
    // further down.
    m_content = scroll;
    m_body->addWidget(scroll);
    drawGroups();
    emit loaded();
}

void ToolboxToolBar::updateExpansionState(int count)
{
    QList<bool> flags(count, false);
    if (count > 0)
        flags[0] = true;
    m_flags = flags;
    drawGroups();
}

void ToolboxToolBar::toggleExpansion(int index, int count)
{
    // Starting from all false closes whichever group was open. Index 2 of 4 gives false, false,
    // true, false, and -1 fails the range test and leaves them all closed.
    QList<bool> flags(count, false);
    if (index >= 0 && index < count)
        flags[index] = true;
    m_flags = flags;
    drawGroups();
}

void ToolboxToolBar::drawGroups()
{
    auto *scroll = qobject_cast<QScrollArea *>(m_content.data());
    // While the ring or the error text is on view there is nothing to draw into.
    if (!scroll)
        return;
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("toolboxGroupList"));
    auto *col = new QVBoxLayout(list);
    col->setContentsMargins(4, 4, 4, 4);
    col->setSpacing(2);
    const int count = int(m_catalogue.size());
    for (int g = 0; g < count; ++g) {
        const ToolGroup *group = m_catalogue.group(g);
        if (!group)
            continue;
        // A group without a flag counts as closed. Tiles are built for open groups alone, so a
        // closed one costs no widgets.
        const bool open = g < m_flags.size() && m_flags.at(g);
        QList<QWidget *> children;
        if (open) {
            auto *tiles = new QWidget;
            tiles->setObjectName(QStringLiteral("toolTiles"));
            auto *grid = new QGridLayout(tiles);
            grid->setContentsMargins(4, 4, 4, 8);
            grid->setSpacing(6);
            // Tools come in number order; a group whose numbers have a gap still shows what it has.
            int k = 0;
            for (auto it = group->tools.cbegin(); it != group->tools.cend(); ++it, ++k) {
                const ToolRecord &tool = it.value();
                // A new config object is made at each redraw, so drags started before and after a
                // redraw do not share settings.
                ElementConfigPtr config = ElementConfig::fromMap(tool.config);
                if (!config)
                    continue;
                grid->addWidget(new DraggableToolItem(config, tool.icon, tool.label, tool.size, tool.minSize, tiles),
                                k / 2, k % 2);
            }
            children << tiles;
        }
        QPointer<ToolboxToolBar> self = this;
        auto *tile = new ControlledExpansionTile(
            open, group->name, children,
            [self, g, count] {
                // The redraw discards the tile that is calling, so it is queued until that tile's
                // handler has returned. The palette is also the receiver, which drops the queued
                // call if the palette is destroyed first.
                if (self)
                    QMetaObject::invokeMethod(self, [self, g, count] { self->toggleExpansion(g, count); },
                                              Qt::QueuedConnection);
            },
            [self, count] {
                if (self)
                    QMetaObject::invokeMethod(self, [self, count] { self->toggleExpansion(-1, count); },
                                              Qt::QueuedConnection);
            },
            QMargins(8, 8, 4, 8), ViewStyle::font(14, QFont::Medium), AppTheme::onSurface, list);
        tile->setProperty("groupNumber", g);
        col->addWidget(tile);
    }
    col->addStretch(1);
    // Taken out first because setWidget() would delete the previous list at once; deleteLater()
    // gives its pending events time to finish.
    QWidget *old = scroll->takeWidget();
    scroll->setWidget(list);
    if (old)
        old->deleteLater();
    m_groupList = list;
}
