#pragma once

#include <qv/host.h>

#include <QString>

class QWidget;

// The host's services as the application sees them: the plugin registrar, the engine view and the
// data folders handed in at the entry point.
namespace AppHost {

void setContext(qv::HostContext *context);
qv::HostContext *context();
qv::PluginRegistrar *registrar();
template<class T>
T *plugin(const char *name)
{
    auto *r = registrar();
    return r ? r->pluginAs<T>(QLatin1String(name)) : nullptr;
}

// Folder of the application's assets ("data/assets" beside the program). Tests point it at the
// built tree.
QString assetsPath();
void setAssetsPath(const QString &path);
QString assetPath(const QString &relative);

// Shows a root widget in the engine view.
void setRootWidget(QWidget *root);
QWidget *rootWidget();

// The code the process ends with when its window is closed (0 unless the start failed).
void setExitCode(int code);
int exitCode();

} // namespace AppHost
