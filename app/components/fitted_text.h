#pragma once

#include <QString>
#include <QStringList>

class QFont;
class QFontMetrics;

// Text laid into a box of a given width: the lines as drawn, and whether anything of the text was
// left out (so that the whole of it is offered on hover).
struct FittedText
{
    QStringList lines;
    bool elided = false;
};

// Each line of `text` (broken only where the text breaks) on its own, at most `maxLines` of them;
// a line wider than `width` keeps its start and is elided at its end. Lines beyond `maxLines` are
// left out and count as elided.
FittedText elideEachLine(const QString &text, const QFontMetrics &metrics, int width, int maxLines);

// `text` wrapped into `width` (at word boundaries, else anywhere) on at most `maxLines` lines; when it
// needs more, the last line holds the rest of the text elided at its end. With `maxLines` 1 the text
// stays on one line, elided at its end when it does not fit.
FittedText wrapAndElide(const QString &text, const QFont &font, int width, int maxLines);
