/*
 * Fits text into a width and a number of lines, and reports whether it had to be cut. One function
 * keeps the text's own lines and cuts each separately; the other lets QTextLayout wrap the text
 * and puts what remains on the last line. Both raise a line limit below 1 to 1 and a negative
 * width to 0.
 */
#include "fitted_text.h"

#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

FittedText elideEachLine(const QString &text, const QFontMetrics &metrics, int width, int maxLines)
{
    FittedText out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // split() gives at least one entry even for empty text, so there is at least one line. Five
    // lines with `maxLines` 3 show three and set `elided`.
    const int shown = std::min<int>(std::max(1, maxLines), int(lines.size()));
    out.elided = lines.size() > shown;
    for (int i = 0; i < shown; ++i) {
        const QString &line = lines.at(i);
        const QString elided = metrics.elidedText(line, Qt::ElideRight, std::max(0, width));
        if (elided != line)
            out.elided = true;
        out.lines << elided;
    }
    return out;
}

FittedText wrapAndElide(const QString &text, const QFont &font, int width, int maxLines)
{
    FittedText out;
    const QFontMetrics metrics(font);
    width = std::max(0, width);
    maxLines = std::max(1, maxLines);
    const QString flat = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (maxLines == 1) {
        const QString line = metrics.elidedText(flat, Qt::ElideRight, width);
        out.elided = line != flat;
        out.lines << line;
        return out;
    }

    // Line breaks of the text stay breaks; QTextLayout only honours the Unicode line separator.
    QString laid = text;
    // Swapping one character for one keeps the length, so the spans recorded below index `laid`
    // directly.
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<std::pair<int, int>> spans;
    layout.beginLayout();
    // createLine() returns an invalid line once the text is used up, which ends the loop.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        spans.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();

    auto spanText = [&laid](const std::pair<int, int> &span) {
        QString part = laid.mid(span.first, span.second);
        part.remove(QChar::LineSeparator);
        // The blank at which a line broke belongs to no line.
        while (part.endsWith(QLatin1Char(' ')))
            part.chop(1);
        return part;
    };
    if (spans.size() <= maxLines) {
        for (const auto &span : spans)
            out.lines << spanText(span);
        return out;
    }
    for (int i = 0; i < maxLines - 1; ++i)
        out.lines << spanText(spans.at(i));
    // With five spans and `maxLines` 3, spans 0 and 1 are kept as wrapped and the third line takes
    // everything from the start of span 2, with its breaks turned into blanks.
    QString rest = laid.mid(spans.at(maxLines - 1).first);
    rest.replace(QChar::LineSeparator, QLatin1Char(' '));
    out.lines << metrics.elidedText(rest, Qt::ElideRight, width);
    out.elided = true;
    return out;
}
