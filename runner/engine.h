#pragma once

#include "engine_project.h"

#include <qv/host.h>

#include <QLibrary>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

// The engine's view: the widget that fills the host window's client area and holds the
// application's root widget.
class EngineViewWidget : public QWidget, public qv::EngineView
{
    Q_OBJECT
public:
    explicit EngineViewWidget(QWidget *parent = nullptr);

    void setRootWidget(QWidget *root) override;
    QWidget *rootWidget() const override { return m_root; }

    // Calls fn once, after the next frame of the root has been laid out.
    void callOnNextFrame(std::function<void()> fn);
    void forceRedraw();

private:
    void frameReady();

    QPointer<QWidget> m_root;
    QList<std::function<void()>> m_nextFrame;
    bool m_framePending = false;
};

// Loads the application library, registers the host's plugins and runs the entry point.
class AppEngine : public QObject
{
    Q_OBJECT
public:
    explicit AppEngine(const EngineProject &project, QObject *parent = nullptr);
    ~AppEngine() override;

    // Loads the library and resolves its entry point; on failure says why.
    bool load(QString *error);
    qv::PluginRegistrar &registrar() { return m_registrar; }
    // Starts the application on the view.
    int run(EngineViewWidget *view);
    // What the application asked the process to end with.
    int exitCode() const { return m_context.exitCode; }

private:
    EngineProject m_project;
    QLibrary m_library;
    qv::AppEntryFunction m_entry = nullptr;
    qv::PluginRegistrar m_registrar;
    qv::HostContext m_context;
};
