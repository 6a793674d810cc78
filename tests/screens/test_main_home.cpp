/*
 * Drives the home shell through clicks, typing and resizing, then checks its state, its side panel
 * and the page in its body. Pages behind the page codes record the code and the arguments they
 * were handed, so a test can see exactly what the shell passed on; the Log Técnico solution shows
 * its own pages instead. After an action a test calls settle before it looks, and it finds panels,
 * chips and pages again because a render may replace them. Filter tables are shared by pointer
 * between shell and page, which several tests rely on.
 */
#include "main_home_test_support.h"

#include "screens/logTecnico/screens/log_tecnico_pages.h"

#include <QPushButton>
#include <QScrollArea>

using namespace homefixture;

namespace {

// Compared with the panel's labels as a whole list, so the order counts as well as the texts.
const QStringList kSolutionEntries = {"Operação", "Manutenção", "Registro de Presença", "Eventos e alertas",
                                      "Gestão de horímetro"};

// The set of values a page was handed, by name.
QStringList givenValues(const HomePageArgs &a)
{
    QStringList names;
    // These checks ask whether a value was handed over, not what it is: isWide holding false or an
    // empty searchText is still listed.
    if (a.isWide)
        names << "isWide";
    if (a.customerKey)
        names << "customerKey";
    if (a.onFullscreenFilter)
        names << "fullscreenFilter";
    if (a.synonyms)
        names << "synonyms";
    if (a.filterTable)
        names << "filterTable";
    if (a.onFilterUpdate)
        names << "onFilterUpdate";
    if (a.filterPrefPrefix)
        names << "filterPrefPrefix";
    if (a.searchText)
        names << "searchText";
    if (a.refreshStamp)
        names << "refreshStamp";
    if (a.accountName)
        names << "accountName";
    if (a.accountEmail)
        names << "accountEmail";
    if (a.windowHeight)
        names << "windowHeight";
    return names;
}

// Gives the arguments declared for a page code the same names givenValues uses. A new HomePageArg
// must be added in both places: one missing from this map yields an empty name and the comparison
// fails.
QStringList namesOf(const QList<HomePageArg> &args)
{
    static const QMap<HomePageArg, QString> names = {
        {HomePageArg::IsWide, "isWide"},           {HomePageArg::CustomerKey, "customerKey"},
        {HomePageArg::FullscreenFilter, "fullscreenFilter"}, {HomePageArg::Synonyms, "synonyms"},
        {HomePageArg::FilterTable, "filterTable"}, {HomePageArg::OnFilterUpdate, "onFilterUpdate"},
        {HomePageArg::FilterPrefPrefix, "filterPrefPrefix"}, {HomePageArg::SearchText, "searchText"},
        {HomePageArg::RefreshStamp, "refreshStamp"}, {HomePageArg::AccountName, "accountName"},
        {HomePageArg::AccountEmail, "accountEmail"}, {HomePageArg::WindowHeight, "windowHeight"},
    };
    QStringList out;
    for (HomePageArg a : args)
        out << names.value(a);
    // Sorted because the declaration order means nothing here; the caller sorts the given names
    // too.
    out.sort();
    return out;
}

} // namespace

TEST_F(ShellTest, StartsOnTheMonitoringPageOfTheFirstSolution)
{
    open();
    EXPECT_EQ(state()->pageCode(), 0_pc);
    EXPECT_EQ(state()->selectedSolution(), 0);
    EXPECT_FALSE(state()->settingsMode());
    EXPECT_EQ(state()->accountName(), "Ana Souza");
    EXPECT_EQ(state()->accountEmail(), "ana@frota.com.br");

    HomeSideBar *bar = sideBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->width(), 300);
    EXPECT_EQ(bar->findChild<QToolButton *>("solutionSelector")->property("logoAsset").toString(),
              "assets/images/logo_drovikaiot_horizontal.svg");
    EXPECT_EQ(entryLabels(bar), kSolutionEntries);
    EXPECT_EQ(entryButton(bar, "Gestão de horímetro")->objectName(), "sideBarEntry");
    // The gear's colour tells the mode: this dark grey while settings are off, blue once they are
    // on.
    EXPECT_EQ(bar->findChild<QToolButton *>("settingsButton")->property("iconColor").toString(), "#ff333333");

    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(page()->record.code, 0_pc);
    EXPECT_EQ(tool("userMenuButton")->text(), "Ana Souza");
    EXPECT_EQ(tool("viewSelector")->text(), "Visualização Completa");
}

// The gear swaps the entries in the panel but leaves the open page alone until an entry is tapped.
// Turning it off again from a settings page goes back to page 0.
TEST_F(ShellTest, TheGearListsTheSettingsEntriesWithoutChangingThePage)
{
    open();
    QTest::mouseClick(sideBar()->findChild<QToolButton *>("settingsButton"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(state()->settingsMode());
    EXPECT_EQ(sideBar()->findChild<QToolButton *>("settingsButton")->property("iconColor").toString(), "#ff1d43fe");
    EXPECT_EQ(entryLabels(sideBar()), QStringList({"Gestão de módulos", "Parâmetros", "Manutenção", "Conta", "Cadastros"}));
    EXPECT_EQ(state()->pageCode(), 0_pc);

    // Changing the solution keeps settings mode on, and the list becomes that solution's own
    // settings entries.
    triggerMenu(sideBar()->findChild<QToolButton *>("solutionSelector"), "Log Técnico");
    settle();
    EXPECT_EQ(entryLabels(sideBar()), QStringList({"Editor de relatório", "Conta", "Cadastros"}));

    triggerMenu(sideBar()->findChild<QToolButton *>("solutionSelector"), "Drovika IoT");
    settle();
    tapEntry("Usuários", "Cadastros");
    EXPECT_EQ(state()->pageCode(), 100.1_pc);
    // A settings page has no filters, so the table is empty, no chips are shown and the filter
    // button does not exist at all.
    EXPECT_TRUE(state()->currentFilterTable()->isEmpty());
    EXPECT_TRUE(state()->filterChips().isEmpty());
    EXPECT_EQ(home->findChild<QToolButton *>("filterMenuButton"), nullptr);

    QTest::mouseClick(sideBar()->findChild<QToolButton *>("settingsButton"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(state()->settingsMode());
    // Page 100.1 does not outlive settings mode. The first page returns together with its table of
    // six filters.
    EXPECT_EQ(state()->pageCode(), 0_pc);
    EXPECT_EQ(state()->currentFilterTable()->size(), 6);
}

TEST_F(ShellTest, CollapsingNarrowsThePanelToIcons)
{
    open();
    QTest::mouseClick(sideBar()->findChild<QToolButton *>("collapseButton"), Qt::LeftButton);
    settle();
    HomeSideBar *bar = sideBar();
    EXPECT_EQ(bar->width(), 100);
    EXPECT_EQ(bar->findChild<QToolButton *>("solutionSelector")->property("logoAsset").toString(),
              "assets/images/logo_drovikaiot_vertical.svg");
    EXPECT_EQ(bar->findChild<QToolButton *>("collapseButton")->property("iconCodePoint").toUInt(),
              uint(ShellSymbol::ArrowForwardIos));
    // The labels stay in the narrow panel as widgets, but with empty text, so their text is
    // checked and not their absence.
    for (QLabel *label : bar->findChildren<QLabel *>("entryLabel"))
        EXPECT_TRUE(label->text().isEmpty()) << label->text().toStdString();

    QTest::mouseClick(bar->findChild<QToolButton *>("collapseButton"), Qt::LeftButton);
    settle();
    // The panel is looked up again here instead of using bar, as the second toggle may have
    // replaced the widget.
    EXPECT_EQ(sideBar()->width(), 300);
    EXPECT_EQ(sideBar()->findChild<QLabel *>("entryLabel")->text(), "Operação");
}

// The panel marks no row as chosen: a clicked group heading, once the pointer has left it, is drawn
// exactly like a heading nobody touched (no focus tint), and it keeps no keyboard focus.
TEST_F(ShellTest, AClickedGroupHeadingKeepsNoTint)
{
    open();
    QAbstractButton *clicked = entryButton(sideBar(), "Manutenção");
    QAbstractButton *untouched = entryButton(sideBar(), "Eventos e alertas");
    ASSERT_TRUE(clicked && untouched);
    QTest::mouseClick(clicked, Qt::LeftButton);
    // Moves the pointer to the far corner, so a hover tint on the clicked heading is not mistaken
    // for a focus tint.
    QTest::mouseMove(home, QPoint(home->width() - 5, home->height() - 5));
    settle();
    // Proves the click landed; otherwise the two headings would look alike for the wrong reason.
    EXPECT_TRUE(clicked->property("open").toBool());
    EXPECT_FALSE(clicked->hasFocus());
    // The two rows carry different texts, so whole images cannot be compared. Points near the
    // edges avoid the text.
    const QImage a = clicked->grab().toImage();
    const QImage b = untouched->grab().toImage();
    // The same coordinates are sampled in both images, which makes sense only if they are the same
    // size.
    ASSERT_EQ(a.size(), b.size());
    // The edges of the row, where a focus frame or a tint would show.
    for (const QPoint p : {QPoint(1, 1), QPoint(a.width() / 2, 1), QPoint(a.width() - 2, a.height() / 2),
                           QPoint(a.width() / 2, a.height() - 2), QPoint(1, a.height() / 2)})
        EXPECT_EQ(a.pixelColor(p).name(), b.pixelColor(p).name()) << p.x() << "," << p.y();
    // Tab still reaches it.
    EXPECT_TRUE(clicked->focusPolicy() & Qt::TabFocus);
}

TEST_F(ShellTest, EveryPageCodeBuildsItsPageWithExactlyItsValues)
{
    open();
    for (PageCode code : HomePages::pageCodes()) {
        SCOPED_TRACE(code.toString().toStdString());
        // The second argument says whether the code belongs to settings mode: it is true from
        // kFirstSettingsPageCode upwards.
        state()->tapEntry(code, code >= kFirstSettingsPageCode);
        settle();
        ASSERT_NE(page(), nullptr);
        const HomePageArgs &args = page()->record.args;
        EXPECT_EQ(page()->record.code, code);
        QStringList given = givenValues(args);
        given.sort();
        // Equality works both ways: a declared value that was not passed fails, and so does a
        // value passed without being declared.
        EXPECT_EQ(given, namesOf(HomePages::argumentsOf(code)));
        if (args.isWide) {
            EXPECT_TRUE(*args.isWide);
        }
        if (args.customerKey) {
            EXPECT_EQ(*args.customerKey, "cli-7");
        }
        if (args.filterTable) {
            EXPECT_FALSE(args.filterTable->isEmpty());
            // Compares pointers, not contents. The page must hold the shell's own table for this
            // code, because a copy would miss later filter changes.
            EXPECT_EQ(args.filterTable.get(), addressedFilterTable(state()->solutionMenu(), 0, code).get());
        }
        if (args.filterPrefPrefix) {
            // The prefix is the solution number and the first decimal of the code, so page 0.1 of
            // solution 0 gets "0;1". Saved filter preferences start with it.
            EXPECT_EQ(*args.filterPrefPrefix, QStringLiteral("0;%1").arg(code.firstDecimal()));
        }
        if (args.accountName) {
            EXPECT_EQ(*args.accountName, "Ana Souza");
        }
        if (args.accountEmail) {
            EXPECT_EQ(*args.accountEmail, "ana@frota.com.br");
        }
        if (args.synonyms) {
            EXPECT_TRUE(args.synonyms->contains("escavadeira"));
        }
        if (args.refreshStamp) {
            EXPECT_EQ(*args.refreshStamp, state()->refreshStamp());
        }
        if (args.windowHeight) {
            EXPECT_EQ(*args.windowHeight, 720);
        }
        const bool editor = code == kReportEditorPageCode;
        // The report editor fills the body without the scroll area; the other page codes are shown
        // inside it.
        EXPECT_EQ(home->findChild<QScrollArea *>("homeBodyScroll")->isHidden(), editor);
    }
}

TEST_F(ShellTest, UnregisteredAndForeignCodesGiveAnEmptyBody)
{
    // Done before open, so that the page shown at start has no registration either.
    for (PageCode code : HomePages::pageCodes())
        HomePages::unregisterPage(code);
    open();
    for (PageCode code : HomePages::pageCodes()) {
        state()->tapEntry(code, code >= kFirstSettingsPageCode);
        settle();
        EXPECT_EQ(state()->currentPage(), nullptr) << code.toString().toStdString();
    }
    // Code 1.1 belongs to the Log Técnico entries, while solution 0 is selected here. The body
    // must stay empty instead of borrowing a page from the other solution.
    state()->tapEntry(1.1_pc, false);
    settle();
    EXPECT_EQ(state()->currentPage(), nullptr);
}

// The texts of the visible labels and buttons under the widget.
static QStringList shownTexts(QWidget *root)
{
    QStringList out;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        // isVisible is also false when an ancestor is hidden, so the root must be on screen for
        // its texts to be found.
        if (!w->isVisible())
            continue;
        if (auto *label = qobject_cast<QLabel *>(w))
            out << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            out << button->text();
    }
    // Icon-only buttons and blank labels have no text and would only add empty items.
    out.removeAll(QString());
    return out;
}

// "Log Técnico" has no page of its own among the page codes (its "Início" carries the preventive
// page's code): the body shows the solution's own pages, which lead to the report editor, never
// another solution's page handed a foreign table and never an empty card.
TEST_F(ShellTest, TheLogTecnicoSolutionShowsItsOwnPagesThatLeadToTheEditor)
{
    open();
    ASSERT_NE(page(), nullptr);
    triggerMenu(sideBar()->findChild<QToolButton *>("solutionSelector"), "Log Técnico");
    settle();
    EXPECT_EQ(state()->selectedSolution(), 1);
    // Switching the solution sets the code to 0, yet the start page is shown. Tapping its entry
    // later gives code 1 for the same page.
    EXPECT_EQ(state()->pageCode(), 0_pc);
    // page finds no recording page here, although currentPage does hold a widget, which is checked
    // below.
    EXPECT_EQ(page(), nullptr);
    EXPECT_EQ(entryLabels(sideBar()), QStringList({"Início", "Envio de relatórios"}));
    EXPECT_EQ(sideBar()->findChild<QToolButton *>("solutionSelector")->property("logoAsset").toString(),
              "assets/images/logo_logtecnico_horizontal.svg");

    // One tapped entry with the page code, the Log Técnico page and the visible texts it must lead
    // to.
    struct Shown
    {
        const char *entry;
        PageCode code;
        LogTecnicoEntry page;
        QStringList texts;
    };
    // Reports comes first because the start page is already open, so tapping "Início" afterwards
    // is a real change back.
    const QList<Shown> pages{
        {"Envio de relatórios", 1.1_pc, LogTecnicoEntry::Reports,
         {"Envio de relatórios", "Abrir editor de relatório", "Ainda não há dados para serem exibidos.",
          "Nenhum relatório foi enviado. Para montar o formulário do relatório, abra o editor de relatório."}},
        {"Início", 1_pc, LogTecnicoEntry::Start, {"Log Técnico", "Abrir editor de relatório"}},
    };
    auto *opened = qobject_cast<LogTecnicoPage *>(state()->currentPage());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->entry(), LogTecnicoEntry::Start);
    for (const Shown &shown : pages) {
        SCOPED_TRACE(shown.entry);
        tapEntry(QString::fromUtf8(shown.entry));
        EXPECT_EQ(state()->pageCode(), shown.code);
        EXPECT_EQ(page(), nullptr);
        EXPECT_TRUE(state()->currentFilterTable()->isEmpty());
        auto *logPage = qobject_cast<LogTecnicoPage *>(state()->currentPage());
        ASSERT_NE(logPage, nullptr);
        EXPECT_EQ(logPage->entry(), shown.page);
        ASSERT_TRUE(logPage->isVisible());
        const QStringList texts = shownTexts(logPage);
        for (const QString &text : shown.texts)
            EXPECT_TRUE(texts.contains(text)) << text.toStdString() << "\nshown: " << texts.join(" | ").toStdString();
        // A page with the right texts could still be squeezed flat in the body, so a minimum
        // height is required.
        EXPECT_GE(logPage->height(), 100);
    }
    EXPECT_TRUE(shownTexts(state()->currentPage()).join(' ').contains("editor de relatório"));

    // The page's button opens the editor as the settings entry does.
    QTest::mouseClick(qobject_cast<LogTecnicoPage *>(state()->currentPage())->editorButton(), Qt::LeftButton);
    settle();
    // The button has to turn settings mode on as well as change the code, because the editor is a
    // settings page.
    EXPECT_TRUE(state()->settingsMode());
    EXPECT_EQ(state()->pageCode(), kReportEditorPageCode);
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(page()->record.code, kReportEditorPageCode);
}

TEST_F(ShellTest, APageKeepsItsStateWhileItsCodeStays)
{
    open();
    // A QPointer becomes null when its widget is destroyed, which lets the test tell a kept page
    // from a rebuilt one.
    QPointer<QWidget> first = state()->currentPage();
    QLineEdit *search = home->findChild<QLineEdit *>("searchField");
    // A widget receives keyboard focus only in an active window, so this comes before setFocus.
    home->activateWindow();
    search->setFocus();
    QTest::keyClicks(search, "TR");
    settle();
    EXPECT_EQ(state()->searchQuery(), "TR");
    EXPECT_TRUE(state()->searchActive());
    EXPECT_EQ(state()->currentPage(), first.data());
    EXPECT_EQ(*page()->record.args.searchText, "TR");
    // The new search text must arrive as an update to the existing page. The exact number is left
    // open, since two keystrokes may be handled in one render.
    EXPECT_GE(page()->record.updates, 1);
    EXPECT_TRUE(search->hasFocus()) << "re-renders never take the field away from the typist";

    // Two key presses remove both letters of "TR". The search then counts as inactive, but the
    // page still gets an empty text and not a missing one.
    QTest::keyClick(search, Qt::Key_Backspace);
    QTest::keyClick(search, Qt::Key_Backspace);
    settle();
    EXPECT_FALSE(state()->searchActive());
    EXPECT_EQ(*page()->record.args.searchText, "");

    // Leaves a search in place, so the page change below has something to clear.
    QTest::keyClicks(search, "x");
    settle();
    tapEntry("Consolidado", "Operação");
    EXPECT_TRUE(first.isNull()) << "a new page code ends the old page";
    EXPECT_EQ(page()->record.code, 0.1_pc);
    EXPECT_EQ(search->text(), "") << "changing the page empties the search";
    EXPECT_EQ(*page()->record.args.searchText, "");
}

// Each page code keeps its own period: moving one page from 10 to 11 March must not move the
// other, and the change must still be there on return.
TEST_F(ShellTest, AFilterAppliedOnADayStaysAfterVisitingAnotherPage)
{
    open();
    tapEntry("Consolidado", "Operação");
    QTest::mouseClick(home->findChild<QAbstractButton *>("appliedFilterTitle"), Qt::LeftButton);
    auto *chip = home->findChild<FilterChipButton *>("filterChip");
    ASSERT_NE(chip, nullptr);
    // One step forward from the fixture's day, 10/03/2025, moves both ends of the period to
    // 11/03/2025.
    QTest::mouseClick(chip->findChild<QToolButton *>("chipNextDay"), Qt::LeftButton);
    settle();
    EXPECT_EQ(home->findChild<FilterChipButton *>("filterChip")->findChild<QLabel *>("chipValue")->text(),
              "11/03/2025 à 11/03/2025");

    tapEntry("Linha do tempo", "Operação");
    EXPECT_EQ(home->findChild<FilterChipButton *>("filterChip")->findChild<QLabel *>("chipValue")->text(),
              "10/03/2025 à 10/03/2025");
    tapEntry("Consolidado", "Operação");
    EXPECT_EQ(home->findChild<FilterChipButton *>("filterChip")->findChild<QLabel *>("chipValue")->text(),
              "11/03/2025 à 11/03/2025");
    // The key is the page's prefix "0;1", then filter 0 and its finish field. The stored value is
    // 23:59 on 11 March in São Paulo time, in milliseconds.
    EXPECT_EQ(prefs->getInt("0;1;0;finish"),
              QDateTime(QDate(2025, 3, 11), QTime(23, 59), QTimeZone("America/Sao_Paulo")).toMSecsSinceEpoch());
}

TEST_F(ShellTest, ALateMessageLandsInTheTableOfThePageThatSentIt)
{
    open();
    tapEntry("Consolidado", "Operação");
    // The callback and table are kept after their page is left, to imitate a read that finishes
    // too late.
    const FilterUpdateCallback daily = page()->record.args.onFilterUpdate;
    const FilterTablePtr dailyTable = page()->record.args.filterTable;
    tapEntry("Linha do tempo", "Operação");
    const FilterTablePtr timelineTable = page()->record.args.filterTable;

    daily({"typeList", 1, qv::ValueList{"TR-1", "TR-2"}});
    // Number 7 has no place in the timeline table, which must still hold two filters afterwards.
    daily({"typeList", 7, qv::ValueList{"ignored"}});
    settle();
    EXPECT_EQ(dailyTable->value(1).list, QStringList({"TR-1", "TR-2"}));
    EXPECT_TRUE(timelineTable->value(1).list.isEmpty());
    // Both pages have a filter 1, so a message sent to the current table instead of the sender's
    // would show up here.
    EXPECT_TRUE(timelineTable->value(1).option.isEmpty());
    EXPECT_EQ(timelineTable->size(), 2);
}

TEST_F(ShellTest, OnlyThreeItemMessagesReRenderTheShell)
{
    open();
    const FilterUpdateCallback send = page()->record.args.onFilterUpdate;
    // Renders from opening the shell must be over before the count is taken, or they would be
    // added to the difference.
    settle();
    const int before = state()->renderCount();
    // The fourth item, false, makes the message silent: the render count must not change. The
    // event list pages send such messages too.
    send({"typeList", 2, qv::ValueList{"Pátio"}, false});
    settle();
    EXPECT_EQ(state()->renderCount(), before);
    // Without the fourth item the same kind of message causes exactly one render.
    send({"typeList", 3, qv::ValueList{"Trator"}});
    settle();
    EXPECT_EQ(state()->renderCount(), before + 1);
}

TEST_F(ShellTest, SignOutClearsThePreferencesAndShowsTheSignIn)
{
    open();
    prefs->setString("bid", "cli-7");
    prefs->setInt("0;1;0;start", 12);
    // Profile and password entries must not sign the user out, so both stored preferences are
    // still there afterwards.
    triggerMenu(tool("userMenuButton"), "Perfil");
    triggerMenu(tool("userMenuButton"), "Senha");
    settle();
    EXPECT_EQ(signInShown, 0);
    EXPECT_EQ(prefs->keys().size(), 2);

    triggerMenu(tool("userMenuButton"), "Sair");
    settle();
    // All preferences go, including saved filter periods, so the next user does not start with
    // this one's choices.
    EXPECT_TRUE(prefs->keys().isEmpty());
    EXPECT_EQ(auth->signOutCalls, 1);
    EXPECT_EQ(signInShown, 1);
}

TEST_F(ShellTest, SignOutReplacesTheShellByTheSignInScreen)
{
    // Restores the saved handler, because this test needs the real sign-in screen and not the
    // fixture's counter.
    mainHomeServices().showSignIn = saved.showSignIn;
    runApp();
    MyApp *app = MyApp::instance();
    ASSERT_NE(app, nullptr);
    home = new MainHome(QStringLiteral("cli-7"), {});
    // From here the app owns the shell and deletes it when another screen replaces it.
    app->replaceScreen(home);
    app->resize(1280, 720);
    app->show();
    settle();
    home->state()->signOut();
    settle();
    EXPECT_EQ(app->currentScreen()->metaObject()->className(), QByteArray("AuthLogin"));
    home = nullptr; // the root view deleted it
}

// The layout changes between 819 and 820 pixels. Both sides of that limit are tested, the second
// by resizing the open window.
TEST_F(ShellTest, NarrowWindowsUseTheAppBarAndTheDrawer)
{
    open(819, 700);
    auto *appBar = home->findChild<QWidget *>("mobileAppBar");
    ASSERT_NE(appBar, nullptr);
    EXPECT_EQ(appBar->findChild<QLabel *>("appBarTitle")->text(), "Drovika IoT");
    EXPECT_EQ(sideBar("row"), nullptr);
    EXPECT_FALSE(*page()->record.args.isWide);
    EXPECT_FALSE(state()->drawerOpen());

    QTest::mouseClick(appBar->findChild<QToolButton *>("appBarMenuButton"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(state()->drawerOpen());
    // The third argument picks the panel inside the drawer, as the one named "row" does not exist
    // at this width.
    tapEntry("Consolidado", "Operação", "drawer");
    EXPECT_EQ(state()->pageCode(), 0.1_pc);
    // Choosing an entry leaves the drawer open, so the window is widened below with the drawer
    // still showing.
    EXPECT_TRUE(state()->drawerOpen());

    home->resize(820, 700);
    settle();
    EXPECT_NE(sideBar("row"), nullptr);
    EXPECT_EQ(home->findChild<QWidget *>("mobileAppBar"), nullptr);
    // The open page must learn the new width through its arguments, without another entry being
    // tapped.
    EXPECT_TRUE(*page()->record.args.isWide);
}
