#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;

// A choice among fixed options: shows the chosen label over the field's name; a click opens the
// list of labels in a dialog. A pick sends the option's id and label joined by ";".
class CustomSelectList : public QWidget
{
    Q_OBJECT
public:
    CustomSelectList(const QString &nameField, const QStringList &optionLabelList, const qv::ValueList &optionIdList,
                     const QString &currentValue, std::function<void(const QString &)> onSelectValue,
                     QWidget *parent = nullptr);

    QString nameField() const { return m_nameField; }
    QString currentLabelSelect() const { return m_currentLabelSelect; }
    // Opens the option dialog (what a click does).
    void openOptions();
    // Another dialog in place of the plain option list: it completes with the position of the
    // picked option, or -1 for none.
    void setOptionPicker(std::function<qv::Future<int>()> picker) { m_picker = std::move(picker); }
    // A message under the field, for a choice the form cannot use.
    void setErrorText(const QString &text);
    QString errorText() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void pick(int index);

    QString m_nameField;
    QStringList m_labels;
    qv::ValueList m_ids;
    std::function<void(const QString &)> m_onSelectValue;
    std::function<qv::Future<int>()> m_picker;
    QString m_currentLabelSelect;
    QLabel *m_title;
    QLabel *m_error;
    bool m_open = false;
};

// The text of an option id as forms store it ("1" for the integer 1).
QString optionIdText(const qv::Value &id);
