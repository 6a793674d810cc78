/*
 * Builds the password-reset page from the shared auth column and runs its request. The form,
 * message line, button and link row go into the column in call order. send() then checks the
 * e-mail field, starts resetPasswordWin with the text held in the shared controller, and turns the
 * answer into the message line.
 */
#include "auth_forgotpassword.h"

#include "auth_login.h"
#include "main.h"

#include "components/custom_form.h"
#include "components/snack_bar.h"
#include "functions/auth_windows.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

AuthForgot::AuthForgot(QWidget *parent) : AuthPage(parent), m_email(std::make_shared<TextController>())
{
    setObjectName(QStringLiteral("AuthForgot"));
    auto *form = new QWidget(this);
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(30, 0, 30, 0);
    m_emailField = new CustomForm(QStringLiteral("E-mail"), KeyboardType::Email, false, m_email, MaskInput(), {}, form);
    formLayout->addWidget(m_emailField);
    column()->addWidget(form);
    m_message = addMessageLine();
    QPushButton *sendButton = addActionButton(QStringLiteral("ENVIAR"));
    connect(sendButton, &QPushButton::clicked, this, &AuthForgot::send);
    QPushButton *back = addLinkRow(QStringLiteral("Lembrou a senha?"), QStringLiteral("Entrar"));
    // replaceScreen() deletes this page through deleteLater(), so the clicked button outlives its
    // own handler.
    connect(back, &QPushButton::clicked, this, [] {
        if (MyApp *app = MyApp::instance())
            app->replaceScreen(new AuthLogin);
    });
}

void AuthForgot::errorMessage(const QString &text)
{
    m_message->setText(text);
}

QString AuthForgot::messageText() const
{
    return m_message->text();
}

void AuthForgot::send()
{
    if (!m_emailField->validate())
        return;
    QPointer<AuthForgot> self(this);
    // A result without a value clears the message line; an empty text becomes the generic error,
    // and any other text is shown as it came.
    resetPasswordWin(m_email->text()).then(this, [this](const AuthResult &result) {
        if (!result.has_value())
            errorMessage(QString());
        else
            errorMessage(result->isEmpty() ? QStringLiteral("Ocorreu um erro, tente novamente mais tarde!") : *result);
    });
    SnackBar::show(this, QStringLiteral("Email enviado!"), QColor::fromRgba(0xFF44AAAE), 4000);
}
