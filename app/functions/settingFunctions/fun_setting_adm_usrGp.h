#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

// The sector registry: the array node customer/<bid>/mailgroup, a sector at each position n
// (`active`, `name`, `maillist`), mirrored at mailgroupUpd/<n>. Positions are never reused: a
// deactivated sector keeps its place.

// The form's "dataID" of a new sector.
inline constexpr qint64 kNewSectorId = 9999999999;

// The position a new sector takes in the stored node: the one after the highest position in use
// (0 for an absent node). The node reads as a list, or as a map keyed by positions when it has holes.
qint64 nextSectorPosition(const qv::Value &sectors);

// The writes of a sector at position n: `active` true and the name, in the node and its mirror. A
// new sector also gets its empty `maillist`; a rename leaves a mailing list written elsewhere.
qv::RecordMap settingAdmUsrGpUpdate(const QString &customerKey, qint64 position, const QString &name, bool isNew);

// The form's result: "Setor" and "dataID" (the position as an integer, or kNewSectorId). A new
// sector takes its position in one store transaction on the node, so two consoles saving at the
// same moment get two positions; its mirror is written in that same transaction. Completes with
// the position.
qv::Future<qint64> settingAdmUsrGpSave(const QString &customerKey, const qv::RecordMap &formResult);
// Deactivates the sector at the position (given as text, as the rows carry it).
qv::VoidFuture settingAdmUsrGpDelete(const QString &customerKey, const QString &position);
