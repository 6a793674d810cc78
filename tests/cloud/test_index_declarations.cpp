// Programs of builds that declare different indexes share one store file. A program of an earlier
// build (its list of declared indexes shorter) keeps the file open while a later build opens it and
// builds the indexes only it declares; the rows the earlier program writes after that are found
// through those indexes, by the later build as it runs and by a program that can only read the file.
// The earlier program is this test program again, running the disabled case below with a shorter list.

#include "support/other_process.h"
#include "support/test_support.h"

#include <qv/cloud/document_database.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/store_indexes.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

using qv::RecordMap;
using Op = qv::cloud::FieldFilter::Op;
using qv::cloud::DeclaredIndex;

namespace {

const char *kStoreVariable = "QUORVANE_TEST_EARLIER_BUILD_STORE";
const QString kLog = QStringLiteral("customerData/b1/logData");
const QString kFences = QStringLiteral("customerData/b1/boundedFence");
// Rows the earlier program writes before the later build opens the file, and after.
constexpr int kBefore = 60;
constexpr int kAll = 90;

// The earlier build's list: the present one without the log's position index and the fences' one.
QList<DeclaredIndex> earlierDeclarations()
{
    QList<DeclaredIndex> out;
    for (const DeclaredIndex &d : qv::cloud::declaredIndexes()) {
        if (d.group != QLatin1String("boundedFence") && d.fields != QStringList{"lon", "lat"})
            out << d;
    }
    return out;
}

QString rowId(int i)
{
    return QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0'));
}

// Every third row lies outside the box and every third fence is inactive.
bool found(int i)
{
    return i % 3 != 0;
}

void writeRows(qv::cloud::DocumentDatabase &docs, int from, int to)
{
    auto batch = docs.batch();
    for (int i = from; i < to; ++i) {
        const double lon = found(i) ? -46.6 + i * 1e-3 : -47.5;
        batch.set(docs.collection(kLog).doc(rowId(i)),
                  RecordMap{{"TL", "TS1"}, {"DT", 1700000000 + i}, {"lon", lon}, {"lat", -23.6 + i * 1e-4}}, false);
        batch.set(docs.collection(kFences).doc(rowId(i)), RecordMap{{"active", found(i)}, {"name", rowId(i)}}, false);
    }
    qvtest::await(batch.commit());
}

// What the queries on the fields only the later build declares find: the positions in a box (as
// the fence scan reads them) and the active fences.
std::string foundThroughLaterIndexes(qv::cloud::DocumentDatabase &docs)
{
    QStringList inBox;
    for (const auto &d : qvtest::await(docs.collection(kLog)
                                           .where("lon", Op::GreaterOrEqual, -46.7)
                                           .where("lon", Op::LessOrEqual, -46.4)
                                           .where("lat", Op::GreaterOrEqual, -23.7)
                                           .where("lat", Op::LessOrEqual, -23.5)
                                           .orderBy("lon")
                                           .orderBy("lat")
                                           .get())
                             .docs)
        inBox << d.id;
    QStringList active;
    for (const auto &d : qvtest::await(docs.collection(kFences).whereEqualTo("active", true).get()).docs)
        active << d.id;
    return (inBox.join(',') + QStringLiteral(" | ") + active.join(',')).toStdString();
}

std::string expectedFound()
{
    QStringList ids;
    for (int i = 0; i < kAll; ++i) {
        if (found(i))
            ids << rowId(i);
    }
    return (ids.join(',') + QStringLiteral(" | ") + ids.join(',')).toStdString();
}

TEST(LaterDeclaredIndexes, FindTheRowsAProgramOfAnEarlierBuildWritesMeanwhile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("store"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/store.sqlite");

    QProcess earlier;
    QString said;
    QObject::connect(&earlier, &QProcess::readyReadStandardOutput,
                     [&] { said += QString::fromUtf8(earlier.readAllStandardOutput()); });
    qvtest::startCase(earlier, QStringLiteral("EarlierBuild.DISABLED_WritesBeforeAndAfter"),
                      {{QString::fromLatin1(kStoreVariable), path}});
    const auto hasSaid = [&](const char *line) {
        return qvtest::waitUntil([&] { return said.contains(QLatin1String(line)) || earlier.state() == QProcess::NotRunning; },
                                 60000)
               && said.contains(QLatin1String(line));
    };
    ASSERT_TRUE(hasSaid("opened")) << said.toStdString() << QString::fromUtf8(earlier.readAllStandardError()).toStdString();

    {
        // The later build opens the file and builds the indexes it declares in addition.
        auto store = qv::cloud::embedded::EmbeddedStore::open(path);
        qvtest::await(store->ready());
        auto docs = store->adminDocumentDatabase();

        earlier.write("write\n");
        ASSERT_TRUE(hasSaid("written")) << said.toStdString()
                                        << QString::fromUtf8(earlier.readAllStandardError()).toStdString();
        earlier.closeWriteChannel();
        ASSERT_TRUE(earlier.waitForFinished(60000));
        ASSERT_EQ(earlier.exitCode(), 0) << said.toStdString();

        EXPECT_EQ(foundThroughLaterIndexes(*docs), expectedFound());
        store->close();
    }

    // A folder that cannot be written holds a store open for reading only.
    const qvtest::ProcessRun reader = qvtest::runCaseReadingOnly(QStringLiteral("LaterBuildReader.DISABLED_Reads"), path,
                                                                 {{QString::fromLatin1(kStoreVariable), path}});
    ASSERT_EQ(reader.code, 0) << reader.out.toStdString() << reader.err.toStdString();
    ASSERT_TRUE((reader.out + reader.err).contains("reading only")) << reader.out.toStdString();
    EXPECT_EQ(qvtest::lastLineAfter(reader.out, QStringLiteral("found: ")).toStdString(), expectedFound()) << reader.out.toStdString();
}

// A file of store version 6, whose rows hold the keys of the declarations of the build that wrote
// each: rows that an earlier build wrote while a later one had built more indexes lack the keys of
// those. Opening it for writing gives every row the keys of every index the file holds; a program
// of that version that still has the file open fails on its next write instead of adding more.
TEST(LaterDeclaredIndexes, AFileOfVersion6GetsTheKeysOfEveryIndexItHolds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    {
        auto store = qv::cloud::embedded::EmbeddedStore::open(path);
        qvtest::await(store->ready());
        writeRows(*store->adminDocumentDatabase(), 0, kAll);
        store->close();
    }
    qv::cloud::embedded::SqliteDb earlier;
    earlier.open(path);
    earlier.transaction([&] {
        earlier.exec(QStringLiteral(
            "ALTER TABLE doc_rows RENAME TO document_rows; PRAGMA user_version = 6;"
            "UPDATE document_rows SET keys = json_remove(keys, '$.lon', '$.lat') WHERE id >= 'r60' AND grp = (SELECT id "
            "FROM doc_groups WHERE name = 'logData');"
            "UPDATE document_rows SET keys = NULL WHERE id >= 'r60' AND grp = (SELECT id FROM doc_groups WHERE name = "
            "'boundedFence')"));
    });
    // The earlier program's write, as it keeps it prepared: here it copies no row yet.
    const auto copyRow = [&](const QString &from) {
        earlier
            .prepare(QStringLiteral("INSERT INTO document_rows(coll, grp, id, body, keys) SELECT coll, grp, id || 'x', "
                                    "body, NULL FROM document_rows WHERE id = ?1"))
            .bind(1, from)
            .exec();
    };
    copyRow(QStringLiteral("none"));

    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    EXPECT_EQ(foundThroughLaterIndexes(*store->adminDocumentDatabase()), expectedFound());
    EXPECT_THROW(copyRow(QStringLiteral("r01")), qv::Error);
    EXPECT_EQ(qvtest::await(store->adminDocumentDatabase()->collection(kFences).get()).docs.size(), kAll);
}

TEST(EarlierBuild, DISABLED_WritesBeforeAndAfter)
{
    const QString path = qEnvironmentVariable(kStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by LaterDeclaredIndexes only";
    qv::cloud::declareIndexesForTesting(earlierDeclarations());
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    auto docs = store->adminDocumentDatabase();
    writeRows(*docs, 0, kBefore);
    std::printf("opened\n");
    std::fflush(stdout);
    std::string line;
    ASSERT_TRUE(std::getline(std::cin, line));
    ASSERT_EQ(line, "write");
    writeRows(*docs, kBefore, kAll);
    std::printf("written\n");
    std::fflush(stdout);
}

TEST(LaterBuildReader, DISABLED_Reads)
{
    const QString path = qEnvironmentVariable(kStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by LaterDeclaredIndexes only";
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    std::printf("found: %s\n", foundThroughLaterIndexes(*store->adminDocumentDatabase()).c_str());
    std::fflush(stdout);
}

} // namespace
