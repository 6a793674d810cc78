#pragma once

// The realtime tree and document clients of the embedded store. Each access is checked against
// the access rules for the identity its source gives at that moment.

#include "qv/cloud/document_database.h"
#include "qv/cloud/embedded/access_rules.h"
#include "qv/cloud/push_key.h"
#include "qv/cloud/realtime_database.h"
#include "qv/cloud/served_store.h"
#include "qv/cloud/tree_semantics.h"

#include <memory>

namespace qv::cloud::embedded {

class EmbeddedStore;
class StoreContext;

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

    // The writes above, each done at most once by its write id for the identity's account
    // (served_store.h, OnceWrites).
    VoidFuture setOnce(const QString &writeId, const QString &path, const Value &value);
    VoidFuture updateOnce(const QString &writeId, const RecordMap &pathsToValues);
    Future<TransactionResult> runTransactionOnce(const QString &writeId, const QString &path, TransactionHandler handler,
                                                 TransactionCompanion alongside);

private:
    using Write = cloud::tree::Write;
    // With a write id, recorded in the write's transaction (an empty one records nothing).
    VoidFuture apply(QList<Write> writes, const QString &writeId = {});

    std::shared_ptr<EmbeddedStore> m_store;
    IdentitySource m_who;
    PushKeyGenerator m_keys;
};

class EmbeddedDocumentDatabase : public DocumentDatabase
{
public:
    // With readsOnCaller false every read is a task of the store's worker, completed there (the
    // store service, whose page loops start the next read where one completes).
    EmbeddedDocumentDatabase(std::shared_ptr<EmbeddedStore> store, IdentitySource who, bool readsOnCaller = true);

    Future<QuerySnapshot> runQuery(const DocumentQuery &query) override;
    // Read as runQuery, its rows decoded and not kept.
    Future<QuerySnapshot> readPage(const DocumentQuery &page) override;
    // The same page, its documents written from their stored bytes.
    Future<EncodedPage> readEncodedPage(const DocumentQuery &page) override;
    Future<EncodedPage> runEncodedQuery(const DocumentQuery &query) override;
    StreamSubscription listenQuery(const DocumentQuery &query, QObject *ctx,
                                   std::function<void(const QuerySnapshot &)> onData,
                                   std::function<void(const Error &)> onError) override;
    Future<DocumentSnapshot> getDocument(const QString &path) override;
    StreamSubscription listenDocument(const QString &path, QObject *ctx,
                                      std::function<void(const DocumentSnapshot &)> onData,
                                      std::function<void(const Error &)> onError) override;
    VoidFuture commit(const QList<BatchOperation> &operations) override;
    // All in one read transaction, on the calling thread or on the store's worker as runQuery.
    Future<QList<DocumentSnapshot>> getDocuments(const QStringList &paths) override;
    // Page after page on the store's worker, each a task of its own.
    Future<qsizetype> readPages(const DocumentQuery &query, int pageSize,
                                std::function<void(const QuerySnapshot &page)> onPage) override;
    // The commit, done at most once by its write id for the identity's account (empty: no record).
    VoidFuture commitOnce(const QString &writeId, const QList<BatchOperation> &operations);
    // The batches as commitOnce each, in order, in one task and one transaction of the store's
    // worker: each batch whole or not at all, none after the first that fails, and those before it
    // committed together (OnceWrites::commitInOrder). The batches are freed where they were made.
    Future<OnceWrites::InOrderOutcome> commitOnceInOrder(const QList<OnceWrites::IdentifiedBatch> &batches);
    // Each batch a task and a transaction of its own on the store's worker, a couple queued ahead so
    // that the worker never waits for the caller: they run in order, and once one fails the rest
    // write nothing.
    VoidFuture commitInOrder(const QList<QList<BatchOperation>> &batches,
                             std::function<void(qsizetype committed)> onCommitted) override;

private:
    // A query's read, on the calling thread or the worker; a page keeps none of its rows decoded.
    // Result: QuerySnapshot, or EncodedPage for the service's wire form.
    template<class Result>
    Future<Result> readQueryNowOrOnWorker(const DocumentQuery &query, bool page);
    // On the worker: the checks and the write of one commit.
    static void commitOn(StoreContext &ctx, const Identity &identity, const QString &writeId,
                         const QList<BatchOperation> &operations);
    // commitOn's write in the transaction open or one of its own, the collections it changed left
    // for the caller to announce once committed.
    static QSet<QString> commitIn(StoreContext &ctx, const Identity &identity, const QString &writeId,
                                  const QList<BatchOperation> &operations);

    std::shared_ptr<EmbeddedStore> m_store;
    IdentitySource m_who;
    bool m_readsOnCaller = true;
};

} // namespace qv::cloud::embedded
