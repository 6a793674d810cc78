#pragma once

#include "functions/filter_types.h"

#include "components/custom_elements_ui_dialogs.h"

#include <QPointer>
#include <QStringList>

class MainHomeState;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The frame every filter dialog shares: its corners and widths, and a column holding the title
// "Filtrar " + the filter's name (line breaks kept). The caller adds the fields and the buttons.
QVBoxLayout *filterDialogColumn(CardDialog *dialog, const QString &filterName);
// "Sair" (flat) and "Filtrar" (raised) of the filter dialogs.
QPushButton *filterDialogButton(const QString &text, const QString &objectName, bool raised, QWidget *parent);

// The dialog that edits one filter of the current page: one or two dates for a period, a tag input
// for a list, a searchable option list for an option. Nothing changes before "Filtrar" or an
// option pick; "Sair" leaves the filter as it was.
class FilterDialog : public CardDialog
{
    Q_OBJECT
public:
    FilterDialog(MainHomeState *state, const QString &type, const FilterSpec &spec, int filterNumber,
                 QWidget *context);

    QLineEdit *startField() const { return m_start; }
    QLineEdit *finishField() const { return m_finish; }
    // The tags the list dialog would apply now.
    QStringList selectedTags() const { return m_selectedTags; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *dateField(const QString &objectName, const QString &hint, char32_t buttonIcon,
                         const QString &buttonName, const QString &buttonTip);
    void pickDate(QLineEdit *field);
    void confirm();

    QPointer<MainHomeState> m_state;
    QString m_type;
    int m_filterNumber;
    QLineEdit *m_start = nullptr;
    QLineEdit *m_finish = nullptr;
    QStringList m_selectedTags;
    bool m_picking = false;
};
