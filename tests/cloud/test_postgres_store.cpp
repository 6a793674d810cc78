// The PostgreSQL back end's own parts: its connection's failures as the store's errors, provisioning
// of the schema, the roles it lays out, and concurrent writers on one server. What it answers like
// the embedded store is in the contract tests (test_document_contract.cpp).

#include "cloud/backend_fixture.h"
#include "cloud/document_queries.h"
#include "cloud/encoded_pages.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/failure_reasons.h>
#include <qv/cloud/document_semantics.h>
#include <qv/cloud/postgres/pg_keys.h>
#include <qv/cloud/postgres/pg_schema.h>

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include <libpq-fe.h>

using qv::RecordMap;
using qv::Value;
using qv::cloud::postgres::PgConnection;
using qv::cloud::postgres::PgParam;
using qv::cloud::postgres::PgContext;

namespace {

qv::Error openError(const QString &connection)
{
    PgConnection db;
    try {
        db.open(connection);
    } catch (const qv::Error &e) {
        return e;
    }
    ADD_FAILURE() << "connected to " << connection.toStdString();
    return {};
}

// What the round trips of batches of merges carried: their attempts (a BEGIN each) and, for each
// read of the merged rows, whether it locked them.
struct MergeRoundTrips
{
    int attempts = 0;
    QList<bool> lockingReads;
    void count(const QList<QByteArray> &statements)
    {
        for (const QByteArray &st : statements) {
            if (st.startsWith("BEGIN"))
                ++attempts;
            if (st.contains("d.ctid, d.xmin, d.body"))
                lockingReads << st.contains("FOR UPDATE");
        }
    }
};

// The documents m1 {a: 0}, m2 {b: 0} and m3 {c: 0} of the collection (a path ending in '/'), set.
void setThreeDocuments(qv::cloud::postgres::PgDocumentStore &docs, const QString &coll)
{
    using qv::cloud::BatchOperation;
    docs.commit({{BatchOperation::Kind::Set, coll + "m1", RecordMap{{"a", 0}}, false},
                 {BatchOperation::Kind::Set, coll + "m2", RecordMap{{"b", 0}}, false},
                 {BatchOperation::Kind::Set, coll + "m3", RecordMap{{"c", 0}}, false}});
}

class PostgresStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_backend = std::make_unique<qvtest::PostgresBackend>();
        ASSERT_TRUE(m_backend->documents());
        m_db.open(m_backend->connection());
    }
    void TearDown() override
    {
        m_db.close();
        m_backend.reset();
    }

    QString scalar(const QString &sql, const QList<PgParam> &params = {})
    {
        const auto r = m_db.exec(sql, params);
        return r.rows() ? r.text(0, 0) : QString();
    }
    QString databaseName() { return scalar(QStringLiteral("SELECT current_database()")); }
    // A store of its own on the test's database, ready.
    std::shared_ptr<qv::cloud::postgres::PgStore> readyStore()
    {
        auto store = qv::cloud::postgres::PgStore::open(m_backend->connection());
        qvtest::await(store->ready());
        return store;
    }

    std::unique_ptr<qvtest::PostgresBackend> m_backend;
    PgConnection m_db;
};

TEST(PostgresConnection, FailuresCarryTheStoresCodes)
{
    const QString cluster = qvtest::testClusterConnection();
    ASSERT_FALSE(cluster.isEmpty());
    QTemporaryDir nowhere;
    // No server listens in an empty folder.
    const qv::Error away = openError(QStringLiteral("host=%1 port=5999 user=postgres connect_timeout=5").arg(nowhere.path()));
    EXPECT_EQ(away.code, "unavailable");
    EXPECT_EQ(away.reason, qv::cloud::reasons::kUnreachable);

    const qv::Error unreadable = openError(QStringLiteral("host=/tmp port='5432"));
    EXPECT_EQ(unreadable.code, "invalid-argument");

    const qv::Error noDatabase = openError(cluster + QStringLiteral(" dbname=no_such_store"));
    EXPECT_EQ(noDatabase.code, "not-found");
}

TEST(PostgresConnection, WrongCredentialsAreRefused)
{
    const QString cluster = qvtest::testClusterConnection();
    ASSERT_FALSE(cluster.isEmpty());
    const QString role = QStringLiteral("r_%1").arg(QCoreApplication::applicationPid());
    {
        PgConnection admin;
        admin.open(cluster + QStringLiteral(" dbname=postgres"));
        admin.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
        admin.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'right-one'").arg(role));
    }
    const QString asRole = cluster.section(QStringLiteral(" user="), 0, 0) + QStringLiteral(" dbname=postgres user=") + role;
    const qv::Error wrong = openError(asRole + QStringLiteral(" password=wrong-one"));
    EXPECT_EQ(wrong.code, "permission-denied");
    EXPECT_TRUE(wrong.message.contains("credentials")) << wrong.message.toStdString();
    const qv::Error none = openError(asRole);
    EXPECT_EQ(none.code, "permission-denied");
    PgConnection right;
    right.open(asRole + QStringLiteral(" password=right-one"));
    EXPECT_TRUE(right.isOpen());
    right.close();
    PgConnection admin;
    admin.open(cluster + QStringLiteral(" dbname=postgres"));
    admin.exec(QStringLiteral("DROP ROLE %1").arg(role));
}

struct StateCase
{
    const char *name;
    const char *state;
    const char *code;
    QString reason;
};

class ServerStates : public ::testing::TestWithParam<StateCase>
{
};

// Each failure the server reports becomes the code (and reason) the embedded store gives the same
// failure, so the console shows the same sentence.
TEST_P(ServerStates, MapToTheStoresCodes)
{
    const qv::Error e = PgConnection::errorFor(GetParam().state, QStringLiteral("server text"), QStringLiteral("test"));
    EXPECT_EQ(e.code, GetParam().code);
    EXPECT_EQ(e.reason, GetParam().reason);
    EXPECT_TRUE(e.message.contains("server text"));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ServerStates,
    ::testing::Values(StateCase{"serialization", "40001", "unavailable", qv::cloud::reasons::kBusy},
                      StateCase{"deadlock", "40P01", "unavailable", qv::cloud::reasons::kBusy},
                      StateCase{"lock_wait", "55P03", "unavailable", qv::cloud::reasons::kBusy},
                      StateCase{"statement_timeout", "57014", "deadline-exceeded", QString()},
                      StateCase{"disk_full", "53100", "resource-exhausted", qv::cloud::reasons::kDiskFull},
                      StateCase{"connection_lost", "08006", "unavailable", qv::cloud::reasons::kUnreachable},
                      StateCase{"shutdown", "57P01", "unavailable", qv::cloud::reasons::kUnreachable},
                      StateCase{"privilege", "42501", "permission-denied", QString()},
                      StateCase{"read_only", "25006", "permission-denied", QString()},
                      StateCase{"credentials", "28P01", "permission-denied", QString()},
                      StateCase{"corrupted", "XX001", "data-loss", QString()},
                      StateCase{"other", "22012", "internal", QString()}),
    [](const auto &info) { return std::string(info.param.name); });

// A permission failure reads as the rules' refusal does, which the console recognises.
TEST(ServerStatesText, PrivilegeNamesTheRulesRefusal)
{
    const qv::Error e = PgConnection::errorFor("42501", QStringLiteral("permission denied for table doc_rows"), QStringLiteral("SELECT"));
    EXPECT_TRUE(e.message.contains(qv::cloud::kPermissionDeniedMessage)) << e.message.toStdString();
}

// Values reach the server as parameters: a text that would end a quoted literal is stored as it is.
TEST_F(PostgresStore, ValuesAreParametersNeverSqlText)
{
    const QString hostile = QStringLiteral("x'); DROP TABLE qv.doc_rows; --");
    auto docs = m_backend->documents();
    qvtest::await(docs->collection(QStringLiteral("customerData/b1/notes")).doc(QStringLiteral("n")).set(RecordMap{{"t", hostile}}, false));
    const auto got = qvtest::await(docs->collection(QStringLiteral("customerData/b1/notes")).whereEqualTo("t", hostile).get());
    ASSERT_EQ(got.docs.size(), 1);
    EXPECT_EQ(got.docs.first().data.value("t").toString(), hostile);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM qv.doc_rows")), "1");
}

// A server's warning to a session (a server that shuts down warns each session so before it cuts
// it) is not written to the process's standard error, where a tool's user would read it: it goes to
// the debug log category qv.store.notices, which prints it only when enabled.
// A read's statements each go to the server with the prelude ahead of them, in a transaction of
// their own: the prelude's settings hold for every statement and for nothing after, and a check
// deferred with no statement after it is still asked.
TEST_F(PostgresStore, EachStatementGoesWithItsPrelude)
{
    const QList<PgConnection::PreludeStatement> prelude{
        {QStringLiteral("SELECT set_config('qv.probe', $1, true)"), {QStringLiteral("set")}}};
    QStringList seen;
    QStringList transactions;
    m_db.withEachStatement(prelude, [&] {
        for (int i = 0; i < 2; ++i) {
            const auto r = m_db.exec(
                QStringLiteral("SELECT coalesce(current_setting('qv.probe', true), ''), pg_current_xact_id()::text"));
            seen << r.text(0, 0);
            transactions << r.text(0, 1);
        }
    });
    EXPECT_EQ(seen, (QStringList{QStringLiteral("set"), QStringLiteral("set")}));
    ASSERT_EQ(transactions.size(), 2);
    EXPECT_NE(transactions.at(0), transactions.at(1));
    EXPECT_EQ(m_db.exec(QStringLiteral("SELECT coalesce(current_setting('qv.probe', true), '')")).text(0, 0), QString());

    const auto failingCheck = [&] { m_db.defer(QStringLiteral("SELECT 1 / (length($1) - 3)"), {QStringLiteral("abc")}); };
    EXPECT_THROW(m_db.withEachStatement(prelude, failingCheck), qv::Error);
    // The connection serves the next statement as before.
    EXPECT_EQ(m_db.exec(QStringLiteral("SELECT 2")).text(0, 0), QStringLiteral("2"));
}

TEST_F(PostgresStore, TheServersNoticesGoToTheDebugLogNotToStandardError)
{
    static QStringList heard;
    heard.clear();
    const QtMessageHandler handlerBefore = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
        if (qstrcmp(context.category, "qv.store.notices") == 0)
            heard << text;
    });
    QTemporaryFile errors;
    ASSERT_TRUE(errors.open());
    std::fflush(stderr);
    const int stderrBefore = ::dup(2);
    ::dup2(errors.handle(), 2);
    QStringList heardWhileOff;
    for (const bool enabled : {false, true}) {
        QLoggingCategory::setFilterRules(enabled ? QStringLiteral("qv.store.notices.debug=true") : QString());
        m_db.exec(QStringLiteral("DO $$BEGIN RAISE WARNING 'aviso do servidor'; END$$"));
        if (!enabled)
            heardWhileOff = heard;
    }
    std::fflush(stderr);
    ::dup2(stderrBefore, 2);
    ::close(stderrBefore);
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(handlerBefore);

    EXPECT_FALSE(errors.readAll().contains("aviso do servidor"));
    EXPECT_TRUE(heardWhileOff.isEmpty()) << heardWhileOff.join(' ').toStdString();
    ASSERT_EQ(heard.size(), 1) << heard.join(' ').toStdString();
    EXPECT_TRUE(heard.first().contains(QLatin1String("WARNING:  aviso do servidor"))) << heard.first().toStdString();
}

// A provisioned database at this version is left as it is: provisioning again changes nothing.
TEST_F(PostgresStore, ProvisioningAnUpToDateDatabaseWritesNothing)
{
    const QString before = scalar(QStringLiteral("SELECT string_agg(key || xmin::text, ',' ORDER BY key) FROM qv.meta"));
    const QString indexes = scalar(QStringLiteral("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE schemaname = 'qv'"));
    qv::cloud::postgres::provision(m_db);
    qv::cloud::postgres::provision(m_db);
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(key || xmin::text, ',' ORDER BY key) FROM qv.meta")), before);
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE schemaname = 'qv'")),
              indexes);
    EXPECT_EQ(qv::cloud::postgres::schemaVersionOf(m_db), qv::cloud::postgres::kSchemaVersion);
}

// A database a newer build provisioned is refused, by provisioning and by the store, with nothing
// written.
TEST_F(PostgresStore, ANewerSchemaIsRefused)
{
    m_db.exec(QStringLiteral("UPDATE qv.meta SET value = $1 WHERE key = 'schema_version'"),
              {QString::number(qv::cloud::postgres::kSchemaVersion + 1)});
    const QString before = scalar(QStringLiteral("SELECT string_agg(key || xmin::text, ',' ORDER BY key) FROM qv.meta"));
    try {
        qv::cloud::postgres::provision(m_db);
        ADD_FAILURE() << "provisioned a newer schema";
    } catch (const qv::Error &e) {
        EXPECT_EQ(e.code, "failed-precondition");
        EXPECT_TRUE(e.message.contains("newer version")) << e.message.toStdString();
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(key || xmin::text, ',' ORDER BY key) FROM qv.meta")), before);
    auto store = qv::cloud::postgres::PgStore::open(m_backend->connection());
    const qv::Error e = qvtest::awaitError(store->ready());
    EXPECT_EQ(e.code, "failed-precondition");
    EXPECT_TRUE(e.message.contains("newer version")) << e.message.toStdString();
}

// An empty database is provisioned; one that holds another program's tables is refused untouched.
TEST_F(PostgresStore, ProvisionsOnlyAnEmptyDatabase)
{
    const QString cluster = qvtest::testClusterConnection();
    const QString name = databaseName() + QStringLiteral("_e");
    PgConnection admin;
    admin.open(cluster + QStringLiteral(" dbname=postgres"));
    admin.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
    {
        PgConnection fresh;
        fresh.open(cluster + QStringLiteral(" dbname=") + name);
        EXPECT_EQ(qv::cloud::postgres::schemaVersionOf(fresh), 0);
        qv::cloud::postgres::provision(fresh);
        EXPECT_EQ(qv::cloud::postgres::schemaVersionOf(fresh), qv::cloud::postgres::kSchemaVersion);
        EXPECT_EQ(qv::cloud::postgres::storedKeyLayout(fresh), qv::cloud::postgres::keyLayout());
        // The roles the console, the telemetry and the store service will use exist, without login;
        // the store service's is a member of the console's and the telemetry's and inherits neither.
        const auto roles = fresh.exec(QStringLiteral("SELECT string_agg(rolname || ':' || rolcanlogin::text, ',' ORDER BY "
                                                     "rolname) FROM pg_roles WHERE rolname LIKE $1"),
                                      {name + QStringLiteral("\\_%")});
        EXPECT_EQ(roles.text(0, 0),
                  QStringLiteral("%1_console:false,%1_entry:false,%1_server:false,%1_telemetry:false").arg(name));
        const auto server = fresh.exec(
            QStringLiteral("SELECT r.rolinherit::text || r.rolcreaterole::text || r.rolsuper::text || ' ' || "
                           "(SELECT string_agg(g.rolname, ',' ORDER BY g.rolname) FROM pg_auth_members m "
                           "JOIN pg_roles g ON g.oid = m.roleid WHERE m.member = r.oid) FROM pg_roles r WHERE r.rolname = $1"),
            {name + QStringLiteral("_server")});
        EXPECT_EQ(server.text(0, 0), QStringLiteral("falsefalsefalse %1_console,%1_telemetry").arg(name));
    }
    admin.exec(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(name));

    admin.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
    {
        PgConnection other;
        other.open(cluster + QStringLiteral(" dbname=") + name);
        other.exec(QStringLiteral("CREATE TABLE invoices (n integer)"));
        try {
            qv::cloud::postgres::provision(other);
            ADD_FAILURE() << "provisioned a database of another program";
        } catch (const qv::Error &e) {
            EXPECT_EQ(e.code, "failed-precondition");
            EXPECT_TRUE(e.message.contains("public.invoices")) << e.message.toStdString();
        }
        EXPECT_EQ(qv::cloud::postgres::schemaVersionOf(other), 0);
        EXPECT_TRUE(other.exec(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = 'qv'")).rows() == 0);
    }
    admin.exec(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(name));
    for (const char *suffix : {"_console", "_entry", "_telemetry", "_server"})
        admin.exec(QStringLiteral("DROP ROLE IF EXISTS %1%2").arg(name, QLatin1String(suffix)));
}

// A database whose rows hold the keys of another layout (an older build's declared indexes) is
// brought to this build's: every row gets its keys again, the indexes follow, and the queries that
// read them find every document.
TEST_F(PostgresStore, ProvisioningUpgradesAnOlderKeyLayout)
{
    auto docs = m_backend->documents();
    const QString log = QStringLiteral("customerData/b1/logData");
    for (int i = 0; i < 5; ++i)
        qvtest::await(docs->collection(log).doc(QStringLiteral("d%1").arg(i)).set(RecordMap{{"TL", "TS1"}, {"DT", 100 + i}}, false));
    // As an older build left it: a layout of one field, its rows keyed by it alone, no index of
    // the fields it did not declare.
    m_db.exec(QStringLiteral("UPDATE qv.meta SET value = 'DT' WHERE key = 'key_layout'"));
    m_db.exec(QStringLiteral("UPDATE qv.doc_rows SET keys = ARRAY[keys[1]]"));
    m_db.exec(QStringLiteral("DROP INDEX qv.\"dx_TL_DT\""));
    qv::cloud::postgres::provision(m_db);
    EXPECT_EQ(qv::cloud::postgres::storedKeyLayout(m_db), qv::cloud::postgres::keyLayout());
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE schemaname = 'qv' AND indexname = 'dx_TL_DT'")), "1");
    auto reopened = qv::cloud::postgres::PgStore::open(m_backend->connection());
    const auto got = qvtest::await(reopened->adminDocumentDatabase()
                                       ->collection(log)
                                       .whereEqualTo("TL", "TS1")
                                       .where("DT", qv::cloud::FieldFilter::Op::GreaterOrEqual, 102)
                                       .orderBy("DT", true)
                                       .get());
    QStringList ids;
    for (const auto &d : got.docs)
        ids << d.id;
    EXPECT_EQ(ids, (QStringList{"d4", "d3", "d2"}));
}

// The log's records carry a machine's model, a field the maintenance plans' indexes name: those
// indexes hold the plans' rows and none of the log's, and still serve the plans' queries. A
// database of version 10, whose indexes held every group's rows, has them built again by its
// owner's provisioning.
TEST_F(PostgresStore, DeclaredIndexesHoldOnlyTheRowsOfTheirGroups)
{
    auto docs = m_backend->documents();
    const QString log = QStringLiteral("customerData/b1/logData");
    const QString plans = QStringLiteral("customerData/b1/modelPrevHeader");
    QList<qv::cloud::BatchOperation> records;
    for (int i = 0; i < 3000; ++i)
        records.append({qv::cloud::BatchOperation::Kind::Set, log + QStringLiteral("/r%1").arg(i, 5, 10, QLatin1Char('0')),
                        RecordMap{{"TL", "TS1"}, {"DT", i}, {"modelEqui", QStringLiteral("model-%1").arg(i % 7)}}, false});
    qvtest::await(docs->commit(records));
    for (int i = 0; i < 3; ++i)
        qvtest::await(docs->collection(plans).doc(QStringLiteral("p%1").arg(i)).set(
            RecordMap{{"modelEqui", QStringLiteral("model-%1").arg(i)}, {"keyRef", i}}, false));

    const QString indexPages = QStringLiteral("SELECT pg_relation_size('qv.\"dx_modelEqui\"') / current_setting('block_size')::int");
    const auto checkIndexes = [&](const char *when) {
        SCOPED_TRACE(when);
        // The metapage and one leaf: three plans' rows.
        EXPECT_LE(scalar(indexPages).toInt(), 2);
        const auto plan = m_backend->explain(
            docs->collection(plans).whereEqualTo("modelEqui", "model-1").query());
        EXPECT_TRUE(m_backend->usesDeclaredIndex(plan)) << plan.join('\n').toStdString();
        const auto found = qvtest::await(docs->collection(plans).whereEqualTo("modelEqui", "model-1").get());
        ASSERT_EQ(found.docs.size(), 1);
        EXPECT_EQ(found.docs.first().id, QStringLiteral("p1"));
        // The log's own indexes still serve its queries, and a filter on the model still finds its records.
        const auto day = docs->collection(log).whereEqualTo("TL", "TS1").where("DT", qv::cloud::FieldFilter::Op::GreaterOrEqual, 2990).orderBy("DT");
        EXPECT_TRUE(m_backend->usesDeclaredIndex(m_backend->explain(day.query())));
        EXPECT_EQ(qvtest::await(day.get()).docs.size(), 10);
        EXPECT_EQ(qvtest::await(docs->collection(log).whereEqualTo("modelEqui", "model-3").get()).docs.size(), 429);
    };
    checkIndexes("as provisioned");

    // As version 10 built it: the index of every row that has the field.
    const QString model = QStringLiteral("keys[%1]").arg(qv::cloud::postgres::storedKeyLayout(m_db).indexOf("modelEqui") + 1);
    m_db.exec(QStringLiteral("DROP INDEX qv.\"dx_modelEqui\""));
    m_db.exec(QStringLiteral("CREATE INDEX \"dx_modelEqui\" ON qv.doc_rows (coll_key, (key_starts[%1]), id_key) WHERE "
                             "keys[%1] IS NOT NULL").arg(model.mid(5, model.size() - 6)));
    m_db.exec(QStringLiteral("UPDATE qv.meta SET value = '10' WHERE key = 'schema_version'"));
    ASSERT_GT(scalar(indexPages).toInt(), 2);
    qv::cloud::postgres::provision(m_db);
    EXPECT_EQ(qv::cloud::postgres::schemaVersionOf(m_db), qv::cloud::postgres::kSchemaVersion);
    checkIndexes("after the upgrade");
}

// ANALYZE keeps no statistics of the documents' bodies and arrays of keys, which no plan reads: the
// statistics of the index expressions and of the path columns, which the plans do read, are kept,
// and the queries of a module's day and of a map's box still go through their indexes. A database
// of version 12, which kept them all, is brought to this by its owner's provisioning.
TEST_F(PostgresStore, AnalyzeKeepsNoStatisticsOfWholeBodiesAndKeys)
{
    m_db.exec(QStringLiteral("ALTER TABLE qv.doc_rows ALTER COLUMN body SET STATISTICS -1, ALTER COLUMN keys SET "
                             "STATISTICS -1, ALTER COLUMN key_starts SET STATISTICS -1"));
    m_db.exec(QStringLiteral("UPDATE qv.meta SET value = '12' WHERE key = 'schema_version'"));
    qv::cloud::postgres::provision(m_db);
    EXPECT_EQ(qv::cloud::postgres::schemaVersionOf(m_db), qv::cloud::postgres::kSchemaVersion);
    const QString targets = QStringLiteral(
        "SELECT string_agg(attname || '=' || attstattarget, ',' ORDER BY attname) FROM pg_attribute WHERE attrelid = "
        "'qv.doc_rows'::regclass AND attname IN ('body', 'keys', 'key_starts', 'coll', 'id_key')");
    EXPECT_EQ(scalar(targets), "body=0,coll=-1,id_key=-1,key_starts=0,keys=0");

    auto docs = m_backend->documents();
    const QString log = QStringLiteral("customerData/b1/logData");
    QList<qv::cloud::BatchOperation> records;
    for (int i = 0; i < 6000; ++i) {
        const int module = i % 20;
        const int step = i / 20;
        records.append({qv::cloud::BatchOperation::Kind::Set, log + QStringLiteral("/r%1").arg(i, 5, 10, QLatin1Char('0')),
                        RecordMap{{"TL", QStringLiteral("TS%1").arg(module)},
                                  {"DT", 1000 + step},
                                  {"lat", -23.0 + module * 0.01 + step * 0.0001},
                                  {"lon", -46.0 - module * 0.01 - step * 0.0001},
                                  {"note", qvtest::variedText(200, i)}},
                        false});
    }
    qvtest::await(docs->commit(records));
    m_db.exec(QStringLiteral("ANALYZE qv.doc_rows"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_stats WHERE schemaname = 'qv' AND tablename = 'doc_rows' "
                                    "AND attname IN ('body', 'keys', 'key_starts')")),
              "0");
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_stats WHERE schemaname = 'qv' AND tablename = 'doc_rows' "
                                    "AND attname IN ('coll', 'coll_key', 'id_key')")),
              "3");
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_stats WHERE schemaname = 'qv' AND tablename = 'dx_TL_DT'")), "2");

    const auto day = docs->collection(log)
                         .whereEqualTo("TL", "TS7")
                         .where("DT", qv::cloud::FieldFilter::Op::GreaterOrEqual, 1100)
                         .where("DT", qv::cloud::FieldFilter::Op::LessOrEqual, 1150)
                         .orderBy("DT");
    const QStringList dayPlan = m_backend->explain(day.query());
    EXPECT_TRUE(m_backend->usesDeclaredIndex(dayPlan)) << dayPlan.join('\n').toStdString();
    EXPECT_EQ(qvtest::await(day.get()).docs.size(), 51);
    const auto box = qvtest::inBox(docs->collection(log), -46.0105, -46.0095, -22.9905, -22.9895);
    const QStringList boxPlan = m_backend->explain(box.query());
    EXPECT_TRUE(m_backend->usesDeclaredIndex(boxPlan)) << boxPlan.join('\n').toStdString();
    EXPECT_FALSE(qvtest::await(box.get()).docs.isEmpty());
}

// A database of version 11 has no check of a merge's update: its owner's provisioning adds it, with
// the rights of the roles that write, and the merges of a store then write through it.
TEST_F(PostgresStore, ProvisioningVersion11AddsTheCheckOfMerges)
{
    m_db.exec(QStringLiteral("DROP FUNCTION qv.require_updated(bigint, bigint)"));
    m_db.exec(QStringLiteral("UPDATE qv.meta SET value = '11' WHERE key = 'schema_version'"));
    const qv::Error refused = qvtest::awaitError(qv::cloud::postgres::PgStore::open(m_backend->connection())->ready());
    EXPECT_EQ(refused.code, "failed-precondition");
    qv::cloud::postgres::provision(m_db);
    EXPECT_EQ(qv::cloud::postgres::schemaVersionOf(m_db), qv::cloud::postgres::kSchemaVersion);
    const QString prefix = qv::cloud::postgres::rolePrefix(m_db);
    for (const char *role : {"_console", "_telemetry"}) {
        EXPECT_EQ(scalar(QStringLiteral("SELECT has_function_privilege($1, 'qv.require_updated(bigint, bigint)', 'EXECUTE')"),
                         {prefix + QLatin1String(role)}),
                  "t")
            << role;
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT has_function_privilege('public', 'qv.require_updated(bigint, bigint)', 'EXECUTE')")),
              "f");
    auto docs = readyStore()->adminDocumentDatabase();
    const QString coll = QStringLiteral("customerData/b1/maintLast/");
    for (const bool merge : {false, true}) {
        qvtest::await(docs->commit({{qv::cloud::BatchOperation::Kind::Set, coll + "u1", RecordMap{{merge ? "b" : "a", 1}}, merge},
                                    {qv::cloud::BatchOperation::Kind::Set, coll + "u2", RecordMap{{merge ? "b" : "a", 2}}, merge}}));
    }
    EXPECT_EQ(qvtest::await(docs->doc(coll + "u2").get()).data, (RecordMap{{"a", 2}, {"b", 2}}));
}

// A database laid out before version 7, whose keys and indexes held whole paths and whole indexed
// values, is brought to this version's by its owner: the whole-value keys and indexes give way to
// ones on the values' beginnings, and a long path or indexed value is then kept.
TEST_F(PostgresStore, ProvisioningAnEarlierVersionIndexesTheBeginningsOfLongValues)
{
    const QStringList layout = qv::cloud::postgres::keyLayout();
    const QString tl = QStringLiteral("keys[%1]").arg(layout.indexOf("TL") + 1);
    const QString dt = QStringLiteral("keys[%1]").arg(layout.indexOf("DT") + 1);
    m_db.exec(QStringLiteral("DROP INDEX qv.doc_rows_path"));
    m_db.exec(QStringLiteral("DROP INDEX qv.\"dx_TL_DT\""));
    m_db.exec(QStringLiteral("ALTER TABLE qv.doc_rows DROP COLUMN coll_key, DROP COLUMN id_key, DROP COLUMN row_hash, "
                             "DROP COLUMN key_starts CASCADE"));
    m_db.exec(QStringLiteral("ALTER TABLE qv.doc_rows ADD PRIMARY KEY (coll, id)"));
    m_db.exec(QStringLiteral("DROP INDEX qv.tree_nodes_path"));
    m_db.exec(QStringLiteral("DROP INDEX qv.tree_nodes_whole_path"));
    m_db.exec(QStringLiteral("ALTER TABLE qv.tree_nodes DROP COLUMN path_key, DROP COLUMN path_hash"));
    m_db.exec(QStringLiteral("ALTER TABLE qv.tree_nodes ADD PRIMARY KEY (path)"));
    m_db.exec(QStringLiteral("DROP INDEX qv.changes_path"));
    m_db.exec(QStringLiteral("ALTER TABLE qv.changes ADD UNIQUE (xact, kind, path)"));
    m_db.exec(QStringLiteral("CREATE INDEX \"dx_TL_DT\" ON qv.doc_rows (coll, (%1), (%2), id) WHERE %1 IS NOT NULL AND %2 "
                             "IS NOT NULL")
                  .arg(tl, dt));
    m_db.exec(QStringLiteral("UPDATE qv.meta SET value = '6' WHERE key = 'schema_version'"));

    qv::cloud::postgres::provision(m_db);
    EXPECT_EQ(qv::cloud::postgres::schemaVersionOf(m_db), qv::cloud::postgres::kSchemaVersion);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_constraint WHERE conname IN ('doc_rows_pkey', "
                                    "'tree_nodes_pkey', 'changes_xact_kind_path_key')")),
              "0");
    EXPECT_TRUE(scalar(QStringLiteral("SELECT indexdef FROM pg_indexes WHERE indexname = 'dx_TL_DT'")).contains("key_starts["));

    auto store = qv::cloud::postgres::PgStore::open(m_backend->connection());
    auto docs = store->adminDocumentDatabase();
    const QString module = qvtest::variedText(4000, 3);
    const QString log = QStringLiteral("customerData/b1/logData");
    qvtest::await(docs->collection(log).doc(qvtest::variedText(3000, 4)).set(RecordMap{{"TL", module}, {"DT", 1}}, false));
    const auto found = qvtest::await(docs->collection(log).whereEqualTo("TL", module).orderBy("DT").get());
    ASSERT_EQ(found.docs.size(), 1);
    EXPECT_EQ(found.docs.first().id, qvtest::variedText(3000, 4));
    const QString deep = QStringLiteral("long/") + qvtest::variedText(700, 5) + QLatin1Char('/') + qvtest::variedText(700, 6)
                         + QLatin1Char('/') + qvtest::variedText(700, 7) + QLatin1Char('/') + qvtest::variedText(700, 8);
    qvtest::await(store->adminRealtimeDatabase()->ref(deep).set(1));
    EXPECT_EQ(qvtest::await(store->adminRealtimeDatabase()->ref(deep).get()).value, Value(1));
}

// A database an older build provisioned is refused to the consoles until its owner provisions it
// again, which lays out this build's rules (the telemetry role's reading of its customers' fences
// and the functions' search paths among them), takes back the grants this build does not give,
// and marks it with this version.
TEST_F(PostgresStore, ProvisioningAnOlderVersionLaysOutTodaysRules)
{
    m_db.exec(QStringLiteral("UPDATE qv.meta SET value = $1 WHERE key = 'schema_version'"),
              {QString::number(qv::cloud::postgres::kSchemaVersion - 1)});
    m_db.exec(QStringLiteral("DROP POLICY telemetry_fences ON qv.doc_rows"));
    // A grant an earlier build gave and this one does not: a lookup that names a user.
    const QString console = qv::cloud::postgres::rolePrefix(m_db) + QStringLiteral("_console");
    const QString mayAsk = QStringLiteral("SELECT has_function_privilege('%1', 'qv.account_administrative(text)', "
                                          "'EXECUTE')")
                               .arg(console);
    m_db.exec(QStringLiteral("GRANT EXECUTE ON FUNCTION qv.account_administrative(text) TO %1").arg(console));
    EXPECT_EQ(scalar(mayAsk), "t");
    // As an earlier build made it: a search path that leaves the caller's temporary schema out.
    m_db.exec(QStringLiteral("ALTER FUNCTION qv.session_uid() SET search_path = pg_catalog, qv"));
    const QString searchPath = QStringLiteral(
        "SELECT array_to_string(proconfig, ' ') FROM pg_proc WHERE oid = 'qv.session_uid()'::regprocedure");
    // As version 13 made them: the claim of a write id planned its statements for each call's values.
    m_db.exec(QStringLiteral("ALTER FUNCTION qv.claim_write_id(text, smallint, bigint) RESET plan_cache_mode"));
    m_db.exec(QStringLiteral("ALTER FUNCTION qv.settle_write_id(text, text) RESET plan_cache_mode"));
    const QString writeIdPlans = QStringLiteral(
        "SELECT string_agg(p.proname || ':' || c, ',' ORDER BY p.proname) FROM pg_proc p, unnest(p.proconfig) AS c "
        "WHERE p.pronamespace = 'qv'::regnamespace AND p.proname IN ('claim_write_id', 'settle_write_id') "
        "AND c LIKE 'plan\\_cache\\_mode=%'");
    EXPECT_EQ(scalar(writeIdPlans), QString());

    {
        auto store = qv::cloud::postgres::PgStore::open(m_backend->connection());
        const qv::Error refused = qvtest::awaitError(
            store->adminDocumentDatabase()->collection(QStringLiteral("customerData/b1/notes")).get());
        EXPECT_EQ(refused.code, "failed-precondition") << refused.message.toStdString();
        EXPECT_TRUE(refused.message.contains(QLatin1String("older version"))) << refused.message.toStdString();
    }
    qv::cloud::postgres::provision(m_db);
    EXPECT_EQ(qv::cloud::postgres::schemaVersionOf(m_db), qv::cloud::postgres::kSchemaVersion);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_policies WHERE schemaname = 'qv' AND policyname = 'telemetry_fences'")),
              "1");
    EXPECT_EQ(scalar(mayAsk), "f");
    EXPECT_EQ(scalar(searchPath), QStringLiteral("search_path=pg_catalog, qv, pg_temp"));
    EXPECT_EQ(scalar(writeIdPlans), QStringLiteral("claim_write_id:plan_cache_mode=force_generic_plan,"
                                                   "settle_write_id:plan_cache_mode=force_generic_plan"));
}

// Version 8 computed the generated key columns by functions the server runs for each row; the
// owner's provisioning replaces them by expressions of the same results, which the rows written
// before keep, and leaves room in the pages of documents for updates that keep the keys.
TEST_F(PostgresStore, ProvisioningVersion8KeepsTheKeysOfItsRows)
{
    m_db.exec(QStringLiteral("CREATE OR REPLACE FUNCTION qv.text_hash(t text) RETURNS bytea LANGUAGE sql IMMUTABLE "
                             "PARALLEL SAFE STRICT SET search_path = pg_catalog, qv, pg_temp "
                             "AS $$ SELECT pg_catalog.sha256(pg_catalog.convert_to(t, 'UTF8')) $$"));
    m_db.exec(QStringLiteral("CREATE OR REPLACE FUNCTION qv.key_starts(keys bytea[]) RETURNS bytea[] LANGUAGE sql "
                             "IMMUTABLE PARALLEL SAFE SET search_path = pg_catalog, qv, pg_temp AS $$ SELECT "
                             "coalesce(array_agg(substr(k, 1, 256) ORDER BY n), '{}') FROM unnest(keys) WITH "
                             "ORDINALITY AS u(k, n) $$"));
    m_db.exec(QStringLiteral("ALTER TABLE qv.doc_rows RESET (fillfactor)"));
    m_db.exec(QStringLiteral("UPDATE qv.meta SET value = '8' WHERE key = 'schema_version'"));
    // Rows of version 8: a long indexed value (its key cut in the index), a short one, a document
    // without the fields, and a tree node with a long path.
    auto docs = m_backend->documents();
    const QString log = QStringLiteral("customerData/b1/logData");
    const QString module = qvtest::variedText(3000, 9);
    qvtest::await(docs->collection(log).doc(QStringLiteral("long")).set(RecordMap{{"TL", module}, {"DT", 1}}, false));
    qvtest::await(docs->collection(log).doc(QStringLiteral("short")).set(RecordMap{{"TL", "TS1"}, {"DT", 2}}, false));
    qvtest::await(docs->collection(QStringLiteral("customerData/b1/notes")).doc(QStringLiteral("n")).set(RecordMap{{"t", 1}}, false));
    qvtest::await(docs->collection(QStringLiteral("customerData/b1/notes"))
                      .doc(QStringLiteral("a\\b\\\\000 Pátio 🚀"))
                      .set(RecordMap{{"t", 2}}, false));
    const QString deep = QStringLiteral("long/") + qvtest::variedText(900, 10);
    qvtest::await(m_backend->realtime()->ref(deep).set(1));
    const QString stored = QStringLiteral(
        "SELECT string_agg(id || ':' || encode(row_hash, 'hex') || ':' || key_starts::text, ',' ORDER BY id) FROM qv.doc_rows");
    const QString before = scalar(stored);
    const QString nodes = QStringLiteral("SELECT string_agg(encode(path_hash, 'hex'), ',' ORDER BY path) FROM qv.tree_nodes");
    const QString nodesBefore = scalar(nodes);
    ASSERT_TRUE(before.contains(QLatin1String("long:")));

    qv::cloud::postgres::provision(m_db);
    EXPECT_EQ(qv::cloud::postgres::schemaVersionOf(m_db), qv::cloud::postgres::kSchemaVersion);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_proc WHERE pronamespace = 'qv'::regnamespace AND proname "
                                    "IN ('text_hash', 'key_starts') AND proconfig IS NULL")),
              "2");
    EXPECT_EQ(scalar(QStringLiteral("SELECT array_to_string(reloptions, ',') FROM pg_class WHERE oid = 'qv.doc_rows'::regclass")),
              "fillfactor=70");
    // What the columns hold is what the new expressions give, row by row, as it was.
    EXPECT_EQ(scalar(stored), before);
    EXPECT_EQ(scalar(nodes), nodesBefore);
    m_db.exec(QStringLiteral("UPDATE qv.doc_rows SET keys = keys"));
    m_db.exec(QStringLiteral("UPDATE qv.tree_nodes SET value = value"));
    EXPECT_EQ(scalar(stored), before);
    EXPECT_EQ(scalar(nodes), nodesBefore);

    auto store = qv::cloud::postgres::PgStore::open(m_backend->connection());
    auto admin = store->adminDocumentDatabase();
    const auto found = qvtest::await(admin->collection(log).whereEqualTo("TL", module).orderBy("DT").get());
    ASSERT_EQ(found.docs.size(), 1);
    EXPECT_EQ(found.docs.first().id, QStringLiteral("long"));
    qvtest::await(admin->collection(log).doc(QStringLiteral("long")).set(RecordMap{{"site", "Pátio"}}, true));
    EXPECT_EQ(qvtest::await(admin->collection(log).whereEqualTo("TL", module).get()).docs.size(), 1);
    EXPECT_EQ(qvtest::await(store->adminRealtimeDatabase()->ref(deep).get()).value, Value(1));
}

// Version 9 stated the document rules as SQL functions, planned again at every statement that
// called them; the owner's provisioning states them in PL/pgSQL, and they answer as before for
// every kind of path and session.
TEST_F(PostgresStore, ProvisioningVersion9KeepsTheAnswersOfTheDocumentRules)
{
    m_db.exec(QStringLiteral(
        "CREATE OR REPLACE FUNCTION qv.document_read_rule(segments text[], uid text, customer text) RETURNS boolean "
        "LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$ SELECT CASE "
        "WHEN uid IS NULL OR COALESCE(cardinality(segments), 0) < 3 THEN false "
        "WHEN segments[1] = 'customerData' THEN COALESCE(segments[2] = customer, false) "
        "ELSE COALESCE(segments[1] = 'pubData' AND segments[2] = 'model', false) END $$"));
    m_db.exec(QStringLiteral(
        "CREATE OR REPLACE FUNCTION qv.document_write_rule(segments text[], uid text, customer text, administrative "
        "boolean, model_editor boolean) RETURNS boolean LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, pg_temp "
        "AS $$ SELECT qv.document_read_rule(segments, uid, customer) AND CASE WHEN segments[1] = 'customerData' THEN "
        "COALESCE(administrative, false) OR (cardinality(segments) = 4 AND segments[3] IN ('hourmHist', 'maintLast', "
        "'maintHist')) ELSE COALESCE(model_editor, false) END $$"));
    m_db.exec(QStringLiteral("UPDATE qv.meta SET value = '9' WHERE key = 'schema_version'"));
    // Every path kind the rules tell apart, against every session they tell apart, NULLs included.
    const QString answers = QStringLiteral(
        "SELECT string_agg(coalesce(qv.document_read_rule(p, u, c)::text, 'null') || '/' "
        "|| coalesce(qv.document_write_rule(p, u, c, a, e)::text, 'null'), ',' ORDER BY pn, un, cn, an, en) "
        "FROM unnest(ARRAY['customerData/b1/logData/x', 'customerData/b1/hourmHist/x', "
        "'customerData/b1/hourmHist/x/y/z', 'customerData/b2/maintLast/x', 'customerData/b1', 'customerData', "
        "'pubData/model/x/y', 'pubData/other/x/y', 'other/b1/x/y', NULL]) WITH ORDINALITY AS ps(path, pn) "
        "CROSS JOIN LATERAL (SELECT string_to_array(ps.path, '/') AS p) AS q "
        "CROSS JOIN unnest(ARRAY['u1', NULL]) WITH ORDINALITY AS us(u, un) "
        "CROSS JOIN unnest(ARRAY['b1', 'b2', NULL]) WITH ORDINALITY AS cs(c, cn) "
        "CROSS JOIN unnest(ARRAY[true, false, NULL]) WITH ORDINALITY AS ad(a, an) "
        "CROSS JOIN unnest(ARRAY[true, false, NULL]) WITH ORDINALITY AS ed(e, en)");
    const QString before = scalar(answers);
    ASSERT_TRUE(before.contains(QLatin1String("true/true")) && before.contains(QLatin1String("true/false")));

    qv::cloud::postgres::provision(m_db);
    EXPECT_EQ(qv::cloud::postgres::schemaVersionOf(m_db), qv::cloud::postgres::kSchemaVersion);
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(l.lanname || ':' || array_to_string(p.proconfig, ';'), ',') "
                                    "FROM pg_proc p JOIN pg_language l ON l.oid = p.prolang WHERE p.pronamespace = "
                                    "'qv'::regnamespace AND p.proname IN ('document_read_rule', 'document_write_rule')")),
              "plpgsql:search_path=pg_catalog, pg_temp,plpgsql:search_path=pg_catalog, pg_temp");
    EXPECT_EQ(scalar(answers), before);
}

// The console's role holds no row until the policies that follow a signed-in session grant it
// some: a login role that has only the console role's privileges reads nothing and writes nothing.
TEST_F(PostgresStore, TheConsoleRoleIsRefusedEveryRowWithoutPolicies)
{
    auto docs = m_backend->documents();
    qvtest::await(docs->collection(QStringLiteral("customerData/b1/notes")).doc(QStringLiteral("n")).set(RecordMap{{"t", 1}}, false));
    const QString db = databaseName();
    const QString roles = qv::cloud::postgres::rolePrefix(m_db);
    ASSERT_FALSE(roles.isEmpty());
    const QString login = db + QStringLiteral("_probe");
    m_db.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'probe-pass' IN ROLE %2_console").arg(login, roles));
    {
        PgConnection probe;
        probe.open(qvtest::testClusterConnection().section(QStringLiteral(" user="), 0, 0)
                   + QStringLiteral(" dbname=%1 user=%2 password=probe-pass").arg(db, login));
        probe.exec(QStringLiteral("SET ROLE %1_console").arg(roles));
        EXPECT_EQ(probe.exec(QStringLiteral("SELECT count(*) FROM qv.doc_rows")).text(0, 0), "0");
        EXPECT_EQ(probe.exec(QStringLiteral("SELECT value FROM qv.meta WHERE key = 'schema_version'")).text(0, 0),
                  QString::number(qv::cloud::postgres::kSchemaVersion));
        try {
            probe.exec(QStringLiteral("INSERT INTO qv.doc_rows (coll, id, root, grp, body, keys) VALUES "
                                      "('customerData/b1/notes', 'x', 'customerData', 'notes', '{}', '{}')"));
            ADD_FAILURE() << "the console role wrote a row";
        } catch (const qv::Error &e) {
            EXPECT_EQ(e.code, "permission-denied") << e.message.toStdString();
        }
        try {
            probe.exec(QStringLiteral("CREATE TABLE qv.mine (n integer)"));
            ADD_FAILURE() << "the console role created a table";
        } catch (const qv::Error &e) {
            EXPECT_EQ(e.code, "permission-denied") << e.message.toStdString();
        }
    }
    m_db.exec(QStringLiteral("DROP OWNED BY %1").arg(login));
    m_db.exec(QStringLiteral("DROP ROLE %1").arg(login));
}

// Merges of the same documents from two connections at once, a document a commit and several in
// one commit (in opposite orders), the first ones creating them: the later of two that met runs
// again from the body the earlier left, so every field of every merge is kept.
TEST_F(PostgresStore, ConcurrentMergesOfOneDocumentKeepEveryField)
{
    auto first = readyStore();
    auto second = readyStore();
    constexpr int kEach = 40;
    for (const int documents : {1, 3}) {
        SCOPED_TRACE(documents);
        QStringList paths;
        for (int d = 0; d < documents; ++d)
            paths << QStringLiteral("customerData/b1/maintLast/eq%1_%2").arg(documents).arg(d);
        QList<qv::VoidFuture> writes;
        for (int i = 0; i < kEach; ++i) {
            for (const auto &[store, name] : {std::pair{first, "a"}, std::pair{second, "b"}}) {
                auto docs = store->adminDocumentDatabase();
                auto batch = docs->batch();
                for (int d = 0; d < documents; ++d) {
                    const QString &path = paths.at(name[0] == 'a' ? d : documents - 1 - d);
                    batch.set(docs->doc(path), RecordMap{{QStringLiteral("%1%2").arg(QLatin1String(name)).arg(i), i}});
                }
                writes << batch.commit();
            }
        }
        for (const auto &w : std::as_const(writes))
            qvtest::await(w);
        for (const QString &path : std::as_const(paths))
            EXPECT_EQ(qvtest::await(m_backend->documents()->doc(path).get()).data.size(), 2 * kEach);
    }
}

// Chains of batches from two connections at once, each batch merging into the same documents (in
// opposite orders on the two, some batches naming one document twice): each batch starts from what
// the batch before it on its connection, and the other connection's, committed, so every field of
// every merge is kept.
TEST_F(PostgresStore, ConcurrentChainsOfMergesKeepEveryField)
{
    auto first = readyStore();
    auto second = readyStore();
    constexpr int kBatches = 40;
    constexpr int kDocuments = 3;
    QStringList paths;
    for (int d = 0; d < kDocuments; ++d)
        paths << QStringLiteral("customerData/b1/maintLast/chained%1").arg(d);
    QList<qv::VoidFuture> chains;
    for (const auto &[store, name] : {std::pair{first, QStringLiteral("a")}, std::pair{second, QStringLiteral("b")}}) {
        QList<QList<qv::cloud::BatchOperation>> batches;
        for (int i = 0; i < kBatches; ++i) {
            QList<qv::cloud::BatchOperation> ops;
            for (int d = 0; d < kDocuments; ++d) {
                const int doc = name == QLatin1String("a") ? d : kDocuments - 1 - d;
                ops.append({qv::cloud::BatchOperation::Kind::Set, paths.at(doc),
                            RecordMap{{QStringLiteral("%1%2_%3").arg(name).arg(i).arg(doc), i}}, true});
            }
            if (i % 4 == 0)
                ops.append({qv::cloud::BatchOperation::Kind::Set, paths.first(), RecordMap{{name + QStringLiteral("%1_again").arg(i), i}}, true});
            batches << ops;
        }
        chains << store->adminDocumentDatabase()->commitInOrder(batches, {});
    }
    for (const auto &c : std::as_const(chains))
        qvtest::await(c);
    for (int d = 0; d < kDocuments; ++d) {
        SCOPED_TRACE(d);
        const RecordMap data = qvtest::await(m_backend->documents()->doc(paths.at(d)).get()).data;
        EXPECT_EQ(data.size(), 2 * kBatches + (d == 0 ? 2 * kBatches / 4 : 0));
    }
}

// A chain of batches that write separate documents is written several batches at once, on
// connections of their own, and still commits in order: a refused batch leaves those before it
// written, and none after it, whichever of them were under way beside it. With no wait for a
// batch's turn to commit, every batch that finds the one before it not yet committed rolls back
// and begins again once it has.
TEST_F(PostgresStore, AChainOfSeparateBatchesStopsAtTheFirstRefusedWhateverWasUnderWayBesideIt)
{
    using Kind = qv::cloud::BatchOperation::Kind;
    auto store = readyStore();
    auto admin = store->adminDocumentDatabase();
    const QString coll = QStringLiteral("customerData/b1/maintLast");
    struct Case
    {
        int refused; // -1: none
        int turnWaitMs;
    };
    constexpr int kBatches = 40;
    constexpr int kWrites = 6;
    int run = 0;
    for (const Case c : {Case{23, 1000}, Case{1, 1000}, Case{0, 1000}, Case{kBatches - 1, 1000}, Case{-1, 1000},
                         Case{23, 0}, Case{-1, 0}}) {
        SCOPED_TRACE(testing::Message() << "refused " << c.refused << ", turn wait " << c.turnWaitMs);
        qv::cloud::postgres::PgStore::setCommitTurnWaitForTests(c.turnWaitMs);
        const QString prefix = QStringLiteral("lane%1_").arg(run++);
        QList<QList<qv::cloud::BatchOperation>> batches;
        for (int b = 0; b < kBatches; ++b) {
            QList<qv::cloud::BatchOperation> ops;
            for (int i = 0; i < kWrites; ++i)
                ops.append({Kind::Set, coll + QStringLiteral("/%1b%2_%3").arg(prefix).arg(b).arg(i), {{"b", b}, {"i", i}}, i % 2 == 0});
            batches << ops;
        }
        // A document id no store takes, among the batch's writes.
        if (c.refused >= 0)
            batches[c.refused].insert(kWrites / 2, {Kind::Set, coll + QStringLiteral("/a.b"), {{"v", 1}}, true});
        QList<qsizetype> heard;
        QMutex mutex;
        auto chain = admin->commitInOrder(batches, [&](qsizetype committed) {
            QMutexLocker lock(&mutex);
            heard << committed;
        });
        const int written = c.refused >= 0 ? c.refused : kBatches;
        if (c.refused >= 0)
            EXPECT_EQ(qvtest::awaitError(chain).code, "invalid-argument");
        else
            qvtest::await(chain);
        QStringList expected;
        for (int b = 0; b < written; ++b)
            for (int i = 0; i < kWrites; ++i)
                expected << QStringLiteral("%1b%2_%3").arg(prefix).arg(b).arg(i);
        expected.sort();
        const auto rows = m_db.exec(QStringLiteral("SELECT id FROM qv.doc_rows WHERE coll = $1 AND starts_with(id, $2) ORDER BY id"),
                                    {coll, prefix});
        QStringList stored;
        for (int r = 0; r < rows.rows(); ++r)
            stored << rows.text(r, 0);
        EXPECT_EQ(stored.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
        QMutexLocker lock(&mutex);
        EXPECT_TRUE(std::is_sorted(heard.cbegin(), heard.cend()));
        if (written > 0) {
            ASSERT_FALSE(heard.isEmpty());
            EXPECT_EQ(heard.last(), written);
        } else {
            EXPECT_TRUE(heard.isEmpty() || heard.last() == 0);
        }
    }
    qv::cloud::postgres::PgStore::setCommitTurnWaitForTests(1000);
}

// The connections a chain is written on that the server ended while they were idle (as a restart
// of the server does) are connected anew by the next chain, which is written whole.
TEST_F(PostgresStore, AChainIsWrittenWholeAfterTheServerEndedItsIdleConnections)
{
    using Kind = qv::cloud::BatchOperation::Kind;
    auto store = readyStore();
    auto admin = store->adminDocumentDatabase();
    const QString coll = QStringLiteral("customerData/b1/maintLast");
    const auto chainOf = [&](const QString &prefix) {
        QList<QList<qv::cloud::BatchOperation>> batches;
        for (int b = 0; b < 24; ++b) {
            QList<qv::cloud::BatchOperation> ops;
            for (int i = 0; i < 3; ++i)
                ops.append({Kind::Set, coll + QStringLiteral("/%1%2_%3").arg(prefix).arg(b).arg(i), {{"b", b}}, true});
            batches << ops;
        }
        return batches;
    };
    const auto countOf = [&](const QString &prefix) {
        return m_db.exec(QStringLiteral("SELECT count(*) FROM qv.doc_rows WHERE coll = $1 AND starts_with(id, $2)"), {coll, prefix})
            .integer(0, 0);
    };
    qvtest::await(admin->commitInOrder(chainOf(QStringLiteral("before")), {}));
    ASSERT_EQ(countOf(QStringLiteral("before")), 72);
    const qint64 ended = m_db.exec(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                                                  "datname = current_database() AND pid <> pg_backend_pid()"))
                             .integer(0, 0);
    EXPECT_GT(ended, 2);
    EXPECT_NO_THROW(qvtest::await(admin->commitInOrder(chainOf(QStringLiteral("after")), {})));
    EXPECT_EQ(countOf(QStringLiteral("after")), 72);
}

// The server ends every connection of the store while a chain is under way: whatever the chain
// then answers, the store holds a run of its first batches, each whole, and nothing of the others.
TEST_F(PostgresStore, AChainWhoseConnectionsTheServerEndsLeavesItsFirstBatchesWhole)
{
    using Kind = qv::cloud::BatchOperation::Kind;
    auto store = readyStore();
    auto admin = store->adminDocumentDatabase();
    const QString coll = QStringLiteral("customerData/b1/maintLast");
    constexpr int kBatches = 300;
    constexpr int kWrites = 3;
    QList<QList<qv::cloud::BatchOperation>> batches;
    for (int b = 0; b < kBatches; ++b) {
        QList<qv::cloud::BatchOperation> ops;
        for (int i = 0; i < kWrites; ++i)
            ops.append({Kind::Set, coll + QStringLiteral("/cut%1_%2").arg(b, 3, 10, QLatin1Char('0')).arg(i), {{"b", b}}, true});
        batches << ops;
    }
    std::atomic<qsizetype> heard{0};
    auto chain = admin->commitInOrder(batches, [&](qsizetype committed) { heard = committed; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return heard.load() >= 10; }));
    m_db.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                             "AND pid <> pg_backend_pid()"));
    const bool failed = !chain.waitForFinished(60000) || chain.hasError();
    const auto rows = m_db.exec(QStringLiteral("SELECT id FROM qv.doc_rows WHERE coll = $1 AND starts_with(id, 'cut') ORDER BY id"), {coll});
    QStringList stored;
    for (int r = 0; r < rows.rows(); ++r)
        stored << rows.text(r, 0);
    ASSERT_EQ(stored.size() % kWrites, 0);
    const qsizetype whole = stored.size() / kWrites;
    QStringList expected;
    for (qsizetype b = 0; b < whole; ++b)
        for (int i = 0; i < kWrites; ++i)
            expected << QStringLiteral("cut%1_%2").arg(b, 3, 10, QLatin1Char('0')).arg(i);
    EXPECT_EQ(stored.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
    // A failed chain has heard of those batches, or of all but the last of them when that one's
    // COMMIT was made and its answer lost with the connection.
    if (failed)
        EXPECT_TRUE(whole == heard.load() || whole == heard.load() + 1) << whole << " stored, " << heard.load() << " heard";
    else
        EXPECT_EQ(whole, kBatches);
}

// A batch's merges read the bodies without locking them; another writer that changes or removes
// one of those documents before the batch writes makes the batch run again, from what that writer
// left, so that no field of either is lost. The other writer acts between the batch's read and its
// update (the round trip that carries the update); it waits for no lock of the batch (a lock it
// waited for would be held by this very thread: it gives up after a bound instead).
TEST_F(PostgresStore, AMergeIntoARowChangedSinceItsReadRunsAgain)
{
    using qv::cloud::BatchOperation;
    using qv::cloud::postgres::PgDocumentStore;
    const QString coll = QStringLiteral("customerData/b1/maintLast/");
    PgDocumentStore docs(m_db);
    PgConnection other;
    other.open(m_backend->connection(), qv::cloud::postgres::SessionBounds{0, 10000, 0});
    PgDocumentStore otherDocs(other);
    enum class Other { Merges, Removes, MergesElsewhere };
    struct Case
    {
        const char *name;
        Other other;
        int attempts;
        RecordMap left; // in the first document
    };
    const Case cases[] = {
        {"changed", Other::Merges, 2, {{"a", 0}, {"theirs", 2}, {"mine", 1}}},
        {"removed", Other::Removes, 2, {{"mine", 1}}},
        {"another document changed", Other::MergesElsewhere, 1, {{"a", 0}, {"mine", 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setThreeDocuments(docs, coll);
        MergeRoundTrips trips;
        bool acted = false;
        m_db.setRoundTripHook([&](const QList<QByteArray> &statements) {
            trips.count(statements);
            const bool updates = std::any_of(statements.cbegin(), statements.cend(), [](const QByteArray &st) {
                return st.contains("UPDATE qv.doc_rows d SET body");
            });
            if (!updates || std::exchange(acted, true))
                return;
            if (c.other == Other::Removes)
                otherDocs.commit({{BatchOperation::Kind::Delete, coll + "m1", {}, false}});
            else
                otherDocs.commit({{BatchOperation::Kind::Set, coll + (c.other == Other::Merges ? "m1" : "m3"),
                                   RecordMap{{"theirs", 2}}, true}});
        });
        docs.commit({{BatchOperation::Kind::Set, coll + "m1", RecordMap{{"mine", 1}}, true},
                     {BatchOperation::Kind::Set, coll + "m2", RecordMap{{"mine", 1}}, true}});
        m_db.setRoundTripHook({});
        EXPECT_TRUE(acted);
        EXPECT_EQ(trips.attempts, c.attempts);
        // The first read locks nothing; the one of an attempt that runs again locks its rows.
        EXPECT_EQ(trips.lockingReads, (c.attempts == 1 ? QList<bool>{false} : QList<bool>{false, true}));
        EXPECT_EQ(docs.get(coll + "m1").data, c.left);
        EXPECT_EQ(docs.get(coll + "m2").data, (RecordMap{{"b", 0}, {"mine", 1}}));
    }
}

// In a chain of commits, a batch's merges read their bodies on a second connection while the
// batch before is written and committed on the first. When that batch changes a row after the read
// saw it, the check of the next batch's update fails, and the next batch runs again from the body
// the batch before left, keeping the fields of both; when the body read aside is refused by a write
// limit, the row is read again as the batch finds it, after the batch before, which may have made
// room. Another connection's share lock of the row holds the batch before at its update until the
// read aside has run (or, when none runs, for a bound). The read aside is judged by the batch's own
// access check, runs as the same login, and leaves no transaction open.
TEST_F(PostgresStore, AChainedBatchReadsAsideAndRunsAgainAfterTheBatchBeforeChangedItsRow)
{
    using qv::cloud::BatchOperation;
    using qv::cloud::postgres::PgDocumentStore;
    const QString coll = QStringLiteral("customerData/b1/maintLast/");
    // Two of them are more than a document may hold.
    const QString big(600 * 1024, QLatin1Char('x'));
    struct Case
    {
        const char *name;
        RecordMap m1; // before the chain
        QList<QList<BatchOperation>> batches;
        bool limited;
        int attempts;
        QList<bool> lockingReads;
        RecordMap m1After, m3After;
    };
    const Case cases[] = {
        {"changed its row",
         {{"a", 0}},
         {{{BatchOperation::Kind::Set, coll + "m1", RecordMap{{"first", 1}}, true},
           {BatchOperation::Kind::Set, coll + "m2", RecordMap{{"first", 1}}, true}},
          {{BatchOperation::Kind::Set, coll + "m1", RecordMap{{"second", 2}}, true},
           {BatchOperation::Kind::Set, coll + "m3", RecordMap{{"second", 2}}, true}}},
         false,
         3, // the second batch, and again once its check failed
         {false, false, true},
         {{"a", 0}, {"first", 1}, {"second", 2}},
         {{"c", 0}, {"second", 2}}},
        {"made room under a write limit",
         {{"a", 0}, {"big", big}},
         {{{BatchOperation::Kind::Set, coll + "m1", RecordMap{{"big", QString()}, {"first", 1}}, true},
           {BatchOperation::Kind::Set, coll + "m2", RecordMap{{"first", 1}}, true}},
          {{BatchOperation::Kind::Set, coll + "m1", RecordMap{{"second", big}}, true},
           {BatchOperation::Kind::Set, coll + "m3", RecordMap{{"second", 2}}, true}}},
         true,
         2, // read again, not run again
         {false, false, false},
         {{"a", 0}, {"big", QString()}, {"first", 1}, {"second", big}},
         {{"c", 0}, {"second", 2}}},
    };
    PgDocumentStore docs(m_db);
    const QString pid = scalar(QStringLiteral("SELECT pg_backend_pid()"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setThreeDocuments(docs, coll);
        docs.commit({{BatchOperation::Kind::Set, coll + "m1", c.m1, false}});
        PgConnection locker;
        locker.open(m_backend->connection());
        const QString lockerPid = locker.exec(QStringLiteral("SELECT pg_backend_pid()")).text(0, 0);
        locker.exec(QStringLiteral("BEGIN"));
        locker.exec(QStringLiteral("SELECT 1 FROM qv.doc_rows WHERE coll = $1 AND id = 'm1' FOR SHARE"), {coll.chopped(1)});
        const QString readAside = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                                 "AND pid <> ALL (ARRAY[$1::int, $2::int, pg_backend_pid()]) AND state = 'idle' "
                                                 "AND query LIKE '%d.xmin, d' || '.body%'");
        std::atomic<bool> sawReadAside{false};
        std::thread release([&] {
            PgConnection watch;
            watch.open(m_backend->connection());
            QDeadlineTimer bound(20000);
            while (!bound.hasExpired()) {
                const bool held = watch.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int AND "
                                                            "wait_event_type = 'Lock'"),
                                             {pid})
                                      .text(0, 0) == QLatin1String("1");
                if (held && watch.exec(readAside, {pid, lockerPid}).text(0, 0) != QLatin1String("0")) {
                    sawReadAside = true;
                    break;
                }
                QThread::msleep(5);
            }
            locker.exec(QStringLiteral("COMMIT"));
        });
        MergeRoundTrips trips;
        QList<QByteArray> asideRoundTrip;
        m_db.setRoundTripHook([&](const QList<QByteArray> &statements) {
            trips.count(statements);
            if (statements.first().contains("transaction_read_only"))
                asideRoundTrip = statements;
        });
        QList<qsizetype> heard;
        EXPECT_NO_THROW(m_db.transactionsInOrder(
            c.batches.size(), [&](qsizetype i) { docs.commit(c.batches.at(i), c.limited); }, [&](qsizetype n) { heard << n; },
            PgConnection::Isolation::ReadCommitted));
        release.join();
        m_db.setRoundTripHook({});
        EXPECT_TRUE(sawReadAside);
        EXPECT_EQ(trips.attempts, c.attempts);
        EXPECT_EQ(trips.lockingReads, c.lockingReads);
        ASSERT_EQ(asideRoundTrip.size(), 3);
        EXPECT_TRUE(asideRoundTrip.at(1).contains("qv.require_documents"));
        EXPECT_EQ(heard.value(heard.size() - 1), 2);
        EXPECT_EQ(docs.get(coll + "m1").data, c.m1After);
        EXPECT_EQ(docs.get(coll + "m2").data, (RecordMap{{"b", 0}, {"first", 1}}));
        EXPECT_EQ(docs.get(coll + "m3").data, c.m3After);
        EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(usename || ' ' || state, ',') FROM pg_stat_activity WHERE "
                                        "datname = current_database() AND pid <> pg_backend_pid() AND query LIKE '%d.xmin, d' || '.body%'")),
                  scalar(QStringLiteral("SELECT session_user")) + QStringLiteral(" idle"));
    }
}

// A statement sent with a read aside (execAsideWith) goes last in the round trip that commits the
// transaction before, and the caller's work on the read runs before that round trip is answered: here
// the statement waits for a lock that only that work lets go. Without a COMMIT to share, the
// statement and then the read go in one round trip, and the work follows.
TEST_F(PostgresStore, WorkOnAReadAsideRunsBeforeTheStatementSentWithItIsAnswered)
{
    m_db.exec(QStringLiteral("SET lock_timeout = '10s'"));
    for (const bool chained : {true, false}) {
        SCOPED_TRACE(chained ? "after a transaction whose COMMIT waits" : "first");
        // Held until the work on the read lets it go (chained only: otherwise the statement runs first).
        PgConnection locker;
        locker.open(m_backend->connection());
        if (chained) {
            locker.exec(QStringLiteral("BEGIN"));
            locker.exec(QStringLiteral("SELECT pg_advisory_xact_lock(4711)"));
        }
        QList<QByteArrayList> trips;
        m_db.setRoundTripHook([&](const QList<QByteArray> &statements) { trips << statements; });
        QString here, read, seen;
        EXPECT_NO_THROW(m_db.transactionsInOrder(
            chained ? 2 : 1,
            [&](qsizetype i) {
                if (chained && i == 0)
                    return;
                auto [h, r] = m_db.execAsideWith(QStringLiteral("SELECT 'here' FROM pg_advisory_xact_lock(4711)"), {},
                                                 QStringLiteral("SELECT 'read'"), {}, [&](const qv::cloud::postgres::PgResult &answer) {
                                                     seen = answer.text(0, 0);
                                                     if (chained)
                                                         locker.exec(QStringLiteral("COMMIT"));
                                                 });
                here = h.text(0, 0);
                read = r.text(0, 0);
            },
            {}, PgConnection::Isolation::ReadCommitted));
        m_db.setRoundTripHook({});
        EXPECT_EQ(here, QStringLiteral("here"));
        EXPECT_EQ(read, QStringLiteral("read"));
        EXPECT_EQ(seen, QStringLiteral("read"));
        ASSERT_GE(trips.size(), 2);
        if (chained) {
            EXPECT_TRUE(trips.at(0).first().contains("transaction_read_only"));
            EXPECT_TRUE(trips.at(1).contains("COMMIT"));
            EXPECT_TRUE(trips.at(1).last().contains("pg_advisory_xact_lock"));
        } else {
            // The statement, then the read, in the transaction's first round trip.
            ASSERT_GE(trips.at(0).size(), 2);
            EXPECT_TRUE(trips.at(0).at(trips.at(0).size() - 2).contains("pg_advisory_xact_lock"));
            EXPECT_EQ(trips.at(0).last(), QByteArray("SELECT 'read'"));
            EXPECT_EQ(trips.at(1).last(), QByteArray("COMMIT"));
        }
    }
}

// A batch whose write id is claimed in its transaction (PgDocumentStore::commit's claim) reads the
// bodies its merges change aside while the batch before commits, and claims the id in the same time,
// last in the round trip that carries that COMMIT; only then is it judged, checked and written: the
// claim stays the transaction's first write. A batch claimed before is neither judged, checked
// against the write limits, nor written, and names no collection written.
TEST_F(PostgresStore, AClaimedBatchReadsAsideBeforeItsClaimAndOneClaimedBeforeDoesNothingMore)
{
    using qv::cloud::BatchOperation;
    using qv::cloud::postgres::PgDocumentStore;
    const QString coll = QStringLiteral("customerData/b1/maintLast/");
    // More than a document may hold: refused by the write limits wherever they are checked.
    const QString big(1100 * 1024, QLatin1Char('x'));
    struct Case
    {
        const char *name;
        bool claimedBefore;
        QString second;
        RecordMap m2After;
        const char *refused; // the second batch's failure, or nullptr
    };
    const Case cases[] = {
        {"claimed now", false, QStringLiteral("2"), {{"b", 0}, {"second", "2"}}, nullptr},
        {"claimed before", true, big, {{"b", 0}}, nullptr},
        // Its merges are made meanwhile, and refused once the claim is answered.
        {"claimed now, over a write limit", false, big, {{"b", 0}}, "invalid-argument"},
    };
    PgDocumentStore docs(m_db);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setThreeDocuments(docs, coll);
        const QList<QList<BatchOperation>> batches{
            {{BatchOperation::Kind::Set, coll + "m1", RecordMap{{"first", 1}}, true},
             {BatchOperation::Kind::Set, coll + "m3", RecordMap{{"first", 1}}, true}},
            {{BatchOperation::Kind::Set, coll + "m2", RecordMap{{"second", c.second}}, true},
             {BatchOperation::Kind::Set, coll + "m3", RecordMap{{"second", 2}}, true}},
        };
        // The round trips of the second batch, each as the statements it carried.
        QList<QByteArrayList> trips;
        bool second = false;
        m_db.setRoundTripHook([&](const QList<QByteArray> &statements) {
            if (second)
                trips << statements;
        });
        QList<QSet<QString>> touched;
        QString refused;
        try {
            m_db.transactionsInOrder(
            batches.size(),
            [&](qsizetype i) {
                second = i == 1;
                const PgDocumentStore::Claim claim{QStringLiteral("SELECT 'claim'"), {}, [&](const qv::cloud::postgres::PgResult &r) {
                                                        EXPECT_EQ(r.text(0, 0), QStringLiteral("claim"));
                                                        return second && c.claimedBefore;
                                                    }};
                touched << docs.commit(batches.at(i), true, &claim);
            },
            {}, PgConnection::Isolation::ReadCommitted);
        } catch (const qv::Error &e) {
            refused = e.code;
        }
        m_db.setRoundTripHook({});
        EXPECT_EQ(refused, QString::fromLatin1(c.refused));
        // The first round trip from `from` that carries the text, or -1.
        const auto tripOf = [&](const char *text, qsizetype from = 0) {
            for (qsizetype t = from; t < trips.size(); ++t) {
                for (const QByteArray &st : trips.at(t)) {
                    if (st.contains(text))
                        return t;
                }
            }
            return qsizetype(-1);
        };
        // The read aside, with nothing to judge yet, and meanwhile the claim, last in the round trip
        // that commits the batch before.
        const qsizetype aside = tripOf("transaction_read_only");
        ASSERT_GE(aside, 0);
        ASSERT_EQ(trips.at(aside).size(), 2);
        EXPECT_TRUE(trips.at(aside).at(1).contains("d.ctid, d.xmin, d.body"));
        const qsizetype claim = tripOf("'claim'");
        ASSERT_EQ(claim, aside + 1);
        EXPECT_TRUE(trips.at(claim).contains("COMMIT"));
        EXPECT_TRUE(trips.at(claim).last().contains("'claim'"));
        // What the batch itself sends after the claim's answer.
        const qsizetype judged = tripOf("qv.require_documents", claim + 1);
        const qsizetype updated = tripOf("UPDATE qv.doc_rows", claim + 1);
        if (c.claimedBefore || c.refused) {
            EXPECT_EQ(updated, -1);
            EXPECT_TRUE(touched.value(1).isEmpty());
        }
        if (c.claimedBefore) {
            EXPECT_EQ(judged, -1);
        } else if (!c.refused) {
            EXPECT_GT(judged, claim);
            EXPECT_GT(updated, claim);
            EXPECT_EQ(touched.value(1), QSet<QString>{coll.chopped(1)});
        }
        EXPECT_EQ(docs.get(coll + "m1").data, (RecordMap{{"a", 0}, {"first", 1}}));
        EXPECT_EQ(docs.get(coll + "m2").data, c.m2After);
        EXPECT_EQ(docs.get(coll + "m3").data, (c.claimedBefore || c.refused ? RecordMap{{"c", 0}, {"first", 1}}
                                                                           : RecordMap{{"c", 0}, {"first", 1}, {"second", 2}}));
    }
}

// Merges into stored bodies, each in a commit of its own and all in one: every row is left with the
// body and the keys the decoding merge gives (the merged document encoded, and its keys), byte for
// byte, whichever way the merge is made. A body as the store writes it, merged with fields written
// whole, is merged on its stored bytes: the document is not decoded for it.
TEST_F(PostgresStore, MergesStoreTheDecodingMergesBodyAndKeys)
{
    using qv::cloud::documents::decodeBody;
    using qv::cloud::documents::encodeBody;
    using qv::cloud::documents::mergeFields;
    using qv::ValueList;
    auto store = qv::cloud::postgres::PgStore::open(m_backend->connection());
    qvtest::await(store->ready());
    const auto docs = store->adminDocumentDatabase();
    const QString coll = qvtest::kLog;
    const QStringList layout = qv::cloud::postgres::storedKeyLayout(m_db);
    ASSERT_TRUE(layout.contains(QStringLiteral("siteEvent")));
    const RecordMap record = qvtest::mergeSampleRecord();
    const Value del = Value::fieldDelete();
    struct Case
    {
        const char *what;
        RecordMap incoming;
        QByteArray storedAs; // written raw over the row; empty keeps the store's own
        bool onBytes;
    };
    const std::vector<Case> cases{
        {"renamed, the indexed field as it was", {{"site", "Pátio 2"}, {"siteEvent", 30}}, {}, true},
        {"the indexed field changed", {{"site", "Pátio 2"}, {"siteEvent", 31}}, {}, true},
        {"the indexed field of another kind", {{"siteEvent", 30.0}, {"site", 7}}, {}, true},
        {"indexed fields removed, one absent", {{"site", del}, {"siteEvent", del}, {"oper", del}, {"operEvent", del}}, {}, true},
        {"indexed fields added at the end", {{"oper", "Britagem"}, {"operEvent", 40}}, {}, true},
        {"an indexed field of a pair written over", {{"DT", 1714532460}, {"TL", ""}}, {}, true},
        {"a point, a list and texts needing escapes",
         {{"GL", qv::GeoPoint{-0.0, 1e-7}}, {"list", ValueList{1, 2.5, "q\"", Value()}}, {"t", QStringLiteral("\t\x01")}},
         {}, true},
        {"a nested field replaced whole by a scalar", {{"nested", "flat"}}, {}, true},
        {"values of every kind written over and added",
         {{"DT", std::numeric_limits<qint64>::min()}, {"site", QStringLiteral("Pátio 😀")}, {"HM", -0.0}, {"none", true},
          {"nul", QString(QChar(u'\0'))}, {"ctl", "\x1f"}, {"big", std::numeric_limits<qint64>::max()}},
         {}, true},
        {"a map merges field by field", {{"nested", RecordMap{{"c", 1}}}, {"siteEvent", 31}}, {}, false},
        {"a name beyond ASCII", {{QStringLiteral("ção"), 1}, {"siteEvent", 31}}, {}, false},
        {"an earlier build's spacing", {{"site", "Pátio 2"}, {"siteEvent", 31}},
         R"({ "TL" : "TS0001", "DT":1714532400, "site":"Pátio 1", "siteEvent":30})", false},
    };
    const auto keysOf = [&](const RecordMap &data) { return qv::cloud::postgres::keysLiteral(data, layout); };
    enum class Commits { Own, Together, InOrder };
    for (const Commits commits : {Commits::Own, Commits::Together, Commits::InOrder}) {
        const bool together = commits == Commits::Together;
        SCOPED_TRACE(together ? "in one commit" : commits == Commits::Own ? "each in a commit of its own" : "each a batch in order");
        const QString prefix = together ? QStringLiteral("t") : commits == Commits::Own ? QStringLiteral("a") : QStringLiteral("o");
        std::vector<RecordMap> expected;
        for (qsizetype i = 0; i < qsizetype(cases.size()); ++i) {
            const Case &c = cases.at(size_t(i));
            const QString id = prefix + QString::number(i);
            qvtest::await(docs->doc(coll + QLatin1Char('/') + id).set(record, false));
            RecordMap stored = record;
            if (!c.storedAs.isEmpty()) {
                stored = decodeBody(c.storedAs, coll, id);
                m_db.exec(QStringLiteral("UPDATE qv.doc_rows SET body = $1, keys = $2::bytea[] WHERE coll = $3 AND id = $4"),
                          {PgParam::utf8(c.storedAs), PgParam::utf8(keysOf(stored)), coll, id});
            }
            expected.push_back(mergeFields(stored, c.incoming));
        }
        qvtest::await(store->run<qv::Unit>([](qv::cloud::postgres::PgContext &ctx) {
            ctx.documents().decodedRecords().clear();
            return qv::Unit{};
        }));
        auto batch = docs->batch();
        QList<QList<qv::cloud::BatchOperation>> batches;
        for (qsizetype i = 0; i < qsizetype(cases.size()); ++i) {
            const auto doc = docs->doc(coll + QLatin1Char('/') + prefix + QString::number(i));
            if (together)
                batch.set(doc, cases.at(size_t(i)).incoming, true);
            else if (commits == Commits::InOrder)
                batches.append({{qv::cloud::BatchOperation::Kind::Set, doc.path(), cases.at(size_t(i)).incoming, true}});
            else
                qvtest::await(doc.set(cases.at(size_t(i)).incoming, true));
        }
        if (together)
            qvtest::await(batch.commit());
        if (commits == Commits::InOrder)
            qvtest::await(docs->commitInOrder(batches, {}));
        for (qsizetype i = 0; i < qsizetype(cases.size()); ++i) {
            const Case &c = cases.at(size_t(i));
            SCOPED_TRACE(c.what);
            const QString id = prefix + QString::number(i);
            const auto row = m_db.exec(QStringLiteral("SELECT body, keys = $3::bytea[] FROM qv.doc_rows WHERE coll = $1 AND id = $2"),
                                       {coll, id, PgParam::utf8(keysOf(expected.at(size_t(i))))});
            ASSERT_EQ(row.rows(), 1);
            EXPECT_EQ(row.utf8(0, 0).toStdString(), encodeBody(expected.at(size_t(i))).toStdString());
            EXPECT_EQ(row.text(0, 1), QStringLiteral("t"));
            const bool decoded = qvtest::await(store->run<bool>([&](qv::cloud::postgres::PgContext &ctx) {
                return ctx.documents().decodedRecords().holds(coll, id);
            }));
            // A chain's batches are merged on connections of their own, which keep nothing.
            EXPECT_EQ(decoded, commits != Commits::InOrder && !c.onBytes);
        }
    }
}

// A paged reading meets each row once: its pages keep none of the rows they decode, where a query
// keeps them for the next read; rows kept already still serve a page, with the same values.
TEST_F(PostgresStore, PagedReadsKeepNoneOfTheRowsTheyDecode)
{
    auto store = qv::cloud::postgres::PgStore::open(m_backend->connection());
    qvtest::await(store->ready());
    const auto docs = store->adminDocumentDatabase();
    const QString log = QStringLiteral("customerData/b1/logData");
    auto batch = docs->batch();
    for (int i = 0; i < 20; ++i)
        batch.set(docs->doc(QStringLiteral("%1/r%2").arg(log).arg(i, 2, 10, QLatin1Char('0'))),
                  RecordMap{{"TL", "TS1"}, {"DT", 1700000000 + i}, {"n", i}});
    qvtest::await(batch.commit());
    const auto held = [&] {
        return qvtest::await(store->run<qsizetype>([](PgContext &ctx) { return ctx.documents().decodedRecords().size(); }));
    };
    qvtest::await(store->run<int>([](PgContext &ctx) {
        ctx.documents().decodedRecords().clear();
        return 0;
    }));
    const qv::cloud::Query byTime = docs->collection(log).orderBy(QStringLiteral("DT"));
    QList<qv::cloud::DocumentSnapshot> paged;
    EXPECT_EQ(qvtest::await(byTime.readPages(3, [&](const qv::cloud::QuerySnapshot &page) { paged += page.docs; })), 20);
    EXPECT_EQ(held(), 0);

    const qv::cloud::QuerySnapshot all = qvtest::await(byTime.get());
    EXPECT_EQ(held(), 20);
    QList<qv::cloud::DocumentSnapshot> again;
    EXPECT_EQ(qvtest::await(byTime.readPages(7, [&](const qv::cloud::QuerySnapshot &page) { again += page.docs; })), 20);
    EXPECT_EQ(held(), 20);
    ASSERT_EQ(paged.size(), all.docs.size());
    ASSERT_EQ(again.size(), all.docs.size());
    for (qsizetype i = 0; i < all.docs.size(); ++i) {
        EXPECT_EQ(paged.at(i).id, all.docs.at(i).id);
        EXPECT_EQ(paged.at(i).data, all.docs.at(i).data);
        EXPECT_EQ(again.at(i).data, all.docs.at(i).data);
    }
}

// A page or a query's answer in the service's wire form, written from the stored bodies where
// SQL's order is the exact one, is the page or answer read and decoded, byte for byte: over rows
// holding U+0000, -0.0 and points, a body of an earlier build with a name given twice, and keys of
// the order longer than the indexes hold, alike in their beginnings (SQL's order is then not the
// exact one, and the page is read as a query is), whichever way the query is answered.
TEST_F(PostgresStore, PagesAndAnswersWrittenFromStoredBytesAreThoseRead)
{
    auto store = readyStore();
    const auto docs = store->adminDocumentDatabase();
    const QString log = QStringLiteral("customerData/b1/logData");
    const QString longText = QString(300, QLatin1Char('x'));
    auto batch = docs->batch();
    for (int i = 0; i < 14; ++i) {
        RecordMap r{{"lon", -46.0 - (i % 5) * 0.01}, {"lat", -23.0 - (i % 3) * 0.01}, {"DT", 1000 - i},
                    {"TL", QStringLiteral("TS%1").arg(i % 4)}, {"name", QStringLiteral("P\u00e1tio %1").arg(i)},
                    {"zero", -0.0}};
        if (i % 4 == 0)
            r.insert(QStringLiteral("nul"), QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        if (i % 3 == 0)
            r.insert(QStringLiteral("at"), qv::GeoPoint{-23.5, -46.5});
        // Ids in the reverse of the long texts' order, so that an order of beginnings and ids is wrong.
        if (i >= 10)
            r.insert(QStringLiteral("TL"), longText + QChar(u'a' + (13 - i)));
        batch.set(docs->doc(QStringLiteral("%1/r%2").arg(log).arg(i, 2, 10, QLatin1Char('0'))), r);
    }
    qvtest::await(batch.commit());
    // The fields of the key layout as the row's keys hold them.
    m_db.exec(QStringLiteral("UPDATE qv.doc_rows SET body = '{\"lon\":-46.0,\"lat\":-23.02,\"DT\":995,\"TL\":\"TS1\","
                             "\"x\":1,\"x\":2}' WHERE id = 'r05'"));
    const qv::cloud::CollectionReference coll = docs->collection(log);
    const std::pair<const char *, qv::cloud::DocumentQuery> queries[] = {
        {"by id", coll.query()},
        {"by time", coll.orderBy(QStringLiteral("DT")).query()},
        {"by module, long ones alike", coll.orderBy(QStringLiteral("TL")).query()},
        {"a module's records by time", coll.whereEqualTo(QStringLiteral("TL"), QStringLiteral("TS1")).orderBy(QStringLiteral("DT")).query()},
        {"in a box", qvtest::inBox(coll, -46.1, -45.9, -23.1, -22.9).query()},
        {"refined once read", coll.where(QStringLiteral("DT"), qv::cloud::FieldFilter::Op::GreaterOrEqual, 990).orderBy(QStringLiteral("name")).query()},
    };
    for (const auto &[what, query] : queries) {
        SCOPED_TRACE(what);
        const QStringList paged = qvtest::idsOfEncodedPages(*docs, query, 3);
        qvtest::expectEncodedAnswer(*docs, query);
        EXPECT_EQ(paged, qvtest::ids(qvtest::await(docs->runQuery(query))));
        EXPECT_GE(paged.size(), 3);
        // The service reads several pages at once: short last pages, and an empty one after full
        // ones (the 14 records in pages of 7).
        for (const auto &[pageSize, atOnce] : {std::pair{3, 2}, std::pair{3, 4}, std::pair{7, 2}, std::pair{7, 3}, std::pair{2, 50}})
            qvtest::expectPagesReadTogether(*docs, query, pageSize, atOnce);
    }
}

// Every connection notices a server that stops answering within about 10 s (keepalive probes and
// a timeout of unacknowledged data, which a connection string may set otherwise), the live link's
// as well as the store's.
TEST(PostgresConnection, NoticesAServerThatStopsAnsweringWithinTenSeconds)
{
    const QString cluster = qvtest::testClusterConnection();
    ASSERT_FALSE(cluster.isEmpty());
    PgConnection db;
    db.open(cluster + QStringLiteral(" dbname=postgres"));
    EXPECT_EQ(db.option("keepalives"), "1");
    const int idle = db.option("keepalives_idle").toInt();
    const int interval = db.option("keepalives_interval").toInt();
    const int count = db.option("keepalives_count").toInt();
    const int unacknowledgedMs = db.option("tcp_user_timeout").toInt();
    EXPECT_GT(idle, 0);
    EXPECT_GT(interval, 0);
    EXPECT_GT(count, 0);
    EXPECT_LE(idle + interval * count, 10);
    EXPECT_GT(unacknowledgedMs, 0);
    EXPECT_LE(unacknowledgedMs, 10000);

    PgConnection own;
    own.open(cluster + QStringLiteral(" dbname=postgres keepalives_idle=30"));
    EXPECT_EQ(own.option("keepalives_idle"), "30");
    EXPECT_EQ(own.option("tcp_user_timeout"), db.option("tcp_user_timeout"));

    // The live link connects with the same options (pg_live.cpp), through libpq's own parameters.
    const qv::cloud::postgres::ConnectParams params(cluster + QStringLiteral(" dbname=postgres"));
    PGconn *feed = PQconnectdbParams(params.keywords(), params.values(), 1);
    ASSERT_EQ(PQstatus(feed), CONNECTION_OK) << PQerrorMessage(feed);
    QHash<QString, QString> options;
    PQconninfoOption *info = PQconninfo(feed);
    for (const PQconninfoOption *o = info; o->keyword; ++o)
        options.insert(QString::fromUtf8(o->keyword), o->val ? QString::fromUtf8(o->val) : QString());
    PQconninfoFree(info);
    PQfinish(feed);
    for (const char *keyword : {"keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout"})
        EXPECT_EQ(options.value(QString::fromLatin1(keyword)), db.option(keyword)) << keyword;
    EXPECT_EQ(options.value(QStringLiteral("dbname")), QStringLiteral("postgres"));
}

QString boundsOf(qv::cloud::postgres::PgStore &store)
{
    return qvtest::await(store.run<QString>([](qv::cloud::postgres::PgContext &ctx) {
        return ctx.db()
            .exec(QStringLiteral("SELECT current_setting('statement_timeout') || ' ' || current_setting('lock_timeout') "
                                 "|| ' ' || current_setting('idle_in_transaction_session_timeout')"))
            .text(0, 0);
    }));
}

// A store that serves clients bounds each request on the server: a statement past its time is cut
// with "deadline-exceeded", a lock another connection holds longer than the lock bound is given up
// with "unavailable" (busy), and the store goes on serving. The owner's tools' stores are unbounded.
TEST_F(PostgresStore, ARequestIsCutAtItsBounds)
{
    using qv::cloud::postgres::PgStore;
    auto bounded = PgStore::open(m_backend->connection(), qv::cloud::postgres::SessionBounds{3000, 300, 60000});
    qvtest::await(bounded->ready());
    EXPECT_EQ(boundsOf(*bounded), QStringLiteral("3s 300ms 1min"));
    EXPECT_EQ(boundsOf(*m_backend->store()), QStringLiteral("0 0 0"));

    const qv::Error slow = qvtest::awaitError(bounded->run<qv::Unit>([](PgContext &ctx) {
        ctx.db().exec(QStringLiteral("SELECT pg_sleep(120)"));
        return qv::Unit{};
    }), 60000);
    EXPECT_EQ(slow.code, QStringLiteral("deadline-exceeded")) << slow.message.toStdString();
    EXPECT_EQ(qvtest::await(bounded->run<QString>([](PgContext &ctx) {
                  return ctx.db().exec(QStringLiteral("SELECT 'on'")).text(0, 0);
              })),
              QStringLiteral("on"));

    const QString path = QStringLiteral("customerData/b1/notes/held");
    qvtest::await(m_backend->documents()->doc(path).set(RecordMap{{"n", 1}}, false));
    PgConnection holder;
    holder.open(m_backend->connection());
    holder.exec(QStringLiteral("BEGIN"));
    holder.exec(QStringLiteral("SELECT 1 FROM qv.doc_rows WHERE id = 'held' FOR UPDATE"));
    const qv::Error waited = qvtest::awaitError(bounded->adminDocumentDatabase()->doc(path).set(RecordMap{{"n", 2}}), 60000);
    EXPECT_EQ(waited.code, QStringLiteral("unavailable")) << waited.message.toStdString();
    EXPECT_EQ(waited.reason, qv::cloud::reasons::kBusy) << waited.message.toStdString();
    holder.exec(QStringLiteral("ROLLBACK"));
    qvtest::await(bounded->adminDocumentDatabase()->doc(path).set(RecordMap{{"n", 2}}));
    EXPECT_EQ(qvtest::await(m_backend->documents()->doc(path).get()).data.value("n").toInt(), 2);
    bounded->close();
}

// A transaction left idle past its bound loses its connection: the next statement finds the
// server away ("unavailable", unreachable), as after any lost connection.
TEST_F(PostgresStore, ATransactionLeftIdleLosesItsConnection)
{
    PgConnection idle;
    idle.open(m_backend->connection(), qv::cloud::postgres::SessionBounds{0, 0, 300});
    idle.exec(QStringLiteral("BEGIN"));
    const QString pid = idle.exec(QStringLiteral("SELECT pg_backend_pid()")).text(0, 0);
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = $1"), {pid}) == QLatin1String("0");
    }));
    try {
        idle.exec(QStringLiteral("SELECT 1"));
        ADD_FAILURE() << "the idle transaction's connection answered";
    } catch (const qv::Error &e) {
        EXPECT_EQ(e.code, QStringLiteral("unavailable")) << e.message.toStdString();
        EXPECT_EQ(e.reason, qv::cloud::reasons::kUnreachable) << e.message.toStdString();
    }
}

} // namespace

// Statements deferred in a transaction go to the server with the next one: they run first, in
// their order, and the first of them to fail is the failure reported, with its own code, while the
// transaction's writes are undone.
TEST_F(PostgresStore, DeferredStatementsRunFirstAndTheirFailureEndsTheTransaction)
{
    m_db.exec(QStringLiteral("CREATE TABLE deferred_probe (n int PRIMARY KEY)"));
    m_db.transaction([&] {
        m_db.defer(QStringLiteral("INSERT INTO deferred_probe VALUES ($1)"), {qint64(1)});
        m_db.defer(QStringLiteral("INSERT INTO deferred_probe VALUES ($1)"), {qint64(2)});
        // Runs after both inserts, in the same round trip.
        EXPECT_EQ(m_db.exec(QStringLiteral("SELECT count(*) FROM deferred_probe WHERE n <= $1"), {qint64(2)}).text(0, 0),
                  QStringLiteral("2"));
        m_db.defer(QStringLiteral("INSERT INTO deferred_probe VALUES ($1)"), {qint64(3)});
    });
    // Left for the commit: sent with it.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM deferred_probe")), QStringLiteral("3"));

    struct Case
    {
        const char *name;
        QString failing;
        QString code;
    };
    const Case cases[] = {
        // A duplicate key: the server's refusal, mapped as any other statement's.
        {"duplicate", QStringLiteral("INSERT INTO deferred_probe VALUES ($1)"), QStringLiteral("internal")},
        // Refused by the rules' own error.
        {"refused", QStringLiteral("SELECT qv.permission_denied($1::text)"), QStringLiteral("permission-denied")},
        // Not even prepared: the statement names no table that exists.
        {"unprepared", QStringLiteral("SELECT n FROM no_such_table WHERE n = $1"), QStringLiteral("internal")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qv::Error error;
        bool ranAfter = false;
        try {
            m_db.transaction(
                [&] {
                    m_db.defer(QStringLiteral("INSERT INTO deferred_probe VALUES ($1)"), {qint64(10)});
                    m_db.defer(c.failing, {c.failing.contains(QLatin1String("permission")) ? PgParam("x/y") : PgParam(qint64(1))});
                    m_db.defer(QStringLiteral("INSERT INTO deferred_probe VALUES ($1)"), {qint64(11)});
                    m_db.exec(QStringLiteral("SELECT count(*) FROM deferred_probe WHERE n > $1"), {qint64(0)});
                    ranAfter = true;
                },
                PgConnection::Isolation::ReadCommitted);
            ADD_FAILURE() << "the transaction was not refused";
        } catch (const qv::Error &e) {
            error = e;
        }
        EXPECT_FALSE(ranAfter);
        EXPECT_EQ(error.code, c.code) << error.message.toStdString();
        EXPECT_NE(error.reason, qv::cloud::reasons::kUnreachable);
        EXPECT_FALSE(m_db.isBroken());
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM deferred_probe")), QStringLiteral("3"));
    }
    // The connection goes on as before, prepared statements and all.
    m_db.transaction([&] { m_db.defer(QStringLiteral("INSERT INTO deferred_probe VALUES ($1)"), {qint64(4)}); });
    EXPECT_EQ(m_db.exec(QStringLiteral("SELECT count(*) FROM deferred_probe WHERE n <= $1"), {qint64(4)}).text(0, 0),
              QStringLiteral("4"));
}

// A connection the server ends while statements wait is reported as a server that cannot be
// reached, not as a refusal, and nothing of the transaction is kept.
TEST_F(PostgresStore, ABrokenConnectionUnderDeferredStatementsIsReportedUnreachable)
{
    m_db.exec(QStringLiteral("CREATE TABLE deferred_lost (n int)"));
    PgConnection other;
    other.open(m_backend->connection());
    const QString pid = scalar(QStringLiteral("SELECT pg_backend_pid()"));
    qv::Error error;
    try {
        m_db.transaction(
            [&] {
                m_db.defer(QStringLiteral("INSERT INTO deferred_lost VALUES ($1)"), {qint64(1)});
                other.exec(QStringLiteral("SELECT pg_terminate_backend($1::int)"), {pid});
                m_db.exec(QStringLiteral("SELECT count(*) FROM deferred_lost WHERE n > $1"), {qint64(0)});
            },
            PgConnection::Isolation::ReadCommitted);
        ADD_FAILURE() << "the statement ran on an ended connection";
    } catch (const qv::Error &e) {
        error = e;
    }
    EXPECT_EQ(error.code, "unavailable");
    EXPECT_EQ(error.reason, qv::cloud::reasons::kUnreachable);
    EXPECT_TRUE(m_db.isBroken());
    EXPECT_EQ(other.exec(QStringLiteral("SELECT count(*) FROM deferred_lost")).text(0, 0), QStringLiteral("0"));
}

// Transactions run in order, each one's COMMIT going with the next one's first statement: one that
// fails, wherever it fails, leaves those before it committed and none after it begun (the sequence
// counts the reads the server ran), and is the failure reported; a serialization failure runs the
// transaction it ends again, the one before when its COMMIT had not been answered, so that every
// transaction is written once.
TEST_F(PostgresStore, TransactionsInOrderStopAtTheFirstThatFails)
{
    m_db.execScript(QStringLiteral(
        "CREATE TABLE chained_probe (t int, part text, UNIQUE (t, part) DEFERRABLE INITIALLY DEFERRED);"
        "CREATE SEQUENCE chained_reads;"
        "CREATE FUNCTION chained_fail(state text) RETURNS void LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE EXCEPTION 'probe' USING ERRCODE = state; END $$;"));
    enum class Where { None, FirstRoundTrip, WithItsCommit, BeforeSending, AtItsCommit };
    struct Case
    {
        const char *name;
        Where where;
        const char *state; // of the failure; a serialization failure happens on the first attempt only
        QString code;      // reported; empty: every transaction committed
        qint64 reads;      // the reads the server ran
    };
    constexpr int kCount = 5;
    constexpr int kFailing = 2;
    const Case cases[] = {
        {"refused in its first round trip", Where::FirstRoundTrip, "42501", "permission-denied", kFailing},
        {"refused in the round trip of its COMMIT", Where::WithItsCommit, "42501", "permission-denied", kFailing + 1},
        {"refused before it sent anything", Where::BeforeSending, "", "invalid-argument", kFailing},
        {"its COMMIT refused by a deferred check", Where::AtItsCommit, "", "internal", kFailing + 1},
        {"run again after its first round trip failed", Where::FirstRoundTrip, "40001", "", kCount},
        {"run again after the round trip of its COMMIT failed", Where::WithItsCommit, "40001", "", kCount + 1},
        {"nothing fails", Where::None, "", "", kCount},
    };
    const QString pid = scalar(QStringLiteral("SELECT pg_backend_pid()"));
    // Each transaction's read runs here, or aside (PgConnection::execAside): a read aside of a
    // transaction runs while the round trip of the one before's COMMIT does, and so may run for a
    // transaction that never begins here; it is judged by its transaction's judging statements.
    for (const bool aside : {false, true})
    for (const Case &c : cases) {
        SCOPED_TRACE(aside ? "read aside" : "read here");
        SCOPED_TRACE(c.name);
        m_db.execScript(QStringLiteral("TRUNCATE chained_probe; ALTER SEQUENCE chained_reads RESTART"));
        QList<int> readAside;
        QList<qsizetype> heard;
        QList<int> ran;
        // The transactions that began as runs again: the one that failed, and those begun before
        // its COMMIT was answered (the next, and with reads aside the one after, as the round trip
        // of its COMMIT is answered at that one's first statement).
        QList<int> ranAgain;
        qv::Error error;
        const auto fail = [&] { m_db.defer(QStringLiteral("SELECT chained_fail($1)"), {c.state}); };
        try {
            m_db.transactionsInOrder(
                kCount,
                [&](qsizetype t) {
                    const bool failing = t == kFailing && (QByteArray(c.state) != "40001" || ran.count(kFailing) == 0);
                    ran << int(t);
                    if (m_db.runsAgain())
                        ranAgain << int(t);
                    if (failing && c.where == Where::BeforeSending)
                        throw qv::Error::of(QStringLiteral("refused here"), QStringLiteral("invalid-argument"));
                    m_db.deferJudging(QStringLiteral("SELECT set_config('qv.probe', $1, true)"), {QStringLiteral("p%1").arg(t)});
                    m_db.defer(QStringLiteral("INSERT INTO chained_probe VALUES ($1, 'a')"), {qint64(t)});
                    if (failing && c.where == Where::FirstRoundTrip)
                        fail();
                    if (aside) {
                        const qv::cloud::postgres::PgResult r = m_db.execAside(
                            QStringLiteral("SELECT current_setting('qv.probe', true), current_setting('transaction_read_only'), "
                                           "pg_backend_pid(), $1::int"),
                            {qint64(t)});
                        EXPECT_EQ(r.text(0, 0), QStringLiteral("p%1").arg(t));
                        if (r.text(0, 2) != pid) {
                            EXPECT_EQ(r.text(0, 1), QStringLiteral("on"));
                            readAside << int(t);
                        }
                    } else {
                        m_db.exec(QStringLiteral("SELECT nextval('chained_reads'), $1::int"), {qint64(t)});
                    }
                    // Goes with this transaction's COMMIT, in the next one's first round trip.
                    m_db.defer(QStringLiteral("INSERT INTO chained_probe VALUES ($1, $2)"),
                               {qint64(t), failing && c.where == Where::AtItsCommit ? "a" : "b"});
                    if (failing && c.where == Where::WithItsCommit)
                        fail();
                },
                [&](qsizetype committed) { heard << committed; }, PgConnection::Isolation::ReadCommitted);
        } catch (const qv::Error &e) {
            error = e;
        }
        EXPECT_EQ(error.code, c.code) << error.message.toStdString();
        const qsizetype committed = c.code.isEmpty() ? kCount : kFailing;
        ASSERT_FALSE(heard.isEmpty());
        EXPECT_EQ(heard.last(), committed);
        EXPECT_TRUE(std::is_sorted(heard.cbegin(), heard.cend()));
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM chained_probe WHERE part = 'a' AND t < $1"), {qint64(committed)}),
                  QString::number(committed));
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM chained_probe")), QString::number(2 * committed));
        if (aside) {
            // The first goes with nothing of another's; the rest went aside, unless they were run
            // again after the one before them was committed.
            EXPECT_FALSE(readAside.isEmpty());
            EXPECT_FALSE(readAside.contains(0));
            EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                                            "state <> 'idle' AND pid <> pg_backend_pid()")),
                      QStringLiteral("0"));
        } else {
            EXPECT_EQ(scalar(QStringLiteral("SELECT last_value FROM chained_reads")), QString::number(c.reads));
        }
        QList<int> expectedAgain;
        if (QByteArray(c.state) == "40001")
            expectedAgain = aside ? QList<int>{kFailing, kFailing + 1, kFailing + 2} : QList<int>{kFailing, kFailing + 1};
        EXPECT_EQ(ranAgain, expectedAgain);
        EXPECT_FALSE(m_db.inTransaction());
        EXPECT_FALSE(m_db.isBroken());
    }
    // The connection goes on as before.
    m_db.transaction([&] { m_db.defer(QStringLiteral("INSERT INTO chained_probe VALUES (9, 'z')")); });
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM chained_probe WHERE t = $1"), {qint64(9)}), QStringLiteral("1"));
}
