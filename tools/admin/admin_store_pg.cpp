#include "admin_store.h"

#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_document_store.h>
#include <qv/cloud/postgres/pg_schema.h>
#include <qv/cloud/postgres/pg_store.h>

namespace admin {

namespace {

namespace pg = qv::cloud::postgres;
using qv::cloud::QuerySnapshot;

qv::Error pending()
{
    return qv::Error::of(QStringLiteral("This command does not work on a PostgreSQL store yet."),
                         QStringLiteral("unimplemented"));
}

class PostgresAdminStore : public AdminStore
{
public:
    PostgresAdminStore(std::shared_ptr<pg::PgStore> store, QString connection)
        : m_store(std::move(store)), m_name(withoutPassword(connection))
    {
    }

    Backend backend() const override { return Backend::Postgres; }
    QString name() const override { return m_name; }
    std::shared_ptr<qv::cloud::DocumentDatabase> documents() override { return m_store->adminDocumentDatabase(); }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime() override { throw pending(); }
    qv::VoidFuture createCustomer(const QString &) override { return qv::VoidFuture::failed(pending()); }
    qv::Future<QString> createUser(const NewUser &) override { return qv::Future<QString>::failed(pending()); }
    qv::Future<QList<UserSummary>> listUsers(const QString &) override
    {
        return qv::Future<QList<UserSummary>>::failed(pending());
    }
    qv::Future<AcceptedInvitation> acceptInvitation(const QString &, const QString &) override
    {
        return qv::Future<AcceptedInvitation>::failed(pending());
    }
    qv::VoidFuture resetPassword(const QString &, const QString &) override { return qv::VoidFuture::failed(pending()); }
    qv::Future<std::optional<QuerySnapshot>> writeReports(const QList<qv::cloud::BatchOperation> &, const qv::RecordMap &,
                                                          const qv::cloud::DocumentQuery &, const QuerySnapshot &) override
    {
        return qv::Future<std::optional<QuerySnapshot>>::failed(pending());
    }

    qv::Future<QString> summary() override
    {
        return m_store->run<QString>([name = m_name](pg::PgContext &ctx) {
            const QString prefix = pg::rolePrefix(ctx.db());
            return QStringLiteral("The PostgreSQL store %1 is provisioned at schema version %2. Consoles sign in as "
                                  "the role %3_console, the telemetry service as %3_telemetry (each once given a "
                                  "password with set-role-password).")
                .arg(name)
                .arg(pg::schemaVersionOf(ctx.db()))
                .arg(prefix);
        });
    }

    qv::VoidFuture setRolePassword(const QString &role, const QString &password) override
    {
        if (role != QLatin1String("console") && role != QLatin1String("telemetry"))
            return qv::VoidFuture::failed(qv::Error::of(
                QStringLiteral("The roles that sign in are console and telemetry, not %1.").arg(role),
                QStringLiteral("invalid-argument")));
        return m_store->run<qv::Unit>([role, password](pg::PgContext &ctx) {
            const QString name = pg::rolePrefix(ctx.db()) + QLatin1Char('_') + role;
            const QByteArray verifier = ctx.db().encryptPassword(name, password);
            ctx.db().transaction(
                [&] {
                    // A DO block takes no parameters: the name and the verifier reach it as settings
                    // of this transaction, and the server quotes them.
                    ctx.db().exec(QStringLiteral("SELECT set_config('qv.role_name', $1, true), "
                                                 "set_config('qv.role_verifier', $2, true)"),
                                  {name, pg::PgParam::utf8(verifier)});
                    ctx.db().exec(QStringLiteral(
                        "DO $$ BEGIN EXECUTE format('ALTER ROLE %I WITH LOGIN PASSWORD %L', "
                        "current_setting('qv.role_name'), current_setting('qv.role_verifier')); END $$"));
                },
                pg::PgConnection::Isolation::ReadCommitted);
            return qv::Unit{};
        });
    }

private:
    std::shared_ptr<pg::PgStore> m_store;
    QString m_name;
};

} // namespace

std::shared_ptr<pg::PgStore> openOwnedPgStore(const QString &connection)
{
    {
        pg::PgConnection db;
        db.open(connection);
        pg::provision(db);
    }
    auto store = pg::PgStore::open(connection);
    if (!store->ready().waitForFinished(60000))
        throw qv::Error::of(QStringLiteral("The database %1 did not answer in time.").arg(withoutPassword(connection)),
                            QStringLiteral("deadline-exceeded"));
    if (store->ready().hasError())
        throw store->ready().error();
    return store;
}

std::shared_ptr<AdminStore> openPostgresAdminStore(const QString &connection)
{
    return adminStoreOf(openOwnedPgStore(connection), connection);
}

std::shared_ptr<AdminStore> adminStoreOf(std::shared_ptr<pg::PgStore> store, const QString &connection)
{
    return std::make_shared<PostgresAdminStore>(std::move(store), connection);
}

} // namespace admin
