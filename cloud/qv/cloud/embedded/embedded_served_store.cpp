/*
 * Serves one store file to requests that each act for a session's user. openServedStore opens the
 * file, builds the authority on the same store and, once the store is ready, wraps both in an
 * EmbeddedServedStore. The clients it hands out share that store and carry a callback that turns
 * the session into an access-rule identity when it is called, so a session that ends loses its
 * rights without its clients being rebuilt. Telemetry keys take another path: they are looked up
 * by hash on the store, with no session involved.
 */
#include "qv/cloud/embedded/embedded_served_store.h"

#include "qv/cloud/embedded/embedded_authority.h"
#include "qv/cloud/embedded/embedded_databases.h"
#include "qv/cloud/embedded/embedded_store.h"
#include "qv/cloud/embedded/telemetry_store.h"

#include <qv/settings.h>

namespace qv::cloud::embedded {

namespace {

class EmbeddedServedStore : public ServedStore
{
public:
    EmbeddedServedStore(std::shared_ptr<EmbeddedStore> store, std::shared_ptr<EmbeddedAuthority> authority,
                        const AuthPolicy &policy)
        : m_store(std::move(store)), m_authority(std::move(authority)),
          m_keyAttempts(std::make_shared<telemetry::FailedKeyAttempts>(policy.failedSignInLimit,
                                                                        policy.failedSignInWindowMs))
    {
    }

    std::shared_ptr<DocumentDatabase> documents(SessionIdentitySource who) override
    {
        // Its reads complete on the store's thread, in the order it asks for them.
        return std::make_shared<EmbeddedDocumentDatabase>(m_store, identityOf(std::move(who)), false);
    }

    std::shared_ptr<RealtimeDatabase> tree(SessionIdentitySource who) override
    {
        // The client shares ownership of the store, so it may outlive this object.
        return m_store->realtimeDatabase(identityOf(std::move(who)));
    }

    std::shared_ptr<OnceWrites> onceWrites(SessionIdentitySource who) override
    {
        return std::make_shared<OnceWritesOf<EmbeddedRealtimeDatabase, EmbeddedDocumentDatabase>>(m_store, identityOf(std::move(who)));
    }

    // Borrowed: the reference is good only while something, such as this object, still owns the
    // authority.
    SessionAuthority &authority() override { return *m_authority; }

    StreamSubscription connectionStates(QObject *ctx, std::function<void(bool connected)> onChange) override
    {
        // The file is always at hand: reached once, and no change ever follows.
        StreamController<bool> out;
        out.add(true);
        return out.listen(ctx, std::move(onChange));
    }

    // Ends the store's worker thread and its listeners for every holder of the same EmbeddedStore,
    // not only for this object.
    void close() override { m_store->close(); }

    Future<TelemetryGrant> telemetrySignIn(const QString &key, const QString &clientAddress) override
    {
        return telemetry::grantOfKey(*m_store, m_keyAttempts, key, clientAddress, [](StoreContext &ctx, const QString &hash) {
            return telemetrykeys::customersOf(ctx.db(), hash);
        });
    }

    // Answers by position: three hashes of which only the second is unknown give true, false,
    // true. A repeated hash gets an entry each time, and an empty list gives an empty one.
    Future<QList<bool>> telemetryKeysAlive(const QStringList &keyHashes) override
    {
        return m_store->run<QList<bool>>([keyHashes](StoreContext &ctx) {
            QList<bool> alive;
            for (const QString &hash : keyHashes)
                alive << telemetrykeys::customersOf(ctx.db(), hash).has_value();
            return alive;
        });
    }

    std::shared_ptr<TelemetryClient> telemetry(const TelemetryGrant &grant) override
    {
        return telemetryClient(m_store, grant);
    }

private:
    // Read on the store's worker at each access. The authority is not kept alive by the clients'
    // listeners (which the store keeps), so a weak reference.
    IdentitySource identityOf(SessionIdentitySource who) const
    {
        // Once the authority is gone, lock() yields null and the identity falls back to nobody's.
        std::weak_ptr<EmbeddedAuthority> weak = m_authority;
        return [who = std::move(who), weak] {
            const SessionIdentity session = who ? who() : SessionIdentity{};
            auto authority = weak.lock();
            const std::optional<AuthUser> user =
                session.signedIn() && authority ? authority->knownUser(session.token) : std::nullopt;
            // The session's own user, as the store knows it: not whoever the caller names.
            if (!user || user->uid != session.uid)
                return Identity{};
            return Identity::user(user->uid, user->email);
        };
    }

    std::shared_ptr<EmbeddedStore> m_store;
    std::shared_ptr<EmbeddedAuthority> m_authority;
    // One record for the life of this object, passed to each telemetry sign-in, so failures are
    // not counted afresh per call.
    std::shared_ptr<telemetry::FailedKeyAttempts> m_keyAttempts;
};

} // namespace

Future<std::shared_ptr<ServedStore>> openServedStore(const InstallationSettings &settings)
{
    // A file already open in this process gives back its existing store.
    auto store = EmbeddedStore::open(settings.effectiveStorePath());
    const AuthPolicy policy = AuthPolicy::fromSettings(settings);
    auto authority = std::make_shared<EmbeddedAuthority>(store, MailSettings::from(settings, settings.defaultOptions),
                                                            policy);
    // The captures hold the store until it is ready; the process-wide registry keeps only weak
    // references, and the last owner's release closes it.
    return store->ready().map([store, authority, policy](const Unit &) -> std::shared_ptr<ServedStore> {
        return std::make_shared<EmbeddedServedStore>(store, authority, policy);
    });
}

} // namespace qv::cloud::embedded
