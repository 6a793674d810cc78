/*
 * Draws the dialog that edits the settings of one report element and hands the result to the
 * caller's save callback. show() wraps a SettingItemFormModal in a dialog; the constructor starts
 * reading the global list limit and copies the name, switches and picture value into members.
 * rebuild() throws the content away and draws header, body and footer afresh, which happens again
 * after the limit is read and after a change of list, kind or picture. Changes of list and kind go
 * straight into the element's config, whereas the copied members reach the caller through save().
 * Because a redraw deletes the views, clicks on them that redraw directly are queued first.
 */
#include "setting_item_modal.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_loading.h"
#include "components/custom_elements_ui_style.h"
#include "functions/database_read_default.h"
#include "screens/logTecnico/components/column_table_manager.h"
#include "screens/logTecnico/components/report_list_parts.h"
#include "screens/logTecnico/log_functions/toolbox_data.h"

#include <qv/console.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

using qv::RecordMap;
using qv::Value;

namespace {

const QString kRequired = QStringLiteral("Este campo é obrigatório");
constexpr char32_t kTrash = 0xE872;
constexpr char32_t kLock = 0xE897;
constexpr char32_t kEdit = 0xE3C9;
constexpr char32_t kAdd = 0xE145;
constexpr char32_t kPlaceholder = 0xE3F4;

// Returns a reference to one static function shared by all modals, which lets setImagePicker()
// replace it. The default opens a file dialog and turns a cancelled choice, an empty path, into
// nullopt.
SettingItemFormModal::ImagePicker &imagePicker()
{
    static SettingItemFormModal::ImagePicker picker = [](QWidget *parent) -> std::optional<QString> {
        const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(),
                                                          QStringLiteral("Images (*.bmp *.gif *.jpeg *.jpg *.png)"));
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
    return picker;
}

// Kinds that hold a single typed value; _configModalBody() gives them the layout, required,
// prefilled and QR switches.
bool isValueKind(const QString &kind)
{
    using namespace ElementKind;
    return kind == shortTextField || kind == longTextField || kind == numberField || kind == dateField
           || kind == timeField || kind == phoneField || kind == cpfField || kind == cepField || kind == mailField
           || kind == hourmeterField;
}

bool isListKind(const QString &kind)
{
    return kind == ElementKind::checkbox || kind == ElementKind::radio || kind == ElementKind::optionList;
}

// Kinds whose entries come from a global list: the dialog offers a choice of kind, disables the
// name field and shows the entries read-only.
bool isGlobalKind(const QString &kind)
{
    using namespace ElementKind;
    return kind == globalFixedList || kind == globalDynamicList || kind == globalFixedCheckbox
           || kind == globalFixedRadio;
}

// The icon of the palette's tool with that label.
char32_t catalogueIcon(const QString &label)
{
    // The first tool with the label wins. Without a match the result is 0, so labels passed in
    // must be spelled as the catalogue spells them.
    for (const auto &[number, group] : ToolboxData::toolBox().groups()) {
        Q_UNUSED(number);
        for (const ToolRecord &tool : group.tools) {
            if (tool.label == label)
                return tool.icon;
        }
    }
    return 0;
}

QLabel *greyText(const QString &text, int size, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(ViewStyle::font(size));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ViewStyle::grey500);
    label->setPalette(p);
    return label;
}

// A two-state toggle whose knob slides between its ends.
class ToggleSwitch : public QAbstractButton
{
public:
    explicit ToggleSwitch(bool on, QWidget *parent) : QAbstractButton(parent), m_position(on ? 1 : 0)
    {
        setCheckable(true);
        // Checked before toggled() is connected, so a switch that starts on is drawn with its knob
        // already at the end instead of sliding there.
        setChecked(on);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(44, 24);
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(150);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_position = v.toDouble();
            update();
        });
        connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
            m_animation->stop();
            // The slide starts from the knob's present place, so a click halfway through turns it
            // round without a jump.
            m_animation->setStartValue(m_position);
            m_animation->setEndValue(checked ? 1.0 : 0.0);
            m_animation->start();
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor track = isChecked() ? ViewStyle::darkBlue : ViewStyle::grey300;
        p.setPen(Qt::NoPen);
        p.setBrush(track);
        // At the fixed size of 44 by 24 the track is 18 high with ends of radius 9.
        p.drawRoundedRect(QRectF(0, 3, width(), height() - 6), (height() - 6) / 2.0, (height() - 6) / 2.0);
        const double d = height() - 2;
        // The knob is 22 across, and x runs from 1 at position 0 to 1 + (44 - 22 - 2) = 21 at
        // position 1, which leaves a margin of 1 at both ends.
        const double x = 1 + m_position * (width() - d - 2);
        p.setBrush(Qt::white);
        p.setPen(QPen(ViewStyle::grey500, 1));
        p.drawEllipse(QRectF(x, 1, d, d));
    }

private:
    QVariantAnimation *m_animation;
    double m_position;
};

// A view that runs `onClick` when it is clicked.
class ClickableView : public QWidget
{
public:
    ClickableView(std::function<void()> onClick, QWidget *parent) : QWidget(parent), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release outside the view cancels the click. The callback waits for the event loop
        // because it may redraw the dialog and delete this view, which is still handling its
        // event.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick)
            QTimer::singleShot(0, this, m_onClick);
    }

private:
    std::function<void()> m_onClick;
};

// A decoded picture fitted into its box with rounded corners.
class RoundedPicture : public QWidget
{
public:
    RoundedPicture(const QImage &image, QWidget *parent) : QWidget(parent), m_image(image)
    {
        setObjectName(QStringLiteral("imagePicture"));
        // Lets a click on the picture reach the ClickableView underneath, which opens the file
        // choice.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QSizeF drawn = m_image.size();
        // Scales to fit while keeping proportions, then centres the rest. A 600 by 200 picture in
        // a 300 by 300 box is drawn 300 by 100, starting 100 from the top; the clip rounds the
        // picture's corners, not the box's.
        drawn.scale(size(), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
        QPainterPath clip;
        clip.addRoundedRect(target, 8, 8);
        p.setClipPath(clip);
        p.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

QToolButton *addButton(QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QStringLiteral("addButton"));
    b->setFixedSize(40, 40);
    b->setIcon(materialIcon(kAdd, 22, Qt::white));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 4px; }").arg(ViewStyle::darkBlue.name()));
    return b;
}

QWidget *listRow(const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("listRow"));
    row->setProperty("rowText", text);
    auto *r = new QHBoxLayout(row);
    r->setContentsMargins(8, 0, 4, 0);
    auto *label = new QLabel(text, row);
    label->setObjectName(QStringLiteral("rowText"));
    // User text is shown as typed, even when it looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(ViewStyle::font(14));
    r->addWidget(label, 1);
    return row;
}

// Edit and delete at the end of a list row. A delete redraws the dialog, so it waits for the click to end.
void addRowActions(QWidget *row, std::function<void()> onEdit, std::function<void()> onDelete)
{
    // The cast relies on the row coming from listRow(), which gives it a horizontal layout; the
    // buttons land after the stretched label.
    auto *r = static_cast<QHBoxLayout *>(row->layout());
    QToolButton *edit = reportIconButton(kEdit, QStringLiteral("editEntry"), row);
    QToolButton *remove = reportIconButton(kTrash, QStringLiteral("deleteEntry"), row);
    r->addWidget(edit);
    r->addWidget(remove);
    // An empty `onEdit` leaves the button visible but disabled, as happens with a table column
    // that could not be parsed.
    edit->setEnabled(bool(onEdit));
    if (onEdit)
        QObject::connect(edit, &QToolButton::clicked, row, onEdit);
    // The application is the timer's context, so the call does not depend on the row still
    // existing. `onDelete` therefore has to check for itself that the modal is alive.
    QObject::connect(remove, &QToolButton::clicked, row, [onDelete] { QTimer::singleShot(0, qApp, onDelete); });
}

// A list section in its box 300 high: a divider, the section's top row, a gap of 16 and the list, whose
// scroll bar is always shown.
std::pair<QWidget *, ReorderableList *> listSection(const QString &name, QWidget *parent,
                                                    const std::function<void(QWidget *, QVBoxLayout *)> &top)
{
    auto *section = new QWidget(parent);
    section->setObjectName(name);
    section->setFixedHeight(300);
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(15, 0, 10, 0);
    col->setSpacing(0);
    col->addWidget(makeFormDivider(section));
    // The caller fills the top row here, between the divider and the gap, with the section as
    // parent for its widgets.
    top(section, col);
    col->addSpacing(16);
    // rebuild() looks the list up by this object name to save and restore its scroll position, so
    // the two must match.
    auto *list = new ReorderableList(QStringLiteral("elementList"), section);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    col->addWidget(list, 1);
    return {section, list};
}

} // namespace

HoverableTrashIcon::HoverableTrashIcon(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("HoverableTrashIcon"));
    setCursor(Qt::PointingHandCursor);
    // The icon of 24 with an inner margin of 8 all round.
    setFixedSize(40, 40);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(200);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_fill = v.toDouble();
        update();
    });
}

void HoverableTrashIcon::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    m_animation->stop();
    // Starts from the current strength, so leaving and re-entering during the fade continues
    // smoothly instead of flashing.
    m_animation->setStartValue(m_fill);
    m_animation->setEndValue(1.0);
    m_animation->start();
}

void HoverableTrashIcon::leaveEvent(QEvent *)
{
    m_hovered = false;
    m_animation->stop();
    m_animation->setStartValue(m_fill);
    m_animation->setEndValue(0.0);
    m_animation->start();
}

void HoverableTrashIcon::mouseReleaseEvent(QMouseEvent *event)
{
    // The tap is queued because its handler may redraw the dialog and delete this icon during its
    // own mouse event.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        QTimer::singleShot(0, this, m_onTap);
}

void HoverableTrashIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = ViewStyle::grey500;
    // The circle reaches half opacity at most: m_fill at 0.5 gives an alpha of 0.25, and at 1.0 it
    // gives 0.5.
    fill.setAlphaF(0.5 * m_fill);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(rect());
    p.drawPixmap(8, 8, materialPixmap(kTrash, 24, ViewStyle::grey500));
}

SettingItemFormModal::SettingItemFormModal(const DraggableWidget &element, SaveCallback onSave,
                                           ResetShowAppCallback onResetShowApp,
                                           AssignShowAppCallback onAssignShowApp, QWidget *parent)
    : QWidget(parent), m_element(element), m_onSave(std::move(onSave)), m_onResetShowApp(std::move(onResetShowApp)),
      m_onAssignShowApp(std::move(onAssignShowApp))
{
    setObjectName(QStringLiteral("SettingItemFormModal"));
    _fetchGlobalListLimit();
    m_columnManager = new ColumnTableManager(element, this);
    // Name, switches and picture value are copied so that the views can change them without
    // touching the config. The list and the type are not copied; they are read from the config at
    // each redraw and changed there.
    const ElementConfig &config = *element.config();
    m_name = config.name;
    m_horizontal = config.horizontal;
    m_required = config.required;
    m_resSend = config.resSend;
    m_isQr = config.isQr;
    m_centerAlign = config.centerAlign;
    m_section = config.section;
    m_subT = config.subT;
    m_value = config.value;
    m_limit = config.limit;
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

// Applies to every modal, open or later, since they share one picker. An empty function makes
// loadImage() behave as if nothing was chosen.
void SettingItemFormModal::setImagePicker(ImagePicker picker)
{
    imagePicker() = std::move(picker);
}

SettingItemFormModal *SettingItemFormModal::show(QWidget *context, const DraggableWidget &element, SaveCallback onSave,
                                                 ResetShowAppCallback onResetShowApp,
                                                 AssignShowAppCallback onAssignShowApp)
{
    auto *dialog = new CardDialog(context, true);
    dialog->setObjectName(QStringLiteral("settingItemDialog"));
    dialog->setWidthRule(CardDialog::WidthRule::Register);
    if (dialog->barrier())
        dialog->barrier()->setAccessibleName(QStringLiteral("Dismiss"));
    // Without a reference window a width of 1000 is assumed, which selects the wide margins.
    const int windowWidth = dialog->referenceWindow() ? dialog->referenceWindow()->width() : 1000;
    auto *outer = new QVBoxLayout(dialog->body());
    // Inner margins: 10 at the sides and 16 above and below from 820 up, else 16 above and below only.
    if (windowWidth >= 820)
        outer->setContentsMargins(10, 16, 10, 16);
    else
        outer->setContentsMargins(0, 16, 0, 16);
    auto *modal = new SettingItemFormModal(element, std::move(onSave), std::move(onResetShowApp),
                                           std::move(onAssignShowApp), dialog->body());
    // Set before the first rebuild(), which ends by asking the dialog to lay itself out again.
    modal->m_dialog = dialog;
    outer->addWidget(modal);
    modal->rebuild();
    (void)dialog->openModal();
    return modal;
}

// Reads the limit that decides whether a global element may still change its kind. Both outcomes
// clear m_isLoading and redraw; the body then tells them apart by whether m_globalListLimit holds
// a value.
void SettingItemFormModal::_fetchGlobalListLimit()
{
    QPointer<SettingItemFormModal> self = this;
    DrovikaIoTRead().getInfoData().then(
        this,
        [self](const RecordMap &info) {
            if (!self)
                return;
            self->m_isLoading = false;
            // No limit set is a limit of 0 here; a value that is not a whole number is a failed read.
            if (!info.contains(QStringLiteral("globalListLimit"))) {
                // A stored 0 differs from an unset limit: with 0 the settings are drawn, while an
                // unset limit leads to the error text.
                self->m_globalListLimit = 0;
            } else {
                const Value &v = info.value(QStringLiteral("globalListLimit"));
                // Whole numbers stored as doubles are taken too: 20.0 becomes 20, while 20.5
                // leaves the limit unset. The finite test keeps infinity and NaN away from the
                // conversion to int.
                if (v.isInt())
                    self->m_globalListLimit = int(v.toInt());
                else if (v.isDouble() && std::isfinite(v.toDouble()) && v.toDouble() == std::floor(v.toDouble()))
                    self->m_globalListLimit = int(v.toDouble());
            }
            self->rebuild();
        },
        [self](const qv::Error &) {
            if (!self)
                return;
            self->m_isLoading = false;
            self->rebuild();
        });
}

// Draws the whole content anew from the members and the element's config. Anything that must
// outlive a redraw, such as half-typed text, has to be kept in a member, because the old widgets
// are deleted.
void SettingItemFormModal::rebuild()
{
    // The lists share one scroll position across redraws.
    if (m_content) {
        // Read before the old content goes, since the value lives in its scroll bar.
        if (auto *list = m_content->findChild<QListWidget *>(QStringLiteral("elementList")))
            m_listScroll = list->verticalScrollBar()->value();
        // Every redraw is started from a queued call, never from inside the old views' own events.
        delete m_content;
    }
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("settingContent"));
    m_content = content;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    QWidget *header = _configModalHeader();
    header->setParent(content);
    col->addWidget(header);
    QWidget *body = _configModalBody();
    body->setParent(content);
    col->addWidget(body);
    QWidget *footer = _configModalFooter();
    footer->setParent(content);
    col->addWidget(footer);
    m_column->addWidget(content);
    if (auto *list = content->findChild<QListWidget *>(QStringLiteral("elementList")))
        list->verticalScrollBar()->setValue(m_listScroll);
    // A one-time request set by addOption() and addSignature(), so that several entries can be
    // typed in a row. The focus call is queued with the new input as context, and is dropped if
    // that input is deleted first.
    if (m_focusAddInput) {
        m_focusAddInput = false;
        if (auto *input = content->findChild<QLineEdit *>(QStringLiteral("addInput")))
            QTimer::singleShot(0, input, [input] { input->setFocus(); });
    }
    // The content may have changed height, so the dialog has to measure again; a modal built
    // without show() has no dialog here.
    if (m_dialog)
        m_dialog->relayout();
}

QWidget *SettingItemFormModal::_configModalHeader()
{
    const QString &kind = m_element.config()->type;
    QString label = m_element.label();
    char32_t icon = m_element.icon();
    // Global kinds are titled after the plain control they act as, and fixed and dynamic lists
    // share one title. The title is settled before the icon, because the catalogue is searched by
    // that label.
    if (kind == ElementKind::globalFixedList || kind == ElementKind::globalDynamicList)
        label = ToolLabel::optionList;
    else if (kind == ElementKind::globalFixedCheckbox)
        label = QStringLiteral("Checagem");
    else if (kind == ElementKind::globalFixedRadio)
        label = QStringLiteral("Botão de Opção");
    if (isGlobalKind(kind))
        icon = catalogueIcon(label);
    auto *iconLabel = new MaterialIconLabel(icon, 18, ViewStyle::grey500);
    iconLabel->setObjectName(QStringLiteral("kindIcon"));
    QLabel *text = greyText(label, 12, nullptr);
    text->setObjectName(QStringLiteral("kindLabel"));
    auto *box = new QWidget;
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(new HeaderModalRegisterForm({iconLabel, text}, box));
    col->addWidget(makeFormDivider(box));
    return box;
}

QWidget *SettingItemFormModal::_configModalBody()
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("settingBody"));
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 8, 0, 8);
    col->setSpacing(0);
    // These point into the content that rebuild() has just deleted. They are cleared before the
    // early returns below, so save() does not meet a stale field while the ring, the error text or
    // a picture is shown.
    m_nameField = nullptr;
    m_nameError = nullptr;
    if (m_isLoading) {
        col->addWidget(new ActivityRing(ViewStyle::darkBlue, body), 0, Qt::AlignCenter);
        return body;
    }
    // Tests whether a limit was read, not its size: a limit of 0 passes and the settings are
    // drawn.
    if (!m_globalListLimit) {
        auto *error = new QLabel(QStringLiteral("Erro ao carregar dados."), body);
        error->setObjectName(QStringLiteral("loadError"));
        error->setAlignment(Qt::AlignCenter);
        col->addWidget(error);
        return body;
    }
    const QString kind = m_element.config()->type;
    using namespace ElementKind;
    if (isGlobalKind(kind))
        col->addWidget(buildRadioButtonSection(body));
    if (kind == imageLay)
        col->addWidget(buildImageSection(body));
    // A picture has no name field, and save() hands over an empty name for it.
    if (kind != imageLay) {
        auto *field = new QWidget(body);
        auto *f = new QVBoxLayout(field);
        f->setContentsMargins(15, 0, 10, 0);
        f->setSpacing(4);
        const bool paragraph = kind == intentLay;
        auto *label = new QLabel(paragraph ? QStringLiteral("Parágrafo de Texto") : QStringLiteral("Nome do Preenchimento"),
                                 field);
        label->setFont(ViewStyle::font(12));
        f->addWidget(label);
        auto *edit = new QLineEdit(m_name, field);
        edit->setObjectName(QStringLiteral("nameField"));
        edit->setPlaceholderText(paragraph ? QStringLiteral("Digite o parágrafo de texto")
                                           : QStringLiteral("Digite o nome do preenchimento"));
        // A global element's name is shown but cannot be changed here.
        edit->setEnabled(!isGlobalKind(kind));
        // Kept in m_name on each keystroke, so the typed name survives redraws and reaches save().
        connect(edit, &QLineEdit::textChanged, this, [this](const QString &text) { m_name = text; });
        f->addWidget(edit);
        QLabel *error = reportErrorLabel(field);
        f->addWidget(error);
        m_nameField = edit;
        m_nameError = error;
        col->addWidget(field);
    }
    col->addSpacing(16);
    // The switches of the kind, always in this order.
    const bool value = isValueKind(kind);
    // Global kinds count as lists, so they get the same switches as local ones; the read-only
    // handling comes later, in _buildOptionsSection().
    const bool list = isListKind(kind) || isGlobalKind(kind);
    const bool signature = kind == signatureMedia;
    // The qualifier is needed: a bare `table` would name the bool being declared, not the kind.
    const bool table = kind == ElementKind::table;
    if (value || list || signature)
        col->addWidget(_buildSwitchTile(QStringLiteral("Layout Horizontal"), QStringLiteral("horizontal"), m_horizontal, body));
    if (value || list || signature || kind == photoRegMedia || table)
        col->addWidget(_buildSwitchTile(QStringLiteral("Preenchimento Obrigatório"), QStringLiteral("required"), m_required, body));
    if (value || list)
        col->addWidget(_buildSwitchTile(QStringLiteral("Envio de Item Pré Preenchido"), QStringLiteral("resSend"), m_resSend, body));
    if (table)
        col->addWidget(_buildSwitchTile(QStringLiteral("Ativar Subtotal da Coluna (Cálculo de Soma)"), QStringLiteral("subT"), m_subT, body));
    if (value)
        col->addWidget(_buildSwitchTile(QStringLiteral("Habilitar QR Code"), QStringLiteral("isQr"), m_isQr, body));
    if (kind == titleLay || kind == subTLay || kind == intentLay)
        col->addWidget(_buildSwitchTile(QStringLiteral("Centralizado"), QStringLiteral("centerAlign"), m_centerAlign, body));
    if (kind == titleLay)
        col->addWidget(_buildSwitchTile(QStringLiteral("Marcar como Seção"), QStringLiteral("section"), m_section, body));
    if (kind == hourmeterField)
        col->addWidget(_buildSwitchTile(QStringLiteral("Checar Histórico de Horímetro"), QStringLiteral("limit"), m_limit, body));
    // The signature, option and column sections belong to different kinds, so the body holds at
    // most one list for rebuild() to find.
    if (signature)
        col->addWidget(_buildOptionsSectionForSignature(body));
    if (list)
        col->addWidget(_buildOptionsSection(isGlobalKind(kind), body));
    if (table)
        col->addWidget(_buildTableColumnsSection(body));
    return body;
}

QWidget *SettingItemFormModal::_configModalFooter()
{
    auto *box = new QWidget;
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(makeFormDivider(box));
    QPointer<SettingItemFormModal> self = this;
    auto *footer = new FooterModalRegisterForm(
        [self](const qv::ValueList &) {
            // Saving may close the dialog that holds this footer, so it waits until the button's
            // handler has returned. The guard is tested again because the modal may go away in
            // between.
            if (self)
                QTimer::singleShot(0, self, [self] {
                    if (self)
                        self->save();
                });
        },
        QStringLiteral("Salvar"), MaterialSymbol::save, box);
    col->addWidget(footer);
    return box;
}

// Ties one switch to one bool member through `field`. The reference must name a member of this
// modal, since the handler writes through its address long after this method has returned.
QWidget *SettingItemFormModal::_buildSwitchTile(const QString &label, const QString &name, bool &field,
                                                QWidget *parent)
{
    auto *tile = new QWidget(parent);
    tile->setObjectName(QStringLiteral("switchTile"));
    tile->setProperty("switchLabel", label);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(15, 5, 0, 5);
    row->setSpacing(20);
    auto *toggle = new ToggleSwitch(field, tile);
    toggle->setObjectName(QStringLiteral("switch_") + name);
    row->addWidget(toggle);
    auto *text = new QLabel(label, tile);
    text->setFont(ViewStyle::font(16));
    row->addWidget(text, 1);
    bool *target = &field;
    // Flipping a switch changes just the member and does not redraw, so the knob's slide can run
    // to its end.
    connect(toggle, &QAbstractButton::toggled, this, [target](bool on) { *target = on; });
    return tile;
}

QWidget *SettingItemFormModal::buildRadioButtonSection(QWidget *parent)
{
    auto *section = new QWidget(parent);
    section->setObjectName(QStringLiteral("kindChoice"));
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(15, 4, 10, 12);
    const ElementConfig &config = *m_element.config();
    // A missing list counts as 0 entries. The choice is open while the entries do not exceed the
    // limit: with a limit of 20, a list of 20 can still change its kind and one of 21 cannot.
    const qsizetype entries = config.list ? config.list->size() : 0;
    const bool enabled = entries <= m_globalListLimit.value_or(0);
    const QColor colour = enabled ? QColor(Qt::black) : ViewStyle::grey500;
    auto *title = new QLabel(QStringLiteral("Selecione o Tipo"), section);
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, colour);
    title->setPalette(tp);
    col->addWidget(title);
    auto *row = new QHBoxLayout;
    // A dynamic list has no choice of its own and is shown as the list option, so one radio is
    // marked for it as well.
    const QString selected = config.type == ElementKind::globalDynamicList ? ElementKind::globalFixedList : config.type;
    const QList<std::pair<QString, QString>> choices = {{ToolLabel::optionList, ElementKind::globalFixedList},
                                                        {QStringLiteral("Botão de Opção"), ElementKind::globalFixedRadio},
                                                        {QStringLiteral("Checagem"), ElementKind::globalFixedCheckbox}};
    QPointer<SettingItemFormModal> self = this;
    for (const auto &[label, kind] : choices) {
        auto *radio = new QRadioButton(label, section);
        radio->setObjectName(QStringLiteral("kind_") + kind);
        radio->setFont(ViewStyle::font(16));
        radio->setChecked(kind == selected);
        // With exclusivity off, clicking the marked radio unmarks it and clicking another leaves
        // the old one marked. The redraw after a click restores a single mark.
        radio->setAutoExclusive(false);
        radio->setEnabled(enabled);
        QPalette rp = radio->palette();
        rp.setColor(QPalette::WindowText, colour);
        radio->setPalette(rp);
        connect(radio, &QRadioButton::clicked, this, [self, kind = kind, selected] {
            if (!self)
                return;
            // Clicking the present choice only redraws, to bring its mark back. A dynamic list
            // therefore stays dynamic when its list radio is clicked.
            if (kind == selected) {
                QTimer::singleShot(0, self, [self] { if (self) self->rebuild(); });
                return;
            }
            // Queued because chooseKind() redraws and deletes the radio that sent the click.
            QTimer::singleShot(0, self, [self, kind] {
                if (self)
                    self->chooseKind(kind);
            });
        });
        row->addWidget(radio);
    }
    row->addStretch(1);
    col->addLayout(row);
    return section;
}

// Writes the new kind into the config at once, not at save time, and then settles the element's
// role through the callbacks. They run after the type has changed, so they see the new kind.
void SettingItemFormModal::chooseKind(const QString &kind)
{
    ElementConfig &config = *m_element.config();
    config.type = kind;
    rebuild();
    // Turning into check boxes gives back role 1 or 2 if the element holds one; other values of
    // showApp need no reset. Turning into a list or radio asks for a role to be assigned, whatever
    // showApp holds.
    if (kind == ElementKind::globalFixedCheckbox) {
        // A check-box field holds no role.
        if ((config.showApp == 1 || config.showApp == 2) && m_onResetShowApp)
            m_onResetShowApp(config.showApp);
    } else if (m_onAssignShowApp) {
        m_onAssignShowApp(m_element);
    }
}

QWidget *SettingItemFormModal::buildImageSection(QWidget *parent)
{
    auto *section = new QWidget(parent);
    section->setObjectName(QStringLiteral("imageSection"));
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(15, 8, 10, 8);
    col->setSpacing(8);
    QPointer<SettingItemFormModal> self = this;
    // Shared by the picture and the text below it, so both open the file choice.
    auto pick = [self] {
        if (self)
            self->loadImage();
    };
    // A value that is absent and one that is empty both mean no picture; the trash icon leaves the
    // empty form behind.
    const bool hasPicture = m_value && !m_value->isEmpty();
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *picture = new ClickableView(pick, section);
    picture->setObjectName(QStringLiteral("imagePick"));
    auto *pl = new QVBoxLayout(picture);
    pl->setContentsMargins(0, 0, 0, 0);
    if (hasPicture) {
        picture->setFixedSize(300, 300);
        QImage image;
        // Decoding stops at the first invalid character, so a damaged value leaves the image null.
        // An icon then takes the picture's place, and the value can still be replaced or removed.
        const auto decoded = QByteArray::fromBase64Encoding(m_value->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            image.loadFromData(*decoded);
        if (image.isNull())
            pl->addWidget(new MaterialIconLabel(0xE3AD, 150, ViewStyle::grey500, picture), 0, Qt::AlignCenter);
        else
            pl->addWidget(new RoundedPicture(image, picture));
    } else {
        pl->addWidget(new MaterialIconLabel(kPlaceholder, 150, ViewStyle::grey500, picture), 0, Qt::AlignCenter);
    }
    row->addWidget(picture);
    if (hasPicture) {
        auto *trash = new HoverableTrashIcon([self] {
            if (!self)
                return;
            // Sets an empty text, not an absent value; save() passes both on as an empty string.
            // An error from an earlier attempt is cleared along with the picture.
            self->m_value = QString();
            self->m_imageError.clear();
            self->rebuild();
        }, section);
        row->addWidget(trash, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    col->addLayout(row);
    auto *textClick = new ClickableView(pick, section);
    textClick->setObjectName(QStringLiteral("imageText"));
    auto *tl = new QVBoxLayout(textClick);
    tl->setContentsMargins(0, 0, 0, 0);
    QLabel *text = greyText(hasPicture ? QStringLiteral("Alterar Imagem") : QStringLiteral("Carregar Imagem"), 18, textClick);
    // The label would otherwise take the mouse release, and the ClickableView around it would not
    // see the click.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    tl->addWidget(text);
    col->addWidget(textClick, 0, Qt::AlignHCenter);
    QLabel *error = reportErrorLabel(section);
    error->setObjectName(QStringLiteral("imageError"));
    error->setAlignment(Qt::AlignCenter);
    // The message is kept in m_imageError because this label is new at each redraw; an empty
    // message keeps it hidden.
    showFieldError(error, m_imageError);
    col->addWidget(error);
    return section;
}

void SettingItemFormModal::loadImage()
{
    // An empty picker, a cancelled dialog and an empty path all end here without a redraw, so the
    // present picture and any earlier error stay as they are.
    const std::optional<QString> path = imagePicker() ? imagePicker()(this) : std::nullopt;
    if (!path || path->isEmpty()) {
        qv::consolePrint(QStringLiteral("Nenhum arquivo foi selecionado."));
        return;
    }
    // An empty result clears the previous error; otherwise the redraw shows the message under the
    // picture.
    m_imageError = loadImageFile(*path);
    rebuild();
}

// Checks the file, then stores it in m_value as Base64. Returns an empty string on success and the
// message to show on failure; m_value is assigned after the last check, so a refused file leaves
// the earlier picture in place.
QString SettingItemFormModal::loadImageFile(const QString &path)
{
    // The picture travels inside the layout as Base64: only pictures of a sensible size and of the
    // offered types are taken.
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("Não foi possível ler o arquivo escolhido.");
    // Refuses an oversized file before any of it is read.
    if (info.size() > kMaxImageBytes)
        return QStringLiteral("A imagem é grande demais (máximo de 5 MB).");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Não foi possível ler o arquivo escolhido.");
    // Reads at most one byte more than allowed. That extra byte reveals a file that has grown
    // since its size was checked, without loading all of it.
    const QByteArray bytes = file.read(kMaxImageBytes + 1);
    if (bytes.size() > kMaxImageBytes)
        return QStringLiteral("A imagem é grande demais (máximo de 5 MB).");
    static const QList<QByteArray> accepted = {"bmp", "gif", "jpeg", "jpg", "png"};
    QByteArray data = bytes;
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    // The reader sees a buffer and no file name, so the format comes from the bytes: a text file
    // renamed to .png is refused.
    const QByteArray format = reader.format().toLower();
    // The format test looks at the type alone; the full decode also refuses files that begin like
    // a picture but cannot be read as one.
    if (!accepted.contains(format) || QImage::fromData(bytes).isNull())
        return QStringLiteral("O arquivo escolhido não é uma imagem BMP, GIF, JPEG ou PNG.");
    // The file's original bytes are stored, not a re-encoded image, so format and quality stay as
    // chosen. Base64 makes four characters of every three bytes, so 3,000 bytes become 4,000
    // characters.
    m_value = QString::fromLatin1(bytes.toBase64());
    // Only its length goes to the console: the picture itself has no place in a log.
    qv::consolePrint(QStringLiteral("Imagem carregada com sucesso: %1 caracteres em Base64").arg(m_value->size()));
    return QString();
}

// Builds the entry line above a list. `text` must be a member of the modal: it fills the input
// after a redraw and receives each change, so half-typed text is not lost when something else
// redraws the dialog.
QWidget *SettingItemFormModal::addInput(QString &text, const std::function<void()> &onAdd, bool readOnly,
                                        QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *r = new QHBoxLayout(row);
    r->setContentsMargins(0, 0, 0, 0);
    auto *input = new QLineEdit(text, row);
    input->setObjectName(QStringLiteral("addInput"));
    input->setPlaceholderText(QStringLiteral("Item da Lista"));
    input->setReadOnly(readOnly);
    r->addWidget(input, 1);
    // A read-only line gets no add button and no handlers, and without a focus policy it cannot be
    // reached with the Tab key.
    if (readOnly) {
        input->setCursor(Qt::ArrowCursor);
        input->setFocusPolicy(Qt::NoFocus);
        input->setStyleSheet(QStringLiteral("QLineEdit { border: none; border-bottom: 1px solid %1; }")
                                 .arg(ViewStyle::grey500.name()));
        return row;
    }
    QString *target = &text;
    connect(input, &QLineEdit::textChanged, this, [target](const QString &t) { *target = t; });
    QToolButton *add = addButton(row);
    r->addWidget(add);
    QPointer<SettingItemFormModal> self = this;
    // The button and the Enter key share one path. It is queued because `onAdd` redraws the
    // dialog, which deletes the input and button that sent the signal.
    auto run = [self, onAdd] {
        if (self)
            QTimer::singleShot(0, self, [self, onAdd] {
                if (self)
                    onAdd();
            });
    };
    connect(add, &QToolButton::clicked, this, run);
    connect(input, &QLineEdit::returnPressed, this, run);
    return row;
}

// Builds the entry list for check boxes, radios and option lists. Edits and deletions address an
// entry by key, while a drag reports positions, since that is what the list knows.
QWidget *SettingItemFormModal::_buildOptionsSection(bool readOnly, QWidget *parent)
{
    auto [section, list] = listSection(QStringLiteral("optionsSection"), parent, [&](QWidget *box, QVBoxLayout *col) {
        // Hands addOption() a reference to m_newOption itself, which matters for the order of
        // steps there.
        col->addWidget(addInput(m_newOption, [this] { addOption(m_newOption); }, readOnly, box));
    });
    QPointer<SettingItemFormModal> self = this;
    if (readOnly) {
        // Turns off the dragging that ReorderableList sets up in its constructor, so entries of a
        // global list keep their order.
        list->setDragDropMode(QAbstractItemView::NoDragDrop);
    } else {
        list->onMoved = [self](int from, int to) {
            if (self)
                self->moveEntry(from, to);
        };
    }
    const RecordMap entries = m_element.config()->list.value_or(RecordMap());
    for (const auto &entry : entries) {
        // An entry that is not a string is shown as an empty row; its stored value stays untouched
        // unless it is edited.
        const QString text = entry.value.isString() ? entry.value.toString() : QString();
        QWidget *row = listRow(text, list);
        if (readOnly) {
            row->layout()->addWidget(new MaterialIconLabel(kLock, 18, ViewStyle::grey500, row));
        } else {
            const QString key = entry.key;
            addRowActions(
                row,
                [self, key, text] {
                    // No refusal is given, so the dialog turns away an empty text and nothing
                    // else; a text that another entry already has is accepted.
                    if (self)
                        showEditOptionDialog(self, text, {}, [self, key](const QString &value) {
                            if (self)
                                self->editOption(key, value);
                        });
                },
                [self, key] {
                    if (self)
                        self->deleteOption(key);
                });
        }
        list->addRow(row);
    }
    return section;
}

// Appends an entry under the next free "Check n" key. Empty text is ignored without a message, and
// the first entry creates the list.
void SettingItemFormModal::addOption(const QString &text)
{
    if (text.isEmpty())
        return;
    ElementConfig &config = *m_element.config();
    if (!config.list)
        config.list = RecordMap();
    // With three entries the new key is "Check 4". This relies on the keys being exactly 1 to n:
    // deleteOption() renumbers to keep that true, and a move changes their order but not the set.
    config.list->insert(QStringLiteral("Check %1").arg(config.list->size() + 1), text);
    // Cleared after the insert, because `text` may refer to this very member and would be empty if
    // the two steps were swapped.
    m_newOption.clear();
    m_focusAddInput = true;
    rebuild();
}

void SettingItemFormModal::deleteOption(const QString &key)
{
    ElementConfig &config = *m_element.config();
    if (!config.list)
        return;
    RecordMap remaining = *config.list;
    remaining.remove(key);
    RecordMap renumbered;
    // Gives the remaining values fresh keys in their present order. Deleting "Check 2" from A, B,
    // C leaves A as "Check 1" and C as "Check 2"; had C kept "Check 3", the next added entry would
    // get that key too and overwrite it.
    for (qsizetype i = 0; i < remaining.size(); ++i)
        renumbered.insert(QStringLiteral("Check %1").arg(i + 1), remaining.valueAt(i));
    config.list = renumbered;
    rebuild();
}

void SettingItemFormModal::editOption(const QString &key, const QString &text)
{
    ElementConfig &config = *m_element.config();
    // The dialog was opened from an earlier drawing, so the key is checked again; without this an
    // insert could bring back an entry that is gone.
    if (!config.list || !config.list->contains(key))
        return;
    // Inserting under an existing key replaces the text and keeps the entry's place in the list.
    config.list->insert(key, text);
    rebuild();
}

// Shared by options, signature lines and table columns. A key travels with its value, so after a
// move the "Check n" keys may stand out of numeric order; the order of the map is what the list
// shows.
void SettingItemFormModal::moveEntry(int from, int to)
{
    ElementConfig &config = *m_element.config();
    if (!config.list)
        return;
    config.list = movedEntry(*config.list, from, to);
    rebuild();
}

// Differs from the options list in what a key means: here the key is the line's title and is the
// text shown in the row, so two lines cannot have the same title.
QWidget *SettingItemFormModal::_buildOptionsSectionForSignature(QWidget *parent)
{
    auto [section, list] = listSection(QStringLiteral("signatureSection"), parent, [&](QWidget *box, QVBoxLayout *col) {
        col->addWidget(addInput(m_newSignature, [this] { addSignature(m_newSignature); }, false, box));
    });
    QPointer<SettingItemFormModal> self = this;
    list->onMoved = [self](int from, int to) {
        if (self)
            self->moveEntry(from, to);
    };
    const RecordMap entries = m_element.config()->list.value_or(RecordMap());
    for (const auto &entry : entries) {
        const QString key = entry.key;
        QWidget *row = listRow(key, list);
        // These two lines show a lock instead of the edit and delete buttons, though they can
        // still be dragged to another place.
        if (key == QLatin1String("Data") || key == QLatin1String("Nome")) {
            row->layout()->addWidget(new MaterialIconLabel(kLock, 18, ViewStyle::grey500, row));
        } else {
            addRowActions(
                row,
                [self, key] {
                    if (self)
                        showEditOptionDialog(self, key, {}, [self, key](const QString &typed) {
                            if (self)
                                self->editSignature(key, typed);
                        });
                },
                [self, key] {
                    if (self)
                        self->deleteSignature(key);
                });
        }
        list->addRow(row);
    }
    return section;
}

void SettingItemFormModal::addSignature(const QString &typed)
{
    if (typed.isEmpty())
        return;
    ElementConfig &config = *m_element.config();
    if (!config.list)
        config.list = RecordMap();
    // The trimmed copy serves as both key and value, so surrounding spaces do not create a second
    // line with the same title. Being a copy, it is also unaffected when m_newSignature is cleared
    // below.
    const QString line = typed.trimmed();
    // An existing line of that title takes the new value and keeps its place.
    config.list->insert(line, line);
    m_newSignature.clear();
    m_focusAddInput = true;
    rebuild();
}

void SettingItemFormModal::editSignature(const QString &key, const QString &typed)
{
    ElementConfig &config = *m_element.config();
    if (!config.list || !config.list->contains(key) || typed.isEmpty())
        return;
    const QString line = typed.trimmed();
    // When the trimmed title is unchanged, a plain insert under the same key is enough and no
    // entry has to move.
    if (line == key) {
        config.list->insert(key, typed);
        rebuild();
        return;
    }
    // The line is replaced in place; when its new title is another line's, one line of that title
    // remains, at the earlier place, with the value of the one that came later.
    QList<std::pair<QString, Value>> entries;
    // A renamed key cannot be changed inside the map, so all entries are listed and inserted
    // again. With Nome, Cargo, Setor, renaming Setor to Cargo leaves Nome, Cargo with the newly
    // typed value; renaming Cargo to Setor leaves Nome, Setor with the later line's own value.
    for (const auto &entry : *config.list)
        entries.append({entry.key == key ? line : entry.key, entry.key == key ? Value(typed) : entry.value});
    RecordMap rebuilt;
    for (const auto &[k, v] : entries)
        rebuilt.insert(k, v);
    config.list = rebuilt;
    rebuild();
}

void SettingItemFormModal::deleteSignature(const QString &key)
{
    ElementConfig &config = *m_element.config();
    if (!config.list)
        return;
    // Nothing is renumbered here, unlike in deleteOption(), because the keys are titles and not
    // counted names.
    config.list->remove(key);
    rebuild();
}

// Lists the columns of a table. ColumnTableManager reads and writes the column entries, while this
// section draws the rows, opens its dialogs and redraws after a change.
QWidget *SettingItemFormModal::_buildTableColumnsSection(QWidget *parent)
{
    QPointer<SettingItemFormModal> self = this;
    auto [section, list] = listSection(QStringLiteral("columnsSection"), parent, [&](QWidget *box, QVBoxLayout *col) {
        auto *heading = new QHBoxLayout;
        heading->addWidget(greyText(QStringLiteral("Colunas da Tabela"), 20, box), 1);
        QToolButton *add = addButton(box);
        heading->addWidget(add);
        col->addLayout(heading);
        connect(add, &QToolButton::clicked, this, [self] {
            if (!self)
                return;
            self->m_columnManager->showAddColumnModal(
                self, [self](const QString &name, const QString &code, const std::optional<QStringList> &options) {
                    // The dialog answers later, so the guard is tested again before the new column
                    // is written to the element and the list redrawn.
                    if (!self)
                        return;
                    ColumnTableManager::addNewColumn(name, code, options, self->m_element);
                    self->rebuild();
                });
        });
    });
    list->onMoved = [self](int from, int to) {
        if (self)
            self->moveEntry(from, to);
    };
    const RecordMap entries = m_element.config()->list.value_or(RecordMap());
    for (const auto &entry : entries) {
        const QString key = entry.key;
        // An entry that cannot be parsed is still listed, under its raw key. It gets no edit
        // action, but it can be deleted or moved.
        const std::optional<TableColumn> column = ColumnTableManager::parseColumn(key, entry.value);
        QWidget *row = listRow(column ? column->name : key, list);
        std::function<void()> onEdit;
        if (column) {
            // The column is copied into the handler, because `column` ends with this pass of the
            // loop and the click comes much later.
            onEdit = [self, c = *column] {
                if (!self)
                    return;
                // An empty option list is passed as nullopt, so the dialog can tell a column
                // without options from one that has them.
                const QStringList parts = ColumnTableManager::optionsOf(c.code, c.value);
                const std::optional<QStringList> options =
                    parts.isEmpty() ? std::nullopt : std::optional<QStringList>(parts);
                // The column's own index is captured for the update, so the change is written to
                // the column that was opened, whatever name it is given in the dialog.
                self->m_columnManager->showEditColumnModal(
                    self, c.name, c.code, options,
                    [self, index = c.index](const QString &name, const QString &code,
                                            const std::optional<QStringList> &newOptions) {
                        if (!self)
                            return;
                        ColumnTableManager::updateColumn(index, name, code, newOptions, self->m_element);
                        self->rebuild();
                    });
            };
        }
        addRowActions(row, onEdit, [self, key] {
            if (self)
                self->deleteColumn(key);
        });
        list->addRow(row);
    }
    return section;
}

void SettingItemFormModal::deleteColumn(const QString &key)
{
    ElementConfig &config = *m_element.config();
    if (!config.list)
        return;
    config.list->remove(key);
    // Runs after the entry is removed and before the redraw, so the rows are drawn from the
    // columns as they stand after the reordering.
    ColumnTableManager::reorderColumnsAfterDeletion(m_element);
    rebuild();
}

// Checks the name, hands the settings to the caller and closes the dialog. The element's type is
// not among the arguments, because chooseKind() has already written it to the config.
void SettingItemFormModal::save()
{
    // A picture has no name field, so the pointer is null and the check is passed over. A refusal
    // shows the message in place without a redraw, and the dialog stays open with everything as
    // entered.
    if (m_nameField && m_nameField->isVisible() && m_nameField->text().isEmpty()) {
        if (m_nameError)
            showFieldError(m_nameError, kRequired);
        return;
    }
    const ElementConfig &config = *m_element.config();
    const QString name = config.type == ElementKind::imageLay ? QString() : m_name;
    // An absent list or picture value is passed as an empty one, so the callback does not have to
    // deal with optionals. The list comes from the config, where edits have already been applied;
    // the rest comes from the members.
    if (m_onSave)
        m_onSave(name, m_horizontal, m_required, m_resSend, m_isQr, config.list.value_or(RecordMap()), m_centerAlign,
                 m_section, m_subT, m_value.value_or(QString()), m_limit);
    // Closed after the callback has run, so the caller has the settings before the dialog reports
    // "saved".
    if (m_dialog)
        m_dialog->closeWith(QStringLiteral("saved"));
}
