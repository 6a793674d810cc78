// The authentication service of the cloud apps on the embedded user base.

#include "support/test_support.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_auth.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/provisioning.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/settings.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

using qv::cloud::AuthUser;
using qv::cloud::CloudApp;
using qv::cloud::kDefaultAppName;
using qv::cloud::kWindowsAppName;
namespace provisioning = qv::cloud::embedded::provisioning;

namespace {

const QString kEmail = QStringLiteral("ana@example.com");
const QString kPassword = QStringLiteral("segredo-forte-1");

class EmbeddedAuth : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        qv::InstallationSettings settings;
        settings.storePath = storePath();
        settings.outboxPath = outbox();
        qv::InstallationSettings::setInstance(settings);
        m_store = qv::cloud::embedded::EmbeddedStore::open(storePath());
        qvtest::await(provisioning::createCustomer(*m_store, QStringLiteral("b1")));
        m_uid = qvtest::await(provisioning::createUser(
            *m_store, {kEmail, kPassword, QStringLiteral("b1"), QStringLiteral("Ana"), 0, QStringLiteral("0;Obras")}));
        startApps();
    }

    void TearDown() override
    {
        CloudApp::deleteAllApps();
        m_windows.reset();
        m_default.reset();
        m_store.reset();
        qv::InstallationSettings::setInstance(qv::InstallationSettings());
    }

    void startApps()
    {
        const qv::RecordMap options{{"projectId", "quorvane-test"}, {"apiKey", "k"}, {"authDomain", "auth.example.com"}};
        m_windows = qvtest::await(CloudApp::initializeApp(kWindowsAppName, options));
        m_default = qvtest::await(CloudApp::initializeApp(kDefaultAppName, options));
    }

    QString storePath() const { return m_dir.filePath(QStringLiteral("data/store.sqlite")); }
    QString outbox() const { return m_dir.filePath(QStringLiteral("outbox")); }
    QStringList mails() const { return QDir(outbox()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name); }
    QString mailText(const QString &name) const
    {
        QFile f(QDir(outbox()).filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static QString header(const QString &mail, const QString &name)
    {
        for (const QString &line : mail.split(QStringLiteral("\r\n"))) {
            if (line.startsWith(name + QStringLiteral(": ")))
                return line.mid(name.size() + 2);
        }
        return {};
    }

    QTemporaryDir m_dir;
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> m_store;
    std::shared_ptr<CloudApp> m_windows, m_default;
    QString m_uid;
};

struct Refusal
{
    const char *name;
    const char *email;
    const char *password;
    const char *code;
};

class SignInRefusals : public EmbeddedAuth, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(SignInRefusals, CarryTheServiceCodeAndMessage)
{
    const qv::Error e = qvtest::awaitError(
        m_windows->auth()->signInWithEmailAndPassword(GetParam().email, GetParam().password));
    EXPECT_EQ(e.code, QString::fromLatin1(GetParam().code));
    EXPECT_FALSE(e.message.isEmpty());
    EXPECT_TRUE(qv::cloud::isAuthenticationRefusal(e));
    EXPECT_FALSE(m_windows->auth()->currentUser().has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, SignInRefusals,
                         ::testing::Values(Refusal{"wrong_password", "ana@example.com", "errada", "wrong-password"},
                                           Refusal{"unknown", "bia@example.com", "segredo-forte-1", "user-not-found"},
                                           Refusal{"malformed", "ana.example.com", "segredo-forte-1", "invalid-email"},
                                           Refusal{"empty_password", "ana@example.com", "", "missing-password"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EmbeddedAuth, EachAppHasItsOwnSessionAndSignOutEndsBoth)
{
    QObject ctx;
    QList<std::optional<AuthUser>> states;
    auto sub = m_windows->auth()->authStateChanges(&ctx, [&](const std::optional<AuthUser> &u) { states << u; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return states.size() == 1; }));
    EXPECT_FALSE(states.at(0).has_value());

    const AuthUser user = qvtest::await(m_windows->auth()->signInWithEmailAndPassword(QStringLiteral("Ana@Example.com"), kPassword));
    EXPECT_EQ(user.uid, m_uid);
    EXPECT_EQ(user.email, kEmail);
    EXPECT_EQ(user.displayName, QStringLiteral("Ana"));
    EXPECT_EQ(m_windows->auth()->currentUser(), user);
    EXPECT_FALSE(m_default->auth()->currentUser().has_value());
    ASSERT_TRUE(qvtest::waitUntil([&] { return states.size() == 2; }));
    EXPECT_EQ(states.at(1), user);

    // The same user again is no change.
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    qvtest::await(m_default->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    // Fixed on purpose: no event may come within this time.
    qvtest::pump(100);
    EXPECT_EQ(states.size(), 2);

    qvtest::await(m_default->auth()->signOut());
    EXPECT_FALSE(m_windows->auth()->currentUser().has_value());
    EXPECT_FALSE(m_default->auth()->currentUser().has_value());
    ASSERT_TRUE(qvtest::waitUntil([&] { return states.size() == 3; }));
    EXPECT_FALSE(states.at(2).has_value());
    EXPECT_TRUE(QDir(qv::cloud::embedded::EmbeddedAuth::sessionFolder(storePath())).entryList(QDir::Files).isEmpty());
    const qint64 sessions = qvtest::await(m_store->run<qint64>([](qv::cloud::embedded::StoreContext &c) {
        auto st = c.db().prepare(QStringLiteral("SELECT count(*) FROM auth_sessions"));
        return st.step() ? st.intAt(0) : -1;
    }));
    EXPECT_EQ(sessions, 0);
    sub.cancel();
}

TEST_F(EmbeddedAuth, SessionsSurviveARestartAsPrivateTokens)
{
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    qvtest::await(m_default->auth()->signInWithEmailAndPassword(kEmail, kPassword));

    const QString folder = qv::cloud::embedded::EmbeddedAuth::sessionFolder(storePath());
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
    const QStringList stored = qvtest::await(m_store->run<QStringList>([](qv::cloud::embedded::StoreContext &c) {
        QStringList out;
        auto st = c.db().prepare(QStringLiteral("SELECT token_hash FROM auth_sessions"));
        while (st.step())
            out << st.textAt(0);
        return out;
    }));
    ASSERT_EQ(stored.size(), 2);
    for (const QString &t : tokens)
        EXPECT_FALSE(stored.contains(t));

    CloudApp::deleteAllApps();
    m_windows.reset();
    m_default.reset();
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

TEST_F(EmbeddedAuth, RulesFollowEachAppsSignedInUser)
{
    auto tree = m_windows->realtimeDatabase();
    auto docs = m_default->documentDatabase();
    EXPECT_EQ(qvtest::awaitError(tree->ref("customer/b1/info").get()).code, "permission-denied");
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    EXPECT_EQ(qvtest::await(tree->ref("customer/b1/info/evDisp").get()).value.toInt(), 0);
    EXPECT_EQ(qvtest::awaitError(docs->collection("customerData/b1/logData").get()).code, "permission-denied");
    qvtest::await(m_default->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    EXPECT_TRUE(qvtest::await(docs->collection("customerData/b1/logData").get()).docs.isEmpty());
    EXPECT_EQ(qvtest::awaitError(docs->collection("customerData/b2/logData").get()).code, "permission-denied");
}

TEST_F(EmbeddedAuth, PasswordResetMailCarriesAOneTimeCode)
{
    EXPECT_EQ(qvtest::awaitError(m_windows->auth()->sendPasswordResetEmail(QStringLiteral("bia@example.com"))).code,
              "user-not-found");
    EXPECT_EQ(qvtest::awaitError(m_windows->auth()->sendPasswordResetEmail(QStringLiteral("bia"))).code, "invalid-email");
    EXPECT_TRUE(mails().isEmpty());

    qvtest::await(m_windows->auth()->sendPasswordResetEmail(kEmail));
    ASSERT_EQ(mails().size(), 1);
    const QString mail = mailText(mails().at(0));
    EXPECT_EQ(header(mail, "To"), kEmail);
    EXPECT_EQ(header(mail, "Subject"), QStringLiteral("Reset your password for quorvane-test"));
    const QUrl link(header(mail, "X-Link"));
    EXPECT_EQ(link.host(), QStringLiteral("auth.example.com"));
    EXPECT_EQ(QUrlQuery(link).queryItemValue("mode"), QStringLiteral("resetPassword"));
    EXPECT_TRUE(mail.contains(link.toString(QUrl::FullyEncoded)));
    QFile file(QDir(outbox()).filePath(mails().at(0)));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    const QString newPassword = QStringLiteral("outra-senha-2");
    EXPECT_EQ(qvtest::awaitError(provisioning::resetPassword(*m_store, link.toString(), "curta")).code, "weak-password");
    qvtest::await(provisioning::resetPassword(*m_store, link.toString(), newPassword));
    EXPECT_EQ(qvtest::awaitError(provisioning::resetPassword(*m_store, link.toString(), newPassword)).code,
              "invalid-action-code");
    EXPECT_EQ(qvtest::awaitError(m_default->auth()->signInWithEmailAndPassword(kEmail, kPassword)).code, "wrong-password");
    qvtest::await(m_default->auth()->signInWithEmailAndPassword(kEmail, newPassword));

    // The reset ended the sessions kept by the store: the next start finds none for this app.
    CloudApp::deleteApp(kWindowsAppName);
    m_windows = qvtest::await(CloudApp::initializeApp(kWindowsAppName, {}));
    EXPECT_FALSE(m_windows->auth()->currentUser().has_value());
}

struct NewPassword
{
    const char *name;
    QString password;
    const char *refusal; // empty when the password is taken
};

class NewPasswords : public EmbeddedAuth, public ::testing::WithParamInterface<NewPassword>
{
};

const QString kSmile = QStringLiteral("\U0001F600");
const QString kHigh = QString(QChar(0xD83D));
const QString kLow = QString(QChar(0xDE00));

// A password's length is counted in characters as they are typed (an emoji is one), and half a
// surrogate pair is refused: it has no UTF-8 form, so it would be hashed as another text.
TEST_P(NewPasswords, CountCharactersAndRefuseHalfPairs)
{
    const QString email = QStringLiteral("bia@example.com");
    const auto created = provisioning::createUser(
        *m_store, {email, GetParam().password, QStringLiteral("b1"), QStringLiteral("Bia"), 1, QStringLiteral("0;Obras")});
    if (*GetParam().refusal) {
        EXPECT_EQ(qvtest::awaitError(created).code, QString::fromLatin1(GetParam().refusal));
        EXPECT_EQ(qvtest::awaitError(m_windows->auth()->signInWithEmailAndPassword(email, GetParam().password)).code,
                  "user-not-found");
        return;
    }
    qvtest::await(created);
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(email, GetParam().password));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewPasswords,
    ::testing::Values(NewPassword{"five_letters", QStringLiteral("abcde"), "weak-password"},
                      NewPassword{"six_letters", QStringLiteral("abcdef"), ""},
                      NewPassword{"three_emoji", kSmile.repeated(3), "weak-password"},
                      NewPassword{"five_emoji", kSmile.repeated(5), "weak-password"},
                      NewPassword{"six_emoji", kSmile.repeated(6), ""},
                      NewPassword{"five_letters_and_an_emoji", QStringLiteral("abcde") + kSmile, ""},
                      NewPassword{"lone_high_half", QStringLiteral("abcdefg") + kHigh, "invalid-argument"},
                      NewPassword{"lone_low_half", kLow + QStringLiteral("abcdefg"), "invalid-argument"},
                      NewPassword{"halves_in_reverse", QStringLiteral("abcdef") + kLow + kHigh, "invalid-argument"},
                      NewPassword{"short_with_half", QStringLiteral("abcde") + kHigh, "invalid-argument"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EmbeddedAuth, SignInLinkNeedsAValidContinueUrl)
{
    for (const QString &bad : {QString(), QStringLiteral("auth-confirmar.html"), QStringLiteral("ftp://x/y")}) {
        const qv::Error e = qvtest::awaitError(m_windows->auth()->sendSignInLinkToEmail(kEmail, bad));
        EXPECT_EQ(e.code, QStringLiteral("invalid-continue-uri")) << bad.toStdString();
    }
    EXPECT_TRUE(mails().isEmpty());

    const QString continueUrl =
        QStringLiteral("https://auth.example.com/auth-confirmar.html?email=novo%2B1%40example.com&name=Jo%C3%A3o%20%26%20Filhos");
    qvtest::await(m_windows->auth()->sendSignInLinkToEmail(QStringLiteral("novo+1@example.com"), continueUrl));
    ASSERT_EQ(mails().size(), 1);
    const QString mail = mailText(mails().at(0));
    EXPECT_EQ(header(mail, "To"), QStringLiteral("novo+1@example.com"));
    const QUrlQuery query(QUrl(header(mail, "X-Link")));
    EXPECT_EQ(query.queryItemValue("mode"), QStringLiteral("signIn"));
    EXPECT_EQ(query.queryItemValue("continueUrl", QUrl::FullyDecoded), continueUrl);
}

TEST_F(EmbeddedAuth, StoreKeepsOnlyPasswordHashes)
{
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    const QString hash = qvtest::await(m_store->run<QString>([](qv::cloud::embedded::StoreContext &c) {
        auto st = c.db().prepare(QStringLiteral("SELECT password_hash FROM auth_users"));
        return st.step() ? st.textAt(0) : QString();
    }));
    EXPECT_TRUE(hash.startsWith(QStringLiteral("$argon2id$"))) << hash.toStdString();
    for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
        QFile f(storePath() + suffix);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        EXPECT_FALSE(bytes.contains(kPassword.toUtf8()));
        EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char *>(kPassword.utf16()), kPassword.size() * 2)));
    }
}

} // namespace
