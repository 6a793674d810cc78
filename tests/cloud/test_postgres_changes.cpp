// The change log on PostgreSQL that carries writes between processes: what a console's session may
// read of it (its own customer, its own account entry, the shared models), that the console cannot
// write it, and that a transaction leaves one row per collection or leaf it wrote.

#include "cloud/pg_server_login.h"

#include <qv/cloud/postgres/pg_auth.h>
#include <qv/cloud/postgres/pg_changes.h>

using qv::cloud::postgres::PgChange;
using qv::cloud::postgres::PgConnection;
using qv::cloud::postgres::PgContext;
using qv::cloud::postgres::PgStore;

namespace {

const QString kPassword = QStringLiteral("segredo-forte-1");

struct ChangeCase
{
    const char *name;
    QString who; // "ana" (customer c1), "bia" (customer c2), or "" for no session
    QStringList visible;
};

class PostgresChanges : public ::testing::TestWithParam<ChangeCase>
{
protected:
    void SetUp() override
    {
        m_backend = std::make_unique<qvtest::PostgresBackend>();
        ASSERT_TRUE(m_backend->documents());
        qvtest::enableServerLogin();
        m_owner.open(m_backend->connection());
        for (const auto &[name, customer] : {std::pair{QStringLiteral("ana"), QStringLiteral("c1")},
                                             std::pair{QStringLiteral("bia"), QStringLiteral("c2")}}) {
            const QString uid = qv::cloud::postgres::createAccount(m_owner, name + QStringLiteral("@example.com"),
                                                                   kPassword, name);
            m_uids.insert(name, uid);
            m_owner.exec(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ($1, NULL, 4, $2)"),
                         {QStringLiteral("usr/%1/bid").arg(uid), customer});
        }
        m_console = PgStore::open(qvtest::serverConnection(*m_backend));
        qvtest::await(m_console->ready());
        // Only what the tests write below.
        m_owner.exec(QStringLiteral("DELETE FROM qv.changes"));
    }
    void TearDown() override
    {
        if (m_console)
            m_console->close();
        m_console.reset();
        m_owner.close();
        m_backend.reset();
    }

    QString signIn(const QString &name)
    {
        PgConnection console;
        console.open(qvtest::consoleRoleConnection(*m_backend));
        const auto r = console.exec(QStringLiteral("SELECT outcome, token FROM qv.auth_sign_in($1, $2, 'app', NULL, 10, 0)"),
                                    {name + QStringLiteral("@example.com"), kPassword});
        EXPECT_EQ(r.text(0, 0), "ok");
        return r.text(0, 1);
    }

    void writeTree(const QString &path, const QString &bid)
    {
        m_owner.exec(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ($1, $2, 4, 'x')"),
                     {path, bid.isEmpty() ? qv::cloud::postgres::PgParam() : qv::cloud::postgres::PgParam(bid)});
    }

    // "tree path" / "document path" lines of what the session reads through the store's own reading.
    QStringList readAs(const QString &token)
    {
        const auto changes = qvtest::await(m_console->runInSession<QList<PgChange>>(
            [token] { return token; },
            [](PgContext &ctx) { return qv::cloud::postgres::readChanges(ctx.db(), 0, {}); }));
        QStringList out;
        for (const PgChange &c : changes)
            out << (c.tree ? QStringLiteral("tree ") : QStringLiteral("document ")) + c.path;
        out.sort();
        return out;
    }

    std::unique_ptr<qvtest::PostgresBackend> m_backend;
    PgConnection m_owner;
    std::shared_ptr<PgStore> m_console;
    QHash<QString, QString> m_uids;
};

TEST_P(PostgresChanges, ASessionReadsOnlyTheChangesItsUserMayRead)
{
    auto docs = m_backend->documents();
    for (const QString &path : {QStringLiteral("customerData/c1/logData"), QStringLiteral("customerData/c2/logData"),
                                QStringLiteral("pubData/model/preventiveHeader")})
        qvtest::await(docs->collection(path).doc(QStringLiteral("d1")).set({{QStringLiteral("DT"), 1}}, false));
    writeTree(QStringLiteral("customer/c1/info/name"), QStringLiteral("c1"));
    writeTree(QStringLiteral("customer/c2/info/name"), QStringLiteral("c2"));
    writeTree(QStringLiteral("usr/%1/name").arg(m_uids.value(QStringLiteral("ana"))), {});
    writeTree(QStringLiteral("usr/%1/name").arg(m_uids.value(QStringLiteral("bia"))), {});
    // An account whose id begins with another's must not pass for it.
    writeTree(QStringLiteral("usr/%1x/name").arg(m_uids.value(QStringLiteral("ana"))), {});

    const ChangeCase &c = GetParam();
    const QString token = c.who.isEmpty() ? QString() : signIn(c.who);
    QStringList expected;
    for (const QString &line : c.visible)
        expected << QString(line).replace(QStringLiteral("<uid>"), m_uids.value(c.who));
    expected.sort();
    EXPECT_EQ(readAs(token), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, PostgresChanges,
    ::testing::Values(
        ChangeCase{"ana", QStringLiteral("ana"),
                   {QStringLiteral("document customerData/c1/logData"),
                    QStringLiteral("document pubData/model/preventiveHeader"),
                    QStringLiteral("tree customer/c1/info/name"), QStringLiteral("tree usr/<uid>/name")}},
        ChangeCase{"bia", QStringLiteral("bia"),
                   {QStringLiteral("document customerData/c2/logData"),
                    QStringLiteral("document pubData/model/preventiveHeader"),
                    QStringLiteral("tree customer/c2/info/name"), QStringLiteral("tree usr/<uid>/name")}},
        ChangeCase{"noSession", QString(), {}}),
    [](const ::testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

class PostgresChangeLog : public PostgresChanges
{
};

// The console's role reads the log (through its policy) and the latest number, and changes nothing.
TEST_F(PostgresChangeLog, TheConsoleRoleCannotWriteTheLog)
{
    writeTree(QStringLiteral("customer/c1/info/name"), QStringLiteral("c1"));
    PgConnection console;
    console.open(qvtest::consoleRoleConnection(*m_backend));
    for (const QString &sql : {QStringLiteral("INSERT INTO qv.changes (bid, kind, path) VALUES ('c1', 'tree', 'x')"),
                               QStringLiteral("UPDATE qv.changes SET bid = 'c2'"), QStringLiteral("DELETE FROM qv.changes"),
                               QStringLiteral("SELECT nextval('qv.changes_seq_seq')"),
                               QStringLiteral("SELECT qv.note_tree_changes()")}) {
        try {
            console.exec(sql);
            ADD_FAILURE() << "allowed: " << sql.toStdString();
        } catch (const qv::Error &e) {
            EXPECT_EQ(e.code, "permission-denied") << sql.toStdString() << ": " << e.message.toStdString();
        }
    }
    EXPECT_EQ(m_owner.exec(QStringLiteral("SELECT count(*) FROM qv.changes")).integer(0, 0), 1);
    EXPECT_EQ(qv::cloud::postgres::latestChange(console),
              m_owner.exec(QStringLiteral("SELECT max(seq) FROM qv.changes")).integer(0, 0));
}

// One row per collection or leaf per transaction, however many statements wrote it; each
// transaction its own.
TEST_F(PostgresChangeLog, ATransactionLeavesOneRowPerCollectionAndLeaf)
{
    auto docs = m_backend->documents();
    auto batch = docs->batch();
    for (int i = 0; i < 30; ++i)
        batch.set(docs->collection(QStringLiteral("customerData/c1/logData")).doc(QStringLiteral("d%1").arg(i)),
                  {{QStringLiteral("DT"), i}}, false);
    batch.remove(docs->collection(QStringLiteral("customerData/c1/logData")).doc(QStringLiteral("d0")));
    qvtest::await(batch.commit());
    qvtest::await(docs->collection(QStringLiteral("customerData/c1/logData")).doc(QStringLiteral("d1")).remove());
    m_owner.transaction([&] {
        writeTree(QStringLiteral("customer/c1/info/name"), QStringLiteral("c1"));
        m_owner.exec(QStringLiteral("UPDATE qv.tree_nodes SET value = 'y' WHERE path = 'customer/c1/info/name'"));
        m_owner.exec(QStringLiteral("DELETE FROM qv.tree_nodes WHERE path = 'customer/c1/info/name'"));
    });
    const auto rows = m_owner.exec(QStringLiteral("SELECT kind, path, bid FROM qv.changes ORDER BY seq"));
    QStringList seen;
    for (int i = 0; i < rows.rows(); ++i)
        seen << QStringLiteral("%1 %2 %3").arg(rows.text(i, 0), rows.text(i, 1), rows.text(i, 2));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("document customerData/c1/logData c1"),
                                 QStringLiteral("document customerData/c1/logData c1"),
                                 QStringLiteral("tree customer/c1/info/name c1")}));
}

} // namespace
