/*
 * Chooses the back end of a served store and supplies the default way to commit batches in order.
 * The default needs only commit(): each batch is started from the completion of the one before, so
 * at most one is under way, and the first failure ends the chain.
 */
#include "qv/cloud/served_store.h"

#include "qv/cloud/embedded/embedded_served_store.h"
#include "qv/cloud/postgres/pg_served_store.h"

#include <qv/settings.h>

namespace qv::cloud {

Future<std::shared_ptr<ServedStore>> ServedStore::open(const InstallationSettings &settings)
{
    if (!settings.storeUrl.isEmpty())
        return postgres::openServedStore(settings);
    return embedded::openServedStore(settings);
}

namespace {

// commitInOrder's batches one after the other, each sent to the store once the one before is
// confirmed, from the thread that confirmed it.
void commitFrom(const std::shared_ptr<OnceWrites> &writes, const QList<OnceWrites::IdentifiedBatch> &batches,
                qsizetype index, const Promise<OnceWrites::InOrderOutcome> &done,
                const std::function<void(qsizetype)> &onCommitted)
{
    // Also the answer for an empty list: 0 committed and no failure.
    if (index == batches.size()) {
        done.resolve(OnceWrites::InOrderOutcome{index, std::nullopt});
        return;
    }
    const auto &[writeId, operations] = batches.at(index);
    writes->commit(writeId, operations)
        .onComplete([writes, batches, index, done, onCommitted](const Unit *committed, const Error *error) {
            if (!committed) {
                // The index equals the number of batches confirmed before this one: a failure at
                // index 2 means that 0 and 1 are written.
                done.resolve(OnceWrites::InOrderOutcome{index, *error});
                return;
            }
            // Reported before the next batch is sent, which keeps the counts ascending.
            if (onCommitted)
                onCommitted(index + 1);
            commitFrom(writes, batches, index + 1, done, onCommitted);
        });
}

} // namespace

Future<OnceWrites::InOrderOutcome> OnceWrites::commitInOrder(const QList<IdentifiedBatch> &batches,
                                                             std::function<void(qsizetype)> onCommitted)
{
    Promise<InOrderOutcome> done;
    // The object must already be held by a shared_ptr, or shared_from_this throws.
    commitFrom(shared_from_this(), batches, 0, done, onCommitted);
    return done.future();
}

} // namespace qv::cloud
