/*
 * Shows a form field with the chosen option's label above the field's name, and lets the user
 * choose another by mouse or keyboard. Both inputs lead to openOptions, which asks m_picker when
 * one is set and otherwise opens a dialog with a button for each label. Either way an index
 * reaches pick, which updates the field and hands the owner "id;label". Labels and ids are
 * parallel lists matched by position, and m_open blocks a second opening while a choice is
 * pending.
 */
#include "custom_select.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

QString optionIdText(const qv::Value &id)
{
    return id.isString() ? id.toString() : id.displayText();
}

CustomSelectList::CustomSelectList(const QString &nameField, const QStringList &optionLabelList,
                                   const qv::ValueList &optionIdList, const QString &currentValue,
                                   std::function<void(const QString &)> onSelectValue, QWidget *parent)
    : QWidget(parent), m_nameField(nameField), m_labels(optionLabelList), m_ids(optionIdList),
      m_onSelectValue(std::move(onSelectValue))
{
    setObjectName(QStringLiteral("CustomSelectList"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The current value has the form "id;label". Everything after the first semicolon is taken, so
    // "7;A;B" shows "A;B". With no current value the first label is only displayed:
    // m_onSelectValue is not called until the user picks.
    if (currentValue.isEmpty())
        m_currentLabelSelect = m_labels.isEmpty() ? QStringLiteral("Nenhuma opção disponível") : m_labels.first();
    else
        m_currentLabelSelect = currentValue.section(QLatin1Char(';'), 1);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 4, 0, 4);
    outer->setSpacing(2);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(m_currentLabelSelect, this);
    m_title->setObjectName(QStringLiteral("selectTitle"));
    // Options are names from the store: shown as stored, never read as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ViewStyle::font(16));
    m_title->setStyleSheet(QStringLiteral("color: rgba(0,0,0,222);"));
    // A long option (a type stored under a long name) wraps inside the dialog instead of widening it.
    m_title->setWordWrap(true);
    auto *subtitle = new QLabel(nameField, this);
    subtitle->setObjectName(QStringLiteral("selectSubtitle"));
    subtitle->setFont(ViewStyle::font(14));
    subtitle->setStyleSheet(QStringLiteral("color: rgba(0,0,0,153);"));
    texts->addWidget(m_title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    row->addWidget(new MaterialIconLabel(MaterialSymbol::arrowForwardIos, 16, QColor::fromRgba(0xFFDADADA), this));
    outer->addLayout(row);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->setFont(ViewStyle::font(12));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(ViewStyle::errorRed.name()));
    m_error->setWordWrap(true);
    m_error->hide();
    outer->addWidget(m_error);
}

void CustomSelectList::openOptions()
{
    if (m_open)
        return;
    if (m_picker) {
        m_open = true;
        // Passing this as context ties the callbacks to the field's lifetime. The error callback
        // must reset m_open too, or the field could not be opened again.
        m_picker().then(this, [this](int index) {
            m_open = false;
            pick(index);
        }, [this](const qv::Error &) { m_open = false; });
        return;
    }
    auto *dialog = new CardDialog(this, true);
    dialog->setObjectName(QStringLiteral("selectOptionsDialog"));
    dialog->setCornerRadius(10);
    dialog->setIntrinsicWidthBounds(120, 560);
    auto *col = new QVBoxLayout(dialog->body());
    col->setContentsMargins(0, 8, 0, 8);
    col->setSpacing(0);
    for (int i = 0; i < m_labels.size(); ++i) {
        auto *b = new QPushButton(literalButtonText(m_labels.at(i)), dialog->body());
        b->setObjectName(QStringLiteral("selectOption"));
        b->setAutoDefault(false);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setFont(ViewStyle::font(16));
        b->setMinimumHeight(48);
        b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0px 24px; border: none; color: rgba(0,0,0,222);"
                                        " background: transparent; }"
                                        "QPushButton:hover { background: rgba(0,0,0,10); }"));
        // Closes with the position rather than the label, so two options with the same label still
        // lead to their own ids.
        connect(b, &QPushButton::clicked, dialog, [dialog, i] { dialog->closeWith(i); });
        col->addWidget(b);
    }
    m_open = true;
    // The dialog can outlive this view when the page rebuilds; the pick is then dropped.
    dialog->openModal().then(this, [this](const QVariant &result) {
        m_open = false;
        bool ok = false;
        const int index = result.toInt(&ok);
        // A dismissed dialog gives an invalid result, and a text such as "Cancel" fails the
        // conversion; both leave the selection as it was.
        if (result.isValid() && ok)
            pick(index);
    });
}

void CustomSelectList::pick(int index)
{
    // An index outside the labels, such as -1 from a picker, changes nothing and does not notify
    // the owner.
    if (index < 0 || index >= m_labels.size())
        return;
    m_currentLabelSelect = m_labels.at(index);
    m_title->setText(m_currentLabelSelect);
    setErrorText(QString());
    // If there are fewer ids than labels, the id is empty and the owner receives ";label".
    const QString id = index < m_ids.size() ? optionIdText(m_ids.at(index)) : QString();
    // Called last, after the old error is cleared, so an error text the owner sets from the
    // callback stays visible.
    if (m_onSelectValue)
        m_onSelectValue(id + QLatin1Char(';') + m_currentLabelSelect);
}

void CustomSelectList::setErrorText(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

QString CustomSelectList::errorText() const
{
    // isHidden reports the label's own state; isVisible would also be false whenever the page
    // around the field is not shown.
    return m_error->isHidden() ? QString() : m_error->text();
}

void CustomSelectList::mousePressEvent(QMouseEvent *event)
{
    // An accepted press makes this widget receive the matching release; the QWidget default would
    // pass the press to the parent.
    event->accept();
}

void CustomSelectList::mouseReleaseEvent(QMouseEvent *event)
{
    // Moving off the field before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openOptions();
}

void CustomSelectList::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openOptions();
        return;
    }
    // Other keys go to the base class, which leaves them for the parent, so shortcuts such as
    // Escape keep working.
    QWidget::keyPressEvent(event);
}
