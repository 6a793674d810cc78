#pragma once

// The realtime tree and document clients of the embedded store. Each access is checked against
// the access rules for the identity its source gives at that moment.

#include "qv/cloud/document_database.h"
#include "qv/cloud/embedded/access_rules.h"
#include "qv/cloud/push_key.h"
#include "qv/cloud/realtime_database.h"
#include "qv/cloud/tree_semantics.h"

#include <memory>

namespace qv::cloud::embedded {

class EmbeddedStore;

class EmbeddedRealtimeDatabase : public RealtimeDatabase
{
public:
    EmbeddedRealtimeDatabase(std::shared_ptr<EmbeddedStore> store, IdentitySource who);

    Future<DataSnapshot> get(const RealtimeQuery &query) override;
    StreamSubscription listen(const RealtimeQuery &query, QObject *ctx, std::function<void(const DataSnapshot &)> onData,
                              std::function<void(const Error &)> onError) override;
    VoidFuture set(const QString &path, const Value &value) override;
    VoidFuture update(const RecordMap &pathsToValues) override;
    Future<TransactionResult> runTransaction(const QString &path, TransactionHandler handler,
                                             TransactionCompanion alongside) override;
    QString generatePushKey() override;

private:
    using Write = cloud::tree::Write;
    VoidFuture apply(QList<Write> writes);

    std::shared_ptr<EmbeddedStore> m_store;
    IdentitySource m_who;
    PushKeyGenerator m_keys;
};

class EmbeddedDocumentDatabase : public DocumentDatabase
{
public:
    EmbeddedDocumentDatabase(std::shared_ptr<EmbeddedStore> store, IdentitySource who);

    Future<QuerySnapshot> runQuery(const DocumentQuery &query) override;
    StreamSubscription listenQuery(const DocumentQuery &query, QObject *ctx,
                                   std::function<void(const QuerySnapshot &)> onData,
                                   std::function<void(const Error &)> onError) override;
    Future<DocumentSnapshot> getDocument(const QString &path) override;
    StreamSubscription listenDocument(const QString &path, QObject *ctx,
                                      std::function<void(const DocumentSnapshot &)> onData,
                                      std::function<void(const Error &)> onError) override;
    VoidFuture commit(const QList<BatchOperation> &operations) override;

private:
    std::shared_ptr<EmbeddedStore> m_store;
    IdentitySource m_who;
};

} // namespace qv::cloud::embedded
