// The documents a store keeps decoded for the next read of the same rows: handed out only for the
// very bytes they were decoded from, and held within their bound, least recently read out first.

#include <qv/cloud/decoded_records.h>
#include <qv/cloud/document_semantics.h>
#include <qv/async.h>
#include <qv/json.h>

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;
using qv::cloud::documents::DecodedRecords;
using qv::cloud::documents::encodeBody;

namespace {

const QString kColl = QStringLiteral("customerData/b1/logData");

QByteArray body(int n)
{
    return encodeBody(RecordMap{{"TL", "T1"}, {"n", n}, {"text", QStringLiteral("ção %1").arg(n)}});
}

TEST(DecodedRecords, AnswersWhatTheBytesHold)
{
    DecodedRecords kept(1 << 20);
    const QByteArray other = QByteArray(kColl.toUtf8()).replace("logData", "other");
    struct Case
    {
        const char *what;
        QString collection;
        QString id;
        QByteArray bytes;
        int n;
    };
    const std::vector<Case> cases{
        {"first read", kColl, "a", body(1), 1},
        {"the same bytes", kColl, "a", body(1), 1},
        {"other bytes", kColl, "a", body(2), 2},
        {"the first bytes again", kColl, "a", body(1), 1},
        {"the same id in another collection", QString::fromUtf8(other), "a", body(3), 3},
        {"back in the first collection", kColl, "a", body(1), 1},
        {"another id", kColl, "b", body(4), 4},
        {"same length, one byte apart", kColl, "a", body(7), 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qv::cloud::DocumentSnapshot d = kept.read(c.collection, c.id, c.bytes);
        EXPECT_TRUE(d.exists);
        EXPECT_EQ(d.id, c.id);
        EXPECT_EQ(d.path, c.collection + QLatin1Char('/') + c.id);
        EXPECT_EQ(d.data.value("n"), Value(c.n));
        EXPECT_EQ(qv::toJson(Value(d.data)), qv::toJson(Value(qv::cloud::documents::decodeBody(c.bytes, c.collection, c.id))));
        EXPECT_TRUE(kept.holds(c.collection, c.id));
    }
    EXPECT_EQ(kept.size(), 3);
}

TEST(DecodedRecords, ABodyThatCannotBeReadIsRefusedAndNotKept)
{
    DecodedRecords kept(1 << 20);
    kept.read(kColl, "a", body(1));
    for (const QByteArray &bad : {QByteArray("{\"n\":"), QByteArray("[1]"), QByteArray()}) {
        try {
            kept.read(kColl, "a", bad);
            ADD_FAILURE() << bad.constData();
        } catch (const qv::Error &e) {
            EXPECT_EQ(e.code, "data-loss");
        }
        EXPECT_FALSE(kept.holds(kColl, "a"));
        EXPECT_EQ(kept.bytesHeld(), 0);
    }
}

TEST(DecodedRecords, MemoryHeldStaysWithinTheBoundLeastRecentlyReadOutFirst)
{
    const qint64 one = DecodedRecords::costOf(DecodedRecords(1 << 20).read(kColl, "x", body(1)), body(1).size());
    DecodedRecords kept(3 * one + one / 2);
    for (const char *id : {"a", "b", "c"})
        kept.read(kColl, id, body(1));
    EXPECT_EQ(kept.size(), 3);
    kept.read(kColl, "a", body(1)); // a is now the most recently read; b the least
    kept.read(kColl, "d", body(1));
    EXPECT_TRUE(kept.holds(kColl, "a"));
    EXPECT_FALSE(kept.holds(kColl, "b"));
    EXPECT_TRUE(kept.holds(kColl, "c"));
    EXPECT_TRUE(kept.holds(kColl, "d"));
    for (int i = 0; i < 1000; ++i) {
        const QString id = QString::number(i);
        EXPECT_EQ(kept.read(kColl, id, body(i)).data.value("n"), Value(i));
        ASSERT_LE(kept.bytesHeld(), kept.maxBytes());
    }
    EXPECT_EQ(kept.size(), 3);
    // One document larger than the whole bound is answered and not kept.
    const QByteArray large = encodeBody(RecordMap{{"big", QString(int(one) * 4, QLatin1Char('z'))}});
    EXPECT_EQ(kept.read(kColl, "big", large).data.value("big").toString().size(), one * 4);
    EXPECT_FALSE(kept.holds(kColl, "big"));
    EXPECT_LE(kept.bytesHeld(), kept.maxBytes());
    kept.clear();
    EXPECT_EQ(kept.bytesHeld(), 0);
    EXPECT_EQ(kept.size(), 0);
}

TEST(DecodedRecords, TheEstimateCoversTheDecodedValue)
{
    // A document's count grows with what it holds: its bytes and its texts.
    RecordMap small{{"a", 1}};
    RecordMap large{{"a", 1}, {"t", QString(1000, QLatin1Char('x'))}, {"l", qv::ValueList{1, 2, 3}}};
    qv::cloud::DocumentSnapshot a;
    a.data = small;
    qv::cloud::DocumentSnapshot b;
    b.data = large;
    const qint64 smallCost = DecodedRecords::costOf(a, encodeBody(small).size());
    const qint64 largeCost = DecodedRecords::costOf(b, encodeBody(large).size());
    EXPECT_GE(largeCost - smallCost, 1000 + 2 * 1000);
}

// While a Passing lives, what is decoded is handed out and not kept; what is kept is still found,
// and keeping resumes as it was once the last one ends.
TEST(DecodedRecords, WhilePassingNothingNewIsKept)
{
    DecodedRecords kept(1 << 20);
    kept.read(kColl, QStringLiteral("a"), body(1));
    {
        const DecodedRecords::Passing passing(kept);
        EXPECT_EQ(kept.read(kColl, QStringLiteral("a"), body(1)).data.value("n"), Value(1));
        EXPECT_EQ(kept.read(kColl, QStringLiteral("b"), body(2)).data.value("n"), Value(2));
        {
            const DecodedRecords::Passing inner(kept);
            EXPECT_EQ(kept.read(kColl, QStringLiteral("c"), body(3)).data.value("n"), Value(3));
        }
        EXPECT_EQ(kept.read(kColl, QStringLiteral("d"), body(4)).data.value("n"), Value(4));
        // Written again since it was kept: decoded from the new bytes, and the old ones forgotten.
        EXPECT_EQ(kept.read(kColl, QStringLiteral("a"), body(5)).data.value("n"), Value(5));
        EXPECT_EQ(kept.size(), 0);
    }
    EXPECT_FALSE(kept.holds(kColl, QStringLiteral("b")));
    kept.read(kColl, QStringLiteral("e"), body(6));
    EXPECT_TRUE(kept.holds(kColl, QStringLiteral("e")));
    EXPECT_EQ(kept.size(), 1);
}

} // namespace
