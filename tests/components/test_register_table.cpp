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
#include <QTest>
#include <QToolButton>

using qv::RecordMap;
using qv::Value;

namespace {

const QString kName = QStringLiteral("Identificação");
const QString kHours = QStringLiteral("Horímetro\nfinal");
const QString kProfile = QStringLiteral("Perfil");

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
    for (int i = 0; i < count; ++i)
        out.append(DisplayRow{{kName, QStringLiteral("EQ-%1").arg(i, 2, 10, QLatin1Char('0'))},
                              {kHours, count - i},
                              {kProfile, i % 2 ? "0;Administrativo" : "1;Operacional"}});
    return out;
}

class RegisterTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        UserPreferences::openAt(prefsPath()).clear();
    }
    void TearDown() override
    {
        m_views.clear();
        UserPreferences::instance().flush();
    }

    QString prefsPath() const { return m_dir.filePath("prefs.json"); }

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
        f.onTableAction = [this](const TableActionMessage &m) { m_messages.append(m); };
        auto view = std::make_unique<RegisterTableView>(std::move(f));
        view->resize(1200, 1000);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(qvtest::waitUntil([&] { return view->isSettled(); }));
        qvtest::pump(20); // the saved sort arrives
        m_views.push_back(std::move(view));
        return m_views.back().get();
    }

    static QStringList shownColumn(RegisterTableView *view, const QString &label)
    {
        QStringList out;
        auto *model = view->rowSource();
        const int c = int(model->columns().indexOf(label));
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, c).data().toString();
        return out;
    }

    static QString footer(RegisterTableView *view)
    {
        return view->findChild<QLabel *>("registerTableRange")->text();
    }

    static void click(RegisterTableView *view, const char *button)
    {
        auto *b = view->findChild<QToolButton *>(button);
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    static void clickHeader(RegisterTableView *view, const QString &label)
    {
        QHeaderView *h = view->tableView()->horizontalHeader();
        const int section = int(view->rowSource()->columns().indexOf(label));
        ASSERT_GE(section, 0);
        const QPoint at(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(qvtest::waitUntil([&] { return view->isSettled(); }));
    }

    // As a platform delivers it: press and release, then the double click.
    static void doubleClick(RegisterTableView *view, const QModelIndex &index)
    {
        const QPoint at = view->tableView()->visualRect(index).center();
        QTest::mouseClick(view->tableView()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->tableView()->viewport(), Qt::LeftButton, {}, at);
    }

    // The sorted index of the row that came at `position` in the page's list.
    static int shownIndexOf(RegisterTableView *view, qsizetype position)
    {
        auto *model = view->rowSource();
        for (qsizetype i = 0; i < model->rowCountTotal(); ++i)
            if (model->rowPosition(i) == position)
                return int(i);
        return -1;
    }

    QTemporaryDir m_dir;
    QList<TableActionMessage> m_messages;
    std::vector<std::unique_ptr<RegisterTableView>> m_views;
};

} // namespace

TEST_F(RegisterTable, EmptyListShowsOnlyTheNoDataPanel)
{
    RegisterTableView *view = makeView({}, RowActions::equipment, "Lista de eventos", {"Operação", "Site"});
    auto *panel = view->findChild<NoData *>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(view->findChild<QLabel *>("registerTableTitle")->isVisible());
    EXPECT_FALSE(view->findChild<QToolButton *>("registerTableMenuButton")->isVisible());
    auto *sw = view->findChild<QWidget *>("registerTableSwitch");
    EXPECT_TRUE(sw == nullptr || !sw->isVisible());
    EXPECT_EQ(view->height(), 500);
    EXPECT_EQ(view->rowSource(), nullptr);
}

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

TEST_F(RegisterTable, HeadingTapsSortAscendingThenToggle)
{
    RegisterTableView *view = makeView(rows(12));
    QHeaderView *h = view->tableView()->horizontalHeader();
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
    clickHeader(view, kActionsCellKey);
    EXPECT_EQ(view->sortColumnIndex(), 0);
    EXPECT_EQ(h->sortIndicatorSection(), 0);
}

TEST_F(RegisterTable, SortIsSavedPerTitleAndRestoredAfterARestart)
{
    {
        RegisterTableView *view = makeView(rows(30));
        clickHeader(view, kHours);
        clickHeader(view, kHours); // descending
        qvtest::pump(20);          // the saves run after a zero delay
        EXPECT_EQ(UserPreferences::instance().getInt("Lista de equipamentos cadastrados_index", -1), 1);
        EXPECT_FALSE(UserPreferences::instance().getBool("Lista de equipamentos cadastrados_asc", true));
        m_views.clear();
    }
    UserPreferences::instance().flush();
    UserPreferences::openAt(prefsPath()); // the store read again from its file, as on the next start

    RegisterTableView *again = makeView(rows(30));
    ASSERT_TRUE(qvtest::waitUntil([&] { return again->sortColumnIndex() == 1 && !again->sortAscending(); }));
    EXPECT_EQ(shownColumn(again, kHours).first(), "30");
    EXPECT_EQ(again->tableView()->horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(again->tableView()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    // Another title keeps its own sort.
    RegisterTableView *other = makeView(rows(30), RowActions::users, "Lista de usuários cadastrados");
    EXPECT_EQ(other->sortColumnIndex(), 0);
    EXPECT_EQ(shownColumn(other, kName).first(), "EQ-00");
}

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
    EXPECT_EQ(shownColumn(view, kHours), (QStringList{"null", "true", "1.5", "2", "x"}));
}

TEST_F(RegisterTable, RowButtonsAndDoubleClickCarryTheOriginalPosition)
{
    RegisterTableView *view = makeView(rows(45));
    clickHeader(view, kHours); // reverses the list: position 4 moves to sorted index 40
    const int sorted = shownIndexOf(view, 4);
    ASSERT_EQ(sorted, 40);
    view->goToPage(sorted / 20);
    const int r = sorted % 20;
    auto *model = view->rowSource();
    QWidget *cell = view->tableView()->indexWidget(model->index(r, model->actionsColumn()));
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
    EXPECT_EQ(m_messages[0].row.value(kActionsCellKey), Value(qv::ValueList{0, 1, 2}));

    doubleClick(view, model->index(r, 0));
    ASSERT_EQ(m_messages.size(), 2);
    EXPECT_EQ(m_messages[1].name, "edit");
    EXPECT_EQ(m_messages[1].position, 4);
}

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
        QWidget *cell = view->tableView()->indexWidget(model->index(0, model->actionsColumn()));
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
// shown whole, 40 wide, and the last one ends at the cell's right edge (scrolled into view when the
// table scrolls sideways).
TEST_F(RegisterTable, ActionButtonsAreNeverCutInAWideTable)
{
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
    for (int width : {1000, 900, 700, 1600}) {
        SCOPED_TRACE(width);
        RegisterTableView *view = makeView(list, RowActions::users, "Tabela larga", {}, ExportMenus::standard, heads);
        view->resize(width, 800);
        qvtest::pump(30);
        QTableView *table = view->tableView();
        auto *model = view->rowSource();
        ASSERT_EQ(model->columnCount(), 8);
        const int column = model->actionsColumn();
        table->scrollTo(model->index(0, column));
        table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
        qvtest::pump(10);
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

TEST_F(RegisterTable, ExportMenuListsItsEntriesAndSendsTheRowsAsShown)
{
    ExportMenuSpec menuSpec = ExportMenus::withQrCode;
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

    menu->actions().at(2)->trigger();
    menu->close();
    ASSERT_EQ(m_messages.size(), 1);
    const TableActionMessage &m = m_messages.first();
    EXPECT_EQ(m.kind, TableActionMessage::Kind::Menu);
    EXPECT_EQ(m.name, "Exportar para PDF");
    EXPECT_EQ(m.entryKey, 2);
    EXPECT_EQ(m.context, view);
    ASSERT_EQ(m.rows.size(), 45);
    EXPECT_EQ(m.rows.first().value(kName), Value("EQ-44"));
    EXPECT_EQ(m.rows.last().value(kName), Value("EQ-00"));
    EXPECT_TRUE(m.rows.first().contains(kActionsCellKey));
}

TEST_F(RegisterTable, NoMenuButtonWithoutEntries)
{
    RegisterTableView *view = makeView(rows(2), RowActions::events, "Lista de eventos", {}, {});
    EXPECT_FALSE(view->findChild<QToolButton *>("registerTableMenuButton")->isVisible());
}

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
    EXPECT_FALSE(view->findChild<NoData *>()->isVisible());
    EXPECT_EQ(shownColumn(view, kHours), (QStringList{"1", "2"}));
}

TEST_F(RegisterTable, LargeListsArePreparedOffTheUiThreadAndStaleResultsDropped)
{
    RegisterTableView *view = makeView(rows(3));
    clickHeader(view, kHours);
    // Two rebuilds in a row: only the second list may end up on view.
    view->setRows(rows(20000));
    EXPECT_FALSE(view->isSettled());
    view->setRows(rows(30000));
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->isSettled(); }, 20000));
    qvtest::pump(20);
    EXPECT_EQ(view->rowSource()->rowCountTotal(), 30000);
    EXPECT_EQ(footer(view), "1–20 de 30000");
    EXPECT_EQ(shownColumn(view, kHours).first(), "1");
    EXPECT_EQ(view->rowSource()->rowPosition(0), 29999);

    clickHeader(view, kHours);
    EXPECT_EQ(shownColumn(view, kHours).first(), "30000");
    click(view, "registerTableLastPage");
    EXPECT_EQ(footer(view), "29981–30000 de 30000");
}

TEST_F(RegisterTable, HeadingsCarryTooltipsAndNeedTheirMinimumWidth)
{
    RegisterTableView *view = makeView(rows(2), RowActions::liveModules, "Lista de módulos ativos");
    auto *model = view->rowSource();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), "Nome ou frota");
    EXPECT_FALSE(model->headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), kHours);

    view->resize(200, 600);
    qvtest::pump(20);
    QHeaderView *h = view->tableView()->horizontalHeader();
    EXPECT_GE(h->length(), 330); // 110 for each of the three headings: the table scrolls sideways
    EXPECT_GT(view->tableView()->horizontalScrollBar()->maximum(), 0);
}
