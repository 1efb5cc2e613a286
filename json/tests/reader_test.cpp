// The syntax rules of the reader: every case is a text and the exact error
// (message and position) or the value it reads as.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tavik/json/json.h"

namespace tavik::json {
namespace {

// Checks the reader through two tables, one of texts that must fail and one of texts with the
// Value they give, and then through single tests for depth, size and skipping. The tables go
// through parse, which takes a whole text and refuses anything after the value. The single tests
// also drive a Reader directly, because skip_value checks a value without building it. Reading and
// skipping share the depth limit, and the last test compares their errors on the same texts.
struct SyntaxCase {
  std::string input;
  std::string error;
};

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, GiveTheExactTextAndPosition) {
  const auto result = parse(GetParam().input);
  ASSERT_FALSE(result) << "read: " << GetParam().input;
  EXPECT_EQ(result.error().to_string(), GetParam().error) << "input: " << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Reader, SyntaxErrors,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"  \n \r\n\t", "EOF while parsing a value at line 3 column 1"},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"/* c */ {}", "expected value at line 1 column 1"},
        SyntaxCase{"\f1", "expected value at line 1 column 1"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"True", "expected value at line 1 column 1"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-", "invalid number at line 1 column 1"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.e5", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e+x", "invalid number at line 1 column 4"},
        SyntaxCase{"+1", "expected value at line 1 column 1"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"-1e400", "number out of range at line 1 column 6"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12x4\"", "invalid escape at line 1 column 6"},
        SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{"\"\\", "EOF while parsing a string at line 1 column 2"},
        SyntaxCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\xC3\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xE2\x82", "EOF while parsing a string at line 1 column 3"},
        SyntaxCase{"\"\xE0\x80", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xF0", "EOF while parsing a string at line 1 column 2"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[,", "expected value at line 1 column 2"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"{\n  \"a\": [1,\n  2,,\n]}", "expected value at line 3 column 5"}));

struct ValueCase {
  std::string input;
  Value expected;
};

class Values : public ::testing::TestWithParam<ValueCase> {};

// The result must hold a value before it is dereferenced, so a failed read stops the case here and
// prints its error.
TEST_P(Values, ReadAsTheirKind) {
  const auto result = parse(GetParam().input);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, GetParam().expected) << "input: " << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Reader, Values,
    ::testing::Values(ValueCase{"0", Value(0u)}, ValueCase{"18446744073709551615", Value(UINT64_MAX)},
                      ValueCase{"18446744073709551616", Value(18446744073709551616.0)},
                      ValueCase{"-9223372036854775808", Value(INT64_MIN)},
                      ValueCase{"-9223372036854775809", Value(-9223372036854775809.0)},
                      ValueCase{"-1", Value(-1)}, ValueCase{"2e0", Value(2.0)}, ValueCase{"1.5", Value(1.5)},
                      ValueCase{"1e-400", Value(0.0)}, ValueCase{"5e-324", Value(5e-324)},
                      ValueCase{" true ", Value(true)}, ValueCase{"null", Value()},
                      ValueCase{"\"\\u00e9\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
                                Value("\xC3\xA9\xF0\x9F\x98\x80/\b\f\n\r\t\"\\")},
                      ValueCase{"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", Value("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")},
                      ValueCase{"\"\\u0000\"", Value(std::string(1, '\0'))},
                      ValueCase{"{\"b\":1,\"a\":2,\"b\":3}", Value(Object{{"a", Value(2)}, {"b", Value(3)}})},
                      ValueCase{"[[],{}]", Value(Array{Value(Array{}), Value(Object{})})}));

TEST(Reader, MinusZeroIsAFloat) {
  const auto value = parse("-0");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->type(), ValueType::Float);
  // An integer cannot hold the sign of zero, and -0.0 compares equal to 0.0, so the sign bit has
  // to be checked itself.
  EXPECT_TRUE(std::signbit(value->as_f64()));
}

// Gives balanced brackets, so nested(2) is [[]] and depth is the one thing that can make it fail.
// The depth must not be negative: the cast would turn it into a huge count.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

TEST(Reader, AllowsAtMost127OpenContainers) {
  EXPECT_TRUE(parse(nested(127)));
  const auto too_deep = parse(nested(128));
  ASSERT_FALSE(too_deep);
  // Each opening bracket is one byte, so column 128 is the 128th bracket: the limit is applied on
  // opening, before anything inside is read.
  EXPECT_EQ(too_deep.error().to_string(), "recursion limit exceeded at line 1 column 128");
}

TEST(Reader, SkipsWithTheSameDepthLimit) {
  std::string text = nested(127);
  Reader ok(text);
  EXPECT_TRUE(ok.skip_value());
  // The limit of 127 has to hold for skipping too; otherwise an unknown member could nest deeper
  // than a value that is read.
  text = nested(128);
  Reader deep(text);
  const auto status = deep.skip_value();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "recursion limit exceeded");
}

TEST(Reader, HostileNestingFailsWithoutRecursion) {
  // Nothing is closed here, so a reader that went through all the brackets would report the end of
  // input. The expected message shows that it stops at the limit first.
  const std::string text(10'000, '[');
  const auto value = parse(text);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message(), "recursion limit exceeded");
  // The same check for objects, where each level costs a key and a colon before the next brace,
  // this time through skip_value.
  const std::string objects = [] {
    std::string out;
    for (int i = 0; i < 10'000; ++i) out += "{\"a\":";
    return out;
  }();
  Reader reader(objects);
  EXPECT_EQ(reader.skip_value().error().message(), "recursion limit exceeded");
}

TEST(Reader, HugeStringReadsInPlaceOrFailsAtItsEnd) {
  // The text starts as 16,777,221 letters, more than a 24-bit count can hold. Replacing the first
  // one with a quote opens a string that never closes.
  std::string text((16u << 20) + 5, 'x');
  text.front() = '"';
  const auto truncated = parse(text);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().message(), "EOF while parsing a string");
  // The last letter becomes the closing quote, so the same text is now one complete string. A new
  // Reader is needed to start again from the first byte.
  text.back() = '"';
  Reader reader(text);
  EXPECT_TRUE(reader.skip_value());
  // The closing quote is the last byte, so nothing is left over after the skip.
  EXPECT_TRUE(reader.finish());
}

// Where skipping words its errors differently, error_positions_test.cpp
// has the cases.
TEST(Reader, SkippedValuesAreCheckedLikeReadOnes) {
  // These texts have errors that both ways word alike. A text such as [1,] would not fit here:
  // reading calls it a trailing comma, while skipping says that a value was expected.
  for (const std::string text : {"{\"a\":nul}", "[\"\\q\"]", "{\"a\" 1}", "[01]", "[1 2]", "{\"a\":1 2}"}) {
    // A Reader moves forward as it works, so each way needs its own, starting at the first byte.
    Reader read(text);
    Reader skip(text);
    const auto read_result = read.read_value();
    const auto skip_result = skip.skip_value();
    ASSERT_FALSE(read_result) << text;
    ASSERT_FALSE(skip_result) << text;
    EXPECT_EQ(read_result.error(), skip_result.error()) << text;
  }
}

}  // namespace
}  // namespace tavik::json
