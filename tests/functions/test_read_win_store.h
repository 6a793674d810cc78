/*
 * Sets up one embedded store per test program and hands it out through store(). The first call
 * builds everything in a temporary directory: settings, preferences, the engine, an administrator
 * handle for seeding and the app that the code under test reads through. Tests then add accounts,
 * sign in as one of them and write nodes, each helper waiting until its operation has finished.
 */
#pragma once

// A store on a temporary file with the in-process app "windowsMode" set up on it, a preferences
// file beside it, and accounts that a test signs in as it needs. One per test program.

#include "functions/user_preferences.h"

#include "support/test_support.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/auth_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/secrets.h>
#include <qv/settings.h>

#include <QTemporaryDir>

namespace readtest {

// addAccount stores the hash of this password and signIn sends the plain text, so both have to use
// the same constant.
inline const QString kPassword = QStringLiteral("segredo1");

struct Store
{
    QTemporaryDir dir;
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> engine;
    std::shared_ptr<qv::cloud::RealtimeDatabase> tree; // administrator: seeding
    std::shared_ptr<qv::cloud::CloudApp> windows;

    // An account of the authentication service with its entry usr/<uid>; returns its e-mail.
    QString addAccount(const QString &uid, const qv::RecordMap &entry)
    {
        const QString email = uid + QStringLiteral("@example.com");
        // The user row goes straight into the store's database, without a sign-up call, so the
        // test chooses the uid itself.
        qvtest::await(engine->run<qv::Unit>([uid, email](qv::cloud::embedded::StoreContext &ctx) {
            qv::cloud::embedded::authstore::UserRow row;
            row.uid = uid;
            row.email = email;
            row.passwordHash = qv::cloud::secrets::hashPassword(kPassword);
            row.createdMs = qv::Clock::nowMs();
            qv::cloud::embedded::authstore::insertUser(ctx.db(), row);
            return qv::Unit{};
        }));
        set(QStringLiteral("usr/") + uid, entry);
        return email;
    }

    void signIn(const QString &email)
    {
        qvtest::await(windows->auth()->signInWithEmailAndPassword(email, kPassword));
    }

    void set(const QString &path, const qv::Value &value) { qvtest::await(tree->ref(path).set(value)); }
};

inline Store &store()
{
    // Built once, on the first call. The settings and preferences are pointed at the temporary
    // directory before the engine is opened and the app initialised, and the engine is awaited
    // before its handles are used.
    static Store *s = [] {
        auto *t = new Store;
        const QString path = t->dir.filePath(QStringLiteral("store.sqlite"));
        qv::InstallationSettings settings;
        settings.storePath = path;
        settings.outboxPath = t->dir.filePath(QStringLiteral("outbox"));
        qv::InstallationSettings::setInstance(settings);
        UserPreferences::openAt(t->dir.filePath(QStringLiteral("shared_preferences.json")));

        t->engine = qv::cloud::embedded::EmbeddedStore::open(path);
        qvtest::await(t->engine->ready());
        t->tree = t->engine->adminRealtimeDatabase();
        // Given the same path as the engine, so what tests seed through tree is what the app
        // reads.
        t->windows = qvtest::await(qv::cloud::CloudApp::initializeApp(
            qv::cloud::kWindowsAppName, qv::RecordMap{{QStringLiteral("storePath"), path}}));
        return t;
    }();
    return *s;
}

// Null arguments are left out of the entry, so an account can be made without that field.
inline qv::RecordMap account(const qv::Value &bid, const qv::Value &type, const qv::Value &usrGp)
{
    qv::RecordMap entry;
    if (!bid.isNull())
        entry.insert(QStringLiteral("bid"), bid);
    if (!type.isNull())
        entry.insert(QStringLiteral("type"), type);
    if (!usrGp.isNull())
        entry.insert(QStringLiteral("usrGp"), usrGp);
    return entry;
}

} // namespace readtest
