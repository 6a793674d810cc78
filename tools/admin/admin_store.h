#pragma once

// The store quorvane-admin works on, whichever back end holds it: the embedded SQLite file or a
// PostgreSQL database. The commands reach the data through the administrator's clients of the
// cloud interfaces and through the few operations here that have no client call (accounts, and the
// feeder's one transaction that writes reports and module summaries together), so that each
// command is written once for both back ends.

#include <qv/async.h>
#include <qv/cloud/document_database.h>
#include <qv/cloud/embedded/provisioning.h>
#include <qv/cloud/realtime_database.h>
#include <qv/cloud/telemetry_access.h>
#include <qv/value.h>

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv::cloud::embedded {
class EmbeddedStore;
}
namespace qv::cloud::postgres {
class PgStore;
}

namespace admin {

using qv::cloud::embedded::provisioning::AcceptedInvitation;
using qv::cloud::embedded::provisioning::NewUser;
using qv::cloud::embedded::provisioning::UserSummary;

class AdminStore : public std::enable_shared_from_this<AdminStore>
{
public:
    enum class Backend { Embedded, Postgres, Service };

    virtual ~AdminStore() = default;

    virtual Backend backend() const = 0;
    // The store as the tool names it in its messages: the file, or the connection without its
    // password.
    virtual QString name() const = 0;

    // Clients with the store's access: the administrator's (the database owner's on PostgreSQL), or
    // the telemetry role's on a telemetryStore().
    virtual std::shared_ptr<qv::cloud::RealtimeDatabase> realtime() = 0;
    virtual std::shared_ptr<qv::cloud::DocumentDatabase> documents() = 0;

    // Fails with "already-exists" when the customer has an info node.
    virtual qv::VoidFuture createCustomer(const QString &customer) = 0;
    // Returns the new user's uid.
    virtual qv::Future<QString> createUser(const NewUser &user) = 0;
    virtual qv::Future<QList<UserSummary>> listUsers(const QString &customer) = 0;
    virtual qv::Future<AcceptedInvitation> acceptInvitation(const QString &link, const QString &password) = 0;
    virtual qv::VoidFuture resetPassword(const QString &codeOrLink, const QString &newPassword) = 0;

    // What `provision` reports of the store: its kind and, on PostgreSQL, the schema version and
    // the role the store service signs in as. On PostgreSQL it first gives the
    // server the installation settings' model editors.
    virtual qv::Future<QString> summary() = 0;
    // Lets the store service's role ("server") sign in with this password (kept by the server as a
    // SCRAM verifier). The client roles ("console", "telemetry") never sign in: refused
    // ("failed-precondition"). Fails on the embedded store, which has no roles.
    virtual qv::VoidFuture setRolePassword(const QString &role, const QString &password) = 0;
    // Closes the client roles' logins (the clients reach the store through the store service); the
    // roles whose login it closed, since the store was opened (opening provisions, which closes
    // them). Fails on the embedded store.
    virtual qv::Future<QStringList> closeClientLogins() = 0;

    // The customers whose log records and module summaries the server's telemetry role may write;
    // given `customers`, they replace the list first. Fails on the embedded store.
    virtual qv::Future<QStringList> telemetryCustomers(const std::optional<QStringList> &customers) = 0;

    // The store as the telemetry service reaches it, for a feeder of `customer`. On PostgreSQL every
    // read and write of the store returned runs as the server's telemetry role, bound by the
    // server's rules for it: this store itself when it connected with that role's login, else a
    // connection of this one's login switched to the role (the owner is a member of it). Fails
    // ("failed-precondition", with the command that mends it) when the role is not given the
    // customer, or when the database's rules do not yet let the role read what a feeder reads.
    // The embedded store, which has no roles, is itself. Blocks until the server answers; throws
    // qv::Error.
    virtual std::shared_ptr<AdminStore> telemetryStore(const QString &customer) = 0;

    // The telemetry keys (telemetry_access.h): a new one for the customers (the key itself is in
    // the answer and nowhere else: only its hash is stored), one withdrawn by its id (false: there
    // was none of that id), and the list of them without any secret.
    virtual qv::Future<qv::cloud::telemetry::NewKey> addTelemetryKey(const QStringList &customers) = 0;
    virtual qv::Future<bool> revokeTelemetryKey(const QString &id) = 0;
    virtual qv::Future<QList<qv::cloud::telemetry::KeyInfo>> telemetryKeys() = 0;

    // Moves the mails the server wrote into the outbox folder; returns how many. Fails on the
    // embedded store, which writes its mails there itself.
    virtual qv::Future<int> deliverMail(const QString &outboxFolder) = 0;

    // The writes of one whole build (the demo's), handed to the writer by `fill` in order.
    class Writer
    {
    public:
        virtual ~Writer() = default;
        virtual void createCustomer(const QString &customer) = 0;
        virtual void createUser(const NewUser &user) = 0;
        virtual void updateTree(const qv::RecordMap &pathsToValues) = 0;
        virtual void commit(const QList<qv::cloud::BatchOperation> &documents) = 0;
    };
    // Runs `fill` on the calling thread, the store writing what it was handed while `fill` makes
    // what comes next. Each write is the administrator's, as createCustomer(), createUser() and the
    // clients' update() and commit() do it; on PostgreSQL they all go in one transaction, so a
    // failure anywhere leaves nothing of the build, and documents of collections that held none
    // are copied in (pg_bulk_load.h). `fill` must not wait for this store: on PostgreSQL its thread
    // waits for `fill`. Blocks; throws qv::Error.
    virtual void writeInOne(const std::function<void(Writer &)> &fill);

    // The feeder's write: the reports' documents and the modules' summaries (absolute tree paths to
    // values) in one transaction, provided the fences the query reads are still `known`; when they
    // are not, nothing is written and the stored fences are returned.
    virtual qv::Future<std::optional<qv::cloud::QuerySnapshot>>
    writeReports(const QList<qv::cloud::BatchOperation> &documents, const qv::RecordMap &summaries,
                 const qv::cloud::DocumentQuery &fences, const qv::cloud::QuerySnapshot &known) = 0;
};

// Whether a --store argument names a PostgreSQL database: a libpq URI ("postgresql://",
// "postgres://") or a keyword string ("host=... dbname=..."); anything else is a file.
bool isPostgresConnection(const QString &store);

// Whether a --store argument names the store service ("wss://host:port"), which only `feed` reaches.
bool isServiceUrl(const QString &store);

// The store service at the address as a telemetry feeder with the key in the file (its first line),
// trusting the authority in the CA file (empty: the system's). Its documents() and realtime() read
// what the key's feeder may read, writeReports() writes through the service, telemetryStore() is
// itself for a customer of the key; everything else fails. Throws qv::Error when the service
// cannot be reached or refuses the key.
std::shared_ptr<AdminStore> openServiceAdminStore(const QString &url, const QString &caFile, const QString &keyFile);

// The connection string with its password left out, for messages.
QString withoutPassword(const QString &connection);

// Opens the store a --store argument (or the settings) names. A PostgreSQL database is reached as
// its owner, and provisioned when it is empty and upgraded when it is older; one of a newer schema
// version, one holding another program's tables, an unreachable server, refused credentials and
// a login that has not the owner's access fail with the reason, and nothing is written.
// Provisioning closes the logins of the client roles (closeClientLogins() says which). With
// `telemetryLogin`, the login of the database's telemetry role is taken too (the store is then
// its own telemetryStore()). Throws qv::Error.
std::shared_ptr<AdminStore> openAdminStore(const QString &store, bool telemetryLogin = false);

// The PostgreSQL store at the connection, opened as the database's owner, provisioned first as
// openAdminStore does; the client logins that provisioning closed go to `closedLogins`. Throws
// qv::Error.
std::shared_ptr<qv::cloud::postgres::PgStore> openOwnedPgStore(const QString &connection,
                                                               QStringList *closedLogins = nullptr);

// The embedded store of that file.
std::shared_ptr<AdminStore> openEmbeddedAdminStore(const QString &path);

// The tool's view of a store opened already (benchmarks); `name` as name() gives it.
std::shared_ptr<AdminStore> adminStoreOf(std::shared_ptr<qv::cloud::embedded::EmbeddedStore> store);
std::shared_ptr<AdminStore> adminStoreOf(std::shared_ptr<qv::cloud::postgres::PgStore> store, const QString &connection);

} // namespace admin
