#include "app_theme.h"

#include "functions/app_host.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

namespace AppTheme {

QPalette palette()
{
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

QString textFamily()
{
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        if (families.contains(QStringLiteral("Roboto")))
            return QStringLiteral("Roboto");
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QString iconFamily()
{
    static const QString family = [] {
        const QStringList candidates = {AppHost::assetPath(QStringLiteral("fonts/material-symbols-outlined.woff2")),
                                        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf")};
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
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

void install()
{
    QApplication::setPalette(palette());
    QFont f(textFamily());
    f.setPointSize(10);
    QApplication::setFont(f);
    (void)iconFamily();
}

} // namespace AppTheme
