/*
 * Starts the native default cloud app and calls runApp only from the success handler, so the
 * returned future resolves after that call or rejects once the error is printed.
 */
#include "firebase_default.h"

#include "app_host.h"
#include "firebase_options.h"
#include "main.h"

#include <qv/cloud/plugins.h>
#include <qv/console.h>

qv::VoidFuture setupFirebaseDefault()
{
    qv::VoidPromise done;
    auto *core = AppHost::plugin<qv::cloud::CloudCorePlugin>(qv::PluginNames::CloudCore);
    // Both the missing plugin and a failed initialisation end here, each printed before the
    // rejection.
    auto fail = [done](const qv::Error &error) {
        qv::consolePrint(QStringLiteral("Unhandled error in setupFirebaseDefault: %1").arg(error.message));
        done.reject(error);
    };
    if (!core) {
        fail(qv::Error::of(QStringLiteral("the cloud core plugin is not registered")));
        return done.future();
    }
    core->initializeApp(qv::cloud::kDefaultAppName, defaultFirebaseOptions())
        .then(
            nullptr,
            [done](const std::shared_ptr<qv::cloud::CloudApp> &) {
                runApp();
                done.resolve({});
            },
            fail);
    return done.future();
}
