/*
 * Creates the in-process cloud app directly, without a plugin lookup, then calls runApp and
 * resolves, or prints the error and rejects.
 */
#include "firebase_windows.h"

#include "firebase_options.h"
#include "main.h"

#include <qv/cloud/cloud_app.h>
#include <qv/console.h>

qv::VoidFuture setupFirebaseWindows()
{
    qv::VoidPromise done;
    // Each handler copies the promise, because this function can return before either one runs.
    qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName, windowsConfig())
        .then(
            nullptr,
            [done](const std::shared_ptr<qv::cloud::CloudApp> &) {
                runApp();
                done.resolve({});
            },
            [done](const qv::Error &error) {
                qv::consolePrint(QStringLiteral("Unhandled error in setupFirebaseWindows: %1").arg(error.message));
                done.reject(error);
            });
    return done.future();
}
