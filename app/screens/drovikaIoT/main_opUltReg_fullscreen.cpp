/*
 * Runs a full-screen monitoring page: a map on the left, equipment cards in groups beside it, and
 * a feed of entries at the right. Bundles from the stream reach onBundle(), which stores them,
 * derives the fences and the groups, and calls build(); build() redraws menus, cards, feed and map
 * from the stored state. Taps, menu choices and map events change that same state and end in
 * build() too. It does not regroup the rows, so formatListEquipament() must run before it whenever
 * the bundle or the grouping mode changes. The filter dialog reports through a callback, not
 * through its closing result.
 */
#include "screens/drovikaIoT/main_opUltReg_fullscreen.h"

#include "components/app_theme.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_pickers.h"
#include "functions/app_host.h"
#include "functions/database_read_default.h"
#include "functions/drovikaIoTFunctions/fun_main_opLinhaTempo.h"
#include "functions/filter_messages.h"
#include "functions/utils_functions_geo.h"
#include "main.h"
#include "screens/main_home_filter_dialogs.h"

#include <qv/clock.h>
#include <qv/host.h>

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace {

const QColor kNavy(0x01, 0x0B, 0x40);
const QColor kSelectedOutline(0x00, 0x1D, 0xB8);
const QColor kRed(0xF4, 0x43, 0x36);
const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kGreen(0x4C, 0xAF, 0x50);
constexpr int kCardHeight = 100;
constexpr int kCardsPerRow = 5;

// The numbers start past Qt::UserRole so that they cannot collide with Qt's own roles. buildFeed()
// writes them and FeedDelegate::paint() reads them, so a new role needs both sides.
enum FeedRole { TitleRole = Qt::UserRole + 1, LineRole, TimeRole, AlertRole, OverdueRole };

// Tints without a case of their own take the translucent black, and so would an enumerator added
// later, without a build error.
QColor tintColour(EfficiencyTint tint)
{
    switch (tint) {
    case EfficiencyTint::Red: return kRed;
    case EfficiencyTint::Green: return kGreen;
    case EfficiencyTint::Orange: return kOrange;
    default: return QColor(0, 0, 0, 115); // black at 45 %
    }
}

QToolButton *headerButton(char32_t glyph, const QString &tip, const QString &name, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setIcon(materialIcon(glyph, 24, kNavy));
    b->setIconSize(QSize(24, 24));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(40, 40);
    return b;
}

// A feed entry: the bold first line, the second line under it, the time or the warning at the right.
class FeedDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height is the same for each row, which setUniformItemSizes(true) on the feed relies on:
    // the list may measure one item and apply the result to the rest.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(option.rect.width(), 52);
    }

    // The base class is not called, so neither its hover or selection background nor the
    // DisplayRole text is drawn; what shows comes from the roles of FeedRole.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The painter is shared between the rows, so font, pen and render hints are put back by
        // restore() at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect.adjusted(8, 4, -8, -4);
        p->setPen(QColor(0xE0, 0xE0, 0xE0));
        // The separator uses the uninset rectangle and so runs the full width of the row, while
        // the texts keep 8 pixels from each side.
        p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        const bool alert = index.data(AlertRole).toBool();
        // The warning glyph needs less room than a time text, and the texts gain the difference.
        // In a row 300 wide, r is 284 wide, which leaves 254 for the texts beside a warning and
        // 236 beside a time.
        const int sideWidth = alert ? 26 : 44;
        const QRect text(r.left(), r.top(), r.width() - sideWidth - 4, r.height());
        QFont bold = option.font;
        bold.setBold(true);
        p->setFont(bold);
        p->setPen(kNavy);
        // The elision measures with the same bold font that draws the text; measuring with the
        // normal font would let long titles run past the box.
        p->drawText(QRect(text.left(), text.top(), text.width(), text.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(bold).elidedText(index.data(TitleRole).toString(), Qt::ElideRight, text.width()));
        QFont small = option.font;
        small.setPixelSize(11);
        p->setFont(small);
        p->setPen(QColor(0x61, 0x61, 0x61));
        // The second line starts at the middle of the inset area. For a row 52 high starting at y
        // 0, the first line has its box from 4 and the second from 25, each 22 high.
        p->drawText(QRect(text.left(), text.center().y(), text.width(), text.height() / 2),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(small).elidedText(index.data(LineRole).toString(), Qt::ElideRight, text.width()));
        const QRect side(r.right() - sideWidth, r.top(), sideWidth, r.height());
        if (alert) {
            p->setFont(AppTheme::iconFont(22));
            // OverdueRole matters just for alerts: an overdue one is red, the others are orange.
            p->setPen(index.data(OverdueRole).toBool() ? kRed : kOrange);
            p->drawText(side, Qt::AlignCenter, materialGlyph(MaterialSymbol::warning));
        } else {
            p->setFont(option.font);
            p->setPen(kNavy);
            p->drawText(side, Qt::AlignRight | Qt::AlignVCenter, index.data(TimeRole).toString());
        }
        p->restore();
    }
};

} // namespace

// --- card

CentreCard::CentreCard(const DisplayRow &row, const CentreCardLook &look, bool selected,
                       const EquipmentTypeSynonyms &synonyms, QWidget *parent)
    : QFrame(parent), m_row(row), m_look(look), m_selected(selected)
{
    // The icon is prepared here once and kept in m_icon, so a repaint only has to draw it. A
    // change of type or tint therefore needs a new card, which is what each buildGroups() makes.
    setObjectName(QStringLiteral("centreCard"));
    setFixedHeight(kCardHeight);
    setMinimumWidth(60);
    setCursor(Qt::PointingHandCursor);
    setToolTip(look.identification);
    // With no type text, m_icon stays null and paintEvent() leaves the icon area empty. A type
    // text that leads to no usable picture gets the front loader glyph instead.
    if (!look.typeText.isEmpty()) {
        const QString slug = parseStandardTypeEqui(synonyms, look.typeText);
        // An empty slug skips the asset lookup, which would otherwise ask for a file named just
        // ".svg".
        const QByteArray svg = slug.isEmpty() ? QByteArray()
                                              : cachedAsset(QStringLiteral("images/equip_icon/") + slug + QStringLiteral(".svg"));
        // The 40-pixel icon drawn 1.2 times larger.
        m_icon = svg.isEmpty() ? QImage() : SvgImageView::render(svg, QSize(48, 48), tintColour(look.tint), devicePixelRatioF());
        // This one test covers three cases: no slug for the type, no asset for the slug, and an
        // SVG that rendered to nothing.
        if (m_icon.isNull()) {
            m_icon = materialPixmap(MaterialSymbol::frontLoader, 40, tintColour(look.tint)).toImage();
        }
    }
}

// The vertical positions are fixed offsets that fit kCardHeight: the box is 100 - 3 - 5 = 92 high,
// with the icon at 6 to 50, the identification at 52 to 70 and the operation at 70 to 86. Changing
// the height means moving these too.
void CentreCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The opacity holds for the rest of the painting, so shadow, badges, icon and texts fade
    // together.
    p.setOpacity(m_look.opacity);
    const QRectF box = QRectF(rect()).adjusted(4, 3, -4, -5);
    // The elevation as a soft shadow under the card: deeper cards cast a wider one.
    for (int i = m_look.elevation; i > 0; --i) {
        // Each pass adds one faint layer, the largest first, so the shade grows darker towards the
        // card. With elevation 4 the outermost layer reaches 1.6 pixels past the sides and 2.4
        // below; with 0 there is no shadow.
        QColor shade(0, 0, 0, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRoundedRect(box.adjusted(-i * 0.4, -i * 0.2, i * 0.4, i * 0.6), 10 + i * 0.3, 10 + i * 0.3);
    }
    p.setBrush(Qt::white);
    p.setPen(m_selected ? QPen(kSelectedOutline, 2) : Qt::NoPen);
    p.drawRoundedRect(box, 10, 10);

    // Badges in the top right corner: the running engine, then the preventive to its left.
    double badgeRight = box.right() - 6;
    p.setFont(AppTheme::iconFont(16));
    // The power badge takes the corner and moves the next one 30 pixels left, its own 16 plus a
    // gap of 14. When the engine is not running, the wrench takes the corner itself.
    if (m_look.running) {
        p.setPen(kGreen);
        p.drawText(QRectF(badgeRight - 16, box.top() + 5, 16, 16), Qt::AlignCenter, materialGlyph(MaterialSymbol::powerSettingsNew));
        badgeRight -= 16 + 14;
    }
    if (m_look.maintenance != MaintenanceBadge::None) {
        p.setPen(m_look.maintenance == MaintenanceBadge::Overdue ? kRed : kOrange);
        p.drawText(QRectF(badgeRight - 16, box.top() + 5, 16, 16), Qt::AlignCenter, materialGlyph(MaterialSymbol::wrench));
    }

    if (!m_icon.isNull()) {
        // The image size counts device pixels; divided by the ratio it becomes logical, so 96
        // pixels at ratio 2 count as 48. Both kinds of icon are then fitted into 44 by 44 with
        // their proportions kept.
        const QSizeF iconSize = QSizeF(m_icon.size()) / m_icon.devicePixelRatio();
        const QSizeF drawn = iconSize.scaled(QSizeF(44, 44), Qt::KeepAspectRatio);
        p.drawImage(QRectF(box.center().x() - drawn.width() / 2, box.top() + 6, drawn.width(), drawn.height()), m_icon);
    }
    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(12);
    p.setFont(bold);
    p.setPen(kNavy);
    const QRectF idBox(box.left() + 6, box.top() + 52, box.width() - 12, 18);
    // One line, faded out at the right when too long.
    const QFontMetricsF metrics(bold);
    // A text that fits is centred. A longer one is aligned left so that its beginning stays
    // readable and the fade falls on its end.
    if (metrics.horizontalAdvance(m_look.identification) <= idBox.width()) {
        p.drawText(idBox, Qt::AlignHCenter | Qt::AlignVCenter, m_look.identification);
    } else {
        // The gradient is set in the painter's coordinates, so it must follow idBox: solid up to
        // 24 pixels before the right edge, then down to the same navy with zero alpha, which keeps
        // the hue while it fades.
        QLinearGradient fade(idBox.right() - 24, 0, idBox.right(), 0);
        fade.setColorAt(0, kNavy);
        fade.setColorAt(1, QColor(kNavy.red(), kNavy.green(), kNavy.blue(), 0));
        p.setPen(QPen(QBrush(fade), 1));
        p.drawText(idBox, Qt::AlignLeft | Qt::AlignVCenter, m_look.identification);
    }
    QFont small = font();
    small.setPixelSize(11);
    const QRectF opBox(box.left() + 6, box.top() + 70, box.width() - 12, 16);
    // The operation value is optional and is dereferenced only in the other branch; a card without
    // one shows the grey placeholder.
    if (!m_look.operation) {
        p.setFont(small);
        p.setPen(QColor(0xBD, 0xBD, 0xBD));
        p.drawText(opBox, Qt::AlignCenter, QStringLiteral("--:--"));
    } else {
        QFont value = small;
        value.setPixelSize(12);
        const QString label = QStringLiteral(" Oper.");
        // The two parts have different font sizes, so each is measured in its own and the pair is
        // centred as a whole. With 30 for the value and 28 for the label, both share a box 58
        // wide: the value fills its left end and the label its right, without overlap.
        const double w = QFontMetricsF(value).horizontalAdvance(*m_look.operation) + QFontMetricsF(small).horizontalAdvance(label);
        const double left = opBox.center().x() - w / 2;
        p.setFont(value);
        p.setPen(kNavy);
        p.drawText(QRectF(left, opBox.top(), w, opBox.height()), Qt::AlignLeft | Qt::AlignVCenter, *m_look.operation);
        p.setFont(small);
        p.setPen(QColor(0x9E, 0x9E, 0x9E));
        p.drawText(QRectF(left, opBox.top(), w, opBox.height()), Qt::AlignRight | Qt::AlignVCenter, label);
    }
}

void CentreCard::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the card and released outside counts as no tap. The tap may
    // rebuild the groups and retire this very card; buildGroups() uses deleteLater(), so the
    // object still exists for the base call below.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
    QFrame::mouseReleaseEvent(event);
}

// --- filter dialog

FullscreenFilterDialog::FullscreenFilterDialog(const QString &type, const FilterSpec &spec, int filterNumber,
                                               std::function<void(const qv::ValueList &)> send, QWidget *context)
    : CardDialog(context), m_type(type), m_filterNumber(filterNumber), m_send(std::move(send))
{
    setObjectName(QStringLiteral("fullscreenFilterDialog"));
    QVBoxLayout *column = filterDialogColumn(this, spec.name);

    // The date kind is matched as part of the type string, the list kind as the whole of it.
    // Whichever field is not made stays null, and confirm() and updateApply() decide by testing
    // m_date.
    if (type.contains(FilterKind::DateInterval)) {
        m_date = new QLineEdit(body());
        m_date->setObjectName(QStringLiteral("startDateField"));
        // The field cannot be typed into; after the opening value its text comes from pickDate(),
        // which eventFilter() starts on a left click.
        m_date->setReadOnly(true);
        m_date->setPlaceholderText(QStringLiteral("Selecione a data inicial"));
        m_date->setMinimumHeight(44);
        m_date->setCursor(Qt::PointingHandCursor);
        m_date->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #9E9E9E; border-radius: 4px; padding: 0 10px; }"));
        m_date->installEventFilter(this);
        const qv::Value &start = spec.filtered.value(QStringLiteral("start"));
        if (!spec.filtered.isEmpty() && start.isNumber())
            m_date->setText(filterDateText(start.toInt()));
        // Connected after the opening text is set, because m_apply does not exist yet at that
        // point; the updateApply() at the end of the constructor covers the initial state.
        connect(m_date, &QLineEdit::textChanged, this, &FullscreenFilterDialog::updateApply);
        column->addWidget(m_date);
    } else if (type == FilterKind::List) {
        for (const qv::Value &item : spec.filtered.value(QStringLiteral("list")).toList())
            m_chosen.append(item.toString());
        // The callback keeps m_chosen equal to the tags on display, so confirm() reads the member
        // and need not ask the widget.
        m_tags = new TagInputWidget(spec.list, m_chosen, [this](const QStringList &tags) { m_chosen = tags; }, body());
        m_tags->setObjectName(QStringLiteral("filterTagInput"));
        column->addWidget(m_tags);
        // The dialog opens with the keyboard in the tag field.
        setFocusProxy(m_tags);
    }

    auto *actions = new QHBoxLayout;
    QPushButton *leave = filterDialogButton(QStringLiteral("Sair"), QStringLiteral("filterLeave"), false, body());
    actions->addWidget(leave);
    actions->addStretch(1);
    connect(leave, &QPushButton::clicked, this, [this] { closeWith(QStringLiteral("Cancel")); });
    // An option filter gets no apply button, so m_apply stays null, which updateApply() allows
    // for.
    if (type != FilterKind::Option) {
        m_apply = filterDialogButton(QStringLiteral("Filtrar"), QStringLiteral("filterApply"), true, body());
        actions->addWidget(m_apply);
        connect(m_apply, &QPushButton::clicked, this, &FullscreenFilterDialog::confirm);
    }
    column->addLayout(actions);
    updateApply();
}

void FullscreenFilterDialog::updateApply()
{
    // A period needs a day before it can be sent.
    if (m_apply && m_date)
        m_apply->setEnabled(parseFilterDate(m_date->text()).isValid());
}

// The event is still passed on after the calendar has been asked for, so the field keeps its
// normal mouse handling.
bool FullscreenFilterDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_date && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        pickDate();
    return CardDialog::eventFilter(watched, event);
}

void FullscreenFilterDialog::pickDate()
{
    // The calendar answers later, so a second click could open another on top. The flag blocks
    // that until the callback clears it.
    if (m_picking)
        return;
    m_picking = true;
    // An empty or unreadable text gives an invalid date, and the calendar then opens on today.
    const QDate shown = parseFilterDate(m_date->text());
    // The dialog can be closed while the calendar is open, so the callback checks the pointer
    // before touching members.
    QPointer<FullscreenFilterDialog> self = this;
    openDatePicker(this, shown.isValid() ? shown : qv::Clock::now().date()).then(this, [self](const QDateTime &picked) {
        if (!self)
            return;
        self->m_picking = false;
        // Any day of 1999 is how the calendar says that nothing was chosen.
        if (picked.date().year() != 1999)
            self->m_date->setText(picked.date().toString(QStringLiteral("dd/MM/yyyy")));
    });
}

// The message is a list in fixed order: command, payload, filter number, type. It is sent before
// closing, and an invalid day returns early and leaves the dialog open.
void FullscreenFilterDialog::confirm()
{
    if (m_date) {
        const QDate day = parseFilterDate(m_date->text());
        if (!day.isValid())
            return;
        // One chosen day becomes an interval: the payload holds the start and the finish of that
        // same day in local time, in milliseconds.
        m_send({FilterCommand::UpdateFullscreen, qv::ValueList{localDayStartMs(day), localDayFinishMs(day)},
                m_filterNumber, m_type});
    } else if (m_type == FilterKind::List) {
        qv::ValueList tags;
        for (const QString &tag : std::as_const(m_chosen))
            tags.append(tag);
        // The tags go out as they stand; with none chosen the payload is an empty list.
        m_send({FilterCommand::UpdateFullscreen, tags, m_filterNumber, m_type});
    }
    // The result is the same word that the leave button gives, so a caller cannot tell from it
    // whether a filter was sent; the callback tells.
    closeWith(QStringLiteral("Cancel"));
}

// --- centre

const QString MainOperacaoUltimoRegistroFullscreen::kTitle = QStringLiteral("Central de Monitoramento Operacional");

MainOperacaoUltimoRegistroFullscreen::MainOperacaoUltimoRegistroFullscreen(FullscreenCentreFields fields,
                                                                           QWidget *parent, TileProvider *tiles)
    : QWidget(parent), m_fields(std::move(fields)), m_tiles(tiles)
{
    setObjectName(QStringLiteral("MainOperacaoUltimoRegistroFullscreen"));
    // Later code dereferences the filter table without a test, so this default guarantees that
    // there is one. The pointer is shared, so each build() sees what its other holders changed in
    // the table.
    if (!m_fields.filter)
        m_fields.filter = std::make_shared<FilterTable>(PageFilterTables::latestRecords(todayPeriod()));
    setAutoFillBackground(true);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *mapPane = new QWidget(this);
    mapPane->setObjectName(QStringLiteral("centreMapPane"));
    m_mapColumn = new QVBoxLayout(mapPane);
    m_mapColumn->setContentsMargins(0, 0, 0, 0);
    // The stretch fills the pane until the first bundle arrives, when build() inserts the map
    // above it.
    m_mapColumn->addStretch(1);
    row->addWidget(mapPane, 49);

    auto divider = [this](int stretch, QBoxLayout *into) {
        auto *line = new QFrame(this);
        line->setMinimumWidth(1);
        line->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
        into->addWidget(line, stretch);
    };
    divider(1, row);

    auto *right = new QWidget(this);
    auto *rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 5);
    rightColumn->setSpacing(0);
    auto *header = new QWidget(right);
    header->setFixedHeight(50);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 0, 8, 0);
    auto *title = new QLabel(kTitle, header);
    title->setObjectName(QStringLiteral("centreTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSize(18);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    headerRow->addWidget(title, 1);
    m_filterButton = headerButton(MaterialSymbol::filterAlt, QStringLiteral("Selecione o filtro."),
                                  QStringLiteral("centreFilterButton"), header);
    m_groupingButton = headerButton(MaterialSymbol::gridView, QStringLiteral("Selecione a visualização com agrupamentos."),
                                    QStringLiteral("centreGroupingButton"), header);
    m_exitButton = headerButton(MaterialSymbol::fullscreenExit, QString(), QStringLiteral("centreExitButton"), header);
    // With InstantPopup a plain click opens the menu. The exit button has no menu and is left out;
    // its click goes to leave().
    for (QToolButton *b : {m_filterButton, m_groupingButton})
        b->setPopupMode(QToolButton::InstantPopup);
    for (QToolButton *b : {m_filterButton, m_groupingButton, m_exitButton})
        headerRow->addWidget(b);
    rightColumn->addWidget(header);

    auto *lists = new QHBoxLayout;
    lists->setSpacing(0);
    auto *scroll = new QScrollArea(right);
    scroll->setObjectName(QStringLiteral("centreGroups"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_groupsBody = new QWidget(scroll);
    // buildGroups() fetches this layout back with a static_cast to QVBoxLayout, so it must remain
    // of that type.
    new QVBoxLayout(m_groupsBody);
    scroll->setWidget(m_groupsBody);
    // The stretches add up to 100 across the page: 49 for the map, 1 for the divider and 50 for
    // this side, which splits into 34 for the cards, 1 for a divider and 15 for the feed.
    lists->addWidget(scroll, 34);
    divider(1, lists);
    m_feed = new QListWidget(right);
    m_feed->setObjectName(QStringLiteral("centreFeed"));
    m_feed->setFrameShape(QFrame::NoFrame);
    m_feed->setItemDelegate(new FeedDelegate(m_feed));
    m_feed->setSelectionMode(QAbstractItemView::NoSelection);
    m_feed->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_feed->setUniformItemSizes(true);
    lists->addWidget(m_feed, 15);
    rightColumn->addLayout(lists, 1);
    row->addWidget(right, 50);

    auto *grouping = new QMenu(m_groupingButton);
    grouping->setObjectName(QStringLiteral("centreGroupingMenu"));
    const QStringList texts = CentreGrouping::menuTexts();
    // The position in menuTexts() is the grouping mode itself, so the order of the texts must
    // agree with what the free formatListEquipament() makes of the number.
    for (int mode = 0; mode < texts.size(); ++mode) {
        QAction *action = grouping->addAction(texts.at(mode));
        action->setCheckable(true);
        action->setData(mode);
        // A click flips the check mark of a checkable action by itself; the build() that follows
        // sets all marks again from m_groupingMode, so choosing the current mode keeps it checked.
        connect(action, &QAction::triggered, this, [this, mode] { setGroupingMode(mode); });
    }
    m_groupingButton->setMenu(grouping);
    // The menu starts empty and is filled by buildFilterMenu(). It must exist before the first
    // build(), which uses it without a test.
    m_filterButton->setMenu(new QMenu(m_filterButton));
    m_filterButton->menu()->setObjectName(QStringLiteral("centreFilterMenu"));

    connect(m_exitButton, &QToolButton::clicked, this, &MainOperacaoUltimoRegistroFullscreen::leave);

    setFullScreen(true);
    // Listening starts after the widgets and menus exist, because a bundle leads straight to
    // build(), which uses them.
    m_subscription = m_fields.bundleStream.listen(this, [this](const FullscreenBundle &bundle) { onBundle(bundle); });
    build();
}

MainOperacaoUltimoRegistroFullscreen::~MainOperacaoUltimoRegistroFullscreen()
{
    // Listening ends first, so no bundle can reach onBundle() while the object is being taken
    // apart.
    m_subscription.cancel();
    // However the centre goes (its exit button, a new screen, the end of the run), the window
    // comes back from full-screen mode.
    setFullScreen(false);
}

// m_enteredFullScreen remembers whether this page made the switch. A window that was already full
// screen stays so on exit, and a second call with false, from the destructor after leave(), does
// nothing.
void MainOperacaoUltimoRegistroFullscreen::setFullScreen(bool on)
{
    auto *manager = AppHost::plugin<qv::WindowManagerPlugin>(qv::PluginNames::WindowManager);
    if (!manager)
        return;
    if (on) {
        m_enteredFullScreen = !manager->isFullScreen();
        if (m_enteredFullScreen)
            manager->setFullScreen(true);
    } else if (m_enteredFullScreen) {
        m_enteredFullScreen = false;
        // Full-screen mode may have been left by other means in the meantime, so the current state
        // is asked first.
        if (manager->isFullScreen())
            manager->setFullScreen(false);
    }
}

// The object is still used after the signal, so a slot connected to closed() must not delete it
// directly.
void MainOperacaoUltimoRegistroFullscreen::leave()
{
    setFullScreen(false);
    emit closed(QStringLiteral("Cancel"));
    if (MyApp *app = MyApp::instance())
        app->closePage(this, QStringLiteral("Cancel"));
}

void MainOperacaoUltimoRegistroFullscreen::send(const qv::ValueList &message) const
{
    if (m_fields.onFullscreenEvent)
        m_fields.onFullscreenEvent(message);
}

void MainOperacaoUltimoRegistroFullscreen::onBundle(const FullscreenBundle &bundle)
{
    // The whole bundle is kept because later steps go back to its raw data: a change of fence view
    // normalises the fences again, and a change of grouping groups the rows again.
    m_bundle = bundle;
    m_fleetEvents = bundle.fleetEvents;
    m_fences = normalizeGeoJSON(bundle.fences, m_fenceViewMode);
    formatListEquipament();
    // Built even before the page is first shown: the window may be in the middle of entering
    // full-screen mode. A closed centre has stopped listening.
    build();
}

void MainOperacaoUltimoRegistroFullscreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Part of the content depends on the clock, such as the test for today and the feed, so
    // showing the page again refreshes it.
    build();
}

void MainOperacaoUltimoRegistroFullscreen::formatListEquipament()
{
    // The leading :: picks the free function; without it the name would mean this method, which
    // takes no arguments. Before the first bundle the result comes from an empty list.
    m_groups = ::formatListEquipament(m_bundle ? m_bundle->rows : QList<DisplayRow>{}, m_groupingMode);
}

void MainOperacaoUltimoRegistroFullscreen::resetPositionMap()
{
    m_cameraPoints = centreCameraPoints(false, {}, m_bundle ? m_bundle->markers : QList<GeoLocRecord>{}, m_fences);
}

// An open detail survives the regrouping, because outline, feed and map go by m_moduleKey and not
// by the card's position.
void MainOperacaoUltimoRegistroFullscreen::setGroupingMode(int mode)
{
    m_groupingMode = mode;
    formatListEquipament();
    build();
}

QList<CentreCard *> MainOperacaoUltimoRegistroFullscreen::cards() const
{
    // The cards of the last build; those of earlier builds wait for their deferred deletion.
    QList<CentreCard *> out;
    // The pointers turn null when their cards are destroyed, and those are left out.
    for (const QPointer<CentreCard> &card : m_cards) {
        if (card)
            out.append(card);
    }
    return out;
}

void MainOperacaoUltimoRegistroFullscreen::tapCard(int groupIndex, int position)
{
    toggleDetail(groupIndex, position);
}

// One switch serves both ways: with a detail open, a tap on whichever card closes it, and the next
// tap opens the card it hits.
void MainOperacaoUltimoRegistroFullscreen::toggleDetail(int groupIndex, int position)
{
    m_detailOn = !m_detailOn;
    m_selectedGroup = groupIndex;
    m_selectedCard = position;
    if (m_detailOn) {
        // The module is looked up now, while the two indices still fit m_groups; a later bundle
        // may move the card to another place.
        m_moduleKey = moduleAt(m_groups, groupIndex, position);
        openDetail();
    } else {
        closeDetail();
    }
}

void MainOperacaoUltimoRegistroFullscreen::openDetail()
{
    // Each opening and closing takes a new number, and an answer counts only if its number is
    // still current. If read 3 is under way, closing makes it 4 and the next opening 5, so the
    // late answer to 3 is dropped.
    const int read = ++m_dayRead;
    m_trackRecords.clear();
    m_trackMarkers.clear();
    // Built at once with an empty track, so the page shows the detail without waiting for the read
    // and without the previous module's track.
    build();
    // The read covers one day, the one on which the filter period starts, even if the period is
    // longer.
    const QDate day = localDateOf(filterPeriodOf(*m_fields.filter).start);
    const QString module = m_moduleKey;
    QPointer<MainOperacaoUltimoRegistroFullscreen> self = this;
    DrovikaIoTRead()
        .getOnceLogDataByKey(module, localDayStartMs(day), localDayFinishMs(day))
        .then(
            this,
            [self, read, module](const qv::RecordMap &log) {
                if (!self || read != self->m_dayRead || !self->m_detailOn || self->m_moduleKey != module)
                    return;
                qv::RecordMap copy = log;
                QList<qv::RecordMap> records = convertMapToList(copy);
                // Sorted by DT so that the track runs in time order; the stable sort leaves
                // records with equal DT in the order they came.
                std::stable_sort(records.begin(), records.end(), [](const qv::RecordMap &a, const qv::RecordMap &b) {
                    return a.value(QStringLiteral("DT")).toInt() < b.value(QStringLiteral("DT")).toInt();
                });
                // The track is drawn from the classified points: fence exit records are no track points.
                self->m_trackMarkers = eventGenAnalisys(records, self->m_fences, true);
                self->m_trackRecords = self->m_trackMarkers;
                self->build();
                emit self->dayLoaded();
            },
            [self, read](const qv::Error &) {
                // A failed read leaves the detail open with an empty track and still signals
                // dayLoaded(), so a listener is not left waiting. An outdated read signals nothing
                // in either callback.
                if (self && read == self->m_dayRead)
                    emit self->dayLoaded();
            });
}

// Expects m_detailOn to be false already, as toggleDetail() sets it. Raising the number discards a
// read still under way, and the key is cleared before build() so that no card is outlined.
void MainOperacaoUltimoRegistroFullscreen::closeDetail()
{
    ++m_dayRead;
    m_trackMarkers.clear();
    m_trackRecords.clear();
    resetPositionMap();
    m_moduleKey.clear();
    build();
}

// Element 0 is the command and element 1 its argument. The two detail commands build through
// toggleDetail() and return; the rest, unknown commands included, fall through to the deferred
// build.
void MainOperacaoUltimoRegistroFullscreen::onMapEvent(const MapEventMessage &message)
{
    const QString command = message.value(0).toString();
    if (command == MapCommand::FenceView) {
        m_fenceViewMode = int(message.value(1).toInt());
        // Starts again from the bundle's raw fences, because m_fences has already been normalised
        // for the previous mode. The new mode is also reported to the owner.
        m_fences = normalizeGeoJSON(m_bundle ? m_bundle->fences : qv::RecordMap{}, m_fenceViewMode);
        send({QStringLiteral("switchFenceView"), m_fenceViewMode});
    } else if (command == MapCommand::DetailMapOn) {
        // A module that has no card in the present groups leaves the detail as it is.
        if (const auto card = findModuleCard(m_groups, message.value(1).toString())) {
            toggleDetail(card->first, card->second);
            return;
        }
    } else if (command == MapCommand::DetailMapOff) {
        // Without this test, a command to close would open a detail when none is open, since
        // toggleDetail() just flips the state.
        if (m_detailOn) {
            toggleDetail(m_selectedGroup, m_selectedCard);
            return;
        }
    } else if (command == MapCommand::WorkBarMapFilter) {
        m_workBarSelection = WorkBarSelection::fromList(message.value(1).toList());
    }
    // The map may be in the middle of its own event: rebuild once it is over.
    QTimer::singleShot(0, this, [this] { build(); });
}

// Needs a bundle, which it dereferences without a test; build() calls it after checking for one.
CustomMapViewForFullscreenConfig MainOperacaoUltimoRegistroFullscreen::mapConfig()
{
    CustomMapViewForFullscreenConfig config;
    config.spareFlag = false;
    config.cameraPoints = m_cameraPoints;
    config.mapHeight = CustomMapView::kHeight;
    config.trackRecords = m_trackRecords;
    config.trackMarkers = m_trackMarkers;
    // Each marker takes the efficiency of the first row whose module equals its TL. A marker
    // without such a row is still added, with the efficiency left at its default.
    for (const GeoLocRecord &marker : m_bundle->markers) {
        FullscreenMarker entry{marker, {}};
        for (const DisplayRow &row : m_bundle->rows) {
            if (valueText(row.value(UltRegLabel::module)) == marker.TL) {
                entry.efficiency = row.value(UltRegLabel::efTotal);
                break;
            }
        }
        config.equipmentMarkers.append(entry);
    }
    config.fences = m_fences;
    // The map holds this callback, so the pointer is tested before the page is used.
    QPointer<MainOperacaoUltimoRegistroFullscreen> self = this;
    config.onMapEvent = [self](const MapEventMessage &message) {
        if (self)
            self->onMapEvent(message);
    };
    config.trackMode = m_detailOn;
    config.moduleKey = m_moduleKey;
    config.efThresholds = m_fields.efThresholds;
    config.filter = *m_fields.filter;
    config.savedCamera = m_fields.savedCamera;
    config.typeEquiSynonyms = m_fields.typeEquiSynonyms;
    return config;
}

// The camera points come first because mapConfig() passes them on. The map waits for the first
// bundle and afterwards is rebuilt in place, so the same widget and its connection last; rebuilt()
// is emitted once all parts are up to date.
void MainOperacaoUltimoRegistroFullscreen::build()
{
    m_cameraPoints = centreCameraPoints(m_detailOn, m_trackRecords, m_bundle ? m_bundle->markers : QList<GeoLocRecord>{},
                                        m_fences);
    buildFilterMenu();
    for (QAction *action : m_groupingButton->menu()->actions())
        action->setChecked(action->data().toInt() == m_groupingMode);
    buildGroups();
    buildFeed();
    if (m_bundle) {
        if (!m_map) {
            m_map = new CustomMapViewForFullscreen(mapConfig(), this, m_tiles);
            m_map->setObjectName(QStringLiteral("centreMap"));
            // Connected after construction, so frameOnOpening() hears of the steps the map takes
            // from here on.
            connect(m_map, &CustomMapViewForFullscreen::cameraStepped, this, &MainOperacaoUltimoRegistroFullscreen::frameOnOpening);
            m_mapColumn->insertWidget(0, m_map);
        } else {
            m_map->rebuild(mapConfig());
        }
    }
    emit rebuilt();
}

void MainOperacaoUltimoRegistroFullscreen::frameOnOpening(FullscreenCamera::Move move)
{
    // This acts once per page. A step taken while the camera is not in dynamic mode is ignored and
    // does not use up that one time.
    if (m_framedOnOpening || !m_map || !m_map->camera().dynamicMode())
        return;
    // Set before the build is scheduled, because that build can make the camera step again;
    // otherwise each step could ask for another build.
    m_framedOnOpening = true;
    // The map's first step only takes the saved position; the fleet is framed by the step of a
    // later build. A quiet fleet (a past day, no new records) sends no bundle that would build
    // again, and the camera would stay on the whole country until the user acts.
    if (move == FullscreenCamera::Move::ToSaved)
        QTimer::singleShot(0, this, [this] { build(); });
}

void MainOperacaoUltimoRegistroFullscreen::buildGroups()
{
    auto *column = static_cast<QVBoxLayout *>(m_groupsBody->layout());
    // takeAt() hands the layout item over, so it is deleted here. That does not delete the widget
    // inside, which is retired separately, and the closing stretch has no widget.
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Deletion waits for the event loop, so the old widgets are hidden now to keep them
            // from showing among the new ones. They cannot be deleted directly, since this may run
            // inside the tap signal of one of those cards.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_cards.clear();
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    // Worked out once, so that all cards of one build agree even if midnight passes meanwhile.
    const bool today = centrePeriodIsToday(*m_fields.filter, qv::Clock::nowMs());
    int groupIndex = 0;
    for (auto group = m_groups.cbegin(); group != m_groups.cend(); ++group, ++groupIndex) {
        auto *header = new QLabel(centreGroupHeader(group.key(), group->size()), m_groupsBody);
        header->setObjectName(QStringLiteral("centreGroupHeader"));
        // Group names come from data; as plain text, characters such as < are shown and not read
        // as markup.
        header->setTextFormat(Qt::PlainText);
        QFont f = header->font();
        f.setBold(true);
        header->setFont(f);
        column->addWidget(header);
        auto *grid = new QWidget(m_groupsBody);
        auto *cells = new QGridLayout(grid);
        cells->setContentsMargins(0, 0, 0, 0);
        cells->setSpacing(4);
        // All five columns get the same stretch even when they stay empty, so a group of two cards
        // keeps them a fifth wide instead of filling the row.
        for (int c = 0; c < kCardsPerRow; ++c)
            cells->setColumnStretch(c, 1);
        for (qsizetype i = 0; i < group->size(); ++i) {
            const DisplayRow &row = group->at(i);
            // The outline follows the module, wherever a later bundle puts its card.
            const bool selected = m_detailOn && valueText(row.value(UltRegLabel::module)) == m_moduleKey;
            auto *card = new CentreCard(row, centreCardLook(row, today, m_fields.efThresholds), selected,
                                        m_fields.typeEquiSynonyms, grid);
            // The indices follow the iteration order of m_groups in this build. Regrouping is
            // followed at once by a build that replaces the cards, so those on display carry
            // matching indices.
            const int g = groupIndex;
            const int position = int(i);
            connect(card, &CentreCard::tapped, this, [this, g, position] { tapCard(g, position); });
            // Cards fill row by row: index 7 goes to row 7 / 5 = 1 and column 7 % 5 = 2, both
            // counted from 0.
            cells->addWidget(card, int(i / kCardsPerRow), int(i % kCardsPerRow));
            m_cards.append(card);
        }
        column->addWidget(grid);
    }
    // Takes the spare height, so that a few groups stay at the top instead of spreading out.
    column->addStretch(1);
}

void MainOperacaoUltimoRegistroFullscreen::buildFeed()
{
    // m_feedEntries keeps the full result, including entries that feedEntryLook() then leaves off
    // the list for the current detail.
    m_feedEntries = buildCentreFeed(m_groups, m_fleetEvents, m_workBarSelection, qv::Clock::nowMs());
    // Painting is held back while the list is emptied and refilled, which avoids flicker and
    // repeated work; it must be turned on again at the end.
    m_feed->setUpdatesEnabled(false);
    m_feed->clear();
    for (const FeedEntry &entry : std::as_const(m_feedEntries)) {
        const FeedEntryLook look = feedEntryLook(entry, m_detailOn, m_moduleKey);
        if (!look.shown)
            continue;
        // An item constructed with the list as its parent appends itself, so there is no separate
        // add and the order of the entries is kept.
        auto *item = new QListWidgetItem(m_feed);
        item->setData(TitleRole, look.title);
        item->setData(LineRole, look.line);
        item->setData(TimeRole, look.time);
        item->setData(AlertRole, entry.alert);
        item->setData(OverdueRole, look.overdue);
        item->setData(Qt::DisplayRole, look.title + QLatin1Char('\n') + look.line);
        item->setFlags(Qt::ItemIsEnabled);
    }
    m_feed->setUpdatesEnabled(true);
}

void MainOperacaoUltimoRegistroFullscreen::buildFilterMenu()
{
    QMenu *menu = m_filterButton->menu();
    // Clearing deletes the actions the menu owns, and each QWidgetAction takes its row widget with
    // it, so the rows of the last build go too.
    menu->clear();
    const FilterTable filter = *m_fields.filter;
    for (auto it = filter.cbegin(); it != filter.cend(); ++it) {
        const int number = it.key();
        const FilterSpec spec = it.value();
        auto *entry = new QWidget(menu);
        entry->setObjectName(QStringLiteral("centreFilterEntry"));
        auto *line = new QHBoxLayout(entry);
        line->setContentsMargins(8, 2, 8, 2);
        auto *open = new QPushButton(centreFilterMenuText(spec.name), entry);
        open->setObjectName(QStringLiteral("centreFilterOpen"));
        open->setFlat(true);
        open->setCursor(Qt::PointingHandCursor);
        open->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px 8px; color: #010B40; border: none; }"
                                           "QPushButton:hover { background: #EEEEEE; }"));
        line->addWidget(open, 1);
        // Number and spec are captured by value, so the click still works after this loop has
        // ended. The menu is closed first, so that it does not stay over the dialog.
        connect(open, &QPushButton::clicked, this, [this, menu, number, spec] {
            menu->close();
            showFilterInterfaceFullScreen(spec.type, spec, number);
        });
        // The clear button appears just for a filter that is applied and may be absent; a required
        // one can be changed but not removed here.
        if (spec.isApplied() && !spec.required) {
            auto *clear = new QToolButton(entry);
            clear->setObjectName(QStringLiteral("centreFilterClear"));
            clear->setIcon(materialIcon(MaterialSymbol::close, 18, kNavy));
            clear->setAutoRaise(true);
            clear->setCursor(Qt::PointingHandCursor);
            line->addWidget(clear);
            connect(clear, &QToolButton::clicked, this, [this, menu, number] {
                menu->close();
                // This sends the request alone and leaves the filter table untouched; the menu
                // changes with a later build().
                send({FilterCommand::RemoveFullscreen, number});
            });
        }
        auto *action = new QWidgetAction(menu);
        action->setDefaultWidget(entry);
        menu->addAction(action);
    }
}

void MainOperacaoUltimoRegistroFullscreen::showFilterInterfaceFullScreen(const QString &type, const FilterSpec &spec,
                                                                         int filterNumber)
{
    QPointer<MainOperacaoUltimoRegistroFullscreen> self = this;
    auto *dialog = new FullscreenFilterDialog(type, spec, filterNumber,
                                              [self](const qv::ValueList &message) {
                                                  if (!self)
                                                      return;
                                                  self->send(message);
                                                  self->build();
                                              },
                                              this);
    (void)dialog->openModal();
}
