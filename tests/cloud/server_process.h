#pragma once

// A real `quorvane-server` beside a test: a process of the build (QV_SERVER_BIN) on a store of the
// test's (an embedded file, or a PostgreSQL connection string), with a private CA and a server
// certificate made afresh by `openssl` in a temporary folder, its own settings file and any free
// port. The constructor returns once the server printed that it listens (a failed start fails the
// test and leaves url() empty).

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

#ifndef QV_SERVER_BIN
#error "tests that start the store service get QV_SERVER_BIN from tests/CMakeLists.txt"
#endif

namespace qvtest {

inline bool runOpenssl(const QString &folder, const QStringList &arguments)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral("openssl"), arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(QLatin1Char(' ')).toStdString() << " failed: "
                      << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// A CA of its own in the folder (ca.pem, ca.key), and the server's certificate for 127.0.0.1 and
// localhost signed by it (server.pem, server.key).
inline bool makeTestCertificates(const QString &folder)
{
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};
    QFile extensions(QDir(folder).filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n") < 0)
        return false;
    extensions.close();
    const QStringList ca = QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                           + QStringList{QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                                         QStringLiteral("/CN=Quorvane test CA"), QStringLiteral("-keyout"),
                                         QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem")};
    const QStringList request = QStringList{QStringLiteral("req")} + ec
                                + QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                                              QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                              QStringLiteral("-out"), QStringLiteral("server.csr")};
    const QStringList sign{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                           QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                           QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                           QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-extfile"),
                           QStringLiteral("server.ext"), QStringLiteral("-out"), QStringLiteral("server.pem")};
    return runOpenssl(folder, ca) && runOpenssl(folder, request) && runOpenssl(folder, sign);
}

// One private CA and server certificate for the whole test program, made on first use, for the
// fixtures that start a server for each test (a test that needs servers of different authorities
// lets each make its own); empty when they cannot be made (the test has failed then).
inline QString sharedTestCertificates()
{
    static QTemporaryDir dir;
    static const bool made = dir.isValid() && makeTestCertificates(dir.path());
    return made ? dir.path() : QString();
}

class ServerProcess
{
public:
    // `store`: a file path, or a PostgreSQL connection string (a "postgresql://" URI or one with
    // "dbname="). `server`: settings of the `server` object beside the test's defaults
    // (maxRequestsInFlight, pongTimeoutSeconds, ...). `installation`: other settings of the file's top
    // level (standardModelEditors, ...). `certificates`: a folder of certificates to use
    // (sharedTestCertificates()) instead of a CA of the server's own.
    explicit ServerProcess(const QString &store, const QJsonObject &server = {}, const QJsonObject &installation = {},
                           const QString &certificates = {})
        : m_certificates(certificates)
    {
        if (!m_dir.isValid())
            return;
        if (m_certificates.isEmpty()) {
            m_certificates = m_dir.path();
            if (!makeTestCertificates(m_certificates))
                return;
        }
        QJsonObject serverSettings{{QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
                                   {QStringLiteral("port"), 0},
                                   {QStringLiteral("certificate"), certificate(QStringLiteral("server.pem"))},
                                   {QStringLiteral("privateKey"), certificate(QStringLiteral("server.key"))}};
        for (auto it = server.begin(); it != server.end(); ++it)
            serverSettings.insert(it.key(), it.value());
        const bool postgres = store.startsWith(QLatin1String("postgres")) || store.contains(QLatin1String("dbname="));
        QJsonObject storeSettings{{QStringLiteral("outbox"), path(QStringLiteral("outbox"))}};
        if (postgres) {
            storeSettings.insert(QStringLiteral("url"), store);
            storeSettings.insert(QStringLiteral("path"), path(QStringLiteral("sessions/store.sqlite")));
        } else {
            storeSettings.insert(QStringLiteral("path"), store);
        }
        QJsonObject settings = installation;
        settings.insert(QStringLiteral("store"), storeSettings);
        settings.insert(QStringLiteral("server"), serverSettings);
        QFile file(path(QStringLiteral("settings.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(settings).toJson()) < 0) {
            ADD_FAILURE() << "cannot write the server's settings file";
            return;
        }
        file.close();
        start();
    }

    ~ServerProcess()
    {
        thaw();
        stop();
    }

    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // "wss://127.0.0.1:PORT"; empty when the server did not start.
    QString url() const { return m_port ? QStringLiteral("wss://127.0.0.1:%1").arg(m_port) : QString(); }
    quint16 port() const { return m_port; }
    // The private CA that signed the server's certificate (PEM).
    QString caFile() const { return certificate(QStringLiteral("ca.pem")); }
    QString settingsFile() const { return path(QStringLiteral("settings.json")); }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

    // Everything the server printed so far (its log lines).
    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        m_output += QString::fromUtf8(m_process.readAllStandardError());
        return m_output;
    }

    void kill()
    {
        signal(SIGKILL);
        m_process.waitForFinished(10000);
    }
    // Ends the server as its operator would (SIGTERM), waiting for it.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            ADD_FAILURE() << "quorvane-server did not stop on SIGTERM";
            kill();
        }
    }
    void freeze() { signal(SIGSTOP); }
    void thaw() { signal(SIGCONT); }

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    void signal(int sig)
    {
        if (m_process.state() != QProcess::NotRunning)
            ::kill(pid_t(m_process.processId()), sig);
    }

    QString certificate(const QString &name) const { return QDir(m_certificates).filePath(name); }

    void start()
    {
        m_process.setProgram(QStringLiteral(QV_SERVER_BIN));
        m_process.setArguments({QStringLiteral("--settings"), settingsFile()});
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            ADD_FAILURE() << "quorvane-server did not start: " << m_process.errorString().toStdString();
            return;
        }
        static const QRegularExpression listening(QStringLiteral("^quorvane-server: listening on (\\S+):(\\d+)$"),
                                                  QRegularExpression::MultilineOption);
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            const auto match = listening.match(output());
            if (match.hasMatch()) {
                m_port = quint16(match.captured(2).toUInt());
                return;
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(200);
        }
        ADD_FAILURE() << "quorvane-server did not say it listens; it printed: " << output().toStdString();
    }

    QTemporaryDir m_dir;
    QString m_certificates;
    QProcess m_process;
    QString m_output;
    quint16 m_port = 0;
};

} // namespace qvtest
