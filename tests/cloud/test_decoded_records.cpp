// The documents a store keeps decoded for the next read of the same rows, and the wire form written
// of them: handed out only for the very bytes they were decoded or written from, and held within
// their bound, least recently read out first.

#include <qv/cloud/decoded_records.h>
#include <qv/cloud/document_semantics.h>
#include <qv/cloud/remote/protocol.h>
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

// The document `id` of kColl decoded from the bytes, as no store has kept it.
qv::cloud::DocumentSnapshot freshDocument(const QByteArray &bytes, const QString &id)
{
    qv::cloud::DocumentSnapshot d;
    d.id = id;
    d.path = kColl + QLatin1Char('/') + id;
    d.exists = true;
    d.data = qv::cloud::documents::decodeBody(bytes, kColl, id);
    return d;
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

// The wire form is the bytes the service writes of the document decoded afresh, whether the
// document was decoded first, written first, or its bytes changed since; a document kept in its wire
// form alone decodes as a fresh one when it is read.
TEST(DecodedRecords, TheWireFormIsTheDocumentWrittenAndFollowsItsBytes)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool escapedNul;
    };
    const std::vector<Case> cases{
        {"plain", body(1), false},
        {"a name given twice (an earlier build's)", QByteArray(R"({"n":1,"n":2,"TL":"T1"})"), false},
        {"a text with U+0000", QByteArray(R"({"t":"a\u0000b","n":3})"), true},
        {"a point", encodeBody(RecordMap{{"p", qv::GeoPoint{-23.5, -46.6}}, {"n", 4}}), false},
    };
    const QByteArray collUtf8 = kColl.toUtf8();
    const auto fresh = freshDocument;
    const auto written = [&](DecodedRecords &kept, const QByteArray &bytes) {
        QByteArray out("head");
        kept.appendWritten(out, kColl, collUtf8, "a", bytes, [] { return QStringLiteral("a"); });
        EXPECT_TRUE(out.startsWith("head"));
        return out.mid(4).toHex().toStdString();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = qv::cloud::remote::writeDocument(fresh(c.bytes, "a")).toHex().toStdString();
        // Written first, then again, then read.
        DecodedRecords kept(1 << 20);
        EXPECT_EQ(written(kept, c.bytes), expected);
        EXPECT_EQ(written(kept, c.bytes), expected);
        EXPECT_EQ(kept.size(), 1);
        bool nul = !c.escapedNul;
        const qv::cloud::DocumentSnapshot d = kept.read(kColl, "a", c.bytes, [] { return QStringLiteral("a"); }, &nul);
        EXPECT_EQ(qv::toJson(Value(d.data)), qv::toJson(Value(fresh(c.bytes, "a").data)));
        EXPECT_EQ(d.path, kColl + QStringLiteral("/a"));
        EXPECT_EQ(nul, c.escapedNul);
        EXPECT_EQ(written(kept, c.bytes), expected);
        // Written again with other bytes: the new document's.
        EXPECT_EQ(written(kept, body(9)), qv::cloud::remote::writeDocument(fresh(body(9), "a")).toHex().toStdString());
        EXPECT_EQ(kept.read(kColl, "a", body(9)).data.value("n"), Value(9));
        EXPECT_EQ(kept.size(), 1);
        // Decoded first, then written.
        DecodedRecords decodedFirst(1 << 20);
        decodedFirst.read(kColl, "a", c.bytes);
        EXPECT_EQ(written(decodedFirst, c.bytes), expected);
        EXPECT_EQ(decodedFirst.size(), 1);
        // While passing, written and not kept.
        DecodedRecords passingBy(1 << 20);
        {
            const DecodedRecords::Passing passing(passingBy);
            EXPECT_EQ(written(passingBy, c.bytes), expected);
        }
        EXPECT_EQ(passingBy.size(), 0);
        EXPECT_EQ(passingBy.bytesHeld(), 0);
    }
}

TEST(DecodedRecords, WireFormsKeptStayWithinTheBound)
{
    const qint64 one = DecodedRecords::costOf(DecodedRecords(1 << 20).read(kColl, "x", body(1)), body(1).size());
    DecodedRecords kept(3 * one);
    const QByteArray collUtf8 = kColl.toUtf8();
    for (int i = 0; i < 1000; ++i) {
        const QByteArray id = QByteArray::number(i);
        QByteArray out;
        kept.appendWritten(out, kColl, collUtf8, id, body(i), [&] { return QString::fromUtf8(id); });
        ASSERT_EQ(out, qv::cloud::remote::writeDocument(freshDocument(body(i), QString::fromUtf8(id))));
        // Every other one is read too, which decodes it into its entry.
        if (i % 2 == 0) {
            EXPECT_EQ(kept.read(kColl, QString::number(i), body(i)).data.value("n"), Value(i));
        }
        ASSERT_LE(kept.bytesHeld(), kept.maxBytes());
    }
    EXPECT_GE(kept.size(), 2);
    EXPECT_TRUE(kept.holds(kColl, QStringLiteral("999")));
}

} // namespace
