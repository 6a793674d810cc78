#include "app_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QWidget>

namespace AppHost {

namespace {

qv::HostContext *g_context = nullptr;
QString g_assets;
// Does not own the widget; the pointer turns null when the widget is destroyed.
QPointer<QWidget> g_standaloneRoot;

} // namespace

void setContext(qv::HostContext *context)
{
    g_context = context;
    // A null context or an empty path leaves the folder set earlier in place.
    if (context && !context->assetsPath.isEmpty())
        g_assets = context->assetsPath;
}

qv::HostContext *context()
{
    return g_context;
}

qv::PluginRegistrar *registrar()
{
    return g_context ? g_context->registrar : nullptr;
}

QString assetsPath()
{
    // Neither fallback is stored, so both are evaluated again on each call until a folder is set.
    if (g_assets.isEmpty()) {
        const QString env = qEnvironmentVariable("QUORVANE_ASSETS");
        if (!env.isEmpty())
            return env;
        if (QCoreApplication::instance())
            return QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets");
    }
    return g_assets;
}

void setAssetsPath(const QString &path)
{
    g_assets = path;
}

QString assetPath(const QString &relative)
{
    return QDir(assetsPath()).filePath(relative);
}

void setRootWidget(QWidget *root)
{
    if (g_context && g_context->view) {
        g_context->view->setRootWidget(root);
        return;
    }
    // Without a host (tests, tools) the root is a top-level widget of its own.
    g_standaloneRoot = root;
}

QWidget *rootWidget()
{
    if (g_context && g_context->view)
        return g_context->view->rootWidget();
    return g_standaloneRoot;
}

void setExitCode(int code)
{
    if (g_context)
        g_context->exitCode = code;
}

int exitCode()
{
    return g_context ? g_context->exitCode : 0;
}

} // namespace AppHost
