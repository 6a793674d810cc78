/*
 * Draws one section of a report page (header, body or footer) as movable boxes on a zoomed page
 * area, and turns mouse work into changes of the caller's element lists. Boxes and the height
 * strip pass gestures to the editor, which changes the lists itself for drops and zoom changes and
 * reports moves, resizes and snaps through callbacks. Sizes are stored unscaled and multiplied by
 * the zoom when drawn, while positions are stored as page-area pixels at the zoom in
 * m_positionScale. A redraw therefore has a fixed order: layoutPass settles the zoom,
 * refreshEditAreaSize sizes the page, drawElements places the boxes.
 */
#include "drag_and_drop_editor.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_loading.h"
#include "components/custom_elements_ui_style.h"
#include "components/snack_bar.h"
#include "functions/database_read_default.h"
#include "screens/logTecnico/components/toolbox_toolbar.h"
#include "screens/logTecnico/screens/pdf_preview_screen.h"
#include "screens/logTecnico/services/pdf_generator_service.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// fromRgba reads alpha first: FF makes the border of elements with a role opaque, 6E (110 of 255)
// leaves the plain one translucent black.
const QColor kRoleBorder = QColor::fromRgba(0xFF00CFDD);
const QColor kPlainBorder = QColor::fromRgba(0x6E000000);

int px(double v)
{
    return int(std::lround(v));
}

bool isLineKind(const QString &kind)
{
    return kind == ElementKind::hLineLay || kind == ElementKind::vLineLay;
}

// For widgets that may still be handling an event: they leave the view at once and are deleted
// when control is back in the event loop. Null is accepted.
void dropLater(QWidget *w)
{
    if (!w)
        return;
    w->hide();
    w->deleteLater();
}

// An element on the page: its drawing in exactly size × zoom inside a dotted border 4 × zoom away,
// with the resize strips over it. A redraw updates the box in place so that a drag on one of its
// strips, or on the box itself, goes on while the model replaces the element's record.
class ElementBox : public QWidget
{
public:
    ElementBox(DragAndDropEditor *editor, ElementsBuilder &builder, const DraggableWidget &element, qsizetype index,
               double zoom, const DragAndDropEditor::SizeCallback &onSize,
               const DragAndDropEditor::SnapCallback &onSnap, QWidget *parent)
        : QWidget(parent), m_editor(editor), m_builder(builder), m_index(index)
    {
        setObjectName(QStringLiteral("elementBox"));
        setCursor(Qt::OpenHandCursor);
        // The strips must exist before display() runs, as it deletes each direct child that is not
        // in m_strips.
        m_strips = m_builder.buildResizeHandle(index, element, onSize, onSnap, zoom, this);
        display(element, index, zoom);
    }

    void display(const DraggableWidget &element, qsizetype index, double zoom)
    {
        m_index = index;
        m_role = element.config()->showApp;
        m_kind = element.config()->type;
        setProperty("elementIndex", qlonglong(index));
        setProperty("kind", m_kind);
        // An element of 100 × 20 at zoom 1.13 gets an inner area of 113 × 23 and an inset of 5, so
        // the box measures 123 × 33.
        const int inset = px(4 * zoom);
        const QSize inner(px(element.size().width() * zoom), px(element.size().height() * zoom));
        setFixedSize(inner + QSize(2 * inset, 2 * inset));
        // Some drawings put parts straight on the box: everything but the strips goes.
        for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!m_strips.contains(child))
                delete child; // drawings take no pointer events: nothing of theirs is under way
        }
        m_drawing = m_builder.buildElementType(element, zoom, this);
        // The drawing lets the pointer through, so that presses on it reach the box, which handles
        // moving, menu and double click.
        m_drawing->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_drawing->setGeometry(QRect(QPoint(inset, inset), inner));
        // A redraw may come while the element is being dragged; the new drawing must then stay
        // hidden like the one it replaces.
        m_drawing->setVisible(!m_away);
        m_drawing->lower();
        ElementsBuilder::updateResizeHandle(m_strips, index, element.size(), zoom);
        // Positions are edit-area pixels already; only sizes take the zoom factor.
        move(element.position().toPoint());
        update();
    }

    // While the element is dragged its place stays empty. The box itself stays on view: a hidden
    // widget would lose the pointer that the drag goes on with.
    void setAway(bool away)
    {
        // drawElements calls this for each box at each redraw, so an unchanged state ends here.
        if (away == m_away)
            return;
        m_away = away;
        setProperty("away", away);
        for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            child->setVisible(!away);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_away)
            return;
        QPainter p(this);
        QPen pen(m_role ? kRoleBorder : kPlainBorder, 1);
        // Dashes in pixels: 4 on 2 off without a role, 8/4 for the title, 8/10 for the subtitle.
        pen.setDashPattern(m_role == 1 ? QList<qreal>{8, 4} : m_role == 2 ? QList<qreal>{8, 10} : QList<qreal>{4, 2});
        p.setPen(pen);
        // Half-pixel coordinates put the one-pixel line in the middle of the outermost pixels, so
        // no side is cut off by the widget's edge.
        p.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::RightButton) {
            m_editor->_showContextMenu(event->globalPosition().toPoint(), m_index);
            return event->accept();
        }
        // Remembers where inside the box it was gripped. This starts no drag yet: that takes a
        // longer movement in mouseMoveEvent.
        if (event->button() == Qt::LeftButton)
            m_pressAt = event->position().toPoint();
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_pressAt || !(event->buttons() & Qt::LeftButton))
            return;
        const QPoint global = event->globalPosition().toPoint();
        if (!m_moving) {
            // Keeps a click with an unsteady hand from moving the element: with a start distance
            // of 10, a shift of 6 across and 3 down counts as 9 and does nothing.
            if ((event->position().toPoint() - *m_pressAt).manhattanLength() < QApplication::startDragDistance())
                return;
            m_moving = true;
            // The press point, not the present one, is the grab offset, so the drag image lies
            // under the pointer just as the box did when it was gripped.
            m_editor->beginMove(m_index, *m_pressAt, global);
        }
        m_editor->followMove(global);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_pressAt.reset();
        // Only a drag that really began is ended; the release of a plain click just forgets the
        // press point.
        if (m_moving) {
            m_moving = false;
            m_editor->endMove(event->globalPosition().toPoint());
        }
    }

    // Line elements have nothing to open here. Qt sends this event in place of the second press,
    // so m_pressAt stays empty and moving with the button still down starts no drag.
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && !isLineKind(m_kind))
            m_editor->editElementDialog(m_index);
    }

private:
    DragAndDropEditor *m_editor;
    // Borrowed from the editor, like m_editor, so the builder must live as long as the boxes.
    ElementsBuilder &m_builder;
    qsizetype m_index;
    int m_role = 0;
    QString m_kind;
    QPointer<QWidget> m_drawing;
    // Children of the box that survive each redraw; a drag on one of them continues because
    // display() updates them and does not replace them.
    QList<QWidget *> m_strips;
    // Holds a value only while the left button is down after a press on the box, in box
    // coordinates.
    std::optional<QPoint> m_pressAt;
    bool m_moving = false;
    bool m_away = false;
};

// The white page area: it takes the palette's tools, and only them.
class EditAreaView : public QWidget
{
public:
    EditAreaView(DragAndDropEditor *editor, QWidget *parent) : QWidget(parent), m_editor(editor)
    {
        setObjectName(QStringLiteral("editArea"));
        setAcceptDrops(true);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        // The cast succeeds only for mime data objects of this class, so files or text dragged in
        // from other programs are not accepted.
        if (qobject_cast<const ToolDragData *>(event->mimeData()))
            event->acceptProposedAction();
    }

    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (qobject_cast<const ToolDragData *>(event->mimeData()))
            event->acceptProposedAction();
    }

    // With the pointer at (200, 150) and a hot spot of (20, 10), the element is placed at (180,
    // 140), where the corner of the drag image was seen.
    void dropEvent(QDropEvent *event) override
    {
        const auto *data = qobject_cast<const ToolDragData *>(event->mimeData());
        if (!data)
            return;
        event->acceptProposedAction();
        // The element takes the place of the drag image's top-left corner, not of the pointer.
        m_editor->dropTool(*data, event->position() - QPointF(data->hotSpot));
    }

private:
    DragAndDropEditor *m_editor;
};

// The strip along the page area's bottom edge that changes the shown section's height.
class SectionHeightStrip : public QWidget
{
public:
    SectionHeightStrip(DragAndDropEditor *editor, QWidget *parent) : QWidget(parent), m_editor(editor)
    {
        setObjectName(QStringLiteral("sectionHeightStrip"));
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_lastY = event->globalPosition().y();
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_lastY)
            return;
        // Global coordinates: the strip follows the edge it moves.
        const double y = event->globalPosition().y();
        // Each event passes on only the step since the last one: a press at 500 followed by 506
        // and 511 gives 6, then 5. The editor adds these steps to the section's stored height.
        const double dy = y - *m_lastY;
        m_lastY = y;
        m_editor->moveSectionStrip(dy);
    }

    void mouseReleaseEvent(QMouseEvent *) override { m_lastY.reset(); }

private:
    DragAndDropEditor *m_editor;
    std::optional<double> m_lastY;
};

} // namespace

CustomButtonWithIcon::CustomButtonWithIcon(const QString &label, char32_t icon, std::function<void()> onPressed,
                                           QWidget *parent)
    : QPushButton(label, parent)
{
    setIcon(materialIcon(icon, 16, Qt::white));
    setIconSize(QSize(16, 16));
    setCursor(Qt::PointingHandCursor);
    setToolTip(label);
    // Without a label the side padding shrinks from 12 to 8, as only the icon is left to frame.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 4px; padding: 6px %2px; "
                                 "font-size: 12px; } QPushButton:hover { background: %3; }")
                      .arg(ViewStyle::darkBlue.name())
                      .arg(label.isEmpty() ? 8 : 12)
                      .arg(ViewStyle::darkBlue.lighter(160).name()));
    connect(this, &QPushButton::clicked, this, [onPressed] {
        if (onPressed)
            onPressed();
    });
}

CustomSwitchButtonGroup::CustomSwitchButtonGroup(const QString &selected, std::function<void(const QString &)> onChanged,
                                                 QWidget *parent)
    : QWidget(parent), m_selected(selected)
{
    setObjectName(QStringLiteral("sectionSwitch"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#sectionSwitch { background: %1; border-radius: 4px; }").arg(ViewStyle::grey500.name()));
    auto *row = new QHBoxLayout(this);
    // The box's inner margin is 4; the three 20-high segments stand 2 apart in it.
    row->setContentsMargins(4, 2, 4, 3);
    row->setSpacing(2);
    const QList<std::pair<QString, QString>> segments = {{QStringLiteral("header"), QStringLiteral("Cabeçalho")},
                                                         {QStringLiteral("body"), QStringLiteral("Corpo")},
                                                         {QStringLiteral("footer"), QStringLiteral("Rodapé")}};
    // The selected look is fixed when the group is built; a click only reports the section. The
    // switch shows a new selection because the editor rebuilds its toolbar with a new group.
    for (const auto &[section, label] : segments) {
        auto *b = new QPushButton(label, this);
        b->setObjectName(QStringLiteral("segment_") + section);
        b->setFixedHeight(20);
        b->setCursor(Qt::PointingHandCursor);
        const bool on = section == selected;
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 4px; font-size: 10px; "
                                        "border: none; padding: 0 2px; }")
                             .arg(on ? QStringLiteral("white") : ViewStyle::grey500.name(),
                                  on ? ViewStyle::grey500.darker(140).name() : QStringLiteral("white")));
        row->addWidget(b, 1);
        connect(b, &QPushButton::clicked, this, [onChanged, section] {
            if (onChanged)
                onChanged(section);
        });
    }
}

// Finds the button by the object name given in the constructor; a section name outside the three
// gives null.
QPushButton *CustomSwitchButtonGroup::segment(const QString &section) const
{
    return findChild<QPushButton *>(QStringLiteral("segment_") + section);
}

ElementMenuEntry::ElementMenuEntry(const QString &title, const QString &secondLine, bool ticked,
                                   std::function<void()> onChosen, QWidget *parent)
    : QWidget(parent), m_title(title), m_secondLine(secondLine), m_ticked(ticked), m_onChosen(std::move(onChosen))
{
    setObjectName(QStringLiteral("menuEntry"));
    setFixedHeight(48);
    setMinimumWidth(240);
    setMouseTracking(true);
}

// Climbs the parents to the enclosing QMenu, since the entry may sit some levels below it. The
// action is copied into the timer and bound to the application, so it still runs if closing the
// menu destroys this entry.
void ElementMenuEntry::choose()
{
    if (!isEnabled())
        return;
    // The menu closes first; the action runs once the click is over.
    QWidget *menu = parentWidget();
    while (menu && !qobject_cast<QMenu *>(menu))
        menu = menu->parentWidget();
    if (menu)
        menu->close();
    QTimer::singleShot(0, qApp, [f = m_onChosen] {
        if (f)
            f();
    });
}

void ElementMenuEntry::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the entry and released outside chooses nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        choose();
}

void ElementMenuEntry::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void ElementMenuEntry::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

void ElementMenuEntry::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_hovered && isEnabled())
        p.fillRect(rect(), QColor(0, 0, 0, 20));
    const QColor text = isEnabled() ? QColor(Qt::black) : ViewStyle::grey500;
    QRect area = rect().adjusted(16, 4, -16, -4);
    // The tick takes 20 pixels at the right and 8 more as a gap; the area is narrowed first, so
    // that both text lines are laid out beside it.
    if (m_ticked) {
        p.drawPixmap(QPoint(area.right() - 20, area.center().y() - 10), materialPixmap(EditorSymbol::check, 20, Qt::black));
        area.setRight(area.right() - 28);
    }
    p.setPen(text);
    p.setFont(ViewStyle::font(14));
    if (m_secondLine.isEmpty()) {
        p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, m_title);
        return;
    }
    // With a second line the area is halved: in the 48-high entry it is 40 high, 20 for the title
    // and the rest for the second line, which is shortened with an ellipsis when too wide.
    p.drawText(area.adjusted(0, 0, 0, -area.height() / 2), Qt::AlignBottom | Qt::AlignLeft, m_title);
    p.setPen(ViewStyle::grey500);
    p.setFont(ViewStyle::font(12));
    p.drawText(area.adjusted(0, area.height() / 2 + 1, 0, 0), Qt::AlignTop | Qt::AlignLeft,
               QFontMetrics(p.font()).elidedText(m_secondLine, Qt::ElideRight, area.width()));
}

// The three lists and the position scale are held by reference: drops and zoom changes act
// directly on the caller's objects, which must outlive the editor.
DragAndDropEditor::DragAndDropEditor(ElementList &headerElements, ElementList &bodyElements,
                                     ElementList &footerElements, double &positionScale,
                                     PositionCallback onPositionChanged, SizeCallback onSizeChanged,
                                     SnapCallback onSnapToGrid, SectionCallback onSectionChanged, QWidget *parent)
    : QWidget(parent), m_headerElements(headerElements), m_bodyElements(bodyElements), m_footerElements(footerElements),
      m_positionScale(positionScale), m_onPositionChanged(std::move(onPositionChanged)),
      m_onSizeChanged(std::move(onSizeChanged)), m_onSnapToGrid(std::move(onSnapToGrid)),
      m_onSectionChanged(std::move(onSectionChanged))
{
    setObjectName(QStringLiteral("DragAndDropEditor"));
    buildFrame();
    // The shown section and the model's editing mode always name the same section.
    if (m_onSectionChanged)
        m_onSectionChanged(m_currentSection);
    _fetchGlobalListLimit();
}

// The drag image is a child of the window and not of the editor, so an editor destroyed in the
// middle of a drag has to remove it itself.
DragAndDropEditor::~DragAndDropEditor()
{
    if (m_moveFeedback)
        delete m_moveFeedback;
}

// The tighter direction decides: 1006 × 721 gives 1.13 in landscape and 1.3 in portrait, and a
// width of 2012 at the same height still gives 1.13.
double DragAndDropEditor::scaleFactorFor(const QSizeF &available, bool portrait)
{
    return std::min(available.height() / 721.0, available.width() / 1006.0) * (portrait ? 1.3 : 1.13);
}

// The limits belong to the wider mode: 730 still shows labels, 729 only icons, and 469 folds the
// buttons into a menu.
DragAndDropEditor::ToolbarMode DragAndDropEditor::toolbarModeFor(double availableWidth)
{
    if (availableWidth >= 730)
        return ToolbarMode::Labelled;
    if (availableWidth >= 470)
        return ToolbarMode::Icons;
    return ToolbarMode::Menu;
}

// Returns the live list, so an append through it reaches the caller's data. A section name other
// than "header" or "footer" means the body.
ElementList &DragAndDropEditor::chooseEditArea()
{
    if (m_currentSection == QLatin1String("header"))
        return m_headerElements;
    if (m_currentSection == QLatin1String("footer"))
        return m_footerElements;
    return m_bodyElements;
}

void DragAndDropEditor::_fetchGlobalListLimit()
{
    // Until `done` clears this flag, buildEditArea returns at once and the loading ring stays.
    // Success and failure both end in `done`, so the page appears either way.
    m_isLoading = true;
    QPointer<DragAndDropEditor> self = this;
    auto done = [self](int limit) {
        if (!self)
            return;
        self->m_globalListLimit = limit;
        self->m_isLoading = false;
        self->buildEditArea();
        emit self->pageReady();
    };
    // The limit never blocks the editor: a missing key, a value that is not a whole number or a
    // failed read all give 10.
    DrovikaIoTRead().getInfoData().then(
        this,
        [done](const qv::RecordMap &info) {
            const qv::Value &v = info.value(QStringLiteral("globalListLimit"));
            int limit = 10;
            if (v.isInt())
                limit = int(v.toInt());
            else if (v.isDouble() && std::isfinite(v.toDouble()) && v.toDouble() == std::floor(v.toDouble()))
                limit = int(v.toDouble());
            done(limit);
        },
        [done](const qv::Error &) { done(10); });
}

void DragAndDropEditor::buildFrame()
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(0);
    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("editorToolbar"));
    auto *bar = new QHBoxLayout(m_toolbar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(3);
    col->addWidget(m_toolbar, 0, Qt::AlignHCenter);
    col->addSpacing(20);

    // Ring and scroll area take the same stretching place in the column; one of them is hidden at
    // a time, and buildEditArea makes the change.
    m_loadingView = new QWidget(this);
    m_loadingView->setObjectName(QStringLiteral("editorLoading"));
    auto *waiting = new QVBoxLayout(m_loadingView);
    waiting->addWidget(new ActivityRing(ViewStyle::darkBlue, m_loadingView), 0, Qt::AlignCenter);
    col->addWidget(m_loadingView, 1);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("editorScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // With the bar always in view, the width left for the page does not jump when the content
    // grows past the visible height.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->hide();
    col->addWidget(m_scroll, 1);
    buildToolbar();
}

// Throws away the buttons and builds them again from section, orientation and toolbar mode, so a
// change to one of these needs this call to become visible. It relies on the row layout that
// buildFrame puts into m_toolbar.
void DragAndDropEditor::buildToolbar()
{
    auto *bar = static_cast<QHBoxLayout *>(m_toolbar->layout());
    // The toolbar's buttons never redraw it from inside their own clicks (their work is queued), so
    // the old buttons can go at once; the menu button may still be inside its menu's own loop.
    while (QLayoutItem *item = bar->takeAt(0)) {
        if (qobject_cast<QToolButton *>(item->widget()))
            dropLater(item->widget());
        else
            delete item->widget();
        delete item;
    }
    QPointer<DragAndDropEditor> self = this;
    // Wraps a member function as a queued press handler. A direct call would delete the pressed
    // button inside its own click, since the operation may rebuild the toolbar.
    auto later = [self](void (DragAndDropEditor::*op)()) {
        // The toolbar is drawn anew by what its buttons do; the work waits for the click to end.
        return [self, op] {
            QTimer::singleShot(0, self, [self, op] {
                if (self)
                    (self.data()->*op)();
            });
        };
    };
    auto *sections = new CustomSwitchButtonGroup(m_currentSection, [self](const QString &section) {
        QTimer::singleShot(0, self, [self, section] {
            if (self)
                self->handleSectionChange(section);
        });
    }, m_toolbar);
    // Fits the inside of the switch: 2 above, 20 for the segments and 3 below make 25. Across, 180
    // less margins and gaps leaves 56 for each segment.
    sections->setFixedSize(180, 25);
    bar->addWidget(sections, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    const QString orientationLabel = m_isPortrait ? QStringLiteral("Retrato") : QStringLiteral("Paisagem");
    const char32_t orientationIcon = m_isPortrait ? EditorSymbol::portrait : EditorSymbol::landscape;
    if (m_toolbarMode == ToolbarMode::Menu) {
        auto *more = new QToolButton(m_toolbar);
        more->setObjectName(QStringLiteral("toolbarMenu"));
        more->setIcon(materialIcon(EditorSymbol::moreVert, 22, ViewStyle::grey500));
        more->setAutoRaise(true);
        more->setPopupMode(QToolButton::InstantPopup);
        more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
        auto *menu = new QMenu(more);
        menu->setObjectName(QStringLiteral("toolbarMenuEntries"));
        menu->setStyleSheet(QStringLiteral("QMenu { background: white; } QMenu::item { padding: 14px 24px 14px 12px; "
                                           "min-height: 20px; } QMenu::item:selected { background: #EEEEEE; color: black; }"));
        menu->addAction(materialIcon(orientationIcon, 20, Qt::black), orientationLabel, this,
                        later(&DragAndDropEditor::toggleOrientation));
        menu->addAction(materialIcon(EditorSymbol::preview, 20, Qt::black), QStringLiteral("Pré-visualizar"), this,
                        later(&DragAndDropEditor::handlePreview));
        menu->addAction(materialIcon(EditorSymbol::save, 20, Qt::black), QStringLiteral("Salvar"), this,
                        later(&DragAndDropEditor::handleSave));
        more->setMenu(menu);
        bar->addWidget(more, 0, Qt::AlignVCenter);
    } else {
        const bool labelled = m_toolbarMode == ToolbarMode::Labelled;
        auto button = [&](const QString &name, const QString &label, char32_t icon, std::function<void()> press) {
            auto *b = new CustomButtonWithIcon(labelled ? label : QString(), icon, std::move(press), m_toolbar);
            b->setObjectName(name);
            // Set again here because the button takes its tooltip from its label, which is empty
            // in icon mode.
            b->setToolTip(label);
            bar->addWidget(b, 0, Qt::AlignVCenter);
        };
        button(QStringLiteral("orientationButton"), orientationLabel, orientationIcon,
               later(&DragAndDropEditor::toggleOrientation));
        button(QStringLiteral("previewButton"), QStringLiteral("Pré-visualizar"), EditorSymbol::preview,
               later(&DragAndDropEditor::handlePreview));
        button(QStringLiteral("saveButton"), QStringLiteral("Salvar"), EditorSymbol::save,
               later(&DragAndDropEditor::handleSave));
    }
    // As wide as the page; never narrower than its buttons.
    m_toolbar->setFixedWidth(std::max(px(m_pageWidth * m_scaleFactor), bar->sizeHint().width()));
}

// Replaces the whole scroll content, not just the boxes. It does nothing while the limit is
// loading; later size changes go through rebuild(), which keeps the page widget.
void DragAndDropEditor::buildEditArea()
{
    if (m_isLoading)
        return;
    m_loadingView->hide();
    m_scroll->show();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("editorScrollContent"));
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 4, 0, 0);
    col->setSpacing(0);
    auto *area = new EditAreaView(this, content);
    auto *shadow = new QGraphicsDropShadowEffect(area);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 70));
    area->setGraphicsEffect(shadow);
    col->addWidget(area, 0, Qt::AlignHCenter | Qt::AlignTop);
    col->addSpacing(200);
    col->addStretch(1);
    auto *strip = new SectionHeightStrip(this, area);
    auto *hint = new MaterialIconLabel(EditorSymbol::expandMore, 24, ViewStyle::grey500, area);
    hint->setObjectName(QStringLiteral("sectionHeightHint"));
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The boxes are children of the old content and go with it, so the list is emptied and
    // drawElements creates new ones in the new page.
    m_boxes.clear();
    // takeWidget gives the old content back to this method; setWidget alone would delete it
    // immediately, even if one of its widgets were still handling an event.
    QWidget *old = m_scroll->takeWidget();
    m_scroll->setWidget(content);
    dropLater(old);
    m_editArea = area;
    layoutPass();
    refreshEditAreaSize();
    drawElements();
    strip->raise();
    hint->raise();
}

// Page measures are unscaled and take the zoom here: a portrait width of 453 at 1.3 becomes 589
// pixels. The strip fills the lowest 10 pixels of the area, and the arrow is centred 3 above the
// edge.
void DragAndDropEditor::refreshEditAreaSize()
{
    if (!m_editArea)
        return;
    const QSize size(px(m_pageWidth * m_scaleFactor), px(m_editAreaHeight * m_scaleFactor));
    m_editArea->setFixedSize(size);
    if (auto *strip = m_editArea->findChild<QWidget *>(QStringLiteral("sectionHeightStrip"))) {
        strip->setGeometry(0, size.height() - 10, size.width(), 10);
        strip->raise();
    }
    if (auto *hint = m_editArea->findChild<MaterialIconLabel *>(QStringLiteral("sectionHeightHint"))) {
        // The exact comparison works because a height at the limit is m_maxBandHeight itself,
        // handed back by the clamp. The body's smallest height is already above that value, so its
        // arrow stays at expandMore.
        hint->setCodePoint(m_editAreaHeight == m_maxBandHeight ? EditorSymbol::expandLess : EditorSymbol::expandMore);
        hint->setFixedSize(24, 24);
        hint->move((size.width() - 24) / 2, size.height() - 3 - 24);
        hint->raise();
    }
}

// Boxes belong to positions in the list and not to particular elements: after a removal or a
// change of section, box i simply shows whatever element is now at i, and surplus boxes are
// dropped from the end.
void DragAndDropEditor::drawElements()
{
    if (!m_editArea)
        return;
    const ElementList &list = chooseEditArea();
    // Boxes are kept and redrawn in place, so a drag on one survives the model's notifications.
    while (m_boxes.size() > list.size())
        dropLater(m_boxes.takeLast());
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Null when there is no box at this place yet or when the box has been deleted meanwhile;
        // either way a new one is made below. The cast holds because only ElementBox objects are
        // put into m_boxes.
        auto *box = static_cast<ElementBox *>(m_boxes.value(i).data());
        if (box) {
            box->display(list.at(i), i, m_scaleFactor);
        } else {
            box = new ElementBox(this, m_builder, list.at(i), i, m_scaleFactor, m_onSizeChanged, m_onSnapToGrid,
                                 m_editArea);
            box->show();
            if (i < m_boxes.size())
                m_boxes[i] = box;
            else
                m_boxes << box;
        }
        // Repeats the state from m_moving, so a redraw in the middle of a drag keeps exactly the
        // dragged element's place empty.
        box->setAway(m_moving && *m_moving == i);
        // Raising in list order puts later elements over earlier ones.
        box->raise();
    }
    if (auto *strip = m_editArea->findChild<QWidget *>(QStringLiteral("sectionHeightStrip")))
        strip->raise();
    if (auto *hint = m_editArea->findChild<QWidget *>(QStringLiteral("sectionHeightHint")))
        hint->raise();
    // The resize strips stay over everything else of their element.
    for (const QPointer<QWidget> &box : std::as_const(m_boxes)) {
        if (box)
            box->raise();
    }
}

// The order matters: page size and boxes are computed from the zoom that layoutPass sets. Before
// the edit area exists the last two calls return at once, so an early resize event only updates
// zoom and toolbar.
void DragAndDropEditor::rebuild()
{
    layoutPass();
    refreshEditAreaSize();
    drawElements();
}

void DragAndDropEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    rebuild();
}

// Covers all three sections, because one m_positionScale speaks for every list; scaling only the
// shown one would shift the elements of the others when they are opened.
void DragAndDropEditor::rescalePositions(double factor)
{
    for (ElementList *list : {&m_headerElements, &m_bodyElements, &m_footerElements}) {
        for (qsizetype i = 0; i < list->size(); ++i)
            list->replace(i, list->at(i).copyWith(list->at(i).position() * factor));
    }
}

void DragAndDropEditor::layoutPass()
{
    const double w = width();
    const double h = height();
    // Not laid out yet: nothing to measure, and a zoom factor of 0 would fold every position to 0.
    if (w <= 0 || h <= 0)
        return;
    const double scale = scaleFactorFor(QSizeF(w, h), m_isPortrait);
    if (scale <= 0)
        return;
    bool changed = false;
    // The tolerance ignores rounding noise. Positions and m_positionScale must change together:
    // from 1.0 to 1.3 an element at (100, 40) goes to (130, 52), and if the scale were not
    // recorded the next pass would multiply again. The stored scale must not be 0.
    if (std::abs(scale - m_positionScale) > 1e-12) {
        // Positions are edit-area pixels at the zoom they were stored at; the element keeps its
        // place on the page when the zoom changes.
        rescalePositions(scale / m_positionScale);
        m_positionScale = scale;
    }
    if (scale != m_lastScaleFactor || scale != m_scaleFactor) {
        m_scaleFactor = scale;
        m_lastScaleFactor = scale;
        m_lastWidthRatio = w / 1006.0;
        m_lastHeightRatio = h / 721.0;
        changed = true;
    }
    const ToolbarMode mode = toolbarModeFor(w);
    if (mode != m_toolbarMode) {
        m_toolbarMode = mode;
        changed = true;
    }
    // The toolbar is as wide as the zoomed page, so a new zoom needs a rebuild even when the mode
    // stays the same.
    if (changed)
        buildToolbar();
}

// Must run after a change of page height, section or section height. In portrait the page is 699
// high: a sixth is 116.5, header and footer are shown between 58.25 and 151.45, and the body with
// at least 466. Only the shown height is limited here; the stored heights stay as they are.
void DragAndDropEditor::_updateDerivedMeasurements()
{
    m_pageSixth = m_pageHeight / 6;
    m_maxBandHeight = 1.3 * m_pageSixth;
    m_minBandHeight = 0.5 * m_pageSixth;
    m_minBodyHeight = m_pageHeight - 2 * m_pageSixth;
    auto band = [this](double v) { return std::max(m_minBandHeight, std::min(v, m_maxBandHeight)); };
    if (m_currentSection == QLatin1String("header"))
        m_editAreaHeight = band(m_headerHeight);
    else if (m_currentSection == QLatin1String("footer"))
        m_editAreaHeight = band(m_footerHeight);
    else
        m_editAreaHeight = std::max(m_bodyHeight, m_minBodyHeight);
}

void DragAndDropEditor::moveSectionStrip(double dy)
{
    // The mouse step is in screen pixels and the heights are unscaled: 13 pixels at zoom 1.3
    // change the height by 10.
    const double d = dy / m_scaleFactor;
    auto band = [this](double v) { return std::max(m_minBandHeight, std::min(v, m_maxBandHeight)); };
    // Here the limited value is stored, so the section's height cannot run past its bounds while
    // the pointer goes on. The limits are those of the last _updateDerivedMeasurements call.
    if (m_currentSection == QLatin1String("header"))
        m_headerHeight = band(m_headerHeight + d);
    else if (m_currentSection == QLatin1String("footer"))
        m_footerHeight = band(m_footerHeight + d);
    else
        m_bodyHeight = std::max(m_bodyHeight + d, m_minBodyHeight);
    _updateDerivedMeasurements();
    refreshEditAreaSize();
}

void DragAndDropEditor::handleSectionChange(const QString &section)
{
    // The model is told before m_currentSection changes, so it is already on the new section when
    // the boxes are redrawn with that section's elements.
    if (m_onSectionChanged)
        m_onSectionChanged(section);
    m_currentSection = section;
    _updateDerivedMeasurements();
    buildToolbar();
    rebuild();
}

// Swaps the page's sides. The zoom differs between orientations as well, so rebuild() rescales
// positions: at 1006 × 721, going from landscape to portrait turns an x of 113 into 130.
void DragAndDropEditor::toggleOrientation()
{
    m_isPortrait = !m_isPortrait;
    m_pageHeight = m_isPortrait ? 699 : 453;
    m_pageWidth = m_isPortrait ? 453 : 699;
    _updateDerivedMeasurements();
    buildToolbar();
    rebuild();
}

void DragAndDropEditor::handlePreview()
{
    // The document arrives later, perhaps after the editor is gone, hence the guarded pointer.
    // previewSettled is emitted on success and on failure, so whoever waits for it is released in
    // both cases.
    QPointer<DragAndDropEditor> self = this;
    // The stored section heights go to the document, not the ones held to the band limits here.
    PDFGeneratorService::generatePdfPreview(m_headerElements, m_bodyElements, m_footerElements, m_pageWidth,
                                            m_pageHeight, m_headerHeight, m_footerHeight, m_scaleFactor)
        .then(
            this,
            [self](const QByteArray &bytes) {
                if (!self)
                    return;
                openPdfPreview(bytes);
                emit self->previewSettled();
            },
            [self](const qv::Error &error) {
                if (!self)
                    return;
                SnackBar::show(self, QStringLiteral("Erro ao gerar a pré-visualização: ") + error.message,
                               AppTheme::error);
                emit self->previewSettled();
            });
}

// Writes nothing; it only tells the user that the layout is not kept.
void DragAndDropEditor::handleSave()
{
    SnackBar::show(this,
                   QStringLiteral("O layout não é salvo: ele fica guardado somente até o console ser fechado."),
                   ViewStyle::darkBlue, 6000);
}

void DragAndDropEditor::dropTool(const ToolDragData &data, const QPointF &editAreaPoint)
{
    if (!data.config)
        return;
    // The role is assigned on the result of copyWith and not through data.config, which belongs to
    // the drag data.
    ElementConfigPtr config = data.config->copyWith();
    assignShowAppIfNeeded(*config);
    ElementList &list = chooseEditArea();
    list.append(DraggableWidget(editAreaPoint, data.size, [] {}, config, data.label, data.icon, data.minSize));
    // The box is drawn before the snap callback runs, so the callback can work on an element that
    // is already on the page. The new element is the last in the list, hence size - 1.
    drawElements();
    if (m_onSnapToGrid)
        m_onSnapToGrid(list.size() - 1);
}

// Starts a move of the element at `index` in the shown section. m_moving marks it as under way,
// for endMove and for redraws in between; an index out of range leaves it unset, and endMove then
// changes nothing.
void DragAndDropEditor::beginMove(qsizetype index, const QPoint &grabOffset, const QPoint &globalPosition)
{
    const ElementList &list = chooseEditArea();
    if (index < 0 || index >= list.size())
        return;
    m_moving = index;
    m_grabOffset = grabOffset;
    // A drag image left from an earlier move is removed first, so there is one at most.
    if (m_moveFeedback)
        delete m_moveFeedback;
    // The drag image may travel over the whole window, the palette included.
    QWidget *feedback = m_builder.buildDraggableFeedback(list.at(index), m_scaleFactor, window());
    feedback->setObjectName(QStringLiteral("moveFeedback"));
    feedback->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_moveFeedback = feedback;
    if (index < m_boxes.size() && m_boxes.at(index))
        static_cast<ElementBox *>(m_boxes.at(index).data())->setAway(true);
    feedback->show();
    feedback->raise();
    followMove(globalPosition);
}

void DragAndDropEditor::followMove(const QPoint &globalPosition)
{
    // Pointer minus grab offset is the image's top-left corner on the screen; it is then turned
    // into the coordinates of the image's parent, which is the window.
    if (m_moveFeedback)
        m_moveFeedback->move(m_moveFeedback->parentWidget()->mapFromGlobal(globalPosition - m_grabOffset));
}

void DragAndDropEditor::endMove(const QPoint &globalPosition)
{
    if (!m_moving)
        return;
    const qsizetype index = *m_moving;
    // Cleared before the callbacks: if they cause a redraw, drawElements must no longer take the
    // element as being dragged and hide it again.
    m_moving.reset();
    if (m_moveFeedback)
        dropLater(m_moveFeedback);
    // Wherever the drag ends, the image's top-left corner becomes the element's place.
    const QPointF point = m_editArea ? QPointF(m_editArea->mapFromGlobal(globalPosition - m_grabOffset))
                                     : QPointF(globalPosition - m_grabOffset);
    if (index < m_boxes.size() && m_boxes.at(index))
        static_cast<ElementBox *>(m_boxes.at(index).data())->setAway(false);
    // The position is reported first, because snapping starts from the element's stored place. The
    // point is not limited to the page here: a release left of it gives a negative x.
    if (m_onPositionChanged)
        m_onPositionChanged(index, point);
    if (m_onSnapToGrid)
        m_onSnapToGrid(index);
}
