/*
 * Answers hour-meter, maintenance and preventive-model questions with equality queries on the
 * customer's collections and on shared ones. A one-shot read obtains the collection, turns a
 * refusal into a failed future and otherwise hands the query to ReadSupport::readRecords. Where
 * two results are needed, the second query starts in the continuation of the first, which carries
 * the first result along. The live reads share followDocuments, which rebuilds a full record map
 * from each snapshot.
 */
#include "database_read_default_maint.h"

#include "document_records.h"
#include "read_support.h"
#include "user_preferences.h"

namespace {

using qv::cloud::Query;
using qv::cloud::QuerySnapshot;

namespace Collections = DocumentCollections;

// The customer key is a parameter rather than read here, so a two-step read can use the same
// customer for both steps.
qv::Future<qv::RecordMap> readWhereEqual(const QString &customerKey, const QString &collection,
                                         const QString &field, const qv::Value &value)
{
    qv::Error error;
    const auto ref = ReadSupport::customerCollection(customerKey, collection, &error);
    if (!ref)
        return qv::Future<qv::RecordMap>::failed(error);
    return ReadSupport::readRecords(ref->whereEqualTo(field, value));
}

qv::Future<qv::RecordMap> readSharedWhereEqual(const QString &path, const QString &field, const qv::Value &value)
{
    qv::Error error;
    const auto ref = ReadSupport::collection(path, &error);
    if (!ref)
        return qv::Future<qv::RecordMap>::failed(error);
    return ReadSupport::readRecords(ref->whereEqualTo(field, value));
}

// The header is taken by value, so the tag lands on a copy; a `from` stored in the document is
// replaced.
qv::RecordMap taggedFrom(qv::RecordMap header, const QString &from)
{
    header.insert(QStringLiteral("from"), from);
    return header;
}

// Lays the shared headers over the customer's, matching by record id. With customer {A: {x: 1, y:
// 5}} and shared {A: {x: 2}, B: {x: 3}}, A becomes {x: 2, y: 5, from: customerData} and B becomes
// {x: 3, from: pubData}.
qv::RecordMap mergeHeaders(const qv::RecordMap &customer, const qv::RecordMap &shared)
{
    qv::RecordMap merged;
    for (const auto &e : customer)
        merged.insert(e.key, taggedFrom(e.value.toMap(), QStringLiteral("customerData")));
    for (const auto &e : shared) {
        const qsizetype at = merged.indexOf(e.key);
        if (at < 0) {
            merged.insert(e.key, taggedFrom(e.value.toMap(), QStringLiteral("pubData")));
            continue;
        }
        // A shared model copied into the customer's keeps its id: it stays the customer's, with
        // the shared values; `from` changes only if the shared document itself carries one.
        qv::RecordMap record = merged.valueAt(at).toMap();
        for (const auto &field : e.value.toMap())
            record.insert(field.key, field.value);
        merged.valueAt(at) = qv::Value(std::move(record));
    }
    return merged;
}

// The customer's headers first; the shared query starts once they have arrived.
qv::Future<qv::RecordMap> mergedHeaderLookup(const QString &field, const QString &value)
{
    const QString customerKey = prefCustomerKey();
    return ReadSupport::thenRun<qv::RecordMap, qv::RecordMap>(
        readWhereEqual(customerKey, Collections::modelPrevHeader, field, value), [field, value](const qv::RecordMap &customer) {
            return readSharedWhereEqual(Collections::pubPreventiveHeader, field, value).map([customer](const qv::RecordMap &shared) {
                return mergeHeaders(customer, shared);
            });
        });
}

template<class Filter>
void followDocuments(const std::optional<qv::cloud::CollectionReference> &ref, const qv::Error &refError,
                     qv::StreamController<qv::RecordMap> &controller, const std::function<Query(const Query &)> &build,
                     Filter keep)
{
    // begin comes before the collection check, so even a refusal is reported on a controller that
    // this call has taken over.
    auto call = ReadSupport::begin(controller);
    if (!ref) {
        ReadSupport::addError(controller, refError);
        return;
    }
    // The call holds the subscription, and both callbacks ask isActive first, so an event arriving
    // after the call has ended adds nothing to the controller.
    call->add(build(*ref).snapshots(
        ReadSupport::uiContext(),
        [call, controller, keep](const QuerySnapshot &s) mutable {
            if (!call->isActive())
                return;
            // The map starts empty at each snapshot, so a document that no longer passes keep is
            // gone from the next result. A snapshot without a match still emits an empty map.
            qv::RecordMap records;
            for (const auto &doc : s.docs) {
                if (keep(doc.data))
                    records.insert(doc.id, qv::Value(doc.data));
            }
            ReadSupport::add(controller, records);
        },
        [call, controller](const qv::Error &e) mutable {
            if (call->isActive())
                ReadSupport::addError(controller, e);
        }));
}

} // namespace

qv::Future<qv::RecordMap> DrovikaIoTReadMaint::getHourmHist(const QString &identification) const
{
    return readWhereEqual(prefCustomerKey(), Collections::hourmHist, QStringLiteral("equiID"),
                          normalizeEquiID(identification));
}

qv::Future<qv::RecordMap> DrovikaIoTReadMaint::getHourmHistOfKey(const QString &equipmentKey) const
{
    return readWhereEqual(prefCustomerKey(), Collections::hourmHist, QStringLiteral("equiID"), equipmentKey);
}

qv::Future<qv::RecordMap> DrovikaIoTReadMaint::getLastMaintenance(const QString &identification) const
{
    return readWhereEqual(prefCustomerKey(), Collections::maintData, QStringLiteral("equiID"),
                          normalizeEquiID(identification));
}

// The same query as getLastMaintenance, but without normalizeEquiID: the key must already be in
// its stored form.
qv::Future<qv::RecordMap> DrovikaIoTReadMaint::getPartsPreventiveMaintForPartList(const QString &equipmentKey) const
{
    return readWhereEqual(prefCustomerKey(), Collections::maintData, QStringLiteral("equiID"), equipmentKey);
}

qv::Future<QList<qv::RecordMap>> DrovikaIoTReadMaint::getPartsPreventiveMaint(const QString &equipmentKey) const
{
    return partsPreventiveMaintOf(prefCustomerKey(), equipmentKey);
}

// One customerKey serves both queries, so items and history belong to the same customer even if
// the preferences change in between. Position carries the meaning: index 0 holds the maintData
// records, index 1 the maintHist records.
qv::Future<QList<qv::RecordMap>> DrovikaIoTReadMaint::partsPreventiveMaintOf(const QString &customerKey,
                                                                             const QString &equipmentKey)
{
    return ReadSupport::thenRun<qv::RecordMap, QList<qv::RecordMap>>(
        readWhereEqual(customerKey, Collections::maintData, QStringLiteral("equiID"), equipmentKey),
        [customerKey, equipmentKey](const qv::RecordMap &items) {
            return readWhereEqual(customerKey, Collections::maintHist, QStringLiteral("equiID"), equipmentKey)
                .map([items](const qv::RecordMap &history) { return QList<qv::RecordMap>{items, history}; });
        });
}

qv::Future<qv::RecordMap> DrovikaIoTReadMaint::getLastMaintenanceModelData(const QString &modelId, bool standard) const
{
    if (standard)
        return readSharedWhereEqual(Collections::pubPreventiveData, QStringLiteral("dataID"), modelId);
    return readWhereEqual(prefCustomerKey(), Collections::modelPrevData, QStringLiteral("dataID"), modelId);
}

qv::Future<qv::RecordMap> DrovikaIoTReadMaint::getPrevMaintWithModel(const QString &model) const
{
    return mergedHeaderLookup(QStringLiteral("modelEqui"), model);
}

// Equality covers the whole keyRef, so a header stored under type and brand together is not found
// by the type alone.
qv::Future<qv::RecordMap> DrovikaIoTReadMaint::getPrevMaintOnlyWithTypeEqui(const QString &typeKey) const
{
    return mergedHeaderLookup(QStringLiteral("keyRef"), typeKey);
}

// Type and brand form one keyRef joined by an underscore: T1 and B2 look for T1_B2.
qv::Future<qv::RecordMap> DrovikaIoTReadMaint::getPrevMaintWithBrand(const QString &typeKey, const QString &brand) const
{
    return mergedHeaderLookup(QStringLiteral("keyRef"), typeKey + QStringLiteral("_") + brand);
}

qv::StreamController<qv::RecordMap> DrovikaIoTReadMaint::getLastMaintPreventive(
    const QString &customerKey, qv::StreamController<qv::RecordMap> controller) const
{
    qv::Error error;
    const auto ref = ReadSupport::customerCollection(customerKey, Collections::maintLast, &error);
    // The query passes unchanged, so the whole collection is followed and the filter runs here on
    // each delivered document.
    followDocuments(ref, error, controller, [](const Query &q) { return q; }, [](const qv::RecordMap &data) {
        return !data.value(QStringLiteral("fleetid")).isNull();
    });
    return controller;
}

qv::StreamController<qv::RecordMap> DrovikaIoTReadMaint::getStreamPrevModels(
    const QString &customerKey, qv::StreamController<qv::RecordMap> controller, bool standard) const
{
    qv::Error error;
    const auto path = preventiveHeaderPath(standard, customerKey, &error);
    // collection is called only when there is a path; otherwise error still holds what
    // preventiveHeaderPath reported, and followDocuments sends that to the listener.
    const auto ref = path ? ReadSupport::collection(*path, &error) : std::nullopt;
    followDocuments(
        ref, error, controller, [](const Query &q) { return q.whereEqualTo(QStringLiteral("active"), true); },
        [](const qv::RecordMap &) { return true; });
    return controller;
}
