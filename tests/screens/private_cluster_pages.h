#pragma once

// The pages' documents on a database of a private PostgreSQL cluster of the test, served to every
// page through the app host, so that a test may stop and start the server under open pages.

#include "cloud/private_cluster.h"
#include "functions/app_host.h"

#include <qv/cloud/postgres/pg_store.h>
#include <qv/host.h>

namespace qvtest {

class PagesOnPrivateDatabase
{
public:
    ~PagesOnPrivateDatabase() { close(); }

    // Makes the database, opens a store on it and serves its documents to the pages; the cluster's
    // failure (empty when it runs).
    QString open()
    {
        if (!cluster.failure().isEmpty())
            return cluster.failure();
        database = cluster.createDatabase();
        store = qv::cloud::postgres::PgStore::open(cluster.connection(database));
        await(store->ready());
        docs = store->adminDocumentDatabase();
        m_registrar.registerPlugin(QLatin1String(qv::PluginNames::DocumentDatabase), new OneDocumentDatabasePlugin(docs));
        m_context.registrar = &m_registrar;
        AppHost::setContext(&m_context);
        return {};
    }

    // The pages lose their documents; the store closes.
    void close()
    {
        AppHost::setContext(nullptr);
        docs.reset();
        if (store)
            store->close();
    }

    PrivateCluster cluster;
    QString database;
    std::shared_ptr<qv::cloud::postgres::PgStore> store;
    std::shared_ptr<qv::cloud::DocumentDatabase> docs;

private:
    qv::PluginRegistrar m_registrar;
    qv::HostContext m_context;
};

} // namespace qvtest
