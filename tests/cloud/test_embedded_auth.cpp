// The embedded user base's own parts: what its file keeps, and the rules its identity drives. The
// service's behaviour on both back ends is in test_auth_contract.cpp.

#include "support/test_support.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_auth.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/provisioning.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/settings.h>

#include <QFile>
#include <QTemporaryDir>

using qv::cloud::CloudApp;
using qv::cloud::kDefaultAppName;
using qv::cloud::kWindowsAppName;
namespace provisioning = qv::cloud::embedded::provisioning;

namespace {

const QString kEmail = QStringLiteral("ana@example.com");
const QString kPassword = QStringLiteral("segredo-forte-1");

// Each test gets its own temporary store holding customer b1 and one user of it, plus two apps
// started under the same settings. The accounts are therefore common to both apps, while each app
// has its own signed-in user.
class EmbeddedAuth : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body but not TearDown, which then resets pointers
        // that are still null.
        ASSERT_TRUE(m_dir.isValid());
        qv::InstallationSettings settings;
        settings.storePath = storePath();
        settings.outboxPath = outbox();
        // Must come before startApps(), whose options carry no store path.
        qv::InstallationSettings::setInstance(settings);
        m_store = qv::cloud::embedded::EmbeddedStore::open(storePath());
        qvtest::await(provisioning::createCustomer(*m_store, QStringLiteral("b1")));
        m_uid = qvtest::await(provisioning::createUser(
            *m_store, {kEmail, kPassword, QStringLiteral("b1"), QStringLiteral("Ana"), 0, QStringLiteral("0;Obras")}));
        startApps();
    }

    void TearDown() override
    {
        // The apps go before the store handle, and the settings are reset last so that the next
        // test does not inherit paths inside this test's folder.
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

    // Declared first, so it is destroyed last and the folder outlives the members below.
    QTemporaryDir m_dir;
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> m_store;
    std::shared_ptr<CloudApp> m_windows, m_default;
    QString m_uid;
};

TEST_F(EmbeddedAuth, RulesFollowEachAppsSignedInUser)
{
    auto tree = m_windows->realtimeDatabase();
    auto docs = m_default->documentDatabase();
    EXPECT_EQ(qvtest::awaitError(tree->ref("customer/b1/info").get()).code, "permission-denied");
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    EXPECT_EQ(qvtest::await(tree->ref("customer/b1/info/evDisp").get()).value.toInt(), 0);
    // The sign-in above went through m_windows only, so m_default still counts as signed out.
    EXPECT_EQ(qvtest::awaitError(docs->collection("customerData/b1/logData").get()).code, "permission-denied");
    qvtest::await(m_default->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    EXPECT_TRUE(qvtest::await(docs->collection("customerData/b1/logData").get()).docs.isEmpty());
    // The user belongs to b1, so b2 is refused with an error instead of giving an empty list as b1
    // does.
    EXPECT_EQ(qvtest::awaitError(docs->collection("customerData/b2/logData").get()).code, "permission-denied");
}

TEST_F(EmbeddedAuth, StoreKeepsOnlyPasswordHashes)
{
    qvtest::await(m_windows->auth()->signInWithEmailAndPassword(kEmail, kPassword));
    // SetUp creates a single user, so the first row is the right one; an empty table gives an
    // empty string, which fails the prefix check.
    const QString hash = qvtest::await(m_store->run<QString>([](qv::cloud::embedded::StoreContext &c) {
        auto st = c.db().prepare(QStringLiteral("SELECT password_hash FROM auth_users"));
        return st.step() ? st.textAt(0) : QString();
    }));
    EXPECT_TRUE(hash.startsWith(QStringLiteral("$argon2id$"))) << hash.toStdString();
    // In WAL mode recent writes can still be in the "-wal" file, which need not exist.
    for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
        QFile f(storePath() + suffix);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        EXPECT_FALSE(bytes.contains(kPassword.toUtf8()));
        // Looks for the UTF-16 form too, where zero bytes between the letters would hide the
        // password from the UTF-8 search. size() counts 16-bit units, so 15 characters make 30
        // bytes.
        EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char *>(kPassword.utf16()), kPassword.size() * 2)));
    }
}

} // namespace
