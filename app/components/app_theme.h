#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

// The application's light colour scheme and fonts.
namespace AppTheme {

inline const QColor primary = QColor::fromRgba(0xFF1D43FE);
inline const QColor onPrimary = QColor::fromRgba(0xFF010B40);
inline const QColor secondary = QColor::fromRgba(0xFF001DB8);
inline const QColor onSecondary = QColor::fromRgba(0xFF322942);
inline const QColor error = QColor::fromRgba(0xFFFF5252); // the standard red accent
inline const QColor onError = QColor::fromRgba(0xFF322942);
inline const QColor surface = QColor::fromRgba(0xFFF7F7F7);
inline const QColor onSurface = QColor::fromRgba(0xFF333333);
inline const QColor surfaceContainerLow = QColor(Qt::white);

QPalette palette();
// How every scroll bar looks, whichever way it runs: a grey handle, the darker part, on a light groove,
// without arrow buttons.
QString scrollBarStyleSheet();
// The text fonts shipped in the assets.
inline const QString regularTextFont = QStringLiteral("fonts/Roboto-Regular.ttf");
inline const QString boldTextFont = QStringLiteral("fonts/Roboto-Bold.ttf");
// The symbol font of printed forms (the screens draw the outlined style).
inline const QString printSymbolFont = QStringLiteral("fonts/material-symbols-rounded.woff2");

// Reads a font file of the assets and returns its family, registering it the first time. Throws
// qv::Error naming the file when it is missing, unreadable or not a font: nothing stands in for it.
QString assetFontFamily(const QString &relative);
// The text font family: the shipped Roboto, registered at start; the system's font only when the
// shipped files cannot be loaded (said on the console).
QString textFamily();
// Loads the icon font from the assets once; returns its family (empty when it cannot be loaded).
QString iconFamily();
QFont iconFont(int pixelSize);
// Installs palette, fonts and the scroll bars' look application-wide.
void install();

} // namespace AppTheme
