/*
 * Builds the app's main window content: a side bar or a mobile app bar, a filter bar and the page
 * that the selected solution and page code call for. User actions change the state through
 * setState(), which queues one render(); that render rebuilds the bars and calls bodyCardContent()
 * to keep, update or replace the page. Pages come from a registry of factories keyed by page code,
 * and a fixed table tells which arguments each of them receives. Filter tables are shared with the
 * solution menu, so the page, the chips and the saved preferences work on the same values. Changes
 * from filter actions are written to the preferences before the window is rendered again.
 */
#include "screens/main_home.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"
#include "functions/auth_windows.h"
#include "functions/user_preferences.h"
#include "main.h"
#include "screens/auth_login.h"
#include "screens/logTecnico/screens/log_tecnico_pages.h"
#include "screens/main_home_filters.h"
#include "screens/main_home_server_notice.h"
#include "screens/main_home_sidebar.h"

#include <qv/clock.h>

#include <QAction>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

// Compared with >=, so a window exactly 820 wide already gets the side bar, while 819 gets the
// mobile app bar.
constexpr double kWideBreakpoint = 820;

std::map<qint64, HomePageFactory> &pageRegistry()
{
    // Built on the first call, so a page may register itself from another file's static
    // initializer without depending on the order in which files are initialized.
    static std::map<qint64, HomePageFactory> registry;
    return registry;
}

using A = HomePageArg;

// The body's page table: what each page code's page receives, in its constructor's order.
const std::map<qint64, QList<HomePageArg>> &pageArgumentTable()
{
    // Keyed by the integer hundredths, so a lookup never compares fractions. A code that is
    // missing here builds no page even when a factory is registered for it, because
    // bodyCardContent() takes an empty argument list as not buildable.
    static const std::map<qint64, QList<HomePageArg>> table = {
        {(0_pc).hundredths(),
         {A::IsWide, A::CustomerKey, A::FullscreenFilter, A::Synonyms, A::FilterTable, A::OnFilterUpdate,
          A::FilterPrefPrefix, A::SearchText}},
        {(0.1_pc).hundredths(),
         {A::IsWide, A::CustomerKey, A::FilterTable, A::OnFilterUpdate, A::FilterPrefPrefix, A::SearchText,
          A::Synonyms}},
        {(0.2_pc).hundredths(),
         {A::IsWide, A::CustomerKey, A::Synonyms, A::FilterTable, A::OnFilterUpdate, A::FilterPrefPrefix,
          A::SearchText, A::RefreshStamp}},
        {(0.3_pc).hundredths(),
         {A::IsWide, A::CustomerKey, A::Synonyms, A::FilterTable, A::OnFilterUpdate, A::SearchText}},
        {(1_pc).hundredths(),
         {A::IsWide, A::CustomerKey, A::FilterTable, A::OnFilterUpdate, A::SearchText, A::AccountName}},
        {(2_pc).hundredths(), {A::FilterTable, A::OnFilterUpdate, A::SearchText}},
        {(3_pc).hundredths(), {A::FilterTable, A::OnFilterUpdate, A::SearchText}},
        {(3.1_pc).hundredths(), {A::FilterTable, A::OnFilterUpdate, A::SearchText}},
        {(4_pc).hundredths(),
         {A::IsWide, A::CustomerKey, A::FilterTable, A::OnFilterUpdate, A::SearchText, A::AccountName}},
        {(100_pc).hundredths(), {A::IsWide, A::CustomerKey}},
        {(100.01_pc).hundredths(), {A::IsWide, A::CustomerKey, A::SearchText}},
        {(100.02_pc).hundredths(), {A::IsWide, A::CustomerKey, A::SearchText}},
        {(100.1_pc).hundredths(), {A::IsWide, A::CustomerKey, A::SearchText}},
        {(100.11_pc).hundredths(), {A::IsWide, A::CustomerKey, A::SearchText}},
        {(100.12_pc).hundredths(), {A::IsWide, A::CustomerKey, A::SearchText}},
        {(100.13_pc).hundredths(), {A::IsWide, A::CustomerKey, A::SearchText}},
        {(1000_pc).hundredths(), {A::IsWide, A::CustomerKey, A::SearchText}},
        {(1000.1_pc).hundredths(), {A::IsWide, A::CustomerKey}},
        {(1000.2_pc).hundredths(), {A::IsWide, A::CustomerKey, A::SearchText, A::AccountEmail}},
        {kReportEditorPageCode.hundredths(), {A::WindowHeight}},
    };
    return table;
}

// Replaces the screen only while the shell is still the current one, so a late or repeated
// sign-out report cannot throw away a screen that has since taken its place. A null shell skips
// that check.
void showSignInScreen(QWidget *shell)
{
    if (MyApp *app = MyApp::instance()) {
        if (app->currentScreen() == shell || !shell)
            app->replaceScreen(new AuthLogin);
    }
}

} // namespace

namespace HomePages {

// Registering a code again replaces its factory. A page already on view is not rebuilt by this;
// the new factory is used from the next render on.
void registerPage(PageCode code, HomePageFactory factory)
{
    pageRegistry()[code.hundredths()] = std::move(factory);
}

// Unknown codes are ignored. If the page is on view, it stays until the next render, which finds
// no factory and removes it.
void unregisterPage(PageCode code)
{
    pageRegistry().erase(code.hundredths());
}

// The pointer leads into the registry: it is null for an unregistered code and dangles once that
// code is unregistered, so use it at once and don't store it.
const HomePageFactory *factory(PageCode code)
{
    const auto &registry = pageRegistry();
    const auto it = registry.find(code.hundredths());
    return it == registry.end() ? nullptr : &it->second;
}

// Lists the codes of the argument table, in ascending order, and not those of the registry: a code
// can appear here while factory() still returns null for it.
QList<PageCode> pageCodes()
{
    QList<PageCode> codes;
    for (const auto &entry : pageArgumentTable())
        codes.append(PageCode::fromHundredths(entry.first));
    return codes;
}

QList<HomePageArg> argumentsOf(PageCode code)
{
    const auto &table = pageArgumentTable();
    const auto it = table.find(code.hundredths());
    return it == table.end() ? QList<HomePageArg>() : it->second;
}

} // namespace HomePages

// One set of functions for the whole process, handed out by reference so that a caller can
// exchange them. Exchange the auth and connection functions before a MainHome is constructed,
// since its constructor subscribes through them.
MainHomeServices &mainHomeServices()
{
    static MainHomeServices services{
        [] { return authWin(); },
        [] { (void)signOutWin(); },
        showSignInScreen,
        // Both apps of the console are served by the one store the settings name, so the app the
        // shell signs in with tells for both.
        [](QObject *ctx, std::function<void(bool)> onChange) {
            // Without an app instance the subscription returned is an empty one, and the server
            // notice gets no updates.
            auto app = windowsInstance();
            return app ? app->connectionStates(ctx, std::move(onChange)) : qv::StreamSubscription();
        },
    };
    return services;
}

MainHome::MainHome(const QString &bid, const EquipmentTypeSynonyms &synonyms, QWidget *parent)
    : QWidget(parent), m_bid(bid), m_synonyms(synonyms)
{
    setObjectName(QStringLiteral("MainHome"));
    // Needed for the window colour that render() puts in the palette to be painted.
    setAutoFillBackground(true);
    m_state = new MainHomeState(this);
    // Called once the state is fully built. The first render is only queued here, so it runs after
    // this constructor has returned to the event loop.
    m_state->start();
}

MainHome::~MainHome() = default;

// Dragging the window edge can bring many of these events; setState() folds those that arrive
// before the next render into one.
void MainHome::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The layout flag, the margins in percent and the palette's height follow the window.
    m_state->setState({});
}

// Builds the frame that stays for the whole life of the window. render() later fills or replaces
// the changing parts: the app bar, the side bar with its divider, the top options and the page.
MainHomeState::MainHomeState(MainHome *home)
    : QObject(home),
      m_home(home),
      m_refreshStamp(qv::Clock::nowMs()),
      m_solutionMenu(buildSolutionMenu(todayPeriod())),
      m_settingsMenu(buildSettingsMenu()),
      m_viewMenu(buildViewMenu()),
      m_currentFilterTable(std::make_shared<FilterTable>())
{
    m_outer = new QVBoxLayout(home);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);

    m_row = new QWidget(home);
    m_row->setObjectName(QStringLiteral("homeRow"));
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The stretch of 1 gives the row all the spare height, so an app bar that render() inserts
    // above it keeps its own height.
    m_outer->addWidget(m_row, 1);

    auto *content = new QWidget(m_row);
    content->setObjectName(QStringLiteral("homeContent"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    m_serverNotice = new HomeServerNotice(content);
    contentLayout->addWidget(m_serverNotice);
    // The body row holds the scroll area and, for the report editor, the page itself beside the
    // then hidden scroll area.
    m_body = new QWidget(content);
    m_body->setObjectName(QStringLiteral("homeBody"));
    auto *bodyRow = new QHBoxLayout(m_body);
    bodyRow->setContentsMargins(0, 0, 0, 0);
    bodyRow->setSpacing(0);
    contentLayout->addWidget(m_body, 1);
    row->addWidget(content, 1);

    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("homeBodyScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width, which is why the horizontal bar can stay off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *column = new QWidget(m_scroll);
    column->setObjectName(QStringLiteral("homeBodyColumn"));
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setSpacing(0);
    columnLayout->setAlignment(Qt::AlignTop);

    // A lasting place for the top options: render() swaps what is inside it, so the order of the
    // column never changes.
    m_topSlot = new QWidget(column);
    m_topSlot->setObjectName(QStringLiteral("topOptionsSlot"));
    auto *topLayout = new QVBoxLayout(m_topSlot);
    topLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->addWidget(m_topSlot);

    // Made once and only refreshed by render(), so the bar that holds the search field is not
    // replaced while the user types.
    m_filterBar = new HomeFilterBar(this, column);
    columnLayout->addWidget(m_filterBar);
    columnLayout->addSpacing(30);

    m_bodyCard = new QFrame(column);
    m_bodyCard->setObjectName(QStringLiteral("bodyCard"));
    auto *cardLayout = new QVBoxLayout(m_bodyCard);
    cardLayout->setSpacing(0);
    columnLayout->addWidget(m_bodyCard);
    columnLayout->addStretch(1);
    m_scroll->setWidget(column);
    bodyRow->addWidget(m_scroll, 1);
    keepScrollAcrossShortSpells();

    // Belongs to the window and is put in none of the layouts here, so it can lie over the row
    // instead of taking space from it.
    m_drawer = new HomeDrawer(home);
}

// Remembers the position the user chose while the page is too short to hold it. With the bar at
// 500, a maximum falling to 200 moves it to 200 but leaves m_wantedScroll at 500; when the maximum
// grows to 800, the bar returns to 500. If the user scrolls to 120 in between, 120 becomes the
// wanted position.
void MainHomeState::keepScrollAcrossShortSpells()
{
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // The range changes before the bar bounds its value to it: a value it has to give up there, or
    // one it can take back, follows the range and is not the user's.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        // The remembered position counts only for the page it was set on; another page must not be
        // moved to it.
        if (!m_page || m_page != m_scrollPage)
            return;
        const int target = std::min(m_wantedScroll, max);
        if (bar->value() == target)
            return;
        // setValue() emits valueChanged before it returns. Without the flag the handler below
        // would store the bounded value as the wanted one, and the user's position would be lost.
        m_scrollFollowsRange = true;
        bar->setValue(target);
        m_scrollFollowsRange = false;
    });
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (m_scrollFollowsRange)
            return;
        m_wantedScroll = value;
        m_scrollPage = m_page;
    });
}

// Ends both streams with the state, so that neither goes on reporting to a window that is gone.
MainHomeState::~MainHomeState()
{
    m_authSubscription.cancel();
    m_connectionSubscription.cancel();
}

// Runs once, from the MainHome constructor. Either service may be missing: the window then works
// without the server notice or without an account.
void MainHomeState::start()
{
    const MainHomeServices &services = mainHomeServices();
    if (services.connectionStates) {
        // Not a re-render: the notice stands outside what a render rebuilds, and the page keeps
        // its state while the server is away.
        QPointer<HomeServerNotice> notice = m_serverNotice;
        m_connectionSubscription = services.connectionStates(this, [notice](bool connected) {
            if (notice)
                notice->setVisible(!connected);
        });
    }
    if (auto auth = services.auth ? services.auth() : nullptr) {
        QPointer<MainHome> home = m_home;
        // Reacts only to the user becoming empty. The account's name and e-mail are read once
        // below and do not follow later events.
        m_authSubscription = auth->authStateChanges(this, [home](const std::optional<qv::cloud::AuthUser> &user) {
            if (!user && home)
                mainHomeServices().showSignIn(home);
        });
        // With an e-mail but no display name, both m_accountName and m_accountEmail end up holding
        // the e-mail. With no current user, both keep their initial values.
        if (const std::optional<qv::cloud::AuthUser> user = auth->currentUser()) {
            // Without a display name the e-mail stands for the account (it also names the author
            // of the hour-meter readings the pages save).
            if (!user->displayName.isEmpty())
                m_accountName = user->displayName;
            else if (!user->email.isEmpty())
                m_accountName = user->email;
            if (!user->email.isEmpty())
                m_accountEmail = user->email;
        }
    }
    setState({});
}

QLineEdit *MainHomeState::searchController() const
{
    return m_filterBar ? m_filterBar->searchField() : nullptr;
}

bool MainHomeState::isWide() const
{
    return m_home->width() >= kWideBreakpoint;
}

QString MainHomeState::filterPrefPrefix() const
{
    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // arguments, and not the free function.
    return ::filterPrefPrefix(m_selectedSolution, m_pageCode.firstDecimal());
}

// The place of the page on view at the moment of the call, for actions of the filter bar.
// Callbacks handed to pages use the place captured in pageArgs() instead.
FilterPrefPlace MainHomeState::currentPrefPlace() const
{
    return {m_selectedSolution, m_pageCode.firstDecimal()};
}

// Applies the change at once and renders later: three calls in one event handler make three
// changes but a single render, which sees the result of all of them. Code after the call can read
// the new state but still finds the old widgets.
void MainHomeState::setState(const std::function<void()> &change)
{
    if (change)
        change();
    if (m_renderPending)
        return;
    m_renderPending = true;
    // Queued because the caller is often a signal from a widget that the render throws away, such
    // as an entry of the view menu; a direct call would replace it in the middle of its own
    // signal. Qt drops the call if the state is destroyed first.
    QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
}

void MainHomeState::render()
{
    // Cleared before any work, so that a setState() made during the render queues another one
    // instead of being swallowed.
    m_renderPending = false;
    ++m_renderCount;
    const double width = m_home->width();
    const double height = m_home->height();
    const bool wide = width >= kWideBreakpoint;

    QPalette pagePalette = m_home->palette();
    pagePalette.setColor(QPalette::Window, wide ? ShellColors::Light : QColor(Qt::white));
    m_home->setPalette(pagePalette);

    // The app bar is made anew in each narrow render with the current width, and a wide window has
    // none.
    if (m_appBar)
        m_appBar->deleteLater();
    m_appBar = nullptr;
    if (!wide) {
        m_appBar = mobileAppBar(width);
        m_outer->insertWidget(0, m_appBar);
    }

    auto *row = static_cast<QHBoxLayout *>(m_row->layout());
    // The old side bar and divider are found by object name, as no member keeps them. They leave
    // the layout and are hidden at once because deleteLater() acts only back in the event loop;
    // until then they would stand beside their replacements. The content widget doesn't match and
    // stays.
    for (QWidget *old : m_row->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (old->objectName() == QLatin1String("drawerSideBar") || old->objectName() == QLatin1String("sideBarDivider")) {
            row->removeWidget(old);
            old->hide();
            old->deleteLater();
        }
    }
    // Positions 0 and 1 put the side bar and then the divider to the left of the content, which is
    // the only item left in the row at this point.
    if (wide) {
        row->insertWidget(0, drawerSideBar(true));
        auto *divider = new QFrame(m_row);
        divider->setObjectName(QStringLiteral("sideBarDivider"));
        divider->setFixedWidth(1);
        divider->setAutoFillBackground(true);
        QPalette dp = divider->palette();
        dp.setColor(QPalette::Window, ShellColors::Divider);
        divider->setPalette(dp);
        row->insertWidget(1, divider);
    }

    // The editor page stands outside the scroll area. Hiding that area also hides the top options,
    // the filter bar and the card, which are all inside it.
    if (m_pageCode == kReportEditorPageCode) {
        m_scroll->hide();
        bodyCardContent(wide, width);
    } else {
        m_scroll->show();
        m_scroll->setVerticalScrollBarPolicy(wide ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // The margins are shares of the window: at 1000 by 700 they are 40 on the left and right,
        // 7 at the top and 56 at the bottom.
        m_scroll->widget()->layout()->setContentsMargins(qRound(width * 0.04), qRound(height * 0.01),
                                                         qRound(width * 0.04), qRound(height * 0.08));
        QLayout *topLayout = m_topSlot->layout();
        // takeAt() hands over the layout item but not its widget, so the two are disposed of
        // separately.
        while (QLayoutItem *item = topLayout->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        if (wide)
            topLayout->addWidget(bodyTopOptions(width));
        m_topSlot->setVisible(wide);

        // The body first: it selects the current page's table and chips that the bar shows.
        bodyCardContent(wide, width);
        m_filterBar->refresh();
    }

    // The panel is renewed even while the drawer is closed, so it opens with the current state. An
    // open drawer is raised because an app bar just created would otherwise be stacked above it.
    m_drawer->setPanel(drawerSideBar(wide));
    if (m_drawer->isVisible())
        m_drawer->raise();
}

// Fills only the fields the argument table lists for this code; the others keep their defaults.
// The callbacks hold the table and this state weakly, so a page that outlives either does nothing
// when it calls back.
HomePageArgs MainHomeState::pageArgs(PageCode code, const FilterTablePtr &table)
{
    HomePageArgs args;
    // Captured by value: a filter message that arrives after the user moved on is still saved
    // under the solution and page it came from.
    const FilterPrefPlace place{m_selectedSolution, code.firstDecimal()};
    const std::weak_ptr<FilterTable> weakTable = table;
    QPointer<MainHomeState> self = this;
    for (HomePageArg arg : HomePages::argumentsOf(code)) {
        switch (arg) {
        case HomePageArg::IsWide:
            args.isWide = isWide();
            break;
        case HomePageArg::CustomerKey:
            args.customerKey = m_home->customerKey();
            break;
        case HomePageArg::FullscreenFilter:
            args.onFullscreenFilter = [self, weakTable, place](const FullscreenFilterMessage &message) {
                const FilterTablePtr own = weakTable.lock();
                // An already resolved future lets a page that waits for the answer go on even
                // though nothing was changed.
                if (!self || !own)
                    return qv::VoidFuture::resolved({});
                return self->onFullscreenFilter(own, place, message);
            };
            break;
        case HomePageArg::Synonyms:
            args.synonyms = m_home->synonyms();
            break;
        case HomePageArg::FilterTable:
            args.filterTable = table;
            break;
        case HomePageArg::OnFilterUpdate:
            // Bound to this page's own table: a message that arrives after the user left the page
            // still lands in that page's table, never in the one on view.
            args.onFilterUpdate = [self, weakTable](const FilterUpdateMessage &message) {
                const FilterTablePtr own = weakTable.lock();
                if (self && own)
                    self->runUpdateFilter(own, message);
            };
            break;
        case HomePageArg::FilterPrefPrefix:
            args.filterPrefPrefix = ::filterPrefPrefix(place.solution, place.pageDigit);
            break;
        case HomePageArg::SearchText:
            args.searchText = m_searchQuery;
            break;
        case HomePageArg::RefreshStamp:
            // Changes only when a dialog choice is applied, so a page can tell such a render from
            // the others by comparing it with the last stamp.
            args.refreshStamp = m_refreshStamp;
            break;
        case HomePageArg::AccountName:
            args.accountName = m_accountName;
            break;
        case HomePageArg::AccountEmail:
            args.accountEmail = m_accountEmail;
            break;
        case HomePageArg::WindowHeight:
            args.windowHeight = m_home->height();
            break;
        }
    }
    return args;
}

// Decides between three outcomes: show a "Log Técnico" page, keep the current page and update it,
// or replace it. The card's look is set first, since it applies whichever page follows.
void MainHomeState::bodyCardContent(bool isWide, double width)
{
    Q_UNUSED(width);
    const PageCode code = m_pageCode;
    const bool editorRow = code == kReportEditorPageCode;
    if (!editorRow) {
        updateFilterList();
        m_bodyCard->setStyleSheet(isWide ? QStringLiteral("#bodyCard { background: white; border-radius: 4px; }")
                                         : QStringLiteral("#bodyCard { background: transparent; border: none; }"));
        // The shadow is created once and reused by later wide renders. The card owns it, and
        // setting a null effect deletes it, so the next wide render finds none and makes a new
        // one.
        if (isWide) {
            auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(m_bodyCard->graphicsEffect());
            if (!shadow) {
                shadow = new QGraphicsDropShadowEffect(m_bodyCard);
                shadow->setBlurRadius(3);
                shadow->setOffset(0, 1);
                shadow->setColor(QColor(0, 0, 0, 60));
                m_bodyCard->setGraphicsEffect(shadow);
            }
        } else {
            m_bodyCard->setGraphicsEffect(nullptr);
        }
        m_bodyCard->layout()->setContentsMargins(isWide ? 10 : 0, isWide ? 16 : 0, isWide ? 10 : 0, isWide ? 16 : 0);
    }

    const QList<HomePageArg> wanted = HomePages::argumentsOf(code);
    const HomePageFactory *factory = HomePages::factory(code);
    FilterTablePtr table;
    // All three are required: a registered factory, a create function in it and an entry in the
    // argument table.
    bool buildable = factory && factory->create && !wanted.isEmpty();
    if (buildable && wanted.contains(HomePageArg::FilterTable)) {
        // A page is only ever handed its own table; a code that addresses another page's entry in
        // the selected solution (the "Log Técnico" entries) shows nothing.
        table = ownFilterTable(m_solutionMenu, m_selectedSolution, code);
        buildable = table && !table->isEmpty();
    }

    // Tested before the page is reused or built, because these entries share codes with other
    // pages. The report editor is excepted, as it has a code of its own.
    if (const auto logEntry = editorRow ? std::nullopt : logTecnicoEntryOf(m_solutionMenu, m_selectedSolution, code)) {
        showLogTecnicoPage(*logEntry);
        return;
    }

    // Tables are compared by identity, not content. The same code in another solution has a
    // different table and so gets a new page, while changed values in the same table keep the
    // page.
    const bool samePage = m_page && m_pageShownCode == code && m_pageShownTable == table
                          && m_pageIsEditorRow == editorRow;
    if (buildable && samePage) {
        // Without an update function the page is left as it is. Returning in both cases is what
        // keeps the page's own state across renders.
        if (factory->update)
            factory->update(m_page, pageArgs(code, table));
        return;
    }
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    // Forgotten before the new page is built: if none can be built or create() returns null, no
    // stale code or table remains and the next render tries again.
    m_page = nullptr;
    m_pageShownCode.reset();
    m_pageShownTable.reset();
    m_pageIsEditorRow = false;
    if (!buildable)
        return;

    QWidget *page = factory->create(pageArgs(code, table));
    if (!page)
        return;
    m_page = page;
    m_pageShownCode = code;
    m_pageShownTable = table;
    m_pageIsEditorRow = editorRow;
    if (editorRow) {
        page->setParent(m_body);
        static_cast<QHBoxLayout *>(m_body->layout())->addWidget(page, 1);
    } else {
        page->setParent(m_bodyCard);
        m_bodyCard->layout()->addWidget(page);
    }
    // Changing a widget's parent leaves it hidden, so it has to be shown explicitly.
    page->show();
}

void MainHomeState::showLogTecnicoPage(LogTecnicoEntry entry)
{
    // The cast gives null when there is no page or another kind of page, and the code below then
    // builds one. A page already showing this entry is left untouched.
    if (auto *shown = qobject_cast<LogTecnicoPage *>(m_page.data()); shown && shown->entry() == entry)
        return;
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    QPointer<MainHomeState> self = this;
    auto *page = new LogTecnicoPage(
        entry,
        [self] {
            if (self)
                self->openReportEditor();
        },
        m_bodyCard);
    m_page = page;
    // No code identifies the page: the codes of its entries are other pages' too.
    m_pageShownCode.reset();
    // With no code recorded, the comparison in bodyCardContent() cannot match, so moving on to an
    // ordinary page always replaces this one.
    m_pageShownTable.reset();
    m_pageIsEditorRow = false;
    m_bodyCard->layout()->addWidget(page);
    page->show();
}

// Settings mode is set before updateFilterList(), which then clears the chips and returns without
// choosing a table; that is why the empty table is assigned here. The page whose button led here
// survives this call, as the render that removes it is queued.
void MainHomeState::openReportEditor()
{
    setState([this] {
        m_settingsMode = true;
        m_pageCode = kReportEditorPageCode;
        m_currentFilterTable = std::make_shared<FilterTable>();
        m_searchQuery.clear();
        m_searchActive = false;
        updateFilterList();
    });
}

// Returns a widget without a parent; the layout it is added to takes it over. The menus belong to
// their buttons, so they are deleted with the bar at the next render.
QWidget *MainHomeState::bodyTopOptions(double width)
{
    const bool wide = width >= kWideBreakpoint;
    // One percent of the width, used as button padding and as right margin: 12 at a width of 1200.
    const int gap = qRound(width * 0.01);
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("bodyTopOptions"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, wide ? gap : 0, 0);
    row->setSpacing(0);

    const QString menuStyle = shellMenuStyle();

    auto *view = new QToolButton(bar);
    view->setObjectName(QStringLiteral("viewSelector"));
    view->setToolTip(QStringLiteral("Selecione a interface que combine com seu dia a dia."));
    view->setAutoRaise(true);
    view->setPopupMode(QToolButton::InstantPopup);
    view->setCursor(Qt::PointingHandCursor);
    view->setText(m_viewMenu.value(int(m_selectedView)).name);
    view->setStyleSheet(QStringLiteral("QToolButton { padding: %1px; margin-bottom: 5px; color: %2; border: none; }"
                                       " QToolButton::menu-indicator { image: none; }")
                            .arg(gap)
                            .arg(wide ? QStringLiteral("#333333") : QStringLiteral("#F7F7F7")));
    auto *viewMenu = new QMenu(view);
    viewMenu->setObjectName(QStringLiteral("viewMenu"));
    viewMenu->setStyleSheet(menuStyle);
    for (auto it = m_viewMenu.cbegin(); it != m_viewMenu.cend(); ++it) {
        // An entry with this name is a separator and not a view, so it gets neither an action nor
        // a key.
        if (it->name == QLatin1String("divider")) {
            viewMenu->addSeparator();
            continue;
        }
        QAction *action = viewMenu->addAction(it->name);
        action->setData(it.key());
        const int key = it.key();
        connect(action, &QAction::triggered, this, [this, key] { chooseView(key); });
    }
    view->setMenu(viewMenu);
    row->addWidget(view);
    row->addStretch(1);

    auto *user = new QToolButton(bar);
    user->setObjectName(QStringLiteral("userMenuButton"));
    user->setToolTip(QStringLiteral("Gerencie seus dados de usuário."));
    user->setAutoRaise(true);
    user->setPopupMode(QToolButton::InstantPopup);
    user->setCursor(Qt::PointingHandCursor);
    if (wide) {
        user->setText(literalButtonText(m_accountName));
        user->setStyleSheet(QStringLiteral("QToolButton { padding: %1px; margin-bottom: 5px; color: #333333;"
                                           " border: none; } QToolButton::menu-indicator { image: none; }")
                                .arg(gap));
    } else {
        user->setIcon(materialIcon(ShellSymbol::MoreVert, 26, ShellColors::Light));
        user->setIconSize(QSize(26, 26));
        user->setStyleSheet(QStringLiteral("QToolButton { padding: 5px; border: none; }"
                                           " QToolButton::menu-indicator { image: none; }"));
    }
    auto *userMenu = new QMenu(user);
    userMenu->setObjectName(QStringLiteral("userMenu"));
    userMenu->setStyleSheet(menuStyle);
    QAction *profile = userMenu->addAction(QStringLiteral("Perfil"));
    profile->setData(0);
    QAction *password = userMenu->addAction(QStringLiteral("Senha"));
    password->setData(1);
    userMenu->addSeparator();
    QAction *leave = userMenu->addAction(QStringLiteral("Sair"));
    leave->setData(2);
    connect(leave, &QAction::triggered, this, [this] { signOut(); });
    user->setMenu(userMenu);
    row->addWidget(user);
    return bar;
}

QWidget *MainHomeState::drawerSideBar(bool isWide)
{
    return new HomeSideBar(this, isWide, isWide ? QStringLiteral("row") : QStringLiteral("drawer"));
}

QWidget *MainHomeState::mobileAppBar(double width)
{
    return new HomeAppBar(this, width, m_home);
}

// Hands out the one lasting filter bar, unlike the two functions above, which make a new widget on
// each call. The caller must not delete it.
QWidget *MainHomeState::bodySearchBar()
{
    return m_filterBar;
}

// Makes the table and chips match the selected solution and page code, so call it after changing
// either. Settings mode clears the chips but leaves the table to the caller. An entry without
// filters gets a new empty table, not a null one.
void MainHomeState::updateFilterList()
{
    m_filterChips.clear();
    if (m_settingsMode)
        return;
    const ScreenEntry *entry = addressedEntry(m_solutionMenu, m_selectedSolution, m_pageCode);
    if (!entry || !entry->filter || entry->filter->isEmpty()) {
        m_currentFilterTable = std::make_shared<FilterTable>();
        return;
    }
    // Shared with the menu entry and not copied: values set on a page are still there when the
    // user comes back to it.
    m_currentFilterTable = entry->filter;
    m_filterChips = filterChipsOf(*m_currentFilterTable);
}

// The message goes into the table it was sent for, while the chips are rebuilt for the page on
// view, which may be another one. A render follows only if the outcome asks for it.
void MainHomeState::runUpdateFilter(const FilterTablePtr &table, const FilterUpdateMessage &message)
{
    if (!table)
        return;
    const FilterUpdateOutcome outcome = applyFilterUpdate(*table, message);
    updateFilterList();
    if (outcome.rerender)
        setState({});
}

// The table changes at once; the chips, the render and the returned future wait for the preference
// operations. When the page gets its answer, the new state is therefore set and its render queued.
qv::VoidFuture MainHomeState::onFullscreenFilter(const FilterTablePtr &table, const FilterPrefPlace &place,
                                                 const FullscreenFilterMessage &message)
{
    const FilterPrefOps ops = table ? applyFullscreenFilter(*table, message, place) : FilterPrefOps{};
    qv::VoidPromise done;
    QPointer<MainHomeState> self = this;
    runFilterPrefOps(ops).then(nullptr, [self, done](const qv::Unit &) {
        if (self) {
            self->updateFilterList();
            self->setState({});
        }
        // Resolved even if the state is gone, so that whoever waits for the future is not left
        // hanging.
        done.resolve({});
    });
    return done.future();
}

// The common end of the filter bar's actions. The caller has already changed the table; this saves
// the change first and then refreshes the chips and renders.
void MainHomeState::afterFilterChange(const FilterPrefOps &ops, bool renewStamp)
{
    QPointer<MainHomeState> self = this;
    runFilterPrefOps(ops).then(nullptr, [self, renewStamp](const qv::Unit &) {
        if (!self)
            return;
        self->updateFilterList();
        // The new stamp is set inside the change, so the render it queues already hands it to the
        // page. The unchecked use of self is sound because setState() runs the change before it
        // returns, right after the test above.
        self->setState([self, renewStamp] {
            if (renewStamp)
                self->m_refreshStamp = qv::Clock::nowMs();
        });
    });
}

void MainHomeState::clearFilters()
{
    if (!m_currentFilterTable)
        return;
    afterFilterChange(clearAllFilters(*m_currentFilterTable, currentPrefPlace()), false);
}

void MainHomeState::stepDay(int filterNumber, DayStep step)
{
    if (!m_currentFilterTable)
        return;
    afterFilterChange(stepFilterDay(*m_currentFilterTable, filterNumber, step, currentPrefPlace()), false);
}

void MainHomeState::removeFilter(int filterNumber)
{
    if (!m_currentFilterTable)
        return;
    afterFilterChange(removeFilterValue(*m_currentFilterTable, filterNumber, currentPrefPlace()), false);
}

// The dialog's function changes the table directly and returns the preference operations to run.
// It must not be empty and must not keep the reference. Unlike the other filter actions, this one
// renews the refresh stamp.
void MainHomeState::applyDialogChoice(const std::function<FilterPrefOps(FilterTable &, const FilterPrefPlace &)> &apply)
{
    if (!m_currentFilterTable)
        return;
    afterFilterChange(apply(*m_currentFilterTable, currentPrefPlace()), true);
}

void MainHomeState::signOut()
{
    // The preferences go first: a later sign-in must find no context, filters or sort columns.
    UserPreferences::instance().clear();
    const MainHomeServices &services = mainHomeServices();
    // Read before signing out, so it tells whether a listener was there to receive the event. With
    // one, the change to no user opens the sign-in screen; without one, this method opens it
    // itself.
    const bool listening = m_authSubscription.isActive();
    if (services.signOut)
        services.signOut();
    // Without an authentication client there is no listener to take the user to the sign-in.
    if (!listening && services.showSignIn)
        services.showSignIn(m_home);
}

void MainHomeState::tapEntry(PageCode code, bool settingsEntry)
{
    setState([this, code, settingsEntry] {
        m_pageCode = code;
        // updateFilterList() doesn't touch the table in settings mode, so without this line the
        // former page's filters would stay current.
        if (settingsEntry && m_settingsMode)
            m_currentFilterTable = std::make_shared<FilterTable>();
        m_searchQuery.clear();
        m_searchActive = false;
        updateFilterList();
    });
}

// Page codes are looked up within a solution, so the page goes back to the default code. The
// filters are updated last because they depend on both values.
void MainHomeState::chooseSolution(int solution)
{
    setState([this, solution] {
        m_selectedSolution = solution;
        m_pageCode = PageCode();
        updateFilterList();
    });
}

// Leaving settings mode returns to the default page; entering it keeps the current page until an
// entry is tapped. The chips follow in the render, through bodyCardContent().
void MainHomeState::toggleSettingsMode()
{
    setState([this] {
        m_settingsMode = !m_settingsMode;
        if (!m_settingsMode)
            m_pageCode = PageCode();
    });
}

void MainHomeState::toggleCollapsed()
{
    setState([this] { m_sideBarCollapsed = !m_sideBarCollapsed; });
}

void MainHomeState::chooseView(int view)
{
    setState([this, view] { m_selectedView = view; });
}

// An empty text ends the search. The text reaches the page on view through the arguments of its
// update function at the next render, so the page isn't rebuilt for each letter.
void MainHomeState::setSearchText(const QString &text)
{
    setState([this, text] {
        m_searchActive = !text.isEmpty();
        m_searchQuery = text;
    });
}

void MainHomeState::clearSearch()
{
    setState([this] {
        m_searchQuery.clear();
        m_searchActive = false;
    });
}

void MainHomeState::openDrawer()
{
    // The panel normally comes from render(), which is queued, so the drawer can be asked to open
    // before there is one.
    if (!m_drawer->panel())
        m_drawer->setPanel(drawerSideBar(isWide()));
    m_drawer->open();
}

void MainHomeState::closeDrawer()
{
    m_drawer->close();
}

bool MainHomeState::drawerOpen() const
{
    return m_drawer && m_drawer->isVisible();
}
