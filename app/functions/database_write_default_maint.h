#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

#include <functional>

namespace qv::cloud {
class WriteBatch;
}

// A new hour-meter reading: `lastDate` (ms), `lastHourm` (hours), `equiControl` (identification as
// shown), `currHourm` (the reading when newer than the equipment's current one, else 0.0) and
// `currDate` (its date in ms, else 0); optionally `equiID`, the equipment's record key, which then
// names the documents instead of the key derived from the identification.
using HourMeterEntry = qv::RecordMap;
// A recorded maintenance: `lastDate`, `lastHourm`, `lastIndex`, `lastInterv`, `nextDate`,
// `nextHourm`, `nextIndex`, `nextInterv` and `lastData`, the list of the item documents performed
// (never empty; the first one's `equiID` names the equipment).
using MaintenanceExecution = qv::RecordMap;
// The model form: "Tipo de\nequip." (type id and name joined by ";"), "Fabricante", "Modelo",
// "Referência\n(Ano, prefixo...)", `dataID` (empty for a new model) and `dataValue` (item id to
// item entry with "Componente", "Descrição do item", "Intervalo de troca (h)",
// "Número de peça (opcional)", "Quantidade (opcional)" and `compStr`).
using PreventiveModelEntry = qv::RecordMap;

// Hour-meter, maintenance and model writers. Each writes one batch and prints
// "Batch committed successfully" or "Error during Firestore batch commit: <error>". A failed commit
// also fails the returned future, so a caller that waits can tell the user; nothing is retried.
// Input that cannot name its documents fails the future before anything is written.

// Records the reading; when it is newer than the equipment's current one, also the equipment's
// current reading (its maintenance state, and hourmLast/hourmDate in the tree once the batch holds).
qv::VoidFuture hourmLogSave(const QString &customerKey, const HourMeterEntry &entry, const QString &author,
                            const QString &origin);
qv::VoidFuture removeLogHourmHist(const QString &customerKey, const QString &documentId);

// The equipment's state and one history entry, together.
qv::VoidFuture maintenanceSave(const QString &customerKey, const MaintenanceExecution &execution);
qv::VoidFuture removeLogMaintPrev(const QString &customerKey, const QString &documentId);

// Creates or updates a model with its items in one batch; items no longer in the form are deleted
// in the same commit. `previousItems` is what getLastMaintenanceModelData returned (empty for a new
// model).
qv::VoidFuture settingAdmMaintPrevModel(const QString &customerKey, const PreventiveModelEntry &entry,
                                        const qv::RecordMap &previousItems, bool standard);
// Copies a model into the customer's models under the same ids; the header's `timestamp` is set
// to now, in the caller's record too.
qv::VoidFuture copyMaintPrevModel(const QString &customerKey, const qv::RecordMap &items, qv::RecordMap &header,
                                  const QString &modelId);
qv::VoidFuture deleteMaintPrevModel(const QString &customerKey, const qv::RecordMap &items, const QString &modelId,
                                    bool standard);
// The equipment's state, items and executed maintenances of that customer.
qv::VoidFuture deleteMaintEquip(const QString &customerKey, const QString &equipmentKey);
// Only the equipment's state, so that it leaves the preventive pages while its items and history stay.
qv::VoidFuture removeMaintLast(const QString &customerKey, const QString &equipmentKey);

// Commits a batch, runs `after` once the commit holds (its failure counts as the write's; nothing
// runs after a failed commit), then prints the outcome as the writers above do. The future fails
// with the error, so a waiting caller can show it.
qv::VoidFuture commitAndReport(const qv::cloud::WriteBatch &batch, std::function<qv::VoidFuture()> after = {});
