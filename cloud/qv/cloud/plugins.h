#pragma once

// The native halves of the cloud plugins, as the host registers them (see qv/host.h). The
// application finds them by name and reaches the default app's services through them.

#include "qv/cloud/cloud_app.h"

#include <QObject>

namespace qv::cloud {

class CloudCorePlugin : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Initialises the native app (the default one when name is kDefaultAppName).
    virtual Future<std::shared_ptr<CloudApp>> initializeApp(const QString &name, const RecordMap &options) = 0;
};

class DocumentDatabasePlugin : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The document database of an initialised app; null before.
    virtual std::shared_ptr<DocumentDatabase> database(const QString &appName) = 0;
};

class AuthenticationPlugin : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::shared_ptr<AuthService> auth(const QString &appName) = 0;
};

} // namespace qv::cloud
