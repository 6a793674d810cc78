// What the table of access cases (access_cases.h, run on both back ends by test_access_contract)
// does not hold: the embedded store's listeners end with the permission sentence when the
// identity its clients read changes and the store is told to look again; and the rules, which keep
// what they looked up of an account on the connection, judge on the account as the file holds it
// after any change of it, by another connection or the judging one.

#include "cloud/store_fixture.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/access_rules.h>
#include <qv/cloud/embedded/auth_store.h>
#include <qv/cloud/embedded/sqlite_db.h>

#include <functional>

using qv::RecordMap;
using qv::cloud::embedded::Identity;

namespace {

class AccessRules : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        write("usr", RecordMap{{"u1", RecordMap{{"bid", "b1"}, {"type", 0}, {"usrGp", "0;S"}}}});
        write("customer", RecordMap{{"b1", RecordMap{{"info", RecordMap{{"evDisp", 0}}}}},
                                    {"b2", RecordMap{{"info", RecordMap{{"evDisp", 1}}}}}});
        qvtest::await(m_docs->doc("customerData/b1/logData/x").set({{"TL", "a"}}));
    }

    // Databases whose identity the test can change.
    std::shared_ptr<Identity> m_who = std::make_shared<Identity>(Identity::user("u1", "user1@example.com"));
    qv::cloud::embedded::IdentitySource source()
    {
        auto who = m_who;
        return [who] { return *who; };
    }
};

TEST_F(AccessRules, ListenersEndWithTheSentenceWhenAccessGoes)
{
    auto tree = m_store->realtimeDatabase(source());
    auto docs = m_store->documentDatabase(source());
    QObject ctx;
    QList<qv::Value> values;
    QList<qv::Error> treeErrors, docErrors;
    int snapshots = 0;
    auto s1 = tree->ref("customer/b1/info").onValue(
        &ctx, [&](const auto &s) { values << s.value; }, [&](const qv::Error &e) { treeErrors << e; });
    auto s2 = docs->collection("customerData/b1/logData")
                  .snapshots(&ctx, [&](const auto &) { ++snapshots; }, [&](const qv::Error &e) { docErrors << e; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return values.size() == 1 && snapshots == 1; }));

    *m_who = Identity{};
    m_store->recheckListeners();
    ASSERT_TRUE(qvtest::waitUntil([&] { return treeErrors.size() == 1 && docErrors.size() == 1; }));
    EXPECT_TRUE(treeErrors.at(0).message.contains(qv::cloud::kPermissionDeniedMessage));
    EXPECT_TRUE(docErrors.at(0).message.contains(qv::cloud::kPermissionDeniedMessage));

    // A listener on a foreign path fails at once.
    *m_who = Identity::user("u1", "user1@example.com");
    QList<qv::Error> foreign;
    auto s3 = tree->ref("customer/b2/info").onValue(&ctx, [](const auto &) {}, [&](const qv::Error &e) { foreign << e; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return foreign.size() == 1; }));
    EXPECT_TRUE(foreign.at(0).message.contains(qv::cloud::kPermissionDeniedMessage));
}

// Each change to the account, made by another connection or inside the judging connection's own
// transaction, refuses the judging connection's very next judgement, however often it judged the
// same account just before.
TEST_F(AccessRules, AJudgementFollowsEveryChangeOfTheAccount)
{
    namespace rules = qv::cloud::embedded::rules;
    using qv::cloud::embedded::SqliteDb;
    struct Case
    {
        const char *name;
        bool byTheJudge;
        // Through the connection given, or the store's own.
        std::function<void(SqliteDb &, const QString &uid)> change;
        std::function<void(SqliteDb &, const Identity &)> judge;
    };
    const QStringList logs{"customerData", "b1", "logData", "x"};
    const QStringList fences{"customerData", "b1", "boundedFence", "f"};
    const auto read = [&](SqliteDb &db, const Identity &who) { rules::requireDocumentRead(db, who, logs); };
    const auto writeFence = [&](SqliteDb &db, const Identity &who) { rules::requireDocumentWrite(db, who, fences); };
    const auto disable = [](SqliteDb &db, const QString &uid) {
        db.transaction([&] { qv::cloud::embedded::authstore::disableUser(db, uid, 1); });
    };
    const auto setLeaf = [this](const QString &leaf, const qv::Value &value) {
        return [this, leaf, value](SqliteDb &, const QString &uid) { write("usr/" + uid + "/" + leaf, value); };
    };
    const QList<Case> cases{
        {"disabled elsewhere", false, disable, read},
        {"disabled by the judge", true, disable, read},
        {"moved to another customer", false, setLeaf("bid", "b2"), read},
        {"made operational", false, setLeaf("type", 1), writeFence},
    };
    SqliteDb judging;
    judging.open(storePath());
    SqliteDb other;
    other.open(storePath());
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString uid = QStringLiteral("judged%1").arg(++n);
        other.transaction([&] {
            qv::cloud::embedded::authstore::insertUser(other, {uid, uid + "@example.com", uid, QString(), 1, 0});
        });
        write("usr/" + uid, RecordMap{{"bid", "b1"}, {"type", 0}});
        const Identity who = Identity::user(uid, uid + "@example.com");
        for (int i = 0; i < 3; ++i)
            judging.readTransaction([&] { EXPECT_NO_THROW(c.judge(judging, who)); });
        if (c.byTheJudge) {
            judging.transaction([&] {
                EXPECT_NO_THROW(c.judge(judging, who));
                c.change(judging, uid);
                EXPECT_THROW(c.judge(judging, who), qv::Error);
            });
        } else {
            c.change(other, uid);
        }
        judging.readTransaction([&] { EXPECT_THROW(c.judge(judging, who), qv::Error); });
    }
}

} // namespace
