/*
 * Checks the text, number and regex helpers on tables of inputs chosen at the edges of their
 * rules. The helpers have to agree with each other: the whitespace set tested by code point is
 * also the one that strip() and the regex \s must use, and the punctuation class for regexes must
 * leave out the same symbols as the code point test. Strings are UTF-8, so several cases check
 * that counting, cutting and matching go by code points and what happens to malformed bytes.
 * Numbers must read and print the same under any locale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "clipwell/foundation/json_text.h"
#include "clipwell/foundation/numbers.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/text.h"
#include "test_support.h"

namespace clipwell {
namespace {

// The two functions differ on values that stand for nothing: zero, false, null and an empty array
// keep their text in json_text but become "" in json_field_text. The value 18446744073709551615 is
// the largest unsigned 64-bit integer and would be spoiled by a detour through a signed integer or
// a double.
TEST(JsonText, OneRuleForEveryValueAndEmptyFieldsReadAsNothing) {
    struct Case {
        const char* json;
        const char* text;
        const char* field_text;
    };
    for (const Case& c :
         std::vector<Case>{{R"("标题")", "标题", "标题"},
                           {R"("")", "", ""},
                           {"42", "42", "42"},
                           {"-7", "-7", "-7"},
                           {"18446744073709551615", "18446744073709551615", "18446744073709551615"},
                           {"95.0", "95.0", "95.0"},
                           {"95.4", "95.4", "95.4"},
                           {"0", "0", ""},
                           {"0.0", "0.0", ""},
                           {"true", "true", "true"},
                           {"false", "false", ""},
                           {"null", "null", ""},
                           {"[]", "[]", ""},
                           {R"([1, "乙"])", R"([1,"乙"])", R"([1,"乙"])"},
                           {R"({"a": null})", R"({"a":null})", R"({"a":null})"}}) {
        SCOPED_TRACE(c.json);
        const Json value = Json::parse(c.json);
        EXPECT_EQ(json_text(value), c.text);
        EXPECT_EQ(json_field_text(&value), c.field_text);
    }
    // The field version takes a pointer so that a missing key can be passed as null, which reads
    // like an empty field.
    EXPECT_EQ(json_field_text(nullptr), "");
    EXPECT_EQ(json_text(Json(std::string("a\xff"))), "a\xff") << "a text is never re-encoded";
    // Inside an array the text has to be serialised, and there the bad byte becomes U+FFFD, the
    // three bytes EF BF BD.
    EXPECT_EQ(json_text(Json::array({std::string("a\xff")})), "[\"a\xef\xbf\xbd\"]");
}

// The lists sit on the borders of the set: 0x1C is in and 0x1B is out, U+200A is in and the
// zero-width space U+200B is out.
TEST(Text, WhitespaceSetIsExact) {
    for (char32_t c : {0x09, 0x0A, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                       0x202F, 0x205F, 0x3000}) {
        SCOPED_TRACE(::testing::Message() << std::hex << static_cast<unsigned>(c));
        EXPECT_TRUE(is_whitespace(c));
    }
    for (char32_t c : {0x08, 0x0E, 0x1B, 0x200B, 0x180E, 0xFEFF, 0x2060, 0x61, 0x4E2D}) {
        SCOPED_TRACE(::testing::Message() << std::hex << static_cast<unsigned>(c));
        EXPECT_FALSE(is_whitespace(c));
    }
}

// The first seven characters give one sample per Unicode category: connector, dash, open, close,
// initial quote, final quote and other.
TEST(Text, PunctuationIsTheSevenPCategories) {
    for (char32_t c : {U'_', U'-', U'(', U')', U'«', U'»', U'!', U'。', U'，', U'…', U'“', U'”', U'、', U'【',
                       U'】', U'‿'}) {
        SCOPED_TRACE(::testing::Message() << std::hex << static_cast<unsigned>(c));
        EXPECT_TRUE(is_punctuation(c));
    }
    // Symbols (Sm, Sc, Sk, So) and letters are not punctuation.
    for (char32_t c : {U'～', U'+', U'$', U'^', U'©', U'a', U'中', U' '}) {
        SCOPED_TRACE(::testing::Message() << std::hex << static_cast<unsigned>(c));
        EXPECT_FALSE(is_punctuation(c));
    }
}

// "a中😀" takes 1 + 3 + 4 = 8 bytes but counts as 3, and a prefix of 3 from the Chinese text is 9
// bytes long. A prefix longer than the text returns all of it.
TEST(Text, CodePointsAndUtf8) {
    EXPECT_EQ(code_point_count("a中😀"), 3u);
    EXPECT_EQ(to_u32("a中😀"), U"a中😀");
    EXPECT_EQ(to_utf8(U"a中😀"), "a中😀");
    EXPECT_EQ(code_point_prefix("视频笔记abc", 3), "视频笔");
    EXPECT_EQ(code_point_prefix("ab", 5), "ab");
    // In order: an overlong encoding, a sequence cut short, a surrogate, a value above U+10FFFF
    // and a lone continuation byte.
    for (const std::string bad : {"\xC0\xAF", "\xE4\xB8", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\x80"}) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        EXPECT_FALSE(is_valid_utf8(bad));
        EXPECT_THROW(to_u32(bad), std::invalid_argument);
    }
    // Malformed bytes become U+FFFD one by one; what is valid around them stays.
    EXPECT_EQ(valid_utf8("a\xE4\xB8"
                         "b中\x80"),
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b中\xEF\xBF\xBD");
    EXPECT_EQ(valid_utf8("视频"), "视频");
}

TEST(Text, StripBlankNfcLower) {
    // The ends are stripped by the whitespace set tested above, so U+0085 and the control
    // character 0x1C go as well.
    EXPECT_EQ(strip("\u3000 标题\u0085\x1c"), "标题");
    EXPECT_TRUE(is_blank(" \t\u3000"));
    EXPECT_FALSE(is_blank("\u200b"));
    EXPECT_EQ(nfc("e\u0301"), "\u00e9");
    EXPECT_EQ(nfc("\uFF21"), "\uFF21");  // NFC does not fold compatibility forms
    EXPECT_EQ(to_lower("WinError 32 ÄB 数据库"), "winerror 32 äb 数据库");
    // A malformed byte passes through unchanged and does not stop the letters after it from being
    // lowered.
    EXPECT_EQ(to_lower("A\xFFZ"), "a\xFFz");
}

// Ties go to the even neighbour: 12.5 becomes 12 but 37.5 becomes 38, and -1.5 becomes -2. These
// halves are exact in binary, so they are true ties, while 2.5001 simply rounds to the nearest.
TEST(Numbers, RoundHalfEven) {
    const std::vector<std::pair<double, std::int64_t>> cases = {{0.5, 0},   {1.5, 2},    {2.5, 2},
                                                                {12.5, 12}, {37.5, 38},  {-0.5, 0},
                                                                {-1.5, -2}, {2.4999, 2}, {2.5001, 3}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(round_half_even(value), expected);
    }
}

TEST(Numbers, ShortestFloatText) {
    const std::vector<std::pair<double, std::string>> cases = {
        {95.0, "95.0"},         {95.4, "95.4"},
        {0.1, "0.1"},           {0.0, "0.0"},
        {-2.5, "-2.5"},         {1e16, "1e+16"},
        {100000.0, "100000.0"}, {1e-5, "1e-05"},
        {0.0001, "0.0001"},     {0.1 + 0.2, "0.30000000000000004"}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(format_float(value), expected);
    }
}

// The whole text has to be a number, so blanks, trailing letters and a comma give no value. An
// empty optional means "not a number of this kind": "5." is no integer, yet it is the decimal 5.0.
// Too large a decimal is not a failure but gives infinity, and too small a one gives zero.
TEST(Numbers, ReadWholeTextsOnly) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::int64_t> whole;
        std::optional<double> decimal;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The two 400-zero cases go out of range through their digits: "1" with 400 zeros has no
    // exponent at all, and the small one is 1e-401 times 1e-10, far below the smallest double.
    const std::vector<Case> cases = {
        {"plain", "42", 42, 42.0},
        {"signs", "-7", -7, -7.0},
        {"plus", "+3", 3, 3.0},
        {"plus then minus", "+-3", {}, {}},
        {"sign alone", "+", {}, {}},
        {"point", "1.5", {}, 1.5},
        {"leading point", ".5", {}, 0.5},
        {"trailing point", "5.", {}, 5.0},
        {"exponent", "-2.5e3", {}, -2500.0},
        {"comma mark", "1,5", {}, {}},
        {"blank around", " 1", {}, {}},
        {"trailing text", "12abc", {}, {}},
        {"empty", "", {}, {}},
        {"hexadecimal", "0x10", {}, {}},
        {"words strtod takes", "inf", {}, {}},
        {"not a number", "nan", {}, {}},
        {"int64 limits", "-9223372036854775808", std::numeric_limits<std::int64_t>::min(),
         -9223372036854775808.0},
        {"beyond int64", "99999999999999999999", {}, 1e20},
        {"beyond double", "1e400", {}, inf},
        {"beyond double, negative", "-1e400", {}, -inf},
        {"below double", "1e-400", {}, 0.0},
        {"long exponent", "1e99999999999999999999", {}, inf},
        {"large by its digits", "1" + std::string(400, '0'), {}, inf},
        {"small by its zeros", "0." + std::string(400, '0') + "1e-10", {}, 0.0},
        {"full-width digits", "\uFF11", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_int64(c.text), c.whole);
        EXPECT_EQ(parse_double(c.text), c.decimal);
    }
    // Digits are read in the given base: 17 in base 8 is 8 + 7 = 15, and 1f in base 16 is 16 + 15
    // = 31.
    EXPECT_EQ(parse_int64("17", 8), 15);
    EXPECT_EQ(parse_int64("1f", 16), 31);
}

// C functions such as strtod and printf follow the locale's decimal mark. Under a comma locale
// they would stop at the point in "0.25" and print "61,5", which would corrupt stored data.
TEST(Numbers, TextsAreTheSameUnderACommaLocale) {
    clipwell::testing::ScopedLocale locale(clipwell::testing::COMMA_LOCALE);
    if (!locale.active()) GTEST_SKIP() << "locale " << clipwell::testing::COMMA_LOCALE << " is not installed";
    EXPECT_EQ(parse_double("0.25"), 0.25);
    EXPECT_EQ(parse_double("0,25"), std::nullopt);
    EXPECT_EQ(format_float(61.5), "61.5");
    // 1.25 is exact in binary and so a true tie, which goes to the even digit 2.
    EXPECT_EQ(format_fixed(1.25, 1), "1.2");
    EXPECT_EQ(format_float(1e-5), "1e-05");
}

TEST(Text, AnyDecimalDigitReadsAsItsAsciiDigit) {
    // The mathematical digits are five runs of ten starting at U+1D7CE. The four used here lie 10,
    // 19, 0 and 49 places after it, and the remainders by ten give 0, 9, 0, 9.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"００:０１.５９", "00:01.59"},  // full-width
        {"٠١٢٣٤٥٦٧٨٩", "0123456789"},    // Arabic-Indic
        {"\U0001D7D8\U0001D7E1\U0001D7CE\U0001D7FF",
         "0909"},  // mathematical digits, several runs back to back
        {"a１b中", "a1b中"},
        {"①Ⅻ½", "①Ⅻ½"},  // numbers that are not decimal digits stay
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(to_ascii_digits(text), expected);
    }
    EXPECT_THROW(to_ascii_digits("\xFF"), std::invalid_argument);
}

TEST(Regex, WhitespaceClassMatchesTheProgramsSet) {
    const Regex spaces(R"(\s+)");
    // The three whitespace characters in a row form one match and become a single "_", while
    // U+200B is not in the set and stays.
    EXPECT_EQ(spaces.replace("a\x1c\u0085\u3000b\u200bc", "_"), "a_b\u200bc");
    // The same set has to apply inside brackets, where \s stands next to other members of the
    // class.
    const Regex in_class(R"([\s,]+)");
    EXPECT_EQ(in_class.replace("a,\x1f b", "|"), "a|b");
    const Regex not_space(R"(\S+)");
    EXPECT_EQ(not_space.find_all("中文\u0085 ab").size(), 2u);
    // \S inside brackets is refused when the pattern is built, so such a pattern fails at once
    // instead of matching by a different set.
    EXPECT_THROW(Regex(R"([\S])"), std::logic_error);
    EXPECT_THROW(Regex(R"(\d+[)"), std::invalid_argument);
}

TEST(Regex, UnicodeAwareMatching) {
    const Regex word(R"((?<name>\w+)@(\d+))");
    const auto match = word.search("发送给 用户@42 了");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->named("name"), std::optional<std::string>("用户"));
    EXPECT_EQ(match->group(2), std::optional<std::string>("42"));
    // Positions are byte offsets into the UTF-8 text: three characters of 3 bytes and a space put
    // the match at 10.
    EXPECT_EQ(match->start(), std::string("发送给 ").size());
    EXPECT_TRUE(Regex("abc", Regex::IGNORE_CASE).full_match("ABC"));
    EXPECT_FALSE(Regex("abc").full_match("abcd"));
    const Regex punct("[" + std::string(PUNCTUATION_CLASS_BODY) + "]");
    // The full-width tilde survives because it is a symbol, in line with is_punctuation() above.
    EXPECT_EQ(punct.replace("你好，世界！～…", ""), "你好世界～");
}

TEST(Regex, EmptyMatchesAdvanceByCodePoint) {
    const Regex maybe("x*");
    // Empty matches occur before 中, after the matched x and at the end, which with the x itself
    // makes four dashes. After an empty match the search must skip a whole code point, since a
    // step of one byte would land inside a 3-byte character.
    EXPECT_EQ(maybe.replace("中x文", "-"), "-中--文-");
    // Two separators in a row keep the empty piece between them, so the positions of the fields
    // are preserved.
    EXPECT_EQ(Regex(",").split("a,,b"), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace clipwell
