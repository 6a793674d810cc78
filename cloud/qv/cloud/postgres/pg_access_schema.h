#pragma once

// Who may read and write what, decided by the server. The rules are the embedded store's
// (embedded/access_rules.h), stated in SQL over the session of the transaction (`qv.session`, set
// by the console before each task; `qv.session_uid()` and `qv.session_customer()` read it):
// - predicates on a path given as segments, SECURITY DEFINER and owned by the schema's owner:
//   `qv.may_read_tree(text[])`, `qv.may_write_tree(text[], kind smallint)` (kind: the tree's code
//   of the one leaf written there, 1 Bool 2 Int 3 Double 4 Text; NULL for a deletion or a map),
//   `qv.may_read_document(text[])`, `qv.may_write_document(text[])`; each answers for the
//   session's own user only (no argument names a user);
// - `qv.require_tree_read(text[])`, `qv.require_tree_write(text[], value_json text)` (the value
//   in the store's JSON form, NULL or "null" to delete), `qv.require_document_read(text[])`,
//   `qv.require_document_write(text[])`, and `qv.require_documents(paths text, for_write)` for the
//   documents of one read or batch (one path a line, the session looked at once): for the console
//   role, raise SQLSTATE 42501 with the embedded store's permission sentence when the predicate
//   refuses; for the owner's access (the administrator's) and the telemetry role (bound by its
//   policies) they do nothing;
// - row-level security policies for the console role on `qv.tree_nodes` and `qv.doc_rows`
//   (SELECT, INSERT, UPDATE, DELETE) stating the same rules per row, so that raw SQL with the
//   console's login and session reaches no more than the console; CHECK constraints keep each
//   row's customer key (`bid`) equal to the customer its path names, since the policies read it;
// - the account fields that grant access (`usr/<uid>/bid|type|usrGp`) are compared at commit with
//   what the owner's access (the provisioning tool, the user service) last wrote there; a
//   transaction of anyone else that leaves them otherwise is refused;
// - the user service (embedded/user_service.h) as triggers: the user registry's requests written
//   in a transaction are carried out at its commit, and one that may not act refuses the whole
//   transaction;
// - write limits the server checks cheaply for the console role (document size, document path
//   segments and key sizes, tree key sizes);
// - `qv.require_updated(updated, expected)`, for the roles that write documents: a merge's update
//   reaches the row versions it read, and refuses its transaction with SQLSTATE 40001 (run again)
//   when fewer rows were reached than it was meant to;
// - the telemetry role adds and updates log records (`customerData/<bid>/logData`) and module
//   summaries (`customer/<bid>/module/<m>/lastData`) of the customers in `qv.telemetry_customers`;
//   of those customers it also reads, and may not write, the fences (`customerData/<bid>/boundedFence`)
//   its reports are tagged with and the module registry's `active` and `fleetid` leaves, and it
//   reads nothing else. The schema's owner is a member of the role (provisioning grants it), so
//   that the admin tool's feeder, given the owner's login, switches to it (`SET ROLE`). The store
//   service's login, acting as the role for a telemetry key, writes for that key's customers only:
//   for that login `qv.telemetry_customer_list()` answers the customers of the key whose hash the
//   transaction's setting `qv.telemetry_key` names (none without one);
// - the telemetry keys (`qv.telemetry_keys`: id, hash of the key, customers, when made) are the
//   owner's; the service's login asks about one only through `qv.telemetry_key_customers(hash)`.
// The installation's model editors (the addresses that may write `pubData/model/...`) are kept in
// `qv.model_editors`, which the admin tool fills from the installation settings.

#include <QStringList>

namespace qv::cloud::postgres {

class PgConnection;

// Run by provision() as the database's owner, inside its transaction, after the tables and roles
// exist. Every function is created or replaced, every policy and trigger dropped and made again.
void provisionAccess(PgConnection &db);

// Replace the installation's model editors (addresses, compared without case and blanks) and the
// customers the telemetry role writes for. Owner's access.
void setModelEditors(PgConnection &db, const QStringList &emails);
void setTelemetryCustomers(PgConnection &db, const QStringList &customers);
QStringList telemetryCustomers(PgConnection &db);

} // namespace qv::cloud::postgres
