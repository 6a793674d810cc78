#include "qv/cloud/postgres/pg_served_store.h"

#include "qv/cloud/postgres/pg_authority.h"
#include "qv/cloud/postgres/pg_opening.h"
#include "qv/cloud/postgres/pg_store.h"

#include <qv/settings.h>

namespace qv::cloud::postgres {

namespace {

class PgServedStore : public ServedStore
{
public:
    PgServedStore(std::shared_ptr<PgStore> store, AuthPolicy policy)
        : m_store(std::move(store)), m_authority(m_store, policy)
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

    SessionAuthority &authority() override { return m_authority; }

    StreamSubscription connectionStates(QObject *ctx, std::function<void(bool connected)> onChange) override
    {
        return m_store->connectionStates(ctx, std::move(onChange));
    }

    void close() override { m_store->close(); }

private:
    // The server finds the session's user from the token itself, at each transaction.
    static TokenSource tokenOf(SessionIdentitySource who)
    {
        return [who = std::move(who)] { return who ? who().token : QString(); };
    }

    std::shared_ptr<PgStore> m_store;
    PgAuthority m_authority;
};

} // namespace

Future<std::shared_ptr<ServedStore>> openServedStore(const InstallationSettings &settings)
{
    auto store = PgStore::open(storeConnection(settings));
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
            store->close();
            promise.reject(openingError(*error));
        });
    return out;
}

} // namespace qv::cloud::postgres
