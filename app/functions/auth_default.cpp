/*
 * Looks up the default app's authentication client on each call and signs in through it, turning a
 * missing client into a failed future.
 */
#include "auth_default.h"

#include "functions/app_host.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/plugins.h>
#include <qv/host.h>

std::shared_ptr<qv::cloud::AuthService> auth()
{
    // When the plugin exists its answer is final, even a null one; the app is not tried.
    if (auto *plugin = AppHost::plugin<qv::cloud::AuthenticationPlugin>(qv::PluginNames::Authentication))
        return plugin->auth(qv::cloud::kDefaultAppName);
    auto app = qv::cloud::CloudApp::app(qv::cloud::kDefaultAppName);
    return app ? app->auth() : nullptr;
}

qv::Future<AuthResult> AuthenticationHelper::signIn(const QString &email, const QString &password)
{
    auto service = auth();
    if (!service)
        return qv::Future<AuthResult>::failed(missingApp(qv::cloud::kDefaultAppName));
    return asAuthResult(service->signInWithEmailAndPassword(email, password));
}
