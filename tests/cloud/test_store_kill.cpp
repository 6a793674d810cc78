// What a confirmed write survives: its process killed (SIGKILL) right after the confirmation, while
// another program holds a read transaction, so that no checkpoint copies the log into the file
// before the kill. The writer is this test program again, running one of the disabled cases below
// with a small page cache, so that its transactions spill pages to the log before they commit and
// change some of them again.

#include "cloud/plain_connection.h"
#include "cloud/store_fixture.h"
#include "support/other_process.h"
#include "support/test_support.h"

#include <qv/cloud/document_database.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/realtime_database.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using qv::RecordMap;
using qv::cloud::embedded::SqliteDb;

namespace {

const char *kStoreVariable = "QUORVANE_TEST_KILL_STORE";
const char *kShapeVariable = "QUORVANE_TEST_KILL_SHAPE";
// Small enough for a few hundred rows to spill.
constexpr int kSmallCacheKiB = 64;

using qvtest::PlainConnection;
using qvtest::rowText;
using qvtest::rowsDigest;

// Runs the named case of this program as the writer, waits for its last line, then kills it without
// letting it close anything; returns what it printed.
QString runAndKill(const QString &caseName, const qvtest::Environment &environment)
{
    QProcess writer;
    QString out;
    QObject::connect(&writer, &QProcess::readyReadStandardOutput, [&] { out += QString::fromUtf8(writer.readAllStandardOutput()); });
    qvtest::startCase(writer, caseName, environment);
    const bool done = qvtest::waitUntil([&] { return out.contains(QStringLiteral("done")) || writer.state() == QProcess::NotRunning; },
                                        120000);
    EXPECT_TRUE(done && out.contains(QStringLiteral("done")))
        << out.toStdString() << QString::fromUtf8(writer.readAllStandardError()).toStdString();
    if (writer.state() != QProcess::NotRunning)
        ::kill(pid_t(writer.processId()), SIGKILL);
    writer.waitForFinished();
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
    // The line before "done" (the test runner prints its own lines first).
    const QStringList lines = out.split(QLatin1Char('\n'));
    const qsizetype last = lines.indexOf(QStringLiteral("done"));
    return last > 0 ? lines.at(last - 1) : QString();
}

// The writer's confirmations are its last words: it waits to be killed.
[[noreturn]] void confirmAndWait(const QString &line)
{
    std::printf("%s\ndone\n", line.toUtf8().constData());
    std::fflush(stdout);
    for (;;)
        ::pause();
}

TEST(KilledWriter, EveryConfirmedCommitIsInTheFileAfterTheKill)
{
    const char *shapes[] = {"small", "spilled", "spilled then small", "several spilled"};
    for (const char *shape : shapes) {
        SCOPED_TRACE(shape);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("store.sqlite"));
        {
            SqliteDb db;
            db.open(path);
            db.exec(QStringLiteral("CREATE TABLE rows(id INTEGER PRIMARY KEY, body BLOB);"
                                   "CREATE INDEX rows_body ON rows(substr(body, 1, 30))"));
        }
        QString confirmed;
        {
            PlainConnection reader(path);
            reader.exec("BEGIN");
            EXPECT_EQ(reader.text("SELECT count(*) FROM rows"), "0");
            confirmed = runAndKill(QStringLiteral("KilledWriter.DISABLED_Commits"),
                                   {{QString::fromLatin1(kStoreVariable), path},
                                    {QString::fromLatin1(kShapeVariable), QString::fromLatin1(shape)}});
            reader.exec("COMMIT");
        }
        ASSERT_FALSE(confirmed.isEmpty());

        PlainConnection fresh(path);
        EXPECT_EQ(fresh.rows(), confirmed.toStdString());
        EXPECT_EQ(fresh.text("PRAGMA integrity_check"), "ok");
    }
}

TEST(KilledWriter, DISABLED_Commits)
{
    const QString path = qEnvironmentVariable(kStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by EveryConfirmedCommitIsInTheFileAfterTheKill only";
    const QString shape = qEnvironmentVariable(kShapeVariable);
    SqliteDb::setPageCacheKiB(kSmallCacheKiB);
    SqliteDb db;
    db.open(path);
    QMap<int, QByteArray> rows;
    // Rows first..first+count-1, then the first half of them again in the same commit: pages the
    // small cache has already spilled to the log are changed again.
    const auto commit = [&](int first, int count, int round) {
        db.transaction([&] {
            const auto put = [&](int row, int r) {
                const QByteArray text = rowText(row, r);
                db.prepare(QStringLiteral("INSERT OR REPLACE INTO rows(id, body) VALUES (?1, ?2)")).bind(1, row).bind(2, text).exec();
                rows.insert(row, text);
            };
            for (int row = first; row < first + count; ++row)
                put(row, round);
            for (int row = first; row < first + count / 2; ++row)
                put(row, round + 1);
        });
    };
    if (shape == QLatin1String("small")) {
        commit(0, 10, 1);
    } else if (shape == QLatin1String("spilled")) {
        commit(0, 2000, 1);
    } else if (shape == QLatin1String("spilled then small")) {
        commit(0, 2000, 1);
        commit(5000, 3, 3);
    } else {
        for (int i = 0; i < 4; ++i)
            commit(i * 700, 1500, i * 2);
    }
    confirmAndWait(QString::fromStdString(rowsDigest(rows)));
}

constexpr int kDocuments = 3000;

QString documentPath(int i)
{
    return QStringLiteral("customerData/b1/logData/%1_TS%2").arg(1700000000 + i).arg(i % 7);
}

// The layout of an earlier version: documents without their keys and indexes, no table of long
// texts, accounts that cannot be disabled.
void toEarlierLayout(const QString &path)
{
    toUnkeyedDocuments(path, QStringLiteral("DROP TRIGGER tree_text_gone; DROP TABLE tree_texts; "
                                            "ALTER TABLE auth_users DROP COLUMN disabled_ms; PRAGMA user_version = 2"));
}

TEST(KilledWriter, AStoreUpgradedJustBeforeTheKillStaysUpgraded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    std::string currentVersion;
    {
        auto store = qv::cloud::embedded::EmbeddedStore::open(path);
        qvtest::await(store->ready());
        auto docs = store->adminDocumentDatabase();
        for (int first = 0; first < kDocuments; first += 400) {
            auto batch = docs->batch();
            for (int i = first; i < std::min(first + 400, kDocuments); ++i)
                batch.set(docs->doc(documentPath(i)),
                          RecordMap{{"TL", QStringLiteral("TS%1").arg(i % 7)}, {"DT", 1700000000 + i},
                                    {"lat", -23.5 - i * 1e-4}, {"lon", -46.6 + i * 1e-4},
                                    {"note", QString(300, QChar(u'a' + i % 26))}},
                          false);
            qvtest::await(batch.commit());
        }
        qvtest::await(store->adminRealtimeDatabase()->ref(QStringLiteral("customer/b1/info/evDisp")).set(qv::Value(0)));
    }
    currentVersion = PlainConnection(path).text("PRAGMA user_version");
    toEarlierLayout(path);

    {
        // The upgrading program stays open, idle, while the provisioning tool creates a customer;
        // then both are gone at once.
        PlainConnection reader(path);
        reader.exec("BEGIN");
        EXPECT_EQ(reader.text("SELECT count(*) FROM documents"), std::to_string(kDocuments));
        QProcess upgrading;
        QString out;
        QObject::connect(&upgrading, &QProcess::readyReadStandardOutput,
                         [&] { out += QString::fromUtf8(upgrading.readAllStandardOutput()); });
        qvtest::startCase(upgrading, QStringLiteral("KilledWriter.DISABLED_Upgrades"),
                          {{QString::fromLatin1(kStoreVariable), path}});
        ASSERT_TRUE(qvtest::waitUntil([&] { return out.contains(QStringLiteral("done")); }, 120000))
            << out.toStdString() << QString::fromUtf8(upgrading.readAllStandardError()).toStdString();
        const qvtest::ProcessRun created = qvtest::runProgram(qvtest::binDir() + QStringLiteral("/quorvane-admin"),
                                                              {QStringLiteral("--store"), path,
                                                               QStringLiteral("create-customer"), QStringLiteral("z")});
        EXPECT_EQ(created.code, 0) << created.err.toStdString();
        ::kill(pid_t(upgrading.processId()), SIGKILL);
        upgrading.waitForFinished();
        reader.exec("COMMIT");
    }
    {
        PlainConnection fresh(path);
        EXPECT_EQ(fresh.text("PRAGMA user_version"), currentVersion);
        EXPECT_EQ(fresh.text("SELECT count(*) FROM doc_rows"), std::to_string(kDocuments));
        EXPECT_EQ(fresh.text("PRAGMA integrity_check"), "ok");
    }
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    auto docs = store->adminDocumentDatabase();
    EXPECT_EQ(qvtest::await(docs->collection(QStringLiteral("customerData/b1/logData")).get()).docs.size(), kDocuments);
    EXPECT_EQ(qvtest::await(docs->collection(QStringLiteral("customerData/b1/logData")).whereEqualTo("TL", "TS3").get()).docs.size(),
              (kDocuments + 3) / 7);
    EXPECT_TRUE(qvtest::await(store->adminRealtimeDatabase()->ref(QStringLiteral("customer/z/info")).get()).value.isMap());
}

TEST(KilledWriter, DISABLED_Upgrades)
{
    const QString path = qEnvironmentVariable(kStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by AStoreUpgradedJustBeforeTheKillStaysUpgraded only";
    SqliteDb::setPageCacheKiB(kSmallCacheKiB);
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    confirmAndWait(QStringLiteral("upgraded"));
}


// A soak run of the same (scripts/kill_soak.sh): a writer of mixed confirmed writes, killed at random
// moments over and over, beside a reader holding snapshots and another program checkpointing. The
// writer appends each write to a log file, synced, once the store has confirmed it; after each kill,
// a fresh open must find every write of that log and the file whole.

const char *kSoakLogVariable = "QUORVANE_SOAK_LOG";
const char *kSoakSeedVariable = "QUORVANE_SOAK_SEED";
constexpr int kSoakSmallIds = 5000;
// Above the store's page cache of 64 MiB.
constexpr int kSoakBigDocuments = 25000;

struct SoakWrite
{
    qint64 stamp = 0;
    QString collection;
    int first = 0;
    int count = 0;
};

QList<SoakWrite> readSoakLog(const QString &file)
{
    QList<SoakWrite> writes;
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly))
        return writes;
    while (!log.atEnd()) {
        const QList<QByteArray> parts = log.readLine().trimmed().split(' ');
        if (parts.size() == 4)
            writes.append({parts[0].toLongLong(), QString::fromLatin1(parts[1]), parts[2].toInt(), parts[3].toInt()});
    }
    return writes;
}

QString soakId(int i)
{
    return QStringLiteral("s%1").arg(i);
}

TEST(KillSoak, DISABLED_Writer)
{
    const QString path = qEnvironmentVariable(kStoreVariable);
    const QString logFile = qEnvironmentVariable(kSoakLogVariable);
    if (path.isEmpty() || logFile.isEmpty())
        GTEST_SKIP() << "run by scripts/kill_soak.sh";
    qint64 stamp = 1;
    for (const SoakWrite &w : readSoakLog(logFile))
        stamp = std::max(stamp, w.stamp + 1);
    const int log = ::open(logFile.toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    ASSERT_GE(log, 0);
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    auto docs = store->adminDocumentDatabase();
    auto tree = store->adminRealtimeDatabase();
    const auto confirmed = [&](const QString &collection, int first, int count) {
        const QByteArray line = QStringLiteral("%1 %2 %3 %4\n").arg(stamp).arg(collection).arg(first).arg(count).toLatin1();
        ASSERT_EQ(::write(log, line.constData(), size_t(line.size())), line.size());
        ASSERT_EQ(::fsync(log), 0);
    };
    // Only a write the store confirmed is logged.
    const auto commit = [](const qv::VoidFuture &done) {
        if (!done.waitForFinished(600000) || done.hasError()) {
            std::fprintf(stderr, "write not confirmed\n");
            std::_Exit(3);
        }
    };
    // The script gives each writer its own seed and prints it, so that a round can be run again.
    const quint32 seed = quint32(qEnvironmentVariableIntValue(kSoakSeedVariable));
    QRandomGenerator random(seed);
    const quint32 run = seed % 100000;
    QStringList generation;
    for (const auto &doc : qvtest::await(docs->collection(QStringLiteral("soak/w/big")).get(), 120000).docs)
        generation << doc.id;
    for (;; ++stamp) {
        const int kind = random.bounded(8);
        if (kind == 0) {
            // An import: a new generation of documents takes the former one's place in one batch.
            const QString collection = QStringLiteral("soak/w/big");
            auto batch = docs->batch();
            for (const QString &id : std::as_const(generation))
                batch.remove(docs->doc(collection + QLatin1Char('/') + id));
            generation.clear();
            for (int i = 0; i < kSoakBigDocuments; ++i) {
                generation << QStringLiteral("g%1_%2_%3").arg(stamp).arg(run).arg(i);
                batch.set(docs->doc(collection + QLatin1Char('/') + generation.last()),
                          RecordMap{{"s", stamp}, {"i", i}, {"pad", QString(3000, QChar(char16_t(u'a' + (stamp + i) % 26)))}}, false);
            }
            commit(batch.commit());
            confirmed(collection, 0, kSoakBigDocuments);
            // A user looks at the result for a while before anything else is written.
            QThread::msleep(random.bounded(5000));
        } else if (kind == 1) {
            commit(tree->ref(QStringLiteral("soak/tree/t%1").arg(random.bounded(50))).set(qv::Value(stamp)));
            confirmed(QStringLiteral("tree"), 0, 0);
        } else {
            const QString collection = QStringLiteral("soak/w/small");
            const int count = kind < 4 ? 200 + random.bounded(600) : 1 + random.bounded(50);
            const int first = random.bounded(kSoakSmallIds - count);
            // Half of them merge into the documents there, which the store makes on their stored bytes.
            const bool merge = kind % 2 == 0;
            auto batch = docs->batch();
            for (int i = first; i < first + count; ++i)
                batch.set(docs->doc(collection + QLatin1Char('/') + soakId(i)),
                          RecordMap{{"s", stamp}, {"i", i}, {"pad", QString(1000 + random.bounded(2000), QChar(u'k'))}}, merge);
            commit(batch.commit());
            confirmed(collection, first, count);
            QThread::msleep(random.bounded(4) ? random.bounded(20) : random.bounded(3000));
        }
    }
}

TEST(KillSoak, DISABLED_Checkpointer)
{
    const QString path = qEnvironmentVariable(kStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by scripts/kill_soak.sh";
    PlainConnection other(path);
    sqlite3_busy_timeout(other.handle(), 10000);
    for (;;) {
        sqlite3_exec(other.handle(), "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
        QThread::msleep(700);
    }
}

// After a kill: every confirmed write is there (a document holds the stamp of its last confirmed
// write or of a later one), and the file is whole.
TEST(KillSoak, DISABLED_Verify)
{
    const QString path = qEnvironmentVariable(kStoreVariable);
    const QString logFile = qEnvironmentVariable(kSoakLogVariable);
    if (path.isEmpty() || logFile.isEmpty())
        GTEST_SKIP() << "run by scripts/kill_soak.sh";
    if (QFile::exists(path)) {
        PlainConnection fresh(path);
        EXPECT_EQ(fresh.text("PRAGMA integrity_check"), "ok");
    }
    QHash<QString, qint64> expected;
    qint64 treeStamp = 0;
    qint64 bigStamp = 0;
    const QList<SoakWrite> writes = readSoakLog(logFile);
    for (const SoakWrite &w : writes) {
        if (w.collection == QLatin1String("tree"))
            treeStamp = w.stamp;
        else if (w.collection == QLatin1String("soak/w/big"))
            bigStamp = w.stamp;
        else
            for (int i = w.first; i < w.first + w.count; ++i)
                expected.insert(w.collection + QLatin1Char('/') + soakId(i), w.stamp);
    }
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    auto docs = store->adminDocumentDatabase();
    QHash<QString, qint64> found;
    for (const auto &doc : qvtest::await(docs->collection(QStringLiteral("soak/w/small")).get(), 120000).docs)
        found.insert(doc.path, doc.data.value(QStringLiteral("s")).toInt());
    int lost = 0;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (found.value(it.key(), -1) < it.value())
            ++lost;
    }
    // One whole generation of the imports: the last confirmed one or a later one.
    QHash<qint64, int> generations;
    for (const auto &doc : qvtest::await(docs->collection(QStringLiteral("soak/w/big")).get(), 120000).docs)
        ++generations[doc.data.value(QStringLiteral("s")).toInt()];
    if (bigStamp > 0) {
        const bool whole = generations.size() == 1 && generations.cbegin().key() >= bigStamp
                           && generations.cbegin().value() == kSoakBigDocuments;
        if (!whole)
            lost += kSoakBigDocuments;
    }
    qint64 newestTree = 0;
    const qv::Value treeValues = qvtest::await(store->adminRealtimeDatabase()->ref(QStringLiteral("soak/tree")).get()).value;
    for (const auto &entry : treeValues.toMap())
        newestTree = std::max(newestTree, entry.value.toInt());
    if (newestTree < treeStamp)
        ++lost;
    std::printf("confirmed writes %lld, documents %lld, lost %d\n", qlonglong(writes.size()),
                qlonglong(expected.size() + (bigStamp > 0 ? kSoakBigDocuments : 0)), lost);
    EXPECT_EQ(lost, 0);
}

} // namespace
