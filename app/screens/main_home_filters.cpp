/*
 * Draws the filter bar above a page's body and turns clicks on it into calls on MainHomeState. The
 * bar's constructor builds the search row, which then stays, while refresh() discards the menu
 * button and the chip panel and builds them anew from the state's filter table and chip list.
 * Chips emit signals and know nothing of the state; the bar ties those signals to the state by
 * filter number. The handlers that open a dialog look the filter up again when they run, because
 * the table may have changed since the widget was made. The button and panel first appear with
 * refresh(), not on construction.
 */
#include "screens/main_home_filters.h"

#include "components/custom_elements_ui_icons.h"
#include "components/elided_line.h"
#include "screens/main_home.h"
#include "screens/main_home_sidebar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace {

// QMenu draws an entry's text on one line. An entry whose label keeps its line break is a widget
// that lays the label out on its lines and looks and acts like the entries around it: 48 high at
// least, highlighted under the pointer, chosen by a click or by Enter.
class MultiLineMenuEntry : public QWidgetAction
{
public:
    MultiLineMenuEntry(const QString &text, QObject *parent) : QWidgetAction(parent) { setText(text); }

protected:
    // QWidgetAction calls this when the entry is added to a container such as the menu. The text
    // is copied once, so a later setText() on the action would not reach the label.
    QWidget *createWidget(QWidget *parent) override
    {
        auto *label = new EntryLabel(this, parent);
        label->setText(text());
        return label;
    }

private:
    // Stands in the menu for its action. A plain QLabel would not trigger anything, so the label
    // handles the mouse and the keys itself and passes a choice on through choose().
    class EntryLabel : public QLabel
    {
    public:
        EntryLabel(QAction *action, QWidget *parent) : QLabel(parent), m_action(action)
        {
            setObjectName(QStringLiteral("multiLineMenuEntry"));
            // Plain text keeps the line break and shows a character such as < as it is; text taken
            // for rich text would turn the break into a space.
            setTextFormat(Qt::PlainText);
            setWordWrap(false);
            setMinimumHeight(48);
            setFocusPolicy(Qt::StrongFocus);
            setAttribute(Qt::WA_Hover);
            // The menu places a widget entry 3 further in than the text of its own entries: a
            // padding of 21 lines the texts up.
            setStyleSheet(QStringLiteral("QLabel { padding: 8px 24px 8px 21px; color: #333333; background: transparent; }"
                                         " QLabel:hover, QLabel:focus { background: #EEF1FF; }"));
        }

    protected:
        void mouseReleaseEvent(QMouseEvent *event) override
        {
            if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
                choose();
        }
        void keyPressEvent(QKeyEvent *event) override
        {
            if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
                choose();
                return;
            }
            // Other keys, such as the arrows and Escape, are left to QLabel, which does not use
            // them here, so they can go on to the menu.
            QLabel::keyPressEvent(event);
        }

    private:
        // Both the click and the key path end here. The menu is found by walking up the parents to
        // the nearest one; a label that handles its own click does not close the menu otherwise.
        void choose()
        {
            // The menu goes away first, as it does for its own entries, then the choice runs.
            for (QWidget *w = parentWidget(); w; w = w->parentWidget())
                if (auto *menu = qobject_cast<QMenu *>(w)) {
                    menu->hide();
                    break;
                }
            if (m_action)
                m_action->trigger();
        }
        // Becomes null when the action is destroyed, for example by QMenu::clear() in buildMenu().
        QPointer<QAction> m_action;
    };
};

// Makes one of the small controls on a chip, without connecting it. The button accepts its own
// mouse press, so the chip's press handler does not see it and a step or a removal does not open
// the dialog as well.
QToolButton *chipControl(char32_t codePoint, const QString &objectName, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setIcon(materialIcon(codePoint, 18, ShellColors::DarkGrey));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(26, 26);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel *oneLine(const QString &text, const QString &objectName, QWidget *parent)
{
    // A long label or value gives up its end rather than push the bar past the window's edge.
    auto *label = new ElidedLine(text, parent);
    label->setObjectName(objectName);
    // Clicks on the text pass through to the chip or the title button underneath, which handle
    // them.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// Lays out the chip from left to right: name, earlier start, previous day, value, next day, later
// finish, remove. The flags in chip decide which controls exist, so a chip with just previousDay
// and nextDay set reads name, back, value, forward.
FilterChipButton::FilterChipButton(const FilterChipInfo &chip, QWidget *parent)
    : QFrame(parent), m_filterNumber(chip.filterNumber)
{
    setObjectName(QStringLiteral("filterChip"));
    setProperty("filterNumber", chip.filterNumber);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("#filterChip { background: #EEF1FF; border: 1px solid #D0D7FF; border-radius: 8px; }"
                                 "#filterChip:hover { background: #E2E7FF; }"));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // A narrow window cuts the label and the value short; the whole text stays at hand.
    setToolTip(chip.label + chip.value);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 2, 4, 2);
    row->setSpacing(2);
    row->addWidget(oneLine(chip.label, QStringLiteral("chipLabel"), this));

    // Adds a control at the current end of the row, so the order of the calls below is the order
    // on screen. The inner lambda copies which, because the parameter is gone by the time of a
    // click.
    auto step = [this, row](char32_t icon, const QString &name, const QString &tip, DayStep which) {
        QToolButton *button = chipControl(icon, name, tip, this);
        connect(button, &QToolButton::clicked, this, [this, which] { emit dayStepRequested(which); });
        row->addWidget(button);
    };
    if (chip.startEarlier)
        step(ShellSymbol::Remove, QStringLiteral("chipStartEarlier"), QStringLiteral("Início um dia antes"),
             DayStep::StartEarlier);
    if (chip.previousDay)
        step(ShellSymbol::SkipPrevious, QStringLiteral("chipPreviousDay"), QStringLiteral("Dia anterior"),
             DayStep::PreviousDay);
    row->addWidget(oneLine(chip.value, QStringLiteral("chipValue"), this));
    if (chip.nextDay)
        step(ShellSymbol::SkipNext, QStringLiteral("chipNextDay"), QStringLiteral("Próximo dia"), DayStep::NextDay);
    if (chip.finishLater)
        step(ShellSymbol::Add, QStringLiteral("chipFinishLater"), QStringLiteral("Fim um dia depois"),
             DayStep::FinishLater);
    if (chip.removable) {
        QToolButton *remove = chipControl(ShellSymbol::Close, QStringLiteral("chipRemove"),
                                          QStringLiteral("Remover filtro"), this);
        connect(remove, &QToolButton::clicked, this, &FilterChipButton::removeRequested);
        row->addWidget(remove);
    }
}

void FilterChipButton::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QFrame::mousePressEvent(event);
}

void FilterChipButton::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before the signal goes out, and the signal is sent last, so nothing here touches the
    // chip after the slots have run.
    m_pressed = false;
    QFrame::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}

// Builds the part that outlives a refresh. The state is held as a plain pointer and used without a
// check, so it must not be null and must outlive the bar.
HomeFilterBar::HomeFilterBar(MainHomeState *state, QWidget *parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("bodySearchBar"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
    m_searchRow = new QHBoxLayout;
    m_searchRow->setSpacing(8);
    m_column->addLayout(m_searchRow);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Pesquisar..."));
    m_search->setMinimumHeight(44);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #9E9E9E; border-radius: 22px; padding: 0 12px;"
                                           " background: white; } QLineEdit:focus { border: 2px solid #1D43FE; }"));
    m_search->addAction(materialIcon(ShellSymbol::Search, 22, ShellColors::DarkGrey), QLineEdit::LeadingPosition);
    m_clearAction = m_search->addAction(materialIcon(ShellSymbol::Clear, 22, ShellColors::DarkGrey),
                                        QLineEdit::TrailingPosition);
    m_clearAction->setObjectName(QStringLiteral("searchClear"));
    m_clearAction->setVisible(false);
    m_searchRow->addWidget(m_search, 1);

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { m_state->setSearchText(text); });
    connect(m_clearAction, &QAction::triggered, this, [this] { m_state->clearSearch(); });
}

void HomeFilterBar::refresh()
{
    // Written when the texts differ, since setText() moves the cursor to the end and would disturb
    // someone typing in the middle. With signals blocked, the new text is not sent back to
    // setSearchText() as if it had been typed.
    if (m_search->text() != m_state->searchQuery()) {
        const QSignalBlocker block(m_search);
        m_search->setText(m_state->searchQuery());
    }
    m_clearAction->setVisible(m_state->searchActive());

    const FilterTablePtr table = m_state->currentFilterTable();
    const bool hasFilters = table && !table->isEmpty();

    // deleteLater() leaves the old widget alive until control is back in the event loop, so a
    // click on it that led here can finish. The pointer is reset by hand because QPointer turns
    // null on destruction, which comes later.
    if (m_menuButton) {
        m_menuButton->deleteLater();
        m_menuButton = nullptr;
    }
    if (m_panel) {
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    if (!hasFilters) {
        // The panel leaves the view; it comes back collapsed.
        m_state->setFilterPanelExpanded(false);
        return;
    }

    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("filterMenuButton"));
    button->setToolTip(QStringLiteral("Selecione para filtrar os dados abaixo."));
    button->setAutoRaise(true);
    button->setIcon(materialIcon(ShellSymbol::FilterAlt, 26, ShellColors::DarkGrey));
    button->setIconSize(QSize(26, 26));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    button->setCursor(Qt::PointingHandCursor);
    // setMenu() does not take ownership; as a child of the button the menu is deleted along with
    // it.
    auto *menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("filterMenu"));
    menu->setStyleSheet(shellMenuStyle());
    buildMenu(menu);
    // Built again when it opens, from the table as it stands then.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { buildMenu(menu); });
    button->setMenu(menu);
    m_searchRow->addWidget(button);
    m_menuButton = button;

    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("appliedFilterPanel"));
    auto *panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(0, 0, 0, 0);
    panelColumn->setSpacing(4);

    const bool expanded = m_state->filterPanelExpanded();
    const QList<FilterChipInfo> &chips = m_state->filterChips();
    auto *title = new QPushButton(panel);
    title->setObjectName(QStringLiteral("appliedFilterTitle"));
    title->setFlat(true);
    title->setCursor(Qt::PointingHandCursor);
    title->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 4px 0; }"));
    auto *titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(4, 0, 4, 0);
    auto *titleText = oneLine(appliedFiltersTitle(chips.size()), QStringLiteral("appliedFilterTitleText"), title);
    titleRow->addWidget(titleText, 1);
    auto *arrow = new MaterialIconLabel(expanded ? ShellSymbol::ExpandLess : ShellSymbol::ExpandMore, 22,
                                        ShellColors::DarkGrey, title);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleRow->addWidget(arrow);
    // The button has no text of its own, and its size hint does not count the row laid out inside
    // it, so the height is set here.
    title->setMinimumHeight(32);
    title->setProperty("titleText", titleText->text());
    panelColumn->addWidget(title);

    auto *chipBox = new QWidget(panel);
    chipBox->setObjectName(QStringLiteral("appliedFilterChips"));
    auto *chipColumn = new QVBoxLayout(chipBox);
    chipColumn->setContentsMargins(4, 0, 4, 4);
    chipColumn->setSpacing(4);
    for (const FilterChipInfo &chip : chips) {
        auto *chipButton = new FilterChipButton(chip, chipBox);
        chipColumn->addWidget(chipButton, 0, Qt::AlignLeft);
        const int k = chip.filterNumber;
        QPointer<MainHomeState> state = m_state;
        connect(chipButton, &FilterChipButton::clicked, this, [state, k] {
            if (!state || !state->currentFilterTable() || !state->currentFilterTable()->contains(k))
                return;
            const FilterSpec spec = state->currentFilterTable()->value(k);
            state->showFilterInterface(spec.type, spec, k);
        });
        connect(chipButton, &FilterChipButton::dayStepRequested, this, [state, k](DayStep step) {
            if (state)
                state->stepDay(k, step);
        });
        connect(chipButton, &FilterChipButton::removeRequested, this, [state, k] {
            if (state)
                state->removeFilter(k);
        });
    }
    // The chips are built even when collapsed, so a click on the title has just to show or hide
    // them.
    chipBox->setVisible(expanded);
    panelColumn->addWidget(chipBox);

    QPointer<MainHomeState> state = m_state;
    // Changes the widgets in place, without a refresh, and stores the flag in the state so the
    // next refresh() builds the panel the same way. chipBox and arrow belong to the same panel as
    // title, so they go when it goes.
    connect(title, &QPushButton::clicked, this, [state, chipBox, arrow] {
        if (!state)
            return;
        const bool nowExpanded = !state->filterPanelExpanded();
        state->setFilterPanelExpanded(nowExpanded);
        chipBox->setVisible(nowExpanded);
        arrow->setCodePoint(nowExpanded ? ShellSymbol::ExpandLess : ShellSymbol::ExpandMore);
    });

    m_column->addWidget(panel);
    m_panel = panel;
}

// Can run repeatedly on one menu: clear() deletes the actions the menu owns, and their connections
// go with them, so a choice is not handled twice. Without a table the menu is left empty.
void HomeFilterBar::buildMenu(QMenu *menu)
{
    menu->clear();
    const FilterTablePtr table = m_state->currentFilterTable();
    if (!table)
        return;
    int entries = 0;
    // The loop step also counts dividers, since continue still runs it. Three filters and one
    // divider give entries = 4, and the clearing entry then gets the value 6.
    for (auto it = table->cbegin(); it != table->cend(); ++it, ++entries) {
        if (it->name == QLatin1String("divider")) {
            menu->addSeparator();
            continue;
        }
        const QString label = filterMenuLabel(it->name);
        QAction *action = nullptr;
        if (label.contains(QLatin1Char('\n'))) {
            action = new MultiLineMenuEntry(label, menu);
            menu->addAction(action);
        } else {
            action = menu->addAction(label);
        }
        action->setData(it.key());
    }
    menu->addSeparator();
    QAction *clear = menu->addAction(QStringLiteral("Limpar filtros"));
    // Never equal to a filter number.
    clear->setData(entries + 2);
    clear->setObjectName(QStringLiteral("clearFilters"));

    QPointer<MainHomeState> state = m_state;
    const int clearValue = entries + 2;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        connect(action, &QAction::triggered, this, [state, action, clearValue] {
            if (!state)
                return;
            const int value = action->data().toInt();
            if (value == clearValue) {
                state->clearFilters();
                return;
            }
            const FilterTablePtr current = state->currentFilterTable();
            if (current && current->contains(value)) {
                const FilterSpec spec = current->value(value);
                state->showFilterInterface(spec.type, spec, value);
            }
        });
    }
}
