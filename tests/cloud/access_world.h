#pragma once

// The store of the access cases (access_cases.h) on either back end, with its people signed in:
// the embedded store in a temporary folder, or a PostgreSQL database of its own on the test
// cluster, provisioned anew so that its roles are its own (`<database>_console`, ...): the store
// service's role gets a login with a random password, as the admin tool gives it one, and each
// person signs in through the server's sign-in function. The client roles have no login (the
// clients reach the store through the store service): the test acts as one of them through a login
// of its own (`probe_<database>_<role>`) that is a member of that role alone and becomes it on
// connecting, so that what the role may do is judged as the role's. The people's clients connect
// so as the console role, or (serverLogin) with the store service's login, whose every request
// becomes the console role. The database and its roles are dropped at the end.

#include "cloud/access_cases.h"
#include "cloud/backend_fixture.h"

#include <qv/cloud/embedded/auth_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/provisioning.h>
#include <qv/cloud/postgres/pg_access_schema.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_schema.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/json.h>
#include <qv/settings.h>

#include <QHash>
#include <QUuid>

#include <optional>

namespace qvtest::access {

// A path of the table with its placeholders filled for who asks.
class Uids
{
public:
    QString uidOf(Who w) const { return m_uids.value(w); }
    QString fill(const Case &c) const
    {
        const Who other = c.who == Who::UserB ? Who::AdminA : Who::UserB;
        return QString::fromLatin1(c.path)
            .replace(QStringLiteral("{self}"), uidOf(c.who))
            .replace(QStringLiteral("{other}"), uidOf(other));
    }

protected:
    QHash<Who, QString> m_uids;
};

// The rows of a tree value as qv.tree_nodes holds them: (path, kind, value), one per leaf.
struct Leaf
{
    QString path;
    int kind;
    QString value;
};

inline void leavesOf(const QString &path, const qv::Value &v, QList<Leaf> &out)
{
    switch (v.type()) {
    case qv::Value::Type::Map:
        for (const auto &e : v.toMap())
            leavesOf(path.isEmpty() ? e.key : path + QLatin1Char('/') + e.key, e.value, out);
        return;
    case qv::Value::Type::List: {
        const qv::ValueList list = v.toList();
        for (qsizetype i = 0; i < list.size(); ++i)
            leavesOf(path + QLatin1Char('/') + QString::number(i), list.at(i), out);
        return;
    }
    case qv::Value::Type::Bool: out.append({path, 1, v.toBool() ? QStringLiteral("true") : QStringLiteral("false")}); return;
    case qv::Value::Type::Int: out.append({path, 2, QString::number(v.toInt())}); return;
    case qv::Value::Type::Double: out.append({path, 3, QString::number(v.toDouble(), 'g', 17)}); return;
    case qv::Value::Type::String: out.append({path, 4, v.toString()}); return;
    default: return;
    }
}

// The customer key qv.tree_nodes keeps beside a path.
inline qv::cloud::postgres::PgParam treeBidOf(const QString &path)
{
    const QStringList s = path.split(QLatin1Char('/'));
    if (s.size() >= 2 && s.at(0) == QLatin1String("customer") && !s.at(1).isEmpty())
        return s.at(1);
    return {};
}

// Replaces what the tree holds at a path by a value, on a connection whose transaction is open.
inline void putTree(qv::cloud::postgres::PgConnection &db, const QString &path, const qv::Value &value)
{
    // The value replaces its node's subtree, and a leaf at any node above it.
    db.exec(QStringLiteral("DELETE FROM qv.tree_nodes WHERE path = $1 OR starts_with(path, $1 || '/') "
                           "OR starts_with($1, path || '/')"),
            {path});
    QList<Leaf> leaves;
    leavesOf(path, value, leaves);
    for (const Leaf &l : std::as_const(leaves))
        db.exec(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ($1, $2, $3, $4)"),
                {l.path, treeBidOf(l.path), l.kind, l.value});
}

class PgAccessWorld : public Uids
{
public:
    explicit PgAccessWorld(bool serverLogin = false)
    {
        static int counter = 0;
        m_cluster = testClusterConnection();
        if (m_cluster.isEmpty()) {
            ADD_FAILURE() << "no test cluster: run the test through ctest, whose fixture starts it";
            return;
        }
        m_name = QStringLiteral("acc_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter++);
        m_password = QUuid::createUuid().toString(QUuid::Id128);
        qv::cloud::postgres::PgConnection server;
        server.open(m_cluster + QStringLiteral(" dbname=postgres"));
        server.exec(QStringLiteral("CREATE DATABASE %1").arg(m_name));
        m_owner.open(ownerConnection());
        qv::cloud::postgres::provision(m_owner);
        m_owner.exec(QStringLiteral("ALTER ROLE %1_server LOGIN PASSWORD '%2'").arg(m_name, m_password));
        for (const char *role : {"console", "telemetry"}) {
            m_owner.exec(QStringLiteral("CREATE ROLE probe_%1_%2 LOGIN NOINHERIT PASSWORD '%3' IN ROLE %1_%2")
                             .arg(m_name, QLatin1String(role), m_password));
        }
        qv::cloud::postgres::setModelEditors(m_owner, kModelEditors);
        seed();
        m_ownerStore = qv::cloud::postgres::PgStore::open(ownerConnection());
        await(m_ownerStore->ready());
        for (const SeedDocument &d : seedDocuments())
            await(m_ownerStore->adminDocumentDatabase()->doc(QString::fromLatin1(d.path)).set(d.data, false));
        m_console.open(roleConnection(QStringLiteral("console")));
        for (const Person &p : kPeople)
            m_tokens.insert(p.who, signIn(QString::fromLatin1(p.email)));
        m_owner.exec(QStringLiteral("SELECT qv.auth_disable_user($1)"), {uidOf(Who::Disabled)});
        m_consoleStore = qv::cloud::postgres::PgStore::open(
            roleConnection(serverLogin ? QStringLiteral("server") : QStringLiteral("console")));
        await(m_consoleStore->ready());
    }

    ~PgAccessWorld()
    {
        if (m_name.isEmpty())
            return;
        for (auto *store : {&m_consoleStore, &m_ownerStore}) {
            if (*store)
                (*store)->close();
            store->reset();
        }
        m_console.close();
        m_owner.close();
        try {
            qv::cloud::postgres::PgConnection server;
            server.open(m_cluster + QStringLiteral(" dbname=postgres"));
            server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
            for (const char *role : {"console", "telemetry"})
                server.exec(QStringLiteral("DROP ROLE IF EXISTS probe_%1_%2").arg(m_name, QLatin1String(role)));
            for (const char *suffix : {"_console", "_entry", "_telemetry", "_server"})
                server.exec(QStringLiteral("DROP ROLE IF EXISTS %1%2").arg(m_name, QLatin1String(suffix)));
        } catch (const qv::Error &e) {
            ADD_FAILURE() << "dropping the test database: " << e.message.toStdString();
        }
    }

    QString token(Who w) const { return m_tokens.value(w); }
    QString name() const { return m_name; }
    QString password() const { return m_password; }
    // libpq connection strings: the owner's (the cluster's superuser), and one that acts as a role
    // of the database's own: the store service's login (server), or the test's login of a client
    // role (console, telemetry) that becomes that role.
    QString ownerConnection() const { return m_cluster + QStringLiteral(" dbname=") + m_name; }
    QString roleConnection(const QString &suffix) const
    {
        if (suffix == QLatin1String("server"))
            return loginConnection(suffix);
        QString cluster = m_cluster;
        cluster.remove(QStringLiteral(" user=postgres"));
        return cluster + QStringLiteral(" dbname=%1 user=probe_%1_%2 password=%3 options='-c role=%1_%2'")
                             .arg(m_name, suffix, m_password);
    }
    // The login of the database's role itself (console, telemetry, entry, server), with the
    // password the world gives its roles.
    QString loginConnection(const QString &suffix) const
    {
        QString cluster = m_cluster;
        cluster.remove(QStringLiteral(" user=postgres"));
        return cluster + QStringLiteral(" dbname=%1 user=%1_%2 password=%3").arg(m_name, suffix, m_password);
    }
    qv::cloud::postgres::PgConnection &owner() { return m_owner; }
    std::shared_ptr<qv::cloud::RealtimeDatabase> ownerRealtime() { return m_ownerStore->adminRealtimeDatabase(); }
    std::shared_ptr<qv::cloud::DocumentDatabase> ownerDocuments() { return m_ownerStore->adminDocumentDatabase(); }
    const std::shared_ptr<qv::cloud::postgres::PgStore> &consoleStore() const { return m_consoleStore; }

    std::shared_ptr<qv::cloud::DocumentDatabase> documents(Who w)
    {
        const QString t = token(w);
        return m_consoleStore->documentDatabase([t] { return t; });
    }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime(Who w)
    {
        const QString t = token(w);
        return m_consoleStore->realtimeDatabase([t] { return t; });
    }

    // Everything the store holds, read with the owner's access.
    QString fingerprint()
    {
        QStringList out;
        const auto r = m_owner.exec(QStringLiteral(
            "SELECT path || ' ' || kind || ' ' || value FROM qv.tree_nodes UNION ALL "
            "SELECT coll || '/' || id || ' ' || body FROM qv.doc_rows ORDER BY 1"));
        for (int i = 0; i < r.rows(); ++i)
            out << r.text(i, 0);
        return out.join(QLatin1Char('\n'));
    }

    // Runs statements as the console in the session of who, in one transaction; returns the
    // error, if any, and the rows of the last statement.
    std::optional<qv::Error> asConsole(Who w, const std::function<void(qv::cloud::postgres::PgConnection &)> &fn)
    {
        try {
            m_console.transaction(
                [&] {
                    m_console.exec(QStringLiteral("SELECT set_config('qv.session', $1, true)"), {token(w)});
                    fn(m_console);
                },
                qv::cloud::postgres::PgConnection::Isolation::ReadCommitted);
        } catch (const qv::Error &e) {
            return e;
        }
        return std::nullopt;
    }

private:
    QString signIn(const QString &email)
    {
        const auto r = m_console.exec(
            QStringLiteral("SELECT outcome, token FROM qv.auth_sign_in($1, $2, 'test', NULL, NULL, NULL)"),
            {email, kPassword});
        EXPECT_EQ(r.text(0, 0), QStringLiteral("ok")) << email.toStdString();
        return r.text(0, 1);
    }

    void seed()
    {
        m_owner.transaction([&] {
            for (const Person &p : kPeople) {
                const QString uid = QStringLiteral("u_") + QString::fromLatin1(whoName(p.who));
                m_uids.insert(p.who, uid);
                m_owner.exec(QStringLiteral("SELECT qv.auth_create_user($1, $2, $3, $4)"),
                             {uid, QString::fromLatin1(p.email), kPassword, QString::fromLatin1(whoName(p.who))});
                const QString customer = QString::fromLatin1(p.customer);
                putTree(m_owner, QStringLiteral("usr/") + uid,
                        qv::RecordMap{{"bid", customer}, {"type", p.type}, {"usrGp", "0;S"}});
                putTree(m_owner, QStringLiteral("customer/%1/user/%2").arg(customer, uid),
                        qv::RecordMap{{"name", QString::fromLatin1(whoName(p.who))},
                                      {"email", QString::fromLatin1(p.email)},
                                      {"type", p.type},
                                      {"usrGp", "0;S"},
                                      {"status", 1},
                                      {"active", true}});
            }
            for (const auto &e : seedTree())
                putTree(m_owner, e.key, e.value);
        });
    }

    QString m_cluster;
    QString m_name; // acc_<pid>_<n>: letters, digits and "_" only, so it stands in SQL as it is
    QString m_password;
    QHash<Who, QString> m_tokens;
    qv::cloud::postgres::PgConnection m_owner;
    qv::cloud::postgres::PgConnection m_console;
    std::shared_ptr<qv::cloud::postgres::PgStore> m_ownerStore;
    std::shared_ptr<qv::cloud::postgres::PgStore> m_consoleStore;
};

class EmbeddedAccessWorld : public Uids
{
public:
    EmbeddedAccessWorld()
    {
        qv::InstallationSettings settings = qv::InstallationSettings::instance();
        settings.standardModelEditors = kModelEditors;
        qv::InstallationSettings::setInstance(settings);
        m_store = qv::cloud::embedded::EmbeddedStore::open(storePath());
        await(m_store->ready());
        namespace provisioning = qv::cloud::embedded::provisioning;
        await(provisioning::createCustomer(*m_store, QStringLiteral("b1")));
        await(provisioning::createCustomer(*m_store, QStringLiteral("b2")));
        for (const Person &p : kPeople) {
            m_uids.insert(p.who, await(provisioning::createUser(
                                     *m_store, {QString::fromLatin1(p.email), kPassword, QString::fromLatin1(p.customer),
                                                QString::fromLatin1(whoName(p.who)), p.type, QStringLiteral("0;S")})));
            m_emails.insert(p.who, QString::fromLatin1(p.email));
        }
        auto tree = m_store->adminRealtimeDatabase();
        await(tree->update(seedTree()));
        for (const SeedDocument &d : seedDocuments())
            await(m_store->adminDocumentDatabase()->doc(QString::fromLatin1(d.path)).set(d.data, false));
        const QString disabled = uidOf(Who::Disabled);
        await(m_store->run<qv::Unit>([disabled](qv::cloud::embedded::StoreContext &ctx) {
            qv::cloud::embedded::authstore::disableUser(ctx.db(), disabled, 1);
            return qv::Unit{};
        }));
    }

    ~EmbeddedAccessWorld()
    {
        m_store.reset();
        qv::InstallationSettings settings = qv::InstallationSettings::instance();
        settings.standardModelEditors.clear();
        qv::InstallationSettings::setInstance(settings);
    }

    qv::cloud::embedded::IdentitySource identity(Who w) const
    {
        if (w == Who::SignedOut)
            return [] { return qv::cloud::embedded::Identity{}; };
        const auto who = qv::cloud::embedded::Identity::user(uidOf(w), m_emails.value(w));
        return [who] { return who; };
    }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime(Who w) { return m_store->realtimeDatabase(identity(w)); }
    std::shared_ptr<qv::cloud::DocumentDatabase> documents(Who w) { return m_store->documentDatabase(identity(w)); }
    const std::shared_ptr<qv::cloud::embedded::EmbeddedStore> &store() const { return m_store; }
    QString storePath() const { return m_dir.filePath(QStringLiteral("store.sqlite")); }

    // Everything the store holds, read with the administrator's access: the tree, and the
    // documents of every collection the cases name.
    QString fingerprint()
    {
        QStringList out{QString::fromUtf8(qv::toJson(await(m_store->adminRealtimeDatabase()->ref(QString()).get()).value))};
        QStringList collections;
        for (const SeedDocument &d : seedDocuments())
            collections << QString::fromLatin1(d.path).section(QLatin1Char('/'), 0, -2);
        for (const Case &c : cases()) {
            if (c.op == Op::DocumentWrite || c.op == Op::DocumentDelete)
                collections << QString::fromLatin1(c.path).section(QLatin1Char('/'), 0, -2);
        }
        for (const BatchCase &c : batchCases()) {
            for (const BatchWrite &w : c.writes)
                collections << QString::fromLatin1(w.path).section(QLatin1Char('/'), 0, -2);
        }
        collections.removeDuplicates();
        collections.sort();
        for (const QString &coll : std::as_const(collections)) {
            for (const auto &doc : await(m_store->adminDocumentDatabase()->collection(coll).get()).docs)
                out << doc.path + QLatin1Char(' ') + QString::fromUtf8(qv::toJson(qv::Value(doc.data)));
        }
        return out.join(QLatin1Char('\n'));
    }

private:
    QTemporaryDir m_dir;
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> m_store;
    QHash<Who, QString> m_emails;
};

} // namespace qvtest::access
