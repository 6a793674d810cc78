/*
 * Wraps the authentication client of the windowsMode app, which is looked up anew for each call.
 * Most calls report a missing app as a failed future, but getCurrentUIDWin throws and sendConfWin
 * shows the text to the user. Sign-in and reset results pass through asAuthResult, so a refusal by
 * the service arrives as a value and other errors as failures.
 */
#include "auth_windows.h"

#include <qv/console.h>

#include <QPointer>
#include <QWidget>

namespace {

SendConfResultDialog &resultDialog()
{
    static SendConfResultDialog dialog;
    return dialog;
}

void showResult(QWidget *context, const QString &text)
{
    // An empty std::function tests false, which selects the console until a dialog is installed.
    if (resultDialog())
        resultDialog()(context, text);
    else
        qv::consolePrint(text);
}

} // namespace

qv::Error missingApp(const QString &appName)
{
    return qv::Error::of(QStringLiteral("The cloud app \"%1\" has not been set up.").arg(appName),
                         QStringLiteral("no-app"));
}

std::shared_ptr<qv::cloud::CloudApp> windowsInstance()
{
    return qv::cloud::CloudApp::app(qv::cloud::kWindowsAppName);
}

std::shared_ptr<qv::cloud::AuthService> authWin()
{
    auto app = windowsInstance();
    return app ? app->auth() : nullptr;
}

// Throws at once instead of returning a future, so callers need a try block or must know that a
// user is signed in.
QString getCurrentUIDWin()
{
    auto auth = authWin();
    if (!auth)
        throw missingApp(qv::cloud::kWindowsAppName);
    const auto user = auth->currentUser();
    if (!user)
        throw qv::Error::of(QStringLiteral("No user is signed in."), QStringLiteral("no-current-user"));
    return user->uid;
}

qv::Future<std::optional<qv::cloud::AuthUser>> currentUserWin()
{
    auto auth = authWin();
    if (!auth)
        return qv::Future<std::optional<qv::cloud::AuthUser>>::failed(missingApp(qv::cloud::kWindowsAppName));
    // The future is already complete and holds the user as of this call; having nobody signed in
    // is an empty optional, not a failure.
    return qv::Future<std::optional<qv::cloud::AuthUser>>::resolved(auth->currentUser());
}

qv::Future<AuthResult> signInWithEmail(const QString &email, const QString &password)
{
    auto auth = authWin();
    if (!auth)
        return qv::Future<AuthResult>::failed(missingApp(qv::cloud::kWindowsAppName));
    return asAuthResult(auth->signInWithEmailAndPassword(email, password));
}

qv::Future<AuthResult> resetPasswordWin(const QString &email)
{
    auto auth = authWin();
    if (!auth)
        return qv::Future<AuthResult>::failed(missingApp(qv::cloud::kWindowsAppName));
    return asAuthResult(auth->sendPasswordResetEmail(email));
}

qv::Future<QString> sendResetPasswordWin(const QString &email)
{
    auto auth = authWin();
    if (!auth)
        return qv::Future<QString>::failed(missingApp(qv::cloud::kWindowsAppName));
    qv::Promise<QString> result;
    auth->sendPasswordResetEmail(email).onComplete([result](const qv::Unit *, const qv::Error *error) {
        // A null error pointer marks success; the value carries no information and is ignored.
        if (!error) {
            // Success and refusal both resolve with text, so this exact spelling is what tells
            // them apart for a caller.
            result.resolve(QStringLiteral("sucess"));
        } else if (qv::cloud::isAuthenticationRefusal(*error)) {
            qv::consolePrint(error->code);
            qv::consolePrint(error->message);
            result.resolve(error->message);
        } else {
            result.reject(*error);
        }
    });
    return result.future();
}

qv::VoidFuture sendConfWin(QWidget *context, const QString &continueUrl, const QString &email)
{
    qv::VoidPromise done;
    // The mail request may outlive the widget. QPointer then yields null, and the dialog function
    // is called with a null context instead of a dangling one.
    QPointer<QWidget> target(context);
    // Shared by all three outcomes. The text is shown before the promise resolves, so whoever
    // waits on the future continues after the dialog function has returned, and the future
    // completes normally even when sending failed.
    auto finish = [done, target](const QString &text) {
        showResult(target.data(), text);
        done.resolve(qv::Unit{});
    };
    auto auth = authWin();
    if (!auth) {
        finish(QStringLiteral("Erro ao enviar o email de confirmação:\n") + missingApp(qv::cloud::kWindowsAppName).message);
        return done.future();
    }
    // The result dialog opens on the UI thread; the context only decides where it is shown.
    auth->sendSignInLinkToEmail(email, continueUrl)
        .then(
            nullptr, [finish](const qv::Unit &) { finish(QStringLiteral("sucess")); },
            [finish](const qv::Error &error) {
                finish(QStringLiteral("Erro ao enviar o email de confirmação:\n") + error.message);
            });
    return done.future();
}

qv::VoidFuture signOutWin()
{
    auto auth = authWin();
    if (!auth)
        return qv::VoidFuture::failed(missingApp(qv::cloud::kWindowsAppName));
    return auth->signOut();
}

void setSendConfResultDialog(SendConfResultDialog dialog)
{
    // Installing an empty function sends later results to the console again.
    resultDialog() = std::move(dialog);
}
