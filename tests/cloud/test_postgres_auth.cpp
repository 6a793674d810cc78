// The user base on PostgreSQL as the server keeps it: the console's role reaches accounts, sessions,
// attempts, codes and mails only through the service's functions, and a transaction's identity is
// the session of the token it sets. What the service answers like the embedded one is in the
// contract (test_auth_contract.cpp).

#include "cloud/pg_server_login.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/postgres/pg_auth.h>
#include <qv/settings.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using qv::cloud::postgres::PgConnection;
using qv::cloud::postgres::PgContext;
using qv::cloud::postgres::PgParam;
using qv::cloud::postgres::PgStore;

namespace {

class PostgresAuth : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_backend = std::make_unique<qvtest::PostgresBackend>();
        ASSERT_TRUE(m_backend->documents());
        qvtest::enableServerLogin();
        m_owner.open(m_backend->connection());
        m_uid = qv::cloud::postgres::createAccount(m_owner, kEmail, kPassword, QStringLiteral("Ana"));
        m_owner.exec(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ($1, NULL, 4, 'b1')"),
                     {QStringLiteral("usr/%1/bid").arg(m_uid)});
        m_console.open(qvtest::consoleRoleConnection(*m_backend));
    }
    void TearDown() override
    {
        qv::cloud::CloudApp::deleteAllApps();
        qv::InstallationSettings::setInstance(qv::InstallationSettings());
        m_console.close();
        m_owner.close();
        m_backend.reset();
    }

    // A new session of Ana through the function the console calls.
    QString signIn()
    {
        const auto r = m_console.exec(QStringLiteral("SELECT outcome, token FROM qv.auth_sign_in($1, $2, 'app', NULL, 10, 0)"),
                                      {kEmail, kPassword});
        EXPECT_EQ(r.text(0, 0), "ok");
        return r.text(0, 1);
    }

    // What qv.session_uid() and qv.session_customer() give a transaction of the console's store
    // run in the session of the token.
    QStringList identity(const std::shared_ptr<PgStore> &store, const QString &token)
    {
        return qvtest::await(store->runInSession<QStringList>([token] { return token; }, [](PgContext &ctx) {
            const auto r = ctx.db().exec(QStringLiteral("SELECT qv.session_uid(), qv.session_customer()"));
            return QStringList{r.isNull(0, 0) ? QStringLiteral("null") : r.text(0, 0),
                               r.isNull(0, 1) ? QStringLiteral("null") : r.text(0, 1)};
        }));
    }

    static inline const QString kEmail = QStringLiteral("ana@example.com");
    static inline const QString kPassword = QStringLiteral("segredo-forte-1");
    std::unique_ptr<qvtest::PostgresBackend> m_backend;
    PgConnection m_owner;
    PgConnection m_console;
    QString m_uid;
};

// Whoever acts as the console role (as the store service's login does for a client) with a session reads no account, hash, session, attempt,
// code or mail, and calls none of the owner's functions.
TEST_F(PostgresAuth, TheConsoleRoleReadsNoneOfTheUserBase)
{
    signIn();
    m_owner.exec(QStringLiteral("SELECT qv.auth_send_password_reset($1)"), {kEmail});
    const QStringList refused{
        QStringLiteral("SELECT * FROM qv.auth_users"),
        QStringLiteral("SELECT * FROM qv.auth_sessions"),
        QStringLiteral("SELECT * FROM qv.auth_attempts"),
        QStringLiteral("SELECT * FROM qv.auth_action_codes"),
        QStringLiteral("SELECT * FROM qv.mail"),
        QStringLiteral("UPDATE qv.auth_users SET disabled_ms = 0"),
        QStringLiteral("DELETE FROM qv.mail"),
        QStringLiteral("SELECT qv.auth_create_user('x', 'x@example.com', 'segredo-1', '')"),
        QStringLiteral("SELECT qv.auth_disable_user('x')"),
        QStringLiteral("SELECT qv.auth_reset_password('code', 'segredo-2')"),
        QStringLiteral("SELECT qv.auth_set_display_name('x', 'y')"),
        QStringLiteral("SELECT qv.auth_password_hash('x')"),
    };
    for (const QString &sql : refused) {
        try {
            m_console.exec(sql);
            ADD_FAILURE() << "the console ran: " << sql.toStdString();
        } catch (const qv::Error &e) {
            EXPECT_EQ(e.code, "permission-denied") << sql.toStdString() << ": " << e.message.toStdString();
        }
    }
    // The rows are there, for the owner.
    EXPECT_EQ(m_owner.exec(QStringLiteral("SELECT count(*) FROM qv.auth_sessions")).text(0, 0), "1");
    EXPECT_EQ(m_owner.exec(QStringLiteral("SELECT count(*) FROM qv.mail")).text(0, 0), "1");
}

// The server keeps the token's hash and a bcrypt hash of the password, never either in clear.
TEST_F(PostgresAuth, OnlyHashesAreKept)
{
    const QString token = signIn();
    const auto users = m_owner.exec(QStringLiteral("SELECT password_hash FROM qv.auth_users"));
    EXPECT_TRUE(users.text(0, 0).startsWith(QLatin1String("$2a$10$"))) << users.text(0, 0).toStdString();
    const auto sessions = m_owner.exec(QStringLiteral("SELECT token_hash FROM qv.auth_sessions"));
    EXPECT_NE(sessions.text(0, 0), token);
    EXPECT_EQ(sessions.text(0, 0).size(), 64);
    EXPECT_EQ(m_owner.exec(QStringLiteral("SELECT count(*) FROM qv.auth_sessions WHERE token_hash LIKE '%' || $1 || '%'"),
                           {token})
                  .text(0, 0),
              "0");
}

// A transaction of a console's client is the session's user's: its uid and customer while the
// session lives, nobody without a token, after sign-out, or once the account is disabled.
TEST_F(PostgresAuth, ATransactionIsTheSessionsUser)
{
    auto store = PgStore::open(qvtest::serverConnection(*m_backend));
    qvtest::await(store->ready());
    const QString token = signIn();
    EXPECT_EQ(identity(store, token), (QStringList{m_uid, QStringLiteral("b1")}));
    EXPECT_EQ(identity(store, QString()), (QStringList{QStringLiteral("null"), QStringLiteral("null")}));
    EXPECT_EQ(identity(store, token + QStringLiteral("x")), (QStringList{QStringLiteral("null"), QStringLiteral("null")}));

    // The setting lasts for its transaction only: a later one of the same connection (as the role the
    // login serves, as each client transaction is) is nobody's.
    const QString after = qvtest::await(store->run<QString>([token](PgContext &ctx) {
        PgStore::inSessionTransaction(ctx, token, [] {});
        QString uid;
        PgStore::inClientRole(ctx, [&] {
            const auto r = ctx.db().exec(QStringLiteral("SELECT qv.session_uid()"));
            uid = r.isNull(0, 0) ? QStringLiteral("null") : r.text(0, 0);
        });
        return uid;
    }));
    EXPECT_EQ(after, "null");

    m_console.exec(QStringLiteral("SELECT qv.auth_sign_out(ARRAY[$1])"), {token});
    EXPECT_EQ(identity(store, token), (QStringList{QStringLiteral("null"), QStringLiteral("null")}));

    const QString second = signIn();
    EXPECT_EQ(identity(store, second).first(), m_uid);
    m_owner.exec(QStringLiteral("SELECT qv.auth_disable_user($1)"), {m_uid});
    EXPECT_EQ(identity(store, second), (QStringList{QStringLiteral("null"), QStringLiteral("null")}));
    store->close();
}

// A task's own transaction joins its session's transaction, never weaker than it asked for: one
// that needs a stronger isolation than the session's transaction is refused, not run weaker.
TEST_F(PostgresAuth, ATaskInASessionKeepsItsIsolation)
{
    auto store = PgStore::open(qvtest::serverConnection(*m_backend));
    qvtest::await(store->ready());
    const QString token = signIn();
    const auto isolationIn = [&](PgConnection::Isolation session) {
        return store->runInSession<QString>(
            [token] { return token; },
            [](PgContext &ctx) {
                QString level;
                ctx.db().transaction(
                    [&] {
                        level = ctx.db().exec(QStringLiteral("SELECT current_setting('transaction_isolation') || ' ' || "
                                                             "qv.session_uid()")).text(0, 0);
                    },
                    PgConnection::Isolation::Serializable);
                return level;
            },
            session);
    };
    EXPECT_EQ(qvtest::await(isolationIn(PgConnection::Isolation::Serializable)), QStringLiteral("serializable ") + m_uid);
    EXPECT_EQ(qvtest::awaitError(isolationIn(PgConnection::Isolation::ReadCommitted)).code, "internal");
    store->close();
}

// The limits the server keeps bind every console, whatever limits the console asks for; the
// provisioning tool sets them from the installation's settings.
TEST_F(PostgresAuth, TheServersLimitsBindEveryConsole)
{
    qv::cloud::AuthPolicy policy;
    policy.failedSignInLimit = 2;
    qv::cloud::postgres::writeAuthSettings(m_owner, policy, QStringLiteral("auth.example.com"), QString(),
                                           QStringLiteral("Frota"));
    const auto attempt = [&](const QString &password) {
        return m_console.exec(QStringLiteral("SELECT outcome FROM qv.auth_sign_in($1, $2, 'app', NULL, 1000, 0)"),
                              {kEmail, password})
            .text(0, 0);
    };
    EXPECT_EQ(attempt(QStringLiteral("errada")), "wrong-password");
    EXPECT_EQ(attempt(QStringLiteral("errada")), "wrong-password");
    EXPECT_EQ(attempt(kPassword), "too-many-requests");
    m_owner.exec(QStringLiteral("SELECT qv.auth_send_sign_in_link($1, NULL)"), {kEmail});
    const auto mail = m_owner.exec(QStringLiteral("SELECT sender, subject FROM qv.mail"));
    EXPECT_EQ(mail.text(0, 0), "noreply@auth.example.com");
    EXPECT_TRUE(mail.text(0, 1).startsWith(QLatin1String("Sign in to Frota requested at "))) << mail.text(0, 1).toStdString();
}

// A mail leaves the server's table only once its file is in the outbox: an outbox that cannot be
// written keeps every mail for the next delivery.
TEST_F(PostgresAuth, MailsLeaveTheServerOnlyIntoTheOutbox)
{
    m_owner.exec(QStringLiteral("SELECT qv.auth_send_password_reset($1)"), {kEmail});
    m_owner.exec(QStringLiteral("SELECT qv.auth_send_sign_in_link($1, 'https://auth.example.com/c')"), {kEmail});
    QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("outbox"));
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_THROW(qv::cloud::postgres::deliverMail(m_owner, blocked), qv::Error);
    EXPECT_EQ(m_owner.exec(QStringLiteral("SELECT count(*) FROM qv.mail")).text(0, 0), "2");

    const QString outbox = dir.filePath(QStringLiteral("mail"));
    EXPECT_EQ(qv::cloud::postgres::deliverMail(m_owner, outbox), 2);
    EXPECT_EQ(m_owner.exec(QStringLiteral("SELECT count(*) FROM qv.mail")).text(0, 0), "0");
    const QStringList files = QDir(outbox).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files.at(0).contains(QLatin1String("resetPassword")) || files.at(1).contains(QLatin1String("resetPassword")));
    EXPECT_EQ(qv::cloud::postgres::deliverMail(m_owner, outbox), 0);
}

// A session unused for longer than the server's lifetime names nobody, whatever the console asks.
TEST_F(PostgresAuth, AnExpiredSessionIsNobodys)
{
    auto store = PgStore::open(qvtest::serverConnection(*m_backend));
    qvtest::await(store->ready());
    const QString token = signIn();
    m_owner.exec(QStringLiteral("UPDATE qv.auth_sessions SET last_used_ms = last_used_ms - 2592000000 - 1000"));
    EXPECT_EQ(identity(store, token).first(), "null");
    // Asking for a longer lifetime does not revive it.
    const auto r = m_console.exec(QStringLiteral("SELECT count(*) FROM qv.auth_session_user($1, 'app', $2, 0)"),
                                  {token, PgParam(qint64(100LL * 365 * 24 * 60 * 60 * 1000))});
    EXPECT_EQ(r.text(0, 0), "0");
    store->close();
}

// The app's clients read in the session of its signed-in user, listeners included: the server's
// rules give them the user's customer and nothing else, and nothing once the user signs out.
TEST_F(PostgresAuth, AnAppsClientsReadAsItsSignedInUser)
{
    qvtest::await(m_backend->documents()->collection(QStringLiteral("customerData/b1/logData")).doc(QStringLiteral("n1")).set(
        qv::RecordMap{{"t", "b1's"}}, false));
    qvtest::await(m_backend->documents()->collection(QStringLiteral("customerData/b2/logData")).doc(QStringLiteral("n1")).set(
        qv::RecordMap{{"t", "b2's"}}, false));

    QTemporaryDir dir;
    qv::InstallationSettings settings;
    settings.storePath = dir.filePath(QStringLiteral("store.sqlite"));
    settings.storeUrl = qvtest::serverConnection(*m_backend);
    qv::InstallationSettings::setInstance(settings);
    auto app = qvtest::await(qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName, {}));
    auto docs = app->documentDatabase();
    const auto own = docs->collection(QStringLiteral("customerData/b1/logData"));
    const auto other = docs->collection(QStringLiteral("customerData/b2/logData"));
    EXPECT_EQ(qvtest::awaitError(own.get()).code, "permission-denied");
    EXPECT_EQ(qvtest::awaitError(app->realtimeDatabase()->ref("usr/" + m_uid + "/bid").get()).code, "permission-denied");

    qvtest::await(app->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    EXPECT_EQ(qvtest::await(own.get()).docs.size(), 1);
    EXPECT_EQ(qvtest::awaitError(other.get()).code, "permission-denied");
    EXPECT_EQ(qvtest::await(app->realtimeDatabase()->ref("usr/" + m_uid + "/bid").get()).value.toString(), "b1");

    QObject ctx;
    std::optional<int> listened;
    std::optional<qv::Error> ended;
    auto sub = own.snapshots(&ctx, [&](const qv::cloud::QuerySnapshot &s) { listened = int(s.docs.size()); },
                             [&](const qv::Error &e) { ended = e; });
    std::optional<qv::Value> bid;
    std::optional<qv::Error> treeEnded;
    auto treeSub = app->realtimeDatabase()->ref("usr/" + m_uid + "/bid").onValue(
        &ctx, [&](const qv::cloud::DataSnapshot &s) { bid = s.value; }, [&](const qv::Error &e) { treeEnded = e; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return listened == 1 && bid.has_value(); }));
    EXPECT_EQ(bid->toString(), "b1");

    qvtest::await(app->auth()->signOut());
    ASSERT_TRUE(qvtest::waitUntil([&] { return ended.has_value() && treeEnded.has_value(); }));
    EXPECT_EQ(ended->code, "permission-denied");
    EXPECT_EQ(treeEnded->code, "permission-denied");
    EXPECT_EQ(qvtest::awaitError(own.get()).code, "permission-denied");
    sub.cancel();
    treeSub.cancel();
}

// The login's password may stand in the settings beside a URL that gives none; a URL that gives one
// keeps it.
TEST_F(PostgresAuth, TheLoginsPasswordComesFromTheSettingsWhereTheUrlHasNone)
{
    const QString withPassword = qvtest::serverConnection(*m_backend);
    const QString withoutPassword =
        QString(withPassword).remove(QStringLiteral(" password=") + qvtest::kServerTestPassword);
    ASSERT_NE(withoutPassword, withPassword);
    struct Case
    {
        QString url;
        QString password;
        bool opens;
    };
    const QList<Case> cases{{withoutPassword, qvtest::kServerTestPassword, true},
                            {withoutPassword, QStringLiteral("it's \\ wrong"), false},
                            {withPassword, QStringLiteral("ignored"), true}};
    QTemporaryDir dir;
    for (const Case &c : cases) {
        qv::InstallationSettings settings;
        settings.storePath = dir.filePath(QStringLiteral("store.sqlite"));
        settings.storeUrl = c.url;
        settings.storePassword = c.password;
        qv::InstallationSettings::setInstance(settings);
        const auto started = qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName, {});
        if (c.opens)
            EXPECT_TRUE(qvtest::await(started)) << c.password.toStdString();
        else
            EXPECT_EQ(qvtest::awaitError(started).code, "permission-denied") << c.password.toStdString();
        qv::cloud::CloudApp::deleteAllApps();
    }
}

struct Unusable
{
    const char *name;
    // The store's URL, from the test database's console connection.
    std::function<QString(const QString &console)> url;
    // Done to the database first, as its owner.
    const char *prepare;
    const char *code;
    const char *says; // part of the Portuguese message
};

class UnusableStores : public PostgresAuth, public ::testing::WithParamInterface<Unusable>
{
};

// A store the console cannot use stops the app with a message in Portuguese, and nothing is
// written: no session file, no row.
TEST_P(UnusableStores, StopTheAppInPortugueseWritingNothing)
{
    if (*GetParam().prepare)
        m_owner.exec(QString::fromLatin1(GetParam().prepare));
    const QString before = m_owner.exec(QStringLiteral("SELECT string_agg(key || '=' || value, ',' ORDER BY key) FROM qv.meta")).text(0, 0);
    QTemporaryDir dir;
    qv::InstallationSettings settings;
    settings.storePath = dir.filePath(QStringLiteral("store.sqlite"));
    settings.storeUrl = GetParam().url(qvtest::serverConnection(*m_backend));
    qv::InstallationSettings::setInstance(settings);
    const qv::Error e = qvtest::awaitError(qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName, {}));
    EXPECT_EQ(e.code, GetParam().code);
    EXPECT_TRUE(e.message.startsWith(QStringLiteral("Não foi possível abrir o armazenamento compartilhado"))) << e.message.toStdString();
    EXPECT_TRUE(e.message.contains(QString::fromUtf8(GetParam().says))) << e.message.toStdString();
    EXPECT_FALSE(qv::cloud::CloudApp::app(qv::cloud::kWindowsAppName));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_EQ(m_owner.exec(QStringLiteral("SELECT string_agg(key || '=' || value, ',' ORDER BY key) FROM qv.meta")).text(0, 0), before);
    EXPECT_EQ(m_owner.exec(QStringLiteral("SELECT count(*) FROM qv.auth_sessions")).text(0, 0), "0");
    qv::InstallationSettings::setInstance(qv::InstallationSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableStores,
    ::testing::Values(
        Unusable{"unreadable_url", [](const QString &) { return QStringLiteral("postgresql://[::1"); }, "",
                 "invalid-argument", "não pode ser lido"},
        Unusable{"unreachable_host",
                 [](const QString &c) {
                     return c + QStringLiteral(" host=/nonexistent-socket-folder");
                 },
                 "", "unavailable", "não pode ser alcançado"},
        Unusable{"wrong_password",
                 [](const QString &c) {
                     return QString(c).replace(qvtest::kServerTestPassword, QStringLiteral("wrong-one"));
                 },
                 "", "permission-denied", "recusou as credenciais"},
        Unusable{"no_such_database", [](const QString &c) { return c + QStringLiteral(" dbname=no_such_store"); }, "",
                 "not-found", "não existe"},
        Unusable{"newer_schema", [](const QString &c) { return c; },
                 "UPDATE qv.meta SET value = '999' WHERE key = 'schema_version'", "failed-precondition",
                 "versão mais nova"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
