#pragma once

// The telemetry keys of an embedded store file (telemetry_access.h), kept in its table
// `telemetry_keys` (made when the first key is), and the feeder's one write.

#include "qv/cloud/telemetry_access.h"

#include <memory>
#include <optional>

namespace qv::cloud::embedded {

class EmbeddedStore;
class SqliteDb;
class StoreContext;

namespace telemetrykeys {

// In the caller's write transaction.
void add(SqliteDb &db, const telemetry::NewKey &key, const QStringList &customers, qint64 nowMs);
// Whether a key of that id was there (it is gone).
bool revoke(SqliteDb &db, const QString &id);
QList<telemetry::KeyInfo> list(SqliteDb &db);
// The customers of the key whose hash it is; none for a key that is not (or no longer) there.
std::optional<QStringList> customersOf(SqliteDb &db, const QString &keyHash);

} // namespace telemetrykeys

// The feeder's write (TelemetryClient::writeReports) on the worker, in one transaction: the fences
// first, then the summaries and the documents through the store's own writes. `limited` binds it
// by the write limits (a feeder of the store service); `keyHash`, when given, must still name a
// key in that transaction, or nothing is written (permission-denied).
std::optional<QuerySnapshot> writeReports(StoreContext &ctx, const QList<BatchOperation> &documents,
                                          const RecordMap &summaries, const DocumentQuery &fences,
                                          const QuerySnapshot &known, bool limited, const QString &keyHash = {});

// The reads and writes of a feeder with that key (its paths checked by the caller).
std::shared_ptr<TelemetryClient> telemetryClient(std::shared_ptr<EmbeddedStore> store, TelemetryGrant grant);

} // namespace qv::cloud::embedded
