/*
 * Builds a working sign-in environment on an embedded store and takes it down again. setUp()
 * publishes the settings, with store and outbox under one temporary folder, then opens the store,
 * creates the customer ahead of the user that names it, and starts the two apps. tearDown() goes
 * the other way: root view, apps, then the store handle.
 */
#pragma once

// A store on a temporary file with one provisioned customer and user, both cloud apps set up on it,
// and the root view shown, as after the application's start.

#include "functions/auth_windows.h"
#include "functions/user_preferences.h"
#include "main.h"

#include "support/test_support.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/provisioning.h>
#include <qv/settings.h>

#include <QTemporaryDir>

namespace signintest {

inline const QString kCustomer = QStringLiteral("pedreira1");
inline const QString kEmail = QStringLiteral("ana@pedreira.com.br");
inline const QString kPassword = QStringLiteral("Brita#2026");

struct Environment
{
    QTemporaryDir dir;
    // The environment's own handle on the store, used for provisioning and released in tearDown().
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> admin;

    QString storePath() const { return dir.filePath(QStringLiteral("store.sqlite")); }
    QString outbox() const { return dir.filePath(QStringLiteral("outbox")); }

    void setUp()
    {
        qv::InstallationSettings settings;
        settings.storePath = storePath();
        settings.outboxPath = outbox();
        settings.defaultOptions.insert(QStringLiteral("authDomain"), QStringLiteral("console.quorvane.test"));
        // Set before the apps start, as they are given empty options of their own.
        qv::InstallationSettings::setInstance(settings);
        UserPreferences::openAt(dir.filePath(QStringLiteral("prefs.json")));
        admin = qv::cloud::embedded::EmbeddedStore::open(storePath());
        qvtest::await(admin->ready());
        qvtest::await(qv::cloud::embedded::provisioning::createCustomer(*admin, kCustomer));
        qv::cloud::embedded::provisioning::NewUser user;
        user.email = kEmail;
        user.password = kPassword;
        user.customer = kCustomer;
        user.name = QStringLiteral("Ana Souza");
        user.type = 0;
        user.sector = QStringLiteral("0;Operação");
        qvtest::await(qv::cloud::embedded::provisioning::createUser(*admin, user));
        startApps();
    }

    void startApps()
    {
        qvtest::await(qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName, {}));
        qvtest::await(qv::cloud::CloudApp::initializeApp(qv::cloud::kDefaultAppName, {}));
    }

    void tearDown()
    {
        // The root view is optional here: a test may have deleted it already, or never made one.
        if (MyApp *app = MyApp::instance())
            delete app;
        qv::cloud::CloudApp::deleteAllApps();
        admin.reset();
        // Lets queued work finish while the temporary folder still exists.
        qvtest::waitIdle();
    }
};

} // namespace signintest
