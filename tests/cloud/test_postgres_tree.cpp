// The PostgreSQL tree's own parts: the rows its leaves are kept in, and the path locks its writers
// take. What it answers like the embedded store is in the contract tests (test_tree_contract.cpp).

#include "cloud/backend_fixture.h"

#include <qv/cloud/postgres/pg_tree_store.h>
#include <qv/json.h>

using qv::RecordMap;
using qv::Value;
using qv::cloud::postgres::PgConnection;

namespace {

class PostgresTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_backend = std::make_unique<qvtest::PostgresBackend>();
        m_tree = m_backend->realtime();
        ASSERT_TRUE(m_tree);
        m_db.open(m_backend->connection());
    }
    void TearDown() override
    {
        m_db.close();
        m_tree.reset();
        m_backend.reset();
    }

    // Rows as "path|bid|kind|value", in path order; a NULL bid is "-".
    QStringList rows()
    {
        const auto r = m_db.exec(QStringLiteral("SELECT path, coalesce(bid, '-'), kind, value FROM qv.tree_nodes ORDER BY path"));
        QStringList out;
        for (int i = 0; i < r.rows(); ++i)
            out << QStringList{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3)}.join(QLatin1Char('|'));
        return out;
    }
    int waitingLocks()
    {
        return int(m_db.exec(QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted"))
                       .integer(0, 0));
    }

    std::unique_ptr<qvtest::PostgresBackend> m_backend;
    std::shared_ptr<qv::cloud::RealtimeDatabase> m_tree;
    PgConnection m_db;
};

// One row per leaf: the path without a leading slash, the customer key of customer paths, the
// kind of the leaf and its text, a number's the shortest that reads back exactly.
TEST_F(PostgresTree, LeavesAreRowsOfTheirKindAndCustomer)
{
    qvtest::await(m_tree->update(RecordMap{
        {"usr/u1", RecordMap{{"type", 0}, {"bid", "b1"}, {"on", true}}},
        {"customer/b1/equipament/E1", RecordMap{{"hourmLast", 12.5}, {"zero", -0.0}, {"big", 9007199254740993LL}}},
        {"customer/b2", RecordMap{{"name", QStringLiteral("a") + QChar(0) + QStringLiteral("b")}}},
        {"customer/b3", "leaf"},
        {"x/list", qv::ValueList{1e300, 0.1}},
    }));
    EXPECT_EQ(rows(), (QStringList{
                          "customer/b1/equipament/E1/big|b1|2|9007199254740993",
                          "customer/b1/equipament/E1/hourmLast|b1|3|12.5",
                          "customer/b1/equipament/E1/zero|b1|3|-0",
                          "customer/b2/name|b2|6|\"a\\u0000b\"",
                          "customer/b3|b3|4|leaf",
                          "usr/u1/bid|-|4|b1",
                          "usr/u1/on|-|1|true",
                          "usr/u1/type|-|2|0",
                          "x/list/0|-|3|1e+300",
                          "x/list/1|-|3|0.1",
                      }));
    EXPECT_EQ(qvtest::await(m_tree->ref("customer/b2/name").get()).value,
              Value(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
}

// A transaction holding a node keeps every write inside or above it waiting until it ends; writes
// of separate subtrees go on meanwhile.
TEST_F(PostgresTree, WritesWaitForTheLockOfTheirNodeOnly)
{
    qvtest::await(m_tree->ref("c/n").set(RecordMap{{"x", 1}}));
    m_db.exec(QStringLiteral("BEGIN"));
    qv::cloud::postgres::pgtree::lockForWrite(m_db, {{"c", "n"}});

    qvtest::await(m_tree->ref("c/m").set(2));
    qvtest::await(m_tree->ref("d").set(3));
    const auto inside = m_tree->ref("c/n/x").set(4);
    // Another connection, as another console's would be.
    const qvtest::OpenedTree other = qvtest::openRealtimeAt(qvtest::Backend::Postgres, m_backend->location());
    const auto above = other.tree->update(RecordMap{{"c", RecordMap{{"n", 5}}}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return waitingLocks() == 2; }));
    EXPECT_FALSE(inside.isFinished());
    EXPECT_FALSE(above.isFinished());
    m_db.exec(QStringLiteral("COMMIT"));
    qvtest::await(inside);
    qvtest::await(above);
    // Whichever went first, the other was made on what it left.
    const Value c = qvtest::await(m_tree->ref("c").get()).value;
    EXPECT_TRUE(c == Value(RecordMap{{"n", 5}}) || c == Value(RecordMap{{"n", RecordMap{{"x", 4}}}}))
        << qv::toJson(c).toStdString();
    EXPECT_EQ(waitingLocks(), 0);
}

} // namespace
