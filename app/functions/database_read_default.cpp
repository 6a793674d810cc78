/*
 * Forwards each realtime-tree read to a DrovikaIoTReadWin created for that one call and returns
 * its future as it is. No reader is kept between calls, and errors arrive just as that class
 * reports them.
 */
#include "database_read_default.h"

#include "database_read_win.h"

qv::Future<qv::RecordMap> DrovikaIoTRead::getModuleData(const QString &moduleId) const
{
    // The temporary reader is destroyed when this statement ends, possibly before the future
    // completes, so work continuing in the Win methods must not depend on that object.
    return DrovikaIoTReadWin().getModuleDataWin(moduleId);
}

qv::Future<qv::RecordMap> DrovikaIoTRead::getActiveFenceLogTecnico() const
{
    return DrovikaIoTReadWin().getActiveFenceLogTecnicoWin();
}

qv::Future<qv::RecordMap> DrovikaIoTRead::getAllTypeEqui() const
{
    return DrovikaIoTReadWin().getAllTypeEquiWin();
}

qv::Future<qv::RecordMap> DrovikaIoTRead::getAllEqui() const
{
    return DrovikaIoTReadWin().getAllEquiWin();
}

qv::Future<qv::ValueList> DrovikaIoTRead::getAllUserGroup() const
{
    return DrovikaIoTReadWin().getAllUserGroupWin();
}

qv::Future<qv::RecordMap> DrovikaIoTRead::getUsersCostumerData() const
{
    return DrovikaIoTReadWin().getUsersCostumerDataWin();
}

qv::Future<qv::RecordMap> DrovikaIoTRead::getActiveGlobalList() const
{
    return DrovikaIoTReadWin().getActiveGlobalListWin();
}

qv::Future<qv::RecordMap> DrovikaIoTRead::getStdRegTrab() const
{
    return DrovikaIoTReadWin().getStdRegTrabWin();
}

qv::Future<qv::RecordMap> DrovikaIoTRead::getHistModule(qint64 endTime) const
{
    // endTime is passed on without conversion, so its unit must be the one getHistModuleWin
    // expects.
    return DrovikaIoTReadWin().getHistModuleWin(endTime);
}

qv::Future<qv::RecordMap> DrovikaIoTRead::getAllModuleHist() const
{
    return DrovikaIoTReadWin().getAllModuleHistWin();
}

qv::Future<qv::RecordMap> DrovikaIoTRead::getInfoData() const
{
    return DrovikaIoTReadWin().getInfoDataWin();
}
