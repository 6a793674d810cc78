#pragma once

#include "engine.h"
#include "engine_project.h"

#include <QPoint>
#include <QSize>
#include <QWidget>

#include <memory>

// The main window: hidden until the application's first frame, scaled to the DPI of the monitor
// that holds its origin, following the system's light or dark title bar, with the engine's view
// filling its client area.
class HostWindow : public QWidget
{
    Q_OBJECT
public:
    explicit HostWindow(const EngineProject &project, QWidget *parent = nullptr);
    ~HostWindow() override;

    // Creates the window, the engine and its view; false when either cannot be made (the reason
    // goes to standard error).
    bool openWindow(const QString &title, const QPoint &origin, const QSize &size);
    void setQuitWhenClosed(bool quit) { m_quitWhenClosed = quit; }
    bool makeVisible();
    EngineViewWidget *engineView() const { return m_view; }
    AppEngine *engine() const { return m_engine.get(); }

    // The DPI used for a point: the platform's answer, else the screen's physical DPI.
    static unsigned dpiAt(const QPoint &point);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    bool onWindowCreated();
    void onWindowDestroyed();
    void registerAllPlugins();

    EngineProject m_project;
    std::unique_ptr<AppEngine> m_engine;
    EngineViewWidget *m_view = nullptr;
    bool m_quitWhenClosed = false;
};
