#include "qv/cloud/postgres/pg_changes.h"

#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_keys.h"

#include <QStringList>

namespace qv::cloud::postgres {

namespace {

// One function serves the three triggers of a table: each names its transition tables
// `written_rows` (inserted, or the new rows of an update) and `removed_rows` (deleted, or the old
// rows of an update); a branch reads only the tables its trigger has. A transaction that writes one
// collection or leaf in many statements leaves one row for it (the unique key on xact, kind, path),
// announced once, when it is made. A document row also names the ids the transaction wrote, up to
// kChangedIdsCap; past that (or for a tree leaf, `idColumn` NULL) its ids are NULL: many. Statements
// that write a path whose row says "many" already (a large batch of one collection) skip even the
// lookup: the transaction keeps that path in a setting of its own, and its rows are left out before
// the statement's ids are gathered (a large batch's ids are sorted once, not at every statement).
// Runs as the schema's owner, so a role that may only write rows still logs its changes.
QString noteFunction(const QString &name, const QString &kind, const QString &pathColumn, const QString &idColumn)
{
    // The ids a statement wrote of one path, NULL past the cap or for a tree leaf.
    const QString idsOfStatement =
        idColumn.isEmpty() ? QStringLiteral("NULL::text[]")
                           : QStringLiteral("CASE WHEN count(DISTINCT id) <= %1 THEN array_agg(DISTINCT id) END").arg(kChangedIdsCap);
    const auto noteEach = [&](const QString &rows) {
        return QStringLiteral(
                   "FOR r IN SELECT bid, path, %1 AS ids FROM %2 WHERE '%3|' || path IS DISTINCT FROM noted "
                   "GROUP BY bid, path LOOP "
                   " key := '%3|' || r.path; "
                   " CONTINUE WHEN key = noted; "
                   " INSERT INTO qv.changes AS c (bid, kind, path, ids) VALUES (r.bid, '%3', r.path, r.ids) "
                   "  ON CONFLICT (xact, kind, left(path, %4), qv.text_hash(path)) DO UPDATE SET ids = "
                   "   CASE WHEN c.ids IS NULL OR excluded.ids IS NULL THEN NULL "
                   "        ELSE (SELECT CASE WHEN count(*) <= %5 THEN array_agg(u) END "
                   "              FROM (SELECT DISTINCT unnest(c.ids || excluded.ids) AS u) AS merged) END "
                   "  RETURNING seq, c.ids IS NULL, c.xmax = 0 INTO s, many, made; "
                   " IF made THEN "
                   "  PERFORM pg_notify('qv_changes', s::text); "
                   "  IF s % 1000 = 0 THEN DELETE FROM qv.changes WHERE at < now() - interval '1 hour'; END IF; "
                   " END IF; "
                   " IF many THEN "
                   "  noted := key; "
                   "  PERFORM set_config('qv.changes_noted', key, true); "
                   " END IF; "
                   "END LOOP; ")
            .arg(idsOfStatement, rows, kind)
            .arg(kIndexedPathChars)
            .arg(kChangedIdsCap);
    };
    const QString id = idColumn.isEmpty() ? QStringLiteral("NULL::text") : idColumn;
    // The rows of a transition table as (bid, path, id).
    const auto rowsOf = [&](const QString &table) {
        return QStringLiteral("(SELECT bid, %1 AS path, %2 AS id FROM %3) AS t").arg(pathColumn, id, table);
    };
    return QStringLiteral("CREATE OR REPLACE FUNCTION qv.%1() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
                          "SET search_path = pg_catalog, pg_temp AS $fn$ "
                          "DECLARE r record; s bigint; many boolean; made boolean; key text; "
                          " noted text := current_setting('qv.changes_noted', true); "
                          "BEGIN "
                          " IF TG_OP = 'INSERT' THEN %2"
                          " ELSIF TG_OP = 'DELETE' THEN %3"
                          " ELSE %4"
                          " END IF; "
                          " RETURN NULL; "
                          "END $fn$")
        .arg(name, noteEach(rowsOf(QStringLiteral("written_rows"))), noteEach(rowsOf(QStringLiteral("removed_rows"))),
             noteEach(QStringLiteral("(SELECT bid, %1 AS path, %2 AS id FROM written_rows UNION ALL "
                                     "SELECT bid, %1, %2 FROM removed_rows) AS t")
                          .arg(pathColumn, id)));
}

void createTriggers(PgConnection &db, const QString &table, const QString &function)
{
    const QString name = table.section(QLatin1Char('.'), 1);
    db.exec(QStringLiteral("CREATE OR REPLACE TRIGGER %1_inserted AFTER INSERT ON %2 REFERENCING NEW TABLE AS "
                           "written_rows FOR EACH STATEMENT EXECUTE FUNCTION qv.%3()")
                .arg(name, table, function));
    db.exec(QStringLiteral("CREATE OR REPLACE TRIGGER %1_updated AFTER UPDATE ON %2 REFERENCING OLD TABLE AS "
                           "removed_rows NEW TABLE AS written_rows FOR EACH STATEMENT EXECUTE FUNCTION qv.%3()")
                .arg(name, table, function));
    db.exec(QStringLiteral("CREATE OR REPLACE TRIGGER %1_deleted AFTER DELETE ON %2 REFERENCING OLD TABLE AS "
                           "removed_rows FOR EACH STATEMENT EXECUTE FUNCTION qv.%3()")
                .arg(name, table, function));
}

QString seqArray(const QList<qint64> &seqs)
{
    QStringList numbers;
    for (qint64 seq : seqs)
        numbers << QString::number(seq);
    return QLatin1Char('{') + numbers.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Rows of (seq, kind, path, ids IS NOT NULL, cardinality(ids), the ids joined by newlines): no id
// holds a control character.
QList<PgChange> changeRows(const PgResult &r)
{
    QList<PgChange> out;
    out.reserve(r.rows());
    for (int i = 0; i < r.rows(); ++i) {
        PgChange c{r.integer(i, 0), r.utf8(i, 1) == "tree", r.text(i, 2), std::nullopt};
        if (!c.tree && r.utf8(i, 3) == "t") {
            c.ids = QStringList();
            if (r.integer(i, 4) > 0)
                c.ids = r.text(i, 5).split(QLatin1Char('\n'));
        }
        out.append(std::move(c));
    }
    return out;
}

const QString kIdColumns = QStringLiteral("ids IS NOT NULL, coalesce(cardinality(ids), 0), array_to_string(ids, E'\\n')");

// The ids of a document change (schema version 9), on a new log and on one of an earlier version:
// the column, and the service's reading of the log, which now returns it (a function's result
// type is changed only by making it again: provisionChanges makes it after this).
void provisionChangedIds(PgConnection &db)
{
    db.exec(QStringLiteral("ALTER TABLE qv.changes ADD COLUMN IF NOT EXISTS ids text[] COLLATE \"C\""));
    db.exec(QStringLiteral("DROP FUNCTION IF EXISTS qv.service_changes(bigint, bigint[])"));
}

} // namespace

void provisionChanges(PgConnection &db, const QString &rolePrefix)
{
    db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS qv.changes ("
        " seq bigserial PRIMARY KEY,"
        " xact xid8 NOT NULL DEFAULT pg_current_xact_id(),"
        " at timestamptz NOT NULL DEFAULT now(),"
        " bid text COLLATE \"C\","
        " kind text NOT NULL CHECK (kind IN ('tree', 'document')),"
        " path text COLLATE \"C\" NOT NULL)"));
    // One row per path and transaction; the key holds the path's beginning and a hash of the whole,
    // as the tree's does (pg_keys.h), so a long path is noted as a short one is.
    db.exec(QStringLiteral("ALTER TABLE qv.changes DROP CONSTRAINT IF EXISTS changes_xact_kind_path_key"));
    db.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS changes_path ON qv.changes (xact, kind, %1, qv.text_hash(path))")
                .arg(indexedText(QStringLiteral("path"), kIndexedPathChars)));
    db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS changes_at ON qv.changes (at)"));
    db.exec(QStringLiteral("ALTER TABLE qv.changes ENABLE ROW LEVEL SECURITY"));
    provisionChangedIds(db);
    db.exec(noteFunction(QStringLiteral("note_document_changes"), QStringLiteral("document"), QStringLiteral("coll"),
                         QStringLiteral("id")));
    db.exec(noteFunction(QStringLiteral("note_tree_changes"), QStringLiteral("tree"), QStringLiteral("path"), QString()));
    createTriggers(db, QStringLiteral("qv.doc_rows"), QStringLiteral("note_document_changes"));
    createTriggers(db, QStringLiteral("qv.tree_nodes"), QStringLiteral("note_tree_changes"));
    // Where a listener starts, without a grant on the sequence itself. The telemetry role's store
    // asks it too, when it connects: a number that names no customer.
    db.exec(QStringLiteral(
        "CREATE OR REPLACE FUNCTION qv.latest_change() RETURNS bigint LANGUAGE sql STABLE SECURITY DEFINER "
        "SET search_path = pg_catalog, pg_temp AS "
        "$fn$ SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM qv.changes_seq_seq $fn$"));
    db.exec(QStringLiteral("REVOKE ALL ON FUNCTION qv.latest_change() FROM PUBLIC"));
    db.exec(QStringLiteral("REVOKE ALL ON FUNCTION qv.note_document_changes(), qv.note_tree_changes() FROM PUBLIC"));

    // The session functions are evaluated once per statement (sub-selects), not once per row. A
    // change is read where its path is (pg_access_schema.h): the user registry's requests by the
    // customer's administrators only, of the public data the shared models only.
    db.exec(QStringLiteral("DROP POLICY IF EXISTS changes_console ON qv.changes"));
    db.exec(QStringLiteral("SELECT set_config('qv.role_prefix', $1, true)"), {rolePrefix});
    db.exec(QStringLiteral(
        "DO $$ DECLARE console text := current_setting('qv.role_prefix') || '_console'; BEGIN"
        " EXECUTE format('GRANT SELECT ON qv.changes TO %I', console);"
        " EXECUTE format('GRANT EXECUTE ON FUNCTION qv.latest_change() TO %I, %I', console,"
        "                current_setting('qv.role_prefix') || '_telemetry');"
        " EXECUTE format($p$CREATE POLICY changes_console ON qv.changes FOR SELECT TO %I USING ("
        "  (bid IS NOT NULL AND bid = (SELECT qv.session_customer())"
        "   AND (kind = 'document' OR split_part(path, '/', 3) NOT IN ('newUser', 'newUserSet', 'delUser', 'delNewUser')"
        "        OR (SELECT qv.session_administrative())))"
        "  OR (kind = 'tree' AND (SELECT qv.session_uid()) IS NOT NULL"
        "      AND (path = 'usr/' || (SELECT qv.session_uid())"
        "           OR starts_with(path, 'usr/' || (SELECT qv.session_uid()) || '/')))"
        "  OR (bid IS NULL AND kind = 'document' AND (SELECT qv.session_uid()) IS NOT NULL"
        "      AND starts_with(path, 'pubData/model/')))$p$, console);"
        "END $$"));

    // The store service reads the log once for all the consoles it serves, not once per session:
    // it learns only which collections and paths changed, and reads every listener again as that
    // listener's user. Only the service's login is answered (session_user, which SET ROLE leaves as
    // it is), so the console role's grant gives no other login anything.
    db.exec(QStringLiteral(
        "DO $$ DECLARE prefix text := current_setting('qv.role_prefix'); BEGIN"
        " EXECUTE format($f$CREATE OR REPLACE FUNCTION qv.service_changes(after bigint, announced bigint[])"
        "  RETURNS TABLE (seq bigint, kind text, path text, ids text[]) LANGUAGE plpgsql STABLE SECURITY DEFINER"
        // Planned for the numbers of each call: a plan for any number would read the whole log.
        "  SET search_path = pg_catalog, pg_temp SET plan_cache_mode = force_custom_plan AS $b$ BEGIN"
        "  IF session_user::text <> %L THEN RETURN; END IF;"
        "  RETURN QUERY SELECT c.seq, c.kind, c.path, c.ids FROM qv.changes c"
        "   WHERE c.seq > after OR c.seq = ANY (announced) ORDER BY c.seq;"
        "  END $b$ $f$, prefix || '_server');"
        " REVOKE ALL ON FUNCTION qv.service_changes(bigint, bigint[]) FROM PUBLIC;"
        " EXECUTE format('GRANT EXECUTE ON FUNCTION qv.service_changes(bigint, bigint[]) TO %I', prefix || '_console');"
        "END $$"));
}

QList<PgChange> readChanges(PgConnection &db, qint64 after, const QList<qint64> &announced)
{
    return changeRows(db.exec(QStringLiteral("SELECT seq, kind, path, %1 FROM qv.changes "
                                             "WHERE seq > $1 OR seq = ANY ($2::bigint[]) ORDER BY seq")
                                  .arg(kIdColumns),
                              {after, seqArray(announced)}));
}

QList<PgChange> readServiceChanges(PgConnection &db, qint64 after, const QList<qint64> &announced)
{
    return changeRows(db.exec(QStringLiteral("SELECT seq, kind, path, %1 FROM qv.service_changes($1, $2::bigint[])")
                                  .arg(kIdColumns),
                              {after, seqArray(announced)}));
}

qint64 latestChange(PgConnection &db)
{
    return db.exec(QStringLiteral("SELECT qv.latest_change()")).integer(0, 0);
}

} // namespace qv::cloud::postgres
