#pragma once

// The realtime tree on SQLite: one row per leaf, keyed by its slash-separated path, so that a
// subtree is one range of the primary key. Maps and lists are not stored; they are the paths.

#include "qv/cloud/embedded/sqlite_db.h"
#include "qv/cloud/realtime_database.h"
#include "qv/cloud/tree_semantics.h"

#include <qv/value.h>

#include <QStringList>

#include <functional>

namespace qv::cloud::embedded::tree {

void createSchema(SqliteDb &db);

// What the tree means (orders, stored and exported forms) is shared with the other back end.
using cloud::tree::compareChildValues;
using cloud::tree::compareKeys;
using cloud::tree::exportValue;
using cloud::tree::normalizeForWrite;

// The stored form of the node (maps only, no list conversion); null when absent.
Value readStored(SqliteDb &db, const QStringList &segments);

// Gives every leaf of the tree, with its slash-joined path, in path order (UTF-8 bytes), one at a
// time: a read of the whole tree that holds one leaf in memory, for copying a store elsewhere.
void forEachLeaf(SqliteDb &db, const std::function<void(const QString &path, const Value &leaf)> &fn);

// Replaces the subtree at the path by a value in stored form (null deletes).
void writeStored(SqliteDb &db, const QStringList &segments, const Value &stored);

// Runs a read (plain or ordered and filtered) and returns the exported result.
Value runQuery(SqliteDb &db, const RealtimeQuery &query);

// A leaf read: the stored value at the path when it is a leaf; null otherwise.
Value readLeaf(SqliteDb &db, const QStringList &segments);

} // namespace qv::cloud::embedded::tree
