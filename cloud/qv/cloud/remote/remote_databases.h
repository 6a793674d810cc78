#pragma once

// The document database and the realtime tree of a cloud app served by the store service: every
// read, write and listener is one request of the app's connection (remote_connection.h), judged by
// the service for the connection's session. A transaction runs its handler here, on the
// connection's worker, and stores its answer with a compare-and-set (protocol.h, tree.swap).

#include "qv/cloud/document_database.h"
#include "qv/cloud/push_key.h"
#include "qv/cloud/realtime_database.h"

#include <QHash>
#include <QMutex>

#include <memory>

namespace qv::cloud::remote {

class RemoteConnection;

class RemoteDocumentDatabase : public DocumentDatabase
{
public:
    explicit RemoteDocumentDatabase(std::shared_ptr<RemoteConnection> connection) : m_connection(std::move(connection)) {}

    Future<QuerySnapshot> runQuery(const DocumentQuery &query) override;
    StreamSubscription listenQuery(const DocumentQuery &query, QObject *ctx,
                                   std::function<void(const QuerySnapshot &)> onData,
                                   std::function<void(const Error &)> onError) override;
    Future<DocumentSnapshot> getDocument(const QString &path) override;
    StreamSubscription listenDocument(const QString &path, QObject *ctx,
                                      std::function<void(const DocumentSnapshot &)> onData,
                                      std::function<void(const Error &)> onError) override;
    VoidFuture commit(const QList<BatchOperation> &operations) override;
    // Many documents to a request (op::kDocGetAll).
    Future<QList<DocumentSnapshot>> getDocuments(const QStringList &paths) override;
    // The service reads the pages next to its store and sends them as they come (op::kDocPages).
    Future<qsizetype> readPages(const DocumentQuery &query, int pageSize,
                                std::function<void(const QuerySnapshot &page)> onPage) override;
    // Several batches to a request, a few requests ahead of the answers (op::kDocCommits).
    VoidFuture commitInOrder(const QList<QList<BatchOperation>> &batches,
                             std::function<void(qsizetype committed)> onCommitted) override;

private:
    std::shared_ptr<RemoteConnection> m_connection;
};

class RemoteRealtimeDatabase : public RealtimeDatabase
{
public:
    explicit RemoteRealtimeDatabase(std::shared_ptr<RemoteConnection> connection) : m_connection(std::move(connection)) {}

    Future<DataSnapshot> get(const RealtimeQuery &query) override;
    StreamSubscription listen(const RealtimeQuery &query, QObject *ctx, std::function<void(const DataSnapshot &)> onData,
                              std::function<void(const Error &)> onError) override;
    VoidFuture set(const QString &path, const Value &value) override;
    VoidFuture update(const RecordMap &pathsToValues) override;
    Future<TransactionResult> runTransaction(const QString &path, TransactionHandler handler,
                                             TransactionCompanion alongside) override;
    QString generatePushKey() override;

private:
    // The last transaction of this client on each node: the next one on the node starts when it
    // has ended, so that this client's own transactions never race each other on the service.
    struct Queues
    {
        QMutex mutex;
        QHash<QString, std::pair<quint64, VoidFuture>> last;
        quint64 next = 1;
    };

    std::shared_ptr<RemoteConnection> m_connection;
    PushKeyGenerator m_keys;
    std::shared_ptr<Queues> m_queues = std::make_shared<Queues>();
};

} // namespace qv::cloud::remote
