// The user registry's requests take effect in the store: invitations become pending entries, a
// profile change reaches the account entry the rules read, a removal disables the account and ends
// its sessions in every process, a withdrawal closes the invitation. Where another process matters,
// the request is written by this test program again, running only the disabled writer case below.

#include "cloud/auth_fixture.h"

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
namespace reasons = qv::cloud::reasons;

namespace {

const char *kStoreVariable = "QUORVANE_TEST_REQUEST_STORE";
const char *kWriterVariable = "QUORVANE_TEST_REQUEST_WRITER";
const char *kUpdateVariable = "QUORVANE_TEST_REQUEST_UPDATE";

QString json(const Value &v)
{
    return QString::fromUtf8(qv::toJson(v));
}

// What the user registry writes when a confirmed user is saved (name, type and sector, with the
// mirrors of name and sector).
RecordMap profileUpdate(const QString &key, const QString &name, qint64 type, const QString &sector)
{
    const QString base = QStringLiteral("customer/b1/");
    return RecordMap{{base + "user/" + key + "/name", name},   {base + "userName/" + key + "/name", name},
                     {base + "user/" + key + "/type", type},   {base + "user/" + key + "/usrGp", sector},
                     {base + "userGp/" + key + "/usrGp", sector}};
}

RecordMap invitationUpdate(const QString &key, const QString &email, const QString &name)
{
    const QString base = QStringLiteral("customer/b1/newUserSet/") + key + "/";
    return RecordMap{{base + "active", true}, {base + "email", email}, {base + "status", 0},
                     {base + "name", name},   {base + "type", 1},      {base + "usrGp", "0;Obras"}};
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

TEST_F(UserService, AnAdministratorEditsTheirOwnNameAndSector)
{
    qvtest::await(as(m_uid)->update(profileUpdate(m_uid, "Ana Lima", 0, "1;Campo")));
    EXPECT_EQ(adminRead("usr/" + m_uid + "/usrGp").toString(), "1;Campo");
    EXPECT_EQ(adminRead("usr/" + m_uid + "/type"), Value(0));
    for (const auto &u : qvtest::await(provisioning::listUsers(*m_store)))
        if (u.uid == m_uid)
            EXPECT_EQ(u.name, "Ana Lima");
    // The account fields stay the service's: written by the user directly they are still refused.
    EXPECT_EQ(qvtest::awaitError(as(m_uid)->update(RecordMap{{"usr/" + m_uid + "/usrGp", "2;X"}})).code,
              "permission-denied");
}

struct Refusal
{
    const char *name;
    // Who writes (0 Ana, administrator of b1; 1 Rui, operational user of b1) and what.
    int writer;
    std::function<RecordMap(const QString &ana, const QString &bia, const QString &caio)> update;
    const char *code;
    const char *says;
    // What tells the refusal apart from others of its code, where something does.
    QString reason = {};
};

class RefusedRequests : public UserService, public ::testing::WithParamInterface<Refusal>
{
protected:
    void SetUp() override
    {
        UserService::SetUp();
        // Leo's account was removed: its address stays his.
        const QString leo = addUser("leo@example.com", "b1", "Leo", 1);
        qvtest::await(as(m_uid)->update(RecordMap{{"customer/b1/delUser/" + leo, RecordMap{{"name", "Leo"}}}}));
        ASSERT_TRUE(disabled(leo));
    }
};

TEST_P(RefusedRequests, ChangeNothing)
{
    const QString before = json(adminRead(""));
    const Refusal &r = GetParam();
    const qv::Error e = qvtest::awaitError(as(r.writer == 0 ? m_uid : m_rui)->update(r.update(m_uid, m_bia, m_caio)));
    EXPECT_EQ(e.code, QString::fromLatin1(r.code)) << e.message.toStdString();
    EXPECT_EQ(e.reason, r.reason) << e.message.toStdString();
    EXPECT_TRUE(e.message.contains(QString::fromLatin1(r.says))) << e.message.toStdString();
    EXPECT_EQ(json(adminRead("")), before);
    for (const QString &uid : {m_uid, m_bia, m_caio})
        EXPECT_FALSE(disabled(uid));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRequests,
    ::testing::Values(
        Refusal{"another_customers_account_type", 0,
                [](auto &, auto &, auto &caio) { return profileUpdate(caio, "Caio", 1, "0;Obras"); },
                "permission-denied", "permission"},
        Refusal{"another_customers_account_removal", 0,
                [](auto &, auto &, auto &caio) {
                    return RecordMap{{"customer/b1/delUser/" + caio, RecordMap{{"name", "Caio"}}}};
                },
                "permission-denied", "permission"},
        Refusal{"unknown_account_removal", 0,
                [](auto &, auto &, auto &) { return RecordMap{{"customer/b1/delUser/nobody", RecordMap{{"name", "X"}}}}; },
                "permission-denied", "permission"},
        Refusal{"unknown_invitation_withdrawal", 0,
                [](auto &, auto &, auto &) { return RecordMap{{"customer/b1/delNewUser/-Nnone", false}}; },
                "permission-denied", "permission"},
        Refusal{"removal_by_an_operational_user", 1,
                [](auto &, auto &bia, auto &) { return RecordMap{{"customer/b1/delUser/" + bia, RecordMap{{"name", "Bia"}}}}; },
                "permission-denied", "permission"},
        Refusal{"own_type", 0, [](auto &ana, auto &, auto &) { return profileUpdate(ana, "Ana", 1, "0;Obras"); },
                "failed-precondition", "cannot change their own profile", reasons::kOwnProfile},
        Refusal{"own_removal", 0,
                [](auto &ana, auto &, auto &) { return RecordMap{{"customer/b1/delUser/" + ana, RecordMap{{"name", "Ana"}}}}; },
                "failed-precondition", "cannot remove their own account", reasons::kOwnRemoval},
        // The address as the authentication service compares it: blanks around it and the case of
        // its letters do not make it another.
        Refusal{"invitation_of_a_removed_address", 0,
                [](auto &, auto &, auto &) { return invitationUpdate("-Nleo", " Leo@EXAMPLE.com ", "Leo"); },
                "failed-precondition", "address of a disabled account", reasons::kRemovedAddress},
        Refusal{"removed_address_in_an_invitation_written_whole", 0,
                [](auto &, auto &, auto &) {
                    return RecordMap{{"customer/b1/newUserSet",
                                      RecordMap{{"-Nleo", RecordMap{{"active", true}, {"email", "leo@example.com"},
                                                                    {"status", 0}, {"name", "Leo"}, {"type", 1},
                                                                    {"usrGp", "0;Obras"}}}}}};
                },
                "failed-precondition", "address of a disabled account", reasons::kRemovedAddress},
        Refusal{"invalid_type", 0, [](auto &, auto &bia, auto &) { return profileUpdate(bia, "Bia", 7, "0;Obras"); },
                "invalid-argument", "is 1 (Operacional) or 0 (Administrativo)"},
        Refusal{"valid_invitation_beside_a_refused_removal", 0,
                [](auto &, auto &, auto &caio) {
                    RecordMap u = invitationUpdate("-Nhalf", "lia@example.com", "Lia");
                    u.insert("customer/b1/delUser/" + caio, RecordMap{{"name", "Caio"}});
                    return u;
                },
                "permission-denied", "permission"}),
    [](const auto &info) { return std::string(info.param.name); });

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
