#pragma once

// The user base of either back end, fresh for each test, with one customer "b1" and what the
// authentication contract needs done with the owner's access: accounts made by the provisioning
// tool, reset links used, sessions ended by another connection, time passing, mails delivered.
// The apps themselves are the installation's (CloudApp::initializeApp with the settings of
// configure()), so the contract runs through the same code the console does.
// Through the store service (Remote: on the embedded file; RemotePostgres: on the database, with the
// service's login), the service runs in the test's process (served_here.h) with the policy the
// test gives, so that it shares the test's clock and writes its mails to the same outbox; what
// needs the owner's access is done on the store beside it, as for the direct back ends.

#include "cloud/pg_server_login.h"
#ifdef QV_SERVER_BIN
#include "cloud/served_here.h"
#endif

#include <qv/clock.h>
#include <qv/cloud/embedded/auth_store.h>
#include <qv/cloud/embedded/embedded_auth.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/provisioning.h>
#include <qv/cloud/postgres/pg_auth.h>
#include <qv/settings.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace qvtest {

class AuthBackend
{
public:
    static constexpr qint64 kStart = 1760000000000; // the embedded store's fixed clock; time moves from it

    // `policy`: the installation's sign-in policy (failed sign-in limits, session lifetime), which
    // the apps take from the installation settings and the store service from its own.
    explicit AuthBackend(Backend backend, const std::function<void(qv::InstallationSettings &)> &policy = {})
        : m_backend(backend)
    {
        m_dir.emplace();
        QDir().mkpath(QFileInfo(storePath()).absolutePath());
        if (backend == Backend::Embedded || backend == Backend::Remote) {
            qv::Clock::setFixedNow(kStart);
            m_store = qv::cloud::embedded::EmbeddedStore::open(storePath());
            await(qv::cloud::embedded::provisioning::createCustomer(*m_store, QStringLiteral("b1")));
        } else {
            m_pg = std::make_unique<PostgresBackend>();
            enableServerLogin();
            m_owner.open(m_pg->connection());
            // What the mails' links name, as the embedded apps take it from their options.
            qv::cloud::postgres::writeAuthSettings(m_owner, qv::cloud::AuthPolicy(), QStringLiteral("auth.example.com"),
                                                   QStringLiteral("k"), QStringLiteral("quorvane-test"));
        }
        if (!throughService(backend))
            return;
        QDir().mkpath(QFileInfo(clientPath()).absolutePath());
#ifdef QV_SERVER_BIN
        qv::InstallationSettings s;
        if (m_pg)
            s.storeUrl = serverConnection(*m_pg);
        else
            s.storePath = storePath();
        s.outboxPath = outbox();
        s.defaultOptions = qv::RecordMap{{"projectId", "quorvane-test"}, {"apiKey", "k"}, {"authDomain", "auth.example.com"}};
        if (policy)
            policy(s);
        m_service = std::make_unique<ServedHere>(s);
#else
        Q_UNUSED(policy);
        ADD_FAILURE() << "this test program was built without the store service";
#endif
    }

    ~AuthBackend()
    {
#ifdef QV_SERVER_BIN
        m_service.reset();
#endif
        m_store.reset();
        m_owner.close();
        m_pg.reset();
        qv::Clock::reset();
    }

    Backend backend() const { return m_backend; }

    // The installation settings of apps on this store: on PostgreSQL, the store service's login,
    // whose every client transaction becomes the console role (no client role logs in).
    void configure(qv::InstallationSettings &s) const
    {
        s.outboxPath = outbox();
#ifdef QV_SERVER_BIN
        if (m_service) {
            s.storePath = clientPath();
            s.storeUrl = m_service->url();
            s.storeCaPath = m_service->caFile();
            return;
        }
#endif
        s.storePath = storePath();
        if (m_pg)
            s.storeUrl = serverConnection(*m_pg);
    }

    // A new account of the customer (b1 unless named), as the provisioning tool makes it; its uid.
    QString createUser(const QString &email, const QString &password, const QString &name, qint64 type = 0,
                       const QString &customer = QStringLiteral("b1"))
    {
        if (!m_pg) {
            if (customer != QLatin1String("b1"))
                valueOf(qv::cloud::embedded::provisioning::createCustomer(*m_store, customer));
            return valueOf(qv::cloud::embedded::provisioning::createUser(
                *m_store, {email, password, customer, name, type, QStringLiteral("0;Obras")}));
        }
        return createPgUser(m_owner, email, password, name, type, customer);
    }
    // The code of createUser's refusal; empty when the account was made.
    QString createUserRefusal(const QString &email, const QString &password)
    {
        try {
            createUser(email, password, QStringLiteral("Bia"), 1);
            return {};
        } catch (const qv::Error &e) {
            return e.code;
        }
    }

    // Sets a new password with a reset link, as the provisioning tool does; throws its refusal.
    void resetPassword(const QString &link, const QString &password)
    {
        if (!m_pg)
            valueOf(qv::cloud::embedded::provisioning::resetPassword(*m_store, link, password));
        else
            qv::cloud::postgres::resetPassword(m_owner, link, password);
    }
    QString resetRefusal(const QString &link, const QString &password)
    {
        try {
            resetPassword(link, password);
            return {};
        } catch (const qv::Error &e) {
            return e.code;
        }
    }

    // Disables the account, as a removal through the user registry does.
    void disableUser(const QString &uid)
    {
        if (m_pg) {
            m_owner.exec(QStringLiteral("SELECT qv.auth_disable_user($1)"), {uid});
            return;
        }
        await(m_store->run<qv::Unit>([uid](qv::cloud::embedded::StoreContext &c) {
            c.db().transaction([&] { qv::cloud::embedded::authstore::disableUser(c.db(), uid, qv::Clock::nowMs()); });
            c.sessionsChanged();
            return qv::Unit{};
        }));
    }

    qint64 sessionRows()
    {
        if (m_pg)
            return m_owner.exec(QStringLiteral("SELECT count(*) FROM qv.auth_sessions")).integer(0, 0);
        return await(m_store->run<qint64>([](qv::cloud::embedded::StoreContext &c) {
            auto st = c.db().prepare(QStringLiteral("SELECT count(*) FROM auth_sessions"));
            return st.step() ? st.intAt(0) : qint64(-1);
        }));
    }

    // The stored hashes of the sessions' tokens.
    QStringList sessionHashes()
    {
        QStringList out;
        if (m_pg) {
            const auto r = m_owner.exec(QStringLiteral("SELECT token_hash FROM qv.auth_sessions"));
            for (int i = 0; i < r.rows(); ++i)
                out << r.text(i, 0);
            return out;
        }
        return await(m_store->run<QStringList>([](qv::cloud::embedded::StoreContext &c) {
            QStringList hashes;
            auto st = c.db().prepare(QStringLiteral("SELECT token_hash FROM auth_sessions"));
            while (st.step())
                hashes << st.textAt(0);
            return hashes;
        }));
    }

    // Time passes for the user base: the embedded store's clock moves on; the server's stored times
    // move back by as much (its clock is the server's own).
    void age(qint64 ms)
    {
        if (!m_pg) {
            qv::Clock::setFixedNow(qv::Clock::nowMs() + ms);
            return;
        }
        m_owner.transaction([&] {
            m_owner.exec(QStringLiteral("UPDATE qv.auth_sessions SET created_ms = created_ms - $1, last_used_ms = last_used_ms - $1"),
                         {ms});
            m_owner.exec(QStringLiteral("UPDATE qv.auth_attempts SET at_ms = at_ms - $1"), {ms});
            m_owner.exec(QStringLiteral("UPDATE qv.auth_action_codes SET expires_ms = expires_ms - $1"), {ms});
        });
    }

    // The mails the service wrote, as files of the outbox (the server's are delivered there first).
    QStringList mails()
    {
        if (m_pg)
            qv::cloud::postgres::deliverMail(m_owner, outbox());
        return QDir(outbox()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    }

    QString storePath() const { return m_dir->filePath(QStringLiteral("data/store.sqlite")); }
    QString outbox() const { return m_dir->filePath(QStringLiteral("outbox")); }
    // Where the apps keep their sessions: beside their store, or, through the service, beside the
    // console's own path.
    QString sessionFolder() const
    {
        return qv::cloud::embedded::EmbeddedAuth::sessionFolder(throughService(m_backend) ? clientPath() : storePath());
    }
    // The console's own store path when it reaches the store through the service.
    QString clientPath() const { return m_dir->filePath(QStringLiteral("console/store.sqlite")); }
    // A document client with the administrator's (owner's) access.
    std::shared_ptr<qv::cloud::DocumentDatabase> adminDocuments() const
    {
        return m_pg ? m_pg->documents() : m_store->adminDocumentDatabase();
    }
    // A tree client with the administrator's (owner's) access.
    std::shared_ptr<qv::cloud::RealtimeDatabase> adminTree() const
    {
        return m_pg ? m_pg->realtime() : m_store->adminRealtimeDatabase();
    }
    // The PostgreSQL store's owner connection (none on the embedded store).
    qv::cloud::postgres::PgConnection &owner() { return m_owner; }
    const std::shared_ptr<qv::cloud::embedded::EmbeddedStore> &embeddedStore() const { return m_store; }

private:
    // The future's value, or its error thrown, as the PostgreSQL functions answer.
    template<class T>
    static T valueOf(const qv::Future<T> &future)
    {
        if (!future.waitForFinished(20000))
            throw qv::Error::of(QStringLiteral("no answer"), QStringLiteral("deadline-exceeded"));
        if (future.hasError())
            throw future.error();
        return future.value();
    }

    Backend m_backend;
    std::optional<QTemporaryDir> m_dir;
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> m_store;
    std::unique_ptr<PostgresBackend> m_pg;
    qv::cloud::postgres::PgConnection m_owner;
#ifdef QV_SERVER_BIN
    std::unique_ptr<ServedHere> m_service;
#endif
};

} // namespace qvtest
