#pragma once

#include "qv/value.h"

#include <QString>
#include <QStringList>

namespace qv {

// Installation settings: connection options, hosts, allow-lists and the embedded store's file.
// They come from a JSON file (see README, "Configuration"); nothing here is compiled in. A missing
// key reads as empty.
class InstallationSettings
{
public:
    // The options of the in-process app "windowsMode": apiKey, appId, messagingSenderId, projectId,
    // databaseURL, storageBucket, iosBundleId.
    RecordMap windowsConfig;
    // The options of the native default app: apiKey, appId, messagingSenderId, projectId,
    // authDomain, databaseURL, storageBucket, measurementId.
    RecordMap defaultOptions;
    QString standardTileHost;
    QString satelliteTileHost;
    // Host of the invitation link's confirmation page; the default app's authDomain when not set.
    QString invitationHost;
    QStringList standardModelEditors;
    // The embedded store's SQLite file; when empty, store.sqlite in the user's data folder.
    QString storePath;
    // The folder where the embedded store writes outgoing mails; when empty, "outbox" beside the store.
    QString outboxPath;
    // The shared store: for the console, the store service's address ("wss://host:port"); for the
    // store service and the owner's tools, the PostgreSQL server (a libpq URI or keyword string),
    // which the console refuses (it holds no login of the database). When empty, the embedded file.
    // Its sessions are kept in the session folder of effectiveStorePath().
    QString storeUrl;
    // The PEM file of the certificate authority that signed the store service's certificate; only
    // that authority vouches for the service. Empty: the system's authorities.
    QString storeCaPath;
    // The file holding a telemetry feeder's key (quorvane-admin telemetry-key), with which `feed`
    // writes through the store service; a relative one is taken from the settings file's folder.
    QString telemetryKeyFile;
    // The password of the store service's role on that server, when neither the URL nor ~/.pgpass gives it.
    QString storePassword;
    // What one request of a client may hold on that server, in milliseconds: a statement running
    // longer, a lock waited for longer, a transaction left idle longer is given up.
    qint64 storeStatementTimeoutMs = 30000;
    qint64 storeLockTimeoutMs = 10000;
    qint64 storeIdleInTransactionTimeoutMs = 60000;
    // What each store (the embedded file's, the store service's) may hold of documents decoded from
    // their stored bodies and kept for the next read of the same rows, in MiB.
    qint64 decodedRecordsMegabytes = 64;
    // How long a read of the embedded file may run on the thread that asks for it, in microseconds;
    // a read that would take longer is made on the store's own thread instead. 0: every read is.
    qint64 storeCallerReadMicroseconds = 2000;
    QString companyName;
    QString legalCopyright;
    // Sign-in sessions end after this many days without use.
    qint64 sessionLifetimeDays = 30;
    // After this many failed sign-ins of one address within the window, its sign-ins are refused
    // ("too-many-requests") until the failures are older than the window.
    int failedSignInLimit = 10;
    qint64 failedSignInWindowMinutes = 15;
    // The store service (`quorvane-server`): where it listens, its TLS certificate and key (PEM files),
    // and what one client may hold of it.
    struct Server
    {
        QString listen = QStringLiteral("127.0.0.1");
        // 0: any free port (the service prints the one it got).
        int port = 8443;
        QString certificate;
        QString privateKey;
        int maxRequestsInFlight = 32;
        int maxListeners = 500;
        int maxConnectionsPerAccount = 20;
        int maxConnectionsPerAddress = 50;
        // A request not answered within this many seconds is answered "deadline-exceeded".
        int requestTimeoutSeconds = 30;
        // A client whose unsent replies pass this many MiB (it does not read them) is disconnected.
        int maxUnsentMegabytes = 64;
        // Messages a client may send per second, on average over two seconds; more is a flood.
        int maxMessagesPerSecond = 500;
        // The service pings every client this often and disconnects one whose answer does not come
        // within pongTimeoutSeconds.
        int pingIntervalSeconds = 5;
        int pongTimeoutSeconds = 10;
        // A listener's changes within this many milliseconds of the last push to its client go
        // out together as one push, at the end of that time (0: each as soon as it is read).
        int pushWindowMs = 50;
    } server;
    // Where these settings came from (empty when defaults were used).
    QString sourcePath;

    QString effectiveStorePath() const;
    QString effectiveOutboxPath() const;
    // storeCaPath, a relative one taken from the settings file's folder.
    QString effectiveStoreCaPath() const;
    QString effectiveInvitationHost() const;
    // A path of the settings, taken from the settings file's folder when relative.
    QString resolvedPath(const QString &path) const;

    static InstallationSettings fromValue(const Value &root);
    // Reads the file; on a missing, empty or broken file, or a known key of the wrong kind, returns
    // defaults and says why (naming the file) in *error.
    static InstallationSettings load(const QString &path, QString *error = nullptr);

    // The file used by this run: $QUORVANE_SETTINGS, else quorvane.json beside the program,
    // else settings.json in the user's configuration folder for quorvane.
    static QString defaultPath();

    // The settings of this run, loaded on first use from defaultPath(); the defaults when no
    // settings file exists. When the file cannot be used these are the defaults too, and
    // loadError() says why: the console and the tools stop on it rather than use another store.
    static const InstallationSettings &instance();
    static QString loadError();
    // Replaces the settings of this run (the host after reading them, tests).
    static void setInstance(const InstallationSettings &settings);
};

} // namespace qv
