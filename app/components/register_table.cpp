/*
 * Shows a list of rows as a paged, sortable table with a title bar, an export menu, row buttons
 * and a footer. RegisterTableView keeps the fields it was given; resort() computes an order of row
 * positions, at once or in the thread pool, and applyOrder() hands it to MyDataRegisterTable,
 * which serves one page at a time. Two views share that model, one for the data columns and one
 * for the pinned buttons, with their vertical positions tied together. A model reset loses sizes,
 * hidden columns and buttons, so refreshPage() must follow it. User actions leave through
 * onTableAction.
 */
#include "components/register_table.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_messages_ui.h"
#include "components/switch_button.h"
#include "functions/user_preferences.h"

#include <qv/async.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Up to this many rows are prepared and sorted in place; more go to the thread pool so that the UI
// thread never waits on them.
constexpr qsizetype kInlineRows = 4000;

// The first two digits are the alpha: 0x8A000000 is black at 138 of 255, and the other two colours
// are opaque.
const QColor kCellText = QColor::fromRgba(0xFF6F6F6F);
const QColor kIconColour = QColor::fromRgba(0x8A000000);
const QColor kRowDivider = QColor::fromRgba(0xFFE0E0E0);
// Each cell's inner space at either side; the actions cell sits inside it too.
constexpr int kCellSidePadding = 2;

// The stored sort is found by the table's title, so tables with the same title share it: "Itens"
// uses "Itens_index" and "Itens_asc".
QString sortIndexKey(const QString &title)
{
    return title + QStringLiteral("_index");
}

QString sortAscKey(const QString &title)
{
    return title + QStringLiteral("_asc");
}

// The room a cell's text keeps from the cell's edges (inside the cell's own padding).
constexpr int kCellTextInsetX = 3;
constexpr int kCellTextInsetY = 2;

// A cell of 100 x 48 leaves 90 x 43 for text: 2 + 3 pixels at either side, 2 above and 3 below,
// the extra one for the row's divider.
QRect cellTextArea(const QRect &cell)
{
    return cell.adjusted(kCellSidePadding + kCellTextInsetX, kCellTextInsetY, -(kCellSidePadding + kCellTextInsetX),
                         -(kCellTextInsetY + 1));
}

// A cell's text laid into its box: wrapped as far as the row's height allows, then elided at its
// end; a ";"-list of six or more parts on one line.
FittedText fitCell(const QString &text, const QFont &font, const QRect &area, bool singleLine)
{
    // With 43 pixels of height and lines of 16, two lines fit. At least one line is always tried,
    // and the inner max() guards the division against a font height of zero.
    const int lineHeight = QFontMetrics(font).height();
    const int lines = singleLine ? 1 : std::max(1, area.height() / std::max(1, lineHeight));
    return wrapAndElide(text, font, area.width(), lines);
}

// Cells are drawn inside their own box only: a text that cannot fit wraps, then ends in "…", and
// shows whole on hover.
class CellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The one place where a cell's text is fitted; painting, the tooltip and shownCellText() all
    // come here, so they agree on what is cut off.
    static FittedText fitted(const QStyleOptionViewItem &option, const QModelIndex &index)
    {
        return fitCell(index.data(Qt::DisplayRole).toString(), option.font, cellTextArea(option.rect),
                       index.data(MyDataRegisterTable::SingleLineRole).toBool());
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem o(option);
        // Fills in the font and state the style will use, so the text is measured with the font it
        // is drawn in.
        initStyleOption(&o, index);
        const FittedText fit = fitted(o, index);
        // The row's own look (background, divider) without the text, which is drawn below.
        o.text.clear();
        const QWidget *widget = o.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &o, painter, widget);

        const QRect area = cellTextArea(option.rect);
        const QFontMetrics fm(o.font);
        const int lineHeight = fm.height();
        // Centres the block of lines: two lines of 16 in an area of 43 start (43 - 32) / 2 = 5
        // pixels below its top.
        int y = area.top() + (area.height() - lineHeight * int(fit.lines.size())) / 2;
        const QVariant align = index.data(Qt::TextAlignmentRole);
        const int horizontal = align.isValid() ? int(align.value<Qt::Alignment>() & Qt::AlignHorizontal_Mask)
                                               : int(Qt::AlignHCenter);
        painter->save();
        // The clip keeps a line taller than a very low row from running into its neighbours.
        painter->setClipRect(option.rect);
        painter->setFont(o.font);
        const QVariant colour = index.data(Qt::ForegroundRole);
        painter->setPen(colour.isValid() ? colour.value<QColor>() : kCellText);
        for (const QString &line : fit.lines) {
            painter->drawText(QRect(area.left(), y, area.width(), lineHeight), horizontal | Qt::AlignVCenter, line);
            y += lineHeight;
        }
        painter->restore();
    }

    // Takes over tooltips entirely: the whole text for a shortened cell, and for any other cell
    // the tooltip left from the previous one is hidden. Returning true stops the default handling.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QStyleOptionViewItem o(option);
        initStyleOption(&o, index);
        if (fitted(o, index).elided)
            QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view);
        else
            QToolTip::hideText();
        return true;
    }
};

// The cast holds because makeGrid() gives both views a RegisterTableHeader; do not call this for a
// view with another header.
RegisterTableHeader *headerOf(QTableView *view)
{
    return static_cast<RegisterTableHeader *>(view->horizontalHeader());
}

// The sort arrow's size and the gap between it and the heading's text.
constexpr int kArrowSize = 12;
constexpr int kArrowGap = 2;
constexpr int kHeadingInset = 4;

QToolButton *pagerButton(char32_t icon, const QString &objectName, const QString &tip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setIcon(materialIcon(icon, 24, kIconColour));
    b->setIconSize(QSize(24, 24));
    b->setFixedSize(40, 40);
    return b;
}

} // namespace

// ---- MyDataRegisterTable

MyDataRegisterTable::MyDataRegisterTable(QList<DisplayRow> rows, QList<qsizetype> order, const RowActionSpec &actions,
                                         const ColumnHeaderTable &headers, QObject *parent)
    : QAbstractTableModel(parent), m_rows(std::move(rows)), m_order(std::move(order)), m_actions(actions), m_headers(headers)
{
    // m_order[i] is the position in m_rows of the row shown at place i. An order of the wrong
    // length is replaced by the rows' own order 0, 1, 2 and so on; the indices themselves are the
    // caller's responsibility.
    if (m_order.size() != m_rows.size()) {
        m_order.resize(m_rows.size());
        for (qsizetype i = 0; i < m_order.size(); ++i)
            m_order[i] = i;
    }
    // Needs m_order in place, since the columns come from the row that sorts first.
    takeColumns();
}

// getRow() prepares the row, so the actions cell it may add becomes a column as well.
void MyDataRegisterTable::takeColumns()
{
    // The columns are the keys of the first row as shown.
    m_columns = m_rows.isEmpty() ? QStringList() : getRow(0)->keys();
}

// `index` counts sorted rows across all pages. With the order 2, 0, 1, getRow(0) returns the row
// at position 2. The result is a prepared copy; the stored row stays without its actions cell.
std::optional<DisplayRow> MyDataRegisterTable::getRow(qsizetype index) const
{
    if (index < 0 || index >= m_rows.size())
        return std::nullopt;
    DisplayRow row = m_rows.at(m_order.at(index));
    prepareRegisterTableData(row, m_actions);
    return row;
}

// Moves the rows out and leaves a valid, empty model, so the caller decides where the memory is
// freed while views can still ask the model questions.
QList<DisplayRow> MyDataRegisterTable::takeRows()
{
    beginResetModel();
    QList<DisplayRow> rows = std::move(m_rows);
    m_rows.clear();
    m_order.clear();
    m_columns.clear();
    m_page = 0;
    endResetModel();
    return rows;
}

// Turns a place in the sorted table back into a position in the list the table was given, or -1
// outside it.
qsizetype MyDataRegisterTable::rowPosition(qsizetype index) const
{
    return index >= 0 && index < m_order.size() ? m_order.at(index) : -1;
}

// Works on its arguments alone and touches no model, which is what lets sendMenuEntry() run it in
// the thread pool.
QList<DisplayRow> MyDataRegisterTable::rowsAsShown(const QList<DisplayRow> &rows, const QList<qsizetype> &order,
                                                   const RowActionSpec &actions)
{
    QList<DisplayRow> out;
    out.reserve(order.size());
    for (qsizetype i : order) {
        out.append(rows.at(i));
        prepareRegisterTableData(out.last(), actions);
    }
    return out;
}

int MyDataRegisterTable::pageCount() const
{
    // Rounds up: were a page 10 rows long, 21 rows would need (21 + 9) / 10 = 3 pages. No rows
    // give 0 pages.
    return int((m_rows.size() + kRowsPerPage - 1) / kRowsPerPage);
}

void MyDataRegisterTable::setPage(int page)
{
    // Callers may pass a page before the first or after the last. Without rows the inner max()
    // keeps the upper bound at 0, as clamp() requires bounds in order.
    page = std::clamp(page, 0, std::max(0, pageCount() - 1));
    // Returning early spares a reset, which would cost the views their column sizes and row
    // buttons.
    if (page == m_page)
        return;
    beginResetModel();
    m_page = page;
    endResetModel();
}

// An order computed for a list of another length is ignored. The page stays, so sorting shows the
// same page number in the new order.
void MyDataRegisterTable::setOrder(QList<qsizetype> order)
{
    if (order.size() != m_rows.size())
        return;
    beginResetModel();
    m_order = std::move(order);
    // Another row may now come first, and its keys decide the columns.
    takeColumns();
    endResetModel();
}

int MyDataRegisterTable::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // The last page may be short: with 21 rows and firstShown() at 20, one row remains.
    return int(std::clamp<qsizetype>(m_rows.size() - firstShown(), 0, kRowsPerPage));
}

int MyDataRegisterTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant MyDataRegisterTable::data(const QModelIndex &index, int role) const
{
    const qsizetype sorted = firstShown() + index.row();
    if (sorted < 0 || sorted >= m_rows.size() || index.column() >= m_columns.size())
        return {};
    const QString &label = m_columns.at(index.column());
    // The actions cell has no text or colour; its buttons are real widgets placed by
    // placeActionButtons().
    if (label == kActionsCellKey)
        return {};
    const qv::Value &value = m_rows.at(m_order.at(sorted)).value(label);
    switch (role) {
    case Qt::DisplayRole:
        return cellDisplayText(value);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::ForegroundRole:
        return kCellText;
    case SingleLineRole:
        return cellIsSingleLine(value);
    default:
        return {};
    }
}

QVariant MyDataRegisterTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    const QString &label = m_columns.at(section);
    if (label == kActionsCellKey)
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    switch (role) {
    case Qt::DisplayRole:
        // Two lines at most, broken only where the label breaks.
        return label.split(QLatin1Char('\n')).mid(0, 2).join(QLatin1Char('\n'));
    case Qt::ToolTipRole: {
        const QString tip = m_headers.value(label).tooltip;
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(m_headers.value(label).typeData ? Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter)
                                                                   : Qt::Alignment(Qt::AlignCenter));
    default:
        return {};
    }
}

// Cells are enabled but neither selectable nor editable; enabled is enough for the double click
// and the copy menu.
Qt::ItemFlags MyDataRegisterTable::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// ---- RegisterTableHeader

RegisterTableHeader::RegisterTableHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("registerTableHeader"));
}

// The header of the pinned part does not show a sort indicator, so it draws no arrow and reserves
// no room for one.
bool RegisterTableHeader::showsArrow(int logicalIndex) const
{
    return isSortIndicatorShown() && sortIndicatorSection() == logicalIndex;
}

// Painting and the tooltip test share this calculation. A section of 110 leaves 102 for text, and
// 88 when the arrow with its gap takes 14 more.
FittedText RegisterTableHeader::linesFor(int logicalIndex, int sectionWidth) const
{
    if (!model())
        return {};
    const QString label = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    if (label.isEmpty())
        return {};
    int width = sectionWidth - 2 * kHeadingInset;
    if (showsArrow(logicalIndex))
        width -= kArrowSize + kArrowGap;
    return elideEachLine(label, fontMetrics(), width, 2);
}

FittedText RegisterTableHeader::paintedLines(int logicalIndex) const
{
    return linesFor(logicalIndex, sectionSize(logicalIndex));
}

// A heading that fits shows just the column's own tooltip. A shortened one shows its full label
// first: "Horas\ntotais" becomes "Horas totais", with the column's tooltip on the next line.
QString RegisterTableHeader::headingToolTip(int logicalIndex) const
{
    if (!model() || logicalIndex < 0 || logicalIndex >= count())
        return {};
    const QString own = model()->headerData(logicalIndex, orientation(), Qt::ToolTipRole).toString();
    if (!paintedLines(logicalIndex).elided)
        return own;
    // The label as one text, whatever its line break; the column's own tooltip follows it.
    QString whole = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    whole.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return own.isEmpty() ? whole : whole + QLatin1Char('\n') + own;
}

// Draws the section completely, without the base class, so text, arrow and divider are all placed
// here.
void RegisterTableHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    painter->save();
    painter->fillRect(rect, Qt::white);
    painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), kRowDivider);
    const FittedText fit = linesFor(logicalIndex, rect.width());
    const bool arrow = showsArrow(logicalIndex);
    // The actions heading has no label: it keeps the white ground and the divider and nothing
    // more. The painter must be restored on this path too.
    if (fit.lines.isEmpty() && !arrow) {
        painter->restore();
        return;
    }
    const QFontMetrics fm = fontMetrics();
    int textWidth = 0;
    for (const QString &line : fit.lines)
        textWidth = std::max(textWidth, fm.horizontalAdvance(line));
    // Text and arrow are aligned as one block. A text of 60 with the arrow makes 74, so in an area
    // of 102 the centred block starts 14 pixels in.
    const int blockWidth = textWidth + (arrow ? kArrowGap + kArrowSize : 0);
    const QRect area = rect.adjusted(kHeadingInset, 0, -kHeadingInset, 0);
    const QVariant align = model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole);
    const Qt::Alignment horizontal =
        align.isValid() ? Qt::Alignment(align.value<Qt::Alignment>() & Qt::AlignHorizontal_Mask) : Qt::AlignHCenter;
    int left = area.left() + (area.width() - blockWidth) / 2;
    // QRect::right() is the last pixel inside the area, hence the + 1 before the block's width is
    // taken off.
    if (horizontal & Qt::AlignRight)
        left = area.right() + 1 - blockWidth;
    else if (horizontal & Qt::AlignLeft)
        left = area.left();
    // A block wider than its area starts at the left edge, so the beginning of the label stays
    // readable.
    left = std::max(left, area.left());

    painter->setClipRect(rect);
    painter->setFont(font());
    painter->setPen(QColor(0, 0, 0, 222));
    const int lineHeight = fm.height();
    int y = rect.top() + (rect.height() - lineHeight * int(fit.lines.size())) / 2;
    for (const QString &line : fit.lines) {
        painter->drawText(QRect(left, y, textWidth, lineHeight), int(horizontal) | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    if (arrow) {
        const char32_t symbol = sortIndicatorOrder() == Qt::AscendingOrder ? 0xE5D8 : 0xE5DB; // arrow up / down
        const QRect box(left + textWidth + kArrowGap, rect.top() + (rect.height() - kArrowSize) / 2, kArrowSize,
                        kArrowSize);
        materialIcon(symbol, kArrowSize, QColor(0, 0, 0, 222)).paint(painter, box);
    }
    painter->restore();
}

bool RegisterTableHeader::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // Outside the sections logicalIndexAt() gives -1, for which headingToolTip() returns
        // nothing and the tooltip is hidden.
        const QString tip = headingToolTip(logicalIndexAt(help->pos()));
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    return QHeaderView::viewportEvent(event);
}

// ---- RegisterTableView

RegisterTableView::RegisterTableView(RegisterTableFields fields, QWidget *parent)
    : QWidget(parent), m_fields(std::move(fields))
{
    setObjectName(QStringLiteral("RegisterTableView"));
    // The order matters here: updateSwitch(), called from applyFields(), reads this value, and
    // applyFields() writes to the widgets that buildChrome() creates. The stored sort arrives
    // later, so the table may first appear in its default order and then sort again.
    m_switchVal = m_fields.initialSwitch.value_or(false);
    buildChrome();
    applyFields();
    loadSortColumn();
}

void RegisterTableView::buildChrome()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_emptyPage = new QWidget(m_stack);
    auto *emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    emptyLayout->addWidget(new NoData(m_emptyPage));
    m_stack->addWidget(m_emptyPage);

    m_tablePage = new QWidget(m_stack);
    auto *col = new QVBoxLayout(m_tablePage);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto *titleBar = new QWidget(m_tablePage);
    titleBar->setObjectName(QStringLiteral("registerTableTitleBar"));
    auto *titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(16, 8, 8, 8);
    m_title = new QLabel(titleBar);
    m_title->setObjectName(QStringLiteral("registerTableTitle"));
    m_title->setFont(ViewStyle::font(20));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(ViewStyle::rgba(ViewStyle::grey500)));
    m_title->setWordWrap(false);
    // Together with the Ignored policy this lets a long title be cut off instead of widening the
    // whole table.
    m_title->setMinimumWidth(1);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(m_title, 1);
    m_switchSlot = new QWidget(titleBar);
    auto *switchLayout = new QHBoxLayout(m_switchSlot);
    switchLayout->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(m_switchSlot);
    m_menuButton = new QToolButton(titleBar);
    m_menuButton->setObjectName(QStringLiteral("registerTableMenuButton"));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setIcon(materialIcon(0xE5D4, 24, kIconColour)); // more_vert
    m_menuButton->setIconSize(QSize(24, 24));
    titleRow->addWidget(m_menuButton);
    col->addWidget(titleBar);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("registerTableMenu"));
    // No translucent window: without a compositor its corners would be drawn black.
    m_menu->setStyleSheet(QStringLiteral("QMenu { background: white; border: 1px solid #e0e0e0; border-radius: 10px; "
                                         "padding: 6px 0; }"
                                         "QMenu::item { min-height: 48px; padding: 0 24px; }"
                                         "QMenu::item:selected { background: rgba(0,0,0,20); }"
                                         "QMenu::separator { height: 1px; background: #e0e0e0; margin: 0; }"));
    // Filled at each opening, so entries follow the current fields without any work in rebuild().
    connect(m_menu, &QMenu::aboutToShow, this, &RegisterTableView::fillMenu);
    connect(m_menuButton, &QToolButton::clicked, this,
            [this] { m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height()))); });

    // The data columns scroll sideways under a bar of their own (below); the row buttons' column
    // stands beside them, pinned, and scrolls up and down with them.
    m_grid = new QWidget(m_tablePage);
    m_grid->setObjectName(QStringLiteral("registerTableGridBox"));
    auto *grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const QString tableStyle = QStringLiteral("QTableView { background: white; }"
                                              "QTableView::item { border-bottom: 1px solid %1; padding: 0 %2px; }")
                                   .arg(kRowDivider.name())
                                   .arg(kCellSidePadding);
    // Both parts are made by the same function because their rows must line up: equal row height,
    // header height and scroll mode.
    auto makeGrid = [&](const QString &name) {
        auto *view = new QTableView(m_grid);
        view->setObjectName(name);
        view->setItemDelegate(new CellDelegate(view));
        view->setSelectionMode(QAbstractItemView::NoSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setShowGrid(false);
        view->setWordWrap(true);
        view->setTextElideMode(Qt::ElideRight);
        view->setFrameShape(QFrame::NoFrame);
        view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->setStyleSheet(tableStyle);
        view->verticalHeader()->hide();
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // Lowers the style's own minimum so that the fixed row height of 48 is taken as given.
        view->verticalHeader()->setMinimumSectionSize(1);
        view->verticalHeader()->setDefaultSectionSize(48);
        auto *header = new RegisterTableHeader(view);
        view->setHorizontalHeader(header);
        header->setFixedHeight(56);
        header->setHighlightSections(false);
        // fitColumns() sets exact widths, which a larger minimum of the style would override.
        header->setMinimumSectionSize(1);
        header->setSectionResizeMode(QHeaderView::Fixed);
        header->setStyleSheet(QStringLiteral("QHeaderView { background: white; }"));
        QFont headerFont = header->font();
        headerFont.setWeight(QFont::Medium);
        header->setFont(headerFont);
        return view;
    };
    m_table = makeGrid(QStringLiteral("registerTableGrid"));
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *header = headerOf(m_table);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    connect(header, &QHeaderView::sectionClicked, this, &RegisterTableView::onHeaderClicked);
    // The filter reacts to a resized viewport, which changes the column widths, and to Shift with
    // the wheel.
    m_table->viewport()->installEventFilter(this);
    header->viewport()->installEventFilter(this);
    connect(m_table, &QTableView::doubleClicked, this, &RegisterTableView::onCellDoubleClicked);

    m_pinned = makeGrid(QStringLiteral("registerTablePinned"));
    m_pinned->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pinned->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pinned->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    headerOf(m_pinned)->setSectionsClickable(false);
    m_pinned->viewport()->installEventFilter(this);
    m_pinned->horizontalHeader()->viewport()->installEventFilter(this);
    // fitColumns() shows this part once the rows turn out to have an actions column.
    m_pinned->hide();
    // One vertical position for both parts, whichever of them is scrolled.
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, m_pinned->verticalScrollBar(), &QScrollBar::setValue);
    // The mutual connection does not run in circles, as a scroll bar emits valueChanged only when
    // its value really changes.
    connect(m_pinned->verticalScrollBar(), &QScrollBar::valueChanged, m_table->verticalScrollBar(), &QScrollBar::setValue);
    // When the vertical bar appears or disappears, the pinned part needs more or less width for
    // it.
    connect(m_pinned->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fitColumns(); });

    // Room under the rows for the sideways bar, taken only while the table is wider than its space.
    m_sideStrip = new QWidget(m_grid);
    m_sideStrip->setFixedHeight(0);
    grid->addWidget(m_table, 0, 0);
    grid->addWidget(m_pinned, 0, 1);
    // The strip runs under both columns of the grid, so the data rows and the buttons keep the
    // same height when it opens.
    grid->addWidget(m_sideStrip, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);
    m_sideBar = new QScrollBar(Qt::Horizontal, m_grid);
    m_sideBar->setObjectName(QStringLiteral("registerTableSideScroll"));
    m_sideBar->hide();
    QScrollBar *inner = m_table->horizontalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, this, [this] { placeSideBar(); });
    connect(inner, &QScrollBar::valueChanged, m_sideBar, &QScrollBar::setValue);
    connect(m_sideBar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    m_grid->installEventFilter(this);

    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_table->indexAt(pos);
        // Nothing to copy in an empty cell, so no menu opens there.
        if (!index.isValid() || index.data().toString().isEmpty())
            return;
        QMenu menu(this);
        menu.addAction(QStringLiteral("Copiar"), this, [this, index] { copyCell(index); });
        menu.exec(m_table->viewport()->mapToGlobal(pos));
    });
    auto *copy = new QAction(m_table);
    copy->setShortcut(QKeySequence::Copy);
    // The copy shortcut works while the grid or one of its children has the focus, which leaves it
    // free for other parts of the window.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, [this] { copyCell(m_table->currentIndex()); });
    m_table->addAction(copy);
    col->addWidget(m_grid, 1);

    auto *footer = new QWidget(m_tablePage);
    footer->setObjectName(QStringLiteral("registerTableFooter"));
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(8, 4, 8, 4);
    footerRow->addStretch(1);
    m_range = new QLabel(footer);
    m_range->setObjectName(QStringLiteral("registerTableRange"));
    m_range->setStyleSheet(QStringLiteral("color: rgba(0,0,0,138);"));
    footerRow->addWidget(m_range);
    footerRow->addSpacing(24);
    m_first = pagerButton(0xE5DC, QStringLiteral("registerTableFirstPage"), QStringLiteral("Primeira página"), footer);
    m_previous = pagerButton(0xE5CB, QStringLiteral("registerTablePreviousPage"), QStringLiteral("Página anterior"), footer);
    m_next = pagerButton(0xE5CC, QStringLiteral("registerTableNextPage"), QStringLiteral("Próxima página"), footer);
    m_last = pagerButton(0xE5DD, QStringLiteral("registerTableLastPage"), QStringLiteral("Última página"), footer);
    for (QToolButton *b : {m_first, m_previous, m_next, m_last})
        footerRow->addWidget(b);
    connect(m_first, &QToolButton::clicked, this, [this] { goToPage(0); });
    // No range check is needed here or at the other buttons, because setPage() clamps the number.
    connect(m_previous, &QToolButton::clicked, this, [this] { goToPage(m_source ? m_source->page() - 1 : 0); });
    connect(m_next, &QToolButton::clicked, this, [this] { goToPage(m_source ? m_source->page() + 1 : 0); });
    connect(m_last, &QToolButton::clicked, this, [this] { goToPage(m_source ? m_source->pageCount() - 1 : 0); });
    col->addWidget(footer);

    m_stack->addWidget(m_tablePage);
}

// Page, sort column, direction and switch position survive; the stored sort is read at
// construction and not again here.
void RegisterTableView::rebuild(RegisterTableFields fields)
{
    m_fields = std::move(fields);
    applyFields();
}

void RegisterTableView::setRows(QList<DisplayRow> rows)
{
    m_fields.rows = std::move(rows);
    applyFields();
}

void RegisterTableView::applyFields()
{
    m_title->setText(m_fields.title);
    updateSwitch();
    m_menuButton->setVisible(!m_fields.exportMenu.isEmpty());
    if (m_fields.rows.isEmpty()) {
        // Raising the generation makes a sort still running in the pool fail its check in
        // resort(), so it cannot bring the old rows back.
        ++m_generation; // whatever is still being prepared is for rows that are gone
        installSource(nullptr);
        m_stack->setCurrentWidget(m_emptyPage);
        fitToWindow();
        // Sent for an empty table too, so a listener waiting for the rows is answered in either
        // case.
        emit rowsShown();
        return;
    }
    m_stack->setCurrentWidget(m_tablePage);
    // An empty table has a fixed height of 500, a filled one follows the window, so the height is
    // set before the columns are laid out.
    fitToWindow();
    resort();
}

void RegisterTableView::updateSwitch()
{
    // The switch needs exactly two labels; any other number removes it.
    const bool wanted = m_fields.switchLabels.size() == 2;
    if (!wanted) {
        delete m_switch;
        m_switch = nullptr;
        m_switchSlot->hide();
        return;
    }
    if (auto *existing = qobject_cast<CustomSwtichButton *>(m_switch)) {
        // With unchanged labels the button is kept, so a rebuild does not disturb it.
        if (existing->labels() == m_fields.switchLabels) {
            m_switchSlot->show();
            return;
        }
    }
    delete m_switch;
    // The view keeps its own value across rebuilds; a page's initial value counts once.
    auto *button = new CustomSwtichButton(m_switchVal, m_fields.switchLabels,
                                          [this](const qv::ValueList &message) {
                                              // The message carries the name first and the new
                                              // state second. The state is stored before the
                                              // callback runs, because the callback may rebuild
                                              // the table.
                                              m_switchVal = message.value(1).toBool();
                                              TableActionMessage msg;
                                              msg.kind = TableActionMessage::Kind::Switch;
                                              msg.name = message.value(0).toString();
                                              msg.context = this;
                                              msg.switchValue = m_switchVal;
                                              if (m_fields.onTableAction)
                                                  m_fields.onTableAction(msg);
                                          },
                                          ViewStyle::darkBlue, m_switchSlot);
    button->setObjectName(QStringLiteral("registerTableSwitch"));
    m_switchSlot->layout()->addWidget(button);
    m_switch = button;
    m_switchSlot->show();
}

// Reads index and direction one after the other and applies them together, so the table is not
// sorted in between by a new column with the old direction.
void RegisterTableView::loadSortColumn()
{
    const QString title = m_fields.title;
    QPointer<RegisterTableView> self(this);
    loadSortIndex(sortIndexKey(title))
        .then(this, [self, title](const qint64 &index) {
            if (!self)
                return;
            loadSortAsc(sortAscKey(title)).then(self, [self, index](const bool &ascending) {
                // A heading clicked before the stored values arrived wins over them.
                if (!self || self->m_sortChosen)
                    return;
                // The stored number has 64 bits and the column an int: -1 becomes 0, and a value
                // too large stops at the largest int.
                self->m_sortColumnIndex = int(std::clamp<qint64>(index, 0, std::numeric_limits<int>::max()));
                self->m_sortAscending = ascending;
                self->resort();
            });
        });
}

void RegisterTableView::saveSortColumn(int index, bool ascending)
{
    // The saves run on their own, also after the view is gone.
    const QString title = m_fields.title;
    // Bound to the application object and working on copies, the job does not depend on this view.
    QTimer::singleShot(0, qApp, [title, index, ascending] {
        saveSortIndex(sortIndexKey(title), index);
        saveSortAsc(sortAscKey(title), ascending);
    });
}

// Each call takes a new generation number. If sort 5 is still running when sort 6 is asked for,
// the result of 5 finds 6 in m_generation and is dropped.
void RegisterTableView::resort()
{
    if (m_fields.rows.isEmpty())
        return;
    const quint64 generation = ++m_generation;
    const QString label = registerSortLabel(m_fields.columnHeaders, m_sortColumnIndex);
    const bool ascending = m_sortAscending;
    // On this path the new order is on screen when resort() returns; on the other it follows later
    // and the previous content stays meanwhile.
    if (m_fields.rows.size() <= kInlineRows) {
        applyOrder(registerRowOrder(m_fields.rows, label, ascending));
        return;
    }
    // Counts the running jobs. Success, outdated success and failure must each take it down by
    // one; after a failure the table keeps its previous order.
    ++m_pending;
    QPointer<RegisterTableView> self(this);
    // Only the job holds the rows: a result that comes too late must not free a list on this thread.
    qv::runAsync([rows = m_fields.rows, label, ascending] { return registerRowOrder(rows, label, ascending); })
        .then(this,
              [self, generation](const QList<qsizetype> &order) {
                  if (!self)
                      return;
                  --self->m_pending;
                  // A newer list or sort has been asked for meanwhile.
                  if (generation == self->m_generation)
                      self->applyOrder(order);
              },
              [self](const qv::Error &) {
                  if (self)
                      --self->m_pending;
              });
}

void RegisterTableView::applyOrder(QList<qsizetype> order)
{
    // The same rows in a new order keep their row source; new rows get a new one.
    const QList<DisplayRow> &rows = m_fields.rows;
    // Qt lists share their memory until one is changed, so the same data pointer and size mean the
    // very same rows. No row has to be compared.
    if (m_source && m_source->rows().constData() == rows.constData() && m_source->rows().size() == rows.size()) {
        m_source->setOrder(std::move(order));
        refreshPage();
    } else {
        // A new source is also what brings changed row actions and headings into the model when
        // the rows are replaced.
        installSource(new MyDataRegisterTable(rows, std::move(order), m_fields.rowActions, m_fields.columnHeaders, this));
    }
}

void RegisterTableView::installSource(MyDataRegisterTable *source)
{
    const int page = m_source ? m_source->page() : 0;
    // setModel() creates a new selection model and leaves the old one to the caller. It is fetched
    // before the change and deleted after it, when the view has let go of it.
    QItemSelectionModel *oldSelection = m_table->selectionModel();
    MyDataRegisterTable *old = m_source;
    QItemSelectionModel *oldPinnedSelection = m_pinned->selectionModel();
    // Set before the views change models, since that can move the scroll bars, whose signals run
    // fitColumns() on m_source.
    m_source = source;
    m_table->setModel(source);
    m_pinned->setModel(source);
    delete oldSelection;
    delete oldPinnedSelection;
    if (old) {
        // Freeing a fleet's worth of rows is left to the thread pool; the model itself goes here.
        (void)qv::runAsync([rows = old->takeRows()] { return rows.size(); });
        // Deleted later because this may run inside a call that still involves the old model, such
        // as a button's callback that rebuilds the table.
        old->deleteLater();
    }
    if (!source)
        return;
    // A new list keeps the page on view where it still exists.
    source->setPage(page);
    refreshPage();
}

// Must run after each reset of the source, which drops column sizes, hidden columns and the button
// widgets. rowsShown() comes last, when the page is complete.
void RegisterTableView::refreshPage()
{
    fitColumns();
    placeActionButtons();
    updateHeaderIndicator();
    updateFooter();
    emit rowsShown();
}

void RegisterTableView::goToPage(int page)
{
    if (!m_source)
        return;
    m_source->setPage(page);
    refreshPage();
}

int RegisterTableView::activeActionCount() const
{
    int count = 0;
    for (bool a : m_fields.rowActions.active)
        count += a ? 1 : 0;
    return count;
}

void RegisterTableView::fitColumns()
{
    // The header forgets per-column sizes and hidden columns on every reset of the row source, so
    // this runs after each one and on every resize.
    if (!m_source)
        return;
    const int actions = m_source->actionsColumn();
    const int columns = m_source->columnCount();
    const bool pinned = actions >= 0;
    // Without an actions column the pinned part disappears and the table shows its own vertical
    // bar.
    m_pinned->setVisible(pinned);
    // With the buttons pinned, their column carries the vertical bar at the table's right edge.
    m_table->setVerticalScrollBarPolicy(pinned ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // The same model stands behind both views, so each hides what the other shows. The comparison
    // first avoids needless layout work and the signals that would lead back here.
    for (int c = 0; c < columns; ++c) {
        if (m_table->isColumnHidden(c) != (c == actions))
            m_table->setColumnHidden(c, c == actions);
        if (m_pinned->isColumnHidden(c) != (c != actions))
            m_pinned->setColumnHidden(c, c != actions);
    }
    if (pinned) {
        // Two active buttons need 40 * 2 + 2 * 2 = 84 pixels.
        const int width = 40 * activeActionCount() + 2 * kCellSidePadding;
        if (m_pinned->horizontalHeader()->sectionSize(actions) != width)
            m_pinned->horizontalHeader()->resizeSection(actions, width);
        QScrollBar *bar = m_pinned->verticalScrollBar();
        // The bar's width is added only while there is something to scroll; otherwise an empty
        // stripe would stand at the right edge.
        m_pinned->setFixedWidth(width + (bar->maximum() > bar->minimum() ? bar->sizeHint().width() : 0));
    }

    // The data columns share the width left beside the buttons equally, each never narrower than
    // its part of the table's minimum of 110 a heading; past that the table scrolls sideways.
    const int dataColumns = columns - (pinned ? 1 : 0);
    if (dataColumns <= 0)
        return;
    // The minimum is meant for the whole table: 8 headings ask for 880 pixels, and if just 5 data
    // columns are shown, each gets at least 176. Using the larger count keeps a column at 110 or
    // more.
    const qsizetype headings = std::max<qsizetype>(m_fields.columnHeaders.size(), dataColumns);
    const int minimum = int(std::ceil(110.0 * double(headings) / double(dataColumns)));
    const int available = m_table->viewport()->width();
    // 1000 pixels over 7 columns give 142 each with 6 left over, so the first six columns become
    // 143 wide.
    int width = available / dataColumns;
    // The pixels an equal split leaves over go one each to the first columns, so the row ends
    // exactly at the buttons.
    int spare = available - width * dataColumns;
    // In 800 pixels, 5 columns of 160 fall below a minimum of 176. They take 176, the total of 880
    // exceeds the space by 80, and that becomes the sideways scroll range.
    if (width < minimum) {
        width = minimum;
        spare = 0;
    }
    QHeaderView *header = m_table->horizontalHeader();
    int shown = 0;
    for (int c = 0; c < columns; ++c) {
        if (c == actions)
            continue;
        // `shown` counts data columns and skips the actions column, so the spare pixels go to
        // columns that are visible in this view.
        const int size = width + (shown++ < spare ? 1 : 0);
        if (header->sectionSize(c) != size)
            header->resizeSection(c, size);
    }
    placeSideBar();
}

// Keeps the sideways bar in reach: it lies in the strip under the rows when that is on screen, and
// otherwise floats at the lowest visible edge of the table.
void RegisterTableView::placeSideBar()
{
    QScrollBar *inner = m_table->horizontalScrollBar();
    const bool sideways = m_stack->currentWidget() == m_tablePage && inner->maximum() > inner->minimum();
    const int barHeight = m_sideBar->sizeHint().height();
    // Changed only when it differs, because a new height sets off layout events that call this
    // function again through eventFilter().
    if (m_sideStrip->height() != (sideways ? barHeight : 0))
        m_sideStrip->setFixedHeight(sideways ? barHeight : 0);
    if (!sideways || !m_grid->isVisible()) {
        m_sideBar->hide();
        return;
    }
    // The range has to come before the value, which would otherwise be clamped to the old range.
    m_sideBar->setRange(inner->minimum(), inner->maximum());
    m_sideBar->setPageStep(inner->pageStep());
    m_sideBar->setSingleStep(inner->singleStep());
    m_sideBar->setValue(inner->value());

    // What of the table the enclosing views leave on screen, in the table's coordinates.
    QWidget *window = m_grid->window();
    const QPoint origin = m_grid->mapTo(window, QPoint(0, 0));
    // Starts with the whole grid in window coordinates, cuts it with each enclosing widget up to
    // the window, and is then moved back into the grid's own coordinates.
    QRect visible(origin, m_grid->size());
    for (QWidget *a = m_grid->parentWidget(); a && a != window; a = a->parentWidget())
        visible &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
    visible &= window->rect();
    visible.translate(-origin);

    const int rowsTop = m_table->y() + m_table->horizontalHeader()->height();
    const int stripTop = m_sideStrip->y();
    // No row on screen: nothing to scroll sideways here.
    if (visible.isEmpty() || visible.bottom() < rowsTop || visible.top() > stripTop) {
        m_sideBar->hide();
        return;
    }
    // With the strip at 600, the last visible pixel at 399 and a bar 14 high, the bar stands at
    // 399 + 1 - 14 = 386. It neither rises above the first row nor sinks below its strip.
    const int y = std::max(rowsTop, std::min(stripTop, visible.bottom() + 1 - barHeight));
    m_sideBar->setGeometry(m_table->x(), y, m_table->width(), barHeight);
    m_sideBar->show();
    // While floating it lies over the rows and must be the topmost child.
    m_sideBar->raise();
}

// Runs at each showing, since the view may have been moved to other parents. Ancestors already on
// the list are skipped, and the walk ends with the window itself.
void RegisterTableView::watchAncestors()
{
    // Scrolling the page moves one of these; the sideways bar then finds its place again.
    for (QWidget *a = parentWidget(); a; a = a->parentWidget()) {
        if (!m_watchedAncestors.contains(QPointer<QWidget>(a))) {
            a->installEventFilter(this);
            m_watchedAncestors.append(a);
        }
        if (a->isWindow())
            break;
    }
}

// Returns false when the table has no sideways range, so the event goes on to its normal handling.
bool RegisterTableView::scrollSideways(QWheelEvent *event)
{
    QScrollBar *bar = m_table->horizontalScrollBar();
    if (bar->maximum() <= bar->minimum())
        return false;
    // Shift turns the wheel sideways; devices that already send it sideways keep their direction.
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    int step = 0;
    // Touchpads report exact pixels, which are used directly; a plain wheel reports angles, which
    // must be converted.
    if (!pixels.isNull()) {
        step = pixels.y() != 0 ? pixels.y() : pixels.x();
    } else {
        const int delta = angle.y() != 0 ? angle.y() : angle.x();
        // One notch is 120: at 3 lines a notch this gives 120 * 3 * 20 / 120 = 60 pixels.
        step = delta * QApplication::wheelScrollLines() * 20 / 120;
    }
    // Undoes the reversal a system with inverted scrolling applied to the deltas.
    if (event->inverted())
        step = -step;
    // A positive step moves towards the left. The scroll bar keeps the value within its range.
    bar->setValue(bar->value() - step);
    return true;
}

RegisterTableHeader *RegisterTableView::header() const
{
    return headerOf(m_table);
}

// Rebuilds the measurements the delegate gets when painting, so the answer matches what is on
// screen, including the shortening.
FittedText RegisterTableView::shownCellText(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    QStyleOptionViewItem option;
    option.initFrom(m_table->viewport());
    option.font = m_table->font();
    option.rect = m_table->visualRect(index);
    return CellDelegate::fitted(option, index);
}

// Creates the buttons for the rows of the current page only. The reset before the next page or
// order removes them, so they have to be placed again each time.
void RegisterTableView::placeActionButtons()
{
    if (!m_source)
        return;
    const int column = m_source->actionsColumn();
    if (column < 0)
        return;
    const int activeCount = activeActionCount();
    // Drawn once for all the rows of the page.
    std::array<QIcon, 3> icons;
    for (int slot = 0; slot < 3; ++slot)
        if (m_fields.rowActions.active[slot])
            icons[slot] = materialIcon(m_fields.rowActions.icon[slot], 24, kIconColour);
    for (int r = 0; r < m_source->rowCount(); ++r) {
        // The place among all sorted rows, not on the page: with firstShown() at 20, the fourth
        // row is 23. The handlers keep this number, which stays right because a reset replaces the
        // buttons.
        const qsizetype sortedIndex = m_source->firstShown() + r;
        const std::optional<DisplayRow> row = m_source->getRow(sortedIndex);
        if (!row || !row->contains(kActionsCellKey))
            continue;
        auto *cell = new QWidget;
        auto *line = new QHBoxLayout(cell);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        // The stretch pushes the buttons to the right edge of the cell.
        line->addStretch(1);
        auto *box = new QWidget(cell);
        box->setFixedWidth(40 * activeCount);
        auto *buttons = new QHBoxLayout(box);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(0);
        for (int slot = 0; slot < 3; ++slot) {
            if (!m_fields.rowActions.active[slot])
                continue;
            auto *b = new QToolButton(box);
            b->setObjectName(QStringLiteral("rowAction%1").arg(slot));
            b->setAutoRaise(true);
            b->setIcon(icons[slot]);
            b->setIconSize(QSize(24, 24));
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            b->setToolTip(m_fields.rowActions.refName[slot]);
            connect(b, &QToolButton::clicked, this, [this, slot, sortedIndex] { sendRowAction(slot, sortedIndex); });
            buttons->addWidget(b, 1);
        }
        line->addWidget(box);
        // The view takes ownership of the cell widget. It goes to the pinned view, the only one
        // that shows this column.
        m_pinned->setIndexWidget(m_source->index(r, column), cell);
    }
}

// The sort column counts in the declared headings while the arrow needs the column as shown, so
// the label links the two. A label that is not shown gives -1, and no arrow is drawn.
void RegisterTableView::updateHeaderIndicator()
{
    auto *header = m_table->horizontalHeader();
    const QString label = registerSortLabel(m_fields.columnHeaders, m_sortColumnIndex);
    const int shown = m_source && !label.isEmpty() ? int(m_source->columns().indexOf(label)) : -1;
    header->setSortIndicator(shown, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// With 35 rows, firstShown() at 20 and 10 rows on the page the text reads "21–30 de 35". Without
// rows there are 0 pages and all four buttons are disabled.
void RegisterTableView::updateFooter()
{
    const qsizetype total = m_source ? m_source->rowCountTotal() : 0;
    const qsizetype first = m_source ? m_source->firstShown() : 0;
    const qsizetype shown = m_source ? m_source->rowCount() : 0;
    m_range->setText(total == 0 ? QStringLiteral("0–0 de 0")
                                : QStringLiteral("%1–%2 de %3").arg(first + 1).arg(first + shown).arg(total));
    const int page = m_source ? m_source->page() : 0;
    const int pages = m_source ? m_source->pageCount() : 0;
    m_first->setEnabled(page > 0);
    m_previous->setEnabled(page > 0);
    m_next->setEnabled(page + 1 < pages);
    m_last->setEnabled(page + 1 < pages);
}

void RegisterTableView::fillMenu()
{
    m_menu->clear();
    for (auto it = m_fields.exportMenu.cbegin(); it != m_fields.exportMenu.cend(); ++it) {
        // An entry with this text draws a line and cannot be chosen.
        if (it.value() == QStringLiteral("divider")) {
            m_menu->addSeparator();
            continue;
        }
        const int key = it.key();
        const QString name = it.value();
        m_menu->addAction(name, this, [this, key, name] { sendMenuEntry(name, key); });
    }
}

// Sends all rows in their sorted order with their actions cell, not just the page on view. An
// empty table still sends the entry, with an empty list.
void RegisterTableView::sendMenuEntry(const QString &name, int key)
{
    auto send = [this, name, key](QList<DisplayRow> rows) {
        TableActionMessage msg;
        msg.kind = TableActionMessage::Kind::Menu;
        msg.name = name;
        msg.context = this;
        msg.rows = std::move(rows);
        msg.entryKey = key;
        if (m_fields.onTableAction)
            m_fields.onTableAction(msg);
    };
    if (!m_source) {
        send({});
        return;
    }
    // These copies fix the state at the moment of the click, so a sort or a new list during the
    // work does not mix into the result.
    const QList<DisplayRow> rows = m_source->rows();
    const QList<qsizetype> order = m_source->order();
    const RowActionSpec actions = m_fields.rowActions;
    if (rows.size() <= kInlineRows) {
        send(MyDataRegisterTable::rowsAsShown(rows, order, actions));
        return;
    }
    // Giving every row of a long list its actions cell is work for the thread pool.
    QPointer<RegisterTableView> self(this);
    qv::runAsync([rows, order, actions] { return MyDataRegisterTable::rowsAsShown(rows, order, actions); })
        .then(this, [self, send](const QList<DisplayRow> &shown) {
            // `send` uses the view through its captured pointer and may run only while the view
            // exists.
            if (self)
                send(shown);
        });
}

void RegisterTableView::onHeaderClicked(int section)
{
    if (!m_source || section < 0 || section >= m_source->columns().size()
        || m_source->columns().at(section) == kActionsCellKey) {
        // The header moves its arrow by itself on a click, so a click that does not sort has to
        // put it back.
        updateHeaderIndicator();
        return;
    }
    const QString label = m_source->columns().at(section);
    const bool same = label == registerSortLabel(m_fields.columnHeaders, m_sortColumnIndex);
    // A second click on the sorted column reverses it; another column starts ascending.
    sortByColumn(section, same ? !m_sortAscending : true);
}

void RegisterTableView::sortByColumn(int shownColumn, bool ascending)
{
    if (!m_source || shownColumn < 0 || shownColumn >= m_source->columns().size())
        return;
    const QString label = m_source->columns().at(shownColumn);
    if (label == kActionsCellKey)
        return;
    // The position in the declared headings is stored because the shown columns depend on the
    // rows. A label without a heading falls back to its shown position.
    const qsizetype index = m_fields.columnHeaders.indexOf(label);
    const int position = index >= 0 ? int(index) : shownColumn;
    saveSortColumn(position, ascending);
    // From now on a stored sort that is still loading is ignored.
    m_sortChosen = true;
    m_sortColumnIndex = position;
    m_sortAscending = ascending;
    // The arrow changes at once, even when a long list is still being sorted in the pool.
    updateHeaderIndicator();
    resort();
}

void RegisterTableView::onCellDoubleClicked(const QModelIndex &index)
{
    if (!m_source || !index.isValid() || index.column() == m_source->actionsColumn())
        return;
    // A double click does what slot 1's button does, shown or not.
    sendRowAction(1, m_source->firstShown() + index.row());
}

// Used by the row buttons and the double click. The message holds a prepared copy of the row and
// its position in the list the table was given, so the receiver can find the row whatever the sort
// order.
void RegisterTableView::sendRowAction(int slot, qsizetype sortedIndex)
{
    if (!m_source)
        return;
    const std::optional<DisplayRow> row = m_source->getRow(sortedIndex);
    if (!row)
        return;
    TableActionMessage msg;
    msg.kind = TableActionMessage::Kind::Row;
    msg.name = m_fields.rowActions.refName[slot];
    msg.context = this;
    msg.row = *row;
    msg.position = m_source->rowPosition(sortedIndex);
    if (m_fields.onTableAction)
        m_fields.onTableAction(msg);
}

void RegisterTableView::copyCell(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    const QString text = index.data().toString();
    // An empty cell leaves the clipboard as it was.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void RegisterTableView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *w = window();
    // The window is known for certain only when the view is shown, and it may differ after a move
    // to another parent, so the filter goes from the old one to the new. A view that is its own
    // window watches none.
    if (w != this && w != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = w;
        w->installEventFilter(this);
    }
    watchAncestors();
    fitToWindow();
    placeSideBar();
}

bool RegisterTableView::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Also reached when the pinned part changes its width, which resizes this viewport.
    if (watched == m_table->viewport() && type == QEvent::Resize)
        fitColumns();
    if (watched == m_watchedWindow && type == QEvent::Resize)
        fitToWindow();
    if (type == QEvent::Wheel && (watched == m_table->viewport() || watched == m_pinned->viewport()
                                  || watched == m_table->horizontalHeader()->viewport()
                                  || watched == m_pinned->horizontalHeader()->viewport())) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Only a wheel event that scrolled sideways is consumed; the other events watched here
        // still reach their own widget.
        if ((wheel->modifiers() & Qt::ShiftModifier) && scrollSideways(wheel))
            return true;
    }
    // Covers the ways the grid or an enclosing widget can move or change size. The cast is good
    // because this filter is installed on widgets only.
    if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::LayoutRequest)
        && (watched == m_grid || m_watchedAncestors.contains(QPointer<QWidget>(static_cast<QWidget *>(watched)))))
        placeSideBar();
    return QWidget::eventFilter(watched, event);
}

void RegisterTableView::fitToWindow()
{
    QWidget *w = m_watchedWindow;
    // From a window width of 820 on, there are 16 pixels above and below the table; narrower
    // windows give none.
    const int pad = w && w->width() >= 820 ? 16 : 0;
    layout()->setContentsMargins(0, pad, 0, pad);
    if (m_menuButton && w) {
        // The menu button's padding is one hundredth of the window's width: 12 pixels at 1200.
        const int p = qRound(w->width() * 0.01);
        m_menuButton->setStyleSheet(QStringLiteral("QToolButton { padding: %1px; }").arg(p));
    }
    if (m_fields.rows.isEmpty()) {
        setFixedHeight(500);
    } else if (w) {
        // In a window 800 high the table is 760 high.
        setFixedHeight(qRound(w->height() * 0.95));
    } else {
        // Standing alone (no enclosing window), the view takes the height it is given.
        setMinimumHeight(0);
        // An earlier setFixedHeight() set both limits, so both have to be released.
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
}
