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
        Access{"other_account", [](auto &t, auto &) { return done(t.ref("usr/u2").get()); }},
        Access{"all_accounts", [](auto &t, auto &) { return done(t.ref("usr").get()); }},
        Access{"root", [](auto &t, auto &) { return done(t.ref("").get()); }},
        Access{"all_customers", [](auto &t, auto &) { return done(t.ref("customer").get()); }},
        Access{"other_customer_read", [](auto &t, auto &) { return done(t.ref("customer/b2/info").get()); }},
        Access{"other_customer_query",
               [](auto &t, auto &) { return done(t.ref("customer/b2/family").orderByChild("active").equalTo(true).get()); }},
        Access{"other_customer_write", [](auto &t, auto &) { return t.ref("customer/b2/family/k").set(1); }},
        Access{"forged_bid", [](auto &t, auto &) { return t.ref("usr/u1/bid").set("b2"); }},
        Access{"forged_account",
               [](auto &t, auto &) { return t.ref("usr/u1").set(RecordMap{{"bid", "b2"}, {"type", 0}, {"usrGp", "0;S"}}); }},
        Access{"forged_type", [](auto &t, auto &) { return t.update(RecordMap{{"usr/u1/type", 1}}); }},
        Access{"update_with_one_foreign_path",
               [](auto &t, auto &) {
                   return t.update(RecordMap{{"customer/b1/family/k", RecordMap{{"active", true}}},
                                             {"customer/b2/family/k", RecordMap{{"active", true}}}});
               }},
        Access{"other_customer_documents", [](auto &, auto &d) { return done(d.collection("customerData/b2/logData").get()); }},
        Access{"other_customer_document", [](auto &, auto &d) { return done(d.doc("customerData/b2/logData/y").get()); }},
        Access{"customer_documents_root", [](auto &, auto &d) { return done(d.collection("customerData").get()); }},
        Access{"other_customer_document_write",
               [](auto &, auto &d) { return d.doc("customerData/b2/logData/y").set({{"TL", "z"}}); }},
        Access{"batch_with_one_foreign_document",
               [](auto &, auto &d) {
                   auto b = d.batch();
                   b.set(d.doc("customerData/b1/logData/new"), {{"TL", "n"}});
                   b.remove(d.doc("customerData/b2/logData/y"));
                   return b.commit();
               }},
        Access{"shared_model_write_by_non_editor",
               [](auto &, auto &d) { return d.doc("pubData/model/preventiveHeader/m").set({{"active", false}}); }},
        Access{"other_public_data", [](auto &, auto &d) { return done(d.collection("pubData/other/x").get()); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AccessRules, OwnCustomerAndSharedModelsAreOpen)
{
    auto tree = m_store->realtimeDatabase(source());
    auto docs = m_store->documentDatabase(source());
    EXPECT_EQ(qvtest::await(tree->ref("usr/u1").get()).value["bid"].toString(), QStringLiteral("b1"));
    EXPECT_EQ(qvtest::await(tree->ref("customer/b1/info/evDisp").get()).value.toInt(), 0);
    qvtest::await(tree->update(RecordMap{{"customer/b1/family/k/active", true}, {"usr/u1/name", "Ana"}}));
    EXPECT_TRUE(read("customer/b1/family/k/active").toBool());
    // Rewriting the account with the same protected values is allowed.
    qvtest::await(tree->ref("usr/u1/bid").set("b1"));
    EXPECT_EQ(qvtest::await(docs->collection("customerData/b1/logData").get()).docs.size(), 1);
    qvtest::await(docs->doc("customerData/b1/hourmHist/e_1").set({{"lastHourm", 10.5}}));
    EXPECT_EQ(qvtest::await(docs->collection("pubData/model/preventiveHeader").get()).docs.size(), 1);

    // The shared models take writes from the editors of the installation settings only.
    *m_who = Identity::user("u3", "editor@example.com");
    qvtest::await(docs->doc("pubData/model/preventiveHeader/m").set({{"active", false}}));
}

TEST_F(AccessRules, SignedOutReadsNothing)
{
    *m_who = Identity{};
    auto tree = m_store->realtimeDatabase(source());
    auto docs = m_store->documentDatabase(source());
    EXPECT_TRUE(qvtest::awaitError(tree->ref("customer/b1/info").get()).message.contains(qv::cloud::kPermissionDeniedMessage));
    EXPECT_TRUE(qvtest::awaitError(docs->collection("pubData/model/preventiveHeader").get())
                    .message.contains(qv::cloud::kPermissionDeniedMessage));
}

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
        OperationalWrite{"hour_meter_reading", true,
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
        OperationalWrite{"reading_of_unknown_equipment", false,
                         [](auto &t, auto &) {
                             return t.update(RecordMap{{"customer/b1/equipament/e9/hourmLast", 12.5},
                                                       {"customer/b1/equipament/e9/hourmDate", qint64(1700000000000)}});
                         }},
        OperationalWrite{"reading_of_equipment_holding_only_a_reading", false,
                         [](auto &t, auto &) { return t.update(RecordMap{{"customer/b1/equipament/e2/hourmLast", 6}}); }},
        OperationalWrite{"reading_as_map", false,
                         [](auto &t, auto &) {
                             return t.update(RecordMap{{"customer/b1/equipament/e1/hourmLast", RecordMap{{"x", 1}}}});
                         }},
        OperationalWrite{"reading_as_list", false,
                         [](auto &t, auto &) {
                             return t.ref("customer/b1/equipament/e1/hourmDate").set(qv::ValueList{1, 2});
                         }},
        OperationalWrite{"date_as_text", false,
                         [](auto &t, auto &) {
                             return t.update(RecordMap{{"customer/b1/equipament/e1/hourmDate", "1700000000000"}});
                         }},
        OperationalWrite{"reading_as_boolean", false,
                         [](auto &t, auto &) { return t.ref("customer/b1/equipament/e1/hourmLast").set(true); }},
        OperationalWrite{"reading_removed", false,
                         [](auto &t, auto &) { return t.ref("customer/b1/equipament/e1/hourmLast").set(qv::Value()); }},
        OperationalWrite{"hour_meter_history", true,
                         [](auto &, auto &d) { return d.doc("customerData/b1/hourmHist/e1_1").set({{"lastHourm", 1}}); }},
        OperationalWrite{"maintenance_execution", true,
                         [](auto &, auto &d) {
                             auto b = d.batch();
                             b.set(d.doc("customerData/b1/maintLast/e1"), {{"lastHourm", 250}});
                             b.set(d.doc("customerData/b1/maintHist/e1_1"), {{"lastHourm", 250}});
                             return b.commit();
                         }},
        OperationalWrite{"hour_meter_history_sub_collection", false,
                         [](auto &, auto &d) { return d.doc("customerData/b1/hourmHist/e1_1/x/y").set({{"lastHourm", 1}}); }},
        OperationalWrite{"maintenance_state_sub_collection", false,
                         [](auto &, auto &d) { return d.doc("customerData/b1/maintLast/e1/x/y").set({{"lastHourm", 1}}); }},
        OperationalWrite{"maintenance_history_deep_below", false,
                         [](auto &, auto &d) {
                             auto b = d.batch();
                             b.set(d.doc("customerData/b1/maintHist/e1_2"), {{"lastHourm", 250}});
                             b.set(d.doc("customerData/b1/maintHist/e1_2/a/b/c/d"), {{"lastHourm", 250}});
                             return b.commit();
                         }},
        OperationalWrite{"registry", false,
                         [](auto &t, auto &) { return t.ref("customer/b1/family/k").set(RecordMap{{"active", true}}); }},
        OperationalWrite{"registry_transaction", false,
                         [](auto &t, auto &) {
                             return t.ref("customer/b1/family")
                                 .runTransaction([](const qv::Value &) { return std::optional<qv::Value>(RecordMap{{"k", 1}}); })
                                 .map([](const auto &) { return qv::Unit{}; });
                         }},
        OperationalWrite{"parameters", false, [](auto &t, auto &) { return t.update(RecordMap{{"customer/b1/info/evDisp", 1}}); }},
        OperationalWrite{"equipment_other_field", false,
                         [](auto &t, auto &) { return t.update(RecordMap{{"customer/b1/equipament/e1/name", "x"}}); }},
        OperationalWrite{"whole_equipment", false,
                         [](auto &t, auto &) {
                             return t.ref("customer/b1/equipament/e1").set(RecordMap{{"hourmLast", 1}});
                         }},
        OperationalWrite{"maintenance_items", false,
                         [](auto &, auto &d) { return d.doc("customerData/b1/maintData/i1").set({{"equiID", "e1"}}); }},
        OperationalWrite{"fence_document", false,
                         [](auto &, auto &d) { return d.doc("customerData/b1/boundedFence/f1").set({{"name", "x"}}); }},
        OperationalWrite{"log_tags", false,
                         [](auto &, auto &d) { return d.doc("customerData/b1/logData/x").set({{"site", "x"}}, true); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AccessRules, OperationalUserReadsItsCustomer)
{
    *m_who = Identity::user("u3", "user3@example.com");
    auto tree = m_store->realtimeDatabase(source());
    auto docs = m_store->documentDatabase(source());
    EXPECT_EQ(qvtest::await(tree->ref("customer/b1/info/evDisp").get()).value.toInt(), 0);
    EXPECT_EQ(qvtest::await(docs->collection("customerData/b1/logData").get()).docs.size(), 1);
}

} // namespace
