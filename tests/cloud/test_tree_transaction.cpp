// Transactions on one node of the realtime tree: read and write with nothing in between.

#include "cloud/store_fixture.h"
#include "support/other_process.h"

#include <qv/json.h>

#include <QProcess>

#include <iostream>

using qv::RecordMap;
using qv::Value;

namespace {

class TreeTransaction : public StoreTest
{
};

// Appends an entry to an array node, as a new sector is given the first free position.
qv::cloud::TransactionHandler appendEntry(const QString &name)
{
    return [name](const Value &current) -> std::optional<Value> {
        qv::ValueList list = current.isList() ? current.toList() : qv::ValueList{};
        list.append(RecordMap{{"name", name}});
        return Value(list);
    };
}

TEST_F(TreeTransaction, StoresTheHandlersAnswerAndReportsIt)
{
    write("c/list", qv::ValueList{RecordMap{{"name", "a"}}});
    const auto result = qvtest::await(m_tree->ref("c/list").runTransaction(appendEntry("b")));
    EXPECT_TRUE(result.committed);
    EXPECT_EQ(QString::fromUtf8(qv::toJson(result.snapshot.value)), QStringLiteral(R"([{"name":"a"},{"name":"b"}])"));
    EXPECT_EQ(read("c/list/1/name").toString(), QStringLiteral("b"));
}

TEST_F(TreeTransaction, NoAnswerLeavesTheNode)
{
    write("c/n", 5);
    const auto result =
        qvtest::await(m_tree->ref("c/n").runTransaction([](const Value &) { return std::optional<Value>(); }));
    EXPECT_FALSE(result.committed);
    EXPECT_EQ(result.snapshot.value.toInt(), 5);
    EXPECT_EQ(read("c/n").toInt(), 5);
}

TEST_F(TreeTransaction, ConcurrentTransactionsNeverStartFromTheSameValue)
{
    // Two clients, as two consoles would be: each appends without waiting for the other.
    QProcess other;
    qvtest::startCase(other, QStringLiteral("TreeTransactionOtherProcess.DISABLED_Appends"),
                      {{QStringLiteral("QUORVANE_TEST_STORE"), storePath()}});
    ASSERT_TRUE(other.waitForStarted());
    // Both sides start once the other process has the store open.
    ASSERT_TRUE(qvtest::waitUntil([&] { return read("c/ready").toBool(); }, 20000));
    QList<qv::Future<qv::cloud::TransactionResult>> runs;
    for (int i = 0; i < 10; ++i)
        runs << m_tree->ref("c/list").runTransaction(appendEntry(QStringLiteral("mine%1").arg(i)));
    for (const auto &run : runs)
        EXPECT_TRUE(qvtest::await(run).committed);
    // The event loop turned while waiting above may already have seen the other process end, which
    // waitForFinished() would take for a failure.
    ASSERT_TRUE(qvtest::waitUntil([&] { return other.state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(other.readAllStandardOutput()).contains(QStringLiteral("committed: 10")));
    const Value stored = read("c/list");
    ASSERT_TRUE(stored.isList());
    EXPECT_EQ(stored.toList().size(), 20);
}

// Runs only in the child process of the case above.
TEST(TreeTransactionOtherProcess, DISABLED_Appends)
{
    auto store = qv::cloud::embedded::EmbeddedStore::open(qEnvironmentVariable("QUORVANE_TEST_STORE"));
    auto tree = store->adminRealtimeDatabase();
    qvtest::await(tree->ref("c/ready").set(true));
    QList<qv::Future<qv::cloud::TransactionResult>> runs;
    for (int i = 0; i < 10; ++i)
        runs << tree->ref("c/list").runTransaction(appendEntry(QStringLiteral("theirs%1").arg(i)));
    int committed = 0;
    for (const auto &run : runs)
        committed += qvtest::await(run).committed ? 1 : 0;
    std::cout << "committed: " << committed << std::endl;
}

TEST_F(TreeTransaction, AnInvalidAnswerFailsAndWritesNothing)
{
    write("c/n", 5);
    const qv::Error e = qvtest::awaitError(m_tree->ref("c/n").runTransaction(
        [](const Value &) { return std::optional<Value>(RecordMap{{"a.b", 1}}); }));
    EXPECT_EQ(e.code, QStringLiteral("invalid-argument"));
    EXPECT_EQ(read("c/n").toInt(), 5);
}

// Writes that go with the answer are part of the same transaction: listeners never see the node
// without them, and a write among them that may not be made leaves the node as it was.
TEST_F(TreeTransaction, CompanionWritesCommitWithTheAnswerOrNotAtAll)
{
    write("c/list", qv::ValueList{RecordMap{{"name", "a"}}});
    QObject ctx;
    QList<Value> seen;
    auto sub = m_tree->ref("c").onValue(&ctx, [&](const auto &s) { seen << s.value; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 1; }));
    const auto mirror = [](const QString &path) {
        return [path](const Value &answer) { return RecordMap{{path, Value(answer.toList().size())}}; };
    };
    EXPECT_TRUE(qvtest::await(m_tree->ref("c/list").runTransaction(appendEntry("b"), mirror("c/count"))).committed);
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 2; }));
    // Fixed on purpose: no third event may come within this time.
    qvtest::pump(100);
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(QString::fromUtf8(qv::toJson(seen.last())), QStringLiteral(R"({"count":2,"list":[{"name":"a"},{"name":"b"}]})"));

    for (const char *bad : {"c/list/5", "c/a.b"}) {
        qvtest::awaitError(m_tree->ref("c/list").runTransaction(appendEntry("x"), mirror(QString::fromLatin1(bad))));
        EXPECT_EQ(QString::fromUtf8(qv::toJson(read("c"))), QStringLiteral(R"({"count":2,"list":[{"name":"a"},{"name":"b"}]})"))
            << bad;
    }
    sub.cancel();
}

} // namespace
