/*
 * Builds the small widgets shared by the report dialogs and does the arithmetic for moving an
 * entry within an ordered list. A drag passes through three steps: addRow() stamps a row with its
 * place, dropEvent() finds where the stamped row ended up, and onMoved reports the two places. A
 * handler can then apply movedEntry() to its map, which relies on movedPlace() to turn the drop
 * position into a final index. The option dialog joins the error label and the foot buttons into
 * one check-then-close flow.
 */
#include "report_list_parts.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"

#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kRequired = QStringLiteral("Este campo é obrigatório");

} // namespace

QLabel *reportErrorLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("fieldError"));
    label->setFont(ViewStyle::font(12));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ViewStyle::errorRed);
    label->setPalette(p);
    label->hide();
    return label;
}

void showFieldError(QLabel *label, const QString &text)
{
    // An empty text both clears and hides the label, so a caller can pass the result of a check
    // straight in, whether or not it found a problem.
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

QToolButton *reportIconButton(char32_t icon, const QString &name, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(materialIcon(icon, 20, ViewStyle::darkBlue));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QPushButton *reportDialogButton(const QString &text, bool filled, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(filled ? QStringLiteral("QPushButton { background: %1; color: white; border-radius: 4px; "
                                             "padding: 8px 18px; font-size: 13px; }")
                                  .arg(ViewStyle::darkBlue.name())
                            : QStringLiteral("QPushButton { color: %1; border: none; padding: 8px 18px; }")
                                  .arg(ViewStyle::darkBlue.name()));
    return b;
}

QPushButton *addLeaveAndSave(CardDialog *dialog, QVBoxLayout *column)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *leave = reportDialogButton(QStringLiteral("Sair"), false, dialog->body());
    QPushButton *save = reportDialogButton(QStringLiteral("Salvar"), true, dialog->body());
    buttons->addWidget(leave);
    buttons->addWidget(save);
    column->addLayout(buttons);
    // Closing with "Cancel" is wired here because it is the same for each caller; the returned
    // save button has no handler until the caller connects one.
    QObject::connect(leave, &QPushButton::clicked, dialog, [dialog] { dialog->closeWith(QStringLiteral("Cancel")); });
    return save;
}

int movedPlace(int from, int to, int count)
{
    // Taking the entry out shifts later places down by one. With 4 entries, 0 dropped at 3 ends at
    // 2, while 3 dropped at 1 stays at 1. The clamp turns a drop past the end into the last index,
    // and max() keeps its upper bound from going below 0 when count is 0.
    if (from < to)
        --to;
    return std::clamp(to, 0, std::max(0, count - 1));
}

qv::RecordMap movedEntry(const qv::RecordMap &map, int from, int to)
{
    QStringList keys = map.keys();
    // A source outside the map leaves the order as it was.
    if (from < 0 || from >= keys.size())
        return map;
    // QList::move() wants the index after removal, which movedPlace() supplies. Keys A, B, C, D
    // with 0 moved to 3 become B, C, A, D.
    keys.move(from, movedPlace(from, to, int(keys.size())));
    qv::RecordMap moved;
    for (const QString &key : std::as_const(keys))
        moved.insert(key, map.value(key));
    return moved;
}

ReorderableList::ReorderableList(const QString &name, QWidget *parent) : QListWidget(parent)
{
    setObjectName(name);
    setDragDropMode(QAbstractItemView::InternalMove);
}

QListWidgetItem *ReorderableList::addRow(QWidget *view, int height)
{
    auto *item = new QListWidgetItem(this);
    // The item has already joined the list through its parent, so count() - 1 is its own row.
    item->setData(Qt::UserRole, count() - 1);
    item->setSizeHint(QSize(0, height));
    setItemWidget(item, view);
    return item;
}

void ReorderableList::dropEvent(QDropEvent *event)
{
    // Read before the base class handles the drop, because that call reorders the rows.
    const int from = currentRow();
    QListWidget::dropEvent(event);
    int now = -1;
    for (int r = 0; r < count(); ++r) {
        // Matching the stamp against the old row works while rows stand as addRow() numbered them,
        // so a handler has to redraw the list after a move.
        if (item(r)->data(Qt::UserRole).toInt() == from)
            now = r;
    }
    if (from >= 0 && now >= 0 && now != from && onMoved) {
        // As the list reports it: the place before the row is taken out.
        const int to = now > from ? now + 1 : now;
        // Waiting for the event loop lets the drop finish before a handler redraws the dialog that
        // holds this list.
        QTimer::singleShot(0, this, [this, from, to] {
            if (onMoved)
                onMoved(from, to);
        });
    }
}

void showEditOptionDialog(QWidget *context, const QString &text, std::function<QString(const QString &)> refusal,
                          std::function<void(const QString &)> onSave)
{
    auto *dialog = new CardDialog(context);
    dialog->setObjectName(QStringLiteral("editOptionDialog"));
    dialog->setIntrinsicWidthBounds(320, 420);
    dialog->setCornerRadius(10);
    auto *col = new QVBoxLayout(dialog->body());
    col->setContentsMargins(20, 16, 20, 12);
    auto *title = new QLabel(QStringLiteral("Editar Opção"), dialog->body());
    title->setFont(ViewStyle::font(16, QFont::Bold));
    col->addWidget(title);
    auto *edit = new QLineEdit(text, dialog->body());
    edit->setObjectName(QStringLiteral("optionEdit"));
    edit->setPlaceholderText(QStringLiteral("Digite o nome da opção"));
    col->addWidget(edit);
    QLabel *error = reportErrorLabel(dialog->body());
    col->addWidget(error);
    QPushButton *save = addLeaveAndSave(dialog, col);
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, edit, error, refusal, onSave] {
        const QString value = edit->text();
        // The empty check comes first, so `refusal` is asked about non-empty texts and may itself
        // be left unset. `onSave` is called without a test and must hold a function.
        const QString problem = value.isEmpty() ? kRequired : refusal ? refusal(value) : QString();
        showFieldError(error, problem);
        if (!problem.isEmpty())
            return;
        dialog->closeWith(value);
        onSave(value);
    });
    (void)dialog->openModal();
}
