// The user registry's requests take effect in the same transaction that writes them, on both back
// ends: invitations become pending entries, a profile change reaches the account entry the rules
// read, a removal disables the account and ends its sessions, a withdrawal closes the invitation;
// and a request that may not act refuses the whole write. Each test has a store of its own (the
// people of access_cases.h; the disabled account's address stays that account's). Through the store
// service (on either store, in the test's process: served_here.h), each person's client holds a
// session the service made for them.

#include "cloud/access_world.h"
#include "cloud/served_here.h"
#include "cloud/user_registry_writes.h"

#include <qv/cloud/remote/remote_connection.h>
#include <qv/cloud/remote/remote_databases.h>

#include <qv/cloud/failure_reasons.h>

using qv::RecordMap;
using qv::Value;
using qvtest::Backend;
using namespace qvtest::access;
using qvtest::invitationUpdate;
using qvtest::profileUpdate;
namespace reasons = qv::cloud::reasons;

namespace {

// Values are compared as JSON text, so one comparison covers a whole entry, extra and lacking
// fields included, and a mismatch shows both sides in readable form.
QString json(const Value &v)
{
    return QString::fromUtf8(qv::toJson(v));
}

// What the cases ask of a back end. update() and reaches() act as a person and are subject to that
// person's rights; read(), disabled(), displayName() and fingerprint() look at the outcome with
// the owner's access, so a check does not depend on the rights under test.
class Service
{
public:
    virtual ~Service() = default;
    virtual QString uidOf(Who w) const = 0;
    // One multi-path update of the tree, as who; its error, if any.
    virtual std::optional<qv::Error> update(Who who, const RecordMap &pathsToValues) = 0;
    virtual Value read(const QString &path) = 0;
    virtual bool disabled(Who w) = 0;
    virtual QString displayName(Who w) = 0;
    // Whether who still reaches its customer's parameters.
    virtual bool reaches(Who w) = 0;
    // A text of the stored state. Two equal texts taken before and after a request show that the
    // request left that state as it was.
    virtual QString fingerprint() = 0;
};

// What both back ends do alike, through the console's clients of their world.
template<class World>
class ClientService : public Service
{
public:
    QString uidOf(Who w) const override { return m_world.uidOf(w); }
    std::optional<qv::Error> update(Who who, const RecordMap &pathsToValues) override
    {
        // A write still unfinished after 20 seconds is a test failure in its own right. A refusal
        // is not: it is handed back, because many cases expect one.
        const qv::VoidFuture f = tree(who)->update(pathsToValues);
        EXPECT_TRUE(f.waitForFinished(20000));
        return f.hasError() ? std::optional<qv::Error>(f.error()) : std::nullopt;
    }
    bool reaches(Who w) override
    {
        // The path is fixed to customer b1, so the answer means something only for b1's people.
        // Only an error counts as not reaching it; an empty value would still count as reached.
        const auto f = tree(w)->ref(QStringLiteral("customer/b1/info")).get();
        EXPECT_TRUE(f.waitForFinished(20000));
        return !f.hasError();
    }

protected:
    // The tree as who reaches it.
    virtual std::shared_ptr<qv::cloud::RealtimeDatabase> tree(Who w) { return m_world.realtime(w); }

    // Belongs to the base class, so in ServedService it exists before the server is started on its
    // store and outlives that server.
    World m_world;
};

class EmbeddedService : public ClientService<EmbeddedAccessWorld>
{
public:
    Value read(const QString &path) override
    {
        // Reads with administrator access, so entries that the case's people may not read can
        // still be checked.
        return qvtest::await(m_world.store()->adminRealtimeDatabase()->ref(path).get()).value;
    }
    bool disabled(Who w) override { return summary(w).disabled; }
    QString displayName(Who w) override { return summary(w).name; }
    // Covers the tree only. Whether an account is disabled comes from the account list instead,
    // which is why RefusedRequests asks for that separately.
    QString fingerprint() override { return json(read(QString())); }

private:
    qv::cloud::embedded::provisioning::UserSummary summary(Who w)
    {
        for (const auto &u : qvtest::await(qv::cloud::embedded::provisioning::listUsers(*m_world.store())))
            if (u.uid == uidOf(w))
                return u;
        // The empty summary returned below could pass for an enabled account without a name, so
        // the missing account is recorded as a failure here.
        ADD_FAILURE() << "no account " << whoName(w);
        return {};
    }
};

class PostgresService : public ClientService<PgAccessWorld>
{
public:
    Value read(const QString &path) override { return qvtest::await(m_world.ownerRealtime()->ref(path).get()).value; }
    bool disabled(Who w) override
    {
        // The comparison is made in SQL and arrives as text, where PostgreSQL writes a true
        // boolean as "t". Any non-zero disabled_ms counts as disabled.
        return m_world.owner()
                   .exec(QStringLiteral("SELECT disabled_ms <> 0 FROM qv.auth_users WHERE uid = $1"), {uidOf(w)})
                   .text(0, 0)
               == QLatin1String("t");
    }
    QString displayName(Who w) override
    {
        return m_world.owner()
            .exec(QStringLiteral("SELECT display_name FROM qv.auth_users WHERE uid = $1"), {uidOf(w)})
            .text(0, 0);
    }
    QString fingerprint() override { return m_world.fingerprint(); }
};

// The same store reached through the store service: each person's client holds the session the
// service's authority made for them; the owner's reads stay the direct store's.
template<class Direct>
class ServedService : public Direct
{
public:
    // The base class has already built its world, so the server opens the very store that the
    // direct reads look at. What a client writes through the service is thus checked without going
    // through the service again.
    ServedService()
    {
        qv::InstallationSettings s;
        // Only the branch for this Direct is instantiated, so neither world needs the other's way
        // of naming its store. The "this->" is required because m_world comes from a base that
        // depends on the template parameter.
        if constexpr (std::is_same_v<Direct, PostgresService>)
            s.storeUrl = this->m_world.roleConnection(QStringLiteral("server"));
        else
            s.storePath = this->m_world.storePath();
        s.outboxPath = m_outbox.path();
        m_server = std::make_unique<qvtest::ServedHere>(s);
        if (m_server->url().isEmpty())
            return;
        // The people whose requests the cases send.
        for (const Person &p : kPeople) {
            // A case that writes as, or calls reaches() for, someone else must add that person
            // here, or tree() will find no client for them.
            if (p.who != Who::AdminA && p.who != Who::OperatorA && p.who != Who::UserB)
                continue;
            // The session is made by calling the authority in this process; the client connected
            // below only presents the resulting token.
            const auto session = qvtest::await(
                m_server->store().authority().signIn(QString::fromLatin1(p.email), kPassword, QStringLiteral("test"), {}, {}));
            connect(p.who, session.token);
        }
    }
    // Clients go first, while the server they are connected to still runs, and the server goes
    // before the base class releases the world whose store it uses. Keep this order if members are
    // added.
    ~ServedService() override
    {
        m_clients.clear();
        m_server.reset();
    }

protected:
    // This override is what sends the inherited update() and reaches() through the service. The
    // owner's reads do not call tree(), so they stay on the direct store.
    std::shared_ptr<qv::cloud::RealtimeDatabase> tree(Who w) override
    {
        // A person without a client yields a default Client, whose tree is null.
        const auto c = m_clients.value(w);
        if (!c.tree)
            ADD_FAILURE() << "no client of " << whoName(w);
        return c.tree;
    }

private:
    struct Client
    {
        std::shared_ptr<qv::cloud::remote::RemoteConnection> connection;
        std::shared_ptr<qv::cloud::RealtimeDatabase> tree;
    };

    // The session is set before start(), so the first attempt can already use it, and that attempt
    // is awaited so that no case begins while its client is still connecting.
    void connect(Who w, const QString &token)
    {
        qv::cloud::remote::ConnectionOptions options;
        options.url = m_server->url();
        options.caFile = m_server->caFile();
        options.app = QStringLiteral("test");
        Client c;
        c.connection = qv::cloud::remote::RemoteConnection::open(options);
        // The token is captured by value: the callback is kept by the connection and may run after
        // this function's argument is gone.
        c.connection->setSession([token] { return token; }, {}, {});
        c.tree = std::make_shared<qv::cloud::remote::RemoteRealtimeDatabase>(c.connection);
        c.connection->start();
        qvtest::await(c.connection->firstAttempt());
        m_clients.insert(w, c);
    }

    // Declared before the server, and so destroyed after it, because the server is given this
    // directory's path.
    QTemporaryDir m_outbox;
    std::unique_ptr<qvtest::ServedHere> m_server;
    QHash<Who, Client> m_clients;
};

// Holds no test parameter itself, so that fixtures with different parameter types, a back end
// alone or a back end with a refusal, can share it. open() must run before s() or uid() is used.
class UserServiceTest : public ::testing::Test
{
protected:
    void open(Backend b)
    {
        switch (b) {
        case Backend::Embedded: m_service = std::make_unique<EmbeddedService>(); return;
        case Backend::Postgres: m_service = std::make_unique<PostgresService>(); return;
        case Backend::Remote: m_service = std::make_unique<ServedService<EmbeddedService>>(); return;
        case Backend::RemotePostgres: m_service = std::make_unique<ServedService<PostgresService>>(); return;
        }
    }
    void TearDown() override { m_service.reset(); }

    Service &s() { return *m_service; }
    QString uid(Who w) const { return m_service->uidOf(w); }
    void expectWritten(Who who, const RecordMap &update)
    {
        // The message dereferences the error, which is sound because the streamed part is
        // evaluated only when the expectation fails, that is, when there is an error.
        const auto e = s().update(who, update);
        EXPECT_FALSE(e.has_value()) << e->code.toStdString() << ": " << e->message.toStdString();
    }

    std::unique_ptr<Service> m_service;
};

class UserServiceContract : public UserServiceTest, public ::testing::WithParamInterface<Backend>
{
protected:
    void SetUp() override { open(GetParam()); }
};

TEST_P(UserServiceContract, AnInvitationListsItsPendingUserUntilItIsWithdrawn)
{
    expectWritten(Who::AdminA, invitationUpdate("-Nlia", "lia@example.com", "Lia"));
    EXPECT_EQ(json(s().read("customer/b1/newUser/-Nlia")),
              json(Value(RecordMap{{"active", true}, {"email", "lia@example.com"}, {"name", "Lia"}, {"status", 0},
                                   {"type", 1}, {"usrGp", "0;Obras"}})));

    // The request entry itself does not stay: delNewUser is null afterwards. The invitation is not
    // erased either; both its pending entry and its newUserSet entry remain with active set to
    // false.
    expectWritten(Who::AdminA, RecordMap{{"customer/b1/delNewUser/-Nlia", true}});
    EXPECT_EQ(s().read("customer/b1/newUser/-Nlia/active"), Value(false));
    EXPECT_EQ(s().read("customer/b1/newUserSet/-Nlia/active"), Value(false));
    EXPECT_TRUE(s().read("customer/b1/delNewUser").isNull());
}

TEST_P(UserServiceContract, APromotionReachesTheAccountAndItsRights)
{
    const QString rui = uid(Who::OperatorA);
    // The same write is tried before and after the promotion. Without this first refusal, its
    // success at the end would not show that the change of type from 1 to 0 gave the right.
    EXPECT_TRUE(s().update(Who::OperatorA, RecordMap{{"customer/b1/family/k/active", true}}).has_value());
    expectWritten(Who::AdminA, profileUpdate(rui, "Rui Costa", 0, "1;Campo"));
    EXPECT_EQ(s().read("usr/" + rui + "/type"), Value(0));
    EXPECT_EQ(s().read("usr/" + rui + "/usrGp"), Value("1;Campo"));
    EXPECT_EQ(s().displayName(Who::OperatorA), QStringLiteral("Rui Costa"));
    expectWritten(Who::OperatorA, RecordMap{{"customer/b1/family/k/active", true}});
}

TEST_P(UserServiceContract, ARemovalDisablesTheAccountAndEndsItsSessions)
{
    const QString rui = uid(Who::OperatorA);
    // Establishes that the operator had access, so that losing it below can be put down to the
    // removal.
    ASSERT_TRUE(s().reaches(Who::OperatorA));
    expectWritten(Who::AdminA, RecordMap{{"customer/b1/delUser/" + rui, RecordMap{{"name", "Rui"}}}});
    EXPECT_TRUE(s().disabled(Who::OperatorA));
    EXPECT_FALSE(s().reaches(Who::OperatorA));
    EXPECT_EQ(s().read("customer/b1/user/" + rui + "/active"), Value(false));
    EXPECT_TRUE(s().read("customer/b1/delUser").isNull());
    // Guards against the removal hitting the account of the person who asked for it.
    EXPECT_FALSE(s().disabled(Who::AdminA));
}

TEST_P(UserServiceContract, AnAdministratorEditsTheirOwnNameAndSector)
{
    const QString ana = uid(Who::AdminA);
    // The type sent is 0, the one the administrator already has, so only name and sector change.
    // The refused case "own_type" sends 1 for the same person and fails.
    expectWritten(Who::AdminA, profileUpdate(ana, "Ana Lima", 0, "1;Campo"));
    EXPECT_EQ(s().read("usr/" + ana + "/usrGp"), Value("1;Campo"));
    EXPECT_EQ(s().read("usr/" + ana + "/type"), Value(0));
    EXPECT_EQ(s().displayName(Who::AdminA), QStringLiteral("Ana Lima"));
    // The account fields stay the service's: written by the user directly they are still refused.
    const auto e = s().update(Who::AdminA, RecordMap{{"usr/" + ana + "/usrGp", "2;X"}});
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, QStringLiteral("permission-denied"));
}

INSTANTIATE_TEST_SUITE_P(Backends, UserServiceContract, qvtest::kAllBackends,
                         [](const auto &info) { return qvtest::backendName(info.param); });

// One request that must be refused, with the answer expected. The update is a function because
// these values are built when the tests are registered, before any store exists to supply uids.
struct Refusal
{
    const char *name;
    Who writer;
    // The update, given the uids of the administrators of A and B and of the operator of A.
    std::function<RecordMap(const QString &ana, const QString &bia, const QString &rui)> update;
    // The code must match exactly, while says need only occur somewhere in the message.
    const char *code;
    const char *says;
    // What tells the refusal apart from others of its code, where something does.
    QString reason = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; otherwise it
// would fall back to dumping the object's bytes.
void PrintTo(const Refusal &r, std::ostream *out)
{
    *out << r.name;
}

class RefusedRequests : public UserServiceTest, public ::testing::WithParamInterface<std::tuple<Backend, Refusal>>
{
protected:
    void SetUp() override { open(std::get<0>(GetParam())); }
};

TEST_P(RefusedRequests, ChangeNothing)
{
    const Refusal &r = std::get<1>(GetParam());
    const QString before = s().fingerprint();
    // The uids are passed in the order the update function names them: administrator of A, user of
    // B, operator of A.
    const auto e = s().update(r.writer, r.update(uid(Who::AdminA), uid(Who::UserB), uid(Who::OperatorA)));
    ASSERT_TRUE(e.has_value()) << "the request was carried out";
    EXPECT_EQ(e->code, QString::fromLatin1(r.code)) << e->message.toStdString();
    // Cases that leave reason unset expect an empty one, so a refusal that unexpectedly carries a
    // reason fails too.
    EXPECT_EQ(e->reason, r.reason) << e->message.toStdString();
    EXPECT_TRUE(e->message.contains(QString::fromLatin1(r.says))) << e->message.toStdString();
    EXPECT_EQ(s().fingerprint(), before);
    // Disabled flags are checked for the writer and the possible targets alike, since a
    // fingerprint need not include the accounts.
    for (const Who w : {Who::AdminA, Who::OperatorA, Who::UserB})
        EXPECT_FALSE(s().disabled(w)) << whoName(w);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRequests,
    ::testing::Combine(
        qvtest::kAllBackends,
        ::testing::Values(
            Refusal{"another_customers_account_type", Who::AdminA,
                    [](auto &, auto &bia, auto &) { return profileUpdate(bia, "Bia", 1, "0;Obras"); }, "permission-denied",
                    "permission"},
            Refusal{"another_customers_account_removal", Who::AdminA,
                    [](auto &, auto &bia, auto &) {
                        // The path names the writer's own customer but the uid is of B's person,
                        // so a check of the path alone would let this through.
                        return RecordMap{{"customer/b1/delUser/" + bia, RecordMap{{"name", "Bia"}}}};
                    },
                    "permission-denied", "permission"},
            Refusal{"unknown_account_removal", Who::AdminA,
                    [](auto &, auto &, auto &) {
                        // Expects the same answer as for another customer's account, so the
                        // refusal does not reveal whether a uid exists.
                        return RecordMap{{"customer/b1/delUser/nobody", RecordMap{{"name", "X"}}}};
                    },
                    "permission-denied", "permission"},
            Refusal{"unknown_invitation_withdrawal", Who::AdminA,
                    [](auto &, auto &, auto &) { return RecordMap{{"customer/b1/delNewUser/-Nnone", false}}; },
                    "permission-denied", "permission"},
            Refusal{"removal_by_an_operational_user", Who::OperatorA,
                    [](auto &ana, auto &, auto &) {
                        return RecordMap{{"customer/b1/delUser/" + ana, RecordMap{{"name", "Ana"}}}};
                    },
                    "permission-denied", "permission"},
            Refusal{"own_type", Who::AdminA, [](auto &ana, auto &, auto &) { return profileUpdate(ana, "Ana", 1, "0;Obras"); },
                    "failed-precondition", "cannot change their own profile", reasons::kOwnProfile},
            Refusal{"own_removal", Who::AdminA,
                    [](auto &ana, auto &, auto &) {
                        // The same update as in "removal_by_an_operational_user"; only the writer
                        // differs. An administrator may remove accounts, so the refusal here is a
                        // failed precondition with its own reason, not a lack of permission.
                        return RecordMap{{"customer/b1/delUser/" + ana, RecordMap{{"name", "Ana"}}}};
                    },
                    "failed-precondition", "cannot remove their own account", reasons::kOwnRemoval},
            // The address as the sign-in compares it: blanks around it and the case of its
            // letters do not make it another.
            Refusal{"invitation_of_a_removed_address", Who::AdminA,
                    [](auto &, auto &, auto &) { return invitationUpdate("-Ndora", " Dora@EXAMPLE.com ", "Dora"); },
                    "failed-precondition", "address of a disabled account", reasons::kRemovedAddress},
            Refusal{"removed_address_in_an_invitation_written_whole", Who::AdminA,
                    [](auto &, auto &, auto &) {
                        // Written at newUserSet itself, so the invitation's key and address sit
                        // inside the value and not in the path. The address check has to look
                        // there as well.
                        return RecordMap{{"customer/b1/newUserSet",
                                          RecordMap{{"-Ndora", RecordMap{{"active", true}, {"email", "dora@example.com"},
                                                                         {"status", 0}, {"name", "Dora"}, {"type", 1},
                                                                         {"usrGp", "0;Obras"}}}}}};
                    },
                    "failed-precondition", "address of a disabled account", reasons::kRemovedAddress},
            Refusal{"invalid_type", Who::AdminA,
                    [](auto &, auto &, auto &rui) { return profileUpdate(rui, "Rui", 7, "0;Obras"); }, "invalid-argument",
                    "is 1 (Operacional) or 0 (Administrativo)"},
            Refusal{"valid_invitation_beside_a_refused_removal", Who::AdminA,
                    [](auto &, auto &bia, auto &) {
                        // The invitation alone would be accepted, as the first contract test shows
                        // with the same address. Joined with a refused removal in one update it
                        // must leave no trace, which the equal fingerprints prove.
                        RecordMap u = invitationUpdate("-Nhalf", "lia@example.com", "Lia");
                        u.insert("customer/b1/delUser/" + bia, RecordMap{{"name", "Bia"}});
                        return u;
                    },
                    "permission-denied", "permission"})),
    [](const auto &info) {
        // Gives names such as the back end's followed by "_own_type". GoogleTest requires them to
        // be unique and made of letters, digits and underscores, so a new Refusal's name must keep
        // to that.
        return qvtest::backendName(std::get<0>(info.param)) + "_" + std::string(std::get<1>(info.param).name);
    });

} // namespace
