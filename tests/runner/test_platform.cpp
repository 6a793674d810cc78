#include "platform/platform.h"

#include <gtest/gtest.h>

using namespace qv::platform;

struct Utf16Case
{
    std::u16string input;
    std::string expected;
};

class Utf16ToUtf8 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8, ConvertsOrRefuses)
{
    EXPECT_EQ(utf16ToUtf8(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf16ToUtf8, ::testing::Values(
    Utf16Case{u"", ""},
    Utf16Case{u"abc", "abc"},
    Utf16Case{u"Opera\u00e7\u00e3o", "Opera\xc3\xa7\xc3\xa3o"},
    Utf16Case{u"\U0001F69C", "\xf0\x9f\x9a\x9c"},
    Utf16Case{std::u16string{u'a', char16_t(0xD800), u'b'}, ""},
    Utf16Case{std::u16string{char16_t(0xDC00)}, ""},
    Utf16Case{std::u16string{u'x', char16_t(0xD83D)}, ""}));

TEST(Platform, NullInputIsEmpty)
{
    EXPECT_EQ(utf16ToUtf8(nullptr, 3), "");
}

TEST(Platform, ArgumentsLeaveOutTheProgramName)
{
    char prog[] = "quorvane", a[] = "alpha", b[] = "A\xc3\xa7\xc3\xa3o 1";
    char *argv[] = {prog, a, b, nullptr};
    EXPECT_EQ(collectUtf8Arguments(3, argv), (std::vector<std::string>{"alpha", "A\xc3\xa7\xc3\xa3o 1"}));
    EXPECT_TRUE(collectUtf8Arguments(1, argv).empty());
}

TEST(Platform, DarkTitleBarOnlyForZero)
{
    EXPECT_TRUE(darkTitleBarFor(0u));
    EXPECT_FALSE(darkTitleBarFor(1u));
    EXPECT_FALSE(darkTitleBarFor(std::nullopt));
}

TEST(Platform, WindowRectScalesWithDpiTruncating)
{
    EXPECT_EQ(scaleForDpi({10, 10, 1280, 720}, 96), (WindowRect{10, 10, 1280, 720}));
    EXPECT_EQ(scaleForDpi({10, 10, 1280, 720}, 144), (WindowRect{15, 15, 1920, 1080}));
    EXPECT_EQ(scaleForDpi({10, 10, 1280, 720}, 120), (WindowRect{12, 12, 1600, 900}));
    EXPECT_EQ(scaleForDpi({10, 10, 1280, 720}, 0), (WindowRect{10, 10, 1280, 720}));
}
