// The store's journal writes gathered per commit: every confirmed commit is in the file for any
// other connection at once (one through SQLite's plain file layer included, as another program
// would open it), whatever its size, and the file holds the same after closing and opening again.
// A commit reaches the journal in a few writes rather than two per page.

#include "support/test_support.h"

#include <qv/cloud/embedded/sqlite_db.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>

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

QByteArray rowText(int row, int round)
{
    return QByteArray::number(row).repeated(4) + QByteArray(900, char('a' + (row + round) % 26));
}

// A plain connection: the default file layer, as the sqlite3 command line or another build opens
// the store.
class PlainReader
{
public:
    explicit PlainReader(const QString &path)
    {
        EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    }
    ~PlainReader() { sqlite3_close(m_db); }

    // Rows and a digest of their texts in row order.
    std::string contents() const
    {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT id, body FROM rows ORDER BY id", -1, &st, nullptr);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            hash.addData(QByteArray::number(sqlite3_column_int64(st, 0)));
            hash.addData(QByteArrayView(static_cast<const char *>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1)));
            ++n;
        }
        sqlite3_finalize(st);
        return std::to_string(n) + ' ' + hash.result().toHex().toStdString();
    }

private:
    sqlite3 *m_db = nullptr;
};

std::string expectedContents(const QMap<int, QByteArray> &rows)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        hash.addData(QByteArray::number(it.key()));
        hash.addData(it.value());
    }
    return std::to_string(rows.size()) + ' ' + hash.result().toHex().toStdString();
}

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
    PlainReader reader(path());
    ASSERT_EQ(reader.contents(), expectedContents(m_rows));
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
        EXPECT_EQ(reader.contents(), expectedContents(m_rows));
    }
    // Copied into the file and the journal emptied, the same rows, the file whole.
    m_db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    EXPECT_EQ(reader.contents(), expectedContents(m_rows));
    m_db.close();
    SqliteDb again;
    again.open(path());
    auto check = again.prepare(QStringLiteral("PRAGMA integrity_check"));
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.textAt(0), QStringLiteral("ok"));
    EXPECT_EQ(reader.contents(), expectedContents(m_rows));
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

} // namespace
