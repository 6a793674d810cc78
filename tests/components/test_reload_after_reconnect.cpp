// A page's one-shot reads run again once the store's server is back: only after a failure for
// want of the server, once per loss however many reads failed, at once when the store already
// says it is connected, and never after the page has gone.

#include "components/reload_after_reconnect.h"

#include <qv/cloud/failure_reasons.h>

#include <support/test_support.h>

#include <memory>

namespace {

qv::Error unreachable()
{
    return qv::Error::of(QStringLiteral("The database server cannot be reached."), QStringLiteral("unavailable"),
                         qv::cloud::reasons::kUnreachable);
}

struct Case
{
    const char *name;
    // The failures of the first round.
    QList<qv::Error> failures;
    // The state the store tells at once, then each later change.
    bool initial;
    QList<bool> changes;
    // How many of the rounds run again fail the same way.
    int failingReloads;
    bool ownerGoneFirst;
    int expectedReloads;
    friend void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }
};

class ReloadAfterReconnectTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(ReloadAfterReconnectTest, RunsTheRoundAgainAsOftenAsTheServerCameBack)
{
    const Case c = GetParam();
    qv::StreamController<bool> states(true);
    int listens = 0;
    auto states_ = [&](QObject *ctx, std::function<void(bool)> onChange) {
        ++listens;
        auto sub = states.listen(ctx, std::move(onChange));
        states.add(c.initial);
        return sub;
    };
    auto owner = std::make_unique<QObject>();
    int reloads = 0;
    ReloadAfterReconnect *reload = nullptr;
    reload = new ReloadAfterReconnect(
        states_,
        [&] {
            ++reloads;
            if (reloads <= c.failingReloads) {
                reload->readFailed(unreachable());
                reload->roundEnded();
            } else {
                reload->roundEnded();
            }
        },
        owner.get());

    for (const qv::Error &failure : c.failures)
        reload->readFailed(failure);
    reload->roundEnded();
    ASSERT_TRUE(qvtest::waitIdle());
    if (c.ownerGoneFirst)
        owner.reset();
    for (bool connected : c.changes) {
        states.add(connected);
        ASSERT_TRUE(qvtest::waitIdle());
    }
    EXPECT_EQ(reloads, c.expectedReloads);
    // A page whose reads all succeeded does not listen to the store at all.
    if (c.failures.isEmpty()) {
        EXPECT_EQ(listens, 0);
    }
}

// Reads run side by side end their round together: the store is listened to only once the last
// of them has ended.
TEST(ReloadAfterReconnectRound, EndsWithTheLastReadOfTheRound)
{
    qv::StreamController<bool> states(true);
    int listens = 0;
    QObject owner;
    int reloads = 0;
    auto *reload = new ReloadAfterReconnect(
        [&](QObject *ctx, std::function<void(bool)> onChange) {
            ++listens;
            auto sub = states.listen(ctx, std::move(onChange));
            states.add(false);
            return sub;
        },
        [&] { ++reloads; }, &owner);
    const std::function<void()> ended = reload->roundOf(2);
    reload->readFailed(unreachable());
    ended();
    ASSERT_TRUE(qvtest::waitIdle());
    EXPECT_EQ(listens, 0);
    EXPECT_FALSE(reload->waiting());
    ended();
    ASSERT_TRUE(qvtest::waitIdle());
    EXPECT_EQ(listens, 1);
    EXPECT_TRUE(reload->waiting());
    states.add(true);
    ASSERT_TRUE(qvtest::waitIdle());
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(reload->waiting());
}

const qv::Error kRefused = qv::Error::of(QStringLiteral("Client doesn't have permission to access the desired data"),
                                         QStringLiteral("permission-denied"));
const qv::Error kBadData = qv::Error::of(QStringLiteral("Not a record."), QStringLiteral("invalid-argument"));
const qv::Error kUnavailableOtherwise = qv::Error::of(QStringLiteral("busy"), QStringLiteral("unavailable"));

INSTANTIATE_TEST_SUITE_P(
    Cases, ReloadAfterReconnectTest,
    ::testing::Values(
        Case{"BackAfterTheLoss", {unreachable()}, false, {true}, 0, false, 1},
        Case{"StillAwayNothingRuns", {unreachable()}, false, {false}, 0, false, 0},
        Case{"SeveralFailedReadsOneRound", {unreachable(), unreachable(), kBadData}, false, {true}, 0, false, 1},
        Case{"LaterLossesWithoutFailuresRunNothing", {unreachable()}, false, {true, false, true, false, true}, 0, false, 1},
        Case{"AlreadyBackRunsAtOnce", {unreachable()}, true, {}, 0, false, 1},
        // The store has not noticed the loss yet: one round at once, then the next after it has.
        Case{"NotYetNoticedWaitsForTheReturn", {unreachable()}, true, {false, true}, 1, false, 2},
        Case{"NotYetNoticedRunsOnceWhileConnected", {unreachable()}, true, {}, 1, false, 1},
        Case{"EachLossWithAFailedRoundRunsOnce", {unreachable()}, false, {true, false, true}, 1, false, 2},
        Case{"RefusalIsNotRetried", {kRefused}, false, {true}, 0, false, 0},
        Case{"BadDataIsNotRetried", {kBadData}, false, {true}, 0, false, 0},
        Case{"UnavailableForAnotherReasonIsNotRetried", {kUnavailableOtherwise}, false, {true}, 0, false, 0},
        Case{"NoFailureNoListening", {}, false, {true}, 0, false, 0},
        Case{"OwnerGoneRunsNothing", {unreachable()}, false, {true}, 0, true, 0}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
