#include "qv/cloud/cloud_app.h"

#include "qv/cloud/embedded/embedded_auth.h"
#include "qv/cloud/embedded/embedded_store.h"
#include "qv/cloud/postgres/pg_auth.h"
#include "qv/cloud/postgres/pg_opening.h"
#include "qv/cloud/postgres/pg_store.h"
#include "qv/cloud/remote/remote_auth.h"
#include "qv/cloud/remote/remote_connection.h"
#include "qv/cloud/remote/remote_databases.h"

#include <qv/settings.h>

#include <QHash>
#include <QMutex>

namespace qv::cloud {

namespace {

using ConnectionStates = std::function<StreamSubscription(QObject *, std::function<void(bool)>)>;

// One app: its clients, made by the store that serves it, and the store they need kept open.
class StoreCloudApp : public CloudApp
{
public:
    StoreCloudApp(QString name, RecordMap options, std::shared_ptr<void> store, std::shared_ptr<AuthService> auth,
                  std::shared_ptr<RealtimeDatabase> realtime, std::shared_ptr<DocumentDatabase> documents,
                  ConnectionStates connectionStates)
        : m_name(std::move(name)),
          m_options(std::move(options)),
          m_store(std::move(store)),
          m_auth(std::move(auth)),
          m_realtime(std::move(realtime)),
          m_documents(std::move(documents)),
          m_connectionStates(std::move(connectionStates))
    {
    }

    QString name() const override { return m_name; }
    RecordMap options() const override { return m_options; }
    std::shared_ptr<RealtimeDatabase> realtimeDatabase() override { return m_realtime; }
    std::shared_ptr<DocumentDatabase> documentDatabase() override { return m_documents; }
    std::shared_ptr<AuthService> auth() override { return m_auth; }
    StreamSubscription connectionStates(QObject *ctx, std::function<void(bool connected)> onChange) override
    {
        return m_connectionStates(ctx, std::move(onChange));
    }

private:
    QString m_name;
    RecordMap m_options;
    // Its type is erased because the stores share no base here; the shared_ptr still destroys the
    // object by its real type. Declared before the clients, it is released after them.
    std::shared_ptr<void> m_store;
    std::shared_ptr<AuthService> m_auth;
    std::shared_ptr<RealtimeDatabase> m_realtime;
    std::shared_ptr<DocumentDatabase> m_documents;
    // For PostgreSQL and the store service this function also holds the store or connection that
    // it listens to.
    ConnectionStates m_connectionStates;
};

// The embedded store's clients decide each access by the app's signed-in user.
std::shared_ptr<CloudApp> embeddedApp(const QString &name, const RecordMap &options,
                                      const std::shared_ptr<embedded::EmbeddedStore> &store,
                                      const std::shared_ptr<embedded::EmbeddedAuth> &auth)
{
    // The databases keep `who`, and a weak pointer stops them from owning the auth service. Once
    // that is gone, they get a default Identity instead of the last user's.
    std::weak_ptr<embedded::EmbeddedAuth> weak = auth;
    auto who = [weak] {
        auto a = weak.lock();
        return a ? a->identity() : embedded::Identity{};
    };
    // The store's file is always at hand: reached once, and no change ever follows.
    auto alwaysReached = [](QObject *ctx, std::function<void(bool)> onChange) {
        StreamController<bool> out;
        out.add(true);
        return out.listen(ctx, std::move(onChange));
    };
    return std::make_shared<StoreCloudApp>(name, options, store, auth, store->realtimeDatabase(who),
                                           store->documentDatabase(who), alwaysReached);
}

// On the shared PostgreSQL store the clients run every transaction in the session of the app's
// signed-in user, so that the server decides what they may read and write.
std::shared_ptr<CloudApp> pgApp(const QString &name, const RecordMap &options,
                                const std::shared_ptr<postgres::PgStore> &store,
                                const std::shared_ptr<postgres::PgAuth> &auth)
{
    auto connectionStates = [store](QObject *ctx, std::function<void(bool)> onChange) {
        return store->connectionStates(ctx, std::move(onChange));
    };
    return std::make_shared<StoreCloudApp>(name, options, store, auth, store->realtimeDatabase(auth->tokenSource()),
                                           store->documentDatabase(auth->tokenSource()), connectionStates);
}

// A name is in at most one of the two tables: it enters `pending` when its start begins, and
// settle() moves it to `ready`, or just removes it, under a single lock.
struct Apps
{
    QMutex mutex;
    QHash<QString, std::shared_ptr<CloudApp>> ready;
    QHash<QString, Future<std::shared_ptr<CloudApp>>> pending;
};

Apps &apps()
{
    static Apps a;
    return a;
}

QString option(const RecordMap &options, const char *key)
{
    return options.value(QLatin1String(key)).toString();
}

// The apps of this process on one server share its store (one connection, one worker).
std::shared_ptr<postgres::PgStore> sharedPgStore(const QString &connection, const postgres::SessionBounds &bounds)
{
    // Held while the store opens, so two apps starting together on one connection cannot open it
    // twice.
    static QMutex mutex;
    // Weak entries let a store close with its last app; the next request for that connection then
    // finds an expired entry and opens anew.
    static QHash<QString, std::weak_ptr<postgres::PgStore>> open;
    QMutexLocker lock(&mutex);
    if (auto store = open.value(connection).lock())
        return store;
    // The bounds take effect only when a store is opened here; an app that finds one open shares
    // it as it is.
    auto store = postgres::PgStore::open(connection, bounds);
    open.insert(connection, store);
    return store;
}

// Builds the app first and then waits for the store, the server version check and the restored
// session, in that order. A failure at one step skips those after it and rejects the future.
Future<std::shared_ptr<CloudApp>> startPgApp(const QString &name, const RecordMap &options,
                                             const InstallationSettings &settings, const QString &storePath)
{
    const QString connection = postgres::storeConnection(settings);
    // Each request of the console is bounded on the server as the settings say.
    auto store = sharedPgStore(connection, postgres::clientSessionBounds(settings));
    auto auth = postgres::PgAuth::create(store, connection, name, embedded::EmbeddedAuth::sessionFolder(storePath),
                                         AuthPolicy::fromSettings());
    std::shared_ptr<CloudApp> app = pgApp(name, options, store, auth);
    Promise<std::shared_ptr<CloudApp>> promise;
    Future<std::shared_ptr<CloudApp>> out = promise.future();
    store->ready()
        .flatMap([store](const Unit &) {
            return store->run<Unit>([](postgres::PgContext &ctx) {
                postgres::requireServerVersion(ctx.db());
                return Unit{};
            });
        })
        .flatMap([auth](const Unit &) { return auth->restoreSession(); })
        .onComplete([promise, app](const Unit *ok, const Error *error) {
            if (ok)
                promise.resolve(app);
            else
                promise.reject(postgres::openingError(*error));
        });
    return out;
}

bool isServiceAddress(const QString &url)
{
    return url.startsWith(QLatin1String("wss://"), Qt::CaseInsensitive);
}

// An app of the store service: a connection of its own, which holds the app's session. The app is
// ready once the first attempt to connect has ended: a console whose service cannot be reached
// opens all the same, not connected, and connects by itself later.
Future<std::shared_ptr<CloudApp>> startRemoteApp(const QString &name, const RecordMap &options,
                                                 const InstallationSettings &settings, const QString &storePath)
{
    remote::ConnectionOptions connectionOptions;
    connectionOptions.url = settings.storeUrl;
    connectionOptions.caFile = settings.effectiveStoreCaPath();
    connectionOptions.app = name;
    std::shared_ptr<remote::RemoteConnection> connection;
    // open() reports a bad address or certificate by throwing. The name is already pending by now,
    // so the exception is turned into a failed future; if it escaped, settle() would not run and
    // the name would stay pending for good.
    try {
        connection = remote::RemoteConnection::open(connectionOptions);
    } catch (const Error &e) {
        // Only the reason "ca" points to the certificate; other reasons are reported as a bad
        // address. The original code and reason are passed on for callers that check them.
        const QString why = e.reason == QLatin1String("ca")
                                ? QStringLiteral("o certificado da autoridade do servidor (store.ca) não pode ser lido")
                                : QStringLiteral("o endereço do servidor (store.url) não pode ser lido");
        return Future<std::shared_ptr<CloudApp>>::failed(
            Error::of(QStringLiteral("Não foi possível abrir o armazenamento compartilhado: %1. (%2)").arg(why, e.message),
                      e.code, e.reason));
    }
    auto auth = remote::RemoteAuth::create(connection, settings.storeUrl, name,
                                           embedded::EmbeddedAuth::sessionFolder(storePath));
    auto connectionStates = [connection](QObject *ctx, std::function<void(bool)> onChange) {
        return connection->connectionStates(ctx, std::move(onChange));
    };
    std::shared_ptr<CloudApp> app = std::make_shared<StoreCloudApp>(
        name, options, connection, auth, std::make_shared<remote::RemoteRealtimeDatabase>(connection),
        std::make_shared<remote::RemoteDocumentDatabase>(connection), connectionStates);
    // Started only after the auth service and both databases have been made on the connection.
    // Unlike the other two ways, this one makes no restoreSession call of its own.
    connection->start();
    // The lambda keeps the app alive until the attempt has ended.
    return connection->firstAttempt().map([app](const Unit &) { return app; });
}

// Once the app is up (or has failed), it is no longer pending; a ready one is kept by its name.
void settle(const Future<std::shared_ptr<CloudApp>> &started, Promise<std::shared_ptr<CloudApp>> promise,
            const QString &name)
{
    started.onComplete([promise, name](const std::shared_ptr<CloudApp> *app, const Error *error) {
        Apps &apps_ = apps();
        {
            // The tables are updated before the promise is resolved, so a callback that calls
            // CloudApp::app() finds the app. The lock ends first, because such a callback takes
            // this same mutex, which is not recursive. After a failure the name is in neither
            // table, and a later initializeApp starts afresh.
            QMutexLocker lock(&apps_.mutex);
            apps_.pending.remove(name);
            if (app)
                apps_.ready.insert(name, *app);
        }
        if (app)
            promise.resolve(*app);
        else
            promise.reject(*error);
    });
}

} // namespace

Future<std::shared_ptr<CloudApp>> CloudApp::initializeApp(const QString &name, const RecordMap &options)
{
    Apps &a = apps();
    QMutexLocker lock(&a.mutex);
    // An app that is already up is returned as it is; the options of this call are not looked at.
    if (auto existing = a.ready.value(name))
        return Future<std::shared_ptr<CloudApp>>::resolved(existing);
    // Callers that arrive during the start share its future, and so its outcome, instead of
    // starting a second app.
    if (a.pending.contains(name))
        return a.pending.value(name);

    const InstallationSettings &settings = InstallationSettings::instance();
    // An explicit path also gets past the settings error below, since it does not depend on the
    // settings file.
    QString storePath = option(options, "storePath");
    // Never the default store in place of the one a broken settings file names.
    if (const QString error = InstallationSettings::loadError(); !error.isEmpty() && storePath.isEmpty())
        return Future<std::shared_ptr<CloudApp>>::failed(Error::of(error, QStringLiteral("failed-precondition")));
    if (storePath.isEmpty())
        storePath = settings.effectiveStorePath();
    // Asks the option again because storePath has been filled with the default by now. That path
    // still matters to the shared stores: their session folder is derived from it.
    if (!settings.storeUrl.isEmpty() && option(options, "storePath").isEmpty()) {
        Promise<std::shared_ptr<CloudApp>> promise;
        Future<std::shared_ptr<CloudApp>> future = promise.future();
        // Entered before the lock is released, so a second call for this name joins this start.
        a.pending.insert(name, future);
        // The start may fail or finish at once, and settle() would then lock this mutex on the
        // same thread.
        lock.unlock();
        settle(isServiceAddress(settings.storeUrl) ? startRemoteApp(name, options, settings, storePath)
                                                   : startPgApp(name, options, settings, storePath),
               promise, name);
        return future;
    }
    const embedded::MailSettings mail = embedded::MailSettings::from(settings, options);

    // Store, auth service and app are made before the name is entered as pending, so an exception
    // thrown here leaves no entry behind.
    auto store = embedded::EmbeddedStore::open(storePath);
    auto auth = embedded::EmbeddedAuth::create(store, name, mail, embedded::AuthPolicy::fromSettings());
    std::shared_ptr<CloudApp> app = embeddedApp(name, options, store, auth);

    Promise<std::shared_ptr<CloudApp>> promise;
    Future<std::shared_ptr<CloudApp>> future = promise.future();
    a.pending.insert(name, future);
    // The chain may complete at once (a store already open, no saved session): not under the lock.
    lock.unlock();
    // The session is restored only once the store is ready, and the app is handed out only after
    // that, so its first user of the app already sees the restored sign-in.
    settle(store->ready().flatMap([auth](const Unit &) { return auth->restoreSession(); }).map([app](const Unit &) {
        return app;
    }),
           promise, name);
    return future;
}

// Gives null for an unknown name and also for an app that is still starting.
std::shared_ptr<CloudApp> CloudApp::app(const QString &name)
{
    Apps &a = apps();
    QMutexLocker lock(&a.mutex);
    return a.ready.value(name);
}

void CloudApp::deleteApp(const QString &name)
{
    // Declared outside the lock's reach so that the app is released after unlock(): its
    // destruction may run much other code, which should not happen under the registry's mutex.
    // Callers that still hold the app keep it alive.
    std::shared_ptr<CloudApp> gone;
    Apps &a = apps();
    QMutexLocker lock(&a.mutex);
    // Takes ready apps only; one still starting is left alone and is entered as ready when it is
    // done.
    gone = a.ready.take(name);
    lock.unlock();
}

void CloudApp::deleteAllApps()
{
    QHash<QString, std::shared_ptr<CloudApp>> gone;
    Apps &a = apps();
    QMutexLocker lock(&a.mutex);
    // Empties the table in one step, and the apps are then destroyed after the unlock, as in
    // deleteApp.
    gone.swap(a.ready);
    lock.unlock();
}

} // namespace qv::cloud
