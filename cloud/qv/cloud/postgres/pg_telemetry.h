#pragma once

// The telemetry keys of a PostgreSQL store (telemetry_access.h), kept in the owner-only table
// `qv.telemetry_keys` (pg_access_schema.h), and the feeder's one write.

#include "qv/cloud/telemetry_access.h"

#include <memory>
#include <optional>

namespace qv::cloud::postgres {

class PgConnection;
class PgContext;
class PgStore;

namespace telemetrykeys {

// The owner's access.
void add(PgConnection &db, const telemetry::NewKey &key, const QStringList &customers, qint64 nowMs);
bool revoke(PgConnection &db, const QString &id);
QList<telemetry::KeyInfo> list(PgConnection &db);

// The store service's login (qv.telemetry_key_customers): the customers of the key of that hash,
// none when there is no such key; and, for each hash, whether its key is still there.
std::optional<QStringList> customersOf(PgConnection &db, const QString &keyHash);
QList<bool> alive(PgConnection &db, const QStringList &keyHashes);

} // namespace telemetrykeys

// The feeder's write (TelemetryClient::writeReports) on the worker, in one transaction (the
// caller's, when one is open): the fences first, then the summaries and the documents through the
// store's own writes. `limited` binds it by the write limits (a feeder of the store service).
std::optional<QuerySnapshot> writeReports(PgContext &ctx, const QList<BatchOperation> &documents,
                                          const RecordMap &summaries, const DocumentQuery &fences,
                                          const QuerySnapshot &known, bool limited);

// The reads and writes of a feeder with that key, each in a transaction as the telemetry role for
// the key (PgStore::inTelemetryRole), whose policies judge them.
std::shared_ptr<TelemetryClient> telemetryClient(std::shared_ptr<PgStore> store, TelemetryGrant grant);

} // namespace qv::cloud::postgres
