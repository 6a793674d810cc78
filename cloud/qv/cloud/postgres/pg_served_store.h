#pragma once

// The store service's view of a PostgreSQL store (served_store.h): one connection with the
// service's own login; every transaction of a client runs in the session of the request's token,
// so that the server's row policies and rule functions judge it as they judge a console's.

#include "qv/cloud/served_store.h"

namespace qv::cloud::postgres {

// A served store on the server the settings name (store.url, with store.password where the URL
// gives none); fails as the console's opening does.
Future<std::shared_ptr<ServedStore>> openServedStore(const InstallationSettings &settings);

} // namespace qv::cloud::postgres
