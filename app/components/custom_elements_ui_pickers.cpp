#include "custom_elements_ui_pickers.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"
#include "components/elided_line.h"

#include <qv/clock.h>

#include <QCalendarWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Lays its items out left to right, wrapping onto new lines.
class FlowLayout : public QLayout
{
public:
    FlowLayout(QWidget *parent, int hSpacing, int vSpacing) : QLayout(parent), m_h(hSpacing), m_v(vSpacing)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~FlowLayout() override
    {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // As wide as the widest item would like; narrower, an item wider than a line gets the line.
    QSize sizeHint() const override
    {
        QSize s;
        for (QLayoutItem *item : m_items)
            s = s.expandedTo(item->sizeHint());
        return s;
    }
    QSize minimumSize() const override
    {
        QSize s;
        for (QLayoutItem *item : m_items)
            s = s.expandedTo(item->minimumSize());
        return s;
    }

private:
    int arrange(const QRect &rect, bool apply) const
    {
        int x = rect.x();
        int y = rect.y();
        int lineHeight = 0;
        for (QLayoutItem *item : m_items) {
            QSize hint = item->sizeHint();
            hint.setWidth(std::max(item->minimumSize().width(), std::min(hint.width(), rect.width())));
            if (x + hint.width() > rect.right() + 1 && lineHeight > 0) {
                x = rect.x();
                y += lineHeight + m_v;
                lineHeight = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_h;
            lineHeight = std::max(lineHeight, hint.height());
        }
        return y + lineHeight - rect.y();
    }

    QList<QLayoutItem *> m_items;
    int m_h;
    int m_v;
};

QLineEdit *makeSearchField(QWidget *parent)
{
    auto *search = new QLineEdit(parent);
    search->setObjectName(QStringLiteral("searchField"));
    search->setPlaceholderText(QStringLiteral("Pesquisar..."));
    search->setFont(ViewStyle::font(16));
    search->setClearButtonEnabled(true);
    search->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid black; border-radius: 4px; padding: 10px 12px;"
                                         " background: white; }"));
    return search;
}

QListWidget *makeOptionList(QWidget *parent)
{
    auto *list = new QListWidget(parent);
    list->setObjectName(QStringLiteral("optionList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setFont(ViewStyle::font(16));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setWordWrap(true);
    list->setCursor(Qt::PointingHandCursor);
    list->setStyleSheet(QStringLiteral("QListWidget::item { padding: 12px 16px; }"
                                       "QListWidget::item:hover { background: rgba(0,0,0,10); }"));
    return list;
}

// A calendar that draws every day it does not offer the same way, faint on a plain cell: the days
// after the last one, those before the first, and the neighbour months' days at the grid's edges
// that fall outside the range (the stock calendar draws all neighbour days alike, offered or not).
// Neighbour days that can be picked are drawn plainer than the month's own, but well above faint.
class RangeCalendar : public QCalendarWidget
{
public:
    using QCalendarWidget::QCalendarWidget;

protected:
    void paintCell(QPainter *painter, const QRect &rect, QDate date) const override
    {
        const bool offered = date >= minimumDate() && date <= maximumDate();
        const bool ownMonth = date.month() == monthShown() && date.year() == yearShown();
        if (offered && ownMonth) {
            QCalendarWidget::paintCell(painter, rect, date);
            return;
        }
        painter->save();
        painter->fillRect(rect, palette().brush(QPalette::Base));
        painter->setFont(font());
        painter->setPen(offered ? QColor(0, 0, 0, 138) : QColor(0, 0, 0, 70));
        painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
        painter->restore();
    }
};

bool containsFolded(const QString &text, const QString &query)
{
    return text.toLower().contains(query.toLower());
}

} // namespace

TagInputWidget::TagInputWidget(const QStringList &choices, const QStringList &selected,
                               std::function<void(const QStringList &)> onTagsChanged, QWidget *parent)
    : QWidget(parent), m_available(choices), m_onTagsChanged(std::move(onTagsChanged))
{
    setObjectName(QStringLiteral("TagInputWidget"));
    if (!choices.isEmpty()) {
        qsizetype longest = 0;
        for (const QString &c : choices)
            longest = std::max(longest, c.size());
        m_optionsWidth = int(18 * longest);
    }
    if (!selected.isEmpty()) {
        m_tags = selected;
        for (const QString &t : m_tags)
            m_available.removeOne(t);
    }

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(0);
    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("tagChips"));
    new FlowLayout(m_chips, 8, 4);
    col->addWidget(m_chips);
    col->addSpacing(30);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("tagField"));
    m_field->setPlaceholderText(QStringLiteral("Digite para pesquisar"));
    m_field->setFont(ViewStyle::font(16));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { border: none; border-bottom: 1px solid rgba(0,0,0,97);"
                                          " padding: 6px 0px; background: transparent; }"
                                          "QLineEdit:focus { border-bottom: 2px solid %1; padding-bottom: 5px; }")
                               .arg(AppTheme::primary.name()));
    row->addWidget(m_field, 1);
    // Focusing the input focuses its field, so a dialog that opens on it takes typing at once.
    setFocusProxy(m_field);
    m_add = new QPushButton(this);
    m_add->setObjectName(QStringLiteral("addTagButton"));
    m_add->setAutoDefault(false);
    m_add->setFixedSize(40, 40);
    m_add->setIcon(materialIcon(MaterialSymbol::add, 24, Qt::white));
    m_add->setIconSize(QSize(24, 24));
    m_add->setCursor(Qt::PointingHandCursor);
    m_add->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 5px; }")
                             .arg(ViewStyle::darkBlue.name()));
    row->addWidget(m_add);
    col->addLayout(row);
    col->addStretch(1);

    // The list is as wide as the field it completes: the longest choice's width can exceed the dialog.
    m_box = new SuggestionBox(
        m_field, [this] { return suggestions(); }, [this] { return m_field->width(); },
        [this](const QString &tag) {
            if (!m_tags.contains(tag))
                addTag(tag);
        },
        this);
    connect(m_field, &QLineEdit::textChanged, this, [this] { m_box->refresh(); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { submitTyped(); });
    connect(m_add, &QPushButton::clicked, this, [this] { submitTyped(); });
    rebuildChips();
}

QStringList suggestionsContaining(const QStringList &list, const QString &typed)
{
    if (typed.isEmpty())
        return {};
    QStringList out;
    for (const QString &c : list)
        if (containsFolded(c, typed))
            out << c;
    return out;
}

QStringList TagInputWidget::suggestions() const
{
    return suggestionsContaining(m_available, m_field->text());
}

void TagInputWidget::submitTyped()
{
    const QString text = m_field->text();
    if (text.isEmpty() || m_tags.contains(text))
        return;
    addTag(text);
    m_field->setFocus();
}

void TagInputWidget::addTag(const QString &tag)
{
    m_tags << tag;
    if (m_onTagsChanged)
        m_onTagsChanged(m_tags);
    m_available.removeOne(tag);
    m_field->clear();
    rebuildChips();
    m_box->refresh();
}

void TagInputWidget::removeTag(const QString &tag)
{
    m_tags.removeOne(tag);
    if (m_onTagsChanged)
        m_onTagsChanged(m_tags);
    // A typed tag that never was a choice is offered from now on too.
    m_available << tag;
    rebuildChips();
    m_box->refresh();
}

void TagInputWidget::rebuildChips()
{
    QLayout *flow = m_chips->layout();
    while (QLayoutItem *item = flow->takeAt(0)) {
        // The chip whose delete mark was clicked is still delivering that click: take it out now,
        // delete it once the click is over.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    for (const QString &tag : std::as_const(m_tags)) {
        auto *chip = new QFrame(m_chips);
        chip->setObjectName(QStringLiteral("tagChip"));
        chip->setStyleSheet(QStringLiteral("#tagChip { background: %1; border-radius: 16px; }").arg(ViewStyle::grey300.name()));
        // A tag longer than the line ends in "…" and keeps its delete mark; the whole of it is here.
        chip->setToolTip(tag);
        auto *h = new QHBoxLayout(chip);
        h->setContentsMargins(12, 4, 6, 4);
        h->setSpacing(4);
        auto *label = new ElidedLine(tag, chip);
        label->setObjectName(QStringLiteral("tagText"));
        label->setFont(ViewStyle::font(14));
        h->addWidget(label);
        auto *del = new QToolButton(chip);
        del->setObjectName(QStringLiteral("tagDelete"));
        del->setIcon(materialIcon(0xE5C9 /* cancel */, 18, QColor(0, 0, 0, 138)));
        del->setIconSize(QSize(18, 18));
        del->setAutoRaise(true);
        del->setCursor(Qt::PointingHandCursor);
        del->setToolTip(QStringLiteral("Remover"));
        connect(del, &QToolButton::clicked, this, [this, tag] { removeTag(tag); });
        h->addWidget(del);
        flow->addWidget(chip);
    }
    m_chips->updateGeometry();
}

SuggestionBox::SuggestionBox(QLineEdit *field, std::function<QStringList()> source, std::function<int()> width,
                             std::function<void(const QString &)> onPicked, QObject *parent)
    : QObject(parent), m_field(field), m_source(std::move(source)), m_width(std::move(width)),
      m_onPicked(std::move(onPicked))
{
    field->installEventFilter(this);
    if (field->isVisible())
        watchAncestors();
}

SuggestionBox::~SuggestionBox()
{
    // The list belongs to the view it lies over, which may be taking its children down right now.
    if (m_box) {
        m_box->hide();
        m_box->deleteLater();
    }
}

void SuggestionBox::hide()
{
    if (m_box)
        m_box->hide();
}

void SuggestionBox::refresh()
{
    const QStringList shown = m_field && m_field->isVisible() ? m_source() : QStringList();
    if (shown.isEmpty()) {
        hide();
        return;
    }
    if (!m_box) {
        // A view over the window's content, not a window of its own: a click beside it reaches what
        // it clicks, and the keyboard stays with the field, whatever the window system does with
        // windows that pop up.
        m_box = new QListWidget(overlayHost(m_field));
        m_box->setObjectName(QStringLiteral("suggestionBox"));
        m_box->setFocusPolicy(Qt::NoFocus);
        // A press on the list is a press on the field: the focus stays there, and no view around
        // the list (the dialog's barrier) takes it, which would close the list before the click.
        m_box->setFocusProxy(m_field);
        m_box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_box->setFont(ViewStyle::font(16));
        // The keyboard's current suggestion shows as selected; the list itself never takes focus.
        m_box->setSelectionMode(QAbstractItemView::SingleSelection);
        m_box->setCursor(Qt::PointingHandCursor);
        m_box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // As wide as the field: a long suggestion takes a second line of its row, and its end, when
        // even that is short, gives way to "…" (the whole text is the row's tooltip).
        m_box->setWordWrap(true);
        m_box->setTextElideMode(Qt::ElideRight);
        m_box->setFrameShape(QFrame::NoFrame);
        m_box->setStyleSheet(QStringLiteral("QListWidget { background: white; border: 1px solid rgba(0,0,0,40); }"
                                            "QListWidget::item { padding-left: 16px; }"
                                            "QListWidget::item:hover { background: rgba(0,0,0,10); }"
                                            "QListWidget::item:selected { background: rgba(0,0,0,24); color: black; }"));
        connect(m_box, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
            const QString picked = item->text();
            // What the pick does may refill the list, which must not happen inside its own click.
            QMetaObject::invokeMethod(
                this, [this, picked] { m_onPicked(picked); }, Qt::QueuedConnection);
        });
    }
    m_box->clear();
    for (const QString &s : shown) {
        auto *item = new QListWidgetItem(s, m_box);
        item->setSizeHint(QSize(1, 50));
        item->setToolTip(s);
    }
    place();
    m_box->show();
    m_box->raise();
}

QWidget *SuggestionBox::overlayHost(QWidget *field)
{
    // The outermost view inside the window: over a dialog that is its barrier, which spans the
    // window and holds the dialog, so the list stands above the dialog and is cut by no edge of it.
    QWidget *host = field;
    while (host->parentWidget() && !host->parentWidget()->isWindow())
        host = host->parentWidget();
    return host;
}

void SuggestionBox::place()
{
    if (!m_box || !m_field)
        return;
    QWidget *host = m_box->parentWidget();
    const QPoint below = m_field->mapTo(host, QPoint(0, m_field->height()));
    const QPoint above = m_field->mapTo(host, QPoint(0, 0));
    // Sideways the list stays within the view that holds the field (the dialog's card over the
    // barrier), so it never reaches past the dialog's right edge.
    QWidget *frame = m_field;
    while (frame->parentWidget() && frame->parentWidget() != host)
        frame = frame->parentWidget();
    const int rightEdge = frame->parentWidget() == host && frame != m_field ? frame->geometry().right() + 1 : host->width();
    const int width = std::max(50, std::min(m_width(), rightEdge - below.x()));
    const int wanted = 50 * m_box->count() + 2;
    const int roomBelow = host->height() - below.y();
    const int roomAbove = above.y();
    // Below the field; above it only when the window has no room below and more room above.
    if (wanted <= roomBelow || roomBelow >= roomAbove) {
        m_box->setGeometry(below.x(), below.y(), width, std::min(wanted, std::max(50, roomBelow)));
    } else {
        const int height = std::min(wanted, std::max(50, roomAbove));
        m_box->setGeometry(above.x(), above.y() - height, width, height);
    }
}

void SuggestionBox::watchAncestors()
{
    // Every view around the field may move it on screen.
    for (QWidget *w = m_field ? m_field->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (!m_watched.contains(w)) {
            m_watched << w;
            w->installEventFilter(this);
        }
        if (w->isWindow())
            break;
    }
}

bool SuggestionBox::handleKey(QKeyEvent *event)
{
    const int count = m_box->count();
    const int current = m_box->currentRow();
    switch (event->key()) {
    case Qt::Key_Escape:
        // The open list closes first: Escape must not leave the form with what was typed.
        hide();
        return true;
    case Qt::Key_Down:
        m_box->setCurrentRow(current + 1 < count ? current + 1 : 0);
        return true;
    case Qt::Key_Up:
        m_box->setCurrentRow(current > 0 ? current - 1 : count - 1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current < 0)
            return false;
        // A suggestion taken with the keyboard only sets the text.
        m_field->setText(m_box->item(current)->text());
        hide();
        return true;
    default:
        return false;
    }
}

bool SuggestionBox::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize) {
        // The field, the dialog or the window moved: the pop-up follows.
        if (m_box && m_box->isVisible())
            place();
    } else if (watched == m_field && type == QEvent::KeyPress && m_box && m_box->isVisible()) {
        if (handleKey(static_cast<QKeyEvent *>(event)))
            return true;
    } else if (watched == m_field && (type == QEvent::FocusOut || type == QEvent::Hide)) {
        hide();
    } else if (watched == m_field && type == QEvent::FocusIn) {
        refresh();
    } else if (watched == m_field && type == QEvent::Show) {
        watchAncestors();
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// The column both option lists share: a padded search field above the list of options.
QVBoxLayout *laySearchAndList(QWidget *owner, QLineEdit *&search, QListWidget *&list)
{
    auto *col = new QVBoxLayout(owner);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto *searchHolder = new QWidget(owner);
    auto *sh = new QVBoxLayout(searchHolder);
    sh->setContentsMargins(8, 8, 8, 8);
    search = makeSearchField(searchHolder);
    sh->addWidget(search);
    // Focusing the list focuses its search, so a dialog that opens on it takes typing at once.
    owner->setFocusProxy(search);
    col->addWidget(searchHolder);
    list = makeOptionList(owner);
    return col;
}

} // namespace

FilterOptionList::FilterOptionList(const QStringList &options, std::function<void(const QString &)> onOptionPicked,
                                   QWidget *parent)
    : QWidget(parent), m_options(options), m_shown(options), m_onOptionPicked(std::move(onOptionPicked))
{
    setObjectName(QStringLiteral("FilterOptionList"));
    QVBoxLayout *col = laySearchAndList(this, m_search, m_list);
    m_list->setFixedHeight(200);
    col->addWidget(m_list);
    connect(m_search, &QLineEdit::textChanged, this, [this] { filtrarLista(); });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QString picked = item->text();
        if (m_onOptionPicked)
            m_onOptionPicked(picked);
        closeEnclosingDialog(this, QStringLiteral("Cancel"));
    });
    filtrarLista();
}

void FilterOptionList::filtrarLista()
{
    const QString query = m_search->text();
    m_shown.clear();
    for (const QString &o : std::as_const(m_options))
        if (query.isEmpty() || containsFolded(o, query))
            m_shown << o;
    m_list->clear();
    m_list->addItems(m_shown);
}

SelectOptionList::SelectOptionList(const QStringList &labels, const QStringList &ids,
                                   std::function<void(const QStringList &)> onOptionPicked, QWidget *parent)
    : QWidget(parent), m_itensLabel(labels), m_itensID(ids), m_onOptionPicked(std::move(onOptionPicked))
{
    setObjectName(QStringLiteral("SelectOptionList"));
    QVBoxLayout *col = laySearchAndList(this, m_search, m_list);
    m_list->setMinimumHeight(120);
    col->addWidget(m_list);
    col->addStretch(1);
    connect(m_search, &QLineEdit::textChanged, this, [this] { filtrarLista(); });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const int row = m_list->row(item);
        if (row < 0 || row >= m_shownLabels.size())
            return;
        const QStringList picked{m_shownIds.value(row), m_shownLabels.at(row)};
        if (m_onOptionPicked)
            m_onOptionPicked(picked);
        closeEnclosingDialog(this, QStringLiteral("Cancel"));
    });
    filtrarLista();
}

void SelectOptionList::filtrarLista()
{
    const QString query = m_search->text().toLower();
    m_shownLabels.clear();
    m_shownIds.clear();
    for (int i = 0; i < m_itensLabel.size(); ++i) {
        if (m_itensLabel.at(i).toLower().contains(query)) {
            m_shownLabels << m_itensLabel.at(i);
            m_shownIds << m_itensID.value(i);
        }
    }
    m_list->clear();
    m_list->addItems(m_shownLabels);
}

void SelectOptionList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The list takes 0.8 of the height the view is given.
    const int wanted = std::max(120, int(height() * 0.8));
    if (m_list->maximumHeight() != wanted)
        m_list->setMaximumHeight(wanted);
}

QDate datePickerFirstDay()
{
    return QDate(1999, 1, 1);
}

qv::Future<QDateTime> openDatePicker(QWidget *context, const QDate &initialDate)
{
    const QDate first = datePickerFirstDay();
    const QDate last = qv::Clock::now().date();
    auto *dialog = new CardDialog(context, true);
    dialog->setObjectName(QStringLiteral("datePickerDialog"));
    dialog->setCornerRadius(10);
    dialog->setIntrinsicWidthBounds(330, 420);
    auto *col = new QVBoxLayout(dialog->body());
    col->setContentsMargins(0, 0, 0, 8);
    col->setSpacing(0);

    auto *header = new QWidget(dialog->body());
    header->setAutoFillBackground(true);
    QPalette hp = header->palette();
    hp.setColor(QPalette::Window, AppTheme::primary);
    header->setPalette(hp);
    auto *hl = new QVBoxLayout(header);
    hl->setContentsMargins(24, 16, 24, 16);
    auto *caption = new QLabel(QStringLiteral("Selecionar data"), header);
    caption->setFont(ViewStyle::font(12, QFont::Medium));
    caption->setStyleSheet(QStringLiteral("color: rgba(255,255,255,200);"));
    auto *chosen = new QLabel(header);
    chosen->setObjectName(QStringLiteral("chosenDate"));
    chosen->setFont(ViewStyle::font(28));
    chosen->setStyleSheet(QStringLiteral("color: white;"));
    hl->addWidget(caption);
    hl->addWidget(chosen);
    col->addWidget(header);

    auto *calendar = new RangeCalendar(dialog->body());
    calendar->setObjectName(QStringLiteral("calendar"));
    calendar->setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(std::clamp(initialDate.isValid() ? initialDate : last, first, last));
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    col->addWidget(calendar);
    // The bar above the days is the header's colour, with white on it in every state: the style's
    // own hover and press panels are light and would hide white arrows and texts, and its disabled
    // arrow looks like an enabled one. Under the pointer and pressed a button gets a lighter shade
    // of the bar; an arrow with no month to go to stays, faint.
    QPalette barPalette = calendar->palette();
    barPalette.setColor(QPalette::Highlight, AppTheme::primary);
    barPalette.setColor(QPalette::HighlightedText, Qt::white);
    calendar->setPalette(barPalette);
    if (auto *bar = calendar->findChild<QWidget *>(QStringLiteral("qt_calendar_navigationbar"))) {
        for (QToolButton *b : bar->findChildren<QToolButton *>())
            b->setStyleSheet(QStringLiteral("QToolButton { color: white; background: transparent; border: none;"
                                            " border-radius: 4px; padding: 2px 6px; }"
                                            "QToolButton:hover { background: rgba(255, 255, 255, 46); }"
                                            "QToolButton:pressed { background: rgba(255, 255, 255, 92); }"
                                            "QToolButton::menu-indicator { image: none; width: 0px; }"));
    }
    for (const auto &[name, glyph] : {std::pair{"qt_calendar_prevmonth", MaterialSymbol::navigateBefore},
                                      std::pair{"qt_calendar_nextmonth", MaterialSymbol::navigateNext}}) {
        if (auto *b = calendar->findChild<QToolButton *>(QLatin1String(name))) {
            QIcon icon = materialIcon(glyph, 24, Qt::white);
            icon.addPixmap(materialPixmap(glyph, 24, QColor(255, 255, 255, 170)), QIcon::Disabled);
            b->setIcon(icon);
            b->setIconSize(QSize(24, 24));
        }
    }
    auto showChosen = [chosen, calendar] { chosen->setText(calendar->selectedDate().toString(QStringLiteral("dd/MM/yyyy"))); };
    showChosen();
    QObject::connect(calendar, &QCalendarWidget::selectionChanged, chosen, showChosen);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 8, 8, 0);
    buttons->addStretch(1);
    auto textButton = [dialog](const QString &label, const QString &name) {
        auto *b = new QPushButton(label, dialog->body());
        b->setObjectName(name);
        b->setAutoDefault(false);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setFont(ViewStyle::font(14, QFont::Medium));
        b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 8px 12px; background: transparent; }")
                             .arg(AppTheme::primary.name()));
        return b;
    };
    QPushButton *cancel = textButton(QStringLiteral("Cancelar"), QStringLiteral("cancelDate"));
    QPushButton *ok = textButton(QStringLiteral("OK"), QStringLiteral("confirmDate"));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    col->addLayout(buttons);

    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->closeWith(QVariant()); });
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, calendar] { dialog->closeWith(calendar->selectedDate()); });
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, [dialog](QDate d) { dialog->closeWith(d); });

    return dialog->openModal().map([first](const QVariant &result) {
        const QDate day = result.typeId() == QMetaType::QDate ? result.toDate() : first;
        return QDateTime(day.isValid() ? day : first, QTime(0, 0), qv::Clock::localZone());
    });
}
