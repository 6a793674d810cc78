/*
 * Creates the host's plugins and hands them to the registrar, the cloud group first.
 */
#include "plugin_registrant.h"

#include "plugins/cloud_plugins.h"
#include "plugins/desktop_plugins.h"
#include "plugins/desktop_printing.h"

#include <QWidget>

void registerAllPlugins(qv::PluginRegistrar &registrar, QWidget *window)
{
    registerCloudPlugins(registrar, window);
    // The window is passed twice, as the widget the plugin works with and as its parent object;
    // the plugins with one argument get it only as parent.
    registrar.registerPlugin(QLatin1String(qv::PluginNames::Printing), new DesktopPrinting(window, window));
    registrar.registerPlugin(QLatin1String(qv::PluginNames::ScreenInfo), new DesktopScreenInfo(window));
    registrar.registerPlugin(QLatin1String(qv::PluginNames::PdfViewer), new DesktopPdfViewer(window));
    registrar.registerPlugin(QLatin1String(qv::PluginNames::UrlLauncher), new DesktopUrlLauncher(window));
    registrar.registerPlugin(QLatin1String(qv::PluginNames::WindowManager), new DesktopWindowManager(window, window));
}
