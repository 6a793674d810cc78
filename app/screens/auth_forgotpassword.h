#pragma once

#include "auth_layout.h"

#include "components/text_controller.h"

class CustomForm;
class QLabel;

// The password-reset screen: asks the authentication service to mail a reset link.
class AuthForgot : public AuthPage
{
    Q_OBJECT
public:
    explicit AuthForgot(QWidget *parent = nullptr);

    void errorMessage(const QString &text);
    QString messageText() const;
    void send();

private:
    TextControllerPtr m_email;
    CustomForm *m_emailField = nullptr;
    QLabel *m_message = nullptr;
};
