#pragma once

// The sign-in on the native default app, whose user the document database serves.

#include "functions/auth_windows.h"

#include <qv/cloud/auth.h>

#include <memory>

// The authentication client of the default app, reached through the host's authentication plugin
// (or the app itself when no host is present); null before setupFirebaseDefault has made the app.
std::shared_ptr<qv::cloud::AuthService> auth();

class AuthenticationHelper
{
public:
    // Result as for signInWithEmail: nothing on success, the service's message on a refusal.
    qv::Future<AuthResult> signIn(const QString &email, const QString &password);
};
