// The authentication service of the cloud apps, the same on both back ends and through the store
// service in front of each (auth_backend.h): sign-in and its refusals, sessions kept across restarts and new processes, sign-out, sessions that end elsewhere
// or expire, failed sign-in limits, password-reset and sign-in-link mails with one-time codes.

#include "cloud/auth_backend.h"
#include "support/other_process.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/failure_reasons.h>

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUrlQuery>

#include <iostream>

using qv::cloud::AuthUser;
using qv::cloud::CloudApp;
using qv::cloud::kDefaultAppName;
using qv::cloud::kWindowsAppName;
using qvtest::AuthBackend;
using qvtest::Backend;

namespace {

const QString kEmail = QStringLiteral("ana@example.com");
const QString kPassword = QStringLiteral("segredo-forte-1");
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
constexpr qint64 kMinuteMs = 60 * 1000;

QString header(const QString &mail, const QString &name)
{
    for (const QString &line : mail.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(name + QStringLiteral(": ")))
            return line.mid(name.size() + 2);
    }
    return {};
}

// The installation's policy: three failed sign-ins within 15 minutes, sessions of 30 days.
void policy(qv::InstallationSettings &s)
{
    s.failedSignInLimit = 3;
    s.failedSignInWindowMinutes = 15;
    s.sessionLifetimeDays = 30;
}

// Installation settings of the apps on the backend, with the policy.
qv::InstallationSettings settingsFor(const AuthBackend &b)
{
    qv::InstallationSettings s;
    b.configure(s);
    policy(s);
    return s;
}

class AuthContractBase : public ::testing::Test
{
protected:
    void setUpOn(Backend backend)
    {
        m_b = std::make_unique<AuthBackend>(backend, policy);
        qv::InstallationSettings::setInstance(settingsFor(*m_b));
        m_uid = m_b->createUser(kEmail, kPassword, QStringLiteral("Ana"));
        startApps();
    }

    void TearDown() override
    {
        CloudApp::deleteAllApps();
        m_windows.reset();
        m_default.reset();
        m_b.reset();
        qv::InstallationSettings::setInstance(qv::InstallationSettings());
    }

    void startApps()
    {
        CloudApp::deleteAllApps();
        m_windows.reset();
        m_default.reset();
        const qv::RecordMap options{{"projectId", "quorvane-test"}, {"apiKey", "k"}, {"authDomain", "auth.example.com"}};
        m_windows = qvtest::await(CloudApp::initializeApp(kWindowsAppName, options));
        m_default = qvtest::await(CloudApp::initializeApp(kDefaultAppName, options));
    }

    QString mailText(const QString &name) const
    {
        QFile f(QDir(m_b->outbox()).filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QStringList links()
    {
        QStringList out;
        for (const QString &name : m_b->mails())
            out << header(mailText(name), QStringLiteral("X-Link"));
        return out;
    }

    std::unique_ptr<AuthBackend> m_b;
    std::shared_ptr<CloudApp> m_windows, m_default;
    QString m_uid;
};

class AuthContract : public AuthContractBase, public ::testing::WithParamInterface<Backend>
{
protected:
    void SetUp() override { setUpOn(GetParam()); }
};

std::string backendCase(const ::testing::TestParamInfo<Backend> &info)
{
    return qvtest::backendName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Backends, AuthContract, qvtest::kAllBackends, backendCase);

struct Refusal
{
    const char *name;
    const char *email;
    const char *password;
    const char *code;
};

class SignInRefusals : public AuthContractBase, public ::testing::WithParamInterface<std::tuple<Backend, Refusal>>
{
protected:
    void SetUp() override { setUpOn(std::get<0>(GetParam())); }
};

TEST_P(SignInRefusals, CarryTheServiceCodeAndMessage)
{
    const Refusal &r = std::get<1>(GetParam());
    const qv::Error e = qvtest::awaitError(m_windows->auth()->signInWithEmailAndPassword(r.email, r.password));
    EXPECT_EQ(e.code, QString::fromLatin1(r.code));
    EXPECT_FALSE(e.message.isEmpty());
    EXPECT_TRUE(qv::cloud::isAuthenticationRefusal(e));
    EXPECT_FALSE(m_windows->auth()->currentUser().has_value());
    EXPECT_EQ(m_b->sessionRows(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignInRefusals,
    ::testing::Combine(qvtest::kAllBackends,
                       ::testing::Values(Refusal{"wrong_password", "ana@example.com", "errada", "wrong-password"},
                                         Refusal{"unknown", "bia@example.com", "segredo-forte-1", "user-not-found"},
                                         Refusal{"malformed", "ana.example.com", "segredo-forte-1", "invalid-email"},
                                         Refusal{"empty_password", "ana@example.com", "", "missing-password"})),
    [](const auto &info) {
        return qvtest::backendName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

TEST_P(AuthContract, EachAppHasItsOwnSessionAndSignOutEndsBoth)
{
    QObject ctx;
    QList<std::optional<AuthUser>> states;
    auto sub = m_windows->auth()->authStateChanges(&ctx, [&](const std::optional<AuthUser> &u) { states << u; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return states.size() == 1; }));
    EXPECT_FALSE(states.at(0).has_value());

    const AuthUser user =
        qvtest::await(m_windows->auth()->signInWithEmailAndPassword(QStringLiteral("Ana@Example.com"), kPassword));
    EXPECT_EQ(user.uid, m_uid);
    EXPECT_EQ(user.email, kEmail);
    EXPECT_EQ(user.displayName, QStringLiteral("Ana"));
    EXPECT_EQ(m_windows->auth()->currentUser(), user);
    EXPECT_FALSE(m_default->auth()->currentUser().has_value());
    ASSERT_TRUE(qvtest::waitUntil([&] { return states.size() == 2; }));
    EXPECT_EQ(states.at(1), user);

    // The same user again is no change; the app's earlier session is replaced, not kept beside.
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    qvtest::await(m_default->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    EXPECT_EQ(m_b->sessionRows(), 2);
    // Fixed on purpose: no event may come within this time.
    qvtest::pump(100);
    EXPECT_EQ(states.size(), 2);

    qvtest::await(m_default->auth()->signOut());
    EXPECT_FALSE(m_windows->auth()->currentUser().has_value());
    EXPECT_FALSE(m_default->auth()->currentUser().has_value());
    ASSERT_TRUE(qvtest::waitUntil([&] { return states.size() == 3; }));
    EXPECT_FALSE(states.at(2).has_value());
    EXPECT_TRUE(QDir(m_b->sessionFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(m_b->sessionRows(), 0);
    sub.cancel();
}

TEST_P(AuthContract, SessionsSurviveARestartAsPrivateTokens)
{
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    qvtest::await(m_default->auth()->signInWithEmailAndPassword(kEmail, kPassword));

    const QString folder = m_b->sessionFolder();
    const QStringList files = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 2);
    QStringList tokens;
    for (const QString &f : files) {
        QFile file(QDir(folder).filePath(f));
        EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                        | QFileDevice::WriteOther),
                  QFileDevice::Permissions());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        tokens << QString::fromLatin1(file.readAll());
        EXPECT_FALSE(tokens.last().contains(kPassword));
        EXPECT_GE(tokens.last().size(), 40);
    }
    // The store keeps hashes of the tokens only.
    const QStringList stored = m_b->sessionHashes();
    ASSERT_EQ(stored.size(), 2);
    for (const QString &t : tokens)
        EXPECT_FALSE(stored.contains(t));

    startApps();
    ASSERT_TRUE(m_windows->auth()->currentUser().has_value());
    EXPECT_EQ(m_windows->auth()->currentUser()->uid, m_uid);
    ASSERT_TRUE(m_default->auth()->currentUser().has_value());

    // A forged token file signs nobody in.
    CloudApp::deleteAllApps();
    m_windows.reset();
    m_default.reset();
    for (const QString &f : files) {
        QFile file(QDir(folder).filePath(f));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("forged-token-forged-token-forged-token-forged");
    }
    startApps();
    EXPECT_FALSE(m_windows->auth()->currentUser().has_value());
    EXPECT_FALSE(m_default->auth()->currentUser().has_value());
}

// Another process of the same installation (a new start of the console) takes up the session the
// session file keeps.
TEST_P(AuthContract, ASavedSessionResumesInANewProcess)
{
    const qv::InstallationSettings s = settingsFor(*m_b);
    const qvtest::Environment env{{QStringLiteral("QUORVANE_TEST_STORE"), s.storePath},
                                  {QStringLiteral("QUORVANE_TEST_STORE_URL"), s.storeUrl},
                                  {QStringLiteral("QUORVANE_TEST_STORE_CA"), s.storeCaPath},
                                  {QStringLiteral("QUORVANE_TEST_NOW"), QString::number(qv::Clock::nowMs())}};
    const auto resumed = [&] {
        const qvtest::ProcessRun run = qvtest::runCase(QStringLiteral("AuthContractOtherProcess.DISABLED_Resume"), env);
        EXPECT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
        return qvtest::lastLineAfter(run.out, QStringLiteral("user: "));
    };
    EXPECT_EQ(resumed(), "none");
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    EXPECT_EQ(resumed(), m_uid);
    qvtest::await(m_windows->auth()->signOut());
    EXPECT_EQ(resumed(), "none");
}

// Runs only in the child process of the case above: starts the app of the settings it is given and
// prints who is signed in.
TEST(AuthContractOtherProcess, DISABLED_Resume)
{
    if (!qEnvironmentVariable("QUORVANE_TEST_NOW").isEmpty())
        qv::Clock::setFixedNow(qEnvironmentVariable("QUORVANE_TEST_NOW").toLongLong());
    qv::InstallationSettings s;
    s.storePath = qEnvironmentVariable("QUORVANE_TEST_STORE");
    s.storeUrl = qEnvironmentVariable("QUORVANE_TEST_STORE_URL");
    s.storeCaPath = qEnvironmentVariable("QUORVANE_TEST_STORE_CA");
    qv::InstallationSettings::setInstance(s);
    auto app = qvtest::await(CloudApp::initializeApp(kWindowsAppName, {}));
    const auto user = app->auth()->currentUser();
    std::cout << "user: " << (user ? user->uid.toStdString() : std::string("none")) << std::endl;
    CloudApp::deleteAllApps();
    qv::Clock::reset();
}

// A session ended by another connection to the store (another console signing out, a password
// reset, a removal) ends in this app within about a second: its listeners hear it and the file goes.
TEST_P(AuthContract, ASessionEndedElsewhereEndsHere)
{
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    QObject ctx;
    std::optional<std::optional<AuthUser>> last;
    auto sub = m_windows->auth()->authStateChanges(&ctx, [&](const auto &user) { last = user; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return last.has_value() && last->has_value(); }));

    m_b->disableUser(m_uid);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !m_windows->auth()->currentUser().has_value(); }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !last->has_value(); }));
    EXPECT_TRUE(QDir(m_b->sessionFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(qvtest::awaitError(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword)).code, "user-disabled");
    EXPECT_EQ(m_b->sessionRows(), 0);
    sub.cancel();
}

TEST_P(AuthContract, PasswordResetMailCarriesAOneTimeCode)
{
    EXPECT_EQ(qvtest::awaitError(m_windows->auth()->sendPasswordResetEmail(QStringLiteral("bia@example.com"))).code,
              "user-not-found");
    EXPECT_EQ(qvtest::awaitError(m_windows->auth()->sendPasswordResetEmail(QStringLiteral("bia"))).code, "invalid-email");
    EXPECT_TRUE(m_b->mails().isEmpty());

    qvtest::await(m_windows->auth()->sendPasswordResetEmail(kEmail));
    const QStringList mails = m_b->mails();
    ASSERT_EQ(mails.size(), 1);
    const QString mail = mailText(mails.at(0));
    EXPECT_EQ(header(mail, "From"), QStringLiteral("noreply@auth.example.com"));
    EXPECT_EQ(header(mail, "To"), kEmail);
    EXPECT_EQ(header(mail, "Subject"), QStringLiteral("Reset your password for quorvane-test"));
    const QUrl link(header(mail, "X-Link"));
    EXPECT_EQ(link.host(), QStringLiteral("auth.example.com"));
    EXPECT_EQ(QUrlQuery(link).queryItemValue("mode"), QStringLiteral("resetPassword"));
    EXPECT_EQ(QUrlQuery(link).queryItemValue("apiKey"), QStringLiteral("k"));
    EXPECT_TRUE(mail.contains(link.toString(QUrl::FullyEncoded)));
    EXPECT_TRUE(mail.contains(QStringLiteral("Follow this link to reset your quorvane-test password for your %1 account.")
                                  .arg(kEmail)));
    QFile file(QDir(m_b->outbox()).filePath(mails.at(0)));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    const QString newPassword = QStringLiteral("outra-senha-2");
    EXPECT_EQ(m_b->resetRefusal(link.toString(), "curta"), "weak-password");
    EXPECT_EQ(m_b->resetRefusal(link.toString(), newPassword), "");
    // The code is used once.
    EXPECT_EQ(m_b->resetRefusal(link.toString(), QStringLiteral("terceira-senha-3")), "invalid-action-code");
    EXPECT_EQ(qvtest::awaitError(m_default->auth()->signInWithEmailAndPassword(kEmail, kPassword)).code, "wrong-password");
    qvtest::await(m_default->auth()->signInWithEmailAndPassword(kEmail, newPassword));

    // The reset ended the sessions kept by the store: the next start finds none for this app.
    CloudApp::deleteApp(kWindowsAppName);
    m_windows = qvtest::await(CloudApp::initializeApp(kWindowsAppName, {}));
    EXPECT_FALSE(m_windows->auth()->currentUser().has_value());
}

TEST_P(AuthContract, AResetEndsEveryOtherOutstandingLink)
{
    for (int i = 0; i < 3; ++i)
        qvtest::await(m_windows->auth()->sendPasswordResetEmail(kEmail));
    const QStringList sent = links();
    ASSERT_EQ(sent.size(), 3);
    m_b->resetPassword(sent.at(1), "outra-senha-2");
    for (const QString &older : {sent.at(0), sent.at(2)})
        EXPECT_EQ(m_b->resetRefusal(older, "terceira-senha-3"), "invalid-action-code");
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, "outra-senha-2"));
}

// A reset link is good for an hour.
TEST_P(AuthContract, AResetLinkExpires)
{
    qvtest::await(m_windows->auth()->sendPasswordResetEmail(kEmail));
    const QStringList sent = links();
    ASSERT_EQ(sent.size(), 1);
    m_b->age(61 * kMinuteMs);
    EXPECT_EQ(m_b->resetRefusal(sent.first(), "outra-senha-2"), "invalid-action-code");
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
}

TEST_P(AuthContract, SignInLinkNeedsAValidContinueUrl)
{
    for (const QString &bad : {QString(), QStringLiteral("auth-confirmar.html"), QStringLiteral("ftp://x/y")}) {
        const qv::Error e = qvtest::awaitError(m_windows->auth()->sendSignInLinkToEmail(kEmail, bad));
        EXPECT_EQ(e.code, QStringLiteral("invalid-continue-uri")) << bad.toStdString();
    }
    EXPECT_TRUE(m_b->mails().isEmpty());

    const QString continueUrl =
        QStringLiteral("https://auth.example.com/auth-confirmar.html?email=novo%2B1%40example.com&name=Jo%C3%A3o%20%26%20Filhos");
    qvtest::await(m_windows->auth()->sendSignInLinkToEmail(QStringLiteral("novo+1@example.com"), continueUrl));
    const QStringList mails = m_b->mails();
    ASSERT_EQ(mails.size(), 1);
    const QString mail = mailText(mails.at(0));
    EXPECT_EQ(header(mail, "To"), QStringLiteral("novo+1@example.com"));
    EXPECT_TRUE(header(mail, "Subject").startsWith(QStringLiteral("Sign in to quorvane-test requested at ")));
    const QUrlQuery query(QUrl(header(mail, "X-Link")));
    EXPECT_EQ(query.queryItemValue("mode"), QStringLiteral("signIn"));
    EXPECT_EQ(query.queryItemValue("continueUrl", QUrl::FullyDecoded), continueUrl);
    EXPECT_GE(query.queryItemValue("oobCode").size(), 40);
}

// A session lasts the configured days since it was last used; older ones end.
TEST_P(AuthContract, SessionsExpireAfterTheirLifetimeWithoutUse)
{
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));

    m_b->age(29 * kDayMs);
    startApps();
    ASSERT_TRUE(m_windows->auth()->currentUser().has_value()) << "used within the lifetime";

    // That start was a use: the lifetime counts from it.
    m_b->age(29 * kDayMs);
    startApps();
    ASSERT_TRUE(m_windows->auth()->currentUser().has_value());

    m_b->age(31 * kDayMs);
    startApps();
    EXPECT_FALSE(m_windows->auth()->currentUser().has_value());
    EXPECT_EQ(m_b->sessionRows(), 0);
}

struct Attempts
{
    const char *name;
    const char *email; // the address that fails, then signs in (or tries to) with the right password
};

class SignInLimit : public AuthContractBase, public ::testing::WithParamInterface<std::tuple<Backend, Attempts>>
{
protected:
    void SetUp() override { setUpOn(std::get<0>(GetParam())); }
};

// After the configured number of failures of one address within the window, that address gets
// "too-many-requests", even with the right password, until the window has passed.
TEST_P(SignInLimit, RefusesAnAddressAfterRepeatedFailures)
{
    const QString email = QString::fromLatin1(std::get<1>(GetParam()).email);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(qvtest::awaitError(m_windows->auth()->signInWithEmailAndPassword(email, "errada")).code,
                  "too-many-requests");
    EXPECT_EQ(qvtest::awaitError(m_windows->auth()->signInWithEmailAndPassword(email, kPassword)).code,
              "too-many-requests");
    // Another address is not affected; but the store service counts the failures of the client's
    // own address too, so through it that machine is refused whatever address it tries.
    if (email != kEmail && qvtest::throughService(std::get<0>(GetParam())))
        EXPECT_EQ(qvtest::awaitError(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword)).code,
                  "too-many-requests");
    else if (email != kEmail)
        qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));

    m_b->age(16 * kMinuteMs);
    if (email == kEmail)
        qvtest::await(m_windows->auth()->signInWithEmailAndPassword(email, kPassword));
    else
        EXPECT_EQ(qvtest::awaitError(m_windows->auth()->signInWithEmailAndPassword(email, kPassword)).code,
                  "user-not-found");
}

INSTANTIATE_TEST_SUITE_P(Cases, SignInLimit,
                         ::testing::Combine(qvtest::kAllBackends,
                                            ::testing::Values(Attempts{"known_address", "ana@example.com"},
                                                              Attempts{"unknown_address", "bia@example.com"})),
                         [](const auto &info) {
                             return qvtest::backendName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// Attempts sent side by side are each counted as they are let through, so the limit holds however
// they overlap, and the right password sent among them is refused once the limit is reached.
TEST_P(AuthContract, OverlappingAttemptsStopAtTheLimit)
{
    constexpr int kAttempts = 40;
    QList<qv::Future<AuthUser>> attempts;
    for (int i = 0; i < kAttempts; ++i) {
        auto &app = i % 2 ? m_windows : m_default;
        attempts << app->auth()->signInWithEmailAndPassword(kEmail, i + 1 == kAttempts ? kPassword : "errada");
    }
    QMap<QString, int> codes;
    for (const auto &attempt : std::as_const(attempts))
        ++codes[qvtest::awaitError(attempt, 60000).code];
    EXPECT_EQ(codes.value("wrong-password"), 3);
    EXPECT_EQ(codes.value("too-many-requests"), kAttempts - 3);
    EXPECT_EQ(qvtest::awaitError(attempts.last()).code, "too-many-requests");
    EXPECT_FALSE(m_windows->auth()->currentUser().has_value());
    EXPECT_EQ(m_b->sessionRows(), 0);

    // Refused attempts are not counted: the address is free again one window after the third.
    m_b->age(16 * kMinuteMs);
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
}

// A session that cannot be saved (here: a file stands where the session folder goes) is not a
// sign-in, and leaves no session in the store.
TEST_P(AuthContract, ASessionThatCannotBeSavedFailsTheSignIn)
{
    QFile blocker(m_b->sessionFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const qv::Error e = qvtest::awaitError(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    EXPECT_TRUE(e.message.contains("could not be saved")) << e.message.toStdString();
    EXPECT_FALSE(m_windows->auth()->currentUser().has_value());
    EXPECT_EQ(m_b->sessionRows(), 0);
}

struct NewPassword
{
    const char *name;
    QString password;
    const char *refusal; // empty when the password is taken
};

class NewPasswords : public AuthContractBase, public ::testing::WithParamInterface<std::tuple<Backend, NewPassword>>
{
protected:
    void SetUp() override { setUpOn(std::get<0>(GetParam())); }
};

const QString kSmile = QStringLiteral("\U0001F600");
const QString kHigh = QString(QChar(0xD83D));
const QString kLow = QString(QChar(0xDE00));

// A password's length is counted in characters as they are typed (an emoji is one), and half a
// surrogate pair is refused: it has no UTF-8 form, so it would be hashed as another text.
TEST_P(NewPasswords, CountCharactersAndRefuseHalfPairs)
{
    const NewPassword &p = std::get<1>(GetParam());
    const QString email = QStringLiteral("bia@example.com");
    EXPECT_EQ(m_b->createUserRefusal(email, p.password), QString::fromLatin1(p.refusal));
    if (*p.refusal) {
        EXPECT_EQ(qvtest::awaitError(m_windows->auth()->signInWithEmailAndPassword(email, p.password)).code,
                  "user-not-found");
        return;
    }
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(email, p.password));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewPasswords,
    ::testing::Combine(qvtest::kAllBackends,
                       ::testing::Values(NewPassword{"five_letters", QStringLiteral("abcde"), "weak-password"},
                                         NewPassword{"six_letters", QStringLiteral("abcdef"), ""},
                                         NewPassword{"three_emoji", kSmile.repeated(3), "weak-password"},
                                         NewPassword{"five_emoji", kSmile.repeated(5), "weak-password"},
                                         NewPassword{"six_emoji", kSmile.repeated(6), ""},
                                         NewPassword{"five_letters_and_an_emoji", QStringLiteral("abcde") + kSmile, ""},
                                         NewPassword{"lone_high_half", QStringLiteral("abcdefg") + kHigh, "invalid-argument"},
                                         NewPassword{"lone_low_half", kLow + QStringLiteral("abcdefg"), "invalid-argument"},
                                         NewPassword{"halves_in_reverse", QStringLiteral("abcdef") + kLow + kHigh,
                                                     "invalid-argument"},
                                         NewPassword{"short_with_half", QStringLiteral("abcde") + kHigh, "invalid-argument"})),
    [](const auto &info) { return qvtest::backendName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name; });

// An address stays its account's once the account is disabled: no new account takes it.
TEST_P(AuthContract, ADisabledAccountsAddressIsNotReused)
{
    EXPECT_EQ(m_b->createUserRefusal(QStringLiteral("ANA@example.com"), QStringLiteral("outra-senha-2")),
              "email-already-in-use");
    m_b->disableUser(m_uid);
    try {
        m_b->createUser(kEmail, QStringLiteral("outra-senha-2"), QStringLiteral("Ana 2"));
        ADD_FAILURE() << "an account took a disabled account's address";
    } catch (const qv::Error &e) {
        EXPECT_EQ(e.code, "email-already-in-use");
        EXPECT_EQ(e.reason, qv::cloud::reasons::kRemovedAddress);
    }
}

} // namespace
