#pragma once

#include "components/text_controller.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// The keyboard a text field offers (the input hints it gives the platform).
// Multiline: free text of several lines (Enter breaks the line), in a box that grows with it.
enum class KeyboardType { Text, Number, DateTime, Email, Phone, Multiline };

// An input mask applied while typing: "#" takes one digit, every other character of the mask is
// written by the mask itself (a separator appears once a digit follows it). An empty mask leaves
// the text free.
class MaskInput
{
public:
    MaskInput() = default;
    explicit MaskInput(const QString &mask) : m_mask(mask) {}

    bool isEmpty() const { return m_mask.isEmpty(); }
    QString mask() const { return m_mask; }

    // The text with the mask laid over the characters it accepts.
    QString format(const QString &text) const;
    // Applies the mask to an edit that turned `before` into `after` with the cursor at `cursor`;
    // returns the text to show and where the cursor goes. Deleting a separator deletes the digit
    // before it, so backspace always makes progress.
    std::pair<QString, int> apply(const QString &before, const QString &after, int cursor) const;

private:
    QString m_mask;
};

// ";" joins the parts of stored texts (an option's id and label, list items) and splits every cell
// text, so a free text holding one would be stored cut. Returns the message a form shows under the
// field for such a text ("Campo <label> não pode conter ";""), empty when the text has none.
QString separatorRefusal(const QString &nameField, const QString &text);

// An underlined text field (several lines for KeyboardType::Multiline) with a label, a hint
// "Digite o campo <label>" and a required-field check that runs when its form is validated.
class CustomForm : public QWidget
{
    Q_OBJECT
public:
    CustomForm(const QString &nameField, std::optional<KeyboardType> typeData, bool obscureText,
               TextControllerPtr controller, const MaskInput &maskInput,
               std::function<void(const QString &)> onFieldSubmit = {}, QWidget *parent = nullptr);

    QString nameField() const { return m_nameField; }
    TextControllerPtr controller() const { return m_controller; }
    // The one-line editor; null for a Multiline field, which edits in textArea().
    QLineEdit *lineEdit() const { return m_edit; }
    QPlainTextEdit *textArea() const { return m_area; }
    // What the field holds (either editor).
    QString text() const;

    // A further check after the required one; returns the error text, empty when the text passes.
    void setExtraValidator(std::function<QString(const QString &)> validator);
    // Runs the checks and shows the first failure under the field. True when the text passes.
    bool validate();
    // The error shown under the field (empty when none).
    QString errorText() const;
    void setErrorText(const QString &text);

private:
    void followTextArea();

    QString m_nameField;
    TextControllerPtr m_controller;
    MaskInput m_mask;
    std::function<void(const QString &)> m_onFieldSubmit;
    std::function<QString(const QString &)> m_extraValidator;
    QLabel *m_label;
    QLineEdit *m_edit = nullptr;
    QPlainTextEdit *m_area = nullptr;
    QLabel *m_error;
};
