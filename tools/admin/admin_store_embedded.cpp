/*
 * Lets the admin tools work on an embedded store through the AdminStore interface. Opening blocks
 * until the store is ready or has failed, then wraps it in an adapter that shares ownership of it.
 * Account and customer calls go to the provisioning functions, while report and telemetry key work
 * is handed to the store's run() as lambdas that receive a StoreContext. Operations that need
 * server roles, server logins or a mail delivery step answer with a failed future instead of
 * throwing, so callers meet the refusal where they meet other asynchronous errors.
 */
#include "admin_store.h"

#include <qv/clock.h>

#include <qv/cloud/embedded/document_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/embedded/telemetry_store.h>
#include <qv/cloud/embedded/tree_store.h>

namespace admin {

namespace {

namespace embedded = qv::cloud::embedded;
namespace provisioning = qv::cloud::embedded::provisioning;
namespace telemetry = qv::cloud::telemetry;
using qv::cloud::QuerySnapshot;

// Keeps no state besides the store pointer, which must not be null because the methods dereference
// it unchecked.
class EmbeddedAdminStore : public AdminStore
{
public:
    explicit EmbeddedAdminStore(std::shared_ptr<embedded::EmbeddedStore> store) : m_store(std::move(store)) {}

    Backend backend() const override { return Backend::Embedded; }
    QString name() const override { return m_store->path(); }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime() override { return m_store->adminRealtimeDatabase(); }
    std::shared_ptr<qv::cloud::DocumentDatabase> documents() override { return m_store->adminDocumentDatabase(); }

    qv::VoidFuture createCustomer(const QString &customer) override
    {
        return provisioning::createCustomer(*m_store, customer);
    }
    qv::Future<QString> createUser(const NewUser &user) override { return provisioning::createUser(*m_store, user); }
    qv::Future<QList<UserSummary>> listUsers(const QString &customer) override
    {
        return provisioning::listUsers(*m_store, customer);
    }
    qv::Future<AcceptedInvitation> acceptInvitation(const QString &link, const QString &password) override
    {
        return provisioning::acceptInvitation(*m_store, link, password);
    }
    qv::VoidFuture resetPassword(const QString &codeOrLink, const QString &newPassword) override
    {
        return provisioning::resetPassword(*m_store, codeOrLink, newPassword);
    }

    qv::Future<QString> summary() override
    {
        // Resolved at once, without queuing work on the store: only its path goes into the text.
        return qv::Future<QString>::resolved(
            QStringLiteral("The embedded store %1 is ready (its tables are made when it is opened).").arg(name()));
    }
    qv::VoidFuture setRolePassword(const QString &, const QString &) override
    {
        return qv::VoidFuture::failed(qv::Error::of(
            QStringLiteral("The embedded store has no server roles: role passwords are set on a PostgreSQL store "
                           "(--store postgresql://...)."),
            QStringLiteral("failed-precondition")));
    }

    qv::Future<QStringList> closeClientLogins() override
    {
        return qv::Future<QStringList>::failed(qv::Error::of(
            QStringLiteral("The embedded store has no server logins: they are closed on a PostgreSQL store "
                           "(--store postgresql://...)."),
            QStringLiteral("failed-precondition")));
    }

    qv::Future<QStringList> telemetryCustomers(const std::optional<QStringList> &) override
    {
        return qv::Future<QStringList>::failed(qv::Error::of(
            QStringLiteral("The embedded store has no telemetry role: its feeders write with the store's own access."),
            QStringLiteral("failed-precondition")));
    }

    // With no separate telemetry role, feeding uses this same adapter, and the customer is not
    // checked here. shared_from_this() needs the object to be owned by a shared_ptr already, which
    // adminStoreOf sees to.
    std::shared_ptr<AdminStore> telemetryStore(const QString &) override { return shared_from_this(); }

    qv::Future<int> deliverMail(const QString &) override
    {
        return qv::Future<int>::failed(
            qv::Error::of(QStringLiteral("The embedded store writes its mails into the outbox itself: there is nothing to "
                                         "deliver."),
                          QStringLiteral("failed-precondition")));
    }

    qv::Future<std::optional<QuerySnapshot>> writeReports(const QList<qv::cloud::BatchOperation> &ops,
                                                          const qv::RecordMap &summaries,
                                                          const qv::cloud::DocumentQuery &query,
                                                          const QuerySnapshot &known) override
    {
        // The arguments are captured by value because they arrive as references, which may be gone
        // by the time the lambda runs.
        return m_store->run<std::optional<QuerySnapshot>>([ops, summaries, query, known](embedded::StoreContext &ctx) {
            return embedded::writeReports(ctx, ops, summaries, query, known, false);
        });
    }

    qv::Future<telemetry::NewKey> addTelemetryKey(const QStringList &customers) override
    {
        return m_store->run<telemetry::NewKey>([customers](embedded::StoreContext &ctx) {
            const telemetry::NewKey key = telemetry::makeKey();
            // The key is returned only after the transaction has ended, so if storing it throws,
            // the caller never receives a key that was not saved.
            ctx.db().transaction([&] { embedded::telemetrykeys::add(ctx.db(), key, customers, qv::Clock::nowMs()); });
            return key;
        });
    }

    qv::Future<bool> revokeTelemetryKey(const QString &id) override
    {
        return m_store->run<bool>([id](embedded::StoreContext &ctx) {
            // The bool from revoke passes out through transaction() and becomes the future's
            // result.
            return ctx.db().transaction([&] { return embedded::telemetrykeys::revoke(ctx.db(), id); });
        });
    }

    qv::Future<QList<telemetry::KeyInfo>> telemetryKeys() override
    {
        return m_store->run<QList<telemetry::KeyInfo>>([](embedded::StoreContext &ctx) {
            // Listing changes nothing, so a read transaction is enough.
            return ctx.db().readTransaction([&] { return embedded::telemetrykeys::list(ctx.db()); });
        });
    }

private:
    std::shared_ptr<embedded::EmbeddedStore> m_store;
};

} // namespace

// Blocks the calling thread and reports failure by throwing qv::Error, unlike the adapter's
// methods that return futures.
std::shared_ptr<AdminStore> openEmbeddedAdminStore(const QString &path)
{
    auto store = embedded::EmbeddedStore::open(path);
    // Waits at most 60000 ms, one minute. This comes before the error check because a future that
    // has not finished has no outcome to look at yet.
    if (!store->ready().waitForFinished(60000))
        throw qv::Error::of(QStringLiteral("The store %1 did not open in time.").arg(path),
                            QStringLiteral("deadline-exceeded"));
    // Passes on the store's own error, so the caller sees why opening failed and not a general
    // message.
    if (store->ready().hasError())
        throw store->ready().error();
    return adminStoreOf(std::move(store));
}

// Wraps a store the caller already holds. It neither waits for ready() nor looks at its error;
// openEmbeddedAdminStore does both before coming here.
std::shared_ptr<AdminStore> adminStoreOf(std::shared_ptr<embedded::EmbeddedStore> store)
{
    return std::make_shared<EmbeddedAdminStore>(std::move(store));
}

} // namespace admin
