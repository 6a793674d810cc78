// The access cases (access_cases.h) through the cloud interfaces, on both back ends: each case is
// allowed, or refused with the permission sentence and nothing written. On PostgreSQL the console
// connects with the console role's login and each person's session, so what is refused here is
// refused by the server; and so does the store service's login, whose every request becomes the
// console role for its transaction. Through the store service itself (a `quorvane-server` process on
// PostgreSQL), each person's client holds that person's session.
// A signed-in user's write is bound by the write limits wherever it goes.

#include "cloud/access_world.h"
#include "cloud/server_process.h"

#include <qv/cloud/remote/remote_connection.h>
#include <qv/cloud/remote/remote_databases.h>

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/failure_reasons.h>
#include <qv/cloud/write_limits.h>

using qv::RecordMap;
using qv::Value;
using namespace qvtest::access;

namespace {

using detail::done;

// The outcome of one operation: its error, if any.
std::optional<qv::Error> outcome(const qv::VoidFuture &f)
{
    if (!f.waitForFinished(20000)) {
        ADD_FAILURE() << "the operation did not finish";
        return qv::Error::of(QStringLiteral("timed out"), QStringLiteral("deadline-exceeded"));
    }
    if (f.hasError())
        return f.error();
    return std::nullopt;
}

qv::VoidFuture documentOperation(qv::cloud::DocumentDatabase &docs, const Case &c, const QString &path)
{
    const int segments = int(path.split(QLatin1Char('/'), Qt::SkipEmptyParts).size());
    switch (c.op) {
    case Op::DocumentRead:
        if (segments % 2 == 1)
            return done(docs.collection(path).get());
        return done(docs.doc(path).get());
    case Op::DocumentWrite: return docs.doc(path).set(c.value.toMap());
    case Op::DocumentDelete: return docs.doc(path).remove();
    default: break;
    }
    return qv::VoidFuture::failed(qv::Error::of(QStringLiteral("not a document case"), QStringLiteral("internal")));
}

// Each back end answers one case through the console's clients (on PostgreSQL: the console role's
// login, in each person's session); the test compares the answer with the table.
class World
{
public:
    virtual ~World() = default;
    virtual std::shared_ptr<qv::cloud::DocumentDatabase> documents(Who w) = 0;
    virtual std::shared_ptr<qv::cloud::RealtimeDatabase> realtime(Who w) = 0;
    virtual QString uidOf(Who w) const = 0;
    virtual QString path(const Case &c) const = 0;
    virtual QString fingerprint() = 0;

    std::optional<qv::Error> run(const Case &c)
    {
        const QString at = path(c);
        if (c.op == Op::TreeRead)
            return outcome(done(realtime(c.who)->ref(at).get()));
        if (c.op == Op::TreeWrite)
            return outcome(realtime(c.who)->ref(at).set(c.value));
        return outcome(documentOperation(*documents(c.who), c, at));
    }
};

template<class Access>
class WorldOf : public World
{
public:
    std::shared_ptr<qv::cloud::DocumentDatabase> documents(Who w) override { return m_world.documents(w); }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime(Who w) override { return m_world.realtime(w); }
    QString uidOf(Who w) const override { return m_world.uidOf(w); }
    QString path(const Case &c) const override { return m_world.fill(c); }
    QString fingerprint() override { return m_world.fingerprint(); }

private:
    Access m_world;
};

// The store service's login on PostgreSQL.
class PgServerAccessWorld : public PgAccessWorld
{
public:
    PgServerAccessWorld() : PgAccessWorld(true) {}
};

// The store service on a PostgreSQL world, each person reaching it with a client of their own that
// holds their session (the signed-out person's holds none). The service's login has turned row
// security off for its own sessions beforehand, as any login may for itself: the service turns it
// on again on each of its connections, so the cases hold all the same.
class ServiceWorld : public World
{
public:
    ServiceWorld()
    {
        if (m_world.name().isEmpty())
            return;
        try {
            qv::cloud::postgres::PgConnection self;
            self.open(m_world.roleConnection(QStringLiteral("server")));
            self.exec(QStringLiteral("ALTER ROLE %1_server SET row_security = off").arg(m_world.name()));
        } catch (const qv::Error &e) {
            ADD_FAILURE() << "the service's login: " << e.message.toStdString();
        }
        m_server = std::make_unique<qvtest::ServerProcess>(m_world.roleConnection(QStringLiteral("server")));
        if (m_server->url().isEmpty())
            return;
        for (const Person &p : kPeople)
            connect(p.who, m_world.token(p.who));
        connect(Who::SignedOut, {});
    }
    ~ServiceWorld() override
    {
        m_clients.clear();
        m_server.reset();
    }

    std::shared_ptr<qv::cloud::DocumentDatabase> documents(Who w) override { return m_clients.value(w).documents; }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime(Who w) override { return m_clients.value(w).tree; }
    QString uidOf(Who w) const override { return m_world.uidOf(w); }
    QString path(const Case &c) const override { return m_world.fill(c); }
    QString fingerprint() override { return m_world.fingerprint(); }
    PgAccessWorld &world() { return m_world; }

private:
    struct Client
    {
        std::shared_ptr<qv::cloud::remote::RemoteConnection> connection;
        std::shared_ptr<qv::cloud::DocumentDatabase> documents;
        std::shared_ptr<qv::cloud::RealtimeDatabase> tree;
    };

    void connect(Who w, const QString &token)
    {
        qv::cloud::remote::ConnectionOptions options;
        options.url = m_server->url();
        options.caFile = m_server->caFile();
        options.app = QStringLiteral("test");
        Client c;
        c.connection = qv::cloud::remote::RemoteConnection::open(options);
        if (!token.isEmpty())
            c.connection->setSession([token] { return token; }, {}, {});
        c.documents = std::make_shared<qv::cloud::remote::RemoteDocumentDatabase>(c.connection);
        c.tree = std::make_shared<qv::cloud::remote::RemoteRealtimeDatabase>(c.connection);
        c.connection->start();
        qvtest::await(c.connection->firstAttempt());
        m_clients.insert(w, c);
    }

    PgAccessWorld m_world;
    std::unique_ptr<qvtest::ServerProcess> m_server;
    QHash<Who, Client> m_clients;
};

// How the cases reach the store: the embedded store; PostgreSQL with the console role's login;
// PostgreSQL with the store service's login; and the store service on PostgreSQL.
enum class Door { Embedded, ConsoleLogin, ServerLogin, Service };

const auto kDoors = ::testing::Values(Door::Embedded, Door::ConsoleLogin, Door::ServerLogin, Door::Service);

std::string doorName(Door d)
{
    switch (d) {
    case Door::Embedded: return "embedded";
    case Door::ConsoleLogin: return "postgres";
    case Door::ServerLogin: return "postgres_server";
    case Door::Service: return "remote_postgres";
    }
    return {};
}

// One store per door for the whole program (no allowed case changes what another case reads),
// closed when the tests are done.
class Worlds : public ::testing::Environment
{
public:
    static World &of(Door d)
    {
        auto &w = s_worlds[int(d)];
        if (!w) {
            if (d == Door::Embedded)
                w = std::make_unique<WorldOf<EmbeddedAccessWorld>>();
            else if (d == Door::ConsoleLogin)
                w = std::make_unique<WorldOf<PgAccessWorld>>();
            else if (d == Door::ServerLogin)
                w = std::make_unique<WorldOf<PgServerAccessWorld>>();
            else
                w = std::make_unique<ServiceWorld>();
        }
        return *w;
    }
    void TearDown() override
    {
        for (auto &w : s_worlds)
            w.reset();
    }

private:
    static inline std::unique_ptr<World> s_worlds[4];
};

[[maybe_unused]] const auto *const kWorlds = ::testing::AddGlobalTestEnvironment(new Worlds);

// An allowed call succeeds; a refused one fails with the code the table names (a refused access
// with the permission sentence) and leaves the store as it was.
void expectAsTable(World &world, const QString &before, const std::optional<qv::Error> &error, const QString &refusedWith)
{
    if (refusedWith.isEmpty()) {
        EXPECT_FALSE(error.has_value()) << error->code.toStdString() << ": " << error->message.toStdString();
        return;
    }
    ASSERT_TRUE(error.has_value()) << "allowed where the table refuses it";
    EXPECT_EQ(error->code, refusedWith) << error->message.toStdString();
    if (refusedWith == QLatin1String("permission-denied")) {
        EXPECT_TRUE(error->message.contains(qv::cloud::kPermissionDeniedMessage)) << error->message.toStdString();
    }
    // A refusal tells the caller its reason, not how the server's statements came to it.
    for (const char *inner : {"CONTEXT", "PL/pgSQL", "SQL statement", "dx_", "_pkey", "doc_rows_", "tree_nodes_"})
        EXPECT_FALSE(error->message.contains(QLatin1String(inner))) << error->message.toStdString();
    EXPECT_EQ(world.fingerprint(), before);
}

const QString kDenied = QStringLiteral("permission-denied");

// A case's test name: its back end and its name in the table.
template<class Info>
std::string nameOfCase(const Info &info)
{
    return doorName(std::get<0>(info.param)) + "_" + std::string(std::get<1>(info.param).name);
}

class AccessContract : public ::testing::TestWithParam<std::tuple<Door, Case>>
{
};

TEST_P(AccessContract, FollowsTheTable)
{
    const auto &[door, c] = GetParam();
    World &world = Worlds::of(door);
    const QString before = world.fingerprint();
    expectAsTable(world, before, world.run(c), c.allowed ? QString() : kDenied);
}

INSTANTIATE_TEST_SUITE_P(Cases, AccessContract, ::testing::Combine(kDoors, ::testing::ValuesIn(cases())),
                         nameOfCase<::testing::TestParamInfo<AccessContract::ParamType>>);

class BatchContract : public ::testing::TestWithParam<std::tuple<Door, BatchCase>>
{
};

TEST_P(BatchContract, IsWrittenWholeOrNotAtAll)
{
    const auto &[door, c] = GetParam();
    World &world = Worlds::of(door);
    const QString before = world.fingerprint();
    auto docs = world.documents(c.who);
    auto batch = docs->batch();
    for (const BatchWrite &w : c.writes) {
        if (w.data.isEmpty())
            batch.remove(docs->doc(QString::fromLatin1(w.path)));
        else
            batch.set(docs->doc(QString::fromLatin1(w.path)), w.data);
    }
    expectAsTable(world, before, outcome(batch.commit()), c.allowed ? QString() : kDenied);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchContract,
                         ::testing::Combine(kDoors, ::testing::ValuesIn(batchCases())),
                         nameOfCase<::testing::TestParamInfo<BatchContract::ParamType>>);

class ClientContract : public ::testing::TestWithParam<std::tuple<Door, ClientCase>>
{
};

TEST_P(ClientContract, FollowsTheTable)
{
    const auto &[door, c] = GetParam();
    World &world = Worlds::of(door);
    const QString before = world.fingerprint();
    expectAsTable(world, before, outcome(c.run(*world.realtime(c.who), *world.documents(c.who), world.uidOf(c.who))),
                  QString::fromLatin1(c.refusedWith));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientContract,
                         ::testing::Combine(kDoors, ::testing::ValuesIn(clientCases())),
                         nameOfCase<::testing::TestParamInfo<ClientContract::ParamType>>);

class MergeLimits : public ::testing::TestWithParam<Door>
{
};

// The document a merge leaves is bound as the one a set writes: merged past the most fields one
// document may have, it is refused with the write limits' error and stays as it was; merged up to
// the limit, it is stored.
TEST_P(MergeLimits, AMergeMayNotGrowADocumentPastTheLimit)
{
    namespace limits = qv::cloud::limits;
    constexpr qsizetype kFirst = 15000;
    World &world = Worlds::of(GetParam());
    auto docs = world.documents(Who::AdminA);
    const auto doc = docs->doc(QStringLiteral("customerData/b1/notes/merged"));
    RecordMap first;
    for (qsizetype i = 0; i < kFirst; ++i)
        first.insert(QStringLiteral("a%1").arg(i), Value(1));
    qvtest::await(doc.set(first, false));
    RecordMap more;
    for (qsizetype i = 0; i <= limits::kMaxDocumentFields - kFirst; ++i)
        more.insert(QStringLiteral("b%1").arg(i), Value(2));

    const qv::Error e = qvtest::awaitError(doc.set(more, true));
    EXPECT_EQ(e.code, QStringLiteral("invalid-argument")) << e.message.toStdString();
    EXPECT_EQ(e.reason, qv::cloud::reasons::kTooLarge) << e.message.toStdString();
    EXPECT_EQ(qvtest::await(doc.get()).data, first);

    more.take(QStringLiteral("b0"));
    qvtest::await(doc.set(more, true));
    EXPECT_EQ(qvtest::await(doc.get()).data.size(), limits::kMaxDocumentFields);
    qvtest::await(doc.remove());
}

INSTANTIATE_TEST_SUITE_P(Doors, MergeLimits, kDoors, [](const auto &info) { return doorName(info.param); });

class ChainedBatches : public ::testing::TestWithParam<Door>
{
};

// A person's batches committed in order: the batch the rules refuse fails the whole with the
// permission sentence, the batches before it are written, and neither it nor any after it.
TEST_P(ChainedBatches, StopAtTheBatchTheRulesRefuse)
{
    using qv::cloud::BatchOperation;
    World &world = Worlds::of(GetParam());
    auto docs = world.documents(Who::OperatorA);
    // A value no earlier run of this test wrote.
    static int s_runs = 0;
    const int value = 5000 + ++s_runs;
    const auto reading = [&](const char *id) {
        return BatchOperation{BatchOperation::Kind::Set, QStringLiteral("customerData/b1/hourmHist/") + QLatin1String(id),
                              RecordMap{{"hourm", value}}, false};
    };
    const QList<QList<BatchOperation>> batches{
        {reading("chained_1")},
        {reading("chained_2"), reading("chained_3")},
        {reading("chained_4"), {BatchOperation::Kind::Set, QStringLiteral("customerData/b1/equipament/e1"), RecordMap{{"hourm", value}}, true}},
        {reading("chained_5")},
    };
    std::atomic<qsizetype> heard{0};
    const qv::Error e = qvtest::awaitError(docs->commitInOrder(batches, [&](qsizetype committed) { heard = committed; }));
    EXPECT_EQ(e.code, kDenied) << e.message.toStdString();
    EXPECT_TRUE(e.message.contains(qv::cloud::kPermissionDeniedMessage)) << e.message.toStdString();
    EXPECT_EQ(heard.load(), 2);
    auto owner = world.documents(Who::AdminA);
    for (const auto &[path, written] : {std::pair{"hourmHist/chained_1", true}, std::pair{"hourmHist/chained_3", true},
                                        std::pair{"hourmHist/chained_4", false}, std::pair{"equipament/e1", false},
                                        std::pair{"hourmHist/chained_5", false}}) {
        SCOPED_TRACE(path);
        const auto doc = qvtest::await(owner->doc(QStringLiteral("customerData/b1/") + QLatin1String(path)).get());
        EXPECT_EQ(doc.data.value(QStringLiteral("hourm")) == Value(value), written);
    }
}

INSTANTIATE_TEST_SUITE_P(Doors, ChainedBatches, kDoors, [](const auto &info) { return doorName(info.param); });

// The service's login keeps `row_security = off` as its own default (ServiceWorld), which any
// session of it that does not set it again takes up; the service's requests are still served, and
// each person sees their own customer's documents only.
TEST(ServiceRowSecurity, StaysOnWhateverTheLoginSays)
{
    auto &service = static_cast<ServiceWorld &>(Worlds::of(Door::Service));
    const auto defaults = service.world().owner().exec(
        QStringLiteral("SELECT array_to_string(setconfig, ',') FROM pg_db_role_setting WHERE setrole = $1::regrole"),
        {service.world().name() + QStringLiteral("_server")});
    ASSERT_EQ(defaults.rows(), 1);
    EXPECT_EQ(defaults.text(0, 0), QStringLiteral("row_security=off"));

    const auto logsOf = [&](Who w, const char *customer) {
        QStringList out;
        const auto collection = QStringLiteral("customerData/%1/logData").arg(QLatin1String(customer));
        for (const auto &doc : qvtest::await(service.documents(w)->collection(collection).get()).docs)
            out << doc.path;
        return out;
    };
    const QStringList ofA = logsOf(Who::AdminA, "b1");
    EXPECT_TRUE(ofA.contains(QStringLiteral("customerData/b1/logData/x"))) << ofA.join(' ').toStdString();
    EXPECT_TRUE(ofA.filter(QStringLiteral("customerData/b1/")).size() == ofA.size()) << ofA.join(' ').toStdString();
    EXPECT_EQ(logsOf(Who::UserB, "b2"), QStringList{QStringLiteral("customerData/b2/logData/y")});
    EXPECT_EQ(qvtest::await(service.realtime(Who::AdminA)->ref(QStringLiteral("customer/b1/equipament/e1/control")).get()).value,
              Value("E-1"));
    EXPECT_EQ(qvtest::awaitError(service.realtime(Who::AdminA)->ref(QStringLiteral("customer/b2/info")).get()).code,
              kDenied);
}

} // namespace
