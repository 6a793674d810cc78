// The store's failures carry what a screen needs to tell them apart, whichever call met them: a
// store held by another connection and a table in use are "unavailable" for a moment ("busy"), a
// full disk or quota is "resource-exhausted" ("disk-full"), whichever of the store's files met it.
// The message keeps SQLite's own words for the log; the console shows the sentence of the reason.

#include "support/test_support.h"

#include "screens/settingScreens/setting_admin_page.h"

#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/failure_reasons.h>

#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

using qv::cloud::embedded::SqliteDb;
namespace reasons = qv::cloud::reasons;

const char *const kDiskFullSentence = "O disco onde ficam os dados está cheio.\nLibere espaço no disco e tente novamente.";
const char *const kBusySentence = "O banco de dados está ocupado por outro programa.\nAguarde um momento e tente novamente.";

struct Failure
{
    const char *name;
    // Makes `mine` fail; `other` is a second connection to the same file.
    std::function<void(SqliteDb &mine, SqliteDb &other)> provoke;
    const char *code;
    QString reason;
    const char *says; // SQLite's own words, kept in the message
    const char *shown = nullptr; // what the console shows; none: the message itself
};

void PrintTo(const Failure &f, std::ostream *os)
{
    *os << f.name;
}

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
        EXPECT_EQ(e.code.toStdString(), f.code) << e.message.toStdString();
        EXPECT_EQ(e.reason.toStdString(), f.reason.toStdString()) << e.message.toStdString();
        EXPECT_TRUE(e.message.contains(QString::fromLatin1(f.says))) << e.message.toStdString();
        EXPECT_EQ(writeFailureText(e).toStdString(), f.shown ? std::string(f.shown) : e.message.toStdString());
    }
}

void fillPastTheLastPage(SqliteDb &db)
{
    // The page limit stands for a full disk: SQLite reports both alike.
    db.exec(QStringLiteral("PRAGMA max_page_count = 1"));
}

// A write call of the process's SQLite to one of the store's files that fails with an errno, as the
// system gives it when the disk or the user's quota is full, or the device fails.
using PwriteCall = ssize_t (*)(int, const void *, size_t, off_t);
PwriteCall g_pwrite = nullptr;
std::atomic<int> g_failingErrno{0};
const char *g_failingSuffix = "";
// The log's index is made with its first 32 KiB; beyond them it grows.
std::atomic<qint64> g_failingFrom{0};

bool endsWith(int fd, const char *suffix)
{
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    const size_t length = std::strlen(suffix);
    if (n < ssize_t(length))
        return false;
    target[n] = 0;
    return std::strcmp(target + n - length, suffix) == 0;
}

ssize_t failingPwrite(int fd, const void *data, size_t size, off_t offset)
{
    if (g_failingErrno != 0 && offset >= g_failingFrom && endsWith(fd, g_failingSuffix)) {
        errno = g_failingErrno;
        return -1;
    }
    return g_pwrite(fd, data, size, offset);
}

// Writes a commit far larger than the first 32 KiB of the log's index cover (4,062 frames), while
// writes to the file named by `suffix` fail from `from` on with `error`.
void commitFailingOn(SqliteDb &db, const char *suffix, qint64 from, int error)
{
    sqlite3_vfs *plain = sqlite3_vfs_find(nullptr);
    g_pwrite = reinterpret_cast<PwriteCall>(plain->xGetSystemCall(plain, "pwrite64"));
    ASSERT_NE(g_pwrite, nullptr);
    ASSERT_EQ(plain->xSetSystemCall(plain, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&failingPwrite)), SQLITE_OK);
    struct Restore
    {
        sqlite3_vfs *plain;
        ~Restore()
        {
            g_failingErrno = 0;
            plain->xSetSystemCall(plain, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(g_pwrite));
        }
    } restore{plain};
    g_failingSuffix = suffix;
    g_failingFrom = from;
    g_failingErrno = error;
    db.transaction([&] { db.exec(QStringLiteral("INSERT INTO t VALUES (zeroblob(17000000))")); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreFailures,
    ::testing::Values(
        Failure{"held_by_another_connection_in_a_statement_run_whole",
                [](SqliteDb &mine, SqliteDb &other) {
                    other.exec(QStringLiteral("BEGIN IMMEDIATE"));
                    mine.exec(QStringLiteral("BEGIN IMMEDIATE"));
                },
                "unavailable", reasons::kBusy, "database is locked", kBusySentence},
        Failure{"held_by_another_connection_in_a_prepared_statement",
                [](SqliteDb &mine, SqliteDb &other) {
                    other.exec(QStringLiteral("BEGIN IMMEDIATE"));
                    mine.prepare(QStringLiteral("INSERT INTO t VALUES (3)")).exec();
                },
                "unavailable", reasons::kBusy, "database is locked", kBusySentence},
        Failure{"a_table_in_use_in_a_statement_run_whole",
                [](SqliteDb &mine, SqliteDb &) {
                    auto reading = mine.prepare(QStringLiteral("SELECT x FROM t"));
                    ASSERT_TRUE(reading.step());
                    mine.exec(QStringLiteral("DROP TABLE t"));
                },
                "unavailable", reasons::kBusy, "locked", kBusySentence},
        Failure{"a_table_in_use_in_a_prepared_statement",
                [](SqliteDb &mine, SqliteDb &) {
                    auto reading = mine.prepare(QStringLiteral("SELECT x FROM t"));
                    ASSERT_TRUE(reading.step());
                    mine.prepare(QStringLiteral("DROP TABLE t")).exec();
                },
                "unavailable", reasons::kBusy, "locked", kBusySentence},
        Failure{"a_full_disk_in_a_statement_run_whole",
                [](SqliteDb &mine, SqliteDb &) {
                    fillPastTheLastPage(mine);
                    mine.exec(QStringLiteral("INSERT INTO t VALUES (zeroblob(100000))"));
                },
                "resource-exhausted", reasons::kDiskFull, "database or disk is full", kDiskFullSentence},
        Failure{"a_full_disk_in_a_prepared_statement",
                [](SqliteDb &mine, SqliteDb &) {
                    fillPastTheLastPage(mine);
                    mine.prepare(QStringLiteral("INSERT INTO t VALUES (?1)")).bind(1, QByteArray(100000, 'x')).exec();
                },
                "resource-exhausted", reasons::kDiskFull, "database or disk is full", kDiskFullSentence},
        Failure{"a_full_disk_met_growing_the_log_index",
                [](SqliteDb &mine, SqliteDb &) { commitFailingOn(mine, "-shm", 32768, ENOSPC); },
                "resource-exhausted", reasons::kDiskFull, "disk I/O error: the disk is full", kDiskFullSentence},
        Failure{"a_full_quota_met_growing_the_log_index",
                [](SqliteDb &mine, SqliteDb &) { commitFailingOn(mine, "-shm", 32768, EDQUOT); },
                "resource-exhausted", reasons::kDiskFull, "disk I/O error: the disk quota is full", kDiskFullSentence},
        Failure{"a_full_disk_met_writing_the_log",
                [](SqliteDb &mine, SqliteDb &) { commitFailingOn(mine, "-wal", 0, ENOSPC); },
                "resource-exhausted", reasons::kDiskFull, "database or disk is full", kDiskFullSentence},
        Failure{"a_full_quota_met_writing_the_log",
                [](SqliteDb &mine, SqliteDb &) { commitFailingOn(mine, "-wal", 0, EDQUOT); },
                "resource-exhausted", reasons::kDiskFull, "disk I/O error: the disk quota is full", kDiskFullSentence},
        Failure{"a_failing_device_met_growing_the_log_index",
                [](SqliteDb &mine, SqliteDb &) { commitFailingOn(mine, "-shm", 32768, EIO); },
                "internal", QString(), "disk I/O error"},
        Failure{"a_failing_device_met_writing_the_log",
                [](SqliteDb &mine, SqliteDb &) { commitFailingOn(mine, "-wal", 0, EIO); },
                "internal", QString(), "disk I/O error"}),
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
        int systemErrno = 0;
    };
    for (const Case &c : {Case{SQLITE_BUSY, "unavailable", reasons::kBusy},
                          Case{SQLITE_BUSY_SNAPSHOT, "unavailable", reasons::kBusy},
                          Case{SQLITE_LOCKED, "unavailable", reasons::kBusy},
                          Case{SQLITE_LOCKED_SHAREDCACHE, "unavailable", reasons::kBusy},
                          Case{SQLITE_FULL, "resource-exhausted", reasons::kDiskFull},
                          Case{SQLITE_READONLY_DBMOVED, "permission-denied", QString()},
                          Case{SQLITE_CORRUPT, "data-loss", QString()},
                          Case{SQLITE_IOERR_READ, "internal", QString()},
                          Case{SQLITE_IOERR_FSYNC, "resource-exhausted", reasons::kDiskFull, ENOSPC},
                          Case{SQLITE_IOERR_TRUNCATE, "resource-exhausted", reasons::kDiskFull, EDQUOT},
                          Case{SQLITE_IOERR_FSYNC, "internal", QString(), EIO},
                          Case{SQLITE_CORRUPT, "data-loss", QString(), ENOSPC}}) {
        const qv::Error e = SqliteDb::errorFor(c.result, QStringLiteral("step"), QStringLiteral("text"), c.systemErrno);
        EXPECT_EQ(e.code, QString::fromLatin1(c.code)) << c.result;
        EXPECT_EQ(e.reason, c.reason) << c.result;
    }
}

} // namespace
