// The embedded store's own document engine: its plans, its file's indexes and layouts of earlier
// versions. What every back end answers alike is in test_document_contract.cpp.

#include "cloud/store_fixture.h"
#include "cloud/document_queries.h"
#include "support/other_process.h"

#include <qv/cloud/embedded/document_store.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/store_indexes.h>
#include <qv/json.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <limits>

#include <unistd.h>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;
using qv::cloud::FieldFilter;
using qv::cloud::QuerySnapshot;
using Op = qv::cloud::FieldFilter::Op;

namespace {

using qvtest::inBox;
using qvtest::ids;
using qvtest::joined;
using qvtest::kLog;

class DocumentStoreTest : public StoreTest
{
protected:
    void put(const QString &collection, const QString &id, const RecordMap &data)
    {
        qvtest::await(m_docs->collection(collection).doc(id).set(data, false));
    }
    QStringList run(const qv::cloud::Query &q) { return ids(qvtest::await(q.get())); }
    qv::cloud::CollectionReference log() { return m_docs->collection(kLog); }
};

TEST_F(DocumentStoreTest, CorruptDocumentFailsItsReadsAndIsNotOverwritten)
{
    put(kLog, "bad", {{"v", 1}});
    qvtest::await(m_store->run<qv::Unit>([](qv::cloud::embedded::StoreContext &ctx) {
        // Valid JSON, so that the field indexes accept it, but not a document.
        ctx.db().exec(QStringLiteral("UPDATE doc_rows SET body = '[1,2]' WHERE id = 'bad'"));
        return qv::Unit{};
    }));
    EXPECT_EQ(qvtest::awaitError(log().doc("bad").get()).code, "data-loss");
    EXPECT_EQ(qvtest::awaitError(log().doc("bad").set({{"w", 2}})).code, "data-loss");
    EXPECT_EQ(qvtest::await(m_store->run<QString>([](qv::cloud::embedded::StoreContext &ctx) {
                  auto st = ctx.db().prepare(QStringLiteral("SELECT body FROM doc_rows WHERE id = 'bad'"));
                  st.step();
                  return st.textAt(0);
              })),
              QStringLiteral("[1,2]"));
}

TEST(StoreFile, NotADatabaseIsRefusedAndLeftAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.sqlite"));
    const QByteArray content = QByteArray("these are somebody's notes, not a store\n").repeated(200);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    const qv::Error e = qvtest::awaitError(store->ready());
    EXPECT_FALSE(e.message.isEmpty());
    EXPECT_FALSE(qvtest::awaitError(store->adminDocumentDatabase()->doc("a/b").set({{"x", 1}})).message.isEmpty());
    store.reset();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), content);
}

qint64 indexCount(qv::cloud::embedded::EmbeddedStore &store)
{
    return qvtest::await(store.run<qint64>([](qv::cloud::embedded::StoreContext &ctx) {
        auto st = ctx.db().prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'dx%'"));
        return st.step() ? st.intAt(0) : qint64(-1);
    }));
}

// Queries of shapes nobody declared give the right rows and build nothing that later writes of
// every customer would have to maintain.
TEST_F(DocumentStoreTest, UndeclaredShapesCreateNoIndex)
{
    for (int i = 0; i < 20; ++i)
        put(kLog, QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0')), {{"x", i % 4}, {"y", i}, {"DT", 100 + i}});
    const qint64 before = indexCount(*m_store);
    for (int shape = 0; shape < 30; ++shape) {
        const QString field = QStringLiteral("f%1").arg(shape);
        (void)run(log().whereEqualTo(field, shape).orderBy(QStringLiteral("g%1").arg(shape)));
    }
    EXPECT_EQ(run(log().whereEqualTo("x", 1).where("y", Op::GreaterOrEqual, 9).orderBy("y", true)),
              (QStringList{"d17", "d13", "d09"}));
    EXPECT_EQ(indexCount(*m_store), before);
}

// A file whose indexes were made on demand by an earlier version is brought to the declared set
// when it is opened.
TEST(DeclaredIndexes, OpeningDropsIndexesNobodyDeclared)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    {
        auto store = qv::cloud::embedded::EmbeddedStore::open(path);
        qvtest::await(store->adminDocumentDatabase()->collection(kLog).doc("a").set(RecordMap{{"z", 1}}, false));
        qvtest::await(store->run<qv::Unit>([](qv::cloud::embedded::StoreContext &ctx) {
            ctx.db().transaction([&] {
                ctx.db().exec(QStringLiteral("INSERT INTO doc_indexes(id, grp, fields) VALUES (9999, 1, 'z')"));
                ctx.db().exec(QStringLiteral(
                    "CREATE INDEX dx_9999 ON doc_rows(coll, json_extract(body,'$.z')) WHERE grp = 1"));
            });
            return qv::Unit{};
        }));
        EXPECT_EQ(indexCount(*store), qint64(qv::cloud::declaredIndexesOf("logData").size() + 1));
    }
    auto reopened = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(reopened->ready());
    EXPECT_EQ(indexCount(*reopened), qint64(qv::cloud::declaredIndexesOf("logData").size()));
}

// The indexes read the keys kept beside the body: every write that changes, adds or removes an
// indexed field moves the document in them, and one that leaves those fields alone keeps it where
// it was.
// A file of the version that kept documents without keys opens with the same documents found by
// the same queries through the indexes; a process of that version that still has the file open
// is refused on its next write instead of storing a document the indexes cannot see.
TEST(DeclaredIndexes, AnEarlierFileIsReadTheSameAfterOpening)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    const auto box = [](qv::cloud::DocumentDatabase &docs) { return inBox(docs.collection(kLog), -46.7, -46.5, -23.7, -23.5); };
    const auto day = [](qv::cloud::DocumentDatabase &docs) {
        return docs.collection(kLog).whereEqualTo("TL", "TS1").where("DT", Op::GreaterOrEqual, 100).orderBy("DT", true);
    };
    QStringList inBox, ofDay;
    {
        auto store = qv::cloud::embedded::EmbeddedStore::open(path);
        auto docs = store->adminDocumentDatabase();
        auto batch = docs->batch();
        for (int i = 0; i < 30; ++i) {
            const QString module = QStringLiteral("TS%1").arg(i % 3);
            batch.set(docs->collection(kLog).doc(QStringLiteral("%1_%2").arg(100 + i).arg(module)),
                      RecordMap{{"TL", module}, {"DT", 100 + i}, {"lat", -23.6 + i * 0.001}, {"lon", -46.6 - i * 0.003},
                                {"GL", qv::GeoPoint{-23.6, -46.6}}, {"site", i % 2 ? Value("Obra") : Value()}},
                      false);
        }
        qvtest::await(batch.commit());
        inBox = ids(qvtest::await(box(*docs).get()));
        ofDay = ids(qvtest::await(day(*docs).get()));
        ASSERT_EQ(inBox.size(), 20);
        ASSERT_EQ(ofDay.size(), 10);
    }
    // The layout of the earlier version: the same rows, no keys, indexes on the body.
    toUnkeyedDocuments(path, QStringLiteral("CREATE INDEX dx_1 ON documents(coll, json_extract(body,'$.TL'), "
                                            "json_extract(body,'$.DT')) WHERE grp = 1; PRAGMA user_version = 4"));
    auto reopened = qv::cloud::embedded::EmbeddedStore::open(path);
    auto docs = reopened->adminDocumentDatabase();
    EXPECT_EQ(ids(qvtest::await(box(*docs).get())), inBox);
    EXPECT_EQ(ids(qvtest::await(day(*docs).get())), ofDay);
    const auto explainOf = [&](const qv::cloud::Query &q) {
        const auto query = q.query();
        return qvtest::await(reopened->run<QStringList>(
                                 [query](qv::cloud::embedded::StoreContext &ctx) { return ctx.documents().explain(query); }))
            .join('\n');
    };
    EXPECT_TRUE(explainOf(box(*docs)).contains("USING INDEX dx_"));
    EXPECT_TRUE(explainOf(day(*docs)).contains("USING INDEX dx_"));
    EXPECT_EQ(qvtest::await(docs->collection(kLog).doc("101_TS1").get()).data.value("site"), Value("Obra"));

    qv::cloud::embedded::SqliteDb earlierWriter;
    earlierWriter.open(path);
    EXPECT_THROW(earlierWriter.exec(QStringLiteral("INSERT INTO documents(coll, grp, id, body) VALUES (1, 1, 'x', '{}')")),
                 qv::Error);
}

constexpr const char *kLaterStoreVariable = "QV_LATER_DECLARATION_STORE";
const QString kFences = QStringLiteral("customerData/b1/boundedFence");

// What a store finds through fields whose indexes are declared: positions in a box, active fences.
std::string foundByDeclaredFields(qv::cloud::DocumentDatabase &docs)
{
    return joined(ids(qvtest::await(inBox(docs.collection(kLog), -46.7, -46.5, -23.7, -23.5).get()))) + " | "
           + joined(ids(qvtest::await(docs.collection(kFences).whereEqualTo("active", true).get())));
}

struct Reopening
{
    const char *name;
    bool readOnly;
};

class FieldDeclaredLater : public ::testing::TestWithParam<Reopening>
{
};

// Documents written while a field was not declared (here: the log's positions, and the fences,
// whose group then had no index at all) are found through it once it is: a store opened for
// writing gives them its keys before it builds the index, and one that can only read reads the
// field from the body.
TEST_P(FieldDeclaredLater, FindsTheDocumentsWrittenBefore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("store"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/store.sqlite");
    const std::string expected = "p5,p1,p2 | f1,f3";
    {
        auto store = qv::cloud::embedded::EmbeddedStore::open(path);
        auto docs = store->adminDocumentDatabase();
        auto batch = docs->batch();
        const QList<std::tuple<const char *, double, double>> positions{
            {"p1", -46.6, -23.6}, {"p2", -46.55, -23.55}, {"p3", -47.0, -23.6}, {"p4", -46.52, -23.9}, {"p5", -46.68, -23.51}};
        for (const auto &[id, lon, lat] : positions)
            batch.set(docs->collection(kLog).doc(id), RecordMap{{"TL", "TS1"}, {"DT", 100}, {"lon", lon}, {"lat", lat}}, false);
        for (const auto &[id, active] : {std::pair{"f1", true}, {"f2", false}, {"f3", true}})
            batch.set(docs->collection(kFences).doc(id), RecordMap{{"active", active}, {"name", id}}, false);
        qvtest::await(batch.commit());
        ASSERT_EQ(foundByDeclaredFields(*docs), expected);
        store->close();
    }
    {
        // The file as a build that declared neither index left it.
        qv::cloud::embedded::SqliteDb db;
        db.open(path);
        db.transaction([&] {
            QStringList drops;
            auto st = db.prepare(QStringLiteral(
                "SELECT i.id FROM doc_indexes i JOIN doc_groups g ON g.id = i.grp WHERE (g.name = 'logData' AND i.fields = "
                "'lon,lat') OR g.name = 'boundedFence'"));
            while (st.step())
                drops << QStringLiteral("DROP INDEX dx_%1; DELETE FROM doc_indexes WHERE id = %1;").arg(st.intAt(0));
            st.reset();
            ASSERT_EQ(drops.size(), 2);
            db.exec(drops.join(QString()));
            db.exec(QStringLiteral(
                "UPDATE doc_rows SET keys = json_remove(keys, '$.lon', '$.lat') WHERE grp = (SELECT id FROM "
                "doc_groups WHERE name = 'logData'); UPDATE doc_rows SET keys = NULL WHERE grp = (SELECT id FROM "
                "doc_groups WHERE name = 'boundedFence')"));
        });
    }

    if (!GetParam().readOnly) {
        auto store = qv::cloud::embedded::EmbeddedStore::open(path);
        qvtest::await(store->ready());
        EXPECT_EQ(foundByDeclaredFields(*store->adminDocumentDatabase()), expected);
        return;
    }
    // A folder that cannot be written holds a store open for reading only.
    const qvtest::ProcessRun reader = qvtest::runCaseReadingOnly(QStringLiteral("FieldDeclaredLaterReader.DISABLED_Reads"), path,
                                                                 {{QString::fromLatin1(kLaterStoreVariable), path}});
    ASSERT_EQ(reader.code, 0) << reader.out.toStdString() << reader.err.toStdString();
    ASSERT_TRUE((reader.out + reader.err).contains("reading only")) << reader.out.toStdString();
    EXPECT_EQ(qvtest::lastLineAfter(reader.out, QStringLiteral("found: ")).toStdString(), expected) << reader.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, FieldDeclaredLater,
                         ::testing::Values(Reopening{"for_writing", false}, Reopening{"for_reading_only", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FieldDeclaredLaterReader, DISABLED_Reads)
{
    const QString path = qEnvironmentVariable(kLaterStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by FieldDeclaredLater only";
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    std::printf("found: %s\n", foundByDeclaredFields(*store->adminDocumentDatabase()).c_str());
    std::fflush(stdout);
}

} // namespace
