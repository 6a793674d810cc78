// The demo built into a PostgreSQL database in one transaction, its new documents copied in: the
// database holds exactly what the same demo written one request at a time holds (every document
// with its keys, every tree value, the accounts, the change log's collections and paths), and a
// failure in the middle of the build leaves nothing of it.

#include "admin_store.h"
#include "cloud/backend_fixture.h"
#include "demo_generator.h"

#include <qv/clock.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_store.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

using qv::cloud::postgres::PgConnection;

constexpr qint64 kUntilMs = 1715374800000; // 2024-05-10 18:00 -03:00

demo::DemoOptions smallDemo()
{
    demo::DemoOptions options;
    options.modules = 4;
    options.days = 3;
    options.untilMs = kUntilMs;
    options.password = QStringLiteral("demo-password-1");
    return options;
}

// The tool's view of a store whose build writes one request at a time (AdminStore's own
// writeInOne), as every build did before: each call goes to the PostgreSQL store's view.
class OneRequestAtATime : public admin::AdminStore
{
public:
    explicit OneRequestAtATime(std::shared_ptr<admin::AdminStore> inner) : m(std::move(inner)) {}

    Backend backend() const override { return m->backend(); }
    QString name() const override { return m->name(); }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime() override { return m->realtime(); }
    std::shared_ptr<qv::cloud::DocumentDatabase> documents() override { return m->documents(); }
    qv::VoidFuture createCustomer(const QString &customer) override { return m->createCustomer(customer); }
    qv::Future<QString> createUser(const admin::NewUser &user) override { return m->createUser(user); }
    qv::Future<QList<admin::UserSummary>> listUsers(const QString &customer) override { return m->listUsers(customer); }
    qv::Future<admin::AcceptedInvitation> acceptInvitation(const QString &link, const QString &password) override
    {
        return m->acceptInvitation(link, password);
    }
    qv::VoidFuture resetPassword(const QString &codeOrLink, const QString &newPassword) override
    {
        return m->resetPassword(codeOrLink, newPassword);
    }
    qv::Future<QString> summary() override { return m->summary(); }
    qv::VoidFuture setRolePassword(const QString &role, const QString &password) override
    {
        return m->setRolePassword(role, password);
    }
    qv::Future<QStringList> closeClientLogins() override { return m->closeClientLogins(); }
    qv::Future<QStringList> telemetryCustomers(const std::optional<QStringList> &customers) override
    {
        return m->telemetryCustomers(customers);
    }
    std::shared_ptr<admin::AdminStore> telemetryStore(const QString &customer) override
    {
        return m->telemetryStore(customer);
    }
    qv::Future<qv::cloud::telemetry::NewKey> addTelemetryKey(const QStringList &customers) override
    {
        return m->addTelemetryKey(customers);
    }
    qv::Future<bool> revokeTelemetryKey(const QString &id) override { return m->revokeTelemetryKey(id); }
    qv::Future<QList<qv::cloud::telemetry::KeyInfo>> telemetryKeys() override { return m->telemetryKeys(); }
    qv::Future<int> deliverMail(const QString &outboxFolder) override { return m->deliverMail(outboxFolder); }
    qv::Future<std::optional<qv::cloud::QuerySnapshot>> writeReports(const QList<qv::cloud::BatchOperation> &documents,
                                                                     const qv::RecordMap &summaries,
                                                                     const qv::cloud::DocumentQuery &fences,
                                                                     const qv::cloud::QuerySnapshot &known) override
    {
        return m->writeReports(documents, summaries, fences, known);
    }

private:
    std::shared_ptr<admin::AdminStore> m;
};

// Everything the database holds of the store, a line per row, with each account's uid (random)
// named by its e-mail address.
QStringList contentOf(const QString &connection)
{
    PgConnection db;
    db.open(connection);
    QList<std::pair<QString, QString>> uids;
    const auto accounts = db.exec(QStringLiteral("SELECT uid, email, display_name FROM qv.auth_users ORDER BY email"));
    QStringList lines;
    for (int i = 0; i < accounts.rows(); ++i) {
        uids.append({accounts.text(i, 0), QStringLiteral("<uid of %1>").arg(accounts.text(i, 1))});
        lines << QStringLiteral("account %1 %2").arg(accounts.text(i, 1), accounts.text(i, 2));
    }
    const auto named = [&](QString text) {
        for (const auto &[uid, name] : uids)
            text.replace(uid, name);
        return text;
    };
    const auto documents = db.exec(QStringLiteral(
        "SELECT coll, id, root, bid, grp, body, keys::text, key_starts::text FROM qv.doc_rows ORDER BY coll, id"));
    for (int i = 0; i < documents.rows(); ++i) {
        QStringList columns;
        for (int c = 0; c < 8; ++c)
            columns << (documents.isNull(i, c) ? QStringLiteral("NULL") : documents.text(i, c));
        lines << named(QStringLiteral("document ") + columns.join(QLatin1Char('|')));
    }
    const auto tree = db.exec(QStringLiteral("SELECT path, bid, kind, value FROM qv.tree_nodes ORDER BY path"));
    for (int i = 0; i < tree.rows(); ++i)
        lines << named(QStringLiteral("tree %1|%2|%3|%4").arg(tree.text(i, 0), tree.text(i, 1), tree.text(i, 2), tree.text(i, 3)));
    // The change log's triggers noted every collection and path written.
    const auto changes = db.exec(QStringLiteral("SELECT DISTINCT kind, bid, path FROM qv.changes ORDER BY kind, path"));
    for (int i = 0; i < changes.rows(); ++i)
        lines << named(QStringLiteral("change %1|%2|%3").arg(changes.text(i, 0), changes.text(i, 1), changes.text(i, 2)));
    // In the order of the texts once the uids are named.
    lines.sort();
    return lines;
}

qint64 countOf(const QString &connection, const QString &sql)
{
    PgConnection db;
    db.open(connection);
    return db.exec(sql).integer(0, 0);
}

class PostgresDemoBuild : public ::testing::Test
{
protected:
    void SetUp() override { qv::Clock::setFixedNow(kUntilMs); }
    void TearDown() override { qv::Clock::reset(); }
};

TEST_F(PostgresDemoBuild, HoldsExactlyWhatTheDemoWrittenOneRequestAtATimeHolds)
{
    qvtest::PostgresBackend copied;
    qvtest::PostgresBackend separate;
    ASSERT_TRUE(copied.store() && separate.store());
    // Autovacuum's own ANALYZE, which may begin during the load and end after the build's, would
    // put the server's statistics in place of the build's, checked below.
    {
        PgConnection db;
        db.open(copied.connection());
        db.exec(QStringLiteral("ALTER TABLE qv.doc_rows SET (autovacuum_enabled = off)"));
    }
    const demo::DemoReport report =
        demo::buildDemo(*admin::adminStoreOf(copied.store(), copied.connection()), smallDemo());
    OneRequestAtATime oneByOne(admin::adminStoreOf(separate.store(), separate.connection()));
    const demo::DemoReport expected = demo::buildDemo(oneByOne, smallDemo());

    EXPECT_EQ(report.logDocuments, expected.logDocuments);
    EXPECT_EQ(report.proximityDocuments, expected.proximityDocuments);
    ASSERT_GT(report.logDocuments, 100);
    const QStringList built = contentOf(copied.connection());
    const QStringList wanted = contentOf(separate.connection());
    // The build wrote reports, merges into reports of an earlier day, users and the tree.
    EXPECT_GT(built.size(), report.logDocuments);
    EXPECT_TRUE(built.contains(QStringLiteral("change document|demo|customerData/demo/logData")));
    EXPECT_TRUE(std::any_of(built.cbegin(), built.cend(),
                            [](const QString &l) { return l.startsWith(QLatin1String("account gestor@example.com")); }));
    ASSERT_EQ(built.size(), wanted.size());
    for (qsizetype i = 0; i < built.size(); ++i)
        ASSERT_EQ(built.at(i).toStdString(), wanted.at(i).toStdString()) << "line " << i;
    // The documents' indexes read the copied rows: a query through one finds the day's reports.
    const auto logs = qvtest::await(copied.store()
                                        ->adminDocumentDatabase()
                                        ->collection(QStringLiteral("customerData/demo/logData"))
                                        .orderBy(QStringLiteral("DT"))
                                        .limit(5)
                                        .get());
    EXPECT_EQ(logs.docs.size(), 5);
    // The planner knows the rows from the start: one module's day reads through the module's and
    // time's index, not through the index of every module's records of the day.
    const QString module = qvtest::await(copied.store()
                                             ->adminDocumentDatabase()
                                             ->collection(QStringLiteral("customerData/demo/logData"))
                                             .limit(1)
                                             .get())
                               .docs.first()
                               .data.value(QStringLiteral("TL"))
                               .toString();
    ASSERT_FALSE(module.isEmpty());
    const QStringList plan = copied.explain(copied.documents()
                                                ->collection(QStringLiteral("customerData/demo/logData"))
                                                .whereEqualTo(QStringLiteral("TL"), module)
                                                .where(QStringLiteral("DT"), qv::cloud::FieldFilter::Op::GreaterOrEqual, 0)
                                                .orderBy(QStringLiteral("DT"))
                                                .query());
    EXPECT_TRUE(plan.join('\n').contains(QLatin1String("dx_TL_DT"))) << plan.join('\n').toStdString();
    // Those statistics came from the build's own sample of the rows, smaller than the server's
    // default: at most 31 bounds for the ids' spread where the reports' thousands would give 101.
    PgConnection db;
    db.open(copied.connection());
    EXPECT_EQ(db.exec(QStringLiteral("SELECT array_length(histogram_bounds::text::text[], 1) FROM pg_stats "
                                     "WHERE schemaname = 'qv' AND tablename = 'doc_rows' AND attname = 'id'"))
                  .text(0, 0),
              QStringLiteral("31"));
}

// A failure in the middle of the build: the server refusing one report among the copied ones, the
// maker failing after it handed over customers, users, tree values and documents, or a batch the
// store refuses before sending it (a document that cannot be stored), made ready away from the store.
struct Failure
{
    const char *name;
    bool serverRefuses;
    bool batchRefused = false;
};

class PostgresDemoBuildFailure : public ::testing::TestWithParam<Failure>
{
protected:
    void SetUp() override { qv::Clock::setFixedNow(kUntilMs); }
    void TearDown() override { qv::Clock::reset(); }
};

TEST_P(PostgresDemoBuildFailure, LeavesNothingOfTheBuild)
{
    qvtest::PostgresBackend backend;
    ASSERT_TRUE(backend.store());
    const QString connection = backend.connection();
    auto store = admin::adminStoreOf(backend.store(), connection);
    const QString indexesSql = QStringLiteral(
        "SELECT string_agg(indexname || ' ' || indexdef, E'\\n' ORDER BY indexname) FROM pg_indexes WHERE schemaname = 'qv'");
    const auto indexes = [&] {
        PgConnection db;
        db.open(connection);
        return db.exec(indexesSql).text(0, 0);
    };
    const QString indexesBefore = indexes();
    if (GetParam().serverRefuses) {
        // The 300th report of the log is refused by the server while it is copied in.
        PgConnection db;
        db.open(connection);
        db.execScript(QStringLiteral(
            "CREATE SEQUENCE public.reports_seen;"
            "CREATE FUNCTION public.refuse_a_report() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
            " IF nextval('public.reports_seen') = 300 THEN RAISE EXCEPTION 'report refused'; END IF; RETURN NEW; END $$;"
            "CREATE TRIGGER refuse_a_report BEFORE INSERT ON qv.doc_rows FOR EACH ROW"
            " WHEN (NEW.grp = 'logData') EXECUTE FUNCTION public.refuse_a_report();"));
        try {
            demo::buildDemo(*store, smallDemo());
            ADD_FAILURE() << "the build went through";
        } catch (const qv::Error &e) {
            EXPECT_TRUE(e.message.contains(QLatin1String("report refused"))) << e.message.toStdString();
        }
        EXPECT_GE(countOf(connection, QStringLiteral("SELECT last_value FROM public.reports_seen")), 300);
    } else {
        try {
            store->writeInOne([&](admin::AdminStore::Writer &writer) {
                writer.createCustomer(QStringLiteral("demo"));
                admin::NewUser user;
                user.email = QStringLiteral("gestor@example.com");
                user.password = QStringLiteral("demo-password-1");
                user.customer = QStringLiteral("demo");
                user.name = QStringLiteral("Gestor");
                user.type = 0;
                writer.createUser(user);
                writer.updateTree({{QStringLiteral("customer/demo/module/m1/name"), qv::Value(QStringLiteral("M1"))}});
                QList<qv::cloud::BatchOperation> reports;
                for (int i = 0; i < 50; ++i)
                    reports.append({qv::cloud::BatchOperation::Kind::Set, QStringLiteral("customerData/demo/logData/r%1").arg(i),
                                    qv::RecordMap{{QStringLiteral("DT"), qv::Value(qint64(i))}}, false});
                writer.commit(reports);
                writer.commit(reports.mid(0, 10));
                if (!GetParam().batchRefused)
                    throw qv::Error::of(QStringLiteral("the maker failed"), QStringLiteral("internal"));
                reports[7].data.insert(QStringLiteral("lat"), std::numeric_limits<double>::infinity());
                writer.commit(reports.mid(5, 5));
                // The maker goes on until the store's failure stops it.
                for (int day = 0; day < 100; ++day)
                    writer.commit(reports.mid(20, 5));
            });
            ADD_FAILURE() << "the build went through";
        } catch (const qv::Error &e) {
            if (GetParam().batchRefused) {
                EXPECT_EQ(e.code, QStringLiteral("invalid-argument"));
                EXPECT_TRUE(e.message.contains(QLatin1String("customerData/demo/logData/r7"))) << e.message.toStdString();
            } else {
                EXPECT_EQ(e.message, QStringLiteral("the maker failed"));
            }
        }
    }
    EXPECT_EQ(countOf(connection, QStringLiteral("SELECT count(*) FROM qv.doc_rows")), 0);
    EXPECT_EQ(countOf(connection, QStringLiteral("SELECT count(*) FROM qv.tree_nodes")), 0);
    EXPECT_EQ(countOf(connection, QStringLiteral("SELECT count(*) FROM qv.auth_users")), 0);
    // The indexes a large day put aside are all there again.
    EXPECT_EQ(indexes(), indexesBefore);
    // The store goes on: the same build, the refusal gone, is whole.
    if (GetParam().serverRefuses) {
        PgConnection db;
        db.open(connection);
        db.exec(QStringLiteral("DROP TRIGGER refuse_a_report ON qv.doc_rows"));
    }
    const demo::DemoReport report = demo::buildDemo(*store, smallDemo());
    EXPECT_EQ(countOf(connection, QStringLiteral("SELECT count(*) FROM qv.doc_rows WHERE grp = 'logData'")),
              report.logDocuments);
    EXPECT_EQ(countOf(connection, QStringLiteral("SELECT count(*) FROM qv.auth_users")), 2);
}

INSTANTIATE_TEST_SUITE_P(Demo, PostgresDemoBuildFailure,
                         ::testing::Values(Failure{"ServerRefusesACopiedReport", true}, Failure{"MakerFails", false},
                                           Failure{"StoreRefusesABatch", false, true}),
                         [](const ::testing::TestParamInfo<Failure> &info) { return std::string(info.param.name); });

} // namespace
