/*
 * Drives the start, sign-in and password-reset screens inside a real application window, with
 * simulated keys and clicks, and judges the outcome by the screen, messages, stored preferences
 * and mail left behind. The fixture brings up a fresh environment and application for each test,
 * and a test then puts the screen it needs in place of the start screen. Results arrive
 * asynchronously, so tests poll conditions while the event loop runs; a check made right after a
 * click demands that the effect is immediate. Widgets are found by field name or object name,
 * which ties these tests to those strings.
 */
#include "sign_in_test_support.h"

#include "components/custom_form.h"
#include "components/snack_bar.h"
#include "functions/auth_default.h"
#include "screens/auth_forgotpassword.h"
#include "screens/auth_login.h"
#include "screens/main_home.h"
#include "screens/main_splashScreen.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace signintest;

namespace {

// Returns the first form's edit whose name matches exactly, or null when there is none; callers
// hand the result to QTest or dereference it without a check.
QLineEdit *fieldEdit(QWidget *screen, const QString &name)
{
    for (CustomForm *form : screen->findChildren<CustomForm *>())
        if (form->nameField() == name)
            return form->lineEdit();
    return nullptr;
}

// An unknown name gives a null string, which compares equal to "" just as a form with no error
// does.
QString fieldError(QWidget *screen, const QString &name)
{
    for (CustomForm *form : screen->findChildren<CustomForm *>())
        if (form->nameField() == name)
            return form->errorText();
    return {};
}

// Null means either that no application exists or that another kind of screen is showing, so the
// call can serve directly as a polling condition while screens change.
template<class T>
T *currentScreenAs()
{
    MyApp *app = MyApp::instance();
    return app ? qobject_cast<T *>(app->currentScreen()) : nullptr;
}

// Lists plain files only; a folder that does not exist gives an empty list, the same as one
// without mail.
QStringList outboxFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files);
}

} // namespace

class SignIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: runApp has to precede the calls on MyApp::instance(), which are made
        // without a null check.
        m_env.setUp();
        runApp();
        // 1280 is above the 820 limit tested at the end, so tests start in the layout with the
        // side panel.
        MyApp::instance()->resize(1280, 720);
        MyApp::instance()->show();
    }
    void TearDown() override { m_env.tearDown(); }

    // Hands back what the window reports as its current screen, not the pointer just created, so
    // the result is null if the replacement did not take effect at once.
    AuthLogin *openLogin()
    {
        MyApp::instance()->replaceScreen(new AuthLogin);
        return currentScreenAs<AuthLogin>();
    }

    // Sends key events rather than setting the text, so the fields react as they do to a user.
    // Keys add to whatever a field already holds, so both are expected to be empty.
    void typeSignIn(AuthLogin *login, const QString &email, const QString &password)
    {
        QTest::keyClicks(fieldEdit(login, "E-mail"), email);
        QTest::keyClicks(fieldEdit(login, "Senha"), password);
    }

    Environment m_env;
};

TEST_F(SignIn, WithoutSessionTheStartScreenGrowsItsLogoThenOpensSignIn)
{
    auto *splash = currentScreenAs<AnimatedSplashScreen>();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->logoSide(), 0);
    // Full logo size is reached before routing: the start screen must still be current here, and
    // only the next wait, with its 20-second default, lets the routing delay run out.
    ASSERT_TRUE(qvtest::waitUntil([&] { return splash->logoSide() == AnimatedSplashScreen::kLogoSide; }));
    EXPECT_EQ(currentScreenAs<AnimatedSplashScreen>(), splash) << "routed before three seconds";
    ASSERT_TRUE(qvtest::waitUntil([] { return currentScreenAs<AuthLogin>() != nullptr; }));
}

// A start screen already replaced may still be alive when its routing delay runs out (its deletion is
// deferred): it must not put a screen of its own over the one that replaced it.
TEST_F(SignIn, AReplacedStartScreenRoutesNothing)
{
    QPointer<AnimatedSplashScreen> splash = currentScreenAs<AnimatedSplashScreen>();
    ASSERT_NE(splash, nullptr);
    AuthLogin *login = openLogin();
    // The old screen must still exist, or the direct call below would go through a null pointer.
    // That call stands in for the delay running out.
    ASSERT_FALSE(splash.isNull());
    splash->navigationPage();
    // An inverted wait: success means that the full 1500 ms pass without a change. Comparing with
    // the login pointer also catches a second sign-in screen, which a check of the type alone
    // would miss.
    EXPECT_FALSE(qvtest::waitUntil([&] { return currentScreenAs<AuthLogin>() != login; }, 1500))
        << "the replaced start screen routed the window";
}

TEST_F(SignIn, ProvisionedUserReachesTheHomeShellWithTheContextStored)
{
    AuthLogin *login = openLogin();
    typeSignIn(login, kEmail, kPassword);
    QTest::mouseClick(login->findChild<QPushButton *>("authAction"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([] { return currentScreenAs<MainHome>() != nullptr; }, 10000))
        << "message: " << (currentScreenAs<AuthLogin>() ? currentScreenAs<AuthLogin>()->messageText().toStdString() : "");
    EXPECT_EQ(currentScreenAs<MainHome>()->customerKey(), kCustomer);
    EXPECT_EQ(UserPreferences::instance().getString("bid"), kCustomer);
    EXPECT_FALSE(currentScreenAs<MainHome>()->synonyms().isEmpty());
    EXPECT_EQ(qvtest::await(currentUserWin())->email, kEmail);
}

// The progress is drawn inside the main window (no window of its own, which a display without a
// compositor shows black): a dim over the whole window that takes every click until the shell shows.
TEST_F(SignIn, ProgressDimsTheWindowFromInsideAndTakesEveryClick)
{
    AuthLogin *login = openLogin();
    QWidget *window = login->window();
    typeSignIn(login, kEmail, kPassword);
    QPushButton *action = login->findChild<QPushButton *>("authAction");
    // Taken in window coordinates because the grabs cover the whole window; the same pixel is
    // compared before and after the click.
    const QPoint fieldPoint = fieldEdit(login, "E-mail")->mapTo(window, QPoint(5, 5));
    const QColor before = window->grab().toImage().pixelColor(fieldPoint);
    QTest::mouseClick(action, Qt::LeftButton);

    // Looked up with no event loop run since the click, so the progress has to be created and
    // shown within the click itself.
    auto *progress = window->findChild<QWidget *>("signInProgress");
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->isWindow());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->geometry(), window->rect());
    const QColor after = window->grab().toImage().pixelColor(fieldPoint);
    // Brightness runs from 0 to 255: a pixel going from 255 to 128 passes both checks, while one
    // going to 0 fails the second.
    EXPECT_LT(after.value(), before.value()) << "the window is dimmed";
    EXPECT_GT(after.value(), 60) << "and not black";
    // Whatever lies under it cannot be reached.
    for (QWidget *under : {static_cast<QWidget *>(action), static_cast<QWidget *>(fieldEdit(login, "E-mail"))}) {
        // childAt gives the topmost visible child at that point, which may be the overlay or
        // something inside it.
        QWidget *hit = window->childAt(under->mapTo(window, under->rect().center()));
        EXPECT_TRUE(hit == progress || progress->isAncestorOf(hit));
    }

    ASSERT_TRUE(qvtest::waitUntil([] { return currentScreenAs<MainHome>() != nullptr; }, 10000));
    // Searched for again on each poll, since the earlier pointer may dangle once the overlay is
    // deleted; gone and hidden both count as finished.
    EXPECT_TRUE(qvtest::waitUntil([&] {
        auto *left = window->findChild<QWidget *>("signInProgress");
        return !left || !left->isVisible();
    })) << "the progress stays over the shell";
}

TEST_F(SignIn, EnterInThePasswordFieldSignsIn)
{
    AuthLogin *login = openLogin();
    typeSignIn(login, kEmail, kPassword);
    QTest::keyClick(fieldEdit(login, "Senha"), Qt::Key_Return);
    EXPECT_TRUE(qvtest::waitUntil([] { return currentScreenAs<MainHome>() != nullptr; }, 10000));
}

TEST_F(SignIn, WrongPasswordSaysErroDeLoginAndStays)
{
    AuthLogin *login = openLogin();
    typeSignIn(login, kEmail, "errada");
    QTest::mouseClick(login->findChild<QPushButton *>("authAction"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return login->messageText() == "erro de login"; }));
    // Fixed on purpose: the screen must not change within this time.
    qvtest::pump(100);
    // Compares instances, so a new sign-in screen put in place of this one would fail too.
    EXPECT_EQ(currentScreenAs<AuthLogin>(), login);
    EXPECT_EQ(fieldEdit(login, "Senha")->text(), "errada") << "the fields keep their texts";
    EXPECT_FALSE(qvtest::await(currentUserWin()).has_value());
}

TEST_F(SignIn, EmptyPasswordShowsTheRequiredFieldErrorAndStartsNothing)
{
    AuthLogin *login = openLogin();
    QTest::keyClicks(fieldEdit(login, "E-mail"), kEmail);
    QTest::mouseClick(login->findChild<QPushButton *>("authAction"), Qt::LeftButton);
    EXPECT_EQ(fieldError(login, "Senha"), "Campo Senha obrigatório");
    EXPECT_EQ(fieldError(login, "E-mail"), "");
    // Fixed on purpose: no sign-in may start within this time.
    qvtest::pump(100);
    auto *progress = login->window()->findChild<QWidget *>("signInProgress");
    // The overlay may never have been created, so null counts as not shown.
    EXPECT_TRUE(!progress || !progress->isVisible()) << "a progress dialog opened";
    EXPECT_EQ(currentScreenAs<AuthLogin>(), login);
}

TEST_F(SignIn, RefusedSecondSignInLeavesNoHalfSession)
{
    // The document app is gone: the first sign-in works, the second cannot.
    qv::cloud::CloudApp::deleteApp(qv::cloud::kDefaultAppName);
    AuthLogin *login = openLogin();
    typeSignIn(login, kEmail, kPassword);
    QTest::mouseClick(login->findChild<QPushButton *>("authAction"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !login->messageText().isEmpty(); }));
    EXPECT_EQ(currentScreenAs<AuthLogin>(), login);
    // The message can appear before the sign-out has finished, so the end of the session is waited
    // for rather than checked at once.
    EXPECT_TRUE(qvtest::waitUntil([] { return !authWin()->currentUser().has_value(); }));
    EXPECT_TRUE(qvtest::waitUntil([&] {
        auto *progress = login->window()->findChild<QWidget *>("signInProgress");
        return !progress || !progress->isVisible();
    })) << "the progress dialog stayed open";
}

TEST_F(SignIn, AccountWithoutCustomerKeyCannotOpenTheShell)
{
    // An account entry without `bid`: the context cannot be stored, the user is told and signed out.
    // The sign-in screen replaces the start screen first: a slow sign-in below would otherwise let
    // the start screen's own routing run and put another sign-in screen in place of this one.
    AuthLogin *login = openLogin();
    // Signs in directly only to learn the uid that forms the path of the account entry.
    const QString uid = qvtest::await(qv::cloud::CloudApp::app(qv::cloud::kWindowsAppName)
                                          ->auth()
                                          ->signInWithEmailAndPassword(kEmail, kPassword))
                            .uid;
    qvtest::await(m_env.admin->adminRealtimeDatabase()->ref("usr/" + uid + "/bid").set(qv::Value()));
    // Ends that session so that the click below starts signed out; otherwise the final check on
    // the user would not start from a known state.
    qvtest::await(signOutWin());
    ASSERT_EQ(currentScreenAs<AuthLogin>(), login);
    typeSignIn(login, kEmail, kPassword);
    QTest::mouseClick(login->findChild<QPushButton *>("authAction"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !login->messageText().isEmpty(); }, 15000));
    EXPECT_EQ(currentScreenAs<AuthLogin>(), login);
    EXPECT_TRUE(qvtest::waitUntil([] { return !authWin()->currentUser().has_value(); }));
    EXPECT_FALSE(UserPreferences::instance().containsKey("bid"));
}

TEST_F(SignIn, StillSignedInUserGoesStraightToTheShell)
{
    // Both sign-ins must be complete before routing starts, since the start screen chooses its
    // destination from the sessions it finds.
    qvtest::await(signInWithEmail(kEmail, kPassword));
    qvtest::await(AuthenticationHelper().signIn(kEmail, kPassword));
    // A fresh start screen is used because the one from SetUp may have routed during the awaits,
    // and a replaced one routes nothing. Calling navigationPage directly skips the delay.
    auto *splash = new AnimatedSplashScreen;
    MyApp::instance()->replaceScreen(splash);
    splash->navigationPage();
    ASSERT_TRUE(qvtest::waitUntil([] { return currentScreenAs<MainHome>() != nullptr; }));
    // The customer's info has no thresholds of its own: the defaults are stored.
    EXPECT_TRUE(UserPreferences::instance().containsKey("efFormat"));
}

TEST_F(SignIn, ResetOfARegisteredAddressMailsTheLinkAndClearsTheMessage)
{
    MyApp::instance()->replaceScreen(new AuthForgot);
    auto *forgot = currentScreenAs<AuthForgot>();
    // Plants an old message so that the empty text awaited below proves it was cleared.
    forgot->errorMessage("antiga");
    QTest::keyClicks(fieldEdit(forgot, "E-mail"), kEmail);
    QTest::mouseClick(forgot->findChild<QPushButton *>("authAction"), Qt::LeftButton);
    auto *notice = MyApp::instance()->window()->findChild<SnackBar *>();
    ASSERT_NE(notice, nullptr) << "the notice shows at once";
    EXPECT_EQ(notice->text(), "Email enviado!");
    ASSERT_TRUE(qvtest::waitUntil([&] { return forgot->messageText().isEmpty(); }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !outboxFiles(m_env.outbox()).isEmpty(); }));
}

TEST_F(SignIn, ResetOfAnUnknownAddressShowsTheServiceMessage)
{
    MyApp::instance()->replaceScreen(new AuthForgot);
    auto *forgot = currentScreenAs<AuthForgot>();
    QTest::keyClicks(fieldEdit(forgot, "E-mail"), "ninguem@pedreira.com.br");
    QTest::mouseClick(forgot->findChild<QPushButton *>("authAction"), Qt::LeftButton);
    // The message marks the end of the request, so the outbox is read only after the answer has
    // come.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !forgot->messageText().isEmpty(); }));
    EXPECT_TRUE(outboxFiles(m_env.outbox()).isEmpty());
}

TEST_F(SignIn, TheTwoScreensOpenEachOther)
{
    AuthLogin *login = openLogin();
    QTest::mouseClick(login->findChild<QPushButton *>("authLink"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([] { return currentScreenAs<AuthForgot>() != nullptr; }));
    // Both screens name their link button "authLink", so it has to be looked up on the screen now
    // showing.
    QTest::mouseClick(currentScreenAs<AuthForgot>()->findChild<QPushButton *>("authLink"), Qt::LeftButton);
    EXPECT_TRUE(qvtest::waitUntil([] { return currentScreenAs<AuthLogin>() != nullptr; }));
}

struct WidthCase
{
    int width;
    bool panel;
};

// Runs the whole SignIn setup again for each width.
class SignInLayout : public SignIn, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(SignInLayout, SidePanelFromWidth820)
{
    AuthLogin *login = openLogin();
    MyApp::instance()->resize(GetParam().width, 700);
    // Lets the resize and the layout work it triggers settle before the panel is read.
    qvtest::waitIdle();
    EXPECT_EQ(login->sidePanelShown(), GetParam().panel);
    EXPECT_EQ(login->smallLogoShown(), !GetParam().panel);
}

// 819 and 820 pin the limit from both sides; 500 and 1400 check widths well away from it.
INSTANTIATE_TEST_SUITE_P(Widths, SignInLayout, ::testing::Values(WidthCase{819, false}, WidthCase{820, true},
                                                                 WidthCase{500, false}, WidthCase{1400, true}));
