#pragma once

#include <qv/async.h>
#include <qv/console.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace qv::cloud::embedded {
class EmbeddedStore;
}

namespace qvtest {

// Waits for a future (spinning the event loop) and returns its value; fails the test on error or
// timeout.
template<class T>
T await(const qv::Future<T> &future, int timeoutMs = 20000)
{
    const bool finished = future.waitForFinished(timeoutMs);
    EXPECT_TRUE(finished) << "future did not finish in time";
    if (finished && future.hasError())
        ADD_FAILURE() << "future failed: " << future.error().message.toStdString();
    return future.value();
}

// Waits for a future that must fail and returns its error.
template<class T>
qv::Error awaitError(const qv::Future<T> &future, int timeoutMs = 20000)
{
    const bool finished = future.waitForFinished(timeoutMs);
    EXPECT_TRUE(finished) << "future did not finish in time";
    EXPECT_TRUE(future.hasError()) << "future succeeded where it should fail";
    return future.error();
}

// Runs the event loop until pred holds or the timeout (milliseconds) passes; returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 20000);

// Runs the event loop until the application has nothing left to do: no posted event or one-shot
// timer delivered and no task on the shared thread pool for a few rounds in a row (repeating timers
// such as animations do not count). Work on a store's own thread is not seen: wait for what it
// produces instead. Fails the test and returns false when the application is still busy after
// timeoutMs.
bool waitIdle(int timeoutMs = 20000);

// Waits until the store's worker has run every task queued so far and the application has handled
// all they handed back (listeners' news included), over as many rounds as that takes. Changes made
// by other processes, which the worker polls for, are not waited for.
bool waitStoreIdle(qv::cloud::embedded::EmbeddedStore &store, int timeoutMs = 20000);

// Lets queued events run for a fixed time (milliseconds). Only for proving that nothing happens
// within that time; everything else waits for its condition.
void pump(int ms = 50);

// Collects console lines while alive.
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();
    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// Path of a file under tests/data.
QString testData(const QString &relative);
// The built program tree (bin/).
QString binDir();

} // namespace qvtest
