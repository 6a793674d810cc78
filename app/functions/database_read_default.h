#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

// The reader the pages use. The realtime-tree reads are forwarded to DrovikaIoTReadWin unchanged.
class DrovikaIoTRead
{
public:
    qv::Future<qv::RecordMap> getModuleData(const QString &moduleId) const;
    qv::Future<qv::RecordMap> getActiveFenceLogTecnico() const;
    qv::Future<qv::RecordMap> getAllTypeEqui() const;
    qv::Future<qv::RecordMap> getAllEqui() const;
    qv::Future<qv::ValueList> getAllUserGroup() const;
    qv::Future<qv::RecordMap> getUsersCostumerData() const;
    qv::Future<qv::RecordMap> getActiveGlobalList() const;
    qv::Future<qv::RecordMap> getStdRegTrab() const;
    qv::Future<qv::RecordMap> getHistModule(qint64 endTime) const;
    qv::Future<qv::RecordMap> getAllModuleHist() const;
    qv::Future<qv::RecordMap> getInfoData() const;
};
