/*
 * Looks up the two stores on demand and builds the errors for a store that is not ready or a key
 * that cannot be used. Callers test the returned pointer for null, and test a key with isTreeKey
 * before it goes into a path.
 */
#include "cloud_access.h"

#include "app_host.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/plugins.h>
#include <qv/host.h>

namespace CloudAccess {

std::shared_ptr<qv::cloud::RealtimeDatabase> realtimeDatabase()
{
    auto app = qv::cloud::CloudApp::app(qv::cloud::kWindowsAppName);
    return app ? app->realtimeDatabase() : nullptr;
}

std::shared_ptr<qv::cloud::DocumentDatabase> documentDatabase()
{
    // A host plugin takes precedence, and its result is returned even if null.
    if (auto *plugin = AppHost::plugin<qv::cloud::DocumentDatabasePlugin>(qv::PluginNames::DocumentDatabase))
        return plugin->database(qv::cloud::kDefaultAppName);
    auto app = qv::cloud::CloudApp::app(qv::cloud::kDefaultAppName);
    return app ? app->documentDatabase() : nullptr;
}

qv::Error notReadyError(const QString &appName)
{
    return qv::Error::of(QStringLiteral("The cloud app \"%1\" is not set up.").arg(appName),
                         QStringLiteral("no-app"));
}

bool isTreeKey(const QString &key)
{
    if (key.isEmpty())
        return false;
    for (const QChar c : key) {
        // Covers the control characters: 0x1f and 0x7f are refused, while 0x20, the space, passes.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
        // A slash would split the key into two path levels: "a/b" is refused here, while "a-b"
        // passes.
        switch (c.unicode()) {
        case '/':
        case '.':
        case '#':
        case '$':
        case '[':
        case ']':
            return false;
        default:
            break;
        }
    }
    return true;
}

qv::Error invalidKeyError(const QString &what, const QString &key)
{
    return qv::Error::of(QStringLiteral("Invalid %1: \"%2\" cannot address a record.").arg(what, key),
                         QStringLiteral("invalid-argument"));
}

} // namespace CloudAccess
