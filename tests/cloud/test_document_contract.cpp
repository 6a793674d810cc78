// The document database's contract: every case runs against the embedded store, the PostgreSQL
// store and the store service's client (in front of each of them) alike (backend_fixture.h holds all each needs), so all answer
// queries, batches and live snapshots the same way.

#include "cloud/backend_fixture.h"
#include "cloud/document_queries.h"

#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/store_paths.h>
#include <qv/cloud/failure_reasons.h>
#include <qv/cloud/write_limits.h>
#include <qv/json.h>

#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

#include <cmath>
#include <limits>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;
using qv::cloud::FieldFilter;
using qv::cloud::QuerySnapshot;
using Op = qv::cloud::FieldFilter::Op;
using qvtest::Backend;

namespace {

using qvtest::inBox;
using qvtest::ids;
using qvtest::joined;
using qvtest::kLog;

QString json(const RecordMap &m)
{
    return QString::fromUtf8(qv::toJson(Value(m)));
}

class DocumentContract : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_backend = qvtest::openBackend(backend());
        m_docs = m_backend->documents();
        ASSERT_TRUE(m_docs);
    }
    void TearDown() override
    {
        m_docs.reset();
        m_backend.reset();
    }
    virtual Backend backend() const = 0;

    void put(const QString &collection, const QString &id, const RecordMap &data)
    {
        qvtest::await(m_docs->collection(collection).doc(id).set(data, false));
    }
    QStringList run(const qv::cloud::Query &q) { return ids(qvtest::await(q.get())); }
    qv::cloud::CollectionReference log() { return m_docs->collection(kLog); }

    QTemporaryDir m_dir;
    std::unique_ptr<qvtest::StoreBackend> m_backend;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_docs;
};

class Documents : public DocumentContract, public ::testing::WithParamInterface<Backend>
{
protected:
    Backend backend() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Backends, Documents, qvtest::kAllBackends,
                         [](const auto &info) { return qvtest::backendName(info.param); });

// A table of cases, each run against both back ends.
template<class Case>
class DocumentCases : public DocumentContract, public ::testing::WithParamInterface<std::tuple<Backend, Case>>
{
protected:
    Backend backend() const override { return std::get<0>(this->GetParam()); }
    const Case &tc() const { return std::get<1>(this->GetParam()); }
};

const auto caseName = [](const auto &info) {
    return qvtest::backendName(std::get<0>(info.param)) + "_" + std::string(std::get<1>(info.param).name);
};

// A write past the write limits, into the collection.
struct LimitCase
{
    const char *name;
    std::function<qv::VoidFuture(qv::cloud::DocumentDatabase &, const QString &collection)> write;
};

using WriteLimits = DocumentCases<LimitCase>;

// A signed-in user's write past a limit is refused with "invalid-argument" (reason too-large)
// before the store is asked anything, on either back end, and nothing of it is stored; the
// administrator's access stores the same write.
TEST_P(WriteLimits, BindSignedInUsersOnly)
{
    const QString collection = QStringLiteral("customerData/b1/limits");
    const qv::Error e = qvtest::awaitError(tc().write(*m_backend->userDocuments(), collection), 60000);
    EXPECT_EQ(e.code, QStringLiteral("invalid-argument")) << e.message.toStdString();
    EXPECT_EQ(e.reason, qv::cloud::reasons::kTooLarge) << e.message.toStdString();
    EXPECT_TRUE(qvtest::await(m_docs->collection(collection).get()).docs.isEmpty());

    qvtest::await(tc().write(*m_docs, collection), 120000);
    EXPECT_FALSE(qvtest::await(m_docs->collection(collection).get(), 60000).docs.isEmpty());
}

RecordMap fieldsOf(qsizetype count)
{
    RecordMap out;
    for (qsizetype i = 0; i < count; ++i)
        out.insert(QStringLiteral("f%1").arg(i), Value(i));
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteLimits,
    ::testing::Combine(
        qvtest::kBothBackends,
        ::testing::Values(
            LimitCase{"batch_of_one_write_too_many",
                      [](qv::cloud::DocumentDatabase &d, const QString &c) {
                          auto batch = d.batch();
                          for (qsizetype i = 0; i <= qv::cloud::limits::kMaxWritesPerCommit; ++i)
                              batch.set(d.doc(c + QStringLiteral("/d%1").arg(i)), {{"a", 1}});
                          return batch.commit();
                      }},
            LimitCase{"batch_of_eighteen_megabytes",
                      [](qv::cloud::DocumentDatabase &d, const QString &c) {
                          // Each document well within its own limit; together past the batch's.
                          auto batch = d.batch();
                          for (int i = 0; i < 18; ++i)
                              batch.set(d.doc(c + QStringLiteral("/d%1").arg(i)), {{"t", QString(1000000, 'x')}});
                          return batch.commit();
                      }},
            LimitCase{"document_of_one_field_too_many",
                      [](qv::cloud::DocumentDatabase &d, const QString &c) {
                          return d.doc(c + QStringLiteral("/d")).set(fieldsOf(qv::cloud::limits::kMaxDocumentFields + 1));
                      }},
            LimitCase{"merge_of_one_field_too_many",
                      [](qv::cloud::DocumentDatabase &d, const QString &c) {
                          return d.doc(c + QStringLiteral("/d")).set(fieldsOf(qv::cloud::limits::kMaxDocumentFields + 1), true);
                      }})),
    caseName);

// A cursor document "m" that holds only the ordering field.
qv::cloud::DocumentSnapshot cursorAt(const QString &field, const Value &v)
{
    return qv::cloud::DocumentSnapshot{"m", QStringLiteral("customerData/b1/other/m"), true, RecordMap{{field, v}}};
}

TEST_P(Documents, MissingFieldsExcludeTheDocument)
{
    put(kLog, "a", {{"DT", 10}, {"engiEvent", "1"}});
    put(kLog, "b", {{"engiEvent", "1"}}); // an exit record without DT
    put(kLog, "c", {{"DT", Value()}, {"engiEvent", Value()}});
    put(kLog, "d", {{"DT", 5}});

    EXPECT_EQ(run(log().where("DT", Op::GreaterOrEqual, 0)), (QStringList{"d", "a"}));
    // Ordering keeps a null value (it sorts first) but drops a missing one.
    EXPECT_EQ(run(log().orderBy("DT")), (QStringList{"c", "d", "a"}));
    EXPECT_EQ(run(log().orderBy("DT", true)), (QStringList{"a", "d", "c"}));
    // "!= null": present and not null.
    EXPECT_EQ(run(log().whereNotNull("engiEvent")), (QStringList{"a", "b"}));
    EXPECT_EQ(run(log().whereEqualTo("engiEvent", Value())), (QStringList{"c"}));
}

struct EqualityCase
{
    const char *name;
    Value value;
    QStringList expected;
};

class TypeStrictEquality : public DocumentCases<EqualityCase>
{
};

TEST_P(TypeStrictEquality, MatchesOnlyItsKind)
{
    put(kLog, "text", {{"f", "1"}});
    put(kLog, "int", {{"f", 1}});
    put(kLog, "double", {{"f", 1.0}});
    put(kLog, "bool", {{"f", true}});
    put(kLog, "list", {{"f", ValueList{1}}});
    put(kLog, "map", {{"f", RecordMap{{"x", 1}}}});
    put(kLog, "point", {{"f", qv::GeoPoint{1, 1}}});
    QStringList got = run(log().whereEqualTo("f", tc().value));
    got.sort();
    QStringList expected = tc().expected;
    expected.sort();
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TypeStrictEquality, ::testing::Combine(qvtest::kAllBackends, ::testing::Values(EqualityCase{"text", Value("1"), {"text"}}, EqualityCase{"int", Value(1), {"int", "double"}},
                      EqualityCase{"double", Value(1.0), {"int", "double"}}, EqualityCase{"bool", Value(true), {"bool"}},
                      EqualityCase{"list", Value(ValueList{1}), {"list"}},
                      EqualityCase{"map", Value(RecordMap{{"x", 1}}), {"map"}},
                      EqualityCase{"point", Value(qv::GeoPoint{1, 1}), {"point"}})),
    caseName);

TEST_P(Documents, RangesCompareNumbersAcrossKindsAndNeverText)
{
    put(kLog, "a", {{"n", 1}});
    put(kLog, "b", {{"n", 1.5}});
    put(kLog, "c", {{"n", 2}});
    put(kLog, "d", {{"n", "1.7"}});
    put(kLog, "e", {{"n", true}});
    EXPECT_EQ(run(log().where("n", Op::Greater, 1).where("n", Op::LessOrEqual, 2.0)), (QStringList{"b", "c"}));
    EXPECT_EQ(run(log().where("n", Op::Less, 1.5)), (QStringList{"a"}));
    EXPECT_EQ(run(log().where("n", Op::GreaterOrEqual, "")), (QStringList{"d"}));
    EXPECT_EQ(run(log().where(qv::cloud::kDocumentIdField, Op::Greater, "b")), (QStringList{"c", "d", "e"}));
}

TEST_P(Documents, SeveralRangeFieldsAndOrdering)
{
    put(kLog, "p1", {{"lat", -23.0}, {"lon", -46.0}, {"g", 2}});
    put(kLog, "p2", {{"lat", -22.0}, {"lon", -46.0}, {"g", 1}});
    put(kLog, "p3", {{"lat", -21.0}, {"lon", -47.0}, {"g", 1}});
    put(kLog, "p4", {{"lat", -10.0}, {"lon", -46.5}, {"g", 2}});
    put(kLog, "p5", {{"lat", -22.0}, {"lon", -46.0}, {"g", 2}});
    const auto box = log()
                         .where("lon", Op::GreaterOrEqual, -47.0)
                         .where("lon", Op::LessOrEqual, -46.0)
                         .where("lat", Op::GreaterOrEqual, -23.0)
                         .where("lat", Op::LessOrEqual, -20.0);
    EXPECT_EQ(run(box.orderBy("lon").orderBy("lat")), (QStringList{"p3", "p1", "p2", "p5"}));
    EXPECT_EQ(run(box.orderBy("lon", true).orderBy("lat", true)), (QStringList{"p5", "p2", "p1", "p3"}));
    // Ties by id, in the direction of the last ordering.
    EXPECT_EQ(run(log().orderBy("g")), (QStringList{"p2", "p3", "p1", "p4", "p5"}));
    EXPECT_EQ(run(log().orderBy("g", true)), (QStringList{"p5", "p4", "p1", "p3", "p2"}));
    EXPECT_EQ(run(log().orderBy("g").orderBy("lat", true)), (QStringList{"p3", "p2", "p4", "p5", "p1"}));
    EXPECT_EQ(run(log().orderBy("g").limit(2)), (QStringList{"p2", "p3"}));
    EXPECT_EQ(run(log().limit(0)), QStringList());
}

// Documents whose ordering field holds the same number, as a whole number or not, come in the order
// of their ids' bytes, read through a declared index or from the body alike, and the index gives
// the order without a sort of the rows.

TEST_P(Documents, TiesOfAnOrderingFieldComeInIdOrder)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // after U+FF21 in bytes, before it in UTF-16
    const QString wideA = QString::fromUtf8("\xEF\xBC\xA1");
    const QString eAcute = QString::fromUtf8("\xC3\xA9");
    const QList<std::pair<QString, Value>> docs{{"b", Value(10)},  {"a", Value(10.0)}, {smile, Value(10)},
                                                 {wideA, Value(10.0)}, {eAcute, Value(9)}, {"c", Value(11)}};
    const QString kPlain = QStringLiteral("customerData/b1/plainNotes");
    for (const QString &collection : {kLog, kPlain}) {
        SCOPED_TRACE(collection.toStdString());
        for (const auto &[id, dt] : docs)
            put(collection, id, {{"DT", dt}, {"TL", "TS1"}});
        const auto inPeriod = m_docs->collection(collection).where("DT", Op::GreaterOrEqual, 0).where("DT", Op::LessOrEqual, 100);
        EXPECT_EQ(run(inPeriod.orderBy("DT")), (QStringList{eAcute, "a", "b", wideA, smile, "c"}));
        EXPECT_EQ(run(inPeriod.orderBy("DT", true)), (QStringList{"c", smile, wideA, "b", "a", eAcute}));
        EXPECT_EQ(run(inPeriod), (QStringList{eAcute, "a", "b", wideA, smile, "c"}));
        const auto byModule = m_docs->collection(collection).whereEqualTo("TL", "TS1").where("DT", Op::GreaterOrEqual, 10).where("DT", Op::LessOrEqual, 10);
        EXPECT_EQ(run(byModule), (QStringList{"a", "b", wideA, smile}));
        // The id alone orders the rows a field's filter finds.
        const auto ofModule = m_docs->collection(collection).whereEqualTo("TL", "TS1");
        EXPECT_EQ(run(ofModule), (QStringList{"a", "b", "c", eAcute, wideA, smile}));
        EXPECT_EQ(run(ofModule.orderBy(qv::cloud::kDocumentIdField, true)), (QStringList{smile, wideA, eAcute, "c", "b", "a"}));
        // A cursor inside a run of ties.
        const QuerySnapshot all = qvtest::await(inPeriod.orderBy("DT").get());
        ASSERT_EQ(all.docs.size(), 6);
        EXPECT_EQ(run(inPeriod.orderBy("DT").startAfterDocument(all.docs.at(2))), (QStringList{wideA, smile, "c"}));
        EXPECT_EQ(run(inPeriod.orderBy("DT").limit(3)), (QStringList{eAcute, "a", "b"}));
    }
    const QStringList steps = m_backend->explain(log().where("DT", Op::GreaterOrEqual, 0).where("DT", Op::LessOrEqual, 100).orderBy("DT").query());
    EXPECT_TRUE(m_backend->usesDeclaredIndex(steps)) << steps.join('\n').toStdString();
    EXPECT_FALSE(m_backend->sortsRows(steps)) << steps.join('\n').toStdString();
}


struct SqliteOrderCase
{
    const char *name;
    Value first, second;
};

class SqliteOrder : public DocumentCases<SqliteOrderCase>
{
protected:
    // SQLite's own answer for the same values: ids "9" and "e" holding `nine` and `e`.
    QStringList sqlite(const Value &nine, const Value &e, const QString &tail, const Value &bound = Value())
    {
        if (!m_reference.isOpen()) {
            m_reference.open(m_dir.filePath(QStringLiteral("reference.sqlite")));
            m_reference.exec(QStringLiteral("CREATE TABLE t(id TEXT, v)")); // no affinity: 5 stays apart from 5.0
        }
        m_reference.exec(QStringLiteral("DELETE FROM t"));
        for (const auto &[id, v] : {std::pair<QString, Value>{"9", nine}, {"e", e}})
            m_reference.prepare(QStringLiteral("INSERT INTO t(id, v) VALUES (?1, ?2)")).bind(1, id).bindScalar(2, v).exec();
        auto st = m_reference.prepare(QStringLiteral("SELECT id FROM t ") + tail);
        if (tail.contains(QLatin1Char('?')))
            st.bindScalar(1, bound);
        QStringList out;
        while (st.step())
            out << st.textAt(0);
        st.reset();
        return out;
    }

    qv::cloud::embedded::SqliteDb m_reference;
};

// Ties of an ordering field are runs of values SQLite finds equal, and what the store orders or
// filters itself agrees with SQLite: an integer and a double compare exactly (2^53 + 1 is above
// 2^53 as a double, 2^63 - 1 below 2^63), texts by their UTF-8 bytes (U+0000 included), and a NaN
// bound is a NULL.
// Each pair is tried both ways round, through a declared index, through the body, and in the pass
// that filters and sorts after reading (a field that SQL cannot name, an order no filter pins).
TEST_P(SqliteOrder, OrderAndFiltersAgreeWithSqlite)
{
    const Value a = tc().first, b = tc().second;
    const bool texts = a.isString();
    const Value lowest = texts ? Value("") : Value(-std::numeric_limits<double>::max());
    const QList<std::pair<Op, const char *>> ops{{Op::Equal, "="},         {Op::NotEqual, "!="},
                                                 {Op::Less, "<"},          {Op::LessOrEqual, "<="},
                                                 {Op::Greater, ">"},       {Op::GreaterOrEqual, ">="}};
    for (const auto &[nine, e] : {std::pair{a, b}, std::pair{b, a}}) {
        const QStringList ascendingIds = sqlite(nine, e, QStringLiteral("ORDER BY v, id"));
        const QStringList descendingIds = sqlite(nine, e, QStringLiteral("ORDER BY v DESC, id DESC"));
        const std::string ascending = joined(ascendingIds);
        const std::string descending = joined(descendingIds);
        for (const char *group : {"logData", "plainNotes"}) {
            // Each round writes both documents anew.
            const QString collection = QStringLiteral("customerData/b1/%1").arg(QLatin1String(group));
            SCOPED_TRACE((collection + QStringLiteral(": 9 = ") + nine.displayText() + QStringLiteral(", e = ")
                          + e.displayText())
                             .toStdString());
            put(collection, "9", {{"DT", nine}, {"D-T", nine}});
            put(collection, "e", {{"DT", e}, {"D-T", e}});
            const auto docs = m_docs->collection(collection);
            EXPECT_EQ(joined(run(docs.orderBy("DT"))), ascending);
            EXPECT_EQ(joined(run(docs.orderBy("DT", true))), descending);
            EXPECT_EQ(joined(run(docs.orderBy("D-T"))), ascending);
            // Ordered by the field its filter pins: whole, cut by a limit, and continued after a cursor.
            for (const char *field : {"DT", "D-T"}) {
                const auto pinned = docs.where(field, Op::GreaterOrEqual, lowest);
                for (const auto &[descendingOrder, expected] :
                     {std::pair{false, ascendingIds}, std::pair{true, descendingIds}}) {
                    const auto ordered = pinned.orderBy(field, descendingOrder);
                    EXPECT_EQ(joined(run(ordered)), joined(expected)) << field;
                    EXPECT_EQ(joined(run(ordered.limit(1))), joined(expected.mid(0, 1))) << field;
                    const auto firstDoc = qvtest::await(docs.doc(expected.first()).get());
                    EXPECT_EQ(joined(run(ordered.startAfterDocument(firstDoc))), joined(expected.mid(1))) << field;
                }
            }
            for (const Value &bound : {a, b, Value(std::nan(""))}) {
                for (const auto &[op, sql] : ops) {
                    const std::string expected =
                        joined(sqlite(nine, e, QStringLiteral("WHERE v %1 ?1 ORDER BY id").arg(QLatin1String(sql)), bound));
                    for (const char *field : {"DT", "D-T"}) {
                        QStringList got = run(docs.where(field, op, bound));
                        got.sort();
                        EXPECT_EQ(joined(got), expected) << field << ' ' << sql << ' ' << bound.displayText().toStdString();
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SqliteOrder, ::testing::Combine(qvtest::kAllBackends, ::testing::Values(SqliteOrderCase{"beyond_2_to_53", Value(qint64(9007199254740993LL)), Value(9007199254740992.0)},
                      SqliteOrderCase{"at_the_end_of_64_bits", Value(std::numeric_limits<qint64>::max()),
                                      Value(9223372036854775808.0)},
                      SqliteOrderCase{"whole_number", Value(5), Value(5.0)},
                      SqliteOrderCase{"negative_zero", Value(-0.0), Value(0)},
                      SqliteOrderCase{"texts_beyond_the_first_plane", Value(QString::fromUtf8("\xF0\x9F\x98\x80")),
                                      Value(QString::fromUtf8("\xEF\xBC\xA1"))},
                      // U+0000 is a character like any other: a text holding one neither ends there nor
                      // equals what comes before it.
                      SqliteOrderCase{"text_going_on_after_u0000", Value("a"), Value(QString::fromUtf8("a\0b", 3))},
                      SqliteOrderCase{"u0000_alone", Value(QString::fromUtf8("\0", 1)), Value("")},
                      SqliteOrderCase{"texts_differing_after_u0000", Value(QString::fromUtf8("a\0b", 3)),
                                      Value(QString::fromUtf8("a\0c", 3))},
                      SqliteOrderCase{"u0000_against_u0001", Value(QString::fromUtf8("\0z", 2)),
                                      Value(QString::fromUtf8("\x01", 1))})),
    caseName);

struct KindOrderCase
{
    const char *name;
    std::function<qv::cloud::Query(const qv::cloud::Query &all, const QString &field)> build;
    QStringList expected; // in the store's order: null < boolean < number < text
};

class KindOrder : public DocumentCases<KindOrderCase>
{
};

// Ranges over booleans keep both booleans where the order says so and no number (SQLite gives true
// and false as 1 and 0); a cursor of another kind than the filters let through compares by the order
// of kinds. Each through a declared field, a field of the body and a field only the pass after
// reading sees.
TEST_P(KindOrder, FollowsTheOrderOfKinds)
{
    const QList<std::pair<const char *, Value>> values{{"a", Value(0)},    {"b", Value(5)},   {"c", Value(true)},
                                                       {"f", Value(false)}, {"t", Value(true)}, {"s", Value("x")},
                                                       {"u", Value()}};
    for (const auto &[collection, field] : {std::pair{kLog, QStringLiteral("DT")},
                                            std::pair{QStringLiteral("customerData/b1/plainNotes"), QStringLiteral("DT")},
                                            std::pair{kLog, QStringLiteral("D-T")}}) {
        SCOPED_TRACE((collection + QLatin1Char(' ') + field).toStdString());
        for (const auto &[id, v] : values)
            put(collection, id, {{field, v}});
        EXPECT_EQ(run(tc().build(m_docs->collection(collection), field)), tc().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KindOrder, ::testing::Combine(qvtest::kAllBackends, ::testing::Values(
        KindOrderCase{"below_true", [](auto q, auto f) { return q.where(f, Op::Less, true); }, {"f"}},
        KindOrderCase{"up_to_true", [](auto q, auto f) { return q.where(f, Op::LessOrEqual, true); }, {"f", "c", "t"}},
        KindOrderCase{"above_false", [](auto q, auto f) { return q.where(f, Op::Greater, false); }, {"c", "t"}},
        KindOrderCase{"from_false", [](auto q, auto f) { return q.where(f, Op::GreaterOrEqual, false); }, {"f", "c", "t"}},
        KindOrderCase{"numbers_between", [](auto q, auto f) { return q.where(f, Op::GreaterOrEqual, 0).where(f, Op::LessOrEqual, 5); },
                      {"a", "b"}},
        KindOrderCase{"from_false_below_true",
                      [](auto q, auto f) { return q.where(f, Op::GreaterOrEqual, false).where(f, Op::Less, true); }, {"f"}},
        KindOrderCase{"from_a_number_up_to_a_text",
                      [](auto q, auto f) { return q.where(f, Op::GreaterOrEqual, 0).where(f, Op::LessOrEqual, "x"); }, {}},
        KindOrderCase{"above_a_number_twice",
                      [](auto q, auto f) { return q.where(f, Op::Greater, 0).where(f, Op::GreaterOrEqual, 5); }, {"b"}},
        KindOrderCase{"booleans_after_false",
                      [](auto q, auto f) {
                          return q.where(f, Op::GreaterOrEqual, false).orderBy(f).startAfterDocument(cursorAt(f, false));
                      },
                      {"c", "t"}},
        KindOrderCase{"numbers_after_a_boolean",
                      [](auto q, auto f) {
                          return q.where(f, Op::GreaterOrEqual, 0).orderBy(f).startAfterDocument(cursorAt(f, true));
                      },
                      {"a", "b"}},
        KindOrderCase{"numbers_after_a_boolean_descending",
                      [](auto q, auto f) {
                          return q.where(f, Op::GreaterOrEqual, 0).orderBy(f, true).startAfterDocument(cursorAt(f, true));
                      },
                      {}},
        KindOrderCase{"booleans_after_a_number",
                      [](auto q, auto f) { return q.whereEqualTo(f, true).orderBy(f).startAfterDocument(cursorAt(f, 0)); },
                      {}},
        KindOrderCase{"booleans_after_a_number_descending",
                      [](auto q, auto f) {
                          return q.whereEqualTo(f, true).orderBy(f, true).startAfterDocument(cursorAt(f, 0));
                      },
                      {"t", "c"}})),
    caseName);

// A reading in id order, page after page, as the fence scans read a fence's former exits: each page
// walks the ids from its cursor, rather than finding and sorting every match again.
TEST_P(Documents, PagesInIdOrderFollowTheIds)
{
    auto batch = m_docs->batch();
    for (int i = 0; i < 60; ++i) {
        RecordMap record{{"DT", 1700000000 + i}, {"TL", "TS1"}};
        if (i % 3 == 0)
            record.insert("siteEvent", 202);
        if (i % 2 == 0)
            record.insert("site", "Obra");
        batch.set(log().doc(QStringLiteral("%1_TS1").arg(1700000000 + i)), record, false);
    }
    qvtest::await(batch.commit());
    const auto exits = log().whereEqualTo("site", "Obra").whereEqualTo("siteEvent", 202)
                           .where(qv::cloud::kDocumentIdField, Op::GreaterOrEqual, "1700000010")
                           .orderBy(qv::cloud::kDocumentIdField);
    const QStringList whole = run(exits);
    ASSERT_EQ(whole.size(), 8); // i = 12, 18, ..., 54
    QStringList paged;
    std::optional<qv::cloud::DocumentSnapshot> last;
    while (true) {
        auto page = exits.limit(3);
        if (last)
            page = page.startAfterDocument(*last);
        const QuerySnapshot got = qvtest::await(page.get());
        for (const auto &d : got.docs)
            paged << d.id;
        if (got.docs.size() < 3)
            break;
        last = got.docs.last();
    }
    EXPECT_EQ(paged, whole);
    const QStringList steps = m_backend->explain(exits.limit(3).startAfterDocument(*last).query());
    EXPECT_FALSE(m_backend->sortsRows(steps)) << steps.join('\n').toStdString();
}

TEST_P(Documents, StartAfterPagesTwentyOneDocumentsAsTwentyAndOne)
{
    auto batch = m_docs->batch();
    for (int i = 0; i < 21; ++i) {
        const double lon = -46.0 - (i % 7) * 0.01;
        const double lat = -23.0 + (i % 3) * 0.01;
        batch.set(log().doc(QStringLiteral("%1_TS%2").arg(1700000000 + i).arg(i % 4)),
                  {{"lon", lon}, {"lat", lat}, {"TL", QStringLiteral("TS%1").arg(i % 4)}, {"DT", 1700000000 + i}}, false);
    }
    // Outside the box or before the start second: never read.
    batch.set(log().doc("1700000005_XX"), {{"lon", 10.0}, {"lat", -23.0}}, false);
    batch.set(log().doc("1699999999_TS9"), {{"lon", -46.0}, {"lat", -23.0}}, false);
    qvtest::await(batch.commit());

    const auto scan = inBox(log().where(qv::cloud::kDocumentIdField, Op::GreaterOrEqual, "1700000000_TS0"), -47.0,
                            -45.0, -24.0, -22.0);
    const QuerySnapshot first = qvtest::await(scan.get());
    ASSERT_EQ(first.docs.size(), 20);
    const QuerySnapshot second = qvtest::await(scan.startAfterDocument(first.docs.last()).get());
    ASSERT_EQ(second.docs.size(), 1);
    QStringList all = ids(first) + ids(second);
    EXPECT_EQ(QSet<QString>(all.cbegin(), all.cend()).size(), 21);
    EXPECT_FALSE(all.contains("1699999999_TS9"));

    // The same pages when the whole result is sorted at once.
    const QStringList whole = ids(qvtest::await(scan.limit(100).get()));
    EXPECT_EQ(all, whole);
    EXPECT_TRUE(qvtest::await(scan.startAfterDocument(second.docs.last()).get()).docs.isEmpty());
}


// A paged reading gives the pages a caller's own loop gives: each page a query of its own after the
// last document of the page before, until a short page; the service reads pages ahead of those its
// client has taken, so the readings of many pages pass what it reads ahead.
struct PagedCase
{
    const char *name;
    int documents;
    // Failing readings: the place, in the reading's order, of the document whose stored body cannot
    // be read.
    int damaged = -1;
};

class PagedReading : public DocumentCases<PagedCase>
{
protected:
    static constexpr int kPage = 20;

    qv::cloud::Query scan() { return inBox(log(), -47.0, -45.0, -24.0, -22.0); }

    void fill(int count)
    {
        // Batches within the write limits of a signed-in user, as the service's client is.
        constexpr int kPerBatch = 250;
        for (int first = 0; first < count || first == 0; first += kPerBatch) {
            auto batch = m_docs->batch();
            for (int i = first; i < std::min(count, first + kPerBatch); ++i) {
                // Ties of longitude among the documents, so that the pages also follow the latitude and the id.
                batch.set(log().doc(QStringLiteral("%1_TS%2").arg(1700000000 + i).arg(i % 4)),
                          {{"lon", -46.5 + (i % 9) * 0.01}, {"lat", -23.0 + (i % 5) * 0.01}, {"DT", 1700000000 + i}},
                          false);
            }
            // Outside the box: never read.
            if (first == 0)
                batch.set(log().doc("1700000005_XX"), {{"lon", 10.0}, {"lat", -23.0}}, false);
            qvtest::await(batch.commit());
        }
    }

    // The caller's own loop, page by page.
    QList<QStringList> ownLoop()
    {
        QList<QStringList> pages;
        std::optional<qv::cloud::DocumentSnapshot> last;
        while (true) {
            qv::cloud::Query q = scan().limit(kPage);
            if (last)
                q = q.startAfterDocument(*last);
            const QuerySnapshot page = qvtest::await(q.get());
            pages << ids(page);
            if (page.docs.size() < kPage)
                return pages;
            last = page.docs.last();
        }
    }

    QList<QStringList> paged(const std::function<void(int page)> &between = {})
    {
        auto pages = std::make_shared<QList<QStringList>>();
        QMutex mutex;
        const qsizetype read = qvtest::await(scan().readPages(kPage, [&, pages](const QuerySnapshot &page) {
            QMutexLocker lock(&mutex);
            pages->append(ids(page));
            if (between)
                between(int(pages->size()));
        }));
        qsizetype total = 0;
        for (const QStringList &p : std::as_const(*pages))
            total += p.size();
        EXPECT_EQ(read, total);
        return *pages;
    }
};

TEST_P(PagedReading, GivesTheCallersOwnPages)
{
    fill(tc().documents);
    const QList<QStringList> expected = ownLoop();
    EXPECT_EQ(expected.size(), tc().documents / kPage + 1);
    EXPECT_EQ(paged(), expected);
}

// A document written while the pages are read: after the pages read so far, it comes in a later
// page where the reading has not passed it yet; before them, never.
TEST_P(PagedReading, AWriteBetweenPagesShowsInTheLaterOnesOnly)
{
    fill(tc().documents);
    const QList<QStringList> without = ownLoop();
    QList<qv::VoidFuture> writes;
    QMutex mutex;
    const QList<QStringList> pages = paged([&](int page) {
        if (page != 1)
            return;
        QMutexLocker lock(&mutex);
        writes << log().doc("1799999999_LAST").set({{"lon", -45.5}, {"lat", -23.0}}, false)
               << log().doc("1799999999_WEST").set({{"lon", -46.9}, {"lat", -23.0}}, false);
    });
    for (const qv::VoidFuture &w : writes)
        qvtest::await(w);
    QStringList all;
    for (const QStringList &p : pages)
        all += p;
    EXPECT_FALSE(all.contains("1799999999_WEST"));
    // Where the store reads the pages next to its data, the reading may have passed the end before
    // the write came; otherwise the new document is the last one read.
    if (all.contains("1799999999_LAST")) {
        EXPECT_EQ(all.last(), "1799999999_LAST");
        EXPECT_EQ(all.size(), tc().documents + 1);
    } else {
        EXPECT_EQ(pages, without);
    }
    // Read by this process's own loop, the page after the first comes after the write (an empty first
    // page is the last).
    if ((backend() == Backend::Embedded || backend() == Backend::Postgres) && tc().documents >= kPage) {
        EXPECT_TRUE(all.contains("1799999999_LAST"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PagedReading,
                         ::testing::Combine(qvtest::kAllBackends,
                                            ::testing::Values(PagedCase{"none", 0}, PagedCase{"seven", 7}, PagedCase{"twenty", 20},
                                                              PagedCase{"forty", 40}, PagedCase{"forty_five", 45},
                                                              PagedCase{"five_hundred_five", 505})),
                         caseName);

class FailingPagedReading : public PagedReading
{
};

// A page whose document cannot be read ends the reading with that failure, after every page before
// it, in order; no page after it is given.
TEST_P(FailingPagedReading, EndsWithTheFailureAfterThePagesBeforeIt)
{
    fill(tc().documents);
    const QList<QStringList> healthy = ownLoop();
    QStringList order;
    for (const QStringList &page : healthy)
        order += page;
    ASSERT_LT(tc().damaged, order.size());
    m_backend->damageBody(kLog, order.at(tc().damaged));

    QList<QStringList> pages;
    QMutex mutex;
    const qv::Error failure = qvtest::awaitError(scan().readPages(kPage, [&](const QuerySnapshot &page) {
        QMutexLocker lock(&mutex);
        pages.append(ids(page));
    }));
    EXPECT_EQ(failure.code, QStringLiteral("data-loss")) << failure.message.toStdString();
    QMutexLocker lock(&mutex);
    EXPECT_EQ(pages, healthy.mid(0, tc().damaged / kPage));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingPagedReading,
                         ::testing::Combine(qvtest::kAllBackends,
                                            ::testing::Values(PagedCase{"in_the_first_page", 45, 3},
                                                              PagedCase{"after_many_pages", 505, 301},
                                                              PagedCase{"in_the_short_last_page", 505, 502})),
                         caseName);

// Many documents read together come in the order asked for, one not there as not existing, and a
// path no store takes fails the read.
TEST_P(Documents, GetDocumentsGivesEachInTheOrderAsked)
{
    put(kLog, "a", {{"v", 1}});
    put(kLog, "c", {{"v", 3}});
    put("customerData/b1/boundedFence", "f", {{"name", "Obra"}});
    const QList<qv::cloud::DocumentSnapshot> docs = qvtest::await(
        m_docs->getDocuments({kLog + "/c", kLog + "/b", "customerData/b1/boundedFence/f", kLog + "/a"}));
    ASSERT_EQ(docs.size(), 4);
    EXPECT_EQ(docs.at(0).id, "c");
    EXPECT_EQ(docs.at(0).data.value("v").toInt(), 3);
    EXPECT_EQ(docs.at(1).id, "b");
    EXPECT_FALSE(docs.at(1).exists);
    EXPECT_EQ(docs.at(2).data.value("name"), Value("Obra"));
    EXPECT_EQ(docs.at(3).path, kLog + "/a");
    EXPECT_TRUE(qvtest::await(m_docs->getDocuments({})).isEmpty());
    EXPECT_FALSE(qvtest::awaitError(m_docs->getDocuments({kLog + "/a", kLog})).message.isEmpty());
}

// Batches committed in order: a refused one in the middle fails the result, the ones before it stay
// written, and none after it is written. The service's client sends a long chain in several
// requests: the refused batch lies in the first of them, or in a later one with more after it.
TEST_P(Documents, CommitsInOrderStopAtTheFirstRefused)
{
    using Kind = qv::cloud::BatchOperation::Kind;
    struct Case
    {
        int batches;
        int refused;
        int writesPerBatch;
    };
    for (const Case &c : {Case{6, 2, 50}, Case{65, 25, 2}}) {
        SCOPED_TRACE(c.batches);
        const QString prefix = QStringLiteral("r%1_").arg(c.batches);
        const QString kept = prefix + QStringLiteral("kept");
        put(kLog, kept, {{"v", 0}});
        QList<QList<qv::cloud::BatchOperation>> batches;
        for (int b = 0; b < c.batches; ++b) {
            QList<qv::cloud::BatchOperation> ops;
            for (int i = 0; i < c.writesPerBatch; ++i)
                ops.append({Kind::Set, kLog + QStringLiteral("/%1b%2_%3").arg(prefix).arg(b).arg(i), {{"b", b}}, true});
            // Each batch also moves the same document on, so that the order of the batches shows.
            ops.append({Kind::Set, kLog + "/" + kept, {{"v", b + 1}}, true});
            batches << ops;
        }
        // That one holds a document id no store takes.
        batches[c.refused].insert(c.writesPerBatch / 2, {Kind::Set, kLog + "/a.b", {{"v", 1}}, true});
        QList<qsizetype> heard;
        QMutex mutex;
        const qv::Error e = qvtest::awaitError(m_docs->commitInOrder(batches, [&](qsizetype committed) {
            QMutexLocker lock(&mutex);
            heard << committed;
        }));
        EXPECT_EQ(e.code, "invalid-argument") << e.message.toStdString();
        QStringList expected{kept};
        for (int b = 0; b < c.refused; ++b)
            for (int i = 0; i < c.writesPerBatch; ++i)
                expected << QStringLiteral("%1b%2_%3").arg(prefix).arg(b).arg(i);
        expected.sort();
        QStringList stored = run(log()).filter(QRegularExpression(QStringLiteral("^") + prefix));
        stored.sort();
        EXPECT_EQ(stored, expected);
        EXPECT_EQ(qvtest::await(log().doc(kept).get()).data.value("v").toInt(), c.refused);
        QMutexLocker lock(&mutex);
        ASSERT_FALSE(heard.isEmpty());
        EXPECT_EQ(heard.last(), c.refused);
        EXPECT_TRUE(std::is_sorted(heard.cbegin(), heard.cend()));
    }
}

// Without a refusal every batch lands, in order, and the last count heard is all of them.
TEST_P(Documents, CommitsInOrderWriteEveryBatchInOrder)
{
    using Kind = qv::cloud::BatchOperation::Kind;
    QList<QList<qv::cloud::BatchOperation>> batches;
    for (int b = 0; b < 45; ++b)
        batches << QList<qv::cloud::BatchOperation>{{Kind::Set, kLog + "/last", {{"b", b}}, true},
                                                    {Kind::Set, kLog + QStringLiteral("/n%1").arg(b), {{"b", b}}, false}};
    std::atomic<qsizetype> heard{0};
    qvtest::await(m_docs->commitInOrder(batches, [&](qsizetype committed) { heard = committed; }));
    EXPECT_EQ(heard.load(), 45);
    EXPECT_EQ(qvtest::await(log().doc("last").get()).data.value("b").toInt(), 44);
    EXPECT_EQ(run(log()).size(), 46);
    qvtest::await(m_docs->commitInOrder({}, {}));
}

TEST_P(Documents, MergeIsDeepWithTheDeleteMarker)
{
    auto doc = m_docs->doc(QStringLiteral("customerData/b1/maintLast/eq1"));
    // Created when absent, markers of absent fields are no-ops.
    qvtest::await(doc.set({{"a", 1}, {"gone", Value::fieldDelete()}, {"m", RecordMap{{"x", 1}, {"y", 2}}},
                           {"l", ValueList{1, 2, 3}}}));
    qvtest::await(doc.set({{"b", "t"},
                           {"m", RecordMap{{"y", Value::fieldDelete()}, {"z", RecordMap{{"q", true}}}}},
                           {"l", ValueList{9}},
                           {"a", Value::fieldDelete()}}));
    const auto snap = qvtest::await(doc.get());
    EXPECT_TRUE(snap.exists);
    EXPECT_EQ(snap.id, QStringLiteral("eq1"));
    EXPECT_EQ(json(snap.data), QStringLiteral(R"({"m":{"x":1,"z":{"q":true}},"l":[9],"b":"t"})"));

    // Without merge the document is replaced; a marker there is refused.
    qvtest::await(doc.set({{"only", 1}}, false));
    EXPECT_EQ(json(qvtest::await(doc.get()).data), QStringLiteral(R"({"only":1})"));
    EXPECT_EQ(qvtest::awaitError(doc.set({{"x", Value::fieldDelete()}}, false)).code, "invalid-argument");

    qvtest::await(doc.remove());
    EXPECT_FALSE(qvtest::await(doc.get()).exists);
}

struct BadOperation
{
    const char *name;
    qv::cloud::BatchOperation op;
};

class AtomicBatch : public DocumentCases<BadOperation>
{
};

TEST_P(AtomicBatch, FailingOperationWritesNothing)
{
    put(kLog, "keep", {{"v", 1}});
    QList<qv::cloud::BatchOperation> ops{
        {qv::cloud::BatchOperation::Kind::Set, kLog + "/keep", {{"v", 2}}, true},
        {qv::cloud::BatchOperation::Kind::Set, kLog + "/new", {{"v", 3}}, true},
        {qv::cloud::BatchOperation::Kind::Delete, kLog + "/keep", {}, false},
        tc().op,
    };
    const qv::Error e = qvtest::awaitError(m_docs->commit(ops));
    EXPECT_FALSE(e.message.isEmpty());
    EXPECT_EQ(run(log()), (QStringList{"keep"}));
    EXPECT_EQ(qvtest::await(log().doc("keep").get()).data.value("v").toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicBatch, ::testing::Combine(qvtest::kAllBackends, ::testing::Values(
        BadOperation{"odd_path", {qv::cloud::BatchOperation::Kind::Set, "customerData/b1/logData", {{"v", 1}}, true}},
        BadOperation{"bad_id", {qv::cloud::BatchOperation::Kind::Set, kLog + "/a.b", {{"v", 1}}, true}},
        BadOperation{"list_in_list", {qv::cloud::BatchOperation::Kind::Set, kLog + "/x", {{"v", ValueList{ValueList{1}}}}, true}},
        BadOperation{"reserved_field", {qv::cloud::BatchOperation::Kind::Set, kLog + "/x", {{"__name__", 1}}, true}},
        BadOperation{"not_finite", {qv::cloud::BatchOperation::Kind::Set, kLog + "/x", {{"v", std::nan("")}}, true}})),
    caseName);

TEST_P(Documents, EmptyBatchCommits)
{
    qvtest::await(m_docs->batch().commit());
}

// One batch writing several documents, some of them twice, with deletes between: every write
// lands in its order, and the keys queries read follow the last one.
TEST_P(Documents, ABatchAppliesItsWritesInTheirOrder)
{
    using Kind = qv::cloud::BatchOperation::Kind;
    put(kLog, "b", {{"DT", 1}, {"engiEvent", "0"}, {"keep", true}});
    put(kLog, "e", {{"DT", 2}});
    put(kLog, "f", {{"DT", 3}, {"TL", "x"}});
    put(kLog, "g", {{"DT", 7}});
    put(kLog, "h", {{"DT", 8}, {"TL", "y"}});
    put(kLog, "k", {{"DT", 9}, {"TL", "y"}});
    const auto at = [](const char *id) { return kLog + "/" + id; };
    QList<qv::cloud::BatchOperation> ops{
        // Deletes among writes of other documents, merges into documents not there yet, and a
        // merge that changes no indexed field.
        {Kind::Delete, at("g"), {}, false},
        {Kind::Set, at("i"), {{"DT", 50}}, true},
        {Kind::Delete, at("h"), {}, false},
        {Kind::Set, at("k"), {{"site", "Obra"}}, true},
        {Kind::Set, at("j"), {{"DT", 60}, {"engiEvent", "1"}}, true},
        {Kind::Set, at("a"), {{"DT", 10}, {"v", 1}}, false},
        {Kind::Set, at("a"), {{"w", 2}}, true},
        {Kind::Set, at("b"), {{"engiEvent", "1"}, {"DT", 20}}, true},
        {Kind::Set, at("c"), {{"DT", 30}}, true},
        {Kind::Set, at("d"), {{"DT", 40}}, false},
        {Kind::Delete, at("b"), {}, false},
        {Kind::Set, at("b"), {{"z", 1}}, true},
        {Kind::Set, at("e"), {{"engiEvent", "1"}}, true},
        {Kind::Set, at("f"), {{"TL", Value::fieldDelete()}, {"DT", 5}}, true},
        {Kind::Set, at("a"), {{"v", Value::fieldDelete()}, {"engiEvent", "1"}}, true},
    };
    qvtest::await(m_docs->commit(ops));
    const auto body = [&](const char *id) { return json(qvtest::await(log().doc(id).get()).data); };
    EXPECT_EQ(body("a"), QStringLiteral(R"({"DT":10,"w":2,"engiEvent":"1"})"));
    EXPECT_EQ(body("b"), QStringLiteral(R"({"z":1})"));
    EXPECT_EQ(body("c"), QStringLiteral(R"({"DT":30})"));
    EXPECT_EQ(body("d"), QStringLiteral(R"({"DT":40})"));
    EXPECT_EQ(body("e"), QStringLiteral(R"({"DT":2,"engiEvent":"1"})"));
    EXPECT_EQ(body("f"), QStringLiteral(R"({"DT":5})"));
    EXPECT_FALSE(qvtest::await(log().doc("g").get()).exists);
    EXPECT_FALSE(qvtest::await(log().doc("h").get()).exists);
    EXPECT_EQ(body("i"), QStringLiteral(R"({"DT":50})"));
    EXPECT_EQ(body("j"), QStringLiteral(R"({"DT":60,"engiEvent":"1"})"));
    EXPECT_EQ(body("k"), QStringLiteral(R"({"DT":9,"TL":"y","site":"Obra"})"));
    // Read through the declared indexes: the keys are the merged documents'.
    EXPECT_EQ(run(log().where("engiEvent", Op::Equal, "1").orderBy("DT")), (QStringList{"e", "a", "j"}));
    EXPECT_EQ(run(log().where("DT", Op::GreaterOrEqual, 5).orderBy("DT")),
              (QStringList{"f", "k", "a", "c", "d", "i", "j"}));
    EXPECT_TRUE(run(log().where("TL", Op::Equal, "x")).isEmpty());
    EXPECT_EQ(run(log().where("TL", Op::Equal, "y").where("DT", Op::GreaterOrEqual, 0).orderBy("DT")), QStringList{"k"});
}


TEST_P(Documents, LiveSnapshotsOnlyOnChange)
{
    QObject ctx;
    QList<QuerySnapshot> first, second;
    QStringList order;
    const auto q = log().whereEqualTo("engiEvent", "1");
    auto s1 = q.snapshots(&ctx, [&](const QuerySnapshot &s) {
        first << s;
        order << "1";
    });
    auto s2 = q.snapshots(&ctx, [&](const QuerySnapshot &s) {
        second << s;
        order << "2";
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return first.size() == 1 && second.size() == 1; }));
    EXPECT_TRUE(first.at(0).docs.isEmpty());

    put(kLog, "off", {{"engiEvent", "0"}});
    put(QStringLiteral("customerData/b1/other"), "x", {{"engiEvent", "1"}});
    // Fixed on purpose: no event may come within this time.
    qvtest::pump(200);
    EXPECT_EQ(first.size(), 1);

    put(kLog, "on", {{"engiEvent", "1"}, {"HM", 1.5}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return first.size() == 2 && second.size() == 2; }));
    EXPECT_EQ(ids(first.at(1)), (QStringList{"on"}));
    EXPECT_EQ(order, (QStringList{"1", "2", "1", "2"}));

    put(kLog, "on", {{"engiEvent", "1"}, {"HM", 1.5}});
    // Fixed on purpose: no event may come within this time.
    qvtest::pump(200);
    EXPECT_EQ(first.size(), 2);

    qvtest::await(log().doc("on").set({{"HM", 2.0}}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return first.size() == 3; }));
    EXPECT_EQ(first.at(2).docs.at(0).data.value("HM").toDouble(), 2.0);

    s1.cancel();
    s2.cancel();
}

TEST_P(Documents, DocumentSnapshotsFollowOneDocument)
{
    QObject ctx;
    QList<qv::cloud::DocumentSnapshot> seen;
    auto sub = log().doc("d").snapshots(&ctx, [&](const qv::cloud::DocumentSnapshot &s) { seen << s; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 1; }));
    EXPECT_FALSE(seen.at(0).exists);
    put(kLog, "other", {{"a", 1}});
    put(kLog, "d", {{"a", 1}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_TRUE(seen.at(1).exists);
    qvtest::await(log().doc("d").remove());
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 3; }));
    EXPECT_FALSE(seen.at(2).exists);
    EXPECT_EQ(seen.size(), 3);
    sub.cancel();
}


TEST_P(Documents, IndexedQueriesFollowEveryKindOfWrite)
{
    const auto byModule = [this](const char *module) {
        return run(log().whereEqualTo("TL", module).where("DT", Op::GreaterOrEqual, 0).orderBy("DT"));
    };
    const auto ref = [this](const char *id) { return log().doc(id); };
    qvtest::await(ref("a").set(RecordMap{{"TL", "TS1"}, {"DT", 10}, {"lat", -23.0}}, false));
    qvtest::await(ref("b").set(RecordMap{{"TL", "TS1"}, {"DT", 20}}, false));
    EXPECT_EQ(byModule("TS1"), (QStringList{"a", "b"}));

    // A tag merged in: no indexed field changes.
    qvtest::await(ref("a").set(RecordMap{{"site", "Obra"}}));
    EXPECT_EQ(byModule("TS1"), (QStringList{"a", "b"}));
    EXPECT_EQ(run(log().whereEqualTo("TL", "TS1").whereEqualTo("DT", 10)), QStringList{"a"});

    // An indexed field changed by a merge, by a whole set, removed, and given back.
    qvtest::await(ref("a").set(RecordMap{{"DT", 30}}));
    EXPECT_EQ(byModule("TS1"), (QStringList{"b", "a"}));
    qvtest::await(ref("b").set(RecordMap{{"TL", "TS2"}, {"DT", 20}}, false));
    EXPECT_EQ(byModule("TS1"), QStringList{"a"});
    EXPECT_EQ(byModule("TS2"), QStringList{"b"});
    qvtest::await(ref("a").set(RecordMap{{"TL", Value::fieldDelete()}}));
    EXPECT_EQ(byModule("TS1"), QStringList{});
    qvtest::await(ref("a").set(RecordMap{{"TL", "TS2"}}));
    EXPECT_EQ(byModule("TS2"), (QStringList{"b", "a"}));
    // The kind of an indexed value counts, as in the body: a text "20" is not the number 20.
    qvtest::await(ref("b").set(RecordMap{{"DT", "20"}}));
    EXPECT_EQ(run(log().whereEqualTo("DT", 20)), QStringList{});
    EXPECT_EQ(run(log().whereEqualTo("DT", "20")), QStringList{"b"});
    qvtest::await(ref("a").remove());
    EXPECT_EQ(byModule("TS2"), QStringList{});
    EXPECT_EQ(qvtest::await(ref("b").get()).data.value("DT"), Value("20"));
}


struct PlanCase
{
    const char *name;
    const char *collection;
    std::function<qv::cloud::Query(qv::cloud::CollectionReference)> build;
};

class IndexedQueries : public DocumentCases<PlanCase>
{
};

// Each shape the console runs reads through one of the declared indexes.
TEST_P(IndexedQueries, DoNotScanTheCollection)
{
    const QString collection = QString::fromLatin1(tc().collection);
    put(collection, "1700000000_TS1",
        {{"TL", "TS1"}, {"DT", 1700000000}, {"engiEvent", "1"}, {"siteEvent", 201}, {"operEvent", 301},
         {"site", "Obra"}, {"oper", "Patio"}, {"lat", -23.0}, {"lon", -46.0}, {"timeref", 1700000000},
         {"firstID", "TS1"}, {"secondID", "TS2"}, {"equiID", "e1"}, {"active", true}, {"keyRef", "k"},
         {"modelEqui", "m"}, {"dataID", "d"}});
    const QStringList steps = m_backend->explain(tc().build(m_docs->collection(collection)).query());
    EXPECT_TRUE(m_backend->usesDeclaredIndex(steps)) << steps.join('\n').toStdString();
    EXPECT_FALSE(m_backend->scansWholeTable(steps)) << steps.join('\n').toStdString();
}

qv::cloud::Query period(const qv::cloud::Query &q, const char *field = "DT")
{
    return q.where(field, Op::GreaterOrEqual, 1700000000).where(field, Op::LessOrEqual, 1700086399);
}

constexpr const char *kLogPath = "customerData/b1/logData";
constexpr const char *kNear = "customerData/b1/logNbModule";

INSTANTIATE_TEST_SUITE_P(
    Console, IndexedQueries,
    ::testing::Combine(qvtest::kAllBackends, ::testing::Values(
        PlanCase{"feed_engine_on", kLogPath, [](auto c) { return period(c.whereEqualTo("engiEvent", "1")).orderBy("DT", true); }},
        PlanCase{"feed_site_entry", kLogPath, [](auto c) { return period(c.whereEqualTo("siteEvent", 201)).orderBy("DT", true); }},
        PlanCase{"module_day", kLogPath, [](auto c) { return period(c.whereEqualTo("TL", "TS1")); }},
        PlanCase{"module_site_events", kLogPath, [](auto c) { return period(c.whereEqualTo("TL", "TS1").whereNotNull("siteEvent")); }},
        PlanCase{"engine_events", kLogPath, [](auto c) { return period(c.whereNotNull("engiEvent")); }},
        PlanCase{"fence_events", kLogPath, [](auto c) { return period(c.whereNotNull("operEvent")); }},
        PlanCase{"presence", kNear, [](auto c) { return period(c, "timeref"); }},
        PlanCase{"presence_first", kNear, [](auto c) { return period(c.whereEqualTo("firstID", "TS1"), "timeref"); }},
        PlanCase{"presence_second", kNear, [](auto c) { return period(c.whereEqualTo("secondID", "TS1"), "timeref"); }},
        PlanCase{"hour_meter_history", "customerData/b1/hourmHist", [](auto c) { return c.whereEqualTo("equiID", "e1"); }},
        PlanCase{"maintenance_plan", "customerData/b1/maintData", [](auto c) { return c.whereEqualTo("equiID", "e1"); }},
        PlanCase{"maintenance_history", "customerData/b1/maintHist", [](auto c) { return c.whereEqualTo("equiID", "e1"); }},
        PlanCase{"model_by_type", "customerData/b1/modelPrevHeader", [](auto c) { return c.whereEqualTo("keyRef", "k"); }},
        PlanCase{"model_by_equipment", "customerData/b1/modelPrevHeader", [](auto c) { return c.whereEqualTo("modelEqui", "m"); }},
        PlanCase{"shared_model_by_type", "pubData/model/preventiveHeader", [](auto c) { return c.whereEqualTo("keyRef", "k"); }},
        PlanCase{"model_items", "customerData/b1/modelPrevData", [](auto c) { return c.whereEqualTo("dataID", "d"); }},
        PlanCase{"shared_model_items", "pubData/model/preventiveData", [](auto c) { return c.whereEqualTo("dataID", "d"); }},
        PlanCase{"active_fences", "customerData/b1/boundedFence", [](auto c) { return c.whereEqualTo("active", true); }},
        PlanCase{"fence_scan",
                 kLogPath,
                 [](auto c) {
                     return c.where(qv::cloud::kDocumentIdField, Op::GreaterOrEqual, "1700000000_TS0")
                         .where("lon", Op::GreaterOrEqual, -47.0)
                         .where("lon", Op::LessOrEqual, -45.0)
                         .where("lat", Op::GreaterOrEqual, -24.0)
                         .where("lat", Op::LessOrEqual, -22.0)
                         .orderBy("lon")
                         .orderBy("lat")
                         .limit(20);
                 }},
        PlanCase{"fence_former_exits",
                 kLogPath,
                 [](auto c) {
                     return c.whereEqualTo("site", "Obra")
                         .whereEqualTo("siteEvent", 202)
                         .where(qv::cloud::kDocumentIdField, Op::GreaterOrEqual, "1699999940")
                         .where("DT", Op::GreaterOrEqual, 1699999940)
                         .orderBy("DT")
                         .limit(20);
                 }})),
    caseName);

const QString kFeff(QChar(0xFEFF));

// A document whose texts, field names and id start with U+FEFF is stored and read back with it, also
// by the store opened anew.
TEST_P(Documents, AByteOrderMarkIsKeptWhereverItStands)
{
    const QString fleet = QStringLiteral("customerData/b1/fleet");
    const RecordMap data{
        {"name", kFeff + "Ana"},
        {"only", kFeff},
        {kFeff + "k", 1},
        {"k", 2},
        {"nested", RecordMap{{kFeff, ValueList{kFeff + "x", qv::GeoPoint{-23.5, -46.0}}}}},
    };
    put(fleet, kFeff + "m1", data);
    const auto show = [](const RecordMap &m) { return qv::toJson(Value(m)).toStdString(); };
    const RecordMap read = qvtest::await(m_docs->collection(fleet).doc(kFeff + "m1").get()).data;
    EXPECT_EQ(read, data) << show(read);
    EXPECT_EQ(run(m_docs->collection(fleet)), QStringList{kFeff + "m1"});

    m_docs.reset();
    m_docs = m_backend->reopenedDocuments();
    const auto again = qvtest::await(m_docs->collection(fleet).get());
    ASSERT_EQ(again.docs.size(), 1);
    EXPECT_EQ(again.docs.at(0).id, kFeff + "m1");
    EXPECT_EQ(again.docs.at(0).data, data) << show(again.docs.at(0).data);
}

// A map nested `levels` deep: {"n":{"n":...{"n":1}}}.
Value nested(int levels)
{
    Value v(1);
    for (int i = 0; i < levels; ++i)
        v = Value(RecordMap{{QStringLiteral("n"), v}});
    return v;
}

using qv::cloud::kMaxStoredDepth;

struct DepthCase
{
    const char *name;
    int levels;
    bool accepted;
};

class DocumentDepth : public DocumentCases<DepthCase>
{
};

// Too deep a document is refused on write, so the collection stays readable for everyone.
TEST_P(DocumentDepth, IsLimitedOnWrite)
{
    put(kLog, QStringLiteral("plain"), RecordMap{{"DT", 1}});
    // The document's own map is level 1.
    const auto write = log().doc(QStringLiteral("deep")).set(nested(tc().levels - 1).toMap(), false);
    if (tc().accepted) {
        qvtest::await(write);
    } else {
        const qv::Error e = qvtest::awaitError(write);
        EXPECT_EQ(e.code, "invalid-argument");
        EXPECT_TRUE(e.message.contains(QString::number(kMaxStoredDepth))) << e.message.toStdString();
    }
    const auto all = qvtest::await(log().get());
    EXPECT_EQ(all.docs.size(), tc().accepted ? 2 : 1);
    if (tc().accepted) {
        EXPECT_EQ(qvtest::await(log().doc("deep").get()).data, nested(tc().levels - 1).toMap());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentDepth,
                         ::testing::Combine(qvtest::kAllBackends,
                                            ::testing::Values(DepthCase{"at_the_limit", kMaxStoredDepth, true},
                                                              DepthCase{"one_over", kMaxStoredDepth + 1, false},
                                                              DepthCase{"six_hundred", 600, false},
                                                              DepthCase{"ten_thousand", 10000, false})),
                         caseName);

const QString kHigh = QString(QChar(0xD800));
const QString kLow = QString(QChar(0xDC00));

struct SurrogateCase
{
    const char *name;
    QString id;
    RecordMap data;
};

class UnpairedSurrogates : public DocumentCases<SurrogateCase>
{
};

// Texts and names with half a surrogate pair cannot be kept as they are: refused, not altered.
TEST_P(UnpairedSurrogates, AreRefused)
{
    const qv::Error e = qvtest::awaitError(log().doc(tc().id).set(tc().data, false));
    EXPECT_EQ(e.code, "invalid-argument") << e.message.toStdString();
    EXPECT_TRUE(qvtest::await(log().get()).docs.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpairedSurrogates,
    ::testing::Combine(qvtest::kAllBackends,
                       ::testing::Values(SurrogateCase{"field_names", "d", RecordMap{{"k" + kHigh, 1}, {"k" + kLow, 2}}},
                                         SurrogateCase{"nested_field", "d", RecordMap{{"a", RecordMap{{kLow, 1}}}}},
                                         SurrogateCase{"text", "d", RecordMap{{"a", "x" + kHigh}}},
                                         SurrogateCase{"text_in_list", "d", RecordMap{{"a", ValueList{Value(kLow)}}}},
                                         SurrogateCase{"id", "d" + kHigh, RecordMap{{"a", 1}}})),
    caseName);

TEST_P(Documents, PairedSurrogatesAreKept)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x9A\x9C"); // a tractor, outside the BMP
    put(kLog, QStringLiteral("d"), RecordMap{{"k" + emoji, emoji}});
    EXPECT_EQ(qvtest::await(log().doc("d").get()).data, (RecordMap{{"k" + emoji, emoji}}));
    EXPECT_EQ(run(log().whereEqualTo("k" + emoji, emoji)), QStringList{"d"});
}

struct PointCase
{
    const char *name;
    qv::GeoPoint point;
    bool accepted;
};

class MapPoints : public DocumentCases<PointCase>
{
};

// A point that no map can show (not finite, latitude beyond +-90, longitude beyond +-180) is refused
// wherever a document holds it, and nothing of the document is written; a valid one reads back as
// written.
TEST_P(MapPoints, AreCheckedWhereverADocumentHoldsThem)
{
    const Value point(tc().point);
    const QList<RecordMap> documents{
        RecordMap{{"GL", point}},
        RecordMap{{"geoJSON", ValueList{Value(qv::GeoPoint{-23.5, -46.6}), point}}},
        RecordMap{{"where", RecordMap{{"GL", point}}}},
    };
    for (const RecordMap &data : documents) {
        const auto written = log().doc("d").set(data, false);
        const QString shape = data.keyAt(0);
        if (tc().accepted) {
            qvtest::await(written);
            EXPECT_EQ(qvtest::await(log().doc("d").get()).data, data) << shape.toStdString();
        } else {
            EXPECT_EQ(qvtest::awaitError(written).code, "invalid-argument") << shape.toStdString();
            EXPECT_FALSE(qvtest::await(log().doc("d").get()).exists) << shape.toStdString();
        }
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Cases, MapPoints,
                         ::testing::Combine(qvtest::kAllBackends,
                                            ::testing::Values(PointCase{"origin", {0, 0}, true},
                                                              PointCase{"north_east_corner", {90, 180}, true},
                                                              PointCase{"south_west_corner", {-90, -180}, true},
                                                              PointCase{"latitude_past_the_pole", {90.000001, 0}, false},
                                                              PointCase{"longitude_past_the_line", {0, -180.000001}, false},
                                                              PointCase{"both_past", {91, 181}, false},
                                                              PointCase{"latitude_not_a_number", {kNaN, 10}, false},
                                                              PointCase{"longitude_not_a_number", {10, kNaN}, false},
                                                              PointCase{"latitude_infinite", {kInf, 0}, false},
                                                              PointCase{"longitude_minus_infinite", {0, -kInf}, false})),
                         caseName);

struct SurrogateQueryCase
{
    const char *name;
    std::function<qv::cloud::Query(const qv::cloud::CollectionReference &log)> query;
};

class UnpairedSurrogatesInQueries : public DocumentCases<SurrogateQueryCase>
{
};

qv::cloud::DocumentSnapshot cursorDocument(const QString &id, const RecordMap &data)
{
    qv::cloud::DocumentSnapshot doc;
    doc.id = id;
    doc.path = kLog + QLatin1Char('/') + id;
    doc.exists = true;
    doc.data = data;
    return doc;
}

// A filter or cursor text with half a surrogate pair is refused as a write of it is, whether the
// query is answered in SQL (plain field names, scalar values, an order the filters pin) or in
// memory (any other field name, a list value, an order by a field no filter pins).
TEST_P(UnpairedSurrogatesInQueries, AreRefused)
{
    const QStringList texts{QString(), QStringLiteral("ab"), QStringLiteral("z"), QString(QChar(0xFFFD))};
    for (qsizetype i = 0; i < texts.size(); ++i)
        put(kLog, QStringLiteral("d%1").arg(i), RecordMap{{"v", texts.at(i)}, {"w-x", texts.at(i)}});
    const qv::Error e = qvtest::awaitError(tc().query(log()).get());
    EXPECT_EQ(e.code, "invalid-argument") << e.message.toStdString();
    EXPECT_TRUE(e.message.contains("surrogate")) << e.message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpairedSurrogatesInQueries,
    ::testing::Combine(qvtest::kAllBackends, ::testing::Values(
        SurrogateQueryCase{"range_in_sql", [](const auto &log) { return log.where("v", Op::Less, kHigh); }},
        SurrogateQueryCase{"equality_in_sql", [](const auto &log) { return log.whereEqualTo("v", "a" + kLow); }},
        SurrogateQueryCase{"inequality_in_sql", [](const auto &log) { return log.where("v", Op::NotEqual, kLow); }},
        SurrogateQueryCase{"document_id_in_sql",
                           [](const auto &log) { return log.where(qv::cloud::kDocumentIdField, Op::Less, "d" + kHigh); }},
        SurrogateQueryCase{"range_in_memory", [](const auto &log) { return log.where("w-x", Op::Less, kHigh); }},
        SurrogateQueryCase{"list_in_memory",
                           [](const auto &log) { return log.whereEqualTo("v", qv::ValueList{Value("ab"), Value(kLow)}); }},
        SurrogateQueryCase{"field_name_in_memory", [](const auto &log) { return log.whereEqualTo("v" + kHigh, "ab"); }},
        SurrogateQueryCase{"cursor_in_sql",
                           [](const auto &log) {
                               return log.where("v", Op::GreaterOrEqual, "").orderBy("v").limit(2).startAfterDocument(
                                   cursorDocument("d1", RecordMap{{"v", "a" + kHigh}}));
                           }},
        SurrogateQueryCase{"cursor_id_in_sql",
                           [](const auto &log) {
                               return log.where("v", Op::GreaterOrEqual, "").orderBy("v").limit(2).startAfterDocument(
                                   cursorDocument("d" + kLow, RecordMap{{"v", "ab"}}));
                           }},
        SurrogateQueryCase{"cursor_in_memory", [](const auto &log) {
                               return log.orderBy("w-x").startAfterDocument(cursorDocument("d1", RecordMap{{"w-x", kHigh}}));
                           }})),
    caseName);

struct ControlIdCase
{
    const char *name;
    std::function<qv::cloud::Query(const qv::cloud::CollectionReference &log)> query;
};

class ControlCharactersInIds : public DocumentCases<ControlIdCase>
{
};

// No stored id holds a control character, so a document id of a filter or a cursor that holds one
// names no document: it is refused, as a write of that id is, instead of being cut short at it.
TEST_P(ControlCharactersInIds, AreRefused)
{
    put(kLog, "d", RecordMap{{"v", 1}});
    put(kLog, "d1", RecordMap{{"v", 2}});
    const qv::Error e = qvtest::awaitError(tc().query(log()).get());
    EXPECT_EQ(e.code, "invalid-argument") << e.message.toStdString();
}

const QString kNul(QChar(0));

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlCharactersInIds,
    ::testing::Combine(qvtest::kAllBackends, ::testing::Values(
        ControlIdCase{"nul_in_id_equality",
                      [](const auto &log) { return log.whereEqualTo(qv::cloud::kDocumentIdField, "d" + kNul + "1"); }},
        ControlIdCase{"nul_in_id_range",
                      [](const auto &log) { return log.where(qv::cloud::kDocumentIdField, Op::Greater, "d" + kNul + "z"); }},
        ControlIdCase{"line_feed_in_id_inequality",
                      [](const auto &log) { return log.where(qv::cloud::kDocumentIdField, Op::NotEqual, QStringLiteral("d\n")); }},
        ControlIdCase{"nul_in_cursor_id",
                      [](const auto &log) {
                          return log.orderBy("v").startAfterDocument(cursorDocument("d" + kNul + "1", RecordMap{{"v", 1}}));
                      }},
        ControlIdCase{"nul_in_cursor_id_ordered_by_id",
                      [](const auto &log) { return log.startAfterDocument(cursorDocument("d" + kNul, RecordMap{})); }})),
    caseName);

class LongIndexedValues : public DocumentContract, public ::testing::WithParamInterface<std::tuple<Backend, int>>
{
protected:
    Backend backend() const override { return std::get<0>(GetParam()); }
    int length() const { return std::get<1>(GetParam()); }
};

// Texts far longer than an index entry may be, in a field of the declared indexes, are stored and
// found by equality and by range, in their exact order, also where they differ only at the end.
TEST_P(LongIndexedValues, AreStoredFoundAndOrderedExactly)
{
    const QString base = qvtest::variedText(length(), 7);
    const QMap<QString, QString> modules{{"a", base + "b"}, {"b", base + "a"}, {"c", base + "c"},
                                         {"d", QStringLiteral("TS1")}, {"e", qvtest::variedText(length(), 8)},
                                         {"f", base}};
    for (auto it = modules.cbegin(); it != modules.cend(); ++it)
        put(kLog, it.key(), RecordMap{{"TL", it.value()}, {"DT", int(it.key().at(0).unicode())}});

    EXPECT_EQ(run(log().whereEqualTo("TL", base + "a")), QStringList{"b"});
    EXPECT_EQ(run(log().whereEqualTo("TL", base)), QStringList{"f"});
    EXPECT_EQ(run(log().whereEqualTo("TL", base + "b").orderBy("DT", true)), QStringList{"a"});
    EXPECT_EQ(run(log().where("TL", Op::Greater, base + "a").where("TL", Op::Less, base + "c")), QStringList{"a"});
    EXPECT_EQ(run(log().where("TL", Op::GreaterOrEqual, base).where("TL", Op::LessOrEqual, base + "c")),
              (QStringList{"f", "b", "a", "c"}));
    QStringList byValue = modules.keys();
    std::sort(byValue.begin(), byValue.end(), [&](const QString &x, const QString &y) {
        return modules.value(x) < modules.value(y);
    });
    EXPECT_EQ(run(log().orderBy("TL")), byValue);
    QStringList belowC;
    for (const QString &k : std::as_const(byValue)) {
        if (modules.value(k) < base + "c" && modules.value(k) != base + "b")
            belowC << k;
    }
    EXPECT_EQ(run(log().where("TL", Op::Less, base + "c").where("TL", Op::NotEqual, base + "b")), belowC);
    std::reverse(byValue.begin(), byValue.end());
    EXPECT_EQ(run(log().orderBy("TL", true)), byValue);
    // Pages after a cursor that holds a long value.
    const QStringList firstTwo = byValue.mid(0, 2);
    EXPECT_EQ(run(log().orderBy("TL", true).limit(2)), firstTwo);
    const auto cursor = qvtest::await(log().doc(firstTwo.last()).get());
    EXPECT_EQ(run(log().orderBy("TL", true).startAfterDocument(cursor).limit(2)), byValue.mid(2, 2));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongIndexedValues, ::testing::Combine(qvtest::kAllBackends, ::testing::Values(3000, 8000)),
                         [](const auto &info) {
                             return qvtest::backendName(std::get<0>(info.param)) + "_"
                                    + std::to_string(std::get<1>(info.param));
                         });

// A document path of some 3 KB (segments within the key limit) is stored, read back, listed and
// ordered by its id, and removed.
TEST_P(Documents, LongPathsAreKept)
{
    QString collection = kLog;
    for (quint32 i = 0; i < 4; ++i)
        collection += QLatin1Char('/') + qvtest::variedText(700, 20 + i) + QStringLiteral("/s");
    const QString id = qvtest::variedText(700, 30);
    ASSERT_GT((collection + QLatin1Char('/') + id).toUtf8().size(), 3000);
    put(collection, id + "b", RecordMap{{"n", 2}, {"TL", "TS1"}});
    put(collection, id + "a", RecordMap{{"n", 1}, {"TL", "TS1"}});
    put(collection, id + "a", RecordMap{{"n", 3}, {"TL", "TS1"}});

    const auto read = qvtest::await(m_docs->collection(collection).doc(id + "a").get());
    EXPECT_TRUE(read.exists);
    EXPECT_EQ(read.data.value("n"), Value(3));
    EXPECT_EQ(read.path, collection + QLatin1Char('/') + id + "a");
    EXPECT_EQ(run(m_docs->collection(collection).orderBy(qv::cloud::kDocumentIdField)), (QStringList{id + "a", id + "b"}));
    EXPECT_EQ(run(m_docs->collection(collection).orderBy(qv::cloud::kDocumentIdField, true).limit(1)), QStringList{id + "b"});
    EXPECT_EQ(run(m_docs->collection(collection).orderBy(qv::cloud::kDocumentIdField).limit(1)), QStringList{id + "a"});
    EXPECT_EQ(run(m_docs->collection(collection).whereEqualTo("TL", "TS1").orderBy("n", true)), (QStringList{id + "a", id + "b"}));
    EXPECT_EQ(run(m_docs->collection(collection).where(qv::cloud::kDocumentIdField, Op::Greater, id + "a")),
              QStringList{id + "b"});
    qvtest::await(m_docs->collection(collection).doc(id + "a").remove());
    EXPECT_EQ(run(m_docs->collection(collection)), QStringList{id + "b"});
}

struct BadQueryCase
{
    const char *name;
    std::function<qv::cloud::Query(const qv::cloud::CollectionReference &c)> query;
};

class BadQueriesOnNothing : public DocumentCases<BadQueryCase>
{
};

// A query that cannot be asked is refused before anything is read, so a collection that holds
// nothing (or does not exist) refuses it as one that holds documents does.
TEST_P(BadQueriesOnNothing, AreRefused)
{
    const qv::Error e = qvtest::awaitError(tc().query(m_docs->collection(QStringLiteral("customerData/b1/empty"))).get());
    EXPECT_EQ(e.code, "invalid-argument") << e.message.toStdString();
    const qv::Error limited =
        qvtest::awaitError(tc().query(m_docs->collection(QStringLiteral("customerData/b1/empty"))).limit(0).get());
    EXPECT_EQ(limited.code, "invalid-argument") << limited.message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadQueriesOnNothing,
    ::testing::Combine(qvtest::kAllBackends, ::testing::Values(
        BadQueryCase{"id_compared_with_a_number",
                     [](const auto &c) { return c.where(qv::cloud::kDocumentIdField, Op::Less, 5); }},
        BadQueryCase{"filter_on_the_delete_marker",
                     [](const auto &c) { return c.whereEqualTo("v", Value::fieldDelete()); }},
        BadQueryCase{"unpaired_surrogate", [](const auto &c) { return c.whereEqualTo("v", kHigh); }})),
    caseName);

} // namespace

// A store keeps the documents it decoded for the next read of the same rows: every read after a
// write answers what was written, whatever was read before it.
TEST_P(Documents, ReadsAfterEveryKindOfWriteAnswerWhatWasWritten)
{
    const QString other = QStringLiteral("customerData/b1/other");
    using Expected = QMap<QString, QString>; // collection -> json of document "x", "" when absent
    const auto readBack = [&](const QString &collection) {
        const auto got = qvtest::await(m_docs->collection(collection).doc("x").get());
        const QuerySnapshot all = qvtest::await(m_docs->collection(collection).get());
        const QuerySnapshot keyed = qvtest::await(m_docs->collection(collection).whereEqualTo("TL", "T1").get());
        QString fromQuery;
        for (const auto &d : all.docs) {
            if (d.id == QLatin1String("x")) {
                fromQuery = json(d.data);
                EXPECT_EQ(d.path, collection + QStringLiteral("/x"));
            }
        }
        const QString fromKeyed = keyed.docs.isEmpty() ? QString() : json(keyed.docs.first().data);
        EXPECT_EQ(got.exists ? json(got.data) : QString(), fromQuery) << qPrintable(collection);
        if (got.exists && got.data.value("TL") == Value("T1")) {
            EXPECT_EQ(fromKeyed, fromQuery) << qPrintable(collection);
        }
        return fromQuery;
    };
    const RecordMap first{{"TL", "T1"}, {"v", 1}, {"m", RecordMap{{"a", "b"}, {"c", 2.5}}}};
    const RecordMap second{{"TL", "T1"}, {"v", 2}, {"m", RecordMap{{"a", "b"}, {"c", 2.5}}}};
    const RecordMap third{{"TL", "T1"}, {"v", 3}, {"m", RecordMap{{"a", "b"}}}};
    const RecordMap inOther{{"TL", "T1"}, {"w", "other"}};
    struct Step
    {
        const char *what;
        std::function<void()> write;
        Expected expected;
    };
    const auto set = [&](const QString &c, const RecordMap &data) { return [=, this] { put(c, "x", data); }; };
    const std::vector<Step> steps{
        {"written", set(kLog, first), {{kLog, json(first)}, {other, ""}}},
        {"written again with other bytes", set(kLog, second), {{kLog, json(second)}, {other, ""}}},
        {"written again with the same bytes", set(kLog, second), {{kLog, json(second)}, {other, ""}}},
        {"the same id in another collection", set(other, inOther), {{kLog, json(second)}, {other, json(inOther)}}},
        {"a field deleted",
         [&] { qvtest::await(log().doc("x").set({{"m", RecordMap{{"c", Value::fieldDelete()}}}, {"v", 3}}, true)); },
         {{kLog, json(third)}, {other, json(inOther)}}},
        {"removed", [&] { qvtest::await(log().doc("x").remove()); }, {{kLog, ""}, {other, json(inOther)}}},
        {"added again under the same id", set(kLog, first), {{kLog, json(first)}, {other, json(inOther)}}},
        {"removed and added again at once",
         [&] {
             qv::cloud::WriteBatch batch = m_docs->batch();
             batch.remove(log().doc("x"));
             batch.set(log().doc("x"), second, false);
             qvtest::await(batch.commit());
         },
         {{kLog, json(second)}, {other, json(inOther)}}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // Read once before and twice after the write, so the second read meets what the first kept.
        readBack(kLog);
        step.write();
        for (int i = 0; i < 2; ++i) {
            for (auto it = step.expected.cbegin(); it != step.expected.cend(); ++it)
                EXPECT_EQ(readBack(it.key()), it.value()) << qPrintable(it.key());
        }
    }
}
