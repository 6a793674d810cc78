/*
 * Draws the maintenance items of a form as collapsible groups, one per interval, and carries out
 * adding, editing and removing them. The item map is the source of everything shown; the groups
 * are derived from it and name their items by key, so they are rebuilt after a change to the map
 * and before changed() redraws the tiles and emits itemsChanged(). Dialog answers arrive later
 * through futures, which is why their handlers look at the map again before writing to it. Which
 * groups are open is remembered by interval, apart from the tiles, as the tiles are thrown away on
 * each redraw.
 */
#include "maintenance_item_list.h"

#include "components/custom_elements_ui_forms.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_messages_ui.h"
#include "components/maintenance_item_dialog.h"
#include "functions/utils_functions_table.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace Keys = MaintenanceItemKeys;

namespace {


// The description keeps to one line and fades out, as list tiles do, when it is longer than its room.
class FadingLabel : public QLabel
{
public:
    FadingLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
    {
        // paintEvent() draws the string as it stands, so QLabel must also measure it as plain
        // text; a description containing tags would otherwise get the height of rich text.
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setMinimumWidth(40);
    }
    // Asks for the full text width plus 2 pixels: a text 120 pixels wide asks for 122 and is drawn
    // without a fade when the layout grants it.
    QSize sizeHint() const override { return QSize(fontMetrics().horizontalAdvance(text()) + 2, QLabel::sizeHint().height()); }
    // The label may shrink to 40 pixels, the width of the fade itself, so a long description does
    // not force the tile to be wider.
    QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

protected:
    // Text that fits is drawn directly. Longer text goes through a transparent pixmap, because the
    // fade has to change the alpha of the text alone and not of the tile behind it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect r = contentsRect();
        const int textWidth = fontMetrics().horizontalAdvance(text());
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        if (textWidth <= r.width()) {
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text());
            return;
        }
        // The pixmap is sized in device pixels and then told its ratio, so drawing goes on in
        // label coordinates: a 200 x 20 label at ratio 2 gets 400 x 40 pixels and stays sharp.
        QPixmap line(r.size() * devicePixelRatioF());
        line.setDevicePixelRatio(devicePixelRatioF());
        line.fill(Qt::transparent);
        {
            // The inner block ends this painter before the pixmap is drawn onto the label.
            QPainter lp(&line);
            lp.setPen(palette().color(QPalette::WindowText));
            lp.setFont(font());
            lp.drawText(QRect(QPoint(0, 0), r.size()), Qt::AlignLeft | Qt::AlignVCenter, text());
            // DestinationIn keeps the text already drawn and multiplies it by the alpha of what is
            // painted next, so the gradient's black counts only as "opaque".
            lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            // In a label 200 pixels wide the text is opaque up to 160 and gone at 200; left of the
            // start the gradient continues its first colour, which leaves that text untouched.
            QLinearGradient fade(r.width() - 40, 0, r.width(), 0);
            fade.setColorAt(0, Qt::black);
            fade.setColorAt(1, Qt::transparent);
            lp.fillRect(QRect(QPoint(0, 0), r.size()), fade);
        }
        p.drawPixmap(r.topLeft(), line);
    }
};

QToolButton *tileButton(char32_t icon, const QString &objectName, const QString &tip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(materialIcon(icon, 22, QColor(0, 0, 0, 138)));
    b->setIconSize(QSize(22, 22));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(tip);
    return b;
}

} // namespace

void showIncompleteTypeNotice(QWidget *context)
{
    PlaceholderDialog::showNotice(context, MaterialSymbol::warning, QStringLiteral("Cadastro incompleto"),
                                  QStringLiteral("Vá em \"Conta\" e \"Tipo de equipamentos\" para completar o "
                                                 "cadastro\nde componentes para este tipo de equipamento."))
        ->setObjectName(QStringLiteral("incompleteTypeDialog"));
}

// The layout and the groups must exist before redraw() uses them. The first drawing calls redraw()
// and not changed(), so building the list emits no itemsChanged().
MaintenanceItemList::MaintenanceItemList(const MaintenanceItemMap &items, const QString &typeText,
                                         const qv::RecordMap &componentLists, bool isWide, bool readOnly,
                                         QWidget *parent)
    : QWidget(parent), m_items(items), m_typeText(typeText), m_componentLists(componentLists), m_isWide(isWide),
      m_readOnly(readOnly)
{
    setObjectName(QStringLiteral("MaintenanceItemList"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_groups = fullRebuildRevisionGroups(m_items);
    redraw();
}

// Worked out anew on each call, so a changed type or component list shows in the next dialog,
// while a dialog already open keeps the labels it was given.
QStringList MaintenanceItemList::componentLabels() const
{
    return maintenanceComponentLabels(m_typeText, m_componentLists);
}

// Affects later dialogs only: items already in the list keep their component, nothing is redrawn
// and no signal is sent.
void MaintenanceItemList::setTypeText(const QString &typeText)
{
    m_typeText = typeText;
}

void MaintenanceItemList::setComponentLists(const qv::RecordMap &componentLists)
{
    m_componentLists = componentLists;
}

// Groups whose interval was open before the replacement open again, since m_expanded is not
// cleared.
void MaintenanceItemList::replaceItems(const MaintenanceItemMap &items)
{
    m_items = items;
    m_groups = fullRebuildRevisionGroups(m_items);
    changed();
}

void MaintenanceItemList::newItem()
{
    const QStringList labels = componentLabels();
    if (labels.isEmpty()) {
        showIncompleteTypeNotice(this);
        return;
    }
    // One controller for each form field, in the order description, component, interval.
    const TextControllerList controllers = makeTextControllers(3);
    const RegisterFormSpec spec = maintenanceItemFormSpec(labels);
    const auto fields = buildRegisterFormWidget(spec, controllers);
    showRegisterFormMaintItem(this, fields, FormKey(), m_isWide, controllers, std::make_shared<TextController>(),
                              std::make_shared<TextController>(), spec)
        .then(this, [this, labels](const qv::RecordMap &result) {
            // "Voltar" answers with an empty map, which has no component, so the list stays as it
            // was.
            if (!result.contains(Keys::component))
                return;
            // Two items saved within one millisecond must not share a key.
            qint64 key = newMaintenanceItemTempID().toLongLong();
            // With 1000 and 1001 already taken, the new item gets 1002.
            while (m_items.contains(QString::number(key)))
                ++key;
            const QString tempID = QString::number(key);
            // The chosen component is a position in the labels that this dialog offered. They are
            // captured with the handler, so a type change meanwhile cannot shift the meaning of
            // the position.
            m_items.insert(tempID, maintenanceItemFromDialog(result, tempID, labels));
            m_groups = fullRebuildRevisionGroups(m_items);
            changed();
        });
}

// Does nothing, without a notice, when the key is unknown or the type has no components to choose
// from.
void MaintenanceItemList::editItem(const QString &tempID)
{
    const QStringList labels = componentLabels();
    if (labels.isEmpty() || !m_items.contains(tempID))
        return;
    const MaintenanceItemEntry item = m_items.value(tempID).toMap();
    const QString compStr = valueText(item.value(Keys::compStr));
    // The choice field starts from position and label joined by a semicolon: component 3 with the
    // label "Filtro" becomes "3;Filtro".
    const TextControllerList controllers = makeTextControllers(
        {valueText(item.value(Keys::description)), valueText(item.value(Keys::component)) + QLatin1Char(';') + compStr,
         valueText(item.value(Keys::interval))});
    const RegisterFormSpec spec = maintenanceItemFormSpec(labels);
    const auto fields = buildRegisterFormWidget(spec, controllers);
    showRegisterFormMaintItem(this, fields, FormKey(), m_isWide, controllers,
                              std::make_shared<TextController>(valueText(item.value(Keys::partNumber))),
                              std::make_shared<TextController>(valueText(item.value(Keys::quantity))), spec)
        .then(this, [this, tempID, labels, compStr](const qv::RecordMap &result) {
            // The item can have gone from the map while the dialog was open; inserting the answer
            // then would bring it back.
            if (!result.contains(Keys::component) || !m_items.contains(tempID))
                return;
            m_items.insert(tempID, maintenanceItemFromDialog(result, tempID, labels, compStr));
            m_groups = quickRebuildRevisionGroups(m_items);
            changed();
        });
}

// An unknown key changes nothing, so it causes neither a redraw nor a signal.
void MaintenanceItemList::removeItem(const QString &tempID)
{
    if (!m_items.remove(tempID))
        return;
    m_groups = quickRebuildRevisionGroups(m_items);
    changed();
}

// Callers update m_items and m_groups first. Drawing comes before the signal, so a listener finds
// both the data and the tiles up to date.
void MaintenanceItemList::changed()
{
    redraw();
    emit itemsChanged();
}

void MaintenanceItemList::redraw()
{
    // takeAt() hands over the layout item, which is deleted here, but not the widget inside it,
    // which needs its own deletion.
    while (QLayoutItem *old = m_column->takeAt(0)) {
        // The pressed button may sit in the tile being replaced: delete it once its click is over.
        if (QWidget *w = old->widget()) {
            w->hide();
            // Detached at once, the old tile is no longer found among this widget's children
            // although its deletion waits for the event loop.
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete old;
    }
    for (const RevisionGroup &group : std::as_const(m_groups))
        m_column->addWidget(makeGroupTile(group));
}

QWidget *MaintenanceItemList::makeGroupTile(const RevisionGroup &group)
{
    auto *tile = new QWidget(this);
    tile->setObjectName(QStringLiteral("revisionGroupTile"));
    tile->setProperty("interval", group.interval);
    auto *col = new QVBoxLayout(tile);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // The interval is the memory of an open group: when the last item of a 250-hour group goes and
    // another is added later, the group comes back open.
    const bool expanded = m_expanded.contains(group.interval);
    auto *children = new QWidget(tile);
    children->setObjectName(QStringLiteral("revisionGroupItems"));
    auto *childCol = new QVBoxLayout(children);
    childCol->setContentsMargins(0, 0, 0, 0);
    childCol->setSpacing(0);
    // Tiles are built for a closed group too, so the header click has only to switch their
    // visibility.
    for (const QString &key : group.itemKeys)
        childCol->addWidget(makeItemTile(key));
    children->setVisible(expanded);

    // Created before the header because the click handler captures it; the header becomes its
    // parent further down.
    auto *arrow = new MaterialIconLabel(expanded ? MaterialSymbol::keyboardArrowDown : MaterialSymbol::keyboardArrowRight,
                                        24, ViewStyle::grey500);
    // A copy for the click handler, as the group itself is replaced when the groups are rebuilt.
    const qint64 interval = group.interval;
    auto *header = new ClickableRow(
        [this, interval, children, arrow] {
            // A header can be clicked only while the list is on screen, so isVisible() here tells
            // whether this group is open.
            const bool open = !children->isVisible();
            if (open)
                m_expanded.insert(interval);
            else
                m_expanded.remove(interval);
            arrow->setCodePoint(open ? MaterialSymbol::keyboardArrowDown : MaterialSymbol::keyboardArrowRight);
            children->setVisible(open);
        },
        tile);
    header->setObjectName(QStringLiteral("revisionGroupHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(8, 8, 16, 8);
    row->setSpacing(16);
    arrow->setParent(header);
    row->addWidget(arrow, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // An interval of 250 gives the title "Preventiva de 250 horas" and the subtitle "250 horas ou
    // 180 dias"; the 180 days are the same for each group.
    const QString hours = QString::number(group.interval);
    auto *title = new QLabel(QStringLiteral("Preventiva de ") + hours + QStringLiteral(" horas"), header);
    title->setObjectName(QStringLiteral("revisionGroupTitle"));
    title->setFont(ViewStyle::font(16));
    title->setStyleSheet(QStringLiteral("color: rgba(0,0,0,222);"));
    auto *subtitle = new QLabel(hours + QStringLiteral(" horas ou 180 dias"), header);
    subtitle->setObjectName(QStringLiteral("revisionGroupSubtitle"));
    subtitle->setFont(ViewStyle::font(13));
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(ViewStyle::grey500.name()));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);

    col->addWidget(header);
    col->addWidget(children);
    return tile;
}

QWidget *MaintenanceItemList::makeItemTile(const QString &tempID)
{
    const MaintenanceItemEntry item = m_items.value(tempID).toMap();
    auto *tile = new QWidget;
    tile->setObjectName(QStringLiteral("maintenanceItemTile"));
    tile->setProperty("tempID", tempID);
    auto *row = new QHBoxLayout(tile);
    // The left margin lines the item texts up with the group title: 8 of header margin, 24 of
    // arrow and 16 of spacing make 48.
    row->setContentsMargins(48, 4, 16, 4);
    row->setSpacing(8);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(0);
    auto *description = new FadingLabel(valueText(item.value(Keys::description)), tile);
    description->setObjectName(QStringLiteral("itemDescription"));
    description->setFont(ViewStyle::font(14));
    description->setStyleSheet(QStringLiteral("color: rgba(0,0,0,222);"));
    titleRow->addWidget(description, 0);
    const QString detailText = maintenanceItemDetailText(item);
    auto *detail = new QLabel(detailText, tile);
    detail->setObjectName(QStringLiteral("itemDetail"));
    detail->setTextFormat(Qt::PlainText);
    detail->setFont(ViewStyle::font(14));
    detail->setStyleSheet(QStringLiteral("color: %1;").arg(ViewStyle::grey500.name()));
    detail->setVisible(!detailText.isEmpty());
    titleRow->addWidget(detail, 0);
    // The stretch takes the spare width, so the detail follows directly after a short description;
    // when room is short, the description gives way and fades.
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    auto *component = new QLabel(valueText(item.value(Keys::compStr)), tile);
    component->setObjectName(QStringLiteral("itemComponent"));
    component->setTextFormat(Qt::PlainText);
    component->setFont(ViewStyle::font(13));
    component->setStyleSheet(QStringLiteral("color: %1;").arg(ViewStyle::grey500.name()));
    texts->addWidget(component);
    row->addLayout(texts, 1);

    if (!m_readOnly) {
        auto *edit = tileButton(MaterialSymbol::edit, QStringLiteral("editItemButton"), QStringLiteral("Editar"), tile);
        auto *remove = tileButton(MaterialSymbol::deleteIcon, QStringLiteral("removeItemButton"),
                                  QStringLiteral("Remover"), tile);
        // The handlers hold the key and not the item, so they act on what the map contains at the
        // time of the click.
        connect(edit, &QToolButton::clicked, this, [this, tempID] { editItem(tempID); });
        connect(remove, &QToolButton::clicked, this, [this, tempID] { removeItem(tempID); });
        row->addWidget(edit);
        row->addWidget(remove);
    }
    return tile;
}
