#include "test_support.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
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

namespace {

void addEnvironment(QProcess &process, const Environment &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
}

ProcessRun finish(QProcess &process, const QByteArray &input, int timeoutMs)
{
    EXPECT_TRUE(process.waitForStarted()) << process.program().toStdString();
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        ADD_FAILURE() << process.program().toStdString() << " did not end in time";
        process.kill();
        process.waitForFinished();
    }
    return ProcessRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

ProcessRun runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                      const Environment &environment, int timeoutMs)
{
    QProcess process;
    addEnvironment(process, environment);
    process.start(program, arguments);
    return finish(process, input, timeoutMs);
}

void startCase(QProcess &process, const QString &caseName, const Environment &environment)
{
    addEnvironment(process, environment);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + caseName});
}

ProcessRun runCase(const QString &caseName, const Environment &environment, int timeoutMs)
{
    QProcess process;
    startCase(process, caseName, environment);
    return finish(process, {}, timeoutMs);
}

} // namespace qvtest
