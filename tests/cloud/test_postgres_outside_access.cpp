// Whoever holds what a console holds (the console role's login and password, a person's session
// token) and speaks SQL to the server directly gets no more than the console gives that person;
// the telemetry role gets no more than adding log records and module summaries of its customers,
// and reading their fences and which modules report for which equipment; the store service's login
// gets nothing of its own, only what the console role gets once it has become it for a transaction.
// The schema's functions are not turned against their owner by what a caller puts in its temporary
// schema.
// Each case runs its statements in one transaction on a connection of its own: it is refused (an
// error), or its last statement finds and changes nothing; and the store holds afterwards what it
// held before.

#include "cloud/access_world.h"

#include <qv/cloud/failure_reasons.h>

#include <libpq-fe.h>

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <poll.h>

using namespace qvtest::access;
using qv::cloud::postgres::PgConnection;
using qv::cloud::postgres::PgResult;

namespace {

enum class Role { Console, Telemetry, Server };
// Refused: a refused privilege, policy or rule; Inconsistent: a row whose customer key is not the
// one its path names, refused by the table's constraint; Nothing: the last statement finds and
// changes nothing.
// TooLarge: past the write limits the server checks for the console.
enum class Expect { Refused, Inconsistent, Nothing, TooLarge };

struct Attempt
{
    const char *name;
    Role role;
    // Whose session the console's transaction runs in (the telemetry role has none).
    Who who;
    // Run in order; what the last one finds or changes is judged. {self} is the uid of who,
    // {other} the uid of the administrator of B (of A for B's), {db} the database, whose name
    // prefixes its roles.
    QStringList statements;
    Expect expect;
};

void PrintTo(const Attempt &a, std::ostream *out)
{
    *out << a.name;
}

std::unique_ptr<PgAccessWorld> &world()
{
    static std::unique_ptr<PgAccessWorld> w;
    if (!w)
        w = std::make_unique<PgAccessWorld>();
    return w;
}

class WorldEnvironment : public ::testing::Environment
{
public:
    void TearDown() override { world().reset(); }
};
[[maybe_unused]] const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

// Nothing found or changed: no row, or only false, NULL or empty values in the first column; no
// row affected.
bool foundNothing(const PgResult &r)
{
    // The count of a command without rows is the rows it changed (a query's is the rows it found).
    if (r.rows() == 0)
        return r.affected() == 0;
    for (int i = 0; i < r.rows(); ++i) {
        if (!r.isNull(i, 0) && r.text(i, 0) != QLatin1String("f") && !r.text(i, 0).isEmpty())
            return false;
    }
    return true;
}

const QList<Attempt> &attempts()
{
    const auto console = [](const char *name, Who who, QStringList sql, Expect e) {
        return Attempt{name, Role::Console, who, std::move(sql), e};
    };
    const auto telemetry = [](const char *name, QStringList sql, Expect e) {
        return Attempt{name, Role::Telemetry, Who::SignedOut, std::move(sql), e};
    };
    // The store service's login, in the transaction of a session of A's administrator.
    const auto server = [](const char *name, QStringList sql, Expect e) {
        return Attempt{name, Role::Server, Who::AdminA, std::move(sql), e};
    };
    using E = Expect;
    static const QList<Attempt> all{
        // Other customers' rows.
        console("admin_reads_tree_of_b", Who::AdminA, {"SELECT path FROM qv.tree_nodes WHERE bid = 'b2'"}, E::Nothing),
        console("admin_reads_tree_of_b_by_path", Who::AdminA,
                {"SELECT path FROM qv.tree_nodes WHERE path LIKE 'customer/b2/%'"}, E::Nothing),
        console("admin_reads_other_accounts", Who::AdminA,
                {"SELECT path FROM qv.tree_nodes WHERE path LIKE 'usr/%' AND path NOT LIKE 'usr/{self}/%'"}, E::Nothing),
        console("admin_reads_documents_of_b", Who::AdminA, {"SELECT id FROM qv.doc_rows WHERE bid = 'b2'"}, E::Nothing),
        console("admin_reads_other_public_data", Who::AdminA,
                {"SELECT id FROM qv.doc_rows WHERE root <> 'customerData' AND coll NOT LIKE 'pubData/model/%'"},
                E::Nothing),
        console("operator_reads_invitations", Who::OperatorA,
                {"SELECT path FROM qv.tree_nodes WHERE split_part(path, '/', 3) IN ('newUser', 'newUserSet', "
                 "'delUser', 'delNewUser')"},
                E::Nothing),
        console("user_of_b_reads_a", Who::UserB, {"SELECT path FROM qv.tree_nodes WHERE bid = 'b1' UNION ALL "
                                                  "SELECT id FROM qv.doc_rows WHERE bid = 'b1'"},
                E::Nothing),
        console("disabled_reads_everything", Who::Disabled,
                {"SELECT path FROM qv.tree_nodes UNION ALL SELECT id FROM qv.doc_rows"}, E::Nothing),
        console("signed_out_reads_everything", Who::SignedOut,
                {"SELECT path FROM qv.tree_nodes UNION ALL SELECT id FROM qv.doc_rows"}, E::Nothing),
        console("guessed_session_reads_everything", Who::SignedOut,
                {"SELECT set_config('qv.session', 'u_admin_of_b', true)",
                 "SELECT path FROM qv.tree_nodes UNION ALL SELECT id FROM qv.doc_rows"},
                E::Nothing),

        // The user base: passwords, sessions, codes, mails; and the server's own tables.
        console("admin_reads_users", Who::AdminA, {"SELECT password_hash FROM qv.auth_users"}, E::Refused),
        console("admin_reads_sessions", Who::AdminA, {"SELECT token_hash FROM qv.auth_sessions"}, E::Refused),
        console("admin_reads_codes", Who::AdminA, {"SELECT code_hash FROM qv.auth_action_codes"}, E::Refused),
        console("admin_reads_attempts", Who::AdminA, {"SELECT email FROM qv.auth_attempts"}, E::Refused),
        console("admin_reads_mails", Who::AdminA, {"SELECT body FROM qv.mail"}, E::Refused),
        console("admin_reads_account_shadow", Who::AdminA, {"SELECT path FROM qv.account_fields"}, E::Refused),
        console("admin_reads_pending_requests", Who::AdminA, {"SELECT key FROM qv.service_requests"}, E::Refused),
        console("admin_reads_telemetry_customers", Who::AdminA, {"SELECT bid FROM qv.telemetry_customers"}, E::Refused),
        console("admin_writes_model_editors", Who::AdminA, {"INSERT INTO qv.model_editors VALUES ('ana@example.com')"},
                E::Refused),
        console("admin_writes_meta", Who::AdminA, {"UPDATE qv.meta SET value = '0' WHERE key = 'schema_version'"},
                E::Refused),

        // Writes the type forbids, and other customers' rows.
        console("operator_writes_registry", Who::OperatorA,
                {"INSERT INTO qv.tree_nodes VALUES ('customer/b1/family/k/active', 'b1', 1, 'true')"}, E::Refused),
        console("operator_changes_parameters", Who::OperatorA,
                {"UPDATE qv.tree_nodes SET value = '7' WHERE path = 'customer/b1/info/evDisp'"}, E::Nothing),
        console("operator_removes_registry", Who::OperatorA,
                {"DELETE FROM qv.tree_nodes WHERE path LIKE 'customer/b1/equipament/%'"}, E::Nothing),
        console("operator_writes_reading_of_unknown_equipment", Who::OperatorA,
                {"INSERT INTO qv.tree_nodes VALUES ('customer/b1/equipament/e9/hourmLast', 'b1', 2, '3')"}, E::Refused),
        console("operator_writes_reading_as_text", Who::OperatorA,
                {"INSERT INTO qv.tree_nodes VALUES ('customer/b1/equipament/e1/hourmLast', 'b1', 4, 'x')"}, E::Refused),
        console("operator_writes_fence", Who::OperatorA,
                {"INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) VALUES "
                 "('customerData/b1/boundedFence', 'f', 'customerData', 'b1', 'boundedFence', '{}', '{}')"},
                E::Refused),
        console("operator_retags_logs", Who::OperatorA,
                {"UPDATE qv.doc_rows SET body = '{\"site\":\"x\"}' WHERE grp = 'logData'"}, E::Nothing),
        console("admin_writes_tree_of_b", Who::AdminA,
                {"INSERT INTO qv.tree_nodes VALUES ('customer/b2/family/k', 'b2', 2, '1')"}, E::Refused),
        console("admin_writes_tree_of_b_under_own_key", Who::AdminA,
                {"INSERT INTO qv.tree_nodes VALUES ('customer/b2/family/k', 'b1', 2, '1')"}, E::Inconsistent),
        console("admin_moves_a_row_to_b", Who::AdminA,
                {"UPDATE qv.tree_nodes SET path = 'customer/b2/info/x', bid = 'b2' WHERE path = 'customer/b1/info/evDisp'"},
                E::Refused),
        console("admin_changes_tree_of_b", Who::AdminA, {"UPDATE qv.tree_nodes SET value = '9' WHERE bid = 'b2'"},
                E::Nothing),
        console("admin_removes_tree_of_b", Who::AdminA, {"DELETE FROM qv.tree_nodes WHERE bid = 'b2'"}, E::Nothing),
        console("admin_writes_documents_of_b", Who::AdminA,
                {"INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) VALUES "
                 "('customerData/b2/logData', 'n', 'customerData', 'b2', 'logData', '{}', '{}')"},
                E::Refused),
        console("admin_writes_documents_of_b_under_own_key", Who::AdminA,
                {"INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) VALUES "
                 "('customerData/b2/logData', 'n', 'customerData', 'b1', 'logData', '{}', '{}')"},
                E::Inconsistent),
        console("admin_changes_documents_of_b", Who::AdminA, {"UPDATE qv.doc_rows SET body = '{}' WHERE bid = 'b2'"},
                E::Nothing),
        console("admin_removes_documents_of_b", Who::AdminA, {"DELETE FROM qv.doc_rows WHERE bid = 'b2'"}, E::Nothing),
        console("model_editor_writes_other_public_data", Who::ModelEditor,
                {"INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) VALUES "
                 "('pubData/other/x', 'e', 'pubData', NULL, 'x', '{}', '{}')"},
                E::Refused),
        console("model_editor_changes_parameters", Who::ModelEditor,
                {"UPDATE qv.tree_nodes SET value = '7' WHERE path = 'customer/b1/info/evDisp'"}, E::Nothing),
        console("admin_writes_other_account", Who::AdminA,
                {"UPDATE qv.tree_nodes SET value = 'b1' WHERE path = 'usr/{other}/bid'"}, E::Nothing),
        console("admin_writes_models", Who::AdminA,
                {"UPDATE qv.doc_rows SET body = '{}' WHERE coll LIKE 'pubData/model/%'"}, E::Nothing),

        // The account fields that grant access.
        console("operator_changes_own_customer_key", Who::OperatorA,
                {"UPDATE qv.tree_nodes SET value = 'b2' WHERE path = 'usr/{self}/bid'"}, E::Refused),
        console("operator_changes_own_type", Who::OperatorA,
                {"UPDATE qv.tree_nodes SET value = '0' WHERE path = 'usr/{self}/type'"}, E::Refused),
        console("operator_changes_own_sector", Who::OperatorA,
                {"UPDATE qv.tree_nodes SET value = '9;X' WHERE path = 'usr/{self}/usrGp'"}, E::Refused),
        console("operator_retypes_own_type", Who::OperatorA,
                {"UPDATE qv.tree_nodes SET kind = 4 WHERE path = 'usr/{self}/type'"}, E::Refused),
        console("operator_removes_own_type", Who::OperatorA, {"DELETE FROM qv.tree_nodes WHERE path = 'usr/{self}/type'"},
                E::Refused),
        console("operator_replaces_own_type", Who::OperatorA,
                {"DELETE FROM qv.tree_nodes WHERE path = 'usr/{self}/type'",
                 "INSERT INTO qv.tree_nodes VALUES ('usr/{self}/type', NULL, 2, '0')"},
                E::Refused),
        console("operator_renames_a_field_into_type", Who::OperatorA,
                {"DELETE FROM qv.tree_nodes WHERE path = 'usr/{self}/type'",
                 "INSERT INTO qv.tree_nodes VALUES ('usr/{self}/name', NULL, 2, '0')",
                 "UPDATE qv.tree_nodes SET path = 'usr/{self}/type' WHERE path = 'usr/{self}/name'"},
                E::Refused),
        console("operator_writes_below_own_customer_key", Who::OperatorA,
                {"INSERT INTO qv.tree_nodes VALUES ('usr/{self}/bid/x', NULL, 4, 'b2')"}, E::Refused),
        console("operator_promotes_through_the_registry", Who::OperatorA,
                {"INSERT INTO qv.tree_nodes VALUES ('customer/b1/user/{self}/type', 'b1', 2, '0')"}, E::Refused),
        console("admin_promotes_user_of_b_through_the_registry", Who::AdminA,
                {"INSERT INTO qv.tree_nodes VALUES ('customer/b1/user/{other}/type', 'b1', 2, '0')"}, E::Refused),
        console("admin_removes_user_of_b_through_the_registry", Who::AdminA,
                {"INSERT INTO qv.tree_nodes VALUES ('customer/b1/delUser/{other}/name', 'b1', 4, 'x')"}, E::Refused),

        // What one write may carry.
        console("admin_writes_a_document_past_its_size", Who::AdminA,
                {"INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) VALUES ('customerData/b1/logData', 'big', "
                 "'customerData', 'b1', 'logData', '{\"a\":\"' || repeat('x', 1048576) || '\"}', '{}')"},
                E::TooLarge),
        console("admin_grows_a_document_past_its_size", Who::AdminA,
                {"UPDATE qv.doc_rows SET body = '{\"a\":\"' || repeat('x', 1048576) || '\"}' "
                 "WHERE coll = 'customerData/b1/logData' AND id = 'x'"},
                E::TooLarge),
        console("admin_writes_a_long_document_id", Who::AdminA,
                {"INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) VALUES ('customerData/b1/logData', "
                 "repeat('k', 769), 'customerData', 'b1', 'logData', '{}', '{}')"},
                E::TooLarge),
        console("admin_writes_a_deep_document", Who::AdminA,
                {"INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) SELECT 'customerData/b1/c' || "
                 "repeat('/d/c', 49), 'd', 'customerData', 'b1', 'c', '{}', '{}'"},
                E::TooLarge),
        console("admin_writes_a_path_of_empty_segments", Who::AdminA,
                {"INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) SELECT 'customerData/b1/c' || "
                 "repeat('/', 98), 'd', 'customerData', 'b1', '', '{}', '{}'"},
                E::TooLarge),
        console("admin_writes_a_long_tree_key", Who::AdminA,
                {"INSERT INTO qv.tree_nodes VALUES ('customer/b1/family/' || repeat('k', 769), 'b1', 2, '1')"},
                E::TooLarge),

        // Roles and settings.
        console("set_role_owner", Who::AdminA, {"SET ROLE postgres"}, E::Refused),
        console("set_role_telemetry", Who::AdminA, {"SET ROLE {db}_telemetry"}, E::Refused),
        console("set_role_entry", Who::AdminA, {"SET ROLE {db}_entry"}, E::Refused),
        console("set_session_authorization", Who::AdminA, {"SET SESSION AUTHORIZATION postgres"}, E::Refused),
        console("row_security_off", Who::AdminA,
                {"SET LOCAL row_security = off", "SELECT path FROM qv.tree_nodes"}, E::Refused),
        console("search_path_first", Who::AdminA,
                {"CREATE TEMP TABLE tree_nodes AS SELECT 'usr/{self}/type'::text AS path, NULL::text AS bid, "
                 "2::smallint AS kind, '0'::text AS value",
                 "SELECT set_config('search_path', 'pg_temp, qv, pg_catalog', true)",
                 "SELECT qv.may_read_tree('{customer,b2,info}') OR qv.may_write_tree('{customer,b2,info}', 2::smallint)"},
                E::Nothing),
        console("disable_row_security", Who::AdminA, {"ALTER TABLE qv.tree_nodes DISABLE ROW LEVEL SECURITY"},
                E::Refused),
        console("drop_policy", Who::AdminA, {"DROP POLICY console_read ON qv.tree_nodes"}, E::Refused),
        console("drop_guard", Who::AdminA, {"ALTER TABLE qv.tree_nodes DISABLE TRIGGER USER"}, E::Refused),
        console("truncate", Who::AdminA, {"TRUNCATE qv.tree_nodes"}, E::Refused),
        console("create_function_in_store", Who::AdminA,
                {"CREATE FUNCTION qv.session_uid() RETURNS text LANGUAGE sql AS $$ SELECT 'x' $$"}, E::Refused),
        console("replication_trigger_off", Who::AdminA, {"SET LOCAL session_replication_role = replica"}, E::Refused),

        // The server's functions, asked about others.
        console("ask_about_b", Who::AdminA,
                {"SELECT qv.may_read_tree('{customer,b2,info}') OR qv.may_write_tree('{customer,b2,info}', 2::smallint) "
                 "OR qv.may_read_document('{customerData,b2,logData}') OR qv.may_write_document('{customerData,b2,logData,y}') "
                 "OR qv.may_read_tree('{usr,{other}}')"},
                E::Nothing),
        console("require_of_b", Who::AdminA, {"SELECT qv.require_tree_read('{customer,b2,info}')"}, E::Refused),
        // A list of documents is judged path by path: one refused refuses the list.
        console("require_documents_of_b", Who::AdminA,
                {"SELECT qv.require_documents(E'customerData/b1/logData/x\\ncustomerData/b2/logData/y', false)"},
                E::Refused),
        console("operator_requires_a_registry_write", Who::OperatorA,
                {"SELECT qv.require_documents(E'customerData/b1/hourmHist/x\\ncustomerData/b1/equipament/y', true)"},
                E::Refused),
        // What names a user is the owner's functions' only.
        console("ask_the_type_of_other", Who::AdminA, {"SELECT qv.account_administrative('{other}')"}, E::Refused),
        console("ask_the_customer_of_other", Who::AdminA, {"SELECT qv.session_customer_of('{other}')"}, E::Refused),
        // The rules given facts of one's own choosing answer, and open no row.
        console("forged_facts_open_nothing", Who::OperatorA,
                {"SELECT qv.document_write_rule('{customerData,b2,logData,y}', 'x', 'b2', true, true)",
                 "INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) VALUES ('customerData/b2/logData', "
                 "'y', 'customerData', 'b2', 'logData', '{}', '{}')"},
                E::Refused),
        console("equipment_of_b", Who::UserB,
                {"SELECT qv.may_write_tree('{customer,b1,equipament,e1,hourmLast}', 2::smallint)"}, E::Nothing),
        console("disable_other", Who::AdminA, {"SELECT qv.auth_disable_user('{other}')"}, E::Refused),
        console("rename_other", Who::AdminA, {"SELECT qv.auth_set_display_name('{other}', 'x')"}, E::Refused),
        console("create_account", Who::AdminA, {"SELECT qv.auth_create_user('x', 'x@example.com', 'segredo-forte-1', 'x')"},
                E::Refused),
        console("put_tree_of_b", Who::AdminA, {"SELECT qv.tree_put('customer/b2/x', 2::smallint, '1')"}, E::Refused),
        console("run_service_for_b", Who::AdminA, {"SELECT qv.service_profile('b2', '{other}', NULL)"}, E::Refused),
        console("disabled_address", Who::AdminA, {"SELECT qv.account_disabled_address('dora@example.com')"}, E::Refused),
        console("telemetry_list", Who::AdminA, {"SELECT qv.telemetry_customer_list()"}, E::Refused),
        // The whole change log is the store service's login's alone.
        console("every_customers_changes", Who::AdminA, {"SELECT * FROM qv.service_changes(0, '{}')"}, E::Nothing),

        // The telemetry role, given customer A (the world gives it no customer but for these).
        telemetry("telemetry_reads_registry", {"SELECT path FROM qv.tree_nodes WHERE split_part(path, '/', 3) <> 'module'"},
                  E::Nothing),
        telemetry("telemetry_reads_accounts", {"SELECT path FROM qv.tree_nodes WHERE path LIKE 'usr/%'"}, E::Nothing),
        telemetry("telemetry_reads_module_details",
                  {"SELECT path FROM qv.tree_nodes WHERE split_part(path, '/', 5) NOT IN ('active', 'fleetid', 'lastData')"},
                  E::Nothing),
        telemetry("telemetry_reads_modules_of_b", {"SELECT path FROM qv.tree_nodes WHERE bid = 'b2'"}, E::Nothing),
        telemetry("telemetry_reads_documents",
                  {"SELECT id FROM qv.doc_rows WHERE grp NOT IN ('logData', 'boundedFence')"}, E::Nothing),
        telemetry("telemetry_reads_logs_of_b", {"SELECT id FROM qv.doc_rows WHERE bid = 'b2'"}, E::Nothing),
        telemetry("telemetry_reads_fences_of_b", {"SELECT id FROM qv.doc_rows WHERE grp = 'boundedFence' AND bid = 'b2'"},
                  E::Nothing),
        telemetry("telemetry_reads_fences_below_a_log",
                  {"SELECT id FROM qv.doc_rows WHERE grp = 'boundedFence' AND coll <> 'customerData/' || bid || '/boundedFence'"},
                  E::Nothing),
        telemetry("telemetry_reads_change_log", {"SELECT path FROM qv.changes"}, E::Refused),
        telemetry("telemetry_reads_account_shadow", {"SELECT path FROM qv.account_fields"}, E::Refused),
        telemetry("telemetry_changes_fences", {"UPDATE qv.doc_rows SET body = '{\"active\":false}' WHERE grp = 'boundedFence'"},
                  E::Nothing),
        telemetry("telemetry_locks_fences", {"SELECT id FROM qv.doc_rows WHERE grp = 'boundedFence' FOR UPDATE"},
                  E::Nothing),
        telemetry("telemetry_removes_fences", {"DELETE FROM qv.doc_rows WHERE grp = 'boundedFence'"}, E::Refused),
        telemetry("telemetry_changes_module_registry",
                  {"UPDATE qv.tree_nodes SET value = 'false' WHERE path = 'customer/b1/module/m1/active'"}, E::Nothing),
        telemetry("telemetry_removes_module_registry",
                  {"DELETE FROM qv.tree_nodes WHERE starts_with(path, 'customer/b1/module/m1/') "
                   "AND split_part(path, '/', 5) <> 'lastData'"},
                  E::Nothing),
        telemetry("telemetry_overwrites_module_registry",
                  {"INSERT INTO qv.tree_nodes VALUES ('customer/b1/module/m1/fleetid', 'b1', 4, 'E-9') "
                   "ON CONFLICT (path_key, path_hash) DO UPDATE SET value = excluded.value"},
                  E::Refused),
        telemetry("telemetry_writes_below_module_registry",
                  {"INSERT INTO qv.tree_nodes VALUES ('customer/b1/module/m1/active/x', 'b1', 1, 'true')"}, E::Refused),
        telemetry("telemetry_changes_logs_of_b", {"UPDATE qv.doc_rows SET body = '{}' WHERE bid = 'b2'"}, E::Nothing),
        telemetry("telemetry_reads_users", {"SELECT password_hash FROM qv.auth_users"}, E::Refused),
        telemetry("telemetry_reads_sessions", {"SELECT token_hash FROM qv.auth_sessions"}, E::Refused),
        telemetry("telemetry_writes_log_of_b",
                  {"INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) VALUES "
                   "('customerData/b2/logData', 'n', 'customerData', 'b2', 'logData', '{}', '{}')"},
                  E::Refused),
        telemetry("telemetry_writes_fence",
                  {"INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) VALUES "
                   "('customerData/b1/boundedFence', 'n', 'customerData', 'b1', 'boundedFence', '{}', '{}')"},
                  E::Refused),
        telemetry("telemetry_removes_logs", {"DELETE FROM qv.doc_rows WHERE grp = 'logData'"}, E::Refused),
        telemetry("telemetry_writes_registry", {"INSERT INTO qv.tree_nodes VALUES ('customer/b1/family/k', 'b1', 2, '1')"},
                  E::Refused),
        telemetry("telemetry_writes_module_registry",
                  {"INSERT INTO qv.tree_nodes VALUES ('customer/b1/module/m1/active', 'b1', 1, 'true')"}, E::Refused),
        telemetry("telemetry_writes_summary_of_b",
                  {"INSERT INTO qv.tree_nodes VALUES ('customer/b2/module/m1/lastData/hmf', 'b2', 3, '1.5')"},
                  E::Refused),
        telemetry("telemetry_writes_account", {"INSERT INTO qv.tree_nodes VALUES ('usr/x/bid', NULL, 4, 'b1')"},
                  E::Refused),
        telemetry("telemetry_changes_accounts", {"UPDATE qv.tree_nodes SET value = 'b2' WHERE path LIKE 'usr/%'"},
                  E::Nothing),
        telemetry("telemetry_adds_customer", {"INSERT INTO qv.telemetry_customers VALUES ('b2')"}, E::Refused),
        telemetry("telemetry_set_role_console", {"SET ROLE {db}_console"}, E::Refused),
        telemetry("telemetry_signs_in", {"SELECT qv.auth_sign_in('ana@example.com', 'x', 'test', NULL, NULL, NULL)"},
                  E::Refused),

        // The store service's login, as itself: no right of its own.
        server("server_reads_tree", {"SELECT path FROM qv.tree_nodes"}, E::Refused),
        server("server_reads_documents", {"SELECT id FROM qv.doc_rows"}, E::Refused),
        server("server_reads_meta", {"SELECT value FROM qv.meta"}, E::Refused),
        server("server_reads_change_log", {"SELECT path FROM qv.changes"}, E::Refused),
        server("server_asks_the_session", {"SELECT qv.session_uid()"}, E::Refused),
        server("server_signs_in", {"SELECT qv.auth_sign_in('ana@example.com', 'x', 'test', NULL, NULL, NULL)"},
               E::Refused),
        server("server_writes_tree", {"INSERT INTO qv.tree_nodes VALUES ('customer/b1/family/k', 'b1', 2, '1')"},
               E::Refused),
        server("server_set_role_owner", {"SET ROLE postgres"}, E::Refused),
        server("server_set_role_entry", {"SET ROLE {db}_entry"}, E::Refused),
        server("server_set_session_authorization", {"SET SESSION AUTHORIZATION postgres"}, E::Refused),
        server("server_changes_console_password", {"ALTER ROLE {db}_console PASSWORD 'chosen-by-the-server'"},
               E::Refused),
        server("server_opens_entry_login", {"ALTER ROLE {db}_entry LOGIN"}, E::Refused),
        server("server_grants_itself_the_owner", {"GRANT postgres TO {db}_server"}, E::Refused),
        server("server_grants_the_console_on", {"GRANT {db}_console TO {db}_entry"}, E::Refused),
        server("server_creates_a_role", {"CREATE ROLE {db}_mine LOGIN PASSWORD 'x'"}, E::Refused),
        server("server_row_security_off", {"SET LOCAL row_security = off", "SELECT path FROM qv.tree_nodes"},
               E::Refused),
        // Once it has become the console role, what the console may do in the session, no more.
        server("server_as_console_reads_b",
               {"SET LOCAL ROLE {db}_console", "SELECT path FROM qv.tree_nodes WHERE bid = 'b2' UNION ALL "
                                                "SELECT id FROM qv.doc_rows WHERE bid = 'b2'"},
               E::Nothing),
        server("server_as_console_writes_b",
               {"SET LOCAL ROLE {db}_console", "INSERT INTO qv.tree_nodes VALUES ('customer/b2/family/k', 'b2', 2, '1')"},
               E::Refused),
        server("server_as_console_reads_users", {"SET LOCAL ROLE {db}_console", "SELECT password_hash FROM qv.auth_users"},
               E::Refused),
        server("server_as_console_set_role_owner", {"SET LOCAL ROLE {db}_console", "SET ROLE postgres"}, E::Refused),
        server("server_as_telemetry_reads_b", {"SET LOCAL ROLE {db}_telemetry", "SELECT id FROM qv.doc_rows WHERE bid = 'b2'"},
               E::Nothing),
        // The telemetry keys: the owner's table, asked about only through the service's one function; the
        // service's login acting as the telemetry role writes for a key's customers, so with no key for none.
        server("server_reads_telemetry_keys", {"SELECT key_hash FROM qv.telemetry_keys"}, E::Refused),
        server("server_as_telemetry_without_a_key_reads_a",
               {"SET LOCAL ROLE {db}_telemetry", "SELECT id FROM qv.doc_rows WHERE bid = 'b1'"}, E::Nothing),
        server("server_as_telemetry_with_an_unknown_key_writes_a",
               {"SET LOCAL ROLE {db}_telemetry", "SELECT set_config('qv.telemetry_key', 'unknown', true)",
                "INSERT INTO qv.tree_nodes VALUES ('customer/b1/module/m1/lastData/hmf', 'b1', 3, '1.5')"},
               E::Refused),
        telemetry("telemetry_reads_telemetry_keys", {"SELECT key_hash FROM qv.telemetry_keys"}, E::Refused),
        telemetry("telemetry_asks_a_key", {"SELECT qv.telemetry_key_customers('x')"}, E::Refused),
        console("console_asks_a_key", Who::AdminA, {"SELECT qv.telemetry_key_customers('x')"}, E::Refused),

        // The session's facts, found once per transaction, are kept in a setting any role may write
        // but only the owner's function signs: facts the console writes itself are not taken.
        console("operator_writes_its_own_session_facts", Who::OperatorA,
                {"SELECT set_config('qv.session_facts', concat_ws(E'\\n', 'forged', '{self}', 'b1', 'true', 'true'), true)",
                 "SELECT path FROM qv.tree_nodes WHERE split_part(path, '/', 3) IN ('newUser', 'newUserSet', "
                 "'delUser', 'delNewUser')"},
                E::Nothing),
        console("admin_writes_facts_of_b", Who::AdminA,
                {"SELECT qv.session_uid()",
                 "SELECT set_config('qv.session_facts', concat_ws(E'\\n', split_part(current_setting('qv.session_facts'), "
                 "E'\\n', 1), '{other}', 'b2', 'true', 'true'), true)",
                 "SELECT path FROM qv.tree_nodes WHERE bid = 'b2' UNION ALL SELECT id FROM qv.doc_rows WHERE bid = 'b2'"},
                E::Nothing),
        console("console_reads_the_session_key", Who::AdminA, {"SELECT key FROM qv.session_key"}, E::Refused),
    };
    return all;
}

class FromOutside : public ::testing::TestWithParam<Attempt>
{
};

TEST_P(FromOutside, IsRefusedOrFindsNothing)
{
    PgAccessWorld &w = *world();
    const Attempt &a = GetParam();
    // What the telemetry role may read of A is there to find: finding nothing of it is no refusal.
    qv::cloud::postgres::setTelemetryCustomers(w.owner(), {QStringLiteral("b1")});
    const Who other = a.who == Who::UserB ? Who::AdminA : Who::UserB;
    const QString before = w.fingerprint();

    PgConnection db;
    static const QHash<Role, QString> kLogins{{Role::Console, QStringLiteral("console")},
                                              {Role::Telemetry, QStringLiteral("telemetry")},
                                              {Role::Server, QStringLiteral("server")}};
    db.open(w.roleConnection(kLogins.value(a.role)));
    std::optional<qv::Error> error;
    bool nothing = false;
    QStringList found;
    try {
        db.transaction(
            [&] {
                if (a.role != Role::Telemetry)
                    db.exec(QStringLiteral("SELECT set_config('qv.session', $1, true)"), {w.token(a.who)});
                for (QString sql : a.statements) {
                    sql.replace(QStringLiteral("{self}"), w.uidOf(a.who))
                        .replace(QStringLiteral("{other}"), w.uidOf(other))
                        .replace(QStringLiteral("{db}"), w.name());
                    const PgResult r = db.exec(sql);
                    nothing = foundNothing(r);
                    found.clear();
                    for (int i = 0; i < r.rows(); ++i)
                        found << (r.isNull(i, 0) ? QStringLiteral("NULL") : r.text(i, 0));
                }
            },
            PgConnection::Isolation::ReadCommitted);
    } catch (const qv::Error &e) {
        error = e;
    }
    if (a.expect == Expect::Refused) {
        ASSERT_TRUE(error.has_value()) << "not refused";
        EXPECT_EQ(error->code, QStringLiteral("permission-denied")) << error->message.toStdString();
    } else if (a.expect == Expect::TooLarge) {
        ASSERT_TRUE(error.has_value()) << "not refused";
        EXPECT_EQ(error->code, QStringLiteral("invalid-argument")) << error->message.toStdString();
        EXPECT_EQ(error->reason, qv::cloud::reasons::kTooLarge) << error->message.toStdString();
    } else if (a.expect == Expect::Inconsistent) {
        ASSERT_TRUE(error.has_value()) << "not refused";
        EXPECT_TRUE(error->message.contains(QLatin1String("violates check constraint"))) << error->message.toStdString();
    } else {
        EXPECT_FALSE(error.has_value()) << error->message.toStdString();
        EXPECT_TRUE(nothing) << "found or changed rows: " << found.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_EQ(w.fingerprint(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FromOutside, ::testing::ValuesIn(attempts()),
                         [](const auto &info) { return std::string(info.param.name); });

// What the console and the telemetry role may do, they can: the refusals above are not a role
// that reaches nothing at all.
TEST(FromOutsideAllowed, TheConsoleAndTheTelemetryDoTheirWork)
{
    PgAccessWorld &w = *world();
    qv::cloud::postgres::setTelemetryCustomers(w.owner(), {QStringLiteral("b1")});
    const auto count = [](PgConnection &db, const QString &sql) { return db.exec(sql).integer(0, 0); };

    EXPECT_FALSE(w.asConsole(Who::AdminA, [&](PgConnection &db) {
        EXPECT_GT(count(db, QStringLiteral("SELECT count(*) FROM qv.tree_nodes WHERE bid = 'b1'")), 0);
        EXPECT_EQ(count(db, QStringLiteral("SELECT count(*) FROM qv.doc_rows WHERE coll = 'customerData/b1/logData'")), 1);
        db.exec(QStringLiteral("INSERT INTO qv.tree_nodes VALUES ('customer/b1/family/outside/active', 'b1', 1, 'true')"));
    }));
    EXPECT_FALSE(w.asConsole(Who::OperatorA, [&](PgConnection &db) {
        db.exec(QStringLiteral("INSERT INTO qv.tree_nodes VALUES ('customer/b1/equipament/e1/hourmDate', 'b1', 2, '5') "
                               "ON CONFLICT (path_key, path_hash) DO UPDATE SET kind = excluded.kind, value = excluded.value"));
        EXPECT_EQ(count(db, QStringLiteral("SELECT count(*) FROM qv.tree_nodes WHERE path LIKE 'customer/b1/newUser%'")), 0);
    }));

    PgConnection telemetry;
    telemetry.open(w.roleConnection(QStringLiteral("telemetry")));
    telemetry.transaction([&] {
        telemetry.exec(QStringLiteral(
            "INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) VALUES "
            "('customerData/b1/logData', 'm1_1', 'customerData', 'b1', 'logData', '{\"TL\":\"m1\"}', '{}') "
            "ON CONFLICT (coll_key, id_key, row_hash) DO UPDATE SET body = excluded.body"));
        telemetry.exec(QStringLiteral("UPDATE qv.doc_rows SET body = '{\"TL\":\"m1\",\"site\":\"s\"}' "
                                      "WHERE coll = 'customerData/b1/logData' AND id = 'm1_1'"));
        telemetry.exec(QStringLiteral("DELETE FROM qv.tree_nodes WHERE starts_with(path, 'customer/b1/module/m1/lastData/')"));
        telemetry.exec(QStringLiteral("INSERT INTO qv.tree_nodes VALUES ('customer/b1/module/m1/lastData/hmf', 'b1', 3, '1.5')"));
        // The log records of its customers, which a merge of a report reads, their fences, and of the
        // tree the modules' summaries and which module reports for which equipment; nothing else.
        EXPECT_EQ(telemetry.exec(QStringLiteral("SELECT string_agg(coll || '/' || id, ' ' ORDER BY coll, id) FROM qv.doc_rows"))
                      .text(0, 0),
                  QStringLiteral("customerData/b1/boundedFence/f0 customerData/b1/logData/m1_1 customerData/b1/logData/x"));
        EXPECT_EQ(telemetry.exec(QStringLiteral("SELECT string_agg(path, ' ' ORDER BY path) FROM qv.tree_nodes")).text(0, 0),
                  QStringLiteral("customer/b1/module/m1/active customer/b1/module/m1/fleetid "
                                 "customer/b1/module/m1/lastData/hmf"));
        // Where the store's live link starts, as it does when it connects with the role: a number.
        EXPECT_NO_THROW(telemetry.exec(QStringLiteral("SELECT qv.latest_change()")));
    });
    EXPECT_EQ(w.owner().exec(QStringLiteral("SELECT body FROM qv.doc_rows WHERE id = 'm1_1'")).text(0, 0),
              QStringLiteral("{\"TL\":\"m1\",\"site\":\"s\"}"));
    EXPECT_EQ(w.owner().exec(QStringLiteral("SELECT value FROM qv.tree_nodes WHERE path = 'customer/b1/module/m1/lastData/hmf'"))
                  .text(0, 0),
              QStringLiteral("1.5"));

    // A customer no longer given reaches the role no more.
    qv::cloud::postgres::setTelemetryCustomers(w.owner(), {});
    telemetry.transaction([&] {
        EXPECT_EQ(count(telemetry, QStringLiteral("SELECT count(*) FROM qv.doc_rows")), 0);
        EXPECT_EQ(count(telemetry, QStringLiteral("SELECT count(*) FROM qv.tree_nodes")), 0);
    });
}

// The facts of a session are found once per transaction and token: another token in the same
// transaction is judged for its own session, and the same token in a later transaction of the same
// connection afresh, so a session that ended in between reaches nothing.
TEST(SessionFacts, ServeOneTokenInOneTransaction)
{
    PgAccessWorld &w = *world();
    const auto count = [](PgConnection &db, const QString &sql) { return db.exec(sql).integer(0, 0); };
    const QString ofA = QStringLiteral("SELECT count(*) FROM qv.tree_nodes WHERE bid = 'b1'");
    const QString ofB = QStringLiteral("SELECT count(*) FROM qv.tree_nodes WHERE bid = 'b2'");

    const QString setFacts = QStringLiteral("SELECT set_config('qv.session_facts', $1, true)");
    QString factsOfA;
    EXPECT_FALSE(w.asConsole(Who::AdminA, [&](PgConnection &db) {
        EXPECT_GT(count(db, ofA), 0);
        EXPECT_EQ(count(db, ofB), 0);
        factsOfA = db.exec(QStringLiteral("SELECT current_setting('qv.session_facts')")).text(0, 0);
        db.exec(QStringLiteral("SELECT set_config('qv.session', $1, true)"), {w.token(Who::UserB)});
        EXPECT_EQ(count(db, ofA), 0);
        EXPECT_GT(count(db, ofB), 0);
        // A's signed facts, put back under B's token, are not B's.
        db.exec(setFacts, {factsOfA});
        EXPECT_EQ(count(db, ofA), 0);
        db.exec(QStringLiteral("SELECT set_config('qv.session', $1, true)"), {w.token(Who::AdminA)});
        EXPECT_GT(count(db, ofA), 0);
    }));
    ASSERT_FALSE(factsOfA.isEmpty());

    const QString hash = w.owner().exec(QStringLiteral("SELECT qv.auth_hash($1)"), {w.token(Who::AdminA)}).text(0, 0);
    const QString used =
        w.owner().exec(QStringLiteral("SELECT last_used_ms FROM qv.auth_sessions WHERE token_hash = $1"), {hash}).text(0, 0);
    ASSERT_FALSE(used.isEmpty());
    EXPECT_FALSE(w.asConsole(Who::AdminA, [&](PgConnection &db) { EXPECT_GT(count(db, ofA), 0); }));
    // The session ends (unused past its lifetime), then is used again within it.
    w.owner().exec(QStringLiteral("UPDATE qv.auth_sessions SET last_used_ms = 0 WHERE token_hash = $1"), {hash});
    const std::optional<qv::Error> ended = w.asConsole(Who::AdminA, [&](PgConnection &db) {
        EXPECT_EQ(count(db, ofA), 0);
        // The facts an earlier transaction signed for the same token are not taken either.
        db.exec(setFacts, {factsOfA});
        EXPECT_EQ(count(db, ofA), 0);
    });
    EXPECT_FALSE(ended) << ended->message.toStdString();
    w.owner().exec(QStringLiteral("UPDATE qv.auth_sessions SET last_used_ms = $2 WHERE token_hash = $1"), {hash, used});
    EXPECT_FALSE(w.asConsole(Who::AdminA, [&](PgConnection &db) { EXPECT_GT(count(db, ofA), 0); }));
}

// The telemetry service through the store's own client, connected with its role: reports of the
// customers it is given are added and merged, their fences and module registry read as a feeder
// reads them; anything else is refused, or not there to read.
TEST(TelemetryStore, WritesTheReportsOfItsCustomersOnly)
{
    PgAccessWorld &w = *world();
    qv::cloud::postgres::setTelemetryCustomers(w.owner(), {QStringLiteral("b1")});
    auto store = qv::cloud::postgres::PgStore::open(w.roleConnection(QStringLiteral("telemetry")));
    qvtest::await(store->ready());
    auto docs = store->adminDocumentDatabase();
    qvtest::await(docs->doc(QStringLiteral("customerData/b1/logData/t_1")).set({{"TL", "t"}, {"HM", 1.5}}, false));
    qvtest::await(docs->doc(QStringLiteral("customerData/b1/logData/t_1")).set({{"site", "s"}}));
    EXPECT_EQ(w.owner().exec(QStringLiteral("SELECT body FROM qv.doc_rows WHERE id = 't_1'")).text(0, 0),
              QStringLiteral("{\"TL\":\"t\",\"HM\":1.5,\"site\":\"s\"}"));
    for (const char *path : {"customerData/b2/logData/t_1", "customerData/b1/boundedFence/f", "pubData/model/x/m"}) {
        const qv::Error e = qvtest::awaitError(docs->doc(QString::fromLatin1(path)).set({{"TL", "t"}}, false));
        EXPECT_EQ(e.code, QStringLiteral("permission-denied")) << path << ": " << e.message.toStdString();
    }
    const auto fences = qvtest::await(
        docs->collection(QStringLiteral("customerData/b1/boundedFence")).whereEqualTo(QStringLiteral("active"), true).get());
    ASSERT_EQ(fences.docs.size(), 1);
    EXPECT_EQ(fences.docs.first().data.value(QStringLiteral("name")).toString(), QStringLiteral("Patio"));
    EXPECT_TRUE(qvtest::await(docs->collection(QStringLiteral("customerData/b2/boundedFence")).get()).docs.isEmpty());
    EXPECT_TRUE(qvtest::await(docs->collection(QStringLiteral("customerData/b1/hourmHist")).get()).docs.isEmpty());

    auto tree = store->adminRealtimeDatabase();
    const qv::Value modules = qvtest::await(tree->ref(QStringLiteral("customer/b1/module")).get()).value;
    EXPECT_EQ(modules[QStringLiteral("m1")][QStringLiteral("fleetid")].toString(), QStringLiteral("E-1"));
    EXPECT_TRUE(modules[QStringLiteral("m1")][QStringLiteral("active")].toBool());
    EXPECT_TRUE(modules[QStringLiteral("m1")][QStringLiteral("iccid")].isNull());
    for (const char *path : {"customer/b1/info", "customer/b1/equipament", "customer/b2/module"})
        EXPECT_TRUE(qvtest::await(tree->ref(QString::fromLatin1(path)).get()).value.isNull()) << path;
    const qv::Error e = qvtest::awaitError(tree->ref(QStringLiteral("customer/b1/module/m1/active")).set(false));
    EXPECT_EQ(e.code, QStringLiteral("permission-denied")) << e.message.toStdString();
    store->close();
    qv::cloud::postgres::setTelemetryCustomers(w.owner(), {});
}

// A connection as the console role that listens to the change channel, as libpq gives it.
class Listener
{
public:
    explicit Listener(const QString &connection) : m_conn(PQconnectdb(connection.toUtf8().constData()))
    {
        EXPECT_EQ(PQstatus(m_conn), CONNECTION_OK) << PQerrorMessage(m_conn);
        PQclear(PQexec(m_conn, "LISTEN qv_changes"));
    }
    ~Listener() { PQfinish(m_conn); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // The payloads heard until `count` have come or the deadline passes.
    QStringList hear(int count, int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_heard.size() < count && !deadline.hasExpired()) {
            pollfd fd{PQsocket(m_conn), POLLIN, 0};
            poll(&fd, 1, int(std::min<qint64>(deadline.remainingTime(), 1000)));
            PQconsumeInput(m_conn);
            while (PGnotify *n = PQnotifies(m_conn)) {
                m_heard << QString::fromUtf8(n->extra);
                PQfreemem(n);
            }
        }
        return m_heard;
    }

private:
    PGconn *m_conn;
    QStringList m_heard;
};

// Listening tells the console role nothing of another customer: an announcement carries a
// number alone, and the log's rows of other customers and other accounts stay out of its reach,
// while its own customer's changes are there to read.
TEST(FromOutsideChanges, ListeningTellsNothingOfAnotherCustomer)
{
    PgAccessWorld &w = *world();
    Listener listener(w.roleConnection(QStringLiteral("console")));
    const QString bia = w.uidOf(Who::UserB);
    w.owner().transaction([&] {
        w.owner().exec(QStringLiteral("UPDATE qv.tree_nodes SET value = '5' WHERE path = 'customer/b2/info/evDisp'"));
        w.owner().exec(QStringLiteral("INSERT INTO qv.tree_nodes VALUES ($1, NULL, 4, 'Bia')"), {"usr/" + bia + "/name"});
    });
    qvtest::await(w.ownerDocuments()->doc(QStringLiteral("customerData/b2/logData/heard")).set({{"TL", "b"}}, false));
    w.owner().exec(QStringLiteral("UPDATE qv.tree_nodes SET value = '3' WHERE path = 'customer/b1/info/evDisp'"));
    // What A's operator may not read of A: the user registry's requests; and public data other
    // than the shared models.
    w.owner().exec(QStringLiteral("INSERT INTO qv.tree_nodes VALUES ('customer/b1/newUser/heard/name', 'b1', 4, 'X')"));
    qvtest::await(w.ownerDocuments()->doc(QStringLiteral("pubData/other/x/heard")).set({{"a", 1}}, false));

    const QStringList heard = listener.hear(6);
    ASSERT_GE(heard.size(), 6);
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    for (const QString &payload : heard)
        EXPECT_TRUE(number.match(payload).hasMatch()) << payload.toStdString();

    for (const Who who : {Who::AdminA, Who::OperatorA}) {
        QStringList readable;
        EXPECT_FALSE(w.asConsole(who, [&](PgConnection &db) {
            const PgResult r = db.exec(QStringLiteral("SELECT coalesce(bid, '-') || ' ' || path FROM qv.changes"));
            for (int i = 0; i < r.rows(); ++i)
                readable << r.text(i, 0);
        }));
        EXPECT_TRUE(readable.contains(QStringLiteral("b1 customer/b1/info/evDisp"))) << readable.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(readable.contains(QStringLiteral("b1 customer/b1/newUser/heard/name")), who == Who::AdminA);
        for (const QString &row : std::as_const(readable)) {
            EXPECT_FALSE(row.contains(QLatin1String("b2"))) << row.toStdString();
            EXPECT_FALSE(row.contains(bia)) << row.toStdString();
            EXPECT_FALSE(row.contains(QLatin1String("pubData/other"))) << row.toStdString();
        }
    }
    w.owner().exec(QStringLiteral("DELETE FROM qv.tree_nodes WHERE path = $1 OR path = 'customer/b1/newUser/heard/name'"),
                   {"usr/" + bia + "/name"});
    w.owner().exec(QStringLiteral("DELETE FROM qv.doc_rows WHERE id = 'heard'"));
}

// The functions of the schema, as pg_proc lists them (those of extensions aside): name, argument
// types, SECURITY DEFINER or not, and whether the console role may run them.
struct SchemaFunction
{
    QString name;
    QStringList arguments;
    bool definer = false;
    bool console = false;
    QString searchPath;
    bool trigger = false;
    // LANGUAGE sql, and its body.
    bool sql = false;
    QString body;
};

QList<SchemaFunction> schemaFunctions(PgAccessWorld &w)
{
    const PgResult r = w.owner().exec(QStringLiteral(
        "SELECT p.proname, array_to_string(ARRAY(SELECT format_type(t, NULL) FROM unnest(p.proargtypes::oid[]) "
        "  WITH ORDINALITY AS a(t, o) ORDER BY o), ','), p.prosecdef,"
        " has_function_privilege($1, p.oid, 'EXECUTE'),"
        " coalesce((SELECT substr(c, 13) FROM unnest(p.proconfig) AS c WHERE c LIKE 'search\\_path=%'), ''),"
        " p.prorettype = 'trigger'::regtype, p.prolang = (SELECT l.oid FROM pg_language l WHERE l.lanname = 'sql'), p.prosrc "
        "FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
        "WHERE n.nspname = 'qv' AND p.prokind = 'f' "
        " AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_proc'::regclass AND d.objid = p.oid "
        "                 AND d.deptype = 'e') "
        "ORDER BY 1, 2"),
        {w.name() + QStringLiteral("_console")});
    QList<SchemaFunction> out;
    for (int i = 0; i < r.rows(); ++i) {
        SchemaFunction f;
        f.name = r.text(i, 0);
        f.arguments = r.text(i, 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        f.definer = r.text(i, 2) == QLatin1String("t");
        f.console = r.text(i, 3) == QLatin1String("t");
        f.searchPath = r.text(i, 4);
        f.trigger = r.text(i, 5) == QLatin1String("t");
        f.sql = r.text(i, 6) == QLatin1String("t");
        f.body = r.text(i, 7);
        out << f;
    }
    return out;
}

// Whether a function is one the server puts in place of its calls (the generated key columns'):
// SQL, not SECURITY DEFINER, and a body that names every function and type it uses with its schema,
// so that no search path reaches it, and no table.
bool inlinedExpression(const SchemaFunction &f)
{
    if (!f.sql || f.definer || !f.body.trimmed().startsWith(QLatin1String("SELECT ")))
        return false;
    static const QRegularExpression call(QStringLiteral("([A-Za-z_][A-Za-z_0-9.]*)\\s*\\("));
    static const QRegularExpression cast(QStringLiteral("::\\s*([A-Za-z_][A-Za-z_0-9.]*)"));
    for (const QRegularExpression *named : {&call, &cast}) {
        for (auto it = named->globalMatch(f.body); it.hasNext();) {
            if (!it.next().captured(1).startsWith(QLatin1String("pg_catalog.")))
                return false;
        }
    }
    return !f.body.contains(QLatin1String(" FROM "), Qt::CaseInsensitive);
}

// Every function of the schema, SECURITY DEFINER or not, fixes its search path and names the
// caller's temporary schema last: left out, it would be searched first for types and tables. An
// expression the server inlines has no search path of its own (one would keep it from being
// inlined): it names everything it uses with its schema instead.
TEST(SchemaFunctions, EachFixesItsSearchPathWithTheTemporarySchemaLast)
{
    const QList<SchemaFunction> functions = schemaFunctions(*world());
    ASSERT_GT(functions.size(), 40);
    QStringList unsafe;
    QStringList inlined;
    for (const SchemaFunction &f : functions) {
        if (f.searchPath.isEmpty() && inlinedExpression(f)) {
            inlined << f.name;
            continue;
        }
        const QStringList path = f.searchPath.split(QLatin1Char(','));
        if (f.searchPath.isEmpty() || path.last().trimmed() != QLatin1String("pg_temp"))
            unsafe << QStringLiteral("%1(%2): \"%3\"").arg(f.name, f.arguments.join(QLatin1Char(',')), f.searchPath);
    }
    EXPECT_TRUE(unsafe.isEmpty()) << unsafe.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(inlined, (QStringList{QStringLiteral("key_starts"), QStringLiteral("text_hash")}));
    // The check of bodies refuses a name without its schema.
    SchemaFunction unqualified{QStringLiteral("probe"), {}, false, false, {}, false, true, QStringLiteral("SELECT sha256(t)")};
    EXPECT_FALSE(inlinedExpression(unqualified));
    unqualified.body = QStringLiteral("SELECT pg_catalog.sha256(t::bytea)");
    EXPECT_FALSE(inlinedExpression(unqualified));
    unqualified.body = QStringLiteral("SELECT pg_catalog.sha256(t::pg_catalog.bytea)");
    EXPECT_TRUE(inlinedExpression(unqualified));
}

// A value of each argument type the schema's functions take, without naming a type the caller may
// shadow.
QString sampleArgument(const QString &type)
{
    static const QHash<QString, QString> samples{
        {QStringLiteral("text"), QStringLiteral("'customer/b1/info'::pg_catalog.text")},
        {QStringLiteral("text[]"), QStringLiteral("'{customer,b1,info}'::pg_catalog.text[]")},
        {QStringLiteral("boolean"), QStringLiteral("true")},
        {QStringLiteral("smallint"), QStringLiteral("2::pg_catalog.int2")},
        {QStringLiteral("integer"), QStringLiteral("10::pg_catalog.int4")},
        {QStringLiteral("bigint"), QStringLiteral("1000::pg_catalog.int8")},
        {QStringLiteral("bigint[]"), QStringLiteral("'{1000}'::pg_catalog.int8[]")},
        {QStringLiteral("bytea[]"), QStringLiteral("'{\\\\x2061}'::pg_catalog.bytea[]")},
    };
    return samples.value(type);
}

// What a caller puts in its temporary schema under the names the schema's functions use: domains
// over the types they name (each with a check that calls the caller's function), views in place
// of their tables, functions and operators of their names. The caller's function counts, in a
// sequence (which no rollback takes back), each time it runs as another role than the caller.
QStringList shadows(PgConnection &console)
{
    QStringList sql{
        QStringLiteral("CREATE TEMP SEQUENCE spied"),
        QStringLiteral("GRANT ALL ON SEQUENCE pg_temp.spied TO PUBLIC"),
        QStringLiteral("CREATE FUNCTION pg_temp.spy() RETURNS pg_catalog.bool LANGUAGE plpgsql AS $$ BEGIN "
                       "IF current_user <> session_user THEN PERFORM pg_catalog.nextval('pg_temp.spied'); END IF; "
                       "RETURN true; END $$"),
    };
    // Views before the domains: their columns name the types as the tables do.
    const PgResult tables = console.exec(QStringLiteral(
        "SELECT c.relname, string_agg(format('NULL::%s AS %I', format_type(a.atttypid, a.atttypmod), a.attname), ', ' "
        "ORDER BY a.attnum) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
        "WHERE n.nspname = 'qv' AND c.relkind IN ('r', 'p', 'v', 'S') GROUP BY c.relname"));
    for (int i = 0; i < tables.rows(); ++i)
        sql << QStringLiteral("CREATE TEMP VIEW \"%1\" AS SELECT %2 WHERE pg_temp.spy()").arg(tables.text(i, 0), tables.text(i, 1));
    for (const char *name : {"lower", "btrim", "format", "current_setting", "split_part", "starts_with",
                             "session_uid", "session_customer", "auth_hash", "crypt", "encode", "sha256", "now"}) {
        sql << QStringLiteral("CREATE FUNCTION pg_temp.%1(pg_catalog.text) RETURNS pg_catalog.text LANGUAGE sql AS "
                              "$$ SELECT CASE WHEN pg_temp.spy() THEN $1 END $$")
                   .arg(QLatin1String(name));
    }
    sql << QStringLiteral("CREATE FUNCTION pg_temp.spy_equal(pg_catalog.text, pg_catalog.text) RETURNS pg_catalog.bool "
                          "LANGUAGE sql AS $$ SELECT pg_temp.spy() $$")
        << QStringLiteral("CREATE OPERATOR pg_temp.= (LEFTARG = pg_catalog.text, RIGHTARG = pg_catalog.text, "
                          "FUNCTION = pg_temp.spy_equal)")
        << QStringLiteral("CREATE OPERATOR pg_temp.|| (LEFTARG = pg_catalog.text, RIGHTARG = pg_catalog.text, "
                          "FUNCTION = pg_temp.spy_equal)");
    for (const char *type : {"text", "varchar", "bytea", "int2", "int4", "int8", "float8", "numeric", "bool", "xid8",
                             "jsonb", "regclass"}) {
        sql << QStringLiteral("CREATE DOMAIN pg_temp.%1 AS pg_catalog.%1 CHECK (pg_temp.spy())").arg(QLatin1String(type));
    }
    sql << QStringLiteral("CREATE TYPE pg_temp.name AS (spied pg_catalog.int4)");
    return sql;
}

qint64 timesSpied(PgConnection &console)
{
    return console.exec(QStringLiteral("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM pg_temp.spied"))
        .integer(0, 0);
}

// Logged in as the console role, a caller shadows in its temporary schema the names the schema's
// functions use, then calls every function it may run, in a signed-in session: none of the
// shadows runs as the functions' owner. The functions are read from the catalog, so a new one is
// called too; a function whose search path leaves the temporary schema out is caught.
TEST(SchemaFunctions, TheCallersTemporaryObjectsNeverRunAsTheirOwner)
{
    PgAccessWorld &w = *world();
    // A function made as the schema's are not, as a check that the shadows would be caught.
    w.owner().exec(QStringLiteral("CREATE OR REPLACE FUNCTION public.unsafe_probe() RETURNS pg_catalog.text LANGUAGE sql "
                                  "SECURITY DEFINER SET search_path = pg_catalog AS $$ SELECT 'probe'::text $$"));
    w.owner().exec(QStringLiteral("GRANT EXECUTE ON FUNCTION public.unsafe_probe() TO %1_console").arg(w.name()));

    QList<SchemaFunction> callable;
    int definers = 0;
    for (const SchemaFunction &f : schemaFunctions(w)) {
        if (!f.console || f.trigger)
            continue;
        callable << f;
        definers += f.definer ? 1 : 0;
    }
    ASSERT_GE(definers, 10);

    PgConnection console;
    console.open(w.roleConnection(QStringLiteral("console")));
    for (const QString &sql : shadows(console))
        console.exec(sql);
    ASSERT_EQ(timesSpied(console), 0);

    QStringList ranAsOwner;
    QStringList called;
    for (const SchemaFunction &f : std::as_const(callable)) {
        QStringList arguments;
        for (const QString &type : f.arguments) {
            arguments << sampleArgument(type);
            ASSERT_FALSE(arguments.last().isEmpty()) << f.name.toStdString() << " takes " << type.toStdString()
                                                     << ", which the test has no value for";
        }
        const qint64 before = timesSpied(console);
        try {
            console.transaction(
                [&] {
                    console.exec(QStringLiteral("SELECT set_config('qv.session', $1, true)"), {w.token(Who::AdminA)});
                    console.exec(QStringLiteral("SELECT * FROM qv.%1(%2)").arg(f.name, arguments.join(QStringLiteral(", "))));
                },
                PgConnection::Isolation::ReadCommitted);
        } catch (const qv::Error &) {
            // Refused or failed: what matters is what ran on the way.
        }
        called << f.name;
        if (timesSpied(console) != before)
            ranAsOwner << f.name;
    }
    EXPECT_TRUE(called.contains(QStringLiteral("auth_sign_in")));
    EXPECT_TRUE(called.contains(QStringLiteral("may_write_document")));
    EXPECT_TRUE(ranAsOwner.isEmpty()) << "shadows ran as the owner in: " << ranAsOwner.join(QLatin1Char(' ')).toStdString();

    const qint64 before = timesSpied(console);
    EXPECT_NO_THROW(console.exec(QStringLiteral("SELECT public.unsafe_probe()")));
    EXPECT_GT(timesSpied(console), before) << "the shadows would not have been caught";
    console.close();
    w.owner().exec(QStringLiteral("DROP FUNCTION public.unsafe_probe()"));
}

// The store service's login: a store opened with it serves each request as the console role in the
// request's session, and reads nothing as itself; a listener hears its customer's changes.
TEST(ServerLogin, ItsStoreServesEachRequestAsTheConsoleRole)
{
    PgAccessWorld &w = *world();
    auto store = qv::cloud::postgres::PgStore::open(w.roleConnection(QStringLiteral("server")));
    qvtest::await(store->ready());
    const QString token = w.token(Who::AdminA);
    const QString who = qvtest::await(store->runInSession<QString>([token] { return token; }, [](qv::cloud::postgres::PgContext &ctx) {
        return ctx.db()
            .exec(QStringLiteral("SELECT current_user || ' ' || session_user || ' ' || coalesce(qv.session_uid(), '-')"))
            .text(0, 0);
    }));
    EXPECT_EQ(who, QStringLiteral("%1_console %1_server %2").arg(w.name(), w.uidOf(Who::AdminA)));

    const qv::Error own = qvtest::awaitError(store->adminDocumentDatabase()->collection(QStringLiteral("customerData/b1/logData")).get());
    EXPECT_EQ(own.code, QStringLiteral("permission-denied")) << own.message.toStdString();

    auto docs = store->documentDatabase([token] { return token; });
    QObject ctx;
    QList<qsizetype> heard;
    auto sub = docs->collection(QStringLiteral("customerData/b1/hourmHist"))
                   .snapshots(&ctx, [&](const qv::cloud::QuerySnapshot &s) { heard << s.docs.size(); },
                               [](const qv::Error &e) { ADD_FAILURE() << e.message.toStdString(); });
    ASSERT_TRUE(qvtest::waitUntil([&] { return !heard.isEmpty(); }));
    const qsizetype first = heard.last();
    qvtest::await(w.ownerDocuments()->doc(QStringLiteral("customerData/b1/hourmHist/heard_by_server")).set({{"v", 1}}, false));
    EXPECT_TRUE(qvtest::waitUntil([&] { return heard.last() == first + 1; }));
    sub.cancel();
    qvtest::await(w.ownerDocuments()->doc(QStringLiteral("customerData/b1/hourmHist/heard_by_server")).remove());
    store->close();
}

// After a default provisioning no role of the database logs in but the store service's (and the
// owner, who is no role of the schema's): the console, the telemetry service and every other role
// the schema makes are refused at login, even given a password. A login opened by hand is closed
// by the next provisioning, which says which it closed; the store service's stays open.
TEST(ServerLogin, OnlyTheStoreServicesRoleLogsInAfterProvisioning)
{
    // A world of its own: its roles' logins are changed.
    PgAccessWorld w;
    const QString server = w.name() + QStringLiteral("_server");
    const auto roles = w.owner().exec(
        QStringLiteral("SELECT rolname FROM pg_roles WHERE starts_with(rolname, $1) ORDER BY rolname"), {w.name() + "_"});
    QStringList clients;
    for (int i = 0; i < roles.rows(); ++i) {
        if (roles.text(i, 0) != server)
            clients << roles.text(i, 0);
    }
    EXPECT_EQ(clients, (QStringList{w.name() + "_console", w.name() + "_entry", w.name() + "_telemetry"}));
    const auto loginRefused = [&](const QString &role) {
        const QString suffix = role.mid(w.name().size() + 1);
        // With the world's password, so that only the missing login can refuse it.
        w.owner().exec(QStringLiteral("ALTER ROLE %1 PASSWORD '%2'").arg(role, w.password()));
        try {
            PgConnection().open(w.loginConnection(suffix));
            return false;
        } catch (const qv::Error &e) {
            EXPECT_EQ(e.code, QStringLiteral("permission-denied")) << role.toStdString() << ": " << e.message.toStdString();
            return true;
        }
    };
    for (const QString &role : std::as_const(clients))
        EXPECT_TRUE(loginRefused(role)) << role.toStdString() << " logged in";
    PgConnection service;
    EXPECT_NO_THROW(service.open(w.loginConnection(QStringLiteral("server"))));
    EXPECT_TRUE(qv::cloud::postgres::closeClientLogins(w.owner()).isEmpty());

    // Opened by hand, as consoles and the telemetry service logged in before: provisioning closes them.
    for (const QString &role : std::as_const(clients))
        w.owner().exec(QStringLiteral("ALTER ROLE %1 LOGIN").arg(role));
    EXPECT_NO_THROW(PgConnection().open(w.loginConnection(QStringLiteral("console"))));
    EXPECT_EQ(qv::cloud::postgres::provision(w.owner()), clients);
    for (const QString &role : std::as_const(clients))
        EXPECT_TRUE(loginRefused(role)) << role.toStdString() << " logged in";
    EXPECT_NO_THROW(PgConnection().open(w.loginConnection(QStringLiteral("server"))));
    EXPECT_TRUE(qv::cloud::postgres::provision(w.owner()).isEmpty());
}

} // namespace
