/*
 * Gives a worker object a thread of its own: tasks reach it through the thread's event queue, and
 * closing lets the queued ones finish, runs the shutdown there and waits for the thread to end.
 */
#include "qv/cloud/store_thread.h"

#include <QObject>
#include <QThread>

namespace qv::cloud {

void StoreThread::start(QObject *worker, const QString &name)
{
    m_thread = new QThread;
    m_thread->setObjectName(name);
    m_worker = worker;
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

void StoreThread::invoke(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_worker, std::move(fn), Qt::QueuedConnection);
}

void StoreThread::close(const std::function<void()> &shutdown)
{
    QMutexLocker lock(&m_closeMutex);
    if (!m_thread || m_closed)
        return;
    m_closed = true;
    // On the worker's own thread a blocking call or wait() would deadlock, so shutdown runs
    // directly and the event loop is just told to quit.
    if (QThread::currentThread() == m_thread) {
        if (shutdown)
            shutdown();
        m_thread->quit();
        return;
    }
    if (m_thread->isRunning() && shutdown)
        QMetaObject::invokeMethod(m_worker, shutdown, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

StoreThread::~StoreThread()
{
    if (!m_thread)
        return;
    close({});
    if (QThread::currentThread() == m_thread) {
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        m_worker->deleteLater();
        return;
    }
    delete m_worker;
    delete m_thread;
}

} // namespace qv::cloud
