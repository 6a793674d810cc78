/*
 * Installs the access rules of the PostgreSQL store, so that the server itself judges what each
 * role reads and writes. The SQL stands as templates; fill() puts in role names, texts and limits,
 * and provisionAccess() runs the scripts in dependency order, with the row policies last. The
 * console role is judged twice over the same session facts: by the require functions its client
 * calls, and by the policies on every row. Guarded account fields and user registry requests are
 * settled by deferred triggers at commit. The setters at the end replace the lists of model
 * editors and telemetry customers.
 */
#include "qv/cloud/postgres/pg_access_schema.h"

#include "qv/cloud/cloud_app.h"
#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_keys.h"
#include "qv/cloud/postgres/pg_schema.h"
#include "qv/cloud/write_limits.h"

namespace qv::cloud::postgres {

namespace {

// Makes a text into an SQL string literal by doubling its single quotes: a'b becomes 'a''b'.
// Backslashes are left as they are, which a plain literal takes as ordinary characters under
// standard_conforming_strings, the server's default. The parameter is a copy, so the caller's
// string stays unchanged.
QString sqlLiteral(QString text)
{
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// Makes a name into a quoted SQL identifier by doubling its double quotes. Quoting keeps upper and
// lower case, where a bare name would be folded to lower case; the quoted role name and the text
// that current_user is compared with therefore agree for a prefix with capitals too.
QString sqlIdentifier(QString text)
{
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// The pieces every statement below may name: {console} and {telemetry} the roles (identifiers),
// {console_name} and {telemetry_name} their names as texts, {denied} the permission sentence, and the
// write limits.
QString fill(QString sql, const QString &prefix)
{
    // The braces belong to each name, so {console} does not match inside {console_name}, and a
    // plain '{}' or '{' in the SQL stays as it is. The limits go in as bare numbers because the
    // SQL calculates with them, as in {max_document_bytes} / 1048576. {path_chars} cuts both ends
    // of a subtree range to the indexed length: the paths below a/b lie between a/b/ and a/b0,
    // since 0 follows the slash in byte order. Cut keys can be equal for different paths, so the
    // condition on the full path beside it still decides.
    return sql.replace(QStringLiteral("{console}"), sqlIdentifier(prefix + QStringLiteral("_console")))
        .replace(QStringLiteral("{telemetry}"), sqlIdentifier(prefix + QStringLiteral("_telemetry")))
        .replace(QStringLiteral("{console_name}"), sqlLiteral(prefix + QStringLiteral("_console")))
        .replace(QStringLiteral("{telemetry_name}"), sqlLiteral(prefix + QStringLiteral("_telemetry")))
        .replace(QStringLiteral("{server}"), sqlIdentifier(prefix + QString::fromLatin1(kServerRoleSuffix)))
        .replace(QStringLiteral("{server_name}"), sqlLiteral(prefix + QString::fromLatin1(kServerRoleSuffix)))
        .replace(QStringLiteral("{denied}"), sqlLiteral(kPermissionDeniedMessage))
        .replace(QStringLiteral("{max_key_bytes}"), QString::number(limits::kMaxKeyBytes))
        .replace(QStringLiteral("{max_document_bytes}"), QString::number(limits::kMaxDocumentBytes))
        .replace(QStringLiteral("{max_document_segments}"), QString::number(limits::kMaxDocumentPathSegments))
        .replace(QStringLiteral("{max_tree_bytes}"), QString::number(limits::kMaxTreeWriteBytes))
        // Ranges of tree paths read through the index of the paths' beginnings (pg_keys.h).
        .replace(QStringLiteral("{path_chars}"), QString::number(kIndexedPathChars));
}

// Tables of the settings the admin tool keeps on the server, and the shadow of the account fields.
const char *const kTables = R"SQL(
SET LOCAL client_min_messages = warning;
CREATE TABLE IF NOT EXISTS qv.model_editors (email text PRIMARY KEY);
CREATE TABLE IF NOT EXISTS qv.telemetry_customers (bid text COLLATE "C" PRIMARY KEY);
CREATE TABLE IF NOT EXISTS qv.account_fields (
  path text COLLATE "C" PRIMARY KEY, kind smallint NOT NULL, value text NOT NULL);
-- The telemetry keys: only a hash of each key is kept; the owner alone reads the table, and the
-- store service asks it through qv.telemetry_key_customers().
CREATE TABLE IF NOT EXISTS qv.telemetry_keys (
  id text COLLATE "C" PRIMARY KEY, key_hash text COLLATE "C" NOT NULL UNIQUE, customers text[] NOT NULL,
  made_ms bigint NOT NULL);
REVOKE ALL ON qv.model_editors, qv.telemetry_customers, qv.account_fields, qv.telemetry_keys FROM PUBLIC;
ALTER TABLE qv.doc_rows DROP CONSTRAINT IF EXISTS doc_rows_keys_of_path;
ALTER TABLE qv.doc_rows ADD CONSTRAINT doc_rows_keys_of_path CHECK (
  root = split_part(coll, '/', 1)
  AND grp = split_part(coll, '/', -1)
  AND bid IS NOT DISTINCT FROM
      (CASE WHEN root = 'customerData' AND strpos(coll, '/') > 0 THEN split_part(coll, '/', 2) END));
ALTER TABLE qv.tree_nodes DROP CONSTRAINT IF EXISTS tree_nodes_bid_of_path;
ALTER TABLE qv.tree_nodes ADD CONSTRAINT tree_nodes_bid_of_path CHECK (
  bid IS NOT DISTINCT FROM
      (CASE WHEN split_part(path, '/', 1) = 'customer' AND split_part(path, '/', 2) <> ''
            THEN split_part(path, '/', 2) END));
)SQL";

// Who is asking. The owner's access (the database's owner or a member of it, superusers included)
// is the embedded store's administrator identity: not bound by the rules. It is a plain function,
// so that it sees the caller, not the definer.
const char *const kIdentity = R"SQL(
CREATE OR REPLACE FUNCTION qv.owner_access() RETURNS boolean LANGUAGE sql STABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT pg_has_role(current_user, n.nspowner, 'MEMBER') FROM pg_namespace n WHERE n.nspname = 'qv'
$$;

-- Account type 0 keeps the customer's registries and parameters; every other type, or none, is
-- an operational user. It names a user, so only the owner's functions run it.
CREATE OR REPLACE FUNCTION qv.account_administrative(uid text) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT COALESCE((SELECT CASE WHEN t.kind IN (2, 3) THEN t.value::float8 = 0 ELSE false END FROM qv.tree_nodes t
                   WHERE t.path = 'usr/' || uid || '/type'), false)
$$;

-- The session's facts are found once per transaction (qv.session_state, pg_auth_schema.h).
CREATE OR REPLACE FUNCTION qv.session_administrative() RETURNS boolean LANGUAGE plpgsql STABLE SECURITY DEFINER
SET search_path = pg_catalog, qv, pg_temp AS $$
BEGIN
  RETURN (qv.session_state()).o_administrative;
END $$;

-- What the rules ask of the session's own user (its type only when asked for, as before).
CREATE OR REPLACE FUNCTION qv.session_facts(with_type boolean, OUT uid text, OUT customer text,
                                            OUT administrative boolean)
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  s record;
BEGIN
  s := qv.session_state();
  uid := s.o_uid;
  customer := s.o_customer;
  administrative := CASE WHEN with_type THEN s.o_administrative END;
END $$;

CREATE OR REPLACE FUNCTION qv.session_model_editor() RETURNS boolean LANGUAGE plpgsql STABLE SECURITY DEFINER
SET search_path = pg_catalog, qv, pg_temp AS $$
BEGIN
  RETURN (qv.session_state()).o_editor;
END $$;

CREATE OR REPLACE FUNCTION qv.permission_denied(path text) RETURNS void LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = format('permission_denied at /%s: %s.', path, {denied});
END $$;
)SQL";

// The require functions bind the console role, whose session they judge; the owner's access is
// the administrator's, and the telemetry role is bound by its policies alone.
const char *const kPredicates = R"SQL(
-- The user registry's invitations and removal requests, and the whole customer node that holds
-- them, are read by administrators only.
CREATE OR REPLACE FUNCTION qv.may_read_tree(segments text[]) RETURNS boolean LANGUAGE plpgsql STABLE
SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  uid text := qv.session_uid();
  n int := COALESCE(cardinality(segments), 0);
BEGIN
  IF uid IS NULL OR n < 2 THEN
    RETURN false;
  END IF;
  IF segments[1] = 'usr' AND segments[2] = uid THEN
    RETURN true;
  END IF;
  IF segments[1] IS DISTINCT FROM 'customer' OR segments[2] IS DISTINCT FROM qv.session_customer() THEN
    RETURN false;
  END IF;
  IF n = 2 OR segments[3] IN ('newUser', 'newUserSet', 'delUser', 'delNewUser') THEN
    RETURN qv.session_administrative();
  END IF;
  RETURN true;
END $$;

-- An operational user writes an equipment's hour-meter reading (hours) and its date
-- (milliseconds), both numbers, of an equipment the registry made: its node holds more than the
-- reading, so that a reading cannot bring an equipment into being.
CREATE OR REPLACE FUNCTION qv.may_write_tree(segments text[], kind smallint) RETURNS boolean LANGUAGE plpgsql
STABLE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  equipment text;
BEGIN
  IF NOT qv.may_read_tree(segments) THEN
    RETURN false;
  END IF;
  IF segments[1] = 'usr' OR qv.session_administrative() THEN
    RETURN true;
  END IF;
  IF cardinality(segments) <> 5 OR segments[3] <> 'equipament' OR segments[5] NOT IN ('hourmLast', 'hourmDate')
     OR kind IS NULL OR kind NOT IN (2, 3) THEN
    RETURN false;
  END IF;
  equipment := array_to_string(segments[1:4], '/');
  RETURN EXISTS (SELECT 1 FROM qv.tree_nodes t WHERE t.path > equipment || '/' AND t.path < equipment || '0'
                 AND t.path_key BETWEEN left(equipment || '/', {path_chars}) AND left(equipment || '0', {path_chars})
                 AND t.path NOT IN (equipment || '/hourmLast', equipment || '/hourmDate'));
END $$;

-- The document rules, given what they ask of the session. They ask of a path its first three
-- segments and its depth, no more (qv.require_documents judges one path of each such kind). They
-- are PL/pgSQL, whose compiled form the session keeps: an SQL function with a search path of its
-- own is never inlined, and its body is planned again at every statement that calls it.
CREATE OR REPLACE FUNCTION qv.document_read_rule(segments text[], uid text, customer text) RETURNS boolean
LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RETURN CASE
    WHEN uid IS NULL OR COALESCE(cardinality(segments), 0) < 3 THEN false
    WHEN segments[1] = 'customerData' THEN COALESCE(segments[2] = customer, false)
    ELSE COALESCE(segments[1] = 'pubData' AND segments[2] = 'model', false) END;
END $$;

-- An operational user writes the documents (not their sub-collections) of the hour-meter readings
-- and maintenance executions; the shared models take writes from the model editors only (asked
-- only of those paths: NULL elsewhere).
CREATE OR REPLACE FUNCTION qv.document_write_rule(segments text[], uid text, customer text, administrative boolean,
                                                  model_editor boolean) RETURNS boolean
LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RETURN qv.document_read_rule(segments, uid, customer) AND CASE
    WHEN segments[1] = 'customerData' THEN
      COALESCE(administrative, false) OR (cardinality(segments) = 4 AND segments[3] IN ('hourmHist', 'maintLast', 'maintHist'))
    ELSE COALESCE(model_editor, false) END;
END $$;

CREATE OR REPLACE FUNCTION qv.may_read_document(segments text[]) RETURNS boolean LANGUAGE plpgsql STABLE
SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  s record := qv.session_state();
BEGIN
  RETURN qv.document_read_rule(segments, s.o_uid, s.o_customer);
END $$;

CREATE OR REPLACE FUNCTION qv.may_write_document(segments text[]) RETURNS boolean LANGUAGE plpgsql STABLE
SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  s record := qv.session_state();
BEGIN
  RETURN qv.document_write_rule(segments, s.o_uid, s.o_customer, s.o_administrative,
                                CASE WHEN segments[1] = 'pubData' THEN s.o_editor END);
END $$;

-- The kind of the one leaf a value in the store's JSON form stores; NULL for a deletion or a map.
CREATE OR REPLACE FUNCTION qv.json_leaf_kind(value_json text) RETURNS smallint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE
    WHEN value_json IS NULL OR value_json IN ('null', '') OR left(value_json, 1) IN ('{', '[') THEN NULL
    WHEN value_json IN ('true', 'false') THEN 1
    WHEN left(value_json, 1) = '"' THEN 4
    WHEN value_json ~ '^-?[0-9]+$' THEN 2
    ELSE 3 END::smallint
$$;
)SQL";

// Each require function: its name, its arguments, and the predicate it asks. Two conditions
// apart: a function named in a condition needs the privilege to run it even where it is not run.
struct Require
{
    // The name without its schema; requireFunctions() puts qv. in front. kGrants repeats it with
    // its argument types, so a change here needs the same change in the list that revokes and in
    // the grants.
    const char *name;
    // The SQL parameter list. It must declare `segments`, because the generated body names the
    // refused path from it. CREATE OR REPLACE cannot rename a parameter of an existing function,
    // and other argument types create a second function beside the old one, so an installed
    // database needs a DROP for either change.
    const char *arguments;
    // A boolean SQL expression over the parameters. It has to yield true or false: in PL/pgSQL, IF
    // NOT over NULL does not enter its branch, so an unknown answer would count as permission. The
    // COALESCE calls in the document rules turn an unknown customer, type or editor into false for
    // this reason.
    const char *predicate;
};

// Only the tree write needs more than the path. json_leaf_kind() tells the kind of value from its
// JSON text: true gives 1, 12 gives 2, 1.5 gives 3, "a" gives 4, and a map or a deletion gives
// NULL. may_write_tree() asks for kind 2 or 3 when an operational user writes hourmLast or
// hourmDate, so that user can neither store a text there nor delete the reading.
const Require kRequires[] = {
    {"require_tree_read", "segments text[]", "qv.may_read_tree(segments)"},
    {"require_tree_write", "segments text[], value_json text", "qv.may_write_tree(segments, qv.json_leaf_kind(value_json))"},
    {"require_document_read", "segments text[]", "qv.may_read_document(segments)"},
    {"require_document_write", "segments text[]", "qv.may_write_document(segments)"},
};

// Builds the functions the console's client calls to have a path judged, still with {console_name}
// for fill() to replace. They are not SECURITY DEFINER: they run as their caller, so current_user
// is the caller's role. As definer functions they would see the owner there, and the test for the
// console role would never hold. Callers of any other role pass through without a judgement. The
// predicates behind them are definer functions, because they read tables and session facts for the
// user.
QString requireFunctions()
{
    QString sql;
    for (const Require &r : kRequires) {
        // The arg() call with three values replaces %1 to %3 in one pass, so a percent sign inside
        // an inserted text would not be taken for a further place. A refusal goes through
        // qv.permission_denied(), which raises SQLSTATE 42501 with the path joined by slashes; the
        // exception aborts the caller's transaction, so a check sent ahead of a write in the same
        // transaction keeps that write from taking effect.
        sql += QStringLiteral("CREATE OR REPLACE FUNCTION qv.%1(%2) RETURNS void LANGUAGE plpgsql STABLE\n"
                              "SET search_path = pg_catalog, qv, pg_temp AS $$\n"
                              "BEGIN\n"
                              "  IF current_user = {console_name} THEN\n"
                              "    IF NOT %3 THEN\n"
                              "      PERFORM qv.permission_denied(array_to_string(segments, '/'));\n"
                              "    END IF;\n"
                              "  END IF;\n"
                              "END $$;\n")
                   .arg(QLatin1String(r.name), QLatin1String(r.arguments), QLatin1String(r.predicate));
    }
    // The documents of one read or batch, one path a line, judged in one statement against the
    // session's facts of the transaction; the first path refused is named. The rules ask of a path
    // only its first three segments and its depth, so each such kind of path is judged once, by the
    // first path of it (a batch of one collection's documents asks the rule once).
    sql += QStringLiteral("CREATE OR REPLACE FUNCTION qv.require_documents(paths text, for_write boolean) RETURNS void\n"
                          "LANGUAGE plpgsql STABLE SET search_path = pg_catalog, qv, pg_temp AS $$\n"
                          "DECLARE\n"
                          "  s record;\n"
                          "  refused text;\n"
                          "  allowed boolean;\n"
                          "BEGIN\n"
                          "  IF current_user <> {console_name} THEN\n"
                          "    RETURN;\n"
                          "  END IF;\n"
                          "  s := qv.session_state();\n"
                          "  -- One path (a read, a batch of one kind of path) is judged without a query.\n"
                          "  IF paths <> '' AND strpos(paths, E'\\n') = 0 THEN\n"
                          "    allowed := CASE WHEN for_write\n"
                          "      THEN qv.document_write_rule(string_to_array(paths, '/'), s.o_uid, s.o_customer, s.o_administrative, s.o_editor)\n"
                          "      ELSE qv.document_read_rule(string_to_array(paths, '/'), s.o_uid, s.o_customer) END;\n"
                          "    IF NOT allowed THEN\n"
                          "      PERFORM qv.permission_denied(paths);\n"
                          "    END IF;\n"
                          "    RETURN;\n"
                          "  END IF;\n"
                          "  SELECT k.path INTO refused FROM (\n"
                          "    SELECT DISTINCT ON (p.segments[1:3], cardinality(p.segments)) p.path, p.segments, p.n\n"
                          "    FROM (SELECT u.path, string_to_array(u.path, '/') AS segments, u.n\n"
                          "          FROM unnest(string_to_array(paths, E'\\n')) WITH ORDINALITY AS u(path, n)) p\n"
                          "    ORDER BY p.segments[1:3], cardinality(p.segments), p.n) k\n"
                          "  WHERE NOT CASE WHEN for_write\n"
                          "    THEN qv.document_write_rule(k.segments, s.o_uid, s.o_customer, s.o_administrative, s.o_editor)\n"
                          "    ELSE qv.document_read_rule(k.segments, s.o_uid, s.o_customer) END\n"
                          "  ORDER BY k.n LIMIT 1;\n"
                          "  IF FOUND THEN\n"
                          "    PERFORM qv.permission_denied(refused);\n"
                          "  END IF;\n"
                          "END $$;\n");
    // In the last function, a batch of customerData/c1/logData/a, customerData/c1/logData/b and
    // customerData/c2/logData/a holds two kinds of path. DISTINCT ON keeps the first path of each
    // kind, because p.n ends its ORDER BY; for a user of c1 the first kind passes and the third
    // path is named as refused. The outer ORDER BY k.n picks the earliest refused path of the
    // input, whatever order the kinds were sorted in. An empty text gives an empty array, no rows
    // and so no refusal.
    return sql;
}

// The same rules per row, for raw SQL with the console's login. The session's facts are read once
// per statement (a sub-select becomes an init plan), so that a query of many rows stays an index
// read, from the facts the transaction found first (qv.session_state); the operational user's
// writes, few, ask the predicate itself.
const char *const kPolicies = R"SQL(
DROP POLICY IF EXISTS console_read ON qv.tree_nodes;
DROP POLICY IF EXISTS console_add ON qv.tree_nodes;
DROP POLICY IF EXISTS console_change ON qv.tree_nodes;
DROP POLICY IF EXISTS console_remove ON qv.tree_nodes;
DROP POLICY IF EXISTS console_read ON qv.doc_rows;
DROP POLICY IF EXISTS console_add ON qv.doc_rows;
DROP POLICY IF EXISTS console_change ON qv.doc_rows;
DROP POLICY IF EXISTS console_remove ON qv.doc_rows;
DROP POLICY IF EXISTS telemetry_logs ON qv.doc_rows;
DROP POLICY IF EXISTS telemetry_summaries ON qv.tree_nodes;
DROP POLICY IF EXISTS telemetry_fences ON qv.doc_rows;
DROP POLICY IF EXISTS telemetry_modules ON qv.tree_nodes;

CREATE POLICY console_read ON qv.tree_nodes FOR SELECT TO {console} USING ({tree_read});
CREATE POLICY console_add ON qv.tree_nodes FOR INSERT TO {console} WITH CHECK ({tree_write});
CREATE POLICY console_change ON qv.tree_nodes FOR UPDATE TO {console} USING ({tree_change}) WITH CHECK ({tree_write});
CREATE POLICY console_remove ON qv.tree_nodes FOR DELETE TO {console} USING ({tree_remove});

CREATE POLICY console_read ON qv.doc_rows FOR SELECT TO {console} USING ({document_read});
CREATE POLICY console_add ON qv.doc_rows FOR INSERT TO {console} WITH CHECK ({document_write});
CREATE POLICY console_change ON qv.doc_rows FOR UPDATE TO {console} USING ({document_write}) WITH CHECK ({document_write});
CREATE POLICY console_remove ON qv.doc_rows FOR DELETE TO {console} USING ({document_write});

CREATE POLICY telemetry_logs ON qv.doc_rows FOR ALL TO {telemetry}
  USING ({telemetry_logs}) WITH CHECK ({telemetry_logs});
CREATE POLICY telemetry_summaries ON qv.tree_nodes FOR ALL TO {telemetry}
  USING ({telemetry_summaries}) WITH CHECK ({telemetry_summaries});
CREATE POLICY telemetry_fences ON qv.doc_rows FOR SELECT TO {telemetry} USING ({telemetry_fences});
CREATE POLICY telemetry_modules ON qv.tree_nodes FOR SELECT TO {telemetry} USING ({telemetry_modules});
)SQL";

// The row form of qv.may_read_tree(); the two list the same registry nodes and must change
// together. Any user of c1 reads customer/c1/equipament/e1/hourmLast, while
// customer/c1/newUser/k1/email, or a leaf at customer/c1 itself (empty third segment), needs an
// administrative type. The slash in the last condition keeps user u1 from reading the rows of u10.
// Without a session user or customer the comparisons yield NULL, and a policy shows no row for
// NULL. OR stands at the top level, so a template must embed this in parentheses.
const char *const kTreeRead =
    "(bid = (SELECT (qv.session_state()).o_customer)"
    " AND (split_part(path, '/', 3) NOT IN ('', 'newUser', 'newUserSet', 'delUser', 'delNewUser')"
    "      OR (SELECT (qv.session_state()).o_administrative)))"
    " OR path = 'usr/' || (SELECT (qv.session_state()).o_uid)"
    " OR starts_with(path, 'usr/' || (SELECT (qv.session_state()).o_uid) || '/')";
// A row of the user's own account (bid NULL among the readable rows) is the user's to write; the
// account fields are guarded at commit.
const char *const kTreeWrite =
    "({read}) AND (bid IS NULL OR (SELECT (qv.session_state()).o_administrative)"
    " OR qv.may_write_tree(string_to_array(path, '/'), kind))";
// A row an operational user may overwrite with a number.
const char *const kTreeChange =
    "({read}) AND (bid IS NULL OR (SELECT (qv.session_state()).o_administrative)"
    " OR qv.may_write_tree(string_to_array(path, '/'), 2::smallint))";
// Asks no predicate for an operational user: a customer's rows are removed by administrative users
// only. A user's own account rows (bid NULL) pass here, but the fields that grant access are still
// held at commit. If the user deletes usr/u1/type, account_field_follow() sees no owner access and
// leaves the shadow alone; qv.account_fields then holds a row that qv.tree_nodes lacks, and
// account_field_verify() refuses the transaction. The user service writes the same field through a
// definer function, so the shadow follows and the check passes.
const char *const kTreeRemove = "({read}) AND (bid IS NULL OR (SELECT (qv.session_state()).o_administrative))";
// The row form of qv.document_read_rule(). The columns root and bid can be relied on here because
// the check constraint in kTables ties them to the collection path: a row below customerData/c1/
// cannot carry another bid. The shared models are open to every signed-in user, whatever the
// customer. A session without a customer compares bid with NULL and so gets no customer documents.
const char *const kDocumentRead =
    "(root = 'customerData' AND bid = (SELECT (qv.session_state()).o_customer))"
    " OR (starts_with(coll, 'pubData/model/') AND (SELECT (qv.session_state()).o_uid) IS NOT NULL)";
// The row form of qv.document_write_rule(). The comparison of the whole collection path stands for
// the rule's depth of four segments: customerData/c1/maintHist passes for an operational user,
// while customerData/c1/maintHist/d1/maintHist has the same last segment but another path and
// needs an administrative type. An update is tested with this expression both on the old row and
// on the new one, so a row can neither be taken from a place the user may not write nor be moved
// into one.
const char *const kDocumentWrite =
    "(root = 'customerData' AND bid = (SELECT (qv.session_state()).o_customer)"
    "  AND ((SELECT (qv.session_state()).o_administrative)"
    "       OR (grp IN ('hourmHist', 'maintLast', 'maintHist') AND coll = 'customerData/' || bid || '/' || grp)))"
    " OR (starts_with(coll, 'pubData/model/') AND (SELECT (qv.session_state()).o_editor))";
// The cast to text[] around the sub-select matters: = ANY (SELECT ...) alone would compare bid
// with each returned row, here a whole array, while the cast makes it one array whose elements are
// compared. The sub-select also lets the list be found once per statement. Only the collection
// directly below the customer counts: customerData/c1/logData passes and a logData collection
// nested deeper does not. The grants in kTelemetry name no DELETE on qv.doc_rows, so although the
// policy is FOR ALL, it rests on SELECT, INSERT and UPDATE.
const char *const kTelemetryLogs =
    "root = 'customerData' AND grp = 'logData' AND coll = 'customerData/' || bid || '/logData'"
    " AND bid = ANY ((SELECT qv.telemetry_customer_list())::text[])";
// Covers a leaf at customer/<bid>/module/<key>/lastData and everything below it, as no condition
// looks past the fifth segment. The first segment needs no test: the check constraint in kTables
// gives a tree row a bid only when its path starts with customer/. An empty customer list matches
// no row, so the role then reads and writes nothing here.
const char *const kTelemetrySummaries =
    "bid = ANY ((SELECT qv.telemetry_customer_list())::text[]) AND split_part(path, '/', 3) = 'module'"
    " AND split_part(path, '/', 4) <> '' AND split_part(path, '/', 5) = 'lastData'";
// What the telemetry service reads besides its own writes, and may not write: the fences its
// reports are tagged with, and of the module registry which modules report (`active`) and the
// equipment each is fitted to (`fleetid`), both leaves.
const char *const kTelemetryFences =
    "root = 'customerData' AND grp = 'boundedFence' AND coll = 'customerData/' || bid || '/boundedFence'"
    " AND bid = ANY ((SELECT qv.telemetry_customer_list())::text[])";
// The empty sixth segment limits this to the leaves themselves: customer/c1/module/m1/active is
// readable, customer/c1/module/m1/active/x is not. Its policy is FOR SELECT only. Policies of one
// command are joined by OR, so a read by the role returns these leaves together with the
// summaries, while a write has only the summaries' policy to satisfy.
const char *const kTelemetryModules =
    "bid = ANY ((SELECT qv.telemetry_customer_list())::text[]) AND split_part(path, '/', 3) = 'module'"
    " AND split_part(path, '/', 4) <> '' AND split_part(path, '/', 5) IN ('active', 'fleetid')"
    " AND split_part(path, '/', 6) = ''";

// qv.telemetry_customer_list() is a definer function because the telemetry role has no right to
// the key table. Inside it current_user is the owner, which is why the choice is made on
// session_user, the login itself. With `true` as its second argument current_setting() gives NULL
// for a setting never made, and NULLIF turns an empty one into NULL as well; no key hash equals
// NULL, so the list falls back to '{}' and no row passes. The body is checked when the function is
// created, so the tables of kTables must be there first.
const char *const kTelemetry = R"SQL(
-- The customers the telemetry role writes for in this transaction. The store service serves the
-- feeders of many keys, each of other customers, through one login: for that login (session_user,
-- which SET ROLE leaves as it is) they are the customers of the key whose hash the transaction's
-- setting qv.telemetry_key names, and none without one; so a transaction of one key's feeder is
-- judged for that key's customers alone, and no other login can use a key through the setting (any
-- login may set it: only the service's is read by it). Any other login acting as the role (the
-- owner's feeder, or the role's own login) writes for the customers of qv.telemetry_customers.
CREATE OR REPLACE FUNCTION qv.telemetry_customer_list() RETURNS text[] LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT CASE WHEN session_user::text = {server_name}
    THEN COALESCE((SELECT k.customers FROM qv.telemetry_keys k
                   WHERE k.key_hash = NULLIF(current_setting('qv.telemetry_key', true), '')), '{}')
    ELSE (SELECT COALESCE(array_agg(bid), '{}') FROM qv.telemetry_customers) END
$$;
GRANT SELECT, INSERT, UPDATE ON qv.doc_rows TO {telemetry};
GRANT SELECT, INSERT, UPDATE, DELETE ON qv.tree_nodes TO {telemetry};
)SQL";

// The account fields that grant access: the shadow follows every write of the owner's access; at
// commit, a transaction that touched them must leave them as the shadow holds them.
const char *const kAccountGuard = R"SQL(
CREATE OR REPLACE FUNCTION qv.account_field_of(path text) RETURNS text LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE WHEN split_part(path, '/', 1) = 'usr' AND split_part(path, '/', 2) <> ''
                   AND split_part(path, '/', 3) IN ('bid', 'type', 'usrGp')
              THEN array_to_string((string_to_array(path, '/'))[1:3], '/') END
$$;

CREATE OR REPLACE FUNCTION qv.account_field_follow() RETURNS trigger LANGUAGE plpgsql
SET search_path = pg_catalog, qv, pg_temp AS $$
BEGIN
  IF NOT qv.owner_access() THEN
    RETURN NULL;
  END IF;
  IF TG_OP IN ('UPDATE', 'DELETE') THEN
    DELETE FROM qv.account_fields WHERE path = OLD.path;
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') AND qv.account_field_of(NEW.path) IS NOT NULL THEN
    INSERT INTO qv.account_fields (path, kind, value) VALUES (NEW.path, NEW.kind, NEW.value)
      ON CONFLICT (path) DO UPDATE SET kind = excluded.kind, value = excluded.value;
  END IF;
  RETURN NULL;
END $$;

CREATE OR REPLACE FUNCTION qv.account_field_verify() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  field text;
BEGIN
  FOREACH field IN ARRAY ARRAY[qv.account_field_of(CASE WHEN TG_OP <> 'DELETE' THEN NEW.path END),
                               qv.account_field_of(CASE WHEN TG_OP <> 'INSERT' THEN OLD.path END)] LOOP
    CONTINUE WHEN field IS NULL;
    IF EXISTS ((SELECT path, kind, value FROM qv.tree_nodes WHERE path = field OR (starts_with(path, field || '/') AND path_key BETWEEN left(field || '/', {path_chars}) AND left(field || '0', {path_chars})))
               EXCEPT (SELECT path, kind, value FROM qv.account_fields WHERE path = field OR starts_with(path, field || '/')))
       OR EXISTS ((SELECT path, kind, value FROM qv.account_fields WHERE path = field OR starts_with(path, field || '/'))
                  EXCEPT (SELECT path, kind, value FROM qv.tree_nodes WHERE path = field OR (starts_with(path, field || '/') AND path_key BETWEEN left(field || '/', {path_chars}) AND left(field || '0', {path_chars}))))
    THEN
      PERFORM qv.permission_denied(field);
    END IF;
  END LOOP;
  RETURN NULL;
END $$;

DROP TRIGGER IF EXISTS account_fields_follow_add ON qv.tree_nodes;
DROP TRIGGER IF EXISTS account_fields_follow_change ON qv.tree_nodes;
DROP TRIGGER IF EXISTS account_fields_follow_remove ON qv.tree_nodes;
DROP TRIGGER IF EXISTS account_fields_verify_add ON qv.tree_nodes;
DROP TRIGGER IF EXISTS account_fields_verify_change ON qv.tree_nodes;
DROP TRIGGER IF EXISTS account_fields_verify_remove ON qv.tree_nodes;
CREATE TRIGGER account_fields_follow_add AFTER INSERT ON qv.tree_nodes FOR EACH ROW
  WHEN (qv.account_field_of(NEW.path) IS NOT NULL) EXECUTE FUNCTION qv.account_field_follow();
CREATE TRIGGER account_fields_follow_change AFTER UPDATE ON qv.tree_nodes FOR EACH ROW
  WHEN (qv.account_field_of(NEW.path) IS NOT NULL OR qv.account_field_of(OLD.path) IS NOT NULL)
  EXECUTE FUNCTION qv.account_field_follow();
CREATE TRIGGER account_fields_follow_remove AFTER DELETE ON qv.tree_nodes FOR EACH ROW
  WHEN (qv.account_field_of(OLD.path) IS NOT NULL) EXECUTE FUNCTION qv.account_field_follow();
CREATE CONSTRAINT TRIGGER account_fields_verify_add AFTER INSERT ON qv.tree_nodes
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW
  WHEN (qv.account_field_of(NEW.path) IS NOT NULL) EXECUTE FUNCTION qv.account_field_verify();
CREATE CONSTRAINT TRIGGER account_fields_verify_change AFTER UPDATE ON qv.tree_nodes
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW
  WHEN (qv.account_field_of(NEW.path) IS NOT NULL OR qv.account_field_of(OLD.path) IS NOT NULL)
  EXECUTE FUNCTION qv.account_field_verify();
CREATE CONSTRAINT TRIGGER account_fields_verify_remove AFTER DELETE ON qv.tree_nodes
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW
  WHEN (qv.account_field_of(OLD.path) IS NOT NULL) EXECUTE FUNCTION qv.account_field_verify();

DELETE FROM qv.account_fields;
INSERT INTO qv.account_fields (path, kind, value)
  SELECT path, kind, value FROM qv.tree_nodes WHERE qv.account_field_of(path) IS NOT NULL;
)SQL";

// The user base's side of the user service (the tables and functions are the authentication
// schema's): addresses compare as the sign-in compares them, without blanks around and case.
const char *const kAccounts = R"SQL(
CREATE OR REPLACE FUNCTION qv.account_disabled_address(address text) RETURNS text LANGUAGE plpgsql STABLE
SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
BEGIN
  RETURN (SELECT u.email FROM qv.auth_users u WHERE lower(u.email) = lower(btrim(address)) AND u.disabled_ms <> 0
          LIMIT 1);
END $$;
)SQL";

// The user service (embedded/user_service.h). A write of the console that names a request of the
// user registry notes it; at commit, before the transaction ends, each request noted in it is
// carried out once, in the embedded service's order (invitations, profiles, removals,
// withdrawals). The service's own writes run one trigger level deeper and note nothing. A request
// of a signed-in user that may not act raises, and so refuses the whole transaction; one of the
// owner's access that names nothing the service can act on does nothing.
const char *const kUserService = R"SQL(
CREATE TABLE IF NOT EXISTS qv.service_requests (
  id bigserial PRIMARY KEY,
  tx xid8 NOT NULL DEFAULT pg_current_xact_id(),
  node text NOT NULL, customer text NOT NULL, key text NOT NULL,
  writer text,
  UNIQUE (tx, node, customer, key));
REVOKE ALL ON qv.service_requests FROM PUBLIC;

CREATE OR REPLACE FUNCTION qv.tree_bid_of(path text) RETURNS text LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE WHEN split_part(path, '/', 1) = 'customer' AND split_part(path, '/', 2) <> ''
              THEN split_part(path, '/', 2) END
$$;

-- Replaces what is stored at a path (its subtree, and a leaf at any node above it) by one leaf,
-- or by nothing when kind is NULL.
CREATE OR REPLACE FUNCTION qv.tree_put(at text, kind smallint, value text) RETURNS void LANGUAGE plpgsql
SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  segments text[] := string_to_array(at, '/');
  above text[] := ARRAY(SELECT array_to_string(segments[1:i], '/') FROM generate_series(1, cardinality(segments) - 1) i);
BEGIN
  DELETE FROM qv.tree_nodes t WHERE t.path = at OR (starts_with(t.path, at || '/') AND t.path_key BETWEEN left(at || '/', {path_chars}) AND left(at || '0', {path_chars})) OR t.path = ANY (above);
  IF kind IS NOT NULL THEN
    INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES (at, qv.tree_bid_of(at), kind, value);
  END IF;
END $$;

CREATE OR REPLACE FUNCTION qv.tree_holds(at text) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT EXISTS (SELECT 1 FROM qv.tree_nodes t WHERE t.path = at OR (starts_with(t.path, at || '/') AND t.path_key BETWEEN left(at || '/', {path_chars}) AND left(at || '0', {path_chars})))
$$;

CREATE OR REPLACE FUNCTION qv.service_note() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, qv, pg_temp AS $$
BEGIN
  IF pg_trigger_depth() > 1 THEN
    RETURN NULL;
  END IF;
  INSERT INTO qv.service_requests (node, customer, key, writer)
    VALUES (split_part(NEW.path, '/', 3), split_part(NEW.path, '/', 2), split_part(NEW.path, '/', 4), qv.session_uid())
    ON CONFLICT (tx, node, customer, key) DO NOTHING;
  RETURN NULL;
END $$;

-- The account a request names, when it belongs to the customer the request is written below.
CREATE OR REPLACE FUNCTION qv.service_account_of(customer text, key text, request text, writer text)
RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM qv.tree_nodes t WHERE t.path = 'usr/' || key || '/bid' AND t.kind = 4 AND t.value = customer) THEN
    RETURN true;
  END IF;
  IF writer IS NOT NULL THEN
    PERFORM qv.permission_denied(request);
  END IF;
  RETURN false;
END $$;

CREATE OR REPLACE FUNCTION qv.service_refuse_own(key text, writer text, what text, state text) RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF writer = key THEN
    RAISE EXCEPTION USING ERRCODE = state,
      MESSAGE = format('An administrator cannot %s; another administrator of the customer can. '
                       'This keeps every customer with an administrator.', what);
  END IF;
END $$;

CREATE OR REPLACE FUNCTION qv.service_invitation(customer text, key text, writer text) RETURNS void LANGUAGE plpgsql
SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  request text := 'customer/' || customer || '/newUserSet/' || key;
  pending text := 'customer/' || customer || '/newUser/' || key;
  email text;
  removed text;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM qv.tree_nodes t WHERE t.path = request || '/active' AND t.kind = 1 AND t.value = 'true')
     OR NOT EXISTS (SELECT 1 FROM qv.tree_nodes t WHERE t.path = request || '/status'
                    AND (CASE WHEN t.kind IN (2, 3) THEN t.value::float8 = 0 ELSE false END)) THEN
    RETURN;
  END IF;
  SELECT t.value INTO email FROM qv.tree_nodes t WHERE t.path = request || '/email' AND t.kind = 4;
  removed := qv.account_disabled_address(email);
  IF removed IS NOT NULL THEN
    IF writer IS NULL THEN
      RETURN;
    END IF;
    RAISE EXCEPTION USING ERRCODE = 'QV003',
      MESSAGE = format('The invitation at /%s names %s, the address of a disabled account; it cannot be invited.',
                       request, removed);
  END IF;
  PERFORM qv.tree_put(pending, NULL, NULL);
  INSERT INTO qv.tree_nodes (path, bid, kind, value)
    SELECT pending || substr(t.path, length(request) + 1), customer, t.kind, t.value FROM qv.tree_nodes t
    WHERE split_part(substr(t.path, length(request) + 2), '/', 1) IN ('name', 'email', 'type', 'usrGp')
      AND (starts_with(t.path, request || '/') AND t.path_key BETWEEN left(request || '/', {path_chars}) AND left(request || '0', {path_chars}));
  PERFORM qv.tree_put(pending || '/status', 2::smallint, '0');
  PERFORM qv.tree_put(pending || '/active', 1::smallint, 'true');
END $$;

CREATE OR REPLACE FUNCTION qv.service_profile(customer text, key text, writer text) RETURNS void LANGUAGE plpgsql
SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  record text := 'customer/' || customer || '/user/' || key;
  type_row qv.tree_nodes;
  held qv.tree_nodes;
  sector qv.tree_nodes;
  valid boolean;
  name text;
BEGIN
  IF NOT qv.service_account_of(customer, key, record, writer) OR NOT qv.tree_holds(record) THEN
    RETURN;
  END IF;
  SELECT * INTO type_row FROM qv.tree_nodes t WHERE t.path = record || '/type';
  valid := CASE WHEN type_row.kind IN (2, 3) THEN type_row.value::float8 IN (0, 1) ELSE false END;
  IF NOT valid THEN
    IF writer IS NOT NULL THEN
      RAISE EXCEPTION USING ERRCODE = '22023',
        MESSAGE = format('The user type at /%s is 1 (Operacional) or 0 (Administrativo).', record);
    END IF;
  END IF;
  SELECT * INTO held FROM qv.tree_nodes t WHERE t.path = 'usr/' || key || '/type';
  IF valid AND NOT (CASE WHEN held.kind IN (2, 3) THEN held.value::float8 = type_row.value::float8 ELSE false END) THEN
    PERFORM qv.service_refuse_own(key, writer, 'change their own profile', 'QV001');
    PERFORM qv.tree_put('usr/' || key || '/type', 2::smallint, (type_row.value::float8)::bigint::text);
  END IF;
  SELECT * INTO sector FROM qv.tree_nodes t WHERE t.path = record || '/usrGp' AND t.kind = 4;
  IF sector.path IS NOT NULL AND NOT EXISTS (SELECT 1 FROM qv.tree_nodes t WHERE t.path = 'usr/' || key || '/usrGp'
                                             AND t.kind = 4 AND t.value = sector.value) THEN
    PERFORM qv.tree_put('usr/' || key || '/usrGp', 4::smallint, sector.value);
  END IF;
  SELECT t.value INTO name FROM qv.tree_nodes t WHERE t.path = record || '/name' AND t.kind = 4;
  IF name IS NOT NULL THEN
    PERFORM qv.auth_set_display_name(key, name);
  END IF;
END $$;

CREATE OR REPLACE FUNCTION qv.service_removal(customer text, key text, writer text) RETURNS void LANGUAGE plpgsql
SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  request text := 'customer/' || customer || '/delUser/' || key;
  record text := 'customer/' || customer || '/user/' || key;
BEGIN
  IF NOT qv.service_account_of(customer, key, request, writer) THEN
    RETURN;
  END IF;
  PERFORM qv.service_refuse_own(key, writer, 'remove their own account', 'QV002');
  PERFORM qv.auth_disable_user(key);
  IF qv.tree_holds(record) THEN
    PERFORM qv.tree_put(record || '/active', 1::smallint, 'false');
  END IF;
  PERFORM qv.tree_put(request, NULL, NULL);
END $$;

CREATE OR REPLACE FUNCTION qv.service_withdrawal(customer text, key text, writer text) RETURNS void LANGUAGE plpgsql
SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  request text := 'customer/' || customer || '/delNewUser/' || key;
  invitation text := 'customer/' || customer || '/newUserSet/' || key;
  pending text := 'customer/' || customer || '/newUser/' || key;
  invited boolean := qv.tree_holds(invitation);
  listed boolean := qv.tree_holds(pending);
BEGIN
  IF NOT invited AND NOT listed THEN
    IF writer IS NOT NULL THEN
      PERFORM qv.permission_denied(request);
    END IF;
    RETURN;
  END IF;
  IF invited THEN
    PERFORM qv.tree_put(invitation || '/active', 1::smallint, 'false');
  END IF;
  IF listed THEN
    PERFORM qv.tree_put(pending || '/active', 1::smallint, 'false');
  END IF;
  PERFORM qv.tree_put(request, NULL, NULL);
END $$;

CREATE OR REPLACE FUNCTION qv.service_run() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  r qv.service_requests;
BEGIN
  FOR r IN SELECT * FROM qv.service_requests q WHERE q.tx = pg_current_xact_id()
           ORDER BY array_position(ARRAY['newUserSet', 'user', 'delUser', 'delNewUser'], q.node), q.id LOOP
    DELETE FROM qv.service_requests WHERE id = r.id;
    CASE r.node
      WHEN 'newUserSet' THEN PERFORM qv.service_invitation(r.customer, r.key, r.writer);
      WHEN 'user' THEN PERFORM qv.service_profile(r.customer, r.key, r.writer);
      WHEN 'delUser' THEN PERFORM qv.service_removal(r.customer, r.key, r.writer);
      ELSE PERFORM qv.service_withdrawal(r.customer, r.key, r.writer);
    END CASE;
  END LOOP;
  RETURN NULL;
END $$;

DROP TRIGGER IF EXISTS service_note ON qv.tree_nodes;
CREATE TRIGGER service_note AFTER INSERT OR UPDATE ON qv.tree_nodes FOR EACH ROW
  WHEN (split_part(NEW.path, '/', 1) = 'customer'
        AND split_part(NEW.path, '/', 3) IN ('newUserSet', 'user', 'delUser', 'delNewUser')
        AND split_part(NEW.path, '/', 4) <> '')
  EXECUTE FUNCTION qv.service_note();
DROP TRIGGER IF EXISTS service_run ON qv.service_requests;
CREATE CONSTRAINT TRIGGER service_run AFTER INSERT ON qv.service_requests DEFERRABLE INITIALLY DEFERRED
  FOR EACH ROW EXECUTE FUNCTION qv.service_run();
)SQL";

// What the console's writes may carry, where the server can tell it from one row. The rest (the
// fields of a document, the leaves and bytes of one tree write, the writes of one batch) spans
// rows and statements: the client counts it before it writes.
const char *const kWriteLimits = R"SQL(
CREATE OR REPLACE FUNCTION qv.too_large(message text) RETURNS void LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RAISE EXCEPTION USING ERRCODE = '54000', MESSAGE = message;
END $$;

CREATE OR REPLACE FUNCTION qv.document_limits() RETURNS trigger LANGUAGE plpgsql
SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  segments text[] := string_to_array(NEW.coll, '/') || NEW.id;
  segment text;
  what text := 'Document ' || left(NEW.coll || '/' || NEW.id, 200);
BEGIN
  IF current_user <> {console_name} THEN
    RETURN NEW;
  END IF;
  IF cardinality(segments) > {max_document_segments} THEN
    PERFORM qv.too_large(format('%s has %s path segments; a document path has at most %s.', what,
                                cardinality(segments), {max_document_segments}));
  END IF;
  FOREACH segment IN ARRAY segments LOOP
    IF octet_length(segment) > {max_key_bytes} THEN
      PERFORM qv.too_large(format('%s holds a key of %s bytes ("%s..."); a key has at most %s bytes.', what,
                                  octet_length(segment), left(segment, 24), {max_key_bytes}));
    END IF;
  END LOOP;
  IF octet_length(NEW.body) > {max_document_bytes} THEN
    PERFORM qv.too_large(format('%s is larger than %s MiB, the most it may carry.', what,
                                {max_document_bytes} / 1048576));
  END IF;
  RETURN NEW;
END $$;

CREATE OR REPLACE FUNCTION qv.tree_limits() RETURNS trigger LANGUAGE plpgsql
SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  segment text;
  what text := 'The write at /' || left(NEW.path, 80);
BEGIN
  IF current_user <> {console_name} THEN
    RETURN NEW;
  END IF;
  FOREACH segment IN ARRAY string_to_array(NEW.path, '/') LOOP
    IF octet_length(segment) > {max_key_bytes} THEN
      PERFORM qv.too_large(format('The path /%s holds a key of %s bytes ("%s..."); a key has at most %s bytes.',
                                  left(NEW.path, 80), octet_length(segment), left(segment, 24), {max_key_bytes}));
    END IF;
  END LOOP;
  IF octet_length(NEW.value) > {max_tree_bytes} THEN
    PERFORM qv.too_large(format('%s is larger than %s MiB, the most it may carry.', what,
                                {max_tree_bytes} / 1048576));
  END IF;
  RETURN NEW;
END $$;

DROP TRIGGER IF EXISTS document_limits ON qv.doc_rows;
DROP TRIGGER IF EXISTS tree_limits ON qv.tree_nodes;
-- The conditions pass every row that may be past a limit (a path past the segment limit is at
-- least as long as its slashes) and spare the others a call of the function.
CREATE TRIGGER document_limits BEFORE INSERT OR UPDATE ON qv.doc_rows FOR EACH ROW
  WHEN (octet_length(NEW.body) > {max_document_bytes} OR octet_length(NEW.id) > {max_key_bytes}
        OR octet_length(NEW.coll) >= LEAST({max_key_bytes} + 1, {max_document_segments} - 1))
  EXECUTE FUNCTION qv.document_limits();
CREATE TRIGGER tree_limits BEFORE INSERT OR UPDATE ON qv.tree_nodes FOR EACH ROW
  WHEN (octet_length(NEW.path) > {max_key_bytes} OR octet_length(NEW.value) > {max_tree_bytes})
  EXECUTE FUNCTION qv.tree_limits();
)SQL";

// A merge reads the bodies it changes without locking them and updates each row by the version it
// read (pg_document_store.cpp); a row another transaction changed or removed in between is not
// reached. Called with the count of rows the update reached and the count it was meant to, before
// COMMIT, it refuses the transaction as a serialization failure when some were missed: the client
// runs it again from the bodies as they are then.
const char *const kMergeChecks = R"SQL(
CREATE OR REPLACE FUNCTION qv.require_updated(updated bigint, expected bigint) RETURNS void LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF updated < expected THEN
    RAISE EXCEPTION USING ERRCODE = '40001',
      MESSAGE = format('%s of %s documents changed while they were merged into.', expected - updated, expected);
  END IF;
END $$;
)SQL";

// EXECUTE on functions is PUBLIC's unless revoked: the console gets the ones its policies and its
// client call; the telemetry role the one its policies call.
const char *const kGrants = R"SQL(
DO $$ DECLARE f regprocedure; BEGIN
  FOR f IN SELECT p.oid::regprocedure FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
           WHERE n.nspname = 'qv' AND p.proname = ANY (ARRAY[
             'owner_access', 'session_administrative', 'session_model_editor', 'permission_denied',
             'account_administrative', 'session_facts', 'document_read_rule', 'document_write_rule',
             'require_documents',
             'may_read_tree', 'may_write_tree', 'may_read_document', 'may_write_document', 'json_leaf_kind',
             'require_tree_read', 'require_tree_write', 'require_document_read', 'require_document_write',
             'telemetry_customer_list', 'account_field_of', 'account_field_follow', 'account_field_verify',
             'account_disabled_address', 'tree_bid_of', 'tree_put',
             'tree_holds', 'service_note', 'service_account_of', 'service_refuse_own', 'service_invitation',
             'service_profile', 'service_removal', 'service_withdrawal', 'service_run', 'too_large',
             'document_limits', 'tree_limits', 'require_updated']) LOOP
    -- From the roles too: what an earlier build granted them and this one does not is taken back.
    EXECUTE format('REVOKE ALL ON FUNCTION %s FROM PUBLIC, %I, %I', f, {console_name}, {telemetry_name});
  END LOOP;
END $$;
GRANT EXECUTE ON FUNCTION qv.owner_access(), qv.session_administrative(), qv.session_model_editor(),
  qv.permission_denied(text), qv.may_read_tree(text[]), qv.may_write_tree(text[], smallint),
  qv.may_read_document(text[]), qv.may_write_document(text[]), qv.json_leaf_kind(text),
  qv.require_tree_read(text[]), qv.require_tree_write(text[], text), qv.require_document_read(text[]),
  qv.require_document_write(text[]), qv.account_field_of(text), qv.too_large(text),
  qv.session_facts(boolean), qv.document_read_rule(text[], text, text),
  qv.document_write_rule(text[], text, text, boolean, boolean), qv.require_documents(text, boolean),
  qv.require_updated(bigint, bigint) TO {console};
GRANT EXECUTE ON FUNCTION qv.telemetry_customer_list(), qv.account_field_of(text), qv.too_large(text),
  qv.require_tree_read(text[]), qv.require_tree_write(text[], text), qv.require_document_read(text[]),
  qv.require_document_write(text[]), qv.require_documents(text, boolean), qv.require_updated(bigint, bigint)
  TO {telemetry};
)SQL";

// The store service's one way to the telemetry keys: the customers of the key of a hash (NULL: no
// such key), for its login alone, which needs the schema for it and is given nothing else there.
const char *const kTelemetryKeys = R"SQL(
CREATE OR REPLACE FUNCTION qv.telemetry_key_customers(p_key_hash text) RETURNS text[] LANGUAGE sql STABLE
SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT k.customers FROM qv.telemetry_keys k WHERE k.key_hash = p_key_hash
$$;
REVOKE ALL ON FUNCTION qv.telemetry_key_customers(text) FROM PUBLIC, {console}, {telemetry};
GRANT USAGE ON SCHEMA qv TO {server};
GRANT EXECUTE ON FUNCTION qv.telemetry_key_customers(text) TO {server};
)SQL";

// Puts the row conditions into the policy statements. A condition used in several places, such as
// {document_write} for insert, update and delete, is written once above and replaced at each
// occurrence, so the commands cannot drift apart. The result still holds {console} and
// {telemetry}; it has to pass through fill() before it is run.
QString policies()
{
    QString sql = QString::fromLatin1(kPolicies);
    // The read condition is used as it stands for SELECT and is also part of the three write
    // conditions, so a row that the console cannot read can never be changed, added or removed by
    // it either.
    const QString read = QString::fromLatin1(kTreeRead);
    // Expands {read} inside a write condition before that condition goes into the statement. The
    // lambda's return type is deduced as a plain QString, so the caller gets a copy and not a
    // reference into the temporary that replace() works on.
    const auto withRead = [&](const char *expression) {
        return QString::fromLatin1(expression).replace(QStringLiteral("{read}"), read);
    };
    // Policy names and placeholders share words, as in CREATE POLICY telemetry_logs with USING
    // ({telemetry_logs}); the braces in the search text keep the policy's name untouched. A
    // placeholder without a line here would stay in the statement and reach the server as a syntax
    // error.
    return sql.replace(QStringLiteral("{tree_read}"), read)
        .replace(QStringLiteral("{tree_write}"), withRead(kTreeWrite))
        .replace(QStringLiteral("{tree_change}"), withRead(kTreeChange))
        .replace(QStringLiteral("{tree_remove}"), withRead(kTreeRemove))
        .replace(QStringLiteral("{document_read}"), QString::fromLatin1(kDocumentRead))
        .replace(QStringLiteral("{document_write}"), QString::fromLatin1(kDocumentWrite))
        .replace(QStringLiteral("{telemetry_logs}"), QString::fromLatin1(kTelemetryLogs))
        .replace(QStringLiteral("{telemetry_summaries}"), QString::fromLatin1(kTelemetrySummaries))
        .replace(QStringLiteral("{telemetry_fences}"), QString::fromLatin1(kTelemetryFences))
        .replace(QStringLiteral("{telemetry_modules}"), QString::fromLatin1(kTelemetryModules));
}

// Makes a one-column table hold exactly the given values. The table and column names are pasted
// into the SQL, so they must be fixed names from the code and never input; the values travel as
// parameters. It opens no transaction itself: the caller has to, or a reader could meet the table
// empty or half filled between the statements.
void replaceRows(PgConnection &db, const QString &table, const QString &column, const QStringList &values)
{
    db.exec(QStringLiteral("DELETE FROM %1").arg(table));
    // The column is the primary key of both tables this is used for, so a value given twice
    // conflicts with its first row and is skipped: c1, c2, c1 leaves two rows. An empty list
    // inserts nothing and leaves the table empty.
    for (const QString &v : values)
        db.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES ($1) ON CONFLICT DO NOTHING").arg(table, column), {v});
}

} // namespace

// Installs or renews all access rules; it can be repeated, since tables are made only if absent,
// functions are replaced, and constraints, triggers and policies are dropped and made again. The
// schema qv with doc_rows and tree_nodes, the session and account functions and the three roles
// must already exist, for nothing here creates them. It opens no transaction: the caller needs one
// around the whole call, both for the SET LOCAL at the start of kTables and so that no other
// session sees the time between a dropped policy and its successor.
void provisionAccess(PgConnection &db)
{
    // All three role names are this prefix with a suffix, so rules and roles must be made from the
    // same one. It is read once, which keeps every script of a run on the same roles.
    const QString prefix = rolePrefix(db);
    // The order carries dependencies. Tables precede the SQL functions that read them, and kGrants
    // follows the scripts whose functions it names, because GRANT fails on an absent one; until it
    // runs, new functions are open to PUBLIC. kAccountGuard refills the shadow from the tree, so
    // the account fields stored now count as the valid ones. In kUserService each noted request
    // queues a run at commit, but the first run takes all of the transaction's requests: with
    // delUser/k1 noted before newUserSet/k2 it serves k2, then k1, and the second run finds none.
    for (const QString &script : {QString::fromLatin1(kTables), QString::fromLatin1(kIdentity),
                                  QString::fromLatin1(kPredicates), requireFunctions(), QString::fromLatin1(kTelemetry),
                                  QString::fromLatin1(kAccountGuard), QString::fromLatin1(kAccounts),
                                  QString::fromLatin1(kUserService), QString::fromLatin1(kWriteLimits),
                                  QString::fromLatin1(kMergeChecks), QString::fromLatin1(kGrants), QString::fromLatin1(kTelemetryKeys)})
        db.execScript(fill(script, prefix));
    // Last, because the server resolves the functions in a policy when it is created: the write
    // conditions call qv.may_write_tree() and the telemetry ones qv.telemetry_customer_list(). On
    // a repeated run the old policies still depend on those functions while the scripts above
    // replace them; CREATE OR REPLACE allows that, whereas a DROP FUNCTION would fail as long as a
    // policy uses it.
    db.execScript(fill(policies(), prefix));
}

// Replaces the whole list of model editors; an address left out loses its place, and an empty list
// leaves no editors. Addresses are stored trimmed and in lower case, so " AB " and "ab" are one
// entry, the second of which replaceRows() skips.
void setModelEditors(PgConnection &db, const QStringList &emails)
{
    QStringList normalized;
    for (const QString &e : emails) {
        // A blank entry, such as an empty line of a list, is dropped here; the table would
        // otherwise accept an empty text as an editor.
        if (!e.trimmed().isEmpty())
            normalized << e.trimmed().toLower();
    }
    // The deletion and the inserts commit together, so other sessions see the old list until the
    // new one is complete, and an error keeps the old one. Read committed is enough, since no
    // statement here depends on what an earlier one read.
    db.transaction([&] { replaceRows(db, QStringLiteral("qv.model_editors"), QStringLiteral("email"), normalized); },
                   PgConnection::Isolation::ReadCommitted);
}

// Replaces the customers that the telemetry role may write for when it is used by a login other
// than the store service's; for the service's login the list comes from the telemetry keys, and
// this table has no effect. The ids are stored as given, neither trimmed nor changed in case,
// because the policies compare them exactly with the `bid` of the rows: an id with a blank around
// it would match nothing.
void setTelemetryCustomers(PgConnection &db, const QStringList &customers)
{
    // As with the editors, one transaction keeps a feeder from meeting an empty list halfway,
    // which would have the policies turn its rows away.
    db.transaction([&] { replaceRows(db, QStringLiteral("qv.telemetry_customers"), QStringLiteral("bid"), customers); },
                   PgConnection::Isolation::ReadCommitted);
}

// Reads back what setTelemetryCustomers() stored, without repeats and in byte order, as the column
// has the collation "C": B comes before a. Customers named only by a telemetry key are not among
// them. An empty table gives an empty list.
QStringList telemetryCustomers(PgConnection &db)
{
    const PgResult r = db.exec(QStringLiteral("SELECT bid FROM qv.telemetry_customers ORDER BY bid"));
    QStringList out;
    for (int i = 0; i < r.rows(); ++i)
        out << r.text(i, 0);
    return out;
}

} // namespace qv::cloud::postgres
