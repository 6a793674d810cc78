// Realtime-tree writes of the console: multi-path updates handed to the client, push keys.

#include "cloud/auth_fixture.h"

#include "functions/auth_windows.h"
#include "functions/database_write_win.h"

#include <qv/clock.h>
#include <qv/json.h>

using qv::RecordMap;

namespace {

// Sends updates of several paths as the signed-in user and reads the stored result back through
// adminRead, which does not depend on that user's rights. SetUp runs the base first, because that
// provides the store, then seeds customer b1 as admin, and signs in last. The refusal cases reuse
// this state to show that a rejected update left no trace. TearDown puts the clock back even after
// a failed test, since one case fixes it for the whole process.
class TreeWrites : public CloudAppsTest
{
protected:
    void SetUp() override
    {
        CloudAppsTest::SetUp();
        qvtest::await(m_store->adminRealtimeDatabase()->update(
            RecordMap{{"customer/b1/family/k1", RecordMap{{"active", true}, {"name", "Trator"}}},
                      {"customer/b1/equipament/e1", RecordMap{{"active", true}, {"hourmLast", 10}}}}));
        qvtest::await(signInWithEmail(kEmail, kPassword));
    }
    void TearDown() override
    {
        qv::Clock::reset();
        CloudAppsTest::TearDown();
    }
};

// A named path replaces only what lies at that path: family k1 keeps its name and equipment e1 its
// hourmLast, although neither is mentioned in the update.
TEST_F(TreeWrites, UpdateChangesEveryNamedPathAndNothingElse)
{
    qvtest::await(runUpdates(RecordMap{{"customer/b1/family/k1/active", false},
                                       {"customer/b1/equipament/e1/hourmDate", qint64(1700000000000)},
                                       {"customer/b1/newUserSet/n1", RecordMap{{"email", "x@example.com"}}}}));
    // Completed means stored: the values are there as soon as the call's result is.
    EXPECT_EQ(adminRead("customer/b1/newUserSet/n1/email"), qv::Value(QStringLiteral("x@example.com")));
    // Comparing the whole object as text also catches a sibling that was lost or added.
    EXPECT_EQ(QString::fromUtf8(qv::toJson(adminRead("customer/b1/family/k1"))),
              QStringLiteral(R"({"active":false,"name":"Trator"})"));
    EXPECT_EQ(QString::fromUtf8(qv::toJson(adminRead("customer/b1/equipament/e1"))),
              QStringLiteral(R"({"active":true,"hourmDate":1700000000000,"hourmLast":10})"));
}

// Each update mixes in a path that would be accepted by itself, customer/b1/family/k2/active, so
// that a partial write can be seen.
struct RefusedUpdate
{
    const char *name;
    RecordMap update;
    // Only a part of the message, such as the offending key; the rest of the wording is free to
    // change.
    QString expectedInMessage;
};

class RefusedTreeWrites : public TreeWrites, public ::testing::WithParamInterface<RefusedUpdate>
{
};

// Nothing of a refused update is written, the caller gets the store's reason, and the console keeps
// its line for callers that do not wait.
TEST_P(RefusedTreeWrites, FailTheCallWithTheStoresErrorAndWriteNothing)
{
    // Capturing starts before the call so that its console line cannot be missed.
    qvtest::ConsoleCapture console;
    const qv::Error e = qvtest::awaitError(runUpdates(GetParam().update));
    EXPECT_TRUE(e.message.contains(GetParam().expectedInMessage)) << e.message.toStdString();
    // k2 is the acceptable path of each case, and k1 is what the overlapping update tries to
    // change. Both must look as SetUp left them.
    EXPECT_TRUE(adminRead("customer/b1/family/k2").isNull());
    EXPECT_TRUE(adminRead("customer/b1/family/k1/active").toBool());
    EXPECT_EQ(adminRead("customer/b1/family/k1/name"), qv::Value(QStringLiteral("Trator")));
    // The console line may come after the caller has its error, so it is waited for.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !console.lines().isEmpty(); }));
    EXPECT_EQ(console.lines().at(0), QStringLiteral("Error during realtime update: ") + e.message);
}

// The three are refused for different reasons: a path under customer b2, a key with a dot, and a
// path that lies inside another path of the same update, which would leave the name of k1 open to
// two answers.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedTreeWrites,
    ::testing::Values(
        RefusedUpdate{"AnotherCustomersData",
                      RecordMap{{"customer/b1/family/k2/active", true}, {"customer/b2/family/k2/active", true}},
                      qv::cloud::kPermissionDeniedMessage},
        RefusedUpdate{"InvalidKey",
                      RecordMap{{"customer/b1/family/k2/active", true}, {"customer/b1/family/k.3/active", true}},
                      QStringLiteral("k.3")},
        RefusedUpdate{"OverlappingPaths",
                      RecordMap{{"customer/b1/family/k1", RecordMap{{"active", false}}},
                                {"customer/b1/family/k1/name", "x"},
                                {"customer/b1/family/k2/active", true}},
                      QStringLiteral("overlap")}),
    [](const ::testing::TestParamInfo<RefusedUpdate> &info) { return std::string(info.param.name); });

// With the clock fixed, both keys share their first 8 characters, so the order has to come from
// the remaining 12. The two parents differ, which shows that the order holds across paths. The
// strict comparison also proves the keys distinct.
TEST_F(TreeWrites, PushKeysOfOneMillisecondShareTheTimeAndSortInOrder)
{
    qv::Clock::setFixedNow(1700000000123);
    const QString a = generatePushKeyWin(QStringLiteral("customer/b1/family"));
    const QString b = generatePushKeyWin(QStringLiteral("customer/b1/globalList"));
    EXPECT_EQ(a.size(), 20);
    EXPECT_EQ(a.left(8), b.left(8));
    EXPECT_LT(a, b);
    // Nothing is written under the parent.
    EXPECT_TRUE(adminRead(QStringLiteral("customer/b1/family/") + a).isNull());
}

} // namespace
