/*
 * Drives the filter bar of the home shell with mouse clicks, key presses and the page's own
 * callbacks, then compares what the chips show with the current filter table and the saved
 * preferences. A test opens the shell, taps a menu entry and from then on works on that page's
 * table. In a preference key such as "0;1;2;list" the third part is the filter's position in the
 * table and the last is the saved field. Widgets are looked up again after each change, and
 * settle() stands between an action and the checks that depend on it.
 */
#include "main_home_test_support.h"

#include "components/custom_elements_ui_pickers.h"
#include "functions/utils_functions_table.h"
#include "screens/main_home_filter_dialogs.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace homefixture;

namespace {

// Expected times are built in this named zone, so they do not shift with the zone of the machine
// running the tests.
const QTimeZone kZone("America/Sao_Paulo");

// Seconds stay at zero, so the end of a day is 23:59:00. For example, 11 March 2025 23:59 here is
// 02:59 UTC on 12 March.
qint64 localMs(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), kZone).toMSecsSinceEpoch();
}

// The dialog of that kind on view (dialogs stand inside the main window).
template<class T>
T *openTopLevel(const QString &objectName = {})
{
    // An empty name accepts any visible widget of the type. The name matters when several fit:
    // FilterDialog is itself a CardDialog, so the date picker standing over it is asked for as
    // "datePickerDialog". Null means nothing fits.
    for (QWidget *w : QApplication::allWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible() && (objectName.isEmpty() || t->objectName() == objectName))
            return t;
    return nullptr;
}

// Adds to the shell fixture the steps that the filter tests share. The helpers hold no state of
// their own: each reads the live widgets or the shell's state when called, so a result is current
// only until the next change of page or filter.
class FilterBarTest : public ShellTest
{
protected:
    // isHidden() tells whether a widget itself was hidden, not whether it is on screen, so a chip
    // in a hidden parent would still pass without the second test. The list keeps the order of
    // findChildren, on which the tests' indexes rest.
    QList<FilterChipButton *> chips() const
    {
        QList<FilterChipButton *> out;
        for (auto *chip : home->findChildren<FilterChipButton *>())
            if (!chip->isHidden() && !chip->parentWidget()->isHidden())
                out << chip;
        return out;
    }
    // The index counts the chips on view, not the filters of the table: with filters 0 and 5 set,
    // filter 5 is chip 1. The chip must exist, so tests check chips().size() first or know the
    // filter is set.
    QString chipValue(int i) const { return chips().at(i)->findChild<QLabel *>("chipValue")->text(); }
    QString panelTitle() const { return home->findChild<QAbstractButton *>("appliedFilterTitle")->property("titleText").toString(); }

    // The click is sent only while the state says the panel is closed, so a second call leaves it
    // open. A failed assertion here ends this helper, not the test that called it.
    void expandPanel()
    {
        auto *title = home->findChild<QAbstractButton *>("appliedFilterTitle");
        ASSERT_NE(title, nullptr);
        if (!state()->filterPanelExpanded())
            QTest::mouseClick(title, Qt::LeftButton);
    }

    // Opens the panel first, since the chip must be on view to take the click. The click lands 4
    // pixels from the left edge at half height, away from the middle of the chip, where a child
    // button could take it. The result is null if no dialog came up.
    FilterDialog *openFromChip(int i)
    {
        expandPanel();
        FilterChipButton *chip = chips().at(i);
        QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(4, chip->height() / 2));
        settle();
        return openTopLevel<FilterDialog>();
    }

    // The item is given by its text in the menu, so a filter whose menu label differs from its
    // name is passed through filterMenuLabel. The result is null if choosing the item opened no
    // dialog.
    FilterDialog *openFromMenu(const QString &item)
    {
        triggerMenu(tool("filterMenuButton"), item);
        settle();
        return openTopLevel<FilterDialog>();
    }

    // Asked of the state on each call, so after tapEntry it gives the table of the new page.
    FilterTablePtr table() const { return state()->currentFilterTable(); }
};

} // namespace

TEST_F(FilterBarTest, PeriodChipsStepByDaysAndSaveTheirKeys)
{
    open();
    tapEntry("Consolidado", "Operação");
    EXPECT_EQ(panelTitle(), "1 filtro aplicado");
    expandPanel();
    // The date filter is the one filter with a value on a fresh page, which makes a single chip.
    ASSERT_EQ(chips().size(), 1);
    EXPECT_EQ(chips().at(0)->findChild<QLabel *>("chipLabel")->text(), "Data do registro: ");
    EXPECT_EQ(chips().at(0)->findChild<QToolButton *>("chipRemove"), nullptr) << "a required filter";

    // Moves just the end of the period, from 10 to 11 March.
    QTest::mouseClick(chips().at(0)->findChild<QToolButton *>("chipFinishLater"), Qt::LeftButton);
    settle();
    EXPECT_EQ(chipValue(0), "10/03/2025 à 11/03/2025");
    EXPECT_EQ(prefs->getInt("0;1;0;finish"), localMs(2025, 3, 11, 23, 59));
    // A step saves the end it moved and leaves the other alone: the start has no key until its own
    // button is pressed below.
    EXPECT_FALSE(prefs->containsKey("0;1;0;start"));

    QTest::mouseClick(chips().at(0)->findChild<QToolButton *>("chipStartEarlier"), Qt::LeftButton);
    settle();
    EXPECT_EQ(chipValue(0), "09/03/2025 à 11/03/2025");
    // Starts are saved at 00:00 and finishes at 23:59, so both days of the period count whole.
    EXPECT_EQ(prefs->getInt("0;1;0;start"), localMs(2025, 3, 9, 0, 0));

    // The single-day period of the monitoring page only moves as a whole.
    tapEntry("Monitoramento", "Operação");
    expandPanel();
    // Fetched after the page change, because the chips now belong to the monitoring page's table.
    FilterChipButton *once = chips().at(0);
    EXPECT_EQ(once->findChild<QToolButton *>("chipStartEarlier"), nullptr);
    EXPECT_EQ(once->findChild<QToolButton *>("chipFinishLater"), nullptr);
    QTest::mouseClick(once->findChild<QToolButton *>("chipPreviousDay"), Qt::LeftButton);
    settle();
    EXPECT_EQ(chipValue(0), "09/03/2025");
    // The one button moved the finish as well as the start: from 10 March to 9 March, still at
    // 23:59.
    EXPECT_EQ(table()->value(0).filtered.value("finish").toInt(), localMs(2025, 3, 9, 23, 59));
}

TEST_F(FilterBarTest, ListChipsRemoveTheirValueAndTheMenuClearsEverything)
{
    open();
    tapEntry("Consolidado", "Operação");
    const FilterUpdateCallback send = page()->record.args.onFilterUpdate;
    // Each message names its kind, the preference key and the saved value as JSON text. The key's
    // third part picks the filter, so these fill filters 1 and 2; with the date that makes three
    // applied.
    send({"loadStringFilter", "0;1;1;list", "[\"TR-1\",\"TR-2\"]"});
    send({"loadStringFilter", "0;1;2;list", "[\"Trator\"]"});
    settle();
    EXPECT_EQ(panelTitle(), "3 filtros aplicados");
    expandPanel();
    ASSERT_EQ(chips().size(), 3);
    EXPECT_EQ(chips().at(1)->findChild<QLabel *>("chipLabel")->text(), "Identificação (N. Frota, série, TAG...): ");
    EXPECT_EQ(chipValue(1), "TR-1, TR-2");

    // Written by hand so that the key is surely there before the click, and its absence afterwards
    // shows that the chip's remove button deleted it.
    prefs->setString("0;1;2;list", "[\"Trator\"]");
    QTest::mouseClick(chips().at(2)->findChild<QToolButton *>("chipRemove"), Qt::LeftButton);
    settle();
    EXPECT_EQ(chips().size(), 2);
    EXPECT_FALSE(prefs->containsKey("0;1;2;list"));
    EXPECT_TRUE(table()->value(2).filtered.isEmpty());

    // The menu lists the filters (the identification keeps its line break) and "Limpar filtros".
    QToolButton *menuButton = tool("filterMenuButton");
    // Emitted by hand, so that whatever the menu prepares on opening is done without a pop-up on
    // screen.
    emit menuButton->menu()->aboutToShow();
    QStringList items;
    for (QAction *a : menuButton->menu()->actions())
        items << (a->isSeparator() ? QStringLiteral("---") : a->text());
    EXPECT_EQ(items, QStringList({"Data do registro", FilterName::Identification, "Tipo de equip.", "Cerca: Site", "---",
                                  "Limpar filtros"}));
    // The number the entry carries is not its place in the menu: with four filters and a separator
    // before it, "Limpar filtros" stands at index 5 yet holds 6.
    EXPECT_EQ(menuButton->menu()->actions().last()->data().toInt(), 6);

    // Saved values for two filters are planted and the period is moved a day, so that clearing has
    // both preferences and a changed date to undo.
    prefs->setInt("0;1;0;start", 5);
    prefs->setString("0;1;1;list", "[\"TR-1\"]");
    QTest::mouseClick(chips().at(0)->findChild<QToolButton *>("chipNextDay"), Qt::LeftButton);
    settle();
    triggerMenu(tool("filterMenuButton"), "Limpar filtros");
    settle();
    // The date is required, so clearing puts it back to its default day instead of removing it.
    // That is why one filter still counts as applied and the chip shows 10/03/2025 twice.
    EXPECT_EQ(panelTitle(), "1 filtro aplicado");
    EXPECT_EQ(chipValue(0), "10/03/2025 à 10/03/2025");
    EXPECT_TRUE(table()->value(1).filtered.isEmpty());
    // All the saved fields go, not just the ones that had a chip; otherwise a restart would bring
    // the cleared filters back.
    EXPECT_FALSE(prefs->containsKey("0;1;0;start"));
    EXPECT_FALSE(prefs->containsKey("0;1;0;finish"));
    EXPECT_FALSE(prefs->containsKey("0;1;1;list"));
}

TEST_F(FilterBarTest, PagesWithoutFiltersShowTheSearchAlone)
{
    open();
    tapEntry("Gestão de horímetro");
    // This page does have a filter panel, just with nothing applied; the settings page below has
    // neither the panel title nor the filter button.
    EXPECT_EQ(panelTitle(), "Nenhum filtro aplicado");
    EXPECT_TRUE(chips().isEmpty());
    QTest::mouseClick(sideBar()->findChild<QToolButton *>("settingsButton"), Qt::LeftButton);
    settle();
    tapEntry("Parâmetros");
    EXPECT_EQ(tool("filterMenuButton"), nullptr);
    EXPECT_EQ(home->findChild<QAbstractButton *>("appliedFilterTitle"), nullptr);
    EXPECT_NE(home->findChild<QLineEdit *>("searchField"), nullptr);

    QLineEdit *search = home->findChild<QLineEdit *>("searchField");
    QTest::keyClicks(search, "abc");
    settle();
    // The clear mark is an action inside the search field, so it is triggered directly and not
    // clicked as a widget.
    auto *clear = search->findChild<QAction *>("searchClear");
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->isVisible());
    clear->trigger();
    settle();
    EXPECT_EQ(search->text(), "");
    // Both the field and the shell's query must be empty: a field cleared alone would leave the
    // old search in force.
    EXPECT_EQ(state()->searchQuery(), "");
    EXPECT_FALSE(clear->isVisible());
}

TEST_F(FilterBarTest, PeriodDialogFillsTodayCopiesAndApplies)
{
    open();
    tapEntry("Consolidado", "Operação");
    FilterDialog *dialog = openFromChip(0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>("filterDialogTitle")->text(), "Filtrar Data do registro");
    // With nothing saved, both ends start on the fixture's fixed day, 10 March 2025.
    EXPECT_EQ(dialog->startField()->text(), "10/03/2025");
    EXPECT_EQ(dialog->finishField()->text(), "10/03/2025");
    EXPECT_EQ(dialog->startField()->placeholderText(), "Selecione a data inicial");
    EXPECT_EQ(dialog->findChild<QToolButton *>("todayButton")->toolTip(), "Preencher com data de hoje");
    EXPECT_EQ(dialog->findChild<QToolButton *>("copyStartButton")->toolTip(), "Copiar data inicial para data final");

    // Cancelling the calendar leaves the field as it was.
    QTest::mouseClick(dialog->startField(), Qt::LeftButton);
    settle();
    auto *picker = openTopLevel<CardDialog>("datePickerDialog");
    ASSERT_NE(picker, nullptr);
    QTest::mouseClick(picker->findChild<QPushButton *>("cancelDate"), Qt::LeftButton);
    settle();
    EXPECT_EQ(dialog->startField()->text(), "10/03/2025");

    QTest::mouseClick(dialog->startField(), Qt::LeftButton);
    settle();
    picker = openTopLevel<CardDialog>("datePickerDialog");
    ASSERT_NE(picker, nullptr);
    // The day is set on the calendar itself, which does not depend on where its cell is drawn. The
    // field takes the date after the confirm button is pressed.
    picker->findChild<QCalendarWidget *>("calendar")->setSelectedDate(QDate(2025, 3, 2));
    QTest::mouseClick(picker->findChild<QPushButton *>("confirmDate"), Qt::LeftButton);
    settle();
    EXPECT_EQ(dialog->startField()->text(), "02/03/2025");
    EXPECT_EQ(dialog->finishField()->text(), "10/03/2025");

    // The order of the two buttons matters. Copying first puts 02/03 in the finish, and "today"
    // then changes the start alone to 10/03, which leaves a start later than the finish for the
    // next step.
    QTest::mouseClick(dialog->findChild<QToolButton *>("copyStartButton"), Qt::LeftButton);
    EXPECT_EQ(dialog->finishField()->text(), "02/03/2025");
    QTest::mouseClick(dialog->findChild<QToolButton *>("todayButton"), Qt::LeftButton);
    EXPECT_EQ(dialog->startField()->text(), "10/03/2025");
    EXPECT_EQ(dialog->finishField()->text(), "02/03/2025");

    // The finish before the start is applied as given; the timeline's map gets a new stamp.
    const qint64 later = localMs(2025, 3, 10, 11, 0);
    // The clock is moved before the click, so the refresh stamp can equal 11:00 only if it was
    // taken when the filter was applied.
    qv::Clock::setFixedNow(later);
    QTest::mouseClick(dialog->findChild<QPushButton *>("filterApply"), Qt::LeftButton);
    settle();
    EXPECT_EQ(openTopLevel<FilterDialog>(), nullptr);
    // The reversed dates are not swapped: the start keeps 00:00 of 10 March and the finish 23:59
    // of 2 March, in the table and in the preferences alike.
    EXPECT_EQ(table()->value(0).filtered.value("start").toInt(), localMs(2025, 3, 10, 0, 0));
    EXPECT_EQ(table()->value(0).filtered.value("finish").toInt(), localMs(2025, 3, 2, 23, 59));
    EXPECT_EQ(prefs->getInt("0;1;0;start"), localMs(2025, 3, 10, 0, 0));
    EXPECT_EQ(prefs->getInt("0;1;0;finish"), localMs(2025, 3, 2, 23, 59));
    EXPECT_EQ(state()->refreshStamp(), later);

    // "Sair" changes nothing.
    dialog = openFromChip(0);
    ASSERT_NE(dialog, nullptr);
    // Copying would make the finish 10/03 in the dialog. The table still holding 2 March after
    // leaving shows that the fields are drafts until applied.
    QTest::mouseClick(dialog->findChild<QToolButton *>("copyStartButton"), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton *>("filterLeave"), Qt::LeftButton);
    settle();
    EXPECT_EQ(table()->value(0).filtered.value("finish").toInt(), localMs(2025, 3, 2, 23, 59));
}

TEST_F(FilterBarTest, ListDialogStartsFromTheCurrentTags)
{
    open();
    tapEntry("Consolidado", "Operação");
    const FilterUpdateCallback send = page()->record.args.onFilterUpdate;
    // The first message gives filter 1 its choices, the second its applied value. The two are kept
    // apart: TR-2 becomes the tag, and the remaining choices TR-1 and TR-3 are on offer.
    send({"typeList", 1, qv::ValueList{"TR-1", "TR-2", "TR-3"}});
    send({"loadStringFilter", "0;1;1;list", "[\"TR-2\"]"});
    settle();

    FilterDialog *dialog = openFromMenu(FilterName::Identification);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>("filterDialogTitle")->text(), "Filtrar " + FilterName::Identification);
    auto *tags = dialog->findChild<TagInputWidget *>("filterTagInput");
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags->tags(), QStringList({"TR-2"}));
    EXPECT_EQ(tags->available(), QStringList({"TR-1", "TR-3"}));
    QTest::mouseClick(dialog->findChild<QPushButton *>("filterApply"), Qt::LeftButton);
    settle();
    EXPECT_EQ(table()->value(1).filtered.value("list"), qv::Value(qv::ValueList{"TR-2"})) << "confirming unchanged keeps the filter";
    // Applying saves the list even when it was not changed; the load message carried this key but
    // the test itself never wrote it.
    EXPECT_EQ(prefs->getString("0;1;1;list"), "[\"TR-2\"]");

    dialog = openFromMenu(FilterName::Identification);
    tags = dialog->findChild<TagInputWidget *>("filterTagInput");
    // "Pátio 4" is not among the choices. Return turns free text into a tag, which is added after
    // the existing one.
    tags->field()->setText("Pátio 4");
    QTest::keyClick(tags->field(), Qt::Key_Return);
    QTest::mouseClick(dialog->findChild<QPushButton *>("filterApply"), Qt::LeftButton);
    settle();
    EXPECT_EQ(prefs->getString("0;1;1;list"), "[\"TR-2\",\"Pátio 4\"]");
    expandPanel();
    EXPECT_EQ(chipValue(1), "TR-2, Pátio 4");

    // Emptying the tags empties the filter and saves "[]", also on a page without sub-entries.
    tapEntry("Gestão de horímetro");
    // On this page the identification is filter 0, while on the previous page it was filter 1; the
    // position in the key follows the page's own table.
    page()->record.args.onFilterUpdate({"loadStringFilter", "0;0;0;list", "[\"TR-9\"]"});
    settle();
    dialog = openFromMenu(FilterName::Identification);
    tags = dialog->findChild<TagInputWidget *>("filterTagInput");
    ASSERT_EQ(tags->tags(), QStringList({"TR-9"}));
    QTest::mouseClick(tags->findChild<QToolButton *>("tagDelete"), Qt::LeftButton);
    ASSERT_TRUE(tags->tags().isEmpty());
    QTest::mouseClick(dialog->findChild<QPushButton *>("filterApply"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(table()->value(0).filtered.isEmpty());
    // An emptied list is saved as "[]" and its key stays, unlike the chip's remove button, which
    // deletes the key.
    EXPECT_EQ(prefs->getString("0;0;0;list"), "[]");
}

TEST_F(FilterBarTest, OptionDialogAppliesThePickAtOnce)
{
    open();
    tapEntry("Linha do tempo", "Operação");
    // An option filter holds a single value, so its load message below carries the plain text
    // "TR-9" and not a JSON list.
    page()->record.args.onFilterUpdate({"typeOption", 1, qv::ValueList{"TR-9", "BR-1"}});
    page()->record.args.onFilterUpdate({"loadOnlyStringFilter", "0;2;1;option", "TR-9"});
    settle();

    FilterDialog *dialog = openFromMenu(FilterName::Identification);
    ASSERT_NE(dialog, nullptr);
    // There is no apply button because picking an option applies it and closes the dialog. Leaving
    // without a pick must therefore keep TR-9.
    EXPECT_EQ(dialog->findChild<QPushButton *>("filterApply"), nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton *>("filterLeave"), Qt::LeftButton);
    settle();
    EXPECT_EQ(table()->value(1).filtered.value("option").toString(), "TR-9");

    const qint64 later = localMs(2025, 3, 10, 12, 0);
    // Set before the pick, so the stamp checked below must come from the pick and not from opening
    // the page.
    qv::Clock::setFixedNow(later);
    dialog = openFromMenu(FilterName::Identification);
    auto *options = dialog->findChild<FilterOptionList *>("filterOptionList");
    ASSERT_NE(options, nullptr);
    // The options are shown sorted, not in the order sent (TR-9, BR-1), so row 0, clicked next, is
    // BR-1.
    EXPECT_EQ(options->shownOptions(), QStringList({"BR-1", "TR-9"}));
    QListWidget *list = options->list();
    // visualItemRect is in the viewport's coordinates, so the click goes to the viewport and not
    // to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    settle();
    EXPECT_EQ(openTopLevel<FilterDialog>(), nullptr);
    EXPECT_EQ(table()->value(1).filtered.value("option").toString(), "BR-1");
    EXPECT_EQ(prefs->getString("0;2;1;option"), "BR-1");
    EXPECT_EQ(state()->refreshStamp(), later);
    // The page reads the stamp through the pointer it got in its arguments and must see the same
    // value as the shell.
    EXPECT_EQ(*page()->record.args.refreshStamp, later);
}

// Typing right after a list or option dialog opens, without a click, goes into its text field.
TEST_F(FilterBarTest, TheDialogsTextFieldTakesTypingAtOnce)
{
    // The focus is asked for again before each key, so the text goes wherever real typing would
    // go. It suits plain Latin letters, since toLatin1 turns other characters into 0. A failed
    // assertion ends just this function, not the test.
    const auto typeAtOnce = [](const QString &text) {
        for (const QChar c : text) {
            QWidget *focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            QTest::keyClick(focused, c.toLatin1());
        }
    };

    open();
    tapEntry("Consolidado", "Operação");
    page()->record.args.onFilterUpdate({"typeList", 1, qv::ValueList{"TR-1", "BR-2", "TR-3"}});
    settle();
    FilterDialog *dialog = openFromMenu(FilterName::Identification);
    ASSERT_NE(dialog, nullptr);
    auto *tags = dialog->findChild<TagInputWidget *>("filterTagInput");
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), tags->field());
    typeAtOnce("tr");
    EXPECT_EQ(tags->field()->text(), "tr");
    // The match ignores case: "tr" is in TR-1 and TR-3 but not in BR-2.
    EXPECT_EQ(tags->suggestions(), QStringList({"TR-1", "TR-3"}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return tags->suggestionBox() && tags->suggestionBox()->isVisible(); }));
    QTest::mouseClick(dialog->findChild<QPushButton *>("filterLeave"), Qt::LeftButton);
    settle();

    tapEntry("Linha do tempo", "Operação");
    page()->record.args.onFilterUpdate({"typeOption", 1, qv::ValueList{"TR-9", "BR-1"}});
    settle();
    dialog = openFromMenu(FilterName::Identification);
    ASSERT_NE(dialog, nullptr);
    auto *options = dialog->findChild<FilterOptionList *>("filterOptionList");
    ASSERT_NE(options, nullptr);
    // The option dialog gives the focus to its search field, where typing narrows the list in
    // place and opens no box of suggestions.
    EXPECT_EQ(QApplication::focusWidget(), options->searchField());
    typeAtOnce("br");
    EXPECT_EQ(options->shownOptions(), QStringList({"BR-1"}));
    QTest::mouseClick(dialog->findChild<QPushButton *>("filterLeave"), Qt::LeftButton);
    settle();
}

// A page that restores its saved filters when it starts, as the dated pages do.
TEST_F(FilterBarTest, ARestartedShellGetsEverySavedFieldBack)
{
    // Registered before open(), so that the shell builds this page when its entry is tapped. The
    // load finishes later; naming the page as the context of then() ties the continuation to it,
    // so it does not run on a page already destroyed. The callback is copied into the lambda
    // because args is just a reference.
    HomePages::registerPage(0.1_pc, {[](const HomePageArgs &args) -> QWidget * {
                                         auto *page = new QLabel("restoring");
                                         loadFilterList(*args.filterTable, *args.filterPrefPrefix)
                                             .then(page, [send = args.onFilterUpdate](const QList<FilterUpdateMessage> &messages) {
                                                 for (const FilterUpdateMessage &m : messages)
                                                     send(m);
                                             });
                                         return page;
                                     },
                                     {}});
    open();
    tapEntry("Consolidado", "Operação");
    FilterDialog *dialog = openFromChip(0);
    ASSERT_NE(dialog, nullptr);
    // The dates are written straight into the fields, without the calendar. Start and finish
    // differ, so a restore that loses or mixes up one of them shows in the chip.
    dialog->startField()->setText("01/03/2025");
    dialog->finishField()->setText("04/03/2025");
    QTest::mouseClick(dialog->findChild<QPushButton *>("filterApply"), Qt::LeftButton);
    settle();
    // Sets filter 2 through the same state call for dialog choices, so that a list is saved
    // besides the period.
    state()->applyDialogChoice([](FilterTable &t, const FilterPrefPlace &p) { return applyListChoice(t, 2, {"Trator"}, p); });
    settle();
    // Writes out what is pending before the file is opened again; otherwise the new shell could
    // read older values.
    prefs->flush();

    // The old shell goes first and its pointer is cleared, so nothing in the fixture points at a
    // deleted window before open() makes the new one.
    delete home;
    home = nullptr;
    prefs = &UserPreferences::openAt(dir.filePath(QStringLiteral("prefs.json")));
    open();
    tapEntry("Consolidado", "Operação");
    // The restore is asynchronous, so both chips are waited for. The result is not checked here
    // because the size assertion below reports a restore that never came.
    qvtest::waitUntil([&] { return state()->filterChips().size() == 2; });
    settle();
    expandPanel();
    ASSERT_EQ(chips().size(), 2);
    EXPECT_EQ(chipValue(0), "01/03/2025 à 04/03/2025") << "start and finish both come back";
    EXPECT_EQ(chipValue(1), "Trator");
}

TEST_F(FilterBarTest, TheFullscreenCentreSetsAndRemovesFiltersOfTheMonitoringPage)
{
    open();
    // No entry is tapped: the shell starts on the monitoring page, whose keys begin with "0;0".
    const FullscreenFilterCallback fullscreen = page()->record.args.onFullscreenFilter;
    ASSERT_TRUE(bool(fullscreen));
    // The callback's result is waited for, so the filter is set before the checks. The message
    // holds the values, then the filter's position and the field to fill.
    qvtest::await(fullscreen({"updateFullscreenFilter", qv::ValueList{"Online", "Offline"}, 5, "list"}));
    settle();
    EXPECT_EQ(prefs->getString("0;0;5;list"), "[\"Online\",\"Offline\"]");
    expandPanel();
    ASSERT_EQ(chips().size(), 2);
    // Filter 5 is chip 1, because the filters between it and the date have no value and so no
    // chip.
    EXPECT_EQ(chipValue(1), "Online, Offline");

    // Both ends lie on 7 March, and the chip then shows the day once, not as a range.
    const qint64 s = localMs(2025, 3, 7, 0, 0), f = localMs(2025, 3, 7, 23, 59);
    qvtest::await(fullscreen({"updateFullscreenFilter", qv::ValueList{s, f}, 0, "dateIntervalOnce"}));
    // Removal needs just the filter's position. It takes away the chip and the saved key while the
    // date set a moment ago stays.
    qvtest::await(fullscreen({"removeFullscreenFilter", 5}));
    settle();
    EXPECT_EQ(chips().size(), 1);
    EXPECT_EQ(chipValue(0), "07/03/2025");
    EXPECT_EQ(prefs->getInt("0;0;0;start"), s);
    EXPECT_FALSE(prefs->containsKey("0;0;5;list"));
}

namespace {

// How many text lines are drawn inside `area`: the height from the first to the last row holding
// ink, in lines of the font (a line's ink spans about one line spacing, descenders included).
int inkLines(const QImage &image, const QRect &area, const QFontMetrics &metrics)
{
    // -1 stands for no ink found yet; if it is still there after the last row, the area is blank
    // and holds 0 lines.
    int first = -1;
    int last = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool ink = false;
        // The row is left at its first dark pixel, as one is enough. Grey runs from 0 for black to
        // 255 for white, so paler pixels from 170 up count as background.
        for (int x = area.left(); x <= area.right() && !ink; ++x)
            ink = qGray(image.pixel(x, y)) < 170;
        if (ink) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    if (first < 0)
        return 0;
    // The ink is usually shorter than the line spacing, and the 0.2 makes up for that before
    // rounding. With a spacing of 20, 9 rows of ink give 0.45 + 0.2 = 0.65, so 1 line instead of
    // 0, and 34 rows give 1.7 + 0.2 = 1.9, so 2.
    return qRound(double(last - first + 1) / metrics.lineSpacing() + 0.2);
}

} // namespace

// The menu is opened and pictured as the user sees it: the identification entry is drawn on two
// lines, every other entry on one, and choosing the two-line entry opens its filter.
TEST_F(FilterBarTest, MenuDrawsTheIdentificationOnTwoLines)
{
    open();
    tapEntry("Consolidado", "Operação");
    QToolButton *button = tool("filterMenuButton");
    QMenu *menu = button->menu();
    // popup() returns at once, where exec() would hold the test until the menu closed.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    qvtest::waitIdle();
    // Grabbed after the menu is exposed and idle, so the entries are laid out and drawn.
    const QImage picture = menu->grab().toImage();
    const qreal dpr = picture.devicePixelRatio();
    QMap<QString, int> lines;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const QRect r = menu->actionGeometry(action);
        // actionGeometry is in logical units while the picture is in device pixels, so the corner
        // and size are scaled by the pixel ratio. At a ratio of 2, an entry starting at y 30 is
        // read from row 60.
        lines.insert(action->text(), inkLines(picture, QRect(r.topLeft() * dpr, r.size() * dpr),
                                              QFontMetrics(menu->font())));
    }
    EXPECT_EQ(lines.value(FilterName::Identification), 2);
    EXPECT_EQ(lines.value("Data do registro"), 1);
    EXPECT_EQ(lines.value("Tipo de equip."), 1);
    EXPECT_EQ(lines.value("Limpar filtros"), 1);
    // The two lines fit inside the entry.
    QAction *identification = nullptr;
    // Looked for by its text, so the check does not depend on the entry's place in the menu.
    for (QAction *action : menu->actions())
        if (action->text() == FilterName::Identification)
            identification = action;
    ASSERT_NE(identification, nullptr);
    EXPECT_GE(menu->actionGeometry(identification).height(), 2 * QFontMetrics(menu->font()).lineSpacing());

    // A click on it closes the menu and opens the identification's dialog.
    QWidget *entry = menu->findChild<QWidget *>("multiLineMenuEntry");
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
    settle();
    EXPECT_FALSE(menu->isVisible());
    FilterDialog *dialog = openTopLevel<FilterDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>("filterDialogTitle")->text(), "Filtrar " + FilterName::Identification);
    dialog->closeWith(QStringLiteral("Cancel"));
    settle();
}

// Typing "A" in the preventive status filter suggests "Atenção" and "Vencida": the suggestions
// stand whole below the field, 50 a suggestion, in a pop-up that the dialog's edges do not cut and
// that needs no scrolling; a click on one makes it a tag.
TEST_F(FilterBarTest, TagSuggestionsAreAWholePopUpBelowTheField)
{
    open();
    tapEntry("Preventiva", "Manutenção");
    // The menu label is used because this filter's entry is not found by assuming that its name
    // and its label are the same text.
    FilterDialog *dialog = openFromMenu(filterMenuLabel(FilterName::PreventiveStatus));
    ASSERT_NE(dialog, nullptr);
    auto *tags = dialog->findChild<TagInputWidget *>("filterTagInput");
    ASSERT_NE(tags, nullptr);
    tags->field()->setFocus();
    // The letter may stand anywhere and in either case: "Atenção" begins with it and "Vencida"
    // ends with it.
    QTest::keyClicks(tags->field(), "A");
    settle();
    QListWidget *box = tags->suggestionBox();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    EXPECT_FALSE(dialog->isAncestorOf(box)) << "over the dialog, not a view inside it";
    EXPECT_EQ(box->count(), 2);
    EXPECT_EQ(box->item(0)->text(), "Atenção");
    EXPECT_EQ(box->item(1)->text(), "Vencida");

    const QRect field(tags->field()->mapToGlobal(QPoint(0, 0)), tags->field()->size());
    const QRect shown(box->mapToGlobal(QPoint(0, 0)), box->size());
    EXPECT_EQ(shown.top(), field.bottom() + 1) << "right below the field";
    EXPECT_EQ(shown.left(), field.left());
    // Two suggestions of 50 and 2 pixels more make 102. A taller or shorter box would mean empty
    // space or a cut row.
    EXPECT_EQ(shown.height(), 2 * 50 + 2);
    EXPECT_EQ(box->verticalScrollBar()->maximum(), 0) << "no scrolling";
    // A scroll range of 0 does not show by itself that the rows are drawn whole, so each row's
    // rectangle must lie within the visible area.
    for (int i = 0; i < box->count(); ++i)
        EXPECT_TRUE(box->viewport()->rect().contains(box->visualItemRect(box->item(i)))) << i;
    // The dialog ends before the suggestions do: a view inside it would have been cut.
    const QRect card(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
    EXPECT_GT(shown.bottom(), card.bottom());

    // Item 1 is "Vencida", which does not begin with the typed letter, so the tag can come only
    // from the click and not from the text.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualItemRect(box->item(1)).center());
    settle();
    EXPECT_EQ(tags->tags(), QStringList{"Vencida"});
    EXPECT_FALSE(box->isVisible());
    dialog->closeWith(QStringLiteral("Cancel"));
    settle();
}

// In a 400 x 300 window the filter button and every chip stay inside the body's 4 % margin: long
// labels and values give up their ends instead of running past the window's edge.
TEST_F(FilterBarTest, NarrowWindowKeepsTheBarInsideItsMargin)
{
    open();
    tapEntry("Consolidado", "Operação");
    const FilterUpdateCallback send = page()->record.args.onFilterUpdate;
    // Long enough in label and value to overflow a narrow bar, and with the date and the equipment
    // type there are three chips to keep inside.
    send({"loadStringFilter", "0;1;1;list", "[\"Escavadeira hidráulica 320 série B\",\"Rolo compactador CA250\"]"});
    send({"loadStringFilter", "0;1;2;list", "[\"Trator\"]"});
    settle();
    // Shrunk after the chips exist, so the bar must adapt to a change of size and not just to the
    // size it was opened with.
    home->resize(400, 300);
    settle();
    expandPanel();
    settle();
    // The right limit of the body. At a width of 400 the margin is 16, so nothing may reach past x
    // = 384.
    const int edge = home->width() - qRound(home->width() * 0.04);
    // Gives the x just past the widget's last column, in the window's coordinates, so widgets with
    // different parents can be compared with one limit.
    auto rightEdge = [this](QWidget *w) { return w->mapTo(home, QPoint(w->width(), 0)).x(); };
    QToolButton *button = tool("filterMenuButton");
    ASSERT_NE(button, nullptr);
    EXPECT_LE(rightEdge(button), edge);
    EXPECT_GT(button->mapTo(home, QPoint(0, 0)).x(), 0);
    ASSERT_EQ(chips().size(), 3);
    for (FilterChipButton *chip : chips()) {
        EXPECT_LE(rightEdge(chip), edge) << chip->toolTip().toStdString();
        // Its remove control is still on view, inside the chip.
        if (auto *remove = chip->findChild<QToolButton *>("chipRemove")) {
            EXPECT_LE(rightEdge(remove), rightEdge(chip));
        }
    }
    // The tooltip joins the label and the value uncut, so what the narrow chip leaves out can
    // still be read.
    EXPECT_EQ(chips().at(1)->toolTip(), "Identificação (N. Frota, série, TAG...): Escavadeira hidráulica 320 série B, Rolo compactador CA250");
    // The label keeps its full text; only its drawing is cut short.
    EXPECT_EQ(chips().at(1)->findChild<QLabel *>("chipLabel")->text(), "Identificação (N. Frota, série, TAG...): ");
}

namespace {

// Besides its length, the name holds an "&", which Qt's buttons and menus take as a shortcut mark;
// the name must come through unchanged.
const QString kLongSite =
    QStringLiteral("Central de Britagem Votorantim & Pátio de Estocagem de Agregados Reciclados do Lado Leste");

// Whether the whole of `w` lies in the part of the dialog the user sees: inside the card and inside
// its scrolling content's visible area, so a click reaches it without scrolling sideways.
::testing::AssertionResult shownInside(QWidget *w, CardDialog *dialog)
{
    // A missing widget is reported as a failed check, so callers can pass the result of findChild
    // directly.
    if (!w)
        return ::testing::AssertionFailure() << "missing";
    const QRect r(w->mapTo(dialog, QPoint(0, 0)), w->size());
    auto *scroll = dialog->findChild<QScrollArea *>("cardScroll");
    // Both rectangles are brought into the dialog's coordinates. The viewport has to be tested as
    // well, since a widget scrolled out of view can still lie within the dialog's own rectangle.
    const QRect seen(scroll->viewport()->mapTo(dialog, QPoint(0, 0)), scroll->viewport()->size());
    if (!w->isVisible() || !dialog->rect().contains(r) || !seen.contains(r))
        return ::testing::AssertionFailure() << w->objectName().toStdString() << " at (" << r.left() << "," << r.top()
                                             << " " << r.width() << "x" << r.height() << "), dialog "
                                             << dialog->width() << "x" << dialog->height() << ", seen up to x "
                                             << seen.right();
    return ::testing::AssertionSuccess();
}

// Runs the filter bar's fixture once for each window size given as its parameter.
class LongSiteFilterTest : public FilterBarTest, public ::testing::WithParamInterface<QSize>
{
};

} // namespace

// A site with a long name picked in the monitoring page's location filter: its chip gives up the
// end of the name (kept whole in the tooltip) and keeps its remove mark, and "+" and "Filtrar" stay
// where the mouse reaches them, so the filter is applied and removed by clicking.
TEST_P(LongSiteFilterTest, ChipEllipsisKeepsRemoveMarkAndButtonsInside)
{
    open(GetParam().width(), GetParam().height());
    tapEntry("Monitoramento", "Operação");
    // The long name is the one choice that holds "Britagem", so the search below must give a
    // single suggestion. Filter 2 is the location on this page.
    page()->record.args.onFilterUpdate({"typeList", 2, qv::ValueList{"Pátio 4", kLongSite}});
    settle();

    FilterDialog *dialog = openFromMenu(FilterName::Location);
    ASSERT_NE(dialog, nullptr);
    auto *tags = dialog->findChild<TagInputWidget *>("filterTagInput");
    ASSERT_NE(tags, nullptr);
    tags->field()->setFocus();
    QTest::keyClicks(tags->field(), "Britagem");
    settle();
    QListWidget *box = tags->suggestionBox();
    ASSERT_TRUE(box && box->isVisible());
    ASSERT_EQ(box->count(), 1);
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualItemRect(box->item(0)).center());
    settle();
    ASSERT_EQ(tags->tags(), QStringList{kLongSite});

    auto *chip = tags->findChild<QFrame *>("tagChip");
    ASSERT_NE(chip, nullptr);
    auto *text = chip->findChild<QLabel *>("tagText");
    auto *remove = chip->findChild<QToolButton *>("tagDelete");
    auto *apply = dialog->findChild<QPushButton *>("filterApply");
    EXPECT_TRUE(shownInside(chip, dialog));
    EXPECT_TRUE(shownInside(remove, dialog));
    EXPECT_TRUE(shownInside(tags->addButton(), dialog));
    EXPECT_TRUE(shownInside(apply, dialog));
    EXPECT_EQ(chip->toolTip().toStdString(), kLongSite.toStdString());
    // What is drawn is read from the "shownText" property, since text() keeps the full name even
    // when the drawing is cut.
    const QString shown = text->property("shownText").toString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    // The ellipsis is one character, so chopping it off leaves the drawn part, which must be the
    // beginning of the name: the end is cut, not the middle.
    EXPECT_TRUE(kLongSite.startsWith(shown.chopped(1))) << shown.toStdString();
    EXPECT_EQ(text->text().toStdString(), kLongSite.toStdString());

    QTest::mouseClick(apply, Qt::LeftButton);
    settle();
    // The filter receives the full name; a cut one would match no site.
    EXPECT_EQ(table()->value(2).filtered.value("list"), qv::Value(qv::ValueList{kLongSite}));
    EXPECT_EQ(openTopLevel<FilterDialog>(), nullptr);

    // Opened again on the applied site, the chip's remove mark takes it off.
    dialog = openFromMenu(FilterName::Location);
    ASSERT_NE(dialog, nullptr);
    // The tags, the remove mark and the apply button are all fetched anew, as the earlier pointers
    // belong to the dialog that was closed.
    tags = dialog->findChild<TagInputWidget *>("filterTagInput");
    remove = tags->findChild<QToolButton *>("tagDelete");
    ASSERT_TRUE(shownInside(remove, dialog));
    QTest::mouseClick(remove, Qt::LeftButton);
    settle();
    EXPECT_TRUE(tags->tags().isEmpty());
    apply = dialog->findChild<QPushButton *>("filterApply");
    ASSERT_TRUE(shownInside(apply, dialog));
    QTest::mouseClick(apply, Qt::LeftButton);
    settle();
    // Removing the tag changes the dialog alone; the table is emptied when the filter is applied.
    EXPECT_TRUE(table()->value(2).filtered.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, LongSiteFilterTest, ::testing::Values(QSize(1280, 720), QSize(1600, 1000)),
                         [](const ::testing::TestParamInfo<QSize> &info) {
                             // Names each run after its size, such as "1280x720", so a failure
                             // tells which window it was. Test names may hold only letters, digits
                             // and underscores, hence the plain "x" between the numbers.
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });
