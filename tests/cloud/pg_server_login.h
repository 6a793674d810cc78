#pragma once

// The store service's login on the test cluster: the role `<prefix>_server` of the databases copied
// from the template (prefix qv_template) signs in with a password the tests give it, as
// `quorvane-admin set-role-password server` gives it the installation's. A store on this login
// becomes the console role for each client transaction (SET LOCAL ROLE), as the store service does;
// no client role of the store can log in.

#include "cloud/backend_fixture.h"

namespace qvtest {

inline const QString kServerRole = QStringLiteral("qv_template_server");

// Lets the store service's role log in on the cluster (the same password every time, so tests side
// by side agree).
inline void enableServerLogin()
{
    enableTemplateLogin(QStringLiteral("server"), kServerTestPassword);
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
