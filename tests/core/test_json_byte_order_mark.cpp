// U+FEFF is an ordinary character inside a text: wherever it stands in a text or a member name, raw
// or escaped, the reader keeps it, and what the writer makes of it reads back the same.

#include <qv/json.h>

#include <gtest/gtest.h>

namespace {

using qv::RecordMap;
using qv::Value;

const QString kFeff(QChar(0xFEFF));
// The UTF-8 form of kFeff, for building input bytes. It stays a separate constant because a hex
// escape takes every hex digit after it: written inline before "Ana", \xBF would swallow the A.
const QByteArray kRawFeff("\xEF\xBB\xBF");

struct FeffCase
{
    const char *name;
    QByteArray text;
    Value value;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FeffCase &c, std::ostream *os)
{
    *os << c.name;
}

struct Mode
{
    const char *name;
    qv::JsonOptions options;
};

// All four combinations of the two flags, since each case must give the same value whichever
// options read it.
const Mode kModes[] = {
    {"strict", {}},
    {"lenient", {.lenient = true}},
    {"tagged", {.tagged = true}},
    {"tagged_lenient", {.tagged = true, .lenient = true}},
};

class JsonByteOrderMark : public ::testing::TestWithParam<FeffCase>
{
};

TEST_P(JsonByteOrderMark, KeptByTheReaderAndThroughTheWriter)
{
    for (const Mode &mode : kModes) {
        qv::JsonError error;
        const auto v = qv::fromJson(GetParam().text, &error, mode.options);
        // Must be an ASSERT, because the next line dereferences v. A failure ends the test for
        // this case, leaving the remaining modes untried.
        ASSERT_TRUE(v.has_value()) << mode.name << ": " << error.describe().toStdString();
        EXPECT_EQ(*v, GetParam().value) << mode.name << ": " << v->displayText().toStdString();
        for (const bool indented : {false, true}) {
            qv::JsonOptions options = mode.options;
            options.indented = indented;
            // Writes the expected value rather than *v, so a reader fault above does not change
            // what the writer is given. The text is read back with the options that wrote it; four
            // modes by two layouts make eight round trips per case.
            const QByteArray written = qv::toJson(GetParam().value, options);
            const auto back = qv::fromJson(written, &error, options);
            ASSERT_TRUE(back.has_value()) << mode.name << " " << written.toStdString() << ": "
                                          << error.describe().toStdString();
            EXPECT_EQ(*back, GetParam().value) << mode.name << " " << written.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonByteOrderMark,
    ::testing::Values(
        FeffCase{"raw_at_the_start", "\"" + kRawFeff + "Ana\"", Value(kFeff + "Ana")},
        FeffCase{"raw_alone", "\"" + kRawFeff + "\"", Value(kFeff)},
        FeffCase{"raw_twice", "\"" + kRawFeff + kRawFeff + "x\"", Value(kFeff + kFeff + "x")},
        FeffCase{"raw_before_an_escape", "\"" + kRawFeff + "a\\tb\"", Value(kFeff + "a\tb")},
        FeffCase{"raw_after_a_newline_escape", "\"\\n" + kRawFeff + "\"", Value("\n" + kFeff)},
        FeffCase{"raw_after_a_unicode_escape", "\"\\u00e7" + kRawFeff + "a\"", Value(QStringLiteral("ç") + kFeff + "a")},
        FeffCase{"raw_after_a_pair_of_escapes", "\"\\ud83d\\ude00" + kRawFeff + "\"",
                 Value(QStringLiteral("\U0001F600") + kFeff)},
        FeffCase{"escaped", "\"\\ufeffAna\"", Value(kFeff + "Ana")},
        FeffCase{"escaped_upper_case", "\"\\uFEFF\"", Value(kFeff)},
        FeffCase{"in_a_member_value", "{\"name\":\"" + kRawFeff + "Ana\"}", Value(RecordMap{{"name", kFeff + "Ana"}})},
        FeffCase{"in_a_member_name", "{\"" + kRawFeff + "k\":1}", Value(RecordMap{{kFeff + "k", 1}})},
        FeffCase{"member_name_beside_the_plain_one", "{\"" + kRawFeff + "k\":1,\"k\":2}",
                 Value(RecordMap{{kFeff + "k", 1}, {"k", 2}})},
        FeffCase{"escaped_member_name_beside_the_plain_one", "{\"\\ufeffk\":1,\"k\":2}",
                 Value(RecordMap{{kFeff + "k", 1}, {"k", 2}})},
        FeffCase{"in_a_list", "[\"" + kRawFeff + "\",\"" + kRawFeff + "\\\\\"]",
                 Value(qv::ValueList{kFeff, kFeff + "\\"})}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
