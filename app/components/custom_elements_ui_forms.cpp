/*
 * Turns a form spec into views, shows them in a modal card and converts what was typed into a
 * record. The spec's key is the index of a field's text controller, and the controllers are the
 * shared state: the views write into them, and saving reads the values from there rather than from
 * the views. Usual order: buildRegisterFormWidget makes the views, showRegisterForm lays them in a
 * FormView inside a framed CardDialog, and the save handler validates, converts and closes. The
 * item list editor reads its controller as ";"-ended text once and leaves JSON in it, so
 * controllers that fed an editor must go through retypedControllers before new views are built on
 * them.
 */
#include "custom_elements_ui_forms.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_select.h"
#include "functions/settingFunctions/fun_setting_adm_registry.h"

#include <qv/json.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Dynamic property that ties a view to its spec key. buildRegisterFormWidget sets it and the save
// handler of showRegisterForm reads it to find the view of a field that did not convert.
const char *kFieldKeyProperty = "formFieldKey";

// The list's rows; a press on a row (not on its delete button) starts a drag, and the release drops
// the item at the gap under the pointer.
class ItemListBody : public QWidget
{
public:
    // Starts without a parent; QScrollArea::setWidget takes it over later. The owner and the
    // scroll area are kept as plain pointers because this widget sits inside both and goes with
    // them.
    explicit ItemListBody(CustomBuilderList *owner, QScrollArea *scroll) : QWidget(), m_owner(owner), m_scroll(scroll)
    {
        setObjectName(QStringLiteral("itemListBody"));
    }

    // Gaps are numbered from 0 (above the first row) to the item count (below the last). The
    // result is one past the last row whose centre lies above y: with three rows 48 high the
    // centres are at 23, 71 and 119, so y = 80 gives gap 2.
    int gapAt(int y) const
    {
        const QStringList items = m_owner->items();
        int gap = 0;
        for (int i = 0; i < items.size(); ++i) {
            QWidget *row = m_owner->rowAt(i);
            if (row && row->geometry().center().y() < y)
                gap = i + 1;
        }
        return gap;
    }
    // Gives -1 over the empty space below the rows, which mousePressEvent takes as "nothing to
    // drag".
    int rowIndexAt(QPoint p) const
    {
        for (int i = 0; i < m_owner->items().size(); ++i)
            if (QWidget *row = m_owner->rowAt(i); row && row->geometry().contains(p))
                return i;
        return -1;
    }

protected:
    // Only records a candidate. Any button but the left, or a press off the rows, leaves
    // m_pressRow at -1, and then the move and release handlers do nothing to the list.
    void mousePressEvent(QMouseEvent *e) override
    {
        m_pressRow = e->button() == Qt::LeftButton ? rowIndexAt(e->position().toPoint()) : -1;
        m_pressPos = e->position().toPoint();
        m_dragging = false;
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (m_pressRow < 0)
            return;
        const QPoint p = e->position().toPoint();
        // Up to the platform's drag distance a movement still counts as a click. The distance is
        // |dx| + |dy|: if it is 10, going from (5, 5) to (9, 11) gives 4 + 6 and starts the drag.
        if (!m_dragging && (p - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            m_dragging = true;
            markRow(m_pressRow, true);
        }
        if (m_dragging) {
            m_gap = gapAt(p.y());
            // Scrolls the list along when the pointer comes within 24 pixels of the visible top or
            // bottom, so an item can be dragged to a gap that was out of view.
            m_scroll->ensureVisible(p.x(), p.y(), 0, 24);
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The drag state is copied out and cleared before moveItem, because that call replaces all
        // the row widgets; the highlight is also taken off while the index still means the pressed
        // row.
        const int from = m_pressRow;
        const bool dropped = m_dragging;
        if (from >= 0)
            markRow(from, false);
        m_pressRow = -1;
        m_dragging = false;
        m_gap = -1;
        update();
        if (dropped)
            m_owner->moveItem(from, gapAt(e->position().toPoint().y()));
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!m_dragging || m_gap < 0)
            return;
        const int n = int(m_owner->items().size());
        int y = 0;
        if (n > 0) {
            // A gap above a row is drawn at that row's top. The last gap has no row below it, so
            // it uses the last row's bottom plus 1, since QRect::bottom() is top + height - 1: two
            // rows 48 high end at 95 and the line belongs at 96.
            y = m_gap < n ? m_owner->rowAt(m_gap)->geometry().top() : m_owner->rowAt(n - 1)->geometry().bottom() + 1;
        }
        QPainter p(this);
        // The line is 2 pixels thick and straddles the gap; for gap 0 it would start at -1 and
        // lose half, hence the lower bound of 0.
        p.fillRect(QRect(0, std::max(0, y - 1), width(), 2), AppTheme::primary);
    }

private:
    // The palette colour shows only while the row fills its own background, so switching that off
    // is enough to remove the highlight.
    void markRow(int index, bool on)
    {
        if (QWidget *row = m_owner->rowAt(index)) {
            row->setAutoFillBackground(on);
            QPalette pal = row->palette();
            pal.setColor(QPalette::Window, QColor(0, 0, 0, 18));
            row->setPalette(pal);
        }
    }

    CustomBuilderList *m_owner;
    QScrollArea *m_scroll;
    int m_pressRow = -1;
    QPoint m_pressPos;
    bool m_dragging = false;
    int m_gap = -1;
};

QPushButton *makeAddButton(QWidget *parent)
{
    auto *add = new QPushButton(parent);
    add->setObjectName(QStringLiteral("addItemButton"));
    // Inside a QDialog a push button is auto-default and Return may click it. Return in the item
    // field has its own handler, so the same key must not reach this button too.
    add->setAutoDefault(false);
    add->setFixedSize(40, 40);
    add->setIcon(materialIcon(MaterialSymbol::add, 24, Qt::white));
    add->setIconSize(QSize(24, 24));
    add->setCursor(Qt::PointingHandCursor);
    add->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 5px; }"
                                      "QPushButton:hover { background: #1a2560; }")
                           .arg(ViewStyle::darkBlue.name()));
    return add;
}

// Whole number as the stored "int" fields need it: optional sign and digits, blanks around allowed.
std::optional<qint64> wholeNumber(const QString &text)
{
    // " +12 " passes; an empty text, "1.5" and "1 2" do not. An empty "int" field therefore counts
    // as an error, not as 0.
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The pattern sets no limit on length, so a number beyond 64 bits, such as
    // 9223372036854775808, gets this far and is refused here.
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// A selection is held as "id;label", and its number is the id: "12;Norte" gives "12". Text without
// a ";" comes back whole.
QString beforeFirstSemicolon(const QString &text)
{
    const qsizetype i = text.indexOf(QLatin1Char(';'));
    return i < 0 ? text : text.left(i);
}

QString notWholeNumberMessage(const QString &nameField)
{
    return QStringLiteral("Campo ") + nameField + QStringLiteral(" deve ser um número inteiro");
}

// Sends the text to whichever of the three field kinds the view is; a view of another kind is left
// alone.
void setFieldError(QWidget *view, const QString &text)
{
    if (auto *f = qobject_cast<CustomForm *>(view))
        f->setErrorText(text);
    else if (auto *s = qobject_cast<CustomSelectList *>(view))
        s->setErrorText(text);
    else if (auto *l = qobject_cast<CustomBuilderList *>(view))
        l->setErrorText(text);
}

} // namespace

// Writes itself into the slot the key points at, so copies of the key, like the one held by the
// save handler, reach this form through currentState(). Adding the fields to the layout also makes
// them children of the form.
FormView::FormView(const FormKey &key, const QList<QWidget *> &fields, QWidget *parent)
    : QWidget(parent), m_fields(fields)
{
    setObjectName(QStringLiteral("FormView"));
    *key.m_form = this;
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(15, 10, 15, 10);
    col->setSpacing(4);
    for (QWidget *f : fields)
        col->addWidget(f);
}

// Goes on after a failure so that each text field gets its own check in one pass. Selections and
// item lists are not covered: showRegisterForm checks the lists itself, and registerFormValues
// catches numbers that do not convert.
bool FormView::validate()
{
    bool ok = true;
    for (CustomForm *f : findChildren<CustomForm *>()) {
        if (!f->validate())
            ok = false;
    }
    return ok;
}

// The save handler in showRegisterForm recognises an empty list by the text "[]", so the format
// written here and that comparison must stay in step.
QString jsonListText(const QStringList &items)
{
    qv::ValueList list;
    for (const QString &s : items)
        list << qv::Value(s);
    return QString::fromUtf8(qv::toJson(qv::Value(list)));
}

// Without a controller it makes its own, so the other methods can use m_controller unchecked. From
// here on m_items is the truth, and the controller's text is a JSON copy of it.
CustomBuilderList::CustomBuilderList(TextControllerPtr controller, const MaskInput &maskInput, QWidget *parent)
    : QWidget(parent), m_controller(controller ? controller : std::make_shared<TextController>()), m_mask(maskInput)
{
    setObjectName(QStringLiteral("CustomBuilderList"));
    // The stored form is every item followed by ";".
    const QString stored = m_controller->text();
    // "a;b;" splits into "a", "b" and an empty tail, which is dropped. A lone ";" stands for an
    // empty list; without the test it would become one blank item.
    if (!stored.isEmpty() && stored != QStringLiteral(";")) {
        m_items = stored.split(QLatin1Char(';'));
        m_items.removeLast();
    }
    // Done even before any edit, so that a form saved untouched delivers the list as JSON like an
    // edited one.
    m_controller->setText(jsonListText(m_items));

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addSpacing(20);
    auto *inputRow = new QHBoxLayout;
    inputRow->setSpacing(8);
    m_itemField = new QLineEdit(this);
    m_itemField->setObjectName(QStringLiteral("itemField"));
    m_itemField->setPlaceholderText(QStringLiteral("Item da lista"));
    m_itemField->setFont(ViewStyle::font(16));
    m_itemField->setStyleSheet(QStringLiteral("QLineEdit { border: none; border-bottom: 1px solid rgba(0,0,0,97);"
                                              " padding: 6px 0px; background: transparent; }"
                                              "QLineEdit:focus { border-bottom: 2px solid %1; padding-bottom: 5px; }")
                                   .arg(AppTheme::primary.name()));
    inputRow->addWidget(m_itemField, 1);
    auto *add = makeAddButton(this);
    inputRow->addWidget(add);
    col->addLayout(inputRow);
    col->addSpacing(20);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("itemList"));
    m_scroll->setFixedHeight(350);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new ItemListBody(this, m_scroll);
    m_listBody = body;
    m_rows = new QVBoxLayout(body);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // The stretch keeps the rows at the top and must remain the layout's last entry: rowAt and
    // rebuildRows count on it.
    m_rows->addStretch(1);
    m_scroll->setWidget(body);
    col->addWidget(m_scroll);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->setFont(ViewStyle::font(12));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(ViewStyle::errorRed.name()));
    m_error->hide();
    col->addWidget(m_error);

    // The mask needs the text from before the edit. QLineEdit emits textEdited ahead of
    // textChanged, so during the first handler this still holds the previous text. It is shared
    // because both handlers use it after the constructor has returned.
    auto lastText = std::make_shared<QString>();
    connect(m_itemField, &QLineEdit::textEdited, this, [this, lastText](const QString &typed) {
        if (m_mask.isEmpty())
            return;
        const auto [text, cursor] = m_mask.apply(*lastText, typed, m_itemField->cursorPosition());
        if (text != typed) {
            // setText does not emit textEdited, so the mask is not applied again to its own
            // output.
            m_itemField->setText(text);
            m_itemField->setCursorPosition(cursor);
        }
    });
    // Reads the field instead of the signal's argument. If the mask cuts "12a" to "12", the nested
    // textChanged brings "12" first and the outer one then still carries "12a", which would be
    // remembered wrongly.
    connect(m_itemField, &QLineEdit::textChanged, this, [this, lastText](const QString &) { *lastText = m_itemField->text(); });
    connect(add, &QPushButton::clicked, this, [this] { addFromField(false); });
    connect(m_itemField, &QLineEdit::returnPressed, this, [this] { addFromField(true); });
    rebuildRows();
}

// fromEnter tells the Return key from the add button: Return in an empty field adds nothing.
void CustomBuilderList::addFromField(bool fromEnter)
{
    const QString text = m_itemField->text();
    if (fromEnter && text.isEmpty())
        return;
    // Items are stored each followed by ";": one inside an item would split it in two.
    const QString refused = separatorRefusal(m_itemField->placeholderText(), text);
    // Called with an empty refusal as well, which clears the message left by an earlier attempt.
    setErrorText(refused);
    if (!refused.isEmpty())
        return;
    m_items << text;
    m_itemField->clear();
    m_itemField->setFocus();
    itemsChanged();
}

void CustomBuilderList::removeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_items.removeAt(index);
    itemsChanged();
}

// `gap` counts positions with the item still in place; once it is taken out, the gaps after it
// move down by one. In A B C, moving item 0 to gap 2 gives index 1 and B A C, while gaps 0 and 1
// leave the order as it was. Moving item 2 to gap 0 gives C A B.
void CustomBuilderList::moveItem(int from, int gap)
{
    if (from < 0 || from >= m_items.size() || gap < 0 || gap > m_items.size())
        return;
    const int to = from < gap ? gap - 1 : gap;
    if (to != from)
        m_items.move(from, to);
    itemsChanged();
}

// The last layout entry is the stretch, not a row, hence count - 1. Null for an index outside the
// rows.
QWidget *CustomBuilderList::rowAt(int index) const
{
    if (index < 0 || index >= m_rows->count() - 1)
        return nullptr;
    return m_rows->itemAt(index)->widget();
}

void CustomBuilderList::setErrorText(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

// Adding, removing and moving all end here after changing m_items. Skipping it would leave rows
// whose delete buttons hold old indexes, and a controller with the old list.
void CustomBuilderList::itemsChanged()
{
    rebuildRows();
    m_controller->setText(jsonListText(m_items));
}

void CustomBuilderList::rebuildRows()
{
    // Stops at one entry so that the trailing stretch survives.
    while (m_rows->count() > 1) {
        QLayoutItem *item = m_rows->takeAt(0);
        // A row's delete button may be the one whose click is being handled: take the row out
        // now and delete it once the click is over.
        if (QWidget *row = item->widget()) {
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        // takeAt hands the layout item to the caller. Deleting it does not delete the row widget,
        // which deleteLater takes care of.
        delete item;
    }
    for (int i = 0; i < m_items.size(); ++i) {
        auto *row = new QWidget(m_listBody);
        row->setObjectName(QStringLiteral("itemRow"));
        row->setMinimumHeight(48);
        row->setCursor(Qt::OpenHandCursor);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 20, 0);
        h->setSpacing(8);
        h->addWidget(new MaterialIconLabel(MaterialSymbol::dragIndicator, 20, ViewStyle::grey500, row));
        auto *text = new QLabel(m_items.at(i), row);
        text->setObjectName(QStringLiteral("itemText"));
        // Items are typed by the user; automatic format detection could render one that looks like
        // markup instead of showing it as written.
        text->setTextFormat(Qt::PlainText);
        text->setFont(ViewStyle::font(16));
        text->setWordWrap(true);
        h->addWidget(text, 1);
        auto *del = new QToolButton(row);
        del->setObjectName(QStringLiteral("deleteItemButton"));
        del->setIcon(materialIcon(MaterialSymbol::deleteIcon, 22, QColor(0, 0, 0, 138)));
        del->setIconSize(QSize(22, 22));
        del->setAutoRaise(true);
        del->setCursor(Qt::PointingHandCursor);
        del->setToolTip(QStringLiteral("Remover"));
        // The index is fixed when the row is made and holds because any change to the list builds
        // new rows.
        connect(del, &QToolButton::clicked, this, [this, i] { removeAt(i); });
        h->addWidget(del);
        m_rows->insertWidget(i, row);
    }
}

// Entries whose key has no controller, or whose type is none of the three, give no view, so a
// position in the result need not equal the spec key; the property set on each view carries it.
// The views have no parent until a FormView lays them out, and belong to the caller until then.
QList<QWidget *> buildRegisterFormWidget(const RegisterFormSpec &spec, const TextControllerList &controllers)
{
    QList<QWidget *> views;
    for (auto it = spec.constBegin(); it != spec.constEnd(); ++it) {
        const int key = it.key();
        const FormFieldSpec &field = it.value();
        if (key < 0 || key >= controllers.size() || !controllers.at(key))
            continue;
        const TextControllerPtr controller = controllers.at(key);
        QWidget *view = nullptr;
        if (field.type == QLatin1String("CustomForm")) {
            auto *form = new CustomForm(field.nameField, field.typeData, false, controller, field.maskInput);
            const QString name = field.nameField;
            const bool whole = field.typeDataBase == QLatin1String("int");
            // The separator check comes first and the number check runs only if it passes, so a
            // single message is returned. Name and flag are captured by value because the
            // validator can outlive the spec.
            form->setExtraValidator([name, whole](const QString &text) {
                QString error = separatorRefusal(name, text);
                if (error.isEmpty() && whole && !wholeNumber(beforeFirstSemicolon(text)))
                    error = notWholeNumberMessage(name);
                return error;
            });
            view = form;
        } else if (field.type == QLatin1String("CustomSelectList")) {
            // Puts the first option into an empty controller, so that saving without touching the
            // selection still stores a choice, for example "7;Norte". With no options the id is 0,
            // which an "int" field converts like any other; value(0) gives an empty label when the
            // labels are fewer than the ids.
            if (controller->text().isEmpty()) {
                if (field.optionIdList.isEmpty())
                    controller->setText(QStringLiteral("0;Nenhuma opção disponível"));
                else
                    controller->setText(optionIdText(field.optionIdList.first()) + QLatin1Char(';')
                                        + field.optionLabelList.value(0));
            }
            // The callback must not keep the controller alive; once the controller is gone, a
            // change of selection is simply dropped.
            std::weak_ptr<TextController> weak = controller;
            view = new CustomSelectList(field.nameField, field.optionLabelList, field.optionIdList, controller->text(),
                                        [weak](const QString &value) {
                                            if (auto c = weak.lock())
                                                c->setText(value);
                                        });
        } else if (field.type == QLatin1String("CustomBuilderList")) {
            view = new CustomBuilderList(controller, field.maskInput);
        }
        if (view) {
            view->setProperty(kFieldKeyProperty, key);
            views << view;
        }
    }
    return views;
}

// The card takes what the margins leave. At 1000 the margin is 0.4 x 1000 - 200 = 200, the card
// 600 wide and the inner padding 10; at 800 they are 5, 790 and 0.
RegisterCardLayout registerCardLayout(int windowWidth)
{
    const int margin = CardDialog::registerSideMargin(windowWidth);
    return {margin, windowWidth - 2 * margin, windowWidth >= 820 ? 10 : 0};
}

// Keeps CardDialog's default of not closing on a click outside, so a stray click does not lose a
// half-filled form. The dialog is not shown yet: the caller fills the column, may add the save
// footer and then calls openModal.
RegisterDialogFrame makeRegisterDialogFrame(QWidget *context, const QString &objectName, bool scrollbars,
                                            const QList<QWidget *> &headerTrailing)
{
    auto *dialog = new CardDialog(context);
    dialog->setObjectName(objectName);
    return {dialog, frameRegisterDialog(dialog, scrollbars, headerTrailing)};
}

QVBoxLayout *frameRegisterDialog(CardDialog *dialog, bool scrollbars, const QList<QWidget *> &headerTrailing)
{
    dialog->setWidthRule(CardDialog::WidthRule::Register);
    dialog->setScrollBarsShown(scrollbars);
    QWidget *ref = dialog->referenceWindow();
    // Without a reference window a width of 1280 is assumed, which gives the wide layout with its
    // padding of 10.
    const RegisterCardLayout layout = registerCardLayout(ref ? ref->width() : 1280);

    // "Voltar" and "Salvar" stay on screen however long the form grows; the fields between scroll.
    QLayout *head = dialog->headerArea()->layout();
    head->setContentsMargins(layout.innerSidePadding, 16, layout.innerSidePadding, 0);
    head->addWidget(new HeaderModalRegisterForm(headerTrailing, dialog->headerArea()));
    head->addWidget(makeFormDivider(dialog->headerArea()));
    dialog->footerArea()->layout()->setContentsMargins(layout.innerSidePadding, 0, layout.innerSidePadding, 16);

    // A widget accepts one layout, so the body must not have one yet and a dialog can be framed
    // only once.
    auto *col = new QVBoxLayout(dialog->body());
    col->setContentsMargins(layout.innerSidePadding, 0, layout.innerSidePadding, 0);
    col->setSpacing(0);
    return col;
}

// The holder adds the button's own margins to the padding of the footer area: in the wide layout
// 10 + 15 = 25 at the left and 10 + 20 = 30 at the right. A dialog that never gets this call keeps
// an empty footer.
void addRegisterDialogSave(const RegisterDialogFrame &frame, std::function<void(const qv::ValueList &)> onSave)
{
    QWidget *area = frame.dialog->footerArea();
    auto *footer = new FooterModalRegisterForm(std::move(onSave), QStringLiteral("Salvar"), MaterialSymbol::save, area);
    auto *footerHolder = new QWidget(area);
    auto *fh = new QVBoxLayout(footerHolder);
    fh->setContentsMargins(15, 10, 20, 5);
    fh->addWidget(footer);
    area->layout()->addWidget(footerHolder);
}

// Makes new controllers carrying the same texts, for building the form again. Item lists must go
// back to their ";" form first: ["a","b"] holds no ";", so a new editor would see a single part,
// drop it as the tail and start empty. A null controller becomes an empty text, which keeps the
// indexes aligned with the spec keys.
TextControllerList retypedControllers(const RegisterFormSpec &spec, const TextControllerList &controllers)
{
    QStringList texts;
    for (const TextControllerPtr &controller : controllers)
        texts << (controller ? controller->text() : QString());
    for (auto it = spec.constBegin(); it != spec.constEnd(); ++it) {
        if (it.key() < 0 || it.key() >= texts.size() || it.value().type != QLatin1String("CustomBuilderList"))
            continue;
        // The editor holds its items as a JSON list; it is made from their stored form.
        texts[it.key()] = registryListText(registryListItems(texts.at(it.key())));
    }
    return makeTextControllers(texts);
}

// All or nothing: the first "int" field that does not convert ends it with no record, and its key
// goes to failedField if that is given; otherwise failedField is not written. Fields without a
// controller are left out of the record. A selection typed "int" gives its id as a number, while
// one of another type keeps the whole "id;label" text.
std::optional<qv::RecordMap> registerFormValues(const RegisterFormSpec &spec, const TextControllerList &controllers,
                                                int *failedField)
{
    qv::RecordMap values;
    for (auto it = spec.constBegin(); it != spec.constEnd(); ++it) {
        if (it.key() >= controllers.size() || !controllers.at(it.key()))
            continue;
        const FormFieldSpec &field = it.value();
        const QString text = controllers.at(it.key())->text();
        if (field.typeDataBase == QLatin1String("int")) {
            const auto number = wholeNumber(beforeFirstSemicolon(text));
            if (!number) {
                if (failedField)
                    *failedField = it.key();
                return std::nullopt;
            }
            values.insert(field.nameField, qv::Value(*number));
        } else {
            values.insert(field.nameField, qv::Value(text));
        }
    }
    return values;
}

// The future gives the saved record, or an empty one when the user leaves. `fields` should come
// from buildRegisterFormWidget with the same spec and controllers, since saving matches them by
// key.
qv::Future<qv::RecordMap> showRegisterForm(QWidget *context, const QList<QWidget *> &fields, const FormKey &formKey,
                                           bool scrollbars, const QString &dataID,
                                           const TextControllerList &controllers, const RegisterFormSpec &spec)
{
    const RegisterDialogFrame frame = makeRegisterDialogFrame(context, QStringLiteral("registerFormDialog"), scrollbars);
    CardDialog *dialog = frame.dialog;
    frame.column->addWidget(new FormView(formKey, fields, dialog->body()));
    frame.column->addWidget(makeFormDivider(dialog->body()));

    // Shared by the save handler and the final map step, because the dialog deletes itself after
    // closing and the record has to outlast it.
    auto result = std::make_shared<qv::RecordMap>();
    // Everything is captured by value since this runs after the function has returned. The plain
    // dialog pointer holds because the button that calls this lives in the dialog's own footer.
    auto save = [dialog, formKey, controllers, spec, dataID, result](const qv::ValueList &) {
        bool listIncomplete = false;
        for (auto it = spec.constBegin(); it != spec.constEnd(); ++it) {
            if (it.value().type != QLatin1String("CustomBuilderList") || it.key() >= controllers.size())
                continue;
            const QString text = controllers.at(it.key())->text();
            // An item list needs at least one item for the form to be saved.
            if (text.isEmpty() || text == QStringLiteral("[]"))
                listIncomplete = true;
        }
        // Validation runs even if a list already blocks the save, so the text fields are checked
        // on the same press.
        FormView *state = formKey.currentState();
        const bool fieldsValid = state ? state->validate() : true;
        if (!fieldsValid || listIncomplete)
            return;

        // Built apart and handed over only when every field converted, so that leaving afterwards
        // with "Voltar" still gives the empty result.
        int failed = -1;
        // Can still fail after validation passed, because FormView::validate does not look at
        // selections and one of them may be typed "int" with an id that is no number.
        auto values = registerFormValues(spec, controllers, &failed);
        if (!values) {
            if (state) {
                for (QWidget *view : state->fields())
                    if (view->property(kFieldKeyProperty).toInt() == failed)
                        setFieldError(view, notWholeNumberMessage(spec.value(failed).nameField));
            }
            return;
        }
        // Also makes a saved record differ from the empty result of leaving, even for a spec
        // without fields.
        values->insert(QStringLiteral("dataID"), qv::Value(dataID));
        *result = *values;
        // The same "Cancel" as when leaving: the outcome travels in `result`, not in the dialog's
        // value. The record must be stored before this call, because closing completes the future
        // that reads it.
        dialog->closeWith(QStringLiteral("Cancel"));
    };
    addRegisterDialogSave(frame, save);

    // The dialog's own value is ignored; the record is copied once the dialog has closed.
    return dialog->openModal().map([result](const QVariant &) { return *result; });
}
