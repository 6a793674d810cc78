#pragma once

#include <qv/host.h>

class QWidget;

// Registers the host's plugins in their fixed order: document database, authentication, cloud core,
// printing, screen information, PDF viewer, URL launcher, window manager.
void registerAllPlugins(qv::PluginRegistrar &registrar, QWidget *window);
