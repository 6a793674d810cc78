// The provisioning tool as a user runs it: customers, users with a password from standard input,
// the user list, and a store file that holds no password in clear.

#include "cloud/admin_tool_run.h"
#include "support/test_support.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/json.h>
#include <qv/settings.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

using qvtest::ToolRun;

// Runs the provisioning tool against a store file in a temporary folder of each test's own, then
// looks at the result from the other side: by signing in through the console's app, by opening the
// file with the library, or by dumping it with sqlite3. What one tool run passes to the next lies
// in that store file, and mail passes through an outbox folder beside it. Exit code 0 stands for
// done, 1 for a request that is refused and 2 for an option the tool does not take. Tests that
// need a customer create it first, since a user cannot be made for a customer that does not exist.
class AdminTool : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running, so a tool that was not built shows
    // up as one clear message and not as a row of odd exit codes.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QFileInfo::exists(qvtest::adminTool())) << "build quorvane-admin first";
    }

    // Runs while m_dir still exists: the apps are closed before the folder with their store is
    // deleted. The tests initialize their app under the same name, each with another store path,
    // so none may be left for the next test; the process-wide settings go back to defaults for the
    // same reason.
    void TearDown() override
    {
        qv::cloud::CloudApp::deleteAllApps();
        qv::InstallationSettings::setInstance(qv::InstallationSettings());
    }

    QString store() const { return m_dir.filePath(QStringLiteral("store.sqlite")); }

    // The store option goes before the command, so args starts with the command's name. The input
    // becomes the tool's standard input, where a password is one line ending in a newline; left
    // empty, it gives the tool no password at all.
    ToolRun admin(const QStringList &args, const QByteArray &input = {})
    {
        return qvtest::runAdminTool(QStringList{QStringLiteral("--store"), store()} + args, input);
    }

    QTemporaryDir m_dir;
};

TEST_F(AdminTool, CreatesCustomersAndUsersWhoCanSignIn)
{
    EXPECT_EQ(admin({"create-customer", "acme"}).code, 0);
    // The same name a second time must be refused with a reason on standard error, not quietly
    // accepted.
    const ToolRun again = admin({"create-customer", "acme"});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains("already exists")) << again.err.toStdString();

    const ToolRun created = admin({"create-user", "--email", "ana@acme.com", "--customer", "acme", "--name", "Ana Lima",
                               "--type", "0", "--sector", "2;Obras"},
                              "minha-senha-1\n");
    ASSERT_EQ(created.code, 0) << created.err.toStdString();
    // Three refusals, each for one cause: a customer that was never created, an address already
    // taken, and no password on standard input. The list below, which still counts one user, shows
    // that none of them left an account behind.
    EXPECT_EQ(admin({"create-user", "--email", "bia@acme.com", "--customer", "other"}, "minha-senha-2\n").code, 1);
    EXPECT_EQ(admin({"create-user", "--email", "ana@acme.com", "--customer", "acme"}, "minha-senha-3\n").code, 1);
    EXPECT_EQ(admin({"create-user", "--email", "cid@acme.com", "--customer", "acme"}, "").code, 1);

    const ToolRun list = admin({"list-users", "--customer", "acme"});
    ASSERT_EQ(list.code, 0);
    const QStringList lines = list.out.split('\n', Qt::SkipEmptyParts);
    // A heading, one user and the closing count make three lines; the empty part after the last
    // newline is skipped.
    ASSERT_EQ(lines.size(), 3) << list.out.toStdString();
    EXPECT_TRUE(lines.at(1).contains("ana@acme.com"));
    EXPECT_TRUE(lines.at(1).contains("2;Obras"));
    EXPECT_TRUE(lines.at(1).contains("Ana Lima"));
    EXPECT_EQ(lines.at(2), QStringLiteral("1 user"));
    // An unknown customer is not an error for the list, which is just empty.
    EXPECT_TRUE(admin({"list-users", "--customer", "none"}).out.contains("0 users"));

    // The new user signs in on the console's app and reads the customer's info.
    auto app = qvtest::await(qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName, {{"storePath", store()}}));
    const auto user = qvtest::await(app->auth()->signInWithEmailAndPassword("ana@acme.com", "minha-senha-1"));
    // Read as the signed-in user and not with administrator's access, so this also shows that the
    // account the tool wrote is one the access rules accept.
    const qv::Value account = qvtest::await(app->realtimeDatabase()->ref("usr/" + user.uid).get()).value;
    EXPECT_EQ(account["bid"].toString(), QStringLiteral("acme"));
    EXPECT_EQ(account["type"].toInt(), 0);
    EXPECT_EQ(account["usrGp"].toString(), QStringLiteral("2;Obras"));
    const qv::Value info = qvtest::await(app->realtimeDatabase()->ref("customer/acme/info").get()).value;
    // Compared as JSON text, which checks the values, their order and their number in one go.
    EXPECT_EQ(QString::fromUtf8(qv::toJson(info["efFormat"])), QStringLiteral("[70,60]"));
    const qv::Value record = qvtest::await(app->realtimeDatabase()->ref("customer/acme/user/" + user.uid).get()).value;
    EXPECT_EQ(record["status"].toInt(), 1);
    EXPECT_TRUE(record["active"].toBool());
}

// The invitation's terms must come from the request kept in the store, not from the link, which
// whoever holds the mail can edit. The link says customer other, type 0 and sector 9;Diretoria;
// the request says acme, type 1 and 1;Campo, and the account must get the latter.
TEST_F(AdminTool, AcceptsAnInvitationFromItsOutboxMail)
{
    ASSERT_EQ(admin({"create-customer", "acme"}).code, 0);
    // The customer named by the forged link has to exist; otherwise acceptance could end up at
    // acme merely because other was not found.
    ASSERT_EQ(admin({"create-customer", "other"}).code, 0);
    ASSERT_EQ(admin({"create-user", "--email", "ana@acme.com", "--customer", "acme", "--type", "0"}, "minha-senha-1\n").code,
              0);

    // The administrator invites Bia the way the user registry does: the request, then the mail,
    // whose link is forged here to name another customer and the administrative type.
    const QString outbox = m_dir.filePath(QStringLiteral("outbox"));
    auto app = qvtest::await(qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName,
                                                                {{"storePath", store()}, {"outboxPath", outbox}}));
    qvtest::await(app->auth()->signInWithEmailAndPassword("ana@acme.com", "minha-senha-1"));
    // The key -Nbia ties the two together: the request lies under it, and the link carries it as
    // userTemp.
    qvtest::await(app->realtimeDatabase()->update(qv::RecordMap{
        {"customer/acme/newUserSet/-Nbia/active", true}, {"customer/acme/newUserSet/-Nbia/email", "bia@acme.com"},
        {"customer/acme/newUserSet/-Nbia/status", 0},     {"customer/acme/newUserSet/-Nbia/name", "Bia"},
        {"customer/acme/newUserSet/-Nbia/type", 1},       {"customer/acme/newUserSet/-Nbia/usrGp", "1;Campo"}}));
    qvtest::await(app->auth()->sendSignInLinkToEmail(
        "bia@acme.com", "https://auth.example.com/auth-confirmar.html?email=bia%40acme.com&name=Bia&bid=other"
                        "&userType=0&userTemp=-Nbia&usrGp=9%3BDiretoria"));
    const QStringList mails = QDir(outbox).entryList({QStringLiteral("*.eml")}, QDir::Files);
    ASSERT_EQ(mails.size(), 1);

    const ToolRun accepted = admin({"accept-invitation", QDir(outbox).filePath(mails.first())}, "senha-da-bia\n");
    ASSERT_EQ(accepted.code, 0) << accepted.err.toStdString();
    EXPECT_TRUE(accepted.out.contains("for customer acme (type 1, sector 1;Campo)")) << accepted.out.toStdString();
    // The same mail a second time is refused, as the invitation has been used up.
    EXPECT_EQ(admin({"accept-invitation", QDir(outbox).filePath(mails.first())}, "senha-da-bia\n").code, 1);

    // Bia signs in as an operational user of acme.
    qvtest::await(app->auth()->signOut());
    const auto bia = qvtest::await(app->auth()->signInWithEmailAndPassword("bia@acme.com", "senha-da-bia"));
    const qv::Value account = qvtest::await(app->realtimeDatabase()->ref("usr/" + bia.uid).get()).value;
    // The whole record is compared, so a field too many fails as surely as a wrong value.
    EXPECT_EQ(QString::fromUtf8(qv::toJson(account)), R"({"bid":"acme","type":1,"usrGp":"1;Campo"})");
}

// A password-reset mail sets the new password whether the tool is given the mail's file or the
// link it holds; each mail's code serves once.
TEST_F(AdminTool, ResetsAPasswordFromItsOutboxMailOrItsLink)
{
    ASSERT_EQ(admin({"create-customer", "acme"}).code, 0);
    ASSERT_EQ(admin({"create-user", "--email", "ana@acme.com", "--customer", "acme"}, "minha-senha-1\n").code, 0);
    const QString outbox = m_dir.filePath(QStringLiteral("outbox"));
    auto app = qvtest::await(qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName,
                                                                {{"storePath", store()}, {"outboxPath", outbox}}));

    struct Case
    {
        const char *given; // what the tool is handed: the mail's file or its link
        QString password;
    };
    for (const Case &c : {Case{"file", QStringLiteral("senha-pelo-arquivo")}, Case{"link", QStringLiteral("senha-pelo-link")}}) {
        // The outbox keeps the mails of earlier rounds. Taking the names seen before from those
        // seen after leaves the new mail: in the second round two files less one.
        const QStringList before = QDir(outbox).entryList({QStringLiteral("*.eml")}, QDir::Files);
        qvtest::await(app->auth()->sendPasswordResetEmail("ana@acme.com"));
        QStringList mails = QDir(outbox).entryList({QStringLiteral("*.eml")}, QDir::Files);
        for (const QString &old : before)
            mails.removeAll(old);
        ASSERT_EQ(mails.size(), 1) << c.given;
        const QString mailFile = QDir(outbox).filePath(mails.first());
        QFile mail(mailFile);
        ASSERT_TRUE(mail.open(QIODevice::ReadOnly));
        // The multiline option lets the anchors match at each line of the mail, and the optional
        // carriage return allows for CRLF line ends, which the captured link then does not
        // include.
        const auto link = QRegularExpression(QStringLiteral("^X-Link: (\\S+)\\r?$"), QRegularExpression::MultilineOption)
                              .match(QString::fromUtf8(mail.readAll()));
        ASSERT_TRUE(link.hasMatch()) << c.given;
        const QString argument = qstrcmp(c.given, "file") == 0 ? mailFile : link.captured(1);

        const ToolRun reset = admin({"reset-password", argument}, c.password.toUtf8() + '\n');
        ASSERT_EQ(reset.code, 0) << c.given << ": " << reset.err.toStdString();
        EXPECT_TRUE(reset.out.contains("Password changed")) << reset.out.toStdString();
        // The second attempt offers a different password, so the sign-in that follows also proves
        // that the refused attempt changed nothing.
        EXPECT_EQ(admin({"reset-password", argument}, "mais-uma-senha\n").code, 1) << c.given;
        const auto user = qvtest::await(app->auth()->signInWithEmailAndPassword("ana@acme.com", c.password));
        EXPECT_FALSE(user.uid.isEmpty()) << c.given;
        qvtest::await(app->auth()->signOut());
    }
    // A file that is no such mail is told as such, not taken for a code.
    QFile other(m_dir.filePath(QStringLiteral("other.eml")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // The X-Link line comes after the blank line that ends the headers, so it is body text and
    // must not be taken for the mail's link.
    other.write("Subject: nada\r\n\r\nX-Link: https://example.com/no-header\r\n");
    other.close();
    const ToolRun noLink = admin({"reset-password", other.fileName()}, "mais-uma-senha\n");
    EXPECT_EQ(noLink.code, 1);
    EXPECT_TRUE(noLink.err.contains("holds no link")) << noLink.err.toStdString();
}

TEST_F(AdminTool, PasswordsNeverAsArgumentsNorInClear)
{
    ASSERT_EQ(admin({"create-customer", "acme"}).code, 0);
    // Code 2, not 1: the command line itself is turned down. No account is made, which is why the
    // same address can be created right after.
    EXPECT_EQ(admin({"create-user", "--email", "ana@acme.com", "--customer", "acme", "--password", "x"}).code, 2);
    ASSERT_EQ(admin({"create-user", "--email", "ana@acme.com", "--customer", "acme"}, "minha-senha-1\n").code, 0);

    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    ASSERT_FALSE(sqlite.isEmpty()) << "the sqlite3 program is needed";
    QProcess dump;
    dump.start(sqlite, {store(), QStringLiteral(".dump")});
    ASSERT_TRUE(dump.waitForFinished(60000));
    const QByteArray text = dump.readAllStandardOutput();
    // These two checks give the last one its meaning: an empty or failed dump would not contain
    // the password either. The $argon2id$ prefix is how an encoded Argon2id hash begins.
    EXPECT_TRUE(text.contains("auth_users"));
    EXPECT_TRUE(text.contains("$argon2id$"));
    EXPECT_FALSE(text.contains("minha-senha-1"));
}

} // namespace

namespace {

// No customer or user is created first. Each pattern spans a whole line, so an index with further
// fields, or the same fields in another order, does not match.
TEST_F(AdminTool, ListsTheDeclaredIndexes)
{
    const ToolRun run = admin({"list-indexes"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral("^logData +engiEvent, DT$"),
                                                    QRegularExpression::MultilineOption)))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral("^maintData +equiID$"),
                                                    QRegularExpression::MultilineOption)));
}

// A store in a folder that cannot be written is still read; a write says why it cannot be made.
// (As root every folder is writable, so the tool then runs as the unprivileged account.)
TEST_F(AdminTool, AStoreInAReadOnlyFolderCanBeRead)
{
    const QString folder = m_dir.filePath(QStringLiteral("ro"));
    const QString path = folder + QStringLiteral("/store.sqlite");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Starts the tool itself instead of using admin(), because as root the command has to be
    // wrapped in setpriv; root passes over the permission bits this test depends on.
    const auto run = [&](const QStringList &args, const QByteArray &input = {}) {
        QProcess p;
        QStringList command{qvtest::adminTool(), QStringLiteral("--store"), path};
        command << args;
        if (::geteuid() == 0)
            command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups")}
                      + command;
        // The list is passed by reference, so once takeFirst has removed the program's name, start
        // reads only the arguments, whichever of the two is evaluated first.
        p.start(::geteuid() == 0 ? QStringLiteral("setpriv") : command.takeFirst(), command);
        EXPECT_TRUE(p.waitForStarted());
        p.write(input);
        // Ends the tool's input, so that a command reading a password does not wait for more.
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(60000));
        return ToolRun{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                       QString::fromUtf8(p.readAllStandardError())};
    };
    if (::geteuid() == 0) {
        // A temporary folder is open to its owner only. The other account needs the execute bit to
        // pass through it, and must own the inner folder to create the store there.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFileDevice::ExeOther);
        ASSERT_EQ(::chown(qPrintable(folder), 65534, 65534), 0);
    }
    ASSERT_EQ(run({"create-customer", "acme"}).code, 0);
    const ToolRun user = run({"create-user", "--email", "ana@acme.com", "--customer", "acme"}, "minha-senha-1\n");
    ASSERT_EQ(user.code, 0) << user.err.toStdString();
    // A log file left beside the store could hold changes not yet in the main file, and the
    // read-only steps below would then start from another state.
    ASSERT_FALSE(QFile::exists(path + "-wal")) << "the tool leaves a closed store";

    // Only the folder loses its write permission. That is enough to stop SQLite, which has to
    // create its journal or log files next to the database.
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(folder, readOnly));
    const ToolRun list = run({"list-users"});
    EXPECT_EQ(list.code, 0) << list.err.toStdString();
    EXPECT_TRUE(list.out.contains("ana@acme.com")) << list.out.toStdString();
    // The notice comes with exit code 0: reading without write access is a success the user is
    // told about, while the write below fails with code 1.
    EXPECT_TRUE(list.out.contains("reading only")) << list.out.toStdString();

    const ToolRun write = run({"create-customer", "other"});
    EXPECT_EQ(write.code, 1);
    EXPECT_TRUE(write.err.contains("read-only")) << write.err.toStdString();

    // A read-only file that another build left is read as it stands: one whose indexes another build
    // declared (here: a log without its indexes), one of the version before long texts were kept
    // apart.
    for (const char *change : {"INSERT INTO doc_groups(name) VALUES ('logData')",
                               "DROP TRIGGER tree_text_gone; DROP TABLE tree_texts; PRAGMA user_version = 3"}) {
        // This process needs to write in the folder again to make the change. The changes add up:
        // the second is made to a file that already holds the first.
        ASSERT_TRUE(QFile::setPermissions(folder, readOnly | QFileDevice::WriteOwner));
        {
            // The inner block ends the connection before the folder is closed to writing again,
            // while SQLite can still clear away its side files.
            qv::cloud::embedded::SqliteDb db;
            db.open(path);
            db.exec(QString::fromLatin1(change));
        }
        ASSERT_TRUE(QFile::setPermissions(folder, readOnly));
        const ToolRun older = run({"list-users"});
        EXPECT_EQ(older.code, 0) << change << ": " << older.err.toStdString();
        EXPECT_TRUE(older.out.contains("ana@acme.com")) << change << ": " << older.out.toStdString();
        EXPECT_TRUE(older.out.contains("reading only")) << change << ": " << older.out.toStdString();
    }

    // Without write permission on the folder its files could not be deleted, and the temporary
    // folder would stay behind.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A user removed in the user registry (here its request is written by this process) is listed as
// disabled, and its address cannot make another account.
TEST_F(AdminTool, ARemovedUserIsListedAsDisabledAndItsAddressSaysSo)
{
    ASSERT_EQ(admin({"create-customer", "acme"}).code, 0);
    ASSERT_EQ(admin({"create-user", "--email", "ana@acme.com", "--customer", "acme", "--type", "0"}, "minha-senha-1\n").code, 0);
    const ToolRun bia = admin({"create-user", "--email", "bia@acme.com", "--customer", "acme", "--name", "Bia"},
                              "minha-senha-2\n");
    ASSERT_EQ(bia.code, 0) << bia.err.toStdString();
    // The uid is known only from the tool's own message, and the removal request below is filed
    // under it.
    const QString uid = QRegularExpression(QStringLiteral("with uid (\\S+) ")).match(bia.out).captured(1);
    ASSERT_FALSE(uid.isEmpty()) << bia.out.toStdString();
    {
        // The block closes this process's store before the tool opens the same file again.
        auto engine = qv::cloud::embedded::EmbeddedStore::open(store());
        qvtest::await(engine->adminRealtimeDatabase()->update(
            qv::RecordMap{{"customer/acme/delUser/" + uid, qv::RecordMap{{"name", "Bia"}}}}));
    }

    const QStringList lines = admin({"list-users"}).out.split('\n', Qt::SkipEmptyParts);
    // A heading, two users and the count: the removed user keeps its line.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.at(0).contains("state"));
    // The spaces around the state make it match as a whole word in its column, not as part of a
    // longer one.
    EXPECT_TRUE(lines.at(1).contains("ana@acme.com") && lines.at(1).contains(" active ")) << lines.at(1).toStdString();
    EXPECT_TRUE(lines.at(2).contains("bia@acme.com") && lines.at(2).contains(" disabled ")) << lines.at(2).toStdString();

    // Written in capitals to show that the address is matched regardless of case; the refusal
    // names the disabled account as its reason.
    const ToolRun again = admin({"create-user", "--email", "BIA@acme.com", "--customer", "acme"}, "minha-senha-3\n");
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains("belongs to a disabled account")) << again.err.toStdString();
}

} // namespace
