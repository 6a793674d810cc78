// The JSON reader hands out a short text read before on the same thread as a shared copy, whatever
// its characters. Whether a text is read for the first time or found again, as a member name or a
// value, it reads as its bytes say; a text never comes out as another one that was kept before it,
// and a strict read still refuses bytes a lenient one read before.

#include <qv/json.h>

#include <gtest/gtest.h>

#include <QSet>

namespace {

using qv::RecordMap;
using qv::Value;

struct TextCase
{
    const char *name;
    QByteArray bytes; // as they stand between the quotes
    QString text;
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

class JsonSharedTexts : public ::testing::TestWithParam<TextCase>
{
};

// A value and a member name of the case's bytes, each twice in a document and again in a second
// document, so that the first reading and the ones that find the kept text are all checked.
TEST_P(JsonSharedTexts, ReadFirstAndAgainAsTheirBytesSay)
{
    const TextCase &c = GetParam();
    const QByteArray document = "{\"a\":\"" + c.bytes + "\",\"" + c.bytes + "\":\"" + c.bytes + "\",\"b\":[\"" + c.bytes + "\"]}";
    const Value expected(RecordMap{{"a", c.text}, {c.text, c.text}, {"b", Value(qv::ValueList{c.text})}});
    for (const qv::JsonOptions options : {qv::JsonOptions{}, qv::JsonOptions{.tagged = true, .lenient = true}}) {
        for (int round = 0; round < 2; ++round) {
            qv::JsonError error;
            const auto v = qv::fromJson(document, &error, options);
            ASSERT_TRUE(v.has_value()) << error.describe().toStdString();
            EXPECT_EQ(*v, expected) << "round " << round;
        }
    }
    for (const bool memberName : {false, true}) {
        EXPECT_EQ(qv::sharedText(c.bytes.constData(), c.bytes.size(), memberName), c.text);
        EXPECT_EQ(qv::sharedText(c.bytes.constData(), c.bytes.size(), memberName), c.text);
    }
    EXPECT_EQ(qv::decodeUtf8(c.bytes.constData(), c.bytes.size()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonSharedTexts,
    ::testing::Values(TextCase{"empty", "", QString()},
                      TextCase{"ascii", "TS1052", QStringLiteral("TS1052")},
                      TextCase{"latin_letters", "Ara\xC3\xA7oiaba da Serra;SP", QStringLiteral("Araçoiaba da Serra;SP")},
                      TextCase{"accent_at_the_end", "Trator agr\xC3\xAD" "cola", QStringLiteral("Trator agrícola")},
                      TextCase{"three_byte_characters", "\xE2\x82\xAC\xE2\x82\xAC", QStringLiteral("€€")},
                      TextCase{"outside_the_basic_plane", "x\xF0\x9F\x98\x80y", QStringLiteral("x\U0001F600y")},
                      TextCase{"byte_order_mark_first", "\xEF\xBB\xBF" "Ana", QString(QChar(0xFEFF)) + QStringLiteral("Ana")},
                      TextCase{"eight_bytes", "abcdefgh", QStringLiteral("abcdefgh")},
                      TextCase{"nine_bytes", "abcdefghi", QStringLiteral("abcdefghi")},
                      TextCase{"longest_kept", "abcdefghijklmnopqrstuv\xC3\xA7", QStringLiteral("abcdefghijklmnopqrstuvç")},
                      TextCase{"twenty_four_bytes", "abcdefghijklmnopqrstuvwx", QStringLiteral("abcdefghijklmnopqrstuvwx")},
                      TextCase{"one_past_the_longest", "abcdefghijklmnopqrstuvw\xC3\xA7",
                               QStringLiteral("abcdefghijklmnopqrstuvwç")},
                      TextCase{"long", QByteArray(300, 'z') + "\xC3\xA9", QString(300, QLatin1Char('z')) + QStringLiteral("é")}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// Texts of the same length that differ in one byte only, in each place of each eight-byte word,
// and more texts than are kept, read twice: each comes out as itself every time.
TEST(JsonSharedTextsMany, NeverHandsOutAnotherText)
{
    QList<QByteArray> texts;
    const QByteArray base = "m\xC3\xB3" "dulo-0000000000-x";
    for (qsizetype at = 0; at < base.size(); ++at) {
        if (static_cast<unsigned char>(base[at]) >= 0x80)
            continue;
        QByteArray t = base;
        t[at] = t[at] == 'q' ? 'r' : 'q';
        texts << t;
    }
    for (int i = 0; i < 6000; ++i)
        texts << "TS" + QByteArray::number(i) + (i % 2 ? "\xC3\xA7" : "");
    for (int round = 0; round < 2; ++round) {
        for (const QByteArray &t : std::as_const(texts)) {
            const auto v = qv::fromJson("[\"" + t + "\",{\"" + t + "\":1}]");
            ASSERT_TRUE(v.has_value()) << t.toStdString();
            const QString expected = QString::fromUtf8(t);
            EXPECT_EQ(v->at(0).toString(), expected) << "round " << round;
            EXPECT_EQ(v->at(1).toMap().keyAt(0), expected) << "round " << round;
        }
    }
}

// Bytes that are no UTF-8 read leniently as U+FFFD in their place; read strictly afterwards they
// are still refused, at the same offset, rather than found among the texts kept.
TEST(JsonSharedTextsMany, StrictReadStillRefusesWhatALenientOneKept)
{
    const QByteArray document = "[\"ab\xC3(\",\"ab\xC3(\"]";
    const auto lenient = qv::fromJson(document, nullptr, qv::JsonOptions{.lenient = true});
    ASSERT_TRUE(lenient.has_value());
    EXPECT_EQ(lenient->at(0).toString(), QStringLiteral("ab\uFFFD("));
    EXPECT_EQ(lenient->at(1).toString(), QStringLiteral("ab\uFFFD("));
    qv::JsonError error;
    EXPECT_FALSE(qv::fromJson(document, &error).has_value());
    EXPECT_EQ(error.message, QStringLiteral("invalid UTF-8"));
    EXPECT_EQ(error.offset, 4);
}

} // namespace
