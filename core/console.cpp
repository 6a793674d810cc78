/*
 * Sends lines to the sink when one is set, otherwise to standard output as UTF-8. One mutex covers
 * both the choice and the output, so lines printed here do not mix.
 */
#include "qv/console.h"

#include <QMutex>
#include <QSet>

#include <cstdio>

namespace qv {

namespace {

QMutex &sinkMutex()
{
    static QMutex m;
    return m;
}

std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> s;
    return s;
}

} // namespace

void Console::print(const QString &line)
{
    QMutexLocker lock(&sinkMutex());
    if (sink()) {
        // Called under the lock, so a sink must not print through Console or replace itself.
        sink()(line);
        return;
    }
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Console::printOnce(const QString &line)
{
    static QMutex mutex;
    static QSet<QString> printed;
    {
        QMutexLocker lock(&mutex);
        if (printed.contains(line))
            return;
        // Kept for the life of the process, even when the sink changes.
        printed.insert(line);
    }
    print(line);
}

void Console::setSink(std::function<void(const QString &)> s)
{
    QMutexLocker lock(&sinkMutex());
    sink() = std::move(s);
}

} // namespace qv
