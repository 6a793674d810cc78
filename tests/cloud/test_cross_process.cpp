// Commits of another process on the same store file reach this process's live listeners. The other
// process is this test program again, running only the disabled writer case below.

#include "support/test_support.h"
#include "support/other_process.h"

#include <qv/clock.h>
#include <qv/cloud/document_database.h>
#include <qv/cloud/embedded/auth_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/realtime_database.h>

#include <QTemporaryDir>

using qv::RecordMap;

namespace {

// Covers two ways in which another process's commits take effect here: live listeners receive them
// after a while, and a user's query obeys a changed account at once. The parent prepares the
// store, passes its path to a disabled case in a child process through an environment variable,
// and checks the exit code before it looks at the effects. The child opens the file on its own
// connection, makes its change and ends. Data is prepared through the admin databases, while the
// account test reads as a plain user, whom the access rules can refuse.
const char *kStoreVariable = "QUORVANE_TEST_WRITER_STORE";
const char *kAccountChangeVariable = "QUORVANE_TEST_ACCOUNT_CHANGE";
// Both processes use this uid: the parent creates the account under it and the child changes that
// same account.
const QString kReader = QStringLiteral("uid-reader");

// Each listener is expected to be called exactly twice, once with the state at the start and once
// for the child's commit.
TEST(CrossProcess, CommitsOfAnotherProcessReachLiveListeners)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    auto tree = store->adminRealtimeDatabase();
    auto docs = store->adminDocumentDatabase();

    QObject ctx;
    QList<qv::cloud::QuerySnapshot> logs;
    QList<qv::Value> modules;
    auto s1 = docs->collection(QStringLiteral("customerData/b1/logData"))
                  .whereEqualTo(QStringLiteral("engiEvent"), QStringLiteral("1"))
                  .snapshots(&ctx, [&](const qv::cloud::QuerySnapshot &s) { logs << s; });
    auto s2 = tree->ref(QStringLiteral("customer/b1/module"))
                  .onValue(&ctx, [&](const qv::cloud::DataSnapshot &s) { modules << s.value; });
    // Both first snapshots must be in before the child starts. Otherwise a late first one could
    // already hold the child's data, and a second might never come.
    ASSERT_TRUE(qvtest::waitUntil([&] { return logs.size() == 1 && modules.size() == 1; }));

    const qvtest::ProcessRun writer =
        qvtest::runCase(QStringLiteral("CrossProcessWriter.DISABLED_Writes"), {{QString::fromLatin1(kStoreVariable), path}});
    ASSERT_EQ(writer.code, 0) << writer.out.toStdString() << writer.err.toStdString();

    // The counts are compared for equality, so a listener called more often than expected fails
    // the test too.
    ASSERT_TRUE(qvtest::waitUntil([&] { return logs.size() == 2 && modules.size() == 2; }, 10000));
    ASSERT_EQ(logs.at(1).docs.size(), 1);
    EXPECT_EQ(logs.at(1).docs.at(0).id, QStringLiteral("1700000000_TS1"));
    // The child sets only the field active under TS1; the listener on the parent path sees the
    // whole branch that this created.
    EXPECT_EQ(modules.at(1).toMap().keys(), (QStringList{"TS1"}));
    s1.cancel();
    s2.cancel();
}

TEST(CrossProcessWriter, DISABLED_Writes)
{
    // Without the variable there is no store to write to, as when someone runs the disabled cases
    // by hand, so the case is skipped and not failed.
    const QString path = qEnvironmentVariable(kStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by CrossProcess only";
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    // The document carries engiEvent as the text "1" because the parent's listener filters on
    // exactly that. Each write is awaited, since the process ends soon after the case returns.
    qvtest::await(store->adminDocumentDatabase()
                      ->doc(QStringLiteral("customerData/b1/logData/1700000000_TS1"))
                      .set(RecordMap{{"TL", "TS1"}, {"DT", 1700000000}, {"engiEvent", "1"}}));
    qvtest::await(store->adminRealtimeDatabase()->ref(QStringLiteral("customer/b1/module/TS1/active")).set(true));
}

// A user's query is judged by the account as the file holds it when the query runs: a change that
// another process made to it a moment before is obeyed by the very next query, with no wait for
// this process to notice the other's commit.
TEST(CrossProcess, AnAccountChangedByAnotherProcessIsObeyedByTheNextQuery)
{
    // Each change gets a new folder and store, so the second round does not start from an account
    // that the first has already changed.
    for (const char *change : {"moved", "disabled"}) {
        SCOPED_TRACE(change);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("store.sqlite"));
        auto store = qv::cloud::embedded::EmbeddedStore::open(path);
        qvtest::await(store->ready());
        qvtest::await(store->run<qv::Unit>([](qv::cloud::embedded::StoreContext &ctx) {
            // The row is inserted directly and nobody signs in with it, so the password hash is
            // only a filler.
            qv::cloud::embedded::authstore::UserRow row;
            row.uid = kReader;
            row.email = QStringLiteral("reader@example.com");
            row.passwordHash = QStringLiteral("unused");
            row.createdMs = qv::Clock::nowMs();
            qv::cloud::embedded::authstore::insertUser(ctx.db(), row);
            return qv::Unit{};
        }));
        // This record ties the reader to customer b1, whose log is read below. The "moved" change
        // rewrites its bid to b2.
        qvtest::await(store->adminRealtimeDatabase()->ref(QStringLiteral("usr/") + kReader).set(RecordMap{{"bid", "b1"}, {"type", 1}}));
        qvtest::await(store->adminDocumentDatabase()
                          ->doc(QStringLiteral("customerData/b1/logData/1700000000_TS1"))
                          .set(RecordMap{{"TL", "TS1"}, {"DT", 1700000000}}));
        // The identity comes from a function handed to the store, which is how a query runs as
        // this user without a sign-in.
        auto docs = store->documentDatabase([] { return qv::cloud::embedded::Identity::user(kReader, QString()); });
        const auto day = docs->collection(QStringLiteral("customerData/b1/logData")).whereEqualTo(QStringLiteral("TL"), QStringLiteral("TS1"));
        // Asked twice, so that whatever a first run might leave for reuse is in place before the
        // account changes.
        ASSERT_EQ(qvtest::await(day.get()).docs.size(), 1);
        ASSERT_EQ(qvtest::await(day.get()).docs.size(), 1);

        const qvtest::ProcessRun writer = qvtest::runCase(
            QStringLiteral("CrossProcessWriter.DISABLED_ChangesTheAccount"),
            {{QString::fromLatin1(kStoreVariable), path}, {QString::fromLatin1(kAccountChangeVariable), QString::fromLatin1(change)}});
        ASSERT_EQ(writer.code, 0) << writer.out.toStdString() << writer.err.toStdString();

        EXPECT_EQ(qvtest::awaitError(day.get()).code, QStringLiteral("permission-denied"));
        // Reading one document by its path must be refused just as the query is.
        EXPECT_EQ(qvtest::awaitError(docs->doc(QStringLiteral("customerData/b1/logData/1700000000_TS1")).get()).code,
                  QStringLiteral("permission-denied"));
        // The folder is removed at the end of this round, so the store lets go of its file first.
        store->close();
    }
}

// "moved" changes the customer in the user's record and leaves the account enabled; every other
// value disables the account.
TEST(CrossProcessWriter, DISABLED_ChangesTheAccount)
{
    const QString path = qEnvironmentVariable(kStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by CrossProcess only";
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    if (qEnvironmentVariable(kAccountChangeVariable) == QLatin1String("moved")) {
        qvtest::await(store->adminRealtimeDatabase()->ref(QStringLiteral("usr/") + kReader + QStringLiteral("/bid")).set("b2"));
        // Keeps the two changes apart: without this return a moved account would be disabled as
        // well, and the parent could not tell which of them caused the refusal.
        return;
    }
    qvtest::await(store->run<qv::Unit>([](qv::cloud::embedded::StoreContext &ctx) {
        ctx.db().transaction([&] { qv::cloud::embedded::authstore::disableUser(ctx.db(), kReader, qv::Clock::nowMs()); });
        return qv::Unit{};
    }));
}

} // namespace
