#pragma once

#include "components/fitted_text.h"
#include "functions/utils_functions_table.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QScrollBar;
class QStackedWidget;
class QTableView;
class QToolButton;
class QWheelEvent;

// What the register table reports to its page.
struct TableActionMessage
{
    enum class Kind {
        // A row button or a double click on a text cell: name, context, row, position.
        Row,
        // An entry of the pop-up menu: name, context, the rows as shown, entry key.
        Menu,
        // The switch was flipped: "switchChange" and the new value.
        Switch,
    };

    Kind kind = Kind::Row;
    QString name;
    // The table itself; pages open their dialogs on it.
    QPointer<QWidget> context;
    // The row as shown, with its actions cell.
    DisplayRow row;
    // The row's position in the list the page handed over, whatever the sort.
    qsizetype position = -1;
    // Every prepared row in the current sorted order, all pages.
    QList<DisplayRow> rows;
    int entryKey = -1;
    bool switchValue = false;
};

using TableActionCallback = std::function<void(const TableActionMessage &)>;

// What a page hands the table on every rebuild, in the order the table reads them.
struct RegisterTableFields
{
    QList<DisplayRow> rows;
    ColumnHeaderTable columnHeaders;
    RowActionSpec rowActions;
    // Empty for no switch, else its two labels.
    QStringList switchLabels;
    ExportMenuSpec exportMenu;
    // Shown in the title bar; also names the saved sort ("<title>_index", "<title>_asc").
    QString title;
    TableActionCallback onTableAction;
    // The switch's starting value; false when not given.
    std::optional<bool> initialSwitch;
};

// The row source of the table: the page's rows, their sorted order and the page on view. Rows are
// kept as the page handed them; the actions cell is added to a row where it leaves the table (a
// message, the menu's rows), so large lists are not copied to gain it.
// Qt's row count is the rows of the shown page; rowCountTotal() is the number of rows.
class MyDataRegisterTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kRowsPerPage = 20;
    // Whether the cell's text stays on one line, for the cell delegate.
    static constexpr int SingleLineRole = Qt::UserRole + 1;

    MyDataRegisterTable(QList<DisplayRow> rows, QList<qsizetype> order, const RowActionSpec &actions,
                        const ColumnHeaderTable &headers, QObject *parent = nullptr);

    qsizetype rowCountTotal() const { return m_rows.size(); }
    // The prepared row at `index` of the sorted rows; nothing at or beyond the row count.
    std::optional<DisplayRow> getRow(qsizetype index) const;
    // Position in the page's list of the row at `index` of the sorted rows.
    qsizetype rowPosition(qsizetype index) const;
    // The page's rows, in the page's order, as handed over.
    const QList<DisplayRow> &rows() const { return m_rows; }
    // Hands the rows over and leaves the source empty (for a source that is being retired).
    QList<DisplayRow> takeRows();
    // Every prepared row in the sorted order.
    static QList<DisplayRow> rowsAsShown(const QList<DisplayRow> &rows, const QList<qsizetype> &order,
                                         const RowActionSpec &actions);
    const QStringList &columns() const { return m_columns; }
    int actionsColumn() const { return int(m_columns.indexOf(kActionsCellKey)); }

    int page() const { return m_page; }
    int pageCount() const;
    void setPage(int page);
    // Index in the sorted rows of the first row on the shown page.
    qsizetype firstShown() const { return qsizetype(m_page) * kRowsPerPage; }

    void setOrder(QList<qsizetype> order);
    const QList<qsizetype> &order() const { return m_order; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void takeColumns();

    QList<DisplayRow> m_rows;
    QList<qsizetype> m_order;
    RowActionSpec m_actions;
    QStringList m_columns;
    ColumnHeaderTable m_headers;
    int m_page = 0;
};

// The heading row of the register table: each heading at most two lines, broken where its label
// breaks, every line keeping its start and elided at its end when it is wider than its column; the
// sort arrow has its own room beside the text. A heading that does not fit shows its whole label
// on hover, with the column's own tooltip under it.
class RegisterTableHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit RegisterTableHeader(QWidget *parent = nullptr);

    // The lines of a heading as they are painted at the section's current width.
    FittedText paintedLines(int logicalIndex) const;
    // What hovering the heading shows; empty for nothing.
    QString headingToolTip(int logicalIndex) const;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    bool viewportEvent(QEvent *event) override;

private:
    bool showsArrow(int logicalIndex) const;
    FittedText linesFor(int logicalIndex, int sectionWidth) const;
};

// The one table every listing page shows: its rows 20 a page, sortable by heading, with up to
// three action buttons per row, an optional two-label switch and the pop-up menu. The sort is kept
// per title in the preferences. Preparing and sorting large lists runs off the UI thread.
class RegisterTableView : public QWidget
{
    Q_OBJECT
public:
    explicit RegisterTableView(RegisterTableFields fields, QWidget *parent = nullptr);

    // A rebuild of the page: new rows and settings, the same sort and switch.
    void rebuild(RegisterTableFields fields);
    void setRows(QList<DisplayRow> rows);

    const RegisterTableFields &fields() const { return m_fields; }
    int sortColumnIndex() const { return m_sortColumnIndex; }
    bool sortAscending() const { return m_sortAscending; }
    bool switchValue() const { return m_switchVal; }
    // The current row source; null until the first rows are prepared, and while empty.
    MyDataRegisterTable *rowSource() const { return m_source; }
    // The data columns; they scroll sideways when they need more room than there is.
    QTableView *tableView() const { return m_table; }
    // The row buttons' column, kept at the right edge of the visible table whatever the sideways
    // position; null-sized (hidden) when no slot is active.
    QTableView *pinnedView() const { return m_pinned; }
    // The sideways scroll bar, kept at the bottom of the part of the table that is on screen.
    QScrollBar *sideScrollBar() const { return m_sideBar; }
    RegisterTableHeader *header() const;
    // A cell's text as it is drawn at its column's current width.
    FittedText shownCellText(const QModelIndex &index) const;
    // No preparation or sort is under way.
    bool isSettled() const { return m_pending == 0; }

    // Sorts by the column at that position among the shown columns, as a heading tap does.
    void sortByColumn(int shownColumn, bool ascending);
    void goToPage(int page);

signals:
    // The shown rows changed: new rows prepared, a new order or another page.
    void rowsShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildChrome();
    void applyFields();
    void loadSortColumn();
    void saveSortColumn(int index, bool ascending);
    void resort();
    void applyOrder(QList<qsizetype> order);
    void installSource(MyDataRegisterTable *source);
    void refreshPage();
    int activeActionCount() const;
    void fitColumns();
    void placeSideBar();
    void watchAncestors();
    bool scrollSideways(QWheelEvent *event);
    void placeActionButtons();
    void updateHeaderIndicator();
    void updateFooter();
    void updateSwitch();
    void fillMenu();
    void sendMenuEntry(const QString &name, int key);
    void onHeaderClicked(int section);
    void onCellDoubleClicked(const QModelIndex &index);
    void sendRowAction(int slot, qsizetype sortedIndex);
    void copyCell(const QModelIndex &index);
    void fitToWindow();

    RegisterTableFields m_fields;
    bool m_switchVal = false;
    int m_sortColumnIndex = 0;
    bool m_sortAscending = true;
    // A heading tap before the saved sort arrived wins over it.
    bool m_sortChosen = false;
    quint64 m_generation = 0;
    int m_pending = 0;
    QPointer<QWidget> m_watchedWindow;

    QStackedWidget *m_stack = nullptr;
    QWidget *m_tablePage = nullptr;
    QWidget *m_emptyPage = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_switchSlot = nullptr;
    QWidget *m_switch = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QWidget *m_grid = nullptr;
    QTableView *m_table = nullptr;
    QTableView *m_pinned = nullptr;
    QWidget *m_sideStrip = nullptr;
    QScrollBar *m_sideBar = nullptr;
    QList<QPointer<QWidget>> m_watchedAncestors;
    QLabel *m_range = nullptr;
    QToolButton *m_first = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_last = nullptr;
    MyDataRegisterTable *m_source = nullptr;
};
