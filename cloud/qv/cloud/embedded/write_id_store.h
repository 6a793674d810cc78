#pragma once

// The embedded store's record of its served clients' write ids (qv/cloud/write_ids.h): the table
// `write_ids` of the store file, one row per account and id, written in the write's own transaction.

#include "qv/cloud/write_ids.h"

#include <optional>

namespace qv::cloud::embedded {

class SqliteDb;

namespace writeidstore {

void createSchema(SqliteDb &db);

// Inside the write's transaction: what the account's write of that id recorded, if any.
std::optional<writeids::Recorded> find(SqliteDb &db, const QString &uid, const QString &writeId);

// Inside the write's transaction, once it has written: records the id with the write's answer
// (empty for a plain write), then drops the ids out of time and trims the account to its bound.
void record(SqliteDb &db, const QString &uid, const QString &writeId, writeids::Kind kind, const QString &outcome,
            qint64 nowMs);

} // namespace writeidstore

} // namespace qv::cloud::embedded
