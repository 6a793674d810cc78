#pragma once

#include "functions/database_read_default_fence.h"
#include "functions/database_read_default_log.h"
#include "functions/database_read_default_maint.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

// The reader the pages use: telemetry-log and proximity reads, maintenance and model reads and the
// fence scans come from its bases; the realtime-tree reads are forwarded to DrovikaIoTReadWin unchanged.
class DrovikaIoTRead : public DrovikaIoTReadLog, public DrovikaIoTReadMaint, public DrovikaIoTReadFence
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
