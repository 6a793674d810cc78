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
    enableTemplateLogin(QStringLiteral("console"), kConsoleTestPassword);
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
