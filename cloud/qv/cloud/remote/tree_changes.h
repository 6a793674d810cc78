#pragma once

// A tree or query listener's result told as what changed since the result its client last heard:
// the service works out the change of one reading from one earlier reading once, for every
// connection whose client last heard that earlier one, and the client applies it to its last
// result. A node of hundreds of children, one of which changed, travels as that child; a query's
// answer of hundreds of documents, one of which is new, as that document.
//
// A change (protocol.h, since protocol 3) of a value is either the new value whole, or one of
//   tag kTagTreeChange over [0, [key], [key, change, ...], [key, index, ...]]
//     a map: the keys removed; the members changed (a new key's change is its value whole); and
//     where members stand in the new order. The members not placed keep their order, which is
//     the new one's; the placed ones go, in the order given (their indexes ascending), to their
//     index among the members of the result.
//   tag kTagTreeChange over [1, size, [index, change, ...]]
//     a list: its new size (shortened at its end, or lengthened), and the items changed (an item
//     beyond the old size is given whole).
// A query's answer changes as the map of its documents keyed by their paths, each document the
// map {"i": its id, "x": whether it exists, "d": its fields}, in the answer's order.

#include "qv/cloud/document_database.h"
#include "qv/cloud/realtime_database.h"

#include <qv/value.h>

#include <QByteArray>
#include <QCborValue>
#include <QHash>

#include <optional>

namespace qv::cloud::remote {

// Equal in every respect the wire carries: kinds, a double by its bits (-0.0 is not 0.0), maps in
// their order.
bool sameValue(const Value &a, const Value &b);

// The change from `before` to `after`; none when they are the same value.
std::optional<QCborValue> treeChange(const Value &before, const Value &after);

// Whether `change` (treeChange's) is a change of a map of many `members` that names at most a
// quarter of them. Such a change is smaller than the whole map except in contrived cases (nested
// changes larger than the members they change), so the service sends it without encoding the whole
// value to compare their sizes; either form gives the client the same value.
bool namesFewMembers(const QCborValue &change, qsizetype members);

// Whether a push body (one CBOR item) is a change rather than a whole result.
bool isTreeChange(const QByteArray &body);

// `base` with the change of its value in `body` applied (its key and path kept). Throws
// protocolError for a change that does not fit the value.
DataSnapshot applyTreeChange(const DataSnapshot &base, const QByteArray &body);

// The change of a query's answer from `before` to `after` (a tagged change), or `after` whole
// (encodeDocuments) when a change would tell no less; none when they are the same.
std::optional<QCborValue> queryChange(const QuerySnapshot &before, const QuerySnapshot &after);

// `base` with the change in `body` applied. Throws protocolError for a change that does not fit.
QuerySnapshot applyQueryChange(const QuerySnapshot &base, const QByteArray &body);

// A query listener's last answer, followed through its changes. The documents a change does not
// name are kept as they are (shared with every copy of the answer handed on), and the index of
// the documents by path is kept between changes: applying a change costs what it tells, plus one
// pass over plain positions when documents come, go or move, and never hashes or rebuilds the
// documents it leaves alone.
class FollowedQuery
{
public:
    // Starts over from a whole answer.
    void reset(QuerySnapshot answer);
    void clear();
    bool has() const { return m_has; }
    const QuerySnapshot &answer() const { return m_answer; }

    // Applies the change in `body` (a tagged change, tree_changes.h). Throws protocolError for a
    // change that does not fit the answer, which is then left as it was.
    void apply(const QByteArray &body);

private:
    QuerySnapshot m_answer;
    QHash<QString, qsizetype> m_index; // a document's path to its position in m_answer.docs
    bool m_has = false;
    bool m_pathTwice = false;          // the answer holds a path twice: no change fits it
};

} // namespace qv::cloud::remote
