#include "qv/cloud/cloud_app.h"

#include "qv/cloud/embedded/embedded_auth.h"
#include "qv/cloud/embedded/embedded_store.h"
#include "qv/cloud/postgres/pg_auth.h"
#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_schema.h"
#include "qv/cloud/postgres/pg_store.h"
#include "qv/cloud/remote/remote_auth.h"
#include "qv/cloud/remote/remote_connection.h"
#include "qv/cloud/remote/remote_databases.h"

#include <qv/settings.h>

#include <libpq-fe.h>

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
    std::shared_ptr<void> m_store;
    std::shared_ptr<AuthService> m_auth;
    std::shared_ptr<RealtimeDatabase> m_realtime;
    std::shared_ptr<DocumentDatabase> m_documents;
    ConnectionStates m_connectionStates;
};

// The embedded store's clients decide each access by the app's signed-in user.
std::shared_ptr<CloudApp> embeddedApp(const QString &name, const RecordMap &options,
                                      const std::shared_ptr<embedded::EmbeddedStore> &store,
                                      const std::shared_ptr<embedded::EmbeddedAuth> &auth)
{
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
std::shared_ptr<postgres::PgStore> sharedPgStore(const QString &connection)
{
    static QMutex mutex;
    static QHash<QString, std::weak_ptr<postgres::PgStore>> open;
    QMutexLocker lock(&mutex);
    if (auto store = open.value(connection).lock())
        return store;
    auto store = postgres::PgStore::open(connection);
    open.insert(connection, store);
    return store;
}

// Why the shared store cannot be used, in the console's language; the store's own words follow.
Error inPortuguese(const Error &e)
{
    QString why;
    if (e.code == QLatin1String("invalid-argument"))
        why = QStringLiteral("o endereço do servidor (store.url) não pode ser lido");
    else if (e.code == QLatin1String("unavailable"))
        why = QStringLiteral("o servidor do banco de dados não pode ser alcançado; verifique o endereço (store.url) e a rede");
    else if (e.code == QLatin1String("permission-denied"))
        why = QStringLiteral("o servidor recusou as credenciais do console (usuário em store.url, senha em store.password)");
    else if (e.code == QLatin1String("not-found"))
        why = QStringLiteral("o banco de dados indicado em store.url não existe no servidor");
    else if (e.message.contains(QLatin1String("newer version")))
        why = QStringLiteral("o banco de dados foi preparado por uma versão mais nova deste programa; atualize o programa");
    else if (e.message.contains(QLatin1String("older version")))
        why = QStringLiteral("o banco de dados foi preparado por uma versão anterior deste programa; o administrador deve "
                             "atualizá-lo com quorvane-admin");
    else if (e.message.contains(QLatin1String("holds no store")))
        why = QStringLiteral("o banco de dados ainda não foi preparado; o administrador deve prepará-lo com quorvane-admin");
    else if (e.message.contains(QLatin1String("server runs PostgreSQL")))
        why = QStringLiteral("o servidor roda uma versão do PostgreSQL que o armazenamento não suporta");
    else
        why = QStringLiteral("o servidor respondeu com um erro");
    return Error::of(QStringLiteral("Não foi possível abrir o armazenamento compartilhado: %1. (%2)").arg(why, e.message),
                     e.code, e.reason);
}

QString quotedConnectionValue(const QString &value)
{
    QString v = value;
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

// The console's connection: the URL of the settings, with the console role's password of the
// settings where the URL gives none (a URL libpq cannot read is left as it is, for the connection
// to report).
QString consoleConnection(const InstallationSettings &settings)
{
    if (settings.storePassword.isEmpty())
        return settings.storeUrl;
    char *parseError = nullptr;
    PQconninfoOption *options = PQconninfoParse(settings.storeUrl.toUtf8().constData(), &parseError);
    if (!options) {
        PQfreemem(parseError);
        return settings.storeUrl;
    }
    QStringList parts;
    bool hasPassword = false;
    for (const PQconninfoOption *o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        const QString keyword = QString::fromUtf8(o->keyword);
        hasPassword = hasPassword || (keyword == QLatin1String("password") && *o->val);
        parts << keyword + QLatin1Char('=') + quotedConnectionValue(QString::fromUtf8(o->val));
    }
    PQconninfoFree(options);
    if (hasPassword)
        return settings.storeUrl;
    parts << QStringLiteral("password=") + quotedConnectionValue(settings.storePassword);
    return parts.join(QLatin1Char(' '));
}

Future<std::shared_ptr<CloudApp>> startPgApp(const QString &name, const RecordMap &options,
                                             const InstallationSettings &settings, const QString &storePath)
{
    const QString connection = consoleConnection(settings);
    auto store = sharedPgStore(connection);
    auto auth = postgres::PgAuth::create(store, connection, name, embedded::EmbeddedAuth::sessionFolder(storePath),
                                         AuthPolicy::fromSettings());
    std::shared_ptr<CloudApp> app = pgApp(name, options, store, auth);
    Promise<std::shared_ptr<CloudApp>> promise;
    Future<std::shared_ptr<CloudApp>> out = promise.future();
    store->ready()
        .flatMap([store](const Unit &) {
            return store->run<Unit>([](postgres::PgContext &ctx) {
                if (ctx.db().serverMajorVersion() < postgres::kMinimumServerVersion)
                    throw Error::of(QStringLiteral("The database server runs PostgreSQL %1; the store needs version "
                                                   "%2 or later.")
                                        .arg(ctx.db().serverMajorVersion())
                                        .arg(postgres::kMinimumServerVersion),
                                    QStringLiteral("failed-precondition"));
                return Unit{};
            });
        })
        .flatMap([auth](const Unit &) { return auth->restoreSession(); })
        .onComplete([promise, app](const Unit *ok, const Error *error) {
            if (ok)
                promise.resolve(app);
            else
                promise.reject(inPortuguese(*error));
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
    try {
        connection = remote::RemoteConnection::open(connectionOptions);
    } catch (const Error &e) {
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
    connection->start();
    return connection->firstAttempt().map([app](const Unit &) { return app; });
}

// Once the app is up (or has failed), it is no longer pending; a ready one is kept by its name.
void settle(const Future<std::shared_ptr<CloudApp>> &started, Promise<std::shared_ptr<CloudApp>> promise,
            const QString &name)
{
    started.onComplete([promise, name](const std::shared_ptr<CloudApp> *app, const Error *error) {
        Apps &apps_ = apps();
        {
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
    if (auto existing = a.ready.value(name))
        return Future<std::shared_ptr<CloudApp>>::resolved(existing);
    if (a.pending.contains(name))
        return a.pending.value(name);

    const InstallationSettings &settings = InstallationSettings::instance();
    QString storePath = option(options, "storePath");
    // Never the default store in place of the one a broken settings file names.
    if (const QString error = InstallationSettings::loadError(); !error.isEmpty() && storePath.isEmpty())
        return Future<std::shared_ptr<CloudApp>>::failed(Error::of(error, QStringLiteral("failed-precondition")));
    if (storePath.isEmpty())
        storePath = settings.effectiveStorePath();
    if (!settings.storeUrl.isEmpty() && option(options, "storePath").isEmpty()) {
        Promise<std::shared_ptr<CloudApp>> promise;
        Future<std::shared_ptr<CloudApp>> future = promise.future();
        a.pending.insert(name, future);
        lock.unlock();
        settle(isServiceAddress(settings.storeUrl) ? startRemoteApp(name, options, settings, storePath)
                                                   : startPgApp(name, options, settings, storePath),
               promise, name);
        return future;
    }
    embedded::MailSettings mail;
    mail.outboxFolder = option(options, "outboxPath");
    if (mail.outboxFolder.isEmpty())
        mail.outboxFolder = settings.effectiveOutboxPath();
    mail.authDomain = option(options, "authDomain");
    if (mail.authDomain.isEmpty())
        mail.authDomain = settings.defaultOptions.value(QStringLiteral("authDomain")).toString();
    if (mail.authDomain.isEmpty())
        mail.authDomain = QStringLiteral("localhost");
    mail.apiKey = option(options, "apiKey");
    mail.projectName = option(options, "projectId");
    if (mail.projectName.isEmpty())
        mail.projectName = QStringLiteral("Quorvane Valdomar");

    auto store = embedded::EmbeddedStore::open(storePath);
    auto auth = embedded::EmbeddedAuth::create(store, name, mail, embedded::AuthPolicy::fromSettings());
    std::shared_ptr<CloudApp> app = embeddedApp(name, options, store, auth);

    Promise<std::shared_ptr<CloudApp>> promise;
    Future<std::shared_ptr<CloudApp>> future = promise.future();
    a.pending.insert(name, future);
    // The chain may complete at once (a store already open, no saved session): not under the lock.
    lock.unlock();
    settle(store->ready().flatMap([auth](const Unit &) { return auth->restoreSession(); }).map([app](const Unit &) {
        return app;
    }),
           promise, name);
    return future;
}

std::shared_ptr<CloudApp> CloudApp::app(const QString &name)
{
    Apps &a = apps();
    QMutexLocker lock(&a.mutex);
    return a.ready.value(name);
}

void CloudApp::deleteApp(const QString &name)
{
    std::shared_ptr<CloudApp> gone;
    Apps &a = apps();
    QMutexLocker lock(&a.mutex);
    gone = a.ready.take(name);
    lock.unlock();
}

void CloudApp::deleteAllApps()
{
    QHash<QString, std::shared_ptr<CloudApp>> gone;
    Apps &a = apps();
    QMutexLocker lock(&a.mutex);
    gone.swap(a.ready);
    lock.unlock();
}

} // namespace qv::cloud
