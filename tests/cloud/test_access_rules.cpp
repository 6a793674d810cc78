// What the table of access cases (access_cases.h, run on both back ends by test_access_contract)
// does not hold: the embedded store's listeners end with the permission sentence when the
// identity its clients read changes and the store is told to look again.

#include "cloud/store_fixture.h"

#include <qv/cloud/cloud_app.h>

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

} // namespace
