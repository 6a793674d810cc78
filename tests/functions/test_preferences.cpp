/*
 * Exercises a preference store that answers from memory and persists to a JSON file, together with
 * the typed load and save functions built on it. The fixture points the shared instance at a file
 * in a temporary folder, and opening the same path again stands for a restart of the program.
 * Changes reach the disk separately from the calls that make them, so checks of the file flush
 * first. The crash test starts this same test program as a child that keeps rewriting the file,
 * kills it, and parses what is left.
 */
#include "functions/user_preferences.h"

#include "support/test_support.h"

#include <qv/json.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

namespace {

class PreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The "prefs" folder does not exist yet, so the store has to create it before its first
        // write.
        m_path = m_dir.filePath(QStringLiteral("prefs/shared_preferences.json"));
        UserPreferences::openAt(m_path);
    }

    // Runs before the members are destroyed, so a pending write is finished while the temporary
    // folder still exists.
    void TearDown() override { UserPreferences::instance().flush(); }

    // What a new run would read from the file.
    void restart() { UserPreferences::openAt(m_path); }

    // Flushes first, since the file may lag behind the memory. Failures are reported with EXPECT
    // because ASSERT cannot be used in a function that returns a value; after one, an empty Value
    // is returned and the caller's comparison fails too.
    qv::Value fileContents()
    {
        UserPreferences::instance().flush();
        QFile file(m_path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const auto parsed = qv::fromJson(file.readAll());
        EXPECT_TRUE(parsed.has_value());
        return parsed.value_or(qv::Value());
    }

    // Deletes the folder and the preference file when the fixture is destroyed, so tests do not
    // see each other's files.
    QTemporaryDir m_dir;
    QString m_path;
};

TEST_F(PreferencesTest, ValuesKeepTheirKindInMemoryAndAcrossARestart)
{
    auto &store = UserPreferences::instance();
    store.setString(QStringLiteral("bid"), QStringLiteral("cust-1"));
    store.setInt(QStringLiteral("type"), 1);
    store.setBool(QStringLiteral("Equipamentos_asc"), false);
    store.setString(QStringLiteral("digits"), QStringLiteral("42"));

    // Visible at once, before anything reached the disk.
    EXPECT_EQ(store.getString(QStringLiteral("bid")), QStringLiteral("cust-1"));
    // The fallback differs from the stored number, so a result of 1 cannot come from a missing
    // key. The later checks choose their fallbacks in the same way.
    EXPECT_EQ(store.getInt(QStringLiteral("type"), -1), 1);

    restart();
    auto &again = UserPreferences::instance();
    EXPECT_EQ(again.getString(QStringLiteral("bid")), QStringLiteral("cust-1"));
    EXPECT_EQ(again.getInt(QStringLiteral("type"), -1), 1);
    EXPECT_FALSE(again.getBool(QStringLiteral("Equipamentos_asc"), true));
    // A text of digits stays a text; asked as a number it is the fallback.
    EXPECT_EQ(again.getString(QStringLiteral("digits")), QStringLiteral("42"));
    EXPECT_EQ(again.getInt(QStringLiteral("digits"), -7), -7);
    EXPECT_EQ(again.getString(QStringLiteral("type"), QStringLiteral("none")), QStringLiteral("none"));
    // A text asked for as a boolean also gives the fallback; no kind is converted into another.
    EXPECT_TRUE(again.getBool(QStringLiteral("bid"), true));
}

TEST_F(PreferencesTest, RemoveAndClearReachTheFile)
{
    auto &store = UserPreferences::instance();
    store.setString(QStringLiteral("a"), QStringLiteral("1"));
    store.setString(QStringLiteral("b"), QStringLiteral("2"));
    store.remove(QStringLiteral("a"));
    EXPECT_FALSE(store.containsKey(QStringLiteral("a")));
    // Comparing the whole map shows that the removed key is gone from the file and not merely set
    // to null.
    EXPECT_EQ(fileContents(), qv::Value(qv::RecordMap{{QStringLiteral("b"), QStringLiteral("2")}}));

    store.clear();
    EXPECT_TRUE(store.keys().isEmpty());
    // After a clear the file holds an empty object, which the restart below can read like other
    // contents.
    EXPECT_EQ(fileContents(), qv::Value(qv::RecordMap{}));
    restart();
    EXPECT_TRUE(UserPreferences::instance().keys().isEmpty());
}

TEST_F(PreferencesTest, EveryLoadGivesItsDefaultAfterSignOutClearsTheStore)
{
    // Each stored value differs from the default expected further down, so anything left over from
    // before the clear would be noticed.
    auto &store = UserPreferences::instance();
    store.setString(QStringLiteral("bid"), QStringLiteral("c"));
    store.setString(QStringLiteral("efFormat"), QStringLiteral("[85,40]"));
    store.setString(QStringLiteral("maintPrevFormat"), QStringLiteral("[20,8]"));
    store.setString(QStringLiteral("gestHoriFormat"), QStringLiteral("[1,2]"));
    store.setInt(QStringLiteral("evDisp"), 2);
    store.setString(QStringLiteral("customPosZoomFullScreen"), QStringLiteral("[1,2,3,false]"));
    store.setInt(QStringLiteral("T_index"), 3);
    store.setBool(QStringLiteral("T_asc"), false);
    store.setString(QStringLiteral("k;list"), QStringLiteral("[\"x\"]"));
    // Reading once before the clear makes sure the later default is not hidden by a value kept
    // from an earlier load.
    EXPECT_EQ(qvtest::await(loadEfFormat()), (qv::ValueList{85, 40}));

    store.clear();

    // Without a "bid" the customer key is "0", not an empty string.
    EXPECT_EQ(prefCustomerKey(), QStringLiteral("0"));
    EXPECT_EQ(qvtest::await(loadEfFormat()), (qv::ValueList{70, 60}));
    EXPECT_EQ(qvtest::await(loadMaintPrevFormat()), (qv::ValueList{10, 5}));
    EXPECT_EQ(qvtest::await(loadGestHoriFormat()), (qv::ValueList{3, 8}));
    EXPECT_EQ(qvtest::await(loadEvDisp()), 0);
    EXPECT_EQ(qvtest::await(loadCustomPosZoomFullScreen()), (qv::ValueList{-14.235, -51.9253, 4.5, true}));
    EXPECT_EQ(qvtest::await(loadSortIndex(QStringLiteral("T_index"))), 0);
    EXPECT_TRUE(qvtest::await(loadSortAsc(QStringLiteral("T_asc"))));
    EXPECT_EQ(qvtest::await(loadListFilter(QStringLiteral("k;list"))), QStringLiteral("[]"));
}

TEST_F(PreferencesTest, SavedPairsAndCameraReadBackDecoded)
{
    qvtest::await(saveCustomPosZoomFullScreen(QStringLiteral("[-23.5,-46.6,11.25,false]")));
    // The text is stored exactly as given; decoding into numbers and a boolean happens on load.
    EXPECT_EQ(UserPreferences::instance().getString(QStringLiteral("customPosZoomFullScreen")),
              QStringLiteral("[-23.5,-46.6,11.25,false]"));
    EXPECT_EQ(qvtest::await(loadCustomPosZoomFullScreen()), (qv::ValueList{-23.5, -46.6, 11.25, false}));
}

TEST_F(PreferencesTest, SaveFilterStoresTheNumberOnlyForAnEmptyText)
{
    // The text is empty, so the number is stored. In the next call the text is not empty, so 99 is
    // ignored.
    qvtest::await(saveFilter(QStringLiteral("p;0;start"), QString(), 1700000000000));
    qvtest::await(saveFilter(QStringLiteral("p;1;list"), QStringLiteral("[\"EX-01\"]"), 99));

    auto &store = UserPreferences::instance();
    // 1700000000000 does not fit in 32 bits, so this also checks that the number keeps its full
    // width in the store and through loadSortIndex below.
    EXPECT_EQ(store.value(QStringLiteral("p;0;start")), qv::Value(1700000000000LL));
    EXPECT_EQ(store.value(QStringLiteral("p;1;list")), qv::Value(QStringLiteral("[\"EX-01\"]")));
    EXPECT_EQ(qvtest::await(loadSortIndex(QStringLiteral("p;0;start"))), 1700000000000);
    EXPECT_EQ(qvtest::await(loadListFilter(QStringLiteral("p;1;list"))), QStringLiteral("[\"EX-01\"]"));

    qvtest::await(removeFilter(QStringLiteral("p;1;list")));
    EXPECT_EQ(qvtest::await(loadListFilter(QStringLiteral("p;1;list"))), QStringLiteral("[]"));
}

TEST_F(PreferencesTest, ATableSortIsRestoredAfterARestart)
{
    qvtest::await(saveSortIndex(QStringLiteral("Equipamentos_index"), 3));
    qvtest::await(saveSortAsc(QStringLiteral("Equipamentos_asc"), false));
    restart();
    // The defaults are 0 and true, so 3 and false can only come from the file.
    EXPECT_EQ(qvtest::await(loadSortIndex(QStringLiteral("Equipamentos_index"))), 3);
    EXPECT_FALSE(qvtest::await(loadSortAsc(QStringLiteral("Equipamentos_asc"))));
}

struct BadValueCase
{
    const char *name;
    // Puts the bad value in place; the next member runs the load that must fail on it and returns
    // the error.
    std::function<void(UserPreferences &)> store;
    std::function<qv::Error()> load;
    const char *code;
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class PreferencesBadValueTest : public PreferencesTest, public ::testing::WithParamInterface<BadValueCase>
{
};

// A value of the wrong kind, or JSON that does not decode, fails the load instead of crashing or
// passing a wrong value on.
TEST_P(PreferencesBadValueTest, FailsTheLoad)
{
    GetParam().store(UserPreferences::instance());
    const qv::Error error = GetParam().load();
    EXPECT_EQ(error.code, QString::fromLatin1(GetParam().code));
    EXPECT_FALSE(error.message.isEmpty());
}

// The code tells where the load stopped. Text that is not valid JSON, such as "[10,", is a format
// error. A stored value of another kind, or valid JSON that is not a list, such as {"a":1}, is a
// type error. The text "true" is not accepted as a boolean either.
INSTANTIATE_TEST_SUITE_P(
    Loads, PreferencesBadValueTest,
    ::testing::Values(
        BadValueCase{"NumberUnderAPair", [](UserPreferences &s) { s.setInt(QStringLiteral("efFormat"), 70); },
                     [] { return qvtest::awaitError(loadEfFormat()); }, "type-error"},
        BadValueCase{"MalformedPair",
                     [](UserPreferences &s) { s.setString(QStringLiteral("maintPrevFormat"), QStringLiteral("[10,")); },
                     [] { return qvtest::awaitError(loadMaintPrevFormat()); }, "format-error"},
        BadValueCase{"PairThatIsNoList",
                     [](UserPreferences &s) { s.setString(QStringLiteral("gestHoriFormat"), QStringLiteral("{\"a\":1}")); },
                     [] { return qvtest::awaitError(loadGestHoriFormat()); }, "type-error"},
        BadValueCase{"MalformedCamera",
                     [](UserPreferences &s) { s.setString(QStringLiteral("customPosZoomFullScreen"), QStringLiteral("nope")); },
                     [] { return qvtest::awaitError(loadCustomPosZoomFullScreen()); }, "format-error"},
        BadValueCase{"TextUnderJourneyOption",
                     [](UserPreferences &s) { s.setString(QStringLiteral("evDisp"), QStringLiteral("1")); },
                     [] { return qvtest::awaitError(loadEvDisp()); }, "type-error"},
        BadValueCase{"BooleanUnderSortIndex",
                     [](UserPreferences &s) { s.setBool(QStringLiteral("T_index"), true); },
                     [] { return qvtest::awaitError(loadSortIndex(QStringLiteral("T_index"))); }, "type-error"},
        BadValueCase{"TextUnderSortDirection",
                     [](UserPreferences &s) { s.setString(QStringLiteral("T_asc"), QStringLiteral("true")); },
                     [] { return qvtest::awaitError(loadSortAsc(QStringLiteral("T_asc"))); }, "type-error"},
        BadValueCase{"NumberUnderListFilter",
                     [](UserPreferences &s) { s.setInt(QStringLiteral("p;2;list"), 5); },
                     [] { return qvtest::awaitError(loadListFilter(QStringLiteral("p;2;list"))); }, "type-error"}),
    [](const ::testing::TestParamInfo<BadValueCase> &info) { return std::string(info.param.name); });

TEST_F(PreferencesTest, AnUnreadableFileIsSetAsideAndTheStoreStartsEmpty)
{
    // Finishes pending writes of the store first, so that none of them can replace the broken file
    // written below.
    UserPreferences::instance().flush();
    // Nothing has been stored in this test, so the folder may not exist yet.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    {
        // The inner scope closes the file, and so writes out its buffer, before the restart reads
        // it.
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The JSON ends after a key, as if the write had been cut short.
        file.write("{\"bid\":\"c1\",\"type\":");
    }
    qvtest::ConsoleCapture console;
    restart();
    EXPECT_TRUE(UserPreferences::instance().keys().isEmpty());
    EXPECT_TRUE(QFile::exists(m_path + QStringLiteral(".unreadable")));
    // Setting the file aside is reported on the console in exactly one line.
    EXPECT_EQ(console.lines().size(), 1);

    // The store works on: the next change writes a sound file.
    UserPreferences::instance().setString(QStringLiteral("bid"), QStringLiteral("c2"));
    EXPECT_EQ(fileContents(), qv::Value(qv::RecordMap{{QStringLiteral("bid"), QStringLiteral("c2")}}));
}

// The writer child: rewrites a large value as fast as it can until it is killed. Each payload is
// one token repeated, so a torn file cannot pass for a whole one.
constexpr int kTokens = 40000;
// Does two jobs: its presence turns the test below into the writer, and its value is the path to
// write to.
const char *kChildEnv = "QV_PREFS_CRASH_CHILD";

// Generation 12 gives "12;" repeated 40000 times, 120000 characters. The whole text can be rebuilt
// from its first token, which is how the parent checks it.
QString payload(int generation)
{
    return QString::number(generation).append(QLatin1Char(';')).repeated(kTokens);
}

TEST(PreferencesCrashChild, WritesUntilKilled)
{
    const QString path = qEnvironmentVariable(kChildEnv);
    // In an ordinary run the variable is not set and the test is skipped; without this check the
    // endless loop below would hang the run.
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the writer of the crash test";
    auto &store = UserPreferences::openAt(path);
    // Has no end condition: the parent kills the process.
    for (int generation = 1;; ++generation) {
        store.setString(QStringLiteral("payload"), payload(generation));
        store.setInt(QStringLiteral("generation"), generation);
        QThread::usleep(200);
    }
}

TEST(PreferencesCrash, TheFileSurvivesAKillInTheMiddleOfAWrite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("shared_preferences.json"));

    int lastGeneration = 0;
    for (int round = 0; round < 6; ++round) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildEnv), path);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.setStandardOutputFile(QProcess::nullDevice());
        // Starts the running test program again, limited by the filter to the writer test.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=PreferencesCrashChild.WritesUntilKilled")});
        ASSERT_TRUE(child.waitForStarted());
        // Let it write a number of times, then kill it at a moment that varies from round to round.
        ASSERT_TRUE(qvtest::waitUntil([&] { return QFile::exists(path); }, 10000));
        // The delays are 40, 77, 114, 151, 188 and 225 ms. If a child is killed before its first
        // write, the file of the previous round remains and must still be whole.
        QThread::msleep(40 + 37 * round);
        child.kill(); // SIGKILL: no clean-up runs
        // The child must be gone before the file is read, so that what is checked is its final
        // state.
        child.waitForFinished();

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        qv::JsonError error;
        const auto parsed = qv::fromJson(file.readAll(), &error);
        ASSERT_TRUE(parsed.has_value()) << "round " << round << ": " << error.message.toStdString();
        const QString text = (*parsed)[QStringLiteral("payload")].toString();
        const QString token = text.section(QLatin1Char(';'), 0, 0);
        // The first token names the generation and the expected text is rebuilt from it. Each
        // child starts again at 1, so the number is not expected to grow from round to round.
        EXPECT_EQ(text, payload(token.toInt())) << "round " << round;
        // toInt gives 0 for a missing or non-numeric token, and the writer starts at 1, so 0 means
        // that no real payload was found.
        EXPECT_GT(token.toInt(), 0);
        lastGeneration = token.toInt();
    }
    EXPECT_GT(lastGeneration, 0);
}

} // namespace
