/*
 * Drives the remote protocol's encoders and readers against each other. Values, documents,
 * queries, writes and errors are encoded to CBOR, put in frames where a frame matters, and read
 * back both through Qt's value tree and straight from the bytes. Stored JSON bodies turned
 * directly into CBOR are held to the bytes of the decoded document. The last part follows changes:
 * a difference is made from an old and a new value or answer, applied to the old one, and must
 * give the new one. Exactness is mostly judged on encoded bytes, and input that breaks the format
 * must raise an Error whose reason is "protocol".
 */
#include "support/test_support.h"

#include <qv/cloud/document_semantics.h>
#include <qv/cloud/remote/protocol.h>
#include <qv/cloud/remote/tree_changes.h>

#include <QCborArray>
#include <QCborMap>
#include <QSet>

#include <array>
#include <bit>
#include <functional>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

namespace {

using namespace qv;
using namespace qv::cloud;
using namespace qv::cloud::remote;

// What a value is after a trip through a frame, as the other side reads it: through the value
// tree (the service reads requests so), or straight from the body's bytes (the client reads
// answers so).
Value roundTrip(const Value &v, FrameBody as = FrameBody::Tree)
{
    // The id has to be other than zero, since a frame with id zero is refused (see the malformed
    // messages below).
    const Frame f = decodeFrame(encodeReply(7, encodeValue(v)), as);
    EXPECT_EQ(f.kind, Frame::Kind::Reply);
    EXPECT_EQ(f.id, 7u);
    // The body sits in a different member for each way: a parsed value in body, or the raw CBOR in
    // bodyCbor, which readValue parses itself.
    return as == FrameBody::Tree ? decodeValue(f.body) : readValue(f.bodyCbor);
}

// The same value, exactly: of the same kinds, doubles to the bit (-0.0, NaN), maps with their keys
// in the same order. Its encoding is that value's one form.
void expectExactly(const Value &back, const Value &expected, const char *name)
{
    // Bytes are compared because == on doubles takes -0.0 for 0.0 and finds a NaN different from
    // itself. Hex keeps a failure readable. Both sides pass through encodeValue, so a distinction
    // the encoder itself dropped would go unseen here; that is why callers also check types, key
    // order or signs.
    EXPECT_EQ(encodeValue(back).toCbor().toHex().toStdString(), encodeValue(expected).toCbor().toHex().toStdString()) << name;
}

// Looping over this runs the same cases through both readers, so that neither can accept or return
// something the other does not.
const FrameBody kBothWays[] = {FrameBody::Tree, FrameBody::Bytes};

// One row of a table test. The name is streamed into every expectation, because inside a loop the
// failing line alone does not tell which value failed.
struct ValueCase
{
    const char *name;
    Value value;
};

// Each value is judged three ways: by equality, by type, and by its encoded bytes. The type check
// keeps an integer apart from a double of the same number, however loosely the equality might
// treat them.
TEST(RemoteProtocol, ValuesTravelExactly)
{
    // The keys z, a, m are in no sorted order, so a map that is sorted anywhere on the way comes
    // back as a, m, z and fails the key comparison.
    RecordMap ordered;
    ordered.insert(QStringLiteral("z"), 1);
    ordered.insert(QStringLiteral("a"), 2.0);
    ordered.insert(QStringLiteral("m"), Value(ValueList{Value(), true, QStringLiteral("x")}));
    // Three characters with U+0000 in the middle: code that treats the text as a C string would
    // give back just "a".
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // Half a surrogate pair has no valid UTF-8 form, and CBOR text must be UTF-8, so this text
    // cannot travel as plain CBOR text and needs a form of its own, as a value and as a key.
    const QString loneSurrogate = QStringLiteral("x") + QChar(0xd800) + QStringLiteral("y");
    RecordMap oddKey;
    oddKey.insert(loneSurrogate, 1);
    // Many rows sit where a shortcut would lose something. 2^53+1 is 9007199254740993, which a
    // double rounds to 9007199254740992, so integers must not pass through doubles. The other way
    // round, 1.0 would come back as the integer 1 if whole doubles were written in CBOR's shorter
    // integer form.
    const ValueCase cases[] = {
        {"null", Value()},
        {"true", Value(true)},
        {"false", Value(false)},
        {"zero", Value(0)},
        {"int min", Value(std::numeric_limits<qint64>::min())},
        {"int max", Value(std::numeric_limits<qint64>::max())},
        {"2^53", Value(qint64(1) << 53)},
        {"2^53+1", Value((qint64(1) << 53) + 1)},
        {"2^53-1", Value((qint64(1) << 53) - 1)},
        {"one as a double", Value(1.0)},
        {"2^53 as a double", Value(9007199254740992.0)},
        {"a fraction", Value(0.1)},
        {"smallest subnormal", Value(std::numeric_limits<double>::denorm_min())},
        {"infinity", Value(std::numeric_limits<double>::infinity())},
        {"text with U+0000", Value(withNul)},
        {"empty text", Value(QString())},
        {"text beyond the BMP", Value(QStringLiteral("trator \U0001F69C"))},
        {"text with half a surrogate pair", Value(loneSurrogate)},
        {"ordered map", Value(ordered)},
        {"map with an odd key", Value(oddKey)},
        // Qt's CBOR reader takes a leading U+FEFF for a byte-order mark and drops it.
        {"text starting with U+FEFF", Value(QString(QChar(0xFEFF)) + QStringLiteral("Ana"))},
        {"U+FEFF alone", Value(QString(QChar(0xFEFF)))},
        {"keys with and without U+FEFF", Value(RecordMap{{QString(QChar(0xFEFF)) + QStringLiteral("k"), 1}, {QStringLiteral("k"), 2}})},
        {"geographic point", Value(GeoPoint{-23.5, -46.6})},
        {"field removal", Value::fieldDelete()},
        {"nested lists", Value(ValueList{Value(ValueList{Value(ValueList{1})})})},
        {"-2^53-1", Value(-(qint64(1) << 53) - 1)},
        {"-2^53 as a double", Value(-9007199254740992.0)},
        {"2^53+2 as a double", Value(9007199254740994.0)},
        {"-1", Value(-1)},
        {"largest double", Value(std::numeric_limits<double>::max())},
        {"empty list", Value(ValueList{})},
        {"empty map", Value(RecordMap{})},
        {"a record of every kind",
         Value(RecordMap{{QStringLiteral("i"), 24}, {QStringLiteral("d"), 24.0}, {QStringLiteral("t"), withNul},
                         {QStringLiteral("b"), false}, {QStringLiteral("n"), Value()}, {QStringLiteral("p"), GeoPoint{0.0, -0.0}},
                         {QStringLiteral("l"), Value(ValueList{1, 1.0, QStringLiteral("1")})},
                         {QStringLiteral("Jo\u00e3o"), QStringLiteral("\u00e7\u00e3o")}})},
    };
    for (const FrameBody way : kBothWays) {
        for (const ValueCase &c : cases) {
            const Value back = roundTrip(c.value, way);
            EXPECT_EQ(back, c.value) << c.name;
            EXPECT_EQ(back.type(), c.value.type()) << c.name;
            if (c.value.isMap()) {
                // keys() gives a list, so this compares the order of the keys and not just which
                // ones there are.
                EXPECT_EQ(back.toMap().keys(), c.value.toMap().keys()) << c.name;
            }
            expectExactly(back, c.value, c.name);
        }
    }
}

TEST(RemoteProtocol, NegativeZeroAndNanKeepTheirBits)
{
    for (const FrameBody way : kBothWays) {
        const Value negZero = roundTrip(Value(-0.0), way);
        ASSERT_TRUE(negZero.isDouble());
        EXPECT_TRUE(std::signbit(negZero.toDouble()));
        const Value nan = roundTrip(Value(std::numeric_limits<double>::quiet_NaN()), way);
        ASSERT_TRUE(nan.isDouble());
        EXPECT_TRUE(std::isnan(nan.toDouble()));
        // A quiet NaN with 0x123 in its low bits. A reader that notices a NaN and makes a fresh
        // one would still pass isnan but lose those bits, so this one is compared by its encoding.
        const double payload = std::bit_cast<double>(quint64(0x7ff8000000000123));
        expectExactly(roundTrip(Value(payload), way), Value(payload), "a NaN with a payload");
    }
}

// A single document and a tree snapshot, read straight from their bytes as the client reads a
// document's answer and a tree's.
TEST(RemoteProtocol, DocumentsAndSnapshotsReadStraightFromTheirBytes)
{
    const RecordMap data{{QStringLiteral("DT"), qint64(1765843200)}, {QStringLiteral("HM"), 1000.5},
                         {QStringLiteral("GL"), GeoPoint{-23.5, -46.6}}, {QStringLiteral("nul"), QStringLiteral("a") + QChar(0) + QStringLiteral("b")}};
    // The id has two characters but three bytes in UTF-8, and CBOR counts text in bytes: a reader
    // that mixes the two counts would cut the id or start the next member in the wrong place.
    const DocumentSnapshot doc{QStringLiteral("d\u00e9"), QStringLiteral("c/d\u00e9"), true, data};
    const DocumentSnapshot back = readDocument(QCborValue(encodeDocument(doc)).toCbor());
    EXPECT_EQ(back.id, doc.id);
    EXPECT_EQ(back.path, doc.path);
    EXPECT_TRUE(back.exists);
    expectExactly(Value(back.data), Value(data), "document");
    // A document that does not exist still travels with its id and path. It reads as exists false
    // with empty data, not as an error.
    const DocumentSnapshot missing = readDocument(QCborValue(encodeDocument(DocumentSnapshot{QStringLiteral("x"), QStringLiteral("c/x"), false, {}})).toCbor());
    EXPECT_FALSE(missing.exists);
    EXPECT_TRUE(missing.data.isEmpty());

    const DataSnapshot snap{QStringLiteral("m1"), QStringLiteral("customer/b1/module/m1"), Value(data)};
    const DataSnapshot snapBack = readSnapshot(QCborValue(encodeSnapshot(snap)).toCbor());
    EXPECT_EQ(snapBack.key, snap.key);
    EXPECT_EQ(snapBack.path, snap.path);
    expectExactly(snapBack.value, snap.value, "snapshot");

    // What the decoders of the tree refuse, the readers refuse.
    const QByteArray noPath = QCborValue(QCborMap{{QStringLiteral("id"), QStringLiteral("x")}, {QStringLiteral("exists"), false}}).toCbor();
    // A document said to exist but sent without data must be refused; otherwise it would pass for
    // an existing document with no fields.
    const QByteArray existsNoData = QCborValue(QCborMap{{QStringLiteral("id"), QStringLiteral("x")}, {QStringLiteral("path"), QStringLiteral("c/x")},
                                                        {QStringLiteral("exists"), true}})
                                        .toCbor();
    // QCborValue::toBool gives false for anything that is not a boolean, so without a type check
    // this text would quietly turn an existing document into a missing one.
    const QByteArray existsText = QCborValue(QCborMap{{QStringLiteral("id"), QStringLiteral("x")}, {QStringLiteral("path"), QStringLiteral("c/x")},
                                                      {QStringLiteral("exists"), QStringLiteral("yes")}})
                                      .toCbor();
    // Each input goes through the tree's decoder and the direct reader, which have to agree on
    // what they refuse. The last one is an array where a map is expected.
    for (const QByteArray &bytes : {noPath, existsNoData, existsText, QCborValue(QCborArray{}).toCbor()}) {
        EXPECT_THROW(decodeDocument(QCborValue::fromCbor(bytes)), Error) << bytes.toHex().toStdString();
        EXPECT_THROW(readDocument(bytes), Error) << bytes.toHex().toStdString();
    }
    // A snapshot that carries no value at all is refused rather than read as one whose value is
    // null.
    EXPECT_THROW(readSnapshot(QCborValue(QCborMap{{QStringLiteral("key"), QStringLiteral("k")}, {QStringLiteral("path"), QStringLiteral("p")}}).toCbor()),
                 Error);
    // An answer is an array of documents, so even an empty map is refused instead of being taken
    // for an answer without documents.
    EXPECT_THROW(readDocuments(QCborValue(QCborMap{}).toCbor()), Error);
}

// Takes each type through its own encoder and decoder and compares field by field, so that a field
// forgotten on either side shows up by name.
TEST(RemoteProtocol, TheInterfacesTypesTravelWhole)
{
    DocumentQuery q;
    q.collectionPath = QStringLiteral("customerData/b1/log");
    q.filters.append(FieldFilter{QStringLiteral("ts"), FieldFilter::Op::GreaterOrEqual, Value(qint64(5))});
    // The document id's special field name and a null operand together: neither may make the
    // filter drop out, so two filters must come back, in the order given.
    q.filters.append(FieldFilter{kDocumentIdField, FieldFilter::Op::NotEqual, Value()});
    q.orderBy.append(OrderBy{QStringLiteral("ts"), true});
    q.limit = 20;
    // The cursor travels as a whole document and not as an id alone, because a query ordered by ts
    // can continue only if it knows the cursor's ts, here 9.
    q.startAfter = DocumentSnapshot{QStringLiteral("d1"), QStringLiteral("customerData/b1/log/d1"), true,
                                    RecordMap{{QStringLiteral("ts"), 9}}};
    // The query goes through a real frame's bytes, while the tree query, the writes and the user
    // below are decoded directly from what their encoders return.
    const DocumentQuery back = decodeQuery(decodeFrame(encodeReply(1, encodeQuery(q))).body);
    EXPECT_EQ(back.collectionPath, q.collectionPath);
    ASSERT_EQ(back.filters.size(), 2);
    EXPECT_EQ(back.filters.at(0).op, FieldFilter::Op::GreaterOrEqual);
    EXPECT_EQ(back.filters.at(0).value, Value(qint64(5)));
    EXPECT_EQ(back.filters.at(1).field, kDocumentIdField);
    EXPECT_EQ(back.filters.at(1).op, FieldFilter::Op::NotEqual);
    ASSERT_EQ(back.orderBy.size(), 1);
    EXPECT_TRUE(back.orderBy.at(0).descending);
    EXPECT_EQ(back.limit, 20);
    ASSERT_TRUE(back.startAfter.has_value());
    EXPECT_EQ(back.startAfter->data, q.startAfter->data);

    RealtimeQuery t;
    t.path = QStringLiteral("customer/b1/equipament");
    t.order = RealtimeQuery::Order::ByChild;
    t.orderChild = QStringLiteral("a/b");
    t.equalTo = Value(QStringLiteral("x"));
    const RealtimeQuery tb = decodeTreeQuery(encodeTreeQuery(t));
    EXPECT_EQ(tb.path, t.path);
    EXPECT_EQ(tb.order, t.order);
    EXPECT_EQ(tb.orderChild, t.orderChild);
    EXPECT_EQ(tb.equalTo, t.equalTo);
    // An unset bound must stay unset. Coming back as a null value, it would count as a bound that
    // was given.
    EXPECT_FALSE(tb.endAt.has_value());

    // The three writes differ in kind, merge flag and data: a merge that removes a field, a
    // deletion without data, and a plain set. They are compared by position, since the order of a
    // batch is part of its meaning.
    const QList<BatchOperation> writes{
        BatchOperation{BatchOperation::Kind::Set, QStringLiteral("c/d"), RecordMap{{QStringLiteral("f"), Value::fieldDelete()}}, true},
        BatchOperation{BatchOperation::Kind::Delete, QStringLiteral("c/e"), {}, false},
        BatchOperation{BatchOperation::Kind::Set, QStringLiteral("c/f"), RecordMap{{QStringLiteral("g"), 1}}, false},
    };
    const QList<BatchOperation> wb = decodeWrites(encodeWrites(writes));
    ASSERT_EQ(wb.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(wb.at(i).kind, writes.at(i).kind);
        EXPECT_EQ(wb.at(i).path, writes.at(i).path);
        EXPECT_EQ(wb.at(i).data, writes.at(i).data);
        EXPECT_EQ(wb.at(i).merge, writes.at(i).merge);
    }

    // Message, code and reason are three different texts here, so one of them ending up in
    // another's place would be noticed.
    const Error e = decodeFrame(encodeFailure(3, Error::of(QStringLiteral("m"), QStringLiteral("unavailable"),
                                                          QStringLiteral("busy"))))
                        .error;
    EXPECT_EQ(e.message, QStringLiteral("m"));
    EXPECT_EQ(e.code, QStringLiteral("unavailable"));
    EXPECT_EQ(e.reason, QStringLiteral("busy"));

    // The extra parentheses around the expected user are needed: the preprocessor does not treat
    // braces as grouping, so the commas inside would otherwise split the macro's arguments.
    EXPECT_EQ(decodeUser(encodeUser(AuthUser{QStringLiteral("u"), QStringLiteral("a@b.c"), QStringLiteral("Ana")})),
              (AuthUser{QStringLiteral("u"), QStringLiteral("a@b.c"), QStringLiteral("Ana")}));
    // An empty optional has to come back empty, not as a user whose fields are all empty.
    EXPECT_FALSE(decodeUser(encodeUser(std::nullopt)).has_value());
}

// Covers the kinds of frame not met elsewhere: replies are checked by roundTrip, and the failure
// in the test above.
TEST(RemoteProtocol, FramesOfEveryKindDecode)
{
    const Frame req = decodeFrame(encodeRequest(5, op::kDocGet, QCborMap{{QStringLiteral("path"), QStringLiteral("a/b")}}));
    EXPECT_EQ(req.kind, Frame::Kind::Request);
    // Compared with the literal text and not with op::kDocGet, so that changing the constant, and
    // with it what goes over the wire, fails here. The event's name below is checked the same way.
    EXPECT_EQ(req.op, QStringLiteral("doc.get"));
    EXPECT_EQ(textArg(req.args, QLatin1StringView("path")), QStringLiteral("a/b"));
    const Frame push = decodeFrame(encodePush(9, QCborValue(1)));
    EXPECT_EQ(push.kind, Frame::Kind::Push);
    EXPECT_EQ(push.id, 9u);
    const Frame pushFailure = decodeFrame(encodePushFailure(9, Error::of(QStringLiteral("x"), QStringLiteral("permission-denied"))));
    // A listener's failure carries the same id as its pushes but is a kind of its own, so the
    // receiver can tell it from a value without looking into the body.
    EXPECT_EQ(pushFailure.kind, Frame::Kind::PushFailure);
    EXPECT_EQ(pushFailure.error.code, QStringLiteral("permission-denied"));
    const Frame ev = decodeFrame(encodeEvent(kEventStoreState, QCborMap{{QStringLiteral("connected"), false}}));
    EXPECT_EQ(ev.kind, Frame::Kind::Event);
    EXPECT_EQ(ev.event, QStringLiteral("store"));
    EXPECT_FALSE(ev.eventBody.value(QStringLiteral("connected")).toBool());
}

// A query's answer written straight to CBOR is, byte for byte, the value tree's encoding; so the
// frames around it are too, and what the client reads of it is the answer.
TEST(RemoteProtocol, AnswersWrittenStraightAreTheTreesBytes)
{
    // The record gathers values whose CBOR form depends on their size or kind, because the direct
    // writer must choose the same form as Qt's encoder in every case to give identical bytes.
    RecordMap data;
    data.insert(QStringLiteral("int min"), std::numeric_limits<qint64>::min());
    data.insert(QStringLiteral("int max"), std::numeric_limits<qint64>::max());
    data.insert(QStringLiteral("small"), Value(-24));
    // CBOR keeps 0 to 23 in the head byte and then uses 1, 2, 4 or 8 more bytes, so the pairs
    // stand on both sides of each step: 23 and 24, 255 and 256, 65535 and 65536, 4294967295 and
    // 4294967296. Negatives are kept as -1 - n: -24 above is n = 23 and still fits the head, -25
    // is n = 24 and does not, and -257 is n = 256, which needs two bytes.
    data.insert(QStringLiteral("edges"), Value(ValueList{23, 24, 255, 256, 65535, 65536, qint64(4294967295), qint64(4294967296), -25, -257}));
    data.insert(QStringLiteral("one as a double"), 1.0);
    data.insert(QStringLiteral("negative zero"), -0.0);
    data.insert(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN());
    data.insert(QStringLiteral("infinity"), -std::numeric_limits<double>::infinity());
    data.insert(QStringLiteral("nul"), QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    data.insert(QStringLiteral("accents"), QStringLiteral("Jo\u00e3o \U0001F69C"));
    data.insert(QStringLiteral("lone surrogate"), QStringLiteral("x") + QChar(0xdc00));
    data.insert(QString(QChar(0xFEFF)) + QStringLiteral("k"), QString(QChar(0xFEFF)));
    data.insert(QStringLiteral("empty"), QString());
    // Text lengths follow the same steps: the name of 300 bytes needs a two-byte length, the value
    // of 70000 bytes a four-byte one.
    data.insert(QString(300, QLatin1Char('k')), QString(70000, QLatin1Char('v')));
    data.insert(QStringLiteral("null"), Value());
    data.insert(QStringLiteral("flags"), Value(ValueList{true, false, Value(ValueList{})}));
    data.insert(QStringLiteral("point"), GeoPoint{-23.5, -46.6});
    data.insert(QStringLiteral("removal"), Value::fieldDelete());
    data.insert(QStringLiteral("nested"), Value(RecordMap{{QStringLiteral("z"), 1}, {QStringLiteral("a"), Value(RecordMap{})}}));
    QuerySnapshot snapshot;
    snapshot.docs.append(DocumentSnapshot{QStringLiteral("d1"), QStringLiteral("c/d1"), true, data});
    snapshot.docs.append(DocumentSnapshot{QStringLiteral("gone"), QStringLiteral("c/gone"), false, {}});
    // A document that exists without any fields, next to one that does not exist: both have empty
    // data, and only the exists flag tells them apart.
    snapshot.docs.append(DocumentSnapshot{QStringLiteral("d\u00e9"), QStringLiteral("c/d\u00e9"), true, {}});
    // An answer without documents must still be written as an empty array.
    const QuerySnapshot none;

    for (const QuerySnapshot *s : std::initializer_list<const QuerySnapshot *>{&snapshot, &none}) {
        const QByteArray written = writeDocuments(*s);
        EXPECT_EQ(written, encodeDocuments(*s).toCbor());
        // The id 70000 needs four bytes after the head, so the frame's own numbers are put to the
        // test as well as the body; the push below uses 3, which fits in the head byte.
        EXPECT_EQ(encodeReplyCbor(70000, written), encodeReply(70000, encodeDocuments(*s)));
        EXPECT_EQ(encodeDocumentsReply(70000, *s), encodeReply(70000, encodeDocuments(*s)));
        EXPECT_EQ(encodePushCbor(3, written), encodePush(3, encodeDocuments(*s)));
    }
    for (const FrameBody way : kBothWays) {
        const Frame f = decodeFrame(encodeDocumentsReply(1, snapshot), way);
        ASSERT_EQ(f.kind, Frame::Kind::Reply);
        // Documents have a pair of readers too, and the frame was decoded for just one of them, so
        // the choice must match the way it was decoded.
        const QuerySnapshot back = way == FrameBody::Tree ? decodeDocuments(f.body) : readDocuments(f.bodyCbor);
        ASSERT_EQ(back.docs.size(), 3);
        EXPECT_EQ(back.docs.at(0).data.keys(), data.keys());
        EXPECT_TRUE(std::signbit(back.docs.at(0).data.value(QStringLiteral("negative zero")).toDouble()));
        EXPECT_EQ(back.docs.at(0).data.value(QStringLiteral("lone surrogate")), data.value(QStringLiteral("lone surrogate")));
        EXPECT_FALSE(back.docs.at(1).exists);
        EXPECT_EQ(back.docs.at(2).id, QStringLiteral("d\u00e9"));
        // Written again, the answer read is the answer sent, byte for byte.
        EXPECT_EQ(writeDocuments(back).toHex().toStdString(), writeDocuments(snapshot).toHex().toStdString());
    }
}

// A stored body written straight into a page is the decoded document's bytes; what only the reader
// may judge (escapes, repeated names, other tagged forms, malformed text or numbers, a body that is
// no document) is declined, the page untouched, and decoded by the caller.
TEST(RemoteProtocol, StoredBodiesAreWrittenAsTheirDecodedDocuments)
{
    // A stored body and who has to write it. The flag straight is no verdict on the JSON: an
    // escaped quote is perfectly valid and is still left to the decoder. The id has a default
    // because only a few rows are about ids.
    struct Case
    {
        const char *name;
        QByteArray body;
        bool straight;
        QByteArray id = "d1";
    };
    // JSON does not announce how many members or items follow, while the CBOR head in front of
    // them does, and its length depends on that count. Here there are 32 members (k0 to k29, the
    // list and the long name), which need one byte beyond the head, and a list of 300 items, which
    // needs two.
    QByteArray wide = "{";
    for (int i = 0; i < 30; ++i)
        wide += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i * 1000);
    wide += ",\"list\":[" + QByteArray("1,").repeated(299) + "1]," + "\"" + QByteArray(300, 'n') + "\":\""
            + QByteArray(70000, 'v') + "\"}";
    // With 300 members the count passes 255 and takes two bytes, and each member holds a small map
    // of its own. The table follows this body with one of a single member, which would show
    // anything left over from the large one.
    QByteArray manyMembers = "{";
    for (int i = 0; i < 300; ++i)
        manyMembers += (i ? ",\"m" : "\"m") + QByteArray::number(i) + "\":{\"n\":" + QByteArray::number(i) + "}";
    manyMembers += "}";
    // Encoded by the store's own encodeBody and free of quotes, backslashes and control
    // characters, so it has to be written straight.
    RecordMap rich;
    rich.insert(QStringLiteral("negative zero"), -0.0);
    rich.insert(QStringLiteral("one as a double"), 1.0);
    rich.insert(QStringLiteral("accents"), QStringLiteral("P\u00e1tio Jo\u00e3o \U0001F69C"));
    rich.insert(QStringLiteral("point"), GeoPoint{-23.5, -46.625});
    rich.insert(QStringLiteral("nested"), Value(RecordMap{{QStringLiteral("z"), 1}, {QStringLiteral("a"), Value(ValueList{Value(), true, 2.5})}}));
    rich.insert(QStringLiteral("ints"), Value(ValueList{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), -24, 23, 24, 65536}));
    // Rows marked true are compared with what decodeBody makes of the same bytes, not with a
    // result spelled out here. That matters for 9223372036854775808, one more than a qint64 holds,
    // and for -0 without a fraction: whatever kind of number the decoder picks, the direct writer
    // must pick too.
    const Case cases[] = {
        {"as the store writes it", documents::encodeBody(rich), true},
        {"every kind", R"({"a":1,"b":2.5,"c":"x","d":true,"e":false,"f":null,"g":[1,[2,{}]],"h":{"z":1,"a":{}}})", true},
        {"white space", " {\"a\" : [ 1 , 2 ] ,\n\t\"b\":{ }\r} \n", true},
        {"integer edges", R"({"a":-9223372036854775808,"b":9223372036854775807,"c":9223372036854775808,"d":-0,"e":[255,256,65535,4294967295,4294967296,-25,-257]})", true},
        {"doubles", R"({"a":-0.0,"b":1.0,"c":1e3,"d":1E-3,"e":-2.5e+10,"f":0.1})", true},
        {"texts of other scripts", "{\"t\":\"P\xc3\xa1tio \xf0\x9f\x9a\x9c \xe2\x82\xac\",\"\xc3\xa9\":1}", true},
        {"many members and items", wide, true},
        {"more members than a byte counts", manyMembers, true},
        {"a few members after many", R"({"a":1})", true},
        {"points", R"({"p":{"__geopoint__":[-23.5,-46]},"q":[{ "__geopoint__" : [ 1 , 2.5 ] }]})", true},
        {"an id of other scripts", R"({"a":1})", true, "d\xc3\xa9"},
        {"an escaped U+0000", R"({"t":"a\u0000b"})", false},
        {"an escaped quote", R"({"t":"a\"b"})", false},
        {"an escape in a name", R"({"a\n":1})", false},
        {"a control character", "{\"t\":\"a\tb\"}", false},
        {"U+FEFF first in a text", "{\"t\":\"\xef\xbb\xbfx\"}", false},
        {"U+FEFF first in a name", "{\"\xef\xbb\xbfk\":1}", false},
        {"U+FEFF first in the id", R"({"a":1})", false, "\xef\xbb\xbf" "d"},
        {"invalid UTF-8", "{\"t\":\"\xff\"}", false},
        {"an overlong form", "{\"t\":\"\xc0\xaf\"}", false},
        {"a surrogate in UTF-8", "{\"t\":\"\xed\xa0\x80\"}", false},
        {"a cut sequence", "{\"t\":\"\xe2\x82\"}", false},
        {"a name given twice", R"({"a":1,"b":2,"a":3})", false},
        {"a field removal", R"({"x":{"__fielddelete__":true}})", false},
        {"another tagged name", R"({"x":{"__other__":1}})", false},
        {"a point of three numbers", R"({"p":{"__geopoint__":[1,2,3]}})", false},
        {"a point of a text", R"({"p":{"__geopoint__":[1,"2"]}})", false},
        {"a point with another member", R"({"p":{"__geopoint__":[1,2],"x":1}})", false},
        {"a point as the document", R"({"__geopoint__":[1,2]})", false},
        {"a number too small for a double", R"({"a":1e-400})", false},
        {"a number too large for a double", R"({"a":1e400})", false},
        {"a leading zero", R"({"a":01})", false},
        {"a sign alone", R"({"a":-})", false},
        {"text after the document", "{}x", false},
        {"no document", "[1,2]", false},
        {"a cut body", R"({"a":[1,2)", false},
    };
    const QString collection = QStringLiteral("customerData/b1/logData");
    for (const Case &c : cases) {
        // The page already holds four bytes, which shows two things: a document is appended behind
        // them, and a declined body is rolled back to exactly them. A half-written document left
        // behind would corrupt the page once the caller appends the decoded one.
        QByteArray out = "head";
        const bool straight = appendStoredDocument(out, collection.toUtf8(), c.id, c.body);
        EXPECT_EQ(straight, c.straight) << c.name;
        if (!straight) {
            EXPECT_EQ(out, QByteArray("head")) << c.name;
            continue;
        }
        const QString id = QString::fromUtf8(c.id);
        // The direct writer gets the collection and the id separately and has to build the path
        // itself, so the expected document joins them in the same way.
        const DocumentSnapshot doc{id, collection + QLatin1Char('/') + id, true,
                                   documents::decodeBody(c.body, collection, id)};
        EXPECT_EQ(out.mid(4).toHex().toStdString(), writeDocument(doc).toHex().toStdString()) << c.name;
    }

    // A page of such documents is the push of the decoded page.
    QuerySnapshot snapshot;
    // appendStoredDocument sees only the page's bytes, so the caller keeps the count. The count
    // must rise once for each document appended, because the push writes it as the length of the
    // array in front of them.
    EncodedPage page;
    for (const QByteArray &body : {documents::encodeBody(rich), QByteArray(R"({"a":1})")}) {
        const QString id = QStringLiteral("d%1").arg(page.count);
        snapshot.docs.append(DocumentSnapshot{id, collection + QLatin1Char('/') + id, true, documents::decodeBody(body, collection, id)});
        ASSERT_TRUE(appendStoredDocument(page.documents, collection.toUtf8(), id.toUtf8(), body));
        ++page.count;
    }
    EXPECT_EQ(encodeDocumentsPush(9, page), encodeDocumentsPush(9, snapshot));
}

// Random documents, stored as the store writes them: each body written straight into a page is
// the decoded document's bytes, and a document of plain texts (no escapes) and finite numbers is
// always written straight. Texts draw on control characters, U+0000, U+FEFF, lone surrogates and other planes;
// numbers on whole bit patterns (NaN, infinities, -0.0, subnormals) and integer edges.
TEST(RemoteProtocol, RandomStoredBodiesAreWrittenAsTheirDecodedDocuments)
{
    // The seed is fixed and the numbers are reduced by hand rather than with a standard
    // distribution, whose results differ between libraries, so a failing round can be repeated
    // anywhere.
    std::mt19937_64 random(20261217);
    // Gives 0 to n - 1. It divides by n, so n must not be zero.
    const auto pick = [&](int n) { return int(random() % quint64(n)); };
    const auto text = [&](bool plain) {
        static const char16_t kOdd[] = {0x0000, 0x0001, 0x001f, 0x007f, 0xfeff, 0xd800, 0xdc00, u'"', u'\\', 0xffff};
        QString s;
        // One text in four runs to as many as 39 turns, the others to at most 5, so empty and very
        // short texts come up often. Turns are not code units: a character from another plane adds
        // two.
        const int n = pick(4) == 0 ? pick(40) : pick(6);
        for (int i = 0; i < n; ++i) {
            // Plain texts draw from the first three kinds only, which keeps them away from the
            // characters in kOdd.
            const int kind = pick(plain ? 3 : 5);
            if (kind == 0) {
                // A quote or a backslash is stored escaped: a plain text has neither.
                const char16_t c = char16_t(0x20 + pick(0x5f));
                // 0x20 plus 0 to 0x5e covers printable ASCII, from the space to the tilde.
                s += plain && (c == u'"' || c == u'\\') ? QChar(u'x') : QChar(c);
            } else if (kind == 1)
                s += QChar(char16_t(0xa0 + pick(0x700)));
            else if (kind == 2)
                s += QString::fromUcs4(std::array<char32_t, 1>{char32_t(0x1f300 + pick(0x200))}.data(), 1);
            else
                s += QChar(kOdd[pick(int(std::size(kOdd)))]);
        }
        if (plain && s.startsWith(QChar(0xfeff)))
            s.remove(0, 1);
        return s;
    };
    const auto number = [&](bool plain) -> Value {
        switch (pick(4)) {
        case 0: {
            static const qint64 kEdges[] = {0, -1, 23, 24, 255, 256, 65535, 65536, -24, -25,
                                            std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
            return kEdges[pick(int(std::size(kEdges)))];
        }
        case 1:
            return qint64(random());
        case 2:
            // Eighths between -125.0 and 124.875 are exact in binary, and about one in eight is a
            // whole number, which must still be stored and read as a double.
            return double(pick(2000) - 1000) / 8.0;
        default: {
            double d = 0;
            // Any 64-bit pattern is taken as a double, but a plain document must hold finite
            // numbers, so NaN and the infinities are drawn again. Just one pattern in 2048 has the
            // exponent that makes them, so the loop seldom repeats.
            do {
                d = std::bit_cast<double>(quint64(random()));
            } while (plain && !std::isfinite(d));
            return d;
        }
        }
    };
    // A std::function and not auto, because the lambda calls itself for the items of lists and
    // maps.
    std::function<Value(bool, int)> value = [&](bool plain, int depth) -> Value {
        // Beyond depth 3 only kinds 0 to 4 can be drawn, and none of them contains other values.
        // That is what ends the recursion: containers occur at depths 0 to 3, and depth 4 holds
        // only leaves.
        switch (pick(depth > 3 ? 5 : 7)) {
        case 0:
            return Value();
        case 1:
            return pick(2) == 0;
        case 2:
            return number(plain);
        case 3:
            return text(plain);
        case 4:
            return GeoPoint{double(pick(180) - 90) + 0.25, double(pick(360) - 180) - 0.5};
        case 5: {
            ValueList list;
            for (int i = pick(5); i > 0; --i)
                list.append(value(plain, depth + 1));
            return list;
        }
        default: {
            // Names in a plain map start with k, so none can be mistaken for a tagged name such as
            // __geopoint__. In the other maps about one name in six starts with two underscores,
            // to come close to those.
            RecordMap map;
            for (int i = pick(5); i > 0; --i)
                map.insert((plain ? QStringLiteral("k") : (pick(6) == 0 ? QStringLiteral("__") : QString())) + text(plain),
                           value(plain, depth + 1));
            return map;
        }
        }
    };
    const QString collection = QStringLiteral("customerData/b1/logData");
    for (int round = 0; round < 3000; ++round) {
        // Even rounds are plain and have to be written straight. Odd rounds may be declined, but
        // when they are accepted the bytes must be right.
        const bool plain = round % 2 == 0;
        RecordMap data;
        for (int i = pick(12); i > 0; --i)
            data.insert(QStringLiteral("f") + QString::number(i) + (plain ? QString() : text(false)), value(plain, 0));
        const QByteArray body = documents::encodeBody(data);
        const QString id = QStringLiteral("d%1").arg(round);
        QByteArray out;
        const bool straight = appendStoredDocument(out, collection.toUtf8(), id.toUtf8(), body);
        // Without this check, a writer that declined everything would pass the whole test.
        if (plain) {
            EXPECT_TRUE(straight) << body.toStdString();
        }
        if (!straight) {
            EXPECT_TRUE(out.isEmpty()) << body.toStdString();
            continue;
        }
        const DocumentSnapshot doc{id, collection + QLatin1Char('/') + id, true, documents::decodeBody(body, collection, id)};
        // Stops at the first document that differs, so that one fault does not print thousands of
        // bodies.
        ASSERT_EQ(out.toHex().toStdString(), writeDocument(doc).toHex().toStdString()) << body.toStdString();
    }
}

// Records of one shape are read as copies of it: records of other shapes among them (a name
// changed, one fewer, one more, the same names in another order, a nested map of another shape)
// are read as they are, and a name given twice after the shape's own names is still refused.
TEST(RemoteProtocol, RecordsOfManyShapesAreReadAsTheyAre)
{
    // Values are seed * 10 plus the position, so record 2 holds 20, 21, 22 and so on: a value
    // carried over from the record it was copied from shows at once. The nested map ends in d for
    // an odd seed and in e for an even one, so records 1 and 2 share their outer names but not
    // their inner ones.
    const auto record = [](std::initializer_list<const char *> names, int seed) {
        RecordMap r;
        int k = 0;
        for (const char *n : names)
            r.insert(QString::fromUtf8(n), Value(seed * 10 + k++));
        r.insert(QStringLiteral("nested"), Value(RecordMap{{QStringLiteral("a"), seed}, {QStringLiteral("b"), 2}, {QStringLiteral("c"), 3},
                                                           {seed % 2 ? QStringLiteral("d") : QStringLiteral("e"), 4}}));
        return r;
    };
    // Record 3 differs from the first shape in a single letter, with every length the same; record
    // 6 has the same names with two swapped; in record 8 one name is as long in characters but
    // longer in bytes. The first shape comes back in records 7 and 10, so departing from it must
    // not spoil later reads.
    const QList<RecordMap> records{
        record({"DT", "TL", "HM", "lat", "lon"}, 1),        record({"DT", "TL", "HM", "lat", "lon"}, 2),
        record({"DT", "TL", "HM", "lat", "lom"}, 3),        record({"DT", "TL", "HM", "lat"}, 4),
        record({"DT", "TL", "HM", "lat", "lon", "ST"}, 5),  record({"TL", "DT", "HM", "lat", "lon"}, 6),
        record({"DT", "TL", "HM", "lat", "lon"}, 7),        record({"DT", "TL", "H\u00e9", "lat", "lon"}, 8),
        record({"DT", "TL", "H\u00e9", "lat", "lon"}, 9),  record({"DT", "TL", "HM", "lat", "lon"}, 10),
    };
    QuerySnapshot snapshot;
    for (const RecordMap &r : records)
        snapshot.docs.append(DocumentSnapshot{QStringLiteral("d%1").arg(snapshot.docs.size()), QStringLiteral("c/d"), true, r});
    const QuerySnapshot back = readDocuments(writeDocuments(snapshot));
    ASSERT_EQ(back.docs.size(), records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        EXPECT_EQ(back.docs.at(i).data.keys(), records.at(i).keys()) << i;
        EXPECT_EQ(back.docs.at(i).data, records.at(i)) << i;
    }

    // A record of the shape's names, then one of them again in place of its last.
    const QByteArray shape = QByteArray::fromHex("a4") + QByteArray::fromHex("616101616202616303616404");
    // Both records have the same length and differ in a single byte, the letter of the last name.
    // A reader that compared only counts and lengths would accept the second as a copy of the
    // first.
    const QByteArray twice = QByteArray::fromHex("a4") + QByteArray::fromHex("616101616202616303616104");
    const auto doc = [](const QByteArray &data) {
        return QByteArray::fromHex("a462696461786470617468617866657869737473f56464617461") + data;
    };
    // The same envelope around two good records is read without error, so the refusal on the next
    // line can only come from the repeated name. The good record has to stand first there, as it
    // sets the shape.
    EXPECT_NO_THROW(readDocuments(QByteArray::fromHex("82") + doc(shape) + doc(shape)));
    EXPECT_THROW(readDocuments(QByteArray::fromHex("82") + doc(shape) + doc(twice)), Error);
}

// A paged reading's pages keep none of the documents they hold, where a query's answer keeps its
// own for the next answer of the same bytes; both read the same values from the same bytes.
TEST(RemoteProtocol, PagesKeepNoneOfTheDocumentsTheyHold)
{
    QuerySnapshot snapshot;
    for (int i = 0; i < 30; ++i) {
        const QString id = QStringLiteral("r%1").arg(i);
        snapshot.docs.append(DocumentSnapshot{id, QStringLiteral("customerData/b1/logData/") + id, true,
                                              RecordMap{{"DT", 1700000000 + i}, {"TL", "TS1"}, {"HM", 12.5 + i},
                                                        {"siteName", QStringLiteral("P\u00e1tio %1").arg(i)}}});
    }
    const QByteArray bytes = writeDocuments(snapshot);
    // On a thread of its own, whose kept documents start empty.
    std::thread([&] {
        // The order of the three reads matters. The page comes first, while nothing is kept, to
        // show that it leaves nothing behind; the answer then keeps its 30 documents; the second
        // page must neither add to them nor drop them. The thread uses bytes and snapshot by
        // reference, so it has to be joined before they go out of scope.
        const QuerySnapshot page = readDocuments(bytes, KeptDocuments::NotKept);
        EXPECT_EQ(documentsKeptOnThisThread(), 0);
        const QuerySnapshot answer = readDocuments(bytes);
        EXPECT_EQ(documentsKeptOnThisThread(), snapshot.docs.size());
        const QuerySnapshot pageAgain = readDocuments(bytes, KeptDocuments::NotKept);
        EXPECT_EQ(documentsKeptOnThisThread(), snapshot.docs.size());
        EXPECT_EQ(page, snapshot);
        EXPECT_EQ(answer, snapshot);
        EXPECT_EQ(pageAgain, snapshot);
    }).join();
}

struct BadFrame
{
    const char *name;
    QByteArray bytes;
};

TEST(RemoteProtocol, MalformedMessagesAreRefusedAsProtocolErrors)
{
    const QByteArray good = encodeReply(1, encodeValue(Value(RecordMap{{QStringLiteral("a"), 1}})));
    QByteArray deep;
    // Two arrays more than the limit, each well formed and holding one item, so that the depth is
    // the only ground for refusing the message.
    for (int i = 0; i < kMaxDepth + 2; ++i)
        deep.append(char(0x81)); // an array of one item
    deep.append(char(0x01));
    const QByteArray deepReply = QByteArray::fromHex("a2626964016172") + deep; // {"id":1,"r": [[[...]]]}
    // Most rows break one rule in a message that is otherwise right, so that no other check can
    // refuse it first.
    const BadFrame cases[] = {
        {"empty", QByteArray()},
        {"not CBOR", QByteArray("\xff\xff\xff", 3)},
        {"truncated", good.left(good.size() - 2)},
        {"not a map", QCborValue(QCborArray{1, 2}).toCbor()},
        {"no id", QCborValue(QCborMap{{QStringLiteral("r"), 1}}).toCbor()},
        {"id zero", QCborValue(QCborMap{{QStringLiteral("id"), 0}, {QStringLiteral("r"), 1}}).toCbor()},
        {"id a text", QCborValue(QCborMap{{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("r"), 1}}).toCbor()},
        {"arguments not a map", QCborValue(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("op"), QStringLiteral("doc.get")},
                                                    {QStringLiteral("a"), 3}})
                                    .toCbor()},
        {"nested too deep", deepReply},
    };
    for (const FrameBody way : kBothWays) {
        for (const BadFrame &c : cases) {
            try {
                // The refusal may come from decodeFrame or only from reading the body, as when the
                // body is handed on as bytes; both steps lie within the same try, so either one
                // will do.
                const Frame f = decodeFrame(c.bytes, way);
                // A frame that decodes must still refuse its body when read.
                if (f.kind == Frame::Kind::Reply) {
                    if (way == FrameBody::Tree)
                        decodeValue(f.body);
                    else
                        readValue(f.bodyCbor);
                }
                // Reached only when neither step threw.
                ADD_FAILURE() << c.name << ": accepted";
            } catch (const Error &e) {
                EXPECT_EQ(e.code, QStringLiteral("invalid-argument")) << c.name;
                EXPECT_EQ(e.reason, QStringLiteral("protocol")) << c.name;
            }
        }
    }
}

TEST(RemoteProtocol, ValuesThatBreakTheSchemaAreRefused)
{
    // QCborMap keeps a key given twice as two entries, as a hostile encoder would send them.
    const QByteArray duplicate = QByteArray::fromHex("a2616101616102"); // {"a":1,"a":2}
    // The tagged value is a plain 1, which is fine by itself: a tag that is not known must be
    // refused, not skipped so that its content gets through.
    const QByteArray unknownTag = QCborValue(QCborTag(49999), QCborValue(1)).toCbor();
    // A point needs two numbers. With one, it must not be completed with a zero.
    const QByteArray badPoint = QCborValue(QCborTag(kTagGeoPoint), QCborArray{1}).toCbor();
    const QByteArray byteString = QCborValue(QByteArray("raw")).toCbor();
    const QByteArray nonTextKey = QCborValue(QCborMap{{1, 2}}).toCbor();
    for (const QByteArray &bytes : {duplicate, unknownTag, badPoint, byteString, nonTextKey}) {
        try {
            decodeValue(QCborValue::fromCbor(bytes));
            ADD_FAILURE() << "accepted " << bytes.toHex().toStdString();
        } catch (const Error &e) {
            EXPECT_EQ(e.reason, QStringLiteral("protocol")) << bytes.toHex().toStdString();
        }
    }
    // Read straight from the bytes: the same, and what only bytes can hold.
    const QByteArray beyondInt = QByteArray::fromHex("1bffffffffffffffff");      // 2^64 - 1
    // CBOR keeps a negative integer as -1 - n. Here n is 2^63, one too many for a qint64; with n =
    // 2^63 - 1, as in the check after the loop, the result is the lowest qint64 and is read.
    const QByteArray beyondNegative = QByteArray::fromHex("3b8000000000000000"); // -2^63 - 1
    // 0xc3 opens a sequence of two bytes, which 0x28 cannot continue. The next line puts the same
    // bytes in a key, since keys have to be checked like values.
    const QByteArray invalidUtf8 = QByteArray::fromHex("62c328");
    const QByteArray invalidUtf8Key = QByteArray::fromHex("a162c32801");
    // Two whole items one after the other: the reader must use up its input, not stop after the
    // first value.
    const QByteArray trailing = QByteArray::fromHex("0101");
    // The head promises three bytes of text and one follows, so the length has to be checked
    // against what is left before anything is read.
    const QByteArray shortText = QByteArray::fromHex("6361");
    const QByteArray oddUnits = QCborValue(QCborTag(40003), QCborValue(QByteArray("abc"))).toCbor();
    // CBOR's undefined is not its null, and it must not be read as an empty Value.
    const QByteArray undefinedValue = QByteArray::fromHex("f7");
    // The first five inputs are the ones the tree's decoder refused above. The last is no bytes at
    // all, which is an error and not a null.
    for (const QByteArray &bytes : {duplicate, unknownTag, badPoint, byteString, nonTextKey, beyondInt, beyondNegative,
                                    invalidUtf8, invalidUtf8Key, trailing, shortText, oddUnits, undefinedValue, QByteArray()}) {
        try {
            readValue(bytes);
            ADD_FAILURE() << "read " << bytes.toHex().toStdString();
        } catch (const Error &e) {
            EXPECT_EQ(e.reason, QStringLiteral("protocol")) << bytes.toHex().toStdString();
        }
    }
    // The integers at the edges of 64 bits are read.
    EXPECT_EQ(readValue(QByteArray::fromHex("3b7fffffffffffffff")), Value(std::numeric_limits<qint64>::min()));
    EXPECT_EQ(readValue(QByteArray::fromHex("1b7fffffffffffffff")), Value(std::numeric_limits<qint64>::max()));
    // textArg gives no default: a number in the argument's place, or no argument, raises an error
    // instead of yielding an empty text.
    EXPECT_THROW(textArg(QCborMap{{QStringLiteral("path"), 3}}, QLatin1StringView("path")), Error);
    EXPECT_THROW(textArg(QCborMap{}, QLatin1StringView("path")), Error);
    // A collection alone is not a query: the decoder refuses it rather than filling in the other
    // parts.
    EXPECT_THROW(decodeQuery(QCborMap{{QStringLiteral("collection"), QStringLiteral("c")}}), Error);
}

// ---- Tree listeners' changes ---------------------------------------------------------------------

// A node of `n` children keyed k000, k001, ... each {"at": i, "name": a text}.
Value node(int n)
{
    // The long name makes an unchanged child costly to send, so a change that repeats children it
    // need not mention becomes visibly too large. The keys are padded to three digits, so that
    // they sort as they count.
    RecordMap m;
    for (int i = 0; i < n; ++i)
        m.insert(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')), Value(RecordMap{{"at", i}, {"name", QString(30, 'n')}}));
    return m;
}

Value with(Value v, const QString &key, const Value &child)
{
    // v is the function's own copy, so the caller's value stays as it was and can serve as the
    // "before" of the same case.
    v.asMap().insert(key, child);
    return v;
}

Value without(Value v, const QString &key)
{
    v.asMap().remove(key);
    return v;
}

// The same members, `key` moved to `index`.
Value moved(const Value &v, const QString &key, qsizetype index)
{
    RecordMap rest = v.toMap();
    const Value child = rest.take(key);
    RecordMap out;
    // index is the place in the result, from 0 to rest.size(). The loop makes one turn more than
    // rest has members so that the last place can be reached: moving a to 2 in a, b, c leaves b, c
    // in rest, and the turns add b, then c, then a. With a larger index the child would be lost.
    for (qsizetype i = 0; i <= rest.size(); ++i) {
        if (i == index)
            out.insert(key, child);
        if (i < rest.size())
            out.insert(rest.keyAt(i), rest.valueAt(i));
    }
    return out;
}

// What the client makes of the change the service would send it, from the value it last heard.
Value applied(const Value &before, const Value &after)
{
    // treeChange has three outcomes, and the client must handle all of them: nothing when the
    // values are the same, a tagged change, or the new value whole. The change is turned into
    // bytes first because bytes are what a client receives.
    const std::optional<QCborValue> change = treeChange(before, after);
    if (!change)
        return before;
    const QByteArray body = change->toCbor();
    if (!isTreeChange(body))
        return decodeValue(*change);
    // A change speaks of the value only; key and path must come from the snapshot it is applied
    // to.
    const DataSnapshot next = applyTreeChange(DataSnapshot{QStringLiteral("n"), QStringLiteral("a/n"), before}, body);
    EXPECT_EQ(next.key, QStringLiteral("n"));
    EXPECT_EQ(next.path, QStringLiteral("a/n"));
    return next.value;
}

struct ChangeCase
{
    const char *name;
    Value before;
    Value after;
    // Whether the change tells less than the new value whole (a tagged change of the node).
    bool small;
};

TEST(TreeChanges, AppliedToTheValueTheyWereMadeFromTheyGiveTheNewOneExactly)
{
    const Value big = node(60);
    const Value kid = big[QStringLiteral("k010")];
    // Rows marked false are those where a change would save nothing, so the value goes whole. For
    // the child added in the middle, k000 to k010 fill places 0 to 10, so place 11 is right behind
    // k010. Turning 10 into 10.0, or 0.0 into -0.0, leaves the number equal but must still count
    // as a change.
    const ChangeCase cases[] = {
        {"a leaf of one child", big, with(big, "k010", with(kid, "at", 1000)), true},
        {"a child added at the end", big, with(big, "k999", Value(RecordMap{{"at", 1}})), true},
        {"a child added in the middle", big, moved(with(big, "k0105", 5), "k0105", 11), true},
        {"a child removed", big, without(big, "k030"), true},
        {"a child moved forward", big, moved(big, "k050", 2), true},
        {"a child moved back", big, moved(big, "k003", 57), true},
        {"moves, an addition, a removal and a change together",
         big, moved(moved(with(without(big, "k020"), "k040", 7), "k001", 30), "k059", 0), true},
        {"nested two levels deep", big, with(big, "k010", with(kid, "deep", Value(RecordMap{{"x", Value(RecordMap{{"y", 1}})}}))),
         true},
        {"a leaf's kind: integer to double", big, with(big, "k010", with(kid, "at", 10.0)), true},
        {"a double's sign", with(big, "k001", 0.0), with(big, "k001", -0.0), true},
        {"a child becomes a list", big, with(big, "k010", ValueList{1, 2, 3}), true},
        {"a child becomes a leaf", big, with(big, "k010", "leaf"), true},
        {"a list's item", with(big, "l", ValueList{1, 2, 3}), with(big, "l", ValueList{1, 5, 3}), true},
        {"a list lengthened", with(big, "l", ValueList{1, 2}), with(big, "l", ValueList{1, 2, 3, 4}), true},
        {"a list shortened", with(big, "l", ValueList{1, 2, 3, 4}), with(big, "l", ValueList{1}), true},
        {"the node removed", big, Value(), false},
        {"the node made", Value(), big, false},
        {"the node becomes a leaf", big, Value(7), false},
        {"every child changed", node(3), Value(RecordMap{{"k000", 1}, {"k001", 2}, {"k002", 3}}), false},
        {"a leaf node", Value(1), Value(2), false},
    };
    for (const ChangeCase &c : cases) {
        const std::optional<QCborValue> change = treeChange(c.before, c.after);
        ASSERT_TRUE(change.has_value()) << c.name;
        EXPECT_EQ(isTreeChange(change->toCbor()), c.small) << c.name;
        if (c.small) {
            // A small change must take less than a quarter of the bytes of the whole value, so a
            // change that is tagged but repeats much of the node fails here.
            EXPECT_LT(change->toCbor().size() * 4, encodeValue(c.after).toCbor().size()) << c.name;
        }
        // The service sends these without encoding the node whole to compare: each is the smaller.
        EXPECT_EQ(namesFewMembers(*change, c.after.size()), c.small && c.after.size() >= 16) << c.name;
        expectExactly(applied(c.before, c.after), c.after, c.name);
    }
    // The second node is built anew: equal content, not the same object, is what makes for no
    // change.
    EXPECT_FALSE(treeChange(big, node(60)).has_value());
    // More than a quarter of the children, or a node of few: the service compares with the whole.
    Value many = big;
    // Changes 16 of the 60 children, one more than the quarter, which is 15. The new numbers -1 -
    // i are all negative while the old ones are not, so each of the 16 really differs.
    for (int i = 0; i < 16; ++i) {
        const QString key = QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0'));
        many = with(many, key, with(big[key], "at", -1 - i));
    }
    EXPECT_FALSE(namesFewMembers(*treeChange(big, many), many.size()));
    // One child of 15 is far below a quarter, but the node has fewer than the 16 members from
    // which the loop above expects a yes.
    const Value few = node(15);
    EXPECT_FALSE(namesFewMembers(*treeChange(few, with(few, "k001", 1)), few.size()));
    // From 0.0 to -0.0 is a change, as a row above shows, but from -0.0 to itself is none.
    EXPECT_FALSE(treeChange(with(big, "d", -0.0), with(big, "d", -0.0)).has_value());
}

// Random sequences of changes, each applied to what the client made of the one before, as a
// listener hears them: after every step the client holds exactly the new value.
TEST(TreeChanges, RandomSequencesAreFollowedExactly)
{
    std::mt19937 random(20261216);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    // The ranges are narrow on purpose of the comparison: 0, 0.0 and -0.0 meet often, and so do
    // edits that put back the value already there.
    const auto leaf = [&]() -> Value {
        switch (pick(6)) {
        case 0: return Value(pick(2) == 0);
        case 1: return Value(qint64(pick(5)));
        case 2: return Value(double(pick(5)));
        case 3: return Value(pick(2) ? 0.0 : -0.0);
        case 4: return Value(QStringLiteral("t%1").arg(pick(4)));
        default: return Value(ValueList{pick(3), pick(3)});
        }
    };
    for (int run = 0; run < 20; ++run) {
        Value server = node(40);
        Value client = server;
        for (int step = 0; step < 60; ++step) {
            Value next = server;
            const int edits = 1 + pick(4);
            for (int e = 0; e < edits; ++e) {
                // A node that has become a leaf, or has lost its last child, has nothing to edit,
                // and pick(0) would divide by zero, so a new node is put in its place.
                if (!next.isMap() || next.size() == 0) {
                    next = node(1 + pick(10));
                    continue;
                }
                const QString key = next.toMap().keyAt(pick(int(next.size())));
                // Kind 8 falls to the default and edits nothing, so a step may leave the value as
                // it was and treeChange may have nothing to tell.
                switch (pick(9)) {
                case 0: next.asMap().insert(QStringLiteral("k%1").arg(pick(200), 3, 10, QLatin1Char('0')), leaf()); break;
                case 1: next.asMap().remove(key); break;
                // pick gives 0 to size - 1, which is exactly the range moved accepts, the last
                // place included.
                case 2: next = moved(next, key, pick(int(next.size()))); break;
                case 3: {
                    // The child is copied out, changed and put back; changing the copy alone would
                    // leave next as it was.
                    Value child = next[key];
                    child.asMap().insert(QStringLiteral("f%1").arg(pick(3)), leaf());
                    next.asMap().insert(key, child);
                    break;
                }
                case 4: {
                    Value child = next[key];
                    Value inner = child[QStringLiteral("in")];
                    inner.asMap().insert(QStringLiteral("g%1").arg(pick(3)), leaf());
                    child.asMap().insert(QStringLiteral("in"), inner);
                    next.asMap().insert(key, child);
                    break;
                }
                case 5: next.asMap().insert(key, leaf()); break;
                case 6: {
                    ValueList list = next[key].isList() ? next[key].toList() : ValueList{};
                    if (pick(2) && !list.isEmpty())
                        list.removeLast();
                    else
                        list.append(leaf());
                    // A list that loses its last item is replaced by 1, so no empty list enters
                    // these sequences.
                    next.asMap().insert(key, list.isEmpty() ? Value(1) : Value(list));
                    break;
                }
                case 7:
                    // Now and then the whole node is removed or turned into a leaf; an edit that
                    // follows builds a new one, so the changes also pass through whole values.
                    if (pick(10) == 0)
                        next = pick(2) ? Value() : leaf();
                    break;
                default: break;
                }
            }
            client = applied(client, next);
            server = next;
            // Ends the test at the first difference, since each later step builds on what the
            // client holds and would fail as a mere consequence.
            ASSERT_EQ(encodeValue(client).toCbor().toHex(), encodeValue(server).toCbor().toHex())
                << "run " << run << ", step " << step;
        }
    }
}

TEST(TreeChanges, AChangeThatDoesNotFitTheValueIsAProtocolError)
{
    const Value big = node(10);
    // Both changes are made properly from big. They fail below only because they are applied to a
    // value other than the one they were made from.
    const QByteArray removesK003 = treeChange(big, without(big, "k003"))->toCbor();
    const QByteArray changesK004 = treeChange(big, with(big, "k004", with(big["k004"], "at", 99)))->toCbor();
    // Put together by hand: zz is given a value, but the last list, which gives the places, is
    // empty, so nothing says where zz belongs among the keys.
    const QByteArray addsUnplaced = QCborValue(QCborTag(kTagTreeChange), QCborArray{0, QCborArray{}, QCborArray{"zz", 1}, QCborArray{}}).toCbor();
    const struct
    {
        const char *name;
        Value base;
        QByteArray body;
    } cases[] = {
        {"a key removed twice", without(big, "k003"), removesK003},
        {"a key changed that is not there", without(big, "k004"), changesK004},
        {"a map's change of a leaf", Value(5), changesK004},
        {"a key added without its place", big, addsUnplaced},
        {"a change of an unknown kind", big, QCborValue(QCborTag(kTagTreeChange), QCborArray{9}).toCbor()},
        {"no change", big, encodeSnapshot(DataSnapshot{"n", "a/n", big}).toCborValue().toCbor()},
    };
    // A refusal matters here because a change applied to the wrong base would otherwise leave the
    // client with a value the service never had, and later changes would build on it.
    for (const auto &c : cases) {
        try {
            applyTreeChange(DataSnapshot{"n", "a/n", c.base}, c.body);
            ADD_FAILURE() << c.name << ": taken";
        } catch (const Error &e) {
            EXPECT_EQ(e.reason, QStringLiteral("protocol")) << c.name;
        }
    }
}

// What the client makes of a query's change, from the answer it last heard.
QuerySnapshot appliedAnswer(const QuerySnapshot &before, const QuerySnapshot &after)
{
    // The counterpart of applied for answers. Changes of answers bear the same tag as those of
    // trees, so isTreeChange tells them from a whole answer, which readDocuments reads.
    const std::optional<QCborValue> change = queryChange(before, after);
    if (!change)
        return before;
    const QByteArray body = change->toCbor();
    return isTreeChange(body) ? applyQueryChange(before, body) : readDocuments(body);
}

// The number alone decides id and path, so two calls with the same i give the same document. Left
// out, at is null and DT becomes i.
DocumentSnapshot logRecord(int i, const Value &at = Value())
{
    return DocumentSnapshot{QStringLiteral("r%1").arg(i, 4, 10, QLatin1Char('0')),
                            QStringLiteral("customerData/c/logData/r%1").arg(i, 4, 10, QLatin1Char('0')), true,
                            RecordMap{{"TL", "m1"}, {"DT", at.isNull() ? Value(i) : at}, {"GL", GeoPoint{-23.5, -46.6}},
                                      {"HM", 1000.5}, {"engiEvent", "on"}}};
}

QuerySnapshot answerOf(const QList<int> &records)
{
    QuerySnapshot s;
    for (const int i : records)
        s.docs.append(logRecord(i));
    return s;
}

// A query's answer changed by a document added, removed, changed or moved travels as that; applied
// to the answer it was made from it gives the new one exactly.
TEST(QueryChanges, AppliedToTheAnswerTheyWereMadeFromTheyGiveTheNewOneExactly)
{
    QList<int> many;
    for (int i = 0; i < 80; ++i)
        many << i;
    QuerySnapshot changedField = answerOf(many);
    changedField.docs[40].data.insert(QStringLiteral("HM"), -0.0);
    QuerySnapshot movedByTime = answerOf(many);
    // The documents stay the same and only one changes its place, so the change has to carry a
    // place and no fields.
    movedByTime.docs.move(3, 70);
    const struct
    {
        const char *name;
        QuerySnapshot before;
        QuerySnapshot after;
        bool small;
    } cases[] = {
        {"a record added at the end", answerOf(many), answerOf(many + QList<int>{500}), true},
        {"a record added in the middle", answerOf(many), answerOf(QList<int>{0, 1, 2, 900} + many.mid(3)), true},
        {"a record removed", answerOf(many), answerOf(many.mid(1)), true},
        {"a field of a record", answerOf(many), changedField, true},
        {"a record moved", answerOf(many), movedByTime, true},
        {"the first records", QuerySnapshot{}, answerOf(many), false},
        {"every record gone", answerOf(many), QuerySnapshot{}, false},
        {"every record replaced", answerOf({1, 2, 3}), answerOf({4, 5, 6}), false},
    };
    for (const auto &c : cases) {
        const std::optional<QCborValue> change = queryChange(c.before, c.after);
        ASSERT_TRUE(change.has_value()) << c.name;
        EXPECT_EQ(isTreeChange(change->toCbor()), c.small) << c.name;
        if (c.small) {
            // With 80 records and one edit, the change must take less than a tenth of the whole
            // answer.
            EXPECT_LT(change->toCbor().size() * 10, writeDocuments(c.after).size()) << c.name;
        }
        EXPECT_EQ(writeDocuments(appliedAnswer(c.before, c.after)).toHex().toStdString(), writeDocuments(c.after).toHex().toStdString())
            << c.name;
    }
    EXPECT_FALSE(queryChange(answerOf(many), answerOf(many)).has_value());
    EXPECT_FALSE(queryChange(QuerySnapshot{}, QuerySnapshot{}).has_value());
}

TEST(QueryChanges, RandomSequencesAreFollowedExactly)
{
    std::mt19937 random(1216);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    QuerySnapshot server = answerOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    QuerySnapshot client = server;
    // As a listener of the client follows them: one answer and its index kept across every push.
    FollowedQuery followed;
    followed.reset(server);
    for (int step = 0; step < 600; ++step) {
        QuerySnapshot next = server;
        for (int e = 1 + pick(3); e > 0; --e) {
            const int n = int(next.docs.size());
            switch (pick(5)) {
            // n + 1 lets the new record also land behind the last one. The number drawn may belong
            // to a record already in the answer.
            case 0: next.docs.insert(n ? pick(n + 1) : 0, logRecord(100 + pick(900))); break;
            case 1: if (n) next.docs.removeAt(pick(n)); break;
            case 2: if (n > 1) next.docs.move(pick(n), pick(n)); break;
            // An integer or a double from the same few numbers, so a field may change its kind
            // while the number stays equal.
            case 3: if (n) next.docs[pick(n)].data.insert(QStringLiteral("DT"), pick(2) ? Value(pick(9)) : Value(double(pick(9)))); break;
            default: if (n) next.docs[pick(n)].data.remove(QStringLiteral("GL")); break;
            }
        }
        // An answer never holds a document twice.
        QSet<QString> paths;
        // Documents are told apart by path, so a second copy of one drawn above is taken out
        // before the change is made; the first stays where it is.
        next.docs.removeIf([&](const DocumentSnapshot &d) {
            const bool twice = paths.contains(d.path);
            paths.insert(d.path);
            return twice;
        });
        // The change is made from server, which by the checks at the end of the step before is
        // what followed holds. Nothing is sent when the edits cancel out.
        if (const std::optional<QCborValue> change = queryChange(server, next)) {
            const QByteArray body = change->toCbor();
            if (isTreeChange(body))
                followed.apply(body);
            else
                followed.reset(readDocuments(body));
        }
        client = appliedAnswer(client, next);
        server = next;
        ASSERT_EQ(writeDocuments(client).toHex(), writeDocuments(server).toHex()) << "step " << step;
        ASSERT_EQ(writeDocuments(followed.answer()).toHex(), writeDocuments(server).toHex()) << "step " << step;
    }
}

// A change that does not fit the answer followed is refused whole: the answer and its index stay
// as they were, and the next change that fits is applied to them exactly.
TEST(QueryChanges, AChangeThatDoesNotFitLeavesTheFollowedAnswerAsItWas)
{
    QList<int> records;
    for (int i = 0; i < 50; ++i)
        records << i;
    const QuerySnapshot base = answerOf(records);
    QuerySnapshot changed = base;
    // One edit of each sort, so that the change has removals, contents and places that can be
    // broken one by one. The order of the edits counts: once record 10 has moved to place 40,
    // place 20 holds record 21, and that is the one removed.
    changed.docs[3].data.insert(QStringLiteral("HM"), 7);
    changed.docs.move(10, 40);
    changed.docs.removeAt(20);
    changed.docs.prepend(logRecord(900));
    const QByteArray fits = queryChange(base, changed)->toCbor();
    // The lines below take the tagged change apart, so a whole answer here would make them
    // meaningless.
    ASSERT_TRUE(isTreeChange(fits));
    const QCborArray parts = QCborValue::fromCbor(fits).taggedValue().toArray();
    // Replaces one part of the good change and leaves the others, so a refusal can be put down to
    // that part. It works on a copy; parts itself serves every case.
    const auto withPart = [&](qsizetype at, const QCborArray &part) {
        QCborArray broken = parts;
        broken[at] = part;
        return QCborValue(QCborTag(kTagTreeChange), broken).toCbor();
    };
    QCborArray removesTwice = parts.at(1).toArray();
    removesTwice.append(removesTwice.first());
    // Places are pairs of a path and an index. The answer has 50 documents after the edits, so 49
    // is a valid place and only the path is wrong.
    QCborArray placesUnknown = parts.at(3).toArray();
    placesUnknown.append(QStringLiteral("customerData/c/logData/nope"));
    placesUnknown.append(49);
    const struct
    {
        const char *name;
        QByteArray body;
    } cases[] = {
        {"a document removed twice", withPart(1, removesTwice)},
        {"a document placed that is not there", withPart(3, placesUnknown)},
        {"a new document without its place", withPart(3, QCborArray{})},
        {"a list's change", QCborValue(QCborTag(kTagTreeChange), QCborArray{1, 3, QCborArray{}}).toCbor()},
    };
    // One follower goes through all the broken changes without a reset between them, so damage
    // done by one of them cannot be hidden before the good change is applied.
    FollowedQuery followed;
    followed.reset(base);
    for (const auto &c : cases) {
        try {
            followed.apply(c.body);
            ADD_FAILURE() << c.name << ": taken";
        } catch (const Error &e) {
            EXPECT_EQ(e.reason, QStringLiteral("protocol")) << c.name;
        }
        // Checked after each refusal: a change that was applied in part before its fault was found
        // would show here.
        ASSERT_EQ(writeDocuments(followed.answer()).toHex(), writeDocuments(base).toHex()) << c.name;
    }
    followed.apply(fits);
    EXPECT_EQ(writeDocuments(followed.answer()).toHex(), writeDocuments(changed).toHex());
    // Its index followed too: a change of the new answer applies to it.
    QuerySnapshot after = changed;
    // This change reaches a document deep in the list and takes away the first, whose removal
    // shifts all the others by one. An index left over from before the last change would find the
    // wrong documents.
    after.docs[40].data.insert(QStringLiteral("DT"), -1);
    after.docs.removeAt(0);
    followed.apply(queryChange(changed, after)->toCbor());
    EXPECT_EQ(writeDocuments(followed.answer()).toHex(), writeDocuments(after).toHex());
}

} // namespace
