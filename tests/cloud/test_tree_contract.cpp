// The realtime tree's contract: every case runs against the embedded store, the PostgreSQL store and
// the store service's client alike (backend_fixture.h holds all each needs), so all store, order,
// filter, update, listen and run transactions the same way.

#include "cloud/backend_fixture.h"
#include "support/other_process.h"

#include <qv/cloud/failure_reasons.h>
#include <qv/cloud/remote/tree_changes.h>
#include <qv/cloud/write_limits.h>
#include <qv/json.h>

#include <QProcess>
#include <QSet>
#include <QThread>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;
using qvtest::Backend;

namespace {

QString json(const Value &v)
{
    return QString::fromUtf8(qv::toJson(v));
}

class TreeContract : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_backend = qvtest::openBackend(backend());
        m_tree = m_backend->realtime();
        ASSERT_TRUE(m_tree);
    }
    void TearDown() override
    {
        m_tree.reset();
        m_backend.reset();
    }
    virtual Backend backend() const = 0;

    // The tests' paths lie below the back end's test root (treeRoot()): the whole tree where the
    // client has the store's own access, a customer's subtree where it is that customer's user.
    QString at(const QString &path) const
    {
        const QString root = qvtest::treeRoot(backend());
        return root.isEmpty() ? path : path.isEmpty() ? root : root + QLatin1Char('/') + path;
    }
    RecordMap rooted(const RecordMap &pathsToValues) const
    {
        RecordMap out;
        for (const auto &entry : pathsToValues)
            out.insert(at(entry.key), entry.value);
        return out;
    }
    qv::cloud::DatabaseReference ref(const QString &path) const { return m_tree->ref(at(path)); }
    Value read(const QString &path) { return qvtest::await(ref(path).get()).value; }
    void write(const QString &path, const Value &value) { qvtest::await(ref(path).set(value)); }

    std::unique_ptr<qvtest::StoreBackend> m_backend;
    std::shared_ptr<qv::cloud::RealtimeDatabase> m_tree;
};

class RealtimeTree : public TreeContract, public ::testing::WithParamInterface<Backend>
{
protected:
    Backend backend() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Backends, RealtimeTree, qvtest::kAllBackends,
                         [](const auto &info) { return qvtest::backendName(info.param); });

// A table of cases, each run against both back ends.
template<class Case>
class TreeCases : public TreeContract, public ::testing::WithParamInterface<std::tuple<Backend, Case>>
{
protected:
    Backend backend() const override { return std::get<0>(this->GetParam()); }
    const Case &tc() const { return std::get<1>(this->GetParam()); }
};

const auto caseName = [](const auto &info) {
    return qvtest::backendName(std::get<0>(info.param)) + "_" + std::string(std::get<1>(info.param).name);
};

TEST_P(RealtimeTree, KeepsKindsAndReplacesSubtrees)
{
    write(QStringLiteral("a"), RecordMap{{"i", 1}, {"d", 1.0}, {"t", "1"}, {"b", true}, {"m", RecordMap{{"x", 2}}}});
    EXPECT_EQ(json(read(QStringLiteral("a"))), QStringLiteral(R"({"b":true,"d":1.0,"i":1,"m":{"x":2},"t":"1"})"));
    EXPECT_TRUE(read(QStringLiteral("a/i")).isInt());
    EXPECT_TRUE(read(QStringLiteral("a/d")).isDouble());

    // A leaf that gets a child becomes a node; the node's siblings stay.
    write(QStringLiteral("a/t/deep"), 5);
    EXPECT_EQ(json(read(QStringLiteral("a/t"))), QStringLiteral(R"({"deep":5})"));
    EXPECT_EQ(read(QStringLiteral("a/i")).toInt(), 1);

    // A value replaces the whole subtree; null and an empty map delete it.
    write(QStringLiteral("a/m"), RecordMap{{"y", 3}});
    EXPECT_EQ(json(read(QStringLiteral("a/m"))), QStringLiteral(R"({"y":3})"));
    write(QStringLiteral("a/m"), RecordMap{});
    EXPECT_TRUE(read(QStringLiteral("a/m")).isNull());
    write(QStringLiteral("/a//t/"), Value());
    EXPECT_TRUE(read(QStringLiteral("a/t")).isNull());
    EXPECT_EQ(json(read(QStringLiteral("a"))), QStringLiteral(R"({"b":true,"d":1.0,"i":1})"));

    // A path that only shares a prefix of its text with another is a separate node.
    write(QStringLiteral("ab"), 1);
    write(QStringLiteral("a-b"), 2);
    write(QStringLiteral("a"), Value());
    EXPECT_EQ(json(read(QString())), QStringLiteral(R"({"a-b":2,"ab":1})"));
}

// The root itself may hold a leaf; a write below it turns the root into a node, and nothing of the
// leaf comes back when that node is emptied again.
TEST_P(RealtimeTree, ALeafAtTheRootMakesWayForNodes)
{
    if (qvtest::throughService(backend()))
        GTEST_SKIP() << "the tree's root is the store's own: through the service a customer's administrator may not write it";
    write(QString(), 5);
    EXPECT_EQ(read(QString()), Value(5));
    write(QStringLiteral("a/b"), 1);
    EXPECT_EQ(json(read(QString())), QStringLiteral(R"({"a":{"b":1}})"));
    write(QStringLiteral("a"), Value());
    EXPECT_TRUE(read(QString()).isNull());
}

TEST_P(RealtimeTree, KeysComeInTreeOrder)
{
    write(QStringLiteral("k"), RecordMap{{"b", 1}, {"10", 1}, {"A", 1}, {"9", 1}, {"a", 1}, {"-1", 1}});
    EXPECT_EQ(read(QStringLiteral("k")).toMap().keys(), (QStringList{"-1", "9", "10", "A", "a", "b"}));
}

// Keys that read as 32-bit integers in canonical decimal come first, by number; every other key,
// integer-like or not, is a text and sorts by its UTF-16 code units, a character beyond the basic
// plane (a surrogate pair) before U+FFFD.
TEST_P(RealtimeTree, IntegerLikeAndWideKeysKeepTheirOrder)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString replacement = QString(QChar(0xFFFD));
    RecordMap keys;
    for (const QString &k : {QStringLiteral("01"), QStringLiteral("-0"), QStringLiteral("1"), QStringLiteral("0"),
                             QStringLiteral("-1"), QStringLiteral("2147483648"), QStringLiteral("2147483647"),
                             QStringLiteral("-2147483648"), QStringLiteral("-2147483649"), QStringLiteral("a"), smile,
                             replacement, QStringLiteral("z")})
        keys.insert(k, k);
    write(QStringLiteral("k"), keys);
    const QStringList expected{"-2147483648", "-1",          "0", "1", "2147483647", "-0", "-2147483649", "01",
                               "2147483648",  "a",           "z", smile, replacement};
    EXPECT_EQ(read(QStringLiteral("k")).toMap().keys(), expected);
    EXPECT_EQ(qvtest::await(ref(QStringLiteral("k")).orderByKey().get()).value.toMap().keys(), expected);
    // Bounds compare in the same order: "01" is a text, after every integer key.
    EXPECT_EQ(qvtest::await(ref(QStringLiteral("k")).orderByKey().endAt(Value("01")).get()).value.toMap().keys(),
              expected.mid(0, 8));
    EXPECT_EQ(qvtest::await(ref(QStringLiteral("k")).orderByKey().equalTo(Value("-0")).get()).value,
              Value(RecordMap{{"-0", "-0"}}));
    EXPECT_EQ(read(QStringLiteral("k/") + smile), Value(smile));
}

struct LeafCase
{
    const char *name;
    Value value;
};

class ExactLeaves : public TreeCases<LeafCase>
{
};

// Every leaf reads back as the same kind and exactly the same value, alone and within its node.
TEST_P(ExactLeaves, ReadBackAsWritten)
{
    const Value v = tc().value;
    write(QStringLiteral("x/leaf"), v);
    for (const Value &back : {read(QStringLiteral("x/leaf")), read(QStringLiteral("x")).toMap().value("leaf")}) {
        ASSERT_EQ(back.type(), v.type()) << json(back).toStdString();
        if (v.isDouble()) {
            EXPECT_EQ(std::bit_cast<quint64>(back.toDouble()), std::bit_cast<quint64>(v.toDouble()))
                << json(back).toStdString();
        } else {
            EXPECT_EQ(back, v) << json(back).toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Leaves, ExactLeaves,
    ::testing::Combine(
        qvtest::kAllBackends,
        ::testing::Values(LeafCase{"int_below_2_to_53", Value(qint64(9007199254740991LL))},
                          LeafCase{"int_2_to_53", Value(qint64(9007199254740992LL))},
                          LeafCase{"int_above_2_to_53", Value(qint64(9007199254740993LL))},
                          LeafCase{"int_max", Value(std::numeric_limits<qint64>::max())},
                          LeafCase{"int_min", Value(std::numeric_limits<qint64>::min())},
                          LeafCase{"double_2_to_53", Value(9007199254740992.0)},
                          LeafCase{"double_above_2_to_53", Value(9007199254740994.0)},
                          LeafCase{"double_below_2_to_53", Value(9007199254740991.0)},
                          LeafCase{"negative_zero", Value(-0.0)},
                          LeafCase{"zero", Value(0.0)},
                          LeafCase{"tenth", Value(0.1)},
                          LeafCase{"smallest_subnormal", Value(std::numeric_limits<double>::denorm_min())},
                          LeafCase{"largest_double", Value(std::numeric_limits<double>::max())},
                          LeafCase{"one_point_zero", Value(1.0)},
                          LeafCase{"false", Value(false)},
                          LeafCase{"empty_text", Value(QString(""))},
                          LeafCase{"text_of_digits", Value("0")},
                          LeafCase{"text_true", Value("true")},
                          LeafCase{"nul_alone", Value(QString(QChar(0)))},
                          LeafCase{"nul_inside", Value(QStringLiteral("a") + QChar(0) + QStringLiteral("b\\\"u0000"))},
                          LeafCase{"wide_and_escapes", Value(QString::fromUtf8("\xF0\x9F\x98\x80 \\ \" {} , NULL"))},
                          LeafCase{"text_null", Value("NULL")})),
    caseName);

// Children ordered by a child value: numbers compare exactly (an integer beyond 2^53 and the double
// next to it are not equal), -0.0 equals 0, and texts compare by code units, U+0000 first.
TEST_P(RealtimeTree, ChildValuesOrderExactly)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    write(QStringLiteral("c"), RecordMap{{"a", RecordMap{{"v", qint64(9007199254740993LL)}}},
                                         {"b", RecordMap{{"v", 9007199254740992.0}}},
                                         {"c", RecordMap{{"v", qint64(9007199254740992LL)}}},
                                         {"d", RecordMap{{"v", -0.0}}},
                                         {"e", RecordMap{{"v", 0}}},
                                         {"f", RecordMap{{"v", QString(QChar(0))}}},
                                         {"g", RecordMap{{"v", QString()}}},
                                         {"h", RecordMap{{"v", smile}}},
                                         {"i", RecordMap{{"v", QString(QChar(0xFFFD))}}},
                                         {"j", RecordMap{{"v", QStringLiteral("a") + QChar(0)}}},
                                         {"k", RecordMap{{"v", "a"}}}});
    const auto byV = ref(QStringLiteral("c")).orderByChild(QStringLiteral("v"));
    EXPECT_EQ(qvtest::await(byV.get()).value.toMap().keys(),
              (QStringList{"d", "e", "b", "c", "a", "g", "f", "k", "j", "h", "i"}));
    EXPECT_EQ(qvtest::await(byV.equalTo(Value(9007199254740992.0)).get()).value.toMap().keys(), (QStringList{"b", "c"}));
    EXPECT_EQ(qvtest::await(byV.equalTo(Value(0)).get()).value.toMap().keys(), (QStringList{"d", "e"}));
    EXPECT_EQ(qvtest::await(byV.equalTo(Value(QString(QChar(0)))).get()).value.toMap().keys(), (QStringList{"f"}));
    EXPECT_EQ(qvtest::await(byV.endAt(Value(QStringLiteral("a") + QChar(0))).get()).value.toMap().keys(),
              (QStringList{"d", "e", "b", "c", "a", "g", "f", "k", "j"}));
}

struct ArrayCase
{
    const char *name;
    const char *stored; // JSON of the map written
    const char *read;   // JSON read back
};

class ArrayRule : public TreeCases<ArrayCase>
{
};

TEST_P(ArrayRule, DenseIntegerKeysReadAsList)
{
    const auto stored = qv::fromJson(tc().stored);
    ASSERT_TRUE(stored.has_value());
    write(QStringLiteral("n"), *stored);
    EXPECT_EQ(json(read(QStringLiteral("n"))), QString::fromUtf8(tc().read));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ArrayRule,
    ::testing::Combine(qvtest::kAllBackends,
                       ::testing::Values(ArrayCase{"dense", R"({"0":"a","1":"b","2":"c"})", R"(["a","b","c"])"},
                                         ArrayCase{"one_gap", R"({"0":"a","2":"c"})", R"(["a",null,"c"])"},
                                         ArrayCase{"from_one", R"({"1":"a","2":"b"})", R"([null,"a","b"])"},
                                         ArrayCase{"half_filled", R"({"0":"a","3":"d"})", R"(["a",null,null,"d"])"},
                                         ArrayCase{"less_than_half", R"({"0":"a","4":"d"})", R"({"0":"a","4":"d"})"},
                                         ArrayCase{"single_late", R"({"2":"a"})", R"({"2":"a"})"},
                                         ArrayCase{"with_text_key", R"({"0":"a","x":"b"})", R"({"0":"a","x":"b"})"},
                                         ArrayCase{"leading_zero", R"({"01":"a"})", R"({"01":"a"})"},
                                         ArrayCase{"nested_list", R"(["a",null,{"k":[1,2]}])", R"(["a",null,{"k":[1,2]}])"},
                                         ArrayCase{"only_nulls", R"([null,null])", R"(null)"})),
    caseName);

TEST_P(RealtimeTree, OrderByChildFiltersByKindStrictly)
{
    write(QStringLiteral("c/family"), RecordMap{{"x", RecordMap{{"active", true}}},
                                                {"y", RecordMap{{"active", 1}}},
                                                {"z", RecordMap{{"active", "true"}}},
                                                {"w", RecordMap{{"active", false}}},
                                                {"v", RecordMap{{"active", true}, {"n", 1}}}});
    const Value active =
        qvtest::await(ref(QStringLiteral("c/family")).orderByChild(QStringLiteral("active")).equalTo(true).get())
            .value;
    EXPECT_EQ(active.toMap().keys(), (QStringList{"v", "x"}));

    const Value all =
        qvtest::await(ref(QStringLiteral("c/family")).orderByChild(QStringLiteral("active")).get()).value;
    // false, true (by key), then numbers, then texts.
    EXPECT_EQ(all.toMap().keys(), (QStringList{"w", "v", "x", "y", "z"}));
}

TEST_P(RealtimeTree, EndAtIncludesChildrenWithoutTheValue)
{
    const qint64 t = 1700000000000;
    write(QStringLiteral("c/mHist"), RecordMap{{"m1-a", RecordMap{{"timestamp", t}, {"fleetid", "A"}}},
                                               {"m1-b", RecordMap{{"timestamp", t + 1}, {"fleetid", "B"}}},
                                               {"m2-a", RecordMap{{"fleetid", "C"}}},
                                               {"m3-a", RecordMap{{"timestamp", 0}, {"fleetid", "D"}}}});
    const Value hist = qvtest::await(ref(QStringLiteral("c/mHist"))
                                         .orderByChild(QStringLiteral("timestamp"))
                                         .endAt(Value(t))
                                         .get())
                           .value;
    EXPECT_EQ(hist.toMap().keys(), (QStringList{"m2-a", "m3-a", "m1-a"}));
}

TEST_P(RealtimeTree, OrderByKeyWithBounds)
{
    write(QStringLiteral("e"), RecordMap{{"b", 1}, {"A", 2}, {"c", 3}});
    const auto byKey = ref(QStringLiteral("e")).orderByKey();
    EXPECT_EQ(qvtest::await(byKey.get()).value.toMap().keys(), (QStringList{"A", "b", "c"}));
    EXPECT_EQ(qvtest::await(byKey.endAt(QStringLiteral("b")).get()).value.toMap().keys(), (QStringList{"A", "b"}));
    EXPECT_EQ(qvtest::await(byKey.equalTo(QStringLiteral("c")).get()).value.toMap().keys(), (QStringList{"c"}));
    EXPECT_TRUE(qvtest::await(byKey.equalTo(QStringLiteral("zz")).get()).value.isNull());
}

TEST_P(RealtimeTree, FilteredSparseArrayReadsAsMap)
{
    write(QStringLiteral("c/mailgroup"), ValueList{RecordMap{{"active", false}}, RecordMap{{"active", false}},
                                                   RecordMap{{"active", true}, {"name", "S"}}});
    const Value v = qvtest::await(
                        ref(QStringLiteral("c/mailgroup")).orderByChild(QStringLiteral("active")).equalTo(true).get())
                        .value;
    EXPECT_EQ(json(v), QStringLiteral(R"({"2":{"active":true,"name":"S"}})"));
}

TEST_P(RealtimeTree, MultiPathUpdateTouchesOnlyNamedPaths)
{
    write(QStringLiteral("customer"),
          RecordMap{{"b1", RecordMap{{"family", RecordMap{{"k", RecordMap{{"active", true}, {"name", "x"}}}}}}},
                    {"b2", RecordMap{{"info", RecordMap{{"efFormat", ValueList{70, 60}}, {"evDisp", 0}}}}}});
    qvtest::await(m_tree->update(rooted(RecordMap{{"customer/b1/family/k/active", false},
                                           {"/customer/b2/info/efFormat/", ValueList{80, 50}},
                                           {"customer/b2/info/new", RecordMap{{"a", 1}}}})));
    EXPECT_EQ(json(read(QStringLiteral("customer"))),
              QStringLiteral(R"({"b1":{"family":{"k":{"active":false,"name":"x"}}},)"
                             R"("b2":{"info":{"efFormat":[80,50],"evDisp":0,"new":{"a":1}}}})"));
}

struct RefusedUpdate
{
    const char *name;
    RecordMap update;
};

class RefusedUpdates : public TreeCases<RefusedUpdate>
{
};

TEST_P(RefusedUpdates, WriteNothing)
{
    write(QStringLiteral("a"), RecordMap{{"b", 1}, {"z", 9}});
    const qv::Error e = qvtest::awaitError(m_tree->update(rooted(tc().update)));
    EXPECT_EQ(e.code, QStringLiteral("invalid-argument")) << e.message.toStdString();
    EXPECT_EQ(json(read(QStringLiteral("a"))), QStringLiteral(R"({"b":1,"z":9})"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedUpdates,
    ::testing::Combine(qvtest::kAllBackends,
                       ::testing::Values(RefusedUpdate{"ancestor", RecordMap{{"a/z", 0}, {"a", RecordMap{{"c", 1}}}}},
                                         RefusedUpdate{"descendant", RecordMap{{"a/b", 2}, {"a/b/c", 3}}},
                                         RefusedUpdate{"same_path_spelled_twice", RecordMap{{"a/b", 2}, {"/a/b/", 3}}},
                                         RefusedUpdate{"bad_key", RecordMap{{"a/z", 0}, {"a/x.y", 3}}},
                                         RefusedUpdate{"bad_nested_key", RecordMap{{"a/z", 0}, {"a/q", RecordMap{{"a$b", 1}}}}},
                                         RefusedUpdate{"geo_point", RecordMap{{"a/z", 0}, {"a/p", qv::GeoPoint{1, 2}}}},
                                         RefusedUpdate{"not_finite", RecordMap{{"a/z", 0}, {"a/n", std::nan("")}}},
                                         RefusedUpdate{"unpaired_surrogate",
                                                       RecordMap{{"a/z", 0}, {"a/s", QString(QChar(0xD800))}}})),
    caseName);

TEST_P(RealtimeTree, ValueEventsOnChangeOnly)
{
    QObject ctx;
    QList<Value> seen;
    auto sub = ref(QStringLiteral("c/module"))
                   .orderByChild(QStringLiteral("active"))
                   .equalTo(true)
                   .onValue(&ctx, [&](const qv::cloud::DataSnapshot &s) { seen << s.value; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 1; }));
    EXPECT_TRUE(seen.at(0).isNull());

    write(QStringLiteral("c/module/m1"), RecordMap{{"active", true}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(json(seen.at(1)), QStringLiteral(R"({"m1":{"active":true}})"));

    // Writes that leave the result as it was (an inactive module, the same value again, a sibling
    // branch) give no event.
    write(QStringLiteral("c/module/m2"), RecordMap{{"active", false}});
    write(QStringLiteral("c/module/m1/active"), true);
    write(QStringLiteral("c/info/x"), 1);
    // Fixed on purpose: no event may come within this time.
    qvtest::pump(200);
    EXPECT_EQ(seen.size(), 2);

    write(QStringLiteral("c/module/m2/active"), true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen.at(2).toMap().keys(), (QStringList{"m1", "m2"}));

    // One update that changes two children is one event, with both changes.
    qvtest::await(m_tree->update(rooted(RecordMap{{"c/module/m1/active", false}, {"c/module/m3", RecordMap{{"active", true}}}})));
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen.at(3).toMap().keys(), (QStringList{"m2", "m3"}));

    // Cancelling stops delivery at once, also of an event already on its way.
    const auto pending = ref(QStringLiteral("c/module/m4")).set(RecordMap{{"active", true}});
    while (!pending.isFinished())
        QThread::msleep(1);
    sub.cancel();
    // Fixed on purpose: the event on its way must not be delivered within this time.
    qvtest::pump(200);
    EXPECT_EQ(seen.size(), 4);
}

// Listeners of a node of many children (in key order, and in the order of a child value) hold,
// after every write, exactly what a read of the node gives: after sets and multi-path updates of
// children, removals of children and of the whole node, nested changes, lists that grow and shrink,
// children moving in the order; then after a random sequence of such writes.
TEST_P(RealtimeTree, ListenersHoldExactlyWhatAReadGivesAfterEveryWrite)
{
    const QString node = QStringLiteral("fleet");
    const auto child = [](int i) { return QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')); };
    RecordMap seed;
    for (int i = 0; i < 40; ++i)
        seed.insert(child(i), Value(RecordMap{{"rank", i}, {"name", "n"}, {"deep", RecordMap{{"a", RecordMap{{"b", i}}}}}}));
    write(node, seed);

    struct Listener
    {
        qv::cloud::DatabaseReference ref;
        QObject ctx;
        std::optional<qv::cloud::DataSnapshot> last;
        qv::StreamSubscription sub;
    };
    Listener byKey, byRank;
    byKey.ref = ref(node);
    byRank.ref = ref(node).orderByChild(QStringLiteral("rank"));
    for (Listener *l : {&byKey, &byRank})
        l->sub = l->ref.onValue(&l->ctx, [l](const qv::cloud::DataSnapshot &s) { l->last = s; });
    const auto settled = [&](const std::string &step) {
        for (Listener *l : {&byKey, &byRank}) {
            const qv::cloud::DataSnapshot read = qvtest::await(l->ref.get());
            ASSERT_TRUE(qvtest::waitUntil([&] {
                return l->last && l->last->key == read.key && l->last->path == read.path
                       && qv::cloud::remote::sameValue(l->last->value, read.value);
            })) << step << (l == &byRank ? " (by rank)" : "") << ": heard " << json(l->last ? l->last->value : Value()).toStdString()
                << ", read " << json(read.value).toStdString();
        }
    };
    settled("the first result");

    const std::pair<const char *, RecordMap> writes[] = {
        {"a child's leaf, moving it in the order", {{"fleet/m005/rank", 100}}},
        {"several children at once", {{"fleet/m001/name", "x"}, {"fleet/m002/deep/a/b", -0.0}, {"fleet/m050", RecordMap{{"rank", 2.5}}}}},
        {"a child removed", {{"fleet/m010", Value()}}},
        {"a nested leaf added", {{"fleet/m003/deep/a/c", "c"}}},
        {"a nested node removed", {{"fleet/m003/deep", Value()}}},
        {"a child becomes a list", {{"fleet/m004", ValueList{"a", "b"}}}},
        {"the list grows", {{"fleet/m004/2", "c"}}},
        {"the list shrinks", {{"fleet/m004/2", Value()}, {"fleet/m004/1", Value()}}},
        {"a leaf's kind changes", {{"fleet/m006/rank", 6.0}}},
        {"children swap places", {{"fleet/m020/rank", 21}, {"fleet/m021/rank", 20}}},
        {"the whole node removed", {{"fleet", Value()}}},
        {"the node made again", {{"fleet", Value(seed)}}},
    };
    for (const auto &[name, values] : writes) {
        qvtest::await(m_tree->update(rooted(values)));
        settled(name);
    }

    std::mt19937 random(4021);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int step = 0; step < 30; ++step) {
        RecordMap values;
        for (int e = 1 + pick(3); e > 0; --e) {
            const QString at = node + QLatin1Char('/') + child(pick(50));
            if (values.contains(at))
                continue;
            switch (pick(5)) {
            case 0: values.insert(at, Value()); break;
            case 1: values.insert(at, RecordMap{{"rank", pick(60)}, {"name", QStringLiteral("r%1").arg(step)}}); break;
            case 2: values.insert(at, pick(3) == 0 ? Value(ValueList{pick(9), pick(9)}) : Value(pick(9))); break;
            default:
                if (read(at).isMap())
                    values.insert(at + QStringLiteral("/rank"), pick(2) ? Value(pick(60)) : Value(double(pick(60)) + 0.5));
                break;
            }
        }
        if (values.isEmpty())
            continue;
        qvtest::await(m_tree->update(rooted(values)));
        settled("random step " + std::to_string(step));
    }
}

// A listener of a node without order or filter reads again only what changed below it; after each
// change (below it, at it, above it, beside it, changing its form between a map and a list, through
// a leaf on the way) it holds exactly what a read of the node gives, while a listener of a child
// of the node, unchanged by most of the writes, keeps the result it had.
TEST_P(RealtimeTree, PlainListenersHoldWhatAReadGivesAfterChangesAtAnyDepth)
{
    const QString node = QStringLiteral("top/node");
    write(QStringLiteral("top"),
          RecordMap{{"node", RecordMap{{"a", RecordMap{{"x", 1}, {"y", 2}}}, {"b", RecordMap{{"x", 3}}}}}, {"side", 1}});
    QObject ctx;
    std::optional<qv::cloud::DataSnapshot> last;
    int heard = 0;
    auto sub = ref(node).onValue(&ctx, [&](const qv::cloud::DataSnapshot &s) {
        last = s;
        ++heard;
    });
    const auto settled = [&](const std::string &step) {
        const qv::cloud::DataSnapshot read = qvtest::await(ref(node).get());
        ASSERT_TRUE(qvtest::waitUntil([&] {
            return last && last->key == read.key && last->path == read.path
                   && qv::cloud::remote::sameValue(last->value, read.value);
        })) << step << ": heard " << json(last ? last->value : Value()).toStdString() << ", read "
            << json(read.value).toStdString();
    };
    settled("the first result");

    const std::pair<const char *, RecordMap> writes[] = {
        {"a child set", {{"top/node/a", RecordMap{{"x", 5}}}}},
        {"a grandchild changed", {{"top/node/b/x", 4}}},
        {"a child removed", {{"top/node/a", Value()}}},
        {"a new child, before the others in the order", {{"top/node/0b", RecordMap{{"x", 9}}}}},
        {"a new child, after the others", {{"top/node/c", RecordMap{{"x", 9}}}}},
        {"a grandchild and a child at once", {{"top/node/b/y", true}, {"top/node/d", "d"}}},
        {"a change beside it", {{"top/side", 2}}},
        {"a leaf child gets a child of its own", {{"top/node/d/e", 1}}},
        {"the node set to a leaf", {{"top/node", 7}}},
        {"a child below the leaf", {{"top/node/0", "zero"}}},
        {"the list grows", {{"top/node/1", "one"}}},
        {"a text key makes it a map", {{"top/node/k", 1}}},
        {"an integer key added to the map", {{"top/node/2", "two"}}},
        {"the text key removed: a list again", {{"top/node/k", Value()}}},
        {"a text key again, then its list's first item removed", {{"top/node/k", 2}}},
        {"the first item removed", {{"top/node/0", Value()}}},
        {"a change above it", {{"top", RecordMap{{"node", RecordMap{{"z", 1}}}, {"side", 3}}}}},
        {"the node removed", {{"top/node", Value()}}},
        {"an integer child of the absent node", {{"top/node/0", 1}}},
        {"the node made again", {{"top/node", RecordMap{{"m", RecordMap{{"n", 1}}}}}}},
        {"its only child removed deep down", {{"top/node/m/n", Value()}}},
    };
    for (const auto &[name, values] : writes) {
        qvtest::await(m_tree->update(rooted(values)));
        settled(name);
    }
    EXPECT_GT(heard, 1);
    sub.cancel();
}

// A listener of the children equal on one child's value (the latest-records page's active
// modules) holds, after every change, exactly what a read of the query gives: a matching child
// changed, children starting and stopping to match, removed and added, the equality child changing
// kind, integer keys turning the result into a list and back, the node set and removed, changes
// beside and above it. On PostgreSQL the store reads again only the changed children, so a child
// no change touched keeps the very data it had. A user of no account hears what their own read gives
// (where they may not read the node, its refusal).
TEST_P(RealtimeTree, EqualityListenersHoldWhatAReadGivesAfterEveryChange)
{
    const QString node = QStringLiteral("top/fleet");
    const auto member = [](bool active, int n) { return Value(RecordMap{{"active", active}, {"n", n}}); };
    RecordMap seed;
    for (int i = 0; i < 8; ++i)
        seed.insert(QStringLiteral("m%1").arg(i), member(i % 2 == 0, i));
    write(QStringLiteral("top"), RecordMap{{"fleet", seed}, {"side", 1}});

    const auto query = [](const qv::cloud::DatabaseReference &r) {
        return r.orderByChild(QStringLiteral("active")).equalTo(true);
    };
    const qv::cloud::DatabaseReference listened = query(ref(node));
    QObject ctx;
    std::optional<qv::cloud::DataSnapshot> last;
    auto sub = listened.onValue(&ctx, [&](const qv::cloud::DataSnapshot &s) { last = s; });

    // A signed-in user of no account, through the same rules as their reads.
    const qv::cloud::DatabaseReference user = query(m_backend->userRealtime()->ref(at(node)));
    std::optional<qv::cloud::DataSnapshot> userLast;
    std::optional<qv::Error> userError;
    auto userSub = user.onValue(
        &ctx, [&](const qv::cloud::DataSnapshot &s) { userLast = s; }, [&](const qv::Error &e) { userError = e; });

    const auto settled = [&](const std::string &step) {
        const qv::cloud::DataSnapshot read = qvtest::await(listened.get());
        ASSERT_TRUE(qvtest::waitUntil([&] {
            return last && last->key == read.key && last->path == read.path
                   && qv::cloud::remote::sameValue(last->value, read.value);
        })) << step << ": heard " << json(last ? last->value : Value()).toStdString() << ", read "
            << json(read.value).toStdString();
        const auto userRead = user.get();
        ASSERT_TRUE(userRead.waitForFinished(20000)) << step;
        if (userRead.hasError()) {
            ASSERT_TRUE(qvtest::waitUntil([&] { return userError.has_value(); })) << step << ": the user heard no refusal";
            EXPECT_EQ(userError->code, userRead.error().code) << step;
            return;
        }
        ASSERT_TRUE(qvtest::waitUntil([&] {
            return !userError && userLast && qv::cloud::remote::sameValue(userLast->value, userRead.value().value);
        })) << step << " (the user): heard " << json(userLast ? userLast->value : Value()).toStdString() << ", read "
            << json(userRead.value().value).toStdString();
    };
    settled("the first result");

    // One child's change leaves the others' data as it was (the store put the changed one in place).
    const Value before = last->value;
    qvtest::await(m_tree->update(rooted({{"top/fleet/m2/n", 20}})));
    settled("a matching child changed");
    if (backend() == Backend::Postgres) {
        EXPECT_NE(&before["m2"].toMap(), &last->value["m2"].toMap());
        EXPECT_EQ(&before["m0"].toMap(), &last->value["m0"].toMap())
            << "an unchanged child was read again";
        EXPECT_EQ(&before["m6"].toMap(), &last->value["m6"].toMap());
    }

    const std::pair<const char *, RecordMap> writes[] = {
        {"a child starts to match", {{"top/fleet/m1/active", true}}},
        {"a child stops to match", {{"top/fleet/m4/active", false}}},
        {"a matching child removed", {{"top/fleet/m0", Value()}}},
        {"a child that does not match removed", {{"top/fleet/m3", Value()}}},
        {"a matching child added first in the order", {{"top/fleet/a", member(true, 9)}}},
        {"a child added that does not match", {{"top/fleet/z", member(false, 9)}}},
        {"the equality child turns to text", {{"top/fleet/m6/active", "true"}}},
        {"the equality child turns to a number", {{"top/fleet/m6/active", 1}}},
        {"the equality child true again", {{"top/fleet/m6/active", true}}},
        {"the equality child removed", {{"top/fleet/m2/active", Value()}}},
        {"a matching child becomes a leaf", {{"top/fleet/m6", 5}}},
        {"a leaf becomes a matching child", {{"top/fleet/m6", member(true, 6)}}},
        {"several at once", {{"top/fleet/m1/n", 11}, {"top/fleet/m5/active", true}, {"top/fleet/m7", Value()}}},
        {"a deeper change in a matching child", {{"top/fleet/m5/deep/x", 1}}},
        {"a change beside it", {{"top/side", 2}}},
        {"the node set: integer keys read as a list", {{"top/fleet", RecordMap{{"0", member(true, 0)}, {"1", member(false, 1)}}}}},
        {"the list grows", {{"top/fleet/1/active", true}}},
        {"the list shrinks", {{"top/fleet/1/active", false}}},
        {"a text key makes it a map", {{"top/fleet/k", member(true, 2)}}},
        {"the text key stops matching: a list again", {{"top/fleet/k/active", false}}},
        {"no child matches", {{"top/fleet/0/active", false}}},
        {"one matches again", {{"top/fleet/k/active", true}}},
        {"a change above it", {{"top", RecordMap{{"fleet", RecordMap{{"b", member(true, 1)}, {"c", member(false, 2)}}}}}}},
        {"the node removed", {{"top/fleet", Value()}}},
        {"a child of the absent node", {{"top/fleet/d", member(true, 4)}}},
    };
    for (const auto &[name, values] : writes) {
        qvtest::await(m_tree->update(rooted(values)));
        settled(name);
    }

    sub.cancel();
    userSub.cancel();
}

// Listeners of one query started apart, between changes, each hold what a read gives after every
// change, an integer's kind included; on PostgreSQL, listeners of one query whose first results
// are the same value hold one reading (the next change is then worked out once for them all).
TEST_P(RealtimeTree, ListenersOfOneQueryStartedApartHoldWhatAReadGives)
{
    const QString node = QStringLiteral("top/fleet");
    const auto member = [](bool active, const Value &n) { return Value(RecordMap{{"active", active}, {"n", n}}); };
    RecordMap seed;
    for (int i = 0; i < 6; ++i)
        seed.insert(QStringLiteral("m%1").arg(i), member(i % 2 == 0, i));
    seed.insert(QStringLiteral("z"), member(true, 0.0));
    write(node, seed);

    struct Heard
    {
        qv::cloud::DatabaseReference ref;
        std::optional<qv::cloud::DataSnapshot> last;
        qv::StreamSubscription sub;
    };
    std::vector<std::unique_ptr<Heard>> listeners;
    QObject ctx;
    const auto startThree = [&] {
        for (int i = 0; i < 3; ++i) {
            auto heard = std::make_unique<Heard>();
            heard->ref = ref(node).orderByChild(QStringLiteral("active")).equalTo(true);
            Heard *h = heard.get();
            heard->sub = heard->ref.onValue(&ctx, [h](const qv::cloud::DataSnapshot &s) { h->last = s; });
            listeners.push_back(std::move(heard));
        }
    };
    const auto settled = [&](const std::string &step) {
        const qv::cloud::DataSnapshot read = qvtest::await(listeners.back()->ref.get());
        for (size_t i = 0; i < listeners.size(); ++i) {
            const Heard &h = *listeners[i];
            ASSERT_TRUE(qvtest::waitUntil([&] { return h.last && qv::cloud::remote::sameValue(h.last->value, read.value); }))
                << step << ", listener " << i << ": heard " << json(h.last ? h.last->value : Value()).toStdString()
                << ", read " << json(read.value).toStdString();
        }
    };
    // Whether every listener started in `batch` (of startThree) holds the reading of the first.
    const auto sharesFirstReading = [&](size_t batch) {
        for (size_t i = 3 * batch; i < 3 * batch + 3; ++i) {
            if (&listeners[i]->last->value.toMap() != &listeners[0]->last->value.toMap())
                return false;
        }
        return true;
    };

    startThree();
    startThree();
    settled("the first results");
    if (backend() == Backend::Postgres) {
        EXPECT_TRUE(sharesFirstReading(1)) << "listeners of one query started one after the other read apart";
    }

    const std::tuple<const char *, RecordMap, bool> steps[] = {
        {"a matching child changed", {{"top/fleet/m2/n", 20}}, true},
        {"an integer turned to a double of the same value", {{"top/fleet/m0/n", 0.0}}, true},
        {"a double turned to its negative zero", {{"top/fleet/z/n", -0.0}}, true},
        {"a child starts to match", {{"top/fleet/m1/active", true}}, true},
        {"a matching child removed", {{"top/fleet/m4", Value()}}, false},
        {"several at once", {{"top/fleet/m1/n", 11}, {"top/fleet/m3/active", true}, {"top/fleet/z", Value()}}, true},
        {"the node removed", {{"top/fleet", Value()}}, false},
        {"the node set again", {{"top/fleet", RecordMap{{"a", member(true, 1)}, {"b", member(false, 2)}}}}, true},
    };
    for (const auto &[name, values, startMore] : steps) {
        qvtest::await(m_tree->update(rooted(values)));
        settled(name);
        if (startMore) {
            startThree();
            settled(std::string(name) + ", with listeners started after it");
            if (backend() == Backend::Postgres) {
                EXPECT_TRUE(sharesFirstReading(listeners.size() / 3 - 1)) << name << ": the new listeners read apart";
            }
        }
    }
    for (auto &h : listeners)
        h->sub.cancel();
}

// A listener above, at and below a write hears it; one beside it does not read again needlessly
// and hears nothing.
TEST_P(RealtimeTree, ListenersHearWritesAboveAtAndBelowThem)
{
    write(QStringLiteral("p"), RecordMap{{"q", RecordMap{{"r", 1}}}, {"s", 2}});
    QObject ctx;
    QHash<QString, QList<Value>> seen;
    QList<qv::StreamSubscription> subs;
    for (const QString &path : {QStringLiteral("p"), QStringLiteral("p/q"), QStringLiteral("p/q/r"), QStringLiteral("p/s")})
        subs << ref(path).onValue(&ctx, [&seen, path](const auto &s) { seen[path] << s.value; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 4; }));

    write(QStringLiteral("p/q/r"), 5);
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen["p"].size() == 2 && seen["p/q"].size() == 2 && seen["p/q/r"].size() == 2; }));
    EXPECT_EQ(json(seen["p"].last()), QStringLiteral(R"({"q":{"r":5},"s":2})"));
    EXPECT_EQ(seen["p/q/r"].last(), Value(5));
    write(QStringLiteral("p/q"), RecordMap{{"r", 6}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen["p/q/r"].size() == 3; }));
    EXPECT_EQ(seen["p/q/r"].last(), Value(6));
    write(QStringLiteral("p"), Value());
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen["p/s"].size() == 2 && seen["p/q/r"].size() == 4; }));
    EXPECT_TRUE(seen["p/s"].last().isNull());
    EXPECT_TRUE(seen["p/q/r"].last().isNull());
    EXPECT_EQ(seen["p/s"].size(), 2);
    for (auto &sub : subs)
        sub.cancel();
}

TEST_P(RealtimeTree, FirstEventIsDeliveredLater)
{
    write(QStringLiteral("x"), 1);
    QObject ctx;
    int calls = 0;
    auto sub = ref(QStringLiteral("x")).onValue(&ctx, [&](const qv::cloud::DataSnapshot &s) {
        ++calls;
        EXPECT_EQ(s.key, QStringLiteral("x"));
        EXPECT_EQ(s.value.toInt(), 1);
    });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return calls == 1; }));
    sub.cancel();
}

TEST_P(RealtimeTree, InvalidPathsAreRefused)
{
    EXPECT_EQ(qvtest::awaitError(ref(QStringLiteral("a/b.c")).get()).code, QStringLiteral("invalid-argument"));
    EXPECT_EQ(qvtest::awaitError(ref(QStringLiteral("a/b$")).set(1)).code, QStringLiteral("invalid-argument"));
    QObject ctx;
    std::optional<qv::Error> failed;
    auto sub = ref(QStringLiteral("a/[x]")).onValue(&ctx, [](const auto &) {}, [&](const qv::Error &e) { failed = e; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(failed->code, QStringLiteral("invalid-argument"));
}

// A path of some 3 KB (each key within the key limit) is stored and read back, at the leaf and from
// above, beside a sibling that differs from it in its last letter only; its removal leaves the sibling.
TEST_P(RealtimeTree, LongPathsAreKept)
{
    QString deep = QStringLiteral("long");
    for (quint32 i = 0; i < 4; ++i)
        deep += QLatin1Char('/') + qvtest::variedText(700, 40 + i);
    const QString leaf = qvtest::variedText(700, 50);
    ASSERT_GT(at(deep + QLatin1Char('/') + leaf).toUtf8().size(), 3000);
    write(deep + QLatin1Char('/') + leaf + "a", Value("first"));
    write(deep + QLatin1Char('/') + leaf + "b", RecordMap{{"n", 2}});
    write(deep + QLatin1Char('/') + leaf + "a", Value("again"));

    EXPECT_EQ(read(deep + QLatin1Char('/') + leaf + "a"), Value("again"));
    EXPECT_EQ(read(deep + QLatin1Char('/') + leaf + "b/n"), Value(2));
    EXPECT_EQ(json(read(deep)), json(RecordMap{{leaf + "a", "again"}, {leaf + "b", RecordMap{{"n", 2}}}}));
    write(deep + QLatin1Char('/') + leaf + "a", Value());
    EXPECT_EQ(json(read(deep)), json(RecordMap{{leaf + "b", RecordMap{{"n", 2}}}}));
}

TEST_P(RealtimeTree, PushKeysIncreaseAndAreValidKeys)
{
    QString last;
    for (int i = 0; i < 50; ++i) {
        const QString key = ref(QStringLiteral("c/list")).pushKey();
        EXPECT_EQ(key.size(), 20);
        EXPECT_GT(key, last);
        write(QStringLiteral("c/list/") + key, i);
        last = key;
    }
    EXPECT_EQ(read(QStringLiteral("c/list")).toMap().size(), 50);
}

// A signed-in user's writes are bound by the write limits, checked before anything is written;
// the administrator's access is not.
TEST_P(RealtimeTree, WriteLimitsBindUsersOnly)
{
    if (qvtest::throughService(backend()))
        GTEST_SKIP() << "the service serves signed-in users only: the store's own access, which the limits do not "
                        "bind, cannot be reached through it";
    namespace limits = qv::cloud::limits;
    const auto user = m_backend->userRealtime();
    const Value tooMany(ValueList(limits::kMaxTreeWriteLeaves + 1, Value(1)));
    const QString longKey(limits::kMaxKeyBytes + 1, 'k');
    RecordMap tooManyPaths;
    for (qsizetype i = 0; i <= limits::kMaxWritesPerCommit; ++i)
        tooManyPaths.insert(QStringLiteral("customer/b1/p%1").arg(i), Value(1));
    const QList<qv::Error> refused{
        qvtest::awaitError(user->ref(QStringLiteral("customer/b1/big")).set(tooMany)),
        qvtest::awaitError(user->update(RecordMap{{QStringLiteral("customer/b1/") + longKey, 1}})),
        qvtest::awaitError(user->update(tooManyPaths)),
    };
    for (const qv::Error &e : refused) {
        EXPECT_EQ(e.code, QStringLiteral("invalid-argument")) << e.message.toStdString();
        EXPECT_EQ(e.reason, qv::cloud::reasons::kTooLarge) << e.message.toStdString();
    }
    EXPECT_TRUE(read(QStringLiteral("customer")).isNull());

    qvtest::await(ref(QStringLiteral("customer/b1/big")).set(tooMany), 120000);
    EXPECT_EQ(read(QStringLiteral("customer/b1/big")).toList().size(), limits::kMaxTreeWriteLeaves + 1);
}

// Transactions on one node: read and write with nothing in between.
class TreeTransaction : public RealtimeTree
{
};

INSTANTIATE_TEST_SUITE_P(Backends, TreeTransaction, qvtest::kAllBackends,
                         [](const auto &info) { return qvtest::backendName(info.param); });

// Appends an entry to an array node, as a new sector is given the first free position.
qv::cloud::TransactionHandler appendEntry(const QString &name)
{
    return [name](const Value &current) -> std::optional<Value> {
        qv::ValueList list = current.isList() ? current.toList() : qv::ValueList{};
        list.append(RecordMap{{"name", name}});
        return Value(list);
    };
}

TEST_P(TreeTransaction, StoresTheHandlersAnswerAndReportsIt)
{
    write("c/list", qv::ValueList{RecordMap{{"name", "a"}}});
    const auto result = qvtest::await(ref("c/list").runTransaction(appendEntry("b")));
    EXPECT_TRUE(result.committed);
    EXPECT_EQ(QString::fromUtf8(qv::toJson(result.snapshot.value)), QStringLiteral(R"([{"name":"a"},{"name":"b"}])"));
    EXPECT_EQ(result.snapshot.key, QStringLiteral("list"));
    EXPECT_EQ(result.snapshot.path, at(QStringLiteral("c/list")));
    EXPECT_EQ(read("c/list/1/name").toString(), QStringLiteral("b"));
}

TEST_P(TreeTransaction, NoAnswerLeavesTheNode)
{
    write("c/n", 5);
    const auto result =
        qvtest::await(ref("c/n").runTransaction([](const Value &) { return std::optional<Value>(); }));
    EXPECT_FALSE(result.committed);
    EXPECT_EQ(result.snapshot.value.toInt(), 5);
    EXPECT_EQ(read("c/n").toInt(), 5);
}

TEST_P(TreeTransaction, AnInvalidAnswerFailsAndWritesNothing)
{
    write("c/n", 5);
    const qv::Error e = qvtest::awaitError(ref("c/n").runTransaction(
        [](const Value &) { return std::optional<Value>(RecordMap{{"a.b", 1}}); }));
    EXPECT_EQ(e.code, QStringLiteral("invalid-argument"));
    EXPECT_EQ(read("c/n").toInt(), 5);
}

// Writes that go with the answer are part of the same transaction: listeners never see the node
// without them, and a write among them that may not be made leaves the node as it was.
TEST_P(TreeTransaction, CompanionWritesCommitWithTheAnswerOrNotAtAll)
{
    write("c/list", qv::ValueList{RecordMap{{"name", "a"}}});
    QObject ctx;
    QList<Value> seen;
    auto sub = ref("c").onValue(&ctx, [&](const auto &s) { seen << s.value; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 1; }));
    const auto mirror = [](const QString &path) {
        return [path](const Value &answer) { return RecordMap{{path, Value(answer.toList().size())}}; };
    };
    EXPECT_TRUE(qvtest::await(ref("c/list").runTransaction(appendEntry("b"), mirror(at("c/count")))).committed);
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 2; }));
    // Fixed on purpose: no third event may come within this time.
    qvtest::pump(100);
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(QString::fromUtf8(qv::toJson(seen.last())), QStringLiteral(R"({"count":2,"list":[{"name":"a"},{"name":"b"}]})"));

    for (const char *bad : {"c/list/5", "c/a.b"}) {
        qvtest::awaitError(ref("c/list").runTransaction(appendEntry("x"), mirror(at(QString::fromLatin1(bad)))));
        EXPECT_EQ(QString::fromUtf8(qv::toJson(read("c"))), QStringLiteral(R"({"count":2,"list":[{"name":"a"},{"name":"b"}]})"))
            << bad;
    }
    sub.cancel();
}

// Counts up: the answer is the value it was given plus one.
std::optional<Value> countUp(const Value &current)
{
    return Value(current.isNull() ? qint64(1) : current.toInt() + 1);
}

// Transactions of two connections and a set of the second one race on one node. Whatever the order
// the server gives them, it is one order: no two transactions were given the same value, every
// committed answer is a step from the one before it or from the set's value, and the node ends at
// the last of them.
TEST_P(TreeTransaction, TransactionsAndASetOfAnotherConnectionTakeTurns)
{
    qvtest::OpenedTree other = qvtest::openRealtimeAt(backend(), m_backend->location());
    ASSERT_TRUE(other.tree);
    write("c/n", 0);
    constexpr int kEach = 15;
    constexpr qint64 kSet = 1000;
    QList<qv::Future<qv::cloud::TransactionResult>> runs;
    qv::VoidFuture set;
    for (int i = 0; i < kEach; ++i) {
        runs << ref("c/n").runTransaction(countUp);
        runs << other.tree->ref(at("c/n")).runTransaction(countUp);
        if (i == kEach / 2)
            set = other.tree->ref(at("c/n")).set(kSet);
    }
    QList<qint64> answers;
    for (const auto &run : runs) {
        const auto result = qvtest::await(run);
        EXPECT_TRUE(result.committed);
        answers << result.snapshot.value.toInt();
    }
    qvtest::await(set);
    std::sort(answers.begin(), answers.end());
    // Below the set's value: 1, 2, ... k; above it: kSet + 1, ... kSet + m.
    const qsizetype below = std::count_if(answers.cbegin(), answers.cend(), [](qint64 a) { return a < kSet; });
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const qint64 expected = i < below ? i + 1 : kSet + (i - below) + 1;
        EXPECT_EQ(answers.at(i), expected) << "answer " << i;
    }
    const qint64 last = read("c/n").toInt();
    EXPECT_TRUE(last == kSet + (answers.size() - below) && (last > kSet || below == answers.size())) << last;
}

TEST_P(TreeTransaction, ConcurrentTransactionsOfAnotherProcessNeverStartFromTheSameValue)
{
    // Two clients, as two consoles would be: each appends without waiting for the other.
    QProcess other;
    qvtest::startCase(other, QStringLiteral("TreeTransactionOtherProcess.DISABLED_Appends"),
                      {{QStringLiteral("QUORVANE_TEST_BACKEND"), QString::fromStdString(qvtest::backendName(backend()))},
                       {QStringLiteral("QUORVANE_TEST_STORE"), m_backend->location()}});
    ASSERT_TRUE(other.waitForStarted());
    // Both sides start once the other process has the store open.
    ASSERT_TRUE(qvtest::waitUntil([&] { return read("c/ready").toBool(); }, 20000));
    QList<qv::Future<qv::cloud::TransactionResult>> runs;
    for (int i = 0; i < 10; ++i)
        runs << ref("c/list").runTransaction(appendEntry(QStringLiteral("mine%1").arg(i)));
    for (const auto &run : runs)
        EXPECT_TRUE(qvtest::await(run).committed);
    // The event loop turned while waiting above may already have seen the other process end, which
    // waitForFinished() would take for a failure.
    ASSERT_TRUE(qvtest::waitUntil([&] { return other.state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(other.readAllStandardOutput()).contains(QStringLiteral("committed: 10")));
    const Value stored = read("c/list");
    ASSERT_TRUE(stored.isList());
    EXPECT_EQ(stored.toList().size(), 20);
    QSet<QString> names;
    for (const Value &entry : stored.toList())
        names.insert(entry.toMap().value("name").toString());
    EXPECT_EQ(names.size(), 20);
}

// Runs only in the child process of the case above.
TEST(TreeTransactionOtherProcess, DISABLED_Appends)
{
    const Backend backend = qvtest::backendNamed(qEnvironmentVariable("QUORVANE_TEST_BACKEND"));
    qvtest::OpenedTree opened = qvtest::openRealtimeAt(backend, qEnvironmentVariable("QUORVANE_TEST_STORE"));
    const QString root = qvtest::treeRoot(backend);
    const auto at = [&root](const char *path) { return root.isEmpty() ? QString::fromLatin1(path) : root + '/' + path; };
    qvtest::await(opened.tree->ref(at("c/ready")).set(true));
    QList<qv::Future<qv::cloud::TransactionResult>> runs;
    for (int i = 0; i < 10; ++i)
        runs << opened.tree->ref(at("c/list")).runTransaction(appendEntry(QStringLiteral("theirs%1").arg(i)));
    int committed = 0;
    for (const auto &run : runs)
        committed += qvtest::await(run).committed ? 1 : 0;
    std::cout << "committed: " << committed << std::endl;
}

} // namespace
