// What the JSON reader refuses: invalid UTF-8, escaped lone surrogates and member names given twice
// are errors naming their offset; read leniently (documents already stored) they come out as the
// reader always gave them, so no stored document becomes unreadable.

#include <qv/json.h>

#include <gtest/gtest.h>

namespace {

struct StrictCase
{
    const char *name;
    QByteArray text;
    const char *error;  // the strict reader's message
    qsizetype offset;   // and where it points
    QString lenientText; // the lenient reading: the text of member "a" (or the text itself)
};

class JsonStrictness : public ::testing::TestWithParam<StrictCase>
{
};

QString textOf(const qv::Value &v)
{
    return v.isMap() ? v["a"].toString() : v.toString();
}

TEST_P(JsonStrictness, StrictReaderRefusesAtTheOffset)
{
    qv::JsonError error;
    const auto v = qv::fromJson(GetParam().text, &error);
    ASSERT_FALSE(v.has_value()) << v->displayText().toStdString();
    EXPECT_EQ(error.message, QString::fromLatin1(GetParam().error));
    EXPECT_EQ(error.offset, GetParam().offset);
    EXPECT_TRUE(error.describe().contains(QStringLiteral("at byte %1").arg(GetParam().offset)))
        << error.describe().toStdString();
}

TEST_P(JsonStrictness, LenientReaderReadsAsBefore)
{
    qv::JsonError error;
    const auto v = qv::fromJson(GetParam().text, &error, {.lenient = true});
    ASSERT_TRUE(v.has_value()) << error.message.toStdString();
    EXPECT_EQ(textOf(*v), GetParam().lenientText);
}

const QString kReplacement(QChar(0xFFFD));

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStrictness,
    ::testing::Values(
        StrictCase{"stray_continuation_byte", "\"a\x80z\"", "invalid UTF-8", 2, QStringLiteral("a") + kReplacement + "z"},
        StrictCase{"overlong_slash", "\"\xC0\xAF\"", "invalid UTF-8", 1, kReplacement + kReplacement},
        StrictCase{"encoded_surrogate", "{\"a\":\"x\xED\xA0\x80\"}", "invalid UTF-8", 7,
                   QStringLiteral("x") + kReplacement + kReplacement + kReplacement},
        StrictCase{"past_last_code_point", "\"\xF4\x90\x80\x80\"", "invalid UTF-8", 1,
                   kReplacement + kReplacement + kReplacement + kReplacement},
        StrictCase{"cut_at_the_quote", "\"\xE2\x82\"", "invalid UTF-8", 1, kReplacement + kReplacement},
        StrictCase{"cut_by_an_escape", "\"ok\\n\xC3\\t\"", "invalid UTF-8", 5, QStringLiteral("ok\n") + kReplacement + "\t"},
        StrictCase{"invalid_member_name", "{\"\xFF\":1,\"a\":\"k\"}", "invalid UTF-8", 2, QStringLiteral("k")},
        StrictCase{"lone_high_surrogate", "\"\\ud800\"", "lone surrogate in escape", 1, QString(QChar(0xD800))},
        StrictCase{"high_surrogate_then_letter", "{\"a\":\"x\\uD83DA\"}", "lone surrogate in escape", 7,
                   QStringLiteral("x") + QChar(0xD83D) + "A"},
        StrictCase{"high_surrogate_then_escaped_letter", "\"\\ud83d\\u0041\"", "lone surrogate in escape", 1,
                   QString(QChar(0xD83D)) + "A"},
        StrictCase{"lone_low_surrogate", "\"a\\udc00\"", "lone surrogate in escape", 2, QStringLiteral("a") + QChar(0xDC00)},
        StrictCase{"pair_reversed", "\"\\ude00\\ud83d\"", "lone surrogate in escape", 1,
                   QString(QChar(0xDE00)) + QChar(0xD83D)},
        StrictCase{"duplicate_member", "{\"a\":\"first\",\"a\":\"second\"}", "duplicate member name", 13,
                   QStringLiteral("second")},
        StrictCase{"duplicate_spelled_with_escape", "{\"a\":\"1\",\"\\u0061\":\"2\"}", "duplicate member name", 9,
                   QStringLiteral("2")},
        StrictCase{"duplicate_in_a_nested_object", "{\"a\":\"k\",\"b\":{\"c\":1,\"c\":2}}", "duplicate member name", 20,
                   QStringLiteral("k")}),
    [](const auto &info) { return std::string(info.param.name); });

// Well-formed texts that lie near the refused ones read the same either way.
TEST(JsonStrictness, WellFormedTextsReadAlike)
{
    const std::pair<QByteArray, QString> cases[] = {
        {"\"\xC3\xA7\xC3\xA3o\"", QStringLiteral("ção")},
        {"\"\xF0\x9F\x98\x80\"", QStringLiteral("\U0001F600")},
        {"\"\\ud83d\\ude00\"", QStringLiteral("\U0001F600")},
        {"\"\xEF\xBF\xBF\"", QString(QChar(0xFFFF))},
        {"\"\xF4\x8F\xBF\xBF\"", QString::fromUcs4(U"\U0010FFFF")},
        {"\"a\\n\xC3\xA7\\\"\"", QStringLiteral("a\nç\"")},
    };
    for (const auto &[text, expected] : cases) {
        for (const bool lenient : {false, true}) {
            qv::JsonError error;
            const auto v = qv::fromJson(text, &error, {.lenient = lenient});
            ASSERT_TRUE(v.has_value()) << text.toStdString() << ": " << error.message.toStdString();
            EXPECT_EQ(v->toString(), expected) << text.toStdString();
        }
    }
    const auto map = qv::fromJson(R"({"a":1,"b":{"a":2},"A":3})");
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->size(), 3);
}

// Objects large enough for the record's index keep finding a name given twice.
TEST(JsonStrictness, DuplicateFoundInALargeObject)
{
    QByteArray text = "{";
    for (int i = 0; i < 40; ++i)
        text += "\"f" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    const qsizetype at = text.size();
    text += "\"f7\":0}";
    qv::JsonError error;
    EXPECT_FALSE(qv::fromJson(text, &error).has_value());
    EXPECT_EQ(error.message, QStringLiteral("duplicate member name"));
    EXPECT_EQ(error.offset, at);
    const auto lenient = qv::fromJson(text, nullptr, {.lenient = true});
    ASSERT_TRUE(lenient.has_value());
    EXPECT_EQ(lenient->size(), 40);
    EXPECT_EQ((*lenient)["f7"].toInt(), 0);
    EXPECT_EQ(lenient->toMap().keyAt(7), QStringLiteral("f7"));
}

} // namespace

namespace {

// The store's point form is read at once only when it is exactly that form.
TEST(JsonTaggedPoint, OnlyTheExactFormIsAPoint)
{
    const qv::JsonOptions tagged{.tagged = true};
    const auto spaced = qv::fromJson(R"({ "__geopoint__" : [ -23.5 , 46 ] })", nullptr, tagged);
    ASSERT_TRUE(spaced.has_value());
    ASSERT_TRUE(spaced->isGeoPoint());
    EXPECT_EQ(spaced->toGeoPoint(), (qv::GeoPoint{-23.5, 46.0}));
    for (const char *text : {R"({"__geopoint__":[1,2],"x":1})", R"({"__geopoint__":[1]})", R"({"__geopoint__":[1,2,3]})"}) {
        const auto v = qv::fromJson(text, nullptr, tagged);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_TRUE(v->isMap()) << text;
    }
    qv::JsonError error;
    EXPECT_FALSE(qv::fromJson(R"({"__geopoint__":[1,2})", &error, tagged).has_value());
    EXPECT_FALSE(qv::fromJson(R"({"__geopoint__":[1e999,2]})", &error, tagged).has_value());
    EXPECT_EQ(error.message, QStringLiteral("number out of range"));
}

} // namespace

namespace {

struct PointDepth
{
    int depth; // of the point's object
    bool tagged;
    bool lenient;
};

void PrintTo(const PointDepth &c, std::ostream *os)
{
    *os << "depth " << c.depth << (c.tagged ? ", tagged" : ", plain") << (c.lenient ? ", lenient" : ", strict");
}

class JsonTaggedPointDepth : public ::testing::TestWithParam<PointDepth>
{
};

QByteArray nestedIn(int depth, const QByteArray &inner)
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

// The point's object, its list and its numbers count towards the nesting as those of any object of
// that shape do: the point is refused exactly where {"x":[1,2]} is.
TEST_P(JsonTaggedPointDepth, CountsLikeAnObjectOfItsShape)
{
    const auto [depth, tagged, lenient] = GetParam();
    const qv::JsonOptions options{.tagged = tagged, .lenient = lenient};
    // Its numbers are two levels below the object.
    const bool fits = depth + 2 <= qv::kMaxJsonDepth;

    qv::JsonError plainError;
    const auto plain = qv::fromJson(nestedIn(depth, R"({"x":[1,2]})"), &plainError, options);
    ASSERT_EQ(plain.has_value(), fits) << plainError.describe().toStdString();

    qv::JsonError error;
    const auto point = qv::fromJson(nestedIn(depth, R"({"__geopoint__":[1,2]})"), &error, options);
    ASSERT_EQ(point.has_value(), fits);
    if (!fits) {
        EXPECT_EQ(error.message, QStringLiteral("nesting too deep"));
        EXPECT_EQ(plainError.message, QStringLiteral("nesting too deep"));
        // Both stop at the same place within the object.
        EXPECT_EQ(error.offset - depth - qsizetype(sizeof "{\"__geopoint__\":") + 1,
                  plainError.offset - depth - qsizetype(sizeof "{\"x\":") + 1);
        return;
    }
    const qv::Value *inner = &*point;
    for (int i = 0; i < depth; ++i)
        inner = &inner->at(0);
    if (tagged)
        EXPECT_EQ(inner->toGeoPoint(), (qv::GeoPoint{1.0, 2.0}));
    else
        EXPECT_TRUE(inner->isMap());
}

std::vector<PointDepth> pointDepths()
{
    std::vector<PointDepth> cases;
    // The numbers one level above the limit, at it, and one and two levels past it.
    for (const int depth : {qv::kMaxJsonDepth - 3, qv::kMaxJsonDepth - 2, qv::kMaxJsonDepth - 1, qv::kMaxJsonDepth}) {
        for (const bool tagged : {true, false}) {
            for (const bool lenient : {false, true})
                cases.push_back({depth, tagged, lenient});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimit, JsonTaggedPointDepth, ::testing::ValuesIn(pointDepths()),
                         [](const auto &info) {
                             return "depth_" + std::to_string(info.param.depth) + (info.param.tagged ? "_tagged" : "_plain")
                                    + (info.param.lenient ? "_lenient" : "_strict");
                         });

} // namespace
