/*
 * Stores and deletes a customer's hour-meter logs, maintenance records and preventive-maintenance
 * models, each call in a single batch. A writer makes a Target from the customer key, takes its
 * document references from it, fills a batch and passes that to commitAndReport, which prints the
 * outcome and settles the returned future. Target keeps the first failure and hands out empty
 * references from then on, so a writer asks ok() before it commits. A call turned down before the
 * commit fails its future and prints nothing. Saving the hour meter also updates the tree once its
 * batch is stored, and deleting an equipment's maintenance first reads which documents to remove.
 */
#include "database_write_default_maint.h"

#include "cloud_access.h"
#include "database_read_default_maint.h"
#include "database_write_win.h"
#include "document_records.h"
#include "read_support.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/console.h>

#include <QSet>

#include <optional>

namespace {

using qv::cloud::DocumentReference;
using qv::cloud::WriteBatch;

namespace Collections = DocumentCollections;

// Where one writer's documents go, checked before anything is written: every key that ends up in
// a path must name exactly one document. The first unusable key is kept as the writer's failure.
class Target
{
public:
    // A missing database is reported ahead of a bad customer key. The maintLast path is built only
    // to test the key, and its result is dropped; the other customer collections get their paths
    // when a document is asked for.
    explicit Target(const QString &customerKey) : m_customerKey(customerKey)
    {
        m_db = CloudAccess::documentDatabase();
        qv::Error error;
        if (!m_db)
            m_error = CloudAccess::notReadyError(qv::cloud::kDefaultAppName);
        else if (!customerCollectionPath(customerKey, Collections::maintLast, &error))
            m_error = error;
    }

    // Covers the references taken so far, so a writer that takes more of them in a loop has to ask
    // again after the loop.
    bool ok() const { return !m_error; }
    qv::Error error() const { return m_error.value_or(qv::Error{}); }
    // Dereferences m_db, which is null when the database was not ready, so ok() must have been
    // true before this is called.
    WriteBatch batch() const { return m_db->batch(); }

    DocumentReference customerDoc(const QString &collection, const QString &id)
    {
        qv::Error error;
        // docAt takes the error by reference, so it sees what customerDocumentPath wrote whichever
        // argument is evaluated first.
        return docAt(customerDocumentPath(m_customerKey, collection, id, &error), error);
    }
    DocumentReference modelHeader(bool standard, const QString &id)
    {
        qv::Error error;
        return docIn(preventiveHeaderPath(standard, m_customerKey, &error), id, error);
    }
    DocumentReference modelItem(bool standard, const QString &id)
    {
        qv::Error error;
        return docIn(preventiveDataPath(standard, m_customerKey, &error), id, error);
    }

private:
    // Joins the collection path and the id by hand, which is why the id is checked here;
    // customerDoc leaves that to customerDocumentPath.
    DocumentReference docIn(const std::optional<QString> &collection, const QString &id, qv::Error error)
    {
        if (!collection)
            return docAt(std::nullopt, error);
        // The id must be one path segment: "a/b" would otherwise lead to a path one level deeper
        // than the collection's own documents.
        if (!isDocumentSegment(id))
            return docAt(std::nullopt, qv::Error::of(QStringLiteral("Invalid document id: \"%1\" cannot name exactly one document.").arg(id),
                                                     QStringLiteral("invalid-argument")));
        return docAt(*collection + QStringLiteral("/") + id, error);
    }
    // All references are made here. A later failure does not replace the first one, so the error
    // given to the caller names the first key that could not be used.
    DocumentReference docAt(const std::optional<QString> &path, const qv::Error &error)
    {
        if (!path && !m_error)
            m_error = error;
        // Tests the kept error and not just this path: after one failure even a good path gives an
        // empty reference, and a null m_db is never dereferenced, since the constructor has set
        // m_error for it.
        if (m_error)
            return {};
        return m_db->doc(*path);
    }

    QString m_customerKey;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_db;
    // Set once, by the constructor or by docAt, and never cleared; a Target that has failed stays
    // failed.
    std::optional<qv::Error> m_error;
};

// For input turned down before any commit. Unlike a failed commit it prints no console line, so
// the caller learns of it from the future alone.
qv::VoidFuture refused(const qv::Error &error)
{
    return qv::VoidFuture::failed(error);
}

// Copied by name in maintenanceSave into both the state and the history document, so a field added
// here appears in both.
const QStringList kExecutionFields = {
    QStringLiteral("lastDate"), QStringLiteral("lastHourm"), QStringLiteral("lastIndex"),
    QStringLiteral("lastInterv"), QStringLiteral("nextDate"), QStringLiteral("nextHourm"),
    QStringLiteral("nextIndex"), QStringLiteral("nextInterv"),
};

// Goes through a batch even for one document, so that a single delete prints and reports the same
// way as the larger writes.
qv::VoidFuture deleteOne(const QString &customerKey, const QString &collection, const QString &documentId)
{
    Target target(customerKey);
    const DocumentReference doc = target.customerDoc(collection, documentId);
    if (!target.ok())
        return refused(target.error());
    WriteBatch batch = target.batch();
    batch.remove(doc);
    return commitAndReport(batch);
}

void reportFailure(const qv::Error &error)
{
    qv::consolePrint(QStringLiteral("Error during Firestore batch commit: ") + error.message);
}

} // namespace

// Settles the result once the batch is stored and, when `after` is given, once that has finished
// too. `after` does not run when the commit fails.
qv::VoidFuture commitAndReport(const WriteBatch &batch, std::function<qv::VoidFuture()> after)
{
    qv::VoidPromise p;
    auto fail = [p](const qv::Error &e) {
        reportFailure(e);
        p.reject(e);
    };
    auto succeed = [p](const qv::Unit &) {
        qv::consolePrint(QStringLiteral("Batch committed successfully"));
        p.resolve({});
    };
    batch.commit().then(
        nullptr,
        [after, fail, succeed](const qv::Unit &u) {
            if (!after) {
                succeed(u);
                return;
            }
            // A failure of the follow-up takes the same path as a failed commit: it is printed and
            // rejects the result, although the batch is already stored by then. A rejected result
            // therefore does not prove that the documents are unchanged.
            after().then(nullptr, succeed, fail);
        },
        fail);
    return p.future();
}

qv::VoidFuture hourmLogSave(const QString &customerKey, const HourMeterEntry &entry, const QString &author,
                            const QString &origin)
{
    const QString control = entry.value(QStringLiteral("equiControl")).toString();
    // A page that holds the equipment's record hands its key: deriving it again from the shown
    // identification names another equipment whenever the two differ.
    QString key = entry.value(QStringLiteral("equiID")).toString();
    if (key.isEmpty()) {
        // Only reached without a handed key. An identification that gives no valid key ends the
        // save here, before anything is written.
        const EquiIDCheck checked = checkedEquiID(control);
        if (!checked.ok())
            return refused(*checked.error);
        key = checked.key;
    }
    // Read once, so that the history document's id and its timestamp field come from the same
    // instant.
    const qint64 now = qv::Clock::nowMs();

    Target target(customerKey);
    const DocumentReference history = target.customerDoc(Collections::hourmHist, hourmHistDocumentId(key, now));
    if (!target.ok())
        return refused(target.error());

    WriteBatch batch = target.batch();
    batch.set(history, {
                           {QStringLiteral("fleetid"), control},
                           {QStringLiteral("equiID"), key},
                           {QStringLiteral("lastDate"), entry.value(QStringLiteral("lastDate"))},
                           {QStringLiteral("lastHourm"), entry.value(QStringLiteral("lastHourm"))},
                           {QStringLiteral("from"), origin},
                           {QStringLiteral("timestamp"), now},
                           {QStringLiteral("usr"), author},
                       });

    qv::RecordMap treePaths;
    const qv::Value currHourm = entry.value(QStringLiteral("currHourm"));
    const qv::Value currDate = entry.value(QStringLiteral("currDate"));
    // The history entry is written in either case, but the current reading only when it is above
    // zero. With currHourm 1520.5 both maintLast and the tree take the new value and date; with 0
    // both keep what they had, and treePaths stays empty.
    if (currHourm.toDouble() > 0) {
        batch.set(target.customerDoc(Collections::maintLast, key),
                  {{QStringLiteral("currHourm"), currHourm}, {QStringLiteral("currDate"), currDate}});
        const QString equipment = QStringLiteral("customer/") + customerKey + QStringLiteral("/equipament/") + key;
        treePaths.insert(equipment + QStringLiteral("/hourmLast"), currHourm);
        treePaths.insert(equipment + QStringLiteral("/hourmDate"), currDate);
    }
    // The tree follows the documents, never leads them: it is written only once the batch holds.
    return commitAndReport(batch, [treePaths] { return runUpdates(treePaths); });
}

// Removes the history entry alone. The current reading in maintLast and in the tree stays, even if
// this entry was saved together with it.
qv::VoidFuture removeLogHourmHist(const QString &customerKey, const QString &documentId)
{
    return deleteOne(customerKey, Collections::hourmHist, documentId);
}

qv::VoidFuture maintenanceSave(const QString &customerKey, const MaintenanceExecution &execution)
{
    const qv::ValueList performed = execution.value(QStringLiteral("lastData")).toList();
    // The equipment key is taken from the first performed item, so an empty list leaves no
    // document to write to.
    if (performed.isEmpty())
        return refused(qv::Error::of(QStringLiteral("A maintenance record needs at least one performed item."),
                                     QStringLiteral("invalid-argument")));
    // Only the first item is asked for its key; the whole list is stored under that equipment, so
    // the caller must not mix items of several equipments.
    const QString key = performed.first()[QStringLiteral("equiID")].toString();
    const qint64 now = qv::Clock::nowMs();

    Target target(customerKey);
    // One state document per equipment, written again by each save, beside a history document
    // whose id is also made from the time. Both go in the same batch, so the state does not change
    // without its history entry.
    const DocumentReference state = target.customerDoc(Collections::maintLast, key);
    const DocumentReference history = target.customerDoc(Collections::maintHist, maintHistDocumentId(key, now));
    if (!target.ok())
        return refused(target.error());

    qv::RecordMap stateFields;
    // A field the execution lacks is still inserted, with whatever value() gives for a missing
    // key, so each save writes all the listed fields.
    for (const QString &field : kExecutionFields)
        stateFields.insert(field, execution.value(field));
    stateFields.insert(QStringLiteral("timestamp"), now);

    // Copied after the timestamp is added, so state and history carry the same one.
    qv::RecordMap historyFields = stateFields;
    historyFields.insert(QStringLiteral("lastData"), performed);
    historyFields.insert(QStringLiteral("equiID"), key);
    historyFields.insert(QStringLiteral("fleetID"), key);

    WriteBatch batch = target.batch();
    batch.set(state, stateFields);
    batch.set(history, historyFields);
    return commitAndReport(batch);
}

// Deletes the history entry only; the last and next maintenance values in maintLast are not worked
// out again from the entries that remain.
qv::VoidFuture removeLogMaintPrev(const QString &customerKey, const QString &documentId)
{
    return deleteOne(customerKey, Collections::maintHist, documentId);
}

// Serves both new and changed models. An entry with a dataID writes to that model's header, and
// one without gets an id made from the current time. previousItems must hold the items stored for
// the model so far, keyed by document id: it decides which ids are reused and which documents are
// removed.
qv::VoidFuture settingAdmMaintPrevModel(const QString &customerKey, const PreventiveModelEntry &entry,
                                        const qv::RecordMap &previousItems, bool standard)
{
    const qint64 now = qv::Clock::nowMs();
    QString modelId = entry.value(QStringLiteral("dataID")).toString();
    if (modelId.isEmpty())
        modelId = preventiveModelId(now);

    const QString type = entry.value(QStringLiteral("Tipo de\nequip.")).toString();
    // The type comes as "<id>;<name>", and anything after a second semicolon is dropped:
    // "7;Truck;x" gives the id "7" and the name "Truck". Without a semicolon the save is refused.
    const qsizetype split = type.indexOf(u';');
    if (split < 0)
        return refused(qv::Error::of(QStringLiteral("The equipment type \"%1\" names no type.").arg(type),
                                     QStringLiteral("invalid-argument")));
    const QString typeId = type.left(split);
    const QString typeName = type.mid(split + 1).section(u';', 0, 0);
    const QString brand = entry.value(QStringLiteral("Fabricante")).toString();
    const QString model = entry.value(QStringLiteral("Modelo")).toString();
    const QString reference = entry.value(QStringLiteral("Referência\n(Ano, prefixo...)")).toString();
    const QString keyRef = PreventiveModelHeaderDocument::buildKeyRef(typeName, brand, model, reference);

    Target target(customerKey);
    // Checked before batch() because that needs the database; the header and item references taken
    // below are checked once more before the commit.
    if (!target.ok())
        return refused(target.error());
    WriteBatch batch = target.batch();
    // Header and items go in one commit, so a model is never stored with a header and no items or
    // items under a header that failed.
    batch.set(target.modelHeader(standard, modelId),
              {
                  {QStringLiteral("typeEqui"), typeName},
                  {QStringLiteral("typeEquiID"), typeId},
                  {QStringLiteral("brandEqui"), brand},
                  {QStringLiteral("modelEqui"), model},
                  {QStringLiteral("anoEqui"), reference},
                  {QStringLiteral("timestamp"), now},
                  {QStringLiteral("keyRef"), keyRef},
                  {QStringLiteral("active"), true},
              });

    // New items take ids from the microsecond count of this save, one apart, skipping any id
    // already taken, so that no two items of one save share a document.
    QSet<QString> taken;
    for (const auto &e : previousItems)
        taken.insert(e.key);
    // Milliseconds times 1000: a save at 1700000000000 starts at 1700000000000000, and the next
    // new item gets 1700000000000001. If a previous item already holds the first number, the loop
    // moves on to the second.
    qint64 nextFresh = now * 1000;
    QSet<QString> kept;
    for (const auto &e : entry.value(QStringLiteral("dataValue")).toMap()) {
        QString itemId;
        // A form row whose key is a stored item's id keeps its document; any other key is only a
        // placeholder and is replaced by a fresh id.
        if (previousItems.contains(e.key)) {
            itemId = e.key;
        } else {
            do {
                itemId = QString::number(nextFresh++);
            } while (taken.contains(itemId));
        }
        taken.insert(itemId);
        kept.insert(itemId);
        const qv::RecordMap &item = e.value.toMap();
        batch.set(target.modelItem(standard, itemId),
                  {
                      {QStringLiteral("comp"), item.value(QStringLiteral("Componente"))},
                      {QStringLiteral("descr"), item.value(QStringLiteral("Descrição do item"))},
                      {QStringLiteral("interv"), item.value(QStringLiteral("Intervalo de troca (h)"))},
                      {QStringLiteral("pn"), item.value(QStringLiteral("Número de peça (opcional)"))},
                      {QStringLiteral("qtd"), item.value(QStringLiteral("Quantidade (opcional)"))},
                      {QStringLiteral("compStr"), item.value(QStringLiteral("compStr"))},
                      {QStringLiteral("tempID"), itemId},
                      {QStringLiteral("dataID"), modelId},
                  });
    }
    // Previous items whose key did not come back in the form are deleted in the same batch, so the
    // stored items match the form once the commit succeeds.
    for (const auto &e : previousItems) {
        if (!kept.contains(e.key))
            batch.remove(target.modelItem(standard, e.key));
    }
    // An unusable item id shows up only while the batch is being filled. Nothing has been sent
    // yet, so returning here drops the whole save.
    if (!target.ok())
        return refused(target.error());
    return commitAndReport(batch);
}

// Writes to the customer's own models, never the standard ones. The items keep their keys and
// fields as given, dataID included; modelId names only the header document.
qv::VoidFuture copyMaintPrevModel(const QString &customerKey, const qv::RecordMap &items, qv::RecordMap &header,
                                  const QString &modelId)
{
    Target target(customerKey);
    if (!target.ok())
        return refused(target.error());
    // Changes the caller's map, which keeps the new timestamp even if the commit later fails.
    header.insert(QStringLiteral("timestamp"), qv::Clock::nowMs());
    WriteBatch batch = target.batch();
    batch.set(target.modelHeader(false, modelId), header);
    for (const auto &e : items)
        batch.set(target.modelItem(false, e.key), e.value.toMap());
    if (!target.ok())
        return refused(target.error());
    return commitAndReport(batch);
}

// Removes the header and exactly the items passed in; the stored items are not looked up, so the
// caller must hand over the model's full set.
qv::VoidFuture deleteMaintPrevModel(const QString &customerKey, const qv::RecordMap &items, const QString &modelId,
                                    bool standard)
{
    Target target(customerKey);
    if (!target.ok())
        return refused(target.error());
    WriteBatch batch = target.batch();
    batch.remove(target.modelHeader(standard, modelId));
    for (const auto &e : items)
        batch.remove(target.modelItem(standard, e.key));
    if (!target.ok())
        return refused(target.error());
    return commitAndReport(batch);
}

qv::VoidFuture deleteMaintEquip(const QString &customerKey, const QString &equipmentKey)
{
    // Shared because the continuation runs after this function has returned and still needs the
    // customer key, the database and the kept error.
    auto target = std::make_shared<Target>(customerKey);
    const DocumentReference state = target->customerDoc(Collections::maintLast, equipmentKey);
    if (!target->ok())
        return refused(target->error());
    // The documents to delete are read for the same customer they are deleted from.
    return ReadSupport::thenRun<QList<qv::RecordMap>, qv::Unit>(
        DrovikaIoTReadMaint::partsPreventiveMaintOf(customerKey, equipmentKey),
        [target, state](const QList<qv::RecordMap> &found) {
            // The state, the parts and the history go in one batch, and one unusable key among
            // them refuses the whole delete.
            WriteBatch batch = target->batch();
            batch.remove(state);
            // The read gives the maintData documents first and the maintHist ones second, keyed by
            // document id. value() gives an empty map for a position the list does not have, so a
            // shorter result only means fewer deletes.
            for (const auto &e : found.value(0))
                batch.remove(target->customerDoc(Collections::maintData, e.key));
            for (const auto &e : found.value(1))
                batch.remove(target->customerDoc(Collections::maintHist, e.key));
            if (!target->ok())
                return refused(target->error());
            return commitAndReport(batch);
        });
}

// Drops the state document only; unlike deleteMaintEquip it leaves the equipment's maintData and
// maintHist documents in place.
qv::VoidFuture removeMaintLast(const QString &customerKey, const QString &equipmentKey)
{
    return deleteOne(customerKey, Collections::maintLast, equipmentKey);
}
