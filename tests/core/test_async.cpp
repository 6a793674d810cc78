#include "support/test_support.h"

#include <qv/async.h>
#include <qv/clock.h>

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

TEST(Future, DeliversLaterNeverInsideThen)
{
    auto f = qv::Future<int>::resolved(5);
    int got = 0;
    f.then(nullptr, [&](const int &v) { got = v; });
    EXPECT_EQ(got, 0) << "callback ran inside then()";
    EXPECT_TRUE(qvtest::waitUntil([&] { return got == 5; }));
}

TEST(Future, ResultFromWorkerThreadArrivesOnTheUiThread)
{
    QThread *uiThread = QThread::currentThread();
    QThread *seenOn = nullptr;
    auto f = qv::runAsync([] {
        QThread::msleep(20);
        return QString("feito");
    });
    QString value;
    f.then(nullptr, [&](const QString &v) {
        value = v;
        seenOn = QThread::currentThread();
    });
    EXPECT_TRUE(qvtest::waitUntil([&] { return !value.isEmpty(); }));
    EXPECT_EQ(value, "feito");
    EXPECT_EQ(seenOn, uiThread);
}

TEST(Future, ErrorsPassThroughMapAndWhenAll)
{
    auto bad = qv::runAsync([]() -> int { throw qv::Error::of("falhou", "x"); });
    auto mapped = bad.map([](const int &v) { return v * 2; });
    EXPECT_EQ(qvtest::awaitError(mapped).message, "falhou");

    auto all = qv::whenAll<int>({qv::Future<int>::resolved(1), qv::runAsync([] { return 2; })});
    EXPECT_EQ(qvtest::await(all), (QList<int>{1, 2}));
    auto allBad = qv::whenAll<int>({qv::Future<int>::resolved(1), qv::Future<int>::failed(qv::Error::of("e"))});
    EXPECT_EQ(qvtest::awaitError(allBad).message, "e");
}

TEST(Future, FirstCompletionWins)
{
    qv::Promise<int> p;
    EXPECT_TRUE(p.resolve(1));
    EXPECT_FALSE(p.resolve(2));
    EXPECT_FALSE(p.reject(qv::Error::of("late")));
    EXPECT_EQ(qvtest::await(p.future()), 1);
}

TEST(Future, DroppedWhenContextIsGone)
{
    auto *ctx = new QObject;
    bool called = false;
    qv::Promise<int> p;
    p.future().then(ctx, [&](const int &) { called = true; });
    delete ctx;
    p.resolve(1);
    qvtest::waitIdle();
    EXPECT_FALSE(called);
}

TEST(Stream, SingleListenerBuffersUntilListenedThenStopsOnCancel)
{
    qv::StreamController<int> c;
    c.add(1);
    c.add(2);
    QList<int> seen;
    bool cancelled = false;
    c.setOnCancel([&] { cancelled = true; });
    auto sub = c.listen(nullptr, [&](const int &v) { seen << v; });
    EXPECT_TRUE(seen.isEmpty()) << "delivered inside listen()";
    EXPECT_TRUE(qvtest::waitUntil([&] { return seen.size() == 2; }));
    c.add(3);
    sub.cancel();
    c.add(4);
    qvtest::waitIdle();
    EXPECT_EQ(seen, (QList<int>{1, 2}));
    EXPECT_TRUE(cancelled);
}

TEST(Stream, BroadcastServesListenersInOrderAndDropsUnheardEvents)
{
    qv::StreamController<int> c(true);
    c.add(0);
    QStringList log;
    auto a = c.listen(nullptr, [&](const int &v) { log << QStringLiteral("a%1").arg(v); });
    auto b = c.listen(nullptr, [&](const int &v) { log << QStringLiteral("b%1").arg(v); });
    c.add(1);
    EXPECT_TRUE(qvtest::waitUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (QStringList{"a1", "b1"}));
}

TEST(Stream, NewSourceCancelsThePreviousOne)
{
    qv::StreamController<int> c;
    int firstCancelled = 0, secondCancelled = 0;
    c.setOnCancel([&] { ++firstCancelled; });
    c.setOnCancel([&] { ++secondCancelled; });
    EXPECT_EQ(firstCancelled, 1);
    c.cancel();
    EXPECT_EQ(secondCancelled, 1);
    EXPECT_TRUE(c.isClosed());
}

TEST(Stream, EventsFedFromAWorkerArriveInOrderOnTheContextsThread)
{
    constexpr int count = 2000;
    QThread ctxThread;
    ctxThread.start();
    QObject ctx;
    ctx.moveToThread(&ctxThread);
    qv::StreamController<int> c;
    QMutex mutex;
    QList<int> seen;
    int elsewhere = 0;
    auto sub = c.listen(&ctx, [&](const int &v) {
        QMutexLocker lock(&mutex);
        seen << v;
        if (QThread::currentThread() != &ctxThread)
            ++elsewhere;
    });
    QThread *feeder = QThread::create([c]() mutable {
        for (int i = 0; i < count; ++i)
            c.add(i);
    });
    feeder->start();
    feeder->wait();
    delete feeder;
    EXPECT_TRUE(qvtest::waitUntil([&] {
        QMutexLocker lock(&mutex);
        return seen.size() >= count;
    }));
    ctxThread.quit();
    ctxThread.wait();
    QList<int> expected;
    for (int i = 0; i < count; ++i)
        expected << i;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(elsewhere, 0);
}

namespace {

// One way for another thread to reach a context: arm() registers, on the context's thread, a
// callback that records round i in *heard, and returns what the other thread then runs.
struct CrossThreadFeed
{
    const char *name;
    std::function<std::function<void()>(QObject *ctx, int i, QList<int> *heard)> arm;
};

class ContextDeletedWhileFed : public ::testing::TestWithParam<CrossThreadFeed>
{
};

// Waits on another thread's progress without giving up the core at once: the two threads must
// start each round together for the deletion and the delivery to meet.
void spinUntil(const std::atomic<int> &value, int atLeast)
{
    for (int spins = 0; value.load(std::memory_order_acquire) < atLeast; ++spins) {
        if (spins > 1000)
            QThread::yieldCurrentThread();
    }
}

// Round after round, a worker completes what a context on this thread waits on while this thread
// deletes that context (every other one; the rest are kept). The worker must never post to a
// context being deleted (a use of freed memory, which AddressSanitizer reports and which otherwise
// may hand the callback to a new object allocated at the same address); the kept ones hear their
// round, in round order, and the deleted ones nothing.
TEST_P(ContextDeletedWhileFed, NeverPostsToTheDeletedContextAndKeepsTheOthersInOrder)
{
    constexpr int rounds = 4000;
    std::vector<std::function<void()>> fire(rounds);
    std::atomic<int> started{-1};
    std::atomic<int> finished{-1};
    QThread *worker = QThread::create([&] {
        for (int i = 0; i < rounds; ++i) {
            spinUntil(started, i);
            fire[i]();
            finished.store(i, std::memory_order_release);
        }
    });
    worker->start();

    QList<int> heard;
    QList<int> expected;
    std::vector<std::unique_ptr<QObject>> kept;
    for (int i = 0; i < rounds; ++i) {
        auto ctx = std::make_unique<QObject>();
        fire[i] = GetParam().arm(ctx.get(), i, &heard);
        spinUntil(finished, i - 1);
        started.store(i, std::memory_order_release);
        // The deletion comes a little later each round, so that the rounds sweep every moment
        // of the worker's delivery.
        for (std::atomic<int> k{0}; k.fetch_add(1, std::memory_order_relaxed) < i % 256;) {
        }
        if (i % 2) {
            expected << i;
            kept.push_back(std::move(ctx));
        } else {
            ctx.reset();
        }
    }
    worker->wait();
    delete worker;

    EXPECT_TRUE(qvtest::waitUntil([&] { return heard.size() >= expected.size(); }));
    qvtest::waitIdle();
    EXPECT_EQ(heard, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, ContextDeletedWhileFed,
    ::testing::Values(
        CrossThreadFeed{"future_value",
                        [](QObject *ctx, int i, QList<int> *heard) -> std::function<void()> {
                            qv::Promise<int> p;
                            p.future().then(ctx, [heard](const int &v) { *heard << v; });
                            return [p, i] { p.resolve(i); };
                        }},
        CrossThreadFeed{"future_error",
                        [](QObject *ctx, int i, QList<int> *heard) -> std::function<void()> {
                            qv::Promise<int> p;
                            p.future().then(ctx, {}, [heard, i](const qv::Error &) { *heard << i; });
                            return [p] { p.reject(qv::Error::of(QStringLiteral("falhou"))); };
                        }},
        CrossThreadFeed{"stream_event",
                        [](QObject *ctx, int i, QList<int> *heard) -> std::function<void()> {
                            qv::StreamController<int> c;
                            c.listen(ctx, [heard](const int &v) { *heard << v; });
                            return [c, i]() mutable { c.add(i); };
                        }}),
    [](const ::testing::TestParamInfo<CrossThreadFeed> &info) { return std::string(info.param.name); });

} // namespace

TEST(Clock, OverrideAndZone)
{
    qv::Clock::setFixedNow(1700000000000);
    qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
    EXPECT_EQ(qv::Clock::nowMs(), 1700000000000);
    EXPECT_EQ(qv::Clock::now().toString("yyyy-MM-dd HH:mm"), "2023-11-14 19:13");
    qv::Clock::reset();
    EXPECT_NE(qv::Clock::nowMs(), 1700000000000);
}
