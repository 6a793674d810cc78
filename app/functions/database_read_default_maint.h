#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QList>
#include <QString>

// Hour-meter, maintenance and preventive-model reads of the document database.
//
// One-shot reads take the customer key from the preferences ("0" when absent); the live reads
// take it from the caller. The standard-model flag picks the shared models below pubData/model
// when true, the customer's own otherwise.
class DrovikaIoTReadMaint
{
public:
    // Readings of the equipment; the identification is reduced to the equipment key first.
    qv::Future<qv::RecordMap> getHourmHist(const QString &identification) const;
    // Readings of the equipment under its record key.
    qv::Future<qv::RecordMap> getHourmHistOfKey(const QString &equipmentKey) const;
    // Maintenance items of the equipment; the identification is reduced to the equipment key first.
    qv::Future<qv::RecordMap> getLastMaintenance(const QString &identification) const;
    qv::Future<qv::RecordMap> getPartsPreventiveMaintForPartList(const QString &equipmentKey) const;
    // [items, executed maintenances], read one after the other.
    qv::Future<QList<qv::RecordMap>> getPartsPreventiveMaint(const QString &equipmentKey) const;
    // The same pair for the customer given, for callers that already hold the key they write with.
    static qv::Future<QList<qv::RecordMap>> partsPreventiveMaintOf(const QString &customerKey,
                                                                    const QString &equipmentKey);
    qv::Future<qv::RecordMap> getLastMaintenanceModelData(const QString &modelId, bool standard = false) const;

    // Model headers of the customer and of the shared catalogue, each tagged `from` "customerData"
    // or "pubData". A header in both comes once, in the customer's place, with the shared fields
    // over the customer's.
    qv::Future<qv::RecordMap> getPrevMaintWithModel(const QString &model) const;
    qv::Future<qv::RecordMap> getPrevMaintOnlyWithTypeEqui(const QString &typeKey) const;
    qv::Future<qv::RecordMap> getPrevMaintWithBrand(const QString &typeKey, const QString &brand) const;

    // Every maintenance state that names its equipment (`fleetid` present and not null).
    qv::StreamController<qv::RecordMap> getLastMaintPreventive(const QString &customerKey,
                                                                qv::StreamController<qv::RecordMap> controller) const;
    // The active model headers.
    qv::StreamController<qv::RecordMap> getStreamPrevModels(const QString &customerKey,
                                                             qv::StreamController<qv::RecordMap> controller,
                                                             bool standard) const;
};
