/*
 * Opens a PostgreSQL store for the store service and hands out databases, a tree and write-once
 * access that act for whichever client asks. Opening connects, checks the schema, then the
 * server's version, and only then resolves with the served store. From then on one PgStore is
 * shared by all clients, and what separates them is the token source that goes with each object
 * handed out. Telemetry goes another way: a key is exchanged for a grant, and the grant for a
 * client.
 */
#include "qv/cloud/postgres/pg_served_store.h"

#include "qv/cloud/postgres/pg_authority.h"
#include "qv/cloud/postgres/pg_databases.h"
#include "qv/cloud/postgres/pg_opening.h"
#include "qv/cloud/postgres/pg_store.h"
#include "qv/cloud/postgres/pg_telemetry.h"

#include <qv/settings.h>

namespace qv::cloud::postgres {

namespace {

class PgServedStore : public ServedStore
{
public:
    PgServedStore(std::shared_ptr<PgStore> store, AuthPolicy policy)
        : m_store(std::move(store)), m_authority(m_store, policy),
          m_keyAttempts(std::make_shared<telemetry::FailedKeyAttempts>(policy.failedSignInLimit,
                                                                        policy.failedSignInWindowMs))
    {
    }

    std::shared_ptr<DocumentDatabase> documents(SessionIdentitySource who) override
    {
        return m_store->documentDatabase(tokenOf(std::move(who)));
    }

    std::shared_ptr<RealtimeDatabase> tree(SessionIdentitySource who) override
    {
        return m_store->realtimeDatabase(tokenOf(std::move(who)));
    }

    std::shared_ptr<OnceWrites> onceWrites(SessionIdentitySource who) override
    {
        return std::make_shared<OnceWritesOf<PgRealtimeDatabase, PgDocumentDatabase>>(m_store, tokenOf(std::move(who)));
    }

    SessionAuthority &authority() override { return m_authority; }

    StreamSubscription connectionStates(QObject *ctx, std::function<void(bool connected)> onChange) override
    {
        return m_store->connectionStates(ctx, std::move(onChange));
    }

    void close() override { m_store->close(); }

    // The keys are read with the service's own login (qv.telemetry_key_customers), outside any role.
    Future<TelemetryGrant> telemetrySignIn(const QString &key, const QString &clientAddress) override
    {
        // The same attempts counter goes into each sign-in, so failures add up across calls, under
        // the limit and window the policy gave the constructor.
        return telemetry::grantOfKey(*m_store, m_keyAttempts, key, clientAddress, [](PgContext &ctx, const QString &hash) {
            return telemetrykeys::customersOf(ctx.db(), hash);
        });
    }

    Future<QList<bool>> telemetryKeysAlive(const QStringList &keyHashes) override
    {
        // The hashes are captured by value, because the task runs later on the store's worker
        // thread.
        return m_store->run<QList<bool>>([keyHashes](PgContext &ctx) { return telemetrykeys::alive(ctx.db(), keyHashes); });
    }

    std::shared_ptr<TelemetryClient> telemetry(const TelemetryGrant &grant) override
    {
        return telemetryClient(m_store, grant);
    }

private:
    // The server finds the session's user from the token itself, at each transaction.
    static TokenSource tokenOf(SessionIdentitySource who)
    {
        // The result is a callable source even when who is empty; it then yields an empty token.
        // The databases take the mere presence of a source as the sign to work in a session, so a
        // missing identity does not turn into the owner's access.
        return [who = std::move(who)] { return who ? who().token : QString(); };
    }

    // Declared before m_authority, whose initializer reads it: members are built in this order.
    std::shared_ptr<PgStore> m_store;
    PgAuthority m_authority;
    std::shared_ptr<telemetry::FailedKeyAttempts> m_keyAttempts;
};

} // namespace

Future<std::shared_ptr<ServedStore>> openServedStore(const InstallationSettings &settings)
{
    // Each client request is bounded on the database server as the settings say.
    auto store = PgStore::open(storeConnection(settings), clientSessionBounds(settings));
    const AuthPolicy policy = AuthPolicy::fromSettings(settings);
    Promise<std::shared_ptr<ServedStore>> promise;
    Future<std::shared_ptr<ServedStore>> out = promise.future();
    store->ready()
        .flatMap([store](const Unit &) {
            return store->run<Unit>([](PgContext &ctx) {
                requireServerVersion(ctx.db());
                return Unit{};
            });
        })
        .onComplete([promise, store, policy](const Unit *ok, const Error *error) {
            if (ok) {
                promise.resolve(std::make_shared<PgServedStore>(store, policy));
                return;
            }
            // An error from ready() skips the version check and lands here too.
            store->close();
            promise.reject(openingError(*error));
        });
    return out;
}

} // namespace qv::cloud::postgres
