/*
 * Implements a labelled text field, a single line or a growing area, kept in step with a shared
 * text controller. Just one of m_edit and m_area is created, and the methods choose by testing
 * m_area. Edits go to the controller through textChanged, and texts set on the controller come
 * back the same way, where a comparison stops the loop. MaskInput reshapes typed digits before
 * they reach the controller. validate() checks the current text and shows its verdict under the
 * field.
 */
#include "custom_form.h"

#include "components/custom_elements_ui_style.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr QChar kDigitSlot = QLatin1Char('#');

bool fitsSlot(QChar c)
{
    // isDigit() takes any Unicode decimal digit, not just 0 to 9.
    return c.isDigit();
}

// Reduces a text to what a mask can place: "12:30" becomes "1230".
QString acceptedChars(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (fitsSlot(c))
            out += c;
    return out;
}

QString lineStyle(bool error)
{
    const QString colour = error ? ViewStyle::errorRed.name() : QStringLiteral("black");
    // On focus the border grows by one pixel and the bottom padding shrinks by one, so the text
    // does not jump. The read-only rule stands last so that it wins over the focus rule.
    return QStringLiteral("QLineEdit { border: none; border-bottom: 1px solid %1; background: transparent;"
                          " color: black; padding: 6px 0px; selection-background-color: %2; }"
                          "QLineEdit:focus { border-bottom: 2px solid %1; padding-bottom: 5px; }"
                          // A field that cannot be changed says so before it is tried.
                          "QLineEdit:read-only { color: rgba(0,0,0,0.45); border-bottom: 1px dotted rgba(0,0,0,0.38);"
                          " padding-bottom: 6px; }")
        .arg(colour, AppTheme::primary.name());
}

QString areaStyle(bool error)
{
    const QString colour = error ? ViewStyle::errorRed.name() : QStringLiteral("black");
    return QStringLiteral("QPlainTextEdit { border: none; border-bottom: 1px solid %1; background: transparent;"
                          " color: black; padding: 2px 0px; selection-background-color: %2; }"
                          "QPlainTextEdit:focus { border-bottom: 2px solid %1; }")
        .arg(colour, AppTheme::primary.name());
}

// The hints steer input methods such as on-screen keyboards; they are no check of the text.
Qt::InputMethodHints hintsFor(std::optional<KeyboardType> type)
{
    if (!type)
        return Qt::ImhNone;
    switch (*type) {
    case KeyboardType::Number:
        return Qt::ImhFormattedNumbersOnly;
    case KeyboardType::DateTime:
        return Qt::ImhPreferNumbers;
    case KeyboardType::Email:
        return Qt::ImhEmailCharactersOnly;
    case KeyboardType::Phone:
        return Qt::ImhDialableCharactersOnly;
    case KeyboardType::Multiline:
        return Qt::ImhMultiLine;
    case KeyboardType::Text:
        break;
    }
    return Qt::ImhNone;
}

} // namespace

QString MaskInput::format(const QString &text) const
{
    // With an empty earlier text the deletion case in apply() cannot occur, and the cursor is
    // dropped. With the mask "##:##", "1230" becomes "12:30".
    return apply(QString(), text, int(text.size())).first;
}

// Strips the edited text to its digits and pours them into the mask. The cursor is counted in
// digits meanwhile, so separators that come or go do not shift it.
std::pair<QString, int> MaskInput::apply(const QString &before, const QString &after, int cursor) const
{
    if (m_mask.isEmpty())
        return {after, cursor};
    QString raw = acceptedChars(after);
    int rawBeforeCursor = int(acceptedChars(after.left(cursor)).size());
    // Deleting the colon of "12:30" leaves "1230" with the cursor at 2. The digits are the same,
    // so without this case the mask would put the colon back and Backspace would seem stuck.
    // Dropping the 2 gives "13:0" with the cursor at 1.
    if (after.size() < before.size() && raw == acceptedChars(before) && rawBeforeCursor > 0) {
        // Only separators went away: take the digit in front of them with them.
        raw.remove(rawBeforeCursor - 1, 1);
        --rawBeforeCursor;
    }
    QString out;
    int used = 0;
    int newCursor = 0;
    for (QChar m : m_mask) {
        // Stopping here leaves no trailing separator: "12" stays "12", and the colon comes with
        // the third digit.
        if (used >= raw.size())
            break;
        if (m == kDigitSlot) {
            out += raw.at(used++);
            // The cursor goes right behind the digit it followed in the edited text; with no digit
            // before it, it stays at 0.
            if (used == rawBeforeCursor)
                newCursor = int(out.size());
        } else {
            out += m;
        }
    }
    // Digits beyond the mask are dropped. A cursor that stood behind one of them goes to the end:
    // "12:305" gives "12:30" and 5.
    if (rawBeforeCursor > used)
        newCursor = int(out.size());
    return {out, newCursor};
}

// A null controller is replaced by a new one of the field's own, so the rest of the class uses
// m_controller without testing it.
CustomForm::CustomForm(const QString &nameField, std::optional<KeyboardType> typeData, bool obscureText,
                       TextControllerPtr controller, const MaskInput &maskInput,
                       std::function<void(const QString &)> onFieldSubmit, QWidget *parent)
    : QWidget(parent), m_nameField(nameField), m_controller(controller ? controller : std::make_shared<TextController>()),
      m_mask(maskInput), m_onFieldSubmit(std::move(onFieldSubmit))
{
    setObjectName(QStringLiteral("CustomForm"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 4, 0, 4);
    col->setSpacing(2);

    m_label = new QLabel(nameField, this);
    m_label->setObjectName(QStringLiteral("fieldLabel"));
    m_label->setFont(ViewStyle::font(12));
    m_label->setStyleSheet(QStringLiteral("color: rgba(0,0,0,153);"));
    col->addWidget(m_label);

    // Either editor takes the controller's text before any signal is connected, so this first fill
    // is not sent back.
    QWidget *editor = nullptr;
    if (typeData == KeyboardType::Multiline) {
        m_area = new QPlainTextEdit(this);
        m_area->setObjectName(QStringLiteral("fieldArea"));
        m_area->setPlaceholderText(QStringLiteral("Digite o campo ") + nameField);
        m_area->setStyleSheet(areaStyle(false));
        m_area->setTabChangesFocus(true);
        m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_area->setPlainText(m_controller->text());
        editor = m_area;
    } else {
        m_edit = new QLineEdit(this);
        m_edit->setObjectName(QStringLiteral("fieldEdit"));
        m_edit->setPlaceholderText(QStringLiteral("Digite o campo ") + nameField);
        m_edit->setStyleSheet(lineStyle(false));
        m_edit->setEchoMode(obscureText ? QLineEdit::Password : QLineEdit::Normal);
        m_edit->setText(m_controller->text());
        editor = m_edit;
    }
    editor->setFont(ViewStyle::font(16));
    QPalette pal = editor->palette();
    pal.setColor(QPalette::PlaceholderText, ViewStyle::hint);
    editor->setPalette(pal);
    editor->setInputMethodHints(hintsFor(typeData));
    col->addWidget(editor);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->setFont(ViewStyle::font(12));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(ViewStyle::errorRed.name()));
    m_error->setWordWrap(true);
    m_error->hide();
    col->addWidget(m_error);

    // The area has its own wiring; the mask and the submit callback below belong to the
    // single-line field.
    if (m_area) {
        followTextArea();
        return;
    }

    // The mask applies to what the user types, not to texts the page puts in the controller.
    auto lastText = std::make_shared<QString>(m_edit->text());
    // QLineEdit sends textEdited before textChanged, so lastText still holds the text from before
    // this edit, which apply() needs to recognise a deletion.
    connect(m_edit, &QLineEdit::textEdited, this, [this, lastText](const QString &typed) {
        if (!m_mask.isEmpty()) {
            const auto [text, cursor] = m_mask.apply(*lastText, typed, m_edit->cursorPosition());
            if (text != typed) {
                // setText() moves the cursor to the end, so the cursor has to be placed after it.
                m_edit->setText(text);
                m_edit->setCursorPosition(cursor);
            }
        }
    });
    // QLineEdit reports the typed text once more after a rewrite made while it was edited; the
    // field's current text is the one that counts.
    connect(m_edit, &QLineEdit::textChanged, this, [this, lastText](const QString &) {
        *lastText = m_edit->text();
        m_controller->setText(m_edit->text());
    });
    // Typed text can come back from the controller. Writing it again would throw the cursor to the
    // end, hence the comparison.
    connect(m_controller.get(), &TextController::textChanged, this, [this](const QString &text) {
        if (m_edit->text() != text)
            m_edit->setText(text);
    });
    connect(m_edit, &QLineEdit::returnPressed, this, [this] {
        // The callback receives the fixed word "login", not the field's text.
        if (m_onFieldSubmit)
            m_onFieldSubmit(QStringLiteral("login"));
    });
}

// Follows the convention of setExtraValidator(): an empty result accepts the text, anything else
// is the message to show.
QString separatorRefusal(const QString &nameField, const QString &text)
{
    if (!text.contains(QLatin1Char(';')))
        return {};
    return QStringLiteral("Campo ") + nameField + QStringLiteral(" não pode conter \";\"");
}

// The constructor calls this once the area has its font and text, since the first fit measures
// both.
void CustomForm::followTextArea()
{
    // From one line up to five; longer texts scroll inside the box.
    const auto fit = [this] {
        // For a QPlainTextEdit the document height counts lines, not pixels. With a line spacing
        // of 20 and a margin of 4, three lines give 60 + 8 + 8 = 76 pixels, and from five lines on
        // the box stays at 116.
        const int lines = std::clamp(int(m_area->document()->size().height()), 1, 5);
        const QFontMetrics metrics(m_area->font());
        m_area->setFixedHeight(lines * metrics.lineSpacing() + 2 * int(m_area->document()->documentMargin()) + 8);
    };
    fit();
    connect(m_area, &QPlainTextEdit::textChanged, this, [this, fit] {
        m_controller->setText(m_area->toPlainText());
        fit();
    });
    // setPlainText() fires textChanged too, so a text set by the page also refits the height.
    // Equal texts are left alone to keep the cursor and undo history.
    connect(m_controller.get(), &TextController::textChanged, this, [this](const QString &text) {
        if (m_area->toPlainText() != text)
            m_area->setPlainText(text);
    });
}

QString CustomForm::text() const
{
    return m_area ? m_area->toPlainText() : m_edit->text();
}

void CustomForm::setExtraValidator(std::function<QString(const QString &)> validator)
{
    m_extraValidator = std::move(validator);
}

bool CustomForm::validate()
{
    const QString text = this->text();
    QString error;
    // An empty text is refused before the extra validator is asked, so a validator need not handle
    // one.
    if (text.isEmpty())
        error = QStringLiteral("Campo ") + m_nameField + QStringLiteral(" obrigatório");
    else if (m_extraValidator)
        error = m_extraValidator(text);
    // An empty error is passed on as well, to clear what an earlier check left.
    setErrorText(error);
    return error.isEmpty();
}

QString CustomForm::errorText() const
{
    // isHidden() reads the label's own flag, so the answer holds while the form is off screen,
    // when isVisible() would be false.
    return m_error->isHidden() ? QString() : m_error->text();
}

// Message, visibility and underline colour change together, and an empty text returns the field to
// its normal look.
void CustomForm::setErrorText(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
    if (m_area)
        m_area->setStyleSheet(areaStyle(!text.isEmpty()));
    else
        m_edit->setStyleSheet(lineStyle(!text.isEmpty()));
}
