#include "admin_store.h"
#include "tool_wait.h"

#include <qv/cloud/auth_codes.h>
#include <qv/cloud/postgres/pg_access_schema.h>
#include <qv/cloud/postgres/pg_auth.h>
#include <qv/cloud/postgres/pg_bulk_load.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_document_store.h>
#include <qv/cloud/postgres/pg_schema.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/cloud/postgres/pg_telemetry.h>
#include <qv/cloud/postgres/pg_tree_store.h>
#include <qv/cloud/tree_semantics.h>
#include <qv/clock.h>
#include <qv/settings.h>

#include <libpq-fe.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace admin {

namespace {

namespace pg = qv::cloud::postgres;
namespace provisioning = qv::cloud::embedded::provisioning;
namespace telemetry = qv::cloud::telemetry;
using qv::cloud::QuerySnapshot;

// Writes stored-form values at the paths, inside the caller's transaction, holding their locks.
void writeTree(pg::PgContext &ctx, const QList<std::pair<QStringList, qv::Value>> &entries)
{
    QList<QStringList> paths;
    for (const auto &e : entries)
        paths << e.first;
    pg::pgtree::lockForWrite(ctx.db(), paths);
    for (const auto &[path, value] : entries)
        pg::pgtree::writeStored(ctx.db(), path, qv::cloud::tree::normalizeForWrite(value, path.join(QLatin1Char('/'))));
    for (const QStringList &path : std::as_const(paths))
        ctx.treeChanged(path);
}

bool customerExists(pg::PgContext &ctx, const QString &customer)
{
    return !pg::pgtree::readStored(ctx.db(), {QStringLiteral("customer"), customer, QStringLiteral("info")}).isNull();
}

// The customer's info node, in the caller's transaction; "already-exists" when it has one.
void writeCustomer(pg::PgContext &ctx, const QString &customer)
{
    const QStringList info{QStringLiteral("customer"), customer, QStringLiteral("info")};
    pg::pgtree::lockForWrite(ctx.db(), {info});
    if (customerExists(ctx, customer))
        throw provisioning::customerExists(customer);
    writeTree(ctx, {{info, provisioning::defaultCustomerInfo()}});
}

// The account, its entry usr/<uid> and its confirmed-user record, in the caller's transaction.
QString writeNewUser(pg::PgContext &ctx, const NewUser &user)
{
    if (!customerExists(ctx, user.customer))
        throw provisioning::customerMissing(user.customer);
    const QString uid = pg::createAccount(ctx.db(), user.email, user.password, user.name);
    writeTree(ctx, provisioning::newUserEntries(user, uid));
    return uid;
}

// The steps of one build, from the thread that makes them to the store's, which runs them in one
// transaction. At most a few wait, so the maker runs ahead of the store by that many batches only.
class BuildSteps
{
public:
    using Step = std::function<void(pg::PgContext &, pg::PgBulkDocuments &)>;

    // On the maker's thread; throws once the store's side ended (its failure is the build's).
    void push(Step step)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_steps.size() < kMostWaiting || m_storeEnded; });
        if (m_storeEnded)
            throw qv::Error::of(QStringLiteral("The store stopped the build."), QStringLiteral("aborted"));
        m_steps.push_back(std::move(step));
        m_changed.notify_all();
    }
    // The maker is done (`failed`: it threw, and the store must write nothing).
    void end(bool failed)
    {
        std::lock_guard lock(m_mutex);
        m_makerEnded = true;
        m_makerFailed = failed;
        m_changed.notify_all();
    }
    // On the store's thread: the next step; none once the maker is done. Throws when the maker failed.
    std::optional<Step> pop()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_steps.empty() || m_makerEnded; });
        if (m_makerFailed)
            throw qv::Error::of(QStringLiteral("The build was stopped before it was complete."), QStringLiteral("aborted"));
        if (m_steps.empty())
            return std::nullopt;
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        m_changed.notify_all();
        return step;
    }
    void storeEnded()
    {
        std::lock_guard lock(m_mutex);
        m_storeEnded = true;
        m_changed.notify_all();
    }

private:
    static constexpr size_t kMostWaiting = 2;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Step> m_steps;
    bool m_makerEnded = false;
    bool m_makerFailed = false;
    bool m_storeEnded = false;
};

class StepWriter : public AdminStore::Writer
{
public:
    explicit StepWriter(BuildSteps &steps) : m_steps(steps) {}

    void createCustomer(const QString &customer) override
    {
        provisioning::requireCustomerKey(customer);
        m_steps.push([customer](pg::PgContext &ctx, pg::PgBulkDocuments &) { writeCustomer(ctx, customer); });
    }
    void createUser(const NewUser &user) override
    {
        provisioning::checkNewUser(user);
        m_steps.push([user](pg::PgContext &ctx, pg::PgBulkDocuments &) { writeNewUser(ctx, user); });
    }
    void updateTree(const qv::RecordMap &pathsToValues) override
    {
        // As the owner's client's update: checked before anything is sent.
        QList<qv::cloud::tree::Write> writes = qv::cloud::tree::updateWrites(pathsToValues, false);
        if (writes.isEmpty())
            return;
        m_steps.push([writes = std::move(writes)](pg::PgContext &ctx, pg::PgBulkDocuments &) {
            QList<QStringList> paths;
            for (const auto &w : writes)
                paths << w.segments;
            pg::pgtree::lockForWrite(ctx.db(), paths);
            for (const auto &w : writes) {
                pg::pgtree::writeStored(ctx.db(), w.segments, w.stored);
                ctx.treeChanged(w.segments);
            }
        });
    }
    void commit(const QList<qv::cloud::BatchOperation> &documents) override
    {
        // Made ready on a thread of its own while the maker makes the next batch and the store
        // writes the ones before, by the layout provisioning gave the store (one that differs is
        // made again there). A batch that cannot be made fails the store's step that writes it.
        std::shared_future<std::shared_ptr<const pg::PgBulkBatch>> batch =
            std::async(std::launch::async, [documents, layout = m_layout] {
                return std::make_shared<const pg::PgBulkBatch>(documents, layout);
            }).share();
        m_steps.push([batch](pg::PgContext &, pg::PgBulkDocuments &bulk) { bulk.write(*batch.get()); });
    }

private:
    BuildSteps &m_steps;
    const QStringList m_layout = pg::keyLayout();
};

// How long the tool waits for the server to open a store or answer a check (milliseconds).
constexpr int kOpenWaitMs = 60000;

std::shared_ptr<pg::PgStore> openPgStore(const QString &connection, const QString &name)
{
    auto store = pg::PgStore::open(connection);
    if (!store->ready().waitForFinished(kOpenWaitMs))
        throw qv::Error::of(QStringLiteral("The database %1 did not answer in time.").arg(name),
                            QStringLiteral("deadline-exceeded"));
    if (store->ready().hasError())
        throw store->ready().error();
    return store;
}

// A value quoted for a keyword connection string.
QString keywordValue(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// The connection string, in whichever form it came, as a keyword string whose sessions act as
// `role` from their start: the server's `role` setting, which SET ROLE sets, given in the
// connection's options after any of its own. Every connection a store opens with it, the ones it
// opens again after the server was away included, acts so; the server refuses a login that may
// not become the role.
QString connectionAsRole(const QString &connection, const QString &role)
{
    char *error = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(connection.toUtf8().constData(), &error);
    if (!parsed) {
        const QString why = error ? QString::fromUtf8(error).trimmed() : QStringLiteral("out of memory");
        PQfreemem(error);
        throw qv::Error::of(QStringLiteral("The store's connection string cannot be read: %1").arg(why),
                            QStringLiteral("invalid-argument"));
    }
    QStringList pairs;
    QString options;
    for (const PQconninfoOption *o = parsed; o->keyword; ++o) {
        if (!o->val)
            continue;
        const QString value = QString::fromUtf8(o->val);
        if (qstrcmp(o->keyword, "options") == 0)
            options = value + QLatin1Char(' ');
        else
            pairs << QString::fromUtf8(o->keyword) + QLatin1Char('=') + keywordValue(value);
    }
    PQconninfoFree(parsed);
    // Among the server's options a backslash keeps the character after it, a blank included.
    QString name;
    for (const QChar c : role) {
        if (c.isSpace() || c == QLatin1Char('\\'))
            name += QLatin1Char('\\');
        name += c;
    }
    pairs << QStringLiteral("options=") + keywordValue(options + QStringLiteral("-c role=") + name);
    return pairs.join(QLatin1Char(' '));
}

// Whether the connection has the owner's access to the store (the schema's owner or a member of
// it, superusers included). A database without the store yet is whoever's provisions it, as far as
// the server lets them.
bool hasOwnersAccess(pg::PgConnection &db)
{
    const pg::PgResult r = db.exec(QStringLiteral(
        "SELECT pg_has_role(current_user, n.nspowner, 'MEMBER') FROM pg_namespace n WHERE n.nspname = 'qv'"));
    return r.rows() == 0 || r.text(0, 0) == QLatin1String("t");
}

QString currentUser(pg::PgConnection &db)
{
    return db.exec(QStringLiteral("SELECT current_user")).text(0, 0);
}

// Whether `user`, who has not the owner's access, is the store's telemetry role.
bool isTelemetryRole(pg::PgConnection &db, const QString &user)
{
    try {
        return user == pg::rolePrefix(db) + QStringLiteral("_telemetry");
    } catch (const qv::Error &) {
        // A role that may not read the store's own settings is none of its roles.
        return false;
    }
}

// The telemetry role, which the owner's login (`store` names it in messages) becomes to feed.
QString telemetryRoleOfOwner(pg::PgConnection &db, const QString &store)
{
    const QString role = pg::rolePrefix(db) + QStringLiteral("_telemetry");
    const pg::PgResult r = db.exec(QStringLiteral("SELECT current_user, pg_has_role(current_user, $1, 'MEMBER')"), {role});
    if (r.text(0, 1) != QLatin1String("t"))
        throw qv::Error::of(QStringLiteral("The owner's login %1 may not act as the telemetry role %2: the database was "
                                           "provisioned by an older version. Provision it again with this one "
                                           "(quorvane-admin --store '%3' provision), or feed with the telemetry role's "
                                           "own login.")
                                .arg(r.text(0, 0), role, store),
                            QStringLiteral("failed-precondition"));
    return role;
}

// What a feeder needs of the telemetry role's connection, before it reads anything: that it acts
// as the role, that the role writes for the customer, and that the database's rules let the role
// read the fences and module registry the feeder tags and resumes from (a database provisioned by
// an older version would show it none, and the reports would go untagged without a word).
void requireFeedable(pg::PgConnection &db, const QString &role, const QString &customer, const QString &ownerStore)
{
    const QString user = currentUser(db);
    if (user != role)
        throw qv::Error::of(QStringLiteral("The feed's connection acts as %1, not as the telemetry role %2.").arg(user, role),
                            QStringLiteral("failed-precondition"));
    const pg::PgResult rules = db.exec(QStringLiteral(
        "SELECT count(*) FROM pg_policy WHERE polname IN ('telemetry_fences', 'telemetry_modules') "
        "AND polrelid IN ('qv.doc_rows'::regclass, 'qv.tree_nodes'::regclass)"));
    if (rules.integer(0, 0) != 2)
        throw qv::Error::of(QStringLiteral("The database's rules do not let the telemetry role %1 read the fences and "
                                           "modules a feed reads: they were provisioned by an older version. Its owner "
                                           "provisions it again with this one: quorvane-admin --store '%2' provision")
                                .arg(role, ownerStore),
                            QStringLiteral("failed-precondition"));
    QStringList given;
    const pg::PgResult r = db.exec(QStringLiteral("SELECT c FROM unnest(qv.telemetry_customer_list()) AS c ORDER BY c"));
    for (int i = 0; i < r.rows(); ++i)
        given << r.text(i, 0);
    if (!given.contains(customer))
        throw qv::Error::of(
            QStringLiteral("The telemetry role %1 does not write for the customer %2 (it writes for %3). The database's "
                           "owner gives it the customer with: quorvane-admin --store '%4' telemetry-customers --set %5")
                .arg(role, customer, given.isEmpty() ? QStringLiteral("no customer") : given.join(QStringLiteral(", ")),
                     ownerStore, (given + QStringList{customer}).join(QLatin1Char(','))),
            QStringLiteral("failed-precondition"));
}

class PostgresAdminStore : public AdminStore
{
public:
    // `telemetryRole`: the name of the server's telemetry role when the store's connection acts as
    // it; empty for the owner's access.
    PostgresAdminStore(std::shared_ptr<pg::PgStore> store, QString connection, QString name, QString telemetryRole = {})
        : m_store(std::move(store)), m_connection(std::move(connection)), m_name(std::move(name)),
          m_telemetryRole(std::move(telemetryRole))
    {
    }

    Backend backend() const override { return Backend::Postgres; }
    QString name() const override { return m_name; }
    std::shared_ptr<qv::cloud::DocumentDatabase> documents() override { return m_store->adminDocumentDatabase(); }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime() override { return m_store->adminRealtimeDatabase(); }

    qv::VoidFuture createCustomer(const QString &customer) override
    {
        try {
            provisioning::requireCustomerKey(customer);
        } catch (const qv::Error &e) {
            return qv::VoidFuture::failed(e);
        }
        return m_store->run<qv::Unit>([customer](pg::PgContext &ctx) {
            ctx.db().transaction([&] { writeCustomer(ctx, customer); });
            return qv::Unit{};
        });
    }

    qv::Future<QString> createUser(const NewUser &user) override
    {
        try {
            provisioning::checkNewUser(user);
        } catch (const qv::Error &e) {
            return qv::Future<QString>::failed(e);
        }
        return m_store->run<QString>([user](pg::PgContext &ctx) {
            QString uid;
            ctx.db().transaction([&] { uid = writeNewUser(ctx, user); });
            return uid;
        });
    }

    qv::Future<QList<UserSummary>> listUsers(const QString &customer) override
    {
        return m_store->run<QList<UserSummary>>([customer](pg::PgContext &ctx) {
            QList<UserSummary> out;
            ctx.db().transaction(
                [&] {
                    const pg::PgResult r = ctx.db().exec(QStringLiteral(
                        "SELECT uid, email, display_name, disabled_ms FROM qv.auth_users ORDER BY lower(email), uid"));
                    for (int i = 0; i < r.rows(); ++i) {
                        const qv::Value account = pg::pgtree::readStored(ctx.db(), {QStringLiteral("usr"), r.text(i, 0)});
                        UserSummary s;
                        s.uid = r.text(i, 0);
                        s.email = r.text(i, 1);
                        s.name = r.text(i, 2);
                        s.customer = account[QStringLiteral("bid")].toString();
                        s.type = account[QStringLiteral("type")];
                        s.sector = account[QStringLiteral("usrGp")].toString();
                        s.disabled = r.integer(i, 3) != 0;
                        if (customer.isEmpty() || s.customer == customer)
                            out << s;
                    }
                },
                pg::PgConnection::Isolation::RepeatableRead);
            return out;
        });
    }

    qv::Future<AcceptedInvitation> acceptInvitation(const QString &link, const QString &password) override
    {
        provisioning::InvitationLink invitation;
        try {
            invitation = provisioning::parseInvitationLink(link);
            qv::cloud::requireAcceptablePassword(password);
        } catch (const qv::Error &e) {
            return qv::Future<AcceptedInvitation>::failed(e);
        }
        return m_store->run<AcceptedInvitation>([invitation, password](pg::PgContext &ctx) {
            AcceptedInvitation accepted;
            ctx.db().transaction([&] {
                // The request is found by its key alone: whichever customer the link names, the
                // account joins the customer that holds the request.
                QStringList customers;
                const pg::PgResult r = ctx.db().exec(
                    QStringLiteral("SELECT DISTINCT split_part(path, '/', 2) FROM qv.tree_nodes WHERE path LIKE "
                                   "'customer/%' AND split_part(path, '/', 3) = 'newUserSet' AND split_part(path, "
                                   "'/', 4) = $1"),
                    {invitation.key});
                for (int i = 0; i < r.rows(); ++i)
                    customers << r.text(i, 0);
                const auto requestPath = [&](const char *node) {
                    return QStringList{QStringLiteral("customer"), customers.first(), QLatin1String(node), invitation.key};
                };
                const qv::RecordMap request =
                    customers.size() == 1 ? pg::pgtree::readStored(ctx.db(), requestPath("newUserSet")).toMap()
                                          : qv::RecordMap();
                NewUser user = provisioning::invitedUser(customers, invitation, request);
                user.password = password;
                accepted.uid = writeNewUser(ctx, user);
                accepted.email = user.email;
                accepted.customer = user.customer;
                accepted.type = user.type;
                accepted.sector = user.sector;
                // The request is closed; a pending entry listed for it goes with it.
                const bool pending = !pg::pgtree::readStored(ctx.db(), requestPath("newUser")).isNull();
                QList<std::pair<QStringList, qv::Value>> closings;
                for (const QStringList &path : provisioning::invitationClosings(user.customer, invitation.key, pending))
                    closings.append({path, qv::Value(false)});
                writeTree(ctx, closings);
            });
            return accepted;
        });
    }

    qv::VoidFuture resetPassword(const QString &codeOrLink, const QString &newPassword) override
    {
        return m_store->run<qv::Unit>([codeOrLink, newPassword](pg::PgContext &ctx) {
            ctx.db().transaction([&] { pg::resetPassword(ctx.db(), codeOrLink, newPassword); });
            return qv::Unit{};
        });
    }

    qv::Future<QStringList> telemetryCustomers(const std::optional<QStringList> &customers) override
    {
        return m_store->run<QStringList>([customers](pg::PgContext &ctx) {
            if (customers) {
                for (const QString &c : *customers)
                    provisioning::requireCustomerKey(c);
                pg::setTelemetryCustomers(ctx.db(), *customers);
            }
            return pg::telemetryCustomers(ctx.db());
        });
    }

    std::shared_ptr<AdminStore> telemetryStore(const QString &customer) override
    {
        std::shared_ptr<PostgresAdminStore> feeding;
        QString ownerStore = QStringLiteral("<the owner's connection>");
        if (!m_telemetryRole.isEmpty()) {
            feeding = std::static_pointer_cast<PostgresAdminStore>(shared_from_this());
        } else {
            ownerStore = m_name;
            const QString role = take(m_store->run<QString>([ownerStore](pg::PgContext &ctx) {
                                          return telemetryRoleOfOwner(ctx.db(), ownerStore);
                                      }),
                                      kOpenWaitMs);
            const QString connection = connectionAsRole(m_connection, role);
            const QString asRole = QStringLiteral("%1 as %2").arg(m_name, role);
            feeding = std::make_shared<PostgresAdminStore>(openPgStore(connection, asRole), connection, asRole, role);
        }
        take(feeding->m_store->run<qv::Unit>([role = feeding->m_telemetryRole, customer, ownerStore](pg::PgContext &ctx) {
                 requireFeedable(ctx.db(), role, customer, ownerStore);
                 return qv::Unit{};
             }),
             kOpenWaitMs);
        return feeding;
    }

    void writeInOne(const std::function<void(Writer &)> &fill) override
    {
        auto steps = std::make_shared<BuildSteps>();
        const qv::Future<QSet<QString>> stored = m_store->run<QSet<QString>>([steps](pg::PgContext &ctx) {
            QSet<QString> collections;
            bool ran = false;
            try {
                ctx.db().transaction(
                    [&] {
                        // The steps are taken as they come: a transaction the server ends to run it
                        // again (a deadlock) cannot be, and fails.
                        if (ran)
                            throw qv::Error::of(QStringLiteral("The build met another writer and was not completed."),
                                                QStringLiteral("aborted"));
                        ran = true;
                        pg::PgBulkDocuments bulk(ctx.db(), ctx.documents());
                        while (const std::optional<BuildSteps::Step> step = steps->pop())
                            (*step)(ctx, bulk);
                        bulk.finish();
                        collections = bulk.collections();
                    },
                    pg::PgConnection::Isolation::ReadCommitted);
            } catch (...) {
                steps->storeEnded();
                throw;
            }
            steps->storeEnded();
            ctx.collectionsChanged(collections);
            return collections;
        });
        StepWriter writer(*steps);
        try {
            fill(writer);
        } catch (const qv::Error &e) {
            steps->end(true);
            // The store's own failure, when it ended first, is the one that stopped the maker.
            stored.waitForFinished(kOpenWaitMs * 10);
            if (stored.isFinished() && stored.hasError() && e.code == QLatin1String("aborted"))
                throw stored.error();
            throw;
        } catch (...) {
            steps->end(true);
            stored.waitForFinished(kOpenWaitMs * 10);
            throw;
        }
        steps->end(false);
        take(stored, kOpenWaitMs * 10);
        // The server's planner learns of the rows at once, not when its own statistics come round:
        // the consoles' first queries take the indexes made for them. These first statistics come
        // from a sample of 9,000 rows (the server's own target samples 30,000), which tells the
        // modules' and times' spread as well for those plans, in a third of the time; autovacuum's
        // later ANALYZE takes the server's target.
        take(m_store->run<qv::Unit>([](pg::PgContext &ctx) {
                 ctx.db().transaction(
                     [&] {
                         ctx.db().exec(QStringLiteral("SET LOCAL default_statistics_target = 30"));
                         ctx.db().exec(QStringLiteral("ANALYZE qv.doc_rows"));
                     },
                     pg::PgConnection::Isolation::ReadCommitted);
                 return qv::Unit{};
             }),
             kOpenWaitMs * 10);
    }

    qv::Future<int> deliverMail(const QString &outboxFolder) override
    {
        return m_store->run<int>([outboxFolder](pg::PgContext &ctx) { return pg::deliverMail(ctx.db(), outboxFolder); });
    }

    qv::Future<std::optional<QuerySnapshot>> writeReports(const QList<qv::cloud::BatchOperation> &ops,
                                                          const qv::RecordMap &summaries,
                                                          const qv::cloud::DocumentQuery &query,
                                                          const QuerySnapshot &known) override
    {
        return m_store->run<std::optional<QuerySnapshot>>([ops, summaries, query, known](pg::PgContext &ctx) {
            return pg::writeReports(ctx, ops, summaries, query, known, false);
        });
    }

    qv::Future<telemetry::NewKey> addTelemetryKey(const QStringList &customers) override
    {
        return m_store->run<telemetry::NewKey>([customers](pg::PgContext &ctx) {
            const telemetry::NewKey key = telemetry::makeKey();
            pg::telemetrykeys::add(ctx.db(), key, customers, qv::Clock::nowMs());
            return key;
        });
    }

    qv::Future<bool> revokeTelemetryKey(const QString &id) override
    {
        return m_store->run<bool>([id](pg::PgContext &ctx) { return pg::telemetrykeys::revoke(ctx.db(), id); });
    }

    qv::Future<QList<telemetry::KeyInfo>> telemetryKeys() override
    {
        return m_store->run<QList<telemetry::KeyInfo>>([](pg::PgContext &ctx) { return pg::telemetrykeys::list(ctx.db()); });
    }

    qv::Future<QString> summary() override
    {
        const QStringList editors = qv::InstallationSettings::instance().standardModelEditors;
        return m_store->run<QString>([name = m_name, editors](pg::PgContext &ctx) {
            // The server checks the shared models' writers against its own list, kept from the settings.
            pg::setModelEditors(ctx.db(), editors);
            const QString prefix = pg::rolePrefix(ctx.db());
            return QStringLiteral("The PostgreSQL store %1 is provisioned at schema version %2. Consoles and the "
                                  "telemetry service reach it through the store service, which signs in as the role "
                                  "%3_server (once given a password with set-role-password server) and acts as "
                                  "%3_console or %3_telemetry for each client. Model editors: %4.")
                .arg(name)
                .arg(pg::schemaVersionOf(ctx.db()))
                .arg(prefix)
                .arg(editors.isEmpty() ? QStringLiteral("none") : editors.join(QStringLiteral(", ")));
        });
    }

    qv::VoidFuture setRolePassword(const QString &role, const QString &password) override
    {
        if (role == QLatin1String("console") || role == QLatin1String("telemetry"))
            return qv::VoidFuture::failed(qv::Error::of(
                QStringLiteral("The %1 role does not sign in: consoles and the telemetry service reach the store "
                               "through quorvane-server, which signs in as the server role (set-role-password server).")
                    .arg(role),
                QStringLiteral("failed-precondition")));
        if (role != QLatin1String("server"))
            return qv::VoidFuture::failed(qv::Error::of(
                QStringLiteral("The role that signs in is server, not %1.").arg(role), QStringLiteral("invalid-argument")));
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

    qv::Future<QStringList> closeClientLogins() override
    {
        // Opening the store provisioned it, which closed them already: those are said too.
        return m_store->run<QStringList>([opening = m_closedOnOpening](pg::PgContext &ctx) {
            return opening + pg::closeClientLogins(ctx.db());
        });
    }

    // The client logins that provisioning closed when the tool opened the store.
    void setClosedOnOpening(const QStringList &roles) { m_closedOnOpening = roles; }

private:
    std::shared_ptr<pg::PgStore> m_store;
    QString m_connection;
    QString m_name;
    QString m_telemetryRole;
    QStringList m_closedOnOpening;
};

} // namespace

std::shared_ptr<pg::PgStore> openOwnedPgStore(const QString &connection, QStringList *closedLogins)
{
    {
        pg::PgConnection db;
        db.open(connection);
        const QStringList closed = pg::provision(db);
        if (closedLogins)
            *closedLogins = closed;
    }
    return openPgStore(connection, withoutPassword(connection));
}

std::shared_ptr<AdminStore> openPostgresAdminStore(const QString &connection, bool telemetryLogin)
{
    const QString name = withoutPassword(connection);
    QString telemetryRole;
    QStringList closed;
    {
        pg::PgConnection db;
        db.open(connection);
        if (hasOwnersAccess(db)) {
            closed = pg::provision(db);
        } else {
            const QString user = currentUser(db);
            if (isTelemetryRole(db, user))
                telemetryRole = user;
            if (telemetryRole.isEmpty())
                throw qv::Error::of(QStringLiteral("The tool connects to %1 as the database's owner%2; %3 is not.")
                                        .arg(name, telemetryLogin ? QStringLiteral(" (or, to feed, as its telemetry role)")
                                                                  : QString(),
                                             user),
                                    QStringLiteral("permission-denied"));
            if (!telemetryLogin)
                throw qv::Error::of(QStringLiteral("The tool connects to %1 as the database's owner; %2 is its telemetry "
                                                   "role, which only feeds telemetry (feed).")
                                        .arg(name, user),
                                    QStringLiteral("permission-denied"));
        }
    }
    if (!telemetryRole.isEmpty())
        return std::make_shared<PostgresAdminStore>(openPgStore(connection, name), connection, name, telemetryRole);
    auto store = std::make_shared<PostgresAdminStore>(openPgStore(connection, name), connection, name);
    store->setClosedOnOpening(closed);
    return store;
}

std::shared_ptr<AdminStore> adminStoreOf(std::shared_ptr<pg::PgStore> store, const QString &connection)
{
    return std::make_shared<PostgresAdminStore>(std::move(store), connection, withoutPassword(connection));
}

} // namespace admin
