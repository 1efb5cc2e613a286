// Where a read stops and what it says, in the cases where the files' other
// readers are easy to disagree with: errors raised at the end of a record,
// values skipped as unknown members, exponents that overflow, enum keys
// that are not strings, and the quoting of found strings. Every case is the
// exact text with its position.

#include <gtest/gtest.h>

#include <string>

#include "test_records.h"

namespace tavik::json::testing {
namespace {

struct PositionCase {
  const char* name;
  std::string input;
  std::string error;  // the whole text, position included; empty: it reads
};

std::string tail_of(const PositionCase& test) { return test.name; }

// A Word with its three members and one unknown member "x" holding `value`.
std::string word_with_unknown(const std::string& value) {
  return R"({"text":"a","start_ms":1,"end_ms":2,"x":)" + value;
}

// A Chunk whose track is `value`.
std::string chunk_with_track(const std::string& value) {
  return R"({"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"a","track":)" + value + "}";
}

// A Word whose start_ms is the string `json_text` (JSON escapes allowed).
std::string word_with_start(const std::string& json_text) {
  return R"({"text":"a","start_ms":")" + json_text + R"(","end_ms":2})";
}

template <class T>
void expect_position(const PositionCase& test) {
  const auto result = read<T>(test.input);
  if (test.error.empty()) {
    EXPECT_TRUE(result) << test.input << ": " << result.error().to_string();
    return;
  }
  ASSERT_FALSE(result) << "read: " << test.input;
  EXPECT_EQ(result.error().to_string(), test.error) << "input: " << test.input;
}

class WordPositions : public ::testing::TestWithParam<PositionCase> {};
TEST_P(WordPositions, StopWhereTheOtherReadersStop) { expect_position<Word>(GetParam()); }

// A record that lacks a member, or an array form that is too short, is
// reported after its closing brace or bracket.
INSTANTIATE_TEST_SUITE_P(
    AtTheClose, WordPositions,
    ::testing::Values(
        PositionCase{"empty_object", "{}", "missing field `text` at line 1 column 2"},
        PositionCase{"spaced_object", "{ \n }", "missing field `text` at line 2 column 2"},
        PositionCase{"last_member", "{\"text\":\"a\",\n\"start_ms\":1}", "missing field `end_ms` at line 2 column 13"},
        PositionCase{"short_array", R"(["hi", 5])",
                     "invalid length 2, expected struct Word with 3 elements at line 1 column 9"},
        PositionCase{"empty_array", "[ ]", "invalid length 0, expected struct Word with 3 elements at line 1 column 3"},
        // Errors about a key stand after the key and the space after it.
        PositionCase{"duplicate", R"({"text":"a","text" :"b"})", "duplicate field `text` at line 1 column 19"}),
    [](const auto& info) { return tail_of(info.param); });

// An unknown member's value is checked for its syntax and depth only, and
// its syntax errors are those of skipping.
INSTANTIATE_TEST_SUITE_P(
    Skipped, WordPositions,
    ::testing::Values(
        PositionCase{"out_of_range", word_with_unknown("1e400}"), ""},
        PositionCase{"exponent_overflow", word_with_unknown("[-1e99999999999]}"), ""},
        PositionCase{"lone_trailing_surrogate", word_with_unknown(R"("\udc00"})"), ""},
        PositionCase{"lone_leading_surrogate", word_with_unknown(R"({"\ud800":"\ud800x"}})"), ""},
        PositionCase{"bad_escape", word_with_unknown(R"("\ud80x"})"), "invalid escape at line 1 column 47"},
        PositionCase{"array_trailing_comma", word_with_unknown("[1,]}"), "expected value at line 1 column 44"},
        PositionCase{"object_trailing_comma", word_with_unknown(R"({"a":1,}})"),
                     "key must be a string at line 1 column 48"},
        PositionCase{"object_cut_after_comma", word_with_unknown(R"({"a":1,)"),
                     "EOF while parsing an object at line 1 column 47"},
        PositionCase{"array_cut_after_comma", word_with_unknown("[1,"),
                     "EOF while parsing a value at line 1 column 43"},
        PositionCase{"cut_after_point", word_with_unknown("1."), "invalid number at line 1 column 42"},
        PositionCase{"cut_after_minus", word_with_unknown("-"), "invalid number at line 1 column 41"},
        PositionCase{"cut_after_exponent", word_with_unknown("1e+"), "invalid number at line 1 column 43"},
        PositionCase{"bad_fraction", word_with_unknown("1.x}"), "invalid number at line 1 column 43"},
        PositionCase{"leading_zero", word_with_unknown("01}"), "invalid number at line 1 column 42"},
        // A control character stops a skipped string before it, a read one
        // after it.
        PositionCase{"control_in_skipped", "{\"text\":\"a\",\n\"b\":\"abc\ndef\"}",
                     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 8"},
        PositionCase{"control_in_skipped_key", "{\"text\":\"a\",\"x\":{\"k\t\":1}}",
                     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19"},
        PositionCase{"control_in_read", "{\"text\":\"abc\ndef\"}",
                     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        // Depth still counts.
        PositionCase{"too_deep", word_with_unknown(std::string(127, '[') + std::string(127, ']') + "}"),
                     "recursion limit exceeded at line 1 column 167"}),
    [](const auto& info) { return tail_of(info.param); });

// A number read for a member fails at the exponent digit that takes the
// exponent past 32 bits, and at its end when only the value is too large.
INSTANTIATE_TEST_SUITE_P(
    Numbers, WordPositions,
    ::testing::Values(PositionCase{"exponent_digit", R"({"text":"a","start_ms":1e99999999999,"end_ms":2})",
                                   "number out of range at line 1 column 35"},
                      PositionCase{"exponent_leading_zeros",
                                   R"({"text":"a","start_ms":2.5E+000030000000000,"end_ms":2})",
                                   "number out of range at line 1 column 42"},
                      PositionCase{"value_too_large", R"({"text":"a","start_ms":1e400,"end_ms":2})",
                                   "number out of range at line 1 column 28"},
                      PositionCase{"zero_significand", R"({"text":"a","start_ms":0.0e99999999999,"end_ms":2})",
                                   "invalid type: floating point `0.0`, expected u32 at line 1 column 38"},
                      PositionCase{"negative_exponent", R"({"text":"a","start_ms":1e-99999999999,"end_ms":2})",
                                   "invalid type: floating point `0.0`, expected u32 at line 1 column 37"}),
    [](const auto& info) { return tail_of(info.param); });

// Found strings show what does not print, and combining marks, as \u{..};
// printable text stays as it is.
INSTANTIATE_TEST_SUITE_P(
    FoundStrings, WordPositions,
    ::testing::Values(
        PositionCase{"soft_hyphen", word_with_start("\\u00ad"),
                     "invalid type: string \"\\u{ad}\", expected u32 at line 1 column 31"},
        PositionCase{"no_break_space", word_with_start("a\\u00a0b"),
                     "invalid type: string \"a\\u{a0}b\", expected u32 at line 1 column 33"},
        PositionCase{"next_line", word_with_start("\\u0085"),
                     "invalid type: string \"\\u{85}\", expected u32 at line 1 column 31"},
        PositionCase{"combining_alone", word_with_start("\\u0301"),
                     "invalid type: string \"\\u{301}\", expected u32 at line 1 column 31"},
        PositionCase{"combining_after_letter", word_with_start("e\xCC\x81"),
                     "invalid type: string \"e\\u{301}\", expected u32 at line 1 column 28"},
        PositionCase{"zero_width_space", word_with_start("\\u200b"),
                     "invalid type: string \"\\u{200b}\", expected u32 at line 1 column 31"},
        PositionCase{"line_separator", word_with_start("\\u2028"),
                     "invalid type: string \"\\u{2028}\", expected u32 at line 1 column 31"},
        PositionCase{"byte_order_mark", word_with_start("\\ufeff"),
                     "invalid type: string \"\\u{feff}\", expected u32 at line 1 column 31"},
        PositionCase{"private_use", word_with_start("\\ue000"),
                     "invalid type: string \"\\u{e000}\", expected u32 at line 1 column 31"},
        PositionCase{"unassigned", word_with_start("\\u0378"),
                     "invalid type: string \"\\u{378}\", expected u32 at line 1 column 31"},
        PositionCase{"delete_and_escape", word_with_start("\\u007f\\u001b\\u0000"),
                     "invalid type: string \"\\u{7f}\\u{1b}\\0\", expected u32 at line 1 column 43"},
        PositionCase{"printable", word_with_start("caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xE0\xA4\x83"),
                     "invalid type: string \"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xE0\xA4\x83\", expected u32 "
                     "at line 1 column 43"}),
    [](const auto& info) { return tail_of(info.param); });

class ChunkPositions : public ::testing::TestWithParam<PositionCase> {};
TEST_P(ChunkPositions, StopWhereTheOtherReadersStop) { expect_position<Chunk>(GetParam()); }

// A unit enum in its one-member object form names the variant by the key:
// a key of another type is the wrong type for a variant name.
INSTANTIATE_TEST_SUITE_P(
    EnumKeys, ChunkPositions,
    ::testing::Values(PositionCase{"integer_key", chunk_with_track("{1:null}"),
                                   "invalid type: integer `1`, expected variant identifier at line 1 column 72"},
                      PositionCase{"boolean_key", chunk_with_track("{true:null}"),
                                   "invalid type: boolean `true`, expected variant identifier at line 1 column 75"},
                      PositionCase{"array_key", chunk_with_track("{[]:null}"),
                                   "invalid type: sequence, expected variant identifier at line 1 column 71"},
                      PositionCase{"no_key", chunk_with_track("{}"), "expected value at line 1 column 72"},
                      PositionCase{"nested_short_array", R"({"index":1,"started_at_unix_seconds":1,"words":[["a",1]]})",
                                   "invalid length 2, expected struct Word with 3 elements at line 1 column 55"},
                      PositionCase{"short_pair", R"({"index":1,"started_at_unix_seconds":1,"windows":[[5]]})",
                                   "invalid length 1, expected a tuple of size 2 at line 1 column 53"}),
    [](const auto& info) { return tail_of(info.param); });

class RulePositions : public ::testing::TestWithParam<PositionCase> {};
TEST_P(RulePositions, StopWhereTheOtherReadersStop) { expect_position<Rule>(GetParam()); }

// The tag of an internally tagged enum is a member like any other.
INSTANTIATE_TEST_SUITE_P(Tags, RulePositions,
                         ::testing::Values(PositionCase{"object_without_tag",
                                                        R"({"name":"r","conditions":[{"weight":1}]})",
                                                        "missing field `type` at line 1 column 38"},
                                           PositionCase{"empty_array", R"({"name":"r","conditions":[[]]})",
                                                        "missing field `type` at line 1 column 28"}),
                         [](const auto& info) { return tail_of(info.param); });

TEST(Reader, ExponentsThatOutgrow32BitsStopAtTheirDigit) {
  // The tenth digit takes 9,999,999,999 past 2,147,483,647.
  const auto big = parse("1e99999999999");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_string(), "number out of range at line 1 column 12");
  // 2,147,483,647 itself still fits; the value is what is out of range.
  const auto fits = parse("1e2147483647");
  ASSERT_FALSE(fits);
  EXPECT_EQ(fits.error().to_string(), "number out of range at line 1 column 12");
  EXPECT_EQ(parse("-0.00e99999999999"), Value(-0.0));
  EXPECT_EQ(parse("1e-99999999999"), Value(0.0));
}

}  // namespace
}  // namespace tavik::json::testing
