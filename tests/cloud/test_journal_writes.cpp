// The store's journal writes gathered per commit: every confirmed commit is in the file for any
// other connection at once (one through SQLite's plain file layer included, as another program
// would open it), whatever its size, and the file holds the same after closing and opening again.
// A commit reaches the journal in a few writes rather than two per page.

#include "cloud/plain_connection.h"
#include "support/test_support.h"

#include <qv/cloud/embedded/descriptor_locks.h>
#include <qv/cloud/embedded/journal_writes.h>
#include <qv/cloud/embedded/sqlite_db.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using qv::cloud::embedded::SqliteDb;

// Counts the write calls the process's SQLite makes, over the call it replaced.
std::atomic<int> g_writes{0};
using PwriteCall = ssize_t (*)(int, const void *, size_t, off_t);
PwriteCall g_pwrite = nullptr;

ssize_t countingPwrite(int fd, const void *data, size_t size, off_t offset)
{
    ++g_writes;
    return g_pwrite(fd, data, size, offset);
}

using qvtest::PlainConnection;
using qvtest::rowText;
using qvtest::rowsDigest;

class JournalWrites : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_db.open(path());
        m_db.exec(QStringLiteral("CREATE TABLE rows(id INTEGER PRIMARY KEY, body BLOB)"));
        m_db.exec(QStringLiteral("CREATE INDEX rows_body ON rows(substr(body, 1, 40))"));
    }

    QString path() const { return m_dir.filePath(QStringLiteral("store.sqlite")); }

    // Writes rows first..first+count-1 in one commit, each set twice over when twice is true.
    void commitRows(int first, int count, int round, bool twice = false)
    {
        m_db.transaction([&] {
            for (int pass = 0; pass < (twice ? 2 : 1); ++pass) {
                for (int row = first; row < first + count; ++row) {
                    const QByteArray text = rowText(row, round + pass);
                    m_db.prepare(QStringLiteral("INSERT OR REPLACE INTO rows(id, body) VALUES (?1, ?2)"))
                        .bind(1, row)
                        .bind(2, text)
                        .exec();
                    m_rows.insert(row, text);
                }
            }
        });
    }

    QTemporaryDir m_dir;
    SqliteDb m_db;
    QMap<int, QByteArray> m_rows;
};

TEST_F(JournalWrites, EveryCommitIsInTheFileForOtherConnectionsAtOnce)
{
    PlainConnection reader(path(), SQLITE_OPEN_READONLY);
    ASSERT_EQ(reader.rows(), rowsDigest(m_rows));
    struct Case
    {
        const char *what;
        int first;
        int count;
        bool twice;
        int cachePages; // 0: as the store sets it
    };
    const Case cases[] = {
        {"one row", 0, 1, false, 0},
        {"a few pages", 10, 12, false, 0},
        {"more than one write's worth of pages", 100, 400, false, 0},
        {"rows rewritten inside the commit", 50, 300, true, 0},
        {"a commit larger than the page cache, spilled and read back", 1000, 3000, true, 20},
        {"rows of every earlier commit replaced", 0, 4000, false, 0},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.cachePages)
            m_db.exec(QStringLiteral("PRAGMA cache_size=%1").arg(c.cachePages));
        commitRows(c.first, c.count, ++round, c.twice);
        if (c.cachePages)
            m_db.exec(QStringLiteral("PRAGMA cache_size=-65536"));
        EXPECT_EQ(reader.rows(), rowsDigest(m_rows));
    }
    // Copied into the file and the journal emptied, the same rows, the file whole.
    m_db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    EXPECT_EQ(reader.rows(), rowsDigest(m_rows));
    m_db.close();
    SqliteDb again;
    again.open(path());
    EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(reader.rows(), rowsDigest(m_rows));
}

// A journal grown past its length is copied into the file while the writing connection goes on,
// with none of its commits doing the copy: the file holds every committed row, whole.
TEST_F(JournalWrites, ALongJournalIsCopiedIntoTheFileBesideTheWrites)
{
    constexpr int kRowBytes = 64 * 1024;
    constexpr int kRowsPerCommit = 50;
    // Some 80 MiB of rows, past the 64 MiB the journal is copied at.
    constexpr int kRows = 1300;
    for (int first = 0; first < kRows; first += kRowsPerCommit) {
        m_db.transaction([&] {
            for (int row = first; row < first + kRowsPerCommit; ++row) {
                const QByteArray body = QByteArray(kRowBytes, char('a' + row % 26)) + QByteArray::number(row);
                m_db.prepare(QStringLiteral("INSERT INTO rows(id, body) VALUES (?1, ?2)")).bind(1, row).bind(2, body).exec();
                m_rows.insert(row, body);
            }
        });
    }
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFileInfo(path()).size() >= qint64(kRows / 2) * kRowBytes; }, 60000))
        << QFileInfo(path()).size();
    PlainConnection reader(path(), SQLITE_OPEN_READONLY);
    EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(reader.text("SELECT count(*) FROM rows"), std::to_string(kRows));
}

TEST_F(JournalWrites, ACommitReachesTheJournalInAFewWrites)
{
    sqlite3_vfs *plain = sqlite3_vfs_find(nullptr);
    ASSERT_NE(plain, nullptr);
    g_pwrite = reinterpret_cast<PwriteCall>(plain->xGetSystemCall(plain, "pwrite64"));
    ASSERT_NE(g_pwrite, nullptr);
    ASSERT_EQ(plain->xSetSystemCall(plain, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&countingPwrite)),
              SQLITE_OK);
    commitRows(0, 1, 1); // the journal's own header
    const qint64 before = QFileInfo(path() + QStringLiteral("-wal")).size();
    g_writes = 0;
    commitRows(0, 150, 2); // some 40 pages of rows and their index
    const int writes = g_writes;
    plain->xSetSystemCall(plain, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(g_pwrite));
    const qint64 frames = (QFileInfo(path() + QStringLiteral("-wal")).size() - before) / (24 + 4096);
    EXPECT_GE(frames, 35);
    EXPECT_LE(writes, 2) << frames << " pages";
}

// The same writes, once through the plain file layer and once through the store's: after every
// commit (SQLite's WAL hook, which runs once the commit is made), the log as another program reads
// it holds the same bytes. A write to the log can be made to fail half-way through.

constexpr int kPageBytes = 4096;
std::atomic<qint64> g_failAt{-1};
std::atomic<bool> g_failed{false};

bool isLog(int fd)
{
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 4)
        return false;
    target[n] = 0;
    return std::strcmp(target + n - 4, "-wal") == 0;
}

// Writes the bytes before the armed offset and fails at it, as a disk that fills up does.
ssize_t failingPwrite(int fd, const void *data, size_t size, off_t offset)
{
    const qint64 at = g_failAt;
    if (at >= 0 && offset + qint64(size) > at && isLog(fd)) {
        if (offset < at)
            return g_pwrite(fd, data, size_t(at - offset), offset);
        g_failAt = -1;
        g_failed = true;
        errno = ENOSPC;
        return -1;
    }
    return g_pwrite(fd, data, size, offset);
}

struct LogSnapshot
{
    int frames = 0;
    QByteArray committed; // the header and the frames up to the last commit
    QByteArray whole;
    bool afterFailure = false;

    bool operator==(const LogSnapshot &o) const
    {
        return frames == o.frames && committed == o.committed && afterFailure == o.afterFailure
               && (afterFailure || whole == o.whole);
    }
};

void PrintTo(const LogSnapshot &s, std::ostream *os)
{
    *os << s.frames << " frames, committed part " << QCryptographicHash::hash(s.committed, QCryptographicHash::Sha1).toHex().constData()
        << ", file " << QCryptographicHash::hash(s.whole, QCryptographicHash::Sha1).toHex().constData()
        << (s.afterFailure ? " (after a failed write)" : "");
}

class LoggedWriter
{
public:
    // With fullSync, every commit is synced and padded with copies of its last frame up to the
    // disk's sector, as when overwriting a sector can damage its neighbours.
    LoggedWriter(const QString &path, const char *vfs, bool fullSync) : m_path(path)
    {
        const QString uri = QStringLiteral("file:%1?psow=%2").arg(path).arg(fullSync ? 0 : 1);
        EXPECT_EQ(sqlite3_open_v2(uri.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, vfs),
                  SQLITE_OK);
        exec(fullSync ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL" : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
        exec("PRAGMA cache_size=2000;"
             "CREATE TABLE rows(id INTEGER PRIMARY KEY, body BLOB); CREATE INDEX rows_body ON rows(substr(body, 1, 40))");
        sqlite3_wal_hook(m_db, &LoggedWriter::afterCommit, this);
    }
    ~LoggedWriter() { sqlite3_close(m_db); }

    int exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

    // Rows first..first+count-1 in one commit; with rewrite, the first half of them set again at
    // the end of the same commit (pages that a small cache has already spilled to the log).
    int commit(int first, int count, int round, bool rewrite = false)
    {
        exec("BEGIN IMMEDIATE");
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO rows(id, body) VALUES (?1, ?2)", -1, &st, nullptr);
        // A failed write ends the transaction where it shows, which is later when writes are gathered.
        int rc = SQLITE_DONE;
        const auto put = [&](int row, int r) {
            const QByteArray text = rowText(row, r);
            sqlite3_bind_int(st, 1, row);
            sqlite3_bind_blob(st, 2, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            rc = sqlite3_step(st);
            sqlite3_reset(st);
            return rc == SQLITE_DONE;
        };
        bool ok = true;
        for (int row = first; ok && row < first + count; ++row)
            ok = put(row, round);
        for (int row = first; ok && rewrite && row < first + count / 2; ++row)
            ok = put(row, round + 1);
        sqlite3_finalize(st);
        rc = ok ? exec("COMMIT") : rc;
        if (!sqlite3_get_autocommit(m_db))
            exec("ROLLBACK");
        return rc;
    }

    std::vector<LogSnapshot> snapshots;

private:
    static int afterCommit(void *self, sqlite3 *, const char *, int frames)
    {
        auto *w = static_cast<LoggedWriter *>(self);
        LogSnapshot s;
        s.frames = frames;
        // A descriptor of its own, as another program reads the file.
        const int fd = ::open((w->m_path + QStringLiteral("-wal")).toUtf8().constData(), O_RDONLY);
        char buffer[65536];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            s.whole.append(buffer, n);
        if (fd >= 0)
            ::close(fd);
        s.committed = s.whole.left(32 + qint64(frames) * (24 + kPageBytes));
        s.afterFailure = g_failed;
        w->snapshots.push_back(s);
        return SQLITE_OK;
    }

    QString m_path;
    sqlite3 *m_db = nullptr;
};

void checkpointByAnotherConnection(const QString &path)
{
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
}

qint64 logSize(const QString &path)
{
    return QFileInfo(path + QStringLiteral("-wal")).size();
}

TEST(JournalLayer, TheLogHoldsWhatThePlainLayerLeavesAtEveryCommit)
{
    qv::cloud::embedded::installDescriptorLocks();
    const char *gathered = qv::cloud::embedded::batchedJournalVfs();
    ASSERT_NE(gathered, nullptr);
    sqlite3_vfs *plain = sqlite3_vfs_find(nullptr);
    g_pwrite = reinterpret_cast<PwriteCall>(plain->xGetSystemCall(plain, "pwrite64"));
    ASSERT_NE(g_pwrite, nullptr);
    ASSERT_EQ(plain->xSetSystemCall(plain, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&failingPwrite)), SQLITE_OK);

    using Steps = std::function<void(LoggedWriter &, const QString &)>;
    const auto spilled = [](LoggedWriter &w, int first, int round) {
        w.exec("PRAGMA cache_size=10");
        EXPECT_EQ(w.commit(first, 600, round, true), SQLITE_OK);
        w.exec("PRAGMA cache_size=2000");
    };
    const struct
    {
        const char *what;
        Steps steps;
        bool fullSync = false;
    } cases[] = {
        {"appends, small and large",
         [](LoggedWriter &w, const QString &) {
             for (int i = 0; i < 4; ++i)
                 EXPECT_EQ(w.commit(i * 50, 1 + i * 150, i), SQLITE_OK);
         }},
        {"a commit spilled past the page cache that changes pages it already spilled",
         [&](LoggedWriter &w, const QString &) {
             EXPECT_EQ(w.commit(0, 20, 1), SQLITE_OK);
             spilled(w, 100, 2);
             EXPECT_EQ(w.commit(5, 3, 4), SQLITE_OK);
             spilled(w, 50, 5);
         }},
        {"a spilled transaction rolled back, then smaller commits over its frames",
         [&](LoggedWriter &w, const QString &) {
             EXPECT_EQ(w.commit(0, 300, 1), SQLITE_OK);
             w.exec("PRAGMA cache_size=10; BEGIN IMMEDIATE; UPDATE rows SET body = body || 'x';"
                    "INSERT INTO rows(id, body) SELECT id + 10000, body FROM rows; ROLLBACK; PRAGMA cache_size=2000");
             EXPECT_EQ(w.commit(3, 2, 2), SQLITE_OK);
             EXPECT_EQ(w.commit(30, 40, 3), SQLITE_OK);
         }},
        {"the log restarted after another connection's checkpoint",
         [&](LoggedWriter &w, const QString &path) {
             EXPECT_EQ(w.commit(0, 300, 1), SQLITE_OK);
             checkpointByAnotherConnection(path);
             EXPECT_EQ(w.commit(10, 5, 2), SQLITE_OK);
             spilled(w, 20, 3);
             checkpointByAnotherConnection(path);
             spilled(w, 700, 5);
             EXPECT_EQ(w.commit(1, 1, 7), SQLITE_OK);
         }},
        {"a write that fails half-way through a commit",
         [&](LoggedWriter &w, const QString &path) {
             EXPECT_EQ(w.commit(0, 40, 1), SQLITE_OK);
             g_failAt = logSize(path) + 5 * (24 + kPageBytes) + 1000;
             EXPECT_NE(w.commit(100, 200, 2), SQLITE_OK);
             EXPECT_TRUE(g_failed);
             EXPECT_EQ(w.commit(100, 200, 3), SQLITE_OK);
             g_failAt = logSize(path) + 24 + kPageBytes + 10;
             w.exec("PRAGMA cache_size=10");
             EXPECT_NE(w.commit(300, 600, 4, true), SQLITE_OK);
             w.exec("PRAGMA cache_size=2000");
             spilled(w, 300, 5);
         }},
        {"commits synced and padded to the sector",
         [&](LoggedWriter &w, const QString &) {
             EXPECT_EQ(w.commit(0, 1, 1), SQLITE_OK);
             EXPECT_EQ(w.commit(0, 30, 2), SQLITE_OK);
             spilled(w, 40, 3);
             EXPECT_EQ(w.commit(3, 2, 5), SQLITE_OK);
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = [&](const char *vfs) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("store.sqlite"));
            // The same salts in both logs.
            sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SEED, 7, nullptr);
            g_failAt = -1;
            g_failed = false;
            LoggedWriter writer(path, vfs, c.fullSync);
            c.steps(writer, path);
            g_failAt = -1;
            return writer.snapshots;
        };
        const std::vector<LogSnapshot> expected = run(nullptr);
        ASSERT_GE(expected.size(), 3u);
        EXPECT_EQ(run(gathered), expected);
    }
    plain->xSetSystemCall(plain, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(g_pwrite));
}

} // namespace
