#pragma once

// The store's schema on PostgreSQL, in the schema `qv` of one database:
// - `qv.meta`: the schema version and the key layout (below);
// - `qv.doc_rows`: one row per document: its collection path, id, the customer key of its path
//   (`bid`, the segment after `customerData`; NULL elsewhere), the first and last segments of its
//   collection (`root`, `grp`), the body in the store's JSON text form, and `keys`: for each field
//   the declared indexes name (the key layout, one list for every collection group), the field's
//   order-preserving key (documents::orderedKey), NULL where the document lacks the field. Each
//   declared field list has one expression index on (coll, its keys, id), so a query of one
//   module's day reads one index range in order;
// - `qv.tree_nodes`: the realtime tree, one row per leaf by its path segments, with the customer
//   key of `customer/<bid>/...` paths;
// - `qv.write_ids`: the ids of the writes the store service's clients made (pg_write_ids.h).
// Every table carries the customer key of its rows and has row-level security enabled, so the
// policies that decide a signed-in session's access check a column, not a parsed path. No policy
// grants the console's roles anything yet: they are refused every row until those policies exist.
// Roles, named after the database first provisioned (`<db>_console`, `<db>_entry`,
// `<db>_telemetry`; the prefix is kept in qv.meta), are created without login; what each may do is
// granted on the tables and narrowed by the policies. The store service's login `<db>_server` holds
// no right of its own: it is a member of the console and telemetry roles without inheriting them,
// so it reaches a row only by becoming one of them for a transaction (SET LOCAL ROLE), which the
// policies and rules then judge as they judge that role.
// Every function of the schema fixes its search path, with pg_temp named last: a path without it
// searches the caller's temporary schema first for types and tables.

#include <QStringList>

namespace qv::cloud::postgres {

class PgConnection;

// Raised whenever the schema changes; a database of a higher version is refused.
// 5: telemetry keys (`qv.telemetry_keys`, pg_telemetry.h).
// 6: the store service's write ids (`qv.write_ids`, pg_write_ids.h).
// 7: indexes hold the beginnings of long paths and keys (pg_keys.h), so no length is refused; the
//    store service reads the change log whole (`qv.service_changes`, pg_changes.h).
// 8: a session's facts are found once per transaction (qv.session_state, pg_auth_schema.h) by
//    functions whose plans the server keeps.
// 9: the generated key columns are computed by expressions the server inlines, the pages of
//    documents keep room for updates that change no key, and the change log names the ids of the
//    documents a transaction wrote (`qv.changes.ids`, pg_changes.h).
// 10: the document rules the console's checks ask (qv.document_read_rule, qv.document_write_rule,
//     pg_access_schema.cpp) are PL/pgSQL, compiled once per session instead of planned at each call;
//     qv.require_documents judges one path without a query.
// 11: each declared index holds only the rows of the collection groups that declare it.
// 12: a merge's update refuses its transaction, as a serialization failure, when a row it read
//     changed before it was written (qv.require_updated, pg_access_schema.cpp).
// 13: ANALYZE keeps no statistics of the documents' bodies and arrays of keys, which no plan reads.
// 14: the claim and settlement of a write id keep one plan of their statements for every call.
constexpr int kSchemaVersion = 14;
// The oldest server major version the schema is made for.
constexpr int kMinimumServerVersion = 15;

// The fields whose keys every row holds, in the order of `keys` (position i + 1 in SQL).
QStringList keyLayout();

// Run as the database's owner: brings an empty database, or one of an older schema version, to
// this version; leaves an up-to-date one untouched (no write). Refuses ("failed-precondition",
// nothing written) a database of a newer schema version, one that holds tables of another
// program, and a server older than kMinimumServerVersion. Then closes the logins of the client
// roles (closeClientLogins below), on an up-to-date database too, and returns the roles whose
// login it closed: no console or telemetry client holds a login of the database.
QStringList provision(PgConnection &db);

// The role suffixes of the store's roles (`<prefix><suffix>`): those of its clients, and the store
// service's. Only the store service's role signs in.
inline constexpr const char *kClientRoleSuffixes[] = {"_console", "_entry", "_telemetry"};
inline constexpr const char *kServerRoleSuffix = "_server";

// Closes the logins of the client roles (ALTER ROLE ... NOLOGIN): every client reaches the store
// through the store service's login; returns the roles whose login it closed (none when they were
// closed already). The service's own login is left as it is. Run as the database's owner, who may
// change the roles (it made them).
QStringList closeClientLogins(PgConnection &db);

// The schema version the database holds; 0 when it holds none.
int schemaVersionOf(PgConnection &db);

// The prefix of the database's role names (`<prefix>_console`, ...).
QString rolePrefix(PgConnection &db);

// The key layout the database's rows hold (read from `qv.meta`).
QStringList storedKeyLayout(PgConnection &db);

// The names of the indexes of qv.doc_rows that a document of the collection group is entered in,
// besides the unique index of paths: the declared indexes of the group and the index of customers.
QStringList documentIndexesOfGroup(const QString &group);
// The fields a document of one of those groups must have, all of them, to be entered in the index
// of that name: none for the index of customers, which holds every document.
QStringList documentIndexFields(const QString &name);

} // namespace qv::cloud::postgres
