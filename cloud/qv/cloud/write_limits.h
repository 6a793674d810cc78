#pragma once

// How much one write of a signed-in user may carry, modelled on the limits hosted tree and
// document services publish. They are checked before the write transaction begins: the largest
// write they allow holds the file for well under the time another process waits for it, and no
// user can store a value that takes everyone seconds to read. Writes with the administrator's
// access (the provisioning tool, feeders) are not bound by them and keep their own batch sizes.
// Both stores check them in the same places, before the write transaction (the writes as asked)
// and inside it (each document as it will be stored), with the same errors.

#include "qv/cloud/document_database.h"

#include <qv/value.h>

namespace qv::cloud::limits {

// A tree key or path segment, a document id, collection name or field name, in UTF-8 bytes.
constexpr qsizetype kMaxKeyBytes = 768;
// One document as stored (its encoded form), and its fields counted at every level of maps.
constexpr qsizetype kMaxDocumentBytes = 1024 * 1024;
constexpr qsizetype kMaxDocumentFields = 20000;
constexpr qsizetype kMaxDocumentPathSegments = 100;
// One tree write (a set, an update or a transaction's answer): its paths and encoded values, and
// its leaves (texts, numbers, booleans).
constexpr qsizetype kMaxTreeWriteBytes = 16 * 1024 * 1024;
constexpr qsizetype kMaxTreeWriteLeaves = 100000;
// Documents of one batch or paths of one multi-path update, and all they carry.
constexpr qsizetype kMaxWritesPerCommit = 500;
constexpr qsizetype kMaxCommitBytes = 16 * 1024 * 1024;

// A document stored in this many bytes or fewer passes requireStoredDocument whatever it holds: no
// key of it is longer (a key's UTF-8 form is never longer than its JSON text), and each of its
// fields takes at least four of them (a quoted name, a colon and a value).
constexpr qsizetype kStoredDocumentBytesAlwaysAllowed = kMaxKeyBytes;
static_assert(kStoredDocumentBytesAlwaysAllowed / 4 <= kMaxDocumentFields
              && kStoredDocumentBytesAlwaysAllowed <= kMaxDocumentBytes);

// Each throws invalid-argument with the reason "too-large", naming the limit passed. A tree write
// is given as paths to the values asked for (before lists become maps).
void requireTreeWrite(const RecordMap &pathsToValues);
void requireDocumentBatch(const QList<BatchOperation> &operations);
// The document that a set with merge leaves, in the form it is stored.
void requireStoredDocument(const QString &path, const RecordMap &data, qsizetype encodedBytes);

} // namespace qv::cloud::limits
