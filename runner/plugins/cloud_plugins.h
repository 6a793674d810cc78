/*
 * Declares the cloud plugins the host registers. Each inherits its base's constructors and
 * overrides a single call, keeping no state of its own.
 */
#pragma once

#include <qv/cloud/plugins.h>
#include <qv/host.h>

class QWidget;

class NativeCloudCore : public qv::cloud::CloudCorePlugin
{
    Q_OBJECT
public:
    using qv::cloud::CloudCorePlugin::CloudCorePlugin;
    // Passes the name and options on unchanged.
    qv::Future<std::shared_ptr<qv::cloud::CloudApp>> initializeApp(const QString &name,
                                                                   const qv::RecordMap &options) override;
};

class NativeDocumentDatabase : public qv::cloud::DocumentDatabasePlugin
{
    Q_OBJECT
public:
    using qv::cloud::DocumentDatabasePlugin::DocumentDatabasePlugin;
    // Null when no app has the given name.
    std::shared_ptr<qv::cloud::DocumentDatabase> database(const QString &appName) override;
};

class NativeAuthentication : public qv::cloud::AuthenticationPlugin
{
    Q_OBJECT
public:
    using qv::cloud::AuthenticationPlugin::AuthenticationPlugin;
    // Looks the app up anew on each call, with null for an unknown name.
    std::shared_ptr<qv::cloud::AuthService> auth(const QString &appName) override;
};

// Document database, authentication and cloud core, in that order.
void registerCloudPlugins(qv::PluginRegistrar &registrar, QWidget *window);
