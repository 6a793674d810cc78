#pragma once

// What the benchmarks of live updates between processes share: the monotonic clock every process of
// the machine reads alike, the machine's load, percentiles, waiting with the event loop running,
// and a PostgreSQL cluster of the benchmark's own (scripts/pg_test_cluster.sh, as the tests start
// theirs, with the provisioned template database `qv_template`), removed when it goes.

#include "bench_exit_cleanup.h"

#include <qv/cloud/postgres/pg_connection.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

// Microseconds of the monotonic clock: one for every process of the machine, and untouched by
// changes of the time of day.
inline qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QStringLiteral("?");
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

// Runs the event loop until the condition holds or the time is up; whether it holds.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const qint64 end = nowUs() + qint64(timeoutMs) * 1000;
    while (!condition()) {
        if (nowUs() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

#if defined(QV_PG_CLUSTER_SCRIPT) && defined(QV_PG_TEMPLATE_TOOL)
// Its databases are copies of the template that commit synchronously.
class BenchCluster
{
public:
    BenchCluster()
    {
        m_root = m_dir.filePath(QStringLiteral("cluster"));
        if (script({QStringLiteral("start"), m_root, QStringLiteral(QV_PG_TEMPLATE_TOOL)}) != 0)
            return;
        QFile env(m_root + QStringLiteral("/cluster.env"));
        if (env.open(QIODevice::ReadOnly))
            m_cluster = QString::fromUtf8(env.readAll()).simplified() + QStringLiteral(" user=postgres");
    }
    ~BenchCluster() { stop(); }
    BenchCluster(const BenchCluster &) = delete;
    BenchCluster &operator=(const BenchCluster &) = delete;

    bool running() const { return !m_cluster.isEmpty(); }

    // The cluster's server process (its postmaster), 0 when it is not known.
    qint64 serverPid() const
    {
        // cluster.env names the socket's folder, beside the data folder.
        QString sockets;
        for (const QString &part : m_cluster.split(QLatin1Char(' '))) {
            if (part.startsWith(QStringLiteral("host=")))
                sockets = part.mid(5);
        }
        QFile pidFile(QFileInfo(sockets).path() + QStringLiteral("/data/postmaster.pid"));
        return pidFile.open(QIODevice::ReadOnly) ? pidFile.readLine().trimmed().toLongLong() : 0;
    }

    // Stops the cluster and removes its folder; a benchmark that ends early does so at its exit.
    void stop()
    {
        if (!m_cluster.isEmpty())
            script({QStringLiteral("stop"), m_root});
        m_cluster.clear();
        m_dir.remove();
    }

    // A new database copied from the template; its connection as the cluster's administrator.
    QString createDatabase(const QString &name)
    {
        qv::cloud::postgres::PgConnection admin;
        admin.open(m_cluster + QStringLiteral(" dbname=postgres"));
        admin.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE qv_template").arg(name));
        admin.exec(QStringLiteral("ALTER DATABASE %1 SET synchronous_commit = on").arg(name));
        return m_cluster + QStringLiteral(" dbname=") + name;
    }

private:
    static int script(const QStringList &arguments)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral("bash"), QStringList{QStringLiteral(QV_PG_CLUSTER_SCRIPT)} + arguments);
        p.waitForFinished(300000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QTemporaryDir m_dir;
    QString m_root;
    QString m_cluster;
    ExitCleanup m_atExit{[this] { stop(); }};
};
#endif

} // namespace bench
