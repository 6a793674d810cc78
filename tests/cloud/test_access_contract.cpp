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

// Each back end answers one case; the test compares the answer with the table.
class World
{
public:
    virtual ~World() = default;
    virtual std::optional<qv::Error> run(const Case &c) = 0;
    virtual std::shared_ptr<qv::cloud::DocumentDatabase> documents(Who w) = 0;
    virtual std::shared_ptr<qv::cloud::RealtimeDatabase> realtime(Who w) = 0;
    virtual QString uidOf(Who w) const = 0;
    virtual QString fingerprint() = 0;
};

class Embedded : public World
{
public:
    std::optional<qv::Error> run(const Case &c) override
    {
        const QString path = m_world.fill(c);
        if (c.op == Op::TreeRead)
            return outcome(done(m_world.realtime(c.who)->ref(path).get()));
        if (c.op == Op::TreeWrite)
            return outcome(m_world.realtime(c.who)->ref(path).set(c.value));
        auto docs = m_world.documents(c.who);
        return outcome(documentOperation(*docs, c, path));
    }
    std::shared_ptr<qv::cloud::DocumentDatabase> documents(Who w) override { return m_world.documents(w); }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime(Who w) override { return m_world.realtime(w); }
    QString uidOf(Who w) const override { return m_world.uidOf(w); }
    QString fingerprint() override { return m_world.fingerprint(); }

private:
    EmbeddedAccessWorld m_world;
};

// The console's clients on the console role's login, in each person's session.
class Postgres : public World
{
public:
    std::optional<qv::Error> run(const Case &c) override
    {
        const QString path = m_world.fill(c);
        if (c.op == Op::TreeRead)
            return outcome(done(m_world.realtime(c.who)->ref(path).get()));
        if (c.op == Op::TreeWrite)
            return outcome(m_world.realtime(c.who)->ref(path).set(c.value));
        auto docs = m_world.documents(c.who);
        return outcome(documentOperation(*docs, c, path));
    }
    std::shared_ptr<qv::cloud::DocumentDatabase> documents(Who w) override { return m_world.documents(w); }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime(Who w) override { return m_world.realtime(w); }
    QString uidOf(Who w) const override { return m_world.uidOf(w); }
    QString fingerprint() override { return m_world.fingerprint(); }

private:
    PgAccessWorld m_world;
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
                w = std::make_unique<Embedded>();
            else
                w = std::make_unique<Postgres>();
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

class AccessContract : public ::testing::TestWithParam<std::tuple<Backend, Case>>
{
};

TEST_P(AccessContract, FollowsTheTable)
{
    const auto &[backend, c] = GetParam();
    World &world = Worlds::of(backend);
    const QString before = world.fingerprint();
    const std::optional<qv::Error> error = world.run(c);
    if (c.allowed) {
        EXPECT_FALSE(error.has_value()) << error->code.toStdString() << ": " << error->message.toStdString();
        return;
    }
    ASSERT_TRUE(error.has_value()) << "allowed where the table refuses it";
    EXPECT_EQ(error->code, QStringLiteral("permission-denied")) << error->message.toStdString();
    EXPECT_TRUE(error->message.contains(qv::cloud::kPermissionDeniedMessage)) << error->message.toStdString();
    EXPECT_EQ(world.fingerprint(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, AccessContract, ::testing::Combine(qvtest::kBothBackends, ::testing::ValuesIn(cases())),
                         [](const auto &info) {
                             return qvtest::backendName(std::get<0>(info.param)) + "_"
                                    + std::string(std::get<1>(info.param).name);
                         });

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
    const std::optional<qv::Error> error = outcome(batch.commit());
    if (c.allowed) {
        EXPECT_FALSE(error.has_value()) << error->code.toStdString() << ": " << error->message.toStdString();
        return;
    }
    ASSERT_TRUE(error.has_value()) << "allowed where the table refuses it";
    EXPECT_EQ(error->code, QStringLiteral("permission-denied")) << error->message.toStdString();
    EXPECT_TRUE(error->message.contains(qv::cloud::kPermissionDeniedMessage)) << error->message.toStdString();
    EXPECT_EQ(world.fingerprint(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchContract,
                         ::testing::Combine(qvtest::kBothBackends, ::testing::ValuesIn(batchCases())),
                         [](const auto &info) {
                             return qvtest::backendName(std::get<0>(info.param)) + "_"
                                    + std::string(std::get<1>(info.param).name);
                         });

class ClientContract : public ::testing::TestWithParam<std::tuple<Backend, ClientCase>>
{
};

TEST_P(ClientContract, FollowsTheTable)
{
    const auto &[backend, c] = GetParam();
    World &world = Worlds::of(backend);
    const QString before = world.fingerprint();
    const std::optional<qv::Error> error = outcome(c.run(*world.realtime(c.who), *world.documents(c.who), world.uidOf(c.who)));
    if (!*c.refusedWith) {
        EXPECT_FALSE(error.has_value()) << error->code.toStdString() << ": " << error->message.toStdString();
        return;
    }
    ASSERT_TRUE(error.has_value()) << "allowed where the table refuses it";
    EXPECT_EQ(error->code, QString::fromLatin1(c.refusedWith)) << error->message.toStdString();
    EXPECT_EQ(world.fingerprint(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientContract,
                         ::testing::Combine(qvtest::kBothBackends, ::testing::ValuesIn(clientCases())),
                         [](const auto &info) {
                             return qvtest::backendName(std::get<0>(info.param)) + "_"
                                    + std::string(std::get<1>(info.param).name);
                         });

} // namespace
