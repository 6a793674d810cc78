#pragma once

#include "functions/database_read_default_fence.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

#include <optional>

// Writing a fence scan's tags into the customer's log, and the fence documents themselves.

// What an entry, exit or mark sets with merge on its log document: the fence's name and event code
// (clearing the pair a changed fence replaces first). An exit whose id names no position record
// is written whole, as a document of its own.
qv::RecordMap fenceTagWrite(const FenceTagChange &change, bool onPositionRecord);

// Writes the changes in order, committing after every 50 changes and once more at the end (that
// last batch may be empty). Entries and exits also start their sentence (generateTextForVector)
// without waiting for it. An exit record is written whole where no position record exists under
// its id, else only its fence pair is set on that record. An untagged record loses the fence's
// pair and its `embeddingVector` document. A failed commit fails the result: the batches committed
// before it stay written, and since every change is complete within one batch, running the same
// scan and update again finishes the work. `progress` hears how many changes are written after each
// commit (and 0 before the first).
qv::VoidFuture runFenceUpdate(const QString &customerKey, const FenceTagUpdate &changes,
                              FenceProgressCallback progress = {});

// The sentence that describes a fence entry or exit record; nullopt with *error when the record's
// `city` holds no ";" or its `DT` is not a whole number of seconds.
std::optional<QString> textForVector(const qv::RecordMap &record, qv::Error *error);

// Writes textForVector of the record to customer/<bid>/toTextVector/<logId>/text.
qv::VoidFuture generateTextForVector(const QString &customerKey, const qv::RecordMap &record, const QString &logId);

// Stores the fence document `fenceId` of the customer's boundedFence from the fence form's values
// ("Nome da cerca", "Tipo da cerca" as "<type>;<label>", "Descrição breve", `geoJSON`), its BoundBox
// and its start (milliseconds). Prints "Batch committed successfully" or
// "Error during Firestore batch commit: " and the error; a failed commit also fails the result.
qv::VoidFuture runFirestoreUpdates(const QString &customerKey, const QString &fenceId, const qv::RecordMap &fenceEntry,
                                   const qv::RecordMap &boundBox, qint64 sinceTimeMs);

// Deletes the fence document; prints and reports like runFirestoreUpdates.
qv::VoidFuture settingFirestoreDeleteFence(const QString &customerKey, const QString &fenceId);
