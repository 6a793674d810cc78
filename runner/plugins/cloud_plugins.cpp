/*
 * Connects the cloud plugin interfaces to the CloudApp registry. Databases and authentication
 * services are looked up through a named app, so they are available only while CloudApp finds an
 * app of that name.
 */
#include "cloud_plugins.h"

#include <QWidget>

qv::Future<std::shared_ptr<qv::cloud::CloudApp>> NativeCloudCore::initializeApp(const QString &name,
                                                                                const qv::RecordMap &options)
{
    return qv::cloud::CloudApp::initializeApp(name, options);
}

std::shared_ptr<qv::cloud::DocumentDatabase> NativeDocumentDatabase::database(const QString &appName)
{
    auto app = qv::cloud::CloudApp::app(appName);
    // An unknown app name gives null, so callers must check the result; auth does the same.
    return app ? app->documentDatabase() : nullptr;
}

std::shared_ptr<qv::cloud::AuthService> NativeAuthentication::auth(const QString &appName)
{
    auto app = qv::cloud::CloudApp::app(appName);
    return app ? app->auth() : nullptr;
}

void registerCloudPlugins(qv::PluginRegistrar &registrar, QWidget *window)
{
    registrar.registerPlugin(QLatin1String(qv::PluginNames::DocumentDatabase), new NativeDocumentDatabase(window));
    registrar.registerPlugin(QLatin1String(qv::PluginNames::Authentication), new NativeAuthentication(window));
    registrar.registerPlugin(QLatin1String(qv::PluginNames::CloudCore), new NativeCloudCore(window));
}
