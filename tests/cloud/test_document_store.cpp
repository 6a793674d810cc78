// The embedded store's own document engine: its plans, its file's indexes and layouts of earlier
// versions. What every back end answers alike is in test_document_contract.cpp.

#include "cloud/store_fixture.h"
#include "cloud/document_queries.h"
#include "cloud/encoded_pages.h"
#include "support/other_process.h"

#include <qv/cloud/document_semantics.h>
#include <qv/cloud/embedded/auth_store.h>
#include <qv/cloud/embedded/document_store.h>
#include <qv/cloud/embedded/merged_body.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/store_indexes.h>
#include <qv/cloud/failure_reasons.h>
#include <qv/cloud/remote/protocol.h>
#include <qv/cloud/write_limits.h>
#include <qv/clock.h>
#include <qv/json.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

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

// A page or a query's answer in the service's wire form, written from the stored bytes where they
// allow it, is the page or answer read and decoded, byte for byte, whichever way its query is
// answered (in SQL whole, or refined once read) and whatever its rows hold (texts with U+0000,
// -0.0, points, a body of an earlier build with a name given twice).
TEST_F(DocumentStoreTest, PagesAndAnswersWrittenFromStoredBytesAreThoseRead)
{
    for (int i = 0; i < 14; ++i) {
        RecordMap r{{"lon", -46.0 - (i % 5) * 0.01}, {"lat", -23.0 - (i % 3) * 0.01}, {"DT", 1000 - i},
                    {"name", QStringLiteral("P\u00e1tio %1").arg(i)}, {"zero", -0.0}};
        if (i % 4 == 0)
            r.insert(QStringLiteral("nul"), QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        if (i % 3 == 0)
            r.insert(QStringLiteral("at"), qv::GeoPoint{-23.5, -46.5});
        put(kLog, QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')), r);
    }
    qvtest::await(m_store->run<qv::Unit>([](qv::cloud::embedded::StoreContext &ctx) {
        // The fields the indexes hold keep their values.
        ctx.db().exec(QStringLiteral("UPDATE doc_rows SET body = '{\"lon\":-46.0,\"lat\":-23.02,\"DT\":995,\"x\":1,\"x\":2}' "
                                     "WHERE id = 'r05'"));
        return qv::Unit{};
    }));
    const qv::cloud::DocumentQuery queries[] = {
        inBox(log(), -46.1, -45.9, -23.1, -22.9).query(),
        log().query(),
        log().where("DT", Op::GreaterOrEqual, 990).orderBy("name").query(),
    };
    for (const qv::cloud::DocumentQuery &query : queries) {
        const QStringList paged = qvtest::idsOfEncodedPages(*m_docs, query, 3);
        qvtest::expectEncodedAnswer(*m_docs, query);
        EXPECT_EQ(paged, ids(qvtest::await(m_docs->runQuery(query))));
        EXPECT_GE(paged.size(), 6);
    }
}

// A merge made on the stored bytes gives the body the decoding merge gives, byte for byte, when the
// stored body is as the store writes it; a body or a write it cannot vouch for is left to the
// decoding merge (no answer).
TEST(MergedBody, GivesTheDecodingMergesBodyOrNothing)
{
    using qv::cloud::documents::decodeBody;
    using qv::cloud::documents::encodeBody;
    using qv::cloud::documents::mergeFields;
    using qv::cloud::embedded::mergeStoredBody;
    const RecordMap record = qvtest::mergeSampleRecord();
    const QByteArray stored = encodeBody(record);
    const Value del = Value::fieldDelete();
    struct Case
    {
        const char *what;
        QByteArray stored;
        RecordMap incoming;
        bool answered;
    };
    const std::vector<Case> cases{
        {"a field replaced in its place", stored, {{"site", "Pátio 2"}}, true},
        {"two fields replaced, one of them by another kind", stored, {{"siteEvent", 31.0}, {"site", 7}}, true},
        {"a field added at the end", stored, {{"oper", "Britagem"}, {"operEvent", 40}}, true},
        {"fields removed, one absent", stored, {{"site", del}, {"siteEvent", del}, {"oper", del}}, true},
        {"removed and set together", stored, {{"site", del}, {"oper", "Lavra"}}, true},
        {"a point, a list and texts needing escapes", stored,
         {{"GL", qv::GeoPoint{-0.0, 1e-7}}, {"list", ValueList{1, 2.5, "q\"", Value()}}, {"t", QStringLiteral("\t\x01")}},
         true},
        {"a nested field replaced whole by a scalar", stored, {{"nested", "flat"}}, true},
        {"an empty body", "{}", {{"a", 1}}, true},
        {"everything removed", encodeBody(RecordMap{{"a", 1}}), {{"a", del}}, true},
        {"values of every kind written over and added", stored,
         {{"DT", std::numeric_limits<qint64>::min()}, {"TL", ""}, {"site", QStringLiteral("Pátio 😀")}, {"HM", -0.0},
          {"none", true}, {"quote", "a\"b"}, {"slash", "a\\b"},
          {"nul", QString(QChar(u'\0'))}, {"ctl", "\x1f"}, {"big", std::numeric_limits<qint64>::max()}},
         true},
        {"names alike but for one character", encodeBody(RecordMap{{"ab", 1}, {"ba", 2}, {"aab", 3}, {"abb", 4}, {"_", 5}}),
         {{"bb", 6}, {"aab", 7}, {"_", del}}, true},
        {"a member name given twice among others", R"({"a":1,"b":2,"c":3,"d":4,"e":5,"a":6})", {{"b", 1}}, false},
        {"a member named as a tag among others", R"({"a":1,"__x":2})", {{"b", 1}}, false},
        {"a map merges field by field", stored, {{"nested", RecordMap{{"a", 1}}}}, false},
        {"a tag's name", stored, {{"__geopoint__", ValueList{1.0, 2.0}}}, false},
        {"a name that needs an escape", stored, {{"a\"b", 1}}, false},
        {"a name beyond ASCII", stored, {{QStringLiteral("ção"), 1}}, false},
        {"white space", R"({ "a":1})", {{"b", 1}}, false},
        {"white space inside a value", R"({"a":[1, 2]})", {{"b", 1}}, false},
        {"an escaped member name", R"({"a\u0062":1})", {{"b", 1}}, false},
        {"a member name given twice", R"({"a":1,"a":2})", {{"b", 1}}, false},
        {"the only member a tag", R"({"__geopoint__":[1.0,2.0]})", {{"b", 1}}, false},
        {"a list", "[1,2]", {{"b", 1}}, false},
        {"cut short", R"({"a":1)", {{"b", 1}}, false},
        {"text after the object", R"({"a":1}x)", {{"b", 1}}, false},
        {"a number out of range", R"({"a":1e999})", {{"b", 1}}, false},
        {"a leading zero", R"({"a":01})", {{"b", 1}}, false},
        {"a bad literal", R"({"a":nul})", {{"b", 1}}, false},
        {"an escaped lone surrogate", R"({"a":"\ud800"})", {{"b", 1}}, false},
        {"a raw control character", "{\"a\":\"\x01\"}", {{"b", 1}}, false},
        {"an unknown escape", R"({"a":"\q"})", {{"b", 1}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QByteArray> merged = mergeStoredBody(c.stored, c.incoming);
        ASSERT_EQ(merged.has_value(), c.answered) << (merged ? merged->toStdString() : std::string());
        if (!merged)
            continue;
        const RecordMap expected = mergeFields(decodeBody(c.stored, "c", "d"), c.incoming);
        EXPECT_EQ(merged->toStdString(), encodeBody(expected).toStdString());
        EXPECT_EQ(decodeBody(*merged, "c", "d"), expected);
    }
}

// Through the store: merges into a body as the store wrote it, and into bodies of other shapes
// (an earlier build's spacing, a damaged body), read back as the decoding merge gives them.
TEST_F(DocumentStoreTest, MergesReadBackAsTheDecodingMergeGivesThem)
{
    const RecordMap record{{"TL", "TS0001"}, {"DT", 1714532400}, {"GL", qv::GeoPoint{-23.5, -46.6}}, {"site", "Pátio 1"},
                           {"siteEvent", 30}};
    struct Case
    {
        const char *what;
        QByteArray storedAs; // written raw over the row; empty keeps the store's own
        RecordMap incoming;
        std::optional<RecordMap> expected; // none: refused as data loss
    };
    const auto with = [&](const RecordMap &incoming) { return qv::cloud::documents::mergeFields(record, incoming); };
    const Value del = Value::fieldDelete();
    // siteEvent is an indexed field of the log: its index must find each record by what it holds.
    const std::vector<Case> cases{
        {"renamed, the indexed field as it was", {}, {{"site", "Pátio 2"}, {"siteEvent", 30}}, with({{"site", "Pátio 2"}})},
        {"the indexed field changed", {}, {{"site", "Pátio 2"}, {"siteEvent", 31}}, with({{"site", "Pátio 2"}, {"siteEvent", 31}})},
        {"the indexed field of another kind", {}, {{"siteEvent", 30.0}}, with({{"siteEvent", 30.0}})},
        {"the indexed field removed", {}, {{"site", del}, {"siteEvent", del}}, with({{"site", del}, {"siteEvent", del}})},
        {"tags added", {}, {{"oper", "Lavra"}, {"operEvent", 40}}, with({{"oper", "Lavra"}, {"operEvent", 40}})},
        {"spaced", R"({ "TL" : "TS0001", "DT":1714532400, "GL":{"__geopoint__":[-23.5,-46.6]}, "site":"Pátio 1", "siteEvent":30})",
         {{"site", "Pátio 2"}, {"siteEvent", 30}}, with({{"site", "Pátio 2"}})},
        {"damaged", R"({"TL":"TS0001","DT":)", {{"site", "Pátio 2"}}, std::nullopt},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QStringLiteral("r%1").arg(++n);
        put(kLog, id, record);
        if (!c.storedAs.isEmpty()) {
            qvtest::await(m_store->run<qv::Unit>([&](qv::cloud::embedded::StoreContext &ctx) {
                ctx.db().prepare(QStringLiteral("UPDATE doc_rows SET body = ?1 WHERE id = ?2")).bindUtf8(1, c.storedAs).bind(2, id).exec();
                return qv::Unit{};
            }));
        }
        const auto written = log().doc(id).set(c.incoming, true);
        if (!c.expected) {
            EXPECT_EQ(qvtest::awaitError(written).code, "data-loss");
            continue;
        }
        qvtest::await(written);
        EXPECT_EQ(qvtest::await(log().doc(id).get()).data, *c.expected);
        const Value &held = c.expected->value("siteEvent");
        for (const int event : {30, 31}) {
            const QStringList found = run(log().where("siteEvent", Op::Equal, event));
            EXPECT_EQ(found.contains(id), held.isNumber() && held.toDouble() == event) << event;
        }
    }
}

// A merge that changes indexed fields is made on the stored bytes as well, its keys made from the
// stored ones: a document small enough to pass the stored check unseen is not decoded for it, the
// row's body and keys are those of a twin written whole with the merged document, and the indexes
// find it by what it holds now. One larger than that is decoded and seen by the check.
TEST_F(DocumentStoreTest, MergesThatChangeIndexedFieldsAreMadeOnTheStoredBytes)
{
    using qv::cloud::documents::mergeFields;
    const RecordMap record{{"TL", "TS0001"}, {"DT", 1714532400}, {"lat", -23.5}, {"lon", -0.0}, {"site", "Pátio 1"},
                           {"siteEvent", 202}};
    const Value del = Value::fieldDelete();
    struct Case
    {
        const char *what;
        RecordMap incoming;
        qsizetype passesUpTo;
        int checksSeen;
    };
    const std::vector<Case> cases{
        {"an indexed field removed", {{"site", "Pátio 2"}, {"siteEvent", del}}, 1 << 20, 0},
        {"an indexed field changed", {{"siteEvent", 201}}, 1 << 20, 0},
        {"an indexed field added before the others", {{"engiEvent", "1"}}, 1 << 20, 0},
        {"one changed and one added, a plain field removed", {{"TL", "TS0002"}, {"operEvent", 301}, {"site", del}}, 1 << 20, 0},
        {"larger than passes unseen", {{"siteEvent", 201}}, 16, 1},
    };
    const auto row = [&](const QString &id) {
        return qvtest::await(m_store->run<std::pair<QByteArray, QByteArray>>([id](qv::cloud::embedded::StoreContext &ctx) {
            auto st = ctx.db().prepare(QStringLiteral("SELECT body, keys FROM doc_rows WHERE id = ?1"));
            st.bind(1, id);
            EXPECT_TRUE(st.step());
            std::pair<QByteArray, QByteArray> out{st.blobAt(0), st.blobAt(1)};
            st.reset();
            return out;
        }));
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QStringLiteral("m%1").arg(++n);
        const RecordMap merged = mergeFields(record, c.incoming);
        put(kLog, id, record);
        put(kLog, id + "-twin", merged);
        const int seen = qvtest::await(m_store->run<int>([&](qv::cloud::embedded::StoreContext &ctx) {
            int checks = 0;
            const qv::cloud::embedded::StoredDocumentCheck check{
                [&](const QString &, const RecordMap &data, qsizetype) {
                    EXPECT_EQ(data, merged);
                    ++checks;
                },
                c.passesUpTo};
            ctx.documents().commit({qv::cloud::BatchOperation{qv::cloud::BatchOperation::Kind::Set, kLog + "/" + id, c.incoming, true}},
                                   {}, check);
            return checks;
        }));
        EXPECT_EQ(seen, c.checksSeen);
        EXPECT_EQ(row(id), row(id + "-twin"));
        EXPECT_EQ(qvtest::await(log().doc(id).get()).data, merged);
        for (const auto &[field, value] : {std::pair{"siteEvent", Value(201)}, std::pair{"siteEvent", Value(202)},
                                           std::pair{"engiEvent", Value("1")}, std::pair{"operEvent", Value(301)},
                                           std::pair{"TL", Value("TS0002")}}) {
            const QStringList found = run(log().where(field, Op::Equal, value));
            EXPECT_EQ(found.contains(id), merged.value(field) == value) << field;
        }
    }
}

// Merges of one batch read back in order, as the decoding merge gives them, whichever path each
// takes (on the stored bytes, decoded for a body of another spacing, or a set of a new document);
// a batch refused after merges on the bytes leaves every row as it was; and a listener of a
// document hears a merge made on the bytes.
TEST_F(DocumentStoreTest, MergesOfABatchFollowEachOtherOrAreAllUndone)
{
    using qv::cloud::documents::mergeFields;
    const RecordMap record{{"TL", "TS0001"}, {"DT", 1714532400}, {"site", "Pátio 1"}, {"siteEvent", 30}};
    const auto storeRaw = [&](const QString &id, const QByteArray &body) {
        qvtest::await(m_store->run<qv::Unit>([&](qv::cloud::embedded::StoreContext &ctx) {
            ctx.db().prepare(QStringLiteral("UPDATE doc_rows SET body = ?1 WHERE id = ?2")).bindUtf8(1, body).bind(2, id).exec();
            return qv::Unit{};
        }));
    };
    put(kLog, "a", record);
    put(kLog, "spaced", record);
    storeRaw("spaced", R"({ "TL" : "TS0001", "DT":1714532400, "site":"Pátio 1", "siteEvent":30})");

    std::vector<RecordMap> heard;
    QObject listener;
    auto subscription = m_docs->listenDocument(kLog + "/a", &listener,
                                               [&](const qv::cloud::DocumentSnapshot &s) { heard.push_back(s.data); },
                                               [](const qv::Error &e) { ADD_FAILURE() << e.message.toStdString(); });
    ASSERT_TRUE(qvtest::waitUntil([&] { return !heard.empty(); }));

    const RecordMap first{{"site", "Pátio 2"}, {"siteEvent", 31}};
    const RecordMap second{{"oper", "Lavra"}, {"site", Value::fieldDelete()}};
    auto batch = m_docs->batch();
    batch.set(log().doc("a"), first);
    batch.set(log().doc("a"), second);
    batch.set(log().doc("spaced"), first);
    batch.set(log().doc("new"), {{"site", "Pátio 3"}, {"oper", Value::fieldDelete()}});
    qvtest::await(batch.commit());
    const RecordMap a = mergeFields(mergeFields(record, first), second);
    EXPECT_EQ(qvtest::await(log().doc("a").get()).data, a);
    EXPECT_EQ(qvtest::await(log().doc("spaced").get()).data, mergeFields(record, first));
    EXPECT_EQ(qvtest::await(log().doc("new").get()).data, (RecordMap{{"site", "Pátio 3"}}));
    EXPECT_EQ(run(log().where("siteEvent", Op::Equal, 31)), (QStringList{"a", "spaced"}));
    EXPECT_TRUE(run(log().where("siteEvent", Op::Equal, 30)).isEmpty());
    ASSERT_TRUE(qvtest::waitUntil([&] { return heard.back() == a; }));

    // The damaged body fails the batch after "a" was merged on its bytes: nothing of it stays.
    put(kLog, "damaged", record);
    storeRaw("damaged", R"({"TL":"TS0001","DT":)");
    auto refused = m_docs->batch();
    refused.set(log().doc("a"), {{"site", "Pátio 4"}});
    refused.set(log().doc("spaced"), {{"site", "Pátio 4"}});
    refused.set(log().doc("damaged"), {{"site", "Pátio 4"}});
    EXPECT_EQ(qvtest::awaitError(refused.commit()).code, "data-loss");
    EXPECT_EQ(qvtest::await(log().doc("a").get()).data, a);
    EXPECT_EQ(qvtest::await(log().doc("spaced").get()).data, mergeFields(record, first));
    subscription.cancel();
}

// A batch that goes from collection to collection (two of one group, one of a group it makes)
// writes each document where its path says, with the keys of its own group's indexes; an error
// names the document's path as the store reads it.
TEST_F(DocumentStoreTest, ABatchAcrossCollectionsWritesEachWhereItsPathSays)
{
    const QString otherLog = QStringLiteral("customerData/b2/logData");
    const QString fresh = QStringLiteral("customerData/b1/newGroupOfThisTest");
    const RecordMap record{{"TL", "TS0001"}, {"DT", 1714532400}, {"siteEvent", 30}};
    put(kLog, "a", record);
    put(otherLog, "a", record);
    auto batch = m_docs->batch();
    batch.set(log().doc("a"), {{"siteEvent", 31}}, true);
    batch.set(m_docs->collection(otherLog).doc("a"), {{"siteEvent", 32}}, true);
    batch.set(m_docs->collection(fresh).doc("a"), {{"siteEvent", 33}});
    batch.set(log().doc("b"), {{"siteEvent", 34}, {"DT", 1}});
    batch.set(m_docs->collection(otherLog).doc("b"), {{"siteEvent", 35}, {"DT", 2}});
    qvtest::await(batch.commit());
    const std::vector<std::tuple<QString, int, QStringList>> expected{
        {kLog, 31, {"a"}}, {kLog, 34, {"b"}}, {otherLog, 32, {"a"}}, {otherLog, 35, {"b"}}, {fresh, 33, {"a"}},
        {kLog, 32, {}},    {kLog, 35, {}},    {otherLog, 31, {}},    {otherLog, 34, {}},    {fresh, 31, {}}};
    for (const auto &[collection, event, found] : expected) {
        SCOPED_TRACE(qPrintable(collection + QLatin1Char(' ') + QString::number(event)));
        EXPECT_EQ(run(m_docs->collection(collection).where("siteEvent", Op::Equal, event)), found);
    }
    EXPECT_FALSE(qvtest::await(m_docs->collection(fresh).doc("b").get()).exists);

    using Kind = qv::cloud::BatchOperation::Kind;
    const qv::Error error = qvtest::awaitError(
        m_docs->commit({{Kind::Set, kLog + QStringLiteral("/c"), {{"siteEvent", 36}}, false},
                        {Kind::Set, QStringLiteral("/customerData//b1/logData/d/"), {{"", 1}}, false}}));
    EXPECT_EQ(error.code, "invalid-argument");
    EXPECT_TRUE(error.message.contains(QStringLiteral("Document customerData/b1/logData/d holds"))) << error.message.toStdString();
    EXPECT_FALSE(qvtest::await(log().doc("c").get()).exists);
}

// A listener of a document and one of a query hear a double turned to its negative zero: the two
// are equal as numbers, but a read tells them apart, and so must what a listener holds.
TEST_F(DocumentStoreTest, ListenersHearADoubleTurnedToItsNegativeZero)
{
    put(kLog, "a", {{"TL", "TS0001"}, {"SP", 0.0}});
    std::optional<Value> fromDocument, fromQuery;
    QObject listener;
    auto document = m_docs->listenDocument(
        kLog + "/a", &listener, [&](const qv::cloud::DocumentSnapshot &s) { fromDocument = s.data.value("SP"); },
        [](const qv::Error &e) { ADD_FAILURE() << e.message.toStdString(); });
    auto query = log().where("TL", Op::Equal, "TS0001").snapshots(
        &listener,
        [&](const qv::cloud::QuerySnapshot &s) {
            if (s.docs.size() == 1)
                fromQuery = s.docs.first().data.value("SP");
        },
        [](const qv::Error &e) { ADD_FAILURE() << e.message.toStdString(); });
    const auto holds = [](const std::optional<Value> &v, bool negative) {
        return v && v->isDouble() && v->toDouble() == 0.0 && std::signbit(v->toDouble()) == negative;
    };
    ASSERT_TRUE(qvtest::waitUntil([&] { return holds(fromDocument, false) && holds(fromQuery, false); }));

    put(kLog, "a", {{"TL", "TS0001"}, {"SP", -0.0}});
    const Value read = qvtest::await(log().doc("a").get()).data.value("SP");
    ASSERT_TRUE(holds(read, true)) << "the store keeps the negative zero";
    EXPECT_TRUE(qvtest::waitUntil([&] { return holds(fromDocument, true) && holds(fromQuery, true); }));
    document.cancel();
    query.cancel();
}

// A merge of tags finds its row once: one statement reads and writes it, against a read and a
// write of its own each; so does a signed-in user's, whose document is checked against the write
// limits as stored, when it is too small to fail them. One that could fail them (a key longer
// than a user may write, stored by the administrator) is still checked whole, and refused.
TEST_F(DocumentStoreTest, AMergeOfTagsFindsItsRowOnce)
{
    namespace limits = qv::cloud::limits;
    const QString uid = QStringLiteral("u1");
    qvtest::await(m_store->run<qv::Unit>([&](qv::cloud::embedded::StoreContext &ctx) {
        qv::cloud::embedded::authstore::UserRow row;
        row.uid = uid;
        row.email = QStringLiteral("u1@example.com");
        row.passwordHash = QStringLiteral("unused");
        row.createdMs = qv::Clock::nowMs();
        qv::cloud::embedded::authstore::insertUser(ctx.db(), row);
        return qv::Unit{};
    }));
    write(QStringLiteral("usr/") + uid, RecordMap{{"bid", "b1"}, {"type", 0}});
    const auto user = m_store->documentDatabase([uid] { return qv::cloud::embedded::Identity::user(uid, QString()); });
    const RecordMap record{{"TL", "TS0001"}, {"DT", 1714532400}, {"site", "Pátio 1"}, {"siteEvent", 30}};
    RecordMap withLongKey = record;
    withLongKey.insert(QString(limits::kMaxKeyBytes + 1, 'k'), 1);
    struct Case
    {
        const char *what;
        std::shared_ptr<qv::cloud::DocumentDatabase> writer;
        RecordMap stored;
        int statements; // on doc_rows, for 10 merges; 0: refused
    };
    const std::vector<Case> cases{
        {"the administrator", m_docs, record, 10},
        {"a signed-in user", user, record, 10},
        {"a signed-in user, a key too long stored", user, withLongKey, 0},
    };
    static std::atomic<int> rowStatements;
    const auto trace = [](unsigned, void *, void *stmt, void *) {
        const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(stmt));
        if (sql && std::strstr(sql, "doc_rows"))
            ++rowStatements;
        return 0;
    };
    const auto traced = [&](bool on) {
        qvtest::await(m_store->run<qv::Unit>([&](qv::cloud::embedded::StoreContext &ctx) {
            sqlite3_trace_v2(ctx.db().handle(), on ? SQLITE_TRACE_STMT : 0, on ? +trace : nullptr, nullptr);
            return qv::Unit{};
        }));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto fill = m_docs->batch();
        for (int i = 0; i < 10; ++i)
            fill.set(log().doc(QStringLiteral("r%1").arg(i)), c.stored, false);
        qvtest::await(fill.commit());
        const auto logOf = c.writer->collection(kLog);
        auto batch = c.writer->batch();
        for (int i = 0; i < 10; ++i)
            batch.set(logOf.doc(QStringLiteral("r%1").arg(i)), {{"site", "Pátio 2"}, {"siteEvent", 30}});
        rowStatements = 0;
        traced(true);
        const qv::VoidFuture written = batch.commit();
        if (c.statements == 0) {
            const qv::Error e = qvtest::awaitError(written);
            EXPECT_EQ(e.reason, qv::cloud::reasons::kTooLarge) << e.message.toStdString();
        } else {
            qvtest::await(written);
        }
        traced(false);
        RecordMap expected = c.stored;
        if (c.statements > 0) {
            EXPECT_EQ(rowStatements.load(), c.statements);
            expected.insert("site", "Pátio 2");
        }
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(qvtest::await(log().doc(QStringLiteral("r%1").arg(i)).get()).data, expected) << i;
    }
}

// The paths of a batch as each alone would be parsed: a path that repeats the one before's
// collection text is not parsed again, and its id is still checked.
TEST(BatchPaths, AreParsedAsEachAloneWouldBe)
{
    using qv::cloud::BatchOperation;
    using qv::cloud::documents::parseBatchPaths;
    using qv::cloud::documents::parseDocumentPath;
    struct Case
    {
        const char *what;
        QStringList paths;
        bool refused;
    };
    const std::vector<Case> cases{
        {"one collection", {"c/b1/logData/1", "c/b1/logData/2", "c/b1/logData/3"}, false},
        {"collections taking turns", {"c/b1/logData/1", "c/b2/logData/1", "c/b1/logData/2", "c/b1/other/2"}, false},
        {"empty segments", {"c//b1/logData/1", "c//b1/logData/2", "/c/b1/logData/3"}, false},
        {"a document under a document's collection", {"c/b1/logData/1", "c/b1/logData/1/sub/2"}, false},
        {"a bad id after a good one", {"c/b1/logData/1", "c/b1/logData/a.b"}, true},
        {"a trailing slash after a good one", {"c/b1/logData/1", "c/b1/logData/"}, true},
        {"a collection path after a document", {"c/b1/logData/1", "c/b1/logData/1/sub"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<BatchOperation> ops;
        for (const QString &path : c.paths) {
            BatchOperation op;
            op.path = path;
            ops << op;
        }
        QSet<QString> touched;
        if (c.refused) {
            EXPECT_THROW(parseBatchPaths(ops, touched), qv::Error);
            continue;
        }
        const auto paths = parseBatchPaths(ops, touched);
        ASSERT_EQ(paths.size(), c.paths.size());
        QSet<QString> expectedTouched;
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const auto alone = parseDocumentPath(c.paths.at(i));
            EXPECT_EQ(paths.at(i).collection, alone.collection) << c.paths.at(i).toStdString();
            EXPECT_EQ(paths.at(i).id, alone.id) << c.paths.at(i).toStdString();
            expectedTouched.insert(alone.collectionPath());
        }
        EXPECT_EQ(touched, expectedTouched);
    }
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
