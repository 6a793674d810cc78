// The user registry's requests take effect in the store: invitations become pending entries, a
// profile change reaches the account entry the rules read, a removal disables the account and ends
// its sessions in every process, a withdrawal closes the invitation. Where another process matters,
// the request is written by this test program again, running only the disabled writer case below.

#include "cloud/auth_fixture.h"
#include "cloud/user_registry_writes.h"

#include <qv/cloud/embedded/provisioning.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/failure_reasons.h>
#include <qv/json.h>

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

using qv::RecordMap;
using qv::Value;
using qv::cloud::embedded::EmbeddedStore;
using qv::cloud::embedded::Identity;
namespace provisioning = qv::cloud::embedded::provisioning;
using qvtest::invitationUpdate;
using qvtest::profileUpdate;

namespace {

const char *kStoreVariable = "QUORVANE_TEST_REQUEST_STORE";
const char *kWriterVariable = "QUORVANE_TEST_REQUEST_WRITER";
const char *kUpdateVariable = "QUORVANE_TEST_REQUEST_UPDATE";

QString json(const Value &v)
{
    return QString::fromUtf8(qv::toJson(v));
}

struct Outcome
{
    bool written = false;
    QString code;
    QString message;
};

class UserService : public CloudAppsTest
{
protected:
    void SetUp() override
    {
        CloudAppsTest::SetUp();
        qvtest::await(provisioning::createCustomer(*m_store, QStringLiteral("b2")));
        m_bia = addUser("bia@example.com", "b1", "Bia", 0);
        m_rui = addUser("rui@example.com", "b1", "Rui", 1);
        m_caio = addUser("caio@example.com", "b2", "Caio", 0);
        m_app = qv::cloud::CloudApp::app(qv::cloud::kWindowsAppName);
    }

    QString addUser(const QString &email, const QString &customer, const QString &name, qint64 type)
    {
        return qvtest::await(provisioning::createUser(*m_store, {email, kPassword, customer, name, type, "0;Obras"}));
    }

    // The tree as a user of this process reaches it, whoever is signed in on the apps.
    std::shared_ptr<qv::cloud::RealtimeDatabase> as(const QString &uid)
    {
        return m_store->realtimeDatabase([uid] { return Identity::user(uid, QString()); });
    }

    // The update written by another process (its own connection to the file) as that user.
    Outcome writeElsewhere(const QString &writerUid, const RecordMap &update)
    {
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kStoreVariable), m_store->path());
        env.insert(QString::fromLatin1(kWriterVariable), writerUid);
        env.insert(QString::fromLatin1(kUpdateVariable), json(Value(update)));
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_also_run_disabled_tests"),
                      QStringLiteral("--gtest_filter=RequestWriter.DISABLED_Writes")});
        EXPECT_TRUE(writer.waitForFinished(60000));
        const QString out = QString::fromUtf8(writer.readAllStandardOutput());
        EXPECT_EQ(writer.exitCode(), 0) << out.toStdString();
        for (const QString &line : out.split(QLatin1Char('\n'))) {
            if (line == QLatin1String("REQUEST written"))
                return Outcome{true, {}, {}};
            if (line.startsWith(QLatin1String("REQUEST refused ")))
                return Outcome{false, line.section(QLatin1Char(' '), 2, 2), line.section(QLatin1Char(' '), 3)};
        }
        ADD_FAILURE() << "the writer said nothing: " << out.toStdString();
        return {};
    }

    bool disabled(const QString &uid)
    {
        for (const auto &u : qvtest::await(provisioning::listUsers(*m_store)))
            if (u.uid == uid)
                return u.disabled;
        ADD_FAILURE() << "no account " << uid.toStdString();
        return false;
    }

    std::shared_ptr<qv::cloud::CloudApp> m_app;
    QString m_bia;
    QString m_rui;
    QString m_caio;
};

TEST_F(UserService, AnInvitationListsItsPendingUserUntilItIsWithdrawn)
{
    QObject ctx;
    QList<Value> pending;
    auto sub = as(m_uid)->ref("customer/b1/newUser").onValue(&ctx, [&](const auto &s) { pending << s.value; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return pending.size() == 1; }));

    ASSERT_TRUE(writeElsewhere(m_uid, invitationUpdate("-Ninv1", "lia@example.com", "Lia")).written);
    ASSERT_TRUE(qvtest::waitUntil([&] { return pending.last().isMap(); }));
    EXPECT_EQ(json(pending.last()),
              R"({"-Ninv1":{"active":true,"email":"lia@example.com","name":"Lia","status":0,"type":1,"usrGp":"0;Obras"}})");

    // The edited pending user's request is written again: the entry follows it.
    qvtest::await(as(m_uid)->update(invitationUpdate("-Ninv1", "lia@example.com", "Lia Souza")));
    EXPECT_EQ(adminRead("customer/b1/newUser/-Ninv1/name").toString(), "Lia Souza");

    // Withdrawn from another process: the row leaves the list and the link is refused.
    ASSERT_TRUE(writeElsewhere(m_uid, RecordMap{{"customer/b1/delNewUser/-Ninv1", false}}).written);
    ASSERT_TRUE(qvtest::waitUntil([&] { return std::as_const(pending).last()["-Ninv1"]["active"] == Value(false); }));
    EXPECT_EQ(adminRead("customer/b1/newUserSet/-Ninv1/active"), Value(false));
    EXPECT_TRUE(adminRead("customer/b1/delNewUser").isNull());
    const qv::Error refused = qvtest::awaitError(provisioning::acceptInvitation(
        *m_store, "https://auth.example.com/auth-confirmar.html?email=lia%40example.com&userTemp=-Ninv1",
        "senha-da-lia"));
    EXPECT_TRUE(refused.message.contains("already been accepted or withdrawn")) << refused.message.toStdString();
    sub.cancel();
}

// Bia, an administrator signed in on this process's console, is demoted from another process and
// promoted back.
TEST_F(UserService, ADemotionTakesTheAdministrativeWritesAndListenersAPromotionGivesThemBack)
{
    qvtest::await(m_app->auth()->signInWithEmailAndPassword("bia@example.com", kPassword));
    auto tree = m_app->realtimeDatabase();
    qvtest::await(tree->ref("customer/b1/family/k1/active").set(true));
    // An equipment of the registry, whose reading an operational user may write.
    qvtest::await(tree->ref("customer/b1/equipament/e1/control").set("E-1"));
    QObject ctx;
    QList<Value> pending, info;
    std::optional<qv::Error> pendingError, infoError;
    auto s1 = tree->ref("customer/b1/newUser").onValue(
        &ctx, [&](const auto &s) { pending << s.value; }, [&](const qv::Error &e) { pendingError = e; });
    auto s2 = tree->ref("customer/b1/info").onValue(
        &ctx, [&](const auto &s) { info << s.value; }, [&](const qv::Error &e) { infoError = e; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return pending.size() == 1 && info.size() == 1; }));

    ASSERT_TRUE(writeElsewhere(m_uid, profileUpdate(m_bia, "Bia", 1, "0;Obras")).written);
    ASSERT_TRUE(qvtest::waitUntil([&] { return pendingError.has_value(); }));
    EXPECT_EQ(pendingError->code, "permission-denied");
    EXPECT_EQ(adminRead("usr/" + m_bia + "/type"), Value(1));
    EXPECT_EQ(qvtest::awaitError(tree->ref("customer/b1/family/k2/active").set(true)).code, "permission-denied");
    // What every user of the customer may do stays open to her.
    qvtest::await(tree->ref("customer/b1/equipament/e1/hourmLast").set(12.5));
    // Fixed on purpose: no error may come within this time.
    qvtest::pump(400);
    EXPECT_FALSE(infoError.has_value());

    ASSERT_TRUE(writeElsewhere(m_uid, profileUpdate(m_bia, "Bia", 0, "0;Obras")).written);
    EXPECT_EQ(adminRead("usr/" + m_bia + "/type"), Value(0));
    qvtest::await(tree->ref("customer/b1/family/k2/active").set(true));
    s1.cancel();
    s2.cancel();
}

// Listeners of the process that made the change end too, not only those of other processes.
TEST_F(UserService, ADemotionInThisProcessEndsTheDemotedUsersListenersHere)
{
    QObject ctx;
    int values = 0;
    std::optional<qv::Error> error;
    auto sub = as(m_bia)->ref("customer/b1/newUserSet").onValue(
        &ctx, [&](const auto &) { ++values; }, [&](const qv::Error &e) { error = e; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return values == 1; }));
    qvtest::await(as(m_uid)->update(profileUpdate(m_bia, "Bia", 1, "0;Obras")));
    // A commit of this process does not reach the polling of other processes' commits: the write itself re-checks.
    ASSERT_TRUE(qvtest::waitUntil([&] { return error.has_value(); }));
    EXPECT_EQ(error->code, "permission-denied");
    sub.cancel();
}

TEST_F(UserService, ARemovedUserIsSignedOutEverywhereAndRefusedAtSignIn)
{
    qvtest::await(m_app->auth()->signInWithEmailAndPassword("bia@example.com", kPassword));
    auto tree = m_app->realtimeDatabase();
    QObject ctx;
    int values = 0;
    std::optional<qv::Error> error;
    std::optional<std::optional<qv::cloud::AuthUser>> state;
    auto sub = tree->ref("customer/b1/info").onValue(
        &ctx, [&](const auto &) { ++values; }, [&](const qv::Error &e) { error = e; });
    auto states = m_app->auth()->authStateChanges(&ctx, [&](const auto &user) { state = user; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return values == 1 && state && state->has_value(); }));
    const Value record = adminRead("customer/b1/user/" + m_bia);

    ASSERT_TRUE(writeElsewhere(m_uid, RecordMap{{"customer/b1/delUser/" + m_bia, record}}).written);
    // The other process's commit is seen within the polling interval; a second is plenty.
    ASSERT_TRUE(qvtest::waitUntil([&] { return error.has_value() && state && !state->has_value(); }));
    EXPECT_EQ(error->code, "permission-denied");
    EXPECT_FALSE(m_app->auth()->currentUser().has_value());

    const qv::Error signIn = qvtest::awaitError(m_app->auth()->signInWithEmailAndPassword("bia@example.com", kPassword));
    EXPECT_EQ(signIn.code, "user-disabled");
    EXPECT_TRUE(disabled(m_bia));
    EXPECT_EQ(adminRead("customer/b1/user/" + m_bia + "/active"), Value(false));
    EXPECT_TRUE(adminRead("customer/b1/delUser").isNull());
    // An identity that still names the account reaches nothing, its own entry included.
    EXPECT_EQ(qvtest::awaitError(as(m_bia)->ref("customer/b1/info").get()).code, "permission-denied");
    EXPECT_EQ(qvtest::awaitError(as(m_bia)->ref("usr/" + m_bia).get()).code, "permission-denied");
    // The others keep working.
    qvtest::await(m_app->auth()->signInWithEmailAndPassword("rui@example.com", kPassword));
    EXPECT_FALSE(disabled(m_rui));
    sub.cancel();
    states.cancel();
}

// A store written by a build that knew no disabled accounts is brought up to date when opened; a
// store of a newer build is refused with a message that says why.
TEST_F(UserService, TheStoreVersionFollowsTheDisabledState)
{
    const QString path = m_store->path();
    const auto raw = [&](const QString &sql) {
        qv::cloud::embedded::SqliteDb db;
        db.open(path);
        db.exec(sql);
        db.close();
    };
    qv::cloud::CloudApp::deleteAllApps();
    m_app.reset();
    m_store.reset();
    raw("ALTER TABLE auth_users DROP COLUMN disabled_ms; PRAGMA user_version = 2");
    m_store = EmbeddedStore::open(path);
    qvtest::await(m_store->ready());
    qvtest::await(as(m_uid)->update(RecordMap{{"customer/b1/delUser/" + m_bia, RecordMap{{"name", "Bia"}}}}));
    EXPECT_TRUE(disabled(m_bia));
    m_store.reset();

    raw("PRAGMA user_version = 99");
    auto newer = EmbeddedStore::open(path);
    const qv::Error e = qvtest::awaitError(newer->ready());
    EXPECT_TRUE(e.message.contains("made by a newer version of this program")) << e.message.toStdString();
    EXPECT_TRUE(e.message.contains("Update the program")) << e.message.toStdString();
}

TEST(RequestWriter, DISABLED_Writes)
{
    const QString path = qEnvironmentVariable(kStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by UserService only";
    auto store = EmbeddedStore::open(path);
    qvtest::await(store->ready());
    const QString writer = qEnvironmentVariable(kWriterVariable);
    const std::optional<Value> update = qv::fromJson(qEnvironmentVariable(kUpdateVariable).toUtf8());
    ASSERT_TRUE(update && update->isMap());
    const qv::VoidFuture done =
        store->realtimeDatabase([writer] { return Identity::user(writer, QString()); })->update(update->toMap());
    ASSERT_TRUE(done.waitForFinished(20000));
    if (done.hasError())
        std::printf("REQUEST refused %s %s\n", qPrintable(done.error().code), qPrintable(done.error().message));
    else
        std::printf("REQUEST written\n");
    std::fflush(stdout);
}

} // namespace
