#pragma once

// A thin owner of one SQLite connection and its prepared statements. Used only on the store's
// worker thread. Every failure throws qv::Error, so a transaction scope can roll back by unwinding.

#include <qv/async.h>
#include <qv/value.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace qv::cloud::embedded {

class SqliteDb;

// A cached statement in use; it is reset when the handle goes, so no read stays open.
class Statement
{
public:
    Statement(SqliteDb *db, sqlite3_stmt *stmt) : m_db(db), m_stmt(stmt) {}
    Statement(Statement &&other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    // Parameters count from 1, as SQLite does.
    Statement &bind(int index, const QString &text);
    Statement &bind(int index, qint64 number);
    Statement &bind(int index, int number) { return bind(index, qint64(number)); }
    Statement &bind(int index, double number);
    Statement &bind(int index, const QByteArray &blob);
    Statement &bindUtf8(int index, const QByteArray &text);
    Statement &bindNull(int index);
    // Binds the SQL form of a scalar Value: bool as 0/1, numbers, text; anything else as null.
    Statement &bindScalar(int index, const Value &value);
    // Binds an object of this process for a function registered on the connection, which reads
    // it with sqlite3_value_pointer under the same `type`; SQL sees a NULL. It must outlive the
    // statement's run.
    Statement &bindPointer(int index, void *object, const char *type);

    // True while a row is available.
    bool step();
    // Runs to completion (for statements that return no rows).
    void exec();
    void reset();

    bool isNull(int column) const;
    qint64 intAt(int column) const;
    double doubleAt(int column) const;
    QString textAt(int column) const;
    QByteArray blobAt(int column) const; // raw bytes of a text or blob column
    // The same bytes without a copy, valid until the statement steps again or is reset.
    QByteArray bytesAt(int column) const;
    int typeAt(int column) const;         // SQLITE_INTEGER, SQLITE_FLOAT, ...

private:
    SqliteDb *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
};

class SqliteDb
{
public:
    SqliteDb();
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Opens (creating when absent, readable by its owner only) the file in WAL mode with a busy
    // timeout. A file in a folder that cannot be written is opened for reading only.
    void open(const QString &path);
    // Creates the file when absent, readable by its owner only, with any missing folder (readable
    // by its owner only too); throws qv::Error when it cannot.
    static void createFile(const QString &path);
    // The page cache of connections opened from now on, in KiB; 0 gives the store's own. Tests set a
    // small one so that their transactions spill pages to the log before they commit.
    static void setPageCacheKiB(int kib);
    // How long connections opened from now on wait for another connection's write lock before they
    // fail busy, in milliseconds; 0 gives the store's own (10 s). Tests that hold the lock set a
    // short one.
    static void setBusyTimeoutMs(int ms);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    bool isReadOnly() const { return m_readOnly; }

    // A statement cached by its text; the text must not carry outside input.
    Statement prepare(const QString &sql);
    void exec(const QString &sql);
    qint64 changes() const;
    // The rowid of this connection's last successful insert.
    qint64 lastInsertId() const;
    // PRAGMA data_version: changes when another connection commits.
    qint64 dataVersion();
    // Inside a transaction: the same while nothing has changed in the file since, whichever
    // connection changed it (this one's own changes count as they are made, committed or not).
    std::pair<qint64, qint64> stateStamp();
    bool inTransaction() const { return !inAutocommit(); }
    // What the access rules keep of the file for this connection (access_rules.cpp); gone when it
    // closes.
    std::shared_ptr<void> &rulesMemo() { return m_rulesMemo; }

    // Throws the error of the connection's last failed call `what`.
    [[noreturn]] void fail(const QString &what) const;
    // The error of a failed SQLite call, from its (extended) result code, SQLite's text and the
    // errno of the system call that failed (sqlite3_system_errno): busy and locked are
    // "unavailable", whichever call met them, so the caller may simply try again; a full disk or
    // quota is "resource-exhausted", whichever of the store's files met it; a read-only file
    // "permission-denied".
    static Error errorFor(int result, const QString &what, const QString &text, int systemErrno = 0);

    // Runs fn inside BEGIN IMMEDIATE / COMMIT; rolls back and rethrows when fn throws. Inside an
    // open transaction, fn joins it: its throw reaches the transaction's owner, who rolls back.
    template<class F>
    auto transaction(F fn) -> decltype(fn())
    {
        if (!inAutocommit())
            return fn();
        return inTransaction(QStringLiteral("BEGIN IMMEDIATE"), fn);
    }

    // Runs fn inside one read transaction (a consistent view of the file across its statements);
    // inside an open transaction, simply runs it.
    template<class F>
    auto readTransaction(F fn) -> decltype(fn())
    {
        if (!inAutocommit())
            return fn();
        return inTransaction(QStringLiteral("BEGIN DEFERRED"), fn);
    }

    sqlite3 *handle() const { return m_db; }

private:
    template<class F>
    auto inTransaction(const QString &begin, F &fn) -> decltype(fn())
    {
        // Cached statements: every read of the store runs in a transaction, and parsing BEGIN and
        // COMMIT anew each time is a measurable part of a small query.
        prepare(begin).exec();
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                prepare(QStringLiteral("COMMIT")).exec();
            } else {
                auto result = fn();
                prepare(QStringLiteral("COMMIT")).exec();
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    void rollbackQuietly();
    bool inAutocommit() const;
    static sqlite3 *openConnection(const QString &target, int flags, QString *error);
    static int beforeCommit(void *self);
    static int afterCommit(void *self, sqlite3 *db, const char *name, int walFrames);
    QString journalFault() const;

    sqlite3 *m_db = nullptr;
    // Why commits are refused for good: the -wal or -shm this connection holds is no longer the
    // one on disk, so whatever it wrote there would be lost.
    QString m_journalFault;
    bool m_readOnly = false;
    QHash<QString, sqlite3_stmt *> m_cache;
    std::shared_ptr<void> m_rulesMemo;
    QString m_path;
    // Copies the log into the file on a thread and connection of its own (afterCommit).
    class Checkpoints;
    std::unique_ptr<Checkpoints> m_checkpoints;
};

} // namespace qv::cloud::embedded
