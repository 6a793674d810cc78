// The store's failures carry what a screen needs to tell them apart, whichever call met them: a
// store held by another connection and a table in use are "unavailable" for a moment ("busy"), a
// full disk is "resource-exhausted" ("disk-full"). The message keeps SQLite's own words for the log.

#include "support/test_support.h"

#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/failure_reasons.h>

#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

using qv::cloud::embedded::SqliteDb;
namespace reasons = qv::cloud::reasons;

struct Failure
{
    const char *name;
    // Makes `mine` fail; `other` is a second connection to the same file.
    std::function<void(SqliteDb &mine, SqliteDb &other)> provoke;
    const char *code;
    QString reason;
    const char *says; // SQLite's own words, kept in the message
};

class StoreFailures : public ::testing::TestWithParam<Failure>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString path = m_dir.filePath(QStringLiteral("store.sqlite"));
        m_mine.open(path);
        m_mine.exec(QStringLiteral("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2)"));
        m_other.open(path);
        // Waits of a few milliseconds instead of the store's seconds: the outcome is the same.
        sqlite3_busy_timeout(m_mine.handle(), 20);
    }

    QTemporaryDir m_dir;
    SqliteDb m_mine;
    SqliteDb m_other;
};

TEST_P(StoreFailures, CarryTheirCodeAndReason)
{
    const Failure &f = GetParam();
    try {
        f.provoke(m_mine, m_other);
        FAIL() << "nothing failed";
    } catch (const qv::Error &e) {
        EXPECT_EQ(e.code, QString::fromLatin1(f.code)) << e.message.toStdString();
        EXPECT_EQ(e.reason, f.reason) << e.message.toStdString();
        EXPECT_TRUE(e.message.contains(QString::fromLatin1(f.says))) << e.message.toStdString();
    }
}

void fillPastTheLastPage(SqliteDb &db)
{
    // The page limit stands for a full disk: SQLite reports both alike.
    db.exec(QStringLiteral("PRAGMA max_page_count = 1"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreFailures,
    ::testing::Values(
        Failure{"held_by_another_connection_in_a_statement_run_whole",
                [](SqliteDb &mine, SqliteDb &other) {
                    other.exec(QStringLiteral("BEGIN IMMEDIATE"));
                    mine.exec(QStringLiteral("BEGIN IMMEDIATE"));
                },
                "unavailable", reasons::kBusy, "database is locked"},
        Failure{"held_by_another_connection_in_a_prepared_statement",
                [](SqliteDb &mine, SqliteDb &other) {
                    other.exec(QStringLiteral("BEGIN IMMEDIATE"));
                    mine.prepare(QStringLiteral("INSERT INTO t VALUES (3)")).exec();
                },
                "unavailable", reasons::kBusy, "database is locked"},
        Failure{"a_table_in_use_in_a_statement_run_whole",
                [](SqliteDb &mine, SqliteDb &) {
                    auto reading = mine.prepare(QStringLiteral("SELECT x FROM t"));
                    ASSERT_TRUE(reading.step());
                    mine.exec(QStringLiteral("DROP TABLE t"));
                },
                "unavailable", reasons::kBusy, "locked"},
        Failure{"a_table_in_use_in_a_prepared_statement",
                [](SqliteDb &mine, SqliteDb &) {
                    auto reading = mine.prepare(QStringLiteral("SELECT x FROM t"));
                    ASSERT_TRUE(reading.step());
                    mine.prepare(QStringLiteral("DROP TABLE t")).exec();
                },
                "unavailable", reasons::kBusy, "locked"},
        Failure{"a_full_disk_in_a_statement_run_whole",
                [](SqliteDb &mine, SqliteDb &) {
                    fillPastTheLastPage(mine);
                    mine.exec(QStringLiteral("INSERT INTO t VALUES (zeroblob(100000))"));
                },
                "resource-exhausted", reasons::kDiskFull, "database or disk is full"},
        Failure{"a_full_disk_in_a_prepared_statement",
                [](SqliteDb &mine, SqliteDb &) {
                    fillPastTheLastPage(mine);
                    mine.prepare(QStringLiteral("INSERT INTO t VALUES (?1)")).bind(1, QByteArray(100000, 'x')).exec();
                },
                "resource-exhausted", reasons::kDiskFull, "database or disk is full"}),
    [](const auto &info) { return std::string(info.param.name); });

// Results no test can bring about on one machine (another process's shared cache, a snapshot that
// another writer moved past) are decided by the same rule.
TEST(StoreFailureCodes, FollowThePrimaryResultOfEveryExtendedOne)
{
    struct Case
    {
        int result;
        const char *code;
        QString reason;
    };
    for (const Case &c : {Case{SQLITE_BUSY, "unavailable", reasons::kBusy},
                          Case{SQLITE_BUSY_SNAPSHOT, "unavailable", reasons::kBusy},
                          Case{SQLITE_LOCKED, "unavailable", reasons::kBusy},
                          Case{SQLITE_LOCKED_SHAREDCACHE, "unavailable", reasons::kBusy},
                          Case{SQLITE_FULL, "resource-exhausted", reasons::kDiskFull},
                          Case{SQLITE_READONLY_DBMOVED, "permission-denied", QString()},
                          Case{SQLITE_CORRUPT, "data-loss", QString()},
                          Case{SQLITE_IOERR_READ, "internal", QString()}}) {
        const qv::Error e = SqliteDb::errorFor(c.result, QStringLiteral("step"), QStringLiteral("text"));
        EXPECT_EQ(e.code, QString::fromLatin1(c.code)) << c.result;
        EXPECT_EQ(e.reason, c.reason) << c.result;
    }
}

} // namespace
