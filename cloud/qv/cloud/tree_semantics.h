#pragma once

// What the realtime tree means, whichever engine stores it: the order of keys and of children by
// a child value, the checks a value passes on its way in and the form it is stored in (leaves by
// path), the form readers see, and the pass that orders and filters a node's children for a
// query. Both back ends (the embedded file and PostgreSQL) store leaves and read them back
// through these, so a read answers the same on either.

#include "qv/cloud/realtime_database.h"

#include <qv/value.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace qv::cloud::tree {

// The kinds of stored leaves, as the engines' rows keep them.
enum LeafKind { Bool = 1, Int = 2, Double = 3, Text = 4 };

// The tree's order of keys: keys that read as 32-bit integers first, by number, then the others
// as text.
int compareKeys(const QString &a, const QString &b);

// The order of children by a child value: absent, false, true, numbers, texts, maps; ties by key.
int compareChildValues(const Value &a, const Value &b);

// Checks a value for storage and brings it to stored form: lists become maps keyed "0", "1", ...,
// nulls and empty maps vanish (the result is null when nothing is left). Throws invalid-argument.
Value normalizeForWrite(const Value &value, const QString &path);

// The node as readers see it: keys in tree order, dense integer-keyed maps as lists.
Value exportValue(const Value &stored);
// Whether a node holding these keys reads as a list (exportValue).
bool readsAsList(const QStringList &keys);

// Puts a leaf read at `rel` (a path whose first `from` segments name the node being built) into
// the node's stored form.
void placeLeaf(Value &node, const QStringList &rel, qsizetype from, Value leaf);

// Calls fn with each leaf of a stored value and its path below `path` (the value itself when it is
// a leaf).
void forEachLeaf(const QString &path, const Value &stored,
                 const std::function<void(const QString &path, const Value &leaf)> &fn);

// The exported result of a query (plain, or ordered and filtered) over the stored node at its path.
Value queryStored(const Value &stored, const RealtimeQuery &query);
// A text that names what the query asks, value for value (types kept apart).
QString queryKey(const RealtimeQuery &query);

// One replacement of a subtree: its path and the value in stored form (null deletes).
struct Write
{
    QStringList segments;
    Value stored;
};

// Checks a path and its value for writing, against the paths already taken by the same write: the
// paths of one update name separate subtrees. Throws invalid-argument.
Write checkedWrite(const QString &path, const Value &value, const QList<Write> &taken);

// The writes of a set, of a multi-path update, and of a transaction's answer at `segments` with
// the writes that go with it, each checked; `limited` (every client but the administrator's
// access) also checks them against the write limits. Throw invalid-argument.
Write setWrite(const QString &path, const Value &value, bool limited);
QList<Write> updateWrites(const RecordMap &pathsToValues, bool limited);
QList<Write> answerWrites(const QStringList &segments, const Value &answer, const RecordMap &companions, bool limited);

// The snapshot of the node at `segments`.
DataSnapshot snapshotAt(const QStringList &segments, Value value);

} // namespace qv::cloud::tree
