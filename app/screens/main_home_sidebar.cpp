/*
 * Builds the shell's navigation widgets from the current MainHomeState: the side bar with logo,
 * entries and bottom buttons, the app bar, and the drawer that lays a panel over the shell. The
 * side bar reads solution, settings mode and collapsed flag while it is constructed and does not
 * follow later changes, so a new state needs a newly built bar. Clicks are passed to the state
 * object, which outlives no handler's assumptions because each one checks a guarded pointer.
 * Opening a group is the exception: it changes the existing widgets in place and records the
 * result in the state.
 */
#include "screens/main_home_sidebar.h"

#include "components/app_theme.h"
#include "components/custom_elements_ui_icons.h"
#include "functions/app_host.h"
#include "screens/main_home.h"

#include <QEvent>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kEntryIconSize = 24;
constexpr int kRowHeight = 48;

// The logo fitted into the box, keeping its proportions. Drawn once per size: the side bar is built
// again on every re-render of the shell.
QPixmap logoPixmap(const QString &assetPath, QSize box, qreal dpr)
{
    // The cache lives as long as the program and is never emptied. Path, box and pixel ratio are
    // all part of the key, so the collapsed and expanded logos do not replace each other. QPixmap
    // belongs to the GUI thread, and so does this function.
    static QHash<QString, QPixmap> drawn;
    const QString key = QStringLiteral("%1|%2x%3|%4").arg(assetPath).arg(box.width()).arg(box.height()).arg(dpr);
    if (const auto it = drawn.constFind(key); it != drawn.constEnd())
        return *it;
    QSvgRenderer renderer(AppHost::assetPath(assetRelativePath(assetPath)));
    // The pixmap holds physical pixels while the painter works in logical ones. A 100x40 box at
    // ratio 2 gets 200x80 pixels, yet the drawing below still uses coordinates up to 100x40.
    QPixmap pixmap(box * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    // A logo that cannot be loaded gives a transparent pixmap of the right size. It is not put in
    // the cache, so the next build tries the file again.
    if (!renderer.isValid())
        return pixmap;
    QSizeF size = renderer.defaultSize();
    size.scale(box, Qt::KeepAspectRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the scaled logo. A 200x100 drawing in a 100x100 box shrinks to 100x50 and starts at
    // (0, 25).
    const QPointF topLeft((box.width() - size.width()) / 2.0, (box.height() - size.height()) / 2.0);
    renderer.render(&painter, QRectF(topLeft, size));
    // Painting has to end before the pixmap is shared with the cache and the caller.
    painter.end();
    drawn.insert(key, pixmap);
    return pixmap;
}

QToolButton *iconButton(char32_t codePoint, const QColor &color, int size, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(materialIcon(codePoint, size, color));
    button->setIconSize(QSize(size, size));
    button->setCursor(Qt::PointingHandCursor);
    // The glyph and colour cannot be read back from a rendered icon, so they are also kept as
    // properties.
    button->setProperty("iconCodePoint", uint(codePoint));
    button->setProperty("iconColor", color.name(QColor::HexArgb));
    return button;
}

} // namespace

// The state must not be null, as it is read already in the initializer list. The collapsed flag is
// copied once, and the width, header, rows and tooltips all follow that copy, so they agree with
// each other even if the state changes afterwards.
HomeSideBar::HomeSideBar(MainHomeState *state, bool isWide, const QString &placement, QWidget *parent)
    : QFrame(parent), m_state(state), m_placement(placement), m_collapsed(state->sideBarCollapsed())
{
    setObjectName(QStringLiteral("drawerSideBar"));
    setProperty("placement", placement);
    setFixedWidth(m_collapsed ? kCollapsedWidth : kExpandedWidth);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(buildEntryList(isWide), 1);
    layout->addWidget(buildBottomRow());
}

QWidget *HomeSideBar::buildHeader()
{
    const int inset = m_collapsed ? 2 : 15;
    const int width = m_collapsed ? kCollapsedWidth : kExpandedWidth;
    const QString asset = solutionLogoAsset(m_state->solutionMenu(), m_state->selectedSolution(), m_collapsed);

    auto *selector = new QToolButton(this);
    selector->setObjectName(QStringLiteral("solutionSelector"));
    selector->setProperty("logoAsset", asset);
    selector->setToolTip(QStringLiteral("Selecione a solução que estiver precisando."));
    selector->setAutoRaise(true);
    selector->setFixedSize(width, kHeaderHeight);
    selector->setCursor(Qt::PointingHandCursor);
    // A click opens the menu straight away, since the button has no action of its own. The style
    // sheet below hides the arrow that would otherwise be drawn over the logo.
    selector->setPopupMode(QToolButton::InstantPopup);
    selector->setStyleSheet(QStringLiteral("QToolButton { border: none; } QToolButton::menu-indicator { image: none; }"));
    // The inset counts on both sides: the logo box is 30 pixels smaller than the button in each
    // direction when expanded and 4 when collapsed.
    const QSize logoBox(width - 2 * inset, kHeaderHeight - 2 * inset);
    selector->setIcon(QIcon(logoPixmap(asset, logoBox, 2.0)));
    selector->setIconSize(logoBox);

    auto *menu = new QMenu(selector);
    menu->setObjectName(QStringLiteral("solutionMenu"));
    menu->setStyleSheet(shellMenuStyle());
    const SolutionMenu &solutions = m_state->solutionMenu();
    // QMap iterates in ascending key order, so the menu lists solutions by number, not by name.
    for (auto it = solutions.cbegin(); it != solutions.cend(); ++it) {
        QAction *action = menu->addAction(it->name);
        action->setData(it.key());
        const int key = it.key();
        // The guarded pointer becomes null when the state is destroyed, which turns a late click
        // into a no-op. The other handlers in the side bar do the same.
        QPointer<MainHomeState> state = m_state;
        connect(action, &QAction::triggered, this, [state, key] {
            if (state)
                state->chooseSolution(key);
        });
    }
    // setMenu does not take ownership; the menu is freed with the button because the button is its
    // parent.
    selector->setMenu(menu);
    return selector;
}

QWidget *HomeSideBar::buildEntryList(bool isWide)
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sideBarEntries"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Still scrolls with the wheel when the bar is hidden.
    scroll->setVerticalScrollBarPolicy(isWide ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);

    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(true);
    QPalette p = content->palette();
    p.setColor(QPalette::Window, Qt::white);
    content->setPalette(p);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const bool settings = m_state->settingsMode();
    const QList<const ScreenEntry *> entries = listedEntries(m_state->solutionMenu(), m_state->settingsMenu(),
                                                             m_state->selectedSolution(), settings);
    for (int i = 0; i < entries.size(); ++i) {
        const ScreenEntry &entry = *entries.at(i);
        if (entry.isGroup()) {
            // The key separates open groups by placement, mode, solution and position in the list.
            // The third entry of solution 1 in placement "x" gives "x/solution/1/2". Position
            // counts listed rows, so reordering the entries moves the remembered state to another
            // group.
            const QString key = QStringLiteral("%1/%2/%3/%4")
                                    .arg(m_placement, settings ? QStringLiteral("settings") : QStringLiteral("solution"))
                                    .arg(m_state->selectedSolution())
                                    .arg(i);
            column->addWidget(groupRow(entry, settings, key));
        } else {
            column->addWidget(entryRow(entry, settings, false));
        }
    }
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// Builds one clickable row for a page. Collapsed, it shows just the icon, centred between two
// stretches; expanded, it adds label and chevron, and a sub-entry is indented by 32 pixels instead
// of 16 with smaller text.
QPushButton *HomeSideBar::entryRow(const ScreenEntry &entry, bool settingsEntry, bool subEntry)
{
    auto *row = new QPushButton(this);
    row->setObjectName(QStringLiteral("sideBarEntry"));
    row->setProperty("entryLabel", entry.label);
    // -1 marks a row without a page code; clicking such a row does nothing.
    row->setProperty("pageCode", entry.pageCode ? entry.pageCode->toDouble() : -1.0);
    row->setFlat(true);
    row->setFocusPolicy(Qt::TabFocus);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(kRowHeight);
    row->setToolTip(m_collapsed ? entry.label : QString());
    row->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; }"
                                      "QPushButton:hover { background: #F0F0F0; }"));

    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(m_collapsed ? 0 : (subEntry ? 32 : 16), 0, m_collapsed ? 0 : 12, 0);
    layout->setSpacing(16);
    auto *icon = new MaterialIconLabel(entry.icon, kEntryIconSize, ShellColors::ClosedIcon, row);
    // Mouse events pass through the icon, label and chevron to the button, so the whole row hovers
    // and clicks as one.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (m_collapsed) {
        layout->addStretch(1);
        layout->addWidget(icon);
        layout->addStretch(1);
    } else {
        layout->addWidget(icon);
        auto *label = new QLabel(entry.label, row);
        label->setObjectName(QStringLiteral("entryLabel"));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setWordWrap(false);
        label->setMinimumWidth(0);
        // With the Ignored policy the text width does not count towards the row's size. A long
        // label is cut off instead of making the list wider than the bar, which has no horizontal
        // scroll bar.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QFont font = label->font();
        if (subEntry)
            font.setPixelSize(14);
        label->setFont(font);
        layout->addWidget(label, 1);
        auto *chevron = new MaterialIconLabel(ShellSymbol::NavigateNext, 16, ShellColors::Chevron, row);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(chevron);
    }

    // The handler keeps its own copy of the code and so does not depend on the menu entry still
    // existing at the click.
    const std::optional<PageCode> code = entry.pageCode;
    QPointer<MainHomeState> state = m_state;
    connect(row, &QPushButton::clicked, this, [state, code, settingsEntry] {
        if (state && code)
            state->tapEntry(*code, settingsEntry);
    });
    return row;
}

// Builds a heading with its sub-entries below it. The rows are created even for a closed group, so
// a click only has to change visibility and colours. The entry must have a groupScreen, which the
// caller checks with isGroup().
QWidget *HomeSideBar::groupRow(const ScreenEntry &entry, bool settingsEntry, const QString &groupKey)
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("sideBarGroupBox"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // A group that was never toggled has no key in the map and starts closed.
    const bool open = m_state->sideBarGroupsOpen().value(groupKey, false);
    const QColor iconColor = open ? ShellColors::DarkGrey : ShellColors::ClosedIcon;

    auto *heading = new QPushButton(box);
    heading->setObjectName(QStringLiteral("sideBarGroup"));
    heading->setProperty("entryLabel", entry.label);
    heading->setProperty("open", open);
    heading->setFlat(true);
    // A click must not leave a focus tint behind: the panel marks no row as chosen. The keyboard
    // still reaches the row with Tab.
    heading->setFocusPolicy(Qt::TabFocus);
    heading->setCursor(Qt::PointingHandCursor);
    heading->setMinimumHeight(kRowHeight);
    heading->setToolTip(m_collapsed ? entry.label : QString());
    heading->setStyleSheet(QStringLiteral("QPushButton { border: none; } QPushButton:hover { background: #F0F0F0; }"));
    auto *row = new QHBoxLayout(heading);
    row->setContentsMargins(m_collapsed ? 8 : 16, 0, m_collapsed ? 8 : 12, 0);
    row->setSpacing(m_collapsed ? 4 : 16);
    auto *icon = new MaterialIconLabel(entry.icon, kEntryIconSize, iconColor, heading);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    // The label stays in the collapsed row with empty text: its stretch takes the spare width, and
    // the click handler below can recolour it without a special case.
    auto *label = new QLabel(m_collapsed ? QString() : entry.label, heading);
    label->setObjectName(QStringLiteral("entryLabel"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette lp = label->palette();
    lp.setColor(QPalette::WindowText, open ? ShellColors::DarkGrey : palette().color(QPalette::WindowText));
    label->setPalette(lp);
    row->addWidget(label, 1);
    auto *arrow = new MaterialIconLabel(open ? ShellSymbol::ExpandLess : ShellSymbol::ExpandMore, kEntryIconSize,
                                        iconColor, heading);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(arrow);
    layout->addWidget(heading);

    auto *children = new QWidget(box);
    children->setObjectName(QStringLiteral("sideBarGroupChildren"));
    auto *childLayout = new QVBoxLayout(children);
    childLayout->setContentsMargins(0, 0, 0, 0);
    childLayout->setSpacing(0);
    // Relies on sub-entries being keyed 0..n-1. With keys 0, 1 and 3 the loop would look up 0, 1
    // and 2 and leave the last one out.
    for (int i = 0; i < entry.groupScreen->size(); ++i) {
        const auto it = entry.groupScreen->constFind(i);
        if (it != entry.groupScreen->constEnd())
            childLayout->addWidget(entryRow(*it, settingsEntry, true));
    }
    children->setVisible(open);
    layout->addWidget(children);

    // Opening a group is the panel's own state: no shell re-render.
    QPointer<MainHomeState> state = m_state;
    // The entry is captured by value, so its icon stays available to the handler. The raw widget
    // pointers belong to the same box as the heading that sends the signal and go away together
    // with it.
    connect(heading, &QPushButton::clicked, this,
            [state, groupKey, heading, children, icon, arrow, label, entry, this] {
                if (!state)
                    return;
                // Read from the state on each click, because the value of `open` from build time
                // is out of date after the first toggle.
                const bool nowOpen = !state->sideBarGroupsOpen().value(groupKey, false);
                state->sideBarGroupsOpen().insert(groupKey, nowOpen);
                children->setVisible(nowOpen);
                heading->setProperty("open", nowOpen);
                const QColor color = nowOpen ? ShellColors::DarkGrey : ShellColors::ClosedIcon;
                // The icons are rendered pixmaps, so a new colour means drawing the glyph again.
                icon->setPixmap(materialPixmap(entry.icon, kEntryIconSize, color));
                arrow->setPixmap(materialPixmap(nowOpen ? ShellSymbol::ExpandLess : ShellSymbol::ExpandMore,
                                                kEntryIconSize, color));
                QPalette lp = label->palette();
                lp.setColor(QPalette::WindowText, nowOpen ? ShellColors::DarkGrey : palette().color(QPalette::WindowText));
                label->setPalette(lp);
            });
    return box;
}

// Both buttons only notify the state. The gear's blue in settings mode and the direction of the
// arrow are fixed when the row is built.
QWidget *HomeSideBar::buildBottomRow()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("sideBarBottomRow"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(0);

    auto *gear = iconButton(ShellSymbol::Settings, m_state->settingsMode() ? ShellColors::Blue : ShellColors::DarkGrey,
                            24, bar);
    gear->setObjectName(QStringLiteral("settingsButton"));
    auto *collapse = iconButton(m_collapsed ? ShellSymbol::ArrowForwardIos : ShellSymbol::ArrowBackIos,
                                ShellColors::DarkGrey, 20, bar);
    collapse->setObjectName(QStringLiteral("collapseButton"));
    row->addWidget(gear);
    row->addStretch(1);
    row->addWidget(collapse);

    QPointer<MainHomeState> state = m_state;
    connect(gear, &QToolButton::clicked, this, [state] {
        if (state)
            state->toggleSettingsMode();
    });
    connect(collapse, &QToolButton::clicked, this, [state] {
        if (state)
            state->toggleCollapsed();
    });
    return bar;
}

// The width is taken once and also captured by the menu button, so the title colour and the
// button's action both stay tied to the width the bar was built with.
HomeAppBar::HomeAppBar(MainHomeState *state, double width, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mobileAppBar"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(8);

    auto *menu = iconButton(ShellSymbol::Menu, ShellColors::Light, 24, this);
    menu->setObjectName(QStringLiteral("appBarMenuButton"));
    row->addWidget(menu);

    // An unknown solution gives a default entry and thus an empty title.
    auto *title = new QLabel(state->solutionMenu().value(int(state->selectedSolution())).name, this);
    title->setObjectName(QStringLiteral("appBarTitle"));
    QFont font = title->font();
    font.setPixelSize(20);
    title->setFont(font);
    QPalette p = title->palette();
    p.setColor(QPalette::WindowText, width >= 820 ? ShellColors::DarkGrey : ShellColors::Light);
    title->setPalette(p);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(state->bodyTopOptions(width));

    QPointer<MainHomeState> weak = state;
    connect(menu, &QToolButton::clicked, this, [weak, width] {
        if (!weak)
            return;
        // The limit is exclusive: at 819 the button opens the drawer, at 820 it collapses or
        // expands the side bar. The title colour switches at the same width.
        if (width < 820)
            weak->openDrawer();
        else
            weak->toggleCollapsed();
    });
}

void HomeAppBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, ShellColors::GradientTop);
    gradient.setColorAt(1, ShellColors::GradientBottom);
    painter.fillRect(rect(), gradient);
}

// The drawer is a child of the shell and not in its layout, so it watches the shell's events to
// keep covering it. The shell must not be null.
HomeDrawer::HomeDrawer(QWidget *shell) : QWidget(shell)
{
    setObjectName(QStringLiteral("homeDrawer"));
    hide();
    shell->installEventFilter(this);
    fitToShell();
}

// Takes over the panel and disposes of the one before. Passing the current panel again changes
// nothing, and null leaves the drawer empty.
void HomeDrawer::setPanel(QWidget *panel)
{
    if (m_panel == panel)
        return;
    if (m_panel) {
        // Deletion waits for the event loop, so a panel can be replaced from one of its own click
        // handlers. Hiding it first keeps it from showing beside the new one until then.
        m_panel->hide();
        m_panel->deleteLater();
    }
    m_panel = panel;
    if (panel) {
        panel->setParent(this);
        panel->setGeometry(0, 0, panel->width(), height());
        // setParent hides a widget, so the panel has to be shown again explicitly.
        panel->show();
    }
}

void HomeDrawer::open()
{
    // The size is refreshed before showing, and raise() puts the drawer above sibling widgets
    // added to the shell after it.
    fitToShell();
    show();
    raise();
}

void HomeDrawer::close()
{
    hide();
}

bool HomeDrawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fitToShell();
    // The event is only observed; the shell still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void HomeDrawer::mousePressEvent(QMouseEvent *event)
{
    // Presses that the panel's widgets leave unhandled also arrive here, so the position is
    // checked: an empty spot on the panel keeps the drawer open, the dimmed area beside it closes
    // it.
    if (!m_panel || !m_panel->geometry().contains(event->position().toPoint()))
        close();
}

void HomeDrawer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Alpha 0x8A is 138 of 255, about 54 percent black, so the shell stays visible underneath.
    painter.fillRect(rect(), QColor(0, 0, 0, 0x8A));
}

// The panel keeps its own width at the left edge and takes the full height.
void HomeDrawer::fitToShell()
{
    if (!parentWidget())
        return;
    setGeometry(parentWidget()->rect());
    if (m_panel)
        m_panel->setGeometry(0, 0, m_panel->width(), height());
}
