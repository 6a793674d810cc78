// The installation settings file: what a broken one does. Only the absence of every settings file
// means the defaults; anything else that cannot be used is an error naming the file and the fault.

#include "support/test_support.h"

#include <qv/settings.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct BrokenFile
{
    const char *name;
    QByteArray content;
    // Looked for anywhere in the message, so a case can give just the key at fault, such as
    // sessionLifetimeDays, and leave the rest of the wording free.
    const char *fault; // part of the message
};

class BrokenSettings : public ::testing::TestWithParam<BrokenFile>
{
protected:
    // Writes the case's bytes as they stand and returns the path for load(). The file is closed
    // when f goes out of scope, so its content is complete before anyone reads it. The folder
    // belongs to the fixture, which is built anew for each case, so no case sees another's file.
    // It uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value.
    QString writeFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("settings.json"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(GetParam().content);
        return path;
    }
    QTemporaryDir m_dir;
};

// Sound as it stands, so a case built from it is broken only by its own change. Its first 30
// bytes, for instance, end right after "data/store", inside the path's text, which leaves a string
// and two objects open.
const QByteArray kGood = R"({"store": {"path": "data/store.sqlite"}, "standardModelEditors": ["a@b.com"]})";

TEST_P(BrokenSettings, AreAnErrorNamingTheFileAndTheFault)
{
    const QString path = writeFile();
    QString error;
    const qv::InstallationSettings s = qv::InstallationSettings::load(path, &error);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().fault))) << error.toStdString();
    // Several cases, such as trailing_comment, hold a good store path beside the fault. The path
    // must stay empty even then, so a caller never goes on with part of a refused file.
    EXPECT_TRUE(s.storePath.isEmpty());
}

// Numbers sit just outside what is accepted: 65536 is one past the last port, bounds that must be
// positive get 0, and those that may be zero get -1. A blank file is reported as empty rather than
// as bad JSON, and "[]" is valid JSON that fails only for not being an object. A new key with a
// rule of its own needs its case here.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenSettings,
    ::testing::Values(BrokenFile{"truncated", kGood.left(30), "not valid JSON"},
                      BrokenFile{"empty", "", "empty"},
                      BrokenFile{"blank", "  \n", "empty"},
                      BrokenFile{"byte_order_mark", "\xEF\xBB\xBF" + kGood, "byte-order mark"},
                      BrokenFile{"trailing_comment", kGood + "\n// local store\n", "not valid JSON"},
                      BrokenFile{"not_a_number", R"({"store": {"path": NaN}})", "not valid JSON"},
                      BrokenFile{"path_not_text", R"({"store": {"path": 42}})", "\"store.path\" is not a text"},
                      BrokenFile{"store_not_object", R"({"store": "x.sqlite"})", "\"store\" is not an object"},
                      BrokenFile{"url_not_text", R"({"store": {"url": 5432}})", "\"store.url\" is not a text"},
                      BrokenFile{"password_not_text", R"({"store": {"password": true}})", "\"store.password\" is not a text"},
                      BrokenFile{"ca_not_text", R"({"store": {"ca": ["ca.pem"]}})", "\"store.ca\" is not a text"},
                      BrokenFile{"editors_not_texts", R"({"standardModelEditors": [1]})", "standardModelEditors"},
                      BrokenFile{"lifetime_zero", R"({"auth": {"sessionLifetimeDays": 0}})", "sessionLifetimeDays"},
                      BrokenFile{"statement_bound_text", R"({"store": {"statementTimeoutMs": "30s"}})",
                                 "store.statementTimeoutMs"},
                      BrokenFile{"lock_bound_zero", R"({"store": {"lockTimeoutMs": 0}})", "store.lockTimeoutMs"},
                      BrokenFile{"decoded_bound_zero", R"({"store": {"decodedRecordsMegabytes": 0}})",
                                 "store.decodedRecordsMegabytes"},
                      BrokenFile{"caller_read_below_zero", R"({"store": {"callerReadMicroseconds": -1}})",
                                 "\"store.callerReadMicroseconds\" is not a whole number of zero or more"},
                      BrokenFile{"port_out_of_range", R"({"server": {"port": 65536}})", "\"server.port\" is not a port number"},
                      BrokenFile{"limit_zero", R"({"server": {"maxListeners": 0}})", "server.maxListeners"},
                      BrokenFile{"push_window_below_zero", R"({"server": {"pushWindowMs": -1}})",
                                 "\"server.pushWindowMs\" is not a whole number of zero or more"},
                      BrokenFile{"certificate_not_text", R"({"server": {"certificate": 1}})", "\"server.certificate\" is not a text"},
                      BrokenFile{"a_list", "[]", "not hold a JSON object"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Settings, AGoodFileIsRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"store": {"path": "data/store.sqlite"}, "auth": {"failedSignInLimit": 4}})");
    // Closing writes out what QFile still buffers; load() opens the file by its path while f is
    // still in scope and could otherwise find it empty.
    f.close();
    QString error;
    const qv::InstallationSettings s = qv::InstallationSettings::load(path, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // A relative store path is taken from the settings file's folder, not from the directory the
    // program was started in.
    EXPECT_EQ(s.effectiveStorePath(), dir.filePath(QStringLiteral("data/store.sqlite")));
    EXPECT_EQ(s.failedSignInLimit, 4);
    // The "auth" object is present but lacks this key, so the default holds key by key and not
    // only when the whole object is left out.
    EXPECT_EQ(s.sessionLifetimeDays, 30);
}

// The shared store is named by its URL and the console role's password; without them, the file.
TEST(Settings, TheSharedStoreIsReadBesideTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"store": {"path": "data/store.sqlite", "url": " postgresql://db.example:5432/quorvane ", "password": "p w"}})");
    f.close();
    QString error;
    const qv::InstallationSettings s = qv::InstallationSettings::load(path, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // The spaces around the URL are trimmed, while the one inside the password is part of it and
    // stays.
    EXPECT_EQ(s.storeUrl, "postgresql://db.example:5432/quorvane");
    EXPECT_EQ(s.storePassword, "p w");
    // Giving a URL does not discard the file path: both are read.
    EXPECT_EQ(s.effectiveStorePath(), dir.filePath(QStringLiteral("data/store.sqlite")));
    EXPECT_TRUE(qv::InstallationSettings().storeUrl.isEmpty());
}

// What one request of a client may hold on the shared store's server: each bound its key gives,
// the default for the others.
TEST(Settings, TheSharedStoresRequestBoundsAreRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"store": {"statementTimeoutMs": 1500, "idleInTransactionTimeoutMs": 4000, "decodedRecordsMegabytes": 8,
                          "callerReadMicroseconds": 0}})");
    f.close();
    QString error;
    const qv::InstallationSettings s = qv::InstallationSettings::load(path, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // A settings object that no file has touched, so a key left out is compared with the default
    // itself and not with a number repeated here.
    const qv::InstallationSettings defaults;
    EXPECT_EQ(s.storeStatementTimeoutMs, 1500);
    EXPECT_EQ(s.storeIdleInTransactionTimeoutMs, 4000);
    EXPECT_EQ(s.storeLockTimeoutMs, defaults.storeLockTimeoutMs);
    // The equality above would also hold if both were 0, so the default is shown to be a real
    // bound.
    EXPECT_GT(defaults.storeLockTimeoutMs, 0);
    // Guards the check of 1500 above: if that were also the default, reading the key and ignoring
    // it would look the same.
    EXPECT_NE(defaults.storeStatementTimeoutMs, 1500);
    EXPECT_EQ(s.decodedRecordsMegabytes, 8);
    EXPECT_EQ(defaults.decodedRecordsMegabytes, 64);
    // Zero is a value of its own here and is not replaced by the default of 2000.
    EXPECT_EQ(s.storeCallerReadMicroseconds, 0);
    EXPECT_EQ(defaults.storeCallerReadMicroseconds, 2000);
}

// The store service's authority is a file named like the store's: relative to the settings file.
TEST(Settings, TheServiceAuthorityIsFoundBesideTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    // Three forms of the path: a relative one is joined to the settings file's folder, an absolute
    // one is kept as given, and none at all stays none instead of turning into the folder itself.
    for (const auto &[given, expected] : {std::pair{QStringLiteral("certs/ca.pem"), dir.filePath(QStringLiteral("certs/ca.pem"))},
                                         std::pair{QStringLiteral("/etc/quorvane/ca.pem"), QStringLiteral("/etc/quorvane/ca.pem")},
                                         std::pair{QString(), QString()}}) {
        QFile f(path);
        // Each turn writes the same path again, so the previous turn's content must go entirely; a
        // leftover tail would make the JSON invalid.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral(R"({"store": {"url": "wss://store.example:8443", "ca": "%1"}})").arg(given).toUtf8());
        f.close();
        QString error;
        const qv::InstallationSettings s = qv::InstallationSettings::load(path, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(s.storeUrl, "wss://store.example:8443");
        EXPECT_EQ(s.effectiveStoreCaPath(), expected) << given.toStdString();
    }
}

// The store service's keys: its place, its TLS files beside the settings file, its limits.
TEST(Settings, TheStoreServiceIsReadBesideTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The zeros are deliberate edges: port and pushWindowMs accept 0, whereas maxListeners refuses
    // it in the broken cases above. One TLS path is relative and the other absolute, to take both
    // ways through resolvedPath().
    f.write(R"({"server": {"listen": "0.0.0.0", "port": 0, "certificate": "tls/server.pem", "privateKey": "/etc/k.pem",
                           "maxRequestsInFlight": 8, "pongTimeoutSeconds": 3, "pushWindowMs": 0}})");
    f.close();
    QString error;
    const qv::InstallationSettings s = qv::InstallationSettings::load(path, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(s.server.listen, "0.0.0.0");
    EXPECT_EQ(s.server.port, 0);
    EXPECT_EQ(s.resolvedPath(s.server.certificate), dir.filePath(QStringLiteral("tls/server.pem")));
    EXPECT_EQ(s.resolvedPath(s.server.privateKey), "/etc/k.pem");
    EXPECT_EQ(s.server.maxRequestsInFlight, 8);
    EXPECT_EQ(s.server.pongTimeoutSeconds, 3);
    // No window: each push goes as soon as it is read.
    EXPECT_EQ(s.server.pushWindowMs, 0);
    // With a default of 50, the 0 above can only have come from the file.
    EXPECT_EQ(qv::InstallationSettings().server.pushWindowMs, 50);
    // What the file does not give keeps its default.
    EXPECT_EQ(s.server.maxListeners, 500);
    EXPECT_EQ(qv::InstallationSettings().server.listen, "127.0.0.1");
}

struct ProgramRun
{
    // Stays -1 for a program that crashed or was killed, since an exit code means something only
    // after a normal exit.
    int code = -1;
    QString err;
};

// Runs a program to its end and returns its exit code and standard error. The child inherits this
// process's environment, except that the home and the XDG folders are moved under the given home,
// so whatever it would create by default lands where the test can look and not among the user's
// own files.
ProgramRun runWithSettings(const QString &program, const QStringList &args, const QString &settingsPath,
                           const QString &home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVANE_SETTINGS"), settingsPath);
    env.insert(QStringLiteral("HOME"), home);
    // Together with the store path checked below, this decides where a default store would appear:
    // home/data/quorvane/store.sqlite. Change one and the other must follow, or the check looks in
    // the wrong place.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    // Lets the console start on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted());
    // A program that reads standard input meets its end at once instead of waiting for text that
    // never comes.
    p.closeWriteChannel();
    // A program that took the settings and kept running would hang the test, so it gets 60
    // seconds. The second wait lets the kill take effect before the exit status is read.
    // ADD_FAILURE does not return, so the caller still gets a result, with code -1.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not stop";
    }
    return ProgramRun{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                      QString::fromUtf8(p.readAllStandardError())};
}

struct Program
{
    const char *name;
    const char *binary;
    QStringList args;
};

class SettingsAtStart : public ::testing::TestWithParam<Program>
{
};

// The console and the provisioning tool stop with the reason; neither writes into the default
// store in the home folder.
TEST_P(SettingsAtStart, ABrokenOrMissingFileStopsTheProgram)
{
    QTemporaryDir home;
    const QString program = qvtest::binDir() + QLatin1Char('/') + QString::fromLatin1(GetParam().binary);
    // Checked first so that a program not yet built fails with a hint rather than as a process
    // that would not start.
    ASSERT_TRUE(QFile::exists(program)) << "build " << GetParam().binary << " first";
    const QString broken = home.filePath(QStringLiteral("broken.json"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Valid JSON with a path of the wrong type, so the program must get past opening and parsing
    // before it finds the fault.
    f.write(R"({"store": {"path": 7}})");
    f.close();
    // The second path is never created. A settings file named through the environment but absent
    // must stop the program as a broken one does, rather than lead to the defaults. Both runs
    // share one home, so a store left by the first would also fail the second.
    for (const QString &settings : {broken, home.filePath(QStringLiteral("missing.json"))}) {
        const ProgramRun run = runWithSettings(program, GetParam().args, settings, home.path());
        EXPECT_NE(run.code, 0) << settings.toStdString();
        EXPECT_TRUE(run.err.contains(settings)) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("data/quorvane/store.sqlite"))));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SettingsAtStart,
                         ::testing::Values(Program{"provisioning_tool", "quorvane-admin", {"create-customer", "acme"}},
                                           Program{"console", "quorvane", {}}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
