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
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Up to this many rows are prepared and sorted in place; more go to the thread pool so that the UI
// thread never waits on them.
constexpr qsizetype kInlineRows = 4000;

const QColor kCellText = QColor::fromRgba(0xFF6F6F6F);
const QColor kIconColour = QColor::fromRgba(0x8A000000);
const QColor kRowDivider = QColor::fromRgba(0xFFE0E0E0);
// Each cell's inner space at either side; the actions cell sits inside it too.
constexpr int kCellSidePadding = 2;

QString sortIndexKey(const QString &title)
{
    return title + QStringLiteral("_index");
}

QString sortAscKey(const QString &title)
{
    return title + QStringLiteral("_asc");
}

// Cells show their text centred; a ";"-list of six or more parts stays on one clipped line.
class CellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(MyDataRegisterTable::SingleLineRole).toBool())
            option->features &= ~QStyleOptionViewItem::WrapText;
        else
            option->features |= QStyleOptionViewItem::WrapText;
        option->textElideMode = Qt::ElideNone;
    }
};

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
    if (m_order.size() != m_rows.size()) {
        m_order.resize(m_rows.size());
        for (qsizetype i = 0; i < m_order.size(); ++i)
            m_order[i] = i;
    }
    takeColumns();
}

void MyDataRegisterTable::takeColumns()
{
    // The columns are the keys of the first row as shown.
    m_columns = m_rows.isEmpty() ? QStringList() : getRow(0)->keys();
}

std::optional<DisplayRow> MyDataRegisterTable::getRow(qsizetype index) const
{
    if (index < 0 || index >= m_rows.size())
        return std::nullopt;
    DisplayRow row = m_rows.at(m_order.at(index));
    prepareRegisterTableData(row, m_actions);
    return row;
}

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

qsizetype MyDataRegisterTable::rowPosition(qsizetype index) const
{
    return index >= 0 && index < m_order.size() ? m_order.at(index) : -1;
}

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
    return int((m_rows.size() + kRowsPerPage - 1) / kRowsPerPage);
}

void MyDataRegisterTable::setPage(int page)
{
    page = std::clamp(page, 0, std::max(0, pageCount() - 1));
    if (page == m_page)
        return;
    beginResetModel();
    m_page = page;
    endResetModel();
}

void MyDataRegisterTable::setOrder(QList<qsizetype> order)
{
    if (order.size() != m_rows.size())
        return;
    beginResetModel();
    m_order = std::move(order);
    takeColumns();
    endResetModel();
}

int MyDataRegisterTable::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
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

Qt::ItemFlags MyDataRegisterTable::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// ---- RegisterTableView

RegisterTableView::RegisterTableView(RegisterTableFields fields, QWidget *parent)
    : QWidget(parent), m_fields(std::move(fields))
{
    setObjectName(QStringLiteral("RegisterTableView"));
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
    connect(m_menu, &QMenu::aboutToShow, this, &RegisterTableView::fillMenu);
    connect(m_menuButton, &QToolButton::clicked, this,
            [this] { m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height()))); });

    m_table = new QTableView(m_tablePage);
    m_table->setObjectName(QStringLiteral("registerTableGrid"));
    m_table->setItemDelegate(new CellDelegate(m_table));
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setWordWrap(true);
    m_table->setTextElideMode(Qt::ElideNone);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setStyleSheet(QStringLiteral("QTableView { background: white; }"
                                          "QTableView::item { border-bottom: 1px solid %1; padding: 0 %2px; }")
                               .arg(kRowDivider.name())
                               .arg(kCellSidePadding));
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setMinimumSectionSize(1);
    m_table->verticalHeader()->setDefaultSectionSize(48);
    auto *header = m_table->horizontalHeader();
    header->setObjectName(QStringLiteral("registerTableHeader"));
    header->setFixedHeight(56);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    header->setTextElideMode(Qt::ElideNone);
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setStyleSheet(QStringLiteral("QHeaderView { background: white; }"
                                         "QHeaderView::section { background: white; border: none;"
                                         " border-bottom: 1px solid %1; padding: 0 4px; color: rgba(0,0,0,222); }")
                              .arg(kRowDivider.name()));
    QFont headerFont = header->font();
    headerFont.setWeight(QFont::Medium);
    header->setFont(headerFont);
    connect(header, &QHeaderView::sectionClicked, this, &RegisterTableView::onHeaderClicked);
    m_table->viewport()->installEventFilter(this);
    connect(m_table, &QTableView::doubleClicked, this, &RegisterTableView::onCellDoubleClicked);

    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_table->indexAt(pos);
        if (!index.isValid() || index.data().toString().isEmpty())
            return;
        QMenu menu(this);
        menu.addAction(QStringLiteral("Copiar"), this, [this, index] { copyCell(index); });
        menu.exec(m_table->viewport()->mapToGlobal(pos));
    });
    auto *copy = new QAction(m_table);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, [this] { copyCell(m_table->currentIndex()); });
    m_table->addAction(copy);
    col->addWidget(m_table, 1);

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
    connect(m_previous, &QToolButton::clicked, this, [this] { goToPage(m_source ? m_source->page() - 1 : 0); });
    connect(m_next, &QToolButton::clicked, this, [this] { goToPage(m_source ? m_source->page() + 1 : 0); });
    connect(m_last, &QToolButton::clicked, this, [this] { goToPage(m_source ? m_source->pageCount() - 1 : 0); });
    col->addWidget(footer);

    m_stack->addWidget(m_tablePage);
}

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
        ++m_generation; // whatever is still being prepared is for rows that are gone
        installSource(nullptr);
        m_stack->setCurrentWidget(m_emptyPage);
        fitToWindow();
        emit rowsShown();
        return;
    }
    m_stack->setCurrentWidget(m_tablePage);
    fitToWindow();
    resort();
}

void RegisterTableView::updateSwitch()
{
    const bool wanted = m_fields.switchLabels.size() == 2;
    if (!wanted) {
        delete m_switch;
        m_switch = nullptr;
        m_switchSlot->hide();
        return;
    }
    if (auto *existing = qobject_cast<CustomSwtichButton *>(m_switch)) {
        if (existing->labels() == m_fields.switchLabels) {
            m_switchSlot->show();
            return;
        }
    }
    delete m_switch;
    // The view keeps its own value across rebuilds; a page's initial value counts once.
    auto *button = new CustomSwtichButton(m_switchVal, m_fields.switchLabels,
                                          [this](const qv::ValueList &message) {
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

void RegisterTableView::loadSortColumn()
{
    const QString title = m_fields.title;
    QPointer<RegisterTableView> self(this);
    loadSortIndex(sortIndexKey(title))
        .then(this, [self, title](const qint64 &index) {
            if (!self)
                return;
            loadSortAsc(sortAscKey(title)).then(self, [self, index](const bool &ascending) {
                if (!self || self->m_sortChosen)
                    return;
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
    QTimer::singleShot(0, qApp, [title, index, ascending] {
        saveSortIndex(sortIndexKey(title), index);
        saveSortAsc(sortAscKey(title), ascending);
    });
}

void RegisterTableView::resort()
{
    if (m_fields.rows.isEmpty())
        return;
    const quint64 generation = ++m_generation;
    const QString label = registerSortLabel(m_fields.columnHeaders, m_sortColumnIndex);
    const bool ascending = m_sortAscending;
    if (m_fields.rows.size() <= kInlineRows) {
        applyOrder(registerRowOrder(m_fields.rows, label, ascending));
        return;
    }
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
    if (m_source && m_source->rows().constData() == rows.constData() && m_source->rows().size() == rows.size()) {
        m_source->setOrder(std::move(order));
        refreshPage();
    } else {
        installSource(new MyDataRegisterTable(rows, std::move(order), m_fields.rowActions, m_fields.columnHeaders, this));
    }
}

void RegisterTableView::installSource(MyDataRegisterTable *source)
{
    const int page = m_source ? m_source->page() : 0;
    QItemSelectionModel *oldSelection = m_table->selectionModel();
    MyDataRegisterTable *old = m_source;
    m_source = source;
    m_table->setModel(source);
    delete oldSelection;
    if (old) {
        // Freeing a fleet's worth of rows is left to the thread pool; the model itself goes here.
        (void)qv::runAsync([rows = old->takeRows()] { return rows.size(); });
        old->deleteLater();
    }
    if (!source)
        return;
    // A new list keeps the page on view where it still exists.
    source->setPage(page);
    const int columns = source->columnCount();
    if (columns > 0) {
        const int minimum = int(std::ceil(110.0 * double(m_fields.columnHeaders.size()) / double(columns)));
        m_table->horizontalHeader()->setMinimumSectionSize(std::max(minimum, 20));
    }
    refreshPage();
}

void RegisterTableView::refreshPage()
{
    fitActionsColumn();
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

void RegisterTableView::fitActionsColumn()
{
    // The header forgets per-column sizes on every reset of the row source, so this runs after
    // each one and on every resize.
    if (!m_source)
        return;
    const int column = m_source->actionsColumn();
    const int columns = m_source->columnCount();
    if (column < 0 || columns <= 0)
        return;
    QHeaderView *header = m_table->horizontalHeader();
    // An equal share like the other columns, but never narrower than its buttons.
    const int share = m_table->viewport()->width() / columns;
    const int width = std::max({40 * activeActionCount() + 2 * kCellSidePadding, share, header->minimumSectionSize()});
    header->setSectionResizeMode(column, QHeaderView::Fixed);
    if (header->sectionSize(column) != width)
        header->resizeSection(column, width);
}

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
        const qsizetype sortedIndex = m_source->firstShown() + r;
        const std::optional<DisplayRow> row = m_source->getRow(sortedIndex);
        if (!row || !row->contains(kActionsCellKey))
            continue;
        auto *cell = new QWidget;
        auto *line = new QHBoxLayout(cell);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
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
        m_table->setIndexWidget(m_source->index(r, column), cell);
    }
}

void RegisterTableView::updateHeaderIndicator()
{
    auto *header = m_table->horizontalHeader();
    const QString label = registerSortLabel(m_fields.columnHeaders, m_sortColumnIndex);
    const int shown = m_source && !label.isEmpty() ? int(m_source->columns().indexOf(label)) : -1;
    header->setSortIndicator(shown, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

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
        if (it.value() == QStringLiteral("divider")) {
            m_menu->addSeparator();
            continue;
        }
        const int key = it.key();
        const QString name = it.value();
        m_menu->addAction(name, this, [this, key, name] { sendMenuEntry(name, key); });
    }
}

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
            if (self)
                send(shown);
        });
}

void RegisterTableView::onHeaderClicked(int section)
{
    if (!m_source || section < 0 || section >= m_source->columns().size()
        || m_source->columns().at(section) == kActionsCellKey) {
        updateHeaderIndicator();
        return;
    }
    const QString label = m_source->columns().at(section);
    const bool same = label == registerSortLabel(m_fields.columnHeaders, m_sortColumnIndex);
    sortByColumn(section, same ? !m_sortAscending : true);
}

void RegisterTableView::sortByColumn(int shownColumn, bool ascending)
{
    if (!m_source || shownColumn < 0 || shownColumn >= m_source->columns().size())
        return;
    const QString label = m_source->columns().at(shownColumn);
    if (label == kActionsCellKey)
        return;
    const qsizetype index = m_fields.columnHeaders.indexOf(label);
    const int position = index >= 0 ? int(index) : shownColumn;
    saveSortColumn(position, ascending);
    m_sortChosen = true;
    m_sortColumnIndex = position;
    m_sortAscending = ascending;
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
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void RegisterTableView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *w = window();
    if (w != this && w != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = w;
        w->installEventFilter(this);
    }
    fitToWindow();
}

bool RegisterTableView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        fitActionsColumn();
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        fitToWindow();
    return QWidget::eventFilter(watched, event);
}

void RegisterTableView::fitToWindow()
{
    QWidget *w = m_watchedWindow;
    const int pad = w && w->width() >= 820 ? 16 : 0;
    layout()->setContentsMargins(0, pad, 0, pad);
    if (m_menuButton && w) {
        const int p = qRound(w->width() * 0.01);
        m_menuButton->setStyleSheet(QStringLiteral("QToolButton { padding: %1px; }").arg(p));
    }
    if (m_fields.rows.isEmpty()) {
        setFixedHeight(500);
    } else if (w) {
        setFixedHeight(qRound(w->height() * 0.95));
    } else {
        // Standing alone (no enclosing window), the view takes the height it is given.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
}
