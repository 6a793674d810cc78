/*
 * Declares the desktop plugins. Only the window manager keeps state: the window it follows and
 * what it needs to report and undo full screen. The others answer each call from Qt directly.
 */
#pragma once

#include <qv/host.h>

#include <QPointer>
#include <QWidget>

class DesktopWindowManager : public qv::WindowManagerPlugin
{
    Q_OBJECT
public:
    explicit DesktopWindowManager(QWidget *window, QObject *parent = nullptr);
    qv::VoidFuture ensureInitialized() override;
    bool isFullScreen() const override;
    void setFullScreen(bool on) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /* Becomes null when the window is destroyed, which the methods check. */
    QPointer<QWidget> m_window;
    /* The last state reported, to tell real changes from other window events. */
    bool m_lastFullScreen = false;
    /* The window state before full screen, without the full screen flag. */
    Qt::WindowStates m_stateBefore = Qt::WindowNoState;
};

class DesktopScreenInfo : public qv::ScreenInfoPlugin
{
    Q_OBJECT
public:
    using qv::ScreenInfoPlugin::ScreenInfoPlugin;
    QList<qv::ScreenDescription> screens() const override;
    double dpiAt(const QPoint &point) const override;
};

class DesktopPdfViewer : public qv::PdfViewerPlugin
{
    Q_OBJECT
public:
    using qv::PdfViewerPlugin::PdfViewerPlugin;
    QWidget *createViewer(const QByteArray &pdf, QWidget *parent) override;
    int pageCount(const QByteArray &pdf) const override;
};

class DesktopUrlLauncher : public qv::UrlLauncherPlugin
{
    Q_OBJECT
public:
    using qv::UrlLauncherPlugin::UrlLauncherPlugin;
    bool launch(const QUrl &url) override;
};
