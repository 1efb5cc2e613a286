// The record rules: object and array forms, presence, duplicates, unknown
// members, numbers, enums and the exact error texts.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "test_records.h"

namespace tavik::json::testing {
namespace {

struct ErrorCase {
  std::string input;
  std::string error;  // the message; the position is checked elsewhere
};

// Returns void because the ASSERT macros need it; a failed ASSERT leaves this helper and not the
// calling test. Errors from text must also carry a position, which is checked for every case that
// passes through here.
template <class T>
void expect_error(const ErrorCase& test) {
  const auto result = read<T>(test.input);
  ASSERT_FALSE(result) << "read: " << test.input;
  EXPECT_EQ(result.error().message(), test.error) << "input: " << test.input;
  EXPECT_TRUE(result.error().has_position());
}

class WordErrors : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(WordErrors, AreWordedExactly) { expect_error<Word>(GetParam()); }
// Reading stops at the first error in text order, so a null start_ms is reported before its repeat
// is reached. Missing members are reported in table order instead. Integers must be written as
// integers: 3.0, 1e3 and -0 count as floating point. 4294967296 is one past the u32 range, while
// 18446744073709551616 is 2^64, too large for a 64-bit integer, and is therefore reported as a
// float. Values of unknown members are skipped but still checked for syntax, so "nul" fails.
INSTANTIATE_TEST_SUITE_P(
    Record, WordErrors,
    ::testing::Values(
        ErrorCase{R"({"text":"hi","start_ms":1,"end_ms":2,"text":"ho"})", "duplicate field `text`"},
        ErrorCase{R"({"text":"hi","start_ms":null,"start_ms":1,"end_ms":2})", "invalid type: null, expected u32"},
        ErrorCase{"{}", "missing field `text`"},
        ErrorCase{R"({"end_ms":1,"start_ms":2})", "missing field `text`"},
        ErrorCase{R"({"text":"a","end_ms":1})", "missing field `start_ms`"},
        ErrorCase{R"(["hi", 5])", "invalid length 2, expected struct Word with 3 elements"},
        ErrorCase{"[]", "invalid length 0, expected struct Word with 3 elements"},
        ErrorCase{R"(["hi", 5, 6, 7])", "trailing characters"},
        ErrorCase{R"(["hi", 5, 6,])", "trailing comma"},
        ErrorCase{R"(["hi", 5, 6)", "EOF while parsing a list"},
        ErrorCase{R"("hi")", "invalid type: string \"hi\", expected struct Word"},
        ErrorCase{"null", "invalid type: null, expected struct Word"},
        ErrorCase{"7", "invalid type: integer `7`, expected struct Word"},
        ErrorCase{R"({"text":5,"start_ms":1,"end_ms":2})", "invalid type: integer `5`, expected a string"},
        ErrorCase{R"({"text":"a","start_ms":4294967296,"end_ms":2})",
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{R"({"text":"a","start_ms":-1,"end_ms":2})", "invalid value: integer `-1`, expected u32"},
        ErrorCase{R"({"text":"a","start_ms":3.0,"end_ms":2})", "invalid type: floating point `3.0`, expected u32"},
        ErrorCase{R"({"text":"a","start_ms":-0,"end_ms":2})", "invalid type: floating point `-0.0`, expected u32"},
        ErrorCase{R"({"text":"a","start_ms":1e3,"end_ms":2})", "invalid type: floating point `1000.0`, expected u32"},
        ErrorCase{R"({"text":"a","start_ms":18446744073709551616,"end_ms":2})",
                  "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        ErrorCase{R"({"text":"a","start_ms":"3","end_ms":2})", "invalid type: string \"3\", expected u32"},
        ErrorCase{R"({"text":"a","start_ms":true,"end_ms":2})", "invalid type: boolean `true`, expected u32"},
        ErrorCase{R"({"text":"a","start_ms":[],"end_ms":2})", "invalid type: sequence, expected u32"},
        ErrorCase{R"({"text":"a","start_ms":{},"end_ms":2})", "invalid type: map, expected u32"},
        ErrorCase{R"({"text":"a\"b\\c\n","start_ms":{},"end_ms":2})", "invalid type: map, expected u32"},
        ErrorCase{R"({"text":["q\"\\\n\u0001"]})", "invalid type: sequence, expected a string"},
        ErrorCase{R"({"text":"a","start_ms":1,"end_ms":2,"color":{"x":[1,2,[3]]},"more":nul})", "expected ident"},
        ErrorCase{R"({"text":"a","start_ms":1,"end_ms":2,"color":[1,}]})", "expected value"},
        ErrorCase{R"({"text":"a","start_ms":1,"end_ms":2} {})", "trailing characters"}));

TEST(Record, FoundStringsEscapeQuotesBackslashesAndControls) {
  const auto result = read<Word>(R"({"text":"a","start_ms":"q\"\\\n\u0001","end_ms":2})");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "invalid type: string \"q\\\"\\\\\\n\\u{1}\", expected u32");
}

TEST(Record, ReadsBothFormsAndSkipsUnknownMembers) {
  const Word expected{"hi", 1, 2};
  // Members may come in an order other than the table's, and an unknown member is skipped with
  // everything nested in it.
  EXPECT_EQ(read<Word>(R"({"end_ms":2,"color":{"a":[1,{"b":null}]},"text":"hi","start_ms":1})"), expected);
  EXPECT_EQ(read<Word>(R"( [ "hi" , 1 , 2 ] )"), expected);
  EXPECT_EQ(read<Word>(R"({"t\u0065xt":"hi","start_ms":1,"end_ms":2})"), expected);
}

TEST(Record, DuplicateErrorStandsAtTheSecondKey) {
  const auto result = read<Word>("{\"text\":\"hi\",\n\"start_ms\":1,\"end_ms\":2,\"text\":\"ho\"}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "duplicate field `text` at line 2 column 30");
}

TEST(Record, ArrayFormDefaultsOnlyDefaultedMembers) {
  EXPECT_EQ(read<Count>(R"(["expected", 3, 4])"), (Count{Source::Expected, 3, 4}));
  // Source takes the one element and requested falls back to its default, but found has none. The
  // reported length 2 is the index of the first member that cannot be filled, not the number of
  // elements given, which is 1. Adding null for requested therefore yields the same message.
  auto short_form = read<Count>(R"(["expected"])");
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error().message(), "invalid length 2, expected struct Count with 3 elements");
  short_form = read<Count>(R"(["expected", null])");
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error().message(), "invalid length 2, expected struct Count with 3 elements");
  EXPECT_EQ(read<Count>(R"({"source":"typed","found":1})"), (Count{Source::Typed, std::nullopt, 1}));
  EXPECT_EQ(read<Count>(R"({"source":"typed","requested":null,"found":1})"), (Count{Source::Typed, std::nullopt, 1}));
}

TEST(Record, OptionalWithoutDefaultMustStandInTheArrayForm) {
  // An optional member without defaulted() may be absent from an object but not from an array.
  // Here b needs an explicit null, and leaving it off fails with length 1.
  const auto result = read<Strict>(R"(["a"])");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "invalid length 1, expected struct Strict with 2 elements");
  EXPECT_EQ(read<Strict>(R"(["a", null])"), (Strict{"a", std::nullopt}));
  EXPECT_EQ(read<Strict>(R"({"a":"x"})"), (Strict{"x", std::nullopt}));
}

TEST(Record, RejectingRecordsNameTheirKeys) {
  const auto result = read<Strict>(R"({"a":"x","c":1})");
  ASSERT_FALSE(result);
  // Two known names are joined with "or"; from three names on, the enum messages switch to "one
  // of".
  EXPECT_EQ(result.error().message(), "unknown field `c`, expected `a` or `b`");
}

class UnitEnumCases : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(UnitEnumCases, FailWithTheirText) {
  // The case's input becomes the value of "track", the last member, so text after the value runs
  // into the closing brace of the record.
  const std::string text = R"({"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"a","separation":null,"track":)" +
                           GetParam().input + "}";
  expect_error<Chunk>(ErrorCase{text, GetParam().error});
}
// A unit enum reads from its name or from an object with exactly one member whose value is null.
// An empty object, a second member, a bare null, a number and an array all fail. Names are matched
// with their case, so "Mic" is unknown.
INSTANTIATE_TEST_SUITE_P(
    Record, UnitEnumCases,
    ::testing::Values(ErrorCase{R"("Mic")", "unknown variant `Mic`, expected `mic` or `system`"},
                      ErrorCase{R"("")", "unknown variant ``, expected `mic` or `system`"},
                      ErrorCase{R"({"mic": 1})", "invalid type: integer `1`, expected unit"},
                      ErrorCase{R"({"mic": nul})", "expected ident"},
                      ErrorCase{R"({"mic": null, "system": null})", "expected value"},
                      ErrorCase{R"({"Mic": null})", "unknown variant `Mic`, expected `mic` or `system`"},
                      ErrorCase{R"({})", "expected value"},
                      ErrorCase{R"({1:null})", "invalid type: integer `1`, expected variant identifier"},
                      ErrorCase{R"({"mic" null})", "expected `:`"},
                      ErrorCase{"null", "expected value"}, ErrorCase{"1", "expected value"},
                      ErrorCase{"[\"mic\"]", "expected value"}));

TEST(Record, UnitEnumsReadNamesAndOneMemberObjects) {
  const std::string head = R"({"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"a","separation":null,"track":)";
  // The spaces around the key and the null check that the object form accepts whitespace between
  // its tokens.
  auto chunk = read<Chunk>(head + R"({"system" : null } })");
  ASSERT_TRUE(chunk) << chunk.error().to_string();
  EXPECT_EQ(chunk->track, Track::System);
  chunk = read<Chunk>(head + R"("system"})");
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->track, Track::System);
  const auto count = read<Count>(R"({"source":"x","found":1})");
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message(), "unknown variant `x`, expected one of `typed`, `voiceprints`, `expected`");
}

TEST(Record, FallbackEnumsReadEveryOtherTextAsTheFallback) {
  const std::string head = R"({"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"a","separation":null,"mode":)";
  // Names are matched by case even here, so "Always" is not Mode::Always and reads as the
  // fallback.
  auto chunk = read<Chunk>(head + R"("Always"})");
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->mode, Mode::Unknown);
  chunk = read<Chunk>(head + R"("always"})");
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->mode, Mode::Always);
  // The fallback catches unknown strings, not other types: null is still an error.
  chunk = read<Chunk>(head + "null}");
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().message(), "invalid type: null, expected a string");
}

TEST(Record, AbsentMembersTakeTheirDefaults) {
  // The start time is signed, so -5 is accepted, and the integer 2 converts to the float member
  // separation.
  const auto chunk = read<Chunk>(R"({"index":1,"started_at_unix_seconds":-5,"mic_wav_relative":"a","separation":2})");
  ASSERT_TRUE(chunk) << chunk.error().to_string();
  // Members not set below keep the struct's own initial values, which is what absent members must
  // read as.
  Chunk expected;
  expected.index = 1;
  expected.started_at_unix_seconds = -5;
  expected.mic_wav_relative = "a";
  expected.separation = 2.0f;
  EXPECT_EQ(*chunk, expected);
  // Checked by itself because the comparison above would pass whatever default the struct gave
  // this member.
  EXPECT_TRUE(chunk->single_local_speaker);
}

TEST(Record, MissingRequiredMembersReportTheFirstInTableOrder) {
  // Both index and mic_wav_relative are missing; index comes first in the table and is the one
  // reported.
  const auto result = read<Chunk>(R"({"separation":null,"started_at_unix_seconds":1})");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "missing field `index`");
  // An optional member needs no defaulted() to be absent from an object; separation reads as none.
  const auto optional_missing = read<Chunk>(R"({"index":1,"started_at_unix_seconds":1,"mic_wav_relative":""})");
  ASSERT_TRUE(optional_missing) << optional_missing.error().to_string();
  EXPECT_FALSE(optional_missing->separation.has_value());
}

TEST(Record, CatchAllRecordsKeepUnknownMembersAndRefuseTheArrayForm) {
  const auto chunk = read<Chunk>(
      R"({"zeta":{"b":1,"a":[1.5,-2]},"index":1,"Index":2,"started_at_unix_seconds":1,"mic_wav_relative":"a","alpha":1,"alpha":"again"})");
  ASSERT_TRUE(chunk) << chunk.error().to_string();
  // The three entries are zeta, Index and alpha. "Index" differs from the field "index" in case,
  // so it counts as unknown. The repeated alpha is no duplicate error: its last value replaces the
  // first.
  EXPECT_EQ(chunk->extra.size(), 3u);
  EXPECT_EQ(chunk->extra.at("alpha"), Value("again"));
  EXPECT_EQ(chunk->extra.at("Index"), Value(2));
  EXPECT_EQ(chunk->extra.at("zeta"), Value(Object{{"a", Value(Array{Value(1.5), Value(-2)})}, {"b", Value(1)}}));
  // Without array_form_too() a record with a catch-all refuses an array before looking at its
  // elements.
  const auto array = read<Chunk>(R"([1, 1, null, "a"])");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().message(), "invalid type: sequence, expected struct Chunk");
}

TEST(Record, NumbersConvertToTheMemberWidth) {
  const std::string head = R"({"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"a","separation":)";
  auto chunk = read<Chunk>(head + "1}");
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->separation, 1.0f);
  chunk = read<Chunk>(head + "0.1}");
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->separation, 0.1f);
  chunk = read<Chunk>(head + "1e39}");
  ASSERT_TRUE(chunk);
  // 1e39 is beyond the largest float, about 3.4e38. It becomes infinity and is not reported as an
  // error, unlike integers out of range.
  EXPECT_TRUE(std::isinf(*chunk->separation));
  chunk = read<Chunk>(head + "\"3\"}");
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().message(), "invalid type: string \"3\", expected f32");
  // 255 is the largest u8, and 256 below is the first value refused.
  auto prefs = read<Prefs>(R"({"tolerance":255})");
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->tolerance, 255);
  prefs = read<Prefs>(R"({"tolerance":256})");
  ASSERT_FALSE(prefs);
  EXPECT_EQ(prefs.error().message(), "invalid value: integer `256`, expected u8");
  // The number is 2^63, one past the largest i64. The missing mic_wav_relative is not reported,
  // because the bad value is met before the end of the object.
  const auto started = read<Chunk>(R"({"index":1,"started_at_unix_seconds":9223372036854775808})");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "invalid value: integer `9223372036854775808`, expected i64");
}

TEST(Record, ListsAndPairsFollowTheirRules) {
  const std::string head = R"({"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"a","separation":null,)";
  // Each tail completes the open object in head. A pair is an array of exactly two elements: too
  // few are reported by length, while a third one gives "trailing characters", as an overlong
  // record array does.
  const std::pair<std::string, std::string> cases[] = {
      {R"("sent_ids":null})", "invalid type: null, expected a sequence"},
      {R"("sent_ids":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"("windows":[[5]]})", "invalid length 1, expected a tuple of size 2"},
      {R"("windows":[[]]})", "invalid length 0, expected a tuple of size 2"},
      {R"("windows":[[5,9,12]]})", "trailing characters"},
      {R"("windows":[5]})", "invalid type: integer `5`, expected a tuple of size 2"},
      {R"("words":[["a",1]]})", "invalid length 2, expected struct Word with 3 elements"},
  };
  for (const auto& [tail, error] : cases) {
    const auto result = read<Chunk>(head + tail);
    ASSERT_FALSE(result) << tail;
    EXPECT_EQ(result.error().message(), error) << tail;
  }
  const auto chunk = read<Chunk>(head + R"("windows":[[5,9],[1,2]],"sent_ids":["x","x"]})");
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->windows, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 9}, {1, 2}}));
  // Lists keep repeated elements and their order.
  EXPECT_EQ(chunk->sent_ids, (std::vector<std::string>{"x", "x"}));
}

TEST(Record, DefaultsComeFromTheStructOrTheAbsentHook) {
  const auto prefs = read<Prefs>("{}");
  ASSERT_TRUE(prefs);
  // The 5 and the 65 come from the struct, since the table sets no values for these two members.
  // The "fresh" id comes from the on_absent hook.
  EXPECT_EQ(prefs->schema_version, 5u);
  EXPECT_EQ(prefs->tolerance, 65);
  EXPECT_EQ(prefs->id, "fresh");
  EXPECT_FALSE(prefs->name.has_value());
  const auto given = read<Prefs>(R"({"id":"","zoom":1.5})");
  ASSERT_TRUE(given);
  // An empty string is a present value, so the hook does not run and the id stays empty.
  EXPECT_EQ(given->id, "");
  // Being read_only() does not stop zoom from being read, and as a named field it does not fall
  // into extra.
  EXPECT_EQ(given->zoom, 1.5f);
  EXPECT_TRUE(given->extra.empty());
}

TEST(Record, NestedContainersCountAgainstTheDepthLimit) {
  // The record's own object is the first level.
  const auto value_at = [](int depth) {
    return std::string(R"({"zeta":)") + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  // 126 arrays and the object make 127 levels, the deepest accepted; one more array is refused.
  // Prefs keeps the unknown member and Word skips it, so both paths must count depth the same way.
  EXPECT_TRUE(read<Prefs>(value_at(126)));
  EXPECT_TRUE(read<Word>(R"({"text":"a","start_ms":1,"end_ms":2,"skip":)" + std::string(126, '[') +
                         std::string(126, ']') + "}"));
  const auto keep = read<Prefs>(value_at(127));
  ASSERT_FALSE(keep);
  EXPECT_EQ(keep.error().message(), "recursion limit exceeded");
  const auto skip = read<Word>(R"({"text":"a","start_ms":1,"end_ms":2,"skip":)" + std::string(127, '[') +
                               std::string(127, ']') + "}");
  ASSERT_FALSE(skip);
  EXPECT_EQ(skip.error().message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace tavik::json::testing
