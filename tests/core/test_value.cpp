/*
 * Pins down how a Value keeps, compares and converts what it holds, how RecordMap orders and finds
 * its members, and how both pass through number texts and JSON. The thread running through the
 * tests is that an integer and a double are different kinds: equality tells them apart, a double's
 * text keeps its ".0", and that text lets JSON give back the same kind. The map tests hold
 * insertion order fixed, since keys(), keyAt() and the written JSON all show it.
 */
#include <qv/json.h>
#include <qv/number_text.h>
#include <qv/value.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

// Equality is strict about kind, while looselyEquals() and compareValues() go by the number. A
// comparison of 0 therefore does not imply ==, as 3 and 3.0 show. A text never equals a number,
// even loosely.
TEST(Value, IntegersAndDoublesStayApart)
{
    EXPECT_TRUE(Value(3).isInt());
    EXPECT_TRUE(Value(3.0).isDouble());
    EXPECT_NE(Value(3), Value(3.0));
    EXPECT_TRUE(Value(3).looselyEquals(Value(3.0)));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_FALSE(Value("1").looselyEquals(Value(1)));
    EXPECT_EQ(qv::compareValues(Value(2), Value(2.5)), -1);
    EXPECT_EQ(qv::compareValues(Value(3), Value(3.0)), 0);
}

TEST(Value, TypedReadsFallBack)
{
    EXPECT_EQ(Value("x").toInt(7), 7);
    // The fraction is cut off, not rounded: 2.9 gives 2.
    EXPECT_EQ(Value(2.9).toInt(), 2);
    EXPECT_DOUBLE_EQ(Value(4).toDouble(), 4.0);
    // A typed read does not convert a number to text, so this is empty and not "5"; displayText()
    // is what gives a number's text.
    EXPECT_EQ(Value(5).toString(), QString());
    EXPECT_TRUE(Value()["missing"].isNull());
    EXPECT_TRUE(Value(ValueList{1, 2}).at(5).isNull());
}

TEST(Value, CopiesDoNotShareMutations)
{
    Value a(RecordMap{{"k", 1}});
    Value b = a;
    // asMap() gives write access to b's own map; if the copy still shared it, a would read 2 as
    // well.
    b.asMap().insert("k", 2);
    EXPECT_EQ(a["k"], Value(1));
    EXPECT_EQ(b["k"], Value(2));
}

TEST(RecordMap, KeepsInsertionOrderAndReplacesInPlace)
{
    RecordMap m;
    m.insert("zeta", 1);
    m.insert("alpha", 2);
    m.insert("mid", 3);
    // Inserting a name already present changes its value but leaves it in first place.
    m.insert("zeta", 9);
    EXPECT_EQ(m.keys(), (QStringList{"zeta", "alpha", "mid"}));
    EXPECT_EQ(m.value("zeta"), Value(9));
    m.remove("alpha");
    EXPECT_EQ(m.keys(), (QStringList{"zeta", "mid"}));
    // Removing "alpha" moves "mid" from 2 to 1, so an index kept across a removal no longer fits.
    EXPECT_EQ(m.indexOf("mid"), 1);
    EXPECT_EQ(m.value("mid"), Value(3));
}

TEST(RecordMap, LookupStaysFastOnLargeMaps)
{
    RecordMap m;
    // Each insert must also look for an existing name. Scanning the whole map each time would take
    // about 50000 * 50000 / 2, or 1.25 billion comparisons, which would show in the running time;
    // no time is asserted.
    for (int i = 0; i < 50000; ++i)
        m.insert(QStringLiteral("k%1").arg(i), i);
    for (int i = 0; i < 50000; i += 997)
        ASSERT_EQ(m.value(QStringLiteral("k%1").arg(i)).toInt(), i);
    EXPECT_EQ(m.keyAt(49999), QStringLiteral("k49999"));
}

struct NumberCase
{
    double value;
    const char *text;
};

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, MatchesTheConsoleTexts)
{
    EXPECT_EQ(qv::numberText(GetParam().value), QString::fromLatin1(GetParam().text));
}

// The cases lie on both sides of each change of form: 1e20 is written out in full and 1e21 with an
// exponent, 0.000001 in full and 1e-7 with an exponent.
INSTANTIATE_TEST_SUITE_P(Doubles, NumberText, ::testing::Values(
    NumberCase{1234.0, "1234.0"}, NumberCase{0.1, "0.1"}, NumberCase{-2.5, "-2.5"}, NumberCase{0.0, "0.0"},
    NumberCase{100.0, "100.0"}, NumberCase{1e20, "100000000000000000000.0"}, NumberCase{1e21, "1e+21"},
    NumberCase{1.5e21, "1.5e+21"}, NumberCase{0.000001, "0.000001"}, NumberCase{1e-7, "1e-7"},
    NumberCase{123.456, "123.456"}, NumberCase{0.30000000000000004, "0.30000000000000004"},
    NumberCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
    NumberCase{std::numeric_limits<double>::infinity(), "Infinity"},
    NumberCase{-std::numeric_limits<double>::infinity(), "-Infinity"}));

TEST(NumberTextInt, IntegersHaveNoPoint)
{
    EXPECT_EQ(qv::numberText(qint64(1234)), "1234");
    EXPECT_EQ(Value(1234).displayText(), "1234");
    EXPECT_EQ(Value(1234.0).displayText(), "1234.0");
    EXPECT_EQ(qv::fixedText(2.345, 2), "2.35");
}

TEST(Json, RoundTripKeepsKindsAndOrder)
{
    const QByteArray text = R"({"b":1,"a":1.0,"c":[1,2.5,"x",null,true],"d":{"z":-3,"y":1e300}})";
    const auto v = qv::fromJson(text);
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE((*v)["b"].isInt());
    EXPECT_TRUE((*v)["a"].isDouble());
    EXPECT_EQ(v->toMap().keys(), (QStringList{"b", "a", "c", "d"}));
    EXPECT_EQ((*v)["d"].toMap().keys(), (QStringList{"z", "y"}));
    const QByteArray again = qv::toJson(*v);
    // Only the spelling of 1e300 differs from the input, as the writer puts a plus sign in the
    // exponent; 1.0 keeps its point and so reads back as a double.
    EXPECT_EQ(again, QByteArray(R"({"b":1,"a":1.0,"c":[1,2.5,"x",null,true],"d":{"z":-3,"y":1e+300}})"));
    EXPECT_EQ(*qv::fromJson(again), *v);
}

TEST(Json, TextsAreEscapedAndDecoded)
{
    const Value s(QStringLiteral("aspas \" barra \\ nova\nlinha ção \u00e9 \U0001F600"));
    const auto back = qv::fromJson(qv::toJson(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // Two escapes make one character: (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00) + 0x10000 is
    // 0x1F600.
    EXPECT_EQ(qv::fromJson(R"("\u00e7\ud83d\ude00")")->toString(), QStringLiteral("ç\U0001F600"));
}

TEST(Json, TaggedFormCarriesPointsAndDeleteMarker)
{
    RecordMap m{{"pos", qv::GeoPoint{-23.5, -46.6}}, {"gone", Value::fieldDelete()}};
    const QByteArray text = qv::toJson(Value(m), {.tagged = true});
    const auto back = qv::fromJson(text, nullptr, {.tagged = true});
    ASSERT_TRUE(back);
    EXPECT_TRUE((*back)["pos"].isGeoPoint());
    EXPECT_DOUBLE_EQ((*back)["pos"].toGeoPoint().longitude, -46.6);
    EXPECT_TRUE((*back)["gone"].isFieldDelete());
    // Untagged readers see plain maps.
    EXPECT_TRUE((*qv::fromJson(text))["pos"].isMap());
}

TEST(Json, MalformedInputIsAnErrorNotACrash)
{
    // Some of these begin well and fail only later: "01" has a digit after a leading zero, "1."
    // has none after the point, and "[1] x" goes on after a complete value.
    for (const char *bad : {"", "{", "[1,", "{\"a\" 1}", "01", "\"open", "[1] x", "{\"a\":tru}", "-", "1.", "\"\\x\""}) {
        qv::JsonError err;
        EXPECT_FALSE(qv::fromJson(QByteArray(bad), &err).has_value()) << bad;
        EXPECT_FALSE(err.message.isEmpty()) << bad;
    }
    // JSON has no way to write NaN, so it becomes null and does not read back as a number.
    EXPECT_EQ(qv::toJson(Value(std::nan(""))), QByteArray("null"));
    // A number too large for 64 bits still reads, as a double.
    EXPECT_TRUE(qv::fromJson("123456789012345678901234")->isDouble());
}

TEST(RecordMap, LookupsHoldWhileGrowingAndShrinkingAcrossSizes)
{
    // Small and large maps are looked up differently; every size on the way up past the switch
    // and back down below it must agree.
    RecordMap m;
    for (int i = 0; i < 70; ++i) {
        m.insert(QStringLiteral("k%1").arg(i), i);
        // Every earlier name is looked up again after each insert, so the test need not know the
        // size at which the lookup changes.
        for (int j = 0; j <= i; ++j)
            ASSERT_EQ(m.indexOf(QStringLiteral("k%1").arg(j)), j) << "size " << m.size();
        // A name not yet inserted must be missed at every size too.
        ASSERT_FALSE(m.contains(QStringLiteral("k%1").arg(i + 1)));
    }
    for (int i = 0; i < 70; i += 2) {
        ASSERT_TRUE(m.remove(QStringLiteral("k%1").arg(i)));
        // Names above i are all still present; the odd ones below it are checked after the loop.
        for (int j = i + 1; j < 70; ++j)
            ASSERT_EQ(m.value(QStringLiteral("k%1").arg(j)).toInt(), j) << "size " << m.size();
    }
    ASSERT_EQ(m.size(), 35);
    for (int i = 1; i < 70; i += 2)
        ASSERT_EQ(m.value(QStringLiteral("k%1").arg(i)).toInt(), i);
    // Takes out k1 to k59, 30 of the 35 left, which brings the map down to five.
    for (int i = 1; i < 60; i += 2)
        m.remove(QStringLiteral("k%1").arg(i));
    EXPECT_EQ(m.keys(), (QStringList{"k61", "k63", "k65", "k67", "k69"}));
    EXPECT_EQ(m.take("k65"), Value(65));
    // take() removes as well as returns, so "k67" moves from 3 to 2.
    EXPECT_EQ(m.indexOf("k67"), 2);
    m.insert("k61", "novo");
    EXPECT_EQ(m.keyAt(0), "k61");
    EXPECT_EQ(m.value("k61"), Value("novo"));
}
