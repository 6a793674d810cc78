/*
 * Implements the desktop plugins on Qt: full screen control, screen data, PDF viewing and opening
 * URLs. The window manager watches the window through an event filter, so changes made by the user
 * or the system are reported as well as its own. The PDF code reads from an in-memory buffer that
 * must outlive the document using it.
 */
#include "desktop_plugins.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QPdfView>
#include <QScreen>

DesktopWindowManager::DesktopWindowManager(QWidget *window, QObject *parent)
    : qv::WindowManagerPlugin(parent), m_window(window)
{
    if (window)
        window->installEventFilter(this);
}

qv::VoidFuture DesktopWindowManager::ensureInitialized()
{
    return qv::VoidFuture::resolved({});
}

bool DesktopWindowManager::isFullScreen() const
{
    return m_window && m_window->isFullScreen();
}

void DesktopWindowManager::setFullScreen(bool on)
{
    if (!m_window)
        return;
    if (on) {
        // Recorded only on entry: a repeated call while already full screen would otherwise lose
        // the maximised state to return to.
        if (!m_window->isFullScreen())
            m_stateBefore = m_window->windowState() & ~Qt::WindowFullScreen;
        m_window->showFullScreen();
    } else if (m_window->isFullScreen()) {
        // Back to the state the window had: a maximised window comes back maximised.
        if (m_stateBefore & Qt::WindowMaximized)
            m_window->showMaximized();
        else
            m_window->showNormal();
    }
}

bool DesktopWindowManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::WindowStateChange) {
        const bool now = m_window->isFullScreen();
        // Minimising and maximising raise the same event, so the signal is sent only when the full
        // screen flag really changed.
        if (now != m_lastFullScreen) {
            m_lastFullScreen = now;
            emit fullScreenChanged(now);
        }
    }
    // The event is only observed; returning true would keep it from the window.
    return false;
}

QList<qv::ScreenDescription> DesktopScreenInfo::screens() const
{
    QList<qv::ScreenDescription> out;
    // The reported DPI is physical: 96 logical at a ratio of 1.5 gives 144.
    for (QScreen *s : QGuiApplication::screens())
        out.append({s->geometry(), s->logicalDotsPerInch() * s->devicePixelRatio(), s->devicePixelRatio()});
    return out;
}

double DesktopScreenInfo::dpiAt(const QPoint &point) const
{
    QScreen *s = QGuiApplication::screenAt(point);
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInch() * s->devicePixelRatio() : 96.0;
}

namespace {

// A PDF view that owns its document and the bytes behind it.
class OwnedPdfView : public QPdfView
{
public:
    // Buffer and document are children of the view, so the bytes stay available while pages are
    // rendered and go away with it.
    OwnedPdfView(const QByteArray &pdf, QWidget *parent) : QPdfView(parent), m_buffer(new QBuffer(this)),
        m_document(new QPdfDocument(this))
    {
        // The data must be set before opening, as QBuffer ignores setData while open.
        m_buffer->setData(pdf);
        m_buffer->open(QIODevice::ReadOnly);
        m_document->load(m_buffer);
        setDocument(m_document);
        setPageMode(QPdfView::PageMode::MultiPage);
        setZoomMode(QPdfView::ZoomMode::FitToWidth);
    }

private:
    QBuffer *m_buffer;
    QPdfDocument *m_document;
};

} // namespace

QWidget *DesktopPdfViewer::createViewer(const QByteArray &pdf, QWidget *parent)
{
    return new OwnedPdfView(pdf, parent);
}

int DesktopPdfViewer::pageCount(const QByteArray &pdf) const
{
    // Declared before the document, so it is destroyed after it.
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    // A PDF that can't be read, or needs a password, counts as 0 pages.
    return document.status() == QPdfDocument::Status::Ready ? document.pageCount() : 0;
}

bool DesktopUrlLauncher::launch(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
