#pragma once

// Another program on the store file: a connection through SQLite's plain file layer, as the sqlite3
// command line or an earlier build opens it. Closing it copies nothing from the log into the file, so
// the next open reads the log as it stands, as after a kill of every program that had it open.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QMap>
#include <QString>

#include <sqlite3.h>

#include <string>

namespace qvtest {

// The text of a test row: its number, then filler that changes with each round of writes.
inline QByteArray rowText(int row, int round)
{
    return QByteArray::number(row).repeated(4) + QByteArray(900, char('a' + (row * 7 + round) % 26));
}

// Rows and a digest of their texts in row order, as rowsOf() reads them from a table `rows`.
inline std::string rowsDigest(const QMap<int, QByteArray> &rows)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        hash.addData(QByteArray::number(it.key()));
        hash.addData(it.value());
    }
    return std::to_string(rows.size()) + ' ' + hash.result().toHex().toStdString();
}

class PlainConnection
{
public:
    explicit PlainConnection(const QString &path, int flags = SQLITE_OPEN_READWRITE)
    {
        EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr), SQLITE_OK);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    ~PlainConnection() { sqlite3_close(m_db); }
    PlainConnection(const PlainConnection &) = delete;
    PlainConnection &operator=(const PlainConnection &) = delete;

    sqlite3 *handle() const { return m_db; }

    void exec(const char *sql) { EXPECT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

    // The first column of the first row.
    std::string text(const char *sql) const
    {
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    }

    std::string rows() const
    {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT id, body FROM rows ORDER BY id", -1, &st, nullptr);
        QMap<int, QByteArray> rows;
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.insert(sqlite3_column_int(st, 0),
                        QByteArray(static_cast<const char *>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1)));
        sqlite3_finalize(st);
        return rowsDigest(rows);
    }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace qvtest
