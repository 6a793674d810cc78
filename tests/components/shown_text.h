#pragma once

// What the user reads on a button or a label, as Qt draws it, for the tests that check that text a
// user or the store gave is shown as typed.

#include <QKeySequence>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTextDocument>

namespace shown {

// Names that Qt would take for shortcut marks or for markup if they reached a widget unguarded.
inline QStringList trickyNames()
{
    return {QStringLiteral("Ana Conceição & Cia"), QStringLiteral("A & B"), QStringLiteral("R&D"),
            QStringLiteral("&&"), QStringLiteral("<b>x</b>"), QStringLiteral("<img src=x>")};
}

// The text a button, a menu entry or a tab draws for `text`: "&&" draws one "&", any other "&"
// is not drawn and marks the letter after it as the shortcut.
inline QString drawnButtonText(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text.at(i);
    }
    return out;
}

// Whether a button with `text` carries a keyboard shortcut of its own.
inline bool hasShortcutMark(const QString &text)
{
    return !QKeySequence::mnemonic(text).isEmpty();
}

// The text a label shows: its text itself when the label takes it as plain text, the text of the
// document Qt makes of it when the label reads it as markup.
inline QString shownLabelText(const QLabel *label)
{
    const Qt::TextFormat format = label->textFormat();
    const bool markup = format == Qt::RichText || format == Qt::MarkdownText
                        || (format == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!markup)
        return label->text();
    QTextDocument document;
    if (format == Qt::MarkdownText)
        document.setMarkdown(label->text());
    else
        document.setHtml(label->text());
    return document.toPlainText();
}

} // namespace shown
