#pragma once

// The console's own login on the test cluster: the role `<prefix>_console` of the databases copied
// from the template (prefix qv_template) signs in with a password the tests give it, as the
// provisioning tool gives it the installation's.

#include "cloud/backend_fixture.h"

namespace qvtest {

inline const QString kConsoleRole = QStringLiteral("qv_template_console");
inline const QString kConsoleTestPassword = QStringLiteral("console-test-password");

// Lets the console role log in on the cluster (the same password every time, so tests side by side agree).
inline void enableConsoleLogin()
{
    qv::cloud::postgres::PgConnection db;
    db.open(testClusterConnection() + QStringLiteral(" dbname=postgres"));
    // Roles belong to the whole cluster, which the test programs share: two changes of one role at
    // once fail ("tuple concurrently updated"), so they take turns.
    db.transaction([&] {
        db.exec(QStringLiteral("SELECT pg_advisory_xact_lock(20261216)"));
        db.exec(QStringLiteral("ALTER ROLE %1 LOGIN PASSWORD '%2'").arg(kConsoleRole, kConsoleTestPassword));
    });
}

// The backend's database as the console connects to it.
inline QString consoleConnection(const PostgresBackend &backend)
{
    QString c = backend.connection();
    c.replace(QStringLiteral("user=postgres"),
              QStringLiteral("user=%1 password=%2").arg(kConsoleRole, kConsoleTestPassword));
    return c;
}

} // namespace qvtest
