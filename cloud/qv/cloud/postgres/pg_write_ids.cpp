/*
 * Records the ids of an account's writes on the server, so that a repeated write is recognised and
 * answered with the first one's outcome. A claim inserts the id or reads back the row already
 * there; settling fills in the outcome. Both belong in the transaction of the write itself: a
 * rollback then frees the id, and a claim that waited finds the outcome stored. Rows are keyed by
 * the session's uid, so two accounts may use the same id.
 */
#include "qv/cloud/postgres/pg_write_ids.h"

#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/write_ids.h"

namespace qv::cloud::postgres {

namespace {

// {console} is the console role; the bounds come from write_ids.h.
const char *const kWriteIds = R"SQL(
SET LOCAL client_min_messages = warning;
CREATE TABLE IF NOT EXISTS qv.write_ids (
  uid text COLLATE "C" NOT NULL,
  wid text COLLATE "C" NOT NULL,
  kind smallint NOT NULL,
  outcome text,
  at_ms bigint NOT NULL,
  stored_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (uid, wid));
CREATE INDEX IF NOT EXISTS write_ids_account ON qv.write_ids (uid, at_ms);
CREATE INDEX IF NOT EXISTS write_ids_stored ON qv.write_ids (stored_at);
CREATE SEQUENCE IF NOT EXISTS qv.write_ids_count;
REVOKE ALL ON qv.write_ids FROM PUBLIC;
REVOKE ALL ON SEQUENCE qv.write_ids_count FROM PUBLIC;
ALTER TABLE qv.write_ids ENABLE ROW LEVEL SECURITY;

-- The statements of the claim keep one plan for every call (plan_cache_mode): the values of a
-- call never call for another, and the plans the server would make for each call's values (its
-- default) cost several times the claim's own work.
CREATE OR REPLACE FUNCTION qv.claim_write_id(write_id text, write_kind smallint, now_ms bigint,
                                             OUT found_kind smallint, OUT found_outcome text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp
SET plan_cache_mode = force_generic_plan AS $$
DECLARE
  me text := qv.session_uid();
BEGIN
  IF me IS NULL OR write_id IS NULL OR write_kind IS NULL OR now_ms IS NULL THEN
    RETURN;
  END IF;
  -- A claim of the same id by another transaction in progress waits here for it to end.
  INSERT INTO qv.write_ids (uid, wid, kind, at_ms) VALUES (me, write_id, write_kind, now_ms)
  ON CONFLICT (uid, wid) DO NOTHING;
  IF NOT FOUND THEN
    SELECT w.kind, w.outcome INTO found_kind, found_outcome FROM qv.write_ids w
    WHERE w.uid = me AND w.wid = write_id;
    RETURN;
  END IF;
  DELETE FROM qv.write_ids w WHERE (w.uid, w.wid) IN (
    SELECT o.uid, o.wid FROM qv.write_ids o WHERE o.uid = me AND o.at_ms < now_ms - {keep_ms}
    ORDER BY o.at_ms LIMIT {prune_batch} FOR UPDATE SKIP LOCKED);
  DELETE FROM qv.write_ids w WHERE (w.uid, w.wid) IN (
    SELECT o.uid, o.wid FROM qv.write_ids o WHERE o.stored_at < now() - {keep_ms} * interval '1 millisecond'
    ORDER BY o.stored_at LIMIT {prune_batch} FOR UPDATE SKIP LOCKED);
  IF nextval('qv.write_ids_count') % {cap_every} = 0 THEN
    DELETE FROM qv.write_ids w WHERE (w.uid, w.wid) IN (
      SELECT o.uid, o.wid FROM qv.write_ids o WHERE o.uid = me
      ORDER BY o.at_ms DESC, o.wid DESC OFFSET {max_per_account} FOR UPDATE SKIP LOCKED);
  END IF;
END $$;

CREATE OR REPLACE FUNCTION qv.settle_write_id(write_id text, write_outcome text) RETURNS void
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp
SET plan_cache_mode = force_generic_plan AS $$
BEGIN
  UPDATE qv.write_ids w SET outcome = write_outcome WHERE w.uid = qv.session_uid() AND w.wid = write_id;
END $$;

REVOKE ALL ON FUNCTION qv.claim_write_id(text, smallint, bigint), qv.settle_write_id(text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION qv.claim_write_id(text, smallint, bigint), qv.settle_write_id(text, text) TO {console};
)SQL";

// Doubles inner quotes, so a"b becomes "a""b" and stays one identifier; the quotes also keep the
// server from folding its case.
QString quotedIdentifier(QString text)
{
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

} // namespace

// May be run again: existing tables and indexes stay, and the functions are replaced. The bounds
// are written into the function bodies, so a changed bound takes effect only after another run.
// The console role must exist before the GRANT.
void provisionWriteIds(PgConnection &db, const QString &prefix)
{
    // Each new claim deletes up to 64 expired rows of its account by the caller's clock, and up to
    // 64 of whichever account by the server's, which also clears accounts that stopped writing.
    // The cap is checked on one new claim in kCapCheckEvery, counted over all accounts, so an
    // account can exceed it for a while.
    db.execScript(QString::fromLatin1(kWriteIds)
                      .replace(QStringLiteral("{console}"), quotedIdentifier(prefix + QStringLiteral("_console")))
                      .replace(QStringLiteral("{keep_ms}"), QString::number(writeids::kKeepMs))
                      .replace(QStringLiteral("{prune_batch}"), QStringLiteral("64"))
                      .replace(QStringLiteral("{cap_every}"), QString::number(writeids::kCapCheckEvery))
                      .replace(QStringLiteral("{max_per_account}"), QString::number(writeids::kMaxPerAccount)));
}

namespace pgwriteids {

std::pair<QString, QList<PgParam>> claimStatement(const QString &writeId, int kind, qint64 nowMs)
{
    return {QStringLiteral("SELECT found_kind, found_outcome FROM qv.claim_write_id($1, $2::smallint, $3)"),
            {writeId, kind, nowMs}};
}

Claim claimOf(const PgResult &r)
{
    Claim out;
    // The function gives one row even for a new id, with both columns NULL; a stored kind is NOT
    // NULL, so it marks a repeat. A session without a uid gets the same NULLs, and nothing is
    // stored for it.
    if (r.rows() && !r.isNull(0, 0)) {
        out.done = true;
        out.kind = int(r.integer(0, 0));
        // An id claimed but not settled has no outcome yet: done is true and the text is null.
        out.outcome = r.isNull(0, 1) ? QString() : r.text(0, 1);
    }
    return out;
}

// Waits while another transaction holds the same id. If that one commits, this claim comes back
// done; if it rolls back, this one takes the id.
Claim claim(PgConnection &db, const QString &writeId, int kind, qint64 nowMs)
{
    const auto [sql, params] = claimStatement(writeId, kind, nowMs);
    return claimOf(db.exec(sql, params));
}

void settle(PgConnection &db, const QString &writeId, const QString &outcome)
{
    // Matches the session's own row only; an id that was not claimed updates nothing and raises no
    // error.
    db.exec(QStringLiteral("SELECT qv.settle_write_id($1, $2)"), {writeId, outcome});
}

} // namespace pgwriteids

} // namespace qv::cloud::postgres
