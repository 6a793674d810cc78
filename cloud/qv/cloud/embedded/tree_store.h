#pragma once

// The realtime tree on SQLite: one row per leaf, keyed by its slash-separated path, so that a
// subtree is one range of the primary key. Maps and lists are not stored; they are the paths.

#include "qv/cloud/embedded/sqlite_db.h"
#include "qv/cloud/realtime_database.h"

#include <qv/value.h>

#include <QStringList>

namespace qv::cloud::embedded::tree {

void createSchema(SqliteDb &db);

// The tree's order of keys: keys that read as 32-bit integers first, by number, then the others
// as text.
int compareKeys(const QString &a, const QString &b);

// The order of children by a child value: absent, false, true, numbers, texts, maps; ties by key.
int compareChildValues(const Value &a, const Value &b);

// Checks a value for storage and brings it to stored form: lists become maps keyed "0", "1", ...,
// nulls and empty maps vanish (the result is null when nothing is left). Throws invalid-argument.
Value normalizeForWrite(const Value &value, const QString &path);

// The stored form of the node (maps only, no list conversion); null when absent.
Value readStored(SqliteDb &db, const QStringList &segments);

// The node as readers see it: keys in tree order, dense integer-keyed maps as lists.
Value exportValue(const Value &stored);

// Replaces the subtree at the path by a value in stored form (null deletes).
void writeStored(SqliteDb &db, const QStringList &segments, const Value &stored);

// Runs a read (plain or ordered and filtered) and returns the exported result.
Value runQuery(SqliteDb &db, const RealtimeQuery &query);

// A leaf read: the stored value at the path when it is a leaf; null otherwise.
Value readLeaf(SqliteDb &db, const QStringList &segments);

} // namespace qv::cloud::embedded::tree
