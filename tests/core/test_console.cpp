/*
 * Checks that printOnce drops a repeated text while print does not, first from a single thread and
 * then under contention, reading the output back through a ConsoleCapture.
 */
#include "support/test_support.h"

#include <qv/console.h>

#include <gtest/gtest.h>

#include <QThread>

TEST(Console, PrintOnceShowsEachLineOnlyTheFirstTime)
{
    qvtest::ConsoleCapture console;
    qv::Console::printOnce(QStringLiteral("once: stored value unreadable"));
    qv::Console::printOnce(QStringLiteral("once: stored value unreadable"));
    qv::Console::printOnce(QStringLiteral("once: another value unreadable"));
    // print shows the line even though printOnce has already shown it, so the third expected entry
    // repeats the first.
    qv::Console::print(QStringLiteral("once: stored value unreadable"));
    EXPECT_EQ(console.lines(), (QStringList{"once: stored value unreadable", "once: another value unreadable",
                                            "once: stored value unreadable"}));
}

TEST(Console, PrintOnceFromManyThreadsPrintsOneLine)
{
    qvtest::ConsoleCapture console;
    QList<QThread *> threads;
    for (int i = 0; i < 8; ++i)
        threads << QThread::create([] {
            for (int j = 0; j < 100; ++j)
                qv::Console::printOnce(QStringLiteral("once: shared by threads"));
        });
    // Threads start only once all eight exist, so their 800 calls are likely to overlap.
    for (QThread *t : threads)
        t->start();
    // Joining every thread before counting ensures no call is still running.
    for (QThread *t : threads) {
        t->wait();
        delete t;
    }
    EXPECT_EQ(console.lines().count(QStringLiteral("once: shared by threads")), 1);
}
