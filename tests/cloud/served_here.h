#pragma once

// The store service in the test's own process: the service's StoreServer (library qvserver) on a
// thread of its own, listening on 127.0.0.1 at any free port with the test program's private CA, serving
// the store the installation settings name (store.path, or store.url with the service's login).
// The process's clock (qv::Clock) is the service's too, so a test that sets the time sets it for
// both, and the service's mails go to the settings' outbox with the mail settings of their
// defaultOptions, as the test's own apps would write them.

#include "cloud/server_process.h"
#include "support/test_support.h"

#include <qv/settings.h>
#include <qv/cloud/served_store.h>

#include <store_server.h>

#include <QDir>
#include <QThread>

#include <memory>

namespace qvtest {

class ServedHere
{
public:
    explicit ServedHere(qv::InstallationSettings settings)
    {
        if (m_certificates.isEmpty())
            return;
        settings.server.listen = QStringLiteral("127.0.0.1");
        settings.server.port = 0;
        QString error;
        const QSslConfiguration tls = qv::server::StoreServer::tlsConfiguration(
            QDir(m_certificates).filePath(QStringLiteral("server.pem")), QDir(m_certificates).filePath(QStringLiteral("server.key")),
            &error);
        if (!error.isEmpty()) {
            ADD_FAILURE() << "the service's certificate: " << error.toStdString();
            return;
        }
        const qv::Future<std::shared_ptr<qv::cloud::ServedStore>> opened = qv::cloud::ServedStore::open(settings);
        if (!opened.waitForFinished(60000) || opened.hasError()) {
            ADD_FAILURE() << "the served store did not open: "
                          << (opened.hasError() ? opened.error().message.toStdString() : std::string("no answer"));
            return;
        }
        m_store = opened.value();
        m_thread.setObjectName(QStringLiteral("store-service"));
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_server = std::make_unique<qv::server::StoreServer>(m_store, settings.server);
                if (!m_server->listen(tls, &error))
                    m_server.reset();
                else
                    m_port = m_server->port();
            },
            Qt::BlockingQueuedConnection);
        if (!m_port)
            ADD_FAILURE() << "the service does not listen: " << error.toStdString();
    }

    ~ServedHere()
    {
        if (m_thread.isRunning()) {
            QMetaObject::invokeMethod(&m_context, [&] { m_server.reset(); }, Qt::BlockingQueuedConnection);
            m_thread.quit();
            m_thread.wait();
        }
        if (m_store)
            m_store->close();
    }

    ServedHere(const ServedHere &) = delete;
    ServedHere &operator=(const ServedHere &) = delete;

    // "wss://127.0.0.1:PORT"; empty when the service did not start.
    QString url() const { return m_port ? QStringLiteral("wss://127.0.0.1:%1").arg(m_port) : QString(); }
    // The private CA that signed the service's certificate (PEM).
    QString caFile() const { return QDir(m_certificates).filePath(QStringLiteral("ca.pem")); }
    // The store as the service serves it (its authority signs people in as the service's clients do).
    qv::cloud::ServedStore &store() { return *m_store; }

private:
    // The program's private CA and the service's certificate (sharedTestCertificates()).
    const QString m_certificates = sharedTestCertificates();
    std::shared_ptr<qv::cloud::ServedStore> m_store;
    QThread m_thread;
    // Lives on m_thread: the server and everything it makes belong to that thread.
    QObject m_context;
    std::unique_ptr<qv::server::StoreServer> m_server;
    quint16 m_port = 0;
};

} // namespace qvtest
