#pragma once

// The authentication calls of the in-process app "windowsMode": its sign-in, the current user,
// sign-out, the password-reset mails and the invitation mail with its sign-in link.

#include <qv/async.h>
#include <qv/cloud/auth.h>
#include <qv/cloud/cloud_app.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// The outcome of a sign-in or reset request: nothing on success, the service's message text (which
// may be empty) when the service refused it. Failures of any other kind fail the future instead.
using AuthResult = std::optional<QString>;

// The app "windowsMode" and its authentication client; null before setupFirebaseWindows has made it.
std::shared_ptr<qv::cloud::CloudApp> windowsInstance();
std::shared_ptr<qv::cloud::AuthService> authWin();

// The uid of the signed-in user; throws qv::Error when nobody is signed in (or the app is missing).
QString getCurrentUIDWin();
qv::Future<std::optional<qv::cloud::AuthUser>> currentUserWin();
qv::Future<AuthResult> signInWithEmail(const QString &email, const QString &password);
qv::Future<AuthResult> resetPasswordWin(const QString &email);
// "sucess" when the mail went out; the service's message on a refusal, after printing its code and
// its message on the console.
qv::Future<QString> sendResetPasswordWin(const QString &email);
// Sends the invitation's sign-in link and shows the outcome in the user registry's result dialog
// on the context; completes once the dialog has been opened.
qv::VoidFuture sendConfWin(QWidget *context, const QString &continueUrl, const QString &email);
// Signs out; ends the default app's session too.
qv::VoidFuture signOutWin();

// The result dialog of sendConfWin: the user registry installs its showResultSendConf here (this
// layer opens no windows itself). Until one is installed the result text goes to the console.
using SendConfResultDialog = std::function<void(QWidget *context, const QString &result)>;
void setSendConfResultDialog(SendConfResultDialog dialog);

// The failure of an authentication call made before its app was set up.
qv::Error missingApp(const QString &appName);

// Success as nothing, a refusal as its message; other failures pass through.
template<class T>
qv::Future<AuthResult> asAuthResult(const qv::Future<T> &request)
{
    qv::Promise<AuthResult> result;
    request.onComplete([result](const T *, const qv::Error *error) {
        if (!error)
            result.resolve(std::nullopt);
        else if (qv::cloud::isAuthenticationRefusal(*error))
            result.resolve(error->message);
        else
            result.reject(*error);
    });
    return result.future();
}
