// The client reads a query's answer straight from its bytes. It answers as the value-tree decoder
// does: the same documents, values of the same kinds in the same order (doubles to the bit), for
// the answers the service writes and for other well-formed CBOR alike; malformed answers and values
// the protocol does not carry are refused as a protocol error.

#include "support/test_support.h"

#include <qv/cloud/remote/protocol.h>

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace qv;
using namespace qv::cloud;
using namespace qv::cloud::remote;

// The answer as the value tree reads it; the bytes must hold one item and nothing after it.
QuerySnapshot treeRead(const QByteArray &bytes)
{
    // Decoding through a stream reader rather than a plain byte array exposes the error state and
    // the offset reached. The caller gets a snapshot only if both show that the whole input was
    // consumed.
    QCborStreamReader reader(bytes);
    const QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError || reader.currentOffset() != bytes.size())
        throw protocolError(QStringLiteral("not one item"));
    return decodeDocuments(value);
}

// Builds an existing document in memory; nothing is stored. The path is derived from the id, so id
// "a" gives "customerData/demo/logData/a".
DocumentSnapshot doc(const QString &id, const RecordMap &data)
{
    return DocumentSnapshot{id, QStringLiteral("customerData/demo/logData/") + id, true, data};
}

// Goes through the protocol's own writer, so cases built with it have the service's form, unlike
// the hand-assembled bytes further down.
QByteArray written(const QList<DocumentSnapshot> &docs)
{
    QuerySnapshot s;
    s.docs = docs;
    return writeDocuments(s);
}

// A log record of the telemetry feed, with the kinds its fields hold.
RecordMap logRecord(qint64 dt, const QString &module)
{
    // The eight keys come in the same order for each call, so successive records share one shape.
    // The 64-bit parameter matters: 1714521600 * 1000 is 1714521600000, far beyond 32 bits.
    return RecordMap{{QStringLiteral("TL"), module},
                     {QStringLiteral("DT"), dt},
                     {QStringLiteral("timestamp"), dt * 1000},
                     {QStringLiteral("GL"), GeoPoint{-23.507337, -47.590176}},
                     {QStringLiteral("HM"), 10308.33},
                     {QStringLiteral("city"), QStringLiteral("Araçoiaba da Serra;SP")},
                     {QStringLiteral("typeEqui"), QStringLiteral("Trator agrícola")},
                     {QStringLiteral("engine"), true}};
}

// The head of a document {"id": id, "path": "p", "exists": true, "data": ...}, before its data.
QByteArray docHead(const char *id = "x")
{
    // Leaves the map open at "data": the caller must append exactly one value, or the four
    // announced entries do not add up. The id's length sits in its one-byte text head, 0x61 for
    // "x", which works only for ids of at most 23 bytes.
    return QByteArray::fromHex("a4626964") + QByteArray(1, char(0x60 + std::strlen(id))) + id
           + QByteArray::fromHex("6470617468617066657869737473f56464617461");
}

// One input and the verdict expected of the reader. The name also becomes part of the test's name,
// so it must stay unique after punctuation and spaces are replaced.
struct AnswerCase
{
    const char *name;
    QByteArray bytes;
    bool accepted;
};

// GoogleTest finds this overload through the argument's type and prints the name in failures
// instead of dumping the struct's bytes.
void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

QList<AnswerCase> answerCases()
{
    QList<AnswerCase> cases;
    const auto accept = [&](const char *name, const QByteArray &bytes) { cases.append({name, bytes, true}); };
    const auto refuse = [&](const char *name, const QByteArray &bytes) { cases.append({name, bytes, false}); };

    accept("no documents", written({}));
    accept("an empty record", written({doc("a", {})}));
    accept("a document that does not exist", written({DocumentSnapshot{"a", "c/a", false, {}}}));
    // The integers sit where CBOR's heads change size: 23 fits in the initial byte, 24 needs one
    // more, 256 two, 65536 four and 2^40 eight. A negative n is stored as -1 - n, so -25 is stored
    // as 24 and is the first to need an extra byte. 3.0 must stay a double, and -0.0 must keep its
    // sign.
    RecordMap kinds{{"null", Value()},
                    {"false", false},
                    {"true", true},
                    {"zero", 0},
                    {"small", 23},
                    {"one byte", 24},
                    {"two bytes", 256},
                    {"four bytes", 65536},
                    {"eight bytes", qint64(1) << 40},
                    {"largest", std::numeric_limits<qint64>::max()},
                    {"minus one", -1},
                    {"minus twenty five", -25},
                    {"smallest", std::numeric_limits<qint64>::min()},
                    {"a double", 1.5},
                    {"a whole double", 3.0},
                    {"negative zero", -0.0},
                    {"huge", 1e300},
                    {"tiny", 5e-324},
                    {"not a number", std::nan("")},
                    {"infinite", -std::numeric_limits<double>::infinity()},
                    {"empty text", QString()},
                    {"ascii", QStringLiteral("TS1052")},
                    {"latin", QStringLiteral("Araçoiaba")},
                    {"emoji", QStringLiteral("x\U0001F600y")},
                    {"byte order mark", QString(QChar(0xFEFF)) + QStringLiteral("Ana")},
                    {"long text", QString(3000, QLatin1Char('z'))},
                    {"point", GeoPoint{-90, 180}},
                    {"removal", Value::fieldDelete()},
                    {"empty list", ValueList{}},
                    {"list", ValueList{1, "a", 2.5, Value(), ValueList{true}}},
                    {"empty map", RecordMap{}},
                    {"map", RecordMap{{"b", 1}, {"a", RecordMap{{"c", GeoPoint{1, 2}}}}}},
                    {"ação", QStringLiteral("não-ASCII name")}};
    accept("every kind of value", written({doc("a", kinds)}));
    QList<DocumentSnapshot> day;
    // 120 records 720 seconds apart span 86400 seconds, one day. The last, at i = 119, has DT
    // 1714607280.
    for (int i = 0; i < 120; ++i)
        day << doc(QStringLiteral("%1_TS1052").arg(1714521600 + i * 720), logRecord(1714521600 + i * 720, "TS1052"));
    accept("a module's day", written(day));
    RecordMap other = logRecord(1, "TS1");
    other.insert(QStringLiteral("extra"), 1);
    RecordMap renamed;
    // Swaps one key for another of the same length in the same place, so neither the number of
    // keys nor their sizes give the change away.
    for (const auto &e : logRecord(2, "TS2"))
        renamed.insert(e.key == QLatin1String("HM") ? QStringLiteral("HN") : e.key, e.value);
    RecordMap reordered;
    const RecordMap base = logRecord(3, "TS3");
    // The index is signed, so the loop can step down to -1 and end; it also does nothing for an
    // empty record.
    for (qsizetype i = base.size() - 1; i >= 0; --i)
        reordered.insert(base.keyAt(i), base.valueAt(i));
    // Two records of one shape come first, then an added key, a renamed key and a reversed order,
    // with the first shape returning in between and at the end. A reader that carries key names
    // over from an earlier record must notice each change.
    accept("records whose shapes change",
           written({doc("a", logRecord(0, "TS0")), doc("b", logRecord(1, "TS1")), doc("c", other), doc("d", renamed),
                    doc("e", logRecord(4, "TS4")), doc("f", reordered), doc("g", logRecord(5, "TS5"))}));

    // Well-formed CBOR in forms the service does not write.
    accept("indefinite lengths", QByteArray::fromHex("9f") + docHead() + QByteArray::fromHex("bf6161") +
                                     QByteArray::fromHex("9f0102ff") + QByteArray::fromHex("ffff"));
    accept("a single-precision float", QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a16166fa3fc00000"));
    accept("a point of half-precision floats",
           QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a16167d99c4182f93c00f9c000"));
    accept("a text in UTF-16 units", QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a16174d99c4344e700e300"));
    accept("an integer with a longer head than needed", QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a161691b0000000000000005"));
    // Spelled out in full because docHead() announces four entries and this map has five. The
    // extra entry follows the data and has to be skipped, not refused.
    accept("an unknown key of a document",
           QByteArray::fromHex("81a5626964617864706174686170666578697374") + QByteArray::fromHex("73f56464617461a0") +
               QByteArray::fromHex("6474797065617a"));

    // Malformed answers and values the protocol does not carry.
    const QByteArray one = written({doc("a", logRecord(0, "TS0"))});
    refuse("empty", QByteArray());
    // The lengths announced at the front still promise more than the remaining bytes hold.
    refuse("truncated", one.left(one.size() - 3));
    // The answer itself is complete and the extra byte is a valid item too, so a reader that stops
    // after the first item would miss it.
    refuse("bytes after the answer", one + QByteArray::fromHex("00"));
    refuse("not a list", QByteArray::fromHex("a0"));
    refuse("a document that is not a map", QByteArray::fromHex("8101"));
    refuse("a key given twice", QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a2616101616102"));
    // The second map strays from the first one's keys only in its last entry, where it repeats an
    // earlier key. Matching the leading keys against a known shape must not bypass the check for
    // duplicates.
    refuse("a shape's key given twice", QByteArray::fromHex("82") + docHead("a") +
                                            QByteArray::fromHex("a4616101616202616303616404") + docHead("b") +
                                            QByteArray::fromHex("a4616101616202616303616104"));
    refuse("a byte string", QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a161624101"));
    refuse("invalid UTF-8", QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a1617462c328"));
    refuse("invalid UTF-8 in a key", QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a162c32801"));
    // CBOR allows unsigned values up to 2^64 - 1, so this is well formed, but it does not fit the
    // signed 64-bit integer of a value.
    refuse("an integer beyond 64 bits", QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a161691bffffffffffffffff"));
    // The stored number is 2^63, which means -1 - 2^63, one below the smallest qint64 accepted
    // above.
    refuse("a negative integer beyond 64 bits",
           QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a161693b8000000000000000"));
    refuse("an unknown tag", QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a16167d99c4501"));
    refuse("a point of three numbers",
           QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a16167d99c4183f93c00f9c000f90000"));
    refuse("a point of texts", QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a16167d99c418261616162"));
    refuse("an undefined value", QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a16175f7"));
    refuse("no path", QByteArray::fromHex("81a3626964617866657869737473f56464617461a0"));
    refuse("existing without data", QByteArray::fromHex("81a362696461786470617468617066657869737473f5"));
    refuse("exists not a boolean", QByteArray::fromHex("81a4626964617864706174686170666578697374730164646174") +
                                       QByteArray::fromHex("61a0"));
    QByteArray deep = QByteArray::fromHex("81") + docHead() + QByteArray::fromHex("a16164");
    for (int i = 0; i < kMaxDepth + 2; ++i)
        deep.append(char(0x81));
    // The innermost list needs an element to be complete. With it the bytes are well formed, and
    // depth alone is the reason to refuse them.
    deep.append(char(0x01));
    refuse("nested too deep", deep);
    return cases;
}

class RemoteAnswerBytes : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(RemoteAnswerBytes, ReadAsTheValueTreeReadsThem)
{
    const AnswerCase &c = GetParam();
    if (!c.accepted) {
        // Only the direct reader runs for refused cases; the tree decoder is not consulted. The
        // failure recorded after the call is not an exception, so the handler below sees only what
        // the reader throws.
        try {
            readDocuments(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const Error &e) {
            EXPECT_EQ(e.code, QStringLiteral("invalid-argument"));
            EXPECT_EQ(e.reason, QStringLiteral("protocol"));
        }
        return;
    }
    QuerySnapshot expected;
    QuerySnapshot read;
    try {
        // An error from either decoder ends the test here, so the comparisons below never run on a
        // half-filled pair.
        expected = treeRead(c.bytes);
        read = readDocuments(c.bytes);
    } catch (const Error &e) {
        FAIL() << e.message.toStdString();
    }
    // Fatal on purpose: the loop indexes both lists by the size of the first.
    ASSERT_EQ(read.docs.size(), expected.docs.size());
    for (qsizetype i = 0; i < read.docs.size(); ++i) {
        EXPECT_EQ(read.docs.at(i).id, expected.docs.at(i).id) << i;
        EXPECT_EQ(read.docs.at(i).path, expected.docs.at(i).path) << i;
        EXPECT_EQ(read.docs.at(i).exists, expected.docs.at(i).exists) << i;
        // Compares names and their order only; the values are compared by writing both snapshots
        // again, which also brings inputs in unusual forms to one common form.
        EXPECT_EQ(read.docs.at(i).data.keys(), expected.docs.at(i).data.keys()) << i;
    }
    // The answer's one form: the same kinds, keys in the same order, doubles to the bit.
    EXPECT_EQ(writeDocuments(read).toHex().toStdString(), writeDocuments(expected).toHex().toStdString());
    // A second reading of the same bytes, with the shapes of the first at hand, reads the same.
    EXPECT_EQ(writeDocuments(readDocuments(c.bytes)).toHex().toStdString(), writeDocuments(expected).toHex().toStdString());
}

// The service writes a reply around documents the store wrote already: the frame around them is
// the reply written whole.
TEST_P(RemoteAnswerBytes, AReplyOfDocumentsWrittenOneByOneIsTheReplyWrittenWhole)
{
    const AnswerCase &c = GetParam();
    if (!c.accepted)
        return;
    const QuerySnapshot snapshot = treeRead(c.bytes);
    // The joined documents do not say how many they are, so the count travels beside them for the
    // frame. With no documents the bytes stay empty and the count is 0.
    EncodedPage page;
    for (const DocumentSnapshot &d : snapshot.docs)
        page.documents += writeDocument(d);
    page.count = snapshot.docs.size();
    // The ids 0 and 23 fit in a one-byte integer head while 2^40 needs the eight-byte form, so the
    // frame is checked at both extremes of length.
    for (const quint64 id : {quint64(0), quint64(23), quint64(1) << 40}) {
        EXPECT_EQ(encodeDocumentsReply(id, page).toHex().toStdString(),
                  encodeDocumentsReply(id, snapshot).toHex().toStdString())
            << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteAnswerBytes, ::testing::ValuesIn(answerCases()),
                         [](const ::testing::TestParamInfo<AnswerCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores here, so "a
                             // module's day" becomes "a_module_s_day". The cast is needed because
                             // isalnum is undefined for negative char values.
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

} // namespace
