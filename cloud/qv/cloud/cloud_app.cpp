#include "qv/cloud/cloud_app.h"

#include "qv/cloud/embedded/embedded_auth.h"
#include "qv/cloud/embedded/embedded_store.h"

#include <qv/settings.h>

#include <QHash>
#include <QMutex>

namespace qv::cloud {

namespace {

class EmbeddedCloudApp : public CloudApp
{
public:
    EmbeddedCloudApp(QString name, RecordMap options, std::shared_ptr<embedded::EmbeddedStore> store,
                     std::shared_ptr<embedded::EmbeddedAuth> auth)
        : m_name(std::move(name)), m_options(std::move(options)), m_store(std::move(store)), m_auth(std::move(auth))
    {
        std::weak_ptr<embedded::EmbeddedAuth> weak = m_auth;
        auto who = [weak] {
            auto a = weak.lock();
            return a ? a->identity() : embedded::Identity{};
        };
        m_realtime = m_store->realtimeDatabase(who);
        m_documents = m_store->documentDatabase(who);
    }

    QString name() const override { return m_name; }
    RecordMap options() const override { return m_options; }
    std::shared_ptr<RealtimeDatabase> realtimeDatabase() override { return m_realtime; }
    std::shared_ptr<DocumentDatabase> documentDatabase() override { return m_documents; }
    std::shared_ptr<AuthService> auth() override { return m_auth; }

private:
    QString m_name;
    RecordMap m_options;
    std::shared_ptr<embedded::EmbeddedStore> m_store;
    std::shared_ptr<embedded::EmbeddedAuth> m_auth;
    std::shared_ptr<RealtimeDatabase> m_realtime;
    std::shared_ptr<DocumentDatabase> m_documents;
};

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
    std::shared_ptr<CloudApp> app = std::make_shared<EmbeddedCloudApp>(name, options, store, auth);

    Promise<std::shared_ptr<CloudApp>> promise;
    Future<std::shared_ptr<CloudApp>> future = promise.future();
    a.pending.insert(name, future);
    // The chain may complete at once (a store already open, no saved session): not under the lock.
    lock.unlock();
    store->ready()
        .flatMap([auth](const Unit &) { return auth->restoreSession(); })
        .onComplete([promise, app, name](const Unit *ok, const Error *error) {
            Apps &apps_ = apps();
            {
                QMutexLocker lock(&apps_.mutex);
                apps_.pending.remove(name);
                if (ok)
                    apps_.ready.insert(name, app);
            }
            if (ok)
                promise.resolve(app);
            else
                promise.reject(*error);
        });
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
