#include "test_support.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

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
