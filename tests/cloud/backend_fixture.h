#pragma once

// One store of either back end, fresh for each test, with the administrator's access: the only place
// the contract tests of the cloud interfaces know which engine answers them.
// The embedded store is a new file in a temporary folder. The PostgreSQL store is a new database
// copied from the provisioned template of the test cluster that the ctest fixture started
// (scripts/pg_test_cluster.sh); its place is read from the file QV_PG_TEST_CLUSTER names, and the
// database is dropped after the test.

#include "support/test_support.h"

#include <qv/cloud/document_database.h>
#include <qv/cloud/realtime_database.h>
#include <qv/cloud/embedded/document_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_document_store.h>
#include <qv/cloud/postgres/pg_store.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace qvtest {

enum class Backend { Embedded, Postgres };

inline std::string backendName(Backend b)
{
    return b == Backend::Embedded ? "embedded" : "postgres";
}

inline const auto kBothBackends = ::testing::Values(Backend::Embedded, Backend::Postgres);

// The test cluster's connection string (without a database), or an empty text when no cluster runs.
inline QString testClusterConnection()
{
    const QString file = qEnvironmentVariable("QV_PG_TEST_CLUSTER");
    if (file.isEmpty())
        return {};
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList parts;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            parts << QString::fromUtf8(line.trimmed());
    }
    parts << QStringLiteral("user=postgres");
    return parts.join(QLatin1Char(' '));
}

class StoreBackend
{
public:
    virtual ~StoreBackend() = default;
    virtual std::shared_ptr<qv::cloud::DocumentDatabase> documents() = 0;
    // The engine's plan of the query, one line per step.
    virtual QStringList explain(const qv::cloud::DocumentQuery &query) = 0;
    // Whether a plan reads through one of the declared indexes, and whether it sorts the rows it read.
    virtual bool usesDeclaredIndex(const QStringList &plan) const = 0;
    virtual bool sortsRows(const QStringList &plan) const = 0;
    virtual bool scansWholeTable(const QStringList &plan) const = 0;
    // The documents of the same store opened anew, after the store in use was closed (the caller
    // lets go of the documents it held before).
    virtual std::shared_ptr<qv::cloud::DocumentDatabase> reopenedDocuments() = 0;

    // The realtime tree with the administrator's access.
    virtual std::shared_ptr<qv::cloud::RealtimeDatabase> realtime() = 0;
    // The realtime tree of a signed-in user who is no administrator (no account of theirs exists):
    // bound by the write limits, which are checked before the store is asked anything.
    virtual std::shared_ptr<qv::cloud::RealtimeDatabase> userRealtime() = 0;
    // The documents of that user, bound by the write limits in the same way.
    virtual std::shared_ptr<qv::cloud::DocumentDatabase> userDocuments() = 0;
    // Where another client (another connection, another process) opens the same store:
    // openRealtimeAt(backend, location()).
    virtual QString location() const = 0;
};

// A realtime tree client with the administrator's access on a connection of its own (the embedded
// store serves all of one process on one), holding what keeps it open.
struct OpenedTree
{
    std::shared_ptr<void> store;
    std::shared_ptr<qv::cloud::RealtimeDatabase> tree;
};

inline OpenedTree openRealtimeAt(Backend b, const QString &location)
{
    if (b == Backend::Embedded) {
        auto store = qv::cloud::embedded::EmbeddedStore::open(location);
        await(store->ready());
        return {store, store->adminRealtimeDatabase()};
    }
    auto store = qv::cloud::postgres::PgStore::open(location);
    await(store->ready());
    return {store, store->adminRealtimeDatabase()};
}

class EmbeddedBackend : public StoreBackend
{
public:
    EmbeddedBackend()
    {
        m_store = qv::cloud::embedded::EmbeddedStore::open(m_dir.filePath(QStringLiteral("store.sqlite")));
        await(m_store->ready());
    }
    ~EmbeddedBackend() override { m_store.reset(); }
    std::shared_ptr<qv::cloud::DocumentDatabase> documents() override { return m_store->adminDocumentDatabase(); }
    QStringList explain(const qv::cloud::DocumentQuery &query) override
    {
        return await(m_store->run<QStringList>(
            [query](qv::cloud::embedded::StoreContext &ctx) { return ctx.documents().explain(query); }));
    }
    bool usesDeclaredIndex(const QStringList &plan) const override
    {
        return plan.join('\n').contains(QLatin1String("USING INDEX dx_"));
    }
    bool sortsRows(const QStringList &plan) const override { return plan.join('\n').contains(QLatin1String("TEMP B-TREE")); }
    bool scansWholeTable(const QStringList &plan) const override
    {
        return plan.join('\n').contains(QLatin1String("SCAN doc_rows"));
    }
    // The caller lets go of the documents it held first, so that the store is closed by then.
    std::shared_ptr<qv::cloud::DocumentDatabase> reopenedDocuments() override
    {
        m_store.reset();
        m_store = qv::cloud::embedded::EmbeddedStore::open(m_dir.filePath(QStringLiteral("store.sqlite")));
        await(m_store->ready());
        return m_store->adminDocumentDatabase();
    }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime() override { return m_store->adminRealtimeDatabase(); }
    std::shared_ptr<qv::cloud::RealtimeDatabase> userRealtime() override
    {
        return m_store->realtimeDatabase(
            [] { return qv::cloud::embedded::Identity::user(QStringLiteral("u1"), QStringLiteral("ana@example.com")); });
    }
    std::shared_ptr<qv::cloud::DocumentDatabase> userDocuments() override
    {
        return m_store->documentDatabase(
            [] { return qv::cloud::embedded::Identity::user(QStringLiteral("u1"), QStringLiteral("ana@example.com")); });
    }
    QString location() const override { return m_dir.filePath(QStringLiteral("store.sqlite")); }

private:
    QTemporaryDir m_dir;
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> m_store;
};

class PostgresBackend : public StoreBackend
{
public:
    PostgresBackend()
    {
        static std::atomic<int> counter{0};
        m_cluster = testClusterConnection();
        if (m_cluster.isEmpty()) {
            ADD_FAILURE() << "no test cluster: run the test through ctest, whose fixture starts it";
            return;
        }
        m_name = QStringLiteral("t_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter++);
        admin([&](qv::cloud::postgres::PgConnection &db) {
            db.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE qv_template").arg(m_name));
        });
        m_store = qv::cloud::postgres::PgStore::open(connection());
        await(m_store->ready());
    }
    ~PostgresBackend() override
    {
        if (m_name.isEmpty())
            return;
        if (m_store)
            m_store->close();
        m_store.reset();
        admin([&](qv::cloud::postgres::PgConnection &db) {
            db.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
        });
    }
    // None when the test cluster could not be reached (the test has failed then).
    std::shared_ptr<qv::cloud::DocumentDatabase> documents() override
    {
        return m_store ? m_store->adminDocumentDatabase() : nullptr;
    }
    // The plan the server picks when reading the whole table costs more than any index, as it does
    // once a collection holds more than the few rows of a test.
    QStringList explain(const qv::cloud::DocumentQuery &query) override
    {
        return await(m_store->run<QStringList>([query](qv::cloud::postgres::PgContext &ctx) {
            ctx.db().exec(QStringLiteral("SET enable_seqscan = off"));
            ctx.db().exec(QStringLiteral("SET enable_bitmapscan = off"));
            const QStringList plan = ctx.documents().explain(query);
            ctx.db().exec(QStringLiteral("RESET enable_seqscan"));
            ctx.db().exec(QStringLiteral("RESET enable_bitmapscan"));
            return plan;
        }));
    }
    bool usesDeclaredIndex(const QStringList &plan) const override
    {
        static const QRegularExpression declared(QStringLiteral("Index Scan (Backward )?using \"?dx_"));
        return plan.join('\n').contains(declared);
    }
    bool scansWholeTable(const QStringList &plan) const override
    {
        return plan.join('\n').contains(QLatin1String("Seq Scan"));
    }
    bool sortsRows(const QStringList &plan) const override
    {
        const QString text = plan.join('\n');
        return text.contains(QLatin1String("Sort")) || text.contains(QLatin1String("ORDER, CURSOR AND LIMIT APPLIED AFTER READING"));
    }

    std::shared_ptr<qv::cloud::DocumentDatabase> reopenedDocuments() override
    {
        m_store->close();
        m_store = qv::cloud::postgres::PgStore::open(connection());
        await(m_store->ready());
        return m_store->adminDocumentDatabase();
    }

    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime() override
    {
        return m_store ? m_store->adminRealtimeDatabase() : nullptr;
    }
    QString location() const override { return connection(); }
    std::shared_ptr<qv::cloud::RealtimeDatabase> userRealtime() override
    {
        return m_store->realtimeDatabase([] { return QStringLiteral("a-session-token"); });
    }
    std::shared_ptr<qv::cloud::DocumentDatabase> userDocuments() override
    {
        return m_store->documentDatabase([] { return QStringLiteral("a-session-token"); });
    }

    // The test's own database, as a libpq connection string.
    QString connection() const { return m_cluster + QStringLiteral(" dbname=") + m_name; }
    const std::shared_ptr<qv::cloud::postgres::PgStore> &store() const { return m_store; }

private:
    void admin(const std::function<void(qv::cloud::postgres::PgConnection &)> &fn)
    {
        try {
            qv::cloud::postgres::PgConnection db;
            db.open(m_cluster + QStringLiteral(" dbname=postgres"));
            fn(db);
        } catch (const qv::Error &e) {
            ADD_FAILURE() << "test cluster: " << e.message.toStdString();
        }
    }

    QString m_cluster;
    QString m_name; // t_<pid>_<n>: digits and letters only, so it stands in SQL as it is
    std::shared_ptr<qv::cloud::postgres::PgStore> m_store;
};

inline std::unique_ptr<StoreBackend> openBackend(Backend b)
{
    if (b == Backend::Embedded)
        return std::make_unique<EmbeddedBackend>();
    return std::make_unique<PostgresBackend>();
}

} // namespace qvtest
