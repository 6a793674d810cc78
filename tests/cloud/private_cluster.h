#pragma once

// A PostgreSQL cluster of one test program, for tests that stop and start the server (the suite's
// shared cluster must stay up for the others). Started by scripts/pg_test_cluster.sh, as the
// shared one, with the provisioned template database `qv_template`; removed when it goes.
// Databases made here commit synchronously (the test cluster's default does not wait for its
// log), so a write the server has confirmed survives an immediate stop.

#include "support/other_process.h"
#include "support/test_support.h"

#include <qv/cloud/plugins.h>
#include <qv/cloud/postgres/pg_connection.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <unistd.h>

namespace qvtest {

// Serves the pages one document database (a database of the private cluster) whatever app they ask
// for.
class OneDocumentDatabasePlugin : public qv::cloud::DocumentDatabasePlugin
{
public:
    explicit OneDocumentDatabasePlugin(std::shared_ptr<qv::cloud::DocumentDatabase> db) : m_db(std::move(db)) {}
    std::shared_ptr<qv::cloud::DocumentDatabase> database(const QString &) override { return m_db; }

private:
    std::shared_ptr<qv::cloud::DocumentDatabase> m_db;
};

class PrivateCluster
{
public:
    PrivateCluster()
    {
        m_root = m_dir.filePath(QStringLiteral("cluster"));
        const ProcessRun run = script({QStringLiteral("start"), m_root, QStringLiteral(QV_PG_TEMPLATE_TOOL)});
        if (run.code != 0) {
            m_failure = run.err + run.out;
            return;
        }
        QFile env(m_root + QStringLiteral("/cluster.env"));
        if (!env.open(QIODevice::ReadOnly)) {
            m_failure = QStringLiteral("no cluster.env");
            return;
        }
        for (const QByteArray &line : env.readAll().split('\n')) {
            if (line.startsWith("host="))
                m_socket = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("port="))
                m_port = QString::fromUtf8(line.mid(5).trimmed());
        }
        QFile folder(m_root + QStringLiteral("/server-folder"));
        m_data = folder.open(QIODevice::ReadOnly) ? QString::fromUtf8(folder.readAll().trimmed()) + QStringLiteral("/data")
                                                  : m_root + QStringLiteral("/server/data");
    }
    ~PrivateCluster()
    {
        if (!m_socket.isEmpty())
            script({QStringLiteral("stop"), m_root});
    }
    PrivateCluster(const PrivateCluster &) = delete;
    PrivateCluster &operator=(const PrivateCluster &) = delete;

    // Empty when the cluster runs; else why it does not.
    const QString &failure() const { return m_failure; }

    // A libpq keyword string for the database, as the server's administrator.
    QString connection(const QString &database) const
    {
        return QStringLiteral("host=%1 port=%2 user=postgres dbname=%3").arg(m_socket, m_port, database);
    }

    // A new database copied from the template; its name.
    QString createDatabase()
    {
        const QString name = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
        qv::cloud::postgres::PgConnection db;
        db.open(connection(QStringLiteral("postgres")));
        db.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE qv_template").arg(name));
        db.exec(QStringLiteral("ALTER DATABASE %1 SET synchronous_commit = on").arg(name));
        return name;
    }

    // Stops the server at once, as a crash would (no checkpoint, connections cut).
    bool crash() { return pgCtl({QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop")}).code == 0; }

    // Starts it again on the same socket and port.
    bool restart()
    {
        const QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c fsync=off -c full_page_writes=off "
                                               "-c max_connections=300")
                                    .arg(m_socket, m_port);
        return pgCtl({QStringLiteral("-l"), m_data + QStringLiteral("/pg.log"), QStringLiteral("-w"),
                      QStringLiteral("-t"), QStringLiteral("120"), QStringLiteral("-o"), options,
                      QStringLiteral("start")})
                   .code
               == 0;
    }

private:
    static ProcessRun script(const QStringList &arguments)
    {
        return runProgram(QStringLiteral("bash"), QStringList{QStringLiteral(QV_PG_CLUSTER_SCRIPT)} + arguments, {}, {},
                          300000);
    }

    ProcessRun pgCtl(const QStringList &arguments) const
    {
        QStringList binaries{QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl")};
        for (const QString &version : QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            binaries << QStringLiteral("/usr/lib/postgresql/%1/bin/pg_ctl").arg(version);
        QString pgCtl;
        for (const QString &candidate : std::as_const(binaries)) {
            if (QFile::exists(candidate)) {
                pgCtl = candidate;
                break;
            }
        }
        QStringList command{pgCtl, QStringLiteral("-D"), m_data};
        command += arguments;
        // The server runs as the postgres account when the tests run as root (initdb refuses root).
        if (::geteuid() == 0)
            return runProgram(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                                                     QStringLiteral("--")}
                                                             + command,
                              {}, {}, 180000);
        return runProgram(command.takeFirst(), command, {}, {}, 180000);
    }

    QTemporaryDir m_dir;
    QString m_root;
    QString m_socket;
    QString m_port;
    QString m_data;
    QString m_failure;
};

} // namespace qvtest
