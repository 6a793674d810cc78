#include "qv/cloud/embedded/write_id_store.h"

#include "qv/cloud/embedded/sqlite_db.h"

namespace qv::cloud::embedded::writeidstore {

namespace {

// How many ids out of time one record drops at most: the rest go with the next writes.
constexpr int kPruneBatch = 64;

} // namespace

void createSchema(SqliteDb &db)
{
    db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS write_ids(id INTEGER PRIMARY KEY, uid TEXT NOT NULL, wid TEXT NOT NULL, "
        "kind INTEGER NOT NULL, outcome TEXT, at_ms INTEGER NOT NULL, UNIQUE(uid, wid));"
        "CREATE INDEX IF NOT EXISTS write_ids_at ON write_ids(at_ms);"
        "CREATE INDEX IF NOT EXISTS write_ids_account ON write_ids(uid, at_ms);"));
}

std::optional<writeids::Recorded> find(SqliteDb &db, const QString &uid, const QString &writeId)
{
    auto st = db.prepare(QStringLiteral("SELECT kind, outcome FROM write_ids WHERE uid = ?1 AND wid = ?2"));
    st.bind(1, uid).bind(2, writeId);
    if (!st.step())
        return std::nullopt;
    return writeids::Recorded{writeids::Kind(st.intAt(0)), st.isNull(1) ? QString() : st.textAt(1)};
}

void record(SqliteDb &db, const QString &uid, const QString &writeId, writeids::Kind kind, const QString &outcome,
            qint64 nowMs)
{
    // No RETURNING and no deletion by a list of ids unless one is due: SQLite makes a table in
    // memory for each, which costs more than the insert itself, once a batch of a commit chain.
    auto insert = db.prepare(QStringLiteral("INSERT INTO write_ids(uid, wid, kind, outcome, at_ms) VALUES (?1, ?2, ?3, ?4, ?5)"));
    insert.bind(1, uid).bind(2, writeId).bind(3, int(kind));
    if (outcome.isEmpty())
        insert.bindNull(4);
    else
        insert.bind(4, outcome);
    insert.bind(5, nowMs);
    insert.exec();
    const qint64 id = db.lastInsertId();
    const qint64 keptFrom = nowMs - writeids::kKeepMs;
    auto due = db.prepare(QStringLiteral("SELECT 1 FROM write_ids WHERE at_ms < ?1 LIMIT 1"));
    due.bind(1, keptFrom);
    const bool outOfTime = due.step();
    due.reset();
    if (outOfTime) {
        db.prepare(QStringLiteral("DELETE FROM write_ids WHERE id IN "
                                  "(SELECT id FROM write_ids WHERE at_ms < ?1 ORDER BY at_ms LIMIT ?2)"))
            .bind(1, keptFrom)
            .bind(2, kPruneBatch)
            .exec();
    }
    if (id % writeids::kCapCheckEvery != 0)
        return;
    db.prepare(QStringLiteral("DELETE FROM write_ids WHERE id IN (SELECT id FROM write_ids WHERE uid = ?1 "
                              "ORDER BY at_ms DESC, id DESC LIMIT -1 OFFSET ?2)"))
        .bind(1, uid)
        .bind(2, writeids::kMaxPerAccount)
        .exec();
}

} // namespace qv::cloud::embedded::writeidstore
