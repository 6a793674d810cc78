#pragma once

// The store service's login on the test cluster: the role `<prefix>_server` of the databases copied
// from the template (prefix qv_template) signs in with a password the tests give it, as
// `quorvane-admin set-role-password server` gives it the installation's. A store on this login
// becomes the console role for each client transaction (SET LOCAL ROLE), as the store service does;
// no client role of the store can log in.

#include "cloud/backend_fixture.h"

namespace qvtest {

inline const QString kServerRole = QStringLiteral("qv_template_server");
inline const QString kServerTestPassword = QStringLiteral("server-test-password");

// Lets the store service's role log in on the cluster (the same password every time, so tests side
// by side agree).
inline void enableServerLogin()
{
    qv::cloud::postgres::PgConnection db;
    db.open(testClusterConnection() + QStringLiteral(" dbname=postgres"));
    // Roles belong to the whole cluster, which the test programs share: two changes of one role at
    // once fail ("tuple concurrently updated"), so they take turns; a role that logs in already is
    // left alone.
    db.transaction([&] {
        db.exec(QStringLiteral("SELECT pg_advisory_xact_lock(20261216)"));
        const auto open = db.exec(QStringLiteral("SELECT rolcanlogin FROM pg_roles WHERE rolname = $1"), {kServerRole});
        if (open.rows() && open.text(0, 0) == QLatin1String("t"))
            return;
        db.exec(QStringLiteral("ALTER ROLE %1 LOGIN PASSWORD '%2'").arg(kServerRole, kServerTestPassword));
    });
}

// The backend's database as the store service connects to it.
inline QString serverConnection(const PostgresBackend &backend)
{
    QString c = backend.connection();
    c.replace(QStringLiteral("user=postgres"),
              QStringLiteral("user=%1 password=%2").arg(kServerRole, kServerTestPassword));
    return c;
}

// A connection of that login acting as the console role from the start (as each of the store
// service's client transactions does), for the tests that call the schema's functions for consoles
// themselves.
inline QString consoleRoleConnection(const QString &serverConnection)
{
    return serverConnection + QStringLiteral(" options='-c role=qv_template_console'");
}
inline QString consoleRoleConnection(const PostgresBackend &backend)
{
    return consoleRoleConnection(serverConnection(backend));
}

} // namespace qvtest
