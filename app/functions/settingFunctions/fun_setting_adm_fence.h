#pragma once

#include "functions/database_read_default_fence.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

#include <optional>

// The geofence registry's save and removal, without their dialogs: re-tagging the customer's log,
// then storing or deleting the fence document. Each result fails with the first error; the tags
// already committed by then are complete changes, so the registry can offer to run it again.
//
// The fence form's values (`FenceEntry`): "Nome da cerca", "Tipo da cerca" ("<type>;<label>", such
// as "0;Site"), "Descrição breve", `geoJSON` (the polygon's points: maps {"lat", "lng"} or stored
// geographic points) and `dataID` (the fence id, empty for a new fence).

// "dd/MM/yyyy" read strictly as a local date: the milliseconds of its midnight; 0 when the text is
// not a valid date.
qint64 validateAndConvertDate(const QString &text);

// The points of a fence as polygon vertices {"lat", "lng"}; nullopt (with *error) for a point that
// is neither a geographic point nor a map of two numbers.
std::optional<qv::ValueList> fenceVertices(const qv::ValueList &points, qv::Error *error);

// Stores the fence document from the entry, then the fence's entry under the customer's
// realtime-tree `fence` node (its name and active flag, the copy the technical log's fence list
// reads); a new fence takes a fresh key of that node. Fails with the first failed write.
qv::VoidFuture settingAdmFenceSave(const QString &customerKey, const qv::RecordMap &fenceEntry,
                                   const qv::RecordMap &boundBox, qint64 startMs);

// The re-tagging runs report how far they have come through `progress`, on the UI thread: records
// read while scanning, then changes written.

// The reason of the error that refuses a fence overlapping another active fence of its type; its
// message names the other fence and says why.
inline const QString kFenceOverlapReason = QStringLiteral("fence-overlap");

// Saves a new fence (no stored fence document, or an entry without `dataID`) or a change of the
// stored one: scans and tags the log from the start date on, then stores the document. A change
// that keeps the type, the name and the start date re-tags nothing but still stores the other
// values of the form. A stored fence without a start counts as started on the first of January
// 2024, as its removal does.
//
// A new fence, a changed type or a fence made active again whose polygon overlaps another active
// fence of the same type is refused (kFenceOverlapReason) before anything is written. A changed
// name or type is then given, once the document is stored, to the records that still carry the
// former one: those the telemetry wrote meanwhile with the fence as it was.
qv::VoidFuture settingAdmFenceRetagAndSave(const QString &customerKey, const qv::RecordMap &fenceEntry, qint64 startMs,
                                           const std::optional<qv::RecordMap> &storedFence,
                                           FenceProgressCallback progress = {});

// Removes a stored fence: its tags leave the log from its start date on (the first of January 2024
// when it has none), then the document goes and its tree entry is made inactive.
qv::VoidFuture settingAdmFenceDelete(const QString &customerKey, const QString &fenceId, const qv::RecordMap &storedFence,
                                     FenceProgressCallback progress = {});
