/*
 * Takes an e-mail and password through two sign-ins in sequence, stores the preferences and opens
 * the home shell. pressLoginKey() chains the steps, each started only when the one before
 * succeeded, and failures end in fail(), which lifts the progress barrier and writes the message
 * line. m_progress doubles as the busy flag: it is set before the first request and cleared only
 * in fail(), so on success the barrier goes with the screen. A value in an AuthResult means a
 * refusal here.
 */
#include "auth_login.h"

#include "auth_forgotpassword.h"
#include "main.h"
#include "main_home_entry.h"

#include "components/custom_form.h"
#include "functions/auth_default.h"
#include "functions/auth_windows.h"
#include "functions/user_preferences.h"

#include <qv/console.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

AuthLogin::AuthLogin(QWidget *parent)
    : AuthPage(parent), m_email(std::make_shared<TextController>()), m_password(std::make_shared<TextController>())
{
    setObjectName(QStringLiteral("AuthLogin"));
    auto *form = new QWidget(this);
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(30, 0, 30, 0);
    m_emailField = new CustomForm(QStringLiteral("E-mail"), KeyboardType::Email, false, m_email, MaskInput(), {}, form);
    m_passwordField = new CustomForm(QStringLiteral("Senha"), KeyboardType::Text, true, m_password, MaskInput(),
                                     [this](const QString &) { pressLoginKey(); }, form);
    formLayout->addWidget(m_emailField);
    formLayout->addWidget(m_passwordField);
    column()->addWidget(form);
    m_message = addMessageLine();
    QPushButton *enter = addActionButton(QStringLiteral("ENTRAR"));
    connect(enter, &QPushButton::clicked, this, &AuthLogin::pressLoginKey);
    QPushButton *forgot = addLinkRow(QStringLiteral("Esqueceu a senha?"), QStringLiteral("Redefinir senha"));
    connect(forgot, &QPushButton::clicked, this, [] {
        if (MyApp *app = MyApp::instance())
            app->replaceScreen(new AuthForgot);
    });
}

void AuthLogin::errorMessage(const QString &text)
{
    m_message->setText(text);
}

QString AuthLogin::messageText() const
{
    return m_message->text();
}

// Clearing the pointer is what lets pressLoginKey() run again; without it the next press would
// return at once.
void AuthLogin::fail(const QString &message)
{
    closeBlockingProgress(m_progress);
    m_progress = nullptr;
    errorMessage(message);
}

void AuthLogin::pressLoginKey()
{
    // A second press while a sign-in runs would start another chain and overwrite the pointer to
    // the open barrier.
    if (m_progress)
        return;
    // Both results are taken before the test, so the password is checked even when the e-mail
    // already failed; a single && would skip it.
    const bool emailOk = m_emailField->validate();
    const bool passwordOk = m_passwordField->validate();
    if (!emailOk || !passwordOk)
        return;
    m_progress = openBlockingProgress(this);
    const QString email = m_email->text();
    const QString password = m_password->text();
    // The failure handler logs in either case, but touches the screen only while this guarded
    // pointer is still set.
    QPointer<AuthLogin> self(this);
    auto otherFailure = [self](const qv::Error &error) {
        // Not an authentication refusal: the screen must not stay blocked behind the dialog.
        qv::consolePrint(QStringLiteral("Erro no login: %1").arg(error.message));
        if (self)
            self->fail(error.message.isEmpty() ? QStringLiteral("Ocorreu um erro, tente novamente mais tarde!")
                                               : error.message);
    };
    signInWithEmail(email, password).then(
        this,
        [this, email, password, otherFailure](const AuthResult &first) {
            if (first.has_value()) {
                // A refusal of the first sign-in shows a fixed text; that of the second is shown
                // in its own words.
                fail(QStringLiteral("erro de login"));
                return;
            }
            AuthenticationHelper().signIn(email, password).then(
                this,
                [this, otherFailure](const AuthResult &second) {
                    if (second.has_value()) {
                        // Leave no half session behind: the next start must not open a shell that
                        // cannot read the documents.
                        (void)signOutWin();
                        fail(*second);
                        return;
                    }
                    savePref().then(
                        this,
                        [this](const qv::Unit &) {
                            // Once the first sign-in has succeeded, every failure branch calls
                            // signOutWin() before reporting, this callback included, and the next
                            // attempt starts again from the first step.
                            openHomeShell(this, [this](const QString &error) {
                                (void)signOutWin();
                                fail(error);
                            });
                        },
                        [this](const qv::Error &error) {
                            (void)signOutWin();
                            fail(error.message);
                        });
                },
                [otherFailure](const qv::Error &error) {
                    (void)signOutWin();
                    otherFailure(error);
                });
        },
        otherFailure);
}
