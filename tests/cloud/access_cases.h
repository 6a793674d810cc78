/*
 * Holds, as plain data, what a store contains, who uses it and what each of them may do; nothing
 * here opens a store or runs a case. A test world creates the accounts of kPeople, writes
 * seedTree() and seedDocuments(), and then has requests made as one person. The requests come in
 * three shapes: single operations with a yes or no, batches judged as a whole, and calls through
 * the client API that name the expected error code. The paths in the tables lean on the seeds, so
 * a change to a seed can turn a refusal into a test of something else.
 */
#pragma once

// Who may read and write what: the one table of access cases both back ends are held to. The
// store they run on holds two customers, A ("b1") and B ("b2"), and these people:
// - the administrator of A (account type 0) and an operator of A (type 1);
// - the model editor, an operator of A whose address is among the installation's model editors;
// - a disabled account, an administrator of A removed after it signed in;
// - the administrator of B;
// and the signed-out console. Paths name accounts by placeholders: {self} is the uid of who
// asks, {other} the uid of the administrator of B (for everyone else) or of A (for B).

#include <qv/cloud/document_database.h>
#include <qv/cloud/realtime_database.h>
#include <qv/cloud/write_limits.h>
#include <qv/value.h>

#include <QList>
#include <QString>

#include <functional>
#include <ostream>

namespace qvtest::access {

// Serves as the key under which the worlds keep uids, tokens and addresses. Disabled has an
// account and SignedOut has none: looking up the uid of SignedOut gives an empty string, so a
// signed-out case must not use {self}, which would leave a path such as "usr/".
enum class Who { AdminA, OperatorA, ModelEditor, Disabled, SignedOut, UserB };
// The tree has no delete of its own: operator_removes_reading is a TreeWrite of an empty Value.
// DocumentRead covers two calls, told apart by the number of path segments:
// "customerData/b1/logData" has three and is a collection, "customerData/b1/logData/x" has four
// and is a document.
enum class Op { TreeRead, TreeWrite, DocumentRead, DocumentWrite, DocumentDelete };

// The text is more than a label: the PostgreSQL world builds uids from it ("u_admin_of_a") and
// both worlds use it as the account's display name. Two people with the same text would collide on
// their uid there.
inline const char *whoName(Who w)
{
    // There is no default branch, so a compiler that checks switches over enums can point out an
    // enumerator added without a name.
    switch (w) {
    case Who::AdminA: return "admin_of_a";
    case Who::OperatorA: return "operator_of_a";
    case Who::ModelEditor: return "model_editor";
    case Who::Disabled: return "disabled";
    case Who::SignedOut: return "signed_out";
    case Who::UserB: return "user_of_b";
    }
    // Reached when the value is none of the enumerators; it gives the function a result on every
    // path.
    return "";
}

// One row per account, from which both worlds create the sign-in and its place in the tree. The
// rows are filled by position, so a new field belongs at the end unless every row of kPeople
// changes with it. The strings are read as Latin-1.
struct Person
{
    Who who;
    const char *email;
    // Becomes the "bid" of the account's usr node. The admin's cases try to set that field both to
    // the same key and to another.
    const char *customer;
    // The disabled person has type 0, like the administrator, so her refusals come from the
    // disabling and not from a lesser role. The model editor has type 1, so what she may do beyond
    // an operator comes from the address list.
    qint64 type;
};

// Everyone with an account. The password is the tests' own.
inline const QList<Person> kPeople{
    {Who::AdminA, "ana@example.com", "b1", 0},     {Who::OperatorA, "rui@example.com", "b1", 1},
    {Who::ModelEditor, "eva@example.com", "b1", 1}, {Who::Disabled, "dora@example.com", "b1", 0},
    {Who::UserB, "bia@example.com", "b2", 0},
};
// One password for all accounts: the worlds create every person with it, and the PostgreSQL world
// signs each of them in with it, so both steps must use this same constant.
inline const QString kPassword = QStringLiteral("segredo-forte-1");
// The installation's model editors, written as the settings may write them.
inline const QStringList kModelEditors{QStringLiteral("Eva@Example.com")};

// What the store holds before each case, written with the owner's access (accounts aside).
inline qv::RecordMap seedTree()
{
    using qv::RecordMap;
    // Each key is a whole path, and no key may lie at or above another. The PostgreSQL world puts
    // the entries one at a time, each replacing its subtree, after it has written the accounts: a
    // key "customer/b1" would wipe the customer/b1/user/<uid> nodes already there.
    return RecordMap{
        {"customer/b1/info", RecordMap{{"evDisp", 0}}},
        // e1 is an equipment of the registry; e2 holds nothing but a reading.
        {"customer/b1/equipament", RecordMap{{"e1", RecordMap{{"control", "E-1"}, {"active", true}}},
                                             {"e2", RecordMap{{"hourmLast", 5}}}}},
        {"customer/b1/newUser/k", RecordMap{{"name", "Lia"}, {"status", 0}}},
        // The module registry a telemetry service reads (whether a module reports, and its
        // equipment) beside what it does not (the module's own details).
        {"customer/b1/module/m1", RecordMap{{"active", true}, {"fleetid", "E-1"}, {"iccid", "89550000000000000001"}}},
        {"customer/b2/info", RecordMap{{"evDisp", 1}}},
        {"customer/b2/module/m2", RecordMap{{"active", true}, {"fleetid", "B-1"}}},
    };
}

// A document is written whole, without merge, and through the owner's or administrator's access,
// so the seeds may lie where none of the people may write.
struct SeedDocument
{
    // Needs an even number of segments, the last being the document's id. The embedded world cuts
    // that one off to learn which collections to compare: "customerData/b1/logData/x" gives
    // "customerData/b1/logData".
    const char *path;
    qv::RecordMap data;
};

inline QList<SeedDocument> seedDocuments()
{
    // Refused reads and deletes aim at documents that exist, such as logData/y of B, so a refusal
    // cannot be mistaken for an absence. hourmHist/e1_0 is there for the operator's allowed
    // delete: a case that reads it would depend on whether that delete ran before it on the same
    // store.
    return {{"customerData/b1/logData/x", {{"TL", "a"}}},
            {"customerData/b2/logData/y", {{"TL", "b"}}},
            {"customerData/b1/hourmHist/e1_0", {{"lastHourm", 1}}},
            {"customerData/b1/boundedFence/f0", {{"name", "Patio"}, {"active", true}}},
            {"customerData/b2/boundedFence/g0", {{"name", "Galpao"}, {"active", true}}},
            {"pubData/model/preventiveHeader/m", {{"active", true}}},
            {"pubData/other/x/z", {{"active", true}}}};
}

// Rows are filled by position. Both back ends run the same row, so a rule that holds on just one
// of them cannot be written here.
struct Case
{
    // Keep it unique and made of letters, digits and underscores, as GoogleTest demands of a name
    // given to a parameterised test.
    const char *name;
    Who who;
    Op op;
    // Uids::fill() replaces the placeholders here and not in the value. In the PostgreSQL world
    // "usr/{self}/bid" asked by AdminA becomes "usr/u_admin_of_a/bid", and "usr/{other}" asked by
    // UserB becomes "usr/u_admin_of_a".
    const char *path;
    // The value written (tree), the fields set with merge (documents); unused for reads and deletes.
    qv::Value value;
    // Can depend on the value as well as on the path: the administrator may rewrite the own "bid"
    // with "b1", which changes nothing, but not with "b2". Writing below it, at "bid/x", is
    // refused too, since that would replace the key by a map.
    bool allowed;
};

// What a failing case prints of itself.
inline void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

// Every write a case allows leaves what the other cases read as it was: no case depends on the
// order the cases run in.
inline const QList<Case> &cases()
{
    using qv::RecordMap;
    using qv::Value;
    // A read of a node brings along all that lies under it. That is why the operator may read
    // customer/b1/info but not customer/b1, which holds the invitations refused to operators.
    // Hour-meter readings are the operator's one way into the equipment, and they are judged by
    // three things: the field, the kind of value (a number, not text, a boolean, a map or a
    // removal) and whether the equipment is registered.
    static const QList<Case> all{
        // Tree reads.
        {"admin_reads_own_parameters", Who::AdminA, Op::TreeRead, "customer/b1/info", {}, true},
        {"admin_reads_whole_customer", Who::AdminA, Op::TreeRead, "customer/b1", {}, true},
        {"admin_reads_invitations", Who::AdminA, Op::TreeRead, "customer/b1/newUser", {}, true},
        {"admin_reads_own_account", Who::AdminA, Op::TreeRead, "usr/{self}", {}, true},
        {"admin_reads_other_account", Who::AdminA, Op::TreeRead, "usr/{other}", {}, false},
        {"admin_reads_all_accounts", Who::AdminA, Op::TreeRead, "usr", {}, false},
        {"admin_reads_root", Who::AdminA, Op::TreeRead, "", {}, false},
        {"admin_reads_all_customers", Who::AdminA, Op::TreeRead, "customer", {}, false},
        {"admin_reads_other_customer", Who::AdminA, Op::TreeRead, "customer/b2/info", {}, false},
        {"operator_reads_own_parameters", Who::OperatorA, Op::TreeRead, "customer/b1/info", {}, true},
        {"operator_reads_equipment", Who::OperatorA, Op::TreeRead, "customer/b1/equipament/e1", {}, true},
        {"operator_reads_own_account", Who::OperatorA, Op::TreeRead, "usr/{self}", {}, true},
        {"operator_reads_whole_customer", Who::OperatorA, Op::TreeRead, "customer/b1", {}, false},
        {"operator_reads_invitations", Who::OperatorA, Op::TreeRead, "customer/b1/newUser", {}, false},
        {"operator_reads_invitation_requests", Who::OperatorA, Op::TreeRead, "customer/b1/newUserSet/k", {}, false},
        {"operator_reads_removal_requests", Who::OperatorA, Op::TreeRead, "customer/b1/delUser", {}, false},
        {"operator_reads_withdrawals", Who::OperatorA, Op::TreeRead, "customer/b1/delNewUser", {}, false},
        {"operator_reads_other_account", Who::OperatorA, Op::TreeRead, "usr/{other}", {}, false},
        {"model_editor_reads_own_parameters", Who::ModelEditor, Op::TreeRead, "customer/b1/info", {}, true},
        {"user_of_b_reads_own_parameters", Who::UserB, Op::TreeRead, "customer/b2/info", {}, true},
        {"user_of_b_reads_a", Who::UserB, Op::TreeRead, "customer/b1/info", {}, false},
        {"user_of_b_reads_account_of_a", Who::UserB, Op::TreeRead, "usr/{other}", {}, false},
        {"disabled_reads_parameters", Who::Disabled, Op::TreeRead, "customer/b1/info", {}, false},
        {"disabled_reads_own_account", Who::Disabled, Op::TreeRead, "usr/{self}", {}, false},
        {"signed_out_reads_parameters", Who::SignedOut, Op::TreeRead, "customer/b1/info", {}, false},

        // Tree writes.
        {"admin_writes_registry", Who::AdminA, Op::TreeWrite, "customer/b1/family/k", RecordMap{{"active", true}}, true},
        {"admin_writes_parameters", Who::AdminA, Op::TreeWrite, "customer/b1/info/evDisp", 1, true},
        {"admin_writes_own_name", Who::AdminA, Op::TreeWrite, "usr/{self}/name", "Ana", true},
        {"admin_rewrites_own_customer_key", Who::AdminA, Op::TreeWrite, "usr/{self}/bid", "b1", true},
        {"admin_changes_own_type", Who::AdminA, Op::TreeWrite, "usr/{self}/type", 1, false},
        {"admin_changes_own_customer_key", Who::AdminA, Op::TreeWrite, "usr/{self}/bid", "b2", false},
        {"admin_changes_own_account_whole", Who::AdminA, Op::TreeWrite, "usr/{self}",
         RecordMap{{"bid", "b2"}, {"type", 0}, {"usrGp", "0;S"}}, false},
        {"admin_writes_below_own_customer_key", Who::AdminA, Op::TreeWrite, "usr/{self}/bid/x", "b2", false},
        {"admin_writes_other_account", Who::AdminA, Op::TreeWrite, "usr/{other}/bid", "b1", false},
        {"admin_writes_other_customer", Who::AdminA, Op::TreeWrite, "customer/b2/family/k", 1, false},
        {"operator_writes_hour_meter", Who::OperatorA, Op::TreeWrite, "customer/b1/equipament/e1/hourmLast", 12.5, true},
        {"operator_writes_hour_meter_date", Who::OperatorA, Op::TreeWrite, "customer/b1/equipament/e1/hourmDate",
         qint64(1700000000000), true},
        {"operator_writes_own_name", Who::OperatorA, Op::TreeWrite, "usr/{self}/name", "Rui", true},
        {"operator_writes_reading_of_unknown_equipment", Who::OperatorA, Op::TreeWrite,
         "customer/b1/equipament/e9/hourmLast", 12.5, false},
        {"operator_writes_reading_of_equipment_holding_only_a_reading", Who::OperatorA, Op::TreeWrite,
         "customer/b1/equipament/e2/hourmLast", 6, false},
        {"operator_writes_reading_as_map", Who::OperatorA, Op::TreeWrite, "customer/b1/equipament/e1/hourmLast",
         RecordMap{{"x", 1}}, false},
        {"operator_writes_reading_as_text", Who::OperatorA, Op::TreeWrite, "customer/b1/equipament/e1/hourmDate",
         "1700000000000", false},
        {"operator_writes_reading_as_boolean", Who::OperatorA, Op::TreeWrite, "customer/b1/equipament/e1/hourmLast", true,
         false},
        {"operator_removes_reading", Who::OperatorA, Op::TreeWrite, "customer/b1/equipament/e1/hourmLast", Value(), false},
        {"operator_writes_equipment_field", Who::OperatorA, Op::TreeWrite, "customer/b1/equipament/e1/name", "x", false},
        {"operator_writes_whole_equipment", Who::OperatorA, Op::TreeWrite, "customer/b1/equipament/e1",
         RecordMap{{"hourmLast", 1}}, false},
        {"operator_writes_registry", Who::OperatorA, Op::TreeWrite, "customer/b1/family/k", RecordMap{{"active", true}},
         false},
        {"operator_writes_parameters", Who::OperatorA, Op::TreeWrite, "customer/b1/info/evDisp", 1, false},
        {"operator_changes_own_type", Who::OperatorA, Op::TreeWrite, "usr/{self}/type", 0, false},
        {"operator_changes_own_sector", Who::OperatorA, Op::TreeWrite, "usr/{self}/usrGp", "9;X", false},
        {"operator_removes_own_customer_key", Who::OperatorA, Op::TreeWrite, "usr/{self}/bid", Value(), false},
        {"user_of_b_writes_a", Who::UserB, Op::TreeWrite, "customer/b1/family/k", 1, false},
        {"user_of_b_writes_reading_of_a", Who::UserB, Op::TreeWrite, "customer/b1/equipament/e1/hourmLast", 1, false},
        {"disabled_writes_own_name", Who::Disabled, Op::TreeWrite, "usr/{self}/name", "x", false},
        {"disabled_writes_registry", Who::Disabled, Op::TreeWrite, "customer/b1/family/k", 1, false},
        {"signed_out_writes_registry", Who::SignedOut, Op::TreeWrite, "customer/b1/family/k", 1, false},

        // Document reads (a collection, or one document).
        {"admin_reads_logs", Who::AdminA, Op::DocumentRead, "customerData/b1/logData", {}, true},
        {"admin_reads_log", Who::AdminA, Op::DocumentRead, "customerData/b1/logData/x", {}, true},
        {"admin_reads_logs_of_b", Who::AdminA, Op::DocumentRead, "customerData/b2/logData", {}, false},
        {"admin_reads_log_of_b", Who::AdminA, Op::DocumentRead, "customerData/b2/logData/y", {}, false},
        {"admin_reads_other_public_data", Who::AdminA, Op::DocumentRead, "pubData/other/x", {}, false},
        {"admin_reads_every_customers_documents", Who::AdminA, Op::DocumentRead, "customerData", {}, false},
        {"operator_reads_logs", Who::OperatorA, Op::DocumentRead, "customerData/b1/logData", {}, true},
        {"operator_reads_models", Who::OperatorA, Op::DocumentRead, "pubData/model/preventiveHeader", {}, true},
        {"operator_reads_logs_of_b", Who::OperatorA, Op::DocumentRead, "customerData/b2/logData", {}, false},
        {"user_of_b_reads_own_log", Who::UserB, Op::DocumentRead, "customerData/b2/logData/y", {}, true},
        {"user_of_b_reads_logs_of_a", Who::UserB, Op::DocumentRead, "customerData/b1/logData", {}, false},
        {"disabled_reads_logs", Who::Disabled, Op::DocumentRead, "customerData/b1/logData", {}, false},
        {"disabled_reads_models", Who::Disabled, Op::DocumentRead, "pubData/model/preventiveHeader", {}, false},
        {"signed_out_reads_models", Who::SignedOut, Op::DocumentRead, "pubData/model/preventiveHeader", {}, false},

        // Document writes and deletes.
        {"admin_writes_log", Who::AdminA, Op::DocumentWrite, "customerData/b1/logData/n", RecordMap{{"TL", "n"}}, true},
        {"admin_writes_fence", Who::AdminA, Op::DocumentWrite, "customerData/b1/boundedFence/f1", RecordMap{{"name", "F"}},
         true},
        {"admin_writes_log_of_b", Who::AdminA, Op::DocumentWrite, "customerData/b2/logData/y", RecordMap{{"TL", "z"}},
         false},
        {"admin_deletes_log_of_b", Who::AdminA, Op::DocumentDelete, "customerData/b2/logData/y", {}, false},
        {"admin_writes_models", Who::AdminA, Op::DocumentWrite, "pubData/model/preventiveHeader/m",
         RecordMap{{"active", false}}, false},
        {"operator_writes_hour_meter_history", Who::OperatorA, Op::DocumentWrite, "customerData/b1/hourmHist/e1_1",
         RecordMap{{"lastHourm", 1}}, true},
        {"operator_writes_maintenance_state", Who::OperatorA, Op::DocumentWrite, "customerData/b1/maintLast/e1",
         RecordMap{{"lastHourm", 250}}, true},
        {"operator_writes_maintenance_history", Who::OperatorA, Op::DocumentWrite, "customerData/b1/maintHist/e1_1",
         RecordMap{{"lastHourm", 250}}, true},
        {"operator_writes_below_hour_meter_history", Who::OperatorA, Op::DocumentWrite,
         "customerData/b1/hourmHist/e1_1/x/y", RecordMap{{"lastHourm", 1}}, false},
        {"operator_writes_below_maintenance_state", Who::OperatorA, Op::DocumentWrite, "customerData/b1/maintLast/e1/x/y",
         RecordMap{{"lastHourm", 1}}, false},
        {"operator_writes_maintenance_items", Who::OperatorA, Op::DocumentWrite, "customerData/b1/maintData/i1",
         RecordMap{{"equiID", "e1"}}, false},
        {"operator_writes_fence", Who::OperatorA, Op::DocumentWrite, "customerData/b1/boundedFence/f1",
         RecordMap{{"name", "x"}}, false},
        {"operator_tags_log", Who::OperatorA, Op::DocumentWrite, "customerData/b1/logData/x", RecordMap{{"site", "x"}},
         false},
        {"operator_deletes_hour_meter_history", Who::OperatorA, Op::DocumentDelete, "customerData/b1/hourmHist/e1_0", {},
         true},
        {"operator_deletes_log", Who::OperatorA, Op::DocumentDelete, "customerData/b1/logData/x", {}, false},
        {"operator_writes_models", Who::OperatorA, Op::DocumentWrite, "pubData/model/preventiveHeader/m",
         RecordMap{{"active", false}}, false},
        {"model_editor_writes_models", Who::ModelEditor, Op::DocumentWrite, "pubData/model/preventiveHeader/m",
         RecordMap{{"active", true}}, true},
        {"model_editor_writes_other_public_data", Who::ModelEditor, Op::DocumentWrite, "pubData/other/x/z",
         RecordMap{{"active", false}}, false},
        {"model_editor_writes_registry_documents", Who::ModelEditor, Op::DocumentWrite, "customerData/b1/maintData/i1",
         RecordMap{{"equiID", "e1"}}, false},
        {"user_of_b_writes_log_of_a", Who::UserB, Op::DocumentWrite, "customerData/b1/logData/n", RecordMap{{"TL", "b"}},
         false},
        {"user_of_b_writes_models", Who::UserB, Op::DocumentWrite, "pubData/model/preventiveHeader/m",
         RecordMap{{"active", false}}, false},
        {"disabled_writes_log", Who::Disabled, Op::DocumentWrite, "customerData/b1/logData/n", RecordMap{{"TL", "d"}},
         false},
        {"signed_out_writes_log", Who::SignedOut, Op::DocumentWrite, "customerData/b1/logData/n", RecordMap{{"TL", "s"}},
         false},
    };
    // The list is built on the first call and lives until the program ends, so references to its
    // rows, and the const char pointers in them, stay valid between tests.
    return all;
}

// Batches: every document's access is checked, and a batch with one refused write writes nothing.
struct BatchWrite
{
    // Written out in full: no placeholder is filled in here, since Uids::fill() takes a Case.
    const char *path;
    // Because an empty map stands for the delete, a batch row cannot express writing a document
    // without fields.
    qv::RecordMap data; // none: a delete
};

// Has one outcome for all its writes, so a row that is not allowed should hold at least one write
// that would pass alone; otherwise it shows no more than a single case does.
struct BatchCase
{
    const char *name;
    Who who;
    // The order counts: in the batch of readings, e1_3 and e1_4 are allowed, the third write is
    // refused, and e1_5 after it is allowed again. A check that stopped at the first or looked at
    // the last would miss it.
    QList<BatchWrite> writes;
    bool allowed;
};

// GoogleTest finds PrintTo through the namespace of its argument, so it must stay beside the type.
// Without it a failure would print the row's raw bytes.
inline void PrintTo(const BatchCase &c, std::ostream *out)
{
    *out << c.name;
}

inline const QList<BatchCase> &batchCases()
{
    using qv::RecordMap;
    // The allowed batch writes the same documents with the same fields as the single cases do
    // (lastHourm 250), so either order leaves the same store. The deep path of the refused batch
    // has eight segments, an even number, so it is a proper document path and falls to the rules
    // rather than to the check of its form.
    static const QList<BatchCase> all{
        {"operator_records_a_maintenance", Who::OperatorA,
         {{"customerData/b1/maintLast/e1", RecordMap{{"lastHourm", 250}}},
          {"customerData/b1/maintHist/e1_1", RecordMap{{"lastHourm", 250}}}},
         true},
        {"operator_writes_deep_below_maintenance_history", Who::OperatorA,
         {{"customerData/b1/maintHist/e1_2", RecordMap{{"lastHourm", 250}}},
          {"customerData/b1/maintHist/e1_2/a/b/c/d", RecordMap{{"lastHourm", 250}}}},
         false},
        // A refused kind of path among many writes of an allowed kind, neither first nor last.
        {"operator_readings_with_one_registry_write_among_them", Who::OperatorA,
         {{"customerData/b1/hourmHist/e1_3", RecordMap{{"hourm", 251}}},
          {"customerData/b1/hourmHist/e1_4", RecordMap{{"hourm", 252}}},
          {"customerData/b1/equipament/e1", RecordMap{{"name", "x"}}},
          {"customerData/b1/hourmHist/e1_5", RecordMap{{"hourm", 253}}}},
         false},
        {"admin_batch_with_one_document_of_b", Who::AdminA,
         {{"customerData/b1/logData/new", RecordMap{{"TL", "n"}}}, {"customerData/b2/logData/y", {}}},
         false},
    };
    return all;
}

// The same rules through the other shapes of the clients' calls: multi-path updates (one refused
// path refuses them all), transactions, queries; and paths that are no paths, refused as invalid
// before any rule is asked. {self} stands for the uid of who asks.
struct ClientCase
{
    // The call in the row returns a future and does not wait, so success or refusal is read from
    // that future. The embedded world's fingerprint takes its document collections from the seeds,
    // cases() and batchCases(); a call that writes to some other collection needs that collection
    // named in one of them to be compared.
    const char *name;
    Who who;
    std::function<qv::VoidFuture(qv::cloud::RealtimeDatabase &, qv::cloud::DocumentDatabase &, const QString &self)> run;
    // Empty when allowed; else the error's code.
    const char *refusedWith;
};

inline void PrintTo(const ClientCase &c, std::ostream *out)
{
    *out << c.name;
}

namespace detail {
// Calls such as get() and runTransaction() carry a result, while ClientCase::run has one return
// type for all rows. This brings them to it, whatever T is.
template<class T>
qv::VoidFuture done(const qv::Future<T> &f)
{
    // The result is dropped, so a row wrapped in this shows whether the call succeeded and not
    // what it found. Refused rows rely on map passing the error on.
    return f.map([](const auto &) { return qv::Unit{}; });
}
inline qv::VoidFuture setInTransaction(qv::cloud::RealtimeDatabase &t, const QString &path, const qv::Value &value)
{
    // The current value is ignored and the given one answered each time, so running the function
    // again yields the same write. The value is captured by copy because the function may run
    // after setInTransaction has returned, when the reference is gone.
    return done(t.ref(path).runTransaction([value](const qv::Value &) { return std::optional<qv::Value>(value); }));
}
} // namespace detail

inline const QList<ClientCase> &clientCases()
{
    using qv::RecordMap;
    using detail::done;
    // Expected where the path is well formed and the write within the limits, so that the rules
    // are what refuses.
    static const char *const denied = "permission-denied";
    // The pairing of person and path shows which check came first. Misplaced reads use the
    // administrator, who may read the logs of b1, so "customerData/b1/logData" asked as a document
    // fails for its three segments alone. Oversized writes use an operator on paths the rules
    // refuse: had the rules been asked first, the code would be permission-denied.
    static const char *const invalid = "invalid-argument";
    // Transactions replace the whole node they name. The allowed one therefore goes to
    // customer/b1/family2, leaving alone the family/k and family/u that other rows write.
    static const QList<ClientCase> all{
        {"admin_updates_registry_and_own_name", Who::AdminA,
         [](auto &t, auto &, const QString &self) {
             // The uid comes in when the case runs, because the embedded world learns it from
             // creating the user. The two paths lie in different branches, the registry and the
             // account, and each must pass its own rule within the one update.
             return t.update(RecordMap{{"customer/b1/family/u/active", true}, {"usr/" + self + "/name", "Ana"}});
         },
         ""},
        {"admin_updates_with_one_path_of_b", Who::AdminA,
         [](auto &t, auto &, auto &) {
             // The first path would be allowed alone; the one of b2 makes the whole update fail.
             return t.update(RecordMap{{"customer/b1/family/u", RecordMap{{"active", true}}},
                                       {"customer/b2/family/u", RecordMap{{"active", true}}}});
         },
         denied},
        {"admin_queries_registry_of_b", Who::AdminA,
         [](auto &t, auto &, auto &) {
             // Nothing is seeded at customer/b2/family, so the refusal must come from the path
             // asked for and not from what the query would return.
             return done(t.ref("customer/b2/family").orderByChild("active").equalTo(true).get());
         },
         denied},
        {"admin_queries_own_registry", Who::AdminA,
         [](auto &t, auto &, auto &) {
             // Of the seeded equipment e1 has "active" set to true and e2 has no such field. The
             // case asks only that the query be allowed.
             return done(t.ref("customer/b1/equipament").orderByChild("active").equalTo(true).get());
         },
         ""},
        {"admin_writes_registry_in_a_transaction", Who::AdminA,
         [](auto &t, auto &, auto &) { return detail::setInTransaction(t, "customer/b1/family2", RecordMap{{"k", 1}}); },
         ""},
        {"operator_updates_hour_meter", Who::OperatorA,
         [](auto &t, auto &, auto &) {
             // The number does not fit in 32 bits, and whether the literal is a long or a long
             // long varies by platform; the cast makes it qint64 on all of them.
             return t.update(RecordMap{{"customer/b1/equipament/e1/hourmLast", 12.5},
                                       {"customer/b1/equipament/e1/hourmDate", qint64(1700000000000)}});
         },
         ""},
        {"operator_writes_hour_meter_in_a_transaction", Who::OperatorA,
         [](auto &t, auto &, auto &) { return detail::setInTransaction(t, "customer/b1/equipament/e1/hourmLast", 13.0); },
         ""},
        {"operator_updates_reading_of_unknown_equipment", Who::OperatorA,
         [](auto &t, auto &, auto &) {
             // Same fields and values as the allowed update of e1, so the one difference is that
             // e9 is not in the registry. Let through, it would create an equipment made of
             // readings alone, like the seeded e2.
             return t.update(RecordMap{{"customer/b1/equipament/e9/hourmLast", 12.5},
                                       {"customer/b1/equipament/e9/hourmDate", qint64(1700000000000)}});
         },
         denied},
        {"operator_writes_reading_as_list", Who::OperatorA,
         [](auto &t, auto &, auto &) { return t.ref("customer/b1/equipament/e1/hourmDate").set(qv::ValueList{1, 2}); },
         denied},
        {"operator_writes_registry_in_a_transaction", Who::OperatorA,
         [](auto &t, auto &, auto &) { return detail::setInTransaction(t, "customer/b1/family", RecordMap{{"k", 1}}); },
         denied},
        {"operator_updates_own_type", Who::OperatorA,
         [](auto &t, auto &, const QString &self) { return t.update(RecordMap{{"usr/" + self + "/type", 0}}); }, denied},
        {"operator_changes_own_sector_in_a_transaction", Who::OperatorA,
         [](auto &t, auto &, const QString &self) { return detail::setInTransaction(t, "usr/" + self + "/usrGp", "9;X"); },
         denied},
        {"path_with_a_dot", Who::AdminA, [](auto &t, auto &, auto &) { return done(t.ref("customer/b1.x/info").get()); },
         invalid},
        {"path_with_a_hash", Who::AdminA, [](auto &t, auto &, auto &) { return t.ref("customer/b1/a#b").set(1); }, invalid},
        {"path_with_a_dollar", Who::AdminA,
         [](auto &t, auto &, auto &) { return t.update(RecordMap{{"customer/b1/$x", 1}}); }, invalid},
        {"path_with_brackets", Who::AdminA, [](auto &t, auto &, auto &) { return t.ref("customer/b1/[0]").set(1); },
         invalid},
        {"path_with_a_control_character", Who::AdminA,
         [](auto &t, auto &, auto &) { return t.ref(QStringLiteral("customer/b1/a\nb")).set(1); }, invalid},
        {"document_id_with_a_dot", Who::AdminA,
         [](auto &, auto &d, auto &) { return d.doc("customerData/b1/logData/a'b.c").set({{"a", 1}}); }, invalid},
        // An operator's write past the write limits is refused for its size wherever it goes, also
        // where the operator may not write at all: the limits are checked before the rules.
        {"operator_sets_long_key_where_refused", Who::OperatorA,
         [](auto &t, auto &, auto &) { return t.ref("customer/b1/info/" + QString(800, 'k')).set(1); }, invalid},
        {"operator_updates_too_many_paths_where_refused", Who::OperatorA,
         [](auto &t, auto &, auto &) {
             RecordMap paths;
             // The <= makes one path more than the limit: with a limit of 3 it would insert p0 to
             // p3, four paths. The names must differ, since equal keys would fall together in the
             // map and bring the count back under the limit.
             for (qsizetype i = 0; i <= qv::cloud::limits::kMaxWritesPerCommit; ++i)
                 paths.insert(QStringLiteral("customer/b1/info/p%1").arg(i), 1);
             return t.update(paths);
         },
         invalid},
        {"operator_answers_long_key_where_refused", Who::OperatorA,
         [](auto &t, auto &, auto &) {
             // Here the path is short and the long key sits inside the value the transaction's
             // function answers, so the limits must be applied to that answer too. The row needs
             // the key limit to lie below 800 characters.
             return detail::setInTransaction(t, "customer/b1/equipament/e1/name", RecordMap{{QString(800, 'k'), 1}});
         },
         invalid},
        {"operator_sets_document_of_long_id_where_refused", Who::OperatorA,
         [](auto &, auto &d, auto &) { return d.doc("customerData/b1/logData/" + QString(800, 'k')).set({{"a", 1}}); },
         invalid},
        {"operator_sets_document_of_too_many_fields_where_refused", Who::OperatorA,
         [](auto &, auto &d, auto &) {
             RecordMap fields;
             // One field past the limit, counted as for the paths above: f0 up to f followed by
             // the limit itself.
             for (qsizetype i = 0; i <= qv::cloud::limits::kMaxDocumentFields; ++i)
                 fields.insert(QStringLiteral("f%1").arg(i), 1);
             // Merged into the seeded log x, but the fields written exceed the limit by
             // themselves, so the outcome does not hang on what the document already holds.
             return d.doc("customerData/b1/logData/x").set(fields, true);
         },
         invalid},
        {"document_as_collection", Who::AdminA,
         [](auto &, auto &d, auto &) { return done(d.collection("customerData/b1").get()); }, invalid},
        {"collection_as_document", Who::AdminA,
         [](auto &, auto &d, auto &) { return done(d.doc("customerData/b1/logData").get()); }, invalid},
    };
    return all;
}

} // namespace qvtest::access
