#pragma once

// The realtime tree client of the PostgreSQL store. A console's client (with a token source) runs
// each access in a transaction of the session its source names at that moment, whose rights the
// server decides, and is bound by the write limits; a client without one has the database owner's
// access (provisioning, feeders, tests).

#include "qv/cloud/postgres/pg_store.h"
#include "qv/cloud/push_key.h"
#include "qv/cloud/realtime_database.h"
#include "qv/cloud/tree_semantics.h"

#include <functional>
#include <memory>

namespace qv::cloud::postgres {

class PgRealtimeDatabase : public RealtimeDatabase
{
public:
    // With no token source, the owner's access.
    explicit PgRealtimeDatabase(std::shared_ptr<PgStore> store, TokenSource tokenSource = {});

    Future<DataSnapshot> get(const RealtimeQuery &query) override;
    StreamSubscription listen(const RealtimeQuery &query, QObject *ctx, std::function<void(const DataSnapshot &)> onData,
                              std::function<void(const Error &)> onError) override;
    VoidFuture set(const QString &path, const Value &value) override;
    VoidFuture update(const RecordMap &pathsToValues) override;
    Future<TransactionResult> runTransaction(const QString &path, TransactionHandler handler,
                                             TransactionCompanion alongside) override;
    QString generatePushKey() override;

    // The writes above, each done at most once by its write id for the session's account
    // (served_store.h, OnceWrites; pg_write_ids.h).
    VoidFuture setOnce(const QString &writeId, const QString &path, const Value &value);
    VoidFuture updateOnce(const QString &writeId, const RecordMap &pathsToValues);
    Future<TransactionResult> runTransactionOnce(const QString &writeId, const QString &path, TransactionHandler handler,
                                                 TransactionCompanion alongside);

private:
    bool isOwner() const { return !m_tokenSource; }
    // With a write id, claimed first in the write's transaction (an empty one claims nothing).
    VoidFuture apply(QList<tree::Write> writes, const QString &writeId = {});

    std::shared_ptr<PgStore> m_store;
    TokenSource m_tokenSource;
    PushKeyGenerator m_keys;
};

} // namespace qv::cloud::postgres
