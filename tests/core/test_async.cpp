#include "support/test_support.h"

#include <qv/async.h>
#include <qv/clock.h>

#include <gtest/gtest.h>

#include <QThread>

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

TEST(Clock, OverrideAndZone)
{
    qv::Clock::setFixedNow(1700000000000);
    qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
    EXPECT_EQ(qv::Clock::nowMs(), 1700000000000);
    EXPECT_EQ(qv::Clock::now().toString("yyyy-MM-dd HH:mm"), "2023-11-14 19:13");
    qv::Clock::reset();
    EXPECT_NE(qv::Clock::nowMs(), 1700000000000);
}
