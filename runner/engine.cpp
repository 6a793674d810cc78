/*
 * Holds the application's root widget in a view and runs the application library's entry point
 * against that view. A redraw request queues a single zero-delay timer, and its handler runs the
 * callbacks collected so far; without a root nothing is scheduled and callbacks wait. The engine
 * must load successfully before it runs, because loading is what fills in the entry pointer.
 */
#include "engine.h"

#include <QTimer>
#include <QVBoxLayout>

EngineViewWidget::EngineViewWidget(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setFocusPolicy(Qt::StrongFocus);
}

void EngineViewWidget::setRootWidget(QWidget *root)
{
    if (root == m_root)
        return;
    // The old root is deleted through the event loop, so it may be replaced from within its own
    // code. A null root leaves the view empty.
    if (m_root) {
        layout()->removeWidget(m_root);
        m_root->deleteLater();
    }
    m_root = root;
    if (root) {
        root->setParent(this);
        layout()->addWidget(root);
        root->show();
        forceRedraw();
    }
}

void EngineViewWidget::callOnNextFrame(std::function<void()> fn)
{
    m_nextFrame.append(std::move(fn));
    if (m_root)
        forceRedraw();
}

void EngineViewWidget::forceRedraw()
{
    update();
    if (m_framePending || !m_root)
        return;
    m_framePending = true;
    // A frame is ready once the root has been laid out by the event loop.
    QTimer::singleShot(0, this, &EngineViewWidget::frameReady);
}

void EngineViewWidget::frameReady()
{
    m_framePending = false;
    if (!m_root)
        return;
    // The list is emptied before the calls, so a callback that queues another one gets it run on a
    // later frame, not in this loop.
    auto callbacks = std::move(m_nextFrame);
    m_nextFrame.clear();
    for (auto &fn : callbacks)
        fn();
}

AppEngine::AppEngine(const EngineProject &project, QObject *parent)
    : QObject(parent), m_project(project), m_library(project.resolvedLibraryPath())
{
}

AppEngine::~AppEngine() = default;

bool AppEngine::load(QString *error)
{
    if (!m_library.load()) {
        if (error)
            *error = QStringLiteral("cannot load the application library %1: %2")
                         .arg(m_library.fileName(), m_library.errorString());
        return false;
    }
    m_entry = reinterpret_cast<qv::AppEntryFunction>(m_library.resolve(qv::AppEntrySymbol));
    if (!m_entry) {
        if (error)
            *error = QStringLiteral("the application library %1 has no entry point %2")
                         .arg(m_library.fileName(), QLatin1String(qv::AppEntrySymbol));
        return false;
    }
    return true;
}

int AppEngine::run(EngineViewWidget *view)
{
    m_context.registrar = &m_registrar;
    m_context.view = view;
    m_context.arguments = m_project.entryPointArguments;
    m_context.dataPath = m_project.resolvedDataPath();
    m_context.assetsPath = m_project.resolvedAssetsPath();
    // Without a resolved entry point the result is 1, which HostWindow treats as a refusal to
    // start, like any other nonzero value.
    return m_entry ? m_entry(&m_context) : 1;
}
