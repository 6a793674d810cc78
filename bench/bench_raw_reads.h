#pragma once

// The floor the benchmarks hold a store's query against: the best raw read of the same rows, one
// prepared SELECT of their stored bodies through the very index the store's own query uses, the
// bodies copied out, on the calling thread. On SQLite through the sqlite3 API, on a connection of
// its own to the store's file; on PostgreSQL through libpq, on the same database. Each read checks
// that the server plans it through that index, so that the floor is the one the store's query
// stands on (a read by primary key, say, is several times slower and would hide the store's cost).

#include <qv/cloud/document_database.h>
#include <qv/cloud/document_semantics.h>
#include <qv/cloud/postgres/pg_keys.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

// The rows of a collection whose field `equal` holds the text `value` and whose number `range`
// lies in [from, to]: a module's day (TL, DT in seconds), the engine events of a day (engiEvent, DT).
struct IndexedRows
{
    QString collection;
    QString equal;
    QString value;
    QString range;
    qint64 from = 0;
    qint64 to = 0;
};

struct RawRead
{
    qint64 ns = 0;
    QList<QByteArray> bodies;
};

[[noreturn]] inline void rawReadFailed(const QString &what)
{
    std::fprintf(stderr, "raw read: %s\n", qPrintable(what));
    std::exit(1);
}

// The name of the index a plan's lines read through ("USING INDEX dx_3", "Index Scan using x on",
// "Bitmap Index Scan on x", the name quoted or not); empty when it reads through none.
inline QString indexOfPlan(const QStringList &plan)
{
    static const QRegularExpression index(
        QStringLiteral("(?:USING (?:COVERING )?INDEX|Index Scan using|Index Only Scan using|Bitmap Index Scan on) \"?(\\w+)"));
    for (const QString &line : plan) {
        const auto m = index.match(line);
        if (m.hasMatch())
            return m.captured(1);
    }
    return {};
}

// On the embedded store's file. `storePlan` is the store's own plan of the query (its explain);
// the read goes through the index named there.
class SqliteIndexedRead
{
public:
    SqliteIndexedRead(const QString &file, const IndexedRows &rows, const QStringList &storePlan)
    {
        const QString index = indexOfPlan(storePlan);
        if (index.isEmpty())
            rawReadFailed(QStringLiteral("the store's plan reads through no index: ") + storePlan.join(QStringLiteral("; ")));
        if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            rawReadFailed(QStringLiteral("cannot open %1").arg(file));
        qint64 coll = 0;
        qint64 group = 0;
        {
            sqlite3_stmt *st = prepare("SELECT id, grp FROM doc_collections WHERE path = ?1");
            const QByteArray path = rows.collection.toUtf8();
            sqlite3_bind_text(st, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(st) != SQLITE_ROW)
                rawReadFailed(QStringLiteral("no collection %1").arg(rows.collection));
            coll = sqlite3_column_int64(st, 0);
            group = sqlite3_column_int64(st, 1);
            sqlite3_finalize(st);
        }
        // The index's partial condition names the group as a literal, and so must the read.
        // Field names enter the text as the store's own queries write them: plain identifiers.
        m_sql = QStringLiteral("SELECT body FROM doc_rows INDEXED BY %1 WHERE coll = ?1 AND grp = %2 AND "
                               "json_extract(keys,'$.%3') = ?2 AND json_extract(keys,'$.%4') >= ?3 AND "
                               "json_extract(keys,'$.%4') <= ?4")
                    .arg(index)
                    .arg(group)
                    .arg(rows.equal, rows.range)
                    .toUtf8();
        m_st = prepare(m_sql.constData());
        m_value = rows.value.toUtf8();
        sqlite3_bind_int64(m_st, 1, coll);
        sqlite3_bind_text(m_st, 2, m_value.constData(), int(m_value.size()), SQLITE_STATIC);
        sqlite3_bind_int64(m_st, 3, rows.from);
        sqlite3_bind_int64(m_st, 4, rows.to);
        m_plan = planOf();
        if (indexOfPlan(m_plan) != index)
            rawReadFailed(QStringLiteral("the raw read does not go through %1: %2").arg(index, m_plan.join(QStringLiteral("; "))));
    }
    ~SqliteIndexedRead()
    {
        sqlite3_finalize(m_st);
        sqlite3_close(m_db);
    }
    SqliteIndexedRead(const SqliteIndexedRead &) = delete;
    SqliteIndexedRead &operator=(const SqliteIndexedRead &) = delete;

    const QStringList &plan() const { return m_plan; }

    RawRead read()
    {
        RawRead r;
        QElapsedTimer timer;
        timer.start();
        while (sqlite3_step(m_st) == SQLITE_ROW) {
            r.bodies.append(QByteArray(static_cast<const char *>(sqlite3_column_blob(m_st, 0)),
                                       sqlite3_column_bytes(m_st, 0)));
        }
        sqlite3_reset(m_st);
        r.ns = timer.nsecsElapsed();
        return r;
    }

private:
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            rawReadFailed(QString::fromUtf8(sqlite3_errmsg(m_db)));
        return st;
    }

    QStringList planOf()
    {
        sqlite3_stmt *st = prepare(QByteArray("EXPLAIN QUERY PLAN " + m_sql).constData());
        QStringList lines;
        while (sqlite3_step(st) == SQLITE_ROW)
            lines << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 3)));
        sqlite3_finalize(st);
        return lines;
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_st = nullptr;
    QByteArray m_sql;
    QByteArray m_value;
    QStringList m_plan;
};

// On a PostgreSQL database of the store, as its owner (no row policies). `layout` is the store's
// key layout (postgres::storedKeyLayout), `storePlan` its own plan of the query.
class PgIndexedRead
{
public:
    PgIndexedRead(const QString &connection, const QStringList &layout, const IndexedRows &rows, const QStringList &storePlan)
    {
        using namespace qv::cloud::postgres;
        const QString index = indexOfPlan(storePlan);
        if (index.isEmpty())
            rawReadFailed(QStringLiteral("the store's plan reads through no index: ") + storePlan.join(QStringLiteral("; ")));
        m_db = PQconnectdb(connection.toUtf8().constData());
        if (PQstatus(m_db) != CONNECTION_OK)
            rawReadFailed(QString::fromUtf8(PQerrorMessage(m_db)));
        const QString equal = keyColumn(layout, rows.equal);
        const QString range = keyColumn(layout, rows.range);
        const QString group = rows.collection.mid(rows.collection.lastIndexOf(QLatin1Char('/')) + 1);
        const QString where = QStringList{textComparison(QStringLiteral("coll"), QStringLiteral("="), QStringLiteral("$1")),
                                          groupsCondition({group}),
                                          keyComparison(equal, QStringLiteral("="), QStringLiteral("$2::bytea")),
                                          keyComparison(range, QStringLiteral(">="), QStringLiteral("$3::bytea")),
                                          keyComparison(range, QStringLiteral("<="), QStringLiteral("$4::bytea"))}
                                  .join(QStringLiteral(" AND "));
        const QByteArray sql = (QStringLiteral("SELECT body FROM qv.doc_rows WHERE ") + where).toUtf8();
        m_params = {rows.collection.toUtf8(), qv::cloud::documents::orderedKey(qv::Value(rows.value)),
                    qv::cloud::documents::orderedKey(qv::Value(rows.from)),
                    qv::cloud::documents::orderedKey(qv::Value(rows.to))};
        for (const QByteArray &p : m_params) {
            m_values.push_back(p.constData());
            m_lengths.push_back(int(p.size()));
        }
        m_formats = {0, 1, 1, 1};
        PGresult *prepared = PQprepare(m_db, "rows", sql.constData(), 4, nullptr);
        if (PQresultStatus(prepared) != PGRES_COMMAND_OK)
            rawReadFailed(QString::fromUtf8(PQresultErrorMessage(prepared)));
        PQclear(prepared);
        PGresult *plan = PQexecParams(m_db, QByteArray("EXPLAIN " + sql).constData(), 4, nullptr, m_values.data(),
                                      m_lengths.data(), m_formats.data(), 0);
        if (PQresultStatus(plan) != PGRES_TUPLES_OK)
            rawReadFailed(QString::fromUtf8(PQresultErrorMessage(plan)));
        for (int i = 0; i < PQntuples(plan); ++i)
            m_plan << QString::fromUtf8(PQgetvalue(plan, i, 0));
        PQclear(plan);
        if (indexOfPlan(m_plan) != index)
            rawReadFailed(QStringLiteral("the raw read does not go through %1: %2").arg(index, m_plan.join(QStringLiteral("; "))));
    }
    ~PgIndexedRead() { PQfinish(m_db); }
    PgIndexedRead(const PgIndexedRead &) = delete;
    PgIndexedRead &operator=(const PgIndexedRead &) = delete;

    const QStringList &plan() const { return m_plan; }

    RawRead read()
    {
        RawRead r;
        QElapsedTimer timer;
        timer.start();
        PGresult *res = PQexecPrepared(m_db, "rows", 4, m_values.data(), m_lengths.data(), m_formats.data(), 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK)
            rawReadFailed(QString::fromUtf8(PQresultErrorMessage(res)));
        const int rows = PQntuples(res);
        r.bodies.reserve(rows);
        for (int i = 0; i < rows; ++i)
            r.bodies.append(QByteArray(PQgetvalue(res, i, 0), PQgetlength(res, i, 0)));
        PQclear(res);
        r.ns = timer.nsecsElapsed();
        return r;
    }

private:
    PGconn *m_db = nullptr;
    QList<QByteArray> m_params;
    std::vector<const char *> m_values;
    std::vector<int> m_lengths;
    std::vector<int> m_formats;
    QStringList m_plan;
};

} // namespace bench
