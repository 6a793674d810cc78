// What the table of access cases (access_cases.h, run on both back ends by test_access_contract)
// does not hold: the tree's multi-path updates, queries and transactions, listeners that end when
// access goes, and the refusal of paths that are no paths.

#include "cloud/store_fixture.h"

#include <qv/cloud/cloud_app.h>
#include <qv/settings.h>

using qv::RecordMap;
using qv::Value;
using qv::cloud::embedded::Identity;

namespace {

struct Access
{
    const char *name;
    // Runs one access as the user of customer b1 (uid u1); returns the future's error, if any.
    std::function<qv::VoidFuture(qv::cloud::RealtimeDatabase &, qv::cloud::DocumentDatabase &)> run;
};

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

class AccessRules : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        qv::InstallationSettings settings;
        settings.standardModelEditors = {QStringLiteral("Editor@Example.com")};
        qv::InstallationSettings::setInstance(settings);
        write("usr", RecordMap{{"u1", RecordMap{{"bid", "b1"}, {"type", 0}, {"usrGp", "0;S"}}},
                               {"u2", RecordMap{{"bid", "b2"}, {"type", 0}, {"usrGp", "0;S"}}},
                               {"u3", RecordMap{{"bid", "b1"}, {"type", 1}, {"usrGp", "0;S"}}}});
        // e1 is an equipment of the registry; e2 holds nothing but a reading.
        write("customer", RecordMap{{"b1", RecordMap{{"info", RecordMap{{"evDisp", 0}}},
                                                     {"equipament", RecordMap{{"e1", RecordMap{{"control", "E-1"}, {"active", true}}},
                                                                              {"e2", RecordMap{{"hourmLast", 5}}}}}}},
                                    {"b2", RecordMap{{"info", RecordMap{{"evDisp", 1}}}}}});
        qvtest::await(m_docs->doc("customerData/b1/logData/x").set({{"TL", "a"}}));
        qvtest::await(m_docs->doc("customerData/b2/logData/y").set({{"TL", "b"}}));
        qvtest::await(m_docs->doc("pubData/model/preventiveHeader/m").set({{"active", true}}));
    }

    void TearDown() override
    {
        qv::InstallationSettings::setInstance(qv::InstallationSettings());
        StoreTest::TearDown();
    }

    // Databases whose identity the test can change.
    std::shared_ptr<Identity> m_who = std::make_shared<Identity>(Identity::user("u1", "user1@example.com"));
    qv::cloud::embedded::IdentitySource source()
    {
        auto who = m_who;
        return [who] { return *who; };
    }
};

class Refused : public AccessRules, public ::testing::WithParamInterface<Access>
{
};

TEST_P(Refused, WithThePermissionSentenceAndNothingWritten)
{
    auto tree = m_store->realtimeDatabase(source());
    auto docs = m_store->documentDatabase(source());
    const qv::Error e = qvtest::awaitError(GetParam().run(*tree, *docs));
    EXPECT_TRUE(e.message.contains(qv::cloud::kPermissionDeniedMessage)) << e.message.toStdString();
    EXPECT_EQ(e.code, QStringLiteral("permission-denied"));

    EXPECT_EQ(read("usr/u1/bid").toString(), QStringLiteral("b1"));
    EXPECT_TRUE(read("customer/b1/family").isNull());
    EXPECT_TRUE(read("customer/b2/family").isNull());
    EXPECT_EQ(qvtest::await(m_docs->collection("customerData/b2/logData").get()).docs.size(), 1);
    EXPECT_EQ(qvtest::await(m_docs->collection("pubData/model/preventiveHeader").get()).docs.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        Access{"other_customer_query",
               [](auto &t, auto &) { return done(t.ref("customer/b2/family").orderByChild("active").equalTo(true).get()); }},
        Access{"forged_type_by_update", [](auto &t, auto &) { return t.update(RecordMap{{"usr/u1/type", 1}}); }},
        Access{"update_with_one_foreign_path",
               [](auto &t, auto &) {
                   return t.update(RecordMap{{"customer/b1/family/k", RecordMap{{"active", true}}},
                                             {"customer/b2/family/k", RecordMap{{"active", true}}}});
               }}),
    [](const auto &info) { return std::string(info.param.name); });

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

struct BadPath
{
    const char *name;
    std::function<qv::VoidFuture(qv::cloud::RealtimeDatabase &, qv::cloud::DocumentDatabase &)> run;
};

class BadPaths : public AccessRules, public ::testing::WithParamInterface<BadPath>
{
};

TEST_P(BadPaths, AreRefusedAsInvalid)
{
    auto tree = m_store->realtimeDatabase(source());
    auto docs = m_store->documentDatabase(source());
    const qv::Error e = qvtest::awaitError(GetParam().run(*tree, *docs));
    EXPECT_EQ(e.code, QStringLiteral("invalid-argument")) << e.message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPaths,
    ::testing::Values(
        BadPath{"dot", [](auto &t, auto &) { return done(t.ref("customer/b1.x/info").get()); }},
        BadPath{"hash", [](auto &t, auto &) { return t.ref("customer/b1/a#b").set(1); }},
        BadPath{"dollar", [](auto &t, auto &) { return t.update(RecordMap{{"customer/b1/$x", 1}}); }},
        BadPath{"bracket", [](auto &t, auto &) { return t.ref("customer/b1/[0]").set(1); }},
        BadPath{"control", [](auto &t, auto &) { return t.ref(QStringLiteral("customer/b1/a\nb")).set(1); }},
        BadPath{"quote_in_id", [](auto &, auto &d) { return d.doc("customerData/b1/logData/a'b.c").set({{"a", 1}}); }},
        BadPath{"document_as_collection", [](auto &, auto &d) { return done(d.collection("customerData/b1").get()); }},
        BadPath{"collection_as_document", [](auto &, auto &d) { return done(d.doc("customerData/b1/logData").get()); }}),
    [](const auto &info) { return std::string(info.param.name); });

// What an operational user (u3, account type 1) of customer b1 may change: the hour-meter reading
// of an equipment and the hour-meter and maintenance documents; never the registries, parameters,
// fences or models.
struct OperationalWrite
{
    const char *name;
    bool allowed;
    std::function<qv::VoidFuture(qv::cloud::RealtimeDatabase &, qv::cloud::DocumentDatabase &)> run;
};

class OperationalWrites : public AccessRules, public ::testing::WithParamInterface<OperationalWrite>
{
};

TEST_P(OperationalWrites, FollowTheUserType)
{
    *m_who = Identity::user("u3", "user3@example.com");
    auto tree = m_store->realtimeDatabase(source());
    auto docs = m_store->documentDatabase(source());
    const qv::VoidFuture result = GetParam().run(*tree, *docs);
    if (GetParam().allowed) {
        qvtest::await(result);
        return;
    }
    const qv::Error e = qvtest::awaitError(result);
    EXPECT_EQ(e.code, QStringLiteral("permission-denied")) << e.message.toStdString();
    EXPECT_TRUE(read("customer/b1/family").isNull());
    EXPECT_EQ(read("customer/b1/info/evDisp").toInt(), 0);
    EXPECT_TRUE(read("customer/b1/equipament/e9").isNull());
    EXPECT_EQ(read("customer/b1/equipament/e1"), Value(RecordMap{{"active", true}, {"control", "E-1"}}));

    // The same write by the administrative user of the customer goes through.
    *m_who = Identity::user("u1", "user1@example.com");
    qvtest::await(GetParam().run(*tree, *docs));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OperationalWrites,
    ::testing::Values(
        OperationalWrite{"hour_meter_reading_by_update", true,
                         [](auto &t, auto &) {
                             return t.update(RecordMap{{"customer/b1/equipament/e1/hourmLast", 12.5},
                                                       {"customer/b1/equipament/e1/hourmDate", qint64(1700000000000)}});
                         }},
        OperationalWrite{"hour_meter_reading_by_transaction", true,
                         [](auto &t, auto &) {
                             return t.ref("customer/b1/equipament/e1/hourmLast")
                                 .runTransaction([](const qv::Value &) { return std::optional<qv::Value>(13.0); })
                                 .map([](const auto &) { return qv::Unit{}; });
                         }},
        OperationalWrite{"reading_of_unknown_equipment_by_update", false,
                         [](auto &t, auto &) {
                             return t.update(RecordMap{{"customer/b1/equipament/e9/hourmLast", 12.5},
                                                       {"customer/b1/equipament/e9/hourmDate", qint64(1700000000000)}});
                         }},
        OperationalWrite{"reading_as_list", false,
                         [](auto &t, auto &) {
                             return t.ref("customer/b1/equipament/e1/hourmDate").set(qv::ValueList{1, 2});
                         }},
        OperationalWrite{"registry_transaction", false,
                         [](auto &t, auto &) {
                             return t.ref("customer/b1/family")
                                 .runTransaction([](const qv::Value &) { return std::optional<qv::Value>(RecordMap{{"k", 1}}); })
                                 .map([](const auto &) { return qv::Unit{}; });
                         }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
