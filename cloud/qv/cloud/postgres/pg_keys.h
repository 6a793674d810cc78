#pragma once

// The `keys` column of qv.doc_rows: one order-preserving key (documents::orderedKey) per field of the
// key layout, NULL where the document lacks the field.

#include <qv/value.h>

#include <QByteArray>
#include <QStringList>

namespace qv::cloud::postgres {

// Index entries hold the beginning of long texts and keys only: the server refuses an entry of more
// than about 2.7 KB, which a long document id, tree path or indexed value would pass. A comparison
// of the beginnings, beside the comparison of the whole values, lets the index find the rows, and
// the whole values decide: the beginnings order as the whole values do (bytes, "C" collation), up to
// ties, which the whole values break. Texts are cut in characters (up to 4 bytes each).
constexpr int kIndexedTextChars = 128;
constexpr int kIndexedPathChars = 512;
constexpr int kIndexedKeyBytes = 256;

// The beginnings are kept in generated columns beside the whole values: coll_key, id_key and
// key_starts (of keys) in qv.doc_rows, path_key in qv.tree_nodes. Columns, not expressions, because
// the server compares a signed-in user's rows by an expression only after its row policies (the
// functions that cut texts are not leak-proof), which would read every row; a comparison of
// columns goes through the index.
QString beginningColumn(const QString &column);
// The beginning of a text or of a key as an expression ("left($1, 128)"), for the values compared
// with those columns and for the generated columns themselves.
QString indexedText(const QString &expr, int chars = kIndexedTextChars);
QString indexedKey(const QString &expr);
// "column op value" with the comparison of the beginnings an index reads through; op is one of
// =, <>, <, <=, >, >=.
QString textComparison(const QString &column, const QString &op, const QString &value, int chars = kIndexedTextChars);
QString keyComparison(const QString &column, const QString &op, const QString &value);
// The row of one document: its collection and id columns equal to the two values (either column
// given with its table's name, "d.coll").
QString rowMatch(const QString &coll, const QString &id, const QString &collValue, const QString &idValue);
// The unique key of a document row and of a tree node, for ON CONFLICT.
QString documentRowConflict();
QString treeNodeConflict();

// The SQL expression of a field's key ("keys[3]"); the field must be in the layout.
QString keyColumn(const QStringList &layout, const QString &field);

// The condition that keeps a declared index to the collection groups that declare its fields, or
// that a query of one group states so that such an index may serve it: `grp IN ('g1', ...)`. The
// groups are written as literals (they are the declared plain names) so that a prepared
// statement's generic plan still proves the index's condition.
QString groupsCondition(const QStringList &groups);

// The keys of a document, one per field of the layout: the field's ordered key, or a null
// QByteArray where the document lacks the field (a key is never null).
QList<QByteArray> rowKeys(const RecordMap &data, const QStringList &layout);
// The keys of a document as a bytea[] literal, for a parameter cast to bytea[].
QByteArray keysLiteral(const RecordMap &data, const QStringList &layout);
// The same from a stored body; a body that cannot be read has no keys.
QByteArray keysLiteral(const QByteArray &body, const QStringList &layout);

} // namespace qv::cloud::postgres
