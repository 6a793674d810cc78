#include "qv/cloud/served_store.h"

#include "qv/cloud/embedded/embedded_served_store.h"
#include "qv/cloud/postgres/pg_served_store.h"

#include <qv/settings.h>

namespace qv::cloud {

Future<std::shared_ptr<ServedStore>> ServedStore::open(const InstallationSettings &settings)
{
    if (!settings.storeUrl.isEmpty())
        return postgres::openServedStore(settings);
    return embedded::openServedStore(settings);
}

} // namespace qv::cloud
