// Numbers of the JSON reader at the edges of a double.

#include <qv/json.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A failing case leaves value at 0, and nothing reads it: the test returns before the comparison
// when ok is false.
struct NumberCase
{
    const char *name;
    const char *text;
    bool ok;
    double value; // when ok
};

class JsonNumbers : public ::testing::TestWithParam<NumberCase>
{
};

// A number too large for a double is an error, never a silent zero; one too small reads as zero.
TEST_P(JsonNumbers, ReadAsTheyAreOrFail)
{
    qv::JsonError error;
    const auto v = qv::fromJson(QByteArray(GetParam().text), &error);
    if (!GetParam().ok) {
        ASSERT_FALSE(v.has_value()) << v->toDouble();
        // The message is checked too, so a text refused for its syntax does not pass as an
        // overflow.
        EXPECT_EQ(error.message, QStringLiteral("number out of range"));
        return;
    }
    ASSERT_TRUE(v.has_value()) << error.message.toStdString();
    ASSERT_TRUE(v->isNumber());
    // This comparison allows a few units in the last place and takes -0.0 and 0.0 as equal, so
    // "-1e-400" passes whichever sign its zero has.
    EXPECT_DOUBLE_EQ(v->toDouble(), GetParam().value);
}

// The exponent alone does not decide a case: 0.5e310 is 5e309, past the largest double of about
// 1.8e308, and 123456e-400 is still only about 1.2e-395, far below the smallest subnormal. The
// long integer overflows by its digits, with no exponent. Names become part of the test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonNumbers,
    ::testing::Values(NumberCase{"overflow", "1e999", false, 0},
                      NumberCase{"negative_overflow", "-1e999", false, 0},
                      NumberCase{"overflow_in_a_list", "[1, 2e400]", false, 0},
                      NumberCase{"long_integer_overflow", "1000000000000000000000000000000000000000000000000000000000000"
                                                          "000000000000000000000000000000000000000000000000000000000000"
                                                          "000000000000000000000000000000000000000000000000000000000000"
                                                          "000000000000000000000000000000000000000000000000000000000000"
                                                          "000000000000000000000000000000000000000000000000000000000000"
                                                          "0000000000",
                                 false, 0},
                      NumberCase{"fraction_overflow", "0.5e310", false, 0},
                      NumberCase{"largest", "1.7976931348623157e308", true, 1.7976931348623157e308},
                      NumberCase{"underflow", "1e-400", true, 0.0},
                      NumberCase{"negative_underflow", "-1e-400", true, 0.0},
                      NumberCase{"small_fraction_underflow", "0.0001e-400", true, 0.0},
                      NumberCase{"large_mantissa_underflow", "123456e-400", true, 0.0},
                      NumberCase{"smallest_subnormal", "5e-324", true, 5e-324},
                      NumberCase{"big_integer_as_double", "123456789012345678901234567890", true, 1.2345678901234568e29}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
