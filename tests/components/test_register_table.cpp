/*
 * Drives a RegisterTableView with mouse and wheel events and checks what it paints, how it sorts
 * and pages, what it saves and which messages it sends. A fixture points UserPreferences at a file
 * in a temporary directory, builds views from generated rows, and collects their action messages
 * in one list for the tests to read. Sorting, saving and layout may finish after the call that
 * starts them, so tests wait for the view to settle or the event loop to go idle before reading
 * results. Rows are keyed by the column labels, so the row and heading generators must agree on
 * those strings.
 */
#include "components/custom_messages_ui.h"
#include "components/register_table.h"
#include "functions/user_preferences.h"

#include <support/test_support.h>

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>
#include <QToolButton>
#include <QVBoxLayout>

using qv::RecordMap;
using qv::Value;

namespace {

// These labels serve three purposes: heading text, key of the cell in each row, and the name by
// which tests look a column up. The line break in the second one is therefore part of its key.
const QString kName = QStringLiteral("Identificação");
const QString kHours = QStringLiteral("Horímetro\nfinal");
const QString kProfile = QStringLiteral("Perfil");

// Insertion order matters: the tests expect the name at section 0, the hours at 1 and the profile
// at 2. Only the name has a tooltip text; the empty ones let a test check that an empty tooltip
// yields none.
ColumnHeaderTable headers()
{
    ColumnSpecTable columns;
    columns.insert("name", RecordMap{{"label", kName}, {"tooltip", "Nome ou frota"}});
    columns.insert("hours", RecordMap{{"label", kHours}, {"tooltip", ""}});
    columns.insert("profile", RecordMap{{"label", kProfile}, {"tooltip", ""}});
    return makeTypeColumn(columns);
}

// Row i: "EQ-<i>" with two digits, hours counting down (so sorting by hours reverses the list),
// a profile alternating between two joined id/label pairs.
QList<DisplayRow> rows(int count)
{
    QList<DisplayRow> out;
    // With rows(45), position 4 is "EQ-04" with 45 - 4 = 41 hours, so an ascending sort by hours
    // puts it at index 40. Even positions are "1;Operacional", odd ones "0;Administrativo".
    for (int i = 0; i < count; ++i)
        out.append(DisplayRow{{kName, QStringLiteral("EQ-%1").arg(i, 2, 10, QLatin1Char('0'))},
                              {kHours, count - i},
                              {kProfile, i % 2 ? "0;Administrativo" : "1;Operacional"}});
    return out;
}

// Owns the views, the messages they send and the directory of the preferences file. A test may
// build several views; their messages then land in the same list in the order sent.
class RegisterTable : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, but the preferences are reached through
    // static calls. Opening a file in the new directory and clearing it keeps a sort saved by one
    // test from changing the starting order in the next.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        UserPreferences::openAt(prefsPath()).clear();
    }
    // Views go first because their handlers hold a pointer to this fixture. The flush then runs
    // while the temporary directory still exists, as m_dir is removed only when the fixture itself
    // is destroyed.
    void TearDown() override
    {
        m_views.clear();
        UserPreferences::instance().flush();
    }

    // Gives the same path for the whole test, which is what lets the restart test open the file it
    // wrote before.
    QString prefsPath() const { return m_dir.filePath("prefs.json"); }

    // Returns a view that is shown, settled and past its saved sort, so tests can read it at once.
    // The pointer stays owned by m_views and dies with m_views.clear(). Custom headings need rows
    // keyed by the same labels. The waits use EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    RegisterTableView *makeView(QList<DisplayRow> list, RowActionSpec actions = RowActions::equipment,
                                QString title = "Lista de equipamentos cadastrados", QStringList switchLabels = {},
                                ExportMenuSpec menu = ExportMenus::standard, ColumnHeaderTable heads = headers())
    {
        RegisterTableFields f;
        f.rows = std::move(list);
        f.columnHeaders = std::move(heads);
        f.rowActions = actions;
        f.switchLabels = switchLabels;
        f.exportMenu = menu;
        f.title = title;
        // Captures the fixture, so no view built here may outlive it.
        f.onTableAction = [this](const TableActionMessage &m) { m_messages.append(m); };
        auto view = std::make_unique<RegisterTableView>(std::move(f));
        view->resize(1200, 1000);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(qvtest::waitUntil([&] { return view->isSettled(); }));
        qvtest::waitIdle(); // the saved sort arrives
        // Moving the unique_ptr leaves the view where it is, so pointers returned earlier stay
        // valid when the vector grows.
        m_views.push_back(std::move(view));
        return m_views.back().get();
    }

    // Thirteen text columns (the identification first) and three row buttons, in a view 1137 wide:
    // the dashboards at 1600, whose tables need more room than that.
    RegisterTableView *makeWideView(int rowCount, int height);

    // Reads the display text of one column on the current page only, top to bottom, so at most 20
    // entries for a longer list. Needs a view with rows, since rowSource() is null for an empty
    // list, and a label found in columns().
    static QStringList shownColumn(RegisterTableView *view, const QString &label)
    {
        QStringList out;
        auto *model = view->rowSource();
        const int c = int(model->columns().indexOf(label));
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, c).data().toString();
        return out;
    }

    // The range counts rows from 1 across the whole list, as in "21–40 de 45" for the second page.
    static QString footer(RegisterTableView *view)
    {
        return view->findChild<QLabel *>("registerTableRange")->text();
    }

    // Finds the button by object name. A failed ASSERT leaves only this helper, so the calling
    // test carries on and reports its own failures too.
    static void click(RegisterTableView *view, const char *button)
    {
        auto *b = view->findChild<QToolButton *>(button);
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Sorts through a click as a user would, then waits, because a large list may still be sorting
    // when the click returns.
    static void clickHeader(RegisterTableView *view, const QString &label)
    {
        QHeaderView *h = view->tableView()->horizontalHeader();
        const int section = int(view->rowSource()->columns().indexOf(label));
        ASSERT_GE(section, 0);
        // The viewport position takes sideways scrolling into account. The middle of the section
        // is used because a press near its edge can be taken as the start of a column resize.
        const QPoint at(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(qvtest::waitUntil([&] { return view->isSettled(); }));
    }

    // As a platform delivers it: press and release, then the double click.
    static void doubleClick(RegisterTableView *view, const QModelIndex &index)
    {
        // visualRect() is in viewport coordinates, so both clicks go to the viewport and not to
        // the table widget. The cell has to be scrolled into view for the point to hit it.
        const QPoint at = view->tableView()->visualRect(index).center();
        QTest::mouseClick(view->tableView()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->tableView()->viewport(), Qt::LeftButton, {}, at);
    }

    // The sorted index of the row that came at `position` in the page's list.
    static int shownIndexOf(RegisterTableView *view, qsizetype position)
    {
        // Searches the sorted order over all pages, not just the current one, and returns -1 if no
        // row has that position. Dividing the result by the page size of 20 gives the page, the
        // remainder the row on it.
        auto *model = view->rowSource();
        for (qsizetype i = 0; i < model->rowCountTotal(); ++i)
            if (model->rowPosition(i) == position)
                return int(i);
        return -1;
    }

    // Declared first so that it is destroyed last, after any views still alive.
    QTemporaryDir m_dir;
    // Never cleared between views, so tests that count messages count from the start of the test.
    QList<TableActionMessage> m_messages;
    std::vector<std::unique_ptr<RegisterTableView>> m_views;
};

} // namespace

// Switch labels are passed on purpose: even a table that would have a switch must not show one
// without rows.
TEST_F(RegisterTable, EmptyListShowsOnlyTheNoDataPanel)
{
    RegisterTableView *view = makeView({}, RowActions::equipment, "Lista de eventos", {"Operação", "Site"});
    auto *panel = view->findChild<NoData *>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(view->findChild<QLabel *>("registerTableTitle")->isVisible());
    EXPECT_FALSE(view->findChild<QToolButton *>("registerTableMenuButton")->isVisible());
    auto *sw = view->findChild<QWidget *>("registerTableSwitch");
    // Either outcome passes: the switch may not have been created, or may exist hidden.
    EXPECT_TRUE(sw == nullptr || !sw->isVisible());
    // makeView() asked for a height of 1000, so the 500 comes from the view itself.
    EXPECT_EQ(view->height(), 500);
    // Without rows there is no model at all, so callers of rowSource() must check for null.
    EXPECT_EQ(view->rowSource(), nullptr);
}

// Pages hold 20 rows, so 45 rows split into 20, 20 and 5. Walks to the end one page at a time,
// then jumps, checking that the buttons go disabled at both ends.
TEST_F(RegisterTable, FortyFiveRowsGiveThreePages)
{
    RegisterTableView *view = makeView(rows(45));
    EXPECT_TRUE(view->findChild<QLabel *>("registerTableTitle")->isVisible());
    EXPECT_EQ(view->findChild<QLabel *>("registerTableTitle")->text(), "Lista de equipamentos cadastrados");
    EXPECT_EQ(view->rowSource()->pageCount(), 3);
    EXPECT_EQ(view->rowSource()->rowCount(), 20);
    EXPECT_EQ(footer(view), "1–20 de 45");
    EXPECT_FALSE(view->findChild<QToolButton *>("registerTablePreviousPage")->isEnabled());

    click(view, "registerTableNextPage");
    EXPECT_EQ(footer(view), "21–40 de 45");
    // The initial order is by name ascending, which equals the list order here, so page two starts
    // with position 20.
    EXPECT_EQ(shownColumn(view, kName).first(), "EQ-20");

    click(view, "registerTableNextPage");
    EXPECT_EQ(footer(view), "41–45 de 45");
    EXPECT_EQ(view->rowSource()->rowCount(), 5);
    EXPECT_EQ(shownColumn(view, kName), (QStringList{"EQ-40", "EQ-41", "EQ-42", "EQ-43", "EQ-44"}));
    EXPECT_FALSE(view->findChild<QToolButton *>("registerTableNextPage")->isEnabled());
    EXPECT_FALSE(view->findChild<QToolButton *>("registerTableLastPage")->isEnabled());

    click(view, "registerTableFirstPage");
    EXPECT_EQ(footer(view), "1–20 de 45");
    click(view, "registerTableLastPage");
    EXPECT_EQ(footer(view), "41–45 de 45");
    click(view, "registerTablePreviousPage");
    EXPECT_EQ(footer(view), "21–40 de 45");
}

// A cell such as "1;Operacional" shows only what follows the semicolon, while comparisons use the
// full string including the id.
TEST_F(RegisterTable, CellsShowTheDisplayPartAndSortByTheWholeText)
{
    RegisterTableView *view = makeView(rows(4));
    EXPECT_EQ(shownColumn(view, kProfile), (QStringList{"Operacional", "Administrativo", "Operacional", "Administrativo"}));
    clickHeader(view, kProfile);
    // "0;Administrativo" < "1;Operacional" by the whole text.
    EXPECT_EQ(shownColumn(view, kProfile), (QStringList{"Administrativo", "Administrativo", "Operacional", "Operacional"}));
    // Equal values keep the page's order.
    EXPECT_EQ(shownColumn(view, kName), (QStringList{"EQ-01", "EQ-03", "EQ-00", "EQ-02"}));
}

// The first click on a column sorts it ascending, a second click on the same one reverses it. The
// arrow in the heading must follow the sort each time.
TEST_F(RegisterTable, HeadingTapsSortAscendingThenToggle)
{
    RegisterTableView *view = makeView(rows(12));
    QHeaderView *h = view->tableView()->horizontalHeader();
    // SetUp() left no saved sort, so the view starts on the first column, ascending.
    EXPECT_EQ(h->sortIndicatorSection(), 0);
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::AscendingOrder);

    clickHeader(view, kHours);
    EXPECT_EQ(view->sortColumnIndex(), 1);
    EXPECT_TRUE(view->sortAscending());
    // Numbers sort numerically: 1, 2, ..., 12 (not 1, 10, 11, 12, 2).
    EXPECT_EQ(shownColumn(view, kHours).mid(0, 4), (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(h->sortIndicatorSection(), 1);

    clickHeader(view, kHours);
    EXPECT_FALSE(view->sortAscending());
    EXPECT_EQ(shownColumn(view, kHours).mid(0, 3), (QStringList{"12", "11", "10"}));
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);

    // Another column starts ascending; the actions column does not sort.
    clickHeader(view, kName);
    EXPECT_EQ(view->sortColumnIndex(), 0);
    EXPECT_TRUE(view->sortAscending());
    // The click lands on the heading of the button column; sort and arrow must both stay on the
    // name from the step before.
    clickHeader(view, kActionsCellKey);
    EXPECT_EQ(view->sortColumnIndex(), 0);
    EXPECT_EQ(h->sortIndicatorSection(), 0);
}

// Plays a restart by destroying the view, writing the preferences out and opening the same file
// again. The keys are the table title followed by "_index" and "_asc".
TEST_F(RegisterTable, SortIsSavedPerTitleAndRestoredAfterARestart)
{
    {
        RegisterTableView *view = makeView(rows(30));
        clickHeader(view, kHours);
        clickHeader(view, kHours); // descending
        qvtest::waitIdle(); // the saves run after a zero delay
        // The fallbacks passed here, -1 and true, differ from the expected values, so a missing
        // entry fails the test instead of passing by default.
        EXPECT_EQ(UserPreferences::instance().getInt("Lista de equipamentos cadastrados_index", -1), 1);
        EXPECT_FALSE(UserPreferences::instance().getBool("Lista de equipamentos cadastrados_asc", true));
        // Destroys the view, leaving the local pointer dangling; the block ends here so it cannot
        // be used afterwards.
        m_views.clear();
    }
    UserPreferences::instance().flush();
    // Unlike SetUp(), this does not call clear(), so the saved sort is still there for the next
    // view.
    UserPreferences::openAt(prefsPath()); // the store read again from its file, as on the next start

    RegisterTableView *again = makeView(rows(30));
    // The restored sort may reach the view after it has settled, hence a wait for the sort itself.
    // Descending by hours then puts 30, the largest value, first.
    ASSERT_TRUE(qvtest::waitUntil([&] { return again->sortColumnIndex() == 1 && !again->sortAscending(); }));
    EXPECT_EQ(shownColumn(again, kHours).first(), "30");
    EXPECT_EQ(again->tableView()->horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(again->tableView()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    // Another title keeps its own sort.
    RegisterTableView *other = makeView(rows(30), RowActions::users, "Lista de usuários cadastrados");
    EXPECT_EQ(other->sortColumnIndex(), 0);
    EXPECT_EQ(shownColumn(other, kName).first(), "EQ-00");
}

// The view keeps the saved index 9 as it is, but sorts and draws its arrow by the last of its
// three headings, section 2. Of five rows, positions 1 and 3 hold "0;Administrativo", so two of
// those come before three "1;Operacional".
TEST_F(RegisterTable, SavedSortBeyondTheColumnsIsClamped)
{
    // A wider table with the same title saved its last column.
    UserPreferences::instance().setInt("Lista de eventos_index", 9);
    UserPreferences::instance().setBool("Lista de eventos_asc", true);
    RegisterTableView *view = makeView(rows(5), RowActions::events, "Lista de eventos");
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->sortColumnIndex() == 9; }));
    // Sorted by the last heading, "Perfil", with its arrow.
    EXPECT_EQ(shownColumn(view, kProfile), (QStringList{"Administrativo", "Administrativo", "Operacional", "Operacional", "Operacional"}));
    EXPECT_EQ(view->tableView()->horizontalHeader()->sortIndicatorSection(), 2);
}

// Compares null, whole numbers, fractions, a boolean and texts within one column. The comparison
// needs a consistent order between kinds, since sorting with contradictory answers gives no
// defined result.
TEST_F(RegisterTable, MixedValuesInOneColumnSortWithoutError)
{
    QList<DisplayRow> list{
        DisplayRow{{kName, "b"}, {kHours, 2}, {kProfile, ""}},
        DisplayRow{{kName, 10}, {kHours, Value()}, {kProfile, ""}},
        DisplayRow{{kName, "B"}, {kHours, "x"}, {kProfile, ""}},
        DisplayRow{{kName, Value()}, {kHours, 1.5}, {kProfile, ""}},
        DisplayRow{{kName, 9.5}, {kHours, true}, {kProfile, ""}},
    };
    RegisterTableView *view = makeView(list, RowActions::events);
    // Kinds first (null, numbers, texts), numbers numerically, texts by character codes.
    EXPECT_EQ(shownColumn(view, kName), (QStringList{"null", "9.5", "10", "B", "b"}));
    clickHeader(view, kHours);
    // The boolean ranks among the numbers, ahead of 1.5, as the value 1 would.
    EXPECT_EQ(shownColumn(view, kHours), (QStringList{"null", "true", "1.5", "2", "x"}));
}

// Messages must name a row by its place in the list the page supplied, not by its place after
// sorting, or the page would edit or delete the wrong record.
TEST_F(RegisterTable, RowButtonsAndDoubleClickCarryTheOriginalPosition)
{
    RegisterTableView *view = makeView(rows(45));
    clickHeader(view, kHours); // reverses the list: position 4 moves to sorted index 40
    const int sorted = shownIndexOf(view, 4);
    ASSERT_EQ(sorted, 40);
    // Sorted index 40 gives page 40 / 20 = 2, counted from 0, and row 40 % 20 = 0 on it.
    view->goToPage(sorted / 20);
    const int r = sorted % 20;
    auto *model = view->rowSource();
    // The buttons live in the pinned view, not in the main table, but both use indexes from the
    // same model.
    QWidget *cell = view->pinnedView()->indexWidget(model->index(r, model->actionsColumn()));
    ASSERT_NE(cell, nullptr);
    auto *deleteButton = cell->findChild<QToolButton *>("rowAction2");
    ASSERT_NE(deleteButton, nullptr);
    QTest::mouseClick(deleteButton, Qt::LeftButton);

    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0].kind, TableActionMessage::Kind::Row);
    EXPECT_EQ(m_messages[0].name, "delete");
    EXPECT_EQ(m_messages[0].position, 4);
    EXPECT_EQ(m_messages[0].context, view);
    EXPECT_EQ(m_messages[0].row.value(kName), Value("EQ-04"));
    // The row in the message carries one extra cell beyond the page's own, holding the list 0, 1,
    // 2 for this table's three buttons.
    EXPECT_EQ(m_messages[0].row.value(kActionsCellKey), Value(qv::ValueList{0, 1, 2}));

    // The count of 2 afterwards also proves that the plain click sent ahead of the double click
    // produces no message of its own.
    doubleClick(view, model->index(r, 0));
    ASSERT_EQ(m_messages.size(), 2);
    EXPECT_EQ(m_messages[1].name, "edit");
    EXPECT_EQ(m_messages[1].position, 4);
}

// This table shows no buttons, so the model has only its three data columns and reports -1 as the
// actions column. A double click still sends a message, with the text "null" as its name, so
// receivers must expect that name.
TEST_F(RegisterTable, DoubleClickSendsSlotOneEvenWhenItsButtonIsHidden)
{
    RegisterTableView *view = makeView(rows(3), RowActions::liveModules, "Lista de módulos ativos");
    auto *model = view->rowSource();
    EXPECT_EQ(model->actionsColumn(), -1);
    EXPECT_EQ(model->columnCount(), 3);
    doubleClick(view, model->index(2, 1));
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0].name, "null");
    EXPECT_EQ(m_messages[0].position, 2);
}

// Covers one, two and three buttons: 40, 80 and 120 wide in total. The heading above them has to
// stay empty instead of showing the internal key.
TEST_F(RegisterTable, ActionsCellIsFortyWidePerShownButton)
{
    struct Case
    {
        RowActionSpec actions;
        int width;
    };
    for (const Case &c : {Case{RowActions::journey, 40}, Case{RowActions::modules, 80}, Case{RowActions::users, 120}}) {
        RegisterTableView *view = makeView(rows(2), c.actions, "Tabela");
        auto *model = view->rowSource();
        ASSERT_EQ(model->columns().last(), kActionsCellKey);
        EXPECT_EQ(model->headerData(model->actionsColumn(), Qt::Horizontal, Qt::DisplayRole).toString(), "");
        QWidget *cell = view->pinnedView()->indexWidget(model->index(0, model->actionsColumn()));
        ASSERT_NE(cell, nullptr);
        const auto buttons = cell->findChildren<QToolButton *>();
        int total = 0;
        for (auto *b : buttons)
            total += b->width();
        EXPECT_EQ(total, c.width);
        // The buttons stand at the right end of the cell.
        EXPECT_EQ(buttons.last()->mapTo(cell, QPoint(buttons.last()->width(), 0)).x(), cell->width());
    }
}

// Seven text columns and the actions column at several table widths: every button of every row is
// shown whole, 40 wide, and the last one ends at the cell's right edge.
TEST_F(RegisterTable, ActionButtonsAreNeverCutInAWideTable)
{
    // Seven data columns plus the buttons give the eight columns asserted further down. The labels
    // built here must match the row keys built in the loop after it.
    ColumnSpecTable columns;
    for (int c = 0; c < 7; ++c)
        columns.insert(QStringLiteral("c%1").arg(c), RecordMap{{"label", QStringLiteral("Coluna %1").arg(c)}});
    const ColumnHeaderTable heads = makeTypeColumn(columns);
    QList<DisplayRow> list;
    for (int r = 0; r < 3; ++r) {
        DisplayRow row;
        for (int c = 0; c < 7; ++c)
            row.insert(QStringLiteral("Coluna %1").arg(c), QStringLiteral("valor %1.%2").arg(r).arg(c));
        list << row;
    }
    // 1600 follows 700 so that both cramped and roomy layouts are covered. Each round builds its
    // own view, and the trace names the width in a failure.
    for (int width : {1000, 900, 700, 1600}) {
        SCOPED_TRACE(width);
        RegisterTableView *view = makeView(list, RowActions::users, "Tabela larga", {}, ExportMenus::standard, heads);
        view->resize(width, 800);
        qvtest::waitIdle();
        QTableView *table = view->pinnedView();
        auto *model = view->rowSource();
        ASSERT_EQ(model->columnCount(), 8);
        const int column = model->actionsColumn();
        // Scrolls fully right first, so the buttons are checked at the far end of the table. The
        // wait lets the layout catch up.
        view->tableView()->horizontalScrollBar()->setValue(view->tableView()->horizontalScrollBar()->maximum());
        qvtest::waitIdle();
        // Three buttons of 40 need at least 120.
        EXPECT_GE(table->horizontalHeader()->sectionSize(column), 120);
        for (int r = 0; r < model->rowCount(); ++r) {
            QWidget *cell = table->indexWidget(model->index(r, column));
            ASSERT_NE(cell, nullptr);
            const auto buttons = cell->findChildren<QToolButton *>();
            ASSERT_EQ(buttons.size(), 3);
            for (QToolButton *b : buttons) {
                EXPECT_EQ(b->width(), 40) << b->objectName().toStdString();
                // What the user sees of the button: all of it, inside the table's visible area.
                EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect()) << b->objectName().toStdString();
                const QRect onViewport(b->mapTo(table->viewport(), QPoint(0, 0)), b->size());
                EXPECT_TRUE(table->viewport()->rect().contains(onViewport)) << b->objectName().toStdString();
            }
            EXPECT_EQ(buttons.last()->mapTo(cell, QPoint(buttons.last()->width(), 0)).x(), cell->width());
        }
    }
}

// An export must receive the complete list in the order on screen, not only the visible page. The
// sort before opening the menu makes the two orders differ.
TEST_F(RegisterTable, ExportMenuListsItsEntriesAndSendsTheRowsAsShown)
{
    ExportMenuSpec menuSpec = ExportMenus::withQrCode;
    // Puts a separator between the first entry and the PDF one, to check that it counts in the
    // numbering of entries.
    menuSpec.insert(1, "divider");
    RegisterTableView *view = makeView(rows(45), RowActions::equipment, "Lista de equipamentos cadastrados", {}, menuSpec);
    clickHeader(view, kHours);

    QTest::mouseClick(view->findChild<QToolButton *>("registerTableMenuButton"), Qt::LeftButton);
    auto *menu = view->findChild<QMenu *>("registerTableMenu");
    ASSERT_TRUE(qvtest::waitUntil([&] { return menu->isVisible(); }));
    QStringList entries;
    for (QAction *a : menu->actions())
        entries << (a->isSeparator() ? QStringLiteral("---") : a->text());
    EXPECT_EQ(entries, (QStringList{"Exportar para Excel", "---", "Exportar para PDF", "Exportar QR Code"}));

    // The separator is an action too, so PDF is at 2 in the menu, and the message reports the same
    // 2 as its entry key. Triggering the action directly leaves the popup open, so it is closed by
    // hand.
    menu->actions().at(2)->trigger();
    menu->close();
    ASSERT_EQ(m_messages.size(), 1);
    const TableActionMessage &m = m_messages.first();
    EXPECT_EQ(m.kind, TableActionMessage::Kind::Menu);
    EXPECT_EQ(m.name, "Exportar para PDF");
    EXPECT_EQ(m.entryKey, 2);
    EXPECT_EQ(m.context, view);
    // All 45 rows, although a page shows 20. Hours ascending reverses the list, so "EQ-44" with 1
    // hour comes first and "EQ-00" with 45 last.
    ASSERT_EQ(m.rows.size(), 45);
    EXPECT_EQ(m.rows.first().value(kName), Value("EQ-44"));
    EXPECT_EQ(m.rows.last().value(kName), Value("EQ-00"));
    EXPECT_TRUE(m.rows.first().contains(kActionsCellKey));
}

TEST_F(RegisterTable, NoMenuButtonWithoutEntries)
{
    // The first empty braces stand for no switch labels, the second for an empty export menu in
    // place of the default one.
    RegisterTableView *view = makeView(rows(2), RowActions::events, "Lista de eventos", {}, {});
    EXPECT_FALSE(view->findChild<QToolButton *>("registerTableMenuButton")->isVisible());
}

// The switch exists only when labels are given. Starting from off, two clicks report true and then
// false.
TEST_F(RegisterTable, SwitchReportsEachFlip)
{
    RegisterTableView *plain = makeView(rows(2), RowActions::journey, "Jornada operacional");
    EXPECT_EQ(plain->findChild<QWidget *>("registerTableSwitch"), nullptr);

    RegisterTableView *view = makeView(rows(2), RowActions::journey, "Jornada operacional", {"Operação", "Site"});
    auto *sw = view->findChild<QWidget *>("registerTableSwitch");
    ASSERT_NE(sw, nullptr);
    EXPECT_TRUE(sw->isVisible());
    QTest::mouseClick(sw, Qt::LeftButton);
    QTest::mouseClick(sw, Qt::LeftButton);
    ASSERT_EQ(m_messages.size(), 2);
    EXPECT_EQ(m_messages[0].kind, TableActionMessage::Kind::Switch);
    EXPECT_EQ(m_messages[0].name, "switchChange");
    EXPECT_TRUE(m_messages[0].switchValue);
    EXPECT_FALSE(m_messages[1].switchValue);

    // A rebuild keeps the switch's own value.
    RegisterTableFields f = view->fields();
    f.initialSwitch = true;
    view->rebuild(f);
    EXPECT_FALSE(view->switchValue());
}

// The sort chosen by the user has to survive a shorter list and even an empty one in between,
// where the panel without data takes the table's place.
TEST_F(RegisterTable, RebuildKeepsTheSortAndShowsNewRows)
{
    RegisterTableView *view = makeView(rows(10));
    clickHeader(view, kHours);
    view->setRows(rows(3));
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->isSettled(); }));
    EXPECT_EQ(shownColumn(view, kHours), (QStringList{"1", "2", "3"}));
    view->setRows({});
    EXPECT_TRUE(view->findChild<NoData *>()->isVisible());
    view->setRows(rows(2));
    // No wait comes before these checks: a list this short must be on view as soon as setRows()
    // returns.
    EXPECT_FALSE(view->findChild<NoData *>()->isVisible());
    EXPECT_EQ(shownColumn(view, kHours), (QStringList{"1", "2"}));
}

// Large lists are prepared in the background, so setRows() returns before the rows are ready. When
// lists overlap, a result for an older one must never replace the newer.
TEST_F(RegisterTable, LargeListsArePreparedOffTheUiThreadAndStaleResultsDropped)
{
    RegisterTableView *view = makeView(rows(3));
    clickHeader(view, kHours);
    // Two rebuilds in a row: only the second list may end up on view.
    view->setRows(rows(20000));
    // Proves that the work really is pending; otherwise the second call would not overlap the
    // first.
    EXPECT_FALSE(view->isSettled());
    view->setRows(rows(30000));
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->isSettled(); }, 20000));
    // Gives a late result for the 20000 rows the chance to arrive, so that the checks below would
    // notice it.
    qvtest::waitIdle();
    EXPECT_EQ(view->rowSource()->rowCountTotal(), 30000);
    EXPECT_EQ(footer(view), "1–20 de 30000");
    EXPECT_EQ(shownColumn(view, kHours).first(), "1");
    // Ascending by hours, the first row is the one with 1 hour: 30000 - 29999, so position 29999.
    EXPECT_EQ(view->rowSource()->rowPosition(0), 29999);

    clickHeader(view, kHours);
    EXPECT_EQ(shownColumn(view, kHours).first(), "30000");
    click(view, "registerTableLastPage");
    // The last of 1500 full pages starts at 30000 - 20 + 1 = 29981.
    EXPECT_EQ(footer(view), "29981–30000 de 30000");
}

// Uses a table without buttons, so only the three data headings count towards the width. An empty
// tooltip must come back as an invalid value, which makes Qt show none.
TEST_F(RegisterTable, HeadingsCarryTooltipsAndNeedTheirMinimumWidth)
{
    RegisterTableView *view = makeView(rows(2), RowActions::liveModules, "Lista de módulos ativos");
    auto *model = view->rowSource();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), "Nome ou frota");
    EXPECT_FALSE(model->headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), kHours);

    // Far narrower than the headings need, so they must overflow instead of shrinking.
    view->resize(200, 600);
    qvtest::waitIdle();
    QHeaderView *h = view->tableView()->horizontalHeader();
    EXPECT_GE(h->length(), 330); // 110 for each of the three headings: the table scrolls sideways
    EXPECT_GT(view->tableView()->horizontalScrollBar()->maximum(), 0);
}

namespace {

// A page of `columns` text columns as the dashboards have them: the first is the identification
// heading of two lines.
const QString kIdentification = QStringLiteral("Identificação\n(N. Frota, série, TAG...)");

// `columns` includes the identification, so 13 gives that one plus "Coluna 1" to "Coluna 12". The
// others have no tooltip entry at all, not even an empty one.
ColumnHeaderTable wideHeaders(int columns)
{
    ColumnSpecTable spec;
    spec.insert("c0", RecordMap{{"label", kIdentification}, {"tooltip", "Nome, frota ou série"}});
    for (int c = 1; c < columns; ++c)
        spec.insert(QStringLiteral("c%1").arg(c), RecordMap{{"label", QStringLiteral("Coluna %1").arg(c)}});
    return makeTypeColumn(spec);
}

// Takes its keys from the headings, so rows and columns always fit together. All cells of a row
// hold the same text, such as "v3" for row 3.
QList<DisplayRow> wideRows(const ColumnHeaderTable &heads, int count)
{
    QList<DisplayRow> out;
    for (int r = 0; r < count; ++r) {
        DisplayRow row;
        for (const QString &label : heads.keys())
            row.insert(label, QStringLiteral("v%1").arg(r));
        out << row;
    }
    return out;
}

// Delivers one wheel step straight to `target` and returns once it is handled. Qt counts 120 as
// one notch of a common mouse wheel; negative values scroll down, or right when the table turns
// them sideways. Pass a viewport, since that is the widget that gets wheel events in a scroll
// area.
void sendWheel(QWidget *target, int angle, Qt::KeyboardModifiers modifiers)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

} // namespace

// Thirteen columns at their minimum of 110 need 1430, more than the 1137 available even before the
// buttons, so the table must scroll. makeView() settles at its own size, hence the second wait
// after resizing.
RegisterTableView *RegisterTable::makeWideView(int rowCount, int height)
{
    const ColumnHeaderTable heads = wideHeaders(13);
    RegisterTableView *view = makeView(wideRows(heads, rowCount), RowActions::users, "Tabela de treze", {},
                                       ExportMenus::standard, heads);
    view->resize(1137, height);
    qvtest::waitIdle();
    return view;
}

// Thirteen columns and three row buttons in a view 1137 wide (the dashboards at 1600): the table is
// wider than its space, and whether it is scrolled fully left or fully right every button of every
// row stands whole inside the view.
TEST_F(RegisterTable, RowButtonsStayInViewWhereverTheTableIsScrolled)
{
    RegisterTableView *view = makeWideView(5, 900);
    // This bar is separate from the table's own horizontal one. Tests move it and expect the
    // table's bar to follow.
    QScrollBar *across = view->sideScrollBar();
    ASSERT_GT(view->tableView()->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(across->isVisible());
    auto *model = view->rowSource();
    // The data columns share what the buttons leave, each at its minimum here.
    EXPECT_EQ(view->tableView()->horizontalHeader()->sectionSize(0), 110);
    // Ends at 0 again, so the way back from the right end is checked as well.
    for (int position : {0, across->maximum(), 0}) {
        SCOPED_TRACE(position);
        across->setValue(position);
        qvtest::waitIdle();
        EXPECT_EQ(view->tableView()->horizontalScrollBar()->value(), position);
        for (int r = 0; r < model->rowCount(); ++r) {
            QWidget *cell = view->pinnedView()->indexWidget(model->index(r, model->actionsColumn()));
            ASSERT_NE(cell, nullptr);
            const auto buttons = cell->findChildren<QToolButton *>();
            ASSERT_EQ(buttons.size(), 3);
            for (QToolButton *b : buttons) {
                // Mapped into the whole view and not just the pinned part, since the buttons must
                // stay on screen for the user.
                const QRect inView(b->mapTo(view, QPoint(0, 0)), b->size());
                EXPECT_TRUE(view->rect().contains(inView)) << r << ' ' << b->objectName().toStdString();
                EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect()) << r << ' ' << b->objectName().toStdString();
                EXPECT_EQ(b->width(), 40);
            }
        }
    }
}

// Headings keep the start of each line and end a line that does not fit in "…"; the sort arrow has
// room of its own, and the whole label shows on hover with the column's own tooltip.
TEST_F(RegisterTable, HeadingsKeepTheirStartAndShowTheWholeLabelOnHover)
{
    RegisterTableView *view = makeWideView(3, 900);
    RegisterTableHeader *header = view->header();
    // The arrow must be on the identification column, because the width check below reserves room
    // for it there.
    ASSERT_EQ(header->sortIndicatorSection(), 0);
    const QFontMetrics fm = header->fontMetrics();

    struct Case
    {
        int viewWidth;
        bool elided;
    };
    // At 1137 the column has its minimum of 110 and the second line is cut. At 6000 each of the
    // thirteen columns gets several hundred, so both lines fit whole.
    for (const Case &c : {Case{1137, true}, Case{6000, false}}) {
        SCOPED_TRACE(c.viewWidth);
        view->resize(c.viewWidth, 900);
        qvtest::waitIdle();
        const FittedText lines = header->paintedLines(0);
        ASSERT_EQ(lines.lines.size(), 2);
        EXPECT_TRUE(lines.lines.at(0).startsWith("Identificação")) << lines.lines.at(0).toStdString();
        EXPECT_TRUE(lines.lines.at(1).startsWith("(N. Frota")) << lines.lines.at(1).toStdString();
        EXPECT_EQ(lines.elided, c.elided);
        EXPECT_EQ(lines.lines.at(1).endsWith(QStringLiteral("…")), c.elided);
        // The text and the arrow beside it fit the column.
        for (const QString &line : lines.lines)
            EXPECT_LE(fm.horizontalAdvance(line) + 12, header->sectionSize(0)) << line.toStdString();
        // When the heading is cut, the hover text starts with the full label, its line break
        // turned into a space, followed by the column's own tooltip on a new line. When it fits,
        // repeating the label would add nothing.
        EXPECT_EQ(header->headingToolTip(0), c.elided ? "Identificação (N. Frota, série, TAG...)\nNome, frota ou série"
                                                      : "Nome, frota ou série");
    }
    // A heading that fits and has no tooltip of its own shows nothing on hover.
    EXPECT_EQ(header->paintedLines(1).lines, QStringList{"Coluna 1"});
    EXPECT_EQ(header->headingToolTip(1), "");
}

// A cell never draws into its neighbour: a 20-digit ICCID wraps inside its own column, a long name
// keeps its start, a text too long for the row's lines ends in "…" with the whole text on hover, and
// a ";"-list of six parts stays on one line.
TEST_F(RegisterTable, CellsStayInsideTheirColumn)
{
    // Each column brings its own kind of text: unbroken digits, nothing, one long word, a sentence
    // and a semicolon list. The empty one stands right after the digits to catch anything drawn
    // past their edge.
    ColumnSpecTable spec;
    for (const char *label : {"ICCID", "Vizinho", "Tipo", "Nota", "Lista"})
        spec.insert(label, RecordMap{{"label", label}});
    const ColumnHeaderTable heads = makeTypeColumn(spec);
    const QString iccid = QStringLiteral("89550312345678901234");
    const QString note = QStringLiteral("Troca de óleo do motor, filtros de ar e de combustível, lubrificação geral "
                                        "da lança e do braço, verificação das esteiras");
    const QString list = QStringLiteral("a;Motor;Transmissão;Esteira;Lança;Cabine;");
    QList<DisplayRow> list1{DisplayRow{{"ICCID", iccid}, {"Vizinho", ""}, {"Tipo", "Escavadeira_hidraulica"},
                                       {"Nota", note}, {"Lista", list}}};
    RegisterTableView *view = makeView(list1, RowActions::users, "Tabela estreita", {}, ExportMenus::standard, heads);
    // Leaves the five data columns about their minimum of 110 each, with the rest for the three
    // row buttons.
    view->resize(5 * 110 + 124, 600);
    qvtest::waitIdle();
    QTableView *table = view->tableView();
    auto *model = view->rowSource();
    const QFontMetrics fm(table->font());
    auto columnOf = [model](const QString &label) { return int(model->columns().indexOf(label)); };

    const int c = columnOf("ICCID");
    const FittedText digits = view->shownCellText(model->index(0, c));
    EXPECT_FALSE(digits.elided);
    // Joining the lines without a separator must give back the number, so wrapping neither drops a
    // digit nor adds one.
    EXPECT_EQ(digits.lines.join(QString()), iccid);
    EXPECT_GE(digits.lines.size(), 2);
    for (const QString &line : digits.lines)
        EXPECT_LT(fm.horizontalAdvance(line), table->horizontalHeader()->sectionSize(c));

    // Nothing of it lands in the empty column beside it (the row's divider aside).
    const QRect neighbour = table->visualRect(model->index(0, columnOf("Vizinho")));
    const QImage shot = table->viewport()->grab().toImage();
    int inked = 0;
    // Counts pixels darker than 200 in the empty cell, as any stray digit would leave some.
    // QRect::bottom() is the last row inside the cell, so the loop skips the lowest two rows,
    // where the divider is drawn. Image pixels are read at viewport coordinates, so the two must
    // match one to one.
    for (int y = neighbour.top(); y < neighbour.bottom() - 1; ++y)
        for (int x = neighbour.left(); x <= neighbour.right(); ++x)
            inked += qGray(shot.pixel(x, y)) < 200 ? 1 : 0;
    EXPECT_EQ(inked, 0);

    const FittedText type = view->shownCellText(model->index(0, columnOf("Tipo")));
    EXPECT_TRUE(type.lines.first().startsWith("Escavadeira")) << type.lines.first().toStdString();

    // The note needs more lines than the row offers, so the ellipsis belongs on the last line
    // while the first stays readable.
    const FittedText long_ = view->shownCellText(model->index(0, columnOf("Nota")));
    EXPECT_TRUE(long_.elided);
    EXPECT_TRUE(long_.lines.first().startsWith("Troca de")) << long_.lines.first().toStdString();
    EXPECT_TRUE(long_.lines.last().endsWith(QStringLiteral("…")));

    // Semicolons are shown as ", ", so the text begins "a, Motor". Unlike the note, it is cut on
    // its single line instead of wrapping.
    const FittedText parts = view->shownCellText(model->index(0, columnOf("Lista")));
    ASSERT_EQ(parts.lines.size(), 1);
    EXPECT_TRUE(parts.elided);
    EXPECT_TRUE(parts.lines.first().startsWith("a, Motor")) << parts.lines.first().toStdString();
}

// Shift and the wheel over the table move it sideways, not the page; without Shift the wheel keeps
// scrolling up and down.
TEST_F(RegisterTable, ShiftWheelScrollsSideways)
{
    // A page of 20 rows does not fit in a height of 600, so there is room to scroll both ways; the
    // assertions confirm the starting state.
    RegisterTableView *view = makeWideView(30, 600);
    QScrollBar *across = view->tableView()->horizontalScrollBar();
    QScrollBar *down = view->tableView()->verticalScrollBar();
    ASSERT_EQ(across->value(), 0);
    ASSERT_GT(down->maximum(), 0);

    sendWheel(view->tableView()->viewport(), -120, Qt::ShiftModifier);
    EXPECT_GT(across->value(), 0);
    EXPECT_EQ(down->value(), 0);
    const int reached = across->value();
    // The wheel over the pinned buttons has to move the main table too, or scrolling would stop
    // when the pointer rests on them.
    sendWheel(view->pinnedView()->viewport(), -120, Qt::ShiftModifier);
    EXPECT_GT(across->value(), reached);
    // Two notches back undo the two single ones before, and the bar stops at 0. Sent to the
    // heading to cover the third area the pointer may be over.
    sendWheel(view->tableView()->horizontalHeader()->viewport(), 240, Qt::ShiftModifier);
    EXPECT_EQ(across->value(), 0);

    sendWheel(view->tableView()->viewport(), -120, Qt::NoModifier);
    EXPECT_EQ(across->value(), 0);
    EXPECT_GT(down->value(), 0);
    // Both parts of the table stay on the same rows.
    EXPECT_EQ(view->pinnedView()->verticalScrollBar()->value(), down->value());
}

// On a page that scrolls, the table's bottom may lie below the window: the sideways bar then sits at
// the bottom of the part of the table that is on screen, and follows the page.
TEST_F(RegisterTable, SidewaysBarStaysAtTheBottomOfTheVisibleTable)
{
    const ColumnHeaderTable heads = wideHeaders(13);
    RegisterTableFields f;
    f.rows = wideRows(heads, 20);
    f.columnHeaders = heads;
    f.rowActions = RowActions::users;
    f.exportMenu = ExportMenus::standard;
    f.title = "Tabela na página";
    // A window with a bar of its own above the page, as the home shell has; the table is 95% of the
    // window high, so its end lies below the page's visible part until the page is scrolled down.
    QWidget window;
    // The window lives on the stack and owns everything added to it through layouts and the scroll
    // area. That includes the view, which is therefore not put into m_views and must not be
    // deleted separately.
    window.resize(1137, 720);
    auto *shell = new QVBoxLayout(&window);
    shell->setContentsMargins(0, 0, 0, 0);
    auto *appBar = new QWidget;
    appBar->setFixedHeight(100);
    shell->addWidget(appBar);
    auto *area = new QScrollArea;
    shell->addWidget(area);
    QScrollArea &page = *area;
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    auto *above = new QWidget;
    above->setFixedHeight(300);
    col->addWidget(above);
    auto *view = new RegisterTableView(std::move(f));
    col->addWidget(view);
    page.setWidget(content);
    // Lets the content take the width of the page, so the table gets a limited width and needs its
    // sideways bar.
    page.setWidgetResizable(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->isSettled() && view->rowSource(); }));
    qvtest::waitIdle();

    QScrollBar *bar = view->sideScrollBar();
    QWidget *viewport = page.viewport();
    // Gives the bar's rectangle in the coordinates of the page's viewport, so positions can be
    // compared whatever the page's scroll offset.
    auto barOnScreen = [&] {
        return QRect(bar->mapTo(viewport, QPoint(0, 0)), bar->size());
    };
    // Covers the top, a point partway and the very end of the page. The maximum is read before the
    // first scroll.
    for (int scrolled : {0, 400, page.verticalScrollBar()->maximum()}) {
        SCOPED_TRACE(scrolled);
        page.verticalScrollBar()->setValue(scrolled);
        qvtest::waitIdle();
        ASSERT_TRUE(bar->isVisible());
        const QRect r = barOnScreen();
        EXPECT_TRUE(viewport->rect().contains(r)) << r.y() << " in " << viewport->height();
        const int tableBottom = view->tableView()->mapTo(viewport, QPoint(0, view->tableView()->height())).y();
        // At the viewport's bottom edge, or under the rows when the table ends above it.
        EXPECT_EQ(r.bottom() + 1, std::min(viewport->height(), tableBottom + bar->height()));
    }
    // Moving the bar moves the table.
    bar->setValue(bar->maximum());
    EXPECT_EQ(view->tableView()->horizontalScrollBar()->value(), view->tableView()->horizontalScrollBar()->maximum());
}
