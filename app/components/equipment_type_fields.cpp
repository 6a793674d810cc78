#include "equipment_type_fields.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_pickers.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_form.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

int windowWidthOf(QWidget *context)
{
    QWidget *window = context ? context->window() : nullptr;
    return window ? window->width() : 1280;
}

} // namespace

EquipmentTypeTile::EquipmentTypeTile(const QString &typeText, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("EquipmentTypeTile"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(15, 6, 15, 6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("typeTileTitle"));
    m_title->setFont(ViewStyle::font(16));
    m_title->setStyleSheet(QStringLiteral("color: rgba(0,0,0,222);"));
    auto *subtitle = new QLabel(QStringLiteral("Tipo de equip."), this);
    subtitle->setObjectName(QStringLiteral("typeTileSubtitle"));
    subtitle->setFont(ViewStyle::font(14));
    subtitle->setStyleSheet(QStringLiteral("color: rgba(0,0,0,153);"));
    texts->addWidget(m_title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    row->addWidget(new MaterialIconLabel(MaterialSymbol::arrowForwardIos, 16, QColor::fromRgba(0xFFDADADA), this));
    setTypeText(typeText);
}

void EquipmentTypeTile::setTypeText(const QString &typeText)
{
    m_title->setText(typeText.section(QLatin1Char(';'), 1));
}

QString EquipmentTypeTile::titleText() const
{
    return m_title->text();
}

void EquipmentTypeTile::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void EquipmentTypeTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

void EquipmentTypeTile::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_onTap) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

qv::Future<QStringList> openEquipmentTypePicker(QWidget *context, const QStringList &labels, const QStringList &ids)
{
    auto *dialog = new CardDialog(context, true);
    dialog->setObjectName(QStringLiteral("typePickerDialog"));
    dialog->setCornerRadius(10);
    const int w = windowWidthOf(context);
    const int width = int(w >= 820 ? 0.4 * w : 0.9 * w);
    dialog->setIntrinsicWidthBounds(width, width);
    auto *col = new QVBoxLayout(dialog->body());
    col->setContentsMargins(24, 20, 24, 16);
    col->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Filtrar Tipo de equip."), dialog->body());
    title->setObjectName(QStringLiteral("typePickerTitle"));
    title->setFont(ViewStyle::font(20));
    col->addWidget(title);
    auto picked = std::make_shared<QStringList>();
    auto *options = new SelectOptionList(labels, ids, [picked](const QStringList &choice) { *picked = choice; },
                                         dialog->body());
    col->addWidget(options, 1);
    auto *leave = new QPushButton(QStringLiteral("Sair"), dialog->body());
    leave->setObjectName(QStringLiteral("typePickerLeave"));
    leave->setAutoDefault(false);
    leave->setCursor(Qt::PointingHandCursor);
    leave->setMinimumHeight(40);
    leave->setStyleSheet(QStringLiteral("QPushButton { color: #010B40; background: transparent; border: none;"
                                        " padding: 0 12px; }"));
    QObject::connect(leave, &QPushButton::clicked, dialog, [dialog] { dialog->closeWith(QStringLiteral("Cancel")); });
    auto *actions = new QHBoxLayout;
    actions->addWidget(leave);
    actions->addStretch(1);
    col->addLayout(actions);
    return dialog->openModal().map([picked](const QVariant &) { return *picked; });
}

SuggestionTextField::SuggestionTextField(const QString &label, TextControllerPtr controller,
                                         std::function<void(const QString &)> onSuggestionTapped, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SuggestionTextField"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    m_form = new CustomForm(label, KeyboardType::Text, false, std::move(controller), MaskInput(), {}, this);
    col->addWidget(m_form);
    QLineEdit *edit = m_form->lineEdit();
    m_box = new SuggestionBox(
        edit, [this] { return suggestions(); }, [this] { return int(0.3 * windowWidthOf(this)); },
        [this, onSuggestionTapped = std::move(onSuggestionTapped)](const QString &picked) {
            m_form->lineEdit()->setText(picked);
            m_box->hide();
            if (onSuggestionTapped)
                onSuggestionTapped(picked);
        },
        this);
    connect(edit, &QLineEdit::textEdited, this, [this] { m_box->refresh(); });
}

void SuggestionTextField::setSuggestionList(const QStringList &list)
{
    m_list = list;
}

QStringList SuggestionTextField::suggestions() const
{
    return suggestionsContaining(m_list, m_form->lineEdit()->text());
}
