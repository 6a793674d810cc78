#pragma once

// What a telemetry feeder may do in the shared store, and the keys it proves itself with.
//
// A telemetry key is made by the store's owner (quorvane-admin telemetry-key) for one or more
// customers. The key itself is shown once and kept by the feeder; the store keeps only its hash
// (secrets::tokenHash, as for session tokens: the key is 256 random bits, so a fast hash is as
// good as a slow one) beside its id, its customers and when it was made. A key is withdrawn by its
// id.
//
// A feeder reaches the store through the store service with its key (protocol.h,
// op::kTelemetrySignIn). It may then read what a feeder reads, the module registry it resumes from
// and the fences and log records it tags its reports with, and write log records and module
// summaries, all of its key's customers only:
//   read documents   customerData/<c>/logData/...  and  customerData/<c>/boundedFence/...
//   read the tree    customer/<c>/module and below (of each module: active, fleetid, lastData)
//   write documents  customerData/<c>/logData/<id> (sets, merged or not; no deletions)
//   write the tree   customer/<c>/module/<m>/lastData

#include "qv/cloud/document_database.h"
#include "qv/cloud/realtime_database.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace qv::cloud {

namespace telemetry {

// A key as the owner's tool lists it: never the key itself.
struct KeyInfo
{
    QString id;
    QStringList customers;
    qint64 madeMs = 0;
};

// A new key: its id and the key, which holds the id ("qvt_<id>_<secret>") so that whoever holds a
// key can tell which one to withdraw.
struct NewKey
{
    QString id;
    QString key;
    QString hash; // what the store keeps
};

NewKey makeKey();
// The hash the store keeps of a key.
QString keyHash(const QString &key);
// The customers a key is made for: each a customer key, at least one, no repeats (sorted). Throws
// invalid-argument.
QStringList requireKeyCustomers(const QStringList &customers);

// The refusal of a key that is wrong or withdrawn (the same for both: nothing tells which).
Error keyRefused();

// What a feeder with the key of `customers` may read and write (the list above). The refusals are
// the stores' permission error.
bool mayReadDocuments(const QString &collectionPath, const QStringList &customers);
bool mayReadDocument(const QString &documentPath, const QStringList &customers);
bool mayReadTree(const QString &path, const QStringList &customers);
void requireReadDocuments(const QString &collectionPath, const QStringList &customers);
void requireReadDocument(const QString &documentPath, const QStringList &customers);
void requireReadTree(const QString &path, const QStringList &customers);
// The writes of one feeder transaction: the documents and the summaries (absolute tree paths to
// values). Throws permission-denied for a path outside the key's customers' log records and
// summaries, and the write limits' refusals (write_limits.h: at most kMaxWritesPerCommit writes
// together, each document and summary within its bounds).
void requireWrites(const QList<BatchOperation> &documents, const RecordMap &summaries, const QStringList &customers);

// Of a tree read at `segments` (within customer/<c>/module), what a feeder sees: of each module
// its active and fleetid leaves and its lastData.
Value visibleTree(const QStringList &segments, const Value &value);

// A key's sign-ins that failed, by client address, within the auth policy's window
// (auth.failedSignInWindowMs, auth.failedSignInLimit): an address past the limit is refused
// ("too-many-requests") before its key is looked at. Kept in the service's memory: the keys are
// looked at by the service alone. Any thread.
class FailedKeyAttempts
{
public:
    FailedKeyAttempts(int limit, qint64 windowMs) : m_limit(limit), m_windowMs(windowMs) { m_clock.start(); }
    // Throws too-many-requests when the address has failed too often lately.
    void requireAllowed(const QString &clientAddress);
    void countFailure(const QString &clientAddress);

private:
    QMutex m_mutex;
    QElapsedTimer m_clock;
    int m_limit;
    qint64 m_windowMs;
    QHash<QString, QList<qint64>> m_failures;
};

} // namespace telemetry

// A key's access to the store, as the store service holds it for a telemetry connection.
struct TelemetryGrant
{
    QString keyHash;
    QStringList customers;
};

namespace telemetry {

// The grant of `key` for a feeder at `clientAddress`, on a store whose run<R>(fn) runs fn on its
// thread with its context: `customersOf(context, hash)` reads the key's customers there (none: no
// such key). A wrong key counts against the address; an address past the limit is refused first.
template <class Store, class CustomersOf>
Future<TelemetryGrant> grantOfKey(Store &store, const std::shared_ptr<FailedKeyAttempts> &attempts, const QString &key,
                                  const QString &clientAddress, CustomersOf customersOf)
{
    try {
        attempts->requireAllowed(clientAddress);
    } catch (const Error &e) {
        return Future<TelemetryGrant>::failed(e);
    }
    const QString hash = keyHash(key);
    return store.template run<TelemetryGrant>([hash, clientAddress, attempts, customersOf](auto &ctx) {
        const std::optional<QStringList> customers = customersOf(ctx, hash);
        if (!customers) {
            attempts->countFailure(clientAddress);
            throw keyRefused();
        }
        return TelemetryGrant{hash, *customers};
    });
}

} // namespace telemetry

// A feeder's reads and writes (the list above), judged for the grant; each path is checked by the
// caller first (telemetry::require...), and again by the database's rules on PostgreSQL.
class TelemetryClient
{
public:
    virtual ~TelemetryClient() = default;
    virtual Future<QuerySnapshot> runQuery(const DocumentQuery &query) = 0;
    virtual Future<DocumentSnapshot> getDocument(const QString &path) = 0;
    virtual Future<DataSnapshot> getTree(const RealtimeQuery &query) = 0;
    // The feeder's write: the documents and the summaries in one transaction, provided the fences
    // the query reads (in that transaction) are still `known`; else nothing is written and the
    // fences as stored are returned. Every document goes through the store's own write, which
    // computes its index keys from its body.
    virtual Future<std::optional<QuerySnapshot>> writeReports(const QList<BatchOperation> &documents,
                                                              const RecordMap &summaries, const DocumentQuery &fences,
                                                              const QuerySnapshot &known) = 0;
};

} // namespace qv::cloud
