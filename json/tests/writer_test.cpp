// The written forms: layout, member order and omit rules, escaping, floats
// at both widths, and round trips.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tavik/json/float_text.h"
#include "test_records.h"

namespace tavik::json::testing {
namespace {

// Sets three members and leaves the rest at their defaults, so the tests built on it also show
// which defaults are written and which are left out.
Chunk minimal_chunk() {
  Chunk chunk;
  chunk.index = 3;
  chunk.started_at_unix_seconds = -7;
  chunk.mic_wav_relative = "chunks/3_mic.wav";
  return chunk;
}

TEST(Writer, PrettyFormLaysOutEveryMemberOnItsOwnLine) {
  // The whole text is compared, so member order and the lack of a final newline count too. The
  // empty expected_speakers, sent_ids and count are missing from it, while the empty
  // ended_at_unix_seconds and separation stand as null.
  const auto text = write(minimal_chunk(), Style::Pretty);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"index\": 3,\n"
            "  \"started_at_unix_seconds\": -7,\n"
            "  \"ended_at_unix_seconds\": null,\n"
            "  \"mic_wav_relative\": \"chunks/3_mic.wav\",\n"
            "  \"system_wav_relative\": \"\",\n"
            "  \"mic_voice_processed\": false,\n"
            "  \"single_local_speaker\": true,\n"
            "  \"separation\": null,\n"
            "  \"track\": \"mic\",\n"
            "  \"mode\": \"disabled\",\n"
            "  \"windows\": [],\n"
            "  \"words\": []\n"
            "}");
}

TEST(Writer, CompactFormHasNoSpaces) {
  Chunk chunk = minimal_chunk();
  // A present zero must be written: the member is left out because the optional is empty, not
  // because its value is zero.
  chunk.expected_speakers = 0;
  chunk.sent_ids = {"a"};
  // JSON has no NaN, so the expected text shows null here, the same as for an empty optional.
  chunk.separation = std::numeric_limits<float>::quiet_NaN();
  chunk.windows = {{1, 2}};
  chunk.count = Count{Source::Voiceprints, std::nullopt, 2};
  chunk.words = {Word{"w", 1, 2}};
  // Inserted out of order at both levels: b before a, and y before x inside it. The expected text
  // has them sorted, after all declared members.
  chunk.extra["b"] = Value(Object{{"y", Value(1)}, {"x", Value(Array{})}});
  // The float keeps its decimal point and comes out as 1.0, so it stays distinct from the integer
  // 1.
  chunk.extra["a"] = Value(1.0);
  const auto text = write(chunk);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"index":3,"started_at_unix_seconds":-7,"ended_at_unix_seconds":null,"mic_wav_relative":"chunks/3_mic.wav",)"
            R"("system_wav_relative":"","mic_voice_processed":false,"single_local_speaker":true,"expected_speakers":0,)"
            R"("sent_ids":["a"],"separation":null,"track":"mic","mode":"disabled","windows":[[1,2]],)"
            R"("count":{"source":"voiceprints","requested":null,"found":2},"words":[{"text":"w","start_ms":1,"end_ms":2}],)"
            R"("a":1.0,"b":{"x":[],"y":1}})");
}

TEST(Writer, NestedPrettyContainersIndentTwoSpacesPerLevel) {
  // Four containers deep, which puts "k" behind eight spaces. The empty object stays {} on one
  // line, while a container with content puts each element on its own line.
  const Value value(Object{{"a", Value(Array{Value(Object{}), Value(Array{Value(1), Value(Object{{"k", Value()}})})})}});
  const auto text = write(value, Style::Pretty);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"a\": [\n    {},\n    [\n      1,\n      {\n        \"k\": null\n      }\n    ]\n  ]\n}");
}

TEST(Writer, CatchAllMembersStandAtTheirPlaceInKeyByteOrder) {
  // The keys are chosen to tell byte order from alphabetical order: "Z" (0x5A) comes before
  // "alpha" (0x61), and the two-byte key starting with 0xC3 comes after "zeta", which holds only
  // if bytes compare as unsigned.
  Prefs prefs;
  prefs.extra["zeta"] = Value(1);
  prefs.extra["alpha"] = Value(Object{{"b", Value(2)}, {"a", Value(3)}});
  prefs.extra["\xC3\xA9"] = Value(true);
  prefs.extra["Z"] = Value();
  // Differs from the default of 1.0 and is still absent from the expected text, so the member is
  // skipped for being read-only and not for holding its default.
  prefs.zoom = 2.0f;
  const auto text = write(prefs);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"schema_version\":5,\"Z\":null,\"alpha\":{\"a\":3,\"b\":2},\"zeta\":1,\"\xC3\xA9\":true,"
            "\"name\":null,\"order\":[],\"tolerance\":65,\"id\":\"\"}");
}

TEST(Writer, EscapesOnlyQuotesBackslashesAndControls) {
  const auto text = write(std::string("tab\t quote\" back\\ nl\n cr\r bs\b ff\f nul") + std::string(1, '\0') +
                          "\x1f\x7f \xC3\xA9 \xF0\x9F\x98\x80 /");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "\"tab\\t quote\\\" back\\\\ nl\\n cr\\r bs\\b ff\\f nul\\u0000\\u001f\x7f \xC3\xA9 \xF0\x9F\x98\x80 /\"");
}

// Every byte that starts no well-formed UTF-8 sequence is written as one
// U+FFFD, so the reader takes back whatever the writer wrote; well-formed
// text passes unchanged.
TEST(Writer, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
  struct Case {
    std::string written;
    std::string read_back;
  };
  const std::string R = "\xEF\xBF\xBD";
  // The number of replacements follows the bytes, not the character they seem to form: 0xED may
  // not be followed by 0xA0, so none of the three surrogate bytes starts a valid sequence and
  // three U+FFFD result. The case with a quote and a newline mixes replacement with ordinary
  // escaping.
  for (const Case& c : {Case{"caf\xE9", "caf" + R}, Case{"\xFF\xFE", R + R}, Case{"cut \xC3", "cut " + R},
                        Case{"\xED\xA0\x80", R + R + R},       // a surrogate
                        Case{"\xC0\xAF", R + R},                // an overlong "/"
                        Case{"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
                        Case{"\x80\"\n", R + "\"\n"}, Case{"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"}}) {
    const auto text = write(c.written);
    ASSERT_TRUE(text);
    const auto back = read<std::string>(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c.read_back);
  }
  // Keys too: a record with such a kept member stays readable.
  Prefs prefs;
  // The bad byte stands in both the key and the value, since the two are written separately and
  // either one alone could make the text unreadable.
  prefs.extra["k\xFF"] = Value("v\xFF");
  const auto text = write(prefs, Style::Pretty);
  ASSERT_TRUE(text);
  const auto back = read<Prefs>(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  ASSERT_TRUE(back->extra.contains("k" + R));
  EXPECT_EQ(back->extra.at("k" + R).as_string(), "v" + R);
}

// The reader opens at most 127 containers at once; the writer refuses to
// write deeper rather than leave a file nobody can read.
TEST(Writer, NestingBeyondTheReadersDepthFailsTheWrite) {
  // The innermost empty array counts as the first level, so the loop wraps it depth - 1 times:
  // nested(1) is [] and nested(127) opens 127 arrays at once.
  const auto nested = [](int depth) {
    Value value(Array{});
    for (int i = 1; i < depth; ++i) value = Value(Array{std::move(value)});
    return value;
  };
  // The limit counts open containers, so it must be the same in both layouts. Depth 127 has to be
  // written and read back; depth 128 has to fail in the writer.
  for (const Style style : {Style::Compact, Style::Pretty}) {
    const auto deepest = write(nested(127), style);
    ASSERT_TRUE(deepest);
    EXPECT_TRUE(read<Value>(*deepest));
    const auto deeper = write(nested(128), style);
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().to_string(), "recursion limit exceeded");
  }
}

TEST(Writer, PathsThatAreNotUtf8FailTheWrite) {
  Chunk chunk = minimal_chunk();
  // A path is handled unlike a string: its bad byte fails the write and is not replaced, since a
  // replaced byte would make the path name another file.
  chunk.mic_wav_relative = std::filesystem::path("bad\xFF.wav");
  const auto text = write(chunk, Style::Pretty);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().to_string(), "path contains invalid UTF-8 characters");
}

// One number with its expected text at both widths. The value is held as a double and narrowed to
// float for the f32 text, so that text may show a rounded number, zero or infinity.
struct FloatCase {
  double value;
  std::string f64;
  std::string f32;
};

class FloatTexts : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatTexts, AreShortestAtTheirWidth) {
  EXPECT_EQ(format_f64(GetParam().value), GetParam().f64);
  EXPECT_EQ(format_f32(static_cast<float>(GetParam().value)), GetParam().f32);
  // Both read back to the same number at their width.
  const auto wide = parse(GetParam().f64);
  ASSERT_TRUE(wide);
  // Takes whichever number type the parser chose, so a text parsed as an integer can be compared
  // too. Equality treats -0.0 and 0.0 as the same; the sign is covered by the text comparison
  // above.
  const double back = wide->type() == ValueType::Float ? wide->as_f64() : static_cast<double>(wide->as_u64());
  EXPECT_EQ(back, GetParam().value);
  Chunk chunk = minimal_chunk();
  chunk.separation = static_cast<float>(GetParam().value);
  // The largest double becomes infinite as a float. It would be written as null and could not read
  // back as the same number, so the record part ends here for it.
  if (!std::isfinite(*chunk.separation)) return;
  const auto text = write(chunk);
  ASSERT_TRUE(text);
  const auto read_back = read<Chunk>(*text);
  ASSERT_TRUE(read_back) << read_back.error().to_string();
  EXPECT_EQ(read_back->separation, chunk.separation);
}

// The cases sit on the edges of the format. Exponents start at 1e16 for doubles, while 1e13
// already has one as a float; 1.25e-6 has one as a double but is spelled out as a float. 16777217
// is 2^24 + 1, which a float rounds to 16777216, and 9007199254740993 is 2^53 + 1, which the
// double literal itself rounds to 9007199254740992. 5e-324 is too small for a float and becomes
// 0.0.
INSTANTIATE_TEST_SUITE_P(
    Writer, FloatTexts,
    ::testing::Values(FloatCase{0.0, "0.0", "0.0"}, FloatCase{-0.0, "-0.0", "-0.0"}, FloatCase{1.0, "1.0", "1.0"},
                      FloatCase{0.5, "0.5", "0.5"}, FloatCase{-2.5, "-2.5", "-2.5"},
                      FloatCase{0.1, "0.1", "0.1"}, FloatCase{1.0 / 3.0, "0.3333333333333333", "0.33333334"},
                      FloatCase{100.0, "100.0", "100.0"}, FloatCase{123456.0, "123456.0", "123456.0"},
                      FloatCase{1e13, "10000000000000.0", "1e13"}, FloatCase{1e15, "1000000000000000.0", "1e15"},
                      FloatCase{1e16, "1e16", "1e16"}, FloatCase{1.5e17, "1.5e17", "1.5e17"},
                      FloatCase{1e-4, "0.0001", "0.0001"}, FloatCase{1e-5, "0.00001", "0.00001"},
                      FloatCase{1.25e-6, "1.25e-6", "0.00000125"}, FloatCase{16777217.0, "16777217.0", "16777216.0"},
                      FloatCase{3.4028234663852886e38, "3.4028234663852886e38", "3.4028235e38"},
                      FloatCase{1.401298464324817e-45, "1.401298464324817e-45", "1e-45"},
                      FloatCase{5e-324, "5e-324", "0.0"}, FloatCase{1.7976931348623157e308, "1.7976931348623157e308", "inf"},
                      FloatCase{0.30000000000000004, "0.30000000000000004", "0.3"},
                      FloatCase{9007199254740993.0, "9007199254740992.0", "9.007199e15"}));

TEST(Writer, NonFiniteFloatsAreWrittenAsNull) {
  // Drives the Writer directly, without a record, to show that a non-finite number becomes null at
  // either width and leaves the array around it intact.
  Writer writer;
  writer.begin_array();
  writer.f32(std::numeric_limits<float>::infinity());
  writer.f64(-std::numeric_limits<double>::infinity());
  writer.f64(std::nan(""));
  writer.end_array();
  EXPECT_EQ(writer.text(), "[null,null,null]");
}

TEST(Writer, ValueStyleWidensFloatsAndOrdersKeys) {
  Chunk chunk = minimal_chunk();
  chunk.separation = 0.1f;
  chunk.extra["aa"] = Value(1);
  const auto value = to_value(chunk);
  ASSERT_TRUE(value);
  // Widening a float to double is exact, so the value is 0.10000000149011612 and not 0.1. The text
  // written from the Value shows those digits, while writing the record itself gives the shorter
  // float form.
  EXPECT_EQ(*value->find("separation"), Value(static_cast<double>(0.1f)));
  const auto text = write(*value);
  ASSERT_TRUE(text);
  // rfind with position 0 can match only at the start, so this is a prefix test. In a Value the
  // kept key "aa" is sorted among the declared members and loses its place at the end.
  EXPECT_EQ(text->rfind("{\"aa\":1,\"ended_at_unix_seconds\":null,\"index\":3,", 0), 0u) << *text;
  EXPECT_NE(text->find("\"separation\":0.10000000149011612"), std::string::npos);
  // Narrowing the widened double gives back the same float, so the record compares equal.
  EXPECT_EQ(from_value<Chunk>(*value), chunk);
}

TEST(RoundTrip, WriteThenReadGivesTheSameRecord) {
  Chunk chunk = minimal_chunk();
  // The extreme values test the integer limits: the magnitude of INT64_MIN is one more than
  // INT64_MAX, so it cannot be read as a positive number and then negated in 64 bits.
  chunk.ended_at_unix_seconds = INT64_MIN;
  chunk.expected_speakers = UINT32_MAX;
  chunk.sent_ids = {"a", "\xC3\xA9\"\\"};
  chunk.separation = 0.1f;
  chunk.track = Track::System;
  chunk.mode = Mode::Always;
  chunk.windows = {{0, UINT32_MAX}};
  chunk.count = Count{Source::Expected, 4, 5};
  chunk.words = {Word{"", 0, 1}, Word{"\n", 2, 3}};
  // Kept members must hold their kinds as well as their values: a negative integer, a float, a
  // string and a null inside an object.
  chunk.extra["x"] = Value(Array{Value(-1), Value(1.5), Value("s"), Value(Object{{"n", Value()}})});
  for (const Style style : {Style::Compact, Style::Pretty}) {
    const auto text = write(chunk, style);
    ASSERT_TRUE(text);
    const auto back = read<Chunk>(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, chunk);
  }
}

TEST(RoundTrip, ReadThenWriteKeepsTheBytesOfKeptMembers) {
  // Already in the exact layout the pretty writer produces, with kept members after schema_version
  // and in key order; otherwise the bytes could not match. 18446744073709551615 is the largest
  // unsigned 64-bit integer, which neither a signed one nor a double can hold exactly. The
  // tolerance of 0 shows that a read value wins over the default of 65.
  const std::string text =
      "{\n"
      "  \"schema_version\": 7,\n"
      "  \"a\": {\n"
      "    \"x\": [\n"
      "      1,\n"
      "      -2,\n"
      "      2.5,\n"
      "      1e300,\n"
      "      18446744073709551615\n"
      "    ]\n"
      "  },\n"
      "  \"b\": \"\\u001f\xC3\xA9\",\n"
      "  \"name\": \"n\",\n"
      "  \"order\": [\n"
      "    \"x\"\n"
      "  ],\n"
      "  \"tolerance\": 0,\n"
      "  \"by_host\": {\n"
      "    \"h\": {\n"
      "      \"text\": \"t\",\n"
      "      \"start_ms\": 1,\n"
      "      \"end_ms\": 2\n"
      "    }\n"
      "  },\n"
      "  \"id\": \"i\"\n"
      "}";
  const auto prefs = read<Prefs>(text);
  ASSERT_TRUE(prefs) << prefs.error().to_string();
  const auto written = write(*prefs, Style::Pretty);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text);
}

TEST(RoundTrip, TaggedEnumsWriteTheTagFirst) {
  // One rule holds all three alternatives, among them Never, which has no members. Reading has to
  // pick the alternative from "type" alone, and variant equality then checks the alternative as
  // well as its members.
  Rule rule{"r", {HasTag{"t1"}, Both{{"a", "b"}, -3}, Never{}}};
  const auto text = write(rule);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"name":"r","conditions":[{"type":"has_tag","tag_id":"t1"},{"type":"both","children":["a","b"],"weight":-3},{"type":"never"}]})");
  EXPECT_EQ(read<Rule>(*text), rule);
}

}  // namespace
}  // namespace tavik::json::testing
