#pragma once

// One store of each back end, fresh for each test: the only place the contract tests of the cloud
// interfaces know which engine answers them.
// The embedded store is a new file in a temporary folder. The PostgreSQL store is a new database
// copied from the provisioned template of the test cluster that the ctest fixture started
// (scripts/pg_test_cluster.sh); its place is read from the file QV_PG_TEST_CLUSTER names, and the
// database is dropped after the test. Both are used with the store's own (administrator's) access.
// The remote back ends are a `quorvane-server` process (server_process.h) on a new embedded file, or
// on a new database of the test cluster that it reaches with the store service's own login
// (`<prefix>_server`), reached by the console's client signed in as an administrator of customer
// "b1" who is also a model editor: the service judges every request by the store's rules, so its
// tests use that customer's paths (treeRoot()).

#include "support/test_support.h"

#include <qv/cloud/document_database.h>
#include <qv/cloud/realtime_database.h>
#include <qv/cloud/embedded/document_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/postgres/pg_access_schema.h>
#include <qv/cloud/postgres/pg_auth.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_document_store.h>
#include <qv/cloud/postgres/pg_store.h>

#ifdef QV_SERVER_BIN
#include "cloud/server_process.h"

#include <qv/cloud/auth_session.h>
#include <qv/cloud/embedded/provisioning.h>
#include <qv/cloud/remote/remote_auth.h>
#include <qv/cloud/remote/remote_connection.h>
#include <qv/cloud/remote/remote_databases.h>
#endif

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace qvtest {

// Remote: the store service on an embedded file; RemotePostgres: the store service on PostgreSQL.
enum class Backend { Embedded, Postgres, Remote, RemotePostgres };

// Whether the back end is the store service's client.
inline bool throughService(Backend b)
{
    return b == Backend::Remote || b == Backend::RemotePostgres;
}

inline std::string backendName(Backend b)
{
    switch (b) {
    case Backend::Embedded:
        return "embedded";
    case Backend::Postgres:
        return "postgres";
    case Backend::Remote:
        return "remote";
    case Backend::RemotePostgres:
        return "remote_postgres";
    }
    return {};
}

inline Backend backendNamed(const QString &name)
{
    if (name == QLatin1String("postgres"))
        return Backend::Postgres;
    if (name == QLatin1String("remote"))
        return Backend::Remote;
    if (name == QLatin1String("remote_postgres"))
        return Backend::RemotePostgres;
    return Backend::Embedded;
}

// The store's engines, reached with the store's own access.
inline const auto kBothBackends = ::testing::Values(Backend::Embedded, Backend::Postgres);
// Those and the store service's client, in front of each of them.
inline const auto kAllBackends =
    ::testing::Values(Backend::Embedded, Backend::Postgres, Backend::Remote, Backend::RemotePostgres);

// Where a tree test keeps its nodes: anywhere with the store's own access; below customer b1,
// whose administrator the remote client is, through the service.
inline QString treeRoot(Backend b)
{
    return throughService(b) ? QStringLiteral("customer/b1/t") : QString();
}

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
    // Stores a body the store cannot read for the document, past its own checks, as a damaged file
    // or row would hold it; the document's index keys stay as they were.
    virtual void damageBody(const QString &collectionPath, const QString &id) = 0;
};

// What damageBody stores: no tagged JSON of a map.
inline const QString kDamagedBody = QStringLiteral("{not a body");

// A realtime tree client with the administrator's access on a connection of its own (the embedded
// store serves all of one process on one), holding what keeps it open.
struct OpenedTree
{
    std::shared_ptr<void> store;
    std::shared_ptr<qv::cloud::RealtimeDatabase> tree;
};

inline OpenedTree openRemoteTreeAt(const QString &location);

inline OpenedTree openRealtimeAt(Backend b, const QString &location)
{
    if (throughService(b))
        return openRemoteTreeAt(location);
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
    void damageBody(const QString &collectionPath, const QString &id) override
    {
        await(m_store->run<qv::Unit>([collectionPath, id](qv::cloud::embedded::StoreContext &ctx) {
            ctx.db()
                .prepare(QStringLiteral("UPDATE doc_rows SET body = ?1 WHERE id = ?2 AND coll = "
                                        "(SELECT id FROM doc_collections WHERE path = ?3)"))
                .bind(1, kDamagedBody)
                .bind(2, id)
                .bind(3, collectionPath)
                .exec();
            if (ctx.db().changes() != 1)
                throw qv::Error::of(QStringLiteral("no document %1/%2 to damage").arg(collectionPath, id));
            return qv::Unit{};
        }));
    }
    qv::cloud::embedded::EmbeddedStore &store() { return *m_store; }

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
    void damageBody(const QString &collectionPath, const QString &id) override
    {
        await(m_store->run<qv::Unit>([collectionPath, id](qv::cloud::postgres::PgContext &ctx) {
            const auto changed = ctx.db().exec(
                QStringLiteral("UPDATE qv.doc_rows SET body = $1 WHERE coll = $2 AND id = $3 RETURNING id"),
                {kDamagedBody, collectionPath, id});
            if (changed.rows() != 1)
                throw qv::Error::of(QStringLiteral("no document %1/%2 to damage").arg(collectionPath, id));
            return qv::Unit{};
        }));
    }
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

// Lets a role of the databases copied from the template (`qv_template_<suffix>`) log in on the cluster
// with the password, as the admin tool's set-role-password does (the same password every time, so
// tests side by side agree).
inline void enableTemplateLogin(const QString &suffix, const QString &password)
{
    qv::cloud::postgres::PgConnection db;
    db.open(testClusterConnection() + QStringLiteral(" dbname=postgres"));
    // Roles belong to the whole cluster, which the test programs share: two changes of one role at
    // once fail ("tuple concurrently updated"), so they take turns.
    db.transaction([&] {
        db.exec(QStringLiteral("SELECT pg_advisory_xact_lock(20261216)"));
        db.exec(QStringLiteral("ALTER ROLE qv_template_%1 LOGIN PASSWORD '%2'").arg(suffix, password));
    });
}

// The store service's login on the test cluster: the role `<prefix>_server` of the databases copied
// from the template.
inline const QString kServerTestPassword = QStringLiteral("server-test-password");

// The backend's database as the store service connects to it, its login allowed first.
inline QString serverConnection(const PostgresBackend &backend)
{
    static const bool enabled = [] {
        enableTemplateLogin(QStringLiteral("server"), kServerTestPassword);
        return true;
    }();
    Q_UNUSED(enabled);
    QString c = backend.connection();
    c.replace(QStringLiteral("user=postgres"), QStringLiteral("user=qv_template_server password=") + kServerTestPassword);
    return c;
}

// A new account of the customer on a PostgreSQL store, as the provisioning tool makes it, written
// with the owner's connection; its uid.
inline QString createPgUser(qv::cloud::postgres::PgConnection &owner, const QString &email, const QString &password,
                            const QString &name, qint64 type, const QString &customer)
{
    QString uid;
    owner.transaction([&] {
        uid = qv::cloud::postgres::createAccount(owner, email, password, name);
        for (const auto &[field, kind, value] : {std::tuple{"bid", 4, customer},
                                                std::tuple{"type", 2, QString::number(type)},
                                                std::tuple{"usrGp", 4, QStringLiteral("0;Obras")}}) {
            owner.exec(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ($1, NULL, $2, $3)"),
                       {QStringLiteral("usr/%1/%2").arg(uid, QLatin1String(field)), kind, value});
        }
    });
    return uid;
}

#ifdef QV_SERVER_BIN

// A console's client of a store service: a connection of its own and its clients.
struct RemoteClient
{
    std::shared_ptr<qv::cloud::remote::RemoteConnection> connection;
    std::shared_ptr<qv::cloud::remote::RemoteAuth> auth;
    std::shared_ptr<qv::cloud::DocumentDatabase> documents;
    std::shared_ptr<qv::cloud::RealtimeDatabase> tree;
};

// Connects as the app `app` would, its session kept in `sessionFolder`, and waits for the first
// attempt to connect to end (connected or not).
inline RemoteClient connectRemote(const QString &url, const QString &caFile, const QString &sessionFolder,
                                  const QString &app = QStringLiteral("contract"))
{
    qv::cloud::remote::ConnectionOptions options;
    options.url = url;
    options.caFile = caFile;
    options.app = app;
    RemoteClient c;
    c.connection = qv::cloud::remote::RemoteConnection::open(options);
    c.auth = qv::cloud::remote::RemoteAuth::create(c.connection, url, app, sessionFolder);
    c.documents = std::make_shared<qv::cloud::remote::RemoteDocumentDatabase>(c.connection);
    c.tree = std::make_shared<qv::cloud::remote::RemoteRealtimeDatabase>(c.connection);
    c.connection->start();
    await(c.connection->firstAttempt());
    return c;
}

// The administrator of customer b1 the remote back end's clients sign in as; a model editor too, so
// that the shared models can be written through the service.
inline const QString kRemoteAdminEmail = QStringLiteral("ana@b1.example.com");
inline const QString kRemoteAdminPassword = QStringLiteral("senha-da-ana");

// Customer b1 and its administrator in the store file.
inline void provisionRemoteStore(qv::cloud::embedded::EmbeddedStore &store)
{
    await(qv::cloud::embedded::provisioning::createCustomer(store, QStringLiteral("b1")));
    await(qv::cloud::embedded::provisioning::createUser(
        store, {kRemoteAdminEmail, kRemoteAdminPassword, QStringLiteral("b1"), QStringLiteral("Ana"), 0,
                QStringLiteral("0;Obras")}));
}

// The same in a PostgreSQL database, with the owner's access; its model editors.
inline void provisionRemoteStore(const PostgresBackend &db)
{
    try {
        qv::cloud::postgres::PgConnection owner;
        owner.open(db.connection());
        // The customer's parameters, as creating the customer writes them on the embedded store.
        owner.exec(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) "
                                  "VALUES ('customer/b1/info/evDisp', 'b1', 2, '0')"));
        createPgUser(owner, kRemoteAdminEmail, kRemoteAdminPassword, QStringLiteral("Ana"), 0, QStringLiteral("b1"));
        qv::cloud::postgres::setModelEditors(owner, {kRemoteAdminEmail});
    } catch (const qv::Error &e) {
        ADD_FAILURE() << "provisioning the served database: " << e.message.toStdString();
    }
}

class RemoteBackend : public StoreBackend
{
public:
    // `behind`: the store the service serves (Embedded or Postgres).
    explicit RemoteBackend(Backend behind = Backend::Embedded)
    {
        if (behind == Backend::Postgres) {
            auto db = std::make_unique<PostgresBackend>();
            if (!db->store())
                return;
            provisionRemoteStore(*db);
            m_server = std::make_unique<ServerProcess>(serverConnection(*db), QJsonObject{}, QJsonObject{},
                                                       sharedTestCertificates());
            m_store = std::move(db);
        } else {
            auto file = std::make_unique<EmbeddedBackend>();
            provisionRemoteStore(file->store());
            m_server = std::make_unique<ServerProcess>(
                file->location(), QJsonObject{},
                QJsonObject{{QStringLiteral("standardModelEditors"), QJsonArray{kRemoteAdminEmail}}},
                sharedTestCertificates());
            m_store = std::move(file);
        }
        if (m_server->url().isEmpty())
            return;
        connect();
    }
    ~RemoteBackend() override
    {
        m_client = {};
        m_server.reset();
        m_store.reset();
    }
    std::shared_ptr<qv::cloud::DocumentDatabase> documents() override { return m_client.documents; }
    // The plan of the store behind the service, read with the store's own access.
    QStringList explain(const qv::cloud::DocumentQuery &query) override { return m_store->explain(query); }
    bool usesDeclaredIndex(const QStringList &plan) const override { return m_store->usesDeclaredIndex(plan); }
    bool sortsRows(const QStringList &plan) const override { return m_store->sortsRows(plan); }
    bool scansWholeTable(const QStringList &plan) const override { return m_store->scansWholeTable(plan); }
    // A new connection, which takes up the session the last one saved.
    std::shared_ptr<qv::cloud::DocumentDatabase> reopenedDocuments() override
    {
        m_client = {};
        connect();
        return m_client.documents;
    }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime() override { return m_client.tree; }
    // The service has no access but a signed-in user's: the administrator's client is one.
    std::shared_ptr<qv::cloud::RealtimeDatabase> userRealtime() override { return m_client.tree; }
    std::shared_ptr<qv::cloud::DocumentDatabase> userDocuments() override { return m_client.documents; }
    // The service's address, its authority and the session's token, one to a line.
    QString location() const override
    {
        if (!m_server)
            return {};
        return QStringList{m_server->url(), m_server->caFile(), qv::cloud::SessionFile(sessions(), kApp).read()}.join('\n');
    }
    void damageBody(const QString &collectionPath, const QString &id) override { m_store->damageBody(collectionPath, id); }
    ServerProcess &server() { return *m_server; }

private:
    static constexpr const char *kApp = "contract";
    QString sessions() const { return m_sessions.path(); }
    void connect()
    {
        m_client = connectRemote(m_server->url(), m_server->caFile(), sessions(), QString::fromLatin1(kApp));
        if (!m_client.auth->currentUser())
            await(m_client.auth->signInWithEmailAndPassword(kRemoteAdminEmail, kRemoteAdminPassword));
    }

    // The store behind the service, with the store's own access.
    std::unique_ptr<StoreBackend> m_store;
    QTemporaryDir m_sessions;
    std::unique_ptr<ServerProcess> m_server;
    RemoteClient m_client;
};

// A second connection with the session of a remote back end's location.
inline OpenedTree openRemoteTreeAt(const QString &location)
{
    const QStringList parts = location.split('\n');
    if (parts.size() != 3) {
        ADD_FAILURE() << "not a remote back end's location: " << location.toStdString();
        return {};
    }
    qv::cloud::remote::ConnectionOptions options;
    options.url = parts.at(0);
    options.caFile = parts.at(1);
    options.app = QStringLiteral("contract");
    auto connection = qv::cloud::remote::RemoteConnection::open(options);
    const QString token = parts.at(2);
    connection->setSession([token] { return token; }, {}, {});
    connection->start();
    await(connection->firstAttempt());
    return {connection, std::make_shared<qv::cloud::remote::RemoteRealtimeDatabase>(connection)};
}

#else

inline OpenedTree openRemoteTreeAt(const QString &)
{
    ADD_FAILURE() << "this test program was built without the store service";
    return {};
}

#endif

// A text of `length` letters that the database server cannot compress (it compresses long index
// entries, so a repeated letter would fit where a varied text of the same length does not), the
// same for the same seed.
inline QString variedText(qsizetype length, quint32 seed)
{
    QString out;
    out.reserve(length);
    quint32 x = seed;
    for (qsizetype i = 0; i < length; ++i) {
        x = x * 1664525u + 1013904223u;
        out += QChar(char16_t(u'a' + (x >> 24) % 26));
    }
    return out;
}

inline std::unique_ptr<StoreBackend> openBackend(Backend b)
{
    switch (b) {
    case Backend::Embedded:
        return std::make_unique<EmbeddedBackend>();
    case Backend::Postgres:
        return std::make_unique<PostgresBackend>();
    case Backend::Remote:
    case Backend::RemotePostgres:
#ifdef QV_SERVER_BIN
        return std::make_unique<RemoteBackend>(b == Backend::Remote ? Backend::Embedded : Backend::Postgres);
#else
        break;
#endif
    }
    ADD_FAILURE() << "this test program was built without the store service";
    return std::make_unique<EmbeddedBackend>();
}

} // namespace qvtest
