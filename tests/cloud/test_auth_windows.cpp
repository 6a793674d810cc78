// The authentication functions of the console on the two cloud apps.

#include "cloud/auth_fixture.h"

#include "functions/auth_default.h"
#include "functions/auth_windows.h"

#include <QWidget>

namespace {

// Checks the convention by which the console's authentication functions report: an empty result is
// success, a text is the service's refusal, and a call that could not be made at all fails with an
// error. Two sessions run side by side. signInWithEmail opens the one that currentUserWin and
// getCurrentUIDWin report, and AuthenticationHelper opens the one behind auth(). The tests check
// that a refusal in one leaves the other alone and that signOutWin ends both.
const QString kWrongPassword = QStringLiteral("The password is invalid or the user does not have a password.");

class AuthFunctions : public CloudAppsTest
{
};

TEST_F(AuthFunctions, WrongPasswordReturnsTheServiceMessage)
{
    const AuthResult result = qvtest::await(signInWithEmail(kEmail, QStringLiteral("errada")));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, kWrongPassword);
    EXPECT_FALSE(qvtest::await(currentUserWin()).has_value());
    // With nobody signed in there is no id to return, so the call throws; callers must not expect
    // an empty string.
    EXPECT_THROW(getCurrentUIDWin(), qv::Error);
}

// The first sign-in succeeds in one session and the second is refused in the other. The first user
// must still be there and auth() must stay empty, until the right password fills it with the same
// uid.
TEST_F(AuthFunctions, RefusedNativeSignInLeavesTheInProcessUserSignedIn)
{
    EXPECT_FALSE(qvtest::await(signInWithEmail(kEmail, kPassword)).has_value());
    EXPECT_EQ(getCurrentUIDWin(), m_uid);
    const AuthResult second = qvtest::await(AuthenticationHelper().signIn(kEmail, QStringLiteral("outra")));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, kWrongPassword);
    const auto user = qvtest::await(currentUserWin());
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, m_uid);
    EXPECT_FALSE(auth()->currentUser().has_value());

    EXPECT_FALSE(qvtest::await(AuthenticationHelper().signIn(kEmail, kPassword)).has_value());
    EXPECT_EQ(auth()->currentUser()->uid, m_uid);
}

// refused stands for two outcomes at once: the call returns a text, and no mail is sent.
struct ResetCase
{
    const char *name;
    const char *email;
    bool refused;
};

class ResetPassword : public CloudAppsTest, public ::testing::WithParamInterface<ResetCase>
{
};

// The wording of a refusal is left open here; it only has to be there. The mail count shows that
// the returned result matches what was done.
TEST_P(ResetPassword, ResultsByTheConvention)
{
    const AuthResult result = qvtest::await(resetPasswordWin(QString::fromUtf8(GetParam().email)));
    EXPECT_EQ(result.has_value(), GetParam().refused);
    if (result) {
        EXPECT_FALSE(result->isEmpty());
    }
    EXPECT_EQ(mailCount(), GetParam().refused ? 0 : 1);
}

// An unknown address and a malformed one are both ordinary refusals, returned as text and not
// raised as errors.
INSTANTIATE_TEST_SUITE_P(Cases, ResetPassword,
                         ::testing::Values(ResetCase{"registered", "ana@example.com", false},
                                           ResetCase{"unregistered", "bia@example.com", true},
                                           ResetCase{"malformed", "ana@", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AuthFunctions, SendResetPasswordSaysSucessOrPrintsCodeAndMessage)
{
    EXPECT_EQ(qvtest::await(sendResetPasswordWin(kEmail)), QStringLiteral("sucess"));
    // Capturing starts after the successful call, so the list below holds the lines of the refused
    // call alone: first the code, then the same message that is returned.
    qvtest::ConsoleCapture console;
    const QString refused = qvtest::await(sendResetPasswordWin(QStringLiteral("bia@example.com")));
    EXPECT_EQ(console.lines(), (QStringList{QStringLiteral("user-not-found"), refused}));
    EXPECT_FALSE(refused.isEmpty());
}

TEST_F(AuthFunctions, SendConfShowsTheOutcomeInTheResultDialog)
{
    QWidget context;
    QList<std::pair<QWidget *, QString>> shown;
    // The replacement dialog records its arguments in a local list by reference. It is taken out
    // again at the end, or a later call would write to a list that no longer exists.
    setSendConfResultDialog([&](QWidget *ctx, const QString &text) { shown.append({ctx, text}); });

    const auto failed = sendConfWin(&context, QString(), QStringLiteral("novo@example.com"));
    qvtest::await(failed);
    // A refusal does not fail the awaited call; it shows up only as the dialog's text, on the
    // widget that was passed in.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.at(0).first, &context);
    EXPECT_EQ(shown.at(0).second, QStringLiteral("Erro ao enviar o email de confirmação:\n"
                                                 "The continue URL provided in the request is invalid."));
    EXPECT_EQ(mailCount(), 0);

    qvtest::await(sendConfWin(&context,
                              QStringLiteral("https://auth.example.com/auth-confirmar.html?email=novo%40example.com"),
                              QStringLiteral("novo@example.com")));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(1).second, QStringLiteral("sucess"));
    EXPECT_EQ(mailCount(), 1);
    setSendConfResultDialog({});
}

TEST_F(AuthFunctions, SignOutEndsBothSessionsAndTellsTheStreamOnce)
{
    qvtest::await(signInWithEmail(kEmail, kPassword));
    qvtest::await(AuthenticationHelper().signIn(kEmail, kPassword));
    QObject ctx;
    QList<std::optional<qv::cloud::AuthUser>> states;
    auto sub = authWin()->authStateChanges(&ctx, [&](const auto &u) { states << u; });
    // Both sign-ins came before the subscription, so the first event is the current state, a
    // signed-in user. Waiting for it keeps it from being mixed up with the sign-out.
    ASSERT_TRUE(qvtest::waitUntil([&] { return states.size() == 1; }));
    EXPECT_TRUE(states.at(0).has_value());

    qvtest::await(signOutWin());
    EXPECT_FALSE(qvtest::await(currentUserWin()).has_value());
    EXPECT_FALSE(auth()->currentUser().has_value());
    // Signing out with no session left must complete quietly. The count stays at two: the state at
    // the start and one sign-out.
    qvtest::await(signOutWin());
    // Fixed on purpose: no second sign-out event may come within this time.
    qvtest::pump(100);
    ASSERT_EQ(states.size(), 2);
    EXPECT_FALSE(states.at(1).has_value());
    sub.cancel();
}

// Keeps the fixture from starting the apps, so the functions are called with nothing behind them.
class WithoutApps : public CloudAppsTest
{
protected:
    bool startApps() const override { return false; }
};

// A returned text would look like a refusal by the service, so here every awaited call must fail
// with a code. getCurrentUIDWin throws at once, and windowsInstance answers with a null pointer
// that callers have to check.
TEST_F(WithoutApps, CallsFailInsteadOfReportingARefusal)
{
    EXPECT_EQ(qvtest::awaitError(signInWithEmail(kEmail, kPassword)).code, QStringLiteral("no-app"));
    EXPECT_EQ(qvtest::awaitError(AuthenticationHelper().signIn(kEmail, kPassword)).code, QStringLiteral("no-app"));
    EXPECT_EQ(qvtest::awaitError(currentUserWin()).code, QStringLiteral("no-app"));
    EXPECT_EQ(qvtest::awaitError(resetPasswordWin(kEmail)).code, QStringLiteral("no-app"));
    EXPECT_THROW(getCurrentUIDWin(), qv::Error);
    EXPECT_EQ(windowsInstance(), nullptr);
}

} // namespace
