#pragma once

#include "functions/filter_messages.h"
#include "functions/utils_functions_types.h"
#include "screens/main_home_navigation.h"

#include <qv/async.h>
#include <qv/cloud/auth.h>

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QScrollArea;
class QFrame;
class QVBoxLayout;
class QHBoxLayout;
class MainHomeState;
class HomeDrawer;
class HomeFilterBar;
class HomeServerNotice;

using FilterUpdateCallback = std::function<void(const FilterUpdateMessage &)>;
using FullscreenFilterCallback = std::function<qv::VoidFuture(const FullscreenFilterMessage &)>;

// The values a page of the body receives. Only the values its row of the page table names are set;
// the others stay empty, so a page never sees what was not meant for it.
struct HomePageArgs
{
    std::optional<bool> isWide;
    std::optional<QString> customerKey;
    FullscreenFilterCallback onFullscreenFilter;
    std::optional<EquipmentTypeSynonyms> synonyms;
    // The page's own table: the very object of its menu entry.
    FilterTablePtr filterTable;
    FilterUpdateCallback onFilterUpdate;
    std::optional<QString> filterPrefPrefix;
    std::optional<QString> searchText;
    std::optional<qint64> refreshStamp;
    std::optional<QString> accountName;
    std::optional<QString> accountEmail;
    // The report editor's tool palette is sized by the window's height (logical pixels).
    std::optional<double> windowHeight;
};

// The values a page code hands over, in the order of its page's constructor.
enum class HomePageArg {
    IsWide,
    CustomerKey,
    FullscreenFilter,
    Synonyms,
    FilterTable,
    OnFilterUpdate,
    FilterPrefPrefix,
    SearchText,
    RefreshStamp,
    AccountName,
    AccountEmail,
    WindowHeight,
};

// How the body builds one page. `create` runs when the page code starts showing the page; while the
// code stays, every re-render of the shell hands the current values to `update` (when given) and
// the page keeps its state. A new page code deletes the page.
struct HomePageFactory
{
    std::function<QWidget *(const HomePageArgs &)> create;
    std::function<void(QWidget *, const HomePageArgs &)> update;
};

// The body's page table. Pages register their factory under their page code; a code without a
// factory shows an empty body. Code 1001 registers the report editor's row (tool palette and
// editor), which replaces the filter bar and the body card.
namespace HomePages {
void registerPage(PageCode code, HomePageFactory factory);
void unregisterPage(PageCode code);
const HomePageFactory *factory(PageCode code);
// Every code the page table knows, in ascending order.
QList<PageCode> pageCodes();
// The values the code's page receives, in order; empty for codes outside the table.
QList<HomePageArg> argumentsOf(PageCode code);
} // namespace HomePages

// What the shell needs from outside, replaceable (tests, another sign-in screen).
struct MainHomeServices
{
    // The in-process ("windowsMode") authentication client; null before its set-up.
    std::function<std::shared_ptr<qv::cloud::AuthService>()> auth;
    // Signs out of both apps; not awaited.
    std::function<void()> signOut;
    // Replaces the shell by the sign-in screen.
    std::function<void(QWidget *shell)> showSignIn;
    // Whether the store reaches its server: the current state at once, then each change, on ctx's
    // thread. Without an app set up it tells nothing (the shell's notice stays hidden).
    std::function<qv::StreamSubscription(QObject *ctx, std::function<void(bool connected)> onChange)> connectionStates;
};
MainHomeServices &mainHomeServices();

// The home shell: side bar or app bar and drawer, top row, filter bar and the body card with the
// page of the current page code.
class MainHome : public QWidget
{
    Q_OBJECT
public:
    MainHome(const QString &bid, const EquipmentTypeSynonyms &synonyms, QWidget *parent = nullptr);
    ~MainHome() override;

    MainHomeState *state() const { return m_state; }
    const QString &customerKey() const { return m_bid; }
    const EquipmentTypeSynonyms &synonyms() const { return m_synonyms; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_bid;
    EquipmentTypeSynonyms m_synonyms;
    MainHomeState *m_state = nullptr;
};

// The shell's state and the operations that build its views; every change goes through setState,
// which re-renders the whole shell once the event loop is free (several changes, one render).
class MainHomeState : public QObject
{
    Q_OBJECT
public:
    explicit MainHomeState(MainHome *home);
    ~MainHomeState() override;

    // Authentication and connection listeners, and the account's name and e-mail.
    void start();

    // --- navigation state
    bool sideBarCollapsed() const { return m_sideBarCollapsed; }
    bool settingsMode() const { return m_settingsMode; }
    PageCode pageCode() const { return m_pageCode; }
    const QString &accountName() const { return m_accountName; }
    const QString &accountEmail() const { return m_accountEmail; }
    const QList<FilterChipInfo> &filterChips() const { return m_filterChips; }
    bool searchActive() const { return m_searchActive; }
    const QString &searchQuery() const { return m_searchQuery; }
    qint64 refreshStamp() const { return m_refreshStamp; }
    const SolutionMenu &solutionMenu() const { return m_solutionMenu; }
    qint64 selectedSolution() const { return m_selectedSolution; }
    const SolutionMenu &settingsMenu() const { return m_settingsMenu; }
    const ViewMenu &viewMenu() const { return m_viewMenu; }
    qint64 selectedView() const { return m_selectedView; }
    const FilterTablePtr &currentFilterTable() const { return m_currentFilterTable; }
    bool isWide() const;
    QString filterPrefPrefix() const;
    // Where the current page's filter values are saved.
    FilterPrefPlace currentPrefPlace() const;

    // The page on view in the body card, or null (empty body).
    QWidget *currentPage() const { return m_page; }
    // Renders done so far (a re-render is a rebuild of the whole shell).
    int renderCount() const { return m_renderCount; }
    void setState(const std::function<void()> &change);

    // --- shell operations
    void updateFilterList();
    void runUpdateFilter(const FilterTablePtr &table, const FilterUpdateMessage &message);
    qv::VoidFuture onFullscreenFilter(const FilterTablePtr &table, const FilterPrefPlace &place,
                                      const FullscreenFilterMessage &message);
    // Opens the dialog that edits filter k of the current page; returns at once.
    void showFilterInterface(const QString &type, const FilterSpec &spec, int filterNumber);
    void clearFilters();
    void stepDay(int filterNumber, DayStep step);
    void removeFilter(int filterNumber);
    // Applies a dialog's choice to filter k of the current page, saves it, renews refreshStamp.
    void applyDialogChoice(const std::function<FilterPrefOps(FilterTable &, const FilterPrefPlace &)> &apply);
    void signOut();

    // Side-bar and top-row handlers.
    void tapEntry(PageCode code, bool settingsEntry);
    void chooseSolution(int solution);
    // The report editor's page, in the settings menu, as its entry there opens it.
    void openReportEditor();
    void toggleSettingsMode();
    void toggleCollapsed();
    void chooseView(int view);
    void setSearchText(const QString &text);
    void clearSearch();
    void openDrawer();
    void closeDrawer();
    bool drawerOpen() const;

    // The views of one render.
    QWidget *drawerSideBar(bool isWide);
    QWidget *mobileAppBar(double width);
    QWidget *bodyTopOptions(double width);
    QWidget *bodySearchBar();
    void bodyCardContent(bool isWide, double width);
    // The "Log Técnico" solution's page in the body card, made anew unless it is on view.
    void showLogTecnicoPage(LogTecnicoEntry entry);

    // Open/closed groups of the side bar, kept across re-renders (key: placement and entry).
    QHash<QString, bool> &sideBarGroupsOpen() { return m_groupsOpen; }
    bool filterPanelExpanded() const { return m_filterPanelExpanded; }
    void setFilterPanelExpanded(bool expanded) { m_filterPanelExpanded = expanded; }
    // The search field's text controller.
    QLineEdit *searchController() const;

private:
    // A page that stands shorter for a spell (a panel in place of its content while the store's
    // server is away, a taller window) pulls the body's scroll bar up with it; once it has grown
    // back the bar returns to where the user left it on that page.
    void keepScrollAcrossShortSpells();
    void render();
    HomePageArgs pageArgs(PageCode code, const FilterTablePtr &table);
    void afterFilterChange(const FilterPrefOps &ops, bool renewStamp);

    MainHome *m_home;

    bool m_sideBarCollapsed = false;
    bool m_settingsMode = false;
    PageCode m_pageCode;
    QString m_accountName = QStringLiteral("Desconhecido");
    QString m_accountEmail = QStringLiteral("Desconhecido");
    QList<FilterChipInfo> m_filterChips;
    bool m_searchActive = false;
    QString m_searchQuery;
    qint64 m_refreshStamp = 0;
    SolutionMenu m_solutionMenu;
    qint64 m_selectedSolution = 0;
    SolutionMenu m_settingsMenu;
    ViewMenu m_viewMenu;
    qint64 m_selectedView = 0;
    FilterTablePtr m_currentFilterTable;

    qv::StreamSubscription m_authSubscription;
    qv::StreamSubscription m_connectionSubscription;
    bool m_renderPending = false;
    int m_renderCount = 0;
    QHash<QString, bool> m_groupsOpen;
    bool m_filterPanelExpanded = false;

    // Frame of the shell, rebuilt in place on every render.
    QVBoxLayout *m_outer = nullptr;
    QPointer<QWidget> m_appBar;
    QPointer<QWidget> m_row;
    // Right of the side bar: the server notice over the body (the scrolled column or the editor row).
    QPointer<HomeServerNotice> m_serverNotice;
    QPointer<QWidget> m_body;
    QPointer<QScrollArea> m_scroll;
    QPointer<QWidget> m_topSlot;
    QPointer<HomeFilterBar> m_filterBar;
    QPointer<QFrame> m_bodyCard;
    QPointer<HomeDrawer> m_drawer;
    QPointer<QWidget> m_editorRow;

    // The page on view and what identifies it: its code and its filter table.
    QPointer<QWidget> m_page;
    // Where the user (or a page) last put the body's scroll bar, and on which page.
    int m_wantedScroll = 0;
    QPointer<QWidget> m_scrollPage;
    bool m_scrollFollowsRange = false;
    std::optional<PageCode> m_pageShownCode;
    FilterTablePtr m_pageShownTable;
    bool m_pageIsEditorRow = false;
};
