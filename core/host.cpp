/*
 * Keeps plugins by name in two parallel lists matched by index; registering a name again replaces
 * its plugin in place.
 */
#include "qv/host.h"

namespace qv {

void PluginRegistrar::registerPlugin(const QString &name, QObject *plugin)
{
    const qsizetype i = m_names.indexOf(name);
    if (i >= 0) {
        m_plugins[i] = plugin;
        return;
    }
    m_names << name;
    m_plugins << plugin;
}

QObject *PluginRegistrar::plugin(const QString &name) const
{
    const qsizetype i = m_names.indexOf(name);
    return i >= 0 ? m_plugins.at(i) : nullptr;
}

} // namespace qv
