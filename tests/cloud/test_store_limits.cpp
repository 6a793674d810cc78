// What the embedded store refuses to take or to expose: tree values nested too deep, texts and keys
// that have no UTF-8 form, a file readable by other accounts; and reads that stay whole while another
// process rewrites the node. (What a document may hold, on both back ends: test_document_contract.cpp.)

#include "cloud/store_fixture.h"
#include "cloud/document_queries.h"
#include "support/other_process.h"

#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/store_paths.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <cstdio>
#include <limits>

#include <unistd.h>

using qv::RecordMap;
using qv::Value;
using qv::cloud::kMaxStoredDepth;
using qvtest::kLog;

namespace {

// A map nested `levels` deep: {"n":{"n":...{"n":1}}}.
Value nested(int levels)
{
    Value v(1);
    for (int i = 0; i < levels; ++i)
        v = Value(RecordMap{{QStringLiteral("n"), v}});
    return v;
}

class StoreLimits : public StoreTest
{
};

struct DepthCase
{
    const char *name;
    int levels;
    bool accepted;
};

class TreeDepth : public StoreLimits, public ::testing::WithParamInterface<DepthCase>
{
};

// In the tree the depth counts from the root, the path's own segments included.
TEST_P(TreeDepth, IsLimitedOnWrite)
{
    // "a/b" holds the value: its map's children sit at level 3.
    const auto write = m_tree->ref(QStringLiteral("a/b")).set(nested(GetParam().levels - 2));
    if (GetParam().accepted) {
        qvtest::await(write);
        EXPECT_EQ(read(QStringLiteral("a/b")), nested(GetParam().levels - 2));
    } else {
        EXPECT_EQ(qvtest::awaitError(write).code, "invalid-argument");
        EXPECT_TRUE(read(QStringLiteral("a")).isNull());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeDepth,
                         ::testing::Values(DepthCase{"at_the_limit", kMaxStoredDepth, true},
                                           DepthCase{"one_over", kMaxStoredDepth + 1, false},
                                           DepthCase{"ten_thousand", 10000, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StoreLimits, ADeepPathIsRefusedLikeADeepValue)
{
    QStringList segments;
    for (int i = 0; i <= kMaxStoredDepth; ++i)
        segments << QStringLiteral("k");
    EXPECT_EQ(qvtest::awaitError(m_tree->ref(segments.join('/')).set(Value(1))).code, "invalid-argument");
}

struct SurrogateCase
{
    const char *name;
    std::function<qv::VoidFuture(StoreLimits &)> write;
};

class UnpairedSurrogates : public StoreLimits, public ::testing::WithParamInterface<SurrogateCase>
{
public:
    qv::VoidFuture tree(const QString &path, const Value &v) { return m_tree->ref(path).set(v); }
    qv::VoidFuture treeUpdate(const RecordMap &paths) { return m_tree->update(paths); }
};

const QString kHigh = QString(QChar(0xD800));
const QString kLow = QString(QChar(0xDC00));

// Texts and keys with half a surrogate pair cannot be kept as they are: refused, not altered.
TEST_P(UnpairedSurrogates, AreRefused)
{
    const qv::Error e = qvtest::awaitError(GetParam().write(*this));
    EXPECT_EQ(e.code, "invalid-argument") << e.message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpairedSurrogates,
    ::testing::Values(
        SurrogateCase{"tree_keys", [](StoreLimits &t) {
                          return static_cast<UnpairedSurrogates &>(t).tree("a", RecordMap{{"k" + kHigh, 1}, {"k" + kLow, 2}});
                      }},
        SurrogateCase{"tree_text", [](StoreLimits &t) {
                          return static_cast<UnpairedSurrogates &>(t).tree("a/b", Value(kLow + "x"));
                      }},
        SurrogateCase{"tree_path", [](StoreLimits &t) {
                          return static_cast<UnpairedSurrogates &>(t).tree("a/" + kHigh, Value(1));
                      }},
        SurrogateCase{"tree_update_path", [](StoreLimits &t) {
                          return static_cast<UnpairedSurrogates &>(t).treeUpdate(RecordMap{{"a/" + kLow, 1}});
                      }}),
    [](const auto &info) { return std::string(info.param.name); });


TEST_F(StoreLimits, PairedSurrogatesAreKept)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x9A\x9C"); // a tractor, outside the BMP
    write(QStringLiteral("a/k") + emoji, Value(emoji));
    EXPECT_EQ(read(QStringLiteral("a/k") + emoji), Value(emoji));
}

struct PointCase
{
    const char *name;
    qv::GeoPoint point;
    bool accepted;
};

class MapPoints : public StoreLimits, public ::testing::WithParamInterface<PointCase>
{
};

// The tree takes no geographic point at all (documents: test_document_contract.cpp).
TEST_P(MapPoints, AreRefusedByTheTree)
{
    const Value point(GetParam().point);
    EXPECT_EQ(qvtest::awaitError(m_tree->ref(QStringLiteral("a/GL")).set(point)).code, "invalid-argument");
    EXPECT_TRUE(read(QStringLiteral("a")).isNull());
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Cases, MapPoints,
                         ::testing::Values(PointCase{"origin", {0, 0}, true},
                                           PointCase{"north_east_corner", {90, 180}, true},
                                           PointCase{"south_west_corner", {-90, -180}, true},
                                           PointCase{"latitude_past_the_pole", {90.000001, 0}, false},
                                           PointCase{"longitude_past_the_line", {0, -180.000001}, false},
                                           PointCase{"both_past", {91, 181}, false},
                                           PointCase{"latitude_not_a_number", {kNaN, 10}, false},
                                           PointCase{"longitude_not_a_number", {10, kNaN}, false},
                                           PointCase{"latitude_infinite", {kInf, 0}, false},
                                           PointCase{"longitude_minus_infinite", {0, -kInf}, false}),
                         [](const auto &info) { return std::string(info.param.name); });

QFileDevice::Permissions others()
{
    return QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
           | QFileDevice::WriteOther | QFileDevice::ExeOther;
}

// The file holds every customer's data and the password hashes: only its owner may read it.
TEST(StoreFileModes, NewFilesAreTheOwnersOnly)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data/quorvane"));
    const QString path = folder + QStringLiteral("/store.sqlite");
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    qvtest::await(store->adminRealtimeDatabase()->ref("a").set(Value(1)));
    for (const QString &file : {path, path + "-wal", path + "-shm"}) {
        ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        EXPECT_EQ(QFile::permissions(file) & others(), QFileDevice::Permissions()) << file.toStdString();
    }
    EXPECT_EQ(QFile::permissions(folder) & others(), QFileDevice::Permissions());
}

TEST(StoreFileModes, AnOpenFileIsTightenedWithAConsoleLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    {
        auto store = qv::cloud::embedded::EmbeddedStore::open(path);
        qvtest::await(store->adminRealtimeDatabase()->ref("a").set(Value(1)));
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    qvtest::ConsoleCapture console;
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    EXPECT_EQ(QFile::permissions(path) & others(), QFileDevice::Permissions());
    EXPECT_TRUE(console.lines().join('\n').contains(path)) << console.lines().join('\n').toStdString();
    EXPECT_EQ(qvtest::await(store->adminRealtimeDatabase()->ref("a").get()).value, Value(1));
}

// One node flips between a leaf and a map in another process; every read sees one or the other,
// never the moment in between.
TEST_F(StoreLimits, TreeReadsAreWholeWhileAnotherProcessRewritesTheNode)
{
    write(QStringLiteral("n/x"), Value(0));
    QProcess other;
    qvtest::startCase(other, QStringLiteral("StoreLimitsOtherProcess.DISABLED_RewritesTheNode"),
                      {{QStringLiteral("QUORVANE_TEST_STORE"), storePath()}});
    ASSERT_TRUE(other.waitForStarted());
    int empty = 0;
    QSet<QString> seen;
    // Its end is noticed by the event loop that the reads spin, or by the look here.
    while (other.state() != QProcess::NotRunning && !other.waitForFinished(0)) {
        const Value v = read(QStringLiteral("n/x"));
        if (v.isNull())
            ++empty;
        seen.insert(v.isMap() ? QStringLiteral("map") : QStringLiteral("leaf"));
    }
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(seen.size(), 2) << "no read fell between the other process's rewrites";
}

// Runs only in the child process of the case above.
TEST(StoreLimitsOtherProcess, DISABLED_RewritesTheNode)
{
    auto store = qv::cloud::embedded::EmbeddedStore::open(qEnvironmentVariable("QUORVANE_TEST_STORE"));
    auto tree = store->adminRealtimeDatabase();
    QList<qv::VoidFuture> writes;
    for (int i = 0; i < 1500; ++i)
        writes << tree->ref(QStringLiteral("n/x")).set(i % 2 ? Value(RecordMap{{"y", i}}) : Value(i));
    for (const auto &w : writes)
        qvtest::await(w);
}

struct FolderCase
{
    const char *name;
    // A program still holds the file open, so its -wal and -shm are there, writable by the reader.
    bool journalPresent;
};

void PrintTo(const FolderCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnwritableFolder : public ::testing::TestWithParam<FolderCase>
{
};

const char *const kUnwritableStoreVariable = "QUORVANE_TEST_UNWRITABLE_STORE";

// A store whose folder cannot be written is open for reading only, with or without the -wal and
// -shm files another program left: it reads, says so on the console, and every write fails as
// read-only.
TEST_P(UnwritableFolder, HoldsAStoreOpenForReadingOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("store"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/store.sqlite");
    {
        auto store = qv::cloud::embedded::EmbeddedStore::open(path);
        qvtest::await(store->adminDocumentDatabase()->collection(kLog).doc("d").set(RecordMap{{"v", 1}}, false));
        store->close();
    }
    qv::cloud::embedded::SqliteDb holder;
    if (GetParam().journalPresent) {
        holder.open(path);
        holder.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        ASSERT_TRUE(QFile::exists(path + "-wal") && QFile::exists(path + "-shm"));
    }
    // As root the reader runs as the unprivileged account (runCaseReadingOnly), which must own the
    // files to be able to write them, and the folder to find it closed to itself alone.
    if (::geteuid() == 0) {
        for (const QString &file : {folder, path, path + "-wal", path + "-shm"}) {
            if (QFile::exists(file)) {
                ASSERT_EQ(::chown(qPrintable(file), 65534, 65534), 0) << file.toStdString();
            }
        }
    }
    const qvtest::ProcessRun reader = qvtest::runCaseReadingOnly(QStringLiteral("UnwritableFolderReader.DISABLED_ReadsAndWrites"),
                                                                 path, {{QString::fromLatin1(kUnwritableStoreVariable), path}});
    ASSERT_EQ(reader.code, 0) << reader.out.toStdString() << reader.err.toStdString();
    const QString said = reader.out + reader.err;
    EXPECT_TRUE(said.contains("the store is open for reading only")) << said.toStdString();
    EXPECT_EQ(qvtest::lastLineAfter(reader.out, QStringLiteral("read: ")), QStringLiteral("1")) << said.toStdString();
    EXPECT_EQ(qvtest::lastLineAfter(reader.out, QStringLiteral("write: ")), QStringLiteral("permission-denied"))
        << said.toStdString();
    EXPECT_TRUE(qvtest::lastLineAfter(reader.out, QStringLiteral("message: ")).contains("read-only")) << said.toStdString();
    holder.close();
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableFolder,
                         ::testing::Values(FolderCase{"closed_store", false}, FolderCase{"journal_left_by_another_program", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs only in the child process of the case above.
TEST(UnwritableFolderReader, DISABLED_ReadsAndWrites)
{
    const QString path = qEnvironmentVariable(kUnwritableStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by UnwritableFolder only";
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    auto docs = store->adminDocumentDatabase();
    std::printf("read: %s\n", qPrintable(qvtest::await(docs->collection(kLog).doc("d").get()).data.value("v").displayText()));
    const qv::Error e = qvtest::awaitError(docs->collection(kLog).doc("e").set(RecordMap{{"v", 2}}, false));
    std::printf("write: %s\nmessage: %s\n", qPrintable(e.code), qPrintable(e.message));
    std::fflush(stdout);
}

} // namespace
