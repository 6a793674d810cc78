/*
 * Checks the realtime tree of the embedded store from its database handle down to its SQLite rows.
 * Most tests write values at slash-separated paths, then compare what a read, a query or a
 * subscription gives back, often as JSON text so that kinds and list shapes show. The subscription
 * tests depend on the test thread running its event loop, since events are delivered there and not
 * inside the call that causes them. The long text tests also count rows in the database, and one
 * rebuilds an older file by hand to see it upgraded on opening.
 */
#include "cloud/store_fixture.h"

#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/json.h>

#include <QThread>

#include <cmath>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// Comparing JSON text shows what a loose number comparison could hide: 1 and 1.0 print
// differently, and so do a list and a map with integer keys.
QString json(const Value &v)
{
    return QString::fromUtf8(qv::toJson(v));
}

class RealtimeTree : public StoreTest
{
};

TEST_F(RealtimeTree, KeepsKindsAndReplacesSubtrees)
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
    // Empty path parts are dropped, so "/a//t/" names the same node as "a/t". Deleting it takes
    // the child "deep" along.
    write(QStringLiteral("/a//t/"), Value());
    EXPECT_TRUE(read(QStringLiteral("a/t")).isNull());
    EXPECT_EQ(json(read(QStringLiteral("a"))), QStringLiteral(R"({"b":true,"d":1.0,"i":1})"));
}

TEST_F(RealtimeTree, KeysComeInTreeOrder)
{
    // Integer keys come first, in order of number, so 9 is before 10 although "10" is the smaller
    // text. The other keys follow in character order, capitals before small letters.
    write(QStringLiteral("k"), RecordMap{{"b", 1}, {"10", 1}, {"A", 1}, {"9", 1}, {"a", 1}, {"-1", 1}});
    EXPECT_EQ(read(QStringLiteral("k")).toMap().keys(),
              (QStringList{"-1", "9", "10", "A", "a", "b"}));
}

struct ArrayCase
{
    const char *stored; // JSON of the map written
    const char *read;   // JSON read back
};

class ArrayRule : public StoreTest, public ::testing::WithParamInterface<ArrayCase>
{
};

TEST_P(ArrayRule, DenseIntegerKeysReadAsList)
{
    // The value is dereferenced below, so a table entry that doesn't parse must end the test here.
    const auto stored = qv::fromJson(GetParam().stored);
    ASSERT_TRUE(stored.has_value());
    write(QStringLiteral("n"), *stored);
    EXPECT_EQ(json(read(QStringLiteral("n"))), QString::fromUtf8(GetParam().read));
}

// A node reads as a list when its keys are all plain integers and at least half the places from 0
// to the highest key are filled. Keys 0 and 3 fill 2 of 4 places and give a list with nulls in the
// gaps; 0 and 4 fill 2 of 5 and stay a map, as does a lone 2 with 1 of 3. "01" is not a plain
// integer. Nulls are not stored, so a list of nothing else leaves no node.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ArrayRule,
    ::testing::Values(ArrayCase{R"({"0":"a","1":"b","2":"c"})", R"(["a","b","c"])"},
                      ArrayCase{R"({"0":"a","2":"c"})", R"(["a",null,"c"])"},
                      ArrayCase{R"({"1":"a","2":"b"})", R"([null,"a","b"])"},
                      ArrayCase{R"({"0":"a","3":"d"})", R"(["a",null,null,"d"])"},
                      ArrayCase{R"({"0":"a","4":"d"})", R"({"0":"a","4":"d"})"},
                      ArrayCase{R"({"2":"a"})", R"({"2":"a"})"},
                      ArrayCase{R"({"0":"a","x":"b"})", R"({"0":"a","x":"b"})"},
                      ArrayCase{R"({"01":"a"})", R"({"01":"a"})"},
                      ArrayCase{R"(["a",null,{"k":[1,2]}])", R"(["a",null,{"k":[1,2]}])"},
                      ArrayCase{R"([null,null])", R"(null)"}));

TEST_F(RealtimeTree, OrderByChildFiltersByKindStrictly)
{
    // y holds the number 1 and z the text "true"; neither may pass for the boolean true.
    write(QStringLiteral("c/family"), RecordMap{{"x", RecordMap{{"active", true}}},
                                                {"y", RecordMap{{"active", 1}}},
                                                {"z", RecordMap{{"active", "true"}}},
                                                {"w", RecordMap{{"active", false}}},
                                                {"v", RecordMap{{"active", true}, {"n", 1}}}});
    const Value active =
        qvtest::await(m_tree->ref(QStringLiteral("c/family")).orderByChild(QStringLiteral("active")).equalTo(true).get())
            .value;
    // Children with equal values are ordered by key, so v precedes x.
    EXPECT_EQ(active.toMap().keys(), (QStringList{"v", "x"}));

    // The result map keeps the order of the query, not of its keys: w comes first because its
    // value is false.
    const Value all =
        qvtest::await(m_tree->ref(QStringLiteral("c/family")).orderByChild(QStringLiteral("active")).get()).value;
    // false, true (by key), then numbers, then texts.
    EXPECT_EQ(all.toMap().keys(), (QStringList{"w", "v", "x", "y", "z"}));
}

TEST_F(RealtimeTree, EndAtIncludesChildrenWithoutTheValue)
{
    const qint64 t = 1700000000000;
    // A missing child counts as null, which sorts before numbers, so m2-a leads the result. The
    // bound itself is included: m1-a at t stays, while m1-b at t + 1 falls out.
    write(QStringLiteral("c/mHist"), RecordMap{{"m1-a", RecordMap{{"timestamp", t}, {"fleetid", "A"}}},
                                               {"m1-b", RecordMap{{"timestamp", t + 1}, {"fleetid", "B"}}},
                                               {"m2-a", RecordMap{{"fleetid", "C"}}},
                                               {"m3-a", RecordMap{{"timestamp", 0}, {"fleetid", "D"}}}});
    const Value hist = qvtest::await(m_tree->ref(QStringLiteral("c/mHist"))
                                         .orderByChild(QStringLiteral("timestamp"))
                                         .endAt(Value(t))
                                         .get())
                           .value;
    EXPECT_EQ(hist.toMap().keys(), (QStringList{"m2-a", "m3-a", "m1-a"}));
}

TEST_F(RealtimeTree, OrderByKeyWithBounds)
{
    write(QStringLiteral("e"), RecordMap{{"b", 1}, {"A", 2}, {"c", 3}});
    // Each bound gives a new query and leaves this one as it was, so it can be the base of all the
    // reads below.
    const auto ref = m_tree->ref(QStringLiteral("e")).orderByKey();
    EXPECT_EQ(qvtest::await(ref.get()).value.toMap().keys(), (QStringList{"A", "b", "c"}));
    EXPECT_EQ(qvtest::await(ref.endAt(QStringLiteral("b")).get()).value.toMap().keys(), (QStringList{"A", "b"}));
    EXPECT_EQ(qvtest::await(ref.equalTo(QStringLiteral("c")).get()).value.toMap().keys(), (QStringList{"c"}));
    // No match reads as null, not as an empty map.
    EXPECT_TRUE(qvtest::await(ref.equalTo(QStringLiteral("zz")).get()).value.isNull());
}

TEST_F(RealtimeTree, FilteredSparseArrayReadsAsMap)
{
    // Unfiltered, this would read as a list. The filter leaves only key 2, one of three places, so
    // the result is a map that keeps the child's real key.
    write(QStringLiteral("c/mailgroup"), ValueList{RecordMap{{"active", false}}, RecordMap{{"active", false}},
                                                   RecordMap{{"active", true}, {"name", "S"}}});
    const Value v = qvtest::await(
                        m_tree->ref(QStringLiteral("c/mailgroup")).orderByChild(QStringLiteral("active")).equalTo(true).get())
                        .value;
    EXPECT_EQ(json(v), QStringLiteral(R"({"2":{"active":true,"name":"S"}})"));
}

TEST_F(RealtimeTree, MultiPathUpdateTouchesOnlyNamedPaths)
{
    write(QStringLiteral("customer"),
          RecordMap{{"b1", RecordMap{{"family", RecordMap{{"k", RecordMap{{"active", true}, {"name", "x"}}}}}}},
                    {"b2", RecordMap{{"info", RecordMap{{"efFormat", ValueList{70, 60}}, {"evDisp", 0}}}}}});
    // Each entry replaces just the subtree at its path: "name" beside "active" and "evDisp" beside
    // "efFormat" must survive. The list is replaced whole, and its path may carry extra slashes.
    qvtest::await(m_tree->update(RecordMap{{"customer/b1/family/k/active", false},
                                           {"/customer/b2/info/efFormat/", ValueList{80, 50}},
                                           {"customer/b2/info/new", RecordMap{{"a", 1}}}}));
    EXPECT_EQ(json(read(QStringLiteral("customer"))),
              QStringLiteral(R"({"b1":{"family":{"k":{"active":false,"name":"x"}}},)"
                             R"("b2":{"info":{"efFormat":[80,50],"evDisp":0,"new":{"a":1}}}})"));
}

struct RefusedUpdate
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    RecordMap update;
};

class RefusedUpdates : public StoreTest, public ::testing::WithParamInterface<RefusedUpdate>
{
};

TEST_P(RefusedUpdates, WriteNothing)
{
    // The updates below pair their bad entry with a plain one, setting a/z to 0 or a/b to 2. An
    // update applied in part would therefore show in the final read.
    write(QStringLiteral("a"), RecordMap{{"b", 1}, {"z", 9}});
    const qv::Error e = qvtest::awaitError(m_tree->update(GetParam().update));
    EXPECT_EQ(e.code, QStringLiteral("invalid-argument")) << e.message.toStdString();
    EXPECT_EQ(json(read(QStringLiteral("a"))), QStringLiteral(R"({"b":1,"z":9})"));
}

// The first three name overlapping paths, where the result would depend on which entry went first;
// "a/b" and "/a/b/" are one path once the slashes are dropped. The others have a key with "." or
// "$", also deep inside a value, or a value the tree doesn't take.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedUpdates,
    ::testing::Values(RefusedUpdate{"ancestor", RecordMap{{"a/z", 0}, {"a", RecordMap{{"c", 1}}}}},
                      RefusedUpdate{"descendant", RecordMap{{"a/b", 2}, {"a/b/c", 3}}},
                      RefusedUpdate{"same_path_spelled_twice", RecordMap{{"a/b", 2}, {"/a/b/", 3}}},
                      RefusedUpdate{"bad_key", RecordMap{{"a/z", 0}, {"a/x.y", 3}}},
                      RefusedUpdate{"bad_nested_key", RecordMap{{"a/z", 0}, {"a/q", RecordMap{{"a$b", 1}}}}},
                      RefusedUpdate{"geo_point", RecordMap{{"a/z", 0}, {"a/p", qv::GeoPoint{1, 2}}}},
                      RefusedUpdate{"not_finite", RecordMap{{"a/z", 0}, {"a/n", std::nan("")}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RealtimeTree, ValueEventsOnChangeOnly)
{
    QObject ctx;
    QList<Value> seen;
    auto sub = m_tree->ref(QStringLiteral("c/module"))
                   .orderByChild(QStringLiteral("active"))
                   .equalTo(true)
                   .onValue(&ctx, [&](const qv::cloud::DataSnapshot &s) { seen << s.value; });
    // The first event comes even when nothing matches, with null, and is what later results are
    // compared with.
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

    // m2 was already stored but filtered out; now it enters the result, which is a change.
    write(QStringLiteral("c/module/m2/active"), true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen.at(2).toMap().keys(), (QStringList{"m1", "m2"}));

    // Cancelling stops delivery at once, also of an event already on its way.
    const auto pending = m_tree->ref(QStringLiteral("c/module/m3")).set(RecordMap{{"active", true}});
    // Sleeping instead of pumping keeps this thread's event loop still, so an event for m3 can't
    // be delivered before the cancel below.
    while (!pending.isFinished())
        QThread::msleep(1);
    sub.cancel();
    // Fixed on purpose: the event on its way must not be delivered within this time.
    qvtest::pump(200);
    EXPECT_EQ(seen.size(), 3);
}

// Texts of more than 256 bytes are kept beside the tree's rows, so that no row spills onto
// overflow pages (a search passing such a row reads it whole): they read back like short ones and
// go with their leaf.
class LongTexts : public RealtimeTree
{
protected:
    // Runs the statement through the store and gives the first column of its first row, or -1
    // without a row, which no count can be. The text is captured by value because the work may run
    // after this call's argument is gone.
    qint64 scalar(const QString &sql)
    {
        return qvtest::await(m_store->run<qint64>([sql](qv::cloud::embedded::StoreContext &c) {
            auto st = c.db().prepare(sql);
            return st.step() ? st.intAt(0) : qint64(-1);
        }));
    }
    qint64 keptApart() { return scalar(QStringLiteral("SELECT count(*) FROM tree_texts")); }
};

TEST_F(LongTexts, ReadBackAndLeaveNothingBehind)
{
    const QString inlineLimit(256, 'b');
    // The limit counts UTF-8 bytes, not characters: this text stays in its row, the next one
    // doesn't.
    const QString justOver(257, 'c');
    // 254 ASCII bytes and a two-byte letter: 256 bytes in 255 characters, then one byte more.
    const QString accentedAtLimit = QString(254, 'a') + QChar(0xE9);
    const QString accentedOver = accentedAtLimit + 'a';
    const QString megabyte(1024 * 1024, 'x');
    write("t", RecordMap{{"a", inlineLimit}, {"b", justOver}, {"c", accentedAtLimit}, {"d", accentedOver}, {"e", megabyte}});
    EXPECT_EQ(read("t"), Value(RecordMap{{"a", inlineLimit}, {"b", justOver}, {"c", accentedAtLimit}, {"d", accentedOver},
                                         {"e", megabyte}}));
    EXPECT_EQ(read("t/e"), Value(megabyte));
    // b, d and e are over the limit; a and c are exactly at it.
    EXPECT_EQ(keptApart(), 3);
    // The cast makes length() count bytes; on text it would count characters.
    EXPECT_LE(scalar(QStringLiteral("SELECT max(length(CAST(v AS BLOB))) FROM tree")), 256);
    EXPECT_EQ(qvtest::await(m_tree->ref("t").orderByKey().equalTo(Value("d")).get()).value,
              Value(RecordMap{{"d", accentedOver}}));

    // A transaction reads and stores them like any other value.
    const auto result = qvtest::await(m_tree->ref("t/b").runTransaction([&](const Value &current) {
        return std::optional<Value>(Value(current.toString() + megabyte));
    }));
    EXPECT_TRUE(result.committed);
    EXPECT_EQ(read("t/b").toString().size(), justOver.size() + megabyte.size());
    // b went from one long text to another, so its old one must be gone: b, d and e remain.
    EXPECT_EQ(keptApart(), 3);

    write("t/e", "short");
    EXPECT_EQ(keptApart(), 2);
    EXPECT_EQ(read("t/e"), Value("short"));
    // Removing t/b takes one away and u adds one, leaving those of t/d and u.
    qvtest::await(m_tree->update(RecordMap{{"t/b", Value()}, {"u", justOver}}));
    EXPECT_EQ(keptApart(), 2);
    // Deleting the parent must also drop the text of t/d, a leaf this write doesn't name.
    write("t", Value());
    write("u", Value());
    EXPECT_EQ(keptApart(), 0);
}

// A file written before long texts were kept apart has them in its rows; they move on opening.
TEST_F(LongTexts, MoveOutOfTheRowsOfAnOlderFile)
{
    write("a/short", "s");
    const QString longText = QString(5000, 'L');
    // The store and the handles made from it go first, so that the file can be changed directly
    // below.
    m_tree.reset();
    m_docs.reset();
    m_store->close();
    m_store.reset();
    {
        qv::cloud::embedded::SqliteDb db;
        db.open(storePath());
        // Takes the file back to layout version 3, which had neither the table for long texts nor
        // its trigger.
        db.exec(QStringLiteral("DROP TRIGGER tree_text_gone; DROP TABLE tree_texts; PRAGMA user_version = 3"));
        // Written straight into the table, as going through the store would put the text apart.
        db.prepare(QStringLiteral("INSERT INTO tree(path, kind, v) VALUES ('a/long', 4, ?1)")).bind(1, longText).exec();
    }
    m_store = qv::cloud::embedded::EmbeddedStore::open(storePath());
    // The upgrade belongs to opening, so wait for it before reading.
    qvtest::await(m_store->ready());
    m_tree = m_store->adminRealtimeDatabase();
    EXPECT_EQ(read("a"), Value(RecordMap{{"long", longText}, {"short", "s"}}));
    // Only the 5000-character text moved; "s" stayed in its row.
    EXPECT_EQ(keptApart(), 1);
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA user_version")), 7);
    // A text moved by the upgrade must go with its leaf just like one written normally.
    write("a", Value());
    EXPECT_EQ(keptApart(), 0);
}

TEST_F(RealtimeTree, FirstEventIsDeliveredLater)
{
    write(QStringLiteral("x"), 1);
    QObject ctx;
    int calls = 0;
    auto sub = m_tree->ref(QStringLiteral("x")).onValue(&ctx, [&](const qv::cloud::DataSnapshot &s) {
        ++calls;
        EXPECT_EQ(s.key, QStringLiteral("x"));
        EXPECT_EQ(s.value.toInt(), 1);
    });
    // The value exists already, yet onValue returns before the callback runs, so a caller has its
    // subscription in hand by the first event. The callback runs once waitUntil lets events
    // through.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return calls == 1; }));
    sub.cancel();
}

} // namespace
