/*
 * Supplies the application's light palette, scroll bar rules and fonts, and applies them to the
 * running application in install(). The font functions register files with Qt's font database, so
 * a QApplication must exist before they are called. A font that loads is remembered:
 * assetFontFamily keeps a table by path, while textFamily and iconFamily each keep their first
 * answer in a static. Failure is handled differently by each: assetFontFamily throws, textFamily
 * turns that into the system font, and iconFamily returns an empty name.
 */
#include "app_theme.h"

#include "functions/app_host.h"

#include <qv/async.h>
#include <qv/console.h>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QHash>

namespace AppTheme {

QPalette palette()
{
    // setColor without a colour group sets the active, inactive and disabled groups alike, so
    // disabled text gets the same colour as enabled text.
    QPalette p;
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::WindowText, onSurface);
    p.setColor(QPalette::Base, surfaceContainerLow);
    p.setColor(QPalette::AlternateBase, surface);
    p.setColor(QPalette::Text, onSurface);
    p.setColor(QPalette::Button, surfaceContainerLow);
    p.setColor(QPalette::ButtonText, onSurface);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, primary);
    p.setColor(QPalette::ToolTipBase, onPrimary);
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    return p;
}

QString scrollBarStyleSheet()
{
    // One rule set for both directions: the style's own bars draw the handle in the (white) button
    // colour on a darker groove, which reads backwards on the light pages.
    return QStringLiteral(
        "QScrollBar:vertical { background: #EEEEEE; width: 12px; margin: 0px; border: none; }"
        "QScrollBar:horizontal { background: #EEEEEE; height: 12px; margin: 0px; border: none; }"
        "QScrollBar::handle { background: #BDBDBD; border-radius: 4px; margin: 2px; }"
        "QScrollBar::handle:vertical { min-height: 32px; }"
        "QScrollBar::handle:horizontal { min-width: 32px; }"
        "QScrollBar::handle:hover { background: #9E9E9E; }"
        "QScrollBar::handle:pressed { background: #757575; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
}

QString assetFontFamily(const QString &relative)
{
    static QHash<QString, QString> registered;
    const QString path = AppHost::assetPath(relative);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw qv::Error::of(QStringLiteral("Não foi possível carregar a fonte %1: %2").arg(path, file.errorString()));
    // The file is opened and read before the table is consulted, so a font that was registered
    // earlier still throws once its file can no longer be opened.
    const QByteArray data = file.readAll();
    if (const auto found = registered.constFind(path); found != registered.cend())
        return found.value();
    // Empty data takes the same -1 that Qt returns for data it rejects, so both end in the one
    // error below.
    const int id = data.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(data);
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (families.isEmpty())
        throw qv::Error::of(QStringLiteral("Não foi possível carregar a fonte %1: o arquivo não é uma fonte.").arg(path));
    // Only a success is stored; after a failure the next call tries the file again.
    registered.insert(path, families.first());
    return families.first();
}

QString textFamily()
{
    // Runs once per process, and the fallback sticks too. The bold file is registered only for its
    // effect, so that bold text finds a real bold face. If it fails, the regular file is not tried
    // and the system font is used.
    static const QString family = [] {
        try {
            (void)assetFontFamily(boldTextFont);
            return assetFontFamily(regularTextFont);
        } catch (const qv::Error &error) {
            qv::consolePrint(error.message);
            return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        }
    }();
    return family;
}

QString iconFamily()
{
    static const QString family = [] {
        const QStringList candidates = {AppHost::assetPath(QStringLiteral("fonts/material-symbols-outlined.woff2")),
                                        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf")};
        // The first candidate that exists, loads and names a family wins. An empty result is also
        // kept, so the files are not tried again.
        for (const QString &path : candidates) {
            if (!QFile::exists(path))
                continue;
            const int id = QFontDatabase::addApplicationFont(path);
            if (id >= 0) {
                const QStringList fams = QFontDatabase::applicationFontFamilies(id);
                if (!fams.isEmpty())
                    return fams.first();
            }
        }
        return QString();
    }();
    return family;
}

QFont iconFont(int pixelSize)
{
    QFont f(iconFamily());
    f.setPixelSize(pixelSize);
    // Without this Qt would fill a symbol missing from the icon font with a glyph from some other
    // font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

// The closing iconFamily() call is made only to load the icon font at start; its result is
// dropped.
void install()
{
    QApplication::setPalette(palette());
    qApp->setStyleSheet(scrollBarStyleSheet());
    QFont f(textFamily());
    f.setPointSize(10);
    QApplication::setFont(f);
    (void)iconFamily();
}

} // namespace AppTheme
