#pragma once

// A write with merge of top-level fields (a fence's name and event code on a log record, say)
// changes a few members of a stored body and leaves the rest as they are. Decoding the whole body
// into a RecordMap, merging and encoding it again costs several times the row's read and write;
// this makes the new stored form from the old one's bytes instead: the members the write names are
// replaced in place or removed, the new ones appended in the write's order, as mergeFields and
// encodeBody would place them, and every other member's bytes are kept as stored. The document
// read back is the one the decoding merge gives.
//
// It answers only for bodies and writes of the shapes it can vouch for, and nothing otherwise, so
// that the caller decodes, merges and encodes as before:
// - the stored body is one JSON object, without white space between its tokens, whose every value
//   the store's lenient reader accepts (the grammar is checked here, numbers in range, strings
//   without raw control characters and without escaped surrogates), nested no deeper than 64;
// - its member names are printable ASCII without escapes, each given once;
// - the write's values are not maps (a map merges field by field) and its names are printable
//   ASCII not starting with "__" (the tags of tagged JSON).

#include <qv/value.h>

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace qv::cloud::embedded {

// The stored form of `incoming` merged into the document stored as `stored`; nothing when the
// body or the write is not of the shapes above.
std::optional<QByteArray> mergeStoredBody(QByteArrayView stored, const RecordMap &incoming);

} // namespace qv::cloud::embedded
