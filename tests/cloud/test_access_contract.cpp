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

// A text[] literal of the segments, each quoted.
QString textArray(const QStringList &items)
{
    QStringList quoted;
    for (QString s : items)
        quoted << QLatin1Char('"') + s.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""))
                      + QLatin1Char('"');
    return QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}');
}

qv::VoidFuture done(const qv::Future<qv::cloud::DataSnapshot> &f)
{
    return f.map([](const auto &) { return qv::Unit{}; });
}
qv::VoidFuture done(const qv::Future<qv::cloud::QuerySnapshot> &f)
{
    return f.map([](const auto &) { return qv::Unit{}; });
}
qv::VoidFuture done(const qv::Future<qv::cloud::DocumentSnapshot> &f)
{
    return f.map([](const auto &) { return qv::Unit{}; });
}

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
    QString fingerprint() override { return m_world.fingerprint(); }

private:
    EmbeddedAccessWorld m_world;
};

// The tree's cases run as the realtime client runs them: the access check of the path, then the
// read or the write of its rows, in the console's session.
class Postgres : public World
{
public:
    std::optional<qv::Error> run(const Case &c) override
    {
        const QString path = m_world.fill(c);
        const QString segments = textArray(path.split(QLatin1Char('/'), Qt::SkipEmptyParts));
        if (c.op == Op::TreeRead) {
            return m_world.asConsole(c.who, [&](qv::cloud::postgres::PgConnection &db) {
                db.exec(QStringLiteral("SELECT qv.require_tree_read($1::text[])"), {segments});
                db.exec(QStringLiteral("SELECT path FROM qv.tree_nodes WHERE path = $1 OR starts_with(path, $1 || '/')"),
                        {path});
            });
        }
        if (c.op == Op::TreeWrite) {
            return m_world.asConsole(c.who, [&](qv::cloud::postgres::PgConnection &db) {
                db.exec(QStringLiteral("SELECT qv.require_tree_write($1::text[], $2)"),
                        {segments, QString::fromUtf8(qv::toJson(c.value))});
                putTree(db, path, c.value);
            });
        }
        auto docs = m_world.documents(c.who);
        return outcome(documentOperation(*docs, c, path));
    }
    QString fingerprint() override { return m_world.fingerprint(); }
    PgAccessWorld &world() { return m_world; }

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

} // namespace
