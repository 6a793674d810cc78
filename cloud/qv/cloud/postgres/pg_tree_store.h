#pragma once

// The realtime tree on PostgreSQL (qv.tree_nodes, see pg_schema.h): one row per leaf, keyed by its
// slash-joined path (byte order, COLLATE "C"), so that a node's subtree is its own row or the
// range of paths between "<path>/" and "<path>0". Each row carries the customer key of
// `customer/<bid>/...` paths. What a read returns and what a write stores follow tree_semantics.h,
// as the embedded store's do; only leaves reach the server.
//
// Writers of the tree serialise on locks of the paths they write, held to the end of their
// transaction: a write takes its own path exclusively and every ancestor shared, so writes of
// separate subtrees go side by side, and a transaction holding its node keeps every write inside
// or above it waiting until it has stored its answer.

#include "qv/cloud/realtime_database.h"

#include <qv/value.h>

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace qv::cloud::postgres {

class PgConnection;

namespace pgtree {

// Beside the shared leaf kinds: a text holding U+0000, which a server text cannot hold, kept in its
// JSON form ("\u0000").
constexpr int kTextWithNul = 6;

// The kind and the server text of a leaf.
std::pair<int, QString> leafRow(const Value &leaf);
// The leaf a row holds; null for a kind this build does not know.
Value leafValue(int kind, const QString &text);

// Takes the write locks of the paths for the rest of the transaction (see above).
void lockForWrite(PgConnection &db, const QList<QStringList> &paths);

// The stored form of the node (maps only, no list conversion); null when absent.
Value readStored(PgConnection &db, const QStringList &segments);

// Replaces the subtree at the path by a value in stored form (null deletes). The caller holds the
// path's write lock.
void writeStored(PgConnection &db, const QStringList &segments, const Value &stored);

// Runs a read (plain or ordered and filtered) and returns the exported result.
Value runQuery(PgConnection &db, const RealtimeQuery &query);

} // namespace pgtree

} // namespace qv::cloud::postgres
