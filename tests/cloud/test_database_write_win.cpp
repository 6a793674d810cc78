// Realtime-tree writes of the console: multi-path updates handed to the client, push keys.

#include "cloud/auth_fixture.h"

#include "functions/auth_windows.h"
#include "functions/database_write_win.h"

#include <qv/clock.h>
#include <qv/json.h>

using qv::RecordMap;

namespace {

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

TEST_F(TreeWrites, UpdateChangesEveryNamedPathAndNothingElse)
{
    const auto handed = runUpdates(RecordMap{{"customer/b1/family/k1/active", false},
                                             {"customer/b1/equipament/e1/hourmDate", qint64(1700000000000)},
                                             {"customer/b1/newUserSet/n1", RecordMap{{"email", "x@example.com"}}}});
    // Handed over, not confirmed: the future is complete when the call returns.
    EXPECT_TRUE(handed.isFinished());
    EXPECT_FALSE(handed.hasError());
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/newUserSet/n1/email").isString(); }));
    EXPECT_EQ(QString::fromUtf8(qv::toJson(adminRead("customer/b1/family/k1"))),
              QStringLiteral(R"({"active":false,"name":"Trator"})"));
    EXPECT_EQ(QString::fromUtf8(qv::toJson(adminRead("customer/b1/equipament/e1"))),
              QStringLiteral(R"({"active":true,"hourmDate":1700000000000,"hourmLast":10})"));
}

TEST_F(TreeWrites, UpdatesRefusedBeforeSendingFailTheCall)
{
    const qv::Error e = qvtest::awaitError(
        runUpdatesWin(RecordMap{{"customer/b1/family/k1", RecordMap{{"active", false}}}, {"customer/b1/family/k1/name", "x"}}));
    EXPECT_EQ(e.code, QStringLiteral("invalid-argument"));
    qvtest::pump(100);
    EXPECT_TRUE(adminRead("customer/b1/family/k1/active").toBool());
}

TEST_F(TreeWrites, StoreRefusalIsPrintedNotLost)
{
    qvtest::ConsoleCapture console;
    qvtest::await(runUpdates(RecordMap{{"customer/b1/family/k2/active", true}, {"customer/b2/family/k2/active", true}}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !console.lines().isEmpty(); }));
    EXPECT_TRUE(console.lines().at(0).startsWith(QStringLiteral("Error during realtime update: ")));
    EXPECT_TRUE(console.lines().at(0).contains(qv::cloud::kPermissionDeniedMessage));
    EXPECT_TRUE(adminRead("customer/b1/family/k2").isNull());
}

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
