#pragma once

// Opening the shared PostgreSQL store as the installation's settings name it, as the console and
// the store service both do: the connection string, the checks after connecting, and the reason
// of a failure in the user's language.

#include <qv/async.h>

#include <QString>

namespace qv {
class InstallationSettings;
}

namespace qv::cloud::postgres {

class PgConnection;

// Whether a store URL (store.url, or the admin tool's --store) names a PostgreSQL database: a libpq
// URI ("postgresql://", "postgres://") or a keyword string ("host=... dbname=..."); anything else
// is a file or the store service's address.
bool isPostgresConnection(const QString &store);

// The URL of the settings (store.url), with the password of the settings (store.password) where
// the URL gives none; a URL libpq cannot read is left as it is, for the connection to report.
QString storeConnection(const InstallationSettings &settings);

// Refuses ("failed-precondition") a server older than the store supports.
void requireServerVersion(PgConnection &db);

// Why the shared store cannot be used, in the user's language; the store's own words follow.
Error openingError(const Error &e);

} // namespace qv::cloud::postgres
