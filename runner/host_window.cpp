/*
 * Ties the native window, the engine and its view into one lifetime. Opening sizes the hidden
 * window for the monitor's DPI, then builds the engine, view and plugins and runs the application;
 * the view's first frame callback shows the window. Closing, failing to start, reopening and
 * destruction share one teardown, which can be repeated because it leaves both pointers null.
 */
#include "host_window.h"

#include "platform/platform.h"
#include "plugin_registrant.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <cstdio>

HostWindow::HostWindow(const EngineProject &project, QWidget *parent) : QWidget(parent), m_project(project)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

HostWindow::~HostWindow()
{
    onWindowDestroyed();
}

unsigned HostWindow::dpiAt(const QPoint &point)
{
    // Zero from the platform layer means unknown, so Qt's screen is asked next; with no screen at
    // all the answer is 96, a scale of 1.
    if (unsigned dpi = qv::platform::monitorDpiAt(point.x(), point.y()))
        return dpi;
    QScreen *screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 96;
    return unsigned(screen->logicalDotsPerInch() * screen->devicePixelRatio());
}

bool HostWindow::openWindow(const QString &title, const QPoint &origin, const QSize &size)
{
    // Drops an earlier engine and view, so a second call starts afresh.
    onWindowDestroyed();
    const unsigned dpi = dpiAt(origin);
    const auto physical = qv::platform::scaleForDpi({origin.x(), origin.y(), size.width(), size.height()}, dpi);
    // Qt places windows in device-independent pixels; the platform scale turns them back into the
    // physical rectangle computed above.
    QScreen *screen = QGuiApplication::screenAt(origin);
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    setWindowTitle(title);
    // At 144 DPI with a ratio of 1.5, a width of 1280 becomes 1920 physical pixels and goes to Qt
    // as 1280 again.
    setGeometry(int(physical.x / ratio), int(physical.y / ratio), int(physical.width / ratio),
                int(physical.height / ratio));
    winId(); // creates the native window, still hidden
    qv::platform::enableNonClientDpiScaling(reinterpret_cast<void *>(winId()));
    qv::platform::applySystemTheme(reinterpret_cast<void *>(winId()));
    return onWindowCreated();
}

bool HostWindow::onWindowCreated()
{
    m_engine = std::make_unique<AppEngine>(m_project);
    QString error;
    if (!m_engine->load(&error)) {
        std::fprintf(stderr, "%s\nFailed to create view controller.\n", qPrintable(error));
        std::fflush(stderr);
        m_engine.reset();
        return false;
    }
    m_view = new EngineViewWidget(this);
    layout()->addWidget(m_view);
    registerAllPlugins();
    // Queued before the application runs, so it is already waiting when the root widget is set and
    // the first frame is scheduled.
    m_view->callOnNextFrame([this] { makeVisible(); });
    if (m_engine->run(m_view) != 0) {
        std::fprintf(stderr, "The application library refused to start.\nFailed to create view controller.\n");
        std::fflush(stderr);
        // Deleting the view also cancels its pending frame timer, so a refused start can't show
        // the window later.
        onWindowDestroyed();
        return false;
    }
    m_view->forceRedraw();
    return true;
}

void HostWindow::registerAllPlugins()
{
    ::registerAllPlugins(m_engine->registrar(), this);
}

bool HostWindow::makeVisible()
{
    showNormal();
    raise();
    activateWindow();
    if (m_view)
        m_view->setFocus();
    return true;
}

void HostWindow::onWindowDestroyed()
{
    // The view goes first, while the engine whose context points to it still exists. Clearing the
    // pointer keeps later events from reaching a deleted view.
    if (m_view) {
        delete m_view;
        m_view = nullptr;
    }
    m_engine.reset();
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    // The exit code lives in the engine's context, so it is read before the teardown destroys the
    // engine.
    const int code = m_engine ? m_engine->exitCode() : 0;
    onWindowDestroyed();
    if (m_quitWhenClosed)
        QCoreApplication::exit(code);
}

void HostWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        qv::platform::applySystemTheme(reinterpret_cast<void *>(winId()));
    QWidget::changeEvent(event);
}

bool HostWindow::event(QEvent *event)
{
    if (event->type() == QEvent::ApplicationFontChange && m_view)
        m_view->forceRedraw();
    return QWidget::event(event);
}
