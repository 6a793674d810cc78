#pragma once

#include "auth_layout.h"

#include "components/text_controller.h"

class CustomForm;
class QLabel;
class QPushButton;

// The sign-in screen: e-mail and password, signed in on both cloud apps one after the other, then
// the user's context is stored and the home shell takes this screen's place.
class AuthLogin : public AuthPage
{
    Q_OBJECT
public:
    explicit AuthLogin(QWidget *parent = nullptr);

    // Sets the message line.
    void errorMessage(const QString &text);
    QString messageText() const;
    void pressLoginKey();

private:
    void fail(const QString &message);

    TextControllerPtr m_email;
    TextControllerPtr m_password;
    CustomForm *m_emailField = nullptr;
    CustomForm *m_passwordField = nullptr;
    QLabel *m_message = nullptr;
    BlockingProgressDialog *m_progress = nullptr;
};
