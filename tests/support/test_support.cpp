#include "test_support.h"

#include <qv/cloud/embedded/embedded_store.h>

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace qvtest {

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

namespace {

// Counts the events the application thread delivers, leaving out the ticks of repeating timers
// (animations, periodic refreshes, spinners), which never stop, and the repaints they ask for,
// which change nothing a test reads.
// With QV_IDLE_DEBUG set in the environment it names every event it counts, to find out what keeps
// a test from ever seeing the application idle.
class ActivityCounter : public QObject
{
public:
    int events = 0;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Paint:
        case QEvent::UpdateRequest:
        case QEvent::UpdateLater:
            return false;
        case QEvent::Timer:
            if (isRepeating(watched))
                return false;
            break;
        default:
            break;
        }
        ++events;
        if (debug)
            qDebug("busy: %s %s %d", watched->metaObject()->className(), qPrintable(watched->objectName()),
                   int(event->type()));
        return false;
    }
    const bool debug = qEnvironmentVariableIsSet("QV_IDLE_DEBUG");

private:
    static bool isRepeating(QObject *watched)
    {
        if (auto *timer = qobject_cast<QTimer *>(watched))
            return !timer->isSingleShot();
        if (qobject_cast<QAbstractAnimation *>(watched))
            return true;
        // Qt's animation drivers tick timers of their own.
        const QByteArray name = watched->metaObject()->className();
        return name.contains("Animation") || name.contains("UnifiedTimer");
    }
};

// Runs the event loop until idle (see waitIdle); adds the events it handled to *handled.
bool runUntilIdle(int timeoutMs, int *handled)
{
    // A quiet stretch this long, over this many rounds, counts as idle: long enough for a task that
    // has just finished on the pool to have posted its result.
    constexpr int quietRounds = 5;
    constexpr int quietMs = 15;
    ActivityCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    int rounds = 0;
    bool idle = false;
    while (!idle) {
        if (total.elapsed() > timeoutMs)
            break;
        counter.events = 0;
        const bool poolBusy = QThreadPool::globalInstance()->activeThreadCount() > 0;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (handled)
            *handled += counter.events;
        if (poolBusy || counter.events > 0 || QThreadPool::globalInstance()->activeThreadCount() > 0) {
            rounds = 0;
            quiet.restart();
        } else if (++rounds >= quietRounds && quiet.elapsed() >= quietMs) {
            idle = true;
        }
        if (!idle)
            QThread::msleep(1);
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
    EXPECT_TRUE(idle) << "the application was still busy after " << timeoutMs << " ms";
    return idle;
}

} // namespace

bool waitIdle(int timeoutMs)
{
    return runUntilIdle(timeoutMs, nullptr);
}

bool waitStoreIdle(qv::cloud::embedded::EmbeddedStore &store, int timeoutMs)
{
    QElapsedTimer total;
    total.start();
    for (;;) {
        // The worker runs its tasks in order and hands on every listener's news before a task's
        // future completes: once this empty task is done, so is everything queued before it. The
        // application thread is not served meanwhile, so nothing new is queued behind it.
        const qv::VoidFuture barrier = store.run<qv::Unit>([](qv::cloud::embedded::StoreContext &) { return qv::Unit{}; });
        while (!barrier.isFinished() && total.elapsed() < timeoutMs)
            QThread::msleep(1);
        if (!barrier.isFinished()) {
            ADD_FAILURE() << "the store was still busy after " << timeoutMs << " ms";
            return false;
        }
        // What the application did with the results may have queued more work for the store.
        int handled = 0;
        if (!runUntilIdle(int(std::max<qint64>(0, timeoutMs - total.elapsed())), &handled))
            return false;
        if (handled == 0)
            return true;
    }
}

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

struct ConsoleCapture::Shared
{
    QMutex mutex;
    QStringList lines;
};

ConsoleCapture::ConsoleCapture() : m_shared(std::make_shared<Shared>())
{
    auto shared = m_shared;
    qv::Console::setSink([shared](const QString &line) {
        QMutexLocker lock(&shared->mutex);
        shared->lines << line;
    });
}

ConsoleCapture::~ConsoleCapture()
{
    qv::Console::setSink({});
}

QStringList ConsoleCapture::lines() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->lines;
}

QString testData(const QString &relative)
{
    return QStringLiteral(QV_TEST_DATA_DIR "/") + relative;
}

QString binDir()
{
    return QStringLiteral(QV_BIN_DIR);
}

} // namespace qvtest
