// The access cases (access_cases.h) through the cloud interfaces, on both back ends: each case is
// allowed, or refused with the permission sentence and nothing written. On PostgreSQL the console
// connects with the console role's login and each person's session, so what is refused here is
// refused by the server.

#include "cloud/access_world.h"

#include <qv/cloud/cloud_app.h>

using qv::RecordMap;
using qv::Value;
using qvtest::Backend;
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

// One store per back end for the whole program (no allowed case changes what another case reads),
// closed when the tests are done.
class Worlds : public ::testing::Environment
{
public:
    static World &of(Backend b)
    {
        auto &w = s_worlds[b == Backend::Embedded ? 0 : 1];
        if (!w) {
            if (b == Backend::Embedded)
                w = std::make_unique<WorldOf<EmbeddedAccessWorld>>();
            else
                w = std::make_unique<WorldOf<PgAccessWorld>>();
        }
        return *w;
    }
    void TearDown() override
    {
        for (auto &w : s_worlds)
            w.reset();
    }

private:
    static inline std::unique_ptr<World> s_worlds[2];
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
    EXPECT_EQ(world.fingerprint(), before);
}

const QString kDenied = QStringLiteral("permission-denied");

// A case's test name: its back end and its name in the table.
template<class Info>
std::string nameOfCase(const Info &info)
{
    return qvtest::backendName(std::get<0>(info.param)) + "_" + std::string(std::get<1>(info.param).name);
}

class AccessContract : public ::testing::TestWithParam<std::tuple<Backend, Case>>
{
};

TEST_P(AccessContract, FollowsTheTable)
{
    const auto &[backend, c] = GetParam();
    World &world = Worlds::of(backend);
    const QString before = world.fingerprint();
    expectAsTable(world, before, world.run(c), c.allowed ? QString() : kDenied);
}

INSTANTIATE_TEST_SUITE_P(Cases, AccessContract, ::testing::Combine(qvtest::kBothBackends, ::testing::ValuesIn(cases())),
                         nameOfCase<::testing::TestParamInfo<AccessContract::ParamType>>);

class BatchContract : public ::testing::TestWithParam<std::tuple<Backend, BatchCase>>
{
};

TEST_P(BatchContract, IsWrittenWholeOrNotAtAll)
{
    const auto &[backend, c] = GetParam();
    World &world = Worlds::of(backend);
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
                         ::testing::Combine(qvtest::kBothBackends, ::testing::ValuesIn(batchCases())),
                         nameOfCase<::testing::TestParamInfo<BatchContract::ParamType>>);

class ClientContract : public ::testing::TestWithParam<std::tuple<Backend, ClientCase>>
{
};

TEST_P(ClientContract, FollowsTheTable)
{
    const auto &[backend, c] = GetParam();
    World &world = Worlds::of(backend);
    const QString before = world.fingerprint();
    expectAsTable(world, before, outcome(c.run(*world.realtime(c.who), *world.documents(c.who), world.uidOf(c.who))),
                  QString::fromLatin1(c.refusedWith));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientContract,
                         ::testing::Combine(qvtest::kBothBackends, ::testing::ValuesIn(clientCases())),
                         nameOfCase<::testing::TestParamInfo<ClientContract::ParamType>>);

} // namespace
