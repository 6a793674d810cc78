// Sessions of the embedded authentication service where its file is shared by processes: ended by
// another process, expired while running, attempts of two processes counted together. The service's
// behaviour on both back ends is in test_auth_contract.cpp.

#include "support/test_support.h"
#include "support/other_process.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_auth.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/provisioning.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/settings.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <iostream>

using qv::cloud::CloudApp;
using qv::cloud::kDefaultAppName;
using qv::cloud::kWindowsAppName;
using qv::cloud::embedded::EmbeddedStore;
using qv::cloud::embedded::StoreContext;
namespace provisioning = qv::cloud::embedded::provisioning;

namespace {

// Checks what one running app notices when a second process works on the same store file. The
// fixture opens the store, creates one customer and one user, and starts the app; the tests sign
// in through the app and then change the file, either directly or from a child process. Two of the
// children are disabled cases of this program, picked by name, which take their input from
// environment variables and answer with printed lines that the parent reads. A fixed clock holds
// only within its own process, so those cases set the same moment again for themselves.
const QString kEmail = QStringLiteral("ana@example.com");
const QString kPassword = QStringLiteral("segredo-forte-1");
// The LL keeps products in 64 bits: a day is 86,400,000 ms, and the 31 days used below make
// 2,678,400,000, more than a 32-bit int can hold.
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
constexpr qint64 kStart = 1760000000000; // a fixed moment; the tests move from it

class AuthSessions : public ::testing::Test
{
protected:
    // The clock and the settings are put in place before the store opens and the app starts, so
    // that neither can pick up the real time or the default limits.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        qv::Clock::setFixedNow(kStart);
        qv::InstallationSettings settings;
        settings.storePath = storePath();
        settings.outboxPath = m_dir.filePath(QStringLiteral("outbox"));
        // The limit of 3 and the window of 15 minutes are written out again in
        // SignInAttemptsOtherProcess, which does not run this fixture; change both places
        // together.
        settings.failedSignInLimit = 3;
        settings.failedSignInWindowMinutes = 15;
        // The expiry test jumps 31 days ahead, which is past the end only while this stays below
        // 31.
        settings.sessionLifetimeDays = 30;
        qv::InstallationSettings::setInstance(settings);
        m_store = EmbeddedStore::open(storePath());
        qvtest::await(provisioning::createCustomer(*m_store, QStringLiteral("b1")));
        m_uid = qvtest::await(provisioning::createUser(
            *m_store, {kEmail, kPassword, QStringLiteral("b1"), QStringLiteral("Ana"), 0, QStringLiteral("0;Obras")}));
        startApps();
    }

    // The apps go before the store pointer is released. Settings and clock belong to the whole
    // process, so they are put back here or the next test would inherit them. The temporary folder
    // is removed later, with the fixture object itself.
    void TearDown() override
    {
        CloudApp::deleteAllApps();
        m_app.reset();
        m_store.reset();
        qv::InstallationSettings::setInstance(qv::InstallationSettings());
        qv::Clock::reset();
    }

    // Also serves as a restart in the middle of a test: the running app is deleted first, so a
    // user found afterwards must have been restored from what was stored.
    void startApps()
    {
        CloudApp::deleteAllApps();
        m_app = qvtest::await(CloudApp::initializeApp(kWindowsAppName, {}));
    }

    QString storePath() const { return m_dir.filePath(QStringLiteral("store.sqlite")); }

    // Collects the links of the mails in the outbox, in order of file name. A missing folder gives
    // an empty list and a file that cannot be opened is passed over, so callers check the count
    // before they use a link.
    QStringList resetLinks()
    {
        QStringList links;
        const QDir outbox(m_dir.filePath(QStringLiteral("outbox")));
        for (const QString &name : outbox.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            QFile f(outbox.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QString &line : QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"))) {
                // The prefix with its trailing space is 8 characters long, which is the 8 cut off
                // below.
                if (line.startsWith(QStringLiteral("X-Link: ")))
                    links << line.mid(8);
            }
        }
        return links;
    }

    // Declared first and so destroyed last: the folder outlives the store and app pointers below.
    QTemporaryDir m_dir;
    std::shared_ptr<EmbeddedStore> m_store;
    std::shared_ptr<CloudApp> m_app;
    QString m_uid;
};

// One way of ending the session. A function cannot be handed to another process, so the parent
// passes only the name and the child looks up the same entry in its own copy of the table. The
// name is also the suffix of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct EndedElsewhere
{
    const char *name;
    // What another process does to the store with its own connection.
    std::function<void(EmbeddedStore &other, const QString &resetLink)> act;
};

class SessionEndedElsewhere : public AuthSessions, public ::testing::WithParamInterface<EndedElsewhere>
{
};

// Another process (its own connection to the file) ends the session: this process stops reading
// and writing as that user within about a second, and its live listeners get the permission error.
TEST_P(SessionEndedElsewhere, EndsHereToo)
{
    // The session exists before the reset mail is asked for, and both cases get a link, though
    // only password_reset uses it.
    qvtest::await(m_app->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    qvtest::await(m_app->auth()->sendPasswordResetEmail(kEmail));
    const QStringList links = resetLinks();
    ASSERT_EQ(links.size(), 1);

    auto tree = m_app->realtimeDatabase();
    QObject ctx;
    QList<qv::Value> seen;
    std::optional<qv::Error> listenerError;
    auto sub = tree->ref(QStringLiteral("customer/b1/info")).onValue(
        &ctx, [&](const qv::cloud::DataSnapshot &s) { seen << s.value; },
        [&](const qv::Error &e) { listenerError = e; });
    // The first value proves that the listener is live. Without this wait, an error could come
    // from a listener that was refused at its start, not from one that was cut off.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !seen.isEmpty(); }));
    // The outer optional tells whether any event came, the inner one whether it carried a user. A
    // sign-out is therefore an outer value holding an empty inner one, distinct from silence.
    std::optional<std::optional<qv::cloud::AuthUser>> lastState;
    auto states = m_app->auth()->authStateChanges(&ctx, [&](const auto &user) { lastState = user; });

    const qvtest::ProcessRun other = qvtest::runCase(QStringLiteral("SessionEndedElsewhereOtherProcess.DISABLED_Acts"),
                                                     {{QStringLiteral("QUORVANE_TEST_STORE"), storePath()},
                                                      {QStringLiteral("QUORVANE_TEST_CASE"), QString::fromLatin1(GetParam().name)},
                                                      {QStringLiteral("QUORVANE_TEST_LINK"), links.first()}});
    ASSERT_EQ(other.code, 0) << other.out.toStdString() << other.err.toStdString();
    // Exit code 0 is not enough: a child that finds no entry of this name does nothing and still
    // passes. The printed line shows that the act ran.
    ASSERT_TRUE(other.out.contains(QStringLiteral("acted: ") + QString::fromLatin1(GetParam().name)));

    // Only the listener's error is waited for. The user, the state event and the refusals below
    // must already be in place once it has arrived.
    ASSERT_TRUE(qvtest::waitUntil([&] { return listenerError.has_value(); }));
    EXPECT_EQ(listenerError->code, "permission-denied");
    EXPECT_FALSE(m_app->auth()->currentUser().has_value());
    ASSERT_TRUE(lastState.has_value());
    EXPECT_FALSE(lastState->has_value());
    EXPECT_EQ(qvtest::awaitError(tree->ref(QStringLiteral("customer/b1/info/evDisp")).set(qv::Value(3))).code,
              "permission-denied");
    EXPECT_EQ(qvtest::awaitError(tree->ref(QStringLiteral("customer/b1/info")).get()).code, "permission-denied");
    // The end of the session must also leave no token file on disk, not just clear the user held
    // in memory.
    EXPECT_FALSE(QFile::exists(qv::cloud::embedded::EmbeddedAuth::sessionFolder(storePath()) + "/windowsMode.token"));
    // The callbacks write to locals of this test by reference, so they are stopped before those
    // locals go.
    sub.cancel();
    states.cancel();
}

// The parent takes its parameters from this table and the child searches it. The first act changes
// the password through the mailed link; the second ignores the link and deletes every session row.
const EndedElsewhere kEndedElsewhere[] = {
    {"password_reset",
     [](EmbeddedStore &other, const QString &link) {
         qvtest::await(provisioning::resetPassword(other, link, "outra-senha-2"));
     }},
    {"sign_out", [](EmbeddedStore &other, const QString &) {
         qvtest::await(other.run<qv::Unit>([](StoreContext &c) {
             c.db().transaction([&] { c.db().exec("DELETE FROM auth_sessions"); });
             return qv::Unit{};
         }));
     }}};

INSTANTIATE_TEST_SUITE_P(Cases, SessionEndedElsewhere, ::testing::ValuesIn(kEndedElsewhere),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs only in the child process of the cases above, at the same moment of the fixed clock.
TEST(SessionEndedElsewhereOtherProcess, DISABLED_Acts)
{
    qv::Clock::setFixedNow(kStart);
    auto other = EmbeddedStore::open(qEnvironmentVariable("QUORVANE_TEST_STORE"));
    const QByteArray name = qgetenv("QUORVANE_TEST_CASE");
    for (const EndedElsewhere &c : kEndedElsewhere) {
        if (name == c.name) {
            c.act(*other, qEnvironmentVariable("QUORVANE_TEST_LINK"));
            // std::endl flushes, so the line is out before the process ends.
            std::cout << "acted: " << c.name << std::endl;
        }
    }
    qv::Clock::reset();
}

// Zero has to count as a real time, about 20,370 days before kStart, and not as a missing date
// that would let the session through.
TEST_F(AuthSessions, ASessionFrom1970DoesNotRestore)
{
    qvtest::await(m_app->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    qvtest::await(m_store->run<qv::Unit>([](StoreContext &c) {
        c.db().transaction([&] { c.db().exec("UPDATE auth_sessions SET created_ms = 0, last_used_ms = 0"); });
        return qv::Unit{};
    }));
    // The rows were changed behind the running app, so it is started again to make it judge the
    // stored session afresh.
    startApps();
    EXPECT_FALSE(m_app->auth()->currentUser().has_value());
}

// A running session whose lifetime ends while nothing uses it ends here too.
TEST_F(AuthSessions, ARunningSessionEndsWhenItsLifetimeIsOver)
{
    qvtest::await(m_app->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    // One day past the 30-day lifetime. Only this process's clock moves.
    qv::Clock::setFixedNow(kStart + 31 * kDayMs);
    // Any commit of another process.
    const qvtest::ProcessRun other = qvtest::runProgram(
        qvtest::binDir() + QStringLiteral("/quorvane-admin"),
        {QStringLiteral("--store"), storePath(), QStringLiteral("create-customer"), QStringLiteral("b2")});
    ASSERT_EQ(other.code, 0) << other.err.toStdString();
    EXPECT_TRUE(qvtest::waitUntil([&] { return !m_app->auth()->currentUser().has_value(); }));
}

// Another process counts in the same file: its attempts and this one's share one limit.
TEST_F(AuthSessions, AttemptsOfTwoProcessesShareTheLimit)
{
    // Runs the child for a number of attempts and returns its answers in order, taken from the
    // text after the 8 characters of the prefix. trimmed() also drops a carriage return at the end
    // of a line.
    const auto otherAttempts = [&](const QString &password, int count) {
        const qvtest::ProcessRun run = qvtest::runCase(QStringLiteral("SignInAttemptsOtherProcess.DISABLED_Attempt"),
                                                       {{QStringLiteral("QUORVANE_TEST_STORE"), storePath()},
                                                        {QStringLiteral("QUORVANE_TEST_PASSWORD"), password},
                                                        {QStringLiteral("QUORVANE_TEST_COUNT"), QString::number(count)}});
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return a list.
        EXPECT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
        QStringList codes;
        for (const QString &line : run.out.split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("answer: ")))
                codes << line.mid(8).trimmed();
        return codes;
    };
    // Two failures there and one here make three, the limit. The third is still answered as a
    // wrong password, and the fourth is the first to be turned away.
    EXPECT_EQ(otherAttempts(QStringLiteral("errada"), 2), QStringList({"wrong-password", "wrong-password"}));
    EXPECT_EQ(qvtest::awaitError(m_app->auth()->signInWithEmailAndPassword(kEmail, "errada")).code, "wrong-password");
    EXPECT_EQ(qvtest::awaitError(m_app->auth()->signInWithEmailAndPassword(kEmail, "errada")).code,
              "too-many-requests");
    // Even the right password is refused now, in the process that had made only two of the
    // failures.
    EXPECT_EQ(otherAttempts(kPassword, 1), QStringList({"too-many-requests"}));
}

// Runs only in the child process of the case above, at the same moment of the fixed clock and with
// the same limit: signs in the given number of times, one after another, and prints each answer.
TEST(SignInAttemptsOtherProcess, DISABLED_Attempt)
{
    qv::Clock::setFixedNow(kStart);
    auto store = EmbeddedStore::open(qEnvironmentVariable("QUORVANE_TEST_STORE"));
    // Given directly, since the fixture's settings are not installed in this process: 3 failures
    // within 900,000 ms.
    qv::cloud::embedded::AuthPolicy policy;
    policy.failedSignInLimit = 3;
    policy.failedSignInWindowMs = 15LL * 60 * 1000;
    auto auth = qv::cloud::embedded::EmbeddedAuth::create(store, QStringLiteral("other"), {}, policy);
    const QString password = qEnvironmentVariable("QUORVANE_TEST_PASSWORD");
    const int count = qEnvironmentVariableIntValue("QUORVANE_TEST_COUNT");
    for (int i = 0; i < count; ++i) {
        const auto attempt = auth->signInWithEmailAndPassword(kEmail, password);
        // The error is read only after the wait has succeeded. An attempt that never finishes gets
        // an answer of its own, so the parent's comparison shows it.
        const QString code = !attempt.waitForFinished(60000) ? QStringLiteral("no-answer")
                             : attempt.hasError()             ? attempt.error().code
                                                              : QStringLiteral("signed-in");
        std::cout << "answer: " << code.toStdString() << std::endl;
    }
    // The service was created on the store, so it is let go before the store closes.
    auth.reset();
    store->close();
    qv::Clock::reset();
}

} // namespace
