#pragma once

// The realtime tree client of the PostgreSQL store. Each access runs for the identity its source
// gives at that moment: the token of a signed-in session, whose rights the server decides, or an
// empty text for the database owner's access (provisioning, feeders, tests).

#include "qv/cloud/push_key.h"
#include "qv/cloud/realtime_database.h"
#include "qv/cloud/tree_semantics.h"

#include <functional>
#include <memory>

namespace qv::cloud::postgres {

class PgConnection;
class PgStore;

// The session token of the client's user; an empty text (or no source) is the owner's access.
using SessionSource = std::function<QString()>;

class PgRealtimeDatabase : public RealtimeDatabase
{
public:
    PgRealtimeDatabase(std::shared_ptr<PgStore> store, SessionSource session);

    Future<DataSnapshot> get(const RealtimeQuery &query) override;
    StreamSubscription listen(const RealtimeQuery &query, QObject *ctx, std::function<void(const DataSnapshot &)> onData,
                              std::function<void(const Error &)> onError) override;
    VoidFuture set(const QString &path, const Value &value) override;
    VoidFuture update(const RecordMap &pathsToValues) override;
    Future<TransactionResult> runTransaction(const QString &path, TransactionHandler handler,
                                             TransactionCompanion alongside) override;
    QString generatePushKey() override;

private:
    QString token() const { return m_session ? m_session() : QString(); }
    VoidFuture apply(QList<tree::Write> writes);

    std::shared_ptr<PgStore> m_store;
    SessionSource m_session;
    PushKeyGenerator m_keys;
};

} // namespace qv::cloud::postgres
