/*
 * Gives each test a temporary store reached from two sides: by the apps, through the shared
 * installation settings, and by the fixture's own handle, which provisions and reads with
 * administrator access. TearDown undoes SetUp in reverse order.
 */
#pragma once

// Both cloud apps on a fresh store with one customer "b1" and its user Ana, nobody signed in.

#include "support/test_support.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/provisioning.h>
#include <qv/settings.h>

#include <QDir>
#include <QTemporaryDir>

class CloudAppsTest : public ::testing::Test
{
protected:
    static inline const QString kEmail = QStringLiteral("ana@example.com");
    static inline const QString kPassword = QStringLiteral("segredo-forte-1");

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        qv::InstallationSettings settings;
        settings.storePath = m_dir.filePath(QStringLiteral("store.sqlite"));
        settings.outboxPath = outbox();
        // Must precede initializeApp, as the apps take their store and outbox paths from here.
        qv::InstallationSettings::setInstance(settings);
        m_store = qv::cloud::embedded::EmbeddedStore::open(settings.storePath);
        namespace provisioning = qv::cloud::embedded::provisioning;
        qvtest::await(provisioning::createCustomer(*m_store, QStringLiteral("b1")));
        m_uid = qvtest::await(provisioning::createUser(
            *m_store, {kEmail, kPassword, QStringLiteral("b1"), QStringLiteral("Ana"), 0, QStringLiteral("0;Obras")}));
        if (startApps()) {
            qvtest::await(qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName, {}));
            qvtest::await(qv::cloud::CloudApp::initializeApp(qv::cloud::kDefaultAppName, {}));
        }
    }

    void TearDown() override
    {
        qv::cloud::CloudApp::deleteAllApps();
        m_store.reset();
        // The settings outlive the fixture; without this the next test would inherit paths into a
        // removed folder.
        qv::InstallationSettings::setInstance(qv::InstallationSettings());
    }

    // An override returning false leaves the store, settings and Ana in place with no app started.
    virtual bool startApps() const { return true; }

    QString outbox() const { return m_dir.filePath(QStringLiteral("outbox")); }
    // Gives 0 while the outbox folder does not exist.
    qsizetype mailCount() const { return QDir(outbox()).entryList({QStringLiteral("*.eml")}, QDir::Files).size(); }
    qv::Value adminRead(const QString &path) const
    {
        return qvtest::await(m_store->adminRealtimeDatabase()->ref(path).get()).value;
    }

    // Declared before m_store so that it is destroyed after it.
    QTemporaryDir m_dir;
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> m_store;
    QString m_uid;
};
