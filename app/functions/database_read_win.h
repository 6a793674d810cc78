#pragma once

#include "functions/database_read_win_live.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

// One-shot reads of the realtime tree; the live streams and the latest-records feed come from its base. The customer key is the preference `bid` ("0" when absent),
// read anew at each call; the store's access rules refuse a key that is not the signed-in user's.
// A node that is absent gives an empty result; a node of another shape fails with a type error; a
// refused read fails with the store's error, unchanged.
class DrovikaIoTReadWin : public DrovikaIoTReadWinLive
{
public:
    qv::Future<qv::RecordMap> getUserDataWin(const QString &userKey) const;
    qv::Future<qv::RecordMap> getModuleDataWin(const QString &moduleId) const;
    qv::Future<qv::RecordMap> getActiveFenceLogTecnicoWin() const;
    // Sorted by key, ignoring case.
    qv::Future<qv::RecordMap> getAllTypeEquiWin() const;
    // Sorted by key, ignoring case.
    qv::Future<qv::RecordMap> getAllEquiWin() const;
    // Sectors by number; a number without a sector is a null item.
    qv::Future<qv::ValueList> getAllUserGroupWin() const;
    qv::Future<qv::RecordMap> getUsersCostumerDataWin() const;
    // Inactive lists included.
    qv::Future<qv::RecordMap> getActiveGlobalListWin() const;
    qv::Future<qv::RecordMap> getStdRegTrabWin() const;
    // History entries whose timestamp (milliseconds) is at most endTime, and those without one,
    // in timestamp order.
    qv::Future<qv::RecordMap> getHistModuleWin(qint64 endTime) const;
    // Sorted by key, ignoring case.
    qv::Future<qv::RecordMap> getAllModuleHistWin() const;
    qv::Future<qv::RecordMap> getInfoDataWin() const;
};

// The account entry usr/<uid>; empty when absent.
qv::Future<qv::RecordMap> userDataWin(const QString &uid);
// The customer's info node; the key is the caller's, since the preferences are still being filled.
qv::Future<qv::RecordMap> customerDataWin(const QString &customerKey);

// Orders a record map by key, ignoring case (character-code order of the lower-cased keys).
qv::RecordMap sortedByKeyIgnoringCase(const qv::RecordMap &records);
