// Many new documents loaded at once by the owner's tools (pg_bulk_load.h). A load into a store that
// held no document enters the documents of a large collection group in the group's indexes at its
// end, and leaves exactly what the document store's commits of the same batches leave: the rows and
// their keys, every index under its own name and definition, the change log's collections and ids,
// and the grants, policies, triggers and settings as they were.
// A load into a store that held documents, or of few documents of a group, keeps every index.

#include "cloud/backend_fixture.h"

#include <qv/cloud/postgres/pg_bulk_load.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_document_store.h>
#include <qv/cloud/postgres/pg_schema.h>

#include <limits>
#include <optional>

namespace {

using qv::RecordMap;
using qv::cloud::BatchOperation;
using qv::cloud::postgres::PgBulkDocuments;
using qv::cloud::postgres::PgConnection;
using qv::cloud::postgres::PgDocumentStore;

const QString kLogs = QStringLiteral("customerData/c1/logData/");
const QString kNear = QStringLiteral("customerData/c1/logNbModule/");
const QString kMaintenance = QStringLiteral("customerData/c1/maintData/");

BatchOperation set(const QString &path, const RecordMap &data, bool merge = false)
{
    return {BatchOperation::Kind::Set, path, data, merge};
}

// Reports of a day: times, modules, positions (-0.0 and the least double among them) and a text with U+0000.
QList<BatchOperation> reports(const QString &prefix, int count)
{
    QList<BatchOperation> out;
    for (int i = 0; i < count; ++i) {
        RecordMap data{{QStringLiteral("DT"), qint64(1700000000000) + i * 60000},
                       {QStringLiteral("TL"), QStringLiteral("m%1").arg(i % 7)},
                       {QStringLiteral("lat"), i % 50 == 0 ? -0.0 : -23.5 + i * 1e-4},
                       {QStringLiteral("lon"), i % 97 == 0 ? std::numeric_limits<double>::denorm_min() : -46.6 - i * 1e-4},
                       {QStringLiteral("note"), QStringLiteral("a\u0000b%1").arg(i)}};
        if (i % 5 == 0)
            data.insert(QStringLiteral("engiEvent"), i % 2 == 0);
        out << set(kLogs + prefix + QString::number(i), data);
    }
    return out;
}

// The batches of a build: a registry (with a document outside every customer, whose row names
// none, and a long one), a large day with a few documents of another group, merges into that day with a document
// written again and one removed, and a smaller day.
QList<QList<BatchOperation>> build(int firstDay)
{
    QList<BatchOperation> registry;
    for (int i = 0; i < 5; ++i)
        registry << set(kMaintenance + QStringLiteral("r%1").arg(i), {{QStringLiteral("equiID"), QStringLiteral("e%1").arg(i)}});
    registry << set(QStringLiteral("shared/models"), {{QStringLiteral("names"), QStringLiteral("x")}});
    // Texts of several bytes a character, and a row longer than a piece of the COPY.
    registry << set(kMaintenance + QStringLiteral("m\u00e1quina-\u00e7"),
                    {{QStringLiteral("equiID"), QStringLiteral("e\u00e7\U0001F600")},
                     {QStringLiteral("note"), QString(300000, QLatin1Char('x')) + QStringLiteral("\u00e7\u00e3o")}});
    QList<BatchOperation> day = reports(QStringLiteral("a"), firstDay);
    for (int i = 0; i < 3; ++i)
        day << set(kNear + QStringLiteral("n%1").arg(i), {{QStringLiteral("timeref"), qint64(i)}});
    QList<BatchOperation> merges;
    for (int i = 0; i < 10; ++i)
        merges << set(kLogs + QStringLiteral("a%1").arg(i * 3), {{QStringLiteral("siteEvent"), true}}, true);
    merges << set(kLogs + QStringLiteral("a1"), {{QStringLiteral("DT"), qint64(5)}});
    merges << BatchOperation{BatchOperation::Kind::Delete, kLogs + QStringLiteral("a2"), {}, false};
    return {registry, day, merges, reports(QStringLiteral("b"), 300)};
}

QStringList lines(PgConnection &db, const QString &sql, int columnCount)
{
    const auto r = db.exec(sql);
    QStringList out;
    for (int i = 0; i < r.rows(); ++i) {
        QStringList columns;
        for (int c = 0; c < columnCount; ++c)
            columns << (r.isNull(i, c) ? QStringLiteral("NULL") : r.text(i, c));
        out << columns.join(QLatin1Char('|'));
    }
    return out;
}

QStringList indexesOf(PgConnection &db)
{
    return lines(db, QStringLiteral("SELECT tablename, indexname, indexdef FROM pg_indexes WHERE schemaname = 'qv' "
                                    "ORDER BY tablename, indexname"),
                 3);
}

// The rules around the rows: grants, row-level security and its policies, triggers and their
// state, the store's settings (schema version, key layout, role prefix).
QStringList rulesOf(PgConnection &db)
{
    return lines(db, QStringLiteral("SELECT c.relname, c.relacl::text, c.relrowsecurity FROM pg_class c JOIN pg_namespace n "
                                    "ON n.oid = c.relnamespace WHERE n.nspname = 'qv' ORDER BY c.relname"),
                 3)
        + lines(db, QStringLiteral("SELECT tablename, policyname, cmd, roles::text, qual, with_check FROM pg_policies "
                                   "WHERE schemaname = 'qv' ORDER BY tablename, policyname"),
                6)
        + lines(db, QStringLiteral("SELECT tgname, tgenabled, pg_get_triggerdef(t.oid) FROM pg_trigger t JOIN pg_class c "
                                   "ON c.oid = t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'qv' "
                                   "ORDER BY c.relname, tgname"),
                3)
        + lines(db, QStringLiteral("SELECT key, value FROM qv.meta ORDER BY key"), 2);
}

// What the store holds of documents: every column of every row, the generated ones included, and
// the change log's collections with the ids each names.
QStringList contentOf(PgConnection &db)
{
    return lines(db, QStringLiteral("SELECT coll, id, root, bid, grp, body, keys::text, key_starts::text, coll_key, id_key, "
                                    "encode(row_hash, 'hex') FROM qv.doc_rows ORDER BY coll, id"),
                 11)
        + lines(db, QStringLiteral("SELECT kind, bid, path, CASE WHEN ids IS NULL THEN 'many' ELSE "
                                   "array_to_string(ARRAY(SELECT unnest(ids) ORDER BY 1), ',') END FROM qv.changes "
                                   "ORDER BY kind, path"),
                 4);
}

// The lines of two stores' contents, equal line by line.
void expectSameContent(const QStringList &built, const QStringList &expected)
{
    ASSERT_EQ(built.size(), expected.size());
    for (qsizetype i = 0; i < built.size(); ++i)
        ASSERT_EQ(built.at(i).toStdString(), expected.at(i).toStdString()) << "line " << i;
}

class PostgresBulkLoad : public ::testing::Test
{
protected:
    // Runs fn in one transaction of a connection of its own to the backend's database; a store
    // error fails the test with its message.
    static void inTransaction(qvtest::PostgresBackend &backend, const std::function<void(PgConnection &, PgDocumentStore &)> &fn)
    {
        PgConnection db;
        db.open(backend.connection());
        PgDocumentStore documents(db);
        try {
            db.transaction([&] { fn(db, documents); }, PgConnection::Isolation::ReadCommitted);
        } catch (const qv::Error &e) {
            FAIL() << e.code.toStdString() << ": " << e.message.toStdString();
        }
    }

    // Runs the batches through a load; `during` sees the load after each batch. With `layout`, each
    // batch is made ready beforehand by that layout (PgBulkBatch).
    static void load(qvtest::PostgresBackend &backend, const QList<QList<BatchOperation>> &batches,
                     const std::function<void(PgConnection &, PgBulkDocuments &, int)> &during = {},
                     const std::optional<QStringList> &layout = std::nullopt)
    {
        inTransaction(backend, [&](PgConnection &db, PgDocumentStore &documents) {
            PgBulkDocuments bulk(db, documents);
            for (int i = 0; i < batches.size(); ++i) {
                if (layout)
                    bulk.write(qv::cloud::postgres::PgBulkBatch(batches.at(i), *layout));
                else
                    bulk.write(batches.at(i));
                if (during)
                    during(db, bulk, i);
            }
            bulk.finish();
        });
    }
    // The same batches through the document store's commit.
    static void commit(qvtest::PostgresBackend &backend, const QList<QList<BatchOperation>> &batches)
    {
        inTransaction(backend, [&](PgConnection &, PgDocumentStore &documents) {
            for (const auto &batch : batches)
                documents.commit(batch);
        });
    }
};

TEST_F(PostgresBulkLoad, IntoAnEmptyStoreIndexesALargeGroupAtTheEndAndLeavesWhatCommitsLeave)
{
    qvtest::PostgresBackend loaded;
    qvtest::PostgresBackend committed;
    ASSERT_TRUE(loaded.store() && committed.store());
    const auto batches = build(int(PgBulkDocuments::kDeferredIndexRows) + 50);
    PgConnection db;
    db.open(loaded.connection());
    const QStringList indexes = indexesOf(db);
    const QStringList rules = rulesOf(db);
    const QStringList logIndexes = qv::cloud::postgres::documentIndexesOfGroup(QStringLiteral("logData"));
    ASSERT_GT(logIndexes.size(), 2);
    QStringList deferred;
    QStringList missing;
    load(loaded, batches, [&](PgConnection &inLoad, PgBulkDocuments &bulk, int batch) {
        if (batch == 0) {
            // Few documents: every index is there.
            EXPECT_TRUE(bulk.deferredIndexes().isEmpty());
            EXPECT_EQ(indexesOf(inLoad), indexes);
        }
        if (batch == 1) {
            deferred = bulk.deferredIndexes();
            for (const QString &line : indexes) {
                if (!indexesOf(inLoad).contains(line))
                    missing << line.section(QLatin1Char('|'), 1, 1);
            }
        }
    });
    commit(committed, batches);

    // The large day put aside the indexes its reports go into, each of which holds every report; the
    // index of a field only one report in five has (engiEvent) took them as they came, and no
    // other index was put aside (the maintenance registry's stayed).
    QStringList wanted;
    for (const QString &name : logIndexes) {
        if (QStringList{QStringLiteral("doc_rows_bid"), QStringLiteral("dx_TL_DT"), QStringLiteral("dx_DT"),
                        QStringLiteral("dx_lon_lat")}
                .contains(name))
            wanted << name;
    }
    ASSERT_EQ(wanted.size(), 4);
    EXPECT_TRUE(logIndexes.contains(QStringLiteral("dx_engiEvent_DT")));
    EXPECT_EQ(deferred, wanted);
    missing.sort();
    wanted.sort();
    EXPECT_EQ(missing, wanted);
    // Made again as they were, and as a store written by commits has them; every rule as it was.
    EXPECT_EQ(indexesOf(db), indexes);
    EXPECT_EQ(rulesOf(db), rules);
    EXPECT_GT(rules.size(), 10);
    PgConnection other;
    other.open(committed.connection());
    EXPECT_EQ(indexesOf(other), indexes);
    const QStringList built = contentOf(db);
    EXPECT_GT(built.size(), PgBulkDocuments::kDeferredIndexRows);
    expectSameContent(built, contentOf(other));
    EXPECT_EQ(db.exec(QStringLiteral("SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                                     "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                     "WHERE n.nspname = 'qv' AND NOT (i.indisvalid AND i.indisready)"))
                  .integer(0, 0),
              0);
    // A query reads the reports through the index made at the end (once the planner knows the rows).
    db.exec(QStringLiteral("ANALYZE qv.doc_rows"));
    const QStringList plan = loaded.explain(loaded.documents()
                                                ->collection(kLogs.chopped(1))
                                                .whereEqualTo(QStringLiteral("TL"), QStringLiteral("m3"))
                                                .orderBy(QStringLiteral("DT"))
                                                .query());
    EXPECT_TRUE(plan.join('\n').contains(QLatin1String("dx_TL_DT"))) << plan.join('\n').toStdString();
    const auto found = qvtest::await(loaded.documents()
                                         ->collection(kLogs.chopped(1))
                                         .whereEqualTo(QStringLiteral("TL"), QStringLiteral("m3"))
                                         .orderBy(QStringLiteral("DT"))
                                         .limit(3)
                                         .get());
    ASSERT_EQ(found.docs.size(), 3);
    EXPECT_EQ(found.docs.first().id, QStringLiteral("a3"));
    // The index that stayed holds the reports of its field, which one query through it finds.
    const auto query = loaded.documents()
                           ->collection(kLogs.chopped(1))
                           .whereEqualTo(QStringLiteral("engiEvent"), true)
                           .orderBy(QStringLiteral("DT"))
                           .limit(3)
                           .query();
    EXPECT_TRUE(loaded.explain(query).join('\n').contains(QLatin1String("dx_engiEvent_DT")))
        << loaded.explain(query).join('\n').toStdString();
    const auto events = qvtest::await(loaded.documents()->runQuery(query));
    QStringList ids;
    for (const auto &doc : events.docs)
        ids << doc.id;
    // The second day's reports start at the same times as the first's.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("a0"), QStringLiteral("b0"), QStringLiteral("a10")}));
}

// Batches made ready away from the store, by the store's key layout or by another one (a store
// provisioned by another build), store what the document store's commits store.
TEST_F(PostgresBulkLoad, BatchesMadeReadyByEitherLayoutStoreWhatCommitsStore)
{
    const auto batches = build(int(PgBulkDocuments::kDeferredIndexRows) + 10);
    qvtest::PostgresBackend committed;
    ASSERT_TRUE(committed.store());
    commit(committed, batches);
    PgConnection other;
    other.open(committed.connection());
    const QStringList expected = contentOf(other);
    for (const QStringList &layout : {qv::cloud::postgres::keyLayout(), QStringList{QStringLiteral("DT")}}) {
        qvtest::PostgresBackend loaded;
        ASSERT_TRUE(loaded.store());
        load(loaded, batches, {}, layout);
        PgConnection db;
        db.open(loaded.connection());
        SCOPED_TRACE(layout.join(',').toStdString());
        expectSameContent(contentOf(db), expected);
    }
}

struct KeptCase
{
    const char *name;
    bool storeHeldADocument;
    int reportsOfTheDay;
};

class PostgresBulkLoadKeepsIndexes : public PostgresBulkLoad, public ::testing::WithParamInterface<KeptCase>
{
};

TEST_P(PostgresBulkLoadKeepsIndexes, WhileItLoads)
{
    qvtest::PostgresBackend backend;
    ASSERT_TRUE(backend.store());
    if (GetParam().storeHeldADocument)
        commit(backend, {{set(QStringLiteral("customerData/c2/maintData/x"), {{QStringLiteral("equiID"), QStringLiteral("e")}})}});
    PgConnection db;
    db.open(backend.connection());
    const QStringList indexes = indexesOf(db);
    load(backend, build(GetParam().reportsOfTheDay), [&](PgConnection &inLoad, PgBulkDocuments &bulk, int) {
        EXPECT_TRUE(bulk.deferredIndexes().isEmpty());
        EXPECT_EQ(indexesOf(inLoad), indexes);
    });
    EXPECT_EQ(indexesOf(db), indexes);
    EXPECT_EQ(db.exec(QStringLiteral("SELECT count(*) FROM qv.doc_rows WHERE grp = 'logData'")).integer(0, 0),
              GetParam().reportsOfTheDay + 300 - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Load, PostgresBulkLoadKeepsIndexes,
    ::testing::Values(KeptCase{"IntoAStoreThatHeldADocument", true, int(PgBulkDocuments::kDeferredIndexRows) + 50},
                      KeptCase{"OfFewDocumentsOfAGroup", false, int(PgBulkDocuments::kDeferredIndexRows) - 1}),
    [](const ::testing::TestParamInfo<KeptCase> &info) { return std::string(info.param.name); });

} // namespace
