#pragma once

// A cloud app: one named set of connection options with its realtime database, document database
// and authentication clients. The embedded default serves every app from one SQLite file.

#include "qv/cloud/auth.h"
#include "qv/cloud/document_database.h"
#include "qv/cloud/realtime_database.h"

#include <qv/value.h>

#include <memory>

namespace qv::cloud {

inline const QString kDefaultAppName = QStringLiteral("[DEFAULT]");
inline const QString kWindowsAppName = QStringLiteral("windowsMode");

class CloudApp
{
public:
    virtual ~CloudApp() = default;
    virtual QString name() const = 0;
    virtual RecordMap options() const = 0;
    virtual std::shared_ptr<RealtimeDatabase> realtimeDatabase() = 0;
    virtual std::shared_ptr<DocumentDatabase> documentDatabase() = 0;
    virtual std::shared_ptr<AuthService> auth() = 0;
    // Whether the app's store reaches its server: the current state at once, then each change, on
    // ctx's thread. False while a shared store's server cannot be reached (its reads and writes
    // fail as "unavailable" and it connects again by itself); the embedded store is always reached.
    virtual StreamSubscription connectionStates(QObject *ctx, std::function<void(bool connected)> onChange) = 0;

    // Creates (once per name) the app with these options, asynchronously. The embedded default
    // serves every app from the store file of the installation settings (effectiveStorePath) and
    // writes mails to their outbox; the options "storePath" and "outboxPath" override both.
    static Future<std::shared_ptr<CloudApp>> initializeApp(const QString &name, const RecordMap &options);
    // The app of that name, when it was initialised.
    static std::shared_ptr<CloudApp> app(const QString &name);
    // Forgets the app (its clients stay usable by whoever holds them); a later initializeApp
    // creates it anew.
    static void deleteApp(const QString &name);
    static void deleteAllApps();
};

// The text every permission refusal carries; pages look for this sentence.
inline const QString kPermissionDeniedMessage =
    QStringLiteral("Client doesn't have permission to access the desired data");

} // namespace qv::cloud
