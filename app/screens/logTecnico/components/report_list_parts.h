#pragma once

#include <qv/value.h>

#include <QListWidget>
#include <QString>

#include <functional>

class CardDialog;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// Pieces the report editor's dialogs share: their error line, icon and text buttons, the list whose
// rows a drag moves, and the small dialog that edits one option.

// The red line under a field; hidden while empty.
QLabel *reportErrorLabel(QWidget *parent);
void showFieldError(QLabel *label, const QString &text);
QToolButton *reportIconButton(char32_t icon, const QString &name, QWidget *parent);
// A dark button with white text (filled) or a plain text button.
QPushButton *reportDialogButton(const QString &text, bool filled, QWidget *parent);
// The dialogs' foot: "Sair" leaves without a change, "Salvar" is the caller's to connect.
QPushButton *addLeaveAndSave(CardDialog *dialog, QVBoxLayout *column);

// The place an entry taken from `from` goes to when it is dropped at `to`, both counted from 0 and
// `to` counted before the entry is taken out.
int movedPlace(int from, int to, int count);
// The map with the entry at `from` moved to `to` (the rule above); keys and values unchanged.
qv::RecordMap movedEntry(const qv::RecordMap &map, int from, int to);

// A list whose rows a drag moves. The new order is read back from where each row came from, so rows
// with the same text never get mixed up; onMoved hears the move as (from, to) by the rule above, after
// the drop is over.
class ReorderableList : public QListWidget
{
public:
    std::function<void(int from, int to)> onMoved;

    explicit ReorderableList(const QString &name, QWidget *parent);
    // A row holding `view`; the row remembers its place so a move can be read back.
    QListWidgetItem *addRow(QWidget *view, int height = 36);

protected:
    void dropEvent(QDropEvent *event) override;
};

// "Editar Opção": one field prefilled with `text`; "Salvar" refuses an empty text ("Este campo é
// obrigatório") or one `refusal` names a reason for, else closes and hands the text over.
void showEditOptionDialog(QWidget *context, const QString &text, std::function<QString(const QString &)> refusal,
                          std::function<void(const QString &)> onSave);
