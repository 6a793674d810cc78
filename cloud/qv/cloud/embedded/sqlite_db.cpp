#include "qv/cloud/embedded/sqlite_db.h"

#include "qv/cloud/embedded/descriptor_locks.h"
#include "qv/cloud/embedded/journal_writes.h"
#include "qv/cloud/failure_reasons.h"

#include <qv/console.h>
#include <qv/json.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>

namespace qv::cloud::embedded {

namespace {

constexpr int kBusyTimeoutMs = 10000;
// The document indexes are many; a page cache of 64 MiB keeps their upper levels in memory.
constexpr int kPageCacheKiB = 65536;
std::atomic<int> g_pageCacheKiB{0};
std::atomic<int> g_busyTimeoutMs{0};

// Waits for another connection's lock in short steps until the timeout has passed on the clock.
// SQLite's own waits grow to 1, 2, 5, 10 ms and more, so that a write another process holds for 3 ms
// costs the waiter 8; the lock is tried again every 100 us at first, less often as the wait goes on.
int waitWhileBusy(void *timeoutMs, int attempt)
{
    static thread_local QElapsedTimer waiting;
    if (attempt == 0)
        waiting.start();
    if (waiting.elapsed() >= qint64(reinterpret_cast<quintptr>(timeoutMs)))
        return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(attempt < 50 ? 100 : attempt < 100 ? 500 : 2000));
    return 1;
}

// A log of this many pages is copied into the file (64 MiB of 4 KiB pages): a log record's write
// touches its table page and a page of each of the log's indexes, and a fence re-tagging writes
// thousands of them in commits of 50; copying every 64 MiB instead of every 4 MiB writes a page
// rewritten by many commits once, with far fewer waits for the disk.
constexpr int kCheckpointFrames = 16384;
// A log this many times that long is copied by the committing connection itself: the thread that
// copies it has fallen behind.
constexpr int kCheckpointBehind = 4;

} // namespace

// The copy of the log into the file (a checkpoint) waits for the disk twice, for tens of
// milliseconds with a log of 64 MiB; made by the connection that commits, it would hold up that
// connection's next writes meanwhile. A thread of its own makes it, with a connection of its own,
// beside the writes (a checkpoint of the log mode lets writers go on).
class SqliteDb::Checkpoints
{
public:
    explicit Checkpoints(const QString &path) : m_path(path), m_thread([this] { run(); }) {}
    ~Checkpoints()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void request()
    {
        {
            std::lock_guard lock(m_mutex);
            m_requested = true;
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        sqlite3 *db = nullptr;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || m_requested; });
                if (m_stop)
                    break;
                m_requested = false;
            }
            if (!db)
                db = openConnection(m_path, SQLITE_OPEN_READWRITE, nullptr);
            // Busy or failed: the next commit over the length asks again.
            if (db)
                sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        sqlite3_close(db);
    }

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stop = false;
    std::thread m_thread;
};

Statement::~Statement()
{
    if (m_stmt)
        sqlite3_reset(m_stmt);
}

Statement &Statement::bindUtf8(int index, const QByteArray &text)
{
    if (sqlite3_bind_text(m_stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        m_db->fail(QStringLiteral("bind"));
    return *this;
}

Statement &Statement::bind(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        m_db->fail(QStringLiteral("bind"));
    return *this;
}

Statement &Statement::bind(int index, qint64 number)
{
    if (sqlite3_bind_int64(m_stmt, index, number) != SQLITE_OK)
        m_db->fail(QStringLiteral("bind"));
    return *this;
}

Statement &Statement::bind(int index, double number)
{
    if (sqlite3_bind_double(m_stmt, index, number) != SQLITE_OK)
        m_db->fail(QStringLiteral("bind"));
    return *this;
}

Statement &Statement::bind(int index, const QByteArray &blob)
{
    if (sqlite3_bind_blob(m_stmt, index, blob.constData(), int(blob.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        m_db->fail(QStringLiteral("bind"));
    return *this;
}

Statement &Statement::bindNull(int index)
{
    if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        m_db->fail(QStringLiteral("bind"));
    return *this;
}

Statement &Statement::bindPointer(int index, void *object, const char *type)
{
    if (sqlite3_bind_pointer(m_stmt, index, object, type, nullptr) != SQLITE_OK)
        m_db->fail(QStringLiteral("bind"));
    return *this;
}

Statement &Statement::bindScalar(int index, const Value &value)
{
    switch (value.type()) {
    case Value::Type::Bool:
        return bind(index, qint64(value.toBool() ? 1 : 0));
    case Value::Type::Int:
        return bind(index, value.toInt());
    case Value::Type::Double:
        return bind(index, value.toDouble());
    case Value::Type::String:
        return bind(index, value.toString());
    default:
        return bindNull(index);
    }
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    m_db->fail(QStringLiteral("step"));
}

void Statement::exec()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 Statement::intAt(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::doubleAt(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

QString Statement::textAt(int column) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? decodeUtf8(p, n) : QString();
}

QByteArray Statement::blobAt(int column) const
{
    const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? QByteArray(p, n) : QByteArray();
}

QByteArray Statement::bytesAt(int column) const
{
    const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? QByteArray::fromRawData(p, n) : QByteArray();
}

int Statement::typeAt(int column) const
{
    return sqlite3_column_type(m_stmt, column);
}

SqliteDb::SqliteDb() = default;

SqliteDb::~SqliteDb()
{
    close();
}

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder = kOwnerOnlyFile | QFileDevice::ExeOwner;

bool readableByOthers(QFileDevice::Permissions p)
{
    return p & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

// The file holds every customer's data and the password and session hashes: only its owner may
// read it. SQLite gives the -wal and -shm files the mode of the main file.
void restrictModes(const QString &path)
{
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString file = path + suffix;
        const QFileInfo info(file);
        if (!info.exists() || !readableByOthers(QFile::permissions(file)))
            continue;
        if (QFile::setPermissions(file, kOwnerOnlyFile))
            consolePrint(QStringLiteral("The store file %1 could be read by other accounts; it is now readable by its "
                                        "owner only.")
                             .arg(file));
        else
            consolePrint(QStringLiteral("The store file %1 can be read by other accounts and its mode cannot be "
                                        "changed.")
                             .arg(file));
    }
}

} // namespace

void SqliteDb::createFile(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder))
            throw Error::of(QStringLiteral("The store folder %1 cannot be created.").arg(folder),
                            QStringLiteral("unavailable"));
        QFile::setPermissions(folder, kOwnerOnlyFolder);
    }
    if (info.exists())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile) && !QFileInfo::exists(path))
        throw Error::of(QStringLiteral("The store %1 cannot be created: %2").arg(path, file.errorString()),
                        QStringLiteral("unavailable"));
}

sqlite3 *SqliteDb::openConnection(const QString &target, int flags, QString *error)
{
    installDescriptorLocks();
    sqlite3 *db = nullptr;
    const int rc =
        sqlite3_open_v2(target.toUtf8().constData(), &db, flags | SQLITE_OPEN_NOMUTEX, batchedJournalVfs());
    if (rc == SQLITE_OK) {
        const int busyTimeoutMs = g_busyTimeoutMs.load();
        sqlite3_busy_handler(db, &waitWhileBusy,
                             reinterpret_cast<void *>(quintptr(busyTimeoutMs > 0 ? busyTimeoutMs : kBusyTimeoutMs)));
        sqlite3_extended_result_codes(db, 1);
        // Reading the schema is the first thing that needs the WAL index: a connection that cannot
        // even read fails here, not on its first query.
        if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK)
            return db;
    }
    if (error)
        *error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    sqlite3_close(db);
    return nullptr;
}

void SqliteDb::open(const QString &path)
{
    close();
    m_readOnly = false;
    createFile(path);
    restrictModes(path);
    QString message;
    // A folder that cannot be written cannot take the -wal and -shm files. Where they are there
    // already (another program has the file open, or ended without closing it) SQLite would write
    // through them: the folder's rights, not what another program left there, decide that such a
    // store is open for reading only.
    const bool folderWritable = QFileInfo(QFileInfo(path).absolutePath()).isWritable();
    if (folderWritable)
        m_db = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &message);
    if (!m_db && !folderWritable) {
        // The file can still be read: through existing -wal and -shm files, or as a file nobody
        // changes while it is open.
        const QString uri = QStringLiteral("file:")
                            + QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/"));
        m_db = openConnection(uri + QStringLiteral("?mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        if (!m_db)
            m_db = openConnection(uri + QStringLiteral("?immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &message);
        if (m_db) {
            m_readOnly = true;
            consolePrint(QStringLiteral("The store folder %1 cannot be written: the store is open for reading only.")
                             .arg(QFileInfo(path).absolutePath()));
        }
    }
    if (!m_db)
        throw Error::of(QStringLiteral("The store %1 cannot be opened: %2").arg(path, message),
                        QStringLiteral("unavailable"));
    if (!m_readOnly) {
        sqlite3_commit_hook(m_db, &SqliteDb::beforeCommit, this);
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        // The log is copied into the file once it is kCheckpointFrames long (afterCommit).
        m_path = path;
        sqlite3_wal_hook(m_db, &SqliteDb::afterCommit, this);
    }
    exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    const int cacheKiB = g_pageCacheKiB.load();
    exec(QStringLiteral("PRAGMA cache_size=-%1").arg(cacheKiB > 0 ? cacheKiB : kPageCacheKiB));
    exec(QStringLiteral("PRAGMA temp_store=MEMORY"));
}

void SqliteDb::setPageCacheKiB(int kib)
{
    g_pageCacheKiB = kib;
}

void SqliteDb::setBusyTimeoutMs(int ms)
{
    g_busyTimeoutMs = ms;
}

QString SqliteDb::journalFault() const
{
    const char *main = sqlite3_db_filename(m_db, "main");
    if (!main || !*main)
        return QString();
    for (const QByteArray &name : {QByteArray(sqlite3_filename_wal(main)), QByteArray(main) + "-shm"}) {
        const std::optional<FileIdentity> onDisk = identityOf(QFile::decodeName(name));
        for (const FileIdentity &held : heldBySqlite(name)) {
            if (!onDisk || *onDisk != held)
                return QStringLiteral("The store file %1 was removed or replaced by another program while this one had "
                                      "it open: this change was not saved, and no other will be until the program is "
                                      "started again.")
                    .arg(QFile::decodeName(name));
        }
    }
    return QString();
}

int SqliteDb::beforeCommit(void *self)
{
    auto *db = static_cast<SqliteDb *>(self);
    if (db->m_journalFault.isEmpty())
        db->m_journalFault = db->journalFault();
    if (db->m_journalFault.isEmpty())
        return 0;
    // Copying the orphaned journal into the shared file at close would overwrite pages that other
    // programs have written since.
    sqlite3_db_config(db->m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return 1;
}

void SqliteDb::close()
{
    m_checkpoints.reset();
    for (sqlite3_stmt *s : std::as_const(m_cache))
        sqlite3_finalize(s);
    m_cache.clear();
    m_rulesMemo.reset();
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    m_journalFault.clear();
}

Statement SqliteDb::prepare(const QString &sql)
{
    if (!m_db)
        throw Error::of(QStringLiteral("The store is not open."), QStringLiteral("unavailable"));
    auto it = m_cache.find(sql);
    if (it != m_cache.end()) {
        sqlite3_reset(*it);
        sqlite3_clear_bindings(*it);
        return Statement(this, *it);
    }
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)
        != SQLITE_OK)
        fail(QStringLiteral("prepare"));
    m_cache.insert(sql, stmt);
    return Statement(this, stmt);
}

void SqliteDb::exec(const QString &sql)
{
    if (!m_db)
        throw Error::of(QStringLiteral("The store is not open."), QStringLiteral("unavailable"));
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("exec"));
}

qint64 SqliteDb::changes() const
{
    return sqlite3_changes64(m_db);
}

qint64 SqliteDb::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

qint64 SqliteDb::dataVersion()
{
    auto st = prepare(QStringLiteral("PRAGMA data_version"));
    return st.step() ? st.intAt(0) : 0;
}

int SqliteDb::afterCommit(void *self, sqlite3 *db, const char *name, int walFrames)
{
    if (walFrames < kCheckpointFrames)
        return SQLITE_OK;
    auto *connection = static_cast<SqliteDb *>(self);
    if (walFrames >= kCheckpointBehind * kCheckpointFrames) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    if (!connection->m_checkpoints)
        connection->m_checkpoints = std::make_unique<Checkpoints>(connection->m_path);
    connection->m_checkpoints->request();
    return SQLITE_OK;
}

std::pair<qint64, qint64> SqliteDb::stateStamp()
{
    return {dataVersion(), sqlite3_total_changes64(m_db)};
}

void SqliteDb::fail(const QString &what) const
{
    const int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_ERROR;
    const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("no connection");
    if (code == SQLITE_CONSTRAINT_COMMITHOOK && !m_journalFault.isEmpty())
        throw Error::of(m_journalFault, QStringLiteral("unavailable"), reasons::kJournalReplaced);
    int systemErrno = takeFailedSystemErrno();
    if (systemErrno == 0 && m_db)
        systemErrno = sqlite3_system_errno(m_db);
    throw errorFor(code, what, message, systemErrno);
}

Error SqliteDb::errorFor(int result, const QString &what, const QString &text, int systemErrno)
{
    int primary = result & 0xff;
    QString told = text;
    // SQLite tells a full disk as such only where it meets it writing a page; growing the log's
    // index (-shm), a quota or a sync that finds no room fail as I/O errors, told apart by errno,
    // and their text says only "disk I/O error".
    if (primary == SQLITE_IOERR && (systemErrno == ENOSPC || systemErrno == EDQUOT)) {
        primary = SQLITE_FULL;
        told = QStringLiteral("%1: %2 (%3)")
                   .arg(text,
                        systemErrno == EDQUOT ? QStringLiteral("the disk quota is full")
                                              : QStringLiteral("the disk is full"),
                        QString::fromLocal8Bit(std::strerror(systemErrno)));
    }
    if (primary == SQLITE_READONLY)
        return Error::of(
            QStringLiteral("The store cannot be written (%1): %2. Its file or folder is read-only.").arg(what, text),
            QStringLiteral("permission-denied"));
    const QString message = QStringLiteral("Store error (%1): %2").arg(what, told);
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Error::of(message, QStringLiteral("unavailable"), reasons::kBusy);
    case SQLITE_FULL:
        return Error::of(message, QStringLiteral("resource-exhausted"), reasons::kDiskFull);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Error::of(message, QStringLiteral("data-loss"));
    default:
        return Error::of(message, QStringLiteral("internal"));
    }
}

bool SqliteDb::inAutocommit() const
{
    return m_db && sqlite3_get_autocommit(m_db);
}

void SqliteDb::rollbackQuietly()
{
    if (m_db && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace qv::cloud::embedded
