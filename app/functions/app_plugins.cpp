/*
 * Runs the start-up registrations one after another, each inside a guard that turns an exception
 * into a console line. Two of the steps take their work from a map that components fill
 * beforehand, while the others do their check in place.
 */
#include "app_plugins.h"

#include "app_host.h"

#include <qv/console.h>

#include <QDir>
#include <QMap>
#include <QStandardPaths>
#include <QSysInfo>

#include <exception>

namespace {

QMap<QString, std::function<void()>> &registrations()
{
    // A function-local static is built on first use, so a component may register even during
    // static initialisation.
    static QMap<QString, std::function<void()>> r;
    return r;
}

void guarded(const QString &component, const std::function<void()> &fn)
{
    try {
        // A component that contributed nothing yields an empty function, which is skipped without
        // a message.
        if (fn)
            fn();
    } catch (const std::exception &e) {
        qv::consolePrint(QStringLiteral("%1 failed to register: %2")
                             .arg(component, QString::fromUtf8(e.what())));
    } catch (const qv::Error &e) {
        qv::consolePrint(QStringLiteral("%1 failed to register: %2")
                             .arg(component, e.message));
    }
}

} // namespace

void setAppPluginRegistration(const QString &component, std::function<void()> registration)
{
    // A second registration under the same name replaces the first, and one made after
    // registerAppPlugins has run is not called by that run.
    registrations().insert(component, std::move(registration));
}

void registerAppPlugins()
{
    guarded(QStringLiteral("device information"), [] {
        if (QSysInfo::machineHostName().isNull())
            throw std::runtime_error("no host information");
    });
    guarded(QStringLiteral("file picker"), registrations().value(QStringLiteral("file picker")));
    guarded(QStringLiteral("known folders"), [] {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // mkpath also succeeds when the folder already exists, so repeated starts pass.
        if (dir.isEmpty() || !QDir().mkpath(dir))
            throw std::runtime_error("the application data folder cannot be created");
    });
    guarded(QStringLiteral("preferences store"), registrations().value(QStringLiteral("preferences store")));
    guarded(QStringLiteral("URL launcher"), [] {
        if (!AppHost::plugin<qv::UrlLauncherPlugin>(qv::PluginNames::UrlLauncher))
            throw std::runtime_error("the URL launcher is not registered by the host");
    });
}
