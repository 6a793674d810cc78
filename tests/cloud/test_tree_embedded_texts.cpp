// The embedded store's own keeping of long texts of the tree (the contract of the tree, on both
// back ends, is in test_tree_contract.cpp).

#include "cloud/store_fixture.h"

#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/json.h>

using qv::RecordMap;
using qv::Value;

namespace {

// Texts of more than 256 bytes are kept beside the tree's rows, so that no row spills onto
// overflow pages (a search passing such a row reads it whole): they read back like short ones and
// go with their leaf.
class LongTexts : public StoreTest
{
protected:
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
    const QString justOver(257, 'c');
    // 254 ASCII bytes and a two-byte letter: 256 bytes in 255 characters, then one byte more.
    const QString accentedAtLimit = QString(254, 'a') + QChar(0xE9);
    const QString accentedOver = accentedAtLimit + 'a';
    const QString megabyte(1024 * 1024, 'x');
    write("t", RecordMap{{"a", inlineLimit}, {"b", justOver}, {"c", accentedAtLimit}, {"d", accentedOver}, {"e", megabyte}});
    EXPECT_EQ(read("t"), Value(RecordMap{{"a", inlineLimit}, {"b", justOver}, {"c", accentedAtLimit}, {"d", accentedOver},
                                         {"e", megabyte}}));
    EXPECT_EQ(read("t/e"), Value(megabyte));
    EXPECT_EQ(keptApart(), 3);
    EXPECT_LE(scalar(QStringLiteral("SELECT max(length(CAST(v AS BLOB))) FROM tree")), 256);
    EXPECT_EQ(qvtest::await(m_tree->ref("t").orderByKey().equalTo(Value("d")).get()).value,
              Value(RecordMap{{"d", accentedOver}}));

    // A transaction reads and stores them like any other value.
    const auto result = qvtest::await(m_tree->ref("t/b").runTransaction([&](const Value &current) {
        return std::optional<Value>(Value(current.toString() + megabyte));
    }));
    EXPECT_TRUE(result.committed);
    EXPECT_EQ(read("t/b").toString().size(), justOver.size() + megabyte.size());
    EXPECT_EQ(keptApart(), 3);

    write("t/e", "short");
    EXPECT_EQ(keptApart(), 2);
    EXPECT_EQ(read("t/e"), Value("short"));
    qvtest::await(m_tree->update(RecordMap{{"t/b", Value()}, {"u", justOver}}));
    EXPECT_EQ(keptApart(), 2);
    write("t", Value());
    write("u", Value());
    EXPECT_EQ(keptApart(), 0);
}

// A file written before long texts were kept apart has them in its rows; they move on opening.
TEST_F(LongTexts, MoveOutOfTheRowsOfAnOlderFile)
{
    write("a/short", "s");
    const QString longText = QString(5000, 'L');
    m_tree.reset();
    m_docs.reset();
    m_store->close();
    m_store.reset();
    {
        qv::cloud::embedded::SqliteDb db;
        db.open(storePath());
        db.exec(QStringLiteral("DROP TRIGGER tree_text_gone; DROP TABLE tree_texts; PRAGMA user_version = 3"));
        db.prepare(QStringLiteral("INSERT INTO tree(path, kind, v) VALUES ('a/long', 4, ?1)")).bind(1, longText).exec();
    }
    m_store = qv::cloud::embedded::EmbeddedStore::open(storePath());
    qvtest::await(m_store->ready());
    m_tree = m_store->adminRealtimeDatabase();
    EXPECT_EQ(read("a"), Value(RecordMap{{"long", longText}, {"short", "s"}}));
    EXPECT_EQ(keptApart(), 1);
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA user_version")), 8);
    write("a", Value());
    EXPECT_EQ(keptApart(), 0);
}

} // namespace
